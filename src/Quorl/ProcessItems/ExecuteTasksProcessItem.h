// The ExecuteTasks command and the run-time block of a declared task.
// TExecuteTasksProcessItem holds the entries that add or leave out tasks and
// categories, the hook lists the script places around the run's phases and
// around each task's sections, and the selection step; executing it starts a
// run of its task manager and answers the run's callbacks. TTaskBlock owns
// a task's four sections, its variables and its task object, and runs one
// section for one task instance, giving each instance storage of its own
// for the task's variables.
#pragma once
#include <memory>

#include "Quorl/BaseProcessItems.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"
#include "Quorl/ProcessItems/TaskProcessItems.h"
#include "Quorl/TaskServices.h"

namespace Quorl::ProcessItems {

enum class TGroupType : uint8_t { gtAddSingleTask, gtAddCategory, gtExcludeSingleTask, gtExcludeCategory };
using enum TGroupType;

// One entry of an ExecuteTasks command, in script order.
struct TAddTaskItemRecord {
    IPtr<IValueProvider> RecConditionVP;        // nil: always
    IPtr<IValueProvider> RecIgnoreFailureVP;    // nil: True; never set for the exclude kinds
    IPtr<IValueProvider> RecInstanceObjectVP;   // single-task kinds only
    TAddTaskItemRecord* RecNext;
    TGroupType RecGroupType;
    union {
        PPTaskClassRecord RecTask;              // single-task kinds
        PTaskCategoryRecord RecCategory;        // category kinds
    };
};
using PAddTaskItemRecord = TAddTaskItemRecord*;

class TAddTaskItemRecordAllocater : public TTypedTaskRecordAllocater<TAddTaskItemRecord> {
    RTL_CLASS(TAddTaskItemRecordAllocater, Utils::TRecordAllocater)
public:
    TAddTaskItemRecordAllocater() : TTypedTaskRecordAllocater(16384) {}
    PAddTaskItemRecord New(const IPtr<IValueProvider>& ConditionVP, const IPtr<IValueProvider>& IgnoreFailureVP,
                           TGroupType GroupType);
    PAddTaskItemRecord NewSingleTask(const IPtr<IValueProvider>& ConditionVP,
                                     const IPtr<IValueProvider>& IgnoreFailureVP, PPTaskClassRecord TaskReference,
                                     const IPtr<IValueProvider>& InstanceObjectVP);
    PAddTaskItemRecord NewExcludeSingleTask(const IPtr<IValueProvider>& ConditionVP, PPTaskClassRecord TaskReference,
                                            const IPtr<IValueProvider>& InstanceObjectVP);
    PAddTaskItemRecord NewCategory(const IPtr<IValueProvider>& ConditionVP, const IPtr<IValueProvider>& IgnoreFailureVP,
                                   PTaskCategoryRecord Category);
    PAddTaskItemRecord NewExcludeCategory(const IPtr<IValueProvider>& ConditionVP, PTaskCategoryRecord Category);
};

class TExecuteTasksProcessItem : public TBaseConditionalProcessItem,
                                 public IProcessItemList,
                                 public ITaskExecuteEvents,
                                 public Utils::IReleaseReferences {
    RTL_CLASS(TExecuteTasksProcessItem, TBaseConditionalProcessItem)
    RTL_INTERFACES(TBaseConditionalProcessItem, IProcessItemList, Utils::IReleaseReferences)
public:
    TExecuteTasksProcessItem(const IPtr<IValueProvider>& ExecutableTasksInSelectionOnlyVP,
                             IProcessFlowControl* ProcessFlowControl, const IPtr<ITaskManager>& TaskManager,
                             const IPtr<IProcessingStateControl>& ProcessingStateControl,
                             const IPtr<ITaskSelectionControl>& TaskSelectionControl);
    ~TExecuteTasksProcessItem() override;

    // Entries, appended in document order.
    void AddTask(PPTaskClassRecord Task, const IPtr<IValueProvider>& InstanceObjectVP,
                 const IPtr<IValueProvider>& ConditionVP, const IPtr<IValueProvider>& IgnoreFailureVP);
    void AddCategory(PTaskCategoryRecord Category, const IPtr<IValueProvider>& ConditionVP,
                     const IPtr<IValueProvider>& IgnoreFailureVP);
    void AddExcludeTask(PPTaskClassRecord Task, const IPtr<IValueProvider>& InstanceObjectVP,
                        const IPtr<IValueProvider>& ConditionVP);
    void AddExcludeCategory(PTaskCategoryRecord Category, const IPtr<IValueProvider>& ConditionVP);

    // The hook lists, made on first use; their owner is the command's flow control.
    TOwnedProcessItemList& BeforeInitProcessItems() { return Hook(FBeforeInitProcessItems); }
    TOwnedProcessItemList& BeforeInitTaskProcessItems() { return Hook(FBeforeInitTaskProcessItems); }
    TOwnedProcessItemList& AfterInitTaskProcessItems() { return Hook(FAfterInitTaskProcessItems); }
    TOwnedProcessItemList& BeforeAfterInitTaskProcessItems() { return Hook(FBeforeAfterInitTaskProcessItems); }
    TOwnedProcessItemList& AfterAfterInitTaskProcessItems() { return Hook(FAfterAfterInitTaskProcessItems); }
    TOwnedProcessItemList& AfterInitProcessItems() { return Hook(FAfterInitProcessItems); }
    TOwnedProcessItemList& BeforeExecuteProcessItems() { return Hook(FBeforeExecuteProcessItems); }
    TOwnedProcessItemList& BeforeExecuteTaskProcessItems() { return Hook(FBeforeExecuteTaskProcessItems); }
    TOwnedProcessItemList& AfterExecuteTaskProcessItems() { return Hook(FAfterExecuteTaskProcessItems); }
    TOwnedProcessItemList& BeforeFinalizationTaskProcessItems() { return Hook(FBeforeFinalizationTaskProcessItems); }
    TOwnedProcessItemList& AfterFinalizationTaskProcessItems() { return Hook(FAfterFinalizationTaskProcessItems); }
    TOwnedProcessItemList& AfterExecuteProcessItems() { return Hook(FAfterExecuteProcessItems); }

    // The command of the SelectionSuspend element; its flow control should be
    // ProcessFlowControl(). A Suspend command hands the services back as soon
    // as its wait returns, before a resume block runs; while the processing
    // state is released the step does not wait at all.
    void SetSelectionSuspendProcessItem(const IPtr<IProcessItem>& Item) { FSelectionSuspendProcessItem = Item; }
    // The object the per-task hook lists see.
    TTask* Task() const noexcept { return FTask.get(); }
    IProcessFlowControl* ProcessFlowControl() noexcept { return &FFace; }

    // IProcessItemList: commands go into the hook lists, never into the command.
    void AddItem(const IPtr<IProcessItem>& Item) override;
    IProcessFlowControl* GetProcessFlowControl() override { return &FFace; }

    // ITaskExecuteEvents
    void AddRootTasks() override;
    void BeforeInit(bool& GoOn) override { RunHook(FBeforeInitProcessItems, GoOn); }
    void TaskInit(PExecuteStateTaskRecord Task, bool& GoOn) override;
    void TaskAfterInit(PExecuteStateTaskRecord Task, bool& GoOn) override;
    void AfterInit(bool& GoOn) override { RunHook(FAfterInitProcessItems, GoOn); }
    void Select(bool& GoOn) override;
    void BeforeExecute(bool& GoOn) override { RunHook(FBeforeExecuteProcessItems, GoOn); }
    void TaskExecute(PExecuteStateTaskRecord Task, bool& GoOn) override;
    void TaskFinalization(PExecuteStateTaskRecord Task, bool& GoOn) override;
    void AfterExecute(bool& GoOn) override { RunHook(FAfterExecuteProcessItems, GoOn); }
    void RunFailed(const TFailedTasks& Failed) override
    {
        if (FProcessingStateControl) FProcessingStateControl->TaskRunFailed(Failed);
    }
    void Done() override {}

    void ReleaseReferences() override;

protected:
    void InternalExecute() override;

private:
    TOwnedProcessItemList& Hook(TOwnedProcessItemListPtr& List);
    static void RunHook(const TOwnedProcessItemListPtr& List, bool& GoOn);
    void TaskPhase(PExecuteStateTaskRecord Task, bool& GoOn, const TOwnedProcessItemListPtr& Before,
                   const TOwnedProcessItemListPtr& After, uint8_t Phase);
    void FlowControlRequest(TFlowControl FlowControl);
    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);

    IPtr<ITaskManager> FTaskManager;
    TOwnedProcessItemListPtr FBeforeInitProcessItems;
    TOwnedProcessItemListPtr FAfterInitProcessItems;
    TOwnedProcessItemListPtr FBeforeExecuteProcessItems;
    TOwnedProcessItemListPtr FBeforeExecuteTaskProcessItems;
    TOwnedProcessItemListPtr FAfterExecuteTaskProcessItems;
    TOwnedProcessItemListPtr FBeforeInitTaskProcessItems;
    TOwnedProcessItemListPtr FAfterInitTaskProcessItems;
    TOwnedProcessItemListPtr FAfterExecuteProcessItems;
    std::unique_ptr<TTask> FTask;
    std::unique_ptr<TAddTaskItemRecordAllocater> FAddTaskItemRecordAllocater;
    PAddTaskItemRecord FTaskItemsHead = nullptr;
    PAddTaskItemRecord FTaskItemsTail = nullptr;
    IPtr<ITaskSelectionControl> FTaskSelectionControl;
    IPtr<IProcessingStateControl> FProcessingStateControl;
    IPtr<IValueProvider> FExecutableTasksInSelectionOnlyVP;
    IProcessFlowControl* FProcessFlowControl;
    IPtr<IProcessItem> FSelectionSuspendProcessItem;
    bool FBreaked = false;
    TOwnedProcessItemListPtr FBeforeAfterInitTaskProcessItems;
    TOwnedProcessItemListPtr FAfterAfterInitTaskProcessItems;
    TOwnedProcessItemListPtr FBeforeFinalizationTaskProcessItems;
    TOwnedProcessItemListPtr FAfterFinalizationTaskProcessItems;
    TFlowControlFace<TExecuteTasksProcessItem, &TExecuteTasksProcessItem::FlowControlRequest,
                     &TExecuteTasksProcessItem::FlowControlAllowed>
        FFace;
};

// Phases: 0 Init, 1 AfterInit, 2 Block, 3 Finalization. Exit ends a section;
// no request ever leaves one.
class TTaskBlock : public Rtl::TInterfacedObject, public Utils::IReleaseReferences, public ITaskBlock {
    RTL_CLASS(TTaskBlock, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IReleaseReferences)
public:
    TTaskBlock() : FFace(*this) {}
    ~TTaskBlock() override;

    // Made on first use; the loader declares the task's variables through it.
    TLocalsManager& LocalsManager();
    // The sections, made on first use; their owner is the block's flow control.
    TOwnedProcessItemList& InitProcessItemList() { return Section(FInitProcessItemList); }
    TOwnedProcessItemList& AfterInitProcessItemList() { return Section(FAfterInitProcessItemList); }
    TOwnedProcessItemList& ExecuteProcessItemList() { return Section(FExecuteProcessItemList); }
    TOwnedProcessItemList& FinalizationProcessItemList() { return Section(FFinalizationProcessItemList); }
    bool HasFinalizationProcessItemList() const noexcept { return FFinalizationProcessItemList != nullptr; }
    // The section of a phase as it is (nil when never made), and a section
    // list the loader hands over for a phase (0 Init .. 3 Finalization).
    TOwnedProcessItemList* PhaseList(uint8_t Phase) const noexcept;
    void SetPhaseList(uint8_t Phase, TOwnedProcessItemListPtr List) noexcept;
    IProcessFlowControl* ProcessFlowControl() noexcept { return &FFace; }

    // The task's own object, made by the loader on the task's manager; owned.
    TTask* Task() const noexcept { return FTask.get(); }
    void SetTask(std::unique_ptr<TTask> Task) noexcept { FTask = std::move(Task); }

    void ExecutePhase(PExecuteStateTaskRecord Task, uint8_t Phase) override;
    // Gives the instance's variable storage back; nil storage is fine.
    void ReleaseTaskInstance(PExecuteStateTaskRecord Task) override;
    void ReleaseReferences() override;

private:
    TOwnedProcessItemList& Section(TOwnedProcessItemListPtr& List);
    ITaskManager& ManagerOf(PExecuteStateTaskRecord Task) const;
    void FlowControlRequest(TFlowControl) {}
    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed) { Allowed = FlowControl == fcExit; }

    IPtr<TLocalsManager> FLocalsManager;
    TOwnedProcessItemListPtr FInitProcessItemList;
    TOwnedProcessItemListPtr FExecuteProcessItemList;
    TOwnedProcessItemListPtr FAfterInitProcessItemList;
    std::unique_ptr<TTask> FTask;
    TOwnedProcessItemListPtr FFinalizationProcessItemList;
    TFlowControlFace<TTaskBlock, &TTaskBlock::FlowControlRequest, &TTaskBlock::FlowControlAllowed> FFace;
};

}  // namespace Quorl::ProcessItems
