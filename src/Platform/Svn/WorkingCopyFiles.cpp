// The walk of a working copy's path, its root found through the folders
// the kernel holds open, the databases held open while libsvn reads, and
// the file system put before SQLite's default for libsvn's names. SQLite
// is the library libsvn uses (the same shared object).
#include "Platform/Svn/WorkingCopyFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>

#include "Platform/Os/SqliteLayers.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileLayer.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/NameWalk.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Svn {

namespace {

constexpr std::string_view ProcFds = "/proc/self/fd/";
// How often a path that keeps changing while it is examined is walked.
constexpr int MaxExaminations = 8;
// Place's answer where a folder moved while it was examined: walked again.
constexpr uint32_t NameChanged = DatabaseLeased - 1;

thread_local TWorkingCopyPlace* Current = nullptr;

std::string FdName(int Fd) { return std::string(ProcFds) + std::to_string(Fd); }

// The name the kernel gives the folder open at Fd ('' where /proc cannot say).
std::string KernelName(int Fd)
{
    char link[PATH_MAX + 1];
    const ssize_t n = ::readlink(FdName(Fd).c_str(), link, PATH_MAX);
    if (n <= 0 || n >= PATH_MAX || link[0] != '/') return {};
    return std::string(link, static_cast<size_t>(n));
}

bool SameFile(const struct stat& A, const struct stat& B) noexcept { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

int OpenAt(int Folder, const char* Name, int Flags) noexcept
{
    int fd;
    do fd = ::openat(Folder, Name, Flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A descriptor closed when it goes, unless taken.
struct TFd {
    int Fd = -1;
    explicit TFd(int AFd = -1) noexcept : Fd(AFd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
    int Take() noexcept { return std::exchange(Fd, -1); }
};

// The Win32 code of a walk or look-up that failed with Err.
uint32_t PathFailure(int Err, const std::string& Path)
{
    if (Err == ENOENT || Err == ENOTDIR) return 2;
    if (Err == EACCES) return 5;
    return Rtl::FileErrorCode(Err, Path);
}

// Leaf in Folder opened as SQLite opens a database (for writing where the
// user may write, else for reading), never waiting for a lease in the
// kernel: a lease another program holds is tried again until Deadline.
// 0 with Fd open, or errno (EWOULDBLOCK once the deadline passed).
int OpenUnleased(int Folder, const char* Leaf, std::chrono::steady_clock::time_point Deadline, int& Fd)
{
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    Fd = Rtl::FileLayer::OpenPastLease(
        [&] {
            const int fd = OpenAt(Folder, Leaf, O_RDWR | Flags);
            if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return OpenAt(Folder, Leaf, O_RDONLY | Flags);
            return fd;
        },
        Deadline);
    return Fd >= 0 ? 0 : errno;
}

// The databases the working-copy walks of the process hold open, by file:
// while one is open for writing no lease can be taken on it (and while
// one is open for reading, no lease that holds up a reader). They are
// closed only when no walk uses the file any more, since closing any
// descriptor of a file drops the locks every SQLite connection of the
// process holds on it.
class THeldDatabases {
public:
    using TKey = std::pair<dev_t, ino_t>;

    // Holds Leaf in Folder open: 0 with Key set, or errno as OpenUnleased.
    int Hold(int Folder, const char* Leaf, std::chrono::steady_clock::time_point Deadline, TKey& Key)
    {
        struct stat info {};
        if (::fstatat(Folder, Leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        {
            const std::lock_guard guard(FLock);
            if (const auto held = FFiles.find({info.st_dev, info.st_ino}); held != FFiles.end()) {
                ++held->second.Users;
                Key = held->first;
                return 0;
            }
        }
        int fd = -1;
        if (const int err = OpenUnleased(Folder, Leaf, Deadline, fd)) return err;
        if (::fstat(fd, &info) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        const std::lock_guard guard(FLock);
        Key = {info.st_dev, info.st_ino};
        TFile& file = FFiles[Key];
        file.Fds.push_back(fd);
        ++file.Users;
        return 0;
    }

    void Release(const TKey& Key)
    {
        const std::lock_guard guard(FLock);
        const auto held = FFiles.find(Key);
        if (held == FFiles.end() || --held->second.Users > 0) return;
        for (const int fd : held->second.Fds) ::close(fd);
        FFiles.erase(held);
    }

private:
    struct TFile {
        std::vector<int> Fds;
        int Users = 0;
    };
    std::mutex FLock;
    std::map<TKey, TFile> FFiles;
};

THeldDatabases& HeldDatabases()
{
    static THeldDatabases* held = new THeldDatabases;   // used by walks that may outlive static destruction
    return *held;
}

// A name under /proc/self/fd: the folder's descriptor and the rest after it.
bool UnderProcFd(const char* Name, int& Folder, std::string_view& Rest)
{
    const std::string_view name = Name;
    if (!name.starts_with(ProcFds)) return false;
    size_t at = ProcFds.size();
    int fd = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && fd < 1000000) fd = fd * 10 + (name[at++] - '0');
    if (at == ProcFds.size() || at >= name.size() || name[at] != '/') return false;
    Folder = fd;
    Rest = name.substr(at + 1);
    return !Rest.empty();
}

// ---- the file system before SQLite's default -------------------------------------------
//
// It is SQLite's default one, forwarding every call to the one that was
// the default before it, but for the names of libsvn's databases while a
// place is current on the thread: those are walked from their folder and
// opened without waiting for a lease.

sqlite3_vfs Layer{};

int LayerOpen(sqlite3_vfs* Vfs, const char* Name, sqlite3_file* File, int Flags, int* OutFlags)
{
    int folder;
    std::string_view rest;
    if (Current && Name && UnderProcFd(Name, folder, rest) && !Current->Unleased(Name)) return SQLITE_CANTOPEN;
    return Os::Below(Vfs)->xOpen(Os::Below(Vfs), Name, File, Flags, OutFlags);
}

int LayerFullPathname(sqlite3_vfs* Vfs, const char* Name, int Size, char* Out)
{
    int folder;
    std::string_view rest;
    if (!Current || !Name || !UnderProcFd(Name, folder, rest))
        return Os::Below(Vfs)->xFullPathname(Os::Below(Vfs), Name, Size, Out);
    std::string walked;
    if (!Current->Resolve(folder, rest, walked) || walked.size() >= static_cast<size_t>(Size)) return SQLITE_CANTOPEN;
    std::copy(walked.c_str(), walked.c_str() + walked.size() + 1, Out);
    return SQLITE_OK;
}

// Puts the layer before SQLite's default, once: false when it cannot.
bool LayerInstalled()
{
    static const bool installed = [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base || base->iVersion < 3) return false;
        Os::StackSqliteFileSystem(Layer, base, "tessaloom-working-copy");
        Layer.xOpen = LayerOpen;
        Layer.xFullPathname = LayerFullPathname;
        return sqlite3_vfs_register(&Layer, 1) == SQLITE_OK;
    }();
    return installed;
}

}  // namespace

// ---- TWorkingCopyPlace -----------------------------------------------------------------

TWorkingCopyPlace::TWorkingCopyPlace() : FOuter(std::exchange(Current, this)) {}

TWorkingCopyPlace::~TWorkingCopyPlace()
{
    Current = FOuter;
    LetGo();
}

void TWorkingCopyPlace::LetGo()
{
    for (const auto& key : FHeld) HeldDatabases().Release(key);
    for (const auto& folder : FFolders) ::close(folder.first);
    FHeld.clear();
    FFolders.clear();
    FRoot = -1;
    FTarget.clear();
    FRootName.clear();
}

uint32_t TWorkingCopyPlace::Find(const std::string& Path)
{
    if (!LayerInstalled()) return 50;
    FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(DatabaseOpenSeconds);
    for (int attempt = 1; attempt <= MaxExaminations; ++attempt) {
        // What the last attempt held goes: the path is walked afresh.
        LetGo();

        Rtl::TWalkEnd end;
        if (const int err = Rtl::WalkName(Path, false, end)) return PathFailure(err, Path);
        const std::string& leaf = end.Name();
        uint32_t code;
        if (leaf == "." || leaf == "..") {
            TFd start{OpenAt(end.Folder(), leaf.c_str(), O_PATH | O_DIRECTORY)};
            if (start.Fd < 0) return PathFailure(errno, Path);
            code = Place(start.Take(), {});
        } else {
            struct stat info {};
            if (::fstatat(end.Folder(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return PathFailure(errno, Path);
            if (S_ISDIR(info.st_mode)) {
                TFd start{OpenAt(end.Folder(), leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW)};
                struct stat opened {};
                if (start.Fd < 0 && errno != ENOTDIR && errno != ELOOP && errno != ENOENT) return PathFailure(errno, Path);
                code = start.Fd >= 0 && ::fstat(start.Fd, &opened) == 0 && SameFile(opened, info) ? Place(start.Take(), {})
                                                                                                  : NameChanged;
            } else if (S_ISLNK(info.st_mode)) {
                // A link in a working copy is an item of it, as libsvn reads
                // it; any other is followed, as libsvn follows it, by the walk.
                code = FindRoot(end.Folder());
                if (code == 0 && InWorkingCopy()) {
                    code = Place(::fcntl(end.Folder(), F_DUPFD_CLOEXEC, 0), leaf);
                } else if (code == 0) {
                    Rtl::TWalkEnd to;
                    TFd target{Rtl::OpenWalkedAt(end.Folder(), leaf, O_PATH | O_CLOEXEC, 0, &to)};
                    if (target.Fd < 0) return PathFailure(errno, Path);
                    struct stat followed {};
                    if (::fstat(target.Fd, &followed) != 0) return PathFailure(errno, Path);
                    code = S_ISDIR(followed.st_mode) ? Place(target.Take(), {}) : Place(to.TakeFolder(), to.Name());
                }
            } else {
                code = Place(::fcntl(end.Folder(), F_DUPFD_CLOEXEC, 0), leaf);
            }
        }
        if (code != NameChanged) return code;
    }
    return 5;
}

// Finds the working copy's root from the folder open at From up: the first
// folder whose .svn/wc.db is there, as libsvn looks for it, held open.
uint32_t TWorkingCopyPlace::FindRoot(int From)
{
    TFd here{::fcntl(From, F_DUPFD_CLOEXEC, 0)};
    if (here.Fd < 0) return Rtl::Win32ErrorFromErrno(errno);
    for (;;) {
        Rtl::TWalkEnd database;
        const int err = Rtl::WalkNameAt(here.Fd, ".svn/wc.db", true, database);
        if (err == 0) {
            THeldDatabases::TKey key;
            const int opened = HeldDatabases().Hold(database.Folder(), database.Name().c_str(), FDeadline, key);
            if (opened == EWOULDBLOCK) {
                const std::string folder = KernelName(database.Folder());
                return Leased((folder.empty() ? ".svn" : folder) + "/" + database.Name());
            }
            // A database that is there but cannot be opened is the root's too: libsvn says why.
            if (opened != ENOENT) {
                if (opened == 0) FHeld.push_back(key);
                FRoot = Keep(here.Take());
                return 0;
            }
        } else if (err != ENOENT && err != ENOTDIR) {
            return PathFailure(err, ".svn");
        }
        TFd up{OpenAt(here.Fd, "..", O_PATH | O_DIRECTORY)};
        struct stat at {}, above {};
        if (up.Fd < 0 || ::fstat(here.Fd, &at) != 0 || ::fstat(up.Fd, &above) != 0 || SameFile(at, above)) return 0;
        std::swap(here.Fd, up.Fd);
    }
}

// Start (taken) is the folder of the path, Leaf its last component in it
// ('' for the folder itself): libsvn's name of it, under /proc/self/fd of
// the root, and the root's. NameChanged where a folder between them moved.
uint32_t TWorkingCopyPlace::Place(int Start, const std::string& Leaf)
{
    TFd start{Start};
    if (start.Fd < 0) return Rtl::Win32ErrorFromErrno(errno);
    if (!InWorkingCopy())
        if (const uint32_t code = FindRoot(start.Fd); code != 0 || !InWorkingCopy()) return code;
    struct stat root {}, viaProc {}, folder {};
    if (::fstat(FRoot, &root) != 0 || ::fstat(start.Fd, &folder) != 0) return Rtl::Win32ErrorFromErrno(errno);
    // Without /proc no name leads to a folder open.
    if (::stat(FdName(FRoot).c_str(), &viaProc) != 0 || !SameFile(root, viaProc)) return 50;
    std::string relative;
    if (!SameFile(root, folder)) {
        // The folders from the root down to the path's, as the kernel names
        // them, walked again from the root without a link.
        const std::string rootName = KernelName(FRoot), folderName = KernelName(start.Fd);
        const std::string prefix = rootName == "/" ? rootName : rootName + "/";
        if (rootName.empty() || !folderName.starts_with(prefix)) return NameChanged;
        relative = folderName.substr(prefix.size());
        TFd here{::fcntl(FRoot, F_DUPFD_CLOEXEC, 0)};
        for (size_t at = 0; at < relative.size() && here.Fd >= 0;) {
            const size_t slash = std::min(relative.find('/', at), relative.size());
            TFd next{OpenAt(here.Fd, relative.substr(at, slash - at).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW)};
            std::swap(here.Fd, next.Fd);
            at = slash + 1;
        }
        struct stat reached {};
        if (here.Fd < 0 || ::fstat(here.Fd, &reached) != 0 || !SameFile(reached, folder)) return NameChanged;
    }
    FRootName = FdName(FRoot);
    FTarget = FRootName + (relative.empty() ? "" : "/" + relative) + (Leaf.empty() ? "" : "/" + Leaf);
    return 0;
}

int TWorkingCopyPlace::Keep(int Fd)
{
    FFolders.emplace_back(Fd, KernelName(Fd));
    return Fd;
}

uint32_t TWorkingCopyPlace::Leased(const std::string& Name)
{
    FRefusal = Rtl::FileLayer::LeaseOutlasted(Name) + ": the working copy is not read";
    return DatabaseLeased;
}

bool TWorkingCopyPlace::Resolve(int Folder, std::string_view Rest, std::string& Name)
{
    Rtl::TWalkEnd end;
    if (const int err = Rtl::WalkNameAt(Folder, std::string(Rest), true, end)) {
        if (err == EACCES) {
            const std::string name = Shown(FdName(Folder) + "/" + std::string(Rest));
            FRefusal = Rtl::ToUtf8(Rtl::Format(Rtl::SFOpenErrorEx, {Rtl::FromOsText(name), Rtl::SysErrorMessage(5)}));
        }
        return false;
    }
    Name = FdName(Keep(end.TakeFolder())) + "/" + end.Name();
    return true;
}

bool TWorkingCopyPlace::Unleased(const char* Name)
{
    THeldDatabases::TKey key;
    const int err = HeldDatabases().Hold(AT_FDCWD, Name, FDeadline, key);
    if (err == 0) FHeld.push_back(key);
    if (err != EWOULDBLOCK) return true;
    Leased(Shown(Name));
    return false;
}

std::string TWorkingCopyPlace::Shown(std::string Text) const
{
    for (const auto& [fd, name] : FFolders) {
        if (name.empty()) continue;
        const std::string given = FdName(fd);
        for (size_t at = Text.find(given); at != std::string::npos; at = Text.find(given, at)) {
            const size_t after = at + given.size();
            if (after < Text.size() && Text[after] >= '0' && Text[after] <= '9') {
                at = after;
                continue;
            }
            Text.replace(at, given.size(), name);
            at += name.size();
        }
    }
    return Text;
}

}  // namespace Platform::Svn
