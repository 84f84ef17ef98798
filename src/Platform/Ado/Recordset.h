// The recordset, fields and field objects and what they need of the rest
// of the layer: a row source (an executed statement of a connection, which
// the connection may detach when it closes) and the run of a command. A
// forward-only read-only recordset streams its rows from the source; every
// other one is a static client cursor holding its rows in memory, shared
// with its clones. In-memory recordsets (fields defined with Fields.Append)
// and recordsets opened from a saved file have no source: edits stay in
// memory.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "Com/TypeLibs/Ado.h"
#include "Platform/Ado/RowEdits.h"

namespace Platform::Ado {

// A column as the recordset's Field shows it.
struct TColumnInfo {
    UnicodeString Name;
    int32_t Type = 202;   // DataTypeEnum; adVarWChar
    int64_t DefinedSize = 0;
    uint8_t Precision = 0, Scale = 0;
    int32_t Attributes = 0;   // FieldAttributeEnum
};

// The rows of an executed statement.
class TRowSource {
public:
    virtual ~TRowSource() = default;
    virtual const std::vector<TColumnInfo>& Columns() const = 0;
    // The next row, every column once; false at the end.
    virtual bool Fetch(std::vector<Com::OleVariant>& Row) = 0;
    // All rows are read: the statement may go (it is kept only while a further result waits).
    virtual void Finish() = 0;
    // True once the connection closed (the recordset then answers 3704).
    virtual bool Detached() const = 0;
    // The base table edits go to; nil when the result has none.
    virtual const TEditTable* EditTable() const = 0;
    // The connection for an edit; raises 3709 when it is closed.
    virtual TEditConnection EditConnection() const = 0;
    // The row's values as the table holds them now, found by its key; nothing when it is gone.
    virtual std::optional<std::vector<Com::OleVariant>> Reread(const std::vector<Com::OleVariant>& Original) = 0;
    // The row just inserted with Values (Changed: the columns given) as the
    // table holds it, where the database can tell which row it is (SelectInserted).
    virtual std::optional<std::vector<Com::OleVariant>> ReadInserted(const std::vector<Com::OleVariant>& Values,
                                                                     const std::vector<bool>& Changed) = 0;
    // The statement's next result: a source, or nil for a result without
    // rows or none at all (Found false); Affected gets the row count.
    virtual std::unique_ptr<TRowSource> NextResult(bool& Found, int32_t& Affected) = 0;
};

// Runs Command (an object of this layer) for a recordset; nil when the
// statement gave no rows. A Streamed result is read once, forward.
std::unique_ptr<TRowSource> ExecuteForRecordset(Com::TypeLibs::_Command* Command, bool Updatable, bool Streamed);

// A new, closed recordset (the factory's object).
Rtl::IPtr<Com::TypeLibs::_Recordset> NewRecordset();
// An open recordset over Source (nil: a closed one), as commands hand them out:
// forward-only and read-only, streaming.
Rtl::IPtr<Com::TypeLibs::_Recordset> RecordsetOver(std::unique_ptr<TRowSource> Source, Com::TypeLibs::_Command* Command);

}  // namespace Platform::Ado
