// Strings and code pages of the runtime library. Code page 1252 and UTF-8 are
// coded by hand (they are on hot paths and need exact Windows behaviour);
// ICU supplies collation, case mapping and the decompositions behind the
// best-fit fallback, loaded when first needed.
#include "Rtl/Strings.h"

#include "Rtl/Exceptions.h"
#include "Rtl/Icu.h"
#include "Rtl/Locale.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace Rtl {

namespace {

// FromUtf8 puts one of these in place of each maximal invalid subpart. It is a single UTF-16 unit,
// so a bad byte never grows into more than one unit and the room reserved there is enough.
constexpr Char kReplacement = 0xFFFD;

// --- code page 1252 tables ---------------------------------------------------

// 0x80..0x9F; the undefined bytes map to the C1 control of the same value.
constexpr std::array<Char, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Exact mapping only: ASCII and 0xA0..0xFF keep their value, and the rest is a search of the
// table, so U+20AC at index 0 gives byte 0x80. From U+0080..U+009F only the controls listed in the
// table match, such as U+0081; U+0080 itself fails. On false, b is left unset.
bool ExactAnsi(uint32_t cp, unsigned char& b) noexcept {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        b = static_cast<unsigned char>(cp);
        return true;
    }
    // The table holds 16-bit units, so a supplementary code point can't match and the search is
    // skipped.
    if (cp > 0xFFFF) return false;
    for (size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == cp) {
            b = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Characters whose best fit is not found by decomposition.
struct TBestFit { Char ch; unsigned char b; };
// Searched from front to back by code point. The bytes are 1252 bytes, not only ASCII: 0xD0, 0xB0
// and 0xB7 stand for characters of the upper half.
constexpr TBestFit kBestFit[] = {
    {0x0110, 0xD0}, {0x0111, 'd'}, {0x0126, 'H'}, {0x0127, 'h'}, {0x0131, 'i'},
    {0x0141, 'L'},  {0x0142, 'l'}, {0x0166, 'T'}, {0x0167, 't'}, {0x0180, 'b'},
    {0x0189, 0xD0}, {0x0197, 'I'}, {0x019A, 'l'}, {0x01E4, 'G'}, {0x01E5, 'g'},
    {0x02BC, '\''}, {0x02C8, '\''}, {0x02CB, '`'}, {0x02CD, '_'}, {0x02DA, 0xB0},
    {0x2010, '-'},  {0x2011, '-'}, {0x2012, '-'}, {0x2015, '-'}, {0x201B, '\''},
    {0x2032, '\''}, {0x2035, '`'}, {0x2043, '-'}, {0x2044, '/'}, {0x2212, '-'},
    {0x2215, '/'},  {0x2216, '\\'}, {0x2217, '*'}, {0x2218, 0xB0}, {0x2219, 0xB7},
    {0x221A, 'v'},  {0x221E, '8'}, {0x2223, '|'}, {0x2236, ':'}, {0x223C, '~'},
    {0x2248, '~'},  {0x2261, '='}, {0x2264, '='}, {0x2265, '='}, {0x2500, '-'},
    {0x2502, '|'},  {0x250C, '+'}, {0x2510, '+'}, {0x2514, '+'}, {0x2518, '+'},
    {0x251C, '+'},  {0x2524, '+'}, {0x252C, '+'}, {0x2534, '+'}, {0x253C, '+'},
};

// A best fit is a single base character with a 1252 byte, reached through the
// table above or a compatibility decomposition that adds only combining marks
// (accented letters, full-width forms, typographic spaces).
bool BestFitAnsi(uint32_t cp, unsigned char& b) noexcept {
    // The table goes first because decomposition would miss some entries: U+2011 decomposes to
    // U+2010, which has no 1252 byte, while the table gives '-' for both.
    for (const TBestFit& e : kBestFit)
        if (e.ch == cp) { b = e.b; return true; }
    UErrorCode err = U_ZERO_ERROR;
    const Icu::TEntryPoints& icu = Icu::Entry();
    const UNormalizer2* nfkd = icu.unorm2_getNFKDInstance(&err);
    if (U_FAILURE(err)) return false;
    UChar buf[32];
    // The length is negative when the character has no decomposition, and a decomposition longer
    // than 32 units sets an error. Both end as "no best fit", for which UnicodeToAnsi writes '?'.
    int32_t len = icu.unorm2_getDecomposition(nfkd, static_cast<UChar32>(cp), buf, 32, &err);
    if (U_FAILURE(err) || len <= 0) return false;
    int32_t i = 0;
    UChar32 base;
    U16_NEXT(buf, i, len, base);
    // Everything after the base must be a non-spacing mark. U+0101 decomposes to a and U+0304 and
    // gives 'a'; the ligature U+FB01 decomposes to f and i, and is refused because i is no mark.
    while (i < len) {
        UChar32 mark;
        U16_NEXT(buf, i, len, mark);
        if (icu.u_charType(mark) != U_NON_SPACING_MARK) return false;
    }
    // The base itself needs an exact byte; the table of best fits is not asked a second time.
    return ExactAnsi(static_cast<uint32_t>(base), b);
}

// --- the locale's upper case for the caseless searches -----------------------

// Whether an ICU locale name is Turkish's or Azerbaijani's, whose i and I
// are not each other's cases.
bool TurkicLocale(std::string_view Locale) noexcept
{
    // The length test comes before Locale[2] is read. "tr" and "tr_TR" match, while a longer
    // language code that merely starts with the same letters does not.
    return (Locale.starts_with("tr") || Locale.starts_with("az")) && (Locale.size() == 2 || Locale[2] == '_');
}

// Each code point to its simple upper case, one to one (a mapping of another
// UTF-16 length is left out), so that positions in the mapped text are
// positions in the source. The Turkic locales give i the capital İ.
class TUpper {
public:
    // The locale is examined once here, so that mapping a character later costs only a test of a
    // flag.
    explicit TUpper(std::string_view Locale) noexcept : FTurkic(TurkicLocale(Locale)) {}

    UChar32 operator()(UChar32 c) const noexcept
    {
        // ASCII is answered without ICU. U+0130 is one UTF-16 unit just like i, so the Turkic case
        // keeps the rule of equal lengths too.
        if (c < 0x80) return c == 'i' && FTurkic ? 0x130 : AsciiUpper(static_cast<Char>(c));
        const UChar32 u = Icu::Entry().u_toupper(c);
        // A mapping that changes the number of UTF-16 units is dropped and c stays as it is.
        // MapInto's writing in place, and the searches that carry positions from the mapped text
        // back to the source, depend on this.
        return U16_LENGTH(u) == U16_LENGTH(c) ? u : c;
    }

    UnicodeString Map(UnicodeStringView s) const
    {
        UnicodeString r;
        MapInto(s, r);
        return r;
    }
    // Into r, whose room is used again.
    void MapInto(UnicodeStringView s, UnicodeString& r) const
    {
        // r starts as a copy of s, so only characters that change have to be written. Decoding
        // reads s while the results go to r at the same index.
        r.assign(s);
        Char* p = r.data();
        const size_t n = s.size();
        for (size_t i = 0; i < n;) {
            // p[i] still holds the source unit here, since writes so far went only to positions
            // before i.
            if (p[i] < 0x80) {   // ASCII without a call
                p[i] = static_cast<Char>((*this)(p[i]));
                ++i;
                continue;
            }
            const size_t start = i;
            UChar32 c;
            // This moves i past the whole character, which is why start was kept. An unpaired
            // surrogate comes out as its own value and is not changed by the mapping.
            U16_NEXT(s.data(), i, n, c);
            const UChar32 u = (*this)(c);
            if (u == c) continue;
            if (U16_LENGTH(u) == 1) {
                p[start] = static_cast<Char>(u);
            } else {
                // Two units fit here without a check: the mapping keeps the length, so c took two
                // units as well.
                p[start] = static_cast<Char>(U16_LEAD(u));
                p[start + 1] = static_cast<Char>(U16_TRAIL(u));
            }
        }
    }

    // Equal lengths in code units; code point by code point in upper case.
    bool Same(UnicodeStringView a, UnicodeStringView b) const noexcept
    {
        // The length of a serves for both texts, so the caller must have checked that they are
        // equal; SameTextUpToCase does.
        const size_t n = a.size();
        size_t i = 0, j = 0;
        while (i < n && j < n) {
            UChar32 ca, cb;
            U16_NEXT(a.data(), i, n, ca);
            U16_NEXT(b.data(), j, n, cb);
            // Equal code points skip the mapping, which spares the ICU call for text that already
            // agrees.
            if (ca != cb && (*this)(ca) != (*this)(cb)) return false;
        }
        // Characters with the same upper case have the same number of units, so i and j advance
        // together and meet at the end when nothing differed.
        return i == j;
    }

private:
    bool FTurkic;
};

// --- collation ----------------------------------------------------------------

// A collator of one locale and strength, used by one thread: no locking on
// the hot path.
class TThreadCollator {
public:
    TThreadCollator(std::string_view Locale, UColAttributeValue Strength) : FLocale(Locale), FStrength(Strength)
    {
        UErrorCode err = U_ZERO_ERROR;
        // FLocale is an owned copy because ICU wants a zero-terminated name, which a string_view
        // does not promise.
        FCollator = Icu::Entry().ucol_open(FLocale.c_str(), &err);   // "" is the root locale
        if (U_FAILURE(err)) {
            // Without a collator the object stays usable: Compare, AppendSortKey and Key each test
            // for null and fall back to code units.
            FCollator = nullptr;
            return;
        }
        Icu::Entry().ucol_setStrength(FCollator, Strength);
    }
    ~TThreadCollator() {
        if (FCollator) Icu::Entry().ucol_close(FCollator);
    }
    TThreadCollator(const TThreadCollator&) = delete;
    TThreadCollator& operator=(const TThreadCollator&) = delete;

    // Lets CollatorOf recognise a collator it already keeps. Both parts must agree, since one
    // locale may be kept at two strengths.
    bool Is(std::string_view Locale, UColAttributeValue Strength) const noexcept
    {
        return FStrength == Strength && FLocale == Locale;
    }

    // Answers exactly -1, 0 or 1. The lengths are passed explicitly, so the views need no closing
    // zero.
    int Compare(UnicodeStringView a, UnicodeStringView b) const {
        if (!FCollator) return CompareStr(a, b);
        switch (Icu::Entry().ucol_strcoll(FCollator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                             static_cast<int32_t>(b.size()))) {
            case UCOL_LESS: return -1;
            case UCOL_GREATER: return 1;
            default: return 0;
        }
    }

    // Appends the key of s whose byte order (a key that is a prefix of
    // another first) is Compare's order: ICU's sort key without its closing
    // zero, or the code units big-endian without a collator.
    void AppendSortKey(UnicodeStringView s, std::string& Out) const {
        // The key goes after what Out already holds, and every size below is counted from this
        // offset.
        const size_t at = Out.size();
        if (!FCollator) {
            // The high byte comes first so that comparing bytes orders the units: U+00FF becomes
            // 00 FF and U+0100 becomes 01 00. With the low byte first, U+0100 would sort before
            // U+00FF.
            Out.resize(at + s.size() * 2);
            for (size_t i = 0; i < s.size(); ++i) {
                Out[at + 2 * i] = static_cast<char>(s[i] >> 8);
                Out[at + 2 * i + 1] = static_cast<char>(s[i] & 0xFF);
            }
            return;
        }
        const auto length = static_cast<int32_t>(s.size());
        uint8_t buffer[512];
        // ICU answers the full size of the key even when the buffer is too small. Keys of up to
        // 512 bytes therefore need one call, and longer ones learn here how much room the second
        // call needs.
        int32_t n = Icu::Entry().ucol_getSortKey(FCollator, s.data(), length, buffer, sizeof buffer);
        if (n <= static_cast<int32_t>(sizeof buffer)) {   // n counts a closing zero
            Out.append(reinterpret_cast<const char*>(buffer), n > 0 ? static_cast<size_t>(n) - 1 : 0);
            return;
        }
        // Room for the closing zero is included, because ICU writes it; the last resize cuts it
        // off again.
        Out.resize(at + static_cast<size_t>(n));
        n = Icu::Entry().ucol_getSortKey(FCollator, s.data(), length, reinterpret_cast<uint8_t*>(Out.data() + at), n);
        Out.resize(at + (n > 0 ? static_cast<size_t>(n) - 1 : 0));   // n counts the closing zero
    }

    // The sort key, whose equality is Compare's; the text's own code units
    // without a collator.
    std::string Key(UnicodeStringView s) const {
        // The bytes are taken in memory order, which is enough for equality. For ordering,
        // AppendSortKey is the one to use.
        if (!FCollator) return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(Char)};
        const auto length = static_cast<int32_t>(s.size());
        uint8_t buffer[128];
        int32_t n = Icu::Entry().ucol_getSortKey(FCollator, s.data(), length, buffer, sizeof buffer);
        if (n <= static_cast<int32_t>(sizeof buffer))   // n counts a closing zero
            return {reinterpret_cast<const char*>(buffer), n > 0 ? static_cast<size_t>(n) - 1 : 0};
        std::string key(static_cast<size_t>(n), '\0');
        n = Icu::Entry().ucol_getSortKey(FCollator, s.data(), length, reinterpret_cast<uint8_t*>(key.data()), n);
        key.resize(static_cast<size_t>(n) - 1);
        return key;
    }

private:
    std::string FLocale;
    UColAttributeValue FStrength;
    UCollator* FCollator = nullptr;
};

// --- integer parsing --------------------------------------------------------

// Val's grammar shared by the signed and unsigned parsers. The magnitude may
// not exceed posLimit (or negLimit after a minus sign).
int ParseInteger(UnicodeStringView s, uint64_t posLimit, uint64_t negLimit, uint64_t& magnitude,
                 bool& negative) noexcept {
    // Answers 0 when the whole text was read, or else the 1-based position of the character that
    // stopped it: "12a" gives 3 and "" gives 1. On failure magnitude keeps the digits read so far.
    // Leading spaces are skipped, but a trailing space stops the parse like any other wrong
    // character.
    const size_t n = s.size();
    size_t i = 0;
    magnitude = 0;
    negative = false;
    while (i < n && s[i] == u' ') ++i;
    // One sign at most: in "--5" the second minus is no digit, so the result is 2.
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    unsigned base = 10;
    // The sign comes before the prefix, as in "-$10". A lone "0" has no character after it, so it
    // is not taken for the start of "0x" and reads as decimal zero.
    if (i < n && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // No digits follow the sign or prefix. The position is the one just past the end: "-" and "$"
    // both give 2. It is capped so that it fits an int.
    if (i >= n) return static_cast<int>(std::min<size_t>(i + 1, std::numeric_limits<int>::max()));
    // Chosen after the sign is known. With a negLimit of 0, "-0" is accepted and "-1" stops at its
    // digit with code 2.
    const uint64_t limit = negative ? negLimit : posLimit;
    for (; i < n; ++i) {
        const Char c = s[i];
        unsigned d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else break;
        // Tests the next value before computing it, so nothing can overflow; d > limit comes first
        // to keep limit - d from wrapping. With limit 2147483647 and magnitude 214748364, a 7
        // passes because 2147483640 / 10 is 214748364, while an 8 gives 214748363 and stops the
        // parse at that digit.
        if (d > limit || magnitude > (limit - d) / base) break;
        magnitude = magnitude * base + d;
    }
    if (i < n) return static_cast<int>(std::min<size_t>(i + 1, std::numeric_limits<int>::max()));
    return 0;
}

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The magnitude must already lie within the limits given to ParseInteger: at most 2^63 when
// negative and 2^63 - 1 otherwise.
int64_t Signed(uint64_t magnitude, bool negative) noexcept {
    // Two's complement wrap is defined in C++20 and yields INT64_MIN for 2^63.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Writes the digits from the last to the first, from the end of the buffer. The longest uint64_t
// has 20 digits, so 24 units also hold the sign. The loop runs at least once, which gives "0" for
// zero.
UnicodeString UnsignedDigits(uint64_t v, bool negative) {
    Char buf[24];
    Char* end = buf + 24;
    Char* p = end;
    do {
        *--p = static_cast<Char>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *--p = u'-';
    return UnicodeString(p, end);
}

}  // namespace

// Call this before growing a text. Reaching exactly MaxStringLength is allowed. The comparison
// subtracts rather than adds, and used is tested first, so neither side can wrap; the reported
// total is held at UINT64_MAX if the sum would not fit.
void CheckStringLength(size_t used, size_t extra)
{
    if (used > MaxStringLength || extra > MaxStringLength - used)
        RaiseStringTooLong(used > UINT64_MAX - extra ? UINT64_MAX : uint64_t{used} + extra);
}

// AtLeast is for callers that stopped counting early and know only a lower bound of the length.
void RaiseStringTooLong(uint64_t Length, bool AtLeast)
{
    RaiseWithCause<EOutOfMemory>(UnicodeString(u"The text would be ") + (AtLeast ? u"at least " : u"") + UIntToStr(Length) +
                                     u" characters long, more than the " + UIntToStr(MaxStringLength) + u" (2^28) a text may hold.",
                                 SOutOfMemory);
}

// --- UTF-8 ----------------------------------------------------------------------

namespace {

// The character that starts at p[i] of n bytes: its length, with C the code
// point of a well-formed sequence or -1 for the maximal invalid subpart
// (per the well-formed sequences table) of that length.
size_t DecodeUtf8At(const unsigned char* p, size_t n, size_t i, int32_t& C) noexcept
{
    // Needs i < n. The answer is at least 1 even for a bad byte, so a caller's loop always moves
    // on.
    const unsigned b = p[i];
    if (b < 0x80) {
        C = static_cast<int32_t>(b);
        return 1;
    }
    // Allowed range of the second byte and number of trailing bytes.
    unsigned lo = 0x80, hi = 0xBF, more;
    uint32_t c;
    // Bytes 0x80..0xC1 fall through to the invalid branch as lead bytes: they are trailing bytes,
    // or would begin a two-byte form of an ASCII character.
    if (b >= 0xC2 && b <= 0xDF) { more = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) {
        more = 2; c = b & 0x0F;
        // After E0 a smaller second byte would encode a value below 0x800 in three bytes. The
        // limit after ED keeps out the surrogates U+D800..U+DFFF.
        if (b == 0xE0) lo = 0xA0;
        else if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3; c = b & 0x07;
        // After F0 a smaller second byte would encode a value below 0x10000 in four bytes. The
        // limit after F4 keeps the result at or below U+10FFFF.
        if (b == 0xF0) lo = 0x90;
        else if (b == 0xF4) hi = 0x8F;
    } else {
        C = -1;
        return 1;
    }
    size_t j = i + 1;
    for (unsigned k = 0; k < more; ++k, ++j) {
        // The byte that fails is not counted, so decoding resumes with it. E2 82 41 answers length
        // 2 and -1, and the next call reads 41 as 'A'. A sequence cut off by the end of the text
        // ends here as well.
        if (j >= n || p[j] < lo || p[j] > hi) {
            C = -1;
            return j - i;
        }
        c = (c << 6) | (p[j] & 0x3F);
        // The narrowed range applies only to the second byte; later ones may be anything in
        // 0x80..0xBF.
        lo = 0x80;
        hi = 0xBF;
    }
    C = static_cast<int32_t>(c);
    return j - i;
}

// Appends the UTF-8 of the code point c.
// Writes c at out, answering the end.
inline char* PutUtf8(char* out, uint32_t c) noexcept
{
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
        return out;
    }
    // Each branch writes the lead byte and the middle bytes, and the last six bits are common to
    // all three. U+20AC gives E2 and 82 here, then AC below.
    if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

}  // namespace

size_t Utf8CharAt(std::string_view Bytes, size_t I, int32_t& C) noexcept
{
    return DecodeUtf8At(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), I, C);
}

std::string ToUtf8(UnicodeStringView s)
{
    std::string r;
    AppendUtf8(s, r);
    return r;
}

// Must step through the text just as the PutUtf8 for texts does, because AppendUtf8 makes exactly
// this much room before writing.
size_t Utf8Length(UnicodeStringView s) noexcept
{
    const size_t n = s.size();
    size_t length = 0;
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++length;
            ++i;
            continue;
        }
        size_t units;
        length += Utf8CharLength(Utf16CharAt(s, i, units));
        i += units;
    }
    return length;
}

// The caller provides at least Utf8Length(s) bytes at out. No closing zero is written, and the
// answer is the position after the last byte.
char* PutUtf8(UnicodeStringView s, char* out) noexcept
{
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            *out++ = static_cast<char>(s[i++]);
            continue;
        }
        size_t units;
        out = PutUtf8(out, Utf16CharAt(s, i, units));
        i += units;
    }
    return out;
}

void AppendUtf8(UnicodeStringView s, std::string& r)
{
    // Kept as an offset, because the resize may move the buffer.
    const size_t at = r.size();
    r.resize(at + Utf8Length(s));
    PutUtf8(s, r.data() + at);
}

UnicodeString FromUtf8(std::string_view s)
{
    UnicodeString r;
    // Enough for every input: one to three bytes give one unit, four bytes give two, and an
    // invalid part of at least one byte gives one.
    r.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        int32_t c;
        const size_t length = DecodeUtf8At(p, n, i, c);
        if (c < 0) {
            r.push_back(kReplacement);
        } else if (c < 0x10000) {
            r.push_back(static_cast<Char>(c));
        } else {
            r.push_back(static_cast<Char>(U16_LEAD(c)));
            r.push_back(static_cast<Char>(U16_TRAIL(c)));
        }
        i += length;
    }
    return r;
}

// --- code page 1252 -------------------------------------------------------------

AnsiString UnicodeToAnsi(UnicodeStringView s, bool* dataLoss, bool bestFit) {
    // Works by code point, so a surrogate pair without a byte becomes one '?', not two. dataLoss
    // may be null; it is written once at the end and covers the whole text.
    AnsiString r;
    r.reserve(s.size());
    bool loss = false;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const Char u = s[i];
        if (u < 0x80) {
            r.push_back(static_cast<char>(u));
            ++i;
            continue;
        }
        UChar32 c;
        U16_NEXT(s.data(), i, n, c);
        unsigned char b;
        // Only an unpaired surrogate arrives here as a surrogate, since U16_NEXT joins proper
        // pairs.
        if (U_IS_SURROGATE(c)) {
            loss = true;
            r.push_back('?');
        } else if (ExactAnsi(static_cast<uint32_t>(c), b)) {
            r.push_back(static_cast<char>(b));
        } else {
            // A best fit counts as loss too, because the byte no longer decodes to the same
            // character: U+0101 becomes 'a' with loss set.
            loss = true;
            r.push_back(bestFit && BestFitAnsi(static_cast<uint32_t>(c), b) ? static_cast<char>(b) : '?');
        }
    }
    if (dataLoss) *dataLoss = loss;
    return r;
}

// Every code page other than CP_UTF8 is decoded as 1252. There one byte gives one unit, so
// positions agree between the two texts.
UnicodeString AnsiToUnicode(std::string_view s, TCodePage cp) {
    if (cp == CP_UTF8) return FromUtf8(s);
    UnicodeString r(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i) r[i] = AnsiCharToChar(s[i]);
    return r;
}

// Has to agree with what AnsiToUnicode produces. An invalid part leaves c at -1 and so counts as
// one unit, which matches the single replacement character.
size_t AnsiToUnicodeLength(std::string_view s, TCodePage cp) noexcept {
    if (cp != CP_UTF8) return s.size();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t length = 0;
    for (size_t i = 0; i < s.size();) {
        int32_t c;
        i += DecodeUtf8At(p, s.size(), i, c);
        length += c >= 0x10000 ? 2 : 1;
    }
    return length;
}

AnsiString UnicodeToAnsi(UnicodeStringView s, TCodePage cp, bool* dataLoss) {
    if (cp != CP_UTF8) return UnicodeToAnsi(s, dataLoss, true);
    if (dataLoss) {
        *dataLoss = false;
        // In UTF-8 only unpaired surrogates are lost. They are looked for separately, since ToUtf8
        // does not report them.
        for (size_t i = 0; i < s.size(); ++i) {
            if (!U16_IS_SURROGATE(s[i])) continue;
            // A proper pair is stepped over whole; otherwise its second half would be met alone
            // and taken for a loss.
            if (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) ++i;
            else *dataLoss = true;
        }
    }
    return MakeAnsiString(ToUtf8(s), CP_UTF8);
}

AnsiString ToCodePage(const AnsiString& s, TCodePage cp, bool* dataLoss) {
    if (dataLoss) *dataLoss = false;
    // With the same code page, or with no characters at all, the bytes stay and only the code page
    // is set, so there is no loss to report. Any other conversion goes through UTF-16.
    if (s.CodePage() == cp || s.empty()) {
        AnsiString r(s);
        r.SetCodePage(cp);
        return r;
    }
    return UnicodeToAnsi(AnsiToUnicode(s), cp, dataLoss);
}

int CompareAnsiString(const AnsiString& a, const AnsiString& b) {
    // Bytes can be compared directly only if they mean the same characters. Otherwise both sides
    // are decoded: é is E9 in 1252 but C3 A9 in UTF-8. An empty text needs no decoding under
    // either code page.
    if (a.CodePage() == b.CodePage() || a.empty() || b.empty()) return CompareStr(std::string_view(a), std::string_view(b));
    return CompareStr(UnicodeStringView(AnsiToUnicode(a)), UnicodeStringView(AnsiToUnicode(b)));
}

namespace {
// Text already tagged UTF-8 is copied byte for byte, including sequences that are not well formed.
std::string Utf8Bytes(const AnsiString& s) { return s.CodePage() == CP_UTF8 ? std::string(s) : ToUtf8(AnsiToUnicode(s)); }
}  // namespace

// An empty a takes over b together with its code page. Texts of different code pages are joined as
// UTF-8, so a may come back with a code page that neither had. a is assigned last there, so a
// length error leaves it unchanged.
void AppendAnsiString(AnsiString& a, const AnsiString& b) {
    if (b.empty()) return;
    if (a.empty()) {
        a = b;
    } else if (a.CodePage() == b.CodePage()) {
        CheckStringLength(a.size(), b.size());
        a += b;
    } else {
        CheckStringLength(a.size(), b.size());   // UTF-8 takes at least a byte a character
        std::string joined = Utf8Bytes(a);
        const std::string tail = Utf8Bytes(b);
        // Checked again with the real sizes, since conversion can lengthen a text: a 1252 byte
        // from the upper half takes two or three bytes in UTF-8.
        CheckStringLength(joined.size(), tail.size());
        joined += tail;
        a = MakeAnsiString(std::move(joined), CP_UTF8);
    }
}

// On false, c keeps its old value; the narrow MapCase relies on this kind of failure to leave a
// character alone.
bool CharToAnsi(Char ch, AnsiChar& c) {
    unsigned char b;
    if (U16_IS_SURROGATE(ch) || !ExactAnsi(ch, b)) return false;
    c = static_cast<AnsiChar>(b);
    return true;
}

Char AnsiCharToChar(AnsiChar c) {
    // Made unsigned first, since char may be signed and a byte such as 0x80 would then be negative
    // and miss the range test. 0x80 reads index 0 and gives U+20AC.
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<Char>(b);
}

// --- ASCII folding ----------------------------------------------------------------

namespace {

// The result is the difference of the first unequal folded characters, so only its sign should be
// relied on. If one text is a prefix of the other, the shorter comes first.
template <class V>
int CompareFolded(V a, V b) noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        using U = std::conditional_t<std::is_same_v<V, std::string_view>, unsigned char, Char>;
        // Through unsigned char, so that bytes from 0x80 up sort after ASCII instead of turning
        // negative.
        const int ca = static_cast<U>(AsciiUpper(a[i]));
        const int cb = static_cast<U>(AsciiUpper(b[i]));
        if (ca != cb) return ca - cb;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

template <class V>
bool SameFoldedAscii(V a, V b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// Folds exactly as SameFoldedAscii does, so texts that SameText calls equal have equal hashes. A
// character is mixed in as one value, not byte by byte, so an ASCII text hashes alike in its
// narrow and wide forms.
template <class V>
uint32_t Fnv1aFolded(V s) noexcept {
    uint32_t h = 2166136261u;
    for (auto c : s) {
        using U = std::conditional_t<std::is_same_v<V, std::string_view>, unsigned char, Char>;
        h ^= static_cast<U>(AsciiUpper(c));
        h *= 16777619u;
    }
    return h;
}

// compare promises only the sign of its result; this makes it -1, 0 or 1.
int Sign(int v) noexcept { return (v > 0) - (v < 0); }

}  // namespace

int CompareText(UnicodeStringView a, UnicodeStringView b) noexcept { return CompareFolded(a, b); }
int CompareText(std::string_view a, std::string_view b) noexcept { return CompareFolded(a, b); }
bool SameText(UnicodeStringView a, UnicodeStringView b) noexcept { return SameFoldedAscii(a, b); }
bool SameText(std::string_view a, std::string_view b) noexcept { return SameFoldedAscii(a, b); }
int CompareStr(UnicodeStringView a, UnicodeStringView b) noexcept { return Sign(a.compare(b)); }
int CompareStr(std::string_view a, std::string_view b) noexcept { return Sign(a.compare(b)); }

namespace {

// Unlike CompareStr, this answers the amount of the difference: "b" against "a" gives 1, and "ab"
// against "abcd" gives -2. Map is a template argument, so the folded and the exact comparison
// share one loop.
template <Char (*Map)(Char)>
int32_t Difference(UnicodeStringView a, UnicodeStringView b) noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (const int32_t d = int32_t{Map(a[i])} - int32_t{Map(b[i])}; d != 0) return d;
    // Texts are shorter than 2^31 code units (built ones by MaxStringLength,
    // loaded ones by the 1 GiB a load takes), so the difference fits.
    return static_cast<int32_t>(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
}

constexpr Char Same(Char c) noexcept { return c; }
constexpr Char Upper(Char c) noexcept { return AsciiUpper(c); }

}  // namespace

int32_t CompareStrDifference(UnicodeStringView a, UnicodeStringView b) noexcept { return Difference<Same>(a, b); }
int32_t CompareTextDifference(UnicodeStringView a, UnicodeStringView b) noexcept { return Difference<Upper>(a, b); }

// Changes only what AsciiUpper changes; for the letters of the user's locale there is
// AnsiUpperCase.
UnicodeString UpperCase(UnicodeStringView s) {
    UnicodeString r(s);
    for (Char& c : r) c = AsciiUpper(c);
    return r;
}

UnicodeString LowerCase(UnicodeStringView s) {
    UnicodeString r(s);
    for (Char& c : r) c = AsciiLower(c);
    return r;
}

AnsiString UpperCase(std::string_view s) {
    AnsiString r(s);
    for (char& c : r) c = AsciiUpper(c);
    return r;
}

AnsiString LowerCase(std::string_view s) {
    AnsiString r(s);
    for (char& c : r) c = AsciiLower(c);
    return r;
}

uint32_t HashFoldedAscii(UnicodeStringView s) noexcept { return Fnv1aFolded(s); }
uint32_t HashFoldedAscii(std::string_view s) noexcept { return Fnv1aFolded(s); }

// --- locale-aware ---------------------------------------------------------------------

const std::string& CollateLocale()
{
    // Worked out at the first call and kept for the life of the process, so a later change of the
    // locale settings is not seen. The initialisation of a local static is safe between threads,
    // and the reference stays valid.
    static const std::string name = IcuLocaleName(PosixLocaleName(TLocaleCategory::lcCollate));
    return name;
}

const std::string& CaseLocale()
{
    static const std::string name = IcuLocaleName(PosixLocaleName(TLocaleCategory::lcCtype));
    return name;
}

namespace {

using TCaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps the whole text with ICU's full case mapping, which may change its length. If ICU reports a
// failure, the text comes back unchanged.
UnicodeString MapCase(UnicodeStringView s, TCaseMapper mapper, std::string_view Locale) {
    if (s.empty()) return {};
    const std::string locale(Locale);   // "" is the root locale
    const int32_t n = static_cast<int32_t>(s.size());
    UnicodeString r(s.size(), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = mapper(r.data(), n, s.data(), n, locale.c_str(), &err);
    // The first call tries the source's own length. If the result is longer, ICU answers the
    // length needed: "ß" in upper case needs 2 units where 1 was given. The limit is checked
    // before that room is made.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        CheckStringLength(0, static_cast<size_t>(len));
        r.resize(static_cast<size_t>(len));
        // ICU functions return at once when handed an error that is already set, so without this
        // reset the second call would do nothing.
        err = U_ZERO_ERROR;
        len = mapper(r.data(), len, s.data(), n, locale.c_str(), &err);
    }
    if (U_FAILURE(err)) return UnicodeString(s);
    // The result may also be shorter than the room made for it.
    r.resize(static_cast<size_t>(len));
    return r;
}

// The user's collators (case ignored: secondary strength; case counted:
// tertiary), one each per thread.
const TThreadCollator& TextCollator() {
    // Opened when a thread first compares and closed when the thread ends. Since no other thread
    // uses it, TThreadCollator needs no lock.
    thread_local const TThreadCollator collator(CollateLocale(), UCOL_SECONDARY);
    return collator;
}

const TThreadCollator& StrCollator() {
    thread_local const TThreadCollator collator(CollateLocale(), UCOL_TERTIARY);
    return collator;
}

// The collator of a locale named: the user's, or one of the few others a
// thread keeps.
const TThreadCollator& CollatorOf(std::string_view Locale, UColAttributeValue Strength)
{
    // The user's locale never takes up a place in the list below. In this branch every strength
    // other than secondary is answered by the tertiary collator.
    if (Locale == CollateLocale()) return Strength == UCOL_SECONDARY ? TextCollator() : StrCollator();
    thread_local std::vector<std::unique_ptr<TThreadCollator>> others;
    for (const auto& collator : others)
        if (collator->Is(Locale, Strength)) return *collator;
    // Holds at most eight per thread and drops the one added first. The reference answered may
    // therefore be invalid after a later call on the same thread, so use it at once, as the
    // callers here do. The unique_ptr keeps the collators in place when the vector moves its
    // elements.
    if (others.size() >= 8) others.erase(others.begin());
    return *others.emplace_back(std::make_unique<TThreadCollator>(Locale, Strength));
}

}  // namespace

UnicodeString AnsiUpperCase(UnicodeStringView s) { return AnsiUpperCase(s, CaseLocale()); }
UnicodeString AnsiLowerCase(UnicodeStringView s) { return AnsiLowerCase(s, CaseLocale()); }
UnicodeString AnsiUpperCase(UnicodeStringView s, std::string_view Locale)
{
    return MapCase(s, Icu::Entry().u_strToUpper, Locale);
}
UnicodeString AnsiLowerCase(UnicodeStringView s, std::string_view Locale)
{
    return MapCase(s, Icu::Entry().u_strToLower, Locale);
}

int AnsiCompareText(UnicodeStringView a, UnicodeStringView b) { return TextCollator().Compare(a, b); }
int AnsiCompareStr(UnicodeStringView a, UnicodeStringView b) { return StrCollator().Compare(a, b); }
int AnsiCompareText(UnicodeStringView a, UnicodeStringView b, std::string_view Locale)
{
    return CollatorOf(Locale, UCOL_SECONDARY).Compare(a, b);
}
int AnsiCompareStr(UnicodeStringView a, UnicodeStringView b, std::string_view Locale)
{
    return CollatorOf(Locale, UCOL_TERTIARY).Compare(a, b);
}
// Keys can be compared with each other only if they were made with the same locale and strength.
void AppendAnsiTextSortKey(UnicodeStringView s, std::string& Out) { TextCollator().AppendSortKey(s, Out); }
void AppendAnsiStrSortKey(UnicodeStringView s, std::string& Out) { StrCollator().AppendSortKey(s, Out); }
void AppendAnsiTextSortKey(UnicodeStringView s, std::string& Out, std::string_view Locale)
{
    CollatorOf(Locale, UCOL_SECONDARY).AppendSortKey(s, Out);
}
void AppendAnsiStrSortKey(UnicodeStringView s, std::string& Out, std::string_view Locale)
{
    CollatorOf(Locale, UCOL_TERTIARY).AppendSortKey(s, Out);
}
std::string AnsiTextKey(UnicodeStringView s) { return TextCollator().Key(s); }
std::string AnsiStrKey(UnicodeStringView s) { return StrCollator().Key(s); }

int InvariantCompareText(UnicodeStringView a, UnicodeStringView b)
{
    // An empty locale is not Turkic, so the result does not depend on the user's settings.
    const TUpper upper{std::string_view()};
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        UChar32 ca, cb;
        U16_NEXT(a.data(), i, a.size(), ca);
        U16_NEXT(b.data(), j, b.size(), cb);
        if (ca == cb) continue;
        const UChar32 ua = upper(ca), ub = upper(cb);
        // Orders by code point, not by UTF-16 unit, so a supplementary character sorts after
        // U+FFFD, whereas CompareStr would put its lead surrogate first.
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    // All that both texts have agrees, so the one with characters left is the greater.
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

UnicodeString InvariantUpperCase(UnicodeStringView s) { return TUpper(std::string_view()).Map(s); }

// --- integer text -------------------------------------------------------------------------

UnicodeString IntToStr(int64_t value) {
    const bool negative = value < 0;
    // Negated as unsigned, because -value would overflow for the smallest int64_t; here that value
    // correctly gives 2^63.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return UnsignedDigits(magnitude, negative);
}

UnicodeString UIntToStr(uint64_t value) { return UnsignedDigits(value, false); }

// digits is a least width and never cuts: 255 with 4 gives "00FF", and 0x12345 with 2 gives
// "12345". Zero or a negative width means no padding. Sixteen units hold any 64-bit value.
UnicodeString IntToHex(uint64_t value, int digits) {
    Char buf[16];
    Char* end = buf + 16;
    Char* p = end;
    do {
        *--p = u"0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    const size_t len = static_cast<size_t>(end - p);
    const size_t width = digits > 0 ? std::max(len, static_cast<size_t>(digits)) : len;
    UnicodeString r(width - len, u'0');
    r.append(p, end);
    return r;
}

int ValInt64(UnicodeStringView s, int64_t& value) noexcept {
    uint64_t magnitude;
    bool negative;
    // The negative limit is one larger, so that the smallest int64_t can be read. The sum is
    // unsigned and does not overflow.
    const int code = ParseInteger(s, kInt64Max, kInt64Max + 1, magnitude, negative);
    // Written even on failure, with the digits read up to the wrong character: "12a" gives code 3
    // and value 12. The Try functions leave their result alone instead.
    value = Signed(magnitude, negative);
    return code;
}

bool TryStrToInt64(UnicodeStringView s, int64_t& value) noexcept {
    // Parsed into a local, because ValInt64 writes its result on failure too and the caller's
    // value must then stay as it was.
    int64_t v;
    if (ValInt64(s, v) != 0) return false;
    value = v;
    return true;
}

bool TryStrToInt(UnicodeStringView s, int32_t& value) noexcept {
    uint64_t magnitude;
    bool negative;
    constexpr uint64_t max32 = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // The 32-bit limits go to the parser itself, so a value out of range fails like a wrong
    // character. This holds for hexadecimal as well: "$7FFFFFFF" is read, "$80000000" is refused.
    if (ParseInteger(s, max32, max32 + 1, magnitude, negative) != 0) return false;
    value = static_cast<int32_t>(Signed(magnitude, negative));
    return true;
}

bool TryStrToUInt64(UnicodeStringView s, uint64_t& value) noexcept {
    uint64_t magnitude;
    bool negative;
    // A negative limit of 0 lets "-0" through as zero and refuses every other negative number.
    if (ParseInteger(s, std::numeric_limits<uint64_t>::max(), 0, magnitude, negative) != 0) return false;
    value = magnitude;
    return true;
}

namespace {

[[noreturn]] void RaiseInvalidInteger(UnicodeStringView s) {
    // The text is inserted by hand between the two halves of the message, so a percent sign within
    // it has no effect.
    const size_t at = SInvalidInteger.find(u"%s");
    UnicodeString message(SInvalidInteger.substr(0, at));
    message.append(s);
    message.append(SInvalidInteger.substr(at + 2));
    Raise<EConvertError>(std::move(message));
}

}  // namespace

int32_t StrToInt(UnicodeStringView s) {
    int32_t v;
    if (!TryStrToInt(s, v)) RaiseInvalidInteger(s);
    return v;
}

int64_t StrToInt64(UnicodeStringView s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) RaiseInvalidInteger(s);
    return v;
}

uint64_t StrToUInt64(UnicodeStringView s) {
    uint64_t v;
    if (!TryStrToUInt64(s, v)) RaiseInvalidInteger(s);
    return v;
}

bool TryStrToUInt(UnicodeStringView s, uint32_t& value) noexcept {
    uint64_t v;
    // v is looked at only after the parse succeeded; on failure it has no value.
    if (!TryStrToUInt64(s, v) || v > std::numeric_limits<uint32_t>::max()) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

uint32_t StrToUInt(UnicodeStringView s) {
    uint32_t v;
    if (!TryStrToUInt(s, v)) RaiseInvalidInteger(s);
    return v;
}

// --- small helpers ------------------------------------------------------------------------

namespace {

// Each byte through the simple case mapping of its 1252 character, which
// the Turkic locales leave to i and I: their other halves, İ and ı, have no
// byte.
AnsiString MapCase(std::string_view s, UChar32 (*mapper)(UChar32), std::string_view Locale) {
    // The length never changes: a character whose mapping has no 1252 byte stays as it was. ÿ
    // (0xFF) becomes 0x9F in upper case, while µ maps to U+039C, which has no byte, and remains.
    const bool turkic = TurkicLocale(Locale);
    AnsiString r(s);
    for (char& c : r) {
        if (turkic && (c == 'i' || c == 'I')) continue;
        const UChar32 mapped = mapper(AnsiCharToChar(c));
        AnsiChar b;
        // The range is tested before the cast, which would otherwise cut a larger code point down
        // to an unrelated character.
        if (mapped <= 0xFFFF && CharToAnsi(static_cast<Char>(mapped), b)) c = b;
    }
    return r;
}

}  // namespace

AnsiString AnsiUpperCase(std::string_view s) { return MapCase(s, Icu::Entry().u_toupper, CaseLocale()); }
AnsiString AnsiLowerCase(std::string_view s) { return MapCase(s, Icu::Entry().u_tolower, CaseLocale()); }
AnsiString AnsiUpperCase(std::string_view s, std::string_view Locale) { return MapCase(s, Icu::Entry().u_toupper, Locale); }
AnsiString AnsiLowerCase(std::string_view s, std::string_view Locale) { return MapCase(s, Icu::Entry().u_tolower, Locale); }

int AnsiCompareText(std::string_view a, std::string_view b) {
    return AnsiCompareText(AnsiToUnicode(a), AnsiToUnicode(b));
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
    return AnsiCompareStr(AnsiToUnicode(a), AnsiToUnicode(b));
}

int AnsiCompareText(std::string_view a, std::string_view b, std::string_view Locale) {
    return AnsiCompareText(AnsiToUnicode(a), AnsiToUnicode(b), Locale);
}

int AnsiCompareStr(std::string_view a, std::string_view b, std::string_view Locale) {
    return AnsiCompareStr(AnsiToUnicode(a), AnsiToUnicode(b), Locale);
}

// Answers a 1-based position in bytes, or 0. A match must begin with the same byte as sub and have
// the same number of bytes; within that, the user's collator at tertiary strength decides.
size_t AnsiPos(std::string_view sub, std::string_view s) {
    if (sub.empty() || s.size() < sub.size()) return 0;
    UnicodeString pattern;   // decoded when a run first needs the collator
    // The last start at which sub still fits. The size test above keeps this subtraction from
    // wrapping.
    const size_t last = s.size() - sub.size();
    for (size_t i = s.find(sub[0]); i != std::string_view::npos && i <= last; i = s.find(sub[0], i + 1)) {
        const std::string_view run = s.substr(i, sub.size());
        // Equal bytes are a match without decoding or collation, so a plain hit stays cheap.
        if (run == sub) return i + 1;
        if (pattern.empty()) pattern = AnsiToUnicode(sub);
        if (AnsiCompareStr(AnsiToUnicode(run), pattern) == 0) return i + 1;
    }
    return 0;
}

UnicodeString Trim(UnicodeStringView s) { return TrimRight(TrimLeft(s)); }

UnicodeString TrimLeft(UnicodeStringView s) {
    // Everything up to and including the space goes, which takes in tabs, line ends and the other
    // control characters, but not U+00A0.
    size_t i = 0;
    while (i < s.size() && s[i] <= u' ') ++i;
    return UnicodeString(s.substr(i));
}

UnicodeString TrimRight(UnicodeStringView s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] <= u' ') --n;
    return UnicodeString(s.substr(0, n));
}

// An empty subText is never contained, although find alone would report it at position 0.
bool ContainsStr(UnicodeStringView text, UnicodeStringView subText) noexcept {
    return !subText.empty() && text.find(subText) != UnicodeStringView::npos;
}

bool ContainsText(UnicodeStringView text, UnicodeStringView subText) { return ContainsText(text, subText, CaseLocale()); }

bool ContainsText(UnicodeStringView text, UnicodeStringView subText, std::string_view Locale) {
    // Comparing the lengths before mapping is sound because TUpper keeps the number of units.
    if (subText.empty() || subText.size() > text.size()) return false;
    const TUpper upper(Locale);
    return upper.Map(text).find(upper.Map(subText)) != UnicodeString::npos;
}

// Positions count from 1, which leaves 0 for "not found" and for an empty sub.
size_t Pos(UnicodeStringView sub, UnicodeStringView s) noexcept {
    if (sub.empty()) return 0;
    const size_t at = s.find(sub);
    return at == UnicodeStringView::npos ? 0 : at + 1;
}

UnicodeString StringReplace(UnicodeStringView s, UnicodeStringView oldPattern,
                            UnicodeStringView newPattern, TReplaceFlags flags) {
    return StringReplace(s, oldPattern, newPattern, flags, CaseLocale());
}

UnicodeString StringReplace(UnicodeStringView s, UnicodeStringView oldPattern, UnicodeStringView newPattern,
                            TReplaceFlags flags, std::string_view Locale) {
    // An empty pattern would match everywhere, so the text is returned as it is.
    if (oldPattern.empty()) return UnicodeString(s);
    const bool all = (flags & rfReplaceAll) != 0;
    if (flags & rfIgnoreCase) {
        // The text's upper-case form is made a window at a time: a long text
        // is not doubled before its length is checked.
        const TUpper upper(Locale);
        // Mapped once with the same rules as the windows, so an exact search for it in a window is
        // the caseless search.
        const UnicodeString pattern = upper.Map(oldPattern);
        constexpr size_t Window = 1 << 16;
        UnicodeString window;
        size_t start = 0;
        bool loaded = false;
        auto load = [&](size_t from) {
            // At least twice the pattern's length, so a whole pattern fits even after a trailing
            // lead surrogate is left to the next window.
            size_t end = std::min(s.size(), from + std::max(Window, 2 * pattern.size()));
            if (end < s.size() && U16_IS_LEAD(s[end - 1])) --end;   // a pair is mapped whole
            start = from;
            upper.MapInto(s.substr(from, end - from), window);
            loaded = true;
        };
        // One character replaced everywhere is counted at memory speed, a
        // window at a time up to the most runs the limit allows.
        if (pattern.size() == 1 && all) {
            const size_t most = MostReplacedRuns(s.size(), 1, newPattern.size());
            size_t count = 0;
            // Steps by the window's real size, which is one less than planned when a lead
            // surrogate was left out; a fixed step would skip that unit.
            for (size_t at = 0; at < s.size(); at = start + window.size()) {
                load(at);
                count += static_cast<size_t>(std::count(window.begin(), window.end(), pattern[0]));
                // Stops as soon as the limit is certain to be passed. If text remains uncounted,
                // the length reported is a lower bound, which the last argument says.
                if (count > most) RaiseTooManyRuns(s.size(), count, 1, newPattern.size(), start + window.size() < s.size());
            }
            loaded = false;
            return ReplaceCountedRuns<UnicodeString>(s, count, 1, newPattern, [&](size_t from) -> size_t {
                while (from < s.size()) {
                    // Positions mostly move forward, so one window usually serves many calls;
                    // another is made only when from lies outside it.
                    if (!loaded || from < start || from >= start + window.size()) load(from);
                    const size_t at = UnicodeStringView(window).find(pattern[0], from - start);
                    if (at != UnicodeStringView::npos) return start + at;
                    from = start + window.size();
                    loaded = false;
                }
                return UnicodeStringView::npos;
            });
        }
        auto find = [&](size_t from) -> size_t {
            while (from + pattern.size() <= s.size()) {
                // The whole pattern must fit between from and the end of the window; if it does
                // not, the window is made anew starting at from.
                if (!loaded || from < start || from + pattern.size() > start + window.size()) load(from);
                const size_t at = UnicodeStringView(window).find(pattern, from - start);
                if (at != UnicodeStringView::npos) return start + at;
                // The window reached the end of the text, so there is nowhere left to look.
                if (start + window.size() >= s.size()) break;
                // The next window overlaps this one by one unit less than the pattern, so a match
                // across the border is found. With a pattern of 3 and a window ending at 65536,
                // the search goes on from 65534.
                from = start + window.size() - (pattern.size() - 1);
                loaded = false;
            }
            return UnicodeStringView::npos;
        };
        return ReplaceRuns<UnicodeString>(s, pattern.size(), newPattern, all, find);
    }
    const UnicodeStringView text = s, pattern = oldPattern;
    auto find = [&](size_t from) { return text.find(pattern, from); };
    // One character replaced everywhere is counted at memory speed, a block
    // at a time up to the most runs the limit allows.
    if (pattern.size() == 1 && all) {
        const size_t most = MostReplacedRuns(text.size(), 1, newPattern.size());
        constexpr size_t Block = size_t{1} << 16;
        size_t count = 0;
        // Blocks may be cut anywhere, since single units are compared exactly and nothing is
        // mapped.
        for (size_t at = 0; at < text.size(); at += Block) {
            const UnicodeStringView block = text.substr(at, Block);
            count += static_cast<size_t>(std::count(block.begin(), block.end(), pattern[0]));
            if (count > most) RaiseTooManyRuns(text.size(), count, 1, newPattern.size(), at + Block < text.size());
        }
        return ReplaceCountedRuns<UnicodeString>(s, count, 1, newPattern, find);
    }
    return ReplaceRuns<UnicodeString>(s, pattern.size(), newPattern, all, find);
}

// The largest count for which length + count * (newLength - oldLength) stays within
// MaxStringLength. With 10 units to spare, and 1 unit replaced by 4, that is 10 / 3 = 3 runs. A
// replacement that does not lengthen the text has no limit.
size_t MostReplacedRuns(size_t length, size_t oldLength, size_t newLength) noexcept {
    if (newLength <= oldLength) return SIZE_MAX;
    return length >= MaxStringLength ? 0 : (MaxStringLength - length) / (newLength - oldLength);
}

void RaiseTooManyRuns(size_t length, size_t count, size_t oldLength, size_t newLength, bool AtLeast) {
    // Needs newLength > oldLength. That holds for the callers here, because otherwise
    // MostReplacedRuns answers SIZE_MAX and no count exceeds it. The product is formed in 128 bits
    // so that it can't wrap.
    const unsigned __int128 total = static_cast<unsigned __int128>(count) * (newLength - oldLength) + length;
    RaiseStringTooLong(total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total), AtLeast);
}

void CheckReplacedLength(size_t length, size_t count, size_t oldLength, size_t newLength) {
    // kept + count * newLength, compared without multiplying; the runs lie inside the text.
    const uint64_t kept = length - count * oldLength;
    // An empty replacement is tested first, both because it can't lengthen the text and because
    // the division would be by zero.
    if (kept > MaxStringLength || (newLength != 0 && count > (MaxStringLength - kept) / newLength)) {
        const unsigned __int128 total = static_cast<unsigned __int128>(count) * newLength + kept;
        RaiseStringTooLong(total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total));
    }
}

AnsiString StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                         TReplaceFlags flags) {
    // Only characters of the three texts come back, so encoding loses nothing.
    return UnicodeToAnsi(StringReplace(AnsiToUnicode(s), AnsiToUnicode(oldPattern), AnsiToUnicode(newPattern), flags));
}

// Wraps the text in single quotes and doubles those inside: it's becomes 'it''s', and an empty
// text becomes ''.
UnicodeString QuotedStr(UnicodeStringView s) {
    UnicodeString r;
    r.reserve(s.size() + 2);
    r.push_back(u'\'');
    for (Char c : s) {
        r.push_back(c);
        if (c == u'\'') r.push_back(c);
    }
    r.push_back(u'\'');
    return r;
}

bool StartsStr(UnicodeStringView subText, UnicodeStringView text) noexcept {
    // substr stops at the end of text, so a longer subText simply compares unequal. An empty
    // subText is a start of every text, unlike in ContainsStr.
    return text.substr(0, subText.size()) == subText;
}

bool EndsStr(UnicodeStringView subText, UnicodeStringView text) noexcept {
    // The size test must come first: without it the subtraction would wrap, and substr would throw
    // out of a noexcept function.
    return subText.size() <= text.size() && text.substr(text.size() - subText.size()) == subText;
}

bool SameTextUpToCase(UnicodeStringView a, UnicodeStringView b) {
    // The upper case keeps each code point's length: texts of other lengths differ.
    return a.size() == b.size() && TUpper(CaseLocale()).Same(a, b);
}

// Cutting text to subText's number of units is right because the case mapping never changes that
// number.
bool StartsText(UnicodeStringView subText, UnicodeStringView text) {
    return subText.size() <= text.size() && SameTextUpToCase(subText, text.substr(0, subText.size()));
}

bool EndsText(UnicodeStringView subText, UnicodeStringView text) {
    return subText.size() <= text.size() && SameTextUpToCase(subText, text.substr(text.size() - subText.size()));
}

UnicodeString StringOfChar(Char ch, int count) {
    // The sign is tested before the cast, which would turn a negative count into a huge size.
    return count > 0 ? UnicodeString(static_cast<size_t>(count), ch) : UnicodeString();
}

UnicodeString Utf16FromAscii(const char* s) {
    UnicodeString r;
    if (!s) return r;
    // Through unsigned char, so that a byte from 0x80 up gives U+0080..U+00FF instead of being
    // sign-extended.
    for (; *s; ++s) r.push_back(static_cast<Char>(static_cast<unsigned char>(*s)));
    return r;
}

}  // namespace Rtl
