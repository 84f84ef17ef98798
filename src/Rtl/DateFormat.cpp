// The date-time formatter walks the format once, decoding the date and the
// time only when a specifier needs them; nested formats (c, t, ddddd, ...)
// expand two levels deep at most, so a format that names itself ends. The
// parser scans numbers, separators and AM/PM markers left to right; what it
// cannot read is read again along the settings' own formats, walked as the
// formatter walks them, so that every date and time the settings write
// reads back.
#include "Rtl/DateFormat.h"

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

constexpr Char AsciiUpper(Char c) noexcept { return (c >= u'a' && c <= u'z') ? Char(c - 32) : c; }

bool StartsWithText(UnicodeStringView text, size_t at, UnicodeStringView prefix) noexcept
{
    return at <= text.size() && StartsText(prefix, text.substr(at));
}

// The tokens of a date-time format in the order it names them: Derived
// gets each field, AM/PM marker and piece of literal text through its own
// members, each answering whether to go on. The formatter writes them and
// the reader of written dates takes them back, so that both see a format
// alike. Nested formats (c, t, ddddd, ...) expand two levels deep at most.
template <class TDerived>
class TFormatWalker {
public:
    explicit TFormatWalker(const TFormatSettings& fs) : FSettings(fs) {}

    bool Walk(UnicodeStringView format)
    {
        if (FLevel >= 2) return true;
        ++FLevel;
        const bool done = WalkTokens(format);
        --FLevel;
        return done;
    }

protected:
    const TFormatSettings& FSettings;
    // Set by an AM/PM marker, and at an hour that one follows.
    bool FUse12HourClock = false;

private:
    TDerived& Self() { return static_cast<TDerived&>(*this); }

    bool WalkTokens(UnicodeStringView format)
    {
        Char lastToken = u' ';
        size_t i = 0;
        while (i < format.size()) {
            const Char starter = format[i++];
            Char token = AsciiUpper(starter);
            if (token >= u'A' && token <= u'Z') {
                // m right after an hour is the minute.
                if (token == u'M' && lastToken == u'H') token = u'N';
                lastToken = token;
            }
            auto count = [&] {
                int n = 1;
                while (i < format.size() && format[i] == starter) {
                    ++i;
                    ++n;
                }
                return n;
            };
            bool on = true;
            switch (token) {
            case u'Y': on = Self().Year(count()); break;
            case u'M': {
                const int n = count();
                if (n <= 2) on = Self().Month(n);
                else on = Self().MonthName(n == 3 ? FSettings.ShortMonthNames : FSettings.LongMonthNames);
                break;
            }
            case u'D': {
                const int n = count();
                if (n <= 2) on = Self().Day(n);
                else if (n <= 4) on = Self().DayName(n == 3 ? FSettings.ShortDayNames : FSettings.LongDayNames);
                else on = Walk(n == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat);
                break;
            }
            case u'H': {
                const int n = count();
                if (AmPmFollows(format, i)) FUse12HourClock = true;
                on = Self().Hour(n > 2 ? 2 : n);
                break;
            }
            case u'N':
            case u'S':
            case u'Z': {
                const int n = count();
                const int most = token == u'Z' ? 3 : 2;
                on = Self().TimeField(token, n > most ? most : n);
                break;
            }
            case u'T': on = Walk(count() == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat); break;
            case u'C':
                count();
                on = Self().DateAndTime();
                break;
            case u'A': on = AmPm(format, i); break;
            case u'/':
                if (FSettings.DateSeparator) on = Self().Text(UnicodeStringView(&FSettings.DateSeparator, 1));
                break;
            case u':':
                if (FSettings.TimeSeparator) on = Self().Text(UnicodeStringView(&FSettings.TimeSeparator, 1));
                break;
            case u'\'':
            case u'"': {
                size_t end = format.find(starter, i);
                if (end == UnicodeStringView::npos) end = format.size();
                on = Self().Text(format.substr(i, end - i));
                i = end < format.size() ? end + 1 : end;
                break;
            }
            default: on = Self().Text(format.substr(i - 1, 1)); break;
            }
            if (!on) return false;
        }
        return true;
    }

    // Whether an AM/PM marker comes before the next hour, outside quotes.
    static bool AmPmFollows(UnicodeStringView format, size_t at)
    {
        bool betweenQuotes = false;
        for (size_t p = at; p < format.size(); ++p) {
            const Char c = format[p];
            if ((c == u'A' || c == u'a') && !betweenQuotes)
                return StartsWithText(format, p, u"AM/PM") || StartsWithText(format, p, u"A/P") ||
                       StartsWithText(format, p, u"AMPM");
            if (c == u'H' || c == u'h') return false;
            if (c == u'\'' || c == u'"') betweenQuotes = !betweenQuotes;
        }
        return false;
    }

    // At an "a": am/pm and a/p as written, ampm from the settings, aaa and
    // aaaa as day names, anything else the letter itself.
    bool AmPm(UnicodeStringView format, size_t& i)
    {
        const size_t at = i - 1;
        bool on;
        if (StartsWithText(format, at, u"AM/PM")) {
            on = Self().Marker(format.substr(at, 2), format.substr(at + 3, 2));
            i += 4;
        } else if (StartsWithText(format, at, u"A/P")) {
            on = Self().Marker(format.substr(at, 1), format.substr(at + 2, 1));
            i += 2;
        } else if (StartsWithText(format, at, u"AMPM")) {
            on = Self().Marker(FSettings.TimeAMString, FSettings.TimePMString);
            i += 3;
        } else if (StartsWithText(format, at, u"AAAA")) {
            i += 3;
            return Self().DayName(FSettings.LongDayNames);
        } else if (StartsWithText(format, at, u"AAA")) {
            i += 2;
            return Self().DayName(FSettings.ShortDayNames);
        } else {
            return Self().Text(format.substr(at, 1));
        }
        FUse12HourClock = true;
        return on;
    }

    int FLevel = 0;
};

class TDateFormatter : public TFormatWalker<TDateFormatter> {
public:
    TDateFormatter(UnicodeString& out, TDateTime dateTime, const TFormatSettings& fs)
        : TFormatWalker(fs), FOut(out), FDateTime(dateTime)
    {
    }

    bool Year(int count)
    {
        Date();
        if (count <= 2) Number(FYear % 100, 2);
        else Number(FYear, 4);
        return true;
    }
    bool Month(int count)
    {
        Date();
        Number(FMonth, count);
        return true;
    }
    bool MonthName(const UnicodeString* names)
    {
        Date();
        FOut += names[FMonth - 1];
        return true;
    }
    bool Day(int count)
    {
        Date();
        Number(FDay, count);
        return true;
    }
    bool DayName(const UnicodeString* names)
    {
        FOut += names[DayOfWeek(FDateTime) - 1];
        return true;
    }
    bool Hour(int digits)
    {
        Time();
        uint16_t hour = FHour;
        if (FUse12HourClock) hour = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
        Number(hour, digits);
        return true;
    }
    bool TimeField(Char token, int digits)
    {
        Time();
        Number(token == u'N' ? FMinute : token == u'S' ? FSecond : FMSec, digits);
        return true;
    }
    bool Marker(UnicodeStringView am, UnicodeStringView pm)
    {
        Time();
        FOut += FHour < 12 ? am : pm;
        return true;
    }
    bool Text(UnicodeStringView text)
    {
        FOut += text;
        return true;
    }
    // "c": the short date, then the long time unless it is midnight.
    bool DateAndTime()
    {
        Walk(FSettings.ShortDateFormat);
        Time();
        if (FHour || FMinute || FSecond || FMSec) {
            FOut += u' ';
            Walk(FSettings.LongTimeFormat);
        }
        return true;
    }

private:
    void Date()
    {
        if (!FHaveDate) DecodeDate(FDateTime, FYear, FMonth, FDay);
        FHaveDate = true;
    }
    void Time()
    {
        if (!FHaveTime) DecodeTime(FDateTime, FHour, FMinute, FSecond, FMSec);
        FHaveTime = true;
    }
    void Number(unsigned value, int digits)
    {
        const UnicodeString text = UIntToStr(value);
        if (static_cast<int>(text.size()) < digits) FOut.append(static_cast<size_t>(digits) - text.size(), u'0');
        FOut += text;
    }

    UnicodeString& FOut;
    TDateTime FDateTime;
    bool FHaveDate = false;
    bool FHaveTime = false;
    uint16_t FYear = 0, FMonth = 0, FDay = 0;
    uint16_t FHour = 0, FMinute = 0, FSecond = 0, FMSec = 0;
};

// --- Parsing --------------------------------------------------------------------

uint16_t CurrentYear()
{
    uint16_t y, m, d;
    DecodeDate(Rtl::Date(), y, m, d);
    return y;
}

// A year of one or two digits in the settings' century window.
uint16_t InCenturyWindow(uint16_t year, const TFormatSettings& fs)
{
    const int window = fs.TwoDigitYearCenturyWindow;
    const int centuryBase = CurrentYear() - window;
    int full = year + centuryBase / 100 * 100;
    if (window > 0 && full < centuryBase) full += 100;
    return static_cast<uint16_t>(full);
}

enum class TDateOrder : uint8_t { doMDY, doDMY, doYMD };

// The order of the first of d, m, y (or e) in the format.
TDateOrder GetDateOrder(UnicodeStringView dateFormat) noexcept
{
    for (Char c : dateFormat) {
        switch (AsciiUpper(c)) {
        case u'E':
        case u'Y': return TDateOrder::doYMD;
        case u'M': return TDateOrder::doMDY;
        case u'D': return TDateOrder::doDMY;
        default: break;
        }
    }
    return TDateOrder::doMDY;
}

class TDateScanner {
public:
    TDateScanner(UnicodeStringView s, const TFormatSettings& fs) : FText(s), FSettings(fs) {}

    bool AtEnd() const noexcept { return FPos >= FText.size(); }

    bool ScanDate(TDateTime& date)
    {
        uint16_t n1, n2, n3, y = 0, m = 0, d = 0;
        int l1, l2, l3;
        const TDateOrder order = GetDateOrder(FSettings.ShortDateFormat);
        if (!(ScanNumber(n1, l1) && ScanChar(FSettings.DateSeparator) && ScanNumber(n2, l2))) return false;
        if (ScanChar(FSettings.DateSeparator)) {
            if (!ScanNumber(n3, l3)) return false;
            int yearLen = l3;
            switch (order) {
            case TDateOrder::doMDY: y = n3; m = n1; d = n2; break;
            case TDateOrder::doDMY: y = n3; m = n2; d = n1; break;
            case TDateOrder::doYMD: y = n1; yearLen = l1; m = n2; d = n3; break;
            }
            if (yearLen <= 2) y = InCenturyWindow(y, FSettings);
        } else {
            y = CurrentYear();
            if (order == TDateOrder::doDMY) {
                d = n1;
                m = n2;
            } else {
                m = n1;
                d = n2;
            }
        }
        ScanChar(FSettings.DateSeparator);
        ScanBlanks();
        return TryEncodeDate(y, m, d, date);
    }

    bool ScanTime(TDateTime& time)
    {
        int baseHour = ScanAmPm();
        if (baseHour >= 0) ScanBlanks();
        uint16_t hour, min = 0, sec = 0, msec = 0;
        int len;
        if (!ScanNumber(hour, len)) return false;
        if (ScanChar(FSettings.TimeSeparator)) {
            if (!ScanNumber(min, len)) return false;
            if (ScanChar(FSettings.TimeSeparator)) {
                if (!ScanNumber(sec, len)) return false;
                if (ScanChar(FSettings.DecimalSeparator) && !ScanNumber(msec, len)) return false;
            }
        }
        if (baseHour < 0) baseHour = ScanAmPm();
        if (baseHour >= 0) {
            if (hour == 0 || hour > 12) return false;
            if (hour == 12) hour = 0;
            hour = static_cast<uint16_t>(hour + baseHour);
        }
        ScanBlanks();
        return TryEncodeTime(hour, min, sec, msec, time);
    }

private:
    void ScanBlanks() noexcept
    {
        while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
    }

    // Up to four digits (the value stops growing at 1000 or more).
    bool ScanNumber(uint16_t& number, int& length)
    {
        ScanBlanks();
        size_t i = FPos;
        uint16_t n = 0;
        while (i < FText.size() && FText[i] >= u'0' && FText[i] <= u'9' && n < 1000) {
            n = static_cast<uint16_t>(n * 10 + (FText[i] - u'0'));
            ++i;
        }
        if (i == FPos) return false;
        length = static_cast<int>(i - FPos);
        FPos = i;
        number = n;
        return true;
    }

    bool ScanChar(Char c)
    {
        ScanBlanks();
        if (FPos < FText.size() && FText[FPos] == c) {
            ++FPos;
            return true;
        }
        return false;
    }

    bool ScanString(UnicodeStringView symbol)
    {
        if (symbol.empty()) return false;
        ScanBlanks();
        if (!AnsiSameText(symbol, FText.substr(FPos, symbol.size()))) return false;
        FPos += symbol.size();
        return true;
    }

    // 0 after an AM marker, 12 after a PM marker, -1 when there is none.
    int ScanAmPm()
    {
        if (ScanString(FSettings.TimeAMString) || ScanString(u"AM")) return 0;
        if (ScanString(FSettings.TimePMString) || ScanString(u"PM")) return 12;
        return -1;
    }

    UnicodeStringView FText;
    const TFormatSettings& FSettings;
    size_t FPos = 0;
};

// Text as the formatter writes it with one format: each field where the
// format puts it, month and day names, AM/PM markers and literal text,
// whatever blanks and direction marks locale data gives (a blank there
// reads any blank, a direction mark may be left out). This reads back the
// dates and times a locale's settings write that the scanner cannot
// ("6.05.2024 г.", "2:07:09\u202fPM", "14 h 07 min 09 s").
class TDateReader : public TFormatWalker<TDateReader> {
public:
    TDateReader(UnicodeStringView s, const TFormatSettings& fs) : TFormatWalker(fs), FText(s) {}

    bool Year(int count)
    {
        int digits;
        if (!ReadNumber(count <= 2 ? 2 : 4, FYear, &digits)) return false;
        if (digits <= 2) FYear = InCenturyWindow(FYear, FSettings);
        FHaveYear = true;
        return true;
    }
    bool Month(int) { return ReadNumber(2, FMonth); }
    bool MonthName(const UnicodeString* names)
    {
        const int index = ReadName(names, 12);
        if (index < 0) return false;
        FMonth = static_cast<uint16_t>(index + 1);
        return true;
    }
    bool Day(int) { return ReadNumber(2, FDay); }
    // A weekday's name is read, not checked against the date.
    bool DayName(const UnicodeString* names) { return ReadName(names, 7) >= 0; }
    bool Hour(int)
    {
        F12HourClock = FUse12HourClock;
        FHaveHour = true;
        return ReadNumber(2, FHour);
    }
    bool TimeField(Char token, int)
    {
        if (token == u'Z') return ReadNumber(3, FMSec);
        return ReadNumber(2, token == u'N' ? FMinute : FSecond);
    }
    // The longer marker first, in case one begins with the other (or is empty).
    bool Marker(UnicodeStringView am, UnicodeStringView pm)
    {
        const bool pmFirst = pm.size() > am.size();
        for (const bool pmNow : {pmFirst, !pmFirst}) {
            const UnicodeStringView marker = pmNow ? pm : am;
            if (AnsiSameText(marker, FText.substr(FPos, marker.size()))) {
                FPos += marker.size();
                FBaseHour = pmNow ? 12 : 0;
                return true;
            }
        }
        return false;
    }
    bool Text(UnicodeStringView text)
    {
        for (const Char c : text) {
            const bool here = FPos < FText.size();
            if (IsDirectionMark(c)) {
                if (here && FText[FPos] == c) ++FPos;
            } else if (here && (FText[FPos] == c || (IsLocaleBlank(c) && IsLocaleBlank(FText[FPos])))) {
                ++FPos;
            } else {
                return false;
            }
        }
        return true;
    }
    // "c": the short date, then the long time unless the text ends.
    bool DateAndTime()
    {
        return Walk(FSettings.ShortDateFormat) && (AtEnd() || (Text(u" ") && Walk(FSettings.LongTimeFormat)));
    }

    bool AtEnd() const noexcept { return FPos == FText.size(); }

    // The date and time read; a date needs its month and day (the year is
    // the current one when the format has none), a time its hour.
    bool Result(bool wantDate, TDateTime& value) const
    {
        TDateTime date = 0, time = 0;
        if (wantDate) {
            if (!FMonth || !FDay || !TryEncodeDate(FHaveYear ? FYear : CurrentYear(), FMonth, FDay, date)) return false;
        } else if (!FHaveHour) {
            return false;
        }
        uint16_t hour = FHour;
        if (F12HourClock) {
            if (FBaseHour < 0 || hour == 0 || hour > 12) return false;
            hour = static_cast<uint16_t>(hour % 12 + FBaseHour);
        }
        if (!TryEncodeTime(hour, FMinute, FSecond, FMSec, time)) return false;
        // Before 1899-12-30 the time counts away from zero.
        value = date >= 0 ? date + time : date - time;
        return true;
    }

private:
    // One to Most digits.
    bool ReadNumber(int most, uint16_t& number, int* digits = nullptr)
    {
        size_t i = FPos;
        uint16_t n = 0;
        while (i < FText.size() && i - FPos < static_cast<size_t>(most) && FText[i] >= u'0' && FText[i] <= u'9')
            n = static_cast<uint16_t>(n * 10 + (FText[i++] - u'0'));
        if (i == FPos) return false;
        if (digits) *digits = static_cast<int>(i - FPos);
        FPos = i;
        number = n;
        return true;
    }

    // The index of the longest of Count names that the text goes on with, or -1.
    int ReadName(const UnicodeString* names, int count)
    {
        int found = -1;
        for (int k = 0; k < count; ++k) {
            const UnicodeString& name = names[k];
            if (!name.empty() && (found < 0 || name.size() > names[found].size()) &&
                AnsiSameText(name, FText.substr(FPos, name.size())))
                found = k;
        }
        if (found >= 0) FPos += names[found].size();
        return found;
    }

    UnicodeStringView FText;
    size_t FPos = 0;
    uint16_t FYear = 0, FMonth = 0, FDay = 0;
    uint16_t FHour = 0, FMinute = 0, FSecond = 0, FMSec = 0;
    bool FHaveYear = false, FHaveHour = false, F12HourClock = false;
    int FBaseHour = -1;
};

// The whole text read as Format writes it.
bool ReadAsWritten(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs, UnicodeStringView format,
                   bool wantDate)
{
    TDateReader reader(s, fs);
    TDateTime result;
    if (!reader.Walk(format) || !reader.AtEnd() || !reader.Result(wantDate, result)) return false;
    value = result;
    return true;
}

// The whole text read by one scan, or false with value untouched.
bool ScanWhole(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs,
               bool (TDateScanner::*scan)(TDateTime&))
{
    TDateScanner scanner(s, fs);
    TDateTime result;
    if (!(scanner.*scan)(result) || !scanner.AtEnd()) return false;
    value = result;
    return true;
}

using TTryStrToDateTime = bool (*)(UnicodeStringView, TDateTime&, const TFormatSettings&);

// The parsed value, or EConvertError with message filled with the text.
TDateTime Converted(TTryStrToDateTime tryStr, UnicodeStringView message, UnicodeStringView s,
                    const TFormatSettings& fs)
{
    TDateTime value;
    if (!tryStr(s, value, fs)) Raise<EConvertError>(Format(message, {s}));
    return value;
}

}  // namespace

void DateTimeToString(UnicodeString& result, UnicodeStringView format, TDateTime dateTime,
                      const TFormatSettings& fs)
{
    result.clear();
    TDateFormatter(result, dateTime, fs).Walk(format.empty() ? UnicodeStringView(u"C") : format);
}

UnicodeString FormatDateTime(UnicodeStringView format, TDateTime dateTime, const TFormatSettings& fs)
{
    UnicodeString result;
    DateTimeToString(result, format, dateTime, fs);
    return result;
}

UnicodeString FormatDateTime(UnicodeStringView format, TDateTime dateTime)
{
    return FormatDateTime(format, dateTime, FormatSettings());
}

UnicodeString DateTimeToStr(TDateTime dateTime, const TFormatSettings& fs) { return FormatDateTime({}, dateTime, fs); }
UnicodeString DateTimeToStr(TDateTime dateTime) { return DateTimeToStr(dateTime, FormatSettings()); }

UnicodeString DateToStr(TDateTime dateTime, const TFormatSettings& fs)
{
    return FormatDateTime(fs.ShortDateFormat, dateTime, fs);
}
UnicodeString DateToStr(TDateTime dateTime) { return DateToStr(dateTime, FormatSettings()); }

UnicodeString TimeToStr(TDateTime dateTime, const TFormatSettings& fs)
{
    return FormatDateTime(fs.LongTimeFormat, dateTime, fs);
}
UnicodeString TimeToStr(TDateTime dateTime) { return TimeToStr(dateTime, FormatSettings()); }

bool TryStrToDate(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs)
{
    return ScanWhole(s, value, fs, &TDateScanner::ScanDate) || ReadAsWritten(s, value, fs, fs.ShortDateFormat, true);
}
bool TryStrToDate(UnicodeStringView s, TDateTime& value) { return TryStrToDate(s, value, FormatSettings()); }

bool TryStrToTime(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs)
{
    return ScanWhole(s, value, fs, &TDateScanner::ScanTime) || ReadAsWritten(s, value, fs, fs.LongTimeFormat, false) ||
           ReadAsWritten(s, value, fs, fs.ShortTimeFormat, false);
}
bool TryStrToTime(UnicodeStringView s, TDateTime& value) { return TryStrToTime(s, value, FormatSettings()); }

bool TryStrToDateTime(UnicodeStringView s, TDateTime& value, const TFormatSettings& fs)
{
    TDateScanner scanner(s, fs);
    TDateTime date, time = 0;
    if (!scanner.ScanDate(date) || !(scanner.AtEnd() || (scanner.ScanTime(time) && scanner.AtEnd())))
        return TryStrToTime(s, value, fs) || ReadAsWritten(s, value, fs, u"C", true);
    // Before 1899-12-30 the time counts away from zero.
    value = date >= 0 ? date + time : date - time;
    return true;
}
bool TryStrToDateTime(UnicodeStringView s, TDateTime& value) { return TryStrToDateTime(s, value, FormatSettings()); }

TDateTime StrToDateTime(UnicodeStringView s, const TFormatSettings& fs)
{
    return Converted(TryStrToDateTime, SInvalidDateTime, s, fs);
}
TDateTime StrToDateTime(UnicodeStringView s) { return StrToDateTime(s, FormatSettings()); }

TDateTime StrToDate(UnicodeStringView s, const TFormatSettings& fs) { return Converted(TryStrToDate, SInvalidDate, s, fs); }
TDateTime StrToDate(UnicodeStringView s) { return StrToDate(s, FormatSettings()); }

TDateTime StrToTime(UnicodeStringView s, const TFormatSettings& fs) { return Converted(TryStrToTime, SInvalidTime, s, fs); }
TDateTime StrToTime(UnicodeStringView s) { return StrToTime(s, FormatSettings()); }

}  // namespace Rtl
