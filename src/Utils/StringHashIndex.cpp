// The string interner, the enumeration-name indexers and the dictionary.
// All three probe linearly from hash mod slot count, compare an item only
// where its hash agrees, wrap at the end marker and grow their slot tables
// through the prime table when more than two thirds full.
#include "Utils/StringHashIndex.h"

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/Exceptions.h"
#include "Utils/HashUtils.h"
#include "Utils/StringUtils.h"

namespace Utils {
namespace {

// Both markers are negative, so no item index can equal them and Rebuild skips them with a single
// sign test.
constexpr int32_t EmptySlot = -1;
constexpr int32_t EndMarker = -2;

// Sizes the table until slots * 2 > sizeBasis * 3 (the prime table's last
// step falls back to count * 3 / 2 - 1, kept above count), then reinserts
// the items by the hashes their slots keep.
void Rebuild(THashSlotTable& t, int64_t sizeBasis, int32_t count)
{
    int64_t slots = t.FHashSlotCount;
    // The test is strict: a basis of 100 needs more than 150 slots. With 0 slots and a basis of 0
    // it still holds once (0 <= 0), so even an empty table takes a size from GrowPrimes and Probe
    // never divides by zero.
    while (slots * 2 <= sizeBasis * 3) {
        if (t.FGrowPrimesIndex < 62) {
            slots = GrowPrimes[static_cast<size_t>(++t.FGrowPrimesIndex)];
        } else {
            slots = std::max<int64_t>(int64_t{count} * 3 / 2 - 1, int64_t{count} + 1);
            break;
        }
    }
    // The extra element past the last slot holds the end marker, which lets a probe notice the
    // wrap without comparing positions.
    std::vector<THashSlot> fresh(static_cast<size_t>(slots) + 1, THashSlot{EmptySlot, 0});
    fresh.back().Item = EndMarker;
    for (const THashSlot& s : t.FHashSlotArray) {
        if (s.Item < 0) continue;
        // The stored items are known to differ, so reinsertion only looks for an empty slot and
        // compares nothing.
        size_t pos = s.Hash % static_cast<uint32_t>(slots);
        while (fresh[pos].Item != EmptySlot) pos = fresh[pos].Item == EndMarker ? 0 : pos + 1;
        fresh[pos] = s;
    }
    // The old slots are replaced only once the new ones are complete, so a failed allocation
    // leaves them in place.
    t.FHashSlotArray = std::move(fresh);
    t.FHashSlotCount = static_cast<int32_t>(slots);
}

// The index of the item for which same() holds, or -1 with insertAt the
// empty slot where the probe stopped.
template <class Same>
int32_t Probe(const THashSlotTable& t, uint32_t hash, Same same, size_t& insertAt)
{
    // The slot count must not be 0, which is why the constructors call Rebuild before the first
    // lookup.
    size_t pos = hash % static_cast<uint32_t>(t.FHashSlotCount);
    for (;;) {
        const THashSlot& v = t.FHashSlotArray[pos];
        if (v.Item == EmptySlot) {
            // The position stays valid only until the next Rebuild, so callers fill the slot
            // first. Growing the item vector does not disturb it. When an item is found, insertAt
            // is left as it was.
            insertAt = pos;
            return -1;
        }
        if (v.Item == EndMarker) {
            pos = 0;
            continue;
        }
        if (v.Hash == hash && same(v.Item)) return v.Item;
        ++pos;
    }
}

// Adds a quarter plus 100, so a capacity of 0 grows to 100, then 225, then 381. The vector is
// always sized to the capacity while the owner counts the used items separately. Resizing may move
// the items, which ends the life of references to them.
template <class Item>
void GrowItems(std::vector<Item>& items, int32_t& capacity)
{
    int64_t grown = int64_t{capacity} + capacity / 4 + 100;
    if (grown > INT32_MAX) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    capacity = static_cast<int32_t>(grown);
    items.resize(static_cast<size_t>(capacity));
}

// With 7 slots the fourth item still fits (14 against 12) and the fifth asks for a rebuild (14
// against 15). The products are formed in 64 bits so that large counts cannot wrap.
bool NeedsRebuild(const THashSlotTable& t, int32_t count) noexcept
{
    return int64_t{t.FHashSlotCount} * 2 < int64_t{count} * 3;
}

[[noreturn]] void RaiseListIndex(int32_t index)
{
    Rtl::Raise<Rtl::EListError>(Rtl::Format(SListIndexOutOfBounds, {index}));
}

}  // namespace

// --- TUnicodeStringIndexer -----------------------------------------------------------

TUnicodeStringIndexer::TUnicodeStringIndexer()
{
    // Rebuild advances the index before reading, so the first table takes entry 13 of GrowPrimes.
    FSlots.FGrowPrimesIndex = 12;
    Rebuild(FSlots, FItemCount, FItemCount);
}

// Interns the characters: Probe either finds the index or yields the empty slot where the new
// string's index and hash are then stored. A negative length counts as 0.
int32_t TUnicodeStringIndexer::IndexOf(const Char* Value, int32_t ValueLength)
{
    if (ValueLength < 0) ValueLength = 0;
    uint32_t hash = CaseSensitiveCharsHash(Value, ValueLength);
    size_t insertAt = 0;
    int32_t found = Probe(FSlots, hash, [&](int32_t i) { return SameStringAndChars(FStrings[static_cast<size_t>(i)], Value, ValueLength); },
                          insertAt);
    if (found >= 0) return found;
    if (FItemCount >= FItemCapacity) GrowItems(FStrings, FItemCapacity);
    int32_t index = FItemCount;
    // The string is stored before its slot is written, so a failed copy leaves no slot pointing at
    // an unfinished item.
    FStrings[static_cast<size_t>(index)].assign(Value, static_cast<size_t>(ValueLength));
    FSlots.FHashSlotArray[insertAt] = {index, hash};
    ++FItemCount;
    // The new item's slot must already be filled here, because Rebuild carries over only what the
    // slots hold.
    if (NeedsRebuild(FSlots, FItemCount)) Rebuild(FSlots, FItemCount, FItemCount);
    return index;
}

int32_t TUnicodeStringIndexer::IndexOf(UnicodeStringView Value)
{
    return IndexOf(Value.data(), static_cast<int32_t>(Value.size()));
}

int32_t TUnicodeStringIndexer::IndexOf(const Char* Value)
{
    // A string view cannot be built from a null pointer, so null is replaced by a literal first.
    return IndexOf(UnicodeStringView(Value ? Value : u""));
}

bool TUnicodeStringIndexer::GetIndex(UnicodeStringView Value, int32_t& Index) const
{
    size_t insertAt = 0;
    // This hash must agree with CaseSensitiveCharsHash for equal characters, since IndexOf stores
    // hashes made by that function.
    int32_t found = Probe(FSlots, CaseSensitiveStringHash(Value),
                          [&](int32_t i) { return FStrings[static_cast<size_t>(i)] == Value; }, insertAt);
    if (found < 0) return false;
    Index = found;
    return true;
}

UnicodeString TUnicodeStringIndexer::ToString(int32_t Index) const
{
    // The check uses the item count, not the vector size, because unused elements exist up to the
    // capacity.
    if (Index < 0 || Index >= FItemCount) RaiseListIndex(Index);
    return FStrings[static_cast<size_t>(Index)];
}

// --- TEnumItemIndexer ---------------------------------------------------------------

TEnumItemIndexer::TEnumItemIndexer(PTypeInfo TypeInfo, UnicodeStringView DiscardPrefix)
{
    // The number of names must match the ordinal range, since the loop below indexes EnumNames by
    // v - MinValue. The difference is taken in 64 bits because the range may exceed 32.
    if (!TypeInfo || TypeInfo->Kind != tkEnumeration || TypeInfo->MaxValue < TypeInfo->MinValue ||
        TypeInfo->EnumNames.size() != static_cast<size_t>(int64_t{TypeInfo->MaxValue} - TypeInfo->MinValue + 1))
        Rtl::Raise<EStringHashIndex>(SEnumerationTypeExpected);
    // For ordinals 0..4 the capacity starts at 4, so the fifth Add goes through GrowItems and
    // raises it to 105.
    FItemCapacity = TypeInfo->MaxValue - TypeInfo->MinValue;
    FItems.resize(static_cast<size_t>(FItemCapacity));
    Rebuild(FSlots, FItemCapacity, FItemCount);
    // The loop leaves by the break at MaxValue, before ++v could overflow when MaxValue is the
    // largest int32_t.
    for (int32_t v = TypeInfo->MinValue;; ++v) {
        UnicodeStringView name = TypeInfo->EnumNames[static_cast<size_t>(v - TypeInfo->MinValue)];
        // With the prefix "tk", "tkSet" becomes "Set"; a name without the prefix is kept whole.
        if (!DiscardPrefix.empty() && name.starts_with(DiscardPrefix)) name.remove_prefix(DiscardPrefix.size());
        Add(UnicodeString(name), v);
        if (v == TypeInfo->MaxValue) break;
    }
}

void TEnumItemIndexer::Add(UnicodeString Name, int32_t Value)
{
    size_t insertAt = 0;
    // The hash is taken before Name is moved into the item.
    const uint32_t hash = CaseSensitiveStringHash(Name);
    if (Probe(FSlots, hash, [&](int32_t i) { return FItems[static_cast<size_t>(i)].RecName == Name; }, insertAt) >= 0)
        Rtl::Raise<EStringHashIndex>(Rtl::Format(SEnumAlreadyExists, {Name}));
    if (FItemCount >= FItemCapacity) GrowItems(FItems, FItemCapacity);
    FItems[static_cast<size_t>(FItemCount)] = TEnumItem{std::move(Name), Value};
    FSlots.FHashSlotArray[insertAt] = {FItemCount, hash};
    ++FItemCount;
    if (NeedsRebuild(FSlots, FItemCount)) Rebuild(FSlots, FItemCapacity, FItemCount);
}

const TEnumItem* TEnumItemIndexer::FindItem(const Char* Name, int32_t Length) const
{
    // A negative length finds nothing here, whereas TUnicodeStringIndexer::IndexOf treats it as 0.
    if (Length < 0) return nullptr;
    size_t insertAt = 0;
    int32_t found = Probe(FSlots, CaseSensitiveCharsHash(Name, Length),
                          [&](int32_t i) { return SameStringAndChars(FItems[static_cast<size_t>(i)].RecName, Name, Length); },
                          insertAt);
    // The pointer leads into FItems, which stays put after construction because only the
    // constructor calls Add.
    return found >= 0 ? &FItems[static_cast<size_t>(found)] : nullptr;
}

bool TBaseEnumItemSetIndexer::TryAddToSet(void* SetValue, const Char* EnumName, int32_t Length)
{
    const TEnumItem* item = FindItem(EnumName, Length);
    if (!item) return false;
    AddToSet(SetValue, item->RecValue);
    return true;
}

// Reached only when a subclass does not override it and TryAddToSet has found the name; an unknown
// name returns false before this call.
void TBaseEnumItemSetIndexer::AddToSet(void*, int32_t)
{
    Rtl::Raise<EStringHashIndex>(Rtl::Format(SAddToSetNotOverriden, {ClassName()}));
}

// --- TStringDictionary ------------------------------------------------------------------

TStringDictionary::TStringDictionary()
{
    // Sizing for 100 pairs gives more than 150 slots, so the first 100 pairs need neither
    // GrowItems nor another Rebuild.
    FItemCapacity = 100;
    FNameValues.resize(static_cast<size_t>(FItemCapacity));
    Rebuild(FSlots, FItemCapacity, FCount);
}

bool TStringDictionary::SetValue(UnicodeStringView Name, UnicodeStringView Value, bool DiscardOnExist)
{
    size_t insertAt = 0;
    // Names that SameText treats as equal must hash alike, or the probe would miss them.
    const uint32_t hash = CaseInsensitiveStringHash(Name);
    int32_t found = Probe(FSlots, hash, [&](int32_t i) { return Rtl::SameText(FNameValues[static_cast<size_t>(i)].RecName, Name); },
                          insertAt);
    if (found >= 0) {
        // Only the value changes; the name keeps the spelling it was first added with.
        if (!DiscardOnExist) FNameValues[static_cast<size_t>(found)].RecValue = Value;
        return true;
    }
    if (FCount >= FItemCapacity) GrowItems(FNameValues, FItemCapacity);
    FNameValues[static_cast<size_t>(FCount)] = TNameValueRecord{UnicodeString(Name), UnicodeString(Value)};
    FSlots.FHashSlotArray[insertAt] = {FCount, hash};
    ++FCount;
    if (NeedsRebuild(FSlots, FCount)) Rebuild(FSlots, FItemCapacity, FCount);
    return false;
}

bool TStringDictionary::GetValue(UnicodeStringView Name, UnicodeString& Value) const
{
    size_t insertAt = 0;
    int32_t found = Probe(FSlots, CaseInsensitiveStringHash(Name),
                          [&](int32_t i) { return Rtl::SameText(FNameValues[static_cast<size_t>(i)].RecName, Name); }, insertAt);
    if (found < 0) {
        Value.clear();
        return false;
    }
    Value = FNameValues[static_cast<size_t>(found)].RecValue;
    return true;
}

UnicodeString TStringDictionary::GetNameValue(UnicodeStringView Name) const
{
    UnicodeString value;
    // The result is dropped, so an absent name and a stored empty value look the same to the
    // caller.
    GetValue(Name, value);
    return value;
}

const TNameValueRecord& TStringDictionary::At(int32_t Index) const
{
    if (Index < 0 || Index >= FCount) RaiseListIndex(Index);
    // The reference holds until SetValue adds a pair that makes FNameValues grow.
    return FNameValues[static_cast<size_t>(Index)];
}

const UnicodeString& TStringDictionary::Names(int32_t Index) const { return At(Index).RecName; }
const UnicodeString& TStringDictionary::Values(int32_t Index) const { return At(Index).RecValue; }

}  // namespace Utils
