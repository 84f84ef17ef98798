// The connection, command, recordset, fields and field objects over ODBC.
// ODBC statements die with their connection, so the connection keeps a
// weak list of the cursors that hold statements and detaches them when it
// closes (a detached recordset answers 3704). Commands and recordsets hold
// their connection by a counted reference; the connection holds nothing of
// them, so no cycle forms. A command asks at Execute whether its connection
// is still open (3709 otherwise), so it never touches a freed handle.
#include <algorithm>
#include <optional>
#include <vector>

#include "Com/ComFactory.h"
#include "Platform/Ado/Ado.h"
#include "Platform/Ado/Odbc.h"
#include "Platform/Ado/RowEdits.h"
#include "Rtl/DateTime.h"

namespace Platform::Ado {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;

namespace {

constexpr std::u16string_view SrcConnection = u"ADODB.Connection";
constexpr std::u16string_view SrcCommand = u"ADODB.Command";
constexpr std::u16string_view SrcRecordset = u"ADODB.Recordset";
constexpr std::u16string_view SrcFields = u"ADODB.Fields";

class TCursor;

// ---- connection ----------------------------------------------------------------------------------

class TAdoConnection : public Rtl::TInterfacedObject, public _Connection {
    RTL_CLASS(TAdoConnection, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Connection, Connection15, _ADO, Com::IDispatch)
public:
    ~TAdoConnection() override { Disconnect(); }

    void Open(const UnicodeString& ConnectionString, const UnicodeString& UserID, const UnicodeString& Password,
              int32_t) override
    {
        if (FDbc) RaiseAdoError(adErrObjectOpen, SrcConnection);
        UnicodeString text = ConnectionString;
        if (!UserID.empty()) text += u";UID=" + BraceQuoted(UserID);
        if (!Password.empty()) text += u";PWD=" + BraceQuoted(Password);
        TDbcHandle dbc;
        if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), dbc.put())))
            RaiseDriverError(Diagnostics(SQL_HANDLE_ENV, Environment(), {}), SrcConnection);
        SQLSetConnectAttrW(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{15}), 0);
        const SQLRETURN rc = SQLDriverConnectW(dbc.get(), nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // The driver's text never carries the password: neither the one given
        // nor one written in the connection string.
        Check(rc, SQL_HANDLE_DBC, dbc.get(), {}, SrcConnection, {Password, PasswordIn(ConnectionString)});
        FText.Narrow = !DriverIsWide(dbc.get());
        FQuote = QuoteChar(dbc.get());
        FDbc = std::move(dbc);
    }

    void Close() override
    {
        if (!FDbc) RaiseAdoError(adErrObjectClosed, SrcConnection);
        Disconnect();
    }

    int32_t Get_State() override { return FDbc ? adStateOpen : adStateClosed; }
    int32_t Get_CommandTimeout() override { return FCommandTimeout; }
    void Set_CommandTimeout(int32_t Value) override
    {
        if (Value < 0) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        FCommandTimeout = Value;
    }

    // ---- for commands and cursors ----
    bool IsOpen() const noexcept { return static_cast<bool>(FDbc); }
    const TDriverText& Text() const noexcept { return FText; }
    // Name with each dot-separated part quoted, embedded quotes doubled.
    UnicodeString QuoteName(const UnicodeString& Name) const
    {
        UnicodeString out;
        size_t start = 0;
        for (;;) {
            const size_t dot = Name.find(u'.', start);
            const UnicodeString part = Name.substr(start, dot == UnicodeString::npos ? UnicodeString::npos : dot - start);
            if (!out.empty() || start > 0) out += u'.';
            out += FQuote;
            for (char16_t c : part) {
                if (c == FQuote) out += FQuote;
                out += c;
            }
            out += FQuote;
            if (dot == UnicodeString::npos) return out;
            start = dot + 1;
        }
    }
    TStmtHandle NewStatement()
    {
        TStmtHandle stmt;
        if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, FDbc.get(), stmt.put())))
            RaiseDriverError(Diagnostics(SQL_HANDLE_DBC, FDbc.get(), FText), SrcCommand);
        return stmt;
    }
    TEditConnection EditConnection() const noexcept { return {FDbc.get(), FText, FQuote}; }
    void Attach(TCursor* Cursor) { FCursors.push_back(Cursor); }
    void Detach(TCursor* Cursor) noexcept { std::erase(FCursors, Cursor); }

private:
    static UnicodeString BraceQuoted(const UnicodeString& Value)
    {
        UnicodeString out = u"{";
        for (char16_t c : Value) {
            out += c;
            if (c == u'}') out += u'}';
        }
        return out + u"}";
    }
    // The value of the PWD (or Password) key of an ODBC connection string.
    static UnicodeString PasswordIn(const UnicodeString& ConnectionString)
    {
        size_t at = 0;
        while (at < ConnectionString.size()) {
            const size_t equals = ConnectionString.find(u'=', at);
            if (equals == UnicodeString::npos) break;
            UnicodeString key = ConnectionString.substr(at, equals - at);
            std::erase(key, u' ');
            UnicodeString value;
            size_t next = equals + 1;
            if (next < ConnectionString.size() && ConnectionString[next] == u'{') {
                for (++next; next < ConnectionString.size(); ++next) {
                    if (ConnectionString[next] == u'}') {
                        if (next + 1 < ConnectionString.size() && ConnectionString[next + 1] == u'}') ++next;
                        else break;
                    }
                    value += ConnectionString[next];
                }
                next = ConnectionString.find(u';', next);
            } else {
                const size_t semi = ConnectionString.find(u';', next);
                value = ConnectionString.substr(next, semi == UnicodeString::npos ? UnicodeString::npos : semi - next);
                next = semi;
            }
            if (Rtl::SameText(key, u"PWD") || Rtl::SameText(key, u"Password")) return value;
            if (next == UnicodeString::npos) break;
            at = next + 1;
        }
        return {};
    }
    static char16_t QuoteChar(SQLHDBC Dbc)
    {
        SQLCHAR quote[8] = {};
        SQLSMALLINT length = 0;
        if (OdbcSucceeded(SQLGetInfoA(Dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)) && length == 1 &&
            quote[0] != ' ')
            return static_cast<char16_t>(quote[0]);
        return u'"';
    }
    void Disconnect() noexcept;

    TDbcHandle FDbc;
    TDriverText FText;
    char16_t FQuote = u'"';
    int32_t FCommandTimeout = 30;
    std::vector<TCursor*> FCursors;
};

TAdoConnection* OwnConnection(Rtl::IInterface* Intf) noexcept
{
    return dynamic_cast<TAdoConnection*>(Rtl::InterfaceToObject(Intf));
}

// ---- cursor: an executed statement and its records ----------------------------------------------

struct TColumn {
    UnicodeString Name;
    SQLSMALLINT Type = SQL_VARCHAR;
};

// A cursor either streams (forward-only, read-only: one row at a time from
// the statement) or holds every row in memory (static, as client cursors
// do). Each move reads every column of the new row once, in column order,
// so fields read in any order and as often as wanted.
class TCursor {
public:
    TCursor(IPtr<TAdoConnection> Connection, TStmtHandle Stmt, bool Static, bool Updatable)
        : FConnection(std::move(Connection)), FStmt(std::move(Stmt)), FStatic(Static), FUpdatable(Updatable)
    {
        FConnection->Attach(this);
    }
    TCursor(const TCursor&) = delete;
    TCursor& operator=(const TCursor&) = delete;
    ~TCursor() { FConnection->Detach(this); }

    // Reads the columns and the first row (or all rows); false when there is no result set.
    bool Start()
    {
        SQLSMALLINT count = 0;
        Check(SQLNumResultCols(FStmt.get(), &count), SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
        if (count <= 0) return false;
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) FColumns.push_back(Describe(i));
        if (!FStatic) {
            FEOF = !Fetch(FRow);
            FBOF = FEOF;
            return true;
        }
        if (FUpdatable) FTable = DescribeEditTable(FConnection->EditConnection(), FStmt.get(), FColumns.size());
        for (std::vector<OleVariant> row; Fetch(row);) FRows.push_back({std::move(row), false});
        // Everything is read: the statement goes, so that edits find no reader in their way.
        FStmt.Reset();
        FPos = 0;
        return true;
    }
    // The connection closed: the statement goes now, while the handle is valid.
    void Detach() noexcept
    {
        FStmt.Reset();
        FDetached = true;
    }
    bool Detached() const noexcept { return FDetached; }
    bool BOF() const noexcept
    {
        if (FEditMode == adEditAdd) return false;
        return FStatic ? FPos < 0 || FRows.empty() : FBOF;
    }
    bool EOF_() const noexcept
    {
        if (FEditMode == adEditAdd) return false;
        return FStatic ? FPos >= static_cast<ptrdiff_t>(FRows.size()) || FRows.empty() : FEOF;
    }
    int32_t EditMode() const noexcept { return FEditMode; }
    const std::vector<TColumn>& Columns() const noexcept { return FColumns; }

    // The current record's value, or the pending edit's.
    const OleVariant& Value(size_t Column) const
    {
        if (FEditMode != adEditNone) return FBuffer[Column];
        return Current()[Column];
    }
    void SetValue(size_t Column, const OleVariant& Value)
    {
        EditTable();
        if (!IsStorable(Value)) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        if (FEditMode == adEditNone) {
            FBuffer = Current();
            FChanged.assign(FColumns.size(), false);
            FEditMode = adEditInProgress;
        }
        FBuffer[Column] = Value.Deref().ToOleCompatible();
        FChanged[Column] = true;
    }

    void MoveNext()
    {
        if (FEditMode != adEditNone) Update();
        if (EOF_()) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        if (!FStatic) {
            FBOF = false;
            FEOF = !Fetch(FRow);
            return;
        }
        do ++FPos;
        while (FPos < static_cast<ptrdiff_t>(FRows.size()) && FRows[static_cast<size_t>(FPos)].Deleted);
    }
    void MovePrevious()
    {
        if (!FStatic) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
        if (FEditMode != adEditNone) Update();
        if (BOF()) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        do --FPos;
        while (FPos >= 0 && FRows[static_cast<size_t>(FPos)].Deleted);
    }

    void AddNew()
    {
        EditTable();
        if (FEditMode != adEditNone) Update();
        FBuffer.assign(FColumns.size(), OleVariant());
        FChanged.assign(FColumns.size(), false);
        FAddReturn = FPos;
        FEditMode = adEditAdd;
    }
    void Update()
    {
        if (FEditMode == adEditNone) return;
        const TEditTable& table = EditTable();
        if (FEditMode == adEditAdd) {
            InsertRow(FConnection->EditConnection(), table, FBuffer, FChanged);
            FRows.push_back({std::move(FBuffer), false});
            FPos = static_cast<ptrdiff_t>(FRows.size()) - 1;
        } else {
            std::vector<OleVariant>& row = FRows[static_cast<size_t>(FPos)].Values;
            UpdateRow(FConnection->EditConnection(), table, row, FBuffer, FChanged);
            row = std::move(FBuffer);
        }
        FBuffer.clear();
        FEditMode = adEditNone;
    }
    void CancelUpdate() noexcept
    {
        if (FEditMode == adEditAdd) FPos = FAddReturn;
        FBuffer.clear();
        FEditMode = adEditNone;
    }
    void Delete()
    {
        const TEditTable& table = EditTable();
        if (FEditMode == adEditAdd) {
            // The record was never written: deleting it drops the addition.
            CancelUpdate();
            return;
        }
        CancelUpdate();
        TRow& row = FRows[static_cast<size_t>(CurrentIndex())];
        DeleteRow(FConnection->EditConnection(), table, row.Values);
        // The deleted record stays current until the next move.
        row.Deleted = true;
    }

private:
    struct TRow {
        std::vector<OleVariant> Values;
        bool Deleted;
    };

    const TDriverText& Text() const noexcept { return FConnection->Text(); }

    ptrdiff_t CurrentIndex() const
    {
        if (FPos < 0 || FPos >= static_cast<ptrdiff_t>(FRows.size()) || FRows[static_cast<size_t>(FPos)].Deleted)
            RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        return FPos;
    }
    const std::vector<OleVariant>& Current() const
    {
        if (!FStatic) {
            if (FBOF || FEOF) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
            return FRow;
        }
        return FRows[static_cast<size_t>(CurrentIndex())].Values;
    }
    // The table edits go to; refused under a read-only lock or without a single base table.
    const TEditTable& EditTable() const
    {
        if (!FUpdatable) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset, SRecordsetReadOnly);
        if (!FTable) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
        if (!FConnection->IsOpen()) RaiseAdoError(adErrInvalidConnection, SrcRecordset);
        return *FTable;
    }

    TColumn Describe(SQLUSMALLINT Index)
    {
        TColumn column;
        SQLSMALLINT length = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (Text().Narrow) {
            SQLCHAR name[512] = {};
            Check(SQLDescribeColA(FStmt.get(), Index, name, sizeof name, &length, &column.Type, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
            column.Name = Rtl::FromUtf8(reinterpret_cast<const char*>(name));
        } else {
            SQLWCHAR name[512] = {};
            Check(SQLDescribeColW(FStmt.get(), Index, name, 512, &length, &column.Type, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
            column.Name = UnicodeString(reinterpret_cast<const char16_t*>(name));
        }
        return column;
    }

    // The next row into Row, every column once and in order; false at the end.
    bool Fetch(std::vector<OleVariant>& Row)
    {
        const SQLRETURN rc = SQLFetch(FStmt.get());
        Row.clear();
        if (rc == SQL_NO_DATA) return false;
        Check(rc, SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
        Row.reserve(FColumns.size());
        for (size_t i = 0; i < FColumns.size(); ++i) Row.push_back(Read(static_cast<SQLUSMALLINT>(i + 1), FColumns[i].Type));
        return true;
    }

    // Fixed-size data of C type CType, or Null.
    template <class T>
    bool ReadFixed(SQLUSMALLINT Index, SQLSMALLINT CType, T& Value)
    {
        SQLLEN indicator = 0;
        Check(SQLGetData(FStmt.get(), Index, CType, &Value, sizeof Value, &indicator), SQL_HANDLE_STMT, FStmt.get(), Text(),
              SrcRecordset);
        return indicator != SQL_NULL_DATA;
    }

    // Text or bytes in pieces; false for Null.
    template <class TUnit>
    bool ReadPieces(SQLUSMALLINT Index, SQLSMALLINT CType, std::basic_string<TUnit>& Out)
    {
        const size_t terminator = CType == SQL_C_BINARY ? 0 : 1;
        TUnit buffer[2048];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(FStmt.get(), Index, CType, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA) return true;
            Check(rc, SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
            if (indicator == SQL_NULL_DATA) return false;
            const size_t room = std::size(buffer) - terminator;
            const size_t units = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(TUnit) > room
                                     ? room
                                     : static_cast<size_t>(indicator) / sizeof(TUnit);
            Out.append(buffer, units);
            if (rc == SQL_SUCCESS) return true;
        }
    }

    // A value of fixed C type CType as the variant type of T, or Null.
    template <class T, SQLSMALLINT CType, class TRead = T>
    OleVariant Fixed(SQLUSMALLINT Index)
    {
        TRead v{};
        return ReadFixed(Index, CType, v) ? OleVariant(static_cast<T>(v)) : OleVariant::Null();
    }

    OleVariant Read(SQLUSMALLINT Index, SQLSMALLINT Type)
    {
        switch (Type) {
        case SQL_BIT: {
            unsigned char v = 0;
            return ReadFixed(Index, SQL_C_BIT, v) ? OleVariant(v != 0) : OleVariant::Null();
        }
        case SQL_TINYINT: {
            // Byte when it fits; a signed driver's negative tinyint stays a number.
            SQLSMALLINT v = 0;
            if (!ReadFixed(Index, SQL_C_SSHORT, v)) return OleVariant::Null();
            return v >= 0 && v <= 255 ? OleVariant(static_cast<uint8_t>(v)) : OleVariant(int16_t{v});
        }
        case SQL_SMALLINT: return Fixed<int16_t, SQL_C_SSHORT>(Index);
        case SQL_INTEGER: return Fixed<int32_t, SQL_C_SLONG, SQLINTEGER>(Index);
        case SQL_BIGINT: return Fixed<int64_t, SQL_C_SBIGINT, SQLBIGINT>(Index);
        case SQL_REAL: return Fixed<float, SQL_C_FLOAT>(Index);
        case SQL_FLOAT:
        case SQL_DOUBLE: return Fixed<double, SQL_C_DOUBLE>(Index);
        case SQL_NUMERIC:
        case SQL_DECIMAL: {
            // Exact as text; beyond 96 bits it becomes a double.
            std::string text;
            if (!ReadPieces(Index, SQL_C_CHAR, text)) return OleVariant::Null();
            const UnicodeString wide = Rtl::FromUtf8(text);
            Com::TDecimal d;
            if (Com::TDecimal::TryFromText(wide, d)) return OleVariant(d);
            double v = 0;
            return Rtl::TryStrToFloat(wide, v) ? OleVariant(v) : OleVariant(wide);
        }
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_TIME: {
            SQL_TIMESTAMP_STRUCT v{};
            if (!ReadFixed(Index, SQL_C_TYPE_TIMESTAMP, v)) return OleVariant::Null();
            Rtl::TDateTime date = 0;
            const uint16_t year = Type == SQL_TYPE_TIME ? 1899 : static_cast<uint16_t>(v.year);
            const uint16_t month = Type == SQL_TYPE_TIME ? 12 : v.month, day = Type == SQL_TYPE_TIME ? 30 : v.day;
            if (!Rtl::TryEncodeDateTime(year, month, day, v.hour, v.minute, v.second,
                                        static_cast<uint16_t>(v.fraction / 1000000), date))
                return OleVariant::Null();
            return OleVariant::Date(date);
        }
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            std::basic_string<unsigned char> bytes;
            if (!ReadPieces(Index, SQL_C_BINARY, bytes)) return OleVariant::Null();
            const Com::SafeArrayBound bound{0, static_cast<int32_t>(bytes.size()) - 1};
            Com::SafeArray array(Com::VT_UI1, std::span(&bound, 1));
            for (size_t i = 0; i < bytes.size(); ++i) {
                const int32_t at = static_cast<int32_t>(i);
                array.Put(std::span(&at, 1), OleVariant(uint8_t{bytes[i]}));
            }
            return OleVariant(std::move(array));
        }
        default:
            break;
        }
        if (Text().Narrow) {
            std::string bytes;
            return ReadPieces(Index, SQL_C_CHAR, bytes) ? OleVariant(Rtl::FromUtf8(bytes)) : OleVariant::Null();
        }
        std::u16string text;
        return ReadPieces(Index, SQL_C_WCHAR, text) ? OleVariant(UnicodeString(std::move(text))) : OleVariant::Null();
    }

    IPtr<TAdoConnection> FConnection;
    TStmtHandle FStmt;
    const bool FStatic, FUpdatable;
    std::vector<TColumn> FColumns;
    // Streaming: the current row.
    std::vector<OleVariant> FRow;
    bool FBOF = true, FEOF = true, FDetached = false;
    // Static: every row and the position (-1 before the first, size() after the last).
    std::vector<TRow> FRows;
    ptrdiff_t FPos = 0, FAddReturn = 0;
    // Edits: the table, the pending values and which of them changed.
    std::optional<TEditTable> FTable;
    int32_t FEditMode = adEditNone;
    std::vector<OleVariant> FBuffer;
    std::vector<bool> FChanged;
};

void TAdoConnection::Disconnect() noexcept
{
    for (TCursor* cursor : FCursors) cursor->Detach();
    if (!FDbc) return;
    SQLDisconnect(FDbc.get());
    FDbc.Reset();
}

// ---- recordset, fields, field -----------------------------------------------------------------------

class TAdoRecordset;

class TAdoField : public Rtl::TInterfacedObject, public Field {
    RTL_CLASS(TAdoField, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Field, Field20, _ADO, Com::IDispatch)
public:
    TAdoField(IPtr<TAdoRecordset> Recordset, size_t Column) : FRecordset(std::move(Recordset)), FColumn(Column) {}
    UnicodeString Get_Name() override;
    OleVariant Get_Value() override;
    void Set_Value(const OleVariant& Value) override;

private:
    IPtr<TAdoRecordset> FRecordset;
    size_t FColumn;
};

class TAdoFields : public Rtl::TInterfacedObject, public Fields {
    RTL_CLASS(TAdoFields, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Fields, _Collection, Com::IDispatch)
public:
    explicit TAdoFields(IPtr<TAdoRecordset> Recordset) : FRecordset(std::move(Recordset)) {}
    int32_t Get_Count() override;
    void Refresh() override {}
    IPtr<Field> Get_Item(const OleVariant& Index) override;

private:
    IPtr<TAdoRecordset> FRecordset;
};

class TAdoRecordset : public Rtl::TInterfacedObject, public _Recordset {
    RTL_CLASS(TAdoRecordset, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Recordset, Recordset21, Recordset20, Recordset15, _ADO, Com::IDispatch)
public:
    // Takes an executed statement; without a result set the recordset stays closed.
    void Start(std::unique_ptr<TCursor> Cursor)
    {
        if (Cursor->Start()) FCursor = std::move(Cursor);
    }

    bool Get_BOF() override { return Open().BOF(); }
    bool Get_EOF() override { return Open().EOF_(); }
    int32_t Get_EditMode() override { return Open().EditMode(); }
    int32_t Get_State() override { return FCursor && !FCursor->Detached() ? adStateOpen : adStateClosed; }
    int32_t Get_CursorLocation() override { return FCursorLocation; }
    void Set_CursorLocation(int32_t Value) override
    {
        if (FCursor) RaiseAdoError(adErrObjectOpen, SrcRecordset);
        if (Value != adUseClient && Value != adUseServer) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FCursorLocation = Value;
    }
    IPtr<Fields> Get_Fields() override { return IPtr<Fields>(new TAdoFields(IPtr<TAdoRecordset>(this))); }
    void Open(const OleVariant& Source, const OleVariant& ActiveConnection, int32_t CursorType, int32_t LockType,
              int32_t Options) override;
    void Close() override
    {
        Open();
        FCursor.reset();
    }
    void MoveNext() override { Open().MoveNext(); }
    void MovePrevious() override { Open().MovePrevious(); }
    void AddNew(const OleVariant&, const OleVariant&) override { Open().AddNew(); }
    void Update(const OleVariant&, const OleVariant&) override { Open().Update(); }
    void CancelUpdate() override { Open().CancelUpdate(); }
    void Delete(int32_t AffectRecords) override
    {
        TCursor& cursor = Open();
        if (AffectRecords != adAffectCurrent) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
        cursor.Delete();
    }

    // The open cursor, or 3704 (closed, or detached by its connection).
    TCursor& Open() const
    {
        if (!FCursor || FCursor->Detached()) RaiseAdoError(adErrObjectClosed, SrcRecordset);
        return *FCursor;
    }

private:
    std::unique_ptr<TCursor> FCursor;
    int32_t FCursorLocation = adUseServer;
};

UnicodeString TAdoField::Get_Name() { return FRecordset->Open().Columns()[FColumn].Name; }

OleVariant TAdoField::Get_Value() { return FRecordset->Open().Value(FColumn); }

void TAdoField::Set_Value(const OleVariant& Value) { FRecordset->Open().SetValue(FColumn, Value); }

int32_t TAdoFields::Get_Count()
{
    return FRecordset->Get_State() == adStateOpen ? static_cast<int32_t>(FRecordset->Open().Columns().size()) : 0;
}

IPtr<Field> TAdoFields::Get_Item(const OleVariant& Index)
{
    const std::vector<TColumn>& columns = FRecordset->Open().Columns();
    const OleVariant& index = Index.Deref();
    const Com::VARTYPE vt = index.VarType();
    if (vt == Com::VT_BSTR || vt == Com::varUString || vt == Com::varString) {
        const UnicodeString name = index.AsString();
        for (size_t i = 0; i < columns.size(); ++i)
            if (Rtl::SameText(columns[i].Name, name)) return IPtr<Field>(new TAdoField(FRecordset, i));
        RaiseAdoError(adErrItemNotFound, SrcFields);
    }
    int64_t ordinal = -1;
    try {
        ordinal = index.AsInt64();
    } catch (const Rtl::ERaise&) {
        RaiseAdoError(adErrInvalidArgument, SrcFields);
    }
    if (ordinal < 0 || static_cast<uint64_t>(ordinal) >= columns.size()) RaiseAdoError(adErrItemNotFound, SrcFields);
    return IPtr<Field>(new TAdoField(FRecordset, static_cast<size_t>(ordinal)));
}

// ---- command ------------------------------------------------------------------------------------------

class TAdoCommand : public Rtl::TInterfacedObject, public _Command {
    RTL_CLASS(TAdoCommand, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Command, Command25, Command15, _ADO, Com::IDispatch)
public:
    IPtr<_Connection> Get_ActiveConnection() override { return FConnection; }
    void _Set_ActiveConnection(_Connection* Connection) override { FConnection = IPtr<_Connection>(Connection); }
    UnicodeString Get_CommandText() override { return FCommandText; }
    void Set_CommandText(const UnicodeString& Value) override { FCommandText = Value; }
    int32_t Get_CommandTimeout() override { return FCommandTimeout; }
    void Set_CommandTimeout(int32_t Value) override
    {
        if (Value < 0) RaiseAdoError(adErrInvalidArgument, SrcCommand);
        FCommandTimeout = Value;
    }
    int32_t Get_CommandType() override { return FCommandType; }
    void Set_CommandType(int32_t Value) override
    {
        constexpr int32_t Types[] = {adCmdUnspecified, adCmdText, adCmdTable, adCmdStoredProc,
                                     adCmdUnknown,     adCmdFile, adCmdTableDirect};
        if (std::find(std::begin(Types), std::end(Types), Value) == std::end(Types))
            RaiseAdoError(adErrInvalidArgument, SrcCommand);
        FCommandType = Value;
    }
    UnicodeString Get_Name() override { return FName; }
    void Set_Name(const UnicodeString& Value) override { FName = Value; }
    int32_t Get_State() override { return adStateClosed; }

    IPtr<_Recordset> Execute(OleVariant& RecordsAffected, const OleVariant&, int32_t Options) override
    {
        TAdoConnection* connection = nullptr;
        TStmtHandle stmt = Run(connection, RecordsAffected);
        if (Options != -1 && (Options & adExecuteNoRecords) != 0) return nullptr;
        IPtr<TAdoRecordset> recordset(new TAdoRecordset);
        recordset->Start(std::make_unique<TCursor>(IPtr<TAdoConnection>(connection), std::move(stmt), false, false));
        return IPtr<_Recordset>(recordset);
    }

    // Executes the command on its open connection; the statement holds the result.
    TStmtHandle Run(TAdoConnection*& Connection, OleVariant& RecordsAffected)
    {
        TAdoConnection* connection = OwnConnection(FConnection.get());
        if (!connection || !connection->IsOpen()) RaiseAdoError(adErrInvalidConnection, SrcCommand);
        if (FCommandType == adCmdFile) RaiseAdoError(adErrFeatureNotAvailable, SrcCommand);
        UnicodeString sql;
        switch (FCommandType) {
        case adCmdTable:
        case adCmdTableDirect:
            sql = u"SELECT * FROM " + connection->QuoteName(FCommandText);
            break;
        case adCmdStoredProc:
            sql = u"{call " + connection->QuoteName(FCommandText) + u"}";
            break;
        default:
            sql = FCommandText;
        }
        const TDriverText& text = connection->Text();
        TStmtHandle stmt = connection->NewStatement();
        // A driver without query time-outs is no reason to refuse the command.
        SQLSetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(FCommandTimeout)), 0);
        SQLRETURN rc;
        if (text.Narrow) {
            std::string bytes = text.Bytes(sql);
            rc = SQLExecDirectA(stmt.get(), reinterpret_cast<SQLCHAR*>(bytes.data()), static_cast<SQLINTEGER>(bytes.size()));
        } else {
            rc = SQLExecDirectW(stmt.get(), reinterpret_cast<SQLWCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
        }
        Check(rc, SQL_HANDLE_STMT, stmt.get(), text, SrcCommand);
        SQLLEN rows = -1;
        if (rc != SQL_NO_DATA && !OdbcSucceeded(SQLRowCount(stmt.get(), &rows))) rows = -1;
        if (rc == SQL_NO_DATA) rows = 0;
        RecordsAffected = OleVariant(static_cast<int32_t>(std::clamp<SQLLEN>(rows, INT32_MIN, INT32_MAX)));
        Connection = connection;
        return stmt;
    }

private:
    IPtr<_Connection> FConnection;
    UnicodeString FCommandText, FName;
    int32_t FCommandType = adCmdUnknown;
    int32_t FCommandTimeout = 30;
};

void TAdoRecordset::Open(const OleVariant& Source, const OleVariant& ActiveConnection, int32_t CursorType, int32_t LockType,
                         int32_t)
{
    if (FCursor) RaiseAdoError(adErrObjectOpen, SrcRecordset);
    if (CursorType < adOpenUnspecified || CursorType > adOpenStatic || LockType < adLockUnspecified ||
        LockType > adLockBatchOptimistic || LockType == 0)
        RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    const OleVariant& source = Source.Deref();
    IPtr<_Command> command;
    const Com::VARTYPE vt = source.VarType();
    if (vt == Com::VT_DISPATCH || vt == Com::VT_UNKNOWN) {
        command = IPtr<Rtl::IInterface>(source.VUnknown()).Query<_Command>();
    } else if (vt == Com::VT_BSTR || vt == Com::varUString || vt == Com::varString) {
        const OleVariant& active = ActiveConnection.Deref();
        const Com::VARTYPE avt = active.VarType();
        IPtr<_Connection> connection;
        if (avt == Com::VT_DISPATCH || avt == Com::VT_UNKNOWN)
            connection = IPtr<Rtl::IInterface>(active.VUnknown()).Query<_Connection>();
        if (!connection) RaiseAdoError(adErrInvalidConnection, SrcRecordset);
        command = IPtr<_Command>(new TAdoCommand);
        command->_Set_ActiveConnection(connection.get());
        command->Set_CommandText(source.AsString());
    }
    // Only our own commands run here: their statement is what the cursor reads.
    auto* own = command ? dynamic_cast<TAdoCommand*>(Rtl::InterfaceToObject(command.get())) : nullptr;
    if (!own) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    OleVariant affected;
    TAdoConnection* connection = nullptr;
    TStmtHandle stmt = own->Run(connection, affected);
    const bool readOnly = LockType == adLockUnspecified || LockType == adLockReadOnly;
    const bool forwardOnly = CursorType == adOpenUnspecified || CursorType == adOpenForwardOnly;
    auto cursor = std::make_unique<TCursor>(IPtr<TAdoConnection>(connection), std::move(stmt), !(readOnly && forwardOnly), !readOnly);
    // A statement without rows leaves the recordset closed, as ADO does.
    Start(std::move(cursor));
}

}  // namespace

void RegisterAdoClasses()
{
    // Registering again replaces the rows with the same ones (and puts them
    // back after a test replaced one).
    Com::TComFactoryTable& table = Com::TComFactoryTable::Instance();
    table.Register(CLASS_Connection, u"ADODB.Connection",
                   [] { return IPtr<Rtl::IInterface>(static_cast<_Connection*>(new TAdoConnection)); });
    table.Register(CLASS_Command, u"ADODB.Command",
                   [] { return IPtr<Rtl::IInterface>(static_cast<_Command*>(new TAdoCommand)); });
    table.Register(CLASS_Recordset, u"ADODB.Recordset",
                   [] { return IPtr<Rtl::IInterface>(static_cast<_Recordset*>(new TAdoRecordset)); });
}

}  // namespace Platform::Ado
