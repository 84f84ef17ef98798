// An owning object list of 100,000 string lists: Add of every entry (each
// takes a hold), IndexOf of the middle entry, Remove of the middle entry
// with its Insert back, and the evaluation of O[i] compiled as a script
// compiles it (a live-checked Self, the entry's serial checked on the way
// out). The "allocs" counter is heap allocations per evaluation. An object
// queue and an object stack: N pushes then N pops, at two sizes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/PointerLists.h"
#include "Rtl/StringList.h"
#include "HeapCounting.h"

namespace {

constexpr int32_t Entries = 100000;

// The entries, owned by the benchmark; lists made over them own them only while they run.
struct TEntries {
    std::vector<std::unique_ptr<Rtl::TStringList>> Objects;
    TEntries()
    {
        for (int32_t i = 0; i < Entries; ++i) Objects.push_back(std::make_unique<Rtl::TStringList>());
    }
    void Fill(Rtl::TObjectList& List) const
    {
        for (const auto& o : Objects) List.Add(o.get());
    }
};

void AddEntries(benchmark::State& state)
{
    const TEntries entries;
    for (auto _ : state) {
        Rtl::TObjectList list;
        entries.Fill(list);
        list.SetOwnsObjects(false);   // leaves the entries to the benchmark
    }
    state.SetItemsProcessed(state.iterations() * Entries);
}

void IndexOfTheMiddleEntry(benchmark::State& state)
{
    const TEntries entries;
    Rtl::TObjectList list(false);
    entries.Fill(list);
    const Rtl::TObject* middle = entries.Objects[Entries / 2].get();
    for (auto _ : state) benchmark::DoNotOptimize(list.IndexOf(middle));
}

void RemoveAndInsertTheMiddleEntry(benchmark::State& state)
{
    const TEntries entries;
    Rtl::TObjectList list(false);
    entries.Fill(list);
    Rtl::TObject* middle = entries.Objects[Entries / 2].get();
    for (auto _ : state) {
        const int32_t at = list.Remove(middle);
        list.Insert(at, middle);
    }
}

void EvaluateAnEntry(benchmark::State& state)
{
    const TEntries entries;
    Rtl::TObjectList list(false);
    entries.Fill(list);
    IdentReg::TIdentifierRegister reg{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
    reg.SetSTR(&cache);
    CodeUnits::RegisterCodeUnits(reg, cache);
    Utils::TResultCache o{}, i{};
    Utils::PResultCache oSlot = &o, iSlot = &i;
    reg.AddLocal(u"O", &oSlot, static_cast<IdentReg::PRegistrationBaseRecord>(cache.GetTObjectList(Rtl::TObjectList::StaticClass())),
                 Utils::TProviderResults{Utils::sOk});
    reg.AddLocal(u"I", &iSlot, reg.STR()->GetBaseTypeType(Utils::bxInt32), Utils::TProviderResults{Utils::sOk});
    Utils::SetObject(o.RecValue, &list);
    o.RecValueStatus = Utils::sOk;
    Utils::SetInt32(i.RecValue, Entries / 2);
    i.RecValueStatus = Utils::sOk;
    auto vp = reg.GetEvaluatedCode(u"O[I]", CodeEval::grExpression, CodeEval::esGetValue)->GetValueProvider(true, Utils::bxVariant);
    uint64_t before = 0;
    for (auto _ : state) {
        if (before == 0) before = gAllocations.load(std::memory_order_relaxed);
        Rtl::TObject* value = nullptr;
        benchmark::DoNotOptimize(vp->GetValue(value));
        benchmark::DoNotOptimize(value);
    }
    state.counters["allocs"] = benchmark::Counter(double(gAllocations.load() - before) / double(state.iterations()));
}

// The entries go in turn, again and again when N is beyond them.
template <class TOrdered>
void PushThenPop(benchmark::State& state)
{
    const TEntries entries;
    const int64_t n = state.range(0);
    for (auto _ : state) {
        TOrdered ordered;
        for (int64_t i = 0; i < n; ++i) ordered.Push(entries.Objects[static_cast<size_t>(i % Entries)].get());
        for (int64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(ordered.Pop());
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}

BENCHMARK(AddEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(PushThenPop<Rtl::TObjectQueue>)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PushThenPop<Rtl::TObjectStack>)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(IndexOfTheMiddleEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(RemoveAndInsertTheMiddleEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvaluateAnEntry);

}  // namespace
