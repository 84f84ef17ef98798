// A start as scripts make them, measured whole: CreateProcess of /bin/true,
// the wait for its end, its exit code and its handles closed, in a program
// that is a child subreaper (as tessaloom is) whose children lead groups of
// their own (as they do unattended), with N processes on the machine that
// are none of its own. The cost of a start must not grow with them; the
// counter "processes" is how many the machine had.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "Platform/Os/Handles.h"
#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/Processes.h"

namespace Os = Platform::Os;

namespace {

// The processes /proc lists.
int64_t ProcessesOnTheMachine()
{
    int64_t count = 0;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc))
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++count;
        ::closedir(proc);
    }
    return count;
}

// The keeper's side: as many sleepers as each order asks for, a byte back
// once they run; all of them end with the orders' pipe.
[[noreturn]] void Keep(int Orders, int Replies)
{
    std::vector<pid_t> sleepers;
    uint32_t wanted = 0;
    while (::read(Orders, &wanted, sizeof wanted) == sizeof wanted) {
        while (sleepers.size() < wanted) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::execl("/bin/sleep", "sleep", "1000000", static_cast<char*>(nullptr));
                for (;;) ::pause();
            }
            if (pid < 0) break;
            sleepers.push_back(pid);
        }
        while (sleepers.size() > wanted) {
            ::kill(sleepers.back(), SIGKILL);
            ::waitpid(sleepers.back(), nullptr, 0);
            sleepers.pop_back();
        }
        const char done = sleepers.size() == wanted ? 1 : 0;
        if (::write(Replies, &done, 1) != 1) break;
    }
    for (const pid_t pid : sleepers) ::kill(pid, SIGKILL);
    ::_exit(0);
}

// Processes outside this program's tree: a keeper made before the program
// becomes a subreaper, whose parent ends at once, keeps sleepers of its own.
class TStrangers {
public:
    // Made once, then the program becomes a subreaper; false when it cannot.
    static TStrangers* Get()
    {
        static TStrangers* strangers = [] {
            auto* s = new TStrangers;
            // Not a terminal's foreground job: the children lead their groups.
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null < 0 || ::dup2(null, 0) != 0) return static_cast<TStrangers*>(nullptr);
            ::close(null);
            int orders[2], replies[2];
            if (::pipe2(orders, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) return static_cast<TStrangers*>(nullptr);
            const pid_t between = ::fork();
            if (between == 0) {
                if (::fork() == 0) {
                    ::close(orders[1]);
                    ::close(replies[0]);
                    Keep(orders[0], replies[1]);
                }
                ::_exit(0);
            }
            ::close(orders[0]);
            ::close(replies[1]);
            if (between < 0 || ::waitpid(between, nullptr, 0) != between || !Os::BecomeChildSubreaper())
                return static_cast<TStrangers*>(nullptr);
            s->FOrders = orders[1];
            s->FReplies = replies[0];
            return s;
        }();
        return strangers;
    }
    // True once Count sleepers run.
    bool Have(uint32_t Count) const
    {
        char done = 0;
        return ::write(FOrders, &Count, sizeof Count) == sizeof Count && ::read(FReplies, &done, 1) == 1 && done;
    }

private:
    int FOrders = -1, FReplies = -1;
};

void BM_StartAmongUnrelatedProcesses(benchmark::State& state)
{
    TStrangers* strangers = TStrangers::Get();
    if (!strangers || !strangers->Have(static_cast<uint32_t>(state.range(0)))) {
        state.SkipWithError("the unrelated processes could not be made");
        return;
    }
    state.counters["processes"] = static_cast<double>(ProcessesOnTheMachine());
    for (auto _ : state) {
        Os::TProcessInformation info;
        if (Os::CreateProcess(u"/bin/true", u"true", u"", nullptr, info) != 0) {
            state.SkipWithError("no start");
            break;
        }
        int index = -1;
        const Os::THandle handles[] = {info.Process};
        uint32_t code = 1;
        if (Os::WaitForMultipleHandles(handles, Rtl::INFINITE, index) != Rtl::TWaitResult::wrSignaled ||
            Os::GetExitCodeProcess(info.Process, code) != Os::TExitCodeStatus::ecCode || code != 0)
            state.SkipWithError("no end seen");
        Os::CloseHandle(info.Process);
        Os::CloseHandle(info.Thread);
    }
    strangers->Have(0);
}
BENCHMARK(BM_StartAmongUnrelatedProcesses)->Arg(375)->Arg(1500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
