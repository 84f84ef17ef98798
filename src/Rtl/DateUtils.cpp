// The date routines over the core's time stamps. Calendar arithmetic works
// on the time stamp's day number (0001-01-01 is day 1, a Monday) with the
// civil-from-days conversion, so fields stay exact past year 9999.
#include "Rtl/DateUtils.h"

#include <cmath>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"

namespace Rtl {

namespace {

constexpr int64_t StampOfUnixEpoch = 719163;   // the time-stamp day of 1970-01-01

struct TCivil {
    // Signed and 64 bits wide, since a time-stamp day may lie before year 1 or far past 65535;
    // TryParts checks the range before it narrows the year.
    int64_t Year;
    uint16_t Month, Day;
};

// The time-stamp day of a proleptic Gregorian date (any year).
int64_t StampDay(int64_t y, int64_t m, int64_t d) noexcept
{
    // Years run from March here, so January and February count with the year before and a leap day
    // is the last day of its year.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The months are renumbered March 0 to February 11; (153 * mp + 2) / 5 is then the number of
    // days before month mp: 0, 31, 61 and so on.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 leaves 0 and the
    // result is StampOfUnixEpoch itself.
    return era * 146097 + doe - 719468 + StampOfUnixEpoch;
}

// The inverse of StampDay, over the same March-based years and 400-year eras of 146097 days.
TCivil CivilOfStamp(int64_t stamp) noexcept
{
    const int64_t z = stamp - StampOfUnixEpoch + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the era's last day, 146096, this gives
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year that the
    // era does not have.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<uint16_t>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<uint16_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the civil year that follows their March-based one.
    return {yoe + era * 400 + (m <= 2), m, d};
}

// ISO weekday of a time-stamp day: day 1 is a Monday.
uint16_t WeekDayOfStamp(int64_t stamp) noexcept
{
    // The remainder takes the sign of the dividend, so days before day 1 need the correction
    // below: day 0 gives -1, then 6, then weekday 7, a Sunday.
    const int64_t r = (stamp - 1) % 7;
    return static_cast<uint16_t>((r < 0 ? r + 7 : r) + 1);
}

[[noreturn]] void RaiseInvalidOp() { Raise<EInvalidOp>(SInvalidOp); }
[[noreturn]] void RaiseDateEncode() { Raise<EConvertError>(SDateEncodeError); }
[[noreturn]] void RaiseIntOverflow() { Raise<EIntOverflow>(SIntOverflow); }

// Writes p only once both range checks have passed, so a false result leaves it as it was.
bool TryParts(TDateTime Value, TDateParts& p) noexcept
{
    TTimeStamp ts;
    if (!TryDateTimeToTimeStamp(Value, ts) || ts.Date < 1) return false;
    const TCivil c = CivilOfStamp(ts.Date);
    // The year field has 16 bits; a later year would wrap around to a wrong one in the cast below.
    if (c.Year > 65535) return false;
    p.Year = static_cast<uint16_t>(c.Year);
    p.Month = c.Month;
    p.Day = c.Day;
    // ts.Time is the milliseconds of the day: 3661001 splits into 1 hour, 1 minute, 1 second and 1
    // millisecond.
    p.Hour = static_cast<uint16_t>(ts.Time / 3600000);
    p.Minute = static_cast<uint16_t>(ts.Time / 60000 % 60);
    p.Second = static_cast<uint16_t>(ts.Time / 1000 % 60);
    p.MilliSecond = static_cast<uint16_t>(ts.Time % 1000);
    p.DayOfWeek = WeekDayOfStamp(ts.Date);
    p.DayOfYear = static_cast<uint16_t>(ts.Date - StampDay(c.Year, 1, 1) + 1);
    p.StampDate = ts.Date;
    return true;
}

// The Thursday of the ISO week of a time-stamp day.
TCivil ThursdayOf(const TDateParts& p) noexcept { return CivilOfStamp(int64_t{p.StampDate} - p.DayOfWeek + 4); }

bool IsValidYear(uint16_t Year) noexcept { return Year >= 1 && Year <= 9999; }

// The date of weekday DayOfWeek in week Week counted from the week that
// holds the first Thursday on or after First.
TDateTime WeekDate(int64_t First, uint16_t Week, uint16_t DayOfWeek)
{
    const uint16_t f = WeekDayOfStamp(First);
    // Without the last term this is the weekday in the week that holds First. When First is a
    // Friday or later, the Thursday of that week lies before First, so week 1 is the next one. For
    // 2021-01-01, a Friday, week 1 day 1 is First + 7 + 1 - 5 - 7 + 7, which is 4 January.
    const int64_t n = First + 7 * int64_t{Week} + DayOfWeek - f - 7 + (f >= 5 ? 7 : 0);
    return DayAt(static_cast<int32_t>(n), 0);
}

}  // namespace

TDateParts TDateParts::Of(TDateTime Value)
{
    TDateParts p;
    if (!TryParts(Value, p)) RaiseInvalidOp();
    return p;
}

// The time stamp takes its milliseconds first and its day second, the reverse of the parameters
// here.
TDateTime DayAt(int32_t StampDate, int32_t MilliSeconds) { return TimeStampToDateTime(TTimeStamp{MilliSeconds, StampDate}); }

uint16_t WeekOfTheYear(TDateTime Value)
{
    const TDateParts p = TDateParts::Of(Value);
    // A week belongs to the year of its Thursday. Friday 2021-01-01 has its Thursday on
    // 2020-12-31, day 366 of 2020, so it lies in week 365 / 7 + 1 = 53.
    const TCivil t = ThursdayOf(p);
    return static_cast<uint16_t>((p.StampDate - p.DayOfWeek + 4 - StampDay(t.Year, 1, 1)) / 7 + 1);
}

// The Thursday decides the month as well: 2021-01-01 counts with 31 December and gives (31 - 1) /
// 7 + 1 = 5.
uint16_t WeekOfTheMonth(TDateTime Value) { return static_cast<uint16_t>((ThursdayOf(TDateParts::Of(Value)).Day - 1) / 7 + 1); }

uint16_t WeeksInAYear(uint16_t Year)
{
    if (!IsValidYear(Year)) RaiseDateEncode();
    const uint16_t f = WeekDayOfStamp(StampDay(Year, 1, 1));
    // A year has 53 Thursdays when it starts on one, or when it is a leap year that starts on a
    // Wednesday, as 2020 does.
    return f == 4 || (f == 3 && IsLeapYear(Year)) ? 53 : 52;
}

bool IsValidDateDay(uint16_t Year, uint16_t DayOfYear) noexcept
{
    return IsValidYear(Year) && DayOfYear >= 1 && DayOfYear <= (IsLeapYear(Year) ? 366 : 365);
}

bool IsValidDateWeek(uint16_t Year, uint16_t WeekOfYear, uint16_t DayOfWeek) noexcept
{
    // The year must be tested first: WeeksInAYear raises for a year out of range, and an exception
    // leaving this noexcept function would end the program.
    return IsValidYear(Year) && WeekOfYear >= 1 && WeekOfYear <= WeeksInAYear(Year) && DayOfWeek >= 1 && DayOfWeek <= 7;
}

bool IsValidDateMonthWeek(uint16_t Year, uint16_t Month, uint16_t WeekOfMonth, uint16_t DayOfWeek) noexcept
{
    // Week 5 is accepted for every month, including one with four Thursdays; the encoder then
    // lands in the month after.
    return IsValidYear(Year) && Month >= 1 && Month <= 12 && WeekOfMonth >= 1 && WeekOfMonth <= 5 && DayOfWeek >= 1 &&
           DayOfWeek <= 7;
}

bool IsValidTime(uint16_t Hour, uint16_t Minute, uint16_t Second, uint16_t MilliSecond) noexcept
{
    return (Hour < 24 && Minute < 60 && Second < 60 && MilliSecond < 1000) ||
           (Hour == 24 && Minute == 0 && Second == 0 && MilliSecond == 0);
}

std::optional<TDateTime> TryEncodeDateDay(uint16_t Year, uint16_t DayOfYear)
{
    if (!IsValidDateDay(Year, DayOfYear)) return std::nullopt;
    return DayAt(static_cast<int32_t>(StampDay(Year, 1, 1) + DayOfYear - 1), 0);
}

std::optional<TDateTime> TryEncodeDateWeek(uint16_t Year, uint16_t WeekOfYear, uint16_t DayOfWeek)
{
    if (!IsValidDateWeek(Year, WeekOfYear, DayOfWeek)) return std::nullopt;
    return WeekDate(StampDay(Year, 1, 1), WeekOfYear, DayOfWeek);
}

std::optional<TDateTime> TryEncodeDateMonthWeek(uint16_t Year, uint16_t Month, uint16_t WeekOfMonth, uint16_t DayOfWeek)
{
    if (!IsValidDateMonthWeek(Year, Month, WeekOfMonth, DayOfWeek)) return std::nullopt;
    return WeekDate(StampDay(Year, Month, 1), WeekOfMonth, DayOfWeek);
}

std::optional<TDateTime> TryEncodeDayOfWeekInMonth(uint16_t Year, uint16_t Month, uint16_t Nth, uint16_t DayOfWeek)
{
    EncodeDate(Year, Month, 1);   // raises for no such month
    const int64_t first = StampDay(Year, Month, 1);
    const int32_t f = WeekDayOfStamp(first);
    // The first such weekday is day DayOfWeek - f + 1, a week later when that falls before the
    // 1st; each further Nth adds 7. For the second Monday of January 2021, which starts on a
    // Friday, 1 + 14 - 5 - 6 + 7 gives the 11th.
    const int64_t day = DayOfWeek + 7 * int64_t{Nth} - f - 6 + (DayOfWeek < f ? 7 : 0);
    // Catches Nth 0 as well as a fifth weekday that the month does not have.
    if (day < 1 || day > DaysInAMonth(Year, Month)) return std::nullopt;
    return DayAt(static_cast<int32_t>(first + day - 1), 0);
}

std::optional<TDateTime> TryRecodeDateTime(TDateTime Value, const TRecodeFields& Fields)
{
    TDateParts p;
    if (!TryParts(Value, p)) return std::nullopt;
    auto pick = [](uint16_t given, uint16_t kept) { return given == RecodeLeaveFieldAsIs ? kept : given; };
    TDateTime r;
    // The kept day is not clipped to the new month: 31 January recoded to month 2 gives no value,
    // where IncMonth would give the month's last day.
    if (!TryEncodeDateTime(pick(Fields.Year, p.Year), pick(Fields.Month, p.Month), pick(Fields.Day, p.Day),
                           pick(Fields.Hour, p.Hour), pick(Fields.Minute, p.Minute), pick(Fields.Second, p.Second),
                           pick(Fields.MilliSecond, p.MilliSecond), r))
        return std::nullopt;
    return r;
}

TDateTime RecodeDateTime(TDateTime Value, const TRecodeFields& Fields)
{
    // Called for its check alone: a Value without fields raises EInvalidOp here, so a failure
    // further down is due to the new fields.
    TDateParts::Of(Value);   // no fields, no recoding
    if (const auto r = TryRecodeDateTime(Value, Fields)) return *r;
    const TFormatSettings& fs = FormatSettings();
    // Nothing is returned after this call, so InvalidDateTimeError must raise.
    InvalidDateTimeError(Fields.Year, Fields.Month, Fields.Day, Fields.Hour, Fields.Minute, Fields.Second,
                         Fields.MilliSecond, Value, {fs.DateSeparator, fs.TimeSeparator, fs.DecimalSeparator});
}

double DateTimeToJulianDate(TDateTime Value)
{
    const TDateParts p = TDateParts::Of(Value);
    // The division truncates toward zero: -1 for January and February, 0 for the other months,
    // which moves those two to the end of the year before.
    const int64_t m = (int64_t{p.Month} - 14) / 12;
    const int64_t jdn = (1461 * (p.Year + 4800 + m)) / 4 + (367 * (p.Month - 2 - 12 * m)) / 12 -
                        (3 * ((p.Year + 4900 + m) / 100)) / 4 + p.Day - 32075;
    // A Julian day starts at noon, so midnight lies half a day below the day number: 2000-01-01
    // has the number 2451545 and gives 2451544.5. The fraction of Value is the time of day
    // whatever its sign, hence the absolute value.
    return static_cast<double>(jdn) - 0.5 + std::fabs(Value - std::trunc(Value));
}

std::optional<TDateTime> TryJulianDateToDateTime(double Value)
{
    // Written as a negated comparison so that NaN fails it; the bound also keeps the cast to
    // int64_t below in range.
    if (!(std::fabs(Value) < 1e9)) return std::nullopt;   // NaN too; far beyond year 9999
    // Fliegel-Van Flandern for the day number trunc(Value) + 1.
    int64_t l = static_cast<int64_t>(std::trunc(Value)) + 1 + 68569;
    const int64_t n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    int64_t y = 4000 * (l + 1) / 1461001;
    l = l - 1461 * y / 4 + 31;
    int64_t m = 80 * l / 2447;
    const int64_t d = l - 2447 * m / 80;
    // l is 1 for January and February, which the March-based count puts last; it takes 12 from the
    // month and adds 1 to the year.
    l = m / 11;
    m = m + 2 - 12 * l;
    y = 100 * (n - 49) + y + l;
    // The range tests come first, so the casts for DaysInAMonth cannot cut anything off.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInAMonth(static_cast<uint16_t>(y), static_cast<uint16_t>(m)))
        return std::nullopt;
    // Julian days begin at noon.
    const int64_t ms = StampDay(y, m, d) * MSecsPerDay - MSecsPerDay / 2 +
                       std::llround(std::fabs(Value - std::trunc(Value)) * MSecsPerDay);
    // For 2451544.5 the day found is 2000-01-01, stamp day 730120; the half day taken off and the
    // fraction cancel out, which leaves midnight of that day.
    const int64_t date = ms / MSecsPerDay;
    // The half day taken off can lead out of the calendar: noon before 0001-01-01 comes out as day
    // 0.
    if (date < 1 || date > StampDay(9999, 12, 31)) return std::nullopt;
    return DayAt(static_cast<int32_t>(date), static_cast<int32_t>(ms % MSecsPerDay));
}

int64_t MilliSecondsBetween(TDateTime Now, TDateTime Then)
{
    // The difference is taken between whole milliseconds, not between the floating-point values,
    // so it is exact on the time stamps.
    const int64_t a = TimeStampToMSecs(DateTimeToTimeStamp(Now));
    const int64_t b = TimeStampToMSecs(DateTimeToTimeStamp(Then));
    return a > b ? a - b : b - a;
}

int64_t CheckedProduct(int64_t Count, int64_t Factor)
{
    int64_t r;
    if (__builtin_mul_overflow(Count, Factor, &r)) RaiseIntOverflow();
    return r;
}

TDateTime IncMilliSecond(TDateTime Value, int64_t Count)
{
    int64_t ms;
    if (__builtin_add_overflow(TimeStampToMSecs(DateTimeToTimeStamp(Value)), Count, &ms)) RaiseIntOverflow();
    return TimeStampToDateTime(MSecsToTimeStamp(ms));
}

TDateTime IncMonth(TDateTime Value, int64_t Count)
{
    const TDateParts p = TDateParts::Of(Value);
    int64_t months;
    // Months are counted from January of year 0. 2021-01-31 plus 13 gives 24252 + 13 = 24265,
    // which is year 2022 and month 2, and the day is clipped to 28.
    if (__builtin_add_overflow(int64_t{p.Year} * 12 + p.Month - 1, Count, &months)) RaiseIntOverflow();
    // Rounds down for negative totals. The start is at least 12, so months - 11 cannot overflow
    // even for the lowest Count.
    const int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
    // Must come before the casts, which would wrap a year out of range into a valid one.
    if (year < 1 || year > 9999) RaiseDateEncode();
    const auto y = static_cast<uint16_t>(year);
    const auto m = static_cast<uint16_t>(months - year * 12 + 1);
    const uint16_t d = std::min(p.Day, DaysInAMonth(y, m));
    return EncodeDateTime(y, m, d, p.Hour, p.Minute, p.Second, p.MilliSecond);
}

TDateTime StartOfAWeek(uint16_t Year, uint16_t WeekOfYear, uint16_t DayOfWeek)
{
    if (const auto r = TryEncodeDateWeek(Year, WeekOfYear, DayOfWeek)) return *r;
    Raise<EConvertError>(Format(SInvalidDateWeek, {int32_t{Year}, int32_t{WeekOfYear}, int32_t{DayOfWeek}}));
}

bool TryCompactDigitsToDateTime(UnicodeStringView Value, TDateTime& DateTime)
{
    const size_t n = Value.size();
    // The year takes four digits and each later field two, so an even length guarantees that a
    // field which starts within the text is complete.
    if (n % 2 != 0 || n < 4 || n > 14) return false;
    for (const Char c : Value)
        if (c < u'0' || c > u'9') return false;
    auto field = [&](size_t at, size_t width, uint16_t absent) -> uint16_t {
        if (n <= at) return absent;
        uint16_t v = 0;
        for (size_t i = at; i < at + width; ++i) v = static_cast<uint16_t>(v * 10 + (Value[i] - u'0'));
        return v;
    };
    // Fields past the end take the first month or day, and zero for the time: 202402 reads as
    // midnight of 1 February 2024.
    const uint16_t year = field(0, 4, 1), month = field(4, 2, 1), day = field(6, 2, 1);
    const uint16_t hour = field(8, 2, 0), minute = field(10, 2, 0), second = field(12, 2, 0);
    return TryEncodeDateTime(year, month, day, hour, minute, second, 0, DateTime);
}

TDateTime FileTimeToLocalDateTime(uint64_t FileTime)
{
    TDateTime local;
    if (!TryUtcToLocal(FileTimeToDateTime(FileTime), local)) RaiseOSError(87);
    return local;
}

}  // namespace Rtl
