// The systemd backend against a private dbus-daemon that serves a stand-in
// of systemd's manager (LoadUnit, StartUnit, StopUnit and the units'
// properties): states, descriptions, dependents, a start, a refused unit,
// an unknown unit, the manager's refusals of a job each with its code, and a
// bus without a manager or no bus, with the address named in the cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Os/Services.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform::Os;

// A unit of the stand-in manager.
struct TUnit {
    // The tests fill a TUnit by position, as in {"inactive", "Locked", "loaded", {}, true}, so the
    // order of the fields is part of their use; a new one belongs at the end.
    std::string ActiveState, Description, LoadState = "loaded";
    std::vector<std::string> WantedBy;
    // Only LoadUnit looks at this; StartUnit and StopUnit go by JobError.
    bool Refuse = false;
    const char* JobError = nullptr;   // the bus error a start or stop answers
};

constexpr char UnitPrefix[] = "/org/freedesktop/systemd1/unit";

// The stand-in manager, served on its own connection by a thread.
class TManagerStandIn {
public:
    // Keyed by full unit name, suffix included. The tests fill it before Serve, because from then
    // on the serving thread reads and changes it without a lock.
    std::map<std::string, TUnit> Units;

    // Connects, registers the objects, takes the manager's name and only then starts the thread,
    // so a client that finds the name also finds the objects. A failed ASSERT leaves Serve alone,
    // with no thread started, and the calling test goes on.
    void Serve(const std::string& Address)
    {
        ASSERT_GE(sd_bus_new(&FBus), 0);
        ASSERT_GE(sd_bus_set_address(FBus, Address.c_str()), 0);
        // Makes the connection greet the daemon and get a unique name; without it this would be a
        // plain peer connection, on which no name can be requested.
        ASSERT_GE(sd_bus_set_bus_client(FBus, 1), 0);
        ASSERT_GE(sd_bus_start(FBus), 0);
        ASSERT_GE(sd_bus_add_object_vtable(FBus, nullptr, "/org/freedesktop/systemd1",
                                           "org.freedesktop.systemd1.Manager", ManagerTable, this),
                  0);
        // A fallback table covers every path below the prefix, so units need no registration of
        // their own. Find picks the unit for a path, and the pointer it stores reaches the
        // property getters as their Unit argument.
        ASSERT_GE(sd_bus_add_fallback_vtable(FBus, nullptr, UnitPrefix, "org.freedesktop.systemd1.Unit", UnitTable,
                                             &TManagerStandIn::Find, this),
                  0);
        ASSERT_GE(sd_bus_request_name(FBus, "org.freedesktop.systemd1", 0), 0);
        // From here until the join in the destructor only this thread touches FBus, since an
        // sd-bus connection must not be used from two threads at once.
        FThread = std::thread([this] {
            while (!FStop) {
                // A positive result means something was handled and more may be queued, so the
                // loop calls again at once and waits only after a 0.
                const int r = sd_bus_process(FBus, nullptr);
                if (r < 0) break;
                // The limit is in microseconds: 50 ms is the longest an idle thread takes to
                // notice FStop.
                if (r == 0) sd_bus_wait(FBus, 50000);
            }
        });
    }
    ~TManagerStandIn()
    {
        FStop = true;
        // The thread has to be gone before its connection is closed below. It is not joinable when
        // Serve was not called or failed early; FBus may then be null, which the closing call
        // accepts.
        if (FThread.joinable()) FThread.join();
        sd_bus_flush_close_unref(FBus);
    }

private:
    // Encoding escapes what an object path cannot hold: "web.service" becomes
    // "/org/freedesktop/systemd1/unit/web_2eservice". UnitAt undoes this with the same prefix. A
    // failed encoding gives an empty string.
    static std::string PathOf(const std::string& Unit)
    {
        char* path = nullptr;
        sd_bus_path_encode(UnitPrefix, Unit.c_str(), &path);
        std::string result = path ? path : "";
        free(path);
        return result;
    }
    // Answers nullptr for a path that does not decode and for a name not in Units. The pointer
    // stays valid when LoadUnit adds units, as a std::map does not move its elements.
    TUnit* UnitAt(const char* Path)
    {
        char* name = nullptr;
        // The result is 0 when the path lies outside the prefix and negative on an error; in both
        // cases there is no name to free.
        if (sd_bus_path_decode(Path, UnitPrefix, &name) <= 0) return nullptr;
        auto it = Units.find(name);
        free(name);
        return it == Units.end() ? nullptr : &it->second;
    }
    // Returning 0 tells sd-bus that there is no object at the path, and it answers the caller with
    // an error itself.
    static int Find(sd_bus*, const char* Path, const char*, void* Self, void** Found, sd_bus_error*)
    {
        TUnit* unit = static_cast<TManagerStandIn*>(Self)->UnitAt(Path);
        *Found = unit;
        return unit ? 1 : 0;
    }
    // An unknown name is no error here: it is entered as a unit whose LoadState is "not-found" and
    // gets a path like any other, so the caller learns of the absence from the property.
    // "nosuch.service" takes this way.
    static int LoadUnit(sd_bus_message* Call, void* Self, sd_bus_error* Error)
    {
        const char* name = nullptr;
        if (sd_bus_message_read(Call, "s", &name) < 0) return -EINVAL;
        auto& units = static_cast<TManagerStandIn*>(Self)->Units;
        if (!units.contains(name)) units[name] = TUnit{"inactive", "", "not-found", {}, false};
        if (units[name].Refuse)
            return sd_bus_error_set(Error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
        return sd_bus_reply_method_return(Call, "o", PathOf(name).c_str());
    }
    // The common body of StartUnit and StopUnit. Unlike LoadUnit it never adds a unit. The checks
    // run in order: unknown name, mode other than "replace", the unit's JobError; a refused job
    // therefore leaves ActiveState as it was.
    static int Job(sd_bus_message* Call, void* Self, sd_bus_error* Error, const char* State)
    {
        const char *name = nullptr, *mode = nullptr;
        if (sd_bus_message_read(Call, "ss", &name, &mode) < 0) return -EINVAL;
        auto& units = static_cast<TManagerStandIn*>(Self)->Units;
        auto it = units.find(name);
        if (it == units.end()) return sd_bus_error_set(Error, "org.freedesktop.systemd1.NoSuchUnit", "No such unit");
        if (std::string(mode) != "replace") return sd_bus_error_set(Error, SD_BUS_ERROR_INVALID_ARGS, "mode");
        // RefusedJobsAnswerCodesThatSayWhy looks for this exact wording in the error detail, so
        // the two texts change together.
        if (it->second.JobError)
            return sd_bus_error_setf(Error, it->second.JobError, "Unit %s refused the job (%s)", name, it->second.JobError);
        // The state changes before the reply goes out, so a query sent after the answer already
        // sees the job's result.
        it->second.ActiveState = State;
        return sd_bus_reply_method_return(Call, "o", "/org/freedesktop/systemd1/job/1");
    }
    static int StartUnit(sd_bus_message* Call, void* Self, sd_bus_error* Error) { return Job(Call, Self, Error, "active"); }
    static int StopUnit(sd_bus_message* Call, void* Self, sd_bus_error* Error) { return Job(Call, Self, Error, "inactive"); }

    // One getter for the three string properties, with the field chosen at compile time. Unit is
    // the TUnit that Find stored, passed on unshifted because the offsets in UnitTable are 0.
    template <std::string TUnit::*Field>
    static int Text(sd_bus*, const char*, const char*, const char*, sd_bus_message* Reply, void* Unit, sd_bus_error*)
    {
        return sd_bus_message_append(Reply, "s", (static_cast<TUnit*>(Unit)->*Field).c_str());
    }
    static int Wanted(sd_bus*, const char*, const char*, const char*, sd_bus_message* Reply, void* Unit, sd_bus_error*)
    {
        std::vector<const char*> names;
        for (const std::string& n : static_cast<TUnit*>(Unit)->WantedBy) names.push_back(n.c_str());
        // The list ends at a null pointer; for a unit with no WantedBy this is the sole entry and
        // the reply is an empty array.
        names.push_back(nullptr);
        return sd_bus_message_append_strv(Reply, const_cast<char**>(names.data()));
    }
    // A null list is sent as an empty array, so RequiredBy and BoundBy exist but add no
    // dependents.
    static int None(sd_bus*, const char*, const char*, const char*, sd_bus_message* Reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append_strv(Reply, nullptr);
    }

    // The signatures must agree with what the handlers read and append: "ss" is the name and mode
    // that Job takes, "o" the object path in each reply.
    static constexpr sd_bus_vtable ManagerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("LoadUnit", "s", "o", &TManagerStandIn::LoadUnit, 0),
        SD_BUS_METHOD("StartUnit", "ss", "o", &TManagerStandIn::StartUnit, 0),
        SD_BUS_METHOD("StopUnit", "ss", "o", &TManagerStandIn::StopUnit, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable UnitTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveState", "s", &TManagerStandIn::Text<&TUnit::ActiveState>, 0, 0),
        SD_BUS_PROPERTY("Description", "s", &TManagerStandIn::Text<&TUnit::Description>, 0, 0),
        SD_BUS_PROPERTY("LoadState", "s", &TManagerStandIn::Text<&TUnit::LoadState>, 0, 0),
        SD_BUS_PROPERTY("RequiredBy", "as", &TManagerStandIn::None, 0, 0),
        SD_BUS_PROPERTY("WantedBy", "as", &TManagerStandIn::Wanted, 0, 0),
        SD_BUS_PROPERTY("BoundBy", "as", &TManagerStandIn::None, 0, 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* FBus = nullptr;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

// A private dbus-daemon on a socket in a temporary folder.
struct SystemdServices : ::testing::Test {
    fs::path Dir;
    std::string Address;
    // Stays -1 when the pipe or the fork fails. The destructor signals only a positive id, as kill
    // with -1 would reach every process the user may signal.
    pid_t Daemon = -1;
    bool Listening = false;

    // Writes a configuration, starts the daemon on it and waits for its address. Failures only
    // leave Listening false, because gtest's ASSERT macros cannot be used in a constructor; each
    // test checks the flag first.
    SystemdServices()
    {
        // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
        std::string pattern = (fs::temp_directory_path() / "tl-bus-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        const std::string socket = (Dir / "bus").string();
        Address = "unix:path=" + socket;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the daemon reads it.
        std::ofstream(Dir / "bus.conf")
            << "<busconfig><type>session</type><listen>" << Address
            << "</listen><auth>EXTERNAL</auth><policy context='default'><allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
               "<allow own='*'/></policy></busconfig>";
        const std::string config = "--config-file=" + (Dir / "bus.conf").string();
        const std::string log = (Dir / "bus.log").string();
        // The daemon prints its address once it takes connections.
        int ready[2];
        // With close-on-exec the daemon keeps just the copy made as descriptor 3. Once the parent
        // has closed its write end, the daemon's end shows up as end of file on ready[0].
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        Daemon = ::fork();
        if (Daemon == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, 2);
            // dup2 onto the same number would do nothing and leave close-on-exec set, so the flag
            // is cleared by hand; a real dup2 copy comes without it.
            if (ready[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(ready[1], 3);
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", "--print-address=3",
                     nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string printed;
        // Waits up to 60 seconds in steps of 100 ms. The line may arrive in pieces, so they are
        // gathered until the newline. If the program cannot be run, the child exits with 127 and
        // the read ends the loop at once.
        for (const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < by;) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            char buffer[256];
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n <= 0) break;   // the daemon ended
            printed.append(buffer, size_t(n));
        }
        ::close(ready[0]);
        Listening = printed.find('\n') != std::string::npos;
    }
    ~SystemdServices() override
    {
        Manager.reset();
        if (Daemon > 0) {
            ::kill(Daemon, SIGTERM);
            ::waitpid(Daemon, nullptr, 0);
        }
        // With an error code remove_all reports a failure instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    // Held by pointer so that the destructor's body can end it before the daemon; a plain member
    // would outlive that body.
    std::unique_ptr<TManagerStandIn> Manager = std::make_unique<TManagerStandIn>();
};

TEST_F(SystemdServices, UnitsThroughTheManagerOnThePrivateBus)
{
    ASSERT_TRUE(Listening) << "dbus-daemon did not start";
    Manager->Units["web.service"] = {"active", "Web server", "loaded", {"app.service", "multi-user.target"}};
    Manager->Units["db.service"] = {"inactive", "Database", "loaded", {}, false};
    Manager->Units["locked.service"] = {"inactive", "Locked", "loaded", {}, true};
    Manager->Serve(Address);
    TSystemdServiceBackend backend(Address);
    EXPECT_EQ(backend.Reach(), 0u);

    TUnitInfo info;
    ASSERT_EQ(backend.GetUnit("web.service", info), 0u);
    EXPECT_EQ(info.ActiveState, "active");
    EXPECT_EQ(info.Description, "Web server");
    EXPECT_EQ(info.Dependents, (std::vector<std::string>{"app.service", "multi-user.target"}));

    EXPECT_EQ(backend.StartUnit("db.service"), 0u);
    ASSERT_EQ(backend.GetUnit("db.service", info), 0u);
    EXPECT_EQ(info.ActiveState, "active");
    EXPECT_EQ(backend.StopUnit("db.service"), 0u);
    ASSERT_EQ(backend.GetUnit("db.service", info), 0u);
    EXPECT_EQ(info.ActiveState, "inactive");

    // The refusal comes from LoadUnit, through Refuse, before any property is read.
    EXPECT_EQ(backend.GetUnit("locked.service", info), ERROR_SERVICE_REQUEST_REFUSED);
    EXPECT_EQ(backend.GetUnit("nosuch.service", info), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(backend.StartUnit("other.service"), ERROR_SERVICE_DOES_NOT_EXIST);

    // Through the service calls: the backend put in place answers the scripts' calls.
    TServiceBackendOverride installed(std::make_shared<TSystemdServiceBackend>(Address));
    THandle manager = 0, service = 0;
    ASSERT_EQ(OpenSCManager(u"", SC_MANAGER_ALL_ACCESS, manager), 0u);
    ASSERT_EQ(OpenService(manager, u"web", SERVICE_ALL_ACCESS, service), 0u);
    uint32_t state = 0;
    EXPECT_EQ(QueryServiceStatus(service, state), 0u);
    EXPECT_EQ(state, SERVICE_RUNNING);
    UnicodeString name;
    EXPECT_EQ(QueryServiceDisplayName(service, name), 0u);
    EXPECT_EQ(Rtl::ToUtf8(name), "Web server");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(SystemdServices, ANameWithAUnitSuffixIsTheUnitAndAnyOtherGetsServiceAdded)
{
    ASSERT_TRUE(Listening) << "dbus-daemon did not start";
    Manager->Units["cron.service"] = {"active", "Cron", "loaded", {}};
    Manager->Units["alpha.socket"] = {"active", "Alpha socket", "loaded", {}};
    Manager->Units["nightly.timer"] = {"inactive", "Nightly", "loaded", {}};
    Manager->Units["my.app.service"] = {"inactive", "My app", "loaded", {}};
    Manager->Serve(Address);
    TServiceBackendOverride installed(std::make_shared<TSystemdServiceBackend>(Address));
    THandle manager = 0;
    ASSERT_EQ(OpenSCManager(u"", SC_MANAGER_ALL_ACCESS, manager), 0u);
    // "my.app" has a dot but no unit suffix, so it becomes "my.app.service". "alpha" becomes
    // "alpha.service", which does not exist although "alpha.socket" does, and ".service" is a
    // suffix without a name.
    const struct {
        const char16_t* Name;
        const char* DisplayName;   // nullptr: no such service
    } cases[] = {
        {u"cron", "Cron"},           {u"cron.service", "Cron"},   {u"alpha.socket", "Alpha socket"},
        {u"nightly.timer", "Nightly"}, {u"my.app", "My app"},     {u"alpha", nullptr},
        {u".service", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.Name));
        THandle service = 0;
        const uint32_t code = OpenService(manager, c.Name, SERVICE_ALL_ACCESS, service);
        if (!c.DisplayName) {
            EXPECT_EQ(code, ERROR_SERVICE_DOES_NOT_EXIST);
            continue;
        }
        ASSERT_EQ(code, 0u);
        UnicodeString name;
        EXPECT_EQ(QueryServiceDisplayName(service, name), 0u);
        EXPECT_EQ(Rtl::ToUtf8(name), c.DisplayName);
        CloseServiceHandle(service);
    }
    // A unit of another type is started as itself.
    THandle service = 0;
    ASSERT_EQ(OpenService(manager, u"nightly.timer", SERVICE_ALL_ACCESS, service), 0u);
    EXPECT_EQ(StartService(service), 0u);
    CloseServiceHandle(service);
    EXPECT_EQ(Manager->Units.at("nightly.timer").ActiveState, "active");
    CloseServiceHandle(manager);
}

// A refusal that is no matter of rights answers a code that says what it is,
// with the manager's own text as the cause; a denial stays "Access is denied".
TEST_F(SystemdServices, RefusedJobsAnswerCodesThatSayWhy)
{
    ASSERT_TRUE(Listening) << "dbus-daemon did not start";
    const struct {
        const char* Unit;
        const char* JobError;
        uint32_t Code;
    } cases[] = {
        {"masked.service", "org.freedesktop.systemd1.UnitMasked", ERROR_SERVICE_DISABLED},
        {"broken.service", "org.freedesktop.systemd1.LoadFailed", ERROR_SERVICE_DOES_NOT_EXIST},
        {"gone.service", "org.freedesktop.systemd1.NoSuchUnit", ERROR_SERVICE_DOES_NOT_EXIST},
        {"dependency.service", "org.freedesktop.systemd1.OnlyByDependency", ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"conflict.service", "org.freedesktop.systemd1.TransactionJobsConflicting", ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"denied.service", "org.freedesktop.DBus.Error.AccessDenied", ERROR_SERVICE_REQUEST_REFUSED},
    };
    // Refuse stays false, so these units load normally and the error comes from the job alone.
    for (const auto& c : cases) Manager->Units[c.Unit] = {"inactive", c.Unit, "loaded", {}, false, c.JobError};
    Manager->Serve(Address);
    TSystemdServiceBackend backend(Address);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Unit);
        EXPECT_EQ(backend.StartUnit(c.Unit), c.Code);
        const std::string cause = Rtl::ToUtf8(Rtl::TakeOSErrorDetail(c.Code));
        EXPECT_NE(cause.find("the bus at " + Address), std::string::npos) << cause;
        EXPECT_NE(cause.find(std::string("Unit ") + c.Unit + " refused the job (" + c.JobError + ")"), std::string::npos)
            << cause;
    }
}

TEST_F(SystemdServices, NoManagerOrNoBusIsUnavailableWithTheAddressTried)
{
    ASSERT_TRUE(Listening) << "dbus-daemon did not start";
    TUnitInfo info;
    // The bus answers, nobody owns the manager's name.
    EXPECT_EQ(TSystemdServiceBackend(Address).GetUnit("web.service", info), RPC_S_SERVER_UNAVAILABLE);
    // rfind from position 0 yields 0 only if the text starts with this; what follows the bracket
    // is left open. Serve was not called here, so the name has no owner.
    EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(RPC_S_SERVER_UNAVAILABLE))
                  .rfind("no service manager answers on the bus at " + Address + " (", 0),
              0u);
    // A path in the test's own folder where no socket was made, which gives the fixed "No such
    // file or directory" below.
    const std::string none = "unix:path=" + (Dir / "none").string();
    EXPECT_EQ(TSystemdServiceBackend(none).Reach(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(RPC_S_SERVER_UNAVAILABLE)),
              "no bus at " + none + " (No such file or directory)");
}

}  // namespace
