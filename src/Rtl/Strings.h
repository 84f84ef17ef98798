// Strings and code pages of the runtime library: UTF-8, Windows code page
// 1252 for AnsiString, ASCII-folding comparisons for identifiers, ICU-backed
// locale-aware comparisons and casing, integer text and the small
// Delphi-named helpers every component uses. Names and text at the system's
// boundary are Rtl/SystemNames'.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "Rtl/Types.h"

namespace Rtl {

// The longest text, as long as a string of the language may be: 2^28 code
// units (bytes of an AnsiString), 512 MiB in UTF-16, inside the 1 GiB one
// piece of the program's data may take. Every text built to a size (a
// join, a repeat, a replacement, a Format width, an indent) is checked
// first: a longer one raises EOutOfMemory at once, before anything is
// allocated for it, with a cause that names the limit.
inline constexpr size_t MaxStringLength = size_t{1} << 28;
// Raises EOutOfMemory when `used` code units plus `extra` exceed MaxStringLength.
void CheckStringLength(size_t used, size_t extra);
// Raises EOutOfMemory for a text that would be Length code units long
// (AtLeast: that long or longer, the rest not counted), longer than
// MaxStringLength; its cause names both lengths.
[[noreturn]] void RaiseStringTooLong(uint64_t Length, bool AtLeast = false);

// --- UTF-8 ---------------------------------------------------------------
// Lone surrogates become U+FFFD; each maximal invalid UTF-8 subpart becomes
// one U+FFFD.
// The character that starts at s[I] as UTF-8 reads it: its code point
// (U+FFFD for a lone surrogate) and Units, the code units it takes (1, or 2
// for a pair). Every writer and counter of UTF-8 reads UTF-16 by this rule,
// so that a length counted is the length written.
inline char32_t Utf16CharAt(UnicodeStringView s, size_t I, size_t& Units) noexcept
{
    const char32_t c = s[I];
    Units = 1;
    if ((c & 0xF800) != 0xD800) return c;
    if (c < 0xDC00 && I + 1 < s.size() && (s[I + 1] & 0xFC00) == 0xDC00) {
        Units = 2;
        return 0x10000 + ((c - 0xD800) << 10) + (s[I + 1] - 0xDC00);
    }
    return 0xFFFD;
}
// The bytes of code point C in UTF-8.
constexpr size_t Utf8CharLength(char32_t C) noexcept { return C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4; }
std::string ToUtf8(UnicodeStringView s);
// ToUtf8(s) appended to Out; its length in bytes; the same written at Out,
// which has room for them, answering their end.
void AppendUtf8(UnicodeStringView s, std::string& Out);
size_t Utf8Length(UnicodeStringView s) noexcept;
char* PutUtf8(UnicodeStringView s, char* Out) noexcept;
UnicodeString FromUtf8(std::string_view s);
// The character that starts at Bytes[I]: its length in bytes, with C its
// code point, or -1 for a maximal subpart that is not well-formed UTF-8.
size_t Utf8CharAt(std::string_view Bytes, size_t I, int32_t& C) noexcept;

// --- AnsiString code pages: 1252 and UTF-8 ---------------------------------
// A character without an exact 1252 byte sets *dataLoss and becomes its
// best-fit byte (a letter without its accent, an ASCII form of a full-width
// or typographic character) when bestFit is set and one exists, else '?'.
// One '?' stands for a whole surrogate pair.
AnsiString UnicodeToAnsi(UnicodeStringView s, bool* dataLoss = nullptr, bool bestFit = true);
// The same into the code page given; into UTF-8 only a lone surrogate is lost.
AnsiString UnicodeToAnsi(UnicodeStringView s, TCodePage cp, bool* dataLoss = nullptr);
// The five bytes 1252 leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) map to the
// control characters of the same value, so every byte round-trips. Bytes
// given as a view are 1252 unless a code page is named.
UnicodeString AnsiToUnicode(std::string_view s, TCodePage cp = CP_WINDOWS_1252);
// An AnsiString is decoded from the code page it carries.
template <class S>
    requires std::is_same_v<S, AnsiString>
UnicodeString AnsiToUnicode(const S& s)
{
    return AnsiToUnicode(std::string_view(s), s.CodePage());
}
// The length in code units of what AnsiToUnicode gives, nothing built.
size_t AnsiToUnicodeLength(std::string_view s, TCodePage cp) noexcept;
// The text of s in code page cp (s itself when it is in it already);
// *dataLoss is set when a character has no place in cp.
AnsiString ToCodePage(const AnsiString& s, TCodePage cp, bool* dataLoss = nullptr);
// Ordinal comparison: the bytes when both strings are in one code page (or
// one is empty), else the UTF-16 code units of their texts.
int CompareAnsiString(const AnsiString& a, const AnsiString& b);
// Appends b to a; two code pages join in UTF-8, so no character is lost.
void AppendAnsiString(AnsiString& a, const AnsiString& b);
// Exact mapping only: false (and c untouched) when the character has no byte.
bool CharToAnsi(Char ch, AnsiChar& c);
Char AnsiCharToChar(AnsiChar c);

// --- ASCII folding (identifiers, keys, names) -----------------------------
constexpr Char AsciiUpper(Char c) noexcept { return (c >= u'a' && c <= u'z') ? Char(c - 32) : c; }
constexpr Char AsciiLower(Char c) noexcept { return (c >= u'A' && c <= u'Z') ? Char(c + 32) : c; }
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
constexpr char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// The blanks locale data puts between words and numbers: space, no-break,
// narrow no-break and thin space.
constexpr bool IsLocaleBlank(Char c) noexcept { return c == u' ' || c == u'\u00a0' || c == u'\u202f' || c == u'\u2009'; }
// The marks that set the direction of the text around them.
constexpr bool IsDirectionMark(Char c) noexcept { return c == u'\u200e' || c == u'\u200f' || c == u'\u061c'; }

// Letters fold to upper case before comparing, so '_' sorts after letters.
int CompareText(UnicodeStringView a, UnicodeStringView b) noexcept;
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(UnicodeStringView a, UnicodeStringView b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
// Ordinal by code unit (bytes compare unsigned).
int CompareStr(UnicodeStringView a, UnicodeStringView b) noexcept;
int CompareStr(std::string_view a, std::string_view b) noexcept;
// The difference of the first differing code units (after folding a-z for
// the Text form), else of the lengths: the magnitude says where they part.
int32_t CompareStrDifference(UnicodeStringView a, UnicodeStringView b) noexcept;
int32_t CompareTextDifference(UnicodeStringView a, UnicodeStringView b) noexcept;
inline bool SameStr(UnicodeStringView a, UnicodeStringView b) noexcept { return a == b; }
inline bool SameStr(std::string_view a, std::string_view b) noexcept { return a == b; }
UnicodeString UpperCase(UnicodeStringView s);
UnicodeString LowerCase(UnicodeStringView s);
AnsiString UpperCase(std::string_view s);
AnsiString LowerCase(std::string_view s);

// FNV-1a over ASCII-upper-folded code units: equal under SameText, equal hash.
uint32_t HashFoldedAscii(UnicodeStringView s) noexcept;
uint32_t HashFoldedAscii(std::string_view s) noexcept;

// --- Locale-aware (ICU) -----------------------------------------------------
// ICU's names of the user's locales, read once from the environment as the
// C library would (LC_ALL, the category's variable, LANG): LC_COLLATE for
// comparing, LC_CTYPE for case. Empty is ICU's root locale, which C, POSIX
// and a locale ICU does not know give.
const std::string& CollateLocale();
const std::string& CaseLocale();

// Each routine follows the user's locale, or the one named by its ICU name
// ("" the root locale).
UnicodeString AnsiUpperCase(UnicodeStringView s);
UnicodeString AnsiLowerCase(UnicodeStringView s);
UnicodeString AnsiUpperCase(UnicodeStringView s, std::string_view Locale);
UnicodeString AnsiLowerCase(UnicodeStringView s, std::string_view Locale);
int AnsiCompareText(UnicodeStringView a, UnicodeStringView b);  // ignores case
int AnsiCompareStr(UnicodeStringView a, UnicodeStringView b);
int AnsiCompareText(UnicodeStringView a, UnicodeStringView b, std::string_view Locale);
int AnsiCompareStr(UnicodeStringView a, UnicodeStringView b, std::string_view Locale);
inline bool AnsiSameText(UnicodeStringView a, UnicodeStringView b) { return AnsiCompareText(a, b) == 0; }
inline bool AnsiSameStr(UnicodeStringView a, UnicodeStringView b) { return AnsiCompareStr(a, b) == 0; }
// Keys for hashing: two texts have equal keys exactly when AnsiCompareText
// (AnsiCompareStr) finds them equal.
std::string AnsiTextKey(UnicodeStringView s);
std::string AnsiStrKey(UnicodeStringView s);
// Keys for sorting many texts, appended to Out: compared as bytes (a key
// that is a prefix of another first), they order as AnsiCompareText
// (AnsiCompareStr) orders the texts, equal keys for equal texts, but for a
// few texts ICU's comparison orders otherwise (ignorable characters beside
// Thai marks after a long common start): what must keep one order (a
// sorted string list, its Find) compares the keys alone.
void AppendAnsiTextSortKey(UnicodeStringView s, std::string& Out);
void AppendAnsiStrSortKey(UnicodeStringView s, std::string& Out);
void AppendAnsiTextSortKey(UnicodeStringView s, std::string& Out, std::string_view Locale);
void AppendAnsiStrSortKey(UnicodeStringView s, std::string& Out, std::string_view Locale);

// Case ignored alike in every locale, for the names a file keeps (INI
// sections and keys): each code point's simple upper case (ICU's root
// mapping, one to one), compared code point by code point; nothing else is
// equated (no ignorable characters, no canonical equivalents). ASCII needs
// no ICU.
int InvariantCompareText(UnicodeStringView a, UnicodeStringView b);
// s with each code point in that upper case: equal texts exactly for
// names InvariantCompareText finds equal.
UnicodeString InvariantUpperCase(UnicodeStringView s);

// --- Locale-aware, 8-bit ---------------------------------------------------
// The same routines on code page 1252 text: decoded, mapped or compared as
// above, encoded back. Case mapping is the simple mapping of each character;
// a character whose mapping 1252 cannot hold stays as it was (µ; i and I in
// the Turkic locales), so the length never changes.
AnsiString AnsiUpperCase(std::string_view s);
AnsiString AnsiLowerCase(std::string_view s);
AnsiString AnsiUpperCase(std::string_view s, std::string_view Locale);
AnsiString AnsiLowerCase(std::string_view s, std::string_view Locale);
int AnsiCompareText(std::string_view a, std::string_view b);
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b, std::string_view Locale);
int AnsiCompareStr(std::string_view a, std::string_view b, std::string_view Locale);
inline bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }
inline bool AnsiSameStr(std::string_view a, std::string_view b) { return AnsiCompareStr(a, b) == 0; }
// 1-based position of the first run of s, starting at a byte equal to the
// first of sub, that AnsiCompareStr finds equal to sub; 0 when there is none
// or either text is empty.
size_t AnsiPos(std::string_view sub, std::string_view s);

// --- Integer text ------------------------------------------------------------
UnicodeString IntToStr(int64_t value);
UnicodeString UIntToStr(uint64_t value);
// Upper-case hexadecimal, zero-padded to at least digits characters.
UnicodeString IntToHex(uint64_t value, int digits);

// The runtime's integer parser: leading blanks (U+0020), an optional sign,
// then decimal digits or hexadecimal digits after "$", "x", "X", "0x" or "0X";
// nothing may follow, and the value must fit. Answers 0, or the 1-based
// position of the offending character (one past the end when the text ends
// too early). On failure value holds the value of the digits read so far.
int ValInt64(UnicodeStringView s, int64_t& value) noexcept;
// The Try forms leave value untouched on failure.
bool TryStrToInt(UnicodeStringView s, int32_t& value) noexcept;
bool TryStrToInt64(UnicodeStringView s, int64_t& value) noexcept;
// As above; a minus sign is accepted only before a zero value.
bool TryStrToUInt64(UnicodeStringView s, uint64_t& value) noexcept;
bool TryStrToUInt(UnicodeStringView s, uint32_t& value) noexcept;
// Raising forms: EConvertError with SInvalidInteger.
int32_t StrToInt(UnicodeStringView s);
int64_t StrToInt64(UnicodeStringView s);
uint64_t StrToUInt64(UnicodeStringView s);
uint32_t StrToUInt(UnicodeStringView s);

inline constexpr UnicodeStringView SInvalidInteger = u"'%s' is not a valid integer value";

// --- Small helpers -----------------------------------------------------------
// Trim characters <= ' ' (control characters and blanks).
UnicodeString Trim(UnicodeStringView s);
UnicodeString TrimLeft(UnicodeStringView s);
UnicodeString TrimRight(UnicodeStringView s);

// 1-based position of the first occurrence of sub in s, 0 when absent or sub
// is empty.
size_t Pos(UnicodeStringView sub, UnicodeStringView s) noexcept;

enum TReplaceFlags : uint8_t { rfNone = 0, rfReplaceAll = 1, rfIgnoreCase = 2 };
constexpr TReplaceFlags operator|(TReplaceFlags a, TReplaceFlags b) noexcept {
    return TReplaceFlags(uint8_t(a) | uint8_t(b));
}
// Case is ignored by comparing the upper-case forms of the user's locale
// (or the one named), each code point mapped to one of the same length, so
// positions in the result match the source.
UnicodeString StringReplace(UnicodeStringView s, UnicodeStringView oldPattern,
                            UnicodeStringView newPattern, TReplaceFlags flags);
UnicodeString StringReplace(UnicodeStringView s, UnicodeStringView oldPattern, UnicodeStringView newPattern,
                            TReplaceFlags flags, std::string_view Locale);
// Raises EOutOfMemory when replacing count runs of oldLength in a text of
// length by runs of newLength would pass MaxStringLength.
void CheckReplacedLength(size_t length, size_t count, size_t oldLength, size_t newLength);
// The most runs of oldLength in a text of length that runs of newLength may
// replace within MaxStringLength (SIZE_MAX: any number).
size_t MostReplacedRuns(size_t length, size_t oldLength, size_t newLength) noexcept;
// Raises EOutOfMemory for count runs found, more than MostReplacedRuns
// allows: the text would be that long, or at least that long (AtLeast:
// further runs were not looked for).
[[noreturn]] void RaiseTooManyRuns(size_t length, size_t count, size_t oldLength, size_t newLength, bool AtLeast = true);
// s with `count` runs of oldLength replaced by newPattern: find(from)
// answers the 0-based place of the next run at or after from. The result's
// length is checked before anything is allocated.
template <class TText, class TFind>
TText ReplaceCountedRuns(std::basic_string_view<typename TText::value_type> s, size_t count, size_t oldLength,
                         std::basic_string_view<typename TText::value_type> newPattern, TFind&& find)
{
    CheckReplacedLength(s.size(), count, oldLength, newPattern.size());
    TText r;
    r.reserve(s.size() - count * oldLength + count * newPattern.size());
    size_t from = 0;
    for (size_t k = 0; k < count; ++k) {
        const size_t at = find(from);
        r.append(s.substr(from, at - from));
        r.append(newPattern);
        from = at + oldLength;
    }
    r.append(s.substr(from));
    return r;
}
// The runs of oldLength that find answers (npos when there is no further
// one), from the start, every one when all, else the first: how many,
// counted up to the most a replacement by runs of newLength allows in a
// text of length and refused at once past that.
template <class TFind>
size_t CountReplacedRuns(size_t length, size_t oldLength, size_t newLength, bool all, TFind&& find)
{
    const size_t most = MostReplacedRuns(length, oldLength, newLength);
    size_t count = 0;
    for (size_t at = find(0); at != size_t(-1); at = find(at + oldLength)) {
        if (++count > most) RaiseTooManyRuns(length, count, oldLength, newLength);
        if (!all) break;
    }
    return count;
}
// The same, the runs found by find (npos when there is no further one):
// every run when all, else the first. They are counted first (up to the
// most the limit allows); nothing is kept per run.
template <class TText, class TFind>
TText ReplaceRuns(std::basic_string_view<typename TText::value_type> s, size_t oldLength,
                  std::basic_string_view<typename TText::value_type> newPattern, bool all, TFind&& find)
{
    const size_t count = CountReplacedRuns(s.size(), oldLength, newPattern.size(), all, find);
    return ReplaceCountedRuns<TText>(s, count, oldLength, newPattern, find);
}
// The same on code page 1252 text.
AnsiString StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                         TReplaceFlags flags);

// 'text' with inner quotes doubled.
UnicodeString QuotedStr(UnicodeStringView s);
bool StartsStr(UnicodeStringView subText, UnicodeStringView text) noexcept;
// Whether subText occurs in text; an empty subText never does. The Text forms
// compare upper-case forms as StringReplace does.
bool ContainsStr(UnicodeStringView text, UnicodeStringView subText) noexcept;
bool ContainsText(UnicodeStringView text, UnicodeStringView subText);
bool ContainsText(UnicodeStringView text, UnicodeStringView subText, std::string_view Locale);
bool EndsStr(UnicodeStringView subText, UnicodeStringView text) noexcept;
// Whether a and b are the same text up to case: each code point in its
// simple upper case in the user's locale (LC_CTYPE), as ContainsText maps
// it, and nothing else equated (no ignorable characters, no canonical or
// width variants). StartsText and EndsText compare so.
bool SameTextUpToCase(UnicodeStringView a, UnicodeStringView b);
bool StartsText(UnicodeStringView subText, UnicodeStringView text);
bool EndsText(UnicodeStringView subText, UnicodeStringView text);

UnicodeString StringOfChar(Char ch, int count);

// Widens 7-bit text; for literals in tests and fixed names.
UnicodeString Utf16FromAscii(const char* s);

}  // namespace Rtl
