// The service commands in scripts, on a service manager in memory: the
// manager and service blocks, Start, Control with its keywords and answers,
// QueryInfo, the walk over dependents, access rights and the load and run
// errors of the attributes; and, on the machine's manager, a system bus
// where nobody listens.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "FamilyScriptRun.h"
#include "Platform/Os/Services.h"
#include "SysUtilsScripts.h"

namespace {

using familyscripts::Holds;
using sysutilsscripts::Say;
using sysutilsscripts::Show;
using sysutilsscripts::TLog;
namespace Os = Platform::Os;

struct ServiceCommands : sysutilsscripts::TSysUtilsScripts {
    std::shared_ptr<Os::TMemoryServiceBackend> Manager = std::make_shared<Os::TMemoryServiceBackend>();
    Os::TServiceBackendOverride Installed{Manager};

    ServiceCommands()
    {
        Manager->AddUnit("web.service",
                         {"active", "Web server", {"app.service", "timer.timer", "worker.service", "gone.service"}});
        Manager->AddUnit("app.service", {"reloading", "Application", {}});
        Manager->AddUnit("worker.service", {"failed", "Worker", {}});
        Manager->AddUnit("db.service", {"inactive", "Database", {}});
        Manager->AddUnit("locked.service", {"inactive", "Locked", {}});
        Manager->Refused = {"locked.service"};
        Variables = "<Variables><Variable Identifier='S' Type='UInt32' Init='0'/>"
                    "<Variable Identifier='T' Type='Variant'/><Variable Identifier='D' Type='string' Init=\"'x'\"/>"
                    "<Variable Identifier='C' Type='string' Init=\"'x'\"/></Variables>";
    }
    // Body inside the manager block and the block of the service Name.
    std::string On(const std::string& Name, const std::string& Body, const std::string& Access = "")
    {
        return Run("<s:ServiceManager.ConnectBlock Handle='M'><s:Service.ConnectBlock ServiceManagerHandle='M' Name=\"'" +
                   Name + "'\" Handle='H'" + (Access.empty() ? "" : " DesiredAccess='" + Access + "'") + ">" + Body +
                   "</s:Service.ConnectBlock></s:ServiceManager.ConnectBlock>");
    }
    std::string State(const std::string& Unit)
    {
        Os::TUnitInfo info;
        Manager->GetUnit(Unit, info);
        return info.ActiveState;
    }
};

TEST_F(ServiceCommands, StartAndControlAnswerWithTheServiceState)
{
    // The blocks' default access (0xF003F) holds neither SERVICE_PAUSE_CONTINUE nor
    // SERVICE_INTERROGATE; All is SERVICE_ALL_ACCESS.
    const std::string All = "983551";
    const struct {
        std::string Service, Access, Body, Escaped;
        TLog Said;
    } cases[] = {
        // Start of a running service is no error and reports its state.
        {"web", "", "<s:Service.Start Handle='H' Status='S'/>" + Show("S", "S"), "", {"S=4"}},
        {"db", "", "<s:Service.Start Handle='H' Status='S'/>" + Show("S", "S"), "", {"S=4"}},
        // Controls of a stopped service: not active, state 1, no error.
        {"worker", "", "<s:Service.Control Handle='H' Control='Stop' Status='T'/>" + Say("Format('%d', T)"), "", {"1"}},
        {"worker", All, "<s:Service.Control Handle='H' Control='Pause' Status='S'/>" + Show("S", "S"), "", {"S=1"}},
        {"web", All, "<s:Service.Control Handle='H' Control='Interrogate' Status='S'/>" + Show("S", "S"), "", {"S=4"}},
        {"app", "", "<s:Service.Control Handle='H' Control='Stop' Status='T'/>" + Say("Format('%d', T)"), "", {"1"}},
        // Services cannot be paused or continued.
        {"web", All, "<s:Service.Control Handle='H' Control='Pause'/>",
         "System Error.  Code: 1052.\nThe requested control is not valid for this service.", {}},
        {"web", All, "<s:Service.Control Handle='H' Control='Continue'/>",
         "System Error.  Code: 1052.\nThe requested control is not valid for this service.", {}},
        // The manager refuses, the handle lacks the right, the service is unknown.
        {"locked", "", "<s:Service.Start Handle='H'/>", "System Error.  Code: 5.\nAccess is denied.", {}},
        {"web", "4", "<s:Service.Control Handle='H' Control='Stop'/>", "System Error.  Code: 5.\nAccess is denied.", {}},
        {"web", "", "<s:Service.Control Handle='H' Control='Interrogate'/>", "System Error.  Code: 5.\nAccess is denied.",
         {}},
        {"nosuch", "", Say("'inside'"),
         "System Error.  Code: 1060.\nThe specified service does not exist as an installed service.", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(On(c.Service, c.Body, c.Access), c.Escaped) << c.Body;
        EXPECT_EQ(Log, c.Said) << c.Body;
    }
    EXPECT_EQ(State("db.service"), "active");
    EXPECT_EQ(State("app.service"), "inactive");
    EXPECT_EQ(State("web.service"), "active");
}

// A handle opened without the right a command needs is refused before the
// manager is asked: the cause names the right, what needs it and the
// access the handle has, so that nobody looks for a permission of the system.
TEST_F(ServiceCommands, ARightTheHandleLacksIsNamedInTheCause)
{
    const std::string denied = "System Error.  Code: 5.\nAccess is denied.";
    const struct {
        std::string Access, Body, Cause;
    } cases[] = {
        {"", "<s:Service.Control Handle='H' Control='Pause'/>",
         "the service handle lacks SERVICE_PAUSE_CONTINUE (64), needed by Service.Control Pause and Continue: it was "
         "opened with DesiredAccess 983103"},
        {"", "<s:Service.Control Handle='H' Control='Continue'/>",
         "the service handle lacks SERVICE_PAUSE_CONTINUE (64), needed by Service.Control Pause and Continue: it was "
         "opened with DesiredAccess 983103"},
        {"", "<s:Service.Control Handle='H' Control='Interrogate'/>",
         "the service handle lacks SERVICE_INTERROGATE (128), needed by Service.Control Interrogate: it was opened "
         "with DesiredAccess 983103"},
        {"4", "<s:Service.Control Handle='H' Control='Stop'/>",
         "the service handle lacks SERVICE_STOP (32), needed by Service.Control Stop: it was opened with "
         "DesiredAccess 4"},
        {"4", "<s:Service.QueryInfo Handle='H' DisplayName='D'/>",
         "the service handle lacks SERVICE_QUERY_CONFIG (1), needed by Service.QueryInfo's DisplayName and "
         "ConfigDescription: it was opened with DesiredAccess 4"},
    };
    for (const auto& c : cases) {
        TestSupport::LastCause().clear();
        EXPECT_EQ(On("web", c.Body, c.Access), denied) << c.Body;
        EXPECT_EQ(TestSupport::LastCause(), c.Cause) << c.Body;
    }
    // The manager block's own right.
    TestSupport::LastCause().clear();
    EXPECT_EQ(Run("<s:ServiceManager.ConnectBlock Handle='M' DesiredAccess='0'><s:Service.ConnectBlock "
                  "ServiceManagerHandle='M' Name=\"'web'\" Handle='H'/></s:ServiceManager.ConnectBlock>"),
              denied);
    EXPECT_EQ(TestSupport::LastCause(),
              "the service manager handle lacks SC_MANAGER_CONNECT (1), needed by Service.ConnectBlock: it was opened "
              "with DesiredAccess 0");
}

TEST_F(ServiceCommands, QueryInfoAndTheDependents)
{
    ASSERT_EQ(On("web", "<s:Service.QueryInfo Handle='H' Status='S' DisplayName='D' ConfigDescription='C'/>" +
                            Show("S", "S") + Say("D + '|' + C + '|'")),
              "");
    EXPECT_EQ(Log, (TLog{"S=4", "Web server||"}));
    // Without its local attributes the walk declares Name, DisplayName and ServiceStatus.
    const std::string each = Say("Format('%s %s %d', Name, DisplayName, ServiceStatus)");
    const struct {
        int State;
        TLog Said;
    } cases[] = {
        {1, {"app Application 4"}},
        {2, {"worker Worker 1"}},
        {3, {"app Application 4", "worker Worker 1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(On("web", "<s:Service.EnumDependentServices Handle='H' ServiceState='" + std::to_string(c.State) +
                                "'>" + each + "</s:Service.EnumDependentServices>"),
                  "");
        EXPECT_EQ(Log, c.Said) << c.State;
    }
    ASSERT_EQ(On("web", "<s:Service.EnumDependentServices Handle='H' ServiceState='3' Name='N'>" + Say("N") +
                            "<Break/></s:Service.EnumDependentServices>"),
              "");
    EXPECT_EQ(Log, TLog{"app"});
}

TEST_F(ServiceCommands, AttributeErrorsAndOtherMachines)
{
    EXPECT_EQ(Run("<s:ServiceManager.ConnectBlock Handle='M' DesiredAccess='-1'>" + Say("'inside'") +
                  "</s:ServiceManager.ConnectBlock>"),
              "TServiceManagerConnectBlockProcessItem: error acquiring DesiredAccess");
    EXPECT_EQ(TestSupport::LastCause(), "-1 is outside 0..4294967295");
    EXPECT_EQ(On("web", Say("'inside'"), "4294967296"),
              "TServiceConnectBlockProcessItem: error acquiring DesiredAccess");
    EXPECT_EQ(TestSupport::LastCause(), "4294967296 is outside 0..4294967295");
    EXPECT_EQ(Run("<s:ServiceManager.ConnectBlock Handle='M' Machine=\"'elsewhere.example'\">" + Say("'inside'") +
                  "</s:ServiceManager.ConnectBlock>"),
              "System Error.  Code: 1722.\nThe RPC server is unavailable.");
    EXPECT_EQ(Log, TLog{});
    for (const std::string control : {" Control='stop'", " Control='Start'", ""})
        EXPECT_PRED2(Holds, On("web", "<s:Service.Control Handle='H'" + control + "/>"), "Control") << control;
}

// No manager put in place: the commands reach systemd on the system bus,
// here a socket where nobody listens.
struct ServiceCommandsWithoutBus : sysutilsscripts::TSysUtilsScripts {
    std::string OldAddress;
    bool HadAddress = false;
    ServiceCommandsWithoutBus()
    {
        if (const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            HadAddress = true;
            OldAddress = a;
        }
    }
    ~ServiceCommandsWithoutBus() override
    {
        if (HadAddress)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", OldAddress.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
};

TEST_F(ServiceCommandsWithoutBus, TheManagerBlockNamesTheBusItTried)
{
    // A socket file that was bound and closed: connecting is refused.
    const std::string socket = File("dead.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    socket.copy(address.sun_path, socket.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

    EXPECT_EQ(Run("<s:ServiceManager.ConnectBlock Handle='M'>" + Say("'inside'") + "</s:ServiceManager.ConnectBlock>"),
              "System Error.  Code: 1722.\nThe RPC server is unavailable.");
    EXPECT_EQ(TestSupport::LastCause(), "no system bus at unix:path=" + socket + " (Connection refused)");
    EXPECT_EQ(Log, TLog{});
}

}  // namespace
