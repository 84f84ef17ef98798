// The ANSI string utility functions through compiled expressions: locale
// order and case, search and replacement on 8-bit texts, a text that code
// page 1252 cannot hold, and the name record the registration reads.
#include "CodeUnits/LibrarySupport.h"
#include "CodeUnits/UtilFunctionAnsiWrappers.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

namespace {

// Runs the ANSI text functions as script expressions and compares the printed kind and value, or
// the status text when the call is refused. Most cases go through L.Show with literals; the test
// of huge results passes boxed values to L.Call and asks the returned provider for its value. The
// last test leaves the shared library aside and registers the functions under changed names in a
// register of its own.
struct AnsiFunctions : ::testing::Test {
    TLibrary L;
};

// The text L.Show answers when an evaluation ends with this status, so a refusal can be compared
// like an ordinary result.
const std::string InvalidParameter = TLibrary::StatusText(eInvalidParameter);

}  // namespace

TEST_F(AnsiFunctions, Answers)
{
    // The replacement rows fix that inserted text is not searched again: 'aaa' with 'a' replaced
    // by 'aa' ends at six letters. An empty pattern changes nothing, and an empty text counts as
    // not contained.
    const struct {
        const char16_t* Code;
        std::string Expected;
    } cases[] = {
        {u"AnsiCompareStr('a', 'B')", "Int32 -1"},   // linguistic order, also under LC_ALL=C
        {u"AnsiCompareStr('b', 'a')", "Int32 1"},
        {u"AnsiCompareText('abc', 'ABC')", "Int32 0"},
        {u"AnsiCompareText('\u00e9', 'f')", "Int32 -1"},
        {u"AnsiSameStr('abc', 'ABC')", "Boolean False"},
        {u"AnsiSameStr('abc', 'abc')", "Boolean True"},
        {u"AnsiSameText('abc', 'ABC')", "Boolean True"},
        {u"AnsiSameText('e', '\u00e9')", "Boolean False"},
        {u"AnsiContainsStr('abc', '')", "Boolean False"},
        {u"AnsiContainsStr('', 'a')", "Boolean False"},
        {u"AnsiContainsStr('Hello', 'LL')", "Boolean False"},
        {u"AnsiContainsText('Hello', 'LL')", "Boolean True"},
        {u"AnsiContainsText('CAF\u00c9', '\u00e9')", "Boolean True"},
        {u"AnsiReplaceStr('aaa', 'a', 'aa')", "AnsiString aaaaaa"},
        {u"AnsiReplaceStr('abc', '', 'x')", "AnsiString abc"},
        {u"AnsiReplaceStr('abc', 'B', 'x')", "AnsiString abc"},
        {u"AnsiReplaceText('Xax', 'x', 'y')", "AnsiString yay"},
        {u"AnsiReplaceText('\u00c9t\u00e9', '\u00e9', '\u20ac')", "AnsiString \u20act\u20ac"},
        {u"AnsiUpperCase('stra\u00dfe \u00e9\u00ff')", "AnsiString STRA\u00dfE \u00c9\u0178"},
        {u"AnsiUpperCase('\u00b5')", "AnsiString \u00b5"},   // its upper case is not in 1252
        {u"AnsiLowerCase('\u00c9COLE')", "AnsiString \u00e9cole"},
    };
    for (const auto& c : cases) EXPECT_EQ(L.Show(c.Code), c.Expected) << U8(c.Code);
}

// The unfit character is tried as text, pattern and replacement, since each argument is converted
// on its own.
TEST_F(AnsiFunctions, TextsThatCodePage1252CannotHoldAreRefused)
{
    // \u0416 (Zhe) has no 1252 byte; EmptyValue no value at all.
    for (const char16_t* code :
         {u"AnsiUpperCase('\u0416')", u"AnsiLowerCase(EmptyValue)", u"AnsiCompareStr('a', '\u0416')",
          u"AnsiCompareText('\u0416', 'a')", u"AnsiContainsStr('a', '\u0416')", u"AnsiContainsText('\u0416', 'a')",
          u"AnsiReplaceStr('a', 'a', '\u0416')", u"AnsiReplaceText('a', '\u0416', 'b')", u"AnsiSameText('a', '\u0416')",
          u"AnsiSameStr('\u0416', 'a')"})
        EXPECT_EQ(L.Show(code), InvalidParameter) << U8(code);
}

TEST_F(AnsiFunctions, AHugeResultRaisesBeforeItIsMade)
{
    // Sized so that the result would need 100000 * 100000 = 10000000000 bytes, more than a 32-bit
    // length can express.
    TBoxedValue text, by;
    SetAnsiString(text, std::string(100000, 'a'));
    SetAnsiString(by, std::string(100000, 'b'));
    // Case-sensitive and case-insensitive: every one of the 100000 bytes is replaced.
    for (auto [name, pattern] : {std::pair{u"AnsiReplaceStr", "a"}, std::pair{u"AnsiReplaceText", "A"}}) {
        // Made anew in each pass because TArg::Take hands it over; text and by serve both passes
        // and are cleared at the end.
        TBoxedValue from;
        SetAnsiString(from, pattern);
        // The call is built outside the check, so the error has to come when the value is asked
        // for.
        IPtr<IValueProvider> p = L.Call(name, {TArg(text), TArg::Take(from), TArg(by)});
        EXPECT_EQ(U8(TestSupport::RaisedMessage<Rtl::EOutOfMemory>([&] { Ask<Rtl::AnsiString>(p); })), "Out of memory")
            << U8(name);
    }
    ClearBoxedValue(text);
    ClearBoxedValue(by);
}

TEST_F(AnsiFunctions, RegistrationReadsTheNameRecord)
{
    CodeUnits::UtilFunctionAnsiWrappers::TRegInfo names;
    CodeUnits::FillUtilFunctionAnsiWrappersRegInfo(names);
    EXPECT_EQ(U8(names.Names[0]), "AnsiUpperCase");
    EXPECT_EQ(U8(names.Names[9]), "AnsiSameStr");
    // A record with other names registers the same bindings under them.
    names.Names[0] = u"Shout";
    // A separate register keeps the changed name out of the library in L.
    IdentReg::TIdentifierRegister reg(nullptr);
    CodeUnits::RegisterUtilFunctionAnsiWrappers(reg, nullptr, names);
    TBoxedValueGuard v;
    ASSERT_EQ(reg.GetEvaluatedCode(u"Shout('abc')", CodeEval::grExpression, CodeEval::esGetValue)
                  ->GetValueProvider(false, bxVariant)
                  ->GetValue(v.Value),
              sOk);
    // The first binding still converts to upper case, so bindings follow the position in the
    // record and not the name.
    EXPECT_EQ(BoxedAnsiString(v.Value), "ABC");
    // With a literal argument the call is reduced to a constant during compilation.
    EXPECT_TRUE(IsFolded(L.Compile(u"AnsiUpperCase('abc')", true)));
}
