// The six comparisons. <, <=, >= and > share seventeen entries; = and <>
// add Pointer * Pointer as entry 1 and five pairs of like kinds at the end.
// Every entry reads its operands in the kinds the entry names and yields a
// Boolean. Integers and Currency compare exactly (in 128 bits); an ordered
// comparison with a NaN raises the invalid-operation error, = and <> answer
// False and True.
#pragma once
#include <cmath>
#include <compare>

#include "CodeEval/OperatorCore.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace CodeEval::OperatorCore {

enum class TRelation : uint8_t { Less, LessOrEqual, Equal, GreaterOrEqual, Greater, NotEqual };

constexpr bool IsOrdered(TRelation Rel) noexcept { return Rel != TRelation::Equal && Rel != TRelation::NotEqual; }

// The relation on a three-way result; unordered (NaN) only reaches = and <>.
template <TRelation Rel, class Order>
constexpr bool Holds(Order o) noexcept
{
    switch (Rel) {
    case TRelation::Less: return o < 0;
    case TRelation::LessOrEqual: return o <= 0;
    case TRelation::Equal: return o == 0;
    case TRelation::GreaterOrEqual: return o >= 0;
    case TRelation::Greater: return o > 0;
    default: return o != 0;
    }
}

// ---- comparison rules --------------------------------------------------------------
// Each turns the two fetched values into something that compares with <=>.

struct TPlainRule {
    template <class T>
    static auto Key(const T& v) noexcept { return v; }
};

// Integers and Currency alike in ten-thousandths, as 128-bit integers, so
// that no product wraps.
template <TBoxedValueKind K>
Int128 CurrencyUnits(const TKindType<K>& v) noexcept
{
    if constexpr (K == bxCurrency) return v.raw;
    else return static_cast<Int128>(v) * Rtl::CurrScale;
}

// Currency against Extended: the Extended side is scaled up, the Currency
// side never divided; a scaling that leaves the double range overflows.
inline double ScaledExtended(double x)
{
    const double y = x * static_cast<double>(Rtl::CurrScale);
    if (std::isinf(y) && std::isfinite(x)) Rtl::Raise<Rtl::EOverflow>(Rtl::SOverflow);
    return y;
}

template <TBoxedValueKind K>
double CurrencyScaleDouble(const TKindType<K>& v)
{
    if constexpr (K == bxCurrency) return static_cast<double>(v.raw);
    else return ScaledExtended(v);
}

// One comparison: fetch L and R, compare under the relation.
template <TRelation Rel, TBoxedValueKind L, TBoxedValueKind R>
struct TCompare {
    static constexpr TBoxedValueKind Left = L;
    static constexpr TBoxedValueKind Right = R;
    using Result = bool;

    template <class T>
    static bool Decide(const T& a, const T& b)
    {
        if constexpr (std::is_same_v<T, double>)
            if (IsOrdered(Rel) && (std::isnan(a) || std::isnan(b))) Rtl::Raise<Rtl::EInvalidOp>(Rtl::SInvalidOp);
        return Holds<Rel>(a <=> b);
    }

    static bool Apply(const TKindType<L>& a, const TKindType<R>& b, bool& r)
    {
        constexpr bool withCurrency = L == bxCurrency || R == bxCurrency;
        constexpr bool withExtended = L == bxExtended || R == bxExtended;
        if constexpr (withCurrency && !withExtended)
            r = Decide(CurrencyUnits<L>(a), CurrencyUnits<R>(b));
        else if constexpr (withCurrency)
            r = Decide(CurrencyScaleDouble<L>(a), CurrencyScaleDouble<R>(b));
        else if constexpr (withExtended)
            r = Decide(static_cast<double>(a), static_cast<double>(b));
        else if constexpr (L == bxAnsiChar)
            r = Decide(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        else if constexpr (L == bxAnsiString)   // bytes within one code page, else the texts
            r = Holds<Rel>(Rtl::CompareAnsiString(a, b) <=> 0);
        else if constexpr (L == bxPointer)   // the type information takes no part
            r = (a.Pointer == b.Pointer) == (Rel == TRelation::Equal);
        else if constexpr (!IsOrdered(Rel) && (L == bxVariant || L == bxObject || L == bxClass ||
                                               L == bxInterface || L == bxGUID))
            r = (a == b) == (Rel == TRelation::Equal);   // identity, or the variant's own equality
        else   // Boolean, the integers, WideChar and the strings (unsigned code units)
            r = Decide(a, b);
        return true;
    }
};

// ---- entries ------------------------------------------------------------------------

struct TComparisonEntry {
    TEntryRow Row;
    TBoxedValueKind Left, Right;   // the kinds the operands are read in
};

constexpr TComparisonEntry ComparisonEntry(TKindSet Left, TKindSet Right, TBoxedValueKind ReadLeft, TBoxedValueKind ReadRight) noexcept
{
    return {{Left, Right, bxBoolean}, ReadLeft, ReadRight};
}
constexpr TComparisonEntry ComparisonEntry(TBoxedValueKind K) noexcept { return ComparisonEntry(Bit(K), Bit(K), K, K); }

inline constexpr std::array<TComparisonEntry, 17> OrderedEntries = {{
    // left                  right                  read as
    ComparisonEntry(bxBoolean),                                                                          //  0
    ComparisonEntry(bxUInt32),                                                                           //  1
    ComparisonEntry(bxUInt64),                                                                           //  2
    ComparisonEntry(bxInt32),                                                                            //  3
    ComparisonEntry(IntegerKinds, IntegerKinds, bxInt64, bxInt64),                                      //  4 the other thirteen
    ComparisonEntry(IntegerKinds, Bit(bxCurrency), bxInt64, bxCurrency),                                //  5
    ComparisonEntry(IntegerKinds, Bit(bxExtended), bxInt64, bxExtended),                                //  6
    ComparisonEntry(Bit(bxCurrency), IntegerKinds, bxCurrency, bxInt64),                                //  7
    ComparisonEntry(bxCurrency),                                                                         //  8
    ComparisonEntry(Bit(bxCurrency), Bit(bxExtended), bxCurrency, bxExtended),                          //  9
    ComparisonEntry(Bit(bxExtended), IntegerKinds, bxExtended, bxInt64),                                // 10
    ComparisonEntry(Bit(bxExtended), Bit(bxCurrency), bxExtended, bxCurrency),                          // 11
    ComparisonEntry(bxExtended),                                                                         // 12
    ComparisonEntry(bxAnsiChar),                                                                         // 13
    ComparisonEntry(Kinds(bxAnsiChar, bxWideChar), Kinds(bxAnsiChar, bxWideChar), bxWideChar, bxWideChar),   // 14
    ComparisonEntry(bxAnsiString),                                                                       // 15
    ComparisonEntry(TextKinds, TextKinds, bxUnicodeString, bxUnicodeString),                            // 16 the other eleven
}};

constexpr auto EqualityEntries() noexcept
{
    std::array<TComparisonEntry, 23> entries{};
    entries[0] = OrderedEntries[0];
    entries[1] = ComparisonEntry(bxPointer);
    for (size_t e = 1; e < OrderedEntries.size(); ++e) entries[e + 1] = OrderedEntries[e];
    size_t e = OrderedEntries.size() + 1;
    for (TBoxedValueKind k : {bxVariant, bxObject, bxClass, bxInterface, bxGUID}) entries[e++] = ComparisonEntry(k);
    return entries;
}

template <size_t N>
constexpr auto RowsOf(const std::array<TComparisonEntry, N>& Entries) noexcept
{
    std::array<TEntryRow, N> rows{};
    for (size_t e = 0; e < N; ++e) rows[e] = Entries[e].Row;
    return rows;
}

inline constexpr std::array<TEntryRow, 17> OrderedRows = RowsOf(OrderedEntries);

template <TRelation Rel>   // one type per operator, so that each has tables of its own
struct TComparisonOperator {
    static constexpr int Arity = 2;
    static constexpr auto Entries = [] {
        if constexpr (IsOrdered(Rel)) return OrderedEntries;
        else return EqualityEntries();
    }();
    static constexpr auto Rows = RowsOf(Entries);
    static constexpr TKindSet Delivers(int) noexcept { return Bit(bxBoolean); }
    static constexpr TKindSet DispatchKinds(int) noexcept { return Bit(bxBoolean); }
    template <int E, TBoxedValueKind>
    using Computation = TCompare<Rel, Entries[E].Left, Entries[E].Right>;
};

using TSmallerThanOperator = TComparisonOperator<TRelation::Less>;
using TSmallerOrEqualOperator = TComparisonOperator<TRelation::LessOrEqual>;
using TGreaterOrEqualOperator = TComparisonOperator<TRelation::GreaterOrEqual>;
using TGreaterThanOperator = TComparisonOperator<TRelation::Greater>;
using TEqualOperator = TComparisonOperator<TRelation::Equal>;
using TNotEqualOperator = TComparisonOperator<TRelation::NotEqual>;

}  // namespace CodeEval::OperatorCore
