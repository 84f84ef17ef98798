// Message texts of the window commands.
#pragma once
#include <string_view>

namespace Quorl::ProcessItems {

// The namespace of the reported Window elements: the family's own.
inline constexpr std::u16string_view SWindowTreeNamespace = u"urn:schemas-qel-quorling-simulateuserinput";
inline constexpr std::u16string_view SInvalidCondition = u"Invalid condition";
inline constexpr std::u16string_view SInvalidAfterMatchCondition = u"Invalid aftermatch condition";

}  // namespace Quorl::ProcessItems
