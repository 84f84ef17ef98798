// The file layer over statx, renameat2, copy_file_range and user extended
// attributes. Codes follow the platform's: a missing name is 2 when its
// directory exists and 3 when not, an existing target is 80 for a copy and
// 183 for a directory or a move, read-only entries answer 5.
#include "Platform/Os/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Os {
namespace {

constexpr uint32_t KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr unsigned StatMask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int64_t EpochDifference = 11644473600;   // seconds from 1601 to 1970
constexpr int64_t TicksPerSecond = 10000000;

struct TFd {
    int Fd = -1;
    explicit TFd(int fd = -1) noexcept : Fd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { if (Fd >= 0) ::close(Fd); }
};

constexpr uint32_t ERROR_FILE_INVALID = 1006;

// openat, tried again when a signal cuts it short.
int OpenAt(int Folder, const char* Name, int Flags) noexcept
{
    int fd;
    do fd = ::openat(Folder, Name, Flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The name under /proc that reaches the entry open at Fd.
std::string ProcName(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

// What a name that the system could not find answers.
uint32_t MissingCode(const std::string& path) { return Rtl::FileErrorCode(ENOENT, path); }

uint32_t CodeOf(int err, const std::string& path) { return Rtl::FileErrorCode(err, path); }

bool IsReadOnly(uint32_t mode) noexcept { return (mode & 0222) == 0; }

uint64_t ToFileTime(const statx_timestamp& t) noexcept
{
    constexpr int64_t MaxSeconds = INT64_MAX / TicksPerSecond - EpochDifference;
    if (t.tv_sec < -EpochDifference) return 0;
    if (t.tv_sec > MaxSeconds) return static_cast<uint64_t>(INT64_MAX);
    return static_cast<uint64_t>((t.tv_sec + EpochDifference) * TicksPerSecond + t.tv_nsec / 100);
}

timespec FromFileTime(uint64_t value) noexcept
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(value / TicksPerSecond) - EpochDifference);
    ts.tv_nsec = static_cast<long>(value % TicksPerSecond) * 100;
    return ts;
}

// The name through which the entry open at Entry (O_PATH) is reached for
// its extended attributes: its /proc name, which leads to it and no
// other; without /proc, Path, its name as walked.
std::string EntryName(int Entry, const std::string& Path)
{
    return ::access("/proc/self/fd", X_OK) == 0 ? ProcName(Entry) : Path;
}

// Hidden, system and archive as stored on the entry named Name (on a link
// itself when Link); 0 when none are.
uint32_t StoredAttributes(const char* Name, bool link = false) noexcept
{
    char buf[16];
    const ssize_t n = (link ? ::lgetxattr : ::getxattr)(Name, AttributesXattrName, buf, sizeof buf - 1);
    if (n <= 0) return 0;
    buf[n] = 0;
    return static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & KeptAttributes;
}

// getxattrat (Linux 6.13), where the headers may not name it yet.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif
std::atomic<bool> AttributesAtFolder{true};

// StoredAttributes of the entry Name in the folder open at Folder (Path
// being its full name), no link followed: read relative to the folder
// where the kernel allows, else through the entry opened there.
uint32_t StoredAttributesAt(int folder, const char* name, const std::string& path) noexcept
{
#ifdef SYS_getxattrat
    if (AttributesAtFolder.load(std::memory_order_relaxed)) {
        struct {
            uint64_t Value;
            uint32_t Size, Flags;
        } args{};
        char buf[16];
        args.Value = reinterpret_cast<uintptr_t>(buf);
        args.Size = sizeof buf - 1;
        const long n = ::syscall(SYS_getxattrat, folder, name, AT_SYMLINK_NOFOLLOW, AttributesXattrName, &args, sizeof args);
        if (n > 0) {
            buf[n] = 0;
            return static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & KeptAttributes;
        }
        if (n == 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)) return 0;
        AttributesAtFolder.store(false, std::memory_order_relaxed);
    }
#endif
    try {
        const TFd entry(OpenAt(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (entry.Fd < 0 || ::fstat(entry.Fd, &st) != 0) return 0;
        return StoredAttributes(EntryName(entry.Fd, path).c_str(), S_ISLNK(st.st_mode));
    } catch (...) {
        return 0;
    }
}

int StoreAttributes(const char* Name, uint32_t bits, bool link) noexcept
{
    if (bits == 0)
        return (link ? ::lremovexattr : ::removexattr)(Name, AttributesXattrName) == 0 || errno == ENODATA ? 0 : errno;
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%u", bits);
    return (link ? ::lsetxattr : ::setxattr)(Name, AttributesXattrName, buf, static_cast<size_t>(n), 0) == 0 ? 0 : errno;
}

uint32_t NotSupportedOr(int err, const std::string& path)
{
    return err == ENOTSUP ? ERROR_NOT_SUPPORTED : CodeOf(err, path);
}

void FillTimes(const struct statx& st, TFindData& data) noexcept
{
    data.CreationTime = ToFileTime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
    data.LastAccessTime = ToFileTime(st.stx_atime);
    data.LastWriteTime = ToFileTime(st.stx_mtime);
    data.FileSize = st.stx_size;
}

// One entry as the listing and GetFileAttributes see it: a link shows its
// target's data with the reparse bit, a dangling one, or one the walk would
// not follow, its own. The entry is Name in the folder open at DirFd; Path
// is its full name (kept bits only where Kept). A link is followed by the
// walk from that folder, and what it reaches is read through the
// descriptor the walk ends in. Answers errno.
int ReadEntry(int dirFd, const char* name, const std::string& path, TFindData& data, bool kept = true)
{
    struct statx st {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, StatMask, &st) != 0) return errno;
    uint32_t attributes = 0;
    TFd target;
    if (S_ISLNK(st.stx_mode)) {
        attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        target.Fd = Rtl::OpenWalkedAt(dirFd, name, O_PATH | O_CLOEXEC);
        struct statx reached {};
        if (target.Fd >= 0 && ::statx(target.Fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, StatMask, &reached) == 0) st = reached;
    }
    if (S_ISDIR(st.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISLNK(st.stx_mode)) {
        if (IsReadOnly(st.stx_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
        if (kept) attributes |= target.Fd >= 0 ? StoredAttributes(EntryName(target.Fd, path).c_str()) : StoredAttributesAt(dirFd, name, path);
    }
    data.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    FillTimes(st, data);
    data.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
    data.Inode = st.stx_ino;
    return 0;
}

// The entry a name names, walked once (a link at its end not followed): the
// folder the walk ended in and the name there, what stands there (St), and
// the entry itself open (O_PATH) for what is read or changed on it. Answers
// 0, or the layer's code (2 for a missing entry).
struct TEntry {
    Rtl::TWalkEnd End;
    TFd Self;
    struct stat St {};
};

uint32_t WalkToEntry(const std::string& path, TEntry& Entry)
{
    if (const int err = Rtl::WalkName(path, false, Entry.End)) return CodeOf(err, path);
    Entry.Self.Fd = OpenAt(Entry.End.Folder(), Entry.End.Name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (Entry.Self.Fd < 0 || ::fstat(Entry.Self.Fd, &Entry.St) != 0) return CodeOf(errno, path);
    return ERROR_SUCCESS;
}


// Copies from the source's position to its end. copy_file_range answers 0
// for pseudo-files that claim no size, so its end is checked by read,
// unless the source's size is known (sized) and that much was copied.
uint32_t CopyData(int from, int to, int64_t sized = -1)
{
    bool plain = false;
    int64_t copied = 0;
    for (;;) {
        ssize_t n;
        if (!plain) {
            n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
            if (n > 0) copied += n;
            if (n == 0 && sized >= 0 && copied >= sized) return ERROR_SUCCESS;
            if (n == 0 || (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))) {
                plain = true;
                continue;
            }
        } else {
            char buf[65536];
            n = ::read(from, buf, sizeof buf);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return Rtl::Win32ErrorFromErrno(w < 0 ? errno : ENOSPC);
                done += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Rtl::Win32ErrorFromErrno(errno);
        if (n == 0) return ERROR_SUCCESS;
    }
}

// The source opens through the program's one open call, for its whole
// content: only a regular file copies onto a regular file (a device, FIFO
// or socket at either end answers 5), to the source's end. The target is a
// whole-file save of a copy (Rtl::TFileSave::BeginCopy): a copy that fails
// leaves an existing target as it was and no new one, and a target that is
// the source, or open elsewhere, answers 32. A move (keepOwner) gives the
// copy the source's owner where it may. Copied, where given, describes the
// file read.
uint32_t CopyMapped(const std::string& source, const std::string& target, bool failIfExists, bool keepOwner = false,
                    struct stat* Copied = nullptr)
{
    Rtl::TFileHandle from;
    if (const uint32_t code = Rtl::CreateFile(Rtl::FromSystemName(source), Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ,
                                              Rtl::OPEN_EXISTING, 0, from, Rtl::FILE_FLAG_WHOLE_CONTENT))
        return code;
    struct stat src {};
    if (::fstat(from.Fd(), &src) != 0) return Rtl::Win32ErrorFromErrno(errno);
    if (Copied) *Copied = src;
    Rtl::TFileSave to;
    const Rtl::TCopyOrigin origin{src.st_mode & 07777, src.st_uid, src.st_gid, keepOwner};
    if (const uint32_t code = to.BeginCopy(Rtl::FromSystemName(target), origin, Rtl::SAVE_FILES_ONLY | (failIfExists ? Rtl::SAVE_NEW_FILE : 0)))
        return code;
    if (const uint32_t code = CopyData(from.Fd(), to.Fd(), from.ContentSizeKnown() ? from.ContentSize() : -1)) return code;
    char bits[16];
    const ssize_t n = ::fgetxattr(from.Fd(), AttributesXattrName, bits, sizeof bits);
    // The source is let go before the target is locked (a target written in
    // place): no copy holds one file's lock while it waits for another's.
    from.Close();
    // The source's mode only now that the data is complete.
    if (const uint32_t code = to.Seal()) return code;
    // The kept bits follow the data; a target without extended attributes
    // simply has none, and a new file has none to remove.
    if (n > 0)
        ::fsetxattr(to.Fd(), AttributesXattrName, bits, static_cast<size_t>(n), 0);
    else if (to.TargetExisted())
        ::fremovexattr(to.Fd(), AttributesXattrName);
    const timespec times[2] = {{0, UTIME_OMIT}, src.st_mtim};
    if (::futimens(to.Fd(), times) != 0) return Rtl::Win32ErrorFromErrno(errno);
    return to.Commit();
}

// Flushes the entry Name in the folder open at Folder (O_PATH), and the folder.
uint32_t SyncEntry(int Folder, const std::string& Name)
{
    for (const char* name : {Name.c_str(), "."}) {
        TFd fd(OpenAt(Folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.Fd < 0 || ::fsync(fd.Fd) != 0) return Rtl::Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// ASCII case-insensitive, then byte by byte; "." and ".." first.
bool ListingOrder(const std::string& a, const std::string& b) noexcept
{
    const int dotsA = a == "." ? 0 : a == ".." ? 1 : 2;
    const int dotsB = b == "." ? 0 : b == ".." ? 1 : 2;
    if (dotsA != dotsB) return dotsA < dotsB;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = Rtl::AsciiLower(a[i]), y = Rtl::AsciiLower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// "*" and "?" over whole characters, as names read (a byte that is not
// part of UTF-8 is one character); the last star seen takes one more
// character on a mismatch, so the match is linear in practice and never
// recurses.
bool WildcardMatches(std::string_view spec, std::string_view name) noexcept
{
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < spec.size() && spec[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < spec.size() && spec[p] == '?') {
            n += Rtl::OsCharLength(name, n);
            ++p;
        } else if (p < spec.size() && Rtl::AsciiLower(spec[p]) == Rtl::AsciiLower(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            starN += Rtl::OsCharLength(name, starN);
            p = starP;
            n = starN;
        } else {
            return false;
        }
    }
    while (p < spec.size() && spec[p] == '*') ++p;
    return p == spec.size();
}

}  // namespace

bool FileSpecMatches(std::string_view Spec, std::string_view Name) noexcept
{
    if (WildcardMatches(Spec, Name)) return true;
    return Spec.ends_with(".*") && WildcardMatches(Spec.substr(0, Spec.size() - 2), Name);
}

uint32_t GetFileAttributes(UnicodeStringView Name, uint32_t& Attributes, bool Kept)
{
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(Name, path)) return code;
    // One walk: the entry itself is read in its folder, a link at the name not followed.
    Rtl::TWalkEnd end;
    if (const int err = Rtl::WalkName(path, false, end)) return CodeOf(err, path);
    TFindData data;
    if (const int err = ReadEntry(end.Folder(), end.Name().c_str(), end.Path(), data, Kept)) return CodeOf(err, path);
    Attributes = data.FileAttributes;
    return ERROR_SUCCESS;
}

uint32_t SetFileAttributes(UnicodeStringView Name, uint32_t Attributes)
{
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(Name, path)) return code;
    TEntry entry;
    if (const uint32_t code = WalkToEntry(path, entry)) return code;
    const struct stat& st = entry.St;
    // A link is changed itself, never the file it names: Linux keeps no
    // mode and no user attribute on a link, so only a request that changes
    // nothing succeeds there, and any other is refused untouched.
    const bool link = S_ISLNK(st.st_mode);
    const auto changeMode = [&](mode_t mode) {
        return ::fchmodat(entry.End.Folder(), entry.End.Name().c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? ERROR_SUCCESS
                                                                                                         : NotSupportedOr(errno, path);
    };
    const std::string self = EntryName(entry.Self.Fd, entry.End.Path());
    const bool readOnly = Attributes & FILE_ATTRIBUTE_READONLY;
    const bool wasReadOnly = IsReadOnly(st.st_mode);
    const uint32_t kept = Attributes & KeptAttributes;
    // Write access first when it is given back, last when it is taken: the
    // extended attribute needs it.
    if (!readOnly && wasReadOnly)
        if (const uint32_t code = changeMode((st.st_mode & 07777) | S_IWUSR)) return code;
    if (kept != StoredAttributes(self.c_str(), link)) {
        if (const int err = StoreAttributes(self.c_str(), kept, link)) {
            if (!readOnly && wasReadOnly) changeMode(st.st_mode & 07777);
            return NotSupportedOr(err, path);
        }
    }
    if (readOnly && !wasReadOnly) return changeMode(st.st_mode & 07555);
    return ERROR_SUCCESS;
}

uint32_t CopyFile(UnicodeStringView Source, UnicodeStringView Target, bool FailIfExists)
{
    std::string source, target;
    if (const uint32_t code = Rtl::ToSystemName(Source, source)) return code;
    if (const uint32_t code = Rtl::ToSystemName(Target, target)) return code;
    return CopyMapped(source, target, FailIfExists);
}

uint32_t MoveFileEx(UnicodeStringView Source, UnicodeStringView Target, uint32_t Flags)
{
    if (Flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return ERROR_INVALID_PARAMETER;
    std::string source, target;
    if (const uint32_t code = Rtl::ToSystemName(Source, source)) return code;
    if (const uint32_t code = Rtl::ToSystemName(Target, target)) return code;
    // Each name walked once; the rename goes from the one folder to the other.
    TEntry from;
    if (const uint32_t code = WalkToEntry(source, from)) return code;
    Rtl::TWalkEnd to;
    if (const int err = Rtl::WalkName(target, false, to)) return CodeOf(err, target);
    const struct stat& src = from.St;
    struct stat old {};
    const bool replace = Flags & MOVEFILE_REPLACE_EXISTING;
    if (::fstatat(to.Folder(), to.Name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && !(old.st_dev == src.st_dev && old.st_ino == src.st_ino)) {
        if (!replace) return ERROR_ALREADY_EXISTS;
        if (S_ISDIR(old.st_mode) || (S_ISREG(old.st_mode) && IsReadOnly(old.st_mode))) return ERROR_ACCESS_DENIED;
    }
    const int fromFolder = from.End.Folder(), toFolder = to.Folder();
    const char* fromName = from.End.Name().c_str();
    const char* toName = to.Name().c_str();
    int rc = ::renameat2(fromFolder, fromName, toFolder, toName, replace ? 0 : RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL && !replace)   // a file system without RENAME_NOREPLACE; checked above
        rc = ::renameat(fromFolder, fromName, toFolder, toName);
    if (rc != 0) {
        const int err = errno;
        if (err == EEXIST || err == ENOTEMPTY) return ERROR_ALREADY_EXISTS;
        if (err == ENOENT) return MissingCode(target);
        if (err != EXDEV) return CodeOf(err, target);
        if (!(Flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src.st_mode)) return ERROR_NOT_SAME_DEVICE;
        struct stat copied {};
        if (const uint32_t code = CopyMapped(source, target, !replace, true, &copied)) return code;
        // The source goes as a rename would take it, read-only or not: the
        // very file copied, at the name walked.
        if (copied.st_dev != src.st_dev || copied.st_ino != src.st_ino) return ERROR_FILE_INVALID;
        if (::unlinkat(fromFolder, fromName, 0) != 0) return CodeOf(errno, source);
    }
    return (Flags & MOVEFILE_WRITE_THROUGH) ? SyncEntry(toFolder, to.Name()) : ERROR_SUCCESS;
}

uint32_t DeleteFile(UnicodeStringView Name)
{
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(Name, path)) return code;
    TEntry entry;
    if (const uint32_t code = WalkToEntry(path, entry)) return code;
    if (S_ISDIR(entry.St.st_mode) || (S_ISREG(entry.St.st_mode) && IsReadOnly(entry.St.st_mode))) return ERROR_ACCESS_DENIED;
    return ::unlinkat(entry.End.Folder(), entry.End.Name().c_str(), 0) == 0 ? ERROR_SUCCESS : CodeOf(errno, path);
}

uint32_t CreateDirectory(UnicodeStringView Name)
{
    std::string path;
    Rtl::TWalkEnd end;
    if (const uint32_t code = Rtl::ToSystemName(Name, path)) return code;
    if (const int err = Rtl::WalkName(path, false, end)) return CodeOf(err, path);
    if (::mkdirat(end.Folder(), end.Name().c_str(), 0777) == 0) return ERROR_SUCCESS;
    if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : CodeOf(errno, path);
}

uint32_t RemoveDirectory(UnicodeStringView Name)
{
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(Name, path)) return code;
    TEntry entry;
    if (const uint32_t code = WalkToEntry(path, entry)) return code;
    if (!S_ISDIR(entry.St.st_mode)) return ERROR_DIRECTORY;
    if (IsReadOnly(entry.St.st_mode)) return ERROR_ACCESS_DENIED;
    if (::unlinkat(entry.End.Folder(), entry.End.Name().c_str(), AT_REMOVEDIR) == 0) return ERROR_SUCCESS;
    return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : CodeOf(errno, path);
}

// ---- TFileAttributeHandle -----------------------------------------------------------

TFileAttributeHandle::~TFileAttributeHandle() { Close(); }

void TFileAttributeHandle::Close() noexcept
{
    if (FFd >= 0) ::close(std::exchange(FFd, -1));
}

uint32_t TFileAttributeHandle::Open(UnicodeStringView Name, bool ForChange)
{
    Close();
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(Name, path)) return code;
    FFd = Rtl::OpenWalked(path, O_PATH | O_CLOEXEC | (ForChange ? O_NOFOLLOW : 0));
    return FFd >= 0 ? ERROR_SUCCESS : CodeOf(errno, path);
}

uint32_t TFileAttributeHandle::GetFileTime(uint64_t* CreationTime, uint64_t* LastAccessTime,
                                           uint64_t* LastWriteTime) const
{
    struct statx st {};
    if (::statx(FFd, "", AT_EMPTY_PATH, StatMask, &st) != 0) return Rtl::Win32ErrorFromErrno(errno);
    TFindData data;
    FillTimes(st, data);
    if (CreationTime) *CreationTime = data.CreationTime;
    if (LastAccessTime) *LastAccessTime = data.LastAccessTime;
    if (LastWriteTime) *LastWriteTime = data.LastWriteTime;
    return ERROR_SUCCESS;
}

uint32_t TFileAttributeHandle::SetFileTime(const uint64_t*, const uint64_t* LastAccessTime,
                                           const uint64_t* LastWriteTime) const
{
    // Linux cannot set a birth time: the creation time is ignored.
    if (FFd < 0) return 6;   // ERROR_INVALID_HANDLE
    if (!LastAccessTime && !LastWriteTime) return ERROR_SUCCESS;
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (LastAccessTime) times[0] = FromFileTime(*LastAccessTime);
    if (LastWriteTime) times[1] = FromFileTime(*LastWriteTime);
    // An O_PATH descriptor is reached through its /proc name, which leads to
    // the entry itself: a link opened for change is changed itself.
    const std::string self = ProcName(FFd);
    return ::utimensat(AT_FDCWD, self.c_str(), times, 0) == 0 ? ERROR_SUCCESS : Rtl::Win32ErrorFromErrno(errno);
}

// ---- TFindHandle --------------------------------------------------------------------

TFindHandle::~TFindHandle() { Close(); }

void TFindHandle::Close() noexcept
{
    if (FDirFd >= 0) ::close(std::exchange(FDirFd, -1));
    FDevice = FInode = 0;
    FNames.clear();
    FNext = 0;
}

uint32_t TFindHandle::FindFirstFile(UnicodeStringView Directory, TFindData& Data)
{
    return FindFirstFile(Directory, u"*", Data);
}

uint32_t TFindHandle::FindFirstFile(UnicodeStringView Directory, UnicodeStringView FileSpec, TFindData& Data)
{
    Close();
    // Folders in the pattern belong to the directory.
    UnicodeString folder(Directory);
    const size_t slash = FileSpec.find_last_of(u"/\\");
    if (slash != UnicodeStringView::npos) {
        folder.append(u"/").append(FileSpec.substr(0, slash));
        FileSpec.remove_prefix(slash + 1);
    }
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(folder, path)) return code;
    FDirFd = Rtl::OpenWalked(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FDirFd < 0) return errno == ENOTDIR ? ERROR_DIRECTORY : CodeOf(errno, path);
    struct stat self {};
    if (::fstat(FDirFd, &self) == 0) {
        FDevice = self.st_dev;
        FInode = self.st_ino;
    }
    const int listFd = ::dup(FDirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        const uint32_t code = Rtl::Win32ErrorFromErrno(errno);
        Close();
        return code;
    }
    const std::string spec = Rtl::ToOsText(FileSpec);
    const bool all = spec == "*" || spec == "*.*";
    // A listing cut short is no listing.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (all || FileSpecMatches(spec, entry->d_name)) FNames.emplace_back(entry->d_name);
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        Close();
        return CodeOf(readError, path);
    }
    if (FNames.empty()) {
        Close();
        return ERROR_FILE_NOT_FOUND;
    }
    std::sort(FNames.begin(), FNames.end(), ListingOrder);
    FPrefix = path.back() == '/' ? path : path + '/';
    return FindNextFile(Data);
}

uint32_t TFindHandle::FindNextFile(TFindData& Data)
{
    while (FNext < FNames.size()) {
        const std::string& name = FNames[FNext++];
        FPath.assign(FPrefix).append(name);
        // An entry gone meanwhile is left out; one that cannot be read
        // (no search right on the directory) is an error.
        if (const int err = ReadEntry(FDirFd, name.c_str(), FPath, Data)) {
            if (err == ENOENT) continue;
            return CodeOf(err, FPath);
        }
        Data.FileName = Rtl::FromSystemName(name);
        return ERROR_SUCCESS;
    }
    return ERROR_NO_MORE_FILES;
}

}  // namespace Platform::Os
