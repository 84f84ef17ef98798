// Which objects a script may free. Free and the commands that free an object
// at the end of a block hand the object to FreeScriptObject, which frees
// only what the script owns: never an object that is no longer alive, a
// host object (the script globals, shared instances) registered here, an
// object someone holds (TObject::Hold: an owning list, the exception
// carrier), an object kept alive by references, or one whose owner will
// free it (an uncounted interfaced object). A class whose objects the script
// may free all the same registers a free procedure for itself and its
// descendants from its own library; data objects (which unlink themselves
// from their class) are such a class.
#pragma once
#include "Rtl/Object.h"

namespace Rtl {

// The refusal of the Free command and of TObject.Free: the freeing class, the object's class.
inline constexpr UnicodeStringView SObjectNotOwnedByScript =
    u"%s: object of class %s is not owned by the script and cannot be freed";

// Frees Obj; may raise (a finalizer running in it, for example).
using TScriptFreeProc = void (*)(TObject& Obj);

// Objects of Class and its descendants are freed by Proc; the nearest
// registered class wins. Proc nullptr refuses them. Answers true, so that a
// library can register from a namespace-scope initializer.
bool RegisterScriptFreeProc(TClass Class, TScriptFreeProc Proc);

// Host objects a script can reach but never frees.
void AddHostObject(const TObject* Obj);
void RemoveHostObject(const TObject* Obj) noexcept;

enum class TScriptFreeCheck : uint8_t {
    sfcFree,          // the script owns it
    sfcNotAlive,      // no object at that address (any more)
    sfcHostObject,    // registered host object
    sfcReferenced,    // counted and referenced
    sfcOwned,         // its owner frees it, or someone holds it
};
using enum TScriptFreeCheck;

TScriptFreeCheck CheckScriptFree(const TObject* Obj) noexcept;

// Frees Obj when the script owns it and answers sfcFree; otherwise frees
// nothing and answers why. Whatever the free procedure raises passes on.
TScriptFreeCheck FreeScriptObject(TObject* Obj);

}  // namespace Rtl
