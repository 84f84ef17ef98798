// Pooled record allocators: pages with a usage bitmap, a balanced tree of
// pages by address for finding a record's page, three pool levels, and the
// bump allocator.
#include "Utils/RecordAllocationUtils.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include "Rtl/Format.h"
#include "Utils/Exceptions.h"

namespace Utils {

namespace {

#ifdef NDEBUG
// With the check off, plGlobal releases go into the pool without a page lookup, and CheckedSlot
// runs only for the other two levels.
constexpr bool kCheckGlobalPool = false;
#else
constexpr bool kCheckGlobalPool = true;
#endif

// Indexed by the numeric value of TRecordAlignment, so the order here must follow the enum.
constexpr uint32_t kAlignmentBytes[] = {0, 8, 2, 4, 8, 512, 65536, 0};
// Pages beyond this are refused before their size is narrowed to 32 bits in the geometry.
constexpr uint64_t kMaxPageBytes = uint64_t(1) << 31;

// A free record's first word links it into a free list. Records need not be
// pointer-aligned (alNone), hence the byte copies.
void* LinkOf(const void* record) noexcept
{
    void* next;
    std::memcpy(&next, record, sizeof next);
    return next;
}

void SetLink(void* record, void* next) noexcept { std::memcpy(record, &next, sizeof next); }

// Works by division, so the alignment need not be a power of two: 20 with alignment 8 gives 27 / 8
// * 8 = 24. Alignment 0 means no rounding.
uint64_t RoundUp(uint64_t value, uint64_t alignment) noexcept
{
    return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// Moves p forward by at most alignment - 1 bytes, which is why a page reserves its alignment as
// extra room.
uint8_t* AlignPointer(uint8_t* p, uint64_t alignment) noexcept
{
    if (!alignment) return p;
    auto a = reinterpret_cast<uintptr_t>(p);
    return p + (RoundUp(a, alignment) - a);
}

// Bit i lives in word i / 32 at position i % 32: slot 37 is bit 5 of word 1.
bool TestBit(const uint32_t* bits, uint32_t i) noexcept { return bits[i >> 5] & (1u << (i & 31)); }
void SetBit(uint32_t* bits, uint32_t i) noexcept { bits[i >> 5] |= 1u << (i & 31); }
void ClearBit(uint32_t* bits, uint32_t i) noexcept { bits[i >> 5] &= ~(1u << (i & 31)); }

// An oversized request and a failed malloc both end in std::bad_alloc, so callers need no null
// check.
void* AllocateOrThrow(uint64_t bytes)
{
    void* p = bytes <= kMaxPageBytes ? std::malloc(bytes) : nullptr;
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

uint32_t RecordAlignmentBytes(TRecordAlignment alignment) noexcept
{
    auto i = static_cast<size_t>(alignment);
    return i < std::size(kAlignmentBytes) ? kAlignmentBytes[i] : 0;
}

// Page layout: this header, the usage bitmap (a set bit: in use or on the
// page's free list), the pooled bitmap (a set bit: on a free list or in the
// global pool, where that is tracked), padding up to the alignment, records.
struct TRecordAllocater::TPageRecord {
    // RecPrev and RecNext thread the pages in address order. RecLess and RecMore are the tree's
    // children over the same order, so the tree can be rebuilt from the list alone.
    TPageRecord* RecNext;
    TPageRecord* RecPrev;
    TPageRecord* RecLess;
    TPageRecord* RecMore;
    // Counts the slots this page can still hand out: those not yet reached by RecIndex and those
    // given back. Records in the global pool do not count as available here.
    uint32_t RecAvailableRecordCount;
    // Slots at or above this index have not been handed out yet, so no bit at or above it should
    // be set.
    uint32_t RecIndex;
    uint8_t* RecRecordData;
    // One past the last record; the range tests treat it as exclusive.
    uint8_t* RecMaxData;
    void* RecFreeRecordHead;

    // The usage bitmap starts right behind the header. The pooled bitmap follows it,
    // FUsedRecordIndexesSize / 4 words further on.
    uint32_t* RecData() noexcept { return reinterpret_cast<uint32_t*>(this + 1); }
};

TRecordAllocater::TRecordAllocater(uint32_t RecordSize, uint32_t MaxPageSize, TRecordAlignment RecordAlignment,
                                   TRecordPoolLevel PoolLevel)
    : FPoolLevel(PoolLevel), FRecordSize(RecordSize), FMaxPageSize(MaxPageSize), FRecordAlignment(RecordAlignment)
{
    // The custom alignment comes from the subclass, which does not exist yet.
    if (RecordAlignment != TRecordAlignment::alCustom) EnsureGeometry();
}

TRecordAllocater::~TRecordAllocater()
{
    try {
        Clear();
    } catch (...) {
        // A destructor cannot raise; Clear has freed every page regardless.
    }
}

// Works out the page layout once. On a 64-bit build, 20-byte records with alignment 8 and a
// maximum page of 4096 become 24 bytes each, (4096 - 8 - 63) / 24 = 167 per page. The bitmaps take
// 24 bytes each, and the block is 64 + 48 + 4008 + 8 = 4128 bytes: the header and bitmaps are
// added after the record count is chosen.
void TRecordAllocater::EnsureGeometry()
{
    // Existing pages were laid out with these numbers, so they must not change once settled.
    if (FGeometrySettled) return;
    uint32_t alignment = RecordAlignmentBytes(FRecordAlignment);
    // The subclass receives 0 from the table, so leaving the argument alone means no rounding.
    if (FRecordAlignment == TRecordAlignment::alCustom) GetCustomAlignment(alignment);
    uint64_t size = RoundUp(FRecordSize, alignment);
    // A free record stores a link pointer in its own memory, so it must have room for one.
    if (size < 8) size = 8;
    uint64_t perPage = 1;
    // A page size that leaves no room past the alignment and header gets one record.
    if (FMaxPageSize > size && uint64_t(FMaxPageSize) > uint64_t(alignment) + 63) {
        // The test above keeps this unsigned subtraction from wrapping round.
        perPage = (uint64_t(FMaxPageSize) - alignment - 63) / size;
        if (perPage == 0) perPage = 1;
    }
    // Bytes per bitmap, rounded up to whole 32-bit words because the bitmaps are read and written
    // by word.
    uint64_t bitmap = (perPage + 31) / 32 * 4;
    uint64_t pageSize = sizeof(TPageRecord) + 2 * bitmap + perPage * size + alignment;
    // Raised before any field is set, so a failed attempt leaves the geometry unsettled.
    if (pageSize > kMaxPageBytes) throw std::bad_alloc();
    FAlignment = alignment;
    FInternalRecordSize = uint32_t(size);
    FRecordsPerPage = uint32_t(perPage);
    FUsedRecordIndexesSize = uint32_t(bitmap);
    FPageSize = uint32_t(pageSize);
    FGeometrySettled = true;
}

// The getters settle the geometry themselves, because with alCustom the constructor has not done
// so.
uint32_t TRecordAllocater::InternalRecordSize() { EnsureGeometry(); return FInternalRecordSize; }
uint32_t TRecordAllocater::RecordsPerPage() { EnsureGeometry(); return FRecordsPerPage; }
uint32_t TRecordAllocater::Alignment() { EnsureGeometry(); return FAlignment; }
uint32_t TRecordAllocater::PageSize() { EnsureGeometry(); return FPageSize; }

// Does not return, and callers rely on that: they use a page pointer right after testing it for
// null.
void TRecordAllocater::Fatal() const
{
    Rtl::Raise<ERecordAllocaterFatalException>(Rtl::Format(SRecordAllocaterError, {ClassName()}));
}

namespace {

// Makes a balanced tree of the list run first..last, both included and neither null. It reads only
// the list links and overwrites both child links, so the old tree shape does not matter.
template <class Page>
Page* BuildBalanced(Page* first, Page* last) noexcept
{
    Page* slow = first;
    Page* fast = first;
    // fast takes two steps for each one of slow, leaving slow on the middle page: the third of
    // five, the second of four.
    while (fast != last) {
        fast = fast->RecNext;
        if (fast == last) break;
        fast = fast->RecNext;
        slow = slow->RecNext;
    }
    slow->RecLess = slow == first ? nullptr : BuildBalanced(first, slow->RecPrev);
    slow->RecMore = slow == last ? nullptr : BuildBalanced(slow->RecNext, last);
    return slow;
}

}  // namespace

// Creates an empty page and links it into both the address-ordered list and the tree. The caller
// decides whether it becomes the active page.
TRecordAllocater::TPageRecord* TRecordAllocater::AllocatePage()
{
    static_assert(sizeof(void*) != 8 || sizeof(TPageRecord) == 64);
    EnsureGeometry();
    auto* page = static_cast<TPageRecord*>(AllocateOrThrow(FPageSize));
    page->RecNext = page->RecPrev = page->RecLess = page->RecMore = nullptr;
    page->RecAvailableRecordCount = FRecordsPerPage;
    page->RecIndex = 0;
    page->RecFreeRecordHead = nullptr;
    // Clears both bitmaps in one go, since they lie next to each other.
    std::memset(page->RecData(), 0, 2 * size_t(FUsedRecordIndexesSize));
    page->RecRecordData = AlignPointer(reinterpret_cast<uint8_t*>(page->RecData()) + 2 * size_t(FUsedRecordIndexesSize),
                                       FAlignment);
    page->RecMaxData = page->RecRecordData + size_t(FRecordsPerPage) * FInternalRecordSize;

    // Insert as a leaf, remembering the way down; a way longer than the
    // tree's height bound rebuilds the subtree that has grown lopsided
    // (a scapegoat tree), so that pages cost logarithmic time each.
    TPageRecord* lower = nullptr;
    // The last page passed on the right and the last passed on the left are the new page's
    // neighbours in address order, so the list position falls out of the descent.
    TPageRecord* higher = nullptr;
    TPageRecord* way[kMaxTreeDepth];
    size_t depth = 0;
    for (TPageRecord* node = FRoot; node;) {
        // The array may fill up while depth goes on counting; depth then tells that way is
        // incomplete.
        if (depth < kMaxTreeDepth) way[depth] = node;
        ++depth;
        if (page->RecRecordData < node->RecRecordData) {
            higher = node;
            node = node->RecLess;
        } else if (page->RecMaxData > node->RecMaxData) {
            lower = node;
            node = node->RecMore;
        } else {
            // The new page overlaps a known one, so the bookkeeping is broken. The page is not
            // linked anywhere yet and has to be freed before the exception leaves.
            std::free(page);
            Fatal();
        }
    }
    page->RecPrev = lower;
    page->RecNext = higher;
    (lower ? lower->RecNext : FInOrderHead) = page;
    (higher ? higher->RecPrev : FInOrderTail) = page;
    // Beyond kMaxTreeDepth the parent was not recorded, so the page is not hung into the tree
    // here. It is already in the list, and RebuildTree below picks it up from there.
    if (depth == 0)
        FRoot = page;
    else if (depth <= kMaxTreeDepth)
        (page->RecRecordData < way[depth - 1]->RecRecordData ? way[depth - 1]->RecLess : way[depth - 1]->RecMore) = page;
    ++FPageCount;
    FMaxPageCount = std::max(FMaxPageCount, FPageCount);
    if (depth > kMaxTreeDepth)
        RebuildTree();
    else if (depth > HeightBound(FPageCount))
        RebalanceAbove(page, way, depth);
    return page;
}

// The height an alpha-balanced tree of `count` pages (alpha 2/3) stays within.
size_t TRecordAllocater::HeightBound(size_t count) noexcept
{
    size_t h = 0;
    for (double n = double(count); n >= 1.5; n /= 1.5) ++h;
    return h + 1;
}

// Finds the lowest ancestor on `way` whose subtree holds more than 2/3 of
// its parent's pages and rebuilds that parent's subtree balanced.
void TRecordAllocater::RebalanceAbove(TPageRecord* page, TPageRecord** way, size_t depth) noexcept
{
    // A subtree is an unbroken run of the list, so its size is the walk from its leftmost to its
    // rightmost page.
    auto count = [](TPageRecord* node) {
        size_t n = 0;
        if (!node) return n;
        TPageRecord* first = node;
        while (first->RecLess) first = first->RecLess;
        TPageRecord* last = node;
        while (last->RecMore) last = last->RecMore;
        for (TPageRecord* p = first;; p = p->RecNext) {
            ++n;
            if (p == last) break;
        }
        return n;
    };
    TPageRecord* child = page;
    size_t childSize = 1;
    for (size_t i = depth; i-- > 0;) {
        TPageRecord* node = way[i];
        TPageRecord* sibling = node->RecLess == child ? node->RecMore : node->RecLess;
        const size_t size = childSize + 1 + count(sibling);
        // The 2/3 test in whole numbers: a child of 3 pages under a parent subtree of 4 gives 9 >
        // 8 and triggers the rebuild, while 2 of 3 gives 6 > 6 and does not.
        if (3 * childSize > 2 * size) {
            TPageRecord* first = node;
            while (first->RecLess) first = first->RecLess;
            TPageRecord* last = node;
            while (last->RecMore) last = last->RecMore;
            TPageRecord* rebuilt = BuildBalanced(first, last);
            // Rebuilding changed child links only inside the subtree, so the parent still points
            // at node and can be asked which side it was on.
            if (i == 0)
                FRoot = rebuilt;
            else
                (way[i - 1]->RecLess == node ? way[i - 1]->RecLess : way[i - 1]->RecMore) = rebuilt;
            return;
        }
        child = node;
        childSize = size;
    }
    // No ancestor passed the ratio test, so the whole tree is balanced instead.
    RebuildTree();
}

// Unlinks the page from the list and the tree before freeing it. Its records are not finalised
// here, so they must all have been given back.
void TRecordAllocater::FreePage(TPageRecord* page) noexcept
{
    // Otherwise TakeFromActivePage would go on using freed memory.
    if (FActivePage == page) FActivePage = nullptr;
    (page->RecPrev ? page->RecPrev->RecNext : FInOrderHead) = page->RecNext;
    (page->RecNext ? page->RecNext->RecPrev : FInOrderTail) = page->RecPrev;
    // Unlink from the tree; a page with two children gives its place to its
    // in-order successor, the leftmost page of its right subtree.
    TPageRecord** link = &FRoot;
    // link ends at the pointer that refers to page, be it FRoot or a parent's child link, so the
    // replacement needs no special case for the root.
    while (*link && *link != page)
        link = page->RecRecordData < (*link)->RecRecordData ? &(*link)->RecLess : &(*link)->RecMore;
    if (!page->RecLess || !page->RecMore) {
        *link = page->RecLess ? page->RecLess : page->RecMore;
    } else {
        TPageRecord** successorLink = &page->RecMore;
        while ((*successorLink)->RecLess) successorLink = &(*successorLink)->RecLess;
        // The successor is taken out of its old place first. If it is the page's direct right
        // child, that step updates page->RecMore itself, and copying page->RecMore afterwards
        // avoids linking the successor to itself.
        TPageRecord* successor = *successorLink;
        *successorLink = successor->RecMore;
        successor->RecLess = page->RecLess;
        successor->RecMore = page->RecMore;
        *link = successor;
    }
    std::free(page);
    // A tree that has lost half its pages since it was balanced is rebuilt.
    if (--FPageCount < FMaxPageCount / 2) RebuildTree();
}


// Restarts the page maximum as well, so FreePage measures later losses from the present count.
void TRecordAllocater::RebuildTree() noexcept
{
    FRoot = FInOrderHead ? BuildBalanced(FInOrderHead, FInOrderTail) : nullptr;
    FMaxPageCount = FPageCount;
}

// Descends by address and returns null when no page's record area holds Data. Data itself is not
// read, so foreign pointers can be looked up too.
TRecordAllocater::TPageRecord* TRecordAllocater::FindPage(const void* Data) const noexcept
{
    auto* p = static_cast<const uint8_t*>(Data);
    for (TPageRecord* node = FRoot; node;) {
        if (p < node->RecRecordData)
            node = node->RecLess;
        else if (p >= node->RecMaxData)
            node = node->RecMore;
        else
            return node;
    }
    return nullptr;
}

// The page and slot of a record that is in use (expectPooled false) or sits
// in a pool (true); anything else is fatal.
TRecordAllocater::TPageRecord* TRecordAllocater::CheckedSlot(void* Data, uint32_t& slot, bool expectPooled)
{
    TPageRecord* page = FindPage(Data);
    if (!page) Fatal();
    size_t offset = static_cast<uint8_t*>(Data) - page->RecRecordData;
    // A pointer into the middle of a record is rejected: with 24-byte records, offset 48 is slot 2
    // but offset 50 leaves 2.
    if (offset % FInternalRecordSize) Fatal();
    slot = uint32_t(offset / FInternalRecordSize);
    // A clear usage bit means the slot was not handed out, or was released under plNoPool.
    if (!TestBit(page->RecData(), slot)) Fatal();
    uint32_t* pooled = page->RecData() + FUsedRecordIndexesSize / 4;
    // The pooled bit exposes a second release under the pooling levels, where the usage bit stays
    // set.
    if (bool(TestBit(pooled, slot)) != expectPooled) Fatal();
    return page;
}

// Prefers the most recently released record of the global pool, which only plGlobal fills, and
// otherwise takes one from a page.
void* TRecordAllocater::New()
{
    if (void* record = FGlobalRecordPoolHead) {
        if constexpr (kCheckGlobalPool) {
            uint32_t slot;
            TPageRecord* page = CheckedSlot(record, slot, true);
            ClearBit(page->RecData() + FUsedRecordIndexesSize / 4, slot);
        }
        // The link has to be read before InitializeData gets the record, as it may overwrite that
        // memory.
        FGlobalRecordPoolHead = LinkOf(record);
        --FGlobalRecordPoolCount;
        return HandOut(record);
    }
    return HandOut(TakeFromActivePage());
}

// Returns a raw record and leaves its bits and the page's count as for a record in use. HandOut
// then initialises it.
void* TRecordAllocater::TakeFromActivePage()
{
    // There is no active page at the start, after Clear, or when FreePage took it away; in the
    // last case other pages may remain.
    if (!FActivePage) FActivePage = FRoot ? FRoot : AllocatePage();
    if (FActivePage->RecAvailableRecordCount == 0) {
        TPageRecord* found = nullptr;
        // The flag says that a record has gone back to some page since the last fruitless search.
        // Without it, each full page would cost a walk over the whole list.
        if (FPossibleRecordsInPages) {
            // Searches from the active page to the end of the list, then from the head up to the
            // active page.
            for (TPageRecord* p = FActivePage->RecNext; p && !found; p = p->RecNext)
                if (p->RecAvailableRecordCount) found = p;
            for (TPageRecord* p = FInOrderHead; p != FActivePage && !found; p = p->RecNext)
                if (p->RecAvailableRecordCount) found = p;
            if (!found) FPossibleRecordsInPages = false;
        }
        FActivePage = found ? found : AllocatePage();
    }
    TPageRecord* page = FActivePage;
    uint32_t* bits = page->RecData();
    if (void* record = page->RecFreeRecordHead) {
        page->RecFreeRecordHead = LinkOf(record);
        --page->RecAvailableRecordCount;
        uint32_t slot = uint32_t((static_cast<uint8_t*>(record) - page->RecRecordData) / FInternalRecordSize);
        // The usage bit stayed set while the record was on the free list, so only the pooled bit
        // changes.
        ClearBit(bits + FUsedRecordIndexesSize / 4, slot);
        return record;
    }
    uint32_t slot;
    // Unused slots are handed out in order before the bitmap is searched for released ones.
    if (page->RecIndex < FRecordsPerPage) {
        slot = page->RecIndex++;
        if (TestBit(bits, slot)) Fatal();
    } else {
        uint32_t words = FUsedRecordIndexesSize / 4;
        uint32_t w = 0;
        while (w < words && bits[w] == 0xFFFFFFFFu) ++w;
        // The count promised a free slot, so a full bitmap is an inconsistency. Stopping here also
        // keeps the next line from reading past the bitmap.
        if (w == words) Fatal();
        // The lowest zero bit: a word ending in 0111 yields bit 3, so in word 2 that is slot 67.
        slot = w * 32 + uint32_t(__builtin_ctz(~bits[w]));
        // Bits past the last record in the final word stay clear. With 167 records, word 5 would
        // offer slot 167, which is not a record.
        if (slot >= page->RecIndex) Fatal();
    }
    SetBit(bits, slot);
    --page->RecAvailableRecordCount;
    return page->RecRecordData + size_t(slot) * FInternalRecordSize;
}

// Runs InitializeData on a record already marked as in use. If it raises, the record is given back
// without FinalizeData, since it was not fully set up.
void* TRecordAllocater::HandOut(void* Data)
{
    try {
        InitializeData(Data);
    } catch (...) {
        uint32_t slot = 0;
        TPageRecord* page = nullptr;
        if (FPoolLevel != TRecordPoolLevel::plGlobal || kCheckGlobalPool) page = CheckedSlot(Data, slot, false);
        GiveBack(Data, page, slot);
        throw;
    }
    return Data;
}

// Null is ignored. If FinalizeData raises, GiveBack is not reached and the record still counts as
// in use.
void TRecordAllocater::Release(void* Data)
{
    if (!Data) return;
    uint32_t slot = 0;
    TPageRecord* page = nullptr;
    if (FPoolLevel != TRecordPoolLevel::plGlobal || kCheckGlobalPool) page = CheckedSlot(Data, slot, false);
    FinalizeData(Data, false);
    GiveBack(Data, page, slot);
}

// page may be null only under plGlobal without checks. The caller has finished with the contents,
// because the link overwrites the record's first bytes.
void TRecordAllocater::GiveBack(void* Data, TPageRecord* page, uint32_t slot)
{
    // The page's available count is left alone, so under plGlobal pages are not freed before
    // Clear.
    if (FPoolLevel == TRecordPoolLevel::plGlobal) {
        if (page) SetBit(page->RecData() + FUsedRecordIndexesSize / 4, slot);
        SetLink(Data, FGlobalRecordPoolHead);
        FGlobalRecordPoolHead = Data;
        ++FGlobalRecordPoolCount;
        return;
    }
    if (FPoolLevel == TRecordPoolLevel::plPage) {
        SetBit(page->RecData() + FUsedRecordIndexesSize / 4, slot);
        SetLink(Data, page->RecFreeRecordHead);
        page->RecFreeRecordHead = Data;
    } else {
        // No link is written under plNoPool; the clear bit alone lets TakeFromActivePage find the
        // slot again.
        ClearBit(page->RecData(), slot);
    }
    FPossibleRecordsInPages = true;
    // The last record back frees the page, and Data points to released memory from then on. With
    // one record per page this happens at every release.
    if (++page->RecAvailableRecordCount == FRecordsPerPage) FreePage(page);
}

// Errors do not stop the work: the first exception is kept, the remaining pages are still
// processed and freed, and it is rethrown at the end.
void TRecordAllocater::Clear()
{
    std::exception_ptr first;
    auto keep = [&first] {
        if (!first) first = std::current_exception();
    };

    // Pooled records go back to their pages' free lists first, so that the
    // page walk below does not finalise them.
    while (void* record = FGlobalRecordPoolHead) {
        TPageRecord* page = FindPage(record);
        if (!page) {
            // Its link cannot be trusted either: the rest of the pool is dropped.
            try {
                Fatal();
            } catch (...) {
                keep();
            }
            break;
        }
        // Must come before SetLink, which overwrites the same bytes with the page's free-list
        // link.
        FGlobalRecordPoolHead = LinkOf(record);
        SetLink(record, page->RecFreeRecordHead);
        page->RecFreeRecordHead = record;
        ++page->RecAvailableRecordCount;
    }
    FGlobalRecordPoolHead = nullptr;
    FGlobalRecordPoolCount = 0;
    FPossibleRecordsInPages = true;

    // The members are reset before any finaliser runs, so from here the allocater is already empty
    // and only page leads to the old chain.
    TPageRecord* page = FInOrderHead;
    FActivePage = nullptr;
    FRoot = FInOrderHead = FInOrderTail = nullptr;
    FPageCount = FMaxPageCount = 0;
    while (page) {
        uint32_t* bits = page->RecData();
        bool consistent = true;
        // Strikes the free-list records out of the usage bitmap, so that the bits left over are
        // the records still in use.
        for (void* record = page->RecFreeRecordHead; record; record = LinkOf(record)) {
            auto* p = static_cast<uint8_t*>(record);
            size_t offset = size_t(p - page->RecRecordData);
            uint32_t slot = uint32_t(offset / FInternalRecordSize);
            // Tested before the loop reads the record's link, so a bad address is not followed. A
            // list that loops is caught too, because its repeated slot has already lost its bit.
            if (p < page->RecRecordData || p >= page->RecMaxData || offset % FInternalRecordSize ||
                !TestBit(bits, slot)) {
                consistent = false;
                break;
            }
            ClearBit(bits, slot);
        }
        if (!consistent) {
            // The page's bookkeeping is broken: its records are not finalised.
            try {
                Fatal();
            } catch (...) {
                keep();
            }
        } else {
            for (uint32_t w = 0; w * 32 < page->RecIndex; ++w) {
                while (bits[w]) {
                    uint32_t slot = w * 32 + uint32_t(__builtin_ctz(bits[w]));
                    // Drops the lowest set bit, 1100 becoming 1000. Doing so before FinalizeData
                    // keeps the loop moving even when that raises.
                    bits[w] &= bits[w] - 1;
                    if (slot >= page->RecIndex) continue;
                    try {
                        FinalizeData(page->RecRecordData + size_t(slot) * FInternalRecordSize, true);
                    } catch (...) {
                        keep();
                    }
                }
            }
        }
        page->RecIndex = 0;
        // Read before the page is freed, since the link lies inside it.
        TPageRecord* next = page->RecNext;
        std::free(page);
        page = next;
    }
    if (first) std::rethrow_exception(first);
}

// Pooled records still count as taken on their pages, so the pool is subtracted: two pages of 167
// with 0 and 100 available and 30 pooled give 167 + 67 - 30 = 204.
uint32_t TRecordAllocater::UsedRecords() const noexcept
{
    uint64_t used = 0;
    for (TPageRecord* p = FInOrderHead; p; p = p->RecNext) used += FRecordsPerPage - p->RecAvailableRecordCount;
    return uint32_t(used - FGlobalRecordPoolCount);
}

uint32_t TRecordAllocater::PageCount() const noexcept
{
    uint32_t n = 0;
    for (TPageRecord* p = FInOrderHead; p; p = p->RecNext) ++n;
    return n;
}

// ---------------------------------------------------------------------------

struct TBasicFastReleaseRecordAllocater::TFastClearPageRecord {
    // Links all pages in allocation order; the destructor and the reuse after ReleaseAll both
    // follow it.
    TFastClearPageRecord* RecAllocNext;
    // The page that was active before this one, null for the first page since the start or the
    // last ReleaseAll.
    TFastClearPageRecord* RecParent;
    uint8_t* RecRecordData;
    uint8_t* RecRecordMaxData;
};

TBasicFastReleaseRecordAllocater::TBasicFastReleaseRecordAllocater(int32_t RecordSize, int32_t MaxPageSize,
                                                                   TRecordAlignment RecordAlignment)
    : FRecordSize(RecordSize), FMaxPageSize(MaxPageSize), FRecordAlignment(RecordAlignment)
{
    if (RecordAlignment != TRecordAlignment::alCustom) EnsureGeometry();
}

// Frees the pages only; records get no finalising call.
TBasicFastReleaseRecordAllocater::~TBasicFastReleaseRecordAllocater()
{
    for (TFastClearPageRecord* p = FAllocatedPageHead; p;) {
        TFastClearPageRecord* next = p->RecAllocNext;
        std::free(p);
        p = next;
    }
}

void TBasicFastReleaseRecordAllocater::EnsureGeometry()
{
    if (FGeometrySettled) return;
    int32_t alignment = int32_t(RecordAlignmentBytes(FRecordAlignment));
    if (FRecordAlignment == TRecordAlignment::alCustom) GetCustomAlignment(alignment);
    // A negative value would turn into a huge one in the unsigned rounding below.
    if (alignment < 0) alignment = 0;
    // A size of zero or less counts as 1. There is no minimum for a link pointer, because this
    // allocater stores none in its records.
    int64_t size = int64_t(RoundUp(uint64_t(FRecordSize > 0 ? FRecordSize : 1), uint64_t(alignment)));
    int64_t maxPage = FMaxPageSize;
    int64_t perPage = 1;
    // For 24-byte records, alignment 8 and a maximum of 4096 this gives 4025 * 8 / 193 = 166
    // records, and the page comes to 166 * 24 + 8 + 63 = 4055 bytes.
    if (maxPage > size) perPage = ((maxPage - alignment - 63) * 8) / (size * 8 + 1);
    // A maximum too small for the extra room gives zero or less here, and the page then holds a
    // single record.
    if (perPage < 1) perPage = 1;
    int64_t pageSize = perPage * size + alignment + 63;
    while (pageSize > maxPage && perPage > 1) {
        int64_t excess = (pageSize - maxPage + size - 1) / size;
        perPage = excess > perPage ? 1 : perPage - excess;
        if (perPage < 1) perPage = 1;
        pageSize = perPage * size + alignment + 63;
    }
    if (uint64_t(pageSize) > kMaxPageBytes) throw std::bad_alloc();
    FAlignment = alignment;
    FInternalRecordSize = int32_t(size);
    FRecordsPerPage = int32_t(perPage);
    FPageSize = int32_t(pageSize);
    FGeometrySettled = true;
}

int32_t TBasicFastReleaseRecordAllocater::InternalRecordSize() { EnsureGeometry(); return FInternalRecordSize; }
int32_t TBasicFastReleaseRecordAllocater::RecordsPerPage() { EnsureGeometry(); return FRecordsPerPage; }
int32_t TBasicFastReleaseRecordAllocater::PageSize() { EnsureGeometry(); return FPageSize; }

// FCurrentData is the record handed out last, not the next free one, so it is advanced first. Null
// means there is no page in progress.
void* TBasicFastReleaseRecordAllocater::New()
{
    if (FCurrentData) {
        FCurrentData += FInternalRecordSize;
        if (FCurrentData < FPageMaxData) return FCurrentData;
    }
    StartNextPage();
    return FCurrentData;
}

// Makes the next page current and points FCurrentData at its first record, which New returns
// without advancing.
void TBasicFastReleaseRecordAllocater::StartNextPage()
{
    TFastClearPageRecord* page = FAvailableAllocatedPage;
    if (page) {
        // A page left from before ReleaseAll keeps its record bounds, so nothing is allocated or
        // laid out again.
        FAvailableAllocatedPage = page->RecAllocNext;
    } else {
        // The page size sets aside alignment + 63 bytes besides the records, which covers a
        // 64-byte header plus up to alignment - 1 bytes of padding when there is an alignment.
        static_assert(sizeof(TFastClearPageRecord) <= 64);
        EnsureGeometry();
        page = static_cast<TFastClearPageRecord*>(AllocateOrThrow(uint64_t(FPageSize)));
        page->RecAllocNext = nullptr;
        (FAllocatedPageTail ? FAllocatedPageTail->RecAllocNext : FAllocatedPageHead) = page;
        FAllocatedPageTail = page;
        page->RecRecordData = AlignPointer(reinterpret_cast<uint8_t*>(page + 1), uint64_t(FAlignment));
        page->RecRecordMaxData = page->RecRecordData + size_t(FRecordsPerPage) * size_t(FInternalRecordSize);
    }
    page->RecParent = FActivePage;
    FActivePage = page;
    FPageMinData = FCurrentData = page->RecRecordData;
    FPageMaxData = page->RecRecordMaxData;
}

// Takes constant time: no page is freed and no record is visited.
void TBasicFastReleaseRecordAllocater::ReleaseAll() noexcept
{
    // The available pages are the tail of the allocation list, so pages
    // added once they run out keep the list in order.
    FAvailableAllocatedPage = FAllocatedPageHead;
    FActivePage = nullptr;
    // With FCurrentData null, the next New goes straight to StartNextPage and begins again with
    // the first allocated page.
    FCurrentData = FPageMinData = FPageMaxData = nullptr;
}

}  // namespace Utils
