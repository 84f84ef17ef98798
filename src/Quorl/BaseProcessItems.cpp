// The process-item bases, lists and the flow-control protocol.
#include "Quorl/BaseProcessItems.h"

#include <unistd.h>

#include <utility>

namespace Quorl {

// constinit makes the initial false a compile-time value, so code that runs during static
// initialization already reads a valid flag.
constinit std::atomic<bool> CommandsStopped{false};

void StopCommands() noexcept { CommandsStopped.store(true); }

// Never returns: pause() comes back after each handled signal, and the loop puts the thread to
// sleep again.
void WaitWithCommandsStopped() noexcept
{
    // The program's end is under way on another thread and ends the process.
    for (;;) ::pause();
}

void RaiseErrorAcquiring(const Rtl::TObject& Item, std::u16string_view AttributeName, std::u16string_view Cause)
{
    Rtl::RaiseWithCause<EXmlProcessItem>(Rtl::UnicodeString(Cause),
                                         Rtl::Format(SErrorAcquiring, {Item.ClassName(), AttributeName}));
}

// Turns the provider's failed status into a cause text, then raises through the overload above, so
// both forms give the same message.
void RaiseErrorAcquiring(const Rtl::TObject& Item, std::u16string_view AttributeName, IValueProvider& Provider,
                         Utils::TProviderResult Status, Utils::TBoxedValueKind Needed)
{
    RaiseErrorAcquiring(Item, AttributeName, CodeEval::RequestFailureCause(Provider, Status, Needed));
}

void RaiseOutOfMemory()
{
    Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
}

// Both bounds are allowed: with Low 1 and High 10, a value of 10 is returned and 11 raises with
// the value and both bounds in the cause.
int64_t AcquireInRange(IValueProvider& Provider, int64_t Low, int64_t High, const Rtl::TObject& Item,
                       std::u16string_view Name)
{
    int64_t value = 0;
    Acquire(Provider, value, Item, Name);
    if (value < Low || value > High) RaiseErrorAcquiring(Item, Name, CodeEval::OutOfRangeCause(value, Low, High));
    return value;
}

namespace {
// "a TList", "an EAbort": a class name with its article.
Rtl::UnicodeString ClassWithArticle(std::u16string_view Name)
{
    // Goes by the capital letter, not the sound; an empty name or a lowercase initial gets "a".
    const bool vowel = !Name.empty() && std::u16string_view(u"AEIOU").find(Name[0]) != std::u16string_view::npos;
    return (vowel ? u"an " : u"a ") + Rtl::UnicodeString(Name);
}
}  // namespace

// Given "EAbort" and Needed "TList" make "an EAbort where a TList is needed".
Rtl::UnicodeString ClassWhereNeeded(std::u16string_view Given, std::u16string_view Needed)
{
    return ClassWithArticle(Given) + u" where " + ClassWithArticle(Needed) + u" is needed";
}

// The order of the checks matters: nil first, then IsAlive on the bare pointer, and only then
// InheritsFrom and ClassName, which need a live object. The reference returned gives the caller no
// ownership.
Rtl::TObject& AcquireObject(IValueProvider& Provider, Rtl::TClass Class, const Rtl::TObject& Item,
                            std::u16string_view Name)
{
    Rtl::TObject* object = nullptr;
    Acquire(Provider, object, Item, Name);
    if (!object) RaiseErrorAcquiring(Item, Name, CodeEval::SCauseNil);
    if (!Rtl::TObject::IsAlive(object)) RaiseErrorAcquiring(Item, Name, CodeEval::SCauseFreedObject);
    if (!object->InheritsFrom(Class))
        RaiseErrorAcquiring(Item, Name, ClassWhereNeeded(object->ClassName(), Class->Name));
    return *object;
}

bool ConditionHolds(IValueProvider& ConditionVP, const Rtl::TObject& Sender)
{
    bool value = false;
    Acquire(ConditionVP, value, Sender, u"Condition");
    return value;
}

// ---- conditional items ----------------------------------------------------------------

IPtr<IProcessItem> TBaseConditionalProcessItem::ProcessItemInt(const IPtr<IValueProvider>& ConditionVP)
{
    // Without a condition the item serves as itself. With one, the caller gets the face inside
    // this item, which reads FConditionVP at each Execute, so a later call with another condition
    // changes it for every holder of the face.
    if (!ConditionVP) return AsProcessItem();
    FConditionVP = ConditionVP;
    return IPtr<IProcessItem>(static_cast<IProcessItem*>(&FConditionalFace));
}

void TBaseConditionalProcessItem::TConditionalFace::Execute()
{
    if (ConditionHolds(*FOwner.FConditionVP, FOwner)) FOwner.InternalExecute();
}

void TMakeConditionalProcessItem::Execute()
{
    if (ConditionHolds(*FConditionVP, *this)) FProcessItem->Execute();
}

// An item that can hold its own condition takes it in and needs no wrapper; another item is
// wrapped only when there is a condition, and is otherwise returned as it came.
IPtr<IProcessItem> ProcessItemWithCondition(const IPtr<IProcessItem>& Item, const IPtr<IValueProvider>& ConditionVP)
{
    if (auto* conditional = dynamic_cast<TBaseConditionalProcessItem*>(Rtl::InterfaceToObject(Item.get())))
        return conditional->ProcessItemInt(ConditionVP);
    if (!ConditionVP) return Item;
    return IPtr<IProcessItem>(new TMakeConditionalProcessItem(ConditionVP, Item));
}

// ---- lists ---------------------------------------------------------------------------------

TProcessItemList::~TProcessItemList()
{
    // Goes through ReleaseItems; leaving the items to the vector's destructor would nest one
    // release inside another for nested lists.
    Clear();
}

void TProcessItemList::AddItem(const IPtr<IProcessItem>& Item)
{
    // One slot more; the vector's capacity grows geometrically, and a list of
    // one command (most blocks) holds one slot.
    if (static_cast<size_t>(FCount) == FProcessItemArray.size()) FProcessItemArray.resize(FCount + 1);
    FProcessItemArray[FCount] = Item;
    // After Clear the slots are reused, and a place left by an earlier item must not be reported
    // for this one.
    if (static_cast<size_t>(FCount) < FPositions.size()) FPositions[FCount] = {};
    ++FCount;
}

// FPositions stays empty until a first item comes with this overload; items added before it get
// empty places.
void TProcessItemList::AddItem(const IPtr<IProcessItem>& Item, PScriptStackInfoRecord Position)
{
    const auto index = static_cast<size_t>(FCount);
    const TCommandPlace place = Position ? CommandPlace(*Position) : TCommandPlace{};
    // Grown before the item is added, so a failure here leaves the list unchanged. With three
    // items in three slots and no places yet, index is 3 and FPositions gets 4 entries.
    if (FPositions.size() <= index) FPositions.resize(FProcessItemArray.size() > index ? FProcessItemArray.size() : index + 1);
    AddItem(Item);
    // Stored last, because AddItem blanks an existing place at this index.
    FPositions[index] = place;
}

void TProcessItemList::NoteRaisingItem(int32_t Index) const noexcept
{
    if (Index >= 0 && static_cast<size_t>(Index) < FPositions.size()) NoteRaisingCommand(FPositions[Index]);
}

void TProcessItemList::RaiseOutOfMemory(int32_t Index) const
{
    // Raised and caught here so that the item's place is noted while the exception is in flight.
    // The Quorl:: is needed, as the member of the same name hides the free function.
    try {
        Quorl::RaiseOutOfMemory();
    } catch (...) {
        NoteRaisingItem(Index);
        throw;
    }
}

namespace {

// The items waiting for release on this thread while a release is under
// way: a list freed by releasing an item hands its items over instead of
// releasing them itself, so freeing deeply nested commands takes no stack
// per level.
thread_local std::vector<IPtr<IProcessItem>>* TPendingRelease = nullptr;

}  // namespace

// The outermost call on a thread runs the loop; calls made from within a release only append to
// its vector. With A, B, C, where releasing A frees a list of a1 and a2, the order is A, a2, a1,
// B, C.
void TProcessItemList::ReleaseItems(std::vector<IPtr<IProcessItem>>& Items, size_t Count) noexcept
{
    if (TPendingRelease) {
        for (size_t i = 0; i < Count; ++i)
            if (Items[i]) TPendingRelease->push_back(std::move(Items[i]));
        return;
    }
    std::vector<IPtr<IProcessItem>> pending;
    TPendingRelease = &pending;
    // Pushed last to first, so that taking from the back releases the first item first.
    for (size_t i = Count; i-- > 0;)
        if (Items[i]) pending.push_back(std::move(Items[i]));
    while (!pending.empty()) {
        // Moved out before its release, since that release may append to pending and reallocate
        // it.
        IPtr<IProcessItem> item = std::move(pending.back());
        pending.pop_back();
        item = nullptr;
    }
    // Must be reset before pending goes out of scope, or the next release would append to a dead
    // vector.
    TPendingRelease = nullptr;
}

void TProcessItemList::Clear() noexcept
{
    // The count drops to 0 before anything is released, so code run by a release sees an empty
    // list.
    const auto count = static_cast<size_t>(std::exchange(FCount, 0));
    // An item may be executing right now, so the items are parked alive instead of released;
    // repeated clears add to the same vector.
    if (FRunning > 0) {
        if (!FClearedWhileRunning) FClearedWhileRunning = std::make_unique<std::vector<IPtr<IProcessItem>>>();
        for (size_t i = 0; i < count; ++i)
            if (FProcessItemArray[i]) FClearedWhileRunning->push_back(std::move(FProcessItemArray[i]));
        return;
    }
    ReleaseItems(FProcessItemArray, count);
}

void TProcessItemList::ReleaseClearedWhileRunning() noexcept
{
    // Requires that Clear has parked items, as the pointer is dereferenced unchecked. Taking it
    // out of the field first lets a Clear during the release start a new vector.
    const std::unique_ptr<std::vector<IPtr<IProcessItem>>> cleared = std::move(FClearedWhileRunning);
    ReleaseItems(*cleared, cleared->size());
}

void TProcessItemList::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    // Without an owner, Allowed keeps the value the caller gave it.
    if (FProcessFlowControl) FProcessFlowControl->FlowControlAllowed(FlowControl, Allowed);
}

void TProcessItemList::FlowControlRequest(TFlowControl FlowControl)
{
    // ekBreakExit is final: later requests neither change this list nor travel further up.
    if (FExecuteKind == ekBreakExit) return;
    if (static_cast<uint8_t>(FlowControl) > static_cast<uint8_t>(fcReRaiseException)) return;
    // This list is marked before the owner hears of the request, so each list on the way out is
    // stopped, up to the owner that absorbs it.
    FExecuteKind = FlowControlExecuteKind(FlowControl);
    if (FProcessFlowControl) FProcessFlowControl->FlowControlRequest(FlowControl);
}

// ---- items with inner lists ----------------------------------------------------------------

void TAbstractFlowControlProcessItem::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    if (FProcessFlowControl) FProcessFlowControl->FlowControlAllowed(FlowControl, Allowed);
}

void TAbstractFlowControlProcessItem::FlowControlRequest(TFlowControl FlowControl)
{
    if (FProcessFlowControl) FProcessFlowControl->FlowControlRequest(FlowControl);
}

// Break and continue are granted here without asking the owner; other requests are for the outer
// levels to decide.
void BreakableAllowed(IProcessFlowControl* Owner, TFlowControl FlowControl, bool& Allowed)
{
    if (FlowControl == fcBreak || FlowControl == fcContinue)
        Allowed = true;
    else if (Owner)
        Owner->FlowControlAllowed(FlowControl, Allowed);
}

// Break and continue end here: the inner list has already set its own FExecuteKind, and passing
// them on would stop the list around this item too.
void BreakableRequest(IProcessFlowControl* Owner, TFlowControl FlowControl)
{
    if (FlowControl != fcBreak && FlowControl != fcContinue && Owner) Owner->FlowControlRequest(FlowControl);
}

TConditionalBreakableBlockProcessItem::TConditionalBreakableBlockProcessItem(IProcessFlowControl* ProcessFlowControl)
    : FProcessFlowControl(ProcessFlowControl), FFace(*this)
{
    // The list keeps a pointer to FFace, a member, so its requests arrive at this item and the
    // item must stay at its address while the list lives.
    FInnerProcessItems = std::make_unique<TOwnedProcessItemList>(&FFace);
}

void TConditionalBreakableBlockProcessItem::InternalExecute() { FInnerProcessItems->Execute(); }

void TConditionalBreakableBlockProcessItem::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    BreakableAllowed(FProcessFlowControl, FlowControl, Allowed);
}

void TConditionalBreakableBlockProcessItem::FlowControlRequest(TFlowControl FlowControl)
{
    BreakableRequest(FProcessFlowControl, FlowControl);
}

// Wired like the breakable block: the inner list asks through FFace, so a break inside the loop
// does not reach the list that holds the loop.
TAbstractLoopProcessItem::TAbstractLoopProcessItem(IProcessFlowControl* ProcessFlowControl)
    : FProcessFlowControl(ProcessFlowControl), FFace(*this)
{
    FInnerProcessItems = std::make_unique<TOwnedProcessItemList>(&FFace);
}

void TAbstractLoopProcessItem::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    BreakableAllowed(FProcessFlowControl, FlowControl, Allowed);
}

void TAbstractLoopProcessItem::FlowControlRequest(TFlowControl FlowControl)
{
    BreakableRequest(FProcessFlowControl, FlowControl);
}

}  // namespace Quorl
