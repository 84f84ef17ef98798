// The task manager: the declared tasks (task classes) of one program or
// library and, while an ExecuteTasks run is under way, that run's task
// instances, the links between them, the root list, the selection and each
// instance's status. A run maps the managers of the used libraries into one
// slot array, orders the instances depth-first so that every task follows
// the tasks it requires, and walks the phases init, after-init, select and
// execute, finalizing every initialized instance at the end. Beside the
// ordering it refuses dependencies that would close a cycle (a search of the
// links alone: no record per pair of instances is kept), carries
// failures to dependants and to the run, and keeps the tasks that selected
// tasks need selected. Also here: the records of tasks, runs, bindings and
// categories and their shared allocaters (TTaskAllocaters).
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "Rtl/Interfaces.h"
#include "Rtl/Object.h"
#include "Rtl/Sets.h"
#include "Rtl/Types.h"
#include "Utils/RecordAllocationUtils.h"
#include "Utils/SysUtils.h"
#include "Utils/VarRecUtils.h"

namespace IdentReg {
struct TDataClassTypeRecord;
}

namespace Quorl {

using Rtl::IPtr;
using Rtl::UnicodeString;

// ---- enumerations -------------------------------------------------------------

enum class TTaskStatus : uint8_t {
    tsUnInitialized, tsInitialized, tsUnhandled, tsHandled, tsFailed,
    tsRequiredTaskFailed,   // only reported by GetStatus, never stored
    tsExecuted
};
using enum TTaskStatus;

enum class TTaskKind : uint8_t { tkNormal, tkCategory };
using enum TTaskKind;

enum class TDelayFinalizationKind : uint8_t { dfkNoDelay, dfkDelayFinalizationBlock, dfkAlways };
using enum TDelayFinalizationKind;

enum class TFailureBehaviour : uint8_t { fbUndefined, fbIgnoreFailure, fbPropagateFailure };
using enum TFailureBehaviour;

enum class TProcessingFase : uint8_t { pfNone, pfAddRootTask, pfInitialize, pfSelect, pfExecute };
using enum TProcessingFase;

enum class TSelectedState : uint8_t { ssNotSelected, ssSelectedByRef, ssSelected };
using enum TSelectedState;

enum class TTaskEnumerateKind : uint8_t { teEnumerateDependOnTasks, teNeededForTasks };
using enum TTaskEnumerateKind;

enum class TTaskProcessItem : uint8_t {
    tpsInRoot, tpsRequiredToExecute, tpsRequiredToExecuteTakenFailedRef, tpsActivated, tpsInitialized,
    tpsExpanded, tpsPrepared, tpsSelected, tpsExecuted, tpsFinalized,
    tpsFailureCounts   // a root whose failure fails the run as a whole (CountFailure)
};
using enum TTaskProcessItem;
using TTaskProcessItems = Rtl::TSet<TTaskProcessItem, 16>;

// ---- records ------------------------------------------------------------------

class TTaskManager;
struct ITaskBlock;
struct ITaskExecuteEvents;

struct TTaskClassRecord;
struct TRequiredTaskReferencesRecord;
struct TExecuteStateTaskRecord;
struct TTaskLinkRecord;
struct TExecuteTasksStateRecord;
struct TTaskManagerMappingStateRecord;
struct TTaskBindingRecord;
struct TTaskCategoryRecord;
struct TTaskCategoryTaskRecord;
using PTaskClassRecord = TTaskClassRecord*;
using PPTaskClassRecord = PTaskClassRecord*;
using PRequiredTaskReferencesRecord = TRequiredTaskReferencesRecord*;
using PExecuteStateTaskRecord = TExecuteStateTaskRecord*;
using PTaskLinkRecord = TTaskLinkRecord*;
using PExecuteTasksStateRecord = TExecuteTasksStateRecord*;
using PTaskManagerMappingStateRecord = TTaskManagerMappingStateRecord*;
using PTaskBindingRecord = TTaskBindingRecord*;
using PTaskCategoryRecord = TTaskCategoryRecord*;
using PTaskCategoryTaskRecord = TTaskCategoryTaskRecord*;
using Utils::PPResultCache;

// One declared task; lives as long as its manager.
struct TTaskClassRecord {
    TTaskManager* RecOwner;
    int32_t RecIndex;                     // 0 for the first task of the owner
    IPtr<ITaskBlock> RecTaskBlock;        // dropped by ReleaseReferences
    UnicodeString RecName;
    bool RecHasFinalizationItems;
    PRequiredTaskReferencesRecord RecRequiredTaskReferencesHead;
    IdentReg::TDataClassTypeRecord* RecSelfType;   // stored for the loader only
    IPtr<Utils::IValueProvider> RecSelfConstructionVP;
    PPResultCache RecSelfRC;
    PTaskClassRecord RecNext;
};

// Result variables of one Task.AddDependency command.
struct TRequiredTaskReferencesRecord {
    PExecuteStateTaskRecord RecRequiredTaskExecuteState;
    PPResultCache RecResultRC;
    PPResultCache RecTaskInfoRC;
    PRequiredTaskReferencesRecord RecNext;
};

// One task instance of the current run.
struct TExecuteStateTaskRecord {
    PTaskClassRecord RecTaskClass;
    Rtl::TObject* RecInstance;            // nil for the plain instance
    Rtl::TObject* RecSelfObject;
    uint64_t RecSelfSerial;               // tells a freed self object apart
    void* RecTaskInitVariables;
    UnicodeString RecDescription;
    UnicodeString RecHint;
    TTaskKind RecKind;
    PTaskLinkRecord RecRequiredHead, RecRequiredTail;
    PTaskLinkRecord RecRequiredByHead, RecRequiredByTail;
    PExecuteStateTaskRecord RecQueuePrevious, RecQueueNext;
    PExecuteStateTaskRecord RecRootPrevious, RecRootNext;
    PExecuteStateTaskRecord RecNext;
    PExecuteStateTaskRecord RecBucketNext;
    PExecuteStateTaskRecord RecProcessNext;
    int32_t RecSelectedRef;
    int32_t RecFailedRequiredTaskCnt;
    int32_t RecDelayedFinalizationCnt;
    uint32_t RecVisitMark;                // graph walks mark what they have seen
    int32_t RecLevel;                     // below the level of every instance it requires
    int32_t RecNewLevel;                  // a level repair's own, while RecVisitMark is its mark
    Rtl::TDateTime RecSuccessfulExecuteTime;
    TTaskProcessItems RecProcessItems;
    TTaskStatus RecTaskStatus;
    UnicodeString RecFailMessage;         // of the assertion that failed it; cleared when it is no longer failed
};

// Task requires RequiredTask; in Task's required list and RequiredTask's required-by list.
struct TTaskLinkRecord {
    PTaskLinkRecord RecRequiredByNext;
    PTaskLinkRecord RecRequiredNext;
    PExecuteStateTaskRecord RecTask;
    PExecuteStateTaskRecord RecRequiredTask;
    bool RecPropagateFailure;
    TDelayFinalizationKind RecDelayFinalization;
    bool RecTakenPropagateFailureRef;
    bool RecTakenSelectionRef;
};

struct TExecuteStateQueue {
    PExecuteStateTaskRecord RecHead;
    PExecuteStateTaskRecord RecTail;
};

// The state of one run.
struct TExecuteTasksStateRecord {
    IPtr<ITaskExecuteEvents> RecTaskExecuteEvents;
    PExecuteStateTaskRecord RecHead;
    PExecuteStateTaskRecord RecHeadWithInstance;
    TProcessingFase RecProcessingFase;
    PExecuteStateTaskRecord RecRootHead, RecRootTail;
    TExecuteStateQueue RecInQueue;
    TExecuteStateQueue RecDoneQueue;
    int32_t RecFailedRequiredTaskCount;
    int32_t RecTaskWithInstanceCount;
    uint32_t RecTaskWithInstanceCapacity;
    uint32_t RecExecuteStateTaskCount;    // slots of RecExecuteStateTasks
    // Set when a dependency is added to an instance that is prepared already;
    // kept with the run so that nested runs and the managers of libraries see
    // the run's own flag.
    bool RecDirtyOrder;
    uint32_t RecVisitGeneration;
    std::unique_ptr<PExecuteStateTaskRecord[]> RecExecuteStateTasks;
    std::unique_ptr<PExecuteStateTaskRecord[]> RecExecuteStateTasksWithInstance;
};

// What a manager held before a run mapped it.
struct TTaskManagerMappingStateRecord {
    PTaskManagerMappingStateRecord RecNext;
    TTaskManager* RecTaskManager;
    PExecuteTasksStateRecord RecExecuteTasksState;
    uint32_t RecOffset;
};

// A reference slot handed to commands that name a task (see TaskRegister.h).
struct TTaskBindingRecord {
    UnicodeString RecName;
    PTaskClassRecord RecSlot;
    PTaskBindingRecord RecNext;           // next binding of the same name
    PTaskBindingRecord RecNextUnboundTask, RecPreviousUnboundTask;
    PTaskBindingRecord RecReleaseNext;    // the manager's list of all its bindings
};

struct TTaskCategoryRecord {
    PTaskCategoryTaskRecord RecTaskHead, RecTaskTail;
};

struct TTaskCategoryTaskRecord {
    PPTaskClassRecord RecTask;
    TFailureBehaviour RecFailureBehaviour;
    PTaskCategoryTaskRecord RecNext;
};

// ---- allocaters ---------------------------------------------------------------

// Hands out value-initialised records and destroys them when they come back.
template <class R>
class TTypedTaskRecordAllocater : public Utils::TRecordAllocater {
public:
    explicit TTypedTaskRecordAllocater(uint32_t MaxPageSize)
        : TRecordAllocater(sizeof(R), MaxPageSize, Utils::TRecordAlignment::alNativeSize,
                           Utils::TRecordPoolLevel::plGlobal)
    {
    }
    ~TTypedTaskRecordAllocater() override { Clear(); }
    R* NewRecord() { return static_cast<R*>(New()); }

protected:
    void InitializeData(void* Data) override { new (Data) R{}; }
    void FinalizeData(void* Data, bool Clearing) override { static_cast<R*>(Data)->~R(); }
};

#define QUORL_TASK_RECORD_ALLOCATER(Name, Record)                                  \
    class Name : public TTypedTaskRecordAllocater<Record> {                          \
        RTL_CLASS(Name, Utils::TRecordAllocater)                                     \
    public:                                                                          \
        explicit Name(uint32_t MaxPageSize = 16384) : TTypedTaskRecordAllocater(MaxPageSize) {} \
    };
QUORL_TASK_RECORD_ALLOCATER(TTaskClassRecordAllocater, TTaskClassRecord)
QUORL_TASK_RECORD_ALLOCATER(TExecuteStateTaskRecordAllocater, TExecuteStateTaskRecord)
QUORL_TASK_RECORD_ALLOCATER(TExecuteTasksStateRecordAllocater, TExecuteTasksStateRecord)
QUORL_TASK_RECORD_ALLOCATER(TTaskBindingRecordAllocater, TTaskBindingRecord)
QUORL_TASK_RECORD_ALLOCATER(TRequiredTaskReferencesRecordAllocater, TRequiredTaskReferencesRecord)
QUORL_TASK_RECORD_ALLOCATER(TTaskCategoryTaskRecordAllocater, TTaskCategoryTaskRecord)
QUORL_TASK_RECORD_ALLOCATER(TTaskManagerMappingStateRecordAllocater, TTaskManagerMappingStateRecord)
#undef QUORL_TASK_RECORD_ALLOCATER

class TTaskLinkRecordAllocater : public TTypedTaskRecordAllocater<TTaskLinkRecord> {
    RTL_CLASS(TTaskLinkRecordAllocater, Utils::TRecordAllocater)
public:
    explicit TTaskLinkRecordAllocater(uint32_t MaxPageSize = 16384) : TTypedTaskRecordAllocater(MaxPageSize) {}
    PTaskLinkRecord New(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask, bool PropagateFailure,
                        TDelayFinalizationKind DelayFinalization);
};

// A category record owns its entries: releasing it gives them back.
class TTaskCategoryRecordAllocater : public TTypedTaskRecordAllocater<TTaskCategoryRecord> {
    RTL_CLASS(TTaskCategoryRecordAllocater, Utils::TRecordAllocater)
public:
    TTaskCategoryRecordAllocater(TTaskCategoryTaskRecordAllocater& TaskAllocater, uint32_t MaxPageSize = 65536)
        : TTypedTaskRecordAllocater(MaxPageSize), FTaskAllocater(TaskAllocater)
    {
    }
    ~TTaskCategoryRecordAllocater() override { Clear(); }

protected:
    void FinalizeData(void* Data, bool Clearing) override;

private:
    TTaskCategoryTaskRecordAllocater& FTaskAllocater;
};

// The allocaters shared by every task manager, task register and category
// register of a program and its libraries.
struct TTaskAllocaters {
    std::unique_ptr<TTaskCategoryTaskRecordAllocater> RecTaskCategoryTaskRecordAllocater;
    std::unique_ptr<TTaskCategoryRecordAllocater> RecTaskCategoryRecordAllocater;
    std::unique_ptr<TTaskClassRecordAllocater> RecTaskClassRecordAllocater;
    std::unique_ptr<TExecuteTasksStateRecordAllocater> RecExecuteTasksStateRecordAllocater;
    std::unique_ptr<TExecuteStateTaskRecordAllocater> RecExecuteStateTaskRecordAllocater;
    std::unique_ptr<TTaskLinkRecordAllocater> RecTaskLinkRecordAllocater;
    std::unique_ptr<TTaskBindingRecordAllocater> RecTaskBindingRecordAllocater;
    std::unique_ptr<TRequiredTaskReferencesRecordAllocater> RecRequiredTaskReferencesRecordAllocater;

    void Initialize();
    // Frees all eight; the managers and registers that borrowed them must be gone.
    void Finalize();
};

// ---- interfaces ---------------------------------------------------------------

// A task instance whose stored status is failed at the end of a run that
// failed: its task's name, its instance (empty for the plain instance:
// the description the script gave it, else its object's class name) and
// the message of the assertion that failed it (empty when none was given).
struct TFailedTask {
    UnicodeString Name;
    UnicodeString Instance;
    UnicodeString Message;
};
using TFailedTasks = std::vector<TFailedTask>;

// The run-time block of a task. Phase: 0 init, 1 after-init, 2 execute, 3 finalization.
struct ITaskBlock : Rtl::IInterface {
    virtual void ExecutePhase(PExecuteStateTaskRecord Task, uint8_t Phase) = 0;
    virtual void ReleaseTaskInstance(PExecuteStateTaskRecord Task) = 0;
};

// The callbacks of the command that started a run; clearing GoOn winds it down.
struct ITaskExecuteEvents : Rtl::IInterface {
    virtual void AddRootTasks() = 0;
    virtual void BeforeInit(bool& GoOn) = 0;
    virtual void TaskInit(PExecuteStateTaskRecord Task, bool& GoOn) = 0;
    virtual void TaskAfterInit(PExecuteStateTaskRecord Task, bool& GoOn) = 0;
    virtual void AfterInit(bool& GoOn) = 0;
    virtual void Select(bool& GoOn) = 0;
    virtual void BeforeExecute(bool& GoOn) = 0;
    virtual void TaskExecute(PExecuteStateTaskRecord Task, bool& GoOn) = 0;
    virtual void TaskFinalization(PExecuteStateTaskRecord Task, bool& GoOn) = 0;
    virtual void AfterExecute(bool& GoOn) = 0;
    // Once the instances are finalized: a root marked by CountFailure counts
    // as failed (its own status, or a failure reaching it over propagating
    // links). Failed: the instances of the run that failed themselves.
    virtual void RunFailed(const TFailedTasks& Failed) = 0;
    virtual void Done() = 0;
};

struct ITaskExecuteEnumerateTask : Rtl::IInterface {
    virtual void EnumerateTask(PExecuteStateTaskRecord Task, bool& GoOn) = 0;
};

// Every Task argument is an instance record of the current run.
struct ITaskManager : Rtl::IInterface {
    virtual void SetSuccessfulExecuteTime(PExecuteStateTaskRecord Task, Rtl::TDateTime Time) = 0;
    virtual Rtl::TDateTime GetSuccessfulExecuteTime(PExecuteStateTaskRecord Task) = 0;
    virtual void SetDescription(PExecuteStateTaskRecord Task, const UnicodeString& Description) = 0;
    virtual void SetHint(PExecuteStateTaskRecord Task, const UnicodeString& Hint) = 0;
    virtual void SetKind(PExecuteStateTaskRecord Task, TTaskKind Kind) = 0;
    virtual void SetStatus(PExecuteStateTaskRecord Task, TTaskStatus Status) = 0;
    // The message of the failure just stored (a failed assertion's); kept
    // while the task stays failed.
    virtual void SetFailMessage(PExecuteStateTaskRecord Task, const UnicodeString& Message) = 0;
    virtual void UpdateCategoryStatus(PExecuteStateTaskRecord Task) = 0;
    virtual UnicodeString GetDescription(PExecuteStateTaskRecord Task) = 0;
    virtual UnicodeString GetHint(PExecuteStateTaskRecord Task) = 0;
    virtual TTaskStatus GetStatus(PExecuteStateTaskRecord Task) = 0;
    virtual TTaskKind GetKind(PExecuteStateTaskRecord Task) = 0;
    virtual PExecuteStateTaskRecord GetTask(PTaskClassRecord TaskClass, Rtl::TObject* Instance) = 0;
    virtual void AddRequiredTask(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask,
                                 bool PropagateFailure, TDelayFinalizationKind DelayFinalization) = 0;
    virtual void AddRootTask(PExecuteStateTaskRecord Task, bool IgnoreFailure) = 0;
    // A failure of this root makes the run a failed one for the program that
    // runs it (an unattended run's exit status), whether or not it stops the
    // run; ExecuteTasks marks every root whose entry does not say in so many
    // words that its failures are ignored.
    virtual void CountFailure(PExecuteStateTaskRecord Task) = 0;
    virtual void ExcludeRootTask(PExecuteStateTaskRecord Task) = 0;
    virtual void ExecuteTasks(ITaskExecuteEvents* TaskExecuteEvents) = 0;
    virtual void EnumerateTasks(ITaskExecuteEnumerateTask* EnumerateTask) = 0;
    virtual void EnumerateRelatedTasks(PExecuteStateTaskRecord Task, ITaskExecuteEnumerateTask* EnumerateTask,
                                       TTaskEnumerateKind TaskEnumerateKind) = 0;
    virtual PExecuteStateTaskRecord GetRootHead() = 0;
    virtual void SetSelected(PExecuteStateTaskRecord Task, bool Selected) = 0;
    virtual void SetSelectedStateAll(bool State) = 0;
    virtual TSelectedState GetSelectedState(PExecuteStateTaskRecord Task) = 0;
};

// ---- the manager --------------------------------------------------------------

using TTaskManagerArray = std::vector<TTaskManager*>;

// Not counted: the script block that made it owns and frees it.
class TTaskManager : public Utils::TOwnedInterfacedObject, public Utils::IReleaseReferences, public ITaskManager {
    RTL_CLASS(TTaskManager, Utils::TOwnedInterfacedObject)
    RTL_INTERFACES(Utils::TOwnedInterfacedObject, Utils::IReleaseReferences)
public:
    explicit TTaskManager(const TTaskAllocaters& TaskAllocaters);
    ~TTaskManager() override;

    void AddExternalTaskManager(TTaskManager* TaskManager);
    PTaskClassRecord NewTaskClass();
    void SetName(PTaskClassRecord TaskClass, const UnicodeString& Name);
    void SetSelfConstruction(PTaskClassRecord TaskClass, const IPtr<Utils::IValueProvider>& SelfConstructionVP,
                             IdentReg::TDataClassTypeRecord* SelfType, PPResultCache SelfRC);
    PRequiredTaskReferencesRecord AddRequiredTaskReference(PTaskClassRecord TaskClass, PPResultCache ResultRC,
                                                           PPResultCache TaskInfoRC);
    PTaskBindingRecord NewBindingRecord();
    // Maps this manager and, depth-first, its external managers into a run.
    void TaskMapping(PExecuteTasksStateRecord ExecuteTasksState, uint32_t& Count, PTaskManagerMappingStateRecord& Head,
                     TTaskManagerMappingStateRecordAllocater& StateAllocater);

    int32_t TaskCount() const noexcept { return FTaskCount; }
    // Where this manager's classes start in the slot array of the current run.
    int32_t MappingOffset() const noexcept { return FMappingOffset; }
    PTaskClassRecord TaskHead() const noexcept { return FTaskHead; }
    // The current run, nil outside one.
    PExecuteTasksStateRecord ExecuteTasksState() const noexcept { return FExecuteTasksState; }

    // IReleaseReferences
    void ReleaseReferences() override;

    // ITaskManager
    void SetSuccessfulExecuteTime(PExecuteStateTaskRecord Task, Rtl::TDateTime Time) override;
    Rtl::TDateTime GetSuccessfulExecuteTime(PExecuteStateTaskRecord Task) override;
    void SetDescription(PExecuteStateTaskRecord Task, const UnicodeString& Description) override;
    void SetHint(PExecuteStateTaskRecord Task, const UnicodeString& Hint) override;
    void SetKind(PExecuteStateTaskRecord Task, TTaskKind Kind) override;
    void SetStatus(PExecuteStateTaskRecord Task, TTaskStatus Status) override;
    void SetFailMessage(PExecuteStateTaskRecord Task, const UnicodeString& Message) override;
    void UpdateCategoryStatus(PExecuteStateTaskRecord Task) override;
    UnicodeString GetDescription(PExecuteStateTaskRecord Task) override;
    UnicodeString GetHint(PExecuteStateTaskRecord Task) override;
    TTaskStatus GetStatus(PExecuteStateTaskRecord Task) override;
    TTaskKind GetKind(PExecuteStateTaskRecord Task) override;
    PExecuteStateTaskRecord GetTask(PTaskClassRecord TaskClass, Rtl::TObject* Instance) override;
    void AddRequiredTask(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask, bool PropagateFailure,
                         TDelayFinalizationKind DelayFinalization) override;
    void AddRootTask(PExecuteStateTaskRecord Task, bool IgnoreFailure) override;
    void CountFailure(PExecuteStateTaskRecord Task) override;
    void ExcludeRootTask(PExecuteStateTaskRecord Task) override;
    void ExecuteTasks(ITaskExecuteEvents* TaskExecuteEvents) override;
    void EnumerateTasks(ITaskExecuteEnumerateTask* EnumerateTask) override;
    void EnumerateRelatedTasks(PExecuteStateTaskRecord Task, ITaskExecuteEnumerateTask* EnumerateTask,
                               TTaskEnumerateKind TaskEnumerateKind) override;
    PExecuteStateTaskRecord GetRootHead() override;
    void SetSelected(PExecuteStateTaskRecord Task, bool Selected) override;
    void SetSelectedStateAll(bool State) override;
    TSelectedState GetSelectedState(PExecuteStateTaskRecord Task) override;

private:
    struct TWalkFrame {
        PExecuteStateTaskRecord Task;
        PTaskLinkRecord Link;
        bool Flag;
    };

    PExecuteTasksStateRecord RunState() const;
    void StoreStatus(PExecuteStateTaskRecord Task, TTaskStatus Status);
    void InitializationPass(PExecuteTasksStateRecord State, bool& GoOn);
    void PreparationLoop(PExecuteTasksStateRecord State, bool& GoOn);
    void ExecutionPass(PExecuteTasksStateRecord State, bool& GoOn);
    void FinalizationChain(PExecuteTasksStateRecord State, PExecuteStateTaskRecord Task, bool& GoOn);
    void FinalizeInstances(PExecuteTasksStateRecord State, bool& GoOn, std::exception_ptr& FirstException);
    bool CountedFailure(PExecuteTasksStateRecord State) const;
    // The instances of the run whose stored status is failed, in the order they were initialized.
    static TFailedTasks FailedTasks(PExecuteTasksStateRecord State);
    void ReleaseInstances(PExecuteTasksStateRecord State);
    void ReleaseRecord(PExecuteStateTaskRecord Task);
    PExecuteStateTaskRecord GetTaskWithInstance(PExecuteTasksStateRecord State, PTaskClassRecord TaskClass,
                                                uint32_t Index, Rtl::TObject* Instance);
    bool LinkRequired(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask, bool PropagateFailure,
                      TDelayFinalizationKind DelayFinalization, PExecuteStateTaskRecord& Colliding);
    bool Requires(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask);
    void Relevel(PExecuteStateTaskRecord Task, PExecuteStateTaskRecord RequiredTask);
    UnicodeString ChainText(PExecuteStateTaskRecord From, PExecuteStateTaskRecord To, bool Upward);
    uint32_t NextVisitMark();
    void FailureUpdate(PExecuteStateTaskRecord Task);
    void SelectionUpdate(PExecuteStateTaskRecord Task, bool CountReferences);

    int32_t FMappingOffset = 0;
    PExecuteTasksStateRecord FExecuteTasksState = nullptr;
    bool FIsMapped = false;
    TTaskManagerArray FExternalTaskManagers;
    TTaskClassRecordAllocater* FTaskClassRecordAllocater;
    PTaskClassRecord FTaskHead = nullptr;
    int32_t FTaskCount = 0;
    TExecuteTasksStateRecordAllocater* FExecuteTasksStateRecordAllocater;
    TExecuteStateTaskRecordAllocater* FExecuteStateTaskRecordAllocater;
    TTaskLinkRecordAllocater* FTaskLinkRecordAllocater;
    TTaskBindingRecordAllocater* FTaskBindingRecordAllocater;
    PTaskBindingRecord FTaskBindingHead = nullptr;
    TRequiredTaskReferencesRecordAllocater* FRequiredTaskReferencesRecordAllocater;
    // Scratch of the graph walks, kept to spare allocations; the walks call
    // out to nothing, so they never overlap.
    std::vector<TWalkFrame> FWalkStack;
    std::vector<TWalkFrame> FUpwardStack;
    std::vector<PExecuteStateTaskRecord> FMoved;
    std::vector<PExecuteStateTaskRecord> FUpwardMoved;
};

}  // namespace Quorl
