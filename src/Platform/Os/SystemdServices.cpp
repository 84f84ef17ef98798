// The service manager of systemd over sd-bus: units are loaded by name
// (LoadUnit), read through their properties and started or stopped with the
// mode "replace".
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "Platform/Os/Services.h"

namespace Platform::Os {

namespace {

constexpr char Destination[] = "org.freedesktop.systemd1";
constexpr char ManagerPath[] = "/org/freedesktop/systemd1";
constexpr char ManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char UnitInterface[] = "org.freedesktop.systemd1.Unit";

// A connection that closes itself.
struct TBus {
    sd_bus* Bus = nullptr;
    ~TBus() { sd_bus_flush_close_unref(Bus); }
};

// Connects to the system bus or to Address; false when it cannot.
bool Connect(const std::string& Address, TBus& Bus)
{
    if (Address.empty()) return sd_bus_open_system(&Bus.Bus) >= 0;
    if (sd_bus_new(&Bus.Bus) < 0) return false;
    return sd_bus_set_address(Bus.Bus, Address.c_str()) >= 0 && sd_bus_set_bus_client(Bus.Bus, 1) >= 0 &&
           sd_bus_start(Bus.Bus) >= 0;
}

uint32_t CodeOf(const sd_bus_error& Error, int Result)
{
    if (sd_bus_error_has_name(&Error, "org.freedesktop.systemd1.NoSuchUnit") ||
        sd_bus_error_has_name(&Error, "org.freedesktop.systemd1.LoadFailed"))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (sd_bus_error_has_name(&Error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(&Error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        sd_bus_error_has_name(&Error, SD_BUS_ERROR_NO_REPLY) || sd_bus_error_has_name(&Error, SD_BUS_ERROR_DISCONNECTED) ||
        (!sd_bus_error_is_set(&Error) && (Result == -ECONNREFUSED || Result == -ENOENT || Result == -ENOTCONN ||
                                          Result == -ECONNRESET || Result == -ETIMEDOUT)))
        return RPC_S_SERVER_UNAVAILABLE;
    return ERROR_SERVICE_REQUEST_REFUSED;
}

// Calls a manager method taking the unit (and for jobs the mode "replace").
uint32_t CallManager(sd_bus* Bus, const char* Method, const std::string& Unit, bool WithMode, std::string* Path)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = WithMode ? sd_bus_call_method(Bus, Destination, ManagerPath, ManagerInterface, Method, &error, &reply,
                                                "ss", Unit.c_str(), "replace")
                           : sd_bus_call_method(Bus, Destination, ManagerPath, ManagerInterface, Method, &error, &reply,
                                                "s", Unit.c_str());
    uint32_t code = 0;
    if (r < 0) {
        code = CodeOf(error, r);
    } else if (Path) {
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0 || !path)
            code = ERROR_SERVICE_REQUEST_REFUSED;
        else
            *Path = path;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return code;
}

uint32_t ReadText(sd_bus* Bus, const std::string& Path, const char* Name, std::string& Value)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* text = nullptr;
    const int r = sd_bus_get_property_string(Bus, Destination, Path.c_str(), UnitInterface, Name, &error, &text);
    const uint32_t code = r < 0 ? CodeOf(error, r) : 0;
    if (text) Value = text;
    free(text);
    sd_bus_error_free(&error);
    return code;
}

uint32_t ReadList(sd_bus* Bus, const std::string& Path, const char* Name, std::vector<std::string>& Values)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char** list = nullptr;
    const int r = sd_bus_get_property_strv(Bus, Destination, Path.c_str(), UnitInterface, Name, &error, &list);
    const uint32_t code = r < 0 ? CodeOf(error, r) : 0;
    for (char** p = list; p && *p; ++p) {
        Values.emplace_back(*p);
        free(*p);
    }
    free(list);
    sd_bus_error_free(&error);
    return code;
}

}  // namespace

uint32_t TSystemdServiceBackend::Reach()
{
    TBus bus;
    return Connect(FAddress, bus) ? 0 : RPC_S_SERVER_UNAVAILABLE;
}

uint32_t TSystemdServiceBackend::GetUnit(const std::string& Unit, TUnitInfo& Info)
{
    TBus bus;
    if (!Connect(FAddress, bus)) return RPC_S_SERVER_UNAVAILABLE;
    std::string path, load;
    if (const uint32_t code = CallManager(bus.Bus, "LoadUnit", Unit, false, &path)) return code;
    if (const uint32_t code = ReadText(bus.Bus, path, "LoadState", load)) return code;
    if (load == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
    TUnitInfo info;
    for (auto [name, value] : {std::pair{"ActiveState", &info.ActiveState}, std::pair{"Description", &info.Description}})
        if (const uint32_t code = ReadText(bus.Bus, path, name, *value)) return code;
    for (const char* name : {"RequiredBy", "WantedBy", "BoundBy"})
        if (const uint32_t code = ReadList(bus.Bus, path, name, info.Dependents)) return code;
    Info = std::move(info);
    return 0;
}

uint32_t TSystemdServiceBackend::StartUnit(const std::string& Unit)
{
    TBus bus;
    if (!Connect(FAddress, bus)) return RPC_S_SERVER_UNAVAILABLE;
    return CallManager(bus.Bus, "StartUnit", Unit, true, nullptr);
}

uint32_t TSystemdServiceBackend::StopUnit(const std::string& Unit)
{
    TBus bus;
    if (!Connect(FAddress, bus)) return RPC_S_SERVER_UNAVAILABLE;
    return CallManager(bus.Bus, "StopUnit", Unit, true, nullptr);
}

std::shared_ptr<TServiceBackend> NewSystemdServiceBackend(std::string Address)
{
    return std::make_shared<TSystemdServiceBackend>(std::move(Address));
}

}  // namespace Platform::Os
