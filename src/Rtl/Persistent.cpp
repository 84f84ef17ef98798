// Assign and AssignTo of TPersistent: the fallback of every copy between
// run-time classes.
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

}  // namespace Rtl
