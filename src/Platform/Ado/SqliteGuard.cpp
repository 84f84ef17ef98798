// The guarding file system, the check of a database's side files as a
// connection opens, and the statements' deadline. SQLite's functions come
// from the library its ODBC driver uses: the program does not link it.
#include "Platform/Ado/SqliteGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "Rtl/Exceptions.h"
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

// Whether Info is that of SQLite's own side file Name: a regular file with
// one name of the running user's or of Also (NoOwner: none). Why, when not.
bool OwnSideFile(const char* Name, const struct stat& Info, uid_t Also, std::string* Why)
{
    const bool owned = Info.st_uid == ::geteuid() || (Also != NoOwner && Info.st_uid == Also);
    if (S_ISREG(Info.st_mode) && owned && Info.st_nlink == 1) return true;
    if (Why) {
        const char* what = S_ISLNK(Info.st_mode)   ? "a symbolic link"
                           : !S_ISREG(Info.st_mode) ? "no regular file"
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

// Who may own a WAL or shared-memory file beside the database Database
// besides the running user: the database's owner (the files of a database
// shared by a group are its owner's or its user's). NoOwner when the
// database cannot be examined.
uid_t WalOwner(std::string_view Database)
{
    struct stat info {};
    return ::stat(std::string(Database).c_str(), &info) == 0 ? info.st_uid : NoOwner;
}

// The kind of file SQLite opens on this thread through the guard (its
// SQLITE_OPEN_ flags), for the system call that opens it.
thread_local int Opening = 0;

// Keeps why Name was refused, for the error of the statement or connection
// that reached it.
void NoteRefused(const std::string& Why) { KeepRefusedSideFiles(Why); }

// Whether the descriptor Fd, just opened for Name, is SQLite's own side
// file where it is one: a journal (Opening says so) of the running user's,
// a WAL (Opening says so) or shared-memory file (opened outside the
// guard's open, by its name) of the running user's or the database's
// owner's. Examined through the descriptor, so that nothing put in its
// place after the name was looked at is taken.
bool OpenedOwnFile(const char* Name, int Fd)
{
    const std::string_view name = Name;
    uid_t also = NoOwner;
    if (Opening & SQLITE_OPEN_WAL) {
        also = WalOwner(name.substr(0, name.size() - (EndsWith(name, "-wal") ? 4 : 0)));
    } else if (Opening == 0 && EndsWith(name, "-shm")) {
        also = WalOwner(name.substr(0, name.size() - 4));
    } else if (!(Opening & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL))) {
        return true;
    }
    struct stat info {};
    std::string why;
    if (::fstat(Fd, &info) == 0 && OwnSideFile(Name, info, also, &why)) return true;
    NoteRefused(why.empty() ? std::string(Name) + " cannot be examined" : why);
    return false;
}

// SQLite's system call that opens every file: the name walked under the
// program's link rule, a side file examined once opened.
int GuardedOpenCall(const char* Name, int Flags, int Mode)
{
    if (!Name) {
        errno = EFAULT;
        return -1;
    }
    std::string path = Name;
    const int fd = Rtl::OpenWalked(path, Flags, static_cast<mode_t>(Mode));
    if (fd < 0) return -1;
    if (OpenedOwnFile(Name, fd)) return fd;
    ::close(fd);
    errno = EACCES;
    return -1;
}

int GuardOpen(sqlite3_vfs*, const char* Name, sqlite3_file* File, int Flags, int* OutFlags)
{
    constexpr int Side = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
    if (Name && (Flags & Side)) {
        const std::string_view name = Name;
        // A super-journal lists child journals; SQLite opens both kinds under that flag.
        if ((Flags & SQLITE_OPEN_SUPER_JOURNAL) && !EndsWith(name, "-journal") && !SuperJournalSuffix(name))
            return SQLITE_CANTOPEN;
        const bool wal = Flags & SQLITE_OPEN_WAL;
        const uid_t also = wal && EndsWith(name, "-wal") ? WalOwner(name.substr(0, name.size() - 4)) : NoOwner;
        std::string why;
        if (!OwnSideFile(Name, also, &why)) {
            NoteRefused(why);
            return SQLITE_CANTOPEN;
        }
        if (wal && EndsWith(name, "-wal")) {
            const std::string memory = std::string(name.substr(0, name.size() - 4)) + "-shm";
            if (!OwnSideFile(memory.c_str(), also, &why)) {
                NoteRefused(why);
                return SQLITE_CANTOPEN;
            }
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

// The super-journal a rollback journal names, as SQLite reads it at its
// end: the name, its length and checksum, and the journal's magic. ''
// when it names none; false when the journal cannot be read.
bool NamedSuperJournal(const std::string& Journal, std::string& Super)
{
    Super.clear();
    const int fd = ::open(Journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat info {};
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    constexpr std::array<unsigned char, 8> Magic{0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char tail[16];
    const off_t size = info.st_size;
    if (read && size >= 16 && ::pread(fd, tail, sizeof tail, size - 16) == sizeof tail &&
        std::memcmp(tail + 8, Magic.data(), Magic.size()) == 0) {
        const auto word = [&](int At) {
            return uint32_t{tail[At]} << 24 | uint32_t{tail[At + 1]} << 16 | uint32_t{tail[At + 2]} << 8 | tail[At + 3];
        };
        const uint32_t length = word(0);
        uint32_t sum = word(4);
        // SQLite reads no name longer than its longest path.
        if (length > 0 && length <= static_cast<uint32_t>(Base->mxPathname) && length <= size - 16) {
            std::string name(length, '\0');
            read = ::pread(fd, name.data(), length, size - 16 - length) == static_cast<ssize_t>(length);
            for (char c : name) sum -= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
            if (read && sum == 0) Super = name.substr(0, name.find('\0'));
        }
    }
    ::close(fd);
    return read;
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
        !find(Calls.DbFilename, "sqlite3_db_filename") || !find(Calls.ProgressHandler, "sqlite3_progress_handler"))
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
    if (Base->xSetSystemCall(Base, "open", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedOpenCall)) != SQLITE_OK)
        return false;
    return Calls.VfsRegister(&Guard, 1) == SQLITE_OK;
}

std::string RefusedSideFiles(sqlite3* Db)
{
    const char* file = Calls.DbFilename ? Calls.DbFilename(Db, "main") : nullptr;
    // A database in memory or a temporary one has no side files.
    if (!file || !*file) return {};
    const std::string database = file;
    const uid_t owner = WalOwner(database);
    std::string why;
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        if (!OwnSideFile((database + suffix).c_str(), suffix[1] == 'j' ? NoOwner : owner, &why)) return why;
    const std::string journal = database + "-journal";
    std::string super;
    if (!NamedSuperJournal(journal, super)) return journal + " cannot be read";
    if (!super.empty() && !(super.size() == database.size() + 12 && super.starts_with(database) && SuperJournalSuffix(super)))
        return journal + " names the super-journal " + super + ", which SQLite would not make beside the database";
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
