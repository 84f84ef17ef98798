// TInterfaceList. References given up leave the list before they are
// released, so a release that reaches back into the list finds it whole.
#include "Rtl/InterfaceList.h"

#include <algorithm>
#include <utility>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"

namespace Rtl {

namespace {

// Keeps counted references in a vector behind a recursive mutex, so one method can call another
// with the lock held: Add goes through Insert, Grow and SetCapacity. Methods that drop references
// move them into a local declared before the guard; locals are destroyed in reverse order, so the
// release comes after that guard has unlocked. FCapacity is a number kept by hand, and the checks
// in SetCapacity, Insert and SetCount keep it from falling below the item count.
inline constexpr UnicodeStringView SListIndexOutOfBounds = u"List index out of bounds (%d)";
inline constexpr UnicodeStringView SListCountOutOfBounds = u"List count out of bounds (%d)";
inline constexpr UnicodeStringView SListCapacityOutOfBounds = u"List capacity out of bounds (%d)";
inline constexpr UnicodeStringView SUnlockWithoutLock = u"Unlock without a matching Lock";

[[noreturn]] void ListError(UnicodeStringView Msg, int32_t Data) { Raise<EListError>(Format(Msg, {Data})); }

}  // namespace

TInterfaceList::~TInterfaceList()
{
    if (FOwner.load() == std::this_thread::get_id()) {
        for (; FDepth > 0; --FDepth) FMutex.unlock();
        FOwner.store({});
    }
    // Another thread in Lock is waited for: a held mutex is never destroyed.
    FMutex.lock();
    std::vector<IPtr<IInterface>> gone;
    gone.swap(FList);
    // Unlocked by hand because gone is destroyed at the closing brace, before the members, so its
    // releases still find an empty but usable list.
    FMutex.unlock();
}

void TInterfaceList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= static_cast<int32_t>(FList.size())) ListError(SListIndexOutOfBounds, Index);
}

void TInterfaceList::Grow()
{
    // From an empty list the capacity goes 0, 4, 8, 12, 28, 44, 60, 76, then up by a quarter: 76 +
    // 19 = 95.
    const int32_t delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    // A full list at the largest size asks for one more and is refused.
    SetCapacity(FCapacity >= MaxListSize ? FCapacity + 1 : std::min(FCapacity + delta, MaxListSize));
}

void TInterfaceList::Clear()
{
    std::vector<IPtr<IInterface>> gone;
    TGuard guard(FMutex);
    gone.swap(FList);
    FCapacity = 0;
}

void TInterfaceList::Delete(int32_t Index)
{
    IPtr<IInterface> gone;
    TGuard guard(FMutex);
    CheckIndex(Index);
    // Leaves an empty slot behind, so the erase only shifts items and releases nothing itself.
    gone = std::move(FList[static_cast<size_t>(Index)]);
    FList.erase(FList.begin() + Index);
}

void TInterfaceList::Exchange(int32_t Index1, int32_t Index2)
{
    TGuard guard(FMutex);
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
}

TInterfaceList* TInterfaceList::Expand()
{
    TGuard guard(FMutex);
    if (static_cast<int32_t>(FList.size()) == FCapacity) Grow();
    return this;
}

IPtr<IInterface> TInterfaceList::First() { return Items(0); }

IPtr<IInterface> TInterfaceList::Last()
{
    TGuard guard(FMutex);
    // On an empty list this asks for index -1, which CheckIndex refuses with EListError.
    return Items(static_cast<int32_t>(FList.size()) - 1);
}

int32_t TInterfaceList::IndexOf(IInterface* Item)
{
    TGuard guard(FMutex);
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == Item) return static_cast<int32_t>(i);
    return -1;
}

int32_t TInterfaceList::Add(IInterface* Item)
{
    TGuard guard(FMutex);
    const auto index = static_cast<int32_t>(FList.size());
    Insert(index, Item);
    return index;
}

void TInterfaceList::Insert(int32_t Index, IInterface* Item)
{
    TGuard guard(FMutex);
    // An index equal to the count appends. The check comes before Grow, so a bad index leaves the
    // capacity as it was.
    if (Index < 0 || Index > static_cast<int32_t>(FList.size())) ListError(SListIndexOutOfBounds, Index);
    if (static_cast<int32_t>(FList.size()) == FCapacity) Grow();
    FList.insert(FList.begin() + Index, IPtr<IInterface>(Item));
}

int32_t TInterfaceList::Remove(IInterface* Item)
{
    TGuard guard(FMutex);
    // Finds the first match only; a second entry of the same pointer stays. This guard is still
    // held while Delete releases the item.
    const int32_t index = IndexOf(Item);
    if (index >= 0) Delete(index);
    return index;
}

void TInterfaceList::Lock()
{
    FMutex.lock();
    if (FDepth++ == 0) FOwner.store(std::this_thread::get_id());
}

void TInterfaceList::Unlock()
{
    if (FOwner.load() != std::this_thread::get_id()) Raise<EInvalidOperation>(SUnlockWithoutLock);
    // Cleared while the mutex is still held; done after the unlock, it could wipe out the id of
    // the next thread to lock.
    if (--FDepth == 0) FOwner.store({});
    FMutex.unlock();
}

int32_t TInterfaceList::Capacity()
{
    TGuard guard(FMutex);
    return FCapacity;
}

void TInterfaceList::SetCapacity(int32_t Value)
{
    TGuard guard(FMutex);
    if (Value < static_cast<int32_t>(FList.size()) || Value > MaxListSize) ListError(SListCapacityOutOfBounds, Value);
    FCapacity = Value;
}

int32_t TInterfaceList::Count()
{
    TGuard guard(FMutex);
    return static_cast<int32_t>(FList.size());
}

void TInterfaceList::SetCount(int32_t Value)
{
    std::vector<IPtr<IInterface>> gone;
    TGuard guard(FMutex);
    if (Value < 0 || Value > MaxListSize) ListError(SListCountOutOfBounds, Value);
    // The capacity becomes exactly Value here, without the steps of Grow.
    if (Value > FCapacity) SetCapacity(Value);
    const auto count = static_cast<size_t>(Value);
    if (count < FList.size()) {
        // Cutting 5 items to 2 moves items 2 to 4 out, so the resize drops only empty references.
        gone.assign(std::make_move_iterator(FList.begin() + Value), std::make_move_iterator(FList.end()));
        FList.resize(count);
    } else {
        FList.resize(count);
    }
}

IPtr<IInterface> TInterfaceList::Items(int32_t Index)
{
    TGuard guard(FMutex);
    CheckIndex(Index);
    // The copy is counted before the guard unlocks, so the caller's reference survives a later
    // Delete by another thread.
    return FList[static_cast<size_t>(Index)];
}

void TInterfaceList::SetItems(int32_t Index, IInterface* Item)
{
    IPtr<IInterface> gone(Item);   // takes the new reference before anything can fail
    TGuard guard(FMutex);
    CheckIndex(Index);
    std::swap(gone, FList[static_cast<size_t>(Index)]);
}

}  // namespace Rtl
