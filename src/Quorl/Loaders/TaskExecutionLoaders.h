// The loaders of ExecuteTasks, the command that runs the script's tasks with
// its selection of tasks and categories, its hook blocks around the phases
// of the run and around each task, and its optional SelectionSuspend; and of
// EnumerateTasks, which stands only inside an ExecuteTasks element. The
// ExecuteTasks item being read is kept in a field saved around nested
// ExecuteTasks elements.
#pragma once
#include <memory>

#include "Quorl/Loaders/SuspendLoader.h"

namespace Quorl {
struct ITaskSelectionControl;
}
namespace Quorl::ProcessItems {
class TExecuteTasksProcessItem;
}

namespace Quorl::Loaders {

struct TTaskCategoryAttributes {
    Xml::PXmlAttribute Identifier, Condition, IgnoreFailure;
};
struct TExcludeTaskCategoryAttributes {
    Xml::PXmlAttribute Identifier, Condition;
};
struct TExcludeTaskAttributes {
    Xml::PXmlAttribute Identifier, InstanceObject, Condition;
};
struct TExecuteTasksAttributes {
    Xml::PXmlAttribute Condition, ExecutableTasksInSelectionOnly;
};
struct TTaskAttributes {
    Xml::PXmlAttribute Identifier, InstanceObject, Condition, IgnoreFailure;
};
struct TEnumerateTasksAttributes {
    Xml::PXmlAttribute Condition, Identifier;
};
struct TTaskHandlerAttributes {
    Xml::PXmlAttribute Identifier;
};

class TExecuteTaskProcessItemXMLLoader;

// Declares SelectionSuspend; the item it builds becomes the selection step
// of the ExecuteTasks item being read instead of a command of a list.
class TExecuteTaskSuspendXMLLoader : public TSuspendXMLLoader {
    RTL_CLASS(TExecuteTaskSuspendXMLLoader, TSuspendXMLLoader)
public:
    TExecuteTaskSuspendXMLLoader(ProcessItems::IProcessingStateControl* ProcessingStateControl,
                                 TExecuteTaskProcessItemXMLLoader* Owner);

protected:
    // The stack information is dropped.
    void AddSuspendProcessItem(const IPtr<IProcessItem>& Item, PScriptStackInfoRecord ScriptStackInfo) override;

private:
    TExecuteTaskProcessItemXMLLoader* FOwner;
};

class TExecuteTaskProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TExecuteTaskProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // Both controls outlive the loader.
    TExecuteTaskProcessItemXMLLoader(ProcessItems::IProcessingStateControl* ProcessingStateControl,
                                     ITaskSelectionControl* TaskSelectionControl);
    ~TExecuteTaskProcessItemXMLLoader() override;

    void SetProcessBlockControl(IProcessBlockControl* Value) override;
    void ResetToInitialState() override;
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    // The selection step of the ExecuteTasks item being read.
    void AddSuspendItem(const IPtr<IProcessItem>& ProcessItem);

private:
    struct TSelection;
    template <class TAttributes>
    TSelection ReadSelection(Xml::TElementContext& Context, const TAttributes& Attributes);

    void ExecuteTasksStart(Xml::TElementContext& Context);
    void ExecuteTasksEnd(Xml::TElementContext& Context);
    void TaskStart(Xml::TElementContext& Context);
    void TaskCategoryStart(Xml::TElementContext& Context);
    void ExcludeTaskStart(Xml::TElementContext& Context);
    void ExcludeTaskCategoryStart(Xml::TElementContext& Context);
    void NothingStart(Xml::TElementContext&) {}
    void PhaseHookStart(Xml::TElementContext& Context);
    void PhaseHookEnd(Xml::TElementContext& Context);
    void TaskHookStart(Xml::TElementContext& Context);
    void EnumerateTasksStart(Xml::TElementContext& Context);
    // The end of a per-task hook and of EnumerateTasks.
    void LeaveHookScopes(Xml::TElementContext& Context);

    TTaskCategoryAttributes FTaskCategoryAttributes{};
    TExcludeTaskCategoryAttributes FExcludeTaskCategoryAttributes{};
    TExcludeTaskAttributes FExcludeTaskAttributes{};
    TExecuteTasksAttributes FExecuteTasksAttributes{};
    TTaskAttributes FTaskAttributes{};
    TEnumerateTasksAttributes FEnumerateTasksAttributes{};
    TTaskHandlerAttributes FTaskHandlerAttributes{};
    ProcessItems::TExecuteTasksProcessItem* FProcessItem = nullptr;   // kept alive by its list
    IPtr<ProcessItems::IProcessingStateControl> FProcessingStateControl;
    IPtr<ITaskSelectionControl> FTaskSelectionControl;
    std::unique_ptr<TExecuteTaskSuspendXMLLoader> FSuspendXMLLoader;
};

}  // namespace Quorl::Loaders
