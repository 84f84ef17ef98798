// A registered child stays a zombie until the registry reaps it, so its pid
// cannot be taken by another process while the registry still knows it:
// opening a pidfd for it under the registry's lock always reaches the
// child. After the reap the record moves into the entries that hold it and
// leaves the registry, whose pid may then be reused freely. A group's
// number stays taken while any process of the group exists, zombies
// included, so a group is signalled by its number until it is found empty,
// after which it is forgotten.
#include "Platform/Os/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct TChildRecord {
    bool Ended = false;
    bool HasStatus = false;   // false when the child was reaped elsewhere
    uint32_t Status = 0;
};

struct TChildRegistry {
    std::mutex Lock;
    std::unordered_map<pid_t, std::shared_ptr<TChildRecord>> Running;   // not reaped yet
    std::vector<pid_t> Groups;   // the groups our children lead, until found empty
    bool Closing = false;        // the program ends: a new child is killed at once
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

void ReapLocked(TChildRegistry& R)
{
    for (auto it = R.Running.begin(); it != R.Running.end();) {
        int status = 0;
        const pid_t done = ::waitpid(it->first, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR)) {
            ++it;
            continue;
        }
        TChildRecord& record = *it->second;
        record.Ended = true;
        if (done == it->first) {
            record.HasStatus = true;
            record.Status = StatusOf(status);
        }
        it = R.Running.erase(it);
    }
    // A group whose leader was reaped is kept while members remain.
    std::erase_if(R.Groups, [&](pid_t Group) {
        return !R.Running.contains(Group) && ::kill(-Group, 0) != 0 && errno == ESRCH;
    });
}

// Every child not leading a group of its own, and every group, gets Signal;
// answers how many were reached.
size_t SignalLocked(TChildRegistry& R, int Signal)
{
    size_t sent = 0;
    // Not reaped, so each pid is still our child's.
    for (const auto& [pid, record] : R.Running)
        if (std::find(R.Groups.begin(), R.Groups.end(), pid) == R.Groups.end() && ::kill(pid, Signal) == 0) ++sent;
    for (pid_t group : R.Groups)
        if (::kill(-group, Signal) == 0) ++sent;
    return sent;
}

// Whether a process of ours that has not ended is left: a child not leading
// a group, or a member of one of the groups (zombies do not count: a
// member orphaned and ended may wait for a reaper that never comes).
bool AnyLiveLocked(const TChildRegistry& R)
{
    std::unordered_set<pid_t> watched(R.Groups.begin(), R.Groups.end());
    DIR* proc = ::opendir("/proc");
    if (!proc) return true;
    bool live = false;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
        const int fd = ::open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so read after its last ')'.
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (!close || std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 || state == 'Z' || state == 'X')
            continue;
        if (watched.contains(pgrp) || (R.Running.contains(pid) && !watched.contains(pid))) {
            live = true;
            break;
        }
    }
    ::closedir(proc);
    return live;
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

int PidFd(pid_t Pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)); }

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
    Status = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status)
                                        : 128u + static_cast<uint32_t>(info.si_status);
    return true;
}

}  // namespace

THandle AddChildProcess(pid_t Pid)
{
    std::shared_ptr<TChildRecord> child = std::make_shared<TChildRecord>();
    int fd;
    {
        TChildRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.Lock);
        ReapLocked(r);
        // Not reaped yet, so the pid is still the child's.
        fd = PidFd(Pid);
        r.Running.emplace(Pid, child);
        const bool leads = ::getpgid(Pid) == Pid;
        // An earlier group of this number may still be listed, its end not yet noticed.
        if (leads && std::find(r.Groups.begin(), r.Groups.end(), Pid) == r.Groups.end()) r.Groups.push_back(Pid);
        if (r.Closing) ::kill(leads ? -Pid : Pid, SIGKILL);
    }
    return fd < 0 ? 0 : AddHandle(std::make_shared<TProcessWaitable>(fd, Pid, std::move(child)));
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
        if (auto it = r.Running.find(Pid); it != r.Running.end()) child = it->second;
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
    const auto deadline = std::chrono::steady_clock::now() + Grace;
    {
        std::lock_guard<std::mutex> g(r.Lock);
        r.Closing = true;
        ReapLocked(r);
        SignalLocked(r, SIGTERM);
        SignalLocked(r, SIGCONT);
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> g(r.Lock);
            ReapLocked(r);
            if (!AnyLiveLocked(r)) return true;
            if (std::chrono::steady_clock::now() >= deadline) {
                SignalLocked(r, SIGKILL);
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildrenGetOwnGroup() noexcept
{
    return !::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp();
}

}  // namespace Platform::Os
