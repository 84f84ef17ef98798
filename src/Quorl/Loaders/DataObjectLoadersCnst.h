// Message texts of the data-object, object-use, statement and variable loaders.
#pragma once
#include <string_view>

namespace Quorl::Loaders {

// EXmlLoader
inline constexpr std::u16string_view SObjectUseClassTypeExpected = u"ObjectUse: class type expected";

}  // namespace Quorl::Loaders
