// Work done as another local user, nobody (65534) or any other, in a forked
// child: the tests of what one user can do to another's files. Only root can become
// another user (CI runs as root); elsewhere the test fails, never skips.
#pragma once
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace TestSupport {

inline constexpr uid_t SecondUser = 65534;
inline constexpr gid_t SecondGroup = 65534;

// Forks a child that becomes the user User of the one group Group and runs
// Work; answers the child's started pid (0 when it could not fork). The
// child's exit status is Work's answer, 125 when it could not become User.
inline pid_t StartAsUser(uid_t User, gid_t Group, const std::function<int()>& Work)
{
    if (::geteuid() != 0) {
        ADD_FAILURE() << "acting as another user needs root";
        return 0;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "cannot fork";
        return 0;
    }
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(Group, Group, Group) != 0 || ::setresuid(User, User, User) != 0)
            ::_exit(125);
        ::_exit(Work());
    }
    return child;
}

// StartAsUser as nobody.
inline pid_t StartAsSecondUser(const std::function<int()>& Work) { return StartAsUser(SecondUser, SecondGroup, Work); }

// The exit status of a child started by StartAsSecondUser; -1 when it did
// not exit normally.
inline int WaitForSecondUser(pid_t Child)
{
    int status = 0;
    if (Child <= 0 || ::waitpid(Child, &status, 0) != Child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs Work as nobody and answers its exit status.
inline int RunAsSecondUser(const std::function<int()>& Work) { return WaitForSecondUser(StartAsSecondUser(Work)); }

}  // namespace TestSupport
