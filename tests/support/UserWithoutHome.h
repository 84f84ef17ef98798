// A process of a user that the password database does not know and that
// has no HOME: for the per-user stores, which then have no folder at all.
#pragma once
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TestSupport {

// Makes the calling process, which must have one thread only (a child just
// forked), such a user in a user namespace of its own (files of the user it
// was stay its own), and unsets HOME and XDG_CONFIG_HOME. False when no
// namespace can be made.
inline bool BecomeUserWithoutHome()
{
    const uid_t outside = ::geteuid();
    uid_t uid = 54321;
    while (::getpwuid(uid)) ++uid;
    if (::unshare(CLONE_NEWUSER) != 0) return false;
    const std::string map = std::to_string(uid) + " " + std::to_string(outside) + " 1";
    const int fd = ::open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool mapped = ::write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
    ::close(fd);
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    return mapped && ::geteuid() == uid;
}

}  // namespace TestSupport
