// Currency: a signed 64-bit count of ten-thousandths, with no implicit
// conversions, and its checked arithmetic. Every raw value is valid, from
// -922337203685477.5808 to 922337203685477.5807; the least one has no
// negation. Every operation answers false instead of wrapping; products and
// quotients are exact, rounded half to even where they need rounding.
#pragma once
#include <compare>
#include <cstdint>

namespace Rtl {

struct Currency {
    int64_t raw = 0;   // value x 10,000

    static constexpr Currency FromRaw(int64_t r) noexcept { return Currency{r}; }
    friend constexpr bool operator==(Currency a, Currency b) noexcept = default;
    friend constexpr auto operator<=>(Currency a, Currency b) noexcept = default;
};

inline constexpr int64_t CurrScale = 10000;
inline constexpr Currency CurrMax{INT64_MAX};
inline constexpr Currency CurrMin{INT64_MIN};

bool CurrAdd(Currency a, Currency b, Currency& result) noexcept;
bool CurrSub(Currency a, Currency b, Currency& result) noexcept;
// False for CurrMin, whose negation lies beyond the range.
bool CurrNeg(Currency a, Currency& result) noexcept;
// a * b, the exact product rounded to 4 decimals.
bool CurrMul(Currency a, Currency b, Currency& result) noexcept;
// a * v, exact.
bool CurrMulInt64(Currency a, int64_t v, Currency& result) noexcept;
// a / b, the exact quotient rounded to 4 decimals. A zero divisor raises
// EZeroDivide (EInvalidOp for 0 / 0), as the floating-point division does.
bool CurrDiv(Currency a, Currency b, Currency& result);
// a / v, exact, rounded to 4 decimals; a zero divisor raises as CurrDiv.
bool CurrDivInt64(Currency a, int64_t v, Currency& result);
// An integer divided by a Currency value: left * 10^8 / raw(right), exact,
// rounded to 4 decimals; a zero divisor raises EZeroDivide.
bool CurrInt64Div(int64_t left, Currency right, Currency& result);
// The quotient of two integers as Currency, exact, rounded to 4 decimals; a
// zero divisor raises as CurrDiv.
bool CurrFromQuotient(int64_t left, int64_t right, Currency& result);

// x * 10000 rounded half to even; NaN, infinities and values outside the
// range answer false.
bool CurrFromDouble(double x, Currency& result) noexcept;
double CurrToDouble(Currency c) noexcept;   // raw / 10000.0
bool CurrFromInt64(int64_t v, Currency& result) noexcept;
int64_t CurrTrunc(Currency c) noexcept;     // towards zero
int64_t CurrRound(Currency c) noexcept;     // half to even
// Exact three-way comparison of a Currency value with an integer (-1, 0, 1).
int CurrCompareInt64(Currency c, int64_t v) noexcept;

}  // namespace Rtl
