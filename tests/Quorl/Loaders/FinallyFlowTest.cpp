// An exception a Finally raises replaces the Exit, Break or Continue of its
// Try: once a TryExcept around it has handled the exception, the commands
// after the TryExcept run. Without a handler that goes on, the request
// stands as before.
#include <gtest/gtest.h>

#include <string>

#include "FamilyScriptRun.h"

namespace {

using loaderparts::TLog;

// A TryExcept that reports the exception and goes on, around a TryFinally
// whose Try runs Request and whose Finally raises.
std::string Guarded(const std::string& Request)
{
    return "<TryExcept><Try><TryFinally><Try>" + Request +
           "</Try><Finally><Raise Expression=\"Exception.Create('late')\"/></Finally></TryFinally></Try>"
           "<Except><On Identifier='E' ClassType='Exception'><r:Reporter.Information Text='E.Message'/></On>"
           "</Except></TryExcept>";
}

const std::string Declarations =
    "<Variables><Variable Identifier='Passes' Type='string' Init=\"''\"/></Variables>"
    "<Procedures><Function Identifier='F' Type='Integer'><Block>" +
    Guarded("<Exit Result='1'/>") +
    "<Execute Statement='Result := 2'/></Block></Function>"
    // Exit from the handler's own list, and from a Try that raises nothing,
    // still leave the routine.
    "<Function Identifier='G' Type='Integer'><Block><Execute Statement='Result := 1'/>"
    "<TryExcept><Try><Raise Expression=\"Exception.Create('x')\"/></Try>"
    "<Except><Otherwise><Exit/></Otherwise></Except></TryExcept>"
    "<Execute Statement='Result := 2'/></Block></Function>"
    "<Function Identifier='H' Type='Integer'><Block>"
    "<TryExcept><Try><Exit Result='1'/></Try><Except><Otherwise/></Except></TryExcept>"
    "<Execute Statement='Result := 2'/></Block></Function></Procedures>";

struct FinallyFlow : ::testing::Test, familyscripts::TFamilyScriptRun {};

TEST_F(FinallyFlow, AHandledExceptionFromFinallyCancelsTheRequestItReplaced)
{
    struct TCase {
        std::string Body;
        TLog Expected;
    };
    const std::string passes = "<r:Reporter.Information Text='Passes'/>";
    const TCase cases[] = {
        {"<r:Reporter.Information Text=\"Format('F = %d', F)\"/>", {"late", "F = 2"}},
        {"<ForLoop Indexer='I' From='1' To='3'>" + Guarded("<Break/>") +
             "<Execute Statement=\"Passes := Passes + Format('%d', I)\"/></ForLoop>" + passes,
         {"late", "late", "late", "123"}},
        {"<ForLoop Indexer='I' From='1' To='3'>" + Guarded("<Continue/>") +
             "<Execute Statement=\"Passes := Passes + Format('%d', I)\"/></ForLoop>" + passes,
         {"late", "late", "late", "123"}},
        // Requests with no exception after them, and from a handler, still travel.
        {"<ForLoop Indexer='I' From='1' To='3'><TryExcept><Try><Break/></Try><Except><Otherwise/></Except>"
         "</TryExcept><Execute Statement=\"Passes := Passes + Format('%d', I)\"/></ForLoop>" + passes,
         {""}},
        {"<ForLoop Indexer='I' From='1' To='3'><TryExcept><Try><Continue/></Try><Except><Otherwise/></Except>"
         "</TryExcept><Execute Statement=\"Passes := Passes + Format('%d', I)\"/></ForLoop>" + passes,
         {""}},
        {"<r:Reporter.Information Text=\"Format('G = %d, H = %d', G, H)\"/>", {"G = 1, H = 1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(RunScript(Declarations, c.Body), "");
        EXPECT_EQ(Log, c.Expected);
    }
}

// An Exit in a Finally under an Exit or an exception of the Try is ignored,
// but its Result is stored before it asks to leave: the function gives the
// Finally's value. A Break of the Try gives way to the Finally's Exit.
TEST_F(FinallyFlow, AnIgnoredExitInAFinallyStillStoresItsResult)
{
    const std::string declarations =
        "<Procedures><Function Identifier='F' Type='Integer'><Block><TryFinally><Try><Exit Result='2'/></Try>"
        "<Finally><Exit Result='3'/></Finally></TryFinally><Execute Statement='Result := 9'/></Block></Function>"
        "<Function Identifier='G' Type='Integer'><Block><TryExcept><Try><TryFinally><Try><Execute Statement='Result := 2'/>"
        "<Raise Expression=\"Exception.Create('x')\"/></Try><Finally><Exit Result='3'/></Finally></TryFinally></Try>"
        "<Except><Otherwise/></Except></TryExcept><Execute Statement='Result := Result * 10'/></Block></Function>"
        "<Function Identifier='H' Type='Integer'><Block><ForLoop Indexer='I' From='1' To='3'><TryFinally>"
        "<Try><Execute Statement='Result := I'/><Break/></Try><Finally><Exit Result='7'/></Finally></TryFinally>"
        "</ForLoop><Execute Statement='Result := 9'/></Block></Function></Procedures>";
    EXPECT_EQ(RunScript(declarations, "<r:Reporter.Information Text=\"Format('%d %d %d', F, G, H)\"/>"), "");
    EXPECT_EQ(Log, TLog{"3 30 7"});
}

}  // namespace
