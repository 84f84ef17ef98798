// The date core's arithmetic. Time stamps count milliseconds on one linear
// scale (Date * MSecsPerDay + Time), which is what makes the negative
// date-time convention, Unix seconds and file times simple offsets; the
// calendar is walked in 400-, 100-, 4- and 1-year cycles.
#include "Rtl/DateTime.h"

#include <time.h>

#include <cmath>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

using Int128 = __int128;

constexpr uint16_t MonthDays[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr int32_t D1 = 365;                  // days in a year
constexpr int32_t D4 = D1 * 4 + 1;           // days in 4 years
constexpr int32_t D100 = D4 * 25 - 1;        // days in 100 years
constexpr int32_t D400 = D100 * 4 + 1;       // days in 400 years

// Time-stamp date of 1601-01-01 and the number of 100 ns ticks per millisecond.
constexpr int64_t FileTimeDate = 584389;
constexpr int64_t TicksPerMSec = 10000;

[[noreturn]] void InvalidTimeStamp(int64_t date, int64_t time) {
    UnicodeString m = u"'";
    m += IntToStr(date);
    m += u'.';
    m += IntToStr(time);
    m += u"' is not a valid timestamp";
    Raise<EConvertError>(std::move(m));
}

void ValidateTimeStamp(const TTimeStamp& ts) {
    if (ts.Time < 0 || ts.Date <= 0) InvalidTimeStamp(ts.Date, ts.Time);
}

// The linear millisecond count of a time stamp; no validity required.
int64_t LinearMSecs(const TTimeStamp& ts) noexcept {
    return int64_t(ts.Date) * MSecsPerDay + ts.Time;
}

// The time stamp of a linear millisecond count; false when the date leaves
// 32 bits.
bool LinearToTimeStamp(Int128 ms, TTimeStamp& ts) noexcept {
    Int128 date = ms / MSecsPerDay;
    Int128 time = ms % MSecsPerDay;
    if (time < 0) {
        time += MSecsPerDay;
        --date;
    }
    if (date < INT32_MIN || date > INT32_MAX) return false;
    ts.Date = static_cast<int32_t>(date);
    ts.Time = static_cast<int32_t>(time);
    return true;
}

TTimeStamp StampOf(TDateTime dateTime) {
    TTimeStamp ts;
    if (!TryDateTimeToTimeStamp(dateTime, ts)) Raise<EInvalidOp>(SInvalidOp);
    return ts;
}

}  // namespace

bool TryDateTimeToTimeStamp(TDateTime dateTime, TTimeStamp& result) noexcept {
    const double p = dateTime * MSecsPerDay;
    // Beyond 2^62 ms the day cannot fit 32 bits anyway; the bound keeps the
    // conversion to int64 defined. NaN fails the comparison.
    if (!(std::fabs(p) < 0x1p62)) return false;
    // Delphi's Round: to nearest, ties to even (the default rounding mode).
    const int64_t ms = static_cast<int64_t>(std::nearbyint(p));
    const int64_t date = DateDelta + ms / MSecsPerDay;   // the day truncates towards zero
    if (date < INT32_MIN || date > INT32_MAX) return false;
    result.Date = static_cast<int32_t>(date);
    result.Time = static_cast<int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
    return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime dateTime) { return StampOf(dateTime); }

TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp) {
    ValidateTimeStamp(timeStamp);
    int64_t t = (int64_t(timeStamp.Date) - DateDelta) * MSecsPerDay;
    t = t >= 0 ? t + timeStamp.Time : t - timeStamp.Time;
    return static_cast<double>(t) / MSecsPerDay;
}

int64_t TimeStampToMSecs(const TTimeStamp& timeStamp) {
    ValidateTimeStamp(timeStamp);
    return LinearMSecs(timeStamp);
}

TTimeStamp MSecsToTimeStamp(int64_t mSecs) {
    const int64_t date = mSecs / MSecsPerDay;
    const int64_t time = mSecs % MSecsPerDay;
    if (date < INT32_MIN || date > INT32_MAX) InvalidTimeStamp(date, time);
    return TTimeStamp{static_cast<int32_t>(time), static_cast<int32_t>(date)};
}

bool IsLeapYear(uint16_t year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint16_t DaysInAMonth(uint16_t year, uint16_t month) noexcept {
    if (month < 1 || month > 12) return 0;
    return MonthDays[IsLeapYear(year)][month];
}

bool IsValidDate(uint16_t year, uint16_t month, uint16_t day) noexcept {
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInAMonth(year, month);
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& date) noexcept {
    if (!IsValidDate(year, month, day)) return false;
    int32_t days = day;
    for (int m = 1; m < month; ++m) days += MonthDays[IsLeapYear(year)][m];
    const int32_t y = year - 1;
    date = y * 365 + y / 4 - y / 100 + y / 400 + days - DateDelta;
    return true;
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) Raise<EConvertError>(SDateEncodeError);
    return d;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& time) noexcept {
    if (hour >= HoursPerDay || min >= MinsPerHour || sec >= SecsPerMin || msec >= MSecsPerSec)
        return false;
    const int32_t ms = ((hour * MinsPerHour + min) * SecsPerMin + sec) * MSecsPerSec + msec;
    time = static_cast<double>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec) {
    TDateTime t;
    if (!TryEncodeTime(hour, min, sec, msec, t)) Raise<EConvertError>(STimeEncodeError);
    return t;
}

bool DecodeDateFully(TDateTime dateTime, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dow) {
    int32_t t = StampOf(dateTime).Date;
    year = month = day = dow = 0;
    if (t <= 0) return false;
    const uint16_t weekDay = static_cast<uint16_t>(t % 7 + 1);
    --t;
    int32_t y = 1 + 400 * (t / D400);
    t %= D400;
    int32_t i = t / D100, d = t % D100;
    if (i == 4) {   // the last day of a 400-year cycle
        --i;
        d += D100;
    }
    y += i * 100;
    y += 4 * (d / D4);
    d %= D4;
    i = d / D1;
    d %= D1;
    if (i == 4) {   // the last day of a 4-year cycle
        --i;
        d += D1;
    }
    y += i;
    if (y > 65535) return false;
    const bool leap = IsLeapYear(static_cast<uint16_t>(y));
    int32_t m = 1;
    while (d >= MonthDays[leap][m]) d -= MonthDays[leap][m++];
    year = static_cast<uint16_t>(y);
    month = static_cast<uint16_t>(m);
    day = static_cast<uint16_t>(d + 1);
    dow = weekDay;
    return leap;
}

void DecodeDate(TDateTime dateTime, uint16_t& year, uint16_t& month, uint16_t& day) {
    uint16_t dow;
    DecodeDateFully(dateTime, year, month, day, dow);
}

void DecodeTime(TDateTime dateTime, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
    const int32_t t = StampOf(dateTime).Time;
    hour = static_cast<uint16_t>(t / (MinsPerHour * SecsPerMin * MSecsPerSec));
    min = static_cast<uint16_t>(t / (SecsPerMin * MSecsPerSec) % MinsPerHour);
    sec = static_cast<uint16_t>(t / MSecsPerSec % SecsPerMin);
    msec = static_cast<uint16_t>(t % MSecsPerSec);
}

uint16_t DayOfWeek(TDateTime dateTime) {
    const int32_t t = StampOf(dateTime).Date;
    const int32_t r = t % 7;   // a floor modulo, so that days before 0001 stay 1..7
    return static_cast<uint16_t>((r < 0 ? r + 7 : r) + 1);
}

bool TryEncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                       uint16_t sec, uint16_t msec, TDateTime& result) noexcept {
    TDateTime d, t;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
    result = d >= 0 ? d + t : d - t;
    return true;
}

TDateTime EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                         uint16_t sec, uint16_t msec) {
    TDateTime r;
    if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, r))
        InvalidDateTimeError(year, month, day, hour, min, sec, msec);
    return r;
}

void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec) {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

void InvalidDateTimeError(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min,
                          uint16_t sec, uint16_t msec, TDateTime baseDate, TDateTimeSeparators separators) {
    constexpr uint16_t LeaveAsIs = 65535;
    uint16_t f[7] = {};
    if (baseDate != 0) DecodeDateTime(baseDate, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    const uint16_t given[7] = {year, month, day, hour, min, sec, msec};
    const Char before[7] = {0, separators.Date, separators.Date, u' ', separators.Time, separators.Time,
                            separators.Decimal};
    UnicodeString text;
    for (int i = 0; i < 7; ++i) {
        if (i > 0) text += before[i];
        if (given[i] != LeaveAsIs)
            text += IntToStr(given[i]);
        else if (baseDate == 0)
            text += SMissingDateTimeField;
        else
            text += IntToStr(f[i]);
    }
    Raise<EConvertError>(u"'" + text + u"' is not a valid date and time");
}

TDateTime Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return EncodeDateTime(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                          static_cast<uint16_t>(local.tm_mday), static_cast<uint16_t>(local.tm_hour),
                          static_cast<uint16_t>(local.tm_min),
                          static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec),   // leap second
                          static_cast<uint16_t>(now.tv_nsec / 1000000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
    const TDateTime n = Now();
    return n - std::trunc(n);
}

int64_t DateTimeToUnix(TDateTime value) {
    const int64_t epoch = int64_t(DateDelta + int32_t(UnixDateDelta)) * MSecsPerDay;
    return (LinearMSecs(StampOf(value)) - epoch) / MSecsPerSec;
}

TDateTime UnixToDateTime(int64_t value) {
    const Int128 ms = Int128(DateDelta + int32_t(UnixDateDelta)) * MSecsPerDay + Int128(value) * MSecsPerSec;
    TTimeStamp ts;
    if (!LinearToTimeStamp(ms, ts)) {
        const Int128 days = ms / MSecsPerDay;
        InvalidTimeStamp(days > INT64_MAX ? INT64_MAX : days < INT64_MIN ? INT64_MIN : int64_t(days),
                         int64_t(ms % MSecsPerDay));
    }
    return TimeStampToDateTime(ts);
}

namespace {

constexpr int64_t UnixEpochMSecs = int64_t(DateDelta + int32_t(UnixDateDelta)) * MSecsPerDay;

constexpr int32_t LastStampDate = 3652059;   // 9999-12-31

// The linear milliseconds of a value dated 0001-01-01 .. 9999-12-31.
bool ValidLinearMSecs(TDateTime value, int64_t& ms) noexcept {
    TTimeStamp ts;
    if (!TryDateTimeToTimeStamp(value, ts) || ts.Date <= 0 || ts.Date > LastStampDate) return false;
    ms = LinearMSecs(ts);
    return true;
}

bool TryLinearToDateTime(Int128 ms, TDateTime& result) noexcept {
    TTimeStamp ts;
    if (!LinearToTimeStamp(ms, ts) || ts.Date <= 0) return false;
    result = TimeStampToDateTime(ts);
    return true;
}

}  // namespace

bool TryUtcToLocal(TDateTime utc, TDateTime& local) noexcept {
    int64_t ms;
    if (!ValidLinearMSecs(utc, ms)) return false;
    const int64_t fromEpoch = ms - UnixEpochMSecs;
    int64_t secs = fromEpoch / MSecsPerSec, rest = fromEpoch % MSecsPerSec;
    if (rest < 0) {
        rest += MSecsPerSec;
        --secs;
    }
    const time_t t = static_cast<time_t>(secs);
    tm fields{};
    if (!localtime_r(&t, &fields) || fields.tm_year < 1 - 1900 || fields.tm_year > 9999 - 1900) return false;
    return TryEncodeDateTime(static_cast<uint16_t>(fields.tm_year + 1900), static_cast<uint16_t>(fields.tm_mon + 1),
                             static_cast<uint16_t>(fields.tm_mday), static_cast<uint16_t>(fields.tm_hour),
                             static_cast<uint16_t>(fields.tm_min),
                             static_cast<uint16_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec),
                             static_cast<uint16_t>(rest), local);
}

bool TryLocalToUtc(TDateTime local, TDateTime& utc) noexcept {
    int64_t ms;
    if (!ValidLinearMSecs(local, ms)) return false;
    uint16_t y, m, d, h, n, s, msec;
    DecodeDateTime(local, y, m, d, h, n, s, msec);   // cannot raise: the value has a valid stamp
    int64_t t = 0;
    if (!TryLocalTimeToUnix(y, m, d, h, n, s, t)) return false;
    return TryLinearToDateTime(Int128(UnixEpochMSecs) + Int128(t) * MSecsPerSec + msec, utc);
}

namespace {

// The offset from UTC of local time at T, in seconds.
bool OffsetAt(time_t T, int64_t& Offset) noexcept {
    tm fields{};
    if (!localtime_r(&T, &fields)) return false;
    Offset = fields.tm_gmtoff;
    return true;
}

}  // namespace

// mktime settles a time the clocks pass twice by the daylight-saving state
// of the conversion before it: the offsets a day before and a day after
// (a span no offset reaches past) decide instead.
bool TryLocalTimeToUnix(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min, int32_t sec,
                        int64_t& unixSeconds) noexcept {
    tzset();   // as mktime does: TZ as it is now
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = min;
    fields.tm_sec = sec;
    fields.tm_wday = -1;   // stays -1 only when timegm fails
    const time_t wall = timegm(&fields);   // the local time's fields read as UTC
    if (fields.tm_wday == -1) return false;
    constexpr time_t Day = 86400;
    int64_t before = 0, after = 0;
    if (!OffsetAt(wall - Day, before) || !OffsetAt(wall + Day, after)) return false;
    // The offset before the change, where it gives this local time, else the one after; neither (skipped): before.
    for (const int64_t offset : {before, after}) {
        int64_t actual = 0;
        if (OffsetAt(static_cast<time_t>(wall - offset), actual) && actual == offset) {
            unixSeconds = wall - offset;
            return true;
        }
    }
    unixSeconds = wall - before;
    return true;
}

TDateTime FileTimeToDateTime(uint64_t fileTime) {
    TTimeStamp ts;
    // At most about 2.1e15 ms past 1601: always a valid time stamp.
    LinearToTimeStamp(Int128(FileTimeDate) * MSecsPerDay + fileTime / TicksPerMSec, ts);
    return TimeStampToDateTime(ts);
}

bool TryDateTimeToFileTime(TDateTime value, uint64_t& fileTime) noexcept {
    TTimeStamp ts;
    if (!TryDateTimeToTimeStamp(value, ts)) return false;
    const Int128 ticks = (Int128(LinearMSecs(ts)) - FileTimeDate * MSecsPerDay) * TicksPerMSec;
    if (ticks < 0 || ticks > Int128(UINT64_MAX)) return false;
    fileTime = static_cast<uint64_t>(ticks);
    return true;
}

}  // namespace Rtl
