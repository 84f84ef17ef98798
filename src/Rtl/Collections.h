// Collections: TCollection, an owned list of items of one item class;
// TOwnedCollection, one with an owner; TCollectionItem, an item that knows
// its collection, its place and the ID the collection gave it; and
// TCollectionEnumerator. A collection frees its items, and an item that is
// freed leaves its collection first, so the script may free either. The
// collection also frees the enumerators it made that are still alive.
// Items are made through the (Collection) factory of the item class, so a
// collection only takes an item class that has one. A descendant's
// constructor passes its own class to the protected constructor: the class
// a collection checks its item class against while the item is being built.
#pragma once
#include <cstdint>
#include <vector>

#include "Rtl/Persistent.h"

namespace Rtl {

class TCollection;
class TCollectionEnumerator;

class TCollectionItem : public TPersistent {
    RTL_CLASS_DEF(TCollectionItem, TPersistent, u"System.Classes", TCtor<TCollection*>)
public:
    // Joins Collection (nil: none); an item of a class outside the
    // collection's item class raises EListError and is not built.
    explicit TCollectionItem(TCollection* Collection) : TCollectionItem(Collection, &ClassInfo) {}
    ~TCollectionItem() override;

    TCollection* Collection() const noexcept { return FCollection; }
    // Leaves the current collection, then joins Value (nil: none).
    virtual void SetCollection(TCollection* Value);
    int32_t ID() const noexcept { return FID; }
    // The place in the collection, or -1 without one.
    int32_t Index() const noexcept;
    // Moves the item; nothing without a collection or at the same place.
    virtual void SetIndex(int32_t Value);
    // The class name unless a class has a name of its own to show.
    virtual UnicodeString GetDisplayName() const;
    virtual void SetDisplayName(const UnicodeString& Value);
    // Leaves the collection alive; the item then belongs to whoever holds it.
    virtual void Release();
    // "<collection's path>[<Index>]", or the class name without a collection.
    UnicodeString GetNamePath() const override;

protected:
    // Class: the class being built (its ClassType answers an ancestor's until then).
    TCollectionItem(TCollection* Collection, TClass Class);
    TPersistent* GetOwner() const override;

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int32_t FID = 0;
};

class TCollection : public TPersistent {
    RTL_CLASS_DEF(TCollection, TPersistent, u"System.Classes", TCtor<TClass>)
public:
    // ItemClass: TCollectionItem or a descendant with a (Collection)
    // factory; nil raises EArgumentNilException, another class EListError.
    explicit TCollection(TClass ItemClass);
    ~TCollection() override;

    TPersistent* Owner() const { return GetOwner(); }
    // A new item of the item class, appended.
    TCollectionItem* Add();
    // Another collection: its items are copied, item by item, in place of
    // these, each as its own class where this collection takes it (else as
    // the item class); an item that cannot be copied raises and leaves
    // these items as they were.
    void Assign(TPersistent* Source) override;
    virtual void BeginUpdate();
    virtual void EndUpdate();
    void Clear();
    void Delete(int32_t Index);
    TCollectionItem* FindItemID(int32_t ID) const noexcept;
    // A new enumerator; the caller may free it, and the collection frees it
    // when it goes first.
    TCollectionEnumerator* GetEnumerator();
    // The class name (no property lookup names the owner's property).
    UnicodeString GetNamePath() const override;
    // A new item placed at Index; out of range it stays appended and this raises.
    TCollectionItem* Insert(int32_t Index);

    int32_t Capacity() const noexcept { return static_cast<int32_t>(FItems.capacity()); }
    // Count to MaxListSize, else EArgumentOutOfRangeException.
    void SetCapacity(int32_t Value);
    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    TClass ItemClass() const noexcept { return FItemClass; }
    TCollectionItem* Items(int32_t Index) const;
    // Assigns Value to the item at Index.
    void SetItems(int32_t Index, TCollectionItem* Value);
    int32_t UpdateCount() const noexcept { return FUpdateCount; }

protected:
    // Called when the items changed outside an update.
    virtual void Update(TCollectionItem* Item) {}
    void Changed();

private:
    friend class TCollectionItem;
    friend class TCollectionEnumerator;
    struct TMember {
        TObject* Object;
        uint64_t Serial;
    };
    // Class: the item's class, which must descend from the item class.
    void InsertItem(TCollectionItem* Item, TClass Class);
    void RemoveItem(TCollectionItem* Item);
    TCollectionItem* ItemAt(size_t Index) const noexcept { return static_cast<TCollectionItem*>(FItems[Index].Object); }
    void ClearItems();
    void MoveItem(int32_t CurIndex, int32_t NewIndex);
    void CheckIndex(int32_t Index) const;
    static void FreeAlive(const std::vector<TMember>& Members) noexcept;

    TClass FItemClass;
    std::vector<TMember> FItems;
    std::vector<TMember> FEnumerators;
    int32_t FUpdateCount = 0;
    uint32_t FNextID = 0;
};

class TOwnedCollection : public TCollection {
    RTL_CLASS_DEF(TOwnedCollection, TCollection, u"System.Classes", TCtor<TClass>, TCtor<TPersistent*, TClass>)
public:
    // Made through TCollection's constructor: no owner.
    explicit TOwnedCollection(TClass ItemClass) : TOwnedCollection(nullptr, ItemClass) {}
    TOwnedCollection(TPersistent* AOwner, TClass ItemClass);

protected:
    // The owner while it lives; nil once it is gone.
    TPersistent* GetOwner() const override;

private:
    TPersistent* FOwner;
    uint64_t FOwnerSerial;
};

// Walks a collection; made only by TCollection::GetEnumerator.
class TCollectionEnumerator : public TObject {
    RTL_CLASS_DEF(TCollectionEnumerator, TObject, u"System.Classes")
public:
    explicit TCollectionEnumerator(TCollection& Collection);
    ~TCollectionEnumerator() override;
    // The item reached by MoveNext; nil once the collection is gone.
    TCollectionItem* GetCurrent() const;
    // Steps to the next item; false at the end or once the collection is gone.
    bool MoveNext() noexcept;

private:
    TCollection* Alive() const noexcept;
    TCollection* FCollection;
    uint64_t FSerial;
    int32_t FIndex = -1;
};

inline constexpr UnicodeStringView SInvalidProperty = u"Invalid property value";
inline constexpr UnicodeStringView SArgumentOutOfRange = u"Argument out of range";
inline constexpr UnicodeStringView SArgumentNil = u"Argument must not be nil";

// EArgumentOutOfRangeException "Argument out of range" with the index (and
// the count of a range) and the list's count beside it.
[[noreturn]] void RaiseIndexOutOfRange(int64_t Index, int64_t ListCount);
[[noreturn]] void RaiseRangeOutOfRange(int64_t Index, int64_t Count, int64_t ListCount);

}  // namespace Rtl
