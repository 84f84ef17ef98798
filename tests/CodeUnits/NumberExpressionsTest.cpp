// Numbers through the evaluator, as scripts compute them: Currency over its
// whole range printed with its exact decimals, multiplied and divided by
// integers and by Currency exactly, the least value read and kept; and the
// order in which an integer operator fails.
#include "LibrarySupport.h"
#include "Rtl/Format.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

namespace {

struct NumberExpressions : TScriptVariables<5> {
    TResultCache& A = Caches[0];

    NumberExpressions()
    {
        const auto* s = L.Register.STR();
        Declare({u"A", u"B", u"I", u"U", u"C"},
                {s->GetBaseTypeType(bxCurrency), s->GetBaseTypeType(bxCurrency), s->GetBaseTypeType(bxInt64),
                 s->GetBaseTypeType(bxUInt64), s->GetBaseTypeType(bxUInt32)});
    }
    // The raw units of a Currency answer, or the status when it failed.
    std::string Raw(const UnicodeString& Expression)
    {
        const auto a = Eval<Rtl::Currency>(Expression);
        return a.Status == sOk ? std::to_string(a.Value.raw) : L.StatusText(a.Status);
    }
};

// Values a double cannot hold in raw units, each with its texts.
const struct TLargeValue {
    const char16_t* Text;   // as read and as printed with %.4f
    int64_t Raw;
    const char* Fixed;      // %f: two decimals, half away from zero
    const char* General;    // %.19g and CurrToStr
    const char* Number;     // %.4n
    int64_t Half;           // raw / 2, half to even
} LargeValues[] = {
    {u"452616722972718.0257", 4526167229727180257, "452616722972718.03", "452616722972718.0257",
     "452,616,722,972,718.0257", 2263083614863590128},
    {u"87357599719476.5207", 873575997194765207, "87357599719476.52", "87357599719476.5207", "87,357,599,719,476.5207",
     436787998597382604},
    {u"238807424415943.4461", 2388074244159434461, "238807424415943.45", "238807424415943.4461",
     "238,807,424,415,943.4461", 1194037122079717230},
    {u"123456789012345.6750", 1234567890123456750, "123456789012345.68", "123456789012345.675",
     "123,456,789,012,345.6750", 617283945061728375},
    {u"900719925474.0993", 9007199254740993, "900719925474.10", "900719925474.0993", "900,719,925,474.0993",
     4503599627370496},
    {u"922337203685477.5807", INT64_MAX, "922337203685477.58", "922337203685477.5807", "922,337,203,685,477.5807",
     4611686018427387904},
    {u"-922337203685477.5808", INT64_MIN, "-922337203685477.58", "-922337203685477.5808",
     "-922,337,203,685,477.5808", -4611686018427387904},
    {u"-461168601842738.7904", -4611686018427387904, "-461168601842738.79", "-461168601842738.7904",
     "-461,168,601,842,738.7904", -2305843009213693952},
};

void Assign(NumberExpressions& T, const char16_t* Variable, const TLargeValue& V)
{
    T.Run(UnicodeString(Variable) + u" := StrToCurr('" + V.Text + u"')");
}

}  // namespace

TEST_F(NumberExpressions, LargeCurrencyValuesPrintTheirExactDecimals)
{
    for (const TLargeValue& v : LargeValues) {
        SCOPED_TRACE(U8(v.Text));
        Assign(*this, u"A", v);
        ASSERT_EQ(A.RecValue.VType, bxCurrency);
        EXPECT_EQ(A.RecValue.VCurrency.raw, v.Raw);
        EXPECT_EQ(Text(u"Format('%.4f', A)"), U8(v.Text));
        EXPECT_EQ(Text(u"Format('%.4f', StrToCurr('" + UnicodeString(v.Text) + u"'))"), U8(v.Text));
        EXPECT_EQ(Text(u"Format('%f|%.19g|%.4n', A, A, A)"),
                  std::string(v.Fixed) + "|" + v.General + "|" + v.Number);
        EXPECT_EQ(U8(Rtl::CurrToStr(A.RecValue.VCurrency, Rtl::InvariantFormatSettings())), v.General);
    }
}

TEST_F(NumberExpressions, CurrencyProductsAndQuotientsAreExact)
{
    Run(u"I := 1");
    Run(u"B := 2");
    for (const TLargeValue& v : LargeValues) {
        SCOPED_TRACE(U8(v.Text));
        Assign(*this, u"A", v);
        const std::string same = std::to_string(v.Raw);
        for (const char16_t* e : {u"A * 1", u"1 * A", u"A * I", u"I * A", u"A / 1", u"A / I", u"A + 0"})
            EXPECT_EQ(Raw(e), same) << U8(e);
        EXPECT_EQ(Raw(u"A / A"), "10000");
        // Doubling overflows exactly where the sum does.
        const std::string twice = Raw(u"A + A");
        for (const char16_t* e : {u"A * 2", u"2 * A", u"A * B"}) EXPECT_EQ(Raw(e), twice) << U8(e);
        for (const char16_t* e : {u"A / 2", u"A / B"}) EXPECT_EQ(Raw(e), std::to_string(v.Half)) << U8(e);
    }
}

TEST_F(NumberExpressions, TheLeastCurrencyValueIsReadAndKept)
{
    Run(u"A := StrToCurr('-922337203685477.5808')");
    EXPECT_EQ(A.RecValue.VCurrency.raw, INT64_MIN);
    // Arithmetic that lands on it.
    EXPECT_EQ(Raw(u"StrToCurr('-922337203685477.5807') - StrToCurr('0.0001')"), std::to_string(INT64_MIN));
    EXPECT_EQ(Raw(u"StrToCurr('-461168601842738.7904') * 2"), std::to_string(INT64_MIN));
    EXPECT_EQ(Raw(u"-922337203685477 - StrToCurr('0.5808')"), std::to_string(INT64_MIN));
    // Its negation lies beyond the range; nothing wraps.
    Run(u"B := StrToCurr('-1')");
    for (const char16_t* e : {u"-A", u"0 - A", u"A * -1", u"A / -1", u"A - StrToCurr('0.0001')", u"A * B", u"A / B"})
        EXPECT_EQ(Raw(e), L.StatusText(eprOverFlow)) << U8(e);
    EXPECT_TRUE(Eval<bool>(u"A < StrToCurr('-922337203685477.5807')").Value);
    EXPECT_EQ(Eval<double>(u"A").Value, -922337203685477.5808);
    EXPECT_EQ(Eval<int64_t>(u"Trunc(A)").Value, -922337203685477);
    EXPECT_EQ(Eval<int64_t>(u"Round(A)").Value, -922337203685478);
}

// An operand that cannot be read in the kind computed fails the operator
// before its divisor is looked at.
TEST_F(NumberExpressions, AnUnreadableOperandFailsBeforeTheZeroDivisor)
{
    Run(u"U := 9223372036854775808");
    Run(u"C := 0");
    for (const char16_t* op : {u"mod", u"div"}) {
        EXPECT_EQ(Error(u"I := U " + UnicodeString(op) + u" C"), "Could not retrieve a valid value") << U8(op);
        EXPECT_EQ(TestSupport::LastCause(), U8(UnicodeString(op)) +
                                                " of a UInt64 and a UInt32 reads them as Int64s, and 9223372036854775808 "
                                                "is beyond the range of an Int64");
        EXPECT_EQ(Error(u"A := U " + UnicodeString(op) + u" C"), "Could not retrieve a valid value") << U8(op);
    }
    EXPECT_EQ(Error(u"U := U mod C"), "Division by zero");   // read as UInt64, it is the divisor that fails
}
