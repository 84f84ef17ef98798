// Message texts of the node child iteration, exactly as scripts see them
// ("Atrribute" included).
#pragma once
#include <string_view>

namespace Quorl::ProcessItems {

// Holds the format texts for duplicate, unexpected and missing elements and attributes, as inline
// constexpr views that the sources including them share.
inline constexpr std::u16string_view SElementAlreadyRegistered = u"Element \"%s\" is already registered";
inline constexpr std::u16string_view SAttributeAlreadyRegistered = u"Attribute \"%s\" is already registered";
inline constexpr std::u16string_view SElementNotExpected = u"Element \"%s\" was not expected";
// The first placeholder is the element name and the second its namespace; the attribute texts with
// two placeholders keep the same order, and swapped arguments would still format but report them
// the wrong way round.
inline constexpr std::u16string_view SElementOfNamespaceNotExpected = u"Element \"%s\" of namespace \"%s\" was not expected";
inline constexpr std::u16string_view SAttributeNotExpected = u"Atrribute \"%s\" was not expected";
inline constexpr std::u16string_view SAttributeOfNamespaceNotExpected = u"Atrribute \"%s\" of namespace \"%s\" was not expected";
inline constexpr std::u16string_view SAttributeMissing = u"Atrribute \"%s\" is missing";
inline constexpr std::u16string_view SAttributeOfNamespaceMissing = u"Atrribute \"%s\" of namespace \"%s\" is missing";
inline constexpr std::u16string_view SHandlerInvalidOperation = u"Invalid operation";

}  // namespace Quorl::ProcessItems
