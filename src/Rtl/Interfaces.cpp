// QueryInterface over the class's interface table.
#include "Rtl/Interfaces.h"

namespace Rtl {

// QueryInterface looks a GUID up through the virtual GetInterface, which descendants can extend,
// and InterfaceToObject asks it for the object behind an interface.
void* TInterfacedBase::GetInterface(const TGUID& iid) noexcept
{
    if (iid == IInterface::IID) return static_cast<IInterface*>(this);
    if (iid == ObjCastGUID) return static_cast<TObject*>(this);
    return nullptr;
}

HRESULT TInterfacedBase::QueryInterface(const TGUID& iid, void** obj) noexcept
{
    if (!obj) return E_POINTER;
    void* p = GetInterface(iid);
    *obj = p;
    if (!p) return E_NOINTERFACE;
    // The object cast hands out an uncounted pointer, so InterfaceToObject has nothing to release.
    if (iid != ObjCastGUID) _AddRef();
    return S_OK;
}

TObject* InterfaceToObject(IInterface* intf) noexcept
{
    void* p = nullptr;
    if (intf && intf->QueryInterface(ObjCastGUID, &p) == S_OK) return static_cast<TObject*>(p);
    return nullptr;
}

}  // namespace Rtl
