// Checked Currency arithmetic: sums and differences with overflow tests,
// products and quotients through exact 128-bit intermediates with rounding
// half to even, and conversions that refuse what does not fit.
#include "Rtl/Currency.h"

#include <cmath>

#include "Rtl/Exceptions.h"

namespace Rtl {

namespace {

using Int128 = __int128;

bool Fits(Int128 v) noexcept { return v <= INT64_MAX && v >= -INT64_MAX; }

// n / d rounded to the nearest integer, ties to even; false when the quotient
// leaves the symmetric range. d must not be zero.
bool RoundedQuotient(Int128 n, Int128 d, int64_t& out) noexcept {
    Int128 q = n / d;
    const Int128 r = n % d;
    if (r != 0) {
        const Int128 ar = r < 0 ? -r : r;
        const Int128 ad = d < 0 ? -d : d;
        const Int128 twice = ar * 2;
        if (twice > ad || (twice == ad && (q & 1) != 0))
            q += ((n < 0) != (d < 0)) ? -1 : 1;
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
    if (!CurrIsValid(a) || !CurrIsValid(b)) return false;
    int64_t s;
    if (__builtin_add_overflow(a.raw, b.raw, &s) || s == INT64_MIN) return false;
    result.raw = s;
    return true;
}

bool CurrSub(Currency a, Currency b, Currency& result) noexcept {
    if (!CurrIsValid(a) || !CurrIsValid(b)) return false;
    int64_t s;
    if (__builtin_sub_overflow(a.raw, b.raw, &s) || s == INT64_MIN) return false;
    result.raw = s;
    return true;
}

bool CurrNeg(Currency a, Currency& result) noexcept {
    if (!CurrIsValid(a)) return false;
    result.raw = -a.raw;
    return true;
}

bool CurrMul(Currency a, Currency b, Currency& result) noexcept {
    if (!CurrIsValid(a) || !CurrIsValid(b)) return false;
    int64_t q;
    if (!RoundedQuotient(Int128(a.raw) * b.raw, CurrScale, q)) return false;
    result.raw = q;
    return true;
}

bool CurrDiv(Currency a, Currency b, Currency& result) {
    if (!CurrIsValid(a) || !CurrIsValid(b)) return false;
    if (b.raw == 0) RaiseZeroDivisor(a.raw == 0);
    int64_t q;
    if (!RoundedQuotient(Int128(a.raw) * CurrScale, b.raw, q)) return false;
    result.raw = q;
    return true;
}

bool CurrInt64Div(int64_t left, Currency right, Currency& result) {
    if (!CurrIsValid(right)) return false;
    if (right.raw == 0) RaiseZeroDivisor(left == 0);
    int64_t q;
    if (!RoundedQuotient(Int128(left) * (CurrScale * CurrScale), right.raw, q)) return false;
    result.raw = q;
    return true;
}

bool CurrFromDouble(double x, Currency& result) noexcept {
    const double p = x * 10000.0;
    if (!std::isfinite(p)) return false;
    const double r = RoundHalfEven(p);
    // 2^63 is the first double beyond INT64_MAX; -2^63 is INT64_MIN, refused.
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
    // |raw| / 10000 always fits, whatever the operand.
    RoundedQuotient(c.raw, CurrScale, q);
    return q;
}

int CurrCompareInt64(Currency c, int64_t v) noexcept {
    const Int128 l = c.raw, r = Int128(v) * CurrScale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

}  // namespace Rtl
