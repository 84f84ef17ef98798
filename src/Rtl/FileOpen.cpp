// CreateFile over open(2): the file is opened without truncation first, then
// checked (its kind, the read-only rule, the share table), and only then
// truncated, so a refused open never changes the file. Content reads go by
// offset to the end of the file. A save puts a flushed temporary file in
// place of its target, all relative to the folder the walk of its name
// opened once; the target's own checks are CreateFile's; what it shares
// with WriterLock is in FileLayer.
#include "Rtl/FileOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
#include "Rtl/HugePages.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Rtl/WriterLock.h"

namespace Rtl {

using namespace FileLayer;

namespace {

// A normal exit removes them too. Registered before the program's main
// runs, so that it comes after every handler the program registers: one
// that ends a run at exit (the window program's, when the display goes)
// still saves its reports, and removes them itself.
[[maybe_unused]] const bool RemovedAtExit = std::atexit([] { RemoveSavesInProgress(); }) == 0;

constexpr uint32_t ShareMask = FILE_SHARE_READ | FILE_SHARE_WRITE | 4;   // 4: delete, kept for callers that pass it

// How long an open waits for another program to give up its lease on the file.
std::atomic<int64_t> LeaseWaitMs{LockWaitMs};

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

using TAttributes = std::vector<std::pair<std::string, std::string>>;

// The extended attributes of one file, read with List (listxattr's
// arguments after the file) and Get (getxattr's).
template <class TList, class TGet>
TAttributes ReadExtendedAttributes(const TList& List, const TGet& Get)
{
    TAttributes result;
    const ssize_t size = List(nullptr, 0);
    if (size <= 0) return result;
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t got = List(names.data(), names.size());
    if (got <= 0) return result;
    names.resize(static_cast<size_t>(got));
    for (size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        const ssize_t length = Get(name.c_str(), nullptr, 0);
        if (length < 0) continue;
        std::string value(static_cast<size_t>(length), '\0');
        const ssize_t read = Get(name.c_str(), value.data(), value.size());
        if (read < 0) continue;
        value.resize(static_cast<size_t>(read));
        result.emplace_back(name, std::move(value));
    }
    return result;
}

// The process's umask: /proc tells it; umask() can only read it by setting it.
mode_t CurrentUmask() noexcept
{
    const int fd = OpenRetrying("/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n > 0) {
            buf[n] = '\0';
            if (const char* line = std::strstr(buf, "\nUmask:")) return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
        }
    }
    static std::mutex lock;
    std::lock_guard guard(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Reads into Attributes the extended attributes of the examined file St,
// Examined (an O_PATH descriptor) being it as Name in Folder: through the
// descriptor's /proc name where ProcNames (ProcFds), else through a descriptor of Name opened anew
// (for reading, else for writing) and checked to be that file, never by a
// path that could lead elsewhere. 0, or NameChanged.
uint32_t ReadExaminedAttributes(int Examined, int Folder, const std::string& Name, const struct stat& St, TAttributes& Attributes,
                                bool ProcNames)
{
    if (ProcNames) {
        const std::string self = FdPath(Examined);
        Attributes = ReadExtendedAttributes([&](char* List, size_t Size) { return ::listxattr(self.c_str(), List, Size); },
                                            [&](const char* Attribute, void* Value, size_t Size) {
                                                return ::getxattr(self.c_str(), Attribute, Value, Size);
                                            });
        return 0;
    }
    for (const int access : {O_RDONLY, O_WRONLY}) {
        TFdCloser file;
        file.Fd = OpenAtRetrying(Folder, Name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file.Fd < 0 && (errno == ENOENT || errno == ELOOP)) return NameChanged;
        if (file.Fd < 0) continue;   // not to be opened so: the file keeps no attributes
        struct stat now {};
        if (::fstat(file.Fd, &now) != 0 || now.st_dev != St.st_dev || now.st_ino != St.st_ino) return NameChanged;
        const int fd = file.Fd;
        Attributes = ReadExtendedAttributes([&](char* List, size_t Size) { return ::flistxattr(fd, List, Size); },
                                            [&](const char* Attribute, void* Value, size_t Size) {
                                                return ::fgetxattr(fd, Attribute, Value, Size);
                                            });
        return 0;
    }
    return 0;
}

// Whether the effective user may write the examined file Examined (an
// O_PATH descriptor of Name in Folder): asked of the descriptor itself.
bool MayWrite(int Examined, int Folder, const std::string& Name) noexcept
{
    int rc = ::faccessat(Examined, "", W_OK, AT_EACCESS | AT_EMPTY_PATH);
    // A kernel without faccessat2 (before 5.8).
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS))
        rc = ProcFds() ? ::faccessat(AT_FDCWD, FdPath(Examined).c_str(), W_OK, AT_EACCESS)
                       : ::faccessat(Folder, Name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW);
    return rc == 0 || (errno != EACCES && errno != EPERM);
}

}  // namespace

TFileHandle::TFileHandle(TFileHandle&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)),
      FContentSize(std::exchange(Other.FContentSize, -1)),
      FContentSizeKnown(std::exchange(Other.FContentSizeKnown, false)),
      FUnlocked(std::exchange(Other.FUnlocked, false)),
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
        FUnlocked = std::exchange(Other.FUnlocked, false);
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
    FUnlocked = false;
    if (FFd < 0) return 0;
    return ::close(std::exchange(FFd, -1)) == 0 || errno == EINTR ? 0 : Win32ErrorFromErrno(errno);
}

namespace {

// 5 for what stands at Path, of Mode (0: looked at now, the open having
// failed with ENXIO: a FIFO without a reader, a socket), which is no file
// to open, with a cause saying what it is.
uint32_t NoFileToOpen(const std::string& Path, bool WholeContent, mode_t Mode = 0)
{
    if (Mode == 0) {
        struct stat st {};
        const TFdCloser entry{OpenWalked(Path, O_PATH | O_CLOEXEC)};
        if (entry.Fd < 0 || ::fstat(entry.Fd, &st) != 0) return ERROR_ACCESS_DENIED;
        Mode = st.st_mode;
    }
    return NamingCause(ERROR_ACCESS_DENIED, Path + " is " + FileKindText(Mode) +
                                                (WholeContent ? ": a load reads regular files only"
                                                              : ": a file stream opens regular files and devices only"));
}

}  // namespace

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

    std::string path;
    if (const uint32_t code = ToSystemName(Name, path)) return code;

    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
    else if (access & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    const mode_t mode = (Rights & 0777) ? static_cast<mode_t>(Rights & 0777) : 0666;

    // The file opened is the one the walk reached; one made here is removed
    // from the folder the walk made it in.
    int fd = -1;
    bool created = false;
    TWalkEnd made;
    const TDeadline leaseDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LeaseWaitMs.load());
    for (int attempt = 0; fd < 0; ++attempt) {
        if (Disposition != CREATE_NEW) {
            fd = OpenPastLease([&] { return OpenWalked(path, flags); }, leaseDeadline);
            if (fd >= 0) break;
            if (errno == EWOULDBLOCK) return NamingCause(ERROR_SHARING_VIOLATION, LeaseOutlasted(path));
            if (errno == ENXIO) return NoFileToOpen(path, wholeContent);
            if (errno != ENOENT || Disposition == OPEN_EXISTING || Disposition == TRUNCATE_EXISTING || attempt > 8)
                return FileErrorCode(errno, path);
        }
        fd = OpenWalked(path, flags | O_CREAT | O_EXCL, mode, &made);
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
    if (!regular && (wholeContent || !S_ISCHR(st.st_mode))) code = NoFileToOpen(path, wholeContent, st.st_mode);
    else if (regular && !created && (access & GENERIC_WRITE) && (st.st_mode & 0222) == 0) code = ERROR_ACCESS_DENIED;
    uint64_t entry = 0;
    if (code == 0) {
        entry = EnterShare(st, access, Share & (FILE_SHARE_READ | FILE_SHARE_WRITE));
        if (!entry) code = ERROR_SHARING_VIOLATION;
    }
    if (code == 0 && truncate && !created && regular && ::ftruncate(fd, 0) != 0) code = Win32ErrorFromErrno(errno);
    // A load reads no file half written in place: it waits for the writer.
    bool beside = false;
    if (code == 0 && wholeContent && !(access & GENERIC_WRITE))
        code = LockForLoad(fd, path, std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs), beside);
    if (code == 0 && !(wholeContent && regular)) {
        // A device reads and writes as the caller expects: waiting (a
        // regular file never waits, whatever the flag says).
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    if (code != 0) {
        if (entry) LeaveShare(entry);
        ::close(fd);
        if (created) ::unlinkat(made.Folder(), made.Name().c_str(), 0);
        return code;
    }
    Result.Close();
    Result.FFd = fd;
    Result.FShareEntry = entry;
    Result.FSystemName = created ? made.Path() : std::move(path);
    Result.FContentSize = !wholeContent ? -1 : truncate ? 0 : static_cast<int64_t>(st.st_size);
    Result.FContentSizeKnown = wholeContent && (truncate || (st.st_size > 0 && st.st_blocks > 0));
    Result.FUnlocked = beside;
    return 0;
}

namespace {

// The content of Fd from its start to its end, Claimed being the size the
// file gave.
uint32_t ReadContentOf(int Fd, int64_t Claimed, std::string& Bytes)
{
    if (Claimed > MaxContentSize) return ERROR_NOT_ENOUGH_MEMORY;
    // Room for the size the file claims and one byte more, so that a file
    // that tells the truth is read to its end in one go.
    constexpr size_t Limit = static_cast<size_t>(MaxContentSize) + 1;
    Bytes.clear();
    const size_t room = std::min(std::max<size_t>(static_cast<size_t>(Claimed) + 1, 4096), Limit);
    Bytes.reserve(room);
    AdviseHugePages(Bytes.data(), room);
    Bytes.resize(room);
    size_t done = 0;
    for (;;) {
        if (done == Bytes.size()) {
            if (done == Limit) {
                Bytes.clear();
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            Bytes.resize(std::min(done * 2, Limit));
        }
        const ssize_t n = ::pread(Fd, Bytes.data() + done, Bytes.size() - done, static_cast<off_t>(done));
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

}  // namespace

void SetLeaseWait(int64_t Ms) noexcept { LeaseWaitMs.store(Ms > 0 ? Ms : LockWaitMs); }

uint32_t ReadContent(const TFileHandle& File, std::string& Bytes)
{
    if (!File.IsOpen() || File.ContentSize() < 0) return ERROR_INVALID_PARAMETER;
    if (!File.FUnlocked) return ReadContentOf(File.Fd(), File.ContentSize(), Bytes);
    // Read beside another program's lock: a file that changed while it was
    // read (a save in place of the program may begin once that lock goes)
    // is read again, under the readers' lock where it can be had.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs);
    for (int attempt = 1;; ++attempt) {
        struct stat before {}, after {};
        if (::fstat(File.Fd(), &before) != 0) return Win32ErrorFromErrno(errno);
        const uint32_t code = ReadContentOf(File.Fd(), before.st_size, Bytes);
        if (code != 0 || ::fstat(File.Fd(), &after) != 0) return code != 0 ? code : Win32ErrorFromErrno(errno);
        if (attempt == MaxExaminations || (after.st_size == before.st_size && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                                           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec))
            return 0;
        bool beside = false;
        if (const uint32_t locked = LockForLoad(File.Fd(), File.SystemName(), deadline, beside)) return locked;
        if (!beside) return ReadContentOf(File.Fd(), after.st_size, Bytes);
    }
}

uint32_t ReadContent(int Fd, std::string& Bytes)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0) return Win32ErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    return ReadContentOf(Fd, st.st_size, Bytes);
}

const char* FileKindText(unsigned Mode) noexcept
{
    return S_ISLNK(Mode)                     ? "a symbolic link"
           : S_ISFIFO(Mode)                  ? "a FIFO"
           : S_ISSOCK(Mode)                  ? "a socket"
           : S_ISCHR(Mode) || S_ISBLK(Mode) ? "a device"
           : S_ISDIR(Mode)                   ? "a folder"
           : S_ISREG(Mode)                   ? "a regular file"
                                             : "no regular file";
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

namespace {

// Content going in, a write in place or an exchange of names and its
// check: the program's end lets it finish, so that it never leaves a file
// between its old and its new content, nor another's file under a
// temporary name that the end removes.
std::atomic<int> WritesGoingIn{0};
constexpr int WriteGoingInWaitMs = 2000;

// One such write, entered while it lasts; none begins once the end has.
class TWriteGoingIn {
public:
    TWriteGoingIn() noexcept
    {
        WritesGoingIn.fetch_add(1);
        FBegun = !SavesEnded();
        if (!FBegun) WritesGoingIn.fetch_sub(1);
    }
    TWriteGoingIn(const TWriteGoingIn&) = delete;
    TWriteGoingIn& operator=(const TWriteGoingIn&) = delete;
    ~TWriteGoingIn()
    {
        if (FBegun) WritesGoingIn.fetch_sub(1);
    }
    bool Begun() const noexcept { return FBegun; }

private:
    bool FBegun;
};

std::atomic<bool> RenameExchange{true};
std::atomic<int> ModeChangeFault{0};

// The save's change of the mode of the file open at Fd: 0, or the code of
// the failure. A file system without modes (a FAT image through FUSE)
// takes the file as it is, as cp does.
uint32_t ChangeMode(int Fd, mode_t Mode) noexcept
{
    const int fault = ModeChangeFault.load();
    if (fault != 0) errno = fault;
    if ((fault == 0 && ::fchmod(Fd, Mode) == 0) || errno == ENOSYS || errno == EOPNOTSUPP) return 0;
    return Win32ErrorFromErrno(errno);
}

// Reads Count bytes at At of Fd into To, whole: false where it cannot.
bool ReadAt(int Fd, char* To, size_t Count, int64_t At) noexcept
{
    for (size_t done = 0; done < Count;) {
        const ssize_t n = ::pread(Fd, To + done, Count - done, At + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether the first Size bytes of Fd are those Other(At, Count) answers
// (a pointer to Count bytes at At, or null where it has none).
template <class TOther>
bool HoldsBytes(int Fd, int64_t Size, TOther&& Other) noexcept
{
    char mine[16384];
    for (int64_t at = 0; at < Size;) {
        const ssize_t n = ::pread(Fd, mine, static_cast<size_t>(std::min<int64_t>(Size - at, sizeof mine)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        const char* theirs = Other(at, static_cast<size_t>(n));
        if (!theirs || std::memcmp(mine, theirs, static_cast<size_t>(n)) != 0) return false;
        at += n;
    }
    return true;
}

std::atomic<void (*)(TSaveStep)> SaveHook{nullptr};

void AtSaveStep(TSaveStep Step)
{
    if (const auto hook = SaveHook.load()) hook(Step);
}

// A file in memory for the content of a file written in place, or else an
// unnamed one in /tmp; -1 with errno when neither can be had.
int StagingFile() noexcept
{
    const int fd = ::memfd_create("tessaloom-save", MFD_CLOEXEC);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL)) return fd;
    return OpenRetrying("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Run filled with whole units of Fill: how many bytes it holds.
size_t FillRun(const std::string& Fill, char (&Run)[4096]) noexcept
{
    size_t filled = 0;
    while (!Fill.empty() && filled + Fill.size() <= sizeof Run) {
        std::memcpy(Run + filled, Fill.data(), Fill.size());
        filled += Fill.size();
    }
    return filled;
}

// Writes Fill over and over from From up to To of Fd (what is left of the
// last repetition cut off), at those offsets (Positioned) or at the file's
// own position: 0 or the code of the failure.
uint32_t WriteFill(int Fd, const std::string& Fill, int64_t From, int64_t To, bool Positioned = true) noexcept
{
    if (Fill.empty() || From >= To) return 0;
    char run[4096];
    const size_t filled = FillRun(Fill, run);
    if (filled == 0) return 0;
    for (int64_t at = From; at < To;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(To - at, static_cast<int64_t>(filled)));
        const std::string_view part(run, n);
        if (const uint32_t code = Positioned ? WriteAllAt(Fd, part, at) : WriteAll(Fd, part)) return code;
        at += static_cast<int64_t>(n);
    }
    return 0;
}

// Takes [From, To) of Fd, a file From bytes long when last examined, for
// the content to come, before the content is written there: Fill is
// appended (O_APPEND), so that another program's append lands after it,
// never under the content. Landed answers whether the fill went right
// after From; where another append came first, the fill follows that
// one, blank lines a reader skips, and nothing more is written.
uint32_t ClaimTail(int Fd, const std::string& Fill, int64_t From, int64_t To, bool& Landed) noexcept
{
    Landed = true;
    const int flags = ::fcntl(Fd, F_GETFL);
    if (flags < 0 || ::fcntl(Fd, F_SETFL, flags | O_APPEND) != 0) return Win32ErrorFromErrno(errno);
    char run[4096];
    const size_t filled = FillRun(Fill, run);
    uint32_t code = 0;
    for (int64_t at = From; at < To && Landed && filled > 0;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(To - at, static_cast<int64_t>(filled)));
        const ssize_t w = ::write(Fd, run, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            code = w < 0 ? Win32ErrorFromErrno(errno) : ERROR_DISK_FULL;
            break;
        }
        const off_t end = ::lseek(Fd, 0, SEEK_CUR);
        Landed = end - w == at;
        at += w;
    }
    // A positioned write to a file open for appending appends.
    if (::fcntl(Fd, F_SETFL, flags) != 0 && code == 0) code = Win32ErrorFromErrno(errno);
    return code;
}

// Copies bytes [Begin, End) of From to To, at the same offsets
// (Positioned) or at To's position (its end, for a file open for
// appending): 0 or the code of the failure.
uint32_t CopyBytes(int From, int To, int64_t Begin, int64_t End, bool Positioned) noexcept
{
    char buffer[16384];
    for (int64_t at = Begin; at < End;) {
        const ssize_t n = ::pread(From, buffer, static_cast<size_t>(std::min<int64_t>(End - at, sizeof buffer)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? Win32ErrorFromErrno(errno) : ERROR_INVALID_HANDLE;
        const std::string_view part(buffer, static_cast<size_t>(n));
        if (const uint32_t code = Positioned ? WriteAllAt(To, part, at) : WriteAll(To, part)) return code;
        at += n;
    }
    return 0;
}

// Where the last whole line of bytes [Begin, End) of Fd ends: after its
// last line break (an LF, or the file's own, Fill), Begin where there is
// none; End where no Fill tells what a line break is. A line's start whose
// rest another program writes into a file that left the name is left out,
// so that nothing appended later joins it.
int64_t WholeLinesEnd(int Fd, const std::string& Fill, int64_t Begin, int64_t End) noexcept
{
    if (Fill.empty() || End <= Begin) return End;
    // A break of units wider than a byte (UTF-16, UTF-32) is looked for
    // whole, also across two pieces read.
    const bool wide = Fill.find('\0') != std::string::npos;
    const char breaks[] = {'\n', Fill.back(), '\0'};
    char buffer[16384];
    for (int64_t to = End;;) {
        const int64_t from = std::max<int64_t>(Begin, to - static_cast<int64_t>(sizeof buffer));
        const size_t count = static_cast<size_t>(to - from);
        if (!ReadAt(Fd, buffer, count, from)) return Begin;
        const std::string_view piece(buffer, count);
        const size_t last = wide ? piece.rfind(Fill) : piece.find_last_of(breaks);
        if (last != std::string_view::npos) return from + static_cast<int64_t>(last + (wide ? Fill.size() : 1));
        if (from == Begin) return Begin;
        to = from + static_cast<int64_t>(wide ? Fill.size() - 1 : 0);
    }
}

// Writes the first Size bytes of From over To from its start, in one write
// where From can be mapped, so that nothing is between its parts for a
// kill to stop at: 0 or the code of the failure.
uint32_t WriteOver(int From, int To, int64_t Size) noexcept
{
    if (Size <= 0) return 0;
    void* mapped = ::mmap(nullptr, static_cast<size_t>(Size), PROT_READ, MAP_SHARED, From, 0);
    if (mapped != MAP_FAILED) {
        const uint32_t code = WriteAllAt(To, std::string_view(static_cast<const char*>(mapped), static_cast<size_t>(Size)), 0);
        ::munmap(mapped, static_cast<size_t>(Size));
        return code;
    }
    return CopyBytes(From, To, 0, Size, true);
}

// The user attributes of the file open at Fd ("user.": those a caller sets
// on a save's file, beside the attributes it takes from its target).
TAttributes UserAttributes(int Fd)
{
    TAttributes all = ReadExtendedAttributes([&](char* List, size_t Size) { return ::flistxattr(Fd, List, Size); },
                                             [&](const char* Attribute, void* Value, size_t Size) {
                                                 return ::fgetxattr(Fd, Attribute, Value, Size);
                                             });
    std::erase_if(all, [](const auto& Attribute) { return !Attribute.first.starts_with("user."); });
    return all;
}

}  // namespace

void SetSaveHook(void (*Hook)(TSaveStep)) noexcept { SaveHook.store(Hook); }

void RemoveSavesInProgress() noexcept
{
    EndSaves();
    // Content going in is let finish, up to two seconds.
    for (int waits = WriteGoingInWaitMs; WritesGoingIn.load() > 0 && waits > 0; --waits) {
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    RemoveNamedTemporaries();
}

void UseUnnamedTemporaries(bool Use) noexcept { AllowUnnamedTemporaries(Use); }
void UseRenameExchange(bool Use) noexcept { RenameExchange.store(Use); }
void FailModeChanges(int Errno) noexcept { ModeChangeFault.store(Errno); }

uint32_t TFileSave::Begin(UnicodeStringView Name, uint32_t Flags, uint32_t Rights)
{
    return BeginSave(Name, Flags, Rights, nullptr, nullptr);
}

uint32_t TFileSave::BeginCopy(UnicodeStringView Name, const TCopyOrigin& Origin, uint32_t Flags)
{
    return BeginSave(Name, Flags, 0600, &Origin, nullptr);
}

uint32_t TFileSave::BeginLocked(TWriterLock& Lock, uint32_t Flags)
{
    if (!Lock.Holds()) return ERROR_INVALID_PARAMETER;
    return BeginSave({}, Flags & ~SAVE_NO_FOLLOW, 0, nullptr, &Lock);
}

uint32_t TFileSave::BeginSave(UnicodeStringView Name, uint32_t Flags, uint32_t Rights, const TCopyOrigin* Origin, TWriterLock* Lock)
{
    Abort();
    FKeptAside.clear();
    std::string mapped;
    if (!Lock)
        if (const uint32_t code = ToSystemName(Name, mapped)) return code;
    return BeginMapped(mapped, Flags, Rights, Origin, Lock);
}

uint32_t TFileSave::BeginMapped(const std::string& Mapped, uint32_t Flags, uint32_t Rights, const TCopyOrigin* Origin, TWriterLock* Lock)
{
    Abort();
    if (Flags & ~(SAVE_NO_FOLLOW | SAVE_NEW_FILE | SAVE_FILES_ONLY | SAVE_REPLACE_ONLY)) return ERROR_INVALID_PARAMETER;
    if (SavesEnded()) return ERROR_OPERATION_ABORTED;
    // A name that changes while it is examined is examined again; one that
    // keeps changing is refused. The file a lock was taken for is no other:
    // its name changed, it is read anew under a new lock.
    for (int attempt = 1;; ++attempt) {
        FCopy = Origin != nullptr;
        if (Origin) FOrigin = *Origin;
        FLocked = Lock != nullptr;
        FWriterLock = Lock;
        FMapped = Mapped;
        FRights = Rights;
        const uint32_t code = TryBegin(Mapped, Flags, Rights, Lock);
        if (code != 0) Abort();
        if (code != NameChanged) return code;
        if (Lock) return ERROR_FILE_INVALID;
        if (attempt == MaxExaminations) return ERROR_ACCESS_DENIED;
    }
}

uint32_t TFileSave::TryBegin(const std::string& Mapped, uint32_t Flags, uint32_t Rights, TWriterLock* Lock)
{
    std::string path;
    struct stat st {};
    bool exists = false, magic = false;
    if (Lock) {
        // The name as the lock resolved it, and what it found there.
        path = Lock->TargetName();
        magic = Lock->Magic();
        FName = Lock->FileName();
        FFolder = ::fcntl(Lock->FolderFd(), F_DUPFD_CLOEXEC, 0);
        if (FFolder < 0) return Win32ErrorFromErrno(errno);
        if (const struct stat* examined = Lock->Examined()) {
            st = *examined;
            exists = true;
        }
    } else {
        // One walk of the name: the folder it ends in, opened once, and the
        // name there are what every later step uses. The name itself must be
        // free for a new file, a link included.
        TWalkEnd end;
        if (const int err = WalkName(Mapped, !(Flags & (SAVE_NO_FOLLOW | SAVE_NEW_FILE)), end)) return FileErrorCode(err, Mapped);
        path = end.Path();
        magic = end.Magic();
        FName = end.Name();
        FFolder = end.TakeFolder();
    }
    if (FName.size() > NameMax) return ERROR_FILENAME_EXCED_RANGE;

    // The examination proper: the entry in the folder opened, as it is now
    // (a link in /proc followed to the file it names).
    TFdCloser target{OpenAtRetrying(FFolder, FName.c_str(), O_PATH | O_CLOEXEC | (magic ? 0 : O_NOFOLLOW))};
    if (target.Fd < 0 && errno != ENOENT) return FileErrorCode(errno, path);
    if (Lock && (target.Fd >= 0) != exists) return NameChanged;
    if (target.Fd >= 0) {
        struct stat now {};
        if (::fstat(target.Fd, &now) != 0) return Win32ErrorFromErrno(errno);
        if (Lock && (now.st_dev != st.st_dev || now.st_ino != st.st_ino)) return NameChanged;
        st = now;
        exists = true;
    }
    // A name that ends in a slash names a folder.
    if (!Lock && Mapped.size() > 1 && Mapped.ends_with('/'))
        return exists && S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    if (exists && (Flags & SAVE_NEW_FILE)) return ERROR_FILE_EXISTS;
    if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    FFlags = Flags;
    FTarget = path;
    // A copy never shows its content in place under a wider mode than its
    // own, nor runs it as the set-ID program it would go into.
    const auto replaceOnly = [&] {
        return (Flags & SAVE_REPLACE_ONLY) ||
               (FCopy && exists && ((st.st_mode & (S_ISUID | S_ISGID)) || (st.st_mode & 0777 & ~FOrigin.Mode)));
    };
    if (magic) {
        // A link in /proc names an open file: it is followed, being the job,
        // to the file examined. Nothing to replace: a device takes the
        // content as a stream does.
        if (replaceOnly() || (!S_ISREG(st.st_mode) && (!S_ISCHR(st.st_mode) || (Flags & SAVE_FILES_ONLY))))
            return ERROR_ACCESS_DENIED;
        if (!exists) return ERROR_FILE_NOT_FOUND;
        FTarget = Lock ? path : Mapped;
        return OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, true, Lock);
    }
    if (exists) {
        // What a replacement may take the place of, and no other.
        FReplaces = true;
        FDevice = st.st_dev;
        FInode = st.st_ino;
    }
    const bool regular = exists && S_ISREG(st.st_mode);
    // A device takes the content as a stream does (a link to go is replaced).
    if (exists && !regular && !(Flags & SAVE_NO_FOLLOW)) {
        if (!S_ISCHR(st.st_mode) || (Flags & (SAVE_FILES_ONLY | SAVE_REPLACE_ONLY))) return ERROR_ACCESS_DENIED;
        return OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false, Lock);
    }
    const bool procNames = ProcFds();
    if (regular) {
        if ((st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
        // Only a file the user may write is replaced, as an open of it would refuse.
        if (!MayWrite(target.Fd, FFolder, FName)) return ERROR_ACCESS_DENIED;
        // Replacing would cut the other names off; a mount point cannot be renamed over.
        const bool mounted = MountPoint(target.Fd, FFolder);
        if ((st.st_nlink > 1 || mounted) && !replaceOnly()) return OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false, Lock);
        if (mounted) return ERROR_ACCESS_DENIED;
        // In a sticky folder (/tmp) only the owners may replace another's file.
        struct stat folder {};
        const uid_t self = ::geteuid();
        if (self != 0 && st.st_uid != self && ::fstat(FFolder, &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            folder.st_uid != self)
            return replaceOnly() ? ERROR_ACCESS_DENIED : OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false, Lock);
        if (const uint32_t code = ReadExaminedAttributes(target.Fd, FFolder, FName, st, FAttributes, procNames)) return code;
        FShareEntry = EnterShare(st, GENERIC_WRITE, 0);
        if (!FShareEntry) return ERROR_SHARING_VIOLATION;
        FMode = st.st_mode & 07777;
        FOwner = st.st_uid;
        FGroup = st.st_gid;
    } else if (!FCopy) {
        // A copy takes its origin's mode instead.
        FMode = ((Rights & 0777) ? Rights & 0777 : 0666) & ~CurrentUmask();
    }
    if (const uint32_t code = MakeTemporary(procNames)) {
        // A folder the program may not write to: its writable file is written in place.
        if (code != ERROR_ACCESS_DENIED || !regular || replaceOnly()) return code;
        if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
        FAttributes.clear();
        return OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false, Lock);
    }
    FExisted = regular;
    // Held open until the save ends, so that no other file takes its number.
    if (FReplaces) FExaminedFd = std::exchange(target.Fd, -1);
    return 0;
}

// Opens the examined file (Device, Inode) as Name in Folder for writing in
// place: never through a link but one in /proc (Follow), checked to be that
// file and entered in the share table. A regular file's content then
// gathers in a staging file (PutInPlace puts it in place), under Lock made
// a write lock; a device takes it as it comes.
uint32_t TFileSave::OpenInPlace(int Folder, const std::string& Name, uint64_t Device, uint64_t Inode, bool Follow, TWriterLock* Lock)
{
    const int fd = OpenAtRetrying(Folder, Name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (Follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? NameChanged : FileErrorCode(errno, FTarget);
    TFdCloser opened{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Win32ErrorFromErrno(errno);
    if (st.st_dev != Device || st.st_ino != Inode) return NameChanged;
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && !S_ISCHR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (regular && (st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
    FShareEntry = EnterShare(st, GENERIC_WRITE, 0);
    if (!FShareEntry) return ERROR_SHARING_VIOLATION;
    if (regular) {
        // Readers that lock the file wait while it is written.
        if (Lock)
            if (const uint32_t code = Lock->MakeExclusive()) return code;
        FFd = StagingFile();
        if (FFd < 0) return Win32ErrorFromErrno(errno);
        FTargetFd = std::exchange(opened.Fd, -1);
        FOldSize = st.st_size;
    } else {
        // A device is written as the caller expects: waiting.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        FFd = std::exchange(opened.Fd, -1);
    }
    FInPlace = true;
    FExisted = true;
    return 0;
}

// Puts the gathered content in place: the new length reserved first (a
// full disk fails with the old content whole), the content written over
// the old and, where shorter, followed by the fill up to the old length,
// flushed, and only then the file cut to its length. FFd is the file
// itself after it.
uint32_t TFileSave::PutInPlace() noexcept
{
    struct stat staged {};
    if (::fstat(FFd, &staged) != 0) return Win32ErrorFromErrno(errno);
    const int64_t size = staged.st_size;
    // The fill follows the content where it is staged, so that both go in
    // one write: no kill leaves the content without it.
    const int64_t written = FFill.empty() ? size : std::max(size, FOldSize);
    if (written > size) {
        if (::lseek(FFd, size, SEEK_SET) < 0) return Win32ErrorFromErrno(errno);
        if (const uint32_t code = WriteFill(FFd, FFill, size, written, false)) return code;
    }
    // Readers that lock the file wait while it is written; a writers' lock
    // made its own lock of the file a write lock already.
    if (!FLocked) {
        uint32_t code;
        try {
            code = LockOwnByte(FTargetFd, F_WRLCK, FTarget, std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs));
        } catch (...) {
            code = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (code != 0) return code;
    }
    const TWriteGoingIn writing;
    if (!writing.Begun()) return ERROR_OPERATION_ABORTED;
    if (!StillAsRead(true)) return NameChanged;
    bool reserved = true;
    if (size > 0) {
        int rc;
        do rc = ::fallocate(FTargetFd, FALLOC_FL_KEEP_SIZE, 0, size);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return Win32ErrorFromErrno(errno);
        reserved = rc == 0;
    }
    AtSaveStep(TSaveStep::svReserved);
    if (written > FOldSize && !FFill.empty()) {
        // Where no reservation was made, the fill past the old end holds the
        // room, and the file still reads as it did. A write that keeps what
        // another program appended takes that room by appending the fill,
        // so that a line appended since the file was examined is not
        // written over: where another append came first, the file is read
        // anew.
        const bool keeping = FReadFd >= 0;
        bool landed = true;
        uint32_t code = 0;
        if (keeping) code = ClaimTail(FTargetFd, FFill, FOldSize, written, landed);
        else if (!reserved) code = WriteFill(FTargetFd, FFill, FOldSize, written);
        if (code != 0) {
            struct stat now {};
            if (landed && (!keeping || (::fstat(FTargetFd, &now) == 0 && now.st_size <= written))) {
                [[maybe_unused]] const int cut = ::ftruncate(FTargetFd, FOldSize);
            }
            return code;
        }
        if (!landed) return NameChanged;
    }
    if (const uint32_t code = WriteOver(FFd, FTargetFd, written)) return code;
    // The new content lasts before the old length goes.
    if (::fsync(FTargetFd) != 0) return Win32ErrorFromErrno(errno);
    AtSaveStep(TSaveStep::svWritten);
    if (FReadFd >= 0) {
        if (size < FOldSize) {
            // What another program wrote meanwhile (an append past the old
            // end) is not cut off: the file must hold just what was written.
            struct stat now {};
            char staged[16384];
            const bool kept = ::fstat(FTargetFd, &now) == 0 && now.st_size == written &&
                              HoldsBytes(FReadFd, written, [&](int64_t At, size_t Count) {
                                  return ReadAt(FFd, staged, Count, At) ? staged : nullptr;
                              });
            if (!kept) return NameChanged;
            if (::ftruncate(FTargetFd, size) != 0) return Win32ErrorFromErrno(errno);
        }
    } else {
        // A save replaces the content whole: the file holds just the new
        // content, also where another program wrote past it meanwhile.
        struct stat now {};
        if (::fstat(FTargetFd, &now) != 0) return Win32ErrorFromErrno(errno);
        if (now.st_size != size && ::ftruncate(FTargetFd, size) != 0) return Win32ErrorFromErrno(errno);
    }
    ::close(FFd);
    FFd = std::exchange(FTargetFd, -1);
    FOldSize = size;
    return 0;
}

// The temporary file in FFolder, private (0600) from its start: unnamed
// where the file system allows it, else named and entered among the saves
// in progress; open for reading too, for a save made again. 5 when the
// folder refuses it. An unnamed file is named later through /proc
// (ProcNames: ProcFds).
uint32_t TFileSave::MakeTemporary(bool ProcNames)
{
    if (UnnamedTemporariesAllowed() && ProcNames) {
        FFd = OpenAtRetrying(FFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (FFd >= 0) {
            FUnnamed = true;
            return 0;
        }
        // A file system without unnamed files takes a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return FileErrorCode(errno, FTarget);
    }
    return NameTemporary({});
}

// Gives a fresh temporary name, entered among the saves in progress, to a
// new file (Linked empty) or to the unnamed file Linked names.
uint32_t TFileSave::NameTemporary(const std::string& Linked) noexcept
{
    const int err = MakeTemporaryFile(FFolder, FName, FTemp, FSlot, [&](const std::string& Temp) {
        if (!Linked.empty()) return ::linkat(AT_FDCWD, Linked.c_str(), FFolder, Temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        FFd = OpenAtRetrying(FFolder, Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        return FFd < 0 ? errno : 0;
    });
    return err < 0 ? ERROR_OPERATION_ABORTED : err == 0 ? 0 : FileErrorCode(err, FTarget);
}

// A copy's mode for the file open at Fd: its origin's, less set-user-ID,
// set-group-ID and sticky when the file's owner or group is not the
// origin's (as far as it can be told: none of them when it cannot).
uint32_t TFileSave::CopyMode(int Fd) const noexcept
{
    if ((FOrigin.Mode & 07000) == 0) return FOrigin.Mode & 0777;
    struct stat st {};
    const bool sameOwner = ::fstat(Fd, &st) == 0 && st.st_uid == FOrigin.Owner && st.st_gid == FOrigin.Group;
    return FOrigin.Mode & (sameOwner ? 07777u : 0777u);
}

uint32_t TFileSave::Seal() noexcept
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    if (FInPlace) {
        // The file keeps its owner; its mode changes only where it differs,
        // and first: a mode refused leaves the content as it was, and the
        // old mode comes back where the content does not go in.
        const int target = FTargetFd >= 0 ? FTargetFd : FFd;
        struct stat st {};
        const bool change = FCopy && ::fstat(target, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != CopyMode(target);
        if (change)
            if (const uint32_t code = ChangeMode(target, CopyMode(target))) return code;
        if (FTargetFd >= 0)
            if (const uint32_t code = PutInPlace()) {
                if (change) ::fchmod(target, st.st_mode & 07777);
                return code;
            }
        return 0;
    }
    if (FSealed) return 0;
    FSealed = true;
    // Where permitted; a move keeps the source's owner, as mv does.
    [[maybe_unused]] int owned = 0;
    if (FCopy && FOrigin.KeepOwner) owned = ::fchown(FFd, FOrigin.Owner, FOrigin.Group);
    else if (FExisted) owned = ::fchown(FFd, FOwner, FGroup);
    if (FExisted) {
        // A copy takes its origin's mode, and no capabilities of the program it replaces.
        for (const auto& [name, value] : FAttributes)
            if (!FCopy || (name != "system.posix_acl_access" && name != "security.capability"))
                ::fsetxattr(FFd, name.c_str(), value.data(), value.size(), 0);
    }
    // Last, since an access list written sets the mode bits too.
    return ChangeMode(FFd, FCopy ? CopyMode(FFd) : FMode);
}

uint32_t TFileSave::Write(std::string_view Bytes) noexcept
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    // What a copy that stood at the name is compared with.
    if (FReadFd >= 0) FWritten = FWrittenSize == 0 ? Bytes : std::string_view();
    FWrittenSize += static_cast<int64_t>(Bytes.size());
    return WriteAll(FFd, Bytes);
}
uint32_t TFileSave::Commit() noexcept
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    uint32_t code = Finish();
    // Another file took the name meanwhile and has it back: the save is
    // made again for that file. Under a writers' lock, or where the file
    // read changed, it is read anew.
    for (int attempt = 1; code == NameChanged; ++attempt)
        code = FLocked || FReadFd >= 0 || attempt == MaxExaminations ? ERROR_FILE_INVALID : SaveAgain();
    Abort();
    return code;
}

// Seals and flushes the content and puts it in: 0, NameChanged, or the
// code of the failure.
uint32_t TFileSave::Finish() noexcept
{
    uint32_t code = Seal();
    // What goes in place of a file is on the disk first, so that a crash
    // leaves the old content or the new one. A file new at its name needs
    // no flush: a crash leaves it, or nothing there.
    const auto regular = [&] {
        struct stat st {};
        return !FInPlace || (::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode));
    };
    if (code == 0 && (FReplaces || FInPlace) && regular() && ::fdatasync(FFd) != 0) code = Win32ErrorFromErrno(errno);
    if (code != 0) return code;
    if (FInPlace) return ::close(std::exchange(FFd, -1)) != 0 && errno != EINTR ? Win32ErrorFromErrno(errno) : 0;
    return Publish();
}

// Gives the sealed content its name. Where nothing was at the name, the
// name is taken without replacing anything (an unnamed file is linked to
// it); else the content takes a temporary name and goes in by Exchange. A
// name taken since it was examined answers NameChanged (80 for
// SAVE_NEW_FILE), the content kept at hand (FKept) for a save made again.
uint32_t TFileSave::Publish() noexcept
{
    const bool newFile = FFlags & SAVE_NEW_FILE;
    const auto taken = [&] { return newFile ? ERROR_FILE_EXISTS : NameChanged; };
    if (FUnnamed) {
        // The descriptor itself is kept: an unnamed file is named through it.
        FKept = std::exchange(FFd, -1);
        const std::string self = FdPath(FKept);
        if (!FReplaces) {
            AtSaveStep(TSaveStep::svStaged);
            if (::linkat(AT_FDCWD, self.c_str(), FFolder, FName.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return errno == EEXIST ? taken() : FileErrorCode(errno, FTarget);
            return 0;
        }
        if (const uint32_t code = NameTemporary(self)) return code;
    } else {
        // Kept open: an exchange tells this save's copy by it.
        FKept = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
        if (FKept < 0) return Win32ErrorFromErrno(errno);
        if (::close(std::exchange(FFd, -1)) != 0 && errno != EINTR) return Win32ErrorFromErrno(errno);
    }
    AtSaveStep(TSaveStep::svStaged);
    if (FReplaces) {
        if (const uint32_t code = Exchange()) return code;
    } else {
        int rc = ::renameat2(FFolder, FTemp.c_str(), FFolder, FName.c_str(), RENAME_NOREPLACE);
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
        if (rc != 0 && errno == EINVAL && (rc = ::linkat(FFolder, FTemp.c_str(), FFolder, FName.c_str(), 0)) == 0)
            ::unlinkat(FFolder, FTemp.c_str(), 0);
        if (rc != 0) return errno == EEXIST ? taken() : FileErrorCode(errno, FTarget);
        FTemp.clear();
    }
    return 0;
}

// Puts the content named FTemp in place of the entry examined at FName:
// the two names are exchanged and what came out under FTemp is settled
// (Settle). A name found changed before the exchange is left alone, so that
// the content never shows there for a save that does not go in. Where the
// file system has no exchange, the name is checked right before a rename,
// or, for a save that keeps changes, the file is written in place.
uint32_t TFileSave::Exchange() noexcept
{
    const auto gone = [&] {
        struct stat st {};
        return ::fstatat(FFolder, FName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    // The program's end waits for it: it removes the temporary name, which
    // may hold another's file for a moment.
    const TWriteGoingIn going;
    if (!going.Begun()) return ERROR_OPERATION_ABORTED;
    // The bytes are compared once the exchange took the file out.
    if (!IsExamined(FName.c_str()) || !StillAsRead(false)) return NameChanged;
    AtSaveStep(TSaveStep::svChecked);
    if (RenameExchange.load()) {
        if (::renameat2(FFolder, FTemp.c_str(), FFolder, FName.c_str(), RENAME_EXCHANGE) == 0) {
            AtSaveStep(TSaveStep::svExchanged);
            return Settle();
        }
        if (errno == ENOENT && gone()) return NameChanged;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return FileErrorCode(errno, FTarget);
    }
    // A rename would take with the old file what another program appends
    // to it after the last look.
    if (FReadFd >= 0) return InPlaceOfExchange();
    if (::renameat(FFolder, FTemp.c_str(), FFolder, FName.c_str()) != 0) return FileErrorCode(errno, FTarget);
    FTemp.clear();
    return 0;
}

void TFileSave::KeepChangesSince(int Fd, const struct stat& Read, std::string_view Bytes, bool StampTells) noexcept
{
    // Only for the very file this save examined.
    struct stat st {};
    if (FFd < 0 || ::fstat(Fd, &st) != 0 || st.st_dev != Read.st_dev || st.st_ino != Read.st_ino) return;
    if (FInPlace ? FTargetFd < 0 || ::fstat(FTargetFd, &st) != 0 || st.st_dev != Read.st_dev || st.st_ino != Read.st_ino
                 : !FReplaces || FDevice != Read.st_dev || FInode != Read.st_ino)
        return;
    FReadFd = Fd;
    FReadSize = Read.st_size;
    FReadModified[0] = Read.st_mtim.tv_sec;
    FReadModified[1] = Read.st_mtim.tv_nsec;
    FReadBytes = Bytes;
    FStampTells = StampTells;
}

// Whether the file the caller read (KeepChangesSince) still holds what it
// read: its size and modification time, and where Bytes and the stamp does
// not tell every change, its bytes. A rename sets the change time: it is
// not compared. True where nothing was read.
bool TFileSave::StillAsRead(bool Bytes) const noexcept
{
    if (FReadFd < 0) return true;
    struct stat now {};
    if (::fstat(FReadFd, &now) != 0 || now.st_size != FReadSize || now.st_mtim.tv_sec != FReadModified[0] ||
        now.st_mtim.tv_nsec != FReadModified[1] || static_cast<int64_t>(FReadBytes.size()) != now.st_size)
        return false;
    return !Bytes || FStampTells ||
           HoldsBytes(FReadFd, now.st_size, [&](int64_t At, size_t) { return FReadBytes.data() + static_cast<size_t>(At); });
}

// Whether the entry Name in the folder is the one examined at the name
// (held open since, so that its number is no other file's).
bool TFileSave::IsExamined(const char* Name) const noexcept
{
    struct stat st {};
    return ::fstatat(FFolder, Name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == FDevice && st.st_ino == FInode;
}

// Settles what an exchange brought out under FTemp. The file examined,
// as the caller read it: the new content went in, and it is removed (0).
// This save's own copy (FKept): it is removed, the save to be made again
// (NameChanged). The file examined changed in place meanwhile, or
// another's file (installed at the name just before the exchange), goes
// where this save's copy stands now, at the name or wherever another
// program's exchange moved it meanwhile (mv --exchange), by an exchange in
// turn, and what that brings out is settled the same way. Only the file
// examined and this save's copy are ever removed: another's file whose place
// cannot be found (this save's copy is gone, replaced by another install,
// or out of the folder) is kept under a visible name, and the save fails
// with 1006 naming it (KeptAside).
uint32_t TFileSave::Settle() noexcept
{
    // Rounds of exchanges with names that keep changing (programs
    // exchanging files in a loop), before another's file is kept aside.
    constexpr int MaxRounds = 64;
    const auto same = [](const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; };
    struct stat ours {};
    if (::fstat(FKept, &ours) != 0) return KeepAside(false);
    // The file last given the place of this save's copy, and that place.
    struct stat back {};
    char backAt[NameMax + 1] = "";
    for (int round = 0;; ++round) {
        struct stat out {};
        // The temporary name taken away: nothing there is this save's to remove.
        if (::fstatat(FFolder, FTemp.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
            FTemp.clear();
            return NameChanged;
        }
        const bool examined = out.st_dev == FDevice && out.st_ino == FInode;
        if (examined && StillAsRead(true)) {
            ::unlinkat(FFolder, FTemp.c_str(), 0);
            FTemp.clear();
            CarryLateAppends();
            return 0;
        }
        if (same(out, ours)) return DropCopy(back, backAt);
        if (round == MaxRounds) break;
        char where[NameMax + 1];
        const int found = WhereIs(ours, where);
        if (found < 0) break;
        if (found == 0) continue;   // moving: looked for again
        AtSaveStep(TSaveStep::svReturning);
        if (::renameat2(FFolder, FTemp.c_str(), FFolder, where, RENAME_EXCHANGE) == 0) {
            AtSaveStep(TSaveStep::svReturned);
            back = out;
            std::memcpy(backAt, where, sizeof backAt);
        } else if (errno != ENOENT) {
            break;
        }
    }
    return KeepAside(false);
}

// Removes this save's copy, which came out under FTemp: NameChanged. Where
// the save keeps changes, the whole lines another program appended to the
// copy while it stood at the name (its bytes past the content, which is as
// written) go first to the end of the file given its place back (Back, at
// BackAt), appended as that program would have appended them there; those
// it appends through a descriptor it opened then, until the copy is gone,
// follow. A copy changed otherwise, or whose file to carry to is not to
// be found, is kept aside (1006).
uint32_t TFileSave::DropCopy(const struct stat& Back, const char* BackAt) noexcept
{
    const auto remove = [&] {
        ::unlinkat(FFolder, FTemp.c_str(), 0);
        FTemp.clear();
        return NameChanged;
    };
    struct stat now {};
    if (FReadFd < 0) return remove();
    if (::fstat(FKept, &now) != 0) return KeepAside(true);
    const auto asWritten = [&] {
        return static_cast<int64_t>(FWritten.size()) == FWrittenSize && now.st_size >= FWrittenSize &&
               HoldsBytes(FKept, FWrittenSize, [&](int64_t At, size_t) { return FWritten.data() + static_cast<size_t>(At); });
    };
    if (!asWritten()) return KeepAside(true);
    TFdCloser to;
    if (BackAt[0] != '\0') {
        to.Fd = OpenAtRetrying(FFolder, BackAt, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (to.Fd >= 0 && (::fstat(to.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != Back.st_dev || st.st_ino != Back.st_ino)) {
            ::close(to.Fd);
            to.Fd = -1;
        }
    }
    int64_t carried = FWrittenSize;
    const auto carry = [&] {
        const int64_t whole = WholeLinesEnd(FKept, FFill, carried, now.st_size);
        if (whole <= carried) return true;
        if (to.Fd < 0 || CopyBytes(FKept, to.Fd, carried, whole, false) != 0) return false;
        carried = whole;
        return true;
    };
    if (!carry()) return KeepAside(true);
    remove();
    if (::fstat(FKept, &now) == 0) carry();
    return NameChanged;
}

// The file examined went out and is removed: the whole lines a program
// that opened it at the name before the exchange appended to it since the
// last look (past what was read) follow the new content, appended to this
// save's copy wherever it stands.
void TFileSave::CarryLateAppends() noexcept
{
    struct stat now {};
    if (FReadFd < 0 || ::fstat(FReadFd, &now) != 0) return;
    const int64_t whole = WholeLinesEnd(FReadFd, FFill, FReadSize, now.st_size);
    if (whole <= FReadSize) return;
    const int flags = ::fcntl(FKept, F_GETFL);
    if (flags >= 0 && ::fcntl(FKept, F_SETFL, flags | O_APPEND) == 0) CopyBytes(FReadFd, FKept, FReadSize, whole, false);
}

// Where the file system refuses the exchange, a save that keeps changes
// writes the file examined in place, as it does a file of several names,
// its complete content (under FTemp) serving as the staging file: a line
// another program appends meanwhile stays, or the file is read anew.
uint32_t TFileSave::InPlaceOfExchange() noexcept
{
    TFdCloser target{OpenAtRetrying(FFolder, FName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (target.Fd < 0) return errno == ENOENT || errno == ELOOP ? NameChanged : FileErrorCode(errno, FTarget);
    struct stat st {};
    if (::fstat(target.Fd, &st) != 0) return Win32ErrorFromErrno(errno);
    if (st.st_dev != FDevice || st.st_ino != FInode || !S_ISREG(st.st_mode)) return NameChanged;
    if (FWriterLock) {
        uint32_t code;
        try {
            code = FWriterLock->MakeExclusive();
        } catch (...) {
            code = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (code != 0) return code;
    }
    FFd = ::fcntl(FKept, F_DUPFD_CLOEXEC, 0);
    if (FFd < 0) return Win32ErrorFromErrno(errno);
    FTargetFd = std::exchange(target.Fd, -1);
    FOldSize = st.st_size;
    uint32_t code = PutInPlace();
    if (code == 0 && ::fdatasync(FFd) != 0) code = Win32ErrorFromErrno(errno);
    ::unlinkat(FFolder, FTemp.c_str(), 0);
    FTemp.clear();
    return code;
}

// Where the file Ours (this save's copy) stands in the folder: 1 with its
// name in Where (the save's own name looked at first), 0 where it has a
// name but none was seen there this time (it may be moving), -1 where it
// has none left or cannot be looked for.
int TFileSave::WhereIs(const struct stat& Ours, char (&Where)[NameMax + 1]) const noexcept
{
    struct stat now {};
    if (::fstat(FKept, &now) != 0 || now.st_nlink == 0) return -1;
    const auto at = [&](const char* Name) {
        struct stat st {};
        return ::fstatat(FFolder, Name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == Ours.st_dev && st.st_ino == Ours.st_ino;
    };
    const auto take = [&](const char* Name) {
        const size_t n = std::strlen(Name);
        if (n > NameMax) return false;
        std::memcpy(Where, Name, n + 1);
        return true;
    };
    if (at(FName.c_str())) return take(FName.c_str()) ? 1 : -1;
    const int fd = OpenAtRetrying(FFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return -1;
    }
    int found = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_ino != Ours.st_ino || !at(entry->d_name)) continue;
        found = take(entry->d_name) ? 1 : -1;
        break;
    }
    ::closedir(folder);
    return found;
}

// Gives another's file, which an exchange brought out under FTemp and
// whose place was not found (or this save's copy, Ours, that another
// program changed while it stood at the name), a visible name beside the
// target (the temporary name without its leading dot), so that it is
// neither lost nor removed by the program's end: 1006, with a cause naming
// where it is.
uint32_t TFileSave::KeepAside(bool Ours) noexcept
{
    try {
        std::string kept = FTemp;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string visible = TemporaryName(FName).substr(1);
            if (::renameat2(FFolder, FTemp.c_str(), FFolder, visible.c_str(), RENAME_NOREPLACE) == 0) {
                kept = visible;
                break;
            }
            if (errno != EEXIST) break;
        }
        FTemp.clear();
        FKeptAside = JoinPath(ParentOf(FTarget), kept);
        return NamingCause(ERROR_FILE_INVALID, Ours ? "this save's content, which another program changed while it stood at " +
                                                          FTarget + ", is kept as " + FKeptAside
                                                    : "another program's file, put at " + FTarget +
                                                          " while this save's content went in, is kept as " + FKeptAside);
    } catch (...) {
        FTemp.clear();
        return ERROR_FILE_INVALID;
    }
}

// Makes the save again, for the file now at the name: examined as Begin
// examines it, given the content kept (FKept), sealed, given the times and
// user attributes the caller set on the first file, and put in.
uint32_t TFileSave::SaveAgain() noexcept
{
    try {
        TFdCloser content{std::exchange(FKept, -1)};
        if (content.Fd < 0) return ERROR_FILE_INVALID;
        struct stat first {};
        if (::fstat(content.Fd, &first) != 0) return Win32ErrorFromErrno(errno);
        const TAttributes marks = UserAttributes(content.Fd);
        TAttributes taken;
        for (const auto& attribute : FAttributes)
            if (attribute.first.starts_with("user.")) taken.push_back(attribute);
        const std::string mapped = FMapped;
        const uint32_t flags = FFlags, rights = FRights;
        const std::optional<TCopyOrigin> origin = FCopy ? std::optional(FOrigin) : std::nullopt;
        if (const uint32_t code = BeginMapped(mapped, flags, rights, origin ? &*origin : nullptr, nullptr)) return code;
        if (const uint32_t code = CopyBytes(content.Fd, FFd, 0, first.st_size, false)) return code;
        if (const uint32_t code = Seal()) return code;
        // What the caller set on the first file after it was sealed: the
        // user attributes it did not take from its target, and its times.
        for (const auto& [name, value] : taken)
            if (std::find(marks.begin(), marks.end(), std::pair(name, value)) == marks.end()) ::fremovexattr(FFd, name.c_str());
        for (const auto& [name, value] : marks)
            if (std::find(taken.begin(), taken.end(), std::pair(name, value)) == taken.end())
                ::fsetxattr(FFd, name.c_str(), value.data(), value.size(), 0);
        const timespec times[2] = {first.st_atim, first.st_mtim};
        ::futimens(FFd, times);
        return Finish();
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

void TFileSave::Abort() noexcept
{
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    if (FTargetFd >= 0) ::close(FTargetFd);
    FTargetFd = -1;
    if (FKept >= 0) ::close(FKept);
    FKept = -1;
    if (FExaminedFd >= 0) ::close(FExaminedFd);
    FExaminedFd = -1;
    FReadFd = -1;
    FReadBytes = {};
    FWritten = {};
    FWrittenSize = 0;
    FWriterLock = nullptr;
    FOldSize = 0;
    if (!FTemp.empty()) ::unlinkat(FFolder, FTemp.c_str(), 0);
    FTemp.clear();
    // The program's end may be removing the name with the folder: it stays open.
    const bool folderFree = LeaveSaveInProgress(std::exchange(FSlot, -1));
    if (FFolder >= 0 && folderFree) ::close(FFolder);
    FFolder = -1;
    if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
    FFlags = 0;
    FInPlace = FUnnamed = FSealed = FCopy = FLocked = FReplaces = false;
    FAttributes.clear();
    FName.clear();
}

uint32_t SaveWholeFile(UnicodeStringView Name, std::string_view Bytes, uint32_t Flags)
{
    TFileSave save;
    if (const uint32_t code = save.Begin(Name, Flags)) return code;
    if (const uint32_t code = save.Write(Bytes)) return code;
    return save.Commit();
}

}  // namespace Rtl
