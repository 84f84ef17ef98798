// The writers' lock of a file (TWriterLock): writers in other processes and
// threads that read, change and replace one file take turns under it, each
// in the order it came, so that none loses another's change. INI files
// write under it (TIniWriteLock).
#pragma once
#include <cstdint>
#include <string>

#include "Rtl/Types.h"

namespace Rtl {

// An exclusive lock that the writers of one file hold while they read,
// change and replace it, so that writers in other processes and threads
// take turns, each served in the order it came (a waiter that stops moving
// is passed over once the lock has stayed free for a second). It is a lock
// file beside the file a save of it replaces (".NAME.lock"; a name too long
// for that is cut and carries a hash of the whole name), made once and left
// there for good: its presence means nothing, only the kernel's locks on it
// count, and they go with their holder however it ends, so no unlink by
// anyone breaks the lock. The lock file is opened with no link followed,
// relative to the folder, and must be a regular file of one name and no
// data that only those who could replace the file can remove (in a sticky
// folder: owned by root, the folder's owner or a writer of the file);
// another is refused, never removed. A new one is open to just those who
// may write the file (read and write for its owner, group and others where
// they may, and for an access list's users and groups), so a user who may
// only read the file can never hold it; root gives it the file's owner and
// group. Its owner (and root) bring its rights in line with the file's
// writers whenever it takes the lock, and once a save made the file, before
// the lock goes. One that a user who may not write the file may open (its
// rights, or its owner, say so) is replaced by a fresh one where this user
// may replace it, so that whoever holds the old one open holds up no one,
// else refused. The file itself is locked too: with a read lock, which
// waits only for writers that have no lock file; where no lock file can be
// had (a folder that takes no new file), and for a file of several names,
// with a write lock held across the read and the write in place.
class TWriterLock {
public:
    TWriterLock() = default;
    TWriterLock(const TWriterLock&) = delete;
    TWriterLock& operator=(const TWriterLock&) = delete;
    ~TWriterLock() { Release(); }

    // Waits up to WaitMs, in the kernel, for the lock of the file Name. 0
    // with the lock held, or with nothing to hold where no lock can be had
    // (a name the save refuses, a file system without locks: the save goes
    // on alone); 5 for a lock file no writer may use; 33 when the wait ran
    // out; 995 once the program is ending. A failure leaves a cause naming
    // the lock file or the file (SetOSErrorDetail).
    uint32_t Acquire(UnicodeStringView Name, int64_t WaitMs);
    // Leaves the lock; the lock file stays.
    void Release() noexcept;

private:
    int FFd = -1;         // the lock file
    int FFileFd = -1;     // the file itself
    int FFolder = -1;
    bool FNewFile = false;   // no file when the lock was taken
    std::string FName;       // the file's name in FFolder
    std::string FTarget;
};

// Tests: the steps of TWriterLock::Acquire at which the hook set here is
// called, in the acquiring thread: the lock file opened and examined (not
// yet judged), and the writer's turn taken (its wait not yet begun).
enum class TWriterLockStep : uint8_t { wlExamined, wlQueued };
void SetWriterLockHook(void (*Hook)(TWriterLockStep Step)) noexcept;

}  // namespace Rtl
