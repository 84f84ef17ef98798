// TWriterLock over a lock file beside the file and the kernel's byte locks.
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
#include "Rtl/WriterLock.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Strings.h"

namespace Rtl {

using namespace FileLayer;

namespace {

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
    UnicodeString mapped;
    if (const uint32_t code = MapSaveName(Name, mapped)) return code;
    Target = ToOsText(mapped);
    struct stat st {};
    bool exists = false, magic = false;
    if (const int err = ResolveLinks(Target, st, exists, magic)) return FileErrorCode(err, Target);
    if (magic) Target = ToOsText(mapped);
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
    if (UnnamedTemporariesAllowed() && ProcFds()) {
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
    if (SavesEnded()) return ERROR_OPERATION_ABORTED;
    std::string target;
    if (SaveTargetName(Name, target) != 0) return 0;   // the save answers for the name
    const std::string file = NameOf(target);
    if (file.empty()) return 0;
    // Left open once the program's end may use it (for a lock file's temporary name).
    struct TFolder {
        int Fd = -1;
        ~TFolder()
        {
            if (Fd >= 0 && !SavesEnded()) ::close(Fd);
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

}  // namespace Rtl
