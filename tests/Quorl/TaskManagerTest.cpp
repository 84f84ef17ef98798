// The task manager: run phases and order, finalization delays, nested runs,
// instance lookup, dependencies and collisions, failures and selection.
#include <algorithm>

#include "TaskFakes.h"
#include "support/HeapInUse.h"
#include "Quorl/Exceptions.h"

using namespace taskfakes;
using TestSupport::RaisedMessage;

namespace {

// Checks the task manager by building small task graphs, running them and comparing the recorded
// callbacks with the expected order. The fixture supplies one manager and one recording run; its
// helpers only store hooks, and the graph itself is made when Execute lets those hooks call back
// into the manager. Task records belong to a run, so tests look them up inside callbacks. Tests
// that loop over differing class set-ups build a fresh manager per case on the same allocaters.
// The last test leaves the fixture aside and drives a very long chain with its own event class,
// which counts instead of logging.
class TaskRun : public ::testing::Test {
protected:
    // The order of these three members matters: they are destroyed in reverse, so the run goes
    // first, then the manager, and the allocaters are finalized last.
    TAllocatersHolder H;
    TManager P{H.A};
    IPtr<TRecordingRun> Run{new TRecordingRun(*P.M)};

    TTaskManager& M() { return *P.M; }
    // Within one run the same name and instance give the same record, so hooks can call this
    // repeatedly instead of keeping pointers. An undeclared name makes at() throw.
    PExecuteStateTaskRecord T(const std::string& Name, Rtl::TObject* Instance = nullptr)
    {
        return M().GetTask(P.Classes.at(Name), Instance);
    }
    void Declare(std::initializer_list<const char*> Names)
    {
        for (const char* n : Names) P.Declare(n);
    }
    void RootsAre(std::vector<std::string> Names, bool IgnoreFailure = false)
    {
        // Names is captured by value because the lambda runs long after this call has returned.
        // The lookup of each task also waits until then, when a run exists to hold it.
        Run->Roots = [this, Names, IgnoreFailure] {
            for (const std::string& n : Names) M().AddRootTask(T(n), IgnoreFailure);
        };
    }
    // Task's Init section requires each of Required, in order.
    void InitRequires(const std::string& Task, std::vector<std::string> Required,
                      TDelayFinalizationKind Delay = dfkNoDelay, bool Propagate = true)
    {
        // Assigning by key replaces an earlier Init hook of the same task, so all requirements of
        // one task have to go into one call.
        Run->OnInit[Task] = [this, Required, Delay, Propagate](PExecuteStateTaskRecord t, bool&) {
            for (const std::string& r : Required) M().AddRequiredTask(t, T(r), Propagate, Delay);
        };
    }
    void Execute() { M().ExecuteTasks(Run.get()); }
    // Counts direct requirements only, by following the task's own link list; a task that requires
    // nothing gives 0.
    int LinkCount(PExecuteStateTaskRecord Task)
    {
        int n = 0;
        for (PTaskLinkRecord l = Task->RecRequiredHead; l; l = l->RecRequiredNext) ++n;
        return n;
    }
};

TEST_F(TaskRun, RunWithoutRootsStillPassesEveryPhase)
{
    Execute();
    EXPECT_EQ(Run->All(), "AddRootTasks, BeforeInit, AfterInit, Select, BeforeExecute, AfterExecute, Done");
    EXPECT_EQ(M().ExecuteTasksState(), nullptr);
}

TEST_F(TaskRun, RequiredTasksInitDepthFirstAndRunBeforeTheirDependants)
{
    Declare({"R", "A", "B"});
    RootsAre({"R"});
    InitRequires("R", {"A", "B"});
    InitRequires("A", {"B"});
    Execute();
    // R's Init links A and B, then A's Init links B as well. B is therefore reached through A
    // first and is initialized once, although two tasks require it.
    EXPECT_EQ(Run->Only("Init"), "R, A, B");
    // AfterInit comes on the way back up: a task gets it only after the tasks it requires, the
    // reverse of the Init order in this graph.
    EXPECT_EQ(Run->Only("AfterInit"), "B, A, R");
    EXPECT_EQ(Run->Only("Execute"), "B, A, R");
    EXPECT_EQ(Run->Only("Final"), "B, A, R");
}

TEST_F(TaskRun, ADelayedFinalizationRunsRightAfterItsLastDependant)
{
    struct Case {
        TDelayFinalizationKind Delay;
        bool HasFinalization;
        // The expected finalization order. In the first two rows A waits until R2, its last
        // dependant, has been finalized; in the others it keeps its place in the execution order.
        const char* Final;
    } cases[] = {
        {dfkAlways, false, "B, R1, R2, A"},
        {dfkDelayFinalizationBlock, true, "B, R1, R2, A"},
        {dfkDelayFinalizationBlock, false, "A, B, R1, R2"},
        {dfkNoDelay, true, "A, B, R1, R2"},
    };
    for (const Case& c : cases) {
        // Whether a class has finalization items is fixed when it is declared, so each case needs
        // its own manager.
        TManager m(H.A);
        m.Declare("R1");
        m.Declare("R2");
        m.Declare("A", c.HasFinalization);
        m.Declare("B");
        IPtr<TRecordingRun> run(new TRecordingRun(*m.M));
        auto t = [&](const char* n) { return m.M->GetTask(m.Classes.at(n), nullptr); };
        run->Roots = [&] {
            m.M->AddRootTask(t("R1"), false);
            m.M->AddRootTask(t("R2"), false);
        };
        run->OnInit["R1"] = [&](PExecuteStateTaskRecord r, bool&) {
            m.M->AddRequiredTask(r, t("A"), true, c.Delay);
            // B is never delayed, which makes it the fixed point to compare with: A finalizes
            // either before it or after both roots.
            m.M->AddRequiredTask(r, t("B"), true, dfkNoDelay);
        };
        // The second dependant of A uses the same delay kind. Without it, R1 would be the last
        // dependant and the case could not show A waiting for R2.
        run->OnInit["R2"] = [&](PExecuteStateTaskRecord r, bool&) { m.M->AddRequiredTask(r, t("A"), true, c.Delay); };
        m.M->ExecuteTasks(run.get());
        EXPECT_EQ(run->Only("Execute"), "A, B, R1, R2");
        // dfkAlways delays A even without finalization items, while dfkDelayFinalizationBlock
        // delays it only when the class has them. The streamed values tell which row failed.
        EXPECT_EQ(run->Only("Final"), c.Final) << int(c.Delay) << c.HasFinalization;
    }
}

TEST_F(TaskRun, OnlySelectedAndUnhandledTasksExecuteButAllAreFinalized)
{
    Declare({"R", "A", "H", "U"});
    RootsAre({"R", "H", "U"});
    InitRequires("R", {"A"});
    // H is marked handled during its own Init and is selected later, so it is the handled status
    // alone that keeps it from executing.
    Run->OnInit["H"] = [this](PExecuteStateTaskRecord t, bool&) { M().SetStatus(t, tsHandled); };
    Run->OnSelect = [this](bool&) {
        // A is not selected here but executes all the same, because selecting R selects what R
        // requires by reference. U is left unselected on purpose of the test's contrast with H.
        M().SetSelected(T("R"), true);
        M().SetSelected(T("H"), true);
    };
    Execute();
    EXPECT_EQ(Run->Only("Init"), "R, A, H, U");
    EXPECT_EQ(Run->Only("Execute"), "A, R");
    // Finalization depends on having been initialized, not on having executed: H and U appear
    // although neither ran.
    EXPECT_EQ(Run->Only("Final"), "A, R, H, U");
}

TEST_F(TaskRun, ClearingGoOnSkipsTheRestButFinalizesEveryInitializedTask)
{
    Declare({"R", "A", "B"});
    RootsAre({"R"});
    InitRequires("R", {"A", "B"});
    // GoOn is cleared after R and A have been initialized and before B is reached, so B has no
    // Init and must not get a Final either.
    Run->OnInit["A"] = [](PExecuteStateTaskRecord, bool& GoOn) { GoOn = false; };
    Execute();
    // Neither AfterInit nor Select nor any execute phase shows up, but Done does: the run is
    // closed in the ordinary way even when a callback stops it.
    EXPECT_EQ(Run->All(), "AddRootTasks, BeforeInit, Init R, Init A, Final A, Final R, Done");
}

TEST_F(TaskRun, ANestedRunGivesTheOuterRunItsStateBack)
{
    Declare({"R", "Q"});
    RootsAre({"R"});
    PExecuteTasksStateRecord outer = nullptr, afterNested = nullptr;
    PExecuteStateTaskRecord rootAfter = nullptr;
    // The inner run uses the same manager as the outer one, so both compete for the manager's
    // single current state.
    IPtr<TRecordingRun> inner(new TRecordingRun(M()));
    // T("Q") is evaluated while the inner run is current, so the root goes into the inner run's
    // graph and not into the outer one.
    inner->Roots = [&] { M().AddRootTask(T("Q"), false); };
    Run->OnExecute["R"] = [&](PExecuteStateTaskRecord r, bool&) {
        outer = M().ExecuteTasksState();
        // Called from within a task's Execute callback, so the outer run is half done and its
        // state has to be set aside and put back.
        M().ExecuteTasks(inner.get());
        afterNested = M().ExecuteTasksState();
        rootAfter = M().GetRootHead();
        // The root already counts as executed while its own Execute hook is still running; the
        // nested run must not have reset that.
        EXPECT_EQ(M().GetStatus(r), tsExecuted);
        // The root list is part of the state given back: its head is R again, not the inner run's
        // Q.
        EXPECT_EQ(rootAfter, r);
    };
    Execute();
    EXPECT_NE(outer, nullptr);
    EXPECT_EQ(afterNested, outer);
    EXPECT_EQ(inner->Only("Execute"), "Q");
    EXPECT_EQ(Run->Only("Final"), "R");
    EXPECT_EQ(M().ExecuteTasksState(), nullptr);
}

TEST_F(TaskRun, InstanceTableGrowsFrom29To59AtThe15thInstance)
{
    Declare({"A", "B"});
    std::vector<std::unique_ptr<Rtl::TObject>> objects;
    // The objects serve purely as distinct instances; their addresses are what tells the fifteen
    // tasks of class A apart.
    for (int i = 0; i < 15; ++i) objects.push_back(std::make_unique<Rtl::TObject>());
    std::vector<uint32_t> capacities;
    std::vector<PExecuteStateTaskRecord> made;
    Run->Roots = [&] {
        for (auto& o : objects) {
            made.push_back(T("A", o.get()));
            // Read after each insertion, so entry i shows the capacity with i + 1 instances in the
            // table.
            capacities.push_back(M().ExecuteTasksState()->RecTaskWithInstanceCapacity);
        }
        // Every record is found again after the rebuild; class and instance both count.
        for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(T("A", objects[i].get()), made[i]);
        // Same instance under another class, then the same class without an instance: both must be
        // different records from the first one made.
        EXPECT_NE(T("B", objects[0].get()), made[0]);
        EXPECT_NE(T("A"), made[0]);
        EXPECT_EQ(T("A"), T("A"));
    };
    Execute();
    // Index 13 is the reading after the 14th instance and index 14 the one after the 15th.
    // Fourteen entries are just under half of 29, fifteen just over, and 59 is 2 * 29 + 1.
    EXPECT_EQ(capacities[13], 29u);
    EXPECT_EQ(capacities[14], 59u);
}

TEST_F(TaskRun, GetDescriptionFallsBackToTheTaskNameAndRootsCanBeExcluded)
{
    Declare({"A", "B", "C", "D"});
    std::string roots;
    Run->Roots = [&] {
        EXPECT_EQ(U8(M().GetDescription(T("A"))), "A");
        EXPECT_EQ(U8(M().GetHint(T("A"))), "");
        M().SetDescription(T("A"), u"First");
        EXPECT_EQ(U8(M().GetDescription(T("A"))), "First");
        for (const char* n : {"A", "B", "C"}) M().AddRootTask(T(n), true);
        // B really is a root and leaves the list. The next two calls name a task that was never a
        // root and no task at all, and both must leave the list as it is.
        M().ExcludeRootTask(T("B"));
        M().ExcludeRootTask(T("D"));
        M().ExcludeRootTask(nullptr);
        // Adding an excluded root again puts it at the end, not back in its old place between A
        // and C.
        M().AddRootTask(T("B"), true);
        for (PExecuteStateTaskRecord r = M().GetRootHead(); r; r = r->RecRootNext) roots += Run->Name(r);
    };
    Execute();
    // The names are joined without separators: A shows its description "First", then C, then B,
    // which was added again last.
    EXPECT_EQ(roots, "FirstCB");
}

TEST_F(TaskRun, ExternalManagersAreMappedOnceAfterTheOwnClassesAndRestored)
{
    TManager l1(H.A), l2(H.A);
    Declare({"P"});
    l1.Declare("L1a");
    l1.Declare("L1b");
    l2.Declare("L2");
    M().AddExternalTaskManager(l1.M.get());
    M().AddExternalTaskManager(l2.M.get());
    // l2 can now be reached directly and through l1, yet it may take up only one range of slots in
    // the run.
    l1.M->AddExternalTaskManager(l2.M.get());
    l2.M->AddExternalTaskManager(l1.M.get());   // an import cycle must not hang
    std::vector<int32_t> offsets;
    Run->Roots = [&] {
        offsets = {M().MappingOffset(), l1.M->MappingOffset(), l2.M->MappingOffset()};
        // One own class, two from l1 and one from l2 make four slots. A manager mapped twice would
        // push this count up.
        EXPECT_EQ(M().ExecuteTasksState()->RecExecuteStateTaskCount, 4u);
        M().AddRootTask(T("P"), false);
        M().AddRootTask(M().GetTask(l2.Classes.at("L2"), nullptr), false);
    };
    Run->OnInit["P"] = [&](PExecuteStateTaskRecord p, bool&) {
        // The task is fetched through l1 while M's run is active. It must land in that same run,
        // or P could not require it.
        M().AddRequiredTask(p, l1.M->GetTask(l1.Classes.at("L1b"), nullptr), true, dfkNoDelay);
    };
    Execute();
    // Each offset is the number of classes mapped before that manager: M starts at 0, l1 follows
    // its one class at 1, and l2 follows l1's two classes at 3.
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(Run->Only("Execute"), "L1b, P, L2");
    EXPECT_EQ(l1.M->ExecuteTasksState(), nullptr);
    // The offset was 3 during the run, so 0 shows that the external managers are put back as well
    // as the main one.
    EXPECT_EQ(l2.M->MappingOffset(), 0);

    // A manager outside the run has no slot in it.
    TManager stranger(H.A);
    // The stranger shares the allocaters but was never added as an external manager, so its class
    // is valid and still unknown to this run.
    stranger.Declare("S");
    Run->Roots = [&] {
        EXPECT_EQ(U8(RaisedMessage<EXmlTaskManager>([&] { M().GetTask(stranger.Classes.at("S"), nullptr); })),
                  "Invalid task");
    };
    Execute();
}

TEST_F(TaskRun, FinalizationErrorsDuringReleaseStillFinalizeRestoreAndReportTheFirst)
{
    Declare({"A", "B", "C"});
    RootsAre({"A", "B", "C"});
    // A raises while B and C have not executed yet, so the finalizations below happen while the
    // run is being released after an error.
    Run->OnExecute["A"] = [](PExecuteStateTaskRecord, bool&) { Rtl::Raise<EQuorl>(u"first"); };
    Run->OnFinal["B"] = [](PExecuteStateTaskRecord, bool&) { Rtl::Raise<EQuorl>(u"second"); };
    // Starts as true so that the check below also fails if Done is never called.
    bool stateDuringDone = true;
    Run->OnDone = [&] { stateDuringDone = M().ExecuteTasksState() != nullptr; };
    // B's finalization raises "second" on the way out, but the error that began the failure is the
    // one the caller gets.
    EXPECT_EQ(U8(RaisedMessage<EQuorl>([&] { Execute(); })), "first");
    // Released after an error, the tasks finalize in the reverse of root order. B's error does not
    // keep A from its turn.
    EXPECT_EQ(Run->Only("Final"), "C, B, A");
    EXPECT_EQ(Run->Log.back(), "Done");
    EXPECT_FALSE(stateDuringDone);
    EXPECT_EQ(M().ExecuteTasksState(), nullptr);

    // Without an earlier error the first finalization error is raised.
    Run->OnExecute.clear();
    // The log carries over between runs of the same object, so it is emptied before the second run
    // is compared.
    Run->Log.clear();
    EXPECT_EQ(U8(RaisedMessage<EQuorl>([&] { Execute(); })), "second");
    // With all tasks executed the finalizations follow execution order, and C still gets its turn
    // after B has raised.
    EXPECT_EQ(Run->Only("Final"), "A, B, C");
}

TEST_F(TaskRun, ADependencyAddedToAPreparedTaskIsOrderedBeforeIt)
{
    Declare({"R1", "R2", "X"});
    RootsAre({"R1", "R2"});
    // By the time R2 is initialized, R1 has already been through Init, so X arrives too late for
    // the walk that prepared R1.
    Run->OnInit["R2"] = [this](PExecuteStateTaskRecord, bool&) { M().AddRequiredTask(T("R1"), T("X"), true, dfkNoDelay); };
    Execute();
    // X is still initialized, after R2, and the next line shows that it nevertheless executes
    // ahead of R1.
    EXPECT_EQ(Run->Only("Init"), "R1, R2, X");
    EXPECT_EQ(Run->Only("Execute"), "X, R1, R2");
}

// ---- dependencies -------------------------------------------------------------------

TEST_F(TaskRun, ACollisionNamesBothChainsAndLeavesNoTrace)
{
    // Each case makes the Before links, then asks for Task to require Required, which would close
    // a cycle. The message lists the chain from Required down to Task, so C requiring A and A
    // requiring B gives "C\A\B".
    struct Case {
        std::vector<std::pair<std::string, std::string>> Before;   // links made first
        std::string Task, Required, Message;
    } cases[] = {
        {{{"A", "B"}}, "B", "A", R"(Task "B" cannot depend on "A", because of the collision of "B" via "A\B" and "B")"},
        {{{"C", "A"}, {"A", "B"}}, "B", "C",
         R"(Task "B" cannot depend on "C", because of the collision of "B" via "C\A\B" and "B")"},
        {{}, "A", "A", R"(Task "A" cannot depend on "A", because of the collision of "A" via "A" and "A")"},
    };
    for (const Case& c : cases) {
        TManager m(H.A);
        for (const char* n : {"A", "B", "C", "D"}) m.Declare(n);
        IPtr<TRecordingRun> run(new TRecordingRun(*m.M));
        auto t = [&](const std::string& n) { return m.M->GetTask(m.Classes.at(n), nullptr); };
        run->Roots = [&] { m.M->AddRootTask(t("A"), false); };
        // All links are made from A's Init hook because requirements are accepted only in the Init
        // phase; the tasks being linked need not be A itself.
        run->OnInit["A"] = [&](PExecuteStateTaskRecord, bool&) {
            for (auto& [a, b] : c.Before) m.M->AddRequiredTask(t(a), t(b), true, dfkNoDelay);
            const int links = LinkCount(t(c.Task));
            // The second attempt must give the same message as the first. Anything the first
            // refusal left behind in the graph would show up as a different chain or a changed
            // link count.
            for (int attempt = 0; attempt < 2; ++attempt) {
                EXPECT_EQ(U8(RaisedMessage<EXmlTaskManager>(
                              [&] { m.M->AddRequiredTask(t(c.Task), t(c.Required), true, dfkNoDelay); })),
                          c.Message);
                EXPECT_EQ(LinkCount(t(c.Task)), links) << c.Message;
            }
            // The graph stays usable for sound dependencies.
            m.M->AddRequiredTask(t(c.Task), t("D"), true, dfkNoDelay);
            EXPECT_EQ(LinkCount(t(c.Task)), links + 1);
        };
        m.M->ExecuteTasks(run.get());
        // D was required by nobody but Task, so its execution shows that the link added after two
        // refusals really counts.
        EXPECT_NE(run->Only("Execute").find("D"), std::string::npos) << c.Message;
    }
}

// Dependencies added in random order between instances of every kind (the
// initialized root, instances that are required already, fresh ones): each is
// refused exactly when it would close a cycle, and the run executes every
// task after all the tasks it requires.
TEST_F(TaskRun, ADependencyIsRefusedExactlyWhenItWouldCloseACycle)
{
    constexpr int N = 12;
    std::vector<std::string> names;
    // One-letter names let a plain find in the joined order give a task's position, without one
    // name matching inside another.
    for (int i = 0; i < N; ++i) names.push_back(std::string(1, char('A' + i)));
    for (const std::string& n : names) P.Declare(n);
    RootsAre(names);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // The test's own model of the graph: needs[i][j] is true when i requires j directly or
        // through others. It decides what the manager should refuse.
        bool needs[N][N] = {};   // directly or not
        std::vector<std::pair<int, int>> links;
        uint32_t state = seed;
        // A small fixed generator seeded per round, so a failing seed gives the same links again.
        // The shift takes the upper bits, and the remainder keeps the result within 0 to 11.
        auto next = [&state] {
            state = state * 1103515245u + 12345u;
            return int((state >> 16) % N);
        };
        Run->Log.clear();
        // A is the first root, so its Init hook runs while the other roots are still
        // uninitialized. The hook is replaced for each seed because it refers to that round's
        // locals.
        Run->OnInit["A"] = [&](PExecuteStateTaskRecord, bool&) {
            for (int k = 0; k < 60; ++k) {
                const int a = next(), b = next();
                // A task may not require itself, and a may not require b once b needs a. Asking
                // again for an existing link closes nothing and must be accepted.
                const bool closes = a == b || needs[b][a];
                const bool refused =
                    TestSupport::Raised([&] { M().AddRequiredTask(T(names[a]), T(names[b]), true, dfkNoDelay); }) != nullptr;
                ASSERT_EQ(refused, closes) << "seed " << seed << ": " << names[a] << " requiring " << names[b];
                if (refused) continue;
                links.emplace_back(a, b);
                // Everything that needs a, and a itself, now also needs b and all that b needs.
                // Row b is not changed while it is read, since b needing a has just been ruled
                // out.
                for (int i = 0; i < N; ++i)
                    if (i == a || needs[i][a])
                        for (int j = 0; j < N; ++j)
                            if (j == b || needs[b][j]) needs[i][j] = true;
            }
        };
        Execute();
        const std::string order = Run->Only("Execute");
        // Twelve letters and eleven separators of two characters make 34, so the length shows that
        // each task ran exactly once before positions are compared.
        ASSERT_EQ(order.size(), size_t(3 * N - 2)) << order;
        for (auto [a, b] : links)
            EXPECT_LT(order.find(names[b]), order.find(names[a])) << "seed " << seed << ": " << order;
    }
}

TEST_F(TaskRun, ASecondRequestForALinkOnlyStrengthensIt)
{
    // P1 and D1 go with the first request, P2 and D2 with the second; the last two fields are what
    // the single link must hold afterwards. Propagation stays on once either request asks for it,
    // and the delay keeps the stronger kind, with dfkAlways above dfkDelayFinalizationBlock above
    // dfkNoDelay.
    struct Case {
        bool P1;
        TDelayFinalizationKind D1;
        bool P2;
        TDelayFinalizationKind D2;
        bool Propagate;
        TDelayFinalizationKind Delay;
    } cases[] = {
        {false, dfkNoDelay, true, dfkNoDelay, true, dfkNoDelay},
        {true, dfkNoDelay, false, dfkNoDelay, true, dfkNoDelay},
        {false, dfkAlways, false, dfkDelayFinalizationBlock, false, dfkAlways},
        {false, dfkDelayFinalizationBlock, false, dfkNoDelay, false, dfkDelayFinalizationBlock},
        {false, dfkDelayFinalizationBlock, false, dfkAlways, false, dfkAlways},
    };
    Declare({"A", "B"});
    RootsAre({"A"});
    Run->OnInit["A"] = [&](PExecuteStateTaskRecord a, bool&) {
        for (const Case& c : cases) {
            // The address of the case serves as the instance key, which gives each case its own B
            // and so its own link.
            PExecuteStateTaskRecord b = M().GetTask(P.Classes.at("B"), reinterpret_cast<Rtl::TObject*>(const_cast<Case*>(&c)));
            M().AddRequiredTask(a, b, c.P1, c.D1);
            M().AddRequiredTask(a, b, c.P2, c.D2);
            // If the second request had appended or moved anything, the tail would no longer be
            // the link just made for b.
            EXPECT_EQ(a->RecRequiredTail->RecRequiredTask, b);
            EXPECT_EQ(a->RecRequiredTail->RecPropagateFailure, c.Propagate);
            EXPECT_EQ(a->RecRequiredTail->RecDelayFinalization, c.Delay);
        }
        // Ten requests for five pairs leave five links, one for each case.
        EXPECT_EQ(LinkCount(a), 5);
    };
    Execute();
}

TEST_F(TaskRun, DependenciesOutsideTheInitPhaseAreRefused)
{
    Declare({"A", "B"});
    RootsAre({"A"});
    std::vector<std::string> messages;
    auto tryAdd = [&] {
        messages.push_back(U8(RaisedMessage<EXmlTaskManager>([&] { M().AddRequiredTask(T("A"), T("B"), true, dfkNoDelay); })));
    };
    // Roots are gathered before the Init phase starts, so this first attempt comes too early; the
    // one in Select comes too late.
    Run->Roots = [&] {
        M().AddRootTask(T("A"), false);
        tryAdd();
    };
    Run->OnSelect = [&](bool&) { tryAdd(); };
    Run->OnExecute["A"] = [&](PExecuteStateTaskRecord, bool&) { tryAdd(); };
    Execute();
    ASSERT_EQ(messages.size(), 2u);   // A is not selected: it does not execute
    for (const std::string& m : messages) EXPECT_EQ(m, "Cannot add required tasks in this fase of executing tasks");
}

// ---- failures -----------------------------------------------------------------------

TEST_F(TaskRun, AFailurePropagatesOverPropagatingLinksAndIsUndoneByHandling)
{
    // R requires A over a propagating link. A requires B over a propagating link and N over one
    // that does not propagate, so the two failures below can be told apart.
    Declare({"R", "A", "B", "N"});
    RootsAre({"R"});
    InitRequires("R", {"A"});
    Run->OnInit["A"] = [this](PExecuteStateTaskRecord a, bool&) {
        M().AddRequiredTask(a, T("B"), true, dfkNoDelay);
        M().AddRequiredTask(a, T("N"), false, dfkNoDelay);
    };
    Run->OnSelect = [this](bool&) {
        // Read through a lambda so that each check sees the current count.
        auto failures = [this] { return M().ExecuteTasksState()->RecFailedRequiredTaskCount; };
        M().SetStatus(T("N"), tsFailed);
        EXPECT_EQ(M().GetStatus(T("A")), tsInitialized);
        EXPECT_EQ(failures(), 0);
        M().SetStatus(T("B"), tsFailed);
        EXPECT_EQ(M().GetStatus(T("B")), tsFailed);
        EXPECT_EQ(M().GetStatus(T("A")), tsRequiredTaskFailed);
        EXPECT_EQ(M().GetStatus(T("R")), tsRequiredTaskFailed);
        // The stored status of A never changes; GetStatus works out the failure of a requirement
        // when asked. That is why handling B is enough to bring A and R back.
        EXPECT_EQ(T("A")->RecTaskStatus, tsInitialized);
        // The count is 1 although both A and R report a failed requirement, so it does not count
        // the tasks that are affected further up.
        EXPECT_EQ(failures(), 1);
        M().SetStatus(T("B"), tsHandled);
        EXPECT_EQ(M().GetStatus(T("A")), tsInitialized);
        EXPECT_EQ(M().GetStatus(T("R")), tsInitialized);
        EXPECT_EQ(failures(), 0);
        // B fails again and everything is then selected, so the empty execute list is due to the
        // failure and not to a missing selection.
        M().SetStatus(T("B"), tsFailed);
        M().SetSelectedStateAll(true);
    };
    Execute();
    EXPECT_EQ(Run->Only("Execute"), "");
    EXPECT_EQ(Run->Only("Final"), "B, N, A, R");
}

TEST_F(TaskRun, AFailedRootStopsTheRunUnlessItsFailureIsIgnored)
{
    for (bool ignore : {false, true}) {
        TManager m(H.A);
        m.Declare("F");
        m.Declare("G");
        IPtr<TRecordingRun> run(new TRecordingRun(*m.M));
        auto t = [&](const char* n) { return m.M->GetTask(m.Classes.at(n), nullptr); };
        run->Roots = [&] {
            m.M->AddRootTask(t("F"), ignore);
            m.M->AddRootTask(t("G"), false);
        };
        // F fails during Init, with G still waiting. G is initialized in both cases, as its
        // finalization shows; the ignore flag decides only what happens after that.
        run->OnInit["F"] = [&](PExecuteStateTaskRecord f, bool&) { m.M->SetStatus(f, tsFailed); };
        m.M->ExecuteTasks(run.get());
        EXPECT_EQ(run->Only("AfterInit"), ignore ? "F, G" : "") << ignore;
        // Ignoring the failure lets the run go on, but F itself still does not execute.
        EXPECT_EQ(run->Only("Execute"), ignore ? "G" : "") << ignore;
        EXPECT_EQ(run->Only("Final"), "F, G") << ignore;
    }
}

TEST_F(TaskRun, ADependencyOnAFailedTaskTakesItsFailureAtOnce)
{
    Declare({"R", "X"});
    RootsAre({"R"});
    Run->OnInit["R"] = [this](PExecuteStateTaskRecord r, bool&) {
        // X fails before any link to it exists, so no later status change will carry the failure
        // to r: adding the link has to do it.
        M().SetStatus(T("X"), tsFailed);
        M().AddRequiredTask(r, T("X"), true, dfkNoDelay);
        EXPECT_EQ(M().GetStatus(r), tsRequiredTaskFailed);
        EXPECT_EQ(M().ExecuteTasksState()->RecFailedRequiredTaskCount, 1);
    };
    Execute();
}

TEST_F(TaskRun, StatusAndTaskArgumentsAreChecked)
{
    Declare({"A"});
    Run->Roots = [this] {
        // tsRequiredTaskFailed is a status worked out from the links, so a caller may not set it
        // directly.
        EXPECT_EQ(U8(RaisedMessage<EXmlTaskManager>([&] { M().SetStatus(T("A"), tsRequiredTaskFailed); })),
                  "Invalid taskstatus");
        for (auto f : std::vector<std::function<void()>>{[&] { M().SetSelected(nullptr, true); },
                                                         [&] { M().GetSelectedState(nullptr); },
                                                         [&] { M().SetStatus(nullptr, tsFailed); }})
            EXPECT_EQ(U8(RaisedMessage<EXmlTaskManager>(f)), "Invalid task");
        // Asking for the status of no task is allowed and answers tsUnInitialized, unlike the
        // three calls above, which raise.
        EXPECT_EQ(M().GetStatus(nullptr), tsUnInitialized);
    };
    Execute();
}

TEST_F(TaskRun, ACategoryTakesItsStatusFromItsRequiredTasks)
{
    // A category is unhandled as soon as one requirement is neither executed, failed nor handled.
    // Otherwise a failure is made good by a handled task beside it but not by an executed one, and
    // with no failure, or no requirements at all, it counts as handled.
    struct Case {
        std::vector<TTaskStatus> Required;
        TTaskStatus Expected;
    } cases[] = {
        {{}, tsHandled},
        {{tsExecuted, tsExecuted}, tsHandled},
        {{tsFailed, tsHandled}, tsHandled},
        {{tsFailed, tsExecuted}, tsFailed},
        {{tsFailed, tsUnhandled, tsHandled}, tsUnhandled},
        {{tsHandled, tsInitialized}, tsUnhandled},
    };
    std::vector<PTaskClassRecord> classes;
    for (size_t i = 0; i < 4; ++i) classes.push_back(P.Declare("T" + std::to_string(i)));
    P.Declare("Cat");
    Run->Roots = [&] {
        // Six roots of the same class, kept apart by using each case's address as the instance.
        // IgnoreFailure is set so that one case's failures cannot stop the others.
        for (const Case& c : cases)
            M().AddRootTask(M().GetTask(P.Classes.at("Cat"), reinterpret_cast<Rtl::TObject*>(const_cast<Case*>(&c))), true);
    };
    Run->OnInit["Cat"] = [&](PExecuteStateTaskRecord cat, bool&) {
        // Turns the instance key back into the case it came from, so one hook can build the
        // requirements for all six categories.
        const Case& c = *reinterpret_cast<const Case*>(cat->RecInstance);
        // The links do not propagate, so a failed requirement cannot give the category
        // tsRequiredTaskFailed and hide the status under test.
        for (size_t i = 0; i < c.Required.size(); ++i)
            M().AddRequiredTask(cat, M().GetTask(classes[i], cat->RecInstance), false, dfkNoDelay);
    };
    Run->OnSelect = [&](bool&) {
        for (const Case& c : cases) {
            auto* key = reinterpret_cast<Rtl::TObject*>(const_cast<Case*>(&c));
            // The statuses are set in Select, after initialization is over, so that running
            // through Init cannot overwrite them.
            for (size_t i = 0; i < c.Required.size(); ++i) M().SetStatus(M().GetTask(classes[i], key), c.Required[i]);
            PExecuteStateTaskRecord cat = M().GetTask(P.Classes.at("Cat"), key);
            M().UpdateCategoryStatus(cat);
            EXPECT_EQ(M().GetStatus(cat), c.Expected) << &c - cases;
        }
    };
    Execute();
}

// ---- selection ----------------------------------------------------------------------

TEST_F(TaskRun, SelectionKeepsRequiredTasksSelectedByReference)
{
    // B is required along two paths, from R through A and directly from S, so its selection has to
    // depend on which of its dependants are selected.
    Declare({"R", "A", "B", "S", "H"});
    RootsAre({"R", "S", "H"});
    InitRequires("R", {"A"});
    InitRequires("A", {"B"});
    InitRequires("S", {"B"});
    Run->OnSelect = [this](bool&) {
        M().SetSelected(T("R"), true);
        EXPECT_EQ(M().GetSelectedState(T("A")), ssSelectedByRef);
        EXPECT_EQ(M().GetSelectedState(T("B")), ssSelectedByRef);
        // A is already selected by reference. Selecting and deselecting it directly must fall back
        // to that state and not to unselected, because R still needs it.
        M().SetSelected(T("A"), true);
        M().SetSelected(T("A"), false);
        EXPECT_EQ(M().GetSelectedState(T("A")), ssSelectedByRef);
        // R held the only selection, so dropping it releases A and, through A, also B.
        M().SetSelected(T("R"), false);
        EXPECT_EQ(M().GetSelectedState(T("A")), ssNotSelected);
        EXPECT_EQ(M().GetSelectedState(T("B")), ssNotSelected);

        // A handled task takes no references.
        M().SetStatus(T("S"), tsHandled);
        // S itself can still be selected by name, but it will not execute, so B is not pulled in
        // for it.
        M().SetSelected(T("S"), true);
        EXPECT_EQ(M().GetSelectedState(T("S")), ssSelected);
        EXPECT_EQ(M().GetSelectedState(T("B")), ssNotSelected);
        M().SetSelected(T("S"), false);

        M().SetStatus(T("H"), tsHandled);
        // Selecting all passes over the handled roots S and H, in contrast to the direct call on S
        // above; B is selected because of R alone.
        M().SetSelectedStateAll(true);
        EXPECT_EQ(M().GetSelectedState(T("H")), ssNotSelected);
        EXPECT_EQ(M().GetSelectedState(T("R")), ssSelected);
        EXPECT_EQ(M().GetSelectedState(T("S")), ssNotSelected);
        EXPECT_EQ(M().GetSelectedState(T("B")), ssSelectedByRef);
    };
    Execute();
    EXPECT_EQ(Run->Only("Execute"), "B, A, R");
}

TEST_F(TaskRun, LongChainsWalkWithoutRecursionAndRefuseTheClosingLink)
{
    const int n = 400;
    for (int i = 0; i < n; ++i) P.Declare("T" + std::to_string(i));
    RootsAre({"T0"});
    // The loop stops one short: the last task gets no requirement here, since its Init hook is set
    // separately below.
    for (int i = 0; i + 1 < n; ++i) InitRequires("T" + std::to_string(i), {"T" + std::to_string(i + 1)});
    const std::string last = "T" + std::to_string(n - 1);
    std::string collision;
    Run->OnInit[last] = [&](PExecuteStateTaskRecord t, bool&) {
        // T0 already leads to the last task through every other one, so this link would close a
        // cycle over the whole chain.
        collision = U8(RaisedMessage<EXmlTaskManager>([&] { M().AddRequiredTask(t, T("T0"), true, dfkNoDelay); }));
    };
    Run->OnSelect = [&](bool&) {
        // The failure starts at the far end and has to reach T0 over 399 links; handling the same
        // task must clear it over the same distance.
        M().SetStatus(T(last), tsFailed);
        EXPECT_EQ(M().GetStatus(T("T0")), tsRequiredTaskFailed);
        M().SetStatus(T(last), tsHandled);
        EXPECT_EQ(M().GetStatus(T("T0")), tsInitialized);
        M().SetSelected(T("T0"), true);
        EXPECT_EQ(M().GetSelectedState(T("T1")), ssSelectedByRef);
    };
    Execute();
    // rfind at position 0 tests the beginning of the message only, since the full text names the
    // whole chain. A failure prints just the first 120 characters.
    EXPECT_EQ(collision.rfind("Task \"" + last + "\" cannot depend on \"T0\", because of the collision of \"" + last +
                                  "\" via \"T0\\T1\\T2\\",
                              0),
              0u)
        << collision.substr(0, 120);
    // The handled last task does not execute; all the others do, deepest first.
    EXPECT_EQ(Run->Only("Execute").substr(0, 10), "T398, T397");
}

// A root requiring every task of a chain, the chain running down from the
// first task or up from it: each new dependency moves the levels of two
// instances at most (the side of the graph that is cheaper to move), never
// the chain below it, and every instance stays below what it requires.
TEST_F(TaskRun, ADependencyMovesTheLevelsOfAFewInstancesNotOfTheChain)
{
    constexpr int N = 1000;
    // Index 0 is the root and index i is "Ci", so the loops below can use one number for both the
    // name and the position in the chain.
    std::vector<std::string> names{"Root"};
    for (int i = 1; i < N; ++i) names.push_back("C" + std::to_string(i));
    for (const std::string& n : names) P.Declare(n);
    RootsAre({"Root"});
    for (bool down : {true, false}) {
        SCOPED_TRACE(down ? "down" : "up");
        size_t mostMoved = 0, added = 0;
        std::vector<PExecuteStateTaskRecord> all;
        std::vector<int32_t> before(names.size());
        // Adds Task requiring Required, counting the instances whose level changed.
        auto require = [&](PExecuteStateTaskRecord Task, const std::string& Required) {
            // Levels are copied before the link is added and compared afterwards, so each link is
            // charged with exactly the changes it caused.
            for (size_t i = 0; i < all.size(); ++i) before[i] = all[i]->RecLevel;
            M().AddRequiredTask(Task, T(Required), true, dfkNoDelay);
            size_t moved = 0;
            for (size_t i = 0; i < all.size(); ++i) moved += all[i]->RecLevel != before[i];
            mostMoved = std::max(mostMoved, moved);
            ++added;
        };
        // The hooks of the previous round refer to locals that no longer exist, so they are
        // removed before new ones are set.
        Run->OnInit.clear();
        Run->OnInit["Root"] = [&](PExecuteStateTaskRecord t, bool&) {
            all.clear();
            // All instances are created before the first link, so the count also covers tasks that
            // have not been initialized yet.
            for (const std::string& n : names) all.push_back(T(n));
            for (int i = 1; i < N; ++i) require(t, names[size_t(i)]);
        };
        for (int i = 1; i < N; ++i) {
            // Going down, C1 requires C2 and so on; going up, C2 requires C1. The range check
            // leaves out the task at the open end: C999 going down, C1 going up.
            const int required = down ? i + 1 : i - 1;
            if (required < 1 || required >= N) continue;
            Run->OnInit[names[size_t(i)]] = [&, required](PExecuteStateTaskRecord t, bool&) {
                require(t, names[size_t(required)]);
            };
        }
        Run->OnSelect = [&](bool&) {
            for (PExecuteStateTaskRecord t : all)
                for (PTaskLinkRecord l = t->RecRequiredHead; l; l = l->RecRequiredNext)
                    ASSERT_LT(l->RecTask->RecLevel, l->RecRequiredTask->RecLevel);
            M().SetSelectedStateAll(true);
        };
        Run->Log.clear();
        Execute();
        // The root adds 999 links and the chain 998, together 2 * 1000 - 3 = 1997. This shows that
        // no Init hook was skipped.
        EXPECT_EQ(added, size_t(2 * N - 3));
        EXPECT_LE(mostMoved, 2u);
        const std::string order = Run->Only("Execute");
        // The deepest task comes first: C999 going down, C1 going up. The comma and space in "C1,
        // " rule out names such as C10.
        EXPECT_EQ(order.substr(0, 4), down ? "C999" : "C1, ");
        EXPECT_EQ(order.substr(order.size() - 6), ", Root");
    }
}

// A chain of 200,000 tasks, each requiring the next, as the Init sections of
// a script make it: every task initializes, executes and finalizes in chain
// order, without recursion along the chain, and the run holds memory in
// proportion to the tasks.
TEST(TaskChain, TwoHundredThousandTasksRunInOrderInMemoryProportionalToThem)
{
    constexpr int32_t N = 200000;
    class TChainRun : public Rtl::TInterfacedObject, public ITaskExecuteEvents {
        RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
    public:
        TTaskManager& M;
        std::vector<PTaskClassRecord> Classes;
        size_t HeapBefore = 0, HeapPeak = 0;
        // The next class index expected in each phase. Init counts up from 0, while execution and
        // finalization count down from the last task, which requires nothing.
        int32_t NextInit = 0, NextExecute = N - 1, NextFinal = N - 1, OutOfOrder = 0;

        explicit TChainRun(TTaskManager& Manager) : M(Manager)
        {
            for (int32_t i = 0; i < N; ++i) Classes.push_back(M.NewTaskClass());
        }
        void Measure() { HeapPeak = std::max(HeapPeak, TestSupport::HeapInUse()); }
        void Expect(PExecuteStateTaskRecord T, int32_t& Next, int32_t Step)
        {
            // The position advances even on a mismatch, so the final values give the number of
            // calls and OutOfOrder tells whether their order was right.
            if (T->RecTaskClass->RecIndex != Next) ++OutOfOrder;
            Next += Step;
        }
        void AddRootTasks() override
        {
            // Taken after the classes were declared in the constructor, so the difference measures
            // the run and not the 200,000 class records.
            HeapBefore = TestSupport::HeapInUse();
            M.AddRootTask(M.GetTask(Classes[0], nullptr), false);
        }
        void BeforeInit(bool&) override {}
        void TaskInit(PExecuteStateTaskRecord T, bool&) override
        {
            const int32_t i = T->RecTaskClass->RecIndex;
            Expect(T, NextInit, 1);
            // Each task adds its successor only during its own Init, so the chain grows while the
            // manager is walking it. The last task adds nothing.
            if (i + 1 < N) M.AddRequiredTask(T, M.GetTask(Classes[i + 1], nullptr), true, dfkNoDelay);
        }
        void TaskAfterInit(PExecuteStateTaskRecord, bool&) override {}
        // Memory is sampled at a few points and the highest reading kept: here the whole graph
        // exists for the first time.
        void AfterInit(bool&) override { Measure(); }
        void Select(bool&) override
        {
            M.SetSelectedStateAll(true);
            Measure();
        }
        void BeforeExecute(bool&) override {}
        void TaskExecute(PExecuteStateTaskRecord T, bool&) override { Expect(T, NextExecute, -1); }
        void TaskFinalization(PExecuteStateTaskRecord T, bool&) override { Expect(T, NextFinal, -1); }
        void AfterExecute(bool&) override { Measure(); }
        void RunFailed(const TFailedTasks&) override {}
        void Done() override {}
    };
    TAllocatersHolder h;
    TTaskManager m(h.A);
    IPtr<TChainRun> run(new TChainRun(m));
    m.ExecuteTasks(run.get());
    // Starting at 0 and ending at N means 200,000 Init calls; the two values of -1 below mean as
    // many calls each, counted down from N - 1.
    EXPECT_EQ(run->NextInit, N);
    EXPECT_EQ(run->NextExecute, -1);
    EXPECT_EQ(run->NextFinal, -1);
    EXPECT_EQ(run->OutOfOrder, 0);
    // About 300 bytes a task (its record, its link, its slot, the walks'
    // stacks); a record per pair of tasks would need thousands of times more.
    EXPECT_LT(run->HeapPeak - run->HeapBefore, size_t(N) * 1024);
}

}  // namespace
