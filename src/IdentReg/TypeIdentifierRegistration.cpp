// Ancestor search of the host-type cache's custom getters.
#include "IdentReg/TypeIdentifierRegistration.h"

#include "IdentReg/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace IdentReg {

// Climbs the Parent links from the level above the given descriptor, so an interface never matches
// its own name and the nearest match wins. The descriptor must not be null.
PInterfaceTypeInfo TStructuredTypeIdentifierRegistration::FindInterfaceAncestor(PInterfaceTypeInfo InterfaceTypeInfo,
                                                                               Rtl::UnicodeStringView Name)
{
    for (PInterfaceTypeInfo p = InterfaceTypeInfo->Parent; p; p = p->Parent)
        if (Name.empty() || Rtl::SameText(p->Name, Name)) return p;
    // An empty name accepts any parent, so here there was none.
    if (Name.empty())
        Rtl::Raise<EIdentifierResolving>(Rtl::Format(SInterfaceHasNoParent, {InterfaceTypeInfo->Name}));
    Rtl::Raise<EIdentifierResolving>(Rtl::Format(SInterfaceHasNoAncestorNamed, {InterfaceTypeInfo->Name, Name}));
}

}  // namespace IdentReg
