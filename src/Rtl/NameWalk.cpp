// The one walk of a name under the link rule. The folders of a name are
// first asked of the kernel without following any link (openat2's
// RESOLVE_NO_SYMLINKS), which settles the common name in one call; a name
// with a link on its way, or a kernel without openat2, is walked a
// component at a time from a descriptor of the folder reached, each
// component opened there without following a link (O_PATH, O_NOFOLLOW). A
// link met is examined through its own descriptor (its owner, against the
// folder it was found in) and read through it, and its target is walked
// on from that folder, so that what is examined is what is followed.
#include "Rtl/NameWalk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "Rtl/FileLayer.h"
#include "Rtl/SystemNames.h"

namespace Rtl {

using namespace FileLayer;

namespace {

constexpr int MaxLinkHops = 40;   // as the kernel follows

std::atomic<void (*)()> WalkHook{nullptr};

void AtWalkStep()
{
    if (const auto hook = WalkHook.load()) hook();
}

// openat2 with RESOLVE_NO_SYMLINKS, tried again when a signal cuts it short:
// the descriptor, or -1 with errno (ELOOP for a link anywhere on the way).
int OpenWithoutLinks(int Start, const char* Path, int Flags, mode_t Mode) noexcept
{
    open_how how{};
    how.flags = static_cast<uint64_t>(Flags);
    how.mode = (Flags & (O_CREAT | O_TMPFILE)) ? Mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do fd = ::syscall(SYS_openat2, Start, Path, &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// Whether a failure of OpenWithoutLinks leaves the name to the walk: a link
// on the way, a refusal a link may explain (a kernel that applies its own
// link rule before RESOLVE_NO_SYMLINKS answers EACCES, not ELOOP), or a
// kernel (or a filter of system calls) that refused the call. The walk then
// decides by its own rule, so the answer is the same whatever the kernel
// and its settings.
bool NeedsWalk(int Err) noexcept
{
    return Err == ELOOP || Err == EACCES || Err == ENOSYS || Err == EPERM || Err == EINVAL || Err == E2BIG ||
           Err == EAGAIN || Err == EXDEV;
}

// Whether the folder open at Folder is in /proc, whose links name open
// files and a process's own places: the kernel follows them.
bool InProc(int Folder) noexcept
{
    struct statfs fs {};
    return ::fstatfs(Folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether the kernel's protected_symlinks rule refuses to follow the link
// Link found in the folder open at Folder: the folder is sticky and others
// may write it, and neither the effective user nor the folder's owner owns
// the link.
bool ProtectedLink(int Folder, const struct stat& Link) noexcept
{
    if (Link.st_uid == ::geteuid()) return false;
    struct stat folder {};
    if (::fstat(Folder, &folder) != 0) return true;
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && folder.st_uid != Link.st_uid;
}

bool Dots(std::string_view Name) noexcept { return Name == "." || Name == ".."; }

}  // namespace

// ---- TWalkEnd ------------------------------------------------------------------------------

TWalkEnd::TWalkEnd(TWalkEnd&& Other) noexcept
    : FFolder(std::exchange(Other.FFolder, -1)),
      FName(std::move(Other.FName)),
      FPath(std::move(Other.FPath)),
      FMagic(std::exchange(Other.FMagic, false)),
      FRefusedLink(std::exchange(Other.FRefusedLink, false))
{
}

TWalkEnd& TWalkEnd::operator=(TWalkEnd&& Other) noexcept
{
    if (this != &Other) {
        if (FFolder >= 0) ::close(FFolder);
        FFolder = std::exchange(Other.FFolder, -1);
        FName = std::move(Other.FName);
        FPath = std::move(Other.FPath);
        FMagic = std::exchange(Other.FMagic, false);
        FRefusedLink = std::exchange(Other.FRefusedLink, false);
    }
    return *this;
}

TWalkEnd::~TWalkEnd()
{
    if (FFolder >= 0) ::close(FFolder);
}

int TWalkEnd::TakeFolder() noexcept { return std::exchange(FFolder, -1); }

// ---- the walk ------------------------------------------------------------------------------

// One walk: the folder reached (held open), the components still to walk
// (the next one last), and the name of the folder reached as a person
// reads it, which holds no link.
class TWalker {
public:
    explicit TWalker(bool Make) noexcept : FMake(Make) {}
    TWalker(const TWalker&) = delete;
    TWalker& operator=(const TWalker&) = delete;
    ~TWalker()
    {
        if (FCur >= 0) ::close(FCur);
    }

    // The walk: End set as WalkName says (after a failure, RefusedLink alone).
    int Walk(int Start, const std::string& Path, bool FollowLast, TWalkEnd& End)
    {
        TWalkEnd end;
        const int err = Run(Start, Path, FollowLast, end);
        if (err != 0) {
            end = TWalkEnd();
            end.FRefusedLink = FRefusedLink;
        }
        End = std::move(end);
        return err;
    }

private:
    void Enter(int Folder) noexcept
    {
        if (FCur >= 0) ::close(FCur);
        FCur = Folder;
    }
    int EnterRoot() noexcept
    {
        const int root = OpenRetrying("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (root < 0) return errno;
        Enter(root);
        FShown = "/";
        return 0;
    }
    // The components of Text, to be walked before those pending.
    void Push(std::string_view Text)
    {
        const size_t before = FPending.size();
        for (size_t at = 0; at < Text.size();) {
            const size_t slash = std::min(Text.find('/', at), Text.size());
            if (slash > at) FPending.emplace_back(Text.substr(at, slash - at));
            at = slash + 1;
        }
        std::reverse(FPending.begin() + static_cast<std::ptrdiff_t>(before), FPending.end());
    }
    void ShowEntered(const std::string& Part)
    {
        if (Part != "..") {
            FShown = FShown.empty() ? Part : JoinPath(FShown, Part);
        } else if (FShown.empty() || FShown == ".." || FShown.ends_with("/..")) {
            FShown = FShown.empty() ? ".." : FShown + "/..";
        } else if (FShown != "/") {
            const size_t slash = FShown.rfind('/');
            FShown = slash == std::string::npos ? "" : slash == 0 ? "/" : FShown.substr(0, slash);
        }
    }
    int Run(int Start, const std::string& Path, bool FollowLast, TWalkEnd& End);
    int Follow(int Link, const struct stat& St);
    int MakeFolder(const std::string& Part) noexcept
    {
        if (::mkdirat(FCur, Part.c_str(), 0777) == 0 || errno == EEXIST) return 0;
        return errno;
    }

    int FCur = -1;
    int FHops = 0;
    bool FMake;
    bool FFollowed = false;
    bool FRefusedLink = false;
    std::string FShown;
    std::vector<std::string> FPending;
};

// Follows the link open at Link (O_PATH), St its, found in the folder
// reached: refused where the rule says so, its target walked on from that
// folder (from the root for a rooted one).
int TWalker::Follow(int Link, const struct stat& St)
{
    if (++FHops > MaxLinkHops) return ELOOP;
    if (ProtectedLink(FCur, St)) {
        FRefusedLink = true;
        return EACCES;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(Link, "", target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    if (n == 0) return ENOENT;
    target.resize(static_cast<size_t>(n));
    if (target.starts_with('/'))
        if (const int err = EnterRoot()) return err;
    Push(target);
    FFollowed = true;
    return 0;
}

int TWalker::Run(int Start, const std::string& Path, bool FollowLast, TWalkEnd& End)
{
    if (Path.empty()) return ENOENT;
    size_t length = Path.size();
    while (length > 1 && Path[length - 1] == '/') --length;
    const bool trailing = length < Path.size();
    // A link at the end is followed where asked, and always before a slash.
    const bool followLast = FollowLast || trailing;
    const std::string_view name(Path.data(), length);
    const size_t slash = name.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view() : slash == 0 ? name.substr(0, 1) : name.substr(0, slash));

    // The folders, in one call where no link is on their way.
    int fast = -1;
    if (!folder.empty() && !FMake) {
        fast = OpenWithoutLinks(Start, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fast < 0 && !NeedsWalk(errno)) return errno;
    }
    if (fast >= 0) {
        Enter(fast);
        FShown = folder;
        Push(name.substr(slash + 1));
    } else {
        if (name.starts_with('/')) {
            if (const int err = EnterRoot()) return err;
        } else {
            const int here = OpenAtRetrying(Start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (here < 0) return errno;
            Enter(here);
        }
        Push(name);
    }

    while (!FPending.empty()) {
        const std::string part = std::move(FPending.back());
        FPending.pop_back();
        const bool last = FPending.empty();
        if (part == "." && !last) continue;
        if (last && (Dots(part) || (!followLast && !FMake))) {
            End.FName = part;
            break;
        }
        AtWalkStep();
        int entry = OpenAtRetrying(FCur, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0 && errno == ENOENT && FMake) {
            if (const int err = MakeFolder(part)) return err;
            entry = OpenAtRetrying(FCur, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (entry < 0 && errno == ENOENT && last) {
            // Nothing there: the name is one to make.
            End.FName = part;
            break;
        }
        if (entry < 0) return errno;
        TFdCloser opened{entry};
        struct stat st {};
        if (::fstat(entry, &st) != 0) return errno;
        if (S_ISLNK(st.st_mode)) {
            if (InProc(FCur)) {
                // A link in /proc names an open file or a process's place: the kernel follows it.
                if (last) {
                    End.FName = part;
                    End.FMagic = true;
                    break;
                }
                const int followed = OpenAtRetrying(FCur, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (followed < 0) return errno;
                Enter(followed);
                ShowEntered(part);
                continue;
            }
            if (const int err = Follow(entry, st)) return err;
            // A link to the root alone leaves the root to end at.
            if (FPending.empty()) FPending.emplace_back(".");
            continue;
        }
        if (last && !FMake) {
            End.FName = part;
            break;
        }
        if (!S_ISDIR(st.st_mode)) return last ? EEXIST : ENOTDIR;
        Enter(std::exchange(opened.Fd, -1));
        ShowEntered(part);
        if (last) {
            End.FName = ".";
            break;
        }
    }
    if (End.FName.empty()) End.FName = ".";
    if (!FFollowed) {
        End.FPath = Path;
    } else {
        const std::string shown = FShown.empty() ? "." : FShown;
        End.FPath = End.FName == "." ? shown : JoinPath(shown, End.FName);
        if (trailing) End.FPath += '/';
    }
    if (End.FFolder >= 0) ::close(End.FFolder);
    End.FFolder = std::exchange(FCur, -1);
    return 0;
}

int WalkNameAt(int Start, const std::string& Path, bool FollowLast, TWalkEnd& End)
{
    return TWalker(false).Walk(Start, Path, FollowLast, End);
}

int WalkName(const std::string& Path, bool FollowLast, TWalkEnd& End) { return WalkNameAt(AT_FDCWD, Path, FollowLast, End); }

uint32_t ToWalkedName(UnicodeStringView Name, TWalkEnd& End, bool FollowLast)
{
    std::string path;
    if (const uint32_t code = ToSystemName(Name, path)) return code;
    const int err = WalkName(path, FollowLast, End);
    return err == 0 ? 0 : FileErrorCode(err, path);
}

int OpenWalkedAt(int Start, const std::string& Path, int Flags, mode_t Mode, TWalkEnd* End)
{
    if (!End) {
        // One call settles a name without links.
        const int fd = OpenWithoutLinks(Start, Path.c_str(), Flags, Mode);
        if (fd >= 0 || !NeedsWalk(errno)) return fd;
    }
    const bool follow = !(Flags & O_NOFOLLOW) && (Flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    const bool trailing = Path.size() > 1 && Path.ends_with('/');
    if (trailing && (Flags & O_CREAT)) {
        errno = EISDIR;
        return -1;
    }
    for (int attempt = 1;; ++attempt) {
        TWalkEnd end;
        if (const int err = WalkNameAt(Start, Path, follow, end)) {
            if (End) *End = std::move(end);
            errno = err;
            return -1;
        }
        AtWalkStep();
        const int flags = Flags | (trailing ? O_DIRECTORY : 0) | (end.Magic() ? 0 : O_NOFOLLOW);
        const int fd = OpenAtRetrying(end.Folder(), end.Name().c_str(), flags, Mode);
        // A link put at the name after the walk looked there is walked in turn.
        bool link = fd < 0 && errno == ELOOP && follow && !end.Magic();
        struct stat st {};
        if (fd >= 0 && follow && (Flags & O_PATH) && !end.Magic()) link = ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
        if (!link) {
            if (fd >= 0 && End) *End = std::move(end);
            return fd;
        }
        if (fd >= 0) ::close(fd);
        if (attempt == MaxExaminations) {
            errno = ELOOP;
            return -1;
        }
    }
}

int OpenWalked(const std::string& Path, int Flags, mode_t Mode, TWalkEnd* End)
{
    return OpenWalkedAt(AT_FDCWD, Path, Flags, Mode, End);
}

int MakeFoldersWalked(const std::string& Path, TWalkEnd& End) { return TWalker(true).Walk(AT_FDCWD, Path, true, End); }

void SetWalkHook(void (*Hook)()) noexcept { WalkHook.store(Hook); }

}  // namespace Rtl
