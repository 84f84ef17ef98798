// Numbers as the script writes them and parameters as their Type reads
// them: a sign before a number belongs to the number, which a Currency
// takes as it stands; a parameter takes its argument in its declared kind
// at the call, so that every operator over it sees that kind, and a value
// the kind cannot hold is refused there, naming the parameter.
#include <gtest/gtest.h>

#include <string>

#include "FamilyScriptRun.h"

namespace {

using loaderparts::TLog;

const std::string Declarations =
    "<Type><DataClass Identifier='TAmount'><Field Identifier='Value' Type='Currency'/></DataClass></Type>"
    "<Variables><Variable Identifier='C' Type='Currency'/><Variable Identifier='X' Type='Extended' Init='2.5'/>"
    "<Variable Identifier='D' Type='Currency' Init='-2.5'/><Variable Identifier='I' Type='Integer' Init='3'/>"
    "</Variables>"
    "<Procedures>"
    "<Procedure Identifier='Pay'><Parameters><Parameter Identifier='K' Type='Currency'/></Parameters>"
    "<Block><Execute Statement='C := K'/></Block></Procedure>"
    "<Procedure Identifier='Card'><Parameters><Parameter Identifier='N' Type='Cardinal'/></Parameters><Block>"
    "<r:Reporter.Information Text=\"Format('%s %s %s %d %d', IfElse(N &lt; 3, 'T', 'F'), IfElse(8 &lt;= N, 'T', 'F'),"
    " IfElse(N = 3, 'T', 'F'), N + 1, N div 7)\"/></Block></Procedure>"
    "<Procedure Identifier='Whole'><Parameters><Parameter Identifier='N' Type='Integer'/></Parameters>"
    "<Block><r:Reporter.Information Text=\"Format('%d', N)\"/></Block></Procedure>"
    "<Procedure Identifier='Text'><Parameters><Parameter Identifier='S' Type='string'/></Parameters>"
    "<Block><r:Reporter.Information Text='S'/></Block></Procedure>"
    "<Procedure Identifier='Letter'><Parameters><Parameter Identifier='L' Type='Char'/></Parameters>"
    "<Block><r:Reporter.Information Text='L'/></Block></Procedure>"
    "</Procedures>";

struct NumberKinds : ::testing::Test, familyscripts::TFamilyScriptRun {};

TEST_F(NumberKinds, ACurrencyTakesANegatedNumberWrittenInTheScript)
{
    const std::string showC = "<r:Reporter.Information Text=\"Format('%.4f', C)\"/>";
    const std::pair<std::string, std::string> cases[] = {
        {"<Execute Statement='C := -2.5'/>" + showC, "-2.5000"},
        {"<Execute Statement='C := -(2.5)'/>" + showC, "-2.5000"},
        {"<Execute Statement='C := -(-2.5)'/>" + showC, "2.5000"},
        {"<r:Reporter.Information Text=\"Format('%.4f', D)\"/>", "-2.5000"},
        {"<Execute Statement='Pay(-0.75)'/>" + showC, "-0.7500"},
        {"<r:Reporter.Information Text=\"Format('%.4f', TAmount.Create(-0.75).Value)\"/>", "-0.7500"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(RunScript(Declarations, body), "");
        EXPECT_EQ(Log, TLog{expected});
    }
    // The Extended result of an operation is still no Currency.
    for (const char* statement : {"C := -X", "C := 2.5 * 2"}) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(RunScript(Declarations, std::string("<Execute Statement='") + statement + "'/>"),
                  "Could not retrieve a valid value");
        EXPECT_EQ(TestSupport::LastCause(), "an Extended where a Currency is needed");
    }
}

TEST_F(NumberKinds, AParameterTakesItsArgumentInItsKindOrRefusesItAtTheCall)
{
    // An Integer into a Cardinal: every comparison and operation reads it.
    EXPECT_EQ(RunScript(Declarations, "<Execute Statement='Card(I)'/><Execute Statement='Card(I + 2)'/>"), "");
    EXPECT_EQ(Log, (TLog{"F F T 4 0", "F F F 6 0"}));
    struct TCase {
        std::string Call;
        std::string Cause;
    };
    const TCase refused[] = {
        {"Card(-4)", "parameter N: an Int32 outside the range of a UInt32"},
        {"Card(I - 7)", "parameter N: an Int32 outside the range of a UInt32"},
        {"Whole(2.0)", "parameter N: an Extended where an Int32 is needed"},
        {"Text(5)", "parameter S: a UInt32 where a string is needed"},
        {"Letter('ab')", "parameter L: a string that is not one character where a Char is needed"},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Call);
        EXPECT_EQ(RunScript(Declarations, "<Execute Statement=\"" + c.Call + "\"/>"), "Could not retrieve a valid value");
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_EQ(Log, TLog{});   // the body never ran
    }
}

// Two integers of different kinds are compared, and computed where an Int64
// is asked, as Int64s; an operation on a UInt64 and a whole number gives an
// Int64: above 2^63 such an expression fails, naming the value. Two UInt64s
// compare unsigned, and a Variant or a UInt64 variable gives what the
// operation computed.
TEST_F(NumberKinds, AUInt64AboveTheInt64RangeTakesPartOnlyBesideAUInt64)
{
    const std::string declarations =
        "<Variables><Variable Identifier='U' Type='UInt64' Init='18446744073709551615'/>"
        "<Variable Identifier='S' Type='UInt64' Init='5'/><Variable Identifier='V' Type='UInt64'/>"
        "<Variable Identifier='Five' Type='UInt64' Init='5'/><Variable Identifier='A'/>"
        "<Variable Identifier='B' Type='Boolean'/></Variables>";
    const std::string show = "<r:Reporter.Information Text=\"IfElse(B, 'T', 'F')\"/>";
    const struct {
        std::string Statement;
        std::string Cause;   // empty: B is shown
        std::string Shown;
    } cases[] = {
        {"B := U - 1 = 18446744073709551614", "= of an Int64 and a UInt64 reads them as Int64s, and 18446744073709551614 is beyond the range of an Int64", ""},
        {"B := U > U - 1", "> of a UInt64 and an Int64 reads them as Int64s, and 18446744073709551615 is beyond the range of an Int64", ""},
        {"B := U > 5", "> of a UInt64 and a UInt32 reads them as Int64s, and 18446744073709551615 is beyond the range of an Int64", ""},
        {"B := S - 1 = 18446744073709551614", "= of an Int64 and a UInt64 reads them as Int64s, and 18446744073709551614 is beyond the range of an Int64", ""},
        {"B := S > S - 1", "", "T"},
        {"B := S > 5", "", "F"},
        // Written so that they work.
        {"V := U - 1' /><Execute Statement='B := (V = 18446744073709551614) and (U > V)", "", "T"},
        {"B := U > Five", "", "T"},
        {"B := U > 18446744073709551614", "", "T"},
        {"A := U - 1' /><Execute Statement='B := (A = 18446744073709551614) and (U > A)", "", "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Statement);
        const std::string message = RunScript(declarations, "<Execute Statement='" + c.Statement + "'/>" + show);
        if (!c.Cause.empty()) {
            EXPECT_EQ(message, "Could not retrieve a valid value");
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
            EXPECT_EQ(Log, TLog{});
            continue;
        }
        EXPECT_EQ(message, "");
        EXPECT_EQ(Log, TLog{c.Shown});
    }
}

}  // namespace
