// Costs of the hash index (lookups of names that are present and absent) and
// of the record allocaters (new and release per pool level, bump allocation).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>
#include "Utils/HashUtils.h"
#include "Utils/RecordAllocationUtils.h"

using namespace Utils;
using Rtl::UnicodeString;

namespace {

struct TNameRecord {
    const UnicodeString* Key;   // owned by the benchmark's key list
    uint32_t Hash;
};

// Case-sensitive names; the record keeps the hash so that rebuilds do not rehash.
class TNameIndex : public TAbstractHashIndex {
    RTL_CLASS(TNameIndex, TAbstractHashIndex)
public:
    TNameIndex() : TAbstractHashIndex({.RecDataRecordSize = sizeof(TNameRecord)}) {}

protected:
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override
    {
        auto* r = static_cast<const TNameRecord*>(DataRecord);
        return r->Hash == HashValue && *r->Key == *static_cast<const UnicodeString*>(Parameter);
    }
    uint32_t DetermineHashValue(const void* DataRecord) override
    {
        return static_cast<const TNameRecord*>(DataRecord)->Hash;
    }
    uint32_t DetermineKeyHashValue(const void* Parameter) override
    {
        return CaseInsensitiveStringHash(*static_cast<const UnicodeString*>(Parameter));
    }
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override
    {
        *static_cast<TNameRecord*>(DataRecord) = {static_cast<const UnicodeString*>(Parameter), HashValue};
    }
};

std::vector<UnicodeString> Names(size_t n, const char* prefix)
{
    std::vector<UnicodeString> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string s = prefix + std::to_string(i * 7919 % (n * 10));
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

void FindNames(benchmark::State& state, bool present)
{
    size_t n = size_t(state.range(0));
    auto keys = Names(n, "Identifier_");
    auto probes = present ? keys : Names(n, "Missing_");
    TNameIndex index;
    void* data;
    for (const auto& k : keys) index.Find(&k, data, true);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.Find(&probes[i], data, false));
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_HashIndexFindHit(benchmark::State& state) { FindNames(state, true); }
void BM_HashIndexFindMiss(benchmark::State& state) { FindNames(state, false); }
BENCHMARK(BM_HashIndexFindHit)->Arg(1000)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_HashIndexFindMiss)->Arg(1000)->Arg(10000)->Arg(1000000);

void BM_HashIndexBuild10k(benchmark::State& state)
{
    auto keys = Names(10000, "Identifier_");
    for (auto _ : state) {
        TNameIndex index;
        void* data;
        for (const auto& k : keys) index.Find(&k, data, true);
        benchmark::DoNotOptimize(index.Count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_HashIndexBuild10k);

// New and release of 64 records at a time. One record stays in use so that
// the page levels keep their page: after the first round no level calls the heap.
void BM_RecordAllocaterNewRelease(benchmark::State& state)
{
    auto level = TRecordPoolLevel(state.range(0));
    TRecordAllocater allocater(48, 16384, TRecordAlignment::alNativeSize, level);
    benchmark::DoNotOptimize(allocater.New());
    void* recs[64];
    for (auto _ : state) {
        for (auto& r : recs) r = allocater.New();
        benchmark::DoNotOptimize(recs);
        for (auto* r : recs) allocater.Release(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
    state.SetLabel(level == TRecordPoolLevel::plGlobal ? "plGlobal"
                   : level == TRecordPoolLevel::plPage ? "plPage"
                                                       : "plNoPool");
}
BENCHMARK(BM_RecordAllocaterNewRelease)->DenseRange(0, 2);

void BM_BasicFastReleaseNew(benchmark::State& state)
{
    TBasicFastReleaseRecordAllocater allocater(32, 16384, TRecordAlignment::al8);
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(allocater.New());
        if (++n % 100000 == 0) allocater.ReleaseAll();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_BasicFastReleaseNew);

}  // namespace
