// Three small string tables over the name hashes and prime table of the hash
// index: TUnicodeStringIndexer interns strings as dense indexes in order of
// first appearance; TEnumItemIndexer maps the item names of an enumeration,
// optionally without a common prefix, to their ordinals, and its set
// subclasses parse item names into set values; TStringDictionary holds
// name/value pairs with ASCII case-insensitive names in insertion order.
// Items are never removed. Enumerations describe themselves through TTypeInfo
// records built from static name tables.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Rtl/Object.h"
#include "Rtl/Types.h"

namespace Utils {

using Rtl::Char;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// --- Type information --------------------------------------------------------

enum class TTypeKind : uint8_t { tkUnknown, tkInteger, tkEnumeration, tkSet, tkString, tkClass };
using enum TTypeKind;

// What the indexers need of a type: its kind and, for an enumeration, the
// names of the ordinals MinValue..MaxValue in order.
struct TTypeInfo {
    TTypeKind Kind = tkUnknown;
    std::u16string_view Name;
    int32_t MinValue = 0;
    int32_t MaxValue = -1;
    std::span<const std::u16string_view> EnumNames;
};
using PTypeInfo = const TTypeInfo*;

template <size_t N>
constexpr TTypeInfo EnumTypeInfo(std::u16string_view name, const std::u16string_view (&names)[N], int32_t minValue = 0)
{
    return TTypeInfo{tkEnumeration, name, minValue, minValue + static_cast<int32_t>(N) - 1, names};
}

// Slot table shared by the three classes: FHashSlotCount slots and an end
// marker. A slot holds an item index (-1 empty, -2 the end marker) with the
// item's hash, so that probes and rebuilds read no items.
struct THashSlot {
    int32_t Item;
    uint32_t Hash;
};

struct THashSlotTable {
    std::vector<THashSlot> FHashSlotArray;
    int32_t FHashSlotCount = 0;
    int32_t FGrowPrimesIndex = 0;
};

// --- String interning ---------------------------------------------------------

class TUnicodeStringIndexer : public Rtl::TObject {
    RTL_CLASS(TUnicodeStringIndexer, Rtl::TObject)
public:
    TUnicodeStringIndexer();

    // The index of Value (exact comparison); an absent string is appended.
    int32_t IndexOf(UnicodeStringView Value);
    int32_t IndexOf(const Char* Value, int32_t ValueLength);
    int32_t IndexOf(const Char* Value);
    // Lookup only: false, Index untouched, when absent.
    bool GetIndex(UnicodeStringView Value, int32_t& Index) const;
    using Rtl::TObject::ToString;
    // The string with that index; EListError outside 0..ItemCount-1.
    UnicodeString ToString(int32_t Index) const;
    int32_t ItemCount() const noexcept { return FItemCount; }

private:
    int32_t FItemCapacity = 0;
    int32_t FItemCount = 0;
    std::vector<UnicodeString> FStrings;
    THashSlotTable FSlots;
};

// --- Enumeration names ----------------------------------------------------------

struct TEnumItem {
    UnicodeString RecName;
    int32_t RecValue;
};

class TEnumItemIndexer : public Rtl::TObject {
    RTL_CLASS(TEnumItemIndexer, Rtl::TObject)
public:
    // Raises EStringHashIndex when TypeInfo is not an enumeration or two
    // names are equal once DiscardPrefix is removed.
    TEnumItemIndexer(PTypeInfo TypeInfo, UnicodeStringView DiscardPrefix);
    int32_t ItemCount() const noexcept { return FItemCount; }
    std::span<const TEnumItem> Items() const noexcept { return {FItems.data(), static_cast<size_t>(FItemCount)}; }

protected:
    // The item with exactly the Length characters at Name, or nullptr.
    const TEnumItem* FindItem(const Char* Name, int32_t Length) const;

private:
    void Add(UnicodeString Name, int32_t Value);

    int32_t FItemCapacity = 0;
    int32_t FItemCount = 0;
    std::vector<TEnumItem> FItems;
    THashSlotTable FSlots;
};

class TBaseEnumItemSetIndexer : public TEnumItemIndexer {
    RTL_CLASS(TBaseEnumItemSetIndexer, TEnumItemIndexer)
public:
    using TEnumItemIndexer::TEnumItemIndexer;

    // Looks the name up (exact); when found, AddToSet(SetValue, its ordinal)
    // and true; else false and SetValue untouched.
    bool TryAddToSet(void* SetValue, const Char* EnumName, int32_t Length);
    // Includes the ordinal in the caller's set; subclasses know its type.
    virtual void AddToSet(void* SetValue, int32_t Value);
};

// A set indexer for an Rtl::TSet of an enumeration.
template <class TSetType>
class TEnumItemSetIndexer : public TBaseEnumItemSetIndexer {
    RTL_CLASS(TEnumItemSetIndexer, TBaseEnumItemSetIndexer)
public:
    using TBaseEnumItemSetIndexer::TBaseEnumItemSetIndexer;
    using TBaseEnumItemSetIndexer::TryAddToSet;
    bool TryAddToSet(TSetType& SetValue, UnicodeStringView EnumName)
    {
        return TBaseEnumItemSetIndexer::TryAddToSet(&SetValue, EnumName.data(), static_cast<int32_t>(EnumName.size()));
    }
    void AddToSet(void* SetValue, int32_t Value) override
    {
        static_cast<TSetType*>(SetValue)->Include(static_cast<typename TSetType::value_type>(Value));
    }
};

// --- Dictionary --------------------------------------------------------------------

struct TNameValueRecord {
    UnicodeString RecName;
    UnicodeString RecValue;
};

class TStringDictionary : public Rtl::TObject {
    RTL_CLASS_MAKE(TStringDictionary, Rtl::TObject, Rtl::TCtor<>)
public:
    TStringDictionary();

    // True when Name existed (its value replaced unless DiscardOnExist);
    // false when the pair was added.
    bool SetValue(UnicodeStringView Name, UnicodeStringView Value, bool DiscardOnExist);
    // The stored value, or empty and false.
    bool GetValue(UnicodeStringView Name, UnicodeString& Value) const;
    UnicodeString GetNameValue(UnicodeStringView Name) const;
    // Pairs in insertion order; EListError outside 0..Count-1.
    const UnicodeString& Names(int32_t Index) const;
    const UnicodeString& Values(int32_t Index) const;
    int32_t Count() const noexcept { return FCount; }

private:
    const TNameValueRecord& At(int32_t Index) const;

    int32_t FItemCapacity = 0;
    int32_t FCount = 0;
    std::vector<TNameValueRecord> FNameValues;
    THashSlotTable FSlots;
};

}  // namespace Utils
