// The factory table: the process-wide registry of the classes that can be
// created by class identifier or program identifier, standing in for the
// system's class registration; and the creation functions over it.
#pragma once
#include <functional>
#include <mutex>
#include <vector>
#include "Com/ComTypes.h"

namespace Com {

using TComCreateFunction = std::function<Rtl::IPtr<Rtl::IInterface>()>;

class TComFactoryTable {
public:
    static TComFactoryTable& Instance();

    // A class already registered under clsid or progId is replaced. An empty
    // progId registers the class by identifier only.
    void Register(const Rtl::TGUID& clsid, Rtl::UnicodeStringView progId, TComCreateFunction create);
    bool Unregister(const Rtl::TGUID& clsid);

    // Program identifiers compare without regard to (ASCII) case.
    bool FindClassID(Rtl::UnicodeStringView progId, Rtl::TGUID& clsid) const;
    bool FindProgID(const Rtl::TGUID& clsid, Rtl::UnicodeString& progId) const;
    // A new object of the class, or an empty reference when it is not registered.
    Rtl::IPtr<Rtl::IInterface> Create(const Rtl::TGUID& clsid) const;

private:
    struct TEntry {
        Rtl::TGUID ClassID;
        Rtl::UnicodeString ProgID;
        TComCreateFunction Create;
    };
    mutable std::mutex FLock;
    std::vector<TEntry> FEntries;
};

// Raise EOleSysError: "Invalid class string" for an unknown program
// identifier, "Class not registered" for an unknown class.
Rtl::TGUID ProgIDToClassID(Rtl::UnicodeStringView progId);
Rtl::UnicodeString ClassIDToProgID(const Rtl::TGUID& clsid);
Rtl::IPtr<Rtl::IInterface> CreateComObject(const Rtl::TGUID& clsid);
// The object's IDispatch; an object without one raises "No such interface supported".
Rtl::IPtr<IDispatch> CreateOleObject(Rtl::UnicodeStringView progId);
// The computer name of a host name: its first label cut to 15 characters,
// in upper case.
Rtl::UnicodeString ComputerNameOf(Rtl::UnicodeStringView HostName);
// The computer name of this machine (ComputerNameOf the host name); never fails.
Rtl::UnicodeString ComputerName();
// Whether MachineName names this machine: empty, the host name, or its
// computer name, ASCII case ignored.
bool IsLocalMachineName(Rtl::UnicodeStringView MachineName);
// Only the local machine is served (IsLocalMachineName); another name raises
// "The RPC server is unavailable".
Rtl::IPtr<Rtl::IInterface> CreateRemoteComObject(Rtl::UnicodeStringView machineName, const Rtl::TGUID& clsid);

}  // namespace Com
