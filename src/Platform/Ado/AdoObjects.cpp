// The connection and command objects over ODBC, and the cursors through
// which recordsets (Recordset.cpp) read executed statements. ODBC statements die with their connection, so the connection keeps a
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
#include "Platform/Ado/Recordset.h"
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

// The DataTypeEnum of an ODBC type, and whether its values are long.
int32_t AdoTypeOf(SQLSMALLINT Type, bool& Long)
{
    Long = false;
    switch (Type) {
    case SQL_BIT: return 11;          // adBoolean
    case SQL_TINYINT: return 17;      // adUnsignedTinyInt
    case SQL_SMALLINT: return 2;      // adSmallInt
    case SQL_INTEGER: return 3;       // adInteger
    case SQL_BIGINT: return 20;       // adBigInt
    case SQL_REAL: return 4;          // adSingle
    case SQL_FLOAT:
    case SQL_DOUBLE: return 5;        // adDouble
    case SQL_NUMERIC:
    case SQL_DECIMAL: return 131;     // adNumeric
    case SQL_TYPE_DATE: return 133;   // adDBDate
    case SQL_TYPE_TIME: return 134;   // adDBTime
    case SQL_TYPE_TIMESTAMP: return 135;   // adDBTimeStamp
    case SQL_GUID: return 72;         // adGUID
    case SQL_BINARY: return 128;      // adBinary
    case SQL_VARBINARY: return 204;   // adVarBinary
    case SQL_LONGVARBINARY: Long = true; return 205;
    case SQL_CHAR: return 129;        // adChar
    case SQL_WCHAR: return 130;       // adWChar
    case SQL_LONGVARCHAR: Long = true; return 201;
    case SQL_WLONGVARCHAR: Long = true; return 203;
    case SQL_VARCHAR: return 200;     // adVarChar
    default: return 202;              // adVarWChar
    }
}

// A cursor reads an executed statement: one row per Fetch, every column
// once and in order, so fields read in any order and as often as wanted.
// The connection detaches it when it closes; from then on it answers 3704.
class TCursor final : public TRowSource {
public:
    TCursor(IPtr<TAdoConnection> Connection, TStmtHandle Stmt, bool Updatable)
        : FConnection(std::move(Connection)), FStmt(std::move(Stmt)), FUpdatable(Updatable)
    {
        FConnection->Attach(this);
    }
    TCursor(const TCursor&) = delete;
    TCursor& operator=(const TCursor&) = delete;
    ~TCursor() override { FConnection->Detach(this); }

    // Reads the columns; false when the statement has no result set.
    bool Start()
    {
        SQLSMALLINT count = 0;
        Check(SQLNumResultCols(FStmt.get(), &count), SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
        if (count <= 0) return false;
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) FColumns.push_back(Describe(i));
        if (FUpdatable) FTable = DescribeEditTable(FConnection->EditConnection(), FStmt.get(), FColumns.size());
        if (FTable)
            for (size_t k : FTable->Key) FInfo[k].Attributes |= 0x8000;   // adFldKeyColumn
        return true;
    }
    // The connection closed: the statement goes now, while the handle is valid.
    void Detach() noexcept
    {
        FStmt.Reset();
        FDetached = true;
    }

    // ---- TRowSource ----
    const std::vector<TColumnInfo>& Columns() const override { return FInfo; }
    bool Fetch(std::vector<OleVariant>& Row) override
    {
        if (FDetached) RaiseAdoError(adErrObjectClosed, SrcRecordset);
        if (!FStmt || FFinished) return false;
        const SQLRETURN rc = SQLFetch(FStmt.get());
        Row.clear();
        if (rc == SQL_NO_DATA) return false;
        Check(rc, SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
        Row.reserve(FColumns.size());
        for (size_t i = 0; i < FColumns.size(); ++i) Row.push_back(Read(static_cast<SQLUSMALLINT>(i + 1), FColumns[i].Type));
        return true;
    }
    void Finish() override
    {
        if (!FStmt) return;
        // The statement stays only while a further result waits, so that edits find no reader in their way.
        const SQLRETURN rc = SQLMoreResults(FStmt.get());
        if (OdbcSucceeded(rc)) FFinished = FMoreWaiting = true;
        else FStmt.Reset();
    }
    bool Detached() const override { return FDetached; }
    const TEditTable* EditTable() const override { return FTable ? &*FTable : nullptr; }
    TEditConnection EditConnection() const override
    {
        if (!FConnection->IsOpen()) RaiseAdoError(adErrInvalidConnection, SrcRecordset);
        return FConnection->EditConnection();
    }
    std::optional<std::vector<OleVariant>> Reread(const std::vector<OleVariant>& Original) override
    {
        if (!FTable) return std::nullopt;
        TRowSelection selection = SelectRow(EditConnection(), *FTable, Original);
        TCursor again(FConnection, std::move(selection.Stmt), false);
        if (!again.Start()) return std::nullopt;
        std::vector<OleVariant> row;
        if (!again.Fetch(row)) return std::nullopt;
        return row;
    }
    std::unique_ptr<TRowSource> NextResult(bool& Found, int32_t& Affected) override
    {
        Found = false;
        Affected = 0;
        if (FDetached) RaiseAdoError(adErrObjectClosed, SrcRecordset);
        if (!FStmt) return nullptr;
        if (!FMoreWaiting) {
            const SQLRETURN rc = SQLMoreResults(FStmt.get());
            if (rc == SQL_NO_DATA) {
                FStmt.Reset();
                return nullptr;
            }
            Check(rc, SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
        }
        FMoreWaiting = false;
        Found = true;
        SQLLEN rows = -1;
        if (!OdbcSucceeded(SQLRowCount(FStmt.get(), &rows))) rows = -1;
        Affected = static_cast<int32_t>(std::clamp<SQLLEN>(rows, INT32_MIN, INT32_MAX));
        auto next = std::make_unique<TCursor>(FConnection, std::move(FStmt), FUpdatable);
        if (!next->Start()) return nullptr;
        return next;
    }

private:
    const TDriverText& Text() const noexcept { return FConnection->Text(); }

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
        TColumnInfo info;
        info.Name = column.Name;
        bool isLong = false;
        info.Type = AdoTypeOf(column.Type, isLong);
        info.DefinedSize = static_cast<int64_t>(std::min<SQLULEN>(size, INT64_MAX));
        info.Precision = static_cast<uint8_t>(std::min<SQLULEN>(column.Type == SQL_NUMERIC || column.Type == SQL_DECIMAL ? size : 0, 255));
        info.Scale = static_cast<uint8_t>(std::clamp<SQLSMALLINT>(digits, 0, 255));
        info.Attributes = (nullable != SQL_NO_NULLS ? 0x60 : 0) | (isLong ? 0x80 : 0x10) | (FUpdatable ? 0x4 : 0);
        FInfo.push_back(std::move(info));
        return column;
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
    const bool FUpdatable;
    std::vector<TColumn> FColumns;
    std::vector<TColumnInfo> FInfo;
    bool FDetached = false, FFinished = false, FMoreWaiting = false;
    std::optional<TEditTable> FTable;
};

void TAdoConnection::Disconnect() noexcept
{
    for (TCursor* cursor : FCursors) cursor->Detach();
    if (!FDbc) return;
    SQLDisconnect(FDbc.get());
    FDbc.Reset();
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
        auto cursor = std::make_unique<TCursor>(IPtr<TAdoConnection>(connection), std::move(stmt), false);
        if (!cursor->Start()) cursor.reset();
        return RecordsetOver(std::move(cursor), this);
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

}  // namespace

std::unique_ptr<TRowSource> ExecuteForRecordset(_Command* Command, bool Updatable)
{
    // Only our own commands run here: their statement is what the cursor reads.
    auto* own = Command ? dynamic_cast<TAdoCommand*>(Rtl::InterfaceToObject(Command)) : nullptr;
    if (!own) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    OleVariant affected;
    TAdoConnection* connection = nullptr;
    TStmtHandle stmt = own->Run(connection, affected);
    auto cursor = std::make_unique<TCursor>(IPtr<TAdoConnection>(connection), std::move(stmt), Updatable);
    if (!cursor->Start()) return nullptr;
    return cursor;
}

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
                   [] { return IPtr<Rtl::IInterface>(NewRecordset()); });
}

}  // namespace Platform::Ado
