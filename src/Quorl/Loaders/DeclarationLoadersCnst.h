// Message texts of the declaration handlers.
#pragma once
#include <string_view>

namespace Quorl::Loaders {

// EXmlLoader
inline constexpr std::u16string_view SInvalidState = u"Invalid state";
// The %s takes the name of the data class that was announced ahead and whose full declaration did
// not follow.
inline constexpr std::u16string_view SDataClassForwardedNotCompleted = u"DataClass \"%s\" was forwarded, but not completed";
inline constexpr std::u16string_view SDataClassAlreadyCompleted = u"DataClass \"%s\" already completed";
// Both placeholders are plain %s and are told apart by position only, so a new wording has to keep
// the two arguments in this order.
inline constexpr std::u16string_view SErrorAcquiring = u"%s: error acquiring %s";
inline constexpr std::u16string_view SCannotOverrideNoParent = u"Cannot override virtual method - no parent class";
inline constexpr std::u16string_view SHeaderNotFound = u"Header \"%s\" not found";
inline constexpr std::u16string_view SHeaderAlreadyImplemented = u"Header \"%s\" is already implemented";
inline constexpr std::u16string_view SCannotAddParameter = u"Cannot add parameter";
// Attribute errors, completed with the element and the attribute.
inline constexpr std::u16string_view SNoConstantExpression = u"delivers no constant expression";
// Starts in lower case and has no full stop because it continues a sentence.
inline constexpr std::u16string_view SNoValidValue = u"delivers no valid value";

}  // namespace Quorl::Loaders
