// Another program's lease on a file (fcntl F_SETLEASE), as a file server
// takes one: a child, run as a user who owns the file (root may take one
// on any), opens it and takes a read or write lease. It keeps the lease
// when the kernel asks it to give it up (the kernel then breaks it only
// after fs.lease-break-time, 45 s), or gives it up at once. Only root can
// act as another user (CI runs as root); elsewhere the test fails, never
// skips.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "support/SecondUser.h"

namespace TestSupport {

class THeldLease {
public:
    // Lease is F_RDLCK (which holds up opens for writing) or F_WRLCK (every open).
    THeldLease(const std::string& File, int Lease, bool GivenUp, uid_t User = 0, gid_t Group = 0)
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        FHolder = StartAsUser(User, Group, [&] {
            LeaseFd() = ::open(File.c_str(), Lease == F_RDLCK ? O_RDONLY : O_RDWR);
            struct sigaction asked {};
            asked.sa_handler = GivenUp ? +[](int) { ::fcntl(LeaseFd(), F_SETLEASE, F_UNLCK); } : SIG_IGN;
            ::sigaction(SIGIO, &asked, nullptr);
            const char taken = LeaseFd() >= 0 && ::fcntl(LeaseFd(), F_SETLEASE, Lease) == 0 ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1) return 1;
            for (;;) ::pause();
        });
        ::close(ready[1]);
        char taken = 0;
        FTaken = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
        EXPECT_TRUE(FTaken) << "no lease could be taken on " << File;
    }
    THeldLease(const THeldLease&) = delete;
    THeldLease& operator=(const THeldLease&) = delete;
    ~THeldLease()
    {
        if (FHolder <= 0) return;
        ::kill(FHolder, SIGKILL);
        WaitForSecondUser(FHolder);
    }

    bool Taken() const noexcept { return FTaken; }

private:
    // The lease's descriptor, in the holder.
    static int& LeaseFd()
    {
        static int fd = -1;
        return fd;
    }

    pid_t FHolder = 0;
    bool FTaken = false;
};

}  // namespace TestSupport
