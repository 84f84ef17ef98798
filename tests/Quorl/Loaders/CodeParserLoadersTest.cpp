// The code-element examination commands in program files. The test parses
// code with a TCodeParser, records the result in the table of live parse
// results (as the script functions that hand out parse results do) and
// hands the script the typed pointers as constants: Tree (the root of
// "1 + x"), Leaf (its identifier, without children) and Parsed (the parsed
// expression itself, a pointer of another record type). The procedure
// FreeTree frees the parse result, as a script would.
#include <gtest/gtest.h>

#include <string>

#include "CodeEval/CodeParser.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/LiveParseResults.h"
#include "FamilyScriptRun.h"

namespace {

using namespace CodeEval;
using familyscripts::Holds;
using loaderparts::TLog;

// Holds the parse tree that the scripts examine. The constructor parses the code and lists the
// result as live, the fixture below publishes pointers into the tree as script constants, and Free
// ends the tree's life, called either by a script through FreeTree or by the destructor. The tests
// then run scripts against these constants and read the outcome from Log, including what happens
// when a script still uses a pointer after the tree has gone.
struct TParsedCode {
    TCodeParser Parser;
    PParsedExpression Parsed = nullptr;

    TParsedCode()
    {
        Parsed = Parser.ParseCode(u"1 + x", grExpression, {}, nullptr);
        TLiveParseResults::Instance().Add(&Parser, Parsed);
    }
    ~TParsedCode() { Free(); }
    void Free()
    {
        // Free can run twice, first from a script and then from the destructor. The null check and
        // the reset below make the second call do nothing, and a result that the table no longer
        // lists as live is not freed again.
        if (Parsed && TLiveParseResults::Instance().IsLiveParsedExpression(Parsed)) Parser.FreeParsedExpression(Parsed);
        Parsed = nullptr;
    }
    // Reads through Parsed without a check, so it must not be called once Free has set Parsed to
    // null. LastChild and ChildLabels depend on it and share that limit.
    PCodeElement Root() const { return Parsed->RecCodeElement; }
    PCodeElement LastChild() const
    {
        // Children form a singly linked list, so the last is found by walking it. For "1 + x" this
        // is the x behind the 1 and the operator; a root without children answers null.
        PConsolidatedRecordLinkRecord link = Root()->RecChildLinks;
        while (link && link->RecNext) link = link->RecNext;
        return link ? link->RecItem : nullptr;
    }
};

// The context arrives as an untyped pointer, so it must have been registered as a TParsedCode
// pointer. The fixture's own address would not do, as this base need not lie at its start.
CODEEVAL_BINDING(TFreeTreeProcedure, TProcessItemProcedure, NoParameters,
                 [](auto& F) { static_cast<TParsedCode*>(F.Context())->Free(); })

Utils::TBoxedValue Pointer(void* P, const void* TypeInfo)
{
    // The type information travels with the address. It is what lets a command refuse Parsed,
    // which points to a different kind of record than Tree and Leaf do.
    Utils::TBoxedValue v{};
    Utils::SetPointer(v, Utils::TTypedPointer{P, TypeInfo});
    return v;
}

// The order of the bases matters: TParsedCode is built before TFamilyScriptRun and destroyed after
// it, so the tree is there before the script run is set up.
struct CodeElementCommands : ::testing::Test, TParsedCode, familyscripts::TFamilyScriptRun {
    // The cast to TParsedCode happens here, where the compiler can adjust the address; the same
    // pointer later serves as the context of FreeTree.
    CodeElementCommands()
        : TFamilyScriptRun([code = static_cast<TParsedCode*>(this)](IdentReg::TIdentifierRegister& R,
                                                                    IdentReg::TStructuredTypeIdentifierRegistration& T) {
              const auto pce = static_cast<IdentReg::PRegistrationBaseRecord>(T.GetCustomPCodeElement(&IdentReg::TypeInfoTCodeElement));
              const auto ppe =
                  static_cast<IdentReg::PRegistrationBaseRecord>(T.GetCustomPParsedExpression(&IdentReg::TypeInfoTParsedExpression));
              R.AddConstant(u"Tree", Pointer(code->Root(), &IdentReg::TypeInfoTCodeElement), pce);
              R.AddConstant(u"Leaf", Pointer(code->LastChild(), &IdentReg::TypeInfoTCodeElement), pce);
              R.AddConstant(u"Parsed", Pointer(code->Parsed, &IdentReg::TypeInfoTParsedExpression), ppe);
              R.AddProcedure(u"FreeTree", TFreeTreeProcedure::StaticFunctionClass(), nullptr, code);
          })
    {
    }

    // The labels the handlers below report for the root's children.
    std::vector<std::string> ChildLabels() const
    {
        // Works out the expected log from the real tree. The choice of label repeats the one made
        // by Handlers, so the two must change together.
        std::vector<std::string> labels;
        for (PConsolidatedRecordLinkRecord link = Root()->RecChildLinks; link; link = link->RecNext) {
            const TElementType t = link->RecItem->RecType;
            labels.push_back(t == etBoxedValueConst ? "const" : t == etIdentifier || t == etOperator ? "name or operator" : "other");
        }
        return labels;
    }
};

// Three branches cover all element types: constants, names and operators together, and Else for
// whatever is left. For "1 + x" the children report "const" for the 1 and "name or operator" for
// both the operator and the x.
const std::string Handlers =
    "<c:On ElementTypes='BoxedValueConst'><r:Reporter.Information Text=\"'const'\"/></c:On>"
    "<c:On ElementTypes='Identifier Operator'><r:Reporter.Information Text=\"'name or operator'\"/></c:On>"
    "<c:Else><r:Reporter.Information Text=\"'other'\"/></c:Else>";

std::string ExamineChildren(const std::string& Element, const std::string& Content = Handlers)
{
    // The current child is known to the content as C, so handlers passed in can examine it again
    // by that name.
    return "<c:CodeElement.ExamineChildElements Element='" + Element + "' ChildElement='C'>" + Content +
           "</c:CodeElement.ExamineChildElements>";
}

TEST_F(CodeElementCommands, ExamineDispatchesOnTheElementType)
{
    ASSERT_NE(Parsed, nullptr);
    ASSERT_EQ(Parsed->RecParseResult, prSuccess);
    // The root: an expression of three children, which Else reports; then
    // each child by its type, the nested Examine seeing the same child.
    EXPECT_EQ(RunScript("", "<c:CodeElement.Examine Element='Tree'>" + Handlers + "</c:CodeElement.Examine>" +
                          ExamineChildren("Tree") +
                          ExamineChildren("Tree", "<c:On ElementTypes='Operator'/><c:Else>"
                                                  "<c:CodeElement.Examine Element='C'>" + Handlers +
                                                  "</c:CodeElement.Examine></c:Else>")),
              "");
    // The log is built in the order of the three commands: "other" for the root itself, then the
    // three child labels, then the first and third once more. The second child, the operator, is
    // missing from the last pass because the empty On takes it there. That makes six entries.
    TLog expected{"other"};
    const auto labels = ChildLabels();
    // Must stop the test on another count, since labels[0] and labels[2] are read below.
    ASSERT_EQ(labels.size(), 3u);
    expected.insert(expected.end(), labels.begin(), labels.end());
    expected.push_back(labels[0]);
    expected.push_back(labels[2]);
    EXPECT_EQ(Log, expected);
}

TEST_F(CodeElementCommands, AnElementWithoutChildrenRunsNothing)
{
    // An element without children is no error: no handler runs, and "done" shows that the script
    // carried on behind the command.
    EXPECT_EQ(RunScript("", ExamineChildren("Leaf") + "<r:Reporter.Information Text=\"'done'\"/>"), "");
    EXPECT_EQ(Log, TLog{"done"});
}

TEST_F(CodeElementCommands, BreakInAHandlerStillExaminesTheRemainingChildren)
{
    // The first child, the constant, breaks, yet the other two still report "child". The Break
    // takes effect on the ForLoop once the walk is over: "after" is not reached and the loop does
    // not come round again, so the log has two entries and not six.
    EXPECT_EQ(RunScript("", "<ForLoop Indexer='I' From='1' To='3'>" +
                          ExamineChildren("Tree", "<c:On ElementTypes='BoxedValueConst'><Break/></c:On>"
                                                  "<c:Else><r:Reporter.Information Text=\"'child'\"/></c:Else>") +
                          "<r:Reporter.Information Text=\"'after'\"/></ForLoop>"),
              "");
    EXPECT_EQ(Log, (TLog{"child", "child"}));
}

TEST_F(CodeElementCommands, PointersThatCannotBeRead)
{
    // Message is what the script run reports, Cause the reason recorded beneath it. The two cases
    // share the message, so only the cause tells them apart.
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Message;
        std::string Cause = {};
    };
    // The case that frees the tree has to stay last: FreeTree leaves Parsed null, and a case after
    // it would have no tree to point into.
    const TCase cases[] = {
        {"another record type", "<c:CodeElement.Examine Element='Parsed'>" + Handlers + "</c:CodeElement.Examine>",
         "TCodeElementExamine: error acquiring CodeElement", "a pointer that is not a code element"},
        {"a pointer kept after its tree was freed",
         "<Execute Statement='FreeTree'/><c:CodeElement.Examine Element='Leaf'>" + Handlers + "</c:CodeElement.Examine>",
         "TCodeElementExamine: error acquiring CodeElement", "a code element whose parse result was freed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RunScript("", c.Body), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_TRUE(Log.empty());
    }
}

TEST_F(CodeElementCommands, AHandlerThatFreesTheTreeEndsTheWalk)
{
    // The script frees the tree in its handler for constants. If the constant were not the first
    // child, "child" would be logged before it and the expected log would not hold.
    ASSERT_EQ(ChildLabels().front(), "const");
    // After "first" the tree is gone while two children are still to come. The walk must notice
    // this before it goes on to the next child, and fail without running Else for it.
    EXPECT_EQ(RunScript("", ExamineChildren("Tree", "<c:On ElementTypes='BoxedValueConst'>"
                                              "<r:Reporter.Information Text=\"'first'\"/><Execute Statement='FreeTree'/></c:On>"
                                              "<c:Else><r:Reporter.Information Text=\"'child'\"/></c:Else>")),
              "TCodeElementExamineChildElements: error acquiring CodeElement");
    EXPECT_EQ(TestSupport::LastCause(), "a code element whose parse result was freed");
    EXPECT_EQ(Log, TLog{"first"});
}

TEST_F(CodeElementCommands, LoadFailures)
{
    // Part needs to occur somewhere in the failure text, while Cause, where given, must match
    // exactly; an empty Cause is not checked.
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Part;
        std::string Cause = {};
    };
    // Type names are written without the et prefix and in their exact case, so 'identifier' and
    // 'etIdentifier' are both refused. Term stands in two On elements, which would leave its
    // branch undecided. The last two rows show that at least one On and the closing Else are
    // required.
    const TCase cases[] = {
        {"a type in two On elements",
         ExamineChildren("Tree", "<c:On ElementTypes='Identifier Term'/><c:On ElementTypes='Factor Term'/><c:Else/>"),
         "Elementtype is used multiple times"},
        {"an unknown type name", ExamineChildren("Tree", "<c:On ElementTypes='Nothing'/><c:Else/>"), "ElementTypes"},
        {"a type name in another case", ExamineChildren("Tree", "<c:On ElementTypes='identifier'/><c:Else/>"), "ElementTypes"},
        {"the prefix kept", ExamineChildren("Tree", "<c:On ElementTypes='etIdentifier'/><c:Else/>"), "ElementTypes"},
        {"no Else", ExamineChildren("Tree", "<c:On ElementTypes='Identifier'/>"), "CodeElement.ExamineChildElements",
         "it ends before the element it still needs: \"Else\" of namespace \"urn:schemas-qel-quorling-codeparser\""},
        {"no On", ExamineChildren("Tree", "<c:Else/>"), "Else"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string failure = RunScript("", c.Body);
        EXPECT_TRUE(Holds(failure, c.Part)) << failure;
        if (!c.Cause.empty()) {
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        }
    }
}

}  // namespace
