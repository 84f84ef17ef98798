// Numbers through the evaluator, as scripts compute them: the order in
// which an integer operator fails.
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

}  // namespace

// An operand that cannot be read in the kind computed fails the operator
// before its divisor is looked at.
TEST_F(NumberExpressions, AnUnreadableOperandFailsBeforeTheZeroDivisor)
{
    Run(u"U := 9223372036854775808");
    Run(u"C := 0");
    for (const char16_t* op : {u"mod", u"div"}) {
        EXPECT_EQ(Error(u"I := U " + UnicodeString(op) + u" C"), "Could not retrieve a valid value") << U8(op);
        EXPECT_EQ(TestSupport::LastCause(),
                  "the expression failed: an operator was given operands it cannot combine (eInvalidOperand)");
        EXPECT_EQ(Error(u"A := U " + UnicodeString(op) + u" C"), "Could not retrieve a valid value") << U8(op);
    }
    EXPECT_EQ(Error(u"U := U mod C"), "Division by zero");   // read as UInt64, it is the divisor that fails
}
