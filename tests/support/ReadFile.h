// A whole file as bytes; empty when it cannot be read. And a file's bytes
// replaced in place, as the test sets a file up.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport {

inline std::string ReadFile(const std::filesystem::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the file at Path the content Bytes in place (its inode, owner and
// mode kept), or makes it: an existing file is opened without O_CREAT,
// which the kernel refuses on another's file in a sticky folder where
// fs.protected_regular is set, root included. False where it cannot.
inline bool RewriteFile(const std::filesystem::path& Path, const std::string& Bytes)
{
    int fd = ::open(Path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && done == Bytes.size();
}

}  // namespace TestSupport
