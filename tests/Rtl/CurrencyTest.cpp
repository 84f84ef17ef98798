// Currency: rounding ties, the bounds (the least value has no negation) and
// exact products and quotients.
#include "Rtl/Currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Rtl/Exceptions.h"

using namespace Rtl;

namespace {

// Builds a value from raw units of 1/10000: C(15000) is 1.5.
constexpr Currency C(int64_t raw) { return Currency{raw}; }
// The bounds in raw units. Min lies one unit further from zero than Max, which is why negating it
// fails.
constexpr int64_t Max = INT64_MAX, Min = INT64_MIN;
constexpr int64_t Keep = 4242;       // what a failed call must leave in place

using BinOp = bool (*)(Currency, Currency, Currency&);

// One call and its outcome: ok is the result the function must return, and raw the value it must
// store. When ok is false raw is not looked at, because the target must be unchanged.
struct BinCase {
    const char* name;
    BinOp op;
    int64_t a, b;
    bool ok;
    int64_t raw;
};

}  // namespace

// Covers sums, differences, products and quotients through one function type. A result out of
// range gives false and does not raise.
TEST(Currency, BinaryTable) {
    // A product of 3 and 5000 raw is 15000 / 10000 = 1.5 and goes to the even 2; 5 and 5000 give
    // 2.5 and also go to 2. A quotient of 3 and 20000 raw is 30000 / 20000 = 1.5, again 2. In the
    // case 1234567891234 * 7654321 the product is about 9.45e18, above the 64-bit limit of about
    // 9.22e18, although the result fits; the intermediate value therefore needs more than 64 bits.
    const BinCase cases[] = {
        {"add", CurrAdd, 15000, 25000, true, 40000},
        {"add max", CurrAdd, Max - 1, 1, true, Max},
        {"add above max", CurrAdd, Max, 1, false, 0},
        {"add to min", CurrAdd, -Max, -1, true, Min},
        {"add below min", CurrAdd, Min, -1, false, 0},
        {"add min max", CurrAdd, Min, Max, true, -1},
        {"sub", CurrSub, 10000, 25000, true, -15000},
        {"sub to min", CurrSub, -Max, 1, true, Min},
        {"sub below min", CurrSub, Min, 1, false, 0},
        {"sub min from 0", CurrSub, 0, Min, false, 0},
        {"sub above max", CurrSub, 1, -Max, false, 0},
        // products: raw a * raw b / 10000, ties to even
        {"mul 0.0001*0.5", CurrMul, 1, 5000, true, 0},
        {"mul 0.0003*0.5", CurrMul, 3, 5000, true, 2},
        {"mul 0.0005*0.5", CurrMul, 5, 5000, true, 2},
        {"mul 0.0007*0.5", CurrMul, 7, 5000, true, 4},
        {"mul -0.0003*0.5", CurrMul, -3, 5000, true, -2},
        {"mul -0.0001*0.5", CurrMul, -1, 5000, true, 0},
        {"mul above tie", CurrMul, 1, 5001, true, 1},
        {"mul above tie neg", CurrMul, -1, 5001, true, -1},
        {"mul below tie", CurrMul, 1, 4999, true, 0},
        {"mul 64-bit product overflows", CurrMul, 1234567891234, 7654321, true, 944977893579812},
        {"mul neg wide", CurrMul, -1234567891234, 7654321, true, -944977893579812},
        {"mul wide tie odd", CurrMul, 1844674407370955, 5000, true, 922337203685478},
        {"mul wide tie even", CurrMul, 1844674407370957, 5000, true, 922337203685478},
        {"mul max half", CurrMul, Max, 5000, true, 4611686018427387904},
        {"mul max by 1", CurrMul, Max, 10000, true, Max},
        {"mul max by -1", CurrMul, Max, -10000, true, -Max},
        {"mul max by 1.0001", CurrMul, Max, 10001, false, 0},
        {"mul 922337203685477*2", CurrMul, 922337203685477 * 10000, 20000, false, 0},
        {"mul to min", CurrMul, -4611686018427387904, 20000, true, Min},
        {"mul min by 1", CurrMul, Min, 10000, true, Min},
        {"mul min by -1", CurrMul, Min, -10000, false, 0},
        // quotients: raw a * 10000 / raw b, ties to even
        {"div 1/3", CurrDiv, 10000, 30000, true, 3333},
        {"div 2/3", CurrDiv, 20000, 30000, true, 6667},
        {"div tie to 0", CurrDiv, 1, 20000, true, 0},
        {"div tie to 2", CurrDiv, 3, 20000, true, 2},
        {"div tie neg", CurrDiv, -3, 20000, true, -2},
        {"div tie neg divisor", CurrDiv, 3, -20000, true, -2},
        {"div wide numerator", CurrDiv, Max, 30000, true, 3074457345618258602},
        {"div wide round up", CurrDiv, 10000000000001, 30000, true, 3333333333334},
        {"div min by -1", CurrDiv, -Max, -10000, true, Max},
        {"div max by 0.5", CurrDiv, Max, 5000, false, 0},
        {"div max by 0.0001", CurrDiv, Max, 1, false, 0},
        {"div min by 1", CurrDiv, Min, 10000, true, Min},
        {"div min by -1", CurrDiv, Min, -10000, false, 0},
        {"div by min", CurrDiv, Min, Min, true, 10000},
    };
    for (const BinCase& c : cases) {
        // Starts from Keep in each case, so a failed call that wrote to its target shows up below.
        Currency r{Keep};
        EXPECT_EQ(c.op(C(c.a), C(c.b), r), c.ok) << c.name;
        EXPECT_EQ(r.raw, c.ok ? c.raw : Keep) << c.name;
    }
}

// A zero divisor raises, unlike an overflow, which returns false. The class depends on the
// numerator: EZeroDivide for 1 / 0 and EInvalidOp for 0 / 0.
TEST(Currency, DivisionByZeroRaisesAsFloatingPoint) {
    Currency r{Keep};
    try {
        CurrDiv(C(10000), C(0), r);
        // Reached only if the call returned, and then ends the test.
        FAIL() << "no exception";
    } catch (const ERaise& e) {
        ASSERT_NE(e.As<EZeroDivide>(), nullptr);
        EXPECT_EQ(e.AsException()->Message(), u"Floating point division by zero");
    }
    try {
        CurrDiv(C(0), C(0), r);
        FAIL() << "no exception";
    } catch (const ERaise& e) {
        ASSERT_NE(e.As<EInvalidOp>(), nullptr);
        EXPECT_EQ(e.AsException()->Message(), u"Invalid floating point operation");
    }
    EXPECT_THROW(CurrInt64Div(1, C(0), r), ERaise);
    // None of the three raising calls may have touched the target.
    EXPECT_EQ(r.raw, Keep);
}

// The numerator is a whole number and not raw units, so it is scaled twice: 1 / 3.0 is 1 * 10000 *
// 10000 / 30000 = 3333.33, stored as 3333. In the same way -2 / 3.0 gives -6666.67, stored as
// -6667.
TEST(Currency, IntegerDividedByCurrency) {
    Currency r;
    ASSERT_TRUE(CurrInt64Div(1, C(30000), r));
    EXPECT_EQ(r.raw, 3333);
    ASSERT_TRUE(CurrInt64Div(-2, C(30000), r));
    EXPECT_EQ(r.raw, -6667);
    // 922337203685477 / 0.0001 leaves the range; the intermediate does not wrap.
    EXPECT_FALSE(CurrInt64Div(922337203685477, C(1), r));
    // INT64_MAX / 922337203685477.5807 is exactly 10000.
    ASSERT_TRUE(CurrInt64Div(INT64_MAX, C(Max), r));
    // The scale is applied to the quotient 10000, which makes 100000000 raw units.
    EXPECT_EQ(r.raw, 10000 * CurrScale);
}

TEST(Currency, Negation) {
    Currency r{Keep};
    // The greatest value negates to Min + 1, so the way there and back loses nothing.
    ASSERT_TRUE(CurrNeg(CurrMax, r));
    EXPECT_EQ(r.raw, -Max);
    ASSERT_TRUE(CurrNeg(C(-Max), r));
    EXPECT_EQ(r, CurrMax);
    // The target holds CurrMax from the call above; it is set again so that the failed call has a
    // known value to leave alone.
    r.raw = Keep;
    EXPECT_FALSE(CurrNeg(CurrMin, r));   // 922337203685477.5808 lies beyond the range
    EXPECT_EQ(r.raw, Keep);
}

// Products and quotients with an integer, and the quotient of two
// integers, in raw units: exact, ties to even, nothing wraps.
TEST(Currency, WithIntegers) {
    // Like BinCase, but the second operand is a plain integer, so the function type differs.
    struct Case {
        const char* name;
        bool (*op)(Currency, int64_t, Currency&);
        int64_t a, b;
        bool ok;
        int64_t raw;
    };
    // Fits CurrFromQuotient, which takes two integers, into the table: the raw field of the first
    // operand carries a plain integer here, not an amount. The lambda captures nothing and so
    // converts to a function pointer.
    const auto quotient = [](Currency a, int64_t b, Currency& r) { return CurrFromQuotient(a.raw, b, r); };
    // With an integer operand the raw value is multiplied or divided directly: 5 / 2 = 2.5 goes to
    // 2 and 7 / 2 = 3.5 to 4. The quotient of two integers is scaled first: 1 / 3 is 10000 / 3,
    // stored as 3333, and 1 / 20000 is half a unit, a tie that goes to 0.
    const Case cases[] = {
        {"mul by 1", CurrMulInt64, 873575997194765207, 1, true, 873575997194765207},
        {"mul by 2", CurrMulInt64, 4611686018427387903, 2, true, Max - 1},
        {"mul to min", CurrMulInt64, -4611686018427387904, 2, true, Min},
        {"mul beyond", CurrMulInt64, 4611686018427387904, 2, false, 0},
        {"mul min by -1", CurrMulInt64, Min, -1, false, 0},
        {"div by 1", CurrDivInt64, 2388074244159434461, 1, true, 2388074244159434461},
        {"div tie to even", CurrDivInt64, 5, 2, true, 2},
        {"div tie up", CurrDivInt64, 7, 2, true, 4},
        {"div tie neg", CurrDivInt64, -5, 2, true, -2},
        {"div neg divisor", CurrDivInt64, 7, -2, true, -4},
        {"div by max", CurrDivInt64, Max, Max, true, 1},
        {"div by min", CurrDivInt64, Min, Min, true, 1},
        {"div half of min", CurrDivInt64, 4611686018427387904, Min, true, 0},   // -0.5, ties to even
        {"div min by -1", CurrDivInt64, Min, -1, false, 0},
        {"int quotient", quotient, 922337203685477, 1, true, 9223372036854770000},
        {"int quotient 1/3", quotient, 1, 3, true, 3333},
        {"int quotient tie", quotient, 1, 20000, true, 0},
        {"int quotient wide", quotient, Min, Min, true, 10000},
        {"int quotient beyond", quotient, 922337203685478, 1, false, 0},
    };
    for (const Case& c : cases) {
        Currency r{Keep};
        EXPECT_EQ(c.op(C(c.a), c.b, r), c.ok) << c.name;
        EXPECT_EQ(r.raw, c.ok ? c.raw : Keep) << c.name;
    }
    Currency r{Keep};
    // Division by zero raises for integers too, also when both operands are zero, and r keeps its
    // value.
    EXPECT_THROW(CurrDivInt64(C(1), 0, r), ERaise);
    EXPECT_THROW(CurrFromQuotient(0, 0, r), ERaise);
    EXPECT_EQ(r.raw, Keep);
}

// The value is multiplied by 10000 as a double and then rounded, so 0.000251 becomes 2.51 and is
// stored as 3. Infinities and NaN are refused like any value out of range.
TEST(Currency, FromDoubleRoundsHalfToEvenAndChecksRange) {
    struct Case {
        double x;
        bool ok;
        int64_t raw;
    };
    // Doubles near the upper bound are 0.125 apart, so 922337203685477.5 and .625 are neighbours:
    // the first is accepted and the second refused. On the negative side the product -2^63 would
    // fit an int64_t but is refused, because the number itself is below -922337203685477.5808.
    const Case cases[] = {
        {1.5, true, 15000},
        {-0.0001, true, -1},
        {5e-05, true, 0},         // 0.5 raw units
        {0.00025, true, 2},       // 2.5
        {0.00035, true, 4},       // 3.5
        {-0.00025, true, -2},
        {-0.00035, true, -4},
        {0.000251, true, 3},
        {922337203685477.5, true, 9223372036854774784},   // the double product just below 2^63
        {-922337203685477.5, true, -9223372036854774784},
        {922337203685477.625, false, 0},    // product 2^63
        {-922337203685477.625, false, 0},   // product -2^63, below the least value
        {1e300, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {-std::numeric_limits<double>::infinity(), false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const Case& c : cases) {
        Currency r{Keep};
        EXPECT_EQ(CurrFromDouble(c.x, r), c.ok) << c.x;
        EXPECT_EQ(r.raw, c.ok ? c.raw : Keep) << c.x;
    }
    // The tie cases above are real ties only if the products are exact halves.
    for (double x : {5e-05, 0.00025, 0.00035})
        ASSERT_EQ(x * 10000.0 - std::floor(x * 10000.0), 0.5) << x;
}

// A whole number fits up to 922337203685477 in either direction, since one more times 10000 passes
// the 64-bit bounds.
TEST(Currency, IntegerConversions) {
    Currency r{Keep};
    ASSERT_TRUE(CurrFromInt64(922337203685477, r));
    EXPECT_EQ(r.raw, 9223372036854770000);
    ASSERT_TRUE(CurrFromInt64(-922337203685477, r));
    EXPECT_EQ(r.raw, -9223372036854770000);
    // Undoes the successful conversion above, so the three refused ones can be checked with one
    // comparison.
    r.raw = Keep;
    EXPECT_FALSE(CurrFromInt64(922337203685478, r));
    EXPECT_FALSE(CurrFromInt64(-922337203685478, r));
    EXPECT_FALSE(CurrFromInt64(Min, r));
    EXPECT_EQ(r.raw, Keep);

    struct Case {
        int64_t raw, trunc, round;
    };
    // Truncation goes toward zero and rounding takes ties to even: 25000 is 2.5 and gives 2 and 2,
    // while -35000 is -3.5 and gives -3 and -4. Max is 922337203685477.5807, so rounding gives a
    // whole number that CurrFromInt64 would refuse.
    const Case cases[] = {
        {25000, 2, 2}, {35000, 3, 4}, {-25000, -2, -2}, {-35000, -3, -4},
        {15001, 1, 2}, {-15000, -1, -2}, {4999, 0, 0}, {Max, 922337203685477, 922337203685478},
        {-Max, -922337203685477, -922337203685478},
        {Min, -922337203685477, -922337203685478},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurrTrunc(C(c.raw)), c.trunc) << c.raw;
        EXPECT_EQ(CurrRound(C(c.raw)), c.round) << c.raw;
    }
    EXPECT_EQ(CurrToDouble(C(15000)), 1.5);
    // Compared without a tolerance: the conversion must give the very double that the literal
    // stands for.
    EXPECT_EQ(CurrToDouble(C(-1)), -0.0001);
}

// The result is -1, 0 or 1 for less, equal or greater, and a single raw unit decides: 10001 is
// greater than 1, whose raw value is 10000.
TEST(Currency, ComparesExactlyWithInt64) {
    EXPECT_EQ(CurrCompareInt64(C(10000), 1), 0);
    EXPECT_EQ(CurrCompareInt64(C(10001), 1), 1);
    EXPECT_EQ(CurrCompareInt64(C(-10001), -1), -1);
    // CurrMax has the fraction .5807, so it lies between these two neighbouring whole numbers.
    EXPECT_EQ(CurrCompareInt64(CurrMax, 922337203685477), 1);
    EXPECT_EQ(CurrCompareInt64(CurrMax, 922337203685478), -1);
    // 10000 * INT64_MAX does not fit 64 bits.
    EXPECT_EQ(CurrCompareInt64(CurrMax, INT64_MAX), -1);
    // The least Currency is only about -9.2e14, far above the least int64_t, though both hold the
    // same raw bits.
    EXPECT_EQ(CurrCompareInt64(CurrMin, INT64_MIN), 1);
    EXPECT_EQ(CurrCompareInt64(CurrMin, -922337203685477), -1);
}
