// A registered child stays a zombie until the registry reaps it, so its pid
// cannot be taken by another process while the registry still knows it:
// opening a pidfd for it, or signalling it, under the registry's lock
// always reaches the child. A child leading a group of its own is read with
// WNOWAIT when it ends and kept a zombie until no process of its group runs
// any more: a group's number is its leader's pid, so the group cannot be
// given to another process while the registry may signal it. Whether a
// group still runs is read from /proc, whose "stat" entries name each
// process's group and parent, and only from a /proc that is procfs and
// shows this process as "self"; any other (none, an empty folder, another
// pid namespace's) leaves every group taken to run. A subreaper reads only
// its own descendants, found through the children /proc lists for each
// thread, so what else runs on the machine costs nothing. After the reap the
// record moves into the entries that hold it and leaves the registry, whose
// pid may then be reused freely.
// A start takes the registry's lock to look whether the end has begun and
// again to register what it made, never across the start itself, which
// may wait in the kernel (for a share that no longer answers): the end
// never waits for a start. A start's child is killed through its pidfd
// while the start is under way, and at once when the start comes back
// after the end began; the end waits for starts under way only within its
// grace.
// As a child subreaper the program inherits the descendants whose parents
// end: they are its children too, so they stay its own until it reaps them.
// The reaper thread, woken by SIGCHLD, reaps them as they end, by pid,
// never "any child": a child that a thread of the program started itself
// (a library's too) is its starter's to wait for. The kernel lists each
// child under the thread that made it and puts an inherited one under the
// program's first thread; of the children listed there, the ones that
// thread forked itself are known from a note each forked child leaves, in
// a page shared with the program, before it can end (a child that thread
// makes otherwise, by posix_spawn, vfork or a raw clone, leaves none, and
// is reaped as inherited: the limit of this). Registered children
// are the registry's; while the first thread starts one, its children are
// left alone until the new child is registered. Without a /proc that can
// tell, no inherited process is reaped. The processes the program had
// before it started anything are foreign, noted by pid and start time:
// an inherited process found in a group or session one of them still
// holds (but the program's own session, which its children share, and its
// own group once a child started in it) came from them.
#include "Platform/Os/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace Platform::Os {

namespace {

using Clock = std::chrono::steady_clock;

// How often the groups of ended leaders are looked for in /proc while
// nothing else happens; a leader that has just ended is looked at at once.
constexpr auto GroupScanInterval = std::chrono::milliseconds(50);
// The most processes noted as foreign at the start; with more, none is
// known and no inherited process is signalled.
constexpr size_t MaxForeignProcesses = 4096;
// How soon the reaper looks again when a fork's note is still being
// written, or when it stopped reaping to let others have the lock.
constexpr auto NoteRetryInterval = std::chrono::milliseconds(5);
// How long a note may take to be written; one not written by then (its
// child killed while it wrote) is given up.
constexpr auto NoteWriteTime = std::chrono::seconds(1);
// The notes of forks not read yet that the shared page holds.
constexpr size_t ForkNoteSlots = 4096;
// The most looks at the first thread's children in one pass.
constexpr int InheritedLooks = 8;

struct TChildRecord {
    bool Ended = false;
    bool HasStatus = false;   // false when the child was reaped elsewhere
    uint32_t Status = 0;
};

struct TChild {
    std::shared_ptr<TChildRecord> Record;
    bool Leads = false;   // leads a process group of its own
};

// What /proc/PID/stat tells of a process.
struct TProcessStat {
    char State = 0;
    pid_t Parent = 0, Group = 0, Session = 0;
    unsigned long long Start = 0;   // clock ticks after boot: with the pid, one process for good
    bool Ended() const noexcept { return State == 'Z' || State == 'X'; }
};

// A process this program had before it started anything, as it was then.
struct TForeignProcess {
    unsigned long long Start = 0;
    pid_t Group = 0, Session = 0;
};

// The processes this program had before it started anything; the groups
// and sessions (not its own session) they still hold are foreign.
struct TForeign {
    bool Known = false;   // false: /proc could not tell, so every inherited process may be one
    std::unordered_map<pid_t, TForeignProcess> Processes;
    pid_t OwnGroup = 0, OwnSession = 0;
};

// The groups and sessions the foreign processes hold now.
struct TForeignNumbers {
    std::unordered_set<pid_t> Groups, Sessions;
};

// A page shared with every child the program forks (fork(), so a
// library's too): the child notes its pid before fork returns in it, so
// before it can end, and the registry reads the notes. Another process's
// fork (a child's own, before it runs a program) notes nothing.
struct TForkNotes {
    pid_t Owner;
    std::atomic<uint64_t> Written;
    // The note number N at N % ForkNoteSlots: its pid, and N + 1 in the high half.
    std::atomic<uint64_t> Slots[ForkNoteSlots];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

constexpr uint64_t ForkNote(uint64_t Number, pid_t Pid) noexcept
{
    return (Number + 1) << 32 | static_cast<uint32_t>(Pid);
}
TForkNotes* ForkNotes = nullptr;   // set before any thread starts

struct TChildRegistry {
    std::mutex Lock;
    // Not reaped yet: running, or an ended leader whose group still runs.
    std::unordered_map<pid_t, TChild> Unreaped;
    bool Closing = false;          // the program ends: no child starts any more
    bool Adopts = false;           // a child subreaper: the first thread's other children are inherited or foreign
    bool SharesOwnGroup = false;   // a child was started in this program's own group
    size_t Starting = 0;           // starts between their look at Closing and their registration
    size_t FirstThreadStarting = 0;   // those of them on the program's first thread
    // Where each of them gets its child's pidfd (-1 until it has one), and
    // its pid (0 until it has one) where the clone cannot give a pidfd.
    std::unordered_map<int*, pid_t*> StartSlots;
    TForeign Foreign;
    // The children the program forked itself, by pid, with their start times.
    std::unordered_map<pid_t, unsigned long long> OwnForks;
    uint64_t NotesRead = 0;
    std::optional<Clock::time_point> NoteAwaited;   // since when the next note has been waited for
    Clock::time_point NextGroupScan{};
};

TChildRegistry& Registry()
{
    static TChildRegistry* registry = new TChildRegistry;   // outlives static destructors
    return *registry;
}

uint32_t StatusOf(int WaitStatus) noexcept
{
    if (WIFEXITED(WaitStatus)) return static_cast<uint32_t>(WEXITSTATUS(WaitStatus));
    if (WIFSIGNALED(WaitStatus)) return 128u + static_cast<uint32_t>(WTERMSIG(WaitStatus));
    return 0;
}

uint32_t StatusOf(const siginfo_t& Info) noexcept
{
    return Info.si_code == CLD_EXITED ? static_cast<uint32_t>(Info.si_status)
                                      : 128u + static_cast<uint32_t>(Info.si_status);
}

// Reaps Pid, a child of ours that has ended; false when the wait is
// refused (a seccomp filter), which leaves it a zombie.
bool Reap(pid_t Pid) noexcept
{
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(Pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return done == Pid || (done < 0 && errno == ECHILD);
}

// Whether /proc shows this process's processes: procfs, whose "self" is
// this process (not an empty folder over it, nor another pid namespace's).
bool ProcIsOurs() noexcept
{
    struct statfs fs {};
    if (::statfs("/proc", &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
    char self[24];
    const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = 0;
    return std::strtol(self, nullptr, 10) == ::getpid();
}

// False, errno set, when it cannot be read: ENOENT or ESRCH when the
// process is gone.
bool ReadStat(pid_t Pid, TProcessStat& Stat) noexcept
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(Pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    const int error = n < 0 ? errno : ESRCH;
    ::close(fd);
    if (n <= 0) return errno = error, false;
    buf[n] = 0;
    // "pid (comm) state ppid pgrp session tty_nr ... starttime": comm may
    // hold anything, so read after its last ')'; starttime is the 22nd field.
    const char* close = std::strrchr(buf, ')');
    int parent = 0, group = 0, session = 0;
    if (!close || std::sscanf(close + 1,
                              " %c %d %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                              &Stat.State, &parent, &group, &session, &Stat.Start) != 5)
        return errno = EINVAL, false;
    Stat.Parent = parent;
    Stat.Group = group;
    Stat.Session = session;
    return true;
}

// Whether a child of ours whose wait was refused (a seccomp filter that
// refuses waitid or wait4) has ended, as /proc tells; one that /proc
// cannot tell of is taken to run.
bool EndedAsProcTells(pid_t Pid) noexcept
{
    TProcessStat stat;
    return ProcIsOurs() && ReadStat(Pid, stat) && stat.Ended();
}

// Appends the children /proc lists in the "children" file Path (of one
// thread); false when it cannot be read.
bool ReadChildren(const std::string& Path, std::vector<pid_t>& Children)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0) return false;
    const char* at = text.c_str();
    for (char* end;; at = end) {
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        if (pid > 0) Children.push_back(static_cast<pid_t>(pid));
    }
    return true;
}

// Appends the children of the process Pid, as /proc lists them for each of
// its threads. A child that is reaped while the list is read may hide
// another. False when no thread's list could be read (a kernel without
// them, the process gone): its children are unknown.
bool ListChildren(pid_t Pid, std::vector<pid_t>& Children)
{
    const std::string tasks = "/proc/" + std::to_string(Pid) + "/task/";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return false;
    bool listed = false;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        listed |= ReadChildren(tasks + e->d_name + "/children", Children);
    }
    ::closedir(dir);
    return listed;
}

// Notes the processes this program already has, its children and theirs:
// whatever it inherits from them later is theirs, not the run's.
void NoteForeignLocked(TChildRegistry& R)
{
    TForeign& foreign = R.Foreign;
    foreign.OwnGroup = ::getpgrp();
    foreign.OwnSession = ::getsid(0);
    if (!ProcIsOurs()) return;
    std::vector<pid_t> found;
    // No list of its own children: a foreign one could not be told apart.
    if (!ListChildren(::getpid(), found)) return;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found.size() > MaxForeignProcesses) {
            foreign.Processes.clear();
            return;
        }
        TProcessStat stat;
        if (!ReadStat(found[i], stat)) continue;   // gone since
        foreign.Processes.emplace(found[i], TForeignProcess{stat.Start, stat.Group, stat.Session});
        ListChildren(found[i], found);
    }
    foreign.Known = true;
}

// The groups and sessions the foreign processes hold now. A number that
// none of them holds any more is no foreign one: it may be given to a
// process of the run. The ones that are gone are forgotten; one that
// cannot be read is taken to hold what it held at the start.
TForeignNumbers ForeignNumbersLocked(TChildRegistry& R)
{
    TForeign& foreign = R.Foreign;
    TForeignNumbers numbers;
    for (auto it = foreign.Processes.begin(); it != foreign.Processes.end();) {
        TProcessStat stat;
        TForeignProcess now = it->second;
        if (ReadStat(it->first, stat)) {
            if (stat.Start != now.Start) {
                it = foreign.Processes.erase(it);   // its pid was given to another
                continue;
            }
            now.Group = stat.Group;
            now.Session = stat.Session;
        } else if (errno == ENOENT || errno == ESRCH) {
            it = foreign.Processes.erase(it);
            continue;
        }
        numbers.Groups.insert(now.Group);
        if (now.Session != foreign.OwnSession) numbers.Sessions.insert(now.Session);
        ++it;
    }
    return numbers;
}

// Whether a child of ours the registry did not start, Pid with Stat, came
// from the processes the program had before it started anything, which
// hold Numbers now.
bool ForeignLocked(const TChildRegistry& R, const TForeignNumbers& Numbers, pid_t Pid, const TProcessStat& Stat)
{
    const TForeign& foreign = R.Foreign;
    if (!foreign.Known) return true;
    if (const auto it = foreign.Processes.find(Pid); it != foreign.Processes.end() && it->second.Start == Stat.Start)
        return true;
    if (Numbers.Groups.contains(Stat.Group) && !(Stat.Group == foreign.OwnGroup && R.SharesOwnGroup)) return true;
    return Numbers.Sessions.contains(Stat.Session);
}

// Adds the groups among Groups in which a descendant of this program runs
// (zombies do not count: a member orphaned and ended may wait for a reaper
// that never comes); false when the lists of children cannot be read. A
// process that comes back while the tree is walked is in the program's own
// list read again at the end.
bool FindRunningGroupsAmongDescendants(const std::unordered_set<pid_t>& Groups, std::unordered_set<pid_t>& Running)
{
    const pid_t self = ::getpid();
    std::vector<pid_t> found;
    if (!ListChildren(self, found)) return false;
    std::unordered_set<pid_t> seen(found.begin(), found.end());
    const auto walk = [&](size_t From) {
        for (size_t i = From; i < found.size() && Running.size() < Groups.size(); ++i) {
            TProcessStat stat;
            if (!ReadStat(found[i], stat) || stat.Ended()) continue;   // an ended one has no children left
            if (Groups.contains(stat.Group)) Running.insert(stat.Group);
            std::vector<pid_t> children;
            ListChildren(found[i], children);
            for (const pid_t child : children)
                if (seen.insert(child).second) found.push_back(child);
        }
    };
    walk(0);
    const size_t walked = found.size();
    std::vector<pid_t> again;
    if (ListChildren(self, again))
        for (const pid_t child : again)
            if (seen.insert(child).second) found.push_back(child);
    walk(walked);
    return true;
}

// The groups among Groups in which a process runs; false when /proc cannot
// be trusted: nothing is known then. As a subreaper the program has every
// process left in a group of one of its children among its descendants
// (whoever's parent ends comes back to it), so only those are looked at;
// otherwise, or where /proc lists no children, every process is.
bool FindRunningGroups(const TChildRegistry& R, const std::unordered_set<pid_t>& Groups,
                       std::unordered_set<pid_t>& Running)
{
    if (!ProcIsOurs()) return false;
    if (R.Adopts && FindRunningGroupsAmongDescendants(Groups, Running)) return true;
    Running.clear();
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        TProcessStat stat;
        if (ReadStat(static_cast<pid_t>(std::atoi(e->d_name)), stat) && !stat.Ended() && Groups.contains(stat.Group))
            Running.insert(stat.Group);
    }
    ::closedir(proc);
    return true;
}

// Takes every child the first thread has now for one the program forked:
// what notes were lost may be any of those.
void TakeChildrenForOwnForksLocked(TChildRegistry& R)
{
    const pid_t self = ::getpid();
    std::vector<pid_t> children;
    ReadChildren("/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children", children);
    for (const pid_t pid : children) {
        TProcessStat stat;
        if (!R.Unreaped.contains(pid) && ReadStat(pid, stat)) R.OwnForks.emplace(pid, stat.Start);
    }
}

// Forgets the forks of the program that are no children of ours any more.
void ForgetOwnForksGoneLocked(TChildRegistry& R)
{
    const pid_t self = ::getpid();
    for (auto it = R.OwnForks.begin(); it != R.OwnForks.end();) {
        TProcessStat stat;
        const bool ours = ReadStat(it->first, stat) ? stat.Start == it->second && stat.Parent == self
                                                    : errno != ENOENT && errno != ESRCH;
        it = ours ? std::next(it) : R.OwnForks.erase(it);
    }
}

// Moves the notes of the program's forks into OwnForks, with their start
// times. A child that has ended has its note written, if it has one. False
// while a note is still being written: a fork noted after it may not be
// read yet.
bool ReadForkNotesLocked(TChildRegistry& R)
{
    const pid_t self = ::getpid();
    if (!ForkNotes) return true;
    const uint64_t written = ForkNotes->Written.load();
    if (written - R.NotesRead > ForkNoteSlots) {
        // Notes were written over before they were read.
        TakeChildrenForOwnForksLocked(R);
        R.NotesRead = written;
        R.NoteAwaited.reset();
    }
    for (; R.NotesRead < written; ++R.NotesRead) {
        const uint64_t note = ForkNotes->Slots[R.NotesRead % ForkNoteSlots].load();
        if (note >> 32 != ForkNote(R.NotesRead, 0) >> 32) {
            const Clock::time_point now = Clock::now();
            if (!R.NoteAwaited) R.NoteAwaited = now;
            if (now - *R.NoteAwaited < NoteWriteTime) return false;
            TakeChildrenForOwnForksLocked(R);
            R.NoteAwaited.reset();
            continue;
        }
        R.NoteAwaited.reset();
        const pid_t pid = static_cast<pid_t>(static_cast<uint32_t>(note));
        TProcessStat stat;
        // One already gone was reaped by its starter.
        if (ReadStat(pid, stat) && stat.Parent == self) R.OwnForks.insert_or_assign(pid, stat.Start);
    }
    return true;
}

// Whether Pid, a child of ours, is one the program forked itself.
bool OwnForkLocked(const TChildRegistry& R, pid_t Pid)
{
    const auto it = R.OwnForks.find(Pid);
    if (it == R.OwnForks.end()) return false;
    TProcessStat stat;
    return ReadStat(Pid, stat) ? stat.Start == it->second : errno != ENOENT && errno != ESRCH;
}

// What a look at the inherited processes found.
enum class TInheritedLook : uint8_t {
    ilDone,      // every inherited process that had ended is reaped
    ilLater,     // put off: a start or a fork's note is under way, or more keep ending
    ilUnknown,   // /proc cannot tell which processes are inherited
};

// Reaps the inherited processes that have ended: the children the kernel
// lists under the program's first thread that the registry did not start
// and the program did not fork itself. With LiveAdopted, also answers the
// ones still running that are not foreign.
TInheritedLook ReapInheritedLocked(TChildRegistry& R, std::vector<pid_t>* LiveAdopted)
{
    if (R.FirstThreadStarting > 0) return TInheritedLook::ilLater;
    if (!LiveAdopted) {
        // Only looked at, not reaped: with no child ended there is nothing to do.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ? errno == ECHILD : info.si_pid == 0)
            return TInheritedLook::ilDone;
    }
    if (!ProcIsOurs()) return TInheritedLook::ilUnknown;
    ForgetOwnForksGoneLocked(R);
    if (LiveAdopted && !ReadForkNotesLocked(R)) return TInheritedLook::ilLater;
    const pid_t self = ::getpid();
    const std::string list = "/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children";
    std::optional<TForeignNumbers> foreign;
    // A child reaped while the list was read may have hidden another: again
    // until a look reaps nothing, or soon when the looks keep reaping.
    bool reaped = true;
    for (int look = 0; reaped; ++look) {
        if (look == InheritedLooks) return TInheritedLook::ilLater;
        reaped = false;
        std::vector<pid_t> children;
        if (!ReadChildren(list, children)) return TInheritedLook::ilUnknown;
        if (LiveAdopted) LiveAdopted->clear();
        for (const pid_t pid : children) {
            if (R.Unreaped.contains(pid)) continue;
            siginfo_t info{};
            int rc;
            while ((rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
                   errno == EINTR) {
            }
            // Where the wait is refused (a seccomp filter), /proc tells;
            // ECHILD: its starter reaped it meanwhile.
            const bool ended = rc == 0 ? info.si_pid == pid : errno != ECHILD && EndedAsProcTells(pid);
            if (ended) {
                // Ended, so its note, if it is a fork of ours, is there to read.
                if (!ReadForkNotesLocked(R)) return TInheritedLook::ilLater;
                if (OwnForkLocked(R, pid)) continue;
                // One that cannot be reaped stays a zombie, and is not looked at again.
                reaped |= Reap(pid);
                continue;
            }
            if (!LiveAdopted || OwnForkLocked(R, pid)) continue;
            TProcessStat stat;
            if (!ReadStat(pid, stat) || stat.Ended()) continue;
            if (!foreign) foreign = ForeignNumbersLocked(R);
            if (!ForeignLocked(R, *foreign, pid, stat)) LiveAdopted->push_back(pid);
        }
    }
    return TInheritedLook::ilDone;
}

// Reaps the children that have ended. A leader is read without reaping and
// kept while its group runs; its group is looked for at once when it has
// just ended or ScanNow is set, else at most every GroupScanInterval. As a
// subreaper, the inherited processes that ended are reaped too; with
// LiveAdopted, the ones still running that are not foreign are answered
// there (none when /proc cannot tell), and Known tells whether they are
// all there (not while a start or a fork's note is under way). Answers when
// to look again with no child ending meanwhile (max: not before one does).
Clock::time_point ReapLocked(TChildRegistry& R, bool ScanNow = false, std::vector<pid_t>* LiveAdopted = nullptr,
                             bool* Known = nullptr)
{
    std::unordered_set<pid_t> waiting;   // ended leaders
    for (auto it = R.Unreaped.begin(); it != R.Unreaped.end();) {
        const pid_t pid = it->first;
        TChildRecord& record = *it->second.Record;
        if (!it->second.Leads) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            // A refused wait: /proc tells whether it ended (its status is lost).
            if (done == 0 || (done < 0 && (errno == EINTR || (errno != ECHILD && !EndedAsProcTells(pid))))) {
                ++it;
                continue;
            }
            record.Ended = true;
            if (done == pid) {
                record.HasStatus = true;
                record.Status = StatusOf(status);
            }
            it = R.Unreaped.erase(it);
            continue;
        }
        if (!record.Ended) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno == ECHILD) {
                    record.Ended = true;   // reaped elsewhere
                    it = R.Unreaped.erase(it);
                    continue;
                }
                // Refused (a seccomp filter): /proc tells whether it ended,
                // without its status; it stays ours until its group is gone.
                if (errno == EINTR || !EndedAsProcTells(pid)) {
                    ++it;
                    continue;
                }
                record.Ended = true;
            } else if (info.si_pid == 0) {
                ++it;
                continue;
            } else {
                record.Ended = record.HasStatus = true;
                record.Status = StatusOf(info);
            }
            ScanNow = true;
        }
        waiting.insert(pid);
        ++it;
    }
    Clock::time_point lookAgain = Clock::time_point::max();
    if (LiveAdopted) LiveAdopted->clear();
    if (Known) *Known = true;
    if (R.Adopts) {
        const TInheritedLook look = ReapInheritedLocked(R, LiveAdopted);
        if (look != TInheritedLook::ilDone && LiveAdopted) LiveAdopted->clear();
        if (look == TInheritedLook::ilLater) {
            if (Known) *Known = false;
            lookAgain = Clock::now() + NoteRetryInterval;
        }
    }
    if (waiting.empty()) return lookAgain;
    const Clock::time_point now = Clock::now();
    if (!ScanNow && now < R.NextGroupScan) return std::min(lookAgain, R.NextGroupScan);
    R.NextGroupScan = now + GroupScanInterval;
    std::unordered_set<pid_t> running;
    // Unknown: every group is taken to run.
    if (!FindRunningGroups(R, waiting, running)) running = waiting;
    for (const pid_t leader : waiting) {
        if (running.contains(leader)) continue;
        Reap(leader);
        R.Unreaped.erase(leader);
    }
    return lookAgain;
}

// Every child not leading a group of its own, and every group, gets Signal;
// answers how many were reached.
size_t SignalLocked(TChildRegistry& R, int Signal)
{
    size_t sent = 0;
    // Not reaped, so each pid, and each group a leader leads, is still ours.
    for (const auto& [pid, child] : R.Unreaped)
        if (::kill(child.Leads ? -pid : pid, Signal) == 0) ++sent;
    return sent;
}

int PidFd(pid_t Pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)); }

// The children of the starts under way get SIGKILL: none has run its
// program yet, or only just. Without a pidfd the pid is still the child's:
// nobody reaps it before its start has registered it. A slot the kernel
// has not filled yet is looked at again at the end's next turn.
void KillStartsLocked(const TChildRegistry& R)
{
    for (const auto& [fdSlot, pidSlot] : R.StartSlots) {
        if (const int fd = std::atomic_ref<int>(*fdSlot).load(); fd >= 0)
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        else if (const pid_t pid = std::atomic_ref<pid_t>(*pidSlot).load(); pid > 0)
            ::kill(pid, SIGKILL);
    }
}

// Registers Pid; answers whether it leads a group of its own.
bool RegisterLocked(TChildRegistry& R, pid_t Pid, std::shared_ptr<TChildRecord> Record)
{
    // Not reaped yet, so the pid is still the child's.
    const pid_t group = ::getpgid(Pid);
    const bool leads = group == Pid;
    if (!leads && group == R.Foreign.OwnGroup) R.SharesOwnGroup = true;
    R.Unreaped.insert_or_assign(Pid, TChild{std::move(Record), leads});
    return leads;
}

// The reaper of a subreaper: every child that ends sends SIGCHLD, which
// every thread blocks and this one waits for.
void ReaperMain() noexcept
{
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    TChildRegistry& r = Registry();
    for (;;) {
        Clock::time_point next = Clock::time_point::max();
        {
            std::lock_guard<std::mutex> g(r.Lock);
            try {
                next = ReapLocked(r);
            } catch (...) {
                // Out of memory: the next child that ends brings the next try.
            }
        }
        if (next == Clock::time_point::max()) {
            ::sigwaitinfo(&childEnded, nullptr);
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::nanoseconds>(next - Clock::now()).count();
        const timespec wait{static_cast<time_t>(left > 0 ? left / 1000000000 : 0),
                            static_cast<long>(left > 0 ? left % 1000000000 : 0)};
        ::sigtimedwait(&childEnded, nullptr, &wait);
    }
}

// In every child the program forks: it execs programs that expect SIGCHLD
// as usual, and it notes that the program forked it (a child's own forks
// note nothing). Async-signal-safe.
extern "C" void ForkedChild()
{
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::pthread_sigmask(SIG_UNBLOCK, &childEnded, nullptr);
    if (!ForkNotes || ::getppid() != ForkNotes->Owner) return;
    const uint64_t number = ForkNotes->Written.fetch_add(1);
    ForkNotes->Slots[number % ForkNoteSlots].store(ForkNote(number, ::getpid()));
}

class TProcessWaitable final : public TWaitable {
public:
    TProcessWaitable(int Fd, pid_t Pid, std::shared_ptr<TChildRecord> Child) noexcept
        : FFd(Fd), FPid(Pid), FChild(std::move(Child)) {}
    ~TProcessWaitable() override { ::close(FFd); }
    int Descriptor() const noexcept override { return FFd; }
    bool TryAcquire(bool Readable) override { return Readable; }
    pid_t Pid() const noexcept { return FPid; }
    const std::shared_ptr<TChildRecord>& Child() const noexcept { return FChild; }

private:
    int FFd;
    pid_t FPid;
    std::shared_ptr<TChildRecord> FChild;   // null for a process the registry did not start
};

std::shared_ptr<TProcessWaitable> ProcessOf(THandle Handle)
{
    return std::dynamic_pointer_cast<TProcessWaitable>(LookupHandle(Handle));
}

// The program of the process Pid: its executable's path, else its name;
// empty when neither can be read.
std::string ProgramOf(pid_t Pid)
{
    const std::string proc = "/proc/" + std::to_string(Pid);
    std::string path(4096, '\0');
    if (const ssize_t n = ::readlink((proc + "/exe").c_str(), path.data(), path.size()); n > 0 && size_t(n) < path.size()) {
        path.resize(size_t(n));
        return path;
    }
    std::string name;
    if (const int fd = ::open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n > 0) name.assign(buf, size_t(n));
        if (name.ends_with('\n')) name.pop_back();
    }
    return name;
}

bool HasEnded(int Fd) noexcept
{
    pollfd p{Fd, POLLIN, 0};
    while (::poll(&p, 1, 0) < 0)
        if (errno != EINTR) return false;
    return (p.revents & POLLIN) != 0;
}

// Another process's child of ours (one the registry did not start), read
// without reaping; false for a process that is not our child.
bool PeekStatus(int Fd, uint32_t& Status) noexcept
{
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(Fd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
        return false;
    Status = StatusOf(info);
    return true;
}

// The end of the children, once per program: begun by the thread that
// ends the program, which sends the SIGTERMs itself, and carried on by a
// thread of its own (SIGKILL once the grace has passed), so that nothing
// the program does meanwhile can keep a child alive.
struct TChildEnd {
    std::mutex Lock;
    std::condition_variable Over;
    bool Begun = false, Done = false, AllEnded = false;   // under Lock
    std::vector<TProcessLeft> Left;                         // under Lock, once Done
    // Set once by the thread that begins the end, before the end's thread starts.
    std::chrono::milliseconds Grace{};
    Clock::time_point Deadline{};
    bool Killing = false;
    bool NoneLeft = false;   // the last turn found nothing running
    // Inherited descendants (but foreign ones) are found one by one, as
    // their parents end: each gets SIGTERM (and SIGCONT) once, or SIGKILL
    // once the grace has passed.
    std::unordered_set<pid_t> Termed;
    // The inherited descendants the last turn found running.
    std::vector<pid_t> Adopted;

    // One look at what runs; false once nothing does (NoneLeft), or the
    // killed had their grace too. What is left unreaped runs: a child, or a
    // member of a leader's group; an inherited descendant still ours runs
    // too. Not reaped (the reaper waits for the lock), so each pid is still
    // ours to signal.
    bool Turn(TChildRegistry& R)
    {
        std::lock_guard<std::mutex> g(R.Lock);
        KillStartsLocked(R);
        std::vector<pid_t> adopted;
        bool known = true;
        ReapLocked(R, true, R.Adopts ? &adopted : nullptr, &known);
        if (!Killing && Clock::now() >= Deadline) {
            Killing = true;
            Deadline = Clock::now() + Grace;
        }
        for (pid_t pid : adopted) {
            if (Killing) {
                ::kill(pid, SIGKILL);
            } else if (Termed.insert(pid).second) {
                ::kill(pid, SIGTERM);
                ::kill(pid, SIGCONT);
            }
        }
        // A start between its look and its registration makes a child the end must reach.
        NoneLeft = R.Unreaped.empty() && adopted.empty() && known && R.Starting == 0;
        Adopted = std::move(adopted);
        if (NoneLeft) return false;
        if (Killing) {
            // Again at each turn: a process forked while the last went out is reached too.
            SignalLocked(R, SIGKILL);
            if (Clock::now() >= Deadline) return false;
        }
        return true;
    }
    // The turns after the first, until the end is over.
    void Run() noexcept
    {
        const Clock::time_point giveUp = Deadline + Grace;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            try {
                if (!Turn(Registry())) break;
            } catch (...) {
                // Out of memory: what allocates nothing still goes out.
                NoneLeft = false;
                if (Clock::now() >= giveUp) break;
                if (Clock::now() >= Deadline) {
                    TChildRegistry& r = Registry();
                    std::lock_guard<std::mutex> g(r.Lock);
                    Killing = true;
                    SignalLocked(r, SIGKILL);
                }
            }
        }
        Finish();
    }
    void Finish() noexcept
    {
        std::vector<TProcessLeft> left;
        if (!NoneLeft) {
            try {
                left = LeftNow(Registry());
            } catch (...) {
                // Out of memory: none is named.
            }
        }
        {
            std::lock_guard<std::mutex> g(Lock);
            Done = true;
            AllEnded = NoneLeft && !Killing;
            Left = std::move(left);
        }
        Over.notify_all();
    }
    // What is still there: every child not reaped (an ended leader stands
    // for its group) and the inherited descendants of the last turn that
    // still run. Not reaped, so each pid is still the process it was.
    std::vector<TProcessLeft> LeftNow(TChildRegistry& R)
    {
        std::lock_guard<std::mutex> g(R.Lock);
        ReapLocked(R, true);
        std::vector<TProcessLeft> left;
        for (const auto& [pid, child] : R.Unreaped)
            left.push_back({pid, child.Leads && child.Record->Ended, ProgramOf(pid)});
        for (const pid_t pid : Adopted) {
            TProcessStat stat;
            if (!R.Unreaped.contains(pid) && ReadStat(pid, stat) && !stat.Ended()) left.push_back({pid, false, ProgramOf(pid)});
        }
        std::sort(left.begin(), left.end(), [](const TProcessLeft& A, const TProcessLeft& B) { return A.Pid < B.Pid; });
        return left;
    }
};

TChildEnd& ChildEnd()
{
    static TChildEnd* end = new TChildEnd;   // outlives static destructors, and the end's thread
    return *end;
}

}  // namespace

int StartChildProcess(const std::function<int(pid_t& Pid, int& PidFd)>& Start, THandle& Entry)
{
    Entry = 0;
    std::shared_ptr<TChildRecord> child = std::make_shared<TChildRecord>();
    TChildRegistry& r = Registry();
    const bool firstThread = ::gettid() == ::getpid();
    alignas(std::atomic_ref<pid_t>::required_alignment) pid_t pid = 0;
    alignas(std::atomic_ref<int>::required_alignment) int fd = -1;
    {
        std::lock_guard<std::mutex> g(r.Lock);
        ReapLocked(r);
        if (r.Closing) return errno = ECANCELED;
        ++r.Starting;
        if (firstThread) ++r.FirstThreadStarting;
        r.StartSlots.emplace(&fd, &pid);
    }
    const auto started = [&] {
        --r.Starting;
        if (firstThread) --r.FirstThreadStarting;
        r.StartSlots.erase(&fd);
    };
    // Not under the lock: the end must never wait for a start.
    int error = 0;
    try {
        error = Start(pid, fd);
    } catch (...) {
        std::lock_guard<std::mutex> g(r.Lock);
        started();
        throw;
    }
    bool closing;
    {
        std::lock_guard<std::mutex> g(r.Lock);
        started();
        if (error) {
            // A child that ended without running its program: reaped as one
            // of the registry's, never in its own group.
            if (pid > 0) r.Unreaped.insert_or_assign(pid, TChild{std::move(child), false});
            return error;
        }
        const bool leads = RegisterLocked(r, pid, child);
        closing = r.Closing;
        // Not reaped yet, so the pid is still the child's.
        if (!closing && fd < 0 && (fd = PidFd(pid)) < 0) error = errno;
        // The end began meanwhile, or no handle could be had: the child ends
        // at once (registered, so that the end waits for it and it is reaped).
        if (closing || fd < 0) ::kill(leads ? -pid : pid, SIGKILL);
        // What the reaper left alone while this thread started a child.
        if (firstThread) ReapLocked(r);
    }
    if (closing) {
        if (fd >= 0) ::close(fd);
        return errno = ECANCELED;
    }
    if (fd < 0) return errno = error;
    std::shared_ptr<TProcessWaitable> process;
    try {
        process = std::make_shared<TProcessWaitable>(fd, pid, std::move(child));
    } catch (...) {
        ::close(fd);
        throw;
    }
    Entry = AddHandle(std::move(process));
    return 0;
}

THandle OpenProcess(pid_t Pid)
{
    if (Pid <= 0) {
        errno = ESRCH;
        return 0;
    }
    std::shared_ptr<TChildRecord> child;
    int fd;
    {
        TChildRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        ReapLocked(r);
        fd = PidFd(Pid);
        if (fd < 0) return 0;
        if (auto it = r.Unreaped.find(Pid); it != r.Unreaped.end()) child = it->second.Record;
    }
    return AddHandle(std::make_shared<TProcessWaitable>(fd, Pid, std::move(child)));
}

THandle DuplicateProcessHandle(THandle Handle)
{
    auto process = ProcessOf(Handle);
    // The entries share the process's pidfd: no descriptor is needed.
    return process ? AddHandle(std::move(process)) : 0;
}

pid_t ProcessIdOf(THandle Handle)
{
    auto process = ProcessOf(Handle);
    return process ? process->Pid() : 0;
}

TExitCodeStatus GetExitCodeProcess(THandle Handle, uint32_t& ExitCode)
{
    auto process = ProcessOf(Handle);
    if (!process) return TExitCodeStatus::ecNotProcess;
    if (const auto& child = process->Child()) {
        TChildRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        ReapLocked(r);
        if (!child->Ended) {
            ExitCode = STILL_ACTIVE;
            return TExitCodeStatus::ecCode;
        }
        if (!child->HasStatus) return TExitCodeStatus::ecNoValue;
        ExitCode = child->Status;
        return TExitCodeStatus::ecCode;
    }
    ReapChildProcesses();
    if (!HasEnded(process->Descriptor())) {
        ExitCode = STILL_ACTIVE;
        return TExitCodeStatus::ecCode;
    }
    return PeekStatus(process->Descriptor(), ExitCode) ? TExitCodeStatus::ecCode : TExitCodeStatus::ecNoValue;
}

void ReapChildProcesses()
{
    TChildRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    ReapLocked(r);
}

size_t SignalChildProcesses(int Signal)
{
    TChildRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    ReapLocked(r);
    return SignalLocked(r, Signal);
}

void BeginEndChildProcesses(std::chrono::milliseconds Grace)
{
    TChildEnd& end = ChildEnd();
    {
        std::lock_guard<std::mutex> g(end.Lock);
        if (end.Begun) return;
        end.Begun = true;
    }
    end.Grace = Grace;
    end.Deadline = Clock::now() + Grace;
    TChildRegistry& r = Registry();
    bool more = true;
    {
        // Unreaped, so every pid and group is still ours to signal.
        std::lock_guard<std::mutex> g(r.Lock);
        r.Closing = true;
        SignalLocked(r, SIGTERM);
        SignalLocked(r, SIGCONT);
        KillStartsLocked(r);
    }
    try {
        // The inherited descendants known now get theirs before this returns too.
        more = end.Turn(r);
    } catch (...) {
        // Out of memory: the end's thread looks again.
    }
    if (!more) {
        end.Finish();
        return;
    }
    try {
        std::thread([&end] { end.Run(); }).detach();
    } catch (...) {
        end.Run();
    }
}

bool AwaitEndChildProcesses()
{
    TChildEnd& end = ChildEnd();
    std::unique_lock<std::mutex> g(end.Lock);
    end.Over.wait(g, [&] { return !end.Begun || end.Done; });
    return !end.Begun || end.AllEnded;
}

std::vector<TProcessLeft> ChildProcessesLeft()
{
    TChildEnd& end = ChildEnd();
    std::lock_guard<std::mutex> g(end.Lock);
    return end.Done ? end.Left : std::vector<TProcessLeft>{};
}

bool EndChildProcesses(std::chrono::milliseconds Grace)
{
    BeginEndChildProcesses(Grace);
    return AwaitEndChildProcesses();
}

bool BecomeChildSubreaper() noexcept
{
    TChildRegistry& r = Registry();
    {
        std::lock_guard<std::mutex> g(r.Lock);
        if (r.Adopts) return true;
        try {
            NoteForeignLocked(r);
        } catch (...) {
            r.Foreign.Known = false;   // every inherited process is then taken for a foreign one
        }
        // Without the page of fork notes no inherited process can be told
        // from a child the program forked: none is adopted.
        void* notes = ::mmap(nullptr, sizeof(TForkNotes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (notes == MAP_FAILED) return false;
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
            ::munmap(notes, sizeof(TForkNotes));
            return false;
        }
        ForkNotes = new (notes) TForkNotes{::getpid(), {0}, {}};
        r.Adopts = true;
    }
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &childEnded, nullptr);
    ::pthread_atfork(nullptr, nullptr, ForkedChild);
    try {
        std::thread(ReaperMain).detach();
    } catch (...) {
        // No reaper: the registry's calls still reap what has ended.
        ::pthread_sigmask(SIG_UNBLOCK, &childEnded, nullptr);
    }
    return true;
}

bool ChildrenGetOwnGroup() noexcept
{
    return !::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp();
}

}  // namespace Platform::Os
