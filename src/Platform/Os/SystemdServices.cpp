// The service manager of systemd over sd-bus: units are loaded by name
// (LoadUnit), read through their properties and started or stopped with the
// mode "replace". A failure leaves its cause as the thread's OS error
// detail: the bus address tried, and the bus's own text.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/Os/Services.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Platform::Os {

namespace {

constexpr char Destination[] = "org.freedesktop.systemd1";
constexpr char ManagerPath[] = "/org/freedesktop/systemd1";
constexpr char ManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char UnitInterface[] = "org.freedesktop.systemd1.Unit";

// sd-bus's address of the system bus when the environment names none.
constexpr char DefaultSystemBus[] = "unix:path=/run/dbus/system_bus_socket";

// A connection that closes itself, with the address it was made to.
struct TBus {
    // Stays null when opening fails early. sd_bus_flush_close_unref accepts null, so a TBus can be
    // destroyed whether or not Connect succeeded.
    sd_bus* Bus = nullptr;
    std::string Address;
    bool System = false;
    // Flushing first sends messages still queued before the connection closes. Pass a TBus by
    // reference: a copy would hold the same pointer and release its one reference a second time.
    ~TBus() { sd_bus_flush_close_unref(Bus); }
    std::string Where() const { return (System ? "the system bus at " : "the bus at ") + Address; }
};

// Connects to the system bus (the address sd-bus takes from
// DBUS_SYSTEM_BUS_ADDRESS) or to Address; else answers 1722 with the address.
uint32_t Connect(const std::string& Address, TBus& Bus)
{
    // System and Address are filled in before anything can fail, so that the error text can name
    // the bus that was tried.
    Bus.System = Address.empty();
    if (Bus.System) {
        // This address serves the messages only; sd_bus_open_system works out its own.
        // secure_getenv answers null in a program running with raised privileges, which leads to
        // the default, as does an empty value.
        const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
        Bus.Address = address && *address ? address : DefaultSystemBus;
    } else {
        Bus.Address = Address;
    }
    // For a named address sd_bus_new only allocates the object; the connection is made by
    // sd_bus_start below.
    int r = Bus.System ? sd_bus_open_system(&Bus.Bus) : sd_bus_new(&Bus.Bus);
    if (r >= 0 && !Bus.System) {
        // Address and client flag must be set before the start. The flag makes sd-bus say Hello to
        // a message bus instead of treating the other end as a direct peer. Each step runs only
        // when the one before succeeded, so r keeps the first failure.
        if ((r = sd_bus_set_address(Bus.Bus, Address.c_str())) >= 0 && (r = sd_bus_set_bus_client(Bus.Bus, 1)) >= 0)
            r = sd_bus_start(Bus.Bus);
    }
    if (r >= 0) return 0;
    const std::string where = Bus.System ? "no system bus at " : "no bus at ";
    // sd-bus answers a negated errno, hence -r: a missing socket gives -ENOENT and the text "No
    // such file or directory".
    return Rtl::SetOSErrorDetail(RPC_S_SERVER_UNAVAILABLE, where + Bus.Address + " (" + std::strerror(-r) + ")");
}

// The code of each refusal of the manager that is no matter of rights.
struct TRefusalRow {
    const char* Name;
    uint32_t Code;
};
// Rows are matched by the full D-Bus error name. A name without a row falls through to the later
// tests in CodeOf, which end in ERROR_SERVICE_REQUEST_REFUSED.
constexpr TRefusalRow Refusals[] = {
    {"org.freedesktop.systemd1.NoSuchUnit",                 ERROR_SERVICE_DOES_NOT_EXIST},
    {"org.freedesktop.systemd1.LoadFailed",                 ERROR_SERVICE_DOES_NOT_EXIST},   // not loaded
    {"org.freedesktop.systemd1.BadUnitSetting",             ERROR_SERVICE_DOES_NOT_EXIST},
    {"org.freedesktop.systemd1.UnitMasked",                 ERROR_SERVICE_DISABLED},
    {"org.freedesktop.systemd1.OnlyByDependency",           ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.JobTypeNotApplicable",       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.TransactionIsDestructive",   ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.TransactionJobsConflicting", ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.TransactionOrderIsCyclic",   ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.NoIsolation",                ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.ShuttingDown",               ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.UnitInactive",               ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
};

// Turns a failed call into a Win32 code and leaves the detail text. The table of refusals is tried
// first, then the signs that nobody answered, and what remains counts as a refusal: an
// access-denied error matches neither and gives ERROR_SERVICE_REQUEST_REFUSED. Result must be the
// negative value of the failed call.
uint32_t CodeOf(const TBus& Bus, const sd_bus_error& Error, int Result)
{
    // The bus's own message is preferred, with the errno text as the fallback. It is copied here,
    // as the callers free Error afterwards.
    const std::string text = sd_bus_error_is_set(&Error) && Error.message ? Error.message : std::strerror(-Result);
    for (const TRefusalRow& row : Refusals)
        if (sd_bus_error_has_name(&Error, row.Name))
            return Rtl::SetOSErrorDetail(row.Code, "the service manager on " + Bus.Where() + " answered: " + text);
    // The plain errno values count only when no named error is set. A named error outside this
    // list goes on to the last answer, whatever its errno.
    if (sd_bus_error_has_name(&Error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(&Error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        sd_bus_error_has_name(&Error, SD_BUS_ERROR_NO_REPLY) || sd_bus_error_has_name(&Error, SD_BUS_ERROR_DISCONNECTED) ||
        (!sd_bus_error_is_set(&Error) && (Result == -ECONNREFUSED || Result == -ENOENT || Result == -ENOTCONN ||
                                          Result == -ECONNRESET || Result == -ETIMEDOUT)))
        return Rtl::SetOSErrorDetail(RPC_S_SERVER_UNAVAILABLE,
                                     "no service manager answers on " + Bus.Where() + " (" + text + ")");
    return Rtl::SetOSErrorDetail(ERROR_SERVICE_REQUEST_REFUSED,
                                 "the service manager on " + Bus.Where() + " refused: " + text);
}

// Calls a manager method taking the unit (and for jobs the mode "replace").
uint32_t CallManager(const TBus& Bus, const char* Method, const std::string& Unit, bool WithMode, std::string* Path)
{
    // Both start out empty, so the two releases at the end are valid on every path, including a
    // call that failed before any reply came.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The arguments are variadic, so the signature must match them exactly: "ss" for unit and
    // mode, "s" for the unit alone.
    const int r = WithMode ? sd_bus_call_method(Bus.Bus, Destination, ManagerPath, ManagerInterface, Method, &error, &reply,
                                                "ss", Unit.c_str(), "replace")
                           : sd_bus_call_method(Bus.Bus, Destination, ManagerPath, ManagerInterface, Method, &error, &reply,
                                                "s", Unit.c_str());
    uint32_t code = 0;
    if (r < 0) {
        code = CodeOf(Bus, error, r);
    } else if (Path) {
        // The string read here belongs to the reply, so it has to be copied into *Path before the
        // reply is released. Job calls pass no Path, and the job object they are answered with is
        // not looked at.
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0 || !path)
            code = Rtl::SetOSErrorDetail(ERROR_SERVICE_REQUEST_REFUSED,
                                         std::string(Method) + " on " + Bus.Where() + " answered no unit");
        else
            *Path = path;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return code;
}

// Reads one string property of the unit object at Path. Value is left as it was when the call
// fails.
uint32_t ReadText(const TBus& Bus, const std::string& Path, const char* Name, std::string& Value)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* text = nullptr;
    const int r = sd_bus_get_property_string(Bus.Bus, Destination, Path.c_str(), UnitInterface, Name, &error, &text);
    // The code is worked out before sd_bus_error_free, since CodeOf reads the name and message
    // that the error holds.
    const uint32_t code = r < 0 ? CodeOf(Bus, error, r) : 0;
    if (text) Value = text;
    // sd-bus allocates the string for the caller, who has to free it; free accepts the null of a
    // failed call.
    free(text);
    sd_bus_error_free(&error);
    return code;
}

// Appends to Values without clearing it, which lets GetUnit gather several properties into one
// list. A unit named by two of them is listed twice.
uint32_t ReadList(const TBus& Bus, const std::string& Path, const char* Name, std::vector<std::string>& Values)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char** list = nullptr;
    const int r = sd_bus_get_property_strv(Bus.Bus, Destination, Path.c_str(), UnitInterface, Name, &error, &list);
    const uint32_t code = r < 0 ? CodeOf(Bus, error, r) : 0;
    // The array ends with a null pointer, and each string is an allocation of its own: the strings
    // are freed one by one, then the array. A null list skips the loop.
    for (char** p = list; p && *p; ++p) {
        Values.emplace_back(*p);
        free(*p);
    }
    free(list);
    sd_bus_error_free(&error);
    return code;
}

}  // namespace

// Only opens a connection and closes it again. Success tells that the bus can be reached, not that
// a service manager answers on it. The other methods likewise connect anew for each call.
uint32_t TSystemdServiceBackend::Reach()
{
    TBus bus;
    return Connect(FAddress, bus);
}

uint32_t TSystemdServiceBackend::GetUnit(const std::string& Unit, TUnitInfo& Info)
{
    TBus bus;
    if (const uint32_t code = Connect(FAddress, bus)) return code;
    std::string path, load;
    // LoadUnit also brings in a unit that is not in memory, so a stopped unit can be read as well.
    if (const uint32_t code = CallManager(bus, "LoadUnit", Unit, false, &path)) return code;
    if (const uint32_t code = ReadText(bus, path, "LoadState", load)) return code;
    // LoadUnit gives an object path even for a name without a unit file, so absence shows only in
    // this property. CodeOf is not involved, so no detail is set here.
    if (load == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
    TUnitInfo info;
    for (auto [name, value] : {std::pair{"ActiveState", &info.ActiveState}, std::pair{"Description", &info.Description}})
        if (const uint32_t code = ReadText(bus, path, name, *value)) return code;
    for (const char* name : {"RequiredBy", "WantedBy", "BoundBy"})
        if (const uint32_t code = ReadList(bus, path, name, info.Dependents)) return code;
    // Info is assigned only after every read has succeeded; on an error the caller's value is
    // untouched.
    Info = std::move(info);
    return 0;
}

// Answers 0 once the manager has accepted the job, which may still be running or fail later. The
// outcome has to be read from the unit's state, as GetUnit does.
uint32_t TSystemdServiceBackend::StartUnit(const std::string& Unit)
{
    TBus bus;
    if (const uint32_t code = Connect(FAddress, bus)) return code;
    return CallManager(bus, "StartUnit", Unit, true, nullptr);
}

uint32_t TSystemdServiceBackend::StopUnit(const std::string& Unit)
{
    TBus bus;
    if (const uint32_t code = Connect(FAddress, bus)) return code;
    return CallManager(bus, "StopUnit", Unit, true, nullptr);
}

std::shared_ptr<TServiceBackend> NewSystemdServiceBackend(std::string Address)
{
    return std::make_shared<TSystemdServiceBackend>(std::move(Address));
}

}  // namespace Platform::Os
