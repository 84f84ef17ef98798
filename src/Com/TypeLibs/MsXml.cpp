// The creator steps of the co-class creators.
#include "Com/TypeLibs/MsXml.h"

#include "Com/ComFactory.h"

namespace Com::TypeLibs {

namespace {

// The interface Iid of Object, or EIntfCastError. Object goes with the call.
void* QueryCreated(IPtr<Rtl::IInterface> Object, const TGUID& Iid)
{
    void* intf = nullptr;
    if (Object->QueryInterface(Iid, &intf) != Rtl::S_OK || !intf)
        Rtl::Raise<Rtl::EIntfCastError>(Rtl::UnicodeString(Rtl::SIntfCastError));
    return intf;
}

}  // namespace

void* CreateCoClass(const TGUID& ClassID, const TGUID& Iid)
{
    IPtr<Rtl::IInterface> object = TComFactoryTable::Instance().Create(ClassID);
    if (!object)
        Rtl::Raise<EOleSysError>(SysErrorMessage(REGDB_E_CLASSNOTREG) + u", ClassID: " + ClassID.ToString(),
                                 REGDB_E_CLASSNOTREG);
    return QueryCreated(std::move(object), Iid);
}

void* CreateRemoteCoClass(Rtl::UnicodeStringView MachineName, const TGUID& ClassID, const TGUID& Iid)
{
    return QueryCreated(CreateRemoteComObject(MachineName, ClassID), Iid);
}

}  // namespace Com::TypeLibs
