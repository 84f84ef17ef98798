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
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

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

// The lock file's byte locks, and its content: the next turn's number.
constexpr off_t GateByte = 0, HeldByte = 1, FirstTurnByte = 2;
constexpr uint64_t TurnLimit = uint64_t(1) << 62;
constexpr size_t LockContentSize = 8;

// SHA-256 (FIPS 180-4) of Bytes: a name's hash that no one can make two
// names share.
std::array<uint8_t, 32> Sha256(std::string_view Bytes)
{
    static constexpr uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
        0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
        0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
        0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
        0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
        0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto rotr = [](uint32_t X, int N) { return X >> N | X << (32 - N); };
    std::string message(Bytes);
    const uint64_t bits = uint64_t{Bytes.size()} * 8;
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56) message += '\0';
    for (int i = 7; i >= 0; --i) message += static_cast<char>(bits >> (8 * i));
    for (size_t block = 0; block < message.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{static_cast<uint8_t>(message[block + 4 * i])} << 24 | uint32_t{static_cast<uint8_t>(message[block + 4 * i + 1])} << 16 |
                   uint32_t{static_cast<uint8_t>(message[block + 4 * i + 2])} << 8 | static_cast<uint8_t>(message[block + 4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// The lock file of the file Name: hidden beside it, ".NAME" and Suffix. A
// name too long for that keeps the start that fits in whole characters,
// padded, and 128 bits of a SHA-256 hash of the whole name, to exactly the
// longest name a folder takes: names cut alike differ by their hashes,
// which no one can make agree, and no uncut form is that long, so that
// distinct files never share a lock file.
std::string LockFileName(const std::string& Name, std::string_view Suffix = ".lock")
{
    if (1 + Name.size() + Suffix.size() < NameMax) return '.' + Name + std::string(Suffix);
    const std::array<uint8_t, 32> hash = Sha256(Name);
    std::string digits = ".";
    for (int i = 0; i < 16; ++i) {
        static constexpr char Hex[] = "0123456789abcdef";
        digits += Hex[hash[i] >> 4];
        digits += Hex[hash[i] & 15];
    }
    const size_t room = NameMax - 1 - digits.size() - Suffix.size();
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

// The access list of the file open at Fd, as its bytes; empty for none.
std::string AclOf(int Fd)
{
    return AttributeValue([&](void* Value, size_t Size) { return ::fgetxattr(Fd, AclAttribute, Value, Size); });
}

// The rights of Acl's mask entry, which bounds every entry of the group
// class; all rights where there is none.
uint16_t MaskRights(const std::vector<TAclEntry>& Acl)
{
    uint16_t mask = 7;
    for (const TAclEntry& e : Acl)
        if (e.Tag == AclMask) mask = e.Rights;
    return mask;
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

// The writers of the file Name in Folder.
TWriters WritersOf(int Folder, const std::string& Name)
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
    // The access list of the file examined: through its /proc name, else
    // through the file opened anew there and checked to be it.
    const std::string self = ProcFds() ? FdPath(file.Fd) : std::string();
    TFdCloser readable;
    struct stat opened {};
    if (self.empty()) readable.Fd = ::openat(Folder, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool same = readable.Fd >= 0 && ::fstat(readable.Fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    const std::vector<TAclEntry> acl = ParseAcl(AttributeValue([&](void* Value, size_t Size) -> ssize_t {
        if (!self.empty()) return ::getxattr(self.c_str(), AclAttribute, Value, Size);
        if (same) return ::fgetxattr(readable.Fd, AclAttribute, Value, Size);
        errno = ENODATA;
        return -1;
    }));
    if (acl.empty()) {
        if (st.st_mode & S_IWGRP) writers.Groups.push_back(st.st_gid);
        return writers;
    }
    const uint16_t mask = MaskRights(acl);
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
    const std::string current = AclOf(Fd);
    if (!Rights.Acl.empty()) {
        // An access list written sets the mode bits too; a file system without them takes the mode alone.
        if (current == Rights.Acl || ::fsetxattr(Fd, AclAttribute, Rights.Acl.data(), Rights.Acl.size(), 0) == 0) return;
    } else if (!current.empty()) {
        ::fremovexattr(Fd, AclAttribute);
    }
    if ((St.st_mode & 07777) != Rights.Mode || !current.empty()) ::fchmod(Fd, Rights.Mode);
}

// Who besides root may open a file of Mode, access list Acl (its bytes),
// Owner and Group: its owner (who may give it any rights), the users and
// groups its rights let read or write it, everyone.
struct TOpeners {
    std::vector<uid_t> Users;
    std::vector<gid_t> Groups;
    bool Everyone = false;
};

TOpeners OpenersOf(mode_t Mode, const std::string& Acl, uid_t Owner, gid_t Group)
{
    TOpeners openers{{Owner}, {}, (Mode & 06) != 0};
    const std::vector<TAclEntry> acl = ParseAcl(Acl);
    if (acl.empty()) {
        if (Mode & 060) openers.Groups.push_back(Group);
        return openers;
    }
    const uint16_t mask = MaskRights(acl);
    for (const TAclEntry& e : acl) {
        if (!(e.Rights & mask & AclReadWrite)) continue;
        if (e.Tag == AclUser) openers.Users.push_back(e.Id);
        if (e.Tag == AclGroupObj) openers.Groups.push_back(Group);
        if (e.Tag == AclGroup) openers.Groups.push_back(e.Id);
    }
    return openers;
}

// Whether Wider lets open everyone Narrower lets.
bool Covers(const TOpeners& Wider, const TOpeners& Narrower)
{
    if (Wider.Everyone) return true;
    if (Narrower.Everyone) return false;
    const auto in = [](const auto& List, auto Id) { return std::find(List.begin(), List.end(), Id) != List.end(); };
    return std::all_of(Narrower.Users.begin(), Narrower.Users.end(), [&](uid_t User) { return User == 0 || in(Wider.Users, User); }) &&
           std::all_of(Narrower.Groups.begin(), Narrower.Groups.end(), [&](gid_t Group) { return in(Wider.Groups, Group); });
}

// Settles the owner and rights of the lock file at Fd where this user may:
// root gives it the file's owner and group, its owner gives it the file's
// group where that group writes (and the owner is of it); its rights follow
// the file's writers, given before the owner changes so that no writer is
// shut out on the way. Another user's is left as it is, and so is one that
// would be narrowed: whoever has it open keeps it open, so narrowing is a
// replacement (ReplaceLockFile), never a change of rights.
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
    const TLockRights rights = LockRightsFor(Writers, owner, group);
    const std::string acl = AclOf(Fd);
    if (!Covers(OpenersOf(rights.Mode, rights.Acl, owner, group), OpenersOf(st.st_mode, acl, st.st_uid, st.st_gid))) return;
    SetLockRights(Fd, st, rights);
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
// one. A file not there yet has this user for its one writer.
std::string NonWriterAccess(int Fd, const struct stat& St, const struct stat& Folder, const TWriters& Writers,
                            const std::string& Path)
{
    if (Writers.OthersWrite) return {};
    const std::string notWriting = " may not write " + Path;
    if (!OwnerIsAWriter(St, Folder, Writers)) return "belongs to user " + std::to_string(St.st_uid) + ", who" + notWriting;
    if (St.st_mode & 06) return "is open to all users, though not all may write " + Path;
    const auto group = [&](gid_t Group) { return "is open to group " + std::to_string(Group) + ", which" + notWriting; };
    const std::vector<TAclEntry> acl = ParseAcl(AclOf(Fd));
    if (acl.empty()) return (St.st_mode & 060) && !Writers.HasGroup(St.st_gid) ? group(St.st_gid) : std::string();
    const uint16_t mask = MaskRights(acl);
    for (const TAclEntry& e : acl) {
        if (!(e.Rights & mask & AclReadWrite)) continue;
        if (e.Tag == AclUser && e.Id != 0 && e.Id != Writers.Owner && !Writers.HasUser(e.Id))
            return "is open to user " + std::to_string(e.Id) + ", who" + notWriting;
        if (e.Tag == AclGroupObj && !Writers.HasGroup(St.st_gid)) return group(St.st_gid);
        if (e.Tag == AclGroup && !Writers.HasGroup(e.Id)) return group(e.Id);
    }
    return {};
}

// Codes of a lock file that cannot serve, with a cause naming it and what
// to delete (Path being the file it guards).
uint32_t LockFileRefused(const std::string& LockPath, const std::string& Why, const std::string& Path)
{
    return NamingCause(ERROR_ACCESS_DENIED,
                            "the lock file " + LockPath + " " + Why + "; delete it when no program is writing " + Path);
}
uint32_t LockFileChanged(const std::string& LockPath, const std::string& Why)
{
    NamingCause(ERROR_ACCESS_DENIED, "the lock file " + LockPath + " " + Why);
    return NameChanged;
}

// The code of a lock that failed with Err (33 when the wait ran out), with
// a cause naming the lock file at LockPath.
uint32_t LockFileNotLocked(int Err, const std::string& LockPath)
{
    if (Err == ETIMEDOUT)
        return NamingCause(ERROR_LOCK_VIOLATION, "the lock file " + LockPath + " was held by another writer throughout the wait");
    return NamingCause(Win32ErrorFromErrno(Err), "the lock file " + LockPath + " cannot be locked");
}

// The code of a lock file there that the open refused with Errno, with a
// cause naming it (and its owner, with Folder and Name where they tell).
uint32_t LockFileUnopened(int Errno, const std::string& LockPath, const std::string& Path, int Folder = -1,
                          const std::string& Name = {})
{
    struct stat st {};
    const std::string owner = Folder >= 0 && ::fstatat(Folder, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                  ? "of user " + std::to_string(st.st_uid) + " "
                                  : std::string();
    switch (Errno) {
    case ELOOP: return LockFileRefused(LockPath, owner + "is a symbolic link", Path);
    case EACCES:
    case EPERM: return LockFileRefused(LockPath, owner + "is not open to this user", Path);
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EOPNOTSUPP: return LockFileRefused(LockPath, owner + "is not a regular file", Path);
    default: return NamingCause(FileErrorCode(Errno, LockPath), "the lock file " + LockPath + " cannot be opened");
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
        return NamingCause(FileErrorCode(Err, LockPath), "the lock file " + LockPath + " cannot be made");
    };
    if (UnnamedTemporariesAllowed() && ProcFds()) {
        Fd = OpenAtRetrying(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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
        Fd = OpenAtRetrying(Folder, Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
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

// Whether this user may replace the lock file St in the folder Folder (a
// name in a folder it may write; in a sticky one, its own or the folder's,
// or as root).
bool MayReplace(int Folder, const struct stat& St) noexcept
{
    struct stat folder {};
    if (::fstat(Folder, &folder) != 0 || ::faccessat(Folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
    const uid_t self = ::geteuid();
    return !(folder.st_mode & S_ISVTX) || self == 0 || self == St.st_uid || self == folder.st_uid;
}

// How long a replacement waits for a writer that holds the old lock file.
constexpr auto FormerWriterGrace = std::chrono::seconds(1);

// Replaces the lock file open at Old, which Why says others may open or
// reach, by a fresh one made for the file's Writers, so that no one who
// holds the old one holds up anyone: the fresh one is made under a staging
// name (".NAME.lock~") with its held byte locked, the old one's rights are
// narrowed so that no one opens it anew, the fresh one is renamed over it,
// and only then is a writer that holds the old one given a second to
// finish. Replacers take turns through the staging name: one found there
// is another replacer's, whose held byte is waited for, or one a replacer
// left when it ended, which is taken over; anything else there is refused.
// 0 with Fd the fresh one, its held byte held; NameChanged when another
// replaced it first; else the code of a refusal naming Why.
uint32_t ReplaceLockFile(int Folder, const std::string& File, const std::string& LockName, const std::string& LockPath,
                         const std::string& Path, const TWriters& Writers, int Old, const std::string& Why, FileLayer::TDeadline Deadline,
                         int& Fd)
{
    const std::string staging = LockFileName(File, ".lock~");
    const std::string stagingPath = JoinPath(ParentOf(LockPath), staging);
    const auto refused = [&] { return LockFileRefused(LockPath, Why + ", and this user cannot replace it", Path); };
    struct stat old {};
    if (::fstat(Old, &old) != 0) return NamingCause(Win32ErrorFromErrno(errno), "the lock file " + LockPath + " cannot be examined");
    if (!MayReplace(Folder, old)) return refused();
    TFdCloser fresh;
    for (int attempt = 1;; ++attempt) {
        const uint32_t code = MakeLockFile(Folder, staging, stagingPath, Writers, fresh.Fd, true);
        if (code == 0) break;
        if (code == NoLockHere) return refused();
        if (code != NameChanged) return code;
        if (attempt == MaxExaminations) return ERROR_ACCESS_DENIED;
        fresh.Fd = OpenAtRetrying(Folder, staging.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fresh.Fd < 0 && errno == ENOENT) continue;
        if (fresh.Fd < 0) return LockFileUnopened(errno, stagingPath, Path, Folder, staging);
        struct stat st {}, folder {};
        if (::fstat(fresh.Fd, &st) != 0 || ::fstat(Folder, &folder) != 0)
            return NamingCause(Win32ErrorFromErrno(errno), "the lock file " + stagingPath + " cannot be examined");
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > static_cast<off_t>(LockContentSize) ||
            !OwnedByAWriter(st, folder, Writers) || !NonWriterAccess(fresh.Fd, st, folder, Writers, Path).empty())
            return LockFileRefused(stagingPath, "of user " + std::to_string(st.st_uid) + " is no lock file of the writers of " + Path, Path);
        if (const int err = WaitForBytes(fresh.Fd, F_WRLCK, HeldByte, 1, Deadline)) return LockFileNotLocked(err, stagingPath);
        // Its replacer is done: the lock file is a fresh one.
        if (!StillAt(Folder, staging, fresh.Fd)) return LockFileChanged(LockPath, "was replaced");
        SettleLockFile(fresh.Fd, Writers);
        break;
    }
    // No one opens the old one anew; whoever has it open keeps it, but not
    // the name. One of other names is left as it is, for them.
    if (old.st_nlink == 1 && (::geteuid() == 0 || ::geteuid() == old.st_uid)) {
        ::fremovexattr(Old, AclAttribute);
        ::fchmod(Old, 0600);
    }
    uint32_t code = 0;
    if (!StillAt(Folder, LockName, Old))
        code = LockFileChanged(LockPath, "was replaced");
    else if (::renameat(Folder, staging.c_str(), Folder, LockName.c_str()) != 0)
        code = errno == EPERM || errno == EACCES ? refused()
                                                 : NamingCause(FileErrorCode(errno, LockPath), "the lock file " + LockPath + " cannot be replaced");
    if (code != 0) {
        ::unlinkat(Folder, staging.c_str(), 0);
        return code;
    }
    // A writer that took the old lock before is given a moment to finish;
    // one that holds it longer is no writer at work.
    WaitForBytes(Old, F_RDLCK, HeldByte, 1, std::min(Deadline, std::chrono::steady_clock::now() + FormerWriterGrace));
    Fd = std::exchange(fresh.Fd, -1);
    return 0;
}

// Opens the lock file LockName in Folder for the Writers of the file File
// there (Path), making it where there is none, and examines it: 0 with Fd
// open on a lock file the writers may use (its owner and rights settled
// where this user may; Held set when it is a fresh replacement whose held
// byte this writer holds already), NameChanged to look again (it went
// meanwhile, or another replaced it), NoLockHere for a folder that takes no
// new file, else the code of a lock file no writer may use, with a cause
// naming it.
uint32_t OpenLockFile(int Folder, const std::string& File, const std::string& LockName, const std::string& LockPath,
                      const std::string& Path, const TWriters& Writers, FileLayer::TDeadline Deadline, int& Fd, bool& Held)
{
    Held = false;
    Fd = OpenAtRetrying(Folder, LockName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0 && errno == ENOENT) {
        const uint32_t code = MakeLockFile(Folder, LockName, LockPath, Writers, Fd);
        if (code == 0) AtWriterLockStep(TWriterLockStep::wlExamined);
        return code;
    }
    if (Fd < 0) return LockFileUnopened(errno, LockPath, Path);
    struct stat st {}, folder {};
    if (::fstat(Fd, &st) != 0 || ::fstat(Folder, &folder) != 0)
        return NamingCause(Win32ErrorFromErrno(errno), "the lock file " + LockPath + " cannot be examined");
    AtWriterLockStep(TWriterLockStep::wlExamined);
    if (!S_ISREG(st.st_mode)) return LockFileRefused(LockPath, "is not a regular file", Path);
    if (st.st_nlink == 0) return LockFileChanged(LockPath, "keeps changing");
    if (st.st_size > static_cast<off_t>(LockContentSize)) return LockFileRefused(LockPath, "holds data: it is no lock file", Path);
    if (!OwnedByAWriter(st, folder, Writers))
        return LockFileRefused(LockPath, "belongs to user " + std::to_string(st.st_uid) + ", who may not write " + Path, Path);
    // Rights narrowed on it would not close it to those who have it open, nor
    // to those who reach it by another name: it is replaced.
    const std::string why = st.st_nlink > 1 ? std::string("has other names") : NonWriterAccess(Fd, st, folder, Writers, Path);
    if (!why.empty()) {
        TFdCloser old{std::exchange(Fd, -1)};
        const uint32_t code = ReplaceLockFile(Folder, File, LockName, LockPath, Path, Writers, old.Fd, why, Deadline, Fd);
        Held = code == 0;
        return code;
    }
    SettleLockFile(Fd, Writers);
    return 0;
}

// Whether no one holds the held byte of the lock file open at Fd.
bool HeldByteFree(int Fd) noexcept
{
    struct flock range = ByteRange(F_WRLCK, HeldByte, 1);
    return ::fcntl(Fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK;
}

// Waits as WaitForBytes does for a write lock of the bytes of other turns,
// but gives up (EBUSY) once the held byte has stayed free for a second
// meanwhile: their holder is not moving (stopped while it waits), and the
// writers after it compete for the held byte alone.
int WaitBehindOthers(int Fd, off_t Start, off_t Length, FileLayer::TDeadline Deadline)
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
int TakeTurn(int Fd, FileLayer::TDeadline Deadline)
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

// The file itself, as a writer found and locked it.
struct TFileItself {
    int Fd = -1;              // open for reading and writing where this user may
    bool Readable = false;
    bool Exclusive = false;   // write-locked
    bool Exists = false;      // an entry at the name, which St describes
    struct stat St {};
};

// Opens the file at Name in Folder (no link followed, unless Follow: a
// link in /proc) for reading and writing where this user may, else for
// either.
// Answers the descriptor, or -1 with errno; Readable tells how.
int OpenFileItself(int Folder, const std::string& Name, bool Follow, bool& Readable)
{
    int fd = -1;
    for (const int access : {O_RDWR, O_RDONLY, O_WRONLY}) {
        fd = OpenAtRetrying(Folder, Name.c_str(), access | (Follow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        Readable = access != O_WRONLY;
        if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
    }
    return fd;
}

// Locks the file Name in Folder itself, waiting up to Deadline: with a
// write lock for a writer without a lock file (Alone), for a file of
// several names or mounted on its own and where this user may not read the
// file, else with a read lock. 0 with File describing what is at the name, File.Fd open on a
// regular file (and holding the lock where the file system has locks), or
// -1 where there is none or this user may not open it (the save answers
// for itself); ETIMEDOUT, or the errno of the lock.
int LockFileItself(int Folder, const std::string& Name, bool Alone, FileLayer::TDeadline Deadline, TFileItself& File)
{
    for (bool again = false;; again = true) {
        // The name changes under a writer as others replace the file; each new one is locked anew.
        if (again && std::chrono::steady_clock::now() >= Deadline) return ETIMEDOUT;
        TFileItself file;
        file.Exists = ::fstatat(Folder, Name.c_str(), &file.St, AT_SYMLINK_NOFOLLOW) == 0;
        if (!file.Exists || !S_ISREG(file.St.st_mode)) {
            File = file;
            return 0;
        }
        TFdCloser opened;
        opened.Fd = OpenFileItself(Folder, Name, false, file.Readable);
        if (opened.Fd < 0 && (errno == ENOENT || errno == ELOOP)) continue;
        struct stat now {};
        if (opened.Fd >= 0 && ::fstat(opened.Fd, &now) != 0) return errno;
        if (opened.Fd >= 0 && (now.st_dev != file.St.st_dev || now.st_ino != file.St.st_ino)) continue;
        if (opened.Fd >= 0) {
            file.St = now;
            // Those that the save writes in place and that no lock file alone guards write-lock it from the start.
            file.Exclusive = Alone || now.st_nlink > 1 || !file.Readable || MountPoint(opened.Fd, Folder);
            const int err = WaitForBytes(opened.Fd, file.Exclusive ? F_WRLCK : F_RDLCK, OwnLockByte, 1, Deadline);
            // A write lock wants a descriptor open for writing: one that may not write has nothing to lock.
            if (err == EBADF) {
                ::close(std::exchange(opened.Fd, -1));
            } else if (NoLocks(err)) {
                file.Exclusive = false;
            } else if (err != 0) {
                return err;
            } else if (!StillAt(Folder, Name, opened.Fd)) {
                continue;
            }
        }
        file.Fd = std::exchange(opened.Fd, -1);
        File = file;
        return 0;
    }
}

}  // namespace

void SetWriterLockHook(void (*Hook)(TWriterLockStep)) noexcept { WriterLockHook.store(Hook); }

// A name through /proc (/dev/fd/N) names an open file, not a place: no
// lock file can be had for it, and the file it opens (End's name, which the
// kernel follows) is write-locked, as a writer without a lock file locks it.
uint32_t TWriterLock::AcquireOpenFile(TWalkEnd& End, const FileLayer::TDeadline& Deadline)
{
    TFdCloser file;
    file.Fd = OpenFileItself(End.Folder(), End.Name(), true, FReadable);
    struct stat st {};
    // A device takes the content as a stream; a file not to be opened answers for itself.
    if (file.Fd < 0 || ::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const int err = WaitForBytes(file.Fd, F_WRLCK, OwnLockByte, 1, Deadline);
    if (err != 0 && err != EBADF && !NoLocks(err)) return FileNotLocked(err, End.Path());
    FFileFd = std::exchange(file.Fd, -1);
    FExclusive = err == 0;
    FMagic = true;
    FExists = true;
    FExamined = st;
    FName = End.Name();
    FTarget = End.Path();
    FFolder = End.TakeFolder();
    return 0;
}

uint32_t TWriterLock::Acquire(UnicodeStringView Name, int64_t WaitMs)
{
    Release();
    if (SavesEnded()) return ERROR_OPERATION_ABORTED;
    FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(WaitMs, 0));
    // One walk of the name, links at its end followed as a save follows
    // them: the folder it ends in, opened once, and the name there serve
    // the lock, the read and the save. A name the save refuses is the
    // save's to answer for.
    std::string mapped;
    TWalkEnd end;
    if (ToSystemName(Name, mapped) != 0 || WalkName(mapped, true, end) != 0) return 0;
    if (end.Magic()) return AcquireOpenFile(end, FDeadline);
    // A folder, a device, a FIFO: no file of writers, no lock file beside it.
    struct stat st {};
    if (mapped.ends_with('/') || (::fstatat(end.Folder(), end.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)))
        return 0;
    const std::string file = end.Name();
    const std::string target = end.Path();
    // Left open once the program's end may use it (for a lock file's temporary name).
    struct TFolder {
        int Fd = -1;
        ~TFolder()
        {
            if (Fd >= 0 && !SavesEnded()) ::close(Fd);
        }
    } folder;
    folder.Fd = end.TakeFolder();
    const std::string lockName = LockFileName(file);
    const std::string lockPath = JoinPath(ParentOf(target), lockName);
    // What was found is what the read and the save go to.
    const auto hold = [&](TFdCloser& Lock, TFileItself& Itself, bool NewFile) {
        FFd = std::exchange(Lock.Fd, -1);
        FFileFd = std::exchange(Itself.Fd, -1);
        FReadable = Itself.Readable;
        FExclusive = Itself.Exclusive;
        FExists = Itself.Exists;
        FExamined = Itself.St;
        FFolder = std::exchange(folder.Fd, -1);
        FName = file;
        FTarget = target;
        FNewFile = NewFile;
        return 0u;
    };
    for (int changes = 1;; ++changes) {
        const TWriters writers = WritersOf(folder.Fd, file);
        TFdCloser lock;
        bool held = false;
        uint32_t code = OpenLockFile(folder.Fd, file, lockName, lockPath, target, writers, FDeadline, lock.Fd, held);
        if (code == 0 && !held) {
            const int err = TakeTurn(lock.Fd, FDeadline);
            // A file system without locks: the save goes on alone.
            if (NoLocks(err)) {
                TFileItself itself;
                LockFileItself(folder.Fd, file, false, FDeadline, itself);
                return hold(lock, itself, !writers.Exists);
            }
            if (err != 0) return LockFileNotLocked(err, lockPath);
            // Still at its name: one removed or replaced meanwhile holds no one off.
            if (!StillAt(folder.Fd, lockName, lock.Fd)) code = LockFileChanged(lockPath, "keeps changing");
        }
        if (code == 0 || code == NoLockHere) {
            // The file itself: where no lock file can be had (a folder that takes no new file), the lock.
            TFileItself itself;
            if (const int err = LockFileItself(folder.Fd, file, code == NoLockHere, FDeadline, itself)) return FileNotLocked(err, target);
            return hold(lock, itself, !writers.Exists);
        }
        if (code != NameChanged) return code;
        // One that keeps changing is refused, with the cause of the last change.
        if (changes == MaxExaminations) return ERROR_ACCESS_DENIED;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

uint32_t TWriterLock::MakeExclusive()
{
    if (FFileFd < 0 || FExclusive) return 0;
    const int err = WaitForBytes(FFileFd, F_WRLCK, OwnLockByte, 1, FDeadline);
    // A descriptor that may not write, a file system without locks: the save answers, or goes on alone.
    if (err != 0 && err != EBADF && !NoLocks(err)) return FileNotLocked(err, FTarget);
    FExclusive = err == 0;
    return 0;
}

void TWriterLock::Release() noexcept
{
    // The save made the file: its writers may use the lock file before the lock goes.
    if (FFd >= 0 && FNewFile) {
        try {
            SettleLockFile(FFd, WritersOf(FFolder, FName));
        } catch (...) {
        }
    }
    if (FFileFd >= 0) ::close(std::exchange(FFileFd, -1));
    if (FFd >= 0) ::close(std::exchange(FFd, -1));
    if (FFolder >= 0) ::close(std::exchange(FFolder, -1));
    FNewFile = FMagic = FExists = FReadable = FExclusive = false;
    FExamined = {};
    FName.clear();
    FTarget.clear();
}

}  // namespace Rtl
