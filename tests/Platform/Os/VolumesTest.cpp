// The volume list from a mountinfo fixture whose devices are real ext4
// images: which mounts are volumes and in what order, their mount points,
// identifiers and labels, and the volume-information read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Os/Volumes.h"
#include "Rtl/Strings.h"
#include "support/VolumeImages.h"

namespace {

using namespace Platform::Os;
using Rtl::UnicodeString;

std::string U8(const UnicodeString& s) { return Rtl::ToUtf8(s); }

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
    ASSERT_EQ(GetVolumeInformation(moved, label, serial), 0u);
    EXPECT_EQ(U8(label), "");
    // None answers: the failure's code, and nothing written.
    label = u"unchanged";
    EXPECT_EQ(GetVolumeInformation(volumes[2], label, serial), 2u);
    EXPECT_EQ(U8(label), "unchanged");
    EXPECT_EQ(GetVolumeInformation(TVolumeInfo{}, label, serial), 3u);
}

}  // namespace
