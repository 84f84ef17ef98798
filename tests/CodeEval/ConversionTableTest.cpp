// The conversion table of the providers: one table of (value, status,
// request) -> (status, value), asked of every provider that serves typed
// requests from a value: the base over a boxed answer, the boxed constant,
// a local over a variable and the typed constant of the value's kind.
#include <cmath>
#include <limits>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/ProviderFakes.h"

using namespace CodeEval;
using namespace fakes;

namespace {

// The object rows store the addresses of Dog and Stone, so both have static storage and outlive
// the table and the providers built from it.
TDog Dog;
TStone Stone;

TBoxedValue I32(int32_t x) { TBoxedValue v; SetInt32(v, x); return v; }
TBoxedValue I64(int64_t x) { TBoxedValue v; SetInt64(v, x); return v; }
TBoxedValue U32(uint32_t x) { TBoxedValue v; SetUInt32(v, x); return v; }
TBoxedValue U64(uint64_t x) { TBoxedValue v; SetUInt64(v, x); return v; }
TBoxedValue Ext(double x) { TBoxedValue v; SetExtended(v, x); return v; }
// Takes the raw count of ten-thousandths, not the amount: Cur(15000) is 1.5, and the table expects
// that text when it is asked as Extended.
TBoxedValue Cur(int64_t raw) { TBoxedValue v; SetCurrency(v, Rtl::Currency{raw}); return v; }
TBoxedValue Bool(bool x) { TBoxedValue v; SetBoolean(v, x); return v; }
// The uint8_t parameter lets a row write 0x80 as a plain positive number; the cast gives the same
// byte to the char setter whether or not char is signed.
TBoxedValue AC(uint8_t x) { TBoxedValue v; SetAnsiChar(v, static_cast<char>(x)); return v; }
TBoxedValue WC(char16_t x) { TBoxedValue v; SetWideChar(v, x); return v; }
TBoxedValue AS(const char* x) { TBoxedValue v; SetAnsiString(v, x); return v; }
TBoxedValue US(const char16_t* x) { TBoxedValue v; SetUnicodeString(v, x); return v; }
TBoxedValue Obj(Rtl::TObject* x) { TBoxedValue v; SetObject(v, x); return v; }
TBoxedValue Cls(Rtl::TClass x) { TBoxedValue v; SetClass(v, x); return v; }
TBoxedValue Guid() { TBoxedValue v; SetGUID(v, IBark::IID); return v; }
// Creates a new TBarker per call and hands it to the box as an interface reference. The box has to
// be cleared for the object to go, which the count at the end of the table test checks.
TBoxedValue Intf() { TBoxedValue v; SetInterface(v, Rtl::IPtr<Rtl::IInterface>(new TBarker)); return v; }

// One line of the table: a provider holding Value and Status is asked for Request and has to
// answer Expected with the text Text. Status is what comes with the value, Expected what is left
// of it after the conversion.
struct Row {
    TBoxedValue Value;
    TProviderResult Status;
    Req Request;
    TProviderResult Expected;
    // The answer written as text. A dash stands where no value is delivered, "#97" for an AnsiChar
    // by its ordinal, "A:" before an AnsiString and "raw" before the unscaled number of a
    // Currency.
    const char16_t* Text;
};

// Rows stand in pairs around a limit where there is one. For Currency, 922337203685477 times 10000
// is 9223372036854770000 and fits Int64, while 922337203685478 gives 9223372036854780000, above
// 9223372036854775807, and is refused. Rounding shows in 1.23456, which scales to 12345.6 and
// becomes raw 12346.
std::vector<Row> Rows()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        // integers between each other, with their ranges
        {U32(2147483648u), sOk, Req::I32, eprConvertError, u"-"},
        {U32(2147483648u), sOk, Req::I64, sOk, u"2147483648"},
        {U32(7), sOk, Req::U64, sOk, u"7"},
        {I64(-1), sOk, Req::U64, eprConvertError, u"-"},
        {I64(-1), sOk, Req::U32, eprConvertError, u"-"},
        {I64(4294967296), sOk, Req::U32, eprConvertError, u"-"},
        {I64(4294967295), sOk, Req::U32, sOk, u"4294967295"},
        {I64(-2147483648LL), sOk, Req::I32, sOk, u"-2147483648"},
        {I64(-2147483649LL), sOk, Req::I32, eprConvertError, u"-"},
        {U64(9223372036854775808ull), sOk, Req::I64, eprConvertError, u"-"},
        {U64(2147483647), sOk, Req::I32, sOk, u"2147483647"},
        {I32(-5), sOk, Req::U32, eprConvertError, u"-"},
        {I32(-5), sOk, Req::I64, sOk, u"-5"},
        // to Extended and Currency
        {U64(18446744073709551615ull), sOk, Req::Ext, sOk, u"1.8446744073709552E019"},
        {I32(-3), sOk, Req::Ext, sOk, u"-3"},
        {Cur(15000), sOk, Req::Ext, sOk, u"1.5"},
        {I32(5), sOk, Req::Curr, sOk, u"raw 50000"},
        {U32(4000000000u), sOk, Req::Curr, sOk, u"raw 40000000000000"},
        {I64(922337203685477), sOk, Req::Curr, sOk, u"raw 9223372036854770000"},
        {I64(922337203685478), sOk, Req::Curr, eprConvertError, u"-"},
        {I64(-922337203685478), sOk, Req::Curr, eprConvertError, u"-"},
        {U64(922337203685478), sOk, Req::Curr, eprConvertError, u"-"},
        {Ext(1.23456), sOk, Req::Curr, sOk, u"raw 12346"},
        {Ext(0.00005), sOk, Req::Curr, sOk, u"raw 0"},   // ties to even
        {Ext(1e300), sOk, Req::Curr, eprConvertError, u"-"},
        {Ext(nan), sOk, Req::Curr, eprConvertError, u"-"},
        {Ext(2.0), sOk, Req::I64, eprConvertError, u"-"},   // no float reaches an integer request
        {Cur(10000), sOk, Req::I64, eprConvertError, u"-"},
        {Bool(true), sOk, Req::I32, eprConvertError, u"-"},
        {Bool(true), sOk, Req::Bool, sOk, u"True"},
        {I32(1), sOk, Req::Bool, eprConvertError, u"-"},
        // characters
        {WC(u'a'), sOk, Req::AChar, sOk, u"#97"},
        {WC(0x00E9), sOk, Req::AChar, sOk, u"#233"},
        {WC(0x0100), sOk, Req::AChar, eprConvertError, u"-"},
        {WC(0x20AC), sOk, Req::AChar, eprConvertError, u"-"},   // the low byte only, no code page
        {US(u"\u20AC"), sOk, Req::AChar, sOk, u"#128"},         // through code page 1252
        {US(u"\u4E2D"), sOk, Req::AChar, sStringConversionDataLoss, u"#63"},
        {US(u"ab"), sOk, Req::AChar, eprConvertError, u"-"},
        {US(u"ab"), sOk, Req::WChar, eprConvertError, u"-"},
        {US(u""), sOk, Req::WChar, eprConvertError, u"-"},
        {AS("\x80"), sOk, Req::WChar, sOk, u"\u20AC"},
        {AS("\x80"), sOk, Req::AChar, sOk, u"#128"},
        {AC(0x80), sOk, Req::WChar, sOk, u"\u0080"},   // widened, no code page
        {AC(0x80), sOk, Req::UStr, sOk, u"\u20AC"},    // through code page 1252
        // strings
        {US(u"abc"), sOk, Req::AStr, sOk, u"A:abc"},
        {US(u"x\u4E2D"), sOk, Req::AStr, sStringConversionDataLoss, u"A:x?"},
        {WC(u'q'), sOk, Req::UStr, sOk, u"q"},
        {AS("caf\xE9"), sOk, Req::UStr, sOk, u"caf\u00E9"},
        {AC('z'), sOk, Req::AStr, sOk, u"A:z"},
        {I32(5), sOk, Req::UStr, eprConvertError, u"-"},
        // data loss carried on: kept on success, an error on failure
        {US(u"x"), sStringConversionDataLoss, Req::UStr, sStringConversionDataLoss, u"x"},
        {US(u"x"), sStringConversionDataLoss, Req::AChar, sStringConversionDataLoss, u"#120"},
        {US(u"x"), sStringConversionDataLoss, Req::I32, eprConvertError, u"-"},
        // no value and errors pass through
        {TBoxedValue(), sNoValue, Req::I32, sNoValue, u"-"},
        {TBoxedValue(), sNoValue, Req::UStr, sNoValue, u"-"},
        {TBoxedValue(), eprOverFlow, Req::Ext, eprOverFlow, u"-"},
        // classes, objects, interfaces
        {Cls(TDog::StaticClass()), sOk, Req::Class, sOk, u"TDog"},
        {Cls(TDog::StaticClass()), sOk, Req::ClassNoInst, sOk, u"TDog"},
        {Obj(&Dog), sOk, Req::Obj, sOk, u"TDog"},
        {Obj(&Dog), sOk, Req::Class, eprConvertError, u"-"},
        {Obj(&Dog), sOk, Req::ClassNoInst, eprConvertError, u"-"},
        {Obj(&Dog), sOk, Req::ClassInst, sOk, u"TDog"},
        {Obj(nullptr), sOk, Req::ClassInst, sOk, u"nil"},
        {Obj(&Stone), sOk, Req::UStr, eprConvertError, u"-"},
        {Intf(), sOk, Req::Intf, sOk, u"intf"},
        {Intf(), sOk, Req::Obj, eprConvertError, u"-"},
        // kinds reachable only through the boxed request
        {Guid(), sOk, Req::UStr, eprConvertError, u"-"},
        {TBoxedValue(), sOk, Req::I32, eprConvertError, u"-"},
    };
}

// A row added to the table is put to all the providers below, so a conversion that differs between
// two of them fails here.
TEST(ConversionTable, EveryProviderAnswersTheTable)
{
    std::vector<Row> rows = Rows();
    // The rows are taken by reference because the end of the loop clears the box in the row
    // itself, not in a copy.
    for (Row& r : rows) {
        // All rows fail on the same two source lines, so the kind, status and request are put into
        // the message to tell which row it was.
        const UnicodeString where = Rtl::Format(u"kind %s, status %d, request %d",
                                                {BoxedValueTypeToName(r.Value.VType), int(r.Status), int(r.Request)});
        // The provider is passed by reference from a temporary pointer, which lives until the end
        // of the calling statement and so covers the whole request.
        auto check = [&](IValueProvider& p, const char* provider) {
            const TAnswer a = Ask(p, r.Request);
            EXPECT_EQ(int(a.Status), int(r.Expected)) << provider << ": " << Rtl::ToUtf8(where);
            EXPECT_EQ(Rtl::ToUtf8(a.Text), Rtl::ToUtf8(r.Text)) << provider << ": " << Rtl::ToUtf8(where);
        };
        check(*Fake(r.Value, r.Status), "boxed base");
        check(*Rtl::IPtr<IValueProvider>(new TBoxedValueConstValueProvider(r.Value, r.Status)), "boxed constant");
        TResultCache cache;
        // A value is put in the cache only when the status delivers one. For sNoValue and
        // eprOverFlow the cache keeps its empty box and the status alone must decide the answer.
        if (IsValueDelivered(r.Status)) CopyBoxedValue(cache.RecValue, r.Value);
        cache.RecValueStatus = r.Status;
        // The local is given the address of this pointer, not of the cache, so both must stay in
        // place while a local provider is in use.
        TResultCache* pc = &cache;
        check(*Rtl::IPtr<IValueProvider>(new TLocalValueProvider(&pc, r.Value.VType)), "local");
        // Declared as the value's kind (numbers take the typed way), and as another number.
        check(*Rtl::IPtr<IValueProvider>(NewLocalValueProvider(&pc, r.Value.VType)), "typed local");
        // The declared kind differs from the kind in the cache for most rows, yet the expected
        // answer is the same: the value held decides the conversion, not the declaration.
        check(*Rtl::IPtr<IValueProvider>(NewLocalValueProvider(&pc, bxInt64)), "Int64 local");
        // The constant is created from the value alone, with no status to carry, so rows with data
        // loss, no value or an error cannot be put to it.
        if (r.Status == sOk) check(*CreateConstantValueProvider(r.Value)->GetValueProvider(true, bxVariant), "constant");
        // Cache and row are cleared one by one after the last provider is gone, since an interface
        // value is held by both.
        ClearResultCache(cache);
        ClearBoxedValue(r.Value);
    }
    // A provider, cache or row that kept its interface reference would leave a TBarker alive and
    // show here.
    EXPECT_EQ(TBarker::Live, 0);
}

// The variables start with recognisable contents, so a request that cleared or half wrote its
// target before failing would be noticed.
TEST(ConversionTable, FailedRequestLeavesTheCallersVariable)
{
    auto p = Fake(TBoxedValue(), sNoValue);
    int32_t i = 17;
    UnicodeString s = u"keep";
    // A live reference is used because a failing request could otherwise set the variable to nil
    // unnoticed.
    Rtl::IPtr<Rtl::IInterface> intf(new TBarker);
    EXPECT_EQ(p->GetValue(i), sNoValue);
    EXPECT_EQ(p->GetValue(s), sNoValue);
    EXPECT_EQ(p->GetValue(intf), sNoValue);
    EXPECT_EQ(i, 17);
    EXPECT_EQ(s, u"keep");
    EXPECT_TRUE(intf);
    TBoxedValue v = I32(9);
    // Here the provider does have a value and the conversion fails instead: Int32 9 has no way to
    // a string, and the text must survive that too.
    auto q = Fake(v);
    EXPECT_EQ(q->GetValue(s), eprConvertError);
    EXPECT_EQ(s, u"keep");
}

// The box still holds the address of the deleted object, and the requests must refuse it with a
// conversion error.
TEST(ConversionTable, FreedObjectIsNeverRead)
{
    auto* dog = new TDog;
    // Boxing comes before the delete, while the object can still be looked at.
    TBoxedValue v = Obj(dog);
    delete dog;
    auto p = Fake(v);
    EXPECT_EQ(Ask(*p, Req::Obj).Status, eprConvertError);
    EXPECT_EQ(Ask(*p, Req::ClassInst).Status, eprConvertError);
    // The class name could only come from the freed instance, so its absence shows that the text
    // was made without it.
    EXPECT_EQ(Rtl::ToUtf8(BoxedValueToText(v)).find("TDog"), std::string::npos);
}

}  // namespace
