// The working-copy object in the factory table. Part of the program, not of
// the module: registering loads nothing; creating the first object does.
#include <mutex>

#include "Com/ComFactory.h"
#include "Platform/Svn/SubWCRev.h"

namespace Platform::Svn {

void RegisterSubWCRevClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Com::TComFactoryTable::Instance().Register(Com::TypeLibs::CLASS_SubWCRev, u"",
                                                   [] { return Rtl::IPtr<Rtl::IInterface>(NewSubWCRev()); });
    });
}

}  // namespace Platform::Svn
