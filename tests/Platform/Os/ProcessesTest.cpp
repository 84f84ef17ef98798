// Process entries and the child registry on real children: exit codes while
// running and after, signals, reaping of children whose handles were
// closed, children the registry did not start, processes that are no
// children at all, and group leaders kept until their groups are empty, so
// that a signal never reaches a process that took an ended group's number,
// also where /proc cannot tell; descendants inherited as a subreaper, ended
// with the children and reaped as they end, while the children the
// program's own threads start are left to them; numbers of the processes
// there before the start that become free; and an end that never waits for
// a start under way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Os/Processes.h"
#include "support/Eventually.h"

extern char** environ;

using namespace Platform::Os;
using Rtl::TWaitResult;

namespace {

// Starts sh -c Script; with Out, the child's standard output goes there;
// with OwnGroup, it leads a process group of its own. Answers
// posix_spawnp's result.
int SpawnInto(pid_t& Pid, const std::string& Script, int Out = -1, bool OwnGroup = false)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (Out >= 0) posix_spawn_file_actions_adddup2(&actions, Out, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (OwnGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(Script.c_str()),
                            nullptr};
    const int rc = ::posix_spawnp(&Pid, "sh", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// A child the registry did not start (see SpawnInto).
pid_t Spawn(const std::string& Script, int Out = -1, bool OwnGroup = false)
{
    pid_t pid = 0;
    EXPECT_EQ(SpawnInto(pid, Script, Out, OwnGroup), 0);
    return pid;
}

// Starts and registers a child (see SpawnInto); answers its first entry.
THandle SpawnChild(const std::string& Script, pid_t* Pid = nullptr, int Out = -1, bool OwnGroup = false)
{
    pid_t pid = 0;
    THandle entry = 0;
    const auto start = [&](pid_t& Started, int&) {
        const int rc = SpawnInto(Started, Script, Out, OwnGroup);
        pid = Started;
        return rc;
    };
    EXPECT_EQ(StartChildProcess(start, entry), 0);
    if (Pid) *Pid = pid;
    return entry;
}

// A file of a process in /proc; empty when the process is gone.
std::string ProcText(pid_t Pid, const char* Name)
{
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(Pid) + "/" + Name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// The state letter of a process in /proc ('R', 'S', 'Z', ...); 0 when gone.
char StateOf(pid_t Pid)
{
    const std::string text = ProcText(Pid, "stat");
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Starts a registered child leading its own group that starts "sleep 1000"
// in that group and ends at once; answers the child's entry and the
// sleeper's pid.
THandle SpawnLeaderLeavingAMember(pid_t& Leader, pid_t& Member)
{
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const THandle entry = SpawnChild("sleep 1000 >/dev/null & echo $!; exit 6", &Leader, out[1], true);
    ::close(out[1]);
    char buffer[32] = {};
    EXPECT_GT(::read(out[0], buffer, sizeof buffer - 1), 0);
    ::close(out[0]);
    Member = static_cast<pid_t>(std::atoi(buffer));
    return entry;
}

bool WaitEnded(THandle Handle, uint32_t TimeoutMs = 10000)
{
    int index = -1;
    const THandle handles[] = {Handle};
    return WaitForMultipleHandles(handles, TimeoutMs, index) == TWaitResult::wrSignaled && index == 0;
}

uint32_t ExitCode(THandle Handle)
{
    uint32_t code = 12345;
    EXPECT_EQ(GetExitCodeProcess(Handle, code), TExitCodeStatus::ecCode);
    return code;
}

}  // namespace

TEST(Processes, ChildAnswersStillActiveThenItsStatusOnEveryEntry)
{
    pid_t pid = 0;
    THandleGuard process(SpawnChild("exec sleep 30", &pid)), thread(OpenProcess(pid)),
        copy(DuplicateProcessHandle(process.Get()));
    EXPECT_EQ(ProcessIdOf(copy.Get()), pid);
    EXPECT_EQ(DuplicateProcessHandle(0x7ffffff0), 0);
    ASSERT_NE(process.Get(), 0);
    ASSERT_NE(thread.Get(), process.Get());
    EXPECT_EQ(ProcessIdOf(process.Get()), pid);
    EXPECT_EQ(ProcessIdOf(thread.Get()), pid);
    EXPECT_EQ(ExitCode(process.Get()), STILL_ACTIVE);
    EXPECT_FALSE(WaitEnded(process.Get(), 50));
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(WaitEnded(thread.Get()));
    EXPECT_EQ(ExitCode(process.Get()), 128u + SIGTERM);
    thread.Reset();
    EXPECT_EQ(ExitCode(process.Get()), 128u + SIGTERM);
}

TEST(Processes, ExitStatusAndSignals)
{
    struct TCase {
        const char* Script;
        int Signal;
        uint32_t Code;
    } cases[] = {
        {"exit 7", 0, 7},
        {"exit 0", 0, 0},
        {"exit 255", 0, 255},
        {"exec sleep 30", SIGKILL, 137},
        {"exec sleep 30", SIGTERM, 143},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Script);
        pid_t pid = 0;
        THandleGuard h(SpawnChild(c.Script, &pid));
        ASSERT_NE(h.Get(), 0);
        if (c.Signal) {
            EXPECT_EQ(ExitCode(h.Get()), STILL_ACTIVE);
            ::kill(pid, c.Signal);
        }
        ASSERT_TRUE(WaitEnded(h.Get()));
        EXPECT_EQ(ExitCode(h.Get()), c.Code);
        EXPECT_EQ(ExitCode(h.Get()), c.Code);   // kept, not read twice from the system
    }
}

TEST(Processes, ChildWhoseHandlesWereClosedIsReapedAtTheNextCall)
{
    pid_t pid = 0;
    const THandle entry = SpawnChild("exit 1", &pid);
    const int fd = ::fcntl(LookupHandle(entry)->Descriptor(), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    CloseHandle(entry);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ::close(fd);
    ReapChildProcesses();
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // A child never opened at all goes at any later registry call.
    pid_t other = 0;
    const THandle otherEntry = SpawnChild("exit 2", &other);
    const int otherFd = ::fcntl(LookupHandle(otherEntry)->Descriptor(), F_DUPFD_CLOEXEC, 0);
    CloseHandle(otherEntry);
    pollfd q{otherFd, POLLIN, 0};
    ASSERT_EQ(::poll(&q, 1, 10000), 1);
    ::close(otherFd);
    EXPECT_EQ(OpenProcess(other), 0);   // reaped first, so gone
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), -1);
}

TEST(Processes, ChildTheRegistryDidNotStartIsReadWithoutReaping)
{
    const pid_t pid = Spawn("exit 3");
    THandleGuard h(OpenProcess(pid));
    ASSERT_NE(h.Get(), 0);
    ASSERT_TRUE(WaitEnded(h.Get()));
    EXPECT_EQ(ExitCode(h.Get()), 3u);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);   // still there for its owner
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Its owner reaped it: the status is gone with it.
    uint32_t code = 0;
    EXPECT_EQ(GetExitCodeProcess(h.Get(), code), TExitCodeStatus::ecNoValue);
}

TEST(Processes, ProcessThatIsNoChildHasNoValueOnceEnded)
{
    // A shell prints the pid of its background child, a process of ours
    // only through the shell, and ends at once.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    CloseHandle(SpawnChild("sleep 0.3 >/dev/null & echo $!", nullptr, out[1]));
    ::close(out[1]);
    char buffer[32] = {};
    const ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    ASSERT_GT(n, 0);
    THandleGuard h(OpenProcess(std::stoi(buffer)));
    ASSERT_NE(h.Get(), 0);
    EXPECT_EQ(ExitCode(h.Get()), STILL_ACTIVE);
    ASSERT_TRUE(WaitEnded(h.Get()));
    uint32_t code = 0;
    EXPECT_EQ(GetExitCodeProcess(h.Get(), code), TExitCodeStatus::ecNoValue);
}

TEST(Processes, NumbersThatAreNoProcess)
{
    EXPECT_EQ(OpenProcess(0), 0);
    EXPECT_EQ(OpenProcess(-1), 0);
    EXPECT_EQ(OpenProcess(0x7ffffff0), 0);
    auto event = std::make_shared<Rtl::TEvent>(true, false);
    THandleGuard e(AddEvent(event));
    uint32_t code = 0;
    EXPECT_EQ(GetExitCodeProcess(e.Get(), code), TExitCodeStatus::ecNotProcess);
    EXPECT_EQ(GetExitCodeProcess(12345677, code), TExitCodeStatus::ecNotProcess);
    EXPECT_EQ(ProcessIdOf(e.Get()), 0);
    // Our own process runs.
    THandleGuard self(OpenProcess(::getpid()));
    ASSERT_NE(self.Get(), 0);
    EXPECT_EQ(ExitCode(self.Get()), STILL_ACTIVE);
    const THandle closed = OpenProcess(::getpid());
    EXPECT_EQ(CloseHandle(closed), 0);
    EXPECT_NE(CloseHandle(closed), 0);
}

// Registered children still running get the signal, also one whose handles
// were all closed; an ended child and one the registry did not start do not.
TEST(Processes, SignalReachesTheRegisteredChildrenStillRunning)
{
    pid_t kept = 0, dropped = 0, ended = 0;
    THandleGuard keptEntry(SpawnChild("exec sleep 30", &kept)), endedEntry(SpawnChild("exit 4", &ended));
    const THandle droppedEntry = SpawnChild("exec sleep 30", &dropped);
    const int droppedFd = ::fcntl(LookupHandle(droppedEntry)->Descriptor(), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(droppedFd, 0);
    CloseHandle(droppedEntry);
    const pid_t stranger = Spawn("exec sleep 30");
    THandleGuard strangerEntry(OpenProcess(stranger));
    ASSERT_TRUE(WaitEnded(endedEntry.Get()));

    EXPECT_GE(SignalChildProcesses(SIGTERM), 2u);
    ASSERT_TRUE(WaitEnded(keptEntry.Get()));
    EXPECT_EQ(ExitCode(keptEntry.Get()), 128u + SIGTERM);
    EXPECT_EQ(ExitCode(endedEntry.Get()), 4u);
    pollfd p{droppedFd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    ::close(droppedFd);
    EXPECT_FALSE(WaitEnded(strangerEntry.Get(), 50));
    ::kill(stranger, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(stranger, &status, 0), stranger);
    ReapChildProcesses();
}

// A child leading its own group is kept unreaped while a process of its
// group runs, so that the group's number stays ours; its status is read all
// the same, the group is still signalled, and once it is empty the leader
// goes.
TEST(Processes, AnEndedLeaderIsKeptUntilItsGroupIsEmpty)
{
    pid_t leader = 0, member = 0;
    THandleGuard entry(SpawnLeaderLeavingAMember(leader, member));
    ASSERT_GT(member, 0);
    ASSERT_TRUE(WaitEnded(entry.Get()));
    ReapChildProcesses();
    EXPECT_EQ(ExitCode(entry.Get()), 6u);
    EXPECT_EQ(::getpgid(member), leader);
    EXPECT_EQ(StateOf(leader), 'Z');   // ended, not reaped
    THandleGuard again(OpenProcess(leader));
    ASSERT_NE(again.Get(), 0);
    EXPECT_EQ(ExitCode(again.Get()), 6u);

    EXPECT_GE(SignalChildProcesses(SIGTERM), 1u);
    EXPECT_TRUE(TestSupport::Eventually([&] {
        const char state = StateOf(member);
        return state == 0 || state == 'Z';
    }));
    // Gone at a later call, and reaped by the registry, not left to anyone else.
    EXPECT_TRUE(TestSupport::Eventually([&] {
        ReapChildProcesses();
        return StateOf(leader) == 0;
    }));
    int status = 0;
    EXPECT_EQ(::waitpid(leader, &status, WNOHANG), -1);
    EXPECT_EQ(ExitCode(entry.Get()), 6u);
}

namespace {

bool WriteFile(const char* Path, const std::string& Text)
{
    const int fd = ::open(Path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    ::close(fd);
    return written;
}

// A process of nobody's but this test's that leads a group of its own,
// started so that it gets the number Wanted when that number is free. It
// blocks every signal, so that one sent to it stays pending for all to see.
pid_t StartStranger(pid_t Wanted, int& Keep)
{
    if (!WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(Wanted - 1))) return -1;
    int ready[2], keep[2];
    if (::pipe(ready) != 0 || ::pipe(keep) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        ::setpgid(0, 0);
        ::close(keep[1]);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        while (::read(keep[0], &c, 1) < 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(keep[0]);
    char c = 0;
    if (pid < 0 || ::read(ready[0], &c, 1) != 1) return -1;
    ::close(ready[0]);
    Keep = keep[1];
    return pid;
}

// Whether a signal is pending for Pid.
bool HasPendingSignal(pid_t Pid)
{
    std::istringstream in(ProcText(Pid, "status"));
    for (std::string line; std::getline(in, line);)
        if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
            line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos)
            return true;
    return false;
}

// In a pid namespace of its own, where the test chooses the number of a new
// process: a child leading its group ends, the last member of its group
// ends, and strangers are started to take the group's number, one before
// the registry looked again and one after. Ending the children must reach
// neither. Exits 0 when all went as it should, else 1 with what did not.
// A step of a test run in a child went wrong: says which, and exits 1.
[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "%s\n", What);
    std::_Exit(1);
}

// Continues as the first process of a new pid namespace (and of the
// namespaces Others), which the calling process waits for and exits with.
void EnterPidNamespace(int Others)
{
    if (::unshare(CLONE_NEWPID | Others) != 0) {
        // Not root: a user namespace of its own gives the rights in it.
        const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | Others) != 0 || !WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + uid + " 1") || !WriteFile("/proc/self/gid_map", "0 " + gid + " 1"))
            Fail("no pid namespace can be made");
    }
    const pid_t init = ::fork();
    if (init < 0) Fail("no process in the namespace");
    if (init > 0) {
        int status = 0;
        while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
}

[[noreturn]] void StrangersTakingAGroupsNumberAreNeverSignalled()
{
    const auto fail = Fail;
    EnterPidNamespace(CLONE_NEWNS);
    // The namespace's first process: the /proc of its own namespace, and
    // the reaper of its orphans.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        fail("no /proc of the namespace");
    ReapChildProcesses();   // forgets the children of the process forked from

    pid_t leader = 0, member = 0;
    const THandle entry = SpawnLeaderLeavingAMember(leader, member);
    if (member <= 0 || !WaitEnded(entry)) fail("the leader did not end");
    ReapChildProcesses();
    // The last member ends; this process reaps it, the registry does not look.
    ::kill(member, SIGKILL);
    int status = 0;
    if (::waitpid(member, &status, 0) != member) fail("the member was not reaped");
    int keepFirst = -1, keepSecond = -1;
    const pid_t first = StartStranger(leader, keepFirst);
    if (first < 0) fail("no first stranger");
    // The registry lets the leader go once it sees the group empty.
    if (!TestSupport::Eventually([&] {
            ReapChildProcesses();
            return first == leader || StateOf(leader) == 0;
        }))
        fail("the leader was kept after its group was empty");
    const pid_t second = StartStranger(leader, keepSecond);
    if (second < 0) fail("no second stranger");
    if (first != leader && second != leader) fail("no stranger got the group's number");

    SignalChildProcesses(SIGTERM);
    if (HasPendingSignal(first) || HasPendingSignal(second)) fail("a stranger was signalled");
    EndChildProcesses(std::chrono::milliseconds(300));
    const auto untouched = [](pid_t Stranger) {
        const char state = StateOf(Stranger);
        return state != 0 && state != 'Z' && !HasPendingSignal(Stranger);
    };
    if (!untouched(first) || !untouched(second)) fail("a stranger was ended");
    std::_Exit(0);
}

}  // namespace

TEST(Processes, StrangersTakingAGroupsNumberAreNeverSignalled)
{
    EXPECT_EXIT(StrangersTakingAGroupsNumberAreNeverSignalled(), testing::ExitedWithCode(0), "");
}

namespace {

// The parent of Pid as /proc tells it; 0 when Pid is gone.
pid_t ParentOf(pid_t Pid)
{
    const std::string text = ProcText(Pid, "stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// The pid a child printed on Out's read end, which is closed then.
pid_t ReadPid(int Out)
{
    char buffer[32] = {};
    const ssize_t n = ::read(Out, buffer, sizeof buffer - 1);
    ::close(Out);
    return n > 0 ? static_cast<pid_t>(std::atoi(buffer)) : 0;
}

// As a subreaper: a helper that left its child's group by setsid comes
// back to the program when the child ends, is ended with the children, and
// one that ends by itself is reaped, so that none stays a zombie. Exits 0
// when all went as it should, else 1 with what did not.
[[noreturn]] void InheritedDescendantsEndWithTheChildren()
{
    static pid_t helper = 0;
    // A helper left running would keep the test's output open.
    const auto fail = [](const char* What) {
        if (helper > 0) ::kill(helper, SIGKILL);
        std::fprintf(stderr, "%s\n", What);
        std::_Exit(1);
    };
    if (!BecomeChildSubreaper()) fail("no subreaper");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
    const THandle leaving = SpawnChild("setsid sleep 1000 >/dev/null & echo $!", nullptr, out[1], true);
    ::close(out[1]);
    helper = ReadPid(out[0]);
    if (helper <= 0 || !WaitEnded(leaving)) fail("the helper did not start");
    if (!TestSupport::Eventually([&] { return ParentOf(helper) == ::getpid() && ::getpgid(helper) == helper; }))
        fail("the helper did not come back from a group of its own");

    if (::pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
    const THandle short_ = SpawnChild("setsid sh -c 'exit 3' >/dev/null & echo $!", nullptr, out[1], true);
    ::close(out[1]);
    const pid_t ended = ReadPid(out[0]);
    if (ended <= 0 || !WaitEnded(short_)) fail("the short helper did not start");
    if (!TestSupport::Eventually([&] {
            ReapChildProcesses();
            return StateOf(ended) == 0;
        }))
        fail("the ended helper was not reaped");
    if (StateOf(helper) == 0 || StateOf(helper) == 'Z') fail("the running helper was touched");

    if (!EndChildProcesses(std::chrono::seconds(10))) fail("the end needed SIGKILL");
    if (StateOf(helper) != 0) fail("the helper was not ended and reaped");
    std::_Exit(0);
}

// In a pid namespace of its own whose /proc is the outer one's, /proc tells
// nothing of this process's groups: the group of an ended leader is taken
// to run, so its leader is kept and its member still gets the signal.
[[noreturn]] void AProcOfAnotherNamespaceIsNotTrusted()
{
    const auto fail = Fail;
    EnterPidNamespace(0);
    ReapChildProcesses();   // forgets the children of the process forked from
    pid_t leader = 0, member = 0;
    const THandle entry = SpawnLeaderLeavingAMember(leader, member);
    if (member <= 0 || !WaitEnded(entry)) fail("the leader did not end");
    // Longer than the registry waits between looks at /proc.
    for (int i = 0; i < 5; ++i) {
        ReapChildProcesses();
        ::usleep(60000);
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != leader)
        fail("the leader was reaped while its group may run");
    if (SignalChildProcesses(SIGKILL) < 1) fail("the group was not signalled");
    // This process is the namespace's reaper of the orphaned member.
    int status = 0;
    if (::waitpid(member, &status, 0) != member || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        fail("the member was not ended");
    std::_Exit(0);
}

// The zombies whose parent is this process, but Except.
std::vector<pid_t> ZombieChildren(pid_t Except)
{
    std::vector<pid_t> zombies;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        const pid_t pid = std::atoi(name.c_str());
        if (pid != Except && StateOf(pid) == 'Z' && ParentOf(pid) == ::getpid()) zombies.push_back(pid);
    }
    return zombies;
}

// As a subreaper, inherited processes are reaped as they end, with no call
// to the registry, also behind an ended leader kept for its group (the
// first ended child, so the one waitid shows); a registered child's status
// stays its own once the reaper has reaped it. Exits 0 when all went as it
// should, else 1 with what did not.
[[noreturn]] void InheritedProcessesAreReapedAsTheyEnd()
{
    static pid_t member = 0;
    const auto fail = [](const char* What) {
        if (member > 0) ::kill(member, SIGKILL);
        std::fprintf(stderr, "%s\n", What);
        std::_Exit(1);
    };
    if (!BecomeChildSubreaper()) fail("no subreaper");
    pid_t leader = 0;
    const THandle kept = SpawnLeaderLeavingAMember(leader, member);
    if (member <= 0 || !WaitEnded(kept)) fail("the leader did not end");
    const THandle registered = SpawnChild("exit 7");
    // A shell that leaves 50 short helpers behind, ended or not.
    const THandle helpers = SpawnChild("i=0; while [ $i -lt 50 ]; do (exit 3) & i=$((i+1)); done", nullptr, -1, true);
    if (!WaitEnded(registered) || !WaitEnded(helpers)) fail("a child did not end");
    std::vector<pid_t> left;
    if (!TestSupport::Eventually([&] { return (left = ZombieChildren(leader)).empty(); })) {
        std::fprintf(stderr, "%zu zombies left\n", left.size());
        fail("inherited processes were not reaped");
    }
    if (StateOf(leader) != 'Z') fail("the leader was reaped while its group runs");
    uint32_t code = 0;
    if (GetExitCodeProcess(registered, code) != TExitCodeStatus::ecCode || code != 7) fail("the child's status was lost");
    if (GetExitCodeProcess(kept, code) != TExitCodeStatus::ecCode || code != 6) fail("the leader's status was lost");
    if (!EndChildProcesses(std::chrono::seconds(10))) fail("the end needed SIGKILL");
    if (!TestSupport::Eventually([&] { return StateOf(member) == 0 && StateOf(leader) == 0; }))
        fail("the group was not ended and reaped");
    std::_Exit(0);
}

}  // namespace

TEST(Processes, InheritedProcessesAreReapedAsTheyEnd)
{
    EXPECT_EXIT(InheritedProcessesAreReapedAsTheyEnd(), testing::ExitedWithCode(0), "");
}

TEST(Processes, InheritedDescendantsEndWithTheChildren)
{
    EXPECT_EXIT(InheritedDescendantsEndWithTheChildren(), testing::ExitedWithCode(0), "");
}

TEST(Processes, AProcOfAnotherNamespaceIsNotTrusted)
{
    EXPECT_EXIT(AProcOfAnotherNamespaceIsNotTrusted(), testing::ExitedWithCode(0), "");
}

namespace {

// A library's way: a thread of the program forks (the first thread) or
// spawns (another thread) a child outside the registry and waits for it by
// pid. The child has ended and the registry and its reaper have looked
// (before the change they took it): its status is still its starter's.
// Inherited processes are still reaped meanwhile. Exits 0 when all went as
// it should, else 1 with what did not.
[[noreturn]] void ChildrenOfTheProgramsThreadsAreLeftToThem()
{
    const auto fail = Fail;
    if (!BecomeChildSubreaper()) fail("no subreaper");
    // Waits for the child Pid once it has ended and the registry has looked.
    const auto waited = [](pid_t Pid) {
        if (!TestSupport::Eventually([&] { return StateOf(Pid) == 'Z'; })) return -1;
        ReapChildProcesses();
        int status = 0;
        return ::waitpid(Pid, &status, 0) == Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const pid_t forked = ::fork();
    if (forked == 0) {
        ::execl("/bin/sh", "sh", "-c", "exit 5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (forked < 0) fail("no fork");
    int spawnedStatus = -1;
    std::thread other([&] {
        pid_t spawned = 0;
        if (SpawnInto(spawned, "exit 6") == 0) spawnedStatus = waited(spawned);
    });
    const int forkedStatus = waited(forked);
    other.join();
    if (forkedStatus != 5) fail("the first thread's child lost its status");
    if (spawnedStatus != 6) fail("another thread's child lost its status");
    // A helper left behind by a registered child is inherited, and reaped.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
    const THandle leaving = SpawnChild("sh -c 'exit 3' >/dev/null & echo $!", nullptr, out[1], true);
    ::close(out[1]);
    const pid_t helper = ReadPid(out[0]);
    if (helper <= 0 || !WaitEnded(leaving)) fail("the helper did not start");
    if (!TestSupport::Eventually([&] { return StateOf(helper) == 0; })) fail("the inherited helper was not reaped");
    std::_Exit(0);
}

// In a pid namespace of its own, where the test chooses the number of a
// new process: a sidecar leading a session of its own is there before the
// start, then ends; a helper of the run takes its number for a session of
// its own and comes back to the program. The number is no foreign one any
// more, so the helper ends with the run. Exits 0 when all went as it
// should, else 1 with what did not.
[[noreturn]] void AHelperWithAnEndedSidecarsNumberEndsWithTheRun()
{
    static pid_t helper = 0;
    const auto fail = [](const char* What) {
        if (helper > 0) ::kill(helper, SIGKILL);
        Fail(What);
    };
    EnterPidNamespace(CLONE_NEWNS);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        fail("no /proc of the namespace");
    ReapChildProcesses();   // forgets the children of the process forked from
    int keep[2];
    // Numbers free below the sidecar's, for the run's shell.
    if (::pipe(keep) != 0) fail("no pipe");
    if (!WriteFile("/proc/sys/kernel/ns_last_pid", "100")) fail("no pid chosen");
    const pid_t sidecar = ::fork();
    if (sidecar == 0) {
        ::setsid();
        ::close(keep[1]);
        char c;
        while (::read(keep[0], &c, 1) < 0) {
        }
        ::_exit(0);
    }
    ::close(keep[0]);
    if (sidecar < 0 || !TestSupport::Eventually([&] { return ::getsid(sidecar) == sidecar; })) fail("no sidecar");
    if (!BecomeChildSubreaper()) fail("no subreaper");
    ::close(keep[1]);
    if (!TestSupport::Eventually([&] { return StateOf(sidecar) == 0; })) fail("the sidecar was not reaped");
    // The registered shell takes the number before, its helper the sidecar's.
    if (!WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(sidecar - 2))) fail("no pid chosen");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
    const THandle shell = SpawnChild("setsid sleep 1000 >/dev/null & echo $!", nullptr, out[1], true);
    ::close(out[1]);
    helper = ReadPid(out[0]);
    if (helper != sidecar) fail("the helper did not get the sidecar's number");
    if (!WaitEnded(shell)) fail("the shell did not end");
    if (!TestSupport::Eventually([&] { return ParentOf(helper) == ::getpid() && ::getsid(helper) == helper; }))
        fail("the helper did not come back in a session of its own");
    EndChildProcesses(std::chrono::seconds(10));
    if (StateOf(helper) != 0) fail("the helper was not ended");
    std::_Exit(0);
}

// A start that waits in the kernel (as one on a share that no longer
// answers does) while the program ends: the end does not wait for it, and
// ends the run's other child within its grace; the start, once it comes
// back, has its child killed and answers ECANCELED. Exits 0 when all went
// as it should, else 1 with what did not.
[[noreturn]] void TheEndDoesNotWaitForAStart()
{
    static pid_t late = 0;
    const auto fail = [](const char* What) {
        if (late > 0) ::kill(late, SIGKILL);
        Fail(What);
    };
    pid_t other = 0;
    const THandle otherEntry = SpawnChild("exec sleep 1000", &other);
    int entered[2], gate[2];
    if (::pipe2(entered, O_CLOEXEC) != 0 || ::pipe2(gate, O_CLOEXEC) != 0) fail("no pipe");
    std::atomic<bool> gaveUp{false};
    int result = -1;
    THandle lateEntry = 0;
    std::thread starter([&] {
        result = StartChildProcess(
            [&](pid_t& Pid, int&) {
                [[maybe_unused]] const ssize_t n = ::write(entered[1], "s", 1);
                pollfd p{gate[0], POLLIN, 0};
                // Much longer than the end takes: it has waited for this start.
                if (::poll(&p, 1, 60000) != 1) gaveUp = true;
                const int rc = SpawnInto(Pid, "exec sleep 1000");
                late = Pid;
                return rc;
            },
            lateEntry);
    });
    char c;
    if (::read(entered[0], &c, 1) != 1) fail("the start did not begin");
    EndChildProcesses(std::chrono::milliseconds(300));
    if (gaveUp) fail("the end waited for the start");
    uint32_t code = 0;
    if (GetExitCodeProcess(otherEntry, code) != TExitCodeStatus::ecCode || code != 128u + SIGTERM)
        fail("the other child was not ended");
    [[maybe_unused]] const ssize_t n = ::write(gate[1], "g", 1);
    starter.join();
    if (result != ECANCELED || lateEntry != 0) fail("a start after the end was not refused");
    if (!TestSupport::Eventually([&] {
            ReapChildProcesses();
            return StateOf(late) == 0;
        }))
        fail("the child of the late start was not ended");
    std::_Exit(0);
}

}  // namespace

TEST(Processes, ChildrenOfTheProgramsThreadsAreLeftToThem)
{
    EXPECT_EXIT(ChildrenOfTheProgramsThreadsAreLeftToThem(), testing::ExitedWithCode(0), "");
}

TEST(Processes, AHelperWithAnEndedSidecarsNumberEndsWithTheRun)
{
    EXPECT_EXIT(AHelperWithAnEndedSidecarsNumberEndsWithTheRun(), testing::ExitedWithCode(0), "");
}

TEST(Processes, TheEndDoesNotWaitForAStart)
{
    EXPECT_EXIT(TheEndDoesNotWaitForAStart(), testing::ExitedWithCode(0), "");
}
