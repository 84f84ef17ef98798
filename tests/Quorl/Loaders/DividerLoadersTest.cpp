// The divider command in program files: layouts of nested segments and
// shared groups, the lazy spacings with their cycle guard, the root's start
// and end, and the segment functions; plus the segment functions' Self check
// at the binding level.
#include <gtest/gtest.h>

#include <string>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "FamilyScriptRun.h"
#include "Quorl/ProcessItems/DividerProcessItems.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

namespace {

using familyscripts::Holds;
using loaderparts::TLog;

// Builds small programs around one divider, runs them through the shared script runner and
// compares the lines they report, or the message that escapes, with fixed text. Divider and
// Segment put the XML together, Range gives the expression the block reports, and the last test
// leaves scripts out and binds a segment function directly. Of the two variables here, W gives a
// spacing that a script can change between runs, and V has no Init, so a spacing that reads it
// finds no value.
const std::string Declarations =
    "<Variables><Variable Identifier='W' Type='Integer' Init='10'/><Variable Identifier='V' Type='Variant'/></Variables>";

// A divider from Starts with the segments Segments and a block that reports Report.
std::string Divider(const std::string& Attributes, const std::string& Segments, const std::string& Report)
{
    // Report lands unescaped in a double-quoted attribute, so string literals in it need single
    // quotes. RunFailures uses this: its text closes Text and the element, then opens a Free
    // element whose last quote and slash come from here.
    return "<d:DividerBlock " + Attributes + ">" + Segments + "<d:Block><r:Reporter.Information Text=\"" + Report +
           "\"/></d:Block></d:DividerBlock>";
}

std::string Segment(const std::string& Identifier, const std::string& Spacing, const std::string& Children = "")
{
    // Spacing sits between single quotes, so an expression with a string literal would end the
    // attribute early.
    return "<d:Segment Identifier='" + Identifier + "' Spacing='" + Spacing + "'>" + Children + "</d:Segment>";
}

// Starts and ends of a segment as "s-e".
std::string Range(const std::string& S) { return "Format('%g-%g', " + S + ".Starts, " + S + ".Ends)"; }

// GoogleTest builds a new fixture for each test, so a scratch folder and a loader last for one
// test. The cases inside a test share them, and RunScript clears Log before each run.
struct DividerCommands : ::testing::Test, familyscripts::TFamilyScriptRun {};

TEST_F(DividerCommands, Layouts)
{
    struct TCase {
        const char* Name;
        std::string Divider;
        std::string Expected;
    };
    // In the shared case S and T take 10-13 and 13-17, yet B starts at 10 again, because the group
    // moves nothing behind it. In the children case C and D reach 54, but B starts at 20 + 10 =
    // 30: only A's own spacing counts. With the root from 10 to 50, B's spacing is 40 / 20 + 0 = 2
    // and A's is 2 * 2 = 4, giving 10-14 and 14-16.
    const TCase cases[] = {
        {"one after another", Divider("Starts='100'", Segment("A", "10") + Segment("B", "5"), Range("A") + " + ' ' + " + Range("B")),
         "100-110 110-115"},
        {"a negative spacing counts as 0", Divider("Starts='7'", Segment("A", "-3") + Segment("B", "2"), Range("A") + " + ' ' + " + Range("B")),
         "7-7 7-9"},
        {"a shared group lies over what follows",
         Divider("Starts='0'", Segment("A", "10") + "<d:Shared>" + Segment("S", "3") + Segment("T", "4") + "</d:Shared>" + Segment("B", "5"),
                 Range("S") + " + ' ' + " + Range("T") + " + ' ' + " + Range("B")),
         "10-13 13-17 10-15"},
        {"children start where their segment starts",
         Divider("Starts='20'", Segment("A", "10", Segment("C", "30") + Segment("D", "4")) + Segment("B", "1"),
                 Range("C") + " + ' ' + " + Range("D") + " + ' ' + " + Range("B")),
         "20-50 50-54 30-31"},
        {"spacings may name later segments, their own members and the root",
         Divider("Starts='10' Ends='50' Identifier='Root'", Segment("A", "B.Spacing * 2") + Segment("B", "Root.Spacing / 20 + ChildCount"),
                 Range("A") + " + ' ' + " + Range("B")),
         "10-14 14-16"},
        {"ChildCount counts groups, Parent leads up",
         Divider("Starts='0' Identifier='Root'", Segment("A", "1", "<d:Shared>" + Segment("S", "1") + "</d:Shared>") + Segment("B", "1"),
                 "Format('%d %d %d %d %s', Root.ChildCount, A.ChildCount, S.ChildCount, S.Parent.ChildCount, "
                 "IfElse(Assigned(Root.Parent), 'some', 'none'))"),
         "2 1 0 1 none"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RunScript(Declarations, c.Divider), "");
        EXPECT_EQ(Log, TLog{c.Expected});
    }
}

TEST_F(DividerCommands, EveryRunEvaluatesTheSpacingsAgain)
{
    // W becomes 20 after the divider has run in the first pass, so the second pass over the same
    // element must give 0-20. A spacing kept from the first pass would give 0-10 twice.
    EXPECT_EQ(RunScript(Declarations, "<ForLoop Indexer='I' From='1' To='2'>" +
                                    Divider("Starts='0'", Segment("A", "W"), Range("A")) +
                                    "<Execute Statement='W := 20'/></ForLoop>"),
              "");
    EXPECT_EQ(Log, (TLog{"0-10", "0-20"}));
}

TEST_F(DividerCommands, RunFailures)
{
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Message;
        // Cases that leave this out expect an empty cause, so the circular calls and the refused
        // Free also check that no cause is recorded.
        std::string Cause = {};
    };
    // Most blocks here report just 'x' and read no segment, yet a bad spacing still fails the run.
    const TCase cases[] = {
        {"a spacing through two segments", Divider("Starts='0'", Segment("A", "B.Spacing") + Segment("B", "A.Spacing"), "'x'"),
         "Circulair call of \"Spacing\""},
        {"a spacing of itself", Divider("Starts='0'", Segment("A", "Spacing + 1"), "'x'"), "Circulair call of \"Spacing\""},
        {"the root's ends without Ends", Divider("Starts='0' Identifier='Root'", Segment("A", "1"), "Format('%g', Root.Ends)"),
         "TRootSegment: error acquiring Ends", "the DividerBlock has no Ends attribute"},
        {"a spacing without value", Divider("Starts='0'", Segment("A", "V"), "'x'"), "TSegment: error acquiring Spacing", "no value: the variable is empty"},
        {"a segment freed by the script", Divider("Starts='0'", Segment("A", "1"), "'x'\"/><Free Expression=\"A"),
         "TFreeProcessItemExpression: object of class TSegment is not owned by the script and cannot be freed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RunScript(Declarations, c.Body), c.Message);
        // LastCause takes no argument, so it has to be read before the next case runs.
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

TEST_F(DividerCommands, ACycleThroughTheRootsStarts)
{
    // The divider's Starts runs the routine that holds the same divider.
    const std::string declarations =
        "<Procedures><FunctionHeader Identifier='Again' Type='Extended' ImplementationIdentifier='AgainImpl'/>"
        "<Implementation Identifier='AgainImpl'><Block>" +
        Divider("Starts='Again()'", Segment("A", "1"), "'x'") + "<Exit Result='0'/></Block></Implementation></Procedures>";
    // Again runs the divider, whose Starts calls Again, which reaches the same divider while its
    // Starts is still being worked out. That second request is refused, so the run ends instead of
    // recursing without limit.
    EXPECT_EQ(RunScript(declarations, "<Execute Statement='Again()'/>"), "Circulair call of \"Starts\"");
}

TEST_F(DividerCommands, LoadFailures)
{
    struct TCase {
        std::string Body;
        std::string Part;
    };
    // Part is a fragment, since a load error arrives as several messages joined into one. The
    // fourth case has no segment at all and is refused at its Block; the last repeats the
    // identifier A.
    const TCase cases[] = {
        // Starts and Ends come after the spacings.
        {Divider("Starts='0'", Segment("A", "B.Starts") + Segment("B", "1"), "'x'"), "Code \"B.Starts\" could not be parsed"},
        {Divider("", Segment("A", "1"), "'x'"), "Attribuut \"Starts\" on element \"DividerBlock\""},
        {Divider("Starts='0'", "<d:Segment Identifier='A'/>", "'x'"), "Attribuut \"Spacing\" on element \"Segment\""},
        {Divider("Starts='0'", "", "'x'"), "Block"},
        {Divider("Starts='0'", Segment("A", "1") + Segment("A", "2"), "'x'"), "Segment"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        const std::string failure = RunScript(Declarations, c.Body);
        EXPECT_TRUE(Holds(failure, c.Part)) << failure;
    }
}

TEST(SegmentFunctions, SelfMustBeASegment)
{
    using namespace Quorl::ProcessItems;
    // The list is declared before the provider that is given its address, so it is destroyed after
    // it.
    Rtl::TStringList list;
    auto self = Rtl::IPtr<Utils::IValueProvider>(new CodeEval::TObjectConstValueProvider(&list));
    const CodeEval::TCodeElementServicesArray args{self.Query<CodeEval::ICodeElementServices>()};
    // Creating the bound function and asking for its value provider both happen inside the lambda,
    // so that RaisedMessage sees the exception whichever step raises it.
    const auto bind = [&] {
        TSegmentSpacingFunction::StaticFunctionClass()->CreateBound(nullptr, nullptr, args)->GetValueProvider(false, Utils::bxExtended);
    };
    EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage<CodeEval::ESelfReference>(bind)),
              "TSegmentSpacingFunction: instance is of class \"TStringList\" instead of a subclass of \"TBaseSegment\"");
}

}  // namespace
