// The constant tables: the Windows constants with their kinds and the values
// a reviewer checks, the run-time constants against the date core, and the
// enumerations registered by name.
#include <gtest/gtest.h>

#include <set>

#include "CodeUnits/SystemFunctionWrappers.h"
#include "CodeUnits/UnitsRegistration.h"
#include "CodeUnits/WinConstants.h"
#include "Rtl/DateTime.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"
#include "Utils/Reporter.h"
#include "Utils/SysUtils.h"

using namespace CodeUnits;
using namespace Utils;

namespace {

// Finds a row by name. A missing name is reported once and a placeholder is returned, so the test
// goes on to its other cases without following a null pointer.
const TConstantRow& Row(TConstantRows Rows, Rtl::UnicodeStringView Name)
{
    const TConstantRow* r = FindConstantRow(Rows, Name);
    EXPECT_NE(r, nullptr) << Rtl::ToUtf8(Name);
    // Static because the function returns a reference to it. Its bxNoValue kind does not match the
    // kinds the tests expect, so a missing row fails the comparison too.
    static const TConstantRow Missing{u"", bxNoValue, 0};
    return r ? *r : Missing;
}

}  // namespace

// The selected rows cover both integer kinds, negative codes, the ends of groups and pairs of
// names that share a value.
TEST(WinConstants, KindsAndValues)
{
    const TConstantRows rows = WinConstantRows();
    // The count and the two end rows catch an entry that was added, dropped or moved. A deliberate
    // change to the table has to be made here too.
    ASSERT_EQ(rows.size(), 297u);
    EXPECT_EQ(rows.front().Name(), u"FILE_ATTRIBUTE_ARCHIVE");
    EXPECT_EQ(rows.back().Name(), u"LCID_ALTERNATE_SORTS");

    // Value is an int64_t so that one column can hold negative Int32 codes as well as 2147483648,
    // which is one more than an Int32 can hold. That is why GENERIC_READ is a UInt32 while
    // GENERIC_WRITE, at 0x40000000, is not.
    const struct {
        Rtl::UnicodeStringView Name;
        TBoxedValueKind Kind;
        int64_t Value;
    } cases[] = {
        {u"GENERIC_READ", bxUInt32, 2147483648},
        {u"GENERIC_WRITE", bxInt32, 0x40000000},
        {u"E_ACCESSDENIED", bxInt32, -2147024891},
        {u"E_INVALIDARG", bxInt32, -2147024809},
        {u"E_OUTOFMEMORY", bxInt32, -2147024882},
        {u"E_POINTER", bxInt32, -2147467261},
        {u"RULE_NOT_FOUND", bxInt32, -2147024894},
        {u"NET_FW_PROFILE2_ALL", bxInt32, 2147483647},
        {u"PROCESS_ALL_ACCESS", bxInt32, 2097151},
        {u"SC_MANAGER_ALL_ACCESS", bxInt32, 983103},
        {u"SERVICE_ALL_ACCESS", bxInt32, 983551},
        {u"FILE_ATTRIBUTE_VIRTUAL", bxInt32, 65536},
        {u"VK_OEM_CLEAR", bxInt32, 254},
        {u"NODE_NOTATION", bxInt32, 12},
        {u"LOCALE_STHOUSAND", bxInt32, 15},
        {u"LCID_ALTERNATE_SORTS", bxInt32, 4},
        {u"VK_KANA", bxInt32, 21},
        {u"VK_HANGUL", bxInt32, 21},
        {u"VK_HANJA", bxInt32, 25},
        {u"VK_KANJI", bxInt32, 25},
        {u"SW_MAXIMIZE", bxInt32, 3},
        {u"SW_SHOWMAXIMIZED", bxInt32, 3},
        {u"vk_return", bxInt32, 13},   // names are found without regard to case
    };
    for (const auto& c : cases) {
        const TConstantRow& r = Row(rows, c.Name);
        EXPECT_EQ(r.Kind, c.Kind) << Rtl::ToUtf8(c.Name);
        EXPECT_EQ(r.Value, c.Value) << Rtl::ToUtf8(c.Name);
    }
    // The code goes into the low bits of 0x80070000. Read as a signed number, 0x80070002 is
    // -2147024894, the value of RULE_NOT_FOUND above.
    EXPECT_EQ(HResultFromWin32(2), 0x80070002u);
    EXPECT_EQ(HResultFromWin32(5), 0x80070005u);   // E_ACCESSDENIED is the same rule

    // Only GENERIC_READ is a Cardinal; every name is unique; only the listed names exist.
    std::set<std::string> names;
    for (const TConstantRow& r : rows) {
        EXPECT_TRUE(r.Kind == bxInt32 || r.Name() == u"GENERIC_READ") << Rtl::ToUtf8(r.Name());
        // Names are compared in upper case because the lookup ignores case: two names differing
        // only in case would hide one another.
        EXPECT_TRUE(names.insert(Rtl::ToUtf8(Rtl::UpperCase(r.Name()))).second) << Rtl::ToUtf8(r.Name());
    }
    EXPECT_EQ(FindConstantRow(rows, u"FILE_NOTIFY_CHANGE_LAST_ACCESS"), nullptr);
    EXPECT_EQ(FindConstantRow(rows, u"NET_FW_IP_PROTOCOL_ANY"), nullptr);

    // A row's boxed value carries its kind.
    const TBoxedValue generic = ConstantRowValue(Row(rows, u"GENERIC_READ"));
    EXPECT_EQ(generic.VType, bxUInt32);
    EXPECT_EQ(generic.VUInt32, 2147483648u);
    // The negative code must come out of the Int32 field with its sign, although the row stores it
    // in a wider type.
    const TBoxedValue denied = ConstantRowValue(Row(rows, u"E_ACCESSDENIED"));
    EXPECT_EQ(denied.VType, bxInt32);
    EXPECT_EQ(denied.VInt32, -2147024891);
}

TEST(RunTimeConstants, ValuesKindsAndOrder)
{
    const TConstantRows rows = RunTimeConstantRows();
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front().Name(), u"fmCreate");
    EXPECT_EQ(rows.back().Name(), u"YearsPerMillennium");

    const TConstantRow& epoch = Row(rows, u"EpochAsUnixDate");
    EXPECT_EQ(epoch.Kind, bxInt64);
    // Day 0 is 1899-12-30, which lies 25569 days before 1970. That makes -2209161600 seconds, too
    // far below zero for an Int32, hence the Int64 kind.
    EXPECT_EQ(epoch.Value, Rtl::DateTimeToUnix(0));   // the date-time epoch in Unix seconds
    EXPECT_EQ(Row(rows, u"DaySunday").Value, 7);
    EXPECT_EQ(Row(rows, u"DayMonday").Value, 1);
    EXPECT_EQ(Row(rows, u"RecodeLeaveFieldAsIs").Value, 65535);
    EXPECT_EQ(Row(rows, u"fmCreate").Value, 65280);

    // Weekday constants agree with the date core (Sunday 1 there, 7 here).
    const Rtl::TDateTime friday = Rtl::EncodeDate(2024, 3, 1);
    // Maps the numbering that starts at Sunday to the one that starts at Monday. Friday is 6
    // there, and (6 + 5) % 7 + 1 gives 5; Sunday is 1 there and gives 7.
    EXPECT_EQ(Row(rows, u"DayFriday").Value, (Rtl::DayOfWeek(friday) + 5) % 7 + 1);

    // Both constants are nil but differ in kind, so an object and an interface each get a nil of
    // their own type.
    const TBoxedValue objNil = ConstantRowValue(Row(rows, u"ObjNil"));
    EXPECT_EQ(objNil.VType, bxObject);
    EXPECT_EQ(objNil.VObject.Instance, nullptr);
    const TBoxedValue intNil = ConstantRowValue(Row(rows, u"IntNil"));
    EXPECT_EQ(intNil.VType, bxInterface);
    EXPECT_EQ(intNil.VInterface, nullptr);
}

TEST(RunTimeConstants, EnumerationsNameTheirOrdinals)
{
    // The cases below pick an enumeration by its position, so its order is part of what is tested.
    const auto enums = RunTimeEnumerations();
    ASSERT_EQ(enums.size(), 4u);
    const struct {
        size_t Enumeration;
        Rtl::UnicodeStringView TypeName, ValueName;
        int32_t Ordinal;
    } cases[] = {
        {0, u"TStreamOwnership", u"soOwned", 1},
        {1, u"TCompareFileResult", u"cfTargetAndSourceNotFound", static_cast<int32_t>(cfTargetAndSourceNotFound)},
        {2, u"TMarkupKind", u"mkHeader6", static_cast<int32_t>(TMarkupKind::mkHeader6)},
        {3, u"TDuplicates", u"dupError", static_cast<int32_t>(Rtl::TDuplicates::dupError)},
    };
    for (const auto& c : cases) {
        const IdentReg::TTypeInfo& t = *enums[c.Enumeration];
        EXPECT_EQ(t.Name, c.TypeName);
        EXPECT_EQ(t.MinValue, 0);
        // Stops the test before the name is looked up with an ordinal beyond the last one.
        ASSERT_LE(c.Ordinal, t.MaxValue);
        EXPECT_EQ(t.EnumNames[static_cast<size_t>(c.Ordinal)], c.ValueName);
    }
}

TEST(SystemConstants, BooleansAndBuildWidth)
{
    const TConstantRows rows = SystemConstantRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Row(rows, u"True").Value, 1);
    EXPECT_EQ(Row(rows, u"False").Value, 0);
    // The two width constants exclude each other, and the expected values are those of a 64-bit
    // build.
    EXPECT_EQ(Row(rows, u"Is64Bit").Value, 1);
    EXPECT_EQ(Row(rows, u"Is32Bit").Value, 0);
    for (const TConstantRow& r : rows) EXPECT_EQ(r.Kind, bxBoolean);
}
