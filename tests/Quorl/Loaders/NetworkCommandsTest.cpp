// Network.Connect and Network.Disconnect in scripts over a recording
// mounter: what reaches the mounter (the share, the mount point of the local
// mapping, the credentials), unreadable values, the errors the scripts see
// with the mounter's cause and the password kept out of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Os/Shares.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "SysUtilsScripts.h"

namespace {

using sysutilsscripts::Say;
using sysutilsscripts::TLog;
namespace Os = Platform::Os;

// Runs connect and disconnect scripts against a mounter that writes down each call and returns a
// preset answer, so nothing is really mounted. The fixture installs it and points XDG_RUNTIME_DIR
// into the test's own folder, which makes the mount points predictable. A test may set Answer and
// Reason before Run; it then compares the text Run returns with the expected error, and Calls with
// what should have arrived.
struct TRecordingMounter : Os::TShareMounter {
    std::vector<std::string> Calls;
    // Returned by Mount and Unmount alike: 0 is success, anything else the system error code the
    // script reports.
    uint32_t Answer = 0;
    std::string Reason;   // left as the failure's cause when not empty
    uint32_t Mount(const std::string& Source, const std::string& MountPoint, const std::string& UserName,
                   const std::string& Password) override
    {
        // Empty credentials still leave the colon, so a connect without them ends in " :" and one
        // with only a password in " :pw".
        Calls.push_back("mount " + Source + " " + MountPoint + " " + UserName + ":" + Password);
        // The cause is left beside the code. Run still gives the plain message for the code, and
        // the cause is read separately through LastCause.
        if (Answer && !Reason.empty()) return Rtl::SetOSErrorDetail(Answer, Rtl::FromUtf8(Reason));
        return Answer;
    }
    uint32_t Unmount(const std::string& MountPoint) override
    {
        // Only a mount point arrives here, so a share name given to Disconnect has already been
        // turned into its folder.
        Calls.push_back("umount " + MountPoint);
        return Answer;
    }
};

struct NetworkCommands : sysutilsscripts::TSysUtilsScripts {
    std::shared_ptr<TRecordingMounter> Mounter = std::make_shared<TRecordingMounter>();
    // Initialised from Mounter and therefore declared after it.
    Os::TShareMounterOverride Installed{Mounter};
    std::string OldRuntime;

    NetworkCommands()
    {
        // Copied into a string because setenv may invalidate the pointer that getenv returned. An
        // empty copy makes the destructor remove the variable.
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) OldRuntime = r;
        ::setenv("XDG_RUNTIME_DIR", File("run").c_str(), 1);
        Variables = "<Variables><Variable Identifier='U' Type='string'/></Variables>";
    }
    ~NetworkCommands() override
    {
        if (OldRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", OldRuntime.c_str(), 1);
    }
};

TEST_F(NetworkCommands, ConnectAndDisconnectReachTheMounter)
{
    // U has no value: an unreadable user name is empty.
    ASSERT_EQ(Run("<s:Network.Connect ResourceLocation=\"'\\\\srv\\share'\" UserName='U' Password=\"'pw'\" "
                  "LocalMapping=\"'Q:'\"/>"
                  "<s:Network.Connect ResourceLocation=\"'\\\\srv\\other'\"/>"
                  "<s:Network.Disconnect ResourceLocation=\"'Q:'\"/>"
                  "<s:Network.Disconnect ResourceLocation=\"'//SRV/other'\"/>"
                  "<s:Network.Disconnect Condition='False' ResourceLocation=\"'//nosuch/x'\"/>"),
              "");
    // Five commands are followed by a sixth with a false Condition, so fewer calls than commands
    // arrive. A LocalMapping of Q: becomes run/Q; without one the folder is made from server and
    // share. Disconnect finds it for //SRV/other too, despite the other slashes and capitals.
    EXPECT_EQ(Mounter->Calls, (std::vector<std::string>{
                                  "mount //srv/share " + File("run/Q") + " :pw",
                                  "mount //srv/other " + File("run/shares/srv/other") + " :",
                                  "umount " + File("run/Q"),
                                  "umount " + File("run/shares/srv/other"),
                              }));
}

TEST_F(NetworkCommands, FailuresRaiseTheSystemErrorWithoutThePassword)
{
    Mounter->Answer = Os::ERROR_LOGON_FAILURE;
    EXPECT_EQ(Run("<s:Network.Connect ResourceLocation=\"'\\\\srv\\share'\" UserName=\"'joe'\" "
                  "Password=\"'s3cret'\"/>"),
              "System Error.  Code: 1326.\nThe user name or password is incorrect.");
    EXPECT_EQ(Run("<s:Network.Connect ResourceLocation=\"'share'\"/>"),
              "System Error.  Code: 67.\nThe network name cannot be found.");
    EXPECT_EQ(Run("<s:Network.Disconnect ResourceLocation=\"'\\\\srv\\share'\"/>"),
              "System Error.  Code: 2250.\nThis network connection does not exist.");
    // ResourceLocation is required.
    EXPECT_NE(Run("<s:Network.Connect UserName=\"'joe'\"/>").find("ResourceLocation"), std::string::npos);
    // Only the first Connect got as far as the mounter. The name without a server, the share that
    // never became connected and the missing attribute were refused earlier.
    EXPECT_EQ(Mounter->Calls.size(), 1u);
}

TEST_F(NetworkCommands, AFailedConnectCarriesTheMountersCauseAndLeavesNoFolder)
{
    Mounter->Answer = 5;
    Mounter->Reason = "mount.cifs: permission denied: no match for " + File("run/shares/srv/share") + " found in /etc/fstab";
    EXPECT_EQ(Run("<s:Network.Connect ResourceLocation=\"'\\\\srv\\share'\" UserName=\"'joe'\" Password=\"'s3cret'\"/>"),
              "System Error.  Code: 5.\nAccess is denied.");
    EXPECT_EQ(TestSupport::LastCause(), Mounter->Reason);
    // The parent folder is checked, so the levels made above the mount point must be gone as well.
    EXPECT_FALSE(std::filesystem::exists(File("run/shares")));
    // A cause is never carried over to a later failure that has none.
    Mounter->Reason.clear();
    EXPECT_EQ(Run("<s:Network.Connect ResourceLocation=\"'\\\\srv\\share'\"/>"),
              "System Error.  Code: 5.\nAccess is denied.");
}

}  // namespace
