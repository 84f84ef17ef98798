// CreateFile over open(2): the file is opened without truncation first, then
// checked (its kind, the read-only rule, the share table), and only then
// truncated, so a refused open never changes the file. Content reads go by
// offset to the end of the file. A save renames a flushed temporary file
// over its target; the target's own checks are CreateFile's.
#include "Rtl/FileOpen.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr size_t NameMax = 255;     // bytes of one name in a folder
constexpr int MaxLinkHops = 40;     // as the kernel follows
constexpr uint32_t ShareMask = FILE_SHARE_READ | FILE_SHARE_WRITE | 4;   // 4: delete, kept for callers that pass it

// The program's own open files.
struct TShareEntry {
    dev_t Device;
    ino_t Inode;
    uint32_t Access;
    uint32_t Share;
};

struct TShareTable {
    std::mutex Lock;
    std::unordered_map<uint64_t, TShareEntry> Entries;
    uint64_t Next = 0;
};

TShareTable& Shares()
{
    static TShareTable* table = new TShareTable;   // used by objects that may outlive static destruction
    return *table;
}

bool Conflicts(const TShareEntry& Old, uint32_t Access, uint32_t Share) noexcept
{
    return ((Access & GENERIC_READ) && !(Old.Share & FILE_SHARE_READ)) ||
           ((Access & GENERIC_WRITE) && !(Old.Share & FILE_SHARE_WRITE)) ||
           ((Old.Access & GENERIC_READ) && !(Share & FILE_SHARE_READ)) ||
           ((Old.Access & GENERIC_WRITE) && !(Share & FILE_SHARE_WRITE));
}

// Enters an open of the file into the table; 0 when another open refuses it.
uint64_t EnterShare(const struct stat& St, uint32_t Access, uint32_t Share)
{
    TShareTable& t = Shares();
    std::lock_guard lock(t.Lock);
    for (const auto& [id, e] : t.Entries)
        if (e.Device == St.st_dev && e.Inode == St.st_ino && Conflicts(e, Access, Share)) return 0;
    const uint64_t id = ++t.Next;
    t.Entries.emplace(id, TShareEntry{St.st_dev, St.st_ino, Access, Share});
    return id;
}

void LeaveShare(uint64_t Id) noexcept
{
    TShareTable& t = Shares();
    std::lock_guard lock(t.Lock);
    t.Entries.erase(Id);
}

std::string ParentOf(const std::string& Path)
{
    size_t end = Path.size();
    while (end > 1 && Path[end - 1] == '/') --end;
    const size_t slash = end == 0 ? std::string::npos : Path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

int OpenRetrying(const char* Path, int Flags, mode_t Mode) noexcept
{
    int fd;
    do fd = ::open(Path, Flags, Mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string NameOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string JoinPath(const std::string& Folder, const std::string& Name)
{
    return Folder.ends_with('/') ? Folder + Name : Folder + '/' + Name;
}

// Follows the links at the end of Path to the entry they name, which St
// describes when Exists. Magic is set when a link lives in /proc: such a
// link names an open file, not a place, so its file cannot be replaced.
// Answers 0 or errno.
int ResolveLinks(std::string& Path, struct stat& St, bool& Exists, bool& Magic)
{
    Magic = false;
    for (int hop = 0;; ++hop) {
        if (::lstat(Path.c_str(), &St) != 0) {
            Exists = false;
            return errno == ENOENT ? 0 : errno;
        }
        Exists = true;
        if (!S_ISLNK(St.st_mode)) return 0;
        if (hop == MaxLinkHops) return ELOOP;
        struct statfs fs {};
        if (::statfs(ParentOf(Path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            Magic = true;
            return ::stat(Path.c_str(), &St) == 0 ? 0 : errno;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(Path.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= link.size()) return ENAMETOOLONG;
        link.resize(static_cast<size_t>(n));
        Path = link.starts_with('/') ? link : JoinPath(ParentOf(Path), link);
    }
}

// A name for the temporary file of a save of Path, in Path's folder: a
// dot, as much of the target's name as fits whole characters, a dot and
// random digits.
std::string TemporaryName(const std::string& Path)
{
    static std::atomic<uint64_t> counter{0};
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
        random = (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) ^ reinterpret_cast<uintptr_t>(&random);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    std::string base = NameOf(Path);
    size_t cut = std::min(base.size(), NameMax - 2 - 16);
    while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
    const size_t slash = Path.rfind('/');
    return (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1)) + '.' + base + '.' + digits;
}

// Copies the extended attributes of the file at Path onto Fd, as far as
// the file system and the process's rights allow.
void CopyExtendedAttributes(const std::string& Path, int Fd) noexcept
{
    const ssize_t size = ::listxattr(Path.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t got = ::listxattr(Path.c_str(), names.data(), names.size());
    if (got <= 0) return;
    names.resize(static_cast<size_t>(got));
    std::string value;
    for (size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        const ssize_t length = ::getxattr(Path.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<size_t>(length));
        const ssize_t read = ::getxattr(Path.c_str(), name, value.data(), value.size());
        if (read >= 0) ::fsetxattr(Fd, name, value.data(), static_cast<size_t>(read), 0);
    }
}

// The rename into a folder lasts a power cut only once the folder is flushed.
void SyncFolderOf(const std::string& Path) noexcept
{
    const int fd = OpenRetrying(ParentOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

uint32_t FileErrorCode(int Errno, const std::string& Path)
{
    if (Errno == ENOENT) {
        struct stat st {};
        return ::stat(ParentOf(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                               : ERROR_PATH_NOT_FOUND;
    }
    if (Errno == ENXIO) return ERROR_ACCESS_DENIED;   // a FIFO without a reader, a socket
    return Win32ErrorFromErrno(Errno);
}

TFileHandle::TFileHandle(TFileHandle&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)),
      FContentSize(std::exchange(Other.FContentSize, -1)),
      FContentSizeKnown(std::exchange(Other.FContentSizeKnown, false)),
      FShareEntry(std::exchange(Other.FShareEntry, 0)),
      FSystemName(std::move(Other.FSystemName))
{
}

TFileHandle& TFileHandle::operator=(TFileHandle&& Other) noexcept
{
    if (this != &Other) {
        Close();
        FFd = std::exchange(Other.FFd, -1);
        FContentSize = std::exchange(Other.FContentSize, -1);
        FContentSizeKnown = std::exchange(Other.FContentSizeKnown, false);
        FShareEntry = std::exchange(Other.FShareEntry, 0);
        FSystemName = std::move(Other.FSystemName);
    }
    return *this;
}

uint32_t TFileHandle::Close() noexcept
{
    if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
    FContentSize = -1;
    FContentSizeKnown = false;
    if (FFd < 0) return 0;
    return ::close(std::exchange(FFd, -1)) == 0 || errno == EINTR ? 0 : Win32ErrorFromErrno(errno);
}

uint32_t CreateFile(UnicodeStringView Name, uint32_t Access, uint32_t Share, uint32_t Disposition, uint32_t Rights,
                    TFileHandle& Result, uint32_t Flags)
{
    if ((Access & ~(GENERIC_READ | GENERIC_WRITE)) || (Share & ~ShareMask) || Disposition < CREATE_NEW ||
        Disposition > TRUNCATE_EXISTING || (Flags & ~FILE_FLAG_WHOLE_CONTENT))
        return ERROR_INVALID_PARAMETER;
    const bool wholeContent = Flags & FILE_FLAG_WHOLE_CONTENT;
    const bool truncate = Disposition == CREATE_ALWAYS || Disposition == TRUNCATE_EXISTING;
    if (Disposition == TRUNCATE_EXISTING && !(Access & GENERIC_WRITE)) return ERROR_INVALID_PARAMETER;
    // Truncating writes the file, whatever the access asked for.
    const uint32_t access = truncate ? Access | GENERIC_WRITE : Access;

    UnicodeString mapped;
    if (const uint32_t code = ToCheckedSystemPath(Name, mapped)) return code;
    // A NUL would end the name early and open another file.
    if (mapped.find(u'\0') != UnicodeString::npos) return ERROR_INVALID_PARAMETER;
    std::string path = ToOsText(mapped);
    if (path.empty()) return ERROR_PATH_NOT_FOUND;

    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
    else if (access & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    const mode_t mode = (Rights & 0777) ? static_cast<mode_t>(Rights & 0777) : 0666;

    int fd = -1;
    bool created = false;
    for (int attempt = 0; fd < 0; ++attempt) {
        if (Disposition != CREATE_NEW) {
            fd = OpenRetrying(path.c_str(), flags, 0);
            if (fd >= 0) break;
            if (errno != ENOENT || Disposition == OPEN_EXISTING || Disposition == TRUNCATE_EXISTING || attempt > 8)
                return FileErrorCode(errno, path);
        }
        fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) return FileErrorCode(errno, path);
        if (Disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
        // Made by someone else meanwhile: open what is there.
    }

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Win32ErrorFromErrno(err);
    }
    const bool regular = S_ISREG(st.st_mode);
    uint32_t code = 0;
    // Folders, FIFOs and sockets never; devices only as streams.
    if (!regular && (wholeContent || !S_ISCHR(st.st_mode))) code = ERROR_ACCESS_DENIED;
    else if (regular && !created && (access & GENERIC_WRITE) && (st.st_mode & 0222) == 0) code = ERROR_ACCESS_DENIED;
    uint64_t entry = 0;
    if (code == 0) {
        entry = EnterShare(st, access, Share & (FILE_SHARE_READ | FILE_SHARE_WRITE));
        if (!entry) code = ERROR_SHARING_VIOLATION;
    }
    if (code == 0 && truncate && !created && regular && ::ftruncate(fd, 0) != 0) code = Win32ErrorFromErrno(errno);
    if (code == 0) {
        // A device reads and writes as the caller expects: waiting.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    if (code != 0) {
        if (entry) LeaveShare(entry);
        ::close(fd);
        if (created) ::unlink(path.c_str());
        return code;
    }
    Result.Close();
    Result.FFd = fd;
    Result.FShareEntry = entry;
    Result.FSystemName = std::move(path);
    Result.FContentSize = !wholeContent ? -1 : truncate ? 0 : static_cast<int64_t>(st.st_size);
    Result.FContentSizeKnown = wholeContent && (truncate || (st.st_size > 0 && st.st_blocks > 0));
    return 0;
}

uint32_t ReadContent(const TFileHandle& File, std::string& Bytes)
{
    if (!File.IsOpen() || File.ContentSize() < 0) return ERROR_INVALID_PARAMETER;
    if (File.ContentSize() > MaxContentSize) return ERROR_NOT_ENOUGH_MEMORY;
    // Room for the size the file claims and one byte more, so that a file
    // that tells the truth is read to its end in one go.
    constexpr size_t Limit = static_cast<size_t>(MaxContentSize) + 1;
    Bytes.clear();
    Bytes.resize(std::min(std::max<size_t>(static_cast<size_t>(File.ContentSize()) + 1, 4096), Limit));
    size_t done = 0;
    for (;;) {
        if (done == Bytes.size()) {
            if (done == Limit) {
                Bytes.clear();
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            Bytes.resize(std::min(done * 2, Limit));
        }
        const ssize_t n = ::pread(File.Fd(), Bytes.data() + done, Bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Bytes.clear();
            return Win32ErrorFromErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    Bytes.resize(done);
    return 0;
}

UnicodeString SizeText(uint64_t Bytes)
{
    static constexpr struct {
        int Shift;
        const char16_t* Unit;
    } Units[] = {{30, u" GiB"}, {20, u" MiB"}, {10, u" KiB"}};
    for (const auto& u : Units)
        if (Bytes != 0 && Bytes % (uint64_t{1} << u.Shift) == 0) return UIntToStr(Bytes >> u.Shift) + u.Unit;
    return UIntToStr(Bytes) + u" bytes";
}

// ---- TFileSave ---------------------------------------------------------------------------

uint32_t TFileSave::Begin(UnicodeStringView Name, uint32_t Flags, uint32_t Rights)
{
    Abort();
    if (Flags & ~(SAVE_NO_FOLLOW | SAVE_NEW_FILE | SAVE_FILES_ONLY)) return ERROR_INVALID_PARAMETER;
    UnicodeString mapped;
    if (const uint32_t code = ToCheckedSystemPath(Name, mapped)) return code;
    if (mapped.find(u'\0') != UnicodeString::npos) return ERROR_INVALID_PARAMETER;
    std::string path = ToOsText(mapped);
    if (path.empty()) return ERROR_PATH_NOT_FOUND;

    struct stat st {};
    bool exists = false, magic = false;
    // The name itself must be free, a link included.
    if ((Flags & SAVE_NEW_FILE) && ::lstat(path.c_str(), &st) == 0) return ERROR_FILE_EXISTS;
    if (Flags & SAVE_NO_FOLLOW) {
        exists = ::lstat(path.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) return FileErrorCode(errno, path);
    } else if (const int err = ResolveLinks(path, st, exists, magic)) {
        return FileErrorCode(err, path);
    }
    if (exists && (Flags & SAVE_NEW_FILE)) return ERROR_FILE_EXISTS;
    if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    const bool regular = exists && S_ISREG(st.st_mode);
    if (magic || (exists && !regular && !(Flags & SAVE_NO_FOLLOW))) {
        // Nothing to replace: a device takes the content as a stream does.
        if (!regular && (!S_ISCHR(st.st_mode) || (Flags & SAVE_FILES_ONLY))) return ERROR_ACCESS_DENIED;
        return BeginInPlace(magic ? ToOsText(mapped) : path, Rights);
    }
    if (NameOf(path).size() > NameMax) return ERROR_FILENAME_EXCED_RANGE;
    if (regular) {
        if ((st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
        // Replacing would cut the other names off.
        if (st.st_nlink > 1) return BeginInPlace(path, Rights);
        // In a sticky folder (/tmp) only the owners may replace another's file.
        struct stat folder {};
        const uid_t self = ::geteuid();
        if (self != 0 && st.st_uid != self && ::stat(ParentOf(path).c_str(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) && folder.st_uid != self)
            return BeginInPlace(path, Rights);
        FShareEntry = EnterShare(st, GENERIC_WRITE, 0);
        if (!FShareEntry) return ERROR_SHARING_VIOLATION;
    }
    const mode_t mode = regular ? 0600 : (Rights & 0777) ? static_cast<mode_t>(Rights & 0777) : 0666;
    for (int attempt = 0;; ++attempt) {
        FTemp = TemporaryName(path);
        FFd = OpenRetrying(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
        if (FFd >= 0) break;
        const int err = errno;
        FTemp.clear();
        if (err == EEXIST && attempt < 16) continue;
        if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
        // A folder the program may not write to: its writable file is written in place.
        if (regular && (err == EACCES || err == EPERM)) return BeginInPlace(path, Rights);
        return FileErrorCode(err, path);
    }
    if (regular) {
        [[maybe_unused]] const int owned = ::fchown(FFd, st.st_uid, st.st_gid);   // where permitted
        if (::fchmod(FFd, st.st_mode & 07777) != 0) {
            const uint32_t code = Win32ErrorFromErrno(errno);
            Abort();
            return code;
        }
        CopyExtendedAttributes(path, FFd);
    }
    FFlags = Flags;
    FExisted = regular;
    FTarget = std::move(path);
    return 0;
}

uint32_t TFileSave::BeginInPlace(const std::string& Path, uint32_t Rights)
{
    if (const uint32_t code = CreateFile(FromOsText(Path), GENERIC_WRITE, 0, CREATE_ALWAYS, Rights, FInPlace)) return code;
    FFd = FInPlace.Fd();
    FExisted = true;
    FTarget = Path;
    return 0;
}

uint32_t TFileSave::Write(std::string_view Bytes) noexcept
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    while (!Bytes.empty()) {
        const ssize_t n = ::write(FFd, Bytes.data(), Bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Win32ErrorFromErrno(errno);
        if (n == 0) return ERROR_DISK_FULL;
        Bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

uint32_t TFileSave::Commit() noexcept
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    uint32_t code = 0;
    struct stat st {};
    if (::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(FFd) != 0) code = Win32ErrorFromErrno(errno);
    if (FTemp.empty()) {
        FFd = -1;
        const uint32_t closed = FInPlace.Close();
        Abort();
        return code ? code : closed;
    }
    if (::close(std::exchange(FFd, -1)) != 0 && errno != EINTR && code == 0) code = Win32ErrorFromErrno(errno);
    if (code == 0) {
        int rc;
        if (FFlags & SAVE_NEW_FILE) {
            rc = ::renameat2(AT_FDCWD, FTemp.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_NOREPLACE);
            // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
            if (rc != 0 && errno == EINVAL && (rc = ::link(FTemp.c_str(), FTarget.c_str())) == 0) ::unlink(FTemp.c_str());
        } else {
            rc = ::rename(FTemp.c_str(), FTarget.c_str());
        }
        if (rc == 0) {
            FTemp.clear();
            SyncFolderOf(FTarget);
        } else {
            code = errno == EEXIST ? ERROR_FILE_EXISTS : FileErrorCode(errno, FTarget);
        }
    }
    Abort();
    return code;
}

void TFileSave::Abort() noexcept
{
    if (FFd >= 0 && !FTemp.empty()) ::close(FFd);
    FFd = -1;
    FInPlace.Close();
    if (!FTemp.empty()) ::unlink(FTemp.c_str());
    FTemp.clear();
    if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
    FFlags = 0;
}

uint32_t SaveWholeFile(UnicodeStringView Name, std::string_view Bytes, uint32_t Flags)
{
    TFileSave save;
    if (const uint32_t code = save.Begin(Name, Flags)) return code;
    if (const uint32_t code = save.Write(Bytes)) return code;
    return save.Commit();
}

}  // namespace Rtl
