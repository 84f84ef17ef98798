// The connection's transactions, schemas, properties, errors and
// time-outs, and parameterised commands with the values they take, on
// SQLite (a file per test) and on a PostgreSQL server of this file's own,
// started once per process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string_view>
#include <thread>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "Rtl/DateTime.h"
#include "Rtl/SystemNames.h"
#include "support/HeapInUse.h"
#include "support/HeapPeak.h"
#include "support/LocaleSettings.h"
#include "support/LoopbackListener.h"
#include "support/PostgresServer.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/SqliteLock.h"

namespace {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Platform::Ado::AdoErrorResult;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::Raised;
using TestSupport::U8;

constexpr int32_t adSchemaColumns = 4, adSchemaTables = 20, adSchemaPrimaryKeys = 28, adSchemaIndexes = 12,
                  adSchemaAsserts = 0;
constexpr int32_t adInteger = 3, adVarWChar = 202, adParamInput = 1;
constexpr int32_t adTinyInt = 16, adSmallInt = 2, adBigInt = 20, adUnsignedInt = 19, adUnsignedBigInt = 21, adVarChar = 200;
constexpr int32_t adEmpty = 0, adDouble = 5, adDate = 7, adDBDate = 133, adDBTime = 134, adDBTimeStamp = 135;

TestSupport::TPostgresServer& Postgres()
{
    static TestSupport::TPostgresServer server;
    return server;
}

// The value of the first field of Rs's current record.
OleVariant FirstValue(const IPtr<_Recordset>& Rs) { return Rs->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value(); }

int32_t ErrorCode(const std::shared_ptr<Rtl::TObject>& Raised)
{
    auto* e = dynamic_cast<Com::EOleException*>(Raised.get());
    return e ? e->ErrorCode : 0;
}

class AdoConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Ado::RegisterAdoClasses();
        FFolder = std::filesystem::temp_directory_path() /
                  ("tl-adoconn-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    std::string SqlitePath() const { return (FFolder / "db.sqlite").string(); }
    UnicodeString Sqlite() const { return Rtl::FromUtf8("Driver=SQLite3;Database=" + SqlitePath()); }
    std::vector<UnicodeString> ConnectionStrings()
    {
        std::vector<UnicodeString> all{Sqlite()};
        if (!Postgres().Running()) ADD_FAILURE() << "PostgreSQL server: " << Postgres().Failure();
        else all.push_back(Postgres().ConnectionString());
        return all;
    }
    static IPtr<_Connection> Open(const UnicodeString& ConnectionString)
    {
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(ConnectionString, u"", u"", -1);
        return c;
    }
    static void Exec(const IPtr<_Connection>& C, const UnicodeString& Sql)
    {
        OleVariant n;
        C->Execute(Sql, n, adCmdText | adExecuteNoRecords);
    }
    // INSERT INTO Table (k, Column) VALUES (K, Value), with Value a parameter of Type and Size.
    static IPtr<_Command> KeyedInsert(const IPtr<_Connection>& C, const UnicodeString& Table,
                                      const UnicodeString& Column, int32_t K, int32_t Type, int64_t Size,
                                      const OleVariant& Value)
    {
        IPtr<_Command> insert = CoCommand::Create();
        insert->_Set_ActiveConnection(C.get());
        insert->Set_CommandText(u"INSERT INTO " + Table + u" (k, " + Column + u") VALUES (?, ?)");
        IPtr<Parameters> ps = insert->Get_Parameters();
        ps->Append(insert->CreateParameter(u"k", adInteger, adParamInput, 0, OleVariant(K)).get());
        ps->Append(insert->CreateParameter(u"v", Type, adParamInput, Size, Value).get());
        return insert;
    }
    static int32_t Scalar(const IPtr<_Connection>& C, const UnicodeString& Sql)
    {
        OleVariant n;
        return C->Execute(Sql, n, adCmdText)->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsInteger();
    }
    // The error Call raises and the seconds it took.
    template <class F>
    static std::pair<int32_t, double> Timed(F&& Call)
    {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = ErrorCode(Raised(Call));
        return {code, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }
    // The values of column Name over every record of Rs.
    static std::vector<std::string> Column(const IPtr<_Recordset>& Rs, const UnicodeString& Name)
    {
        std::vector<std::string> values;
        for (; !Rs->Get_EOF(); Rs->MoveNext()) values.push_back(U8(Rs->Get_Fields()->Get_Item(OleVariant(Name))->Get_Value().AsString()));
        return values;
    }

    std::filesystem::path FFolder;
};

}  // namespace

TEST_F(AdoConnection, TransactionsOnBothDrivers)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Open(cs);
        Exec(c, u"DROP TABLE IF EXISTS tx");
        Exec(c, u"CREATE TABLE tx (id INTEGER)");

        // A rollback undoes, a commit keeps; the records-affected count comes back.
        EXPECT_EQ(c->BeginTrans(), 1);
        OleVariant affected;
        EXPECT_EQ(c->Execute(u"INSERT INTO tx VALUES (1)", affected, adCmdText)->Get_State(), adStateClosed);
        EXPECT_EQ(affected.VarType(), Com::VT_I4);
        EXPECT_EQ(affected.AsInteger(), 1);
        EXPECT_EQ(ErrorCode(Raised([&] { c->BeginTrans(); })), AdoErrorResult(3251));
        // Closing inside a transaction is refused and changes nothing.
        EXPECT_EQ(ErrorCode(Raised([&] { c->Close(); })), AdoErrorResult(3246));
        EXPECT_EQ(c->Get_State(), adStateOpen);
        c->RollbackTrans();
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM tx"), 0);
        c->BeginTrans();
        Exec(c, u"INSERT INTO tx VALUES (2)");
        c->CommitTrans();
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM tx"), 1);
        EXPECT_NE(ErrorCode(Raised([&] { c->CommitTrans(); })), 0);

        // The retaining attribute starts the next transaction at once.
        c->Set_Attributes(262144);   // adXactAbortRetaining
        c->BeginTrans();
        Exec(c, u"INSERT INTO tx VALUES (3)");
        c->RollbackTrans();
        Exec(c, u"INSERT INTO tx VALUES (4)");
        c->RollbackTrans();
        EXPECT_EQ(ErrorCode(Raised([&] { c->BeginTrans(); })), AdoErrorResult(3251));
        c->Set_Attributes(0);
        c->CommitTrans();
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM tx"), 1);

        // The last release of a connection inside a transaction rolls it back.
        c->BeginTrans();
        Exec(c, u"INSERT INTO tx VALUES (5)");
        c = nullptr;
        IPtr<_Connection> other = Open(cs);
        EXPECT_EQ(Scalar(other, u"SELECT COUNT(*) FROM tx"), 1);

        // An isolation level the driver refuses raises at BeginTrans; a known one maps.
        other->Set_IsolationLevel(16);   // adXactChaos: none in ODBC
        EXPECT_EQ(ErrorCode(Raised([&] { other->BeginTrans(); })), AdoErrorResult(3251));
        EXPECT_EQ(ErrorCode(Raised([&] { other->Set_IsolationLevel(5); })), AdoErrorResult(3001));
        other->Set_IsolationLevel(1048576);   // adXactSerializable
        EXPECT_EQ(other->BeginTrans(), 1);
        other->RollbackTrans();
    }
}

TEST_F(AdoConnection, SchemasOnBothDrivers)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Open(cs);
        Exec(c, u"DROP TABLE IF EXISTS schema_kid");
        Exec(c, u"DROP TABLE IF EXISTS schema_test");
        Exec(c, u"CREATE TABLE schema_test (id INTEGER PRIMARY KEY, label VARCHAR(20))");
        Exec(c, u"CREATE INDEX schema_label ON schema_test (label)");

        const OleVariant none;
        std::vector<std::string> tables = Column(c->OpenSchema(adSchemaTables, none, none), u"TABLE_NAME");
        EXPECT_NE(std::find(tables.begin(), tables.end(), "schema_test"), tables.end());
        // ADO's names, and restrictions as the catalog function's arguments.
        const OleVariant onlyTest = Com::VarArrayOf({OleVariant(), OleVariant(), OleVariant(u"schema_test")});
        IPtr<_Recordset> columns = c->OpenSchema(adSchemaColumns, onlyTest, none);
        EXPECT_NO_THROW(columns->Get_Fields()->Get_Item(OleVariant(u"TABLE_SCHEMA")));
        EXPECT_EQ(Column(columns, u"COLUMN_NAME"), (std::vector<std::string>{"id", "label"}));
        EXPECT_EQ(Column(c->OpenSchema(adSchemaPrimaryKeys, onlyTest, none), u"COLUMN_NAME"), std::vector<std::string>{"id"});
        const OleVariant indexOf = Com::VarArrayOf({OleVariant(), OleVariant(), OleVariant(), OleVariant(), OleVariant(u"schema_test")});
        std::vector<std::string> indexes = Column(c->OpenSchema(adSchemaIndexes, indexOf, none), u"INDEX_NAME");
        EXPECT_NE(std::find(indexes.begin(), indexes.end(), "schema_label"), indexes.end());
        // A restriction that is a text is a name, never SQL.
        const OleVariant injected = Com::VarArrayOf({OleVariant(), OleVariant(), OleVariant(u"x' OR '1'='1")});
        EXPECT_TRUE(c->OpenSchema(adSchemaTables, injected, none)->Get_EOF());

        const struct {
            int32_t Schema;
            OleVariant Restrictions;
            int32_t Error;
        } refused[] = {
            {adSchemaAsserts, none, 3251},
            {adSchemaTables, Com::VarArrayOf({OleVariant(int32_t{1})}), 3001},
            {adSchemaIndexes, none, 3001},
        };
        for (const auto& r : refused)
            EXPECT_EQ(ErrorCode(Raised([&] { c->OpenSchema(r.Schema, r.Restrictions, none); })), AdoErrorResult(r.Error))
                << r.Schema;
    }
}

TEST_F(AdoConnection, ParameterisedCommandsOnBothDrivers)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Open(cs);
        Exec(c, u"DROP TABLE IF EXISTS par");
        Exec(c, u"CREATE TABLE par (id INTEGER, name VARCHAR(40))");

        // Markers bound by position, prepared once and reused.
        IPtr<_Command> insert = CoCommand::Create();
        insert->_Set_ActiveConnection(c.get());
        insert->Set_CommandText(u"INSERT INTO par (id, name) VALUES (?, ?)");
        insert->Set_Prepared(-1);
        IPtr<Parameters> ps = insert->Get_Parameters();
        ps->Append(insert->CreateParameter(u"id", adInteger, adParamInput, 0, OleVariant(int32_t{1})).get());
        ps->Append(insert->CreateParameter(u"name", adVarWChar, adParamInput, 40, OleVariant(u"one ' ; --")).get());
        OleVariant affected;
        EXPECT_EQ(insert->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords), nullptr);
        EXPECT_EQ(affected.AsInteger(), 1);
        ps->Get_Item(OleVariant(u"ID"))->Set_Value(OleVariant(int32_t{2}));
        ps->Get_Item(OleVariant(int32_t{1}))->Set_Value(OleVariant::Null());
        insert->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords);
        // The array argument replaces the values for one call only.
        insert->Execute(affected, Com::VarArrayOf({OleVariant(int32_t{3}), OleVariant(u"three")}), adExecuteNoRecords);
        EXPECT_EQ(ps->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsInteger(), 2);

        IPtr<_Command> select = CoCommand::Create();
        select->_Set_ActiveConnection(c.get());
        select->Set_CommandText(u"SELECT name FROM par WHERE id >= ? AND id <= ? ORDER BY id");
        IPtr<Parameters> sp = select->Get_Parameters();
        sp->Append(select->CreateParameter(u"lo", adInteger, adParamInput, 0, OleVariant(int32_t{1})).get());
        sp->Append(select->CreateParameter(u"hi", adInteger, adParamInput, 0, OleVariant(int32_t{3})).get());
        IPtr<_Recordset> rs = select->Execute(affected, OleVariant::EmptyParam(), adCmdText);
        std::vector<std::string> names;
        for (; !rs->Get_EOF(); rs->MoveNext()) {
            const OleVariant v = rs->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value();
            names.push_back(v.IsNull() ? "null" : U8(v.AsString()));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"one ' ; --", "null", "three"}));

        // The collection: delete by name, unknown names, foreign objects.
        sp->Delete(OleVariant(u"hi"));
        EXPECT_EQ(sp->Get_Count(), 1);
        EXPECT_EQ(ErrorCode(Raised([&] { sp->Get_Item(OleVariant(u"hi")); })), AdoErrorResult(3265));
        EXPECT_EQ(ErrorCode(Raised([&] { sp->Append(c.get()); })), AdoErrorResult(3001));

        // Closing the connection frees the prepared statement; the command then answers 3709.
        c->Close();
        EXPECT_EQ(ErrorCode(Raised([&] { insert->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords); })),
                  AdoErrorResult(3709));
        c->Open(cs, u"", u"", -1);
        insert->Execute(affected, Com::VarArrayOf({OleVariant(int32_t{4}), OleVariant(u"four")}), adExecuteNoRecords);
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM par"), 4);

        // The driver describes the markers.
        IPtr<_Command> described = CoCommand::Create();
        described->_Set_ActiveConnection(c.get());
        described->Set_CommandText(u"INSERT INTO par (id, name) VALUES (?, ?)");
        described->Get_Parameters()->Refresh();
        EXPECT_EQ(described->Get_Parameters()->Get_Count(), 2);
        EXPECT_EQ(described->Get_Parameters()->Get_Item(OleVariant(u"Param2"))->Get_Direction(), adParamInput);

        // A read-only connection refuses writes and still reads.
        c->Close();
        c->Set_Mode(1);   // adModeRead
        c->Open(cs, u"", u"", -1);
        EXPECT_NE(ErrorCode(Raised([&] { Exec(c, u"INSERT INTO par VALUES (9, 'no')"); })), 0);
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM par"), 4);
    }
}

// A command run many times with parameters is prepared once and run again
// with the values bound, whether the script set Prepared or not: the
// server holds one statement for it, where each run was parsed anew.
TEST_F(AdoConnection, ACommandRunManyTimesIsPreparedOnce)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> c = Open(Postgres().ConnectionString());
    Exec(c, u"DROP TABLE IF EXISTS many");
    Exec(c, u"CREATE TABLE many (id INTEGER, name TEXT)");
    IPtr<_Command> insert = CoCommand::Create();
    insert->_Set_ActiveConnection(c.get());
    insert->Set_CommandText(u"INSERT INTO many (id, name) VALUES (?, ?)");
    IPtr<Parameters> ps = insert->Get_Parameters();
    ps->Append(insert->CreateParameter(u"id", adInteger, adParamInput, 0, OleVariant(int32_t{0})).get());
    ps->Append(insert->CreateParameter(u"name", adVarWChar, adParamInput, 40, OleVariant(u"")).get());
    OleVariant affected;
    for (int32_t i = 1; i <= 5; ++i) {
        ps->Get_Item(OleVariant(int32_t{0}))->Set_Value(OleVariant(i));
        ps->Get_Item(OleVariant(int32_t{1}))->Set_Value(OleVariant(u"row " + Rtl::IntToStr(i)));
        insert->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords);
    }
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE 'INSERT INTO many%'"), 1);
    EXPECT_EQ(Column(c->Execute(u"SELECT name FROM many ORDER BY id", affected, adCmdText), u"name"),
              (std::vector<std::string>{"row 1", "row 2", "row 3", "row 4", "row 5"}));
}

// SQLite's driver prepares a statement anew at each run and finalizes it
// after; it gets the statement it finalized back when it prepares the same
// text on the same connection. The same text on two databases runs on
// each one's own, a failed run leaves the statement ready for the next, a
// changed table has it prepared again, and the connections still close:
// the last one of a WAL database takes its WAL file with it.
TEST_F(AdoConnection, SqliteStatementsKeptStayWithTheirConnection)
{
    const std::string other = (FFolder / "other.sqlite").string();
    const IPtr<_Connection> a = Open(Sqlite()), b = Open(Rtl::FromUtf8("Driver=SQLite3;Database=" + other));
    for (const IPtr<_Connection>& c : {a, b}) {
        Exec(c, u"PRAGMA journal_mode = WAL");
        Exec(c, u"CREATE TABLE kept (k INTEGER PRIMARY KEY, v TEXT)");
    }
    const IPtr<_Command> intoA = KeyedInsert(a, u"kept", u"v", 0, adVarWChar, 10, OleVariant(u""));
    const IPtr<_Command> intoB = KeyedInsert(b, u"kept", u"v", 0, adVarWChar, 10, OleVariant(u""));
    const auto run = [](const IPtr<_Command>& Insert, int32_t K, const UnicodeString& V) {
        IPtr<Parameters> ps = Insert->Get_Parameters();
        ps->Get_Item(OleVariant(int32_t{0}))->Set_Value(OleVariant(K));
        ps->Get_Item(OleVariant(int32_t{1}))->Set_Value(OleVariant(V));
        OleVariant affected;
        Insert->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords);
        return affected.AsInteger();
    };
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(run(intoA, i, u"a" + Rtl::IntToStr(i)), 1);
        EXPECT_EQ(run(intoB, i, u"b" + Rtl::IntToStr(i)), 1);
    }
    const auto failure = Raised([&] { run(intoA, 1, u"again"); });
    auto* e = dynamic_cast<Com::EOleException*>(failure.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(U8(e->Message()), "[SQLite]UNIQUE constraint failed: kept.k (19)");
    EXPECT_EQ(run(intoA, 4, u"a4"), 1);
    Exec(a, u"DROP TABLE kept");
    Exec(a, u"CREATE TABLE kept (v TEXT, k INTEGER PRIMARY KEY, w TEXT DEFAULT 'new')");
    EXPECT_EQ(run(intoA, 5, u"a5"), 1);
    OleVariant n;
    EXPECT_EQ(Column(a->Execute(u"SELECT k || v || w AS r FROM kept", n, adCmdText), u"r"), (std::vector<std::string>{"5a5new"}));
    EXPECT_EQ(Column(b->Execute(u"SELECT k || v AS r FROM kept ORDER BY k", n, adCmdText), u"r"),
              (std::vector<std::string>{"1b1", "2b2", "3b3"}));
    for (const IPtr<_Connection>& c : {a, b}) c->Close();
    EXPECT_FALSE(std::filesystem::exists(SqlitePath() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(other + "-wal"));
}

// A command run again binds only the markers whose buffers changed: each
// run stores what its values are, whatever the last run bound (a text that
// outgrows its buffer, a Null, an empty text, a number in a text column).
TEST_F(AdoConnection, EachRunOfAKeptCommandStoresItsOwnValues)
{
    const UnicodeString longer(300, u'x');
    const std::vector<OleVariant> values{OleVariant(u"a"),  OleVariant(longer), OleVariant::Null(), OleVariant(u""),
                                         OleVariant(u"bb"), OleVariant(int32_t{12345}), OleVariant(u"ccc")};
    for (const UnicodeString& cs : ConnectionStrings()) {
        IPtr<_Connection> c = Open(cs);
        Exec(c, u"DROP TABLE IF EXISTS runs");
        Exec(c, u"CREATE TABLE runs (k INTEGER, v TEXT)");
        const IPtr<_Command> insert = KeyedInsert(c, u"runs", u"v", 0, adVarWChar, 0, OleVariant(u""));
        insert->Set_Prepared(-1);
        IPtr<Parameters> ps = insert->Get_Parameters();
        std::vector<std::string> expected;
        for (size_t i = 0; i < values.size(); ++i) {
            ps->Get_Item(OleVariant(int32_t{0}))->Set_Value(OleVariant(static_cast<int32_t>(i)));
            ps->Get_Item(OleVariant(int32_t{1}))->Set_Value(values[i]);
            OleVariant affected;
            insert->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords);
            expected.push_back(values[i].IsNull() ? "(null)" : U8(values[i].AsString()));
        }
        OleVariant n;
        EXPECT_EQ(Column(c->Execute(u"SELECT COALESCE(v, '(null)') AS v FROM runs ORDER BY k", n, adCmdText), u"v"), expected)
            << U8(cs);
    }
}

// A numeric parameter reaches SQLite as a number of its kind, on the first
// run and every later run of a command kept for running again: a column
// without a type keeps it as that number, and it compares as a number.
TEST_F(AdoConnection, NumericParametersReachSqliteAsNumbers)
{
    constexpr int32_t adSingle = 4;
    const struct {
        int32_t Type;
        OleVariant Value;
        const char* Kind;
    } kinds[] = {
        {adInteger, OleVariant(int32_t{100}), "integer"},      {adBigInt, OleVariant(int64_t{20}), "integer"},
        {adSmallInt, OleVariant(int16_t{3}), "integer"},       {adTinyInt, OleVariant(int32_t{4}), "integer"},
        {adUnsignedInt, OleVariant(uint32_t{5}), "integer"},   {adDouble, OleVariant(2.5), "real"},
        {adSingle, OleVariant(0.1), "real"},                   {adInteger, OleVariant(u"70"), "integer"},
        {adEmpty, OleVariant(int64_t{8}), "integer"},          {adEmpty, OleVariant(1.25), "real"},
    };
    IPtr<_Connection> c = Open(Sqlite());
    Exec(c, u"CREATE TABLE untyped (k INTEGER, v)");
    int32_t k = 0;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(std::to_string(kind.Type) + " " + U8(kind.Value.AsString()));
        const IPtr<_Command> insert = KeyedInsert(c, u"untyped", u"v", 0, kind.Type, 0, kind.Value);
        for (int run = 0; run < 3; ++run) {
            insert->Get_Parameters()->Get_Item(OleVariant(int32_t{0}))->Set_Value(OleVariant(++k));
            OleVariant n;
            insert->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
            OleVariant m;
            EXPECT_EQ(Column(c->Execute(u"SELECT typeof(v) AS t FROM untyped WHERE k = " + Rtl::IntToStr(k), m, adCmdText), u"t"),
                      std::vector<std::string>{kind.Kind})
                << "run " << run;
        }
    }
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM untyped WHERE v < 50"), 24);
    EXPECT_EQ(Scalar(c, u"SELECT SUM(v = 0.1) FROM untyped"), 3);   // a Single as the number it shows
    // A marker compared with a number.
    IPtr<_Command> compare = CoCommand::Create();
    compare->_Set_ActiveConnection(c.get());
    compare->Set_CommandText(u"SELECT CASE WHEN ? < 100 THEN 1 ELSE 0 END AS r");
    compare->Get_Parameters()->Append(compare->CreateParameter(u"p", adInteger, adParamInput, 0, OleVariant(int32_t{10})).get());
    OleVariant n;
    EXPECT_EQ(Column(compare->Execute(n, OleVariant::EmptyParam(), adCmdText), u"r"), std::vector<std::string>{"1"});
    // Null, and a text again, still bind as they are after a number.
    const IPtr<_Command> insert = KeyedInsert(c, u"untyped", u"v", 0, adEmpty, 0, OleVariant(int32_t{1}));
    for (const auto& [value, kind] : {std::pair{OleVariant(int32_t{1}), "integer"}, std::pair{OleVariant::Null(), "null"},
                                      std::pair{OleVariant(u"1"), "text"}, std::pair{OleVariant(2.0), "real"}}) {
        IPtr<Parameters> ps = insert->Get_Parameters();
        ps->Get_Item(OleVariant(int32_t{0}))->Set_Value(OleVariant(++k));
        ps->Get_Item(OleVariant(int32_t{1}))->Set_Value(value);
        insert->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
        OleVariant m;
        EXPECT_EQ(Column(c->Execute(u"SELECT typeof(v) AS t FROM untyped WHERE k = " + Rtl::IntToStr(k), m, adCmdText), u"t"),
                  std::vector<std::string>{kind});
    }
}

TEST_F(AdoConnection, ReturnValuesComeBackFromAServerFunction)
{
    if (!Postgres().Running()) FAIL() << "PostgreSQL server: " << Postgres().Failure();
    IPtr<_Connection> c = Open(Postgres().ConnectionString());
    Exec(c, u"CREATE OR REPLACE FUNCTION twice(integer) RETURNS integer AS 'SELECT $1 * 2' LANGUAGE SQL");
    IPtr<_Command> call = CoCommand::Create();
    call->_Set_ActiveConnection(c.get());
    call->Set_CommandText(u"{? = call twice(?)}");
    IPtr<Parameters> ps = call->Get_Parameters();
    ps->Append(call->CreateParameter(u"result", adInteger, 4 /* adParamReturnValue */, 0, OleVariant()).get());
    ps->Append(call->CreateParameter(u"x", adInteger, adParamInput, 0, OleVariant(int32_t{21})).get());
    OleVariant n;
    call->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
    const OleVariant result = ps->Get_Item(OleVariant(u"result"))->Get_Value();
    EXPECT_EQ(result.VarType(), Com::VT_I4);
    EXPECT_EQ(result.AsInteger(), 42);

    // Dates and fractions come back as their type in a decimal-comma locale too.
    Exec(c, u"CREATE OR REPLACE FUNCTION moment() RETURNS timestamp AS 'SELECT timestamp ''2024-05-06 14:07:09.25''' "
            u"LANGUAGE SQL");
    Exec(c, u"CREATE OR REPLACE FUNCTION half(double precision) RETURNS double precision AS 'SELECT $1 / 2' LANGUAGE SQL");
    TestSupport::InLocaleSettings("de_DE.UTF-8", [&] {
        IPtr<_Command> when = CoCommand::Create();
        when->_Set_ActiveConnection(c.get());
        when->Set_CommandText(u"{? = call moment()}");
        when->Get_Parameters()->Append(when->CreateParameter(u"result", adDBTimeStamp, 4, 0, OleVariant()).get());
        when->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
        const OleVariant date = when->Get_Parameters()->Get_Item(OleVariant(int32_t{0}))->Get_Value();
        EXPECT_EQ(date.VarType(), Com::VT_DATE);
        EXPECT_EQ(date.AsDouble(), Rtl::EncodeDateTime(2024, 5, 6, 14, 7, 9, 250));

        IPtr<_Command> halve = CoCommand::Create();
        halve->_Set_ActiveConnection(c.get());
        halve->Set_CommandText(u"{? = call half(?)}");
        halve->Get_Parameters()->Append(halve->CreateParameter(u"result", adDouble, 4, 0, OleVariant()).get());
        halve->Get_Parameters()->Append(halve->CreateParameter(u"x", adDouble, adParamInput, 0, OleVariant(5.0)).get());
        halve->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
        const OleVariant number = halve->Get_Parameters()->Get_Item(OleVariant(int32_t{0}))->Get_Value();
        EXPECT_EQ(number.VarType(), Com::VT_R8);
        EXPECT_EQ(number.AsDouble(), 2.5);
    });
}

// After Execute an output parameter holds what the statement gave, whether
// the command's rows are read or not and whether it is prepared (run
// twice, the parameters emptied between): on PostgreSQL a function's OUT
// arguments, a procedure's INOUT one, and a return value and an OUT
// argument through adCmdStoredProc, which builds the call from the
// parameters. A parameter the statement gives no value raises naming it;
// so does every output parameter on SQLite, whose driver gives none,
// before anything runs. A procedure's return value is its first parameter.
TEST_F(AdoConnection, OutputParametersHoldWhatTheStatementGave)
{
    constexpr int32_t adParamOutput = 2, adParamInputOutput = 3, adParamReturnValue = 4;
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> c = Open(Postgres().ConnectionString());
    Exec(c, u"CREATE OR REPLACE FUNCTION oneout(a integer, OUT b integer) AS 'SELECT a * 2' LANGUAGE SQL");
    Exec(c, u"CREATE OR REPLACE FUNCTION twoout(a integer, OUT b integer, OUT c text) AS 'SELECT a * 10, ''v'' || a' "
            u"LANGUAGE SQL");
    Exec(c, u"CREATE OR REPLACE PROCEDURE dbl(INOUT x integer) LANGUAGE plpgsql AS 'BEGIN x := x * 2; END'");
    Exec(c, u"CREATE OR REPLACE FUNCTION addone(integer) RETURNS integer AS 'SELECT $1 + 1' LANGUAGE SQL");
    struct TParam {
        const char16_t* Name;
        int32_t Type, Direction;
        OleVariant Value;
    };
    const auto command = [](const IPtr<_Connection>& On, const char16_t* Text, int32_t Type, const std::vector<TParam>& Params) {
        IPtr<_Command> cmd = CoCommand::Create();
        cmd->_Set_ActiveConnection(On.get());
        cmd->Set_CommandText(Text);
        cmd->Set_CommandType(Type);
        for (const TParam& p : Params)
            cmd->Get_Parameters()->Append(cmd->CreateParameter(p.Name, p.Type, p.Direction, 20, p.Value).get());
        return cmd;
    };
    const TParam a{u"a", adInteger, adParamInput, OleVariant(int32_t{20})}, b{u"b", adInteger, adParamOutput, {}};
    const struct {
        const char16_t* Text;
        int32_t Type;
        std::vector<TParam> Params;
        std::vector<std::pair<const char16_t*, const char*>> Given;
    } cases[] = {
        {u"{call oneout(?, ?)}", adCmdText, {a, b}, {{u"b", "40"}}},
        {u"{call twoout(?, ?, ?)}", adCmdText, {a, b, {u"c", adVarWChar, adParamOutput, {}}}, {{u"b", "200"}, {u"c", "v20"}}},
        {u"CALL dbl(?)", adCmdText, {{u"x", adInteger, adParamInputOutput, OleVariant(int32_t{21})}}, {{u"x", "42"}}},
        {u"addone", adCmdStoredProc, {{u"r", adInteger, adParamReturnValue, {}}, a}, {{u"r", "21"}}},
        {u"oneout", adCmdStoredProc, {a, b}, {{u"b", "40"}}},
    };
    for (const auto& x : cases) {
        for (const bool prepared : {false, true}) {
            for (const int32_t options : {adCmdText, adExecuteNoRecords}) {
                SCOPED_TRACE(U8(x.Text) + (prepared ? " prepared" : "") + " options " + std::to_string(options));
                IPtr<_Command> cmd = command(c, x.Text, x.Type, x.Params);
                cmd->Set_Prepared(prepared);
                for (int run = 0; run < 2; ++run) {
                    for (const TParam& p : x.Params) cmd->Get_Parameters()->Get_Item(OleVariant(p.Name))->Set_Value(p.Value);
                    OleVariant n;
                    cmd->Execute(n, OleVariant::EmptyParam(), options);
                    for (const auto& [name, value] : x.Given)
                        EXPECT_EQ(U8(cmd->Get_Parameters()->Get_Item(OleVariant(name))->Get_Value().AsString()), value)
                            << U8(name) << " run " << run;
                }
            }
        }
    }

    const auto refusal = [](const IPtr<_Command>& Cmd) {
        OleVariant n;
        const auto raised = Raised([&] { Cmd->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords); });
        const auto* e = dynamic_cast<const Com::EOleException*>(raised.get());
        return std::pair{e ? e->ErrorCode : 0, e ? U8(e->Cause()) : std::string()};
    };
    // A statement that is no call gives the output nothing.
    const auto [none, noneWhy] = refusal(command(c, u"SELECT 1 AS one", adCmdText, {b}));
    EXPECT_EQ(none, AdoErrorResult(Platform::Ado::adErrFeatureNotAvailable));
    EXPECT_NE(noneWhy.find("the parameter 'b' (adParamOutput) gets no value from the statement: the driver gave it none"),
              std::string::npos)
        << noneWhy;
    const auto [late, lateWhy] =
        refusal(command(c, u"addone", adCmdStoredProc, {a, {u"r", adInteger, adParamReturnValue, {}}}));
    EXPECT_EQ(late, AdoErrorResult(Platform::Ado::adErrInvalidArgument));
    EXPECT_NE(lateWhy.find("its command's first parameter, not number 1"), std::string::npos) << lateWhy;

    IPtr<_Connection> sqlite = Open(Sqlite());
    Exec(sqlite, u"CREATE TABLE t (v INTEGER)");
    for (const int32_t direction : {adParamOutput, adParamInputOutput, adParamReturnValue}) {
        const auto [code, why] =
            refusal(command(sqlite, u"INSERT INTO t VALUES (?)", adCmdText, {{u"", adInteger, direction, OleVariant(int32_t{1})}}));
        EXPECT_EQ(code, AdoErrorResult(Platform::Ado::adErrFeatureNotAvailable));
        EXPECT_NE(why.find("the parameter number 0 ("), std::string::npos) << why;
        EXPECT_NE(why.find("the driver gives no output parameters"), std::string::npos) << why;
    }
    EXPECT_EQ(Scalar(sqlite, u"SELECT COUNT(*) FROM t"), 0);
}

// A date reaches the database as its date, time or timestamp type, whether
// the parameter holds a date or a number (a script's dates are numbers):
// SQLite keeps it as ISO 8601 text, PostgreSQL as its own type, and it
// reads back as the same date. A number that is no date is refused.
TEST_F(AdoConnection, DatesGoInAsDatesOnBothDrivers)
{
    const double moment = Rtl::EncodeDateTime(2024, 5, 6, 14, 7, 9, 0);
    const double fine = Rtl::EncodeDateTime(2024, 5, 6, 14, 7, 9, 250);
    const double old = Rtl::EncodeDateTime(1850, 1, 2, 3, 4, 5, 0);
    const struct {
        const char* Name;
        int32_t Type;
        OleVariant Value;
        const char16_t* Column;
        double Back;
        const char* SqliteText;
        const char* PostgresText;
    } cases[] = {
        {"adDBTimeStamp, a number", adDBTimeStamp, OleVariant(moment), u"ts", moment, "2024-05-06 14:07:09.000",
         "2024-05-06 14:07:09"},
        {"adDate, a number", adDate, OleVariant(moment), u"ts", moment, "2024-05-06 14:07:09.000", "2024-05-06 14:07:09"},
        {"adDate, a date", adDate, OleVariant::Date(moment), u"ts", moment, "2024-05-06 14:07:09.000",
         "2024-05-06 14:07:09"},
        {"milliseconds", adDBTimeStamp, OleVariant(fine), u"ts", fine, "2024-05-06 14:07:09.250", "2024-05-06 14:07:09.25"},
        {"before 1899", adDBTimeStamp, OleVariant(old), u"ts", old, "1850-01-02 03:04:05.000", "1850-01-02 03:04:05"},
        {"adDBDate, a number with a time", adDBDate, OleVariant(moment), u"d", Rtl::EncodeDate(2024, 5, 6), "2024-05-06",
         "2024-05-06"},
        {"adDBTime, a number with a date", adDBTime, OleVariant(moment), u"t", Rtl::EncodeTime(14, 7, 9, 0), "14:07:09",
         "14:07:09"},
        {"the value's own type", adEmpty, OleVariant::Date(moment), u"ts", moment, "2024-05-06 14:07:09.000",
         "2024-05-06 14:07:09"},
    };
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        const bool sqlite = cs == Sqlite();
        IPtr<_Connection> c = Open(cs);
        Exec(c, u"DROP TABLE IF EXISTS dt");
        Exec(c, u"CREATE TABLE dt (k INTEGER, ts TIMESTAMP, d DATE, t TIME)");
        int32_t k = 0;
        for (const auto& x : cases) {
            SCOPED_TRACE(x.Name);
            ++k;
            IPtr<_Command> insert = KeyedInsert(c, u"dt", x.Column, k, x.Type, 0, x.Value);
            OleVariant n;
            insert->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
            const UnicodeString column(x.Column), where = u" FROM dt WHERE k = " + Rtl::IntToStr(k);
            EXPECT_EQ(Column(c->Execute(u"SELECT CAST(" + column + u" AS TEXT) AS v" + where, n, adCmdText), u"v"),
                      std::vector<std::string>{sqlite ? x.SqliteText : x.PostgresText});
            const OleVariant back = FirstValue(c->Execute(u"SELECT " + column + where, n, adCmdText));
            EXPECT_EQ(back.VarType(), Com::VT_DATE);
            EXPECT_EQ(back.AsDouble(), x.Back);
        }
        // Numbers beyond the years 1 to 9999 are no dates: refused, nothing stored.
        for (const double far : {1e7, -1e6, std::numeric_limits<double>::quiet_NaN()}) {
            IPtr<_Command> insert = CoCommand::Create();
            insert->_Set_ActiveConnection(c.get());
            insert->Set_CommandText(u"INSERT INTO dt (k, ts) VALUES (99, ?)");
            insert->Get_Parameters()->Append(insert->CreateParameter(u"v", adDBTimeStamp, adParamInput, 0, OleVariant(far)).get());
            OleVariant n;
            EXPECT_EQ(ErrorCode(Raised([&] { insert->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords); })),
                      AdoErrorResult(3421));
        }
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM dt WHERE k = 99"), 0);
    }
}

// SQLite's columns hold any value: one of a date column that is no date
// text comes back as what it is, never as Null.
TEST_F(AdoConnection, SqliteDateColumnsGiveBackWhatTheyHold)
{
    IPtr<_Connection> c = Open(Sqlite());
    Exec(c, u"CREATE TABLE held (k INTEGER, ts TIMESTAMP, d DATE, t TIME)");
    Exec(c, u"INSERT INTO held VALUES (1, 45418.5882986111, 45418, 0.5), (2, 'junk', '', 'soon'), "
            u"(3, '2024-05-06T14:07', '2024-05-06 10:00:00', '14:07'), (4, NULL, '2024-02-30', '25:00:00')");
    const struct {
        const char16_t* Column;
        int32_t Key;
        Com::VARTYPE Type;
        const char* Text;   // of a text; else the number
        double Number;
    } cases[] = {
        {u"ts", 1, Com::VT_R8, nullptr, 45418.5882986111},
        {u"d", 1, Com::VT_I8, nullptr, 45418},
        {u"t", 1, Com::VT_R8, nullptr, 0.5},
        {u"ts", 2, Com::VT_BSTR, "junk", 0},
        {u"d", 2, Com::VT_BSTR, "", 0},
        {u"t", 2, Com::VT_BSTR, "soon", 0},
        {u"ts", 3, Com::VT_DATE, nullptr, Rtl::EncodeDateTime(2024, 5, 6, 14, 7, 0, 0)},
        {u"d", 3, Com::VT_DATE, nullptr, Rtl::EncodeDateTime(2024, 5, 6, 10, 0, 0, 0)},
        {u"t", 3, Com::VT_DATE, nullptr, Rtl::EncodeTime(14, 7, 0, 0)},
        {u"ts", 4, Com::VT_NULL, nullptr, 0},
        {u"d", 4, Com::VT_BSTR, "2024-02-30", 0},
        {u"t", 4, Com::VT_BSTR, "25:00:00", 0},
    };
    for (const auto& x : cases) {
        SCOPED_TRACE(U8(x.Column) + " of row " + std::to_string(x.Key));
        OleVariant n;
        const OleVariant v = FirstValue(
            c->Execute(u"SELECT " + UnicodeString(x.Column) + u" FROM held WHERE k = " + Rtl::IntToStr(x.Key), n, adCmdText));
        ASSERT_EQ(v.VarType(), x.Type);
        if (x.Text) {
            EXPECT_EQ(U8(v.AsString()), x.Text);
        } else if (x.Type != Com::VT_NULL) {
            EXPECT_EQ(v.AsDouble(), x.Number);
        }
    }
}

TEST_F(AdoConnection, ErrorsPropertiesAndSettings)
{
    IPtr<_Connection> c = CoConnection::Create();
    EXPECT_EQ(c->Get_Provider(), u"MSDASQL");
    EXPECT_EQ(c->Get_Errors()->Get_Count(), 0);
    const UnicodeString secret = Sqlite() + u";PWD=s3cr3t;Persist Security Info=False";
    c->Open(secret, u"", u"", -1);
    EXPECT_EQ(c->Get_ConnectionString().find(u"s3cr3t"), UnicodeString::npos);
    EXPECT_NE(c->Get_ConnectionString().find(u"Database="), UnicodeString::npos);

    // A failing call leaves the driver's diagnostics; the next one replaces them; Clear empties.
    OleVariant n;
    const auto failed = Raised([&] { c->Execute(u"SELEC nonsense", n, adCmdText); });
    EXPECT_EQ(ErrorCode(failed), Platform::Ado::OdbcErrorResult);
    IPtr<Errors> errors = c->Get_Errors();
    ASSERT_GE(errors->Get_Count(), 1);
    IPtr<Error> first = errors->Get_Item(OleVariant(int32_t{0}));
    EXPECT_EQ(first->Get_Number(), Platform::Ado::OdbcErrorResult);
    EXPECT_EQ(first->Get_SQLState().size(), 5u);
    EXPECT_FALSE(first->Get_Description().empty());
    EXPECT_FALSE(first->Get_Source().empty());
    errors->Clear();
    EXPECT_EQ(errors->Get_Count(), 0);
    EXPECT_EQ(first->Get_SQLState().size(), 5u);   // a kept entry outlives Clear
    EXPECT_EQ(ErrorCode(Raised([&] { errors->Get_Item(OleVariant(int32_t{0})); })), AdoErrorResult(3265));

    // Properties from the driver, by name (case ignored) or ordinal; the catalog is the writable one.
    IPtr<Properties> props = c->Get_Properties();
    EXPECT_EQ(props->Get_Item(OleVariant(u"dbms name"))->Get_Value().AsString(), u"SQLite");
    EXPECT_EQ(props->Get_Item(OleVariant(int32_t{0}))->Get_Name(), u"DBMS Name");
    EXPECT_EQ(ErrorCode(Raised([&] { props->Get_Item(OleVariant(u"nope")); })), AdoErrorResult(3265));
    EXPECT_EQ(ErrorCode(Raised([&] { props->Get_Item(OleVariant(u"DBMS Name"))->Set_Value(OleVariant(u"x")); })),
              AdoErrorResult(3251));
    EXPECT_EQ(props->Get_Item(OleVariant(u"Current Catalog"))->Get_Attributes(), 512 | 1024);
    EXPECT_EQ(CoCommand::Create()->Get_Properties()->Get_Count(), 0);

    // Settings that only a closed connection takes.
    EXPECT_EQ(ErrorCode(Raised([&] { c->Set_Provider(u"x"); })), AdoErrorResult(3705));
    EXPECT_EQ(ErrorCode(Raised([&] { c->Set_ConnectionString(u"x"); })), AdoErrorResult(3705));
    c->Close();
    EXPECT_EQ(c->Get_ConnectionString(), secret);

    // The mode is kept while closed; an unknown bit is refused.
    c->Set_Mode(3);
    EXPECT_EQ(c->Get_Mode(), 3);
    EXPECT_EQ(ErrorCode(Raised([&] { c->Set_Mode(0x100); })), AdoErrorResult(3001));
}

// A failed login says why: a server that never answers runs out of the
// time-out with the same message on every driver, the driver's text beside
// it; a SQLite database file that cannot be opened gives the file's error.
// (A missing driver, which needs a driver manager configured afresh, is
// tested with the program: tests/Loomhall/MessagesTest.cpp.)
TEST_F(AdoConnection, FailedLoginsSayWhy)
{
    const auto failure = [](const IPtr<_Connection>& C, const UnicodeString& ConnectionString) {
        const auto raised = Raised([&] { C->Open(ConnectionString, u"", u"", -1); });
        auto* e = dynamic_cast<Com::EOleException*>(raised.get());
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(C->Get_State(), adStateClosed);
        return std::make_tuple(e ? e->ErrorCode : 0, e ? U8(e->Message()) : "", e ? U8(e->Cause()) : "");
    };

    // A server that takes the connection and never says a word.
    TestSupport::TLoopbackListener silent;
    ASSERT_NE(silent.Port(), 0);
    const UnicodeString server = u"Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=postgres;UID=postgres;Port=" +
                                 Rtl::IntToStr(silent.Port());
    IPtr<_Connection> c = CoConnection::Create();
    c->Set_ConnectionTimeout(2);
    const auto start = std::chrono::steady_clock::now();
    const auto [code, message, cause] = failure(c, server);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    silent.Close();
    EXPECT_EQ(code, Platform::Ado::TimeoutResult);
    EXPECT_EQ(message, "Login timeout expired");
    EXPECT_NE(cause.find("timeout expired"), std::string::npos) << cause;
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 30.0);
    // Nothing listening: refused at once, the driver's own account.
    const auto [refusedCode, refused, refusedCause] = failure(c, server);
    EXPECT_EQ(refusedCode, Platform::Ado::OdbcErrorResult);
    EXPECT_NE(refused.find("Connection refused"), std::string::npos) << refused;
    EXPECT_EQ(refusedCause, "");

    // A database in a folder that is not there.
    const std::string database = (FFolder / "no-such-folder" / "db.sqlite").string();
    const auto [fileCode, fileMessage, fileCause] = failure(c, Rtl::FromUtf8("Driver=SQLite3;Database=" + database));
    EXPECT_EQ(fileCode, Platform::Ado::OdbcErrorResult);
    EXPECT_EQ(fileMessage, "[SQLite]connect failed");
    EXPECT_EQ(fileCause, "Cannot open file \"" + database + "\". The system cannot find the path specified.");

    c->Open(Sqlite(), u"", u"", -1);
    EXPECT_EQ(c->Get_State(), adStateOpen);
}

TEST_F(AdoConnection, RecordsAndParametersStandAlone)
{
    IPtr<_Record> record = CoRecord_::Create();
    EXPECT_EQ(record->Get_State(), adStateClosed);
    EXPECT_EQ(record->Get_Fields()->Get_Count(), 0);
    record->Set_Mode(3);
    EXPECT_EQ(record->Get_Mode(), 3);
    EXPECT_EQ(ErrorCode(Raised([&] {
                  record->Open(OleVariant(u"http://x/"), OleVariant(), 0, 0, 0, u"", u"");
              })),
              AdoErrorResult(3251));

    IPtr<_Parameter> p = CoParameter::Create();
    const struct {
        std::function<void()> Set;
    } refused[] = {{[&] { p->Set_Type(9999); }}, {[&] { p->Set_Direction(5); }}, {[&] { p->Set_Size(-1); }}};
    for (const auto& r : refused) EXPECT_EQ(ErrorCode(Raised(r.Set)), AdoErrorResult(3001));
    EXPECT_EQ(p->Get_Direction(), adParamInput);
}

// Both time-outs bound the wait for a database another connection holds,
// and running out raises the time-out error with nothing done.
TEST_F(AdoConnection, TimeOutsBoundTheWaitForALockedDatabase)
{
    IPtr<_Connection> early = Open(Sqlite());
    Exec(early, u"CREATE TABLE locked (v INTEGER)");
    early->Set_CommandTimeout(2);
    TestSupport::TSqliteLock lock(SqlitePath());
    lock.Take();

    const auto [queryCode, querySeconds] = Timed([&] { Exec(early, u"INSERT INTO locked VALUES (1)"); });
    EXPECT_EQ(queryCode, Platform::Ado::TimeoutResult);
    EXPECT_GE(querySeconds, 2.0);
    EXPECT_LT(querySeconds, 5.0);
    EXPECT_GE(early->Get_Errors()->Get_Count(), 1);   // the driver's own account
    // A recordset opened on a text waits as the connection's own commands do.
    IPtr<_Recordset> rs = CoRecordset::Create();
    const auto [readCode, readSeconds] = Timed([&] {
        rs->Open(OleVariant(u"SELECT v FROM locked"), OleVariant(early.Query<Com::IDispatch>()), 0, 1, adCmdText);
    });
    EXPECT_EQ(readCode, Platform::Ado::TimeoutResult);
    EXPECT_LT(readSeconds, 5.0);

    // Through a data source the driver is known as well.
    const std::string ini = (FFolder / "odbc.ini").string();
    std::ofstream(ini) << "[locked]\nDriver=SQLite3\nDatabase=" << SqlitePath() << "\n";
    ::setenv("ODBCINI", ini.c_str(), 1);
    IPtr<_Connection> late = CoConnection::Create();
    late->Set_ConnectionTimeout(2);
    late->Set_CommandTimeout(2);
    const auto [loginCode, loginSeconds] = Timed([&] { late->Open(u"DSN=locked", u"", u"", -1); });
    ::unsetenv("ODBCINI");
    EXPECT_EQ(loginCode, Platform::Ado::TimeoutResult);
    EXPECT_GE(loginSeconds, 2.0);
    EXPECT_LT(loginSeconds, 5.0);
    EXPECT_EQ(late->Get_State(), adStateClosed);

    lock.Release();
    late->Open(Sqlite(), u"", u"", -1);
    EXPECT_EQ(Scalar(late, u"SELECT COUNT(*) FROM locked"), 0);

    // A commit waits for a reader to let go; running out leaves the transaction to the script.
    late->BeginTrans();
    Exec(late, u"INSERT INTO locked VALUES (2)");
    lock.Take("BEGIN; SELECT COUNT(*) FROM locked");
    const auto [commitCode, commitSeconds] = Timed([&] { late->CommitTrans(); });
    EXPECT_EQ(commitCode, Platform::Ado::TimeoutResult);
    EXPECT_LT(commitSeconds, 5.0);
    lock.Release();
    late->CommitTrans();
    EXPECT_EQ(Scalar(early, u"SELECT COUNT(*) FROM locked"), 1);

    // PostgreSQL's driver keeps the query time-out itself; running out is the same error.
    if (!Postgres().Running()) FAIL() << "PostgreSQL server: " << Postgres().Failure();
    IPtr<_Connection> holder = Open(Postgres().ConnectionString());
    Exec(holder, u"DROP TABLE IF EXISTS locked");
    Exec(holder, u"CREATE TABLE locked (v INTEGER)");
    holder->BeginTrans();
    Exec(holder, u"LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");
    IPtr<_Connection> waiter = Open(Postgres().ConnectionString());
    waiter->Set_CommandTimeout(2);
    const auto [pgCode, pgSeconds] = Timed([&] { Exec(waiter, u"INSERT INTO locked VALUES (1)"); });
    EXPECT_EQ(pgCode, Platform::Ado::TimeoutResult);
    EXPECT_LT(pgSeconds, 5.0);
    holder->RollbackTrans();
}

// A time-out of 0 is no limit: opening and running wait until the lock goes.
TEST_F(AdoConnection, ATimeOutOfZeroWaitsUntilTheLockGoes)
{
    Exec(Open(Sqlite()), u"CREATE TABLE locked (v INTEGER)");
    TestSupport::TSqliteLock lock(SqlitePath());
    lock.Take();
    std::promise<void> opened, lockedAgain, inserted;
    std::thread worker([&] {
        try {
            IPtr<_Connection> c = CoConnection::Create();
            c->Set_ConnectionTimeout(0);
            c->Set_CommandTimeout(0);
            c->Open(Sqlite(), u"", u"", -1);
            opened.set_value();
            lockedAgain.get_future().wait();
            Exec(c, u"INSERT INTO locked VALUES (1)");
            inserted.set_value();
        } catch (...) {
            try {
                opened.set_exception(std::current_exception());
            } catch (const std::future_error&) {
                inserted.set_exception(std::current_exception());
            }
        }
    });
    std::future<void> open = opened.get_future(), insert = inserted.get_future();
    // Well past the time-outs of 2 s the other test gives up after, still waiting.
    EXPECT_EQ(open.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
    lock.Release();
    const bool isOpen = open.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(isOpen);
    if (isOpen) { EXPECT_NO_THROW(open.get()); }
    lock.Take();
    lockedAgain.set_value();
    if (isOpen) { EXPECT_EQ(insert.wait_for(std::chrono::seconds(3)), std::future_status::timeout); }
    lock.Release();
    EXPECT_EQ(insert.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    worker.join();
    EXPECT_NO_THROW(insert.get());
    EXPECT_EQ(Scalar(Open(Sqlite()), u"SELECT COUNT(*) FROM locked"), 1);
}

// A value is converted to its parameter's type before anything is sent:
// out of the type's range or longer than the declared size it is refused
// (3421) and no row comes of it; in range it arrives exactly.
TEST_F(AdoConnection, ParameterValuesKeepToTheirTypeAndSize)
{
    const UnicodeString refused = u"(refused)";
    const struct {
        const char* Name;
        int32_t Type;
        int64_t Size;
        OleVariant Value;
        const char16_t* Column;
        UnicodeString Stored;
    } cases[] = {
        {"UInt64 2^63-1 into adInteger", adInteger, 0, OleVariant(uint64_t{INT64_MAX}), u"b", refused},
        {"2^32 into adInteger", adInteger, 0, OleVariant(int64_t{4294967296}), u"b", refused},
        {"70000 into adSmallInt", adSmallInt, 0, OleVariant(int32_t{70000}), u"b", refused},
        {"128 into adTinyInt", adTinyInt, 0, OleVariant(int32_t{128}), u"b", refused},
        {"-1 into adUnsignedInt", adUnsignedInt, 0, OleVariant(int32_t{-1}), u"b", refused},
        {"text into adInteger", adInteger, 0, OleVariant(u"12abc"), u"b", refused},
        {"5,000,000 characters, Size 5", adVarWChar, 5, OleVariant(UnicodeString(5000000, u'x')), u"t", refused},
        {"6 characters, Size 5", adVarChar, 5, OleVariant(u"abcdef"), u"t", refused},
        {"UInt32 3000000000 into adBigInt", adBigInt, 0, OleVariant(uint32_t{3000000000u}), u"b", u"3000000000"},
        {"adInteger's least", adInteger, 0, OleVariant(int32_t{INT32_MIN}), u"b", u"-2147483648"},
        {"adSmallInt's greatest as text", adSmallInt, 0, OleVariant(u"32767"), u"b", u"32767"},
        {"adUnsignedInt's greatest", adUnsignedInt, 0, OleVariant(uint32_t{UINT32_MAX}), u"b", u"4294967295"},
        {"adBigInt's greatest", adBigInt, 0, OleVariant(int64_t{INT64_MAX}), u"b", u"9223372036854775807"},
        {"adUnsignedBigInt's greatest", adUnsignedBigInt, 0, OleVariant(uint64_t{UINT64_MAX}), u"t", u"18446744073709551615"},
        {"2.5 into adInteger, to even", adInteger, 0, OleVariant(2.5), u"b", u"2"},
        {"5 characters, not all ASCII, Size 5", adVarChar, 5, OleVariant(u"étés☃"), u"t", u"étés☃"},
        {"5 UTF-16 units, two beyond the first plane, Size 5", adVarWChar, 5, OleVariant(u"a😀😀"), u"t", u"a😀😀"},
        {"6 UTF-16 units in 3 characters, Size 5", adVarWChar, 5, OleVariant(u"😀😀😀"), u"t", refused},
    };
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Open(cs);
        Exec(c, u"DROP TABLE IF EXISTS pv");
        Exec(c, u"CREATE TABLE pv (k INTEGER, b BIGINT, t VARCHAR(40))");
        int32_t k = 0;
        for (const auto& x : cases) {
            SCOPED_TRACE(x.Name);
            ++k;
            IPtr<_Command> insert = KeyedInsert(c, u"pv", x.Column, k, x.Type, x.Size, x.Value);
            OleVariant n;
            const int32_t code = ErrorCode(Raised([&] { insert->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords); }));
            const UnicodeString where = u" FROM pv WHERE k = " + Rtl::IntToStr(k);
            if (x.Stored == refused) {
                EXPECT_EQ(code, AdoErrorResult(3421));
                EXPECT_EQ(Scalar(c, u"SELECT COUNT(*)" + where), 0);
                continue;
            }
            EXPECT_EQ(code, 0);
            OleVariant m;
            EXPECT_EQ(Column(c->Execute(u"SELECT " + UnicodeString(x.Column) + where, m, adCmdText), x.Column),
                      std::vector<std::string>{U8(x.Stored)});
        }
    }
    // A size the driver describes (SQLite's 65536 for every marker) bounds nothing.
    IPtr<_Connection> c = Open(Sqlite());
    IPtr<_Command> described = CoCommand::Create();
    described->_Set_ActiveConnection(c.get());
    described->Set_CommandText(u"INSERT INTO pv (k, t) VALUES (?, ?)");
    described->Get_Parameters()->Refresh();
    ASSERT_EQ(described->Get_Parameters()->Get_Item(OleVariant(int32_t{1}))->Get_Size(), 65536);
    OleVariant n;
    described->Execute(n, Com::VarArrayOf({OleVariant(int32_t{99}), OleVariant(UnicodeString(70000, u'y'))}), adExecuteNoRecords);
    EXPECT_EQ(Scalar(c, u"SELECT length(t) FROM pv WHERE k = 99"), 70000);
}

// A server that ends the session inside a transaction: the statement that
// finds out, and every later one, the commit included, raise the driver
// failure saying the transaction was rolled back; nothing reads as
// committed. The connection reads as closed, a rollback is what already
// happened, and Close still frees it. Also when the commit is the first to
// find out.
TEST_F(AdoConnection, ALostConnectionNeverReportsACommit)
{
    if (!Postgres().Running()) FAIL() << "PostgreSQL server: " << Postgres().Failure();
    IPtr<_Connection> watcher = Open(Postgres().ConnectionString());
    Exec(watcher, u"DROP TABLE IF EXISTS lost");
    Exec(watcher, u"CREATE TABLE lost (id INTEGER)");
    const auto rolledBack = [](const std::shared_ptr<Rtl::TObject>& E) {
        auto* e = dynamic_cast<Com::EOleException*>(E.get());
        return e && e->ErrorCode == Platform::Ado::OdbcErrorResult &&
               e->Message().find(u"the transaction was rolled back") != UnicodeString::npos;
    };
    for (const bool statementFirst : {true, false}) {
        SCOPED_TRACE(statementFirst ? "a statement finds out" : "the commit finds out");
        IPtr<_Connection> c = Open(Postgres().ConnectionString());
        const int32_t pid = Scalar(c, u"SELECT pg_backend_pid()");
        c->BeginTrans();
        for (int i = 0; i < 100; ++i) Exec(c, u"INSERT INTO lost VALUES (" + Rtl::IntToStr(i) + u")");
        IPtr<_Recordset> rs = CoRecordset::Create();
        rs->Open(OleVariant(u"SELECT id FROM lost"), OleVariant(c.Query<Com::IDispatch>()), 3, 3, adCmdText);
        Exec(watcher, u"SELECT pg_terminate_backend(" + Rtl::IntToStr(pid) + u")");
        const UnicodeString gone = u"SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + Rtl::IntToStr(pid);
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             Scalar(watcher, gone) != 0 && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Scalar(watcher, gone), 0);

        if (statementFirst) {
            EXPECT_TRUE(rolledBack(Raised([&] { Exec(c, u"INSERT INTO lost VALUES (-1)"); })));
            EXPECT_EQ(c->Get_State(), adStateClosed);
            EXPECT_TRUE(rolledBack(Raised([&] { Exec(c, u"INSERT INTO lost VALUES (-2)"); })));
            rs->Get_Fields()->Get_Item(OleVariant(u"id"))->Set_Value(OleVariant(int32_t{-3}));
            EXPECT_TRUE(rolledBack(Raised([&] { rs->Update(OleVariant(), OleVariant()); })));
            rs->CancelUpdate();
        }
        EXPECT_TRUE(rolledBack(Raised([&] { c->CommitTrans(); })));
        EXPECT_TRUE(rolledBack(Raised([&] { c->CommitTrans(); })));
        EXPECT_EQ(c->Get_State(), adStateClosed);
        EXPECT_EQ(Scalar(watcher, u"SELECT COUNT(*) FROM lost"), 0);
        if (statementFirst) {
            // Rolling back is what happened already; after it no transaction remains.
            EXPECT_NO_THROW(c->RollbackTrans());
            EXPECT_NE(ErrorCode(Raised([&] { c->RollbackTrans(); })), 0);
        }
        EXPECT_NO_THROW(c->Close());
        EXPECT_EQ(ErrorCode(Raised([&] { c->Close(); })), AdoErrorResult(3704));
        // The object connects again.
        c->Open(Postgres().ConnectionString(), u"", u"", -1);
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM lost"), 0);
    }
}

// Drivers cut text at a NUL: text holding one is refused before anything is
// sent (values 3421, statement texts 3001), never stored shortened.
TEST_F(AdoConnection, TextHoldingNulIsRefusedNotCut)
{
    const UnicodeString nul = UnicodeString(u"admin") + u'\0' + u"suffix";
    const UnicodeString quoted = UnicodeString(u"'admin") + u'\0' + u"suffix'";
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Open(cs);
        Exec(c, u"DROP TABLE IF EXISTS nul_text");
        Exec(c, u"CREATE TABLE nul_text (k INTEGER PRIMARY KEY, t VARCHAR(40))");
        const auto command = [&](const UnicodeString& Sql) {
            IPtr<_Command> cmd = CoCommand::Create();
            cmd->_Set_ActiveConnection(c.get());
            cmd->Set_CommandText(Sql);
            return cmd;
        };
        const struct {
            const char* Case;
            std::function<void()> Call;
            int32_t Error;
        } cases[] = {
            {"parameter value", [&] {
                 IPtr<_Command> cmd = command(u"INSERT INTO nul_text (k, t) VALUES (1, ?)");
                 IPtr<_Parameter> p = cmd->CreateParameter(u"t", adVarWChar, adParamInput, 0, OleVariant(nul));
                 cmd->Get_Parameters()->Append(p.get());
                 OleVariant n;
                 cmd->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
             }, 3421},
            {"value of Execute's parameter array", [&] {
                 IPtr<_Command> cmd = command(u"INSERT INTO nul_text (k, t) VALUES (?, ?)");
                 cmd->Get_Parameters()->Refresh();
                 OleVariant n;
                 cmd->Execute(n, Com::VarArrayOf({OleVariant(int32_t{2}), OleVariant(nul)}), adExecuteNoRecords);
             }, 3421},
            {"Connection.Execute", [&] { Exec(c, u"INSERT INTO nul_text (k, t) VALUES (3, " + quoted + u")"); }, 3001},
            {"prepared CommandText", [&] {
                 IPtr<_Command> cmd = command(u"INSERT INTO nul_text (k, t) VALUES (4, " + quoted + u")");
                 cmd->Set_Prepared(-1);
                 OleVariant n;
                 cmd->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
             }, 3001},
            {"recordset source", [&] {
                 CoRecordset::Create()->Open(OleVariant(u"INSERT INTO nul_text (k, t) VALUES (5, " + quoted + u")"),
                                             OleVariant(c.Query<Com::IDispatch>()), 0, 1, adCmdText);
             }, 3001},
            {"field value of an edit", [&] {
                 IPtr<_Recordset> rs = CoRecordset::Create();
                 rs->Open(OleVariant(u"SELECT k, t FROM nul_text"), OleVariant(c.Query<Com::IDispatch>()), 3, 3, adCmdText);
                 rs->AddNew(OleVariant(), OleVariant());
                 rs->Get_Fields()->Get_Item(OleVariant(u"k"))->Set_Value(OleVariant(int32_t{6}));
                 rs->Get_Fields()->Get_Item(OleVariant(u"t"))->Set_Value(OleVariant(nul));
                 const auto failed = Raised([&] { rs->Update(OleVariant(), OleVariant()); });
                 rs->CancelUpdate();
                 if (failed) throw Rtl::ERaise(failed);
             }, 3421},
            {"schema restriction", [&] {
                 const OleVariant table(UnicodeString(u"nul_text") + u'\0' + u"x");
                 c->OpenSchema(adSchemaTables, Com::VarArrayOf({OleVariant(), OleVariant(), table}), OleVariant());
             }, 3001},
        };
        for (const auto& x : cases) {
            const auto failed = Raised(x.Call);
            EXPECT_EQ(ErrorCode(failed), AdoErrorResult(x.Error)) << x.Case;
            auto* e = dynamic_cast<Com::EOleException*>(failed.get());
            if (e) { EXPECT_NE(e->Message().find(u"NUL"), UnicodeString::npos) << x.Case; }
        }
        EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM nul_text"), 0);
        // Bytes may hold zeros.
        Exec(c, u"DROP TABLE IF EXISTS nul_bytes");
        Exec(c, cs == Sqlite() ? u"CREATE TABLE nul_bytes (b BLOB)" : u"CREATE TABLE nul_bytes (b BYTEA)");
        IPtr<_Command> bytes = command(u"INSERT INTO nul_bytes (b) VALUES (?)");
        const Com::SafeArrayBound bound{0, 2};
        Com::SafeArray array(Com::VT_UI1, std::span(&bound, 1));
        for (int32_t i = 0; i < 3; ++i) array.Put(std::span(&i, 1), OleVariant(static_cast<uint8_t>(i == 1 ? 0 : 'a')));
        bytes->Get_Parameters()->Append(bytes->CreateParameter(u"b", 204 /* adVarBinary */, adParamInput, 0,
                                                               OleVariant(std::move(array))).get());
        OleVariant n;
        bytes->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
        EXPECT_EQ(Scalar(c, UnicodeString(cs == Sqlite() ? u"SELECT length(b)" : u"SELECT octet_length(b)") + u" FROM nul_bytes"),
                  3);
    }
}

// The user and password given apart reach the driver as ODBC writes them:
// braced only where a value needs it. The server checks the password.
TEST_F(AdoConnection, OpenWithUserAndPasswordLogsIn)
{
    if (!Postgres().Running()) FAIL() << "PostgreSQL server: " << Postgres().Failure();
    const UnicodeString role = Rtl::FromUtf8(TestSupport::TPostgresServer::PasswordRole);
    const UnicodeString password = u" p;w}{=d ";
    IPtr<_Connection> admin = Open(Postgres().ConnectionString());
    Exec(admin, u"DROP ROLE IF EXISTS " + role);
    Exec(admin, u"CREATE ROLE " + role + u" LOGIN PASSWORD ' p;w}{=d '");

    IPtr<_Connection> c = CoConnection::Create();
    const auto refused = Raised([&] { c->Open(Postgres().ServerString(), role, u"wrong;}", -1); });
    EXPECT_EQ(ErrorCode(refused), Platform::Ado::OdbcErrorResult);
    EXPECT_EQ(c->Get_State(), adStateClosed);
    auto* e = dynamic_cast<Com::EOleException*>(refused.get());
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->Message().find(u"password authentication failed"), UnicodeString::npos) << U8(e->Message());
    EXPECT_EQ(e->Message().find(u"wrong;}"), UnicodeString::npos);
    IPtr<Errors> errors = c->Get_Errors();
    ASSERT_GE(errors->Get_Count(), 1);
    for (int32_t i = 0; i < errors->Get_Count(); ++i)
        EXPECT_EQ(errors->Get_Item(OleVariant(i))->Get_Description().find(u"wrong;}"), UnicodeString::npos);

    c->Open(Postgres().ServerString(), role, password, -1);
    OleVariant n;
    IPtr<_Recordset> who = c->Execute(u"SELECT current_user", n, adCmdText);
    EXPECT_EQ(who->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsString(), role);
    EXPECT_EQ(c->Get_ConnectionString().find(u"p;w"), UnicodeString::npos);
    EXPECT_EQ(c->Get_Properties()->Get_Item(OleVariant(u"User Name"))->Get_Value().AsString(), role);
}

// A user name reaches PostgreSQL's driver in the form it reads as that
// name, or is refused saying why; so do database names outside ASCII.
TEST_F(AdoConnection, PostgresNamesReachTheServerAsGiven)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> admin = Open(Postgres().ConnectionString());
    const auto who = [](const IPtr<_Connection>& C, const UnicodeString& Sql) {
        OleVariant n;
        return C->Execute(Sql, n, adCmdText)->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsString();
    };
    for (const UnicodeString role : {u"u}x", u"a=b}", u" s p "}) {
        SCOPED_TRACE(U8(role));
        Exec(admin, u"DROP ROLE IF EXISTS \"" + role + u"\"");
        Exec(admin, u"CREATE ROLE \"" + role + u"\" LOGIN");
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(Postgres().ServerString(), role, u"", -1);
        EXPECT_EQ(U8(who(c, u"SELECT current_user")), U8(role));
    }
    for (const UnicodeString role : {u"u;x", u"{u"}) {
        SCOPED_TRACE(U8(role));
        IPtr<_Connection> c = CoConnection::Create();
        const auto refused = Raised([&] { c->Open(Postgres().ServerString(), role, u"", -1); });
        ASSERT_EQ(ErrorCode(refused), AdoErrorResult(3001));
        const std::string cause = U8(dynamic_cast<Com::EOleException*>(refused.get())->Cause());
        EXPECT_NE(cause.find("the user name (UID) holds"), std::string::npos) << cause;
        EXPECT_EQ(c->Get_State(), adStateClosed);
    }
    const UnicodeString database = u"donn\u00e9es-\u20ac";
    Exec(admin, u"DROP DATABASE IF EXISTS \"" + database + u"\"");
    Exec(admin, u"CREATE DATABASE \"" + database + u"\"");
    const UnicodeString server = u"Driver={PostgreSQL Unicode};Server=127.0.0.1;UID=postgres;Port=" +
                                 Rtl::IntToStr(Postgres().Port()) + u";Database=";
    EXPECT_EQ(U8(who(Open(server + database), u"SELECT current_database()")), U8(database));
    // A byte a walk hands out that is not UTF-8 has no form the driver reads.
    IPtr<_Connection> c = CoConnection::Create();
    const auto refused = Raised([&] { c->Open(server + Rtl::FromSystemName("donn\xE9" "es"), u"", u"", -1); });
    ASSERT_EQ(ErrorCode(refused), AdoErrorResult(3001));
    const std::string cause = U8(dynamic_cast<Com::EOleException*>(refused.get())->Cause());
    EXPECT_NE(cause.find("value of Database holds a byte that is not UTF-8"), std::string::npos) << cause;
}

// A value pasted after Database=, or given as the user name, brings no key
// that runs SQL as the driver connects, and no second Server or Port,
// which would send the login to another host: a listener here that must
// never be reached.
TEST_F(AdoConnection, PostgresKeysThatRunSqlOrComeTwiceAreRefused)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    TestSupport::TLoopbackListener elsewhere;
    ASSERT_NE(elsewhere.Port(), 0);
    const UnicodeString other = Rtl::IntToStr(elsewhere.Port()), create = u"{CREATE TABLE pwned (a INTEGER)}";
    const UnicodeString server = u"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + Rtl::IntToStr(Postgres().Port());
    const struct {
        UnicodeString Given, UserID;
        std::string Cause;
    } cases[] = {
        {server + u";UID=postgres;Database=postgres;ConnSettings=" + create, u"", "key ConnSettings is refused"},
        {server + u";UID=postgres;Database=postgres;a6=" + create, u"", "key A6 is refused"},
        {server + u";UID=postgres;Database=postgres;Server=127.0.0.1;Port=" + other, u"", "key Server twice"},
        {server + u";UID=postgres;Database=postgres;Port=" + other, u"", "key Port twice"},
        {server + u";UID=postgres;Database=postgres;Servername=localhost", u"", "key Server twice (as Server and Servername)"},
        {server + u";UID=postgres;Database=postgres;Username=other", u"", "key UID twice (as UID and Username)"},
        {server + u";Database=postgres", u"postgres;ConnSettings=" + create, "the user name (UID) holds"},
        {server + u";Database=postgres", u"postgres;Port=" + other, "the user name (UID) holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Given) + " | " + U8(c.UserID));
        IPtr<_Connection> connection = CoConnection::Create();
        connection->Set_ConnectionTimeout(3);
        const auto refused = Raised([&] { connection->Open(c.Given, c.UserID, u"", -1); });
        EXPECT_EQ(ErrorCode(refused), AdoErrorResult(3001));
        if (auto* e = dynamic_cast<Com::EOleException*>(refused.get())) {
            EXPECT_NE(U8(e->Cause()).find(c.Cause), std::string::npos) << U8(e->Cause());
        }
        EXPECT_EQ(connection->Get_State(), adStateClosed);
        EXPECT_FALSE(elsewhere.Reached());
    }
    EXPECT_EQ(Scalar(Open(Postgres().ConnectionString()), u"SELECT COUNT(*) FROM pg_tables WHERE tablename = 'pwned'"), 0);
}

// Keys that make PostgreSQL's driver write logs, the password among them,
// into files others may read are refused under every name the driver
// takes: no log of the run holds the password.
TEST_F(AdoConnection, PostgresKeysThatWriteLogsAreRefused)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    // The driver's logs of this process that hold the password.
    const auto logs = [] {
        std::vector<std::string> found;
        const std::string mine = std::to_string(::getpid()) + ".log";
        for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
            const std::string name = entry.path().filename().string();
            if ((name.starts_with("mylog_") || name.starts_with("psqlodbc_")) && name.ends_with(mine) &&
                TestSupport::ReadFile(entry.path()).find("Tl-s3cret") != std::string::npos)
                found.push_back(name);
        }
        return found;
    };
    for (const char* key : {"Debug=1", "commlog = 1", "B2=1", "b3=1", "CX=0fffffff"}) {
        SCOPED_TRACE(key);
        IPtr<_Connection> connection = CoConnection::Create();
        const auto refused = Raised([&] { connection->Open(Postgres().ConnectionString() + u";" + Rtl::FromUtf8(key), u"", u"Tl-s3cret", -1); });
        EXPECT_EQ(ErrorCode(refused), AdoErrorResult(3001));
        const std::string name = std::string(key).substr(0, std::string(key).find('='));
        if (auto* e = dynamic_cast<Com::EOleException*>(refused.get())) {
            std::string bare = name;
            std::erase(bare, ' ');
            EXPECT_NE(U8(Rtl::LowerCase(e->Cause())).find("key " + U8(Rtl::LowerCase(Rtl::FromUtf8(bare)))), std::string::npos)
                << U8(e->Cause());
        }
    }
    IPtr<_Connection> connection = CoConnection::Create();
    connection->Open(Postgres().ConnectionString(), u"", u"Tl-s3cret", -1);
    EXPECT_EQ(Scalar(connection, u"SELECT 1"), 1);
    connection->Close();
    EXPECT_EQ(logs(), std::vector<std::string>{});
}

// A proxy on 127.0.0.1 before the test's server that passes everything on
// until a client sends Marker; from then on that connection hears nothing.
// It runs in a child process, so that its sockets are not the program's.
class TSilencingProxy {
public:
    TSilencingProxy(int Target, std::string Marker) : FTarget(Target), FMarker(std::move(Marker))
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(FListener, 8) == 0 &&
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            FPort = ntohs(address.sin_port);
        FChild = ::fork();
        if (FChild == 0) {
            Run();
            ::_exit(0);
        }
    }
    ~TSilencingProxy()
    {
        if (FChild > 0) {
            ::kill(FChild, SIGKILL);
            ::waitpid(FChild, nullptr, 0);
        }
        ::close(FListener);
    }
    int Port() const { return FPort; }

private:
    void Run()
    {
        struct TPair {
            int Client, Server;
            bool Silent = false;
        };
        std::vector<TPair> pairs;
        for (;;) {
            std::vector<pollfd> polled{{FListener, POLLIN, 0}};
            for (const TPair& p : pairs) {
                polled.push_back({p.Client, POLLIN, 0});
                polled.push_back({p.Server, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
            if (polled[0].revents & POLLIN) {
                const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(FTarget));
                if (client >= 0 && server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                    pairs.push_back({client, server});
            }
            for (size_t i = 0; i < pairs.size() && 2 * i + 2 < polled.size() + 1; ++i) {
                for (const bool fromClient : {true, false}) {
                    if (!(polled[1 + 2 * i + (fromClient ? 0 : 1)].revents & (POLLIN | POLLHUP))) continue;
                    char buffer[65536];
                    const ssize_t n = ::read(fromClient ? pairs[i].Client : pairs[i].Server, buffer, sizeof buffer);
                    if (n <= 0) continue;
                    if (fromClient && std::string_view(buffer, static_cast<size_t>(n)).find(FMarker) != std::string_view::npos)
                        pairs[i].Silent = true;
                    if (!pairs[i].Silent)
                        (void)!::write(fromClient ? pairs[i].Server : pairs[i].Client, buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    int FTarget, FListener = -1, FPort = 0;
    std::string FMarker;
    pid_t FChild = -1;
};

// A server that goes silent after a query holds Execute no longer than the
// command's time-out and a little more: it fails with the time-out error.
TEST_F(AdoConnection, ASilentServerKeepsToTheTimeOut)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    TSilencingProxy proxy(Postgres().Port(), "tl-silence");
    ASSERT_NE(proxy.Port(), 0);
    const std::string s = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(proxy.Port()) +
                          ";Database=postgres;UID=postgres";
    IPtr<_Connection> c = Open(Rtl::FromUtf8(s));
    c->Set_CommandTimeout(2);
    EXPECT_EQ(Scalar(c, u"SELECT 1"), 1);
    const auto [code, seconds] = Timed([&] { Scalar(c, u"SELECT 'tl-silence'"); });
    EXPECT_EQ(code, Platform::Ado::TimeoutResult);
    // Half a second past the time-out, and room for a loaded machine.
    EXPECT_LT(seconds, 6.0);
}

// A copy to or from the program would leave PostgreSQL's driver waiting
// for ever: it fails at once naming the statement, and the connection
// serves on.
TEST_F(AdoConnection, PostgresCopyThroughTheProgramFailsAtOnce)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> c = Open(Postgres().ConnectionString());
    Exec(c, u"CREATE TEMPORARY TABLE copied (a INTEGER)");
    const struct {
        const char16_t* Sql;
        const char* Statement;   // as the cause names it
        const char16_t* Setting = nullptr;
    } copies[] = {
        {u"COPY copied FROM STDIN", "COPY copied FROM STDIN"},
        {u"copy copied to stdout", "copy copied to stdout"},
        {u"/* first; */ COPY (SELECT 'x;y') TO\n STDOUT WITH (FORMAT csv) -- out",
         "COPY (SELECT 'x;y') TO\n STDOUT WITH (FORMAT csv) -- out"},
        {u"SELECT 1; COPY copied (a) FROM stdin;", "COPY copied (a) FROM stdin"},
        // Where a backslash escapes in a plain quoted text, the first text ends at its third quote.
        {u"SELECT '\\''; COPY copied FROM STDIN; --'", "COPY copied FROM STDIN", u"SET standard_conforming_strings = off"},
    };
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.Statement);
        if (copy.Setting) Exec(c, copy.Setting);
        // A call that never ends can be ended by nothing but the end of the
        // test process, whose static objects' ends stop the server.
        auto ended = std::async(std::launch::async, [&] { return Raised([&] { Exec(c, copy.Sql); }); });
        if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the statement did not end";
            std::exit(1);
        }
        const auto raised = ended.get();
        EXPECT_EQ(ErrorCode(raised), AdoErrorResult(3251));
        if (auto* e = dynamic_cast<Com::EOleException*>(raised.get())) {
            EXPECT_NE(U8(e->Cause()).find(copy.Statement), std::string::npos) << U8(e->Cause());
        }
    }
    // A copy's words in a text, a name or a comment are no copy.
    EXPECT_EQ(Scalar(c, u"SELECT length('COPY copied FROM STDIN') AS stdin /* ; COPY copied TO STDOUT */"), 22);
    EXPECT_EQ(Scalar(c, u"SELECT 2 AS stdin -- ; COPY copied TO STDOUT"), 2);
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM copied"), 0);
}

namespace {

// A recordset of Sql on C with cursor type Cursor, read-only.
IPtr<_Recordset> OpenReadOnly(const IPtr<_Connection>& C, const UnicodeString& Sql, int32_t Cursor)
{
    IPtr<_Recordset> rs = CoRecordset::Create();
    rs->Open(OleVariant(Sql), OleVariant(C.Query<Com::IDispatch>()), Cursor, adLockReadOnly, adCmdText);
    return rs;
}

// The server cursors open on C's session (read through a static recordset,
// which declares none of its own).
int32_t ServerCursors(const IPtr<_Connection>& C)
{
    return FirstValue(OpenReadOnly(C, u"SELECT COUNT(*) FROM pg_cursors", adOpenStatic)).AsInteger();
}

// The heap a walk over every row of Sql on C takes at its peak: the
// allocator's exact peak under AddressSanitizer, and in any build the most
// seen live now and then during the walk.
size_t WalkPeak(const IPtr<_Connection>& C, const UnicodeString& Sql, int64_t& Rows)
{
    const size_t before = TestSupport::HeapInUse();
    TestSupport::THeapPeak peak;
    size_t sampled = 0;
    Rows = 0;
    // The walk measures memory, not time: a busy machine may take long.
    C->Set_CommandTimeout(0);
    {
        OleVariant n;
        IPtr<_Recordset> rs = C->Execute(Sql, n, adCmdText);
        for (; !rs->Get_EOF(); rs->MoveNext())
            if (++Rows % 1000 == 1) {
                const size_t now = TestSupport::HeapInUse();
                if (now > before) sampled = std::max(sampled, now - before);
            }
    }
    return std::max(sampled, peak.Growth());
}

}  // namespace

// A forward-only result on PostgreSQL comes in batches through a server
// cursor, so a walk over a million rows holds a batch at a time; the
// driver itself holds the whole result when the connection string says so.
TEST_F(AdoConnection, AForwardOnlyWalkOnPostgresHoldsABatchAtATime)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    const UnicodeString sql = u"SELECT i, repeat('x', 250) AS t FROM generate_series(1, 1000000) AS i";
    constexpr size_t Bound = 100u << 20;
    int64_t rows = 0;
    const size_t batched = WalkPeak(Open(Postgres().ConnectionString()), sql, rows);
    EXPECT_EQ(rows, 1000000);
    EXPECT_LT(batched, Bound);
    const size_t whole = WalkPeak(Open(Postgres().ConnectionString() + u";UseDeclareFetch=0"), sql, rows);
    EXPECT_EQ(rows, 1000000);
    EXPECT_GT(whole, Bound);
}

// While a batched walk is open, the same connection runs other work as
// before: writes under auto-commit are committed at once, a second
// recordset walks beside it, transactions begin, commit and roll back, a
// statement fails, and the walk reads every row to its end.
TEST_F(AdoConnection, WorkBesideABatchedWalkOnPostgres)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> c = Open(Postgres().ConnectionString());
    IPtr<_Connection> other = Open(Postgres().ConnectionString());
    Exec(c, u"DROP TABLE IF EXISTS beside");
    Exec(c, u"CREATE TABLE beside (id INTEGER)");
    OleVariant n;
    // Each stretch of the walk below crosses a batch (1000 rows).
    IPtr<_Recordset> walk = c->Execute(u"SELECT i FROM generate_series(1, 5000) AS i", n, adCmdText);
    const auto current = [](const IPtr<_Recordset>& Rs) { return FirstValue(Rs).AsInteger(); };
    EXPECT_EQ(ServerCursors(c), 1);
    int32_t expected = 1;
    const auto step = [&](int32_t Moves) {
        for (; Moves > 0; --Moves, ++expected) {
            ASSERT_FALSE(walk->Get_EOF());
            ASSERT_EQ(current(walk), expected);
            walk->MoveNext();
        }
    };
    step(1100);
    Exec(c, u"INSERT INTO beside VALUES (1)");
    EXPECT_EQ(Scalar(other, u"SELECT COUNT(*) FROM beside"), 1);
    IPtr<_Recordset> second = c->Execute(u"SELECT i FROM generate_series(1, 3000) AS i", n, adCmdText);
    for (int32_t i = 1; i <= 2500; ++i, second->MoveNext()) ASSERT_EQ(current(second), i);
    step(1100);
    c->BeginTrans();
    Exec(c, u"INSERT INTO beside VALUES (2)");
    step(1100);
    c->CommitTrans();
    EXPECT_EQ(Scalar(other, u"SELECT COUNT(*) FROM beside"), 2);
    c->BeginTrans();
    Exec(c, u"INSERT INTO beside VALUES (3)");
    EXPECT_NE(ErrorCode(Raised([&] { Exec(c, u"SELECT 1 / 0"); })), 0);
    step(1100);
    c->RollbackTrans();
    EXPECT_EQ(Scalar(other, u"SELECT COUNT(*) FROM beside"), 2);
    // A recordset opened inside a transaction outlives its rollback.
    c->BeginTrans();
    IPtr<_Recordset> inside = c->Execute(u"SELECT i FROM generate_series(1, 300) AS i", n, adCmdText);
    inside->MoveNext();
    c->RollbackTrans();
    for (int32_t i = 2; i <= 300; ++i, inside->MoveNext()) ASSERT_EQ(current(inside), i);
    EXPECT_TRUE(inside->Get_EOF());
    step(5000 - expected + 1);
    EXPECT_TRUE(walk->Get_EOF());
    EXPECT_EQ(current(second), 2501);
}

// Statements PostgreSQL declares no cursor over still answer their rows
// forward-only, once; a static recordset holds its rows itself; a
// connection string that names UseDeclareFetch is obeyed.
TEST_F(AdoConnection, StatementsWithoutACursorAndTheUsersOwnSetting)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> c = Open(Postgres().ConnectionString());
    Exec(c, u"DROP TABLE IF EXISTS nocursor");
    Exec(c, u"DROP TABLE IF EXISTS copied");
    Exec(c, u"CREATE TABLE nocursor (id INTEGER)");
    OleVariant n;
    EXPECT_EQ(Column(c->Execute(u"WITH x AS (INSERT INTO nocursor VALUES (7), (8) RETURNING id) SELECT id FROM x ORDER BY id", n,
                                adCmdText),
                     u"id"),
              (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(c->Execute(u"SELECT id INTO copied FROM nocursor", n, adCmdText)->Get_State(), adStateClosed);
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM nocursor"), 2);
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM copied"), 2);

    IPtr<_Connection> own = Open(Postgres().ConnectionString() + u";UseDeclareFetch=0");
    IPtr<_Recordset> rs = own->Execute(u"SELECT id FROM nocursor", n, adCmdText);
    EXPECT_EQ(ServerCursors(own), 0);
    IPtr<_Recordset> batched = c->Execute(u"SELECT id FROM nocursor", n, adCmdText);
    EXPECT_EQ(ServerCursors(c), 1);
    batched = nullptr;
    IPtr<_Recordset> forward = OpenReadOnly(c, u"SELECT id FROM nocursor", adOpenForwardOnly);
    EXPECT_EQ(ServerCursors(c), 1);
    forward = nullptr;
    IPtr<_Recordset> held = OpenReadOnly(c, u"SELECT id FROM nocursor", adOpenStatic);
    EXPECT_EQ(ServerCursors(c), 0);
    EXPECT_EQ(held->Get_RecordCount(), 2);
}

// A date or number the field's type cannot hold raises 3421 at the move
// that reads it, never turns into another date; a number beyond 96 bits is
// a Double; what fits reads exactly.
TEST_F(AdoConnection, DatesAndNumbersBeyondTheirTypeOnPostgres)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> c = Open(Postgres().ConnectionString());
    const auto date = [](uint16_t Y, uint16_t M, uint16_t D, uint16_t H = 0, uint16_t N = 0, uint16_t S = 0, uint16_t Ms = 0) {
        return Rtl::EncodeDateTime(Y, M, D, H, N, S, Ms);
    };
    const int32_t refused = AdoErrorResult(3421);
    // psqlODBC reads a date's text itself, four digits of year at most: it
    // hands over one it cannot read as a text with a year, month or day of
    // 0 (or -infinity as 9999 BC). The cause says so; a text that is the
    // value is shown as the value.
    const std::string unread = "the field moment holds a date outside the years 1 to 9999 that the driver cannot read: "
                               "it hands it over as ";
    const auto held = [](const std::string& Text) { return "the field moment holds " + Text + ", which is not a date from the year 1 to 9999."; };
    const struct {
        const char* Sql;
        int32_t Error;
        double Date;
        std::string Cause = {};
    } dates[] = {
        {"'-infinity'::timestamp", refused, 0, unread + "9999-01-01 00:00:00 BC."},
        {"'-infinity'::date", refused, 0, unread + "0000-00-00."},
        {"'infinity'::date", refused, 0, unread + "0000-00-00."},
        {"'294276-01-01'::timestamp", refused, 0, unread + "0000-00-00 00:00:00."},
        {"'10000-01-01'::date", refused, 0, unread + "1000-00-00."},
        {"'12000-06-01'::date", refused, 0, unread + "1200-00-00."},
        {"'12000-01-01 00:00:00'::timestamp", refused, 0, unread + "0000-00-00 00:00:00."},
        {"'10000-01-01 10:00'::timestamp", refused, 0, unread + "0000-00-00 00:00:00."},
        {"'4713-01-01 10:00:00 BC'::timestamp", refused, 0, held("4713-01-01 10:00:00 BC")},
        {"'0001-01-01 BC'::timestamp", refused, 0, held("0001-01-01 00:00:00 BC")},
        // psqlODBC itself hands these over as valid dates (the greatest
        // timestamp it knows, and the date without its era): the layer
        // cannot tell them from those dates.
        {"'infinity'::timestamp", 0, date(9999, 12, 31, 23, 59, 59)},
        {"'4713-01-01 BC'::date", 0, date(4713, 1, 1)},
        {"'0001-01-01'::date", 0, date(1, 1, 1)},
        {"'0001-01-01 00:00:01'::timestamp", 0, date(1, 1, 1, 0, 0, 1)},
        {"'9999-12-31 23:59:59.999'::timestamp", 0, date(9999, 12, 31, 23, 59, 59, 999)},
        {"'1899-12-29 06:00:00.25'::timestamp", 0, date(1899, 12, 29, 6, 0, 0, 250)},
        {"'24:00:00'::time", 0, 1.0},
        {"'13:14:15.5'::time", 0, date(1899, 12, 30, 13, 14, 15, 500)},
    };
    for (const auto& x : dates) {
        SCOPED_TRACE(x.Sql);
        OleVariant n, value;
        const auto raised = Raised([&] {
            value = FirstValue(c->Execute(u"SELECT " + Rtl::FromUtf8(x.Sql) + u" AS moment", n, adCmdText));
        });
        EXPECT_EQ(ErrorCode(raised), x.Error);
        if (x.Error != 0) {
            // ADO's message; the cause names the number, the field and what the driver handed over.
            auto* e = dynamic_cast<Com::EOleException*>(raised.get());
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->Message(), Platform::Ado::AdoErrorText(3421));
            EXPECT_EQ(U8(e->Cause()), "ADO error 3421: " + x.Cause);
            continue;
        }
        ASSERT_EQ(value.VarType(), Com::VT_DATE);
        EXPECT_EQ(value.VDouble(), x.Date);
    }

    const struct {
        const char* Literal;
        bool Exact;   // a DECIMAL with these digits; else a Double
        double Near;
        const char* Digits = nullptr;   // the DECIMAL's text where it is not the literal
    } numbers[] = {
        {"123456789012345678901234567890.123", false, 123456789012345678901234567890.123},
        {"0.1234567890123456789012345678901", false, 0.1234567890123456789012345678901},
        {"79228162514264337593543950336", false, 79228162514264337593543950336.0},
        {"79228162514264337593543950335", true, 0},
        {"-7922816251426433759354395033.5", true, 0},
        {"0.0000000000000000000000000001", true, 0},
        // Zeros beyond the 28th place change nothing.
        {"1.5000000000000000000000000000000000", true, 0, "1.5000000000000000000000000000"},
    };
    // The same in a decimal-comma locale.
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        TestSupport::InLocaleSettings(locale, [&] {
            for (const auto& x : numbers) {
                SCOPED_TRACE(std::string(locale) + " " + x.Literal);
                OleVariant n;
                const OleVariant value =
                    FirstValue(c->Execute(u"SELECT " + Rtl::FromUtf8(x.Literal) + u"::numeric", n, adCmdText));
                if (!x.Exact) {
                    ASSERT_EQ(value.VarType(), Com::VT_R8);
                    EXPECT_EQ(value.AsDouble(), x.Near);
                    continue;
                }
                ASSERT_EQ(value.VarType(), Com::VT_DECIMAL);
                EXPECT_EQ(U8(value.VDecimal().ToString()), x.Digits ? x.Digits : x.Literal);
            }
        });
    }

    // A walk raises at the row it cannot read and reads on at the next move;
    // a static recordset holding such a row does not open.
    const UnicodeString sql =
        u"SELECT d FROM (VALUES (1, '2001-02-03'::date), (2, '10000-01-01'), (3, '2003-04-05')) AS v (k, d) ORDER BY k";
    OleVariant n;
    IPtr<_Recordset> walk = c->Execute(sql, n, adCmdText);
    const auto value = [&] { return FirstValue(walk); };
    EXPECT_EQ(value().AsDateTime(), date(2001, 2, 3));
    EXPECT_EQ(ErrorCode(Raised([&] { walk->MoveNext(); })), refused);
    EXPECT_EQ(ErrorCode(Raised([&] { value(); })), AdoErrorResult(3021));
    walk->MoveNext();
    EXPECT_EQ(value().AsDateTime(), date(2003, 4, 5));
    EXPECT_EQ(ErrorCode(Raised([&] { OpenReadOnly(c, sql, adOpenStatic); })), refused);
}

// A read through a server cursor keeps to the command's time-out, and the
// connection goes on working after it ran out.
TEST_F(AdoConnection, ABatchedReadKeepsToItsTimeOut)
{
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> holder = Open(Postgres().ConnectionString());
    Exec(holder, u"DROP TABLE IF EXISTS waited");
    Exec(holder, u"CREATE TABLE waited (v INTEGER)");
    Exec(holder, u"INSERT INTO waited VALUES (1)");
    holder->BeginTrans();
    Exec(holder, u"LOCK TABLE waited IN ACCESS EXCLUSIVE MODE");
    IPtr<_Connection> reader = Open(Postgres().ConnectionString());
    reader->Set_CommandTimeout(2);
    OleVariant n;
    const auto [code, seconds] = Timed([&] { reader->Execute(u"SELECT v FROM waited", n, adCmdText); });
    EXPECT_EQ(code, Platform::Ado::TimeoutResult);
    EXPECT_LT(seconds, 5.0);
    holder->RollbackTrans();
    EXPECT_EQ(Column(reader->Execute(u"SELECT v FROM waited", n, adCmdText), u"v"), std::vector<std::string>{"1"});
    EXPECT_EQ(ServerCursors(reader), 0);
}
