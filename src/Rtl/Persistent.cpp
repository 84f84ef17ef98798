// Assign and AssignTo of TPersistent: the fallback of every copy between
// run-time classes; and the default name path.
#include "Rtl/Persistent.h"

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"

namespace Rtl {

void TPersistent::Assign(TPersistent* Source)
{
    if (Source) {
        Source->AssignTo(this);
        return;
    }
    Raise<EConvertError>(Format(SAssignError, {u"nil", ClassName()}));
}

void TPersistent::AssignTo(TPersistent* Dest)
{
    Raise<EConvertError>(Format(SAssignError, {ClassName(), Dest ? Dest->ClassName() : UnicodeString(u"nil")}));
}

UnicodeString TPersistent::GetNamePath() const
{
    UnicodeString result = ClassName();
    if (const TPersistent* owner = GetOwner()) {
        const UnicodeString path = owner->GetNamePath();
        if (!path.empty()) result = path + u"." + result;
    }
    return result;
}

}  // namespace Rtl
