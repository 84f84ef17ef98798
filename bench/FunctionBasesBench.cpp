// One evaluation of a table binding over two bound arguments, against the
// same computation written as a plain provider reading two constants.
#include <benchmark/benchmark.h>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/FunctionBases.h"

using namespace CodeEval;
using namespace Utils;

namespace {

constexpr TParameterInfo PairRows[] = {
    {u"X", bxInt32, u"Integer", pikInput, pmRequired},
    {u"Y", bxInt32, u"Integer", pikInput, pmRequired}};
// The first argument of ArgOrRaise is the row in PairRows, so 0 reads X and 1 reads Y. With the
// bound constants 3 and 9, x < y holds and Result becomes 9; equal arguments give x.
CODEEVAL_BINDING(TMaxFunction, TInt32FunctionValueProvider, PairRows, [](auto& F, int32_t& Result) {
    int32_t x = 0, y = 0;
    F.ArgOrRaise(0, x);
    F.ArgOrRaise(1, y);
    Result = x < y ? y : x;
    return sOk;
})

Rtl::IPtr<ICodeElementServices> Constant(int32_t v)
{
    return Rtl::IPtr<ICodeElementServices>(new TInt32ConstValueProvider(v));
}

// Binding and provider creation happen once before the loop, so the timed part is GetValue alone:
// both argument reads, the comparison and the store of the result.
void BindingInt32(benchmark::State& state)
{
    auto vp = TMaxFunction::StaticFunctionClass()
                  ->CreateBound(nullptr, nullptr, {Constant(3), Constant(9)})
                  ->GetValueProvider(false, bxInt32);
    for (auto _ : state) {
        int32_t v;
        benchmark::DoNotOptimize(vp->GetValue(v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BindingInt32);

// Same binding and arguments as BindingInt32, but v is a TBoxedValue, so another GetValue overload
// runs. The gap between the two timings is the price of the boxed result, including the box made
// and destroyed in each pass.
void BindingBoxed(benchmark::State& state)
{
    auto vp = TMaxFunction::StaticFunctionClass()
                  ->CreateBound(nullptr, nullptr, {Constant(3), Constant(9)})
                  ->GetValueProvider(false, bxInt32);
    for (auto _ : state) {
        TBoxedValue v;
        benchmark::DoNotOptimize(vp->GetValue(v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BindingBoxed);

// The baseline: the same two reads and comparison, with no binding in between.
void TwoConstantReads(benchmark::State& state)
{
    auto x = Constant(3)->GetValueProvider(false, bxInt32), y = Constant(9)->GetValueProvider(false, bxInt32);
    for (auto _ : state) {
        int32_t a, b;
        benchmark::DoNotOptimize(x->GetValue(a));
        benchmark::DoNotOptimize(y->GetValue(b));
        benchmark::DoNotOptimize(a < b ? b : a);
    }
}
BENCHMARK(TwoConstantReads);

}  // namespace
