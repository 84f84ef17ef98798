// TCollection, TOwnedCollection, TCollectionItem and TCollectionEnumerator.
// The collection keeps its items and enumerators with their serials, so it
// frees only what is still alive; an item leaves its collection when it is
// freed, an enumerator forgets itself.
#include "Rtl/Collections.h"

#include <algorithm>
#include <memory>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"

namespace Rtl {

// ---- TCollectionItem ---------------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* Collection, TClass Class)
{
    // InsertItem tests Class before it lists the item, so a refused item never enters the list.
    if (Collection) Collection->InsertItem(this, Class);
}

TCollectionItem::~TCollectionItem()
{
    // Deleting an item is therefore enough to take it off the list; ClearItems and Delete rely on
    // this.
    if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* Value)
{
    if (FCollection == Value) return;
    if (FCollection) FCollection->RemoveItem(this);
    // Joining gives the item a new ID. If Value refuses the class, this raises after the item has
    // left its old collection, and it then belongs to none.
    if (Value) Value->InsertItem(this, ClassType());
}

int32_t TCollectionItem::Index() const noexcept
{
    // The place is searched for at each call, not stored, so moves and removals need no
    // renumbering.
    if (!FCollection) return -1;
    const auto& items = FCollection->FItems;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Object == this) return static_cast<int32_t>(i);
    return -1;
}

void TCollectionItem::SetIndex(int32_t Value)
{
    const int32_t current = Index();
    // A current index of -1 also covers the item without a collection, so FCollection is not null
    // here. MoveItem checks only the new index.
    if (current >= 0 && current != Value) FCollection->MoveItem(current, Value);
}

UnicodeString TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const UnicodeString&) {}

void TCollectionItem::Release()
{
    if (FCollection) FCollection->RemoveItem(this);
}

UnicodeString TCollectionItem::GetNamePath() const
{
    if (!FCollection) return ClassName();
    return Format(u"%s[%d]", {FCollection->GetNamePath(), Index()});
}

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

// ---- TCollection -------------------------------------------------------------------------------

TCollection::TCollection(TClass ItemClass) : FItemClass(ItemClass)
{
    if (!ItemClass) Raise<EArgumentNilException>(SArgumentNil);
    // Checking the factory here lets Add, and the fallback in Assign, call it without a test.
    if (!ItemClass->InheritsFrom(TCollectionItem::StaticClass()) || !ItemClass->Factory<TCollection*>())
        Raise<EListError>(SInvalidProperty);
}

TCollection::~TCollection()
{
    // Holds the count above zero so that the removals below do not call Update on a collection
    // being destroyed.
    FUpdateCount = 1;
    ClearItems();
    // An enumerator's destructor may erase its entry from FEnumerators, so the loop walks a list
    // that has been moved out of that member.
    FreeAlive(std::exchange(FEnumerators, {}));
}

void TCollection::FreeAlive(const std::vector<TMember>& Members) noexcept
{
    // The serial is checked with the pointer, so a member that was already freed is skipped and
    // not deleted twice.
    for (const TMember& m : Members)
        if (TObject::IsAlive(m.Object, m.Serial)) delete m.Object;
}

TCollectionItem* TCollection::Add()
{
    // The item's constructor joins the collection through InsertItem, so nothing is appended here.
    return static_cast<TCollectionItem*>(FItemClass->Factory<TCollection*>()(this));
}

void TCollection::Assign(TPersistent* Source)
{
    auto* source = Source && Source->InheritsFrom(TCollection::StaticClass()) ? static_cast<TCollection*>(Source) : nullptr;
    if (!source) {
        TPersistent::Assign(Source);
        return;
    }
    if (source == this) return;   // clearing first would lose what is to be copied
    // The copies are made and filled before anything here changes, so an
    // item that cannot be copied raises with this collection as it was.
    // Each is of its source item's class where this collection takes that
    // class, so that a derived item (a text part among message parts)
    // keeps its kind and its content.
    std::vector<std::unique_ptr<TCollectionItem>> copies;
    copies.reserve(static_cast<size_t>(source->Count()));
    for (int32_t i = 0; i < source->Count(); ++i) {
        TCollectionItem* from = source->Items(i);
        TClass itemClass = from->ClassType();
        if (!itemClass->InheritsFrom(FItemClass) || !itemClass->Factory<TCollection*>()) itemClass = FItemClass;
        // Made without a collection, the copy is in no list and belongs to the unique_ptr until it
        // is inserted.
        copies.emplace_back(static_cast<TCollectionItem*>(itemClass->Factory<TCollection*>()(nullptr)));
        copies.back()->Assign(from);
    }
    // Keeps the clearing and the insertions from each calling Update; the closing EndUpdate
    // reports them once, unless an outer update is still open.
    BeginUpdate();
    try {
        Clear();
        for (std::unique_ptr<TCollectionItem>& copy : copies) {
            // The unique_ptr lets go only after the insertion has succeeded, so a copy whose
            // insertion raises is still freed, as are those not yet reached.
            InsertItem(copy.get(), copy->ClassType());
            copy.release();
        }
    } catch (...) {
        // EndUpdate may call Update, which a descendant can make raise. Such an exception is
        // dropped so that the first one reaches the caller.
        try {
            EndUpdate();
        } catch (...) {
        }
        throw;
    }
    EndUpdate();
}

void TCollection::BeginUpdate()
{
    if (FUpdateCount < INT32_MAX) ++FUpdateCount;
}

void TCollection::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate leaves the count at 0 and still reports a
    // change.
    if (FUpdateCount > 0) --FUpdateCount;
    Changed();
}

void TCollection::Changed()
{
    if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::ClearItems()
{
    // Each item leaves the list as it is freed.
    while (!FItems.empty()) {
        // A copy, because deleting the object shrinks FItems and would leave a reference dangling.
        const TMember last = FItems.back();
        if (TObject::IsAlive(last.Object, last.Serial)) delete last.Object;
        // A live item has removed itself by now. The entry of one that was already dead is still
        // last and is dropped here, so each pass shortens the list and the loop ends.
        if (!FItems.empty() && FItems.back().Object == last.Object && FItems.back().Serial == last.Serial)
            FItems.pop_back();
    }
}

void TCollection::Clear()
{
    // An empty collection returns before the update starts, so Update is not called for nothing.
    if (FItems.empty()) return;
    BeginUpdate();
    ClearItems();
    EndUpdate();
}

void TCollection::Delete(int32_t Index)
{
    CheckIndex(Index);
    const TMember m = FItems[static_cast<size_t>(Index)];
    // A dead object has no destructor left to run, so its entry is erased directly.
    if (TObject::IsAlive(m.Object, m.Serial)) delete m.Object;   // it leaves the list
    else FItems.erase(FItems.begin() + Index);
}

TCollectionItem* TCollection::FindItemID(int32_t ID) const noexcept
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (ItemAt(i)->FID == ID) return ItemAt(i);
    return nullptr;
}

TCollectionEnumerator* TCollection::GetEnumerator()
{
    // Room is made before the enumerator is created, so the push_back cannot fail and leak it.
    FEnumerators.reserve(FEnumerators.size() + 1);
    auto* enumerator = new TCollectionEnumerator(*this);
    FEnumerators.push_back({enumerator, enumerator->Serial()});
    return enumerator;
}

UnicodeString TCollection::GetNamePath() const { return ClassName(); }

TCollectionItem* TCollection::Insert(int32_t Index)
{
    TCollectionItem* item = Add();
    // The range is that of the list after appending: with three items, Insert(1) appends at 3 and
    // moves to 1, and Insert(3) is still valid and moves nothing.
    item->SetIndex(Index);
    return item;
}

void TCollection::SetCapacity(int32_t Value)
{
    if (Value < Count() || Value > MaxListSize) Raise<EArgumentOutOfRangeException>(SArgumentOutOfRange);
    if (static_cast<size_t>(Value) > FItems.capacity()) {
        FItems.reserve(static_cast<size_t>(Value));
    } else if (static_cast<size_t>(Value) < FItems.capacity()) {
        // A vector's reserve does not shrink it, so the entries are copied into a smaller one that
        // is swapped in. The items themselves stay where they are.
        std::vector<TMember> items;
        items.reserve(static_cast<size_t>(Value));
        items.assign(FItems.begin(), FItems.end());
        FItems.swap(items);
    }
}

TCollectionItem* TCollection::Items(int32_t Index) const
{
    CheckIndex(Index);
    return ItemAt(static_cast<size_t>(Index));
}

void TCollection::SetItems(int32_t Index, TCollectionItem* Value) { Items(Index)->Assign(Value); }

void TCollection::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= Count()) RaiseIndexOutOfRange(Index, Count());
}

void RaiseIndexOutOfRange(int64_t Index, int64_t ListCount)
{
    RaiseWithCause<EArgumentOutOfRangeException>(u"index " + IntToStr(Index) + u"; the list holds " + IntToStr(ListCount),
                                                 SArgumentOutOfRange);
}

void RaiseRangeOutOfRange(int64_t Index, int64_t Count, int64_t ListCount)
{
    RaiseWithCause<EArgumentOutOfRangeException>(
        u"index " + IntToStr(Index) + u", count " + IntToStr(Count) + u"; the list holds " + IntToStr(ListCount),
        SArgumentOutOfRange);
}

void TCollection::InsertItem(TCollectionItem* Item, TClass Class)
{
    // Both checks come before any change, so a refusal leaves the item and the list as they were.
    if (!Class->InheritsFrom(FItemClass)) Raise<EListError>(SInvalidProperty);
    if (Count() >= MaxListSize) Raise<EArgumentOutOfRangeException>(SArgumentOutOfRange);
    FItems.push_back({Item, Item->Serial()});
    Item->FCollection = this;
    // IDs count up from 0; a removed item's ID is not handed to the next one, and moving an item
    // keeps its ID.
    Item->FID = static_cast<int32_t>(FNextID++);
    Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item)
{
    // Searches from the end, so ClearItems, which frees the last item first, finds it at once.
    for (size_t i = FItems.size(); i-- > 0;)
        if (FItems[i].Object == Item) {
            FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    // Cleared before Changed, so Update sees the item already detached.
    Item->FCollection = nullptr;
    Changed();
}

void TCollection::MoveItem(int32_t CurIndex, int32_t NewIndex)
{
    CheckIndex(NewIndex);
    const auto at = [&](int32_t i) { return FItems.begin() + i; };
    // Rotating shifts the items between by one place: in A B C D, moving 0 to 2 gives B C A D, and
    // moving 3 to 1 gives A D B C.
    if (CurIndex < NewIndex) std::rotate(at(CurIndex), at(CurIndex) + 1, at(NewIndex) + 1);
    else std::rotate(at(NewIndex), at(CurIndex), at(CurIndex) + 1);
    Changed();
}

// ---- TOwnedCollection ---------------------------------------------------------------------------

TOwnedCollection::TOwnedCollection(TPersistent* AOwner, TClass ItemClass)
    : TCollection(ItemClass), FOwner(AOwner), FOwnerSerial(AOwner ? AOwner->Serial() : 0)
{
}

TPersistent* TOwnedCollection::GetOwner() const
{
    // The serial taken at construction must still match, so an owner freed in the meantime is not
    // returned.
    return FOwner && TObject::IsAlive(FOwner, FOwnerSerial) ? FOwner : nullptr;
}

// ---- TCollectionEnumerator ----------------------------------------------------------------------

TCollectionEnumerator::TCollectionEnumerator(TCollection& Collection)
    : FCollection(&Collection), FSerial(Collection.Serial())
{
}

TCollectionEnumerator::~TCollectionEnumerator()
{
    // When the collection has gone, its enumerator list has gone too, and there is nothing to
    // leave.
    if (TCollection* c = Alive()) {
        auto& list = c->FEnumerators;
        for (size_t i = list.size(); i-- > 0;)
            if (list[i].Object == this) {
                list.erase(list.begin() + static_cast<ptrdiff_t>(i));
                break;
            }
    }
}

TCollection* TCollectionEnumerator::Alive() const noexcept
{
    return TObject::IsAlive(FCollection, FSerial) ? FCollection : nullptr;
}

TCollectionItem* TCollectionEnumerator::GetCurrent() const
{
    TCollection* c = Alive();
    // Items checks the index, so this raises before the first MoveNext, while FIndex is -1, and
    // also when removals have left FIndex past the end.
    return c ? c->Items(FIndex) : nullptr;
}

bool TCollectionEnumerator::MoveNext() noexcept
{
    TCollection* c = Alive();
    // Count is signed, so an empty collection compares -1 >= -1 and ends at once. At the end
    // FIndex stays on the last item; items added later can still be reached.
    if (!c || FIndex >= c->Count() - 1) return false;
    ++FIndex;
    return true;
}

}  // namespace Rtl
