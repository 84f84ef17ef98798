// TPersistent: the root of the run-time classes that can copy their content
// from one another. Assign asks the source to copy itself into the target
// when the target does not know the source's class; when neither knows the
// other, EConvertError "Cannot assign a %s to a %s" is raised. GetNamePath
// names an object for messages: its class name, after its owner's path.
#pragma once
#include "Rtl/Object.h"

namespace Rtl {

class TPersistent : public TObject {
    RTL_CLASS_DEF(TPersistent, TObject, u"System.Classes")
public:
    // Source may be nil ("nil" in the message).
    virtual void Assign(TPersistent* Source);
    // "<owner's path>.<class name>", or the class name alone without an
    // owner (or an owner whose path is empty).
    virtual UnicodeString GetNamePath() const;

protected:
    virtual void AssignTo(TPersistent* Dest);
    // The object this one belongs to, or nil.
    virtual TPersistent* GetOwner() const { return nullptr; }
};

inline constexpr UnicodeStringView SAssignError = u"Cannot assign a %s to a %s";

}  // namespace Rtl
