// The arithmetic operators +, -, * and /, with + also joining characters and
// strings: their entry rows. Entries 0 to 13 are the numeric pairs shared by
// +, - and *; + adds one entry per pair of text kinds.
#pragma once
#include "CodeEval/OperatorCore.h"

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

struct TAddOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = AddRows();
};

struct TMinusOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = NumericRows(bxCurrency);
};

struct TMultiplyOperator {
    static constexpr int Arity = 2;
    static constexpr auto Rows = NumericRows(bxExtended);
};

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
};

}  // namespace CodeEval::OperatorCore
