// The INI file part of the runtime class bindings: TCustomIniFile and
// TMemIniFile (and TIniFile as a type) as row tables of the kernel in
// UtilClassWrappers.h.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits::UtilClassWrappers {

extern const TUnitPart IniFilePart;

}  // namespace CodeUnits::UtilClassWrappers
