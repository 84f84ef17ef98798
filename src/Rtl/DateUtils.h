// Date and time routines over the date core: the fields and positions of a
// date-time (ISO weeks and weekdays, Monday 1), validation and the Try
// encoders, recoding with the leave-as-is value, Julian numbers, differences
// and spans, increments on the millisecond time stamp, period bounds, the
// compact digits form and file times in local time. Fields are exact up to
// year 65535; a date-time beyond that, before 0001-01-01, NaN or an
// infinity raises "Invalid floating point operation" where fields are read.
#pragma once
#include <cstdint>
#include <optional>

#include "Rtl/DateTime.h"

namespace Rtl {

inline constexpr uint16_t RecodeLeaveFieldAsIs = 0xFFFF;
inline constexpr UnicodeStringView SInvalidDateWeek = u"(%d, %d, %d) is not a valid DateWeek triplet";

// The fields of a date-time and its place in the calendar.
struct TDateParts {
    uint16_t Year, Month, Day, Hour, Minute, Second, MilliSecond;
    uint16_t DayOfWeek;   // ISO: Monday 1 .. Sunday 7
    uint16_t DayOfYear;   // 1 January = 1
    int32_t StampDate;    // the time stamp's date

    static TDateParts Of(TDateTime Value);
    uint32_t MinuteOfTheDay() const noexcept { return Hour * 60u + Minute; }
    uint32_t SecondOfTheDay() const noexcept { return MinuteOfTheDay() * 60u + Second; }
    uint32_t MilliSecondOfTheDay() const noexcept { return SecondOfTheDay() * 1000u + MilliSecond; }
};

// ISO 8601 weeks: week 1 holds the year's first Thursday.
uint16_t WeekOfTheYear(TDateTime Value);
// Weeks of the month counted the same way within the month.
uint16_t WeekOfTheMonth(TDateTime Value);
// 52 or 53; EConvertError "Invalid argument to date encode" outside years 1..9999.
uint16_t WeeksInAYear(uint16_t Year);

bool IsValidDateDay(uint16_t Year, uint16_t DayOfYear) noexcept;
bool IsValidDateWeek(uint16_t Year, uint16_t WeekOfYear, uint16_t DayOfWeek) noexcept;
bool IsValidDateMonthWeek(uint16_t Year, uint16_t Month, uint16_t WeekOfMonth, uint16_t DayOfWeek) noexcept;
// Also exactly 24:00:00.000.
bool IsValidTime(uint16_t Hour, uint16_t Minute, uint16_t Second, uint16_t MilliSecond) noexcept;

std::optional<TDateTime> TryEncodeDateDay(uint16_t Year, uint16_t DayOfYear);
std::optional<TDateTime> TryEncodeDateWeek(uint16_t Year, uint16_t WeekOfYear, uint16_t DayOfWeek);
std::optional<TDateTime> TryEncodeDateMonthWeek(uint16_t Year, uint16_t Month, uint16_t WeekOfMonth, uint16_t DayOfWeek);
// Raises the date-encode error when the month's first day is no date.
std::optional<TDateTime> TryEncodeDayOfWeekInMonth(uint16_t Year, uint16_t Month, uint16_t Nth, uint16_t DayOfWeek);

// The fields of Value with each field not 65535 replaced; no value when
// they do not form a date and time of years 1..9999. RecodeDateTime raises
// "'%s' is not a valid date and time" instead.
struct TRecodeFields {
    uint16_t Year = RecodeLeaveFieldAsIs, Month = RecodeLeaveFieldAsIs, Day = RecodeLeaveFieldAsIs,
             Hour = RecodeLeaveFieldAsIs, Minute = RecodeLeaveFieldAsIs, Second = RecodeLeaveFieldAsIs,
             MilliSecond = RecodeLeaveFieldAsIs;
};
std::optional<TDateTime> TryRecodeDateTime(TDateTime Value, const TRecodeFields& Fields);
TDateTime RecodeDateTime(TDateTime Value, const TRecodeFields& Fields);

double DateTimeToJulianDate(TDateTime Value);
// No value for a value without a calendar date of years 1..9999.
std::optional<TDateTime> TryJulianDateToDateTime(double Value);

// Whole units between two date-times (order-independent) on their time stamps.
int64_t MilliSecondsBetween(TDateTime Now, TDateTime Then);
// Value plus Count milliseconds on its time stamp; EIntOverflow when the sum
// leaves Int64, EConvertError when it leaves the time stamps.
TDateTime IncMilliSecond(TDateTime Value, int64_t Count);
// Count * Factor checked: EIntOverflow when it leaves Int64.
int64_t CheckedProduct(int64_t Count, int64_t Factor);
// The same day Count months later, clipped to the month's last day; the
// date-encode error when the year leaves 1..9999.
TDateTime IncMonth(TDateTime Value, int64_t Count);

// The date-time of a time-stamp day at the given milliseconds of the day.
TDateTime DayAt(int32_t StampDate, int32_t MilliSeconds);
TDateTime StartOfAWeek(uint16_t Year, uint16_t WeekOfYear, uint16_t DayOfWeek);   // EConvertError SInvalidDateWeek

// Digits only: yyyy, yyyymm, yyyymmdd, then hh, nn and ss.
bool TryCompactDigitsToDateTime(UnicodeStringView Value, TDateTime& DateTime);
// The local date-time of a file time (100 ns since 1601 UTC) by the time-zone
// rule of that date; EOSError 87 when it has none.
TDateTime FileTimeToLocalDateTime(uint64_t FileTime);

}  // namespace Rtl
