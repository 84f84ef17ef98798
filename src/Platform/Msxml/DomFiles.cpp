// Whole-file reads and writes for load and save by path, on the file
// layer's checked name mapping and Win32 codes.
#include "Platform/Msxml/DomFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Os/Files.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"

namespace Platform::Msxml {

namespace {

// A missing file is 2, a missing folder 3; other errors as the file layer.
uint32_t OpenFailure(int Error, const std::string& Path)
{
    if (Error != ENOENT) return Rtl::Win32ErrorFromErrno(Error);
    const size_t slash = Path.rfind('/');
    struct stat st{};
    if (slash != std::string::npos && slash > 0 && ::stat(Path.substr(0, slash).c_str(), &st) != 0)
        return Os::ERROR_PATH_NOT_FOUND;
    return Os::ERROR_FILE_NOT_FOUND;
}

}  // namespace

uint32_t ReadDocumentFile(const Rtl::UnicodeString& Path, std::string& Bytes)
{
    Rtl::TFileHandle file;
    if (const uint32_t code = Rtl::CreateFile(Path, Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ, Rtl::OPEN_EXISTING, 0, file,
                                              Rtl::FILE_FLAG_WHOLE_CONTENT))
        return code;
    return Rtl::ReadContent(file, Bytes);
}

uint32_t WriteDocumentFile(const Rtl::UnicodeString& Path, const std::string& Bytes)
{
    std::string path;
    if (const uint32_t code = Os::MapFileName(Path, path)) return code;
    // Read-only is a file without write bits, refused for root too.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0)
        return Os::ERROR_ACCESS_DENIED;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return OpenFailure(errno, path);
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Rtl::Win32ErrorFromErrno(error);
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 ? 0 : Rtl::Win32ErrorFromErrno(errno);
}

}  // namespace Platform::Msxml
