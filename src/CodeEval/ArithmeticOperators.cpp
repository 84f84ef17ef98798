// The out-of-line parts of the arithmetic operators: the floating-point
// fault checks, which raise and so stay off the inline paths, and the
// nearest double of a quotient of two 64-bit integers.
#include "CodeEval/ArithmeticOperators.h"

#include <bit>

#include "Rtl/Exceptions.h"

namespace CodeEval::OperatorCore {

double FloatFault(double r, double a, double b)
{
    if (std::isnan(r)) {
        // A NaN operand gives a NaN quietly; making one is an invalid operation.
        if (!std::isnan(a) && !std::isnan(b)) Rtl::Raise<Rtl::EInvalidOp>(Rtl::SInvalidOp);
    } else if (std::isfinite(a) && std::isfinite(b)) {
        Rtl::Raise<Rtl::EOverflow>(Rtl::SOverflow);
    }
    return r;
}

double FloatZeroDivide(double a, double b)
{
    if (std::isnan(a) || std::isinf(a)) return a / b;
    if (a == 0.0) Rtl::Raise<Rtl::EInvalidOp>(Rtl::SInvalidOp);
    Rtl::Raise<Rtl::EZeroDivide>(Rtl::SZeroDivide);
}

void RaiseIntegerDivideByZero() { Rtl::Raise<Rtl::EDivByZero>(Rtl::SDivByZero); }

double NearestQuotient(int64_t n, int64_t d) noexcept
{
    // Both exact as doubles: the IEEE division is already the nearest.
    constexpr int64_t exact = int64_t{1} << 53;
    if (n > -exact && n < exact && d > -exact && d < exact) return static_cast<double>(n) / static_cast<double>(d);

    const bool negative = (n < 0) != (d < 0);
    const uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    if (un == 0) return negative ? -0.0 : 0.0;
    // The dividend shifted up to 127 bits leaves a quotient of at least 63
    // bits; a non-zero remainder sets its lowest bit, far below the 53 kept,
    // so the one rounding of the conversion is the right one.
    const int shift = 127 - (64 - std::countl_zero(un));
    const unsigned __int128 wide = static_cast<unsigned __int128>(un) << shift;
    unsigned __int128 q = wide / ud;
    if (wide % ud != 0) q |= 1;
    const double magnitude = std::ldexp(static_cast<double>(q), -shift);
    return negative ? -magnitude : magnitude;
}

}  // namespace CodeEval::OperatorCore
