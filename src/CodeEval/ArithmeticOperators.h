// The arithmetic operators +, -, * and /, with + also joining characters and
// strings. Integer pairs compute in a checked integer kind chosen by the
// requested kind; whatever delivers Currency computes exactly on checked raw
// units, products and quotients rounded half to even (the Extended result
// of a product or quotient with Currency goes through doubles); Extended
// pairs compute in doubles whose faults (invalid operation, division by
// zero, overflow) raise through explicit checks. The entry rows come first,
// then the computations and, per operator, the rule that picks a
// computation for an entry and a delivered kind.
#pragma once
#include <cmath>

#include "CodeEval/OperatorCore.h"
#include "Rtl/Strings.h"

namespace CodeEval::OperatorCore {

inline constexpr TKindSet Int = IntegerKinds;
inline constexpr TKindSet Cur = Bit(bxCurrency);
inline constexpr TKindSet Ext = Bit(bxExtended);

// The numeric entries of +, - and *; only Currency * Currency differs.
constexpr std::array<TEntryRow, 14> NumericRows(TBoxedValueKind CurrencyByCurrency) noexcept
{
    return {{
        // left           right           native
        {Bit(bxUInt32), Bit(bxUInt32), bxInt64},   //  0
        {Bit(bxUInt32), Bit(bxUInt64), bxInt64},   //  1
        {Bit(bxUInt64), Bit(bxUInt32), bxInt64},   //  2
        {Bit(bxUInt64), Bit(bxUInt64), bxUInt64},  //  3
        {Bit(bxInt32), Bit(bxInt32), bxInt64},     //  4
        {Int, Int, bxInt64},                       //  5 the other eleven integer pairs
        {Int, Cur, bxCurrency},                    //  6
        {Int, Ext, bxExtended},                    //  7
        {Cur, Int, bxCurrency},                    //  8
        {Cur, Cur, CurrencyByCurrency},            //  9
        {Cur, Ext, bxExtended},                    // 10
        {Ext, Int, bxExtended},                    // 11
        {Ext, Cur, bxExtended},                    // 12
        {Ext, Ext, bxExtended},                    // 13
    }};
}

// Numeric entries, then one entry per text pair, left kind first, each side
// in the order AnsiChar, WideChar, AnsiString, UnicodeString.
constexpr auto AddRows() noexcept
{
    std::array<TEntryRow, 30> rows{};
    const auto numeric = NumericRows(bxCurrency);
    for (size_t e = 0; e < numeric.size(); ++e) rows[e] = numeric[e];
    constexpr TBoxedValueKind text[] = {bxAnsiChar, bxWideChar, bxAnsiString, bxUnicodeString};
    size_t e = numeric.size();
    for (TBoxedValueKind l : text)
        for (TBoxedValueKind r : text)
            rows[e++] = {Bit(l), Bit(r), l == bxAnsiString && r == bxAnsiString ? bxAnsiString : bxUnicodeString};
    return rows;
}

// ---- floating point ---------------------------------------------------------------
// No traps are set: each double step is checked, and a NaN or infinity that
// its operands do not explain raises as the default control word would.

// Raises for a non-finite r that finite (or non-NaN) operands produced;
// otherwise answers r.
double FloatFault(double r, double a, double b);
// a / 0: NaN stays NaN and an infinity keeps its sign; 0 / 0 raises the
// invalid operation, anything else the division by zero.
double FloatZeroDivide(double a, double b);
// The double nearest to n / d, d not 0 (n and d may be any 64-bit values).
double NearestQuotient(int64_t n, int64_t d) noexcept;
// "Division by zero" of an integer divided by a Currency 0.
[[noreturn]] void RaiseIntegerDivideByZero();

inline double Checked(double r, double a, double b)
{
    if (std::isfinite(r)) [[likely]] return r;
    return FloatFault(r, a, b);
}

// The arithmetic of one operator in every representation.
struct TAddArith {
    template <class T>
    static bool Integer(T a, T b, T& r) noexcept { return !__builtin_add_overflow(a, b, &r); }
    static double Float(double a, double b) { return Checked(a + b, a, b); }
    static bool Scaled(Rtl::Currency a, Rtl::Currency b, Rtl::Currency& r) noexcept { return Rtl::CurrAdd(a, b, r); }
};
struct TSubtractArith {
    template <class T>
    static bool Integer(T a, T b, T& r) noexcept { return !__builtin_sub_overflow(a, b, &r); }
    static double Float(double a, double b) { return Checked(a - b, a, b); }
    static bool Scaled(Rtl::Currency a, Rtl::Currency b, Rtl::Currency& r) noexcept { return Rtl::CurrSub(a, b, r); }
};
struct TMultiplyArith {
    template <class T>
    static bool Integer(T a, T b, T& r) noexcept { return !__builtin_mul_overflow(a, b, &r); }
    static double Float(double a, double b) { return Checked(a * b, a, b); }
    // The exact 128-bit product, rounded to raw units half to even.
    static bool Scaled(Rtl::Currency a, Rtl::Currency b, Rtl::Currency& r) noexcept { return Rtl::CurrMul(a, b, r); }
};
struct TDivideArith {
    static double Float(double a, double b)
    {
        if (b == 0.0) [[unlikely]] return FloatZeroDivide(a, b);
        return Checked(a / b, a, b);
    }
};

// ---- computations -----------------------------------------------------------------

// Both operands in the integer kind K, the result checked in K.
template <class Arith, TBoxedValueKind K>
struct TIntegerArithmetic {
    static constexpr TBoxedValueKind Left = K, Right = K;
    using Result = TKindType<K>;
    static bool Apply(Result a, Result b, Result& r) noexcept { return Arith::Integer(a, b, r); }
};

// On raw units: an integer side (read as Int64) is scaled by 10000 first;
// every step is checked against the Currency range.
template <class Arith, TBoxedValueKind L, TBoxedValueKind R>
struct TScaledArithmetic {
    static constexpr TBoxedValueKind Left = L, Right = R;
    using Result = Rtl::Currency;
    static Rtl::Currency Scale(int64_t v, bool& ok) noexcept
    {
        Rtl::Currency c{};
        ok = Rtl::CurrFromInt64(v, c);
        return c;
    }
    static Rtl::Currency Scale(Rtl::Currency c, bool& ok) noexcept { return ok = true, c; }
    static bool Apply(TKindType<L> a, TKindType<R> b, Rtl::Currency& r) noexcept
    {
        bool okA, okB;
        const Rtl::Currency x = Scale(a, okA), y = Scale(b, okB);
        return okA && okB && Arith::Scaled(x, y, r);
    }
};

inline double AsDouble(int64_t v) noexcept { return static_cast<double>(v); }
inline double AsDouble(double v) noexcept { return v; }
inline double AsDouble(Rtl::Currency c) noexcept { return static_cast<double>(c.raw); }   // raw units

// Through doubles into Extended, a Currency side taken in raw units: sums
// and differences scale the other side by 10000 and the result back;
// products and the quotient of a Currency divide the result by 10000, a
// quotient by a Currency multiplies it.
template <class Arith, TBoxedValueKind L, TBoxedValueKind R>
struct TFloatArithmetic {
    static constexpr TBoxedValueKind Left = L, Right = R;
    using Result = double;
    static constexpr bool LeftRaw = L == bxCurrency, RightRaw = R == bxCurrency;
    static_assert(!(LeftRaw && RightRaw));

    static bool Apply(TKindType<L> a, TKindType<R> b, double& r)
    {
        double x = AsDouble(a), y = AsDouble(b), v;
        if constexpr (std::is_same_v<Arith, TAddArith> || std::is_same_v<Arith, TSubtractArith>) {
            if constexpr (LeftRaw) y = TMultiplyArith::Float(y, 10000.0);
            if constexpr (RightRaw) x = TMultiplyArith::Float(x, 10000.0);
            v = Arith::Float(x, y);
            if constexpr (LeftRaw || RightRaw) v /= 10000.0;
        } else if constexpr (std::is_same_v<Arith, TMultiplyArith>) {
            v = Arith::Float(x, y);
            if constexpr (LeftRaw || RightRaw) v /= 10000.0;
        } else {
            v = Arith::Float(x, y);
            if constexpr (LeftRaw) v /= 10000.0;
            if constexpr (RightRaw) v = TMultiplyArith::Float(v, 10000.0);
        }
        r = v;
        return true;
    }
};

// Int64 * Currency, the operands of CurrMulInt64 in the operator's order.
inline bool IntegerTimesCurrency(int64_t a, Rtl::Currency b, Rtl::Currency& r) noexcept
{
    return Rtl::CurrMulInt64(b, a, r);
}

// A product or quotient delivered as Currency, computed exactly by Fn on
// raw units (an integer side read as Int64): Currency * integer, Currency
// / integer, Currency / Currency and integer / integer. A zero divisor
// raises as the floating-point division does.
template <TBoxedValueKind L, TBoxedValueKind R, auto Fn>
struct TExactCurrency {
    static constexpr TBoxedValueKind Left = L, Right = R;
    using Result = Rtl::Currency;
    static bool Apply(TKindType<L> a, TKindType<R> b, Rtl::Currency& r) { return Fn(a, b, r); }
};

// Integer / Currency: left * 10^8 / raw(right), exact, rounded half to even.
struct TIntegerByCurrencyQuotient {
    static constexpr TBoxedValueKind Left = bxInt64, Right = bxCurrency;
    using Result = Rtl::Currency;
    static bool Apply(int64_t a, Rtl::Currency b, Rtl::Currency& r)
    {
        if (b.raw == 0) RaiseIntegerDivideByZero();
        return Rtl::CurrInt64Div(a, b, r);
    }
};

// Currency / Currency as Extended: the double nearest to raw(left) /
// raw(right), which is the value of the quotient.
struct TCurrencyQuotient {
    static constexpr TBoxedValueKind Left = bxCurrency, Right = bxCurrency;
    using Result = double;
    static bool Apply(Rtl::Currency a, Rtl::Currency b, double& r)
    {
        if (b.raw == 0) [[unlikely]] r = FloatZeroDivide(AsDouble(a), 0.0);
        else r = NearestQuotient(a.raw, b.raw);
        return true;
    }
};

// Text joined in kind K (AnsiString or UnicodeString). The operands are
// read shared (an ANSI join's in their ANSI form): the length is checked
// before a character is copied, and the result is built once (onto the
// left text when nothing else holds it).
template <TBoxedValueKind K>
struct TConcatenation {
    static constexpr TBoxedValueKind Left = K, Right = K;
    using Result = TKindType<K>;
    using Operand = TSharedUnicodeString;
    static bool Apply(Operand& a, const Operand& b, Result& r)
    {
        if constexpr (K == bxAnsiString) {
            // In bytes; two code pages join in UTF-8, longer still, checked there.
            Rtl::CheckStringLength(a.AnsiStr().size(), b.AnsiStr().size());
            r = a.TakeAnsi();
            Rtl::AppendAnsiString(r, b.AnsiStr());
        } else {
            Rtl::CheckStringLength(a.size(), b.size());
            if (a.Unique()) {
                r = a.Take();
            } else {
                r.reserve(a.size() + b.size());
                r = a.Str();
            }
            r += b.Str();
        }
        return true;
    }
};

// ---- choosing the computation ------------------------------------------------------------

inline constexpr TKindSet UnsignedKinds = Kinds(bxUInt32, bxUInt64);

// The kind an operand of a side is read in when Currency or Extended is in
// the pair: integers as Int64.
constexpr TBoxedValueKind SideKind(TKindSet Side) noexcept
{
    return Side == Cur ? bxCurrency : Side == Ext ? bxExtended : bxInt64;
}

// The integer kind a pair of integer kinds computes in for a requested kind:
// unsigned pairs asked for an unsigned kind compute unsigned (UInt32 only
// for UInt32 * UInt32), Int32 * Int32 asked for Int32 computes in Int32,
// everything else in Int64.
constexpr TBoxedValueKind IntegerComputationKind(const TEntryRow& Row, TBoxedValueKind K) noexcept
{
    const bool unsignedPair = ((Row.Left | Row.Right) & ~UnsignedKinds) == 0;
    if (K == bxUInt32 && Row.Left == Bit(bxUInt32) && Row.Right == Bit(bxUInt32)) return bxUInt32;
    if ((K == bxUInt32 || K == bxUInt64) && unsignedPair) return bxUInt64;
    if (K == bxInt32 && Row.Left == Bit(bxInt32) && Row.Right == Bit(bxInt32)) return bxInt32;
    return bxInt64;
}

constexpr bool IsTextRow(const TEntryRow& Row) noexcept { return (Row.Left & TextKinds) != 0; }
constexpr bool IsIntegerRow(const TEntryRow& Row) noexcept { return ((Row.Left | Row.Right) & ~IntegerKinds) == 0; }

// The computation of +, - or * for an entry and a delivered kind.
template <class Arith, TEntryRow Row, TBoxedValueKind K>
constexpr auto ChooseArithmetic() noexcept
{
    constexpr TBoxedValueKind L = SideKind(Row.Left), R = SideKind(Row.Right);
    if constexpr (IsTextRow(Row)) return TConcatenation<K>{};
    else if constexpr (IsIntegerRow(Row)) return TIntegerArithmetic<Arith, IntegerComputationKind(Row, K)>{};
    else if constexpr (L == bxExtended || R == bxExtended) return TFloatArithmetic<Arith, L, R>{};
    else if constexpr (!std::is_same_v<Arith, TMultiplyArith> || (L == bxCurrency && R == bxCurrency))
        return TScaledArithmetic<Arith, L, R>{};
    else if constexpr (K != bxCurrency) return TFloatArithmetic<Arith, L, R>{};   // integer * Currency as Extended
    else if constexpr (L == bxCurrency) return TExactCurrency<L, R, Rtl::CurrMulInt64>{};
    else return TExactCurrency<L, R, IntegerTimesCurrency>{};
}

// The computation of / for an entry and a delivered kind.
template <TEntryRow Row, TBoxedValueKind K>
constexpr auto ChooseQuotient() noexcept
{
    constexpr TBoxedValueKind L = SideKind(Row.Left), R = SideKind(Row.Right);
    if constexpr (L == bxInt64 && R == bxCurrency) return TIntegerByCurrencyQuotient{};
    else if constexpr (K == bxCurrency && L == bxCurrency && R == bxCurrency) return TExactCurrency<L, R, Rtl::CurrDiv>{};
    else if constexpr (K == bxCurrency && L == bxCurrency) return TExactCurrency<L, R, Rtl::CurrDivInt64>{};
    else if constexpr (K == bxCurrency) return TExactCurrency<L, R, Rtl::CurrFromQuotient>{};
    else if constexpr (L == bxCurrency && R == bxCurrency) return TCurrencyQuotient{};
    else return TFloatArithmetic<TDivideArith, L, R>{};
}

// ---- operators ----------------------------------------------------------------------

// +, - and *: the standard kinds; a dispatcher tries them all, but text
// pairs yield their native kind only and * never offers Currency where
// it computes in integers, nor where both operands are Currency.
template <class Arith, auto TheRows>
struct TArithmeticOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = TheRows;
    static constexpr TKindSet Delivers(int Entry) noexcept { return StandardDeliverable(Rows[Entry]); }
    static constexpr TKindSet DispatchKinds(int Entry) noexcept
    {
        const TEntryRow& row = Rows[Entry];
        if (IsTextRow(row)) return Bit(row.Native);
        if constexpr (std::is_same_v<Arith, TMultiplyArith>) {
            if (IsIntegerRow(row)) return Delivers(Entry) & ~Cur;
            if (row.Left == Cur && row.Right == Cur) return Ext;
        }
        return Delivers(Entry);
    }
    template <int Entry, TBoxedValueKind K>
    using Computation = decltype(ChooseArithmetic<Arith, Rows[Entry], K>());
};

struct TAddOperator : TArithmeticOperator<TAddArith, AddRows()> {};
struct TMinusOperator : TArithmeticOperator<TSubtractArith, NumericRows(bxCurrency)> {};
struct TMultiplyOperator : TArithmeticOperator<TMultiplyArith, NumericRows(bxExtended)> {};

// /: never an integer kind; Currency where no Extended operand is involved,
// which only Currency / Currency tries before Extended.
struct TFloatDivideOperator {
    static constexpr int Arity = 2;
    static constexpr TEntryRow Rows[] = {
        // left right native
        {Int, Int, bxExtended},   // 0 the sixteen integer pairs
        {Int, Cur, bxExtended},   // 1
        {Int, Ext, bxExtended},   // 2
        {Cur, Int, bxExtended},   // 3
        {Cur, Cur, bxExtended},   // 4
        {Cur, Ext, bxExtended},   // 5
        {Ext, Int, bxExtended},   // 6
        {Ext, Cur, bxExtended},   // 7
        {Ext, Ext, bxExtended},   // 8
    };
    static constexpr TKindSet Delivers(int Entry) noexcept
    {
        return Has(Rows[Entry].Left | Rows[Entry].Right, bxExtended) ? Ext : Cur | Ext;
    }
    static constexpr TKindSet DispatchKinds(int Entry) noexcept
    {
        return Rows[Entry].Left == Cur && Rows[Entry].Right == Cur ? Cur | Ext : Ext;
    }
    template <int Entry, TBoxedValueKind K>
    using Computation = decltype(ChooseQuotient<Rows[Entry], K>());
};

}  // namespace CodeEval::OperatorCore
