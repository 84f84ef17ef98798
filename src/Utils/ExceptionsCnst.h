// Message texts of the utility exceptions. Texts with a placeholder are
// filled with the runtime's Format before raising.
#pragma once
#include <string_view>

namespace Utils {

// Holds the fixed message texts that go with the utility exceptions. The first three report bad
// sizing ratios and are raised by the constructor of TAbstractHashIndex; this one means fewer
// slots than items, or a zero divisor.
inline constexpr std::u16string_view SFactorIsIncorrect = u"Factor is incorrect";
// Equality is refused too: 2 slots per item with a growth threshold of 2 raises this.
inline constexpr std::u16string_view SGrowThresholdTooHigh = u"Grow threshold should be lower than factor";
// Equality is allowed here: 5 slots per item with a shrink threshold of 5 passes.
inline constexpr std::u16string_view SShrinkThresholdTooLow = u"Shrink threshold should be higher than factor";
inline constexpr std::u16string_view SRecordAllocaterError = u"Error: %s";
inline constexpr std::u16string_view SEnumerationTypeExpected = u"Enumeration type expected";
inline constexpr std::u16string_view SEnumAlreadyExists = u"Enum %s already exists";
inline constexpr std::u16string_view SAddToSetNotOverriden = u"%s: AddToSet not overriden";
inline constexpr std::u16string_view SCapacityLessThanCount = u"%s: capacity cannot be less than count";
inline constexpr std::u16string_view SDeduplicateNotSorted = u"%s: invalid deduplicate operation, items not sorted";
inline constexpr std::u16string_view SOperationNotSupported = u"Operation not supported";
inline constexpr std::u16string_view SCouldNotAcquireKey = u"Could not acquire key";
inline constexpr std::u16string_view SKeyAlreadyExists = u"Key already exists";
// Ends in a blank and has no placeholder, so Format cannot insert a key; one would have to be
// appended.
inline constexpr std::u16string_view SCouldNotFindKey = u"Could not find key ";
inline constexpr std::u16string_view SValueCouldNotBeConverted = u"Value could not be converted";
inline constexpr std::u16string_view SNotImplemented = u"%s: not implemented";
inline constexpr std::u16string_view SCannotAlterColumnsAfterRead = u"Cannot alter columns after a read operation";

}  // namespace Utils
