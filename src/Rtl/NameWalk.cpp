// The one walk of a name under the link rule: the kernel is asked first to
// resolve the name without following any link (openat2's
// RESOLVE_NO_SYMLINKS), which settles the common name in one call; a name
// with a link on its way, or a kernel without openat2, is walked by
// FileLayer::ResolveLinks, which applies the rule to each link it follows.
#include "Rtl/NameWalk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "Rtl/FileLayer.h"
#include "Rtl/SystemNames.h"

namespace Rtl {

namespace {

// openat2 with RESOLVE_NO_SYMLINKS, tried again when a signal cuts it short:
// the descriptor, or -1 with errno (ELOOP for a link anywhere on the way).
int OpenWithoutLinks(const std::string& Path, int Flags, mode_t Mode) noexcept
{
    open_how how{};
    how.flags = static_cast<uint64_t>(Flags);
    how.mode = (Flags & (O_CREAT | O_TMPFILE)) ? Mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do fd = ::syscall(SYS_openat2, AT_FDCWD, Path.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// Whether a failure of OpenWithoutLinks leaves the name to the walk: a link
// on the way, or a kernel (or a filter of system calls) that refused the call.
bool NeedsWalk(int Err) noexcept
{
    return Err == ELOOP || Err == ENOSYS || Err == EPERM || Err == EINVAL || Err == E2BIG || Err == EAGAIN ||
           Err == EXDEV;
}

// The walk proper: 0 or errno, Path resolved as WalkName says.
int Walk(std::string& Path, bool FollowLast)
{
    struct stat st {};
    bool exists = false, magic = false;
    // Only the folders on the way are followed: the name itself stays.
    if (!FollowLast && !Path.ends_with('/')) {
        const size_t slash = Path.rfind('/');
        const std::string_view last = std::string_view(Path).substr(slash == std::string::npos ? 0 : slash + 1);
        if (last != "." && last != "..") {
            if (slash == std::string::npos) return 0;
            std::string folder = slash == 0 ? "/" : Path.substr(0, slash);
            if (const int err = FileLayer::ResolveLinks(folder, st, exists, magic)) return err;
            Path = FileLayer::JoinPath(folder, std::string(last));
            return 0;
        }
    }
    return FileLayer::ResolveLinks(Path, st, exists, magic);
}

}  // namespace

uint32_t WalkName(std::string& Path, bool FollowLast)
{
    const int fd = OpenWithoutLinks(Path, O_PATH | O_CLOEXEC | (FollowLast ? 0 : O_NOFOLLOW), 0);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    // A name missing before any link, or one the kernel refuses to reach,
    // is left to the call that uses it.
    if (!NeedsWalk(errno)) return 0;
    const int err = Walk(Path, FollowLast);
    return err == 0 ? 0 : FileErrorCode(err, Path);
}

uint32_t ToWalkedName(UnicodeStringView Name, std::string& Path, bool FollowLast)
{
    if (const uint32_t code = ToSystemName(Name, Path)) return code;
    return WalkName(Path, FollowLast);
}

int OpenWalked(std::string& Path, int Flags, mode_t Mode)
{
    const bool followLast = !(Flags & O_NOFOLLOW);
    for (int attempt = 1;; ++attempt) {
        const int fd = OpenWithoutLinks(Path, Flags, Mode);
        if (fd >= 0 || !NeedsWalk(errno)) return fd;
        const std::string before = Path;
        if (const int err = Walk(Path, followLast)) {
            errno = err;
            return -1;
        }
        // Nothing left to follow (a link in /proc, a link at a name not to
        // be followed): the kernel opens it as it stands. A name that
        // changed is tried again without links; one that keeps changing is
        // refused.
        if (Path == before) return FileLayer::OpenRetrying(Path.c_str(), Flags, Mode);
        if (attempt == FileLayer::MaxExaminations) {
            errno = EACCES;
            return -1;
        }
    }
}

}  // namespace Rtl
