// Locals, frames and routine bodies.
#include "Quorl/LocalsManager.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "CodeEval/ValueProviderClasses.h"
#include "Rtl/StackGuard.h"

namespace Quorl {

using namespace Utils;

namespace {

// Slots are made at load time and keep their addresses; a call changes only the cache pointer
// inside each one. A push builds one pointer per slot in a frame record while it evaluates the
// arguments, then swaps record and slots, so that the record ends up holding the caller's pointers
// for the pop to put back. Variables and input parameters get caches owned by the frame, while
// Result and by-reference parameters borrow the caller's. Task variables re-point the slots
// through a chain of link records instead, each holding its value in itself. Frames on one manager
// must be popped in the reverse order of their pushes.
constexpr uint32_t kMaxPageSize = 16384;

// Result caches start empty (bxNoValue, sNoValue); one given back, or still
// in use when the allocater is cleared, releases its value.
class TResultCacheAllocater final : public TRecordAllocater {
public:
    TResultCacheAllocater()
        : TRecordAllocater(sizeof(TResultCache), kMaxPageSize, TRecordAlignment::alNativeSize, TRecordPoolLevel::plGlobal) {}
    // Clear has to run here: once this destructor has finished, a virtual call no longer reaches
    // the FinalizeData of this class.
    ~TResultCacheAllocater() override { Clear(); }

protected:
    void InitializeData(void* Data) override { new (Data) TResultCache(); }
    void FinalizeData(void* Data, bool) override { ClearResultCache(*static_cast<TResultCache*>(Data)); }
};

class TVariableCacheLinkRecordAllocater final : public TRecordAllocater {
public:
    TVariableCacheLinkRecordAllocater()
        : TRecordAllocater(sizeof(TVariableCacheLinkRecord), kMaxPageSize, TRecordAlignment::alNativeSize,
                           TRecordPoolLevel::plGlobal) {}
    ~TVariableCacheLinkRecordAllocater() override { Clear(); }

protected:
    void InitializeData(void* Data) override { new (Data) TVariableCacheLinkRecord{}; }
    void FinalizeData(void* Data, bool) override
    {
        // The embedded cache is the one thing a link owns; RecTarget and RecSaved point to storage
        // that belongs to others.
        ClearResultCache(static_cast<TVariableCacheLinkRecord*>(Data)->RecResultCache);
    }
};

// Slots need no finalizer: ~TLocalsManager releases their assignment and position, and their
// caches belong to the result cache allocater.
class TLocalsSlotRecordAllocater final : public TRecordAllocater {
public:
    TLocalsSlotRecordAllocater()
        : TRecordAllocater(sizeof(TLocalsSlotRecord), kMaxPageSize, TRecordAlignment::alNativeSize,
                           TRecordPoolLevel::plGlobal) {}

protected:
    // The braces zero the record, so its links, assignment and position start nil, which the list
    // walks and the destructor rely on.
    void InitializeData(void* Data) override { new (Data) TLocalsSlotRecord{}; }
};

[[noreturn]] void RaiseFrameError(std::u16string_view Message) { Rtl::Raise<EXmlProcessItem>(Message); }

std::atomic<int32_t> GMaxCallDepth{2000};
// Counted per thread, whereas the limit above is shared by all threads.
thread_local int32_t TCallDepth = 0;

}  // namespace

TLocalKind ParameterKindToLocalKind(TProcessItemParameterKind Kind) noexcept
{
    // Indexed by the enum's value, so the order must follow TProcessItemParameterKind: pkOutput is
    // 2 and gives lcOutParameter.
    constexpr TLocalKind Kinds[] = {lcResult, lcInParameter, lcOutParameter, lcInOutParameter};
    return Kinds[static_cast<uint8_t>(Kind)];
}

Utils::TParameterKind ParameterKindToParameterKind(TProcessItemParameterKind Kind) noexcept
{
    // pkResult and pkOutput both become pikOutput, so a parameter row alone can't tell a Result
    // from an output parameter; the slot's kind can.
    constexpr Utils::TParameterKind Kinds[] = {pikOutput, pikInput, pikOutput, pikInputOutput};
    return Kinds[static_cast<uint8_t>(Kind)];
}

// ---- TFrameCaches -------------------------------------------------------------------

void TFrameCaches::Assign(size_t Count)
{
    // Eight slots still fit in FInPlace; a ninth moves the whole array to the heap.
    if (Count > kInPlace) {
        FHeap = std::make_unique<PResultCache[]>(Count);
        FData = FHeap.get();
    } else {
        FData = FInPlace;
    }
    // The nil entries let a failed push tell the caches it had prepared from the slots it had not
    // reached.
    std::fill_n(FData, Count, nullptr);
    FSize = Count;
}

// ---- TLocalsManager -------------------------------------------------------------------

TLocalsManager::TLocalsManager()
    : FLocalsSlotRecordAllocater(std::make_unique<TLocalsSlotRecordAllocater>()),
      FResultCacheAllocater(std::make_unique<TResultCacheAllocater>())
{
}

// Frames still kept on FStackTop are popped at the end of the body, while the allocaters, being
// members, still exist to take their caches back.
TLocalsManager::~TLocalsManager()
{
    for (PLocalsSlotRecord s = FLocalsSlotHead; s; s = s->RecNext) {
        if (s->RecAssignmentPI) std::exchange(s->RecAssignmentPI, nullptr)->_Release();
        // Never transferred (a load that failed): nobody else holds it.
        if (PScriptStackInfoRecord position = std::exchange(s->RecInitPosition, nullptr)) {
            // Retaining first makes the manager a holder, so that the release after it is the last
            // one.
            RetainScriptStackInfo(position);
            ReleaseScriptStackInfo(position);
        }
    }
    while (FStackTop) StackPop();
}

PResultCache TLocalsManager::NewResultCache() { return static_cast<PResultCache>(FResultCacheAllocater->New()); }

void TLocalsManager::ReleaseResultCache(PResultCache Cache) noexcept
{
    // Only caches of this manager come here; a failure would be a fault of ours.
    try {
        // The pops that come through here are noexcept and may run while another exception
        // unwinds, so nothing may escape.
        FResultCacheAllocater->Release(Cache);
    } catch (...) {
    }
}

// Each slot's own cache counts too: a routine with one variable, one input parameter and a Result
// reads 3 at rest and 5 inside one call, as the Result borrows its cache.
uint32_t TLocalsManager::UsedResultCaches() const noexcept { return FResultCacheAllocater->UsedRecords(); }

PLocalsSlotRecord TLocalsManager::NewSlot(TLocalKind Kind)
{
    // Both allocations come before any linking, so a failure leaves the list and FCount as they
    // were.
    PResultCache own = NewResultCache();
    auto* slot = static_cast<PLocalsSlotRecord>(FLocalsSlotRecordAllocater->New());
    slot->RecResultCache = own;
    slot->RecLocalKind = Kind;
    // Appending keeps declaration order, and a push matches arguments to slots by that order.
    if (FLocalsSlotTail)
        FLocalsSlotTail->RecNext = slot;
    else
        FLocalsSlotHead = slot;
    FLocalsSlotTail = slot;
    // Must equal the length of the slot list, since it sizes the pointer array of each frame.
    ++FCount;
    return slot;
}

PPResultCache TLocalsManager::AddVariable(const IPtr<CodeEval::ICodeElementServices>& InitialES, bool OptimizeInitial,
                                          TBoxedValueKind VType, TProviderResults AllowedStatusses,
                                          PScriptStackInfoRecord InitPosition)
{
    return AddVariable(InitialES, OptimizeInitial, CodeEval::PlaceOfKind(VType), AllowedStatusses, InitPosition);
}

PPResultCache TLocalsManager::AddVariable(const IPtr<CodeEval::ICodeElementServices>& InitialES, bool OptimizeInitial,
                                          const CodeEval::TPlaceType& Type, TProviderResults AllowedStatusses,
                                          PScriptStackInfoRecord InitPosition)
{
    PLocalsSlotRecord slot = NewSlot(lcVariable);
    if (InitialES) {
        // The assignment gets the address of the slot's pointer, not of a cache, so each run
        // writes to the cache that the current frame has installed.
        IPtr<CodeEval::ICodeElementServices> assignment(
            new CodeEval::TVariableAssignmentProcessItemObject(&slot->RecResultCache, InitialES, Type, AllowedStatusses));
        IPtr<IProcessItem> pi = assignment->GetProcessItem(OptimizeInitial);
        assignment->Release();
        // Detach hands the reference to the slot, which keeps it until the manager is destroyed.
        slot->RecAssignmentPI = pi.Detach();
        slot->RecInitPosition = InitPosition;
        if (FLocalsSlotInitVariableTail)
            FLocalsSlotInitVariableTail->RecNextInitVariable = slot;
        else
            FLocalsSlotInitVariableHead = slot;
        FLocalsSlotInitVariableTail = slot;
    }
    return &slot->RecResultCache;
}

PPResultCache TLocalsManager::AddParameter(TProcessItemParameterKind ParameterKind)
{
    PLocalsSlotRecord slot = NewSlot(ParameterKindToLocalKind(ParameterKind));
    // One numbering for all kinds: an input, an output and a Result added in that order get 0, 1
    // and 2.
    slot->RecParameterIndex = FParameterIndex++;
    return &slot->RecResultCache;
}

PLocalsSlotRecord TLocalsManager::GetTempVariable()
{
    // The free list is a stack, whatever the field's name says: the slot released last is reused
    // first. Its cache is not reset here, so it may still hold an earlier value. A new temporary
    // is an ordinary slot and takes part in each later frame.
    if (PLocalsSlotRecord slot = FTempVariablesSlotTail) {
        FTempVariablesSlotTail = slot->RecTempNext;
        slot->RecTempNext = nullptr;
        return slot;
    }
    return NewSlot(lcVariable);
}

void TLocalsManager::ReleaseTempVariable(PLocalsSlotRecord Slot) noexcept
{
    // Release a slot once per GetTempVariable; a second release in a row would link the slot to
    // itself.
    Slot->RecTempNext = FTempVariablesSlotTail;
    FTempVariablesSlotTail = Slot;
}

void TLocalsManager::TransferInitVariablePI(const TAddInitItem& Add)
{
    while (PLocalsSlotRecord slot = FLocalsSlotInitVariableHead) {
        // The slot leaves the queue before Add runs, so if Add raises, the queue goes on with the
        // next variable.
        FLocalsSlotInitVariableHead = slot->RecNextInitVariable;
        slot->RecNextInitVariable = nullptr;
        if (!FLocalsSlotInitVariableHead) FLocalsSlotInitVariableTail = nullptr;
        // The IPtr takes a reference of its own and the slot keeps the first one. The position is
        // cleared in the slot because Add now owns it.
        Add(IPtr<IProcessItem>(slot->RecAssignmentPI), std::exchange(slot->RecInitPosition, nullptr));
    }
}

void TLocalsManager::TransferInitVariablePI(IProcessItemList& List)
{
    while (PLocalsSlotRecord slot = FLocalsSlotInitVariableHead) {
        // Here the slot leaves the queue only after AddItem has succeeded. Its position is not
        // passed on and stays with the slot until the destructor.
        List.AddItem(IPtr<IProcessItem>(slot->RecAssignmentPI));
        FLocalsSlotInitVariableHead = slot->RecNextInitVariable;
        slot->RecNextInitVariable = nullptr;
    }
    FLocalsSlotInitVariableTail = nullptr;
}

void TLocalsManager::StackPushAndInit(const TParametersInfoArray& ParametersInfo, const TFunctionParameters& Parameters,
                                      const TByRefParameters& ByRefParameters, PPResultCache Result,
                                      TLocalStackRecord& LocalStackRecord, const CodeEval::TPlaceType* ParameterTypes)
{
    // The new frame's caches are prepared in the frame's own record, never in
    // the slots, and arguments are evaluated while every slot still points at
    // the caller's caches: an argument may call this routine again (F(F(x))),
    // pushing and popping a whole frame on these slots meanwhile.
    TFrameCaches& caches = LocalStackRecord.RecLocals;
    caches.Assign(static_cast<size_t>(FCount));
    size_t n = 0;
    try {
        // i walks the parameter rows, k the value arguments and j the by-reference ones. For slots
        // A (in), B (out), C (in) and a variable V, i ends at 3, k at 2 and j at 1.
        size_t i = 0, k = 0, j = 0;
        auto checkRow = [&](TParameterKind Wanted) {
            if (i >= ParametersInfo.size() || ParametersInfo[i].RecParameterKind != Wanted)
                RaiseFrameError(SInvalidParameterTypeSupplied);
        };
        for (PLocalsSlotRecord s = FLocalsSlotHead; s; s = s->RecNext, ++n) {
            switch (s->RecLocalKind) {
            case lcVariable:
                caches[n] = NewResultCache();
                break;
            case lcResult:
                // A body without a Result slot may be called with Result nil. The slot advances
                // none of the counters, so a row describing the Result has to come after those of
                // the other parameters.
                if (!Result) RaiseFrameError(SNoResultTargetSupplied);
                caches[n] = *Result;
                break;
            case lcInParameter: {
                if (k >= Parameters.size()) RaiseFrameError(SNotEnoughParametersSupplied);
                checkRow(pikInput);
                PResultCache rc = NewResultCache();
                // Entered before the argument is evaluated, so that the catch block finds and
                // releases the cache if TakeArgument raises.
                caches[n] = rc;
                // Taken as its type takes a value, so that the body always finds one of its type.
                const TParameterInfo& row = ParametersInfo[i];
                CodeEval::TakeArgument(*Parameters[k], ParameterTypes ? ParameterTypes[i] : CodeEval::PlaceOfKind(row.RecTypeKind),
                                       *rc, row.RecName);
                ++k;
                ++i;
                break;
            }
            case lcOutParameter:
            case lcInOutParameter:
                if (j >= ByRefParameters.size()) RaiseFrameError(SNotEnoughParametersSupplied);
                checkRow(s->RecLocalKind == lcOutParameter ? pikOutput : pikInputOutput);
                // Read before the swap below: in a recursive call this may be the address of one
                // of these very slots, whose pointer is about to change.
                caches[n] = *ByRefParameters[j];
                ++j;
                ++i;
                break;
            }
        }
        // Too few arguments raise inside the loop; a surplus shows only after the last slot has
        // been served.
        if (k != Parameters.size() || j != ByRefParameters.size()) RaiseFrameError(SToMuchParametersSupplied);
    } catch (...) {
        // Only variables and input parameters own their caches; Result and by-reference entries
        // belong to the caller and must not be released.
        n = 0;
        for (PLocalsSlotRecord s = FLocalsSlotHead; s; s = s->RecNext, ++n)
            if (caches[n] && (s->RecLocalKind == lcVariable || s->RecLocalKind == lcInParameter))
                ReleaseResultCache(caches[n]);
        // With size 0, a later StackPop of this record does nothing.
        caches.Clear();
        throw;
    }
    // Nothing can fail any more: the slots take the new caches, the record
    // keeps the caller's.
    n = 0;
    for (PLocalsSlotRecord s = FLocalsSlotHead; s; s = s->RecNext, ++n) std::swap(s->RecResultCache, caches[n]);
}

void TLocalsManager::StackPop(TLocalStackRecord& LocalStackRecord) noexcept
{
    size_t n = 0;
    // New slots go to the tail, so one added since the push has no entry in the record and keeps
    // its cache.
    for (PLocalsSlotRecord s = FLocalsSlotHead; s && n < LocalStackRecord.RecLocals.size(); s = s->RecNext, ++n) {
        // Tests the same two kinds for which the push made caches; for the others, putting the old
        // pointer back is enough.
        if (s->RecLocalKind == lcVariable || s->RecLocalKind == lcInParameter) ReleaseResultCache(s->RecResultCache);
        s->RecResultCache = LocalStackRecord.RecLocals[n];
    }
}

void TLocalsManager::StackPushAndInit(const TParametersInfoArray& ParametersInfo, const TFunctionParameters& Parameters,
                                      const TByRefParameters& ByRefParameters, PPResultCache Result)
{
    auto frame = std::make_unique<TLinkedLocalStackRecord>();
    // The frame is linked only after the push succeeds; if it raises, the unique_ptr frees the
    // frame and FStackTop is unchanged.
    StackPushAndInit(ParametersInfo, Parameters, ByRefParameters, Result, frame->RecLocalStackRecord);
    frame->RecPrevious = FStackTop;
    FStackTop = frame.release();
}

void TLocalsManager::StackPop() noexcept
{
    // Popping without a frame is allowed and does nothing.
    if (!FStackTop) return;
    std::unique_ptr<TLinkedLocalStackRecord> frame(FStackTop);
    FStackTop = frame->RecPrevious;
    StackPop(frame->RecLocalStackRecord);
}

PVariableCacheLinkRecord TLocalsManager::InitTaskVariables()
{
    if (!FLocalsSlotHead) return nullptr;
    // A task has no caller to supply arguments or take a result, so a single slot of another kind
    // refuses the whole set before anything is allocated.
    for (PLocalsSlotRecord s = FLocalsSlotHead; s; s = s->RecNext)
        if (s->RecLocalKind != lcVariable) RaiseFrameError(SNoVariable);
    if (!FVariableCacheLinkRecordAllocater) FVariableCacheLinkRecordAllocater = std::make_unique<TVariableCacheLinkRecordAllocater>();
    PVariableCacheLinkRecord head = nullptr, tail = nullptr;
    try {
        for (PLocalsSlotRecord s = FLocalsSlotHead; s; s = s->RecNext) {
            auto* link = static_cast<PVariableCacheLinkRecord>(FVariableCacheLinkRecordAllocater->New());
            (tail ? tail->RecNext : head) = link;
            tail = link;
            // Only the address is noted in this pass, so a failure on a later record can release
            // the chain without any slot having changed.
            link->RecTarget = &s->RecResultCache;
        }
    } catch (...) {
        ReleaseTaskVariables(head);
        throw;
    }
    // Only now, when nothing can fail any more, are the slots re-pointed.
    for (PVariableCacheLinkRecord link = head; link; link = link->RecNext) {
        link->RecSaved = *link->RecTarget;
        *link->RecTarget = &link->RecResultCache;
    }
    return head;
}

void TLocalsManager::ReleaseTaskVariables(PVariableCacheLinkRecord Variables) noexcept
{
    while (Variables) {
        // Read before the release, after which the record belongs to the allocater again.
        PVariableCacheLinkRecord next = Variables->RecNext;
        try {
            FVariableCacheLinkRecordAllocater->Release(Variables);
        } catch (...) {
        }
        Variables = next;
    }
}

// ---- TProcedureBlockItemList -------------------------------------------------------------

TProcedureBlockItemList::~TProcedureBlockItemList()
{
    if (FLocalsManager) FLocalsManager->_Release();
}

TLocalsManager& TProcedureBlockItemList::LocalsManager()
{
    // A routine that never asks for a manager has no slots, and its calls take the short path in
    // Execute.
    if (!FLocalsManager) {
        FLocalsManager = new TLocalsManager();
        FLocalsManager->_AddRef();
    }
    return *FLocalsManager;
}

void TProcedureBlockItemList::AddParameterDefinition(Rtl::UnicodeStringView Identifier, Rtl::UnicodeStringView TypeName,
                                                     TBoxedValueKind TypeKind, TProcessItemParameterKind ParameterKind,
                                                     const CodeEval::TPlaceType* Type)
{
    // Each name sits in its own heap object held by FTypeNames, so its address stays the same when
    // that vector grows and a row may refer to it.
    auto typeName = std::make_shared<const Rtl::UnicodeString>(TypeName);
    TParameterInfo row{{}, TypeKind, *typeName, ParameterKindToParameterKind(ParameterKind), pmRequired};
    FTypeNames.push_back(std::move(typeName));
    FParameterDefinitions.Add(row, Rtl::UnicodeString(Identifier));
    // Added in step with the definitions: a push uses one index for both a parameter's row and its
    // type.
    FParameterTypes.push_back(Type ? *Type : CodeEval::PlaceOfKind(TypeKind));
}

// Relaxed order is enough because the limit guards no other data; another thread may just see a
// new limit a little later.
int32_t TProcedureBlockItemList::MaxCallDepth() noexcept { return GMaxCallDepth.load(std::memory_order_relaxed); }
void TProcedureBlockItemList::SetMaxCallDepth(int32_t Depth) noexcept { GMaxCallDepth.store(Depth, std::memory_order_relaxed); }
int32_t TProcedureBlockItemList::CallDepth() noexcept { return TCallDepth; }

void TProcedureBlockItemList::Execute(const TFunctionParameters& Parameters, const TByRefParameters& ByRefParameters,
                                      PPResultCache Result)
{
    // With a limit of 2000, two thousand levels can run and the call that would be the next one
    // raises.
    if (TCallDepth >= MaxCallDepth()) Rtl::Raise<Rtl::EStackOverflow>(Rtl::SStackOverflow);
    // Calls nested in arguments are not counted as levels, so the thread's stack is checked as
    // well.
    Rtl::CheckStack();
    // A level is counted only once the arguments are evaluated: a call
    // pending in its own argument (Add1(Rec(N - 1))) is no level yet.
    struct TDepth {
        TDepth() noexcept { ++TCallDepth; }
        ~TDepth() { --TCallDepth; }
    };
    if (!FLocalsManager) {
        TDepth depth;
        Execute();
        return;
    }
    // Kept alive for the call, should the body release the routine.
    IPtr<IProcessBlock> self(this);
    // Declared after self and before pop and depth: on the way out the level is uncounted first,
    // then the frame is popped, and the routine is let go last, since the pop still needs its
    // manager.
    TLocalStackRecord frame;
    FLocalsManager->StackPushAndInit(FParameterDefinitions, Parameters, ByRefParameters, Result, frame, FParameterTypes.data());
    // Built only after the push has succeeded, because a failed push has already cleaned up after
    // itself. From here on the frame is popped even when the body raises.
    struct TPop {
        TLocalsManager& Manager;
        TLocalStackRecord& Frame;
        ~TPop() { Manager.StackPop(Frame); }
    } pop{*FLocalsManager, frame};
    TDepth depth;
    Execute();
}

}  // namespace Quorl
