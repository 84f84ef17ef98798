// The guarding file system, the only one left to SQLite, the check of a
// database's side files as a connection opens, and the statements'
// deadline. SQLite's functions come from the library its ODBC driver
// uses: the program does not link it.
#include "Platform/Ado/SqliteGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Os/SqliteLayers.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Ado {

namespace {

struct TCalls {
    decltype(&sqlite3_vfs_find) VfsFind = nullptr;
    decltype(&sqlite3_vfs_register) VfsRegister = nullptr;
    decltype(&sqlite3_vfs_unregister) VfsUnregister = nullptr;
    decltype(&sqlite3_db_filename) DbFilename = nullptr;
    decltype(&sqlite3_progress_handler) ProgressHandler = nullptr;
} Calls;

sqlite3_vfs* Base = nullptr;
sqlite3_vfs Guard{};

// SQLite runs no more than this many of its steps between two looks at the clock.
constexpr int StepsBetweenLooks = 10000;

bool EndsWith(std::string_view Name, std::string_view Suffix) { return Name.ends_with(Suffix); }

bool UpperHex(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'); }

// The suffix SQLite gives a super-journal: "-mj", six hex digits, "9", two more.
bool SuperJournalSuffix(std::string_view Name)
{
    constexpr size_t Length = 12;
    if (Name.size() < Length) return false;
    const std::string_view tail = Name.substr(Name.size() - Length);
    if (!tail.starts_with("-mj") || tail[9] != '9') return false;
    for (size_t i = 3; i < Length; ++i)
        if (i != 9 && !UpperHex(tail[i])) return false;
    return true;
}

constexpr uid_t NoOwner = static_cast<uid_t>(-1);

}  // namespace

std::string NoDatabaseFile(std::string_view Name, unsigned Mode)
{
    return std::string(Name) + " is " + Rtl::FileKindText(Mode) + ", not a database file";
}

namespace {

// ---- the folders of SQLite's names -------------------------------------------------------
//
// The name SQLite keeps for a database is made here (xFullPathname) from one
// walk of the name handed over: the folder the walk ended in, kept open,
// and the last component. The folder's part of the name is the folder's
// own as the kernel gives it (links resolved, as SQLite would resolve
// them), so that what SQLite writes into a journal names the real file.
// SQLite derives every side file, and the folder it syncs, from that name;
// each system call it makes with such a name is made here relative to the
// folder kept, so that no folder on the way is looked up by its name
// again. Where a name's folder was replaced while a file of the one kept
// is open, the new folder is named by its descriptor under /proc instead.
// A folder kept goes once no file SQLite opened in it is open and a few
// later ones were kept.

struct TKeptFolder {
    int Fd;              // O_PATH
    dev_t Device;
    ino_t Inode;
    bool InProc;         // its links name open files: the kernel follows them
    std::string Name;    // as SQLite's names have it
    int Open = 0;        // files SQLite opened in it that are open
    uint64_t Kept = 0;   // when it was last named
};

constexpr size_t UnusedFoldersKept = 16;

class TKeptFolders {
public:
    // SQLite's name of the entry End names, its folder kept; '' when none can be made.
    std::string Keep(Rtl::TWalkEnd& End);
    // The folder that holds Name, a name Keep made (a descriptor of it the
    // caller closes, and its key), and the last component; false for
    // another name.
    bool Find(std::string_view Name, int& Folder, int& Key, bool& InProc, std::string& Leaf);
    // The file Fd, opened in the folder of Key (-1: none), is open; is closed.
    void Opened(int Fd, int Key);
    void Closed(int Fd);

private:
    void Prune();
    std::mutex FLock;
    std::vector<TKeptFolder> FFolders;
    std::unordered_map<int, int> FFiles;   // a file SQLite opened -> its folder's descriptor
    uint64_t FClock = 0;
};

TKeptFolders& KeptFolders()
{
    static TKeptFolders* folders = new TKeptFolders;   // used by connections that may outlive static destruction
    return *folders;
}

std::string ProcName(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

// openat, tried again when a signal cuts it short.
int OpenAt(int Folder, const char* Name, int Flags, mode_t Mode = 0) noexcept
{
    int fd;
    do fd = ::openat(Folder, Name, Flags, Mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// How often a name that keeps changing while it is opened is tried.
constexpr int MaxExaminations = 8;

// The folder open at Folder as the kernel names it; Walked (a name the
// walk gave for an entry in it) where /proc cannot say.
std::string FolderName(int Folder, const std::string& Walked)
{
    char link[PATH_MAX + 1];
    const ssize_t n = ::readlink(ProcName(Folder).c_str(), link, PATH_MAX);
    if (n > 0 && n < PATH_MAX && link[0] == '/') return std::string(link, static_cast<size_t>(n));
    std::string folder = Walked.substr(0, Walked.rfind('/') == std::string::npos ? 0 : Walked.rfind('/'));
    if (Walked.starts_with('/')) return folder.empty() ? "/" : folder;
    char here[PATH_MAX + 1];
    if (!::getcwd(here, sizeof here)) return {};
    return folder.empty() ? std::string(here) : std::string(here) + "/" + folder;
}

std::string TKeptFolders::Keep(Rtl::TWalkEnd& End)
{
    struct stat info {};
    if (::fstat(End.Folder(), &info) != 0) return {};
    std::string folder = FolderName(End.Folder(), End.Path());
    // A folder deleted meanwhile has no name to give.
    if (folder.empty() || folder.ends_with(" (deleted)")) return {};
    const std::lock_guard guard(FLock);
    auto found = std::find_if(FFolders.begin(), FFolders.end(), [&](const TKeptFolder& F) { return F.Name == folder; });
    if (found != FFolders.end() && (found->Device != info.st_dev || found->Inode != info.st_ino)) {
        if (found->Open == 0) {
            ::close(found->Fd);
            FFolders.erase(found);
        } else {
            folder = ProcName(End.Folder());
        }
        found = FFolders.end();
    }
    if (found == FFolders.end()) {
        FFolders.push_back({End.Folder(), info.st_dev, info.st_ino, End.Magic(), folder});
        End.TakeFolder();
        found = FFolders.end() - 1;
    }
    found->Kept = ++FClock;
    Prune();
    return (folder == "/" ? folder : folder + "/") + End.Name();
}

bool TKeptFolders::Find(std::string_view Name, int& Folder, int& Key, bool& InProc, std::string& Leaf)
{
    const size_t slash = Name.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view folder = slash == 0 ? Name.substr(0, 1) : Name.substr(0, slash);
    const std::lock_guard guard(FLock);
    for (const TKeptFolder& f : FFolders) {
        if (f.Name != folder) continue;
        Folder = ::fcntl(f.Fd, F_DUPFD_CLOEXEC, 0);
        if (Folder < 0) return false;
        Key = f.Fd;
        InProc = f.InProc;
        Leaf = Name.substr(slash + 1);
        return true;
    }
    return false;
}

void TKeptFolders::Opened(int Fd, int Key)
{
    const std::lock_guard guard(FLock);
    // A number SQLite's file had before, closed by another's hand, is this file's now.
    if (const auto old = FFiles.find(Fd); old != FFiles.end()) {
        for (TKeptFolder& f : FFolders)
            if (f.Fd == old->second) --f.Open;
        FFiles.erase(old);
    }
    for (TKeptFolder& f : FFolders) {
        if (f.Fd != Key) continue;
        ++f.Open;
        FFiles.emplace(Fd, Key);
    }
}

void TKeptFolders::Closed(int Fd)
{
    const std::lock_guard guard(FLock);
    const auto file = FFiles.find(Fd);
    if (file == FFiles.end()) return;
    for (TKeptFolder& f : FFolders)
        if (f.Fd == file->second) --f.Open;
    FFiles.erase(file);
    Prune();
}

// Lets go of the folders no open file is in, but the most recently named.
void TKeptFolders::Prune()
{
    std::vector<uint64_t> unused;
    for (const TKeptFolder& f : FFolders)
        if (f.Open == 0) unused.push_back(f.Kept);
    if (unused.size() <= UnusedFoldersKept) return;
    std::nth_element(unused.begin(), unused.end() - UnusedFoldersKept, unused.end());
    const uint64_t oldestKept = *(unused.end() - UnusedFoldersKept);
    std::erase_if(FFolders, [&](const TKeptFolder& F) {
        if (F.Open != 0 || F.Kept >= oldestKept) return false;
        ::close(F.Fd);
        return true;
    });
}

// Closes a descriptor when it goes.
struct TCloser {
    int Fd = -1;
    explicit TCloser(int AFd) noexcept : Fd(AFd) {}
    TCloser(const TCloser&) = delete;
    TCloser& operator=(const TCloser&) = delete;
    ~TCloser()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

// Where the file SQLite names Name lies: for a name this guard made, its
// last component in the folder kept (a link in /proc followed by the
// kernel), else where the walk of the name ends (its last link followed
// where FollowLast). Key is the folder's (-1: none). 0 or errno.
int Locate(const char* Name, bool FollowLast, Rtl::TWalkEnd& End, int& Key)
{
    int folder = -1;
    bool inProc = false;
    std::string leaf;
    Key = -1;
    if (!KeptFolders().Find(Name, folder, Key, inProc, leaf)) return Rtl::WalkName(Name, FollowLast, End);
    const TCloser held{folder};
    return Rtl::WalkNameAt(folder, leaf, FollowLast || inProc, End);
}

// stat (FollowLast) or lstat of the file SQLite names Name, located as
// Locate does: 0, or -1 with errno.
int LookAt(const char* Name, struct stat& Info, bool FollowLast)
{
    Rtl::TWalkEnd end;
    int key;
    if (const int err = Locate(Name, FollowLast, end, key)) {
        errno = err;
        return -1;
    }
    return ::fstatat(end.Folder(), end.Name().c_str(), &Info, end.Magic() ? 0 : AT_SYMLINK_NOFOLLOW);
}

// Whether Info is that of SQLite's own side file Name: a regular file with
// one name of the running user's or of Also (NoOwner: none). Why, when not.
bool OwnSideFile(const char* Name, const struct stat& Info, uid_t Also, std::string* Why)
{
    const bool owned = Info.st_uid == ::geteuid() || (Also != NoOwner && Info.st_uid == Also);
    if (S_ISREG(Info.st_mode) && owned && Info.st_nlink == 1) return true;
    if (Why) {
        const char* what = !S_ISREG(Info.st_mode)     ? Rtl::FileKindText(Info.st_mode)
                           : !owned && Also != NoOwner ? "a file of a user who is neither the running user nor the database's owner"
                           : !owned                   ? "another user's file"
                                                      : "a file with several names";
        *Why = std::string(Name) + " is " + what + ", which SQLite would take for the database's own";
    }
    return false;
}

// The same for the file at Name, which may be free.
bool OwnSideFile(const char* Name, uid_t Also, std::string* Why = nullptr)
{
    struct stat info {};
    if (LookAt(Name, info, false) != 0) {
        if (errno == ENOENT) return true;
        if (Why) *Why = std::string(Name) + " cannot be examined: " + std::strerror(errno);
        return false;
    }
    return OwnSideFile(Name, info, Also, Why);
}

// Who may own a WAL file beside the database Database besides the running
// user: the database's owner (the files of a database shared by a group
// are its owner's or its user's). NoOwner when the database cannot be
// examined.
uid_t WalOwner(std::string_view Database)
{
    struct stat info {};
    return LookAt(std::string(Database).c_str(), info, true) == 0 ? info.st_uid : NoOwner;
}

// Whether no user but its owner may write the shared memory Name (Info
// its): no write bit for its group or others. An ACL that lets another
// user write shows as the group's write bit, which is the ACL's mask.
// Why, when not.
bool UnsharedMemory(const char* Name, const struct stat& Info, std::string* Why)
{
    if (!(Info.st_mode & (S_IWGRP | S_IWOTH))) return true;
    if (Why)
        *Why = std::string(Name) + " is shared memory that users other than its owner may write (" +
               ((Info.st_mode & S_IWOTH) ? "every user" : "its group, or a user its ACL names") +
               "), which SQLite would trust as its own memory";
    return false;
}

// The same for the file at Name, which may be free.
bool UnsharedMemory(const char* Name, std::string* Why)
{
    struct stat info {};
    return LookAt(Name, info, false) != 0 || UnsharedMemory(Name, info, Why);
}

// Whether the running user may map the shared memory Name (the WAL index
// of its database), Info being Name's: SQLite trusts that memory, so one
// who may write it could crash the run. It is the running user's own
// file that no other user may write, and not one SQLite gives away:
// running as root, SQLite makes the shared memory of a database another
// user owns that user's. Why, when not.
bool OwnSharedMemory(const char* Name, const struct stat& Info, std::string* Why)
{
    if (!OwnSideFile(Name, Info, NoOwner, Why) || !UnsharedMemory(Name, Info, Why)) return false;
    const std::string_view name = Name;
    const uid_t owner = ::geteuid() == 0 ? WalOwner(name.substr(0, name.size() - 4)) : 0;
    if (owner == 0 || owner == NoOwner) return true;
    if (Why)
        *Why = std::string(Name) + " is the shared memory of another user's database, which SQLite gives that user when "
                                   "root opens it, so that the user could write the memory the run reads";
    return false;
}

// The same for the file at Name, which may be free.
bool OwnSharedMemory(const char* Name, std::string* Why)
{
    struct stat info {};
    if (LookAt(Name, info, false) == 0) return OwnSharedMemory(Name, info, Why);
    if (errno != ENOENT) {
        if (Why) *Why = std::string(Name) + " cannot be examined: " + std::strerror(errno);
        return false;
    }
    // As the running user would make it.
    info.st_mode = S_IFREG;
    info.st_uid = ::geteuid();
    info.st_nlink = 1;
    return OwnSharedMemory(Name, info, Why);
}

// The super-journal the rollback journal open at Fd names, as SQLite reads
// it at its end: the name, its length and checksum, and the journal's
// magic. '' when it names none; false when the journal cannot be read.
bool NamedSuperJournal(int Fd, std::string& Super)
{
    Super.clear();
    struct stat info {};
    bool read = ::fstat(Fd, &info) == 0 && S_ISREG(info.st_mode);
    constexpr std::array<unsigned char, 8> Magic{0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char tail[16];
    const off_t size = info.st_size;
    if (read && size >= 16 && ::pread(Fd, tail, sizeof tail, size - 16) == sizeof tail &&
        std::memcmp(tail + 8, Magic.data(), Magic.size()) == 0) {
        const auto word = [&](int At) {
            return uint32_t{tail[At]} << 24 | uint32_t{tail[At + 1]} << 16 | uint32_t{tail[At + 2]} << 8 | tail[At + 3];
        };
        const uint32_t length = word(0);
        uint32_t sum = word(4);
        // SQLite reads no name longer than its longest path.
        if (length > 0 && length <= static_cast<uint32_t>(Base->mxPathname) && length <= size - 16) {
            std::string name(length, '\0');
            read = ::pread(Fd, name.data(), length, size - 16 - length) == static_cast<ssize_t>(length);
            for (char c : name) sum -= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
            if (read && sum == 0) Super = name.substr(0, name.find('\0'));
        }
    }
    return read;
}

// Whether the rollback journal Name, open at Fd (Info its), names no
// super-journal but one SQLite would make beside its database. SQLite
// reads the name only from a journal it rolls back, one whose first byte
// is not zero (a journal SQLite just made is empty, one it keeps has its
// head zeroed). Why, when not.
bool NamesOwnSuperJournal(const char* Name, int Fd, const struct stat& Info, std::string* Why)
{
    unsigned char first = 0;
    if (Info.st_size < 16 || ::pread(Fd, &first, 1, 0) != 1 || first == 0) return true;
    std::string super;
    if (!NamedSuperJournal(Fd, super)) {
        *Why = std::string(Name) + " cannot be read";
        return false;
    }
    const std::string_view journal = Name;
    const std::string_view database = journal.substr(0, journal.size() - (EndsWith(journal, "-journal") ? 8 : 0));
    if (super.empty() || (super.size() == database.size() + 12 && super.starts_with(database) && SuperJournalSuffix(super)))
        return true;
    *Why = std::string(Name) + " names the super-journal " + super + ", which SQLite would not make beside the database";
    return false;
}

// The kind of file SQLite opens on this thread through the guard (its
// SQLITE_OPEN_ flags), for the system call that opens it.
thread_local int Opening = 0;

// The shared memory the guard opened last on this thread, until its next
// open: SQLite gives it the database's mode right after.
thread_local int SharedMemoryFd = -1;

// SQLite's system call that sets a file's mode: shared memory gets no
// write bit for its group or others, whatever the database's mode, so
// that no other member of a group that shares the database may write it.
int GuardedModeCall(int Fd, mode_t Mode)
{
    if (Fd >= 0 && Fd == SharedMemoryFd) Mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    return ::fchmod(Fd, Mode);
}

// Keeps why Name was refused, for the error of the statement or connection
// that reached it.
void NoteRefused(const std::string& Why) { KeepRefusedSideFiles(Why); }

// Whether the file SQLite opens as Name is one of its side files, which
// are examined as they are opened: a journal or WAL (Opening says so), or
// shared memory (opened outside the guard's open, by its name).
bool SideFile(std::string_view Name)
{
    return (Opening & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL)) ||
           (Opening == 0 && EndsWith(Name, "-shm"));
}

// Whether the descriptor Fd, just opened for Name, a side file, is
// SQLite's own: a journal of the running user's that names no other
// database's super-journal, a WAL of the running user's or the database's
// owner's, shared memory the run may map (OwnSharedMemory). Examined
// through the descriptor, so that nothing put in its place after the name
// was looked at is taken.
bool OpenedOwnFile(const char* Name, int Fd)
{
    const std::string_view name = Name;
    struct stat info {};
    std::string why;
    if (::fstat(Fd, &info) == 0) {
        if (Opening & SQLITE_OPEN_WAL) {
            const uid_t also = WalOwner(name.substr(0, name.size() - (EndsWith(name, "-wal") ? 4 : 0)));
            if (OwnSideFile(Name, info, also, &why)) return true;
        } else if (Opening == 0) {
            if (OwnSharedMemory(Name, info, &why)) return true;
        } else if (OwnSideFile(Name, info, NoOwner, &why) &&
                   (!(Opening & SQLITE_OPEN_MAIN_JOURNAL) || NamesOwnSuperJournal(Name, Fd, info, &why))) {
            return true;
        }
    }
    NoteRefused(why.empty() ? std::string(Name) + " cannot be examined" : why);
    return false;
}

// The deadline of this thread's opens of SQLite's files (TOpenBound): a
// lease is waited out until then; past it, the open is refused.
thread_local std::chrono::steady_clock::time_point OpenDeadline = std::chrono::steady_clock::time_point::min();

// The name whose open a lease made fail under the deadline then in force:
// SQLite's second try of it (read-only, after a failed read and write) is
// refused at once, so that the refusal stands.
thread_local std::string LeasedName;
thread_local std::chrono::steady_clock::time_point LeasedUnder;

// The file examined at At (O_PATH, Info its), Leaf in Folder, opened with
// Flags without waiting: through /proc, else at its name again, taken only
// where it is the file examined (-1 with errno EAGAIN where it is not). A
// lease another program holds on it, which would hold a waiting open for
// the kernel's lease-break time, is waited out in steps until the open's
// deadline, then refused naming it (Name).
int OpenExamined(int At, int Folder, const std::string& Leaf, bool Magic, const struct stat& Info, int Flags, const char* Name)
{
    bool moved = false;
    const int fd = Rtl::FileLayer::OpenPastLease(
        [&] {
            int fd = OpenAt(AT_FDCWD, ProcName(At).c_str(), Flags | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                // Without /proc: the name in the folder again, and only the file examined taken.
                fd = OpenAt(Folder, Leaf.c_str(), Flags | O_NONBLOCK | O_CLOEXEC | (Magic ? 0 : O_NOFOLLOW));
                struct stat opened {};
                if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != Info.st_dev || opened.st_ino != Info.st_ino)) {
                    ::close(fd);
                    moved = true;
                    errno = ESTALE;
                    return -1;
                }
            }
            return fd;
        },
        OpenDeadline);
    if (moved) {
        errno = EAGAIN;
        return -1;
    }
    if (fd < 0 && errno == EWOULDBLOCK) {
        LeasedName = Name;
        LeasedUnder = OpenDeadline;
        NoteRefused(Rtl::FileLayer::LeaseOutlasted(Name));
        errno = EACCES;
    }
    return fd;
}

// SQLite's system call that opens every file but the folder it syncs: the
// name located (Locate) and the file there examined through a descriptor
// that opens nothing before it is opened, never waiting. A database file
// is a regular file, so that no FIFO, socket, device or folder is ever
// opened and nothing waits for a writer; a side file is one of SQLite's own
// (OpenedOwnFile); any other (a temporary file, the source of randomness)
// a regular file or a device.
int GuardedOpenCall(const char* Name, int Flags, int Mode)
{
    if (!Name) {
        errno = EFAULT;
        return -1;
    }
    if (LeasedName == Name && LeasedUnder == OpenDeadline) {
        errno = EACCES;
        return -1;
    }
    SharedMemoryFd = -1;
    const bool main = Opening & SQLITE_OPEN_MAIN_DB;
    const bool side = !main && SideFile(Name);
    const bool memory = side && Opening == 0;
    // Made without a write bit for others, as GuardedModeCall keeps it.
    if (memory) Mode &= ~(S_IWGRP | S_IWOTH);
    Rtl::TWalkEnd end;
    int key;
    if (const int err = Locate(Name, !(Flags & O_NOFOLLOW), end, key)) {
        errno = err;
        return -1;
    }
    const std::string& leaf = end.Name();
    const int examine = O_PATH | O_CLOEXEC | (end.Magic() ? 0 : O_NOFOLLOW);
    for (int attempt = 1; attempt <= MaxExaminations; ++attempt) {
        int fd = -1;
        const TCloser at{OpenAt(end.Folder(), leaf.c_str(), examine)};
        if (at.Fd < 0) {
            if (errno != ENOENT || !(Flags & O_CREAT)) return -1;
            // A file made here is a regular one.
            fd = OpenAt(end.Folder(), leaf.c_str(), Flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                     static_cast<mode_t>(Mode));
            if (fd < 0 && errno == EEXIST && !(Flags & O_EXCL)) continue;
            if (fd < 0) return -1;
        } else {
            struct stat info {};
            if (::fstat(at.Fd, &info) != 0) return -1;
            const bool kind = S_ISREG(info.st_mode) || (!main && !side && S_ISCHR(info.st_mode));
            if (!kind) {
                if (main) NoteRefused(NoDatabaseFile(Name, info.st_mode));
                else if (side) OpenedOwnFile(Name, at.Fd);
                errno = EACCES;
                return -1;
            }
            if ((Flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
                errno = EEXIST;
                return -1;
            }
            fd = OpenExamined(at.Fd, end.Folder(), leaf, end.Magic(), info, Flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), Name);
            if (fd < 0 && errno == EAGAIN) continue;
            if (fd < 0) return -1;
        }
        // A device reads as SQLite expects: waiting.
        if ((side && !OpenedOwnFile(Name, fd)) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        KeptFolders().Opened(fd, key);
        if (memory) SharedMemoryFd = fd;
        return fd;
    }
    errno = EACCES;
    return -1;
}

// SQLite's system call that closes every file it opened.
int GuardedCloseCall(int Fd)
{
    KeptFolders().Closed(Fd);
    return ::close(Fd);
}

// SQLite's calls that look at a file by name: where Locate says.
int GuardedStatCall(const char* Name, struct stat* Info) { return LookAt(Name, *Info, true); }
int GuardedLstatCall(const char* Name, struct stat* Info) { return LookAt(Name, *Info, false); }

int GuardedAccessCall(const char* Name, int Mode)
{
    Rtl::TWalkEnd end;
    int key;
    if (const int err = Locate(Name, true, end, key)) {
        errno = err;
        return -1;
    }
    return ::faccessat(end.Folder(), end.Name().c_str(), Mode, end.Magic() ? 0 : AT_SYMLINK_NOFOLLOW);
}

// SQLite's call that deletes a file by name: in the folder Locate says.
int GuardedUnlinkCall(const char* Name)
{
    Rtl::TWalkEnd end;
    int key;
    if (const int err = Locate(Name, false, end, key)) {
        errno = err;
        return -1;
    }
    return ::unlinkat(end.Folder(), end.Name().c_str(), 0);
}

// SQLite's call that opens the folder of the file Name, to sync it: the
// folder Locate says, never a name looked up again.
int GuardedOpenDirectory(const char* Name, int* Fd)
{
    Rtl::TWalkEnd end;
    int key;
    *Fd = Locate(Name, false, end, key) == 0 ? OpenAt(end.Folder(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC) : -1;
    return *Fd >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
}

int GuardOpen(sqlite3_vfs*, const char* Name, sqlite3_file* File, int Flags, int* OutFlags)
{
    constexpr int Side = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
    if (Name && (Flags & Side)) {
        const std::string_view name = Name;
        std::string why;
        // A super-journal lists child journals; SQLite opens both kinds under that flag.
        if ((Flags & SQLITE_OPEN_SUPER_JOURNAL) && !EndsWith(name, "-journal") && !SuperJournalSuffix(name)) {
            NoteRefused(std::string(Name) + " is named as a super-journal, which SQLite would not make under that name");
            return SQLITE_CANTOPEN;
        }
        const bool wal = Flags & SQLITE_OPEN_WAL;
        const uid_t also = wal && EndsWith(name, "-wal") ? WalOwner(name.substr(0, name.size() - 4)) : NoOwner;
        if (!OwnSideFile(Name, also, &why) ||
            (wal && EndsWith(name, "-wal") &&
             !OwnSharedMemory((std::string(name.substr(0, name.size() - 4)) + "-shm").c_str(), &why))) {
            NoteRefused(why);
            return SQLITE_CANTOPEN;
        }
    }
    const int kept = std::exchange(Opening, Name ? Flags : 0);
    const int rc = Base->xOpen(Base, Name, File, Flags, OutFlags);
    Opening = kept;
    return rc;
}

// Only side files are ever deleted (in the folder GuardedUnlinkCall says).
int GuardDelete(sqlite3_vfs*, const char* Name, int SyncFolder)
{
    const std::string_view name = Name ? Name : "";
    if (!EndsWith(name, "-journal") && !EndsWith(name, "-wal") && !SuperJournalSuffix(name)) return SQLITE_IOERR_DELETE;
    return Base->xDelete(Base, Name, SyncFolder);
}

// Every database name (Database=, a database attached, VACUUM INTO's) is
// walked once, under the link rule, and SQLite is given the name of its
// folder kept (TKeptFolders), through which all of its files are reached.
int GuardFullPathname(sqlite3_vfs*, const char* Name, int Size, char* Out)
{
    if (!Name || !*Name) return Base->xFullPathname(Base, Name, Size, Out);
    Rtl::TWalkEnd end;
    if (const int err = Rtl::WalkName(Name, true, end)) {
        if (end.RefusedLink())
            NoteRefused(Rtl::ToUtf8(Rtl::Format(Rtl::SFOpenErrorEx, {Rtl::FromOsText(Name), Rtl::SysErrorMessage(Rtl::FileErrorCode(err, Name))})));
        return SQLITE_CANTOPEN;
    }
    const std::string full = KeptFolders().Keep(end);
    if (full.empty() || full.size() >= static_cast<size_t>(Size)) return SQLITE_CANTOPEN;
    std::memcpy(Out, full.c_str(), full.size() + 1);
    return SQLITE_OK;
}

int WatchClock(void* Context)
{
    auto* clock = static_cast<TStatementClock*>(Context);
    if (clock->Deadline == std::chrono::steady_clock::time_point::max() || std::chrono::steady_clock::now() < clock->Deadline)
        return 0;
    clock->Expired = true;
    return 1;
}

thread_local std::string RefusedReason;

}  // namespace

void* SqliteLibrary() noexcept
{
    static void* const library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    return library;
}

bool GuardSqliteFiles(void* Library) noexcept
{
    const auto find = [&](auto& Call, const char* Name) { return FindCall(Library, Call, Name); };
    if (!find(Calls.VfsFind, "sqlite3_vfs_find") || !find(Calls.VfsRegister, "sqlite3_vfs_register") ||
        !find(Calls.VfsUnregister, "sqlite3_vfs_unregister") || !find(Calls.DbFilename, "sqlite3_db_filename") ||
        !find(Calls.ProgressHandler, "sqlite3_progress_handler"))
        return false;
    Base = Calls.VfsFind(nullptr);
    if (!Base || Base->iVersion < 3) return false;
    Platform::Os::StackSqliteFileSystem(Guard, Base, "tessaloom-guard");
    Guard.xOpen = GuardOpen;
    Guard.xDelete = GuardDelete;
    Guard.xFullPathname = GuardFullPathname;
    // The default file system reaches every file through these calls.
    const struct {
        const char* Name;
        sqlite3_syscall_ptr Call;
    } calls[] = {
        {"open", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedOpenCall)},
        {"close", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedCloseCall)},
        {"stat", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedStatCall)},
        {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedLstatCall)},
        {"access", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedAccessCall)},
        {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedUnlinkCall)},
        {"openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedOpenDirectory)},
        {"fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedModeCall)},
    };
    for (const auto& call : calls)
        if (Base->xSetSystemCall(Base, call.Name, call.Call) != SQLITE_OK) return false;
    if (Calls.VfsRegister(&Guard, 1) != SQLITE_OK) return false;
    // No other file system is left for a name to ask for: every file is reached through the guard.
    for (;;) {
        sqlite3_vfs* other = Calls.VfsFind(nullptr);
        while (other == &Guard) other = other->pNext;
        if (!other) return true;
        if (Calls.VfsUnregister(other) != SQLITE_OK) return false;
    }
}

bool HasDatabaseFile(sqlite3* Db) noexcept
{
    const char* file = Calls.DbFilename ? Calls.DbFilename(Db, "main") : nullptr;
    return file && *file;
}

std::string RefusedSideFiles(sqlite3* Db)
{
    const char* file = Calls.DbFilename ? Calls.DbFilename(Db, "main") : nullptr;
    // A database in memory or a temporary one has no side files.
    if (!file || !*file) return {};
    const std::string database = file;
    std::string why;
    const std::string memory = database + "-shm";
    if (!OwnSideFile((database + "-wal").c_str(), WalOwner(database), &why) ||
        !OwnSideFile(memory.c_str(), NoOwner, &why) || !UnsharedMemory(memory.c_str(), &why))
        return why;
    return {};
}

TOpenBound::TOpenBound(int32_t Seconds) noexcept : FKept(OpenDeadline)
{
    OpenDeadline = Seconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(Seconds)
                               : std::chrono::steady_clock::time_point::max();
}

TOpenBound::~TOpenBound() { OpenDeadline = FKept; }

std::string TakeRefusedSideFiles() { return std::exchange(RefusedReason, {}); }
std::string NotedRefusal() { return RefusedReason; }
void KeepRefusedSideFiles(std::string Why) { RefusedReason = std::move(Why); }

bool WatchStatements(sqlite3* Db, TStatementClock* Clock) noexcept
{
    if (!Calls.ProgressHandler) return false;
    Calls.ProgressHandler(Db, StepsBetweenLooks, WatchClock, Clock);
    return true;
}

}  // namespace Platform::Ado
