// The arithmetic operators +, -, * and / and text concatenation: one table
// of edge cases run through every family (boxed-operand, provider-operand,
// fixed-result), raises included; the boxed-result dispatchers; the order
// in which operands are read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CodeEval/ArithmeticOperators.h"
#include "OperatorTestSupport.h"
#include "ProviderFakes.h"
#include "support/Raised.h"

namespace {

using namespace Utils;
using namespace CodeEval;
using namespace OperatorTests;

// The kinds each arithmetic entry delivers: six for integer pairs (but / on
// integers delivers Currency and Extended only), Currency and Extended
// without an Extended operand, Extended with one, both strings for text.
TEST(ArithmeticOperators, DeliverableKinds)
{
    // This list serves both as the operands of the pair loop and, copied into all, as an expected
    // answer. Because filled collects kinds in ascending ordinal order and the vectors are
    // compared element by element, the kinds here have to stand in enumeration order as well.
    constexpr TBoxedValueKind numeric[] = {bxUInt32, bxUInt64, bxInt32, bxInt64, bxCurrency, bxExtended};
    // Walks every kind rather than the expected ones, so a slot filled by mistake fails the
    // comparison just as a missing one does.
    auto filled = [](const TBinaryBoxedOperandFunctions& rec) {
        std::vector<TBoxedValueKind> kinds;
        for (int k = 0; k < BoxedValueKindCount; ++k)
            if (rec.IsFilled(TBoxedValueKind(k))) kinds.push_back(TBoxedValueKind(k));
        return kinds;
    };
    using K = std::vector<TBoxedValueKind>;
    const K all(std::begin(numeric), std::end(numeric)), money{bxCurrency, bxExtended}, ext{bxExtended},
        text{bxAnsiString, bxUnicodeString};
    // The three operators share one rule, so each table is checked over all 36 ordered pairs of
    // numeric kinds.
    for (auto get : {GetAddOperatorTables, GetMinusOperatorTables, GetMultiplyOperatorTables}) {
        const TBinaryOperatorTables t = get();
        for (TBoxedValueKind l : numeric)
            for (TBoxedValueKind r : numeric) {
                // An Extended operand outranks Currency: (Currency, Int32) makes this true and
                // expects Currency and Extended, while (Currency, Extended) leaves it false and
                // falls under the Extended rule of the next statement.
                const bool money2 = (l == bxCurrency || r == bxCurrency) && l != bxExtended && r != bxExtended;
                const K& want = l == bxExtended || r == bxExtended ? ext : money2 ? money : all;
                EXPECT_EQ(filled(t.BoxedOperandFunctions[t.EntryOf(l, r)]), want) << int(l) << "," << int(r);
            }
    }
    // Division is checked on one pair of each group instead of in the loop, since its integer
    // pairs have the same deliverable set as its Currency pairs and would not match the rule
    // above.
    const TBinaryOperatorTables div = GetFloatDivideOperatorTables();
    EXPECT_EQ(filled(div.BoxedOperandFunctions[div.EntryOf(bxInt32, bxUInt64)]), money);
    EXPECT_EQ(filled(div.BoxedOperandFunctions[div.EntryOf(bxCurrency, bxCurrency)]), money);
    EXPECT_EQ(filled(div.BoxedOperandFunctions[div.EntryOf(bxInt32, bxExtended)]), ext);
    const TBinaryOperatorTables add = GetAddOperatorTables();
    // A character operand and mixed string kinds do not narrow the choice: the entry still offers
    // the result as either string kind.
    EXPECT_EQ(filled(add.BoxedOperandFunctions[add.EntryOf(bxAnsiChar, bxUnicodeString)]), text);
    EXPECT_EQ(filled(add.BoxedOperandFunctions[add.EntryOf(bxAnsiString, bxAnsiString)]), text);
}

enum class TOp { Add, Minus, Multiply, Divide };
constexpr TOp Add = TOp::Add, Sub = TOp::Minus, Mul = TOp::Multiply, Div = TOp::Divide;

// Everything needed to call one operator in each family. The same entry index, from
// Tables.EntryOf, selects the row in all of its arrays.
struct TFamilies {
    TBinaryOperatorTables Tables;
    // Indexed first by entry, then by the ordinal of the result kind. The span only views a static
    // member of TTables, so it stays valid when the struct is returned by value.
    std::span<const std::array<TBinaryBoxedResultFunction, BoxedValueKindCount>> FixedResults;
};

// Pairs the public tables of an operator with the core's fixed-result functions for the same
// operator. Division is the default branch, so an enumerator added to TOp needs its own case or it
// would be run as a division.
TFamilies Families(TOp op)
{
    namespace C = OperatorCore;
    switch (op) {
    case Add: return {GetAddOperatorTables(), C::TTables<C::TAddOperator>::FixedResultFunctions};
    case Sub: return {GetMinusOperatorTables(), C::TTables<C::TMinusOperator>::FixedResultFunctions};
    case Mul: return {GetMultiplyOperatorTables(), C::TTables<C::TMultiplyOperator>::FixedResultFunctions};
    default: return {GetFloatDivideOperatorTables(), C::TTables<C::TFloatDivideOperator>::FixedResultFunctions};
    }
}

TBoxedValue AChar(char c) { TBoxedValue v; SetAnsiChar(v, c); return v; }
TBoxedValue WChar(char16_t c) { TBoxedValue v; SetWideChar(v, c); return v; }
// The value returned here, as from UStr, holds a string that must be cleared once. The case lists
// take that over for the values put into them.
TBoxedValue AStr(const char* s) { TBoxedValue v; SetAnsiString(v, s); return v; }
TBoxedValue UStr(const char16_t* s) { TBoxedValue v; SetUnicodeString(v, s); return v; }

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// One row asks one pair of operands for one result kind, so a pair that is interesting in several
// kinds takes several rows. A row ends in one of three ways: a delivered value, a failing status,
// or a raised exception.
struct TCase {
    TOp Op;
    TBoxedValue Left, Right;
    TBoxedValueKind Requested;
    TProviderResult Status;
    TBoxedValue Expected;            // of the requested kind, on sOk
    const char16_t* Raises = nullptr;   // the message of the exception every family raises
    // Set only to hand an entry a value of a kind it was not chosen for. Otherwise the index is
    // looked up from the operands when the row runs.
    int Entry = -1;                  // -1: the entry of the operands' kinds
};

// The cases own their values: strings are released with the list.
struct TCaseList : std::vector<TCase> {
    // Has to be spelled out, because declaring the deleted copy constructor removes the implicit
    // default one.
    TCaseList() = default;
    // A copied list would hold the same string payloads, and both destructors would then release
    // them.
    TCaseList(const TCaseList&) = delete;
    // Clears each operand and expected value once, so two rows may never share a string payload.
    // TCase itself releases nothing, which lets the vector move rows about while it grows.
    ~TCaseList()
    {
        for (TCase& c : *this) {
            ClearBoxedValue(c.Left);
            ClearBoxedValue(c.Right);
            ClearBoxedValue(c.Expected);
        }
    }
    // A delivered value; its kind is the requested kind.
    void Gives(TOp op, TBoxedValue l, TBoxedValue r, TBoxedValue expected)
    {
        // Takes over all three values. The kind of the expected value picks the slot: an expected
        // U64(4294967296) asks the UInt64 slot, an expected I64 of the same number the Int64 one.
        push_back({op, l, r, expected.VType, sOk, expected});
    }
    // Each kind listed fails with the status.
    void Fails(TOp op, TBoxedValue l, TBoxedValue r, std::initializer_list<TBoxedValueKind> kinds, TProviderResult s)
    {
        // Every row is cleared on its own by the destructor, so each listed kind gets its own
        // copies of the operands.
        for (TBoxedValueKind k : kinds) {
            TBoxedValue l2, r2;
            CopyBoxedValue(l2, l);
            CopyBoxedValue(r2, r);
            push_back({op, l2, r2, k, s, TBoxedValue()});
        }
        // The operands passed in served only as the source of the copies and belong to no row, so
        // they are released here, even when the list of kinds is empty.
        ClearBoxedValue(l);
        ClearBoxedValue(r);
    }
    void Raises(TOp op, TBoxedValue l, TBoxedValue r, TBoxedValueKind k, const char16_t* message)
    {
        // The status is only a filler, since a call that raises returns none. A non-null message
        // is what marks the row as a raising one.
        push_back({op, l, r, k, sOk, TBoxedValue(), message});
    }
};

// For operands that no result kind accepts. A namespace-scope initializer_list keeps its array
// alive as long as itself, so it can be passed around freely.
const std::initializer_list<TBoxedValueKind> AllNumeric = {bxUInt32, bxUInt64, bxInt32, bxInt64, bxCurrency, bxExtended};

// The edge cases of the operators, with the decided values: every Currency
// result is range-checked, and a quotient beyond Currency answers eprOverFlow.
void ArithmeticCases(TCaseList& c)
{
    // integer pairs
    c.Fails(Add, U32(4294967295u), U32(1), {bxUInt32}, eprOverFlow);
    // 4294967295 + 1 is 2^32, one more than UInt32 holds. The 64-bit slots deliver the same sum
    // without trouble.
    c.Gives(Add, U32(4294967295u), U32(1), U64(4294967296));
    c.Gives(Add, U32(4294967295u), U32(1), I64(4294967296));
    // 3 - 5 is -2: both unsigned kinds overflow, and the four rows that follow show the kinds with
    // a sign delivering it.
    c.Fails(Sub, U32(3), U32(5), {bxUInt32, bxUInt64}, eprOverFlow);
    c.Gives(Sub, U32(3), U32(5), I32(-2));
    c.Gives(Sub, U32(3), U32(5), I64(-2));
    // Currency carries 10000 raw units for each whole, so -2 is expected as -20000.
    c.Gives(Sub, U32(3), U32(5), Cur(-20000));
    c.Gives(Sub, U32(3), U32(5), Ext(-2.0));
    c.Fails(Sub, U32(5), U64(7), {bxUInt32}, eprOverFlow);   // a 64-bit borrow
    c.Gives(Sub, U32(5), U64(7), I64(-2));
    c.Gives(Add, U64(18446744073709551615u), U64(0), U64(18446744073709551615u));
    // The other slots read integers as Int64, and the largest UInt64 does not fit there. The
    // status therefore blames the operand, not the result, although adding zero changes nothing.
    c.Fails(Add, U64(18446744073709551615u), U64(0), {bxInt32, bxInt64, bxCurrency, bxExtended}, eInvalidOperand);
    c.Fails(Add, I32(2147483647), I32(1), {bxInt32}, eprOverFlow);
    c.Gives(Add, I32(2147483647), I32(1), U32(2147483648u));
    c.Gives(Add, I32(2147483647), I32(1), I64(2147483648));
    // The true sum, 2^63, would fit UInt64 and have an Extended value, yet every kind is expected
    // to overflow: a sum of two Int64 operands has to stay within Int64.
    c.Fails(Add, I64(Int64Max), I64(1), AllNumeric, eprOverFlow);
    c.Fails(Mul, U32(65536), U32(65536), {bxUInt32}, eprOverFlow);
    c.Gives(Mul, U32(65536), U32(65536), U64(4294967296));
    c.Fails(Mul, I64(-1), I64(1), {bxUInt32}, eprOverFlow);
    c.Fails(Mul, I64(int64_t{1} << 62), I64(2), {bxInt64}, eprOverFlow);
    // Negating the least Int32 gives 2147483648, which is beyond Int32 but ordinary in Int64.
    c.Gives(Mul, I32(-2147483647 - 1), I32(-1), I64(2147483648));
    // The sum 922337203685478 needs raw 9223372036854780000, more than the Int64 maximum
    // 9223372036854775807. One less, in the next row, gives the largest whole amount Currency can
    // hold.
    c.Fails(Add, I64(922337203685477), I64(1), {bxCurrency}, eprOverFlow);
    c.Gives(Add, I64(922337203685476), I64(1), Cur(9223372036854770000));
    c.Gives(Add, I64(922337203685477), I64(1), Ext(922337203685478.0));
    c.Gives(Sub, U32(3), I32(5), I32(-2));
    c.Fails(Sub, U32(3), I32(5), {bxUInt32}, eprOverFlow);

    // Currency pairs on raw units
    c.Gives(Add, U32(1), Cur(5000), Cur(15000));
    c.Gives(Add, U32(1), Cur(5000), Ext(1.5));
    c.Gives(Add, Cur(15000), I32(2), Cur(35000));
    c.Gives(Sub, Cur(15000), I32(2), Ext(-0.5));
    // The raw sum is 9223372036854780000. The Extended slot fails with it, because for a Currency
    // pair it starts from the same raw sum.
    c.Fails(Add, Cur(9223372036854770000), Cur(10000), {bxCurrency, bxExtended}, eprOverFlow);
    c.Gives(Sub, Cur(-9223372036854775807), Cur(0), Cur(-9223372036854775807));
    // The raw value may reach the Int64 minimum itself, so the range has one more value below zero
    // than above. Only the following row, a unit lower, overflows.
    c.Gives(Sub, Cur(-9223372036854775807), Cur(1), Cur(Int64Min));   // the least value
    c.Fails(Sub, Cur(Int64Min), Cur(1), {bxCurrency}, eprOverFlow);
    c.Fails(Add, I64(922337203685478), Cur(0), {bxCurrency, bxExtended}, eprOverFlow);   // the scaling
    // Two raw values multiply to a result scaled twice, so it is divided by 10000 once: 1 * 5000 /
    // 10000 = 0.5, and 3 * 5000 / 10000 = 1.5 in the next row.
    c.Gives(Mul, Cur(1), Cur(5000), Cur(0));   // 0.5 raw units, ties to even
    c.Gives(Mul, Cur(3), Cur(5000), Cur(2));   // 1.5
    c.Gives(Mul, Cur(-3), Cur(5000), Cur(-2));
    // The exact product is 0.00005, but the Extended slot of a Currency pair answers the already
    // rounded Currency result, here zero.
    c.Gives(Mul, Cur(1), Cur(5000), Ext(0.0));
    c.Fails(Mul, Cur(10000000000000000), Cur(10000000000000000), {bxCurrency, bxExtended}, eprOverFlow);
    c.Fails(Mul, Cur(9223372036854770000), Cur(20000), {bxCurrency}, eprOverFlow);
    c.Gives(Mul, I32(2), Cur(30000), Cur(60000));
    c.Gives(Mul, I32(2), Cur(30000), Ext(6.0));
    c.Gives(Mul, Cur(30000), I32(-2), Cur(-60000));
    // Products with an integer are exact in raw units, where a double holds 53 bits.
    c.Fails(Mul, I64(10000000), Cur(10000000000000), {bxCurrency}, eprOverFlow);
    // The raw product is 10^20, out of Currency's range. Unlike a Currency pair, an integer with a
    // Currency still delivers Extended: 10^20 / 10000 = 10^16.
    c.Gives(Mul, I64(10000000), Cur(10000000000000), Ext(1e16));
    // An odd number above 2^53 has no exact double, so this row would come back changed if the
    // product passed through floating point.
    c.Gives(Mul, Cur(873575997194765207), I32(1), Cur(873575997194765207));
    c.Gives(Mul, I64(2), Cur(4611686018427387903), Cur(Int64Max - 1));
    c.Gives(Mul, Cur(-4611686018427387904), I32(2), Cur(Int64Min));
    // The negated minimum is 2^63, one more than the largest raw value, while the row above
    // reaches the minimum itself and passes.
    c.Fails(Mul, Cur(Int64Min), I32(-1), {bxCurrency}, eprOverFlow);
    c.Gives(Mul, I64(1000000000000000), Cur(1), Cur(1000000000000000));   // the integer alone leaves Currency

    // Extended
    c.Gives(Add, Ext(0.1), Ext(0.2), Ext(0.30000000000000004));
    c.Gives(Add, Ext(1.5), Cur(5000), Ext(2.0));
    c.Gives(Sub, Cur(5000), Ext(1.5), Ext(-1.0));
    c.Gives(Add, Ext(0.5), I32(1), Ext(1.5));
    c.Gives(Mul, Cur(15000), Ext(3.0), Ext(4.5));
    c.Gives(Mul, Ext(3.0), Cur(15000), Ext(4.5));
    c.Fails(Add, U64(Two63), Ext(1.0), {bxExtended}, eInvalidOperand);   // integers are read as Int64
    // The product would be 1e309, past the largest double at about 1.8e308. Finite operands that
    // produce an infinity raise, whereas operands that are infinite already do not.
    c.Raises(Mul, Ext(1e308), I32(10), bxExtended, u"Floating point overflow");
    c.Raises(Add, Cur(10000), Ext(1e305), bxExtended, u"Floating point overflow");   // the scaling by 10000
    c.Raises(Sub, Ext(Inf), Ext(Inf), bxExtended, u"Invalid floating point operation");
    c.Raises(Mul, Ext(0.0), Ext(Inf), bxExtended, u"Invalid floating point operation");
    c.Gives(Add, Ext(Inf), Ext(1.0), Ext(Inf));   // an infinite operand raises nothing
    c.Gives(Mul, Ext(1e-300), Ext(1e-300), Ext(0.0));   // underflow is quiet
    {
        // A NaN operand is passed on as the result with sOk; it is not treated as an invalid
        // operation.
        TCase nan{Add, Ext(NaN), I32(1), bxExtended, sOk, Ext(NaN)};
        c.push_back(nan);
    }

    // division
    c.Gives(Div, I32(7), I32(2), Ext(3.5));
    c.Gives(Div, I32(7), I32(2), Cur(35000));
    // The quotient is rounded to the nearest raw unit: 10000 / 3 = 3333.33 gives 3333, 20000 / 3 =
    // 6666.67 gives 6667, and the negative row mirrors it.
    c.Gives(Div, I32(1), I32(3), Cur(3333));
    c.Gives(Div, I32(2), I32(3), Cur(6667));
    c.Gives(Div, I32(-2), I32(3), Cur(-6667));
    c.Fails(Div, I64(Int64Max), I32(1), {bxCurrency}, eprOverFlow);
    c.Gives(Div, I64(922337203685477), I32(1), Cur(9223372036854770000));   // exact, not through a double
    c.Gives(Div, I32(1), I32(20000), Cur(0));   // 0.5 raw units, ties to even
    c.Gives(Div, I32(3), I32(20000), Cur(2));
    c.Gives(Div, I64(Int64Max), I32(1), Ext(9223372036854775807.0));
    c.Gives(Div, I32(1), Cur(30000), Cur(3333));
    // An integer divided by a Currency delivers Extended from the rounded Currency quotient, hence
    // four decimals here. The same division with a Currency on the left, further down, keeps full
    // precision.
    c.Gives(Div, I32(1), Cur(30000), Ext(0.3333));
    c.Gives(Div, I64(1), Cur(1), Cur(100000000));
    // The quotient, 10^19, is beyond Currency. As the Extended answer is taken from the Currency
    // one, it overflows too.
    c.Fails(Div, I64(1000000000000000), Cur(1), {bxCurrency, bxExtended}, eprOverFlow);
    c.Gives(Div, Cur(10000), I32(3), Cur(3333));
    c.Gives(Div, Cur(2388074244159434461), I32(1), Cur(2388074244159434461));
    c.Gives(Div, Cur(5), I32(2), Cur(2));   // ties to even
    c.Gives(Div, Cur(7), I32(2), Cur(4));
    c.Gives(Div, Cur(-5), I32(2), Cur(-2));
    c.Fails(Div, Cur(Int64Min), I32(-1), {bxCurrency}, eprOverFlow);
    // The order of the two divisions decides the last digit: this route gives 0.33333333333333337,
    // where 10000 / 30000 in one step gives 0.3333333333333333.
    c.Gives(Div, Cur(10000), I32(3), Ext(0.33333333333333337));   // raw / 3 / 10000
    c.Gives(Div, Cur(10000), Cur(30000), Cur(3333));
    c.Gives(Div, Cur(10000), Cur(30000), Ext(0.3333333333333333));
    c.Gives(Div, Cur(60000), Cur(30000), Cur(20000));
    // The dividend is scaled by 10000 before dividing, about 2.4e22 here. That exceeds 64 bits,
    // and the quotient still has to come back to the exact starting value.
    c.Gives(Div, Cur(2388074244159434461), Cur(10000), Cur(2388074244159434461));
    c.Gives(Div, Cur(3), Cur(20000), Cur(2));
    c.Fails(Div, Cur(Int64Min), Cur(-10000), {bxCurrency}, eprOverFlow);
    c.Fails(Div, Cur(9000000000000000000), Cur(1), {bxCurrency}, eprOverFlow);
    // A pair of Currencies divides directly for Extended, so 9e18 is delivered although the
    // Currency slot above overflows on the same operands.
    c.Gives(Div, Cur(9000000000000000000), Cur(1), Ext(9e18));
    // The nearest double of the exact quotient, where dividing the two
    // converted raw values would give 6044811799282808.
    c.Gives(Div, Cur(5258986265376043509), Cur(870), Ext(6044811799282809.0));
    c.Gives(Div, Ext(1.0), Cur(30000), Ext(0.33333333333333337));   // 1 / raw * 10000
    c.Raises(Div, Ext(1e308), Cur(1), bxExtended, u"Floating point overflow");
    // A zero divisor raises in both slots, and the dividend decides how: nonzero is a division by
    // zero, zero an invalid operation.
    c.Raises(Div, I32(1), I32(0), bxExtended, u"Floating point division by zero");
    c.Raises(Div, I32(1), I32(0), bxCurrency, u"Floating point division by zero");
    c.Raises(Div, I32(0), I32(0), bxExtended, u"Invalid floating point operation");
    c.Raises(Div, I32(0), I32(0), bxCurrency, u"Invalid floating point operation");
    c.Raises(Div, Cur(0), I64(0), bxCurrency, u"Invalid floating point operation");
    // With an integer over a Currency the fault is the integer one, worded without "Floating
    // point", and a zero dividend makes no difference.
    c.Raises(Div, I32(1), Cur(0), bxCurrency, u"Division by zero");
    c.Raises(Div, I32(1), Cur(0), bxExtended, u"Division by zero");
    c.Raises(Div, I32(0), Cur(0), bxCurrency, u"Division by zero");
    c.Raises(Div, Cur(10000), Cur(0), bxCurrency, u"Floating point division by zero");
    c.Raises(Div, Cur(10000), Cur(0), bxExtended, u"Floating point division by zero");
    c.Raises(Div, Cur(0), Cur(0), bxCurrency, u"Invalid floating point operation");
    c.Raises(Div, Cur(10000), I64(0), bxCurrency, u"Floating point division by zero");
    c.Gives(Div, Ext(-Inf), I32(0), Ext(-Inf));
    c.Gives(Div, Ext(1.0), Ext(Inf), Ext(0.0));

    // concatenation
    c.Gives(Add, WChar(u'a'), WChar(u'b'), AStr("ab"));
    c.Gives(Add, WChar(u'a'), WChar(u'b'), UStr(u"ab"));
    c.Gives(Add, AChar('a'), WChar(u'b'), AStr("ab"));
    // Alpha cannot be narrowed to an Ansi character here, so only the Ansi slot refuses the
    // operand. The Unicode slot joins the same pair in the next row.
    c.Fails(Add, WChar(u'\u03B1'), AChar('a'), {bxAnsiString}, eInvalidOperand);
    c.Gives(Add, WChar(u'\u03B1'), AChar('a'), UStr(u"\u03B1a"));
    c.Gives(Add, AStr("caf\xE9"), UStr(u"!"), UStr(u"caf\u00E9!"));
    c.Gives(Add, AStr("x"), AStr("y"), UStr(u"xy"));
    c.Gives(Add, UStr(u""), UStr(u""), UStr(u""));
    c.Gives(Add, AStr(""), AStr(""), AStr(""));
    {
        // Text with an integer would never lead to this entry by kind, so the index is set by hand
        // to show that the functions check what they are given. The number has to follow if the
        // entries of the Add table are renumbered.
        TCase notText{Add, AStr("a"), U32(1), bxAnsiString, eInvalidOperand, TBoxedValue()};
        notText.Entry = 24;   // AnsiString + AnsiString
        c.push_back(notText);
    }
}

TEST(ArithmeticOperators, EdgeCasesInEveryFamily)
{
    TCaseList cases;
    ArithmeticCases(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        const TFamilies f = Families(c.Op);
        const int32_t entry = c.Entry >= 0 ? c.Entry : f.Tables.EntryOf(c.Left.VType, c.Right.VType);
        // A refused pair has a negative entry, which must not be used as an index below. This
        // assertion stands in the test body and ends the whole run, while those inside the lambda
        // leave only the current case.
        ASSERT_GE(entry, 0);
        auto left = fakes::Fake(c.Left);
        auto right = fakes::Fake(c.Right);

        // The type of a slot depends on its result kind, so the kind stored in the row has to
        // become a template argument before a slot can be fetched.
        WithKind(c.Requested, [&]<TBoxedValueKind K>() {
            const auto boxedFn = f.Tables.BoxedOperandFunctions[entry].template Slot<K>();
            const auto providerFn = f.Tables.ProviderOperandFunctions[entry].template Slot<K>();
            const TBinaryBoxedResultFunction fixedFn = f.FixedResults[entry][size_t(K)];
            ASSERT_NE(boxedFn, nullptr);
            ASSERT_NE(providerFn, nullptr);
            ASSERT_NE(fixedFn, nullptr);

            // One expected outcome is held against three calls. The first two families fill a
            // variable of the kind's own C++ type; the fixed-result family fills a boxed value.
            const TOutcome o{c.Status, c.Expected, c.Raises};
            ExpectPlain<K>(o, "boxed operand", [&](TKindType<K>& out) { return boxedFn(c.Left, c.Right, out); });
            ExpectPlain<K>(o, "provider operand", [&](TKindType<K>& out) { return providerFn(*left, *right, out); });
            ExpectFixed<K>(o, [&](TBoxedValue& res) { return fixedFn(c.Left, c.Right, res); });
        });
    }
}

// The faults are raised as their own classes.
TEST(ArithmeticOperators, FaultClasses)
{
    const TBinaryOperatorTables div = GetFloatDivideOperatorTables();
    const TBoxedValue one = I32(1), zero = I32(0), curZero = Cur(0);
    double d;
    Rtl::Currency cur;
    auto intDiv = div.BoxedOperandFunctions[div.EntryOf(bxInt32, bxInt32)].Slot<bxExtended>();
    auto intByCur = div.BoxedOperandFunctions[div.EntryOf(bxInt32, bxCurrency)].Slot<bxCurrency>();
    // Checks the class beside the message, since handlers select on it: 1/0 and 0/0 differ in
    // class, and an integer over a zero Currency raises the integer fault.
    EXPECT_TRUE(TestSupport::Raised([&] { intDiv(one, zero, d); })->InheritsFrom(Rtl::EZeroDivide::StaticClass()));
    EXPECT_TRUE(TestSupport::Raised([&] { intDiv(zero, zero, d); })->InheritsFrom(Rtl::EInvalidOp::StaticClass()));
    EXPECT_TRUE(
        TestSupport::Raised([&] { intByCur(one, curZero, cur); })->InheritsFrom(Rtl::EDivByZero::StaticClass()));
    const TBinaryOperatorTables mul = GetMultiplyOperatorTables();
    auto extMul = mul.BoxedOperandFunctions[mul.EntryOf(bxExtended, bxExtended)].Slot<bxExtended>();
    EXPECT_TRUE(TestSupport::Raised([&] { extMul(Ext(1e308), Ext(1e308), d); })
                    ->InheritsFrom(Rtl::EOverflow::StaticClass()));
}

// ---- boxed-result dispatchers -----------------------------------------------------

TEST(ArithmeticOperators, DispatchersTakeTheFirstKindThatFits)
{
    // A row without a requested kind: the dispatcher tries the entry's kinds in turn, and the kind
    // it settles on is part of what is checked.
    struct TDispatch {
        TOp Op;
        TBoxedValue Left, Right;
        TProviderResult Status;
        TBoxedValue Expected;   // kind and payload on sOk
    };
    // The rows pin the order of attempts. 1 + 2 answers UInt32, 1 - 2 falls to Int32, and
    // -12000000000 is left to Int64. Currency times Currency answers Extended first, whereas
    // Currency over Currency answers Currency and turns to Extended only when the quotient
    // overflows, as with 9e18.
    std::vector<TDispatch> cases = {
        {Add, U32(4294967295u), U32(1), sOk, U64(4294967296)},
        {Sub, U32(3), U32(5), sOk, I32(-2)},
        {Add, I32(1), I32(2), sOk, U32(3)},
        {Sub, I32(1), I32(2), sOk, I32(-1)},
        {Add, I32(2147483647), I32(1), sOk, U32(2147483648u)},
        {Mul, U32(65536), U32(65536), sOk, U64(4294967296)},
        {Mul, I32(-3), I64(4000000000), sOk, I64(-12000000000)},
        {Add, I64(Int64Max), I64(1), eprOverFlow, TBoxedValue()},
        {Add, U64(Two63), I32(1), eInvalidOperand, TBoxedValue()},   // the last attempt reads Int64
        {Add, Cur(15000), I32(2), sOk, Cur(35000)},
        {Add, Cur(9223372036854770000), Cur(10000), eprOverFlow, TBoxedValue()},
        {Mul, Cur(20000), Cur(30000), sOk, Ext(6.0)},
        {Mul, Cur(10000000000000000), Cur(10000000000000000), eprOverFlow, TBoxedValue()},
        {Mul, I32(2), Cur(30000), sOk, Cur(60000)},
        {Add, Ext(0.1), Ext(0.2), sOk, Ext(0.30000000000000004)},
        {Div, I32(6), I32(3), sOk, Ext(2.0)},
        {Div, I32(7), I32(2), sOk, Ext(3.5)},
        {Div, I32(1), Cur(30000), sOk, Ext(0.3333)},
        {Div, Cur(10000), Cur(30000), sOk, Cur(3333)},
        {Div, Cur(60000), Cur(30000), sOk, Cur(20000)},
        {Div, Cur(9000000000000000000), Cur(1), sOk, Ext(9e18)},
        {Add, AStr("a"), AStr("b"), sOk, AStr("ab")},
        {Add, AChar('a'), AChar('b'), sOk, UStr(u"ab")},
        {Add, WChar(u'\u03B1'), AStr("b"), sOk, UStr(u"\u03B1b")},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const TDispatch& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        const TBinaryOperatorTables t = Families(c.Op).Tables;
        // A fresh guard for each case starts empty and releases a string result at the end of the
        // round.
        TBoxedValueGuard res;
        EXPECT_EQ(t.BoxedResultFunctions[t.EntryOf(c.Left.VType, c.Right.VType)](c.Left, c.Right, res.Value),
                  c.Status);
        // Checked before any payload is read, because the payload may be read only as the kind it
        // was stored as. On a failing status the expected kind is bxNoValue, so this also shows
        // that nothing was left in the result.
        ASSERT_EQ(res.Value.VType, c.Expected.VType);
        if (c.Status == sOk)
            WithKind(c.Expected.VType, [&]<TBoxedValueKind K>() {
                EXPECT_TRUE(Same(Payload<K>(res.Value), Payload<K>(c.Expected)));
            });
    }
    // A plain vector, unlike TCaseList, releases nothing, so the strings of the rows are cleared
    // here.
    for (TDispatch& c : cases) {
        ClearBoxedValue(c.Left);
        ClearBoxedValue(c.Right);
        ClearBoxedValue(c.Expected);
    }

    // Faults pass through and leave the result empty.
    const TBinaryOperatorTables div = GetFloatDivideOperatorTables();
    const TBoxedValue one = I32(1), zero = I32(0);
    TBoxedValueGuard res;
    EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage(
                  [&] { div.BoxedResultFunctions[div.EntryOf(bxInt32, bxInt32)](one, zero, res.Value); })),
              "Floating point division by zero");
    EXPECT_EQ(res.Value.VType, bxNoValue);
}

// ---- operand reads ------------------------------------------------------------------

TEST(ArithmeticOperators, RightOperandReadOnlyAfterTheLeft)
{
    const TBinaryOperatorTables add = GetAddOperatorTables();
    const auto fn = add.ProviderOperandFunctions[add.EntryOf(bxInt32, bxInt32)].Slot<bxInt64>();
    // One operand answers that it has no value, the other raises when it is read and counts its
    // calls. Swapping them shows which one is read first.
    auto none = fakes::Fake(TBoxedValue(), sNoValue);
    auto raising = fakes::Fake(I32(1));
    auto* raisingFake = static_cast<fakes::TFakeProvider*>(raising.get());
    raisingFake->Raises = true;
    int64_t out = 77;

    // If the right operand were read as well, its exception would escape here instead of the
    // status coming back.
    EXPECT_EQ(fn(*none, *raising, out), eInvalidOperand);
    EXPECT_EQ(raisingFake->Calls, 0);
    // An operand's exception passes through.
    EXPECT_THROW(fn(*raising, *none, out), Rtl::ERaise);
    // The starting value 77 has to survive both the failing status and the exception: the output
    // is written only on success.
    EXPECT_EQ(out, 77);

    const TBoxedValue boolean = Bool(1), number = I32(1);
    // The entry was chosen for Int32 operands but gets a Boolean. The function looks at the kind
    // that arrives and refuses it.
    EXPECT_EQ(add.BoxedOperandFunctions[add.EntryOf(bxInt32, bxInt32)].Slot<bxInt64>()(boolean, number, out),
              eInvalidOperand);
    EXPECT_EQ(out, 77);
}

}  // namespace
