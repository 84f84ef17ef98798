// Unary minus on Int32 and Extended: through the provider-operand function a
// specialized operator calls, through the boxed-operand function a generic
// typed request calls, and through the boxed-result dispatcher. The
// constant's own typed request is the yardstick.
#include <benchmark/benchmark.h>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/OperatorFunctions.h"

using namespace CodeEval;
using namespace Utils;

namespace {

const TUnaryOperatorTables Minus = GetUnaryMinusOperatorTables();

void ConstantInt32Request(benchmark::State& state)
{
    Rtl::IPtr<IValueProvider> p(new TInt32ConstValueProvider(12345));
    for (auto _ : state) {
        int32_t v;
        benchmark::DoNotOptimize(p->GetValue(v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(ConstantInt32Request);

template <TBoxedValueKind K, class Provider>
void Specialized(benchmark::State& state, typename Provider::TArg x)
{
    Rtl::IPtr<IValueProvider> p(new Provider(x));
    const auto fn = Minus.ProviderOperandFunctions[Minus.EntryOf(K)].template Slot<K>();
    for (auto _ : state) {
        TKindType<K> v;
        benchmark::DoNotOptimize(fn(*p, v));
        benchmark::DoNotOptimize(v);
    }
}
void SpecializedMinusInt32(benchmark::State& state) { Specialized<bxInt32, TInt32ConstValueProvider>(state, 12345); }
void SpecializedMinusExtended(benchmark::State& state) { Specialized<bxExtended, TExtendedConstValueProvider>(state, 1.5); }
BENCHMARK(SpecializedMinusInt32);
BENCHMARK(SpecializedMinusExtended);

template <TBoxedValueKind K>
void BoxedOperand(benchmark::State& state, const TBoxedValue& operand)
{
    const auto fn = Minus.BoxedOperandFunctions[Minus.EntryOf(K)].template Slot<K>();
    for (auto _ : state) {
        TKindType<K> v;
        benchmark::DoNotOptimize(fn(operand, v));
        benchmark::DoNotOptimize(v);
    }
}
void BoxedOperandMinusInt32(benchmark::State& state)
{
    TBoxedValue a;
    SetInt32(a, 12345);
    BoxedOperand<bxInt32>(state, a);
}
void BoxedOperandMinusExtended(benchmark::State& state)
{
    TBoxedValue a;
    SetExtended(a, 1.5);
    BoxedOperand<bxExtended>(state, a);
}
BENCHMARK(BoxedOperandMinusInt32);
BENCHMARK(BoxedOperandMinusExtended);

// The lookup by kind is part of each evaluation of a generic operator.
void Dispatched(benchmark::State& state, const TBoxedValue& operand)
{
    for (auto _ : state) {
        TBoxedValue res;
        benchmark::DoNotOptimize(Minus.BoxedResultFunctions[Minus.EntryOf(operand.VType)](operand, res));
        benchmark::DoNotOptimize(res);
    }
}
// -12345 is tried as UInt32 and UInt64 before Int32 takes it.
void DispatchedMinusInt32(benchmark::State& state)
{
    TBoxedValue a;
    SetInt32(a, 12345);
    Dispatched(state, a);
}
// -(-12345) is taken by the first attempt, UInt32.
void DispatchedMinusNegativeInt32(benchmark::State& state)
{
    TBoxedValue a;
    SetInt32(a, -12345);
    Dispatched(state, a);
}
void DispatchedMinusExtended(benchmark::State& state)
{
    TBoxedValue a;
    SetExtended(a, 1.5);
    Dispatched(state, a);
}
BENCHMARK(DispatchedMinusInt32);
BENCHMARK(DispatchedMinusNegativeInt32);
BENCHMARK(DispatchedMinusExtended);

}  // namespace
