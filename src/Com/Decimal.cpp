// The decimal payload: text in and out, and its conversions.
#include "Com/Decimal.h"

#include <cmath>

namespace Com {

namespace {

using U128 = unsigned __int128;
// The largest 96-bit value, 79228162514264337593543950335, matching the 32 and 64 bits that Make
// splits a magnitude into.
constexpr U128 MaxMagnitude = (U128(1) << 96) - 1;

// The magnitude must already be within MaxMagnitude, since the casts drop higher bits. A zero
// never keeps its sign, so "-0" reads as plain 0.
TDecimal Make(U128 Magnitude, uint8_t Scale, bool Negative) noexcept
{
    TDecimal d;
    d.Hi32 = static_cast<uint32_t>(Magnitude >> 64);
    d.Lo64 = static_cast<uint64_t>(Magnitude);
    d.Scale = Scale;
    d.Negative = Negative && Magnitude != 0;
    return d;
}

}  // namespace

// Takes an optional sign, digits and at most one point; "5." and ".5" pass, while ".", blanks and
// exponents fail. Dest is written only on success.
bool TDecimal::TryFromText(Rtl::UnicodeStringView Text, TDecimal& Dest) noexcept
{
    size_t at = 0;
    bool negative = false;
    if (at < Text.size() && (Text[at] == u'-' || Text[at] == u'+')) negative = Text[at++] == u'-';
    U128 magnitude = 0;
    uint8_t scale = 0;
    bool digits = false, point = false, full = false, roundUp = false;
    for (; at < Text.size(); ++at) {
        const char16_t c = Text[at];
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c < u'0' || c > u'9') return false;
        digits = true;
        const unsigned digit = static_cast<unsigned>(c - u'0');
        // Skipped digits have still passed the character check above, so a stray letter late in
        // the text is refused.
        if (full) continue;   // further fraction digits beyond the first dropped one
        const U128 next = magnitude * 10 + digit;
        // Only fraction digits may be dropped; an integer part that is too large fails at the next
        // test instead.
        if (point && (scale == MaxScale || next > MaxMagnitude)) {
            // The first fraction digit that does not fit decides the rounding.
            roundUp = digit >= 5;
            full = true;
            continue;
        }
        if (next > MaxMagnitude) return false;
        magnitude = next;
        if (point) ++scale;
    }
    if (!digits) return false;
    if (roundUp) {
        // Adding one here would need a 97th bit, so one fraction digit is given up:
        // 7.9228162514264337593543950335 rounded up becomes 7.922816251426433759354395034. With no
        // fraction digit to give up, the text is refused.
        if (magnitude == MaxMagnitude) {
            if (scale == 0) return false;
            magnitude = magnitude / 10 + 1;
            --scale;
        } else {
            ++magnitude;
        }
    }
    Dest = Make(magnitude, scale, negative);
    return true;
}

TDecimal TDecimal::FromInt64(int64_t Value) noexcept
{
    // Negated as unsigned, because INT64_MIN has no positive counterpart in Int64; it yields 2^63.
    const uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    return Make(magnitude, 0, Value < 0);
}

TDecimal TDecimal::FromUInt64(uint64_t Value) noexcept { return Make(Value, 0, false); }

Rtl::UnicodeString TDecimal::ToString() const
{
    U128 m = Magnitude();
    Rtl::UnicodeString digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + static_cast<unsigned>(m % 10)));
        m /= 10;
    } while (m != 0);
    // Pads so that a digit stands before the point: magnitude 5 with scale 2 becomes "005", then
    // "0.05".
    if (digits.size() <= Scale) digits.insert(0, Scale + 1 - digits.size(), u'0');
    if (Scale > 0) digits.insert(digits.size() - Scale, 1, u'.');
    if (Negative) digits.insert(digits.begin(), u'-');
    return digits;
}

double TDecimal::ToDouble() const noexcept
{
    const long double value = static_cast<long double>(Magnitude()) / std::pow(10.0L, static_cast<long double>(Scale));
    return static_cast<double>(Negative ? -value : value);
}

bool TDecimal::TryToCurrency(Rtl::Currency& Dest) const noexcept
{
    U128 m = Magnitude();
    if (Scale <= 4) {
        for (uint8_t s = Scale; s < 4; ++s) m *= 10;   // at most 96 + 14 bits
    } else {
        U128 divisor = 1;
        for (uint8_t s = 4; s < Scale; ++s) divisor *= 10;
        const U128 quotient = m / divisor, remainder = m % divisor;
        // Rounds half to even at the fourth decimal: 1.00005 gives quotient 10000 with a tie and
        // stays, while 1.00015 gives 10001 and goes up to 10002.
        const U128 twice = remainder * 2;
        m = quotient + ((twice > divisor || (twice == divisor && (quotient & 1) != 0)) ? 1 : 0);
    }
    // The negative side reaches one further, to 2^63; the unsigned negation below turns that into
    // INT64_MIN.
    if (m > static_cast<U128>(INT64_MAX) + (Negative ? 1 : 0)) return false;
    const auto raw = static_cast<uint64_t>(m);
    Dest.raw = static_cast<int64_t>(Negative ? 0 - raw : raw);
    return true;
}

bool TDecimal::TryToInt64(int64_t& Dest) const noexcept
{
    // Judged by scale, not value: 1.0 held as 10 with scale 1 is refused although it is whole.
    if (Scale != 0) return false;
    const U128 m = Magnitude();
    if (Negative) {
        if (m > static_cast<U128>(INT64_MAX) + 1) return false;
        // 2^63 does not fit Int64 before the negation, so that magnitude is mapped directly.
        Dest = m == static_cast<U128>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(m);
        return true;
    }
    if (m > static_cast<U128>(INT64_MAX)) return false;
    Dest = static_cast<int64_t>(m);
    return true;
}

}  // namespace Com
