// The Suspend, ExecuteTasks, EnumerateTasks and task-command loaders reading
// small programs. Task declarations are made by a test handler over real
// task blocks; a <Log> command records its text (and the task an optional
// Task expression gives) when it runs, and the flow control of the list it
// was added to when it was read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/ExecuteTasksProcessItem.h"
#include "Xml/XmlTestSupport.h"
#include "ScopeFakes.h"
#include "../StateControlFake.h"
#include "../TaskSelectionFakes.h"

using namespace Quorl;
using namespace Quorl::Loaders;
using namespace Quorl::ProcessItems;
using namespace Xml;
using XmlTest::kCore;

namespace {

using scopefakes::LoadFailureMessage;
using scopefakes::ParseProgram;
using scopefakes::TFakeScriptObjectManager;
using scopefakes::TProgramHandler;

// One entry for each log command read while a program loads, in reading order. It is separate from
// GLog, which fills only when the program runs, so a command that is read but never executed
// leaves an entry here and no line there. ReadIn is a plain pointer and keeps nothing alive.
struct TLogEntry {
    std::string Text;
    IProcessFlowControl* ReadIn;   // the flow control of the list the command went into
};

// What <Log Text='..' Task='expr'/> wrote at run time: "Text" or "Text Name".
std::vector<std::string> GLog;

// The run-time half of the log command. Without a Task expression it writes Text alone. With one
// it appends a space and the task's name, so the text "Block B needs" with a task named A becomes
// "Block B needs A".
struct TLogItem : TBaseProcessItem {
    std::string Text;
    IPtr<IValueProvider> TaskVP;
    void InternalExecute() override
    {
        std::string line = Text;
        if (TaskVP) {
            // The expression is evaluated on each execution, not at load, so the same item can
            // name a different task each time a per-task hook or an iteration runs it.
            TTask* task = TaskOfValue(*TaskVP);
            UnicodeString name;
            // The null test stands first so that Name is not called when the expression gives no
            // task. Both that case and a Name that does not answer sOk are written as "-", which
            // keeps the line visible in the log instead of failing the run.
            line += " " + (task && task->Name(name) == Utils::sOk ? Rtl::ToUtf8(name) : std::string("-"));
        }
        GLog.push_back(line);
    }
};

// The load-time half: it declares the element and turns each occurrence into a TLogItem in the
// list being read. The fixture keeps a plain pointer to this object to clear Read between loads.
class TLogCommands : public TAbstractProcessItemXMLLoader {
public:
    std::vector<TLogEntry> Read;

    void InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub) override
    {
        // The addresses of FText and FTask are handed over with the attribute names; LogStart
        // later uses those two fields as keys to fetch the values of the element it is given.
        DeclareCommand(H, Sub, u"Log", u"Logs a text for the test.", {{&FText, u"Text"}, {&FTask, u"Task"}},
                       TElementEvent::Of<&TLogCommands::LogStart>(this));
    }

private:
    void LogStart(TElementContext& C)
    {
        auto* item = new TLogItem;
        // From here the item is held by a reference, so an exception from one of the attribute
        // reads below releases it instead of leaking it.
        IPtr<IProcessItem> keep(item);
        UnicodeString text;
        C.AttributeValue(FText, text, {reConvert, reUnexpected});
        item->Text = Rtl::ToUtf8(text);
        // Unlike the read of a task's Identifier, this one does not pass reNotFound: most log
        // commands have no Task attribute. The provider is then null, which InternalExecute tests
        // before it evaluates anything.
        item->TaskVP = GetValueProviderFromAttribute(C, FTask, Utils::bxObject, {reConvert, reUnexpected});
        // The flow control is taken while the element is being read, so it is the one of the block
        // that is current at that moment. Asking later, once that block has been left, would
        // record another one.
        Read.push_back({item->Text, ProcessBlockControl()->GetProcessFlowControl()});
        AddProcessItem(C, nullptr, item, nullptr);
    }

    PXmlAttribute FText = nullptr, FTask = nullptr;
};

// The task scope's view of a real task block.
class TTaskBlockTarget : public Rtl::TInterfacedObject, public ITaskBlockLoadTarget {
    RTL_CLASS(TTaskBlockTarget, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ITaskBlockLoadTarget)
public:
    // The target shares ownership of the block. The references and list pointers it hands out
    // point into the block, so they stay valid as long as the target itself lives.
    explicit TTaskBlockTarget(IPtr<TTaskBlock> Block) : FBlock(std::move(Block)) {}
    TLocalsManager& TaskLocalsManager() override { return FBlock->LocalsManager(); }
    IProcessFlowControl* TaskFlowControl() override { return FBlock->ProcessFlowControl(); }
    // Gives the loader the block's own list for a part, so that commands read inside Init,
    // AfterInit, Block or Finalization land directly where the block executes them. The lists stay
    // owned by the block.
    TOwnedProcessItemList* PartList(TTaskBlockPart Part) override
    {
        switch (Part) {
        case tbpInit: return &FBlock->InitProcessItemList();
        case tbpAfterInit: return &FBlock->AfterInitProcessItemList();
        case tbpExecute: return &FBlock->ExecuteProcessItemList();
        case tbpFinalization: return &FBlock->FinalizationProcessItemList();
        }
        // Reached only for a part value outside the four cases above.
        return nullptr;
    }
    // PartList already answers a list for each of the four parts, so a call to this means the
    // loader tried to replace one. That is reported as a test failure, without stopping the load,
    // and the list passed in is dropped.
    void SetPartList(TTaskBlockPart, TOwnedProcessItemListPtr) override { ADD_FAILURE() << "the block has its lists"; }
    IPtr<ITaskBlock> TaskBlock() override { return IPtr<ITaskBlock>(FBlock.get()); }

private:
    IPtr<TTaskBlock> FBlock;
};

// Task declarations over real task blocks, filed in the scope's task register.
class TTestProcessBlockLoader : public TProcessBlockXMLLoader {
public:
    // Kept apart from the arguments forwarded to the base class, because TaskStart needs it for
    // each task scope it creates.
    IPtr<IScriptObjectManager> Objects;

    template <class... A>
    explicit TTestProcessBlockLoader(IPtr<IScriptObjectManager> O, A&&... Args)
        : TProcessBlockXMLLoader(std::forward<A>(Args)...), Objects(std::move(O))
    {
        // Both events are set together because they form a pair: TaskStart enters a scope that
        // TaskEnd has to leave.
        SetDeclarationEvents(TDeclarationElement::deTask, TElementEvent::Of<&TTestProcessBlockLoader::TaskStart>(this),
                             TElementEvent::Of<&TTestProcessBlockLoader::TaskEnd>(this));
    }

private:
    // Builds a task in the order its pieces depend on each other: the block, then the class record
    // that registering the block gives, then the task that carries the record, and last the scope
    // in which the task's parts are read.
    void TaskStart(TElementContext& C)
    {
        UnicodeString identifier;
        // With reNotFound a task without an Identifier is refused here, before anything is
        // registered under an empty name.
        C.AttributeValue(GrammarAttributes().Task.Identifier, identifier, {reNotFound});
        IPtr<TTaskBlock> block(new TTaskBlock());
        AddToRelease(block.get());
        // The record returned is the link between the pieces: the task and the scope below both
        // get this same one, so commands read in the scope and the task that runs refer to one
        // class.
        PTaskClassRecord cls = Scope()->TaskRegister()->AddTaskImplementation(identifier, IPtr<ITaskBlock>(block.get()));
        auto task = std::make_unique<TTask>(IPtr<ITaskManager>(Scope()->TaskManager()));
        task->SetTaskClass(cls);
        block->SetTask(std::move(task));
        // Scope() is still the enclosing scope at this point and is passed on as such. It has to
        // be read before EnterScope makes the new one current.
        auto scope = std::make_unique<TTaskProcessBlockScope>(Scope(), Objects,
                                                              IPtr<ITaskBlockLoadTarget>(new TTaskBlockTarget(block)));
        scope->SetTaskClass(cls);
        scope->SetIdentifier(identifier);
        // Entered last, when the class and the identifier are set, because the child elements that
        // follow are read against this scope.
        EnterScope(std::move(scope));
    }
    // Closes the scope TaskStart entered. Without it the elements after the task would be read as
    // if they still stood inside it.
    void TaskEnd(TElementContext&) { LeaveScope(false); }
};

// The host-type cells belong to one register; each load has a fresh one.
struct TTypes : IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration {
    void ForgetCells() { FTTask = FTObject = nullptr; }
};

// Loads programs and runs them. The loader is built once for each test and reused by each Load,
// while the program block and the identifier register are new each time. A test that loads several
// bodies therefore also checks that a refused one does not disturb the next. A loaded program may
// be run more than once.
struct TaskLoadersTest : ::testing::Test {
    TTaskAllocaters A;
    IPtr<TFakeScriptObjectManager> Objects;
    TTypes Types;
    IPtr<statecontrolfake::TStateControlFake> State{new statecontrolfake::TStateControlFake()};
    IPtr<taskselectionfakes::TFakeTaskSelectionControl> Selection{new taskselectionfakes::TFakeTaskSelectionControl()};
    std::unique_ptr<TTestProcessBlockLoader> Loader;
    // Not an owner: the object belongs to Loader once it has been added, so this pointer is good
    // until Loader is reset.
    TLogCommands* Log = nullptr;
    TProgramHandler H;
    IPtr<TProgramBlock> Program;

    TaskLoadersTest()
    {
        // Has to come before the object manager is made, which is built on A.
        A.Initialize();
        Objects = IPtr<TFakeScriptObjectManager>(new TFakeScriptObjectManager(A));
        // The object manager goes in twice: the first argument is kept by the test loader for its
        // task scopes, the last is forwarded to the base class with the rest.
        Loader = std::make_unique<TTestProcessBlockLoader>(IPtr<IScriptObjectManager>(Objects.get()), State.get(),
                                                           Selection.get(), nullptr, &Types,
                                                           IPtr<IScriptObjectManager>(Objects.get()));
        Loader->Init();
        auto log = std::make_unique<TLogCommands>();
        // The plain pointer is taken before the move, which leaves the local unique_ptr empty.
        Log = log.get();
        Loader->AddProcessItemXMLLoader(std::move(log));
        // The loader is complete, with the log command added, before H is pointed at it and
        // initialised.
        H.Loader = Loader.get();
        H.Init();
    }
    ~TaskLoadersTest() override
    {
        // The order matters: the program and the loader are let go first, and A.Finalize comes
        // after them, mirroring the constructor.
        Program = nullptr;
        Loader.reset();
        A.Finalize();
    }

    // Loads the program's content into Program; answers the failure's
    // message (the cause of the located error), empty on success.
    std::string Load(const std::string& Body)
    {
        // Replacing Program drops this fixture's hold on the block of the previous load, so
        // nothing a former body put there can run again.
        Program = IPtr<TProgramBlock>(new TProgramBlock(IPtr<IScriptObjectManager>(Objects.get())));
        Log->Read.clear();
        auto registry = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        // Done before the register gets hold of Types: a cell kept from the previous load would
        // point into a register this load does not use.
        Types.ForgetCells();
        registry->SetSTR(&Types);
        registry->AddConstant(u"True", true);
        registry->AddConstant(u"False", false);
        // A constant that is a nil object of type TObject. It lets the tests write an expression
        // where an object is expected without there being a task. The type record is asked for
        // after SetSTR, so it is made for the new register.
        registry->AddConstant(u"NoTask", static_cast<Rtl::TObject*>(nullptr),
                              static_cast<IdentReg::PRegistrationBaseRecord>(Types.GetTObject(Rtl::TObject::StaticClass())));
        Loader->StartProgram(std::move(registry), Program, nullptr);
        return LoadFailureMessage(ParseProgram(H, *Loader, Body));
    }
    // A program whose block holds Commands.
    std::string LoadBlock(const std::string& Commands) { return Load("<Block>" + Commands + "</Block>"); }
    // Executes the loaded block and answers the lines it logged, joined with a comma and a space;
    // nothing logged gives an empty string. GLog is cleared first, so a second run of the same
    // program reports only its own lines. It needs a program that has loaded, which is why the
    // tests assert on Load before calling it.
    std::string Run()
    {
        GLog.clear();
        Program->ProgramBlockItemList().Execute();
        std::string joined;
        for (const std::string& line : GLog) joined += (joined.empty() ? "" : ", ") + line;
        return joined;
    }
    IProcessFlowControl* ReadIn(const std::string& Text) const
    {
        for (const TLogEntry& e : Log->Read)
            if (e.Text == Text) return e.ReadIn;
        ADD_FAILURE() << "no log command " << Text;
        return nullptr;
    }
};

const std::string kUnexpected = "Unexpected start of element \"%\" of namespace \"urn:schemas-qel-quorling\"";
// Fills the one placeholder of the message with the element's name. It works on a copy, so the
// template can be used again.
std::string Unexpected(const std::string& Element)
{
    std::string text = kUnexpected;
    return text.replace(text.find('%'), 1, Element);
}

// ---- Suspend ------------------------------------------------------------------------------

TEST_F(TaskLoadersTest, SuspendResumeChildrenAttachToTheirOwnSuspend)
{
    // The inner Suspend sits in the outer's first resume block; the outer's
    // second resume condition still belongs to the outer one, and fires at once.
    ASSERT_EQ(LoadBlock("<Suspend>"
                        "<Resume.Timed Duration='600000000'><Suspend><Resume.Timed Duration='1'><Log Text='inner'/>"
                        "</Resume.Timed></Suspend></Resume.Timed>"
                        "<Resume.Timed Duration='1'><Log Text='outer'/></Resume.Timed>"
                        "</Suspend><Log Text='after'/>"),
              "");
    // The line "inner" is absent because the first resume block, which holds the inner Suspend, is
    // not the one that fires: its duration is 600000000 against 1 for the second.
    EXPECT_EQ(Run(), "outer, after");

    // A false condition on the Suspend skips the whole wait; one on a resume
    // element leaves that condition out; a Suspend without conditions ends at once.
    ASSERT_EQ(LoadBlock("<Suspend Condition='False'><Resume.Timed Duration='1'><Log Text='skipped'/></Resume.Timed>"
                        "</Suspend><Suspend><Resume.Timed Duration='600000000' Condition='False'/>"
                        "<Resume.Timed AbsoluteTime='1'><Log Text='absolute'/></Resume.Timed></Suspend><Suspend/>"),
              "");
    // One line from three Suspends: the first is skipped, the middle one has only its AbsoluteTime
    // condition left, and the last has nothing to write.
    EXPECT_EQ(Run(), "absolute");
}

// These are refused while loading, so nothing is run. Giving neither time and giving both are the
// same mistake with the same message, and a resume element outside a Suspend is refused by the
// grammar, like an unknown element.
TEST_F(TaskLoadersTest, SuspendRefusals)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<Suspend><Resume.Timed/></Suspend>", "Suspend: either an absolute time or a duration should be supplied"},
        {"<Suspend><Resume.Timed Duration='1' AbsoluteTime='2'/></Suspend>",
         "Suspend: either an absolute time or a duration should be supplied"},
        {"<Suspend><Resume.EventHandle/></Suspend>",
         "Attribuut \"Handle\" on element \"Resume.EventHandle\" of namespace \"urn:schemas-qel-quorling\" could not be found"},
        {"<Resume.ResumeRequest/>", "Unexpected start of element \"Resume.ResumeRequest\" of namespace "
                                    "\"urn:schemas-qel-quorling\""},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(LoadBlock(body), message);
    }
}

// ---- ExecuteTasks and EnumerateTasks -------------------------------------------------------

// Two tasks, B depending on A through its Init part; each part logs.
const std::string kTasks =
    "<Procedures>"
    "<Task Identifier='A'><Init><Log Text='Init A'/></Init><AfterInit><Log Text='AfterInit A'/></AfterInit>"
    "<Block><Log Text='Block A'/></Block><Finalization><Log Text='Final A'/></Finalization></Task>"
    "<Task Identifier='B'><Init><Task.AddDependency Task='A' TaskInfo='Info'/><Log Text='Init B'/></Init>"
    "<AfterInit><Log Text='AfterInit B'/></AfterInit>"
    "<Block><Log Text='Block B needs' Task='Info'/>"
    "<Task.Iterate.DependOnTasks DependsOnTask='D'><Log Text='B depends on' Task='D'/></Task.Iterate.DependOnTasks>"
    "</Block><Finalization><Log Text='Final B'/></Finalization></Task>"
    "</Procedures>";

// Builds a hook element that logs its own name. With an Identifier the element declares that name
// for the task at hand and the log command inside uses it, so Hook("BeforeInitTask", "T") logs
// "BeforeInitTask B" when the hook runs for task B.
std::string Hook(const std::string& Name, const std::string& Identifier = "")
{
    if (Identifier.empty()) return "<" + Name + "><Log Text='" + Name + "'/></" + Name + ">";
    return "<" + Name + " Identifier='" + Identifier + "'><Log Text='" + Name + "' Task='" + Identifier + "'/></" +
           Name + ">";
}

// Only B is selected, so each line about A in the log comes from B's dependency. The name T stands
// for B in one call of a hook and for A in another, and finalization goes in the reverse of the
// execute order.
TEST_F(TaskLoadersTest, ExecuteTasksRunsTasksInDependencyOrderThroughTheFourPhasesWithItsHooks)
{
    // The hooks are written in the order the grammar asks for, which is not free:
    // ExecuteTasksGrammar shows that a hook standing too early or too late is refused.
    const std::string hooks = Hook("BeforeInit") + Hook("BeforeInitTask", "T") + Hook("AfterInitTask", "T") +
                              Hook("BeforeAfterInitTask", "T") + Hook("AfterAfterInitTask", "T") + Hook("AfterInit") +
                              Hook("BeforeExecute") + Hook("BeforeExecuteTask", "T") + Hook("AfterExecuteTask", "T") +
                              Hook("BeforeFinalizationTask", "T") + Hook("AfterFinalizationTask", "T") +
                              Hook("AfterExecute");
    ASSERT_EQ(Load(kTasks + "<Block><ExecuteTasks><Task Identifier='B'/>" + hooks + "</ExecuteTasks></Block>"), "");
    // B's Init adds A, which runs its Init at once; A runs ahead of B from
    // then on, and is finalized after B, which needs it.
    EXPECT_EQ(Run(),
              "BeforeInit, "
              "BeforeInitTask B, Init B, AfterInitTask B, BeforeInitTask A, Init A, AfterInitTask A, "
              "BeforeAfterInitTask A, AfterInit A, AfterAfterInitTask A, "
              "BeforeAfterInitTask B, AfterInit B, AfterAfterInitTask B, AfterInit, "
              "BeforeExecute, BeforeExecuteTask A, Block A, AfterExecuteTask A, "
              "BeforeExecuteTask B, Block B needs A, B depends on A, AfterExecuteTask B, "
              "BeforeFinalizationTask B, Final B, AfterFinalizationTask B, "
              "BeforeFinalizationTask A, Final A, AfterFinalizationTask A, AfterExecute");
}


// Checks loading only; no program is run here.
TEST_F(TaskLoadersTest, ExecuteTasksGrammar)
{
    // Any mix and order of selection elements; hooks may be left out.
    EXPECT_EQ(Load(kTasks + "<Block><ExecuteTasks><Task Identifier='A'/><ExcludeTask Identifier='B'/>"
                            "<Task Identifier='B' IgnoreFailure='False' Condition='True'/>"
                            "<SelectionRules><PropagateSelection/><PropagateSelection/></SelectionRules>"
                            "<AfterInit/><SelectionSuspend/><AfterExecute/></ExecuteTasks></Block>"),
              "");
    // Left open on purpose: each case below that starts with it adds its own elements and the
    // closing tag.
    const std::string select = "<ExecuteTasks><Task Identifier='A'/>";
    // The cases cover, in turn, a hook with no selection before it, hooks out of order, a hook
    // given twice, a SelectionSuspend or a selection that comes too late, a plain command directly
    // inside the element, an Identifier on elements that do not take one, and a category that does
    // not exist.
    const std::pair<std::string, std::string> refused[] = {
        {"<ExecuteTasks><BeforeInit/></ExecuteTasks>", Unexpected("BeforeInit")},
        {select + "<AfterInit/><BeforeInit/></ExecuteTasks>", Unexpected("BeforeInit")},
        {select + "<BeforeExecute/><BeforeExecute/></ExecuteTasks>", Unexpected("BeforeExecute")},
        {select + "<BeforeExecute/><SelectionSuspend/></ExecuteTasks>", Unexpected("SelectionSuspend")},
        {select + "<AfterExecute/><Task Identifier='B'/></ExecuteTasks>", Unexpected("Task")},
        {select + "<Log Text='x'/></ExecuteTasks>", Unexpected("Log")},
        {select + "<AfterExecute Identifier='T'/></ExecuteTasks>",
         "Attribuut \"Identifier\" on element \"AfterExecute\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {select + "<SelectionRules Identifier='T'/></ExecuteTasks>",
         "Attribuut \"Identifier\" on element \"SelectionRules\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<ExecuteTasks><TaskCategory Identifier='Nope'/></ExecuteTasks>", "Category with name Nope not found"},
    };
    for (const auto& [body, message] : refused) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Load(kTasks + "<Block>" + body + "</Block>"), message);
    }
}

// Each selection element reads the attributes of its own list: the entry's
// Condition decides at run time, categories and exclusions count.
TEST_F(TaskLoadersTest, SelectionElementsReadTheirOwnAttributes)
{
    // The category stands ahead of the task declarations, so it names task A before A has been
    // declared, and the load has to accept that.
    const std::string categories =
        "<TaskCategories><Category Identifier='OnlyA'><Task Identifier='A'/></Category></TaskCategories>";
    // What A logs when it runs alone through its four phases. A selection that comes out empty
    // logs nothing, not even A's Init.
    const std::string runsA = "Init A, AfterInit A, Block A, Final A";
    // Accepted selections with the log they lead to. Pairs that differ only in Condition show that
    // it is the value that decides: an ExcludeTask with True leaves nothing to run, with False A
    // runs as if the exclusion were not there.
    const std::pair<std::string, std::string> selections[] = {
        {"<TaskCategory Identifier='OnlyA' Condition='True' IgnoreFailure='False'/>", runsA},
        {"<TaskCategory Identifier='OnlyA' Condition='False'/>", ""},
        {"<Task Identifier='A' InstanceObject='NoTask' Condition='True' IgnoreFailure='True'/>", runsA},
        {"<Task Identifier='A' Condition='False'/>", ""},
        {"<Task Identifier='A'/><ExcludeTask Identifier='A' InstanceObject='NoTask' Condition='True'/>", ""},
        {"<Task Identifier='A'/><ExcludeTask Identifier='A' Condition='False'/>", runsA},
        {"<TaskCategory Identifier='OnlyA'/><ExcludeTaskCategory Identifier='OnlyA' Condition='True'/>", ""},
        {"<TaskCategory Identifier='OnlyA'/><ExcludeTaskCategory Identifier='OnlyA' Condition='False'/>", runsA},
    };
    for (const auto& [selection, log] : selections) {
        SCOPED_TRACE(selection);
        // An assertion that ends the test, because a run after a refused load would say nothing
        // about the selection.
        ASSERT_EQ(Load(categories + kTasks + "<Block><ExecuteTasks>" + selection + "</ExecuteTasks></Block>"), "");
        EXPECT_EQ(Run(), log);
    }
    const auto notExpected = [](const std::string& Attribute, const std::string& Element) {
        return "Attribuut \"" + Attribute + "\" on element \"" + Element +
               "\" of namespace \"urn:schemas-qel-quorling\" was not expected";
    };
    // Together with the accepted cases this gives the rule: Condition is read on each of the four
    // elements, InstanceObject only on the two that name a task, IgnoreFailure only on the two
    // that select and not on the two that exclude.
    const std::pair<std::string, std::string> refused[] = {
        {"<TaskCategory Identifier='OnlyA' InstanceObject='NoTask'/>", notExpected("InstanceObject", "TaskCategory")},
        {"<ExcludeTask Identifier='A' IgnoreFailure='True'/>", notExpected("IgnoreFailure", "ExcludeTask")},
        {"<ExcludeTaskCategory Identifier='OnlyA' IgnoreFailure='True'/>",
         notExpected("IgnoreFailure", "ExcludeTaskCategory")},
        {"<ExcludeTaskCategory Identifier='OnlyA' InstanceObject='NoTask'/>",
         notExpected("InstanceObject", "ExcludeTaskCategory")},
        {"<ExcludeTaskCategory Identifier='Nope'/>", "Category with name Nope not found"},
    };
    for (const auto& [selection, message] : refused) {
        SCOPED_TRACE(selection);
        EXPECT_EQ(Load(categories + kTasks + "<Block><ExecuteTasks>" + selection + "</ExecuteTasks></Block>"), message);
    }
}

TEST_F(TaskLoadersTest, APerTaskHookNamesTheTaskOnlyInside)
{
    ASSERT_EQ(Load(kTasks + "<Block><ExecuteTasks><Task Identifier='A'/>" + Hook("BeforeExecuteTask", "T") +
                   "</ExecuteTasks></Block>"),
              "");
    // Compared with a run without hooks there is one extra line, directly ahead of A's execute
    // part.
    EXPECT_EQ(Run(), "Init A, AfterInit A, BeforeExecuteTask A, Block A, Final A");
    // Later hooks, and commands after the command, do not see the name.
    const std::string failure = Load(kTasks + "<Block><ExecuteTasks><Task Identifier='A'/>" +
                                     Hook("BeforeExecuteTask", "T") + "<AfterExecute><Log Text='x' Task='T'/>"
                                     "</AfterExecute></ExecuteTasks></Block>");
    EXPECT_NE(failure.find("T"), std::string::npos) << failure;
    EXPECT_NE(failure, "");
}

TEST_F(TaskLoadersTest, SelectionSuspendBecomesTheSelectionStep)
{
    // The suspend runs in the selection step, between the Init and the
    // execute phases, and nowhere in the block.
    const std::string body = kTasks + "<Block><ExecuteTasks><Task Identifier='A'/><SelectionSuspend>"
                                      "<Resume.Timed Duration='1'><Log Text='selected'/></Resume.Timed>"
                                      "</SelectionSuspend></ExecuteTasks><Log Text='after'/></Block>";
    ASSERT_EQ(Load(body), "");
    // The window was asked and selected nothing: A is only finalized.
    EXPECT_EQ(Run(), "Init A, AfterInit A, selected, Final A, after");
    // Without a display the step does not wait: the suspend is left out.
    State->Release();
    // The same loaded program is run again and only State has changed, so whether the step waits
    // is decided at run time and not while loading. As the window is not asked this time, A stays
    // selected and its execute part runs.
    EXPECT_EQ(Run(), "Init A, AfterInit A, Block A, Final A, after");
}

// The inner command is read completely while the outer one is still open, inside its
// BeforeExecute. If the loader kept one current item instead of returning to the outer one, the
// AfterExecute that follows would end up on the wrong command.
TEST_F(TaskLoadersTest, NestedExecuteTasksFillTheirOwnItems)
{
    ASSERT_EQ(Load(kTasks + "<Block><ExecuteTasks><Task Identifier='A'/>"
                            "<BeforeExecute><Log Text='outer before'/>"
                            "<ExecuteTasks><Task Identifier='A'/><BeforeInit><Log Text='inner'/></BeforeInit>"
                            "</ExecuteTasks></BeforeExecute>"
                            "<AfterExecute><Log Text='outer after'/></AfterExecute></ExecuteTasks></Block>"),
              "");
    const std::string run = Run();
    // The outer AfterExecute still belongs to the outer command: it runs last.
    ASSERT_GE(run.size(), std::string("outer after").size());
    // The size check above is what makes this subtraction valid. The text has 11 characters, so an
    // empty log would give 0 - 11, which wraps round to a huge unsigned position, and substr would
    // throw instead of reporting a failed comparison.
    EXPECT_EQ(run.substr(run.size() - std::string("outer after").size()), "outer after") << run;
    // The inner BeforeInit hook is the first thing the inner command writes, so it has to follow
    // the outer line directly. The rest of the inner log is left open.
    EXPECT_NE(run.find("outer before, inner"), std::string::npos) << run;
}

TEST_F(TaskLoadersTest, EnumerateTasksOnlyInsideExecuteTasks)
{
    // Only B is selected, so finding A among the enumerated tasks shows that tasks added through a
    // dependency are included.
    ASSERT_EQ(Load(kTasks + "<Block><ExecuteTasks><Task Identifier='B'/><AfterExecute>"
                            "<EnumerateTasks Identifier='E'><Log Text='enumerated' Task='E'/></EnumerateTasks>"
                            "</AfterExecute></ExecuteTasks></Block>"),
              "");
    // The two searches below do not fix the order in which the tasks are enumerated.
    const std::string run = Run();
    EXPECT_NE(run.find("enumerated A"), std::string::npos) << run;
    EXPECT_NE(run.find("enumerated B"), std::string::npos) << run;

    const std::string outside = "Iterate task can only be called within an ExecuteTask element";
    EXPECT_EQ(LoadBlock("<EnumerateTasks Identifier='E'/>"), outside);
    // A load that fails inside ExecuteTasks leaves nothing of it behind.
    EXPECT_NE(Load(kTasks + "<Block><ExecuteTasks><Task Identifier='A'/><AfterExecute><Log Text='x' Task='Nope'/>"
                            "</AfterExecute></ExecuteTasks></Block>"),
              "");
    // The same refusal as before the failed load. If the loader still believed it was inside the
    // ExecuteTasks element it gave up on, this body would load.
    EXPECT_EQ(LoadBlock("<EnumerateTasks Identifier='E'/>"), outside);
}

// ---- task commands ---------------------------------------------------------------------

// A task whose part Part holds Command.
std::string InTask(const std::string& Part, const std::string& Command)
{
    // Task A is declared empty and first, so that a command may name it as a dependency; T is the
    // task under test. The part called Block here is the one the messages call the execute part.
    return "<Procedures><Task Identifier='A'/><Task Identifier='T'><" + Part + ">" + Command + "</" + Part +
           "></Task></Procedures>";
}

// Each command is tried in the four parts of a task and in a plain block. Where a part is refused,
// the message tells which rule was broken, and for Finalization the cause adds the reason.
TEST_F(TaskLoadersTest, TaskCommandsOnlyInTheirParts)
{
    const std::string onlyInTask = "This operation is only allowed within a task";
    const std::string notExecute = "This operation is not allowed within the execute part of a task";
    const std::string notAfterInit = "This operation is not allowed within the afterinit part of a task";
    const std::string invalid = "Invalid operation";
    // The text expressions need quotes of their own, so these attributes are written with double
    // quotes outside and single quotes inside.
    const std::string initOnly[] = {"<Task.Description Expression=\"'d'\"/>", "<Task.Hint Expression=\"'h'\"/>",
                                    "<Task.Kind Expression='1'/>", "<Task.AddDependency Task='A'/>"};
    // LastCause is read directly after the Finalization load, before the next Load can replace
    // what it reports.
    for (const std::string& command : initOnly) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Load(InTask("Init", command)), "");
        EXPECT_EQ(Load(InTask("AfterInit", command)), notAfterInit);
        EXPECT_EQ(Load(InTask("Block", command)), notExecute);
        EXPECT_EQ(Load(InTask("Finalization", command)), invalid);
        EXPECT_EQ(TestSupport::LastCause(), "it stands only in a task's Init, not in its Finalization");
        EXPECT_EQ(LoadBlock(command), onlyInTask);
    }
    // These act on the current task and are accepted in three of the four parts. In Finalization
    // they have to name the task, which the cause says and the later cases with a Task attribute
    // confirm.
    const std::string anyPart[] = {"<Task.MarkFailed/>", "<Task.MarkHandled/>", "<Task.MarkUnhandled/>",
                                   "<Task.Mark Success='True'/>", "<Task.SuccessfulExecuteTime Expression='1.5'/>",
                                   "<Task.Iterate.NeededForTasks NeededForTask='N'/>"};
    for (const std::string& command : anyPart) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Load(InTask("Init", command)), "");
        EXPECT_EQ(Load(InTask("AfterInit", command)), "");
        EXPECT_EQ(Load(InTask("Block", command)), "");
        EXPECT_EQ(Load(InTask("Finalization", command)), invalid);
        EXPECT_EQ(TestSupport::LastCause(),
                  "it cannot stand in a task's Finalization without a Task attribute that names the task");
        EXPECT_EQ(LoadBlock(command), onlyInTask);
    }
    // The cause differs from that of the commands above: it offers no Task attribute as a way out.
    EXPECT_EQ(Load(InTask("Finalization", "<Task.Assert Expression='True'/>")), invalid);
    EXPECT_EQ(TestSupport::LastCause(), "it cannot stand in a task's Finalization");
    // The task's own object named: the command stands there.
    EXPECT_EQ(Load(InTask("Finalization", "<Task.MarkHandled Task='Task'/><Task.Mark Task='Task' Success='True'/>")), "");
    // With a Task expression no current task is needed.
    EXPECT_EQ(LoadBlock("<Task.MarkFailed Task='NoTask'/><Task.Mark Task='NoTask' Success='True'/>"
                        "<Task.SuccessfulExecuteTime Task='NoTask' Expression='0'/>"
                        "<Task.Iterate.DependOnTasks Task='NoTask' DependsOnTask='D'/>"),
              "");
    // Success belongs to Task.Mark, which leaves the outcome open; Task.MarkHandled has it refused
    // as an unexpected attribute even when a Task is given.
    EXPECT_EQ(LoadBlock("<Task.MarkHandled Task='NoTask' Success='True'/>"),
              "Attribuut \"Success\" on element \"Task.MarkHandled\" of namespace \"urn:schemas-qel-quorling\" was not expected");
}

TEST_F(TaskLoadersTest, DependencyResultsAndIterationLocals)
{
    // Both attributes are accepted by the grammar; it is their combination that is refused, while
    // loading.
    EXPECT_EQ(Load(InTask("Init", "<Task.AddDependency Task='A' Result='R' ResultType='Integer' "
                                  "DelayFinalization='True'/>")),
              "DelayFinalization should not be used with task results");
    // Result makes ResultType compulsory, although a dependency without a Result needs neither, as
    // the Init of task B in kTasks shows.
    EXPECT_EQ(Load(InTask("Init", "<Task.AddDependency Task='A' Result='R'/>")),
              "Attribuut \"ResultType\" on element \"Task.AddDependency\" of namespace \"urn:schemas-qel-quorling\" could not be found");
    // The Result name stands in the task's later parts; an iteration's local only inside it.
    EXPECT_EQ(Load("<Procedures><Task Identifier='A'/><Task Identifier='T'><Init>"
                   "<Task.AddDependency Task='A' Result='R' ResultType='Integer' TaskInfo='I'/></Init>"
                   "<Block><Task.SuccessfulExecuteTime Expression='R'/><Log Text='x' Task='I'/></Block></Task>"
                   "</Procedures>"),
              "");
    // The iteration is closed before the log command, so N is no longer known there. The next case
    // moves the same command inside the element and loads.
    EXPECT_NE(Load(InTask("Block", "<Task.Iterate.NeededForTasks NeededForTask='N'/><Log Text='x' Task='N'/>")), "");
    EXPECT_EQ(Load(InTask("Block", "<Task.Iterate.NeededForTasks NeededForTask='N'><Log Text='x' Task='N'/>"
                                   "</Task.Iterate.NeededForTasks>")),
              "");
}

}  // namespace
