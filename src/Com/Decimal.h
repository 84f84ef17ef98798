// TDecimal: the payload of a VT_DECIMAL variant, as OLE keeps it: a 96-bit
// unsigned magnitude, a power-of-ten scale (0 to 28) and a sign. Databases
// hand over exact numerics as text, so the text form is the way in and out;
// doubles and Currency are conversions that may round.
#pragma once
#include <cstdint>

#include "Rtl/Currency.h"
#include "Rtl/Strings.h"

namespace Com {

struct TDecimal {
    uint32_t Hi32 = 0;   // high 32 bits of the magnitude
    uint64_t Lo64 = 0;   // low 64 bits
    uint8_t Scale = 0;   // the magnitude is divided by 10^Scale
    bool Negative = false;

    static constexpr uint8_t MaxScale = 28;

    unsigned __int128 Magnitude() const noexcept { return (static_cast<unsigned __int128>(Hi32) << 64) | Lo64; }
    // Text as "-123.4500": an optional sign, digits, an optional point and
    // digits. Fraction digits beyond the 28th or beyond what 96 bits hold are
    // rounded half away from zero; an integer part beyond 96 bits, or any
    // other text, answers false.
    static bool TryFromText(Rtl::UnicodeStringView Text, TDecimal& Dest) noexcept;
    // An integer, exactly.
    static TDecimal FromInt64(int64_t Value) noexcept;
    static TDecimal FromUInt64(uint64_t Value) noexcept;
    // Digits with a point where the scale puts it, trailing zeros kept; "0" for zero.
    Rtl::UnicodeString ToString() const;
    double ToDouble() const noexcept;
    // Rounded half to even to four places; false when out of Currency's range.
    bool TryToCurrency(Rtl::Currency& Dest) const noexcept;
    // The integer when the scale is 0 and it fits.
    bool TryToInt64(int64_t& Dest) const noexcept;
};

}  // namespace Com
