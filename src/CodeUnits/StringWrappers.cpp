// The bindings of the string functions. Copy, Length and the emptiness tests
// read their text through the any-string row kind, so either string kind
// comes as it is; the character functions share one class template that
// answers the Char and the AnsiChar read from one character code.
#include "CodeUnits/StringWrappers.h"

#include <algorithm>
#include <iterator>

#include "CodeUnits/BindingSupport.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace CodeUnits {

using namespace CodeEval;
using namespace Utils;
using Rtl::AnsiString;
using Rtl::UnicodeString;

namespace StringWrappers {

constexpr TParameterInfo AnyStringRow{u"Value", RequestedKindAnyString, u"", pikInput, pmRequired};
constexpr TParameterInfo AnyStringRows[] = {AnyStringRow};
constexpr TParameterInfo CopyRows[] = {AnyStringRow,
                                       {u"Index", bxInt32, u"Integer", pikInput, pmRequired},
                                       {u"StrLength", bxInt32, u"Integer", pikInput, pmRequired}};
constexpr TParameterInfo StringReplaceRows[] = {{u"Source", bxUnicodeString, u"string", pikInput, pmRequired},
                                                {u"OldPattern", bxUnicodeString, u"string", pikInput, pmRequired},
                                                {u"NewPattern", bxUnicodeString, u"string", pikInput, pmRequired},
                                                {u"ReplaceAll", bxBoolean, u"Boolean", pikInput, pmRequired},
                                                {u"IgnoreCase", bxBoolean, u"Boolean", pikInput, pmRequired}};
constexpr TParameterInfo AnsiStringReplaceRows[] = {{u"Source", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                                    {u"OldPattern", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                                    {u"NewPattern", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                                    {u"ReplaceAll", bxBoolean, u"Boolean", pikInput, pmRequired},
                                                    {u"IgnoreCase", bxBoolean, u"Boolean", pikInput, pmRequired}};
constexpr TParameterInfo CharAtRows[] = {{u"Value", bxUnicodeString, u"UnicodeString", pikInput, pmRequired},
                                         {u"Index", bxInt32, u"Integer", pikInput, pmRequired}};
constexpr TParameterInfo AnsiCharAtRows[] = {{u"Value", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                             {u"Index", bxInt32, u"Integer", pikInput, pmRequired}};
constexpr TParameterInfo CharOrdRows[] = {{u"Value", bxWideChar, u"Char", pikInput, pmRequired}};
constexpr TParameterInfo AnsiCharOrdRows[] = {{u"Value", bxAnsiChar, u"AnsiChar", pikInput, pmRequired}};
constexpr TParameterInfo CodeRows[] = {{u"Value", bxUInt32, u"UInt32", pikInput, pmRequired}};

// ---- Copy, Length, emptiness ---------------------------------------------------------------

// Argument 0 read in its own string kind; false for any other kind or status.
bool ReadAnyString(TParameterAbstractFunction& F, TBoxedValueGuard& Value)
{
    return ReadBoxed(F, 0, Value) == sOk &&
           (Value.Value.VType == bxAnsiString || Value.Value.VType == bxUnicodeString);
}

// Count characters from the 1-based Index (0 and below: the first); never
// more than the text holds, nothing for a negative Count. 8-bit text keeps
// its code page and is counted in bytes.
template <class TText>
TText CopyOf(const TText& Text, int32_t Index, int32_t Count)
{
    const size_t length = Text.size();
    const size_t start = Index <= 0 ? 0 : std::min(static_cast<size_t>(Index) - 1, length);
    const size_t count = Count < 0 ? 0 : std::min(static_cast<size_t>(Count), length - start);
    TText part(Text.substr(start, count));
    if constexpr (std::is_same_v<TText, AnsiString>) part.SetCodePage(Text.CodePage());
    return part;
}

CODEEVAL_PURE_BINDING(TCopyFunction, TBoxedValueFunctionValueProvider, CopyRows, [](auto& F, TBoxedValue& Result) {
    TBoxedValueGuard value;
    int32_t index = 0, count = 0;
    if (!ReadAnyString(F, value) || F.Arg(1, index) != sOk || F.Arg(2, count) != sOk) return eInvalidParameter;
    if (count == -1) count = 2147483647;   // up to the end
    if (value.Value.VType == bxAnsiString)
        SetAnsiString(Result, CopyOf(BoxedAnsiString(value.Value), index, count));
    else
        SetUnicodeString(Result, CopyOf(BoxedUnicodeString(value.Value), index, count));
    return sOk;
})

// The length in the text's own units: bytes, or UTF-16 code units.
size_t TextLength(const TBoxedValue& Value)
{
    return Value.VType == bxAnsiString ? BoxedAnsiString(Value).size() : BoxedUnicodeString(Value).size();
}

CODEEVAL_PURE_BINDING(TLengthFunction, TInt64FunctionValueProvider, AnyStringRows, [](auto& F, int64_t& Result) {
    TBoxedValueGuard value;
    if (!ReadAnyString(F, value)) return eInvalidParameter;
    Result = static_cast<int64_t>(TextLength(value.Value));
    return sOk;
})

template <bool Empty>
TProviderResult EmptinessBody(TParameterAbstractFunction& F, bool& Result)
{
    TBoxedValueGuard value;
    if (!ReadAnyString(F, value)) return eInvalidParameter;
    Result = (TextLength(value.Value) == 0) == Empty;
    return sOk;
}

CODEEVAL_PURE_BINDING(TIsEmptyStringFunction, TBooleanFunctionValueProvider, AnyStringRows,
                      [](auto& F, bool& Result) { return EmptinessBody<true>(F, Result); })
CODEEVAL_PURE_BINDING(TIsNonEmptyStringFunction, TBooleanFunctionValueProvider, AnyStringRows,
                      [](auto& F, bool& Result) { return EmptinessBody<false>(F, Result); })

// ---- StringReplace, AnsiStringReplace -------------------------------------------------------

// All five read first; case is ignored by simple case folding, so the
// unchanged parts keep their places.
template <class TText>
TProviderResult ReplaceBody(TParameterAbstractFunction& F, TText& Result)
{
    // A Unicode source is read shared: a variable's text is not copied.
    std::conditional_t<std::is_same_v<TText, AnsiString>, TText, Utils::TSharedUnicodeString> source;
    TText oldPattern, newPattern;
    bool all = false, ignoreCase = false;
    auto text = [&F](size_t i, auto& t) {   // 8-bit text is replaced in code page 1252
        if constexpr (std::is_same_v<TText, AnsiString>) return ReadAnsi1252(F, i, t);
        else return F.Arg(i, t);
    };
    if (text(0, source) != sOk || text(1, oldPattern) != sOk || text(2, newPattern) != sOk ||
        F.Arg(3, all) != sOk || F.Arg(4, ignoreCase) != sOk)
        return eInvalidParameter;
    const Rtl::TReplaceFlags flags = (all ? Rtl::rfReplaceAll : Rtl::rfNone) | (ignoreCase ? Rtl::rfIgnoreCase : Rtl::rfNone);
    if constexpr (std::is_same_v<TText, AnsiString>) Result = Rtl::StringReplace(source, oldPattern, newPattern, flags);
    else Result = Rtl::StringReplace(source.Str(), oldPattern, newPattern, flags);
    return sOk;
}

CODEEVAL_PURE_BINDING(TStringReplaceFunction, TUnicodeStringFunctionValueProvider, StringReplaceRows,
                      [](auto& F, UnicodeString& Result) { return ReplaceBody(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiStringReplaceFunction, TAnsiStringFunctionValueProvider, AnsiStringReplaceRows,
                      [](auto& F, AnsiString& Result) { return ReplaceBody(F, Result); })

// ---- characters and codes -------------------------------------------------------------------

// Reads a binding's arguments into one character code, or answers a status.
using TCodeReader = TProviderResult (*)(TParameterAbstractFunction& F, uint32_t& Code);

// Answers the Char read and the AnsiChar read from the code Read gives: a
// code beyond 65535 gives eInvalidParameter, beyond 255 for AnsiChar
// AnsiOverflow. No code page is involved in either direction.
template <class Base, const auto& Rows, TCodeReader Read, TProviderResult AnsiOverflow>
class TCodeCharFunction : public Base {
public:
    using Base::Base;
    using Base::GetValue;
    static bool AllowConstantFolding() noexcept { return true; }
    static int32_t ParametersInfo(PParametersInfo& Result) noexcept
    {
        Result = Rows;
        return static_cast<int32_t>(std::size(Rows));
    }
    TProviderResult GetValue(Rtl::Char& Result) override
    {
        uint32_t code = 0;
        const TProviderResult s = Read(*this, code);
        if (s != sOk) return s;
        if (code > 0xFFFF) return eInvalidParameter;
        Result = static_cast<Rtl::Char>(code);
        return sOk;
    }
    TProviderResult GetValue(Rtl::AnsiChar& Result) override
    {
        uint32_t code = 0;
        const TProviderResult s = Read(*this, code);
        if (s != sOk) return s;
        if (code > 0xFF) return AnsiOverflow;
        Result = static_cast<Rtl::AnsiChar>(static_cast<uint8_t>(code));
        return sOk;
    }
};

// The code unit at the 1-based Index; any other Index is refused.
template <class TText>
TProviderResult ReadCharAt(TParameterAbstractFunction& F, uint32_t& Code)
{
    TText text;
    int32_t index = 0;
    if (F.Arg(0, text) != sOk || F.Arg(1, index) != sOk) return eInvalidParameter;
    if (index < 1 || static_cast<size_t>(index) > text.size()) return eInvalidParameter;
    Code = static_cast<std::make_unsigned_t<typename TText::value_type>>(text[static_cast<size_t>(index) - 1]);
    return sOk;
}

// A whole number in 0..4294967295.
TProviderResult ReadCode(TParameterAbstractFunction& F, uint32_t& Code)
{
    int64_t value = 0;
    if (F.Arg(0, value) != sOk || value < 0 || value > 4294967295) return eInvalidParameter;
    Code = static_cast<uint32_t>(value);
    return sOk;
}

#define STRING_CHAR_FUNCTION(Name, Base, Rows, Read, AnsiOverflow)                       \
    class Name final : public TCodeCharFunction<Base, Rows, Read, AnsiOverflow> {        \
        CODEEVAL_FUNCTION_CLASS(Name, Base)                                              \
    public:                                                                              \
        using TCodeCharFunction::TCodeCharFunction;                                      \
    };
STRING_CHAR_FUNCTION(TCharAtFunction, TWideCharFunctionValueProvider, CharAtRows, &ReadCharAt<UnicodeString>, eprConvertError)
STRING_CHAR_FUNCTION(TAnsiCharAtFunction, TAnsiCharFunctionValueProvider, AnsiCharAtRows, &ReadCharAt<AnsiString>, eInvalidParameter)
STRING_CHAR_FUNCTION(TToCharFunction, TWideCharFunctionValueProvider, CodeRows, &ReadCode, eInvalidParameter)
STRING_CHAR_FUNCTION(TToAnsiCharFunction, TAnsiCharFunctionValueProvider, CodeRows, &ReadCode, eInvalidParameter)
#undef STRING_CHAR_FUNCTION

// The code of the argument converted to one character by the value model.
template <class TChar, TProviderResult (*Convert)(const TBoxedValue&, TChar&)>
TProviderResult OrdBody(TParameterAbstractFunction& F, uint32_t& Result)
{
    TBoxedValueGuard value;
    TChar c{};
    if (ReadBoxed(F, 0, value) != sOk || Convert(value.Value, c) != sOk) return eInvalidParameter;
    Result = static_cast<std::make_unsigned_t<TChar>>(c);
    return sOk;
}

CODEEVAL_PURE_BINDING(TCharOrdFunction, TUInt32FunctionValueProvider, CharOrdRows,
                      [](auto& F, uint32_t& Result) { return OrdBody<Rtl::Char, &BoxedValueToWideChar>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiCharOrdFunction, TUInt32FunctionValueProvider, AnsiCharOrdRows,
                      [](auto& F, uint32_t& Result) { return OrdBody<Rtl::AnsiChar, &BoxedValueToAnsiChar>(F, Result); })

// In registration order.
const TFlatFunctionRow Functions[] = {
    {u"Copy", Fn<TCopyFunction>},
    {u"Length", Fn<TLengthFunction>},
    {u"IsEmptyString", Fn<TIsEmptyStringFunction>},
    {u"IsNonEmptyString", Fn<TIsNonEmptyStringFunction>},
    {u"StringReplace", Fn<TStringReplaceFunction>},
    {u"AnsiStringReplace", Fn<TAnsiStringReplaceFunction>},
    {u"CharAt", Fn<TCharAtFunction>},
    {u"AnsiCharAt", Fn<TAnsiCharAtFunction>},
    {u"CharOrd", Fn<TCharOrdFunction>},
    {u"AnsiCharOrd", Fn<TAnsiCharOrdFunction>},
    {u"ToChar", Fn<TToCharFunction>},
    {u"ToAnsiChar", Fn<TToAnsiCharFunction>},
};

}  // namespace StringWrappers

void RegisterStringWrappers(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration*)
{
    RegisterFunctionRows(Register, StringWrappers::Functions);
}

}  // namespace CodeUnits
