// A registered child stays a zombie until the registry reaps it, so its pid
// cannot be taken by another process while the registry still knows it:
// opening a pidfd for it under the registry's lock always reaches the
// child. After the reap the record moves into the entries that hold it and
// leaves the registry, whose pid may then be reused freely.
#include "Platform/Os/Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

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
    // Not reaped, so each pid is still our child's.
    size_t sent = 0;
    for (const auto& [pid, record] : r.Running)
        if (::kill(pid, Signal) == 0) ++sent;
    return sent;
}

}  // namespace Platform::Os
