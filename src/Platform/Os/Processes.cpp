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
// pid namespace's) leaves every group taken to run. After the reap the
// record moves into the entries that hold it and leaves the registry, whose
// pid may then be reused freely.
// As a child subreaper the program inherits the descendants whose parents
// end: they are its children too, so they stay its own until it reaps them.
// The reaper thread, woken by SIGCHLD, reaps them as they end, under the
// registry's lock, which a start holds from the spawn to the registration:
// a pid it reaps is never one the registry is about to learn of. waitid
// shows the first ended child only; past a leader kept for its group the
// children are looked at one by one, as /proc lists them. The processes
// the program had before it started anything are foreign, noted by pid and
// start time with their groups and sessions: an inherited process found in
// one of those (but the program's own session, which its children share,
// and its own group once a child started in it) came from them.

#include "Platform/Os/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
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

// The processes this program had before it started anything, their groups
// and their sessions (not its own session).
struct TForeign {
    bool Known = false;   // false: /proc could not tell, so every inherited process may be one
    std::unordered_map<pid_t, unsigned long long> Processes;   // pid → start time
    std::unordered_set<pid_t> Groups, Sessions;
    pid_t OwnGroup = 0;
};

struct TChildRegistry {
    std::mutex Lock;
    // Not reaped yet: running, or an ended leader whose group still runs.
    std::unordered_map<pid_t, TChild> Unreaped;
    bool Closing = false;          // the program ends: no child starts any more
    bool Adopts = false;           // a child subreaper: every other child of ours is inherited or foreign
    bool SharesOwnGroup = false;   // a child was started in this program's own group
    TForeign Foreign;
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

// Reaps Pid, a child of ours that has ended.
void Reap(pid_t Pid) noexcept
{
    int status = 0;
    while (::waitpid(Pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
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

bool ReadStat(pid_t Pid, TProcessStat& Stat) noexcept
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(Pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    // "pid (comm) state ppid pgrp session tty_nr ... starttime": comm may
    // hold anything, so read after its last ')'; starttime is the 22nd field.
    const char* close = std::strrchr(buf, ')');
    int parent = 0, group = 0, session = 0;
    if (!close || std::sscanf(close + 1,
                              " %c %d %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                              &Stat.State, &parent, &group, &session, &Stat.Start) != 5)
        return false;
    Stat.Parent = parent;
    Stat.Group = group;
    Stat.Session = session;
    return true;
}

// Appends the children of the process Pid, as /proc lists them for each of
// its threads. A child that is reaped while the list is read may hide
// another; none is reaped here while the registry's lock is held. False
// when no thread's list could be read (a kernel without them, the process
// gone): its children are unknown.
bool ListChildren(pid_t Pid, std::vector<pid_t>& Children)
{
    const std::string tasks = "/proc/" + std::to_string(Pid) + "/task/";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return false;
    bool listed = false;
    std::string text;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const int fd = ::open((tasks + e->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        listed = true;
        text.clear();
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        ::close(fd);
        const char* at = text.c_str();
        for (char* end;; at = end) {
            const long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            if (pid > 0) Children.push_back(static_cast<pid_t>(pid));
        }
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
    if (!ProcIsOurs()) return;
    const pid_t ownSession = ::getsid(0);
    std::vector<pid_t> found;
    // No list of its own children: a foreign one could not be told apart.
    if (!ListChildren(::getpid(), found)) return;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found.size() > MaxForeignProcesses) {
            foreign.Processes.clear();
            foreign.Groups.clear();
            foreign.Sessions.clear();
            return;
        }
        TProcessStat stat;
        if (!ReadStat(found[i], stat)) continue;   // gone since
        foreign.Processes.emplace(found[i], stat.Start);
        foreign.Groups.insert(stat.Group);
        if (stat.Session != ownSession) foreign.Sessions.insert(stat.Session);
        ListChildren(found[i], found);
    }
    foreign.Known = true;
}

// Whether a child of ours the registry did not start, Pid with Stat, came
// from the processes the program had before it started anything.
bool ForeignLocked(const TChildRegistry& R, pid_t Pid, const TProcessStat& Stat)
{
    const TForeign& foreign = R.Foreign;
    if (!foreign.Known) return true;
    if (const auto it = foreign.Processes.find(Pid); it != foreign.Processes.end() && it->second == Stat.Start)
        return true;
    if (foreign.Groups.contains(Stat.Group) && !(Stat.Group == foreign.OwnGroup && R.SharesOwnGroup)) return true;
    return foreign.Sessions.contains(Stat.Session);
}

// What one pass over /proc found: the groups among those asked for in which
// a process runs (zombies do not count: a member orphaned and ended may
// wait for a reaper that never comes), and, when asked, this program's
// running children the registry did not start and that are not foreign.
struct TProcessScan {
    std::unordered_set<pid_t> RunningGroups;
    std::vector<pid_t> LiveAdopted;
};

// False when /proc cannot be trusted: nothing is known then.
bool ScanProcesses(const TChildRegistry& R, const std::unordered_set<pid_t>& Groups, bool Adopted, TProcessScan& Scan)
{
    if (!ProcIsOurs()) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        TProcessStat stat;
        if (!ReadStat(pid, stat) || stat.Ended()) continue;
        if (Groups.contains(stat.Group)) Scan.RunningGroups.insert(stat.Group);
        if (Adopted && stat.Parent == self && !R.Unreaped.contains(pid) && !ForeignLocked(R, pid, stat))
            Scan.LiveAdopted.push_back(pid);
    }
    ::closedir(proc);
    return true;
}

// Reaps the children of ours the registry did not start that have ended.
void ReapInheritedLocked(const TChildRegistry& R)
{
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        if (R.Unreaped.contains(info.si_pid)) break;
        Reap(info.si_pid);
    }
    // A registered child stands in front: the others one by one.
    if (!ProcIsOurs()) return;
    std::vector<pid_t> children;
    ListChildren(::getpid(), children);
    for (const pid_t pid : children) {
        if (R.Unreaped.contains(pid)) continue;
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

// Reaps the children that have ended. A leader is read without reaping and
// kept while its group runs; its group is looked for at once when it has
// just ended or ScanNow is set, else at most every GroupScanInterval. As a
// subreaper, the other children that ended are reaped too; with
// LiveAdopted, /proc is read at once and the inherited descendants still
// running that are not foreign are answered there (none when /proc cannot
// be trusted). Answers whether a look at the groups was put off (until
// NextGroupScan).
bool ReapLocked(TChildRegistry& R, bool ScanNow = false, std::vector<pid_t>* LiveAdopted = nullptr)
{
    std::unordered_set<pid_t> waiting;   // ended leaders
    for (auto it = R.Unreaped.begin(); it != R.Unreaped.end();) {
        const pid_t pid = it->first;
        TChildRecord& record = *it->second.Record;
        if (!it->second.Leads) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0 || (done < 0 && errno == EINTR)) {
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
                if (errno == EINTR) {
                    ++it;
                    continue;
                }
                record.Ended = true;   // reaped elsewhere
                it = R.Unreaped.erase(it);
                continue;
            }
            if (info.si_pid == 0) {
                ++it;
                continue;
            }
            record.Ended = record.HasStatus = true;
            record.Status = StatusOf(info);
            ScanNow = true;
        }
        waiting.insert(pid);
        ++it;
    }
    if (R.Adopts) ReapInheritedLocked(R);
    if (waiting.empty() && !LiveAdopted) return false;
    const Clock::time_point now = Clock::now();
    if (!ScanNow && !LiveAdopted && now < R.NextGroupScan) return true;
    R.NextGroupScan = now + GroupScanInterval;
    TProcessScan scan;
    // Unknown: every group is taken to run.
    if (!ScanProcesses(R, waiting, LiveAdopted && R.Adopts, scan)) scan.RunningGroups = waiting;
    if (LiveAdopted) *LiveAdopted = std::move(scan.LiveAdopted);
    for (const pid_t leader : waiting) {
        if (scan.RunningGroups.contains(leader)) continue;
        Reap(leader);
        R.Unreaped.erase(leader);
    }
    return false;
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

// Registers Pid; answers a pidfd for it (-1, errno set, when none opens).
int RegisterLocked(TChildRegistry& R, pid_t Pid, std::shared_ptr<TChildRecord> Record)
{
    // Not reaped yet, so the pid is still the child's.
    const int fd = PidFd(Pid);
    const int error = errno;
    const pid_t group = ::getpgid(Pid);
    const bool leads = group == Pid;
    if (leads) {
        // A number free for a new process is no foreign group or session any more.
        R.Foreign.Groups.erase(Pid);
        R.Foreign.Sessions.erase(Pid);
    } else if (group == R.Foreign.OwnGroup) {
        R.SharesOwnGroup = true;
    }
    R.Unreaped.insert_or_assign(Pid, TChild{std::move(Record), leads});
    errno = error;
    return fd;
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
        bool putOff = false;
        Clock::time_point next;
        {
            std::lock_guard<std::mutex> g(r.Lock);
            try {
                putOff = ReapLocked(r);
            } catch (...) {
                // Out of memory: the next child that ends brings the next try.
            }
            next = r.NextGroupScan;
        }
        if (!putOff) {
            ::sigwaitinfo(&childEnded, nullptr);
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::nanoseconds>(next - Clock::now()).count();
        const timespec wait{static_cast<time_t>(left > 0 ? left / 1000000000 : 0),
                            static_cast<long>(left > 0 ? left % 1000000000 : 0)};
        ::sigtimedwait(&childEnded, nullptr, &wait);
    }
}

// A forked child execs programs that expect SIGCHLD as usual.
extern "C" void UnblockChildEnded()
{
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::pthread_sigmask(SIG_UNBLOCK, &childEnded, nullptr);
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

}  // namespace

int StartChildProcess(const std::function<int(pid_t& Pid)>& Start, THandle& Entry)
{
    Entry = 0;
    std::shared_ptr<TChildRecord> child = std::make_shared<TChildRecord>();
    pid_t pid = 0;
    int fd;
    {
        // Held across the start: the end of the program either comes first
        // and nothing starts, or comes after and finds the child registered.
        TChildRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        ReapLocked(r);
        if (r.Closing) return errno = ECANCELED;
        if (const int error = Start(pid)) return error;
        fd = RegisterLocked(r, pid, child);
    }
    if (fd >= 0) Entry = AddHandle(std::make_shared<TProcessWaitable>(fd, pid, std::move(child)));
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
    if (!process) return 0;
    const int fd = ::fcntl(process->Descriptor(), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? 0 : AddHandle(std::make_shared<TProcessWaitable>(fd, process->Pid(), process->Child()));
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

bool EndChildProcesses(std::chrono::milliseconds Grace)
{
    TChildRegistry& r = Registry();
    auto deadline = Clock::now() + Grace;
    // Inherited descendants (but foreign ones) are found one by one, as their
    // parents end: each gets SIGTERM (and SIGCONT) once, or SIGKILL once the
    // grace has passed.
    std::unordered_set<pid_t> termed;
    bool killing = false;
    {
        std::lock_guard<std::mutex> g(r.Lock);
        r.Closing = true;
        ReapLocked(r, true);
        SignalLocked(r, SIGTERM);
        SignalLocked(r, SIGCONT);
    }
    for (;;) {
        {
            // What is left unreaped runs: a child, or a member of a leader's
            // group; an inherited descendant still ours runs too. Not reaped
            // (the reaper waits for the lock), so each pid is still ours to
            // signal.
            std::lock_guard<std::mutex> g(r.Lock);
            std::vector<pid_t> adopted;
            ReapLocked(r, true, r.Adopts ? &adopted : nullptr);
            if (!killing && Clock::now() >= deadline) {
                killing = true;
                deadline = Clock::now() + Grace;
            }
            for (pid_t pid : adopted) {
                if (killing) {
                    ::kill(pid, SIGKILL);
                } else if (termed.insert(pid).second) {
                    ::kill(pid, SIGTERM);
                    ::kill(pid, SIGCONT);
                }
            }
            if (r.Unreaped.empty() && adopted.empty()) return !killing;
            if (killing) {
                // Again at each turn: a process forked while the last went out is reached too.
                SignalLocked(r, SIGKILL);
                if (Clock::now() >= deadline) return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
        r.Adopts = true;
    }
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &childEnded, nullptr);
    ::pthread_atfork(nullptr, nullptr, UnblockChildEnded);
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
