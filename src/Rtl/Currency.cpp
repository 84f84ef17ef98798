// Checked Currency arithmetic: sums and differences with overflow tests,
// products and quotients exact (in 64 bits where the operands allow it, else
// through 128-bit intermediates) with rounding half to even, and conversions
// that refuse what does not fit.
#include "Rtl/Currency.h"

#include <cmath>

#include "Rtl/Exceptions.h"

namespace Rtl {

namespace {

using Int128 = __int128;

bool Fits(Int128 v) noexcept { return v <= INT64_MAX && v >= INT64_MIN; }

// n / d rounded to the nearest integer, ties to even, in 64 bits; false when
// the quotient leaves the range (INT64_MIN / -1). d must not be zero.
bool RoundedQuotient64(int64_t n, int64_t d, int64_t& out) noexcept {
    if (n == INT64_MIN && d == -1) return false;
    int64_t q = n / d;
    const int64_t r = n % d;
    if (r != 0) {
        // |r| < |d| <= 2^63, so twice |r| fits 64 unsigned bits; |d| >= 2,
        // so |q| <= 2^62 and the step away from zero cannot overflow.
        const uint64_t ar = r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r);
        const uint64_t ad = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
        const uint64_t twice = ar * 2;
        if (twice > ad || (twice == ad && (q & 1) != 0)) q += ((n < 0) != (d < 0)) ? -1 : 1;
    }
    out = q;
    return true;
}

// The same for a wider dividend: 64 bits when it fits, else 128.
bool RoundedQuotient(Int128 n, int64_t d, int64_t& out) noexcept {
    if (Fits(n)) [[likely]] return RoundedQuotient64(static_cast<int64_t>(n), d, out);
    Int128 q = n / d;
    const Int128 r = n % d;
    if (r != 0) {
        const Int128 ar = r < 0 ? -r : r;
        const Int128 ad = d < 0 ? -Int128(d) : Int128(d);
        const Int128 twice = ar * 2;
        if (twice > ad || (twice == ad && (q & 1) != 0)) q += ((n < 0) != (d < 0)) ? -1 : 1;
    }
    if (!Fits(q)) return false;
    out = static_cast<int64_t>(q);
    return true;
}

// Rounds a finite double to an integral double, ties to even, independent of
// the floating-point rounding mode.
double RoundHalfEven(double x) noexcept {
    const double f = std::floor(x);
    const double diff = x - f;   // exact: f and x share the binade or x is integral
    if (diff > 0.5) return f + 1.0;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// Currency division runs as a floating-point division: 0 / 0 is an invalid
// operation, anything else over 0 a division by zero.
[[noreturn]] void RaiseZeroDivisor(bool zeroDividend) {
    if (zeroDividend) Raise<EInvalidOp>(SInvalidOp);
    Raise<EZeroDivide>(SZeroDivide);
}

}  // namespace

bool CurrAdd(Currency a, Currency b, Currency& result) noexcept {
    int64_t s;
    if (__builtin_add_overflow(a.raw, b.raw, &s)) return false;
    result.raw = s;
    return true;
}

bool CurrSub(Currency a, Currency b, Currency& result) noexcept {
    int64_t s;
    if (__builtin_sub_overflow(a.raw, b.raw, &s)) return false;
    result.raw = s;
    return true;
}

bool CurrNeg(Currency a, Currency& result) noexcept {
    if (a.raw == INT64_MIN) return false;
    result.raw = -a.raw;
    return true;
}

bool CurrMul(Currency a, Currency b, Currency& result) noexcept {
    return RoundedQuotient(Int128(a.raw) * b.raw, CurrScale, result.raw);
}

bool CurrMulInt64(Currency a, int64_t v, Currency& result) noexcept {
    int64_t p;
    if (__builtin_mul_overflow(a.raw, v, &p)) return false;
    result.raw = p;
    return true;
}

bool CurrDiv(Currency a, Currency b, Currency& result) {
    if (b.raw == 0) RaiseZeroDivisor(a.raw == 0);
    return RoundedQuotient(Int128(a.raw) * CurrScale, b.raw, result.raw);
}

bool CurrDivInt64(Currency a, int64_t v, Currency& result) {
    if (v == 0) RaiseZeroDivisor(a.raw == 0);
    return RoundedQuotient64(a.raw, v, result.raw);
}

bool CurrInt64Div(int64_t left, Currency right, Currency& result) {
    if (right.raw == 0) RaiseZeroDivisor(left == 0);
    return RoundedQuotient(Int128(left) * (CurrScale * CurrScale), right.raw, result.raw);
}

bool CurrFromQuotient(int64_t left, int64_t right, Currency& result) {
    if (right == 0) RaiseZeroDivisor(left == 0);
    return RoundedQuotient(Int128(left) * CurrScale, right, result.raw);
}

bool CurrFromDouble(double x, Currency& result) noexcept {
    const double p = x * 10000.0;
    if (!std::isfinite(p)) return false;
    const double r = RoundHalfEven(p);
    // 2^63 is the first double beyond INT64_MAX. No double is exactly the
    // least Currency (-922337203685477.5808): one whose product rounds to
    // -2^63 lies below it (-922337203685477.625), as one at 2^63 lies above
    // the greatest, and both are refused.
    if (!(r > -0x1p63 && r < 0x1p63)) return false;
    result.raw = static_cast<int64_t>(r);
    return true;
}

double CurrToDouble(Currency c) noexcept { return static_cast<double>(c.raw) / 10000.0; }

bool CurrFromInt64(int64_t v, Currency& result) noexcept {
    const Int128 r = Int128(v) * CurrScale;
    if (!Fits(r)) return false;
    result.raw = static_cast<int64_t>(r);
    return true;
}

int64_t CurrTrunc(Currency c) noexcept { return c.raw / CurrScale; }

int64_t CurrRound(Currency c) noexcept {
    int64_t q = 0;
    // raw / 10000 always fits, whatever the operand.
    RoundedQuotient64(c.raw, CurrScale, q);
    return q;
}

int CurrCompareInt64(Currency c, int64_t v) noexcept {
    const Int128 l = c.raw, r = Int128(v) * CurrScale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

}  // namespace Rtl
