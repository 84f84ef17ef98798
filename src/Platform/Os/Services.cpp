// The service calls over the manager at hand. A handle's object keeps the
// manager it was opened on, so a handle answers from that manager for as
// long as it is open.
#include "Platform/Os/Services.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "Com/ComFactory.h"
#include "Platform/Os/Handles.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Platform::Os {

namespace {

constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;

// Guards only the CurrentBackend pointer. Calls to a backend run outside it, so a slow manager
// does not hold up other threads here.
std::mutex BackendLock;
// Null unless a TServiceBackendOverride has set it; OpenSCManager then makes a systemd backend for
// the handle it opens.
std::shared_ptr<TServiceBackend> CurrentBackend;

// A manager (Unit empty) or service handle's object: never signalled.
class TServiceObject final : public TWaitable {
public:
    TServiceObject(std::shared_ptr<TServiceBackend> Backend, std::string Unit, uint32_t Access)
        : Backend(std::move(Backend)), Unit(std::move(Unit)), Access(Access)
    {
    }
    int Descriptor() const noexcept override { return -1; }
    bool TryAcquire(bool) override { return false; }

    // Shared between a manager handle's object and those of the services opened through it, so a
    // service handle keeps working after its manager handle is closed.
    std::shared_ptr<TServiceBackend> Backend;
    std::string Unit;
    // The DesiredAccess of the open call, stored as given. Opening does not judge it; ObjectOf
    // checks it at each call that needs a right.
    uint32_t Access;
};

// Each right a call needs, and what needs it, for the cause of a refusal.
struct TRightName {
    // Part of the key, since rights of manager and service handles are separate sets whose numbers
    // may coincide.
    bool Manager;
    uint32_t Right;
    const char* Name;
    const char* NeededBy;
};
// Serves the wording of a refusal only. A right without a row is refused all the same, and named
// by its number.
constexpr TRightName RightNames[] = {
    {true, SC_MANAGER_CONNECT, "SC_MANAGER_CONNECT", "Service.ConnectBlock"},
    {false, SERVICE_QUERY_CONFIG, "SERVICE_QUERY_CONFIG", "Service.QueryInfo's DisplayName and ConfigDescription"},
    {false, SERVICE_QUERY_STATUS, "SERVICE_QUERY_STATUS", "Service.QueryInfo's Status and Service.Start's Status"},
    {false, SERVICE_ENUMERATE_DEPENDENTS, "SERVICE_ENUMERATE_DEPENDENTS", "Service.EnumDependentServices"},
    {false, SERVICE_START, "SERVICE_START", "Service.Start"},
    {false, SERVICE_STOP, "SERVICE_STOP", "Service.Control Stop"},
    {false, SERVICE_PAUSE_CONTINUE, "SERVICE_PAUSE_CONTINUE", "Service.Control Pause and Continue"},
    {false, SERVICE_INTERROGATE, "SERVICE_INTERROGATE", "Service.Control Interrogate"},
};

// Error 5 for a handle opened without Right, naming the right: the
// program refuses before the manager is asked.
uint32_t LacksRight(bool Manager, uint32_t Right, uint32_t Access)
{
    std::string name = std::to_string(Right), neededBy = "this call";
    for (const TRightName& row : RightNames)
        if (row.Manager == Manager && row.Right == Right) {
            name = std::string(row.Name) + " (" + std::to_string(Right) + ")";
            neededBy = row.NeededBy;
        }
    return Rtl::SetOSErrorDetail(ERROR_SERVICE_REQUEST_REFUSED,
                                 std::string(Manager ? "the service manager" : "the service") + " handle lacks " + name +
                                     ", needed by " + neededBy + ": it was opened with DesiredAccess " +
                                     std::to_string(Access));
}

// The object of a handle of the kind asked for; Code answers why not.
std::shared_ptr<TServiceObject> ObjectOf(THandle Handle, bool Manager, uint32_t Right, uint32_t& Code)
{
    // Drops the detail of an earlier call first, so that an error answered from here on does not
    // carry an old cause.
    Rtl::ClearOSErrorDetail();
    auto object = std::dynamic_pointer_cast<TServiceObject>(LookupHandle(Handle));
    // An empty Unit marks a manager. A service handle given to OpenService has a Unit such as
    // "cron.service", so empty() is false where Manager is true, and it gets the same error as an
    // unknown handle.
    if (!object || object->Unit.empty() != Manager) {
        Code = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    // Every bit of Right must have been asked for at opening; one of several is not enough.
    if ((object->Access & Right) != Right) {
        Code = LacksRight(Manager, Right, object->Access);
        return nullptr;
    }
    Code = 0;
    return object;
}

// Maps a unit's active state to a service state. Whatever is not listed, such as "failed" or
// "inactive", counts as stopped, and no unit is ever reported as paused.
uint32_t StateOf(const std::string& ActiveState) noexcept
{
    if (ActiveState == "active" || ActiveState == "reloading") return SERVICE_RUNNING;
    if (ActiveState == "activating") return SERVICE_START_PENDING;
    if (ActiveState == "deactivating") return SERVICE_STOP_PENDING;
    return SERVICE_STOPPED;
}

constexpr std::string_view ServiceSuffix = ".service";

// The unit of a service name: the name itself when it ends in a unit type's
// suffix ("cron.service", "alpha.socket"), else the name and ".service".
std::string UnitOf(UnicodeStringView ServiceName)
{
    static constexpr std::string_view UnitSuffixes[] = {".service", ".socket", ".device", ".mount", ".automount", ".swap",
                                                        ".target",  ".path",   ".timer",  ".slice", ".scope"};
    std::string unit = Rtl::ToUtf8(ServiceName);
    // The size test keeps a bare suffix from passing as a unit: ".service" becomes
    // ".service.service". A dot alone does not count either: "my.app" becomes "my.app.service".
    // The result is never empty, so a service's object cannot be taken for a manager's.
    for (const std::string_view suffix : UnitSuffixes)
        if (unit.size() > suffix.size() && unit.ends_with(suffix)) return unit;
    return unit + std::string(ServiceSuffix);
}

// Runs Body with the service's object and its unit's information.
template <class F>
uint32_t WithService(THandle Service, uint32_t Right, F&& Body)
{
    uint32_t code = 0;
    auto object = ObjectOf(Service, false, Right, code);
    if (!object) return code;
    TUnitInfo info;
    if ((code = object->Backend->GetUnit(object->Unit, info))) return code;
    return Body(*object, info);
}

}  // namespace

uint32_t TMemoryServiceBackend::GetUnit(const std::string& Unit, TUnitInfo& Info)
{
    const auto it = FUnits.find(Unit);
    if (it == FUnits.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    Info = it->second;
    return 0;
}

uint32_t TMemoryServiceBackend::StartUnit(const std::string& Unit)
{
    const auto it = FUnits.find(Unit);
    if (it == FUnits.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Looked up after the unit itself, so a refused name that is not in FUnits answers that it
    // does not exist. A refusal leaves the state as it was.
    if (std::find(Refused.begin(), Refused.end(), Unit) != Refused.end()) return ERROR_SERVICE_REQUEST_REFUSED;
    // Goes to running at once, with no pending state between, so a second StartService answers
    // that the service is already running.
    it->second.ActiveState = "active";
    return 0;
}

uint32_t TMemoryServiceBackend::StopUnit(const std::string& Unit)
{
    const auto it = FUnits.find(Unit);
    if (it == FUnits.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (std::find(Refused.begin(), Refused.end(), Unit) != Refused.end()) return ERROR_SERVICE_REQUEST_REFUSED;
    it->second.ActiveState = "inactive";
    return 0;
}

// Affects managers opened from now on; handles already open keep the backend they were opened on.
TServiceBackendOverride::TServiceBackendOverride(std::shared_ptr<TServiceBackend> Backend)
{
    std::lock_guard guard(BackendLock);
    CurrentBackend = std::move(Backend);
}

TServiceBackendOverride::~TServiceBackendOverride()
{
    std::lock_guard guard(BackendLock);
    // Leaves the slot empty rather than putting back an earlier override's backend, so overrides
    // are not to be nested. Open handles still hold their own reference.
    CurrentBackend.reset();
}

uint32_t OpenSCManager(UnicodeStringView Machine, uint32_t DesiredAccess, THandle& Manager)
{
    Rtl::ClearOSErrorDetail();
    if (!Com::IsLocalMachineName(Machine)) return RPC_S_SERVER_UNAVAILABLE;
    std::shared_ptr<TServiceBackend> backend;
    {
        // Copies the pointer under the lock and lets go of it before Reach, which may have to wait
        // for the manager.
        std::lock_guard guard(BackendLock);
        backend = CurrentBackend;
    }
    if (!backend) backend = NewSystemdServiceBackend();
    // A handle is made only for a manager that answered; on an error Manager is left as it was.
    if (const uint32_t code = backend->Reach()) return code;
    Manager = AddHandle(std::make_shared<TServiceObject>(std::move(backend), std::string(), DesiredAccess));
    return 0;
}

uint32_t OpenService(THandle Manager, UnicodeStringView ServiceName, uint32_t DesiredAccess, THandle& Service)
{
    uint32_t code = 0;
    auto manager = ObjectOf(Manager, true, SC_MANAGER_CONNECT, code);
    if (!manager) return code;
    // Checked here because UnitOf would turn an empty name into ".service" and ask for that.
    if (ServiceName.empty()) return ERROR_SERVICE_DOES_NOT_EXIST;
    const std::string unit = UnitOf(ServiceName);
    TUnitInfo info;
    // Asked only to learn whether the unit exists; the information is dropped, as each later call
    // reads its own.
    if ((code = manager->Backend->GetUnit(unit, info))) return code;
    Service = AddHandle(std::make_shared<TServiceObject>(manager->Backend, unit, DesiredAccess));
    return 0;
}

uint32_t CloseServiceHandle(THandle Handle)
{
    // The handle table also holds other kinds of entries. The cast makes sure that only a manager
    // or service handle is closed here.
    if (!std::dynamic_pointer_cast<TServiceObject>(LookupHandle(Handle))) return ERROR_INVALID_HANDLE;
    CloseHandle(Handle);
    return 0;
}

uint32_t StartService(THandle Service)
{
    return WithService(Service, SERVICE_START, [](TServiceObject& Object, const TUnitInfo& Info) {
        // Only a running service is turned away. One still starting or stopping goes on to
        // StartUnit, and the backend decides.
        if (StateOf(Info.ActiveState) == SERVICE_RUNNING) return ERROR_SERVICE_ALREADY_RUNNING;
        return Object.Backend->StartUnit(Object.Unit);
    });
}

uint32_t ControlService(THandle Service, uint32_t Control, uint32_t& CurrentState)
{
    // The control is translated before the handle is looked at, so an unknown control answers
    // error 87 even with an invalid handle.
    uint32_t right = 0;
    switch (Control) {
    case SERVICE_CONTROL_STOP: right = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: right = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: right = SERVICE_INTERROGATE; break;
    default: return ERROR_INVALID_PARAMETER;
    }
    return WithService(Service, right, [&](TServiceObject& Object, const TUnitInfo& Info) -> uint32_t {
        const uint32_t state = StateOf(Info.ActiveState);
        // Comes before the test for pause and continue: pausing a stopped service answers that it
        // is not active, pausing a running one that the control is invalid.
        if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
        // The manager can neither pause nor continue a unit.
        if (Control == SERVICE_CONTROL_PAUSE || Control == SERVICE_CONTROL_CONTINUE) return ERROR_INVALID_SERVICE_CONTROL;
        if (Control == SERVICE_CONTROL_STOP) {
            if (const uint32_t code = Object.Backend->StopUnit(Object.Unit)) return code;
            TUnitInfo after;
            // Read again because Info dates from before the stop. A unit still "deactivating" is
            // reported as stop pending, one already down as stopped.
            if (const uint32_t code = Object.Backend->GetUnit(Object.Unit, after)) return code;
            CurrentState = StateOf(after.ActiveState);
            return 0;
        }
        // Only interrogate gets here, and is answered with the state WithService has just read.
        CurrentState = state;
        return 0;
    });
}

uint32_t QueryServiceStatus(THandle Service, uint32_t& CurrentState)
{
    return WithService(Service, SERVICE_QUERY_STATUS, [&](TServiceObject&, const TUnitInfo& Info) {
        CurrentState = StateOf(Info.ActiveState);
        return 0u;
    });
}

uint32_t QueryServiceDisplayName(THandle Service, UnicodeString& DisplayName)
{
    return WithService(Service, SERVICE_QUERY_CONFIG, [&](TServiceObject&, const TUnitInfo& Info) {
        // A unit's description serves as the display name.
        DisplayName = Rtl::FromUtf8(Info.Description);
        return 0u;
    });
}

uint32_t QueryServiceDescription(THandle Service, UnicodeString& Description)
{
    return WithService(Service, SERVICE_QUERY_CONFIG, [&](TServiceObject&, const TUnitInfo&) {
        // Always empty, since the unit's one text is already given as the display name. The
        // handle, its right and the unit are still checked first.
        Description.clear();
        return 0u;
    });
}

uint32_t EnumDependentServices(THandle Service, uint32_t ServiceState, std::vector<TServiceStatusEntry>& Services)
{
    // ServiceState is a mask of active (1) and inactive (2), so 1 to 3 are valid; 0 would select
    // nothing and is refused.
    if (ServiceState < SERVICE_ACTIVE || ServiceState > SERVICE_STATE_ALL) return ERROR_INVALID_PARAMETER;
    return WithService(Service, SERVICE_ENUMERATE_DEPENDENTS, [&](TServiceObject& Object, const TUnitInfo& Info) {
        std::vector<std::string> units;
        // Dependents of other types are left out: "alpha.socket" is no service to this caller.
        for (const std::string& unit : Info.Dependents)
            if (unit.size() > ServiceSuffix.size() && unit.ends_with(ServiceSuffix)) units.push_back(unit);
        // unique removes only neighbouring duplicates, so the sort must come first; it also gives
        // the answer a fixed order.
        std::sort(units.begin(), units.end());
        units.erase(std::unique(units.begin(), units.end()), units.end());
        std::vector<TServiceStatusEntry> found;
        for (const std::string& unit : units) {
            TUnitInfo dependent;
            // A dependent that cannot be read is skipped, so that one missing unit does not fail
            // the whole list.
            if (Object.Backend->GetUnit(unit, dependent)) continue;
            const uint32_t state = StateOf(dependent.ActiveState);
            // Pending states count as active: an "activating" dependent is listed for
            // SERVICE_ACTIVE and not for SERVICE_INACTIVE.
            const bool active = state != SERVICE_STOPPED;
            if (!(ServiceState & (active ? SERVICE_ACTIVE : SERVICE_INACTIVE))) continue;
            // The suffix is cut off for the caller: "cron.service" is listed as "cron", which
            // UnitOf turns back into the unit when it is opened.
            found.push_back({Rtl::FromUtf8(unit.substr(0, unit.size() - ServiceSuffix.size())),
                             Rtl::FromUtf8(dependent.Description), state});
        }
        // Replaces the caller's list in one step once it is complete; nothing is added to what was
        // there.
        Services = std::move(found);
        return 0u;
    });
}

}  // namespace Platform::Os
