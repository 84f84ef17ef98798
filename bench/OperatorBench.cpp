// Unary minus on Int32 and Extended, the binary arithmetic operators
// (Int32 + Int32, Extended + Extended, Extended * Extended, Currency *
// Currency, Currency * Int32, Currency / Int32, Currency / Currency, string
// + string), < on Int32 and and on Boolean: through the provider-operand function a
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

// ---- binary operators ----------------------------------------------------------------

using TProviderPtr = Rtl::IPtr<IValueProvider>;

TProviderPtr Constant(const TBoxedValue& v) { return TProviderPtr(new TBoxedValueConstValueProvider(v, sOk)); }

// The provider-operand function of (Left, Right) delivering K.
template <TBoxedValueKind K>
void SpecializedBinary(benchmark::State& state, const TBinaryOperatorTables& t, const TBoxedValue& l,
                       const TBoxedValue& r)
{
    TProviderPtr a = Constant(l), b = Constant(r);
    const auto fn = t.ProviderOperandFunctions[t.EntryOf(l.VType, r.VType)].template Slot<K>();
    for (auto _ : state) {
        TKindType<K> v;
        benchmark::DoNotOptimize(fn(*a, *b, v));
        benchmark::DoNotOptimize(v);
    }
}

void DispatchedBinary(benchmark::State& state, const TBinaryOperatorTables& t, const TBoxedValue& l,
                      const TBoxedValue& r)
{
    for (auto _ : state) {
        TBoxedValue res;
        benchmark::DoNotOptimize(t.BoxedResultFunctions[t.EntryOf(l.VType, r.VType)](l, r, res));
        benchmark::DoNotOptimize(res);
        ClearBoxedValue(res);
    }
}

const TBinaryOperatorTables Add = GetAddOperatorTables();
const TBinaryOperatorTables Multiply = GetMultiplyOperatorTables();
const TBinaryOperatorTables Divide = GetFloatDivideOperatorTables();

TBoxedValue Int32Value(int32_t x) { TBoxedValue v; SetInt32(v, x); return v; }
TBoxedValue ExtendedValue(double x) { TBoxedValue v; SetExtended(v, x); return v; }
TBoxedValue CurrencyValue(int64_t raw) { TBoxedValue v; SetCurrency(v, Rtl::Currency{raw}); return v; }

void SpecializedAddInt32(benchmark::State& state)
{
    SpecializedBinary<bxInt32>(state, Add, Int32Value(12345), Int32Value(678));
}
void SpecializedAddExtended(benchmark::State& state)
{
    SpecializedBinary<bxExtended>(state, Add, ExtendedValue(1.5), ExtendedValue(2.25));
}
void SpecializedMultiplyExtended(benchmark::State& state)
{
    SpecializedBinary<bxExtended>(state, Multiply, ExtendedValue(1.5), ExtendedValue(2.25));
}
// The exact product, rounded to raw units.
void SpecializedMultiplyCurrency(benchmark::State& state)
{
    SpecializedBinary<bxCurrency>(state, Multiply, CurrencyValue(15000), CurrencyValue(22500));
}
// Products and quotients delivered as Currency, exact in raw units.
void SpecializedMultiplyCurrencyByInt32(benchmark::State& state)
{
    SpecializedBinary<bxCurrency>(state, Multiply, CurrencyValue(15000), Int32Value(3));
}
void SpecializedDivideCurrencyByInt32(benchmark::State& state)
{
    SpecializedBinary<bxCurrency>(state, Divide, CurrencyValue(22500), Int32Value(3));
}
void SpecializedDivideCurrency(benchmark::State& state)
{
    SpecializedBinary<bxCurrency>(state, Divide, CurrencyValue(22500), CurrencyValue(15000));
}
void SpecializedAddString(benchmark::State& state)
{
    TBoxedValue l, r;
    SetUnicodeString(l, u"operand one");
    SetUnicodeString(r, u" and two");
    SpecializedBinary<bxUnicodeString>(state, Add, l, r);
    ClearBoxedValue(l);
    ClearBoxedValue(r);
}
BENCHMARK(SpecializedAddInt32);
BENCHMARK(SpecializedAddExtended);
BENCHMARK(SpecializedMultiplyExtended);
BENCHMARK(SpecializedMultiplyCurrency);
BENCHMARK(SpecializedMultiplyCurrencyByInt32);
BENCHMARK(SpecializedDivideCurrencyByInt32);
BENCHMARK(SpecializedDivideCurrency);
BENCHMARK(SpecializedAddString);

// 12345 + 678 is taken by the first attempt, UInt32.
void DispatchedAddInt32(benchmark::State& state) { DispatchedBinary(state, Add, Int32Value(12345), Int32Value(678)); }
// -12345 + 678 is tried as UInt32 and UInt64 before Int32 takes it.
void DispatchedAddNegativeInt32(benchmark::State& state)
{
    DispatchedBinary(state, Add, Int32Value(-12345), Int32Value(678));
}
void DispatchedAddExtended(benchmark::State& state)
{
    DispatchedBinary(state, Add, ExtendedValue(1.5), ExtendedValue(2.25));
}
BENCHMARK(DispatchedAddInt32);
BENCHMARK(DispatchedAddNegativeInt32);
BENCHMARK(DispatchedAddExtended);

// ---- comparison and logical operators ------------------------------------------------------

const TBinaryOperatorTables Less = GetSmallerThanOperatorTables();
const TBinaryOperatorTables And = GetAndOperatorTables();

TBoxedValue BooleanValue(bool x) { TBoxedValue v; SetBoolean(v, x); return v; }

void SpecializedLessInt32(benchmark::State& state)
{
    SpecializedBinary<bxBoolean>(state, Less, Int32Value(12345), Int32Value(678));
}
// True and X reads both operands; False and X only the left one.
void SpecializedAndBoolean(benchmark::State& state)
{
    SpecializedBinary<bxBoolean>(state, And, BooleanValue(true), BooleanValue(true));
}
void SpecializedAndBooleanDecidedByLeft(benchmark::State& state)
{
    SpecializedBinary<bxBoolean>(state, And, BooleanValue(false), BooleanValue(true));
}
BENCHMARK(SpecializedLessInt32);
BENCHMARK(SpecializedAndBoolean);
BENCHMARK(SpecializedAndBooleanDecidedByLeft);

void DispatchedLessInt32(benchmark::State& state) { DispatchedBinary(state, Less, Int32Value(12345), Int32Value(678)); }
void DispatchedAndBoolean(benchmark::State& state)
{
    DispatchedBinary(state, And, BooleanValue(true), BooleanValue(true));
}
BENCHMARK(DispatchedLessInt32);
BENCHMARK(DispatchedAndBoolean);

}  // namespace
