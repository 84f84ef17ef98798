// Conversions of a boxed value into the runtime's types and back: integers
// and words under permission bits, 8-bit text in code page 1252, single
// characters, GUIDs, arrays, format arguments, variants, the display text of
// a value, the parsing of a bracketed set of enumeration names, and helpers
// that ask a value provider for its boxed value and convert it. Everything
// that can fail answers a TProviderResult and leaves its output untouched on
// failure; none of them changes or releases the value it reads.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "Com/OleVariant.h"
#include "Rtl/Format.h"
#include "Utils/VarRecUtils.h"

namespace Utils {

// A further reference to what Source holds: strings, interfaces, the variant
// holder and array storage are shared, not copied. Dest is taken as
// uninitialised storage.
void ShareBoxedValue(TBoxedValue& Dest, const TBoxedValue& Source) noexcept;

// ---- code page --------------------------------------------------------------------

// Code page 1252; sStringConversionDataLoss (with best-fit or "?" characters
// in Dest) when a character has no exact byte.
TProviderResult UnicodeStringToAnsiString(Rtl::UnicodeStringView Source, Rtl::AnsiString& Dest);

// ---- integers ------------------------------------------------------------------------

// Option bits of the integer conversions.
inline constexpr uint8_t bcoText = 0x01;       // char and string kinds parsed as integer text
inline constexpr uint8_t bcoExtended = 0x02;   // bxExtended accepted through FloatToInt64
inline constexpr uint8_t bcoBoolean = 0x04;    // bxBoolean accepted as 0 or 1
inline constexpr uint8_t bcoRound = 0x40;      // floats rounded, ties to even
inline constexpr uint8_t bcoTruncate = 0x80;   // floats truncated toward zero

TProviderResult BoxedValueToInt64(const TBoxedValue& Value, int64_t& Dest, uint8_t Options);
// NaN, infinities and values beyond the Int64 range answer eprConvertError.
TProviderResult FloatToInt64(double Value, int64_t& Dest, uint8_t Options) noexcept;
// On a parse failure Dest holds the parser's partial value.
TProviderResult BoxedTextToInt64(const TBoxedValue& Value, int64_t& Dest);
TProviderResult BoxedValueToWord(const TBoxedValue& Value, uint16_t& Dest, uint8_t Options);

// ---- one character, GUID, array --------------------------------------------------------

TProviderResult BoxedValueToAnsiChar(const TBoxedValue& Value, Rtl::AnsiChar& Dest);
TProviderResult BoxedValueToWideChar(const TBoxedValue& Value, Rtl::Char& Dest);
TProviderResult BoxedValueToGUID(const TBoxedValue& Value, Rtl::TGUID& Dest) noexcept;
// Dest becomes a further reference to the same element storage.
TProviderResult BoxedValueToArray(const TBoxedValue& Value, TBoxedValueArray& Dest) noexcept;

// ---- 8-bit text under permission bits ----------------------------------------------------

inline constexpr uint16_t basoWide = 0x001;           // bxWideChar, bxUnicodeString (lossy, silent)
inline constexpr uint16_t basoExtended = 0x002;       // "%g"
inline constexpr uint16_t basoInt64 = 0x004;
inline constexpr uint16_t basoInt32 = 0x008;
inline constexpr uint16_t basoBooleanText = 0x010;    // "False" / "True"
inline constexpr uint16_t basoBooleanDigit = 0x020;   // "0" / "1" (when 0x010 is not set)
inline constexpr uint16_t basoCurrency = 0x040;       // " 1.50000000000000E+0000"
inline constexpr uint16_t basoVariant = 0x080;        // any variant, as text
inline constexpr uint16_t basoStringVariant = 0x100;  // string variants only
inline constexpr uint16_t basoPointer = 0x200;        // "%.4x" of the low 32 bits
inline constexpr uint16_t basoAll = 0x3FF;

// Answers only sOk or eprConvertError.
TProviderResult BoxedValueToAnsiString(const TBoxedValue& Value, Rtl::AnsiString& Dest, uint16_t Options);

// ---- format argument -------------------------------------------------------------------

// The record refers into Value (and its holder): valid while Value lives unchanged.
TProviderResult BoxedValueToVarRec(const TBoxedValue& Value, Rtl::TVarRec& Dest) noexcept;

// ---- variants ------------------------------------------------------------------------------

inline constexpr uint8_t bvoAnyKind = 0x01;   // kinds other than bxVariant are admitted

TProviderResult BoxedValueToVariant(const TBoxedValue& Value, Com::OleVariant& Dest, uint8_t Options);
TProviderResult BoxedValueToOleVariant(const TBoxedValue& Value, Com::OleVariant& Dest);
// Fills Dest (uninitialised storage); False only for an empty variant refused by AllowEmpty.
bool VariantToBoxedValue(const Com::OleVariant& Value, TBoxedValue& Dest, bool AllowEmpty);

// ---- display text ----------------------------------------------------------------------------

Rtl::UnicodeString BoxedValueToText(const TBoxedValue& Value);
Rtl::UnicodeString BoxedValueArrayToText(const TBoxedValueArray& Values);

// ---- enumeration sets ----------------------------------------------------------------------------

// Parses "[name, name ...]" over the value names of an enumeration (matched
// without regard to ASCII case) and calls Include with the ordinal of each
// name as soon as it is complete. True when the whole text is a well-formed
// list; names included before a failure stay included.
bool StringToEnumSet(Rtl::UnicodeStringView Text, std::span<const Rtl::UnicodeStringView> ValueNames,
                     const std::function<void(uint32_t Value)>& Include);

// ---- requests on a provider ------------------------------------------------------------------------

TProviderResult GetNativeUIntValue(IValueProvider& Provider, uint64_t& Value);
TProviderResult GetNativeIntValue(IValueProvider& Provider, int64_t& Value);
// The provider's boxed value, converted. A value delivered with
// sStringConversionDataLoss is not converted: Value stays untouched.
TProviderResult GetAnsiCharValue(IValueProvider& Provider, Rtl::AnsiChar& Value);
TProviderResult GetWideCharValue(IValueProvider& Provider, Rtl::Char& Value);
TProviderResult GetGUIDValue(IValueProvider& Provider, Rtl::TGUID& Value);
TProviderResult GetArrayValue(IValueProvider& Provider, TBoxedValueArray& Value);

}  // namespace Utils
