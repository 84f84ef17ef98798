// The one templated core from which every operator function is made. A
// computation (operand kinds to fetch and a checked formula) is written once
// per operator; the core turns it, for each delivered kind, into the three
// function families: boxed-operand (boxed operands, plain result),
// provider-operand (operands read through IValueProvider, plain result) and
// fixed-result (boxed operands, boxed result of one kind). Entry rows build
// the index tables; the records and the boxed-result dispatchers are
// instantiated from an operator's traits, so no family can differ from
// another. Range failures are values (eprOverFlow), never exceptions; only
// floating-point faults and integer division by zero raise.
//
// Operator traits (see UnaryOperators.h):
//   Arity, Rows[]                    entry rows, first matching row wins
//   Delivers(entry), DispatchKinds(entry)   kind sets; dispatchers try theirs in ordinal order
//   Computation<entry, kind>         a type with Operand (or Left and Right)
//                                    kinds, Result and static bool Apply(...)
//                                    answering false on a range failure; a
//                                    binary one may add static bool
//                                    DecidedByLeft(left, Result&), which
//                                    answers true when the left operand alone
//                                    gives the result (the right one is then
//                                    never fetched)
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include "CodeEval/OperatorFunctions.h"
#include "CodeEval/ProviderConversion.h"
#include "Rtl/Currency.h"

namespace CodeEval::OperatorCore {

using namespace Utils;

__extension__ typedef __int128 Int128;

// ---- kind sets and entry rows -------------------------------------------------

using TKindSet = uint32_t;
constexpr TKindSet Bit(TBoxedValueKind k) noexcept { return TKindSet{1} << static_cast<uint8_t>(k); }
template <class... K>
constexpr TKindSet Kinds(K... k) noexcept { return (Bit(k) | ...); }
constexpr bool Has(TKindSet s, TBoxedValueKind k) noexcept { return (s & Bit(k)) != 0; }

inline constexpr TKindSet IntegerKinds = Kinds(bxUInt32, bxUInt64, bxInt32, bxInt64);
inline constexpr TKindSet NumericKinds = IntegerKinds | Kinds(bxCurrency, bxExtended);
inline constexpr TKindSet TextKinds = Kinds(bxAnsiChar, bxWideChar, bxAnsiString, bxUnicodeString);

// The kind of a one-kind set.
constexpr TBoxedValueKind OnlyKind(TKindSet s) noexcept { return static_cast<TBoxedValueKind>(std::countr_zero(s)); }

// One entry: the operand kinds it takes (Right is 0 for a unary operator)
// and the kind it yields natively.
struct TEntryRow {
    TKindSet Left;
    TKindSet Right;
    TBoxedValueKind Native;
};

// Each kind, or pair, goes to the first row that takes it.
template <int Arity, class RowList>
constexpr auto BuildIndexTable(const RowList& Rows) noexcept
{
    constexpr int K = BoxedValueKindCount;
    const size_t N = std::size(Rows);
    std::array<int32_t, Arity == 1 ? K : K * K> index{};
    for (auto& e : index) e = -1;
    for (int l = 0; l < K; ++l)
        for (int r = 0; r < (Arity == 1 ? 1 : K); ++r)
            for (size_t e = 0; e < N; ++e) {
                const bool takes = Has(Rows[e].Left, TBoxedValueKind(l)) &&
                                   (Arity == 1 || Has(Rows[e].Right, TBoxedValueKind(r)));
                if (takes) {
                    index[Arity == 1 ? l : l * K + r] = static_cast<int32_t>(e);
                    break;
                }
            }
    return index;
}

// The kinds an entry delivers by the general rules; operators adjust them.
constexpr TKindSet StandardDeliverable(const TEntryRow& Row) noexcept
{
    const TKindSet operands = Row.Left | Row.Right;
    if (Row.Native == bxBoolean) return Bit(bxBoolean);
    if ((operands & ~IntegerKinds) == 0) return NumericKinds;
    if (operands & TextKinds) return Kinds(bxAnsiString, bxUnicodeString);
    if (Has(operands, bxExtended)) return Bit(bxExtended);
    return Kinds(bxCurrency, bxExtended);
}

// ---- range checks ----------------------------------------------------------------

// Integers that, times 10000, stay within Currency.
inline constexpr int64_t CurrencyIntegerLimit = 922337203685477;

// The integer kinds' types; bool and the character types are not numbers here.
template <class T>
constexpr bool IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, Rtl::AnsiChar> &&
                           !std::is_same_v<T, Rtl::Char>;
template <class T>
constexpr bool IsWideInteger = IsInteger<T> || std::is_same_v<T, Int128>;

template <class T, class S>
constexpr bool FitsIn(S s) noexcept
{
    const Int128 w = static_cast<Int128>(s);
    return w >= static_cast<Int128>(std::numeric_limits<T>::min()) &&
           w <= static_cast<Int128>(std::numeric_limits<T>::max());
}

// ---- operand fetch ------------------------------------------------------------------
// Each answers sOk, or eInvalidOperand for an operand that cannot be had in
// the kind, or eprOverFlow for an Extended beyond Currency (or NaN); Out is
// written only on sOk.

bool FetchAnsiString(const TBoxedValue& Value, Rtl::AnsiString& Out);
bool FetchUnicodeString(const TBoxedValue& Value, Rtl::UnicodeString& Out);
// One character: an AnsiChar as is, or anything that is exactly one
// character in 1252; a WideChar from an AnsiChar by its code, no code page.
bool FetchAnsiChar(const TBoxedValue& Value, Rtl::AnsiChar& Out);
bool FetchWideChar(const TBoxedValue& Value, Rtl::Char& Out);
// A variant: the one a bxVariant holds, or one made from a plain value.
bool FetchVariant(const TBoxedValue& Value, Com::OleVariant& Out);
// Variant and GUID operands reach a provider through its boxed request.
bool FetchVariant(IValueProvider& Provider, Com::OleVariant& Out);
bool FetchGUID(IValueProvider& Provider, Rtl::TGUID& Out);

template <class T>
inline bool FetchBoxedInteger(const TBoxedValue& V, T& Out) noexcept
{
    auto take = [&](auto s) {
        if (!FitsIn<T>(s)) return false;
        Out = static_cast<T>(s);
        return true;
    };
    switch (V.VType) {
    case bxUInt32: return take(V.VUInt32);
    case bxUInt64: return take(V.VUInt64);
    case bxInt32: return take(V.VInt32);
    case bxInt64: return take(V.VInt64);
    default: return false;
    }
}

template <TBoxedValueKind K>
inline TProviderResult Fetch(const TBoxedValue& V, TKindType<K>& Out)
{
    using T = TKindType<K>;
    if constexpr (K == bxBoolean) {
        if (V.VType != bxBoolean) return eInvalidOperand;
        // Any non-zero byte is True; the byte is read as such, never as a bool.
        unsigned char byte;
        std::memcpy(&byte, &V.VBoolean, 1);
        Out = byte != 0;
        return sOk;
    } else if constexpr (IsInteger<T>) {
        return FetchBoxedInteger(V, Out) ? sOk : eInvalidOperand;
    } else if constexpr (K == bxCurrency) {
        if (V.VType == bxCurrency) {
            Out = V.VCurrency;
            return sOk;
        }
        if (V.VType == bxExtended) return Rtl::CurrFromDouble(V.VExtended, Out) ? sOk : eprOverFlow;
        int64_t i;
        if (!FetchBoxedInteger(V, i) || i < -CurrencyIntegerLimit || i > CurrencyIntegerLimit) return eInvalidOperand;
        Out = Rtl::Currency{i * Rtl::CurrScale};
        return sOk;
    } else if constexpr (K == bxExtended) {
        switch (V.VType) {
        case bxUInt32: Out = static_cast<double>(V.VUInt32); return sOk;
        case bxUInt64: Out = static_cast<double>(V.VUInt64); return sOk;
        case bxInt32: Out = static_cast<double>(V.VInt32); return sOk;
        case bxInt64: Out = static_cast<double>(V.VInt64); return sOk;
        case bxCurrency: Out = Rtl::CurrToDouble(V.VCurrency); return sOk;
        case bxExtended: Out = V.VExtended; return sOk;
        default: return eInvalidOperand;
        }
    } else if constexpr (K == bxAnsiString) {
        return FetchAnsiString(V, Out) ? sOk : eInvalidOperand;
    } else if constexpr (K == bxUnicodeString) {
        return FetchUnicodeString(V, Out) ? sOk : eInvalidOperand;
    } else if constexpr (K == bxAnsiChar) {
        return FetchAnsiChar(V, Out) ? sOk : eInvalidOperand;
    } else if constexpr (K == bxWideChar) {
        return FetchWideChar(V, Out) ? sOk : eInvalidOperand;
    } else if constexpr (K == bxVariant) {
        return FetchVariant(V, Out) ? sOk : eInvalidOperand;
    } else {
        // The reference kinds are taken only from a value of their own kind.
        if (V.VType != K) return eInvalidOperand;
        if constexpr (K == bxPointer) Out = V.VPointer;
        else if constexpr (K == bxClass) Out = V.VClass;
        else if constexpr (K == bxGUID) Out = V.VGUID;
        else if constexpr (K == bxInterface) Out = Rtl::IPtr<Rtl::IInterface>(V.VInterface);
        else if constexpr (K == bxObject) {
            // A freed object is no operand; nil is one.
            if (V.VObject.Instance && !BoxedObjectIsAlive(V)) return eInvalidOperand;
            Out = V.VObject.Instance;
        } else {
            static_assert(!sizeof(T), "no operand fetch for this kind");
        }
        return sOk;
    }
}

// Through a provider its own conversion rules apply; only sOk is a value.
template <TBoxedValueKind K>
inline TProviderResult Fetch(IValueProvider& P, TKindType<K>& Out)
{
    if constexpr (K == bxVariant) return FetchVariant(P, Out) ? sOk : eInvalidOperand;
    else if constexpr (K == bxGUID) return FetchGUID(P, Out) ? sOk : eInvalidOperand;
    else return P.GetValue(Out) == sOk ? sOk : eInvalidOperand;
}

// A number or Boolean of kind K read from a value of any kind as the
// provider's conversion reads it; a value that does not convert answers
// eInvalidOperand.
template <TBoxedValueKind K>
[[gnu::always_inline]] inline TProviderResult ReadNumber(TBoxedValue& V, TKindType<K>& Out)
{
    // Its own kind first, then the kinds of Integer variables and of small
    // number literals.
    if (V.VType == K) [[likely]] return detail::Convert<K>(V, Out, false) == sOk ? sOk : eInvalidOperand;
    TProviderResult s;
    if (V.VType == bxInt32) s = detail::Convert<bxInt32>(V, Out, false);
    else if (V.VType == bxUInt32) s = detail::Convert<bxUInt32>(V, Out, false);
    else {
        switch (V.VType) {
        case bxBoolean: s = detail::Convert<bxBoolean>(V, Out, false); break;
        case bxUInt64: s = detail::Convert<bxUInt64>(V, Out, false); break;
        case bxInt64: s = detail::Convert<bxInt64>(V, Out, false); break;
        case bxCurrency: s = detail::Convert<bxCurrency>(V, Out, false); break;
        case bxExtended: s = detail::Convert<bxExtended>(V, Out, false); break;
        default: return eInvalidOperand;   // no other kind converts to a number or a Boolean
        }
    }
    return s == sOk ? sOk : eInvalidOperand;
}

// As through the provider: a variable answers its status and converts its
// value, a constant converts its value, a specialized operator answers
// through its functions; only sOk is a value. The kinds answered by value
// are read without the provider's virtual request and never through the
// address of Out, so that an operator function keeps its operands in
// registers.
template <TBoxedValueKind K>
[[gnu::always_inline]] inline TProviderResult Fetch(TOperandRef O, TKindType<K>& Out)
{
    if constexpr (AnswersByValue(K)) {
        const TDirectOperand d = O.Direct;
        if ((d & 3) == DirectVariableTag) {
            Utils::TResultCache& c = **reinterpret_cast<Utils::PPResultCache>(d - DirectVariableTag);
            if (c.RecValueStatus != sOk) [[unlikely]] return eInvalidOperand;
            return ReadNumber<K>(c.RecValue, Out);
        }
        if ((d & 3) == 0 && d) return ReadNumber<K>(*reinterpret_cast<TBoxedValue*>(d), Out);
        TTypedAnswer<TKindType<K>> a;
        if ((d & 3) == DirectBinaryTag) a = reinterpret_cast<const TBinaryOperands*>(d - DirectBinaryTag)->Answer<K>();
        else if ((d & 3) == DirectUnaryTag) a = reinterpret_cast<const TUnaryOperands*>(d - DirectUnaryTag)->Answer<K>();
        else a = AskProvider<K>(*O.Provider);
        if (a.Status != sOk) [[unlikely]] return eInvalidOperand;
        Out = a.Value;
        return sOk;
    } else {
        return Fetch<K>(*O.Provider, Out);
    }
}

// A text operand read shared: from a value, sharing its text (an ANSI text
// in its ANSI form) or converting a character; from a provider, by its
// shared text request.
inline TProviderResult FetchShared(const TBoxedValue& V, TSharedUnicodeString& Out)
{
    if (V.VType == bxUnicodeString) {
        Out.Share(V.VUnicodeString);
        return sOk;
    }
    if (V.VType == bxAnsiString) {
        Out.ShareAnsi(V.VAnsiString);
        return sOk;
    }
    Rtl::UnicodeString s;
    if (!FetchUnicodeString(V, s)) return eInvalidOperand;
    Out = TSharedUnicodeString(std::move(s));
    return sOk;
}
inline TProviderResult FetchShared(IValueProvider& P, TSharedUnicodeString& Out)
{
    return P.GetValue(Out) == sOk ? sOk : eInvalidOperand;
}
inline TProviderResult FetchShared(TOperandRef O, TSharedUnicodeString& Out) { return FetchShared(*O.Provider, Out); }

// An ANSI text operand read shared, held in its ANSI form: a variable's
// text is shared; any other value is read as the ANSI text request reads it.
inline TProviderResult FetchSharedAnsi(const TBoxedValue& V, TSharedUnicodeString& Out)
{
    if (V.VType == bxAnsiString) {
        Out.ShareAnsi(V.VAnsiString);
        return sOk;
    }
    Rtl::AnsiString s;
    if (!FetchAnsiString(V, s)) return eInvalidOperand;
    Out.AdoptAnsi(Utils::TAnsiStrRec::Create(std::move(s)));
    return sOk;
}
inline TProviderResult FetchSharedAnsi(IValueProvider& P, TSharedUnicodeString& Out)
{
    Rtl::AnsiString s;
    if (P.GetValue(s) != sOk) return eInvalidOperand;
    Out.AdoptAnsi(Utils::TAnsiStrRec::Create(std::move(s)));
    return sOk;
}
inline TProviderResult FetchSharedAnsi(TOperandRef O, TSharedUnicodeString& Out)
{
    // A variable's provider answers the request from its value as it stands.
    if ((O.Direct & 3) == DirectVariableTag) {
        const Utils::TResultCache& c = **reinterpret_cast<Utils::PPResultCache>(O.Direct - DirectVariableTag);
        if (c.RecValueStatus == sOk && c.RecValue.VType == bxAnsiString) {
            Out.ShareAnsi(c.RecValue.VAnsiString);
            return sOk;
        }
    }
    return FetchSharedAnsi(*O.Provider, Out);
}

// The operand types of a computation: its kinds' own, or the one it names.
template <class Comp>
struct TOperandTypes {
    using Left = TKindType<Comp::Left>;
    using Right = TKindType<Comp::Right>;
};
template <class Comp>
    requires requires { typename Comp::Operand; }
struct TOperandTypes<Comp> {
    using Left = typename Comp::Operand;
    using Right = typename Comp::Operand;
};
template <TBoxedValueKind K, class Source, class T>
[[gnu::always_inline]] inline TProviderResult FetchOperand(Source& S, T& Out)
{
    if constexpr (std::is_same_v<T, TSharedUnicodeString> && K == bxAnsiString) return FetchSharedAnsi(S, Out);
    else if constexpr (std::is_same_v<T, TSharedUnicodeString>) return FetchShared(S, Out);
    else return Fetch<K>(S, Out);
}

// ---- delivery -----------------------------------------------------------------------
// Converts a computed value into the requested kind; a value outside the
// kind's range answers eprOverFlow and leaves Out alone.

template <TBoxedValueKind Req, class R>
inline TProviderResult Deliver(R&& Value, TKindType<Req>& Out)
{
    using T = TKindType<Req>;
    using V = std::remove_cvref_t<R>;
    if constexpr (IsWideInteger<V>) {
        if constexpr (IsInteger<T>) {
            if (!FitsIn<T>(Value)) return eprOverFlow;
            Out = static_cast<T>(Value);
        } else if constexpr (Req == bxCurrency) {
            const Int128 w = Value;
            if (w < -CurrencyIntegerLimit || w > CurrencyIntegerLimit) return eprOverFlow;
            Out = Rtl::Currency{static_cast<int64_t>(w) * Rtl::CurrScale};
        } else if constexpr (Req == bxExtended) {
            Out = static_cast<double>(Value);
        } else {
            static_assert(!sizeof(T), "no delivery of an integer into this kind");
        }
    } else if constexpr (std::is_same_v<V, Rtl::Currency>) {
        if constexpr (Req == bxCurrency) {
            Out = Value;
        } else if constexpr (Req == bxExtended) {
            Out = Rtl::CurrToDouble(Value);
        } else {
            static_assert(!sizeof(T), "no delivery of a Currency into this kind");
        }
    } else if constexpr (std::is_same_v<V, double>) {
        if constexpr (Req == bxExtended) {
            Out = Value;
        } else if constexpr (Req == bxCurrency) {
            // Checked before converting: NaN and values beyond the range have no Currency.
            if (!Rtl::CurrFromDouble(Value, Out)) return eprOverFlow;
        } else {
            static_assert(!sizeof(T), "no delivery of an Extended into this kind");
        }
    } else if constexpr (std::is_same_v<V, T>) {
        Out = std::forward<R>(Value);   // Boolean and the text kinds deliver their own kind
    } else {
        static_assert(!sizeof(T), "no delivery of this computation into this kind");
    }
    return sOk;
}

// Stores into a boxed result, which arrives empty and is written only on sOk.
template <TBoxedValueKind Req>
inline void Box(TBoxedValue& Res, TKindType<Req>&& v)
{
    if constexpr (Req == bxBoolean) SetBoolean(Res, v);
    else if constexpr (Req == bxUInt32) SetUInt32(Res, v);
    else if constexpr (Req == bxUInt64) SetUInt64(Res, v);
    else if constexpr (Req == bxInt32) SetInt32(Res, v);
    else if constexpr (Req == bxInt64) SetInt64(Res, v);
    else if constexpr (Req == bxCurrency) SetCurrency(Res, v);
    else if constexpr (Req == bxExtended) SetExtended(Res, v);
    else if constexpr (Req == bxAnsiString) SetAnsiString(Res, std::move(v));
    else if constexpr (Req == bxUnicodeString) SetUnicodeString(Res, std::move(v));
    else static_assert(Req == bxBoolean, "no boxed result of this kind");
}

template <TBoxedValueKind Req, class R>
inline TProviderResult Store(R&& Value, TKindType<Req>& Out)
{
    return Deliver<Req>(std::forward<R>(Value), Out);
}
template <TBoxedValueKind Req, class R>
inline TProviderResult Store(R&& Value, TBoxedValue& Res)
{
    TKindType<Req> v{};
    const TProviderResult s = Deliver<Req>(std::forward<R>(Value), v);
    if (s == sOk) Box<Req>(Res, std::move(v));
    return s;
}

// ---- evaluation -----------------------------------------------------------------------

template <class Comp, TBoxedValueKind Req, class Source, class Out>
[[gnu::always_inline]] inline TProviderResult EvaluateUnary(Source& Operand, Out& Result)
{
    TKindType<Comp::Operand> a{};
    if (const TProviderResult s = Fetch<Comp::Operand>(Operand, a); s != sOk) [[unlikely]] return s;
    typename Comp::Result r{};
    if (!Comp::Apply(a, r)) [[unlikely]] return eprOverFlow;
    return Store<Req>(std::move(r), Result);
}

// The right operand is not looked at when the left one cannot be fetched.
template <class Comp, TBoxedValueKind Req, class Source, class Out>
[[gnu::always_inline]] inline TProviderResult EvaluateBinary(Source& Left, Source& Right, Out& Result)
{
    typename TOperandTypes<Comp>::Left a{};
    if (const TProviderResult s = FetchOperand<Comp::Left>(Left, a); s != sOk) [[unlikely]] return s;
    typename Comp::Result r{};
    if constexpr (requires { Comp::DecidedByLeft(a, r); }) {
        if (Comp::DecidedByLeft(a, r)) return Store<Req>(std::move(r), Result);
    }
    typename TOperandTypes<Comp>::Right b{};
    if (const TProviderResult s = FetchOperand<Comp::Right>(Right, b); s != sOk) [[unlikely]] return s;
    if (!Comp::Apply(a, b, r)) [[unlikely]] return eprOverFlow;
    return Store<Req>(std::move(r), Result);
}

// ---- the three families ------------------------------------------------------------------

struct TBoxedOperandFamily {
    using UnaryRecord = TUnaryBoxedOperandFunctions;
    using BinaryRecord = TBinaryBoxedOperandFunctions;
    template <class Comp, TBoxedValueKind K>
    static TProviderResult Unary(const TBoxedValue& Operand, TKindType<K>& Value)
    {
        return EvaluateUnary<Comp, K>(Operand, Value);
    }
    template <class Comp, TBoxedValueKind K>
    static TProviderResult Binary(const TBoxedValue& Left, const TBoxedValue& Right, TKindType<K>& Value)
    {
        return EvaluateBinary<Comp, K>(Left, Right, Value);
    }
};

// Over an operator's operand record; the kinds answered by value return
// their answer.
struct TDirectOperandFamily {
    using UnaryRecord = TUnaryDirectOperandFunctions;
    using BinaryRecord = TBinaryDirectOperandFunctions;
    template <class Comp, TBoxedValueKind K>
    [[gnu::noinline]] static TProviderResult Unary(const TUnaryOperands& O, TKindType<K>& Value)
    {
        TOperandRef operand = O.Ref();
        return EvaluateUnary<Comp, K>(operand, Value);
    }
    template <class Comp, TBoxedValueKind K>
    [[gnu::noinline]] static TProviderResult Binary(const TBinaryOperands& O, TKindType<K>& Value)
    {
        TOperandRef left = O.LeftRef(), right = O.RightRef();
        return EvaluateBinary<Comp, K>(left, right, Value);
    }
    template <class Comp, TBoxedValueKind K>
    [[gnu::noinline]] static TTypedAnswer<TKindType<K>> UnaryAnswer(const TUnaryOperands& O)
    {
        TTypedAnswer<TKindType<K>> a{};
        TOperandRef operand = O.Ref();
        a.Status = EvaluateUnary<Comp, K>(operand, a.Value);
        return a;
    }
    template <class Comp, TBoxedValueKind K>
    [[gnu::noinline]] static TTypedAnswer<TKindType<K>> BinaryAnswer(const TBinaryOperands& O)
    {
        TTypedAnswer<TKindType<K>> a{};
        TOperandRef left = O.LeftRef(), right = O.RightRef();
        a.Status = EvaluateBinary<Comp, K>(left, right, a.Value);
        return a;
    }
    template <class Comp, TBoxedValueKind K>
    static constexpr auto UnaryFunction() noexcept
    {
        if constexpr (AnswersByValue(K)) return &UnaryAnswer<Comp, K>;
        else return &Unary<Comp, K>;
    }
    template <class Comp, TBoxedValueKind K>
    static constexpr auto BinaryFunction() noexcept
    {
        if constexpr (AnswersByValue(K)) return &BinaryAnswer<Comp, K>;
        else return &Binary<Comp, K>;
    }
};

// The direct-operand functions with no operand read in place: one body
// serves both records.
struct TProviderOperandFamily {
    using UnaryRecord = TUnaryProviderOperandFunctions;
    using BinaryRecord = TBinaryProviderOperandFunctions;
    template <class Comp, TBoxedValueKind K>
    static TProviderResult Unary(IValueProvider& Operand, TKindType<K>& Value)
    {
        const TUnaryOperands o{&Operand, 0, nullptr};
        if constexpr (AnswersByValue(K)) return Deliver(TDirectOperandFamily::UnaryAnswer<Comp, K>(o), Value);
        else return TDirectOperandFamily::Unary<Comp, K>(o, Value);
    }
    template <class Comp, TBoxedValueKind K>
    static TProviderResult Binary(IValueProvider& Left, IValueProvider& Right, TKindType<K>& Value)
    {
        const TBinaryOperands o{&Left, &Right, 0, 0, nullptr};
        if constexpr (AnswersByValue(K)) return Deliver(TDirectOperandFamily::BinaryAnswer<Comp, K>(o), Value);
        else return TDirectOperandFamily::Binary<Comp, K>(o, Value);
    }

private:
    template <class T>
    static TProviderResult Deliver(const TTypedAnswer<T>& Answer, T& Value) noexcept
    {
        if (IsValueDelivered(Answer.Status)) Value = Answer.Value;
        return Answer.Status;
    }
};

// Only the dispatchers call these; a record of them (one per slot) exists
// for whoever needs to reach one kind directly.
struct TFixedResultFamily {
    template <class Comp, TBoxedValueKind K>
    static TProviderResult Unary(const TBoxedValue& Operand, TBoxedValue& Res)
    {
        return EvaluateUnary<Comp, K>(Operand, Res);
    }
    template <class Comp, TBoxedValueKind K>
    static TProviderResult Binary(const TBoxedValue& Left, const TBoxedValue& Right, TBoxedValue& Res)
    {
        return EvaluateBinary<Comp, K>(Left, Right, Res);
    }
};

template <class Op>
concept HasFunctions = requires { Op::Delivers(0); Op::DispatchKinds(0); };

template <class Op, int Entry, TBoxedValueKind K>
using ComputationOf = typename Op::template Computation<Entry, K>;

template <class Op, class Family, int Entry, TBoxedValueKind K>
constexpr auto FunctionOf() noexcept
{
    if constexpr (std::is_same_v<Family, TDirectOperandFamily>) {
        if constexpr (Op::Arity == 1) return Family::template UnaryFunction<ComputationOf<Op, Entry, K>, K>();
        else return Family::template BinaryFunction<ComputationOf<Op, Entry, K>, K>();
    } else {
        if constexpr (Op::Arity == 1) return &Family::template Unary<ComputationOf<Op, Entry, K>, K>;
        else return &Family::template Binary<ComputationOf<Op, Entry, K>, K>;
    }
}

// The record of an entry: a function in the slot of every kind it delivers.
template <class Op, int Entry, class Family>
constexpr auto MakeRecord() noexcept
{
    using Record = std::conditional_t<Op::Arity == 1, typename Family::UnaryRecord, typename Family::BinaryRecord>;
    Record rec{};
    [&]<size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr auto K = static_cast<TBoxedValueKind>(I + 1);
                if constexpr (Has(Op::Delivers(Entry), K)) rec.template Slot<K>() = FunctionOf<Op, Family, Entry, K>();
            }(),
            ...);
    }(std::make_index_sequence<OperatorSlotCount>{});
    return rec;
}

// The fixed-result functions of an entry by kind (nullptr where the entry
// does not deliver the kind); index = kind.
template <class Op, int Entry>
constexpr auto MakeFixedResultRecord() noexcept
{
    using Fn = std::conditional_t<Op::Arity == 1, TUnaryBoxedResultFunction, TBinaryBoxedResultFunction>;
    std::array<Fn, BoxedValueKindCount> rec{};
    [&]<size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr auto K = static_cast<TBoxedValueKind>(I);
                if constexpr (Has(Op::Delivers(Entry), K)) rec[I] = FunctionOf<Op, TFixedResultFamily, Entry, K>();
            }(),
            ...);
    }(std::make_index_sequence<BoxedValueKindCount>{});
    return rec;
}

// The boxed-result dispatcher of an entry: the fixed-result functions of its
// dispatch kinds, narrowest first, until one answers sOk; otherwise the
// status of the last one. Nothing is caught.
template <class Op, int Entry, class... Operands>
inline TProviderResult DispatchOver(TBoxedValue& Res, const Operands&... operands)
{
    constexpr TKindSet kinds = Op::DispatchKinds(Entry);
    static_assert(kinds != 0 && (kinds & ~Op::Delivers(Entry)) == 0);
    TProviderResult r = eInvalidOperand;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)([&] {
            constexpr auto K = static_cast<TBoxedValueKind>(I);
            if constexpr (Has(kinds, K)) {
                r = FunctionOf<Op, TFixedResultFamily, Entry, K>()(operands..., Res);
                return r == sOk;
            } else {
                return false;
            }
        }() || ...);
    }(std::make_index_sequence<BoxedValueKindCount>{});
    return r;
}

template <class Op, int Entry>
TProviderResult DispatchUnary(const TBoxedValue& Operand, TBoxedValue& Res)
{
    return DispatchOver<Op, Entry>(Res, Operand);
}
template <class Op, int Entry>
TProviderResult DispatchBinary(const TBoxedValue& Left, const TBoxedValue& Right, TBoxedValue& Res)
{
    return DispatchOver<Op, Entry>(Res, Left, Right);
}

template <class Op, int Entry>
constexpr auto DispatcherOf() noexcept
{
    if constexpr (Op::Arity == 1) return &DispatchUnary<Op, Entry>;
    else return &DispatchBinary<Op, Entry>;
}

// ---- the five tables of an operator --------------------------------------------------------

template <class Op>
struct TTables {
    static constexpr int Arity = Op::Arity;
    static constexpr size_t EntryCount = std::size(Op::Rows);
    using Tables = std::conditional_t<Arity == 1, TUnaryOperatorTables, TBinaryOperatorTables>;
    using BoxedResult = std::conditional_t<Arity == 1, TUnaryBoxedResultFunction, TBinaryBoxedResultFunction>;
    using BoxedOperand = std::conditional_t<Arity == 1, TUnaryBoxedOperandFunctions, TBinaryBoxedOperandFunctions>;
    using ProviderOperand =
        std::conditional_t<Arity == 1, TUnaryProviderOperandFunctions, TBinaryProviderOperandFunctions>;
    using DirectOperand = std::conditional_t<Arity == 1, TUnaryDirectOperandFunctions, TBinaryDirectOperandFunctions>;

    static constexpr auto IndexTable = BuildIndexTable<Arity>(Op::Rows);

    static constexpr auto ResultKinds = [] {
        std::array<TBoxedValueKind, EntryCount> kinds{};
        for (size_t e = 0; e < EntryCount; ++e) kinds[e] = Op::Rows[e].Native;
        return kinds;
    }();

    // Operators whose computations are not written yet have empty records
    // and no dispatchers.
    template <class T, class Make>
    static constexpr auto PerEntry(Make make) noexcept
    {
        return [&]<size_t... E>(std::index_sequence<E...>) {
            return std::array<T, EntryCount>{make.template operator()<static_cast<int>(E)>()...};
        }(std::make_index_sequence<EntryCount>{});
    }

    static constexpr auto BoxedResultFunctions = PerEntry<BoxedResult>([]<int E>() -> BoxedResult {
        if constexpr (HasFunctions<Op>) return DispatcherOf<Op, E>();
        else return nullptr;
    });
    static constexpr auto BoxedOperandFunctions = PerEntry<BoxedOperand>([]<int E>() -> BoxedOperand {
        if constexpr (HasFunctions<Op>) return MakeRecord<Op, E, TBoxedOperandFamily>();
        else return {};
    });
    static constexpr auto ProviderOperandFunctions = PerEntry<ProviderOperand>([]<int E>() -> ProviderOperand {
        if constexpr (HasFunctions<Op>) return MakeRecord<Op, E, TProviderOperandFamily>();
        else return {};
    });
    static constexpr auto DirectOperandFunctions = PerEntry<DirectOperand>([]<int E>() -> DirectOperand {
        if constexpr (HasFunctions<Op>) return MakeRecord<Op, E, TDirectOperandFamily>();
        else return {};
    });

    // Every fixed-result function of each entry, by kind; the dispatchers
    // call theirs directly, this serves callers that want one kind.
    using FixedResultRecord = std::array<BoxedResult, BoxedValueKindCount>;
    static constexpr auto FixedResultFunctions = PerEntry<FixedResultRecord>([]<int E>() -> FixedResultRecord {
        if constexpr (HasFunctions<Op>) return MakeFixedResultRecord<Op, E>();
        else return {};
    });

    // One constant set per operator: the operator objects keep its address.
    static constexpr Tables Instance{IndexTable,       ResultKinds,           BoxedResultFunctions, BoxedOperandFunctions,
                                     ProviderOperandFunctions, DirectOperandFunctions};
    static const Tables& Get() noexcept { return Instance; }
};

}  // namespace CodeEval::OperatorCore
