// The format settings of a locale: the fixed English record for C, POSIX
// and locales ICU does not know; German, French and a few currency layouts
// from ICU by name, whatever locales the C library has; the separators of
// Latin digits; ICU's date and time patterns in the date-time format
// language; every locale ICU lists reading back what it writes; the locale
// names POSIX gives each category. This process runs under LC_ALL=C (the
// test set-up pins it); every other locale is named where it is used.
#include "Rtl/Locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Rtl/DateFormat.h"
#include "Rtl/DateTime.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Icu.h"
#include "Rtl/IniFiles.h"
#include "Rtl/Strings.h"
#include "support/InChild.h"

using namespace Rtl;

namespace {

std::string U8(UnicodeStringView s) { return ToUtf8(s); }

// 2026-03-05, a Thursday, 14:30:15.
TDateTime Thursday() { return EncodeDate(2026, 3, 5) + EncodeTime(14, 30, 15, 0); }

TEST(LocaleSettings, CPosixAndUnknownLocalesGiveTheFixedEnglishRecord)
{
    const TFormatSettings english = InvariantFormatSettings();
    // The program's own record, under this process's LC_ALL=C.
    EXPECT_TRUE(FormatSettings() == english);
    EXPECT_EQ(NumbersLocale(), "");
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", "POSIX.UTF-8", "xx_YY.UTF-8", "zz", "de-DE",
                             "../de_DE", "de_DE/x", ""})
        EXPECT_TRUE(LocaleFormatSettings(name) == english) << name;
    // What every run showed before locales were read.
    EXPECT_EQ(U8(Format(u"%n|%m|%m", {1234.5, 1234.5, -1234.5}, english)), "1,234.50|\u00a41,234.50|(\u00a41,234.50)");
    EXPECT_EQ(U8(FormatDateTime(u"dddd mmmm|ddddd|t", Thursday(), english)), "Thursday March|03/05/2026|14:30");
    EXPECT_EQ(english.LongDateFormat, u"dddd, dd MMMMM yyyy HH:mm:ss");
    EXPECT_EQ(english.ShortDayNames[6], u"Sat");
    EXPECT_THROW(StrToFloat(u"1,5"), ERaise);
    EXPECT_EQ(StrToFloat(u"1.5"), 1.5);
}

TEST(LocaleSettings, GermanFromIcu)
{
    const TFormatSettings de = LocaleFormatSettings("de_DE.UTF-8");
    EXPECT_EQ(de.DecimalSeparator, u',');
    EXPECT_EQ(de.ThousandSeparator, u'.');
    EXPECT_EQ(de.ListSeparator, u';');
    EXPECT_EQ(U8(de.CurrencyString), "\u20ac");
    EXPECT_EQ(de.CurrencyDecimals, 2);
    EXPECT_EQ(de.DateSeparator, u'.');
    EXPECT_EQ(de.TimeSeparator, u':');
    EXPECT_EQ(U8(de.ShortDateFormat), "dd.MM.yyyy");
    EXPECT_EQ(U8(de.LongDateFormat), "dddd, d. MMMM yyyy");
    EXPECT_EQ(U8(de.ShortTimeFormat), "hh:nn");
    EXPECT_EQ(U8(de.LongTimeFormat), "hh:nn:ss");
    EXPECT_EQ(U8(de.LongMonthNames[2]), "M\u00e4rz");
    EXPECT_EQ(U8(de.ShortMonthNames[2]), "M\u00e4r");
    EXPECT_EQ(U8(de.LongDayNames[0]), "Sonntag");
    EXPECT_EQ(U8(de.ShortDayNames[0]), "So");
    EXPECT_EQ(U8(de.TimeAMString + u"|" + de.TimePMString), "AM|PM");

    EXPECT_EQ(U8(Format(u"%n|%m|%m|%.2f|%g", {1234.5, 1234.5, -1234.5, 0.5, 1.5}, de)),
              "1.234,50|1.234,50 \u20ac|-1.234,50 \u20ac|0,50|1,5");
    EXPECT_EQ(U8(FormatFloat(u"#,##0.00", 1234.5, de)), "1.234,50");
    EXPECT_EQ(U8(FormatDateTime(u"dddd mmmm|ddd mmm|ddddd|dddddd|c", Thursday(), de)),
              "Donnerstag M\u00e4rz|Do M\u00e4r|05.03.2026|Donnerstag, 5. M\u00e4rz 2026|05.03.2026 14:30:15");
    EXPECT_EQ(StrToFloat(u"1,5", de), 1.5);
    EXPECT_EQ(StrToCurr(u"2,25", de).raw, 22500);
    EXPECT_THROW(StrToFloat(u"1.5", de), ERaise);
    // The short date reads back as the same day, century and all.
    EXPECT_EQ(StrToDate(DateToStr(EncodeDate(1931, 12, 24), de), de), EncodeDate(1931, 12, 24));
}

TEST(LocaleSettings, FrenchFromIcu)
{
    const TFormatSettings fr = LocaleFormatSettings("fr_FR.UTF-8");
    EXPECT_EQ(fr.DecimalSeparator, u',');
    EXPECT_EQ(fr.ThousandSeparator, u'\u202f');
    EXPECT_EQ(fr.DateSeparator, u'/');
    EXPECT_EQ(U8(fr.ShortDateFormat), "dd/MM/yyyy");
    EXPECT_EQ(U8(fr.LongDateFormat), "dddd d MMMM yyyy");
    EXPECT_EQ(U8(fr.LongTimeFormat), "hh:nn:ss");
    EXPECT_EQ(U8(fr.ShortMonthNames[1] + u"|" + fr.LongMonthNames[1]), "f\u00e9vr.|f\u00e9vrier");
    EXPECT_EQ(U8(fr.ShortDayNames[4] + u"|" + fr.LongDayNames[4]), "jeu.|jeudi");

    EXPECT_EQ(U8(Format(u"%n|%m|%m", {1234.5, 1234.5, -1234.5}, fr)),
              "1\u202f234,50|1\u202f234,50 \u20ac|-1\u202f234,50 \u20ac");
    EXPECT_EQ(U8(FormatDateTime(u"dddd mmmm|ddddd|dddddd", Thursday(), fr)), "jeudi mars|05/03/2026|jeudi 5 mars 2026");
    EXPECT_EQ(StrToFloat(u" 1,5 ", fr), 1.5);
    EXPECT_EQ(StrToDate(u"05/03/2026", fr), EncodeDate(2026, 3, 5));
}

TEST(LocaleSettings, CurrencyLayoutsFollowIcusPatterns)
{
    const struct {
        const char* Locale;
        const char* Symbol;
        int Format, Negative, Decimals;
        const char* Shown;   // %m of 1234.5 and -1234.5
    } cases[] = {
        {"en_US.UTF-8", "$", 0, 1, 2, "$1,234.50|-$1,234.50"},
        {"nl_NL.UTF-8", "\u20ac", 2, 12, 2, "\u20ac 1.234,50|\u20ac -1.234,50"},
        {"de_CH.UTF-8", "CHF", 2, 2, 2, "CHF 1\u2019234.50|CHF-1\u2019234.50"},
        {"ja_JP.UTF-8", "\uffe5", 0, 1, 0, "\uffe51,235|-\uffe51,235"},
        {"de_DE.UTF-8", "\u20ac", 3, 8, 2, "1.234,50 \u20ac|-1.234,50 \u20ac"},
    };
    for (const auto& c : cases) {
        const TFormatSettings fs = LocaleFormatSettings(c.Locale);
        EXPECT_EQ(U8(fs.CurrencyString), c.Symbol) << c.Locale;
        EXPECT_EQ(fs.CurrencyFormat, c.Format) << c.Locale;
        EXPECT_EQ(fs.NegCurrFormat, c.Negative) << c.Locale;
        EXPECT_EQ(fs.CurrencyDecimals, c.Decimals) << c.Locale;
        EXPECT_EQ(U8(Format(u"%m|%m", {1234.5, -1234.5}, fs)), c.Shown) << c.Locale;
    }
}

// The program writes Latin digits, so it takes the separators ICU gives
// Latin digits, also where the locale's own digits are others.
TEST(LocaleSettings, NumbersTakeTheSeparatorsOfLatinDigits)
{
    const struct {
        const char* Locale;
        const char* Number;   // %n of 12345.75
    } cases[] = {{"ar_SA", "12,345.75"}, {"fa_IR", "12,345.75"}, {"ar_EG", "12,345.75"},
                 {"bn_BD", "12,345.75"}, {"ps_AF", "12.345,75"}};
    for (const auto& c : cases) {
        const TFormatSettings fs = LocaleFormatSettings(c.Locale);
        EXPECT_EQ(U8(Format(u"%n", {12345.75}, fs)), c.Number) << c.Locale;
        const std::string decimal = std::string(c.Number).substr(6, 1);
        EXPECT_EQ(U8(FloatToStr(12.75, fs)), "12" + decimal + "75") << c.Locale;
        EXPECT_EQ(StrToFloat(FromUtf8("1" + decimal + "5"), fs), 1.5) << c.Locale;
    }
}

// What the settings of each locale ICU lists write, they read back: dates,
// times and both (to the second; 12 AM and PM, a year before 1000 and
// 1899, midnight when the date stands alone), floats and currency, and the
// INI file's typed pairs, which go through the program's own settings.
TEST(LocaleSettings, EveryIcuLocaleReadsBackWhatItWrites)
{
    const TDateTime moments[] = {
        EncodeDateTime(2024, 5, 6, 14, 7, 9, 0),
        EncodeDateTime(1931, 12, 24, 0, 30, 5, 0),
        EncodeDateTime(812, 1, 2, 12, 0, 59, 0),
        EncodeDate(2024, 5, 6),
    };
    const double floats[] = {-1234.5, 1.5e20, 0.000125};
    const Currency money{-12345678};   // -1234.5678
    const double second = 1.0 / 86400;

    // The settings the program would have started with, in place of its own for the INI file.
    struct TProgramSettings {
        TFormatSettings Saved = FormatSettings();
        ~TProgramSettings() { FormatSettings() = Saved; }
    } program;
    TMemIniFile ini(u"");

    std::vector<std::string> wrong;
    const int32_t count = Icu::Entry().uloc_countAvailable();
    ASSERT_GT(count, 500);
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = Icu::Entry().uloc_getAvailable(i);
        auto fail = [&](const char* what, UnicodeStringView text) { wrong.push_back(name + " " + what + ": " + U8(text)); };
        if (IcuLocaleName(name) != name) fail("is not taken", {});
        const TFormatSettings fs = LocaleFormatSettings(name.c_str());
        FormatSettings() = fs;
        for (const TDateTime x : moments) {
            const TDateTime date = std::trunc(x);
            const TDateTime time = std::abs(x - date);
            TDateTime v = -1e6;
            const UnicodeString both = DateTimeToStr(x, fs), day = DateToStr(x, fs), clock = TimeToStr(x, fs);
            if (!TryStrToDateTime(both, v, fs) || std::abs(v - x) > second / 2) fail("date and time", both);
            if (!TryStrToDate(day, v, fs) || v != date) fail("date", day);
            if (!TryStrToTime(clock, v, fs) || std::abs(v - time) > second / 2) fail("time", clock);
            ini.WriteDateTime(u"s", u"both", x);
            ini.WriteDate(u"s", u"day", x);
            ini.WriteTime(u"s", u"clock", x);
            if (std::abs(ini.ReadDateTime(u"s", u"both", -1e6) - x) > second / 2) fail("INI date and time", both);
            if (ini.ReadDate(u"s", u"day", -1e6) != date) fail("INI date", day);
            if (std::abs(ini.ReadTime(u"s", u"clock", -1e6) - time) > second / 2) fail("INI time", clock);
        }
        for (const double x : floats) {
            const UnicodeString text = FloatToStr(x, fs);
            double v = 0;
            if (!TryStrToFloat(text, v, fs) || v != x) fail("float", text);
            ini.WriteFloat(u"s", u"float", x);
            if (ini.ReadFloat(u"s", u"float", 0) != x) fail("INI float", text);
        }
        const UnicodeString text = CurrToStr(money, fs);
        Currency v{0};
        if (!TryStrToCurr(text, v, fs) || v.raw != money.raw) fail("currency", text);
    }
    std::string first;
    for (size_t k = 0; k < wrong.size() && k < 20; ++k) first += "\n  " + wrong[k];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " round trips failed, among them:" << first;
}

// The separator after the first field, past blanks and direction marks ("d\u200f/M\u200f/y").
TEST(LocaleSettings, SeparatorsComeFromTheShortDateAndTheLongTime)
{
    const struct {
        const char* Locale;
        Char Date, Time;
    } cases[] = {{"ar_EG", u'/', u':'}, {"fi_FI", u'.', u'.'}, {"ko_KR", u'.', u':'}, {"fr_CA", u'-', u':'}};
    for (const auto& c : cases) {
        const TFormatSettings fs = LocaleFormatSettings(c.Locale);
        EXPECT_EQ(fs.DateSeparator, c.Date) << c.Locale;
        EXPECT_EQ(fs.TimeSeparator, c.Time) << c.Locale;
    }
}

// The dates are Gregorian whatever calendar the locale keeps: March is the
// third month's name, not the Persian or Islamic calendar's third month.
TEST(LocaleSettings, MonthNamesAreTheGregorianCalendars)
{
    const struct {
        const char* Locale;
        const char* March;
    } cases[] = {{"fa_IR", "مارس"}, {"ar_SA", "مارس"}, {"de_DE", "März"}};
    for (const auto& c : cases) {
        const TFormatSettings fs = LocaleFormatSettings(c.Locale);
        EXPECT_EQ(U8(fs.LongMonthNames[2]), c.March) << c.Locale;
        const std::string longDate = U8(FormatDateTime(u"dddddd", EncodeDate(2023, 3, 15), fs));
        EXPECT_NE(longDate.find(c.March), std::string::npos) << c.Locale << ": " << longDate;
    }
}

TEST(LocaleSettings, IcuPatternsBecomeDateTimeFormats)
{
    const struct {
        const char16_t* Pattern;
        const char* Format;
        Char DateSeparator = u'/';
        bool FullYear = false;
    } cases[] = {
        {u"EEEE, d. MMMM y", "dddd, d. MMMM yyyy"},
        {u"dd.MM.yy", "dd.MM.yy"},
        {u"dd.MM.yy", "dd.MM.yyyy", u'.', true},
        {u"M/d/yy", "M/d/yyyy", u'/', true},
        {u"EEE d MMM, LLLL, MMMMM", "ddd d MMM, MMMM, MMM"},
        {u"h:mm:ss\u202fa", "h:nn:ss\u202fAMPM"},
        {u"a h:mm", "AMPM h:nn"},
        {u"HH:mm:ss zzzz", "hh:nn:ss"},
        {u"HH:mm:ss.SSS", "hh:nn:ss.zzz"},
        {u"G y-MM-dd", "yyyy-MM-dd"},
        {u"QQQ y", "yyyy"},
        {u"EEEE, d 'de' MMMM 'de' y", "dddd, d\" de \"MMMM\" de \"yyyy"},
        {u"HH 'h' mm 'min' ss 's'", "hh\" h \"nn\" min \"ss\" s\""},
        {u"y\u5e74M\u6708d\u65e5EEEE", "yyyy\u5e74M\u6708d\u65e5dddd"},
        {u"d. M. y.", "d. M. yyyy."},
        {u"d/M/y", "d\"/\"M\"/\"yyyy", u'.'},   // a "/" that is no date separator stays one
        {u"''H''", "\"'\"h\"'\""},
        {u"'\"'d", "\"\"'\"'\"\"d"},
        {u"zzzz", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(IcuToDateTimeFormat(c.Pattern, c.DateSeparator, u':', c.FullYear)), c.Format) << U8(c.Pattern);
}

TEST(LocaleSettings, PosixNamesAndIcuNames)
{
    for (const char* name : {"", "C", "POSIX", "C.UTF-8", "C.utf8", "POSIX.UTF-8"}) EXPECT_TRUE(IsCLocaleName(name)) << name;
    for (const char* name : {"de_DE", "Cy", "CA", "en_US.UTF-8"}) EXPECT_FALSE(IsCLocaleName(name)) << name;
    const struct {
        const char* Posix;
        const char* Icu;
    } names[] = {
        {"de_DE.UTF-8", "de_DE"}, {"fr_FR", "fr_FR"},          {"de_DE.ISO-8859-15@euro", "de_DE"},
        {"sr_RS@latin", "sr_Latn_RS"}, {"de", "de"},            {"es_419.UTF-8", "es_419"},
        {"C.UTF-8", ""},          {"xx_YY.UTF-8", ""},          {"de-DE", ""},          {"root", ""},
        {"../../de_DE", ""},      {"de_DE\t", ""},
    };
    for (const auto& n : names) EXPECT_EQ(IcuLocaleName(n.Posix), n.Icu) << n.Posix;

    // LC_ALL, else the category's own variable, else LANG; an empty one counts as unset.
    const TestSupport::TChildOutcome outcome = TestSupport::InChild([] {
        auto names = [] {
            return PosixLocaleName(TLocaleCategory::lcNumeric) + "|" + PosixLocaleName(TLocaleCategory::lcMonetary) + "|" +
                   PosixLocaleName(TLocaleCategory::lcTime) + "\n";
        };
        for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "LANG"}) ::unsetenv(variable);
        std::string said = names();
        ::setenv("LANG", "fr_FR.UTF-8", 1);
        ::setenv("LC_TIME", "de_DE.UTF-8", 1);
        ::setenv("LC_NUMERIC", "", 1);
        said += names();
        ::setenv("LC_ALL", "it_IT", 1);
        return said + names();
    });
    ASSERT_TRUE(TestSupport::EndedWell(outcome)) << outcome.Status;
    EXPECT_EQ(outcome.Said, "C|C|C\n"
                            "fr_FR.UTF-8|fr_FR.UTF-8|de_DE.UTF-8\n"
                            "it_IT|it_IT|it_IT\n");
}

}  // namespace
