// What the groups of the utility function unit share: the record of script
// names, a group's tables, the check that a group's rows stand in the
// record, and the support routines several bindings call.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits::UtilFunctionWrappers {

// The script names in registration order; overloads stand once per overload.
inline constexpr std::u16string_view RecordNames[] = {
    /*   1 */ u"ReplaceStr", u"ReplaceText", u"ContainsStr", u"ContainsText", u"UpperCase",
    /*   6 */ u"LowerCase", u"CompareStr", u"CompareText", u"SameText", u"SameStr",
    /*  11 */ u"IntToStr", u"UIntToStr", u"StringToGUID", u"GUIDToString", u"TypeName",
    /*  16 */ u"TypeDescription", u"HResultFromWin32", u"PrefixToSupportLongFileNames", u"GetFilenameFromBase", u"FileTimeToDateTime",
    /*  21 */ u"ReverseString", u"DateOf", u"DateTimeToJulianDate", u"DateTimeToModifiedJulianDate", u"DateTimeToUnix",
    /*  26 */ u"DayOf", u"DayOfTheMonth", u"DayOfTheWeek", u"DayOfTheYear", u"DaysBetween",
    /*  31 */ u"DaysInAMonth", u"DaysInAYear", u"DaysInMonth", u"DaysInYear", u"DaySpan",
    /*  36 */ u"DupeString", u"TryEncodeDateDay", u"TryEncodeDateMonthWeek", u"TryEncodeDateWeek", u"TryEncodeDayOfWeekInMonth",
    /*  41 */ u"EncodeTime", u"EndOfADay", u"EndOfAMonth", u"EndOfAWeek", u"EndOfAYear",
    /*  46 */ u"EndOfTheDay", u"EndOfTheMonth", u"EndOfTheWeek", u"EndOfTheYear", u"ExcludeTrailingPathDelimiter",
    /*  51 */ u"FormatDateTime", u"HourOf", u"HourOfTheDay", u"HourOfTheMonth", u"HourOfTheWeek",
    /*  56 */ u"HourOfTheYear", u"HoursBetween", u"HourSpan", u"IncDay", u"IncHour",
    /*  61 */ u"IncMilliSecond", u"IncMinute", u"IncSecond", u"IncWeek", u"IncYear",
    /*  66 */ u"IncMonth", u"IsInLeapYear", u"IsPM", u"IsSameDay", u"IsToday",
    /*  71 */ u"IsValidDate", u"IsValidDateDay", u"IsValidDateMonthWeek", u"IsValidDateTime", u"IsValidDateWeek",
    /*  76 */ u"IsValidTime", u"TryJulianDateToDateTime", u"LeftStr", u"MidStr", u"MilliSecondOf",
    /*  81 */ u"MilliSecondOfTheDay", u"MilliSecondOfTheHour", u"MilliSecondOfTheMinute", u"MilliSecondOfTheMonth", u"MilliSecondOfTheSecond",
    /*  86 */ u"MilliSecondOfTheWeek", u"MilliSecondOfTheYear", u"MilliSecondsBetween", u"MilliSecondSpan", u"MinuteOf",
    /*  91 */ u"MinuteOfTheDay", u"MinuteOfTheHour", u"MinuteOfTheMonth", u"MinuteOfTheWeek", u"MinuteOfTheYear",
    /*  96 */ u"MinutesBetween", u"MinuteSpan", u"TryModifiedJulianDateToDateTime", u"MonthOf", u"MonthOfTheYear",
    /* 101 */ u"MonthsBetween", u"MonthSpan", u"NthDayOfWeek", u"ParamCount", u"ParamStr",
    /* 106 */ u"PosEx", u"RecodeDate", u"TryRecodeDateTime", u"RecodeDay", u"RecodeHour",
    /* 111 */ u"RecodeMilliSecond", u"RecodeMinute", u"RecodeMonth", u"RecodeSecond", u"RecodeTime",
    /* 116 */ u"RecodeYear", u"RightStr", u"Round", u"Trunc", u"SecondOf",
    /* 121 */ u"SecondOfTheDay", u"SecondOfTheHour", u"SecondOfTheMinute", u"SecondOfTheMonth", u"SecondOfTheWeek",
    /* 126 */ u"SecondOfTheYear", u"SecondsBetween", u"SecondSpan", u"StartOfADay", u"StartOfAMonth",
    /* 131 */ u"StartOfAWeek", u"StartOfAYear", u"StartOfTheDay", u"StartOfTheMonth", u"StartOfTheWeek",
    /* 136 */ u"StartOfTheYear", u"TimeOf", u"Trim", u"TrimLeft", u"TrimRight",
    /* 141 */ u"UnixToDateTime", u"WeekOf", u"WeekOfTheMonth", u"WeekOfTheYear", u"WeeksBetween",
    /* 146 */ u"WeeksInAYear", u"WeeksInYear", u"WeekSpan", u"WithinPastDays", u"WithinPastHours",
    /* 151 */ u"WithinPastMilliSeconds", u"WithinPastMinutes", u"WithinPastMonths", u"WithinPastSeconds", u"WithinPastWeeks",
    /* 156 */ u"WithinPastYears", u"YearOf", u"YearsBetween", u"YearSpan", u"ChangeFileExt",
    /* 161 */ u"ExtractFilePath", u"ExtractFileDir", u"ExtractFileDrive", u"ExtractFileName", u"ExtractFileExt",
    /* 166 */ u"ExpandFileName", u"ExpandUNCFileName", u"ExtractRelativePath", u"ExtractShortPathName", u"GetVersionInfo",
    /* 171 */ u"ProcessDirectory", u"ProcessFile", u"LoginUserName", u"ProcessFileName", u"ModuleFileName",
    /* 176 */ u"ModuleFile", u"ZisDateTimeToDateTime", u"DescriptionToIdentifier", u"EncodeDelphiString", u"IndentString",
    /* 181 */ u"GreatestCommonDivisor", u"Combinations", u"StrToFloat", u"StrToCurr", u"StrToInt",
    /* 186 */ u"StrToInt64", u"StrToUInt", u"StrToUInt64", u"StrToBool", u"DecodeDate",
    /* 191 */ u"DecodeDateFully", u"DecodeTime", u"CreateGUID", u"CreateComObject", u"CreateRemoteComObject",
    /* 196 */ u"OleCheck", u"GetTempPath", u"GetTempFileName", u"IsWindowVisible", u"ActiveWindow",
    /* 201 */ u"FocusWindow", u"WindowClassName", u"WindowText", u"GetTickCount64", u"GetTickCount",
    /* 206 */ u"Now", u"FileExists", u"FileExists", u"DirectoryExists", u"DirectoryExists",
    /* 211 */ u"GetExitCodeProcess", u"GetClipboardSequenceNumber", u"GetComputerName", u"GetEnvironmentVariable", u"QueryPerformanceCounter",
    /* 216 */ u"QueryPerformanceFrequency", u"Randomize", u"Random", u"Random", u"OpenProcess",
    /* 221 */ u"CloseHandle", u"GetLocaleChar", u"GetThreadLocale", u"IsValidLocale", u"LocaleNameToLCID",
};
inline constexpr size_t RecordSize = std::size(RecordNames);
inline constexpr size_t CreateGUIDPosition = 192;
static_assert(RecordNames[CreateGUIDPosition] == u"CreateGUID");

// The bindings of one group: rows of the binding kernel (flat kinds only)
// and the record position of each.
struct TUtilFunctionGroup {
    const UtilClassWrappers::TBindingTable* Table;
    std::span<const uint16_t> Positions;
};

// The record position of row I: the n-th place of its name when it is the
// n-th row of that name in its group; RecordSize when the record lacks it.
constexpr size_t RecordPosition(std::span<const UtilClassWrappers::TMemberRow> Rows, size_t I) noexcept
{
    size_t occurrence = 0;
    for (size_t j = 0; j < I; ++j) occurrence += Rows[j].Name == Rows[I].Name;
    for (size_t p = 0; p < RecordSize; ++p)
        if (RecordNames[p] == Rows[I].Name && occurrence-- == 0) return p;
    return RecordSize;
}

// The record position of every row.
template <size_t N>
constexpr std::array<uint16_t, N> RecordPositionsOf(std::span<const UtilClassWrappers::TMemberRow> Rows) noexcept
{
    std::array<uint16_t, N> positions{};
    for (size_t i = 0; i < N; ++i) positions[i] = static_cast<uint16_t>(RecordPosition(Rows, i));
    return positions;
}

// Every row is flat and has its own place in the record; the functions the
// record places before CreateGUID fold, the later ones do not.
constexpr bool RowsFollowRecord(std::span<const UtilClassWrappers::TMemberRow> Rows) noexcept
{
    using namespace UtilClassWrappers;
    for (size_t i = 0; i < Rows.size(); ++i) {
        const size_t p = RecordPosition(Rows, i);
        if (p == RecordSize) return false;
        const bool fold = p < CreateGUIDPosition;
        if (Rows[i].Kind != (Rows[i].Result == Utils::bxNoValue ? mkProcedure : fold ? mkPureFunction : mkFunction))
            return false;
    }
    return true;
}

// The groups, each in a .cpp of its own.
TUtilFunctionGroup StringFunctionGroup();
TUtilFunctionGroup DateFunctionGroup();
TUtilFunctionGroup SystemFunctionGroup();

// Euclid's greatest common divisor of two values of 0 or more; (A, 0) is A.
int64_t CalcGreatestCommonDivisor(int64_t A, int64_t B) noexcept;
// The number of ways to choose K of N; false when K > N, when K is above
// 2147483647 or when the count does not fit a signed 64-bit integer. 1 when
// K is 0 or less.
bool CalcCombinations(int64_t K, int64_t N, int64_t& Count) noexcept;

// The computer name (Com::ComputerName); never fails.
bool ReadComputerName(Rtl::UnicodeString& Name);
// The active, respectively focus, window for ThreadId: 0 asks for the
// display's, any other value is taken as a process id whose window it must
// be. False without a display or such a window.
bool GetGUIThreadActiveWindow(uint32_t ThreadId, int64_t& Window);
bool GetGUIThreadFocusWindow(uint32_t ThreadId, int64_t& Window);
// WM_CLASS's class part and the window's title; "" for no window or display.
Rtl::UnicodeString GetWindowClassNameStr(int64_t Window);
Rtl::UnicodeString GetWindowTextStr(int64_t Window);
// A one-character piece of locale information: LOCALE_SDECIMAL and
// LOCALE_STHOUSAND come from ICU's number symbols; a longer symbol, another
// type or an unknown locale give Default, an empty symbol the character 0.
Rtl::Char GetLocaleCharDef(uint32_t Locale, uint32_t LocaleType, Rtl::Char Default);

// Advances the shared generator (seed * 134775813 + 1) and answers the new seed.
uint32_t NextRandomSeed() noexcept;

}  // namespace CodeUnits::UtilFunctionWrappers
