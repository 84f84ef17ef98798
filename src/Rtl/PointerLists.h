// The pointer list and the containers built on it: TList (untyped
// addresses), TObjectList (objects, optionally owned), and the ordered lists
// TStack and TQueue with their object forms. Each entry keeps, beside its
// address, the serial of the object that lived there when it came in (where
// the list keeps serials), so an object that died or whose address a new
// object took is never used as the old one. An owning object list holds its
// live entries (TObject::Hold): a script cannot free them, and the list
// frees an entry only when it is still that object and nobody else keeps it.
#pragma once
#include <cstdint>
#include <vector>

#include "Rtl/Object.h"

namespace Rtl {

enum class TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };
using enum TListNotification;

// Any ordinal other than FromBeginning searches from the end.
enum class TDirection : uint8_t { FromBeginning, FromEnd };

// Any ordinal beyond laDestUnique does nothing.
enum class TListAssignOp : uint8_t { laCopy, laAnd, laOr, laXor, laSrcUnique, laDestUnique };
using enum TListAssignOp;

struct TListEntry {
    void* Ptr = nullptr;
    uint64_t Serial = 0;   // 0: none kept (nil, or a list that keeps none)
};

// The serial an entry keeps for an address where no object lived: no object has it.
inline constexpr uint64_t NoObjectSerial = ~uint64_t{0};

// Delphi's limit of a list's count and capacity.
inline constexpr int32_t MaxPointerListSize = 134217727;

inline constexpr UnicodeStringView SListCountError = u"List count out of bounds (%d)";
inline constexpr UnicodeStringView SListNotAssigned = u"List is not assigned";

class TList : public TObject {
    RTL_CLASS_DEF(TList, TObject, u"System.Classes", TCtor<>)
public:
    TList() = default;

    int32_t Add(void* Item);
    virtual void Clear();
    void Delete(int32_t Index);
    void Exchange(int32_t Index1, int32_t Index2);
    // Grows the capacity when the list is full; answers the list.
    TList* Expand();
    void* Extract(void* Item) { return ExtractItem(Item, TDirection::FromBeginning); }
    void* ExtractItem(void* Item, TDirection Direction);
    void* First() const { return Get(0); }
    void* Get(int32_t Index) const { return Entry(Index).Ptr; }
    int32_t IndexOf(const void* Item) const { return IndexOfItem(Item, TDirection::FromBeginning); }
    int32_t IndexOfItem(const void* Item, TDirection Direction) const;
    void Insert(int32_t Index, void* Item);
    void* Last() const { return LastEntry().Ptr; }
    void Move(int32_t CurIndex, int32_t NewIndex);
    void Put(int32_t Index, void* Item);
    int32_t Remove(void* Item) { return RemoveItem(Item, TDirection::FromBeginning); }
    int32_t RemoveItem(void* Item, TDirection Direction);
    // Removes the nil entries.
    void Pack();
    // Becomes ListA combined with ListB (or, without ListB, itself combined
    // with ListA) by the operator; a nil ListA raises EArgumentNilException.
    void Assign(TList* ListA, TListAssignOp AOperator = laCopy, TList* ListB = nullptr);

    int32_t Capacity() const noexcept { return FCapacity; }
    void SetCapacity(int32_t NewCapacity);
    int32_t Count() const noexcept { return static_cast<int32_t>(FList.size()); }
    void SetCount(int32_t NewCount);

    // Entry Index with its serial; the list error outside 0..Count-1.
    const TListEntry& Entry(int32_t Index) const;
    // The last entry; "List index out of bounds (0)" when empty.
    const TListEntry& LastEntry() const;

protected:
    // An entry came in, left by extraction or was deleted (nil entries report nothing).
    virtual void Notify(const TListEntry& Entry, TListNotification Action) {}
    // The serial kept for Source coming in (Source.Serial: the one it had in
    // the list it comes from, 0 when that kept none).
    virtual uint64_t SerialFor(const TListEntry& Source) const { return 0; }

    int32_t AddEntry(const TListEntry& Source);
    void InsertEntry(int32_t Index, const TListEntry& Source);

private:
    void CheckIndex(int32_t Index) const;
    void Grow();
    // Appends Source's entries after emptying the list, at Source's capacity.
    void CopyFrom(const std::vector<TListEntry>& Source, int32_t SourceCapacity);

    std::vector<TListEntry> FList;
    int32_t FCapacity = 0;   // the list's own figure; memory follows the entries
};

class TObjectList : public TList {
    RTL_CLASS_DEF(TObjectList, TList, u"System.Contnrs", TCtor<>, TCtor<bool>)
public:
    TObjectList() : TObjectList(true) {}
    explicit TObjectList(bool AOwnsObjects) noexcept : FOwnsObjects(AOwnsObjects) {}
    ~TObjectList() override;

    // The first index from AStartAt on whose live object is of AClass (AExact)
    // or inherits from it, or -1; nil and dead entries are skipped; a
    // negative AStartAt raises the list error.
    int32_t FindInstanceOf(TClass AClass, bool AExact, int32_t AStartAt) const;

    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    // Takes or drops the holds of the live entries.
    void SetOwnsObjects(bool Value);

protected:
    void Notify(const TListEntry& Entry, TListNotification Action) override;
    uint64_t SerialFor(const TListEntry& Source) const override;

private:
    bool FOwnsObjects;
};

// The base of stacks and queues: entries that keep serials and own nothing.
// Entries come in at the back; a stack's leave from the back, a queue's from
// the front, each in constant time.
class TOrderedList : public TObject {
    RTL_CLASS_DEF(TOrderedList, TObject, u"System.Contnrs", TCtor<>)
public:
    TOrderedList() noexcept = default;

    int32_t Count() const noexcept { return static_cast<int32_t>(FEntries.size() - FHead); }
    bool AtLeast(int32_t ACount) const noexcept { return Count() >= ACount; }
    void* Push(void* AItem)
    {
        PushItem(AItem);
        return AItem;
    }
    void* Pop() { return PopEntry().Ptr; }
    void* Peek() const { return PeekEntry().Ptr; }
    // The next entry with its serial (removed, or left); "List index out of bounds (-1)" when empty.
    TListEntry PopEntry();
    const TListEntry& PeekEntry() const;

protected:
    explicit TOrderedList(bool FirstInFirstOut) noexcept : FFirstInFirstOut(FirstInFirstOut) {}
    // Only stacks and queues know where an entry goes: EAbstractError here.
    virtual void PushItem(void* AItem);
    // Adds AItem at the back, with the serial of the object living there.
    void AddEntry(void* AItem);

private:
    std::vector<TListEntry> FEntries;
    size_t FHead = 0;   // a queue's next entry; those before it have left
    bool FFirstInFirstOut = false;
};

class TStack : public TOrderedList {
    RTL_CLASS_DEF(TStack, TOrderedList, u"System.Contnrs", TCtor<>)
public:
    TStack() noexcept : TOrderedList(false) {}

protected:
    void PushItem(void* AItem) override { AddEntry(AItem); }
};

class TQueue : public TOrderedList {
    RTL_CLASS_DEF(TQueue, TOrderedList, u"System.Contnrs", TCtor<>)
public:
    TQueue() noexcept : TOrderedList(true) {}

protected:
    void PushItem(void* AItem) override { AddEntry(AItem); }
};

class TObjectStack : public TStack {
    RTL_CLASS_DEF(TObjectStack, TStack, u"System.Contnrs", TCtor<>)
};

class TObjectQueue : public TQueue {
    RTL_CLASS_DEF(TObjectQueue, TQueue, u"System.Contnrs", TCtor<>)
};

}  // namespace Rtl
