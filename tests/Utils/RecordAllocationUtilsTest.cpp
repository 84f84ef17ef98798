// Record allocators: geometry, reuse per pool level, hooks called once per
// record, pages given back, fatal errors on foreign pointers and double
// releases, and the bump allocator.
#include "support/Raised.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <set>
#include <vector>
#include "Utils/Exceptions.h"
#include "Utils/RecordAllocationUtils.h"

using namespace Utils;
using Rtl::UnicodeString;

using TestSupport::RaisedMessage;

namespace {

// A record with a managed member, constructed and destroyed by the hooks.
struct TNamedRecord {
    UnicodeString Name;
    int64_t Value;
};

// Tracks every hook call per address: 1 while a record is initialised.
class TTrackingAllocater : public TRecordAllocater {
    RTL_CLASS(TTrackingAllocater, TRecordAllocater)
public:
    // The default page limit of 256 bytes is small on purpose: a page then holds only a few
    // records, so a test can fill and empty whole pages with a handful of calls.
    TTrackingAllocater(TRecordPoolLevel level, uint32_t maxPageSize = 256)
        : TRecordAllocater(sizeof(TNamedRecord), maxPageSize, TRecordAlignment::alNativeSize, level)
    {
    }
    // Clearing has to happen here and not in the base destructor. By then this part of the object
    // is gone, so a virtual call would no longer reach the FinalizeData below, and Live and the
    // counters would be destroyed too.
    ~TTrackingAllocater() override { Clear(); }

    // New() runs InitializeData, so the record already holds a constructed string and the
    // assignment replaces it. The record stays in use until the caller releases it or the
    // allocator is cleared.
    TNamedRecord* NewNamed(const char16_t* name)
    {
        auto* r = static_cast<TNamedRecord*>(New());
        r->Name = name;
        return r;
    }

    // operator[] inserts 0 for an address it has not seen, so a new record and a properly
    // finalised one look the same to the check in InitializeData.
    std::map<void*, int> Live;
    // ClearingFinals counts the part of Finals that came with Clearing set. Inits - Finals is the
    // number of records that are initialised at the moment.
    int Inits = 0, Finals = 0, ClearingFinals = 0;
    // Works once: InitializeData resets it before throwing, so the next New() succeeds again
    // unless the test sets it anew.
    bool FailNextInit = false;

protected:
    // The simulated failure comes before any bookkeeping, so a failed record shows up neither in
    // Live nor in Inits and must not be finalised later.
    void InitializeData(void* Data) override
    {
        if (FailNextInit) {
            FailNextInit = false;
            throw std::bad_alloc();
        }
        EXPECT_EQ(Live[Data], 0) << "initialised twice";
        Live[Data] = 1;
        ++Inits;
        // The storage is raw, so the record is built with placement new. Because the text needs
        // heap memory, a skipped destructor call would leak and a repeated one would free the text
        // twice.
        new (Data) TNamedRecord{u"a name long enough to live on the heap, not in the string", 0};
    }
    void FinalizeData(void* Data, bool Clearing) override
    {
        EXPECT_EQ(Live[Data], 1) << "finalised twice or never initialised";
        Live[Data] = 0;
        ++Finals;
        ClearingFinals += Clearing;
        // Ends the record's lifetime only. The storage belongs to the allocator, which may hand
        // out the same address again.
        static_cast<TNamedRecord*>(Data)->~TNamedRecord();
    }
};

// Takes its alignment from the hook instead of from a fixed enum value. A 29 byte record must then
// occupy 64 bytes, so that the records following it on the page stay aligned as well.
class TSixtyFourAligned : public TRecordAllocater {
    RTL_CLASS(TSixtyFourAligned, TRecordAllocater)
public:
    TSixtyFourAligned() : TRecordAllocater(29, 4096, TRecordAlignment::alCustom, TRecordPoolLevel::plGlobal) {}

protected:
    // A call from the base constructor could not reach this override, since the derived part does
    // not exist yet at that point.
    void GetCustomAlignment(uint32_t& Alignment) override { Alignment = 64; }
};

}  // namespace

TEST(RecordAllocater, Geometry)
{
    // The record size is rounded up to its alignment, and to 8 for the one byte record without
    // alignment. A page gives up the alignment plus 63 bytes before it is divided: for 29 bytes at
    // native size that is (1024 - 8 - 63) / 32 = 953 / 32 = 29 records. Where the page is too
    // small for this, it still holds one record.
    struct Row {
        uint32_t size, maxPage;
        TRecordAlignment align;
        uint32_t internal, perPage;
    } rows[] = {
        {1, 1024, TRecordAlignment::alNone, 8, (1024 - 0 - 63) / 8},
        {29, 1024, TRecordAlignment::alNativeSize, 32, (1024 - 8 - 63) / 32},
        {10, 12, TRecordAlignment::al4, 12, 1},        // page size not above the record
        {10, 40, TRecordAlignment::al4, 12, 1},        // page smaller than alignment + 63
        {13, 16384, TRecordAlignment::al512, 512, (16384 - 512 - 63) / 512},
        {100000, 65536, TRecordAlignment::al64K, 131072, 1},
    };
    for (const auto& r : rows) {
        TRecordAllocater a(r.size, r.maxPage, r.align, TRecordPoolLevel::plNoPool);
        EXPECT_EQ(a.InternalRecordSize(), r.internal) << r.size;
        EXPECT_EQ(a.RecordsPerPage(), r.perPage) << r.size;
        // Every record of a page lies inside it and is aligned.
        std::vector<void*> recs;
        // One record more than fits on a page forces a second page. For the first row these are
        // 961 / 8 = 120 records and one extra.
        for (uint32_t i = 0; i < r.perPage + 1; ++i) recs.push_back(a.New());
        uint32_t align = RecordAlignmentBytes(r.align);
        for (void* p : recs) {
            // Without this guard a row with no alignment could divide by zero in the modulo.
            if (align) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        }
            // Fills the whole requested size. A record that overlapped page bookkeeping would
            // damage what the releases below depend on.
            std::memset(p, 0xAB, r.size);
        }
        EXPECT_EQ(a.PageCount(), 2u);
        for (void* p : recs) a.Release(p);
        EXPECT_EQ(a.PageCount(), 0u);
    }

    TSixtyFourAligned custom;
    EXPECT_EQ(custom.InternalRecordSize(), 64u);
    // Three records in a row check the distance between records too, not just the address of the
    // first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(custom.New()) % 64, 0u);
}

TEST(RecordAllocater, GlobalPoolIsLifoAndHooksRunPerHandOut)
{
    TTrackingAllocater a(TRecordPoolLevel::plGlobal);
    void* r1 = a.New();
    void* r2 = a.New();
    void* r3 = a.New();
    EXPECT_EQ(a.UsedRecords(), 3u);
    // Released in the order r1, r2, r3, the records come back as r3, r2, r1: the last one released
    // is the first one reused.
    a.Release(r1);
    a.Release(r2);
    a.Release(r3);
    EXPECT_EQ(a.UsedRecords(), 0u);
    EXPECT_FALSE(a.InUse());
    EXPECT_EQ(a.New(), r3);
    EXPECT_EQ(a.New(), r2);
    EXPECT_EQ(a.New(), r1);
    // Three first hand-outs and three reuses make six initialisations. A pooled record is
    // finalised on release and initialised anew when it leaves the pool.
    EXPECT_EQ(a.Inits, 6);
    EXPECT_EQ(a.Finals, 3);
    EXPECT_EQ(a.UsedRecords(), 3u);
    EXPECT_TRUE(a.InUse());
    EXPECT_EQ(a.PageCount(), 1u);   // pages stay under plGlobal
}

TEST(RecordAllocater, PageLevelsGiveEmptyPagesBack)
{
    for (auto level : {TRecordPoolLevel::plPage, TRecordPoolLevel::plNoPool}) {
        TTrackingAllocater a(level);
        uint32_t perPage = a.RecordsPerPage();
        // The test needs a slot first[1] and a second page that two records do not fill. The real
        // number depends on the size of the string type, so it is checked here.
        ASSERT_GE(perPage, 3u);
        std::vector<TNamedRecord*> first, second;
        for (uint32_t i = 0; i < perPage; ++i) first.push_back(a.NewNamed(u"first"));
        EXPECT_EQ(a.PageCount(), 1u);
        // A released slot of the full active page is handed out again.
        a.Release(first[1]);
        // The same address comes back, so first[1] is valid again and the loop that releases the
        // whole vector below may include it.
        EXPECT_EQ(a.NewNamed(u"again"), first[1]);
        // The first page is full again after the reuse, so both of these records go to a second
        // page.
        for (uint32_t i = 0; i < 2; ++i) second.push_back(a.NewNamed(u"second"));
        EXPECT_EQ(a.PageCount(), 2u);

        // Empties the first page while the second is still in use, so exactly one page goes back
        // and the two records on the other stay counted.
        for (auto* r : first) a.Release(r);
        EXPECT_EQ(a.PageCount(), 1u);
        EXPECT_EQ(a.UsedRecords(), 2u);
        for (auto* r : second) a.Release(r);
        EXPECT_EQ(a.PageCount(), 0u);
        a.NewNamed(u"fresh page");
        EXPECT_EQ(a.PageCount(), 1u);
        EXPECT_EQ(a.Inits - a.Finals, 1);
    }
}

TEST(RecordAllocater, ClearFinalisesOnlyRecordsInUseOnce)
{
    for (auto level : {TRecordPoolLevel::plGlobal, TRecordPoolLevel::plPage, TRecordPoolLevel::plNoPool}) {
        TTrackingAllocater a(level);
        std::vector<void*> recs;
        for (int i = 0; i < 20; ++i) recs.push_back(a.New());
        // Releases indexes 0, 3, ... 18, which are 7 of the 20 records, and leaves 13 in use for
        // Clear.
        for (int i = 0; i < 20; i += 3) a.Release(recs[size_t(i)]);
        int inUse = a.Inits - a.Finals;
        EXPECT_EQ(a.UsedRecords(), uint32_t(inUse));
        a.Clear();
        // Equality also shows that the 7 ordinary releases did not pass Clearing as true.
        // Otherwise 20 would be counted here.
        EXPECT_EQ(a.ClearingFinals, inUse);
        EXPECT_EQ(a.Inits, a.Finals);
        EXPECT_EQ(a.UsedRecords(), 0u);
        EXPECT_EQ(a.PageCount(), 0u);
        a.NewNamed(u"after clear");
        EXPECT_EQ(a.UsedRecords(), 1u);
    }
}

TEST(RecordAllocater, FailedInitialisationGivesTheRecordBack)
{
    for (auto level : {TRecordPoolLevel::plGlobal, TRecordPoolLevel::plPage, TRecordPoolLevel::plNoPool}) {
        TTrackingAllocater a(level);
        void* kept = a.New();
        a.Release(a.New());   // one record in a pool, for the levels that pool
        a.FailNextInit = true;
        EXPECT_THROW(a.New(), std::bad_alloc);
        EXPECT_EQ(a.UsedRecords(), 1u);
        // The second failure checks that the record given back by the first one is still usable
        // and was not counted as used.
        a.FailNextInit = true;
        EXPECT_THROW(a.New(), std::bad_alloc);
        EXPECT_EQ(a.UsedRecords(), 1u);
        a.Release(kept);
        EXPECT_EQ(a.UsedRecords(), 0u);
        a.Clear();   // finalises nothing: the failed records were never initialised
        EXPECT_EQ(a.Inits, a.Finals);
    }
}

TEST(RecordAllocater, ForeignPointersAndDoubleReleasesAreFatal)
{
    struct Row {
        TRecordPoolLevel level;
        // Under plGlobal these checks exist only in builds with assertions, so the loop skips that
        // row when NDEBUG is defined.
        bool checkedOnlyWithAssertions;
    } rows[] = {{TRecordPoolLevel::plNoPool, false}, {TRecordPoolLevel::plPage, false},
                {TRecordPoolLevel::plGlobal, true}};
    for (const auto& r : rows) {
#ifdef NDEBUG
        if (r.checkedOnlyWithAssertions) continue;
#endif
        TTrackingAllocater a(r.level);
        auto* rec = a.NewNamed(u"x");
        auto* other = a.NewNamed(u"y");
        int finals = a.Finals;
        // Points into the middle of a live record: the address lies on a page of the allocator but
        // is not the start of a record.
        EXPECT_EQ(RaisedMessage([&] { a.Release(reinterpret_cast<uint8_t*>(rec) + 8); }),
                  u"Error: TTrackingAllocater");
        int64_t outside = 0;
        EXPECT_EQ(RaisedMessage([&] { a.Release(&outside); }), u"Error: TTrackingAllocater");
        EXPECT_EQ(a.Finals, finals) << "a rejected release must not finalise";
        a.Release(rec);
        // The other record is still in use here, so the second release meets an allocator that is
        // not empty. Only the first release may have finalised the record.
        EXPECT_EQ(RaisedMessage([&] { a.Release(rec); }), u"Error: TTrackingAllocater");
        EXPECT_EQ(a.Finals, finals + 1);
        EXPECT_EQ(a.UsedRecords(), 1u);
        // Still consistent: the pooled record comes back once, the other stays.
        auto* again = a.NewNamed(u"z");
        EXPECT_NE(again, other);
        EXPECT_EQ(a.UsedRecords(), 2u);
    }
}

TEST(RecordAllocater, ManyRecordsAcrossPages)
{
    // Interleaved releases across many pages keep the page tree and the
    // counters consistent at every level.
    for (auto level : {TRecordPoolLevel::plGlobal, TRecordPoolLevel::plPage, TRecordPoolLevel::plNoPool}) {
        TTrackingAllocater a(level, 512);
        std::vector<void*> recs;
        std::set<void*> distinct;
        for (int i = 0; i < 2000; ++i) recs.push_back(a.New());
        // The set drops equal addresses, so a size of 2000 proves that no two live records share
        // one.
        distinct.insert(recs.begin(), recs.end());
        EXPECT_EQ(distinct.size(), 2000u);
        for (size_t i = 0; i < recs.size(); i += 2) a.Release(recs[i]);
        for (size_t i = 0; i < recs.size(); i += 2) recs[i] = a.New();
        distinct.clear();
        distinct.insert(recs.begin(), recs.end());
        EXPECT_EQ(distinct.size(), 2000u);
        EXPECT_EQ(a.UsedRecords(), 2000u);
        // The index is tested before it is decremented, so the loop runs from 1999 down to 0
        // without the unsigned value wrapping below zero.
        for (size_t i = recs.size(); i-- > 0;) a.Release(recs[i]);
        EXPECT_EQ(a.UsedRecords(), 0u);
        if (level != TRecordPoolLevel::plGlobal) {
            EXPECT_EQ(a.PageCount(), 0u);
        }
    }
}

TEST(RecordAllocater, PagesFreedInAnyOrderStayFindable)
{
    // Thousands of pages, emptied in a shuffled order while new ones come:
    // every release finds its page in the tree (a lost page is fatal).
    TTrackingAllocater a(TRecordPoolLevel::plNoPool, 128);
    const uint32_t perPage = a.RecordsPerPage();
    std::vector<void*> recs;
    for (int i = 0; i < 6000; ++i) recs.push_back(a.New());
    const uint32_t pages = a.PageCount();
    ASSERT_GE(pages, 6000u / perPage);
    // A fixed seed gives the same order on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::shuffle(recs.begin(), recs.end(), random);
    // The bound is the original 6000 and not recs.size(), because the body appends to the vector.
    // It also uses indexes, since an append may move the elements and invalidate iterators.
    for (size_t i = 0; i < 6000; ++i) {
        a.Release(recs[i]);
        if (i % 3 == 0) recs.push_back(a.New());
    }
    // A new record comes at i = 0, 3, ... 5997, which makes 2000. They sit at index 6000 and
    // above, where the next loop releases them.
    EXPECT_EQ(a.UsedRecords(), 2000u);
    for (size_t i = 6000; i < recs.size(); ++i) a.Release(recs[i]);
    EXPECT_EQ(a.UsedRecords(), 0u);
    EXPECT_EQ(a.PageCount(), 0u);
}

TEST(BasicFastReleaseRecordAllocater, BumpsThroughPagesAndReusesThemAfterReleaseAll)
{
    TBasicFastReleaseRecordAllocater a(16, 16384, TRecordAlignment::al8);
    int32_t perPage = a.RecordsPerPage();
    EXPECT_EQ(a.InternalRecordSize(), 16);
    EXPECT_LE(a.PageSize(), 16384);
    // Each record costs one bit on top of its 16 * 8, so the division is done in bits: 16313 * 8 /
    // 129 = 1011 records.
    EXPECT_EQ(perPage, ((16384 - 8 - 63) * 8) / (16 * 8 + 1));
    auto* first = static_cast<uint8_t*>(a.New());
    uint8_t* prev = first;
    for (int32_t i = 1; i < perPage; ++i) {
        auto* p = static_cast<uint8_t*>(a.New());
        ASSERT_EQ(p, prev + 16);
        prev = p;
    }
    auto* nextPage = static_cast<uint8_t*>(a.New());
    // prev is the last record of the first page, so the new one must lie before the range from
    // first to prev + 16 or after it.
    EXPECT_TRUE(nextPage < first || nextPage >= prev + 16);
    std::memset(nextPage, 0, 16);

    a.ReleaseAll();
    // After ReleaseAll the allocator starts again at the beginning of its first page, so the very
    // first address returns.
    EXPECT_EQ(a.New(), first);

    // The page limit of 10 is below the record size of 24. Each page then holds a single record,
    // and the second New() already needs another page.
    TBasicFastReleaseRecordAllocater tiny(24, 10, TRecordAlignment::alNone);
    EXPECT_EQ(tiny.RecordsPerPage(), 1);
    void* t1 = tiny.New();
    void* t2 = tiny.New();
    EXPECT_NE(t1, t2);
}
