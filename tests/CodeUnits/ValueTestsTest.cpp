// The tests on a value's status, the reference tests with Assigned's choice
// at compile time, CatchFloatE and the date encoders, called by name.
#include <cstdlib>
#include <ctime>

#include "CodeUnits/LibrarySupport.h"
#include "Rtl/DateTime.h"
#include "support/Raised.h"
#include "support/TimeZone.h"

using namespace CodeUnitsTest;
using TestSupport::InZone;
using TestSupport::U8;

namespace {

// googletest builds a new fixture for each test, so nothing one test leaves in L reaches the next.
struct ValueTests : ::testing::Test {
    TLibrary L;

    // The variant constant Name as an argument.
    TArg Variant(UnicodeStringView Name)
    {
        // Null and Unassigned are had the way a script has them, by calling the constant with no
        // arguments. The check does not end the test, so a failed lookup also shows in the column
        // that uses the box.
        TBoxedValue v;
        EXPECT_EQ(L.Call(Name, {})->GetValue(v), sOk);
        return TArg::Take(v);
    }
};

class TThing : public Rtl::TObject {
    RTL_CLASS(TThing, Rtl::TObject)
};

// Answer of a Boolean test: the status, and the value when delivered.
UnicodeString Text(const TAnswer<bool>& a)
{
    // Status and value go into one string, so a single comparison covers both. The value is read
    // only under sOk; any other status appears as its number.
    if (a.Status != sOk) return u"status " + Rtl::IntToStr(static_cast<int>(a.Status));
    return a.Value ? u"True" : u"False";
}

}  // namespace

TEST_F(ValueTests, StatusTests)
{
    // Columns: Null, Unassigned, no value, text with data loss, overflow, conversion error, the integer 1.
    auto inputs = [&] {
        // The order must match the seven entries of Expected below, since argument and expectation
        // are paired by index alone.
        return std::vector<TArg>{Variant(u"Null"), Variant(u"Unassigned"), Status(sNoValue),
                                 Str(u"x", sStringConversionDataLoss), Status(eprOverFlow), Status(eprConvertError), I32(1)};
    };
    // Has to be spelled exactly as Text spells a failed answer, because the two strings are
    // compared.
    const UnicodeString invalid = u"status " + Rtl::IntToStr(static_cast<int>(eInvalidParameter));
    const struct {
        UnicodeStringView Name;
        UnicodeString Expected[7];
    } cases[] = {
        {u"IsNull", {u"True", u"False", u"False", u"False", invalid, invalid, u"False"}},
        {u"IsNullOrEmpty", {u"True", u"False", u"True", u"False", invalid, invalid, u"False"}},
        {u"IsEmpty", {u"False", u"False", u"True", invalid, invalid, invalid, u"False"}},
        {u"IsOverFlow", {u"False", u"False", u"False", u"False", u"True", u"False", u"False"}},
        {u"IsError", {u"False", u"False", u"False", u"False", u"True", u"True", u"False"}},
    };
    for (const auto& c : cases) {
        // Built anew for every function, so that no provider has already been asked by the
        // function before.
        const std::vector<TArg> args = inputs();
        for (size_t i = 0; i < args.size(); ++i)
            EXPECT_EQ(U8(Text(Ask<bool>(L.Call(c.Name, {args[i]})))), U8(c.Expected[i])) << U8(c.Name) << " column " << i;
    }
    // IsError of a failed conversion, through the binding that failed.
    IPtr<IValueProvider> code = L.Call(u"CodeToFloat", {Str(u"x")});
    // Binds the one-argument IsError directly to the code element of the failed call, without a
    // test argument in between. CodeToFloat of "x" fails on evaluation, and IsError has to turn
    // that into True rather than fail itself.
    IPtr<ICodeElementServices> isError = L.Overload(u"IsError", 1)->RecClass->CreateBound(
        nullptr, nullptr, {code.Query<ICodeElementServices>()});
    EXPECT_EQ(U8(Text(Ask<bool>(isError->GetValueProvider(false, bxVariant)))), "True");
}

TEST_F(ValueTests, ReferenceTests)
{
    // Declared before the boxes that refer to it, so it is destroyed after them.
    TThing thing;
    TBoxedValue obj, nilObj, cls, ptr;
    SetObject(obj, &thing);
    SetObject(nilObj, nullptr);
    SetClass(cls, TThing::StaticClass());
    // What the pointer points at is zero on purpose: PointerAssigned must still answer True, as
    // the address counts and not the content.
    int target = 0;
    SetPointer(ptr, TTypedPointer{&target, nullptr});

    // A wrong kind is not the same as nil: Null given to InterfaceAssigned is a status, not False.
    // For Assigned, the integer 5 gives eInvalidOperation, while an argument without a value gives
    // eInvalidParameter.
    const struct {
        UnicodeStringView Name;
        TArg Arg;
        UnicodeString Expected;
    } cases[] = {
        {u"ObjectAssigned", TArg(obj), u"True"},
        {u"ObjectAssigned", TArg(nilObj), u"False"},
        {u"ClassAssigned", TArg(cls), u"True"},
        {u"PointerAssigned", TArg(ptr), u"True"},
        {u"InterfaceAssigned", Variant(u"Null"), u"status " + Rtl::IntToStr(static_cast<int>(eInvalidParameter))},
        {u"Assigned", TArg(obj), u"True"},       // decided at run time: the argument's kind is open
        {u"Assigned", TArg(nilObj), u"False"},
        {u"Assigned", I32(5), u"status " + Rtl::IntToStr(static_cast<int>(eInvalidOperation))},
        {u"Assigned", Status(sNoValue), u"status " + Rtl::IntToStr(static_cast<int>(eInvalidParameter))},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(Text(Ask<bool>(L.Call(c.Name, {c.Arg})))), U8(c.Expected)) << U8(c.Name);

    // An argument of a declared reference kind compiles into the typed test, which takes it over.
    TBoxedValue nilIntf;
    // The cast gives the null pointer its interface type. The box is then of interface kind though
    // empty, which is why the typed test below answers False and not a status.
    SetInterface(nilIntf, static_cast<Rtl::IInterface*>(nullptr));
    const struct {
        TBoxedValueKind Kind;
        const TBoxedValue& Value;
        const char* Class;
        const char* Expected;
    } typed[] = {{bxObject, obj, "TObjectAssignedFunction", "True"},
                 {bxClass, cls, "TClassAssignedFunction", "True"},
                 {bxPointer, ptr, "TPointerAssignedFunction", "True"},
                 {bxInterface, nilIntf, "TInterfaceAssignedFunction", "False"}};
    for (const auto& t : typed) {
        // The same boxes as before, but now with a declared kind and not marked constant, so the
        // choice can be made at compile time and the call still stays a call.
        TArg arg(t.Value, sOk, false, t.Kind);
        IPtr<IValueProvider> p = L.Call(u"Assigned", {arg});
        // The class of the binding is what reveals which typed test was chosen. The assertion has
        // to stop here, since the next line dereferences the pointer.
        auto* binding = dynamic_cast<CodeEval::TAbstractFunction*>(p.get());
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(U8(binding->ClassName()), t.Class);
        EXPECT_EQ(U8(Text(Ask<bool>(p))), t.Expected) << t.Class;
        // Counts compilation and evaluation together: choosing the typed test must not cost a
        // second evaluation of the argument.
        EXPECT_EQ(arg.Provider->Calls, 1) << t.Class;
    }
    // A constant argument folds the call when optimising.
    IPtr<IValueProvider> folded = L.Call(u"Assigned", {TArg(obj, sOk, true, bxObject)}, true);
    // After folding, what is left is no longer a function binding, yet it must give the same
    // answer.
    EXPECT_FALSE(dynamic_cast<CodeEval::TAbstractFunction*>(folded.get()));
    EXPECT_EQ(U8(Text(Ask<bool>(folded))), "True");
}

TEST_F(ValueTests, CatchFloatE)
{
    // 2.5 is exact in binary, so plain equality is enough for a value that passes through
    // unchanged.
    const auto plain = Ask<double>(L.Call(u"CatchFloatE", {Ext(2.5)}));
    EXPECT_EQ(plain.Status, sOk);
    EXPECT_EQ(plain.Value, 2.5);
    EXPECT_EQ(Ask<double>(L.Call(u"CatchFloatE", {Status(eprOverFlow)})).Status, eprOverFlow);
    // An exception from the argument becomes a status here, unlike the overflow status above,
    // which is handed on as it is.
    EXPECT_EQ(Ask<double>(L.Call(u"CatchFloatE", {TArg::Raising([] { Rtl::Raise<Rtl::EZeroDivide>(Rtl::SZeroDivide); })})).Status,
              eInvalidOperation);
    EXPECT_EQ(Ask<double>(L.Call(u"CatchFloatE", {TArg::Raising([] { Rtl::Raise<Rtl::EIntOverflow>(Rtl::SIntOverflow); })})).Status,
              eInvalidOperation);
    // The limit of the catching: a conversion error is not turned into a status but leaves the
    // call with its message intact.
    EXPECT_EQ(TestSupport::RaisedMessage<Rtl::EConvertError>([&] {
                  Ask<double>(L.Call(u"CatchFloatE", {TArg::Raising([] { Rtl::Raise<Rtl::EConvertError>(u"other"); })}));
              }),
              u"other");
}

TEST_F(ValueTests, EncodeDateTime)
{
    // A TDateTime counts days, so 500 ms is 500 / 86400000 of one.
    const double halfSecond = 500.0 / Rtl::MSecsPerDay;
    // Fields left out count as the first month, the first day and midnight: {2024} gives 45292,
    // the same day as {2024, 1, 1}, and 18 hours add 0.75. Numbers that fit 16 bits but name no
    // date or time, such as month 13 or hour 24, give eInvalidOperation; 70000 and -1 do not fit
    // and give eInvalidParameter.
    const struct {
        std::vector<int32_t> Fields;
        TProviderResult Status;
        double Value;
    } cases[] = {
        {{2024}, sOk, 45292},
        {{2024, 5, 6}, sOk, Rtl::EncodeDate(2024, 5, 6)},
        {{2024, 1, 1, 0, 0, 0, 500}, sOk, 45292 + halfSecond},
        {{2024, 1, 1, 18}, sOk, 45292.75},
        {{1899, 12, 29, 6}, sOk, -1.25},   // before the epoch the time counts away from zero
        {{2023, 2, 29}, eInvalidOperation, 0},
        {{2024, 2, 29, 24}, eInvalidOperation, 0},
        {{2024, 13}, eInvalidOperation, 0},
        {{0}, eInvalidOperation, 0},
        {{70000}, eInvalidParameter, 0},
        {{2024, -1}, eInvalidParameter, 0},
    };
    for (const auto& c : cases) {
        std::vector<TArg> args;
        for (int32_t f : c.Fields) args.push_back(I32(f));
        const auto a = Ask<double>(L.Call(u"EncodeDateTime", args));
        EXPECT_EQ(a.Status, c.Status) << c.Fields[0] << " with " << c.Fields.size() << " fields";
        // The 0 in the failing rows is a filler and is not compared. The tolerant comparison
        // allows for rounding in sums such as 45292 + halfSecond.
        if (a.Status == sOk) { EXPECT_DOUBLE_EQ(a.Value, c.Value) << c.Fields[0]; }
    }
    // The status of a field is not passed on: a missing value is reported as a bad parameter.
    EXPECT_EQ(Ask<double>(L.Call(u"EncodeDateTime", {Status(sNoValue)})).Status, eInvalidParameter);
}

TEST_F(ValueTests, EncodeFiletime)
{
    auto fileTime = [&](std::vector<int32_t> Fields) {
        std::vector<TArg> args;
        for (int32_t f : Fields) args.push_back(I32(f));
        return Ask<uint64_t>(L.Call(u"EncodeFiletime", args));
    };
    constexpr uint64_t Unix1970 = 116444736000000000u;   // 1970-01-01 in 100 ns ticks since 1601
    // 3600 seconds of 10,000,000 ticks.
    constexpr uint64_t Hour = 36000000000u;

    InZone("UTC0", [&] {
        const auto epoch = fileTime({1970, 1, 1, 0, 0, 0, 0});
        EXPECT_EQ(epoch.Status, sOk);
        EXPECT_EQ(epoch.Value, Unix1970);
        // One millisecond after the start of the count is 10000 ticks, which pins both the origin
        // and the unit.
        EXPECT_EQ(fileTime({1601, 1, 1, 0, 0, 0, 1}).Value, 10000u);
        // 1000 milliseconds are refused, not carried into the next second.
        EXPECT_EQ(fileTime({1970, 1, 1, 0, 0, 0, 1000}).Status, eInvalidOperation);
        EXPECT_EQ(fileTime({1600, 12, 31, 0, 0, 0, 0}).Status, eInvalidOperation);
        EXPECT_EQ(fileTime({2023, 2, 29, 0, 0, 0, 0}).Status, eInvalidOperation);
        EXPECT_EQ(fileTime({70000, 1, 1, 0, 0, 0, 0}).Status, eInvalidParameter);
    });
    // Local time by the date's own daylight-saving rule: UTC+1 in winter, UTC+2 in summer.
    InZone("CET-1CEST,M3.5.0,M10.5.0/3", [&] {
        // At UTC+1, 01:00 local time is midnight UTC, the same instant as the epoch above.
        EXPECT_EQ(fileTime({1970, 1, 1, 1, 0, 0, 0}).Value, Unix1970);
        const auto summer = fileTime({1970, 7, 1, 2, 0, 0, 0});
        EXPECT_EQ(summer.Status, sOk);
        // 1 July is 181 days after 1 January 1970 (31+28+31+30+31+30), and 02:00 at UTC+2 is
        // midnight UTC.
        EXPECT_EQ(summer.Value, Unix1970 + 181 * 24 * Hour);
    });

    // A local time the clocks pass twice gives the first of its two
    // instants, one they skip the offset before the change: whatever
    // conversion came before (a summer time, a winter time, either of these).
    const struct {
        const char* Zone;
        std::vector<int32_t> Summer, Winter, Twice, Skipped;
        // Whole hours only; the checks add the half hour. For example 480552 is 20023 days of 24
        // hours, 2024-10-27 00:00 UTC, and with the half hour 00:30.
        uint64_t TwiceUtc, SkippedUtc;   // hours since 1970
    } zones[] = {
        // 2024-10-27 02:30 is 00:30 UTC (summer time); 2024-03-31 02:30 is 01:30 UTC.
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2024, 7, 1, 12, 0, 0, 0}, {2024, 1, 15, 12, 0, 0, 0},
         {2024, 10, 27, 2, 30, 0, 0}, {2024, 3, 31, 2, 30, 0, 0}, 480552, 475513},
        // 2024-11-03 01:30 is 05:30 UTC (daylight time); 2024-03-10 02:30 is 07:30 UTC.
        {"EST5EDT,M3.2.0,M11.1.0", {2024, 7, 1, 12, 0, 0, 0}, {2024, 1, 15, 12, 0, 0, 0},
         {2024, 11, 3, 1, 30, 0, 0}, {2024, 3, 10, 2, 30, 0, 0}, 480725, 475015},
    };
    for (const auto& z : zones) {
        InZone(z.Zone, [&] {
            for (const auto* before : {&z.Summer, &z.Winter, &z.Twice, &z.Skipped, &z.Winter}) {
                // An assertion in the lambda leaves only the lambda, so a failure here ends this
                // zone and the loop goes on to the next.
                ASSERT_EQ(fileTime(*before).Status, sOk);
                EXPECT_EQ(fileTime(z.Twice).Value, Unix1970 + z.TwiceUtc * Hour + Hour / 2) << z.Zone << " after " << (*before)[1];
                // The preceding conversion is repeated, because the check of Twice was itself a
                // conversion and would otherwise be the one that came before Skipped.
                ASSERT_EQ(fileTime(*before).Status, sOk);
                EXPECT_EQ(fileTime(z.Skipped).Value, Unix1970 + z.SkippedUtc * Hour + Hour / 2) << z.Zone << " after " << (*before)[1];
            }
        });
    }
}
