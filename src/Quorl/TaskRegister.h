// The load-time registers of task names and task categories. The task
// register maps names to task classes and hands every command that names a
// task a reference slot (PPTaskClassRecord), filled as soon as the task's
// implementation is known: further down the scope, in an enclosing scope
// when the scope ends, or in the first imported library that declares it.
// The category register holds named lists of task references with their
// failure behaviour. Binding records belong to the task manager, so the
// slots stay valid after the registers are gone.
#pragma once
#include <vector>

#include "Quorl/TaskManager.h"
#include "Utils/HashUtils.h"

namespace Quorl {

class TTaskRegister;
class TTaskCategoryRegister;
using TTaskRegisterArray = std::vector<TTaskRegister*>;
using TTaskCategoryRegisterArray = std::vector<TTaskCategoryRegister*>;

struct TTaskRegisterDataRecord {
    Utils::TUnicodeStrRec* RecName;   // one reference
    PTaskClassRecord RecTaskClass;    // nil until implemented
    PTaskBindingRecord RecBindingHead, RecBindingTail;
};

class TTaskRegister : public Utils::TAbstractHashIndex {
    RTL_CLASS(TTaskRegister, Utils::TAbstractHashIndex)
public:
    TTaskRegister(const TTaskAllocaters& TaskAllocaters, TTaskManager* TaskManager, TTaskRegister* ParentTaskRegister);
    ~TTaskRegister() override;

    // Raises EXmlTaskManager "Task "%s" already exists" for a second declaration.
    PTaskClassRecord AddTaskImplementation(Rtl::UnicodeStringView Identifier, const IPtr<ITaskBlock>& TaskBlock);
    // All references to one name in this register share one slot.
    PPTaskClassRecord TaskReference(Rtl::UnicodeStringView Identifier);
    // With a parent, passes the unbound names on to it; without one, binds
    // them through the external registers (the first that knows a name
    // wins) or raises EXmlTaskRegister "Task "%s" is not implemented".
    void ResolveUnboundTasks();
    void AddBinding(PTaskBindingRecord Head);
    bool ResolveBinding(PTaskBindingRecord Head);
    void AddExternalRegister(TTaskRegister* TaskRegister);

    PTaskBindingRecord UnboundTaskHead() const noexcept { return FUnboundTaskHead; }

protected:
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override;
    uint32_t DetermineHashValue(const void* DataRecord) override;
    uint32_t DetermineKeyHashValue(const void* Parameter) override;
    void FinalizeDataRecord(void* DataRecord) override;
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override;

private:
    TTaskRegisterDataRecord* FindRecord(Rtl::UnicodeStringView Identifier, bool Create);
    void PushUnbound(PTaskBindingRecord Binding) noexcept;
    void RemoveUnbound(PTaskBindingRecord Binding) noexcept;

    TTaskRegisterArray FExternalRegisters;
    TTaskManager* FTaskManager;
    PTaskBindingRecord FUnboundTaskHead = nullptr;
    TTaskRegister* FParentTaskRegister;
};

struct TTaskCategoryRegisterDataRecord {
    Utils::TUnicodeStrRec* RecName;   // one reference
    PTaskCategoryRecord RecTaskCategory;
};

class TTaskCategoryRegister : public Utils::TAbstractHashIndex {
    RTL_CLASS(TTaskCategoryRegister, Utils::TAbstractHashIndex)
public:
    TTaskCategoryRegister(TTaskCategoryRegister* Parent, const TTaskAllocaters& TaskAllocaters);
    ~TTaskCategoryRegister() override;

    // Raises EXmlTaskManager "Category with name %s already exists". The
    // description is not kept.
    PTaskCategoryRecord AddDeclaration(Rtl::UnicodeStringView Name, Rtl::UnicodeStringView Description);
    // This register only.
    bool FindCategory(Rtl::UnicodeStringView Name, PTaskCategoryRecord& Category);
    // This register and its parents; EXmlTaskManager "Category with name %s not found".
    PTaskCategoryRecord GetCategory(Rtl::UnicodeStringView Name);
    void AddCategoryTask(PTaskCategoryRecord TaskCategory, PPTaskClassRecord TaskReference,
                         TFailureBehaviour FailureBehaviour);
    void AddExternalCategoryRegister(TTaskCategoryRegister* CategoryRegister);
    // Appends the entries of the same-named categories of the external registers.
    void ImportFromExternalRegisters(PTaskCategoryRecord TaskCategory, Rtl::UnicodeStringView Name);

protected:
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override;
    uint32_t DetermineHashValue(const void* DataRecord) override;
    uint32_t DetermineKeyHashValue(const void* Parameter) override;
    void FinalizeDataRecord(void* DataRecord) override;
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override;

private:
    TTaskCategoryRegisterArray FExternalTaskCategoryRegisters;
    TTaskCategoryRecordAllocater* FTaskCategoryRecordAllocater;
    TTaskCategoryTaskRecordAllocater* FTaskCategoryTaskRecordAllocater;
    TTaskCategoryRegister* FParent;
};

}  // namespace Quorl
