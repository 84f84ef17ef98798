// The conversion table of the value providers: which source kinds each typed
// request accepts and how. Convert<Kind, T> is the one rule set; the base
// provider, the locals and the boxed constant reach it through a switch over
// the value's kind (ConvertBoxed), the typed constants directly with their
// kind known at compile time, so a numeric request on a constant costs one
// virtual call and no allocation. Range failures answer eprConvertError.
#pragma once
#include <type_traits>
#include <utility>

#include "Rtl/Currency.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace CodeEval {

// Every typed request of IValueProvider but the class request with
// AllowInstanceClass, which takes a second argument.
#define CODEEVAL_TYPED_REQUESTS(X)                                                                     \
    X(Utils::TTypedPointer) X(bool) X(uint32_t) X(uint64_t) X(int32_t) X(int64_t) X(Rtl::Currency)     \
    X(double) X(Rtl::AnsiChar) X(Rtl::Char) X(Rtl::AnsiString) X(Rtl::UnicodeString) X(Rtl::TClass)   \
    X(Rtl::TObject*) X(Rtl::IPtr<Rtl::IInterface>) X(Utils::TSharedUnicodeString)

// Declares the override of every request of CODEEVAL_TYPED_REQUESTS in a provider class.
#define CODEEVAL_TYPED_REQUEST_OVERRIDE(T) TProviderResult GetValue(T& Value) override;
#define CODEEVAL_DECLARE_TYPED_REQUESTS CODEEVAL_TYPED_REQUESTS(CODEEVAL_TYPED_REQUEST_OVERRIDE)

namespace detail {

using namespace Utils;

// The class request with AllowInstanceClass travels as this type.
struct TInstanceClassRequest {
    Rtl::TClass& Value;
    bool AllowInstanceClass;
};

constexpr bool IsIntegerKind(TBoxedValueKind K) noexcept
{
    return K == bxUInt32 || K == bxUInt64 || K == bxInt32 || K == bxInt64;
}

template <class T>
inline constexpr bool IsIntegerRequest = std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t> ||
                                         std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>;

template <TBoxedValueKind K>
inline auto IntegerOf(const TBoxedValue& V) noexcept
{
    if constexpr (K == bxUInt32) return V.VUInt32;
    else if constexpr (K == bxUInt64) return V.VUInt64;
    else if constexpr (K == bxInt32) return V.VInt32;
    else return V.VInt64;
}

// Integers that, times 10000, stay within Currency.
inline constexpr int64_t CurrencyIntegerLimit = 922337203685477;

// Converts V (of kind K) for a request of T. With Owned, V is a temporary
// whose string or interface may be moved out (V then reads bxNoValue);
// without, V is left as it is. Answers sOk, sStringConversionDataLoss (a
// code-page conversion replaced characters) or eprConvertError.
template <TBoxedValueKind K, class T>
inline TProviderResult Convert(TBoxedValue& V, T& Dest, bool Owned)
{
    if constexpr (std::is_same_v<T, bool>) {
        if constexpr (K == bxBoolean) { Dest = V.VBoolean; return sOk; }
    } else if constexpr (std::is_same_v<T, TTypedPointer>) {
        if constexpr (K == bxPointer) { Dest = V.VPointer; return sOk; }
    } else if constexpr (IsIntegerRequest<T>) {
        if constexpr (IsIntegerKind(K)) {
            const auto s = IntegerOf<K>(V);
            if (!std::in_range<T>(s)) return eprConvertError;
            Dest = static_cast<T>(s);
            return sOk;
        }
    } else if constexpr (std::is_same_v<T, Rtl::Currency>) {
        if constexpr (IsIntegerKind(K)) {
            const auto s = IntegerOf<K>(V);
            if (!std::in_range<int64_t>(s)) return eprConvertError;
            const auto w = static_cast<int64_t>(s);
            if (w < -CurrencyIntegerLimit || w > CurrencyIntegerLimit) return eprConvertError;
            Dest = Rtl::Currency{w * 10000};
            return sOk;
        } else if constexpr (K == bxCurrency) {
            Dest = V.VCurrency;
            return sOk;
        } else if constexpr (K == bxExtended) {
            // NaN, infinities and values beyond the range have no Currency.
            return Rtl::CurrFromDouble(V.VExtended, Dest) ? sOk : eprConvertError;
        }
    } else if constexpr (std::is_same_v<T, double>) {
        if constexpr (IsIntegerKind(K)) { Dest = static_cast<double>(IntegerOf<K>(V)); return sOk; }
        else if constexpr (K == bxCurrency) { Dest = Rtl::CurrToDouble(V.VCurrency); return sOk; }
        else if constexpr (K == bxExtended) { Dest = V.VExtended; return sOk; }
    } else if constexpr (std::is_same_v<T, Rtl::AnsiChar>) {
        if constexpr (K == bxAnsiChar) { Dest = V.VAnsiChar; return sOk; }
        else if constexpr (K == bxWideChar) {
            if (V.VWideChar > 0xFF) return eprConvertError;
            Dest = static_cast<Rtl::AnsiChar>(V.VWideChar);   // the low byte, no code page
            return sOk;
        } else if constexpr (K == bxAnsiString) {
            const Rtl::AnsiString& s = BoxedAnsiString(V);
            if (s.size() != 1) return eprConvertError;
            Dest = s[0];
            return sOk;
        } else if constexpr (K == bxUnicodeString) {
            Rtl::AnsiString s;
            const TProviderResult r = UnicodeStringToAnsiString(BoxedUnicodeString(V), s);
            if (s.size() != 1) return eprConvertError;
            Dest = s[0];
            return r;
        }
    } else if constexpr (std::is_same_v<T, Rtl::Char>) {
        if constexpr (K == bxAnsiChar) { Dest = static_cast<Rtl::Char>(static_cast<uint8_t>(V.VAnsiChar)); return sOk; }
        else if constexpr (K == bxWideChar) { Dest = V.VWideChar; return sOk; }
        else if constexpr (K == bxAnsiString) {
            const Rtl::UnicodeString s = Rtl::AnsiToUnicode(BoxedAnsiString(V));
            if (s.size() != 1) return eprConvertError;
            Dest = s[0];
            return sOk;
        } else if constexpr (K == bxUnicodeString) {
            const Rtl::UnicodeString& s = BoxedUnicodeString(V);
            if (s.size() != 1) return eprConvertError;
            Dest = s[0];
            return sOk;
        }
    } else if constexpr (std::is_same_v<T, Rtl::AnsiString>) {
        if constexpr (K == bxAnsiChar) { Dest = Rtl::AnsiString(1, V.VAnsiChar); return sOk; }
        else if constexpr (K == bxWideChar) return UnicodeStringToAnsiString(Rtl::UnicodeStringView(&V.VWideChar, 1), Dest);
        else if constexpr (K == bxUnicodeString) return UnicodeStringToAnsiString(BoxedUnicodeString(V), Dest);
        else if constexpr (K == bxAnsiString) {
            if (Owned) Dest = TakeAnsiString(V);
            else Dest = BoxedAnsiString(V);
            return sOk;
        }
    } else if constexpr (std::is_same_v<T, Rtl::UnicodeString>) {
        if constexpr (K == bxAnsiChar) { Dest.assign(1, Rtl::AnsiCharToChar(V.VAnsiChar)); return sOk; }
        else if constexpr (K == bxAnsiString) { Dest = Rtl::AnsiToUnicode(BoxedAnsiString(V)); return sOk; }
        else if constexpr (K == bxWideChar) { Dest.assign(1, V.VWideChar); return sOk; }
        else if constexpr (K == bxUnicodeString) {
            if (Owned) Dest = TakeUnicodeString(V);
            else Dest = BoxedUnicodeString(V);
            return sOk;
        }
    } else if constexpr (std::is_same_v<T, TSharedUnicodeString>) {
        // A text is shared (or taken over when owned), an ANSI one in its
        // ANSI form; anything else converts as for the string request.
        if constexpr (K == bxUnicodeString) {
            if (Owned) {
                Dest.Adopt(V.VUnicodeString);
                V.VType = bxNoValue;
            } else {
                Dest.Share(V.VUnicodeString);
            }
            return sOk;
        } else if constexpr (K == bxAnsiString) {
            if (Owned) {
                Dest.AdoptAnsi(V.VAnsiString);
                V.VType = bxNoValue;
            } else {
                Dest.ShareAnsi(V.VAnsiString);
            }
            return sOk;
        } else {
            Rtl::UnicodeString s;
            const TProviderResult r = Convert<K>(V, s, Owned);
            if (IsValueDelivered(r)) Dest = TSharedUnicodeString(std::move(s));
            return r;
        }
    } else if constexpr (std::is_same_v<T, Rtl::TClass>) {
        if constexpr (K == bxClass) { Dest = V.VClass; return sOk; }
    } else if constexpr (std::is_same_v<T, TInstanceClassRequest>) {
        if constexpr (K == bxClass) { Dest.Value = V.VClass; return sOk; }
        else if constexpr (K == bxObject) {
            if (!Dest.AllowInstanceClass) return eprConvertError;
            if (!V.VObject.Instance) { Dest.Value = nullptr; return sOk; }
            // A freed object has no class to read.
            if (!BoxedObjectIsAlive(V)) return eprConvertError;
            Dest.Value = V.VObject.Instance->ClassType();
            return sOk;
        }
    } else if constexpr (std::is_same_v<T, Rtl::TObject*>) {
        if constexpr (K == bxObject) {
            if (V.VObject.Instance && !BoxedObjectIsAlive(V)) return eprConvertError;
            Dest = V.VObject.Instance;
            return sOk;
        }
    } else if constexpr (std::is_same_v<T, Rtl::IPtr<Rtl::IInterface>>) {
        if constexpr (K == bxInterface) {
            if (Owned) {
                Dest = Rtl::IPtr<Rtl::IInterface>::Adopt(V.VInterface);
                V.VType = bxNoValue;
            } else {
                Dest = Rtl::IPtr<Rtl::IInterface>(V.VInterface);
            }
            return sOk;
        }
    } else {
        static_assert(!sizeof(T), "no typed request of this type");
    }
    return eprConvertError;
}

// Convert, with the kind read at run time.
template <class T>
TProviderResult ConvertBoxed(TBoxedValue& V, T& Dest, bool Owned)
{
    switch (V.VType) {
#define CODEEVAL_KIND_CASE(k) \
    case k: return Convert<k>(V, Dest, Owned);
        CODEEVAL_KIND_CASE(bxBoolean) CODEEVAL_KIND_CASE(bxPointer) CODEEVAL_KIND_CASE(bxUInt32)
        CODEEVAL_KIND_CASE(bxUInt64) CODEEVAL_KIND_CASE(bxInt32) CODEEVAL_KIND_CASE(bxInt64)
        CODEEVAL_KIND_CASE(bxCurrency) CODEEVAL_KIND_CASE(bxExtended) CODEEVAL_KIND_CASE(bxAnsiChar)
        CODEEVAL_KIND_CASE(bxWideChar) CODEEVAL_KIND_CASE(bxAnsiString) CODEEVAL_KIND_CASE(bxUnicodeString)
        CODEEVAL_KIND_CASE(bxClass) CODEEVAL_KIND_CASE(bxObject) CODEEVAL_KIND_CASE(bxInterface)
#undef CODEEVAL_KIND_CASE
    default: return eprConvertError;   // bxNoValue, bxVariant, bxArray, bxGUID: boxed request only
    }
}

// The status of a typed request whose value came with status S and went
// through a conversion answering R.
constexpr TProviderResult CombineStatus(TProviderResult S, TProviderResult R) noexcept
{
    return S == sOk ? R : WorseProviderResult(S, R);
}

// A typed request served from a value that arrived with status S (the
// provider's own boxed answer, or a variable's cache). Values without a
// status that delivers pass S on. Dest is written only when the answer
// delivers a value.
template <class T>
TProviderResult ConvertDelivered(TProviderResult S, TBoxedValue& V, T& Dest, bool Owned)
{
    if (!IsValueDelivered(S)) return S;
    return CombineStatus(S, ConvertBoxed(V, Dest, Owned));
}

// Boxes a typed value under its own kind.
template <class T>
void BoxTyped(TBoxedValue& v, T& x)
{
    if constexpr (std::is_same_v<T, bool>) SetBoolean(v, x);
    else if constexpr (std::is_same_v<T, uint32_t>) SetUInt32(v, x);
    else if constexpr (std::is_same_v<T, uint64_t>) SetUInt64(v, x);
    else if constexpr (std::is_same_v<T, int32_t>) SetInt32(v, x);
    else if constexpr (std::is_same_v<T, int64_t>) SetInt64(v, x);
    else if constexpr (std::is_same_v<T, Rtl::Currency>) SetCurrency(v, x);
    else if constexpr (std::is_same_v<T, double>) SetExtended(v, x);
    else if constexpr (std::is_same_v<T, Rtl::AnsiChar>) SetAnsiChar(v, x);
    else if constexpr (std::is_same_v<T, Rtl::Char>) SetWideChar(v, x);
    else if constexpr (std::is_same_v<T, Rtl::AnsiString>) SetAnsiString(v, std::move(x));
    else if constexpr (std::is_same_v<T, Rtl::UnicodeString>) SetUnicodeString(v, std::move(x));
    else if constexpr (std::is_same_v<T, Rtl::TClass>) SetClass(v, x);
    else if constexpr (std::is_same_v<T, Rtl::TObject*>) SetLiveObject(v, x);   // a freed object reads as freed
    else if constexpr (std::is_same_v<T, Rtl::IPtr<Rtl::IInterface>>) SetInterface(v, std::move(x));
    else if constexpr (std::is_same_v<T, TTypedPointer>) SetPointer(v, x);
    else if constexpr (std::is_same_v<T, void*>) SetPointer(v, TTypedPointer{x, nullptr});
    else static_assert(!sizeof(T), "no boxing for this type");
}

// What an assignment or a converted argument stores: the value under its
// own kind, a character as a one-character text.
template <class T>
void BoxAssigned(TBoxedValue& v, T& x)
{
    if constexpr (std::is_same_v<T, Rtl::AnsiChar>) SetAnsiString(v, std::string_view(&x, 1));
    else if constexpr (std::is_same_v<T, Rtl::Char>) SetUnicodeString(v, Rtl::UnicodeStringView(&x, 1));
    else BoxTyped(v, x);
}

}  // namespace detail
}  // namespace CodeEval
