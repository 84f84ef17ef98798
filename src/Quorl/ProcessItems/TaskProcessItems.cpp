// The task object, the task commands and the task enumerations.
#include "Quorl/ProcessItems/TaskProcessItems.h"

#include "Quorl/TaskManagerCnst.h"

namespace Quorl::ProcessItems {

using namespace Utils;

// ---- TTask ------------------------------------------------------------------------------

TProviderResult TTask::Description(UnicodeString& Value) const
{
    // Value is left untouched on this path, so a caller must test the result before using it. The
    // other property getters follow the same pattern.
    if (!FTaskInstance) return sNoValue;
    Value = FTaskManager->GetDescription(FTaskInstance);
    // The fallback depends on emptiness alone, so a description explicitly set to an empty string
    // also reads back as the declared name.
    if (Value.empty()) Value = FTaskInstance->RecTaskClass->RecName;
    return sOk;
}

TProviderResult TTask::Hint(UnicodeString& Value) const
{
    if (!FTaskInstance) return sNoValue;
    // Unlike the description, an empty hint has no fallback: it is answered as it is, with sOk.
    Value = FTaskManager->GetHint(FTaskInstance);
    return sOk;
}

TProviderResult TTask::Name(UnicodeString& Value) const
{
    if (!FTaskInstance) return sNoValue;
    Value = FTaskInstance->RecTaskClass->RecName;
    return sOk;
}

TProviderResult TTask::Status(int32_t& Value) const
{
    if (!FTaskInstance) return sNoValue;
    // The enum's ordinal goes out to expressions, so reordering TTaskStatus would change the
    // numbers they compare against.
    Value = static_cast<int32_t>(FTaskManager->GetStatus(FTaskInstance));
    return sOk;
}

TProviderResult TTask::Kind(int32_t& Value) const
{
    if (!FTaskInstance) return sNoValue;
    Value = static_cast<int32_t>(FTaskManager->GetKind(FTaskInstance));
    return sOk;
}

TProviderResult TTask::InstanceObject(Rtl::TObject*& Value) const
{
    if (!FTaskInstance) return sNoValue;
    Value = FTaskInstance->RecInstance;
    return sOk;
}

TProviderResult TTask::Executed(bool& Value) const
{
    if (!FTaskInstance) return sNoValue;
    Value = FTaskInstance->RecProcessItems.Contains(tpsExecuted);
    return sOk;
}

UnicodeString TTask::NoInstanceCause() const
{
    // A set class marks an object tied to one declared task, which the message can name; with no
    // class the hook wording is used.
    if (FTaskClass)
        return u"the task object of \"" + FTaskClass->RecName + u"\" names that task only while one of its parts runs";
    return u"the task object of an ExecuteTasks hook names a task only while one of its hooks runs";
}

TTask* TaskOfValue(IValueProvider& TaskVP)
{
    Rtl::TObject* obj = nullptr;
    // The order of the tests matters: the value must be non-null and alive before InheritsFrom is
    // called on it, and the cast below relies on that class check.
    if (TaskVP.GetValue(obj) != sOk || !obj || !Rtl::TObject::IsAlive(obj) || !obj->InheritsFrom(TTask::StaticClass()))
        return nullptr;
    auto* task = static_cast<TTask*>(obj);
    // A live task object without an instance counts as no task, so callers can use TaskInstance()
    // on the answer without testing it again.
    return task->TaskInstance() ? task : nullptr;
}

namespace {

TTask& TaskOf(const Rtl::TObject& Item, IValueProvider& TaskVP)
{
    TTask* task = TaskOfValue(TaskVP);
    if (task) return *task;
    // A task object kept from where it was handed out says so.
    Rtl::TObject* obj = nullptr;
    // TaskOfValue answers nil for every kind of failure, so the expression is read a second time
    // here to tell a task object without an instance from a value that is no task object at all.
    // This happens only on the failure path.
    if (TaskVP.GetValue(obj) == sOk && obj && Rtl::TObject::IsAlive(obj) && obj->InheritsFrom(TTask::StaticClass()))
        RaiseErrorAcquiring(Item, u"Task", static_cast<TTask*>(obj)->NoInstanceCause());
    RaiseErrorAcquiring(Item, u"Task", u"no running task: nil, a freed object or a task without its instance");
}

bool BoolOf(const Rtl::TObject& Item, IValueProvider& VP, std::u16string_view Attribute)
{
    bool value = false;
    Acquire(VP, value, Item, Attribute);
    return value;
}

UnicodeString StringOf(const Rtl::TObject& Item, IValueProvider& VP, std::u16string_view Attribute)
{
    UnicodeString value;
    Acquire(VP, value, Item, Attribute);
    return value;
}

double TimeOf(const Rtl::TObject& Item, IValueProvider& VP)
{
    double value = 0;
    Acquire(VP, value, Item, u"Time");
    return value;
}

constexpr TTaskStatus SuccessStatus(bool Success) noexcept { return Success ? tsHandled : tsFailed; }

}  // namespace

// ---- commands on the current task -----------------------------------------------------------

void TTaskSetStatusProcessItem::InternalExecute() { Manager().SetStatus(Instance(), FTaskStatus); }

void TTaskSetSuccessStatusProcessItem::InternalExecute()
{
    Manager().SetStatus(Instance(), SuccessStatus(BoolOf(*this, *FSuccessVP, u"Success")));
}

void TTaskSetDescriptionProcessItem::InternalExecute()
{
    Manager().SetDescription(Instance(), StringOf(*this, *FDescriptionVP, u"Description"));
}

void TTaskSetHintProcessItem::InternalExecute() { Manager().SetHint(Instance(), StringOf(*this, *FHintVP, u"Hint")); }

void TTaskSetKindProcessItem::InternalExecute()
{
    int32_t kind = -1;
    Acquire(*FKindVP, kind, *this, u"TaskKind");
    // The check has to come before the mapping below, which treats every nonzero number as a
    // category: 2 would otherwise become tkCategory, whereas here it raises with the range 0 to 1.
    if (kind < 0 || kind > 1) RaiseErrorAcquiring(*this, u"TaskKind", CodeEval::OutOfRangeCause(int64_t{kind}, 0, 1));
    Manager().SetKind(Instance(), kind == 0 ? tkNormal : tkCategory);
}

void TTaskSetSuccessfulExecuteTimeProcessItem::InternalExecute()
{
    Manager().SetSuccessfulExecuteTime(Instance(), TimeOf(*this, *FExecuteTimeVP));
}

void TTaskAssertProcessItem::InternalExecute()
{
    // The message expression is evaluated only after a failed assertion, so its cost and side
    // effects don't occur when the condition holds.
    if (BoolOf(*this, *FExpressionVP, u"Expression")) return;
    UnicodeString message;
    if (FErrorMessageVP) {
        message = StringOf(*this, *FErrorMessageVP, u"ErrorMessage");
        if (FReporter) FReporter->Error(FTargetIndex, message);
    }
    ITaskManager& manager = Manager();
    manager.SetStatus(Instance(), tsFailed);
    // Without a message expression the fail message is still set, to an empty string.
    manager.SetFailMessage(Instance(), message);
    // The exit is requested last, after the status and fail message are recorded; the method then
    // returns normally.
    FFlowControl->FlowControlRequest(fcExit);
}

void TTaskAddDependencyProcessItem::InternalExecute()
{
    Rtl::TObject* instance = nullptr;
    // Without this expression the instance object stays nil, and GetTask is asked with nil.
    if (FRequiredTaskInstanceObjectVP)
        Acquire(*FRequiredTaskInstanceObjectVP, instance, *this, u"RequiredTaskInstanceObject");
    const bool ignoreFailure = FIgnoreFailureVP ? BoolOf(*this, *FIgnoreFailureVP, u"IgnoreFailure") : false;
    // The two options default in opposite directions when omitted: failures are not ignored, but
    // finalization is delayed.
    const bool delay = FDelayFinalizationVP ? BoolOf(*this, *FDelayFinalizationVP, u"DelayFinalization") : true;
    ITaskManager& manager = Manager();
    // The task class is read through its slot at execution, not at construction, so the slot must
    // be filled by the time the command runs.
    PExecuteStateTaskRecord required = manager.GetTask(*FRequiredTask, instance);
    TDelayFinalizationKind delayKind = delay ? dfkDelayFinalizationBlock : dfkNoDelay;
    if (FRequiredTaskReferences) {
        FRequiredTaskReferences->RecRequiredTaskExecuteState = required;
        // A reference record overrides the DelayFinalization option: even when that gives false,
        // the kind ends up as dfkAlways, not dfkNoDelay.
        delayKind = dfkAlways;
    }
    // The option is passed inverted: IgnoreFailure true becomes false here.
    manager.AddRequiredTask(Instance(), required, !ignoreFailure, delayKind);
}

// ---- commands on a task given by an expression ----------------------------------------------

void TTaskSetStatusValueProviderProcessItem::InternalExecute()
{
    TTask& task = TaskOf(*this, *FTaskVP);
    task.TaskManager()->SetStatus(task.TaskInstance(), FTaskStatus);
}

void TTaskSetSuccessValueProviderProcessItem::InternalExecute()
{
    // The task is resolved first, so an unusable task raises before the Success expression is
    // evaluated.
    TTask& task = TaskOf(*this, *FTaskVP);
    const bool success = BoolOf(*this, *FSuccessVP, u"Success");
    task.TaskManager()->SetStatus(task.TaskInstance(), SuccessStatus(success));
}

void TTaskSetSuccessfulExecuteTimeValueProviderProcessItem::InternalExecute()
{
    TTask& task = TaskOf(*this, *FTaskValueProvider);
    const double time = TimeOf(*this, *FExecuteTimeValueProvider);
    task.TaskManager()->SetSuccessfulExecuteTime(task.TaskInstance(), time);
}

// ---- enumerations ---------------------------------------------------------------------------

template <class F>
void TBaseTaskEnumerationProcessItem::WithLoopObject(const IPtr<ITaskManager>& Manager, F&& Walk)
{
    // Declared before the restore guard, so it is destroyed after it: the loop variable is unbound
    // while the object still exists, also when Walk raises.
    auto taskObj = std::make_unique<TTask>(Manager);
    TResultCache& cache = **FTaskInfo;
    ClearResultCache(cache);
    SetObject(cache.RecValue, taskObj.get());
    cache.RecValueStatus = sOk;
    struct TRestore {
        TBaseTaskEnumerationProcessItem& Item;
        TTask* Saved;
        ~TRestore()
        {
            // Putting back the previous pointer, not null, lets an outer walk of this same command
            // continue with its own object after a nested one ends.
            Item.FTaskObj = Saved;
            // The object goes with the command: the variable keeps no pointer to it.
            Unbind(**Item.FTaskInfo);
        }
    } restore{*this, FTaskObj};
    // Must be set before Walk, because EnumerateTask dereferences it for each task.
    FTaskObj = taskObj.get();
    Walk();
}

void TBaseTaskEnumerationProcessItem::EnumerateTask(PExecuteStateTaskRecord Task, bool& GoOn)
{
    // One object serves the whole walk and is only pointed at the next task, so a copy of the
    // reference kept by the inner list follows along to later tasks.
    FTaskObj->SetTaskInstance(Task);
    const TExecuteKind kind = FInnerProcessItems->Execute();
    // GoOn is only ever cleared; for other outcomes it keeps the value the manager passed in.
    if (kind == ekBreak || kind == ekBreakExit || kind == exReRaiseException) GoOn = false;
}

void TEnumerateTasksProcessItem::InternalExecute()
{
    WithLoopObject(FTaskManager, [this] { FTaskManager->EnumerateTasks(this); });
}

void TBaseTaskIterateProcessItem::InternalExecute()
{
    TTask* task = TaskOfValue(*FTaskProvider);
    if (!task) Rtl::Raise<EXmlProcessItem>(UnicodeString(SInvalidTask));
    // Manager and instance are taken before the loop starts, because WithLoopObject clears the
    // loop variable, which may be the very one the task expression reads, and the inner list may
    // change the task object's instance during the walk.
    IPtr<ITaskManager> manager(task->TaskManager());
    const PExecuteStateTaskRecord instance = task->TaskInstance();
    WithLoopObject(manager, [&] { manager->EnumerateRelatedTasks(instance, this, FTaskEnumerateKind); });
}

}  // namespace Quorl::ProcessItems
