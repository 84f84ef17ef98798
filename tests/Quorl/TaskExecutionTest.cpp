// ExecuteTasks end to end: phases and hooks in order, entries, Break and
// Exit in hooks and sections, the selection step with a fake selection
// control, per-instance variables (also for a task whose Init never ran),
// result references and EnumerateTasks.
#include "TaskScriptFixture.h"

#include <chrono>
#include <optional>
#include <thread>

#include "Quorl/Exceptions.h"
#include "RoutineFixtures.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"

using namespace taskscript;
using enginefakes::Bool;
using enginefakes::BoolRef;
using enginefakes::MessageOf;
using enginefakes::Provide;
using enginefakes::TVariable;
using routinefixtures::I64;
using routinefixtures::Store;
using TestSupport::RaisedMessage;
using namespace Utils;

namespace {

// An object whose end a test can see.
class TProbe : public Rtl::TObject {
    RTL_CLASS(TProbe, Rtl::TObject)
public:
    // The flag is optional: without one the object only serves as something to recognize by type.
    explicit TProbe(bool* Freed = nullptr) : FFreed(Freed) {}
    ~TProbe() override { if (FFreed) *FFreed = true; }

private:
    // Not owned. The destructor writes through it, so the flag has to outlive the object.
    bool* FFreed;
};

}  // namespace

// The log fixes the whole order. Init goes from A to the B it requires, AfterInit and Execute take
// B first, and finalization goes back from A to B. The hooks without a current task log "-".
TEST(ExecuteTasks, RunsTasksInDependencyOrderThroughThePhasesWithTheHooksAroundThem)
{
    TTaskScript s;
    s.Declare("A");
    // The second argument makes the block log its Finalization section too. Only B has it, so the
    // log holds "Final B" and no "Final A", though the finalization hooks run around both.
    s.Declare("B", true);
    s.Requires("A", "B");
    s.Root("A");
    s.LogHooks();
    s.Run();
    EXPECT_EQ(s.Joined(),
              "BeforeInit -, "
              "BeforeInitTask A, Init A, AfterInitTask A, BeforeInitTask B, Init B, AfterInitTask B, "
              "BeforeAfterInitTask B, AfterInit B, AfterAfterInitTask B, "
              "BeforeAfterInitTask A, AfterInit A, AfterAfterInitTask A, AfterInit -, "
              "BeforeExecute -, BeforeExecuteTask B, Block B, AfterExecuteTask B, "
              "BeforeExecuteTask A, Block A, AfterExecuteTask A, "
              "BeforeFinalizationTask A, AfterFinalizationTask A, "
              "BeforeFinalizationTask B, Final B, AfterFinalizationTask B, AfterExecute -");
    // Outside the calls the objects show what they showed before: nothing.
    EXPECT_EQ(Shown(s.Cmd->Task()), "-");
    // A block's own task object is emptied as well once its last section is over.
    EXPECT_EQ(Shown(s.Block("A").Task()), "-");
}

// A Break this early leaves nothing to undo: A would log its finalization, yet neither that nor a
// later hook appears.
TEST(ExecuteTasks, BreakInBeforeInitEndsTheRunBeforeAnythingIsInitialized)
{
    TTaskScript s;
    s.Declare("A", true);
    s.Root("A");
    s.LogHooks();
    TOwnedProcessItemList& hook = s.Cmd->BeforeInitProcessItems();
    // Added after LogHooks, so the hook's own log entry is written before the request ends the
    // list.
    hook.AddItem(Do([&] { Request(hook, fcBreak); }));
    s.Run();
    EXPECT_EQ(s.Joined(), "BeforeInit -");
    // The command uses up the Break itself; the program list around it carries on as normal.
    EXPECT_EQ(s.Program->ExecuteKind(), ekNormal);
}

// The Break comes when the task has been entered but its Init and its Self have not run.
// Finalization is still owed, and it must see the instance's own empty variables, not what the
// shared slot held before.
TEST(ExecuteTasks, BreakInBeforeInitTaskStillFinalizesTheTaskWithEmptyVariables)
{
    TTaskScript s;
    TTaskBlock& a = s.Declare("A", true);
    s.Root("A");
    // A pointer to the slot, not to a fixed cache: the slot is pointed at another cache while an
    // instance is active. That is why the code below reads through it anew each time instead of
    // keeping the inner pointer.
    PPResultCache v = a.LocalsManager().AddVariable(nullptr, false, bxInt64, {});
    PPResultCache self = a.LocalsManager().AddVariable(nullptr, false, bxObject, {});
    int selfCalls = 0;
    // Counts its calls: Self must not be built just to finalize a task that never started.
    s.P.M->SetSelfConstruction(s.Class("A"), Provide([&](TBoxedValue& Out) {
                                   ++selfCalls;
                                   SetObject(Out, nullptr);
                                   return sOk;
                               }),
                               nullptr, self);
    Store(v, 42);   // the shared outermost slot
    TOwnedProcessItemList& hook = s.Cmd->BeforeInitTaskProcessItems();
    hook.AddItem(Do([&] { Request(hook, fcBreak); }));
    // Both start as true, so the test also fails if the finalization does not run at all.
    bool hadValue = true, selfHadValue = true;
    a.FinalizationProcessItemList().AddItem(Do([&] {
        hadValue = (*v)->RecValueStatus == sOk;
        selfHadValue = (*self)->RecValueStatus == sOk;
        // Written to the instance's own cache. The 42 stored outside must still be there after the
        // run, so this 7 may not reach it.
        Store(v, 7);
    }));
    s.Run();
    EXPECT_EQ(s.Joined(), "Final A");
    EXPECT_FALSE(hadValue);
    EXPECT_FALSE(selfHadValue);
    EXPECT_EQ(selfCalls, 0);
    EXPECT_EQ(I64(v), 42);
}

// A stores 10 in Init, B then reads the outer 1, and A finds its 10 again in Execute. The
// instance's value therefore has to be swapped out between sections and brought back for the next
// phase.
TEST(ExecuteTasks, EachInstanceKeepsItsVariablesFromPhaseToPhase)
{
    TTaskScript s;
    TTaskBlock& a = s.Declare("A");
    TTaskBlock& b = s.Declare("B");
    s.Root("A");
    s.Root("B");
    // One block serves both tasks' variables here: a slot shared by two instances.
    PPResultCache va = a.LocalsManager().AddVariable(nullptr, false, bxInt64, {});
    Store(va, 1);
    a.InitProcessItemList().AddItem(Do([&] { Store(va, 10); }));
    b.InitProcessItemList().AddItem(Do([&] { EXPECT_EQ(I64(va), 1); }));
    int64_t seen = 0;
    a.ExecuteProcessItemList().AddItem(Do([&] { seen = I64(va); }));
    s.Run();
    EXPECT_EQ(seen, 10);
    // With the run over the slot shows the outermost value again, untouched by A's 10.
    EXPECT_EQ(I64(va), 1);
}

// The Exit takes effect inside A's Execute list: what follows it there is skipped, while B still
// runs and the program is not told to exit.
TEST(ExecuteTasks, ExitInASectionEndsOnlyThatSection)
{
    TTaskScript s;
    TTaskBlock& a = s.Declare("A");
    s.Declare("B");
    s.Root("A");
    s.Root("B");
    a.ExecuteProcessItemList().AddItem(Do([&] { Request(a.ExecuteProcessItemList(), fcExit); }));
    // Added behind the request. A's own Block entry stands before it and so is still logged.
    s.LogTo(a.ExecuteProcessItemList(), "AfterExit", a.Task());
    s.Run();
    EXPECT_EQ(s.Joined("Block"), "A, B");
    EXPECT_EQ(s.Joined("AfterExit"), "");
    EXPECT_EQ(s.Program->ExecuteKind(), ekNormal);
}

// Unlike an Exit in a section, one in a hook also reaches the list the command stands in. No block
// executes, but A has been initialized and is therefore finalized before the command leaves.
TEST(ExecuteTasks, ExitInAHookEndsTheRunAndTheListAroundTheCommand)
{
    TTaskScript s;
    s.Declare("A", true);
    s.Root("A");
    TOwnedProcessItemList& hook = s.Cmd->BeforeExecuteProcessItems();
    hook.AddItem(Do([&] { Request(hook, fcExit); }));
    bool after = false;
    // The program is put together by hand instead of through Run, because an item has to follow
    // the command to show whether the Exit went further.
    s.Program->AddItem(IPtr<IProcessItem>(s.Cmd.get()));
    s.Program->AddItem(Do([&] { after = true; }));
    s.Program->Execute();
    EXPECT_EQ(s.Joined(), "Init A, AfterInit A, Final A");
    EXPECT_FALSE(after);
}

// The entry for A is skipped by its false condition, and still its IgnoreFailure provider must
// have been called exactly once.
TEST(ExecuteTasks, EntriesAskIgnoreFailureBeforeLookingAtTheCondition)
{
    TTaskScript s;
    s.Declare("A");
    s.Declare("B");
    int calls = 0;
    const bool t = true;
    // The arguments after the reference are the instance object, the condition and IgnoreFailure.
    // A null one means that the attribute is not given.
    s.Cmd->AddTask(s.Block("A").Task()->TaskReference(), nullptr, Bool(false), BoolRef(t, &calls));
    s.Root("B");
    s.Run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.Joined("Block"), "B");
}

// An attribute that is given but yields no value ends the run with a message of its own. The
// entries are evaluated before the first Init, so the good root A leaves no trace in the log
// either.
TEST(ExecuteTasks, EntriesThatCannotBeEvaluatedEndTheRunBeforeAnyInit)
{
    struct TCase {
        const char* Name;
        std::function<void(TTaskScript&)> Add;
        std::u16string Message;
    } cases[] = {
        {"condition",
         [](TTaskScript& s) { s.Cmd->AddTask(s.Block("A").Task()->TaskReference(), nullptr, Bool(true, sNoValue), nullptr); },
         u"Task execute condition could not be determined"},
        {"ignore failure of a skipped entry",
         [](TTaskScript& s) {
             // The condition is false, so the entry would be skipped; it raises all the same
             // because IgnoreFailure is asked first.
             s.Cmd->AddTask(s.Block("A").Task()->TaskReference(), nullptr, Bool(false), Bool(true, sNoValue));
         },
         u"Task execute RequiredToExecute could not be determined"},
        {"instance object",
         [](TTaskScript& s) {
             s.Cmd->AddTask(s.Block("A").Task()->TaskReference(), Provide([](TBoxedValue&) { return sNoValue; }),
                            nullptr, nullptr);
         },
         u"Task instance object could not be determined"},
        {"excluded instance object",
         [](TTaskScript& s) {
             // Excluding a task evaluates its instance object too, with the same message as for an
             // ordinary entry.
             s.Cmd->AddExcludeTask(s.Block("A").Task()->TaskReference(),
                                   Provide([](TBoxedValue&) { return sNoValue; }), nullptr);
         },
         u"Task instance object could not be determined"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTaskScript s;
        s.Declare("A", true);
        s.Root("A");
        c.Add(s);
        EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { s.Run(); }), c.Message);
        EXPECT_EQ(s.Joined(), "");
    }
}

// Each category member has its own failure behaviour, and the entry's IgnoreFailure fills in only
// where that is undefined. The test reads the result from the flags on the root list before
// anything is initialized.
TEST(ExecuteTasks, CategoryMembersKeepTheirFailureChoiceAndExcludesRemoveRoots)
{
    TTaskScript s;
    for (const char* n : {"X", "Y", "Z", "W"}) s.Declare(n);
    // Builds a category as a singly linked list in the order given. The first member finds no tail
    // and becomes the head; each later one is hung on the tail's RecNext.
    auto category = [&](std::vector<std::pair<std::string, TFailureBehaviour>> Members) {
        PTaskCategoryRecord c = s.H.A.RecTaskCategoryRecordAllocater->NewRecord();
        for (auto& [name, behaviour] : Members) {
            PTaskCategoryTaskRecord m = s.H.A.RecTaskCategoryTaskRecordAllocater->NewRecord();
            m->RecTask = s.Block(name).Task()->TaskReference();
            m->RecFailureBehaviour = behaviour;
            (c->RecTaskTail ? c->RecTaskTail->RecNext : c->RecTaskHead) = m;
            // Moved on only after the member has been linked, since the link is made through the
            // old tail.
            c->RecTaskTail = m;
        }
        return c;
    };
    PTaskCategoryRecord all = category({{"X", fbIgnoreFailure}, {"Y", fbPropagateFailure}, {"Z", fbUndefined}});
    PTaskCategoryRecord excluded = category({{"W", fbUndefined}});
    // The entry says IgnoreFailure false. X keeps its own ignore and shows "X-", Y propagates by
    // itself, and Z has no choice of its own and takes the entry's, giving "Y+ Z+".
    s.Cmd->AddCategory(all, nullptr, Bool(false));
    s.Cmd->AddCategory(excluded, nullptr, nullptr);
    // W was added as a root one line earlier; the exclusion takes it out again, so it is missing
    // from the root list and from the blocks.
    s.Cmd->AddExcludeCategory(excluded, nullptr);
    std::string required, counted;
    s.Cmd->BeforeInitProcessItems().AddItem(Do([&] {
        for (PExecuteStateTaskRecord r = s.P.M->GetRootHead(); r; r = r->RecRootNext) {
            const std::string name = Rtl::ToUtf8(r->RecTaskClass->RecName);
            required += name + (r->RecProcessItems.Contains(tpsRequiredToExecute) ? "+ " : "- ");
            if (r->RecProcessItems.Contains(tpsFailureCounts)) counted += name + " ";
        }
    }));
    s.Run();
    EXPECT_EQ(required, "X- Y+ Z+ ");
    EXPECT_EQ(counted, "Y Z ");
    EXPECT_EQ(s.Joined("Block"), "X, Y, Z");
    // The test took these records from the allocater itself, so it gives them back, and only after
    // the run that reads them.
    s.H.A.RecTaskCategoryRecordAllocater->Release(all);
    s.H.A.RecTaskCategoryRecordAllocater->Release(excluded);
}

// A fails in Init and never executes in either case. The root's IgnoreFailure decides whether B,
// which does not depend on A, still gets its turn.
TEST(ExecuteTasks, ARootWithoutIgnoreFailureThatFailsStopsExecution)
{
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        TTaskScript s;
        TTaskBlock& a = s.Declare("A");
        s.Declare("B");
        s.Root("A", Bool(ignore));
        s.Root("B");
        a.InitProcessItemList().AddItem(
            IPtr<IProcessItem>(new TTaskSetStatusProcessItem(a.Task(), tsFailed)));
        s.Run();
        EXPECT_EQ(s.Joined("Block"), ignore ? "B" : "");
    }
}

// A failure fails the run, whether it stops it or not, unless the root's
// entry ignores failures in so many words or the failure reaches no root.
TEST(ExecuteTasks, AFailureNotIgnoredInSoManyWordsFailsTheRun)
{
    struct TCase {
        const char* Name;
        std::optional<bool> RootIgnores;   // the root entry's IgnoreFailure, if given
        bool RequiredFails;                // B (required by the root A) fails, else A itself
        bool DependencyIgnores;            // A's dependency on B says IgnoreFailure true
        // Counts failed runs, not failed tasks: when B fails and A is held back by it, the
        // expected number is still 1.
        int Failed;
    } cases[] = {
        {"RootFailsWithoutTheAttribute", std::nullopt, false, false, 1},
        {"RootFailsIgnoredByTheEntry", true, false, false, 0},
        {"RootFailsNotIgnoredByTheEntry", false, false, false, 1},
        {"RequiredTaskFailsAndPropagates", std::nullopt, true, false, 1},
        {"RequiredTaskFailsIgnoredByTheDependency", std::nullopt, true, true, 0},
        {"RequiredTaskFailsUnderAnIgnoringRoot", true, true, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTaskScript s;
        TTaskBlock& a = s.Declare("A");
        TTaskBlock& b = s.Declare("B");
        // The dependency is added by a command in A's Init, because that form can carry an
        // IgnoreFailure of its own. A null provider leaves the attribute out.
        a.InitProcessItemList().AddItem(IPtr<IProcessItem>(new TTaskAddDependencyProcessItem(
            a.Task(), b.Task()->TaskReference(), nullptr, c.DependencyIgnores ? Bool(true) : nullptr, nullptr, nullptr)));
        TTaskBlock& failing = c.RequiredFails ? b : a;
        failing.InitProcessItemList().AddItem(IPtr<IProcessItem>(new TTaskSetStatusProcessItem(failing.Task(), tsFailed)));
        // An absent attribute and an explicit false are different inputs. Both have to count the
        // failure; only an explicit true keeps it from failing the run.
        s.Root("A", c.RootIgnores ? Bool(*c.RootIgnores) : nullptr);
        s.Run();
        EXPECT_EQ(s.State->TaskRunsFailed.load(), c.Failed);
    }
    // The counterpart: a run without any failure must not report one.
    TTaskScript passing;
    passing.Declare("A");
    passing.Root("A");
    passing.Run();
    EXPECT_EQ(passing.State->TaskRunsFailed.load(), 0);
}

TEST(ExecuteTasks, AddItemIsRefused)
{
    TTaskScript s;
    EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { s.Cmd->AddItem(Do([] {})); }),
              u"TExecuteTasksProcessItem cannot add items");
}

// The query goes through a hook's list to the command. It answers Break with yes and Continue with
// no itself and hands other requests to the list around it.
TEST(ExecuteTasks, FlowControlQueriesAreAnsweredForBreakAndContinueAndPassedOnOtherwise)
{
    TTaskScript s;
    IProcessFlowControl* fc = s.Cmd->BeforeInitProcessItems().GetProcessFlowControl();
    auto allowed = [&](TFlowControl f) {
        // Starts as false, so a query that nobody answers counts as not allowed.
        bool a = false;
        fc->FlowControlAllowed(f, a);
        return a;
    };
    EXPECT_TRUE(allowed(fcBreak));
    EXPECT_FALSE(allowed(fcContinue));
    EXPECT_TRUE(allowed(fcExit));               // the program list allows Exit
    EXPECT_FALSE(allowed(fcReRaiseException));  // and nothing else
}

// ---- the selection step --------------------------------------------------------------------------

namespace {

// Stands in for the SelectionSuspend command: runs Body while "waiting".
IPtr<IProcessItem> Suspend(std::function<void()> Body) { return Do(std::move(Body)); }

}  // namespace

// With no suspend item there is no selection step: the control is never handed the services, and
// the roots run unasked.
TEST(ExecuteTasksSelection, WithoutSuspendEverySelectableRootRuns)
{
    TTaskScript s;
    s.Declare("A");
    s.Declare("B");
    s.Root("A");
    s.Root("B");
    s.Run();
    EXPECT_EQ(s.Joined("Block"), "A, B");
    EXPECT_EQ(s.Control->Log(), "");
}

// The control receives the services, selects during the hand-over, and loses them again once the
// wait is over. The test keeps its own reference to show that the object then still exists but no
// longer reaches the tasks.
TEST(ExecuteTasksSelection, OnlyWhatTheUserSelectedRunsAndTheServicesAreGoneAfterTheStep)
{
    TTaskScript s;
    s.Declare("A");
    s.Declare("B");
    s.Declare("C");
    s.Requires("B", "C");
    s.Root("A");
    s.Root("B");
    IPtr<ITaskServices> held;
    s.Control->OnSet = [&](ITaskServices& Services) {
        // C is only required by B and is not a root, so two roots are offered, and index 1 is B.
        EXPECT_EQ(Services.GetRootTaskCount(), 2);
        Services.SetSelected(Services.GetRootTask(1), true);   // B, and C by reference
    };
    std::string during;
    s.Cmd->SetSelectionSuspendProcessItem(Suspend([&] {
        held = s.Control->Services();
        during = s.Control->Log();
    }));
    s.Run();
    EXPECT_EQ(during, "Set");
    EXPECT_EQ(s.Control->Log(), "Set, Clear");
    // A was not selected and stays out; C comes in through B and runs ahead of it.
    EXPECT_EQ(s.Joined("Block"), "C, B");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->GetRootTaskCount(), 0);   // disconnected
}

// The step runs after initialization, so an exception in it must still clear the control,
// disconnect the services and finalize A before it goes on to the caller.
TEST(ExecuteTasksSelection, ServicesAreClearedAndDisconnectedAlsoWhenTheStepRaises)
{
    TTaskScript s;
    s.Declare("A", true);
    s.Root("A");
    IPtr<ITaskServices> held;
    s.Cmd->SetSelectionSuspendProcessItem(Suspend([&] {
        held = s.Control->Services();
        Rtl::Raise<Rtl::Exception>(u"boom");
    }));
    EXPECT_EQ(RaisedMessage([&] { s.Run(); }), u"boom");
    EXPECT_EQ(s.Control->Log(), "Set, Clear");
    ASSERT_TRUE(held);
    // Asked after the disconnect, the services answer null for a root instead of reaching into the
    // finished run.
    EXPECT_EQ(held->GetRootTask(0), nullptr);
    EXPECT_EQ(s.Joined(), "Init A, AfterInit A, Final A");
}

TEST(ExecuteTasksSelection, ExecutableTasksInSelectionOnlyThatCannotBeHadRaisesBeforeTheHandOver)
{
    TTaskScript s;
    // The attribute belongs to the command's construction, so a new command takes the fixture's
    // place before the root entry is made.
    s.Cmd = s.MakeCommand(Bool(true, sNoValue));
    s.Declare("A");
    s.Root("A");
    // The body is empty, but the item has to be there: without one the selection step would be
    // left out.
    s.Cmd->SetSelectionSuspendProcessItem(Suspend([] {}));
    EXPECT_EQ(RaisedMessage<EXmlProcessItem>([&] { s.Run(); }),
              u"TExecuteTasksProcessItem: error acquiring ExecutableTasksInSelectionOnly");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the expression gives none");
    // The attribute is evaluated first, so the control saw neither a hand-over nor a clear.
    EXPECT_EQ(s.Control->Log(), "");
}

// All tasks are selected before the Break, so the missing Block entry is due to the Break and not
// to an empty selection. The initialized task is finalized as usual, and the Break stays inside
// the command.
TEST(ExecuteTasksSelection, BreakDuringTheStepWindsTheRunDown)
{
    TTaskScript s;
    s.Declare("A", true);
    s.Root("A");
    s.Cmd->SetSelectionSuspendProcessItem(Suspend([&] {
        s.Control->Services()->SetSelectedStateAll(true);
        s.Cmd->ProcessFlowControl()->FlowControlRequest(fcBreak);
    }));
    s.Run();
    EXPECT_EQ(s.Joined(), "Init A, AfterInit A, Final A");
    EXPECT_EQ(s.Program->ExecuteKind(), ekNormal);
}

namespace {

// A Suspend with one Resume.ResumeRequest whose block runs Body.
IPtr<IProcessItem> ResumeOnRequest(TTaskScript& S, std::function<void()> Body)
{
    // The suspend item and its resume item both use the command's flow control, and the same state
    // object supplies the events they wait on.
    IProcessFlowControl* fc = S.Cmd->ProcessFlowControl();
    IPtr<TSuspendProcessItem> suspend(new TSuspendProcessItem(IPtr<IProcessingStateControl>(S.State.get()), fc));
    auto* resume = new TResumeRequestResumeItem(nullptr, fc, IPtr<IProcessingStateControl>(S.State.get()));
    resume->ProcessItems().AddItem(Do(std::move(Body)));
    suspend->AddResumeItem(resume);
    return IPtr<IProcessItem>(suspend.get());
}

}  // namespace

// Here the selection comes from a second thread while the script thread is in a real wait. After
// the resume, the control has to be cleared and the services disconnected before the first item of
// the resume block runs.
TEST(ExecuteTasksSelection, AWindowThreadSelectsWhileTheScriptWaitsAndLosesTheServicesBeforeTheResumeBlock)
{
    TTaskScript s;
    s.Declare("A");
    s.Declare("B");
    s.Root("A");
    s.Root("B");
    IPtr<ITaskServices> windowHeld;
    std::string windowSaw;
    std::thread window;
    s.Control->OnSet = [&](ITaskServices& Services) {
        // The callback gets a plain reference, but the thread goes on after it returns. A counted
        // reference taken before the thread starts keeps the services alive for it and for the
        // later checks.
        windowHeld = IPtr<ITaskServices>(&Services);
        window = std::thread([&] {
            ITaskServices& v = *windowHeld;
            windowSaw = std::to_string(v.GetRootTaskCount()) + " " + Rtl::ToUtf8(v.GetDescription(v.GetRootTask(0)));
            v.SetSelected(v.GetRootTask(1), true);
            windowSaw += " " + std::to_string(v.GetRootSelectionState());
            // The user resumes once the window shows the run paused.
            while (s.State->State() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s.State->Resume();
        });
    };
    bool clearedBeforeBlock = false;
    int32_t countInBlock = -1;
    s.Cmd->SetSelectionSuspendProcessItem(ResumeOnRequest(s, [&] {
        clearedBeforeBlock = !s.Control->Services() && s.Control->Log() == "Set, Clear";
        // Asked from inside the resume block through the kept reference; 0 means that the services
        // were already disconnected by then.
        countInBlock = windowHeld->GetRootTaskCount();
    }));
    s.Run();
    // The other thread writes windowSaw, so it may be read only after the join.
    window.join();
    // Two roots, the first one described as "A", and a selection state of 1 with one of the two
    // roots selected.
    EXPECT_EQ(windowSaw, "2 A 1");
    EXPECT_TRUE(clearedBeforeBlock);
    EXPECT_EQ(countInBlock, 0);
    EXPECT_EQ(s.Control->Log(), "Set, Clear");
    EXPECT_EQ(s.Joined("Block"), "B");
}

// Closing must end the wait without counting as a resume: the block does not run, yet the control
// is still cleared.
TEST(ExecuteTasksSelection, ClosingTheWindowEndsTheStepWithoutAResumeBlock)
{
    TTaskScript s;
    s.Declare("A");
    s.Root("A");
    std::thread window;
    // The thread starts during the hand-over, so the close may come before or after the script
    // begins to wait; the outcome has to be the same.
    s.Control->OnSet = [&](ITaskServices&) { window = std::thread([&] { s.State->Close(); }); };
    // A timer far off: only the close event can end this wait.
    IProcessFlowControl* fc = s.Cmd->ProcessFlowControl();
    IPtr<TSuspendProcessItem> suspend(new TSuspendProcessItem(IPtr<IProcessingStateControl>(s.State.get()), fc));
    // The first factor is 64 bits wide, so the whole product is computed that way: 1000 * 1000 *
    // 1000 * 10 is 10,000,000,000, more than a 32-bit int can hold.
    auto* timed = new TTimedResumeItem(nullptr, fc, enginefakes::Int(int64_t{1000} * 1000 * 1000 * 10), nullptr);
    bool blockRan = false;
    timed->ProcessItems().AddItem(Do([&] { blockRan = true; }));
    suspend->AddResumeItem(timed);
    s.Cmd->SetSelectionSuspendProcessItem(IPtr<IProcessItem>(suspend.get()));
    s.Run();
    window.join();
    EXPECT_FALSE(blockRan);
    EXPECT_EQ(s.Control->Log(), "Set, Clear");
    EXPECT_EQ(s.Joined("Block"), "");   // nobody selected anything
}

// In a released run nobody is there to resume, so a Pause and the selection step both have to pass
// without waiting. Nothing in this test sets an event later; a real wait would hang it.
TEST(ExecuteTasksSelection, ReleasedFromTheStartAPauseAndTheStepPassAndTheRootsRun)
{
    TTaskScript s;
    // Replaced before the command is made, so that command, suspend item and pause all work with
    // the released state.
    s.State = new statecontrolfake::TStateControlFake(true);
    s.Cmd = s.MakeCommand(nullptr);
    s.Declare("A");
    s.Declare("B");
    s.Root("A");
    s.Root("B");
    bool blockRan = false;
    s.Cmd->SetSelectionSuspendProcessItem(ResumeOnRequest(s, [&] { blockRan = true; }));
    s.Program->AddItem(IPtr<IProcessItem>(
        new TPauseProcessItem(nullptr, IPtr<IProcessingStateControl>(s.State.get()), s.Program->GetProcessFlowControl())));
    s.Program->AddItem(IPtr<IProcessItem>(s.Cmd.get()));
    s.Program->Execute();
    EXPECT_FALSE(blockRan);
    // The control was never handed the services, and the roots therefore run as they do without a
    // suspend item.
    EXPECT_EQ(s.Control->Log(), "");
    EXPECT_EQ(s.Joined("Block"), "A, B");
}

// ---- result references -----------------------------------------------------------------------------

TEST(ExecuteTasks, ResultReferencesShowTheRequiredTaskOnlyWhileTheBlockSectionRuns)
{
    // A requires B and names two variables, one for B's Self and one for B's task object. They are
    // empty in A's AfterInit, filled during its Execute section and empty again after the run,
    // while B's Self lives until B is finalized.
    TTaskScript s;
    TTaskBlock& a = s.Declare("A");
    TTaskBlock& b = s.Declare("B", true);
    s.Root("A");
    bool selfFreed = false;
    PPResultCache bSelf = b.LocalsManager().AddVariable(nullptr, false, bxObject, {});
    s.P.M->SetSelfConstruction(s.Class("B"), Provide([&](TBoxedValue& Out) {
                                   // The flag turns true when the object is destroyed, which lets
                                   // A's block check that B's Self is still alive although B has
                                   // already executed.
                                   SetObject(Out, new TProbe(&selfFreed));
                                   return sOk;
                               }),
                               nullptr, bSelf);
    TVariable result, info;
    // Registers the pair of variables for A. The record returned goes into the dependency command
    // below, which ties the pair to B.
    PRequiredTaskReferencesRecord refs = s.P.M->AddRequiredTaskReference(s.Class("A"), result.Ref(), info.Ref());
    a.InitProcessItemList().AddItem(IPtr<IProcessItem>(new TTaskAddDependencyProcessItem(
        a.Task(), b.Task()->TaskReference(), nullptr, nullptr, nullptr, refs)));
    // before and freedBeforeA start with the value that fails the test and resultIsSelf starts as
    // false, so a section that never runs cannot pass unnoticed.
    bool before = true, resultIsSelf = false, freedBeforeA = true;
    std::string infoName;
    a.AfterInitProcessItemList().AddItem(Do([&] { before = result.HasValue() || info.HasValue(); }));
    a.ExecuteProcessItemList().AddItem(Do([&] {
        resultIsSelf = result.HasValue() && result.Slot->RecValue.VObject.Instance->Is<TProbe>();
        if (info.HasValue()) infoName = Shown(static_cast<TTask*>(info.Slot->RecValue.VObject.Instance));
        freedBeforeA = selfFreed;
    }));
    s.Run();
    EXPECT_FALSE(before);
    EXPECT_TRUE(resultIsSelf);
    EXPECT_EQ(infoName, "B");
    EXPECT_FALSE(freedBeforeA);
    EXPECT_FALSE(result.HasValue());
    EXPECT_FALSE(info.HasValue());
    EXPECT_TRUE(selfFreed);   // with B's finalization, after A's
    EXPECT_EQ(s.Joined("Final"), "B");
}

// The provider succeeds but delivers nil, which is refused. Self is built before the Init section,
// so no "Init A" is logged, yet the task counts as entered and is finalized before the exception
// leaves.
TEST(ExecuteTasks, ASelfConstructionWithoutObjectRaisesAfterFinalizingTheTask)
{
    TTaskScript s;
    s.Declare("A", true);
    s.Root("A");
    s.P.M->SetSelfConstruction(s.Class("A"), Provide([](TBoxedValue& Out) {
                                   SetObject(Out, nullptr);
                                   return sOk;
                               }),
                               nullptr, nullptr);
    EXPECT_EQ(RaisedMessage<EQuorl>([&] { s.Run(); }), u"Error creating task self");
    EXPECT_EQ(s.Joined(), "Final A");
}

// ---- EnumerateTasks --------------------------------------------------------------------------------

TEST(EnumerateTasks, WalksTheRunInExecutionOrderAndAnswersBreakAndContinue)
{
    // C is required by B and B by A, so the walk shows C, B, A. A Break at B ends it with only C's
    // pass complete, hence 1; a Continue cuts B's pass short but still reaches A, hence 2.
    struct TCase {
        std::optional<TFlowControl> AtB;
        const char* Seen;
        size_t Completed;   // passes that ran to the end of the content
    } cases[] = {{std::nullopt, "C B A", 3}, {fcBreak, "C B", 1}, {fcContinue, "C B A", 2}};
    for (const TCase& c : cases) {
        TTaskScript s;
        s.Declare("A");
        s.Declare("B");
        s.Declare("C");
        s.Requires("A", "B");
        s.Requires("B", "C");
        s.Root("A");
        // The enumeration stands in the AfterExecute hook, when the order of the run is settled,
        // and passes the hook's flow control on as its surrounding one.
        TOwnedProcessItemList& hook = s.Cmd->AfterExecuteProcessItems();
        TVariable loop;
        IPtr<TEnumerateTasksProcessItem> e(
            new TEnumerateTasksProcessItem(hook.GetProcessFlowControl(), IPtr<ITaskManager>(s.P.M.get()), loop.Ref()));
        std::string seen, afterRequest;
        TOwnedProcessItemList& inner = e->InnerProcessItems();
        inner.AddItem(Do([&] {
            const std::string name = Shown(static_cast<TTask*>(loop.Slot->RecValue.VObject.Instance));
            seen += (seen.empty() ? "" : " ") + name;
            // Requested on the inner list, so the enumeration answers it and the hook around it
            // does not see a Break of its own.
            if (name == "B" && c.AtB) Request(inner, *c.AtB);
        }));
        // Adds one "x" for each pass that gets this far, so the length of the string is the number
        // of completed passes.
        inner.AddItem(Do([&] { afterRequest += "x"; }));
        hook.AddItem(e.get());
        s.Run();
        EXPECT_EQ(seen, c.Seen);
        EXPECT_EQ(afterRequest.size(), c.Completed);
        EXPECT_FALSE(loop.HasValue());   // the object went with the command
    }
}
