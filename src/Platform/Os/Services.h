// Services through calls shaped like the service control manager's, each
// answering a Win32 code (0 for success). A service is the unit of a
// service manager behind TServiceBackend named by its name when that ends in
// a unit type's suffix (".service", ".socket", ".timer" ...), else
// "<name>.service"; its state is
// 4 (running) while the unit is active or reloading, 1 (stopped) while
// inactive or failed, 2 while activating and 3 while deactivating. Manager
// and service handles are entries of the handle table and carry the access
// mask they were opened with; a call lacking its right answers 5, the
// right named in the thread's OS error detail.
// The manager at hand is the one a test put in place, else systemd on the
// system bus.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/Types.h"

namespace Platform::Os {

using Rtl::THandle;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;

inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;

inline constexpr uint32_t SERVICE_ACTIVE = 1;
inline constexpr uint32_t SERVICE_INACTIVE = 2;
inline constexpr uint32_t SERVICE_STATE_ALL = 3;

// Access rights of the manager and of a service.
inline constexpr uint32_t SC_MANAGER_CONNECT = 0x1;
inline constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr uint32_t SERVICE_QUERY_CONFIG = 0x1;
inline constexpr uint32_t SERVICE_QUERY_STATUS = 0x4;
inline constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x8;
inline constexpr uint32_t SERVICE_START = 0x10;
inline constexpr uint32_t SERVICE_STOP = 0x20;
inline constexpr uint32_t SERVICE_PAUSE_CONTINUE = 0x40;
inline constexpr uint32_t SERVICE_INTERROGATE = 0x80;
inline constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr uint32_t ERROR_SERVICE_REQUEST_REFUSED = 5;    // ERROR_ACCESS_DENIED
inline constexpr uint32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr uint32_t ERROR_SERVICE_DISABLED = 1058;
inline constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;

// What a service manager knows of a unit.
struct TUnitInfo {
    std::string ActiveState;   // "active", "reloading", "inactive", "failed", "activating", "deactivating"
    std::string Description;
    // The units of RequiredBy, WantedBy and BoundBy.
    std::vector<std::string> Dependents;
};

// A service manager: each call answers 0, 1060 for an unknown unit, 5 when
// refused, 1722 when the manager cannot be reached.
class TServiceBackend {
public:
    virtual ~TServiceBackend() = default;
    virtual uint32_t GetUnit(const std::string& Unit, TUnitInfo& Info) = 0;
    virtual uint32_t StartUnit(const std::string& Unit) = 0;
    virtual uint32_t StopUnit(const std::string& Unit) = 0;
    // 0 when the manager answers, else 1722.
    virtual uint32_t Reach() { return 0; }
};

// systemd's manager over sd-bus, on the system bus or the bus at Address
// (a D-Bus address such as "unix:path=/run/x"). Each call opens its own
// connection. NoSuchUnit, a unit that is not found or could not be loaded
// answers 1060, a masked unit 1058, a job the manager refuses (only by
// dependency, destructive or conflicting transactions) 1061, a bus that
// cannot be reached or a manager that does not answer 1722, any other
// refusal (AccessDenied, interactive authorization) 5; each with its cause
// (the address tried, the bus's text) as the thread's OS error detail.
// It lives in the services module (tessaloom-services.so): the program makes
// it with NewSystemdServiceBackend, which loads the module.
class TSystemdServiceBackend : public TServiceBackend {
public:
    explicit TSystemdServiceBackend(std::string Address = {}) : FAddress(std::move(Address)) {}
    uint32_t GetUnit(const std::string& Unit, TUnitInfo& Info) override;
    uint32_t StartUnit(const std::string& Unit) override;
    uint32_t StopUnit(const std::string& Unit) override;
    uint32_t Reach() override;

private:
    std::string FAddress;
};
std::shared_ptr<TServiceBackend> NewSystemdServiceBackend(std::string Address = {});

// A manager in memory: units are added with their state; Start makes a unit
// active, Stop inactive, at once. Units named in Refused answer 5.
class TMemoryServiceBackend : public TServiceBackend {
public:
    void AddUnit(const std::string& Unit, TUnitInfo Info) { FUnits[Unit] = std::move(Info); }
    std::vector<std::string> Refused;
    uint32_t GetUnit(const std::string& Unit, TUnitInfo& Info) override;
    uint32_t StartUnit(const std::string& Unit) override;
    uint32_t StopUnit(const std::string& Unit) override;

private:
    std::map<std::string, TUnitInfo> FUnits;
};

// Puts Backend in place as the manager of this machine while it lives.
class TServiceBackendOverride {
public:
    explicit TServiceBackendOverride(std::shared_ptr<TServiceBackend> Backend);
    ~TServiceBackendOverride();
    TServiceBackendOverride(const TServiceBackendOverride&) = delete;
    TServiceBackendOverride& operator=(const TServiceBackendOverride&) = delete;
};

struct TServiceStatusEntry {
    UnicodeString ServiceName, DisplayName;
    uint32_t CurrentState = 0;
};

// Machine: empty or a name of this machine (Com::IsLocalMachineName's rule), else 1722.
uint32_t OpenSCManager(UnicodeStringView Machine, uint32_t DesiredAccess, THandle& Manager);
uint32_t OpenService(THandle Manager, UnicodeStringView ServiceName, uint32_t DesiredAccess, THandle& Service);
uint32_t CloseServiceHandle(THandle Handle);
uint32_t StartService(THandle Service);
// CurrentState: the state after the control (Interrogate: the state now).
uint32_t ControlService(THandle Service, uint32_t Control, uint32_t& CurrentState);
uint32_t QueryServiceStatus(THandle Service, uint32_t& CurrentState);
// The display name is the unit's Description.
uint32_t QueryServiceDisplayName(THandle Service, UnicodeString& DisplayName);
// Services have no configuration description here: always "".
uint32_t QueryServiceDescription(THandle Service, UnicodeString& Description);
// The .service units among the dependents, filtered by ServiceState, sorted by name.
uint32_t EnumDependentServices(THandle Service, uint32_t ServiceState, std::vector<TServiceStatusEntry>& Services);

}  // namespace Platform::Os
