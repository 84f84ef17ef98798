// A SQLite database someone else made or dropped: the files beside it
// reach no other file, its file is a regular one, its name (and every
// name a statement hands over) is a file's name and no URI, its name
// follows no link another user put in a sticky folder, no other user's
// memory reaches the run, and its views and triggers keep to the
// command's time-out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <vector>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "support/ExchangingUser.h"
#include "support/HeldChild.h"
#include "support/HeldLease.h"
#include "support/InChild.h"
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
    // A folder of root's the second user's group shares, of Mode.
    fs::path GroupFolder(mode_t Mode) const
    {
        const fs::path shared = FFolder / "shared";
        fs::create_directories(shared);
        EXPECT_EQ(::chmod(FFolder.c_str(), 0755), 0);
        EXPECT_EQ(::chown(shared.c_str(), 0, TestSupport::SecondGroup), 0);
        EXPECT_EQ(::chmod(shared.c_str(), Mode), 0);
        return shared;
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

// The message of what ATTACH of Database raised on a connection of
// another database, with its cause.
std::string AttachRefusal(const fs::path& Database)
{
    IPtr<_Connection> c = Connection(UnicodeString(u":memory:"));
    const UnicodeString message = TestSupport::RaisedMessage<Com::EOleException>([&] {
        OleVariant n;
        c->Execute(Rtl::FromUtf8("ATTACH '" + Database.string() + "' AS other"), n, adCmdText | adExecuteNoRecords);
    });
    return U8(message) + " | " + TestSupport::LastCause();
}

// A user the password database need not know, of the second user's group.
constexpr uid_t ThirdUser = 65533;

// In a child of the test (forked, one thread), becomes User of the one
// group Group; false when it cannot.
bool Become(uid_t User, gid_t Group)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(Group, Group, Group) == 0 && ::setresuid(User, User, User) == 0;
}

// Runs Work in a child of the test as User (root when 0) of the group
// Group, killed when it runs past Bound: its answer, or the message and
// cause of the database error it raised ("raised: ...").
TestSupport::TChildOutcome AsUser(uid_t User, gid_t Group, const std::function<std::string()>& Work,
                                  std::chrono::seconds Bound = std::chrono::seconds(60))
{
    return TestSupport::InChild(
        [&]() -> std::string {
            if (User != 0 && !Become(User, Group)) return "cannot become the user";
            try {
                return Work();
            } catch (const Rtl::ERaise& e) {
                const Rtl::Exception* raised = e.AsException();
                return raised ? "raised: " + U8(raised->Message()) + " | " + U8(raised->Cause()) : "raised";
            }
        },
        Bound);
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
// another user's, is refused naming it, whether the database is opened or
// attached, and the file it names stays.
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
        for (const std::string& said : {Refusal(db), AttachRefusal(db)})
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

// A database file that is no regular file is refused naming it before
// SQLite opens it, where SQLite would wait for a writer of a FIFO for ever:
// opened or attached by a user who may read the FIFO but not write it,
// attached by root, and given to root as a read-only URI; so are a folder
// and a device. Each ends at once: a child still running after a while
// is killed, and that is the failure.
TEST_F(HandedOverDatabase, ADatabaseFileThatIsNoRegularFileIsRefusedAtOnce)
{
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
    const fs::path fifo = FFolder / "orders.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto opened = [](const fs::path& Database) {
        return [Database] {
            Connection(Database);
            return std::string("opened");
        };
    };
    const auto attached = [](const std::string& Name) {
        return [Name] {
            OleVariant n;
            Connection(UnicodeString(u":memory:"))->Execute(Rtl::FromUtf8("ATTACH '" + Name + "' AS o"), n, adCmdText);
            return std::string("attached");
        };
    };
    const struct {
        const char* Case;
        uid_t User;
        std::function<std::string()> Work;
        std::string Named;
    } cases[] = {
        {"a FIFO opened by a user who may not write it", TestSupport::SecondUser, opened(fifo), fifo.string()},
        {"a FIFO attached by that user", TestSupport::SecondUser, attached(fifo.string()), fifo.string()},
        {"a FIFO attached by root", 0, attached(fifo.string()), fifo.string()},
        {"a FIFO attached by root as a read-only URI", 0, attached("file:" + fifo.string() + "?mode=ro"),
         "file:" + fifo.string() + "?mode=ro"},
        {"a pipe behind a link opened", 0,
         [] {
             int ends[2];
             if (::pipe(ends) != 0) return std::string("no pipe");
             Connection(Rtl::FromUtf8("/proc/self/fd/" + std::to_string(ends[0])));
             return std::string("opened");
         },
         " is a FIFO, not a database file"},
        {"a folder opened", 0, opened(FFolder), FFolder.string()},
        {"a device opened", 0, opened("/dev/zero"), "/dev/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const auto start = std::chrono::steady_clock::now();
        const TestSupport::TChildOutcome outcome = AsUser(c.User, TestSupport::SecondGroup, c.Work, std::chrono::seconds(10));
        ASSERT_TRUE(TestSupport::EndedWell(outcome)) << "still waiting after 10 s, or ended by a signal";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(outcome.Said.starts_with("raised: ")) << outcome.Said;
        EXPECT_NE(outcome.Said.find(c.Named), std::string::npos) << outcome.Said;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    // Where /proc is hidden, a database opens all the same and the FIFO is refused.
    Sql(FFolder / "plain.db", "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    const TestSupport::TChildOutcome hidden = AsUser(
        0, 0,
        [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0 || ::access("/proc/self", F_OK) == 0)
                return "no private /proc";
            const std::string rows = std::to_string(Scalar(Connection(FFolder / "plain.db"), u"SELECT COUNT(*) FROM t"));
            const TestSupport::TChildOutcome fifoAttached = AsUser(0, 0, attached(fifo.string()));
            return rows + " row, " + fifoAttached.Said;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(hidden.Said.starts_with("1 row, raised: ")) << hidden.Said;
    EXPECT_NE(hidden.Said.find(fifo.string() + " is a FIFO"), std::string::npos) << hidden.Said;
}

// The folder of a database, made a FIFO while a transaction runs (by
// whoever may rename it), makes no open wait: the commit, which syncs the
// folder the journal was made in, reaches it through the folder the
// database's name led to (moved, not the FIFO) and commits at once.
TEST_F(HandedOverDatabase, AFolderMadeAFifoMidTransactionMakesNoOpenWait)
{
    const fs::path folder = FFolder / "d", db = folder / "x.db";
    fs::create_directories(folder);
    Sql(db, "CREATE TABLE t (v INTEGER)");
    const TestSupport::TChildOutcome outcome = AsUser(
        0, 0,
        [&]() -> std::string {
            IPtr<_Connection> c = Connection(db);
            OleVariant n;
            c->BeginTrans();
            c->Execute(u"INSERT INTO t VALUES (1)", n, adCmdText | adExecuteNoRecords);
            if (!fs::exists(db.string() + "-journal")) return "no journal";
            fs::rename(folder, FFolder / "e");
            if (::mkfifo(folder.c_str(), 0600) != 0) return "no FIFO";
            c->CommitTrans();
            return "committed";
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(TestSupport::EndedWell(outcome)) << "still waiting after 10 s, or ended by a signal";
    EXPECT_EQ(outcome.Said, "committed");
    EXPECT_EQ(Scalar(Connection(FFolder / "e" / "x.db"), u"SELECT COUNT(*) FROM t"), 1);
    EXPECT_TRUE(fs::is_fifo(folder));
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

// A name a statement hands over, ATTACH's or VACUUM INTO's, given as a
// text or as a parameter's value, is a file's name, never a URI: one that
// SQLite would read as a URI is refused naming it, whatever its
// parameters would do (another file system, the mode of another file, no
// locks, a database in memory, one read-only or immutable, other sector
// and cache rules), and nothing is made, attached or written. "./" before
// it names the file of that name; a parameter holding a plain name
// serves; a name the statement computes otherwise is refused. No file
// system but the program's own is left to be asked for.
TEST_F(HandedOverDatabase, ANameAStatementHandsOverIsNeverAUri)
{
    const fs::path work = FFolder / "work";
    fs::create_directories(work);
    const fs::path db = work / "main.db", open = FFolder / "open.txt";
    Sql(db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    std::ofstream(open) << "";
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    const fs::path before = fs::current_path();
    fs::current_path(work);
    IPtr<_Connection> c = Connection(db);
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
        return names;
    };
    const auto refusal = [&](const std::function<void()>& Run) {
        return U8(TestSupport::RaisedMessage<Com::EOleException>(Run)) + " | " + TestSupport::LastCause();
    };
    const auto execute = [&](const std::string& Statement) {
        OleVariant n;
        c->Execute(Rtl::FromUtf8(Statement), n, adCmdText | adExecuteNoRecords);
    };
    const auto attachAsParameter = [&](const std::string& Name) {
        IPtr<_Command> attach = CoCommand::Create();
        attach->_Set_ActiveConnection(c.get());
        attach->Set_CommandText(u"ATTACH ? AS p");
        attach->Get_Parameters()->Append(
            attach->CreateParameter(u"name", 202 /* adVarWChar */, 1 /* adParamInput */, 1000, OleVariant(Rtl::FromUtf8(Name)))
                .get());
        OleVariant n;
        attach->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
    };
    const std::string names[] = {"file:archive.db",        "file:other.db?vfs=unix", "file:copy.db?modeof=" + open.string(),
                                 "file:main.db?nolock=1",  "file:archive.db?mode=memory", "file:main.db?mode=ro",
                                 "file:main.db?immutable=1", "file:other.db?psow=0",  "file:other.db?cache=shared"};
    for (const std::string& name : names) {
        const std::pair<const char*, std::function<void()>> ways[] = {
            {"attached", [&] { execute("ATTACH '" + name + "' AS a"); }},
            {"vacuumed into", [&] { execute("VACUUM INTO '" + name + "'"); }},
            {"attached as a parameter", [&] { attachAsParameter(name); }},
        };
        for (const auto& [way, run] : ways) {
            SCOPED_TRACE(name + " " + way);
            const std::string said = refusal(run);
            EXPECT_NE(said.find(name + " is a name SQLite would read as a URI"), std::string::npos) << said;
            EXPECT_EQ(listed(), std::vector<std::string>{"main.db"});
        }
    }
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM pragma_database_list"), 2);
    EXPECT_EQ(Scalar(c, u"SELECT COUNT(*) FROM t"), 1);
    const std::string computed = refusal([&] { execute("ATTACH 'p' || '.db' AS e"); });
    EXPECT_NE(computed.find("computed by the statement"), std::string::npos) << computed;
    // The file of that name, and a plain name as a parameter.
    execute("ATTACH './file:archive.db?mode=memory' AS a");
    execute("CREATE TABLE a.kept (v INTEGER)");
    attachAsParameter((work / "plain.db").string());
    execute("CREATE TABLE p.kept (v INTEGER)");
    fs::current_path(before);
    EXPECT_TRUE(fs::is_regular_file(work / "file:archive.db?mode=memory"));
    EXPECT_TRUE(fs::is_regular_file(work / "plain.db"));
    sqlite3* direct = nullptr;
    EXPECT_NE(sqlite3_open_v2((work / "x.db").c_str(), &direct, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"), SQLITE_OK);
    sqlite3_close(direct);
    EXPECT_FALSE(fs::exists(work / "x.db"));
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

// The first column of the first row Query gives, as text.
std::string Text(const IPtr<_Connection>& C, const UnicodeString& Query)
{
    OleVariant n;
    return U8(C->Execute(Query, n, adCmdText)->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsString());
}

// What Folder holds, each file with a hash of its bytes.
std::map<std::string, size_t> Holding(const fs::path& Folder)
{
    std::map<std::string, size_t> held;
    for (const auto& entry : fs::directory_iterator(Folder))
        held[entry.path().filename().string()] = std::hash<std::string>()(TestSupport::ReadFile(entry.path().string()));
    return held;
}

// Another user swapping her folder and her link to a private folder as
// fast as she can, on the program's own processor, beside ATTACHes,
// Opens and VACUUM INTOs of names through her folder: each reaches her
// folder or is refused, and no row of the private database is read and no
// file of the private folder written or made.
TEST_F(HandedOverDatabase, AnotherUserSwappingHerFolderForALinkReachesNoPrivateDatabase)
{
    const fs::path sticky = FFolder / "tmp", priv = FFolder / "private";
    fs::create_directories(priv);
    fs::permissions(priv, fs::perms::owner_all);
    Sql(priv / "x.db", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('root''s')");
    TestSupport::TExchangingUser her(sticky, priv);
    Sql(her.Her() / "x.db", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('hers')");
    const std::map<std::string, size_t> before = Holding(priv);
    const std::string db = (sticky / "her" / "x.db").string();
    IPtr<_Connection> c = Connection(UnicodeString(u":memory:"));
    OleVariant n;
    her.Start();
    std::string read;   // the first row read that was not hers
    const auto note = [&](const std::string& Row) {
        if (Row != "hers" && read.empty()) read = Row;
    };
    for (int i = 0; i < 500; ++i) {
        try {
            c->Execute(Rtl::FromUtf8("ATTACH '" + db + "' AS o"), n, adCmdText | adExecuteNoRecords);
        } catch (const Rtl::ERaise&) {
            continue;
        }
        try {
            note(Text(c, u"SELECT v FROM o.t"));
        } catch (const Rtl::ERaise&) {
        }
        c->Execute(u"DETACH o", n, adCmdText | adExecuteNoRecords);
    }
    for (int i = 0; i < 100; ++i) {
        try {
            note(Text(Connection(Rtl::FromUtf8(db)), u"SELECT v FROM t"));
        } catch (const Rtl::ERaise&) {
        }
    }
    for (int i = 0; i < 100; ++i) {
        try {
            c->Execute(Rtl::FromUtf8("VACUUM INTO '" + (sticky / "her").string() + "/copy" + std::to_string(i) + ".db'"), n,
                       adCmdText | adExecuteNoRecords);
        } catch (const Rtl::ERaise&) {
        }
    }
    her.Stop();
    EXPECT_EQ(read, "");
    EXPECT_EQ(Holding(priv), before);
}

// A lease another user holds on a database (she owns it, and may take
// one) makes no open wait for the kernel's lease-break time (45 s): with a
// read lease an open for writing, with a write lease any open, ends within
// the connection's time-out (an ATTACH within the command's), refused
// naming the file and the lease.
TEST_F(HandedOverDatabase, AnotherUsersLeaseEndsTheOpenWithinItsTimeOut)
{
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
    const fs::path db = FFolder / "leased.db";
    Sql(db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    ASSERT_EQ(::chown(db.c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
    ASSERT_EQ(::chmod(db.c_str(), 0666), 0);
    for (const int lease : {F_RDLCK, F_WRLCK}) {
        SCOPED_TRACE(lease == F_RDLCK ? "a read lease" : "a write lease");
        // She takes the lease and holds it, without giving it up when asked.
        TestSupport::THeldLease held(db.string(), lease, false, TestSupport::SecondUser, TestSupport::SecondGroup);
        ASSERT_TRUE(held.Taken());
        const auto start = std::chrono::steady_clock::now();
        IPtr<_Connection> c = CoConnection::Create();
        c->Set_ConnectionTimeout(2);
        const std::string opened = U8(TestSupport::RaisedMessage<Com::EOleException>(
            [&] { c->Open(Rtl::FromUtf8("Driver=SQLite3;Database=" + db.string()), u"", u"", -1); }));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_NE(opened.find(db.string() + " is under a lease"), std::string::npos) << opened;
        IPtr<_Connection> memory = Connection(UnicodeString(u":memory:"), 2);
        const auto attaching = std::chrono::steady_clock::now();
        const std::string attached = U8(TestSupport::RaisedMessage<Com::EOleException>([&] {
            OleVariant n;
            memory->Execute(Rtl::FromUtf8("ATTACH '" + db.string() + "' AS o"), n, adCmdText | adExecuteNoRecords);
            Text(memory, u"SELECT v FROM o.t");
        }));
        EXPECT_LT(std::chrono::steady_clock::now() - attaching, std::chrono::seconds(10));
        EXPECT_NE(attached.find(db.string() + " is under a lease"), std::string::npos) << attached;
    }
    // Given up, the database opens.
    EXPECT_EQ(Scalar(Connection(db), u"SELECT COUNT(*) FROM t"), 1);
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
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
    const fs::path db = sticky / "orders.db";
    const struct {
        const char* Case;
        bool Rollback;
        const char* Planted;
        const char* Why;
    } cases[] = {{"WAL mode", false, "-wal", "neither the running user nor the database's owner"},
                 {"rollback mode", true, "-wal", "neither the running user nor the database's owner"},
                 {"shared memory", false, "-shm", "is another user's file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        PlantWal(db, c.Rollback);
        const fs::path planted = db.string() + c.Planted;
        if (!fs::exists(planted)) std::ofstream(planted) << std::string(32768, '\0');
        ASSERT_EQ(::chown(planted.c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
        const std::string before = TestSupport::ReadFile(db.string());
        const std::string said = Refusal(db);
        EXPECT_NE(said.find(planted.string()), std::string::npos) << said;
        EXPECT_NE(said.find(c.Why), std::string::npos) << said;
        EXPECT_TRUE(TestSupport::ReadFile(db.string()) == before) << "the database file changed";
        EXPECT_TRUE(fs::exists(planted));
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + suffix);
    }
    // Her WAL beside her own database: the database's owner's, which another
    // user reads with shared memory of his own. Root does not: SQLite would
    // hand her the shared memory it maps.
    PlantWal(db, false);
    for (const char* suffix : {"", "-wal"}) {
        ASSERT_EQ(::chown((db.string() + suffix).c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
        ASSERT_EQ(::chmod((db.string() + suffix).c_str(), 0666), 0);
    }
    const TestSupport::TChildOutcome read =
        AsUser(ThirdUser, TestSupport::SecondGroup, [&] { return std::to_string(Scalar(Connection(db), u"SELECT COUNT(*) FROM t")); });
    EXPECT_EQ(read.Said, "2");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    PlantWal(db, false);
    for (const char* suffix : {"", "-wal"})
        ASSERT_EQ(::chown((db.string() + suffix).c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
    const std::string said = Refusal(db);
    EXPECT_NE(said.find(db.string() + "-shm is the shared memory of another user's database"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(db.string() + "-shm"));
}

// Another user's shared memory never reaches the run: in a sticky folder,
// the owner of a WAL database keeps it open and writes random words over
// its shared memory (SQLite's WAL index, which SQLite trusts) while root
// reads it 30,000 times. The run maps no memory she can write: it is
// refused naming the file, and never crashes (the reads run in a child of
// the test, so that a crash shows as a signal).
TEST_F(HandedOverDatabase, AnotherUsersSharedMemoryNeverReachesTheRun)
{
    const fs::path sticky = FFolder / "shared";
    fs::create_directories(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
    const fs::path db = sticky / "orders.db", memory = db.string() + "-shm";
    std::string rows = "PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER);";
    for (int i = 0; i < 200; ++i) rows += "INSERT INTO t VALUES (" + std::to_string(i) + ");";
    Sql(db, rows);
    ASSERT_EQ(::chown(db.c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
    TestSupport::THeldChild scribbler(
        [&] {
            sqlite3* her = nullptr;
            if (sqlite3_open(db.c_str(), &her) != SQLITE_OK ||
                sqlite3_exec(her, "INSERT INTO t VALUES (200); SELECT COUNT(*) FROM t", nullptr, nullptr, nullptr) != SQLITE_OK)
                return 1;
            const int fd = ::open(memory.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) return 2;
            TestSupport::THeldChild::Tell();
            std::mt19937 random(158);
            // Until the test ends her.
            for (;;) {
                const uint32_t word = random();
                if (::pwrite(fd, &word, sizeof word, static_cast<off_t>(random() % 8192) * 4) != sizeof word) return 3;
            }
        },
        TestSupport::SecondUser, TestSupport::SecondGroup);
    ASSERT_TRUE(scribbler.Heard());
    const TestSupport::TChildOutcome run = AsUser(0, 0, [&] {
        IPtr<_Connection> c = Connection(db);
        for (int i = 0; i < 30000; ++i) Scalar(c, u"SELECT COUNT(*) FROM t");
        return std::string("read");
    });
    ::kill(scribbler.Pid(), SIGKILL);
    EXPECT_TRUE(TestSupport::EndedWell(run)) << "the run ended by signal " << (WIFSIGNALED(run.Status) ? WTERMSIG(run.Status) : 0);
    EXPECT_TRUE(run.Said.starts_with("raised: " + memory.string() + " is another user's file")) << run.Said;
}

// Shared memory beside the running user's own WAL database that others
// may write is refused naming it, as the database is opened or attached:
// one with its group's write bit (another program gave it the database's
// mode), one every user may write, and one whose ACL lets a member write
// (which shows as the group's write bit). The file stays as it was.
TEST_F(HandedOverDatabase, SharedMemoryOthersMayWriteIsRefused)
{
    const fs::path db = FFolder / "orders.db", memory = db.string() + "-shm";
    // The ACL user::rw- user:nobody:rw- group::r-- mask::rw- other::r--, as the kernel keeps it.
    std::string acl = {2, 0, 0, 0};
    for (const auto& [tag, perm, id] : {std::tuple{0x01, 6, ~0u}, {0x02, 6, TestSupport::SecondUser}, {0x04, 4, ~0u},
                                        {0x10, 6, ~0u}, {0x20, 4, ~0u}})
        for (const uint32_t part : {uint32_t(tag) | uint32_t(perm) << 16, uint32_t(id)})
            for (int shift = 0; shift < 32; shift += 8) acl += static_cast<char>(part >> shift & 0xFF);
    const struct {
        const char* Case;
        mode_t Mode;
        bool Acl;
        const char* Who;
    } cases[] = {{"group", 0664, false, "its group"}, {"every user", 0646, false, "every user"}, {"ACL", 0644, true, "its group"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Sql(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
        std::ofstream(memory) << std::string(32768, '\0');
        ASSERT_EQ(::chmod(memory.c_str(), c.Mode), 0);
        if (c.Acl) {
            ASSERT_EQ(::setxattr(memory.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << errno;
        }
        for (const std::string& said : {Refusal(db), AttachRefusal(db)}) {
            EXPECT_NE(said.find(memory.string() + " is shared memory that users other than its owner may write (" + c.Who),
                      std::string::npos)
                << said;
        }
        EXPECT_TRUE(TestSupport::ReadFile(memory.string()) == std::string(32768, '\0')) << "the memory changed";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    }
}

// A database a group shares in WAL mode, its file 0664 in a folder 2775:
// the shared memory the program makes is its user's alone, whatever the
// database's mode (SQLite would give it the database's), so that a member
// trying to scribble over it beside 30,000 reads of the database's owner
// (root, or another member), a row of which is in the WAL, never opens it
// for writing; every read gives all the rows, and nothing crashes (the
// reads run in a child of the test, where a crash shows as a signal).
TEST_F(HandedOverDatabase, AGroupSharedWalDatabaseMapsNoMemoryAMemberMayWrite)
{
    const fs::path shared = GroupFolder(02775);
    const fs::path db = shared / "orders.db", memory = db.string() + "-shm";
    // What the scribbler did, seen by the test.
    struct TScribbles {
        std::atomic<int> Opened{0}, Refused{0};
        std::atomic<bool> Stop{false};
    };
    void* room = ::mmap(nullptr, sizeof(TScribbles), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(room, MAP_FAILED);
    for (const uid_t owner : {uid_t{0}, ThirdUser}) {
        SCOPED_TRACE("owner " + std::to_string(owner));
        std::string rows = "PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER);";
        for (int i = 0; i < 200; ++i) rows += "INSERT INTO t VALUES (" + std::to_string(i) + ");";
        Sql(db, rows);
        ASSERT_EQ(::chown(db.c_str(), owner, TestSupport::SecondGroup), 0);
        ASSERT_EQ(::chmod(db.c_str(), 0664), 0);
        // The owner keeps the database open, its shared memory made and a row in the WAL.
        TestSupport::THeldChild holder(
            [&] {
                IPtr<_Connection> c = Connection(db);
                OleVariant n;
                c->Execute(u"INSERT INTO t VALUES (200)", n, adCmdText | adExecuteNoRecords);
                if (Scalar(c, u"SELECT COUNT(*) FROM t") != 201) return 1;
                TestSupport::THeldChild::Tell();
                TestSupport::THeldChild::WaitForWord();
                return 0;
            },
            owner, TestSupport::SecondGroup);
        ASSERT_TRUE(holder.Heard());
        struct stat info {};
        ASSERT_EQ(::stat(memory.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        EXPECT_EQ(info.st_uid, owner);
        auto* scribbles = new (room) TScribbles;
        TestSupport::THeldChild scribbler(
            [&] {
                std::mt19937 random(167);
                for (bool told = false; !scribbles->Stop; told = true) {
                    const int fd = ::open(memory.c_str(), O_RDWR | O_CLOEXEC);
                    if (fd < 0 && errno != EACCES) return 1;
                    ++(fd < 0 ? scribbles->Refused : scribbles->Opened);
                    if (!told) TestSupport::THeldChild::Tell();
                    for (int i = 0; fd >= 0 && i < 100000 && !scribbles->Stop; ++i) {
                        const uint32_t word = random();
                        if (::pwrite(fd, &word, sizeof word, static_cast<off_t>(random() % 8192) * 4) != sizeof word) return 2;
                    }
                    if (fd >= 0) ::close(fd);
                }
                return 0;
            },
            TestSupport::SecondUser, TestSupport::SecondGroup);
        ASSERT_TRUE(scribbler.Heard());
        const TestSupport::TChildOutcome run = AsUser(owner, TestSupport::SecondGroup, [&] {
            IPtr<_Connection> c = Connection(db);
            for (int i = 0; i < 30000; ++i)
                if (const int32_t n = Scalar(c, u"SELECT COUNT(*) FROM t"); n != 201)
                    return "read " + std::to_string(n) + " rows at " + std::to_string(i);
            return std::string("read");
        });
        scribbles->Stop = true;
        EXPECT_EQ(scribbler.WaitStatus(), 0);
        EXPECT_TRUE(TestSupport::EndedWell(run)) << "the run ended by signal " << (WIFSIGNALED(run.Status) ? WTERMSIG(run.Status) : 0);
        EXPECT_EQ(run.Said, "read");
        EXPECT_EQ(scribbles->Opened.load(), 0);
        EXPECT_GT(scribbles->Refused.load(), 0);
        holder.GiveWord();
        EXPECT_EQ(holder.WaitStatus(), 0);
        // The last to close removes the shared memory.
        EXPECT_FALSE(fs::exists(memory));
        scribbles->~TScribbles();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    }
    ::munmap(room, sizeof(TScribbles));
}

// A database a group shares, in the default rollback mode: while one
// member writes in a transaction held open (its journal live beside the
// database, the database's lock held), another member and the database's
// owner read the rows committed before, where the journal is no hot one
// SQLite would roll back (a hot one of another user is refused, above).
TEST_F(HandedOverDatabase, AGroupSharedDatabaseIsReadWhileAMemberWrites)
{
    const fs::path shared = GroupFolder(0775);
    const fs::path db = shared / "orders.db", journal = db.string() + "-journal";
    Sql(db, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('committed')");
    ASSERT_EQ(::chown(db.c_str(), 0, TestSupport::SecondGroup), 0);
    ASSERT_EQ(::chmod(db.c_str(), 0664), 0);
    TestSupport::THeldChild writer(
        [&] {
            sqlite3* member = nullptr;
            if (sqlite3_open(db.c_str(), &member) != SQLITE_OK ||
                sqlite3_exec(member, "BEGIN; INSERT INTO t VALUES ('pending')", nullptr, nullptr, nullptr) != SQLITE_OK)
                return 1;
            TestSupport::THeldChild::Tell();
            TestSupport::THeldChild::WaitForWord();
            return sqlite3_exec(member, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_close(member) == SQLITE_OK ? 0 : 2;
        },
        TestSupport::SecondUser, TestSupport::SecondGroup);
    ASSERT_TRUE(writer.Heard());
    struct stat info {};
    ASSERT_EQ(::stat(journal.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, TestSupport::SecondUser);
    const auto committed = [&] { return std::to_string(Scalar(Connection(db), u"SELECT COUNT(*) FROM t")); };
    EXPECT_EQ(committed(), "1") << "the database's owner";
    EXPECT_EQ(AsUser(ThirdUser, TestSupport::SecondGroup, committed).Said, "1") << "another member";
    writer.GiveWord();
    EXPECT_EQ(writer.WaitStatus(), 0);
    EXPECT_EQ(committed(), "2");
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
