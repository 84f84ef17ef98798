// Edits of a recordset's row written back to its table: the single base
// table a result comes from, the row's key, and parameter-bound INSERT,
// UPDATE and DELETE statements. A row is found by its primary key when the
// result holds all of it, else by all its original values (a Null by
// IS NULL); an UPDATE also by the original values of the columns it changes. Every statement must touch exactly one row: under auto-commit
// it runs in a transaction of its own and is rolled back otherwise; inside
// a transaction of the script the matching rows are counted first. Either
// way a miss raises EOleException 0x80040E38 with nothing changed.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "Com/OleVariant.h"
#include "Platform/Ado/Odbc.h"

namespace Platform::Ado {

// What an edit needs of the connection.
struct TEditConnection {
    SQLHDBC Dbc;
    const TDriverText& Text;
    char16_t Quote;
    TWaitLimit Wait;   // the connection's command time-out
    bool Sqlite = false;
};

struct TEditColumn {
    UnicodeString Name;   // the column's name in its table
    SQLSMALLINT Type = SQL_VARCHAR;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
};

struct TEditTable {
    UnicodeString QuotedName;   // schema-qualified when the driver names a schema
    std::vector<TEditColumn> Columns;   // one per result column, in order
    std::vector<size_t> Key;            // the primary key's columns; empty: every column
};

// The single base table of the executed statement's result, or nothing when
// a column has none (an expression) or the columns come from several tables.
std::optional<TEditTable> DescribeEditTable(const TEditConnection& Connection, SQLHSTMT Stmt, size_t ColumnCount);

// Changed names the columns that take Values; the others keep the table's defaults.
void InsertRow(const TEditConnection& Connection, const TEditTable& Table, const std::vector<Com::OleVariant>& Values,
               const std::vector<bool>& Changed);
// The row that held Original gets the changed columns of Values. The row is
// found by its key (without one, by all of Original) and by the original
// values of the changed columns, so a change made meanwhile is not overwritten.
void UpdateRow(const TEditConnection& Connection, const TEditTable& Table, const std::vector<Com::OleVariant>& Original,
               const std::vector<Com::OleVariant>& Values, const std::vector<bool>& Changed);
void DeleteRow(const TEditConnection& Connection, const TEditTable& Table, const std::vector<Com::OleVariant>& Original);

// One bound value; its buffers stay put while the statement runs.
// FillParameter sets every field.
struct TParameter {
    SQLSMALLINT CType = SQL_C_CHAR, SqlType = SQL_VARCHAR;
    SQLULEN Size = 1;
    SQLSMALLINT Digits = 0;
    std::string Bytes;   // UTF-8 text, or raw bytes for SQL_C_BINARY
    std::u16string Wide;
    // A date, time or timestamp, in the structure of its C type.
    SQL_DATE_STRUCT Day{};
    SQL_TIME_STRUCT Clock{};
    SQL_TIMESTAMP_STRUCT Stamp{};
    // A number bound as a number (SQL_C_SBIGINT, SQL_C_DOUBLE).
    int64_t Whole = 0;
    double Real = 0;
    SQLLEN Indicator = 0;

    // Makes this a value of the date, time or timestamp type Type (Null
    // when Value is null), bound as its C structure.
    void SetMoment(SQLSMALLINT Type, const SQL_TIMESTAMP_STRUCT* Value);
    // The buffer of the C type, and its room in bytes.
    void* Data() noexcept;
    SQLLEN Room() const noexcept;
};
// Value bound for a column like Column: text in the driver's kind, a byte
// array as bytes, Empty and Null as SQL NULL; a date for a date, time or
// timestamp column as that ODBC type (a date outside the years 1 to 9999
// raises 3421 with Source). On SQLite a whole number for a column of an
// integer type, and a floating-point one for a column of a floating-point
// type, go as numbers: SQLite's driver binds text as text, which a column
// without a type keeps. Text holding a NUL raises 3421 with Source.
TParameter MakeParameter(const TEditConnection& Connection, const TEditColumn& Column, const Com::OleVariant& Value,
                         std::u16string_view Source = u"ADODB.Recordset");
// The same into P, whose buffers keep their room.
void FillParameter(TParameter& P, const TEditConnection& Connection, const TEditColumn& Column, const Com::OleVariant& Value,
                   std::u16string_view Source = u"ADODB.Recordset");
// Runs "SELECT <columns> FROM <table>" for the row that held Original (found
// by its key, or all of Original); the statement holds the result.
// Keep holds the bound values: it must outlive the reads of Stmt.
struct TRowSelection {
    TStmtHandle Stmt;
    std::shared_ptr<void> Keep;
};
TRowSelection SelectRow(const TEditConnection& Connection, const TEditTable& Table, const std::vector<Com::OleVariant>& Original);
// The same for the row an InsertRow of Values (Changed: the columns given)
// just made, where the database can tell which row that is: by its key when
// that was given whole, else on SQLite by the row id it gave the row.
// Nothing where it cannot.
std::optional<TRowSelection> SelectInserted(const TEditConnection& Connection, const TEditTable& Table,
                                            const std::vector<Com::OleVariant>& Values, const std::vector<bool>& Changed);

// Whether a value can be written to a column (Null, numbers, dates, text, bytes).
bool IsStorable(const Com::OleVariant& Value) noexcept;
// Value for a field or parameter of the data type AdoType: a number given
// for a date or time type is the date it counts (as scripts count dates),
// and one outside the years 1 to 9999 raises 3421 with Source; other
// values stay as they are.
Com::OleVariant ForDataType(int32_t AdoType, const Com::OleVariant& Value, std::u16string_view Source);

}  // namespace Platform::Ado
