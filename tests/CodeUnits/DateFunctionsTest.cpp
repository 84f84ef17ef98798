// The date and time functions of the utility function unit: the date core's
// round trip over every day, ISO weeks, the examples of each group through
// compiled expressions, the decoders' variables, range errors instead of
// wrapped dates, and file times under a daylight-saving rule.
#include "CodeUnits/LibrarySupport.h"
#include "CodeEval/Exceptions.h"
#include "Rtl/DateUtils.h"
#include "support/Raised.h"
#include "support/TimeZone.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// Gives the scripts four Int32 variables. They start as valid zeros because the decoders read
// their output variables before writing them, and a variable without a value would be refused.
struct DateFunctions : ::testing::Test {
    TLibrary L;
    TResultCache Vars[4]{};
    PResultCache Slots[4];

    DateFunctions()
    {
        const char16_t* names[] = {u"Y", u"M", u"D", u"W"};
        for (size_t k = 0; k < 4; ++k) {
            Slots[k] = &Vars[k];
            // The register gets the address of the slot, so the arrays must stay in place while
            // the library is in use.
            L.Register.AddLocal(names[k], &Slots[k], L.Register.STR()->GetBaseTypeType(bxInt32), TProviderResults{sOk, sNoValue});
            SetInt32(Vars[k].RecValue, 0);
            Vars[k].RecValueStatus = sOk;
        }
    }
    ~DateFunctions() override
    {
        for (auto& v : Vars) ClearResultCache(v);
    }
};

// Show returns the status text when an expression has no result. These two strings can therefore
// stand in the same tables as ordinary results.
const std::string InvalidParameter = TLibrary::StatusText(eInvalidParameter);
const std::string NoValue = TLibrary::StatusText(sNoValue);

}  // namespace

// Every day of years 1 to 9999, with a time of day, before and after 1899-12-30.
TEST(DateCore, EveryDayRoundTrips)
{
    // Days are counted from 1 at 0001-01-01, so this is both the last day number and the number of
    // days the loop visits.
    const int32_t last = Rtl::DateTimeToTimeStamp(Rtl::EncodeDate(9999, 12, 31)).Date;
    int32_t expectedWeekDay = 1;   // 0001-01-01 is a Monday
    for (int32_t day = 1; day <= last; ++day) {
        // Gives each day another time, 7.919 seconds later than the day before, wrapping at
        // midnight. The product is formed in 64 bits because it reaches about 28.9 billion on the
        // last day.
        const auto ms = static_cast<int32_t>(int64_t{day} * 7919 % Rtl::MSecsPerDay);
        const Rtl::TDateTime value = Rtl::DayAt(day, ms);
        const Rtl::TDateParts p = Rtl::TDateParts::Of(value);
        uint16_t y, m, d;
        Rtl::DecodeDate(value, y, m, d);
        // Two separate decoders must agree on the date, the weekday must follow from the day
        // before, and encoding the fields again must lead back to the same day number.
        if (p.Year != y || p.Month != m || p.Day != d || p.DayOfWeek != expectedWeekDay ||
            p.MilliSecondOfTheDay() != static_cast<uint32_t>(ms) ||
            Rtl::DateTimeToTimeStamp(Rtl::EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second,
                                                         p.MilliSecond)).Date != day) {
            // One report is enough: a faulty rule would otherwise fail again on a great many later
            // days.
            ADD_FAILURE() << "day " << day << ": " << p.Year << "-" << p.Month << "-" << p.Day << " " << p.MilliSecondOfTheDay()
                          << " against " << y << "-" << m << "-" << d << " " << ms;
            break;
        }
        // Moves on to the next weekday; after Sunday, 7 % 7 + 1 starts again at Monday.
        expectedWeekDay = expectedWeekDay % 7 + 1;
    }
}

TEST_F(DateFunctions, IsoWeeks)
{
    // Each pair holds an expression and the text Show must give for it. A week belongs to the year
    // or month that contains its Thursday. 2021-01-01 is a Friday whose Thursday is 2020-12-31, so
    // it lies in week 53 of 2020. For the same reason week 1 of March 2024 starts on Monday the
    // 4th, day 45355.
    ExpectShown(L, {
        {u"WeekOf(44197)", "Int32 53"},                 // 2021-01-01
        {u"WeekOf(45656)", "Int32 1"},                  // 2024-12-30
        {u"WeekOfTheYear(StartOfADay(2020, 12, 31))", "Int32 53"},
        {u"WeeksInAYear(2020)", "Int32 53"},
        {u"WeeksInAYear(2021)", "Int32 52"},
        {u"WeeksInAYear(2004)", "Int32 53"},            // a leap year starting on Thursday
        {u"WeeksInAYear(1992)", "Int32 53"},            // a leap year starting on Wednesday
        {u"TryEncodeDateWeek(2020, 53, 5)", "Extended 44197"},
        {u"TryEncodeDateWeek(2021, 53, 1)", NoValue},
        {u"TryEncodeDateWeek(2021, 1, 8)", NoValue},
        {u"WeekOfTheMonth(StartOfADay(2024, 3, 1))", "Int32 5"},   // a Friday: February's week 5
        {u"WeekOfTheMonth(StartOfADay(2024, 3, 4))", "Int32 1"},
        {u"WeekOfTheMonth(StartOfADay(2024, 7, 31))", "Int32 1"},  // a Wednesday: August's week 1
        {u"TryEncodeDateMonthWeek(2024, 3, 1, 1)", "Extended 45355"},
        {u"NthDayOfWeek(StartOfADay(2024, 3, 15))", "Int32 3"},
    });
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"WeeksInAYear(0)"), "Invalid argument to date encode");
    // ISO weeks over a 400-year cycle: each week's Monday follows the one before by 7 days.
    double monday = Rtl::EncodeDate(2001, 1, 1);
    // The Monday is carried on from one year to the next and never set anew, so a year with a
    // wrong number of weeks would put all later weeks off by 7 days.
    for (uint16_t year = 2001; year <= 2400; ++year)
        for (uint16_t week = 1; week <= Rtl::WeeksInAYear(year); ++week, monday += 7) {
            ASSERT_EQ(*Rtl::TryEncodeDateWeek(year, week, 1), monday) << year << " week " << week;
            // Monday plus 6.5 is Sunday noon, so the last day of the week is covered as well, with
            // a time of day.
            ASSERT_EQ(Rtl::WeekOfTheYear(monday + 6.5), week) << year;
        }
}

TEST_F(DateFunctions, EncodingValidationAndRecoding)
{
    // 45351 is 2024-02-29, and 65535 leaves a field as it is. A number that does not fit a Word is
    // refused as a parameter, while one that fits but names no date answers False or no value.
    // Before day 0 the fraction still counts forward from midnight: -1.25 is 1899-12-29 at 06:00,
    // so changing its hour to 12 gives -1.5.
    ExpectShown(L, {
        {u"EncodeTime(12, 0, 0, 0)", "Extended 0.5"},
        {u"IsValidTime(24, 0, 0, 0)", "Boolean True"},
        {u"IsValidTime(24, 0, 0, 1)", "Boolean False"},
        {u"IsValidDate(2023, 2, 29)", "Boolean False"},
        {u"IsValidDateDay(2020, 366)", "Boolean True"},
        {u"IsValidDateMonthWeek(2024, 2, 5, 7)", "Boolean True"},
        {u"IsValidDateTime(2024, 2, 29, 23, 59, 59, 999)", "Boolean True"},
        {u"IsValidDate(65536, 1, 1)", InvalidParameter},   // beyond Word
        {u"IsValidDate(-1, 1, 1)", InvalidParameter},
        {u"TryEncodeDateDay(2020, 366)", "Extended 44196"},
        {u"TryEncodeDateDay(2019, 366)", NoValue},
        {u"TryEncodeDayOfWeekInMonth(2024, 3, 2, 7)", "Extended 45361"},   // the second Sunday of March 2024
        {u"TryEncodeDayOfWeekInMonth(2024, 2, 5, 1)", NoValue},
        {u"RecodeYear(45351.25, 65535)", "Extended 45351.25"},
        {u"RecodeYear(45351.25, 2028)", "Extended 46812.25"},
        {u"RecodeTime(45351, 6, 0, 0, 0)", "Extended 45351.25"},
        {u"RecodeHour(-1.25, 12)", "Extended -1.5"},
        {u"TryRecodeDateTime(45383, 65535, 65535, 31, 65535, 65535, 65535, 65535)", NoValue},   // 1 April
        {u"DateTimeToUnix(25569)", "Int64 0"},
        {u"DateTimeToUnix(25568.5)", "Int64 -43200"},
        {u"UnixToDateTime(86400)", "Extended 25570"},
        {u"DateTimeToJulianDate(0)", "Extended 2415018.5"},
        {u"DateTimeToModifiedJulianDate(0)", "Extended 15018"},
        {u"TryJulianDateToDateTime(2415018.5)", "Extended 0"},
        {u"TryJulianDateToDateTime(2415020.75)", "Extended 2.25"},
        {u"TryModifiedJulianDateToDateTime(15018)", "Extended 0"},
        {u"TryJulianDateToDateTime(1e300)", NoValue},
        {u"TryJulianDateToDateTime(0)", NoValue},
        {u"ZisDateTimeToDateTime('20200229235959')", "Extended 43890.9999884259"},
        {u"ZisDateTimeToDateTime('20190115')", "Extended 43480"},
        {u"ZisDateTimeToDateTime('2019')", "Extended 43466"},
        {u"ZisDateTimeToDateTime('2019011')", NoValue},
        {u"ZisDateTimeToDateTime('2019-01-15')", NoValue},
        {u"ZisDateTimeToDateTime('201913')", NoValue},
        {u"ZisDateTimeToDateTime('2020022924')", NoValue},
        {u"FormatDateTime('yyyy-mm-dd hh:nn', 45351.5)", "UnicodeString 2024-02-29 12:00"},
    });
    // 24:00:00.000 passes IsValidTime above, but EncodeTime does not accept it.
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"EncodeTime(24, 0, 0, 0)"), "Invalid argument to time encode");
    // 45383 is 2024-04-01. The message shows the fields after the change, so the date it names is
    // the impossible 31 April.
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"RecodeDay(45383, 31)"), "'2024/4/31 0:0:0.0' is not a valid date and time");
    // Despite its name, the Try function raises for a month that does not exist. It answers no
    // value only when a real month lacks the day asked for, such as a fifth Monday in February
    // 2024.
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"TryEncodeDayOfWeekInMonth(2024, 13, 1, 1)"), "Invalid argument to date encode");
}

// The variables are shared by all the calls, so each result stays until the next decoder
// overwrites it. The last part uses this to show that a refused call writes nothing.
TEST_F(DateFunctions, DecodersReadTheirVariablesFirst)
{
    RunStatement(L, u"DecodeDate(45354.75, Y, M, D)");   // 2024-03-03, a Sunday
    EXPECT_EQ(Vars[0].RecValue.VType, bxInt32);
    EXPECT_EQ(Vars[0].RecValue.VInt32, 2024);
    EXPECT_EQ(Vars[1].RecValue.VInt32, 3);
    EXPECT_EQ(Vars[2].RecValue.VInt32, 3);
    // The same variables now receive hour, minute, second and millisecond. The fraction 0.75 is
    // 18:00, so Y changes from 2024 to 18.
    RunStatement(L, u"DecodeTime(45354.75, Y, M, D, W)");
    EXPECT_EQ(Vars[0].RecValue.VInt32, 18);
    EXPECT_EQ(Vars[3].RecValue.VInt32, 0);
    EXPECT_EQ(L.Show(u"DecodeDateFully(45354.75, Y, M, D, W)"), "Boolean True");
    EXPECT_EQ(Vars[3].RecValue.VInt32, 1);   // Sunday counts 1 here
    EXPECT_EQ(L.Show(u"DayOfTheWeek(45354.75)"), "Int32 7");
    // 0001-01-01 is -693593, so this is the day before the first valid one. The function answers
    // False and sets the fields to zero instead of leaving the old ones.
    EXPECT_EQ(L.Show(u"DecodeDateFully(-693594, Y, M, D, W)"), "Boolean False");   // before 0001-01-01
    EXPECT_EQ(Vars[0].RecValue.VInt32, 0);

    // A variable without a small integer is refused by its row before anything is written.
    ClearResultCache(Vars[1]);
    // 7 is a marker: if the year were written before the month is found unusable, it would be
    // gone.
    SetInt32(Vars[0].RecValue, 7);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { RunStatement(L, u"DecodeDate(45354, Y, M, D)"); })),
              "TDecodeDateProcedure: invalid value for parameter 3 (Month: Word)");
    EXPECT_EQ(Vars[0].RecValue.VInt32, 7);
    // The text would convert to a number, but the variable is refused all the same. As a function,
    // DecodeDateFully answers with a status where the procedure raises.
    SetUnicodeString(Vars[1].RecValue, u"3");
    Vars[1].RecValueStatus = sOk;
    EXPECT_EQ(L.Show(u"DecodeDateFully(45354, Y, M, D, W)"), InvalidParameter);
    EXPECT_EQ(Vars[0].RecValue.VInt32, 7);
}

TEST_F(DateFunctions, QueriesDifferencesAndBounds)
{
    // Differences count whole units and do not depend on the order of the two dates. Values before
    // day 0 cannot simply be subtracted: -1.25 is 1899-12-29 06:00 and 0.25 is the next day at
    // 06:00, which is 24 hours and not 36. IncDay(-0.25, 1) gives 1.25 for the same reason. Adding
    // months or years moves to the last day of a shorter month. Units of the week count from
    // Monday 00:00, so Sunday 18:00 is hour 6 * 24 + 18 = 162.
    ExpectShown(L, {
        {u"DaysBetween(45293, 45292 + 1/1440)", "Int32 0"},
        {u"DaysBetween(45292 + 1/1440, 45293)", "Int32 0"},
        {u"MonthsBetween(45322, 45352)", "Int32 0"},   // 2024-01-31 and 2024-03-01
        {u"YearsBetween(0, 366)", "Int32 1"},
        {u"HoursBetween(-1.25, 0.25)", "Int64 24"},
        {u"WithinPastDays(45293, 45292.5, 0)", "Boolean True"},
        {u"WithinPastHours(45293, 45292.5, 11)", "Boolean False"},
        {u"DaySpan(45293, 45292.5)", "Extended 0.5"},
        {u"HourSpan(45293, 45292.5)", "Extended 12"},
        {u"IncMonth(45322, 1)", "Extended 45351"},      // 2024-01-31 to 2024-02-29
        {u"IncMonth(45322, -1)", "Extended 45291"},
        {u"IncYear(45351, 1)", "Extended 45716"},       // to 2025-02-28
        {u"IncDay(-0.25, 1)", "Extended 1.25"},
        {u"IncDay(0, 100000000)", "Extended 100000000"},
        {u"IncMilliSecond(-0.5, 43200000)", "Extended 1"},
        {u"IncWeek(45351, -1)", "Extended 45344"},
        {u"HourOfTheWeek(45354.75)", "Int32 162"},
        {u"MinuteOfTheYear(45292.5)", "UInt32 720"},
        {u"MilliSecondOfTheYear(45293)", "Int64 86400000"},
        {u"SecondOfTheMonth(45351.5)", "UInt32 2462400"},
        {u"DayOfTheYear(45351)", "Int32 60"},
        {u"DaysInAMonth(2024, 2)", "Int32 29"},
        {u"DaysInAMonth(2024, 13)", InvalidParameter},
        {u"DaysInYear(45351)", "Int32 366"},
        {u"IsPM(45351.5)", "Boolean True"},
        {u"IsPM(45351.5 - 1/86400000)", "Boolean False"},
        {u"IsSameDay(-1.75, -1.25)", "Boolean True"},   // both 1899-12-29
        {u"IsSameDay(-0.5, -1.25)", "Boolean False"},
        {u"DateOf(-1.25)", "Extended -1"},
        {u"TimeOf(-1.25)", "Extended -0.25"},
        {u"StartOfADay(2019, 1, 40)", "Extended 43505"},
        {u"StartOfTheWeek(45354.75)", "Extended 45348"},
        {u"EndOfTheMonth(45340.5)", "Extended 45351.9999999884"},
        {u"EndOfAYear(2023)", "Extended 45291.9999999884"},
        {u"StartOfAYear(2024)", "Extended 45292"},
        {u"StartOfAWeek(2020, 53, 5)", "Extended 44197"},
        {u"YearOf(6610891.5)", "Int32 20000"},   // beyond 9999, within the fields
    });
    // StartOfADay takes day 40 of January and runs on into February, as shown above, but EndOfADay
    // refuses it.
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"EndOfADay(2019, 1, 40)"), "Invalid argument to date encode");
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"EndOfAMonth(2024, 13)"), "Invalid argument to date encode");
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"StartOfAWeek(2021, 53, 1)"), "(2021, 53, 1) is not a valid DateWeek triplet");
    // 2024 + 8000 is past 9999, the last year that can be encoded. Decoding reaches further, as
    // YearOf shows with the year 20000.
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"IncYear(45351, 8000)"), "Invalid argument to date encode");
}

// The errors come from different stages: the count overflows while it is scaled, the result is no
// valid date, or a number is too far out to be decoded.
TEST_F(DateFunctions, NoWrappedDates)
{
    EXPECT_EQ(RaisedBy<Rtl::EIntOverflow>(L, u"IncMilliSecond(45351, 9223372036854775807)"), "Integer overflow");
    // The count is 2 to the power of 62. Scaled to milliseconds in wrapping 64-bit arithmetic it
    // would become 0, and the date would come back unchanged with no sign of trouble.
    EXPECT_EQ(RaisedBy<Rtl::EIntOverflow>(L, u"IncHour(45351, 4611686018427387904)"), "Integer overflow");
    // 9000000000000000 seconds still fit an Int64 as milliseconds, so this fails later, as a date
    // out of range. Only the opening quote of the message is compared.
    EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, u"IncSecond(45351, 9000000000000000)").rfind("'", 0), 0u);
    EXPECT_FALSE(RaisedBy<Rtl::EConvertError>(L, u"UnixToDateTime(9223372036854775807)").empty());
    // IncDay accepts the first value and returns 100000000; it is YearOf that cannot split it into
    // fields.
    for (const char16_t* code : {u"YearOf(IncDay(0, 100000000))", u"YearOf(1e300)", u"DayOfTheWeek(-700000)"})
        EXPECT_EQ(RaisedBy<Rtl::EInvalidOp>(L, code), "Invalid floating point operation") << U8(code);
}

TEST_F(DateFunctions, FileTimesInLocalTimeFollowEachDatesRule)
{
    // The zone is one hour ahead of UTC in winter and two in summer, changing on the last Sundays
    // of March and October. InZone limits the setting to this block, so the zone of the machine
    // does not matter.
    TestSupport::InZone("CET-1CEST,M3.5.0,M10.5.0/3", [&] {
        // File times count steps of 100 nanoseconds from 1601-01-01. This is the count at the
        // start of 1970, which is day 25569 as a date-time.
        constexpr uint64_t Unix1970 = 116444736000000000u;
        constexpr uint64_t Day = 864000000000u;
        TBoxedValue winter, summer;
        SetUInt64(winter, Unix1970);
        EXPECT_DOUBLE_EQ(Ask<double>(L.Call(u"FileTimeToDateTime", {TArg(winter)})).Value, 25569 + 1.0 / 24);   // UTC+1
        // 181 is the number of days from January to June 1970. The expected offset of two hours
        // comes from the date being converted, whatever the season is when the test runs.
        SetUInt64(summer, Unix1970 + 181 * Day);   // 1970-07-01
        EXPECT_DOUBLE_EQ(Ask<double>(L.Call(u"FileTimeToDateTime", {TArg(summer)})).Value, 25569 + 181 + 2.0 / 24);   // UTC+2
    });
    EXPECT_EQ(L.Show(u"FileTimeToDateTime(-1)"), InvalidParameter);
}

// The second argument of Compile asks for folding. A call with constant arguments can then become
// a constant, but Now must remain a call, or it would repeat the moment of compilation.
TEST_F(DateFunctions, FoldingFollowsTheRecord)
{
    EXPECT_TRUE(IsFolded(L.Compile(u"YearOf(45351)", true)));
    EXPECT_TRUE(IsFolded(L.Compile(u"IsToday(45351)", true)));
    EXPECT_FALSE(IsFolded(L.Compile(u"Now", true)));
}
