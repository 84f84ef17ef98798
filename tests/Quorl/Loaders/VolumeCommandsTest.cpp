// Volume.Iterate and TVolume's members in scripts, over the volume fixture's
// mountinfo and ext4 images: the walk with its identifiers, mount points and
// labels, an empty machine, Break and the loop object's end, the unreadable
// volume and device, and the members' names and instance checks.
#include <gtest/gtest.h>

#include <string>

#include "FamilyScriptRun.h"
#include "SysUtilsScripts.h"
#include "support/VolumeImages.h"

namespace {

using sysutilsscripts::Say;
using sysutilsscripts::TLog;

struct VolumeCommands : sysutilsscripts::TSysUtilsScripts {
    TestSupport::TVolumeImages Images;
    VolumeCommands() : TSysUtilsScripts(&sysutilsscripts::RegisterGeneratedMembers)
    {
        Variables = "<Variables><Variable Identifier='Keep' Type='TVolume'/><Variable Identifier='L' Type='TStrings'/>"
                    "<Variable Identifier='M' Type='TStrings'/><Variable Identifier='N' Type='Integer' Init='0'/>"
                    "</Variables>";
    }
    // Body inside a walk of the fixture's volumes, the loop object in V.
    std::string Walk(const std::string& Body, const std::string& After = "")
    {
        Platform::Os::TVolumeSourceOverride source(Images.MountInfo(), Images.Resolver());
        return Run("<s:Volume.Iterate VolumeInfo='V'>" + Body + "</s:Volume.Iterate>" + After);
    }
    std::string D() const { return Images.Dir.string(); }
};

TEST_F(VolumeCommands, TheWalkOffersEachVolumeWithItsMembers)
{
    ASSERT_EQ(Walk("<Execute Statement='L := V.GetPathNames'/>" + Say("V.VolumeID") +
                   "<r:Reporter.Information Text=\"L.CommaText\"/><Execute Statement='L.Free'/>"
                   "<r:Reporter.Information Condition='N &lt; 2' Text=\"'[' + V.VolumeLabel + ']'\"/>"
                   "<Execute Statement='N := N + 1'/>"),
              "");
    EXPECT_EQ(Log, (TLog{"\\\\?\\Volume{0F5C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5}\\", D() + "/a/," + D() + "/bind/", "[Data]",
                         "\\\\?\\Volume{7A8B9C0D-1E2F-4A3B-9C4D-5E6F7A8B9C0D}\\", "\"" + D() + "/b c/\"", "[]",
                         "\\\\?\\Volume{00000000-0000-0000-0000-000FA0000003}\\", D() + "/gone/"}));
    // The serial is the volume-information read's.
    ASSERT_EQ(Walk("<Choose><When Expression='N = 0'>" + Say("Format('%u', V.VolumeSerial)") +
                   "</When></Choose><Execute Statement='N := N + 1'/>"),
              "");
    EXPECT_EQ(Log, TLog{std::to_string(TestSupport::TVolumeImages::SerialOf(Images.Dir / "a"))});
}

TEST_F(VolumeCommands, AnUnreadableVolumeHasNoLabelAndItsSerialRaisesNamingItsFolder)
{
    // The third volume's only mount point does not exist; in the second
    // source the data image's mount at a/ is gone, the folder a bare one of
    // the file system around it.
    const std::string third = "<Execute Statement='N := N + 1'/><Choose><When Expression='N = 3'>";
    const std::string gone = "the volume \\\\?\\Volume{00000000-0000-0000-0000-000FA0000003}\\ at " + D() + "/gone/";
    const std::string unmounted = "the volume \\\\?\\Volume{0F5C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5}\\ is no longer "
                                  "mounted at " + D() + "/a/";
    const std::string staleMount = "99999 1 4000:1 / " + D() + "/a rw - ext4 /dev/tlz1 rw\n";
    const struct {
        std::string MountInfo, Body, Message;
        TLog Said;
        std::string Cause = {};
    } cases[] = {
        {Images.MountInfo(), third + Say("Coalesce(V.VolumeLabel, '(no value)')"), "", {"(no value)"}},
        {Images.MountInfo(), third + Say("V.VolumeLabel"), "TReporterProcessItem: error acquiring Text", {},
         "no value: the expression gives none"},
        {Images.MountInfo(), third + Say("Format('%u', V.VolumeSerial)"),
         "System Error.  Code: 2.\nThe system cannot find the file specified.", {}, gone},
        {staleMount, Say("Coalesce(V.VolumeLabel, '(no value)')"), "", {"(no value)"}},
        {staleMount, Say("Format('%u', V.VolumeSerial)"), "System Error.  Code: 21.\nThe device is not ready.", {},
         unmounted},
    };
    for (const auto& c : cases) {
        Platform::Os::TVolumeSourceOverride source(c.MountInfo, Images.Resolver());
        const std::string body = c.Body.rfind(third, 0) == 0 ? c.Body + "</When></Choose>" : c.Body;
        EXPECT_EQ(Run("<s:Volume.Iterate VolumeInfo='V'>" + body + "</s:Volume.Iterate>"), c.Message) << c.Body;
        EXPECT_EQ(TestSupport::LastCause(), c.Cause) << c.Body;
        EXPECT_EQ(Log, c.Said) << c.Body;
    }
}

TEST_F(VolumeCommands, ADeviceThatCannotBeReadHasNoLabelButItsSerial)
{
    // Mounted at a/, its device file missing, and no udev link leads to it.
    Platform::Os::TVolumeSourceOverride source(Images.MountId() + " 1 4000:9 / " + D() + "/a rw - ext4 /dev/tlz9 rw\n",
                                               [&](uint32_t, uint32_t, const std::string&) {
                                                   return (Images.Dir / "missing.img").string();
                                               });
    ASSERT_EQ(Run("<s:Volume.Iterate VolumeInfo='V'>" + Say("Coalesce(V.VolumeLabel, '(no value)')") +
                  Say("Format('%u', V.VolumeSerial)") + "</s:Volume.Iterate>"),
              "");
    EXPECT_EQ(Log, (TLog{"(no value)", std::to_string(TestSupport::TVolumeImages::SerialOf(Images.Dir / "a"))}));
}

TEST_F(VolumeCommands, NoVolumesNoPassAndBreakEndsTheLoopObject)
{
    {
        Platform::Os::TVolumeSourceOverride none("22 1 0:21 / /proc rw - proc proc rw\n", Images.Resolver());
        ASSERT_EQ(Run("<s:Volume.Iterate VolumeInfo='V'>" + Say("'body'") + "</s:Volume.Iterate>" + Say("'after'")), "");
        EXPECT_EQ(Log, TLog{"after"});
    }
    // A copy kept past Break reads as freed; the loop object cannot be freed by the script.
    EXPECT_EQ(Walk("<Execute Statement='Keep := V'/><Break/>", Say("Keep.VolumeID")),
              "TVolumeGetVolumeIDFunction: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
    EXPECT_PRED2(familyscripts::Holds, Walk("<Execute Statement='V.Free'/>"), "not owned by the script");
}

TEST_F(VolumeCommands, EachPathNamesCallIsANewListAndOnlyVolumeLabelIsRegistered)
{
    ASSERT_EQ(Walk("<Execute Statement='L := V.GetPathNames'/><Execute Statement='M := V.GetPathNames'/>"
                   "<r:Reporter.Information Condition='L &lt;&gt; M' Text=\"'two lists'\"/>"
                   "<Execute Statement='L.Free'/><Execute Statement='M.Free'/><Break/>"),
              "");
    EXPECT_EQ(Log, TLog{"two lists"});
    EXPECT_PRED2(familyscripts::Holds, Walk(Say("V.GetVolumeLabel")), "GetVolumeLabel");
    EXPECT_EQ(Run("<Execute Statement='L := TStringList.Create'/>" + Say("Format('%u', TVolume(L).VolumeSerial)") +
                  "<Execute Statement='L.Free'/>"),
              "TVolumeGetVolumeSerialFunction: instance is of class \"TStringList\" instead of a subclass of \"TVolume\"");
}

}  // namespace
