// Fakes for the task engine tests: the shared allocaters, managers with
// named task classes, and a run whose callbacks log what happens and call
// per-task hooks where a test gives them.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Quorl/TaskManager.h"
#include "support/Raised.h"

namespace taskfakes {

using namespace Quorl;
using TestSupport::U8;

// Sets up a task manager on shared allocaters and records what a run of it does. A test declares
// classes by name, hangs hooks on the recording run and passes that run to ExecuteTasks; the
// callbacks append to Log, which the test reads back through Only or All. Per-task callbacks share
// one path, Step, which logs the entry and then calls the hook filed under the task's description.
// The allocater holder has to outlive the managers built on it, because its destructor finalizes
// the allocaters.
struct TAllocatersHolder {
    TTaskAllocaters A;
    TAllocatersHolder() { A.Initialize(); }
    ~TAllocatersHolder() { A.Finalize(); }
};

// A manager whose classes are declared by name.
struct TManager {
    std::unique_ptr<TTaskManager> M;
    std::map<std::string, PTaskClassRecord> Classes;

    explicit TManager(const TTaskAllocaters& A) : M(new TTaskManager(A)) {}
    PTaskClassRecord Declare(const std::string& Name, bool HasFinalization = false)
    {
        PTaskClassRecord c = M->NewTaskClass();
        M->SetName(c, Rtl::FromUtf8(Name));
        c->RecHasFinalizationItems = HasFinalization;
        // Declaring a name twice makes a second class, and the map then finds just the newer one.
        Classes[Name] = c;
        return c;
    }
};

using TTaskHook = std::function<void(PExecuteStateTaskRecord, bool&)>;

class TRecordingRun : public Rtl::TInterfacedObject, public ITaskExecuteEvents {
    RTL_CLASS(TRecordingRun, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    explicit TRecordingRun(TTaskManager& Manager) : M(Manager) {}

    TTaskManager& M;
    std::vector<std::string> Log;
    std::function<void()> Roots;
    std::function<void(bool&)> OnSelect;   // default: select every root
    std::function<void()> OnDone;
    std::map<std::string, TTaskHook> OnInit, OnAfterInit, OnExecute, OnFinal;

    // The description stands in for the name, so a test that sets one changes both the log entry
    // and the key under which hooks are found.
    std::string Name(PExecuteStateTaskRecord T) { return U8(M.GetDescription(T)); }
    // The log entries that start with Prefix, joined by ", " without it.
    std::string Only(const std::string& Prefix) const
    {
        std::string out;
        // The match is anchored at the start and includes the space: Only("Init") turns "Init R"
        // into "R" but skips "AfterInit R" and bare phase entries.
        for (const std::string& e : Log)
            if (e.rfind(Prefix + " ", 0) == 0) out += (out.empty() ? "" : ", ") + e.substr(Prefix.size() + 1);
        return out;
    }
    std::string All() const
    {
        std::string out;
        for (const std::string& e : Log) out += (out.empty() ? "" : ", ") + e;
        return out;
    }

    void AddRootTasks() override
    {
        Log.push_back("AddRootTasks");
        if (Roots) Roots();
    }
    void BeforeInit(bool& GoOn) override { Log.push_back("BeforeInit"); }
    void TaskInit(PExecuteStateTaskRecord T, bool& GoOn) override { Step("Init", OnInit, T, GoOn); }
    void TaskAfterInit(PExecuteStateTaskRecord T, bool& GoOn) override { Step("AfterInit", OnAfterInit, T, GoOn); }
    void AfterInit(bool& GoOn) override { Log.push_back("AfterInit"); }
    void Select(bool& GoOn) override
    {
        Log.push_back("Select");
        // A test's own OnSelect replaces the default, so a hook that selects nothing leaves
        // nothing to execute.
        if (OnSelect) OnSelect(GoOn); else M.SetSelectedStateAll(true);
    }
    void BeforeExecute(bool& GoOn) override { Log.push_back("BeforeExecute"); }
    void TaskExecute(PExecuteStateTaskRecord T, bool& GoOn) override { Step("Execute", OnExecute, T, GoOn); }
    void TaskFinalization(PExecuteStateTaskRecord T, bool& GoOn) override { Step("Final", OnFinal, T, GoOn); }
    void AfterExecute(bool& GoOn) override { Log.push_back("AfterExecute"); }
    void RunFailed(const TFailedTasks&) override { Log.push_back("RunFailed"); }
    void Done() override
    {
        Log.push_back("Done");
        if (OnDone) OnDone();
    }

private:
    void Step(const char* What, std::map<std::string, TTaskHook>& Hooks, PExecuteStateTaskRecord T, bool& GoOn)
    {
        const std::string n = Name(T);
        // Logged before the hook runs, so a hook that raises or starts another run still has its
        // entry, in call order.
        Log.push_back(std::string(What) + " " + n);
        auto it = Hooks.find(n);
        if (it != Hooks.end()) it->second(T, GoOn);
    }
};

}  // namespace taskfakes
