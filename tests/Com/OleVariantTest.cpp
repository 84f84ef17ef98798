// OleVariant: conversions with their errors, comparison rules, by-ref
// variants, arrays and copy semantics.
#include "support/Raised.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "Com/OleVariant.h"
#include "Rtl/DateTime.h"
#include "Rtl/Strings.h"

using namespace Com;
using Rtl::Currency;

using TestSupport::RaisedMessage;

namespace {

// Outcome picks one of these overloads by the result type of its callable, so results of different
// types can be compared as text. A callable must therefore return one of these types exactly or
// convert to one without ambiguity.
std::string Show(const UnicodeString& s) { return Rtl::ToUtf8(s); }
std::string Show(const AnsiString& s) { return Rtl::ToUtf8(Rtl::AnsiToUnicode(s)); }
std::string Show(bool b) { return b ? "true" : "false"; }
std::string Show(int32_t i) { return std::to_string(i); }
std::string Show(int64_t i) { return std::to_string(i); }
std::string Show(uint64_t i) { return std::to_string(i); }
// Shows the raw count of ten-thousandths, so Currency{15000} becomes "cy15000" and cannot be
// mistaken for an integer.
std::string Show(Currency c) { return "cy" + std::to_string(c.raw); }
std::string Show(double d)
{
    // Seventeen significant digits tell apart two different doubles. This is why 0.1f, once
    // widened, shows as 0.10000000149011612 and not as 0.1.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// The result of f as text, or "!" and the class name of what it raised.
template <class F>
std::string Outcome(F&& f)
{
    try {
        return Show(f());
    } catch (const Rtl::ERaise& e) {
        // Just the class name is kept; tests that care about the wording use RaisedMessage.
        // Exceptions other than ERaise pass through and fail the test.
        return "!" + Rtl::ToUtf8(e.Object()->ClassName());
    }
}

const std::string Cast = "!EVariantTypeCastError";
const std::string Over = "!EVariantOverflowError";

// A second interface beside IDispatch, so a test can query back to it and compare pointers.
struct ITest : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{5B1E7C52-3D0A-4E61-9C0B-6A8E2F4D1A77}");
};

// Counts destructor runs; the test that reads it sets it to 0 first.
int destroyed = 0;

// Implements IDispatch as well, so that a variant holding it as VT_UNKNOWN can be converted to
// VT_DISPATCH.
class TDispObject : public Rtl::TInterfacedObject, public ITest, public IDispatch {
    RTL_CLASS(TDispObject, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ITest, IDispatch)
public:
    ~TDispObject() override { ++destroyed; }
};

}  // namespace

TEST(OleVariant, ConversionTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const OleVariant arr = VarArrayCreate({0, 1}, VT_I4);
    // One source value with the expected outcome of AsString, AsInteger, AsDouble and AsBoolean,
    // in that order.
    struct Row {
        OleVariant V;
        std::string Str, Int, Dbl, Bool;
    };
    // Fractions round half to even on the way to an integer: 2.5 gives 2, 3.5 gives 4, and
    // Currency{15000}, which is 1.5, gives 2. True counts as -1. A number outside the target's
    // range is an overflow, while text that is no number is a cast error. Empty converts to zero,
    // false or empty text, but an empty string has no numeric value, and Null converts to nothing.
    // "$1F" is read as hexadecimal 31 for numbers yet refused as a Boolean.
    const Row rows[] = {
        {OleVariant(), "", "0", "0", "false"},
        {OleVariant::Null(), Cast, Cast, Cast, Cast},
        {true, "True", "-1", "-1", "true"},
        {false, "False", "0", "0", "false"},
        {int8_t(-5), "-5", "-5", "-5", "true"},
        {uint8_t(200), "200", "200", "200", "true"},
        {int16_t(-300), "-300", "-300", "-300", "true"},
        {uint16_t(65535), "65535", "65535", "65535", "true"},
        {INT32_MIN, "-2147483648", "-2147483648", "-2147483648", "true"},
        {UINT32_MAX, "4294967295", Over, "4294967295", "true"},
        {INT64_MAX, "9223372036854775807", Over, "9.2233720368547758e+18", "true"},
        {UINT64_MAX, "18446744073709551615", Over, "1.8446744073709552e+19", "true"},
        {OleVariant::Int(7), "7", "7", "7", "true"},
        {OleVariant::UInt(8), "8", "8", "8", "true"},
        {0.1f, "0.1", "0", "0.10000000149011612", "true"},
        {2.5, "2.5", "2", "2.5", "true"},
        {3.5, "3.5", "4", "3.5", "true"},
        {-2.5, "-2.5", "-2", "-2.5", "true"},
        {0.0, "0", "0", "0", "false"},
        {1e10, "10000000000", Over, "10000000000", "true"},
        {nan, "NAN", Over, "nan", "true"},
        {Currency{15000}, "1.5", "2", "1.5", "true"},
        {Currency{25000}, "2.5", "2", "2.5", "true"},
        {Currency{-5}, "-0.0005", "0", "-0.00050000000000000001", "true"},
        {u"42", "42", "42", "42", "true"},
        {u"12.5", "12.5", "12", "12.5", "true"},
        {u"$1F", "$1F", "31", "31", Cast},
        {u"abc", "abc", Cast, Cast, Cast},
        {u"TRUE", "TRUE", Cast, Cast, "true"},
        {u"false", "false", Cast, Cast, "false"},
        {u"", "", Cast, Cast, Cast},
        {OleVariant::UString(u"-7"), "-7", "-7", "-7", "true"},
        {OleVariant::String("\xE9"), "\xC3\xA9", Cast, Cast, Cast},
        {OleVariant::Error(5), Cast, Cast, Cast, Cast},
        {Rtl::IPtr<Rtl::IInterface>(), Cast, Cast, Cast, Cast},
        {arr, Cast, Cast, Cast, Cast},
    };
    for (const auto& r : rows) {
        // The rows share the checks below, so the trace names the type and text of the one that
        // failed.
        SCOPED_TRACE(Rtl::ToUtf8(VarTypeAsText(r.V.VarType())) + " " + r.Str);
        EXPECT_EQ(Outcome([&] { return r.V.AsString(); }), r.Str);
        EXPECT_EQ(Outcome([&] { return r.V.AsInteger(); }), r.Int);
        EXPECT_EQ(Outcome([&] { return r.V.AsDouble(); }), r.Dbl);
        EXPECT_EQ(Outcome([&] { return r.V.AsBoolean(); }), r.Bool);
    }
}

TEST(OleVariant, NullAndEmptyRules)
{
    // VarToStr is the lenient way to text: Null gives an empty string here, where AsString raises.
    EXPECT_EQ(VarToStr(OleVariant::Null()), u"");
    EXPECT_EQ(VarToStr(OleVariant()), u"");
    // The message names both the source type and the target type.
    EXPECT_EQ(RaisedMessage([] { OleVariant::Null().AsInteger(); }),
              u"Could not convert variant of type (Null) into type (Integer)");
    EXPECT_EQ(RaisedMessage([] { OleVariant::Null().AsString(); }),
              u"Could not convert variant of type (Null) into type (UnicodeString)");
    EXPECT_EQ(RaisedMessage([] { OleVariant(u"abc").AsDouble(); }),
              u"Could not convert variant of type (OleStr) into type (Double)");
    EXPECT_EQ(Outcome([] { return OleVariant().AsCurrency(); }), "cy0");
    EXPECT_EQ(Outcome([] { return OleVariant().AsDateTime(); }), "0");
    // Empty gives a null interface instead of an error.
    EXPECT_EQ(OleVariant().AsInterface(), nullptr);
    EXPECT_EQ(Outcome([] { return OleVariant::Null().AsCurrency(); }), Cast);
    EXPECT_EQ(Outcome([] { return OleVariant::Null().AsAnsiString(); }), Cast);
}

TEST(OleVariant, OverflowAtTheBoundsOfEachTarget)
{
    struct Row {
        OleVariant V;
        VARTYPE To;
        std::string Expected;   // AsString of the result, or the error
    };
    // The rows sit on both sides of each limit. Rounding comes before the range check: -0.5
    // becomes 0 and fits a byte, -1.5 becomes -2 and does not. For Currency, 922337203685477 times
    // 10000 still fits in 64 bits, and 922337203685478 does not. The double 9.2233720368547758e18
    // is 2 to the 63rd, one more than the largest Int64.
    const Row rows[] = {
        {int64_t(INT32_MAX), VT_I4, "2147483647"},
        {int64_t(INT32_MAX) + 1, VT_I4, Over},
        {int64_t(INT32_MIN) - 1, VT_INT, Over},
        {-1, VT_UI4, Over},
        {-1, VT_UI8, Over},
        {UINT64_MAX, VT_I8, Over},
        {UINT64_MAX, VT_UI8, "18446744073709551615"},
        {-129, VT_I1, Over},
        {-128, VT_I1, "-128"},
        {255, VT_UI1, "255"},
        {256, VT_UI1, Over},
        {65536, VT_UI2, Over},
        {-32769, VT_I2, Over},
        {-0.5, VT_UI1, "0"},
        {-1.5, VT_UI1, Over},
        {9.2233720368547758e18, VT_I8, Over},
        {1e300, VT_R4, Over},
        {int64_t(922337203685477), VT_CY, "922337203685477"},
        {int64_t(922337203685478), VT_CY, Over},
        {1e15, VT_CY, Over},
        {UINT64_MAX, VT_R8, "1.84467440737096E19"},
        {1e7, VT_DATE, Over},
        {u"300", VT_UI1, Over},
        {u"x", VT_I4, Cast},
        {3, VT_BOOL, "True"},
        {u"7", VT_ERROR, Cast},
        {7, VT_ERROR, Cast},   // an error code has no text
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(Rtl::ToUtf8(VarTypeAsText(r.V.VarType())) + " to " + Rtl::ToUtf8(VarTypeAsText(r.To)));
        EXPECT_EQ(Outcome([&] {
                      // Conversion and reading as text share one Outcome, so an error from either
                      // step is what the row sees. In the last row the conversion succeeds and
                      // AsString raises.
                      OleVariant c = VarAsType(r.V, r.To);
                      EXPECT_EQ(c.VarType(), r.To);
                      return c.AsString();
                  }),
                  r.Expected);
    }
    EXPECT_EQ(RaisedMessage([] { OleVariant(INT64_MAX).AsInteger(); }),
              u"Overflow while converting variant of type (Int64) into type (Integer)");
    // Shows that the conversion to VT_ERROR itself works, which the last row above cannot tell.
    EXPECT_EQ(VarAsType(7, VT_ERROR).VError(), 7);
    // The largest UInt64 must come through digit for digit, so the text cannot pass through a
    // double; one more is an overflow.
    EXPECT_EQ(Outcome([] { return OleVariant(u"18446744073709551615").AsUInt64(); }), "18446744073709551615");
    EXPECT_EQ(Outcome([] { return OleVariant(u"18446744073709551616").AsUInt64(); }), Over);
    EXPECT_EQ(Outcome([] { return OleVariant(UINT64_MAX).AsUInt64(); }), "18446744073709551615");
    EXPECT_EQ(Outcome([] { return OleVariant(-1).AsUInt64(); }), Over);
    EXPECT_EQ(Outcome([] { return OleVariant(u"-9223372036854775808").AsInt64(); }), "-9223372036854775808");
}

TEST(OleVariant, DatesAsTextAndBack)
{
    struct Row {
        double Date;
        const char16_t* Text;
    };
    // The whole part counts days from 12/30/1899 and the fraction is the time of day. The fraction
    // runs forward even before that day: -1.25 is 12/29/1899, a quarter of the day in, so 06:00. A
    // midnight time is left out of the text. The text stops at seconds, so a new row needs a date
    // on a whole second to survive the round trip.
    const Row rows[] = {
        {36526.0, u"01/01/2000"},
        {36526.5, u"01/01/2000 12:00:00"},
        {0.0, u"12/30/1899"},
        {-1.25, u"12/29/1899 06:00:00"},
        {45000.75 + 1.0 / 86400, u"03/15/2023 18:00:01"},
    };
    for (const auto& r : rows) {
        OleVariant d = OleVariant::Date(r.Date);
        EXPECT_EQ(d.AsString(), r.Text);
        EXPECT_EQ(d.AsDateTime(), r.Date);
        // Reading the text back may differ in the last bits of the fraction, hence the tolerance.
        EXPECT_NEAR(OleVariant(r.Text).AsDateTime(), r.Date, 1e-9) << Rtl::ToUtf8(r.Text);
        EXPECT_TRUE(OleVariant(r.Text).ChangeType(VT_DATE) == d);
    }
    // A time alone falls on day zero: half a day plus half an hour, which is 1/48 of a day.
    EXPECT_NEAR(OleVariant(u"12:30").AsDateTime(), 0.5 + 1.0 / 48, 1e-9);
    EXPECT_NEAR(OleVariant(u"1:00 PM").AsDateTime(), 13.0 / 24, 1e-9);
    // Text that is a plain number is taken as the day count itself.
    EXPECT_EQ(OleVariant(u"36526.25").AsDateTime(), 36526.25);
    // Without a year the date falls in the current year, as StrToDateTime reads it.
    uint16_t year, month, day;
    Rtl::DecodeDate(Rtl::Date(), year, month, day);
    EXPECT_EQ(OleVariant(u"01/01").AsDateTime(), Rtl::EncodeDate(year, 1, 1));
    // The whole text must make sense: month 13, hour 25, an unknown suffix, a word and an empty
    // string are each refused.
    for (const char16_t* bad : {u"13/01/2000", u"01/01/2000 10:00 XM", u"25:00", u"1:00 XM", u"today", u""})
        EXPECT_EQ(Outcome([&] { return OleVariant(bad).AsDateTime(); }), Cast) << Rtl::ToUtf8(bad);
}

TEST(OleVariant, FormatArguments)
{
    OleVariant i = 42, s = u"x", d = 2.5, n = OleVariant::Null();
    // An integer variant serves both %d and %s, and Null prints as empty text instead of raising.
    EXPECT_EQ(Rtl::Format(u"%d|%s|%.1f|%s|[%s]", {VarRec(i), VarRec(s), VarRec(d), VarRec(i), VarRec(n)}),
              u"42|x|2.5|42|[]");
    // The type mismatch is found by Format, so its error is EConvertError and not a variant error.
    EXPECT_EQ(Outcome([&] { return Rtl::Format(u"%d", {VarRec(s)}); }), "!EConvertError");
}

TEST(OleVariant, TypeNames)
{
    struct {
        VARTYPE Type;
        const char16_t* Name;
    } const rows[] = {
        {VT_EMPTY, u"Empty"},     {VT_I2, u"Smallint"},      {VT_I4, u"Integer"},
        {VT_BSTR, u"OleStr"},     {VT_BOOL, u"Boolean"},     {VT_I1, u"ShortInt"},
        {VT_UI4, u"Cardinal"},    {VT_UI8, u"UInt64"},       {varString, u"String"},
        {varUString, u"UnicodeString"}, {15, u"$000F"},      {VT_INT, u"$0016"},
        {VT_ARRAY | VT_VARIANT, u"Array Variant"}, {VT_BYREF | VT_R8, u"ByRef Double"},
    };
    // A type without a name of its own is shown as a dollar sign and four hexadecimal digits: 15
    // gives $000F. VT_INT is one of these, although variants can hold it. The array and by-ref
    // flags become prefixes to the element's name.
    for (const auto& r : rows) EXPECT_EQ(VarTypeAsText(r.Type), r.Name);
}

TEST(OleVariant, AnsiAndUnicodeStrings)
{
    // The euro sign is U+20AC in Unicode and byte 0x80 in the ANSI code page, so a conversion that
    // merely widened or cut the character would fail here.
    OleVariant euro(u"\u20AC");
    EXPECT_EQ(euro.AsAnsiString(), "\x80");
    EXPECT_EQ(OleVariant::String("\x80").AsString(), u"\u20AC");
    EXPECT_EQ(euro.ChangeType(varString).VString(), "\x80");
    EXPECT_EQ(OleVariant(12).AsAnsiString(), "12");
    // Both other string kinds become VT_BSTR; a value that is not a string keeps its type.
    OleVariant ole = OleVariant::UString(u"x").ToOleCompatible();
    EXPECT_EQ(ole.VarType(), VT_BSTR);
    EXPECT_EQ(OleVariant::String("y").ToOleCompatible().VOleStr(), u"y");
    EXPECT_EQ(OleVariant(5).ToOleCompatible().VarType(), VT_I4);
}

namespace {

// "<", "=", ">" from the operators, or the class of what they raised.
std::string Relation(const OleVariant& a, const OleVariant& b)
{
    return Outcome([&] {
        // Equality is asked first, and a < b is evaluated just for unequal values. An error from
        // either operator ends up as the outcome.
        bool eq = a == b;
        // The two operators must agree on every pair that reaches this line.
        EXPECT_EQ(a != b, !eq);
        return UnicodeString(eq ? u"=" : a < b ? u"<" : u">");
    });
}

}  // namespace

TEST(OleVariant, ComparisonAcrossTypes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        OleVariant A, B;
        std::string Expected;
    };
    // Integers are compared with doubles exactly: 9007199254740993 is 2 to the 53rd plus 1 and
    // would look equal if it were first turned into a double. Signed and unsigned values do not
    // wrap, so UINT64_MAX is above -1. Text against a number compares as a number, and text
    // against text by character code, which puts "a" after "B". Empty acts as 0, empty text or
    // False; Null equals Null and sorts below the values tried here. True is above False, although
    // it equals -1. Errors, interfaces and arrays cannot be compared.
    const Row rows[] = {
        {1, 1.0, "="},
        {int16_t(2), int64_t(3), "<"},
        {UINT64_MAX, int64_t(-1), ">"},
        {UINT64_MAX, 18446744073709551616.0, "<"},
        {int64_t(9007199254740993), 9007199254740992.0, ">"},
        {Currency{1000}, 0.1, "="},
        {Currency{10000}, 1, "="},
        {Currency{5000}, int64_t(1), "<"},
        {OleVariant::Date(2.0), 2, "="},
        {u"10", 9, ">"},
        {9, u"10", "<"},
        {u"1.5", Currency{15000}, "="},
        {u"abc", 1, Cast},
        {u"a", u"B", ">"},
        {u"A", OleVariant::String("A"), "="},
        {OleVariant::String("\x80"), u"\u20AC", "="},
        {OleVariant::String("\x80"), OleVariant::String("a"), ">"},
        {u"ab", u"abc", "<"},
        {OleVariant::Null(), OleVariant::Null(), "="},
        {OleVariant::Null(), 0, "<"},
        {u"", OleVariant::Null(), ">"},
        {OleVariant(), 0, "="},
        {OleVariant(), u"", "="},
        {OleVariant(), u"a", "<"},
        {OleVariant(), OleVariant(), "="},
        {true, false, ">"},
        {OleVariant(), true, "<"},
        {true, -1, "="},
        {true, u"true", "="},
        {false, u"x", Cast},
        {-0.0, 0.0, "="},
        {OleVariant::Error(1), 1, "!EVariantInvalidOpError"},
        {Rtl::IPtr<Rtl::IInterface>(), Rtl::IPtr<Rtl::IInterface>(), "!EVariantInvalidOpError"},
        {VarArrayOf({1}), VarArrayOf({1}), "!EVariantInvalidOpError"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(Rtl::ToUtf8(VarTypeAsText(r.A.VarType())) + " vs " + Rtl::ToUtf8(VarTypeAsText(r.B.VarType())));
        EXPECT_EQ(Relation(r.A, r.B), r.Expected);
    }
    // NaN is unequal to everything and cannot be ordered.
    EXPECT_FALSE(OleVariant(nan) == OleVariant(nan));
    // Equality with NaN gives an answer without raising; only the ordering below raises, and it
    // does so with EInvalidOp, not a variant error.
    EXPECT_TRUE(OleVariant(nan) != OleVariant(1));
    EXPECT_EQ(Outcome([&] { return OleVariant(nan) < OleVariant(1); }), "!EInvalidOp");
}

TEST(OleVariant, CompareValueKeepsEmptyAndNullApart)
{
    using enum TVariantRelationship;
    // The == operator calls this pair equal. VarCompareValue does not, and it says not equal
    // instead of giving an order.
    EXPECT_EQ(VarCompareValue(OleVariant(), 0), vrNotEqual);
    EXPECT_EQ(VarCompareValue(0, OleVariant()), vrNotEqual);
    EXPECT_EQ(VarCompareValue(OleVariant(), OleVariant()), vrEqual);
    EXPECT_EQ(VarCompareValue(OleVariant::Null(), OleVariant::Null()), vrEqual);
    // With the operators Null sorts below a number; here the pair has no order.
    EXPECT_EQ(VarCompareValue(OleVariant::Null(), 1), vrNotEqual);
    EXPECT_EQ(VarCompareValue(1, 2.5), vrLessThan);
    EXPECT_EQ(VarCompareValue(u"b", u"a"), vrGreaterThan);
    EXPECT_EQ(VarCompareValue(u"7", 7), vrEqual);
}

TEST(OleVariant, ByRefReadsAndWritesThrough)
{
    // ref reads and writes target itself, so target has to outlive it.
    OleVariant target = 5;
    OleVariant ref = OleVariant::ByRef(target);
    EXPECT_TRUE(ref.IsByRef());
    EXPECT_EQ(ref.VarType(), VT_I4 | VT_BYREF);
    EXPECT_EQ(ref.AsString(), u"5");
    EXPECT_TRUE(ref == OleVariant(5));
    // The reference follows a change of type as well as of value: its type is worked out from the
    // target each time.
    target = u"x";
    EXPECT_EQ(ref.VarType(), VT_BSTR | VT_BYREF);
    EXPECT_EQ(ref.VOleStr(), u"x");
    // A reference to a reference, and then a copy of that, still lead to target, as the write
    // through Deref shows.
    OleVariant refToRef = OleVariant::ByRef(ref);
    OleVariant copy = refToRef;
    copy.Deref() = 7;
    EXPECT_EQ(target.VarType(), VT_I4);
    EXPECT_EQ(target.AsInteger(), 7);
    EXPECT_EQ(VarTypeAsText(ref.VarType()), u"ByRef Integer");
    // Conversions name the type that is referred to.
    target = OleVariant::Null();
    EXPECT_EQ(RaisedMessage([&] { ref.AsInteger(); }),
              u"Could not convert variant of type (Null) into type (Integer)");
    // Arrays store the value, not the reference.
    OleVariant arr = VarArrayOf({ref});
    // The array took the Null that target held when it was built, so this later change must not
    // show in it.
    target = 1;
    EXPECT_TRUE(VarArrayGet(arr, {0}).IsNull());
}

TEST(OleVariant, SafeArrayBoundsAndElements)
{
    // The bounds come in pairs of low and high, one pair per dimension: 1 to 3 and 0 to 1, so 3
    // times 2 makes 6 elements.
    OleVariant a = VarArrayCreate({1, 3, 0, 1}, VT_I4);
    EXPECT_EQ(a.VarType(), VT_ARRAY | VT_I4);
    EXPECT_EQ(VarArrayDimCount(a), 2);
    // Dimensions are numbered from 1 here, whatever the index bounds are.
    EXPECT_EQ(VarArrayLowBound(a, 1), 1);
    EXPECT_EQ(VarArrayHighBound(a, 1), 3);
    EXPECT_EQ(VarArrayLowBound(a, 2), 0);
    EXPECT_EQ(VarArrayHighBound(a, 2), 1);
    EXPECT_EQ(a.VArray().Count(), 6u);
    EXPECT_EQ(VarArrayGet(a, {2, 1}).VarType(), VT_I4);   // typed zero
    // The value is converted to the element type on the way in, so the text "12" is stored as the
    // integer 12.
    VarArrayPut(a, u"12", {3, 1});
    VarArrayPut(a, 4, {1, 0});
    OleVariant e = VarArrayGet(a, {3, 1});
    EXPECT_EQ(e.VarType(), VT_I4);
    EXPECT_EQ(e.AsInteger(), 12);
    EXPECT_EQ(VarArrayGet(a, {1, 0}).AsInteger(), 4);
    EXPECT_EQ(VarArrayGet(a, {2, 0}).AsInteger(), 0);

    const std::string badIndex = "!EVariantBadIndexError";
    // The index is tried above and below the first dimension, above the second, and with too few
    // positions. Dimensions 3 and 0 do not exist and give the same error.
    EXPECT_EQ(Outcome([&] { return VarArrayGet(a, {4, 0}).AsInteger(); }), badIndex);
    EXPECT_EQ(Outcome([&] { return VarArrayGet(a, {0, 0}).AsInteger(); }), badIndex);
    EXPECT_EQ(Outcome([&] { return VarArrayGet(a, {1, 2}).AsInteger(); }), badIndex);
    EXPECT_EQ(Outcome([&] { return VarArrayGet(a, {1}).AsInteger(); }), badIndex);
    EXPECT_EQ(Outcome([&] { return VarArrayLowBound(a, 3); }), badIndex);
    EXPECT_EQ(Outcome([&] { return VarArrayHighBound(a, 0); }), badIndex);
    EXPECT_EQ(RaisedMessage([&] { VarArrayPut(a, 1, {9, 9}); }), u"Variant or safe array index out of bounds");
    // Asking a plain value for a bound is an argument error, whereas its dimension count is simply
    // 0.
    EXPECT_EQ(Outcome([&] { return VarArrayLowBound(OleVariant(1), 1); }), "!EVariantInvalidArgError");
    EXPECT_EQ(VarArrayDimCount(OleVariant(1)), 0);

    // A value the element type cannot take leaves the element as it was.
    EXPECT_EQ(Outcome([&] { VarArrayPut(a, u"abc", {3, 1}); return true; }), Cast);
    EXPECT_EQ(Outcome([&] { VarArrayPut(a, INT64_MAX, {3, 1}); return true; }), Over);
    // Neither refused write above has changed the 12 stored earlier, so the conversion has to
    // succeed before the element is replaced.
    EXPECT_EQ(VarArrayGet(a, {3, 1}).AsInteger(), 12);
    EXPECT_EQ(RaisedMessage([&] { a.AsString(); }),
              u"Could not convert variant of type (Array Integer) into type (UnicodeString)");
}

TEST(OleVariant, SafeArrayCreationErrors)
{
    const std::string createError = "!EVariantArrayCreateError";
    // Gives the element count as text, or the error class. The cast to int64_t selects one Show
    // overload.
    auto create = [](std::initializer_list<int32_t> b, VARTYPE t) {
        return Outcome([&] { return int64_t(VarArrayCreate(b, t).VArray().Count()); });
    };
    // A high bound one below the low bound is allowed and makes an empty array; {5, 3} below
    // leaves a larger gap and is refused.
    EXPECT_EQ(create({0, -1}, VT_VARIANT), "0");
    EXPECT_EQ(create({-5, 5}, VT_BSTR), "11");
    // A low bound without its high bound.
    EXPECT_EQ(create({1}, VT_I4), createError);
    EXPECT_EQ(create({5, 3}, VT_I4), createError);
    // Empty, the ANSI string type and an array type cannot be element types.
    EXPECT_EQ(create({0, 1}, VT_EMPTY), createError);
    EXPECT_EQ(create({0, 1}, varString), createError);
    EXPECT_EQ(create({0, 1}, VT_ARRAY | VT_I4), createError);
    // The range holds 2 to the 32nd elements. The count must be worked out in more than 32 bits,
    // or it would wrap to 0 and pass for an empty array.
    EXPECT_EQ(create({INT32_MIN, INT32_MAX}, VT_I4), "!EVariantOutOfMemoryError");
    OleVariant v = VarArrayOf({1, u"two", OleVariant::Null()});
    EXPECT_EQ(v.VarType(), VT_ARRAY | VT_VARIANT);
    // VarArrayOf numbers its elements from 0, so three values end at 2.
    EXPECT_EQ(VarArrayHighBound(v, 1), 2);
    EXPECT_EQ(VarArrayGet(v, {1}).VOleStr(), u"two");
    EXPECT_TRUE(VarArrayGet(v, {2}).IsNull());
    // A new element is the blank value of its type: Empty for variants, a typed string for
    // VT_BSTR.
    EXPECT_TRUE(VarArrayGet(VarArrayCreate({0, 0}, VT_VARIANT), {0}).IsEmpty());
    EXPECT_EQ(VarArrayGet(VarArrayCreate({0, 0}, VT_BSTR), {0}).VarType(), VT_BSTR);
}

TEST(OleVariant, CopiesAreIndependent)
{
    OleVariant s = u"abc";
    OleVariant s2 = s;
    s = 5;
    EXPECT_EQ(s2.VOleStr(), u"abc");
    OleVariant moved = std::move(s2);
    // Moving leaves the source Empty, a promise of this class that callers may rely on.
    EXPECT_TRUE(s2.IsEmpty());
    EXPECT_EQ(moved.VOleStr(), u"abc");
    // The reference gives the same object another name, so the next line assigns the variant to
    // itself; its string must survive.
    const OleVariant& same = moved;
    moved = same;
    EXPECT_EQ(moved.VOleStr(), u"abc");

    OleVariant a = VarArrayOf({1, 2});
    OleVariant b = a;
    // a and b must be separate after the copy, whichever of them is written first; the two writes
    // test both directions.
    VarArrayPut(a, 10, {0});
    EXPECT_EQ(VarArrayGet(a, {0}).AsInteger(), 10);
    EXPECT_EQ(VarArrayGet(b, {0}).AsInteger(), 1);
    VarArrayPut(b, 20, {1});
    EXPECT_EQ(VarArrayGet(a, {1}).AsInteger(), 2);
    // Nested arrays: the inner array is shared until one side writes.
    OleVariant outer = VarArrayOf({a});
    // outer holds its own value of a, whose first element is 10 by now. Writing 99 into inner must
    // give inner its own array and leave the one in outer alone.
    OleVariant inner = VarArrayGet(outer, {0});
    VarArrayPut(inner, 99, {0});
    EXPECT_EQ(VarArrayGet(VarArrayGet(outer, {0}), {0}).AsInteger(), 10);
}

TEST(OleVariant, InterfacesAreCountedAndConverted)
{
    destroyed = 0;
    {
        // obj, u, copy and d each come to hold a reference to one object; the steps below drop
        // them one by one.
        Rtl::IPtr<ITest> obj(new TDispObject);
        OleVariant u = Rtl::IPtr<Rtl::IInterface>(obj);
        EXPECT_EQ(u.VarType(), VT_UNKNOWN);
        OleVariant copy = u;
        OleVariant d = u.ChangeType(VT_DISPATCH);
        EXPECT_EQ(d.VarType(), VT_DISPATCH);
        EXPECT_NE(d.VDispatch(), nullptr);
        // Going to VT_DISPATCH and back must lead to the same object, so the queried ITest pointer
        // equals obj.
        EXPECT_EQ(d.ChangeType(VT_UNKNOWN).AsInterface().Query<ITest>(), obj);
        EXPECT_EQ(Outcome([&] { return u.AsInteger(); }), Cast);
        obj = nullptr;
        u.Clear();
        EXPECT_TRUE(u.IsEmpty());
        // copy and d still hold the object after obj and u have let go.
        EXPECT_EQ(destroyed, 0);
        // Overwriting with a number releases the reference in copy, which leaves d as the last
        // holder.
        copy = 1;
        EXPECT_EQ(destroyed, 0);
    }
    // d released the object at the end of the block. A count of 0 would mean a leaked reference, a
    // count above 1 a double release.
    EXPECT_EQ(destroyed, 1);
}

TEST(OleVariant, PayloadOfAnotherTypeIsRefused)
{
    // The V readers do not convert, unlike the As ones. Even a byte holding 1 is refused by
    // VInteger.
    EXPECT_EQ(Outcome([] { return OleVariant(1).VOleStr(); }), "!EVariantInvalidOpError");
    EXPECT_EQ(Outcome([] { return OleVariant(u"1").VInteger(); }), "!EVariantInvalidOpError");
    EXPECT_EQ(Outcome([] { return OleVariant(uint8_t(1)).VInteger(); }), "!EVariantInvalidOpError");
    // VDouble also takes a single-precision value; 1.5 is exact in both formats.
    EXPECT_EQ(OleVariant(1.5f).VDouble(), 1.5);
    // The omitted-argument value is an error variant with this code, not Empty.
    EXPECT_EQ(OleVariant::EmptyParam().VError(), DISP_E_PARAMNOTFOUND);
}

TEST(OleVariant, DecimalPayload)
{
    // Text in and out: scale, sign and trailing zeros kept; rounding past 28 places or 96 bits.
    struct TTextCase {
        // The largest value is 2 to the 96th minus 1, and one more is refused. Extra places are
        // rounded to 28 instead of refused, and a 5 in the 29th place rounds up. A bare leading or
        // trailing point is accepted, exponents are not, and "-0" loses its sign.
        const char16_t* In;
        const char* Out;   // nullptr: refused
    } texts[] = {
        {u"123.4500", "123.4500"}, {u"-0.001", "-0.001"}, {u"-0", "0"}, {u".5", "0.5"}, {u"7.", "7"},
        {u"79228162514264337593543950335", "79228162514264337593543950335"},
        {u"79228162514264337593543950336", nullptr}, {u"1.00000000000000000000000000005", "1.0000000000000000000000000001"},
        {u"0.12345678901234567890123456789", "0.1234567890123456789012345679"}, {u"", nullptr}, {u"-", nullptr},
        {u"1e5", nullptr}, {u"NaN", nullptr}, {u"1.2.3", nullptr},
    };
    for (const TTextCase& c : texts) {
        TDecimal d;
        const bool ok = TDecimal::TryFromText(c.In, d);
        SCOPED_TRACE(Show(UnicodeString(c.In)));
        // Must be an assertion: if a refused text were accepted, c.Out would be null in the
        // comparison below.
        ASSERT_EQ(ok, c.Out != nullptr);
        if (ok) {
            EXPECT_EQ(Show(OleVariant(d).AsString()), c.Out);
        }
    }
    TDecimal d;
    ASSERT_TRUE(TDecimal::TryFromText(u"-12345.67895", d));
    const OleVariant v(d);
    EXPECT_EQ(v.VarType(), VT_DECIMAL);
    EXPECT_DOUBLE_EQ(v.AsDouble(), -12345.67895);
    // Times 10000 this is -123456789.5, and the tie goes to the even -123456790.
    EXPECT_EQ(v.AsCurrency().raw, -123456790);   // half to even at the fifth place
    EXPECT_EQ(v.AsInteger(), -12346);
    EXPECT_EQ(Show(VarTypeAsText(v.VarType())), "Decimal");
    // Copies share the payload; comparisons are numeric.
    const OleVariant copy = v;
    // The double has no exact binary form for this value, yet the two must compare equal.
    EXPECT_TRUE(copy == OleVariant(-12345.67895));
    EXPECT_TRUE(OleVariant(int32_t{-20000}) < copy);
    // Times 10000 this is 9223372036854775807.5. The tie rounds to the even ...808, one past the
    // largest raw value, so the range has to be checked after rounding.
    ASSERT_TRUE(TDecimal::TryFromText(u"922337203685477.58075", d));
    EXPECT_EQ(Outcome([&] { return OleVariant(d).AsCurrency(); }), "!EVariantOverflowError");
    ASSERT_TRUE(TDecimal::TryFromText(u"-922337203685477.5808", d));   // the least Currency value
    EXPECT_EQ(OleVariant(d).AsCurrency().raw, INT64_MIN);
    // One ten-thousandth below the least value, so it must overflow.
    ASSERT_TRUE(TDecimal::TryFromText(u"-922337203685477.5809", d));
    EXPECT_EQ(Outcome([&] { return OleVariant(d).AsCurrency(); }), "!EVariantOverflowError");
    // Conversions into a decimal.
    EXPECT_EQ(Show(OleVariant(int64_t{-42}).ChangeType(VT_DECIMAL).AsString()), "-42");
    // Currency has four decimal places, and the decimal keeps them as its scale.
    EXPECT_EQ(Show(OleVariant(Currency{15000}).ChangeType(VT_DECIMAL).AsString()), "1.5000");
    // The short decimal form of the double is taken, not the long expansion of its binary value.
    EXPECT_EQ(Show(OleVariant(0.1).ChangeType(VT_DECIMAL).AsString()), "0.1");
    // Too large for a 64-bit integer, so the conversion cannot go through one.
    EXPECT_EQ(Show(OleVariant(1e20).ChangeType(VT_DECIMAL).AsString()), "100000000000000000000");
    EXPECT_EQ(Show(OleVariant(u"2.50").ChangeType(VT_DECIMAL).AsString()), "2.50");
    // NaN has no decimal form and counts as an overflow, while text that is no number is a cast
    // error.
    EXPECT_EQ(Outcome([] { return OleVariant(std::nan("")).ChangeType(VT_DECIMAL).AsString(); }), "!EVariantOverflowError");
    EXPECT_EQ(Outcome([] { return OleVariant(u"x").ChangeType(VT_DECIMAL).AsString(); }), "!EVariantTypeCastError");
}
