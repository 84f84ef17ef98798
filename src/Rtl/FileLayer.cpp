// The file layer's shared helpers (FileLayer.h), below both FileOpen and
// WriterLock: descriptors and writes that retry; the kernel's byte locks
// with a deadline (a timer signal to the waiting thread ends the wait);
// opens tried again past another program's lease up to a deadline; and
// the table of named temporary files that every end of the program can
// walk without locks or allocation.
#include "Rtl/FileLayer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Rtl/Exceptions.h"
#include "Rtl/SystemNames.h"

namespace Rtl {

using namespace FileLayer;

namespace {

// ---- saves in progress -------------------------------------------------------------------
//
// A named temporary file (a save's, a lock file's) is entered here before its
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

// The slot numbered Slot: numbers run on from block to block.
TSaveSlot& SlotAt(int Slot) noexcept
{
    TSaveSlotBlock* block = &SaveSlots;
    for (int n = Slot / SlotsPerBlock; n > 0; --n) block = block->Next.load();
    return block->Slots[Slot % SlotsPerBlock];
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


}  // namespace

namespace FileLayer {

std::string ParentOf(const std::string& Path)
{
    size_t end = Path.size();
    while (end > 1 && Path[end - 1] == '/') --end;
    const size_t slash = end == 0 ? std::string::npos : Path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

int OpenRetrying(const char* Path, int Flags, mode_t Mode) noexcept { return OpenAtRetrying(AT_FDCWD, Path, Flags, Mode); }

int OpenAtRetrying(int Folder, const char* Name, int Flags, mode_t Mode) noexcept
{
    int fd;
    do fd = ::openat(Folder, Name, Flags, Mode);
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

std::string FdPath(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

bool ProcFds() noexcept { return ::access("/proc/self/fd", X_OK) == 0; }


int EnterSaveInProgress(int Folder, const std::string& Name) noexcept
{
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

void SaveInProgressMade(int Slot, bool Made) noexcept
{
    if (Slot >= 0) SlotAt(Slot).State.store(Made ? slLive : slFree);
}

bool LeaveSaveInProgress(int Slot) noexcept
{
    if (Slot < 0) return true;
    int expected = slLive;
    return SlotAt(Slot).State.compare_exchange_strong(expected, slFree);
}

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

uint32_t WriteAllAt(int Fd, std::string_view Bytes, int64_t Offset) noexcept
{
    while (!Bytes.empty()) {
        const ssize_t n = ::pwrite(Fd, Bytes.data(), Bytes.size(), static_cast<off_t>(Offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Win32ErrorFromErrno(errno);
        if (n == 0) return ERROR_DISK_FULL;
        Bytes.remove_prefix(static_cast<size_t>(n));
        Offset += n;
    }
    return 0;
}

TFdCloser::~TFdCloser()
{
    if (Fd >= 0) ::close(Fd);
}

bool MountPoint(int Fd, int Folder) noexcept
{
    struct statx file {}, folder {};
    if (::statx(Fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &file) != 0) return false;
    if (file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return file.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    if (::statx(Folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) != 0) return false;
    if ((file.stx_mask & STATX_MNT_ID) && (folder.stx_mask & STATX_MNT_ID)) return file.stx_mnt_id != folder.stx_mnt_id;
    return file.stx_dev_major != folder.stx_dev_major || file.stx_dev_minor != folder.stx_dev_minor;
}

bool SavesEnded() noexcept { return SavesEnding.load(); }
bool UnnamedTemporariesAllowed() noexcept { return UnnamedTemporaries.load(); }
void AllowUnnamedTemporaries(bool Allow) noexcept { UnnamedTemporaries.store(Allow); }

void EndSaves() noexcept { SavesEnding.store(true); }

void RemoveNamedTemporaries() noexcept
{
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

struct flock ByteRange(short Type, off_t Start, off_t Length) noexcept
{
    struct flock range {};
    range.l_type = Type;
    range.l_whence = SEEK_SET;
    range.l_start = Start;
    range.l_len = Length;
    return range;
}

int LockBytes(int Fd, short Type, off_t Start, off_t Length) noexcept
{
    struct flock range = ByteRange(Type, Start, Length);
    return ::fcntl(Fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}

int WaitForBytes(int Fd, short Type, off_t Start, off_t Length, TDeadline Deadline)
{
    int err = LockBytes(Fd, Type, Start, Length);
    if (err != EAGAIN && err != EACCES) return err;
    TDeadlineAlarm alarm(Deadline);
    struct flock range = ByteRange(Type, Start, Length);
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

uint32_t NamingCause(uint32_t Code, const std::string& Text) { return SetOSErrorDetail(Code, FromSystemName(Text)); }

uint32_t FileNotLocked(int Err, const std::string& Path)
{
    if (Err == ETIMEDOUT)
        return NamingCause(ERROR_LOCK_VIOLATION, "the file " + Path + " was locked by another program throughout the wait");
    return NamingCause(Win32ErrorFromErrno(Err), "the file " + Path + " cannot be locked");
}

bool NoLocks(int Err) noexcept { return Err == ENOLCK || Err == EINVAL || Err == EOPNOTSUPP || Err == ENOSYS; }

bool StillAt(int Folder, const std::string& Name, int Fd) noexcept
{
    struct stat held {}, now {};
    return ::fstat(Fd, &held) == 0 && ::fstatat(Folder, Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

uint32_t LockOwnByte(int Fd, short Type, const std::string& Path, TDeadline Deadline)
{
    const int err = WaitForBytes(Fd, Type, OwnLockByte, 1, Deadline);
    // A descriptor the lock cannot take, a file system without locks: nothing to wait for.
    if (err == 0 || err == EBADF || NoLocks(err)) return 0;
    return FileNotLocked(err, Path);
}

uint32_t LockForLoad(int Fd, const std::string& Path, TDeadline Deadline, bool& Beside)
{
    constexpr auto Look = std::chrono::milliseconds(50);
    Beside = false;
    for (;;) {
        int err = LockBytes(Fd, F_RDLCK, OwnLockByte, 1);
        if (err == EAGAIN || err == EACCES) {
            // Whose write lock: an open file's (-1) of the program's byte alone is a writer of the program's.
            struct flock held = ByteRange(F_RDLCK, OwnLockByte, 1);
            if (::fcntl(Fd, F_OFD_GETLK, &held) != 0) {
                err = errno;
            } else if (held.l_type == F_UNLCK) {
                continue;
            } else if (held.l_pid != -1 || held.l_start != OwnLockByte || held.l_len != 1) {
                Beside = true;
                return 0;
            } else {
                // Waited for in slices: another program may lock it once the writer is done.
                const auto now = std::chrono::steady_clock::now();
                err = now >= Deadline ? ETIMEDOUT : WaitForBytes(Fd, F_RDLCK, OwnLockByte, 1, std::min(Deadline, now + Look));
                if (err == ETIMEDOUT && std::chrono::steady_clock::now() < Deadline) continue;
            }
        }
        // A descriptor the lock cannot take, a file system without locks: nothing to wait for.
        if (err == 0 || err == EBADF || NoLocks(err)) return 0;
        if (err == ETIMEDOUT)
            return NamingCause(ERROR_LOCK_VIOLATION, "the file " + Path + " was being written in place throughout the wait");
        return FileNotLocked(err, Path);
    }
}

bool PausedForLease(TDeadline Deadline) noexcept
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= Deadline) return false;
    const auto pause = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20), Deadline - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return true;
}

std::string LeaseOutlasted(const std::string& Name)
{
    return Name + " is under a lease another program holds, which it did not give up within the time-out";
}

}  // namespace FileLayer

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

}  // namespace Rtl
