// A task script built by hand: declared tasks with their task blocks and
// task objects, one ExecuteTasks command in a program list, and a log that
// sections and hooks write to ("<where> <task>").
#pragma once
#include <map>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "StateControlFake.h"
#include "TaskFakes.h"
#include "TaskSelectionFakes.h"
#include "Quorl/ProcessItems/ExecuteTasksProcessItem.h"

namespace taskscript {

using namespace Quorl;
using namespace Quorl::ProcessItems;
using enginefakes::Do;
using taskselectionfakes::TFakeTaskSelectionControl;

// The name of the instance Obj shows now, "-" without one.
inline std::string Shown(const TTask* Obj)
{
    UnicodeString name;
    if (!Obj || Obj->Name(name) != Utils::sOk) return "-";
    return Rtl::ToUtf8(name);
}

// Requests FlowControl from the list the item stands in.
inline void Request(TProcessItemList& List, TFlowControl FlowControl)
{
    List.GetProcessFlowControl()->FlowControlRequest(FlowControl);
}

class TTaskScript {
public:
    taskfakes::TAllocatersHolder H;
    taskfakes::TManager P{H.A};
    std::map<std::string, IPtr<TTaskBlock>> Blocks;
    std::vector<std::string> Log;
    IPtr<TFakeTaskSelectionControl> Control{new TFakeTaskSelectionControl()};
    IPtr<TProgramBlockItemList> Program{new TProgramBlockItemList()};
    IPtr<statecontrolfake::TStateControlFake> State{new statecontrolfake::TStateControlFake()};
    IPtr<TExecuteTasksProcessItem> Cmd;

    TTaskScript() { Cmd = MakeCommand(nullptr); }
    ~TTaskScript()
    {
        Program->Clear();
        Cmd = nullptr;
        for (auto& [name, block] : Blocks) block->ReleaseReferences();
        P.M->ReleaseReferences();
    }

    IPtr<TExecuteTasksProcessItem> MakeCommand(const IPtr<Utils::IValueProvider>& ExecutableOnlyVP)
    {
        return IPtr<TExecuteTasksProcessItem>(new TExecuteTasksProcessItem(
            ExecutableOnlyVP, Program->GetProcessFlowControl(), IPtr<ITaskManager>(P.M.get()),
            IPtr<IProcessingStateControl>(State.get()), IPtr<ITaskSelectionControl>(Control.get())));
    }

    // A task with a block whose sections log "<Section> <task>"; the
    // Finalization section exists only when asked for.
    TTaskBlock& Declare(const std::string& Name, bool WithFinalization = false)
    {
        PTaskClassRecord c = P.Declare(Name, WithFinalization);
        IPtr<TTaskBlock> block(new TTaskBlock());
        auto task = std::make_unique<TTask>(IPtr<ITaskManager>(P.M.get()));
        task->SetTaskClass(c);
        block->SetTask(std::move(task));
        c->RecTaskBlock = IPtr<ITaskBlock>(block.get());
        Blocks[Name] = block;
        TTask* obj = block->Task();
        LogTo(block->InitProcessItemList(), "Init", obj);
        LogTo(block->AfterInitProcessItemList(), "AfterInit", obj);
        LogTo(block->ExecuteProcessItemList(), "Block", obj);
        if (WithFinalization) LogTo(block->FinalizationProcessItemList(), "Final", obj);
        return *block;
    }
    TTaskBlock& Block(const std::string& Name) { return *Blocks.at(Name); }
    PTaskClassRecord Class(const std::string& Name) { return P.Classes.at(Name); }

    void LogTo(TProcessItemList& List, const std::string& What, const TTask* Obj)
    {
        List.AddItem(Do([this, What, Obj] { Log.push_back(What + " " + Shown(Obj)); }));
    }
    // Every hook list of the command logs "<Hook> <task>" ("-" for the phase hooks).
    void LogHooks()
    {
        TExecuteTasksProcessItem& c = *Cmd;
        const TTask* t = c.Task();
        LogTo(c.BeforeInitProcessItems(), "BeforeInit", t);
        LogTo(c.BeforeInitTaskProcessItems(), "BeforeInitTask", t);
        LogTo(c.AfterInitTaskProcessItems(), "AfterInitTask", t);
        LogTo(c.BeforeAfterInitTaskProcessItems(), "BeforeAfterInitTask", t);
        LogTo(c.AfterAfterInitTaskProcessItems(), "AfterAfterInitTask", t);
        LogTo(c.AfterInitProcessItems(), "AfterInit", t);
        LogTo(c.BeforeExecuteProcessItems(), "BeforeExecute", t);
        LogTo(c.BeforeExecuteTaskProcessItems(), "BeforeExecuteTask", t);
        LogTo(c.AfterExecuteTaskProcessItems(), "AfterExecuteTask", t);
        LogTo(c.BeforeFinalizationTaskProcessItems(), "BeforeFinalizationTask", t);
        LogTo(c.AfterFinalizationTaskProcessItems(), "AfterFinalizationTask", t);
        LogTo(c.AfterExecuteProcessItems(), "AfterExecute", t);
    }
    // Task's Init section makes it require Required (default failure and delay).
    void Requires(const std::string& Task, const std::string& Required)
    {
        Block(Task).InitProcessItemList().AddItem(IPtr<Utils::IProcessItem>(new TTaskAddDependencyProcessItem(
            Block(Task).Task(), Block(Required).Task()->TaskReference(), nullptr, nullptr, nullptr, nullptr)));
    }
    void Root(const std::string& Name, const IPtr<Utils::IValueProvider>& IgnoreFailureVP = nullptr)
    {
        Cmd->AddTask(Block(Name).Task()->TaskReference(), nullptr, nullptr, IgnoreFailureVP);
    }

    void Run()
    {
        Program->Clear();
        Program->AddItem(IPtr<Utils::IProcessItem>(Cmd.get()));
        Program->Execute();
    }
    // The log entries, joined by ", "; with a prefix only those that start with it (prefix dropped).
    std::string Joined(const std::string& Prefix = "") const
    {
        std::string out;
        for (const std::string& e : Log) {
            if (!Prefix.empty() && e.rfind(Prefix + " ", 0) != 0) continue;
            out += (out.empty() ? "" : ", ") + (Prefix.empty() ? e : e.substr(Prefix.size() + 1));
        }
        return out;
    }
};

}  // namespace taskscript
