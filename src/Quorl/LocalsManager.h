// Script variables and routine bodies. A routine's variables and parameters
// live in slots of a TLocalsManager; compiled items hold the address of a
// slot's current cache pointer (PPResultCache), and each call pushes a frame
// that points every slot at fresh or caller-supplied caches and pops it
// afterwards, so that recursive and nested calls never share values. No slot
// is ever nil: outside any frame a slot points at an empty cache of its own.
// TProcedureBlockItemList is the callable body (IProcessBlock) of a routine;
// its calls are bounded in depth so that runaway recursion raises
// EStackOverflow long before the thread's stack runs out.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CodeEval/ExpressionInterfaces.h"
#include "CodeEval/PlaceTypes.h"
#include "Quorl/BaseProcessItems.h"
#include "Utils/RecordAllocationUtils.h"

namespace Quorl {

using IdentReg::IProcessBlock;
using IdentReg::TByRefParameters;
using IdentReg::TFunctionParameters;
using Utils::PPResultCache;
using Utils::PResultCache;
using Utils::TResultCache;

enum class TLocalKind : uint8_t { lcVariable, lcResult, lcInParameter, lcOutParameter, lcInOutParameter };
using enum TLocalKind;

// The loader's parameter kinds.
enum class TProcessItemParameterKind : uint8_t { pkResult, pkInput, pkOutput, pkInputOutput };
using enum TProcessItemParameterKind;

TLocalKind ParameterKindToLocalKind(TProcessItemParameterKind Kind) noexcept;
Utils::TParameterKind ParameterKindToParameterKind(TProcessItemParameterKind Kind) noexcept;

// One slot. RecResultCache comes first: the slot's address is the
// PPResultCache that compiled items hold.
struct TLocalsSlotRecord {
    PResultCache RecResultCache;
    TLocalKind RecLocalKind;
    int32_t RecParameterIndex;
    TLocalsSlotRecord* RecNext;             // slot list, in declaration order
    TLocalsSlotRecord* RecNextInitVariable; // queue of variables with an initial value
    IProcessItem* RecAssignmentPI;          // one reference, released by the manager
    PScriptStackInfoRecord RecInitPosition; // the declaration's place, until the assignment is transferred
    TLocalsSlotRecord* RecTempNext;         // free list of temporary slots
};
using PLocalsSlotRecord = TLocalsSlotRecord*;

// One cache per slot, held in place for routines of up to eight locals, so
// that an ordinary call allocates no array.
class TFrameCaches {
public:
    TFrameCaches() noexcept = default;
    TFrameCaches(const TFrameCaches&) = delete;
    TFrameCaches& operator=(const TFrameCaches&) = delete;

    // Count entries, each nil.
    void Assign(size_t Count);
    void Clear() noexcept { FSize = 0; }
    size_t size() const noexcept { return FSize; }
    PResultCache& operator[](size_t Index) noexcept { return FData[Index]; }

private:
    static constexpr size_t kInPlace = 8;
    PResultCache FInPlace[kInPlace];
    std::unique_ptr<PResultCache[]> FHeap;
    PResultCache* FData = FInPlace;
    size_t FSize = 0;
};

// The caches the slots pointed at before a push (while the push prepares
// the frame: the caches the slots will point at).
struct TLocalStackRecord {
    TFrameCaches RecLocals;
};
struct TLinkedLocalStackRecord {
    TLocalStackRecord RecLocalStackRecord;
    TLinkedLocalStackRecord* RecPrevious;
};

// One variable of a task instance: the value itself and the slot it serves.
struct TVariableCacheLinkRecord {
    TResultCache RecResultCache;
    PPResultCache RecTarget;
    PResultCache RecSaved;
    TVariableCacheLinkRecord* RecNext;
};
using PVariableCacheLinkRecord = TVariableCacheLinkRecord*;

class TLocalsManager : public Rtl::TInterfacedObject {
    RTL_CLASS(TLocalsManager, Rtl::TInterfacedObject)
public:
    TLocalsManager();
    ~TLocalsManager() override;

    // Load time. With InitialES, an assignment of it to the new slot is
    // made and queued for TransferInitVariablePI, with the declaration's
    // place when there is one (a record nobody holds yet; the manager keeps
    // it until the transfer).
    PPResultCache AddVariable(const IPtr<CodeEval::ICodeElementServices>& InitialES, bool OptimizeInitial,
                              Utils::TBoxedValueKind VType, Utils::TProviderResults AllowedStatusses,
                              PScriptStackInfoRecord InitPosition = nullptr);
    // The same for a variable whose type says more than its kind.
    PPResultCache AddVariable(const IPtr<CodeEval::ICodeElementServices>& InitialES, bool OptimizeInitial,
                              const CodeEval::TPlaceType& Type, Utils::TProviderResults AllowedStatusses,
                              PScriptStackInfoRecord InitPosition = nullptr);
    PPResultCache AddParameter(TProcessItemParameterKind ParameterKind);
    PLocalsSlotRecord GetTempVariable();
    void ReleaseTempVariable(PLocalsSlotRecord Slot) noexcept;
    bool HasVariablesToInit() const noexcept { return FLocalsSlotInitVariableHead != nullptr; }
    // Appends the queued initial-value assignments to List and empties the queue.
    void TransferInitVariablePI(IProcessItemList& List);
    // The same through Add, which gets each assignment with its declaration's
    // place (nil without one) and takes the place over as a loader's
    // AddProcessItem does, so that an error names the declaration.
    using TAddInitItem = std::function<void(const IPtr<IProcessItem>& Item, PScriptStackInfoRecord Position)>;
    void TransferInitVariablePI(const TAddInitItem& Add);

    // Run time: a frame held by the caller. A failed push leaves every slot
    // as it was and keeps no cache. ParameterTypes, one per row when given,
    // say what each Input parameter takes: its argument is taken as a place
    // of that type takes a value, or refused naming the parameter.
    void StackPushAndInit(const Utils::TParametersInfoArray& ParametersInfo, const TFunctionParameters& Parameters,
                          const TByRefParameters& ByRefParameters, PPResultCache Result,
                          TLocalStackRecord& LocalStackRecord, const CodeEval::TPlaceType* ParameterTypes = nullptr);
    void StackPop(TLocalStackRecord& LocalStackRecord) noexcept;
    // The same with the frame kept here (a library between its parts).
    void StackPushAndInit(const Utils::TParametersInfoArray& ParametersInfo, const TFunctionParameters& Parameters,
                          const TByRefParameters& ByRefParameters, PPResultCache Result);
    void StackPop() noexcept;

    // The variables of one task instance; nil without slots.
    PVariableCacheLinkRecord InitTaskVariables();
    void ReleaseTaskVariables(PVariableCacheLinkRecord Variables) noexcept;

    int32_t Count() const noexcept { return FCount; }
    // Caches handed out and not yet returned (the outermost ones included).
    uint32_t UsedResultCaches() const noexcept;

private:
    PLocalsSlotRecord NewSlot(TLocalKind Kind);
    PResultCache NewResultCache();
    void ReleaseResultCache(PResultCache Cache) noexcept;

    int32_t FCount = 0;
    PLocalsSlotRecord FLocalsSlotHead = nullptr;
    PLocalsSlotRecord FLocalsSlotTail = nullptr;
    PLocalsSlotRecord FLocalsSlotInitVariableHead = nullptr;
    PLocalsSlotRecord FLocalsSlotInitVariableTail = nullptr;
    PLocalsSlotRecord FTempVariablesSlotTail = nullptr;
    std::unique_ptr<Utils::TRecordAllocater> FLocalsSlotRecordAllocater;
    int32_t FParameterIndex = 0;
    std::unique_ptr<Utils::TRecordAllocater> FResultCacheAllocater;
    TLinkedLocalStackRecord* FStackTop = nullptr;
    std::unique_ptr<Utils::TRecordAllocater> FVariableCacheLinkRecordAllocater;
};

// The body of a script routine: a top list in which only Exit is allowed,
// callable with arguments through IProcessBlock.
class TProcedureBlockItemList : public TProcessItemList, public IProcessBlock {
    RTL_CLASS(TProcedureBlockItemList, TProcessItemList)
    RTL_INTERFACES(TProcessItemList, IProcessBlock)
public:
    TProcedureBlockItemList() noexcept : TProcessItemList(nullptr) {}
    ~TProcedureBlockItemList() override;

    // Type: what the parameter takes, where its type says more than TypeKind
    // (an enumeration, a class); by default a place of TypeKind.
    void AddParameterDefinition(Rtl::UnicodeStringView Identifier, Rtl::UnicodeStringView TypeName,
                                Utils::TBoxedValueKind TypeKind, TProcessItemParameterKind ParameterKind,
                                const CodeEval::TPlaceType* Type = nullptr);
    Utils::TParametersInfoArray GetParameterDefinitions() override { return FParameterDefinitions; }
    // What each parameter takes, in the order of the definitions.
    const std::vector<CodeEval::TPlaceType>& ParameterTypes() const noexcept { return FParameterTypes; }
    // The kind a function's Result holds; bxVariant for any.
    Utils::TBoxedValueKind ResultKind() const noexcept { return FResultKind; }
    void SetResultKind(Utils::TBoxedValueKind Kind) noexcept { FResultKind = Kind; }
    // Made on first use.
    TLocalsManager& LocalsManager();
    bool HasLocalsManager() const noexcept { return FLocalsManager != nullptr; }

    using TProcessItemList::Execute;
    // One call: push a frame, run the list, pop the frame in any case.
    // Without a locals manager the arguments are ignored.
    void Execute(const TFunctionParameters& Parameters, const TByRefParameters& ByRefParameters,
                 PPResultCache Result) override;

    // What names the routine to a script's author ("the function F"), empty
    // when nothing does.
    const Rtl::UnicodeString& RoutineName() const noexcept { return FRoutineName; }
    void SetRoutineName(Rtl::UnicodeString Name) { FRoutineName = std::move(Name); }

    // Routine calls nested deeper than this on one thread raise EStackOverflow.
    static int32_t MaxCallDepth() noexcept;
    static void SetMaxCallDepth(int32_t Depth) noexcept;
    // Routine calls running on this thread.
    static int32_t CallDepth() noexcept;

protected:
    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed) override { Allowed = FlowControl == fcExit; }

private:
    TLocalsManager* FLocalsManager = nullptr;   // one reference
    Utils::TParametersInfoArray FParameterDefinitions;
    std::vector<CodeEval::TPlaceType> FParameterTypes;
    Utils::TBoxedValueKind FResultKind = Utils::bxVariant;
    std::vector<std::shared_ptr<const Rtl::UnicodeString>> FTypeNames;
    Rtl::UnicodeString FRoutineName;
};

}  // namespace Quorl
