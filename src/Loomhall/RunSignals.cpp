// The handler turns a signal into a byte on a pipe once the run has started
// (before, it ends the program itself: nothing has run that needs an end of
// its own), so that the program reads it where it waits for anything else.
#include "Loomhall/RunSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "Loomhall/ExceptionText.h"
#include "Loomhall/RunSession.h"
#include "Loomhall/TerminalText.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Platform/Os/Processes.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/SystemNames.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

namespace {

// The write end of the signal pipe, for the handler, and the handlers that
// may be writing to it: the pipe is closed only once none is, so that no
// handler writes to a descriptor number another file has taken since.
std::atomic<int> SignalPipeWrite{-1};
std::atomic<int> SignalWritesInFlight{0};
// Set until the run starts: a signal then ends the program in the handler.
std::atomic<bool> SignalEndsAtOnce{true};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
// The pipe's read end and the thread that takes the signals from it, while
// it does; the signals caught (an overrun of an XML time bound not among
// them) and those taken.
std::atomic<int> SignalPipeRead{-1};
std::atomic<pid_t> SignalThread{0};
std::atomic<unsigned> SignalsPosted{0}, SignalsTaken{0};
// Once the children's end has begun: when the writes to standard output
// and error still waiting for room are given up (steady-clock ticks).
using Clock = std::chrono::steady_clock;
constexpr Clock::rep WritesWaitForever = std::numeric_limits<Clock::rep>::max();
std::atomic<Clock::rep> WritesGiveUpAt{WritesWaitForever};

// Puts Signal on the pipe.
void PostSignal(int Signal) noexcept
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(Signal);
    SignalWritesInFlight.fetch_add(1);
    if (const int fd = SignalPipeWrite.load(); fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    SignalWritesInFlight.fetch_sub(1);
    errno = saved;
}

extern "C" void CatchSignal(int Signal)
{
    if (SignalEndsAtOnce.load()) ::_exit(SignalExitStatus(Signal));
    SignalsPosted.fetch_add(1);
    PostSignal(Signal);
}

// An XML query or transformation's time bound that its work overran
// (TimeBoundOverrunSignal): it comes only during a run.
extern "C" void CatchTimeBoundOverrun(int Signal)
{
    if (!SignalEndsAtOnce.load()) PostSignal(Signal);
}

// A write to a closed standard output then fails instead of ending the run.
extern "C" void IgnoreBrokenPipe(int) {}

// A write to standard output or error waits for room in poll, never in the
// write itself. The thread that takes the signals, while it waits so, would
// take none: a signal then comes while the run ends (all this thread writes
// during a run is its end), so it begins the end of the children at once
// and lets the write wait on; once the children's end has begun, the
// writes of every thread wait for room until it is over, then are given up.
bool WaitForRoom(int Fd) noexcept
{
    bool watchSignals = SignalThread.load() == ::gettid();
    for (;;) {
        pollfd fds[] = {{Fd, POLLOUT, 0}, {watchSignals ? SignalPipeRead.load() : -1, POLLIN, 0}};
        int timeout = -1;
        if (const Clock::rep at = WritesGiveUpAt.load(); at != WritesWaitForever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(Clock::duration(at) - Clock::now().time_since_epoch());
            timeout = int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
        }
        const int n = ::poll(fds, std::size(fds), timeout);
        if (n < 0 && errno == EINTR) continue;
        // Room, or what the write will tell of the descriptor.
        if (n < 0 || fds[0].revents != 0) return true;
        if (n == 0) return false;
        watchSignals = false;
        // Not the overrun of an XML time bound alone.
        if (SignalsPosted.load() != SignalsTaken.load()) {
            try {
                BeginEndingChildren();
            } catch (...) {
                // Out of memory or threads: the run's end tries again.
            }
        }
    }
}

constexpr Rtl::UnicodeStringView SRunEndedBySignal = u"The run was ended by signal %d (%s) before it finished: %s";
constexpr Rtl::UnicodeStringView SSecondSignal = u"a second signal came";
constexpr Rtl::UnicodeStringView SGraceRanOut = u"it did not end within %d seconds of the signal";
constexpr Rtl::UnicodeStringView SChildrenLeft =
    u"The end of the run could not end these programs it started, which may still run: %s";
constexpr Rtl::UnicodeStringView SProcessLeft = u"pid %d (%s)";
constexpr Rtl::UnicodeStringView SGroupLeft = u"the group of pid %d (%s)";
constexpr Rtl::UnicodeStringView SRunEndedByTimeBound =
    u"The run was ended: an XML query or transformation went on past twice its bound of processor time, in one step that cannot be stopped";

Rtl::UnicodeString SignalName(int Signal)
{
    switch (Signal) {
    case SIGTERM: return u"SIGTERM";
    case SIGINT: return u"SIGINT";
    case SIGHUP: return u"SIGHUP";
    case SIGQUIT: return u"SIGQUIT";
    default: return u"?";   // only the four above are caught
    }
}

}  // namespace

void PrepareProcess() noexcept
{
    OpenClosedStandardDescriptors();
    // Handlers do not survive the exec that started the program; an ignored
    // signal and the mask do.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGCHLD, &standard, nullptr);
    // A write past the limit on a file's size (ulimit -f, LimitFSIZE=) fails
    // with its error instead of ending the program; children start with the
    // default again.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    ::sigaction(SIGXFSZ, &ignored, nullptr);
    sigset_t reliedOn;
    sigemptyset(&reliedOn);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&reliedOn, signal);
    ::sigprocmask(SIG_UNBLOCK, &reliedOn, nullptr);
    Platform::Os::BecomeChildSubreaper();
}

TSignalPipe::TSignalPipe()
{
    if (::pipe2(FFds, O_CLOEXEC | O_NONBLOCK) != 0) Utils::RaiseOSErrorFromErrno(errno);
    SignalPipeWrite = FFds[1];
    SignalEndsAtOnce = true;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Caught); ++i) {
        ::sigaction(Caught[i], nullptr, &FOld[i]);
        if (Caught[i] != SIGPIPE && FOld[i].sa_handler == SIG_IGN) continue;
        action.sa_handler = Caught[i] == SIGPIPE ? IgnoreBrokenPipe : CatchSignal;
        ::sigaction(Caught[i], &action, nullptr);
    }
    action.sa_handler = CatchTimeBoundOverrun;
    ::sigaction(Platform::Msxml::TimeBoundOverrunSignal(), &action, &FOldOverrun);
}

TSignalPipe::~TSignalPipe()
{
    // After a signal, no later one may end the program with its own status.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    for (size_t i = 0; i < std::size(Caught); ++i)
        ::sigaction(Caught[i], FTaken && Caught[i] != SIGPIPE ? &ignored : &FOld[i], nullptr);
    ::sigaction(Platform::Msxml::TimeBoundOverrunSignal(), &FOldOverrun, nullptr);
    SignalPipeWrite = -1;
    // Only this thread watches the read end, and it no longer writes now.
    SignalPipeRead = -1;
    SignalThread = 0;
    while (SignalWritesInFlight.load() != 0) ::sched_yield();
    ::close(FFds[0]);
    ::close(FFds[1]);
}

void TSignalPipe::Deliver() noexcept
{
    SignalPipeRead = FFds[0];
    SignalThread = ::gettid();
    SetStandardWriteWait(WaitForRoom);
    SignalEndsAtOnce = false;
}

int TSignalPipe::Take() noexcept
{
    unsigned char byte = 0;
    if (::read(FFds[0], &byte, 1) != 1) return 0;
    if (!IsTimeBoundOverrun(byte)) {
        FTaken = true;
        SignalsTaken.fetch_add(1);
    }
    return byte;
}

std::chrono::milliseconds AbortGraceTaken() noexcept
{
    const std::chrono::milliseconds grace = AbortGrace;
    const char* given = std::getenv("TESSALOOM_TEST_ABORT_GRACE_MS");
    if (!given || !*given || std::strspn(given, "0123456789") != std::strlen(given) || std::strlen(given) > 9)
        return grace;
    return std::min(grace, std::chrono::milliseconds(std::atoi(given)));
}

void BeginEndingChildren()
{
    // The writes that wait for room get the time of the children's end.
    Clock::rep never = WritesWaitForever;
    WritesGiveUpAt.compare_exchange_strong(never, (Clock::now() + 2 * ChildGrace).time_since_epoch().count());
    Platform::Os::BeginEndChildProcesses(ChildGrace);
}

void EndChildren()
{
    BeginEndingChildren();
    if (Platform::Os::AwaitEndChildProcesses()) return;
    static std::atomic<bool> said{false};
    try {
        const std::vector<Platform::Os::TProcessLeft> left = Platform::Os::ChildProcessesLeft();
        if (left.empty() || said.exchange(true)) return;
        Rtl::UnicodeString names;
        for (const Platform::Os::TProcessLeft& process : left) {
            if (!names.empty()) names += u", ";
            names += Rtl::Format(process.Group ? SGroupLeft : SProcessLeft,
                                 {int(process.Pid), Rtl::FromOsText(process.Program)});
        }
        // One line, whatever the names hold.
        WriteStandardError(TerminalText(Rtl::Format(SChildrenLeft, {names})) + "\n");
    } catch (...) {
        // Out of memory: the program still ends.
    }
}

void EndRun(TRunSession& Session, const Rtl::UnicodeString& Line, int ExitStatus)
{
    // The script before its programs: a wait for one of them ends on the
    // close event, not on that program's end, and nothing runs after it.
    Session.StopScript();
    BeginEndingChildren();
    try {
        Session.CutOff(Line);
    } catch (...) {
        WriteExceptionText(RaisedObject(std::current_exception()).get());
    }
    // The script thread's save, if one is under way, leaves no temporary
    // file.
    Rtl::RemoveSavesInProgress();
    EndChildren();
    std::_Exit(ExitStatus);
}

void EndRunBySignal(TRunSession& Session, int FirstSignal, bool GraceRanOut)
{
    Rtl::UnicodeString line;
    try {
        const Rtl::UnicodeString why = GraceRanOut ? Rtl::Format(SGraceRanOut, {int(AbortGrace.count())})
                                                   : Rtl::UnicodeString(SSecondSignal);
        line = Rtl::Format(SRunEndedBySignal, {FirstSignal, SignalName(FirstSignal), why});
    } catch (...) {
        // Out of memory: the run still ends, with what line there is.
    }
    EndRun(Session, line, SignalExitStatus(FirstSignal));
}

bool IsTimeBoundOverrun(int Signal) noexcept { return Signal == Platform::Msxml::TimeBoundOverrunSignal(); }

void EndRunByTimeBound(TRunSession& Session)
{
    Rtl::UnicodeString line;
    try {
        line = Rtl::UnicodeString(SRunEndedByTimeBound);
    } catch (...) {
        // Out of memory: the run still ends.
    }
    EndRun(Session, line, 1);
}

}  // namespace Loomhall
