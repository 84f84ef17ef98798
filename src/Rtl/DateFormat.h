// Dates and times as text, the Delphi way: FormatDateTime with its format
// language (d dd ddd dddd ddddd dddddd, m mm mmm mmmm, yy yyyy, h hh, n nn,
// s ss, z zzz, am/pm a/p ampm aaa aaaa, c t tt, / :, quoted literals),
// DateTimeToStr, DateToStr and TimeToStr, and the reverse parses in the
// short date format's field order. Everything reads a TFormatSettings (the
// program's by default) and goes through the date core of DateTime.h.
#pragma once
#include "Rtl/DateTime.h"
#include "Rtl/Format.h"
#include "Rtl/Types.h"

namespace Rtl {

inline constexpr UnicodeStringView SInvalidDate = u"'%s' is not a valid date";
inline constexpr UnicodeStringView SInvalidTime = u"'%s' is not a valid time";

// An empty format means "c". A date-time that names no time stamp raises
// EInvalidOp, as decoding it does.
UnicodeString FormatDateTime(UnicodeStringView format, TDateTime dateTime);
UnicodeString FormatDateTime(UnicodeStringView format, TDateTime dateTime, const TFormatSettings& fs);
void DateTimeToString(UnicodeString& result, UnicodeStringView format, TDateTime dateTime,
                      const TFormatSettings& fs);

// "c": the short date, then the long time unless it is midnight.
UnicodeString DateTimeToStr(TDateTime dateTime);
UnicodeString DateTimeToStr(TDateTime dateTime, const TFormatSettings& fs);
UnicodeString DateToStr(TDateTime dateTime);
UnicodeString DateToStr(TDateTime dateTime, const TFormatSettings& fs);
UnicodeString TimeToStr(TDateTime dateTime);
UnicodeString TimeToStr(TDateTime dateTime, const TFormatSettings& fs);

// A date is two or three numbers joined by the date separator, in the order
// the short date format names day, month and year; without a year it is the
// current year, and a year of one or two digits falls in the century window.
// A time is hours, then optionally minutes, seconds and milliseconds (after
// the decimal separator), with an AM or PM marker before or after. Blanks
// around the parts are skipped; the whole text must be used. Text that the
// short date format, the long or short time format or "c" writes (literal
// text, names and all) reads too, whatever blanks and direction marks they hold.
bool TryStrToDateTime(UnicodeStringView s, TDateTime& value);
bool TryStrToDateTime(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs);
bool TryStrToDate(UnicodeStringView s, TDateTime& value);
bool TryStrToDate(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs);
bool TryStrToTime(UnicodeStringView s, TDateTime& value);
bool TryStrToTime(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs);

// These raise EConvertError with SInvalidDateTime, SInvalidDate or SInvalidTime.
TDateTime StrToDateTime(UnicodeStringView s);
TDateTime StrToDateTime(UnicodeStringView s, const TFormatSettings& fs);
TDateTime StrToDate(UnicodeStringView s);
TDateTime StrToDate(UnicodeStringView s, const TFormatSettings& fs);
TDateTime StrToTime(UnicodeStringView s);
TDateTime StrToTime(UnicodeStringView s, const TFormatSettings& fs);

}  // namespace Rtl
