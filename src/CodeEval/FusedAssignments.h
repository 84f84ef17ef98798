// The fused assignment step: `n := n + i mod 7` stores, in one step, what
// the operator's function for the variable's kind computes, with that
// function's body inlined. A step fuses only when the bound function is
// exactly one of the integer computations listed here, so it runs the very
// code the operator would run: the same operands read in the same order,
// the same overflow checks and statuses, the same division by zero. Its
// operands are read as that function reads them; a nested operator (the
// `i mod 7`) whose bound function is the +, -, *, div or mod of the kind it
// is read in runs inline as well, one level deep, and any other through its
// own function.
#pragma once
#include "CodeEval/ArithmeticOperators.h"
#include "CodeEval/LogicalOperators.h"

namespace CodeEval::OperatorCore {

template <class... Comps>
struct TComputations {};

// The computations fused for an assignment of kind K: those the integer
// entries of +, -, *, div and mod compute in for the variable kinds Integer
// and Int64 (div and mod of two Integers compute in Integer whatever is asked).
template <TBoxedValueKind K>
struct TFusedComputations {
    using type = TComputations<>;
};
template <>
struct TFusedComputations<bxInt64> {
    using type = TComputations<TIntegerArithmetic<TAddArith, bxInt64>, TIntegerArithmetic<TSubtractArith, bxInt64>,
                               TIntegerArithmetic<TMultiplyArith, bxInt64>, TIntegerDivide<false, bxInt64>,
                               TIntegerDivide<true, bxInt64>, TIntegerDivide<false, bxInt32>,
                               TIntegerDivide<true, bxInt32>>;
};
template <>
struct TFusedComputations<bxInt32> {
    using type = TComputations<TIntegerArithmetic<TAddArith, bxInt32>, TIntegerArithmetic<TSubtractArith, bxInt32>,
                               TIntegerArithmetic<TMultiplyArith, bxInt32>, TIntegerDivide<false, bxInt32>,
                               TIntegerDivide<true, bxInt32>, TIntegerArithmetic<TAddArith, bxInt64>,
                               TIntegerArithmetic<TSubtractArith, bxInt64>, TIntegerArithmetic<TMultiplyArith, bxInt64>,
                               TIntegerDivide<false, bxInt64>, TIntegerDivide<true, bxInt64>>;
};

// The computations a nested operator read in kind K runs inline: those of
// +, -, *, div and mod in K itself (fewer than a step fuses, to keep the
// code small).
template <TBoxedValueKind K>
struct TNestedComputations {
    using type = TComputations<>;
};
template <TBoxedValueKind K>
    requires(K == bxInt32 || K == bxInt64)
struct TNestedComputations<K> {
    using type = TComputations<TIntegerArithmetic<TAddArith, K>, TIntegerArithmetic<TSubtractArith, K>,
                               TIntegerArithmetic<TMultiplyArith, K>, TIntegerDivide<false, K>, TIntegerDivide<true, K>>;
};

// An operand of a fused computation: read as Fetch reads its reference,
// except that a nested operator runs its fused computation Nested (from 1;
// 0 for none) inline.
struct TFusedOperandRef {
    TOperandRef Ref;
    uint8_t Nested;
};

namespace detail {
// The number (from 1) of the computation in the list whose answering
// function for K is Fn; 0 for none.
template <TBoxedValueKind K, class Fn, class... Comps>
uint8_t NumberOf(TComputations<Comps...>, [[maybe_unused]] Fn Function) noexcept
{
    uint8_t number = 0, found = 0;
    ((++number, found = !found && Function == &TDirectOperandFamily::BinaryAnswer<Comps, K> ? number : found), ...);
    return found;
}

// The operand as the computation reads it: a nested operator inline when Nesting.
template <bool Nesting>
TOperandRef SourceOf(TOperandRef Ref, uint8_t) noexcept
    requires(!Nesting)
{
    return Ref;
}
template <bool Nesting>
TFusedOperandRef SourceOf(TOperandRef Ref, uint8_t Nested) noexcept
    requires(Nesting)
{
    return {Ref, Nested};
}

// Computation Number (from 1) of the list over Operands, inline; with
// Nesting, its right operand runs fused computation Nested inline.
template <TBoxedValueKind K, bool Nesting, class... Comps>
[[gnu::always_inline]] inline TProviderResult RunFused(TComputations<Comps...>, uint8_t Number,
                                                       [[maybe_unused]] uint8_t Nested,
                                                       const TBinaryOperands& Operands, TKindType<K>& Value)
{
    TProviderResult s = eInvalidOperation;   // never: a step runs only a computation it found
    if constexpr (sizeof...(Comps) > 0) {
        auto left = SourceOf<Nesting>(Operands.LeftRef(), 0), right = SourceOf<Nesting>(Operands.RightRef(), Nested);
        uint8_t number = 0;
        (void)((++number == Number ? (s = EvaluateBinary<Comps, K>(left, right, Value), true) : false) || ...);
    }
    return s;
}

// The fused computation, for the kind computation Number (from 1) reads its
// right operand in, of the nested operator whose operands are Nested.
template <class... Comps>
uint8_t NestedNumberOf(TComputations<Comps...>, uint8_t Number, const TBinaryOperands& Nested) noexcept;
}  // namespace detail

// The number (from 1) of the fused computation whose function the operator
// of Operands runs for a request of K; 0 when it runs none of them.
template <TBoxedValueKind K>
uint8_t FusedIndexOf(const TBinaryOperands& Operands) noexcept
{
    if (!Operands.Functions) return 0;
    return detail::NumberOf<K>(typename TFusedComputations<K>::type{}, Operands.Functions->template Slot<K>());
}

// The fused computation that the right operand of Operands, a nested
// operator, runs inline when fused computation Index (as FusedIndexOf gave
// it) reads it; 0 when it is read through its own function.
template <TBoxedValueKind K>
uint8_t NestedFusedIndexOf(uint8_t Index, const TBinaryOperands& Operands) noexcept
{
    if (!Index || (Operands.RightDirect & 3) != DirectBinaryTag) return 0;
    return detail::NestedNumberOf(typename TFusedComputations<K>::type{}, Index,
                                  *reinterpret_cast<const TBinaryOperands*>(Operands.RightDirect - DirectBinaryTag));
}

// What the operator's function answers, computed inline: fused computation
// Index (as FusedIndexOf gave it) over Operands, its right operand's Nested
// (as NestedFusedIndexOf gave it) inline too. Value is written only when
// delivered.
template <TBoxedValueKind K>
[[gnu::always_inline]] inline TProviderResult RunFused(uint8_t Index, uint8_t Nested, const TBinaryOperands& Operands,
                                                       TKindType<K>& Value)
{
    return detail::RunFused<K, true>(typename TFusedComputations<K>::type{}, Index, Nested, Operands, Value);
}

// A nested operator's fused computation read as an operand: as its
// function's answer is read, only sOk is a value.
template <TBoxedValueKind K>
[[gnu::always_inline]] inline TProviderResult Fetch(TFusedOperandRef& O, TKindType<K>& Out)
{
    if (O.Nested) {
        TKindType<K> v{};
        const TProviderResult s =
            detail::RunFused<K, false>(typename TNestedComputations<K>::type{}, O.Nested, 0,
                                       *reinterpret_cast<const TBinaryOperands*>(O.Ref.Direct - DirectBinaryTag), v);
        if (s != sOk) [[unlikely]] return eInvalidOperand;
        Out = v;
        return sOk;
    }
    return Fetch<K>(O.Ref, Out);
}

namespace detail {
// As FusedIndexOf, for the computations a nested operator read in K runs inline.
template <TBoxedValueKind K>
uint8_t NestedIndexOf(const TBinaryOperands& Operands) noexcept
{
    if (!Operands.Functions) return 0;
    return NumberOf<K>(typename TNestedComputations<K>::type{}, Operands.Functions->template Slot<K>());
}

template <class... Comps>
uint8_t NestedNumberOf(TComputations<Comps...>, uint8_t Number, const TBinaryOperands& Nested) noexcept
{
    uint8_t number = 0, found = 0;
    (void)((++number == Number ? (found = NestedIndexOf<Comps::Right>(Nested), true) : false) || ...);
    return found;
}
}  // namespace detail

}  // namespace CodeEval::OperatorCore
