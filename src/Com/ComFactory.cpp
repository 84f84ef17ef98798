// The factory table and the creation functions.
#include "Com/ComFactory.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "Rtl/Strings.h"

namespace Com {

using Rtl::IInterface;
using Rtl::IPtr;
using Rtl::TGUID;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// The table is a function-local static, built on the first call; C++ guarantees a single
// construction even when several threads arrive together.
TComFactoryTable& TComFactoryTable::Instance()
{
    static TComFactoryTable table;
    return table;
}

void TComFactoryTable::Register(const TGUID& clsid, UnicodeStringView progId, TComCreateFunction create)
{
    std::lock_guard lock(FLock);
    // One call can drop two entries: with A as "X" and B as "Y" in the table, registering A as "Y"
    // removes both. Class identifiers and non-empty program identifiers thus stay unique, which
    // the first-match searches below rely on. An empty progId is left out of the comparison, or
    // classes registered by identifier only would replace one another.
    std::erase_if(FEntries, [&](const TEntry& e) {
        return e.ClassID == clsid || (!progId.empty() && Rtl::SameText(e.ProgID, progId));
    });
    FEntries.push_back({clsid, UnicodeString(progId), std::move(create)});
}

bool TComFactoryTable::Unregister(const TGUID& clsid)
{
    std::lock_guard lock(FLock);
    return std::erase_if(FEntries, [&](const TEntry& e) { return e.ClassID == clsid; }) != 0;
}

bool TComFactoryTable::FindClassID(UnicodeStringView progId, TGUID& clsid) const
{
    std::lock_guard lock(FLock);
    for (const auto& e : FEntries)
        if (!e.ProgID.empty() && Rtl::SameText(e.ProgID, progId)) {
            clsid = e.ClassID;
            return true;
        }
    return false;
}

bool TComFactoryTable::FindProgID(const TGUID& clsid, UnicodeString& progId) const
{
    std::lock_guard lock(FLock);
    for (const auto& e : FEntries)
        if (e.ClassID == clsid) {
            // A class registered without a program identifier still counts as found, so
            // ClassIDToProgID then returns an empty text instead of raising.
            progId = e.ProgID;
            return true;
        }
    return false;
}

IPtr<IInterface> TComFactoryTable::Create(const TGUID& clsid) const
{
    // A copy, because the entry may be replaced or unregistered once the lock is released. The
    // mutex is not recursive, so a create function that came back to this table under the lock
    // would block itself.
    TComCreateFunction create;
    {
        std::lock_guard lock(FLock);
        for (const auto& e : FEntries)
            if (e.ClassID == clsid) create = e.Create;
    }
    // Created outside the lock: a constructor may create further objects.
    return create ? create() : IPtr<IInterface>();
}

TGUID ProgIDToClassID(UnicodeStringView progId)
{
    TGUID clsid;
    if (!TComFactoryTable::Instance().FindClassID(progId, clsid)) OleError(CO_E_CLASSSTRING);
    return clsid;
}

UnicodeString ClassIDToProgID(const TGUID& clsid)
{
    UnicodeString progId;
    if (!TComFactoryTable::Instance().FindProgID(clsid, progId)) OleError(REGDB_E_CLASSNOTREG);
    return progId;
}

IPtr<IInterface> CreateComObject(const TGUID& clsid)
{
    IPtr<IInterface> obj = TComFactoryTable::Instance().Create(clsid);
    // An empty reference from a registered create function raises the same error as an unknown
    // class.
    if (!obj) OleError(REGDB_E_CLASSNOTREG);
    return obj;
}

IPtr<IDispatch> CreateOleObject(UnicodeStringView progId)
{
    IPtr<IDispatch> disp = CreateComObject(ProgIDToClassID(progId)).Query<IDispatch>();
    if (!disp) OleError(E_NOINTERFACE);
    return disp;
}

namespace {

UnicodeString HostName()
{
    // One element longer than the length passed below and zero-filled, so the text stays
    // terminated even if the name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return Rtl::FromUtf8(host);
}

}  // namespace

UnicodeString ComputerNameOf(UnicodeStringView HostName)
{
    // Without a dot, find gives npos and the minimum falls to 15. "build-server-0042.lan" becomes
    // "BUILD-SERVER-00".
    return Rtl::UpperCase(HostName.substr(0, std::min(HostName.find(u'.'), size_t{15})));
}

UnicodeString ComputerName() { return ComputerNameOf(HostName()); }

bool IsLocalMachineName(UnicodeStringView machineName)
{
    if (machineName.empty()) return true;
    const UnicodeString host = HostName();
    // When the host name cannot be read, only an empty machine name counts as local.
    return !host.empty() && (Rtl::SameText(machineName, host) || Rtl::SameText(machineName, ComputerNameOf(host)));
}

IPtr<IInterface> CreateRemoteComObject(UnicodeStringView machineName, const TGUID& clsid)
{
    if (!IsLocalMachineName(machineName)) OleError(RPC_S_SERVER_UNAVAILABLE_HR);
    return CreateComObject(clsid);
}

}  // namespace Com
