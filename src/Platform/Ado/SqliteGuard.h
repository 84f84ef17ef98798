// What a SQLite database handed over may not do through its file and the
// files beside it, and the time its statements may take. A database file
// is a regular file, examined before it is opened, so that no FIFO,
// device or folder is opened and nothing waits for a writer. A database's
// journal, WAL and shared-memory files are SQLite's own only when they are
// regular files with one name: a journal one of the running user's that
// names a super-journal only beside its database, examined as SQLite opens
// it (which it does only to roll it back or to write it, never while
// another connection writes), a WAL one of the running user's or the
// database's owner's, a shared-memory file (the WAL index, memory SQLite
// trusts) one of the running user's that SQLite does not hand to another
// and no other user may write (made so, whatever the database's mode).
// A file system put before SQLite's own, the only one left in the
// process, walks every database name it is handed (Database=, a database
// attached, VACUUM INTO's) once under the program's link rule and keeps the
// folder that walk ended in: SQLite's side files and every call it makes
// by name are reached from that folder's descriptor, never by the name
// again. It refuses every other file as it opens (and again through the
// descriptor it opened), opens none so that it waits (a lease another
// program holds is waited out up to the time-out of the open, then
// refused), deletes none but side files, and a connection checks its
// database's WAL and shared memory before anything is read. Statements are bounded by a deadline
// that SQLite's progress handler watches, so a view or trigger that never
// ends is cut off.
#pragma once
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace Platform::Ado {

// SQLite's library, opened once and left open (the driver's connections
// come later, through the same library): nil where it cannot be had.
void* SqliteLibrary() noexcept;
// Call set to the function Name of Library (a handle of dlopen); false
// where the library has none.
template <class TCall>
bool FindCall(void* Library, TCall& Call, const char* Name) noexcept
{
    Call = reinterpret_cast<TCall>(::dlsym(Library, Name));
    return Call != nullptr;
}

// Puts the guarding file system before SQLite's default, once; Library is
// SQLite's library (a handle of dlopen). False when it cannot be had.
bool GuardSqliteFiles(void* Library) noexcept;

// Why the database Db has opened with side files SQLite may not use ('' when
// it may use them): a WAL or shared-memory file that is no regular file
// with one name, or is another user's (a WAL's owner may also be the
// database's), or shared memory other users may write.
std::string RefusedSideFiles(sqlite3* Db);

// Whether the main database of Db is a file: not one in memory, nor the
// temporary one SQLite opens for an empty name.
bool HasDatabaseFile(sqlite3* Db) noexcept;

// Whether SQLite reads the file name Name as a URI, whose parameters would
// choose the file system, the file's mode and its locks.
constexpr bool ReadAsUri(std::string_view Name) noexcept { return Name.starts_with("file:"); }

// The reason RefusedSideFiles gave for the last connection this thread
// opened, or the guard gave for the last file it refused on this thread
// (a side file, a name behind another user's link), taken ('' when none
// was refused).
std::string TakeRefusedSideFiles();
// The same, left in place.
std::string NotedRefusal();
// Keeps the reason for TakeRefusedSideFiles.
void KeepRefusedSideFiles(std::string Why);
// Why a file of Mode (no regular one) named Name is no database file:
// "NAME is a FIFO, not a database file".
std::string NoDatabaseFile(std::string_view Name, unsigned Mode);

// The time this thread's opens of SQLite's files (a database, its side
// files) may wait, while it lives, for another program to give up a lease
// it holds on one (Seconds from now; 0: no limit). An open never waits in
// the kernel for a lease; without a bound, a file under one is refused at
// once, naming it.
class TOpenBound {
public:
    explicit TOpenBound(int32_t Seconds) noexcept;
    TOpenBound(const TOpenBound&) = delete;
    TOpenBound& operator=(const TOpenBound&) = delete;
    ~TOpenBound();

private:
    std::chrono::steady_clock::time_point FKept;
};

// The deadline of the statements of one connection: SQLite interrupts a
// statement still running past it.
struct TStatementClock {
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    bool Expired = false;
};

// Has SQLite watch Clock for every statement of Db. False when it cannot.
bool WatchStatements(sqlite3* Db, TStatementClock* Clock) noexcept;

// Sets Clock's deadline Seconds from now (0: none) while it lives.
class TStatementBound {
public:
    TStatementBound(TStatementClock* Clock, int32_t Seconds) noexcept : FClock(Clock)
    {
        if (!FClock) return;
        FKept = FClock->Deadline;
        FClock->Expired = false;
        FClock->Deadline = Seconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(Seconds)
                                       : std::chrono::steady_clock::time_point::max();
    }
    TStatementBound(const TStatementBound&) = delete;
    TStatementBound& operator=(const TStatementBound&) = delete;
    ~TStatementBound()
    {
        if (FClock) FClock->Deadline = FKept;
    }

private:
    TStatementClock* FClock;
    std::chrono::steady_clock::time_point FKept{};
};

}  // namespace Platform::Ado
