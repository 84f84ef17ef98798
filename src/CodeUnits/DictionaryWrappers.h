// The dictionary and column manager part of the runtime class bindings:
// the program's own TStringDictionary and TTextColumnManager as row tables
// of the kernel in UtilClassWrappers.h.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits::UtilClassWrappers {

extern const TUnitPart DictionaryPart;

}  // namespace CodeUnits::UtilClassWrappers
