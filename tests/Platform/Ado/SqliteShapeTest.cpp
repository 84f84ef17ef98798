// What a SQLite query gives after its table changed shape between two runs
// on one connection: exactly what a connection opened afresh gives, whether
// the script changed the table or another connection did, and whether the
// query came as a text, a table name or a command run again.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "support/Raised.h"

namespace {

namespace fs = std::filesystem;
using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

class SqliteShape : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Ado::RegisterAdoClasses();
        FFolder = fs::temp_directory_path() /
                  ("tl-shape-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FFolder);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(FFolder, ec);
    }

    std::string Path() const { return (FFolder / "shape.db").string(); }
    IPtr<_Connection> Open() const
    {
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(Rtl::FromUtf8("Driver=SQLite3;Database=" + Path()), u"", u"", -1);
        return c;
    }
    // Statements run by a connection of the test's own, as another program would.
    void Elsewhere(const std::string& Statements) const
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, Statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    fs::path FFolder;
};

void Exec(const IPtr<_Connection>& C, const std::string& Statements)
{
    OleVariant n;
    size_t from = 0;
    while (from < Statements.size()) {
        const size_t semi = Statements.find(';', from);
        const std::string one = Statements.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        if (one.find_first_not_of(' ') != std::string::npos) C->Execute(Rtl::FromUtf8(one), n, adCmdText | adExecuteNoRecords);
        from = semi == std::string::npos ? Statements.size() : semi + 1;
    }
}

// How a query came to the connection.
enum class TWay { Text, Table, Command };

// Every name, type and value of what the query on table t answers, as text.
std::vector<std::string> Shown(const IPtr<_Connection>& C, TWay Way, const IPtr<_Command>& Kept = nullptr)
{
    IPtr<_Recordset> rs;
    OleVariant n;
    switch (Way) {
    case TWay::Text: rs = C->Execute(u"SELECT * FROM t", n, adCmdText); break;
    case TWay::Table:
        rs = CoRecordset::Create();
        rs->Open(OleVariant(u"t"), OleVariant(C.Query<Com::IDispatch>()), adOpenForwardOnly, adLockReadOnly, adCmdTable);
        break;
    case TWay::Command: rs = Kept->Execute(n, OleVariant::EmptyParam(), adCmdText); break;
    }
    std::vector<std::string> shown;
    const IPtr<Fields> fields = rs->Get_Fields();
    for (int32_t i = 0; i < fields->Get_Count(); ++i) {
        const IPtr<Field> f = fields->Get_Item(OleVariant(i));
        shown.push_back(U8(f->Get_Name()) + ":" + std::to_string(f->Get_Type()));
    }
    for (; !rs->Get_EOF(); rs->MoveNext())
        for (int32_t i = 0; i < fields->Get_Count(); ++i) {
            const OleVariant v = fields->Get_Item(OleVariant(i))->Get_Value();
            shown.push_back(std::to_string(v.VarType()) + "=" + (v.IsNull()    ? std::string("null")
                                                         : v.IsArray() ? std::to_string(v.VArray().Count()) + " bytes"
                                                                       : U8(v.AsString())));
        }
    rs->Close();
    return shown;
}

struct TChange {
    const char* Case;
    const char* Before;   // makes and fills t
    const char* Change;   // changes t's shape
};
const TChange Changes[] = {
    {"made again with fewer columns", "CREATE TABLE t (a TEXT, b INTEGER, c REAL, d BLOB); INSERT INTO t VALUES ('1', 2, 3.5, x'04')",
     "DROP TABLE t; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x'); INSERT INTO t VALUES ('yy')"},
    {"a column added", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)",
     "ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'new'"},
    {"made again with other declared types", "CREATE TABLE t (a INTEGER, b REAL); INSERT INTO t VALUES (7, 1.5)",
     "DROP TABLE t; CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES ('007', '1.50')"},
    {"made again with more columns", "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')",
     "DROP TABLE t; CREATE TABLE t (a TEXT, b BLOB, c INTEGER, d REAL); INSERT INTO t VALUES ('y', x'00ff', 5, 2.5)"},
};

// A query run before and after its table changed, on one connection,
// answers what a fresh connection answers, the change made by the script
// itself or by another connection between the runs.
TEST_F(SqliteShape, AQueryAfterItsTableChangedSeesTheChange)
{
    for (const TChange& change : Changes)
        for (const TWay way : {TWay::Text, TWay::Table, TWay::Command})
            for (const bool elsewhere : {false, true}) {
                SCOPED_TRACE(std::string(change.Case) + (way == TWay::Text ? ", text" : way == TWay::Table ? ", table" : ", command") +
                             (elsewhere ? ", changed elsewhere" : ", changed by the script"));
                fs::remove(Path());
                Elsewhere(change.Before);
                const IPtr<_Connection> c = Open();
                IPtr<_Command> kept = CoCommand::Create();
                kept->_Set_ActiveConnection(c.get());
                kept->Set_CommandText(u"SELECT * FROM t");
                kept->Set_Prepared(-1);
                for (int run = 0; run < 2; ++run) Shown(c, way, kept);
                if (elsewhere) Elsewhere(change.Change);
                else Exec(c, change.Change);
                const std::vector<std::string> fresh = Shown(Open(), TWay::Text);
                for (int run = 0; run < 2; ++run) EXPECT_EQ(Shown(c, way, kept), fresh) << "run " << run;
            }
}

// The kept statements against a connection opened afresh, on generated
// changes: tables made again with other columns and types, columns added,
// by the script or by another connection, each followed by queries in
// every way and by rows added through a command run again; in WAL mode,
// where the other cases run with a rollback journal.
TEST_F(SqliteShape, KeptStatementsAnswerWhatAFreshConnectionDoes)
{
    std::mt19937 random(153);
    const auto pick = [&](int Count) { return static_cast<int>(random() % static_cast<unsigned>(Count)); };
    const char* const types[] = {"INTEGER", "TEXT", "REAL", "BLOB", "", "VARCHAR(10)"};
    const char* const values[] = {"1", "'007'", "2.5", "x'0a0b'", "NULL", "'word'"};
    Elsewhere("PRAGMA journal_mode = WAL; CREATE TABLE t (k INTEGER)");
    const IPtr<_Connection> c = Open();
    IPtr<_Command> kept = CoCommand::Create(), insert = CoCommand::Create();
    kept->_Set_ActiveConnection(c.get());
    kept->Set_CommandText(u"SELECT * FROM t");
    kept->Set_Prepared(-1);
    insert->_Set_ActiveConnection(c.get());
    insert->Set_CommandText(u"INSERT INTO t (k) VALUES (7)");
    int columns = 1;
    for (int step = 0; step < 40; ++step) {
        std::string change;
        if (pick(3) == 0) {
            change = "ALTER TABLE t ADD COLUMN c" + std::to_string(columns++) + " " + types[pick(6)] + " DEFAULT " +
                     values[pick(5)];
        } else {
            columns = 1 + pick(5);
            std::string made = "k INTEGER", row = "1";
            for (int i = 1; i < columns; ++i) {
                made += ", c" + std::to_string(i) + " " + types[pick(6)];
                row += std::string(", ") + values[pick(6)];
            }
            change = "DROP TABLE t; CREATE TABLE t (" + made + "); INSERT INTO t VALUES (" + row + ")";
        }
        const bool elsewhere = pick(2) == 0;
        SCOPED_TRACE("step " + std::to_string(step) + (elsewhere ? ", elsewhere: " : ": ") + change);
        if (elsewhere) Elsewhere(change);
        else Exec(c, change);
        for (int run = 0; run < 2; ++run) {
            OleVariant n;
            insert->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
        }
        const std::vector<std::string> fresh = Shown(Open(), TWay::Text);
        for (const TWay way : {TWay::Text, TWay::Table, TWay::Command}) EXPECT_EQ(Shown(c, way, kept), fresh);
    }
}

// A table made again by the script, its schema version then written back
// to what it was before, as a kept query was prepared: the query answers
// the table as it is, in every way, each time the change is made again.
TEST_F(SqliteShape, AKeptQueryFollowsATableWhoseSchemaVersionWasWrittenBack)
{
    Elsewhere("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d BLOB, e TEXT); INSERT INTO t VALUES ('1', 2, 3.5, x'04', '5')");
    const IPtr<_Connection> c = Open();
    OleVariant n;
    const int32_t version =
        c->Execute(u"PRAGMA schema_version", n, adCmdText)->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsInteger();
    IPtr<_Command> kept = CoCommand::Create();
    kept->_Set_ActiveConnection(c.get());
    kept->Set_CommandText(u"SELECT * FROM t");
    kept->Set_Prepared(-1);
    const std::string back = "; PRAGMA schema_version = " + std::to_string(version);
    for (const std::string made : {"CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('new')",
                                   "CREATE TABLE t (p INTEGER, q TEXT); INSERT INTO t VALUES (7, 'again')"}) {
        SCOPED_TRACE(made);
        for (const TWay way : {TWay::Text, TWay::Table, TWay::Command}) Shown(c, way, kept);
        Exec(c, "DROP TABLE t; " + made + back);
        const std::vector<std::string> fresh = Shown(Open(), TWay::Text);
        for (const TWay way : {TWay::Text, TWay::Table, TWay::Command})
            for (int run = 0; run < 2; ++run) EXPECT_EQ(Shown(c, way, kept), fresh) << "run " << run;
    }
}

// The names a kept query resolved change with the schemas of every
// database of its connection: a temporary table of the same name comes
// before the main one, and a table of an attached database changed by
// another connection is read as it is now.
TEST_F(SqliteShape, KeptQueriesFollowTemporaryAndAttachedSchemas)
{
    Elsewhere("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('main')");
    const std::string other = (FFolder / "other.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE u (a TEXT); INSERT INTO u VALUES ('other')", nullptr, nullptr, nullptr), SQLITE_OK);
    const IPtr<_Connection> c = Open();
    const auto first = [&](const UnicodeString& Query) {
        std::vector<std::string> shown;
        OleVariant n;
        const IPtr<_Recordset> rs = c->Execute(Query, n, adCmdText);
        const IPtr<Fields> fields = rs->Get_Fields();
        for (int32_t i = 0; i < fields->Get_Count(); ++i)
            shown.push_back(U8(fields->Get_Item(OleVariant(i))->Get_Name()) + "=" +
                            U8(fields->Get_Item(OleVariant(i))->Get_Value().AsString()));
        return shown;
    };
    for (int run = 0; run < 2; ++run) EXPECT_EQ(first(u"SELECT * FROM t"), std::vector<std::string>{"a=main"});
    Exec(c, "CREATE TEMP TABLE t (b TEXT, c TEXT); INSERT INTO temp.t VALUES ('temp', 'x')");
    EXPECT_EQ(first(u"SELECT * FROM t"), (std::vector<std::string>{"b=temp", "c=x"}));
    Exec(c, "DROP TABLE temp.t; ATTACH '" + other + "' AS o");
    for (int run = 0; run < 2; ++run) EXPECT_EQ(first(u"SELECT * FROM o.u"), std::vector<std::string>{"a=other"});
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE u ADD COLUMN b TEXT DEFAULT 'new'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(first(u"SELECT * FROM o.u"), (std::vector<std::string>{"a=other", "b=new"}));
    EXPECT_EQ(first(u"SELECT * FROM t"), std::vector<std::string>{"a=main"});
}

// Between the driver's preparing of a query and its run another program
// may change the table: SQLite then compiles the query again at its step,
// with columns the driver never read. The run fails naming the change, as
// long as the columns differ, where the driver read past them or gave the
// old ones; where the columns stayed as they were, it runs.
TEST_F(SqliteShape, AChangeBetweenPreparingAndRunningFailsNamingIt)
{
    Elsewhere("CREATE TABLE t (a INTEGER, b TEXT, c REAL, d BLOB); INSERT INTO t VALUES (1, '2', 3.5, x'04')");
    // The driver's calls are watched from the first connection the program makes.
    Open();
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    std::string text = "Driver=SQLite3;Database=" + Path();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)));
    const auto prepared = [&] {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        char query[] = "SELECT * FROM t";
        EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(query), SQL_NTS)));
        return stmt;
    };
    const auto message = [](SQLHSTMT Stmt) {
        SQLCHAR state[6] = {}, said[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, Stmt, 1, state, &native, said, sizeof said, &length);
        return std::string(reinterpret_cast<char*>(said));
    };
    // Fewer columns, other types: refused at every run, naming both.
    SQLHSTMT stmt = prepared();
    Elsewhere("DROP TABLE t; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('007')");
    for (int run = 0; run < 2; ++run) {
        const SQLRETURN rc = SQLExecute(stmt);
        const SQLRETURN fetched = SQL_SUCCEEDED(rc) ? SQLFetch(stmt) : rc;
        EXPECT_FALSE(SQL_SUCCEEDED(fetched)) << "run " << run;
        const std::string said = message(stmt);
        EXPECT_NE(said.find("SELECT * FROM t: a table it reads was changed"), std::string::npos) << said;
        EXPECT_NE(said.find("(a INTEGER, b TEXT, c REAL, d BLOB; now a TEXT)"), std::string::npos) << said;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // The same columns made again: the run reads the new rows.
    stmt = prepared();
    Elsewhere("DROP TABLE t; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << message(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << message(stmt);
    char value[16] = {};
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length)));
    EXPECT_STREQ(value, "x");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
