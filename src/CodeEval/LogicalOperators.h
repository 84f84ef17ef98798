// xor, or, and, div, mod, shl, shr and is: their entry rows.
#pragma once
#include "CodeEval/OperatorCore.h"

namespace CodeEval::OperatorCore {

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

template <int Id>   // one type per operator, so that each has tables of its own
struct TLogicalOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = LogicalRows;
};
template <int Id>
struct TIntegerDivisionOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = IntegerDivisionRows;
};
template <int Id>
struct TShiftOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = ShiftRows;
};

using TXorOperator = TLogicalOperator<0>;
using TOrOperator = TLogicalOperator<1>;
using TAndOperator = TLogicalOperator<2>;
using TDivOperator = TIntegerDivisionOperator<0>;
using TModOperator = TIntegerDivisionOperator<1>;
using TShlOperator = TShiftOperator<0>;
using TShrOperator = TShiftOperator<1>;

struct TIsOperator {
    static constexpr int Arity = 2;
    static constexpr TEntryRow Rows[] = {
        {Bit(bxObject), Bit(bxClass), bxBoolean},   // 0
    };
};

}  // namespace CodeEval::OperatorCore
