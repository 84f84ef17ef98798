// Script routines called inside their own arguments, directly and through
// other routines, constructors, methods and property getters, in every place
// an expression stands: each call has its own locals and result. And the
// depth limit counts the routines running, not a call whose arguments are
// still being evaluated.
#include <gtest/gtest.h>

#include <string>

#include "FamilyScriptRun.h"
#include "Quorl/LocalsManager.h"

namespace {

using loaderparts::TLog;

// F and N append 'f' and add 1; G2 calls F; P writes F of its argument to
// its output; Rec(K) is K through Add1 applied to its own recursive call;
// Chain(K) builds the list K, K-1 .. 1 with the constructor Make in its own
// argument, which counts the objects it makes in Made; Plus and Item are a
// method and a property getter of Node, DoGet and DoBump virtual ones; Twice
// has a local whose Init calls F in F, and so has the program (Early).
const std::string Declarations =
    "<Type><DataClass Identifier='Node' DefaultConstructor='createonly'>"
    "<Field Identifier='Value' Type='Integer'/><Field Identifier='Next' Type='Node'/>"
    "<VirtualMethod Identifier='Get'/><VirtualMethod Identifier='Bump'/></DataClass></Type>"
    "<Variables><Variable Identifier='S' Type='string'/><Variable Identifier='I' Type='Integer'/>"
    "<Variable Identifier='Q' Type='Node'/><Variable Identifier='Count' Type='Integer' Init='0'/>"
    "<Variable Identifier='Made' Type='Integer' Init='0'/></Variables>"
    "<Procedures>"
    "<Function Identifier='F' Type='string'><Parameters><Parameter Identifier='X' Type='string'/></Parameters>"
    "<Block><Execute Statement=\"Result := X + 'f'\"/></Block></Function>"
    "<Function Identifier='N' Type='Integer'><Parameters><Parameter Identifier='X' Type='Integer'/></Parameters>"
    "<Block><Execute Statement='Result := X + 1'/></Block></Function>"
    "<Function Identifier='Add1' Type='Integer'><Parameters><Parameter Identifier='X' Type='Integer'/></Parameters>"
    "<Block><Execute Statement='Result := X + 1'/></Block></Function>"
    "<Function Identifier='G2' Type='string'><Parameters><Parameter Identifier='X' Type='string'/></Parameters>"
    "<Block><Execute Statement=\"Result := F(X) + 'g'\"/></Block></Function>"
    "<Function Identifier='Twice' Type='string'><Parameters><Parameter Identifier='X' Type='string'/></Parameters>"
    "<Variables><Variable Identifier='L' Type='string' Init='F(F(X))'/></Variables>"
    "<Block><Execute Statement='Result := L + F(L)'/></Block></Function>"
    "<Procedure Identifier='P'><Parameters><Parameter Identifier='X' Type='string'/>"
    "<Parameter Identifier='Out' Type='string' Direction='Output'/></Parameters>"
    "<Block><Execute Statement='Out := F(X)'/></Block></Procedure>"
    "<FunctionHeader Identifier='Rec' Type='Integer'><Parameters><Parameter Identifier='K' Type='Integer'/>"
    "</Parameters></FunctionHeader>"
    "<Implementation Identifier='Rec'><Block><Execute Statement='Result := 0'/><Exit Condition='K = 0'/>"
    "<Execute Statement='Result := Add1(Rec(K - 1))'/></Block></Implementation>"
    "<Constructor Identifier='Node.Make'><Parameters><Parameter Identifier='V' Type='Integer'/>"
    "<Parameter Identifier='Nx' Type='Node'/></Parameters>"
    "<Block><Execute Statement='Value := V'/><Execute Statement='Next := Nx'/>"
    "<Execute Statement='Made := Made + 1'/></Block></Constructor>"
    "<FunctionHeader Identifier='Chain' Type='Node'><Parameters><Parameter Identifier='K' Type='Integer'/>"
    "</Parameters></FunctionHeader>"
    "<Implementation Identifier='Chain'><Block><Execute Statement='Result := ObjNil'/><Exit Condition='K = 0'/>"
    "<Execute Statement='Result := Node.Make(K, Chain(K - 1))'/></Block></Implementation>"
    "<Function Identifier='Node.Plus' Type='Integer'><Parameters><Parameter Identifier='X' Type='Integer'/>"
    "</Parameters><Block><Execute Statement='Result := Value + X'/></Block></Function>"
    "<Property Identifier='Node.Item' Type='Integer'><Parameters><Parameter Identifier='X' Type='Integer'/>"
    "</Parameters><Getter><Execute Statement='Result := Value * 10 + X'/></Getter></Property>"
    "<Function Identifier='Node.DoGet' Type='Integer' VirtualMethod='Get'><Parameters>"
    "<Parameter Identifier='X' Type='Integer'/></Parameters><Block><Execute Statement='Result := Value + X'/></Block>"
    "</Function>"
    "<Procedure Identifier='Node.DoBump' VirtualMethod='Bump'><Block><Execute Statement='Made := Made + 10'/></Block>"
    "</Procedure>"
    "</Procedures>"
    "<Variables><Variable Identifier='Early' Type='string' Init=\"F(F('i'))\"/></Variables>";

// The list 1 -> 2, made with the constructor in its own argument.
const std::string MakeList = "<Execute Statement='Q := Node.Make(1, Node.Make(2, ObjNil))'/>";

struct ReentrantCalls : ::testing::Test, familyscripts::TFamilyScriptRun {};

TEST_F(ReentrantCalls, EachFormGivesItsValue)
{
    struct TCase {
        std::string Body;   // reports one line
        std::string Expected;
    };
    auto show = [](const std::string& Text) { return "<r:Reporter.Information Text=\"" + Text + "\"/>"; };
    const TCase cases[] = {
        {show("F(F('a'))"), "aff"},
        {show("Format('%d', N(N(1)))"), "3"},
        {show("F('a' + F('b'))"), "abff"},
        {show("F(F(F(F('a'))))"), "affff"},
        {show("Format('%d', N(N(N(N(N(0))))))"), "5"},
        {show("F(G2('a'))"), "afgf"},
        {show("G2(G2('a'))"), "afgfg"},
        {show("F(IfElse(True, F('a'), ''))"), "aff"},
        {show("F(F('a')) + F(F('b'))"), "affbff"},
        {"<Execute Statement=\"P(F(F('a')), S)\"/>" + show("S"), "afff"},
        {"<Execute Statement=\"P(F(F('a')), S)\"/><Execute Statement='P(S, S)'/>" + show("S"), "affff"},
        {show("Format('%d', Rec(5))"), "5"},
        {MakeList + show("Format('%d %d', Q.Value, Q.Next.Value)"), "1 2"},
        {"<Execute Statement='Q := Chain(3)'/>" + show("Format('%d %d %d', Q.Value, Q.Next.Value, Q.Next.Next.Value)"),
         "3 2 1"},
        {MakeList + show("Format('%d', Q.Plus(Q.Plus(Q.Next.Plus(1))))"), "5"},
        {MakeList + show("Format('%d', Q.Item[Q.Item[Q.Next.Item[1]]])"), "41"},
        // A virtual method reads its instance once: each Make runs once.
        {show("Format('%d %d', Node.Make(5, ObjNil).DoGet(Node.Make(1, ObjNil).DoGet(1)), Made)"), "7 2"},
        {"<Execute Statement='Node.Make(1, ObjNil).DoBump'/>" + show("Format('%d', Made)"), "11"},
        {show("Twice('a')"), "affafff"},
        {show("Early"), "iff"},
        {"<r:Reporter.Information Condition='N(N(1)) = 3' Text=\"'held'\"/>", "held"},
        {"<ForLoop Indexer='J' From='N(N(0))' To='N(N(N(2)))'><Execute Statement='Count := Count + J'/></ForLoop>" +
             show("Format('%d', Count)"),
         "14"},
        {"<WhileLoop Expression='N(N(Count)) &lt; 6'><Execute Statement='Count := N(Count)'/></WhileLoop>" +
             show("Format('%d', Count)"),
         "4"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(RunScript(Declarations, c.Body), "");
        EXPECT_EQ(Log, TLog{c.Expected});
    }
}

// Add1(Rec(K - 1)) nests two routines per level, but Add1 runs only once
// Rec has returned: the limit falls where Rec alone reaches it.
TEST_F(ReentrantCalls, ACallPendingInItsOwnArgumentIsNoLevel)
{
    const int32_t saved = Quorl::TProcedureBlockItemList::MaxCallDepth();
    Quorl::TProcedureBlockItemList::SetMaxCallDepth(100);
    const std::string atLimit = RunScript(Declarations, "<r:Reporter.Information Text=\"Format('%d', Rec(99))\"/>");
    const TLog log = Log;
    const std::string beyond = RunScript(Declarations, "<r:Reporter.Information Text=\"Format('%d', Rec(100))\"/>");
    Quorl::TProcedureBlockItemList::SetMaxCallDepth(saved);
    EXPECT_EQ(atLimit, "");
    EXPECT_EQ(log, TLog{"99"});
    EXPECT_EQ(beyond, "Stack overflow");
}

}  // namespace
