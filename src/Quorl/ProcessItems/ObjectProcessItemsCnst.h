// Message texts of the data-object and object commands. The leading "%s" is
// the command's class name.
#pragma once
#include <string_view>

#include "Rtl/ScriptObjectOwnership.h"

namespace Quorl::ProcessItems {

inline constexpr std::u16string_view SFieldBelongsToOtherClass = u"%s: field belongs to %s and cannot be set on a %s";
inline constexpr std::u16string_view SObjectIsNil = u"%s: object is nil";
inline constexpr std::u16string_view SObjectOfClassExpected = u"%s: object of class %s expected, but of class %s was supplied";
// Free and the Use commands meeting an object the script does not own.
using Rtl::SObjectNotOwnedByScript;   // shared with TObject.Free

}  // namespace Quorl::ProcessItems
