// Typed requests on constants and locals, the hottest path of the
// interpreter, with a provider that answers only boxed as the yardstick.
#include <benchmark/benchmark.h>

#include "CodeEval/ConstValueProviders.h"

using namespace CodeEval;
using namespace Utils;

namespace {

// Times single GetValue calls on providers of constants and locals, where the type of the variable
// passed in selects the overload. The providers are created before the loops, so their
// construction is not measured. The cases cover an Int32 requested as a wider integer, as a double
// and as itself, and a string requested boxed.
Rtl::IPtr<IValueProvider> Int32Constant()
{
    return Rtl::IPtr<IValueProvider>(new TInt32ConstValueProvider(12345));
}

void ConstInt32AsInt64(benchmark::State& state)
{
    auto p = Int32Constant();
    for (auto _ : state) {
        int64_t v;
        benchmark::DoNotOptimize(p->GetValue(v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(ConstInt32AsInt64);

void ConstInt32AsExtended(benchmark::State& state)
{
    auto p = Int32Constant();
    for (auto _ : state) {
        double v;
        benchmark::DoNotOptimize(p->GetValue(v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(ConstInt32AsExtended);

void LocalAsInt32(benchmark::State& state)
{
    TResultCache cache;
    SetInt32(cache.RecValue, 7);
    cache.RecValueStatus = sOk;
    TResultCache* pc = &cache;
    // The provider gets the address of the pointer, not of the cache; both are declared before it
    // and so outlive it.
    Rtl::IPtr<IValueProvider> p(new TLocalValueProvider(&pc, bxInt32));
    for (auto _ : state) {
        int32_t v;
        benchmark::DoNotOptimize(p->GetValue(v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(LocalAsInt32);

void StringConstantBoxedAndClear(benchmark::State& state)
{
    Rtl::IPtr<IValueProvider> p(new TUnicodeStringConstValueProvider(u"a constant text of some length"));
    for (auto _ : state) {
        TBoxedValue v;
        benchmark::DoNotOptimize(p->GetValue(v));
        // Clearing inside the loop makes the figure cover both obtaining the boxed string and
        // giving it up.
        ClearBoxedValue(v);
    }
}
BENCHMARK(StringConstantBoxedAndClear);

// The yardstick: the same Int32 answered through the base's boxed path.
void BoxedConstantAsInt64(benchmark::State& state)
{
    TBoxedValue v;
    SetInt32(v, 12345);
    // Holds the same 12345 as Int32Constant, so the gap to ConstInt32AsInt64 comes from the
    // provider and not from the value.
    Rtl::IPtr<IValueProvider> p(new TBoxedValueConstValueProvider(v, sOk));
    for (auto _ : state) {
        int64_t x;
        benchmark::DoNotOptimize(p->GetValue(x));
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BoxedConstantAsInt64);

}  // namespace
