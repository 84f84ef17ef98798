// Which objects a script may free. Free and the commands that free an object
// at the end of a block hand the object to FreeScriptObject, which frees
// only what the script owns: never an object that is no longer alive, a
// host object (the script globals, shared instances) registered here, an
// object kept alive by references, or one whose owner will free it (an
// uncounted interfaced object). A class whose objects the script may free
// all the same registers a free procedure for itself and its descendants;
// data objects (which unlink themselves from their class) are such a class.
#pragma once
#include "Rtl/Object.h"

namespace Quorl {

// Frees Obj; may raise (a finalizer running in it, for example).
using TScriptFreeProc = void (*)(Rtl::TObject& Obj);

// Objects of Class and its descendants are freed by Proc; the nearest
// registered class wins. Proc nullptr refuses them.
void RegisterScriptFreeProc(Rtl::TClass Class, TScriptFreeProc Proc);

// Host objects a script can reach but never frees.
void AddHostObject(const Rtl::TObject* Obj);
void RemoveHostObject(const Rtl::TObject* Obj) noexcept;

enum class TScriptFreeCheck : uint8_t {
    sfcFree,          // the script owns it
    sfcNotAlive,      // no object at that address (any more)
    sfcHostObject,    // registered host object
    sfcReferenced,    // counted and referenced
    sfcOwned,         // its owner frees it
};
using enum TScriptFreeCheck;

TScriptFreeCheck CheckScriptFree(const Rtl::TObject* Obj) noexcept;

// Frees Obj when the script owns it and answers sfcFree; otherwise frees
// nothing and answers why. Whatever the free procedure raises passes on.
TScriptFreeCheck FreeScriptObject(Rtl::TObject* Obj);

}  // namespace Quorl
