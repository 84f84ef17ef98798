// The date core: encode/decode round trips across the calendar's range and
// the negative convention, millisecond rounding, rejected fields, and the
// Unix and file-time scales.
#include "Rtl/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "Rtl/Exceptions.h"
#include "support/TimeZone.h"

using namespace Rtl;

namespace {

// The members are in the order in which the tests list them in braces, so moving one would
// silently change the meaning of the tables. The defaulted comparison covers all seven.
struct Fields {
    uint16_t y, m, d, h, n, s, ms;
    bool operator==(const Fields&) const = default;
};

// Gathers the seven outputs in one value, so that a test can compare a whole date and time with
// one expectation.
Fields Decoded(TDateTime v) {
    Fields f{};
    DecodeDateTime(v, f.y, f.m, f.d, f.h, f.n, f.s, f.ms);
    return f;
}

// Runs the call and turns its outcome into text: the message of an EConvertError, or one of two
// bracketed markers for another raised class and for no exception. A comparison with the expected
// message thus checks the class as well. Exceptions that are not ERaise pass through.
std::u16string ConvertMessage(auto&& call) {
    try {
        call();
    } catch (const ERaise& e) {
        if (!e.As<EConvertError>()) return u"<not EConvertError>";
        return e.AsException()->Message();
    }
    return u"<no exception>";
}

// Answers false both when nothing is raised and when another class is, so a failed check does not
// tell the two apart.
bool RaisesInvalidOp(auto&& call) {
    try {
        call();
    } catch (const ERaise& e) {
        return e.As<EInvalidOp>() != nullptr;
    }
    return false;
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(DateTime, EncodeDecodeRoundTripTable) {
    struct Case {
        Fields f;
        // Days since 1899-12-30, which is day 0; 1970-01-01 is 25569, and earlier dates are
        // negative.
        int32_t day;        // the integral part of the date-time
        // The same day counted from 0001-01-01 as 1, which is the day number plus 693594: 25569 +
        // 693594 = 719163.
        int32_t stampDate;  // TTimeStamp.Date
        // Follows from the stamp date as its remainder by 7, plus 1: 719163 leaves 4, so
        // 1970-01-01 is day 5, a Thursday.
        uint16_t dow;       // 1 = Sunday
        bool leap;
    };
    const Case cases[] = {
        {{1, 1, 1, 0, 0, 0, 0}, -693593, 1, 2, false},
        {{1, 1, 1, 23, 59, 59, 999}, -693593, 1, 2, false},
        {{4, 2, 29, 12, 0, 0, 0}, -692439, 1155, 1, true},
        {{400, 12, 31, 6, 30, 0, 0}, -547497, 146097, 1, true},   // last day of a 400-year cycle
        {{1600, 2, 29, 0, 0, 0, 1}, -109512, 584082, 3, true},
        {{1752, 9, 14, 18, 0, 0, 0}, -53797, 639797, 5, true},
        {{1899, 12, 29, 6, 0, 0, 0}, -1, 693593, 6, false},        // -1.25
        {{1899, 12, 30, 0, 0, 0, 0}, 0, 693594, 7, false},
        {{1899, 12, 30, 12, 0, 0, 0}, 0, 693594, 7, false},
        {{1900, 2, 28, 0, 0, 0, 0}, 60, 693654, 4, false},
        {{1900, 3, 1, 8, 15, 30, 250}, 61, 693655, 5, false},
        {{1970, 1, 1, 0, 0, 0, 0}, 25569, 719163, 5, false},
        {{2000, 2, 29, 13, 14, 15, 16}, 36585, 730179, 3, true},
        {{2024, 3, 3, 12, 0, 0, 0}, 45354, 738948, 1, true},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465, 3652059, 6, false},
        {{9999, 12, 31, 23, 59, 59, 999}, 2958465, 3652059, 6, false},
    };
    for (const Case& c : cases) {
        const Fields& f = c.f;
        SCOPED_TRACE(testing::Message() << f.y << "-" << f.m << "-" << f.d << " " << f.h << ":" << f.n
                                        << ":" << f.s << "." << f.ms);
        // Far outside the table's values, so a call that reports success without storing a result
        // would fail the checks below.
        TDateTime v = -1e9;
        ASSERT_TRUE(TryEncodeDateTime(f.y, f.m, f.d, f.h, f.n, f.s, f.ms, v));
        EXPECT_EQ(std::trunc(v), c.day);
        // For 13:14:15.016 this is 47655 seconds times 1000 plus 16, or 47655016. The largest
        // value, at 23:59:59.999, is 86399999 and fits 32 bits.
        const int32_t msOfDay = ((f.h * 60 + f.n) * 60 + f.s) * 1000 + f.ms;
        // Before day 0 the time is subtracted from the day number, so 06:00 on day -1 is -1.25.
        // Taking the magnitude of the fraction gives 0.25 on both sides of zero. The tolerance
        // allows for doubles near day 2958465 being about 4.7e-10 apart.
        EXPECT_NEAR(std::fabs(v - std::trunc(v)), msOfDay / 86400000.0, 1e-9);
        EXPECT_EQ(EncodeDate(f.y, f.m, f.d), c.day);

        EXPECT_EQ(Decoded(v), f);
        uint16_t y, m, d, dow;
        // The result is the leap-year flag and not a success flag, so false is the normal answer
        // for a common year.
        EXPECT_EQ(DecodeDateFully(v, y, m, d, dow), c.leap);
        EXPECT_EQ(dow, c.dow);
        EXPECT_EQ(DayOfWeek(v), c.dow);
        EXPECT_EQ(IsLeapYear(f.y), c.leap);

        const TTimeStamp ts = DateTimeToTimeStamp(v);
        EXPECT_EQ(ts.Date, c.stampDate);
        EXPECT_EQ(ts.Time, msOfDay);
        // Stamp to floating point and back must return the same millisecond, even at the far ends
        // of the calendar where a double is coarsest.
        const TTimeStamp back = DateTimeToTimeStamp(TimeStampToDateTime(ts));
        EXPECT_EQ(back.Date, ts.Date);
        EXPECT_EQ(back.Time, ts.Time);
        // The same round trip through a single count of milliseconds, which must split again into
        // the same day and time.
        const TTimeStamp viaMs = MSecsToTimeStamp(TimeStampToMSecs(ts));
        EXPECT_EQ(viaMs.Date, ts.Date);
        EXPECT_EQ(viaMs.Time, ts.Time);
    }
}

// The whole part picks the day and the fraction, without its sign, the time. For -2.75 that is day
// -2, 1899-12-28, at 0.75 of a day, 18:00. Values between -1 and 0 therefore fall on day 0, and
// numeric order is not time order within a negative day.
TEST(DateTime, NegativeValuesKeepTheDayAndTakeTheFractionsMagnitude) {
    EXPECT_EQ(Decoded(-1.25), (Fields{1899, 12, 29, 6, 0, 0, 0}));
    EXPECT_EQ(Decoded(-0.25), (Fields{1899, 12, 30, 6, 0, 0, 0}));   // same as +0.25
    EXPECT_EQ(Decoded(0.25), (Fields{1899, 12, 30, 6, 0, 0, 0}));
    EXPECT_EQ(Decoded(-2.75), (Fields{1899, 12, 28, 18, 0, 0, 0}));
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    const TTimeStamp ts = DateTimeToTimeStamp(-1.25);
    EXPECT_EQ(ts.Date, DateDelta - 1);
    EXPECT_EQ(ts.Time, 6 * 3600000);
    // Exact equality holds because a quarter of a day has an exact binary form.
    EXPECT_EQ(TimeStampToDateTime(ts), -1.25);
}

TEST(DateTime, TimeIsRoundedToMillisecondsHalfToEven) {
    // k + 0.5 ms exactly: ties go to the even millisecond.
    struct Case {
        int k;
        int32_t expected;
    };
    // The inputs are 0.5, 1.5, 2.5 and 3.5 ms. Rounding halves up would give 3 for the third, and
    // truncation would give 1 for the second.
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{3, 4}}) {
        const double x = (c.k + 0.5) / 86400000.0;
        // Guards the test itself: if the division had lost a bit, the value would not be a true
        // tie and the next check would prove nothing about ties.
        ASSERT_EQ(x * 86400000.0, c.k + 0.5);
        EXPECT_EQ(DateTimeToTimeStamp(x).Time, c.expected) << c.k;
    }
    EXPECT_EQ(DateTimeToTimeStamp(0.6 / 86400000.0).Time, 1);
    // 23:59:59.9996 rounds into the next day, date and time together.
    const TDateTime lastInstant = EncodeDate(1999, 12, 31) + (86400000.0 - 0.4) / 86400000.0;
    // The time comes to 86399999.6 ms and rounds to 86400000, one more than a day holds, so it has
    // to carry into the date. Rounding the time alone would leave an hour of 24 or the old date.
    EXPECT_EQ(Decoded(lastInstant), (Fields{2000, 1, 1, 0, 0, 0, 0}));
    // The largest value must not carry in the same way, as that would leave the calendar.
    EXPECT_EQ(Decoded(MaxDateTime), (Fields{9999, 12, 31, 23, 59, 59, 999}));
    EXPECT_EQ(Decoded(MinDateTime), (Fields{1, 1, 1, 0, 0, 0, 0}));
}

TEST(DateTime, InvalidFieldsAreRejected) {
    // Covers years outside 1 to 9999, months and days one step outside their range, and the leap
    // rule: 1900 and 2100 divide by 100 but not by 400, so they have no February 29.
    const uint16_t badDates[][3] = {
        {0, 1, 1}, {10000, 1, 1}, {2023, 2, 29}, {1900, 2, 29}, {2100, 2, 29}, {2024, 13, 1},
        {2024, 0, 1}, {2024, 4, 31}, {2024, 1, 0}, {2024, 1, 32}, {65535, 65535, 65535},
    };
    for (const auto& b : badDates) {
        TDateTime v = 7;
        EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], v)) << b[0] << "-" << b[1] << "-" << b[2];
        // A refused date leaves the caller's variable as it was.
        EXPECT_EQ(v, 7);
        EXPECT_EQ(ConvertMessage([&] { EncodeDate(b[0], b[1], b[2]); }), u"Invalid argument to date encode");
    }
    // In each row a single field is one past its largest value, so the refusal can come from that
    // field alone.
    const uint16_t badTimes[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
    for (const auto& b : badTimes) {
        TDateTime v = 7;
        EXPECT_FALSE(TryEncodeTime(b[0], b[1], b[2], b[3], v));
        EXPECT_EQ(ConvertMessage([&] { EncodeTime(b[0], b[1], b[2], b[3]); }), u"Invalid argument to time encode");
    }
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInAMonth(2023, 2), 28);
    // A month that does not exist answers 0 days instead of raising.
    EXPECT_EQ(DaysInAMonth(2023, 13), 0);

    // The fields appear without leading zeros, so 7 milliseconds show as ".7".
    EXPECT_EQ(ConvertMessage([] { EncodeDateTime(2023, 2, 29, 10, 5, 0, 7); }),
              u"'2023/2/29 10:5:0.7' is not a valid date and time");
    EXPECT_EQ(ConvertMessage([] { EncodeDateTime(2024, 2, 29, 24, 0, 0, 0); }),
              u"'2024/2/29 24:0:0.0' is not a valid date and time");
    // Fields left as is show the base date's, or "?" without one.
    EXPECT_EQ(ConvertMessage([] { InvalidDateTimeError(2024, 4, 31, 65535, 65535, 65535, 65535); }),
              u"'2024/4/31 ?:?:?.?' is not a valid date and time");
    // The year and the hour are passed as 65535 and come from the base date, as 2024 and 3; the
    // others are shown as given, zeros included. The three characters replace the date separator,
    // the time separator and the mark before the milliseconds.
    EXPECT_EQ(ConvertMessage([] {
                  InvalidDateTimeError(65535, 4, 31, 65535, 0, 0, 0, EncodeDateTime(2024, 1, 2, 3, 4, 5, 6),
                                       {u'-', u'.', u','});
              }),
              u"'2024-4-31 3.0.0,0' is not a valid date and time");
}

TEST(DateTime, UnrepresentableValuesRaiseInsteadOfOverflowing) {
    TTimeStamp ts{1, 1};
    // Besides the values that are not finite, 3e9 and -3e9 are ordinary numbers whose day does not
    // fit the 32-bit stamp date.
    for (double x : {NaN, Inf, -Inf, 1e300, 3e9, -3e9}) {
        EXPECT_FALSE(TryDateTimeToTimeStamp(x, ts)) << x;
        EXPECT_TRUE(RaisesInvalidOp([&] { DateTimeToTimeStamp(x); })) << x;
        EXPECT_TRUE(RaisesInvalidOp([&] {
            uint16_t y, m, d;
            DecodeDate(x, y, m, d);
        })) << x;
    }
    // The failed conversions in the loop left the stamp's date as it was.
    EXPECT_EQ(ts.Date, 1);
    // Before 0001-01-01 (and past year 65535) a date has no fields.
    uint16_t y = 1, m = 1, d = 1, dow = 1;
    // The value converts without raising, but the date has no fields: the function answers false
    // and sets them to 0. They start at 1, and being unsigned they can add up to 0 only if every
    // one was cleared.
    EXPECT_FALSE(DecodeDateFully(MinDateTime - 1, y, m, d, dow));
    EXPECT_EQ(y + m + d + dow, 0);
    // Still within 32 bits, so unlike 3e9 it does not raise, but its year is in the millions and
    // does not fit the 16-bit field.
    EXPECT_FALSE(DecodeDateFully(2e9, y, m, d, dow));
    EXPECT_EQ(y + m + d + dow, 0);
    EXPECT_EQ(DayOfWeek(MinDateTime - 1), 1);   // 0000-12-31 was a Sunday

    EXPECT_EQ(ConvertMessage([] { TimeStampToDateTime(TTimeStamp{0, 0}); }), u"'0.0' is not a valid timestamp");
    // The time comes first in this message and the date second.
    EXPECT_EQ(ConvertMessage([] { TimeStampToMSecs(TTimeStamp{-1, 5}); }), u"'5.-1' is not a valid timestamp");
    // Here the text is the count split by the length of a day: 106751991167 whole days and
    // 25975807 ms left over.
    EXPECT_EQ(ConvertMessage([] { MSecsToTimeStamp(INT64_MAX); }),
              u"'106751991167.25975807' is not a valid timestamp");
}

TEST(DateTime, UnixSeconds) {
    EXPECT_EQ(DateTimeToUnix(25569), 0);
    EXPECT_EQ(DateTimeToUnix(25568.5), -43200);
    EXPECT_EQ(DateTimeToUnix(25569 + 1.5 / 86400), 1);    // 1.5 s truncates
    EXPECT_EQ(DateTimeToUnix(25569 - 1.5 / 86400), -1);   // towards zero
    // The day is 25570 days before 1970, or -2209248000 seconds, and the six hours are added:
    // -2209248000 + 21600. Scaling -1.25 as a plain number would move the time the wrong way.
    EXPECT_EQ(DateTimeToUnix(-1.25), -2209226400);        // 1899-12-29 06:00
    EXPECT_EQ(UnixToDateTime(86400), 25570);
    EXPECT_EQ(UnixToDateTime(-2209226400), -1.25);
    // The last two values are the first second of year 1 and the last second of year 9999, the
    // ends of the range.
    for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1700000000}, int64_t{-62135596800},
                      int64_t{253402300799}})
        EXPECT_EQ(DateTimeToUnix(UnixToDateTime(s)), s) << s;
    EXPECT_EQ(Decoded(UnixToDateTime(-62135596800)), (Fields{1, 1, 1, 0, 0, 0, 0}));
    // Before 0001-01-01 and far beyond: no valid time stamp.
    EXPECT_NE(ConvertMessage([] { UnixToDateTime(-62135596801); }), u"<no exception>");
    EXPECT_NE(ConvertMessage([] { UnixToDateTime(INT64_MAX); }), u"<no exception>");
    EXPECT_NE(ConvertMessage([] { UnixToDateTime(INT64_MIN); }), u"<no exception>");
}

TEST(DateTime, FileTimes) {
    // File times count 100 ns ticks from 1601-01-01; this is the tick count at the start of 1970.
    constexpr uint64_t Epoch1970 = 116444736000000000ull;
    EXPECT_EQ(Decoded(FileTimeToDateTime(0)), (Fields{1601, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(FileTimeToDateTime(Epoch1970), 25569);
    // Ticks below a millisecond are dropped.
    EXPECT_EQ(Decoded(FileTimeToDateTime(Epoch1970 + 19999)), (Fields{1970, 1, 1, 0, 0, 0, 1}));
    EXPECT_EQ(Decoded(FileTimeToDateTime(INT64_MAX)), (Fields{30828, 9, 14, 2, 48, 5, 477}));
    // The count is unsigned: the value with all bits set is a late date, not one tick before 1601.
    EXPECT_EQ(Decoded(FileTimeToDateTime(UINT64_MAX)), (Fields{60056, 5, 28, 5, 36, 10, 955}));

    uint64_t ft = 1;
    ASSERT_TRUE(TryDateTimeToFileTime(25569, ft));
    EXPECT_EQ(ft, Epoch1970);
    ASSERT_TRUE(TryDateTimeToFileTime(EncodeDate(1601, 1, 1), ft));
    EXPECT_EQ(ft, 0u);
    const TDateTime t = EncodeDateTime(2024, 2, 29, 13, 14, 15, 16);
    ASSERT_TRUE(TryDateTimeToFileTime(t, ft));
    // The tick count holds the time rounded to milliseconds, so the way back equals the value
    // rounded through a time stamp, not necessarily the original double.
    EXPECT_EQ(FileTimeToDateTime(ft), TimeStampToDateTime(DateTimeToTimeStamp(t)));
    ft = 7;
    // One millisecond before the scale begins would need a negative count, so it is refused, and
    // ft keeps its 7.
    EXPECT_FALSE(TryDateTimeToFileTime(EncodeDateTime(1600, 12, 31, 23, 59, 59, 999), ft));
    EXPECT_FALSE(TryDateTimeToFileTime(NaN, ft));
    EXPECT_FALSE(TryDateTimeToFileTime(2e9, ft));   // beyond 64-bit ticks
    EXPECT_EQ(ft, 7u);
}

TEST(DateTime, LocalAndUtcFollowTheTimeZoneRules) {
    // Sets the zone for one scope. The destructor puts back UTC, which the other tests rely on,
    // and not whatever was set before. tzset must follow setenv for the C library to take up the
    // new rule.
    struct ZoneGuard {
        explicit ZoneGuard(const char* tz) {
            setenv("TZ", tz, 1);
            tzset();
        }
        ~ZoneGuard() {
            setenv("TZ", "UTC", 1);
            tzset();
        }
    };
    struct Case {
        const char* tz;
        Fields utc, local;
    };
    // In these zone strings the number is what is added to local time to get UTC, so EST5 is five
    // hours behind and CET-1 one hour ahead. M3.5.0 and M10.5.0 are the last Sundays of March and
    // October, between which CEST is two hours ahead.
    const Case cases[] = {
        {"UTC", {2024, 7, 1, 12, 0, 0, 123}, {2024, 7, 1, 12, 0, 0, 123}},
        {"EST5", {2024, 1, 1, 3, 30, 0, 999}, {2023, 12, 31, 22, 30, 0, 999}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2024, 1, 15, 12, 0, 0, 1}, {2024, 1, 15, 13, 0, 0, 1}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2024, 7, 15, 23, 0, 0, 500}, {2024, 7, 16, 1, 0, 0, 500}},
        {"EST5", {1850, 6, 1, 12, 0, 0, 250}, {1850, 6, 1, 7, 0, 0, 250}},   // negative date-times
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so UTC is back before the next zone is set, even when an
        // assertion leaves the test early.
        ZoneGuard zone(c.tz);
        SCOPED_TRACE(c.tz);
        const TDateTime utc = EncodeDateTime(c.utc.y, c.utc.m, c.utc.d, c.utc.h, c.utc.n, c.utc.s, c.utc.ms);
        TDateTime local = 0, back = 0;
        ASSERT_TRUE(TryUtcToLocal(utc, local));
        EXPECT_EQ(Decoded(local), c.local);
        ASSERT_TRUE(TryLocalToUtc(local, back));
        EXPECT_EQ(Decoded(back), c.utc);
    }
    TDateTime r = 7;
    EXPECT_FALSE(TryUtcToLocal(NaN, r));
    EXPECT_FALSE(TryLocalToUtc(MinDateTime - 1, r));
    EXPECT_FALSE(TryLocalToUtc(3e6, r));   // after 9999-12-31
    EXPECT_EQ(r, 7);
    {
        ZoneGuard zone("EST5");
        // Midnight of the first day less five hours is 19:00 on the day before the calendar
        // starts.
        EXPECT_FALSE(TryUtcToLocal(MinDateTime, r));    // would fall before 0001-01-01
    }
    {
        ZoneGuard zone("CET-1");
        // The other end: 23:30 plus one hour would be 00:30 in year 10000.
        EXPECT_FALSE(TryUtcToLocal(EncodeDateTime(9999, 12, 31, 23, 30, 0, 0), r));
    }
}

// A local time the clocks pass twice is the first of its two instants, one
// they skip is read with the offset before the change, whatever summer or
// winter time was converted before (mktime follows the one before).
TEST(DateTime, RepeatedAndSkippedLocalTimesTakeTheOffsetBeforeTheChange) {
    TestSupport::InZone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
        const TDateTime summer = EncodeDateTime(2024, 7, 1, 12, 0, 0, 0), winter = EncodeDateTime(2024, 1, 15, 12, 0, 0, 0);
        // Each change is converted after a summer and after a winter time, and summer comes again
        // to follow winter, so a result that depends on leftover state would differ between the
        // passes.
        for (const TDateTime before : {summer, winter, summer}) {
            TDateTime utc = 0;
            ASSERT_TRUE(TryLocalToUtc(before, utc));
            // 02:30 occurs first at two hours ahead, 00:30 UTC, and an hour later at one hour
            // ahead, 01:30 UTC. The first is expected.
            ASSERT_TRUE(TryLocalToUtc(EncodeDateTime(2024, 10, 27, 2, 30, 0, 0), utc));
            EXPECT_EQ(Decoded(utc), (Fields{2024, 10, 27, 0, 30, 0, 0}));
            // Repeated so that the March time below follows the chosen season and not the October
            // conversion.
            ASSERT_TRUE(TryLocalToUtc(before, utc));
            // The clocks go from 02:00 to 03:00, so 02:30 does not exist. With the one hour in
            // force before the change it is 01:30 UTC.
            ASSERT_TRUE(TryLocalToUtc(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0), utc));
            EXPECT_EQ(Decoded(utc), (Fields{2024, 3, 31, 1, 30, 0, 0}));
        }
    });
}

TEST(DateTime, NowFollowsTheSystemClockInLocalTime) {
    // Tests run with TZ=UTC, so local time is Unix time. Now keeps whole
    // milliseconds of the precise clock, so it lies between that clock's
    // milliseconds read around it (time() reads a coarser clock).
    auto unixMSecs = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return int64_t(t.tv_sec) * MSecsPerSec + t.tv_nsec / 1000000;
    };
    const int64_t before = unixMSecs();
    const TDateTime now = Now();
    const int64_t after = unixMSecs();
    // Both stamps count from the same early origin, so their difference is milliseconds since
    // 1970, comparable with the clock readings.
    const int64_t stamp =
        TimeStampToMSecs(DateTimeToTimeStamp(now)) - TimeStampToMSecs(DateTimeToTimeStamp(UnixToDateTime(0)));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(DateTimeToUnix(now), stamp / MSecsPerSec);
    const TDateTime d = Date(), t = Time();
    EXPECT_EQ(d, std::trunc(d));
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 1);
    // The date is read later than now, so midnight may pass in between; a difference of one day is
    // allowed.
    EXPECT_NEAR(d, std::trunc(now), 1);
}
