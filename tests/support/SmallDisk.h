// A folder whose files cannot grow past a small size, as on a full disk:
// as root (CI runs as root) a tmpfs of that size mounted on the folder;
// otherwise the limit on a file's size (RLIMIT_FSIZE, with SIGXFSZ
// ignored) for this process and the programs it starts, while the object
// lives. A mount that fails as root fails the test.
#pragma once
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

namespace TestSupport {

class TSmallDisk {
public:
    // Folder is made when missing; Bytes is the room it gives.
    explicit TSmallDisk(const std::filesystem::path& Folder, size_t Bytes = 64 * 1024) : FFolder(Folder)
    {
        std::filesystem::create_directories(Folder);
        if (::geteuid() == 0) {
            const std::string options = "size=" + std::to_string(Bytes) + ",mode=0777";
            FMounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
            if (!FMounted) ADD_FAILURE() << "cannot mount a tmpfs on " << Folder << ": " << std::strerror(errno);
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &FOldLimit);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = FOldLimit;
        small.rlim_cur = Bytes;
        FLimited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        if (!FLimited) ADD_FAILURE() << "cannot limit the size of files: " << std::strerror(errno);
    }
    ~TSmallDisk()
    {
        if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
        if (FLimited) {
            ::setrlimit(RLIMIT_FSIZE, &FOldLimit);
            std::signal(SIGXFSZ, FOldHandler);
        }
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

private:
    std::filesystem::path FFolder;
    bool FMounted = false;
    bool FLimited = false;
    struct rlimit FOldLimit {};
    void (*FOldHandler)(int) = SIG_DFL;
};

}  // namespace TestSupport
