// Merge sort of one million linked records: random keys and sorted keys,
// with the plain sort and the variant that is cheap on sorted input.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "Utils/RecordUtils.h"

namespace {

// The sorter reaches Next through its byte offset, so the record must stay standard-layout for
// offsetof to be valid.
struct Rec {
    int64_t Key;
    Rec* Next;
};

int32_t CompareKeys(const void* a, const void* b)
{
    int64_t ka = static_cast<const Rec*>(a)->Key, kb = static_cast<const Rec*>(b)->Key;
    // Compares instead of subtracting, since the difference of two 64-bit keys can overflow and
    // would not fit the int32_t result.
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

constexpr size_t Count = 1000000;

std::vector<Rec> MakeRecords(bool sorted)
{
    std::vector<Rec> recs(Count);
    // The fixed seed gives both sort variants the same random keys.
    std::mt19937_64 rng(7);
    // The shift leaves 63 bits, so a random key is never negative as int64_t.
    for (size_t i = 0; i < Count; ++i) recs[i].Key = sorted ? int64_t(i) : int64_t(rng() >> 1);
    return recs;
}

// Puts the list back in array order without touching the keys. The vector must not be empty,
// because back() is read unconditionally.
void Relink(std::vector<Rec>& recs)
{
    for (size_t i = 0; i + 1 < recs.size(); ++i) recs[i].Next = &recs[i + 1];
    recs.back().Next = nullptr;
}

template <bool Sorted, bool Optimized>
void BM_MergeSort(benchmark::State& state)
{
    Utils::TSingleLinkedListMergeSorter sorter(offsetof(Rec, Next), CompareKeys);
    std::vector<Rec> recs = MakeRecords(Sorted);
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting rewrites the links, so without this a later iteration would get an already
        // sorted chain that recs[0] need not head.
        Relink(recs);
        state.ResumeTiming();
        void* head = Optimized ? sorter.SortedOptimizedSort(&recs[0]) : sorter.Sort(&recs[0]);
        benchmark::DoNotOptimize(head);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Count));
}

BENCHMARK(BM_MergeSort<false, false>)->Name("Sort/random/1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeSort<false, true>)->Name("SortedOptimizedSort/random/1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeSort<true, false>)->Name("Sort/sorted/1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeSort<true, true>)->Name("SortedOptimizedSort/sorted/1e6")->Unit(benchmark::kMillisecond);

}  // namespace
