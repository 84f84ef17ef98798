// Operator tables and the unary operators: table invariants over all 21
// operators, index cases of the typing rules, the unary edge cases run
// through every family (boxed-operand, provider-operand, fixed-result), the
// boxed-result dispatchers, and the delivery of an Extended into Currency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CodeEval/OperatorFunctions.h"
#include "CodeEval/UnaryOperators.h"
#include "OperatorTestSupport.h"
#include "ProviderFakes.h"

namespace {

using namespace Utils;
using namespace CodeEval;
using namespace OperatorTests;

// ---- table invariants ------------------------------------------------------------

struct TOperatorInfo {
    const char* Name;
    // Fixes the index table's expected length in CheckTables: 19 slots for arity 1, one per
    // operand kind, and 19 * 19 = 361 for arity 2, one per ordered pair of kinds.
    int Arity;
    // Expected number of entries, which must be the length of each per-entry table. The total test
    // adds these up as well, so a changed count also changes the sum expected there.
    size_t Entries;
    // A row fills either Unary or Binary and leaves the other null. The tests branch on Unary and
    // call Binary otherwise, so a row with both null would call through a null pointer.
    const TUnaryOperatorTables& (*Unary)() noexcept;
    const TBinaryOperatorTables& (*Binary)() noexcept;
};

// The order of the rows matters: ComputedEntriesAreComplete picks the first seven by position. A
// new operator inserted among them would push "*" out of that test.
const TOperatorInfo Operators[] = {
    {"not", 1, 5, GetNotOperatorTables, nullptr},
    {"unary +", 1, 6, GetUnaryAddOperatorTables, nullptr},
    {"unary -", 1, 6, GetUnaryMinusOperatorTables, nullptr},
    {"+", 2, 30, nullptr, GetAddOperatorTables},
    {"-", 2, 14, nullptr, GetMinusOperatorTables},
    {"/", 2, 9, nullptr, GetFloatDivideOperatorTables},
    {"*", 2, 14, nullptr, GetMultiplyOperatorTables},
    {"<", 2, 17, nullptr, GetSmallerThanOperatorTables},
    {"<=", 2, 17, nullptr, GetSmallerOrEqualOperatorTables},
    {"=", 2, 23, nullptr, GetEqualOperatorTables},
    {">=", 2, 17, nullptr, GetGreaterOrEqualOperatorTables},
    {">", 2, 17, nullptr, GetGreaterThanOperatorTables},
    {"<>", 2, 23, nullptr, GetNotEqualOperatorTables},
    {"xor", 2, 7, nullptr, GetXorOperatorTables},
    {"or", 2, 7, nullptr, GetOrOperatorTables},
    {"div", 2, 6, nullptr, GetDivOperatorTables},
    {"mod", 2, 6, nullptr, GetModOperatorTables},
    {"and", 2, 7, nullptr, GetAndOperatorTables},
    {"shl", 2, 2, nullptr, GetShlOperatorTables},
    {"shr", 2, 2, nullptr, GetShrOperatorTables},
    {"is", 2, 1, nullptr, GetIsOperatorTables},
};

// Checks one operator's tables, unary or binary. A failing ASSERT returns from this helper only,
// so the calling loop still goes on to the next operator.
template <class Tables>
void CheckTables(const TOperatorInfo& op, const Tables& t)
{
    const size_t n = op.Entries;
    // These size checks come first and are fatal because the loops below index the tables with []
    // up to n, which has no bounds check of its own.
    ASSERT_EQ(t.IndexTable.size(), op.Arity == 1 ? 19u : 361u);
    ASSERT_EQ(t.ResultKinds.size(), n);
    ASSERT_EQ(t.BoxedResultFunctions.size(), n);
    ASSERT_EQ(t.BoxedOperandFunctions.size(), n);
    ASSERT_EQ(t.ProviderOperandFunctions.size(), n);
    ASSERT_EQ(t.DirectOperandFunctions.size(), n);

    // Marks the entries that at least one index slot leads to.
    std::vector<bool> used(n);
    for (int32_t e : t.IndexTable) {
        // An index slot holds either -1, for operands the operator rejects, or an entry number
        // below n. Both bounds are fatal because the value is used as a subscript into used right
        // after.
        ASSERT_GE(e, -1);
        ASSERT_LT(e, int32_t(n));
        if (e >= 0) used[e] = true;
    }
    // An entry that no operand kind or pair selects could never run, so a count that is too high
    // or a wrong index slot shows up here.
    for (size_t e = 0; e < n; ++e) EXPECT_TRUE(used[e]) << "entry " << e << " unreachable";

    // No operator takes NoValue or Array, on either side.
    for (TBoxedValueKind bad : {bxNoValue, bxArray})
        for (int k = 0; k < BoxedValueKindCount; ++k) {
            // EntryOf takes one kind for a unary operator and two for a binary one, so the branch
            // has to be settled at compile time. In the unary case the loop over k merely repeats
            // the same check.
            if constexpr (std::is_same_v<Tables, TUnaryOperatorTables>) {
                EXPECT_EQ(t.EntryOf(bad), -1);
            } else {
                EXPECT_EQ(t.EntryOf(bad, TBoxedValueKind(k)), -1);
                EXPECT_EQ(t.EntryOf(TBoxedValueKind(k), bad), -1);
            }
        }
    // A kind byte beyond the known kinds must be answered with -1 too, and not be used to read
    // past the end of the index table.
    if constexpr (std::is_same_v<Tables, TUnaryOperatorTables>)
        EXPECT_EQ(t.EntryOf(TBoxedValueKind(254)), -1);
    else
        EXPECT_EQ(t.EntryOf(TBoxedValueKind(255), bxInt32), -1);

    for (size_t e = 0; e < n; ++e) {
        // A result kind is itself used to look up slots, so it has to be one of the known kinds.
        EXPECT_LT(int(t.ResultKinds[e]), BoxedValueKindCount);
        // The three records of an entry fill the same slots.
        for (int k = 0; k < 256; ++k) {
            // The loop runs over all 256 values a kind byte can have, not just the known kinds, so
            // the records must also agree on what they say about unknown ones.
            EXPECT_EQ(t.BoxedOperandFunctions[e].IsFilled(TBoxedValueKind(k)),
                      t.ProviderOperandFunctions[e].IsFilled(TBoxedValueKind(k)))
                << "entry " << e << " kind " << k;
            EXPECT_EQ(t.BoxedOperandFunctions[e].IsFilled(TBoxedValueKind(k)),
                      t.DirectOperandFunctions[e].IsFilled(TBoxedValueKind(k)))
                << "entry " << e << " kind " << k;
        }
    }
}

TEST(OperatorTables, InvariantsOfEveryOperator)
{
    size_t total = 0;
    for (const TOperatorInfo& op : Operators) {
        SCOPED_TRACE(op.Name);
        if (op.Unary) CheckTables(op, op.Unary());
        else CheckTables(op, op.Binary());
        total += op.Entries;
    }
    // The unary rows give 5 + 6 + 6 = 17 and the binary rows 219. This catches a row dropped from
    // the list, which the per-operator checks could not notice.
    EXPECT_EQ(total, 236u);
}

// A stricter check than CheckTables, for operators whose entries must all have a dispatcher and a
// slot for their own result kind.
template <class Tables>
void CheckComplete(const TOperatorInfo& op, const Tables& t)
{
    for (size_t e = 0; e < op.Entries; ++e) {
        EXPECT_NE(t.BoxedResultFunctions[e], nullptr);
        // The native kind is always deliverable, and only the nine value kinds are.
        EXPECT_TRUE(t.BoxedOperandFunctions[e].IsFilled(t.ResultKinds[e]));
        // Kinds that can be operands but never a delivered result here. bxNoValue is not in the
        // list, so this loop says nothing about it.
        for (TBoxedValueKind k : {bxPointer, bxAnsiChar, bxWideChar, bxVariant, bxObject, bxClass, bxInterface,
                                  bxArray, bxGUID})
            EXPECT_FALSE(t.BoxedOperandFunctions[e].IsFilled(k));
    }
}

// not, unary +, unary -, +, -, / and *.
TEST(OperatorTables, ComputedEntriesAreComplete)
{
    // The bound 7 goes with the order of the Operators array; the comparison, logical, integer
    // division, shift and "is" rows after it are not held to this check.
    for (int i = 0; i < 7; ++i) {
        const TOperatorInfo& op = Operators[i];
        SCOPED_TRACE(op.Name);
        if (op.Unary) CheckComplete(op, op.Unary());
        else CheckComplete(op, op.Binary());
    }
}

struct TIndexCase {
    const TBinaryOperatorTables& (*Tables)() noexcept;
    TBoxedValueKind Left, Right;
    // Position in the operator's per-entry tables, or -1 when the pair is rejected. Since the
    // positions are pinned, inserting an entry in the middle of a table shifts the numbers
    // expected here.
    int32_t Entry;
    TBoxedValueKind Native;   // when Entry >= 0
};

TEST(OperatorTables, TypingRules)
{
    // The native kind can be wider than the operands: Int32 + Int32 is typed Int64, so 2147483647
    // + 1 still fits, while Int32 xor Int32 stays Int32. Currency + Currency stays Currency, but
    // Currency * Currency becomes Extended. The order of the operands counts too: "is" accepts an
    // object on the left and a class on the right, but not two classes.
    const TIndexCase cases[] = {
        {GetAddOperatorTables, bxBoolean, bxBoolean, -1, bxNoValue},
        {GetXorOperatorTables, bxBoolean, bxBoolean, 0, bxBoolean},
        {GetSmallerThanOperatorTables, bxPointer, bxPointer, -1, bxNoValue},
        {GetEqualOperatorTables, bxPointer, bxPointer, 1, bxBoolean},
        {GetNotEqualOperatorTables, bxPointer, bxPointer, 1, bxBoolean},
        {GetEqualOperatorTables, bxVariant, bxInt32, -1, bxNoValue},
        {GetEqualOperatorTables, bxVariant, bxVariant, 18, bxBoolean},
        {GetEqualOperatorTables, bxGUID, bxGUID, 22, bxBoolean},
        {GetAddOperatorTables, bxAnsiString, bxAnsiString, 24, bxAnsiString},
        {GetAddOperatorTables, bxAnsiChar, bxAnsiChar, 14, bxUnicodeString},
        {GetAddOperatorTables, bxAnsiChar, bxWideChar, 15, bxUnicodeString},
        {GetAddOperatorTables, bxUnicodeString, bxUnicodeString, 29, bxUnicodeString},
        {GetAddOperatorTables, bxAnsiString, bxInt32, -1, bxNoValue},
        {GetMultiplyOperatorTables, bxCurrency, bxCurrency, 9, bxExtended},
        {GetAddOperatorTables, bxCurrency, bxCurrency, 9, bxCurrency},
        {GetMinusOperatorTables, bxCurrency, bxCurrency, 9, bxCurrency},
        {GetAddOperatorTables, bxInt32, bxInt32, 4, bxInt64},
        {GetAddOperatorTables, bxInt64, bxUInt32, 5, bxInt64},
        {GetAddOperatorTables, bxUInt64, bxUInt64, 3, bxUInt64},
        {GetAddOperatorTables, bxExtended, bxCurrency, 12, bxExtended},
        {GetFloatDivideOperatorTables, bxInt32, bxInt32, 0, bxExtended},
        {GetFloatDivideOperatorTables, bxExtended, bxExtended, 8, bxExtended},
        {GetSmallerThanOperatorTables, bxInt64, bxUInt64, 4, bxBoolean},
        {GetSmallerThanOperatorTables, bxWideChar, bxAnsiChar, 14, bxBoolean},
        {GetSmallerThanOperatorTables, bxAnsiChar, bxUnicodeString, 16, bxBoolean},
        {GetXorOperatorTables, bxInt32, bxInt32, 5, bxInt32},
        {GetXorOperatorTables, bxUInt32, bxUInt32, 1, bxUInt32},
        {GetDivOperatorTables, bxInt32, bxInt32, 4, bxInt64},
        {GetDivOperatorTables, bxInt32, bxCurrency, -1, bxNoValue},
        {GetShlOperatorTables, bxUInt64, bxInt32, 0, bxUInt64},
        {GetShlOperatorTables, bxUInt32, bxUInt64, 1, bxInt64},
        {GetIsOperatorTables, bxObject, bxClass, 0, bxBoolean},
        {GetIsOperatorTables, bxClass, bxClass, -1, bxNoValue},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const TIndexCase& c = cases[i];
        const TBinaryOperatorTables t = c.Tables();
        const int32_t e = t.EntryOf(c.Left, c.Right);
        // Fatal, because a wrong entry would make the check of the native kind below read some
        // other entry's result.
        ASSERT_EQ(e, c.Entry);
        if (e >= 0) {
            EXPECT_EQ(t.ResultKinds[e], c.Native);
        }
    }

    // One rejected operand for each unary operator; the binary cases above cannot express these.
    EXPECT_EQ(GetNotOperatorTables().EntryOf(bxCurrency), -1);
    EXPECT_EQ(GetUnaryMinusOperatorTables().EntryOf(bxBoolean), -1);
    EXPECT_EQ(GetUnaryAddOperatorTables().EntryOf(bxAnsiString), -1);
}

TEST(OperatorTables, UnaryDeliverableKinds)
{
    const auto minus = GetUnaryMinusOperatorTables();
    const auto& u64 = minus.BoxedOperandFunctions[minus.EntryOf(bxUInt64)];
    // Negating an unsigned operand needs a sign, so both unsigned kinds compute as Int64, while
    // Int32 keeps its own kind.
    EXPECT_EQ(minus.ResultKinds[minus.EntryOf(bxUInt32)], bxInt64);
    EXPECT_EQ(minus.ResultKinds[minus.EntryOf(bxUInt64)], bxInt64);
    EXPECT_EQ(minus.ResultKinds[minus.EntryOf(bxInt32)], bxInt32);
    // Negated UInt64 has no UInt64 slot at all, so asking for it is not a run-time overflow. A
    // UInt32 slot does exist, though among UInt64 operands only 0 negates to a value it can hold.
    EXPECT_FALSE(u64.IsFilled(bxUInt64));
    for (TBoxedValueKind k : {bxUInt32, bxInt32, bxInt64, bxCurrency, bxExtended}) EXPECT_TRUE(u64.IsFilled(k));

    const auto notT = GetNotOperatorTables();
    const auto& notU32 = notT.BoxedOperandFunctions[notT.EntryOf(bxUInt32)];
    // The result of an integer "not" can be requested as any of the four integer kinds, but not as
    // Currency or Extended.
    for (TBoxedValueKind k : {bxUInt32, bxUInt64, bxInt32, bxInt64}) EXPECT_TRUE(notU32.IsFilled(k));
    EXPECT_FALSE(notU32.IsFilled(bxCurrency));
    EXPECT_FALSE(notU32.IsFilled(bxExtended));

    const auto plus = GetUnaryAddOperatorTables();
    const auto& plusCur = plus.BoxedOperandFunctions[plus.EntryOf(bxCurrency)];
    const auto& plusExt = plus.BoxedOperandFunctions[plus.EntryOf(bxExtended)];
    // Delivery only widens here: Currency goes to Currency or Extended, Extended to Extended
    // alone, and neither goes back to a narrower kind.
    EXPECT_TRUE(plusCur.IsFilled(bxCurrency));
    EXPECT_TRUE(plusCur.IsFilled(bxExtended));
    EXPECT_FALSE(plusCur.IsFilled(bxInt64));
    EXPECT_TRUE(plusExt.IsFilled(bxExtended));
    EXPECT_FALSE(plusExt.IsFilled(bxCurrency));
}

// ---- unary operators through every family ------------------------------------------

enum class TUnaryOp { Not, Plus, Minus };

// The tables hold the boxed-operand and provider-operand functions; the fixed-result ones come
// separately. FixedResults is indexed first by entry, then by requested kind. Being a span it owns
// nothing and points into the static array of TTables.
struct TUnaryFamilies {
    TUnaryOperatorTables Tables;
    std::span<const std::array<TUnaryBoxedResultFunction, BoxedValueKindCount>> FixedResults;
};

TUnaryFamilies Families(TUnaryOp op)
{
    using namespace OperatorCore;
    switch (op) {
    case TUnaryOp::Not: return {GetNotOperatorTables(), TTables<TNotOperator>::FixedResultFunctions};
    case TUnaryOp::Plus: return {GetUnaryAddOperatorTables(), TTables<TUnaryAddOperator>::FixedResultFunctions};
    default: return {GetUnaryMinusOperatorTables(), TTables<TUnaryMinusOperator>::FixedResultFunctions};
    }
}

struct TUnaryCase {
    TUnaryOp Op;
    TBoxedValue Operand;
    TBoxedValueKind Requested;
    TProviderResult Status;
    TBoxedValue Expected;       // of the requested kind, on sOk
    // Set by hand to force an operand into an entry that EntryOf would not choose for it, which
    // tests the function's own check of the operand kind.
    int Entry = -1;             // -1: the entry of the operand's kind
    bool ThroughProvider = true;
};

// A delivered value; its kind is the requested kind.
TUnaryCase Gives(TUnaryOp op, TBoxedValue operand, TBoxedValue expected)
{
    return {op, operand, expected.VType, sOk, expected};
}
TUnaryCase Fails(TUnaryOp op, TBoxedValue operand, TBoxedValueKind requested, TProviderResult status)
{
    // The blank expected value is never compared: on a failure status the tests check only that
    // the output was left alone.
    return {op, operand, requested, status, TBoxedValue()};
}

constexpr TUnaryOp Not = TUnaryOp::Not, Plus = TUnaryOp::Plus, Minus = TUnaryOp::Minus;

// Integer results are computed first and then checked against the requested kind: not UInt32(0) is
// 4294967295, which fits UInt32 and Int64 but overflows Int32. Currency is counted in
// ten-thousandths, so 922337203685477 becomes 9223372036854770000 and still fits 64 bits, while
// 922337203685478 does not. That failure is eInvalidOperand, whereas negating the least Currency
// value gives eprOverFlow.
std::vector<TUnaryCase> UnaryCases()
{
    std::vector<TUnaryCase> c = {
        // not
        Gives(Not, Bool(0), Bool(1)),
        Gives(Not, Bool(1), Bool(0)),
        Gives(Not, U32(0), U32(4294967295u)),
        Gives(Not, U32(0), I64(4294967295)),
        Fails(Not, U32(0), bxInt32, eprOverFlow),
        Gives(Not, U32(2147483648u), I32(2147483647)),
        Gives(Not, I32(0), I32(-1)),
        Gives(Not, I32(0), I64(-1)),
        Fails(Not, I32(0), bxUInt32, eprOverFlow),
        Fails(Not, I32(0), bxUInt64, eprOverFlow),
        Fails(Not, I32(5), bxUInt32, eprOverFlow),
        Gives(Not, I32(-1), U32(0)),
        Gives(Not, U64(0), U64(18446744073709551615u)),
        Fails(Not, U64(0), bxInt64, eprOverFlow),
        Gives(Not, U64(18446744073709551615u), U64(0)),
        Gives(Not, U64(Two63), I64(Int64Max)),
        Gives(Not, I64(-1), U32(0)),
        Gives(Not, I64(-1), U64(0)),
        Gives(Not, I64(-1), I32(0)),
        Gives(Not, I64(-1), I64(0)),
        Fails(Not, I64(0), bxUInt64, eprOverFlow),
        // unary +
        Gives(Plus, U64(Two63), U64(Two63)),
        Fails(Plus, U64(Two63), bxInt64, eprOverFlow),
        Fails(Plus, I32(-1), bxUInt32, eprOverFlow),
        Fails(Plus, I32(-1), bxUInt64, eprOverFlow),
        Gives(Plus, I32(-1), I64(-1)),
        Gives(Plus, U32(7), Cur(70000)),
        Fails(Plus, I64(1000000000000000), bxCurrency, eInvalidOperand),
        Gives(Plus, I64(922337203685477), Cur(9223372036854770000)),
        Gives(Plus, I64(-922337203685477), Cur(-9223372036854770000)),
        Fails(Plus, I64(-922337203685478), bxCurrency, eInvalidOperand),
        Gives(Plus, U64(922337203685477), Cur(9223372036854770000)),
        Fails(Plus, U64(922337203685478), bxCurrency, eInvalidOperand),
        Gives(Plus, U64(18446744073709551615u), Ext(18446744073709551615.0)),
        Gives(Plus, Cur(15000), Ext(1.5)),
        Gives(Plus, Cur(-Int64Max), Cur(-Int64Max)),
        Gives(Plus, Cur(Int64Min), Cur(Int64Min)),   // the least Currency value
        Gives(Plus, Ext(2.5), Ext(2.5)),
        // unary -
        Gives(Minus, U32(0), U32(0)),
        Fails(Minus, U32(1), bxUInt32, eprOverFlow),
        Gives(Minus, U32(1), I64(-1)),
        Fails(Minus, U32(3), bxUInt64, eprOverFlow),
        Gives(Minus, U32(3), I32(-3)),
        Fails(Minus, U32(4294967295u), bxInt32, eprOverFlow),
        Gives(Minus, U32(4294967295u), I64(-4294967295)),
        Gives(Minus, U64(5), I64(-5)),
        Gives(Minus, U64(5), I32(-5)),
        Fails(Minus, U64(5), bxUInt32, eprOverFlow),
        Gives(Minus, U64(0), U32(0)),
        Gives(Minus, U64(2147483648u), I32(-2147483647 - 1)),
        Fails(Minus, U64(2147483649u), bxInt32, eprOverFlow),
        Gives(Minus, U64(Two63), I64(Int64Min)),
        Fails(Minus, U64(Two63 + 1), bxInt64, eprOverFlow),
        Fails(Minus, U64(Two63 + 1), bxCurrency, eInvalidOperand),
        Gives(Minus, U64(Two63 + 1), Ext(-9.223372036854775808E18)),
        Gives(Minus, I32(5), Cur(-50000)),
        Fails(Minus, I32(-2147483647 - 1), bxInt32, eprOverFlow),
        Gives(Minus, I32(-2147483647 - 1), I64(2147483648)),
        Gives(Minus, I32(-2147483647 - 1), U32(2147483648u)),
        Fails(Minus, I64(Int64Min), bxUInt32, eprOverFlow),
        Fails(Minus, I64(Int64Min), bxUInt64, eprOverFlow),
        Fails(Minus, I64(Int64Min), bxInt32, eprOverFlow),
        Fails(Minus, I64(Int64Min), bxInt64, eprOverFlow),
        Gives(Minus, I64(-5), U64(5)),
        Gives(Minus, Cur(-Int64Max), Cur(Int64Max)),
        Gives(Minus, Cur(15000), Ext(-1.5)),
        Fails(Minus, Cur(Int64Min), bxCurrency, eprOverFlow),   // its negation lies beyond the range
        Gives(Minus, Ext(0.0), Ext(0.0)),
        Gives(Minus, Ext(-0.0), Ext(0.0)),
        Gives(Minus, Ext(1.5), Ext(-1.5)),
    };
    // A byte other than 0 and 1 exists only in a boxed value.
    TUnaryCase byte2 = Gives(Not, Bool(2), Bool(0));
    // Any non-zero byte counts as True, so "not" gives 0; inverting the bits of 2 would have given
    // 253.
    byte2.ThroughProvider = false;
    c.push_back(byte2);
    // An operand of a kind the function does not compute with.
    TUnaryCase boolToMinus = Fails(Minus, Bool(1), bxInt64, eInvalidOperand);
    // EntryOf gives -1 for a Boolean under unary minus, so the entry must be named for the
    // function to be reached at all.
    boolToMinus.Entry = 3;   // Int64
    c.push_back(boolToMinus);
    TUnaryCase textToPlus = Fails(Plus, TBoxedValue(), bxExtended, eInvalidOperand);
    // The character is a digit on purpose: unary plus must reject it and not read it as the number
    // 1.
    SetAnsiChar(textToPlus.Operand, '1');
    textToPlus.Entry = 5;   // Extended
    c.push_back(textToPlus);
    return c;
}

// Runs one function that writes a plain value of kind K. The output starts as a sentinel, so
// success must replace it with the expected payload and failure must leave it untouched.
template <TBoxedValueKind K, class Call>
void ExpectPlain(const TUnaryCase& c, const char* family, Call call)
{
    SCOPED_TRACE(family);
    TKindType<K> out = Sentinel<K>();
    EXPECT_EQ(call(out), c.Status);
    if (c.Status == sOk) {
        EXPECT_TRUE(Same(out, Payload<K>(c.Expected))) << testing::PrintToString(out);
    } else {
        EXPECT_TRUE(Same(out, Sentinel<K>())) << "written on failure";
    }
}

TEST(UnaryOperators, EdgeCasesInEveryFamily)
{
    const std::vector<TUnaryCase> cases = UnaryCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const TUnaryCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        const TUnaryFamilies f = Families(c.Op);
        // The case's own entry wins; otherwise the operand's kind selects it, as in normal use.
        const int32_t entry = c.Entry >= 0 ? c.Entry : f.Tables.EntryOf(c.Operand.VType);
        ASSERT_GE(entry, 0);
        auto provider = fakes::Fake(c.Operand);

        // Slots are chosen by a template argument, so WithKind turns the run-time kind into the
        // constant K. The ASSERTs inside return from this lambda only, and the loop continues with
        // the next case.
        WithKind(c.Requested, [&]<TBoxedValueKind K>() {
            const auto boxedFn = f.Tables.BoxedOperandFunctions[entry].template Slot<K>();
            const auto providerFn = f.Tables.ProviderOperandFunctions[entry].template Slot<K>();
            const TUnaryBoxedResultFunction fixedFn = f.FixedResults[entry][size_t(K)];
            ASSERT_NE(boxedFn, nullptr);
            ASSERT_NE(providerFn, nullptr);
            ASSERT_NE(fixedFn, nullptr);

            ExpectPlain<K>(c, "boxed operand", [&](TKindType<K>& out) { return boxedFn(c.Operand, out); });
            if (c.ThroughProvider)
                ExpectPlain<K>(c, "provider operand", [&](TKindType<K>& out) { return providerFn(*provider, out); });

            SCOPED_TRACE("fixed result");
            TBoxedValueGuard res;
            EXPECT_EQ(fixedFn(c.Operand, res.Value), c.Status);
            if (c.Status == sOk) {
                EXPECT_EQ(res.Value.VType, K);
                EXPECT_TRUE(Same(Payload<K>(res.Value), Payload<K>(c.Expected)));
            } else {
                // Unlike the plain outputs, a boxed result has a way to say it is empty, so
                // failure must leave it as bxNoValue.
                EXPECT_EQ(res.Value.VType, bxNoValue);
            }
        });
    }
}

TEST(UnaryOperators, ProviderFailuresAndExceptions)
{
    const auto minus = GetUnaryMinusOperatorTables();
    const auto fn = minus.ProviderOperandFunctions[minus.EntryOf(bxInt32)].Slot<bxInt32>();

    // Only sOk is a value: a lossy answer is no operand.
    auto lossy = fakes::Fake(I32(5), sStringConversionDataLoss);
    // The marker 77 stays in use for all three calls below; the last check therefore also proves
    // that the sNoValue call wrote nothing.
    int32_t out = 77;
    EXPECT_EQ(fn(*lossy, out), eInvalidOperand);
    EXPECT_EQ(out, 77);

    auto none = fakes::Fake(TBoxedValue(), sNoValue);
    EXPECT_EQ(fn(*none, out), eInvalidOperand);

    // An exception of the operand passes through unchanged.
    auto raising = fakes::Fake(I32(5));
    // Raises belongs to the fake, not to the provider interface. The cast is valid only because
    // Fake made the object.
    static_cast<fakes::TFakeProvider*>(raising.get())->Raises = true;
    EXPECT_THROW(fn(*raising, out), Rtl::ERaise);
    EXPECT_EQ(out, 77);
}

// ---- boxed-result dispatchers ---------------------------------------------------------

struct TDispatchCase {
    TUnaryOp Op;
    TBoxedValue Operand;
    TProviderResult Status;
    TBoxedValue Expected;   // kind and payload, on sOk
};

// A dispatcher chooses the result kind from the value. Negating Int32 -5 gives 5, which fits both
// 32-bit kinds and comes back as UInt32. Negating UInt32 5 needs Int32, 3000000000 needs Int64,
// and UInt64 2^63 + 1 falls through to Extended, where a double rounds it to 2^63.
TEST(UnaryOperators, DispatchersTakeTheNarrowestKind)
{
    const TDispatchCase cases[] = {
        {Minus, I32(-2147483647 - 1), sOk, U32(2147483648u)},
        {Not, U32(0), sOk, U32(4294967295u)},
        {Not, I32(0), sOk, I32(-1)},   // not tries the operand's own kind only
        {Not, I64(5), sOk, I64(-6)},
        {Not, Bool(0), sOk, Bool(1)},
        {Minus, I32(-5), sOk, U32(5)},
        {Minus, I32(5), sOk, I32(-5)},
        {Minus, U32(5), sOk, I32(-5)},
        {Minus, U32(3000000000u), sOk, I64(-3000000000)},
        {Minus, U64(Two63), sOk, I64(Int64Min)},
        {Minus, U64(Two63 + 1), sOk, Ext(-9.223372036854775808E18)},
        // Every integer attempt overflows; the Extended one computes 0 - x.
        {Minus, I64(Int64Min), sOk, Ext(9.223372036854775808E18)},
        {Minus, Cur(15000), sOk, Cur(-15000)},
        {Minus, Ext(0.0), sOk, Ext(0.0)},
        {Plus, I64(-1), sOk, I32(-1)},
        {Plus, U64(Two63), sOk, U64(Two63)},
        {Plus, Cur(15000), sOk, Cur(15000)},
        {Plus, Cur(Int64Min), sOk, Cur(Int64Min)},
        {Minus, Cur(Int64Min), sOk, Ext(922337203685477.5808)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TDispatchCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        const TUnaryOperatorTables t = Families(c.Op).Tables;
        TBoxedValueGuard res;
        // EntryOf is used as a subscript unchecked, so each case must have an operand kind that
        // its operator accepts.
        EXPECT_EQ(t.BoxedResultFunctions[t.EntryOf(c.Operand.VType)](c.Operand, res.Value), c.Status);
        // Fatal, since the payload below is read as the expected kind and would be meaningless
        // under another one.
        ASSERT_EQ(res.Value.VType, c.Expected.VType);
        WithKind(c.Expected.VType, [&]<TBoxedValueKind K>() {
            EXPECT_TRUE(Same(Payload<K>(res.Value), Payload<K>(c.Expected)));
        });
    }
}

// ---- delivery of an Extended into Currency ----------------------------------------------

TEST(OperatorCore, ExtendedDeliveredAsCurrency)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        // Scaled by 10000, 2.00025 becomes 20002.5, and the tie goes to the even 20002 rather than
        // 20003. NaN and infinity have no Currency value and report the same overflow as 1e300.
        double Value;
        TProviderResult Status;
        int64_t Raw;
    } const cases[] = {
        {0.00025, sOk, 2},   // 2.5 ten-thousandths, ties to even
        {2.00025, sOk, 20002},
        {-0.00025, sOk, -2},
        {1e300, eprOverFlow, 0},
        {-1e300, eprOverFlow, 0},
        {nan, eprOverFlow, 0},
        {inf, eprOverFlow, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        Rtl::Currency out{77};
        EXPECT_EQ(OperatorCore::Deliver<bxCurrency>(c.Value, out), c.Status);
        // On failure the initial 77 must survive, so the Raw column is ignored in the failing
        // rows.
        EXPECT_EQ(out.raw, c.Status == sOk ? c.Raw : 77);

        TBoxedValueGuard res;
        // Store delivers the same value into a boxed result, where the kind may be set only once
        // the conversion has succeeded.
        EXPECT_EQ(OperatorCore::Store<bxCurrency>(c.Value, res.Value), c.Status);
        EXPECT_EQ(res.Value.VType, c.Status == sOk ? bxCurrency : bxNoValue);
    }
}

}  // namespace

// The text fetches the text operators read their operands with: 1252 both
// ways, and a character without a byte is no AnsiString operand.
TEST(OperatorCore, TextFetches)
{
    using OperatorCore::Fetch;
    TBoxedValue euro, cjk, ansiEuro, number;
    // In code page 1252 the euro sign U+20AC is the single byte 0x80, while U+4E00 has no byte
    // there.
    SetWideChar(euro, u'\u20AC');
    SetWideChar(cjk, u'\u4E00');
    SetAnsiChar(ansiEuro, '\x80');
    SetInt32(number, 1);

    Rtl::AnsiString a = "kept";
    EXPECT_EQ(Fetch<bxAnsiString>(euro, a), sOk);
    EXPECT_EQ(a, "\x80");
    // Reset because the successful fetch replaced the text; both failing fetches below must then
    // leave "kept" in place.
    a = "kept";
    EXPECT_EQ(Fetch<bxAnsiString>(cjk, a), eInvalidOperand);
    EXPECT_EQ(Fetch<bxAnsiString>(number, a), eInvalidOperand);
    EXPECT_EQ(a, "kept");

    Rtl::UnicodeString u;
    EXPECT_EQ(Fetch<bxUnicodeString>(ansiEuro, u), sOk);
    EXPECT_EQ(u, u"\u20AC");
    TBoxedValueGuard s;
    // Byte 0xE9 is U+00E9 in 1252, so the widened text keeps its four characters.
    SetAnsiString(s.Value, "caf\xE9");
    EXPECT_EQ(Fetch<bxUnicodeString>(s.Value, u), sOk);
    EXPECT_EQ(u, u"caf\u00E9");
    // A number is no text operand in either direction: it is rejected, not formatted as "1".
    EXPECT_EQ(Fetch<bxUnicodeString>(number, u), eInvalidOperand);
}
