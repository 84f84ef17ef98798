// What the units of the file layer share (FileOpen, WriterLock, NameWalk),
// and no one else but SQLite's guard of its files and the working copies'
// databases, which are opened past a lease as the file layer's files are:
// descriptors that close themselves, the
// kernel's byte locks waited for up to a deadline, opens waited past
// another program's lease up to a deadline, and the table of named temporary
// files that the program's end removes (RemoveSavesInProgress), which a
// lock file's temporary name enters as a save's does. Defined in
// FileLayer.cpp, below them.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Rtl/Types.h"

namespace Rtl::FileLayer {

inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_FILE_INVALID = 1006;
inline constexpr size_t NameMax = 255;   // bytes of one name in a folder
// A code of ours for a name that changed while it was examined.
inline constexpr uint32_t NameChanged = ~uint32_t{0};
inline constexpr int MaxExaminations = 8;

std::string ParentOf(const std::string& Path);
std::string NameOf(const std::string& Path);
std::string JoinPath(const std::string& Folder, const std::string& Name);
// open and openat, tried again when a signal cuts them short: the
// descriptor, or -1 with errno.
int OpenRetrying(const char* Path, int Flags, mode_t Mode) noexcept;
int OpenAtRetrying(int Folder, const char* Name, int Flags, mode_t Mode = 0) noexcept;
// The name under /proc that reaches the file open at Fd.
std::string FdPath(int Fd);
// Whether open files can be reached by their /proc names. Asked each time:
// a mount namespace may hide /proc from a running program.
bool ProcFds() noexcept;

// Closes a descriptor when it goes.
struct TFdCloser {
    int Fd = -1;
    TFdCloser() = default;
    explicit TFdCloser(int AFd) noexcept : Fd(AFd) {}
    TFdCloser(const TFdCloser&) = delete;
    TFdCloser& operator=(const TFdCloser&) = delete;
    ~TFdCloser();
};

// Whether the file open at Fd is the root of a mount of its own (a file
// bind-mounted on its name), beside the folder open at Folder: a rename
// cannot replace it.
bool MountPoint(int Fd, int Folder) noexcept;

// Writes Bytes whole to Fd: 0 or the code of the failure.
uint32_t WriteAll(int Fd, std::string_view Bytes) noexcept;
// Writes Bytes whole at Offset of Fd: 0 or the code of the failure.
uint32_t WriteAllAt(int Fd, std::string_view Bytes, int64_t Offset) noexcept;

// Whether the program's end has begun: no save may begin.
bool SavesEnded() noexcept;
// The program's end begins: no save may begin from now on.
void EndSaves() noexcept;
// Whether unnamed temporary files may be used (UseUnnamedTemporaries).
bool UnnamedTemporariesAllowed() noexcept;
void AllowUnnamedTemporaries(bool Allow) noexcept;

// ---- the kernel's locks of open files -----------------------------------------------------

using TDeadline = std::chrono::steady_clock::time_point;
// How long a writer waits for its turn or for readers, and a reader for a
// write in place.
inline constexpr int64_t LockWaitMs = 30000;

// The byte of a file that the program's own writers and loads lock, and no
// other program: a write in place write-locks it, a load and a writer that
// replaces the file read-lock it. It lies far past any content, so that a
// lock of another program (a record's bytes, the whole file) is told apart
// from the program's own by its range.
inline constexpr off_t OwnLockByte = INT64_MAX - 0x544C;

// The lock (Type) of Length bytes (0: to the end, however far) at Start.
struct flock ByteRange(short Type, off_t Start, off_t Length) noexcept;
// Sets (F_WRLCK, F_RDLCK) or drops (F_UNLCK) the lock of Length bytes (0:
// to the end, however far) at Start of Fd without waiting: 0 or errno.
int LockBytes(int Fd, short Type, off_t Start, off_t Length) noexcept;
// Locks (Type) Length bytes at Start of Fd, waiting in the kernel up to
// Deadline: 0, ETIMEDOUT, or the errno of the lock.
int WaitForBytes(int Fd, short Type, off_t Start, off_t Length, TDeadline Deadline);
// Whether a lock call's errno says the file system has no locks.
bool NoLocks(int Err) noexcept;
// Locks (Type) the program's own byte of the file open at Fd, waiting up
// to Deadline: 0 (also where no lock can be had: a file system without
// locks, a descriptor that cannot take that lock), or 33 when the wait ran
// out, with a cause naming Path (the file's system name).
uint32_t LockOwnByte(int Fd, short Type, const std::string& Path, TDeadline Deadline);
// Takes the readers' shared lock of the file open at Fd (its own byte) for
// a load, waiting up to Deadline for the program's own writers, whose
// locks are locks of open files (they name no process) of that byte alone.
// Another program's lock (lockf, flock's kin, fcntl of any range, its own
// byte included when the lock reaches past it) holds up no load: 0 with
// Beside set and no lock taken. 33 when the wait ran out, with a cause
// naming Path.
uint32_t LockForLoad(int Fd, const std::string& Path, TDeadline Deadline, bool& Beside);
// The code of a lock of the file Path that failed with Err (33 when the
// wait ran out), with a cause naming it.
uint32_t FileNotLocked(int Err, const std::string& Path);
// Whether the file open at Fd is still the one at Name in Folder.
bool StillAt(int Folder, const std::string& Name, int Fd) noexcept;
// Leaves Code's cause Text, whose files are named by their system names as
// the program names files (a backslash and bytes outside UTF-8 escaped).
uint32_t NamingCause(uint32_t Code, const std::string& Text);

// ---- leases -------------------------------------------------------------------------------

// Whether an open that another program's lease held up may be tried again
// before Deadline: true after a pause of 20 ms (or what is left of it).
bool PausedForLease(TDeadline Deadline) noexcept;

// Open, an open that does not wait (O_NONBLOCK), tried again while another
// program's lease on the file holds it up (EWOULDBLOCK: an open that waits
// would wait for the holder to give it up, or for the kernel to break it,
// fs.lease-break-time, 45 s), until Deadline. The descriptor, or -1 with
// errno: EWOULDBLOCK where the lease outlasted Deadline.
template <class TOpen>
int OpenPastLease(TOpen&& Open, TDeadline Deadline)
{
    for (;;) {
        const int fd = Open();
        if (fd >= 0 || errno != EWOULDBLOCK) return fd;
        if (!PausedForLease(Deadline)) {
            errno = EWOULDBLOCK;
            return -1;
        }
    }
}

// Why an open of Name (a system name) was refused for a lease that
// outlasted its time-out.
std::string LeaseOutlasted(const std::string& Name);

// ---- named temporary files --------------------------------------------------------------

inline constexpr int SlotNoRoom = -1;   // no memory for another block
inline constexpr int SlotEnding = -2;
// A fresh temporary name for a file beside Name: a dot, as much of Name as
// fits whole characters, a dot and random digits.
std::string TemporaryName(const std::string& Name);
// Removes the named temporary files entered (once the end has begun).
void RemoveNamedTemporaries() noexcept;
// The slot of Name in Folder, about to be made; SlotNoRoom (it must not be
// made) or SlotEnding (it must not make the name).
int EnterSaveInProgress(int Folder, const std::string& Name) noexcept;
// The name of the slot was made, or not.
void SaveInProgressMade(int Slot, bool Made) noexcept;
// The slot's name is gone: false when the end claimed it first, which may
// still use its folder.
bool LeaveSaveInProgress(int Slot) noexcept;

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

}  // namespace Rtl::FileLayer

namespace Rtl {
// Declared for all in FileOpen.h.
uint32_t FileErrorCode(int Errno, const std::string& Path);
}  // namespace Rtl
