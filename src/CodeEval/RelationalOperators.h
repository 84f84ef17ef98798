// The six comparisons: their entry rows. <, <=, >= and > share seventeen
// entries; = and <> add Pointer * Pointer as entry 1 and five pairs of
// like kinds at the end. Every entry yields Boolean.
#pragma once
#include "CodeEval/OperatorCore.h"

namespace CodeEval::OperatorCore {

inline constexpr std::array<TEntryRow, 17> OrderedRows = {{
    // left                                  right                                  native
    {Bit(bxBoolean), Bit(bxBoolean), bxBoolean},                                   //  0
    {Bit(bxUInt32), Bit(bxUInt32), bxBoolean},                                     //  1
    {Bit(bxUInt64), Bit(bxUInt64), bxBoolean},                                     //  2
    {Bit(bxInt32), Bit(bxInt32), bxBoolean},                                       //  3
    {IntegerKinds, IntegerKinds, bxBoolean},                                       //  4 the other thirteen
    {IntegerKinds, Bit(bxCurrency), bxBoolean},                                    //  5
    {IntegerKinds, Bit(bxExtended), bxBoolean},                                    //  6
    {Bit(bxCurrency), IntegerKinds, bxBoolean},                                    //  7
    {Bit(bxCurrency), Bit(bxCurrency), bxBoolean},                                 //  8
    {Bit(bxCurrency), Bit(bxExtended), bxBoolean},                                 //  9
    {Bit(bxExtended), IntegerKinds, bxBoolean},                                    // 10
    {Bit(bxExtended), Bit(bxCurrency), bxBoolean},                                 // 11
    {Bit(bxExtended), Bit(bxExtended), bxBoolean},                                 // 12
    {Bit(bxAnsiChar), Bit(bxAnsiChar), bxBoolean},                                 // 13
    {Kinds(bxAnsiChar, bxWideChar), Kinds(bxAnsiChar, bxWideChar), bxBoolean},    // 14
    {Bit(bxAnsiString), Bit(bxAnsiString), bxBoolean},                             // 15
    {TextKinds, TextKinds, bxBoolean},                                             // 16 the other eleven
}};

constexpr auto EqualityRows() noexcept
{
    std::array<TEntryRow, 23> rows{};
    rows[0] = OrderedRows[0];
    rows[1] = {Bit(bxPointer), Bit(bxPointer), bxBoolean};
    for (size_t e = 1; e < OrderedRows.size(); ++e) rows[e + 1] = OrderedRows[e];
    size_t e = OrderedRows.size() + 1;
    for (TBoxedValueKind k : {bxVariant, bxObject, bxClass, bxInterface, bxGUID}) rows[e++] = {Bit(k), Bit(k), bxBoolean};
    return rows;
}

template <int Id>   // one type per operator, so that each has tables of its own
struct TOrderedComparisonOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = OrderedRows;
};
template <int Id>
struct TEqualityComparisonOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = EqualityRows();
};

using TSmallerThanOperator = TOrderedComparisonOperator<0>;
using TSmallerOrEqualOperator = TOrderedComparisonOperator<1>;
using TGreaterOrEqualOperator = TOrderedComparisonOperator<2>;
using TGreaterThanOperator = TOrderedComparisonOperator<3>;
using TEqualOperator = TEqualityComparisonOperator<0>;
using TNotEqualOperator = TEqualityComparisonOperator<1>;

}  // namespace CodeEval::OperatorCore
