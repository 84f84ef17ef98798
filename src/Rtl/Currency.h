// Currency: a signed 64-bit count of ten-thousandths, with no implicit
// conversions, and its checked arithmetic. The valid range is symmetric,
// -922337203685477.5807 .. 922337203685477.5807: raw INT64_MIN is no valid
// value, a result equal to it is an overflow and an operand equal to it is
// refused. Every operation answers false instead of wrapping; products and
// quotients use exact 128-bit intermediates rounded half to even.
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
inline constexpr Currency CurrMin{-INT64_MAX};

// True for every raw value but INT64_MIN.
constexpr bool CurrIsValid(Currency c) noexcept { return c.raw != INT64_MIN; }

bool CurrAdd(Currency a, Currency b, Currency& result) noexcept;
bool CurrSub(Currency a, Currency b, Currency& result) noexcept;
bool CurrNeg(Currency a, Currency& result) noexcept;
// a * b, the exact product rounded to 4 decimals.
bool CurrMul(Currency a, Currency b, Currency& result) noexcept;
// a / b, the exact quotient rounded to 4 decimals. A zero divisor raises
// EZeroDivide (EInvalidOp for 0 / 0), as the floating-point division does.
bool CurrDiv(Currency a, Currency b, Currency& result);
// An integer divided by a Currency value: left * 10^8 / raw(right), exact,
// rounded to 4 decimals; a zero divisor raises EZeroDivide.
bool CurrInt64Div(int64_t left, Currency right, Currency& result);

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
