// xor, or, and, div, mod, shl, shr and is. The logical operators combine
// Booleans (or and and decide by the left operand where it suffices, without
// fetching the right one) and the bits of integers; div and mod divide
// integers, truncating toward zero; the shifts move 64-bit patterns by the
// count modulo 64, filling with zeros; is tests an object against a class.
// Integer operators compute in a kind chosen from the entry and the kind
// asked for, then deliver with range checks: a value that does not fit is
// eprOverFlow, and division by zero raises.
#pragma once
#include "CodeEval/OperatorCore.h"
#include "Rtl/Exceptions.h"

namespace CodeEval::OperatorCore {

// ---- computations ---------------------------------------------------------------

enum class TBitOp : uint8_t { Xor, Or, And };

// Bitwise on integers of kind K, logical on Booleans.
template <TBitOp Op, TBoxedValueKind K>
struct TBitwise {
    static constexpr TBoxedValueKind Left = K;
    static constexpr TBoxedValueKind Right = K;
    using Result = TKindType<K>;
    using T = Result;

    static bool DecidedByLeft(T a, T& r) noexcept
        requires(K == bxBoolean && Op != TBitOp::Xor)
    {
        if (a != (Op == TBitOp::Or)) return false;
        r = a;   // True or X, False and X
        return true;
    }
    static bool Apply(T a, T b, T& r) noexcept
    {
        if constexpr (K == bxBoolean) r = Op == TBitOp::Xor ? a != b : Op == TBitOp::Or ? (a || b) : (a && b);
        else r = static_cast<T>(Op == TBitOp::Xor ? a ^ b : Op == TBitOp::Or ? (a | b) : (a & b));
        return true;
    }
};

// div (Remainder false) and mod in kind K. The least signed value by -1 has
// no quotient in its kind; mod fails with it, as div does.
template <bool Remainder, TBoxedValueKind K>
struct TIntegerDivide {
    static constexpr TBoxedValueKind Left = K;
    static constexpr TBoxedValueKind Right = K;
    using Result = TKindType<K>;
    using T = Result;

    static bool Apply(T a, T b, T& r)
    {
        if (b == 0) Rtl::Raise<Rtl::EDivByZero>(Rtl::SDivByZero);
        if constexpr (std::is_signed_v<T>)
            if (a == std::numeric_limits<T>::min() && b == -1) return false;
        if constexpr (sizeof(T) == 8) {
            // Operands that are not negative and fit in 32 bits (loop counters,
            // small divisors) divide faster in 32 bits, with the same result.
            if (static_cast<uint64_t>(a) <= UINT32_MAX && static_cast<uint64_t>(b) <= UINT32_MAX) {
                const auto x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
                r = static_cast<T>(Remainder ? x % y : x / y);
                return true;
            }
        }
        r = Remainder ? a % b : a / b;
        return true;
    }
};

// shl (Left true) and shr on the 64 bits of a UInt64 or Int64; the count is
// a UInt32 taken modulo 64.
template <bool ToLeft, TBoxedValueKind K>
struct TShift {
    static constexpr TBoxedValueKind Left = K;
    static constexpr TBoxedValueKind Right = bxUInt32;
    using Result = TKindType<K>;

    static bool Apply(Result a, uint32_t count, Result& r) noexcept
    {
        const uint64_t bits = static_cast<uint64_t>(a);
        const unsigned n = count & 63u;
        r = static_cast<Result>(ToLeft ? bits << n : bits >> n);
        return true;
    }
};

// A nil object or a nil class is False; otherwise the object's class or one
// of its ancestors must be the class.
struct TIsA {
    static constexpr TBoxedValueKind Left = bxObject;
    static constexpr TBoxedValueKind Right = bxClass;
    using Result = bool;
    static bool Apply(Rtl::TObject* obj, Rtl::TClass cls, bool& r) noexcept
    {
        r = obj && cls && obj->InheritsFrom(cls);
        return true;
    }
};

// ---- computing kinds -----------------------------------------------------------------

// The kind in which an integer entry of xor, or, and, div and mod computes
// for the kind asked for: Currency and Extended always from Int64; the
// others in the operands' common width, unsigned pairs staying unsigned
// where the asked kind is unsigned (and UInt64 pairs throughout).
constexpr TBoxedValueKind IntegerComputingKind(const TEntryRow& Row, TBoxedValueKind Asked) noexcept
{
    if (Asked == bxCurrency || Asked == bxExtended) return bxInt64;
    const TKindSet pair = Row.Left | Row.Right;
    const bool single = std::has_single_bit(Row.Left) && std::has_single_bit(Row.Right);
    if (!single) return bxInt64;   // the other eleven pairs
    if (pair == Bit(bxUInt32)) return bxUInt32;
    if (pair == Bit(bxUInt64)) return bxUInt64;
    if (pair == Bit(bxInt32)) return bxInt32;
    if (pair == Kinds(bxUInt32, bxUInt64)) return Asked == bxUInt32 || Asked == bxUInt64 ? bxUInt64 : bxInt64;
    return bxInt64;
}

// ---- operators ----------------------------------------------------------------------

inline constexpr std::array<TEntryRow, 7> LogicalRows = {{
    // left           right           native
    {Bit(bxBoolean), Bit(bxBoolean), bxBoolean},   // 0
    {Bit(bxUInt32), Bit(bxUInt32), bxUInt32},      // 1
    {Bit(bxUInt32), Bit(bxUInt64), bxInt64},       // 2
    {Bit(bxUInt64), Bit(bxUInt32), bxInt64},       // 3
    {Bit(bxUInt64), Bit(bxUInt64), bxUInt64},      // 4
    {Bit(bxInt32), Bit(bxInt32), bxInt32},         // 5
    {IntegerKinds, IntegerKinds, bxInt64},         // 6 the other eleven integer pairs
}};

inline constexpr std::array<TEntryRow, 6> IntegerDivisionRows = {{
    {Bit(bxUInt32), Bit(bxUInt32), bxInt64},       // 0
    {Bit(bxUInt32), Bit(bxUInt64), bxInt64},       // 1
    {Bit(bxUInt64), Bit(bxUInt32), bxInt64},       // 2
    {Bit(bxUInt64), Bit(bxUInt64), bxUInt64},      // 3
    {Bit(bxInt32), Bit(bxInt32), bxInt64},         // 4
    {IntegerKinds, IntegerKinds, bxInt64},         // 5 the other eleven integer pairs
}};

inline constexpr std::array<TEntryRow, 2> ShiftRows = {{
    {Bit(bxUInt64), IntegerKinds, bxUInt64},                                 // 0
    {Kinds(bxUInt32, bxInt32, bxInt64), IntegerKinds, bxInt64},              // 1
}};

// Boolean entries deliver and dispatch Boolean; integer entries the six
// numeric kinds, tried narrowest first.
template <TBitOp Op>
struct TLogicalOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = LogicalRows;
    static constexpr TKindSet Delivers(int Entry) noexcept
    {
        return Rows[Entry].Native == bxBoolean ? Bit(bxBoolean) : NumericKinds;
    }
    static constexpr TKindSet DispatchKinds(int Entry) noexcept { return Delivers(Entry); }
    template <int Entry, TBoxedValueKind K>
    using Computation = TBitwise<Op, K == bxBoolean ? bxBoolean : IntegerComputingKind(Rows[Entry], K)>;
};

template <bool Remainder>
struct TIntegerDivisionOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = IntegerDivisionRows;
    static constexpr TKindSet Delivers(int) noexcept { return NumericKinds; }
    static constexpr TKindSet DispatchKinds(int) noexcept { return NumericKinds; }
    template <int Entry, TBoxedValueKind K>
    using Computation = TIntegerDivide<Remainder, IntegerComputingKind(Rows[Entry], K)>;
};

// The left operand is read as UInt64 in entry 0 and as Int64 otherwise,
// whatever is asked for; the dispatcher tries that kind, Currency, Extended.
template <bool ToLeft>
struct TShiftOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = ShiftRows;
    static constexpr TKindSet Delivers(int) noexcept { return NumericKinds; }
    static constexpr TKindSet DispatchKinds(int Entry) noexcept
    {
        return Bit(Rows[Entry].Native) | Kinds(bxCurrency, bxExtended);
    }
    template <int Entry, TBoxedValueKind>
    using Computation = TShift<ToLeft, Rows[Entry].Native>;
};

using TXorOperator = TLogicalOperator<TBitOp::Xor>;
using TOrOperator = TLogicalOperator<TBitOp::Or>;
using TAndOperator = TLogicalOperator<TBitOp::And>;
using TDivOperator = TIntegerDivisionOperator<false>;
using TModOperator = TIntegerDivisionOperator<true>;
using TShlOperator = TShiftOperator<true>;
using TShrOperator = TShiftOperator<false>;

struct TIsOperator {
    static constexpr int Arity = 2;
    static constexpr TEntryRow Rows[] = {
        {Bit(bxObject), Bit(bxClass), bxBoolean},   // 0
    };
    static constexpr TKindSet Delivers(int) noexcept { return Bit(bxBoolean); }
    static constexpr TKindSet DispatchKinds(int) noexcept { return Bit(bxBoolean); }
    template <int, TBoxedValueKind>
    using Computation = TIsA;
};

}  // namespace CodeEval::OperatorCore
