// Program files with report and show-status commands, loaded through the
// Program root and run: a recording reporter behind the report-target
// manager and a recording status sink show what reached them. A test
// command <t:Break/> asks its list for a Break, as a Break in a loop would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include "CodeUnits/SystemFunctionWrappers.h"
#include "IdentReg/HostTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/PackageLoaders.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/Loaders/ReportLoaders.h"
#include "Quorl/Loaders/ShowStatusLoaders.h"
#include "Quorl/ScriptLoader.h"
#include "Xml/XmlTestSupport.h"
#include "ScopeFakes.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using TestSupport::U8;

namespace {

using TLog = std::vector<std::string>;

using scopefakes::TFakeScriptObjectManager;

// Records "I target markup text", "E target text" and "D target"; it has no
// iterator of its own, as the live reporter has none.
class TRecordingReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TRecordingReporter, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    // One log for all targets, in call order, so a test can check how lines of Log and Copy
    // interleave and not just what each received.
    TLog Lines;
    void BeginReport() override {}
    void EndReport() override {}
    // The markup goes in as its ordinal, between target and text: a Header6 line with text head
    // for target 1 becomes "I 1 6 head".
    void Information(int32_t TargetIndex, Rtl::UnicodeString Text, Utils::TMarkupKind MarkupKind) override
    {
        Lines.push_back("I " + std::to_string(TargetIndex) + " " + std::to_string(int(MarkupKind)) + " " + U8(Text));
    }
    void Error(int32_t TargetIndex, Rtl::UnicodeString Text) override
    {
        Lines.push_back("E " + std::to_string(TargetIndex) + " " + U8(Text));
    }
    void SetDefaultTarget(int32_t TargetIndex) override { Lines.push_back("D " + std::to_string(TargetIndex)); }
    // RunTimeErrors depends on this null: in a program without the cache, GetIterator stores it in
    // the variable, and the IterateTarget after it then fails with the nil cause.
    IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }
};

// Records the panel index and then the text, as in "2 two". The fixture creates one instance and
// Load does not empty it, so after a second Load in the same test Shown would still hold what the
// first program showed.
class TRecordingStatus : public Rtl::TInterfacedObject, public Utils::IShowStatus {
    RTL_CLASS(TRecordingStatus, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IShowStatus)
public:
    TLog Shown;
    void ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex) override
    {
        Shown.push_back(std::to_string(PanelIndex) + " " + U8(Text));
    }
};

// Asks its flow control for a Break when its condition holds. The pointer is borrowed and has no
// check, so the loader must set it before the item can run.
struct TBreakItem : TBaseConditionalProcessItem {
    IProcessFlowControl* FlowControl = nullptr;
    void InternalExecute() override { FlowControl->FlowControlRequest(fcBreak); }
};

class TBreakLoader : public TAbstractProcessItemXMLLoader {
public:
    // Makes Break a command that leads from the entry state of a block's items to their exit
    // state, so that it can stand wherever the process block loader accepts a command. The
    // attribute list has to be finalized before the transition that uses it is made.
    void InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub) override
    {
        H.InitAttributeList(FAttributes);
        FCondition = H.AddAttribute(FAttributes, u"Condition");
        H.FinalizeAttributeList(FAttributes);
        PXMLState in = nullptr, out = nullptr, to = Sub.RecExit;
        H.ElementTransition(u"urn:test", u"Break", FAttributes, Sub.RecEntry, to, in, out,
                            TElementEvent::Of<&TBreakLoader::Start>(this), {}, {opSingleIntermediate});
    }

private:
    void Start(TElementContext& C)
    {
        auto* item = new TBreakItem;
        // The flow control is asked for while the element loads, not when the item runs, so the
        // item is tied to the list that is being loaded around it at that moment. For a Break
        // inside an r:Information block that is what lets it end the surrounding IterateTarget.
        item->FlowControl = ProcessBlockControl()->GetProcessFlowControl();
        // The new item is handed over here together with its Condition attribute; the loader keeps
        // no pointer to it afterwards.
        AddProcessItem(C, FCondition, item, nullptr);
    }
    TXmlAttributeList FAttributes;
    PXmlAttribute FCondition = nullptr;
};

// Lets the program loader define the states of the parser. Program is used without a check when
// the states are built, so it must be set before Init.
class TProgramHandler : public XmlTest::TTestHandler {
public:
    TProgramXMLLoader* Program = nullptr;

protected:
    void InitializeStates(PXMLState s, PXMLState e) override { Program->InitializeStates(*this, s, e); }
};

// Builds the loaders and the parser once and reuses them for several programs in a test, while
// Load makes a new reporter, target manager, block and identifier register for each program.
// Variables and Status are not renewed, so a value that one program stores in It is still there
// for the next.
struct ReportLoadersTest : ::testing::Test {
    TTaskAllocaters A;
    IPtr<TFakeScriptObjectManager> Objects;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    IPtr<TRecordingStatus> Status{new TRecordingStatus};
    std::unique_ptr<TProcessBlockXMLLoader> Loader;
    std::unique_ptr<TProgramXMLLoader> Program;
    TProgramHandler H;
    IPtr<TRecordingReporter> Reporter;
    IPtr<TReportTargetManager> Targets;
    IPtr<TProgramBlock> Block;
    // The variables It and It2 (interface) the iterator commands use.
    Utils::TResultCache Variables[2];
    // The register is given the address of a cell, and the cell points to the value. Both live in
    // the fixture, so they outlast the register that Load makes anew for each program.
    Utils::PResultCache VariableCells[2] = {&Variables[0], &Variables[1]};
    // Called with each new register after It and It2 are declared.
    std::function<void(IdentReg::TIdentifierRegister&)> Declare;

    ReportLoadersTest()
    {
        // The allocaters come first because the fake object manager is built on them; the
        // destructor finalizes them last for the same reason.
        A.Initialize();
        Objects = IPtr<TFakeScriptObjectManager>(new TFakeScriptObjectManager(A));
        Loader = std::make_unique<TProcessBlockXMLLoader>(nullptr, nullptr, nullptr, &Types,
                                                          IPtr<IScriptObjectManager>(Objects.get()));
        // The three command families are added before H.Init below, which has the program loader
        // set up its states from this process block loader.
        Loader->AddProcessItemXMLLoader(std::make_unique<TReportProcessItemXMLLoader>());
        Loader->AddProcessItemXMLLoader(
            std::make_unique<TShowStatusProcessItemXMLLoader>(IPtr<Utils::IShowStatus>(Status.get())));
        Loader->AddProcessItemXMLLoader(std::make_unique<TBreakLoader>());
        Program = std::make_unique<TProgramXMLLoader>(*Loader);
        H.Program = Program.get();
        H.Init();
    }
    // Takes things down in order of use: the loaded items first, then the variables they wrote to,
    // then the loader, and the allocaters at the end.
    ~ReportLoadersTest() override
    {
        Block = nullptr;
        // After a GetIterator command a variable can still hold an iterator over the cache. It is
        // released here, while Targets is alive, since members are destroyed only after this body.
        for (auto& v : Variables) Utils::ClearResultCache(v);
        Loader.reset();
        A.Finalize();
    }

    // Loads a program with the targets Log and Copy (cached unless told
    // otherwise) whose one Block is Body; answers the failure's message,
    // empty on success.
    std::string Load(const std::string& Body, bool Cached = true)
    {
        // The cache belongs to the manager: the items that hold it go first.
        Block = nullptr;
        // A new reporter per program starts with an empty log, so Run answers only the lines of
        // the program loaded last. Running the same program twice would add to the same log.
        Reporter = IPtr<TRecordingReporter>(new TRecordingReporter);
        Targets = IPtr<TReportTargetManager>(new TReportTargetManager(IPtr<Utils::IMultiTargetReporter>(Reporter.get())));
        Program->SetReportTargetManager(Targets.get());
        Block = IPtr<TProgramBlock>(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        registry->SetSTR(&Types);
        // The register moves into the loader here, which is why the declarations below reach it
        // through GetIdentifierRegister and no longer through registry.
        Loader->StartProgram(std::move(registry), Block, Targets.get());
        // It and It2 are declared as interfaces with status sOk although their cells may be empty.
        // Expressions that name them therefore compile, and a value that is absent or of the wrong
        // kind shows only when the program runs, which RunTimeErrors checks.
        const auto iface = static_cast<IdentReg::PRegistrationBaseRecord>(Types.GetIInterface(&IdentReg::TypeInfoIInterface));
        Loader->GetIdentifierRegister()->AddLocal(u"It", &VariableCells[0], iface, {Utils::sOk});
        Loader->GetIdentifierRegister()->AddLocal(u"It2", &VariableCells[1], iface, {Utils::sOk});
        if (Declare) Declare(*Loader->GetIdentifierRegister());
        // Raised catches what parsing or EndProgram throws, so the reset and the clearing of the
        // target manager below also happen after a failed load. LoadErrors needs that, as it loads
        // one failing body after another with the same loader.
        auto e = TestSupport::Raised([&] {
            // Targets get their index from the order of declaration: Log is 0 and Copy is 1, the
            // numbers that appear in the expected records.
            H.Parse(std::string("<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
                                "xmlns:r='urn:schemas-qel-quorling-report' xmlns:s='urn:schemas-qel-quorling-showstatus' "
                                "xmlns:t='urn:test'><p:ReportTargets") +
                    (Cached ? " Cached='1'" : "") +
                    "><p:Target Identifier='Log'/><p:Target Identifier='Copy'/></p:ReportTargets><Block>" + Body +
                    "</Block></p:Program>");
            Loader->EndProgram();
        });
        Loader->ResetToInitialState();
        Program->SetReportTargetManager(nullptr);
        return scopefakes::LoadFailureMessage(e);
    }
    // Runs the loaded program; answers the reporter's records.
    TLog Run()
    {
        // Nothing is caught here: an item that fails throws through Run to the caller, and lines
        // reported before it stay in the reporter's log.
        Block->ProgramBlockItemList().Execute();
        return Reporter->Lines;
    }
};

TEST_F(ReportLoadersTest, ReportLinesGoToTheirTargetsWithTheirMarkup)
{
    // A missing Markup and Markup='Normal' both give ordinal 0. DefaultTarget reaches the reporter
    // as a record of its own, and the line after it still carries -1 rather than 1, so the new
    // default is not filled in on the way. The line whose condition is false leaves no record at
    // all.
    ASSERT_EQ(Load("<r:Reporter.Information Text=\"'plain'\"/>"
                   "<r:Reporter.Information Text=\"'head'\" Markup='Header6' Target='Copy'/>"
                   "<r:Reporter.Error Text=\"'bad'\" Markup='Header1'/>"
                   "<r:Reporter.Information Text=\"'skipped'\" Condition='1 = 2'/>"
                   "<r:Reporter.DefaultTarget Identifier='Copy'/>"
                   "<r:Reporter.Information Text=\"'later'\" Markup='Normal'/>"
                   "<r:Reporter.Error Text=\"'to log'\" Target='Log' Condition='1 = 1'/>",
                   false),
              "");
    // Lines without a target go to -1, which the reporter resolves; an
    // error line carries no markup.
    EXPECT_EQ(Run(), (TLog{"I -1 0 plain", "I 1 6 head", "E -1 bad", "D 1", "I -1 0 later", "E 0 to log"}));
}

TEST_F(ReportLoadersTest, IterateTargetRunsItsBlocksPerCachedLine)
{
    // Each cached line of Log runs the block of its kind with its text and
    // markup ordinal; the inner iteration's field is put back, so the outer
    // Error block still belongs to the outer iteration.
    ASSERT_EQ(Load("<r:Reporter.Information Target='Log' Text=\"'a'\"/>"
                   "<r:Reporter.Information Target='Log' Text=\"'b'\" Markup='Header2'/>"
                   "<r:Reporter.Error Target='Log' Text=\"'c'\"/>"
                   "<r:Reporter.GetIterator Target='Log' Iterator='It'/>"
                   "<r:Reporter.IterateTarget Iterator='It'>"
                   " <r:Information Text='T' Markup='M'>"
                   "  <r:Reporter.Information Target='Copy' Text=\"'info ' + T\"/>"
                   "  <r:Reporter.Information Target='Copy' Text=\"'header2 ' + T\" Condition='M = 2'/>"
                   " </r:Information>"
                   " <r:Error Text='T'>"
                   "  <r:Reporter.GetIterator Target='Log' Iterator='It2'/>"
                   "  <r:Reporter.IterateTarget Iterator='It2'><r:Error Text='U'>"
                   "   <r:Reporter.Error Target='Copy' Text=\"'inner ' + U\"/></r:Error></r:Reporter.IterateTarget>"
                   "  <r:Reporter.Error Target='Copy' Text=\"'error ' + T\"/>"
                   " </r:Error>"
                   " <r:Information Text='T2' Markup='M2'><r:Reporter.Information Target='Copy' Text=\"'again ' + T2\"/>"
                   " </r:Information>"
                   "</r:Reporter.IterateTarget>"),
              "");
    // The first three records are the lines written to Log; the rest come from the walk. For b
    // both Information blocks run in document order, with the M = 2 line between them: info b,
    // header2 b, again b. At c the inner walk passes over a and b, because it has only an Error
    // block, and writes inner c; the outer block then goes on with error c.
    EXPECT_EQ(Run(), (TLog{"I 0 0 a", "I 0 2 b", "E 0 c", "I 1 0 info a", "I 1 0 again a", "I 1 0 info b",
                           "I 1 0 header2 b", "I 1 0 again b", "E 1 inner c", "E 1 error c"}));
}

TEST_F(ReportLoadersTest, ABreakInABlockStopsTheIterationAfterThatLine)
{
    ASSERT_EQ(Load("<r:Reporter.Information Target='Log' Text=\"'a'\"/>"
                   "<r:Reporter.Information Target='Log' Text=\"'b'\"/>"
                   "<r:Reporter.Information Target='Log' Text=\"'c'\"/>"
                   "<r:Reporter.GetIterator Target='Log' Iterator='It'/>"
                   "<r:Reporter.IterateTarget Iterator='It'><r:Information Text='T' Markup='M'>"
                   " <r:Reporter.Information Target='Copy' Text='T'/><t:Break Condition=\"T = 'b'\"/>"
                   "</r:Information></r:Reporter.IterateTarget>"),
              "");
    // The Break stands after the report command, so b is still copied before the walk stops, and c
    // never reaches Copy.
    EXPECT_EQ(Run(), (TLog{"I 0 0 a", "I 0 0 b", "I 0 0 c", "I 1 0 a", "I 1 0 b"}));

    // A target without lines runs no block.
    ASSERT_EQ(Load("<r:Reporter.GetIterator Target='Copy' Iterator='It'/>"
                   "<r:Reporter.IterateTarget Iterator='It'><r:Information Text='T' Markup='M'>"
                   " <r:Reporter.Information Target='Log' Text='T'/></r:Information></r:Reporter.IterateTarget>"),
              "");
    // The second Load made a new reporter, so an empty log means that the block did not run even
    // once. GetIterator on the empty target does give an iterator, or the run would have failed.
    EXPECT_EQ(Run(), TLog{});
}

TEST_F(ReportLoadersTest, ACopyIntoTheWalkedTargetEndsAfterTheLinesThatWereThere)
{
    // The Break stops a walk that reaches a copy (after copying it again),
    // which only one that sees the lines written during it would.
    ASSERT_EQ(Load("<r:Reporter.Information Target='Log' Text=\"'a'\"/>"
                   "<r:Reporter.Information Target='Log' Text=\"'b'\"/>"
                   "<r:Reporter.GetIterator Target='Log' Iterator='It'/>"
                   "<r:Reporter.IterateTarget Iterator='It'><r:Information Text='T' Markup='M'>"
                   " <r:Reporter.Information Target='Log' Text=\"'x' + T\"/><t:Break Condition=\"T = 'xa'\"/>"
                   "</r:Information></r:Reporter.IterateTarget>"),
              "");
    // Walking a writes xa and walking b writes xb, and there the walk ends. Had it gone on to xa,
    // the block would have written xxa before the Break, leaving a fifth record.
    EXPECT_EQ(Run(), (TLog{"I 0 0 a", "I 0 0 b", "I 0 0 xa", "I 0 0 xb"}));
}

TEST_F(ReportLoadersTest, ShowStatusShowsInItsPanel)
{
    ASSERT_EQ(Load("<s:ShowStatus.Information Text=\"'busy'\"/><s:ShowStatus.Information Text=\"'two'\" Index='1 + 1'/>"
                   "<s:ShowStatus.Information Text=\"'no'\" Condition='1 = 0'/>"),
              "");
    Run();
    // Index is an expression, so 1 + 1 gives panel 2, and without it the panel is 0. The records
    // come from Status, not from the log that Run answers.
    EXPECT_EQ(Status->Shown, (TLog{"0 busy", "2 two"}));
}

TEST_F(ReportLoadersTest, LoadErrors)
{
    // Pairs of a block body and the exact message its load must fail with. Markup names are
    // case-sensitive: header1 is refused where Header1 loads. The pairs on nesting show that
    // IterateTarget takes its Information and Error blocks but no command directly, and that such
    // a block cannot stand outside it.
    const std::pair<std::string, std::string> cases[] = {
        {"<r:Reporter.Information Text=\"'x'\" Markup='header1'/>",
         "Attribuut \"Markup\" on element \"Reporter.Information\" of namespace \"urn:schemas-qel-quorling-report\" "
         "could not be converted"},
        {"<r:Reporter.Error/>",
         "Attribuut \"Text\" on element \"Reporter.Error\" of namespace \"urn:schemas-qel-quorling-report\" could not "
         "be found"},
        {"<r:Reporter.Information Text=\"'x'\" Target='Nope'/>", "Report target Nope not found"},
        {"<r:Reporter.DefaultTarget/>",
         "Attribuut \"Identifier\" on element \"Reporter.DefaultTarget\" of namespace "
         "\"urn:schemas-qel-quorling-report\" could not be found"},
        {"<r:Reporter.GetIterator Target='Log'/>",
         "Attribuut \"Iterator\" on element \"Reporter.GetIterator\" of namespace \"urn:schemas-qel-quorling-report\" "
         "could not be found"},
        {"<r:Reporter.IterateTarget Iterator='It'><r:Information Text='T'/></r:Reporter.IterateTarget>",
         "Attribuut \"Markup\" on element \"Information\" of namespace \"urn:schemas-qel-quorling-report\" could not "
         "be found"},
        {"<r:Reporter.IterateTarget Iterator='It'><r:Reporter.Information Text=\"'x'\"/></r:Reporter.IterateTarget>",
         "Unexpected start of element \"Reporter.Information\" of namespace \"urn:schemas-qel-quorling-report\""},
        {"<r:Information Text='T' Markup='M'/>",
         "Unexpected start of element \"Information\" of namespace \"urn:schemas-qel-quorling-report\""},
        {"<s:ShowStatus.Information Index='1'/>",
         "Attribuut \"Text\" on element \"ShowStatus.Information\" of namespace \"urn:schemas-qel-quorling-showstatus\" "
         "could not be found"},
    };
    for (const auto& [body, failure] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Load(body), failure);
    }
    // Iteration needs the cache, which the live reporter is not.
    EXPECT_EQ(Load("<r:Reporter.Information Text=\"'x'\"/><r:Reporter.GetIterator Target='Log' Iterator='It'/>", false),
              "Report item Iteration is only supported on cached targets");
}

TEST_F(ReportLoadersTest, RunTimeErrors)
{
    // An iterator variable without a value, and one whose reporter gave no
    // iterator, cannot be iterated.
    ASSERT_EQ(Load("<r:Reporter.IterateTarget Iterator='It'/>"), "");
    // The exception names the item and the argument it could not get; the reason is kept apart and
    // read with LastCause. This first program depends on It never having been assigned, so it has
    // to stay ahead of the one that runs GetIterator.
    EXPECT_EQ(TestSupport::RaisedMessage<EXmlProcessItem>([&] { Run(); }),
              u"TReporterIterateTargetProcessItem: error acquiring Iterator");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    // Unlike the last case of LoadErrors, no Reporter.Information precedes the GetIterator, and
    // this uncached program loads. The failure comes only when the iteration runs.
    ASSERT_EQ(Load("<r:Reporter.GetIterator Target='Log' Iterator='It'/><r:Reporter.IterateTarget Iterator='It'/>", false),
              "");
    EXPECT_EQ(TestSupport::RaisedMessage<EXmlProcessItem>([&] { Run(); }),
              u"TReporterIterateTargetProcessItem: error acquiring Iterator");
    // The variable now has a value, the null from TRecordingReporter::GetIterator, so the cause is
    // nil and no longer an empty variable.
    EXPECT_EQ(TestSupport::LastCause(), "nil: no object or interface is assigned");

    ASSERT_EQ(Load("<r:Reporter.Information Text='It'/>"), "");
    EXPECT_EQ(TestSupport::RaisedMessage<EXmlProcessItem>([&] { Run(); }),
              u"TReporterProcessItem: error acquiring Text");
    // It still holds the nil interface from the program before, yet the cause names the kind that
    // does not fit, not the absent object.
    EXPECT_EQ(TestSupport::LastCause(), "an interface where a string is needed");
    ASSERT_EQ(Load("<s:ShowStatus.Information Text=\"'x'\" Index='It'/>"), "");
    EXPECT_EQ(TestSupport::RaisedMessage<EXmlProcessItem>([&] { Run(); }),
              u"TShowStatusProcessItem: error acquiring Index");
    EXPECT_EQ(TestSupport::LastCause(), "an interface where an Int32 is needed");
}

// Text is read with the string request, which takes text kinds only: a
// number, a sum of numbers, a text joined to a number (a pair + refuses) and
// a Format argument that is an array all compile and fail when the line
// runs, folded or not.
TEST_F(ReportLoadersTest, TextMustDeliverText)
{
    Utils::TResultCache number;
    // Value and status are set by hand so that N counts as an Int32 variable that has a value,
    // unlike It, which starts out empty.
    Utils::SetInt32(number.RecValue, 5);
    number.RecValueStatus = Utils::sOk;
    Utils::PResultCache numberCell = &number;
    // Load calls this for every program because each gets a new register. It makes Format and N
    // known to the expressions. It captures locals of this test by reference, so it must not be
    // called once the test has returned.
    Declare = [&](IdentReg::TIdentifierRegister& R) {
        CodeUnits::RegisterSystemFunctionWrappers(R, Types);
        R.AddLocal(u"N", &numberCell, static_cast<IdentReg::PRegistrationBaseRecord>(Types.GetInteger(&IdentReg::TypeInfoInteger)),
                   {Utils::sOk});
    };
    // Literals such as 1 are UInt32 while N is an Int32, hence the different kinds in the causes.
    // Only '5' + 1 has a second cause: both operands are constants, so it can be folded, and the
    // failure is then worded in general terms. 'x' + N contains a variable and keeps its cause.
    const struct {
        const char* Text;
        const char* Reported;   // nullptr: the line fails
        const char* Cause = nullptr;
        const char* FoldedCause = nullptr;   // nullptr: as Cause
    } cases[] = {
        {"'a' + 'b'", "ab"},
        {"Format('Number %d', 1)", "Number 1"},
        {"Format('Number %d', N)", "Number 5"},
        {"N", nullptr, "an Int32 where a string is needed"},
        {"1 + 2", nullptr, "a UInt32 where a string is needed"},
        {"'x' + N", nullptr, "+ does not take a string and an Int32"},
        {"N + 'x'", nullptr, "+ does not take an Int32 and a string"},
        {"'5' + 1", nullptr, "+ does not take a string and a UInt32",
         "the expression failed: it asked for an operation that cannot be done (eInvalidOperation)"},
        {"Format('Number %d', [1])", nullptr,
         "TFormatFunction: invalid value for parameter 2 (Arg[0]: TBoxedValue): an array, which it does not take"},
    };
    for (bool optimize : {false, true}) {
        // Set before Load, because the expressions are compiled there; changing it between Load
        // and Run would come too late for the loaded program.
        Loader->SetOptimizeExpressions(optimize);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Text) + (optimize ? " optimized" : ""));
            // Loading has to succeed for the failing texts as well: the point is that a wrong kind
            // is found when the line runs and not earlier, even with folding on.
            ASSERT_EQ(Load(std::string("<r:Reporter.Information Text=\"") + c.Text + "\"/>", false), "");
            if (c.Reported) {
                EXPECT_EQ(Run(), (TLog{std::string("I -1 0 ") + c.Reported}));
            } else {
                // With optimization '5' + 1 is checked against its folded cause; a case without
                // one, such as N, must give the same cause in both rounds.
                const char* cause = optimize && c.FoldedCause ? c.FoldedCause : c.Cause;
                EXPECT_EQ(TestSupport::RaisedMessage<EXmlProcessItem>([&] { Run(); }), u"TReporterProcessItem: error acquiring Text");
                EXPECT_EQ(TestSupport::LastCause(), cause);
                // The text is acquired before the reporter is called, so a failing line leaves no
                // partial or empty record.
                EXPECT_TRUE(Reporter->Lines.empty());
            }
        }
    }
    // The loaded items refer to N through numberCell, so they are dropped before the value is
    // cleared and the locals go out of scope.
    Block = nullptr;
    Utils::ClearResultCache(number);
}

// The default initializer gives every program the two families: a file
// read from disk reports and shows its status when run.
TEST(DefaultInitializerTest, ProgramFilesUseBothFamilies)
{
    // mkdtemp writes the generated name over the six X characters in place, so the pattern has to
    // be a modifiable string that ends in them.
    std::string pattern = (std::filesystem::temp_directory_path() / "reportcmdsXXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    // The stream is a temporary that closes at the end of this statement, so the file is
    // completely written before the loader opens it.
    std::ofstream(dir / "main.xml")
        << "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
           "xmlns:r='urn:schemas-qel-quorling-report' xmlns:s='urn:schemas-qel-quorling-showstatus'>"
           "<p:ReportTargets><p:Target Identifier='Main'/><p:Target Identifier='Log'/></p:ReportTargets><Block>"
           "<r:Reporter.Information Text=\"'hello'\" Markup='Header1'/><r:Reporter.Error Target='Log' Text=\"'oops'\"/>"
           "<s:ShowStatus.Information Text=\"'done'\" Index='1'/></Block></p:Program>";
    TTaskAllocaters allocaters;
    allocaters.Initialize();
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration types;
    // The test keeps ownership of the global register and the services get only a plain pointer,
    // so it has to live until the loader is gone.
    auto global = std::make_unique<TIdentifierRegister>(nullptr);
    global->SetSTR(&types);
    IPtr<TRecordingStatus> status(new TRecordingStatus);
    IPtr<TRecordingReporter> reporter(new TRecordingReporter);
    TScriptLoaderServices services;
    services.RecTaskAllocaters = &allocaters;
    // No report or status command is registered by hand here, as the fixture does; that both work
    // below shows that the default initializer adds them.
    services.RecProcessBlockInitializer = IPtr<IProcessBlockInitializer>(
        new TDefaultProcessBlockInitializer(IPtr<Utils::IShowStatus>(status.get())));
    services.RecGlobalIdentifierRegister = global.get();
    services.RecSTR = &types;
    services.RecReporter = IPtr<Utils::IMultiTargetReporter>(reporter.get());
    {
        // The braces around the loader and its output make both go away before the global register
        // is reset and the allocaters are finalized.
        TProgramLoader loader(services);
        loader.Init();
        TProgramOutput output;
        const auto failure = TestSupport::Raised([&] {
            loader.Load(Rtl::FromUtf8((dir / "main.xml").string()), Rtl::FromUtf8(dir.string()), output);
        });
        // The message is built only when the check fails, so MessageOf is not called with the null
        // pointer of a successful load.
        EXPECT_EQ(failure, nullptr) << XmlTest::MessageOf(failure.get());
        if (output.RecProgram) output.RecProgram->Execute();
    }
    // Main is target 0 and Log is 1. The first line names no target and so goes to -1, with
    // ordinal 1 for Header1; the error goes to 1.
    EXPECT_EQ(reporter->Lines, (TLog{"I -1 1 hello", "E 1 oops"}));
    EXPECT_EQ(status->Shown, TLog{"1 done"});
    global.reset();
    allocaters.Finalize();
    std::filesystem::remove_all(dir);
}

}  // namespace
