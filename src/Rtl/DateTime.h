// The date core: Delphi's TDateTime (days since 1899-12-30; before that day
// the integral part is the day and the fraction's absolute value the time,
// so -1.25 is 1899-12-29 06:00) and its millisecond time stamps. Every
// conversion between a date-time and its fields goes through a time stamp,
// so fields are always whole milliseconds and values round-trip. Doubles
// that do not name a representable time stamp (NaN, infinities, days beyond
// 32 bits) raise "Invalid floating point operation", as Delphi's Round does.
#pragma once
#include <cstdint>

#include "Rtl/Types.h"

namespace Rtl {

struct TTimeStamp {
    int32_t Time;   // milliseconds since midnight
    int32_t Date;   // days since 0001-01-01, plus one
};

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerHour = 60;
inline constexpr int32_t SecsPerMin = 60;
inline constexpr int32_t MSecsPerSec = 1000;
inline constexpr int32_t MSecsPerDay = 86400000;
inline constexpr int32_t DateDelta = 693594;          // time-stamp date of 1899-12-30
inline constexpr TDateTime UnixDateDelta = 25569;     // 1970-01-01
inline constexpr TDateTime MinDateTime = -693593.0;   // 0001-01-01 00:00
inline constexpr TDateTime MaxDateTime = 2958465.99999999;   // 9999-12-31 23:59:59.999

inline constexpr UnicodeStringView SDateEncodeError = u"Invalid argument to date encode";
inline constexpr UnicodeStringView STimeEncodeError = u"Invalid argument to time encode";
inline constexpr UnicodeStringView SInvalidDateTime = u"'%s' is not a valid date and time";
inline constexpr UnicodeStringView SInvalidTimeStamp = u"'%d.%d' is not a valid timestamp";
inline constexpr UnicodeStringView SMissingDateTimeField = u"?";

// Time stamps. The date-time is rounded to whole milliseconds (ties to even).
bool TryDateTimeToTimeStamp(TDateTime dateTime, TTimeStamp& result) noexcept;
TTimeStamp DateTimeToTimeStamp(TDateTime dateTime);   // EInvalidOp when not representable
// Valid: Time >= 0 and Date > 0; otherwise these raise EConvertError.
TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp);
int64_t TimeStampToMSecs(const TTimeStamp& timeStamp);
TTimeStamp MSecsToTimeStamp(int64_t mSecs);   // EConvertError when the date leaves 32 bits

// Calendar (proleptic Gregorian, years 1..9999).
bool IsLeapYear(uint16_t year) noexcept;
uint16_t DaysInAMonth(uint16_t year, uint16_t month) noexcept;   // 0 for a month outside 1..12
bool IsValidDate(uint16_t year, uint16_t month, uint16_t day) noexcept;

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& date) noexcept;
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);   // EConvertError
// Hour 0..23, minute and second 0..59, millisecond 0..999.
bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& time) noexcept;
TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);   // EConvertError

void DecodeDate(TDateTime dateTime, uint16_t& year, uint16_t& month, uint16_t& day);
// Also gives the day of the week (1 = Sunday) and answers whether the year
// is a leap year. A date before 0001-01-01 (or after year 65535) gives all
// fields 0 and false.
bool DecodeDateFully(TDateTime dateTime, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dow);
void DecodeTime(TDateTime dateTime, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
uint16_t DayOfWeek(TDateTime dateTime);   // 1 = Sunday .. 7 = Saturday

// Date and time together; before 1899-12-30 the time is subtracted, per the
// negative convention.
bool TryEncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                       uint16_t sec, uint16_t msec, TDateTime& result) noexcept;
// Raises EConvertError "'%s' is not a valid date and time".
TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                         uint16_t sec, uint16_t msec);
void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec);

// The EConvertError of a date and time that does not exist. Fields of 65535
// (leave as is) show the field of baseDate, or "?" when baseDate is 0.
struct TDateTimeSeparators {
    Char Date = u'/';
    Char Time = u':';
    Char Decimal = u'.';
};
[[noreturn]] void InvalidDateTimeError(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                       uint16_t min, uint16_t sec, uint16_t msec, TDateTime baseDate = 0,
                                       TDateTimeSeparators separators = {});

// The current local date and time (to the millisecond), date and time of day.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Unix seconds, with no time-zone conversion.
int64_t DateTimeToUnix(TDateTime value);   // whole seconds, towards zero
TDateTime UnixToDateTime(int64_t value);   // EConvertError when the result is no valid time stamp

// Local time <-> UTC by the system's time-zone rules (TZ), to the
// millisecond; false for a value without a valid date or a result outside
// years 1..9999.
bool TryUtcToLocal(TDateTime utc, TDateTime& local) noexcept;
bool TryLocalToUtc(TDateTime local, TDateTime& utc) noexcept;
// The Unix seconds of a local date and time (month 1..12, no leap second)
// by the system's time-zone rules (TZ), whatever was converted before: a
// time the clocks pass twice (set back) is the first of its two instants,
// and one they skip (set forward) is read with the offset before the
// change, so each is the local time under the offset in force before the
// change. False when the system cannot convert it.
bool TryLocalTimeToUnix(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min, int32_t sec,
                        int64_t& unixSeconds) noexcept;

// FILETIME: 100 ns ticks since 1601-01-01, with no time-zone conversion.
// Ticks are truncated to milliseconds; a date-time before 1601 or beyond
// the 64-bit tick range has no file time.
TDateTime FileTimeToDateTime(uint64_t fileTime);
bool TryDateTimeToFileTime(TDateTime value, uint64_t& fileTime) noexcept;

}  // namespace Rtl
