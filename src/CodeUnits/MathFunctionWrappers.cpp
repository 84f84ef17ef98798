// The mathematical routines, the three generic binding classes that call
// them, and the registration table (name, arity, routine).
#include "CodeUnits/MathFunctionWrappers.h"

#include <cmath>
#include <limits>

#include "CodeEval/ArithmeticOperators.h"
#include "CodeEval/FunctionBases.h"
#include "CodeUnits/BindingSupport.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/Exceptions.h"

namespace CodeUnits {

using namespace CodeEval;
using namespace Utils;

namespace MathFunctionWrappers {

using TRoutine0 = double (*)();
using TRoutine1 = double (*)(double);
using TRoutine2 = double (*)(double, double);

// ---- checked steps --------------------------------------------------------------------------

constexpr double Infinity = std::numeric_limits<double>::infinity();
// Pi hands out this value, while the cycle conversions use TwoPi as a literal of its own.
constexpr double PiValue = 3.141592653589793;
constexpr double TwoPi = 6.283185307179586;

// These helpers are marked noreturn, so a caller such as Truncated needs no return statement after
// the failing branch.
[[noreturn]] void RaiseInvalidOp() { Rtl::Raise<Rtl::EInvalidOp>(Rtl::SInvalidOp); }
[[noreturn]] void RaiseZeroDivide() { Rtl::Raise<Rtl::EZeroDivide>(Rtl::SZeroDivide); }
[[noreturn]] void RaiseOverflow() { Rtl::Raise<Rtl::EOverflow>(Rtl::SOverflow); }

// r made from x (and y): a NaN from non-NaN arguments is an invalid
// operation, an infinity from finite ones an overflow.
inline double Checked(double r, double x, double y = 0.0) { return OperatorCore::Checked(r, x, y); }

// a / b; by zero as the division operator: 0/0 invalid, else division by zero.
inline double Quotient(double a, double b)
{
    // The zero test must come before the division, and it also catches -0.0, which compares equal
    // to 0.0. Numerator and divisor are both passed on because 0/0 and 1/0 raise different
    // exceptions.
    if (b == 0.0) return OperatorCore::FloatZeroDivide(a, b);
    // Only a nonzero divisor gets here, so an infinity made from finite operands is an overflow:
    // 1e300 / 1e-300 raises it.
    return Checked(a / b, a, b);
}

// The logarithm of zero is a division by zero, of a negative number invalid.
inline double LnOf(double x)
{
    // std::log(0) returns minus infinity for a finite argument, which Checked would report as an
    // overflow, so zero has to be caught first. A negative x gives NaN and is raised by Checked as
    // an invalid operation.
    if (x == 0.0) RaiseZeroDivide();
    return Checked(std::log(x), x);
}

// A negative x makes std::sqrt return NaN, which Checked turns into an invalid operation. The
// inverse functions rely on this to reject arguments outside their domain.
inline double SqrtOf(double x) { return Checked(std::sqrt(x), x); }

// "x counts as zero", "x equals 1".
inline bool IsZero(double x) noexcept { return std::fabs(x) <= 1e-12; }
// The tolerance is absolute, so 1 + 1e-13 counts as 1. A NaN compares false and goes on to the
// caller's formula.
inline bool IsNear(double x, double to) noexcept { return std::fabs(x - to) <= 1e-12; }

// Truncation through a 64-bit signed integer: beyond it, and for NaN, invalid.
inline int64_t Truncated(double x)
{
    // 2^63 is a power of two and exact as a double, whereas the largest int64_t, 2^63 - 1, is not
    // and would be rounded up to it.
    constexpr double Limit = 9223372036854775808.0;   // 2^63
    // The comparison is negated so that NaN, for which every ordering is false, also raises. The
    // check must precede the cast, which is undefined for values that do not fit.
    if (!(std::fabs(x) < Limit)) RaiseInvalidOp();
    return static_cast<int64_t>(x);
}

// ---- the routines ----------------------------------------------------------------------------

double Abs(double x) { return std::fabs(x); }
double Pi() { return PiValue; }
// The way through an integer drops the sign of zero: -0.5 becomes 0 and comes back as +0.0.
double Int(double x) { return static_cast<double>(Truncated(x)); }
// Exact below 2^63, as Int; the fraction of a double that large is 0, so the +1 cannot overflow.
double Ceil(double x)
{
    // The cast rounds toward zero, so only a positive fraction needs the extra 1: 2.3 gives t = 2
    // and then 3, while -2.3 gives t = -2, which is already the ceiling.
    const int64_t t = Truncated(x);
    return static_cast<double>(x > static_cast<double>(t) ? t + 1 : t);
}
double Frac(double x)
{
    const double a = std::fabs(x);
    if (a < 1.0) return x;
    // From 2^52 on, a double has no fraction bits left. The negated test also sends NaN here, so
    // NaN yields 0.0 and is not passed on.
    if (!(a < 4503599627370496.0)) return 0.0;   // 2^52, infinities and NaN: no fraction
    // The fraction keeps the sign of x: -2.75 - (-2) gives -0.75.
    return x - std::trunc(x);
}
// Exp(1000) raises an overflow, while Exp(-1000) quietly becomes 0. An infinite argument passes,
// since Checked faults an infinity only when it came from finite input.
double Exp(double x) { return Checked(std::exp(x), x); }
double Cos(double x) { return Checked(std::cos(x), x); }
double Sin(double x) { return Checked(std::sin(x), x); }
double Ln(double x) { return LnOf(x); }
double ArcTan(double x) { return std::atan(x); }
double Sqrt(double x) { return SqrtOf(x); }
double Sqr(double x) { return Checked(x * x, x); }
double Tan(double x) { return Checked(std::tan(x), x); }
// The factored (x + 1) * (1 - x) keeps digits near 1 that 1 - x * x would lose. For |x| > 1 the
// product is negative and SqrtOf raises. For x = 0.5 the root is 0.8660 and atan2(0.8660, 0.5)
// gives 1.0472.
double ArcCos(double x) { return std::atan2(SqrtOf(Checked((x + 1) * (1 - x), x)), x); }
double ArcSin(double x) { return std::atan2(x, SqrtOf(Checked((x + 1) * (1 - x), x))); }
// Tan checks its own result first, and Quotient then raises when the tangent is exactly 0, as for
// x = 0.
double Cotan(double x) { return Quotient(1.0, Tan(x)); }
double Secant(double x) { return Quotient(1.0, Cos(x)); }
double Cosecant(double x) { return Quotient(1.0, Sin(x)); }

// Angle units: x times a factor (by reference: not every compiler takes a
// double as a template argument).
template <const double& Factor>
double Scaled(double x)
{
    return Checked(x * Factor, x);
}
// The factors used with Scaled must stay at namespace scope: a reference template argument can
// only bind to an object with static storage.
constexpr double RadToDegFactor = 57.29577951308232;
constexpr double RadToGradFactor = 63.66197723675813;
constexpr double DegToRadFactor = 0.017453292519943295;
constexpr double GradToRadFactor = 0.015707963267948967;
constexpr double DegToGradFactor = 1.1111111111111112;
constexpr double GradToDegFactor = 0.9;
constexpr double CycleToDegFactor = 360.0;
constexpr double CycleToGradFactor = 400.0;
double RadToCycle(double x) { return Checked(x / TwoPi, x); }
// The angle goes through radians: 360 degrees become 6.2832, and dividing by TwoPi gives 1 cycle.
double DegToCycle(double x) { return Checked(x * DegToRadFactor / TwoPi, x); }
double GradToCycle(double x) { return Checked(x * GradToRadFactor / TwoPi, x); }
// The two-argument overload: both are evaluated, only the first is used.
double RadToDeg2(double x, double) { return Scaled<RadToDegFactor>(x); }

// Exp raises the overflow itself once |x| passes about 709.78, before the sum is formed. SecH goes
// through here and therefore raises for such x too.
double Cosh(double x) { return IsZero(x) ? 1.0 : Checked((Exp(x) + Exp(-x)) / 2, x); }
// Within the tolerance the result is exactly 0, so CscH raises a division by zero for the whole
// band around 0, not just at 0 itself.
double Sinh(double x) { return IsZero(x) ? 0.0 : Checked((Exp(x) - Exp(-x)) / 2, x); }
// Works on |x| with a formula chosen by its size and puts the sign back at the end, which keeps
// the function exactly odd.
double Tanh(double x)
{
    // Zero, denormals and NaN come back unchanged; an infinity gives its
    // sign's limit, 1 (the text returns the infinity, which is no tanh).
    if (std::isinf(x)) return std::copysign(1.0, x);
    if (!std::isnormal(x)) return x;
    const double a = std::fabs(x);
    double r;
    // Above 23 the term 2 / (e^46 + 1), about 2e-20, is too small to change 1.0 in a double.
    if (a > 23)
        r = 1.0;
    else if (a < 1.81458605194507e-5)
        r = a - a * a * a / 3;
    else if (a < 0.34657359027997264) {
        // For small a, 1 - 2 / (e^2a + 1) would subtract nearly equal numbers; expm1 avoids that.
        // With a = 0.1, t is 0.2214 and t / (t + 2) gives 0.0997.
        const double t = std::expm1(2 * a);
        r = t / (t + 2);
    } else
        r = 1 - 2 / (std::exp(2 * a) + 1);
    return std::copysign(r, x);
}
double CotH(double x) { return Quotient(1.0, Tanh(x)); }
double SecH(double x) { return Quotient(1.0, Cosh(x)); }
double CscH(double x) { return Quotient(1.0, Sinh(x)); }
// The result has the sign of x: -1 gives -0.7854, not 2.3562. Zero is answered before the
// quotient, which would raise.
double ArcCot(double x) { return IsZero(x) ? 1.5707963267948966 : std::atan(Quotient(1.0, x)); }
// An |x| below 1 has a reciprocal outside -1..1, so ArcCos raises the invalid operation. For x = 2
// this is ArcCos(0.5), or 1.0472.
double ArcSec(double x) { return IsZero(x) ? Infinity : ArcCos(Quotient(1.0, x)); }
double ArcCsc(double x) { return IsZero(x) ? Infinity : ArcSin(Quotient(1.0, x)); }
// Keeping x + 1 outside the root avoids squaring x. For x = 2: the root of 1/3 is 0.5774, times 3
// is 1.7321, plus 2 is 3.7321, and its logarithm is 1.3170. Between -1 and 1 the quotient is
// negative and SqrtOf raises; below -1 the sum is negative and LnOf raises.
double ArcCosh(double x) { return LnOf(Checked(x + SqrtOf(Quotient(x - 1, x + 1)) * (x + 1), x)); }
// ln(x + √(x²+1)), odd: computed for |x| so that large negative x keeps its digits.
double ArcSinh(double x) { return Checked(std::asinh(x), x); }
double ArcTanh(double x)
{
    // Without these two answers, 1 would raise in Quotient and -1 in LnOf.
    if (IsNear(x, 1)) return Infinity;
    if (IsNear(x, -1)) return -Infinity;
    return 0.5 * LnOf(Quotient(x + 1, 1 - x));
}
double ArcCotH(double x)
{
    if (IsNear(x, 1)) return Infinity;
    if (IsNear(x, -1)) return -Infinity;
    // Inside -1..1 the quotient is negative and LnOf raises. For x = 2 it is 3, giving 0.5493.
    return 0.5 * LnOf(Quotient(x + 1, x - 1));
}
double ArcSecH(double x)
{
    if (IsZero(x)) return Infinity;
    // Also absorbs an x that rounding left just above 1, for which 1 - x * x would be negative and
    // SqrtOf would raise.
    if (IsNear(x, 1)) return 0.0;
    return LnOf(Quotient(1 + SqrtOf(1 - x * x), x));
}
double ArcCscH(double x)
{
    if (IsZero(x)) return Infinity;
    const double root = SqrtOf(Checked(x * x + 1, x));
    // The root takes the sign of x so that the quotient is positive: for x = -1, (1 - 1.4142) / -1
    // is 0.4142 and its logarithm is -0.8814.
    return LnOf(Quotient(x < 0 ? 1 - root : 1 + root, x));
}
double LnXP1(double x)
{
    if (x == -1.0) RaiseZeroDivide();
    return Checked(std::log1p(x), x);
}
double Log10(double x)
{
    if (x == 0.0) RaiseZeroDivide();
    return Checked(std::log10(x), x);
}
double Log2(double x)
{
    if (x == 0.0) RaiseZeroDivide();
    return Checked(std::log2(x), x);
}

// The order of the cases matters: a zero exponent wins over every base, so 0^0 is 1, and integral
// exponents are split off before negative bases are refused.
double Power(double x, double y)
{
    if (y == 0.0) return 1.0;
    if (x == 0.0 && y > 0.0) return 0.0;
    // The bound keeps |y| within the uint32_t below and sends infinite exponents on to std::pow.
    if (std::trunc(y) == y && std::fabs(y) <= 2147483647.0) {
        // Repeated squaring over the bits of |y|.
        uint32_t n = static_cast<uint32_t>(std::fabs(y));
        double r = 1.0, square = x;
        for (; n; n >>= 1) {
            if (n & 1) r *= square;
            // The last squaring may reach infinity unused: for 10^300 the final bit multiplies in
            // 10^256, and the 10^512 after it is discarded.
            square *= square;
        }
        if (y > 0) return Checked(r, x, y);
        if (r == 0.0) {
            // x^|y| is 0: 1/0 for x 0, else the true result lies beyond the range.
            if (x == 0.0) RaiseZeroDivide();
            // For example, 1e-200 to the power -2: x^2 underflows to 0, although the true result
            // is 1e400.
            RaiseOverflow();
        }
        return 1.0 / r;   // an infinite x^|y| gives 0, an underflow
    }
    if (x < 0.0) RaiseInvalidOp();
    // Positive exponents of a zero base have returned above, so this is for exponents such as
    // -0.5.
    if (x == 0.0) RaiseZeroDivide();   // exp(y·ln 0)
    return Checked(std::pow(x, y), x, y);
}
// The first argument is the ordinate, whatever its name suggests: ArcTan2(1, 0) is 1.5708.
double ArcTan2(double x, double y) { return std::atan2(x, y); }
double Hypot(double x, double y) { return Checked(std::hypot(x, y), x, y); }
// The base comes first: LogN(2, 8) is 3. Base 1 has logarithm 0, so Quotient raises.
double LogN(double x, double y) { return Quotient(LnOf(y), LnOf(x)); }

// ---- binding classes -------------------------------------------------------------------------

// Calls the routine its registration hands over as Data.
class TEventExtendedFunction : public TExtendedFunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TEventExtendedFunction, TExtendedFunctionValueProvider)
public:
    TEventExtendedFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t Count) noexcept
        : TExtendedFunctionValueProvider(Context, Data, Caller, Count), FRoutine(Data)
    {
    }
    using TExtendedFunctionValueProvider::GetValue;
    // Folding is allowed because the routines depend on their arguments alone; a routine with
    // state or side effects must not be added to the table under these classes.
    static bool AllowConstantFolding() noexcept { return true; }

protected:
    // TRoutine must be the exact type that Row erased, since calling through another function type
    // is undefined. Row guarantees it by choosing class and pointer together.
    template <class TRoutine>
    TRoutine Routine() const noexcept
    {
        return reinterpret_cast<TRoutine>(FRoutine);
    }

private:
    void* FRoutine;
};

constexpr TParameterInfo OneParameterRows[] = {{u"Param1", bxExtended, u"Extended", pikInput, pmRequired}};
constexpr TParameterInfo TwoParameterRows[] = {{u"Param1", bxExtended, u"Extended", pikInput, pmRequired},
                                               {u"Param2", bxExtended, u"Extended", pikInput, pmRequired}};

class TNoParameterEventExtendedFunction final : public TEventExtendedFunction {
    CODEEVAL_FUNCTION_CLASS(TNoParameterEventExtendedFunction, TEventExtendedFunction)
public:
    using TEventExtendedFunction::TEventExtendedFunction;
    using TEventExtendedFunction::GetValue;
    TProviderResult GetValue(double& Result) override
    {
        Result = Routine<TRoutine0>()();
        return sOk;
    }
};

class TOneParameterEventExtendedFunction final : public TEventExtendedFunction {
    CODEEVAL_FUNCTION_CLASS(TOneParameterEventExtendedFunction, TEventExtendedFunction)
public:
    using TEventExtendedFunction::TEventExtendedFunction;
    using TEventExtendedFunction::GetValue;
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        Rows = OneParameterRows;
        return 1;
    }
    TProviderResult GetValue(double& Result) override
    {
        double x = 0;
        // Any failed argument read becomes eInvalidParameter, with Result left untouched and the
        // routine not called.
        if (Arg(0, x) != sOk) return eInvalidParameter;
        Result = Routine<TRoutine1>()(x);
        return sOk;
    }
};

class TTwoParameterEventExtendedFunction final : public TEventExtendedFunction {
    CODEEVAL_FUNCTION_CLASS(TTwoParameterEventExtendedFunction, TEventExtendedFunction)
public:
    using TEventExtendedFunction::TEventExtendedFunction;
    using TEventExtendedFunction::GetValue;
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        Rows = TwoParameterRows;
        return 2;
    }
    TProviderResult GetValue(double& Result) override
    {
        double x = 0, y = 0;
        // The second argument is not read once the first has failed.
        if (Arg(0, x) != sOk || Arg(1, y) != sOk) return eInvalidParameter;
        Result = Routine<TRoutine2>()(x, y);
        return sOk;
    }
};

// ---- registration table ----------------------------------------------------------------------

struct TMathRow {
    Rtl::UnicodeStringView Name;
    TAbstractFunctionClass (*Class)();
    void* Routine;
};

template <class TRoutine>
TMathRow Row(Rtl::UnicodeStringView Name, TRoutine Routine)
{
    constexpr int Arity = std::is_same_v<TRoutine, TRoutine0> ? 0 : std::is_same_v<TRoutine, TRoutine1> ? 1 : 2;
    // Arity falls back to 2 for any unknown type, so this assertion stops a routine of another
    // signature from being called as a two-argument one.
    static_assert(Arity < 2 || std::is_same_v<TRoutine, TRoutine2>);
    TAbstractFunctionClass (*cls)() = Arity == 0   ? Fn<TNoParameterEventExtendedFunction>
                                      : Arity == 1 ? Fn<TOneParameterEventExtendedFunction>
                                                   : Fn<TTwoParameterEventExtendedFunction>;
    return {Name, cls, reinterpret_cast<void*>(Routine)};
}

// In registration order.
const TMathRow MathRows[] = {
    Row(u"Abs", &Abs),
    Row(u"Pi", &Pi),
    Row(u"Int", &Int),
    Row(u"Ceil", &Ceil),
    Row(u"Frac", &Frac),
    Row(u"Exp", &Exp),
    Row(u"Cos", &Cos),
    Row(u"Sin", &Sin),
    Row(u"Ln", &Ln),
    Row(u"ArcTan", &ArcTan),
    Row(u"Sqrt", &Sqrt),
    Row(u"Sqr", &Sqr),
    Row(u"Tan", &Tan),
    Row(u"ArcCos", &ArcCos),
    Row(u"ArcSin", &ArcSin),
    Row(u"Cotan", &Cotan),
    Row(u"Secant", &Secant),
    Row(u"Cosecant", &Cosecant),
    Row(u"RadToDeg", &Scaled<RadToDegFactor>),
    Row(u"RadToGrad", &Scaled<RadToGradFactor>),
    Row(u"RadToCycle", &RadToCycle),
    Row(u"DegToRad", &Scaled<DegToRadFactor>),
    Row(u"DegToGrad", &Scaled<DegToGradFactor>),
    Row(u"DegToCycle", &DegToCycle),
    Row(u"GradToRad", &Scaled<GradToRadFactor>),
    Row(u"GradToDeg", &Scaled<GradToDegFactor>),
    Row(u"GradToCycle", &GradToCycle),
    Row(u"CycleToRad", &Scaled<TwoPi>),
    Row(u"CycleToDeg", &Scaled<CycleToDegFactor>),
    Row(u"CycleToGrad", &Scaled<CycleToGradFactor>),
    Row(u"Cot", &Cotan),
    Row(u"Sec", &Secant),
    Row(u"Csc", &Cosecant),
    Row(u"Cosh", &Cosh),
    Row(u"Sinh", &Sinh),
    Row(u"Tanh", &Tanh),
    Row(u"CotH", &CotH),
    Row(u"SecH", &SecH),
    Row(u"CscH", &CscH),
    Row(u"ArcCot", &ArcCot),
    Row(u"ArcSec", &ArcSec),
    Row(u"ArcCsc", &ArcCsc),
    Row(u"ArcCosh", &ArcCosh),
    Row(u"ArcSinh", &ArcSinh),
    Row(u"ArcTanh", &ArcTanh),
    Row(u"ArcCotH", &ArcCotH),
    Row(u"ArcSecH", &ArcSecH),
    Row(u"ArcCscH", &ArcCscH),
    Row(u"LnXP1", &LnXP1),
    Row(u"Log10", &Log10),
    Row(u"Log2", &Log2),
    Row(u"RadToDeg", &RadToDeg2),
    Row(u"Power", &Power),
    Row(u"ArcTan2", &ArcTan2),
    Row(u"Hypot", &Hypot),
    Row(u"LogN", &LogN),
};

}  // namespace MathFunctionWrappers

// Both RadToDeg rows are added under one name with different binding classes. The context is null
// because the routine pointer in Data is all a call needs.
void RegisterMathFunctionWrappers(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration*)
{
    for (const MathFunctionWrappers::TMathRow& row : MathFunctionWrappers::MathRows)
        Register.AddFunction(row.Name, row.Class(), nullptr, row.Routine);
}

}  // namespace CodeUnits
