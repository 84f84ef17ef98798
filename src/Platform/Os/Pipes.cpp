// The FIFO is checked after it is opened: a name swapped between mkfifo and
// open (another FIFO, a link, a file) is refused, because only this user can
// have made a FIFO it owns, and O_NOFOLLOW refuses links. The FIFO is
// removed only while the name still holds the one this pipe made.
#include "Platform/Os/Pipes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Os/Files.h"
#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/UserFolders.h"
#include "Rtl/Exceptions.h"
#include "Rtl/SystemNames.h"

namespace Platform::Os {

namespace {

class TFileWaitable final : public TWaitable {
public:
    explicit TFileWaitable(int Fd) noexcept : FFd(Fd) {}
    ~TFileWaitable() override { ::close(FFd); }
    int Descriptor() const noexcept override { return FFd; }
    bool TryAcquire(bool Readable) override { return Readable; }

private:
    int FFd;
};

constexpr Rtl::UnicodeStringView PipePrefix = u"\\\\.\\pipe\\";

bool IsSeparator(char16_t C) noexcept { return C == u'\\' || C == u'/'; }

// "\\.\pipe\" with either separator, "pipe" in any case.
bool HasPipePrefix(Rtl::UnicodeStringView Name) noexcept
{
    if (Name.size() < PipePrefix.size()) return false;
    for (size_t i = 0; i < PipePrefix.size(); ++i) {
        const char16_t c = Name[i], p = PipePrefix[i];
        if (p == u'\\' ? !IsSeparator(c) : (c >= u'A' && c <= u'Z' ? c + 32 : c) != p) return false;
    }
    return true;
}

bool IsOurFifo(const struct stat& St) noexcept
{
    return S_ISFIFO(St.st_mode) && St.st_uid == ::geteuid() && (St.st_mode & 077) == 0;
}

}  // namespace

THandle AddFileDescriptor(int Fd) { return AddHandle(std::make_shared<TFileWaitable>(Fd)); }

std::shared_ptr<TWaitable> FileEntryOf(THandle Handle, int& Fd)
{
    auto entry = LookupHandle(Handle);
    Fd = dynamic_cast<TFileWaitable*>(entry.get()) ? entry->Descriptor() : -1;
    return Fd < 0 ? nullptr : entry;
}

uint32_t PipePath(Rtl::UnicodeStringView Name, std::string& Path)
{
    if (!HasPipePrefix(Name)) return Rtl::ToSystemName(Name, Path);
    const Rtl::UnicodeStringView name = Name.substr(PipePrefix.size());
    if (name.empty() || name.find_first_of(u"\\/") != Rtl::UnicodeStringView::npos ||
        name.find(u'\0') != Rtl::UnicodeStringView::npos || !Rtl::IsOsText(name))
        return ERROR_INVALID_NAME;
    std::string folder;
    if (const uint32_t code = RuntimeFolder(folder)) return code;
    Path = folder + "/" + Rtl::ToOsText(name);
    return 0;
}

uint32_t TInboundPipe::Create(Rtl::UnicodeStringView Name)
{
    Close();
    std::string path;
    if (const uint32_t code = PipePath(Name, path)) return code;
    if (::mkfifo(path.c_str(), 0600) != 0) {
        if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Rtl::Win32ErrorFromErrno(errno);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !IsOurFifo(st)) {
        if (fd >= 0) ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    FFd = fd;
    FPath = std::move(path);
    return 0;
}

uint32_t TInboundPipe::OpenWriteEnd(THandle& Handle) const
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    const int fd = ::open(FPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Rtl::Win32ErrorFromErrno(errno);
    struct stat ours {}, theirs {};
    if (::fstat(FFd, &ours) != 0 || ::fstat(fd, &theirs) != 0 || ours.st_dev != theirs.st_dev ||
        ours.st_ino != theirs.st_ino) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    Handle = AddFileDescriptor(fd);
    return 0;
}

void TInboundPipe::Close() noexcept
{
    if (FFd < 0) return;
    struct stat ours {}, named {};
    if (::fstat(FFd, &ours) == 0 && ::lstat(FPath.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
        ours.st_ino == named.st_ino)
        ::unlink(FPath.c_str());
    ::close(FFd);
    FFd = -1;
    FPath.clear();
}

}  // namespace Platform::Os
