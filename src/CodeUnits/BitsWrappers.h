// The bit set and interface list part of the runtime class bindings: TBits
// and TInterfaceList as row tables of the kernel in UtilClassWrappers.h.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits::UtilClassWrappers {

extern const TUnitPart BitsPart;

}  // namespace CodeUnits::UtilClassWrappers
