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
template <template <TBoxedValueKind> class FunctionOf, class Seq> struct TSlotTuple;
template <template <TBoxedValueKind> class FunctionOf, size_t... I>
struct TSlotTuple<FunctionOf, std::index_sequence<I...>> {
    using type = std::tuple<typename FunctionOf<static_cast<TBoxedValueKind>(I + 1)>::type...>;
};
}  // namespace detail

// The functions of one table entry by the kind they deliver: slot i serves
// kind i + 1; an empty slot means the entry cannot deliver that kind.
// FunctionOf<K>::type is the function type of kind K's slot.
template <template <TBoxedValueKind> class FunctionOf>
struct TOperatorFunctionSlots {
    template <TBoxedValueKind K>
    using Function = typename FunctionOf<K>::type;

    typename detail::TSlotTuple<FunctionOf, std::make_index_sequence<OperatorSlotCount>>::type Slots{};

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

// Functions that write a delivered value into their last parameter.
template <class... Operands>
struct TTypedFunctionOf {
    template <TBoxedValueKind K>
    struct Of {
        using type = TProviderResult (*)(Operands..., TKindType<K>&);
    };
};
template <class... Operands>
using TTypedOperatorFunctions = TOperatorFunctionSlots<TTypedFunctionOf<Operands...>::template Of>;

// The kinds a number or Boolean operator delivers by value: small and
// trivially copied, so that an answer travels in registers.
constexpr bool AnswersByValue(TBoxedValueKind K) noexcept
{
    using enum TBoxedValueKind;
    return K == bxBoolean || K == bxUInt32 || K == bxUInt64 || K == bxInt32 || K == bxInt64 || K == bxCurrency ||
           K == bxExtended;
}

// A request's answer by value: Value holds what was delivered when Status
// delivers one (and the kind's zero otherwise).
template <class T>
struct TTypedAnswer {
    T Value;
    TProviderResult Status;
};

// Functions over one operand record: those of the kinds answered by value
// return their answer, the others write the value into their last parameter.
template <class Operands>
struct TAnsweringFunctionOf {
    template <TBoxedValueKind K>
    struct Of {
        using type = std::conditional_t<AnswersByValue(K), TTypedAnswer<TKindType<K>> (*)(const Operands&),
                                        TProviderResult (*)(const Operands&, TKindType<K>&)>;
    };
};

// Where an operand keeps its value, so that an operator reads it without
// calling the provider's virtual request; the low two bits say what it is:
//   01  a script variable: its cache pointer (a Utils::PPResultCache)
//   00  a number or Boolean constant: its TBoxedValue (0: none of these)
//   10  a specialized binary operator: its operands (TBinaryOperands)
//   11  a specialized unary operator: its operand (TUnaryOperands)
// A variable's provider answers every typed request by converting its value
// as it stands, a constant's likewise, and a specialized operator through
// its bound functions: so each read gives what the request would.
using TDirectOperand = uintptr_t;
inline constexpr TDirectOperand DirectVariableTag = 1, DirectBinaryTag = 2, DirectUnaryTag = 3;

// An operand of the operator functions: its provider, and where it keeps its
// value when it is read directly.
struct TOperandRef {
    IValueProvider* Provider;
    TDirectOperand Direct;
};

struct TUnaryOperands;
struct TBinaryOperands;

using TUnaryBoxedOperandFunctions = TTypedOperatorFunctions<const TBoxedValue&>;
using TBinaryBoxedOperandFunctions = TTypedOperatorFunctions<const TBoxedValue&, const TBoxedValue&>;
using TUnaryProviderOperandFunctions = TTypedOperatorFunctions<IValueProvider&>;
using TBinaryProviderOperandFunctions = TTypedOperatorFunctions<IValueProvider&, IValueProvider&>;
// The provider-operand functions over an operator's operand record: the
// operator objects call these.
using TUnaryDirectOperandFunctions = TOperatorFunctionSlots<TAnsweringFunctionOf<TUnaryOperands>::template Of>;
using TBinaryDirectOperandFunctions = TOperatorFunctionSlots<TAnsweringFunctionOf<TBinaryOperands>::template Of>;

// The kinds whose typed request a specialized operator answers through its
// functions; the others it serves from its boxed value.
constexpr bool IsOperatorCallKind(TBoxedValueKind K) noexcept
{
    using enum TBoxedValueKind;
    return K != bxNoValue && K != bxAnsiChar && K != bxWideChar && K != bxVariant && K != bxArray && K != bxGUID;
}

namespace detail {
// A typed request of Functions's slot for K over Operands; an empty slot
// answers eInvalidOperation. The value is written only when delivered.
template <TBoxedValueKind K, class Functions, class Operands>
[[gnu::always_inline]] inline TProviderResult RequestOf(const Functions* F, const Operands& O, TKindType<K>& Value)
{
    const auto fn = F->template Slot<K>();
    if (!fn) return Utils::eInvalidOperation;
    if constexpr (AnswersByValue(K)) {
        const TTypedAnswer<TKindType<K>> a = fn(O);
        if (Utils::IsValueDelivered(a.Status)) Value = a.Value;
        return a.Status;
    } else {
        return fn(O, Value);
    }
}
template <TBoxedValueKind K, class Functions, class Operands>
[[gnu::always_inline]] inline TTypedAnswer<TKindType<K>> AnswerOf(const Functions* F, const Operands& O)
{
    const auto fn = F->template Slot<K>();
    return fn ? fn(O) : TTypedAnswer<TKindType<K>>{{}, Utils::eInvalidOperation};
}
}  // namespace detail

// A unary operator's operand and, once a specialized operator is bound, its
// table entry's functions. The operator holds one reference of the provider.
struct TUnaryOperands {
    IValueProvider* Operand;
    TDirectOperand Direct;   // see TDirectOperand; 0 in a generic operator
    const TUnaryDirectOperandFunctions* Functions;

    TOperandRef Ref() const noexcept { return {Operand, Direct}; }
    template <TBoxedValueKind K>
    TProviderResult Request(TKindType<K>& Value) const { return detail::RequestOf<K>(Functions, *this, Value); }
    template <TBoxedValueKind K>
    [[gnu::always_inline]] TTypedAnswer<TKindType<K>> Answer() const { return detail::AnswerOf<K>(Functions, *this); }
};

// The same for a binary operator's two operands.
struct TBinaryOperands {
    IValueProvider* Left;
    IValueProvider* Right;
    TDirectOperand LeftDirect;
    TDirectOperand RightDirect;
    const TBinaryDirectOperandFunctions* Functions;

    TOperandRef LeftRef() const noexcept { return {Left, LeftDirect}; }
    TOperandRef RightRef() const noexcept { return {Right, RightDirect}; }
    template <TBoxedValueKind K>
    TProviderResult Request(TKindType<K>& Value) const { return detail::RequestOf<K>(Functions, *this, Value); }
    template <TBoxedValueKind K>
    [[gnu::always_inline]] TTypedAnswer<TKindType<K>> Answer() const { return detail::AnswerOf<K>(Functions, *this); }
};

// Provider's answer to the typed request of K, asked as it is.
template <TBoxedValueKind K>
[[gnu::noinline]] TTypedAnswer<TKindType<K>> AskProvider(IValueProvider& Provider)
{
    TTypedAnswer<TKindType<K>> a{};
    a.Status = Provider.GetValue(a.Value);
    return a;
}

// The answer of a provider whose operator operands are Operands (a tagged
// TDirectOperand as OperatorOperandsOf answers, or 0) to the typed request
// of K: through the operator's functions, or else the request itself. Both
// give the same answer.
template <TBoxedValueKind K>
[[gnu::always_inline]] inline TTypedAnswer<TKindType<K>> AnswerThrough(TDirectOperand Operands, IValueProvider& Provider)
    requires(AnswersByValue(K))
{
    if ((Operands & 3) == DirectBinaryTag)
        return reinterpret_cast<const TBinaryOperands*>(Operands - DirectBinaryTag)->Answer<K>();
    if ((Operands & 3) == DirectUnaryTag)
        return reinterpret_cast<const TUnaryOperands*>(Operands - DirectUnaryTag)->Answer<K>();
    return AskProvider<K>(Provider);
}

// The tagged operand record of Provider when it is a bound specialized
// operator, whose typed requests go through that record (a descendant may
// answer otherwise, so the exact classes only); 0 for any other provider.
TDirectOperand OperatorOperandsOf(IValueProvider* Provider) noexcept;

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
