// Message texts of the file selections, filled with the runtime's Format
// before raising.
#pragma once
#include <string_view>

namespace Quorl {

// EFileSelectionManager
inline constexpr std::u16string_view SFileSelectionInvalidOperation = u"Invalid operation";
inline constexpr std::u16string_view SInvalidReferenceCount = u"Invalid reference count";
inline constexpr std::u16string_view SNoActiveFile = u"Invalid operation: no active file";
inline constexpr std::u16string_view SNoActiveDirectory = u"Invalid operation: no active directory";
inline constexpr std::u16string_view SNoExtendedFileData = u"No extended file data in selection";

}  // namespace Quorl
