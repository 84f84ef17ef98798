// The lists, and the frees of owning object lists. Those frees run one at a
// time per thread, in the order asked: a free asked while another runs (an
// owned list freeing its own entries) or within a batch (an Assign, whose
// entries may come back) waits in a queue, so nested lists are freed without
// recursion and an entry that came back is still held and left alone.
#include "Rtl/PointerLists.h"

#include <algorithm>
#include <exception>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"

namespace Rtl {

namespace {

[[noreturn]] void ListError(UnicodeStringView Msg, int32_t Data)
{
    Raise<EListError>(Format(Msg, {Data}));
}

TObject* ObjectOf(const TListEntry& E) noexcept { return static_cast<TObject*>(E.Ptr); }

bool IsLiveEntry(const TListEntry& E) noexcept
{
    return E.Ptr && TObject::IsAlive(ObjectOf(E), E.Serial);
}

struct TPendingFrees {
    std::vector<TListEntry> Entries;
    bool Running = false;
};
thread_local TPendingFrees Pending;

// Frees asked meanwhile wait until the outermost batch ends.
class TFreeBatch {
public:
    TFreeBatch() noexcept : FOuter(!Pending.Running) { Pending.Running = true; }
    // On the way out of a failure: the frees run, their own failures are dropped.
    ~TFreeBatch()
    {
        if (FOuter) Drain();
    }
    TFreeBatch(const TFreeBatch&) = delete;
    TFreeBatch& operator=(const TFreeBatch&) = delete;

    // Runs the frees; the first failure among them passes on after the rest.
    void Finish()
    {
        if (!FOuter) return;
        FOuter = false;
        if (std::exception_ptr failure = Drain()) std::rethrow_exception(failure);
    }

private:
    static std::exception_ptr Drain() noexcept
    {
        std::exception_ptr first;
        // Frees may ask for more: they join the end.
        for (size_t i = 0; i < Pending.Entries.size(); ++i) {
            const TListEntry e = Pending.Entries[i];
            try {
                if (IsLiveEntry(e)) FreeScriptObject(ObjectOf(e));
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        Pending.Entries.clear();
        Pending.Running = false;
        return first;
    }

    bool FOuter;
};

// Frees E's object, once no batch runs, when it is still that object and the script owns it.
void FreeEntry(const TListEntry& E)
{
    Pending.Entries.push_back(E);
    if (Pending.Running) return;
    TFreeBatch batch;
    batch.Finish();
}

void HoldEntry(const TListEntry& E) noexcept
{
    if (IsLiveEntry(E)) TObject::Hold(ObjectOf(E));
}

void ReleaseEntry(const TListEntry& E) noexcept
{
    if (E.Ptr) TObject::ReleaseHold(ObjectOf(E), E.Serial);
}

bool Holds(const std::vector<TListEntry>& List, const void* Item) noexcept
{
    return std::any_of(List.begin(), List.end(), [Item](const TListEntry& e) { return e.Ptr == Item; });
}

}  // namespace

// ---- TList ---------------------------------------------------------------------------------------

void TList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= Count()) ListError(SListIndexError, Index);
}

const TListEntry& TList::Entry(int32_t Index) const
{
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)];
}

const TListEntry& TList::LastEntry() const
{
    if (FList.empty()) ListError(SListIndexError, 0);
    return FList.back();
}

void TList::Grow()
{
    const int32_t delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    // Up to the limit; a full list at the limit asks for one more, which is refused.
    SetCapacity(FCapacity < MaxPointerListSize ? std::min(FCapacity + delta, MaxPointerListSize) : FCapacity + 1);
}

int32_t TList::AddEntry(const TListEntry& Source)
{
    const int32_t index = Count();
    InsertEntry(index, Source);
    return index;
}

void TList::InsertEntry(int32_t Index, const TListEntry& Source)
{
    if (Index < 0 || Index > Count()) ListError(SListIndexError, Index);
    if (Count() == FCapacity) Grow();
    const TListEntry e{Source.Ptr, Source.Ptr ? SerialFor(Source) : 0};
    FList.insert(FList.begin() + Index, e);
    if (e.Ptr) Notify(e, lnAdded);
}

int32_t TList::Add(void* Item)
{
    return AddEntry({Item, 0});
}

void TList::Insert(int32_t Index, void* Item)
{
    InsertEntry(Index, {Item, 0});
}

void TList::Clear()
{
    SetCount(0);
    SetCapacity(0);
}

void TList::Delete(int32_t Index)
{
    const TListEntry e = Entry(Index);
    FList.erase(FList.begin() + Index);
    if (e.Ptr) Notify(e, lnDeleted);
}

void TList::Exchange(int32_t Index1, int32_t Index2)
{
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
}

TList* TList::Expand()
{
    if (Count() == FCapacity) Grow();
    return this;
}

int32_t TList::IndexOfItem(const void* Item, TDirection Direction) const
{
    if (Direction == TDirection::FromBeginning) {
        for (size_t i = 0; i < FList.size(); ++i)
            if (FList[i].Ptr == Item) return static_cast<int32_t>(i);
    } else {
        for (size_t i = FList.size(); i-- > 0;)
            if (FList[i].Ptr == Item) return static_cast<int32_t>(i);
    }
    return -1;
}

void* TList::ExtractItem(void* Item, TDirection Direction)
{
    const int32_t i = IndexOfItem(Item, Direction);
    if (i < 0) return nullptr;
    const TListEntry e = FList[static_cast<size_t>(i)];
    FList.erase(FList.begin() + i);
    if (e.Ptr) Notify(e, lnExtracted);
    return Item;
}

int32_t TList::RemoveItem(void* Item, TDirection Direction)
{
    const int32_t i = IndexOfItem(Item, Direction);
    if (i >= 0) Delete(i);
    return i;
}

void TList::Move(int32_t CurIndex, int32_t NewIndex)
{
    if (CurIndex == NewIndex) return;
    CheckIndex(NewIndex);
    CheckIndex(CurIndex);
    const TListEntry e = FList[static_cast<size_t>(CurIndex)];
    FList.erase(FList.begin() + CurIndex);
    FList.insert(FList.begin() + NewIndex, e);
}

void TList::Put(int32_t Index, void* Item)
{
    CheckIndex(Index);
    TListEntry& slot = FList[static_cast<size_t>(Index)];
    const TListEntry e{Item, Item ? SerialFor({Item, 0}) : 0};
    if (e.Ptr == slot.Ptr && e.Serial == slot.Serial) return;
    const TListEntry old = slot;
    slot = e;
    if (old.Ptr) Notify(old, lnDeleted);
    if (e.Ptr) Notify(e, lnAdded);
}

void TList::Pack()
{
    std::erase_if(FList, [](const TListEntry& e) { return !e.Ptr; });
}

void TList::SetCapacity(int32_t NewCapacity)
{
    if (NewCapacity < Count() || NewCapacity > MaxPointerListSize) ListError(SListCapacityError, NewCapacity);
    FCapacity = NewCapacity;
    if (static_cast<size_t>(NewCapacity) < FList.capacity()) FList.shrink_to_fit();
}

void TList::SetCount(int32_t NewCount)
{
    if (NewCount < 0 || NewCount > MaxPointerListSize) ListError(SListCountError, NewCount);
    if (NewCount > FCapacity) SetCapacity(NewCount);
    if (NewCount > Count()) FList.resize(static_cast<size_t>(NewCount));
    else
        for (int32_t i = Count() - 1; i >= NewCount; --i) Delete(i);
}

void TList::CopyFrom(const std::vector<TListEntry>& Source, int32_t SourceCapacity)
{
    Clear();
    SetCapacity(SourceCapacity);
    for (const TListEntry& e : Source) AddEntry(e);
}

void TList::Assign(TList* ListA, TListAssignOp AOperator, TList* ListB)
{
    if (!ListA) Raise<EArgumentNilException>(SListNotAssigned);
    // Entries deleted on the way are freed (by an owning list) only once the outcome is known.
    TFreeBatch batch;
    // The list itself as a source is read from a copy taken first.
    std::vector<TListEntry> self;
    auto entriesOf = [&](TList* L) -> const std::vector<TListEntry>& {
        if (L != this) return L->FList;
        self = FList;
        return self;
    };
    TList* source = ListA;
    if (ListB) {
        CopyFrom(entriesOf(ListA), ListA->Capacity());
        source = ListB;
    }
    const int32_t sourceCapacity = source->Capacity();
    const std::vector<TListEntry>& src = entriesOf(source);
    auto deleteWhere = [&](bool InSource) {
        for (int32_t i = Count() - 1; i >= 0; --i)
            if (Holds(src, FList[static_cast<size_t>(i)].Ptr) == InSource) Delete(i);
    };
    auto missing = [&](bool Reversed) {
        std::vector<TListEntry> found;
        for (size_t k = 0; k < src.size(); ++k) {
            const TListEntry& e = src[Reversed ? src.size() - 1 - k : k];
            if (IndexOf(e.Ptr) < 0) found.push_back(e);
        }
        return found;
    };
    switch (AOperator) {
    case laCopy: CopyFrom(src, sourceCapacity); break;
    case laAnd: deleteWhere(false); break;
    case laOr:
        for (const TListEntry& e : src)
            if (IndexOf(e.Ptr) < 0) AddEntry(e);
        break;
    case laXor: {
        const std::vector<TListEntry> found = missing(false);
        deleteWhere(true);
        const auto needed = static_cast<int32_t>(Count() + found.size());   // both within the limit
        if (needed > FCapacity) SetCapacity(needed);
        for (const TListEntry& e : found) AddEntry(e);
        break;
    }
    case laSrcUnique: deleteWhere(true); break;
    case laDestUnique: {
        const std::vector<TListEntry> found = missing(true);
        CopyFrom(found, static_cast<int32_t>(found.size()));
        break;
    }
    default: break;
    }
    batch.Finish();
}

// ---- TObjectList ---------------------------------------------------------------------------------

TObjectList::~TObjectList()
{
    TFreeBatch batch;   // entries are freed after the list is empty; failures are dropped
    Clear();
}

void TObjectList::Notify(const TListEntry& Entry, TListNotification Action)
{
    if (!FOwnsObjects) return;
    switch (Action) {
    case lnAdded: HoldEntry(Entry); break;
    case lnExtracted: ReleaseEntry(Entry); break;
    case lnDeleted:
        ReleaseEntry(Entry);
        FreeEntry(Entry);
        break;
    }
}

uint64_t TObjectList::SerialFor(const TListEntry& Source) const
{
    if (Source.Serial) return Source.Serial;
    const auto* object = ObjectOf(Source);
    return TObject::IsAlive(object) ? object->Serial() : NoObjectSerial;
}

void TObjectList::SetOwnsObjects(bool Value)
{
    if (Value == FOwnsObjects) return;
    for (int32_t i = 0; i < Count(); ++i) {
        if (Value) HoldEntry(Entry(i));
        else ReleaseEntry(Entry(i));
    }
    FOwnsObjects = Value;
}

int32_t TObjectList::FindInstanceOf(TClass AClass, bool AExact, int32_t AStartAt) const
{
    if (AStartAt < 0) ListError(SListIndexError, AStartAt);
    for (int32_t i = AStartAt; i < Count(); ++i) {
        const TListEntry& e = Entry(i);
        if (!IsLiveEntry(e)) continue;
        const TClass c = ObjectOf(e)->ClassType();
        if (AExact ? c == AClass : c->InheritsFrom(AClass)) return i;
    }
    return -1;
}

// ---- ordered lists -------------------------------------------------------------------------------

const TListEntry& TOrderedList::PeekEntry() const
{
    if (FHead == FEntries.size()) ListError(SListIndexError, -1);
    return FFirstInFirstOut ? FEntries[FHead] : FEntries.back();
}

TListEntry TOrderedList::PopEntry()
{
    const TListEntry e = PeekEntry();
    if (!FFirstInFirstOut) {
        FEntries.pop_back();
    } else if (++FHead == FEntries.size()) {
        FEntries.clear();
        FHead = 0;
    } else if (FHead >= 1024 && FHead * 2 >= FEntries.size()) {
        // Entries that left are dropped once they are half the vector: the
        // move costs no more than the pops before it.
        FEntries.erase(FEntries.begin(), FEntries.begin() + static_cast<std::ptrdiff_t>(FHead));
        FHead = 0;
    }
    return e;
}

void TOrderedList::AddEntry(void* AItem)
{
    // As a list of the limit's size refuses one more.
    if (Count() >= MaxPointerListSize) ListError(SListCapacityError, MaxPointerListSize + 1);
    const auto* object = static_cast<const TObject*>(AItem);
    FEntries.push_back({AItem, !AItem ? 0 : TObject::IsAlive(object) ? object->Serial() : NoObjectSerial});
}

void TOrderedList::PushItem(void*)
{
    Raise<EAbstractError>(SAbstractError);
}

}  // namespace Rtl
