// The user's locale: the locale POSIX names for each category, read from
// the environment itself (setlocale fails for a locale the C library has not
// generated, and ICU knows it all the same), ICU's name for it, and the
// translation of ICU's date and time patterns into the date-time format
// language. The settings built from them are in Format.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "Rtl/Types.h"

namespace Rtl {

enum class TLocaleCategory : uint8_t { lcNumeric, lcMonetary, lcTime, lcCollate, lcCtype };

// The POSIX name of a category's locale: LC_ALL, else the category's own
// variable (LC_NUMERIC, LC_MONETARY, LC_TIME, LC_COLLATE, LC_CTYPE), else
// LANG; "C" when none is set.
std::string PosixLocaleName(TLocaleCategory category);
// Whether a POSIX locale name is the C or POSIX locale ("C.UTF-8" too).
bool IsCLocaleName(std::string_view name) noexcept;
// ICU's name of a POSIX locale name: "de_DE.UTF-8" is "de_DE", "sr_RS@latin"
// "sr_Latn_RS". Empty for the C and POSIX locales, without opening ICU, and
// for a name ICU does not know.
std::string IcuLocaleName(std::string_view posixName);
// ICU's name of the locale the program's number settings came from; empty
// when they are the fixed English record.
const std::string& NumbersLocale();

// The separators the settings of an ICU locale hold for numbers: those of
// Latin digits; the fixed record's where ICU gives none of one character.
struct TNumberSeparators {
    Char Decimal, Thousand;
};
TNumberSeparators LocaleNumberSeparators(std::string_view icuName);

// An ICU date or time pattern ("EEEE, d. MMMM y") as a date-time format
// ("dddd, d. MMMM yyyy"). Fields without a counterpart (era, zone, quarter,
// week) are left out with the blank or separator before them; literal text
// with letters is quoted, and so is a "/" or ":" that is not the separator
// the format would put in its place. FullYear writes every year with four digits.
UnicodeString IcuToDateTimeFormat(UnicodeStringView pattern, Char dateSeparator = u'/', Char timeSeparator = u':',
                                  bool fullYear = false);

}  // namespace Rtl
