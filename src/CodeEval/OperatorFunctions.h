// The dispatch tables of the expression language's 21 operators. For each
// operator one constant set of five tables says, per operand kind (unary) or
// ordered pair of kinds (binary), which entry applies, which kind the entry
// yields natively, and which functions compute it: the boxed-result
// dispatcher, and one record per entry of boxed-operand and of
// provider-operand functions, slotted by the kind they deliver. The operator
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

using TUnaryBoxedOperandFunctions = TTypedOperatorFunctions<const TBoxedValue&>;
using TBinaryBoxedOperandFunctions = TTypedOperatorFunctions<const TBoxedValue&, const TBoxedValue&>;
using TUnaryProviderOperandFunctions = TTypedOperatorFunctions<IValueProvider&>;
using TBinaryProviderOperandFunctions = TTypedOperatorFunctions<IValueProvider&, IValueProvider&>;

// A boxed-result dispatcher (and a fixed-result function, which has the same
// shape). Res must arrive empty; it is written only on sOk.
using TUnaryBoxedResultFunction = TProviderResult (*)(const TBoxedValue& Operand, TBoxedValue& Res);
using TBinaryBoxedResultFunction = TProviderResult (*)(const TBoxedValue& Left, const TBoxedValue& Right,
                                                       TBoxedValue& Res);

// The five tables of one operator, handed out together.
template <int Arity, class BoxedResult, class BoxedOperand, class ProviderOperand>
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

using TUnaryOperatorTables =
    TOperatorTablesOf<1, TUnaryBoxedResultFunction, TUnaryBoxedOperandFunctions, TUnaryProviderOperandFunctions>;
using TBinaryOperatorTables =
    TOperatorTablesOf<2, TBinaryBoxedResultFunction, TBinaryBoxedOperandFunctions, TBinaryProviderOperandFunctions>;

// One getter per operator; each answers the addresses of its constant tables.
TUnaryOperatorTables GetNotOperatorTables() noexcept;
TUnaryOperatorTables GetUnaryAddOperatorTables() noexcept;
TUnaryOperatorTables GetUnaryMinusOperatorTables() noexcept;
TBinaryOperatorTables GetAddOperatorTables() noexcept;
TBinaryOperatorTables GetMinusOperatorTables() noexcept;
TBinaryOperatorTables GetFloatDivideOperatorTables() noexcept;
TBinaryOperatorTables GetMultiplyOperatorTables() noexcept;
TBinaryOperatorTables GetSmallerThanOperatorTables() noexcept;
TBinaryOperatorTables GetSmallerOrEqualOperatorTables() noexcept;
TBinaryOperatorTables GetEqualOperatorTables() noexcept;
TBinaryOperatorTables GetGreaterOrEqualOperatorTables() noexcept;
TBinaryOperatorTables GetGreaterThanOperatorTables() noexcept;
TBinaryOperatorTables GetNotEqualOperatorTables() noexcept;
TBinaryOperatorTables GetXorOperatorTables() noexcept;
TBinaryOperatorTables GetOrOperatorTables() noexcept;
TBinaryOperatorTables GetDivOperatorTables() noexcept;
TBinaryOperatorTables GetModOperatorTables() noexcept;
TBinaryOperatorTables GetAndOperatorTables() noexcept;
TBinaryOperatorTables GetShlOperatorTables() noexcept;
TBinaryOperatorTables GetShrOperatorTables() noexcept;
TBinaryOperatorTables GetIsOperatorTables() noexcept;

}  // namespace CodeEval
