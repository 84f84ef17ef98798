// Tests of the writers' lock of a file (TWriterLock), with writers in
// child processes paused at the steps of their Acquire: a waiter that the
// program's end cuts off, a lock file that changes under a writer, writers
// served in the order they came, a stopped waiter, a writer granted write
// by an access list, lock files no writer may use, lock files others may
// open, the rights a new lock file gets, and long names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Rtl/WriterLock.h"
#include "support/AccessList.h"
#include "support/HeldChild.h"
#include "support/SecondUser.h"
#include "StringsTestSupport.h"

using namespace Rtl;
using TestSupport::SecondGroup;
using TestSupport::SecondUser;

namespace {

namespace fs = std::filesystem;
using enum TWriterLockStep;

constexpr int64_t LongWait = 30000;
// A wait that must run out: another writer holds the lock throughout.
constexpr int64_t ShortWait = 200;

// What a writer in a child process does when its Acquire reaches a step:
// tells the test, then goes on, waits for the test's word, or ends the
// program as a second signal does (the saves in progress removed, _exit).
enum class TAtStep { asTell, asPause, asCutOff };
struct TStepPlan {
    TWriterLockStep Step;
    TAtStep What;
};

// The child's plan, set up in the child before its work.
std::vector<TStepPlan> Plan;

using TestSupport::THeldChild;
const auto Tell = THeldChild::Tell;
const auto WaitForWord = THeldChild::WaitForWord;

// Each planned step is followed once, at its first occurrence.
void FollowPlan(TWriterLockStep Step)
{
    for (auto at = Plan.begin(); at != Plan.end(); ++at) {
        if (at->Step != Step) continue;
        const TAtStep what = at->What;
        Plan.erase(at);
        Tell();
        if (what == TAtStep::asPause) WaitForWord();
        if (what == TAtStep::asCutOff) {
            RemoveSavesInProgress();
            ::_exit(0);
        }
        return;
    }
}

// A writer in a child process (as root, or as nobody) that follows Steps
// at the steps of its Acquire: Work's answer is its exit status; the test
// hears what it tells and gives it the word.
class TWriterChild : public THeldChild {
public:
    TWriterChild(std::vector<TStepPlan> Steps, std::function<int()> Work, bool AsSecondUser = false)
        : THeldChild(
              [&Steps, &Work] {
                  Plan = std::move(Steps);
                  SetWriterLockHook(FollowPlan);
                  return Work();
              },
              AsSecondUser ? SecondUser : 0, AsSecondUser ? SecondGroup : 0)
    {
    }
    // The exit status once it ended; -1 when it did not exit.
    int Status()
    {
        const int status = WaitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The file at a name, as a pair of device and inode; {0, 0} when none.
std::pair<dev_t, ino_t> FileAt(const std::string& Path)
{
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

class WriterLock : public TestSupport::TempDirFixture {
protected:
    WriterLock() : TempDirFixture("writerlock") {}
    void TearDown() override
    {
        UseUnnamedTemporaries(true);
        TempDirFixture::TearDown();
    }
    std::string LockFile(const std::string& Name = "app.ini") { return Dir + "/." + Name + ".lock"; }
};

// A writer waits for the lock while another holds it, and the program's end
// comes (a second signal): the holder keeps its lock file and its lock.
TEST_F(WriterLock, AWaiterCutOffLeavesTheHoldersLock)
{
    const UnicodeString name = Write("app.ini", "[S]\n");
    TWriterChild waiter({{wlExamined, TAtStep::asPause}, {wlQueued, TAtStep::asCutOff}}, [&] {
        TWriterLock lock;
        lock.Acquire(name, LongWait);
        return 3;
    });
    // The waiter has the lock file open (made it, being first) before the holder comes.
    ASSERT_TRUE(waiter.Heard());
    TWriterLock holder;
    ASSERT_EQ(holder.Acquire(name, LongWait), 0u);
    const auto held = FileAt(LockFile());
    waiter.GiveWord();
    EXPECT_TRUE(waiter.Heard()) << "it did not wait";
    EXPECT_EQ(waiter.Status(), 0);
    EXPECT_EQ(FileAt(LockFile()), held);
    TWriterLock other;
    EXPECT_EQ(other.Acquire(name, ShortWait), 33u) << "the holder no longer holds the lock";
    holder.Release();
    EXPECT_EQ(other.Acquire(name, LongWait), 0u);
}

// A writer examines the lock file there (another user's); before it acts,
// the file is gone and another writer has made the lock file anew and holds
// it: the first neither removes the holder's file nor gets in.
TEST_F(WriterLock, ALockFileChangedUnderAWriterStaysWithItsHolder)
{
    const UnicodeString name = Write("app.ini", "[S]\n");
    Write(".app.ini.lock", "");
    ASSERT_EQ(::chown(LockFile().c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(LockFile().c_str(), 0600), 0);
    TWriterChild writer({{wlExamined, TAtStep::asPause}}, [&] {
        TWriterLock lock;
        return int(lock.Acquire(name, ShortWait));
    });
    ASSERT_TRUE(writer.Heard());
    ASSERT_EQ(::unlink(LockFile().c_str()), 0);
    TWriterLock holder;
    ASSERT_EQ(holder.Acquire(name, LongWait), 0u);
    const auto held = FileAt(LockFile());
    writer.GiveWord();
    EXPECT_EQ(writer.Status(), 33) << "0: it got in beside the holder";
    EXPECT_EQ(FileAt(LockFile()), held);
    TWriterLock other;
    EXPECT_EQ(other.Acquire(name, ShortWait), 33u);
}

// Three writers: two wait in turn while the first holds the lock; the first,
// letting go and asking again at once, is served after both, in the order
// they came. (The waiters start before the lock is taken: a child forked
// while it is held would hold it too.)
TEST_F(WriterLock, WaitingWritersAreServedInTurn)
{
    const UnicodeString name = Write("app.ini", "[S]\n");
    int served[2];
    ASSERT_EQ(::pipe2(served, O_NONBLOCK), 0);
    std::vector<std::unique_ptr<TWriterChild>> waiters;
    for (const char id : {'1', '2'})
        waiters.push_back(std::make_unique<TWriterChild>(std::vector{TStepPlan{wlQueued, TAtStep::asTell}}, [&, id] {
            WaitForWord();
            TWriterLock lock;
            if (lock.Acquire(name, LongWait) != 0) return 1;
            return ::write(served[1], &id, 1) == 1 ? 0 : 2;
        }));
    TWriterLock holder;
    ASSERT_EQ(holder.Acquire(name, LongWait), 0u);
    for (const auto& waiter : waiters) {
        waiter->GiveWord();
        ASSERT_TRUE(waiter->Heard()) << "a writer did not wait";
    }
    holder.Release();
    ASSERT_EQ(holder.Acquire(name, LongWait), 0u);
    char order[4] = {};
    const ssize_t n = ::read(served[0], order, sizeof order - 1);
    EXPECT_EQ(std::string(order, n > 0 ? size_t(n) : 0), "12");
    holder.Release();
    for (const auto& waiter : waiters) EXPECT_EQ(waiter->Status(), 0);
    ::close(served[0]);
    ::close(served[1]);
}

// A waiter stopped (as by Ctrl+Z) while it waits its turn keeps its turn,
// but holds up no later writer for long once the lock is free; let go on,
// it is served in its turn.
TEST_F(WriterLock, AStoppedWaiterHoldsUpNoLaterWriter)
{
    const UnicodeString name = Write("app.ini", "[S]\n");
    TWriterChild waiter({{wlQueued, TAtStep::asTell}}, [&] {
        WaitForWord();
        TWriterLock lock;
        return int(lock.Acquire(name, LongWait));
    });
    TWriterLock holder;
    ASSERT_EQ(holder.Acquire(name, LongWait), 0u);
    waiter.GiveWord();
    ASSERT_TRUE(waiter.Heard()) << "the waiter did not take its turn";
    ASSERT_EQ(::kill(waiter.Pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(waiter.Pid(), &status, WUNTRACED), waiter.Pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    holder.Release();
    // A second without a holder lets the later writer compete; ten are ample.
    EXPECT_EQ(holder.Acquire(name, 10000), 0u) << "the stopped waiter held up a later writer";
    holder.Release();
    ASSERT_EQ(::kill(waiter.Pid(), SIGCONT), 0);
    EXPECT_EQ(waiter.Status(), 0);
}

// root's files that an access list lets nobody write, in a sticky folder
// both may write (as /tmp): the lock file either of them makes is one the
// other takes turns on, and neither removes the other's.
TEST_F(WriterLock, AWriterGrantedByAnAccessListTakesPart)
{
    ASSERT_EQ(::chmod(Dir.c_str(), 01777), 0);
    for (const std::string file : {"n.ini", "r.ini"}) {
        Write(file, "[S]\n");
        ASSERT_EQ(::chmod((Dir + "/" + file).c_str(), 0644), 0);
        ASSERT_TRUE(TestSupport::GrantReadWrite(Dir + "/" + file, SecondUser)) << "no access lists here";
    }
    const auto waitAsNobody = [&](const UnicodeString& Name, int64_t Wait) {
        return TestSupport::RunAsSecondUser([&] {
            TWriterLock lock;
            return int(lock.Acquire(Name, Wait));
        });
    };

    // nobody makes the lock file and holds it.
    const UnicodeString byNobody = Path("n.ini");
    TWriterChild nobody({}, [&] {
        TWriterLock lock;
        if (lock.Acquire(byNobody, LongWait) != 0) return 1;
        Tell();
        WaitForWord();
        return 0;
    }, true);
    ASSERT_TRUE(nobody.Heard());
    struct stat made {};
    ASSERT_EQ(::lstat(LockFile("n.ini").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, SecondUser);
    TWriterLock root;
    EXPECT_EQ(root.Acquire(byNobody, ShortWait), 33u) << "0: root took nobody's lock from it";
    nobody.GiveWord();
    EXPECT_EQ(nobody.Status(), 0);
    EXPECT_EQ(root.Acquire(byNobody, LongWait), 0u);
    EXPECT_EQ(FileAt(LockFile("n.ini")), std::make_pair(made.st_dev, made.st_ino));
    root.Release();
    EXPECT_EQ(waitAsNobody(byNobody, LongWait), 0);

    // root makes the lock file and holds it.
    const UnicodeString byRoot = Path("r.ini");
    ASSERT_EQ(root.Acquire(byRoot, LongWait), 0u);
    EXPECT_EQ(waitAsNobody(byRoot, ShortWait), 33) << "5: nobody may not open root's lock file";
    root.Release();
    EXPECT_EQ(waitAsNobody(byRoot, LongWait), 0);
}

// Lock files no writer may use: each is refused at once with a cause naming
// it, and left as it was.
TEST_F(WriterLock, ALockFileNoWriterMayUseIsRefusedAndLeftAlone)
{
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    fs::create_directory(Dir + "/tmp");
    ASSERT_EQ(::chmod((Dir + "/tmp").c_str(), 01777), 0);
    Write("victim", "root's own data");
    const struct {
        const char* What;
        std::string Ini;   // in Dir
        std::function<void(const std::string&)> Make;
    } cases[] = {
        {"a link", "app.ini", [&](const std::string& Lock) { fs::create_symlink(Dir + "/victim", Lock); }},
        {"a folder", "app.ini", [](const std::string& Lock) { fs::create_directory(Lock); }},
        {"a FIFO", "app.ini", [](const std::string& Lock) { ASSERT_EQ(::mkfifo(Lock.c_str(), 0600), 0); }},
        {"a file with data", "app.ini", [](const std::string& Lock) { std::ofstream(Lock) << "important"; }},
        {"a second name of a file of data", "app.ini", [&](const std::string& Lock) { fs::create_hard_link(Dir + "/victim", Lock); }},
        {"another user's in a sticky folder", "tmp/app.ini",
         [](const std::string& Lock) {
             std::ofstream{Lock};
             ASSERT_EQ(::chown(Lock.c_str(), 65533, 65533), 0);
             ASSERT_EQ(::chmod(Lock.c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const UnicodeString name = Write(c.Ini, "[S]\n");
        ASSERT_EQ(::chmod((Dir + "/" + c.Ini).c_str(), 0644), 0);
        const std::string lock = (fs::path(Dir + "/" + c.Ini).parent_path() / ("." + fs::path(c.Ini).filename().string() + ".lock")).string();
        c.Make(lock);
        struct stat before {};
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        TWriterLock writer;
        EXPECT_EQ(writer.Acquire(name, LongWait), 5u);
        EXPECT_NE(ToUtf8(TakeOSErrorDetail(5)).find(lock), std::string::npos);
        struct stat after {};
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Read("victim"), "root's own data");
        fs::remove_all(lock);
    }
}

// A name that leads to no regular file (a folder, one through ".", a
// FIFO, a link to a folder) takes no lock and makes no lock file beside
// it, where no writer of a file could use one: the save answers for it.
TEST_F(WriterLock, ANameOfNoRegularFileMakesNoLockFile)
{
    fs::create_directory(Dir + "/sub");
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    fs::create_directory_symlink("sub", Dir + "/link");
    for (const char* name : {"sub", "sub/.", "fifo", "link"}) {
        SCOPED_TRACE(name);
        TWriterLock writer;
        EXPECT_EQ(writer.Acquire(Path(name), LongWait), 0u);
        EXPECT_FALSE(writer.Holds());
    }
    std::vector<std::string> made;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(Dir))
        if (e.path().filename().string().ends_with(".lock")) made.push_back(e.path().string());
    EXPECT_EQ(made, std::vector<std::string>{});
}

// The cause of a refused lock file names it as the program names files: a
// backslash of a name and a byte outside UTF-8 are the name's escapes,
// as in the message, so that the user can tell which file to delete.
TEST_F(WriterLock, ACauseNamesTheLockFileAsTheProgramNamesFiles)
{
    for (const std::string file : {"a\\b.ini", "caf\xE9.ini"}) {
        SCOPED_TRACE(file);
        std::ofstream(Dir + "/" + file) << "[S]\n";
        const std::string lock = Dir + "/." + file + ".lock";
        fs::create_directory(lock);
        TWriterLock writer;
        EXPECT_EQ(writer.Acquire(FromSystemName(Dir + "/" + file), LongWait), 5u);
        const UnicodeString cause = TakeOSErrorDetail(5);
        EXPECT_NE(cause.find(FromSystemName(lock) + u" is not a regular file"), UnicodeString::npos) << ToUtf8(cause);
        EXPECT_NE(cause.find(u"no program is writing " + FromSystemName(Dir + "/" + file)), UnicodeString::npos) << ToUtf8(cause);
    }
}

// A lock file grants read and write to just those who may write the file
// (its owner and group where they may, an access list's users), so a user
// who may only read it can never hold up a write; root makes it the file's
// owner's. The owner's next lock follows a change of the file's mode.
TEST_F(WriterLock, ANewLockFileIsOpenToTheFilesWritersAlone)
{
    const struct {
        const char* What;
        mode_t Mode;     // 0: no file yet
        uid_t Owner;
        gid_t Group;
        bool AccessList; // nobody may write besides
        mode_t LockMode;
    } cases[] = {
        {"no file yet", 0, 0, 0, false, 0600},
        {"the owner writes", 0644, 0, 0, false, 0600},
        {"another user's", 0644, SecondUser, SecondGroup, false, 0600},
        {"the group writes", 0664, 0, 1234, false, 0660},
        {"everyone writes", 0666, 0, 0, false, 0666},
        {"an access list", 0644, 0, 0, true, 0660},
    };
    // Made unnamed, and under a temporary name as where the file system has no unnamed files.
    for (const bool unnamed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.What) + (unnamed ? "" : ", named first"));
            UseUnnamedTemporaries(unnamed);
            const std::string file = Dir + "/app.ini";
            fs::remove(file);
            fs::remove(LockFile());
            if (c.Mode) {
                Write("app.ini", "[S]\n");
                ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Group), 0);
                ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
                if (c.AccessList) {
                    ASSERT_TRUE(TestSupport::GrantReadWrite(file, SecondUser));
                }
            }
            TWriterLock lock;
            ASSERT_EQ(lock.Acquire(FromUtf8(file), LongWait), 0u);
            struct stat st {};
            ASSERT_EQ(::lstat(LockFile().c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.LockMode);
            EXPECT_EQ(st.st_uid, c.Owner);
            if (c.Mode & S_IWGRP && !c.AccessList) {
                EXPECT_EQ(st.st_gid, c.Group);
            }
            EXPECT_EQ(TestSupport::AclRights(LockFile(), TestSupport::AclUser, SecondUser), c.AccessList ? 6 : -1);
            if (c.AccessList) {
                EXPECT_EQ(TestSupport::AclRights(LockFile(), TestSupport::AclGroupObj), 0);
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), c.Mode ? 2 : 1) << "a temporary file stays";
        }
    }
    // The file's group may write it now: the next lock follows.
    fs::remove(Dir + "/app.ini");
    Write("app.ini", "[S]\n");
    ASSERT_EQ(::chmod((Dir + "/app.ini").c_str(), 0644), 0);
    TWriterLock lock;
    ASSERT_EQ(lock.Acquire(Path("app.ini"), LongWait), 0u);
    lock.Release();
    ASSERT_EQ(::chmod((Dir + "/app.ini").c_str(), 0664), 0);
    ASSERT_EQ(::chown((Dir + "/app.ini").c_str(), 0, 1234), 0);
    ASSERT_EQ(lock.Acquire(Path("app.ini"), LongWait), 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(LockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(TestSupport::AclRights(LockFile(), TestSupport::AclUser, SecondUser), -1);
}

// Two files whose names share their first 249 bytes (too many for a lock
// file's name to hold them whole), or their start and a weak hash, have
// lock files of their own: a writer of one holds up no writer of the
// other. A name that fits keeps the plain form.
TEST_F(WriterLock, LongNamesSharingTheirStartHaveLockFilesOfTheirOwn)
{
    std::string accented;
    for (int i = 0; i < 124; ++i) accented += "\xC3\xA9";
    // The last pair: one FNV-1a hash of 64 bits, found in a minute.
    const std::string x236(236, 'x');
    const std::pair<std::string, std::string> pairs[] = {
        {std::string(249, 'n') + "1", std::string(249, 'n') + "2"},
        {accented + "x1", accented + "x2"},
        {x236 + "982622959a4bc827", x236 + "2e20ed581e5d607f"},
    };
    for (const auto& [one, two] : pairs) {
        SCOPED_TRACE(one.substr(0, 4) + "..." + one.substr(one.size() - 4));
        fs::remove_all(Dir);
        fs::create_directory(Dir);
        TWriterLock first, second;
        ASSERT_EQ(first.Acquire(Write(one, "[S]\n"), LongWait), 0u);
        EXPECT_EQ(second.Acquire(Write(two, "[S]\n"), ShortWait), 0u) << "one lock file for both";
        std::vector<std::string> locks;
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().filename().string().ends_with(".lock")) locks.push_back(entry.path().filename().string());
        ASSERT_EQ(locks.size(), 2u);
        EXPECT_NE(locks[0], locks[1]);
        // A cut name carries the first 128 bits of the whole name's SHA-256.
        if (one == pairs[0].first) {
            EXPECT_TRUE(fs::exists(Dir + "/." + one.substr(0, 216) + ".672807db9dd33e961d115319d81186fe.lock"));
        }
        for (const std::string& lock : locks) {
            EXPECT_LE(lock.size(), 255u);
            EXPECT_EQ(ToUtf8(FromUtf8(lock)), lock) << "cut inside a character";
        }
    }
    const std::string fits(248, 'f');
    TWriterLock lock;
    ASSERT_EQ(lock.Acquire(Write(fits, "[S]\n"), LongWait), 0u);
    EXPECT_TRUE(fs::exists(LockFile(fits)));
}

// Lock files that users who may not write the file may open, and so hold
// up its writes: one the administrator made with the file's mode, and one
// made for the file's group before the file's rights narrowed. A user who
// may open one holds a read lock on it. A writer who may not replace it
// (nobody, in root's folder) is refused at once with the cause, and leaves
// it; root replaces it by a fresh one open to the writers alone, and the
// old one's holder holds up no one.
TEST_F(WriterLock, ALockFileThatNonWritersMayOpenIsReplacedOrRefused)
{
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const std::string file = Dir + "/app.ini";
    const struct {
        const char* What;
        std::function<void()> Make;
        uid_t Holder;          // who may open it, not writing the file
        gid_t HolderGroup;
        bool NobodyWrites;     // nobody's group may write the file
        mode_t Mode;           // the fresh lock file's
    } cases[] = {
        {"the administrator's, readable by others",
         [&] {
             Write(".app.ini.lock", "");
             ASSERT_EQ(::chown(LockFile().c_str(), 0, SecondGroup), 0);
             ASSERT_EQ(::chmod(LockFile().c_str(), 0664), 0);
         },
         65533, 65533, true, 0660},
        {"the group's, after the file's rights narrowed",
         [&] {
             TWriterLock made;
             ASSERT_EQ(made.Acquire(FromUtf8(file), LongWait), 0u);
             made.Release();
             ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
         },
         SecondUser, SecondGroup, false, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove(LockFile());
        const UnicodeString name = Write("app.ini", "[S]\n");
        ASSERT_EQ(::chown(file.c_str(), 0, SecondGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        c.Make();
        const auto old = FileAt(LockFile());
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t holder = TestSupport::StartAsUser(c.Holder, c.HolderGroup, [&] {
            ::close(ready[0]);
            ::close(done[1]);
            const int fd = ::open(LockFile().c_str(), O_RDONLY);
            struct flock whole {};
            whole.l_type = F_RDLCK;
            whole.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &whole) != 0) return 1;
            if (::write(ready[1], "r", 1) != 1) return 2;
            char byte;
            return ::read(done[0], &byte, 1) == 0 ? 0 : 3;
        });
        ::close(ready[1]);
        ::close(done[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder could not lock it";
        ::close(ready[0]);

        if (c.NobodyWrites) {
            EXPECT_EQ(TestSupport::RunAsSecondUser([&] {
                          TWriterLock lock;
                          const uint32_t code = lock.Acquire(FromUtf8(file), LongWait);
                          if (code != 5) return 10 + int(code % 100);
                          return ToUtf8(TakeOSErrorDetail(5)).find(LockFile()) != std::string::npos ? 0 : 1;
                      }),
                      0);
            EXPECT_EQ(FileAt(LockFile()), old) << "nobody replaced it";
        }
        TWriterLock root;
        EXPECT_EQ(root.Acquire(FromUtf8(file), LongWait), 0u) << "held up by a user who may not write the file";
        root.Release();
        EXPECT_NE(FileAt(LockFile()), old);
        struct stat fresh {};
        ASSERT_EQ(::lstat(LockFile().c_str(), &fresh), 0);
        EXPECT_EQ(fresh.st_mode & 07777, c.Mode);
        EXPECT_EQ(TestSupport::WaitForSecondUser(TestSupport::StartAsUser(
                      c.Holder, c.HolderGroup, [&] { return ::open(LockFile().c_str(), O_RDONLY) < 0 ? 0 : 1; })),
                  0)
            << "the fresh one is open to a user who may not write the file";
        if (c.NobodyWrites) {
            EXPECT_EQ(TestSupport::RunAsSecondUser([&] {
                          TWriterLock lock;
                          return int(lock.Acquire(FromUtf8(file), LongWait));
                      }),
                      0);
        }
        ::close(done[1]);
        EXPECT_EQ(TestSupport::WaitForSecondUser(holder), 0);
    }
}

// A user who held the lock file while it was open to all (nobody) keeps
// it open and holds its held byte: after the file's rights narrow, and
// after a new file was made where the old lock file stayed. The owner's
// next lock is had at once: the old lock file is replaced, its holder
// holding up no one.
TEST_F(WriterLock, AHolderOfAnOldLockFileHoldsUpNoWriter)
{
    using TestSupport::SecondGroup;
    using TestSupport::SecondUser;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const std::string file = Dir + "/app.ini";
    for (const bool newFile : {false, true}) {
        SCOPED_TRACE(newFile ? "a new file" : "the file's rights narrowed");
        fs::remove(LockFile());
        const UnicodeString name = Write("app.ini", "[S]\n");
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        TWriterLock lock;
        ASSERT_EQ(lock.Acquire(name, LongWait), 0u);
        lock.Release();
        if (newFile) fs::remove(file);
        // nobody opens the lock file, and holds its byte when told.
        TWriterChild holder({}, [&] {
            const int fd = ::open(LockFile().c_str(), O_RDWR);
            if (fd < 0) return 1;
            Tell();
            WaitForWord();
            struct flock held {};
            held.l_type = F_WRLCK;
            held.l_whence = SEEK_SET;
            held.l_start = 1;
            held.l_len = 1;
            if (::fcntl(fd, F_OFD_SETLK, &held) != 0) return 2;
            Tell();
            WaitForWord();
            return 0;
        }, true);
        ASSERT_TRUE(holder.Heard()) << "nobody could not open the lock file";
        if (newFile) {
            // The first write makes the file, with the umask's narrower rights.
            ASSERT_EQ(lock.Acquire(name, LongWait), 0u);
            TFileSave save;
            ASSERT_EQ(save.BeginLocked(lock), 0u);
            ASSERT_EQ(save.Write("[S]\n"), 0u);
            ASSERT_EQ(save.Commit(), 0u);
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
            lock.Release();
        } else {
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        }
        holder.GiveWord();
        ASSERT_TRUE(holder.Heard()) << "nobody could not lock the held byte";
        EXPECT_EQ(lock.Acquire(name, 10000), 0u) << "held up by a former writer";
        lock.Release();
        struct stat fresh {};
        ASSERT_EQ(::lstat(LockFile().c_str(), &fresh), 0);
        EXPECT_EQ(fresh.st_mode & 0777, 0600u);
        holder.GiveWord();
        EXPECT_EQ(holder.Status(), 0);
    }
}

// A lock file with a second name made elsewhere: a writer who may not
// replace it (nobody, in root's folder) is refused with a cause saying
// what to delete; root replaces it, cutting the other name off, which
// keeps the old file.
TEST_F(WriterLock, ALockFileWithOtherNamesIsReplacedOrRefused)
{
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const UnicodeString name = Write("app.ini", "[S]\n");
    ASSERT_EQ(::chmod((Dir + "/app.ini").c_str(), 0666), 0);
    TWriterLock lock;
    ASSERT_EQ(lock.Acquire(name, LongWait), 0u);
    lock.Release();
    fs::create_directory(Dir + "/elsewhere");
    fs::create_hard_link(LockFile(), Dir + "/elsewhere/second");
    const auto old = FileAt(LockFile());
    EXPECT_EQ(TestSupport::RunAsSecondUser([&] {
                  TWriterLock nobody;
                  const uint32_t code = nobody.Acquire(name, LongWait);
                  if (code != 5) return 10 + int(code % 100);
                  const std::string cause = ToUtf8(TakeOSErrorDetail(5));
                  return cause.find(LockFile() + " has other names") != std::string::npos && cause.find("delete it") != std::string::npos ? 0 : 1;
              }),
              0);
    EXPECT_EQ(FileAt(LockFile()), old);
    EXPECT_EQ(lock.Acquire(name, ShortWait), 0u);
    lock.Release();
    EXPECT_NE(FileAt(LockFile()), old);
    EXPECT_EQ(FileAt(Dir + "/elsewhere/second"), old);
    EXPECT_EQ(fs::hard_link_count(LockFile()), 1u);
    EXPECT_EQ(TestSupport::RunAsSecondUser([&] {
                  TWriterLock nobody;
                  return int(nobody.Acquire(name, LongWait));
              }),
              0);
}

}  // namespace
