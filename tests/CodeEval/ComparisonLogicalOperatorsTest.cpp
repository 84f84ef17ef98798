// The comparisons, xor, or, and, div, mod, shl, shr and is: one table of
// edge cases run through every family (boxed-operand, provider-operand,
// fixed-result), raises included; the reference kinds of = and <>; the
// short circuits of or and and; the boxed-result dispatchers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "CodeEval/LogicalOperators.h"
#include "CodeEval/RelationalOperators.h"
#include "OperatorTestSupport.h"
#include "ProviderFakes.h"
#include "support/Raised.h"

namespace {

using namespace Utils;
using namespace CodeEval;
using namespace OperatorTests;
namespace C = OperatorCore;

// The names serve as trace text, while the tests index `Tables` with the entry number that
// `EntryOf` gives for a pair of operand kinds. `Ordered` copies four of these constants during
// static initialisation, so they have to stay defined above it in this file.
const TBinaryFamilies Lt = FamiliesOf<C::TSmallerThanOperator>("<");
const TBinaryFamilies Le = FamiliesOf<C::TSmallerOrEqualOperator>("<=");
const TBinaryFamilies Eq = FamiliesOf<C::TEqualOperator>("=");
const TBinaryFamilies Ge = FamiliesOf<C::TGreaterOrEqualOperator>(">=");
const TBinaryFamilies Gt = FamiliesOf<C::TGreaterThanOperator>(">");
const TBinaryFamilies Ne = FamiliesOf<C::TNotEqualOperator>("<>");
const TBinaryFamilies Xor = FamiliesOf<C::TXorOperator>("xor");
const TBinaryFamilies Or = FamiliesOf<C::TOrOperator>("or");
const TBinaryFamilies And = FamiliesOf<C::TAndOperator>("and");
const TBinaryFamilies Div = FamiliesOf<C::TDivOperator>("div");
const TBinaryFamilies Mod = FamiliesOf<C::TModOperator>("mod");
const TBinaryFamilies Shl = FamiliesOf<C::TShlOperator>("shl");
const TBinaryFamilies Shr = FamiliesOf<C::TShrOperator>("shr");
const TBinaryFamilies Is = FamiliesOf<C::TIsOperator>("is");

// Boxed values are released by hand here: whoever receives one from these helpers passes it on to
// a case list or calls `ClearBoxedValue` on it.
TBoxedValue AChar(char c) { TBoxedValue v; SetAnsiChar(v, c); return v; }
TBoxedValue WChar(char16_t c) { TBoxedValue v; SetWideChar(v, c); return v; }
TBoxedValue AStr(const char* s) { TBoxedValue v; SetAnsiString(v, s); return v; }
TBoxedValue UStr(const char16_t* s) { TBoxedValue v; SetUnicodeString(v, s); return v; }
TBoxedValue Obj(Rtl::TObject* o) { TBoxedValue v; SetObject(v, o); return v; }
TBoxedValue Cls(Rtl::TClass c) { TBoxedValue v; SetClass(v, c); return v; }
TBoxedValue Var(const Com::OleVariant& x) { TBoxedValue v; SetVariant(v, new TVariantWrapper(x)); return v; }
TBoxedValue True() { return Bool(1); }
TBoxedValue False() { return Bool(0); }

const double NaN = std::numeric_limits<double>::quiet_NaN();
const std::initializer_list<TBoxedValueKind> AllNumeric = {bxUInt32, bxUInt64, bxInt32, bxInt64, bxCurrency, bxExtended};
const std::initializer_list<TBinaryFamilies> Ordered = {Lt, Le, Ge, Gt};

// A relation tested under all six comparisons: the expected Booleans of
// <, <=, =, >=, >, <> in that order. The equality-only kinds are asked = and <>.
void Compare(TBinaryCaseList& c, TBoxedValue l, TBoxedValue r, const char* outcomes)
{
    // The order of this array fixes what each position of an outcome string means. "--F--T"
    // therefore skips positions 0, 1, 3 and 4 and records two cases, = giving False and <> giving
    // True.
    const TBinaryFamilies ops[] = {Lt, Le, Eq, Ge, Gt, Ne};
    // One pair of operands can feed six cases, so each case gets copies of its own and the
    // originals are cleared once, after the loop.
    for (int i = 0; i < 6; ++i)
        if (outcomes[i] != '-')
            c.Gives(ops[i], TBinaryCaseList::Copy(l), TBinaryCaseList::Copy(r), Bool(outcomes[i] == 'T'));
    ClearBoxedValue(l);
    ClearBoxedValue(r);
}

// Three patterns cover the fully ordered pairs: "TTFFFT" means left is less, "FTTTFF" equal and
// "FFFTTT" left is greater. The dashed strings belong to pairs where the four ordered comparisons
// raise or have no entry.
void ComparisonCases(TBinaryCaseList& c)
{
    //                                                    <  <= =  >= >  <>
    Compare(c, AChar('A'), AChar('a'), "TTFFFT");
    Compare(c, WChar(u'A'), WChar(u'a'), "TTFFFT");
    Compare(c, AStr("A"), AStr("a"), "TTFFFT");
    Compare(c, UStr(u"A"), UStr(u"a"), "TTFFFT");
    // B is 66 and a is 97, so B comes first. Folding case would put a before b and reverse the
    // outcome.
    Compare(c, AStr("B"), AStr("a"), "TTFFFT");        // ordinal, no case folding
    Compare(c, UStr(u""), UStr(u"a"), "TTFFFT");
    Compare(c, AStr(""), AStr("a"), "TTFFFT");
    Compare(c, AStr(""), AStr(""), "FTTTFF");
    Compare(c, UStr(u"ab"), UStr(u"a"), "FFFTTT");     // a proper prefix is less
    // 0xE9 is 233 against 101 for e. Read as a signed char it would be -23 and sort below e.
    Compare(c, AStr("\xE9"), AStr("e"), "FFFTTT");     // bytes are unsigned
    Compare(c, UStr(u"\uFFFF"), UStr(u"a"), "FFFTTT");
    Compare(c, AStr("abc"), UStr(u"abc"), "FTTTFF");   // the AnsiString is decoded first
    Compare(c, AStr("\xE9"), UStr(u"\u00E9"), "FTTTFF");
    Compare(c, AChar('x'), UStr(u"x"), "FTTTFF");
    Compare(c, AChar('\xE9'), WChar(u'\u00E9'), "FTTTFF");
    // A lone character is widened, not decoded: 0x80 stays 128, which is less than 0x20AC.
    // Decoding it through Windows-1252 would give the euro sign and make the two equal, so
    // characters and strings follow different rules here.
    Compare(c, AChar('\x80'), WChar(u'\u20AC'), "TTFFFT");   // the byte is taken as the code unit
    Compare(c, AChar('\x80'), WChar(u'\u0080'), "FTTTFF");

    // As 32-bit patterns the two are identical. Both have to be widened to a signed 64-bit value
    // first, which leaves 4294967295 against -1.
    Compare(c, U32(4294967295u), I32(-1), "FFFTTT");
    Compare(c, U32(4294967295u), U32(0), "FFFTTT");
    Compare(c, I32(-1), U32(0), "TTFFFT");
    Compare(c, U64(18446744073709551615u), U64(0), "FFFTTT");
    // Deciding by the sign of a 32-bit difference would fail here, because -2147483648 minus
    // 2147483647 does not fit an Int32.
    Compare(c, I32(-2147483647 - 1), I32(2147483647), "TTFFFT");
    Compare(c, I64(Int64Min), U64(0), "TTFFFT");
    Compare(c, I32(1), Ext(1.0), "FTTTFF");
    Compare(c, Ext(0.5), U32(1), "TTFFFT");
    // The integer is 2^53 + 1, halfway between two doubles. It rounds to the even one, 2^53, and
    // so compares equal although the exact values differ by one.
    Compare(c, I64(9007199254740993), Ext(9007199254740992.0), "FTTTFF");   // the nearest double
    // A Currency operand is given as its raw integer, ten thousand times the value: 30000 stands
    // for 3 and 5000 for 0.5.
    Compare(c, I32(3), Cur(30000), "FTTTFF");
    Compare(c, Cur(5000), I64(1), "TTFFFT");
    // Exact beyond the scaled range: no product wraps.
    Compare(c, I64(922337203685478), Cur(Int64Max), "FFFTTT");
    // 922337203685478 times 10000 is 9223372036854780000, just above the Int64 maximum of
    // 9223372036854775807. A wrapped product would change sign and reverse the result, here as in
    // the positive case before it.
    Compare(c, Cur(-Int64Max), I64(-922337203685478), "FFFTTT");
    Compare(c, I64(Int64Max), Cur(0), "FFFTTT");
    // The scaled value 42949672950000 needs 64 bits; multiplying within 32 bits would lose the
    // equality.
    Compare(c, U32(4294967295u), Cur(42949672950000), "FTTTFF");
    // The Extended side is scaled up to the Currency's raw integer: 0.1 times 10000 rounds to
    // exactly 1000.
    Compare(c, Cur(1000), Ext(0.1), "FTTTFF");
    Compare(c, Cur(1), Ext(0.0), "FFFTTT");
    Compare(c, Ext(1.5), Cur(15000), "FTTTFF");
    Compare(c, Ext(-0.0), Ext(0.0), "FTTTFF");
    Compare(c, False(), True(), "TTFFFT");
    Compare(c, False(), False(), "FTTTFF");
    // A NaN equals nothing, itself included, so = gives False and <> gives True without a fault.
    // The ordered comparisons are left out because they raise, as tested further down.
    Compare(c, Ext(NaN), Ext(NaN), "--F--T");
    Compare(c, Ext(NaN), I32(1), "--F--T");
    Compare(c, Cur(0), Ext(NaN), "--F--T");
    // Variants are compared by value, so an integer 1 equals a floating 1.0 even though the stored
    // types differ.
    Compare(c, Var(Com::OleVariant(int32_t(1))), Var(Com::OleVariant(1.0)), "--T--F");
    Compare(c, Var(Com::OleVariant(u"a")), Var(Com::OleVariant(u"b")), "--F--T");

    // A UInt64 beyond Int64 takes part only in the UInt64 entry.
    for (const TBinaryFamilies& op : {Lt, Eq, Ne, Gt}) {
        // The other operand sends the pair to a mixed entry, where the UInt64 must first be read
        // as a smaller range. That reading fails, so even = reports eInvalidOperand instead of
        // answering False.
        c.Fails(op, U64(18446744073709551615u), I32(0), {bxBoolean}, eInvalidOperand);
        c.Fails(op, U64(18446744073709551615u), Cur(0), {bxBoolean}, eInvalidOperand);
        c.Fails(op, Ext(0.0), U64(18446744073709551615u), {bxBoolean}, eInvalidOperand);
    }
    // Ordered comparisons with a NaN raise; scaling an Extended beyond the
    // double range for a Currency comparison overflows.
    for (const TBinaryFamilies& op : Ordered) {
        c.Raises(op, Ext(NaN), Ext(1.0), {bxBoolean}, u"Invalid floating point operation");
        c.Raises(op, I32(1), Ext(NaN), {bxBoolean}, u"Invalid floating point operation");
        c.Raises(op, Ext(NaN), Cur(10000), {bxBoolean}, u"Invalid floating point operation");
        // 1e305 times 10000 is 1e309, beyond the largest double of about 1.8e308. The fault comes
        // from the scaling, before anything is compared, which is why = raises it as well.
        c.Raises(op, Cur(10000), Ext(1e305), {bxBoolean}, u"Floating point overflow");
    }
    c.Raises(Eq, Cur(10000), Ext(1e305), {bxBoolean}, u"Floating point overflow");
    // A Boolean byte other than 0 and 1 is True, like 1 (only a boxed value holds one).
    c.Gives(Eq, Bool(2), Bool(1), Bool(1)).ThroughProvider = false;
    // Both bytes count as True and are therefore equal. Comparing them as numbers would find 2 > 1
    // and give True.
    c.Gives(Gt, Bool(2), Bool(1), Bool(0)).ThroughProvider = false;
    // An operand of a kind the entry does not read.
    TBinaryCase& boolAsInt = c.Gives(Lt, Bool(1), I32(1), Bool(0));
    // Status and entry are overridden by hand because the wanted entry is not the one meant for
    // these kinds: the case checks that an entry refuses an operand it cannot read.
    boolAsInt.Status = eInvalidOperand;
    boolAsInt.Entry = 4;   // the Int64 entry
}

void LogicalCases(TBinaryCaseList& c)
{
    // Boolean; or and and decide by the left operand where it suffices.
    const struct {
        TBinaryFamilies Op;
        uint8_t L, R, Res;
    } booleans[] = {{Xor, 1, 1, 0}, {Xor, 1, 0, 1}, {Or, 0, 0, 0}, {Or, 0, 1, 1},
                    {Or, 1, 0, 1},  {And, 1, 1, 1}, {And, 1, 0, 0}, {And, 0, 1, 0}};
    for (const auto& b : booleans) c.Gives(b.Op, Bool(b.L), Bool(b.R), Bool(b.Res));
    // A right operand that is no Boolean, handed to the Boolean entry.
    auto booleanEntry = [&](const TBinaryFamilies& op, TBoxedValue l, TBoxedValue r, TProviderResult s, bool res) {
        // Entry 0 is forced so that a mismatched right operand reaches the Boolean code. `True or
        // 5` succeeds because the left side already decides, whereas `False or 5` has to read the
        // 5 and fails. Xor needs both sides whatever the left one holds.
        TBinaryCase& k = c.Gives(op, l, r, Bool(res));
        k.Status = s;
        k.Entry = 0;
    };
    booleanEntry(Or, True(), I32(5), sOk, true);
    booleanEntry(And, False(), UStr(u"x"), sOk, false);
    booleanEntry(Or, False(), I32(5), eInvalidOperand, false);
    booleanEntry(And, True(), I32(5), eInvalidOperand, false);
    booleanEntry(Xor, True(), I32(5), eInvalidOperand, false);
    // Bitwise, 1 and 2 have no bit in common and would give 0, yet both are True.
    c.Gives(And, Bool(1), Bool(2), True()).ThroughProvider = false;   // not the bytes' bitwise and
    // Bitwise, 1 xor 2 is 3, which would count as True. Two True operands have to give False.
    c.Gives(Xor, Bool(1), Bool(2), False()).ThroughProvider = false;

    // integers
    c.Gives(Xor, U32(5), U32(3), U32(6));
    // Binary 101 xor 011 is 110, or 6. The kind of the expected value selects the result slot, so
    // repeating the operands checks the conversion into each numeric kind; Currency stores the 6
    // as 60000.
    c.Gives(Xor, U32(5), U32(3), U64(6));
    c.Gives(Xor, U32(5), U32(3), I32(6));
    c.Gives(Xor, U32(5), U32(3), I64(6));
    c.Gives(Xor, U32(5), U32(3), Cur(60000));
    c.Gives(Xor, U32(5), U32(3), Ext(6.0));
    // The result -1 has no unsigned form. It is reported as an overflow and not wrapped to
    // 4294967295.
    c.Fails(Xor, I32(-1), I32(0), {bxUInt32, bxUInt64}, eprOverFlow);
    c.Gives(Xor, I32(-1), I32(0), I32(-1));
    c.Gives(Xor, I32(-1), I32(0), I64(-1));
    c.Fails(Or, U32(0x80000000u), U32(0), {bxInt32}, eprOverFlow);
    c.Gives(Or, U32(0x80000000u), U32(0), I64(2147483648));
    c.Fails(And, I32(-1), I32(-2), {bxUInt32}, eprOverFlow);
    c.Gives(And, I32(-1), I32(-2), I32(-2));
    // 10^15 fits an Int64, but Currency has to store it as 10^19, which does not.
    c.Fails(Or, I64(1000000000000000), I64(0), {bxCurrency}, eprOverFlow);
    c.Gives(Or, I64(1000000000000000), I64(0), I64(1000000000000000));
    c.Gives(Xor, U64(Two63), U64(1), U64(Two63 + 1));
    // Only the UInt64 result works on UInt64 operands. For these kinds 2^63 already fails to be
    // read as an Int64, hence eInvalidOperand and not eprOverFlow.
    c.Fails(Xor, U64(Two63), U64(1), {bxCurrency, bxExtended}, eInvalidOperand);
    // The UInt32 fills the low 32 bits and the other operand the high 32, so the result has all 64
    // bits set. This holds only if the narrower operand is widened with zeros.
    c.Gives(Xor, U32(4294967295u), U64(18446744069414584320u), U64(18446744073709551615u));
    c.Fails(Xor, U32(4294967295u), U64(18446744069414584320u), {bxInt64}, eInvalidOperand);
    c.Gives(And, I64(-1), U32(0xF0), U32(0xF0));
}

void DivisionCases(TBinaryCaseList& c)
{
    // Division truncates toward zero: -3.5 becomes -3, not -4. The remainder follows from it, -7 -
    // (-3 * 2) = -1, and so takes the sign of the dividend; 7 mod -2 is 1 for the same reason.
    c.Gives(Div, I32(-7), I32(2), I32(-3));
    c.Gives(Mod, I32(-7), I32(2), I32(-1));
    c.Gives(Div, I32(7), I32(-2), I32(-3));
    c.Gives(Mod, I32(7), I32(-2), I32(1));
    c.Gives(Div, I32(-7), I32(-2), I64(3));
    c.Gives(Mod, I64(-7), U32(2), Cur(-10000));
    // The quotient is an integer before it is converted, so an Extended result is 3.0 and not 3.5.
    c.Gives(Div, U32(7), U32(2), Ext(3.0));
    c.Gives(Div, U32(10), U32(4), I64(2));
    // The least Int32 by -1 overflows in 32 bits; Currency and Extended compute in Int64.
    c.Fails(Div, I32(-2147483647 - 1), I32(-1), {bxUInt32, bxUInt64, bxInt32, bxInt64}, eprOverFlow);
    c.Gives(Div, I32(-2147483647 - 1), I32(-1), Cur(21474836480000));
    c.Gives(Div, I32(-2147483647 - 1), I32(-1), Ext(2147483648.0));
    // The remainder would be 0 and fit anywhere, but it comes from the same overflowing division
    // and fails with it.
    c.Fails(Mod, I32(-2147483647 - 1), I32(-1), {bxUInt32, bxUInt64, bxInt32, bxInt64}, eprOverFlow);
    c.Gives(Mod, I32(-2147483647 - 1), I32(-1), Cur(0));
    // No wider integer is left to compute in, so Currency and Extended results fail here as well.
    c.Fails(Div, I64(Int64Min), I64(-1), AllNumeric, eprOverFlow);
    c.Fails(Mod, I64(Int64Min), I32(-1), AllNumeric, eprOverFlow);
    c.Gives(Div, U64(18446744073709551615u), U64(1), U64(18446744073709551615u));
    c.Fails(Div, U64(18446744073709551615u), U64(1), {bxUInt32, bxInt64}, eprOverFlow);
    // Two different statuses meet in this group. With a UInt32 divisor an Int64 result reads both
    // operands as Int64, which 2^63 does not fit. With two UInt64 operands the division runs
    // unsigned, and only a quotient too large for the result counts as overflow.
    c.Fails(Div, U64(Two63), U32(2), {bxInt64}, eInvalidOperand);
    c.Gives(Div, U64(Two63), U32(2), U64(Two63 / 2));
    c.Gives(Div, U64(Two63), U64(2), I64(int64_t(Two63 / 2)));
    c.Fails(Div, I64(1000000000000000), I64(1), {bxCurrency}, eprOverFlow);
    c.Gives(Div, I64(1000000000000000), I64(1), I64(1000000000000000));
    for (const TBinaryFamilies& op : {Div, Mod}) {
        // A zero divisor raises an exception, unlike an overflow, which comes back as a status.
        c.Raises(op, I32(5), I32(0), AllNumeric, u"Division by zero");
        c.Raises(op, U64(5), U64(0), {bxUInt64, bxExtended}, u"Division by zero");
        c.Raises(op, U32(5), I64(0), {bxInt32}, u"Division by zero");
    }
}

void ShiftCases(TBinaryCaseList& c)
{
    // The count is taken modulo 64: 64 shifts by 0 and leaves 1, and 65 shifts by 1 and turns 3
    // into 6.
    c.Gives(Shl, I32(1), I32(64), I64(1));
    c.Gives(Shl, I32(3), I32(65), I64(6));
    c.Gives(Shl, I32(1), I32(3), I32(8));
    // The right shift fills with zeros even for a signed operand. -8 is 0xFFFFFFFFFFFFFFF8, and
    // one step gives 0x7FFFFFFFFFFFFFFC, which is positive. With a count of 0 the sign bit stays
    // and the result is still -8, so UInt64 refuses it.
    c.Gives(Shr, I64(-8), I32(1), I64(9223372036854775804));
    c.Gives(Shr, I64(-8), I32(0), I64(-8));
    c.Gives(Shr, I64(-8), U32(64), I64(-8));
    c.Fails(Shr, I64(-8), I32(0), {bxUInt64}, eprOverFlow);
    // The bit lands in the sign position, so a signed left operand makes the result negative, and
    // UInt64 and Extended treat it as such. With a UInt64 on the left the same bits mean 2^63.
    c.Gives(Shl, I32(1), I32(63), I64(Int64Min));
    c.Fails(Shl, I32(1), I32(63), {bxUInt64}, eprOverFlow);
    c.Gives(Shl, I32(1), I32(63), Ext(-9223372036854775808.0));
    c.Gives(Shl, U64(1), I32(63), U64(Two63));
    c.Fails(Shl, U64(1), I32(63), {bxInt64, bxCurrency}, eprOverFlow);
    c.Gives(Shl, U64(1), I32(63), Ext(9223372036854775808.0));
    c.Gives(Shr, U64(18446744073709551615u), I32(0), Ext(18446744073709551615.0));
    // The shift runs in 64 bits and keeps the four bits pushed past bit 31. A UInt32 result then
    // overflows instead of dropping them.
    c.Gives(Shl, U32(0xFFFFFFFFu), I32(4), I64(0xFFFFFFFF0));
    c.Fails(Shl, U32(0xFFFFFFFFu), I32(4), {bxUInt32}, eprOverFlow);
    c.Gives(Shl, I32(1), U64(4), Cur(160000));
    // Counts are checked before they are reduced modulo 64. Otherwise -1 would act as 63, and 2^32
    // in the next case as 0.
    c.Fails(Shl, I32(1), I32(-1), {bxInt64}, eInvalidOperand);
    c.Fails(Shl, I32(1), U64(uint64_t{1} << 32), {bxInt64}, eInvalidOperand);
}

// The cases keep the raw object pointers, so both objects must outlive the list.
void IsCases(TBinaryCaseList& c, Rtl::TObject* dog, Rtl::TObject* animal)
{
    using namespace fakes;
    c.Gives(Is, Obj(dog), Cls(TAnimal::StaticClass()), True());
    c.Gives(Is, Obj(dog), Cls(TDog::StaticClass()), True());
    c.Gives(Is, Obj(animal), Cls(TDog::StaticClass()), False());
    c.Gives(Is, Obj(dog), Cls(TStone::StaticClass()), False());
    // A nil object or a nil class is a valid operand and answers False. Only an operand of the
    // wrong kind is an error.
    c.Gives(Is, Obj(nullptr), Cls(TAnimal::StaticClass()), False());
    c.Gives(Is, Obj(dog), Cls(nullptr), False());
    TBinaryCase& intLeft = c.Gives(Is, I32(1), Cls(TAnimal::StaticClass()), False());
    intLeft.Status = eInvalidOperand;
    intLeft.Entry = 0;
    // A class reference is not an instance, so it is refused on the left even though its class
    // descends from the one on the right.
    TBinaryCase& classLeft = c.Gives(Is, Cls(TDog::StaticClass()), Cls(TAnimal::StaticClass()), False());
    classLeft.Status = eInvalidOperand;
    classLeft.Entry = 0;
}

TEST(ComparisonLogicalOperators, EdgeCasesInEveryFamily)
{
    // Declared before the list, the two objects are destroyed after it.
    fakes::TDog dog;
    fakes::TAnimal animal;
    TBinaryCaseList cases;
    ComparisonCases(cases);
    LogicalCases(cases);
    DivisionCases(cases);
    ShiftCases(cases);
    IsCases(cases, &dog, &animal);
    // The case number counts across all five functions in call order, and one `Compare` line adds
    // as many cases as its string has letters other than '-'.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        ExpectInEveryFamily(cases[i]);
    }
}

// ---- the reference kinds of = and <> -------------------------------------------------

TEST(ComparisonLogicalOperators, ReferenceEquality)
{
    using namespace fakes;
    TDog dog, otherDog;
    int a = 0, b = 0;
    Rtl::IPtr<IBark> barker(new TBarker);
    Rtl::IPtr<IBark> otherBarker(new TBarker);
    const Rtl::TGUID g1 = IBark::IID, g2 = IPurr::IID;
    auto ptr = [](void* p, const void* info) { TBoxedValue v; SetPointer(v, {p, info}); return v; };
    // Every interface is boxed through the same base pointer, so equal references compare as equal
    // addresses.
    auto intf = [](IBark* i) { TBoxedValue v; SetInterface(v, static_cast<Rtl::IInterface*>(i)); return v; };
    auto guid = [](const Rtl::TGUID& g) { TBoxedValue v; SetGUID(v, g); return v; };

    TBinaryCaseList c;
    Compare(c, ptr(&a, nullptr), ptr(&a, &b), "--T--F");   // the type information takes no part
    Compare(c, ptr(&a, nullptr), ptr(&b, nullptr), "--F--T");
    Compare(c, Obj(&dog), Obj(&dog), "--T--F");
    // Equality is identity: two separate objects of the same class differ.
    Compare(c, Obj(&dog), Obj(&otherDog), "--F--T");
    Compare(c, Obj(nullptr), Obj(nullptr), "--T--F");
    Compare(c, Cls(TDog::StaticClass()), Cls(TAnimal::StaticClass()), "--F--T");
    Compare(c, Cls(TDog::StaticClass()), Cls(TDog::StaticClass()), "--T--F");
    Compare(c, intf(barker.get()), intf(barker.get()), "--T--F");
    Compare(c, intf(barker.get()), intf(otherBarker.get()), "--F--T");
    Compare(c, guid(g1), guid(g1), "--T--F");
    Compare(c, guid(g1), guid(g2), "--F--T");
    for (size_t i = 0; i < c.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        ExpectInEveryFamily(c[i]);
    }

    // No ordering of the reference kinds.
    for (TBoxedValueKind k : {bxPointer, bxVariant, bxObject, bxClass, bxInterface, bxGUID}) {
        // -1 means that the operator has no entry for the pair. The two checks after the loop show
        // that = does not mix these kinds with others either.
        EXPECT_EQ(Lt.Tables.EntryOf(k, k), -1);
        EXPECT_GE(Eq.Tables.EntryOf(k, k), 0);
    }
    EXPECT_EQ(Eq.Tables.EntryOf(bxObject, bxClass), -1);
    EXPECT_EQ(Eq.Tables.EntryOf(bxVariant, bxInt32), -1);
}

// A freed object is no operand: the boxed value keeps its serial, the
// provider refuses it, and neither family reads its class.
TEST(ComparisonLogicalOperators, FreedObjectIsNoOperand)
{
    auto dog = std::make_unique<fakes::TDog>();
    TBoxedValue left = Obj(dog.get());
    const TBoxedValue right = Cls(fakes::TAnimal::StaticClass());
    auto leftP = fakes::Fake(left), rightP = fakes::Fake(right);
    // The boxed value and the provider must both be made while the object is alive; the reset then
    // leaves each of them referring to an object that is gone.
    dog.reset();
    const auto& rec = Is.Tables.BoxedOperandFunctions[0];
    // Starting from True shows that a refused operand leaves the output untouched, since an answer
    // of False would overwrite it.
    bool out = true;
    EXPECT_EQ(rec.Slot<bxBoolean>()(left, right, out), eInvalidOperand);
    EXPECT_EQ(Is.Tables.ProviderOperandFunctions[0].Slot<bxBoolean>()(*leftP, *rightP, out), eInvalidOperand);
    EXPECT_TRUE(out);
}

// ---- short circuits and reading order -------------------------------------------------

TEST(ComparisonLogicalOperators, OrAndAskTheRightOperandOnlyWhenNeeded)
{
    auto t = fakes::Fake(True()), f = fakes::Fake(False());
    auto x = fakes::Fake(I32(5));
    auto* xFake = static_cast<fakes::TFakeProvider*>(x.get());
    // The index found for or is reused for and and xor, which relies on the Boolean entry having
    // the same position in all three tables.
    const int32_t entry = Or.Tables.EntryOf(bxBoolean, bxBoolean);
    const auto orFn = Or.Tables.ProviderOperandFunctions[entry].Slot<bxBoolean>();
    const auto andFn = And.Tables.ProviderOperandFunctions[entry].Slot<bxBoolean>();
    const auto xorFn = Xor.Tables.ProviderOperandFunctions[entry].Slot<bxBoolean>();
    bool out = false;

    // The right operand is an Int32 and would fail if it were read. A status of sOk together with
    // a call count of 0 proves that it was not.
    EXPECT_EQ(orFn(*t, *x, out), sOk);
    EXPECT_TRUE(out);
    EXPECT_EQ(andFn(*f, *x, out), sOk);
    EXPECT_FALSE(out);
    EXPECT_EQ(xFake->Calls, 0);

    // Set to True again so that the check after the failing calls can tell an untouched output
    // from a written False.
    out = true;
    EXPECT_EQ(orFn(*f, *x, out), eInvalidOperand);
    EXPECT_EQ(xFake->Calls, 1);
    EXPECT_EQ(xorFn(*t, *x, out), eInvalidOperand);
    EXPECT_EQ(xFake->Calls, 2);
    EXPECT_TRUE(out);

    // The right operand is not asked when the left cannot be read; its exception passes.
    xFake->Raises = true;
    auto none = fakes::Fake(TBoxedValue(), sNoValue);
    const auto ltFn = Lt.Tables.ProviderOperandFunctions[Lt.Tables.EntryOf(bxInt32, bxInt32)].Slot<bxBoolean>();
    // The provider on the right would now raise if asked, so a plain status and an unchanged count
    // show that reading stops at the left operand. With the sides swapped the exception gets
    // through.
    EXPECT_EQ(ltFn(*none, *x, out), eInvalidOperand);
    EXPECT_EQ(xFake->Calls, 2);
    EXPECT_THROW(ltFn(*x, *none, out), Rtl::ERaise);
    EXPECT_TRUE(out);
}

// ---- boxed-result dispatchers -----------------------------------------------------------

TEST(ComparisonLogicalOperators, DispatchersTakeTheFirstKindThatFits)
{
    struct TDispatch {
        TBinaryFamilies Op;
        TBoxedValue Left, Right;
        TProviderResult Status;
        TBoxedValue Expected;   // kind and payload on sOk
    };
    // Each operator tries its result kinds in a fixed order. For xor, 6 becomes a UInt32, while -1
    // moves on to Int32. Shifts try Int64 first, so 8 stays Int64 and only the largest UInt64
    // moves on. The least Int32 div -1 fails in the integer kinds and lands in Currency, where the
    // computation is wider; the Int64 counterpart fails everywhere and leaves no value.
    std::vector<TDispatch> cases = {
        {Lt, I32(1), I32(2), sOk, True()},
        {Eq, AStr("a"), UStr(u"a"), sOk, True()},
        {Ne, Ext(NaN), Ext(NaN), sOk, True()},
        {Or, True(), False(), sOk, True()},
        {Xor, I32(-1), I32(0), sOk, I32(-1)},
        {Xor, I32(5), I32(3), sOk, U32(6)},
        {Xor, U64(Two63), U64(1), sOk, U64(Two63 + 1)},
        {Div, I32(-7), I32(2), sOk, I32(-3)},
        {Div, I32(-2147483647 - 1), I32(-1), sOk, Cur(21474836480000)},
        {Div, I64(Int64Min), I64(-1), eprOverFlow, TBoxedValue()},
        {Mod, I32(7), I32(-2), sOk, U32(1)},
        {Shl, I32(1), I32(3), sOk, I64(8)},
        {Shr, I64(-8), I32(1), sOk, I64(9223372036854775804)},
        {Shr, U64(18446744073709551615u), I32(0), sOk, U64(18446744073709551615u)},
        {Shl, I32(1), I32(-1), eInvalidOperand, TBoxedValue()},
        {Is, Obj(nullptr), Cls(fakes::TAnimal::StaticClass()), sOk, False()},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const TDispatch& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.Op.Name << " case " << i);
        const TBinaryOperatorTables& t = c.Op.Tables;
        TBoxedValueGuard res;
        EXPECT_EQ(t.BoxedResultFunctions[t.EntryOf(c.Left.VType, c.Right.VType)](c.Left, c.Right, res.Value),
                  c.Status);
        // This has to stop the test on a mismatch, because the payload is read next as the
        // expected kind.
        ASSERT_EQ(res.Value.VType, c.Expected.VType);
        if (c.Status == sOk)
            WithKind(c.Expected.VType, [&]<TBoxedValueKind K>() {
                EXPECT_TRUE(Same(Payload<K>(res.Value), Payload<K>(c.Expected)));
            });
    }
    for (TDispatch& c : cases) {
        ClearBoxedValue(c.Left);
        ClearBoxedValue(c.Right);
        ClearBoxedValue(c.Expected);
    }

    // Faults pass through the dispatchers and leave the result empty.
    const TBoxedValue five = I32(5), zero = I32(0), nan = Ext(NaN), one = Ext(1.0);
    // One result serves both faults, so the final check for an empty value covers the two calls.
    TBoxedValueGuard res;
    auto divFn = Div.Tables.BoxedResultFunctions[Div.Tables.EntryOf(bxInt32, bxInt32)];
    EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage<Rtl::EDivByZero>([&] { divFn(five, zero, res.Value); })),
              "Division by zero");
    auto ltFn = Lt.Tables.BoxedResultFunctions[Lt.Tables.EntryOf(bxExtended, bxExtended)];
    EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage<Rtl::EInvalidOp>([&] { ltFn(nan, one, res.Value); })),
              "Invalid floating point operation");
    EXPECT_EQ(res.Value.VType, bxNoValue);
}

// Every comparison, logical and integer entry of the tables has its record
// slots and a dispatcher whose kinds it delivers.
TEST(ComparisonLogicalOperators, RecordsOfEveryEntry)
{
    // An entry yields either a Boolean or numbers, never both: a Boolean entry leaves all six
    // numeric slots empty, and a numeric entry fills all six and leaves the Boolean one empty.
    for (const TBinaryFamilies& op : {Lt, Le, Eq, Ge, Gt, Ne, Xor, Or, And, Div, Mod, Shl, Shr, Is}) {
        SCOPED_TRACE(op.Name);
        const TBinaryOperatorTables& t = op.Tables;
        for (size_t e = 0; e < t.ResultKinds.size(); ++e) {
            EXPECT_NE(t.BoxedResultFunctions[e], nullptr);
            const bool boolean = t.ResultKinds[e] == bxBoolean;
            EXPECT_TRUE(t.BoxedOperandFunctions[e].IsFilled(t.ResultKinds[e]));
            for (TBoxedValueKind k : AllNumeric) EXPECT_EQ(t.BoxedOperandFunctions[e].IsFilled(k), !boolean);
            EXPECT_EQ(t.BoxedOperandFunctions[e].IsFilled(bxBoolean), boolean);
        }
    }
}

}  // namespace
