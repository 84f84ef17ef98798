// Conversions of boxed values: integers under permission bits, code page
// 1252, single characters, 8-bit text, variants, display texts, enumeration
// sets and the provider helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

using namespace Utils;
using Rtl::UnicodeString;

namespace {

// The three builders return a box by value. A text box holds a counted string block that nothing
// here releases by itself, so whoever receives it has to call ClearBoxedValue once; an integer box
// owns nothing and may simply be dropped.
TBoxedValue I32(int32_t x) { TBoxedValue v; SetInt32(v, x); return v; }
TBoxedValue US(const char16_t* x) { TBoxedValue v; SetUnicodeString(v, x); return v; }
TBoxedValue AS(const char* x) { TBoxedValue v; SetAnsiString(v, x); return v; }

TEST(BoxedToInt64, PermissionBitsAndText)
{
    // Options lists the kinds the caller permits. A signed 32-bit integer passes with no bit set,
    // Boolean, Extended and text each need their own, and the unsigned 32-bit value is refused
    // even with all bits set. Being permitted is not enough for 2.5: it has a fraction, so
    // bcoRound must be there as well. Text may start with blanks but not end with them, and $ or
    // 0x marks hexadecimal, so $1F is 1 * 16 + 15 = 31. The longest number is INT64_MAX + 1 and
    // does not fit.
    struct Case { TBoxedValue Value; uint8_t Options; TProviderResult Expected; int64_t Result; };
    TBoxedValue u32, b, e;
    SetUInt32(u32, 5);
    SetBoolean(b, true);
    SetExtended(e, 2.5);
    Case cases[] = {
        {u32, 0xFF, eprConvertError, 0},
        {I32(-5), 0, sOk, -5},
        {b, 0, eprConvertError, 0},
        {b, bcoBoolean, sOk, 1},
        {e, bcoExtended, eprConvertError, 0},
        {e, bcoExtended | bcoRound, sOk, 2},
        {US(u"  -12"), bcoText, sOk, -12},
        {US(u"$1F"), bcoText, sOk, 31},
        {US(u"0x1f"), bcoText, sOk, 31},
        {AS("42"), bcoText, sOk, 42},
        {US(u"42"), 0, eprConvertError, 0},
        {US(u"12 "), bcoText, eprConvertError, 0},
        {US(u""), bcoText, eprConvertError, 0},
        {US(u"9223372036854775808"), bcoText, eprConvertError, 0},
    };
    for (Case& c : cases) {
        int64_t r = 0;
        EXPECT_EQ(BoxedValueToInt64(c.Value, r, c.Options), c.Expected) << Rtl::ToUtf8(BoxedValueToText(c.Value));
        // The output is compared on success alone, so this test fixes nothing about r after a
        // refusal.
        if (c.Expected == sOk) { EXPECT_EQ(r, c.Result); }
        // The row owns its string block, and the failure message above still reads the value, so
        // clearing comes last.
        ClearBoxedValue(c.Value);
    }
}

TEST(BoxedToInt64, FloatRoundingAndRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case { double Value; uint8_t Options; TProviderResult Expected; int64_t Result; };
    // Rounding sends ties to the even neighbour: 2.5 gives 2 but 3.5 gives 4. Truncation goes
    // toward zero, so -2.9 gives -2. With neither bit a number passes only if it is already whole.
    // The range is lopsided for doubles: -2^63 is exactly INT64_MIN and fits, while 2^63 is one
    // above INT64_MAX. INT64_MAX itself has no exact double, so an upper check has to exclude 2^63
    // rather than compare with a converted INT64_MAX.
    const Case cases[] = {
        {2.5, bcoRound, sOk, 2}, {3.5, bcoRound, sOk, 4}, {-2.5, bcoRound, sOk, -2},
        {2.5, bcoRound | bcoTruncate, sOk, 2},
        {2.9, bcoTruncate, sOk, 2}, {-2.9, bcoTruncate, sOk, -2},
        {2.5, 0, eprConvertError, 0}, {4.0, 0, sOk, 4},
        {nan, bcoRound, eprConvertError, 0}, {inf, bcoTruncate, eprConvertError, 0}, {-inf, 0, eprConvertError, 0},
        {9.3e18, bcoRound, eprConvertError, 0}, {-9223372036854775808.0, 0, sOk, INT64_MIN},
        {9223372036854775808.0, bcoTruncate, eprConvertError, 0},
    };
    for (const Case& c : cases) {
        int64_t r = 0;
        EXPECT_EQ(FloatToInt64(c.Value, r, c.Options), c.Expected) << c.Value << " " << int(c.Options);
        if (c.Expected == sOk) { EXPECT_EQ(r, c.Result); }
    }
    uint16_t w = 0;
    // Out-of-range input must be refused, not cut to 16 bits: 70000 would become 70000 - 65536 =
    // 4464, and -1 would become 65535, the very value accepted below.
    EXPECT_EQ(BoxedValueToWord(I32(70000), w, 0), eprConvertError);
    EXPECT_EQ(BoxedValueToWord(I32(-1), w, 0), eprConvertError);
    EXPECT_EQ(BoxedValueToWord(I32(65535), w, 0), sOk);
    EXPECT_EQ(w, 65535);
}

TEST(BoxedToChar, CodePageAndLength)
{
    struct Case { TBoxedValue Value; TProviderResult Expected; uint8_t Result; };
    // The euro sign shows that the code page is consulted: U+20AC becomes the single byte 0x80,
    // which cutting off the high byte (0xAC) would get wrong. The text must hold exactly one
    // character, so "ab" fails although both letters convert.
    Case cases[] = {
        {US(u"\u00E9"), sOk, 0xE9},
        {US(u"\u20AC"), sOk, 0x80},
        {US(u"\u4E2D"), eprConvertError, 0},   // no 1252 form: the loss is refused
        {US(u"ab"), eprConvertError, 0},
        {AS("\x80"), sOk, 0x80},
    };
    for (Case& c : cases) {
        Rtl::AnsiChar r = 0;
        EXPECT_EQ(BoxedValueToAnsiChar(c.Value, r), c.Expected);
        if (c.Expected == sOk) { EXPECT_EQ(uint8_t(r), c.Result); }
        ClearBoxedValue(c.Value);
    }
    TBoxedValue ac;
    // Widening uses the same table backwards. 0xE9 keeps its number as U+00E9, but byte 0x80 has
    // to turn into U+20AC, so a plain cast would pass the first check and fail the second.
    SetAnsiChar(ac, '\xE9');
    Rtl::Char w = 0;
    EXPECT_EQ(BoxedValueToWideChar(ac, w), sOk);
    EXPECT_EQ(w, 0x00E9);
    TBoxedValue s = AS("\x80");
    EXPECT_EQ(BoxedValueToWideChar(s, w), sOk);
    EXPECT_EQ(w, 0x20AC);
    ClearBoxedValue(s);

    Rtl::AnsiString a;
    // Whole strings are treated more leniently than single characters: the loss is reported as a
    // status, yet the result is still filled, one byte for each of the three characters. Callers
    // therefore have to look at the status to learn that the text changed.
    EXPECT_EQ(UnicodeStringToAnsiString(u"a\u4E2Db", a), sStringConversionDataLoss);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], 'a');
    EXPECT_EQ(UnicodeStringToAnsiString(u"", a), sOk);
    EXPECT_TRUE(a.empty());
}

TEST(BoxedToAnsiString, PermissionBits)
{
    TBoxedValue t, c, p, e, u32, neg;
    SetBoolean(t, true);
    // Currency counts ten-thousandths, so 15000 stands for 1.5.
    SetCurrency(c, Rtl::Currency{15000});
    // The address is wider than 32 bits on purpose; the expected text AB0000FF keeps the low eight
    // hexadecimal digits and drops 1234.
    SetPointer(p, {reinterpret_cast<void*>(uintptr_t(0x1234AB0000FFull)), nullptr});
    SetExtended(e, 0.5);
    SetUInt32(u32, 1);
    SetCurrency(neg, Rtl::Currency{-99999999999999999});   // rounds up to a 16th digit
    struct Case { TBoxedValue Value; uint16_t Options; TProviderResult Expected; const char* Result; };
    // Each kind needs its own bit, and a wider one does not stand in for it: an Int32 under
    // basoInt64 is refused. An unsigned 32-bit value is refused even under basoAll. Currency is
    // written with 15 significant digits and a four-digit exponent, with a blank where a minus
    // would stand. The large negative amount is -9999999999999.9999; its 17 nines do not fit into
    // 15 digits, so the carry turns the mantissa into 1 and lifts the exponent from 12 to 13.
    Case cases[] = {
        {t, basoAll, sOk, "True"},
        {t, basoBooleanDigit, sOk, "1"},
        {t, 0, eprConvertError, ""},
        {u32, basoAll, eprConvertError, ""},
        {c, basoCurrency, sOk, " 1.50000000000000E+0000"},
        {neg, basoCurrency, sOk, "-1.00000000000000E+0013"},
        {p, basoPointer, sOk, "AB0000FF"},
        {e, basoExtended, sOk, "0.5"},
        {I32(-7), basoInt32, sOk, "-7"},
        {I32(-7), basoInt64, eprConvertError, ""},
        {US(u"\u20ACx"), basoWide, sOk, "\x80x"},
        {US(u"x"), 0, eprConvertError, ""},
    };
    for (Case& k : cases) {
        Rtl::AnsiString r;
        EXPECT_EQ(BoxedValueToAnsiString(k.Value, r, k.Options), k.Expected) << k.Result;
        if (k.Expected == sOk) { EXPECT_EQ(r, k.Result); }
        ClearBoxedValue(k.Value);
    }
    TBoxedValue zero;
    // Zero has no leading digit from which to derive an exponent, so its form is checked
    // separately: blank sign, zero mantissa, exponent +0000.
    SetCurrency(zero, Rtl::Currency{0});
    Rtl::AnsiString r;
    EXPECT_EQ(BoxedValueToAnsiString(zero, r, basoCurrency), sOk);
    EXPECT_EQ(r, " 0.00000000000000E+0000");
}

TEST(Variants, FromVariant)
{
    TBoxedValue v;
    // The last argument decides whether an empty variant is accepted. Null is a different case and
    // passes below even with false.
    EXPECT_FALSE(VariantToBoxedValue(Com::OleVariant(), v, false));
    ASSERT_TRUE(VariantToBoxedValue(Com::OleVariant(), v, true));
    EXPECT_EQ(v.VType, bxVariant);
    // A bxVariant box holds a counted reference, so it is cleared before v is filled again. The
    // UInt64 result further down owns nothing and can be overwritten directly.
    ClearBoxedValue(v);
    ASSERT_TRUE(VariantToBoxedValue(Com::OleVariant(uint32_t(7)), v, false));
    // Integers are widened by signedness: an unsigned 32-bit 7 arrives as bxUInt64, while the
    // signed 16-bit -3 arrives as bxInt32.
    EXPECT_EQ(v.VType, bxUInt64);
    EXPECT_EQ(v.VUInt64, 7u);
    ASSERT_TRUE(VariantToBoxedValue(Com::OleVariant::Null(), v, false));
    EXPECT_EQ(v.VType, bxVariant);
    ClearBoxedValue(v);
    ASSERT_TRUE(VariantToBoxedValue(Com::OleVariant::String("caf\xE9"), v, false));
    EXPECT_EQ(BoxedUnicodeString(v), u"caf\u00E9");
    ClearBoxedValue(v);
    ASSERT_TRUE(VariantToBoxedValue(Com::OleVariant(int16_t(-3)), v, false));
    EXPECT_EQ(v.VType, bxInt32);
    EXPECT_EQ(v.VInt32, -3);
}

TEST(Variants, ToVariant)
{
    TBoxedValue u;
    SetUInt32(u, 0xFFFFFFFFu);
    Com::OleVariant d;
    // Without permission bits the unsigned value is refused; with bvoAnyKind it keeps its own
    // type, VT_UI4.
    EXPECT_EQ(BoxedValueToVariant(u, d, 0), eprConvertError);
    EXPECT_EQ(BoxedValueToVariant(u, d, bvoAnyKind), sOk);
    EXPECT_EQ(d.VarType(), Com::VT_UI4);
    // An OLE integer while it fits, never with its sign changed.
    EXPECT_EQ(BoxedValueToOleVariant(u, d), sOk);
    EXPECT_EQ(d.VarType(), Com::VT_UI4);
    EXPECT_EQ(d.VUnsigned(), 0xFFFFFFFFu);
    // 0x7FFFFFFF is the largest value that still becomes VT_I4. The earlier 0xFFFFFFFF would read
    // as -1 in that type, which is why it stayed VT_UI4.
    SetUInt32(u, 0x7FFFFFFFu);
    EXPECT_EQ(BoxedValueToOleVariant(u, d), sOk);
    EXPECT_EQ(d.VarType(), Com::VT_I4);
    EXPECT_EQ(d.AsInteger(), INT32_MAX);
    TBoxedValue empty;
    SetVariant(empty, new TVariantWrapper(Com::OleVariant()));
    // bvoAnyKind covers the kind of the box, not its content: a holder around an empty variant is
    // still refused.
    EXPECT_EQ(BoxedValueToVariant(empty, d, bvoAnyKind), eprConvertError);
    ClearBoxedValue(empty);
    TBoxedValue o;
    SetObject(o, nullptr);
    EXPECT_EQ(BoxedValueToOleVariant(o, d), eprConvertError);
}

TEST(DisplayText, Kinds)
{
    TBoxedValue nil, intf, arr, guid, cur;
    SetObject(nil, nullptr);
    SetInterface(intf, static_cast<Rtl::IInterface*>(nullptr));
    TBoxedValueArray items(2);
    SetInt32(items[0], 1);
    SetUnicodeString(items[1], u"a");
    SetArray(arr, std::move(items));
    SetGUID(guid, Rtl::MakeGUID("{6f1d2a77-0b3c-4e1a-9a55-2c7e3b0d9a10}"));
    SetCurrency(cur, Rtl::Currency{-15000});
    // A nil object and a nil interface differ: the first reads nil, the second gives an empty
    // text.
    EXPECT_EQ(BoxedValueToText(nil), u"nil");
    EXPECT_EQ(BoxedValueToText(intf), u"");
    // Elements go through the same display rules and are joined by a comma and a blank, with no
    // quotes around strings.
    EXPECT_EQ(BoxedValueToText(arr), u"[1, a]");
    EXPECT_EQ(BoxedValueArrayToText(TBoxedValueArray()), u"[]");
    EXPECT_EQ(BoxedValueToText(guid), u"{6F1D2A77-0B3C-4E1A-9A55-2C7E3B0D9A10}");
    EXPECT_EQ(BoxedValueToText(cur), u"-1.5000");
    Rtl::TObject obj;
    TBoxedValue o;
    SetObject(o, &obj);
    const UnicodeString text = BoxedValueToText(o);
    EXPECT_EQ(text.substr(0, 8), u"TObject(");
    EXPECT_EQ(text.back(), u')');
    TBoxedValue ptr;
    SetPointer(ptr, {reinterpret_cast<void*>(uintptr_t(0xABC)), nullptr});
    // Padded on the left with blanks, not zeros, to eight characters.
    EXPECT_EQ(BoxedValueToText(ptr), u"     ABC");
    ClearBoxedValue(arr);
}

TEST(FormatArguments, RecordsReferToTheValues)
{
    TBoxedValue i = I32(-4), s = US(u"txt"), var, u;
    SetVariant(var, new TVariantWrapper(Com::OleVariant(int32_t(5))));
    SetUInt32(u, 0xFFFFFFFFu);
    std::vector<Rtl::TVarRec> args;
    // The loop takes pointers so that each record is made from a box that outlives it. The text
    // and variant boxes are cleared only after Format has used the records.
    for (const TBoxedValue* v : {&i, &s, &var, &u}) {
        Rtl::TVarRec r(nullptr);
        ASSERT_EQ(BoxedValueToVarRec(*v, r), sOk);
        args.push_back(r);
    }
    EXPECT_EQ(Rtl::Format(u"%d %s %s %d", std::span<const Rtl::TVarRec>(args)), u"-4 txt 5 4294967295");   // a Cardinal is never shown negative
    Rtl::TVarRec r(nullptr);
    EXPECT_EQ(BoxedValueToVarRec(TBoxedValue(), r), eprConvertError);
    for (TBoxedValue* v : {&s, &var}) ClearBoxedValue(*v);
}

TEST(EnumSets, AcceptedAndRefusedForms)
{
    const Rtl::UnicodeStringView names[] = {u"aoGroups", u"aoCaseSensitive", u"aoOther"};
    struct Case { const char16_t* Text; bool Ok; uint32_t Included; };
    // The position in names is the bit number, so aoGroups and aoOther give 1 + 4 = 5. Case is
    // ignored and blanks around names and brackets are allowed, but a tab is not.
    const Case cases[] = {
        {u"[]", true, 0},
        {u"[aoGroups]", true, 1},
        {u"  [ aoGroups , aoCaseSensitive ]  ", true, 3},
        {u"[AOGROUPS]", true, 1},
        {u"[aoGroups,aoOther]", true, 5},
        {u"aoGroups", false, 0},
        {u"[aoGroups", false, 0},   // the name is not complete when the text ends
        {u"[aoGroups,]", false, 1},
        {u"[,aoGroups]", false, 0},
        {u"[aoGroups aoOther]", false, 1},
        {u"[aoGroups] x", false, 1},
        {u"[aoNone]", false, 0},
        {u"[aoGroups,aoNone]", false, 1},   // names before the failure stay
        {u"\t[]", false, 0},
        {u"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t set = 0;
        // The callback runs as soon as a name is recognised, before the rest of the text is
        // checked. A caller that needs all or nothing must collect into a temporary set, as here,
        // and drop it when the result is false.
        EXPECT_EQ(StringToEnumSet(c.Text, names, [&](uint32_t v) { set |= 1u << v; }), c.Ok) << Rtl::ToUtf8(c.Text);
        EXPECT_EQ(set, c.Included) << Rtl::ToUtf8(c.Text);
    }
}

// A provider answering one fixed boxed value.
class TFixed : public TBaseValueProviderTemplate {
public:
    // Takes a reference or copy of its own, so the caller may clear v right after construction;
    // the destructor gives it back.
    TFixed(const TBoxedValue& v, TProviderResult s) : FStatus(s) { CopyBoxedValue(FValue, v); }
    ~TFixed() override { ClearBoxedValue(FValue); }
    using TBaseValueProviderTemplate::GetValue;
    TProviderResult GetValue(TBoxedValue& v) override
    {
        // The output is filled only for a delivering status, and the receiver then owns that copy
        // and must clear it.
        if (IsValueDelivered(FStatus)) CopyBoxedValue(v, FValue);
        return FStatus;
    }
    TProviderResult GetValue(Rtl::TClass&, bool) override { return eInvalidOperation; }
    TProviderResult GetValue(Rtl::TObject*&) override { return eInvalidOperation; }
    bool IsConstant() override { return true; }
    // Reports bxVariant whatever FValue holds. The helpers tested below still go by the kind that
    // is delivered: the array passes and the integer is refused.
    TBoxedValueKind GetVType() override { return bxVariant; }

private:
    TBoxedValue FValue;
    TProviderResult FStatus;
};

TEST(ProviderHelpers, BoxedThenConverted)
{
    TBoxedValue arr;
    TBoxedValueArray items(3);
    SetUnicodeString(items[0], u"a");
    SetUnicodeString(items[1], u"b");
    SetUnicodeString(items[2], u"c");
    SetArray(arr, std::move(items));
    TFixed three(arr, sOk);
    // Clearing the source first proves that the provider answers from its own copy.
    ClearBoxedValue(arr);
    TBoxedValueArray got;
    ASSERT_EQ(GetArrayValue(three, got), sOk);
    ASSERT_EQ(got.Length(), 3u);
    EXPECT_EQ(BoxedUnicodeString(got[2]), u"c");

    TBoxedValue i = I32(4);
    TFixed integer(i, sOk);
    EXPECT_EQ(GetArrayValue(integer, got), eprConvertError);

    TBoxedValue s = US(u"x");
    TFixed lossy(s, sStringConversionDataLoss);
    Rtl::Char c = u'k';
    // The provider does hand over a boxed x here, but any status other than a plain success is
    // passed on unchanged and the conversion is skipped, so c keeps its old k.
    EXPECT_EQ(GetWideCharValue(lossy, c), sStringConversionDataLoss);
    EXPECT_EQ(c, u'k');   // not converted
    TFixed plain(s, sOk);
    EXPECT_EQ(GetWideCharValue(plain, c), sOk);
    EXPECT_EQ(c, u'x');
    ClearBoxedValue(s);
}

}  // namespace
