// Delphi-compatible formatting: the format settings record and its global
// instance, the argument record of `array of const`, Format with Delphi's
// format language, and the float and currency conversions to and from text
// (FloatToStr, FloatToStrF, FormatFloat, CurrToStr, StrToFloat, StrToCurr).
// Digits are produced by correctly rounded conversions, never by printf.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include "Rtl/Currency.h"
#include "Rtl/Types.h"

namespace Rtl {

class TObject;
struct TClassInfo;
struct IInterface;

// Separators, currency layout, date and time formats and names. Char fields
// hold 0 for "none" (a thousand separator of 0 inserts nothing).
struct TFormatSettings {
    UnicodeString CurrencyString;
    uint8_t CurrencyFormat = 0;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    uint8_t NegCurrFormat = 0;      // 0..15 as Delphi's
    Char ThousandSeparator = u',';
    Char DecimalSeparator = u'.';
    uint8_t CurrencyDecimals = 2;
    Char DateSeparator = u'/';
    Char TimeSeparator = u':';
    Char ListSeparator = u',';
    UnicodeString ShortDateFormat;
    UnicodeString LongDateFormat;
    UnicodeString TimeAMString;
    UnicodeString TimePMString;
    UnicodeString ShortTimeFormat;
    UnicodeString LongTimeFormat;
    UnicodeString ShortMonthNames[12];
    UnicodeString LongMonthNames[12];
    UnicodeString ShortDayNames[7];  // [0] is Sunday
    UnicodeString LongDayNames[7];
    uint16_t TwoDigitYearCenturyWindow = 50;

    bool operator==(const TFormatSettings&) const = default;
};

// The settings that do not depend on a locale, the fixed English record:
// '.' decimal, ',' thousands, "\u00a4" currency, "MM/dd/yyyy", English names.
TFormatSettings InvariantFormatSettings();
// Settings built through ICU from a POSIX locale name ("de_DE.UTF-8"), or
// with "" from the environment, per category (Locale.h): numbers, currency,
// dates and times. A category whose locale is C or POSIX, or one ICU does
// not know, keeps the invariant values.
TFormatSettings LocaleFormatSettings(const char* localeName);
// The program's settings, LocaleFormatSettings("") built on the first call
// (the units' registration at start-up) and the same record ever after.
TFormatSettings& FormatSettings();

// ---------------------------------------------------------------------------
// Arguments of `array of const`. The ordinals are Delphi's vt* codes.

enum class TVarType : uint8_t {
    vtInteger = 0, vtBoolean = 1, vtChar = 2, vtExtended = 3, vtPointer = 5, vtPChar = 6,
    vtObject = 7, vtClass = 8, vtWideChar = 9, vtPWideChar = 10, vtAnsiString = 11,
    vtCurrency = 12, vtVariant = 13, vtInterface = 14, vtInt64 = 16, vtUnicodeString = 17,
};
using enum TVarType;

struct TVarRec;
// Turns a variant argument into one of the kinds `wanted` (vtInt64,
// vtExtended or vtUnicodeString) for the specifier that reads it; text may
// be kept in `scratch`. Answers false when the variant cannot serve.
using TVariantResolver = bool (*)(const void* variant, TVarType wanted, TVarRec& out, UnicodeString& scratch);

// One argument: a tagged view of the caller's value. Strings are not copied,
// so a TVarRec must not outlive what it was built from (arguments in a braced
// list live until the end of the full expression).
struct TVarRec {
    union {
        int32_t VInteger;
        int64_t VInt64;
        double VExtended;
        int64_t VCurrency;   // Currency raw value
        bool VBoolean;
        AnsiChar VChar;
        Char VWideChar;
        const void* VPointer;
        const TObject* VObject;
        const TClassInfo* VClass;
        const IInterface* VInterface;
        struct { const Char* Data; size_t Length; } VUnicode;
        struct { const AnsiChar* Data; size_t Length; } VAnsi;
        struct { const void* Data; TVariantResolver Resolve; } VVariant;
    };
    TVarType VType;
    bool VUnsigned = false;                  // of VInteger, VInt64: "%d" shows no sign
    TCodePage VCodePage = CP_WINDOWS_1252;   // of VAnsi

    TVarRec(bool v) noexcept : VBoolean(v), VType(vtBoolean) {}
    TVarRec(AnsiChar v) noexcept : VChar(v), VType(vtChar) {}
    TVarRec(Char v) noexcept : VWideChar(v), VType(vtWideChar) {}
    // Integers up to 32 bits are vtInteger, wider ones vtInt64, as Delphi
    // passes them; unsigned ones are stored bit for bit and marked, so that
    // "%d" shows the value they hold, never a negative number.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                 !std::is_same_v<T, char16_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char32_t> &&
                 !std::is_same_v<T, wchar_t>)
    TVarRec(T v) noexcept
    {
        if constexpr (sizeof(T) <= 4) {
            VInteger = static_cast<int32_t>(v);
            VType = vtInteger;
        } else {
            VInt64 = static_cast<int64_t>(v);
            VType = vtInt64;
        }
        VUnsigned = std::is_unsigned_v<T>;
    }
    TVarRec(double v) noexcept : VExtended(v), VType(vtExtended) {}
    TVarRec(float v) noexcept : VExtended(v), VType(vtExtended) {}
    TVarRec(long double v) noexcept : VExtended(static_cast<double>(v)), VType(vtExtended) {}
    TVarRec(Currency v) noexcept : VCurrency(v.raw), VType(vtCurrency) {}
    TVarRec(const Char* v) noexcept : VUnicode{v, v ? std::char_traits<Char>::length(v) : 0}, VType(vtPWideChar) {}
    TVarRec(UnicodeStringView v) noexcept : VUnicode{v.data(), v.size()}, VType(vtUnicodeString) {}
    TVarRec(const UnicodeString& v) noexcept : VUnicode{v.data(), v.size()}, VType(vtUnicodeString) {}
    TVarRec(const AnsiChar* v) noexcept : VAnsi{v, v ? std::char_traits<AnsiChar>::length(v) : 0}, VType(vtPChar) {}
    TVarRec(std::string_view v) noexcept : VAnsi{v.data(), v.size()}, VType(vtAnsiString) {}
    TVarRec(const AnsiString& v) noexcept : VAnsi{v.data(), v.size()}, VType(vtAnsiString), VCodePage(v.CodePage()) {}
    TVarRec(const void* v) noexcept : VPointer(v), VType(vtPointer) {}
    TVarRec(std::nullptr_t) noexcept : VPointer(nullptr), VType(vtPointer) {}
    TVarRec(const TObject* v) noexcept : VObject(v), VType(vtObject) {}
    TVarRec(const TClassInfo* v) noexcept : VClass(v), VType(vtClass) {}
    TVarRec(const IInterface* v) noexcept : VInterface(v), VType(vtInterface) {}

    static TVarRec Variant(const void* variant, TVariantResolver resolve) noexcept
    {
        TVarRec r(nullptr);
        r.VVariant = {variant, resolve};
        r.VType = vtVariant;
        return r;
    }
};

// ---------------------------------------------------------------------------
// Format: "%[index:][-][width][.prec]type", types d u e f g n m p s x.
// A bad specifier or an argument of the wrong kind raises EConvertError
// "Format '%s' invalid or incompatible with argument"; a missing argument
// "No argument for format '%s'". A width or precision that would take the
// result past MaxStringLength raises EOutOfMemory before anything is allocated.

UnicodeString Format(UnicodeStringView fmt, std::initializer_list<TVarRec> args);
UnicodeString Format(UnicodeStringView fmt, std::initializer_list<TVarRec> args, const TFormatSettings& fs);
UnicodeString Format(UnicodeStringView fmt, std::span<const TVarRec> args);
UnicodeString Format(UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs);
// Appends to `out`: no allocation when `out` has room. A result that may
// be long is measured first (FormattedLength), so that one past
// MaxStringLength is refused before any of it is built.
void FormatAppend(UnicodeString& out, UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs);
// The length of Format's result, worked out without building its long
// parts; raises as Format does.
size_t FormattedLength(UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs);
// The same over code page 1252 text (characters outside it become '?').
// The result is in the code page of fmt.
AnsiString AnsiFormat(const AnsiString& fmt, std::initializer_list<TVarRec> args);
AnsiString AnsiFormat(const AnsiString& fmt, std::span<const TVarRec> args, const TFormatSettings& fs);

// ---------------------------------------------------------------------------
// Floats and currency as text.

enum class TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
using enum TFloatFormat;

// Precision is capped at 17 significant digits for double, 19 for Currency;
// Digits at 18 (fixed kinds) or 4 (exponent digits). Infinities and NaN are
// "INF", "-INF" and "NAN"; a value that rounds to zero has no minus sign.
UnicodeString FloatToStr(double value);
UnicodeString FloatToStr(double value, const TFormatSettings& fs);
UnicodeString FloatToStrF(double value, TFloatFormat format, int precision, int digits);
UnicodeString FloatToStrF(double value, TFloatFormat format, int precision, int digits, const TFormatSettings& fs);
void AppendFloat(UnicodeString& out, double value, TFloatFormat format, int precision, int digits,
                 const TFormatSettings& fs);
// Sections "pos;neg;zero" of # 0 . , E+ E- e+ e- and quoted literals.
// Doubles are rounded to 15 significant digits first.
UnicodeString FormatFloat(UnicodeStringView format, double value);
UnicodeString FormatFloat(UnicodeStringView format, double value, const TFormatSettings& fs);
UnicodeString FormatCurr(UnicodeStringView format, Currency value);
UnicodeString FormatCurr(UnicodeStringView format, Currency value, const TFormatSettings& fs);
UnicodeString CurrToStr(Currency value);
UnicodeString CurrToStr(Currency value, const TFormatSettings& fs);
UnicodeString CurrToStrF(Currency value, TFloatFormat format, int digits);
UnicodeString CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs);

// Text to number: blanks around, optional sign, digits with the settings'
// decimal separator, optional exponent. StrToFloat and StrToCurr raise
// EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(UnicodeStringView s, double& value);
bool TryStrToFloat(UnicodeStringView s, double& value, const TFormatSettings& fs);
double StrToFloat(UnicodeStringView s);
double StrToFloat(UnicodeStringView s, const TFormatSettings& fs);
// Exact decimal parse, banker's rounding at the fifth decimal, range
// -922337203685477.5808 .. 922337203685477.5807.
bool TryStrToCurr(UnicodeStringView s, Currency& value);
bool TryStrToCurr(UnicodeStringView s, Currency& value, const TFormatSettings& fs);
Currency StrToCurr(UnicodeStringView s);
Currency StrToCurr(UnicodeStringView s, const TFormatSettings& fs);
// A number (0 False, any other True) as StrToFloat reads it, else "True"
// or "False" with ASCII case ignored; anything else raises EConvertError
// "'%s' is not a valid boolean value".
bool TryStrToBool(UnicodeStringView s, bool& value);
bool StrToBool(UnicodeStringView s);

inline constexpr UnicodeStringView SInvalidFormat = u"Format '%s' invalid or incompatible with argument";
inline constexpr UnicodeStringView SArgumentMissing = u"No argument for format '%s'";
inline constexpr UnicodeStringView SInvalidFloat = u"'%s' is not a valid floating point value";
inline constexpr UnicodeStringView SInvalidBoolean = u"'%s' is not a valid boolean value";

}  // namespace Rtl
