// Tests of the Delphi-compatible formatting routines: Format's specifiers and
// errors, the float and currency text forms, and the text-to-number parsers.
#include "Rtl/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

using namespace Rtl;

namespace {

std::string U8(const UnicodeString& s)
{
    std::string r;
    for (Char c : s) {
        if (c < 0x80) r += static_cast<char>(c);
        else r += "\\u" + std::to_string(c);
    }
    return r;
}

// Settings shared by the tests that need fixed separators. They are built on first use and handed
// out by const reference, so a test that wants other separators copies them into its own
// TFormatSettings and changes the copy.
const TFormatSettings& Inv()
{
    static const TFormatSettings fs = InvariantFormatSettings();
    return fs;
}

// Runs Format and answers the EConvertError message, or "" when none.
UnicodeString FormatErrorOf(UnicodeStringView fmt, std::initializer_list<TVarRec> args)
{
    // The formatted result is dropped, because only the exception matters here. Anything thrown
    // that is not an ERaise passes through and fails the calling test.
    try {
        Format(fmt, args, Inv());
    } catch (const ERaise& e) {
        // As yields null when the raised object is of another class. The fixed text returned then
        // matches none of the expected messages, so a wrong exception class shows up as a mismatch
        // and not as a crash.
        auto* ce = e.As<EConvertError>();
        return ce ? ce->Message() : u"<other exception>";
    }
    return u"";
}

}  // namespace

// Every row's text is formatted while the table is being built, so one row that raises ends the
// test before any comparison is made.
TEST(FormatTest, Specifiers)
{
    // The expected text for %p has 16 hex digits, padded with zeros on the left, which is the
    // width of a 64-bit pointer.
    const void* ptr = reinterpret_cast<const void*>(uintptr_t{0x1234ABCD});
    // Byte 0x80 is the euro sign in code page 1252, so the %s row expects U+20AC in front of
    // "uro".
    AnsiString ansi = "\x80uro";
    struct Case {
        UnicodeString expected;
        UnicodeString actual;
    };
    // Currency{n} holds n ten-thousandths: Currency{1234} is 0.1234 and %m shows 0.12. A '*' takes
    // its number from the arguments ahead of the value, so {6, 3, 7} with %-*.*d gives width 6,
    // precision 3 and "007   ". A '*' precision of -1 leaves the default two decimals, hence 1.50.
    // An index also moves the position for what follows: after %0:s a plain %s reads argument 1,
    // giving "b a b". A value that rounds to zero loses its minus, so -0.0001 with %.3f is 0.000.
    const Case cases[] = {
        {u"1", Format(u"%d", {1}, Inv())},
        {u"-5|-0005|   42|42   |", Format(u"%d|%.4d|%5d|%-5d|", {-5, -5, 42, 42}, Inv())},
        {u"-9223372036854775808", Format(u"%d", {std::numeric_limits<int64_t>::min()}, Inv())},
        // Unsigned values travel bit for bit, marked: %d shows them unsigned.
        {u"4294967295 4294967295 -1", Format(u"%d %u %d", {uint32_t{4294967295u}, uint32_t{4294967295u}, int32_t{-1}}, Inv())},
        {u"18446744073709551615", Format(u"%d", {UINT64_MAX}, Inv())},
        {u"18446744073709551615", Format(u"%u", {uint64_t{18446744073709551615ull}}, Inv())},
        {u"FF 00FF FFFFFFFF FFFFFFFFFFFFFFFF", Format(u"%x %.4X %x %x", {255, 255, -1, int64_t{-1}}, Inv())},
        {u"1.23450000000000E+003", Format(u"%e", {1234.5}, Inv())},
        {u"-1.23E-004", Format(u"%.3e", {-0.000123}, Inv())},
        {u"3.14|3|0.000|2.500", Format(u"%f|%.0f|%.3f|%.3f", {3.14159, 2.5, -0.0001, 2.5}, Inv())},
        {u"0.333333333333333|0.5|1.2346E-005", Format(u"%g|%g|%.5g", {1.0 / 3, 0.5, 0.0000123456}, Inv())},
        {u"1,234,567.89|-1,000.0", Format(u"%n|%.1n", {1234567.891, -1000.0}, Inv())},
        {u"\u00a41,234.50|(\u00a41,234.50)|\u00a40.12", Format(u"%m|%m|%m", {1234.5, -1234.5, Currency{1234}}, Inv())},
        {u"12.3456|1,234.57", Format(u"%.4f|%n", {Currency{123456}, Currency{12345678}}, Inv())},
        // All 19 digits of a Currency; fewer decimals round its exact value.
        {u"452616722972718.0257|-922,337,203,685,477.5808|\u00a4123,456,789,012,345.68|4.5261672297271803E+014",
         Format(u"%.4f|%.4n|%.2m|%.17e", {Currency{4526167229727180257}, Currency{INT64_MIN}, Currency{1234567890123456750},
                                           Currency{4526167229727180257}}, Inv())},
        {u"000000001234ABCD", Format(u"%p", {ptr}, Inv())},
        {u"0000000000000000", Format(u"%p", {nullptr}, Inv())},
        {u"abc|ab|   ab|ab   |x", Format(u"%s|%.2s|%5s|%-5s|%s", {u"abc", u"abc", u"ab", UnicodeString(u"ab"), u'x'}, Inv())},
        {u"\u20acuro \u20ac", Format(u"%s %s", {ansi, '\x80'}, Inv())},
        {u"b a b", Format(u"%1:s %0:s %s", {u"a", u"b"}, Inv())},
        {u"   42|007   |", Format(u"%*d|%-*.*d|", {5, 42, 6, 3, 7}, Inv())},
        {u"5|1.50", Format(u"%*d|%.*f", {-3, 5, -1, 1.5}, Inv())},
        {u"100% done", Format(u"%d%% done", {100}, Inv())},
        {u"plain text", Format(u"plain text", {}, Inv())},
        {u"TRUE?", Format(u"%s?", {u"TRUE"}, Inv())},
    };
    // Both sides go through U8, so a mismatch in a non-ASCII character prints as its number.
    for (const auto& c : cases) EXPECT_EQ(U8(c.expected), U8(c.actual));
}

TEST(FormatTest, SettingsDecideSeparatorsAndCurrency)
{
    TFormatSettings fs = Inv();
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.CurrencyString = u"EUR";
    // Style 3 puts the symbol after the amount with a space between, and negative style 8 does the
    // same with a leading minus: "1.234,50 EUR" and "-1.234,50 EUR".
    fs.CurrencyFormat = 3;
    fs.NegCurrFormat = 8;
    EXPECT_EQ(U8(u"1.234,50 EUR|-1.234,50 EUR|1,5"), U8(Format(u"%m|%m|%g", {1234.5, -1234.5, 1.5}, fs)));
    // A zero thousand separator switches grouping off altogether; no null character is put between
    // the digits.
    fs.ThousandSeparator = 0;
    EXPECT_EQ("1234567,00", U8(Format(u"%n", {1234567.0}, fs)));
}

TEST(FormatTest, Errors)
{
    // The message quotes the format text itself, so the same string serves for both a text and a
    // float given to %d.
    const UnicodeString invalidD = u"Format '%d' invalid or incompatible with argument";
    EXPECT_EQ(U8(invalidD), U8(FormatErrorOf(u"%d", {u"x"})));
    EXPECT_EQ(U8(invalidD), U8(FormatErrorOf(u"%d", {1.5})));
    // There is no silent conversion between kinds: an integer is refused by %f just as a float is
    // refused by %d.
    EXPECT_EQ("Format '%f' invalid or incompatible with argument", U8(FormatErrorOf(u"%f", {1})));
    EXPECT_EQ("Format '%s' invalid or incompatible with argument", U8(FormatErrorOf(u"%s", {1})));
    EXPECT_EQ("Format '%s' invalid or incompatible with argument", U8(FormatErrorOf(u"%s", {true})));
    EXPECT_EQ("Format '%p' invalid or incompatible with argument", U8(FormatErrorOf(u"%p", {1})));
    // An unknown letter is reported as an invalid format even though an argument is there for it.
    EXPECT_EQ("Format '%k' invalid or incompatible with argument", U8(FormatErrorOf(u"%k", {1})));
    // A format that ends inside a specifier, after the '%' or after the precision's dot, is
    // invalid and not literal text.
    EXPECT_EQ("Format 'abc%' invalid or incompatible with argument", U8(FormatErrorOf(u"abc%", {})));
    EXPECT_EQ("Format '%5.' invalid or incompatible with argument", U8(FormatErrorOf(u"%5.", {1})));
    // The '*' consumes the first argument as its width, and "x" is no integer, so the call fails
    // before the 1 is used.
    EXPECT_EQ("Format '%*d' invalid or incompatible with argument", U8(FormatErrorOf(u"%*d", {u"x", 1})));
    EXPECT_EQ("No argument for format '%d'", U8(FormatErrorOf(u"%d", {})));
    // The first %d uses up the only argument. The message quotes the whole format, not just the
    // specifier that found nothing.
    EXPECT_EQ("No argument for format '%d %d'", U8(FormatErrorOf(u"%d %d", {1})));
    EXPECT_EQ("No argument for format '%5:d'", U8(FormatErrorOf(u"%5:d", {1})));
    // The message quotes at most 31 characters of the format.
    EXPECT_EQ("Format 'a long format text that goes on' invalid or incompatible with argument",
              U8(FormatErrorOf(u"a long format text that goes on and on %d", {u"x"})));
}

// A width or precision is checked before anything is allocated for it: a
// result past the longest string raises EOutOfMemory at once.
TEST(FormatTest, HugeWidthOrPrecisionRaisesBeforeAllocating)
{
    // The sum is done in 64 bits so that it cannot overflow a 32-bit length type. This row pairs
    // the width with an empty argument, so the padding alone goes one past the limit.
    const UnicodeString padded = u"%" + IntToStr(int64_t(MaxStringLength) + 1) + u"s";
    // The row with "ab" asks for a field of MaxStringLength - 1, which would fit by itself; the
    // two characters before it bring the total to MaxStringLength + 1. The %*s row shows that a
    // width read from an argument meets the same check as one written in the format.
    struct { UnicodeString Fmt; std::vector<TVarRec> Args; } cases[] = {
        {u"%1999999999s", {u"a"}},
        {u"%2147483647d", {1}},
        {u"%.2147483647d", {1}},
        {u"%.2147483647x", {-1}},
        {u"%*s", {INT32_MAX, u"a"}},
        {padded, {u""}},
        {u"ab%" + IntToStr(int64_t(MaxStringLength) - 1) + u"s", {u"x"}},   // the text before counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Fmt));
        try {
            Format(c.Fmt, std::span<const TVarRec>(c.Args), Inv());
            // Reached only if Format returned normally, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const ERaise& e) {
            // A fatal assertion, because the next line dereferences the same pointer.
            ASSERT_NE(e.As<EOutOfMemory>(), nullptr);
            EXPECT_EQ("Out of memory", U8(e.As<EOutOfMemory>()->Message()));
        }
    }
    // An ordinary precision still pads with zeros after the failures above.
    EXPECT_EQ(U8(u"0000042"), U8(Format(u"%.7d", {42}, Inv())));
}

TEST(FormatTest, VariantArgumentsResolvePerSpecifier)
{
    // A stand-in variant holding the integer 7: it answers numbers and text.
    static const int seven = 7;
    // Format calls this with the type the specifier needs, and the callback fills out to match.
    // Any wanted type other than vtInt64 and vtExtended gets text here.
    auto resolve = [](const void* v, TVarType wanted, TVarRec& out, UnicodeString& scratch) -> bool {
        int value = *static_cast<const int*>(v);
        if (wanted == vtInt64) out = TVarRec(int64_t{value});
        else if (wanted == vtExtended) out = TVarRec(double(value));
        else {
            // The text is put in the caller's string and not in a local one, so it is still alive
            // when the callback has returned and out is read.
            scratch = u"seven";
            out = TVarRec(scratch);
        }
        return true;
    };
    TVarRec v = TVarRec::Variant(&seven, resolve);
    // One and the same argument gives three results, as each specifier asks for its own type: the
    // integer 7, the float 7.00 and the text "seven".
    EXPECT_EQ("7|7.00|seven", U8(Format(u"%d|%f|%s", {v, v, v}, Inv())));
    // With no resolver the variant cannot be turned into an integer, and Format has to raise.
    TVarRec refusing = TVarRec::Variant(&seven, nullptr);
    EXPECT_THROW(Format(u"%d", {refusing}, Inv()), ERaise);
}

TEST(FormatTest, AnsiFormatWorksInCodePage1252)
{
    // The euro byte 0x80 comes back unchanged, while U+4E2D has no place in code page 1252 and
    // becomes '?'.
    EXPECT_EQ("\x80-5-?", AnsiFormat("%s-%d-%s", {"\x80", 5, u"\u4e2d"}));
    // The emoji is two UTF-16 code units but yields a single '?', so replacement goes by character
    // and not by code unit.
    EXPECT_EQ("?", AnsiFormat("%s", {u"\U0001F600"}));
}

TEST(FloatToStrTest, GeneralFifteenDigits)
{
    struct Case {
        double value;
        const char* expected;
    };
    // Values are rounded to 15 significant digits first, and the form is chosen from the rounded
    // value: 999999999999999.9 carries over to 1E15, while 123456789012345 still fits and stays
    // plain. On the small side 0.0001 is plain and 1e-5 takes an exponent. The rounding also turns
    // 0.1 + 0.2, stored as 0.30000000000000004, into 0.3. Negative zero prints without a sign.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.9, "1E15"},
        {1e-5, "1E-5"},
        {0.0001, "0.0001"},
        {123.456, "123.456"},
        {-1.5, "-1.5"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {9007199254740993.0, "9.00719925474099E15"},
        {1e-300, "1E-300"},
        {-1.25e100, "-1.25E100"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {5e-324, "4.94065645841247E-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, U8(FloatToStr(c.value, Inv()))) << c.value;
}

TEST(FloatToStrTest, FloatToStrFFormats)
{
    struct Case {
        double value;
        TFloatFormat format;
        int precision, digits;
        const char* expected;
    };
    // The digits column means decimals for the fixed, number and currency forms, but the least
    // number of exponent digits for ffExponent: 1234.5 with precision 4 and digits 2 gives
    // 1.235E+03, and zero with digits 0 gives 0.00E+0. With 17 digits in ffGeneral,
    // 99999999999999984 just fits and stays plain, while 1e17 needs 18 and switches to an
    // exponent.
    const Case cases[] = {
        {1234.5678, ffFixed, 15, 2, "1234.57"},
        {1234.5678, ffNumber, 15, 2, "1,234.57"},
        {-1234567.0, ffNumber, 15, 0, "-1,234,567"},
        {1234.5, ffExponent, 4, 2, "1.235E+03"},
        {0.0, ffExponent, 3, 0, "0.00E+0"},
        {0.5, ffFixed, 15, 0, "1"},
        {0.125, ffFixed, 15, 2, "0.13"},   // ties on the digits round away from zero
        {2.675, ffFixed, 15, 2, "2.67"},   // the double lies below the tie
        {-0.001, ffFixed, 15, 2, "0.00"},
        {-1234.5, ffCurrency, 15, 2, "(\\u1641,234.50)"},
        {1e20, ffFixed, 15, 2, "1E20"},   // more integer digits than the precision
        // precision 18 is capped at 17 significant digits: the exact text form
        {0.1, ffGeneral, 18, 0, "0.10000000000000001"},
        {1.5, ffGeneral, 18, 0, "1.5"},
        {0.000123, ffGeneral, 18, 0, "0.00012300000000000001"},   // the double lies above 0.000123
        {0.0000123, ffGeneral, 18, 0, "1.2300000000000001E-5"},
        {0.00125, ffGeneral, 18, 0, "0.00125"},
        {1.5e20, ffGeneral, 18, 0, "1.5E20"},
        {100.0, ffGeneral, 18, 0, "100"},
        {1e17, ffGeneral, 18, 0, "1E17"},
        {99999999999999984.0, ffGeneral, 18, 0, "99999999999999984"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, U8(FloatToStrF(c.value, c.format, c.precision, c.digits, Inv()))) << c.value;
}

TEST(FloatToStrTest, CurrencyDigitsAreExact)
{
    // The raw integer counts ten-thousandths, so 15000 is 1.5 and -1 is -0.0001. Trailing zeros
    // are dropped.
    EXPECT_EQ("1.5", U8(CurrToStr(Currency{15000}, Inv())));
    EXPECT_EQ("-0.0001", U8(CurrToStr(Currency{-1}, Inv())));
    EXPECT_EQ("0", U8(CurrToStr(Currency{0}, Inv())));
    // These two limits have 19 digits, more than a double can carry, so they come out right only
    // if the digits are taken from the integer.
    EXPECT_EQ("922337203685477.5807", U8(CurrToStr(Currency{INT64_MAX}, Inv())));
    // The magnitude of INT64_MIN does not fit in an int64_t, so the sign cannot be removed by a
    // plain negation.
    EXPECT_EQ("-922337203685477.5808", U8(CurrToStr(Currency{INT64_MIN}, Inv())));
    EXPECT_EQ("1,234.57", U8(CurrToStrF(Currency{12345678}, ffNumber, 2, Inv())));
    // 0.0005 at three decimals is a tie and goes away from zero, to 0.001. Reading text into a
    // Currency rounds ties to even instead, as the StrToCurr tests show.
    EXPECT_EQ("0.001", U8(CurrToStrF(Currency{5}, ffFixed, 3, Inv())));
    EXPECT_EQ("\\u1641,234.5678", U8(CurrToStrF(Currency{12345678}, ffCurrency, 4, Inv())));
    // The second section applies to negative values and supplies its own parentheses, so no minus
    // is added.
    EXPECT_EQ("(1,234.57)", U8(FormatCurr(u"#,##0.00;(#,##0.00)", Currency{-12345678}, Inv())));
}

TEST(FormatFloatTest, SectionsPlaceholdersAndLiterals)
{
    // The rows of Delphi's own table, values 1234, -1234, 0.5 and 0.
    struct Row {
        const char16_t* format;
        const char* expected[4];
    };
    // An empty format gives the general form. '0' forces a digit and '#' shows one only if it is
    // there, so "#.##" turns 0.5 into ".5" and 0 into nothing at all. An empty second section, as
    // in "#,##0.00;;Zero", falls back to the first one with a minus in front.
    const Row rows[] = {
        {u"", {"1234", "-1234", "0.5", "0"}},
        {u"0", {"1234", "-1234", "1", "0"}},
        {u"0.00", {"1234.00", "-1234.00", "0.50", "0.00"}},
        {u"#.##", {"1234", "-1234", ".5", ""}},
        {u"#,##0.00", {"1,234.00", "-1,234.00", "0.50", "0.00"}},
        {u"#,##0.00;(#,##0.00)", {"1,234.00", "(1,234.00)", "0.50", "0.00"}},
        {u"#,##0.00;;Zero", {"1,234.00", "-1,234.00", "0.50", "Zero"}},
        {u"0.000E+00", {"1.234E+03", "-1.234E+03", "5.000E-01", "0.000E+00"}},
        {u"#.###E-0", {"1.234E3", "-1.234E3", "5E-1", "0E0"}},
    };
    // The order must match the four columns of expected, since both are read with the same index.
    const double values[4] = {1234, -1234, 0.5, 0};
    for (const auto& row : rows)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(row.expected[i], U8(FormatFloat(row.format, values[i], Inv())))
                << U8(row.format) << " " << values[i];

    struct Case {
        const char16_t* format;
        double value;
        const char* expected;
    };
    // The sign picks the negative section before rounding, so -0.001 with "0.00;(0.00)" stays
    // "(0.00)", whereas with "0.00" alone the minus is dropped. Integer digits beyond the
    // placeholders are never cut: "#" shows 1234567.6 as 1234568. The automatic minus goes ahead
    // of a quoted prefix, as in -$1,234.50.
    const Case cases[] = {
        {u"0.###E+00", 123456, "1.235E+05"},
        {u"0.###E+00", 0.000123, "1.23E-04"},
        {u"\"$\"#,##0.00", 1234.5, "$1,234.50"},
        {u"\"$\"#,##0.00", -1234.5, "-$1,234.50"},
        {u"'abc'0", 5, "abc5"},
        {u"0 kg", 5, "5 kg"},
        {u"00000", 42, "00042"},
        {u"#,##0", 1234567, "1,234,567"},
        {u"0,000", 5, "0,005"},
        {u"#", 1234567.6, "1234568"},
        {u"#.###", 0.0005, ".001"},
        {u".00", 12.5, "12.50"},
        {u"0.00;;Zero", 0.001, "Zero"},   // rounds to zero: the zero section
        {u"0.00", -0.001, "0.00"},
        {u"0.00;(0.00)", -0.001, "(0.00)"},
        {u"0.00", std::numeric_limits<double>::infinity(), "INF"},
        {u"0.0000000000000000000", 0.1, "0.1000000000000000000"},   // 15 significant digits
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, U8(FormatFloat(c.format, c.value, Inv()))) << U8(c.format);

    // In the format text '.' and ',' are fixed marks for the decimal point and grouping; the
    // settings decide which characters are written for them.
    TFormatSettings fs = Inv();
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    EXPECT_EQ("1.234,50", U8(FormatFloat(u"#,##0.00", 1234.5, fs)));
}

TEST(StrToFloatTest, AcceptsDelphiNumberText)
{
    struct Case {
        const char16_t* text;
        double expected;
    };
    // Too small a number is accepted as zero (1e-400), while too large a one (1e400) is refused
    // below.
    const Case accepted[] = {
        {u"1.5", 1.5},   {u" 1.5 ", 1.5}, {u"-1.5E3", -1500}, {u"+2", 2},      {u".5", 0.5},
        {u"5.", 5},      {u"1E+2", 100},  {u"1e-400", 0},     {u"0.1", 0.1},   {u"00012", 12},
        {u"1.7976931348623157e308", 1.7976931348623157e308},
        {u"0.0001e2", 0.01},
    };
    for (const auto& c : accepted) {
        // The marker value is no expected result, so a parser that returns true without storing
        // anything is caught.
        double v = -99;
        EXPECT_TRUE(TryStrToFloat(c.text, v, Inv())) << U8(c.text);
        EXPECT_EQ(c.expected, v) << U8(c.text);
    }
    // Spaces around a number are allowed, but a tab is not, nor a space inside it. The texts INF
    // and NAN, which FloatToStr writes, cannot be read back.
    const char16_t* rejected[] = {u"",    u"  ",   u"1,5",  u"abc", u"1e",  u"1e+", u"1.5x", u"--1",
                                  u"1 5", u"1e400", u"INF", u"NAN", u".",   u"\t1", u"1.2.3", u"e5"};
    for (const char16_t* text : rejected) {
        double v = -99;
        EXPECT_FALSE(TryStrToFloat(text, v, Inv())) << U8(text);
        // A failed parse must leave the caller's variable as it was.
        EXPECT_EQ(-99, v) << U8(text);
    }
    // Long digit runs are read exactly too.
    double v = 0;
    // 1 followed by 300 zeros is 1e300, and the exponent -310 brings it to 1e-10. The next text
    // does the reverse: 1e-301 times 1e301 is 1.
    EXPECT_TRUE(TryStrToFloat(u"1" + UnicodeString(300, u'0') + u"e-310", v, Inv()));
    EXPECT_EQ(1e-10, v);
    EXPECT_TRUE(TryStrToFloat(u"0." + UnicodeString(300, u'0') + u"1e301", v, Inv()));
    EXPECT_EQ(1.0, v);

    TFormatSettings fs = Inv();
    fs.DecimalSeparator = u',';
    EXPECT_TRUE(TryStrToFloat(u"1,5", v, fs));
    EXPECT_EQ(1.5, v);
    // With ',' as the decimal separator the dot is not accepted as a second choice.
    EXPECT_FALSE(TryStrToFloat(u"1.5", v, fs));

    try {
        StrToFloat(u"abc", Inv());
        ADD_FAILURE() << "no exception";
    } catch (const ERaise& e) {
        ASSERT_NE(nullptr, e.As<EConvertError>());
        EXPECT_EQ("'abc' is not a valid floating point value", U8(e.As<EConvertError>()->Message()));
    }
    EXPECT_EQ(-0.25, StrToFloat(u"-0.25", Inv()));
}

// Numbers written with more than 100,000 characters: the digits and the
// exponent are taken whole, so each text reads as the number it is, or is
// refused as beyond the range; a cut digit run still rounds as the whole one.
TEST(StrToFloatTest, LongTextsReadAsTheNumberTheyAre)
{
    const auto zeros = [](size_t n) { return UnicodeString(n, u'0'); };
    const UnicodeString tie = u"9007199254740993." + zeros(100000);   // 2^53 + 1: between two doubles
    // Serves both as the mark for a refused row and as the starting value of v, so the comparison
    // with c.Float also checks that a refused text leaves v alone.
    constexpr double refused = -99;
    // The two results are independent: 9007199254740993 fits a double, but times 10,000 it is
    // about 9.0e19, beyond an int64_t, so the same text is refused as a Currency.
    const struct {
        UnicodeString Text;
        double Float;     // refused: out of range
        int64_t Raw;      // of the Currency; INT64_MIN: refused
    } cases[] = {
        {u"1" + zeros(100001) + u"e-100001", 1, 10000},
        {u"0." + zeros(100000) + u"1e100001", 1, 10000},
        {u"1" + zeros(120000) + u"e-120000", 1, 10000},
        {u"0." + zeros(120000) + u"5e120000", 0.5, 5000},
        {u"-12345" + zeros(100000) + u"e-100000", -12345, -123450000},
        {u"0.1" + zeros(200000) + u"1", 0.1, 1000},
        {tie, 9007199254740992.0, INT64_MIN},            // a tie: to the even double
        {tie + u"1", 9007199254740994.0, INT64_MIN},     // a 1 past 100,000 decimals: up
        {u"0.00005" + zeros(100000) + u"1", 5e-5, 1},    // Currency rounds up past the tie
        {u"0.00005" + zeros(100000), 5e-5, 0},           // and a tie to even
        {u"1" + zeros(100000), refused, INT64_MIN},
        {u"0." + zeros(100000) + u"1", 0, 0},
        {u"1e" + UnicodeString(30, u'9'), refused, INT64_MIN},
        {u"1e-" + UnicodeString(30, u'9'), 0, 0},
        {u"0e" + UnicodeString(30, u'9'), 0, 0},
        {u"1" + zeros(100000) + u"e-" + UnicodeString(30, u'9'), 0, 0},
    };
    for (const auto& c : cases) {
        // Only the first 12 characters and the length are shown, as the texts run to more than
        // 100,000 characters.
        const std::string name = U8(c.Text.substr(0, 12)) + "... (" + std::to_string(c.Text.size()) + ")";
        double v = refused;
        EXPECT_EQ(TryStrToFloat(c.Text, v, Inv()), c.Float != refused) << name;
        EXPECT_EQ(v, c.Float) << name;
        Currency raw{-99};
        EXPECT_EQ(TryStrToCurr(c.Text, raw, Inv()), c.Raw != INT64_MIN) << name;
        // On refusal the raw value must still be the -99 set above.
        EXPECT_EQ(raw.raw, c.Raw == INT64_MIN ? -99 : c.Raw) << name;
        bool b = false;
        // A numeric text reads as a Boolean by the same range rule as a float, with zero as false
        // and anything else as true. A number that underflows to zero is therefore accepted as
        // false.
        EXPECT_EQ(TryStrToBool(c.Text, b), c.Float != refused) << name;
        EXPECT_EQ(b, c.Float != refused && c.Float != 0) << name;
    }
}

TEST(StrToCurrTest, ExactWithBankersRoundingAndSymmetricRange)
{
    struct Case {
        const char16_t* text;
        int64_t raw;
    };
    // Ties at the fifth decimal go to the even ten-thousandth: 1.00005 is 10000.5 and becomes
    // 10000, 1.00015 is 10001.5 and becomes 10002. A later digit breaks the tie, so 1.000050001
    // gives 10001. The range is checked after rounding: ...58074 rounds down to INT64_MAX and is
    // accepted.
    const Case accepted[] = {
        {u"1.00005", 10000},   {u"1.00015", 10002},   {u"1.000050001", 10001}, {u"-1.00005", -10000},
        {u"-1.00015", -10002}, {u"0.00005", 0},       {u"0.00015", 2},         {u"1.5e-4", 2},
        {u"1e2", 1000000},     {u"  12.34  ", 123400}, {u"0.000000001", 0},    {u"1e-30", 0},
        {u"922337203685477.5807", INT64_MAX},         {u"-922337203685477.5807", -INT64_MAX},
        {u"922337203685477.58074", INT64_MAX},        {u"0.1", 1000},
        {u"-922337203685477.5808", INT64_MIN},        {u"-922337203685477.58085", INT64_MIN},   // the least value
    };
    for (const auto& c : accepted) {
        Currency v{-99};
        EXPECT_TRUE(TryStrToCurr(c.text, v, Inv())) << U8(c.text);
        EXPECT_EQ(c.raw, v.raw) << U8(c.text);
    }
    // ...5807.5 ten-thousandths is a tie whose even neighbour is ...5808, one past INT64_MAX, so
    // 922337203685477.58075 is refused. The negative side reaches one unit further, so it takes
    // -...58085 but not -...58086, which rounds to ...5809.
    const char16_t* rejected[] = {u"922337203685477.5808", u"-922337203685477.5809", u"922337203685477.58075",
                                  u"-922337203685477.58086",
                                  u"1e15", u"abc", u"", u"1,5", u"99999999999999999999999"};
    for (const char16_t* text : rejected) {
        Currency v{-99};
        EXPECT_FALSE(TryStrToCurr(text, v, Inv())) << U8(text);
        EXPECT_EQ(-99, v.raw) << U8(text);
    }
    EXPECT_THROW(StrToCurr(u"x", Inv()), ERaise);
    EXPECT_EQ(25000, StrToCurr(u"2.5", Inv()).raw);
}

// The length Format measures before it builds a long result is the length
// of the result it builds, on generated formats of every kind of piece:
// text, %%, texts with widths and precisions (left or right, read from the
// format or from '*'), integers, floats in every style, index specifiers.
TEST(FormatTest, TheMeasuredLengthIsTheLengthBuilt)
{
    // A fixed seed makes a failing round come back on the next run.
    uint64_t seed = 151;
    // A linear congruential generator that relies on unsigned wraparound. It uses the high bits,
    // since the low ones of such a generator repeat quickly. Below must not be zero.
    const auto next = [&](uint32_t Below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((seed >> 33) % Below);
    };
    // The strings are declared outside the loop and so outlive every argument list made from them.
    // They include an empty one and a surrogate pair.
    const UnicodeString texts[] = {u"", u"a", u"\u00e9t\u00e9", u"\U0001F600x", u"a longer text of some length"};
    // Here the byte count and the UTF-16 length differ: the UTF-8 text has 11 bytes but 8 code
    // units, so measuring by bytes would be noticed.
    const AnsiString utf8 = MakeAnsiString("h\xC3\xA9llo \xF0\x9F\x98\x80", CP_UTF8), latin("caf\xE9");
    const double floats[] = {0.0, -1.5, 123456.789, 1e300, -2.5e-7, 42.0};
    for (int round = 0; round < 3000; ++round) {
        // Each format opens with %s, which makes argument 0 a text; the index specifier that may
        // be added at the end depends on that.
        UnicodeString fmt = u"%s";
        std::vector<TVarRec> args{TVarRec(texts[next(5)])};
        for (int piece = next(6); piece > 0; --piece) {
            // Builds the flag, width and precision of one specifier. For a '*' it also appends the
            // width to args, so it has to run before the value itself is appended: Format reads
            // the width first.
            const auto spec = [&](bool Star) {
                UnicodeString s = u"%";
                if (next(3) == 0) s += u"-";
                if (Star) {
                    s += u"*";
                    args.emplace_back(static_cast<int32_t>(next(30)));
                } else if (next(2) == 0) {
                    s += IntToStr(next(25));
                }
                if (next(2) == 0) s += u"." + IntToStr(next(12));
                return s;
            };
            switch (next(7)) {
            case 0: fmt += u"lit\u00e9ral "; break;
            case 1: fmt += u"%%"; break;
            case 2: fmt += spec(next(4) == 0) + u"s"; args.emplace_back(texts[next(5)]); break;
            case 3: fmt += spec(false) + u"s"; args.emplace_back(next(2) ? TVarRec(utf8) : TVarRec(latin)); break;
            case 4: fmt += spec(next(4) == 0) + UnicodeString(1, u"dux"[next(3)]); args.emplace_back(static_cast<int32_t>(next(2000000)) - 1000000); break;
            case 5: fmt += spec(false) + UnicodeString(1, u"efgnm"[next(5)]); args.emplace_back(floats[next(6)]); break;
            // Gives the lowest int64_t or the one above it, the longest decimal integers with a
            // sign. next(2) is at most 1, so the subtraction does not overflow.
            case 6: fmt += spec(false) + u"d"; args.emplace_back(int64_t{-9223372036854775807} - next(2)); break;
            }
        }
        // An index goes back to the first argument (and on from there): last.
        if (next(2) == 0) fmt += u"%0:" + UnicodeString(next(2) ? u"10" : u"") + u"s";
        SCOPED_TRACE(U8(fmt));
        const std::span<const TVarRec> given(args);
        // Measuring and building must agree under the program's current settings too, whose
        // separators and currency text may have other lengths.
        for (const TFormatSettings* fs : std::initializer_list<const TFormatSettings*>{&Inv(), &FormatSettings()})
            EXPECT_EQ(FormattedLength(fmt, given, *fs), Format(fmt, given, *fs).size());
    }
}
