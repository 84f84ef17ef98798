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

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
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

// What a file that is no regular one is, for the reason it is refused.
const char* KindOf(mode_t Mode)
{
    return S_ISLNK(Mode)                     ? "a symbolic link"
           : S_ISFIFO(Mode)                  ? "a FIFO"
           : S_ISSOCK(Mode)                  ? "a socket"
           : S_ISCHR(Mode) || S_ISBLK(Mode) ? "a device"
           : S_ISDIR(Mode)                   ? "a folder"
                                             : "no regular file";
}

}  // namespace

std::string NoDatabaseFile(std::string_view Name, unsigned Mode)
{
    return std::string(Name) + " is " + KindOf(static_cast<mode_t>(Mode)) + ", not a database file";
}

namespace {

// Whether Info is that of SQLite's own side file Name: a regular file with
// one name of the running user's or of Also (NoOwner: none). Why, when not.
bool OwnSideFile(const char* Name, const struct stat& Info, uid_t Also, std::string* Why)
{
    const bool owned = Info.st_uid == ::geteuid() || (Also != NoOwner && Info.st_uid == Also);
    if (S_ISREG(Info.st_mode) && owned && Info.st_nlink == 1) return true;
    if (Why) {
        const char* what = !S_ISREG(Info.st_mode)     ? KindOf(Info.st_mode)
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
    if (::lstat(Name, &info) != 0) {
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
    return ::stat(std::string(Database).c_str(), &info) == 0 ? info.st_uid : NoOwner;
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
    return ::lstat(Name, &info) != 0 || UnsharedMemory(Name, info, Why);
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
    if (::lstat(Name, &info) == 0) return OwnSharedMemory(Name, info, Why);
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

// The database file Name as SQLite opens it (Flags, and Mode for a new
// one): only a regular file, examined before it is opened for reading or
// writing, so that no FIFO, socket, device or folder is ever opened and
// nothing waits for a writer. Reached through a descriptor of its walked
// name that opens nothing, and then opened again through that descriptor.
int OpenDatabaseFile(const char* Name, int Flags, mode_t Mode)
{
    for (int attempt = 1; attempt <= Rtl::FileLayer::MaxExaminations; ++attempt) {
        std::string path = Name;
        const int at = Rtl::OpenWalked(path, O_PATH | O_CLOEXEC | (Flags & O_NOFOLLOW));
        if (at < 0) {
            if (errno != ENOENT || !(Flags & O_CREAT)) return -1;
            // A file made here is a regular one.
            path = Name;
            const int made = Rtl::OpenWalked(path, Flags | O_EXCL, Mode);
            if (made >= 0 || errno != EEXIST) return made;
            continue;
        }
        struct stat info {};
        if (::fstat(at, &info) != 0) {
            const int err = errno;
            ::close(at);
            errno = err;
            return -1;
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(at);
            NoteRefused(NoDatabaseFile(Name, info.st_mode));
            errno = EACCES;
            return -1;
        }
        const int flags = (Flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC;
        int fd = ::open(Rtl::FileLayer::FdPath(at).c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            // Without /proc: the walked name again, never waiting, and only the file examined taken.
            fd = Rtl::OpenWalked(path, flags | O_NONBLOCK | O_NOFOLLOW);
            struct stat opened {};
            if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino ||
                            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
                ::close(fd);
                ::close(at);
                continue;
            }
        }
        const int err = errno;
        ::close(at);
        errno = err;
        return fd;
    }
    errno = EACCES;
    return -1;
}

// SQLite's system call that opens every file: the name walked under the
// program's link rule, a database file examined before it is opened, a
// side file once opened, without waiting for a writer.
int GuardedOpenCall(const char* Name, int Flags, int Mode)
{
    if (!Name) {
        errno = EFAULT;
        return -1;
    }
    SharedMemoryFd = -1;
    if (Opening & SQLITE_OPEN_MAIN_DB) return OpenDatabaseFile(Name, Flags, static_cast<mode_t>(Mode));
    const bool side = SideFile(Name);
    const bool memory = side && Opening == 0;
    // Made without a write bit for others, as GuardedModeCall keeps it.
    if (memory) Mode &= ~(S_IWGRP | S_IWOTH);
    // Only an open for reading and writing never waits on a FIFO: any other
    // (a side file read, the folder SQLite syncs) is made not to, and a
    // FIFO it reached is refused.
    const bool mayWait = (Flags & O_ACCMODE) != O_RDWR && !(Flags & O_NONBLOCK);
    std::string path = Name;
    const int fd = Rtl::OpenWalked(path, Flags | (mayWait ? O_NONBLOCK : 0), static_cast<mode_t>(Mode));
    if (fd < 0) return -1;
    struct stat st {};
    const bool kept = side ? OpenedOwnFile(Name, fd) : !mayWait || (::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode));
    if (kept && (!mayWait || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)) {
        if (memory) SharedMemoryFd = fd;
        return fd;
    }
    ::close(fd);
    errno = EACCES;
    return -1;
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

// Only side files are ever deleted, and never through another user's link.
int GuardDelete(sqlite3_vfs*, const char* Name, int SyncFolder)
{
    const std::string_view name = Name ? Name : "";
    if (!EndsWith(name, "-journal") && !EndsWith(name, "-wal") && !SuperJournalSuffix(name)) return SQLITE_IOERR_DELETE;
    std::string path(name);
    if (Rtl::WalkName(path, false) != 0) return SQLITE_IOERR_DELETE;
    return Base->xDelete(Base, path.c_str(), SyncFolder);
}

int GuardAccess(sqlite3_vfs*, const char* Name, int Flags, int* Out) { return Base->xAccess(Base, Name, Flags, Out); }

// Every name SQL hands over (a database attached, VACUUM INTO's) is walked
// under the link rule before SQLite resolves it, which follows every link.
int GuardFullPathname(sqlite3_vfs*, const char* Name, int Size, char* Out)
{
    if (!Name || !*Name) return Base->xFullPathname(Base, Name, Size, Out);
    std::string path = Name;
    if (const uint32_t code = Rtl::WalkName(path)) {
        NoteRefused(Rtl::ToUtf8(Rtl::Format(Rtl::SFOpenErrorEx, {Rtl::FromOsText(Name), Rtl::SysErrorMessage(code)})));
        return SQLITE_CANTOPEN;
    }
    return Base->xFullPathname(Base, path.c_str(), Size, Out);
}
void* GuardDlOpen(sqlite3_vfs*, const char* Name) { return Base->xDlOpen(Base, Name); }
void GuardDlError(sqlite3_vfs*, int Size, char* Out) { Base->xDlError(Base, Size, Out); }
void (*GuardDlSym(sqlite3_vfs*, void* Library, const char* Symbol))(void) { return Base->xDlSym(Base, Library, Symbol); }
void GuardDlClose(sqlite3_vfs*, void* Library) { Base->xDlClose(Base, Library); }
int GuardRandomness(sqlite3_vfs*, int Size, char* Out) { return Base->xRandomness(Base, Size, Out); }
int GuardSleep(sqlite3_vfs*, int Microseconds) { return Base->xSleep(Base, Microseconds); }
int GuardCurrentTime(sqlite3_vfs*, double* Out) { return Base->xCurrentTime(Base, Out); }
int GuardGetLastError(sqlite3_vfs*, int Size, char* Out) { return Base->xGetLastError(Base, Size, Out); }
int GuardCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* Out) { return Base->xCurrentTimeInt64(Base, Out); }
int GuardSetSystemCall(sqlite3_vfs*, const char* Name, sqlite3_syscall_ptr Call)
{
    return Base->xSetSystemCall(Base, Name, Call);
}
sqlite3_syscall_ptr GuardGetSystemCall(sqlite3_vfs*, const char* Name) { return Base->xGetSystemCall(Base, Name); }
const char* GuardNextSystemCall(sqlite3_vfs*, const char* Name) { return Base->xNextSystemCall(Base, Name); }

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
    Guard = *Base;
    Guard.iVersion = 3;
    Guard.pNext = nullptr;
    Guard.zName = "tessaloom-guard";
    Guard.pAppData = nullptr;
    Guard.xOpen = GuardOpen;
    Guard.xDelete = GuardDelete;
    Guard.xAccess = GuardAccess;
    Guard.xFullPathname = GuardFullPathname;
    Guard.xDlOpen = GuardDlOpen;
    Guard.xDlError = GuardDlError;
    Guard.xDlSym = GuardDlSym;
    Guard.xDlClose = GuardDlClose;
    Guard.xRandomness = GuardRandomness;
    Guard.xSleep = GuardSleep;
    Guard.xCurrentTime = GuardCurrentTime;
    Guard.xGetLastError = GuardGetLastError;
    Guard.xCurrentTimeInt64 = GuardCurrentTimeInt64;
    Guard.xSetSystemCall = GuardSetSystemCall;
    Guard.xGetSystemCall = GuardGetSystemCall;
    Guard.xNextSystemCall = GuardNextSystemCall;
    // The default file system opens every file through this call.
    if (Base->xSetSystemCall(Base, "open", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedOpenCall)) != SQLITE_OK ||
        Base->xSetSystemCall(Base, "fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedModeCall)) != SQLITE_OK)
        return false;
    if (Calls.VfsRegister(&Guard, 1) != SQLITE_OK) return false;
    // No other file system is left for a name to ask for: every file is reached through the guard.
    for (;;) {
        sqlite3_vfs* other = Calls.VfsFind(nullptr);
        while (other == &Guard) other = other->pNext;
        if (!other) return true;
        if (Calls.VfsUnregister(other) != SQLITE_OK) return false;
    }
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
