// Copy-and-clear of boxed values: numbers must cost a plain copy, strings a
// count, arrays a deep copy.
#include <benchmark/benchmark.h>

#include "Utils/VarRecUtils.h"

using namespace Utils;

// Times the copy and the clear together. The source is left unchanged, so the caller still owns it
// and clears it afterwards if it holds heap data.
static void CopyClear(benchmark::State& state, const TBoxedValue& source)
{
    for (auto _ : state) {
        TBoxedValue copy;
        CopyBoxedValue(copy, source);
        benchmark::DoNotOptimize(copy);
        ClearBoxedValue(copy);
    }
}

static void BM_CopyClearInt64(benchmark::State& state)
{
    TBoxedValue v;
    // A number holds nothing on the heap, so v needs no clearing at the end.
    SetInt64(v, 42);
    CopyClear(state, v);
}
BENCHMARK(BM_CopyClearInt64);

static void BM_CopyClearString(benchmark::State& state)
{
    TBoxedValue v;
    SetUnicodeString(v, u"a string long enough to live on the heap");
    CopyClear(state, v);
    ClearBoxedValue(v);
}
BENCHMARK(BM_CopyClearString);

static void BM_CopyClearArray8(benchmark::State& state)
{
    TBoxedValueArray a(8);
    for (auto& e : a) SetInt32(e, 1);
    TBoxedValue v;
    // The eight elements are moved into v; each iteration then copies and clears all eight.
    SetArray(v, std::move(a));
    CopyClear(state, v);
    ClearBoxedValue(v);
}
BENCHMARK(BM_CopyClearArray8);
