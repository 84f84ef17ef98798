// The ExecuteTasks command (entries, hooks, selection step, flow control)
// and the task blocks with their per-instance variables.
#include "Quorl/ProcessItems/ExecuteTasksProcessItem.h"

#include <exception>
#include <vector>

#include "CodeEval/RequestFailures.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"
#include "Quorl/ProcessItems/TaskProcessItemsCnst.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Quorl/TaskManagerCnst.h"

namespace Quorl::ProcessItems {

using namespace Utils;

namespace {

// Raises without a cause, for refusals that rest on no value provider. RaiseEntryError is the
// variant that attaches one.
[[noreturn]] void RaiseItemError(std::u16string_view Message)
{
    Rtl::Raise<EXmlProcessItem>(UnicodeString(Message));
}

// An entry's value that could not be had: the cause says why, as for any
// command's value (the operator and the kinds it was given, an empty variable).
[[noreturn]] void RaiseEntryError(std::u16string_view Message, IValueProvider& Provider, TProviderResult Status,
                                  TBoxedValueKind Needed)
{
    Rtl::RaiseWithCause<EXmlProcessItem>(CodeEval::RequestFailureCause(Provider, Status, Needed), UnicodeString(Message));
}

// Keeps the first exception; later ones of clean-up steps are dropped.
template <class F>
void CleanUpStep(std::exception_ptr& Error, F&& Step) noexcept
{
    // The function is noexcept, so anything that escaped the step would end the process. It is
    // parked in Error instead, and the caller rethrows it after its last step.
    try {
        Step();
    } catch (...) {
        if (!Error) Error = std::current_exception();
    }
}

}  // namespace

// ---- entries ----------------------------------------------------------------------------------

PAddTaskItemRecord TAddTaskItemRecordAllocater::New(const IPtr<IValueProvider>& ConditionVP,
                                                    const IPtr<IValueProvider>& IgnoreFailureVP, TGroupType GroupType)
{
    // RecNext and the task/category union are not written here. The append methods set RecNext of
    // the preceding entry alone, so the end of the list rests on what NewRecord delivers.
    PAddTaskItemRecord r = NewRecord();
    r->RecConditionVP = ConditionVP;
    r->RecIgnoreFailureVP = IgnoreFailureVP;
    // The kind is the tag of the union: it must agree with the member the caller fills next,
    // because AddRootTasks reads RecTask or RecCategory by it.
    r->RecGroupType = GroupType;
    return r;
}

PAddTaskItemRecord TAddTaskItemRecordAllocater::NewSingleTask(const IPtr<IValueProvider>& ConditionVP,
                                                              const IPtr<IValueProvider>& IgnoreFailureVP,
                                                              PPTaskClassRecord TaskReference,
                                                              const IPtr<IValueProvider>& InstanceObjectVP)
{
    PAddTaskItemRecord r = New(ConditionVP, IgnoreFailureVP, gtAddSingleTask);
    r->RecTask = TaskReference;
    // A null provider is a normal case: AddRootTasks then asks for the task with a null instance.
    r->RecInstanceObjectVP = InstanceObjectVP;
    return r;
}

PAddTaskItemRecord TAddTaskItemRecordAllocater::NewExcludeSingleTask(const IPtr<IValueProvider>& ConditionVP,
                                                                     PPTaskClassRecord TaskReference,
                                                                     const IPtr<IValueProvider>& InstanceObjectVP)
{
    // An exclusion has no failure setting. The null provider leaves ignoreFailure at its default
    // in AddRootTasks, where the exclude branches do not use it.
    PAddTaskItemRecord r = New(ConditionVP, nullptr, gtExcludeSingleTask);
    r->RecTask = TaskReference;
    r->RecInstanceObjectVP = InstanceObjectVP;
    return r;
}

PAddTaskItemRecord TAddTaskItemRecordAllocater::NewCategory(const IPtr<IValueProvider>& ConditionVP,
                                                            const IPtr<IValueProvider>& IgnoreFailureVP,
                                                            PTaskCategoryRecord Category)
{
    PAddTaskItemRecord r = New(ConditionVP, IgnoreFailureVP, gtAddCategory);
    r->RecCategory = Category;
    return r;
}

PAddTaskItemRecord TAddTaskItemRecordAllocater::NewExcludeCategory(const IPtr<IValueProvider>& ConditionVP,
                                                                   PTaskCategoryRecord Category)
{
    PAddTaskItemRecord r = New(ConditionVP, nullptr, gtExcludeCategory);
    r->RecCategory = Category;
    return r;
}

// ---- TExecuteTasksProcessItem -------------------------------------------------------------------

TExecuteTasksProcessItem::TExecuteTasksProcessItem(const IPtr<IValueProvider>& ExecutableTasksInSelectionOnlyVP,
                                                   IProcessFlowControl* ProcessFlowControl,
                                                   const IPtr<ITaskManager>& TaskManager,
                                                   const IPtr<IProcessingStateControl>& ProcessingStateControl,
                                                   const IPtr<ITaskSelectionControl>& TaskSelectionControl)
    : FTaskManager(TaskManager),
      FTask(std::make_unique<TTask>(TaskManager)),
      FAddTaskItemRecordAllocater(std::make_unique<TAddTaskItemRecordAllocater>()),
      FTaskSelectionControl(TaskSelectionControl),
      FProcessingStateControl(ProcessingStateControl),
      FExecutableTasksInSelectionOnlyVP(ExecutableTasksInSelectionOnlyVP),
      FProcessFlowControl(ProcessFlowControl),
      FFace(*this)
{
}

// The hook lists hold the address of FFace, which is the last member and would therefore be
// destroyed before them. Releasing here drops the lists while FFace still exists.
TExecuteTasksProcessItem::~TExecuteTasksProcessItem() { ReleaseReferences(); }

void TExecuteTasksProcessItem::ReleaseReferences()
{
    // Every step is a reset or a null assignment, so a second call, such as the one from the
    // destructor, changes nothing.
    FTask.reset();
    for (TOwnedProcessItemListPtr* list :
         {&FBeforeInitProcessItems, &FAfterInitProcessItems, &FBeforeExecuteProcessItems,
          &FBeforeExecuteTaskProcessItems, &FAfterExecuteTaskProcessItems, &FBeforeInitTaskProcessItems,
          &FAfterInitTaskProcessItems, &FAfterExecuteProcessItems, &FBeforeAfterInitTaskProcessItems,
          &FAfterAfterInitTaskProcessItems, &FBeforeFinalizationTaskProcessItems,
          &FAfterFinalizationTaskProcessItems})
        list->reset();
    FAddTaskItemRecordAllocater.reset();
    // The entries came from the allocater just dropped, so the raw pointers to them must go with
    // it. A later walk finds an empty list.
    FTaskItemsHead = FTaskItemsTail = nullptr;
    // A null manager is also the mark by which InternalExecute recognises a released command and
    // does nothing.
    FTaskManager = nullptr;
    FSelectionSuspendProcessItem = nullptr;
    FTaskSelectionControl = nullptr;
    FProcessingStateControl = nullptr;
    FExecutableTasksInSelectionOnlyVP = nullptr;
    FProcessFlowControl = nullptr;
}

TOwnedProcessItemList& TExecuteTasksProcessItem::Hook(TOwnedProcessItemListPtr& List)
{
    // A hook nobody asked for stays null, which RunHook and TaskPhase take as nothing to run.
    // Calling this just to look would create an empty list.
    if (!List) List = std::make_unique<TOwnedProcessItemList>(&FFace);
    return *List;
}

void TExecuteTasksProcessItem::RunHook(const TOwnedProcessItemListPtr& List, bool& GoOn)
{
    // GoOn is only ever lowered here, so a stop requested earlier survives a later hook that ends
    // normally. Exceptions pass through to the caller.
    if (List && List->Execute() != ekNormal) GoOn = false;
}

void TExecuteTasksProcessItem::AddTask(PPTaskClassRecord Task, const IPtr<IValueProvider>& InstanceObjectVP,
                                       const IPtr<IValueProvider>& ConditionVP,
                                       const IPtr<IValueProvider>& IgnoreFailureVP)
{
    // The conditional picks the pointer to write. Adding A to an empty list sets the head to A;
    // adding B then sets A's RecNext to B and leaves the head alone. The tail moves each time.
    // Entries must be added before ReleaseReferences, which drops the allocater.
    PAddTaskItemRecord r = FAddTaskItemRecordAllocater->NewSingleTask(ConditionVP, IgnoreFailureVP, Task, InstanceObjectVP);
    (FTaskItemsTail ? FTaskItemsTail->RecNext : FTaskItemsHead) = r;
    FTaskItemsTail = r;
}

void TExecuteTasksProcessItem::AddCategory(PTaskCategoryRecord Category, const IPtr<IValueProvider>& ConditionVP,
                                           const IPtr<IValueProvider>& IgnoreFailureVP)
{
    PAddTaskItemRecord r = FAddTaskItemRecordAllocater->NewCategory(ConditionVP, IgnoreFailureVP, Category);
    (FTaskItemsTail ? FTaskItemsTail->RecNext : FTaskItemsHead) = r;
    FTaskItemsTail = r;
}

void TExecuteTasksProcessItem::AddExcludeTask(PPTaskClassRecord Task, const IPtr<IValueProvider>& InstanceObjectVP,
                                              const IPtr<IValueProvider>& ConditionVP)
{
    // Exclusions go into the same list as additions, so AddRootTasks meets them at their place in
    // the script and not after all additions.
    PAddTaskItemRecord r = FAddTaskItemRecordAllocater->NewExcludeSingleTask(ConditionVP, Task, InstanceObjectVP);
    (FTaskItemsTail ? FTaskItemsTail->RecNext : FTaskItemsHead) = r;
    FTaskItemsTail = r;
}

void TExecuteTasksProcessItem::AddExcludeCategory(PTaskCategoryRecord Category, const IPtr<IValueProvider>& ConditionVP)
{
    PAddTaskItemRecord r = FAddTaskItemRecordAllocater->NewExcludeCategory(ConditionVP, Category);
    (FTaskItemsTail ? FTaskItemsTail->RecNext : FTaskItemsHead) = r;
    FTaskItemsTail = r;
}

void TExecuteTasksProcessItem::AddItem(const IPtr<IProcessItem>&) { RaiseItemError(SExecuteTasksCannotAddItems); }

void TExecuteTasksProcessItem::InternalExecute()
{
    if (!FTaskManager) return;   // released
    // Passes this command as the receiver of the run's events. AddRootTasks, Select and the task
    // callbacks are reached through the manager; nothing in this class calls them directly.
    FTaskManager->ExecuteTasks(this);
}

void TExecuteTasksProcessItem::AddRootTasks()
{
    // Null has two sources here: an entry without a provider, and a provider that succeeds with a
    // null object. Only a status other than sOk raises.
    auto instanceOf = [](const TAddTaskItemRecord& Entry) {
        Rtl::TObject* instance = nullptr;
        if (!Entry.RecInstanceObjectVP) return instance;
        if (const TProviderResult s = Entry.RecInstanceObjectVP->GetValue(instance); s != sOk)
            RaiseEntryError(STaskInstanceObjectUndetermined, *Entry.RecInstanceObjectVP, s, bxObject);
        return instance;
    };
    for (PAddTaskItemRecord e = FTaskItemsHead; e; e = e->RecNext) {
        // An entry without a condition is taken, hence the default.
        bool condition = true;
        if (e->RecConditionVP)
            if (const TProviderResult s = e->RecConditionVP->GetValue(condition); s != sOk)
                RaiseEntryError(STaskExecuteConditionUndetermined, *e->RecConditionVP, s, bxBoolean);
        // Asked before the condition is looked at: a skipped entry still fails on it.
        bool ignoreFailure = true;
        if (e->RecIgnoreFailureVP)
            if (const TProviderResult s = e->RecIgnoreFailureVP->GetValue(ignoreFailure); s != sOk)
                RaiseEntryError(STaskExecuteRequiredToExecuteUndetermined, *e->RecIgnoreFailureVP, s, bxBoolean);
        if (!condition) continue;
        // Without the attribute failures do not stop the run, but they still
        // fail it; only an IgnoreFailure that says true ignores them.
        const bool saysIgnore = e->RecIgnoreFailureVP && ignoreFailure;
        // Ignore and Counted are separate answers. No IgnoreFailure attribute gives Ignore true
        // and Counted true: the run goes on but the failure counts. An attribute of true gives
        // true and false, and one of false gives false and true.
        auto addRoot = [&](PExecuteStateTaskRecord Task, bool Ignore, bool Counted) {
            FTaskManager->AddRootTask(Task, Ignore);
            if (Counted) FTaskManager->CountFailure(Task);
        };
        switch (e->RecGroupType) {
        case gtAddSingleTask: {
            // Evaluated before GetTask, so an undetermined instance raises before this entry has
            // registered anything. Entries handled earlier stay registered.
            Rtl::TObject* instance = instanceOf(*e);
            addRoot(FTaskManager->GetTask(*e->RecTask, instance), ignoreFailure, !saysIgnore);
            break;
        }
        case gtAddCategory:
            for (PTaskCategoryTaskRecord m = e->RecCategory->RecTaskHead; m; m = m->RecNext) {
                // A member's own behaviour overrides the entry's. With an entry that says false, a
                // member with fbIgnoreFailure still gets Ignore true and Counted false, while one
                // with fbUndefined gets Ignore false and Counted true. fbPropagateFailure gives
                // false and true whatever the entry says.
                const TFailureBehaviour b = m->RecFailureBehaviour;
                addRoot(FTaskManager->GetTask(*m->RecTask, nullptr), b == fbUndefined ? ignoreFailure : b == fbIgnoreFailure,
                        b == fbUndefined ? !saysIgnore : b == fbPropagateFailure);
            }
            break;
        case gtExcludeSingleTask: {
            Rtl::TObject* instance = instanceOf(*e);
            // The task is asked for by class and instance, just as for an added entry, so the
            // exclusion has to name the same instance object to mean the same task.
            FTaskManager->ExcludeRootTask(FTaskManager->GetTask(*e->RecTask, instance));
            break;
        }
        case gtExcludeCategory:
            // The members' failure behaviour plays no part in an exclusion. The entry's condition
            // does, since it was tested above.
            for (PTaskCategoryTaskRecord m = e->RecCategory->RecTaskHead; m; m = m->RecNext)
                FTaskManager->ExcludeRootTask(FTaskManager->GetTask(*m->RecTask, nullptr));
            break;
        }
    }
}

namespace {

// Shows Task through Obj until the scope ends, then what it showed before.
struct TShowInstance {
    TTask& Obj;
    PExecuteStateTaskRecord Saved;
    // Saved is read in the initialiser list, before the body changes the object. Nested scopes on
    // one object therefore unwind to the task shown before each of them.
    TShowInstance(TTask& AObj, PExecuteStateTaskRecord Task) noexcept : Obj(AObj), Saved(AObj.TaskInstance())
    {
        Obj.SetTaskInstance(Task);
    }
    // Being a destructor, this also runs when a hook throws, so the task object does not keep
    // naming a task whose hook is over.
    ~TShowInstance() { Obj.SetTaskInstance(Saved); }
};

// Null for a task class without a block, so callers test the result. The class keeps ownership.
ITaskBlock* BlockOf(PExecuteStateTaskRecord Task) noexcept { return Task->RecTaskClass->RecTaskBlock.get(); }

}  // namespace

// The hooks' task object names the task only while a hook runs, not in
// the task's own parts between them.
void TExecuteTasksProcessItem::TaskPhase(PExecuteStateTaskRecord Task, bool& GoOn, const TOwnedProcessItemListPtr& Before,
                                         const TOwnedProcessItemListPtr& After, uint8_t Phase)
{
    // A before hook that does not end normally skips both the task's own section and the after
    // hook. The after hook can merely clear GoOn, as the section has already run by then.
    if (Before) {
        TShowInstance show(*FTask, Task);
        if (Before->Execute() != ekNormal) {
            GoOn = false;
            return;
        }
    }
    // A task without a block still gets both of its hooks.
    if (ITaskBlock* block = BlockOf(Task)) block->ExecutePhase(Task, Phase);
    TShowInstance show(*FTask, Task);
    RunHook(After, GoOn);
}

void TExecuteTasksProcessItem::TaskInit(PExecuteStateTaskRecord Task, bool& GoOn)
{
    // The last argument is the phase index and must match the order of the sections array in
    // TTaskBlock::ExecutePhase.
    TaskPhase(Task, GoOn, FBeforeInitTaskProcessItems, FAfterInitTaskProcessItems, 0);
}

void TExecuteTasksProcessItem::TaskAfterInit(PExecuteStateTaskRecord Task, bool& GoOn)
{
    TaskPhase(Task, GoOn, FBeforeAfterInitTaskProcessItems, FAfterAfterInitTaskProcessItems, 1);
}

void TExecuteTasksProcessItem::TaskExecute(PExecuteStateTaskRecord Task, bool& GoOn)
{
    TaskPhase(Task, GoOn, FBeforeExecuteTaskProcessItems, FAfterExecuteTaskProcessItems, 2);
}

void TExecuteTasksProcessItem::TaskFinalization(PExecuteStateTaskRecord Task, bool& GoOn)
{
    ITaskBlock* block = BlockOf(Task);
    std::exception_ptr error;
    try {
        {
            TShowInstance show(*FTask, Task);
            // Unlike in TaskPhase, a hook that ends early here clears GoOn but does not skip the
            // Finalization section or the after hook. ExecutePhase frees the task's own object in
            // that phase, so a mere stop must not bypass it.
            RunHook(FBeforeFinalizationTaskProcessItems, GoOn);
        }
        if (block) block->ExecutePhase(Task, 3);
        TShowInstance show(*FTask, Task);
        RunHook(FAfterFinalizationTaskProcessItems, GoOn);
    } catch (...) {
        error = std::current_exception();
    }
    // Done last because the Finalization section still works on the instance's variables, and done
    // after a failure too, so that the storage is given back. An error from this step does not
    // replace an earlier one.
    if (block) CleanUpStep(error, [&] { block->ReleaseTaskInstance(Task); });
    if (error) std::rethrow_exception(error);
}

void TExecuteTasksProcessItem::Select(bool& GoOn)
{
    // The hook lists report to the same FFace, so the flag may be left over from one of them or
    // from an earlier run. Clearing it lets only a Break or Exit made during this selection stop
    // the run at the end of the method.
    FBreaked = false;
    // Released: nobody can answer a wait any more.
    if (!FSelectionSuspendProcessItem || (FProcessingStateControl && FProcessingStateControl->IsReleased())) {
        // Without a selection step all tasks count as selected, and GoOn stays as it came.
        FTaskManager->SetSelectedStateAll(true);
        return;
    }
    // Holds when the attribute is absent.
    bool onlyExecutable = true;
    if (FExecutableTasksInSelectionOnlyVP)
        Acquire(*FExecutableTasksInSelectionOnlyVP, onlyExecutable, *this, u"ExecutableTasksInSelectionOnly");
    IPtr<TTaskServices> services(new TTaskServices(FTaskManager, onlyExecutable));
    // Kept: the suspend command may release this command's references.
    IPtr<ITaskSelectionControl> selectionControl = FTaskSelectionControl;
    IPtr<IProcessItem> suspend = FSelectionSuspendProcessItem;
    // The window must not reach the task manager once script commands run
    // again: the services go back as soon as the wait returns.
    bool handedBack = false;
    // This can run twice, once as the wait-returned handler and once in the final clean-up. The
    // flag is set before the work, so the second call does nothing even if the first one threw.
    // The captures are references, so a copy held by the suspend command shares the flag, but must
    // not outlive this method.
    auto handBack = [&] {
        if (std::exchange(handedBack, true)) return;
        std::exception_ptr error;
        if (selectionControl) CleanUpStep(error, [&] { selectionControl->ClearTaskServices(); });
        // Disconnected explicitly because the window side was given a reference of its own and may
        // hold the object longer than this method does.
        CleanUpStep(error, [&] { services->Disconnect(); });
        if (error) std::rethrow_exception(error);
    };
    // For any other kind of command this is null. The services then go back when the command as a
    // whole returns.
    auto* suspendItem = dynamic_cast<TSuspendProcessItem*>(Rtl::InterfaceToObject(suspend.get()));
    std::function<void()> savedHandler;
    if (suspendItem) {
        // The previous handler is set aside and not chained: during this wait handBack takes its
        // place.
        savedHandler = suspendItem->WaitReturned();
        suspendItem->SetWaitReturned(handBack);
    }
    std::exception_ptr error;
    try {
        // Inside the try, so that a failure while handing over the services still leads to
        // handBack clearing them.
        if (selectionControl) selectionControl->SetTaskServices(IPtr<ITaskServices>(services.get()));
        suspend->Execute();
    } catch (...) {
        error = std::current_exception();
    }
    // Must happen before returning, since handBack refers to locals of this call.
    if (suspendItem) suspendItem->SetWaitReturned(std::move(savedHandler));
    // Does the work if the wait never returned or no handler could be set; otherwise the flag
    // makes it a no-op.
    CleanUpStep(error, handBack);
    if (error) std::rethrow_exception(error);
    // Reached only without an error, so an exception takes precedence over a Break.
    if (FBreaked) GoOn = false;
}

void TExecuteTasksProcessItem::FlowControlRequest(TFlowControl FlowControl)
{
    // Break ends at this command. Exit stops the selection here and is also passed outwards,
    // because it concerns the enclosing block too.
    switch (FlowControl) {
    case fcBreak: FBreaked = true; return;
    case fcExit: FBreaked = true; break;
    case fcContinue:
    case fcReRaiseException: break;
    }
    // Null when the command was made without an enclosing flow control, and after
    // ReleaseReferences.
    if (FProcessFlowControl) FProcessFlowControl->FlowControlRequest(FlowControl);
}

void TExecuteTasksProcessItem::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    switch (FlowControl) {
    case fcBreak: Allowed = true; return;
    // Refused outright, even inside an outer loop: the enclosing flow control is not asked.
    case fcContinue: Allowed = false; return;
    case fcExit:
    case fcReRaiseException:
        // Without an enclosing flow control Allowed is not touched, so the caller's initial value
        // stands.
        if (FProcessFlowControl) FProcessFlowControl->FlowControlAllowed(FlowControl, Allowed);
        return;
    }
}

// ---- TTaskBlock -------------------------------------------------------------------------------

TTaskBlock::~TTaskBlock() { ReleaseReferences(); }

// Drops the four sections but keeps FLocalsManager and FTask, so ReleaseTaskInstance can still
// give storage back afterwards. The destructor calls it because the sections hold the address of
// FFace, which as the last member would be destroyed before them.
void TTaskBlock::ReleaseReferences()
{
    FFinalizationProcessItemList.reset();
    FExecuteProcessItemList.reset();
    FAfterInitProcessItemList.reset();
    FInitProcessItemList.reset();
}

TLocalsManager& TTaskBlock::LocalsManager()
{
    // A null manager tells ExecutePhase that the task has no variables, so this is for declaring
    // them and not for testing whether there are some.
    if (!FLocalsManager) FLocalsManager = IPtr<TLocalsManager>(new TLocalsManager());
    return *FLocalsManager;
}

TOwnedProcessItemList* TTaskBlock::PhaseList(uint8_t Phase) const noexcept
{
    switch (Phase) {
    case 0: return FInitProcessItemList.get();
    case 1: return FAfterInitProcessItemList.get();
    case 2: return FExecuteProcessItemList.get();
    case 3: return FFinalizationProcessItemList.get();
    default: return nullptr;
    }
}

// Replaces and destroys a section already set. The list keeps the flow control it was built with;
// it is not tied to FFace here as Section would do. With a phase above 3 the list is destroyed on
// return.
void TTaskBlock::SetPhaseList(uint8_t Phase, TOwnedProcessItemListPtr List) noexcept
{
    switch (Phase) {
    case 0: FInitProcessItemList = std::move(List); break;
    case 1: FAfterInitProcessItemList = std::move(List); break;
    case 2: FExecuteProcessItemList = std::move(List); break;
    case 3: FFinalizationProcessItemList = std::move(List); break;
    default: break;
    }
}

TOwnedProcessItemList& TTaskBlock::Section(TOwnedProcessItemListPtr& List)
{
    if (!List) List = std::make_unique<TOwnedProcessItemList>(&FFace);
    return *List;
}

ITaskManager& TTaskBlock::ManagerOf(PExecuteStateTaskRecord Task) const
{
    // The manager of the block's own task object comes first; the owner of the task class serves
    // when there is no such object or it has no manager.
    if (FTask && FTask->TaskManager()) return *FTask->TaskManager();
    return *Task->RecTaskClass->RecOwner;
}

namespace {

void PointSlots(PVariableCacheLinkRecord Variables) noexcept
{
    for (PVariableCacheLinkRecord v = Variables; v; v = v->RecNext) {
        // Saving what the slot held lets phases of different instances nest. If a slot points to
        // S, instance A saves S and points it to A's cache; a nested B saves A's cache. Restoring
        // B and then A leads back to S, so the restores must run in reverse order.
        v->RecSaved = *v->RecTarget;
        *v->RecTarget = &v->RecResultCache;
    }
}

void RestoreSlots(PVariableCacheLinkRecord Variables) noexcept
{
    // Only the slots change back. The caches keep their values, which is how a variable set in
    // Init is still there in later phases. An empty list is fine.
    for (PVariableCacheLinkRecord v = Variables; v; v = v->RecNext) *v->RecTarget = v->RecSaved;
}

void StoreObject(PPResultCache Variable, Rtl::TObject* Obj) noexcept
{
    // Two dereferences, because the slot may have been redirected to an instance's storage. The
    // value lands in whichever cache is current, so the slots must be pointed before this is
    // called.
    TResultCache& cache = **Variable;
    ClearResultCache(cache);
    SetObject(cache.RecValue, Obj);
    cache.RecValueStatus = sOk;
}

// Whether Task requires Required over a link of its own, i.e. Required is
// an instance of this run that Task asked for.
bool RequiresDirectly(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord Required) noexcept
{
    // Looks at direct links alone: if A requires B and B requires C, the answer for A and C is
    // false.
    if (!Required) return false;
    for (PTaskLinkRecord l = Task->RecRequiredHead; l; l = l->RecRequiredNext)
        if (l->RecRequiredTask == Required) return true;
    return false;
}

}  // namespace

void TTaskBlock::ExecutePhase(PExecuteStateTaskRecord Task, uint8_t Phase)
{
    // Raised before any slot is redirected, so there is nothing to undo.
    if (!Task) Rtl::Raise<EXmlTaskManager>(UnicodeString(SInvalidTask));
    PTaskClassRecord taskClass = Task->RecTaskClass;
    // The storage pointed into the slots for this phase; an instance whose
    // Init never ran gets empty storage for this phase alone.
    PVariableCacheLinkRecord variables = nullptr, temporary = nullptr;
    if (Phase == 0) {
        if (FLocalsManager) {
            variables = FLocalsManager->InitTaskVariables();
            // Kept on the instance so that its later phases see the same variables;
            // ReleaseTaskInstance gives it back.
            Task->RecTaskInitVariables = variables;
        }
    } else if (Task->RecTaskInitVariables) {
        variables = static_cast<PVariableCacheLinkRecord>(Task->RecTaskInitVariables);
        PointSlots(variables);
    } else if (FLocalsManager) {
        // Remembered a second time as temporary because, unlike storage from Init, it has no owner
        // on the instance and must be released at the end of this call.
        variables = temporary = FLocalsManager->InitTaskVariables();
    }

    TTask* shown = nullptr;
    PExecuteStateTaskRecord savedInstance = nullptr;
    std::vector<std::unique_ptr<TTask>> taskInfos;   // made for the result references
    std::exception_ptr error;
    try {
        // Runs after the variables are in place and before the Init section, so that section can
        // already use the object.
        if (Phase == 0 && taskClass->RecSelfConstructionVP) {
            Rtl::TObject* self = nullptr;
            // The cause says why, as for any command's value.
            if (const TProviderResult s = taskClass->RecSelfConstructionVP->GetValue(self); s != sOk)
                Rtl::RaiseWithCause<EQuorl>(
                    CodeEval::RequestFailureCause(*taskClass->RecSelfConstructionVP, s, Utils::bxObject),
                    UnicodeString(SErrorCreatingTaskSelf));
            if (!self) Rtl::RaiseWithCause<EQuorl>(UnicodeString(CodeEval::SCauseNil), UnicodeString(SErrorCreatingTaskSelf));
            Task->RecSelfObject = self;
            // The script may free the object before Finalization. The serial lets the IsAlive
            // check there tell this object from another one at the same address.
            Task->RecSelfSerial = self->Serial();
            if (taskClass->RecSelfRC) StoreObject(taskClass->RecSelfRC, self);
        }
        if (FTask) {
            shown = FTask.get();
            // Saved because a section may start another phase on the same block; the outer one
            // then finds its own instance again.
            savedInstance = shown->TaskInstance();
            shown->SetTaskInstance(Task);
        }
        if (Phase == 2) {
            for (PRequiredTaskReferencesRecord r = taskClass->RecRequiredTaskReferencesHead; r; r = r->RecNext) {
                // Only an instance this task requires in this run: the record
                // belongs to the class and may still name an instance of an
                // earlier run.
                PExecuteStateTaskRecord required =
                    RequiresDirectly(Task, r->RecRequiredTaskExecuteState) ? r->RecRequiredTaskExecuteState : nullptr;
                if (r->RecTaskInfoRC) {
                    // Cleared first, so that without a matching required instance the variable is
                    // unbound and does not keep an older object.
                    Unbind(**r->RecTaskInfoRC);
                    if (required) {
                        // The variable gets a plain pointer while taskInfos owns the object.
                        // Holding each one by unique_ptr keeps that pointer valid when the vector
                        // grows.
                        taskInfos.push_back(std::make_unique<TTask>(IPtr<ITaskManager>(&ManagerOf(Task))));
                        taskInfos.back()->SetTaskInstance(required);
                        StoreObject(r->RecTaskInfoRC, taskInfos.back().get());
                    }
                }
                if (r->RecResultRC) {
                    Unbind(**r->RecResultRC);
                    // A required task without an object of its own stores null with status sOk,
                    // which differs from the unbound variable left when nothing is required.
                    if (required) StoreObject(r->RecResultRC, required->RecSelfObject);
                }
            }
        }
        // Indexed by phase, so the order is Init, AfterInit, Block, Finalization. A missing
        // section or a higher phase yields null. The category update below is a fallback for phase
        // 1 alone: a category with an AfterInit section does not get it here.
        TOwnedProcessItemList* sections[] = {FInitProcessItemList.get(), FAfterInitProcessItemList.get(),
                                             FExecuteProcessItemList.get(), FFinalizationProcessItemList.get()};
        if (TOwnedProcessItemList* section = Phase < 4 ? sections[Phase] : nullptr)
            section->Execute();
        else if (Phase == 1 && ManagerOf(Task).GetKind(Task) == tkCategory)
            ManagerOf(Task).UpdateCategoryStatus(Task);
    } catch (...) {
        error = std::current_exception();
    }

    // From here on everything runs whether or not the section failed; the held error is rethrown
    // once the slots are back.
    if (shown) shown->SetTaskInstance(savedInstance);
    if (Phase == 2) {
        // Unbinding has to precede taskInfos.clear, or the variables would briefly refer to
        // destroyed objects.
        for (PRequiredTaskReferencesRecord r = taskClass->RecRequiredTaskReferencesHead; r; r = r->RecNext) {
            if (r->RecTaskInfoRC) Unbind(**r->RecTaskInfoRC);
            if (r->RecResultRC) Unbind(**r->RecResultRC);
        }
        taskInfos.clear();   // only the objects made here: the script may have stored others
    }
    if (Phase == 3 && Task->RecSelfObject) {
        // The field is emptied before the object is freed, so code that runs during the freeing
        // does not find it on the instance, and a repeated Finalization does not free it twice.
        Rtl::TObject* self = std::exchange(Task->RecSelfObject, nullptr);
        if (Rtl::TObject::IsAlive(self, Task->RecSelfSerial)) CleanUpStep(error, [&] { Rtl::FreeScriptObject(self); });
    }
    // Must come before the release below: temporary is the same list as variables, and the slots
    // would otherwise point into released storage.
    RestoreSlots(variables);
    if (temporary) FLocalsManager->ReleaseTaskVariables(temporary);
    if (error) std::rethrow_exception(error);
}

void TTaskBlock::ReleaseTaskInstance(PExecuteStateTaskRecord Task)
{
    if (!Task) return;
    if (FLocalsManager)
        FLocalsManager->ReleaseTaskVariables(static_cast<PVariableCacheLinkRecord>(Task->RecTaskInitVariables));
    // Makes a second call harmless, and any later phase of this instance falls back to temporary
    // storage.
    Task->RecTaskInitVariables = nullptr;
}

}  // namespace Quorl::ProcessItems
