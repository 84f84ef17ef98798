// Task and category registers: case-insensitive name indexes over the hash
// index, binding chains of task references and category entry lists.
#include "Quorl/TaskRegister.h"

#include "Quorl/Exceptions.h"
#include "Quorl/TaskManagerCnst.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Quorl {

using Utils::TUnicodeStrRec;

namespace {

// Tells the hash index how many bytes each data record takes, so every register has to pass its
// own record type; the other parameters keep their defaults.
template <class Record>
Utils::TAbstractHashIndexParamsRecord RegisterParams()
{
    Utils::TAbstractHashIndexParamsRecord p;
    p.RecDataRecordSize = sizeof(Record);
    return p;
}

// The index hands keys around as untyped pointers. Callers pass the address of a string view,
// which has to stay alive until the Find call returns.
const Rtl::UnicodeStringView& Key(const void* Parameter) { return *static_cast<const Rtl::UnicodeStringView*>(Parameter); }

// Writes the class into the slot of each binding in the chain. TaskReference gives out the
// addresses of such slots, so references handed out earlier see the task without being visited.
void FillChain(PTaskBindingRecord Head, PTaskClassRecord TaskClass) noexcept
{
    for (PTaskBindingRecord b = Head; b; b = b->RecNext) b->RecSlot = TaskClass;
}

// Head must not be null. A chain being added may hold several bindings, so its last one has to be
// looked up before it can become the record's tail.
PTaskBindingRecord ChainTail(PTaskBindingRecord Head) noexcept
{
    while (Head->RecNext) Head = Head->RecNext;
    return Head;
}

}  // namespace

// ---- task register ------------------------------------------------------------------

TTaskRegister::TTaskRegister(const TTaskAllocaters& TaskAllocaters, TTaskManager* TaskManager,
                             TTaskRegister* ParentTaskRegister)
    : TAbstractHashIndex(RegisterParams<TTaskRegisterDataRecord>()), FTaskManager(TaskManager),
      FParentTaskRegister(ParentTaskRegister)
{
}

// Clearing has to happen while the object is still a TTaskRegister; in the base destructor,
// virtual calls would no longer reach the FinalizeDataRecord below.
TTaskRegister::~TTaskRegister() { Clear(); }

bool TTaskRegister::Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue)
{
    return Rtl::SameText(TUnicodeStrRec::Get(static_cast<const TTaskRegisterDataRecord*>(DataRecord)->RecName),
                         Key(Parameter));
}

// Has to ignore case just as Compare does: "Build" and "BUILD" count as equal, so they must also
// hash alike or the lookup would miss. DetermineKeyHashValue must give the same value for the same
// name.
uint32_t TTaskRegister::DetermineHashValue(const void* DataRecord)
{
    return Utils::CaseInsensitiveStringHash(
        TUnicodeStrRec::Get(static_cast<const TTaskRegisterDataRecord*>(DataRecord)->RecName));
}

uint32_t TTaskRegister::DetermineKeyHashValue(const void* Parameter)
{
    return Utils::CaseInsensitiveStringHash(Key(Parameter));
}

void TTaskRegister::FinalizeDataRecord(void* DataRecord)
{
    auto* r = static_cast<TTaskRegisterDataRecord*>(DataRecord);
    TUnicodeStrRec::Release(r->RecName);
    r->RecName = nullptr;
}

// The record gets its own string made from the key, since the caller's view may not outlive the
// call. FinalizeDataRecord releases it.
void TTaskRegister::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    TAbstractHashIndex::InitializeData(DataRecord, Parameter, HashValue);
    static_cast<TTaskRegisterDataRecord*>(DataRecord)->RecName = TUnicodeStrRec::Create(Key(Parameter));
}

TTaskRegisterDataRecord* TTaskRegister::FindRecord(Rtl::UnicodeStringView Identifier, bool Create)
{
    void* data = nullptr;
    // Find returns true only for a record that was already there. With Create set, a false result
    // still leaves the new record in data, hence the second condition.
    if (Find(&Identifier, data, Create) || Create) return static_cast<TTaskRegisterDataRecord*>(data);
    return nullptr;
}

// Inserts at the front, so pushing A and then B makes ResolveUnboundTasks visit B first.
void TTaskRegister::PushUnbound(PTaskBindingRecord Binding) noexcept
{
    Binding->RecPreviousUnboundTask = nullptr;
    Binding->RecNextUnboundTask = FUnboundTaskHead;
    if (FUnboundTaskHead) FUnboundTaskHead->RecPreviousUnboundTask = Binding;
    FUnboundTaskHead = Binding;
}

// Without a previous link, the binding is taken off only if it is the head. One that is in no list
// and has null links therefore leaves the list unchanged.
void TTaskRegister::RemoveUnbound(PTaskBindingRecord Binding) noexcept
{
    if (Binding->RecPreviousUnboundTask) Binding->RecPreviousUnboundTask->RecNextUnboundTask = Binding->RecNextUnboundTask;
    else if (FUnboundTaskHead == Binding) FUnboundTaskHead = Binding->RecNextUnboundTask;
    if (Binding->RecNextUnboundTask) Binding->RecNextUnboundTask->RecPreviousUnboundTask = Binding->RecPreviousUnboundTask;
    Binding->RecNextUnboundTask = Binding->RecPreviousUnboundTask = nullptr;
}

PTaskClassRecord TTaskRegister::AddTaskImplementation(Rtl::UnicodeStringView Identifier, const IPtr<ITaskBlock>& TaskBlock)
{
    TTaskRegisterDataRecord* r = FindRecord(Identifier, true);
    // An existing record is not yet a duplicate: TaskReference and AddBinding also create records
    // for names without an implementation. Only a class already set counts.
    if (r->RecTaskClass)
        Rtl::Raise<EXmlTaskManager>(Rtl::Format(STaskAlreadyExists, {UnicodeString(Identifier)}));
    PTaskClassRecord c = FTaskManager->NewTaskClass();
    c->RecTaskBlock = TaskBlock;
    FTaskManager->SetName(c, UnicodeString(Identifier));
    r->RecTaskClass = c;
    if (r->RecBindingHead) {
        FillChain(r->RecBindingHead, c);
        // The list holds the head on behalf of its whole chain, so one removal is enough. If an
        // external register resolved the name before, the head is already out and this changes
        // nothing.
        RemoveUnbound(r->RecBindingHead);
    }
    return c;
}

// Returns the address of a slot, not the class, so a task may be referenced before it is
// implemented. TaskReference for "Build" yields a slot holding null; a later AddTaskImplementation
// for "build" finds the same record and fills that slot. Repeated calls for a name return the
// head's slot again.
PPTaskClassRecord TTaskRegister::TaskReference(Rtl::UnicodeStringView Identifier)
{
    TTaskRegisterDataRecord* r = FindRecord(Identifier, true);
    if (!r->RecBindingHead) {
        PTaskBindingRecord b = FTaskManager->NewBindingRecord();
        b->RecName = UnicodeString(Identifier);
        b->RecSlot = r->RecTaskClass;
        r->RecBindingHead = r->RecBindingTail = b;
        if (!b->RecSlot) PushUnbound(b);
    }
    return &r->RecBindingHead->RecSlot;
}

void TTaskRegister::AddBinding(PTaskBindingRecord Head)
{
    TTaskRegisterDataRecord* r = FindRecord(Head->RecName, true);
    Head->RecNextUnboundTask = Head->RecPreviousUnboundTask = nullptr;
    if (r->RecTaskClass) {
        // The class is known, so the slots are filled at once and the chain need not be kept for
        // later.
        FillChain(Head, r->RecTaskClass);
    } else if (r->RecBindingHead) {
        // The name already has a chain here, so the new one is joined to its end and gets no
        // unbound entry of its own.
        r->RecBindingTail->RecNext = Head;
        r->RecBindingTail = ChainTail(Head);
    } else {
        r->RecBindingHead = Head;
        r->RecBindingTail = ChainTail(Head);
        PushUnbound(Head);
    }
}

// Fills the chain from this register's own implementations and returns false if there is none, so
// the caller can try the next register. The lookup does not create a record.
bool TTaskRegister::ResolveBinding(PTaskBindingRecord Head)
{
    // A name the register only refers to (bound elsewhere, or not at all)
    // is no implementation: binding to it would leave the slots empty.
    TTaskRegisterDataRecord* r = FindRecord(Head->RecName, false);
    if (!r || !r->RecTaskClass) return false;
    FillChain(Head, r->RecTaskClass);
    return true;
}

void TTaskRegister::ResolveUnboundTasks()
{
    for (PTaskBindingRecord b = FUnboundTaskHead, next; b; b = next) {
        // Read before the binding is unlinked: RemoveUnbound clears this link, and the parent's
        // AddBinding reuses it for its own list.
        next = b->RecNextUnboundTask;
        // With a parent, open names move up and this register's external registers are not asked.
        // The parent has to resolve after its children, or the names passed up stay open there.
        if (FParentTaskRegister) {
            RemoveUnbound(b);
            FParentTaskRegister->AddBinding(b);
            continue;
        }
        bool bound = false;
        // Registers are asked in the order they were added, and the first with an implementation
        // wins.
        for (TTaskRegister* external : FExternalRegisters)
            if ((bound = external->ResolveBinding(b))) break;
        // The raise leaves this binding and those not yet visited in the list; the ones resolved
        // before it keep their classes.
        if (!bound) Rtl::Raise<EXmlTaskRegister>(Rtl::Format(STaskNotImplemented, {b->RecName}));
        RemoveUnbound(b);
    }
}

void TTaskRegister::AddExternalRegister(TTaskRegister* TaskRegister) { FExternalRegisters.push_back(TaskRegister); }

// ---- category register ----------------------------------------------------------------

TTaskCategoryRegister::TTaskCategoryRegister(TTaskCategoryRegister* Parent, const TTaskAllocaters& TaskAllocaters)
    : TAbstractHashIndex(RegisterParams<TTaskCategoryRegisterDataRecord>()),
      FTaskCategoryRecordAllocater(TaskAllocaters.RecTaskCategoryRecordAllocater.get()),
      FTaskCategoryTaskRecordAllocater(TaskAllocaters.RecTaskCategoryTaskRecordAllocater.get()), FParent(Parent)
{
}

TTaskCategoryRegister::~TTaskCategoryRegister() { Clear(); }

bool TTaskCategoryRegister::Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue)
{
    return Rtl::SameText(
        TUnicodeStrRec::Get(static_cast<const TTaskCategoryRegisterDataRecord*>(DataRecord)->RecName), Key(Parameter));
}

uint32_t TTaskCategoryRegister::DetermineHashValue(const void* DataRecord)
{
    return Utils::CaseInsensitiveStringHash(
        TUnicodeStrRec::Get(static_cast<const TTaskCategoryRegisterDataRecord*>(DataRecord)->RecName));
}

uint32_t TTaskCategoryRegister::DetermineKeyHashValue(const void* Parameter)
{
    return Utils::CaseInsensitiveStringHash(Key(Parameter));
}

void TTaskCategoryRegister::FinalizeDataRecord(void* DataRecord)
{
    auto* r = static_cast<TTaskCategoryRegisterDataRecord*>(DataRecord);
    TUnicodeStrRec::Release(r->RecName);
    r->RecName = nullptr;
    // The category is null if the record was created but AddDeclaration did not get as far as
    // storing one.
    if (r->RecTaskCategory) FTaskCategoryRecordAllocater->Release(r->RecTaskCategory);
    r->RecTaskCategory = nullptr;
}

void TTaskCategoryRegister::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    TAbstractHashIndex::InitializeData(DataRecord, Parameter, HashValue);
    static_cast<TTaskCategoryRegisterDataRecord*>(DataRecord)->RecName = TUnicodeStrRec::Create(Key(Parameter));
}

PTaskCategoryRecord TTaskCategoryRegister::AddDeclaration(Rtl::UnicodeStringView Name, Rtl::UnicodeStringView Description)
{
    void* data = nullptr;
    // Only this register is checked for duplicates, so a name declared in a parent can be declared
    // again here and then hides the parent's category in GetCategory.
    if (Find(&Name, data, true))
        Rtl::Raise<EXmlTaskManager>(Rtl::Format(SCategoryAlreadyExists, {UnicodeString(Name)}));
    PTaskCategoryRecord c = FTaskCategoryRecordAllocater->NewRecord();
    static_cast<TTaskCategoryRegisterDataRecord*>(data)->RecTaskCategory = c;
    return c;
}

bool TTaskCategoryRegister::FindCategory(Rtl::UnicodeStringView Name, PTaskCategoryRecord& Category)
{
    void* data = nullptr;
    if (!Find(&Name, data, false)) return false;
    Category = static_cast<TTaskCategoryRegisterDataRecord*>(data)->RecTaskCategory;
    return true;
}

// Searches from this register up through its parents, so the nearest declaration wins. External
// registers are not searched; their tasks come in through ImportFromExternalRegisters.
PTaskCategoryRecord TTaskCategoryRegister::GetCategory(Rtl::UnicodeStringView Name)
{
    PTaskCategoryRecord category = nullptr;
    for (TTaskCategoryRegister* r = this; r; r = r->FParent)
        if (r->Count() > 0 && r->FindCategory(Name, category)) return category;
    Rtl::Raise<EXmlTaskManager>(Rtl::Format(SCategoryNotFound, {UnicodeString(Name)}));
}

// Appends at the tail, which keeps the tasks in the order they were added. The entry stores the
// slot address, so the task may still be unbound at this point.
void TTaskCategoryRegister::AddCategoryTask(PTaskCategoryRecord TaskCategory, PPTaskClassRecord TaskReference,
                                            TFailureBehaviour FailureBehaviour)
{
    PTaskCategoryTaskRecord e = FTaskCategoryTaskRecordAllocater->NewRecord();
    e->RecTask = TaskReference;
    e->RecFailureBehaviour = FailureBehaviour;
    if (TaskCategory->RecTaskTail) TaskCategory->RecTaskTail->RecNext = e; else TaskCategory->RecTaskHead = e;
    TaskCategory->RecTaskTail = e;
}

void TTaskCategoryRegister::AddExternalCategoryRegister(TTaskCategoryRegister* CategoryRegister)
{
    FExternalTaskCategoryRegisters.push_back(CategoryRegister);
}

// Appends the tasks of the same-named category from each external register, in the order the
// registers were added; registers without it are skipped. The new entries share the source's slot
// addresses, so the bindings behind them must outlive this category.
void TTaskCategoryRegister::ImportFromExternalRegisters(PTaskCategoryRecord TaskCategory, Rtl::UnicodeStringView Name)
{
    for (TTaskCategoryRegister* external : FExternalTaskCategoryRegisters) {
        PTaskCategoryRecord source = nullptr;
        if (!external->FindCategory(Name, source)) continue;
        // Copy only what the source holds now, should it be the target itself.
        const PTaskCategoryTaskRecord last = source->RecTaskTail;
        for (PTaskCategoryTaskRecord e = source->RecTaskHead; e; e = e->RecNext) {
            AddCategoryTask(TaskCategory, e->RecTask, e->RecFailureBehaviour);
            // If source and target are the same list with entries A and B, copying ends after B
            // and gives A, B, A, B; without the stop, the loop would keep running into its own
            // copies.
            if (e == last) break;
        }
    }
}

}  // namespace Quorl
