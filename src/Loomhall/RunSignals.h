// Signals, as both programs take them. At start, before anything is opened
// or started, the process is put right whatever started it: the standard
// descriptors valid, SIGCHLD at its default disposition (ignored, children
// would vanish with their exit codes), the signals it relies on unblocked,
// and the program a child subreaper, so that descendants that leave their
// group come back to it (a reaper thread then takes SIGCHLD and reaps each
// as it ends; the processes the program already had are never signalled).
// During a run SIGTERM, SIGINT, SIGHUP and SIGQUIT arrive as bytes on a
// pipe: the first does what Terminate does; a second one, or the first left
// unanswered for AbortGrace, cuts the run off (EndRunBySignal): the script
// stops first. Whenever a signal ended the run, the children still running
// get SIGTERM and, ChildGrace later, SIGKILL, before anything that may
// block (a line on a standard error nobody reads, a save to a share that
// stopped answering); the exit status is 128 plus the first signal's
// number, whatever comes after it. The whole end fits well inside a 10 s
// stop time-out. Once the pipe delivers them, a write to standard output or
// error waits for room in poll, watching for them too: a signal that comes
// while the thread that takes them waits so begins the children's end at
// once, and once that has begun, such writes are given up when it is over.
#pragma once
#include <chrono>
#include <cstddef>
#include <csignal>
#include <iterator>

#include "Rtl/Types.h"

namespace Loomhall {

class TRunSession;

// A first signal left unanswered this long ends the run as a second one
// does: it, the children's grace and the save fit inside 10 s.
inline constexpr std::chrono::seconds AbortGrace{5};
// AbortGrace, or less where the environment variable
// TESSALOOM_TEST_ABORT_GRACE_MS names fewer milliseconds: a seam for the
// tests of the cut-off, which would otherwise wait the whole grace each
// time. The line that ends the run still names AbortGrace.
std::chrono::milliseconds AbortGraceTaken() noexcept;
// Children still running this long after their SIGTERM get SIGKILL.
inline constexpr std::chrono::seconds ChildGrace{2};

constexpr int SignalExitStatus(int Signal) noexcept { return 128 + Signal; }

// The first thing each program does (it must still have one thread only).
void PrepareProcess() noexcept;

// SIGTERM, SIGINT, SIGHUP and SIGQUIT caught, SIGPIPE caught and ignored,
// while it lives: at first each ends the program at once, after Deliver
// each becomes a byte on a pipe. A signal the program was started with
// ignored (nohup, a background job) stays ignored. Started programs get
// the default handling. Once one has been taken, the four stay ignored
// after it goes, until the program exits: the program ends with the
// status of that one. During a run the signal of an XML time bound's
// overrun (Platform::Msxml::TimeBoundOverrunSignal) arrives on the pipe
// too, for EndRunByTimeBound.
class TSignalPipe {
public:
    TSignalPipe();
    ~TSignalPipe();
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

    // Signals from now on wait on the pipe, which this thread takes them
    // from; the writes to standard output and error wait for room as above.
    void Deliver() noexcept;
    // Readable while a caught signal waits.
    int Descriptor() const noexcept { return FFds[0]; }
    // The next signal caught; 0 for none.
    int Take() noexcept;

private:
    static constexpr int Caught[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
    int FFds[2] = {-1, -1};
    bool FTaken = false;
    struct sigaction FOld[std::size(Caught)] {};
    struct sigaction FOldOverrun {};
};

// The children's end, the first step of every end a signal makes: every
// child and group gets SIGTERM before this returns, and SIGKILL ChildGrace
// later from a thread of its own, whatever the caller does meanwhile.
// Writes to standard output and error that wait for room are given up
// twice ChildGrace after it began. Once; later calls do nothing.
void BeginEndingChildren();
// Waits until the children's end is over, begun first if it was not. When
// it had to leave some (a seccomp filter refused it kill or the waits, or
// one outlived its SIGKILL), one line on standard error names each with
// its pid and program.
void EndChildren();

// The run cut off after FirstSignal (EndRun), with the exit status of that
// signal and a last line that says why.
[[noreturn]] void EndRunBySignal(TRunSession& Session, int FirstSignal, bool GraceRanOut);
// Whether Signal, from Take, is the overrun of an XML time bound.
bool IsTimeBoundOverrun(int Signal) noexcept;
// The run cut off (EndRun) with exit status 1, because an XML query or
// transformation went on a whole bound past its time bound, inside a step
// that cannot be stopped.
[[noreturn]] void EndRunByTimeBound(TRunSession& Session);
// The run cut off at once: first the script stopped (no further command
// of it starts, every wait ends), then the children's end begun
// (BeginEndingChildren), and only then what may block: the reports are
// saved as they stand with Line as their last line (also on standard
// error), the temporary files of saves under way are removed, the
// children's end is waited for, and the program ends with ExitStatus
// without waiting for the script.
[[noreturn]] void EndRun(TRunSession& Session, const Rtl::UnicodeString& Line, int ExitStatus);

}  // namespace Loomhall
