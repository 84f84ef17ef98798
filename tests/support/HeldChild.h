// A child process the test holds at points of its work, as a writer held at
// a step of its lock or its save: over two pipes the child tells the test
// that it reached a point (Tell) and waits for the test's word
// (WaitForWord). The child runs as root, or as another user.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "support/SecondUser.h"

namespace TestSupport {

class THeldChild {
public:
    // Starts a child that runs Work (as User of the group Group where User
    // is not 0): Work's answer is its exit status.
    THeldChild(const std::function<int()>& Work, uid_t User = 0, gid_t Group = 0)
    {
        int told[2], go[2];
        if (::pipe(told) != 0 || ::pipe(go) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        const auto child = [&, told, go] {
            ::close(told[0]);
            ::close(go[1]);
            ToldFd = told[1];
            GoFd = go[0];
            return Work();
        };
        if (User != 0) {
            FPid = StartAsUser(User, Group, child);
        } else if ((FPid = ::fork()) == 0) {
            ::_exit(child());
        }
        ::close(told[1]);
        ::close(go[0]);
        FTold = told[0];
        FGo = go[1];
        if (FPid <= 0) ADD_FAILURE() << "cannot fork";
    }
    THeldChild(const THeldChild&) = delete;
    THeldChild& operator=(const THeldChild&) = delete;
    // A child still waiting for the word hears the pipe close and ends.
    ~THeldChild()
    {
        ::close(FTold);
        ::close(FGo);
        WaitStatus();
    }

    // Waits for the child to tell; false when it ended without.
    bool Heard()
    {
        char byte;
        return ::read(FTold, &byte, 1) == 1;
    }
    void GiveWord() { EXPECT_EQ(::write(FGo, "g", 1), 1); }
    pid_t Pid() const noexcept { return FPid; }
    // The child's wait status once it ended.
    int WaitStatus()
    {
        if (FPid > 0) {
            while (::waitpid(FPid, &FStatus, 0) < 0 && errno == EINTR) {
            }
            FPid = 0;
        }
        return FStatus;
    }

    // The child's side: tells the test (exit 120 when it cannot), and
    // waits for its word (exit 121 when none can come).
    static void Tell()
    {
        const char byte = 's';
        if (::write(ToldFd, &byte, 1) != 1) ::_exit(120);
    }
    static void WaitForWord()
    {
        char byte;
        if (::read(GoFd, &byte, 1) != 1) ::_exit(121);
    }

private:
    static inline int ToldFd = -1, GoFd = -1;
    pid_t FPid = 0;
    int FTold = -1, FGo = -1;
    int FStatus = -1;
};

}  // namespace TestSupport
