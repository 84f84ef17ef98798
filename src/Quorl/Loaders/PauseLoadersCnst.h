// Message texts of the pause, free and directory-change loaders.
#pragma once
#include <string_view>

namespace Quorl::Loaders {

// EXmlLoader
inline constexpr std::u16string_view SFreeExpressionOrIdentifier =
    u"Free: either a expression or a identifier should be supplied";

}  // namespace Quorl::Loaders
