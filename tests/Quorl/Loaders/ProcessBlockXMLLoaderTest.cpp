// The process-block loader reading small programs through a state machine
// whose root element <Program> holds the loader's grammar. A test command
// family declares <Cmd/> (one item), <Group> (an item whose children go into
// its own list) and <Fail/> (raises after opening scopes) on the shared
// processing sub-state; test handlers of <Procedure> collect the commands of
// its blocks.
#include <gtest/gtest.h>

#include <array>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Xml/XmlTestSupport.h"
#include "ScopeFakes.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Xml;
using XmlTest::kCore;

namespace {

using scopefakes::LoadFailureMessage;
using scopefakes::ParseProgram;
using scopefakes::TFakeScriptObjectManager;
using scopefakes::TFakeTaskBlock;
using scopefakes::TProgramHandler;

// What a command saw of the script stack when it ran: per frame (innermost
// first) "level@line:column".
std::vector<std::string> GRuns;
struct TPlainItem : TBaseProcessItem {
    void InternalExecute() override
    {
        std::string frames;
        for (const TScriptStackRecord* f = ScriptStackTop(); f; f = f->RecPrevious)
            frames += std::to_string(f->RecInfo->RecBlockNestingLevel) + "@" + std::to_string(f->RecInfo->RecLineNumber) +
                      ":" + std::to_string(f->RecInfo->RecColumn) + " ";
        GRuns.push_back(frames);
    }
};

// An item with a list of its own, as a block command has.
struct TGroupItem : TBaseProcessItem {
    TOwnedProcessItemList Inner{nullptr};
    void InternalExecute() override { Inner.Execute(); }
};

// The command family of the tests.
class TTestCommands : public TAbstractProcessItemXMLLoader {
public:
    TGroupItem* FGroup = nullptr;   // the group being read; saved around nested groups
    TGroupItem* LastGroup = nullptr;
    int Resets = 0;

    void InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub) override
    {
        H.InitAttributeList(FCmdAttributes);
        FCondition = H.AddAttribute(FCmdAttributes, u"Condition");
        H.FinalizeAttributeList(FCmdAttributes);
        H.InitAttributeList(FNoAttributes);
        H.FinalizeAttributeList(FNoAttributes);
        PXMLState in = nullptr, out = nullptr, to = Sub.RecExit;
        H.ElementTransition(kCore, u"Cmd", FCmdAttributes, Sub.RecEntry, to, in, out,
                            TElementEvent::Of<&TTestCommands::CmdStart>(this), {}, {opSingleIntermediate});
        H.ElementTransition(kCore, u"Group", FNoAttributes, Sub.RecEntry, to, in, out,
                            TElementEvent::Of<&TTestCommands::GroupStart>(this),
                            TElementEvent::Of<&TTestCommands::GroupEnd>(this), {});
        H.SubStateTransition(in, out, Sub, {sopOptional});
        H.ElementTransition(kCore, u"Fail", FNoAttributes, Sub.RecEntry, to, in, out,
                            TElementEvent::Of<&TTestCommands::FailStart>(this), {}, {opSingleIntermediate});
    }
    void ResetToInitialState() override { ++Resets; }

private:
    void CmdStart(TElementContext& C) { AddProcessItem(C, FCondition, new TPlainItem, GetStackInfo(C)); }
    void GroupStart(TElementContext& C)
    {
        auto* group = new TGroupItem;
        AddProcessItem(C, nullptr, group, GetStackInfo(C));
        EnterBackup(FGroup, false);
        FGroup = LastGroup = group;
        ProcessBlockControl()->EnterProcessItemTargetScope(&group->Inner);
    }
    void GroupEnd(TElementContext&)
    {
        ProcessBlockControl()->LeaveProcessItemTargetScope();
        LeaveBackup(FGroup);
    }
    // Opens what a real construct opens, then fails as a bad attribute would.
    void FailStart(TElementContext&)
    {
        ProcessBlockControl()->EnterTempVariablesScope();
        ProcessBlockControl()->GetTemporaryVariable();
        EnterBackup(FGroup, true);
        Rtl::Raise<EXmlLoader>(u"broken");
    }

    TXmlAttributeList FCmdAttributes, FNoAttributes;
    PXmlAttribute FCondition = nullptr;
};

// Procedure declarations whose Block commands go to a list of their own;
// Task declarations that open a task scope over a fake task block.
class TTestProcessBlockLoader : public TProcessBlockXMLLoader {
public:
    TOwnedProcessItemList Declared{nullptr};
    IPtr<TFakeTaskBlock> LastTask;
    TTaskClassRecord TaskClass{};

    template <class... A>
    explicit TTestProcessBlockLoader(A&&... Args) : TProcessBlockXMLLoader(std::forward<A>(Args)...)
    {
        SetDeclarationEvents(TDeclarationElement::deProcedure,
                             TElementEvent::Of<&TTestProcessBlockLoader::DeclStart>(this),
                             TElementEvent::Of<&TTestProcessBlockLoader::DeclEnd>(this));
        SetDeclarationEvents(TDeclarationElement::deTask, TElementEvent::Of<&TTestProcessBlockLoader::TaskStart>(this),
                             TElementEvent::Of<&TTestProcessBlockLoader::TaskEnd>(this));
    }

private:
    void TaskStart(TElementContext&)
    {
        LastTask = IPtr<TFakeTaskBlock>(new TFakeTaskBlock);
        TaskClass.RecHasFinalizationItems = false;
        auto scope = std::make_unique<TTaskProcessBlockScope>(Scope(), IPtr<IScriptObjectManager>(nullptr),
                                                              IPtr<ITaskBlockLoadTarget>(LastTask.get()));
        scope->SetTaskClass(&TaskClass);
        EnterScope(std::move(scope));
    }
    void TaskEnd(TElementContext&) { LeaveScope(false); }
    void DeclStart(TElementContext&) { EnterProcessItemTargetScope(&Declared); }
    void DeclEnd(TElementContext&) { LeaveProcessItemTargetScope(); }
};

struct ProcessBlockXMLLoaderTest : ::testing::Test {
    TTaskAllocaters A;
    IPtr<TFakeScriptObjectManager> Objects;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    std::unique_ptr<TTestProcessBlockLoader> Loader;
    TTestCommands* Commands = nullptr;
    TProgramHandler H;

    ProcessBlockXMLLoaderTest()
    {
        A.Initialize();
        Objects = IPtr<TFakeScriptObjectManager>(new TFakeScriptObjectManager(A));
        Loader = std::make_unique<TTestProcessBlockLoader>(nullptr, nullptr, nullptr, &Types,
                                                           IPtr<IScriptObjectManager>(Objects.get()));
        auto commands = std::make_unique<TTestCommands>();
        Commands = commands.get();
        Loader->AddProcessItemXMLLoader(std::move(commands));
        H.Loader = Loader.get();
        H.Init();
    }
    ~ProcessBlockXMLLoaderTest() override
    {
        Loader.reset();
        A.Finalize();
    }

    // Loads the program text into Program; answers the failure's message,
    // empty on success. The loader is reset afterwards, as the script loader does.
    std::string Load(const std::string& Body, IPtr<TProgramBlock>& Program)
    {
        Program = IPtr<TProgramBlock>(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        registry->SetSTR(&Types);
        Loader->StartProgram(std::move(registry), Program, nullptr);
        return LoadFailureMessage(ParseProgram(H, *Loader, Body));
    }
    static int32_t Count(TProgramBlock& P) { return P.ProgramBlockItemList().Count(); }
    static std::vector<std::string> Run(TProgramBlock& P)
    {
        GRuns.clear();
        P.ProgramBlockItemList().Execute();
        return GRuns;
    }
};

TEST_F(ProcessBlockXMLLoaderTest, CommandsStandWhereverCommandsMayStand)
{
    IPtr<TProgramBlock> program;
    ASSERT_EQ(Load("<Block><Cmd/><Group><Cmd/><Group><Cmd/></Group></Group></Block><Block/><Block><Cmd/></Block>",
                   program),
              "");
    EXPECT_EQ(Count(*program), 3);
    EXPECT_EQ(Run(*program).size(), 4u);
    ASSERT_NE(Commands->LastGroup, nullptr);
    EXPECT_EQ(Commands->LastGroup->Inner.Count(), 1);
    EXPECT_EQ(Commands->FGroup, nullptr);   // every group put the field back
    EXPECT_EQ(Loader->Scope(), nullptr);

    // Declarations go through their own sub-state, one or more in a row.
    // Several blocks of a routine append to its body in document order.
    ASSERT_EQ(Load("<Procedures><Procedure Identifier='P'><Block><Cmd/><Cmd/></Block><Block><Cmd/></Block></Procedure>"
                   "<Procedure Identifier='Q'/></Procedures><Block><Cmd/></Block>",
                   program),
              "");
    EXPECT_EQ(Loader->Declared.Count(), 3);
    EXPECT_EQ(Count(*program), 1);
    EXPECT_NE(Load("<Procedures/>", program), "");
    EXPECT_NE(Load("<Block/><Procedures><Procedure Identifier='P'/></Procedures>", program), "");
    EXPECT_NE(Load("<Cmd/>", program), "");   // commands stand in a block only
}

TEST_F(ProcessBlockXMLLoaderTest, TaskPartsRouteTheirCommands)
{
    IPtr<TProgramBlock> program;
    ASSERT_EQ(Load("<Procedures><Task Identifier='T'><Constants/><Variables/><Init><Cmd/></Init><Variables/>"
                   "<AfterInit/><Constants/><Block><Cmd/></Block><Finalization><Cmd/><Cmd/></Finalization>"
                   "<Block><Cmd/></Block></Task></Procedures>",
                   program),
              "");
    TFakeTaskBlock& task = *Loader->LastTask;
    EXPECT_EQ(task.Count(tbpInit), 1);
    EXPECT_EQ(task.Count(tbpExecute), 2);   // both blocks, in one list
    EXPECT_EQ(task.Count(tbpFinalization), 2);
    EXPECT_TRUE(Loader->TaskClass.RecHasFinalizationItems);

    ASSERT_EQ(Load("<Procedures><Task Identifier='T'><Block><Cmd/></Block></Task></Procedures>", program), "");
    EXPECT_FALSE(Loader->TaskClass.RecHasFinalizationItems);

    const std::pair<const char*, const char*> refused[] = {
        {"<Block/><Init/>", "Init"},
        {"<Finalization/><AfterInit/>", "AfterInit"},
        {"<Variables/><Procedures><Task Identifier='U'/></Procedures>", "Procedures"},
        {"<Init/><Procedures><Task Identifier='U'/></Procedures>", "Procedures"},
        {"<Parameters/>", "Parameters"},
    };
    for (const auto& [body, element] : refused) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Load(std::string("<Procedures><Task Identifier='T'>") + body + "</Task></Procedures>", program),
                  std::string("Unexpected start of element \"") + element + "\" of namespace \"urn:schemas-qel-quorling\"");
    }
}

TEST_F(ProcessBlockXMLLoaderTest, StackFramesOnlyWithTheTraceOn)
{
    IPtr<TProgramBlock> program;
    const std::string body = "<Block><Cmd/><Group>\n <Cmd Condition='1 = 1'/></Group></Block>";
    ASSERT_EQ(Load(body, program), "");
    EXPECT_EQ(Run(*program), (std::vector<std::string>{"", ""}));

    EnableScriptStackTrace();
    const std::string failure = Load(body, program);
    const std::vector<std::string> runs = Run(*program);
    DisableScriptStackTrace();
    ASSERT_EQ(failure, "");
    // One frame per command, with its start tag and the block depth where it stands.
    EXPECT_EQ(runs, (std::vector<std::string>{"0@1:50 ", "1@2:2 0@1:56 "}));
}

TEST_F(ProcessBlockXMLLoaderTest, AFailedLoadLeavesNothingBehind)
{
    IPtr<TProgramBlock> program;
    EXPECT_EQ(Load("<Block><Group><Cmd/><Group><Fail/></Group></Group></Block>", program), "broken");
    EXPECT_EQ(Commands->Resets, 1);
    EXPECT_EQ(Loader->Scope(), nullptr);
    // The backups dropped with their scopes put the field back as it was before the load.
    EXPECT_EQ(Commands->FGroup, nullptr);

    ASSERT_EQ(Load("<Block><Cmd/><Group><Cmd/></Group></Block>", program), "");
    EXPECT_EQ(Count(*program), 2);
    EXPECT_EQ(Commands->FGroup, nullptr);
    EXPECT_EQ(Loader->Scope(), nullptr);
}

TEST_F(ProcessBlockXMLLoaderTest, TaskServicesOutsideATaskAndReportTargetsOutsideALoad)
{
    EXPECT_EQ(TestSupport::RaisedMessage<EXmlLoader>([&] { Loader->GetReporter({}); }), u"Report targets not supported");
    EXPECT_EQ(TestSupport::RaisedMessage<EXmlLoader>([&] { Loader->GetReportTargetIndex(u"Log"); }),
              u"Report target \"Log\" not found, there are no targets registered");
    IPtr<TProgramBlock> program(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
    Loader->StartProgram(std::make_unique<IdentReg::TIdentifierRegister>(nullptr), program, nullptr);
    EXPECT_EQ(TestSupport::RaisedMessage<EXmlLoader>([&] { Loader->CheckTaskPhase(tpInit); }),
              u"This operation is only allowed within a task");
    EXPECT_EQ(TestSupport::RaisedMessage<EQuorl>([&] { Loader->AddTaskTempVariableLocal(0, u"T", nullptr); }),
              u"Invalid operation");
    EXPECT_EQ(Loader->AddTaskTempVariableLocal(1, u"T", nullptr), nullptr);
    Loader->EndProgram();
    EXPECT_EQ(Loader->Scope(), nullptr);
}

}  // namespace
