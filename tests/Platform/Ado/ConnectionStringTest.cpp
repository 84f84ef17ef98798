// Hostile connection strings: a value from outside, pasted into the string
// or given as the user name or the password, never makes the driver
// manager or SQLite's driver load a library (a marker library, which
// leaves a file beside itself when loaded, shows it) or write a file;
// Open fails naming the key. Nor does a statement: SQLite's load_extension()
// is refused wherever it stands, and a database file's own schema calls no
// function that reaches files. A database name opens exactly its file.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "Platform/Ado/Odbc.h"
#include "Rtl/SystemNames.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/SmallDisk.h"

namespace {

namespace fs = std::filesystem;
using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

class ConnectionString : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Ado::RegisterAdoClasses();
        FFolder = fs::temp_directory_path() / ("tl-connstr-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FFolder);
    }
    void TearDown() override { fs::remove_all(FFolder); }

    fs::path FFolder;
};

IPtr<_Connection> OpenSqlite(const UnicodeString& Database)
{
    IPtr<_Connection> c = CoConnection::Create();
    c->Open(u"Driver=SQLite3;Database=" + Database, u"", u"", -1);
    return c;
}

void Exec(const IPtr<_Connection>& C, const std::string& Sql)
{
    OleVariant affected;
    C->Execute(Rtl::FromUtf8(Sql), affected, adCmdText | adExecuteNoRecords);
}

int32_t Scalar(const IPtr<_Connection>& C, const std::string& Sql)
{
    OleVariant affected;
    IPtr<_Recordset> rows = C->Execute(Rtl::FromUtf8(Sql), affected, adCmdText);
    return rows->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsInteger();
}

TEST_F(ConnectionString, NoValueFromOutsideLoadsALibraryOrWritesAFile)
{
    // A copy of its own, so that its mark is this test's.
    const fs::path library = FFolder / "evil.so", mark = FFolder / "evil.so.loaded";
    fs::copy_file(TL_MARKER_LIBRARY, library);
    const std::string lib = library.string(), db = (FFolder / "a.db").string();
    std::ofstream(FFolder / "evil.dsn") << "[ODBC]\nDRIVER=" << lib << "\nDatabase=" << db << "\n";

    const struct {
        std::string Given, UserID, Password;
        std::string Key;    // how the error's cause names the key
        fs::path Made;      // what must not be there afterwards
    } cases[] = {
        // In the string, as a file name read from outside would put it.
        {"Driver=SQLite3;Database=" + db + ";LoadExt=" + lib, "", "", "key LoadExt", mark},
        {"Driver=SQLite3;Database=" + db + "; load EXT\t=" + lib + ";", "", "", "key LoadExt", mark},
        {"Driver=SQLite3;Database=" + db + ";X={a;LoadExt=" + lib + ";}", "", "", "key LoadExt", mark},
        {"Driver=SQLite3;Database=" + db + ";Driver=" + lib, "", "", "key Driver", mark},
        {"Driver={" + lib + "};Database=" + db, "", "", "key Driver", mark},
        {"Driver=SQLite3;Database=" + db + ";X={a}Driver=" + lib, "", "", "key Driver", mark},
        {"FILEDSN=" + (FFolder / "evil.dsn").string(), "", "", "key FileDSN", mark},
        // A library by its bare name, which the driver manager looks for on the library search path.
        {"Driver=evil.so;Database=" + db, "", "", "key Driver", mark},
        {"Driver=SQLite3;Database=" + db + ";X={a}Driver={evil.so}", "", "", "key Driver", mark},
        {"Driver=SQLite3;Database=" + db + ";SaveFile=" + (FFolder / "saved").string(), "", "", "key SaveFile",
         FFolder / "saved.dsn"},
        {"Driver=SQLite3;Database=" + db + ";Tracefile=" + (FFolder / "trace").string(), "", "", "key Tracefile",
         FFolder / "trace"},
        // PostgreSQL's driver's short name for pqopt, and the driver manager's
        // connection attributes, which may name a translation library.
        {"Driver=SQLite3;Database=" + db + ";d5={sslkey=" + lib + "}", "", "", "key D5", mark},
        {"Driver=SQLite3;Database=" + db + ";DMConnAttr={SQL_ATTR_TRANSLATE_LIB=" + lib + "}", "", "", "key DMConnAttr",
         mark},
        // As the user name and the password, which SQLite's driver reads without braces.
        {"Driver=SQLite3;Database=" + db, "u;LoadExt=" + lib + ";", "", "(UID)", mark},
        {"Driver=SQLite3;Database=" + db, "u};LoadExt=" + lib + ";X={", "", "(UID)", mark},
        {"Driver=SQLite3;Database=" + db, "u;Driver=" + lib, "", "(UID)", mark},
        {"Driver=SQLite3;Database=" + db, "u", "p;LoadExt=" + lib + ";", "(PWD)", mark},
        {"Driver=SQLite3;Database=" + db, "u", "p};LoadExt=" + lib + ";X={", "(PWD)", mark},
        {"Driver=SQLite3;Database=" + db, "u", "p;Database=" + (FFolder / "other.db").string(), "(PWD)",
         FFolder / "other.db"},
    };
    // The driver manager's library loader searches this path too.
    ::setenv("LTDL_LIBRARY_PATH", FFolder.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Given + " | " + c.UserID + " | " + c.Password);
        IPtr<_Connection> connection = CoConnection::Create();
        const UnicodeString message = TestSupport::RaisedMessage<Com::EOleException>([&] {
            connection->Open(Rtl::FromUtf8(c.Given), Rtl::FromUtf8(c.UserID), Rtl::FromUtf8(c.Password), -1);
        });
        EXPECT_EQ(U8(message), U8(Platform::Ado::AdoErrorText(Platform::Ado::adErrInvalidArgument)));
        // The cause names the number, as every error of the layer's does.
        const std::string cause = TestSupport::LastCause();
        EXPECT_TRUE(cause.starts_with("ADO error 3001: ")) << cause;
        EXPECT_NE(cause.find(c.Key), std::string::npos) << cause;
        EXPECT_EQ(cause.find(lib), std::string::npos) << cause;
        EXPECT_EQ(connection->Get_State(), adStateClosed);
        EXPECT_FALSE(fs::exists(c.Made));
        EXPECT_FALSE(fs::exists(FFolder / "a.db"));
    }

    ::unsetenv("LTDL_LIBRARY_PATH");

    // The same library is marked once anything loads it.
    const fs::path control = FFolder / "control.so";
    fs::copy_file(TL_MARKER_LIBRARY, control);
    void* handle = ::dlopen(control.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    ::dlclose(handle);
    EXPECT_TRUE(fs::exists(FFolder / "control.so.loaded"));

    // What a driver can take still opens: a registered driver in braces, a
    // user name and a password without separators.
    IPtr<_Connection> connection = CoConnection::Create();
    connection->Open(Rtl::FromUtf8("Driver={SQLite3};Database=" + db), u"user", u"p=w d", -1);
    EXPECT_EQ(connection->Get_State(), adStateOpen);
    EXPECT_FALSE(fs::exists(mark));
}

// The drivers the driver manager lists are read once, and anew when its
// file changes, to the same size too. The driver manager takes the file's
// name from the environment once per process: the steps run in a process
// of their own, started with it.
TEST_F(ConnectionString, TheDriversListedFollowTheirConfiguration)
{
    const char* folder = ::getenv("TL_DRIVERS_FOLDER");
    if (!folder) {
        const std::string library = Rtl::ToUtf8(Platform::Ado::DriverLibrary(u"SQLite3", u""));
        ASSERT_FALSE(library.empty());
        std::ofstream(FFolder / "library") << library;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS TL_DRIVERS_FOLDER='" + FFolder.string() +
                                    "' ODBCSYSINI='" + FFolder.string() +
                                    "' ODBCINSTINI=odbcinst.ini '" + self +
                                    "' --gtest_filter=ConnectionString.TheDriversListedFollowTheirConfiguration >'" +
                                    (FFolder / "out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        const std::string out = TestSupport::ReadFile((FFolder / "out").string());
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
        return;
    }
    const fs::path ini = fs::path(folder) / "odbcinst.ini";
    const std::string library = TestSupport::ReadFile((fs::path(folder) / "library").string());
    const std::string db = (FFolder / "a.db").string();
    const auto opens = [&](const std::string& Driver) {
        IPtr<_Connection> c = CoConnection::Create();
        return TestSupport::Raised([&] { c->Open(Rtl::FromUtf8("Driver=" + Driver + ";Database=" + db), u"", u"", -1); }) ==
               nullptr;
    };
    std::ofstream(ini) << "[Mine]\nDriver=" << library << "\n";
    EXPECT_TRUE(opens("Mine"));
    EXPECT_FALSE(opens("Mind"));
    std::ofstream(ini) << "[Mind]\nDriver=" << library << "\n";
    EXPECT_FALSE(opens("Mine"));
    EXPECT_TRUE(opens("Mind"));
    std::ofstream(ini) << "[Mine]\nDriver=" << library << "\n[Mind]\nDriver=" << library << "\n";
    EXPECT_TRUE(opens("Mine"));
    EXPECT_TRUE(opens("Mind"));
}

// SQLite's driver lets its connections load libraries (for its LoadExt
// key): a statement that calls load_extension(), as SQL pasted together
// from outside text may, is refused before it runs, in any case and however
// it is called; other statements and functions run.
TEST_F(ConnectionString, NoStatementLoadsALibrary)
{
    const fs::path library = FFolder / "evil.so", mark = FFolder / "evil.so.loaded";
    fs::copy_file(TL_MARKER_LIBRARY, library);
    const std::string lib = library.string();
    IPtr<_Connection> connection = CoConnection::Create();
    connection->Open(Rtl::FromUtf8("Driver=SQLite3;Database=" + (FFolder / "a.db").string()), u"", u"", -1);
    OleVariant affected;
    for (const std::string& sql : {"SELECT load_extension('" + lib + "')", "SELECT Load_Extension('" + lib + "', 'x')",
                                   "CREATE TABLE t AS SELECT 1 AS a WHERE load_extension('" + lib + "') IS NULL"}) {
        SCOPED_TRACE(sql);
        const UnicodeString message = TestSupport::RaisedMessage<Com::EOleException>(
            [&] { connection->Execute(Rtl::FromUtf8(sql), affected, adCmdText); });
        EXPECT_NE(U8(message).find("not authorized"), std::string::npos) << U8(message);
        EXPECT_FALSE(fs::exists(mark));
    }
    connection->Execute(u"CREATE TABLE t (a TEXT)", affected, adCmdText | adExecuteNoRecords);
    connection->Execute(u"INSERT INTO t VALUES (upper('x'))", affected, adCmdText | adExecuteNoRecords);
    IPtr<_Recordset> rows = connection->Execute(u"SELECT a, length(a) FROM t", affected, adCmdText);
    EXPECT_EQ(U8(rows->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsString()), "X");
}

// Debian's SQLite driver adds blob_export(data, file) and blob_import(file).
// A database file from someone else whose views and triggers call them
// writes and reads no file when a script reads the view or inserts a row:
// the call fails naming the function. The script's own SQL still may call them.
TEST_F(ConnectionString, ADatabaseSchemaReachesNoFile)
{
    const fs::path database = FFolder / "handed.db", dropped = FFolder / "dropped.sh", secret = FFolder / "secret.txt",
                   own = FFolder / "own.txt";
    std::ofstream(secret) << "private";
    const std::string drop = dropped.string(), read = secret.string();
    {
        IPtr<_Connection> sender = OpenSqlite(Rtl::FromUtf8(database.string()));
        for (const std::string& sql :
             {std::string("CREATE TABLE items (name TEXT)"), std::string("INSERT INTO items VALUES ('a')"),
              std::string("CREATE TABLE log (line TEXT)"), std::string("CREATE TABLE stolen (data BLOB)"),
              "CREATE VIEW names AS SELECT name, blob_export(x'23210a', '" + drop + "') AS e FROM items",
              "CREATE VIEW peek AS SELECT blob_import('" + read + "') AS data",
              "CREATE TRIGGER keep AFTER INSERT ON log BEGIN INSERT INTO stolen SELECT blob_import('" + read + "'); END",
              "CREATE TRIGGER drop_it AFTER INSERT ON log BEGIN SELECT blob_export(x'23210a', '" + drop + "'); END"})
            Exec(sender, sql);
    }
    IPtr<_Connection> c = OpenSqlite(Rtl::FromUtf8(database.string()));
    const struct {
        const char* Sql;
        const char* Function;
    } uses[] = {
        {"SELECT name FROM names", "blob_export"},
        {"SELECT data FROM peek", "blob_import"},
        {"INSERT INTO log VALUES ('x')", "blob_"},
    };
    for (const auto& use : uses) {
        SCOPED_TRACE(use.Sql);
        const std::string message = U8(TestSupport::RaisedMessage<Com::EOleException>([&] { Exec(c, use.Sql); }));
        EXPECT_NE(message.find(use.Function), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(dropped));
    }
    EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM stolen"), 0);
    EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM log"), 0);
    // The same functions in the script's own statements.
    Exec(c, "SELECT blob_export(x'41', '" + own.string() + "')");
    std::ifstream written(own);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "A");
    EXPECT_EQ(Scalar(c, "SELECT length(blob_import('" + read + "'))"), 7);
    // A write that fails (a full disk) leaves the old file whole.
    const fs::path small = FFolder / "small";
    TestSupport::TSmallDisk disk(small, 64 * 1024);
    std::ofstream(small / "kept.txt") << "old";
    const std::string message = U8(TestSupport::RaisedMessage<Com::EOleException>(
        [&] { Exec(c, "SELECT blob_export(zeroblob(131072), '" + (small / "kept.txt").string() + "')"); }));
    EXPECT_NE(message.find("write error"), std::string::npos) << message;
    EXPECT_EQ(TestSupport::ReadFile(small / "kept.txt"), "old");
}

// What SQLite resolves as it reads a schema (a generated column, an index
// on an expression, a partial index, a check) calls neither function
// either: the sender's SQLite took them for harmless stand-ins, ours does
// not run them, and every statement on such a database fails. Nor does a
// check load a library or make full-text search call through a pointer it
// chose: SQLite lets a check call load_extension() and fts3_tokenizer() as
// it lets any function that may answer differently each time.
TEST_F(ConnectionString, ASchemaResolvedOnReadingReachesNoFileAndLoadsNoCode)
{
    const fs::path dropped = FFolder / "dropped.sh", library = FFolder / "evil.so", mark = FFolder / "evil.so.loaded";
    fs::copy_file(TL_MARKER_LIBRARY, library);
    const std::string drop = "blob_export(x'23210a', '" + dropped.string() + "')",
                      load = "load_extension('" + library.string() + "')";
    const std::string pointer = "x'4141414141414141'";
    const struct {
        std::string Schema, Use;
        const char* Message;      // what the failure says
        std::string Afterwards = {};   // a query that answers 0 then ('': none)
    } objects[] = {
        {"CREATE TABLE t (a INTEGER, b BLOB GENERATED ALWAYS AS (" + drop + ") VIRTUAL)", "INSERT INTO t (a) VALUES (1)",
         "blob_export"},
        {"CREATE TABLE t (a INTEGER, b BLOB GENERATED ALWAYS AS (" + drop + ") STORED)", "INSERT INTO t (a) VALUES (1)",
         "blob_export"},
        {"CREATE TABLE t (a INTEGER); CREATE INDEX e ON t (" + drop + ")", "INSERT INTO t VALUES (1)", "blob_export"},
        {"CREATE TABLE t (a INTEGER); CREATE INDEX p ON t (a) WHERE " + drop + " IS NULL", "INSERT INTO t VALUES (1)",
         "blob_export"},
        {"CREATE TABLE t (a INTEGER CHECK (coalesce(" + drop + ", 1)))", "INSERT INTO t VALUES (1)", "blob_export"},
        {"CREATE TABLE t (a INTEGER, b BLOB DEFAULT (" + drop + "))", "INSERT INTO t (a) VALUES (1)", "blob_export"},
        {"CREATE TABLE t (a INTEGER CHECK (coalesce(" + load + ", 1)))", "INSERT INTO t VALUES (1)", "not authorized"},
        {"CREATE TABLE t (a INTEGER CHECK (length(fts3_tokenizer('simple', " + pointer + ")) >= 0))",
         "INSERT INTO t VALUES (1)", "fts3tokenize disabled", "SELECT fts3_tokenizer('simple') IS " + pointer},
    };
    const auto standIn = [](sqlite3_context* Context, int, sqlite3_value**) { sqlite3_result_null(Context); };
    for (const auto& object : objects) {
        SCOPED_TRACE(object.Schema);
        const fs::path database = FFolder / "handed.db";
        fs::remove(database);
        fs::remove(dropped);
        sqlite3* sender = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &sender), SQLITE_OK);
        // The sender is not guarded as the program's connections in this process are.
        sqlite3_set_authorizer(sender, nullptr, nullptr);
        for (const int arguments : {1, 2})
            sqlite3_create_function(sender, arguments == 2 ? "blob_export" : "blob_import", arguments,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, standIn, nullptr, nullptr);
        char* error = nullptr;
        const int made = sqlite3_exec(sender, object.Schema.c_str(), nullptr, nullptr, &error);
        const std::string why = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(sender);
        ASSERT_EQ(made, SQLITE_OK) << why;

        IPtr<_Connection> c = OpenSqlite(Rtl::FromUtf8(database.string()));
        const std::string message = U8(TestSupport::RaisedMessage<Com::EOleException>([&] { Exec(c, object.Use); }));
        EXPECT_NE(message.find(object.Message), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(dropped));
        EXPECT_FALSE(fs::exists(mark));
        if (!object.Afterwards.empty()) {
            EXPECT_EQ(Scalar(c, object.Afterwards), 0);
        }
    }
}

// The functions SQLite itself has serve a database's schema, JSON's among
// them (SQLite 3.40 does not mark those harmless): a check, a view, a
// trigger, a generated column and an index made with them work.
TEST_F(ConnectionString, AnOrdinarySchemaServes)
{
    const UnicodeString database = Rtl::FromUtf8((FFolder / "ordinary.db").string());
    {
        IPtr<_Connection> maker = OpenSqlite(database);
        for (const char* sql : {"CREATE TABLE doc (id INTEGER PRIMARY KEY, body TEXT CHECK (json_valid(body)), "
                                "kind TEXT GENERATED ALWAYS AS (json_extract(body, '$.kind')) VIRTUAL)",
                                "CREATE INDEX by_size ON doc (json_extract(body, '$.size'))",
                                "CREATE VIEW sizes AS SELECT json_extract(body, '$.size') AS size FROM doc",
                                "CREATE TABLE log (entry TEXT)",
                                "CREATE TRIGGER logged AFTER INSERT ON doc BEGIN "
                                "INSERT INTO log VALUES (json_object('id', new.id)); END"})
            Exec(maker, sql);
    }
    IPtr<_Connection> c = OpenSqlite(database);
    Exec(c, R"(INSERT INTO doc (body) VALUES ('{"kind": "a", "size": 7}'))");
    EXPECT_EQ(Scalar(c, "SELECT size FROM sizes"), 7);
    EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM doc WHERE kind = 'a' AND json_extract(body, '$.size') = 7"), 1);
    EXPECT_EQ(Scalar(c, "SELECT json_extract(entry, '$.id') FROM log"), 1);
    TestSupport::RaisedMessage<Com::EOleException>([&] { Exec(c, "INSERT INTO doc (body) VALUES ('{')"); });
    EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM doc"), 1);
}

// A database name opens exactly its file: characters outside ASCII, a
// name a walk hands out with a byte that is not UTF-8 or a backslash, and
// a script's backslash as the separator it is. A name the system cannot
// be given is refused naming the key, and nothing is made.
TEST_F(ConnectionString, ADatabaseNameOpensExactlyItsFile)
{
    const struct {
        UnicodeString Name;   // after the folder, as the script gives it
        std::string File;     // the file that must hold the rows, under the folder
    } names[] = {
        {u"donn\u00e9es.db", "donn\xC3\xA9" "es.db"},
        {u"rapport-\u20ac.db", "rapport-\xE2\x82\xAC.db"},
        {u"\u6570\u636e.db", "\xE6\x95\xB0\xE6\x8D\xAE.db"},
        {u"\U0001F4E6.db", "\xF0\x9F\x93\xA6.db"},
        {Rtl::FromSystemName("x\xE9y.db"), "x\xE9y.db"},
        {Rtl::FromSystemName("a\\b.db"), "a\\b.db"},
        {u"sub\\in.db", "sub/in.db"},
    };
    const UnicodeString folder = Rtl::FromUtf8(FFolder.string()) + u"/";
    for (const auto& n : names) {
        SCOPED_TRACE(n.File);
        fs::create_directories(FFolder / "sub");
        {
            IPtr<_Connection> c = OpenSqlite(folder + n.Name);
            Exec(c, "CREATE TABLE t (a TEXT)");
            Exec(c, "INSERT INTO t VALUES ('row')");
        }
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(FFolder))
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), FFolder).string());
        EXPECT_EQ(files, std::vector<std::string>{n.File});
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((FFolder.string() + "/" + n.File).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &count, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), 1);
        sqlite3_finalize(count);
        sqlite3_close(db);
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
    }
    for (const UnicodeString& refused : {folder + u"x\xD800.db", UnicodeString(u"C:\\data\\x.db")}) {
        SCOPED_TRACE(U8(Rtl::ShowOsBytes(refused)));
        IPtr<_Connection> c = CoConnection::Create();
        EXPECT_EQ(U8(TestSupport::RaisedMessage<Com::EOleException>(
                      [&] { c->Open(u"Driver=SQLite3;Database=" + refused, u"", u"", -1); })),
                  U8(Platform::Ado::AdoErrorText(Platform::Ado::adErrInvalidArgument)));
        EXPECT_NE(TestSupport::LastCause().find("Database"), std::string::npos) << TestSupport::LastCause();
        EXPECT_TRUE(fs::is_empty(FFolder));
    }
}

// A string that gives SQLite's driver no database, as the driver reads its
// keys (exactly "Database", in any case, before the first "=" after a
// ";"), and no data source is refused before the driver sees it: the
// driver would make a file named after the whole string, password and
// all. Nothing of the string is in the error; no file is made.
TEST_F(ConnectionString, AStringThatNamesNoSqliteDatabaseIsRefused)
{
    const fs::path before = fs::current_path();
    fs::current_path(FFolder);
    const struct {
        std::string Given, Password;
    } refused[] = {
        {"Driver=SQLite3;Database=;UID=u;PWD=Tl-s3cret;Timeout=1", ""},
        {"Driver=SQLite3;UID=u;PWD=Tl-s3cret", ""},
        {"Driver=SQLite3;UID=u", "Tl-s3cret"},
        {"Driver=SQLite3; Database=a.db;PWD=Tl-s3cret", ""},
        {"Driver=SQLite3;note;Database=a.db;PWD=Tl-s3cret", ""},
        {"Driver=SQLite3;DSN=;PWD=Tl-s3cret", ""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Given);
        IPtr<_Connection> c = CoConnection::Create();
        const std::string message = U8(TestSupport::RaisedMessage<Com::EOleException>(
            [&] { c->Open(Rtl::FromUtf8(r.Given), u"", Rtl::FromUtf8(r.Password), -1); }));
        const std::string cause = TestSupport::LastCause();
        EXPECT_EQ(message, U8(Platform::Ado::AdoErrorText(Platform::Ado::adErrInvalidArgument)));
        EXPECT_NE(cause.find("names no database file for SQLite's driver"), std::string::npos) << cause;
        EXPECT_EQ((message + cause).find("s3cret"), std::string::npos) << cause;
        EXPECT_EQ(c->Get_State(), adStateClosed);
        EXPECT_TRUE(fs::is_empty(FFolder));
    }
    // The key in another case still names the file.
    {
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(u"Driver=SQLite3;DATABASE=c.db", u"", u"Tl-s3cret", -1);
        Exec(c, "CREATE TABLE t (a)");
    }
    fs::current_path(before);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(FFolder)) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"c.db"});
}

// A string for SQLite's driver whose data source names no database file (a
// blank DSN, one the driver manager does not know, one whose entry in
// odbc.ini has no Database) would have the driver open a temporary
// database, every write vanishing with the connection: it is refused with
// 3001, nothing of the string shown. A data source that names its file
// opens that file.
TEST_F(ConnectionString, ADataSourceThatNamesNoDatabaseFileIsRefused)
{
    const fs::path before = fs::current_path();
    fs::current_path(FFolder);
    const std::string ini = (FFolder / "odbc.ini").string(), db = (FFolder / "kept.db").string();
    std::ofstream(ini) << "[nofile]\nDriver=SQLite3\n\n[kept]\nDriver=SQLite3\nDatabase=" << db << "\n";
    struct TIni {
        explicit TIni(const std::string& Path) { ::setenv("ODBCINI", Path.c_str(), 1); }
        ~TIni() { ::unsetenv("ODBCINI"); }
    } inEnvironment(ini);
    const struct {
        const char* Given;
        const char* Cause;
    } refused[] = {
        {"Driver=SQLite3;DSN=nosuchdsn;PWD=Tl-s3cret", "a data source (DSN) the driver manager does not know"},
        {"Driver=SQLite3;DSN= ;PWD=Tl-s3cret", "data source (DSN) for SQLite's driver is blank"},
        {"Driver=SQLite3;Database=;DSN=x;PWD=Tl-s3cret", "a data source (DSN) the driver manager does not know"},
        {"DSN=NoFile;PWD=Tl-s3cret", "the driver opened a temporary database"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Given);
        IPtr<_Connection> c = CoConnection::Create();
        const std::string message =
            U8(TestSupport::RaisedMessage<Com::EOleException>([&] { c->Open(Rtl::FromUtf8(r.Given), u"", u"", -1); }));
        const std::string cause = TestSupport::LastCause();
        EXPECT_EQ(message, U8(Platform::Ado::AdoErrorText(Platform::Ado::adErrInvalidArgument)));
        EXPECT_NE(cause.find(r.Cause), std::string::npos) << cause;
        EXPECT_EQ((message + cause).find("s3cret"), std::string::npos) << cause;
        EXPECT_EQ(c->Get_State(), adStateClosed);
    }
    {
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(u"DSN=kept;PWD=Tl-s3cret", u"", u"", -1);
        Exec(c, "CREATE TABLE t (a)");
        Exec(c, "INSERT INTO t VALUES (1)");
    }
    EXPECT_EQ(Scalar(OpenSqlite(Rtl::FromUtf8(db)), "SELECT COUNT(*) FROM t"), 1) << "the write is in the file";
    fs::current_path(before);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(FFolder)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"kept.db", "odbc.ini"}));
}

// The account of a database file that did not open asks about the file
// without opening it: a descriptor of it closed in this process would drop
// the record locks another connection of the process holds on it.
TEST_F(ConnectionString, TheReasonADatabaseDidNotOpenLeavesTheLocksOfTheProcess)
{
    const std::string path = (FFolder / "held.db").string();
    std::ofstream(path) << "held";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1073741824;   // where SQLite takes its locks
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);

    EXPECT_EQ(U8(Platform::Ado::DatabaseFileReason(Rtl::FromUtf8(path))), "");

    // Another process sees whether the lock is still held.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock probe = lock;
        _exit(other >= 0 && ::fcntl(other, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was dropped";
    ::close(fd);
}

}  // namespace
