// A SQLite database someone else made or dropped: the files beside it
// reach no other file, its name is a file's name and no URI, its name
// follows no link another user put in a sticky folder, and its views and
// triggers keep to the command's time-out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <vector>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "support/PlantedLink.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/SecondUser.h"

namespace {

namespace fs = std::filesystem;
using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

class HandedOverDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Ado::RegisterAdoClasses();
        FFolder = fs::temp_directory_path() / ("tl-handed-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FFolder);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(FFolder, ec);
    }

    fs::path FFolder;
};

void Sql(const fs::path& Database, const std::string& Statements)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Database.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, Statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

IPtr<_Connection> Connection(const UnicodeString& Database, int32_t Timeout = 30)
{
    IPtr<_Connection> c = CoConnection::Create();
    c->Set_CommandTimeout(Timeout);
    c->Open(u"Driver=SQLite3;Database=" + Database, u"", u"", -1);
    return c;
}
IPtr<_Connection> Connection(const fs::path& Database) { return Connection(Rtl::FromUtf8(Database.string())); }

int32_t Scalar(const IPtr<_Connection>& C, const UnicodeString& Query)
{
    OleVariant n;
    return C->Execute(Query, n, adCmdText)->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsInteger();
}

// The message of what Open raised, with its cause.
std::string Refusal(const fs::path& Database)
{
    IPtr<_Connection> c = CoConnection::Create();
    const UnicodeString message = TestSupport::RaisedMessage<Com::EOleException>(
        [&] { c->Open(Rtl::FromUtf8("Driver=SQLite3;Database=" + Database.string()), u"", u"", -1); });
    EXPECT_EQ(c->Get_State(), adStateClosed);
    return U8(message) + " | " + TestSupport::LastCause();
}

// A hot journal of Database: a transaction's journal left behind as a
// crash leaves it, Database holding the change it would undo.
void LeaveHotJournal(const fs::path& Database)
{
    Sql(Database, "PRAGMA journal_mode=DELETE; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    const fs::path kept = Database.string() + ".kept";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN; UPDATE t SET v = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    // The journal as it stands in the middle of the transaction.
    fs::copy_file(Database.string() + "-journal", kept);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // SQLite writes the journal's magic once it has synced the journal: from then on it is hot.
    std::fstream(kept, std::ios::binary | std::ios::in | std::ios::out).write("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    fs::rename(kept, Database.string() + "-journal");
}

// Appends to Journal the record naming the super-journal Super, as SQLite writes it.
void NameSuperJournal(const fs::path& Journal, const std::string& Super)
{
    std::string record(4, '\0');
    record += Super;
    uint32_t sum = 0;
    for (char c : Super) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    const auto word = [&](uint32_t W) {
        for (int shift = 24; shift >= 0; shift -= 8) record += static_cast<char>(W >> shift & 0xFF);
    };
    word(static_cast<uint32_t>(Super.size()));
    word(sum);
    record += "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    std::ofstream(Journal, std::ios::binary | std::ios::app) << record;
}

// A database's side files reach no other file: a journal naming a
// super-journal elsewhere, or one that is a link, has several names or is
// another user's, is refused naming it, and the file it names stays.
TEST_F(HandedOverDatabase, AJournalReachesNoOtherFile)
{
    const fs::path secret = FFolder / "private" / "secret";
    fs::create_directories(secret.parent_path());
    fs::permissions(secret.parent_path(), fs::perms::owner_all);
    std::ofstream(secret) << "private words";
    const fs::path db = FFolder / "orders.db", journal = FFolder / "orders.db-journal";
    const struct {
        const char* Case;
        std::function<void()> Plant;
    } refused[] = {
        {"names a file elsewhere", [&] { NameSuperJournal(journal, secret.string()); }},
        {"names a super-journal beside another database",
         [&] { NameSuperJournal(journal, (FFolder / "private" / "x.db-mj0A1B2C9D3").string()); }},
        {"is a link", [&] {
             fs::rename(journal, FFolder / "elsewhere");
             fs::create_symlink(FFolder / "elsewhere", journal);
         }},
        {"has two names", [&] { fs::create_hard_link(journal, FFolder / "twin"); }},
        {"is another user's", [&] { ASSERT_EQ(::chown(journal.c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Case);
        LeaveHotJournal(db);
        c.Plant();
        const std::string said = Refusal(db);
        EXPECT_NE(said.find(journal.string()), std::string::npos) << said;
        EXPECT_TRUE(fs::exists(secret));
        EXPECT_EQ(TestSupport::ReadFile(secret.string()), "private words");
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal))) << "the journal is kept";
        for (const char* extra : {"orders.db", "orders.db-journal", "elsewhere", "twin"}) fs::remove(FFolder / extra);
    }
    // A super-journal SQLite would make beside the database is its own: with
    // none there, the journal is stale and the database opens as it is.
    LeaveHotJournal(db);
    NameSuperJournal(journal, db.string() + "-mj0A1B2C9D3");
    EXPECT_EQ(Scalar(Connection(db), u"SELECT COUNT(*) FROM t"), 1);
    // A hot journal of the database's own rolls back as ever.
    fs::remove(journal);
    LeaveHotJournal(FFolder / "own.db");
    EXPECT_EQ(Scalar(Connection(FFolder / "own.db"), u"SELECT v FROM t"), 1);
    EXPECT_FALSE(fs::exists(FFolder / "own.db-journal"));
}

// A journal, WAL or shared-memory file that is a FIFO is refused before
// SQLite opens it, where SQLite would wait at its first read for ever.
TEST_F(HandedOverDatabase, AFifoBesideADatabaseIsRefusedAtOnce)
{
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const fs::path db = FFolder / "orders.db", fifo = db.string() + suffix;
        Sql(db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto refusal = std::async(std::launch::async, [&] { return Refusal(db); });
        if (refusal.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Lets the waiting read end, so that the test ends.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the connection waited on the FIFO";
        }
        const std::string said = refusal.get();
        EXPECT_NE(said.find(fifo.string()), std::string::npos) << said;
        fs::remove(fifo);
        fs::remove(db);
    }
}

// A name that starts with "file:" is the file of that name in the current
// folder, never a URI: it opens no other database, none in memory, and
// keeps SQLite's locks.
TEST_F(HandedOverDatabase, ADatabaseNameIsNeverAUri)
{
    const fs::path priv = FFolder / "private" / "private.db";
    fs::create_directories(priv.parent_path());
    Sql(priv, "CREATE TABLE kept (v INTEGER)");
    std::string escaped;
    for (char c : priv.string()) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
    const fs::path work = FFolder / "work";
    fs::create_directories(work);
    const fs::path before = fs::current_path();
    fs::current_path(work);
    for (const std::string& name : {"file:" + escaped, std::string("file:orders.db"), std::string("file:orders.db?mode=memory"),
                                    std::string("file:x.db?vfs=unix-none")}) {
        SCOPED_TRACE(name);
        {
            IPtr<_Connection> c = Connection(Rtl::FromUtf8(name));
            OleVariant n;
            c->Execute(u"CREATE TABLE t (v INTEGER)", n, adCmdText | adExecuteNoRecords);
            c->Execute(u"INSERT INTO t VALUES (7)", n, adCmdText | adExecuteNoRecords);
        }
        ASSERT_TRUE(fs::is_regular_file(work / name));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((work / name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* row = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &row, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(row, 0), 7);
        sqlite3_finalize(row);
        sqlite3_close(db);
    }
    fs::current_path(before);
    EXPECT_EQ(Scalar(Connection(priv), u"SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), 0);
}

// In a sticky folder others may write, the database's name follows no link
// of another user's, as the kernel's protected_symlinks rule has it, even
// where the system leaves that rule off.
TEST_F(HandedOverDatabase, ADatabaseNameFollowsNoOtherUsersLinkInAStickyFolder)
{
    const fs::path sticky = FFolder / "tmp", priv = FFolder / "private";
    fs::create_directories(sticky);
    fs::create_directories(priv);
    fs::permissions(priv, fs::perms::owner_all);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    fs::create_symlink(priv, sticky / "dir");
    ASSERT_EQ(::lchown((sticky / "dir").c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
    const std::string said = Refusal(sticky / "dir" / "x.db");
    EXPECT_NE(said.find("Access is denied"), std::string::npos) << said;
    EXPECT_NE(said.find((sticky / "dir" / "x.db").string()), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(priv));
    // The user's own link serves.
    fs::create_symlink(priv, sticky / "mine");
    EXPECT_EQ(Scalar(Connection(sticky / "mine" / "x.db"), u"SELECT COUNT(*) FROM sqlite_master"), 0);
    EXPECT_TRUE(fs::exists(priv / "x.db"));
}

// Every file name SQL hands over keeps the link rule in a sticky folder
// others may write: a database attached, VACUUM INTO's copy, and the
// files blob_import reads and blob_export writes. Through another user's
// link each is refused naming the file, and nothing behind the link is
// read or made; the user's own link serves.
TEST_F(HandedOverDatabase, NamesInSqlFollowNoOtherUsersLinkInAStickyFolder)
{
    const fs::path sticky = FFolder / "tmp", priv = FFolder / "private";
    fs::create_directories(priv);
    fs::permissions(priv, fs::perms::owner_all);
    std::ofstream(priv / "secret.txt") << "private words";
    TestSupport::PlantForeignLink(sticky, "dir", priv);
    TestSupport::PlantForeignLink(sticky, "secret", priv / "secret.txt");
    const fs::path db = FFolder / "work.db";
    Sql(db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    IPtr<_Connection> c = Connection(db);
    const auto refusal = [&](const std::string& Statement) {
        const UnicodeString message = TestSupport::RaisedMessage<Com::EOleException>([&] {
            OleVariant n;
            c->Execute(Rtl::FromUtf8(Statement), n, adCmdText);
        });
        return U8(message);
    };
    const struct {
        std::string Statement, Named;
    } refused[] = {
        {"SELECT blob_import('" + (sticky / "dir" / "secret.txt").string() + "')", (sticky / "dir" / "secret.txt").string()},
        {"SELECT blob_import('" + (sticky / "secret").string() + "')", (sticky / "secret").string()},
        {"ATTACH '" + (sticky / "dir" / "other.db").string() + "' AS other", (sticky / "dir" / "other.db").string()},
        {"VACUUM INTO '" + (sticky / "dir" / "copy.db").string() + "'", (sticky / "dir" / "copy.db").string()},
        {"SELECT blob_export(x'41', '" + (sticky / "dir" / "out.txt").string() + "')", (sticky / "dir" / "out.txt").string()},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Statement);
        const std::string said = refusal(r.Statement);
        EXPECT_NE(said.find(r.Named), std::string::npos) << said;
        EXPECT_NE(said.find("Access is denied"), std::string::npos) << said;
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(priv)) inside.push_back(entry.path().filename().string());
        EXPECT_EQ(inside, std::vector<std::string>{"secret.txt"});
    }
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM pragma_database_list WHERE name = 'other'"), 0);
    // The user's own link.
    fs::create_symlink(priv, sticky / "mine");
    const std::string mine = (sticky / "mine").string();
    EXPECT_EQ(Scalar(c, Rtl::FromUtf8("SELECT length(blob_import('" + mine + "/secret.txt'))")), 13);
    OleVariant n;
    c->Execute(Rtl::FromUtf8("ATTACH '" + mine + "/other.db' AS other"), n, adCmdText | adExecuteNoRecords);
    c->Execute(u"CREATE TABLE other.kept (v INTEGER)", n, adCmdText | adExecuteNoRecords);
    c->Execute(Rtl::FromUtf8("VACUUM INTO '" + mine + "/copy.db'"), n, adCmdText | adExecuteNoRecords);
    EXPECT_TRUE(fs::exists(priv / "other.db"));
    EXPECT_TRUE(fs::exists(priv / "copy.db"));
}

// A copy of Database with a change of someone else's in a WAL file left
// beside it: the WAL she would plant, and the database as it was before.
// Rollback: the database is in the default rollback mode.
void PlantWal(const fs::path& Database, bool Rollback)
{
    Sql(Database, std::string(Rollback ? "PRAGMA journal_mode = DELETE;" : "PRAGMA journal_mode = WAL;") +
                      "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('mine')");
    const fs::path before = Database.string() + ".before", wal = Database.string() + "-wal";
    fs::copy_file(Database, before);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; INSERT INTO t VALUES ('hers')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    fs::copy_file(wal, Database.string() + ".hers");
    sqlite3_close(db);
    fs::remove(wal);
    fs::remove(Database.string() + "-shm");
    fs::copy_file(before, Database, fs::copy_options::overwrite_existing);
    fs::remove(before);
    fs::rename(Database.string() + ".hers", wal);
}

// In a sticky folder others may write, a WAL or shared-memory file beside
// the user's database that another user put there is refused before
// anything is read, in WAL mode and in rollback mode: the open fails naming
// it, her row is never read and never reaches the database file.
TEST_F(HandedOverDatabase, AnotherUsersWalIsRefused)
{
    const fs::path sticky = FFolder / "shared";
    fs::create_directories(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const fs::path db = sticky / "orders.db";
    const struct {
        const char* Case;
        bool Rollback;
        const char* Planted;
    } cases[] = {{"WAL mode", false, "-wal"}, {"rollback mode", true, "-wal"}, {"shared memory", false, "-shm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        PlantWal(db, c.Rollback);
        const fs::path planted = db.string() + c.Planted;
        if (!fs::exists(planted)) std::ofstream(planted) << std::string(32768, '\0');
        ASSERT_EQ(::chown(planted.c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
        const std::string before = TestSupport::ReadFile(db.string());
        const std::string said = Refusal(db);
        EXPECT_NE(said.find(planted.string()), std::string::npos) << said;
        EXPECT_NE(said.find("neither the running user nor the database's owner"), std::string::npos) << said;
        EXPECT_TRUE(TestSupport::ReadFile(db.string()) == before) << "the database file changed";
        EXPECT_TRUE(fs::exists(planted));
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + suffix);
    }
    // Her WAL beside her own database, which the user reads: the database's owner's.
    PlantWal(db, false);
    for (const char* suffix : {"", "-wal"})
        ASSERT_EQ(::chown((db.string() + suffix).c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
    EXPECT_EQ(Scalar(Connection(db), u"SELECT COUNT(*) FROM t"), 2);
}

// A database shared by a group: while one user has it open, its WAL and
// shared-memory files are that user's or the database's owner's, and the
// other user opens it as well, both ways round.
TEST_F(HandedOverDatabase, AGroupSharedDatabaseOpensForBothUsers)
{
    const fs::path shared = FFolder / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
    const fs::path db = shared / "orders.db";
    Sql(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT)");
    ASSERT_EQ(::chown(db.c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
    ASSERT_EQ(::chmod(db.c_str(), 0664), 0);
    // The second user writes while the first has the database open, and the other way round.
    const auto second = [&](const char* Row) {
        return TestSupport::RunAsSecondUser([&] {
            try {
                IPtr<_Connection> c = Connection(db);
                OleVariant n;
                c->Execute(Rtl::FromUtf8(std::string("INSERT INTO t VALUES ('") + Row + "')"), n, adCmdText | adExecuteNoRecords);
                return 0;
            } catch (...) {
                return 1;
            }
        });
    };
    {
        IPtr<_Connection> first = Connection(db);
        OleVariant n;
        first->Execute(u"INSERT INTO t VALUES ('first')", n, adCmdText | adExecuteNoRecords);
        ASSERT_TRUE(fs::exists(db.string() + "-wal"));
        EXPECT_EQ(second("second"), 0);
        EXPECT_EQ(Scalar(first, u"SELECT COUNT(*) FROM t"), 2);
    }
    const pid_t holder = TestSupport::StartAsSecondUser([&] {
        IPtr<_Connection> c = Connection(db);
        OleVariant n;
        c->Execute(u"INSERT INTO t VALUES ('held')", n, adCmdText | adExecuteNoRecords);
        // Holds the database open until the first user has written beside it.
        for (int i = 0; i < 6000 && !fs::exists(shared / "done"); ++i) ::usleep(10000);
        return Scalar(c, u"SELECT COUNT(*) FROM t") == 4 ? 0 : 1;
    });
    for (int i = 0; i < 6000 && !fs::exists(db.string() + "-shm"); ++i) ::usleep(10000);
    {
        IPtr<_Connection> first = Connection(db);
        OleVariant n;
        first->Execute(u"INSERT INTO t VALUES ('beside')", n, adCmdText | adExecuteNoRecords);
    }
    std::ofstream(shared / "done") << "";
    EXPECT_EQ(TestSupport::WaitForSecondUser(holder), 0);
}

// A view or trigger that never ends is cut off at the command's time-out;
// the connection serves on.
TEST_F(HandedOverDatabase, AnEndlessViewOrTriggerKeepsToTheTimeOut)
{
    const fs::path db = FFolder / "orders.db";
    Sql(db, "CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
            "SELECT COUNT(*) FROM c;"
            "CREATE TABLE t (v INTEGER);"
            "CREATE TRIGGER forever AFTER INSERT ON t BEGIN SELECT * FROM endless; END;");
    IPtr<_Connection> c = Connection(Rtl::FromUtf8(db.string()), 3);
    for (const UnicodeString query : {u"SELECT * FROM endless", u"INSERT INTO t VALUES (1)"}) {
        SCOPED_TRACE(U8(query));
        const auto start = std::chrono::steady_clock::now();
        const auto raised = TestSupport::Raised([&] {
            OleVariant n;
            c->Execute(query, n, adCmdText);
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto* e = dynamic_cast<Com::EOleException*>(raised.get());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ErrorCode, Platform::Ado::TimeoutResult);
        EXPECT_LT(seconds, 8.0);   // the time-out, and room for a loaded machine
    }
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM t"), 0);
}

// A long value costs its length: a text of 40 million characters takes
// about ten times what one of 4 million takes, where each piece read cost
// the whole value again.
TEST_F(HandedOverDatabase, ALongValueIsReadInTimeItsLength)
{
    IPtr<_Connection> c = Connection(UnicodeString(u":memory:"));
    const auto read = [&](int Length) {
        const auto start = std::chrono::steady_clock::now();
        OleVariant n;
        const UnicodeString text = c->Execute(u"SELECT printf('%.*c', " + Rtl::IntToStr(Length) + u", 'x')", n, adCmdText)
                                       ->Get_Fields()
                                       ->Get_Item(OleVariant(int32_t{0}))
                                       ->Get_Value()
                                       .AsString();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(text.size(), static_cast<size_t>(Length));
        EXPECT_EQ(text.find_first_not_of(u'x'), UnicodeString::npos);
        return seconds;
    };
    const double tenth = read(4000000), whole = read(40000000);
    EXPECT_LT(whole, 30 * tenth + 5) << tenth << " s for a tenth";
}

}  // namespace
