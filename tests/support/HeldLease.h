// A write lease on a file (fcntl's F_SETLEASE), taken by a child process as
// a file server takes one: it keeps the lease until an open of the file
// breaks it (the kernel signals it with SIGIO), and then gives it up at
// once, or holds on, heeding no break (the kernel takes it away after
// fs.lease-break-time, 45 s). Root may take one on any file; the child
// ends when the object goes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace TestSupport {

class THeldLease {
public:
    enum class TKind { lkGivenUpAtOnce, lkHeld };

    THeldLease(const std::string& Path, TKind Kind)
    {
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0) return;
        FChild = ::fork();
        if (FChild == 0) {
            ::close(told[0]);
            sigset_t io;
            sigemptyset(&io);
            sigaddset(&io, SIGIO);
            ::sigprocmask(SIG_BLOCK, &io, nullptr);
            const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
            const char taken = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            if (::write(told[1], &taken, 1) != 1 || taken != 'y') ::_exit(1);
            siginfo_t info;
            while (::sigwaitinfo(&io, &info) < 0) {
            }
            if (Kind == TKind::lkGivenUpAtOnce && ::fcntl(fd, F_SETLEASE, F_UNLCK) != 0) ::_exit(1);
            if (::write(told[1], "b", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(told[1]);
        FTold = told[0];
        char taken = 0;
        FTaken = FChild > 0 && Next(taken) && taken == 'y';
    }
    THeldLease(const THeldLease&) = delete;
    THeldLease& operator=(const THeldLease&) = delete;
    ~THeldLease()
    {
        if (FTold >= 0) ::close(FTold);
        if (FChild <= 0) return;
        ::kill(FChild, SIGKILL);
        int status;
        while (::waitpid(FChild, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // Whether the child holds the lease.
    bool Taken() const noexcept { return FTaken; }
    // Whether an open broke the lease, as the child tells (waiting up to 30 s).
    bool Broken()
    {
        char word = 0;
        return Next(word) && word == 'b';
    }

private:
    bool Next(char& Word)
    {
        pollfd ready{FTold, POLLIN, 0};
        int n;
        while ((n = ::poll(&ready, 1, 30000)) < 0 && errno == EINTR) {
        }
        return n == 1 && ::read(FTold, &Word, 1) == 1;
    }

    pid_t FChild = -1;
    int FTold = -1;
    bool FTaken = false;
};

}  // namespace TestSupport
