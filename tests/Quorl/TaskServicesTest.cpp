// The task services: the twelve operations while connected, their neutral
// answers after Disconnect, the executable-only filter and the root
// selection state, all on a run stopped in its selection step.
#include "TaskFakes.h"

#include "Quorl/Exceptions.h"
#include "Quorl/TaskServices.h"

using namespace taskfakes;
using TestSupport::RaisedMessage;

namespace {

// Checks the task services against a real task manager while a run stands in its selection step. A
// test declares its tasks, sets OnInit hooks that give them requirements or a status, and then
// calls InSelection, which starts the run and passes the services to the test's checks. The hooks
// must be in place before that call, because ExecuteTasks is what triggers them.
class TaskServices : public ::testing::Test {
protected:
    TAllocatersHolder H;
    TManager P{H.A};
    IPtr<TRecordingRun> Run{new TRecordingRun(*P.M)};

    // Tests compare these records by pointer with what the services return, so repeated calls for
    // one name have to yield the same record during a run.
    PExecuteStateTaskRecord T(const std::string& Name) { return P.M->GetTask(P.Classes.at(Name), nullptr); }
    std::string Names(const TTaskReferenceArray& Tasks)
    {
        std::string out;
        for (PExecuteStateTaskRecord t : Tasks) out += (out.empty() ? "" : " ") + Run->Name(t);
        return out;
    }
    // Runs with roots Roots; Check gets the services made in the selection step.
    void InSelection(std::vector<std::string> Roots, bool ExecutableOnly, std::function<void(TTaskServices&)> Check)
    {
        // Roots is copied into the lambda because the callback is kept in Run and must not depend
        // on this function's parameter.
        Run->Roots = [this, Roots] {
            for (const std::string& n : Roots) P.M->AddRootTask(T(n), true);
        };
        Run->OnSelect = [this, ExecutableOnly, Check](bool&) {
            IPtr<TTaskServices> services(new TTaskServices(IPtr<ITaskManager>(P.M.get()), ExecutableOnly));
            Check(*services);
        };
        P.M->ExecuteTasks(Run.get());
    }
};

}  // namespace

TEST_F(TaskServices, AnswerFromTheTaskManagerWhileConnectedAndNeutrallyAfterDisconnect)
{
    for (const char* n : {"R", "S", "X"}) P.Declare(n);
    Run->OnInit["R"] = [this](PExecuteStateTaskRecord t, bool&) {
        // X is never added as a root; it joins the run only as a requirement of R, so the root
        // count below stays at 2.
        P.M->AddRequiredTask(t, T("X"), true, dfkNoDelay);
        P.M->SetHint(t, u"hint");
        P.M->SetSuccessfulExecuteTime(t, 2.5);
    };
    InSelection({"R", "S"}, false, [this](TTaskServices& v) {
        PExecuteStateTaskRecord r = T("R"), s = T("S"), x = T("X");
        EXPECT_EQ(v.GetRootTaskCount(), 2);
        EXPECT_EQ(v.GetRootTask(0), r);
        EXPECT_EQ(v.GetRootTask(1), s);
        // With two roots the valid indexes are 0 and 1; -1 and 2 lie just outside on either side
        // and give null instead of raising.
        EXPECT_EQ(v.GetRootTask(-1), nullptr);
        EXPECT_EQ(v.GetRootTask(2), nullptr);
        EXPECT_EQ(v.GetStatus(r), tsInitialized);
        EXPECT_EQ(Names(v.GetRequiredTasks(r)), "X");
        EXPECT_TRUE(v.HasRequiredTasks(r));
        EXPECT_FALSE(v.HasRequiredTasks(s));
        EXPECT_EQ(U8(v.GetDescription(r)), "R");
        EXPECT_EQ(U8(v.GetHint(r)), "hint");
        EXPECT_EQ(v.GetSuccessfulExecuteTime(r), 2.5);
        // The state is 0 with no root selected, 1 with some and 2 when every root that counts is
        // selected.
        EXPECT_EQ(v.GetRootSelectionState(), 0);
        // Selecting R pulls in X, which then reads as selected by reference rather than selected
        // itself.
        v.SetSelected(r, true);
        EXPECT_EQ(v.GetSelectedState(r), ssSelected);
        EXPECT_EQ(v.GetSelectedState(x), ssSelectedByRef);
        EXPECT_EQ(v.GetRootSelectionState(), 1);   // R selected, S still selectable
        v.SetSelectedStateAll(true);
        EXPECT_EQ(v.GetRootSelectionState(), 2);
        // Clears the selection so that the last checks mean something: if a setter still reached
        // the manager after Disconnect, r or s would read as selected there.
        v.SetSelectedStateAll(false);
        // Nil tasks answer neutrally; selecting one is the manager's error.
        EXPECT_EQ(v.GetStatus(nullptr), tsUnInitialized);
        EXPECT_EQ(v.GetDescription(nullptr), u"");
        EXPECT_FALSE(v.HasRequiredTasks(nullptr));
        EXPECT_EQ(RaisedMessage<EXmlTaskManager>([&] { v.SetSelected(nullptr, true); }), u"Invalid task");

        // Cuts off only the services; the manager is still in its run, so r and s remain usable
        // and it can be asked directly below.
        v.Disconnect();
        EXPECT_EQ(v.GetRootTaskCount(), 0);
        EXPECT_EQ(v.GetRootTask(0), nullptr);
        EXPECT_EQ(v.GetStatus(r), tsUnInitialized);
        EXPECT_TRUE(v.GetRequiredTasks(r).empty());
        EXPECT_FALSE(v.HasRequiredTasks(r));
        EXPECT_EQ(v.GetDescription(r), u"");
        EXPECT_EQ(v.GetHint(r), u"");
        EXPECT_EQ(v.GetSuccessfulExecuteTime(r), 0);
        EXPECT_EQ(v.GetRootSelectionState(), 0);
        v.SetSelected(r, true);
        v.SetSelectedStateAll(true);
        v.SetSelected(nullptr, true);   // no manager to refuse it
        // This answer is neutral whatever the manager holds, which is why the next two checks go
        // to the manager itself.
        EXPECT_EQ(v.GetSelectedState(r), ssNotSelected);
        EXPECT_EQ(P.M->GetSelectedState(r), ssNotSelected);   // the setters did nothing
        EXPECT_EQ(P.M->GetSelectedState(s), ssNotSelected);
    });
}

TEST_F(TaskServices, TheExecutableOnlyViewLeavesOutHandledRootsAndFailedRequiredTasks)
{
    for (const char* n : {"H", "R", "F", "G"}) P.Declare(n);
    Run->OnInit["H"] = [this](PExecuteStateTaskRecord t, bool&) { P.M->SetStatus(t, tsHandled); };
    Run->OnInit["R"] = [this](PExecuteStateTaskRecord t, bool&) {
        P.M->AddRequiredTask(t, T("F"), false, dfkNoDelay);
        P.M->AddRequiredTask(t, T("G"), false, dfkNoDelay);
    };
    Run->OnInit["F"] = [this](PExecuteStateTaskRecord t, bool&) { P.M->SetStatus(t, tsFailed); };
    std::string all, executable;
    auto describe = [this](TTaskServices& v) {
        std::string out;
        // Count and index both come from the view, so positions are those of the filtered list: R
        // is root 1 in the full view but root 0 in the filtered one.
        for (int32_t i = 0; i < v.GetRootTaskCount(); ++i) {
            PExecuteStateTaskRecord r = v.GetRootTask(i);
            out += Run->Name(r) + "(" + Names(v.GetRequiredTasks(r)) + ") ";
        }
        return out;
    };
    InSelection({"H", "R"}, false, [&](TTaskServices& v) {
        all = describe(v);
        // A second view on the same manager, made in the same selection step, so the two
        // descriptions differ only through the filter.
        TTaskServices filtered(IPtr<ITaskManager>(P.M.get()), true);
        executable = describe(filtered);
        // H is neither selected nor selectable: it does not count.
        filtered.SetSelectedStateAll(true);
        EXPECT_EQ(filtered.GetRootSelectionState(), 2);
    });
    // Compared after the run, so a selection callback that was never called would show up as empty
    // strings.
    EXPECT_EQ(all, "H() R(F G) ");
    // H is missing because it is handled and F because it failed, which leaves R with G.
    EXPECT_EQ(executable, "R(G) ");
}

TEST_F(TaskServices, ARunWhoseRootsAreAllHandledHasNothingToSelect)
{
    P.Declare("A");
    P.Declare("B");
    for (const char* n : {"A", "B"})
        Run->OnInit[n] = [this](PExecuteStateTaskRecord t, bool&) { P.M->SetStatus(t, tsHandled); };
    InSelection({"A", "B"}, false, [](TTaskServices& v) {
        EXPECT_EQ(v.GetRootTaskCount(), 2);
        // Both roots are listed but neither counts towards the state, and the answer is then 0,
        // not the 2 that "all selected" would give for an empty set.
        EXPECT_EQ(v.GetRootSelectionState(), 0);
    });
}
