// String hashes of the name tables and TAbstractHashIndex, an open-addressing
// index over a growable array of fixed-size records. Subclasses fix the
// record and supply comparison, hashing and initialisation; the index does
// lookup with optional creation, prime-sized growth, deletion, iteration in
// insertion order and clearing.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>
#include "Rtl/Object.h"
#include "Rtl/TextHash.h"
#include "Rtl/Types.h"
#include "Utils/RecordAllocationUtils.h"

namespace Utils {

// The runtime's text hashes (Rtl/TextHash): every code unit counts, in its
// order, and an empty string hashes to 0. The case-insensitive ones fold
// ASCII letters.
inline uint32_t CaseSensitiveCharsHash(const Rtl::Char* P, int32_t Count) noexcept
{
    return P && Count > 0 ? Rtl::HashText(Rtl::UnicodeStringView(P, size_t(Count))) : 0;
}
inline uint32_t CaseSensitiveStringHash(Rtl::UnicodeStringView S) noexcept { return Rtl::HashText(S); }
inline uint32_t CaseInsensitiveStringHash(Rtl::UnicodeStringView S) noexcept { return Rtl::HashTextFolded(S); }
inline uint32_t CaseInsensitiveAnsiStringHash(std::string_view S) noexcept { return Rtl::HashTextFolded(S); }

// Slot counts of hash tables, each about 4/3 of the one before.
using TGrowPrimesIndex = uint8_t;   // 0..63
extern const std::array<uint32_t, 64> GrowPrimes;

struct TAbstractHashIndexParamsRecord {
    uint32_t RecDataRecordSize = 0;
    // Slots per item when the slot table is sized.
    uint32_t RecHashFactor = 3;
    uint32_t RecHashDivisor = 1;
    // Slots per occupied slot at which the table is rebuilt larger.
    uint32_t RecHashGrowThresHoldFactor = 2;
    uint32_t RecHashGrowThresHoldDivisor = 1;
    // Slots per item above which a deletion rebuilds the table smaller.
    uint32_t RecHashShrinkThresHoldFactor = 5;
    uint32_t RecHashShrinkThresHoldDivisor = 1;
};

struct TDeletedRecordRecord {
    TDeletedRecordRecord* RecNext;
    uint32_t RecIndex;
};

class TDeletedRecordRecordAllocater : public TRecordAllocater {
    RTL_CLASS(TDeletedRecordRecordAllocater, TRecordAllocater)
public:
    TDeletedRecordRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
        : TRecordAllocater(sizeof(TDeletedRecordRecord), MaxPageSize, RecordAlignment, TRecordPoolLevel::plGlobal)
    {
    }
};

// Records live contiguously and move bytewise when the array grows, so they
// hold only bitwise-movable data (numbers, pointers, raw handles); what a
// record owns is released in FinalizeDataRecord. A Data pointer stays valid
// until the next record is created.
//
// A subclass passes its parameters to the constructor (a base constructor
// cannot call the subclass back); bad parameters raise
// EHashUtilsFatalException. A subclass that overrides FinalizeDataRecord
// calls Clear() in its own destructor.
class TAbstractHashIndex : public Rtl::TObject {
    RTL_CLASS(TAbstractHashIndex, Rtl::TObject)
public:
    ~TAbstractHashIndex() override;

    // True when a record with the key exists (Data points at it). When the
    // key is absent and CreateAlways is set, a record is created for it, Data
    // points at it and the answer is false; otherwise Data is left alone.
    bool Find(const void* Parameter, void*& Data, bool CreateAlways);
    // Removes the record with the key; false when there is none.
    bool Delete(const void* Parameter);

    // Live records in ascending array order, which is creation order while
    // nothing has been deleted. One iteration at a time.
    bool FindFirst(void*& Data);
    bool FindNext(void*& Data);
    // Removes the record the iteration stands on and moves to the next.
    bool FindDeleteAndNext(void*& Data);

    void Clear();
    uint32_t Count() const noexcept { return FItemCount; }

    const TAbstractHashIndexParamsRecord& Params() const noexcept { return FAbstractHashIndexParams; }
    uint32_t HashSlotCount() const noexcept { return FHashSlotCount; }
    uint32_t ItemCapacity() const noexcept { return FItemCapacity; }

protected:
    explicit TAbstractHashIndex(const TAbstractHashIndexParamsRecord& Params);

    // Whether the record holds the key Parameter.
    virtual bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) = 0;
    // Hash of the key stored in a record; equals DetermineKeyHashValue of that key.
    virtual uint32_t DetermineHashValue(const void* DataRecord) = 0;
    virtual uint32_t DetermineKeyHashValue(const void* Parameter) = 0;
    virtual void FinalizeDataRecord(void* DataRecord) {}
    // Fills a new record for the key; the base zero-fills it.
    virtual void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue);

private:
    struct TProbe;

    uint8_t* RecordAt(uint32_t index) const noexcept
    {
        return FDataRecordsArray + size_t(index) * FAbstractHashIndexParams.RecDataRecordSize;
    }
    uint32_t UsedRecordCount() const noexcept { return FItemCount + FDeletedItemsCount; }
    TProbe Probe(const void* Parameter, uint32_t HashValue);
    int64_t SlotOfRecord(uint32_t index);
    void GrowDataArray();
    uint64_t SupportingFor(uint64_t slots) const noexcept;
    bool SlotsSuffice(uint64_t slots, uint64_t items) const noexcept;
    void RebuildSlotTable(uint32_t slotCount, TGrowPrimesIndex primesIndex);
    void DeleteRecord(uint32_t index, uint32_t slot);
    void ShrinkIfSparse();

    TAbstractHashIndexParamsRecord FAbstractHashIndexParams;
    uint8_t* FDataRecordsArray = nullptr;
    uint32_t FDeletedItemsCount = 0;
    std::unique_ptr<TDeletedRecordRecordAllocater> FDeletedRecordRecordAllocater;
    uint32_t FDeletedSlotCount = 0;
    int64_t FFindIndex = -1;
    uint32_t FFindMaxIndex = 0;
    TGrowPrimesIndex FGrowPrimesIndex = 0;
    std::unique_ptr<int32_t[]> FHashSlotArray;
    uint32_t FHashSlotCount = 0;
    uint32_t FItemCapacity = 0;
    uint32_t FItemCount = 0;
    uint32_t FSupportingItems = 0;
    TDeletedRecordRecord* FUnSortedDeletedRecordHead = nullptr;
    // One flag per array record: set while the record is deleted.
    std::vector<bool> FDeletedRecords;
};

}  // namespace Utils
