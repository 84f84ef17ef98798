// The order in which the binding units register, and the tables of the
// enumerations and constants that close the registration.
#include "CodeUnits/UnitsRegistration.h"

#include "CodeUnits/AdoFunctionWrappers.h"
#include "CodeUnits/AdoWrappers.h"
#include "CodeUnits/CoalesceFunctionWrappers.h"
#include "CodeUnits/CodeGenerationWrappers.h"
#include "CodeUnits/CodeParserWrappers.h"
#include "CodeUnits/FireWallWrappers.h"
#include "CodeUnits/IndyWrappers.h"
#include "CodeUnits/ListWrappers.h"
#include "CodeUnits/MSXMLWrappers.h"
#include "CodeUnits/MatchesWrappers.h"
#include "CodeUnits/MathFunctionWrappers.h"
#include "CodeUnits/ShellObjWrappers.h"
#include "CodeUnits/StringWrappers.h"
#include "CodeUnits/SubWCRevWrappers.h"
#include "CodeUnits/SystemFunctionWrappers.h"
#include "CodeUnits/UtilClassWrappers.h"
#include "CodeUnits/UtilFunctionAnsiWrappers.h"
#include "CodeUnits/UtilFunctionWrappers.h"
#include "CodeUnits/VarRecIndexesWrappers.h"
#include "CodeUnits/WinConstants.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/StreamOwnership.h"
#include "Rtl/StringList.h"
#include "Utils/Reporter.h"
#include "Utils/SysUtils.h"

namespace CodeUnits {

using namespace Utils;
using IdentReg::TTypeInfo;

namespace {

// Value names in ordinal order; the static_asserts tie them to the enumerations.
constexpr std::u16string_view StreamOwnershipNames[] = {u"soReference", u"soOwned"};
constexpr std::u16string_view CompareFileResultNames[] = {u"cfEqual", u"cfDifferent", u"cfSourceNotFound",
                                                          u"cfTargetNotFound", u"cfTargetAndSourceNotFound"};
constexpr std::u16string_view MarkupKindNames[] = {u"mkNormal",  u"mkHeader1", u"mkHeader2", u"mkHeader3",
                                                   u"mkHeader4", u"mkHeader5", u"mkHeader6"};
constexpr std::u16string_view DuplicatesNames[] = {u"dupIgnore", u"dupAccept", u"dupError"};
static_assert(static_cast<int>(Rtl::soOwned) == 1);
static_assert(static_cast<int>(cfTargetAndSourceNotFound) == 4);
static_assert(static_cast<int>(TMarkupKind::mkHeader6) == 6);
static_assert(static_cast<int>(Rtl::TDuplicates::dupError) == 2);

// The descriptor of an enumeration whose ordinals run from 0 over Names.
template <size_t N>
constexpr TTypeInfo Enumeration(std::u16string_view Name, const std::u16string_view (&Names)[N])
{
    return TTypeInfo{IdentReg::tkEnumeration, Name, 0, static_cast<int64_t>(N) - 1, IdentReg::ftDouble, Names};
}

constexpr TTypeInfo StreamOwnershipType = Enumeration(u"TStreamOwnership", StreamOwnershipNames);
constexpr TTypeInfo CompareFileResultType = Enumeration(u"TCompareFileResult", CompareFileResultNames);
constexpr TTypeInfo MarkupKindType = Enumeration(u"TMarkupKind", MarkupKindNames);
// The values of a string list's Duplicates, so that scripts may name them.
constexpr TTypeInfo DuplicatesType = Enumeration(u"TDuplicates", DuplicatesNames);
constexpr const TTypeInfo* Enumerations[] = {&StreamOwnershipType, &CompareFileResultType, &MarkupKindType,
                                             &DuplicatesType};

//                          name                    kind         value
constexpr TConstantRow RunTimeConstants[] = {
    {u"fmCreate",             bxInt32,     0xFF00},
    {u"ObjNil",               bxObject,    0},
    {u"IntNil",               bxInterface, 0},
    {u"DayFriday",            bxInt32,     5},
    {u"DayMonday",            bxInt32,     1},
    {u"DaySaturday",          bxInt32,     6},
    {u"DaysPerWeek",          bxInt32,     7},
    {u"DaySunday",            bxInt32,     7},
    {u"DayThursday",          bxInt32,     4},
    {u"DayTuesday",           bxInt32,     2},
    {u"DayWednesday",         bxInt32,     3},
    {u"EpochAsUnixDate",      bxInt64,     -2209161600},   // 1899-12-30 00:00 in Unix seconds
    {u"MonthApril",           bxInt32,     4},
    {u"MonthAugust",          bxInt32,     8},
    {u"MonthDecember",        bxInt32,     12},
    {u"MonthFebruary",        bxInt32,     2},
    {u"MonthJanuary",         bxInt32,     1},
    {u"MonthJuly",            bxInt32,     7},
    {u"MonthJune",            bxInt32,     6},
    {u"MonthMarch",           bxInt32,     3},
    {u"MonthMay",             bxInt32,     5},
    {u"MonthNovember",        bxInt32,     11},
    {u"MonthOctober",         bxInt32,     10},
    {u"MonthSeptember",       bxInt32,     9},
    {u"MonthsPerYear",        bxInt32,     12},
    {u"RecodeLeaveFieldAsIs", bxInt32,     0xFFFF},        // keeps a field in the date recoding functions
    {u"WeeksPerFortnight",    bxInt32,     2},
    {u"YearsPerCentury",      bxInt32,     100},
    {u"YearsPerDecade",       bxInt32,     10},
    {u"YearsPerMillennium",   bxInt32,     1000},
};

}  // namespace

std::span<const TTypeInfo* const> RunTimeEnumerations() noexcept { return Enumerations; }

TConstantRows RunTimeConstantRows() noexcept { return RunTimeConstants; }

// The steps in their order. Units built later join at their place: the
// utility functions after the strings (before the ANSI utility functions),
// then the utility classes, the version-control, DOM and firewall wrappers, the
// mapping containers, ADO, code generation, the code parser, mail and TCP,
// the ADO constants, the shell objects and their constants, and the number
// lists; the enumerations and the run-time constants close the registration.
void RegisterCodeUnits(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration)
{
    RegisterWinConstants(Register);
    RegisterSystemFunctionWrappers(Register, Registration);
    RegisterMathFunctionWrappers(Register, &Registration);
    RegisterEncodeFiletimeFunction(Register, &Registration);
    RegisterCoalesceFunctionWrappers(Register);
    RegisterStringWrappers(Register, &Registration);
    // Step 7: the utility functions.
    UtilFunctionWrappers::TRegInfo utilFunctionWrappersRegInfo;
    FillUtilFunctionWrappersRegInfo(utilFunctionWrappersRegInfo);
    RegisterUtilFunctionWrappers(Register, Registration, utilFunctionWrappersRegInfo);
    UtilFunctionAnsiWrappers::TRegInfo ansiNames;
    FillUtilFunctionAnsiWrappersRegInfo(ansiNames);
    RegisterUtilFunctionAnsiWrappers(Register, &Registration, ansiNames);
    // Step 9: the utility classes, with their names record (kept to the end, as every unit's).
    UtilClassWrappers::TRegInfo utilClassWrappersRegInfo;
    FillUtilClassWrappersRegInfo(utilClassWrappersRegInfo);
    RegisterUtilClassWrappers(Register, Registration, utilClassWrappersRegInfo);
    // Step 10: the working-copy revision object.
    SubWCRevWrappers::TRegInfo subWCRevWrappersRegInfo;
    FillSubWCRevWrappersRegInfo(subWCRevWrappersRegInfo);
    RegisterSubWCRevWrappers(Register, Registration, subWCRevWrappersRegInfo);
    // Step 11: the XML DOM.
    MSXMLWrappers::TRegInfo msxmlWrappersRegInfo;
    FillMSXMLWrappersRegInfo(msxmlWrappersRegInfo);
    RegisterMSXMLWrappers(Register, Registration, msxmlWrappersRegInfo);
    // Step 12: the firewall rules.
    FireWallWrappers::TRegInfo fireWallWrappersRegInfo;
    FillFireWallWrappersRegInfo(fireWallWrappersRegInfo);
    RegisterFireWallWrappers(Register, Registration, fireWallWrappersRegInfo);
    // Step 13: the mapping containers.
    VarRecIndexesWrappers::TRegInfo varRecIndexesWrappersRegInfo;
    FillVarRecIndexesWrappersRegInfo(varRecIndexesWrappersRegInfo);
    RegisterVarRecIndexesWrappers(Register, Registration, varRecIndexesWrappersRegInfo);
    // Step 14: the database objects.
    AdoWrappers::TRegInfo adoWrappersRegInfo;
    FillAdoWrappersRegInfo(adoWrappersRegInfo);
    RegisterAdoWrappers(Register, Registration, adoWrappersRegInfo);

    // Step 15: the code-generation toolkit.
    CodeGenerationWrappers::TRegInfo codeGenerationWrappersRegInfo;
    FillCodeGenerationWrappersRegInfo(codeGenerationWrappersRegInfo);
    RegisterCodeGenerationWrappers(Register, Registration, codeGenerationWrappersRegInfo);
    // Step 16: the code parser.
    CodeParserWrappers::TRegInfo codeParserWrappersRegInfo;
    CodeParserWrappers::TRegInfoEx codeParserWrappersRegInfoEx;
    FillCodeParserWrappersRegInfo(codeParserWrappersRegInfo);
    FillCodeParserWrappersRegInfoEx(codeParserWrappersRegInfoEx);
    RegisterCodeParserWrappers(Register, Registration, codeParserWrappersRegInfo, codeParserWrappersRegInfoEx);
    // Step 17: the mail and TCP components.
    IndyWrappers::TRegInfo indyWrappersRegInfo;
    FillIndyWrappersRegInfo(indyWrappersRegInfo);
    CheckIndyWrappersRegInfo(indyWrappersRegInfo);
    RegisterIndyWrappers(Register, Registration, indyWrappersRegInfo);
    // Step 18: the database constants.
    RegisterAdoConstants(Register);
    // Steps 19 and 20: the shell link and its class identifier.
    ShellObjWrappers::TRegInfo shellObjWrappersRegInfo;
    FillShellObjWrappersRegInfo(shellObjWrappersRegInfo);
    RegisterShellObjWrappers(Register, Registration, shellObjWrappersRegInfo);
    RegisterShellObjConstants(Register, Registration);
    // Step 21: the number lists.
    ListWrappers::TRegInfo listWrappersRegInfo;
    FillListWrappersRegInfo(listWrappersRegInfo);
    RegisterListWrappers(Register, Registration, listWrappersRegInfo);
    for (const TTypeInfo* e : Enumerations) Register.AddEnumerationConstants(e, nullptr, true);
    RegisterConstantRows(Register, RunTimeConstants);
}

void RegisterContextCodeUnits(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration* Registration,
                              TMatchesContext* MatchesContext)
{
    RegisterMatchesWrappers(Register, MatchesContext);
}

}  // namespace CodeUnits
