// Whole-file reads and writes for load and save by path, answering Win32
// codes as the file layer does.
#include "Platform/Msxml/DomFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

uint32_t Win32Code(int error)
{
    switch (error) {
    case ENOENT: return 2;                      // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;                     // ERROR_PATH_NOT_FOUND
    case EACCES: case EPERM: case EROFS: return 5;   // ERROR_ACCESS_DENIED
    case EISDIR: return 5;
    case EMFILE: case ENFILE: return 4;         // ERROR_TOO_MANY_OPEN_FILES
    case ENOSPC: return 112;                    // ERROR_DISK_FULL
    case ENAMETOOLONG: return 206;              // ERROR_FILENAME_EXCED_RANGE
    default: return 31;                         // ERROR_GEN_FAILURE
    }
}

// The system's form of a path: "\\?\" dropped, "\" as "/".
std::string SystemPath(const Rtl::UnicodeString& Path)
{
    Rtl::UnicodeString p = Path;
    if (p.starts_with(u"\\\\?\\UNC\\"))
        p = u"//" + p.substr(8);
    else if (p.starts_with(u"\\\\?\\"))
        p = p.substr(4);
    for (auto& c : p)
        if (c == u'\\') c = u'/';
    return Rtl::ToUtf8(p);
}

// A missing file is 2, a missing folder 3.
uint32_t OpenFailure(const std::string& Path)
{
    const int error = errno;
    if (error != ENOENT) return Win32Code(error);
    const size_t slash = Path.rfind('/');
    struct stat st{};
    if (slash != std::string::npos && slash > 0 && ::stat(Path.substr(0, slash).c_str(), &st) != 0) return 3;
    return 2;
}

}  // namespace

uint32_t ReadDocumentFile(const Rtl::UnicodeString& Path, std::string& Bytes)
{
    const std::string path = SystemPath(Path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenFailure(path);
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return 5;
    }
    Bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Win32Code(error);
        }
        if (n == 0) break;
        Bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

uint32_t WriteDocumentFile(const Rtl::UnicodeString& Path, const std::string& Bytes)
{
    const std::string path = SystemPath(Path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return OpenFailure(path);
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Win32Code(error);
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 ? 0 : Win32Code(errno);
}

}  // namespace Platform::Msxml
