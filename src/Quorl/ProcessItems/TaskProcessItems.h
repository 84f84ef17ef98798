// The task object and the commands that act on tasks. A TTask carries one
// task instance of a run into expressions: a task block's own object shows
// the instance whose section runs, the ExecuteTasks command's object the
// instance a per-task hook handles, and the enumerations put a fresh one
// into their loop variable. The commands mark the current task (or the task
// an expression gives) handled, unhandled or failed, assert a condition,
// set what the window shows of a task, add dependencies, and walk the tasks
// of a run or the tasks related to one task.
#pragma once
#include "Quorl/BaseProcessItems.h"
#include "Quorl/TaskManager.h"
#include "Utils/Reporter.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::PPResultCache;
using Utils::TProviderResult;

// Not counted: freed by whoever made it. An object names a task only where
// it was handed out (a task's own object while one of its parts runs, an
// ExecuteTasks hook's while one of its hooks runs); kept and used elsewhere
// it has no instance, and reading a property answers sNoValue.
class TTask : public Rtl::TObject {
    RTL_CLASS(TTask, Rtl::TObject)
public:
    explicit TTask(const IPtr<ITaskManager>& TaskManager) : FTaskManager(TaskManager) {}

    PExecuteStateTaskRecord TaskInstance() const noexcept { return FTaskInstance; }
    void SetTaskInstance(PExecuteStateTaskRecord Value) noexcept { FTaskInstance = Value; }
    ITaskManager* TaskManager() const noexcept { return FTaskManager.get(); }
    PTaskClassRecord TaskClass() const noexcept { return FTaskClass; }
    void SetTaskClass(PTaskClassRecord Value) noexcept { FTaskClass = Value; }
    // The object serves as the reference slot of its own task.
    PPTaskClassRecord TaskReference() noexcept { return &FTaskClass; }

    // The declared name when no description was set.
    TProviderResult Description(UnicodeString& Value) const;
    TProviderResult Hint(UnicodeString& Value) const;
    TProviderResult Name(UnicodeString& Value) const;
    // The ordinals of TTaskStatus and TTaskKind.
    TProviderResult Status(int32_t& Value) const;
    TProviderResult Kind(int32_t& Value) const;
    // Nil for the plain instance.
    TProviderResult InstanceObject(Rtl::TObject*& Value) const;
    TProviderResult Executed(bool& Value) const;
    // Why the object names no task now, for the error of its use.
    UnicodeString NoInstanceCause() const;

private:
    PExecuteStateTaskRecord FTaskInstance = nullptr;
    IPtr<ITaskManager> FTaskManager;
    PTaskClassRecord FTaskClass = nullptr;
};

// The task object an expression gives: a live TTask with an instance, or nil.
TTask* TaskOfValue(IValueProvider& TaskVP);

// ---- commands on the task whose section runs ------------------------------------------

class TBaseTaskProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseTaskProcessItem, TBaseConditionalProcessItem)
public:
    // TaskBlockTask: the object of the task block around the command, not owned.
    explicit TBaseTaskProcessItem(TTask* TaskBlockTask) noexcept : FTaskBlockTask(TaskBlockTask) {}

protected:
    PExecuteStateTaskRecord Instance() const noexcept { return FTaskBlockTask->TaskInstance(); }
    ITaskManager& Manager() const noexcept { return *FTaskBlockTask->TaskManager(); }

    TTask* FTaskBlockTask;
};

// `Task.MarkFailed`, `Task.MarkHandled`, `Task.MarkUnhandled`.
class TTaskSetStatusProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskSetStatusProcessItem, TBaseTaskProcessItem)
public:
    TTaskSetStatusProcessItem(TTask* TaskBlockTask, TTaskStatus Status) noexcept
        : TBaseTaskProcessItem(TaskBlockTask), FTaskStatus(Status) {}

protected:
    void InternalExecute() override;

private:
    TTaskStatus FTaskStatus;
};

// `Task.Mark`: handled when Success holds, failed otherwise.
class TTaskSetSuccessStatusProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskSetSuccessStatusProcessItem, TBaseTaskProcessItem)
public:
    TTaskSetSuccessStatusProcessItem(TTask* TaskBlockTask, const IPtr<IValueProvider>& SuccessVP)
        : TBaseTaskProcessItem(TaskBlockTask), FSuccessVP(SuccessVP) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FSuccessVP;
};

// `Task.Description`.
class TTaskSetDescriptionProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskSetDescriptionProcessItem, TBaseTaskProcessItem)
public:
    TTaskSetDescriptionProcessItem(TTask* TaskBlockTask, const IPtr<IValueProvider>& DescriptionVP)
        : TBaseTaskProcessItem(TaskBlockTask), FDescriptionVP(DescriptionVP) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDescriptionVP;
};

// `Task.Hint`.
class TTaskSetHintProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskSetHintProcessItem, TBaseTaskProcessItem)
public:
    TTaskSetHintProcessItem(TTask* TaskBlockTask, const IPtr<IValueProvider>& HintVP)
        : TBaseTaskProcessItem(TaskBlockTask), FHintVP(HintVP) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FHintVP;
};

// `Task.Kind`: 0 normal, 1 category.
class TTaskSetKindProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskSetKindProcessItem, TBaseTaskProcessItem)
public:
    TTaskSetKindProcessItem(TTask* TaskBlockTask, const IPtr<IValueProvider>& KindVP)
        : TBaseTaskProcessItem(TaskBlockTask), FKindVP(KindVP) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FKindVP;
};

// `Task.SuccessfulExecuteTime`: a date-time.
class TTaskSetSuccessfulExecuteTimeProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskSetSuccessfulExecuteTimeProcessItem, TBaseTaskProcessItem)
public:
    TTaskSetSuccessfulExecuteTimeProcessItem(TTask* TaskBlockTask, const IPtr<IValueProvider>& ExecuteTimeVP)
        : TBaseTaskProcessItem(TaskBlockTask), FExecuteTimeVP(ExecuteTimeVP) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FExecuteTimeVP;
};

// `Task.Assert`: a false expression reports the message (when there is one),
// fails the task and ends its section through an Exit request; it raises nothing.
class TTaskAssertProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskAssertProcessItem, TBaseTaskProcessItem)
public:
    TTaskAssertProcessItem(TTask* TaskBlockTask, IProcessFlowControl* FlowControl,
                           const IPtr<Utils::IMultiTargetReporter>& AReporter, int32_t TargetIndex,
                           const IPtr<IValueProvider>& ExpressionVP, const IPtr<IValueProvider>& ErrorMessageVP)
        : TBaseTaskProcessItem(TaskBlockTask), FFlowControl(FlowControl), FReporter(AReporter),
          FTargetIndex(TargetIndex), FExpressionVP(ExpressionVP), FErrorMessageVP(ErrorMessageVP) {}

protected:
    void InternalExecute() override;

private:
    IProcessFlowControl* FFlowControl;
    IPtr<Utils::IMultiTargetReporter> FReporter;
    int32_t FTargetIndex;
    IPtr<IValueProvider> FExpressionVP;
    IPtr<IValueProvider> FErrorMessageVP;
};

// `Task.AddDependency`: the current instance requires an instance of
// RequiredTask. With RequiredTaskReferences (Result or TaskInfo variables)
// the required instance is remembered there and its finalization waits for
// the dependant.
class TTaskAddDependencyProcessItem : public TBaseTaskProcessItem {
    RTL_CLASS(TTaskAddDependencyProcessItem, TBaseTaskProcessItem)
public:
    TTaskAddDependencyProcessItem(TTask* TaskBlockTask, PPTaskClassRecord RequiredTask,
                                  const IPtr<IValueProvider>& RequiredTaskInstanceObjectVP,
                                  const IPtr<IValueProvider>& IgnoreFailureVP,
                                  const IPtr<IValueProvider>& DelayFinalizationVP,
                                  PRequiredTaskReferencesRecord RequiredTaskReferences)
        : TBaseTaskProcessItem(TaskBlockTask), FRequiredTask(RequiredTask),
          FRequiredTaskInstanceObjectVP(RequiredTaskInstanceObjectVP), FIgnoreFailureVP(IgnoreFailureVP),
          FDelayFinalizationVP(DelayFinalizationVP), FRequiredTaskReferences(RequiredTaskReferences) {}

protected:
    void InternalExecute() override;

private:
    PPTaskClassRecord FRequiredTask;
    IPtr<IValueProvider> FRequiredTaskInstanceObjectVP;
    IPtr<IValueProvider> FIgnoreFailureVP;
    IPtr<IValueProvider> FDelayFinalizationVP;
    PRequiredTaskReferencesRecord FRequiredTaskReferences;
};

// ---- commands on a task an expression gives ----------------------------------------
// The expression must give a live TTask with an instance; anything else
// (nil included) raises "%s: error acquiring Task".

class TTaskSetStatusValueProviderProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TTaskSetStatusValueProviderProcessItem, TBaseConditionalProcessItem)
public:
    TTaskSetStatusValueProviderProcessItem(const IPtr<IValueProvider>& TaskValueProvider, TTaskStatus Status)
        : FTaskStatus(Status), FTaskVP(TaskValueProvider) {}

protected:
    void InternalExecute() override;

private:
    TTaskStatus FTaskStatus;
    IPtr<IValueProvider> FTaskVP;
};

class TTaskSetSuccessValueProviderProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TTaskSetSuccessValueProviderProcessItem, TBaseConditionalProcessItem)
public:
    TTaskSetSuccessValueProviderProcessItem(const IPtr<IValueProvider>& TaskVP, const IPtr<IValueProvider>& SuccessVP)
        : FSuccessVP(SuccessVP), FTaskVP(TaskVP) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FSuccessVP;
    IPtr<IValueProvider> FTaskVP;
};

class TTaskSetSuccessfulExecuteTimeValueProviderProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TTaskSetSuccessfulExecuteTimeValueProviderProcessItem, TBaseConditionalProcessItem)
public:
    TTaskSetSuccessfulExecuteTimeValueProviderProcessItem(const IPtr<IValueProvider>& TaskValueProvider,
                                                          const IPtr<IValueProvider>& ExecuteTimeValueProvider)
        : FTaskValueProvider(TaskValueProvider), FExecuteTimeValueProvider(ExecuteTimeValueProvider) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FTaskValueProvider;
    IPtr<IValueProvider> FExecuteTimeValueProvider;
};

// ---- enumerations ----------------------------------------------------------------------

// What both enumerations share: a fresh task object in the loop variable
// while the inner list runs once per task. Break ends the walk, Continue
// goes on with the next task; Exit and the re-raise end it and pass on.
class TBaseTaskEnumerationProcessItem : public TConditionalBreakableBlockProcessItem,
                                        public ITaskExecuteEnumerateTask {
    RTL_CLASS(TBaseTaskEnumerationProcessItem, TConditionalBreakableBlockProcessItem)
    RTL_INTERFACE_PARTS(TConditionalBreakableBlockProcessItem)
public:
    TBaseTaskEnumerationProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache TaskInfo)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FTaskInfo(TaskInfo) {}

    void EnumerateTask(PExecuteStateTaskRecord Task, bool& GoOn) override;

protected:
    // Makes the loop object on Manager, runs Walk, frees the object and
    // empties the loop variable, also when Walk raises.
    template <class F>
    void WithLoopObject(const IPtr<ITaskManager>& Manager, F&& Walk);

    PPResultCache FTaskInfo;
    TTask* FTaskObj = nullptr;
};

// `EnumerateTasks`: the tasks of the running ExecuteTasks command in execution order.
class TEnumerateTasksProcessItem : public TBaseTaskEnumerationProcessItem {
    RTL_CLASS(TEnumerateTasksProcessItem, TBaseTaskEnumerationProcessItem)
public:
    TEnumerateTasksProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<ITaskManager>& TaskManager,
                               PPResultCache TaskInfo)
        : TBaseTaskEnumerationProcessItem(ProcessFlowControl, TaskInfo), FTaskManager(TaskManager) {}

protected:
    void InternalExecute() override;

private:
    IPtr<ITaskManager> FTaskManager;
};

// `Task.Iterate.DependOnTasks` and `Task.Iterate.NeededForTasks`; a task
// expression that gives no usable task raises "Invalid task".
class TBaseTaskIterateProcessItem : public TBaseTaskEnumerationProcessItem {
    RTL_CLASS(TBaseTaskIterateProcessItem, TBaseTaskEnumerationProcessItem)
public:
    TBaseTaskIterateProcessItem(IProcessFlowControl* ProcessFlowControl, const IPtr<IValueProvider>& TaskProvider,
                                PPResultCache TaskInfo, TTaskEnumerateKind TaskEnumerateKind)
        : TBaseTaskEnumerationProcessItem(ProcessFlowControl, TaskInfo), FTaskEnumerateKind(TaskEnumerateKind),
          FTaskProvider(TaskProvider) {}

protected:
    void InternalExecute() override;

private:
    TTaskEnumerateKind FTaskEnumerateKind;
    IPtr<IValueProvider> FTaskProvider;
};

}  // namespace Quorl::ProcessItems
