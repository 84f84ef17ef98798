// The shares that network connections mounted: while a share's mapping
// stands, ToCheckedSystemPath takes "//server/share..." (the share compared
// ignoring case) to its mount point instead of refusing it.
#pragma once
#include "Rtl/Types.h"

namespace Rtl {

void AddShareMapping(UnicodeStringView Share, UnicodeStringView MountPoint);
void RemoveShareMapping(UnicodeStringView Share);

}  // namespace Rtl
