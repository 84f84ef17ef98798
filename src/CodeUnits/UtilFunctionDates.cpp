// The date and time functions of the utility function unit, one kernel row
// each, as thin calls into Rtl's date routines. Word fields arrive
// range-checked; the decoders read their variables before anything is
// decoded and write Int32 values back. Every error of the date routines
// passes through.
#include <cmath>
#include <optional>

#include "CodeUnits/UtilFunctionSupport.h"
#include "Rtl/DateFormat.h"
#include "Rtl/DateUtils.h"
#include "Rtl/Exceptions.h"

namespace CodeUnits::UtilFunctionWrappers {

using namespace Utils;
using namespace UtilClassWrappers;
using Rtl::MSecsPerDay;

namespace {

// The last millisecond of a day counted from 0, that is 86400000 - 1 = 86399999 or 23:59:59.999.
// The end-of-period functions pass it as the time part, so their result still lies inside the day
// they name.
constexpr int32_t LastMilliSecond = MSecsPerDay - 1;
// Unsigned like SecondsPerDay, so the "minute of" and "second of" sums built on them are computed
// in unsigned arithmetic throughout.
constexpr uint32_t MinutesPerDay = 1440;
constexpr uint32_t SecondsPerDay = 86400;
// An average month, one twelfth of MSecsPerYear. The value is past INT32_MAX, so it has to be
// 64-bit. Month counts built on it do not follow the calendar: from 1 February to 1 March 2023 is
// 28 days, which is less than one unit and counts as 0 months.
constexpr int64_t MSecsPerMonth = 2629800000;   // 30.4375 days
// An average year with the leap day spread over four years. From 1 January 2023 to 1 January 2024
// is 365 days, short of 365.25, and counts as 0 years; the same span from 2024 to 2025 has 366
// days and counts as 1.
constexpr int64_t MSecsPerYear = 31557600000;   // 365.25 days
// The distance between the two day counts: a modified Julian date is the Julian date less this
// delta. It is subtracted on the way out and added on the way in, so both directions must use the
// same constant.
constexpr double ModifiedJulianDelta = 2400000.5;

// Decodes row 0, so a function that calls this must declare its date-time as the first parameter.
// Each call decodes anew; bodies that need several fields keep the result in a local instead of
// calling twice.
Rtl::TDateParts Parts(const TFrame& F) { return Rtl::TDateParts::Of(F.Rows[0].E); }
// K is the position in the parameter list counted from 0. Where AValue comes first, the fields
// therefore start at 1. The cast loses nothing as long as the parameter was declared as a Word.
uint16_t Word(const TFrame& F, size_t K) { return static_cast<uint16_t>(F.Rows[K].I32); }

// A whole-unit count as Int32; beyond it an integer overflow, never a wrapped count.
int32_t Narrow(int64_t Count)
{
    // INT32_MAX itself passes and 2147483648 raises. Only the upper bound is tested, so the
    // function relies on a count that is not negative.
    if (Count > INT32_MAX) Rtl::Raise<Rtl::EIntOverflow>(Rtl::SIntOverflow);
    return static_cast<int32_t>(Count);
}

// Whole units of Unit milliseconds between rows 0 and 1.
template <int64_t Unit>
int64_t Between(const TFrame& F)
{
    // Integer division drops the unfinished unit: 47 hours are 169200000 ms, and divided by
    // 86400000 they give 1 day. The WithinPast functions compare with this cut count, so two
    // moments 1 day and 23 hours apart are still within 1 day.
    return Rtl::MilliSecondsBetween(F.Rows[0].E, F.Rows[1].E) / Unit;
}

// The days between rows 0 and 1 on the raw values; each must be a date-time.
double Span(const TFrame& F)
{
    // Both stamps are thrown away; the calls are made for the error they raise on a value that is
    // no date-time. Without them the subtraction below would accept any number.
    Rtl::DateTimeToTimeStamp(F.Rows[0].E);
    Rtl::DateTimeToTimeStamp(F.Rows[1].E);
    // The absolute difference makes the order of the two arguments irrelevant: 10.25 and 12.75
    // give 2.5 either way. The fraction is kept here, while Between counts finished units; the
    // other span functions scale this number of days to their own unit.
    return std::fabs(F.Rows[0].E - F.Rows[1].E);
}

// Value with its fraction dropped towards zero (no negative zero).
double WholeDays(Rtl::TDateTime Value)
{
    // Called for its range check alone; the result is not needed.
    Rtl::DateTimeToTimeStamp(Value);
    // Truncation, not floor, because the whole part of a date-time names the day and the size of
    // the fraction its time, also below zero: -1.25 belongs to day -1, where floor would give -2.
    // Adding 0.0 turns the negative zero that trunc gives for -0.25 into a plain zero.
    return std::trunc(Value) + 0.0;
}

// The argument is reduced to its day number first, so a time of day it carries has no effect: noon
// and midnight of one day both give 23:59:59.999 of that day.
Rtl::TDateTime EndOfDay(Rtl::TDateTime Date) { return Rtl::DayAt(Rtl::DateTimeToTimeStamp(Date).Date, LastMilliSecond); }

// Turns the empty result of a Try routine into the status sNoValue instead of an error. Result is
// left untouched in that case, so a caller has to look at the status before the value.
void Answer(TFrame& F, std::optional<Rtl::TDateTime> Value)
{
    if (Value) F.Result.E = *Value;
    else F.Status = sNoValue;
}

// The fields with the weekday counted from Sunday 1; a date before
// 0001-01-01 gives zeros and False.
bool DecodeFully(Rtl::TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& DayOfWeek)
{
    // Cleared before the test below, because the early return leaves the fields as they are here
    // and the caller copies all four back whatever the answer was.
    Year = Month = Day = DayOfWeek = 0;
    // Day 1 of the stamp is 0001-01-01, so a smaller number has no year to decode. The test must
    // come before TDateParts::Of, which is reached only with a day from 1 on.
    if (Rtl::DateTimeToTimeStamp(Value).Date < 1) return false;
    const Rtl::TDateParts p = Rtl::TDateParts::Of(Value);
    Year = p.Year;
    Month = p.Month;
    Day = p.Day;
    // The parts count the weekday from Monday 1 to Sunday 7. The remainder moves Sunday to the
    // front: 7 % 7 + 1 = 1, Monday gives 1 % 7 + 1 = 2 and Saturday 6 % 7 + 1 = 7.
    DayOfWeek = static_cast<uint16_t>(p.DayOfWeek % 7 + 1);
    // The answer tells whether the year is a leap year, not whether decoding worked. False thus
    // has two meanings, and a caller tells them apart by the fields: zeros stand for a date too
    // early to decode.
    return Rtl::IsLeapYear(p.Year);
}

// A Word input travels as Int32 in the row while the declared type name stays Word. This is why
// the bodies read it through Word, which takes I32 and narrows it again.
constexpr TParameterInfo Field(std::u16string_view Name) { return In(Name, bxInt32, u"Word"); }
// The variable counterpart of Field. It is both input and output, so the body finds the caller's
// value in I32 and overwrites that same member with the decoded one.
constexpr TParameterInfo Var(std::u16string_view Name) { return {Name, bxInt32, u"Word", pikInputOutput, pmRequired}; }

// Shared by the rows whose subject is one date-time. The functions that take a Julian date or a
// Unix time also call their parameter AValue but declare it on the spot, since its type differs.
constexpr TParameterInfo AValue = In(u"AValue", bxExtended, u"TDateTime");
// Goes with AThen, in this order, as rows 0 and 1, the places Between and Span read. The
// WithinPast functions add their limit behind them as row 2.
constexpr TParameterInfo ANow = In(u"ANow", bxExtended, u"TDateTime");
constexpr TParameterInfo AThen = In(u"AThen", bxExtended, u"TDateTime");
// From here on the parameters are Word fields shared by the encode, validate, recode and start or
// end functions. The bodies find them by position, so a change of order in a row must be matched
// in its body.
constexpr TParameterInfo AYear = Field(u"AYear");
constexpr TParameterInfo AMonth = Field(u"AMonth");
constexpr TParameterInfo ADay = Field(u"ADay");
constexpr TParameterInfo AHour = Field(u"AHour");
constexpr TParameterInfo AMinute = Field(u"AMinute");
constexpr TParameterInfo ASecond = Field(u"ASecond");
constexpr TParameterInfo AMilliSecond = Field(u"AMilliSecond");
constexpr TParameterInfo AWeekOfYear = Field(u"AWeekOfYear");
constexpr TParameterInfo ADayOfWeek = Field(u"ADayOfWeek");

//  kind            name            binding class            result   type result type
constexpr TMemberRow Members[] = {
    {mkPureFunction, u"FileTimeToDateTime", u"TFileTimeToDateTimeFunction", bxExtended, {}, {}, {In(u"Time", bxUInt64, u"UInt64")},
     [](TFrame& F) {
         // The UInt64 argument is held in the signed 64-bit member. The cast restores the unsigned
         // reading of the same bits, which matters from 2^63 on, where I64 is negative.
         F.Result.E = Rtl::FileTimeToLocalDateTime(static_cast<uint64_t>(F.Rows[0].I64));
     }},
    {mkPureFunction, u"DateOf", u"TDateOfFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) { F.Result.E = WholeDays(F.Rows[0].E); }},
    {mkPureFunction, u"DateTimeToJulianDate", u"TDateTimeToJulianDateFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) { F.Result.E = Rtl::DateTimeToJulianDate(F.Rows[0].E); }},
    {mkPureFunction, u"DateTimeToModifiedJulianDate", u"TDateTimeToModifiedJulianDateFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) {
         // Noon of 1 January 2000 is Julian date 2451545.0 and so gives 51544.5. The half in the
         // delta moves the start of the day from noon to midnight.
         F.Result.E = Rtl::DateTimeToJulianDate(F.Rows[0].E) - ModifiedJulianDelta;
     }},
    {mkPureFunction, u"DateTimeToUnix", u"TDateTimeToUnixFunction", bxInt64, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I64 = Rtl::DateTimeToUnix(F.Rows[0].E); }},
    {mkPureFunction, u"DayOf", u"TDayOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Day; }},
    {mkPureFunction, u"DayOfTheMonth", u"TDayOfTheMonthFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Day; }},
    {mkPureFunction, u"DayOfTheWeek", u"TDayOfTheWeekFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).DayOfWeek; }},
    {mkPureFunction, u"DayOfTheYear", u"TDayOfTheYearFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).DayOfYear; }},
    {mkPureFunction, u"DaysBetween", u"TDaysBetweenFunction", bxInt32, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I32 = Narrow(Between<MSecsPerDay>(F)); }},
    {mkPureFunction, u"DaysInAMonth", u"TDaysInAMonthFunction", bxInt32, {}, {}, {AYear, AMonth},
     [](TFrame& F) {
         // The month is tested here, so 0 and 13 end as an invalid parameter and DaysInAMonth is
         // called with 1 to 12. The year is passed on untested.
         if (Word(F, 1) < 1 || Word(F, 1) > 12) F.Status = eInvalidParameter;
         else F.Result.I32 = Rtl::DaysInAMonth(Word(F, 0), Word(F, 1));
     }},
    {mkPureFunction, u"DaysInAYear", u"TDaysInAYearFunction", bxInt32, {}, {}, {AYear},
     [](TFrame& F) { F.Result.I32 = Rtl::IsLeapYear(Word(F, 0)) ? 366 : 365; }},
    {mkPureFunction, u"DaysInMonth", u"TDaysInMonthFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) {
         // Decoded once, since both the year and the month are needed: a date in February gives 29
         // in 2024 and 28 in 2023.
         const Rtl::TDateParts p = Parts(F);
         F.Result.I32 = Rtl::DaysInAMonth(p.Year, p.Month);
     }},
    {mkPureFunction, u"DaysInYear", u"TDaysInYearFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Rtl::IsLeapYear(Parts(F).Year) ? 366 : 365; }},
    {mkPureFunction, u"DaySpan", u"TDaySpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F); }},
    {mkPureFunction, u"TryEncodeDateDay", u"TTryEncodeDateDayFunction", bxExtended, {}, {}, {AYear, Field(u"ADayOfYear")},
     [](TFrame& F) { Answer(F, Rtl::TryEncodeDateDay(Word(F, 0), Word(F, 1))); }},
    {mkPureFunction, u"TryEncodeDateMonthWeek", u"TTryEncodeDateMonthWeekFunction", bxExtended, {}, {}, {AYear, AMonth, Field(u"AWeekOfMonth"), ADayOfWeek},
     [](TFrame& F) {
         // Year, month, week and weekday go in by position. Fields that name no date give
         // sNoValue; IsValidDateMonthWeek takes the same four in the same order and answers the
         // question as a Boolean.
         Answer(F, Rtl::TryEncodeDateMonthWeek(Word(F, 0), Word(F, 1), Word(F, 2), Word(F, 3)));
     }},
    {mkPureFunction, u"TryEncodeDateWeek", u"TTryEncodeDateWeekFunction", bxExtended, {}, {}, {AYear, AWeekOfYear, ADayOfWeek},
     [](TFrame& F) {
         Answer(F, Rtl::TryEncodeDateWeek(Word(F, 0), Word(F, 1), Word(F, 2)));
     }},
    {mkPureFunction, u"TryEncodeDayOfWeekInMonth", u"TTryEncodeDayOfWeekInMonthFunction", bxExtended, {}, {}, {AYear, AMonth, Field(u"ANthDayOfWeek"), ADayOfWeek},
     [](TFrame& F) {
         // The third field is the number of the weekday within the month and the fourth the
         // weekday itself. Both are small numbers, so a swap would go unnoticed by the compiler.
         Answer(F, Rtl::TryEncodeDayOfWeekInMonth(Word(F, 0), Word(F, 1), Word(F, 2), Word(F, 3)));
     }},
    {mkPureFunction, u"EncodeTime", u"TEncodeTimeFunction", bxExtended, {}, {}, {Field(u"Hour"), Field(u"Min"), Field(u"Sec"), Field(u"MSec")},
     [](TFrame& F) {
         // No Answer stands in between: fields that make no time come out as the error of
         // EncodeTime, not as sNoValue.
         F.Result.E = Rtl::EncodeTime(Word(F, 0), Word(F, 1), Word(F, 2), Word(F, 3));
     }},
    {mkPureFunction, u"EndOfADay", u"TEndOfADayFunction", bxExtended, {}, {}, {AYear, AMonth, ADay},
     [](TFrame& F) {
         // The day goes through EncodeDate and must exist in the month. StartOfADay, by contrast,
         // lets the day run on into later months.
         F.Result.E = EndOfDay(Rtl::EncodeDate(Word(F, 0), Word(F, 1), Word(F, 2)));
     }},
    {mkPureFunction, u"EndOfAMonth", u"TEndOfAMonthFunction", bxExtended, {}, {}, {AYear, AMonth},
     [](TFrame& F) {
         F.Result.E = EndOfDay(Rtl::EncodeDate(Word(F, 0), Word(F, 1), Rtl::DaysInAMonth(Word(F, 0), Word(F, 1))));
     }},
    {mkPureFunction, u"EndOfAWeek", u"TEndOfAWeekFunction", bxExtended, {}, {}, {AYear, AWeekOfYear, ADayOfWeek},
     [](TFrame& F) {
         // The weekday chooses the day whose end is returned, so the result is the end of the
         // whole week only for the week's last day, 7. StartOfAWeek with the same three fields
         // gives the beginning of that same day.
         F.Result.E = EndOfDay(Rtl::StartOfAWeek(Word(F, 0), Word(F, 1), Word(F, 2)));
     }},
    {mkPureFunction, u"EndOfAYear", u"TEndOfAYearFunction", bxExtended, {}, {}, {AYear},
     [](TFrame& F) { F.Result.E = EndOfDay(Rtl::EncodeDate(Word(F, 0), 12, 31)); }},
    {mkPureFunction, u"EndOfTheDay", u"TEndOfTheDayFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) { F.Result.E = Rtl::DayAt(Parts(F).StampDate, LastMilliSecond); }},
    {mkPureFunction, u"EndOfTheMonth", u"TEndOfTheMonthFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // The length of the month serves as its last day: any moment in February 2024 gives day
         // 29 and so 2024-02-29 23:59:59.999.
         F.Result.E = EndOfDay(Rtl::EncodeDate(p.Year, p.Month, Rtl::DaysInAMonth(p.Year, p.Month)));
     }},
    {mkPureFunction, u"EndOfTheWeek", u"TEndOfTheWeekFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Steps forward to the Sunday of the Monday-based week by day number, so month and year
         // borders need no care. A Wednesday is 3 and moves on by 7 - 3 = 4 days; a Sunday is 7
         // and stays where it is.
         F.Result.E = Rtl::DayAt(p.StampDate + 7 - p.DayOfWeek, LastMilliSecond);
     }},
    {mkPureFunction, u"EndOfTheYear", u"TEndOfTheYearFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) { F.Result.E = EndOfDay(Rtl::EncodeDate(Parts(F).Year, 12, 31)); }},
    {mkPureFunction, u"FormatDateTime", u"TFormatDateTimeFunction", bxUnicodeString, {}, {}, {In(u"Format", bxUnicodeString, u"string"), In(u"DateTime", bxExtended, u"TDateTime")},
     [](TFrame& F) { F.Result.S = Rtl::FormatDateTime(F.Rows[0].Str(), F.Rows[1].E); }},
    {mkPureFunction, u"HourOf", u"THourOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Hour; }},
    {mkPureFunction, u"HourOfTheDay", u"THourOfTheDayFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Hour; }},
    {mkPureFunction, u"HourOfTheMonth", u"THourOfTheMonthFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Counted from 0 at the first midnight of the month, hence the day less one: 05:00 on the
         // 3rd is 2 * 24 + 5 = 53.
         F.Result.I32 = (p.Day - 1) * 24 + p.Hour;
     }},
    {mkPureFunction, u"HourOfTheWeek", u"THourOfTheWeekFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Hour 0 is Monday's first hour and the highest value is Sunday's last, 6 * 24 + 23 =
         // 167.
         F.Result.I32 = (p.DayOfWeek - 1) * 24 + p.Hour;
     }},
    {mkPureFunction, u"HourOfTheYear", u"THourOfTheYearFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // The day of the year starts at 1, so 1 February is day 32 and its first hour is 31 * 24
         // = 744. The last hour of a leap year is 8783.
         F.Result.I32 = (p.DayOfYear - 1) * 24 + p.Hour;
     }},
    {mkPureFunction, u"HoursBetween", u"THoursBetweenFunction", bxInt64, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I64 = Between<3600000>(F); }},
    {mkPureFunction, u"HourSpan", u"THourSpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F) * 24; }},
    {mkPureFunction, u"IncDay", u"TIncDayFunction", bxExtended, {}, {}, {AValue, In(u"ANumberOfDays", bxInt32, u"Integer")},
     [](TFrame& F) {
         // Days are added as milliseconds, because IncMilliSecond takes its amount in that unit.
         // The product needs 64 bits early on: 25 days are already 2160000000 ms, more than an
         // Int32 holds.
         F.Result.E = Rtl::IncMilliSecond(F.Rows[0].E, Rtl::CheckedProduct(F.Rows[1].I32, MSecsPerDay));
     }},
    {mkPureFunction, u"IncHour", u"TIncHourFunction", bxExtended, {}, {}, {AValue, In(u"ANumberOfHours", bxInt64, u"Int64")},
     [](TFrame& F) {
         // The count is an Int64 of the script's choosing, so the product can leave the Int64
         // range, from about 2.56 million million hours on. CheckedProduct stands here in place of
         // a plain multiplication for that reason; minutes and seconds are handled alike.
         F.Result.E = Rtl::IncMilliSecond(F.Rows[0].E, Rtl::CheckedProduct(F.Rows[1].I64, 3600000));
     }},
    {mkPureFunction, u"IncMilliSecond", u"TIncMilliSecondFunction", bxExtended, {}, {}, {AValue, In(u"ANumberOfMilliSeconds", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.E = Rtl::IncMilliSecond(F.Rows[0].E, F.Rows[1].I64); }},
    {mkPureFunction, u"IncMinute", u"TIncMinuteFunction", bxExtended, {}, {}, {AValue, In(u"ANumberOfMinutes", bxInt64, u"Int64")},
     [](TFrame& F) {
         F.Result.E = Rtl::IncMilliSecond(F.Rows[0].E, Rtl::CheckedProduct(F.Rows[1].I64, 60000));
     }},
    {mkPureFunction, u"IncSecond", u"TIncSecondFunction", bxExtended, {}, {}, {AValue, In(u"ANumberOfSeconds", bxInt64, u"Int64")},
     [](TFrame& F) {
         F.Result.E = Rtl::IncMilliSecond(F.Rows[0].E, Rtl::CheckedProduct(F.Rows[1].I64, 1000));
     }},
    {mkPureFunction, u"IncWeek", u"TIncWeekFunction", bxExtended, {}, {}, {AValue, In(u"ANumberOfWeeks", bxInt32, u"Integer")},
     [](TFrame& F) {
         // A week is seven days of fixed length, 604800000 ms. Months and years vary in length and
         // go through IncMonth instead.
         F.Result.E = Rtl::IncMilliSecond(F.Rows[0].E, Rtl::CheckedProduct(F.Rows[1].I32, 7 * int64_t{MSecsPerDay}));
     }},
    {mkPureFunction, u"IncYear", u"TIncYearFunction", bxExtended, {}, {}, {AValue, In(u"ANumberOfYears", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.E = Rtl::IncMonth(F.Rows[0].E, int64_t{F.Rows[1].I32} * 12); }},
    {mkPureFunction, u"IncMonth", u"TIncMonthFunction", bxExtended, {}, {}, {In(u"DateTime", bxExtended, u"TDateTime"), In(u"NumberOfMonths", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.E = Rtl::IncMonth(F.Rows[0].E, F.Rows[1].I32); }},
    {mkPureFunction, u"IsInLeapYear", u"TIsInLeapYearFunction", bxBoolean, {}, {}, {AValue},
     [](TFrame& F) { F.Result.B = Rtl::IsLeapYear(Parts(F).Year); }},
    {mkPureFunction, u"IsPM", u"TIsPMFunction", bxBoolean, {}, {}, {AValue},
     [](TFrame& F) { F.Result.B = Parts(F).Hour >= 12; }},
    {mkPureFunction, u"IsSameDay", u"TIsSameDayFunction", bxBoolean, {}, {}, {AValue, In(u"ABasis", bxExtended, u"TDateTime")},
     [](TFrame& F) {
         // Compares day numbers and ignores the times: 23:59 and 00:01 of the next day are two
         // minutes apart and yet not the same day, while 00:00 and 23:59 of one date are.
         F.Result.B = Rtl::DateTimeToTimeStamp(F.Rows[0].E).Date == Rtl::DateTimeToTimeStamp(F.Rows[1].E).Date;
     }},
    {mkPureFunction, u"IsToday", u"TIsTodayFunction", bxBoolean, {}, {}, {AValue},
     [](TFrame& F) {
         F.Result.B = Rtl::DateTimeToTimeStamp(F.Rows[0].E).Date == Rtl::DateTimeToTimeStamp(Rtl::Now()).Date;
     }},
    {mkPureFunction, u"IsValidDate", u"TIsValidDateFunction", bxBoolean, {}, {}, {AYear, AMonth, ADay},
     [](TFrame& F) { F.Result.B = Rtl::IsValidDate(Word(F, 0), Word(F, 1), Word(F, 2)); }},
    {mkPureFunction, u"IsValidDateDay", u"TIsValidDateDayFunction", bxBoolean, {}, {}, {AYear, Field(u"ADayOfYear")},
     [](TFrame& F) { F.Result.B = Rtl::IsValidDateDay(Word(F, 0), Word(F, 1)); }},
    {mkPureFunction, u"IsValidDateMonthWeek", u"TIsValidDateMonthWeekFunction", bxBoolean, {}, {}, {AYear, AMonth, Field(u"AWeekOfMonth"), ADayOfWeek},
     [](TFrame& F) {
         F.Result.B = Rtl::IsValidDateMonthWeek(Word(F, 0), Word(F, 1), Word(F, 2), Word(F, 3));
     }},
    {mkPureFunction, u"IsValidDateTime", u"TIsValidDateTimeFunction", bxBoolean, {}, {}, {AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond},
     [](TFrame& F) {
         // Rows 0 to 2 are the date and rows 3 to 6 the time. Both halves must hold; the time is
         // not looked at once the date has failed.
         F.Result.B = Rtl::IsValidDate(Word(F, 0), Word(F, 1), Word(F, 2)) && Rtl::IsValidTime(Word(F, 3), Word(F, 4), Word(F, 5), Word(F, 6));
     }},
    {mkPureFunction, u"IsValidDateWeek", u"TIsValidDateWeekFunction", bxBoolean, {}, {}, {AYear, AWeekOfYear, ADayOfWeek},
     [](TFrame& F) {
         F.Result.B = Rtl::IsValidDateWeek(Word(F, 0), Word(F, 1), Word(F, 2));
     }},
    {mkPureFunction, u"IsValidTime", u"TIsValidTimeFunction", bxBoolean, {}, {}, {AHour, AMinute, ASecond, AMilliSecond},
     [](TFrame& F) {
         F.Result.B = Rtl::IsValidTime(Word(F, 0), Word(F, 1), Word(F, 2), Word(F, 3));
     }},
    {mkPureFunction, u"TryJulianDateToDateTime", u"TTryJulianDateToDateTimeFunction", bxExtended, {}, {}, {In(u"AValue", bxExtended, u"Double")},
     [](TFrame& F) { Answer(F, Rtl::TryJulianDateToDateTime(F.Rows[0].E)); }},
    {mkPureFunction, u"MilliSecondOf", u"TMilliSecondOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).MilliSecond; }},
    {mkPureFunction, u"MilliSecondOfTheDay", u"TMilliSecondOfTheDayFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.U32 = Parts(F).MilliSecondOfTheDay(); }},
    {mkPureFunction, u"MilliSecondOfTheHour", u"TMilliSecondOfTheHourFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // The hour is left out: 01:02:03.004 gives (2 * 60 + 3) * 1000 + 4 = 123004.
         F.Result.U32 = (p.Minute * 60u + p.Second) * 1000u + p.MilliSecond;
     }},
    {mkPureFunction, u"MilliSecondOfTheMinute", u"TMilliSecondOfTheMinuteFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         F.Result.U32 = p.Second * 1000u + p.MilliSecond;
     }},
    {mkPureFunction, u"MilliSecondOfTheMonth", u"TMilliSecondOfTheMonthFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // The result is UInt32 because the end of a 31-day month is 30 * 86400000 + 86399999 =
         // 2678399999, too much for Int32. The 1u makes the multiplication unsigned as well, so it
         // does not overflow on the way.
         F.Result.U32 = (p.Day - 1u) * MSecsPerDay + p.MilliSecondOfTheDay();
     }},
    {mkPureFunction, u"MilliSecondOfTheSecond", u"TMilliSecondOfTheSecondFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).MilliSecond; }},
    {mkPureFunction, u"MilliSecondOfTheWeek", u"TMilliSecondOfTheWeekFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Counted from Monday midnight. Its highest value, on Sunday at 23:59:59.999, is
         // 604799999.
         F.Result.U32 = (p.DayOfWeek - 1u) * MSecsPerDay + p.MilliSecondOfTheDay();
     }},
    {mkPureFunction, u"MilliSecondOfTheYear", u"TMilliSecondOfTheYearFunction", bxInt64, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // A leap year ends at 31622399999, beyond even UInt32, so the result is Int64. The
         // int64_t{1} widens the day before it is multiplied; widening the finished product would
         // come too late.
         F.Result.I64 = (p.DayOfYear - int64_t{1}) * MSecsPerDay + p.MilliSecondOfTheDay();
     }},
    {mkPureFunction, u"MilliSecondsBetween", u"TMilliSecondsBetweenFunction", bxInt64, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I64 = Between<1>(F); }},
    {mkPureFunction, u"MilliSecondSpan", u"TMilliSecondSpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F) * MSecsPerDay; }},
    {mkPureFunction, u"MinuteOf", u"TMinuteOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Minute; }},
    {mkPureFunction, u"MinuteOfTheDay", u"TMinuteOfTheDayFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = static_cast<int32_t>(Parts(F).MinuteOfTheDay()); }},
    {mkPureFunction, u"MinuteOfTheHour", u"TMinuteOfTheHourFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Minute; }},
    {mkPureFunction, u"MinuteOfTheMonth", u"TMinuteOfTheMonthFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Computed unsigned and cast back for the Int32 result. The largest value is 31 * 1440 -
         // 1 = 44639, so the cast loses nothing; 01:30 on the 2nd gives 1440 + 90 = 1530.
         F.Result.I32 = static_cast<int32_t>((p.Day - 1u) * MinutesPerDay + p.MinuteOfTheDay());
     }},
    {mkPureFunction, u"MinuteOfTheWeek", u"TMinuteOfTheWeekFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Runs from 0 on Monday at 00:00 to 6 * 1440 + 1439 = 10079 on Sunday at 23:59.
         F.Result.I32 = static_cast<int32_t>((p.DayOfWeek - 1u) * MinutesPerDay + p.MinuteOfTheDay());
     }},
    {mkPureFunction, u"MinuteOfTheYear", u"TMinuteOfTheYearFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // The last minute of a leap year is 365 * 1440 + 1439 = 527039.
         F.Result.U32 = (p.DayOfYear - 1u) * MinutesPerDay + p.MinuteOfTheDay();
     }},
    {mkPureFunction, u"MinutesBetween", u"TMinutesBetweenFunction", bxInt64, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I64 = Between<60000>(F); }},
    {mkPureFunction, u"MinuteSpan", u"TMinuteSpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F) * MinutesPerDay; }},
    {mkPureFunction, u"TryModifiedJulianDateToDateTime", u"TTryModifiedJulianDateToDateTimeFunction", bxExtended, {}, {}, {In(u"AValue", bxExtended, u"Double")},
     [](TFrame& F) {
         // The reverse of DateTimeToModifiedJulianDate: the delta is added first, so 51544.5
         // becomes Julian date 2451545.0 and the ordinary conversion can do the rest. A number
         // that names no date-time gives sNoValue.
         Answer(F, Rtl::TryJulianDateToDateTime(F.Rows[0].E + ModifiedJulianDelta));
     }},
    {mkPureFunction, u"MonthOf", u"TMonthOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Month; }},
    {mkPureFunction, u"MonthOfTheYear", u"TMonthOfTheYearFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Month; }},
    {mkPureFunction, u"MonthsBetween", u"TMonthsBetweenFunction", bxInt32, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I32 = Narrow(Between<MSecsPerMonth>(F)); }},
    {mkPureFunction, u"MonthSpan", u"TMonthSpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F) / 30.4375; }},
    {mkPureFunction, u"NthDayOfWeek", u"TNthDayOfWeekFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = (Parts(F).Day - 1) / 7 + 1; }},
    {mkPureFunction, u"RecodeDate", u"TRecodeDateFunction", bxExtended, {}, {}, {AValue, AYear, AMonth, ADay},
     [](TFrame& F) {
         // Row 0 is the value to change, so the new fields start at row 1. Just the three named
         // fields are replaced; those not named keep their default, which leaves the time of day
         // of AValue as it was. The shorter Recode functions below work the same way with fewer
         // fields.
         F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Year = Word(F, 1), .Month = Word(F, 2), .Day = Word(F, 3)});
     }},
    {mkPureFunction, u"TryRecodeDateTime", u"TTryRecodeDateTimeFunction", bxExtended, {}, {}, {AValue, AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond},
     [](TFrame& F) {
         // All seven fields are replaced, given by position from year to millisecond, so this list
         // depends on the order in which the field record declares them. A combination that makes
         // no date-time gives sNoValue, where the other Recode functions let the error through.
         Answer(F, Rtl::TryRecodeDateTime(F.Rows[0].E, {Word(F, 1), Word(F, 2), Word(F, 3), Word(F, 4), Word(F, 5), Word(F, 6), Word(F, 7)}));
     }},
    {mkPureFunction, u"RecodeDay", u"TRecodeDayFunction", bxExtended, {}, {}, {AValue, ADay},
     [](TFrame& F) { F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Day = Word(F, 1)}); }},
    {mkPureFunction, u"RecodeHour", u"TRecodeHourFunction", bxExtended, {}, {}, {AValue, AHour},
     [](TFrame& F) { F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Hour = Word(F, 1)}); }},
    {mkPureFunction, u"RecodeMilliSecond", u"TRecodeMilliSecondFunction", bxExtended, {}, {}, {AValue, AMilliSecond},
     [](TFrame& F) {
         F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.MilliSecond = Word(F, 1)});
     }},
    {mkPureFunction, u"RecodeMinute", u"TRecodeMinuteFunction", bxExtended, {}, {}, {AValue, AMinute},
     [](TFrame& F) {
         F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Minute = Word(F, 1)});
     }},
    {mkPureFunction, u"RecodeMonth", u"TRecodeMonthFunction", bxExtended, {}, {}, {AValue, AMonth},
     [](TFrame& F) { F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Month = Word(F, 1)}); }},
    {mkPureFunction, u"RecodeSecond", u"TRecodeSecondFunction", bxExtended, {}, {}, {AValue, ASecond},
     [](TFrame& F) {
         F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Second = Word(F, 1)});
     }},
    {mkPureFunction, u"RecodeTime", u"TRecodeTimeFunction", bxExtended, {}, {}, {AValue, AHour, AMinute, ASecond, AMilliSecond},
     [](TFrame& F) {
         // The date fields are left out and so stay as they are in AValue. Designated initializers
         // must stand in the order of declaration, so a reordered list would not compile.
         F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Hour = Word(F, 1), .Minute = Word(F, 2), .Second = Word(F, 3), .MilliSecond = Word(F, 4)});
     }},
    {mkPureFunction, u"RecodeYear", u"TRecodeYearFunction", bxExtended, {}, {}, {AValue, AYear},
     [](TFrame& F) { F.Result.E = Rtl::RecodeDateTime(F.Rows[0].E, {.Year = Word(F, 1)}); }},
    {mkPureFunction, u"SecondOf", u"TSecondOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Second; }},
    {mkPureFunction, u"SecondOfTheDay", u"TSecondOfTheDayFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.U32 = Parts(F).SecondOfTheDay(); }},
    {mkPureFunction, u"SecondOfTheHour", u"TSecondOfTheHourFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Minutes and seconds without the hour: 01:02:03 gives 2 * 60 + 3 = 123, and the highest
         // value is 3599.
         F.Result.I32 = p.Minute * 60 + p.Second;
     }},
    {mkPureFunction, u"SecondOfTheMinute", u"TSecondOfTheMinuteFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Second; }},
    {mkPureFunction, u"SecondOfTheMonth", u"TSecondOfTheMonthFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Starts from 0 at midnight of the 1st. A 31-day month ends at 30 * 86400 + 86399 =
         // 2678399.
         F.Result.U32 = (p.Day - 1u) * SecondsPerDay + p.SecondOfTheDay();
     }},
    {mkPureFunction, u"SecondOfTheWeek", u"TSecondOfTheWeekFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Starts from 0 on Monday at midnight and ends at 604799 on Sunday.
         F.Result.U32 = (p.DayOfWeek - 1u) * SecondsPerDay + p.SecondOfTheDay();
     }},
    {mkPureFunction, u"SecondOfTheYear", u"TSecondOfTheYearFunction", bxUInt32, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Starts from 0 on 1 January at midnight. Seconds stay within 32 bits for a whole year,
         // 31622399 at most, unlike the milliseconds above.
         F.Result.U32 = (p.DayOfYear - 1u) * SecondsPerDay + p.SecondOfTheDay();
     }},
    {mkPureFunction, u"SecondsBetween", u"TSecondsBetweenFunction", bxInt64, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I64 = Between<1000>(F); }},
    {mkPureFunction, u"SecondSpan", u"TSecondSpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F) * SecondsPerDay; }},
    {mkPureFunction, u"StartOfADay", u"TStartOfADayFunction", bxExtended, {}, {}, {AYear, AMonth, ADay},
     [](TFrame& F) {
         // The day is not tested against the month: day 40 of January is 9 February.
         const int32_t first = Rtl::DateTimeToTimeStamp(Rtl::EncodeDate(Word(F, 0), Word(F, 1), 1)).Date;
         // EncodeDate has seen just the year and the month; the day is added to the number of the
         // 1st, less one because the 1st is already counted. By the same sum day 0 is the last day
         // of the month before.
         F.Result.E = Rtl::DayAt(first + Word(F, 2) - 1, 0);
     }},
    {mkPureFunction, u"StartOfAMonth", u"TStartOfAMonthFunction", bxExtended, {}, {}, {AYear, AMonth},
     [](TFrame& F) { F.Result.E = Rtl::EncodeDate(Word(F, 0), Word(F, 1), 1); }},
    {mkPureFunction, u"StartOfAWeek", u"TStartOfAWeekFunction", bxExtended, {}, {}, {AYear, AWeekOfYear, ADayOfWeek},
     [](TFrame& F) { F.Result.E = Rtl::StartOfAWeek(Word(F, 0), Word(F, 1), Word(F, 2)); }},
    {mkPureFunction, u"StartOfAYear", u"TStartOfAYearFunction", bxExtended, {}, {}, {AYear},
     [](TFrame& F) { F.Result.E = Rtl::EncodeDate(Word(F, 0), 1, 1); }},
    {mkPureFunction, u"StartOfTheDay", u"TStartOfTheDayFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) { F.Result.E = WholeDays(F.Rows[0].E); }},
    {mkPureFunction, u"StartOfTheMonth", u"TStartOfTheMonthFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // Day 1 is put in place of the decoded day, and as a bare date is encoded, the time of
         // AValue drops out.
         F.Result.E = Rtl::EncodeDate(p.Year, p.Month, 1);
     }},
    {mkPureFunction, u"StartOfTheWeek", u"TStartOfTheWeekFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) {
         const Rtl::TDateParts p = Parts(F);
         // The counterpart of EndOfTheWeek, stepping back to Monday: a Wednesday moves by 1 - 3 =
         // -2 days and a Monday by none. Day numbers carry the step over a month or year border.
         F.Result.E = Rtl::DayAt(p.StampDate + 1 - p.DayOfWeek, 0);
     }},
    {mkPureFunction, u"StartOfTheYear", u"TStartOfTheYearFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) { F.Result.E = Rtl::EncodeDate(Parts(F).Year, 1, 1); }},
    {mkPureFunction, u"TimeOf", u"TTimeOfFunction", bxExtended, {}, {}, {AValue},
     [](TFrame& F) { F.Result.E = F.Rows[0].E - WholeDays(F.Rows[0].E); }},
    {mkPureFunction, u"UnixToDateTime", u"TUnixToDateTimeFunction", bxExtended, {}, {}, {In(u"AValue", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.E = Rtl::UnixToDateTime(F.Rows[0].I64); }},
    {mkPureFunction, u"WeekOf", u"TWeekOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Rtl::WeekOfTheYear(F.Rows[0].E); }},
    {mkPureFunction, u"WeekOfTheMonth", u"TWeekOfTheMonthFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Rtl::WeekOfTheMonth(F.Rows[0].E); }},
    {mkPureFunction, u"WeekOfTheYear", u"TWeekOfTheYearFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Rtl::WeekOfTheYear(F.Rows[0].E); }},
    {mkPureFunction, u"WeeksBetween", u"TWeeksBetweenFunction", bxInt32, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I32 = Narrow(Between<7 * int64_t{MSecsPerDay}>(F)); }},
    {mkPureFunction, u"WeeksInAYear", u"TWeeksInAYearFunction", bxInt32, {}, {}, {AYear},
     [](TFrame& F) { F.Result.I32 = Rtl::WeeksInAYear(Word(F, 0)); }},
    {mkPureFunction, u"WeeksInYear", u"TWeeksInYearFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Rtl::WeeksInAYear(Parts(F).Year); }},
    {mkPureFunction, u"WeekSpan", u"TWeekSpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F) / 7; }},
    {mkPureFunction, u"WithinPastDays", u"TWithinPastDaysFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"ADays", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I32 >= Between<MSecsPerDay>(F); }},
    {mkPureFunction, u"WithinPastHours", u"TWithinPastHoursFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"AHours", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I64 >= Between<3600000>(F); }},
    {mkPureFunction, u"WithinPastMilliSeconds", u"TWithinPastMilliSecondsFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"AMilliSeconds", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I64 >= Between<1>(F); }},
    {mkPureFunction, u"WithinPastMinutes", u"TWithinPastMinutesFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"AMinutes", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I64 >= Between<60000>(F); }},
    {mkPureFunction, u"WithinPastMonths", u"TWithinPastMonthsFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"AMonths", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I32 >= Between<MSecsPerMonth>(F); }},
    {mkPureFunction, u"WithinPastSeconds", u"TWithinPastSecondsFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"ASeconds", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I64 >= Between<1000>(F); }},
    {mkPureFunction, u"WithinPastWeeks", u"TWithinPastWeeksFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"AWeeks", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I32 >= Between<7 * int64_t{MSecsPerDay}>(F); }},
    {mkPureFunction, u"WithinPastYears", u"TWithinPastYearsFunction", bxBoolean, {}, {}, {ANow, AThen, In(u"AYears", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.B = F.Rows[2].I32 >= Between<MSecsPerYear>(F); }},
    {mkPureFunction, u"YearOf", u"TYearOfFunction", bxInt32, {}, {}, {AValue},
     [](TFrame& F) { F.Result.I32 = Parts(F).Year; }},
    {mkPureFunction, u"YearsBetween", u"TYearsBetweenFunction", bxInt32, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.I32 = Narrow(Between<MSecsPerYear>(F)); }},
    {mkPureFunction, u"YearSpan", u"TYearSpanFunction", bxExtended, {}, {}, {ANow, AThen},
     [](TFrame& F) { F.Result.E = Span(F) / 365.25; }},
    {mkPureFunction, u"ZisDateTimeToDateTime", u"TZisDateTimeToDateTimeFunction", bxExtended, {}, {}, {In(u"Value", bxUnicodeString, u"string")},
     [](TFrame& F) {
         // Has no initial value; it is read only after the conversion below has reported success.
         Rtl::TDateTime d;
         if (Rtl::TryCompactDigitsToDateTime(F.Rows[0].Str(), d)) F.Result.E = d;
         else F.Status = sNoValue;
     }},
    {mkProcedure, u"DecodeDate", u"TDecodeDateProcedure", bxNoValue, {}, {}, {In(u"DateTime", bxExtended, u"TDateTime"), Var(u"Year"), Var(u"Month"), Var(u"Day")},
     [](TFrame& F) {
         // Everything is decoded before the first variable is written, so an error raised here
         // leaves all three variables with their old values.
         const Rtl::TDateParts p = Parts(F);
         F.Rows[1].I32 = p.Year;
         F.Rows[2].I32 = p.Month;
         F.Rows[3].I32 = p.Day;
     }},
    {mkPureFunction, u"DecodeDateFully", u"TDecodeDateFullyFunction", bxBoolean, {}, {}, {In(u"DateTime", bxExtended, u"TDateTime"), Var(u"Year"), Var(u"Month"), Var(u"Day"), Var(u"DOW")},
     [](TFrame& F) {
         // These need no initial values, since DecodeFully sets all four to zero before it does
         // anything else.
         uint16_t y, m, d, dow;
         F.Result.B = DecodeFully(F.Rows[0].E, y, m, d, dow);
         // Written back whatever the Boolean says. For a date before 0001-01-01 the variables
         // therefore receive zeros and do not keep what the script had in them.
         F.Rows[1].I32 = y;
         F.Rows[2].I32 = m;
         F.Rows[3].I32 = d;
         F.Rows[4].I32 = dow;
     }},
    {mkProcedure, u"DecodeTime", u"TDecodeTimeProcedure", bxNoValue, {}, {}, {In(u"DateTime", bxExtended, u"TDateTime"), Var(u"Hour"), Var(u"Min"), Var(u"Sec"), Var(u"MSec")},
     [](TFrame& F) {
         // The milliseconds since midnight, from which all four fields are divided out. The
         // calendar date is not decoded for this. For 18:30:15.250 the number is 66615250.
         const int32_t t = Rtl::DateTimeToTimeStamp(F.Rows[0].E).Time;
         // Hours need no remainder, since the number stays below one day: 66615250 / 3600000 = 18.
         F.Rows[1].I32 = t / 3600000;
         // The division gives the minutes since midnight, 1110, and the remainder takes off the
         // full hours, which leaves 30. Seconds go the same way: 66615 % 60 = 15.
         F.Rows[2].I32 = t / 60000 % 60;
         F.Rows[3].I32 = t / 1000 % 60;
         F.Rows[4].I32 = t % 1000;
     }},
    {mkFunction, u"Now", u"TNowFunction", bxExtended, {}, {}, {},
     [](TFrame& F) { F.Result.E = Rtl::Now(); }},
};
// Checked while compiling, so a row moved out of the record's order stops the build instead of
// shifting functions at run time. A new function has to go into its proper place in Members.
static_assert(RowsFollowRecord(Members));
// Worked out from Members at compile time and handed out together with the table, so both describe
// the same rows.
constexpr auto RecordPositions = RecordPositionsOf<std::size(Members)>(Members);
// Guards against a row lost or added by accident; a deliberate change has to adjust this number
// too.
static_assert(std::size(Members) == 131);

// The first table is left empty, as this group brings function rows alone. The object serves as a
// template argument of TableOf, so it must remain a compile-time constant.
constexpr TUnitTables Unit{{}, Members};

}  // namespace

// The one name here outside the unnamed namespace, and thus the way other code reaches these
// functions. It passes on the address of the table and does not build the rows anew.
TUtilFunctionGroup DateFunctionGroup() { return {&TableOf<Unit>(), RecordPositions}; }

}  // namespace CodeUnits::UtilFunctionWrappers
