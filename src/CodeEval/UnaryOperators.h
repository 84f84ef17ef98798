// The three unary operators: not (logical on Booleans, bitwise on the
// integer kinds), unary + (the identity, which lets a number be asked for in
// another numeric kind) and unary - (negation). Each is a set of entry rows,
// a few checked computations and the rule choosing the computation for an
// entry and a delivered kind; the core makes every family from them.
#pragma once
#include "CodeEval/OperatorCore.h"

namespace CodeEval::OperatorCore {

// ---- computations ---------------------------------------------------------------

// The operand as it is, in kind K.
template <TBoxedValueKind K>
struct TIdentity {
    static constexpr TBoxedValueKind Operand = K;
    using Result = TKindType<K>;
    static bool Apply(Result a, Result& r) noexcept
    {
        r = a;
        return true;
    }
};

// not: logical on a Boolean, every bit flipped in the width of K otherwise.
template <TBoxedValueKind K>
struct TComplement {
    static constexpr TBoxedValueKind Operand = K;
    using Result = TKindType<K>;
    static bool Apply(Result a, Result& r) noexcept
    {
        if constexpr (K == bxBoolean) r = !a;
        else r = static_cast<Result>(~a);
        return true;
    }
};

// Two's complement negation in the width of K; the least value has none.
template <TBoxedValueKind K>
struct TNegateSigned {
    static constexpr TBoxedValueKind Operand = K;
    using Result = TKindType<K>;
    static bool Apply(Result a, Result& r) noexcept
    {
        if (a == std::numeric_limits<Result>::min()) return false;
        r = -a;
        return true;
    }
};

// A UInt64 negated as a mathematical value: -v for every v; the delivery
// decides what fits (Int64 takes v up to 2^63).
struct TNegateUInt64Exact {
    static constexpr TBoxedValueKind Operand = bxUInt64;
    using Result = Int128;
    static bool Apply(uint64_t a, Int128& r) noexcept
    {
        r = -static_cast<Int128>(a);
        return true;
    }
};

// The least value, -922337203685477.5808, has no negation in the range.
struct TNegateCurrency {
    static constexpr TBoxedValueKind Operand = bxCurrency;
    using Result = Rtl::Currency;
    static bool Apply(Rtl::Currency a, Rtl::Currency& r) noexcept { return Rtl::CurrNeg(a, r); }
};

// 0 - x, so that either zero gives +0.
struct TNegateExtended {
    static constexpr TBoxedValueKind Operand = bxExtended;
    using Result = double;
    static bool Apply(double a, double& r) noexcept
    {
        r = 0.0 - a;
        return true;
    }
};

// ---- operators ----------------------------------------------------------------------

template <class Op>
constexpr TBoxedValueKind OperandOf(int Entry) noexcept { return OnlyKind(Op::Rows[Entry].Left); }

struct TNotOperator {
    static constexpr int Arity = 1;
    static constexpr TEntryRow Rows[] = {
        // operand             native
        {Bit(bxBoolean), 0, bxBoolean},
        {Bit(bxUInt32), 0, bxUInt32},
        {Bit(bxUInt64), 0, bxUInt64},
        {Bit(bxInt32), 0, bxInt32},
        {Bit(bxInt64), 0, bxInt64},
    };
    static constexpr TKindSet Delivers(int Entry) noexcept
    {
        return Rows[Entry].Native == bxBoolean ? Bit(bxBoolean) : IntegerKinds;
    }
    static constexpr TKindSet DispatchKinds(int Entry) noexcept { return Bit(Rows[Entry].Native); }
    // Computed in the operand's own kind, whatever is delivered.
    template <int Entry, TBoxedValueKind>
    using Computation = TComplement<OperandOf<TNotOperator>(Entry)>;
};

struct TUnaryAddOperator {
    static constexpr int Arity = 1;
    static constexpr TEntryRow Rows[] = {
        // operand              native
        {Bit(bxUInt32), 0, bxUInt32},
        {Bit(bxUInt64), 0, bxUInt64},
        {Bit(bxInt32), 0, bxInt32},
        {Bit(bxInt64), 0, bxInt64},
        {Bit(bxCurrency), 0, bxCurrency},
        {Bit(bxExtended), 0, bxExtended},
    };
    static constexpr TKindSet Delivers(int Entry) noexcept { return StandardDeliverable(Rows[Entry]); }
    static constexpr TKindSet DispatchKinds(int Entry) noexcept { return Delivers(Entry); }
    // An integer asked for another integer kind is read in its own kind, so
    // the whole UInt64 range is accepted and only the delivery can fail.
    template <int Entry, TBoxedValueKind K>
    using Computation = TIdentity<(K == bxCurrency || K == bxExtended) ? K : OperandOf<TUnaryAddOperator>(Entry)>;
};

struct TUnaryMinusOperator {
    static constexpr int Arity = 1;
    static constexpr TEntryRow Rows[] = {
        // operand              native
        {Bit(bxUInt32), 0, bxInt64},
        {Bit(bxUInt64), 0, bxInt64},
        {Bit(bxInt32), 0, bxInt32},
        {Bit(bxInt64), 0, bxInt64},
        {Bit(bxCurrency), 0, bxCurrency},
        {Bit(bxExtended), 0, bxExtended},
    };
    // A negated UInt64 is never a UInt64 (only 0 would fit).
    static constexpr TKindSet Delivers(int Entry) noexcept
    {
        const TKindSet kinds = StandardDeliverable(Rows[Entry]);
        return OperandOf<TUnaryMinusOperator>(Entry) == bxUInt64 ? kinds & ~Bit(bxUInt64) : kinds;
    }
    static constexpr TKindSet DispatchKinds(int Entry) noexcept { return Delivers(Entry); }

    template <TBoxedValueKind Operand, TBoxedValueKind K>
    static constexpr auto Choose() noexcept
    {
        if constexpr (K == bxExtended) return TNegateExtended{};
        else if constexpr (K == bxCurrency) return TNegateCurrency{};
        else if constexpr (Operand == bxUInt64) return TNegateUInt64Exact{};
        else if constexpr (Operand == bxInt32 && K == bxInt32) return TNegateSigned<bxInt32>{};
        else return TNegateSigned<bxInt64>{};
    }
    template <int Entry, TBoxedValueKind K>
    using Computation = decltype(Choose<OperandOf<TUnaryMinusOperator>(Entry), K>());
};

}  // namespace CodeEval::OperatorCore
