// The program's format settings, built once from the user's locale. The
// locale names come from the environment; C, POSIX and no locale at all
// give the fixed English record without opening ICU. Any other locale is
// asked of ICU once per category (numbers, currency, dates and times); a
// category whose locale ICU does not know keeps the fixed record's values.
#include "Rtl/Locale.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "Rtl/Format.h"
#include "Rtl/Icu.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

// ---------------------------------------------------------------------------
// Texts from ICU.

// What an ICU call writes into a buffer of Capacity characters; empty when it fails or does not fit.
template <class TGet>
UnicodeString IcuText(TGet&& Get)
{
    constexpr int32_t Capacity = 160;
    UChar buffer[Capacity];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = Get(buffer, Capacity, &status);
    if (U_FAILURE(status) || n < 0 || n >= Capacity) return {};
    return UnicodeString(buffer, static_cast<size_t>(n));
}

struct TCloseNumberFormat {
    void operator()(UNumberFormat* Format) const noexcept { Icu::Entry().unum_close(Format); }
};
struct TCloseDateFormat {
    void operator()(UDateFormat* Format) const noexcept { Icu::Entry().udat_close(Format); }
};
using TNumberFormat = std::unique_ptr<UNumberFormat, TCloseNumberFormat>;
using TDateFormat = std::unique_ptr<UDateFormat, TCloseDateFormat>;

// Null when ICU cannot make the format.
TNumberFormat OpenNumberFormat(UNumberFormatStyle Style, const char* Locale)
{
    UErrorCode status = U_ZERO_ERROR;
    TNumberFormat format(Icu::Entry().unum_open(Style, nullptr, 0, Locale, nullptr, &status));
    return U_FAILURE(status) ? nullptr : std::move(format);
}

// A zone of its own: the patterns do not depend on it, and the system's
// would be looked up for nothing.
TDateFormat OpenDateFormat(UDateFormatStyle Time, UDateFormatStyle Date, const char* Locale)
{
    UErrorCode status = U_ZERO_ERROR;
    TDateFormat format(Icu::Entry().udat_open(Time, Date, Locale, u"UTC", 3, nullptr, 0, &status));
    return U_FAILURE(status) ? nullptr : std::move(format);
}

UnicodeString NumberSymbol(const TNumberFormat& Format, UNumberFormatSymbol Which)
{
    return IcuText([&](UChar* b, int32_t c, UErrorCode* s) { return Icu::Entry().unum_getSymbol(Format.get(), Which, b, c, s); });
}

UnicodeString DatePattern(const TDateFormat& Format)
{
    if (!Format) return {};
    return IcuText([&](UChar* b, int32_t c, UErrorCode* s) { return Icu::Entry().udat_toPattern(Format.get(), false, b, c, s); });
}

// ---------------------------------------------------------------------------
// Patterns.

constexpr bool IsAsciiLetter(Char c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The first separator after the first field written with one of Letters:
// neither a letter, a blank, a direction mark nor a quote; Fallback when a
// letter comes first.
Char SeparatorAfter(UnicodeStringView Pattern, std::u16string_view Letters, Char Fallback)
{
    size_t i = 0;
    while (i < Pattern.size() && Letters.find(Pattern[i]) == std::u16string_view::npos) ++i;
    if (i == Pattern.size()) return Fallback;
    const Char field = Pattern[i];
    while (i < Pattern.size() && Pattern[i] == field) ++i;
    for (; i < Pattern.size(); ++i) {
        const Char c = Pattern[i];
        if (IsAsciiLetter(c) || c == u'\'') return Fallback;
        if (!IsLocaleBlank(c) && !IsDirectionMark(c)) return c;
    }
    return Fallback;
}

// A currency subpattern reduced to its parts: "$" the symbol, "1" the
// number, "-", "(" and ")", and " " for blanks; quoted text is left out.
std::string CurrencyShape(UnicodeStringView Pattern)
{
    std::string shape;
    bool quoted = false;
    for (const Char c : Pattern) {
        if (c == u'\'') quoted = !quoted;
        if (quoted || c == u'\'') continue;
        char part;
        if (c == u'\u00a4') part = '$';
        else if ((c >= u'0' && c <= u'9') || c == u'#' || c == u',' || c == u'.' || c == u'@') part = '1';
        else if (c == u'-' || c == u'(' || c == u')') part = static_cast<char>(c);
        else if (IsLocaleBlank(c)) part = ' ';
        else continue;
        if (shape.empty() || shape.back() != part) shape += part;
    }
    return shape;
}

// The layouts of CurrencyFormat and NegCurrFormat, by their numbers.
constexpr std::array<std::string_view, 4> PositiveCurrencyShapes = {"$1", "1$", "$ 1", "1 $"};
constexpr std::array<std::string_view, 16> NegativeCurrencyShapes = {
    "($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
    "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)",
};

template <size_t N>
int ShapeIndex(const std::array<std::string_view, N>& Shapes, std::string_view Shape)
{
    const auto at = std::find(Shapes.begin(), Shapes.end(), Shape);
    return at == Shapes.end() ? -1 : static_cast<int>(at - Shapes.begin());
}

// The currency layouts of an ICU currency pattern ("#,##0.00 ¤", "¤ #,##0.00;¤-#,##0.00");
// the settings keep theirs when the positive layout is none of the four.
void SetCurrencyLayout(TFormatSettings& Settings, UnicodeStringView Pattern)
{
    const size_t semicolon = Pattern.find(u';');
    const std::string positive = CurrencyShape(Pattern.substr(0, semicolon));
    const int format = ShapeIndex(PositiveCurrencyShapes, positive);
    if (format < 0) return;
    // Without a negative subpattern the minus goes before the positive one.
    int negative = semicolon == UnicodeStringView::npos
                       ? -1
                       : ShapeIndex(NegativeCurrencyShapes, CurrencyShape(Pattern.substr(semicolon + 1)));
    if (negative < 0) negative = ShapeIndex(NegativeCurrencyShapes, "-" + positive);
    Settings.CurrencyFormat = static_cast<uint8_t>(format);
    Settings.NegCurrFormat = static_cast<uint8_t>(negative);
}

// ---------------------------------------------------------------------------
// The settings of ICU locales.

// The program writes Latin digits, so its separators are those of the
// Latin numbering system, also where the locale's own digits are others
// (ar_SA, fa_IR: "." and "," rather than U+066B and U+066C). A name with
// keywords already (de_DE@collation=phonebook) takes one more.
std::string WithLatinDigits(std::string_view Locale)
{
    return std::string(Locale) + (Locale.find('@') == std::string_view::npos ? "@" : ";") + "numbers=latn";
}

void SetNumbers(TFormatSettings& Settings, const char* Locale)
{
    const TNumberSeparators separators = LocaleNumberSeparators(Locale);
    Settings.DecimalSeparator = separators.Decimal;
    Settings.ThousandSeparator = separators.Thousand;
    Settings.ListSeparator = Settings.DecimalSeparator == u',' ? u';' : u',';
}

void SetCurrency(TFormatSettings& Settings, const char* Locale)
{
    const TNumberFormat format = OpenNumberFormat(UNUM_CURRENCY, WithLatinDigits(Locale).c_str());
    if (!format) return;
    const UnicodeString symbol = NumberSymbol(format, UNUM_CURRENCY_SYMBOL);
    if (!symbol.empty()) Settings.CurrencyString = symbol;
    const int32_t decimals = Icu::Entry().unum_getAttribute(format.get(), UNUM_FRACTION_DIGITS);
    if (decimals >= 0 && decimals <= 18) Settings.CurrencyDecimals = static_cast<uint8_t>(decimals);
    SetCurrencyLayout(Settings, IcuText([&](UChar* b, int32_t c, UErrorCode* s) {
                          return Icu::Entry().unum_toPattern(format.get(), false, b, c, s);
                      }));
}

void SetDatesAndTimes(TFormatSettings& Settings, const char* LocaleName)
{
    // Dates are always of the Gregorian calendar: its patterns and month
    // names, also where the locale's own calendar is another (fa_IR, ar_SA).
    const std::string gregorian = std::string(LocaleName) + "@calendar=gregorian";
    const char* Locale = gregorian.c_str();
    const TDateFormat shortDate = OpenDateFormat(UDAT_NONE, UDAT_SHORT, Locale);
    const UnicodeString shortDatePattern = DatePattern(shortDate);
    const UnicodeString longDatePattern = DatePattern(OpenDateFormat(UDAT_NONE, UDAT_FULL, Locale));
    const UnicodeString shortTimePattern = DatePattern(OpenDateFormat(UDAT_SHORT, UDAT_NONE, Locale));
    const UnicodeString longTimePattern = DatePattern(OpenDateFormat(UDAT_MEDIUM, UDAT_NONE, Locale));
    if (shortDatePattern.empty() || longDatePattern.empty() || shortTimePattern.empty() || longTimePattern.empty())
        return;
    const Char dateSeparator = SeparatorAfter(shortDatePattern, u"yMLd", u'/');
    const Char timeSeparator = SeparatorAfter(longTimePattern, u"hHkK", u':');
    Settings.DateSeparator = dateSeparator;
    Settings.TimeSeparator = timeSeparator;
    // A short date with the year in four digits, so that it reads back as the same year.
    Settings.ShortDateFormat = IcuToDateTimeFormat(shortDatePattern, dateSeparator, timeSeparator, true);
    Settings.LongDateFormat = IcuToDateTimeFormat(longDatePattern, dateSeparator, timeSeparator, true);
    Settings.ShortTimeFormat = IcuToDateTimeFormat(shortTimePattern, dateSeparator, timeSeparator);
    Settings.LongTimeFormat = IcuToDateTimeFormat(longTimePattern, dateSeparator, timeSeparator);
    // Long names as a date writes them; short ones in the form that stands
    // alone ("Mär", "So"), as formats place them between separators.
    auto symbol = [&](UDateFormatSymbolType Type, int32_t Index) {
        return IcuText([&](UChar* b, int32_t c, UErrorCode* s) {
            return Icu::Entry().udat_getSymbols(shortDate.get(), Type, Index, b, c, s);
        });
    };
    auto names = [&](UnicodeString* Names, int Count, int First, UDateFormatSymbolType Type) {
        for (int i = 0; i < Count; ++i)
            if (UnicodeString name = symbol(Type, First + i); !name.empty()) Names[i] = std::move(name);
    };
    names(Settings.LongMonthNames, 12, 0, UDAT_MONTHS);
    names(Settings.ShortMonthNames, 12, 0, UDAT_STANDALONE_SHORT_MONTHS);
    // ICU counts weekdays from 1, Sunday.
    names(Settings.LongDayNames, 7, 1, UDAT_WEEKDAYS);
    names(Settings.ShortDayNames, 7, 1, UDAT_STANDALONE_SHORT_WEEKDAYS);
    if (UnicodeString am = symbol(UDAT_AM_PMS, 0); !am.empty()) Settings.TimeAMString = std::move(am);
    if (UnicodeString pm = symbol(UDAT_AM_PMS, 1); !pm.empty()) Settings.TimePMString = std::move(pm);
}

// The fixed record with each category that has an ICU locale filled from it.
TFormatSettings SettingsOf(const std::string& Numbers, const std::string& Money, const std::string& Times)
{
    TFormatSettings settings = InvariantFormatSettings();
    if (!Numbers.empty()) SetNumbers(settings, Numbers.c_str());
    if (!Money.empty()) SetCurrency(settings, Money.c_str());
    if (!Times.empty()) SetDatesAndTimes(settings, Times.c_str());
    return settings;
}

// ICU's names of the categories' locales, asked once per distinct name.
struct TCategoryLocales {
    std::string Numbers, Money, Times;
};

TCategoryLocales CategoryLocales(const char* Name)
{
    const bool fromEnvironment = !Name || !*Name;
    auto posix = [&](TLocaleCategory Category) { return fromEnvironment ? PosixLocaleName(Category) : std::string(Name); };
    const std::string numbers = posix(TLocaleCategory::lcNumeric);
    const std::string money = posix(TLocaleCategory::lcMonetary);
    const std::string times = posix(TLocaleCategory::lcTime);
    TCategoryLocales locales;
    locales.Numbers = IcuLocaleName(numbers);
    locales.Money = money == numbers ? locales.Numbers : IcuLocaleName(money);
    locales.Times = times == numbers ? locales.Numbers : times == money ? locales.Money : IcuLocaleName(times);
    return locales;
}

struct TUserLocale {
    TFormatSettings Settings;
    std::string Numbers;
};

TUserLocale& UserLocale()
{
    static TUserLocale user = [] {
        const TCategoryLocales locales = CategoryLocales(nullptr);
        return TUserLocale{SettingsOf(locales.Numbers, locales.Money, locales.Times), locales.Numbers};
    }();
    return user;
}

}  // namespace

std::string PosixLocaleName(TLocaleCategory Category)
{
    static constexpr const char* Variables[] = {"LC_NUMERIC", "LC_MONETARY", "LC_TIME", "LC_COLLATE", "LC_CTYPE"};
    const char* own = Variables[static_cast<size_t>(Category)];
    for (const char* variable : {"LC_ALL", own, "LANG"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return "C";
}

bool IsCLocaleName(std::string_view Name) noexcept
{
    return Name.empty() || Name == "C" || Name == "POSIX" || Name.starts_with("C.") || Name.starts_with("POSIX.");
}

std::string IcuLocaleName(std::string_view PosixName)
{
    if (IsCLocaleName(PosixName)) return {};
    // language[_territory][.codeset][@modifier]; the code set does not matter to text in UTF-16.
    const size_t end = PosixName.find_first_of(".@");
    std::string name(PosixName.substr(0, end));
    if (name.empty() || name.size() > 32 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return IsAsciiLetter(Char(c)) || (c >= '0' && c <= '9') || c == '_'; }))
        return {};
    const size_t at = PosixName.find('@');
    const std::string_view modifier = at == std::string_view::npos ? std::string_view() : PosixName.substr(at + 1);
    // The script modifiers name a script; the others (euro, valencia, ...) change nothing here.
    if (modifier == "latin" || modifier == "cyrillic") {
        const size_t underscore = name.find('_');
        name.insert(underscore == std::string::npos ? name.size() : underscore, modifier == "latin" ? "_Latn" : "_Cyrl");
    }
    // A locale ICU does not know falls back to the default or the root locale.
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = Icu::Entry().ures_open(nullptr, name.c_str(), &status);
    bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
    if (known) {
        const char* actual = Icu::Entry().ures_getLocaleByType(bundle, ULOC_ACTUAL_LOCALE, &status);
        known = U_SUCCESS(status) && actual && std::string_view(actual) != "root";
    }
    if (bundle) Icu::Entry().ures_close(bundle);
    return known ? name : std::string();
}

const std::string& NumbersLocale() { return UserLocale().Numbers; }

TNumberSeparators LocaleNumberSeparators(std::string_view IcuName)
{
    const TFormatSettings fixed = InvariantFormatSettings();
    TNumberSeparators separators{fixed.DecimalSeparator, fixed.ThousandSeparator};
    const TNumberFormat format = OpenNumberFormat(UNUM_DECIMAL, WithLatinDigits(IcuName).c_str());
    if (!format) return separators;
    const UnicodeString decimal = NumberSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL);
    const UnicodeString thousands = NumberSymbol(format, UNUM_GROUPING_SEPARATOR_SYMBOL);
    if (decimal.size() == 1) separators.Decimal = decimal[0];
    if (thousands.size() == 1) separators.Thousand = thousands[0];
    return separators;
}

TFormatSettings LocaleFormatSettings(const char* LocaleName)
{
    const TCategoryLocales locales = CategoryLocales(LocaleName);
    return SettingsOf(locales.Numbers, locales.Money, locales.Times);
}

TFormatSettings& FormatSettings() { return UserLocale().Settings; }

UnicodeString IcuToDateTimeFormat(UnicodeStringView Pattern, Char DateSeparator, Char TimeSeparator, bool FullYear)
{
    UnicodeString out, literal;
    auto flushLiteral = [&] {
        const bool quote = std::any_of(literal.begin(), literal.end(), [&](Char c) {
            return IsAsciiLetter(c) || c == u'"' || c == u'\'' || (c == u'/' && DateSeparator != u'/') ||
                   (c == u':' && TimeSeparator != u':');
        });
        if (!quote) {
            out += literal;
        } else {
            out += u'"';
            // A double quote stands between single quotes.
            for (const Char c : literal) out += c == u'"' ? UnicodeStringView(u"\"'\"'\"") : UnicodeStringView(&c, 1);
            out += u'"';
        }
        literal.clear();
    };
    const size_t n = Pattern.size();
    for (size_t i = 0; i < n;) {
        const Char c = Pattern[i];
        if (c == u'\'') {
            // '' is a quote, also between quotes; 'text' is literal.
            if (i + 1 < n && Pattern[i + 1] == u'\'') {
                literal += u'\'';
                i += 2;
                continue;
            }
            for (++i; i < n; ++i) {
                if (Pattern[i] != u'\'') {
                    literal += Pattern[i];
                } else if (i + 1 < n && Pattern[i + 1] == u'\'') {
                    literal += u'\'';
                    ++i;
                } else {
                    break;
                }
            }
            ++i;
            continue;
        }
        if (!IsAsciiLetter(c)) {
            literal += c;
            ++i;
            continue;
        }
        size_t count = 1;
        while (i + count < n && Pattern[i + count] == c) ++count;
        i += count;
        const char16_t* field = nullptr;
        switch (c) {
        case u'y': case u'Y': case u'u': case u'U': case u'r':
            field = count == 2 && !FullYear ? u"yy" : u"yyyy";
            break;
        case u'M': case u'L':
            field = count == 1 ? u"M" : count == 2 ? u"MM" : count == 4 ? u"MMMM" : u"MMM";
            break;
        case u'd': field = count == 1 ? u"d" : u"dd"; break;
        case u'E': field = count == 4 ? u"dddd" : u"ddd"; break;
        case u'c': case u'e':   // one or two letters: the weekday's number
            if (count >= 3) field = count == 4 ? u"dddd" : u"ddd";
            break;
        case u'h': case u'H': case u'k': case u'K': field = count == 1 ? u"h" : u"hh"; break;
        case u'm': field = count == 1 ? u"n" : u"nn"; break;
        case u's': field = count == 1 ? u"s" : u"ss"; break;
        case u'S': field = u"zzz"; break;
        case u'a': case u'b': case u'B': field = u"AMPM"; break;
        default: break;
        }
        if (!field) {
            if (!literal.empty()) literal.pop_back();
            continue;
        }
        flushLiteral();
        out += field;
    }
    flushLiteral();
    const size_t first = out.find_first_not_of(u' ');
    if (first == UnicodeString::npos) return {};
    return out.substr(first, out.find_last_not_of(u' ') - first + 1);
}

}  // namespace Rtl
