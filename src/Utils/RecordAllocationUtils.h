// Pooled allocators of small fixed-size records. TRecordAllocater hands out
// records from pages taken whole from the heap, takes them back one by one
// under one of three pool levels and finalises what is still in use when it is
// cleared; TBasicFastReleaseRecordAllocater is a bump allocator whose records
// all die with it. Most of the system keeps its small records in these.
#pragma once
#include <cstdint>
#include "Rtl/Object.h"

namespace Utils {

enum class TRecordAlignment : uint8_t { alNone, alNativeSize, al2, al4, al8, al512, al64K, alCustom };

// What Release does with a record: plGlobal keeps it in one allocater-wide
// LIFO pool; plPage puts it on its page's free list; plNoPool marks its slot
// free. Under plPage and plNoPool a page whose records are all back is freed.
enum class TRecordPoolLevel : uint8_t { plGlobal, plPage, plNoPool };

// Alignment in bytes of each TRecordAlignment (0: no rounding; alCustom asks
// the allocater's GetCustomAlignment).
uint32_t RecordAlignmentBytes(TRecordAlignment alignment) noexcept;

// Records hold only what can live in raw memory: a member with a non-trivial
// constructor or destructor must be constructed by InitializeData and
// destroyed by FinalizeData.
//
// A subclass that overrides FinalizeData calls Clear() in its own destructor:
// by the time the base destructor runs, the override can no longer be reached.
//
// Inconsistencies (a foreign pointer, a double release) raise
// ERecordAllocaterFatalException "Error: <class name>". Release checks the
// record before it finalises it. Under plGlobal the check costs a page lookup
// and is made only in builds with assertions; the other levels always check.
class TRecordAllocater : public Rtl::TObject {
    RTL_CLASS(TRecordAllocater, Rtl::TObject)
public:
    TRecordAllocater(uint32_t RecordSize, uint32_t MaxPageSize, TRecordAlignment RecordAlignment,
                     TRecordPoolLevel PoolLevel);
    ~TRecordAllocater() override;

    // A record that went through InitializeData. Should InitializeData
    // raise, the record goes back unused and the exception passes on.
    void* New();
    void Release(void* Data);
    // Finalises every record still in use (FinalizeData with Clearing true)
    // and frees all pages; the allocater stays usable.
    void Clear();

    uint32_t UsedRecords() const noexcept;
    bool InUse() const { return GetInUse(); }
    // Pages currently held from the heap.
    uint32_t PageCount() const noexcept;

    // Page geometry. With alCustom it is settled at the first page, when
    // GetCustomAlignment can reach the subclass.
    uint32_t InternalRecordSize();
    uint32_t RecordsPerPage();
    uint32_t Alignment();
    uint32_t PageSize();
    TRecordPoolLevel PoolLevel() const noexcept { return FPoolLevel; }

protected:
    virtual bool GetInUse() const { return UsedRecords() > 0; }
    virtual void InitializeData(void* Data) {}
    virtual void FinalizeData(void* Data, bool Clearing) {}
    virtual void GetCustomAlignment(uint32_t& Alignment) {}

private:
    struct TPageRecord;

    void EnsureGeometry();
    TPageRecord* AllocatePage();
    void FreePage(TPageRecord* page) noexcept;
    void RebuildTree() noexcept;
    static constexpr size_t kMaxTreeDepth = 96;
    static size_t HeightBound(size_t count) noexcept;
    void RebalanceAbove(TPageRecord* page, TPageRecord** way, size_t depth) noexcept;
    TPageRecord* FindPage(const void* Data) const noexcept;
    TPageRecord* CheckedSlot(void* Data, uint32_t& slot, bool expectPooled);
    void GiveBack(void* Data, TPageRecord* page, uint32_t slot);
    void* HandOut(void* Data);
    void* TakeFromActivePage();
    [[noreturn]] void Fatal() const;

    TPageRecord* FRoot = nullptr;
    TPageRecord* FInOrderHead = nullptr;
    TPageRecord* FInOrderTail = nullptr;
    size_t FPageCount = 0;
    size_t FMaxPageCount = 0;   // since the tree was last balanced whole
    uint32_t FRecordsPerPage = 0;
    uint32_t FAlignment = 0;
    TPageRecord* FActivePage = nullptr;
    uint32_t FInternalRecordSize = 0;
    uint32_t FPageSize = 0;
    uint32_t FUsedRecordIndexesSize = 0;
    TRecordPoolLevel FPoolLevel;
    void* FGlobalRecordPoolHead = nullptr;
    uint32_t FGlobalRecordPoolCount = 0;
    bool FPossibleRecordsInPages = false;
    // Creation arguments, kept until the geometry is settled.
    uint32_t FRecordSize;
    uint32_t FMaxPageSize;
    TRecordAlignment FRecordAlignment;
    bool FGeometrySettled = false;
};

// Bump allocator: records are handed out uninitialised and are never given
// back one by one; the pages go back to the heap with the allocater.
class TBasicFastReleaseRecordAllocater : public Rtl::TObject {
    RTL_CLASS(TBasicFastReleaseRecordAllocater, Rtl::TObject)
public:
    TBasicFastReleaseRecordAllocater(int32_t RecordSize, int32_t MaxPageSize, TRecordAlignment RecordAlignment);
    ~TBasicFastReleaseRecordAllocater() override;

    void* New();
    // Invalidates every record handed out so far; the pages are reused.
    void ReleaseAll() noexcept;

    int32_t InternalRecordSize();
    int32_t RecordsPerPage();
    int32_t PageSize();

protected:
    virtual void GetCustomAlignment(int32_t& Alignment) {}

private:
    struct TFastClearPageRecord;

    void EnsureGeometry();
    void StartNextPage();

    uint8_t* FCurrentData = nullptr;
    uint8_t* FPageMinData = nullptr;
    uint8_t* FPageMaxData = nullptr;
    int32_t FRecordsPerPage = 0;
    int32_t FAlignment = 0;
    TFastClearPageRecord* FActivePage = nullptr;
    TFastClearPageRecord* FAllocatedPageHead = nullptr;
    TFastClearPageRecord* FAllocatedPageTail = nullptr;
    TFastClearPageRecord* FAvailableAllocatedPage = nullptr;
    int32_t FInternalRecordSize = 0;
    int32_t FPageSize = 0;
    int32_t FRecordSize;
    int32_t FMaxPageSize;
    TRecordAlignment FRecordAlignment;
    bool FGeometrySettled = false;
};

}  // namespace Utils
