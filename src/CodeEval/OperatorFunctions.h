// The dispatch tables of the expression language's 21 operators. For each
// operator one constant set of six tables says, per operand kind (unary) or
// ordered pair of kinds (binary), which entry applies, which kind the entry
// yields natively, and which functions compute it: the boxed-result
// dispatcher, and one record per entry of boxed-operand, of provider-operand
// and of direct-operand functions, slotted by the kind they deliver. The operator
// value providers reach operator functions only through these tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>

#include "Utils/VarRecUtils.h"

namespace CodeEval {

using Utils::IValueProvider;
using Utils::TBoxedValue;
using Utils::TBoxedValueKind;
using Utils::TProviderResult;

// The C++ type in which a value of each kind is delivered.
template <TBoxedValueKind K> struct TKindTypeOf;
#define CODEEVAL_KIND_TYPE(Kind, Type) \
    template <> struct TKindTypeOf<Utils::Kind> { using type = Type; };
CODEEVAL_KIND_TYPE(bxBoolean, bool)
CODEEVAL_KIND_TYPE(bxPointer, Utils::TTypedPointer)
CODEEVAL_KIND_TYPE(bxUInt32, uint32_t)
CODEEVAL_KIND_TYPE(bxUInt64, uint64_t)
CODEEVAL_KIND_TYPE(bxInt32, int32_t)
CODEEVAL_KIND_TYPE(bxInt64, int64_t)
CODEEVAL_KIND_TYPE(bxCurrency, Rtl::Currency)
CODEEVAL_KIND_TYPE(bxExtended, double)
CODEEVAL_KIND_TYPE(bxAnsiChar, Rtl::AnsiChar)
CODEEVAL_KIND_TYPE(bxWideChar, Rtl::Char)
CODEEVAL_KIND_TYPE(bxAnsiString, Rtl::AnsiString)
CODEEVAL_KIND_TYPE(bxUnicodeString, Rtl::UnicodeString)
CODEEVAL_KIND_TYPE(bxVariant, Com::OleVariant)
CODEEVAL_KIND_TYPE(bxObject, Rtl::TObject*)
CODEEVAL_KIND_TYPE(bxClass, Rtl::TClass)
CODEEVAL_KIND_TYPE(bxInterface, Rtl::IPtr<Rtl::IInterface>)
CODEEVAL_KIND_TYPE(bxArray, Utils::TBoxedValueArray)
CODEEVAL_KIND_TYPE(bxGUID, Rtl::TGUID)
#undef CODEEVAL_KIND_TYPE
template <TBoxedValueKind K> using TKindType = typename TKindTypeOf<K>::type;

inline constexpr int OperatorSlotCount = 18;   // bxBoolean .. bxGUID

namespace detail {
template <class Seq, class... Operands> struct TSlotTuple;
template <size_t... I, class... Operands>
struct TSlotTuple<std::index_sequence<I...>, Operands...> {
    using type = std::tuple<TProviderResult (*)(Operands..., TKindType<static_cast<TBoxedValueKind>(I + 1)>&)...>;
};
}  // namespace detail

// The functions of one table entry by the kind they deliver: slot i serves
// kind i + 1; an empty slot means the entry cannot deliver that kind.
template <class... Operands>
struct TTypedOperatorFunctions {
    template <TBoxedValueKind K>
    using Function = TProviderResult (*)(Operands..., TKindType<K>&);

    typename detail::TSlotTuple<std::make_index_sequence<OperatorSlotCount>, Operands...>::type Slots{};

    template <TBoxedValueKind K>
    constexpr Function<K> Slot() const noexcept { return std::get<static_cast<size_t>(K) - 1>(Slots); }
    template <TBoxedValueKind K>
    constexpr Function<K>& Slot() noexcept { return std::get<static_cast<size_t>(K) - 1>(Slots); }

    // Whether the slot of Kind holds a function; false for bxNoValue and any
    // byte beyond the kinds.
    constexpr bool IsFilled(TBoxedValueKind Kind) const noexcept
    {
        bool filled = false;
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((static_cast<size_t>(Kind) == I + 1 ? (filled = std::get<I>(Slots) != nullptr) : false), ...);
        }(std::make_index_sequence<OperatorSlotCount>{});
        return filled;
    }
};

// Where an operand that is a script variable or a number constant keeps its
// value, so that an operator reads a number there without calling the
// provider: the variable's cache pointer (a Utils::PPResultCache) with the
// low bit set, or the constant's TBoxedValue; 0 for any other operand. The
// provider answers every typed request by converting that value as it
// stands, so the read gives what the request would.
using TDirectOperand = uintptr_t;

// An operand of the operator objects: its provider, and where it keeps its
// value when it is read directly.
struct TOperandRef {
    IValueProvider* Provider;
    TDirectOperand Direct;
};

using TUnaryBoxedOperandFunctions = TTypedOperatorFunctions<const TBoxedValue&>;
using TBinaryBoxedOperandFunctions = TTypedOperatorFunctions<const TBoxedValue&, const TBoxedValue&>;
using TUnaryProviderOperandFunctions = TTypedOperatorFunctions<IValueProvider&>;
using TBinaryProviderOperandFunctions = TTypedOperatorFunctions<IValueProvider&, IValueProvider&>;
// The provider-operand functions over operand references: the operator
// objects call these.
using TUnaryDirectOperandFunctions = TTypedOperatorFunctions<TOperandRef>;
using TBinaryDirectOperandFunctions = TTypedOperatorFunctions<TOperandRef, TOperandRef>;

// A boxed-result dispatcher (and a fixed-result function, which has the same
// shape). Res must arrive empty; it is written only on sOk.
using TUnaryBoxedResultFunction = TProviderResult (*)(const TBoxedValue& Operand, TBoxedValue& Res);
using TBinaryBoxedResultFunction = TProviderResult (*)(const TBoxedValue& Left, const TBoxedValue& Right,
                                                       TBoxedValue& Res);

// The tables of one operator, handed out together.
template <int Arity, class BoxedResult, class BoxedOperand, class ProviderOperand, class DirectOperand>
struct TOperatorTablesOf {
    static constexpr int IndexCount = Arity == 1 ? Utils::BoxedValueKindCount
                                                 : Utils::BoxedValueKindCount * Utils::BoxedValueKindCount;

    // Entry per kind (unary) or per left kind * 19 + right kind; -1 where the
    // operator does not apply.
    std::span<const int32_t> IndexTable;
    std::span<const TBoxedValueKind> ResultKinds;           // native kind per entry
    std::span<const BoxedResult> BoxedResultFunctions;      // per entry
    std::span<const BoxedOperand> BoxedOperandFunctions;    // per entry
    std::span<const ProviderOperand> ProviderOperandFunctions;   // per entry
    std::span<const DirectOperand> DirectOperandFunctions;       // per entry, the same over operand references

    // The entry of an operand kind, -1 also for a byte beyond the kinds.
    int32_t EntryOf(TBoxedValueKind Operand) const noexcept
        requires(Arity == 1)
    {
        const auto k = static_cast<size_t>(Operand);
        return k < IndexTable.size() ? IndexTable[k] : -1;
    }
    int32_t EntryOf(TBoxedValueKind Left, TBoxedValueKind Right) const noexcept
        requires(Arity == 2)
    {
        const auto l = static_cast<size_t>(Left), r = static_cast<size_t>(Right);
        if (l >= Utils::BoxedValueKindCount || r >= Utils::BoxedValueKindCount) return -1;
        return IndexTable[l * Utils::BoxedValueKindCount + r];
    }
};

using TUnaryOperatorTables = TOperatorTablesOf<1, TUnaryBoxedResultFunction, TUnaryBoxedOperandFunctions,
                                               TUnaryProviderOperandFunctions, TUnaryDirectOperandFunctions>;
using TBinaryOperatorTables = TOperatorTablesOf<2, TBinaryBoxedResultFunction, TBinaryBoxedOperandFunctions,
                                                TBinaryProviderOperandFunctions, TBinaryDirectOperandFunctions>;

// One getter per operator; each answers its constant tables, which live as long as the program.
const TUnaryOperatorTables& GetNotOperatorTables() noexcept;
const TUnaryOperatorTables& GetUnaryAddOperatorTables() noexcept;
const TUnaryOperatorTables& GetUnaryMinusOperatorTables() noexcept;
const TBinaryOperatorTables& GetAddOperatorTables() noexcept;
const TBinaryOperatorTables& GetMinusOperatorTables() noexcept;
const TBinaryOperatorTables& GetFloatDivideOperatorTables() noexcept;
const TBinaryOperatorTables& GetMultiplyOperatorTables() noexcept;
const TBinaryOperatorTables& GetSmallerThanOperatorTables() noexcept;
const TBinaryOperatorTables& GetSmallerOrEqualOperatorTables() noexcept;
const TBinaryOperatorTables& GetEqualOperatorTables() noexcept;
const TBinaryOperatorTables& GetGreaterOrEqualOperatorTables() noexcept;
const TBinaryOperatorTables& GetGreaterThanOperatorTables() noexcept;
const TBinaryOperatorTables& GetNotEqualOperatorTables() noexcept;
const TBinaryOperatorTables& GetXorOperatorTables() noexcept;
const TBinaryOperatorTables& GetOrOperatorTables() noexcept;
const TBinaryOperatorTables& GetDivOperatorTables() noexcept;
const TBinaryOperatorTables& GetModOperatorTables() noexcept;
const TBinaryOperatorTables& GetAndOperatorTables() noexcept;
const TBinaryOperatorTables& GetShlOperatorTables() noexcept;
const TBinaryOperatorTables& GetShrOperatorTables() noexcept;
const TBinaryOperatorTables& GetIsOperatorTables() noexcept;

}  // namespace CodeEval
