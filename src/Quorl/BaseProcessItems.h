// The execution contract every script command builds on: the process-item
// bases (plain, with an optional Condition, breakable block, loop, block,
// flow-control item), the ordered lists that hold commands, and the
// flow-control protocol through which Break, Continue, Exit and the re-raise
// travel from the command that asks to the construct that answers. Flow
// control is reached through uncounted faces (TFlowControlFace), so holding
// one never keeps an item or a list alive.
#pragma once
#include <atomic>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "CodeEval/RequestFailures.h"
#include "IdentReg/ProcessFlowControl.h"
#include "Quorl/Exceptions.h"
#include "Quorl/ScriptStackTrace.h"
#include "Rtl/StackGuard.h"
#include "Utils/SysUtils.h"
#include "Utils/VarRecUtils.h"

namespace Quorl {

using IdentReg::IProcessFlowControl;
using IdentReg::IProcessItemList;
using IdentReg::TExecuteKind;
using IdentReg::TFlowControl;
using Rtl::IPtr;
using Utils::IProcessItem;
using Utils::IValueProvider;
using namespace IdentReg;   // the fc.. and ek.. values

// Set once the run is cut off at the program's end: from then on no further
// command starts, and the thread that would run one waits for the end.
extern constinit std::atomic<bool> CommandsStopped;
// Sets CommandsStopped; it stays set for the life of the process.
void StopCommands() noexcept;
// Where a command would have started after StopCommands: never returns.
[[noreturn]] void WaitWithCommandsStopped() noexcept;

// What a conditional item hands out when a condition is attached.
struct IConditionalProcessItem : IProcessItem {};

// Raises EXmlProcessItem "%s: error acquiring %s" with Item's class name;
// Cause, when given, follows on a line of its own.
[[noreturn]] void RaiseErrorAcquiring(const Rtl::TObject& Item, std::u16string_view AttributeName,
                                      std::u16string_view Cause = {});
// Raises EOutOfMemory "Out of memory" in place of a failed allocation
// (std::bad_alloc) of a running command, so that the script's handlers see
// it as they see any error.
[[noreturn]] void RaiseOutOfMemory();
// The same with the cause of Provider's answer Status to a request for Needed.
[[noreturn]] void RaiseErrorAcquiring(const Rtl::TObject& Item, std::u16string_view AttributeName,
                                      IValueProvider& Provider, Utils::TProviderResult Status,
                                      Utils::TBoxedValueKind Needed);
// Asks Provider for Value; any answer but sOk raises "error acquiring" Name
// with its cause.
template <class T>
void Acquire(IValueProvider& Provider, T& Value, const Rtl::TObject& Item, std::u16string_view Name)
{
    const Utils::TProviderResult status = Provider.GetValue(Value);
    if (status != Utils::sOk) [[unlikely]]
        RaiseErrorAcquiring(Item, Name, Provider, status, CodeEval::RequestedKindOf<T>);
}
// A number asked for as a signed 64-bit value that must lie in Low..High;
// anything else raises "error acquiring" Name with its cause.
int64_t AcquireInRange(IValueProvider& Provider, int64_t Low, int64_t High, const Rtl::TObject& Item,
                       std::u16string_view Name);
// The same for 0..4294967295.
inline uint32_t AcquireUInt32(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    return static_cast<uint32_t>(AcquireInRange(Provider, 0, UINT32_MAX, Item, Name));
}
// The live object of class Class (or a descendant) that Provider gives;
// nil, a freed object and one of another class raise "error acquiring"
// Name with their cause.
Rtl::TObject& AcquireObject(IValueProvider& Provider, Rtl::TClass Class, const Rtl::TObject& Item,
                            std::u16string_view Name);
// "a TList where a TStringList is needed": an object of class Given where
// one of class Needed goes.
Rtl::UnicodeString ClassWhereNeeded(std::u16string_view Given, std::u16string_view Needed);
// Evaluates a Condition: anything but sOk (data loss included) raises
// "error acquiring Condition" with Sender's class name.
bool ConditionHolds(IValueProvider& ConditionVP, const Rtl::TObject& Sender);

// The kind a list records for a request (table of the protocol).
constexpr TExecuteKind FlowControlExecuteKind(TFlowControl FlowControl) noexcept
{
    constexpr TExecuteKind Kinds[] = {ekBreak, ekBreakExit, ekBreakContinue, exReRaiseException};
    return Kinds[static_cast<uint8_t>(FlowControl)];
}

// The request a list's kind records (ekNormal records none).
constexpr TFlowControl RequestOfExecuteKind(TExecuteKind Kind) noexcept
{
    constexpr TFlowControl Requests[] = {fcBreak, fcBreak, fcContinue, fcExit, fcReRaiseException};
    return Requests[static_cast<uint8_t>(Kind)];
}

// An uncounted flow-control interface of Owner that forwards to two of its
// member functions. Intf is IProcessFlowControl or an interface derived from it.
template <class Owner, void (Owner::*Request)(TFlowControl), void (Owner::*Allowed)(TFlowControl, bool&),
          class Intf = IProcessFlowControl>
class TFlowControlFace final : public Intf {
public:
    explicit TFlowControlFace(Owner& AOwner) noexcept : FOwner(AOwner) {}
    TFlowControlFace(const TFlowControlFace&) = delete;
    TFlowControlFace& operator=(const TFlowControlFace&) = delete;

    Rtl::HRESULT QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept override
    {
        if (iid == Intf::IID || iid == IProcessFlowControl::IID || iid == Rtl::IInterface::IID) {
            *obj = static_cast<Intf*>(this);
            return Rtl::S_OK;
        }
        *obj = nullptr;
        return Rtl::E_NOINTERFACE;
    }
    int32_t _AddRef() noexcept override { return -1; }
    int32_t _Release() noexcept override { return -1; }
    void FlowControlRequest(TFlowControl FlowControl) override { (FOwner.*Request)(FlowControl); }
    void FlowControlAllowed(TFlowControl FlowControl, bool& AAllowed) override { (FOwner.*Allowed)(FlowControl, AAllowed); }

private:
    Owner& FOwner;
};

// The answers of a loop or breakable block to its lists: Break and Continue
// are its own, Exit and the re-raise go on to Owner.
void BreakableAllowed(IProcessFlowControl* Owner, TFlowControl FlowControl, bool& Allowed);
void BreakableRequest(IProcessFlowControl* Owner, TFlowControl FlowControl);

// ---- items -------------------------------------------------------------------

class TBaseConditionalProcessItem;

class TBaseProcessItem : public Rtl::TInterfacedObject, public IProcessItem {
    RTL_CLASS(TBaseProcessItem, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessItem)
public:
    // No condition on this path.
    void Execute() override { InternalExecute(); }
    IPtr<IProcessItem> AsProcessItem() noexcept { return IPtr<IProcessItem>(this); }
    // The item as one that takes a Condition, without a dynamic cast.
    virtual TBaseConditionalProcessItem* AsConditional() noexcept { return nullptr; }

protected:
    virtual void InternalExecute() = 0;
};

// A command with an optional Condition attribute.
class TBaseConditionalProcessItem : public TBaseProcessItem {
    RTL_CLASS(TBaseConditionalProcessItem, TBaseProcessItem)
public:
    TBaseConditionalProcessItem() noexcept : FConditionalFace(*this) {}

    // What the loader adds: the plain item without a condition, else the
    // conditional face with ConditionVP stored (replacing an earlier one).
    virtual IPtr<IProcessItem> ProcessItemInt(const IPtr<IValueProvider>& ConditionVP);
    TBaseConditionalProcessItem* AsConditional() noexcept final { return this; }

protected:
    IPtr<IValueProvider> FConditionVP;

private:
    // Counted through the item: it keeps the item alive.
    class TConditionalFace final : public IConditionalProcessItem {
    public:
        explicit TConditionalFace(TBaseConditionalProcessItem& Owner) noexcept : FOwner(Owner) {}
        Rtl::HRESULT QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept override { return FOwner.QueryInterface(iid, obj); }
        int32_t _AddRef() noexcept override { return FOwner._AddRef(); }
        int32_t _Release() noexcept override { return FOwner._Release(); }
        void Execute() override;

    private:
        TBaseConditionalProcessItem& FOwner;
    };
    TConditionalFace FConditionalFace;
};

// Runs an item that has no condition of its own only when ConditionVP holds.
class TMakeConditionalProcessItem : public Rtl::TInterfacedObject, public IProcessItem {
    RTL_CLASS(TMakeConditionalProcessItem, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessItem)
public:
    TMakeConditionalProcessItem(const IPtr<IValueProvider>& ConditionVP, const IPtr<IProcessItem>& ProcessItem)
        : FConditionVP(ConditionVP), FProcessItem(ProcessItem) {}
    void Execute() override;

private:
    IPtr<IValueProvider> FConditionVP;
    IPtr<IProcessItem> FProcessItem;
};

// What a loader adds for an item with an optional condition: a conditional
// item's ProcessItemInt, else the item, wrapped when a condition is given.
IPtr<IProcessItem> ProcessItemWithCondition(const IPtr<IProcessItem>& Item, const IPtr<IValueProvider>& ConditionVP);

// ---- lists ---------------------------------------------------------------------

class TProcessItemList : public Rtl::TInterfacedObject, public IProcessItemList, public Utils::IReleaseReferences {
    RTL_CLASS(TProcessItemList, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessItemList, Utils::IReleaseReferences)
public:
    // ProcessFlowControl: the owner's, nullptr for a list without owner.
    explicit TProcessItemList(IProcessFlowControl* ProcessFlowControl) noexcept
        : FProcessFlowControl(ProcessFlowControl), FFace(*this) {}
    ~TProcessItemList() override;

    void AddItem(const IPtr<IProcessItem>& Item) override;
    // The same with the command's place in its script, told by an
    // exception that leaves the item.
    void AddItem(const IPtr<IProcessItem>& Item, PScriptStackInfoRecord Position);
    IProcessFlowControl* GetProcessFlowControl() override { return &FFace; }

    // Runs the items until one makes a request; answers the kind recorded.
    TExecuteKind Execute()
    {
        // Every block, loop body, routine body and task section runs a list.
        Rtl::CheckStack();
        TRun run(*this);
        return RunItems();
    }
    // Releases every item; the capacity stays. Items of lists freed meanwhile
    // are released one after another, never nested along their nesting.
    // While the list runs, the items are only taken out: they are released
    // when its outermost run ends, so the running item stays alive.
    void Clear() noexcept;
    void ReleaseReferences() override { Clear(); }

    int32_t Count() const noexcept { return FCount; }
    TExecuteKind ExecuteKind() const noexcept { return FExecuteKind; }

protected:
    virtual void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    virtual void FlowControlRequest(TFlowControl FlowControl);

    int32_t FCount = 0;
    std::vector<IPtr<IProcessItem>> FProcessItemArray;
    TExecuteKind FExecuteKind = ekNormal;
    IProcessFlowControl* FProcessFlowControl;

private:
    struct TRun;

public:
    // The runs of a loop's body, one per pass, inside one run of the list
    // that lasts as long as this object: the stack is checked and the kind
    // saved once for all the passes.
    class TPasses;

private:
    TExecuteKind RunItems()
    {
        FExecuteKind = ekNormal;
        const int32_t count = FCount;
        int32_t i = 0;
        // The items are called through the list's own references: a Clear
        // while the list runs keeps them alive.
        try {
            for (; i < count && FExecuteKind == ekNormal; ++i) {
                if (CommandsStopped.load(std::memory_order_relaxed)) [[unlikely]]
                    WaitWithCommandsStopped();
                if (IProcessItem* item = FProcessItemArray[i].get()) item->Execute();
            }
        } catch (const std::bad_alloc&) {
            RaiseOutOfMemory(i);
        } catch (...) {
            NoteRaisingItem(i);
            throw;
        }
        return FExecuteKind;
    }
    // Within a handler: marks the exception with item Index's place.
    void NoteRaisingItem(int32_t Index) const noexcept;
    // Within the handler of a failed allocation of item Index.
    [[noreturn]] void RaiseOutOfMemory(int32_t Index) const;

    // One run: the kind is saved and restored, so that a run of the list
    // inside itself (a recursive routine) leaves the outer run's kind as it
    // found it; the items cleared meanwhile go when the outermost run ends.
    struct TRun {
        TProcessItemList& List;
        TExecuteKind Saved;
        explicit TRun(TProcessItemList& AList) noexcept : List(AList), Saved(AList.FExecuteKind) { ++List.FRunning; }
        ~TRun()
        {
            List.FExecuteKind = Saved;
            if (--List.FRunning == 0 && List.FClearedWhileRunning) [[unlikely]]
                List.ReleaseClearedWhileRunning();
        }
    };
    static void ReleaseItems(std::vector<IPtr<IProcessItem>>& Items, size_t Count) noexcept;
    void ReleaseClearedWhileRunning() noexcept;

    // Places of the items by index, kept through a Clear until overwritten.
    std::vector<TCommandPlace> FPositions;
    int32_t FRunning = 0;   // runs of this list under way, nested ones included
    std::unique_ptr<std::vector<IPtr<IProcessItem>>> FClearedWhileRunning;

    TFlowControlFace<TProcessItemList, &TProcessItemList::FlowControlRequest, &TProcessItemList::FlowControlAllowed> FFace;
};

class TProcessItemList::TPasses {
public:
    explicit TPasses(TProcessItemList& List) : FRun(List) { Rtl::CheckStack(); }
    TPasses(const TPasses&) = delete;
    TPasses& operator=(const TPasses&) = delete;
    // One pass: answers the kind it ended with.
    TExecuteKind Run() { return FRun.List.RunItems(); }

private:
    TRun FRun;
};

// The list a command keeps for its inner commands: not counted, freed by the
// command that made it.
class TOwnedProcessItemList : public TProcessItemList {
    RTL_CLASS(TOwnedProcessItemList, TProcessItemList)
public:
    using TProcessItemList::TProcessItemList;
    int32_t _AddRef() noexcept override { return -1; }
    int32_t _Release() noexcept override { return -1; }
};
using TOwnedProcessItemListPtr = std::unique_ptr<TOwnedProcessItemList>;

// The top lists: a library's initialisation or finalisation part, and the
// program's main list. Only Exit is allowed in them, and requests end there.
class TProgramBlockItemList : public TProcessItemList {
    RTL_CLASS(TProgramBlockItemList, TProcessItemList)
public:
    TProgramBlockItemList() noexcept : TProcessItemList(nullptr) {}

protected:
    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed) override { Allowed = FlowControl == fcExit; }
};

class TProcessBlockItemList : public TProcessItemList {
    RTL_CLASS(TProcessBlockItemList, TProcessItemList)
public:
    TProcessBlockItemList() noexcept : TProcessItemList(nullptr) {}

protected:
    void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed) override { Allowed = FlowControl == fcExit; }
};

// ---- items with inner lists ------------------------------------------------------

// Sees the requests of its inner lists and passes them all on; descendants
// choose which face their lists get.
class TAbstractFlowControlProcessItem : public TBaseProcessItem {
    RTL_CLASS(TAbstractFlowControlProcessItem, TBaseProcessItem)
public:
    explicit TAbstractFlowControlProcessItem(IProcessFlowControl* AProcessFlowControl) noexcept
        : FProcessFlowControl(AProcessFlowControl), FFace(*this) {}
    IProcessFlowControl* ProcessFlowControl() noexcept { return &FFace; }

protected:
    virtual void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    virtual void FlowControlRequest(TFlowControl FlowControl);

    IProcessFlowControl* FProcessFlowControl;

private:
    TFlowControlFace<TAbstractFlowControlProcessItem, &TAbstractFlowControlProcessItem::FlowControlRequest,
                     &TAbstractFlowControlProcessItem::FlowControlAllowed>
        FFace;
};

// A block a Break leaves: Break and Continue end here, Exit and the re-raise
// go on to the owner.
class TConditionalBreakableBlockProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TConditionalBreakableBlockProcessItem, TBaseConditionalProcessItem)
public:
    explicit TConditionalBreakableBlockProcessItem(IProcessFlowControl* ProcessFlowControl);
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }

protected:
    void InternalExecute() override;
    virtual void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    void FlowControlRequest(TFlowControl FlowControl);

    TOwnedProcessItemListPtr FInnerProcessItems;
    IProcessFlowControl* FProcessFlowControl;

private:
    TFlowControlFace<TConditionalBreakableBlockProcessItem, &TConditionalBreakableBlockProcessItem::FlowControlRequest,
                     &TConditionalBreakableBlockProcessItem::FlowControlAllowed>
        FFace;
};

// The base of loops: Break and Continue end here, Exit and the re-raise go
// on to the owner. A loop learns of a Break from its inner list's kind.
class TAbstractLoopProcessItem : public TBaseProcessItem {
    RTL_CLASS(TAbstractLoopProcessItem, TBaseProcessItem)
public:
    explicit TAbstractLoopProcessItem(IProcessFlowControl* ProcessFlowControl);
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }

    // Whether a pass that returned Kind ends the loop.
    static constexpr bool EndsLoop(TExecuteKind Kind) noexcept
    {
        return Kind == ekBreak || Kind == ekBreakExit || Kind == exReRaiseException;
    }

protected:
    virtual void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed);
    void FlowControlRequest(TFlowControl FlowControl);

    IProcessFlowControl* FProcessFlowControl;
    TOwnedProcessItemListPtr FInnerProcessItems;

private:
    TFlowControlFace<TAbstractLoopProcessItem, &TAbstractLoopProcessItem::FlowControlRequest,
                     &TAbstractLoopProcessItem::FlowControlAllowed>
        FFace;
};

// A block transparent to flow control: its list belongs to the owner's.
class TBlockProcessItem : public TBaseProcessItem {
    RTL_CLASS(TBlockProcessItem, TBaseProcessItem)
public:
    explicit TBlockProcessItem(IProcessFlowControl* ProcessFlowControl)
        : FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl)) {}
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }

protected:
    void InternalExecute() override { FInnerProcessItems->Execute(); }

    TOwnedProcessItemListPtr FInnerProcessItems;
};

// ---- variables -------------------------------------------------------------------

// Prepares a variable's cache for a value of kind Kind written by the caller:
// an old value is released, the status becomes sOk.
inline void BindForWriting(Utils::TResultCache& Cache, Utils::TBoxedValueKind Kind) noexcept
{
    if (Utils::IsValueDelivered(Cache.RecValueStatus)) Utils::ClearBoxedValue(Cache.RecValue);
    Cache.RecValue.VType = Kind;
    Cache.RecValueStatus = Utils::sOk;
}

// Leaves the variable without a value. What a body stored in it meanwhile
// is released, so a loop variable never keeps a string alive.
inline void Unbind(Utils::TResultCache& Cache) noexcept { Utils::ClearResultCache(Cache); }

}  // namespace Quorl
