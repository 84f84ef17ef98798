// The mathematical functions as scripts call them: values and special values
// through compiled expressions, the faults they raise, folding, and what the
// generic bindings evaluate of their arguments.
#include <cmath>
#include <limits>

#include "CodeUnits/LibrarySupport.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

namespace {

struct MathFunctions : ::testing::Test {
    TLibrary L;
};

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double Pi = 3.141592653589793;

}  // namespace

TEST_F(MathFunctions, Values)
{
    const struct {
        const char16_t* Code;
        double Value;
    } cases[] = {
        {u"Pi", Pi},
        {u"Abs(-2.5)", 2.5},
        {u"Int(-2.7)", -2},
        {u"Int(9.2e18)", 9.2e18},
        {u"Frac(-2.7)", -2.7 + 2},
        {u"Frac(0.25)", 0.25},
        {u"Frac(1e300)", 0},
        {u"Ceil(2.1)", 3},
        {u"Ceil(-2.1)", -2},
        {u"Ceil(3)", 3},
        {u"Ceil(-0.5)", 0},
        {u"Ceil(2147483648.5)", 2147483649.0},
        {u"Sqr(-3)", 9},
        {u"Sqrt(2)", std::sqrt(2.0)},
        {u"Exp(1)", std::exp(1.0)},
        {u"Ln(1)", 0},
        {u"Log10(1000)", 3},
        {u"Log2(1024)", 10},
        {u"LogN(2, 8)", 3},
        {u"LnXP1(1e-20)", 1e-20},
        {u"Power(0, 0)", 1},
        {u"Power(2, -2)", 0.25},
        {u"Power(-2, 3)", -8},
        {u"Power(2, 0.5)", std::sqrt(2.0)},
        {u"Power(1e300, -2)", 0},
        {u"ArcTan2(1, 0)", Pi / 2},
        {u"Hypot(3, 4)", 5},
        {u"ArcSin(1)", Pi / 2},
        {u"ArcCos(-1)", Pi},
        {u"Cotan(Pi / 4)", 1},
        {u"Sec(0)", 1},
        {u"DegToRad(180)", Pi},
        {u"RadToDeg(Pi)", 180},
        {u"RadToDeg(Pi, 12345)", 180},
        {u"CycleToDeg(0.5)", 180},
        {u"GradToDeg(100)", 90},
        {u"DegToCycle(90)", 0.25},
        {u"Cosh(1e-13)", 1},
        {u"Sinh(1e-13)", 0},
        {u"Tanh(0.1)", std::tanh(0.1)},
        {u"Tanh(-1)", std::tanh(-1.0)},
        {u"Tanh(30)", 1},
        {u"ArcCot(0)", Pi / 2},
        {u"ArcCot(1)", Pi / 4},
        {u"ArcSec(0)", Inf},
        {u"ArcCsc(1e-13)", Inf},
        {u"ArcTanh(1)", Inf},
        {u"ArcTanh(-1)", -Inf},
        {u"ArcCotH(1)", Inf},
        {u"ArcSecH(1)", 0},
        {u"ArcSecH(0)", Inf},
        {u"ArcCscH(0)", Inf},
        {u"ArcCscH(-1)", std::asinh(-1.0)},
        {u"ArcSinh(-1e10)", std::asinh(-1e10)},
        {u"ArcCosh(1)", 0},
        {u"ArcTanh(0.5)", std::atanh(0.5)},
    };
    for (const auto& c : cases)
        for (bool optimize : {false, true}) {
            const auto a = Ask<double>(L.Compile(c.Code, optimize));
            ASSERT_EQ(a.Status, sOk) << U8(c.Code);
            if (std::isinf(c.Value))
                EXPECT_EQ(a.Value, c.Value) << U8(c.Code);
            else
                EXPECT_NEAR(a.Value, c.Value, 1e-15 * std::max(1.0, std::fabs(c.Value))) << U8(c.Code);
        }
}

TEST_F(MathFunctions, FaultsRaiseTheRuntimesErrors)
{
    const char* const invalid = "Invalid floating point operation";
    const char* const zeroDivide = "Floating point division by zero";
    const char* const overflow = "Floating point overflow";
    const struct {
        const char16_t* Code;
        const char* Message;
    } cases[] = {
        {u"Sqrt(-1)", invalid},
        {u"Ln(-1)", invalid},
        {u"ArcSin(1.5)", invalid},
        {u"Power(-8, 1/3)", invalid},
        {u"Int(1e19)", invalid},
        {u"Ceil(1e19)", invalid},
        {u"Ceil(-1e19)", invalid},
        {u"ArcTanh(2)", invalid},
        {u"Ln(0)", zeroDivide},
        {u"Log10(0)", zeroDivide},
        {u"LnXP1(-1)", zeroDivide},
        {u"Cotan(0)", zeroDivide},
        {u"CscH(0)", zeroDivide},
        {u"Power(0, -1)", zeroDivide},
        {u"Power(0, -0.5)", zeroDivide},
        {u"LogN(1, 8)", zeroDivide},
        {u"Exp(1000)", overflow},
        {u"Power(10, 400)", overflow},
        {u"Power(1e-200, -2)", overflow},
        {u"Sqr(1e200)", overflow},
        {u"Cosh(1000)", overflow},
        {u"Hypot(1.5e308, 1.5e308)", overflow},
        {u"DegToGrad(1.7e308)", overflow},
    };
    for (const auto& c : cases) {
        // Folding leaves a raising call unfolded, so both bindings raise when asked.
        for (bool optimize : {false, true}) {
            IPtr<IValueProvider> p = L.Compile(c.Code, optimize);
            EXPECT_EQ(U8(TestSupport::RaisedMessage<Rtl::EMathError>([&] { Ask<double>(p); })), c.Message)
                << U8(c.Code);
        }
    }
    // CatchFloatE turns the fault into a status.
    EXPECT_EQ(Ask<double>(L.Compile(u"CatchFloatE(Sqrt(-1))")).Status, eInvalidOperation);
    // A NaN argument gives a NaN quietly.
    const auto nan = Ask<double>(L.Call(u"Sqrt", {Ext(std::nan(""))}));
    EXPECT_EQ(nan.Status, sOk);
    EXPECT_TRUE(std::isnan(nan.Value));
}

TEST_F(MathFunctions, ConstantCallsFoldAndArgumentsAreReadInOrder)
{
    EXPECT_TRUE(IsFolded(L.Compile(u"Pi", true)));
    EXPECT_TRUE(IsFolded(L.Compile(u"Power(2, Sqrt(16))", true)));
    EXPECT_FALSE(IsFolded(L.Compile(u"Pi", false)));

    // An unreadable first argument ends the call before the second is read.
    TArg second = Ext(1);
    EXPECT_EQ(Ask<double>(L.Call(u"Power", {Status(sNoValue), second})).Status, eInvalidParameter);
    EXPECT_EQ(second.Provider->Calls, 0);
    EXPECT_EQ(Ask<double>(L.Compile(u"Power(EmptyValue, 1)")).Status, eInvalidParameter);
    EXPECT_EQ(Ask<double>(L.Compile(u"Sin(EmptyValue)")).Status, eInvalidParameter);
    EXPECT_EQ(Ask<double>(L.Call(u"Power", {Ext(2), Status(eprConvertError)})).Status, eInvalidParameter);
    // Any numeric kind is read as a double.
    TBoxedValue big;
    SetInt64(big, int64_t{1} << 60);
    EXPECT_EQ(Ask<double>(L.Call(u"Abs", {TArg(big)})).Value, 0x1p60);
}
