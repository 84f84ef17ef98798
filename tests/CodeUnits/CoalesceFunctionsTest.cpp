// The choosing functions: their answers through compiled expressions, and,
// with counting arguments, that arguments the choice does not need are never
// evaluated.
#include "CodeUnits/LibrarySupport.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

namespace {

struct CoalesceFunctions : ::testing::Test {
    TLibrary L;
};

// Show answers these texts in place of a type and value, so one Expected column can hold both
// successes and failures.
const std::string NoValue = TLibrary::StatusText(sNoValue);
const std::string InvalidParameter = TLibrary::StatusText(eInvalidParameter);
const std::string InvalidOperation = TLibrary::StatusText(eInvalidOperation);

}  // namespace

TEST_F(CoalesceFunctions, Answers)
{
    // The positions fit together: Test answers the zero-based place of the first true argument or
    // -1, and ListValue takes -1 for its first value. So Test(False, True) gives 1, and
    // ListValue(1, 'none', 'first', 'second') picks 'second', while no match falls back to 'none'.
    const struct {
        const char16_t* Code;
        std::string Expected;
    } cases[] = {
        {u"Coalesce(EmptyValue, 5)", "UInt32 5"},
        {u"Coalesce(CodeToFloat('x'), -2)", "Int32 -2"},
        {u"Coalesce(EmptyValue)", NoValue},
        {u"Coalesce('a', 5)", "UnicodeString a"},
        {u"IndexOf(3, 1, 2, 3)", "Int32 2"},
        {u"IndexOf(3, 1, 2)", "Int32 -1"},
        {u"IndexOf(3, 3, 3)", "Int32 1"},
        {u"IndexOf(1, 1.0)", "Int32 0"},
        {u"IndexOf('b', 'a', 'b')", "Int32 1"},
        {u"IndexOf(3, 1, EmptyValue, 3)", InvalidOperation},
        {u"IndexOf(EmptyValue, 1)", InvalidParameter},
        {u"ListValue(-1, 'a', 'b')", "UnicodeString a"},
        {u"ListValue(0, 'a', 'b')", "UnicodeString b"},
        {u"ListValue(1, 'a', 'b')", InvalidParameter},
        {u"ListValue(-2, 'a')", InvalidParameter},
        {u"ListValue(2147483647, 'a')", InvalidParameter},
        {u"ListValue(EmptyValue, 'a')", InvalidParameter},
        {u"ListValue(0, 'a', EmptyValue)", NoValue},
        {u"ListValue(Test(False, False), 'none', 'first', 'second')", "UnicodeString none"},
        {u"ListValue(Test(False, True), 'none', 'first', 'second')", "UnicodeString second"},
        {u"Test(False, True, True)", "Int64 1"},
        {u"Test(False)", "Int64 -1"},
        {u"Test(False, EmptyValue)", InvalidParameter},
        {u"IfElse(False, 1/0, 2)", "UInt32 2"},
        {u"IfElse(1 < 2, 'yes', 'no')", "UnicodeString yes"},
        {u"IfElse(EmptyValue, 1, 2)", InvalidParameter},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed code text tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(L.Show(c.Code), c.Expected) << U8(c.Code);

    // Open lists need an argument for their required open row.
    for (const char16_t* code : {u"Coalesce()", u"IndexOf(3)", u"ListValue(0)", u"Test()"})
        EXPECT_NE(TestSupport::Raised([&] { L.Compile(code); }), nullptr) << U8(code);
}

TEST_F(CoalesceFunctions, UnchosenArgumentsAreNeverEvaluated)
{
    {
        // Held in a variable, unlike the other arguments, so that its call counter can be read
        // after the call.
        TArg after = I32(7);
        // A conversion error is passed over just as a missing value is, and the search stops at 5.
        EXPECT_EQ(Ask<int32_t>(L.Call(u"Coalesce", {Status(eprConvertError), I32(5), after})).Value, 5);
        EXPECT_EQ(after.Provider->Calls, 0);
    }
    {
        TArg first = Str(u"a"), chosen = Str(u"b"), last = Str(u"c");
        // Index -1 would pick first and 0 picks the value after it, so chosen is the one expected
        // here.
        const auto a = Ask<UnicodeString>(L.Call(u"ListValue", {I32(0), first, chosen, last}));
        EXPECT_EQ(U8(a.Value), "b");
        // Call counts cannot be negative, so a sum of zero proves that neither argument was read.
        EXPECT_EQ(first.Provider->Calls + last.Provider->Calls, 0);
        EXPECT_EQ(chosen.Provider->Calls, 1);
    }
    {
        TArg after = Bool(true);
        TBoxedValue v;
        // ASSERT, because the lines below look into v, which holds an answer only after a
        // successful read. The boxed read also shows the type, Int64.
        ASSERT_EQ(L.Call(u"Test", {Bool(false), Bool(true), after})->GetValue(v), sOk);
        EXPECT_EQ(v.VType, bxInt64);
        EXPECT_EQ(v.VInt64, 1);
        EXPECT_EQ(after.Provider->Calls, 0);
    }
    {
        // IndexOf reads every check value, also after a match.
        TArg last = I32(9);
        EXPECT_EQ(Ask<int32_t>(L.Call(u"IndexOf", {I32(3), I32(3), last})).Value, 0);
        EXPECT_EQ(last.Provider->Calls, 1);
    }
    // IfElse forwards each read to the chosen branch only.
    TArg yes = Str(u"y"), no = Str(u"n");
    // One provider is kept for both reads: yes is then called twice, which shows that the first
    // answer is not cached.
    IPtr<IValueProvider> p = L.Call(u"IfElse", {Bool(true), yes, no});
    EXPECT_EQ(U8(Ask<UnicodeString>(p).Value), "y");
    EXPECT_EQ(Ask<Rtl::Char>(p).Value, u'y');   // Char converts the boxed read
    EXPECT_EQ(yes.Provider->Calls, 2);
    EXPECT_EQ(no.Provider->Calls, 0);
}

TEST_F(CoalesceFunctions, IfElseDeclaresTheSharedKindAndFolds)
{
    // Two branches of one type give that type, while a number beside a string leaves Variant as
    // the kind they share.
    EXPECT_EQ(L.Compile(u"IfElse(1 < 2, 1, 2)")->GetVType(), bxUInt32);
    EXPECT_EQ(L.Compile(u"IfElse(1 < 2, 1, 'x')")->GetVType(), bxVariant);
    // The second argument, true, asks for folding. The division by zero sits in the branch that is
    // not chosen, so it does not stop the fold.
    IPtr<IValueProvider> folded = L.Compile(u"IfElse(False, 1/0, 2)", true);
    EXPECT_TRUE(IsFolded(folded));
    EXPECT_EQ(Ask<int32_t>(folded).Value, 2);
    EXPECT_FALSE(IsFolded(L.Compile(u"Coalesce(EmptyValue, 5)", true)));
}
