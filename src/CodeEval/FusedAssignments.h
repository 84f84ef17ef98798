// The fused assignment step: `n := n + i mod 7` stores, in one step, what
// the operator's function for the variable's kind computes, with that
// function's body inlined. A step fuses only when the bound function is
// exactly one of the integer computations listed here, so it runs the very
// code the operator would run: the same operands read in the same order,
// the same overflow checks and statuses, the same division by zero. Its
// operands are read as that function reads them: a nested operator (the
// `i mod 7`) through its own function.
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

// Computation Number (from 1) of the list over Operands, inline.
template <TBoxedValueKind K, class... Comps>
[[gnu::always_inline]] inline TProviderResult RunFused(TComputations<Comps...>, uint8_t Number,
                                                       const TBinaryOperands& Operands, TKindType<K>& Value)
{
    TProviderResult s = eInvalidOperation;   // never: a step runs only a computation it found
    if constexpr (sizeof...(Comps) > 0) {
        TOperandRef left = Operands.LeftRef(), right = Operands.RightRef();
        uint8_t number = 0;
        (void)((++number == Number ? (s = EvaluateBinary<Comps, K>(left, right, Value), true) : false) || ...);
    }
    return s;
}
}  // namespace detail

// The number (from 1) of the fused computation whose function the operator
// of Operands runs for a request of K; 0 when it runs none of them.
template <TBoxedValueKind K>
uint8_t FusedIndexOf(const TBinaryOperands& Operands) noexcept
{
    if (!Operands.Functions) return 0;
    return detail::NumberOf<K>(typename TFusedComputations<K>::type{}, Operands.Functions->template Slot<K>());
}

// What the operator's function answers, computed inline: fused computation
// Index (as FusedIndexOf gave it) over Operands. Value is written only
// when delivered.
template <TBoxedValueKind K>
[[gnu::always_inline]] inline TProviderResult RunFused(uint8_t Index, const TBinaryOperands& Operands,
                                                       TKindType<K>& Value)
{
    return detail::RunFused<K>(typename TFusedComputations<K>::type{}, Index, Operands, Value);
}

}  // namespace CodeEval::OperatorCore
