// CreateFile over open(2): the file is opened without truncation first, then
// checked (its kind, the read-only rule, the share table), and only then
// truncated, so a refused open never changes the file. Content reads go by
// offset to the end of the file. A save renames a flushed temporary file
// over its target, all relative to the folder it opened once; the target's
// own checks are CreateFile's. Named temporary files are kept in a table
// that the program's end can walk without locks or allocation.
#include "Rtl/FileOpen.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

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

// Whether the kernel's protected_symlinks rule refuses to follow Link, the
// link at Path: it lies in a sticky folder that others may write, and
// neither the effective user nor the folder's owner owns it.
bool ProtectedLink(const std::string& Path, const struct stat& Link)
{
    if (Link.st_uid == ::geteuid()) return false;
    struct stat folder {};
    if (::stat(ParentOf(Path).c_str(), &folder) != 0) return true;
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && folder.st_uid != Link.st_uid;
}

// Follows the links at the end of Path to the entry they name, which St
// describes when Exists; a link ProtectedLink refuses answers EACCES. Magic
// is set when a link lives in /proc: such a link names an open file, not a
// place, so its file cannot be replaced. Answers 0 or errno.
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
        if (ProtectedLink(Path, St)) return EACCES;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(Path.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= link.size()) return ENAMETOOLONG;
        link.resize(static_cast<size_t>(n));
        Path = link.starts_with('/') ? link : JoinPath(ParentOf(Path), link);
    }
}

// A name for a temporary file of a save of Name in its folder: a dot, as
// much of Name as fits whole characters, a dot and random digits.
std::string TemporaryName(const std::string& Name)
{
    static std::atomic<uint64_t> counter{0};
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
        random = (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) ^ reinterpret_cast<uintptr_t>(&random);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    size_t cut = std::min(Name.size(), NameMax - 2 - 16);
    while (cut > 0 && cut < Name.size() && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
    return '.' + Name.substr(0, cut) + '.' + digits;
}

// The name under /proc that reaches the file open at Fd.
std::string FdPath(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

// Whether open files can be reached by their /proc names (linking an
// unnamed file, reading the examined file's attributes). Asked each time:
// a mount namespace may hide /proc from a running program.
bool ProcFds() noexcept { return ::access("/proc/self/fd", X_OK) == 0; }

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

// The rename into a folder lasts a power cut only once the folder is flushed.
void SyncFolder(int Folder) noexcept
{
    const int fd = ::openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// ---- saves in progress -------------------------------------------------------------------
//
// A named temporary file (a save's, a secret's) is entered here before its
// name is made and leaves once the name is gone, so that an end of the
// program that runs no destructors (a second signal, exit) can remove it.
// A slot goes Free -> Claimed (its name being written) -> Making (the name
// may appear) -> Live (it exists) -> Free; the end claims Live slots as
// Removing. The end waits a little for names being made, and a save that
// finds the end under way makes none. The table is blocks of slots in a
// list that only grows: a block is added (never freed) when every slot is
// taken, so that no name is ever made unregistered, and the end walks the
// list without a lock or an allocation.

enum : int { slFree, slClaimed, slMaking, slLive, slRemoving };

struct TSaveSlot {
    std::atomic<int> State;
    int Folder;
    char Name[NameMax + 1];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr int SlotsPerBlock = 64;
struct TSaveSlotBlock {
    TSaveSlot Slots[SlotsPerBlock];
    std::atomic<TSaveSlotBlock*> Next;
};
static_assert(std::atomic<TSaveSlotBlock*>::is_always_lock_free);

TSaveSlotBlock SaveSlots;   // the first block
std::atomic<bool> SavesEnding{false};
std::atomic<bool> UnnamedTemporaries{true};

constexpr int SlotNoRoom = -1;   // no memory for another block
constexpr int SlotEnding = -2;

// The slot numbered Slot: numbers run on from block to block.
TSaveSlot& SlotAt(int Slot) noexcept
{
    TSaveSlotBlock* block = &SaveSlots;
    for (int n = Slot / SlotsPerBlock; n > 0; --n) block = block->Next.load();
    return block->Slots[Slot % SlotsPerBlock];
}

// The slot of Name in Folder, about to be made; SlotNoRoom (it must not be
// made) or SlotEnding (it must not make the name).
int EnterSaveInProgress(int Folder, const std::string& Name) noexcept
{
    static const bool removedAtExit = std::atexit([] { RemoveSavesInProgress(); }) == 0;
    (void)removedAtExit;
    if (Name.size() > NameMax) return SlotNoRoom;
    TSaveSlotBlock* block = &SaveSlots;
    for (int first = 0;; first += SlotsPerBlock) {
        for (int i = 0; i < SlotsPerBlock; ++i) {
            TSaveSlot& slot = block->Slots[i];
            int expected = slFree;
            if (!slot.State.compare_exchange_strong(expected, slClaimed)) continue;
            slot.Folder = Folder;
            std::memcpy(slot.Name, Name.c_str(), Name.size() + 1);
            slot.State.store(slMaking);
            if (SavesEnding.load()) {
                slot.State.store(slFree);
                return SlotEnding;
            }
            return first + i;
        }
        TSaveSlotBlock* next = block->Next.load();
        if (!next) {
            auto* grown = new (std::nothrow) TSaveSlotBlock{};
            if (!grown) return SlotNoRoom;
            // Another thread may have added one first: that one serves.
            if (block->Next.compare_exchange_strong(next, grown)) {
                next = grown;
            } else {
                delete grown;
            }
        }
        block = next;
    }
}

// The name of the slot was made, or not.
void SaveInProgressMade(int Slot, bool Made) noexcept
{
    if (Slot >= 0) SlotAt(Slot).State.store(Made ? slLive : slFree);
}

// The slot's name is gone: false when the end claimed it first, which may
// still use its folder.
bool LeaveSaveInProgress(int Slot) noexcept
{
    if (Slot < 0) return true;
    int expected = slLive;
    return SlotAt(Slot).State.compare_exchange_strong(expected, slFree);
}

// Makes a file of a fresh temporary name beside Base in Folder, entered
// among the saves in progress as Name at Slot: Make(Name) makes it and
// answers 0 or an errno. 0, the errno of the last attempt (a name taken is
// tried again, 16 times; ENOMEM when it cannot be entered), or -1 once the
// program is ending.
template <class TMake>
int MakeTemporaryFile(int Folder, const std::string& Base, std::string& Name, int& Slot, TMake&& Make) noexcept
{
    for (int attempt = 0;; ++attempt) {
        Name = TemporaryName(Base);
        Slot = EnterSaveInProgress(Folder, Name);
        if (Slot < 0) {
            const bool ending = Slot == SlotEnding;
            Slot = -1;
            Name.clear();
            return ending ? -1 : ENOMEM;
        }
        const int err = Make(Name);
        SaveInProgressMade(Slot, err == 0);
        if (err == 0) return 0;
        Slot = -1;
        Name.clear();
        if (err != EEXIST || attempt == 16) return err;
    }
}

// Writes Bytes whole to Fd: 0 or the code of the failure.
uint32_t WriteAll(int Fd, std::string_view Bytes) noexcept
{
    while (!Bytes.empty()) {
        const ssize_t n = ::write(Fd, Bytes.data(), Bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Win32ErrorFromErrno(errno);
        if (n == 0) return ERROR_DISK_FULL;
        Bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// A code of ours for a name that changed while it was examined.
constexpr uint32_t NameChanged = ~uint32_t{0};
constexpr int MaxExaminations = 8;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;

// Closes a descriptor when it goes.
struct TFdCloser {
    int Fd = -1;
    ~TFdCloser()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

// Reads into Attributes the extended attributes of the examined file St,
// Examined (an O_PATH descriptor) being it as Name in Folder: through the
// descriptor's /proc name, else through a descriptor of Name opened anew
// (for reading, else for writing) and checked to be that file, never by a
// path that could lead elsewhere. 0, or NameChanged.
uint32_t ReadExaminedAttributes(int Examined, int Folder, const std::string& Name, const struct stat& St, TAttributes& Attributes)
{
    if (ProcFds()) {
        const std::string self = FdPath(Examined);
        Attributes = ReadExtendedAttributes([&](char* List, size_t Size) { return ::listxattr(self.c_str(), List, Size); },
                                            [&](const char* Attribute, void* Value, size_t Size) {
                                                return ::getxattr(self.c_str(), Attribute, Value, Size);
                                            });
        return 0;
    }
    for (const int access : {O_RDONLY, O_WRONLY}) {
        TFdCloser file;
        do file.Fd = ::openat(Folder, Name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (file.Fd < 0 && errno == EINTR);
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

    std::string path;
    if (const uint32_t code = ToSystemName(Name, path)) return code;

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

void RemoveSavesInProgress() noexcept
{
    SavesEnding.store(true);
    // Names being made are waited for, up to a second in all.
    int waits = 1000;
    for (TSaveSlotBlock* block = &SaveSlots; block; block = block->Next.load()) {
        for (TSaveSlot& slot : block->Slots) {
            for (int state = slot.State.load(); (state == slClaimed || state == slMaking) && waits > 0;
                 state = slot.State.load(), --waits) {
                const timespec ms{0, 1000000};
                ::nanosleep(&ms, nullptr);
            }
            int expected = slLive;
            if (slot.State.compare_exchange_strong(expected, slRemoving)) ::unlinkat(slot.Folder, slot.Name, 0);
        }
    }
}

void UseUnnamedTemporaries(bool Use) noexcept { UnnamedTemporaries.store(Use); }

uint32_t TFileSave::Begin(UnicodeStringView Name, uint32_t Flags, uint32_t Rights)
{
    return BeginSave(Name, Flags, Rights, nullptr);
}

uint32_t TFileSave::BeginCopy(UnicodeStringView Name, const TCopyOrigin& Origin, uint32_t Flags)
{
    return BeginSave(Name, Flags, 0600, &Origin);
}

uint32_t TFileSave::BeginSave(UnicodeStringView Name, uint32_t Flags, uint32_t Rights, const TCopyOrigin* Origin)
{
    Abort();
    if (Flags & ~(SAVE_NO_FOLLOW | SAVE_NEW_FILE | SAVE_FILES_ONLY | SAVE_REPLACE_ONLY)) return ERROR_INVALID_PARAMETER;
    if (SavesEnding.load()) return ERROR_OPERATION_ABORTED;
    std::string mapped;
    if (const uint32_t code = ToSystemName(Name, mapped)) return code;
    // A name that changes while it is examined is examined again; one that
    // keeps changing is refused.
    for (int attempt = 1;; ++attempt) {
        FCopy = Origin != nullptr;
        if (Origin) FOrigin = *Origin;
        const uint32_t code = TryBegin(mapped, Flags, Rights);
        if (code != 0) Abort();
        if (code != NameChanged) return code;
        if (attempt == MaxExaminations) return ERROR_ACCESS_DENIED;
    }
}

uint32_t TFileSave::TryBegin(const std::string& Mapped, uint32_t Flags, uint32_t Rights)
{
    std::string path = Mapped;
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
        FTarget = Mapped;
        return OpenInPlace(AT_FDCWD, FTarget, st.st_dev, st.st_ino, true);
    }
    FName = NameOf(path);
    if (FName.empty()) return ERROR_PATH_NOT_FOUND;
    if (FName.size() > NameMax) return ERROR_FILENAME_EXCED_RANGE;
    FFolder = OpenRetrying(ParentOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (FFolder < 0) return FileErrorCode(errno, path);

    // The examination proper: the entry in the folder opened, as it is now.
    TFdCloser target;
    target.Fd = ::openat(FFolder, FName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (target.Fd < 0 && errno != ENOENT) return FileErrorCode(errno, path);
    if ((target.Fd >= 0) != exists) return NameChanged;
    if (exists) {
        struct stat now {};
        if (::fstat(target.Fd, &now) != 0) return Win32ErrorFromErrno(errno);
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return NameChanged;
        st = now;
    }
    const bool regular = exists && S_ISREG(st.st_mode);
    // A device takes the content as a stream does (a link to go is replaced).
    if (exists && !regular && !(Flags & SAVE_NO_FOLLOW)) {
        if (!S_ISCHR(st.st_mode) || (Flags & (SAVE_FILES_ONLY | SAVE_REPLACE_ONLY))) return ERROR_ACCESS_DENIED;
        return OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false);
    }
    if (regular) {
        if ((st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
        // Only a file the user may write is replaced, as an open of it would refuse.
        if (!MayWrite(target.Fd, FFolder, FName)) return ERROR_ACCESS_DENIED;
        // Replacing would cut the other names off.
        if (st.st_nlink > 1 && !replaceOnly()) return OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false);
        // In a sticky folder (/tmp) only the owners may replace another's file.
        struct stat folder {};
        const uid_t self = ::geteuid();
        if (self != 0 && st.st_uid != self && ::fstat(FFolder, &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            folder.st_uid != self)
            return replaceOnly() ? ERROR_ACCESS_DENIED : OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false);
        if (const uint32_t code = ReadExaminedAttributes(target.Fd, FFolder, FName, st, FAttributes)) return code;
        FShareEntry = EnterShare(st, GENERIC_WRITE, 0);
        if (!FShareEntry) return ERROR_SHARING_VIOLATION;
        FMode = st.st_mode & 07777;
        FOwner = st.st_uid;
        FGroup = st.st_gid;
    } else {
        FMode = ((Rights & 0777) ? Rights & 0777 : 0666) & ~CurrentUmask();
    }
    if (const uint32_t code = MakeTemporary()) {
        // A folder the program may not write to: its writable file is written in place.
        if (code != ERROR_ACCESS_DENIED || !regular || replaceOnly()) return code;
        if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
        FAttributes.clear();
        return OpenInPlace(FFolder, FName, st.st_dev, st.st_ino, false);
    }
    FExisted = regular;
    return 0;
}

// Opens the examined file (Device, Inode) as Name in Folder for writing in
// place: never through a link but one in /proc (Follow), checked to be that
// file, entered in the share table and only then truncated.
uint32_t TFileSave::OpenInPlace(int Folder, const std::string& Name, uint64_t Device, uint64_t Inode, bool Follow)
{
    int fd;
    do fd = ::openat(Folder, Name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (Follow ? 0 : O_NOFOLLOW));
    while (fd < 0 && errno == EINTR);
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
    if (regular && ::ftruncate(fd, 0) != 0) return Win32ErrorFromErrno(errno);
    // A device is written as the caller expects: waiting.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FFd = std::exchange(opened.Fd, -1);
    FInPlace = true;
    FExisted = true;
    return 0;
}

// The temporary file in FFolder, private (0600) from its start: unnamed
// where the file system allows it, else named and entered among the saves
// in progress. 5 when the folder refuses it.
uint32_t TFileSave::MakeTemporary()
{
    if (UnnamedTemporaries.load() && ProcFds()) {
        do FFd = ::openat(FFolder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        while (FFd < 0 && errno == EINTR);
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
        do FFd = ::openat(FFolder, Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        while (FFd < 0 && errno == EINTR);
        return FFd < 0 ? errno : 0;
    });
    return err < 0 ? ERROR_OPERATION_ABORTED : err == 0 ? 0 : FileErrorCode(err, FTarget);
}

// A copy's mode for the file open at Fd: its origin's, less set-user-ID,
// set-group-ID and sticky when the file's owner or group is not the
// origin's (as far as it can be told: none of them when it cannot).
uint32_t TFileSave::CopyMode(int Fd) const noexcept
{
    struct stat st {};
    const bool sameOwner = ::fstat(Fd, &st) == 0 && st.st_uid == FOrigin.Owner && st.st_gid == FOrigin.Group;
    return FOrigin.Mode & (sameOwner ? 07777u : 0777u);
}

uint32_t TFileSave::Seal() noexcept
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    if (FInPlace) {
        // The file keeps its owner; its mode changes only where it differs.
        struct stat st {};
        if (FCopy && ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != CopyMode(FFd) &&
            ::fchmod(FFd, CopyMode(FFd)) != 0)
            return Win32ErrorFromErrno(errno);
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
    if (::fchmod(FFd, FCopy ? CopyMode(FFd) : FMode) != 0) return Win32ErrorFromErrno(errno);
    return 0;
}

uint32_t TFileSave::Write(std::string_view Bytes) noexcept
{
    return FFd < 0 ? ERROR_INVALID_HANDLE : WriteAll(FFd, Bytes);
}
uint32_t TFileSave::Commit() noexcept
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    uint32_t code = Seal();
    struct stat st {};
    if (code == 0 && ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(FFd) != 0) code = Win32ErrorFromErrno(errno);
    if (code == 0 && FInPlace) {
        if (::close(std::exchange(FFd, -1)) != 0 && errno != EINTR) code = Win32ErrorFromErrno(errno);
    } else if (code == 0) {
        code = Publish();
    }
    Abort();
    return code;
}

// Gives the sealed content its name: an unnamed file is linked to a
// temporary name (with SAVE_NEW_FILE straight to the target's), and the
// temporary name is renamed over the target.
uint32_t TFileSave::Publish() noexcept
{
    const bool newFile = FFlags & SAVE_NEW_FILE;
    if (FUnnamed) {
        const std::string self = FdPath(FFd);
        if (newFile) {
            if (::linkat(AT_FDCWD, self.c_str(), FFolder, FName.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return errno == EEXIST ? ERROR_FILE_EXISTS : FileErrorCode(errno, FTarget);
            SyncFolder(FFolder);
            return 0;
        }
        if (const uint32_t code = NameTemporary(self)) return code;
    }
    if (::close(std::exchange(FFd, -1)) != 0 && errno != EINTR) return Win32ErrorFromErrno(errno);
    int rc;
    if (newFile) {
        rc = ::renameat2(FFolder, FTemp.c_str(), FFolder, FName.c_str(), RENAME_NOREPLACE);
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
        if (rc != 0 && errno == EINVAL && (rc = ::linkat(FFolder, FTemp.c_str(), FFolder, FName.c_str(), 0)) == 0)
            ::unlinkat(FFolder, FTemp.c_str(), 0);
    } else {
        rc = ::renameat(FFolder, FTemp.c_str(), FFolder, FName.c_str());
    }
    if (rc != 0) return errno == EEXIST ? ERROR_FILE_EXISTS : FileErrorCode(errno, FTarget);
    FTemp.clear();
    SyncFolder(FFolder);
    return 0;
}

void TFileSave::Abort() noexcept
{
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    if (!FTemp.empty()) ::unlinkat(FFolder, FTemp.c_str(), 0);
    FTemp.clear();
    // The program's end may be removing the name with the folder: it stays open.
    const bool folderFree = LeaveSaveInProgress(std::exchange(FSlot, -1));
    if (FFolder >= 0 && folderFree) ::close(FFolder);
    FFolder = -1;
    if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
    FFlags = 0;
    FInPlace = FUnnamed = FSealed = FCopy = false;
    FAttributes.clear();
    FName.clear();
}

// ---- TWriterLock -------------------------------------------------------------------------
//
// The lock file is made once, its owner and rights settled before it takes
// its name, and never removed: its presence means nothing. Writers take
// turns through the kernel's byte locks on it (locks of the open file, so
// that threads count apart and a lock goes with its holder, however that
// ends): under the gate byte a writer reads the number of the next turn
// from the file, writes the one after it and locks its turn's byte; it then
// waits in the kernel until every earlier turn's byte is free and takes the
// held byte, which is the lock itself. Its turn's byte stays locked until
// it lets go, so later turns wait for it; a waiter that ends or gives up
// frees its byte, and one that stops moving (stopped while it waits) is
// passed over once the held byte has stayed free for a second. The numbers
// only order the writers: exclusion rests on the held byte alone.
//
// The file itself is locked too, after the held byte: writers that have no
// lock file (their folder takes no new file) take a write lock on it and
// hold it across their read and their write in place; those with one take
// a read lock, which waits for those write locks alone, never for a
// reader's, and keeps them off until the writer lets go. A file of several
// names, which one name's lock file cannot guard, is write-locked by all.

namespace {

constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
// A code of ours: no lock can be had here, the file is written alone.
constexpr uint32_t NoLockHere = NameChanged - 1;

std::atomic<void (*)(TWriterLockStep)> WriterLockHook{nullptr};

void AtWriterLockStep(TWriterLockStep Step)
{
    if (const auto hook = WriterLockHook.load()) hook(Step);
}

using TDeadline = std::chrono::steady_clock::time_point;

// The lock file's byte locks, and its content: the next turn's number.
constexpr off_t GateByte = 0, HeldByte = 1, FirstTurnByte = 2;
constexpr uint64_t TurnLimit = uint64_t(1) << 62;
constexpr size_t LockContentSize = 8;

// The system name of the file a save of Name replaces: Name with the links
// at its end followed as TFileSave follows them (a link in /proc is kept).
// 0, or the code TFileSave::Begin answers for the name.
uint32_t SaveTargetName(UnicodeStringView Name, std::string& Target)
{
    std::string mapped;
    if (const uint32_t code = ToSystemName(Name, mapped)) return code;
    Target = mapped;
    struct stat st {};
    bool exists = false, magic = false;
    if (const int err = ResolveLinks(Target, st, exists, magic)) return FileErrorCode(err, Target);
    if (magic) Target = mapped;
    return 0;
}

// The lock file of the file Name: hidden beside it, ".NAME" and Suffix. A
// name too long for that keeps the start that fits in whole characters,
// padded, and a hash of the whole name, to exactly the longest name a
// folder takes: names cut alike differ by their hashes, and no uncut form
// is that long, so that distinct files never share a lock file.
std::string LockFileName(const std::string& Name, std::string_view Suffix = ".lock")
{
    if (1 + Name.size() + Suffix.size() < NameMax) return '.' + Name + std::string(Suffix);
    uint64_t hash = 14695981039346656037ull;   // FNV-1a
    for (const char c : Name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char digits[18];
    std::snprintf(digits, sizeof digits, ".%016llx", static_cast<unsigned long long>(hash));
    const size_t room = NameMax - 1 - 17 - Suffix.size();
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
    return '.' + Name.substr(0, cut) + std::string(room - cut, '_') + digits + std::string(Suffix);
}

// POSIX access lists as the kernel keeps them in system.posix_acl_access:
// a version word (2), then entries of tag, rights and user or group, in
// the order of their tags and ids, little-endian.
constexpr char AclAttribute[] = "system.posix_acl_access";
constexpr uint16_t AclUserObj = 1, AclUser = 2, AclGroupObj = 4, AclGroup = 8, AclMask = 0x10, AclOther = 0x20;
constexpr uint16_t AclWrite = 2, AclReadWrite = 6;
constexpr uint32_t AclNoId = ~uint32_t{0};

struct TAclEntry {
    uint16_t Tag;
    uint16_t Rights;
    uint32_t Id;
};

uint32_t LittleEndian(const char* At, int Size) noexcept
{
    uint32_t value = 0;
    for (int i = Size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(At[i]);
    return value;
}

std::vector<TAclEntry> ParseAcl(const std::string& Bytes)
{
    std::vector<TAclEntry> entries;
    if (Bytes.size() < 4 || (Bytes.size() - 4) % 8 != 0 || LittleEndian(Bytes.data(), 4) != 2) return entries;
    for (size_t at = 4; at < Bytes.size(); at += 8)
        entries.push_back({static_cast<uint16_t>(LittleEndian(Bytes.data() + at, 2)),
                           static_cast<uint16_t>(LittleEndian(Bytes.data() + at + 2, 2)), LittleEndian(Bytes.data() + at + 4, 4)});
    return entries;
}

std::string AclBytes(const std::vector<TAclEntry>& Entries)
{
    std::string bytes;
    const auto put = [&](uint32_t Value, int Size) {
        for (int i = 0; i < Size; ++i) bytes += static_cast<char>(Value >> (8 * i) & 0xFF);
    };
    put(2, 4);
    for (const TAclEntry& e : Entries) {
        put(e.Tag, 2);
        put(e.Rights, 2);
        put(e.Id, 4);
    }
    return bytes;
}

// One extended attribute's value, read with Get (getxattr's arguments after
// the file and the name); empty when there is none.
template <class TGet>
std::string AttributeValue(const TGet& Get)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = Get(nullptr, 0);
        if (size <= 0) return {};
        std::string value(static_cast<size_t>(size), '\0');
        const ssize_t got = Get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return value;
        }
        if (errno != ERANGE) return {};   // else it grew meanwhile
    }
    return {};
}

// Who may write a file: its owner, the users and groups its group's rights
// or an access list let write it, everyone. A file not there yet has the
// effective user alone.
struct TWriters {
    bool Exists = false;
    uid_t Owner = 0;
    gid_t Group = 0;
    bool OwnerWrites = false;
    bool OthersWrite = false;
    std::vector<uid_t> Users;    // besides the owner
    std::vector<gid_t> Groups;

    bool HasUser(uid_t User) const { return std::find(Users.begin(), Users.end(), User) != Users.end(); }
    bool HasGroup(gid_t Group) const { return std::find(Groups.begin(), Groups.end(), Group) != Groups.end(); }
};

// The writers of the file Name in Folder (Path its system name).
TWriters WritersOf(int Folder, const std::string& Name, const std::string& Path)
{
    TWriters writers;
    TFdCloser file;
    file.Fd = ::openat(Folder, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (file.Fd < 0 || ::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        writers.Owner = ::geteuid();
        writers.Group = ::getegid();
        writers.OwnerWrites = true;
        return writers;
    }
    writers.Exists = true;
    writers.Owner = st.st_uid;
    writers.Group = st.st_gid;
    writers.OwnerWrites = st.st_mode & S_IWUSR;
    writers.OthersWrite = st.st_mode & S_IWOTH;
    const std::string self = ProcFds() ? FdPath(file.Fd) : std::string();
    const std::vector<TAclEntry> acl = ParseAcl(AttributeValue([&](void* Value, size_t Size) {
        return self.empty() ? ::lgetxattr(Path.c_str(), AclAttribute, Value, Size) : ::getxattr(self.c_str(), AclAttribute, Value, Size);
    }));
    if (acl.empty()) {
        if (st.st_mode & S_IWGRP) writers.Groups.push_back(st.st_gid);
        return writers;
    }
    // The mask bounds every entry of the group class.
    uint16_t mask = 7;
    for (const TAclEntry& e : acl)
        if (e.Tag == AclMask) mask = e.Rights;
    for (const TAclEntry& e : acl) {
        if (!(e.Rights & mask & AclWrite)) continue;
        if (e.Tag == AclUser) writers.Users.push_back(e.Id);
        if (e.Tag == AclGroupObj) writers.Groups.push_back(st.st_gid);
        if (e.Tag == AclGroup) writers.Groups.push_back(e.Id);
    }
    return writers;
}

// The rights of a lock file that Owner and Group own, for the file's
// Writers: read and write for each of them (for its owner always) and for
// no one else, so that no user who may only read the file can lock it. The
// mode bits, with an access list where they cannot say it (else empty).
struct TLockRights {
    mode_t Mode;
    std::string Acl;
};

TLockRights LockRightsFor(const TWriters& Writers, uid_t Owner, gid_t Group)
{
    std::vector<uid_t> users;
    if (Writers.Exists && Writers.OwnerWrites) users.push_back(Writers.Owner);
    users.insert(users.end(), Writers.Users.begin(), Writers.Users.end());
    // root needs no entry.
    std::erase_if(users, [&](uid_t User) { return User == Owner || User == 0; });
    std::vector<gid_t> groups = Writers.Groups;
    std::erase(groups, Group);
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    const bool groupWrites = Writers.HasGroup(Group);
    const mode_t others = Writers.OthersWrite ? 06 : 0;
    if (users.empty() && groups.empty()) return {static_cast<mode_t>(0600 | (groupWrites ? 060 : 0) | others), {}};
    std::vector<TAclEntry> acl{{AclUserObj, AclReadWrite, AclNoId}};
    for (const uid_t user : users) acl.push_back({AclUser, AclReadWrite, user});
    acl.push_back({AclGroupObj, static_cast<uint16_t>(groupWrites ? AclReadWrite : 0), AclNoId});
    for (const gid_t group : groups) acl.push_back({AclGroup, AclReadWrite, group});
    acl.push_back({AclMask, AclReadWrite, AclNoId});
    acl.push_back({AclOther, static_cast<uint16_t>(others), AclNoId});
    return {static_cast<mode_t>(0660 | others), AclBytes(acl)};
}

// Gives the lock file at Fd (St) Rights where it has others.
void SetLockRights(int Fd, const struct stat& St, const TLockRights& Rights)
{
    const std::string current =
        AttributeValue([&](void* Value, size_t Size) { return ::fgetxattr(Fd, AclAttribute, Value, Size); });
    if (!Rights.Acl.empty()) {
        // An access list written sets the mode bits too; a file system without them takes the mode alone.
        if (current == Rights.Acl || ::fsetxattr(Fd, AclAttribute, Rights.Acl.data(), Rights.Acl.size(), 0) == 0) return;
    } else if (!current.empty()) {
        ::fremovexattr(Fd, AclAttribute);
    }
    if ((St.st_mode & 07777) != Rights.Mode || !current.empty()) ::fchmod(Fd, Rights.Mode);
}

// Settles the owner and rights of the lock file at Fd where this user may:
// root gives it the file's owner and group, its owner gives it the file's
// group where that group writes (and the owner is of it); its rights follow
// the file's writers, given before the owner changes so that no writer is
// shut out on the way. Another user's is left as it is.
void SettleLockFile(int Fd, const TWriters& Writers)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0) return;
    const uid_t self = ::geteuid();
    if (self != 0 && st.st_uid != self) return;
    uid_t owner = st.st_uid;
    gid_t group = st.st_gid;
    if (self == 0 && Writers.Exists) {
        owner = Writers.Owner;
        group = Writers.Group;
    } else if (Writers.HasGroup(Writers.Group)) {
        group = Writers.Group;
    }
    SetLockRights(Fd, st, LockRightsFor(Writers, owner, group));
    if (owner == st.st_uid && group == st.st_gid) return;
    // A user not of the group keeps the file's own, with rights for it.
    if (::fchown(Fd, owner, group) != 0 && ::fstat(Fd, &st) == 0)
        SetLockRights(Fd, st, LockRightsFor(Writers, st.st_uid, st.st_gid));
}

// Whether the user database makes User a member of one of Groups.
bool UserOfGroups(uid_t User, const std::vector<gid_t>& Groups)
{
    if (Groups.empty()) return false;
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(User, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found) return false;
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return std::any_of(groups.begin(), groups.end(), [&](gid_t Group) { return std::find(Groups.begin(), Groups.end(), Group) != Groups.end(); });
        }
        if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
        groups.resize(static_cast<size_t>(count));
    }
    return false;
}

// Whether the owner of the lock file St in the folder Folder is root, this
// user, the folder's owner or a writer of the file. A user gives a file only
// a group of the user's own, unless a set-group-ID folder gives it its own;
// else the user database tells whether the owner is of a writing group.
bool OwnerIsAWriter(const struct stat& St, const struct stat& Folder, const TWriters& Writers)
{
    const uid_t owner = St.st_uid;
    if (owner == 0 || owner == ::geteuid() || owner == Folder.st_uid || Writers.OthersWrite || Writers.HasUser(owner) ||
        (Writers.Exists && owner == Writers.Owner))
        return true;
    const bool groupTells = !(Folder.st_mode & S_ISGID) || St.st_gid != Folder.st_gid;
    return (groupTells && Writers.HasGroup(St.st_gid)) || UserOfGroups(owner, Writers.Groups);
}
// Whether only those who could replace the file itself can remove or
// replace the lock file St in the folder Folder. In a folder that is not
// sticky, those who may write the folder can, and they could. In a sticky
// one (as /tmp) the lock file's owner can, who must then be a writer.
bool OwnedByAWriter(const struct stat& St, const struct stat& Folder, const TWriters& Writers)
{
    return !(Folder.st_mode & S_ISVTX) || OwnerIsAWriter(St, Folder, Writers);
}

// Who besides the writers of the file Path (and root) may open the lock
// file St, open at Fd, and so hold up its writes: its owner (who may give
// it any rights) unless OwnerIsAWriter, and those its mode or access list
// lets read or write it. Words naming them for a cause, or empty for no
// one. A file not there yet has no writers to tell them by.
std::string NonWriterAccess(int Fd, const struct stat& St, const struct stat& Folder, const TWriters& Writers,
                            const std::string& Path)
{
    if (!Writers.Exists || Writers.OthersWrite) return {};
    const std::string notWriting = " may not write " + Path;
    if (!OwnerIsAWriter(St, Folder, Writers)) return "belongs to user " + std::to_string(St.st_uid) + ", who" + notWriting;
    if (St.st_mode & 06) return "is open to all users, though not all may write " + Path;
    const auto group = [&](gid_t Group) { return "is open to group " + std::to_string(Group) + ", which" + notWriting; };
    const std::vector<TAclEntry> acl =
        ParseAcl(AttributeValue([&](void* Value, size_t Size) { return ::fgetxattr(Fd, AclAttribute, Value, Size); }));
    if (acl.empty()) return (St.st_mode & 060) && !Writers.HasGroup(St.st_gid) ? group(St.st_gid) : std::string();
    uint16_t mask = 7;
    for (const TAclEntry& e : acl)
        if (e.Tag == AclMask) mask = e.Rights;
    for (const TAclEntry& e : acl) {
        if (!(e.Rights & mask & AclReadWrite)) continue;
        if (e.Tag == AclUser && e.Id != 0 && e.Id != Writers.Owner && !Writers.HasUser(e.Id))
            return "is open to user " + std::to_string(e.Id) + ", who" + notWriting;
        if (e.Tag == AclGroupObj && !Writers.HasGroup(St.st_gid)) return group(St.st_gid);
        if (e.Tag == AclGroup && !Writers.HasGroup(e.Id)) return group(e.Id);
    }
    return {};
}

// Codes of a lock file that cannot serve, with a cause naming it.
uint32_t LockFileRefused(const std::string& LockPath, const std::string& Why)
{
    return SetOSErrorDetail(ERROR_ACCESS_DENIED, "the lock file " + LockPath + " " + Why);
}
uint32_t LockFileChanged(const std::string& LockPath, const std::string& Why)
{
    SetOSErrorDetail(ERROR_ACCESS_DENIED, "the lock file " + LockPath + " " + Why);
    return NameChanged;
}

// The signal that ends a wait for a lock: a real-time one the program uses
// for nothing else, caught by a handler that does nothing and restarts
// nothing, so that the wait returns. A timer sends it to the waiting thread
// alone at the deadline, and again every 10 ms after (one that came just
// before the wait began is not lost).
int WakeSignal() noexcept { return SIGRTMIN + 2; }

extern "C" void WakeForDeadline(int) {}

// Whether the handler is there (installed here when the signal had none).
bool WakeHandled() noexcept
{
    static const bool handled = [] {
        struct sigaction old {};
        if (::sigaction(WakeSignal(), nullptr, &old) != 0) return false;
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == WakeForDeadline) return true;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return false;   // another's: left alone
        struct sigaction wake {};
        wake.sa_handler = WakeForDeadline;
        sigemptyset(&wake.sa_mask);
        return ::sigaction(WakeSignal(), &wake, nullptr) == 0;
    }();
    return handled;
}

// The alarm of one wait in the calling thread: the signal unblocked there
// while it is armed; disarmed, the thread's mask is as it was and no signal
// of it is left pending.
class TDeadlineAlarm {
public:
    explicit TDeadlineAlarm(TDeadline Deadline) noexcept
    {
        if (!WakeHandled()) return;
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = WakeSignal();
        event._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &event, &FTimer) != 0) return;
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, WakeSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &wake, &FMask);
        FArmed = true;
        const auto left = std::max(std::chrono::nanoseconds(Deadline - std::chrono::steady_clock::now()), std::chrono::nanoseconds(1));
        itimerspec at {};
        at.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        at.it_value.tv_nsec = static_cast<long>(left.count() % 1000000000);
        at.it_interval.tv_nsec = 10000000;
        if (::timer_settime(FTimer, 0, &at, nullptr) != 0) Disarm();
    }
    TDeadlineAlarm(const TDeadlineAlarm&) = delete;
    TDeadlineAlarm& operator=(const TDeadlineAlarm&) = delete;
    ~TDeadlineAlarm() { Disarm(); }
    bool Armed() const noexcept { return FArmed; }

private:
    void Disarm() noexcept
    {
        if (!FArmed) return;
        FArmed = false;
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, WakeSignal());
        ::pthread_sigmask(SIG_BLOCK, &wake, nullptr);
        ::timer_delete(FTimer);
        const timespec none{0, 0};
        while (::sigtimedwait(&wake, nullptr, &none) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &FMask, nullptr);
    }
    timer_t FTimer {};
    sigset_t FMask {};
    bool FArmed = false;
};

// Sets (F_WRLCK, F_RDLCK) or drops (F_UNLCK) the lock of Length bytes (0:
// to the end, however far) at Start of Fd without waiting: 0 or errno.
int LockBytes(int Fd, short Type, off_t Start, off_t Length) noexcept
{
    struct flock range {};
    range.l_type = Type;
    range.l_whence = SEEK_SET;
    range.l_start = Start;
    range.l_len = Length;
    return ::fcntl(Fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}

// Locks (Type) Length bytes at Start of Fd, waiting in the kernel up to
// Deadline: 0, ETIMEDOUT, or the errno of the lock.
int WaitForBytes(int Fd, short Type, off_t Start, off_t Length, TDeadline Deadline)
{
    int err = LockBytes(Fd, Type, Start, Length);
    if (err != EAGAIN && err != EACCES) return err;
    TDeadlineAlarm alarm(Deadline);
    struct flock range {};
    range.l_type = Type;
    range.l_whence = SEEK_SET;
    range.l_start = Start;
    range.l_len = Length;
    for (;;) {
        if (std::chrono::steady_clock::now() >= Deadline) return ETIMEDOUT;
        if (alarm.Armed()) {
            if (::fcntl(Fd, F_OFD_SETLKW, &range) == 0) return 0;
            if (errno != EINTR) return errno;
            continue;
        }
        // No alarm to be had: the lock is asked for again and again.
        err = LockBytes(Fd, Type, Start, Length);
        if (err != EAGAIN && err != EACCES) return err;
        const timespec pause{0, 2000000};
        ::nanosleep(&pause, nullptr);
    }
}

// Whether the file open at Fd is still the one at Name in Folder.
bool StillAt(int Folder, const std::string& Name, int Fd) noexcept
{
    struct stat held {}, now {};
    return ::fstat(Fd, &held) == 0 && ::fstatat(Folder, Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// The code of a lock file there that the open refused with Errno, with a
// cause naming it.
uint32_t LockFileUnopened(int Errno, const std::string& LockPath)
{
    switch (Errno) {
    case ELOOP: return LockFileRefused(LockPath, "is a symbolic link");
    case EACCES:
    case EPERM: return LockFileRefused(LockPath, "is not open to this user");
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EOPNOTSUPP: return LockFileRefused(LockPath, "is not a regular file");
    default: return SetOSErrorDetail(FileErrorCode(Errno, LockPath), "the lock file " + LockPath + " cannot be opened");
    }
}

// Makes the lock file LockName in Folder, its owner and rights settled
// before it takes its name, so that no writer ever finds it closed to them:
// an unnamed file linked to the name where the file system allows it, else
// one made under a temporary name (entered among the saves in progress)
// and renamed to it; with Held, its held byte is locked before it has a
// name. 0 with Fd open on it, NameChanged when another writer made it
// first, NoLockHere for a folder that takes no new file, 995 once the
// program is ending, else the code of the failure.
uint32_t MakeLockFile(int Folder, const std::string& LockName, const std::string& LockPath, const TWriters& Writers, int& Fd,
                      bool Held = false)
{
    const auto failed = [&](int Err) -> uint32_t {
        if (Fd >= 0) ::close(std::exchange(Fd, -1));
        if (Err == EEXIST) return LockFileChanged(LockPath, "keeps changing");
        // A folder that takes no new file (or none at all: /proc's).
        if (Err == EACCES || Err == EPERM || Err == EROFS || Err == ENOENT || Err == ENOTDIR) return NoLockHere;
        return SetOSErrorDetail(FileErrorCode(Err, LockPath), "the lock file " + LockPath + " cannot be made");
    };
    if (UnnamedTemporaries.load() && ProcFds()) {
        do Fd = ::openat(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        while (Fd < 0 && errno == EINTR);
        if (Fd >= 0) {
            SettleLockFile(Fd, Writers);
            if (Held) LockBytes(Fd, F_WRLCK, HeldByte, 1);
            if (::linkat(AT_FDCWD, FdPath(Fd).c_str(), Folder, LockName.c_str(), AT_SYMLINK_FOLLOW) != 0) return failed(errno);
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed(errno);
    }
    std::string temp;
    int slot = -1;
    const int err = MakeTemporaryFile(Folder, LockName, temp, slot, [&](const std::string& Temp) {
        do Fd = ::openat(Folder, Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        while (Fd < 0 && errno == EINTR);
        return Fd < 0 ? errno : 0;
    });
    if (err < 0) return ERROR_OPERATION_ABORTED;
    if (err != 0) return failed(err);
    SettleLockFile(Fd, Writers);
    if (Held) LockBytes(Fd, F_WRLCK, HeldByte, 1);
    int made = ::renameat2(Folder, temp.c_str(), Folder, LockName.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (made == EINVAL) {
        // A file system without RENAME_NOREPLACE: a link refuses an existing name too.
        made = ::linkat(Folder, temp.c_str(), Folder, LockName.c_str(), 0) == 0 ? 0 : errno;
        ::unlinkat(Folder, temp.c_str(), 0);
    } else if (made != 0) {
        ::unlinkat(Folder, temp.c_str(), 0);
    }
    // The program's end, which claimed the entry, removes its name (and keeps the folder open).
    if (!LeaveSaveInProgress(slot)) {
        ::close(std::exchange(Fd, -1));
        return ERROR_OPERATION_ABORTED;
    }
    return made == 0 ? 0 : failed(made);
}

// Replaces the lock file open at Old, which Why says others may open, by a
// fresh one made for the file's Writers and renamed over it, so that those
// who hold the old one open hold up no one. Replacers take turns through a
// staging name (".NAME.lock~"): each links its fresh file there with the
// held byte locked, and renames it over the lock file once the writers that
// hold the old one are done. One found there is another replacer's, whose
// held byte is waited for, or one a replacer left when it ended, which is
// taken over. NameChanged with the lock file replaced (by this one or
// another), else the code of a refusal naming Why.
uint32_t ReplaceLockFile(int Folder, const std::string& File, const std::string& LockName, const std::string& LockPath,
                         const std::string& Path, const TWriters& Writers, int Old, const std::string& Why, TDeadline Deadline)
{
    const std::string staging = LockFileName(File, ".lock~");
    const std::string stagingPath = JoinPath(ParentOf(LockPath), staging);
    const auto refused = [&] { return LockFileRefused(LockPath, Why + ", and this user cannot replace it"); };
    const auto heldThroughout = [](const std::string& Lock) {
        return SetOSErrorDetail(ERROR_LOCK_VIOLATION, "the lock file " + Lock + " was held by another writer throughout the wait");
    };
    TFdCloser fresh;
    for (int attempt = 1;; ++attempt) {
        const uint32_t code = MakeLockFile(Folder, staging, stagingPath, Writers, fresh.Fd, true);
        if (code == 0) break;
        if (code == NoLockHere) return refused();
        if (code != NameChanged) return code;
        if (attempt == MaxExaminations) return ERROR_ACCESS_DENIED;
        do fresh.Fd = ::openat(Folder, staging.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (fresh.Fd < 0 && errno == EINTR);
        if (fresh.Fd < 0 && errno == ENOENT) continue;
        if (fresh.Fd < 0) return LockFileUnopened(errno, stagingPath);
        struct stat st {}, folder {};
        if (::fstat(fresh.Fd, &st) != 0 || ::fstat(Folder, &folder) != 0)
            return SetOSErrorDetail(Win32ErrorFromErrno(errno), "the lock file " + stagingPath + " cannot be examined");
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > static_cast<off_t>(LockContentSize) ||
            !OwnedByAWriter(st, folder, Writers) || !NonWriterAccess(fresh.Fd, st, folder, Writers, Path).empty())
            return LockFileRefused(stagingPath, "is no lock file of the writers of " + Path);
        const int err = WaitForBytes(fresh.Fd, F_WRLCK, HeldByte, 1, Deadline);
        if (err == ETIMEDOUT) return heldThroughout(stagingPath);
        if (err != 0) return SetOSErrorDetail(Win32ErrorFromErrno(err), "the lock file " + stagingPath + " cannot be locked");
        // Its replacer is done: the lock file is a fresh one.
        if (!StillAt(Folder, staging, fresh.Fd)) return LockFileChanged(LockPath, "was replaced");
        SettleLockFile(fresh.Fd, Writers);
        break;
    }
    // A read lock waits for the writers that hold the old one, never for a reader.
    uint32_t code = 0;
    if (const int err = WaitForBytes(Old, F_RDLCK, HeldByte, 1, Deadline); err == ETIMEDOUT)
        code = heldThroughout(LockPath);
    else if (err != 0)
        code = SetOSErrorDetail(Win32ErrorFromErrno(err), "the lock file " + LockPath + " cannot be locked");
    else if (!StillAt(Folder, LockName, Old))
        code = LockFileChanged(LockPath, "was replaced");
    else if (::renameat(Folder, staging.c_str(), Folder, LockName.c_str()) == 0)
        return LockFileChanged(LockPath, "was replaced");
    else
        code = errno == EPERM || errno == EACCES ? refused()
                                                 : SetOSErrorDetail(FileErrorCode(errno, LockPath), "the lock file " + LockPath + " cannot be replaced");
    ::unlinkat(Folder, staging.c_str(), 0);
    return code;
}

// Opens the lock file LockName in Folder for the Writers of the file File
// there (Path), making it where there is none, and examines it: 0 with Fd
// open on a lock file the writers may use (its owner and rights settled
// where this user may), NameChanged to look again (it went meanwhile, was
// replaced for being open to others, or shows a second name for the instant
// a file system without RENAME_NOREPLACE makes one), NoLockHere for a
// folder that takes no new file, else the code of a lock file no writer may
// use, with a cause naming it.
uint32_t OpenLockFile(int Folder, const std::string& File, const std::string& LockName, const std::string& LockPath,
                      const std::string& Path, const TWriters& Writers, TDeadline Deadline, int& Fd)
{
    do Fd = ::openat(Folder, LockName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0 && errno == ENOENT) {
        const uint32_t code = MakeLockFile(Folder, LockName, LockPath, Writers, Fd);
        if (code == 0) AtWriterLockStep(TWriterLockStep::wlExamined);
        return code;
    }
    if (Fd < 0) return LockFileUnopened(errno, LockPath);
    struct stat st {}, folder {};
    if (::fstat(Fd, &st) != 0 || ::fstat(Folder, &folder) != 0)
        return SetOSErrorDetail(Win32ErrorFromErrno(errno), "the lock file " + LockPath + " cannot be examined");
    AtWriterLockStep(TWriterLockStep::wlExamined);
    if (!S_ISREG(st.st_mode)) return LockFileRefused(LockPath, "is not a regular file");
    if (st.st_nlink == 0) return LockFileChanged(LockPath, "keeps changing");
    if (st.st_nlink > 1) return LockFileChanged(LockPath, "has other names");
    if (st.st_size > static_cast<off_t>(LockContentSize)) return LockFileRefused(LockPath, "holds data: it is no lock file");
    if (!OwnedByAWriter(st, folder, Writers))
        return LockFileRefused(LockPath, "belongs to user " + std::to_string(st.st_uid) + ", who may not write " + Path);
    // Rights narrowed on it would not close it to those who have it open.
    if (const std::string why = NonWriterAccess(Fd, st, folder, Writers, Path); !why.empty())
        return ReplaceLockFile(Folder, File, LockName, LockPath, Path, Writers, Fd, why, Deadline);
    SettleLockFile(Fd, Writers);
    return 0;
}

// Whether no one holds the held byte of the lock file open at Fd.
bool HeldByteFree(int Fd) noexcept
{
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = HeldByte;
    range.l_len = 1;
    return ::fcntl(Fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK;
}

// Waits as WaitForBytes does for a write lock of the bytes of other turns,
// but gives up (EBUSY) once the held byte has stayed free for a second
// meanwhile: their holder is not moving (stopped while it waits), and the
// writers after it compete for the held byte alone.
int WaitBehindOthers(int Fd, off_t Start, off_t Length, TDeadline Deadline)
{
    using namespace std::chrono;
    constexpr auto Look = milliseconds(100);
    constexpr auto Patience = seconds(1);
    bool free = false;
    steady_clock::time_point freeSince;
    for (;;) {
        const int err = WaitForBytes(Fd, F_WRLCK, Start, Length, std::min(Deadline, steady_clock::now() + Look));
        const auto now = steady_clock::now();
        if (err != ETIMEDOUT || now >= Deadline) return err;
        if (!HeldByteFree(Fd)) {
            free = false;
        } else if (!free) {
            free = true;
            freeSince = now;
        } else if (now - freeSince >= Patience) {
            return EBUSY;
        }
    }
}

// Takes the lock of the lock file open at Fd in turn: 0 with it held,
// ETIMEDOUT when Deadline came first, or the errno of the locks.
int TakeTurn(int Fd, TDeadline Deadline)
{
    // A gate held up past a free lock goes without a turn.
    const int gate = WaitBehindOthers(Fd, GateByte, 1, Deadline);
    if (gate != 0 && gate != EBUSY) return gate;
    uint64_t turn = 0;
    bool queued = false;
    if (gate == 0) {
        unsigned char count[LockContentSize] = {};
        if (::pread(Fd, count, sizeof count, 0) == static_cast<ssize_t>(sizeof count))
            for (int i = LockContentSize - 1; i >= 0; --i) turn = turn << 8 | count[i];
        if (turn >= TurnLimit) turn = 0;
        // A turn still held (the count went back: a lock file cut short) is passed over.
        for (int tries = 0; tries < 64 && !queued; ++tries) {
            const int err = LockBytes(Fd, F_WRLCK, FirstTurnByte + static_cast<off_t>(turn), 1);
            if (err == 0) queued = true;
            else if (err == EAGAIN || err == EACCES) ++turn;
            else break;
        }
        if (queued) {
            for (size_t i = 0; i < LockContentSize; ++i) count[i] = static_cast<unsigned char>((turn + 1) >> (8 * i));
            // A number that cannot be written (a full disk): the wait goes without a turn.
            if (::pwrite(Fd, count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) {
                LockBytes(Fd, F_UNLCK, FirstTurnByte + static_cast<off_t>(turn), 1);
                queued = false;
            }
        }
        LockBytes(Fd, F_UNLCK, GateByte, 1);
    }
    AtWriterLockStep(TWriterLockStep::wlQueued);
    if (queued && turn > 0) {
        const int err = WaitBehindOthers(Fd, FirstTurnByte, static_cast<off_t>(turn), Deadline);
        if (err == 0) LockBytes(Fd, F_UNLCK, FirstTurnByte, static_cast<off_t>(turn));
        else if (err != EBUSY) return err;
    }
    return WaitForBytes(Fd, F_WRLCK, HeldByte, 1, Deadline);
}

// Locks the file Name in Folder itself, waiting up to Deadline: with a
// write lock for a writer without a lock file (Alone) and for a file of
// several names, else with a read lock (a write lock where this user may
// not read the file). 0 with Fd holding it, or with Fd -1 where there is
// nothing to lock (no regular file at the name, one this user may not
// open, a file system without locks: the save answers for itself);
// ETIMEDOUT, or the errno of the lock.
int LockFileItself(int Folder, const std::string& Name, bool Alone, TDeadline Deadline, int& Fd)
{
    const auto open = [&](int Access) {
        int fd;
        do fd = ::openat(Folder, Name.c_str(), Access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        return fd;
    };
    for (bool again = false;; again = true) {
        // The name changes under a writer as others replace the file; each new one is locked anew.
        if (again && std::chrono::steady_clock::now() >= Deadline) return ETIMEDOUT;
        struct stat st {}, now {};
        if (::fstatat(Folder, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
        TFdCloser file;
        bool exclusive = Alone || st.st_nlink > 1;
        file.Fd = open(exclusive ? O_WRONLY : O_RDONLY);
        if (file.Fd < 0 && !exclusive && (errno == EACCES || errno == EPERM)) {
            exclusive = true;
            file.Fd = open(O_WRONLY);
        }
        if (file.Fd < 0 && (errno == ENOENT || errno == ELOOP)) continue;
        if (file.Fd < 0) return 0;
        if (::fstat(file.Fd, &now) != 0) return errno;
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) continue;
        const int err = WaitForBytes(file.Fd, exclusive ? F_WRLCK : F_RDLCK, 0, 0, Deadline);
        if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS) return 0;
        if (err != 0) return err;
        if (!StillAt(Folder, Name, file.Fd)) continue;
        Fd = std::exchange(file.Fd, -1);
        return 0;
    }
}

}  // namespace

void SetWriterLockHook(void (*Hook)(TWriterLockStep)) noexcept { WriterLockHook.store(Hook); }

uint32_t TWriterLock::Acquire(UnicodeStringView Name, int64_t WaitMs)
{
    Release();
    if (SavesEnding.load()) return ERROR_OPERATION_ABORTED;
    std::string target;
    if (SaveTargetName(Name, target) != 0) return 0;   // the save answers for the name
    const std::string file = NameOf(target);
    if (file.empty()) return 0;
    // Left open once the program's end may use it (for a lock file's temporary name).
    struct TFolder {
        int Fd = -1;
        ~TFolder()
        {
            if (Fd >= 0 && !SavesEnding.load()) ::close(Fd);
        }
    } folder;
    folder.Fd = OpenRetrying(ParentOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder.Fd < 0) return 0;   // the save fails on its own
    const std::string lockName = LockFileName(file);
    const std::string lockPath = JoinPath(ParentOf(target), lockName);
    const TDeadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(WaitMs, 0));
    for (int changes = 1;; ++changes) {
        const TWriters writers = WritersOf(folder.Fd, file, target);
        TFdCloser lock;
        uint32_t code = OpenLockFile(folder.Fd, file, lockName, lockPath, target, writers, deadline, lock.Fd);
        if (code == 0) {
            const int err = TakeTurn(lock.Fd, deadline);
            if (err == ETIMEDOUT)
                return SetOSErrorDetail(ERROR_LOCK_VIOLATION, "the lock file " + lockPath + " was held by another writer throughout the wait");
            // A file system without locks: the save goes on alone.
            if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS) return 0;
            if (err != 0) return SetOSErrorDetail(Win32ErrorFromErrno(err), "the lock file " + lockPath + " cannot be locked");
            // Still at its name: one removed or replaced meanwhile holds no one off.
            if (!StillAt(folder.Fd, lockName, lock.Fd)) code = LockFileChanged(lockPath, "keeps changing");
        }
        if (code == 0 || code == NoLockHere) {
            // The file itself: where no lock file can be had (a folder that takes no new file), the lock.
            int held = -1;
            const int err = LockFileItself(folder.Fd, file, code == NoLockHere, deadline, held);
            if (err == ETIMEDOUT)
                return SetOSErrorDetail(ERROR_LOCK_VIOLATION, "the file " + target + " was locked by another program throughout the wait");
            if (err != 0) return SetOSErrorDetail(Win32ErrorFromErrno(err), "the file " + target + " cannot be locked");
            FFd = std::exchange(lock.Fd, -1);
            FFileFd = held;
            FFolder = std::exchange(folder.Fd, -1);
            FName = file;
            FTarget = target;
            FNewFile = !writers.Exists;
            return 0;
        }
        if (code != NameChanged) return code;
        // One that keeps changing is refused, with the cause of the last change.
        if (changes == MaxExaminations) return ERROR_ACCESS_DENIED;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

void TWriterLock::Release() noexcept
{
    // The save made the file: its writers may use the lock file before the lock goes.
    if (FFd >= 0 && FNewFile) {
        try {
            SettleLockFile(FFd, WritersOf(FFolder, FName, FTarget));
        } catch (...) {
        }
    }
    if (FFileFd >= 0) ::close(std::exchange(FFileFd, -1));
    if (FFd >= 0) ::close(std::exchange(FFd, -1));
    if (FFolder >= 0) ::close(std::exchange(FFolder, -1));
    FNewFile = false;
    FName.clear();
    FTarget.clear();
}

uint32_t TSecretFile::Create(const std::string& Folder, const std::string& Name, std::string_view Content) noexcept
{
    Remove();
    if (SavesEnding.load()) return ERROR_OPERATION_ABORTED;
    FFolder = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolder < 0) return FileErrorCode(errno, Folder);
    int fd = -1;
    const int err = MakeTemporaryFile(FFolder, Name, FName, FSlot, [&](const std::string& Temp) {
        do fd = ::openat(FFolder, Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        while (fd < 0 && errno == EINTR);
        return fd < 0 ? errno : 0;
    });
    if (err != 0) {
        Remove();
        return err < 0 ? ERROR_OPERATION_ABORTED : FileErrorCode(err, Folder);
    }
    FPath = Folder + "/" + FName;
    const uint32_t code = WriteAll(fd, Content);
    ::close(fd);
    if (code != 0) Remove();
    return code;
}

void TSecretFile::Remove() noexcept
{
    if (!FName.empty()) ::unlinkat(FFolder, FName.c_str(), 0);
    FName.clear();
    FPath.clear();
    // The program's end may be removing the name with the folder: it stays open.
    const bool folderFree = LeaveSaveInProgress(std::exchange(FSlot, -1));
    if (FFolder >= 0 && folderFree) ::close(FFolder);
    FFolder = -1;
}

uint32_t SaveWholeFile(UnicodeStringView Name, std::string_view Bytes, uint32_t Flags)
{
    TFileSave save;
    if (const uint32_t code = save.Begin(Name, Flags)) return code;
    if (const uint32_t code = save.Write(Bytes)) return code;
    return save.Commit();
}

}  // namespace Rtl
