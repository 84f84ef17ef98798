// A small ext4 image made by mkfs.ext4 and loop-mounted on a folder while
// the object lives (tests run as root; a mount that fails fails the test).
// Unmount takes it away earlier, as a user's umount would. A folder that
// goes away in one of the three ways a watched folder can: removed, moved
// away, or unmounted (the folder a loop mount).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace TestSupport {

class TLoopMount {
public:
    // Folder is made when missing; the image goes beside it.
    explicit TLoopMount(const std::filesystem::path& Folder) : FFolder(Folder), FImage(Folder.string() + ".img")
    {
        std::filesystem::create_directories(Folder);
        std::ofstream(FImage).close();
        std::filesystem::resize_file(FImage, 2 * 1024 * 1024);
        const std::string commands = "PATH=\"$PATH:/sbin:/usr/sbin\"; mkfs.ext4 -q -F -O ^has_journal '" +
                                     FImage.string() + "' >/dev/null 2>&1 && mount -o loop '" + FImage.string() +
                                     "' '" + Folder.string() + "'";
        FMounted = std::system(commands.c_str()) == 0;
        if (!FMounted) ADD_FAILURE() << "cannot loop-mount an image: " << commands;
    }
    ~TLoopMount()
    {
        if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove(FImage, ec);
    }
    TLoopMount(const TLoopMount&) = delete;
    TLoopMount& operator=(const TLoopMount&) = delete;

    bool Mounted() const noexcept { return FMounted; }
    // Answers whether the unmount succeeded.
    bool Unmount()
    {
        if (FMounted && ::umount2(FFolder.c_str(), 0) == 0) FMounted = false;
        if (FMounted) ADD_FAILURE() << "cannot unmount " << FFolder << ": " << std::strerror(errno);
        return !FMounted;
    }

private:
    std::filesystem::path FFolder, FImage;
    bool FMounted = false;
};

enum class TFolderEnd { Removed, MovedAway, Unmounted };

class TFolderThatGoes {
public:
    // Folder is made (a mount for Unmounted); MovedAway moves it to Folder + ".moved".
    TFolderThatGoes(const std::filesystem::path& Folder, TFolderEnd End) : FFolder(Folder), FEnd(End)
    {
        std::filesystem::remove_all(Moved());
        if (End == TFolderEnd::Unmounted) {
            FMount.emplace(Folder);
        } else {
            std::filesystem::create_directory(Folder);
        }
    }
    // Removes the folder, whatever stands there by then, and the moved one.
    ~TFolderThatGoes()
    {
        FMount.reset();
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
        std::filesystem::remove_all(Moved(), ec);
    }
    TFolderThatGoes(const TFolderThatGoes&) = delete;
    TFolderThatGoes& operator=(const TFolderThatGoes&) = delete;

    bool Ready() const { return !FMount || FMount->Mounted(); }
    // Takes the folder away; answers whether it went.
    bool Go()
    {
        std::error_code ec;
        switch (FEnd) {
        case TFolderEnd::Removed: return std::filesystem::remove(FFolder, ec);
        case TFolderEnd::MovedAway: std::filesystem::rename(FFolder, Moved(), ec); return !ec;
        case TFolderEnd::Unmounted: return FMount->Unmount();
        }
        return false;
    }

private:
    std::filesystem::path Moved() const { return FFolder.string() + ".moved"; }

    std::filesystem::path FFolder;
    TFolderEnd FEnd;
    std::optional<TLoopMount> FMount;
};

}  // namespace TestSupport
