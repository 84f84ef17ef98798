// The prime table and the open-addressing hash index with linear probing,
// tombstones for deleted slots and prime-sized rebuilds.
#include "Utils/HashUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include "Utils/Exceptions.h"

namespace Utils {

namespace {

// Keeps records in one contiguous array and finds them through a separate slot array whose entries
// are record indexes or negative markers. Find, Delete and the iteration work on record indexes,
// so a slot rebuild never moves a record. A deleted record stays in the array, flagged and linked
// in a list, until Find reuses it; live plus deleted records therefore give the used length of the
// array. Deleted slots are counted separately, since they lengthen probes until a rebuild drops
// them.
constexpr int32_t kEmptySlot = -1;
// Stored one past the last slot, so a probe that runs off the end reads it and wraps to slot 0.
constexpr int32_t kEndMarker = -2;
constexpr int32_t kDeletedSlot = -3;
constexpr uint32_t kMaxSlots = 0x7FFFFFFEu;


}  // namespace

// Growth steps the index before reading and shrinking starts at 1, so entry 0 is never used and
// the first table has 41 slots.
const std::array<uint32_t, 64> GrowPrimes = {
    29,        41,        59,        83,        113,       157,       211,       283,        379,        509,
    683,       919,       1229,      1657,      2213,      2953,      3943,      5261,       7019,       9371,
    12497,     16673,     22247,     29669,     39563,     52757,     70351,     93809,      125093,     166799,
    222403,    296551,    395407,    527237,    702991,    937331,    1249799,   1666403,    2221889,    2962549,
    3950099,   5266823,   7022441,   9363283,   12484397,  16645901,  22194539,  29592721,   39456979,   52609313,
    70145797,  93527741,  124703659, 166271551, 221695403, 295593889, 394125211, 525500351,  700667141,  934222873,
    1245630509, 1660840703, 2214454309u, 2952605767u};

// ---------------------------------------------------------------------------

struct TAbstractHashIndex::TProbe {
    // Slot has a meaning only when this is true. InsertSlot stays -1 if the key was found or no
    // table exists yet.
    bool Found = false;
    uint32_t Slot = 0;          // where the key was found
    int64_t InsertSlot = -1;    // where it would go: the first deleted slot, else the empty one
};

TAbstractHashIndex::TAbstractHashIndex(const TAbstractHashIndexParamsRecord& Params)
    : FAbstractHashIndexParams(Params)
{
    const auto& p = FAbstractHashIndexParams;
    if (p.RecHashFactor < p.RecHashDivisor || p.RecHashDivisor == 0)
        Rtl::Raise<EHashUtilsFatalException>(SFactorIsIncorrect);
    // The ratios are compared by cross-multiplying in 64 bits, which avoids rounding. The defaults
    // give 3 * 1 > 1 * 2; on equality a freshly sized table would already be at its growth limit.
    if (uint64_t(p.RecHashFactor) * p.RecHashGrowThresHoldDivisor <=
        uint64_t(p.RecHashDivisor) * p.RecHashGrowThresHoldFactor)
        Rtl::Raise<EHashUtilsFatalException>(SGrowThresholdTooHigh);
    // Otherwise a freshly sized table would already count as sparse. The defaults give 3 * 1 <= 1
    // * 5.
    if (uint64_t(p.RecHashFactor) * p.RecHashShrinkThresHoldDivisor >
        uint64_t(p.RecHashDivisor) * p.RecHashShrinkThresHoldFactor)
        Rtl::Raise<EHashUtilsFatalException>(SShrinkThresholdTooLow);
}

TAbstractHashIndex::~TAbstractHashIndex()
{
    try {
        // Virtual calls no longer reach the subclass here, so its FinalizeDataRecord does not run;
        // that is why it has to clear in its own destructor.
        Clear();
    } catch (...) {
        // A destructor cannot raise.
    }
    std::free(FDataRecordsArray);
}

void TAbstractHashIndex::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    // The memory is fresh from realloc or left over from a deleted record, so its old contents
    // mean nothing.
    std::memset(DataRecord, 0, FAbstractHashIndexParams.RecDataRecordSize);
}

TAbstractHashIndex::TProbe TAbstractHashIndex::Probe(const void* Parameter, uint32_t HashValue)
{
    TProbe r;
    if (!FHashSlotCount) return r;
    int64_t firstDeleted = -1;
    uint32_t i = HashValue % FHashSlotCount;
    // The table always keeps an empty slot; the step bound is a safety net.
    for (uint64_t steps = 0; steps <= FHashSlotCount;) {
        int32_t entry = FHashSlotArray[i];
        if (entry == kEndMarker) {
            i = 0;
            continue;
        }
        ++steps;
        if (entry == kEmptySlot) {
            r.InsertSlot = firstDeleted >= 0 ? firstDeleted : int64_t(i);
            return r;
        }
        if (entry == kDeletedSlot) {
            // A deleted slot must not end the search, because the key may have been placed beyond
            // it while it was occupied. The first one is remembered for reuse.
            if (firstDeleted < 0) firstDeleted = i;
        } else if (Compare(Parameter, RecordAt(uint32_t(entry)), HashValue)) {
            r.Found = true;
            r.Slot = i;
            return r;
        }
        ++i;
    }
    r.InsertSlot = firstDeleted;
    return r;
}

// Looks for the record's index instead of comparing keys. The record's key must still be intact,
// since its hash gives the starting slot.
int64_t TAbstractHashIndex::SlotOfRecord(uint32_t index)
{
    if (!FHashSlotCount) return -1;
    uint32_t i = DetermineHashValue(RecordAt(index)) % FHashSlotCount;
    for (uint64_t steps = 0; steps <= FHashSlotCount;) {
        int32_t entry = FHashSlotArray[i];
        if (entry == kEndMarker) {
            i = 0;
            continue;
        }
        ++steps;
        if (entry == kEmptySlot) return -1;
        if (entry == int32_t(index)) return i;
        ++i;
    }
    return -1;
}

bool TAbstractHashIndex::Find(const void* Parameter, void*& Data, bool CreateAlways)
{
    uint32_t hash = DetermineKeyHashValue(Parameter);
    TProbe probe = Probe(Parameter, hash);
    if (probe.Found) {
        Data = RecordAt(uint32_t(FHashSlotArray[probe.Slot]));
        return true;
    }
    if (!CreateAlways) return false;

    // The most recently deleted record is reused before the array is extended.
    TDeletedRecordRecord* entry = FUnSortedDeletedRecordHead;
    uint32_t index;
    if (entry) {
        index = entry->RecIndex;
    } else {
        if (UsedRecordCount() >= uint32_t(INT32_MAX)) throw std::bad_alloc();
        if (FItemCount >= FItemCapacity) GrowDataArray();
        // With no deleted records, the live ones fill the array without gaps, so their count is
        // the next unused index.
        index = FItemCount;
    }
    uint8_t* record = RecordAt(index);
    // Runs before any count or list changes, so if it throws the key is simply still absent.
    InitializeData(record, Parameter, hash);

    if (entry) {
        // The entry is unlinked but not yet released, so a failure below can link it back without
        // allocating.
        FUnSortedDeletedRecordHead = entry->RecNext;
        --FDeletedItemsCount;
        FDeletedRecords[index] = false;
    }
    ++FItemCount;
    try {
        // Deleted slots count as load as well. With the default ratios 41 slots support 20, so the
        // 20th item fails this test and leads to a rebuild.
        if (probe.InsertSlot >= 0 && uint64_t(FItemCount) + FDeletedSlotCount < FSupportingItems) {
            if (FHashSlotArray[probe.InsertSlot] == kDeletedSlot) --FDeletedSlotCount;
            FHashSlotArray[probe.InsertSlot] = int32_t(index);
        } else {
            uint64_t slots = FHashSlotCount;
            TGrowPrimesIndex primes = FGrowPrimesIndex;
            // If the current size still suffices, the loop does not run and the rebuild only drops
            // deleted slots. Otherwise it climbs: 20 items need 60 slots by default, so 41 goes
            // past 59 to 83.
            while (!SlotsSuffice(slots, FItemCount)) {
                if (primes < 62) {
                    slots = GrowPrimes[++primes];
                } else {
                    // Past the table: the least count that holds the items.
                    const auto& p = FAbstractHashIndexParams;
                    uint64_t items = FItemCount;
                    uint64_t least = std::max((items * p.RecHashFactor + p.RecHashDivisor - 1) / p.RecHashDivisor,
                                              items + 2);
                    if (p.RecHashGrowThresHoldFactor)
                        least = std::max(least, ((items + 1) * p.RecHashGrowThresHoldFactor +
                                                 p.RecHashGrowThresHoldDivisor - 1) /
                                                    p.RecHashGrowThresHoldDivisor);
                    slots = std::max(slots + 1, least);
                    if (slots > kMaxSlots) throw std::bad_alloc();
                }
            }
            // The new record is already counted and not flagged as deleted, so the rebuild enters
            // it with the others.
            RebuildSlotTable(uint32_t(slots), primes);
        }
    } catch (...) {
        --FItemCount;
        if (entry) {
            FUnSortedDeletedRecordHead = entry;
            ++FDeletedItemsCount;
            FDeletedRecords[index] = true;
        }
        try {
            // Releases what InitializeData set up; a second exception is dropped so that the first
            // one reaches the caller.
            FinalizeDataRecord(record);
        } catch (...) {
        }
        throw;
    }
    if (entry) FDeletedRecordRecordAllocater->Release(entry);
    Data = record;
    return false;
}

void TAbstractHashIndex::GrowDataArray()
{
    uint64_t capacity = FItemCapacity;
    // Capacities run 0, 4, 8, 12, 28, 44, 60, 76, 95 and then grow by a quarter.
    capacity += capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4;
    capacity = std::min<uint64_t>(capacity, uint64_t(INT32_MAX));
    uint64_t bytes = std::max<uint64_t>(capacity * FAbstractHashIndexParams.RecDataRecordSize, 1);
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    // Done before realloc: if that fails, the old array and capacity still hold and the longer
    // flag list does no harm.
    FDeletedRecords.resize(capacity);
    void* grown = std::realloc(FDataRecordsArray, size_t(bytes));
    if (!grown) throw std::bad_alloc();
    FDataRecordsArray = static_cast<uint8_t*>(grown);
    FItemCapacity = uint32_t(capacity);
}

uint64_t TAbstractHashIndex::SupportingFor(uint64_t slots) const noexcept
{
    const auto& p = FAbstractHashIndexParams;
    if (!slots) return 0;
    // At least one slot stays empty whatever the threshold, so probes end.
    uint64_t limit = slots - 1;
    if (!p.RecHashGrowThresHoldFactor) return limit;
    return std::min(slots * p.RecHashGrowThresHoldDivisor / p.RecHashGrowThresHoldFactor, limit);
}

bool TAbstractHashIndex::SlotsSuffice(uint64_t slots, uint64_t items) const noexcept
{
    const auto& p = FAbstractHashIndexParams;
    // With the default ratios 41 slots suffice for 13 items (39 needed) but not for 14 (42
    // needed).
    return slots * p.RecHashDivisor >= items * p.RecHashFactor && slots > items && SupportingFor(slots) > items;
}

// Fills a new array before touching any member, so an exception leaves the old table in use. Keys
// are already distinct, so no comparison is needed.
void TAbstractHashIndex::RebuildSlotTable(uint32_t slotCount, TGrowPrimesIndex primesIndex)
{
    auto fresh = std::make_unique_for_overwrite<int32_t[]>(size_t(slotCount) + 1);
    std::fill_n(fresh.get(), slotCount, kEmptySlot);
    fresh[slotCount] = kEndMarker;
    uint32_t used = UsedRecordCount();
    for (uint32_t index = 0; index < used; ++index) {
        if (FDeletedRecords[index]) continue;
        uint32_t i = DetermineHashValue(RecordAt(index)) % slotCount;
        // Ends because callers pass a slot count greater than the number of live records.
        while (fresh[i] != kEmptySlot)
            if (++i == slotCount) i = 0;
        fresh[i] = int32_t(index);
    }
    FHashSlotArray = std::move(fresh);
    FHashSlotCount = slotCount;
    FGrowPrimesIndex = primesIndex;
    FDeletedSlotCount = 0;
    FSupportingItems = uint32_t(SupportingFor(slotCount));
}

bool TAbstractHashIndex::Delete(const void* Parameter)
{
    TProbe probe = Probe(Parameter, DetermineKeyHashValue(Parameter));
    if (!probe.Found) return false;
    DeleteRecord(uint32_t(FHashSlotArray[probe.Slot]), probe.Slot);
    return true;
}

void TAbstractHashIndex::DeleteRecord(uint32_t index, uint32_t slot)
{
    if (!FDeletedRecordRecordAllocater)
        FDeletedRecordRecordAllocater =
            std::make_unique<TDeletedRecordRecordAllocater>(1024, TRecordAlignment::alNativeSize);
    // Allocated first, so that running out of memory leaves the record untouched.
    auto* entry = static_cast<TDeletedRecordRecord*>(FDeletedRecordRecordAllocater->New());
    try {
        FinalizeDataRecord(RecordAt(index));
    } catch (...) {
        FDeletedRecordRecordAllocater->Release(entry);
        throw;
    }
    // Marking the slot empty instead would cut off keys that were placed beyond it.
    FHashSlotArray[slot] = kDeletedSlot;
    ++FDeletedSlotCount;
    entry->RecIndex = index;
    entry->RecNext = FUnSortedDeletedRecordHead;
    FUnSortedDeletedRecordHead = entry;
    --FItemCount;
    ++FDeletedItemsCount;
    FDeletedRecords[index] = true;
    // Comes last because a rebuild relies on the deleted flag and the lowered count.
    ShrinkIfSparse();
}

void TAbstractHashIndex::ShrinkIfSparse()
{
    const auto& p = FAbstractHashIndexParams;
    // By default 83 slots stay for 17 items (85), but at 16 (80) the table is rebuilt with 59, the
    // first size that holds 48.
    if (uint64_t(FHashSlotCount) * p.RecHashShrinkThresHoldDivisor <=
        uint64_t(FItemCount) * p.RecHashShrinkThresHoldFactor)
        return;
    // The smallest table from the first one up that holds the items.
    for (TGrowPrimesIndex i = 1; i <= FGrowPrimesIndex && i < 63; ++i) {
        if (GrowPrimes[i] >= FHashSlotCount) return;
        if (SlotsSuffice(GrowPrimes[i], FItemCount)) {
            RebuildSlotTable(GrowPrimes[i], i);
            return;
        }
    }
}

bool TAbstractHashIndex::FindFirst(void*& Data)
{
    FFindIndex = -1;
    // Records appended during the iteration lie beyond this bound and are not visited; one created
    // in a deleted place further ahead is.
    FFindMaxIndex = UsedRecordCount();
    if (!FItemCount) return false;
    return FindNext(Data);
}

bool TAbstractHashIndex::FindNext(void*& Data)
{
    uint32_t end = std::min(FFindMaxIndex, UsedRecordCount());
    int64_t i = FFindIndex + 1;
    while (i < end && FDeletedRecords[size_t(i)]) ++i;
    if (i >= end) {
        // Keeps later FindNext calls answering false.
        FFindIndex = end;
        return false;
    }
    FFindIndex = i;
    Data = RecordAt(uint32_t(i));
    return true;
}

bool TAbstractHashIndex::FindDeleteAndNext(void*& Data)
{
    // Skips the deletion before the first record, past the end, or when the current record is
    // already gone. Deleting moves no records, so the position stays valid for FindNext.
    if (FFindIndex >= 0 && FFindIndex < int64_t(UsedRecordCount()) && !FDeletedRecords[size_t(FFindIndex)]) {
        int64_t slot = SlotOfRecord(uint32_t(FFindIndex));
        if (slot >= 0) DeleteRecord(uint32_t(FFindIndex), uint32_t(slot));
    }
    return FindNext(Data);
}

// Finalizes every live record even if some throw, resets the index, and only then rethrows the
// first exception. The record array and the slot table keep their sizes for reuse.
void TAbstractHashIndex::Clear()
{
    std::exception_ptr first;
    uint32_t used = UsedRecordCount();
    for (uint32_t index = 0; index < used; ++index) {
        // Deleted records were finalized when they were deleted; doing it again could release
        // their contents twice.
        if (FDeletedRecords[index]) continue;
        try {
            FinalizeDataRecord(RecordAt(index));
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (FHashSlotArray) {
        std::fill_n(FHashSlotArray.get(), FHashSlotCount, kEmptySlot);
        FHashSlotArray[FHashSlotCount] = kEndMarker;
    }
    FItemCount = 0;
    FDeletedSlotCount = 0;
    FDeletedItemsCount = 0;
    // The list's entries belong to the allocater cleared next, so the head must not outlive them.
    FUnSortedDeletedRecordHead = nullptr;
    if (FDeletedRecordRecordAllocater) FDeletedRecordRecordAllocater->Clear();
    std::fill(FDeletedRecords.begin(), FDeletedRecords.end(), false);
    FFindIndex = -1;
    FFindMaxIndex = 0;
    if (first) std::rethrow_exception(first);
}

}  // namespace Utils
