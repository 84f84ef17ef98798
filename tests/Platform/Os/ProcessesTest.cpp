// Process entries and the child registry on real children: exit codes while
// running and after, signals, reaping of children whose handles were
// closed, children the registry did not start, and processes that are no
// children at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Os/Processes.h"

extern char** environ;

using namespace Platform::Os;
using Rtl::TWaitResult;

namespace {

// Starts sh -c Script; with Out, the child's standard output goes there.
pid_t Spawn(const std::string& Script, int Out = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (Out >= 0) posix_spawn_file_actions_adddup2(&actions, Out, 1);
    std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(Script.c_str()),
                            nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
}

// Starts and registers a child; answers its first entry.
THandle SpawnChild(const std::string& Script, pid_t* Pid = nullptr)
{
    const pid_t pid = Spawn(Script);
    if (Pid) *Pid = pid;
    return AddChildProcess(pid);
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
    const pid_t parent = Spawn("sleep 0.3 >/dev/null & echo $!", out[1]);
    CloseHandle(AddChildProcess(parent));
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
