// Volumes for tests: small ext4 images made by mkfs.ext4 (one labelled, one
// not, one file that holds no file system), mount-point folders in a scratch
// folder, a mountinfo text that mounts them there (with a bind mount and a
// mount that is no block device among them), and the resolver that leads
// the fixture's device numbers to the images.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Os/Volumes.h"

namespace TestSupport {

struct TVolumeImages {
    std::filesystem::path Dir;
    static constexpr const char* DataUuid = "0f5c2d3e-4a5b-4c6d-8e9f-a0b1c2d3e4f5";
    static constexpr const char* PlainUuid = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";

    TVolumeImages()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-volumes-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        MakeImage("data.img", std::string("-L Data -U ") + DataUuid);
        MakeImage("plain.img", std::string("-U ") + PlainUuid);
        std::ofstream(Dir / "raw.img") << std::string(4096, '\0');
        for (const char* folder : {"a", "b c", "bind"}) std::filesystem::create_directory(Dir / folder);
    }
    ~TVolumeImages() { std::filesystem::remove_all(Dir); }

    void MakeImage(const std::string& Name, const std::string& Options) const
    {
        const std::filesystem::path image = Dir / Name;
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 2 * 1024 * 1024);
        const std::string command = "PATH=\"$PATH:/sbin:/usr/sbin\" mkfs.ext4 -q -F -O ^has_journal " + Options + " '" +
                                    image.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The data image at a/ and, bound, at bind/; proc; the plain image at
    // "b c/" (escaped as mountinfo escapes it); the raw file at a folder that
    // does not exist. The folders' mounts are numbered as the mount that
    // holds them, so that each reads as still mounted there.
    std::string MountInfo() const
    {
        const std::string d = Dir.string(), id = MountId();
        return id + " 1 4000:1 / " + d + "/a rw,relatime shared:1 - ext4 /dev/tlz1 rw\n"
               "22 1 0:21 / /proc rw - proc proc rw\n" +
               id + " 1 4000:2 / " + d + "/b\\040c rw - ext4 /dev/tlz2 rw\n" +
               id + " 1 4000:1 /sub " + d + "/bind rw - ext4 /dev/tlz1 rw\n"
               "25 1 4000:3 / " + d + "/gone rw - ext4 /dev/tlz3 rw\n";
    }
    // mountinfo's identifier of the mount that holds Folder.
    static std::string MountId(const std::filesystem::path& Folder)
    {
        struct statx st {};
        EXPECT_EQ(::statx(AT_FDCWD, Folder.c_str(), 0, STATX_MNT_ID, &st), 0);
        EXPECT_TRUE(st.stx_mask & STATX_MNT_ID);
        return std::to_string(st.stx_mnt_id);
    }
    std::string MountId() const { return MountId(Dir); }
    Platform::Os::TDeviceResolver Resolver() const
    {
        return [dir = Dir](uint32_t Major, uint32_t Minor, const std::string&) -> std::string {
            if (Major != 4000) return {};
            const char* images[] = {"", "data.img", "plain.img", "raw.img"};
            return Minor < 4 ? (dir / images[Minor]).string() : std::string();
        };
    }
    // The serial the volume-information read answers for a folder.
    static uint32_t SerialOf(const std::filesystem::path& Folder)
    {
        struct statvfs st {};
        EXPECT_EQ(::statvfs(Folder.c_str(), &st), 0);
        return static_cast<uint32_t>(st.f_fsid);
    }
};

}  // namespace TestSupport
