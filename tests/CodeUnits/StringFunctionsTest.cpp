// The string functions through compiled expressions: Copy and Length on
// either string kind (also of an operator's result), the emptiness tests,
// StringReplace, and the characters and codes with their two reads.
#include "CodeUnits/LibrarySupport.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

namespace {

// Each test gets a library of its own, so nothing compiled in one test is seen by another.
struct StringFunctions : ::testing::Test {
    TLibrary L;
};

// Show gives a failed evaluation as its status text, so refused calls can stand in the same table
// as real answers.
const std::string InvalidParameter = TLibrary::StatusText(eInvalidParameter);

}  // namespace

// Each expected text starts with the result's type, so a row also checks that Copy of a Utf8String
// stays an AnsiString.
TEST_F(StringFunctions, Answers)
{
    // In Copy a start below 1 counts as 1, a count of -1 means up to the end (5, -1 gives 'ef')
    // and -2 gives nothing. The rows with 2147483647 would overflow if start and count were simply
    // added. StringReplace takes "replace all" and then "ignore case", and does not search its own
    // replacements again: 'aaa' with 'a' to 'aa' gives six letters, not an endless loop.
    const struct {
        const char16_t* Code;
        std::string Expected;
    } cases[] = {
        {u"Copy('abcdef', 2, 3)", "UnicodeString bcd"},
        {u"Copy('abcdef', 0, 2)", "UnicodeString ab"},
        {u"Copy('abcdef', -2147483648, 1)", "UnicodeString a"},
        {u"Copy('abcdef', 5, -1)", "UnicodeString ef"},
        {u"Copy('abcdef', 2, 2147483647)", "UnicodeString bcdef"},
        {u"Copy('abc', 10, 2)", "UnicodeString "},
        {u"Copy('abc', 2147483647, 2147483647)", "UnicodeString "},
        {u"Copy('abc', 1, -2)", "UnicodeString "},
        {u"Copy('ab' + 'cd', 2, 2)", "UnicodeString bc"},
        {u"Copy(Utf8String('abc'), 2, 1)", "AnsiString b"},
        {u"Copy(42, 1, 1)", InvalidParameter},
        {u"Copy(EmptyValue, 1, 1)", InvalidParameter},
        {u"Copy('abc', EmptyValue, 1)", InvalidParameter},
        {u"Length('')", "Int64 0"},
        {u"Length('\U0001F600')", "Int64 2"},
        {u"Length(Utf8String('\u00e9'))", "Int64 2"},
        {u"Length('a' + 'bc')", "Int64 3"},
        {u"Length(5)", InvalidParameter},
        {u"IsEmptyString('')", "Boolean True"},
        {u"IsEmptyString(Utf8String('x'))", "Boolean False"},
        {u"IsNonEmptyString('a')", "Boolean True"},
        {u"IsEmptyString(EmptyValue)", InvalidParameter},
        {u"IsNonEmptyString(1.5)", InvalidParameter},
        {u"StringReplace('aXbXc', 'x', '-', True, True)", "UnicodeString a-b-c"},
        {u"StringReplace('aXbXc', 'x', '-', False, True)", "UnicodeString a-bXc"},
        {u"StringReplace('aXbXc', 'x', '-', True, False)", "UnicodeString aXbXc"},
        {u"StringReplace('abc', '', 'x', True, False)", "UnicodeString abc"},
        {u"StringReplace('aaa', 'a', 'aa', True, False)", "UnicodeString aaaaaa"},
        {u"StringReplace('\u00c9t\u00e9', '\u00e9', 'e', True, True)", "UnicodeString ete"},
        {u"StringReplace('a', 'a', 'b', EmptyValue, False)", InvalidParameter},
        {u"AnsiStringReplace('aXbXc', 'x', '-', True, True)", "AnsiString a-b-c"},
        {u"AnsiStringReplace('\u00c9t\u00e9', '\u00e9', '\u20ac', True, True)", "AnsiString \u20act\u20ac"},
        {u"CharAt('abc', 2)", "WideChar b"},
        {u"AnsiCharAt('abc', 3)", "AnsiChar c"},
        {u"CharOrd('A')", "UInt32 65"},
        {u"CharOrd('AB')", InvalidParameter},
        {u"AnsiCharOrd('\u20ac')", "UInt32 128"},
        {u"AnsiCharOrd('\u0416')", InvalidParameter},
        {u"ToChar(65)", "WideChar A"},
        {u"ToAnsiChar(66)", "AnsiChar B"},
        {u"ToChar(70000)", InvalidParameter},
        {u"ToChar(-1)", InvalidParameter},
        {u"ToAnsiChar(300)", InvalidParameter},
    };
    for (const auto& c : cases) EXPECT_EQ(L.Show(c.Code), c.Expected) << U8(c.Code);
}

TEST_F(StringFunctions, CharAtOutsideTheTextIsRefused)
{
    // Valid positions run from 1 to the length. Copy moves a start outside that range into it or
    // answers an empty text, but a single character has no such fallback and is refused.
    for (const char16_t* code : {u"CharAt('abc', 0)", u"CharAt('abc', 4)", u"CharAt('', 1)", u"CharAt('abc', -2147483648)",
                                 u"AnsiCharAt('abc', 4)", u"AnsiCharAt('', 0)"})
        EXPECT_EQ(L.Show(code), InvalidParameter) << U8(code);
}

TEST_F(StringFunctions, CharacterReadsTakeNoCodePage)
{
    // A code unit above 255 is no AnsiChar; a byte read as Char keeps its value.
    EXPECT_EQ(Ask<Rtl::AnsiChar>(L.Compile(u"CharAt('x\u0416', 2)")).Status, eprConvertError);
    // The Euro sign is byte 0x80 in the ANSI code page. Read as Char it becomes U+0080, not
    // U+20AC, because the number is widened without a conversion.
    const auto high = Ask<Rtl::Char>(L.Compile(u"AnsiCharAt('\u20ac', 1)"));
    EXPECT_EQ(high.Status, sOk);
    EXPECT_EQ(high.Value, u'\x80');
    // 200 fits in a byte, so the WideChar can be read as an AnsiChar with the same number.
    const auto byte = Ask<Rtl::AnsiChar>(L.Compile(u"ToChar(200)"));
    EXPECT_EQ(byte.Status, sOk);
    EXPECT_EQ(static_cast<uint8_t>(byte.Value), 200);
    // Here the argument itself is out of range, hence the parameter status. The conversion error
    // above means a valid character that the requested type cannot hold.
    EXPECT_EQ(Ask<Rtl::Char>(L.Compile(u"ToAnsiChar(70000)")).Status, eInvalidParameter);
    // CharOrd answers in the kind asked for.
    const auto asInt64 = Ask<int64_t>(L.Compile(u"CharOrd('\u0416')"));
    EXPECT_EQ(asInt64.Status, sOk);
    EXPECT_EQ(asInt64.Value, 0x416);
}

TEST_F(StringFunctions, ConstantCallsFold)
{
    // Passing true asks Compile to fold. The first case only becomes a constant if the
    // concatenation inside it folds as well.
    for (const char16_t* code : {u"Copy('ab' + 'cd', 2, 2)", u"Length('abc')", u"CharAt('abc', 1)", u"ToChar(65)"})
        EXPECT_TRUE(IsFolded(L.Compile(code, true))) << U8(code);
}
