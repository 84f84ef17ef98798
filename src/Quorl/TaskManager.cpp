// The task manager: task classes, the run driver with its phases and
// finalization chain, instance lookup, dependencies with cycle refusal,
// failure propagation and selection references. Every walk over the task
// graph runs on an explicit stack, so deep dependency chains cost no C++
// stack.
#include "Quorl/TaskManager.h"

#include <algorithm>
#include <unordered_set>

#include "Quorl/Exceptions.h"
#include "Quorl/TaskManagerCnst.h"
#include "Rtl/Format.h"
#include "Rtl/StackGuard.h"
#include "Utils/HashUtils.h"

namespace Quorl {

namespace {

// Runs task instances so that what an instance requires comes before it. ExecuteTasks maps the
// reachable managers into one run state, lets the events add the roots, orders the instances in
// the initialize phase, then selects, executes and finalizes them, and at last puts back the
// mapping of an enclosing run. A link record joins two instances and sits in a list of each:
// failures travel up the links and selection down them, with a flag per link telling whether it
// has been counted. The walks share member stacks and visit marks, so one walk must end before
// another starts on the same stack.
[[noreturn]] void RaiseInvalidTask() { Rtl::Raise<EXmlTaskManager>(UnicodeString(SInvalidTask)); }

// Gives Task back, so that an accessor can check and use it in one expression.
PExecuteStateTaskRecord Checked(PExecuteStateTaskRecord Task)
{
    if (!Task) RaiseInvalidTask();
    return Task;
}

bool Has(PExecuteStateTaskRecord Task, TTaskProcessItem Item) noexcept { return Task->RecProcessItems.Contains(Item); }

// Task must not be in a queue at this point: its two queue links are simply overwritten, which
// would cut the other queue apart.
void QueueAppend(TExecuteStateQueue& Queue, PExecuteStateTaskRecord Task) noexcept
{
    Task->RecQueueNext = nullptr;
    Task->RecQueuePrevious = Queue.RecTail;
    if (Queue.RecTail) Queue.RecTail->RecQueueNext = Task; else Queue.RecHead = Task;
    Queue.RecTail = Task;
}

// Task must be in this very Queue. Nothing checks it, and with another queue the wrong head or
// tail would be changed.
void QueueRemove(TExecuteStateQueue& Queue, PExecuteStateTaskRecord Task) noexcept
{
    if (Task->RecQueuePrevious) Task->RecQueuePrevious->RecQueueNext = Task->RecQueueNext;
    else Queue.RecHead = Task->RecQueueNext;
    if (Task->RecQueueNext) Task->RecQueueNext->RecQueuePrevious = Task->RecQueuePrevious;
    else Queue.RecTail = Task->RecQueuePrevious;
    Task->RecQueuePrevious = Task->RecQueueNext = nullptr;
}

// Puts the whole of Front before the head of Queue.
void QueuePrepend(TExecuteStateQueue& Queue, TExecuteStateQueue& Front) noexcept
{
    if (!Front.RecHead) return;
    Front.RecTail->RecQueueNext = Queue.RecHead;
    if (Queue.RecHead) Queue.RecHead->RecQueuePrevious = Front.RecTail; else Queue.RecTail = Front.RecTail;
    Queue.RecHead = Front.RecHead;
    // Emptied, because its records now belong to Queue and one record has links for only one
    // queue.
    Front = {};
}

// ExecutionPass counts links by this answer and FinalizationChain counts them down by it, so it
// must stay the same between the two; a changed answer would leave a count above 0 or take it
// below.
bool DelaysFinalization(PTaskLinkRecord Link) noexcept
{
    return Link->RecDelayFinalization == dfkAlways ||
           (Link->RecDelayFinalization == dfkDelayFinalizationBlock &&
            Link->RecRequiredTask->RecTaskClass->RecHasFinalizationItems);
}

// The link from Task to RequiredTask, nil without one. It is in Task's
// required list and in RequiredTask's required-by list: both are walked in
// step, so the look-up costs no more than the shorter of the two.
PTaskLinkRecord FindLink(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask) noexcept
{
    // A link is in both lists, so as soon as one list ends without it there is none. With 2
    // required instances and 500 dependents the loop ends after two steps.
    PTaskLinkRecord down = Task->RecRequiredHead, up = RequiredTask->RecRequiredByHead;
    while (down && up) {
        if (down->RecRequiredTask == RequiredTask) return down;
        if (up->RecTask == Task) return up;
        down = down->RecRequiredNext;
        up = up->RecRequiredByNext;
    }
    return nullptr;
}

uint32_t FirstPrimeNotBelow(uint64_t Value) noexcept
{
    // A value above the whole table comes back itself, capped to 32 bits; it still works as a
    // bucket count but need not be prime.
    for (uint32_t p : Utils::GrowPrimes)
        if (p >= Value) return p;
    return static_cast<uint32_t>(std::min<uint64_t>(Value, UINT32_MAX));
}

uint32_t InstanceBucket(uint32_t Index, const Rtl::TObject* Instance, uint32_t Capacity) noexcept
{
    // The two lowest address bits say little about aligned objects and are dropped. The product
    // wraps in 32 bits, which is fine for a hash; Capacity must not be 0.
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Instance) >> 2);
    return (Index + address * 1660840703u) % Capacity;
}

uint32_t MappedIndex(PTaskClassRecord TaskClass) noexcept
{
    // The class's slot in the current run: class 3 of a manager mapped at offset 10 has slot 13.
    // It means something only while the owner is mapped into that run.
    return static_cast<uint32_t>(TaskClass->RecIndex) + static_cast<uint32_t>(TaskClass->RecOwner->MappingOffset());
}

}  // namespace

// ---- allocaters ---------------------------------------------------------------

PTaskLinkRecord TTaskLinkRecordAllocater::New(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask,
                                              bool PropagateFailure, TDelayFinalizationKind DelayFinalization)
{
    // Only the two ends and the options are filled in here; LinkRequired hangs the link into both
    // lists.
    PTaskLinkRecord link = NewRecord();
    link->RecTask = Task;
    link->RecRequiredTask = RequiredTask;
    link->RecPropagateFailure = PropagateFailure;
    link->RecDelayFinalization = DelayFinalization;
    return link;
}

void TTaskCategoryRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    auto* category = static_cast<PTaskCategoryRecord>(Data);
    // When the whole allocater is cleared the entry allocater may be gone already.
    if (!Clearing) {
        // The next entry is read before the release, as a released record must not be read again.
        for (PTaskCategoryTaskRecord e = category->RecTaskHead, next; e; e = next) {
            next = e->RecNext;
            FTaskAllocater.Release(e);
        }
    }
    TTypedTaskRecordAllocater::FinalizeData(Data, Clearing);
}

void TTaskAllocaters::Initialize()
{
    // Made first, because the category allocater in the next line is given a reference to it.
    RecTaskCategoryTaskRecordAllocater = std::make_unique<TTaskCategoryTaskRecordAllocater>();
    RecTaskCategoryRecordAllocater = std::make_unique<TTaskCategoryRecordAllocater>(*RecTaskCategoryTaskRecordAllocater);
    RecTaskClassRecordAllocater = std::make_unique<TTaskClassRecordAllocater>();
    RecExecuteTasksStateRecordAllocater = std::make_unique<TExecuteTasksStateRecordAllocater>();
    RecExecuteStateTaskRecordAllocater = std::make_unique<TExecuteStateTaskRecordAllocater>();
    RecTaskLinkRecordAllocater = std::make_unique<TTaskLinkRecordAllocater>();
    RecTaskBindingRecordAllocater = std::make_unique<TTaskBindingRecordAllocater>();
    RecRequiredTaskReferencesRecordAllocater = std::make_unique<TRequiredTaskReferencesRecordAllocater>(65536);
}

void TTaskAllocaters::Finalize()
{
    // Goes before the entry allocater, to which it holds a reference.
    RecTaskCategoryRecordAllocater.reset();
    RecTaskCategoryTaskRecordAllocater.reset();
    RecTaskClassRecordAllocater.reset();
    RecExecuteTasksStateRecordAllocater.reset();
    RecExecuteStateTaskRecordAllocater.reset();
    RecTaskLinkRecordAllocater.reset();
    RecTaskBindingRecordAllocater.reset();
    RecRequiredTaskReferencesRecordAllocater.reset();
}

// ---- task classes -----------------------------------------------------------------

TTaskManager::TTaskManager(const TTaskAllocaters& TaskAllocaters)
    : FTaskClassRecordAllocater(TaskAllocaters.RecTaskClassRecordAllocater.get()),
      FExecuteTasksStateRecordAllocater(TaskAllocaters.RecExecuteTasksStateRecordAllocater.get()),
      FExecuteStateTaskRecordAllocater(TaskAllocaters.RecExecuteStateTaskRecordAllocater.get()),
      FTaskLinkRecordAllocater(TaskAllocaters.RecTaskLinkRecordAllocater.get()),
      FTaskBindingRecordAllocater(TaskAllocaters.RecTaskBindingRecordAllocater.get()),
      FRequiredTaskReferencesRecordAllocater(TaskAllocaters.RecRequiredTaskReferencesRecordAllocater.get())
{
}

// Hands the class records, their references and the bindings back through plain pointers taken
// from the TTaskAllocaters, so those allocaters must outlive the manager.
TTaskManager::~TTaskManager()
{
    for (PTaskClassRecord c = FTaskHead, next; c; c = next) {
        next = c->RecNext;
        for (PRequiredTaskReferencesRecord r = c->RecRequiredTaskReferencesHead, rn; r; r = rn) {
            rn = r->RecNext;
            FRequiredTaskReferencesRecordAllocater->Release(r);
        }
        FTaskClassRecordAllocater->Release(c);
    }
    for (PTaskBindingRecord b = FTaskBindingHead, next; b; b = next) {
        next = b->RecReleaseNext;
        FTaskBindingRecordAllocater->Release(b);
    }
}

// Keeps the pointer only; the manager must stay alive for as long as runs are started from here. A
// null entry is passed over by TaskMapping.
void TTaskManager::AddExternalTaskManager(TTaskManager* TaskManager) { FExternalTaskManagers.push_back(TaskManager); }

PTaskClassRecord TTaskManager::NewTaskClass()
{
    PTaskClassRecord c = FTaskClassRecordAllocater->NewRecord();
    c->RecOwner = this;
    // Indexes count from 0 in order of creation, while the list runs newest first. A run reserves
    // FTaskCount slots as it maps the manager, so a class made after that has no slot of its own
    // in that run.
    c->RecIndex = FTaskCount;
    c->RecNext = FTaskHead;
    FTaskHead = c;
    ++FTaskCount;
    return c;
}

void TTaskManager::SetName(PTaskClassRecord TaskClass, const UnicodeString& Name) { TaskClass->RecName = Name; }

void TTaskManager::SetSelfConstruction(PTaskClassRecord TaskClass, const IPtr<Utils::IValueProvider>& SelfConstructionVP,
                                       IdentReg::TDataClassTypeRecord* SelfType, PPResultCache SelfRC)
{
    TaskClass->RecSelfConstructionVP = SelfConstructionVP;
    TaskClass->RecSelfType = SelfType;
    TaskClass->RecSelfRC = SelfRC;
}

PRequiredTaskReferencesRecord TTaskManager::AddRequiredTaskReference(PTaskClassRecord TaskClass, PPResultCache ResultRC,
                                                                     PPResultCache TaskInfoRC)
{
    PRequiredTaskReferencesRecord r = FRequiredTaskReferencesRecordAllocater->NewRecord();
    r->RecResultRC = ResultRC;
    r->RecTaskInfoRC = TaskInfoRC;
    r->RecNext = TaskClass->RecRequiredTaskReferencesHead;
    TaskClass->RecRequiredTaskReferencesHead = r;
    return r;
}

PTaskBindingRecord TTaskManager::NewBindingRecord()
{
    PTaskBindingRecord b = FTaskBindingRecordAllocater->NewRecord();
    // RecReleaseNext chains all bindings of the manager for its destructor, whatever else they are
    // linked to.
    b->RecReleaseNext = FTaskBindingHead;
    FTaskBindingHead = b;
    return b;
}

// Drops the task blocks but keeps the class records, which stay valid until the destructor gives
// them back.
void TTaskManager::ReleaseReferences()
{
    for (PTaskClassRecord c = FTaskHead; c; c = c->RecNext) c->RecTaskBlock = nullptr;
}

// ---- simple accessors -------------------------------------------------------------

void TTaskManager::SetSuccessfulExecuteTime(PExecuteStateTaskRecord Task, Rtl::TDateTime Time)
{
    Checked(Task)->RecSuccessfulExecuteTime = Time;
}

Rtl::TDateTime TTaskManager::GetSuccessfulExecuteTime(PExecuteStateTaskRecord Task)
{
    return Checked(Task)->RecSuccessfulExecuteTime;
}

void TTaskManager::SetDescription(PExecuteStateTaskRecord Task, const UnicodeString& Description)
{
    Checked(Task)->RecDescription = Description;
}

void TTaskManager::SetHint(PExecuteStateTaskRecord Task, const UnicodeString& Hint) { Checked(Task)->RecHint = Hint; }

void TTaskManager::SetKind(PExecuteStateTaskRecord Task, TTaskKind Kind) { Checked(Task)->RecKind = Kind; }

UnicodeString TTaskManager::GetDescription(PExecuteStateTaskRecord Task)
{
    // An instance without a description answers with its class's name, so messages and dependency
    // chains have a text for it as long as the class is named.
    Checked(Task);
    return Task->RecDescription.empty() ? Task->RecTaskClass->RecName : Task->RecDescription;
}

UnicodeString TTaskManager::GetHint(PExecuteStateTaskRecord Task) { return Checked(Task)->RecHint; }

TTaskKind TTaskManager::GetKind(PExecuteStateTaskRecord Task) { return Checked(Task)->RecKind; }

PExecuteStateTaskRecord TTaskManager::GetRootHead() { return RunState()->RecRootHead; }

// Raises unless a run is under way: FExecuteTasksState is set by TaskMapping and put back when
// ExecuteTasks ends.
PExecuteTasksStateRecord TTaskManager::RunState() const
{
    if (!FExecuteTasksState) RaiseInvalidTask();
    return FExecuteTasksState;
}

// ---- statuses ---------------------------------------------------------------------

void TTaskManager::StoreStatus(PExecuteStateTaskRecord Task, TTaskStatus Status)
{
    const TTaskStatus old = Task->RecTaskStatus;
    // Storing the same status changes nothing, so a second tsFailed keeps the message already
    // there.
    if (old == Status) return;
    Task->RecTaskStatus = Status;
    if (Status != tsFailed) Task->RecFailMessage.clear();
    // Only a step into or out of tsFailed can change what the dependents count, so other changes
    // skip the walk.
    if (old == tsFailed || Status == tsFailed) FailureUpdate(Task);
}

void TTaskManager::SetStatus(PExecuteStateTaskRecord Task, TTaskStatus Status)
{
    // This status is never stored: GetStatus derives it from the count of failed requirements, and
    // it goes away by itself when they recover.
    if (Status == tsRequiredTaskFailed) Rtl::Raise<EXmlTaskManager>(UnicodeString(SInvalidTaskStatus));
    StoreStatus(Checked(Task), Status);
}

void TTaskManager::SetFailMessage(PExecuteStateTaskRecord Task, const UnicodeString& Message)
{
    // The status must be set to tsFailed first; a message for an instance in another status is
    // dropped.
    if (Checked(Task)->RecTaskStatus == tsFailed) Task->RecFailMessage = Message;
}

TTaskStatus TTaskManager::GetStatus(PExecuteStateTaskRecord Task)
{
    // Asking about no instance is allowed here, unlike in the other accessors, which raise.
    if (!Task) return tsUnInitialized;
    const TTaskStatus s = Task->RecTaskStatus;
    // An own result of handled or failed wins over failed requirements; in other statuses a count
    // above 0 shows as tsRequiredTaskFailed.
    if (s == tsHandled || s == tsFailed || Task->RecFailedRequiredTaskCnt <= 0) return s;
    return tsRequiredTaskFailed;
}

// Sums up the required instances by their stored statuses. One that is not finished makes the
// category unhandled at once. Otherwise it fails only when some failed and none was handled:
// failed with executed gives tsFailed, failed with handled gives tsHandled, and so does a category
// that requires nothing.
void TTaskManager::UpdateCategoryStatus(PExecuteStateTaskRecord Task)
{
    Checked(Task);
    bool failed = false, handled = false;
    for (PTaskLinkRecord l = Task->RecRequiredHead; l; l = l->RecRequiredNext) {
        switch (l->RecRequiredTask->RecTaskStatus) {
        case tsUnInitialized:
        case tsInitialized:
        case tsUnhandled:
        case tsRequiredTaskFailed:
            StoreStatus(Task, tsUnhandled);
            return;
        case tsHandled: handled = true; break;
        case tsFailed: failed = true; break;
        case tsExecuted: break;
        }
    }
    StoreStatus(Task, failed && !handled ? tsFailed : tsHandled);
}

// ---- instances and roots ------------------------------------------------------------

PExecuteStateTaskRecord TTaskManager::GetTask(PTaskClassRecord TaskClass, Rtl::TObject* Instance)
{
    PExecuteTasksStateRecord state = RunState();
    // A class of a manager that this run did not map has no slot in it.
    if (!TaskClass || TaskClass->RecOwner->FExecuteTasksState != state) RaiseInvalidTask();
    const uint32_t index = MappedIndex(TaskClass);
    if (index >= state->RecExecuteStateTaskCount) RaiseInvalidTask();
    if (Instance) return GetTaskWithInstance(state, TaskClass, index, Instance);

    // A reference into the slot table, so storing the new record below fills the slot and the next
    // call finds it. There is one such instance per class and run.
    PExecuteStateTaskRecord& slot = state->RecExecuteStateTasks[index];
    if (!slot) {
        PExecuteStateTaskRecord t = FExecuteStateTaskRecordAllocater->NewRecord();
        t->RecTaskClass = TaskClass;
        t->RecNext = state->RecHead;
        state->RecHead = t;
        slot = t;
    }
    return slot;
}

PExecuteStateTaskRecord TTaskManager::GetTaskWithInstance(PExecuteTasksStateRecord State, PTaskClassRecord TaskClass,
                                                          uint32_t Index, Rtl::TObject* Instance)
{
    // The key is the pair of mapped index and object, so two classes can each have an instance for
    // the same object.
    uint32_t bucket = InstanceBucket(Index, Instance, State->RecTaskWithInstanceCapacity);
    for (PExecuteStateTaskRecord t = State->RecExecuteStateTasksWithInstance[bucket]; t; t = t->RecBucketNext)
        if (t->RecInstance == Instance && MappedIndex(t->RecTaskClass) == Index) return t;

    PExecuteStateTaskRecord t = FExecuteStateTaskRecordAllocater->NewRecord();
    t->RecTaskClass = TaskClass;
    t->RecInstance = Instance;
    t->RecNext = State->RecHeadWithInstance;
    State->RecHeadWithInstance = t;
    t->RecBucketNext = State->RecExecuteStateTasksWithInstance[bucket];
    State->RecExecuteStateTasksWithInstance[bucket] = t;
    ++State->RecTaskWithInstanceCount;

    const uint64_t count = static_cast<uint64_t>(State->RecTaskWithInstanceCount);
    // Keeps the buckets at most half full. With 7 buckets the fourth record gives 8 > 7, and the
    // table grows to the first listed prime not below 12.
    if (2 * count > State->RecTaskWithInstanceCapacity) {
        const uint32_t capacity = FirstPrimeNotBelow(3 * count);
        // Allocated before any bucket chain is touched, so running out of memory here leaves the
        // old table whole.
        auto buckets = std::make_unique<PExecuteStateTaskRecord[]>(capacity);   // zeroed
        // The list of all instances already holds the new record, so it is put into the new table
        // along with the others. Only the bucket links are rebuilt.
        for (PExecuteStateTaskRecord r = State->RecHeadWithInstance; r; r = r->RecNext) {
            const uint32_t b = InstanceBucket(MappedIndex(r->RecTaskClass), r->RecInstance, capacity);
            r->RecBucketNext = buckets[b];
            buckets[b] = r;
        }
        State->RecExecuteStateTasksWithInstance = std::move(buckets);
        State->RecTaskWithInstanceCapacity = capacity;
    }
    return t;
}

// Adding a root again keeps its place in the list. A later call may still make its failure stop
// the run, but a call with IgnoreFailure does not take that back.
void TTaskManager::AddRootTask(PExecuteStateTaskRecord Task, bool IgnoreFailure)
{
    PExecuteTasksStateRecord state = RunState();
    Checked(Task);
    if (!Has(Task, tpsInRoot)) {
        Task->RecProcessItems.Include(tpsInRoot);
        Task->RecRootNext = nullptr;
        Task->RecRootPrevious = state->RecRootTail;
        if (state->RecRootTail) state->RecRootTail->RecRootNext = Task; else state->RecRootHead = Task;
        state->RecRootTail = Task;
    }
    if (!IgnoreFailure && !Has(Task, tpsRequiredToExecute)) {
        Task->RecProcessItems.Include(tpsRequiredToExecute);
        // A root that has failed already holds its reference on the run at once.
        FailureUpdate(Task);
    }
}

// Only sets a mark, which CountedFailure reads at the end of the run, and only for instances that
// are in the root list by then.
void TTaskManager::CountFailure(PExecuteStateTaskRecord Task)
{
    RunState();
    Checked(Task);
    Task->RecProcessItems.Include(tpsFailureCounts);
}

void TTaskManager::ExcludeRootTask(PExecuteStateTaskRecord Task)
{
    // No instance, or one that is no root, is passed over without an error.
    if (!Task || !Has(Task, tpsInRoot)) return;
    PExecuteTasksStateRecord state = RunState();
    // Only the place in the list is given up. An instance marked as required to execute stays so,
    // and so does the failure reference it may hold.
    Task->RecProcessItems.Exclude(tpsInRoot);
    if (Task->RecRootPrevious) Task->RecRootPrevious->RecRootNext = Task->RecRootNext;
    else state->RecRootHead = Task->RecRootNext;
    if (Task->RecRootNext) Task->RecRootNext->RecRootPrevious = Task->RecRootPrevious;
    else state->RecRootTail = Task->RecRootPrevious;
    Task->RecRootPrevious = Task->RecRootNext = nullptr;
}

// ---- the run ----------------------------------------------------------------------

void TTaskManager::TaskMapping(PExecuteTasksStateRecord ExecuteTasksState, uint32_t& Count,
                               PTaskManagerMappingStateRecord& Head,
                               TTaskManagerMappingStateRecordAllocater& StateAllocater)
{
    // Depth-first, each manager's own classes first; a manager reached along
    // several import paths (or around an import cycle) is mapped once.
    std::vector<std::pair<TTaskManager*, size_t>> stack;
    // Joins one manager to the run and answers false when this walk has met it before. Offsets
    // follow each other: managers with 3 and 2 classes get offsets 0 and 3, and Count ends at 5.
    auto map = [&](TTaskManager* m) {
        if (m->FIsMapped) return false;
        PTaskManagerMappingStateRecord rec = StateAllocater.NewRecord();
        rec->RecTaskManager = m;
        // The previous state and offset are saved before they are overwritten. ExecuteTasks needs
        // them to hand the manager back to the run it was part of.
        rec->RecExecuteTasksState = m->FExecuteTasksState;
        rec->RecOffset = static_cast<uint32_t>(m->FMappingOffset);
        rec->RecNext = Head;
        Head = rec;
        m->FExecuteTasksState = ExecuteTasksState;
        m->FMappingOffset = static_cast<int32_t>(Count);
        m->FIsMapped = true;
        Count += static_cast<uint32_t>(m->FTaskCount);
        return true;
    };
    if (!map(this)) return;
    stack.emplace_back(this, 0);
    while (!stack.empty()) {
        auto& [m, next] = stack.back();
        if (next >= m->FExternalTaskManagers.size()) {
            stack.pop_back();
            continue;
        }
        // The position is moved on before anything is pushed, since emplace_back may move the
        // stack and leave m and next dangling.
        TTaskManager* external = m->FExternalTaskManagers[next++];
        if (external && map(external)) stack.emplace_back(external, 0);
    }
}

// Whatever is raised during the phases is held back until the instances are finalized and released
// and the managers have their old mapping again. The first exception wins and is rethrown at the
// very end.
void TTaskManager::ExecuteTasks(ITaskExecuteEvents* TaskExecuteEvents)
{
    // A run may start inside a task section of another run, itself included.
    Rtl::CheckStack();
    bool GoOn = true;
    PExecuteTasksStateRecord state = FExecuteTasksStateRecordAllocater->NewRecord();
    TTaskManagerMappingStateRecordAllocater mappingAllocater(1024);
    PTaskManagerMappingStateRecord mappings = nullptr;
    std::exception_ptr first;
    try {
        uint32_t count = 0;
        try {
            TaskMapping(state, count, mappings, mappingAllocater);
        } catch (...) {
            // FIsMapped marks managers only for the mapping walk itself. It is cleared after a
            // failure as well as after success, or the next run would pass these managers over.
            for (PTaskManagerMappingStateRecord m = mappings; m; m = m->RecNext) m->RecTaskManager->FIsMapped = false;
            throw;
        }
        for (PTaskManagerMappingStateRecord m = mappings; m; m = m->RecNext) m->RecTaskManager->FIsMapped = false;

        state->RecTaskExecuteEvents = TaskExecuteEvents;
        // There must be buckets before the first instance with an object is looked up, because the
        // bucket is found by a division by the capacity.
        state->RecTaskWithInstanceCapacity = FirstPrimeNotBelow(1);
        state->RecExecuteStateTasksWithInstance =
            std::make_unique<PExecuteStateTaskRecord[]>(state->RecTaskWithInstanceCapacity);
        state->RecExecuteStateTaskCount = count;
        state->RecExecuteStateTasks = std::make_unique<PExecuteStateTaskRecord[]>(count);

        state->RecProcessingFase = pfAddRootTask;
        // The slots exist from here on, so the events can fetch instances and add them as roots.
        // Requirements are refused until the next phase.
        TaskExecuteEvents->AddRootTasks();
        state->RecProcessingFase = pfInitialize;
        InitializationPass(state, GoOn);
        if (GoOn) {
            state->RecProcessingFase = pfSelect;
            TaskExecuteEvents->Select(GoOn);
        }
        state->RecProcessingFase = pfExecute;
        // Called even when GoOn is false: nothing is executed then, but the prepared instances are
        // still finalized in their order.
        ExecutionPass(state, GoOn);
    } catch (...) {
        first = std::current_exception();
    }

    // Takes care of the initialized instances that the execution pass did not get to, after an
    // exception for example.
    FinalizeInstances(state, GoOn, first);
    // The verdict and the list of failures are read from the instance records, so both have to
    // come before ReleaseInstances.
    const bool failed = CountedFailure(state);
    TFailedTasks failedTasks;
    if (failed) {
        try {
            failedTasks = FailedTasks(state);
        } catch (...) {
            // Out of memory: the run still tells that it failed.
        }
    }
    ReleaseInstances(state);
    // Put back before RunFailed and Done are called, so inside them the managers belong to the
    // enclosing run again, or to none.
    for (PTaskManagerMappingStateRecord m = mappings; m; m = m->RecNext) {
        m->RecTaskManager->FExecuteTasksState = m->RecExecuteTasksState;
        m->RecTaskManager->FMappingOffset = static_cast<int32_t>(m->RecOffset);
    }
    try {
        if (TaskExecuteEvents) {
            if (failed) TaskExecuteEvents->RunFailed(failedTasks);
            TaskExecuteEvents->Done();
        }
    } catch (...) {
        // An exception raised by RunFailed or Done counts only when the run itself has not raised
        // one.
        if (!first) first = std::current_exception();
    }
    // The record goes back before the rethrow, which leaves the function.
    FExecuteTasksStateRecordAllocater->Release(state);
    if (first) std::rethrow_exception(first);
}

void TTaskManager::InitializationPass(PExecuteTasksStateRecord State, bool& GoOn)
{
    ITaskExecuteEvents* events = State->RecTaskExecuteEvents.get();
    events->BeforeInit(GoOn);
    if (!GoOn) return;
    State->RecDoneQueue = {};
    for (PExecuteStateTaskRecord r = State->RecRootHead; r; r = r->RecRootNext) {
        QueueAppend(State->RecInQueue, r);
        // Marks the instance as queued. PreparationLoop then moves it within the queue instead of
        // entering it a second time.
        r->RecProcessItems.Include(tpsActivated);
    }
    State->RecDirtyOrder = false;
    PreparationLoop(State, GoOn);
    if (!GoOn) return;
    // A dependency added to a prepared instance invalidates the order: prepare
    // everything again, gathering anew (each round initializes only newcomers,
    // so the rounds end).
    while (State->RecDirtyOrder) {
        // Cleared before the round, not after it, so that a dependency added during the round asks
        // for another one.
        State->RecDirtyOrder = false;
        // tpsInitialized and tpsActivated stay set: TaskInit is not called again for these
        // instances, and they still count as queued when the done queue becomes the input.
        for (PExecuteStateTaskRecord t = State->RecDoneQueue.RecHead; t; t = t->RecQueueNext)
            t->RecProcessItems.Exclude(tpsPrepared).Exclude(tpsExpanded);
        State->RecInQueue = State->RecDoneQueue;
        State->RecDoneQueue = {};
        PreparationLoop(State, GoOn);
        if (!GoOn) return;
    }
    // Goes in done order, required instances first, and ends as soon as a failed root holds a
    // reference on the run; AfterInit is called all the same.
    for (PExecuteStateTaskRecord t = State->RecDoneQueue.RecHead; t && State->RecFailedRequiredTaskCount == 0;
         t = t->RecQueueNext) {
        events->TaskAfterInit(t, GoOn);
        if (!GoOn) return;
    }
    events->AfterInit(GoOn);
}

// Works on the head of the input queue until the queue is empty. An instance is initialized, then
// its unprepared requirements are put in front of it, and it moves to the done queue once they
// have gone there. When A requires B and C, the input goes from A to B, C, A, and the done queue
// ends as B, C, A.
void TTaskManager::PreparationLoop(PExecuteTasksStateRecord State, bool& GoOn)
{
    ITaskExecuteEvents* events = State->RecTaskExecuteEvents.get();
    TExecuteStateQueue& in = State->RecInQueue;
    while (PExecuteStateTaskRecord q = in.RecHead) {
        if (!Has(q, tpsInitialized)) {
            // Set before the event, so the instance is initialized once per run even if it comes
            // to the head again.
            q->RecProcessItems.Include(tpsInitialized);
            StoreStatus(q, tsInitialized);
            events->TaskInit(q, GoOn);
            if (!GoOn) return;
        }
        if (!Has(q, tpsExpanded)) {
            // AddRequiredTask takes this mark away when the waiting instance gets a further
            // requirement, and its links are then gathered again.
            q->RecProcessItems.Include(tpsExpanded);
            TExecuteStateQueue gathered{};
            for (PTaskLinkRecord l = q->RecRequiredHead; l; l = l->RecRequiredNext) {
                PExecuteStateTaskRecord r = l->RecRequiredTask;
                // Prepared means it is in the done queue already, ahead of this instance, and need
                // not move.
                if (Has(r, tpsPrepared)) continue;
                // Activated but not prepared means it is still in the input queue, so it has to
                // leave it before it can join gathered. LinkRequired keeps a single link per pair,
                // so it cannot be in gathered yet.
                if (Has(r, tpsActivated)) QueueRemove(in, r);
                else r->RecProcessItems.Include(tpsActivated);
                QueueAppend(gathered, r);
            }
            if (gathered.RecHead) {
                QueuePrepend(in, gathered);
                // The head is now the first gathered instance. The current one comes up again
                // after all of them are done.
                continue;
            }
        }
        if (Has(q, tpsPrepared)) Rtl::Raise<EXmlTaskManager>(UnicodeString(SUnexpectedProcessingState));
        q->RecProcessItems.Include(tpsPrepared);
        QueueRemove(in, q);
        QueueAppend(State->RecDoneQueue, q);
    }
}

// Goes through the done queue once, executing what is selected and finalizing each instance as
// soon as no dependent holds it back. When A requires B with dfkAlways, B executes first but waits
// with a count of 1; A executes and finalizes, and that lets B finalize.
void TTaskManager::ExecutionPass(PExecuteTasksStateRecord State, bool& GoOn)
{
    ITaskExecuteEvents* events = State->RecTaskExecuteEvents.get();
    if (GoOn) events->BeforeExecute(GoOn);
    // All counts must be complete before the first finalization, or a required instance could be
    // finalized while a dependent further on still needs it.
    for (PExecuteStateTaskRecord t = State->RecDoneQueue.RecHead; t; t = t->RecQueueNext)
        for (PTaskLinkRecord l = t->RecRequiredHead; l; l = l->RecRequiredNext)
            if (DelaysFinalization(l)) ++l->RecRequiredTask->RecDelayedFinalizationCnt;

    for (PExecuteStateTaskRecord t = State->RecDoneQueue.RecHead; t; t = t->RecQueueNext) {
        const TTaskStatus s = t->RecTaskStatus;
        // Executes only what is selected, directly or through a dependent, and not settled yet.
        // One failed root that must succeed stops all further execution, while the finalization
        // below goes on.
        if (GoOn && State->RecFailedRequiredTaskCount == 0 &&
            (Has(t, tpsSelected) || t->RecSelectedRef > 0) && s != tsHandled && s != tsFailed &&
            s != tsRequiredTaskFailed && t->RecFailedRequiredTaskCnt == 0) {
            t->RecProcessItems.Include(tpsExecuted);
            // Stored before the event, so that a status set while the task executes, tsFailed for
            // example, is the one that remains.
            StoreStatus(t, tsExecuted);
            events->TaskExecute(t, GoOn);
        }
        if (t->RecDelayedFinalizationCnt == 0) FinalizationChain(State, t, GoOn);
    }
    if (GoOn) events->AfterExecute(GoOn);
}

// Finalizes Task and then each requirement that was waiting only for it, and so on downward. The
// work list is chained through RecProcessNext; an instance enters it when its count reaches 0,
// which happens once, so one link field is enough.
void TTaskManager::FinalizationChain(PExecuteTasksStateRecord State, PExecuteStateTaskRecord Task, bool& GoOn)
{
    ITaskExecuteEvents* events = State->RecTaskExecuteEvents.get();
    Task->RecProcessNext = nullptr;
    PExecuteStateTaskRecord work = Task;
    while (PExecuteStateTaskRecord x = work) {
        work = x->RecProcessNext;
        x->RecProcessNext = nullptr;
        if (Has(x, tpsFinalized)) continue;
        // Marked before the event: when the event raises, FinalizeInstances must not finalize the
        // same instance again.
        x->RecProcessItems.Include(tpsFinalized);
        events->TaskFinalization(x, GoOn);
        PExecuteStateTaskRecord front = nullptr, tail = nullptr;
        for (PTaskLinkRecord l = x->RecRequiredHead; l; l = l->RecRequiredNext) {
            if (!DelaysFinalization(l)) continue;
            PExecuteStateTaskRecord r = l->RecRequiredTask;
            // Other dependents still hold this one back; the last of them to finalize will release
            // it.
            if (--r->RecDelayedFinalizationCnt != 0) continue;
            if (tail) tail->RecProcessNext = r; else front = r;
            tail = r;
            r->RecProcessNext = nullptr;
        }
        if (front) {
            // The released requirements go ahead of the older work, in link order, so one branch
            // is followed to its end before the next.
            tail->RecProcessNext = work;
            work = front;
        }
    }
}

// Everything is finalized before anything is released: a Finalization
// section may still look at the links and statuses of other instances.
void TTaskManager::FinalizeInstances(PExecuteTasksStateRecord State, bool& GoOn, std::exception_ptr& FirstException)
{
    ITaskExecuteEvents* events = State->RecTaskExecuteEvents.get();
    if (events) {
        for (PExecuteStateTaskRecord chain : {State->RecHead, State->RecHeadWithInstance}) {
            for (PExecuteStateTaskRecord t = chain; t; t = t->RecNext) {
                // An instance that was never initialized has nothing to finalize, and one
                // finalized in the execution pass is not done twice.
                if (!Has(t, tpsInitialized) || Has(t, tpsFinalized)) continue;
                t->RecProcessItems.Include(tpsFinalized);
                // Each instance has its own handler, so one that raises does not keep the others
                // from being finalized. GoOn is handed on but does not end the loop.
                try {
                    events->TaskFinalization(t, GoOn);
                } catch (...) {
                    if (!FirstException) FirstException = std::current_exception();
                }
            }
        }
    }
}

// Looks at roots only. A root counts as failed by its own status or through a requirement that
// passes its failure on, provided CountFailure marked it.
bool TTaskManager::CountedFailure(PExecuteTasksStateRecord State) const
{
    for (PExecuteStateTaskRecord r = State->RecRootHead; r; r = r->RecRootNext)
        if (Has(r, tpsFailureCounts) && (r->RecTaskStatus == tsFailed || r->RecFailedRequiredTaskCnt > 0)) return true;
    return false;
}

TFailedTasks TTaskManager::FailedTasks(PExecuteTasksStateRecord State)
{
    TFailedTasks failed;
    std::unordered_set<PExecuteStateTaskRecord> seen;
    auto take = [&](PExecuteStateTaskRecord T) {
        // Lists own failures only, not instances that merely require a failed one. The set is
        // needed because the queues and the chains walked below hold the same instances.
        if (T->RecTaskStatus != tsFailed || !seen.insert(T).second) return;
        TFailedTask& f = failed.emplace_back();
        f.Name = T->RecTaskClass->RecName;
        // An instance without an object is told by its class name alone. With one, its description
        // is used, or else the object's class name, or a question mark when the object is no
        // longer alive.
        if (!T->RecDescription.empty() && T->RecInstance) f.Instance = T->RecDescription;
        else if (T->RecInstance) f.Instance = Rtl::TObject::IsAlive(T->RecInstance) ? T->RecInstance->ClassName() : u"?";
        f.Message = T->RecFailMessage;
    };
    // The order of the run first; then any instance it never reached.
    for (const TExecuteStateQueue* queue : {&State->RecDoneQueue, &State->RecInQueue})
        for (PExecuteStateTaskRecord t = queue->RecHead; t; t = t->RecQueueNext) take(t);
    for (PExecuteStateTaskRecord chain : {State->RecHead, State->RecHeadWithInstance})
        for (PExecuteStateTaskRecord t = chain; t; t = t->RecNext) take(t);
    return failed;
}

void TTaskManager::ReleaseInstances(PExecuteTasksStateRecord State)
{
    for (PExecuteStateTaskRecord* chain : {&State->RecHead, &State->RecHeadWithInstance}) {
        for (PExecuteStateTaskRecord t = *chain, next; t; t = next) {
            // Read first, since ReleaseRecord gives the record back.
            next = t->RecNext;
            ReleaseRecord(t);
        }
        *chain = nullptr;
    }
}

// Each link is in exactly one required list, so freeing that list here frees every link once. The
// required-by lists of other instances are left pointing at freed links, which is why instances
// are released only all together.
void TTaskManager::ReleaseRecord(PExecuteStateTaskRecord Task)
{
    for (PTaskLinkRecord l = Task->RecRequiredHead, next; l; l = next) {
        next = l->RecRequiredNext;
        FTaskLinkRecordAllocater->Release(l);
    }
    FExecuteStateTaskRecordAllocater->Release(Task);
}

// Follows the done queue, so required instances come before their dependents. It is empty until
// instances have been prepared.
void TTaskManager::EnumerateTasks(ITaskExecuteEnumerateTask* EnumerateTask)
{
    bool GoOn = true;
    for (PExecuteStateTaskRecord t = RunState()->RecDoneQueue.RecHead; t && GoOn; t = t->RecQueueNext)
        EnumerateTask->EnumerateTask(t, GoOn);
}

// Goes one link far only: the instances Task requires for teEnumerateDependOnTasks, otherwise
// those that require Task.
void TTaskManager::EnumerateRelatedTasks(PExecuteStateTaskRecord Task, ITaskExecuteEnumerateTask* EnumerateTask,
                                         TTaskEnumerateKind TaskEnumerateKind)
{
    Checked(Task);
    bool GoOn = true;
    if (TaskEnumerateKind == teEnumerateDependOnTasks) {
        for (PTaskLinkRecord l = Task->RecRequiredHead; l && GoOn; l = l->RecRequiredNext)
            EnumerateTask->EnumerateTask(l->RecRequiredTask, GoOn);
    } else {
        for (PTaskLinkRecord l = Task->RecRequiredByHead; l && GoOn; l = l->RecRequiredByNext)
            EnumerateTask->EnumerateTask(l->RecTask, GoOn);
    }
}

// ---- dependencies ---------------------------------------------------------------

uint32_t TTaskManager::NextVisitMark()
{
    PExecuteTasksStateRecord state = RunState();
    // A new number makes all earlier marks stale, so a walk need not clear them. 0 is never handed
    // out. Walks that need two marks take both before they mark anything, so a wrap between the
    // two loses nothing.
    if (++state->RecVisitGeneration == 0) {
        // Wrapped: forget every old mark.
        for (PExecuteStateTaskRecord chain : {state->RecHead, state->RecHeadWithInstance})
            for (PExecuteStateTaskRecord t = chain; t; t = t->RecNext) t->RecVisitMark = 0;
        state->RecVisitGeneration = 1;
    }
    return state->RecVisitGeneration;
}

void TTaskManager::AddRequiredTask(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask,
                                   bool PropagateFailure, TDelayFinalizationKind DelayFinalization)
{
    PExecuteTasksStateRecord state = RunState();
    // The order is worked out in the initialize phase, so a requirement added later could not be
    // honoured.
    if (state->RecProcessingFase != pfInitialize) Rtl::Raise<EXmlTaskManager>(UnicodeString(SCannotAddRequiredTasks));
    Checked(Task);
    Checked(RequiredTask);
    // A new requirement of an instance that has gathered its required ones
    // already must be gathered again.
    if (Has(Task, tpsPrepared)) state->RecDirtyOrder = true;
    else Task->RecProcessItems.Exclude(tpsExpanded);

    PExecuteStateTaskRecord colliding = nullptr;
    if (LinkRequired(Task, RequiredTask, PropagateFailure, DelayFinalization, colliding)) {
        const UnicodeString taskText = GetDescription(Task), requiredText = GetDescription(RequiredTask),
                            collidingText = GetDescription(colliding);
        // LinkRequired names Task itself as the colliding instance. If A requires B and B is now
        // to require A, the downward text is A\B and the upward text is just B.
        const UnicodeString downText = ChainText(RequiredTask, colliding, false);
        const UnicodeString upText = ChainText(Task, colliding, true);
        Rtl::Raise<EXmlTaskManager>(Rtl::Format(STaskDependencyCollision,
                                                {taskText, requiredText, collidingText, downText, upText}));
    }
    const TTaskStatus s = GetStatus(RequiredTask);
    // The walk starts at the required instance because it looks for links that have not passed on
    // its failure, and the new link is one. The same goes for an old link that has only now been
    // told to propagate.
    if (s == tsFailed || s == tsRequiredTaskFailed) FailureUpdate(RequiredTask);
}

bool TTaskManager::LinkRequired(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask,
                                bool PropagateFailure, TDelayFinalizationKind DelayFinalization,
                                PExecuteStateTaskRecord& Colliding)
{
    if (PTaskLinkRecord l = FindLink(Task, RequiredTask)) {
        // A repeated requirement only strengthens the link it finds: propagation is switched on
        // but not off, and dfkAlways wins over dfkDelayFinalizationBlock, which wins over what
        // else was there.
        if (PropagateFailure) l->RecPropagateFailure = true;
        if (DelayFinalization == dfkAlways) l->RecDelayFinalization = dfkAlways;
        else if (DelayFinalization == dfkDelayFinalizationBlock && l->RecDelayFinalization != dfkAlways)
            l->RecDelayFinalization = dfkDelayFinalizationBlock;
        return false;
    }
    // The new dependency closes a cycle exactly when Task is RequiredTask or
    // RequiredTask requires Task already.
    if (RequiredTask == Task || Requires(RequiredTask, Task)) {
        Colliding = Task;
        return true;
    }
    // Made only after the cycle check, so a refused dependency leaves no link behind.
    PTaskLinkRecord link = FTaskLinkRecordAllocater->New(Task, RequiredTask, PropagateFailure, DelayFinalization);
    // Appended at the tail, so required instances are prepared in the order in which they were
    // added.
    if (Task->RecRequiredTail) Task->RecRequiredTail->RecRequiredNext = link; else Task->RecRequiredHead = link;
    Task->RecRequiredTail = link;
    if (RequiredTask->RecRequiredByTail) RequiredTask->RecRequiredByTail->RecRequiredByNext = link;
    else RequiredTask->RecRequiredByHead = link;
    RequiredTask->RecRequiredByTail = link;
    Relevel(Task, RequiredTask);
    return false;
}

// Whether Task requires RequiredTask, directly or not. Levels rise along
// every chain of requirements, so only the instances between the two levels
// can be on one; an instance that requires nothing, or that nothing
// requires, ends or starts none. What is left runs as two searches in step,
// one link at a time: down from Task along required links and up from
// RequiredTask along required-by links. Either gives the answer once it has
// met its goal or the other side, or has run out, so the question costs no
// more than twice the smaller search.
bool TTaskManager::Requires(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask)
{
    // A requiring instance has the lower level: if A at level 0 requires B at level 1, B cannot
    // require A, and the question is answered without a search.
    if (Task->RecLevel >= RequiredTask->RecLevel || !Task->RecRequiredHead || !RequiredTask->RecRequiredByHead)
        return false;
    struct TSide {
        std::vector<TWalkFrame>& Stack;
        bool Upward;
        uint32_t Mark, OtherMark;
        PExecuteStateTaskRecord Goal;
        int32_t Bound;   // the level the side's instances stay below (above, upward)

        PTaskLinkRecord First(PExecuteStateTaskRecord t) const noexcept
        {
            return Upward ? t->RecRequiredByHead : t->RecRequiredHead;
        }
        void Start(PExecuteStateTaskRecord t)
        {
            Stack.clear();
            t->RecVisitMark = Mark;
            Stack.push_back({t, First(t), false});
        }
        // Follows one link: +1 met the goal or the other side, 0 goes on, -1 ran out.
        int Step()
        {
            while (!Stack.empty() && !Stack.back().Link) Stack.pop_back();
            if (Stack.empty()) return -1;
            TWalkFrame& f = Stack.back();
            PTaskLinkRecord l = f.Link;
            // The frame moves on to its next link before the push below, which may move the stack
            // and leave f dangling.
            f.Link = Upward ? l->RecRequiredByNext : l->RecRequiredNext;
            PExecuteStateTaskRecord n = Upward ? l->RecTask : l->RecRequiredTask;
            // Meeting an instance marked by the other side joins the two half chains, so the
            // answer is yes though neither side has reached its goal.
            if (n == Goal || n->RecVisitMark == OtherMark) return 1;
            // An instance at the bound or beyond it cannot lie on a chain to the goal, which was
            // tested just above, so it is not entered.
            if (n->RecVisitMark != Mark && (Upward ? n->RecLevel > Bound : n->RecLevel < Bound)) {
                n->RecVisitMark = Mark;
                Stack.push_back({n, First(n), false});
            }
            return 0;
        }
    };
    // Both marks are taken before either side starts, because each side must recognize the
    // other's.
    const uint32_t down = NextVisitMark();
    const uint32_t up = NextVisitMark();
    TSide fromTask{FWalkStack, false, down, up, RequiredTask, RequiredTask->RecLevel};
    TSide fromRequired{FUpwardStack, true, up, down, Task, Task->RecLevel};
    fromTask.Start(Task);
    fromRequired.Start(RequiredTask);
    for (;;) {
        // If either side runs out, no chain exists, whatever the other has seen, because each
        // search alone would be complete.
        if (const int s = fromTask.Step(); s != 0) return s > 0;
        if (const int s = fromRequired.Step(); s != 0) return s > 0;
    }
}

// Restores the levels after Task came to require RequiredTask, when Task's
// level is not below RequiredTask's: either RequiredTask and what it
// requires move up, or Task and what requires it move down, as far as
// needed. The two repairs are worked out in step, one link at a time, and
// the one that ends first is applied, so a repair costs no more than twice
// the smaller of the two: a task added above a long chain, or a chain grown
// from either end, moves a few instances each time, not the whole chain.
// No instance is on both sides, or the new dependency would close a cycle.
void TTaskManager::Relevel(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask)
{
    // The rule to restore is that a requiring instance has a lower level than what it requires. It
    // may hold already.
    if (Task->RecLevel < RequiredTask->RecLevel) return;
    // Most often one side is the instance alone.
    if (!Task->RecRequiredByHead) {
        // Nothing requires Task, so lowering it disturbs no one, and what it requires only gets
        // further above it. Levels may go below 0: with both at 0, Task becomes -1.
        Task->RecLevel = RequiredTask->RecLevel - 1;
        return;
    }
    if (!RequiredTask->RecRequiredHead) {
        // The mirror case: RequiredTask requires nothing, so raising it breaks no link, and those
        // that require it stay below.
        RequiredTask->RecLevel = Task->RecLevel + 1;
        return;
    }
    struct TSide {
        std::vector<TWalkFrame>& Stack;
        std::vector<PExecuteStateTaskRecord>& Moved;
        bool Upward;
        uint32_t Mark;

        int32_t LevelOf(PExecuteStateTaskRecord t) const noexcept
        {
            // The level as this side plans it. RecNewLevel counts only under this side's mark;
            // otherwise it is left over from another repair.
            return t->RecVisitMark == Mark ? t->RecNewLevel : t->RecLevel;
        }
        void Move(PExecuteStateTaskRecord t, int32_t Level)
        {
            // An instance may be moved again when a longer chain reaches it, but it is listed
            // once. It is pushed each time, as its links must be checked against the new level.
            if (t->RecVisitMark != Mark) Moved.push_back(t);
            t->RecVisitMark = Mark;
            t->RecNewLevel = Level;
            Stack.push_back({t, Upward ? t->RecRequiredByHead : t->RecRequiredHead, false});
        }
        void Start(PExecuteStateTaskRecord t, int32_t Level)
        {
            Stack.clear();
            Moved.clear();
            Move(t, Level);
        }
        // Follows one link; false once the repair is complete.
        bool Step()
        {
            while (!Stack.empty() && !Stack.back().Link) Stack.pop_back();
            if (Stack.empty()) return false;
            TWalkFrame& f = Stack.back();
            const PTaskLinkRecord l = f.Link;
            // Moved on before Move pushes a frame, which may invalidate f; the level is likewise
            // read before that.
            f.Link = Upward ? l->RecRequiredByNext : l->RecRequiredNext;
            const int32_t level = LevelOf(f.Task);
            if (Upward) {
                // A dependent must be below level. One that is below already needs no move, and
                // nothing past it has to be looked at.
                if (const PExecuteStateTaskRecord d = l->RecTask; LevelOf(d) >= level) Move(d, level - 1);
            } else {
                if (const PExecuteStateTaskRecord r = l->RecRequiredTask; LevelOf(r) <= level) Move(r, level + 1);
            }
            return true;
        }
        void Apply() const noexcept
        {
            // Only now do real levels change. The side that loses leaves its plans in RecNewLevel,
            // where they are ignored.
            for (PExecuteStateTaskRecord t : Moved) t->RecLevel = t->RecNewLevel;
        }
    };
    TSide down{FWalkStack, FMoved, false, NextVisitMark()};
    TSide up{FUpwardStack, FUpwardMoved, true, NextVisitMark()};
    // The least move that restores the new link, from either end. With Task at 2 and RequiredTask
    // at 1, either RequiredTask goes to 3 or Task goes to 0.
    down.Start(RequiredTask, Task->RecLevel + 1);
    up.Start(Task, RequiredTask->RecLevel - 1);
    for (;;) {
        if (!up.Step()) return up.Apply();
        if (!down.Step()) return down.Apply();
    }
}

// The descriptions along the first chain of links (depth-first, in link
// order) from From to To, joined with "\"; downward along required links, or
// upward along required-by links, in which case the text starts at To.
UnicodeString TTaskManager::ChainText(PExecuteStateTaskRecord From, PExecuteStateTaskRecord To, bool Upward)
{
    // Shares FWalkStack with the other walks. GetDescription, called while the stack is read, does
    // not use it.
    std::vector<TWalkFrame>& stack = FWalkStack;
    stack.clear();
    const uint32_t mark = NextVisitMark();
    auto firstLink = [Upward](PExecuteStateTaskRecord t) { return Upward ? t->RecRequiredByHead : t->RecRequiredHead; };
    From->RecVisitMark = mark;
    stack.push_back({From, firstLink(From), false});
    // Dead ends are popped on the way back, so when To is on top, the stack holds exactly the
    // chain from From to To.
    while (!stack.empty() && stack.back().Task != To) {
        TWalkFrame& f = stack.back();
        if (!f.Link) {
            stack.pop_back();
            continue;
        }
        PTaskLinkRecord l = f.Link;
        f.Link = Upward ? l->RecRequiredByNext : l->RecRequiredNext;
        PExecuteStateTaskRecord n = Upward ? l->RecTask : l->RecRequiredTask;
        // An instance seen before has led nowhere, so it is not searched again through another
        // link.
        if (n->RecVisitMark == mark) continue;
        n->RecVisitMark = mark;
        stack.push_back({n, firstLink(n), false});
    }
    // Without a chain the text is From's description alone.
    if (stack.empty()) stack.push_back({From, nullptr, false});
    if (Upward) std::reverse(stack.begin(), stack.end());
    UnicodeString text;
    for (size_t i = 0; i < stack.size(); ++i) {
        if (i) text += STaskChainSeparator;
        text += GetDescription(stack[i].Task);
    }
    return text;
}

// ---- failures ---------------------------------------------------------------------

void TTaskManager::FailureUpdate(PExecuteStateTaskRecord Task)
{
    Checked(Task);
    PExecuteTasksStateRecord state = RunState();
    std::vector<TWalkFrame>& stack = FWalkStack;
    stack.clear();
    auto enter = [&](PExecuteStateTaskRecord t) {
        const bool failed = t->RecTaskStatus == tsFailed || t->RecFailedRequiredTaskCnt > 0;
        // The flag makes each root that must succeed hold at most one reference on the run,
        // however often the walk enters it. The run stops executing while any is held.
        if (Has(t, tpsRequiredToExecute) && failed != Has(t, tpsRequiredToExecuteTakenFailedRef)) {
            if (failed) {
                ++state->RecFailedRequiredTaskCount;
                t->RecProcessItems.Include(tpsRequiredToExecuteTakenFailedRef);
            } else {
                --state->RecFailedRequiredTaskCount;
                t->RecProcessItems.Exclude(tpsRequiredToExecuteTakenFailedRef);
            }
        }
        // The failed state is kept in the frame and compared with each link's taken flag to see
        // which dependents still have to be told.
        stack.push_back({t, t->RecRequiredByHead, failed});
    };
    enter(Task);
    while (!stack.empty()) {
        TWalkFrame& f = stack.back();
        PTaskLinkRecord l = f.Link;
        while (l && !(l->RecPropagateFailure && l->RecTakenPropagateFailureRef != f.Flag)) l = l->RecRequiredByNext;
        if (!l) {
            stack.pop_back();
            continue;
        }
        // Link and flag are taken care of before enter, which pushes a frame and may leave f
        // dangling.
        f.Link = l->RecRequiredByNext;
        const bool failed = f.Flag;
        PExecuteStateTaskRecord d = l->RecTask;
        const int32_t before = d->RecFailedRequiredTaskCnt;
        // Link flag and count change together, so each link adds at most 1 to its dependent and
        // takes away only what it added.
        d->RecFailedRequiredTaskCnt += failed ? 1 : -1;
        l->RecTakenPropagateFailureRef = failed;
        // The dependent passes something on only when its count leaves or reaches 0. From 1 to 2
        // it had failed already, and its own dependents know.
        if ((before == 0) != (d->RecFailedRequiredTaskCnt == 0)) enter(d);
    }
}

// ---- selection --------------------------------------------------------------------

void TTaskManager::SelectionUpdate(PExecuteStateTaskRecord Task, bool CountReferences)
{
    std::vector<TWalkFrame>& stack = FWalkStack;
    stack.clear();
    auto enter = [&](PExecuteStateTaskRecord t) {
        const TTaskStatus s = t->RecTaskStatus;
        // An instance needs its requirements only while it still has work of its own: selected,
        // not settled and without a failed requirement. CountReferences false leaves out selection
        // through dependents.
        const bool needed = (Has(t, tpsSelected) || (t->RecSelectedRef > 0 && CountReferences)) && s != tsHandled &&
                            s != tsFailed && s != tsRequiredTaskFailed && t->RecFailedRequiredTaskCnt == 0;
        stack.push_back({t, t->RecRequiredHead, needed});
    };
    enter(Task);
    while (!stack.empty()) {
        TWalkFrame& f = stack.back();
        PTaskLinkRecord l = f.Link;
        while (l && l->RecTakenSelectionRef == f.Flag) l = l->RecRequiredNext;
        if (!l) {
            stack.pop_back();
            continue;
        }
        // Stored before enter can push a frame and move the stack.
        f.Link = l->RecRequiredNext;
        const bool needed = f.Flag;
        l->RecTakenSelectionRef = needed;
        PExecuteStateTaskRecord r = l->RecRequiredTask;
        if (needed) {
            // Only the first reference makes the requirement need its own, and only the loss of
            // the last one ends that. In between, the links below stay as they are.
            if (r->RecSelectedRef++ == 0) enter(r);
        } else if (--r->RecSelectedRef == 0) {
            enter(r);
        }
    }
}

void TTaskManager::SetSelected(PExecuteStateTaskRecord Task, bool Selected)
{
    Checked(Task);
    if (Selected == Has(Task, tpsSelected)) return;
    if (Selected) Task->RecProcessItems.Include(tpsSelected); else Task->RecProcessItems.Exclude(tpsSelected);
    // Deselecting takes two passes. The first ignores references and gives up what Task held below
    // it; the second takes it again if a selected dependent still needs Task. With one such
    // dependent, RecSelectedRef is 1 and the links are counted as before.
    SelectionUpdate(Task, Selected);
    if (!Selected) SelectionUpdate(Task, true);
}

void TTaskManager::SetSelectedStateAll(bool State)
{
    for (PExecuteStateTaskRecord r = RunState()->RecRootHead; r; r = r->RecRootNext) {
        const TTaskStatus s = r->RecTaskStatus;
        // Roots that have executed, failed or been handled keep their selection. The stored status
        // is tested, so a root that only has a failed requirement is still changed.
        if (s == tsUnInitialized || s == tsInitialized || s == tsUnhandled) SetSelected(r, State);
    }
}

TSelectedState TTaskManager::GetSelectedState(PExecuteStateTaskRecord Task)
{
    Checked(Task);
    // Direct selection is reported first, even when dependents refer to the instance as well.
    if (Has(Task, tpsSelected)) return ssSelected;
    return Task->RecSelectedRef > 0 ? ssSelectedByRef : ssNotSelected;
}

}  // namespace Quorl
