// Dates as text: every specifier of the format language in one table, the
// minute-after-hour rule, 12-hour clocks, separators and literals, nested
// formats that name themselves; parsing in each field order, the century
// window, AM/PM markers, what is refused, and the raised messages.
#include "Rtl/DateFormat.h"

#include <gtest/gtest.h>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"

using namespace Rtl;
using TestSupport::RaisedMessage;

namespace {

// Sunday, 5 March 2023, 14:07:09.045.
const TDateTime kSample = EncodeDateTime(2023, 3, 5, 14, 7, 9, 45);

// Starts from the invariant settings and replaces the short date format and the two separators, so
// the time formats and the day and month names stay the invariant ones. A test that needs another
// time format sets it on the returned copy.
TFormatSettings Settings(UnicodeStringView shortDate, Char dateSep, Char timeSep = u':')
{
    TFormatSettings fs = InvariantFormatSettings();
    fs.ShortDateFormat = shortDate;
    fs.DateSeparator = dateSep;
    fs.TimeSeparator = timeSep;
    return fs;
}

}  // namespace

// A specifier longer than the language knows takes its longest meaning: MMMMM prints March like
// mmmm, hhh prints 14, and zzzz prints 045 like zzz. A quoted marker is plain text and leaves the
// 24-hour clock on, so "h 'am/pm'" gives "14 am/pm".
TEST(FormatDateTime, Specifiers)
{
    const TFormatSettings inv = InvariantFormatSettings();
    // In a format, / and : stand for the settings' separators and are not printed as written. With
    // these settings "yyyy/mm/dd hh:nn" becomes "2023-03-05 14.07".
    const TFormatSettings dashes = Settings(u"yyyy/mm/dd", u'-', u'.');
    TFormatSettings selfNamed = inv;
    // The format "c" writes the short date format, which here is "c" again, so without a depth
    // limit the expansion would not end. The expected text, two blanks and a single time, pins
    // where it stops.
    selfNamed.ShortDateFormat = u"c";   // expands two levels deep, then stops
    // A whole day number has no time part, and "c" then leaves the time out: the row expects
    // "03/05/2023" with no trailing blank or 00:00:00.
    const TDateTime midnight = EncodeDate(2023, 3, 5);
    // Hour 0 is the edge case of the 12-hour clock: it must print as "12 am", not "0 am".
    const TDateTime halfPastMidnight = midnight + EncodeTime(0, 30, 0, 0);
    struct Row {
        UnicodeStringView Format;
        TDateTime Value;
        // A pointer, so that many rows can share one settings object; those objects are declared
        // before the table and outlive it.
        const TFormatSettings* Fs;
        UnicodeStringView Expected;
    } rows[] = {
        {u"d", kSample, &inv, u"5"},
        {u"dd", kSample, &inv, u"05"},
        {u"ddd", kSample, &inv, u"Sun"},
        {u"dddd", kSample, &inv, u"Sunday"},
        {u"ddddd", kSample, &inv, u"03/05/2023"},
        {u"dddddd", kSample, &inv, u"Sunday, 05 March 2023 14:07:09"},
        {u"m", kSample, &inv, u"3"},
        {u"mm", kSample, &inv, u"03"},
        {u"mmm", kSample, &inv, u"Mar"},
        {u"mmmm", kSample, &inv, u"March"},
        {u"MMMMM", kSample, &inv, u"March"},
        {u"y", kSample, &inv, u"23"},
        {u"yy", kSample, &inv, u"23"},
        {u"yyy", kSample, &inv, u"2023"},
        {u"yyyy", kSample, &inv, u"2023"},
        {u"h", kSample, &inv, u"14"},
        {u"hhh", kSample, &inv, u"14"},
        {u"n", kSample, &inv, u"7"},
        {u"nn", kSample, &inv, u"07"},
        {u"s", kSample, &inv, u"9"},
        {u"ss", kSample, &inv, u"09"},
        {u"z", kSample, &inv, u"45"},
        {u"zzz", kSample, &inv, u"045"},
        {u"zzzz", kSample, &inv, u"045"},
        // m is the minute right after an hour, separators and blanks between.
        {u"hh:mm", kSample, &inv, u"14:07"},
        {u"h m", kSample, &inv, u"14 7"},
        {u"mm hh", kSample, &inv, u"03 14"},
        {u"hh nn mm", kSample, &inv, u"14 07 03"},
        // 12-hour clocks.
        {u"h am/pm", kSample, &inv, u"2 pm"},
        {u"hh AM/PM", kSample, &inv, u"02 PM"},
        {u"h a/p", kSample, &inv, u"2 p"},
        {u"h A/P", kSample, &inv, u"2 P"},
        {u"h ampm", kSample, &inv, u"2 PM"},
        {u"h am/pm", halfPastMidnight, &inv, u"12 am"},
        {u"h 'am/pm'", kSample, &inv, u"14 am/pm"},
        {u"h", kSample, &inv, u"14"},
        {u"aaa", kSample, &inv, u"Sun"},
        {u"aaaa", kSample, &inv, u"Sunday"},
        {u"ab", kSample, &inv, u"ab"},
        // Composites.
        {u"c", kSample, &inv, u"03/05/2023 14:07:09"},
        {u"", kSample, &inv, u"03/05/2023 14:07:09"},
        {u"c", midnight, &inv, u"03/05/2023"},
        {u"c", -1.25, &inv, u"12/29/1899 06:00:00"},
        {u"t", kSample, &inv, u"14:07"},
        {u"tt", kSample, &inv, u"14:07:09"},
        {u"c", kSample, &selfNamed, u"  14:07:09"},
        // Separators and literals.
        {u"yyyy/mm/dd hh:nn", kSample, &dashes, u"2023-03-05 14.07"},
        {u"c", kSample, &dashes, u"2023-03-05 14.07.09"},
        {u"'d' \"m\" d", kSample, &inv, u"d m 5"},
        {u"'it''s'", kSample, &inv, u"its"},
        {u"d 'open", kSample, &inv, u"5 open"},
        {u"x#", kSample, &inv, u"x#"},
    };
    // The format is added to a failure because the compared texts alone do not tell which row
    // failed. The row with the empty format shows nothing there.
    for (const Row& r : rows)
        EXPECT_EQ(FormatDateTime(r.Format, r.Value, *r.Fs), r.Expected) << ToUtf8(r.Format);
}

TEST(FormatDateTime, ShortcutsUseTheirFormats)
{
    const TFormatSettings inv = InvariantFormatSettings();
    // The sample's 45 milliseconds do not appear, because the invariant long time format ends at
    // the seconds. Text written this way therefore reads back without them.
    EXPECT_EQ(DateTimeToStr(kSample, inv), u"03/05/2023 14:07:09");
    // The time of the value is dropped, although it is not midnight.
    EXPECT_EQ(DateToStr(kSample, inv), u"03/05/2023");
    EXPECT_EQ(TimeToStr(kSample, inv), u"14:07:09");
}

TEST(StrToDateTime, FieldOrdersWindowsAndMarkers)
{
    const TFormatSettings mdy = InvariantFormatSettings();
    const TFormatSettings dmy = Settings(u"dd.MM.yyyy", u'.');
    const TFormatSettings ymd = Settings(u"yyyy-MM-dd", u'-');
    uint16_t year, month, day;
    // A date without a year takes the current one, so the expected values for "3/5" and "5.3" need
    // today's year. The month and day are read only because the call returns them together.
    DecodeDate(Rtl::Date(), year, month, day);
    const TDateTime date = EncodeDate(2023, 3, 5);
    struct Row {
        UnicodeStringView Text;
        const TFormatSettings* Fs;
        bool Ok;
        // Compared when Ok is true; the refused rows hold 0 as filler.
        TDateTime Expected;
    } rows[] = {
        {u"03/05/2023", &mdy, true, date},
        {u" 3 / 5 / 2023  14:07 ", &mdy, true, date + EncodeTime(14, 7, 0, 0)},
        {u"03/05/2023 14:07:09.45", &mdy, true, date + EncodeTime(14, 7, 9, 45)},
        {u"3/5/23", &mdy, true, date},                       // in the century window
        {u"3/5/99", &mdy, true, EncodeDate(1999, 3, 5)},
        {u"3/5/0023", &mdy, true, EncodeDate(23, 3, 5)},     // four digits are taken as written
        {u"3/5", &mdy, true, EncodeDate(year, 3, 5)},        // the current year
        {u"3/5/", &mdy, false, 0},
        {u"12/29/1899 06:00:00", &mdy, true, -1.25},
        {u"05.03.2023", &dmy, true, date},
        {u"5.3", &dmy, true, EncodeDate(year, 3, 5)},
        {u"2023-03-05 2:07 PM", &ymd, true, date + EncodeTime(14, 7, 0, 0)},
        {u"2:30 PM", &mdy, true, EncodeTime(14, 30, 0, 0)},
        {u"pm 2:30", &mdy, true, EncodeTime(14, 30, 0, 0)},
        {u"12:00 AM", &mdy, true, 0},
        {u"12:15 pm", &mdy, true, EncodeTime(12, 15, 0, 0)},
        {u"13:00 PM", &mdy, false, 0},
        {u"0:10 AM", &mdy, false, 0},
        {u"14", &mdy, true, EncodeTime(14, 0, 0, 0)},
        {u"24:00", &mdy, false, 0},
        {u"2/30/2023", &mdy, false, 0},
        {u"13/05/2023", &mdy, false, 0},
        {u"03/05/2023 14:07 later", &mdy, false, 0},
        {u"03/05/2023 x", &mdy, false, 0},
        {u"2000", &mdy, false, 0},
        {u"12345", &mdy, false, 0},
        {u"", &mdy, false, 0},
        {u"   ", &mdy, false, 0},
    };
    for (const Row& r : rows) {
        // No row expects -99, so finding it afterwards proves that a refused text left the output
        // alone. A parser that stored a date before failing on the time would be caught here.
        TDateTime v = -99;
        EXPECT_EQ(TryStrToDateTime(r.Text, v, *r.Fs), r.Ok) << ToUtf8(r.Text);
        // The tolerance of 1e-9 day is about 0.09 ms, well below the 1.2e-8 day of one
        // millisecond. It absorbs floating-point noise but still tells ".45" read as 45 ms from
        // 450 ms.
        if (r.Ok) EXPECT_NEAR(v, r.Expected, 1e-9) << ToUtf8(r.Text);
        else EXPECT_EQ(v, -99) << ToUtf8(r.Text);
    }
}

// Text the settings' own formats write reads back where the scanner stops:
// literal text, month names, any blank where the format has one, direction
// marks as written or left out. Anything else is still refused.
TEST(StrToDateTime, TextAsTheSettingsWriteIt)
{
    // The quoted part is literal text after the year, blank included. The rows refuse it without
    // its final dot, without its blank, or with a Latin r in place of the Cyrillic letter.
    TFormatSettings fs = Settings(u"d.MM.yyyy\" \u0433.\"", u'.');
    // U+202F is a narrow no-break space. The rows also put U+00A0 or U+2009 in its place, and both
    // are accepted. The marker itself may not be missing: "2:07:09" without PM is refused.
    fs.LongTimeFormat = u"h:nn:ss\u202fAMPM";
    // Has no seconds, which is the form the row "2:07" with PM follows.
    fs.ShortTimeFormat = u"h:nn\u202fAMPM";
    // U+200F is the right-to-left mark. The text may leave out one that the format has, but a
    // different mark (U+200E), or one at a place where the format has none, is refused.
    TFormatSettings marks = Settings(u"d\u200f/M\u200f/yyyy", u'/');
    // The month name matches without regard to case, yet it must end where the name ends: "6 may
    // 2024" is read and "6 Mayo 2024" is not.
    TFormatSettings named = Settings(u"d MMM yyyy", u' ');
    const TDateTime day = EncodeDate(2024, 5, 6);
    // These enumerators hide the Rtl functions Date and Time inside this test, so a call to either
    // would need the Rtl:: prefix here.
    enum { Date, Time, Both };
    struct Row {
        UnicodeStringView Text;
        const TFormatSettings* Fs;
        int Kind;
        bool Ok;
        TDateTime Expected;
    } rows[] = {
        {u"6.05.2024 \u0433.", &fs, Date, true, day},
        {u"6.05.2024 \u0433. 2:07:09\u202fPM", &fs, Both, true, day + EncodeTime(14, 7, 9, 0)},
        {u"6.05.2024 \u0433. 12:07:09\u00a0AM", &fs, Both, true, day + EncodeTime(0, 7, 9, 0)},
        {u"2:07:09\u202fpm", &fs, Time, true, EncodeTime(14, 7, 9, 0)},
        {u"2:07\u2009PM", &fs, Time, true, EncodeTime(14, 7, 0, 0)},
        {u"6.05.2024 \u0433", &fs, Date, false, 0},
        {u"6.05.2024 r.", &fs, Date, false, 0},
        {u"6.05.2024\u0433.", &fs, Date, false, 0},
        {u"6.05.2024 \u0433. 2:07:09", &fs, Both, false, 0},
        {u"13:07:09\u202fPM", &fs, Time, false, 0},
        {u"0:07:09\u202fAM", &fs, Time, false, 0},
        {u"2:07:09\u202fPM.", &fs, Time, false, 0},
        {u"2:07:09\u202f", &fs, Time, false, 0},
        {u"6\u200f/5\u200f/2024", &marks, Date, true, day},
        {u"6/5\u200f/2024", &marks, Date, true, day},
        {u"6\u200e/5/2024", &marks, Date, false, 0},
        {u"6/5/2024\u200f", &marks, Date, false, 0},
        {u"6 May 2024", &named, Date, true, day},
        {u"6 may 2024", &named, Date, true, day},
        {u"6 Mayo 2024", &named, Date, false, 0},
        {u"32 May 2024", &named, Date, false, 0},
    };
    for (const Row& r : rows) {
        TDateTime v = -99;
        // The kind of the row picks the parser, so a date-only text is judged by the date parser
        // and not by the more general one.
        const bool ok = r.Kind == Date   ? TryStrToDate(r.Text, v, *r.Fs)
                        : r.Kind == Time ? TryStrToTime(r.Text, v, *r.Fs)
                                         : TryStrToDateTime(r.Text, v, *r.Fs);
        EXPECT_EQ(ok, r.Ok) << ToUtf8(r.Text);
        if (r.Ok) EXPECT_NEAR(v, r.Expected, 1e-9) << ToUtf8(r.Text);
        else EXPECT_EQ(v, -99) << ToUtf8(r.Text);
    }
}

TEST(StrToDateTime, DateAndTimeAloneAndErrors)
{
    const TFormatSettings fs = InvariantFormatSettings();
    TDateTime v = 0;
    EXPECT_TRUE(TryStrToDate(u"03/05/2023", v, fs));
    EXPECT_EQ(v, EncodeDate(2023, 3, 5));
    // The date is valid, but the date parser refuses a text that goes on with a time instead of
    // ignoring the rest.
    EXPECT_FALSE(TryStrToDate(u"03/05/2023 10:00", v, fs));
    EXPECT_TRUE(TryStrToTime(u"10:00:01", v, fs));
    // Compared with a tolerance, since one second is not a finite binary fraction of a day.
    EXPECT_NEAR(v, EncodeTime(10, 0, 1, 0), 1e-12);
    EXPECT_FALSE(TryStrToTime(u"03/05/2023", v, fs));

    // Text made by DateTimeToStr reads back.
    EXPECT_NEAR(StrToDateTime(DateTimeToStr(kSample, fs), fs), EncodeDateTime(2023, 3, 5, 14, 7, 9, 0), 1e-9);

    // The message quotes the text as given and names the kind that was asked for. "1:00" and
    // "1/1/2000" are well formed, but as the other kind, so the last two checks also show that
    // neither parser falls back to the other.
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { StrToDateTime(u"x", fs); }), u"'x' is not a valid date and time");
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { StrToDate(u"1:00", fs); }), u"'1:00' is not a valid date");
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { StrToTime(u"1/1/2000", fs); }), u"'1/1/2000' is not a valid time");
}
