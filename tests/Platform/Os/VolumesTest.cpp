// The volume list from a mountinfo fixture whose devices are real ext4
// images: which mounts are volumes and in what order, their mount points,
// identifiers and labels, and the volume-information read; and the
// machine's list with a loop-mounted image, with and without udev's links
// and the right to read the device.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Os/Volumes.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "support/InChild.h"
#include "support/LoopMount.h"
#include "support/SecondUser.h"
#include "support/VolumeImages.h"

namespace {

using namespace Platform::Os;
using Rtl::UnicodeString;

std::string U8(const UnicodeString& s) { return Rtl::ToUtf8(s); }

namespace fs = std::filesystem;

// What udev would have made for a device, in a /dev of our own.
struct TLinks {
    const char* Label = nullptr;   // the by-label link's name; nullptr: none
    const char* Uuid = nullptr;    // the by-uuid link's name; nullptr: none
};

// The machine's volume list in a child with a mount namespace of its own:
// Image mounted read-only through a loop device at Folder, /dev replaced by
// a tmpfs holding only the loop device's node (root's, mode 0660) and the
// links asked for; then, as nobody when AsNobody, the volume at Folder as
// "label|identifier|major:minor", the label "(unknown)" when unknown.
std::string LoopVolume(const fs::path& Image, const fs::path& Folder, const TLinks& Links, bool AsNobody)
{
    const TestSupport::TChildOutcome outcome = TestSupport::InChild([&]() -> std::string {
        const auto failed = [](const std::string& Step) { return "failed: " + Step + " (" + std::strerror(errno) + ")"; };
        if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
        const std::string command = "mount -o loop,ro '" + Image.string() + "' '" + Folder.string() + "'";
        if (std::system(command.c_str()) != 0) return "failed: " + command;
        struct stat st {};
        if (::stat(Folder.c_str(), &st) != 0) return failed("stat");
        const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        std::string name;
        std::ifstream uevent("/sys/dev/block/" + number + "/uevent");
        for (std::string line; std::getline(uevent, line);)
            if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
        if (name.empty()) return "failed: no kernel name for " + number;
        if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return failed("a /dev of our own");
        if (::mknod(("/dev/" + name).c_str(), S_IFBLK | 0660, st.st_dev) != 0) return failed("mknod");
        std::error_code ec;
        if (Links.Label || Links.Uuid) {
            fs::create_directories("/dev/block", ec);
            fs::create_symlink("../" + name, "/dev/block/" + number, ec);
        }
        for (const auto& [folder, link] : {std::pair{"/dev/disk/by-label", Links.Label}, {"/dev/disk/by-uuid", Links.Uuid}})
            if (link) {
                fs::create_directories(folder, ec);
                fs::create_symlink("../../" + name, fs::path(folder) / link, ec);
            }
        if (ec) return "failed: links (" + ec.message() + ")";
        if (AsNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(TestSupport::SecondGroup, TestSupport::SecondGroup,
                                                                      TestSupport::SecondGroup) != 0 ||
                         ::setresuid(TestSupport::SecondUser, TestSupport::SecondUser, TestSupport::SecondUser) != 0))
            return failed("becoming nobody");
        const UnicodeString mountPoint = Rtl::FromSystemName(Folder.string() + "/");
        for (const TVolumeInfo& v : EnumerateVolumes())
            if (std::find(v.PathNames.begin(), v.PathNames.end(), mountPoint) != v.PathNames.end())
                return (v.LabelKnown ? U8(v.Label) : "(unknown)") + "|" + U8(v.VolumeID) + "|" + number;
        return "failed: no volume at " + Folder.string();
    });
    EXPECT_TRUE(TestSupport::EndedWell(outcome)) << outcome.Status;
    return outcome.Said;
}

struct Volumes : ::testing::Test, TestSupport::TVolumeImages {};

TEST_F(Volumes, EachBlockDeviceOnceInMountInfoOrderWithItsMountPoints)
{
    const std::vector<TVolumeInfo> volumes = EnumerateVolumes(MountInfo(), Resolver());
    ASSERT_EQ(volumes.size(), 3u);
    const std::string d = Dir.string();
    EXPECT_EQ(U8(volumes[0].VolumeID), "\\\\?\\Volume{0F5C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5}\\");
    EXPECT_EQ(volumes[0].PathNames, (std::vector<UnicodeString>{Rtl::FromUtf8(d + "/a/"), Rtl::FromUtf8(d + "/bind/")}));
    EXPECT_EQ(U8(volumes[0].Label), "Data");
    EXPECT_EQ(U8(volumes[1].VolumeID), "\\\\?\\Volume{7A8B9C0D-1E2F-4A3B-9C4D-5E6F7A8B9C0D}\\");
    EXPECT_EQ(volumes[1].PathNames, std::vector<UnicodeString>{Rtl::FromUtf8(d + "/b c/")});
    EXPECT_EQ(U8(volumes[1].Label), "");
    // Without a file system UUID the identifier carries the device number.
    EXPECT_EQ(U8(volumes[2].VolumeID), "\\\\?\\Volume{00000000-0000-0000-0000-000FA0000003}\\");
    // The root keeps its one slash; malformed lines are skipped.
    const auto root = EnumerateVolumes("1 0 4000:2 / / rw - ext4 /dev/x rw\nbroken line\n\n", Resolver());
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].PathNames, std::vector<UnicodeString>{u"/"});
    EXPECT_TRUE(EnumerateVolumes("", Resolver()).empty());
}

TEST_F(Volumes, TheVolumeInformationReadAnswersLabelAndSerialTogether)
{
    const std::vector<TVolumeInfo> volumes = EnumerateVolumes(MountInfo(), Resolver());
    ASSERT_EQ(volumes.size(), 3u);
    UnicodeString label = u"unchanged";
    uint32_t serial = 0;
    ASSERT_EQ(GetVolumeInformation(volumes[0], label, serial), 0u);
    EXPECT_EQ(U8(label), "Data");
    EXPECT_EQ(serial, SerialOf(Dir / "a"));
    // The first mount point that answers decides.
    TVolumeInfo moved = volumes[1];
    moved.PathNames.insert(moved.PathNames.begin(), u"/nonexistent-tl/");
    moved.MountIDs.insert(moved.MountIDs.begin(), 1);
    ASSERT_EQ(GetVolumeInformation(moved, label, serial), 0u);
    EXPECT_EQ(U8(label), "");
    // None answers: the failure's code, its cause naming the volume and the
    // folder, and nothing written.
    label = u"unchanged";
    EXPECT_EQ(GetVolumeInformation(volumes[2], label, serial), 2u);
    EXPECT_EQ(U8(label), "unchanged");
    EXPECT_EQ(U8(Rtl::TakeOSErrorDetail(2)),
              "the volume \\\\?\\Volume{00000000-0000-0000-0000-000FA0000003}\\ at " + Dir.string() + "/gone/");
    EXPECT_EQ(GetVolumeInformation(TVolumeInfo{}, label, serial), 3u);
}

TEST_F(Volumes, AVolumeUnmountedSinceTheListWasTakenIsNotReadAsTheFileSystemNowThere)
{
    TestSupport::TLoopMount mount(Dir / "m");
    ASSERT_TRUE(mount.Mounted());
    const std::vector<TVolumeInfo> volumes = EnumerateVolumes(
        MountId(Dir / "m") + " 1 4000:1 / " + Dir.string() + "/m rw - ext4 /dev/tlz1 rw\n", Resolver());
    ASSERT_EQ(volumes.size(), 1u);
    UnicodeString label;
    uint32_t serial = 0;
    ASSERT_EQ(GetVolumeInformation(volumes[0], label, serial), 0u);
    EXPECT_EQ(serial, SerialOf(Dir / "m"));

    ASSERT_TRUE(mount.Unmount());
    label = u"unchanged";
    serial = 0;
    EXPECT_EQ(GetVolumeInformation(volumes[0], label, serial), 21u) << "not the serial of " << SerialOf(Dir / "m");
    EXPECT_EQ(U8(label), "unchanged");
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(U8(Rtl::TakeOSErrorDetail(21)), "the volume \\\\?\\Volume{0F5C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5}\\ is no "
                                              "longer mounted at " + Dir.string() + "/m/");
}

TEST_F(Volumes, AMountWhoseNumberIsNoDevicesIsOfTheBlockDeviceItsSourceNames)
{
    // btrfs numbers its mounts anonymously (major 0); the source is the device.
    const fs::path node = Dir / "tlz1";
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(4000, 1)), 0) << std::strerror(errno);
    const std::string d = Dir.string(), id = MountId();
    const std::vector<TVolumeInfo> volumes =
        EnumerateVolumes(id + " 1 0:40 / " + d + "/a rw - btrfs " + node.string() + " rw\n" +
                             id + " 1 0:41 /sub " + d + "/bind rw - btrfs " + node.string() + " rw\n"
                             "30 1 0:42 / /x rw - btrfs /dev/null rw\n"
                             "31 1 0:43 / /y rw - btrfs tlz1 rw\n",
                         Resolver());
    ASSERT_EQ(volumes.size(), 1u) << "a character device or a relative source is none";
    EXPECT_EQ(U8(volumes[0].VolumeID), "\\\\?\\Volume{0F5C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5}\\");
    EXPECT_EQ(volumes[0].Major, 4000u);
    EXPECT_EQ(volumes[0].Minor, 1u);
    EXPECT_EQ(volumes[0].PathNames, (std::vector<UnicodeString>{Rtl::FromUtf8(d + "/a/"), Rtl::FromUtf8(d + "/bind/")}));
    UnicodeString label;
    uint32_t serial = 0;
    ASSERT_EQ(GetVolumeInformation(volumes[0], label, serial), 0u);
    EXPECT_EQ(U8(label), "Data");
    EXPECT_EQ(serial, SerialOf(Dir / "a"));
}

TEST_F(Volumes, ALoopMountedImageIsReadWithOrWithoutUdevAndUnreadableTakesTheLinksOrHasNoLabel)
{
    MakeImage("backup.img", "-L BACKUPVOL -U 3c1d7e2a-5b6f-4a80-9d1e-2f3a4b5c6d7e");
    const std::string backupId = "\\\\?\\Volume{3C1D7E2A-5B6F-4A80-9D1E-2F3A4B5C6D7E}\\";
    const std::string plainId = std::string("\\\\?\\Volume{") + Rtl::ToUtf8(Rtl::UpperCase(Rtl::FromUtf8(PlainUuid))) + "}\\";
    const struct {
        const char* Image;
        TLinks Links;
        bool AsNobody;
        const char* Label;   // nullptr: the device numbers make the identifier
        const char* Id;
    } cases[] = {
        // No udev: the device is read through the mount's source.
        {"backup.img", {}, false, "BACKUPVOL", backupId.c_str()},
        // Unreadable: udev's links tell, a UUID link alone that there is no label.
        {"backup.img", {"BACKUPVOL", "3c1d7e2a-5b6f-4a80-9d1e-2f3a4b5c6d7e"}, true, "BACKUPVOL", backupId.c_str()},
        {"plain.img", {nullptr, PlainUuid}, true, "", plainId.c_str()},
        // Neither: no label, and the identifier from the device's numbers.
        {"backup.img", {}, true, "(unknown)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Image) + (c.AsNobody ? " as nobody" : " as root") +
                     (c.Links.Uuid ? " with links" : " without links"));
        const std::string said = LoopVolume(Dir / c.Image, Dir / "a", c.Links, c.AsNobody);
        const size_t bar = said.find('|'), last = said.rfind('|');
        ASSERT_NE(bar, last) << said;
        EXPECT_EQ(said.substr(0, bar), c.Label);
        std::string id = c.Id ? c.Id : "";
        if (!c.Id) {
            unsigned major = 0, minor = 0;
            ASSERT_EQ(std::sscanf(said.c_str() + last + 1, "%u:%u", &major, &minor), 2) << said;
            char text[64];
            std::snprintf(text, sizeof text, "\\\\?\\Volume{00000000-0000-0000-0000-%06X%06X}\\", major, minor);
            id = text;
        }
        EXPECT_EQ(said.substr(bar + 1, last - bar - 1), id);
    }
}

}  // namespace
