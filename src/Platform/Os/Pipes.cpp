// The FIFO is checked after it is opened: a name swapped between mkfifo and
// open (another FIFO, a link, a file) is refused, because only this user can
// have made a FIFO it owns, and O_NOFOLLOW refuses links. The FIFO is
// removed only while the name still holds the one this pipe made.
// A pipe holds an exclusive flock on its FIFO for its whole life, so a FIFO
// whose lock can be taken belongs to no pipe of a running program: one left
// by a run that was killed. Such a FIFO of this user's, that no writer
// holds either, is replaced; the lock is held while the name is checked and
// removed, so two runs never remove each other's. (A process that only
// reads a FIFO of the program's without the lock is not seen.)
#include "Platform/Os/Pipes.h"

#include <fcntl.h>
#include <sys/file.h>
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

bool SameFile(const struct stat& A, const struct stat& B) noexcept
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Code, with the pipe's Path and What about it left as its detail.
uint32_t Failed(uint32_t Code, const std::string& Path, Rtl::UnicodeStringView What)
{
    return Rtl::SetOSErrorDetail(Code, u"the pipe \"" + Rtl::FromSystemName(Path) + u"\" " + Rtl::UnicodeString(What));
}

uint32_t FailedErrno(int Error, const std::string& Path, Rtl::UnicodeStringView What)
{
    return Failed(Error == ENOENT ? ERROR_PATH_NOT_FOUND : Rtl::Win32ErrorFromErrno(Error), Path, What);
}

// What became of a name that exists already.
enum class TStale : uint8_t { tsRemoved, tsChanged, tsKept };

// Removes the FIFO at Path when it is a stale one of this user's: no pipe
// holds its lock and no writer has it open. tsChanged when the name changed
// while it was looked at; tsKept, with Code and the reason left, when it
// stays.
TStale RemoveStale(const std::string& Path, uint32_t& Code)
{
    struct stat named {}, opened {};
    if (::lstat(Path.c_str(), &named) != 0) {
        if (errno == ENOENT) return TStale::tsChanged;
        Code = FailedErrno(errno, Path, u"cannot be looked at");
        return TStale::tsKept;
    }
    if (!S_ISFIFO(named.st_mode)) {
        Code = Failed(ERROR_ALREADY_EXISTS, Path, u"exists and is no pipe");
        return TStale::tsKept;
    }
    if (named.st_uid != ::geteuid()) {
        Code = Failed(ERROR_ALREADY_EXISTS, Path, u"exists and is another user's");
        return TStale::tsKept;
    }
    // Read-only and non-blocking: opening it disturbs no reader.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) return TStale::tsChanged;
        Code = FailedErrno(errno, Path, u"cannot be opened");
        return TStale::tsKept;
    }
    TStale result = TStale::tsKept;
    char byte;
    if (::fstat(fd, &opened) != 0 || !SameFile(named, opened)) {
        result = TStale::tsChanged;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Code = Failed(ERROR_ALREADY_EXISTS, Path, u"is in use by another run");
    } else if (::read(fd, &byte, 1) != 0) {
        // Data, or none yet from a writer that holds it open.
        Code = Failed(ERROR_ALREADY_EXISTS, Path, u"is in use: a program has it open");
    } else if (::lstat(Path.c_str(), &named) != 0 || !SameFile(named, opened)) {
        result = TStale::tsChanged;
    } else if (::unlink(Path.c_str()) == 0 || errno == ENOENT) {
        result = TStale::tsRemoved;
    } else {
        Code = FailedErrno(errno, Path, u"left by an earlier run cannot be removed");
    }
    ::close(fd);
    return result;
}

}  // namespace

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
    Rtl::ClearOSErrorDetail();
    std::string path;
    if (const uint32_t code = PipePath(Name, path)) {
        if (code == ERROR_INVALID_NAME || !HasPipePrefix(Name))
            return Rtl::SetOSErrorDetail(code, u"the pipe name \"" + Rtl::UnicodeString(Name) + u"\" is not valid");
        std::string folder;
        RuntimeFolder(folder);
        return Rtl::SetOSErrorDetail(code, u"the runtime folder \"" + Rtl::FromSystemName(folder) +
                                               (code == ERROR_ACCESS_DENIED ? u"\" is not the user's alone"
                                                                            : u"\" cannot be made"));
    }
    // A name that changes while it is looked at is looked at again, a few times.
    for (int attempt = 0;; ++attempt) {
        if (::mkfifo(path.c_str(), 0600) == 0) break;
        if (errno != EEXIST) return FailedErrno(errno, path, u"cannot be made");
        uint32_t code = 0;
        const TStale stale = RemoveStale(path, code);
        if (stale == TStale::tsKept) return code;
        if (attempt >= 3) return Failed(ERROR_ALREADY_EXISTS, path, u"keeps changing");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !IsOurFifo(st)) {
        if (fd >= 0) ::close(fd);
        return Failed(ERROR_ACCESS_DENIED, path, u"was changed by another program as it was made");
    }
    // Another run that took the name meanwhile holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Failed(ERROR_ALREADY_EXISTS, path, u"is in use by another run");
    }
    FFd = fd;
    FPath = std::move(path);
    return 0;
}

uint32_t TInboundPipe::OpenWriteEnd(THandle& Handle) const
{
    if (FFd < 0) return ERROR_INVALID_HANDLE;
    Rtl::ClearOSErrorDetail();
    const int fd = ::open(FPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return FailedErrno(errno, FPath, u"cannot be opened for writing");
    struct stat ours {}, theirs {};
    if (::fstat(FFd, &ours) != 0 || ::fstat(fd, &theirs) != 0 || !SameFile(ours, theirs)) {
        ::close(fd);
        return Failed(ERROR_ACCESS_DENIED, FPath, u"was replaced by another program");
    }
    Handle = AddDescriptor(fd);
    return 0;
}

void TInboundPipe::Close() noexcept
{
    if (FFd < 0) return;
    struct stat ours {}, named {};
    if (::fstat(FFd, &ours) == 0 && ::lstat(FPath.c_str(), &named) == 0 && SameFile(ours, named))
        ::unlink(FPath.c_str());
    ::close(FFd);
    FFd = -1;
    FPath.clear();
}

}  // namespace Platform::Os
