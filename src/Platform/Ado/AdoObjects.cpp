// The connection and command objects over ODBC, and the cursors through
// which recordsets (Recordset.cpp) read executed statements. ODBC statements
// die with their connection, so the connection keeps weak lists of the
// cursors that hold statements and of the commands that keep a prepared one;
// Close (and the last release) detaches the cursors (a detached recordset
// answers 3704), makes the commands drop their statements, rolls back what
// the last release leaves open, and only then disconnects. Commands and
// recordsets hold their connection by a counted reference; the connection
// holds nothing of them, so no cycle forms. A command asks at Execute whether
// its connection is still open (3709 otherwise), so it never touches a freed
// handle. A connection the server or the network lost stays lost: it reads
// as closed, every call on it raises (saying so of the transaction it
// undid), and Close or Open frees it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "Com/ComFactory.h"
#include "Com/TypeLibs/AdoCollections.h"
#include "Platform/Ado/Ado.h"
#include "Platform/Ado/AdoParameters.h"
#include "Platform/Ado/AdoRecord.h"
#include "Platform/Ado/AdoSchema.h"
#include "Platform/Ado/ConnectionStrings.h"
#include "Platform/Ado/Odbc.h"
#include "Platform/Ado/Recordset.h"
#include "Platform/Ado/RowEdits.h"
#include "Platform/Ado/SqlText.h"
#include "Platform/Ado/SqliteGuard.h"
#include "Platform/Ado/SqliteStatements.h"
#include "Rtl/DateTime.h"
#include "Rtl/SystemNames.h"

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

// Something that keeps a statement of a connection beyond one call (a
// prepared command): the connection makes it let go before it disconnects.
class TStatementHolder {
public:
    virtual void ReleaseStatement() noexcept = 0;

protected:
    ~TStatementHolder() = default;
};

class TAdoConnection : public Rtl::TInterfacedObject, public _Connection {
    RTL_CLASS(TAdoConnection, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Connection, Connection15, _ADO, Com::IDispatch)
public:
    ~TAdoConnection() override { Disconnect(); }

    // Runs Call; when it fails, the driver's diagnostics become the errors.
    template <class F>
    decltype(auto) Recording(F&& Call)
    {
        TakeLastDiagnostics();
        try {
            return Call();
        } catch (const Rtl::ERaise& e) {
            Failed(e);
            throw;
        }
    }
    // After E: the driver's diagnostics become the errors; a call that
    // found the connection lost raises that instead, E's text after it.
    void Failed(const Rtl::ERaise& E)
    {
        if (RecordErrors()) FLost = true;
        if (!FDbc || !Lost()) return;
        const Rtl::Exception* cause = E.AsException();
        // A server silent past the time-out had its link shut: the time-out is what happened.
        if (const auto* ole = dynamic_cast<const Com::EOleException*>(cause); ole && ole->ErrorCode == TimeoutResult) return;
        const UnicodeString text = cause ? cause->Message() : UnicodeString();
        if (!text.starts_with(SLost)) RaiseLost(text);
    }

    void Open(const UnicodeString& ConnectionString, const UnicodeString& UserID, const UnicodeString& Password,
              int32_t) override
    {
        if (Connected()) RaiseAdoError(adErrObjectOpen, SrcConnection);
        // A lost connection is let go: its transaction went with the server's session.
        if (FDbc) Disconnect();
        const UnicodeString given = ConnectionString.empty() ? FConnectionString : ConnectionString;
        for (const UnicodeString* part : {&given, &UserID, &Password})
            RefuseNul(*part, adErrInvalidArgument, SrcConnection);
        UnicodeString text = given;
        const UnicodeString driver = KeyValue(given, u"Driver");
        const UnicodeString library = DriverLibrary(driver, KeyValue(given, u"DSN"));
        const bool braces = ReadsBraces(driver, library);
        const bool sqlite = SqliteName(driver) || SqliteName(library);
        // A key the script's string gives twice: the driver would take the second.
        RefuseRepeatedKeys(given, braces, SrcConnection);
        if (!UserID.empty())
            text += ComposedPair(u"UID", u"the user name", UserID, braces ? TValueSyntax::BracesKept : TValueSyntax::Plain,
                                 SrcConnection);
        if (!Password.empty())
            text += ComposedPair(u"PWD", u"the password", Password, braces ? TValueSyntax::Braced : TValueSyntax::Plain,
                                 SrcConnection);
        // adModeRead without adModeWrite: psqlODBC's key for a read-only connection (others ignore it).
        const bool readOnly = (FMode & 3) == 1;
        if (readOnly) text += u";ReadOnly=1";
        // SQLite's driver waits for a locked database as its "Timeout" key says
        // (100 s unless given), at times twice over: it is told to give up at
        // once, and the time-outs bound the layer's own waiting.
        if (sqlite && KeyValue(given, u"Timeout").empty()) text += u";Timeout=1";
        // Nothing from outside makes a driver load code or run SQL, whatever put it into the text.
        RefuseUnsafeKeys(text, SrcConnection);
        if (sqlite) RefuseUnnamedSqliteDatabase(text, SrcConnection);
        const TConnectText connectText = DriverConnectText(text, sqlite, library, SrcConnection);
        TakeLastDiagnostics();
        try {
            TWaitLimit limit;
            limit.Seconds = FConnectionTimeout;
            TWait wait(limit);
            for (;;) {
                Connect(connectText, {Password, PasswordIn(ConnectionString)});
                // A database locked while the driver set the connection up is
                // connected again once it is free, so that nothing of that is lost.
                if (!FSqlite || !Locked(wait)) break;
                Disconnect();
                wait.Pause();
            }
            // A data source without a database file: the driver opened a temporary one.
            if (FSqlite) RefuseSqliteDatabaseWithoutFile(given, FSqliteFile, SrcConnection);
            FQuote = QuoteChar(FDbc.get());
            if (readOnly) MakeReadOnly();
        } catch (const Rtl::ERaise&) {
            RecordErrors();
            Disconnect();
            throw;
        }
        FConnectionString = given;
        FDriverName = Info(SQL_DRIVER_NAME);
        // psqlODBC reads a whole result into memory unless it fetches through a
        // server cursor; a connection string that says how it fetches is obeyed.
        FPsqlOdbc = Rtl::LowerCase(FDriverName).starts_with(u"psqlodbc");
        FBatchFetch = FPsqlOdbc && !HasKey(given, u"UseDeclareFetch");
        // A batch of 1000 rows costs about what the driver's 100 do, in a tenth of the round trips.
        constexpr SQLINTEGER FetchRows = 65541;   // SQL_ATTR_PGOPT_FETCH
        if (FBatchFetch && !HasKey(given, u"Fetch"))
            SQLSetConnectAttrW(FDbc.get(), FetchRows, reinterpret_cast<SQLPOINTER>(SQLULEN{1000}), 0);
    }

    void Close() override
    {
        if (!FDbc) RaiseAdoError(adErrObjectClosed, SrcConnection);
        // The script ends its transaction; nothing is undone behind its back
        // (a lost connection's is undone already).
        if (FInTransaction && !Lost()) RaiseAdoError(adErrInTransaction, SrcConnection, SInTransaction);
        Disconnect();
    }

    int32_t Get_State() override { return Connected() ? adStateOpen : adStateClosed; }
    int32_t Get_CommandTimeout() override { return FCommandTimeout; }
    void Set_CommandTimeout(int32_t Value) override
    {
        if (Value < 0) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        FCommandTimeout = Value;
    }

    IPtr<_Recordset> Execute(const UnicodeString& CommandText, OleVariant& RecordsAffected, int32_t Options) override;
    IPtr<_Recordset> OpenSchema(int32_t Schema, const OleVariant& Restrictions, const OleVariant& SchemaID) override;

    int32_t BeginTrans() override
    {
        Require();
        if (FInTransaction) RaiseAdoError(adErrFeatureNotAvailable, SrcConnection);
        Recording([&] {
            if (FIsolationSet && FIsolationLevel != adXactUnspecified) {
                const SQLULEN level = OdbcIsolation(FIsolationLevel);
                if (!level) RaiseAdoError(adErrFeatureNotAvailable, SrcConnection);
                Check(SQLSetConnectAttrW(FDbc.get(), SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(level), 0),
                      SQL_HANDLE_DBC, FDbc.get(), FText, SrcConnection);
            }
            SetAutoCommit(false);
        });
        FInTransaction = true;
        return 1;
    }
    void CommitTrans() override { EndTransaction(SQL_COMMIT, adXactCommitRetaining); }
    void RollbackTrans() override { EndTransaction(SQL_ROLLBACK, adXactAbortRetaining); }

    // After Open the text reads without its password, unless it asks to keep it.
    UnicodeString Get_ConnectionString() override
    {
        if (!Connected() || Rtl::SameText(KeyValue(FConnectionString, u"Persist Security Info"), u"True"))
            return FConnectionString;
        UnicodeString out;
        ForEachKey(FConnectionString, [&](const UnicodeString& Key, const UnicodeString&, size_t From, size_t To) {
            if (IsPasswordKey(Key)) return false;
            if (!out.empty()) out += u';';
            out += FConnectionString.substr(From, To - From);
            return false;
        });
        return out;
    }
    void Set_ConnectionString(const UnicodeString& Value) override
    {
        if (Connected()) RaiseAdoError(adErrObjectOpen, SrcConnection);
        FConnectionString = Value;
    }
    int32_t Get_ConnectionTimeout() override { return FConnectionTimeout; }
    void Set_ConnectionTimeout(int32_t Value) override
    {
        if (Value < 0) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        FConnectionTimeout = Value;
    }
    UnicodeString Get_Version() override { return UnicodeString(SVersion); }
    IPtr<Errors> Get_Errors() override { return IPtr<Errors>(FErrors); }
    // The driver's current catalog; '' while closed or where the driver has none.
    UnicodeString Get_DefaultDatabase() override { return FDbc ? CurrentCatalog() : UnicodeString(); }
    void Set_DefaultDatabase(const UnicodeString& Value) override
    {
        Require();
        Recording([&] { SetCurrentCatalog(Value); });
    }
    int32_t Get_IsolationLevel() override { return FIsolationLevel; }
    void Set_IsolationLevel(int32_t Value) override
    {
        // adXactChaos (16) is a level, though ODBC has none: BeginTrans refuses it.
        if (Value != adXactUnspecified && Value != 16 && !OdbcIsolation(Value))
            RaiseAdoError(adErrInvalidArgument, SrcConnection);
        FIsolationLevel = Value;
        FIsolationSet = true;
    }
    int32_t Get_Attributes() override { return FAttributes; }
    void Set_Attributes(int32_t Value) override
    {
        if ((Value & ~(adXactCommitRetaining | adXactAbortRetaining)) != 0) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        FAttributes = Value;
    }
    int32_t Get_CursorLocation() override { return FCursorLocation; }
    void Set_CursorLocation(int32_t Value) override
    {
        if (Value != adUseClient && Value != adUseServer) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        FCursorLocation = Value;
    }
    int32_t Get_Mode() override { return FMode; }
    void Set_Mode(int32_t Value) override
    {
        // adModeRead .. adModeShareDenyNone bits and adModeRecursive.
        if (Connected()) RaiseAdoError(adErrObjectOpen, SrcConnection);
        if ((Value & ~(0x1F | 0x400000)) != 0) RaiseAdoError(adErrInvalidArgument, SrcConnection);
        FMode = Value;
    }
    UnicodeString Get_Provider() override { return FProvider.empty() ? UnicodeString(u"MSDASQL") : FProvider; }
    void Set_Provider(const UnicodeString& Value) override
    {
        if (Connected()) RaiseAdoError(adErrObjectOpen, SrcConnection);
        FProvider = Value;
    }
    // Calls run to their end before they answer: there is never one to cancel.
    void Cancel() override {}

    IPtr<Properties> Get_Properties() override;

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
    TEditConnection EditConnection() noexcept { return {FDbc.get(), FText, FQuote, WaitLimit(FCommandTimeout), FSqlite}; }
    // Whether a streaming result may be fetched in batches through a server
    // cursor: on psqlODBC, outside a transaction of the script (a rollback
    // would end the cursor under a walk that reads on after it).
    bool FetchesInBatches() const noexcept { return FBatchFetch && !FInTransaction; }
    // psqlODBC waits for ever on COPY ... FROM STDIN and TO STDOUT.
    bool CopiesHang() const noexcept { return FPsqlOdbc; }
    // A driver whose database has no procedures (SQLite's) gives no output parameters.
    bool GivesOutputs() const { return Info(SQL_PROCEDURES) != u"N"; }
    // psqlODBC fills output parameters from the call's row as the statement
    // runs; a driver keeps to ODBC's rule otherwise, once its rows are read.
    bool OutputsAsItRuns() const noexcept { return FPsqlOdbc; }
    // psqlODBC puts a date it cannot parse (infinity, a year beyond 9999) as
    // today into a timestamp structure; its text shows such dates as zeros.
    bool DatesAsText() const noexcept { return FPsqlOdbc; }
    // SQLite's columns hold any value, and its driver gives anything in a
    // date column but a date text as Null: the text is read, and what is no
    // date comes back as what it is.
    bool DatesAsStored() const noexcept { return FSqlite; }
    // SQLite's driver keeps text as UTF-8 and converts it anew for every
    // piece read as UTF-16: text is read as it keeps it.
    bool TextAsUtf8() const noexcept { return FSqlite; }
    // psqlODBC's own attribute for fetching through a server cursor; it counts
    // for the statements executed while it is on.
    void SetBatchFetch(bool On) noexcept
    {
        constexpr SQLINTEGER UseDeclareFetch = 65539;   // SQL_ATTR_PGOPT_USE_DECLAREFETCH
        SQLSetConnectAttrW(FDbc.get(), UseDeclareFetch, reinterpret_cast<SQLPOINTER>(SQLULEN{On ? 1u : 0u}), 0);
    }
    // How long work with a time-out of Seconds may wait on this connection.
    TWaitLimit WaitLimit(int32_t Seconds) noexcept { return {Seconds, FSqlite, FSqlite ? &FClock : nullptr, FLink}; }
    int32_t CommandTimeout() const noexcept { return FCommandTimeout; }
    void Attach(TCursor* Cursor) { FCursors.push_back(Cursor); }
    void Detach(TCursor* Cursor) noexcept { std::erase(FCursors, Cursor); }
    void Hold(TStatementHolder* Holder) { FHolders.push_back(Holder); }
    void Unhold(TStatementHolder* Holder) noexcept { std::erase(FHolders, Holder); }
    // Raises 3704 when closed, and the loss when the connection is lost.
    void Require()
    {
        if (!FDbc) RaiseAdoError(adErrObjectClosed, SrcConnection);
        if (Lost()) RaiseLost();
    }
    // The driver's diagnostics of the call that just failed become the
    // errors; answers whether one says the session is gone (ODBC's class 08,
    // PostgreSQL's ended sessions 57P01 and 57P02).
    bool RecordErrors()
    {
        std::vector<TDiagRecord> records = TakeLastDiagnostics();
        if (records.empty()) return false;
        std::vector<Com::TypeLibs::TAdoErrorInfo> errors;
        bool linkFailed = false;
        for (TDiagRecord& r : records) {
            linkFailed = linkFailed || r.SQLState.starts_with(u"08") || r.SQLState == u"57P01" || r.SQLState == u"57P02";
            errors.push_back({static_cast<int32_t>(OdbcErrorResult), FDriverName, std::move(r.Message), std::move(r.SQLState),
                              static_cast<int32_t>(r.Native)});
        }
        FErrors->Replace(std::move(errors));
        return linkFailed;
    }

private:
    static constexpr std::u16string_view SInTransaction =
        u"Connection object cannot be explicitly closed while in a transaction.";
    static constexpr std::u16string_view SVersion = u"6.1";
    static constexpr std::u16string_view SLost = u"The connection to the database has been lost";
    static constexpr std::u16string_view SRolledBack = u"; the transaction was rolled back.";
    static constexpr int32_t adErrInTransaction = 3246;
    static constexpr int32_t adXactUnspecified = -1, adXactCursorStability = 4096;
    static constexpr int32_t adXactCommitRetaining = 131072, adXactAbortRetaining = 262144;

    // Connects FDbc with Text; Secrets never show in the driver's messages.
    void Connect(TConnectText Text, std::initializer_list<UnicodeString> Secrets)
    {
        TDbcHandle dbc;
        if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), dbc.put())))
            RaiseDriverError(Diagnostics(SQL_HANDLE_ENV, Environment(), {}), SrcConnection);
        SQLSetConnectAttrW(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(FConnectionTimeout)), 0);
        // No statement loads code and no database's schema reaches files:
        // every SQLite connection is guarded, whatever names its driver.
        GuardSqliteConnections();
        const auto start = std::chrono::steady_clock::now();
        SQLRETURN rc = SQL_ERROR;
        // The socket it opens is this connection's link to its server.
        const TServerLink link = NewServerLink([&] {
            rc = Text.Narrow ? SQLDriverConnectA(dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(Text.Bytes.data()), SQL_NTS,
                                                 nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)
                             : SQLDriverConnectW(dbc.get(), nullptr, reinterpret_cast<SQLWCHAR*>(Text.Wide.data()), SQL_NTS,
                                                 nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        });
        if (!OdbcSucceeded(rc))
            LoginFailed(dbc.get(), Text.Narrow ? Rtl::FromOsText(Text.Bytes) : UnicodeString(Text.Wide), Secrets,
                        std::chrono::steady_clock::now() - start);
        FText.Narrow = !DriverIsWide(dbc.get());
        FDbc = std::move(dbc);
        FSqlite = Rtl::SameText(Info(SQL_DBMS_NAME), u"SQLite");
        FLink = FSqlite ? TServerLink{} : link;
        if (FSqlite) GuardSqlite();
    }
    // No SQL loads a library any more, and the driver's blob_import() and
    // blob_export() give way to ours, which no schema may call. The driver
    // has SQLite read the database's schema before it adds its functions,
    // and what SQLite resolves as it reads a schema (indexes on
    // expressions, generated columns, checks) is never checked again: the
    // schema is read anew, with the functions known, at the next statement.
    void GuardSqlite()
    {
        sqlite3* db = GuardOpenedSqliteConnection();
        if (!db || !WatchStatements(db, &FClock))
            RaiseDriverError(u"SQLite's connection cannot be guarded: load_extension could not be turned off, or the "
                             u"functions blob_import and blob_export, or the statements' deadline, could not be set",
                             SrcConnection);
        FSqliteFile = HasDatabaseFile(db);
        KeepDriverStatements(DriverPath(FDbc.get()));
        TStmtHandle stmt = NewStatement();
        char pragma[] = "PRAGMA writable_schema = RESET";
        Check(SQLExecDirectA(stmt.get(), reinterpret_cast<SQLCHAR*>(pragma), SQL_NTS), SQL_HANDLE_STMT, stmt.get(), FText,
              SrcConnection);
    }
    // Raises the failure of a login with Text on Dbc after Waited: the
    // time-out error for every driver that ran out of its time, the text
    // naming a missing driver's package (with the driver's account beside
    // them both), or the driver's account, beside it the error of a SQLite
    // database file that cannot be opened.
    [[noreturn]] void LoginFailed(SQLHDBC Dbc, const UnicodeString& Text, std::initializer_list<UnicodeString> Secrets,
                                  std::chrono::steady_clock::duration Waited)
    {
        const bool timedOut = LoginTimedOut(Dbc, FConnectionTimeout, Waited);
        const UnicodeString account = Diagnostics(SQL_HANDLE_DBC, Dbc, {}, Secrets);
        RaiseIfRefused(account);
        if (timedOut) RaiseTimeout(SLoginTimeout, SrcConnection, account);
        const UnicodeString driver = KeyValue(Text, u"Driver");
        if (UnicodeString missing = MissingDriverText(account, driver); !missing.empty())
            RaiseDriverError(std::move(missing), SrcConnection, account);
        const bool unopened = DatabaseUnopened(SQL_HANDLE_DBC, Dbc) && NamesSqlite(Text);
        RaiseDriverError(account, SrcConnection, unopened ? DatabaseFileReason(KeyValue(Text, u"Database")) : UnicodeString());
    }
    // Raises the refusal of the SQLite database being opened, where a file
    // of it was refused, the driver's Account beside it.
    static void RaiseIfRefused(const UnicodeString& Account)
    {
        if (const std::string refused = TakeRefusedSideFiles(); !refused.empty())
            RaiseDriverError(Rtl::FromOsText(refused) + u": the database is not opened, and nothing of it is read or deleted",
                             SrcConnection, Account);
    }
    // Whether the connected SQLite database is locked, as its first read
    // finds it; raises the time-out error when Wait has run out, and the
    // refusal of a file of the database that read met.
    bool Locked(const TWait& Wait)
    {
        TStmtHandle stmt = NewStatement();
        char probe[] = "PRAGMA schema_version";
        TakeRefusedSideFiles();
        if (OdbcSucceeded(SQLExecDirectA(stmt.get(), reinterpret_cast<SQLCHAR*>(probe), SQL_NTS))) return false;
        if (!DatabaseLocked(SQL_HANDLE_STMT, stmt.get())) {
            RaiseIfRefused(Diagnostics(SQL_HANDLE_STMT, stmt.get(), FText));
            return false;
        }
        if (!Wait.Passed()) return true;
        RaiseTimeout(SLoginTimeout, SrcConnection, Diagnostics(SQL_HANDLE_STMT, stmt.get(), FText));
    }
    // Whether the connection string names SQLite's driver, itself or through its data source.
    static bool NamesSqlite(const UnicodeString& ConnectionString)
    {
        const UnicodeString driver = KeyValue(ConnectionString, u"Driver");
        return SqliteName(driver) || SqliteName(DriverLibrary(driver, KeyValue(ConnectionString, u"DSN")));
    }
    // Whether a driver's or its library's name is SQLite's.
    static bool SqliteName(const UnicodeString& Name) { return Rtl::UpperCase(Name).find(u"SQLITE") != UnicodeString::npos; }

    // ODBC's access mode, which drivers may ignore; SQLite's driver does, so
    // the database itself is asked to refuse writes.
    void MakeReadOnly()
    {
        SQLSetConnectAttrW(FDbc.get(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_MODE_READ_ONLY}), 0);
        if (!FSqlite) return;
        TStmtHandle stmt = NewStatement();
        char pragma[] = "PRAGMA query_only = 1";
        Check(SQLExecDirectA(stmt.get(), reinterpret_cast<SQLCHAR*>(pragma), SQL_NTS), SQL_HANDLE_STMT, stmt.get(), FText,
              SrcConnection);
    }
    // Open and not lost.
    bool Connected() { return FDbc && !Lost(); }
    // Whether the connection is lost: a call found out, or the driver knows.
    bool Lost() noexcept
    {
        if (FLost || !FDbc) return FLost;
        SQLUINTEGER dead = SQL_CD_FALSE;
        const SQLRETURN rc = SQLGetConnectAttrW(FDbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
        if (OdbcSucceeded(rc) && dead == SQL_CD_TRUE) FLost = true;
        return FLost;
    }
    // The driver failure of a lost connection; Cause (the driver's account) follows.
    [[noreturn]] void RaiseLost(const UnicodeString& Cause = {}) const
    {
        UnicodeString text(SLost);
        text += FInTransaction ? SRolledBack : u".";
        if (!Cause.empty()) text += u"\n" + Cause;
        RaiseDriverError(std::move(text), SrcConnection);
    }
    static SQLULEN OdbcIsolation(int32_t Level) noexcept
    {
        switch (Level) {
        case 256: return SQL_TXN_READ_UNCOMMITTED;   // adXactReadUncommitted, adXactBrowse
        case 4096: return SQL_TXN_READ_COMMITTED;    // adXactReadCommitted, adXactCursorStability
        case 65536: return SQL_TXN_REPEATABLE_READ;  // adXactRepeatableRead
        case 1048576: return SQL_TXN_SERIALIZABLE;   // adXactSerializable, adXactIsolated
        default: return 0;                           // adXactChaos and others: none in ODBC
        }
    }
    void SetAutoCommit(bool On)
    {
        Check(SQLSetConnectAttrW(FDbc.get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN{On ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF}), 0),
              SQL_HANDLE_DBC, FDbc.get(), FText, SrcConnection);
    }
    // Ends the transaction; with the retaining attribute the next one begins.
    void EndTransaction(SQLSMALLINT How, int32_t Retaining)
    {
        if (!FDbc) RaiseAdoError(adErrObjectClosed, SrcConnection);
        // A lost connection's transaction is rolled back already: a rollback ends it, a commit cannot.
        if (Lost() && FInTransaction && How == SQL_ROLLBACK) {
            FInTransaction = false;
            return;
        }
        Require();
        if (!FInTransaction) RaiseNoTransaction();
        Recording([&] {
            TWait wait(WaitLimit(FCommandTimeout));
            Waiting(wait, SQL_HANDLE_DBC, FDbc.get(), FText, SrcConnection, SQueryTimeout,
                    [&] { return SQLEndTran(SQL_HANDLE_DBC, FDbc.get(), How); });
            if ((FAttributes & Retaining) == 0) {
                FInTransaction = false;
                SetAutoCommit(true);
            }
        });
    }
    [[noreturn]] static void RaiseNoTransaction()
    {
        Rtl::Raise<Com::EOleException>(UnicodeString(u"No transaction is active."),
                                       static_cast<Rtl::HRESULT>(0x8004D00Eu), UnicodeString(SrcConnection),
                                       UnicodeString(), 0);
    }

    // A text answer of SQLGetInfo ('' when the driver has none).
    UnicodeString Info(SQLUSMALLINT What) const
    {
        if (!FDbc) return {};
        SQLSMALLINT length = 0;
        if (FText.Narrow) {
            char buffer[1024] = {};
            if (!OdbcSucceeded(SQLGetInfoA(FDbc.get(), What, buffer, sizeof buffer - 1, &length))) return {};
            return Rtl::FromUtf8(buffer);
        }
        SQLWCHAR buffer[1024] = {};
        if (!OdbcSucceeded(SQLGetInfoW(FDbc.get(), What, buffer, sizeof buffer - sizeof(SQLWCHAR), &length))) return {};
        return UnicodeString(reinterpret_cast<const char16_t*>(buffer));
    }
    UnicodeString CurrentCatalog() const
    {
        SQLINTEGER length = 0;
        if (FText.Narrow) {
            char buffer[1024] = {};
            if (!OdbcSucceeded(SQLGetConnectAttrA(FDbc.get(), SQL_ATTR_CURRENT_CATALOG, buffer, sizeof buffer - 1, &length)))
                return {};
            return Rtl::FromUtf8(buffer);
        }
        SQLWCHAR buffer[1024] = {};
        if (!OdbcSucceeded(SQLGetConnectAttrW(FDbc.get(), SQL_ATTR_CURRENT_CATALOG, buffer,
                                              sizeof buffer - sizeof(SQLWCHAR), &length)))
            return {};
        return UnicodeString(reinterpret_cast<const char16_t*>(buffer));
    }
    void SetCurrentCatalog(const UnicodeString& Value)
    {
        SQLRETURN rc;
        if (FText.Narrow) {
            std::string bytes = FText.Bytes(Value);
            rc = SQLSetConnectAttrA(FDbc.get(), SQL_ATTR_CURRENT_CATALOG, bytes.data(), static_cast<SQLINTEGER>(bytes.size()));
        } else {
            std::u16string wide = Value;
            rc = SQLSetConnectAttrW(FDbc.get(), SQL_ATTR_CURRENT_CATALOG, wide.data(),
                                    static_cast<SQLINTEGER>(wide.size() * sizeof(char16_t)));
        }
        Check(rc, SQL_HANDLE_DBC, FDbc.get(), FText, SrcConnection);
    }

    static bool IsPasswordKey(const UnicodeString& Key) { return Rtl::SameText(Key, u"PWD") || Rtl::SameText(Key, u"Password"); }
    // Calls Visit(key without blanks, value, start, end of the pair) for each
    // pair of an ODBC connection string, until it answers true.
    template <class F>
    static void ForEachKey(const UnicodeString& ConnectionString, F Visit)
    {
        size_t at = 0;
        while (at < ConnectionString.size()) {
            const size_t equals = ConnectionString.find(u'=', at);
            if (equals == UnicodeString::npos) break;
            UnicodeString key = ConnectionString.substr(at, equals - at);
            std::erase(key, u' ');
            size_t next;
            const UnicodeString value = ConnectionValueAt(ConnectionString, equals + 1, &next);
            if (Visit(key, value, at, next == UnicodeString::npos ? ConnectionString.size() : next)) return;
            if (next == UnicodeString::npos) break;
            at = next + 1;
        }
    }
    // The value of Key (blanks ignored, ASCII case ignored), or ''.
    static UnicodeString KeyValue(const UnicodeString& ConnectionString, const UnicodeString& Key)
    {
        UnicodeString wanted = Key, found;
        std::erase(wanted, u' ');
        ForEachKey(ConnectionString, [&](const UnicodeString& K, const UnicodeString& V, size_t, size_t) {
            if (!Rtl::SameText(K, wanted)) return false;
            found = V;
            return true;
        });
        return found;
    }
    static bool HasKey(const UnicodeString& ConnectionString, const UnicodeString& Key)
    {
        bool found = false;
        ForEachKey(ConnectionString, [&](const UnicodeString& K, const UnicodeString&, size_t, size_t) {
            return found = Rtl::SameText(K, Key);
        });
        return found;
    }
    // The value of the PWD (or Password) key of an ODBC connection string.
    static UnicodeString PasswordIn(const UnicodeString& ConnectionString)
    {
        UnicodeString found;
        ForEachKey(ConnectionString, [&](const UnicodeString& K, const UnicodeString& V, size_t, size_t) {
            if (!IsPasswordKey(K)) return false;
            found = V;
            return true;
        });
        return found;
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
    std::vector<TStatementHolder*> FHolders;
    IPtr<Com::TypeLibs::TAdoErrorList> FErrors{new Com::TypeLibs::TAdoErrorList};
    UnicodeString FConnectionString, FProvider, FDriverName;
    int32_t FConnectionTimeout = 15;
    int32_t FIsolationLevel = adXactCursorStability, FAttributes = 0, FCursorLocation = adUseServer, FMode = 0;
    bool FSqliteFile = false;   // the SQLite connection's main database is a file
    bool FIsolationSet = false, FInTransaction = false, FSqlite = false, FLost = false, FBatchFetch = false,
         FPsqlOdbc = false;
    // The deadline of SQLite's statements, the socket of a server's.
    TStatementClock FClock;
    TServerLink FLink;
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

// Whether D, read from Text, holds its value exactly (not rounded to what 96 bits hold).
bool HoldsExactly(const UnicodeString& Text, const Com::TDecimal& D)
{
    // Sign, digits without leading zeros, and the fraction without trailing zeros.
    const auto plain = [](UnicodeString N) {
        const bool negative = !N.empty() && N[0] == u'-';
        if (!N.empty() && (N[0] == u'-' || N[0] == u'+')) N.erase(0, 1);
        if (N.find(u'.') != UnicodeString::npos) {
            while (!N.empty() && N.back() == u'0') N.pop_back();
            if (!N.empty() && N.back() == u'.') N.pop_back();
        }
        const size_t digits = N.find_first_not_of(u'0');
        N.erase(0, digits == UnicodeString::npos ? N.size() : digits);
        return N.empty() ? UnicodeString(u"0") : negative ? u"-" + N : N;
    };
    // An exponent form is taken as the decimal reads it.
    if (Text.find_first_of(u"eE") != UnicodeString::npos) return true;
    return plain(Text) == plain(D.ToString());
}

// A cursor reads an executed statement: one row per Fetch, every column
// once and in order, so fields read in any order and as often as wanted.
// The connection detaches it when it closes; from then on it answers 3704.
class TCursor final : public TRowSource {
public:
    TCursor(IPtr<TAdoConnection> Connection, TStmtHandle Stmt, bool Updatable)
        : FConnection(std::move(Connection)), FStmt(std::move(Stmt)), FUpdatable(Updatable)
    {
        Timeout = FConnection->CommandTimeout();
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
        for (size_t i = 0; i < FColumns.size(); ++i)
            for (const TColumnName& name : Renames)
                if (Rtl::SameText(FColumns[i].Name, name.Odbc)) FColumns[i].Name = FInfo[i].Name = name.Ado;
        if (FUpdatable) FTable = DescribeEditTable(FConnection->EditConnection(), FStmt.get(), FColumns.size());
        if (FTable)
            for (size_t k : FTable->Key) FInfo[k].Attributes |= 0x8000;   // adFldKeyColumn
        return true;
    }
    // Names that replace the driver's names of result columns (a schema's).
    std::span<const TColumnName> Renames;
    // The time-out of a fetch: its command's.
    int32_t Timeout = 0;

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
        const TWaitLimit limit = FConnection->WaitLimit(Timeout);
        const TStatementBound bound(limit.Clock, limit.Seconds);
        const TLinkWatch watch(limit);
        const SQLRETURN rc = SQLFetch(FStmt.get());
        Row.clear();
        if (rc == SQL_NO_DATA) return false;
        if (!OdbcSucceeded(rc) && ((limit.Clock && limit.Clock->Expired) || watch.Fired()))
            RaiseTimeout(SQueryTimeout, SrcRecordset, Diagnostics(SQL_HANDLE_STMT, FStmt.get(), Text()));
        Check(rc, SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
        Row.reserve(FColumns.size());
        try {
            for (size_t i = 0; i < FColumns.size(); ++i) Row.push_back(Read(static_cast<SQLUSMALLINT>(i + 1), FColumns[i].Type));
        } catch (...) {
            // A row that cannot be read whole is not shown in part.
            Row.clear();
            throw;
        }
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
        FConnection->Require();
        return FConnection->EditConnection();
    }
    std::optional<std::vector<OleVariant>> Reread(const std::vector<OleVariant>& Original) override
    {
        if (!FTable) return std::nullopt;
        return FirstRow(SelectRow(EditConnection(), *FTable, Original));
    }
    std::optional<std::vector<OleVariant>> ReadInserted(const std::vector<OleVariant>& Values,
                                                        const std::vector<bool>& Changed) override
    {
        if (!FTable) return std::nullopt;
        std::optional<TRowSelection> selection = SelectInserted(EditConnection(), *FTable, Values, Changed);
        if (!selection) return std::nullopt;
        return FirstRow(std::move(*selection));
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
        next->Timeout = Timeout;
        if (!next->Start()) return nullptr;
        return next;
    }

private:
    const TDriverText& Text() const noexcept { return FConnection->Text(); }

    // The first row Selection gives, read as this cursor reads its rows.
    std::optional<std::vector<OleVariant>> FirstRow(TRowSelection Selection)
    {
        TCursor again(FConnection, std::move(Selection.Stmt), false);
        if (!again.Start()) return std::nullopt;
        std::vector<OleVariant> row;
        if (!again.Fetch(row)) return std::nullopt;
        return row;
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

    // Text or bytes in pieces; false for Null. Drivers convert a value
    // anew for every piece: once the driver has said how much is left, the
    // rest comes in pieces as large as that, so a value costs its length.
    template <class TUnit>
    bool ReadPieces(SQLUSMALLINT Index, SQLSMALLINT CType, std::basic_string<TUnit>& Out)
    {
        constexpr size_t LargestPiece = size_t{1} << 26;
        const size_t terminator = CType == SQL_C_BINARY ? 0 : 1;
        TUnit first[2048];
        std::basic_string<TUnit> piece;
        TUnit* buffer = first;
        size_t size = std::size(first);
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc =
                SQLGetData(FStmt.get(), Index, CType, buffer, static_cast<SQLLEN>(size * sizeof(TUnit)), &indicator);
            if (rc == SQL_NO_DATA) return true;
            Check(rc, SQL_HANDLE_STMT, FStmt.get(), Text(), SrcRecordset);
            if (indicator == SQL_NULL_DATA) return false;
            const size_t room = size - terminator;
            const bool known = indicator != SQL_NO_TOTAL;
            const size_t left = known ? static_cast<size_t>(indicator) / sizeof(TUnit) : room;
            const size_t units = std::min(left, room);
            Out.append(buffer, units);
            if (rc == SQL_SUCCESS) return true;
            if (known && left > units) {
                Out.reserve(Out.size() + (left - units));
                piece.resize(std::min(left - units, LargestPiece) + terminator);
                buffer = piece.data();
                size = piece.size();
            }
        }
    }

    // A value of fixed C type CType as the variant type of T, or Null.
    template <class T, SQLSMALLINT CType, class TRead = T>
    OleVariant Fixed(SQLUSMALLINT Index)
    {
        TRead v{};
        return ReadFixed(Index, CType, v) ? OleVariant(static_cast<T>(v)) : OleVariant::Null();
    }

    // 3421 for a date the column holds and a TDateTime cannot: the cause
    // names the field and the driver's text of the value. psqlODBC reads a
    // date's text itself, four digits of year at most, whatever it is asked
    // for: one it cannot read (a year past 9999, infinity) it hands over with
    // a year, month or day of 0, or as 9999 BC, before PostgreSQL's first
    // year. Such a text is said to be the driver's, not the value.
    [[noreturn]] void RaiseUnheldDate(SQLUSMALLINT Index, SQLSMALLINT Type, const std::string& Text) const
    {
        const UnicodeString field = u"the field " + FColumns[Index - 1].Name;
        const bool bc = Text.ends_with(" BC");
        SQL_TIMESTAMP_STRUCT v{};
        const bool unread = FConnection->DatesAsText() && Type != SQL_TYPE_TIME &&
                            ParseDateText(std::string_view(Text).substr(0, Text.size() - (bc ? 3 : 0)), Type, v) &&
                            (v.month == 0 || v.day == 0 || (v.year == 0 && !bc) || (bc && v.year > 4713));
        RaiseAdoErrorBecause(adErrDataConversion, SrcRecordset,
                             unread ? field + u" holds a date outside the years 1 to 9999 that the driver cannot read: it "
                                              u"hands it over as " + Rtl::FromUtf8(Text) + u"."
                                    : field + u" holds " + Rtl::FromUtf8(Text) + u", which is not a date from the year 1 to 9999.");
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
            if (Com::TDecimal::TryFromText(wide, d) && HoldsExactly(wide, d)) return OleVariant(d);
            double v = 0;
            return TryReadNumber(wide, v) ? OleVariant(v) : OleVariant(wide);
        }
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_TIME: {
            if (FConnection->DatesAsStored()) return StoredDate(Index, Type);
            SQL_TIMESTAMP_STRUCT v{};
            std::string text;
            if (FConnection->DatesAsText()) {
                if (!ReadPieces(Index, SQL_C_CHAR, text)) return OleVariant::Null();
                if (!ParseDateText(text, Type, v)) RaiseUnheldDate(Index, Type, text);
            } else if (!ReadFixed(Index, SQL_C_TYPE_TIMESTAMP, v)) {
                return OleVariant::Null();
            }
            Rtl::TDateTime date = 0;
            if (!StampToDate(v, Type, date)) {
                if (text.empty()) {
                    char shown[64];
                    std::snprintf(shown, sizeof shown, "%d-%02u-%02u %02u:%02u:%02u", int(v.year), unsigned(v.month),
                                  unsigned(v.day), unsigned(v.hour), unsigned(v.minute), unsigned(v.second));
                    text = shown;
                }
                RaiseUnheldDate(Index, Type, text);
            }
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
        return ReadText(Index);
    }

    // The column as text in the driver's kind, or Null.
    OleVariant ReadText(SQLUSMALLINT Index)
    {
        if (Text().Narrow || FConnection->TextAsUtf8()) {
            std::string bytes;
            return ReadPieces(Index, SQL_C_CHAR, bytes) ? OleVariant(Rtl::FromUtf8(bytes)) : OleVariant::Null();
        }
        std::u16string text;
        return ReadPieces(Index, SQL_C_WCHAR, text) ? OleVariant(UnicodeString(std::move(text))) : OleVariant::Null();
    }

    // A value of SQLite's date column of Type as it is stored: a date text
    // as the date, a number (the driver's text of it) as the number, other
    // text as it is.
    OleVariant StoredDate(SQLUSMALLINT Index, SQLSMALLINT Type)
    {
        OleVariant stored = ReadText(Index);
        if (stored.IsNull()) return stored;
        const UnicodeString text = stored.AsString();
        SQL_TIMESTAMP_STRUCT v{};
        Rtl::TDateTime date = 0;
        if (ParseDateText(Rtl::ToUtf8(text), Type, v) && StampToDate(v, Type, date)) return OleVariant::Date(date);
        return NumberOrText(text);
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
    for (TStatementHolder* holder : std::exchange(FHolders, {})) holder->ReleaseStatement();
    if (!FDbc) return;
    // Only the last release gets here inside a transaction: it is undone.
    if (FInTransaction) SQLEndTran(SQL_HANDLE_DBC, FDbc.get(), SQL_ROLLBACK);
    FInTransaction = FLost = false;
    SQLDisconnect(FDbc.get());
    FDbc.Reset();
    FLink = {};
}


// ---- command ------------------------------------------------------------------------------------------

class TAdoCommand : public Rtl::TInterfacedObject, public _Command, private TStatementHolder {
    RTL_CLASS(TAdoCommand, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Command, Command25, Command15, _ADO, Com::IDispatch)
public:
    TAdoCommand()
    {
        FParameters->Describe = [this](TAdoParameters& Parameters) { DescribeParameters(Parameters); };
    }
    ~TAdoCommand() override
    {
        FParameters->Describe = nullptr;
        DropPrepared();
    }

    IPtr<_Connection> Get_ActiveConnection() override { return FConnection; }
    void _Set_ActiveConnection(_Connection* Connection) override
    {
        DropPrepared();
        FConnection = IPtr<_Connection>(Connection);
    }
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

    IPtr<_Recordset> Execute(OleVariant& RecordsAffected, const OleVariant& Parameters, int32_t Options) override
    {
        TAdoConnection* connection = nullptr;
        const bool records = Options == -1 || (Options & adExecuteNoRecords) == 0;
        TStmtHandle stmt = RunRecorded(connection, RecordsAffected, records, Parameters, true);
        if (!records) return nullptr;
        // A prepared statement without a result set stays with the command.
        std::unique_ptr<TCursor> cursor;
        if (stmt) {
            cursor = std::make_unique<TCursor>(IPtr<TAdoConnection>(connection), std::move(stmt), false);
            cursor->Timeout = FCommandTimeout;
            if (!cursor->Start()) cursor.reset();
        }
        return RecordsetOver(std::move(cursor), this);
    }
    IPtr<_Parameter> CreateParameter(const UnicodeString& Name, int32_t Type, int32_t Direction, int64_t Size,
                                     const OleVariant& Value) override
    {
        IPtr<TAdoParameter> p(new TAdoParameter);
        p->Set_Name(Name);
        p->Set_Type(Type);
        p->Set_Direction(Direction);
        p->Set_Size(Size);
        p->Set_Value(Value);
        return IPtr<_Parameter>(p);
    }
    IPtr<Parameters> Get_Parameters() override { return IPtr<Parameters>(FParameters); }
    int16_t Get_Prepared() override { return FPrepared; }
    void Set_Prepared(int16_t Value) override
    {
        if (!Value) DropPrepared();
        FPrepared = Value;
    }
    // Execute runs to its end before it answers: there is never one to cancel.
    void Cancel() override {}
    void _Set_CommandStream(Rtl::IInterface* Stream) override { FCommandStream = IPtr<Rtl::IInterface>(Stream); }
    OleVariant Get_CommandStream() override { return FCommandStream ? OleVariant(FCommandStream) : OleVariant(); }
    UnicodeString Get_Dialect() override { return FDialect; }
    void Set_Dialect(const UnicodeString& Value) override { FDialect = Value; }
    int16_t Get_NamedParameters() override { return FNamedParameters; }
    void Set_NamedParameters(int16_t Value) override { FNamedParameters = Value; }

    // Executes the command on its open connection with its parameters
    // (Overrides in place of their values for this call). The statement holds
    // the result. With Keep a command run again as it ran last, without a
    // result set (or one whose Prepared is set), is prepared once and stays
    // with the command while it gives none (the answer is then empty), so
    // that the next execution binds and runs it again. A result read once
    // forward (Streamed) is fetched in batches where the connection can.
    // Output parameters then hold what the statement gave; one it gives
    // none raises 3251 naming it (before anything runs where the driver
    // gives none at all).
    TStmtHandle Run(TAdoConnection*& Connection, OleVariant& RecordsAffected, bool Streamed,
                    const OleVariant& Overrides = OleVariant::EmptyParam(), bool Keep = false)
    {
        TAdoConnection* connection = OwnConnection(FConnection.get());
        if (!connection || !connection->IsOpen()) RaiseAdoError(adErrInvalidConnection, SrcCommand);
        connection->Require();
        if (FCommandType == adCmdFile || FCommandStream) RaiseAdoError(adErrFeatureNotAvailable, SrcCommand);
        const UnicodeString& sql = Sql(*connection);
        if (const TAdoParameter* out = FirstOutput(*FParameters); out && !connection->GivesOutputs())
            RaiseNoOutput(FParameters->Items, *out,
                          u"the driver gives no output parameters, its database having no procedures");
        const TDriverText& text = connection->Text();
        // Run again as it ran last, without a result: prepared once from
        // now on. A call escape stays direct unless Prepared is set, and
        // one with a return value always (psqlODBC cannot prepare it).
        const bool repeated = FRanOn == connection && FRanWithoutResult && FRanSql == sql;
        const bool escape = sql.starts_with(u'{');
        const bool returns = escape && sql.find_first_not_of(u" \t\r\n", 1) == sql.find(u'?');
        const bool keep = Keep && !returns && (FPrepared != 0 || (repeated && !escape));
        const TWaitLimit limit = connection->WaitLimit(FCommandTimeout);
        TWait wait(limit);
        TStmtHandle stmt;
        SQLHSTMT handle;
        // Whether the kept statement was bound by the last execution, its time-out set.
        bool again = false;
        if (keep) {
            // A kept statement has no result pending: it is executed again as it is.
            if (!FPreparedStmt || FPreparedOn != connection || FPreparedSql != sql) Prepare(*connection, sql, wait);
            handle = FPreparedStmt.get();
            again = FBoundOn == handle;
            if (!again || FTimeoutSet != limit.Seconds) SetQueryTimeout(handle, limit);
        } else {
            stmt = connection->NewStatement();
            handle = stmt.get();
            SetQueryTimeout(handle, limit);
        }
        FBoundOn = nullptr;
        BindParameters(connection->EditConnection(), handle, *FParameters, Overrides, FBound, again);
        if (keep) {
            FBoundOn = handle;
            FTimeoutSet = limit.Seconds;
        }
        bool batches = Streamed && !keep && connection->FetchesInBatches();
        // psqlODBC puts its cursor's declaration around a statement it fetches
        // in batches and more after it: a line comment at the end would swallow that.
        std::string bytes;
        std::u16string wide;
        if (!keep) {
            const UnicodeString sent = batches ? sql + u'\n' : sql;
            if (text.Narrow) bytes = text.Bytes(sent);
            else wide = sent;
        }
        const auto execute = [&] {
            if (keep) return SQLExecute(handle);
            if (text.Narrow)
                return SQLExecDirectA(handle, reinterpret_cast<SQLCHAR*>(bytes.data()), static_cast<SQLINTEGER>(bytes.size()));
            return SQLExecDirectW(handle, reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size()));
        };
        const SQLRETURN rc = Waiting(wait, SQL_HANDLE_STMT, handle, text, SrcCommand, SQueryTimeout, [&] {
            if (!batches) return execute();
            connection->SetBatchFetch(true);
            const SQLRETURN first = execute();
            connection->SetBatchFetch(false);
            if (OdbcSucceeded(first) || first == SQL_NO_DATA || !CursorRefused(handle)) return first;
            // The server would not declare a cursor over the statement (nothing ran): it runs as it is.
            batches = false;
            return execute();
        });
        SQLLEN rows = -1;
        if (rc != SQL_NO_DATA && !OdbcSucceeded(SQLRowCount(handle, &rows))) rows = -1;
        if (rc == SQL_NO_DATA) rows = 0;
        RecordsAffected = OleVariant(static_cast<int32_t>(std::clamp<SQLLEN>(rows, INT32_MIN, INT32_MAX)));
        SQLSMALLINT columns = 0;
        if (!OdbcSucceeded(SQLNumResultCols(handle, &columns))) columns = 0;
        Connection = connection;
        FRanOn = connection;
        FRanWithoutResult = columns <= 0;
        if (FRanSql != sql) FRanSql = sql;
        if (keep && columns > 0) {
            // The recordset takes the statement; the next execution prepares again.
            stmt = std::move(FPreparedStmt);
            DropPrepared();
        }
        ReadOutputs(FBound, columns > 0 && !connection->OutputsAsItRuns());
        return stmt;
    }

    // Run, the driver's diagnostics of a failure becoming the connection's errors.
    TStmtHandle RunRecorded(TAdoConnection*& Connection, OleVariant& RecordsAffected, bool Streamed,
                            const OleVariant& Overrides = OleVariant::EmptyParam(), bool Keep = false)
    {
        try {
            TakeLastDiagnostics();
            return Run(Connection, RecordsAffected, Streamed, Overrides, Keep);
        } catch (const Rtl::ERaise& e) {
            if (TAdoConnection* own = OwnConnection(FConnection.get()); own && own->IsOpen()) own->Failed(e);
            throw;
        }
    }

private:
    // Whether the statement failed because PostgreSQL refuses to declare a
    // cursor over it (a data-modifying WITH, SELECT ... INTO): such errors
    // come from analysing the statement, before any of it runs.
    static bool CursorRefused(SQLHSTMT Stmt) noexcept
    {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!OdbcSucceeded(SQLGetDiagRecW(SQL_HANDLE_STMT, Stmt, 1, state, &native, nullptr, 0, &length))) return false;
        const std::u16string_view code(reinterpret_cast<const char16_t*>(state), 5);
        return code == u"0A000" || code == u"42601";   // feature not supported, syntax error
    }
    // The statement the command runs on Connection (held until the next call).
    const UnicodeString& Sql(TAdoConnection& Connection)
    {
        RefuseNul(FCommandText, adErrInvalidArgument, SrcCommand);
        switch (FCommandType) {
        case adCmdTable:
        case adCmdTableDirect: return FBuiltSql = u"SELECT * FROM " + Connection.QuoteName(FCommandText);
        case adCmdStoredProc: return FBuiltSql = ProcedureCall(Connection.QuoteName(FCommandText), *FParameters);
        default:
            if (Connection.CopiesHang()) {
                if (const UnicodeString copy = ClientCopyStatement(FCommandText); !copy.empty())
                    RaiseAdoErrorBecause(adErrFeatureNotAvailable, SrcCommand,
                                         u"PostgreSQL's ODBC driver would wait for ever on a copy to or from the "
                                         u"program: " + copy);
            }
            return FCommandText;
        }
    }
    void Prepare(TAdoConnection& Connection, const UnicodeString& Sql, TWait& Wait)
    {
        DropPrepared();
        TStmtHandle stmt = Connection.NewStatement();
        Waiting(Wait, SQL_HANDLE_STMT, stmt.get(), Connection.Text(), SrcCommand, SQueryTimeout,
                [&] { return PrepareText(stmt.get(), Connection.Text(), Sql); });
        FPreparedStmt = std::move(stmt);
        FPreparedSql = Sql;
        FPreparedOn = &Connection;
        Connection.Hold(this);
    }
    void DropPrepared() noexcept
    {
        FBoundOn = nullptr;
        if (FPreparedOn) FPreparedOn->Unhold(this);
        FPreparedOn = nullptr;
        FPreparedStmt.Reset();
        FPreparedSql.clear();
    }
    void ReleaseStatement() noexcept override
    {
        FPreparedOn = nullptr;
        DropPrepared();
    }
    // Refresh: the driver describes the markers of the command's text.
    void DescribeParameters(TAdoParameters& Parameters)
    {
        TAdoConnection* connection = OwnConnection(FConnection.get());
        if (!connection || !connection->IsOpen()) RaiseAdoError(adErrInvalidConnection, SrcCommand);
        connection->Recording([&] {
            const TEditConnection edit = connection->EditConnection();
            SQLUSMALLINT supported = SQL_FALSE;
            if (!OdbcSucceeded(SQLGetFunctions(edit.Dbc, SQL_API_SQLDESCRIBEPARAM, &supported)) || supported != SQL_TRUE)
                RaiseAdoError(adErrFeatureNotAvailable, SrcCommand);
            TStmtHandle stmt = connection->NewStatement();
            TWait wait(connection->WaitLimit(FCommandTimeout));
            Waiting(wait, SQL_HANDLE_STMT, stmt.get(), edit.Text, SrcCommand, SQueryTimeout,
                    [&] { return PrepareText(stmt.get(), edit.Text, Sql(*connection)); });
            SQLSMALLINT count = 0;
            Check(SQLNumParams(stmt.get(), &count), SQL_HANDLE_STMT, stmt.get(), edit.Text, SrcCommand);
            std::vector<IPtr<TAdoParameter>> items;
            for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(std::max<SQLSMALLINT>(count, 0)); ++i) {
                SQLSMALLINT type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                if (!OdbcSucceeded(SQLDescribeParam(stmt.get(), i, &type, &size, &digits, &nullable)))
                    RaiseAdoError(adErrFeatureNotAvailable, SrcCommand);
                items.push_back(DescribedParameter(i, type, size, digits));
            }
            SQLFreeStmt(stmt.get(), SQL_CLOSE);
            Parameters.Items = std::move(items);
        });
    }

    IPtr<_Connection> FConnection;
    UnicodeString FCommandText, FName, FBuiltSql;
    int32_t FCommandType = adCmdUnknown;
    int32_t FCommandTimeout = 30;
    IPtr<TAdoParameters> FParameters{new TAdoParameters};
    TBoundParameters FBound;
    int16_t FPrepared = 0, FNamedParameters = 0;
    UnicodeString FDialect = u"{C8B521FB-5CF3-11CE-ADE5-00AA0044773D}";   // DBGUID_DEFAULT
    IPtr<Rtl::IInterface> FCommandStream;
    // The prepared statement, its text and the connection it was prepared on.
    TStmtHandle FPreparedStmt;
    UnicodeString FPreparedSql;
    TAdoConnection* FPreparedOn = nullptr;
    // The kept statement the last execution bound, and the time-out it set there.
    SQLHSTMT FBoundOn = nullptr;
    int32_t FTimeoutSet = 0;
    // What the last execution ran, where, and whether it gave no result set.
    UnicodeString FRanSql;
    const TAdoConnection* FRanOn = nullptr;
    bool FRanWithoutResult = false;
};

// Connection.Execute is a command of the connection's own.
IPtr<_Recordset> TAdoConnection::Execute(const UnicodeString& CommandText, OleVariant& RecordsAffected, int32_t Options)
{
    Require();
    constexpr int32_t TypeBits = adCmdText | adCmdTable | adCmdStoredProc | adCmdUnknown | adCmdFile | adCmdTableDirect;
    const int32_t type = Options == -1 || (Options & TypeBits) == 0 ? adCmdUnknown : Options & TypeBits;
    IPtr<TAdoCommand> command(new TAdoCommand);
    command->_Set_ActiveConnection(this);
    command->Set_CommandText(CommandText);
    command->Set_CommandType(type);
    command->Set_CommandTimeout(FCommandTimeout);
    return command->Execute(RecordsAffected, OleVariant::EmptyParam(), Options);
}

IPtr<_Recordset> TAdoConnection::OpenSchema(int32_t Schema, const OleVariant& Restrictions, const OleVariant&)
{
    Require();
    return Recording([&] {
        TStmtHandle stmt = NewStatement();
        const TWaitLimit limit = WaitLimit(FCommandTimeout);
        TWait wait(limit);
        SetQueryTimeout(stmt.get(), limit);
        Waiting(wait, SQL_HANDLE_STMT, stmt.get(), FText, SrcConnection, SQueryTimeout,
                [&] { return RunCatalog(stmt.get(), FText, Schema, Restrictions); });
        auto cursor = std::make_unique<TCursor>(IPtr<TAdoConnection>(this), std::move(stmt), false);
        cursor->Renames = SchemaColumnNames(Schema);
        if (!cursor->Start()) cursor.reset();
        return RecordsetOver(std::move(cursor), nullptr);
    });
}

// The documented set of the driver's answers; the current catalog is writable.
IPtr<Properties> TAdoConnection::Get_Properties()
{
    using Com::TypeLibs::TAdoPropertyRow;
    const IPtr<TAdoConnection> self(this);
    const auto info = [self](SQLUSMALLINT What) {
        return [self, What] { return self->IsOpen() ? OleVariant(self->Info(What)) : OleVariant(); };
    };
    std::vector<TAdoPropertyRow> rows;
    rows.push_back({u"DBMS Name", 8, info(SQL_DBMS_NAME), {}});
    rows.push_back({u"DBMS Version", 8, info(SQL_DBMS_VER), {}});
    rows.push_back({u"Data Source Name", 8, info(SQL_DATA_SOURCE_NAME), {}});
    rows.push_back({u"Driver Name", 8, info(SQL_DRIVER_NAME), {}});
    rows.push_back({u"User Name", 8, info(SQL_USER_NAME), {}});
    rows.push_back({u"Current Catalog", 8, [self] { return OleVariant(self->Get_DefaultDatabase()); },
                    [self](const OleVariant& Value) { self->Set_DefaultDatabase(Value.AsString()); }});
    return Com::TypeLibs::NewPropertyList(std::move(rows));
}

}  // namespace

std::unique_ptr<TRowSource> ExecuteForRecordset(_Command* Command, bool Updatable, bool Streamed)
{
    // Only our own commands run here: their statement is what the cursor reads.
    auto* own = Command ? dynamic_cast<TAdoCommand*>(Rtl::InterfaceToObject(Command)) : nullptr;
    if (!own) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    OleVariant affected;
    TAdoConnection* connection = nullptr;
    TStmtHandle stmt = own->RunRecorded(connection, affected, Streamed);
    auto cursor = std::make_unique<TCursor>(IPtr<TAdoConnection>(connection), std::move(stmt), Updatable);
    cursor->Timeout = own->Get_CommandTimeout();
    if (!cursor->Start()) return nullptr;
    return cursor;
}

IPtr<_Connection> NewConnection() { return IPtr<_Connection>(new TAdoConnection); }
IPtr<_Command> NewCommand() { return IPtr<_Command>(new TAdoCommand); }
IPtr<_Parameter> NewParameter() { return IPtr<_Parameter>(new TAdoParameter); }

}  // namespace Platform::Ado
