// The exception-block, Raise, Breakpoint, Choose and Case loaders, read from
// small programs through the process-block loader with its core loaders and
// then run. A marker command <Mark Text="..."/> records, at run time, the
// string its expression yields; the register knows the exception classes
// ErrA, ErrB (a subclass of ErrA) and ErrC, NewErr('A'|'B'|'C') making a
// fresh one, and KindOf(Obj) answering an object's class name.
#include <gtest/gtest.h>

#include "CodeEval/FunctionBases.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ExceptionBlockLoaders.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/ScriptStackTrace.h"
#include "ScopeFakes.h"
#include "Xml/XmlTestSupport.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using namespace CodeEval;
using namespace Utils;
using XmlTest::kCore;

namespace {

// The three classes give the On elements something to tell apart: TErrB descends from TErrA, so an
// On for ErrA also takes a TErrB, while TErrC shares nothing with them but the base and falls
// through to Otherwise or to an outer handler.
RTL_EXCEPTION(TErrA, Rtl::Exception)
RTL_EXCEPTION(TErrB, TErrA)
RTL_EXCEPTION(TErrC, Rtl::Exception)

constexpr TParameterInfo NewErrRows[] = {{u"Kind", bxUnicodeString, u"string", pikInput, pmRequired}};
// A kind other than exactly 'A' or 'B' gives a TErrC and no error, so a mistyped kind in a script
// shows up as an unexpected class in the marks.
CODEEVAL_BINDING(TNewErrFunction, TObjectFunctionValueProvider, NewErrRows, [](auto& F, Rtl::TObject*& Result) {
    UnicodeString kind;
    F.ArgOrRaise(0, kind);
    if (kind == u"A") Result = new TErrA(u"a");
    else if (kind == u"B") Result = new TErrB(u"b");
    else Result = new TErrC(u"c");
    return sOk;
})

constexpr TParameterInfo KindOfRows[] = {{u"Obj", bxObject, u"TObject", pikInput, pmRequired}};
// The name comes from the object itself and not from the ClassType of the On that caught it: a
// TErrB caught by an On for ErrA still answers "TErrB", which the re-raise tests rely on. A null
// object answers "nil".
CODEEVAL_BINDING(TKindOfFunction, TUnicodeStringFunctionValueProvider, KindOfRows, [](auto& F, UnicodeString& Result) {
    Rtl::TObject* obj = nullptr;
    F.ArgOrRaise(0, obj);
    Result = obj ? obj->ClassName() : u"nil";
    return sOk;
})

// The line of the frame under the running command's own: where the
// enclosing command's start tag stands, while the stack trace is on.
CODEEVAL_BINDING(TOuterLineFunction, TUnicodeStringFunctionValueProvider, NoParameters, [](auto&, UnicodeString& Result) {
    // Two frames are needed, the running command's own and the one under it. With the trace off,
    // or with a single frame, the function answers sNoValue and leaves the missing record alone.
    const TScriptStackRecord* top = ScriptStackTop();
    if (!top || !top->RecPrevious) return sNoValue;
    Result = Rtl::IntToStr(top->RecPrevious->RecInfo->RecLineNumber);
    return sOk;
})

std::vector<std::string> GMarks;

// Marks go to the global GMarks because the items run deep inside the program, with no way back to
// the fixture. An expression that does not answer sOk still leaves the mark "<no value>", so the
// number and order of marks tell which commands ran.
struct TMarkItem : TBaseProcessItem {
    IPtr<IValueProvider> Text;
    void InternalExecute() override
    {
        UnicodeString s;
        GMarks.push_back(Text->GetValue(s) == sOk ? TestSupport::U8(s) : "<no value>");
    }
};

// Adds the Mark command to the language under test. InitializeStates ties the Text attribute to
// FText and the start tag to Start; Start then turns FText into the value provider that TMarkItem
// evaluates at run time.
class TMarkLoader : public TAbstractProcessItemXMLLoader {
public:
    void InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub) override
    {
        DeclareCommand(H, Sub, u"Mark", u"Marks a point for the test.", {{&FText, u"Text"}}, TElementEvent::Of<&TMarkLoader::Start>(this));
    }

private:
    void Start(TElementContext& C)
    {
        // The item is made through a raw pointer that Start does not delete: it goes to
        // AddProcessItem first, and its expression is read afterwards. GetStackInfo takes the
        // place of the start tag, which gives the command its line in the script stack trace.
        auto* item = new TMarkItem;
        AddProcessItem(C, nullptr, item, GetStackInfo(C));
        // The expression is bound while loading, so a Mark that names something out of scope makes
        // Load fail. It does not wait until the program runs to leave a "<no value>" mark.
        item->Text = GetValueProviderFromAttribute(C, FText, bxUnicodeString, {reNotFound, reConvert, reUnexpected});
    }
    PXmlAttribute FText = nullptr;
};

// One loader and one XML handler serve all programs of a test, while Load makes a new program and
// identifier register each time. A body goes through Load, which parses it into Program, then
// through Run, which executes Program and collects GMarks. LoadAndRun joins the two, and most
// tests compare just its answer.
struct BranchAndExceptionLoadersTest : ::testing::Test {
    scopefakes::TAllocaters Allocaters;
    IPtr<scopefakes::TFakeScriptObjectManager> Objects{new scopefakes::TFakeScriptObjectManager(Allocaters.A)};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    std::unique_ptr<TProcessBlockXMLLoader> Loader;
    scopefakes::TProgramHandler H;
    IPtr<TProgramBlock> Program;

    // Loader is built on Types and Objects, which are declared before it and so already exist. H
    // takes a plain pointer to the loader, so the loader must be made first and must stay in place
    // while H parses.
    BranchAndExceptionLoadersTest()
    {
        Loader = std::make_unique<TProcessBlockXMLLoader>(nullptr, nullptr, nullptr, &Types,
                                                          IPtr<IScriptObjectManager>(Objects.get()));
        Loader->Init();
        Loader->AddProcessItemXMLLoader(std::make_unique<TMarkLoader>());
        H.Loader = Loader.get();
        H.Init();
    }
    ~BranchAndExceptionLoadersTest() override
    {
        // The program goes first and the loader after it, both while Types and Objects, which were
        // handed to them, are still alive: members are destroyed after this body has run.
        Program = nullptr;
        Loader.reset();
    }

    // Loads <Program><Block>Body</Block></Program>; answers the failure's
    // message (the cause of the element-event error), empty on success.
    std::string Load(const std::string& Body)
    {
        // Assigning a new program drops the one from an earlier Load, and the new register starts
        // without the variables an earlier body declared. The rows of a table can therefore all
        // use the same identifiers.
        Program = IPtr<TProgramBlock>(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        auto reg = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        reg->SetSTR(&Types);
        // Scripts know the classes as ErrA, ErrB and ErrC, while ClassName answers TErrA, TErrB
        // and TErrC. That is why ClassType attributes and expected marks spell them differently.
        reg->GetClassQualifier(TErrA::StaticClass(), u"ErrA");
        reg->GetClassQualifier(TErrB::StaticClass(), u"ErrB");
        reg->GetClassQualifier(TErrC::StaticClass(), u"ErrC");
        reg->AddFunction(u"NewErr", TNewErrFunction::StaticFunctionClass());
        reg->AddFunction(u"KindOf", TKindOfFunction::StaticFunctionClass());
        reg->AddFunction(u"OuterLine", TOuterLineFunction::StaticFunctionClass());
        // The constants below serve as Case selectors of differing kinds: wide characters, Ansi
        // characters, and signed, unsigned and 64-bit integers. An expression such as CharX hands
        // the Case a real character value, where the literal 'x' would be a string.
        reg->AddCharConstant(u"CharB", u'b');
        reg->AddCharConstant(u"CharX", u'x');
        reg->AddConstant(u"AnsiQ", Rtl::AnsiChar('q'));
        reg->AddCharConstant(u"CharZ", u'z');
        reg->AddConstant(u"AnsiA", Rtl::AnsiChar('a'));
        // 0xE9 is the e with acute accent in Latin-1 and in the Western Windows code page. It lies
        // above the ASCII range, so it matches its label only if both sides are converted to the
        // same Ansi character.
        reg->AddConstant(u"AnsiEAcute", Rtl::AnsiChar(0xE9));
        reg->AddConstant(u"UIntTwelve", Utils::TOptimizedOrdinalValue::FromUInt32(12));
        reg->AddConstant(u"IntMinusTwo", Utils::TOptimizedOrdinalValue::FromInt32(-2));
        reg->AddConstant(u"Int64Big", int64_t(1) << 40);
        // UINT32_MAX is 4294967295. Cut down to a signed 32-bit integer it would become -1 and
        // fall into the label -3..-1, so it shows whether the Case compares the whole value.
        reg->AddConstant(u"UIntTop", Utils::TOptimizedOrdinalValue::FromUInt32(UINT32_MAX));
        // The register moves into the loader here, so all names a body may use have to be added
        // above. It must also happen before parsing, since expressions are resolved against the
        // register as their elements are read.
        Loader->StartProgram(std::move(reg), Program, nullptr);
        return scopefakes::LoadFailureMessage(scopefakes::ParseProgram(H, *Loader, "<Block>" + Body + "</Block>"));
    }
    // Runs the loaded program: the marks, then "raised <class>" when an exception escaped.
    std::vector<std::string> Run()
    {
        // Clearing first keeps marks of an earlier run out of this answer. Raised catches what
        // escapes the program, and its class name is added last, so "raised TErrA" always follows
        // the marks made before the exception.
        GMarks.clear();
        auto e = TestSupport::Raised([&] { Program->ProgramBlockItemList().Execute(); });
        if (e) GMarks.push_back("raised " + TestSupport::U8(e->ClassName()));
        return GMarks;
    }
    std::vector<std::string> LoadAndRun(const std::string& Body)
    {
        // A body that fails to load is not run. Its message comes back as the single mark "load
        // failed: ...", so a comparison with the expected marks fails and shows the reason, and a
        // load failure cannot be mistaken for an exception at run time, which reads "raised ...".
        const std::string failure = Load(Body);
        if (!failure.empty()) return {"load failed: " + failure};
        return Run();
    }
};

using Marks = std::vector<std::string>;

// ---- TryExcept, TryFinally, Raise ----

TEST_F(BranchAndExceptionLoadersTest, RaiseIsCaughtByTheFirstMatchingOn)
{
    // The On for ErrB stands before the one for ErrA, because the first match wins and a TErrB
    // would match both. Kind 'C' matches neither and reaches Otherwise. The "after" in each row
    // shows that the exception ended in its handler and the program went on behind the TryExcept.
    const struct {
        const char* Kind;
        Marks Expected;
    } Cases[] = {
        {"A", {"try", "A:TErrA", "after"}},
        {"B", {"try", "B:TErrB", "after"}},   // the subclass's On comes first
        {"C", {"try", "otherwise", "after"}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Kind);
        // String literals in script expressions take single quotes, so attributes that hold one
        // are written with double quotes.
        EXPECT_EQ(LoadAndRun(std::string("<TryExcept><Try><Mark Text=\"'try'\"/><Raise Expression=\"NewErr('") + c.Kind +
                             "')\"/><Mark Text=\"'not reached'\"/></Try><Except>"
                             "<On Identifier='E' ClassType='ErrB'><Mark Text=\"'B:' + KindOf(E)\"/></On>"
                             "<On Identifier='E' ClassType='ErrA'><Mark Text=\"'A:' + KindOf(E)\"/></On>"
                             "<Otherwise><Mark Text=\"'otherwise'\"/></Otherwise>"
                             "</Except></TryExcept><Mark Text=\"'after'\"/>"),
                  c.Expected);
    }
}

TEST_F(BranchAndExceptionLoadersTest, TheOnVariableIsKnownOnlyInsideItsOn)
{
    // E leaves scope when its On closes, so a command after the TryExcept can no longer name it.
    // The failure comes at load; nothing is run here.
    EXPECT_NE(Load("<TryExcept><Try/><Except><On Identifier='E' ClassType='ErrA'/></Except></TryExcept>"
                   "<Mark Text='KindOf(E)'/>"),
              "");
    EXPECT_NE(Load("<TryExcept><Try/><Except><Otherwise><Mark Text='KindOf(E)'/></Otherwise>"
                   "<On Identifier='E' ClassType='ErrA'/></Except></TryExcept>"),
              "");
}

TEST_F(BranchAndExceptionLoadersTest, EmptyExceptLetsEveryExceptionThrough)
{
    // An Except without On or Otherwise is not a catch-all: the TErrA leaves the program, and
    // "after" is not reached.
    EXPECT_EQ(LoadAndRun("<TryExcept><Try><Raise Expression=\"NewErr('A')\"/></Try><Except/></TryExcept>"
                         "<Mark Text=\"'after'\"/>"),
              (Marks{"raised TErrA"}));
}

TEST_F(BranchAndExceptionLoadersTest, ReraiseInAHandlerPassesTheSameObjectOn)
{
    // The bare Raise stands in a Choose inside Otherwise and still counts as being in the handler.
    // The exception then passes the Finally, which marks "finally", and reaches the outer On for
    // ErrA. KindOf(E) answers TErrB there, so the exception kept its own class on the way.
    EXPECT_EQ(LoadAndRun("<TryExcept><Try>"
                         "<TryFinally><Try><TryExcept><Try><Raise Expression=\"NewErr('B')\"/></Try><Except>"
                         "<Otherwise><Choose><When Expression='1 = 1'><Raise/></When></Choose></Otherwise>"
                         "</Except></TryExcept></Try><Finally><Mark Text=\"'finally'\"/></Finally></TryFinally>"
                         "</Try><Except><On Identifier='E' ClassType='ErrA'><Mark Text='KindOf(E)'/></On></Except>"
                         "</TryExcept>"),
              (Marks{"finally", "TErrB"}));
}

// A re-raise is an exception raised where it stands: inside a handler of
// ErrA, the nearest TryExcept around it takes it, and in a Finally it takes
// the place of the exception in flight.
TEST_F(BranchAndExceptionLoadersTest, ReraiseIsCaughtByTheNearestTryExceptAroundIt)
{
    // The handlers for ErrA and ErrC leave different marks, so a row shows which exception arrived
    // and not just that one did. The variable is F, apart from the E of the outer On.
    const std::string innerExcept = "<Except><On Identifier='F' ClassType='ErrA'><Mark Text=\"'inner ' + KindOf(F)\"/></On>"
                                    "<On Identifier='F' ClassType='ErrC'><Mark Text=\"'inner C'\"/></On></Except>";
    // Wraps a Try body in a TryExcept that itself stands in the outer handler. "after inner"
    // proves that the inner TryExcept dealt with the exception and that the rest of the outer
    // handler ran.
    const auto inner = [&](const std::string& Try) {
        return "<TryExcept><Try>" + Try + "</Try>" + innerExcept + "</TryExcept><Mark Text=\"'after inner'\"/>";
    };
    // The outer Try raises a TErrA, and each Handler below runs while that exception is being
    // handled; "end" is marked behind the outer TryExcept. In the last row the inner TErrC is
    // caught first ("inner C", "after inner"), then the bare Raise passes the outer TErrA on. It
    // escapes, so the row ends with "raised TErrA" and without "end".
    const struct {
        std::string Handler;
        Marks Expected;
    } cases[] = {
        {inner("<Raise/><Mark Text=\"'not reached'\"/>"), {"inner TErrA", "after inner", "end"}},
        {inner("<TryFinally><Try><Raise/></Try><Finally><Mark Text=\"'finally'\"/></Finally></TryFinally>"),
         {"finally", "inner TErrA", "after inner", "end"}},
        // In a Finally it replaces the exception in flight, and an Exit under way.
        {inner("<TryFinally><Try><Raise Expression=\"NewErr('C')\"/></Try><Finally><Raise/></Finally></TryFinally>"),
         {"inner TErrA", "after inner", "end"}},
        {inner("<TryFinally><Try><Exit/></Try><Finally><Raise/></Finally></TryFinally>"),
         {"inner TErrA", "after inner", "end"}},
        {inner("<TryFinally><Try/><Finally><Raise/></Finally></TryFinally>"), {"inner TErrA", "after inner", "end"}},
        // Inside a nested handler it raises that handler's exception; after it, the outer one's again.
        {"<TryExcept><Try><Raise Expression=\"NewErr('C')\"/></Try><Except><Otherwise><Raise/></Otherwise></Except>"
         "</TryExcept>",
         {"raised TErrC"}},
        {inner("<Raise Expression=\"NewErr('C')\"/>") + "<Raise/>", {"inner C", "after inner", "raised TErrA"}},
    };
    // A bare Raise must work alike in a handler with a variable and in one without, so the seven
    // rows run once in an On and once in an Otherwise, fourteen programs in all.
    const std::pair<std::string, std::string> handlers[] = {{"<On Identifier='E' ClassType='ErrA'>", "</On>"},
                                                             {"<Otherwise>", "</Otherwise>"}};
    for (const auto& [open, close] : handlers)
        for (const auto& c : cases) {
            SCOPED_TRACE(open + c.Handler);
            EXPECT_EQ(LoadAndRun("<TryExcept><Try><Raise Expression=\"NewErr('A')\"/></Try><Except>" + open + c.Handler +
                                 close + "</Except></TryExcept><Mark Text=\"'end'\"/>"),
                      c.Expected);
        }
}

TEST_F(BranchAndExceptionLoadersTest, ReraiseOutsideAHandlerIsRefused)
{
    // Each body has a bare Raise with no On or Otherwise around it. Standing in a Try that has an
    // Except is not enough, as the second body shows, nor is standing in a Finally. The refusal
    // comes at load, before there could be an exception to pass on.
    for (const char* body : {
             "<Raise/>",
             "<TryExcept><Try><Raise/></Try><Except/></TryExcept>",
             "<TryFinally><Try/><Finally><Raise/></Finally></TryFinally>",
             "<Choose><When Expression='1 = 1'><Raise/></When></Choose>",
         }) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Load(body), "Reraising not allowed here");
    }
    // Commands between the handler and the Raise do not take the permission away: here the Raise
    // stands directly in an On, in a Case branch and in a nested Try. The body is loaded and not
    // run.
    EXPECT_EQ(Load("<TryExcept><Try/><Except><On Identifier='E' ClassType='ErrA'><Raise/></On>"
                   "<Otherwise><Case Expression='1'><On Select='1'><Raise/></On></Case>"
                   "<TryFinally><Try><Raise/></Try><Finally/></TryFinally></Otherwise></Except></TryExcept>"),
              "");
}

TEST_F(BranchAndExceptionLoadersTest, ConditionGuardsRaiseAndBreakpoint)
{
    // The unconditional Breakpoint further down would halt the test run under a debugger. Without
    // one it turns into an EExternalException, which Run can report.
    if (ProcessItems::TBreakpointProcessItem::DebuggerPresent()) GTEST_SKIP() << "a debugger would stop here";
    // With a false Condition both commands are passed over, and the Raise does not raise its TErrA
    // either; the mark behind them is reached.
    EXPECT_EQ(LoadAndRun("<Raise Condition='1 = 2' Expression=\"NewErr('A')\"/><Breakpoint Condition='1 = 2'/>"
                         "<Mark Text=\"'ran'\"/>"),
              (Marks{"ran"}));
    EXPECT_EQ(LoadAndRun("<Mark Text=\"'ran'\"/><Breakpoint/>"), (Marks{"ran", "raised EExternalException"}));
    EXPECT_EQ(LoadAndRun("<Raise Condition='1 = 1' Expression=\"NewErr('C')\"/>"), (Marks{"raised TErrC"}));
}

TEST_F(BranchAndExceptionLoadersTest, NestedProtectedBlocksKeepTheirOwnParts)
{
    // The inner blocks are loaded while the outer TryExcept is still open, so its Except must find
    // its own parts again afterwards. At run time the TErrC finds no match in the inner Except,
    // passes the Finally, skips "outer try" and ends in the outer On, ahead of the Otherwise.
    EXPECT_EQ(LoadAndRun("<TryExcept><Try>"
                         "<TryFinally><Try><Mark Text=\"'inner try'\"/>"
                         "<TryExcept><Try><Raise Expression=\"NewErr('C')\"/></Try><Except>"
                         "<On Identifier='E' ClassType='ErrA'><Mark Text=\"'wrong'\"/></On></Except></TryExcept>"
                         "</Try><Finally><Mark Text=\"'inner finally'\"/></Finally></TryFinally>"
                         "<Mark Text=\"'outer try'\"/>"
                         "</Try><Except><On Identifier='E' ClassType='ErrC'><Mark Text=\"'outer on'\"/></On>"
                         "<Otherwise><Mark Text=\"'outer otherwise'\"/></Otherwise></Except></TryExcept>"),
              (Marks{"inner try", "inner finally", "outer on"}));
}

// ---- Choose and Case ----

TEST_F(BranchAndExceptionLoadersTest, ChooseRunsTheFirstTrueWhen)
{
    // 7 is above 5 and above 1, yet only "big" is marked, since the first true When ends the
    // search. 3 fails the first test and passes the second; 0 fails both and goes to Otherwise.
    const struct {
        const char* X;
        Marks Expected;
    } Cases[] = {{"7", {"big"}}, {"3", {"medium"}}, {"0", {"small"}}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.X);
        const std::string x = c.X;
        EXPECT_EQ(LoadAndRun("<Choose><When Expression='" + x + " &gt; 5'><Mark Text=\"'big'\"/></When>"
                             "<When Expression='" + x + " &gt; 1'><Mark Text=\"'medium'\"/></When>"
                             "<Otherwise><Mark Text=\"'small'\"/></Otherwise></Choose>"),
                  c.Expected);
    }
    // An empty Choose, and one with no true When and no Otherwise, do nothing and raise nothing.
    EXPECT_EQ(LoadAndRun("<Choose/><Choose><When Expression='1 = 2'/></Choose><Mark Text=\"'after'\"/>"),
              (Marks{"after"}));
}

TEST_F(BranchAndExceptionLoadersTest, NestedChooseKeepsTheOuterParts)
{
    // The inner Choose is read in the middle of the outer's second When. The Mark behind it must
    // still land in that When, and the last Otherwise must belong to the outer Choose. At run time
    // the outer Otherwise stays silent, because its second When was true.
    EXPECT_EQ(LoadAndRun("<Choose><When Expression='1 = 2'/><When Expression='1 = 1'>"
                         "<Choose><When Expression='1 = 2'><Mark Text=\"'inner when'\"/></When>"
                         "<Otherwise><Mark Text=\"'inner otherwise'\"/></Otherwise></Choose>"
                         "<Mark Text=\"'outer when'\"/></When>"
                         "<Otherwise><Mark Text=\"'outer otherwise'\"/></Otherwise></Choose>"),
              (Marks{"inner otherwise", "outer when"}));
}

TEST_F(BranchAndExceptionLoadersTest, CaseMatchesLabelsAndRanges)
{
    // Labels is a list of single values and ranges, with both ends of a range included: 20 still
    // matches 10..20 and 21 does not. 2 falls in the gap between 1 and 3..5 and goes to Otherwise.
    // Rows with empty Attributes use the loader's defaults for Optimalisation and OrdinalType.
    const struct {
        const char* Attributes;
        const char* Labels[2];
        const char* Selector;
        const char* Expected;
    } Cases[] = {
        {"", {"1, 3..5", "10..20"}, "4", "first"},
        {"", {"1, 3..5", "10..20"}, "1", "first"},
        {"", {"1, 3..5", "10..20"}, "20", "second"},
        {"", {"1, 3..5", "10..20"}, "2", "otherwise"},
        {"Optimalisation='integermapping'", {"1, 3..5", "10..20"}, "15", "second"},
        {"Optimalisation='integermapping'", {"1, 3..5", "10..20"}, "21", "otherwise"},
        {"Optimalisation='btree'", {"-5..-1", "0"}, "-3", "first"},
        {"OrdinalType='widechar'", {"'a'..'c'", "'x'"}, "CharX", "second"},
        {"OrdinalType='ansichar'", {"'a'", "'b'..'z'"}, "AnsiQ", "second"},
    };
    for (const auto& c : Cases) {
        const std::string body = std::string("<Case Expression=\"") + c.Selector + "\" " + c.Attributes + ">" +
                                 "<On Select=\"" + c.Labels[0] + "\"><Mark Text=\"'first'\"/></On>" + "<On Select=\"" +
                                 c.Labels[1] + "\"><Mark Text=\"'second'\"/></On>" +
                                 "<Otherwise><Mark Text=\"'otherwise'\"/></Otherwise></Case>";
        SCOPED_TRACE(body);
        EXPECT_EQ(LoadAndRun(body), (Marks{c.Expected}));
    }
    // A Case without any On or Otherwise is accepted and does nothing, whatever its selector.
    EXPECT_EQ(LoadAndRun("<Mark Text=\"'before'\"/><Case Expression='1'/><Mark Text=\"'after'\"/>"),
              (Marks{"before", "after"}));
}

// A Char variable keeps its character as a one-character string; declared
// of a character kind, it is a character selector all the same. A string
// variable of one character stays refused.
TEST_F(BranchAndExceptionLoadersTest, CaseTakesACharacterVariable)
{
    // The labels are 'a'..'c' and 'x', so 'b' goes to the first branch and 'x' to the second. The
    // last row holds the same text as the first but is declared a string. It loads, and the
    // refusal comes when the Case runs, hence "raised" and not "load failed".
    const struct {
        const char* Declaration;
        const char* OrdinalType;
        const char* Expected;
    } Cases[] = {
        {"<Variable Identifier='V' Type='Char' Init=\"'x'\"/>", "widechar", "second"},
        {"<Variable Identifier='V' Type='Char' Init=\"'b'\"/>", "widechar", "first"},
        {"<Variable Identifier='V' Type='AnsiChar' Init=\"'x'\"/>", "ansichar", "second"},
        {"<Variable Identifier='V' Type='string' Init=\"'x'\"/>", "widechar", "raised EXmlProcessItem"},
    };
    // Both forms of the Case must read the variable in the same way, so each declaration is tried
    // with each form.
    for (const char* optimalisation : {"btree", "integermapping"}) {
        for (const auto& c : Cases) {
            const std::string body = std::string(c.Declaration) + "<Case Expression='V' Optimalisation='" + optimalisation +
                                     "' OrdinalType='" + c.OrdinalType + "'><On Select=\"'a'..'c'\"><Mark Text=\"'first'\"/></On>"
                                     "<On Select=\"'x'\"><Mark Text=\"'second'\"/></On></Case>";
            SCOPED_TRACE(body);
            EXPECT_EQ(LoadAndRun(body), (Marks{c.Expected}));
        }
    }
}

TEST_F(BranchAndExceptionLoadersTest, CaseRunsEveryOrdinalTypeInBothForms)
{
    // Every ordinal type the loader accepts, with selectors of the matching
    // kinds, picks the same branch in the tree and the integer-mapping form.
    // Integer selectors outside 32 bits find no label in either form.
    const struct {
        // OrdinalType says how labels are read, and the selector may be of another kind. Under
        // integer, CharB counts by its code: 'b' is 98 and fits 98..122. Under widechar, AnsiA
        // matches 'a' as a wide character would. The bytes C3 A9 are the UTF-8 form of the
        // accented e, which must meet the one-byte AnsiEAcute; AnsiQ lies just past 'b'..'p' and
        // finds nothing.
        const char* OrdinalType;
        const char* Labels[2];
        const char* Selector;
        const char* Expected;
    } Cases[] = {
        {"integer", {"-3..-1, 1", "10..20"}, "IntMinusTwo", "first"},
        {"integer", {"-3..-1, 1", "10..20"}, "UIntTwelve", "second"},
        {"integer", {"-3..-1, 1", "10..20"}, "0", "otherwise"},
        {"integer", {"-3..-1, 1", "10..20"}, "Int64Big", "otherwise"},
        {"integer", {"-3..-1, 1", "10..20"}, "UIntTop", "otherwise"},
        {"integer", {"97", "98..122"}, "CharB", "second"},
        {"widechar", {"'a'..'c'", "'x'"}, "CharB", "first"},
        {"widechar", {"'a'..'c'", "'x'"}, "CharX", "second"},
        {"widechar", {"'a'..'c'", "'x'"}, "CharZ", "otherwise"},
        {"widechar", {"'a'..'c'", "'x'"}, "AnsiA", "first"},
        {"ansichar", {"'a'", "'b'..'p', '\xC3\xA9'"}, "AnsiA", "first"},
        {"ansichar", {"'a'", "'b'..'p', '\xC3\xA9'"}, "AnsiEAcute", "second"},
        {"ansichar", {"'a'", "'b'..'p', '\xC3\xA9'"}, "AnsiQ", "otherwise"},
        {"ansichar", {"'a'", "'b'..'p', '\xC3\xA9'"}, "CharB", "second"},
    };
    // The fourteen rows keep their expected branch while the form changes, so a difference between
    // the tree and the mapping shows up as a failing row.
    for (const char* optimalisation : {"btree", "integermapping"}) {
        for (const auto& c : Cases) {
            const std::string body = std::string("<Case Expression=\"") + c.Selector + "\" Optimalisation='" +
                                     optimalisation + "' OrdinalType='" + c.OrdinalType + "'>" + "<On Select=\"" +
                                     c.Labels[0] + "\"><Mark Text=\"'first'\"/></On>" + "<On Select=\"" + c.Labels[1] +
                                     "\"><Mark Text=\"'second'\"/></On>" +
                                     "<Otherwise><Mark Text=\"'otherwise'\"/></Otherwise></Case>";
            SCOPED_TRACE(body);
            EXPECT_EQ(LoadAndRun(body), (Marks{c.Expected}));
        }
    }
}

// Selector 2 picks the second outer On. In it the inner Case finds 'b' within 'a'..'c' and marks
// "inner b", and the Mark behind that Case, which still belongs to the outer On, adds "outer 2".
// The "inner" under label 1 must not appear.
TEST_F(BranchAndExceptionLoadersTest, NestedCaseKeepsTheOuterKindsAndItem)
{
    // The inner Case reads characters; the outer one's later On still takes integers.
    EXPECT_EQ(LoadAndRun("<Case Expression='2' Optimalisation='integermapping'>"
                         "<On Select='1'><Case Expression='CharB' OrdinalType='widechar'><On Select=\"'b'\">"
                         "<Mark Text=\"'inner'\"/></On></Case></On>"
                         "<On Select='2'><Case Expression='CharB' OrdinalType='widechar'><On Select=\"'a'..'c'\">"
                         "<Mark Text=\"'inner b'\"/></On></Case><Mark Text=\"'outer 2'\"/></On>"
                         "<On Select='3'/><Otherwise><Mark Text=\"'outer otherwise'\"/></Otherwise></Case>"),
              (Marks{"inner b", "outer 2"}));
}

TEST_F(BranchAndExceptionLoadersTest, CaseIsAFrameAtItsStartTag)
{
    // The trace has to be on before the program is loaded as well as while it runs, because
    // commands take their stack information at their start tags.
    EnableScriptStackTrace();
    // A local object switches the trace off again however the test is left, so that tests running
    // later do not inherit it.
    struct TDisable {
        ~TDisable() { DisableScriptStackTrace(); }
    } disable;
    // Later counts are compared with this one and not with zero, so records already in use
    // elsewhere do not matter.
    const uint32_t before = ScriptStackInfoRecordsInUse();
    // Added at its end tag on line 4, the Case still stands where it starts.
    EXPECT_EQ(LoadAndRun("\n<Case Expression='1'>\n<On Select='1'><Mark Text='OuterLine()'/></On>\n</Case>"),
              (Marks{"2"}));
    // The program is dropped before counting, because its commands may hold records for as long as
    // it exists.
    Program = nullptr;
    EXPECT_EQ(ScriptStackInfoRecordsInUse(), before);
    // A Case that fails before its end tag gives its record back too.
    EXPECT_EQ(Load("<Case Expression='1'><On Select='1'><Case Expression='2'><On Select='1..3'/><On Select='2'/></Case></On></Case>"),
              "Case selector error: 2 fits between 1 and 3");
    Program = nullptr;
    EXPECT_EQ(ScriptStackInfoRecordsInUse(), before);
}

// ---- what the loaders refuse ----

TEST_F(BranchAndExceptionLoadersTest, MalformedBlocksAreRefused)
{
// The macro joins the message text by literal concatenation, so it starts with a blank of its own.
// It is undefined again behind the table to keep so short a name out of the rest of the file.
#define NS " of namespace \"urn:schemas-qel-quorling\""
    // Messages are compared whole, so a change of wording in a loader has to be repeated here. The
    // rows run from parts in the wrong order or missing, through attributes not expected or not
    // found, to Case values. 'BTree' and 'Integer' are refused because these words are
    // case-sensitive. Label 3 collides with 1..3 because the upper end counts, and labels 0 and
    // 1000000 make integer mapping fail outright where it was asked for by name.
    const struct {
        const char* Body;
        const char* Message;
    } Cases[] = {
        {"<TryFinally><Finally/><Try/></TryFinally>", "Unexpected start of element \"Finally\"" NS},
        {"<TryFinally><Try/></TryFinally>", "Unexpected end of element \"TryFinally\"" NS},
        {"<TryExcept><Try/></TryExcept>", "Unexpected end of element \"TryExcept\"" NS},
        {"<TryExcept><Try/><Finally/></TryExcept>", "Unexpected start of element \"Finally\"" NS},
        {"<TryExcept><Try/><Except><Otherwise/><On Identifier='E' ClassType='ErrA'/></Except></TryExcept>",
         "Unexpected start of element \"On\"" NS},
        {"<TryExcept><Try/><Except><Otherwise/><Otherwise/></Except></TryExcept>",
         "Unexpected start of element \"Otherwise\"" NS},
        {"<TryFinally Condition='1 = 1'><Try/><Finally/></TryFinally>",
         "Attribuut \"Condition\" on element \"TryFinally\"" NS " was not expected"},
        {"<TryExcept><Try Identifier='E'/><Except/></TryExcept>",
         "Attribuut \"Identifier\" on element \"Try\"" NS " was not expected"},
        {"<TryExcept><Try/><Except ClassType='ErrA'/></TryExcept>",
         "Attribuut \"ClassType\" on element \"Except\"" NS " was not expected"},
        {"<TryExcept><Try/><Except><Otherwise Identifier='E'/></Except></TryExcept>",
         "Attribuut \"Identifier\" on element \"Otherwise\"" NS " was not expected"},
        {"<TryExcept><Try/><Except><On Identifier='E'/></Except></TryExcept>",
         "Attribuut \"ClassType\" on element \"On\"" NS " could not be found"},
        {"<TryExcept><Try/><Except><On ClassType='ErrA'/></Except></TryExcept>",
         "Attribuut \"Identifier\" on element \"On\"" NS " could not be found"},
        {"<TryExcept><Try/><Except><On Identifier='E' ClassType='Nope'/></Except></TryExcept>",
         "Requested was a class constant named \"Nope\", but it could not be found"},
        {"<Raise Expression='1' Identifier='E'/>", "Attribuut \"Identifier\" on element \"Raise\"" NS " was not expected"},
        {"<Choose><Otherwise/><When Expression='1 = 1'/></Choose>", "Unexpected start of element \"When\"" NS},
        {"<Choose><Otherwise/><Otherwise/></Choose>", "Unexpected start of element \"Otherwise\"" NS},
        {"<Choose><When/></Choose>", "Attribuut \"Expression\" on element \"When\"" NS " could not be found"},
        {"<Choose Condition='1 = 1'/>", "Attribuut \"Condition\" on element \"Choose\"" NS " was not expected"},
        {"<Case/>", "Attribuut \"Expression\" on element \"Case\"" NS " could not be found"},
        {"<Case Expression='1' Optimalisation='BTree'/>",
         "Attribuut \"Optimalisation\" on element \"Case\"" NS " could not be converted"},
        {"<Case Expression='1' OrdinalType='Integer'/>",
         "Attribuut \"OrdinalType\" on element \"Case\"" NS " could not be converted"},
        {"<Case Expression='1'><On/></Case>", "Attribuut \"Select\" on element \"On\"" NS " could not be found"},
        {"<Case Expression='1'><Otherwise/><On Select='1'/></Case>", "Unexpected start of element \"On\"" NS},
        {"<Case Expression='1'><On Select='1..3'/><On Select='3'/></Case>", "Case selector error: 3 fits between 1 and 3"},
        {"<Case Expression='1' Optimalisation='integermapping'><On Select='0'/><On Select='1000000'/></Case>",
         "Case: integer mapping optimalisation not possible"},
        {"<On Select='1'/>", "Unexpected start of element \"On\"" NS},
    };
    // All rows go through the same loader and handler, so a refused program must also leave them
    // fit to load the next one.
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(Load(c.Body), c.Message);
    }
#undef NS
}

}  // namespace
