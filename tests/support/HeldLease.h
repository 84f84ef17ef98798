// Another program's lease on a file (fcntl F_SETLEASE), as a file server
// takes one: a child, run as a user who owns the file (root may take one
// on any), opens it and takes a read or write lease. It keeps the lease
// when the kernel asks it to give it up (the kernel then breaks it only
// after fs.lease-break-time, 45 s), or gives it up at once; either way it
// tells the test that an open asked for the lease (Broken). Only root can
// act as another user (CI runs as root); elsewhere the test fails, never
// skips.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "support/SecondUser.h"

namespace TestSupport {

class THeldLease {
public:
    // Lease is F_RDLCK (which holds up opens for writing) or F_WRLCK (every open).
    THeldLease(const std::string& File, int Lease, bool GivenUp, uid_t User = 0, gid_t Group = 0)
    {
        int ready[2], asked[2];
        if (::pipe(ready) != 0 || ::pipe2(asked, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        FHolder = StartAsUser(User, Group, [&] {
            ::close(asked[0]);
            THolder& holder = Holder();
            holder.Asked = asked[1];
            holder.GivenUp = GivenUp;
            holder.Fd = ::open(File.c_str(), Lease == F_RDLCK ? O_RDONLY : O_RDWR);
            struct sigaction breaking {};
            breaking.sa_handler = +[](int) {
                if (Holder().GivenUp) ::fcntl(Holder().Fd, F_SETLEASE, F_UNLCK);
                if (::write(Holder().Asked, "b", 1) != 1) ::_exit(1);
            };
            ::sigaction(SIGIO, &breaking, nullptr);
            const char taken = holder.Fd >= 0 && ::fcntl(holder.Fd, F_SETLEASE, Lease) == 0 ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1) return 1;
            for (;;) ::pause();
        });
        ::close(ready[1]);
        ::close(asked[1]);
        FAsked = asked[0];
        char taken = 0;
        FTaken = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
        EXPECT_TRUE(FTaken) << "no lease could be taken on " << File;
    }
    THeldLease(const THeldLease&) = delete;
    THeldLease& operator=(const THeldLease&) = delete;
    ~THeldLease()
    {
        if (FAsked >= 0) ::close(FAsked);
        if (FHolder <= 0) return;
        ::kill(FHolder, SIGKILL);
        WaitForSecondUser(FHolder);
    }

    bool Taken() const noexcept { return FTaken; }
    // Whether an open asked the holder to give the lease up (the kernel's
    // SIGIO), as the holder tells once it has answered (waiting up to 30 s).
    bool Broken()
    {
        pollfd told{FAsked, POLLIN, 0};
        int n;
        while ((n = ::poll(&told, 1, 30000)) < 0 && errno == EINTR) {
        }
        char word = 0;
        return n == 1 && ::read(FAsked, &word, 1) == 1 && word == 'b';
    }

private:
    // In the holder: the lease's descriptor, where it tells of a break, and
    // whether it gives the lease up.
    struct THolder {
        int Fd = -1;
        int Asked = -1;
        bool GivenUp = false;
    };
    static THolder& Holder()
    {
        static THolder holder;
        return holder;
    }

    pid_t FHolder = 0;
    int FAsked = -1;
    bool FTaken = false;
};

}  // namespace TestSupport
