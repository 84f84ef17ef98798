// Message texts of the pause and suspend commands.
#pragma once
#include <string_view>

namespace Quorl::ProcessItems {

inline constexpr std::u16string_view SWaitError = u"Wait error";
inline constexpr std::u16string_view SWaitObjectAbandoned = u"Wait object abandoned: %s";
inline constexpr std::u16string_view SErrorGettingHandleObject = u"Resume.DirectoryChange: Error getting HandleObject";

}  // namespace Quorl::ProcessItems
