// TPersistent: the root of the run-time classes that can copy their content
// from one another. Assign asks the source to copy itself into the target
// when the target does not know the source's class; when neither knows the
// other, EConvertError "Cannot assign a %s to a %s" is raised.
#pragma once
#include "Rtl/Object.h"

namespace Rtl {

class TPersistent : public TObject {
    RTL_CLASS_DEF(TPersistent, TObject, u"System.Classes")
public:
    // Source may be nil ("nil" in the message).
    virtual void Assign(TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest);
};

inline constexpr UnicodeStringView SAssignError = u"Cannot assign a %s to a %s";

}  // namespace Rtl
