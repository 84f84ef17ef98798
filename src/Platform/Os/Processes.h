// Process entries of the handle table and the child registry. An entry
// holds a pidfd, which becomes readable when the process ends, so a process
// is waited for like any other handle. The registry knows the children this
// program started: it reaps each of them once, whoever asks first (also a
// child whose handles were all closed), and keeps its status for the
// entries that refer to it. A child started in a process group of its own
// is signalled with its group, so that the programs it started in turn are
// reached too, also once it has ended itself. As a child subreaper the
// program inherits the descendants whose parents end, also those that left
// their group: a reaper thread reaps each as soon as it ends, and the ones
// still running end with the children. No signal reaches a process this
// program did not start or inherit from what it started: the processes it
// already had when it began are left alone, and so is what comes back from
// them in the groups and sessions they still hold. A child that a thread
// of the program started itself outside the registry (a library's) is its
// starter's to wait for, and is left alone, but where it cannot be told
// from an inherited one: made on the program's first thread other than by
// fork (posix_spawn, vfork, popen, system, a raw clone), or forked while
// /proc could not tell. Such a child is reaped as soon as it ends.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Os/Handles.h"

namespace Platform::Os {

// The exit code of a process that has not ended yet.
inline constexpr uint32_t STILL_ACTIVE = 259;

// Starts one child through Start, which makes the process and answers 0
// and its pid, or an errno value, and puts a pidfd for it into PidFd as
// soon as it has one (a clone with CLONE_PIDFD, before the child runs), or
// else its pid into Pid before the child runs (a clone with
// CLONE_PARENT_SETTID where the system refuses CLONE_PIDFD; a pidfd is
// opened afterwards). Start runs without the registry's lock, may wait in
// the kernel, and its child is killed through PidFd (or Pid) when the end
// of the program comes meanwhile; the child is registered as soon as Start
// returns, before anyone else (the reaper too) may reap it, so that ending
// the children never misses one and nobody else reaps it. Once the end has
// begun (EndChildProcesses) nothing starts: ECANCELED, also when it began
// while Start ran, whose child is then killed. Answers Start's result, or
// the errno of a pidfd that could not be opened, whose child is killed: no
// child runs without its entry. Start may answer an errno value with Pid
// set: a child it made that ended without running anything, which is
// reaped like the others. Entry receives the child's entry.
int StartChildProcess(const std::function<int(pid_t& Pid, int& PidFd)>& Start, THandle& Entry);

// A new entry for the process Pid; 0 (errno set) when it is gone or
// cannot be opened. Each call makes another entry of the same process.
THandle OpenProcess(pid_t Pid);
// Another entry of the process of an entry, needing no descriptor; 0 for a
// handle that is no process entry.
THandle DuplicateProcessHandle(THandle Handle);

// The process of an entry; 0 for a handle that is no process entry.
pid_t ProcessIdOf(THandle Handle);

enum class TExitCodeStatus : uint8_t {
    ecCode,         // ExitCode holds STILL_ACTIVE or the process's status
    ecNoValue,      // the process has ended, but no status is kept for it
    ecNotProcess,   // the handle is no process entry
};

// STILL_ACTIVE while the process runs; then, for a child, its exit status,
// or 128 + the signal number that ended it. A child the registry did not
// start is read without reaping (a subreaper's reaper takes it when it
// ends, and with it its status); another process that ended has no value.
TExitCodeStatus GetExitCodeProcess(THandle Handle, uint32_t& ExitCode);

// Reaps every registered child that has ended, but a child leading a
// group of its own while a process of its group still runs: that one is
// kept unreaped, so that neither its number nor its group's can be given
// to another process while the registry may still signal the group.
void ReapChildProcesses();

// Sends Signal to every registered child still running (also one whose
// handles were all closed), to the whole group of one that leads its own,
// also when the leader has ended but members of its group still run;
// answers how many children and groups were sent it.
size_t SignalChildProcesses(int Signal);

// The end of the program, once: no child starts from now on; every child
// and group gets SIGTERM (and SIGCONT, so that a stopped one sees it), and
// SIGKILL once Grace has passed with any of them still running; so does
// every inherited descendant that is not foreign, as it comes back; the
// child of a start under way gets SIGKILL. Never waits for a start beyond
// the grace; waits up to Grace more for the killed to go. Answers whether
// all had ended within Grace.
bool EndChildProcesses(std::chrono::milliseconds Grace);
// The same end begun: the SIGTERMs are sent before it returns, and the
// rest goes on on a thread of its own, so that nothing the caller does
// next (a write to a pipe nobody reads, a save to a share that stopped
// answering) keeps a child alive. Once the end has begun, later calls of
// either do nothing more (EndChildProcesses waits for it).
void BeginEndChildProcesses(std::chrono::milliseconds Grace);
// Waits until the end begun is over; answers as EndChildProcesses (true
// when none was begun).
bool AwaitEndChildProcesses();

// A process the end may have left running: one it could not signal (a
// seccomp filter that refuses kill), or could not see end (one that
// refuses the waits, where /proc cannot tell either), or that outlived its
// SIGKILL by the grace. Program: its executable's path, else its name.
struct TProcessLeft {
    pid_t Pid = 0;
    bool Group = false;   // the group of Pid, a leader that has ended
    std::string Program;
};
// Once the end is over (AwaitEndChildProcesses): what it may have left
// running, the children, groups and inherited descendants still there when
// it gave up; none when everything ended.
std::vector<TProcessLeft> ChildProcessesLeft();

// Makes this program a child subreaper; it must have one thread only and
// have started nothing yet. The processes it already has (a wrapper's
// "sidecar & exec tessaloom") are noted as foreign first: they, and what
// they start in their groups and sessions, are never signalled. SIGCHLD is
// blocked in the calling thread, and so in every thread started later, and
// a reaper thread takes it: from then on every inherited process (a
// descendant whose parent ended, a foreign process) is reaped as soon as
// it ends, and the inherited descendants that are not foreign end with the
// children. A child forked later gets SIGCHLD unblocked again, and notes
// that the program forked it. False when the system refuses.
bool BecomeChildSubreaper() noexcept;

// Whether a child started now should lead a process group of its own: not
// while this program is the foreground job of the terminal on its standard
// input, where a child in another group could not read the terminal (and
// the terminal's own Ctrl+C reaches every process of the job anyway).
bool ChildrenGetOwnGroup() noexcept;

}  // namespace Platform::Os
