// The writers' lock of a file (TWriterLock): writers in other processes and
// threads that read, change and replace one file take turns under it, each
// in the order it came, so that none loses another's change. INI files
// write under it (TIniWriteLock).
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "Rtl/Types.h"

namespace Rtl {

class TWalkEnd;

// An exclusive lock that the writers of one file hold while they read,
// change and replace it, so that writers in other processes and threads
// take turns, each served in the order it came (a waiter that stops moving
// is passed over once the lock has stayed free for a second). The name is
// resolved once, by Acquire: the read and the save of the writer go to the
// very file the lock was taken for (TFileSave::BeginLocked), whatever the
// name leads to meanwhile. It is a lock file beside the file a save of it
// replaces (".NAME.lock"; a name too long for that is cut and carries 128
// bits of a SHA-256 hash of the whole name), made once and left there for
// good: its presence means nothing, only the kernel's locks on it count,
// and they go with their holder however it ends, so no unlink by anyone
// breaks the lock. The lock file is opened with no link followed, relative
// to the folder, and must be a regular file of no data that only those who
// could replace the file can remove (in a sticky folder: owned by root, the
// folder's owner or a writer of the file); another is refused, never
// removed, with a cause saying what to delete. A new one is open to just
// those who may write the file (read and write for its owner, group and
// others where they may, and for an access list's users and groups; for a
// file not there yet, the user making it), so a user who may only read the
// file can never hold it; root gives it the file's owner and group. Its
// owner (and root) widen its rights to the file's writers whenever it takes
// the lock, and once a save made the file, before the lock goes; it is
// never narrowed in place. One that a user who may not write the file may
// open (its rights, or its owner, say so), or that has other names, is
// replaced where this user may replace it, else refused: its rights are
// narrowed, a fresh one renamed over it with its lock held, and a writer
// that still holds the old one is given a second to finish, so that no
// holder of the old one holds up anyone. The file itself is locked too (the
// program's own byte of it, OwnLockByte, which no other program locks):
// with a read lock, which waits only for writers that write it in place;
// those take a write lock (where no lock file can be had, for a file of
// several names, and where the save writes it in place: MakeExclusive)
// held across the read and the write. A name through /proc (/dev/fd/N)
// locks the file it opens, with a write lock.
class TWriterLock {
public:
    TWriterLock() = default;
    TWriterLock(const TWriterLock&) = delete;
    TWriterLock& operator=(const TWriterLock&) = delete;
    ~TWriterLock() { Release(); }

    // Waits up to WaitMs, in the kernel, for the lock of the file Name. 0
    // with the lock held, or with nothing to hold where no lock can be had
    // (a name the save refuses, one of a folder, a device or a FIFO, a file
    // system without locks: the save goes on alone); 5 for a lock file no writer may use; 33 when the wait ran
    // out; 995 once the program is ending. A failure leaves a cause naming
    // the lock file or the file (SetOSErrorDetail).
    uint32_t Acquire(UnicodeStringView Name, int64_t WaitMs);
    // Leaves the lock; the lock file stays.
    void Release() noexcept;

    // What Acquire found, for the read and the save of that very file:
    // whether it resolved the name (else the save answers for the name).
    bool Holds() const noexcept { return FFolder >= 0 || FMagic; }
    // The folder, opened once, and the file's name in it.
    int FolderFd() const noexcept { return FFolder; }
    const std::string& FileName() const noexcept { return FName; }
    // The system name of the file (a link's target; a name in /proc kept).
    const std::string& TargetName() const noexcept { return FTarget; }
    // Whether the name is a link in /proc to an open file.
    bool Magic() const noexcept { return FMagic; }
    // The entry at the name when the lock was taken; null for none.
    const struct stat* Examined() const noexcept { return FExists ? &FExamined : nullptr; }
    // The file itself, open for reading; -1 when it cannot be read so.
    int ReadableFd() const noexcept { return FReadable ? FFileFd : -1; }
    // Makes the lock on the file itself a write lock (the file is about to
    // be written in place), waiting up to the deadline Acquire was given
    // for readers: 0, or 33 with a cause.
    uint32_t MakeExclusive();

private:
    uint32_t AcquireOpenFile(TWalkEnd& End, const std::chrono::steady_clock::time_point& Deadline);

    int FFd = -1;         // the lock file
    int FFileFd = -1;     // the file itself
    int FFolder = -1;
    bool FNewFile = false;   // no file when the lock was taken
    bool FMagic = false;
    bool FExists = false;
    bool FReadable = false;
    bool FExclusive = false;
    struct stat FExamined {};
    std::chrono::steady_clock::time_point FDeadline;
    std::string FName;       // the file's name in FFolder
    std::string FTarget;
};

// Tests: the steps of TWriterLock::Acquire at which the hook set here is
// called, in the acquiring thread: the lock file opened and examined (not
// yet judged), and the writer's turn taken (its wait not yet begun).
enum class TWriterLockStep : uint8_t { wlExamined, wlQueued };
void SetWriterLockHook(void (*Hook)(TWriterLockStep Step)) noexcept;

}  // namespace Rtl
