// Delphi-compatible formatting. Every number passes through one decimal
// record (sign, digits, exponent) built by correctly rounded conversions
// (std::to_chars / std::from_chars, exact digits for Currency); the text
// forms of FloatToText, FormatFloat and Format are written from that record
// straight into the caller's string.
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "Rtl/Exceptions.h"

namespace Rtl {

namespace {

// ---------------------------------------------------------------------------
// Small text helpers.

void PutAscii(UnicodeString& out, const char* s, size_t n)
{
    // The string grows once and is then filled by index. The cast to unsigned char keeps a byte of
    // 0x80 or more from being sign-extended into the wide character.
    size_t at = out.size();
    out.resize(at + n);
    for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<unsigned char>(s[i]);
}

void PutAscii(UnicodeString& out, std::string_view s) { PutAscii(out, s.data(), s.size()); }

void PutCp1252(UnicodeString& out, const AnsiChar* s, size_t n) { out += AnsiToUnicode(std::string_view(s, n)); }

// ---------------------------------------------------------------------------
// The decimal record: value = 0.D1D2...Dn x 10^Exponent, no trailing zeros;
// Count 0 is zero.

enum class Special : uint8_t { None, Inf, NaN };

// 1234.5 is held as digits 12345 with Exponent 4, and 0.05 as digit 5 with Exponent -1. The array
// has room to spare: a double gives 17 digits and a Currency at most 19.
struct FloatRec {
    bool Negative = false;
    Special Kind = Special::None;
    int Exponent = 0;
    int Count = 0;
    char Digits[24] = {};

    // Run after each conversion and rounding, so that Count alone tells whether digits are left.
    // Negative is not cleared here, so a writer that must not print "-0" tests Count as well as
    // the sign.
    void Trim()
    {
        while (Count > 0 && Digits[Count - 1] == '0') --Count;
        if (Count == 0) Exponent = 0;
    }
};

constexpr int kDoublePrecision = 17;
constexpr int kCurrencyPrecision = 19;

// A negative zero comes back with Negative set and Count 0. The sign of a NaN is dropped, that of
// an infinity is kept for PutSpecial.
FloatRec FromDouble(double v)
{
    FloatRec r;
    r.Negative = std::signbit(v);
    if (std::isnan(v)) {
        r.Kind = Special::NaN;
        r.Negative = false;
        return r;
    }
    if (std::isinf(v)) {
        r.Kind = Special::Inf;
        return r;
    }
    if (v == 0) return r;
    // 17 significant digits identify every double and are correctly rounded.
    char buf[40];
    // The precision counts the digits after the point, so 16 there gives 17 in all. The text has
    // the form d.ddde+XX, which the lines below take apart.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, kDoublePrecision - 1);
    const char* p = buf;
    r.Digits[r.Count++] = *p++;
    if (*p == '.') ++p;
    while (p < res.ptr && *p != 'e') r.Digits[r.Count++] = *p++;
    int e = 0;
    // std::from_chars accepts a minus but no plus, so the 'e' and a plus sign are stepped over
    // first.
    std::from_chars(p + 1 + (p[1] == '+'), res.ptr, e);
    // The text has one digit before its point and the record has none, hence one more: 1234.5
    // prints as 1.2345...e+03 and gets Exponent 4.
    r.Exponent = e + 1;
    r.Trim();
    return r;
}

FloatRec FromCurrency(Currency c)
{
    FloatRec r;
    r.Negative = c.raw < 0;
    // The negation is done on the unsigned value, so the least int64_t, which has no positive
    // counterpart, still yields its magnitude.
    uint64_t mag = r.Negative ? 0 - static_cast<uint64_t>(c.raw) : static_cast<uint64_t>(c.raw);
    if (mag == 0) {
        r.Negative = false;
        return r;
    }
    auto res = std::to_chars(r.Digits, r.Digits + sizeof r.Digits, mag);
    r.Count = static_cast<int>(res.ptr - r.Digits);
    // The raw value counts ten-thousandths, so the point lies four digits from its end. 12.5 is
    // raw 125000: six digits, Exponent 2, trimmed to 125.
    r.Exponent = r.Count - 4;
    r.Trim();
    return r;
}

// Keeps n significant digits, rounding half away from zero on the digits.
void RoundDigits(FloatRec& r, long n)
{
    // Nothing is cut when the record already has n digits or fewer. This also ensures that
    // Digits[n] below is a real digit.
    if (r.Count <= n) return;
    // A negative n means the first digit lies at least one place beyond the first one dropped, so
    // the value is under half a unit. 0.04 to no decimals has Exponent -1, thus n is -1, and it
    // becomes zero.
    if (n < 0) {
        r.Count = 0;
        r.Exponent = 0;
        return;
    }
    bool up = r.Digits[n] >= '5';
    r.Count = static_cast<int>(n);
    if (up) {
        int i = r.Count - 1;
        while (i >= 0 && r.Digits[i] == '9') --i;
        // All kept digits were nines, or none were kept, so the carry makes a new leading 1. 9.99
        // to one decimal becomes digit 1 with Exponent 2, which is 10; 0.6 to no decimals becomes
        // 1 the same way.
        if (i < 0) {
            r.Digits[0] = '1';
            r.Count = 1;
            ++r.Exponent;
        } else {
            ++r.Digits[i];
            // The nines passed over have turned into zeros, so they are cut off: 1996 kept to
            // three digits becomes the single digit 2 with Exponent 4.
            r.Count = i + 1;
        }
    }
    // Rounding down can leave zeros at the end (1004 to three digits gives 100) or no digits at
    // all, and both must return to the trimmed form.
    r.Trim();
}

// Rounds to the coarser of `precision` significant digits and `decimals`
// places after the point, as Delphi's FloatToDecimal.
void ToDecimal(FloatRec& r, int precision, int decimals)
{
    if (r.Kind != Special::None || r.Count == 0) return;
    // Places after the point become a count of significant digits by adding Exponent. For 1234.567
    // with precision 15 and 2 decimals, min(15, 4 + 2) keeps six digits, 1234.57. Callers that
    // want only the precision to count pass 9999 decimals.
    RoundDigits(r, std::min<long>(precision, static_cast<long>(r.Exponent) + decimals));
}

// ---------------------------------------------------------------------------
// FloatToText.

struct Writer {
    // Both members are references, so a Writer must not outlive the string and settings it was
    // made with. It is built on the spot for one number.
    UnicodeString& out;
    const TFormatSettings& fs;

    void Put(char c) { out += static_cast<Char>(static_cast<unsigned char>(c)); }
    void PutChar(Char c)
    {
        // A separator of 0 in the settings means none, and nothing is written for it.
        if (c) out += c;
    }
    // Any index outside the record reads as '0'. That supplies the zeros between the point and the
    // first digit as well as the trailing ones Trim removed, so callers need no range checks.
    void PutDigit(const FloatRec& r, long idx) { Put(idx >= 0 && idx < r.Count ? r.Digits[idx] : '0'); }
    void PutExponent(int e, bool forceSign, int minDigits)
    {
        if (e < 0) Put('-');
        else if (forceSign) Put('+');
        char buf[16];
        auto res = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
        // Zeros fill up to minDigits, but a longer exponent is never cut: 5 with a forced sign and
        // three digits gives "+005".
        for (long k = res.ptr - buf; k < minDigits; ++k) Put('0');
        PutAscii(out, buf, static_cast<size_t>(res.ptr - buf));
    }
    // Integer part (at least "0"), with thousand separators when asked.
    void PutIntegerPart(const FloatRec& r, bool thousands)
    {
        if (r.Exponent <= 0) {
            Put('0');
            return;
        }
        for (int i = 0; i < r.Exponent; ++i) {
            PutDigit(r, i);
            // The count of integer digits still to come decides on the separator, so the groups
            // line up from the point: in 1234567 it follows the 1 (six left) and the 4 (three
            // left).
            int left = r.Exponent - 1 - i;
            if (thousands && left > 0 && left % 3 == 0) PutChar(fs.ThousandSeparator);
        }
    }
};

// Returns true when the text is complete. Callers must ask this first, because infinity and NaN
// have Count 0 and would otherwise print as zero.
bool PutSpecial(Writer& w, const FloatRec& r)
{
    if (r.Kind == Special::None) return false;
    if (r.Kind == Special::NaN) PutAscii(w.out, "NAN");
    else PutAscii(w.out, r.Negative ? "-INF" : "INF");
    return true;
}

void General(Writer& w, FloatRec r, int precision, int digits)
{
    ToDecimal(r, precision, 9999);
    // Tested after rounding and before the sign, so zero is written as a bare "0", also for a
    // negative zero.
    if (r.Count == 0) {
        w.Put('0');
        return;
    }
    if (r.Negative) w.Put('-');
    if (r.Exponent > precision || r.Exponent < -3) {
        w.Put(r.Digits[0]);
        if (r.Count > 1) {
            w.PutChar(w.fs.DecimalSeparator);
            for (int i = 1; i < r.Count; ++i) w.Put(r.Digits[i]);
        }
        w.Put('E');
        w.PutExponent(r.Exponent - 1, false, digits);
        return;
    }
    w.PutIntegerPart(r, false);
    if (r.Count > r.Exponent) {
        w.PutChar(w.fs.DecimalSeparator);
        // The loop starts at the point when the value is below 1: for 0.0012 (digits 12, Exponent
        // -2) indexes -2 and -1 read as zeros and then come 1 and 2. Above 1, indexes below
        // Exponent are passed over because PutIntegerPart wrote them.
        for (int i = std::min(r.Exponent, 0); i < r.Count; ++i)
            if (i >= r.Exponent) w.PutDigit(r, i);
            else if (i < 0) w.Put('0');   // zeros between the point and the first digit
    }
}

// Always writes exactly precision digits, filled up with zeros, and a signed exponent: 1234.5 with
// precision 5 and three exponent digits gives "1.2345E+003". With precision 1 there is no
// separator.
void Exponential(Writer& w, FloatRec r, int precision, int digits)
{
    ToDecimal(r, precision, 9999);
    if (r.Negative && r.Count > 0) w.Put('-');
    w.PutDigit(r, 0);
    if (precision > 1) {
        w.PutChar(w.fs.DecimalSeparator);
        for (int i = 1; i < precision; ++i) w.PutDigit(r, i);
    }
    w.Put('E');
    // Zero has no meaningful Exponent, and subtracting one from its 0 would print -1, so the
    // exponent is given as 0.
    w.PutExponent(r.Count > 0 ? r.Exponent - 1 : 0, true, digits);
}

// Delphi's currency layouts: '$' the currency string, '1' the number.
constexpr const char* kPosCurr[4] = {"$1", "1$", "$ 1", "1 $"};
// Any character other than '$' and '1' is copied as it stands. The minus or the brackets are part
// of the layout, so the number itself is written without a sign.
constexpr const char* kNegCurr[16] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)", "-1$",  "1-$",   "1$-",
                                      "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};

// Writes the magnitude only and does not round: the record must already be rounded to this many
// decimals, or the digits beyond them would simply be cut. The caller takes care of the sign.
void FixedBody(Writer& w, const FloatRec& r, int digits, bool thousands)
{
    w.PutIntegerPart(r, thousands);
    if (digits > 0) {
        w.PutChar(w.fs.DecimalSeparator);
        for (int i = 0; i < digits; ++i) w.PutDigit(r, static_cast<long>(r.Exponent) + i);
    }
}

void FloatToText(Writer& w, FloatRec r, TFloatFormat format, int precision, int digits, int maxPrecision)
{
    if (PutSpecial(w, r)) return;
    // With at least one digit guaranteed, General and Exponential can rely on a first digit, and
    // the upper bound is what the source type can hold.
    precision = std::clamp(precision, 1, maxPrecision);
    switch (format) {
    case ffGeneral:
        General(w, r, precision, std::clamp(digits, 0, 4));
        return;
    case ffExponent:
        Exponential(w, r, precision, std::clamp(digits, 0, 4));
        return;
    case ffFixed:
    case ffNumber:
    case ffCurrency:
        break;
    }
    digits = std::clamp(digits, 0, 18);
    // The fallback to General needs the number as it was, since the call below rounds r to the
    // fixed layout and a second rounding on top could change the result.
    FloatRec g = r;
    ToDecimal(r, precision, digits);
    // More integer digits than the precision allows cannot be shown truthfully in a fixed layout,
    // so scientific form takes over: 12345 with precision 3 gives "1.23E4". It is checked after
    // rounding, as a carry may add an integer digit.
    if (r.Exponent > precision) {
        General(w, g, precision, 0);
        return;
    }
    // Decided after rounding, so that -0.001 with two decimals prints "0.00" and not "-0.00".
    bool neg = r.Negative && r.Count > 0;
    if (format != ffCurrency) {
        if (neg) w.Put('-');
        FixedBody(w, r, digits, format == ffNumber);
        return;
    }
    // The masks keep the index inside the tables of 16 and 4 layouts whatever number the settings
    // hold.
    const char* layout = neg ? kNegCurr[w.fs.NegCurrFormat & 15] : kPosCurr[w.fs.CurrencyFormat & 3];
    for (const char* p = layout; *p; ++p) {
        if (*p == '$') w.out += w.fs.CurrencyString;
        else if (*p == '1') FixedBody(w, r, digits, true);
        else w.Put(*p);
    }
}

// ---------------------------------------------------------------------------
// FormatFloat.

struct SectionInfo {
    // As an example, "#,##0.00" gives DigitCount 6, DecimalIndex 4, FirstDigit 3 and LastDigit 6.
    int DigitCount = 0;      // placeholders '#' and '0'
    int DecimalIndex = -1;   // placeholders before the first '.'
    int FirstDigit = INT_MAX;   // index of the first '0'
    int LastDigit = 0;       // one past the index of the last '0'
    bool Scientific = false;
    bool ThousandSep = false;
};

// The section text up to ';' (quotes respected); index 0..2.
UnicodeStringView FindSection(UnicodeStringView fmt, int index)
{
    size_t start = 0;
    // Holds the quote character that opened the current literal, or 0 outside one. The other kind
    // of quote inside it is plain text, and a quote that is never closed runs to the end, so a ';'
    // after it separates nothing.
    Char quote = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        Char c = fmt[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            if (index == 0) return fmt.substr(start, i - start);
            --index;
            start = i + 1;
        }
    }
    // Too few sections give an empty view, the same as a section left blank; FormatFloatRec treats
    // the two alike.
    return index == 0 ? fmt.substr(start) : UnicodeStringView();
}

// Measures a section before ApplySection writes it, since rounding and the first placeholder
// depend on totals known only at the end. Both must read quotes, the exponent and placeholders in
// the same way, or their placeholder indexes drift apart.
SectionInfo ScanSection(UnicodeStringView s, const TFormatSettings& fs)
{
    SectionInfo info;
    for (size_t i = 0; i < s.size(); ++i) {
        Char c = s[i];
        switch (c) {
        case u'#':
            ++info.DigitCount;
            break;
        case u'0':
            info.FirstDigit = std::min(info.FirstDigit, info.DigitCount);
            ++info.DigitCount;
            info.LastDigit = info.DigitCount;
            break;
        case u'.':
            if (info.DecimalIndex < 0) info.DecimalIndex = info.DigitCount;
            break;
        case u',':
            // A comma anywhere in the section turns grouping on for the whole integer part; its
            // position does not matter.
            info.ThousandSep = fs.ThousandSeparator != 0;
            break;
        case u'e':
        case u'E':
            // Only an E followed by a sign is an exponent, otherwise it is literal text. The zeros
            // after it set the exponent's width, so they are skipped here and not counted as
            // placeholders.
            if (i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
                info.Scientific = true;
                ++i;
                while (i + 1 < s.size() && s[i + 1] == u'0') ++i;
            }
            break;
        case u'\'':
        case u'"': {
            size_t j = s.find(c, i + 1);
            // An unclosed quote moves the index to the end, which finishes the scan.
            i = j == UnicodeStringView::npos ? s.size() : j;
            break;
        }
        default:
            break;
        }
    }
    // Without a point every placeholder belongs to the integer part.
    if (info.DecimalIndex < 0) info.DecimalIndex = info.DigitCount;
    return info;
}

void ApplySection(Writer& w, UnicodeStringView s, const SectionInfo& info, const FloatRec& r, bool minus)
{
    if (minus) w.Put('-');
    // The number of digits that go before the point. In scientific form the format fixes it:
    // "0.00E+00" with 1234.5 puts one digit there and gives "1.23E+03". Otherwise it is the
    // number's own Exponent.
    const long eInt = info.Scientific ? info.DecimalIndex : r.Exponent;
    const long intDigits = std::max(eInt, 0L);
    const int decIdx = info.DecimalIndex;
    int k = 0;   // placeholder index
    bool pendingDecimal = false;
    bool decimalSeen = false;

    auto putInt = [&](long p) {   // integer position p, 1-based from the point
        w.PutDigit(r, eInt - p);
        // Position 1 is the units digit, so a separator follows positions 4, 7 and so on, but not
        // the last digit.
        if (info.ThousandSep && p > 1 && (p - 1) % 3 == 0) w.PutChar(w.fs.ThousandSeparator);
    };
    auto putExcess = [&](long downTo) {   // digits beyond the placeholders
        for (long p = intDigits; p > downTo; --p) putInt(p);
    };

    for (size_t i = 0; i < s.size(); ++i) {
        Char c = s[i];
        switch (c) {
        case u'#':
        case u'0':
            if (k < decIdx) {
                long p = decIdx - k;
                // The first integer placeholder also takes the digits there is no placeholder for,
                // so a number is never cut on the left: "0" with 1234 writes 1, 2, 3 here and 4
                // just below.
                if (k == 0) putExcess(decIdx);
                if (p <= intDigits) putInt(p);
                else if (k >= info.FirstDigit) {
                    w.Put('0');
                    if (info.ThousandSep && p > 1 && (p - 1) % 3 == 0) w.PutChar(w.fs.ThousandSeparator);
                }
            } else {
                if (k == decIdx && decIdx == 0 && !decimalSeen) putExcess(0);
                long idx = eInt + (k - decIdx);
                // A decimal is written while the number has digits left or a '0' stands here or
                // further on. "0.##" thus gives "1.5" for 1.5, and "0.0#" gives "1.0" for 1.
                if (idx < r.Count || k < info.LastDigit) {
                    // The separator waits for the first decimal really written, so "0.##" with 1
                    // gives "1" without a dangling point.
                    if (pendingDecimal) {
                        w.PutChar(w.fs.DecimalSeparator);
                        pendingDecimal = false;
                    }
                    w.PutDigit(r, idx);
                }
            }
            ++k;
            break;
        case u'.':
            if (!decimalSeen) {
                decimalSeen = true;
                // With no placeholder before the point the integer digits have nowhere else to go:
                // ".00" with 12.5 writes 12 here and then ".50".
                if (decIdx == 0) putExcess(0);
                pendingDecimal = true;
            }
            break;
        case u',':
            break;
        case u'e':
        case u'E':
            if (i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
                bool forceSign = s[i + 1] == u'+';
                w.out += c;
                ++i;
                int zeros = 0;
                while (i + 1 < s.size() && s[i + 1] == u'0') {
                    ++i;
                    ++zeros;
                }
                // The digits before the point use up DecimalIndex powers of ten, and the exponent
                // names the rest: 1234.5 has Exponent 4, so one leading placeholder leaves 3.
                int e = r.Count > 0 ? static_cast<int>(r.Exponent - info.DecimalIndex) : 0;
                w.PutExponent(e, forceSign, std::min(zeros, 4));
            } else {
                w.out += c;
            }
            break;
        case u'\'':
        case u'"': {
            size_t j = s.find(c, i + 1);
            size_t end = j == UnicodeStringView::npos ? s.size() : j;
            // The quoted text goes out without its quotes. The index is then left on the closing
            // quote, which the loop steps over.
            w.out.append(s.substr(i + 1, end - i - 1));
            i = end;
            break;
        }
        default:
            w.out += c;
            break;
        }
    }
}

void FormatFloatRec(Writer& w, UnicodeStringView fmt, const FloatRec& value, int maxPrecision)
{
    if (PutSpecial(w, value)) return;
    // Section 0 is for positive numbers, 1 for negative ones and 2 for zero. A section that is
    // missing or empty falls back to the first.
    int index = value.Count == 0 ? 2 : value.Negative ? 1 : 0;
    UnicodeStringView section = FindSection(fmt, index);
    if (index > 0 && section.empty()) {
        index = 0;
        section = FindSection(fmt, 0);
    }
    SectionInfo info = ScanSection(section, w.fs);
    FloatRec r = value;
    // In scientific form the placeholders count significant digits. Otherwise only those after the
    // point limit the decimals, because surplus integer digits are written anyway.
    if (info.Scientific) ToDecimal(r, std::clamp(info.DigitCount, 1, maxPrecision), 9999);
    else ToDecimal(r, maxPrecision, info.DigitCount - info.DecimalIndex);
    // A number that is not zero may round to zero, and then it is shown by the zero section if
    // there is one: 0.001 in "0.00;;none" gives "none".
    if (r.Count == 0 && index != 2) {
        UnicodeStringView zero = FindSection(fmt, 2);
        if (!zero.empty()) {
            index = 2;
            section = zero;
            info = ScanSection(section, w.fs);
        }
    }
    // A minus is added only when a negative number uses the first section, as the second one
    // brings its own marks: -1.5 gives "-1.5" in "0.0" but "(1.5)" in "0.0;(0.0)". A number
    // rounded to zero gets none.
    ApplySection(w, section, info, r, index == 0 && r.Negative && r.Count > 0);
}

// ---------------------------------------------------------------------------
// Text to number.

struct NumberText {
    bool Negative = false;
    // Both are views into the scanned text, so that text must live until the conversion is done.
    UnicodeStringView Int, Frac;   // digit runs
    int64_t Exp = 0;               // saturated at +-ExponentBound
};

// An exponent this far out puts any text that fits in memory out of range
// of both kinds, whatever its digits; beyond it no digit of the exponent
// changes the answer, so it is read no further.
constexpr int64_t ExponentBound = int64_t{1} << 50;

bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

// Accepts spaces, a sign, digits, the separator with more digits, an exponent and spaces again.
// ".5" and "5." pass, a lone "." does not, and thousand separators are refused. The fields of t
// may be partly filled when the result is false.
bool ScanNumber(UnicodeStringView s, Char decimalSeparator, NumberText& t)
{
    size_t i = 0, n = s.size();
    while (i < n && s[i] == u' ') ++i;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) t.Negative = s[i++] == u'-';
    size_t a = i;
    while (i < n && IsDigit(s[i])) ++i;
    t.Int = s.substr(a, i - a);
    // The second test keeps a setting of 0 from matching a zero character in the text.
    if (i < n && s[i] == decimalSeparator && decimalSeparator) {
        size_t b = ++i;
        while (i < n && IsDigit(s[i])) ++i;
        t.Frac = s.substr(b, i - b);
    }
    if (t.Int.empty() && t.Frac.empty()) return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        bool neg = false;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
        // An 'e' needs at least one digit after it: "1e" and "1e+" fail instead of being read as
        // 1.
        if (i >= n || !IsDigit(s[i])) return false;
        // The cap is applied at each digit, so the product never comes near the limit of int64_t
        // however long the exponent is.
        int64_t e = 0;
        while (i < n && IsDigit(s[i])) e = std::min(e * 10 + (s[i++] - u'0'), ExponentBound);
        t.Exp = neg ? -e : e;
    }
    while (i < n && s[i] == u' ') ++i;
    // Anything left over makes the whole text invalid, so "12abc" is not read as 12.
    return i == n;
}

// Significant digits kept for the double: every midpoint between two
// doubles has at most 767 of them, so a value cut after this many digits,
// with a 1 after them for whatever non-zero digits were cut, lies on the
// same side of each midpoint as the whole value and rounds to the same double.
constexpr size_t KeptDigits = 800;

bool NumberToDouble(const NumberText& t, double& value)
{
    // The value is 0.D x 10^lead, D the digits from the first non-zero one
    // to the last non-zero one.
    UnicodeStringView in = t.Int, fr = t.Frac;
    while (!in.empty() && in.front() == u'0') in.remove_prefix(1);
    // Taken before trailing zeros are removed, so dropping those does not change the value: "1200"
    // becomes D = 12 with lead 4, that is 0.12 x 10^4.
    int64_t lead = static_cast<int64_t>(in.size());
    if (in.empty()) {
        // A fraction made only of zeros gives npos, which min turns into its whole length. For
        // "0.0012" two zeros are removed, leaving 12 with lead -2.
        const size_t zeros = std::min(fr.find_first_not_of(u'0'), fr.size());
        fr.remove_prefix(zeros);
        lead = -static_cast<int64_t>(zeros);
    }
    while (!fr.empty() && fr.back() == u'0') fr.remove_suffix(1);
    // Zeros at the end of the integer part may go only when no fraction digit follows them; in
    // "100.5" they are part of D.
    if (fr.empty())
        while (!in.empty() && in.back() == u'0') in.remove_suffix(1);
    const size_t count = in.size() + fr.size();
    // Handled before the exponent is looked at, so "0e999" is zero and not out of range.
    if (count == 0) {
        value = t.Negative ? -0.0 : 0.0;
        return true;
    }
    // From 10^310 up no double holds the value; below 10^-330 it rounds to zero.
    const int64_t exponent = lead + t.Exp;
    if (exponent > 310) return false;
    if (exponent < -330) {
        value = t.Negative ? -0.0 : 0.0;
        return true;
    }
    // The spare 32 characters hold "0.", the extra 1, the 'e' and an exponent of at most four
    // characters, as the range tests above have bounded it.
    char buf[KeptDigits + 32];
    char* p = buf;
    *p++ = '0';
    *p++ = '.';
    const size_t kept = std::min(count, KeptDigits);
    for (size_t k = 0; k < kept; ++k) *p++ = static_cast<char>(k < in.size() ? in[k] : fr[k - in.size()]);
    if (count > kept) *p++ = '1';   // the last digit is not zero, so something non-zero was cut
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf, exponent).ptr;
    double v = 0;
    // std::from_chars wants a '.' whatever the locale, which is why the text is rebuilt instead of
    // passing on the input with its own separator.
    auto res = std::from_chars(buf, p, v);
    // The same error code stands for too large and too small, and the sign of the exponent tells
    // them apart.
    if (res.ec == std::errc::result_out_of_range) {
        // At the edges of the range: too large, or so small it reads as zero.
        if (exponent > 0) return false;
        v = 0;
    } else if (res.ec != std::errc() || res.ptr != p) {
        return false;
    }
    value = t.Negative ? -v : v;
    return true;
}

bool NumberToCurrency(const NumberText& t, Currency& value)
{
    // All digits in order, value = M x 10^(Exp - |Frac|); raw = value x 10^4.
    auto digitAt = [&](size_t i) -> int { return (i < t.Int.size() ? t.Int[i] : t.Frac[i - t.Int.size()]) - u'0'; };
    size_t total = t.Int.size() + t.Frac.size();
    size_t first = 0;
    while (first < total && digitAt(first) == 0) ++first;
    long len = static_cast<long>(total - first);
    // The power of ten that turns the digits, read as one whole number, into raw units. "12.34567"
    // has five fraction digits, so shift is -1: of its seven digits six are kept.
    long shift = t.Exp - static_cast<long>(t.Frac.size()) + 4;
    long keep = len + shift;   // digits left of the raw value's point
    // Comes before the range test, so that a zero with a huge exponent is still zero.
    if (len == 0) {
        value = Currency{0};
        return true;
    }
    // The first digit is not zero, so 20 digits or more exceed any int64_t. This also bounds the
    // loops below, and 19 digits fit easily in 128 bits.
    if (keep > 19) return false;
    unsigned __int128 mag = 0;
    for (long i = 0; i < std::min(keep, len); ++i) mag = mag * 10 + digitAt(first + i);
    // Supplies zeros where the text has fewer decimals than four: "5" has keep 5 and becomes raw
    // 50000.
    for (long i = len; i < keep; ++i) mag *= 10;
    if (keep < len) {
        // Exact halves go to the even neighbour, unlike RoundDigits: "0.00005" stays 0, "0.00015"
        // becomes 0.0002. "12.34567" has 123456 kept and 7 dropped, giving 123457. With keep below
        // zero the first dropped place is a zero, so nothing is added.
        int dropped = keep >= 0 ? digitAt(first + keep) : 0;
        bool rest = false;
        for (long i = std::max(keep + 1, 0L); i < len && !rest; ++i) rest = digitAt(first + i) != 0;
        if (keep < 0) rest = true;
        if (dropped > 5 || (dropped == 5 && (rest || (mag & 1)))) ++mag;
    }
    // The least value, -922337203685477.5808, has one raw unit more than the greatest.
    const auto limit = static_cast<unsigned __int128>(INT64_MAX) + (t.Negative ? 1 : 0);
    // Tested after rounding, which may itself push the value over the limit.
    if (mag > limit) return false;
    const auto m = static_cast<uint64_t>(mag);
    // Negating as unsigned lets the magnitude 2^63 become the least int64_t without signed
    // overflow.
    value = Currency{static_cast<int64_t>(t.Negative ? 0 - m : m)};
    return true;
}

// ---------------------------------------------------------------------------
// Format.

[[noreturn]] void RaiseConvert(UnicodeStringView message, UnicodeStringView arg)
{
    UnicodeString text;
    // The message must contain "%s". It is split by hand here, so raising an error out of Format
    // does not enter Format again.
    size_t at = message.find(u"%s");
    text.append(message.substr(0, at)).append(arg).append(message.substr(at + 2));
    Raise<EConvertError>(std::move(text));
}

// Delphi quotes at most the first 31 characters of the format.
[[noreturn]] void FormatError(UnicodeStringView message, UnicodeStringView fmt)
{
    RaiseConvert(message, fmt.substr(0, 31));
}

// Zeros pad the digits up to minDigits, and a sign is the caller's to write first, as in "-00042"
// for -42 with five digits. The buffer suits the bases used here, 10 and 16: a uint64_t has at
// most 20 decimal digits.
void PutUnsigned(UnicodeString& out, uint64_t v, int base, int minDigits)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v, base);
    long n = res.ptr - buf;
    if (n < minDigits) out.append(static_cast<size_t>(minDigits - n), u'0');
    for (long k = 0; k < n; ++k) {
        char c = buf[k];
        out += static_cast<Char>(c >= 'a' ? c - 'a' + 'A' : c);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Format settings.

TFormatSettings InvariantFormatSettings()
{
    static constexpr const char16_t* kShortMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                         u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    static constexpr const char16_t* kLongMonths[12] = {u"January", u"February", u"March",     u"April",
                                                        u"May",     u"June",     u"July",      u"August",
                                                        u"September", u"October", u"November", u"December"};
    static constexpr const char16_t* kShortDays[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
    static constexpr const char16_t* kLongDays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                     u"Thursday", u"Friday", u"Saturday"};
    TFormatSettings fs;
    fs.CurrencyString = u"\u00a4";
    // Index 0 in the two layout tables puts the currency string in front, "$1", and sets negative
    // amounts in brackets, "($1)".
    fs.CurrencyFormat = 0;
    fs.NegCurrFormat = 0;
    fs.ThousandSeparator = u',';
    fs.DecimalSeparator = u'.';
    fs.CurrencyDecimals = 2;
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    fs.ListSeparator = u',';
    fs.ShortDateFormat = u"MM/dd/yyyy";
    fs.LongDateFormat = u"dddd, dd MMMMM yyyy HH:mm:ss";
    fs.TimeAMString = u"AM";
    fs.TimePMString = u"PM";
    fs.ShortTimeFormat = u"hh:nn";
    fs.LongTimeFormat = u"hh:nn:ss";
    // The names are stored from index 0, so January is 0, and below Sunday is 0.
    for (int i = 0; i < 12; ++i) {
        fs.ShortMonthNames[i] = kShortMonths[i];
        fs.LongMonthNames[i] = kLongMonths[i];
    }
    for (int i = 0; i < 7; ++i) {
        fs.ShortDayNames[i] = kShortDays[i];
        fs.LongDayNames[i] = kLongDays[i];
    }
    fs.TwoDigitYearCenturyWindow = 50;
    return fs;
}

// ---------------------------------------------------------------------------
// Format.

namespace {

// The length of the UTF-16 form of UTF-8 Bytes, each maximal invalid part
// one unit, as AnsiToUnicode decodes them.
size_t Utf16LengthOfUtf8(std::string_view Bytes) noexcept
{
    size_t units = 0;
    for (size_t i = 0; i < Bytes.size();) {
        int32_t c = 0;
        const size_t n = Utf8CharAt(Bytes, i, c);
        // Code points from 0x10000 up take a surrogate pair. The count has to agree with what
        // AnsiToUnicode produces, because FormatPass adds it up in place of the decoded text's
        // size.
        units += c >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

// Whether the result of fmt with args may come near the longest text: each
// piece is at most the longest text or width any argument or the format
// holds, a number's digits beside it.
bool MayBeLong(UnicodeStringView fmt, std::span<const TVarRec> args) noexcept
{
    constexpr size_t Short = size_t{1} << 20;
    size_t pieces = 0, widest = 0;
    for (size_t i = 0; i < fmt.size();) {
        if (!IsDigit(fmt[i])) {
            // Counts each '%', so "%%" counts twice; an estimate that is too high only costs an
            // extra measuring pass.
            pieces += fmt[i++] == u'%';
            continue;
        }
        size_t number = 0;
        // Takes in every run of digits, literal ones too, as any may be a width or precision. The
        // cap at each step keeps long runs from overflowing.
        for (; i < fmt.size() && IsDigit(fmt[i]); ++i) number = std::min<size_t>(number * 10 + (fmt[i] - u'0'), Short);
        widest = std::max(widest, number);
    }
    for (const TVarRec& a : args) {
        switch (a.VType) {
        case vtUnicodeString:
        case vtPWideChar: widest = std::max(widest, a.VUnicode.Length); break;
        case vtAnsiString:
        case vtPChar: widest = std::max(widest, a.VAnsi.Length); break;
        // An integer may serve as the width or precision of a '*'. A negative one becomes huge
        // through the cast and is capped, which errs towards measuring.
        case vtInteger: widest = std::max<size_t>(widest, std::min<size_t>(static_cast<uint32_t>(a.VInteger), Short)); break;
        case vtVariant: return true;   // its text is known once it is resolved
        default: break;
        }
    }
    widest = std::min(widest, Short) + 1024;
    // The division comes first so that the product cannot overflow. A width at the cap makes the
    // quotient 0, and then a single '%' is enough for true.
    return fmt.size() > Short || pieces > Short / widest || fmt.size() + pieces * widest > Short;
}

// FormatAppend's one pass. With Measured, nothing long is written: the
// pieces' lengths are added up in *Measured and checked against the
// longest text as they come, so that a result past it is refused before
// any of it is built.
void FormatPass(UnicodeString& out, UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs,
                size_t* Measured)
{
    // The length the text would have by now: what is in out plus what has only been counted.
    const auto total = [&] { return out.size() + (Measured ? *Measured : 0); };
    // Text that may be long: counted when measuring, else written.
    const auto put = [&](UnicodeStringView Piece) {
        CheckStringLength(total(), Piece.size());
        if (Measured) *Measured += Piece.size();
        else out.append(Piece);
    };
    // Each use moves this on by one. An explicit index such as "1:" sets it, and later specifiers
    // carry on from there: "%1:s %s" takes arguments 1 and 2.
    size_t argIndex = 0;
    const size_t n = fmt.size();
    size_t i = 0;
    auto invalid = [&]() { FormatError(SInvalidFormat, fmt); };
    auto nextArg = [&]() -> const TVarRec& {
        if (argIndex >= args.size()) FormatError(SArgumentMissing, fmt);
        return args[argIndex++];
    };
    // A number or '*' (taken from the arguments); false when neither is there.
    auto readNumber = [&](long& value) -> bool {
        if (i < n && fmt[i] == u'*') {
            ++i;
            const TVarRec& a = nextArg();
            if (a.VType != vtInteger) invalid();
            // An unsigned value is capped to stay positive, while a signed one may be negative,
            // which the callers handle.
            value = a.VUnsigned ? std::min(long(static_cast<uint32_t>(a.VInteger)), long(INT32_MAX)) : long(a.VInteger);
            return true;
        }
        if (i >= n || !IsDigit(fmt[i])) return false;
        value = 0;
        while (i < n && IsDigit(fmt[i])) value = std::min(value * 10 + (fmt[i++] - u'0'), long(INT32_MAX));
        return true;
    };

    while (i < n) {
        size_t pct = fmt.find(u'%', i);
        if (pct == UnicodeStringView::npos) {
            put(fmt.substr(i));
            break;
        }
        put(fmt.substr(i, pct - i));
        i = pct + 1;
        if (i < n && fmt[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        bool left = false;
        // A precision of -1 means none was given; each type then picks its own default.
        long width = 0, prec = -1, v = 0;
        // A leading number may be an argument index or a width, and only a ':' after it decides.
        // In "%1:-8.3f" the 1 is the index, then come '-', width 8 and precision 3; in "%8d" the 8
        // is the width.
        bool have = readNumber(v);
        if (have && i < n && fmt[i] == u':') {
            argIndex = static_cast<size_t>(std::max(v, 0L));
            ++i;
            have = false;
        }
        if (!have) {
            if (i < n && fmt[i] == u'-') {
                left = true;
                ++i;
            }
            if (readNumber(v)) width = v;
        } else {
            width = v;
        }
        width = std::max(width, 0L);   // a negative width from '*' pads nothing
        if (i < n && fmt[i] == u'.') {
            ++i;
            // A point without a number means precision 0. A negative one from '*' acts as if none
            // had been given.
            if (!readNumber(prec)) prec = 0;
        }
        if (i >= n) invalid();
        Char type = fmt[i++];
        if (type >= u'a' && type <= u'z') type = static_cast<Char>(type - u'a' + u'A');
        if (std::char_traits<Char>::find(u"DUXEFGNMPS", 10, type) == nullptr) invalid();

        // Fetched after width and precision, so "%*d" takes the width first and the value second.
        // It is a copy, as resolving a variant replaces it.
        TVarRec arg = nextArg();
        // Text that a variant resolves to may be kept here, so it has to live until the piece is
        // written.
        UnicodeString scratch;
        auto resolve = [&](TVarType wanted) {
            if (arg.VType != vtVariant) return;
            TVarRec got(nullptr);
            // The wanted type is a request. What comes back may be of another kind, so each case
            // below still checks the type.
            if (!arg.VVariant.Resolve || !arg.VVariant.Resolve(arg.VVariant.Data, wanted, got, scratch)) invalid();
            arg = got;
        };

        const size_t start = out.size(), measuredAtStart = Measured ? *Measured : 0;
        switch (type) {
        case u'D':
        case u'U':
        case u'X': {
            resolve(vtInt64);
            uint64_t mag = 0;
            bool neg = false;
            int minDigits = static_cast<int>(std::max(prec, 0L));
            if (arg.VType == vtInteger) {
                // Only %d of a signed argument has a sign. %u, %x and unsigned arguments show the
                // bits at the argument's own width: -1 as a 32-bit integer in %x is FFFFFFFF.
                if (type == u'D' && !arg.VUnsigned) {
                    neg = arg.VInteger < 0;
                    mag = neg ? 0 - static_cast<uint64_t>(static_cast<int64_t>(arg.VInteger)) : uint64_t(arg.VInteger);
                } else {
                    mag = static_cast<uint32_t>(arg.VInteger);
                }
            } else if (arg.VType == vtInt64) {
                if (type == u'D' && !arg.VUnsigned) {
                    neg = arg.VInt64 < 0;
                    mag = neg ? 0 - static_cast<uint64_t>(arg.VInt64) : static_cast<uint64_t>(arg.VInt64);
                } else {
                    mag = static_cast<uint64_t>(arg.VInt64);
                }
            } else {
                invalid();
            }
            // The precision of an integer is its least number of digits and can be very large, so
            // room for it and the sign is checked before writing.
            CheckStringLength(total(), static_cast<size_t>(minDigits) + 1);
            if (neg) out += u'-';
            PutUnsigned(out, mag, type == u'X' ? 16 : 10, minDigits);
            break;
        }
        case u'E':
        case u'F':
        case u'G':
        case u'N':
        case u'M': {
            // The answer may also be a Currency, which then keeps its exact digits and gets the
            // larger precision.
            resolve(vtExtended);
            FloatRec r;
            int maxPrec;
            if (arg.VType == vtExtended) {
                r = FromDouble(arg.VExtended);
                maxPrec = kDoublePrecision;
            } else if (arg.VType == vtCurrency) {
                r = FromCurrency(Currency{arg.VCurrency});
                maxPrec = kCurrencyPrecision;
            } else {
                invalid();
            }
            int p = static_cast<int>(prec);
            Writer w{out, fs};
            switch (type) {
            // Without a precision 15 digits are used, and the exponent has at least three: 1234.5
            // in %e gives "1.23450000000000E+003".
            case u'E': FloatToText(w, r, ffExponent, prec < 0 ? 15 : p, 3, maxPrec); break;
            case u'G': FloatToText(w, r, ffGeneral, prec < 0 ? 15 : p, 3, maxPrec); break;
            // The fixed kinds keep every digit the argument has: 17 of a
            // double, all 19 of a Currency.
            case u'F': FloatToText(w, r, ffFixed, maxPrec, prec < 0 ? 2 : p, maxPrec); break;
            case u'N': FloatToText(w, r, ffNumber, maxPrec, prec < 0 ? 2 : p, maxPrec); break;
            default: FloatToText(w, r, ffCurrency, maxPrec, prec < 0 ? fs.CurrencyDecimals : p, maxPrec); break;
            }
            break;
        }
        case u'P':
            if (arg.VType != vtPointer) invalid();
            // Hexadecimal at full width, two digits for each byte of a pointer.
            PutUnsigned(out, reinterpret_cast<uintptr_t>(arg.VPointer), 16, static_cast<int>(sizeof(void*) * 2));
            break;
        default: {   // 'S'
            resolve(vtUnicodeString);
            // For text the precision is the greatest length, and SIZE_MAX stands for no limit.
            size_t limit = prec < 0 ? SIZE_MAX : static_cast<size_t>(prec);
            switch (arg.VType) {
            case vtUnicodeString:
            case vtPWideChar:
                put(UnicodeStringView(arg.VUnicode.Data, std::min(arg.VUnicode.Length, limit)));
                break;
            case vtAnsiString:
            case vtPChar:
                if (arg.VCodePage == CP_UTF8) {   // the precision counts characters, not bytes
                    const std::string_view bytes(arg.VAnsi.Data, arg.VAnsi.Length);
                    if (Measured) {
                        const size_t units = std::min(Utf16LengthOfUtf8(bytes), limit);
                        CheckStringLength(total(), units);
                        *Measured += units;
                        break;
                    }
                    // The whole text is decoded before it is cut, so the full byte length is
                    // checked; the decoded text has no more units than that.
                    CheckStringLength(out.size(), arg.VAnsi.Length);
                    const UnicodeString text = AnsiToUnicode(bytes, CP_UTF8);
                    out.append(text, 0, std::min(text.size(), limit));
                    break;
                }
                CheckStringLength(total(), std::min(arg.VAnsi.Length, limit));
                if (Measured) *Measured += std::min(arg.VAnsi.Length, limit);
                else PutCp1252(out, arg.VAnsi.Data, std::min(arg.VAnsi.Length, limit));
                break;
            case vtWideChar:
                if (limit > 0) out += arg.VWideChar;
                break;
            case vtChar:
                if (limit > 0) out += AnsiCharToChar(arg.VChar);
                break;
            default:
                invalid();
            }
            break;
        }
        }
        // Width applies to this piece alone, whether its characters were written, counted or both.
        size_t len = out.size() - start + (Measured ? *Measured - measuredAtStart : 0);
        if (static_cast<size_t>(width) > len) {
            size_t pad = static_cast<size_t>(width) - len;
            CheckStringLength(total(), pad);
            // Padding goes after the text with '-', otherwise in front of it, at the place where
            // the piece began: "%5d" with 42 gives three spaces and 42.
            if (Measured) *Measured += pad;
            else if (left) out.append(pad, u' ');
            else out.insert(start, pad, u' ');
        }
        // Measured, what was written of the piece is counted instead.
        if (Measured) {
            *Measured += out.size() - start;
            out.resize(start);
        }
    }
}

}  // namespace

namespace {

// The length of the result appended to a text of Base, measured: it raises
// where the text would pass the longest text.
size_t MeasuredLength(size_t Base, UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs)
{
    UnicodeString small;
    // Starting from Base lets the length checks count the text that the result will be appended
    // to.
    size_t measured = Base;
    FormatPass(small, fmt, args, fs, &measured);
    // The small string still holds the '%' of every "%%", which is written even when measuring, so
    // its size belongs to the total.
    return small.size() + measured - Base;
}

}  // namespace

size_t FormattedLength(UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs)
{
    // Costs no long text, but raises the same errors as formatting would.
    return MeasuredLength(0, fmt, args, fs);
}

// Appends after what out already holds. Neither fmt nor the arguments may point into out, whose
// buffer can move as it grows.
void FormatAppend(UnicodeString& out, UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs)
{
    // A result that may be long is measured first: refused before any of it is built.
    if (MayBeLong(fmt, args)) MeasuredLength(out.size(), fmt, args, fs);
    FormatPass(out, fmt, args, fs, nullptr);
}


UnicodeString Format(UnicodeStringView fmt, std::span<const TVarRec> args, const TFormatSettings& fs)
{
    UnicodeString out;
    out.reserve(fmt.size() + 16);
    FormatAppend(out, fmt, args, fs);
    return out;
}

UnicodeString Format(UnicodeStringView fmt, std::span<const TVarRec> args)
{
    return Format(fmt, args, FormatSettings());
}

UnicodeString Format(UnicodeStringView fmt, std::initializer_list<TVarRec> args)
{
    // The list's storage lasts only until the end of the caller's full expression. That suffices,
    // as the result is a string of its own.
    return Format(fmt, std::span<const TVarRec>(args.begin(), args.size()), FormatSettings());
}

UnicodeString Format(UnicodeStringView fmt, std::initializer_list<TVarRec> args, const TFormatSettings& fs)
{
    return Format(fmt, std::span<const TVarRec>(args.begin(), args.size()), fs);
}

AnsiString AnsiFormat(const AnsiString& fmt, std::span<const TVarRec> args, const TFormatSettings& fs)
{
    // The work is done in UTF-16, so widths and precisions count UTF-16 units and not the bytes of
    // the result.
    const UnicodeString text = Format(AnsiToUnicode(fmt), args, fs);
    if (fmt.CodePage() == CP_UTF8) return UnicodeToAnsi(text, CP_UTF8);
    return UnicodeToAnsi(text, nullptr, false);
}

AnsiString AnsiFormat(const AnsiString& fmt, std::initializer_list<TVarRec> args)
{
    return AnsiFormat(fmt, std::span<const TVarRec>(args.begin(), args.size()), FormatSettings());
}

// ---------------------------------------------------------------------------
// Floats and currency as text.

void AppendFloat(UnicodeString& out, double value, TFloatFormat format, int precision, int digits,
                 const TFormatSettings& fs)
{
    Writer w{out, fs};
    FloatToText(w, FromDouble(value), format, precision, digits, kDoublePrecision);
}

UnicodeString FloatToStrF(double value, TFloatFormat format, int precision, int digits, const TFormatSettings& fs)
{
    UnicodeString out;
    AppendFloat(out, value, format, precision, digits, fs);
    return out;
}

UnicodeString FloatToStrF(double value, TFloatFormat format, int precision, int digits)
{
    return FloatToStrF(value, format, precision, digits, FormatSettings());
}

// Rounding to 15 digits hides the binary remainder: 0.1 has the 17 digits 0.10000000000000001 and
// prints as "0.1".
UnicodeString FloatToStr(double value, const TFormatSettings& fs) { return FloatToStrF(value, ffGeneral, 15, 0, fs); }
UnicodeString FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

UnicodeString CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs)
{
    UnicodeString out;
    Writer w{out, fs};
    // A Currency has at most 15 digits before the point, so with precision 19 the fixed forms
    // never fall back to scientific.
    FloatToText(w, FromCurrency(value), format, kCurrencyPrecision, digits, kCurrencyPrecision);
    return out;
}

UnicodeString CurrToStrF(Currency value, TFloatFormat format, int digits)
{
    return CurrToStrF(value, format, digits, FormatSettings());
}

UnicodeString CurrToStr(Currency value, const TFormatSettings& fs) { return CurrToStrF(value, ffGeneral, 0, fs); }
UnicodeString CurrToStr(Currency value) { return CurrToStr(value, FormatSettings()); }

UnicodeString FormatFloat(UnicodeStringView format, double value, const TFormatSettings& fs)
{
    if (format.empty()) return FloatToStr(value, fs);
    UnicodeString out;
    Writer w{out, fs};
    // Limits the result to 15 significant digits, fewer than the 17 that Format allows a double in
    // its fixed forms.
    FormatFloatRec(w, format, FromDouble(value), 15);
    return out;
}

UnicodeString FormatFloat(UnicodeStringView format, double value)
{
    return FormatFloat(format, value, FormatSettings());
}

UnicodeString FormatCurr(UnicodeStringView format, Currency value, const TFormatSettings& fs)
{
    if (format.empty()) return CurrToStr(value, fs);
    UnicodeString out;
    Writer w{out, fs};
    FormatFloatRec(w, format, FromCurrency(value), kCurrencyPrecision);
    return out;
}

UnicodeString FormatCurr(UnicodeStringView format, Currency value)
{
    return FormatCurr(format, value, FormatSettings());
}

// ---------------------------------------------------------------------------
// Text to number.

bool TryStrToFloat(UnicodeStringView s, double& value, const TFormatSettings& fs)
{
    NumberText t;
    // The conversion runs only on text that scanned in full, and value is left as it was whenever
    // the result is false.
    return ScanNumber(s, fs.DecimalSeparator, t) && NumberToDouble(t, value);
}

bool TryStrToFloat(UnicodeStringView s, double& value) { return TryStrToFloat(s, value, FormatSettings()); }

double StrToFloat(UnicodeStringView s, const TFormatSettings& fs)
{
    double v = 0;
    if (!TryStrToFloat(s, v, fs)) RaiseConvert(SInvalidFloat, s);
    return v;
}

double StrToFloat(UnicodeStringView s) { return StrToFloat(s, FormatSettings()); }

bool TryStrToCurr(UnicodeStringView s, Currency& value, const TFormatSettings& fs)
{
    NumberText t;
    return ScanNumber(s, fs.DecimalSeparator, t) && NumberToCurrency(t, value);
}

bool TryStrToCurr(UnicodeStringView s, Currency& value) { return TryStrToCurr(s, value, FormatSettings()); }

Currency StrToCurr(UnicodeStringView s, const TFormatSettings& fs)
{
    Currency c;
    // On failure this raises EConvertError with the text in its message, so c is returned only
    // after it has been set.
    if (!TryStrToCurr(s, c, fs)) RaiseConvert(SInvalidFloat, s);
    return c;
}

Currency StrToCurr(UnicodeStringView s) { return StrToCurr(s, FormatSettings()); }

bool TryStrToBool(UnicodeStringView s, bool& value)
{
    double number = 0;
    // A number is tried first, read with the current settings: "0" is false and any other value,
    // such as "-1", is true. Only text that is no number is compared with the two words.
    if (TryStrToFloat(s, number)) value = number != 0;
    else if (SameText(s, u"True")) value = true;
    else if (SameText(s, u"False")) value = false;
    else return false;
    return true;
}

bool StrToBool(UnicodeStringView s)
{
    bool value = false;
    if (!TryStrToBool(s, value)) RaiseConvert(SInvalidBoolean, s);
    return value;
}

}  // namespace Rtl
