// The string list part of the runtime class bindings: TStrings and
// TStringList as row tables of the kernel in UtilClassWrappers.h.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits::UtilClassWrappers {

extern const TUnitPart StringListPart;

}  // namespace CodeUnits::UtilClassWrappers
