// CreateFile over open(2): the file is opened without truncation first, then
// checked (its kind, the read-only rule, the share table), and only then
// truncated, so a refused open never changes the file. Content reads go by
// offset up to the size taken at the open.
#include "Rtl/FileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ShareMask = FILE_SHARE_READ | FILE_SHARE_WRITE | 4;   // 4: delete, kept for callers that pass it

// The program's own open files.
struct TShareEntry {
    dev_t Device;
    ino_t Inode;
    uint32_t Access;
    uint32_t Share;
};

struct TShareTable {
    std::mutex Lock;
    std::unordered_map<uint64_t, TShareEntry> Entries;
    uint64_t Next = 0;
};

TShareTable& Shares()
{
    static TShareTable* table = new TShareTable;   // used by objects that may outlive static destruction
    return *table;
}

bool Conflicts(const TShareEntry& Old, uint32_t Access, uint32_t Share) noexcept
{
    return ((Access & GENERIC_READ) && !(Old.Share & FILE_SHARE_READ)) ||
           ((Access & GENERIC_WRITE) && !(Old.Share & FILE_SHARE_WRITE)) ||
           ((Old.Access & GENERIC_READ) && !(Share & FILE_SHARE_READ)) ||
           ((Old.Access & GENERIC_WRITE) && !(Share & FILE_SHARE_WRITE));
}

// Enters an open of the file into the table; 0 when another open refuses it.
uint64_t EnterShare(const struct stat& St, uint32_t Access, uint32_t Share)
{
    TShareTable& t = Shares();
    std::lock_guard lock(t.Lock);
    for (const auto& [id, e] : t.Entries)
        if (e.Device == St.st_dev && e.Inode == St.st_ino && Conflicts(e, Access, Share)) return 0;
    const uint64_t id = ++t.Next;
    t.Entries.emplace(id, TShareEntry{St.st_dev, St.st_ino, Access, Share});
    return id;
}

void LeaveShare(uint64_t Id) noexcept
{
    TShareTable& t = Shares();
    std::lock_guard lock(t.Lock);
    t.Entries.erase(Id);
}

std::string ParentOf(const std::string& Path)
{
    size_t end = Path.size();
    while (end > 1 && Path[end - 1] == '/') --end;
    const size_t slash = end == 0 ? std::string::npos : Path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

int OpenRetrying(const char* Path, int Flags, mode_t Mode) noexcept
{
    int fd;
    do fd = ::open(Path, Flags, Mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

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

TFileHandle::TFileHandle(TFileHandle&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)),
      FContentSize(std::exchange(Other.FContentSize, -1)),
      FShareEntry(std::exchange(Other.FShareEntry, 0)),
      FSystemName(std::move(Other.FSystemName))
{
}

TFileHandle& TFileHandle::operator=(TFileHandle&& Other) noexcept
{
    if (this != &Other) {
        Close();
        FFd = std::exchange(Other.FFd, -1);
        FContentSize = std::exchange(Other.FContentSize, -1);
        FShareEntry = std::exchange(Other.FShareEntry, 0);
        FSystemName = std::move(Other.FSystemName);
    }
    return *this;
}

uint32_t TFileHandle::Close() noexcept
{
    if (FShareEntry) LeaveShare(std::exchange(FShareEntry, 0));
    FContentSize = -1;
    if (FFd < 0) return 0;
    return ::close(std::exchange(FFd, -1)) == 0 || errno == EINTR ? 0 : Win32ErrorFromErrno(errno);
}

uint32_t CreateFile(UnicodeStringView Name, uint32_t Access, uint32_t Share, uint32_t Disposition, uint32_t Rights,
                    TFileHandle& Result, uint32_t Flags)
{
    if ((Access & ~(GENERIC_READ | GENERIC_WRITE)) || (Share & ~ShareMask) || Disposition < CREATE_NEW ||
        Disposition > TRUNCATE_EXISTING || (Flags & ~FILE_FLAG_WHOLE_CONTENT))
        return ERROR_INVALID_PARAMETER;
    const bool wholeContent = Flags & FILE_FLAG_WHOLE_CONTENT;
    const bool truncate = Disposition == CREATE_ALWAYS || Disposition == TRUNCATE_EXISTING;
    if (Disposition == TRUNCATE_EXISTING && !(Access & GENERIC_WRITE)) return ERROR_INVALID_PARAMETER;
    // Truncating writes the file, whatever the access asked for.
    const uint32_t access = truncate ? Access | GENERIC_WRITE : Access;

    UnicodeString mapped;
    if (const uint32_t code = ToCheckedSystemPath(Name, mapped)) return code;
    // A NUL would end the name early and open another file.
    if (mapped.find(u'\0') != UnicodeString::npos) return ERROR_INVALID_PARAMETER;
    std::string path = ToUtf8(mapped);
    if (path.empty()) return ERROR_PATH_NOT_FOUND;

    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
    else if (access & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    const mode_t mode = (Rights & 0777) ? static_cast<mode_t>(Rights & 0777) : 0666;

    int fd = -1;
    bool created = false;
    for (int attempt = 0; fd < 0; ++attempt) {
        if (Disposition != CREATE_NEW) {
            fd = OpenRetrying(path.c_str(), flags, 0);
            if (fd >= 0) break;
            if (errno != ENOENT || Disposition == OPEN_EXISTING || Disposition == TRUNCATE_EXISTING || attempt > 8)
                return FileErrorCode(errno, path);
        }
        fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) return FileErrorCode(errno, path);
        if (Disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
        // Made by someone else meanwhile: open what is there.
    }

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Win32ErrorFromErrno(err);
    }
    const bool regular = S_ISREG(st.st_mode);
    uint32_t code = 0;
    // Folders, FIFOs and sockets never; devices only as streams.
    if (!regular && (wholeContent || !S_ISCHR(st.st_mode))) code = ERROR_ACCESS_DENIED;
    else if (regular && !created && (access & GENERIC_WRITE) && (st.st_mode & 0222) == 0) code = ERROR_ACCESS_DENIED;
    uint64_t entry = 0;
    if (code == 0) {
        entry = EnterShare(st, access, Share & (FILE_SHARE_READ | FILE_SHARE_WRITE));
        if (!entry) code = ERROR_SHARING_VIOLATION;
    }
    if (code == 0 && truncate && !created && regular && ::ftruncate(fd, 0) != 0) code = Win32ErrorFromErrno(errno);
    if (code == 0) {
        // A device reads and writes as the caller expects: waiting.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    if (code != 0) {
        if (entry) LeaveShare(entry);
        ::close(fd);
        if (created) ::unlink(path.c_str());
        return code;
    }
    Result.Close();
    Result.FFd = fd;
    Result.FShareEntry = entry;
    Result.FSystemName = std::move(path);
    Result.FContentSize = !wholeContent ? -1 : truncate ? 0 : static_cast<int64_t>(st.st_size);
    return 0;
}

uint32_t ReadContent(const TFileHandle& File, std::string& Bytes)
{
    if (!File.IsOpen() || File.ContentSize() < 0) return ERROR_INVALID_PARAMETER;
    if (File.ContentSize() > MaxContentSize) return ERROR_NOT_ENOUGH_MEMORY;
    Bytes.resize(static_cast<size_t>(File.ContentSize()));
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::pread(File.Fd(), Bytes.data() + done, Bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Bytes.clear();
            return Win32ErrorFromErrno(errno);
        }
        if (n == 0) break;   // shrunk meanwhile
        done += static_cast<size_t>(n);
    }
    Bytes.resize(done);
    return 0;
}

UnicodeString SizeText(uint64_t Bytes)
{
    static constexpr struct {
        int Shift;
        const char16_t* Unit;
    } Units[] = {{30, u" GiB"}, {20, u" MiB"}, {10, u" KiB"}};
    for (const auto& u : Units)
        if (Bytes != 0 && Bytes % (uint64_t{1} << u.Shift) == 0) return UIntToStr(Bytes >> u.Shift) + u.Unit;
    return UIntToStr(Bytes) + u" bytes";
}

}  // namespace Rtl
