// The list part of the runtime class bindings: TList, TObjectList, the
// ordered lists and the object stack and queue, as row tables of the kernel
// in UtilClassWrappers.h.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits::UtilClassWrappers {

extern const TUnitPart PointerListPart;

}  // namespace CodeUnits::UtilClassWrappers
