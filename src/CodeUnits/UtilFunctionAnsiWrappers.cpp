// The bindings of the ANSI string utility functions. Every argument is read
// as AnsiString and must arrive whole: a text that loses characters on its
// way to code page 1252 is refused. The work is Rtl's 8-bit locale routines.
#include "CodeUnits/UtilFunctionAnsiWrappers.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "CodeUnits/BindingSupport.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/Strings.h"

namespace CodeUnits {

using namespace CodeEval;
using namespace Utils;
using Rtl::AnsiString;

namespace UtilFunctionAnsiWrappers {

constexpr TParameterInfo SRows[] = {{u"S", bxAnsiString, u"AnsiString", pikInput, pmRequired}};
constexpr TParameterInfo S1S2Rows[] = {{u"S1", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                       {u"S2", bxAnsiString, u"AnsiString", pikInput, pmRequired}};
constexpr TParameterInfo ContainsRows[] = {{u"AText", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                           {u"ASubText", bxAnsiString, u"AnsiString", pikInput, pmRequired}};
constexpr TParameterInfo ReplaceRows[] = {{u"AText", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                          {u"AFromText", bxAnsiString, u"AnsiString", pikInput, pmRequired},
                                          {u"AToText", bxAnsiString, u"AnsiString", pikInput, pmRequired}};

// The N arguments as AnsiString, each exactly sOk.
template <size_t N>
bool ReadTexts(TParameterAbstractFunction& F, AnsiString (&Texts)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (ReadAnsi1252(F, i, Texts[i]) != sOk) return false;
    return true;
}

// Every occurrence of From in Text, searched from left to right after the
// previous replacement, replaced by To; with IgnoreCase found in the
// upper-case forms while the rest is copied from Text as given (case mapping
// keeps the length, so positions agree).
AnsiString ReplaceOccurrences(std::string_view Text, std::string_view From, std::string_view To, bool IgnoreCase)
{
    if (From.empty()) return AnsiString(Text);
    AnsiString upperText, upperFrom;
    std::string_view text = Text, from = From;
    if (IgnoreCase) {
        upperText = Rtl::AnsiUpperCase(Text);
        upperFrom = Rtl::AnsiUpperCase(From);
        text = upperText;
        from = upperFrom;
    }
    return Rtl::ReplaceRuns<AnsiString>(Text, From.size(), To, true, [&](size_t at) {
        const size_t found = at <= text.size() ? Rtl::AnsiPos(from, text.substr(at)) : 0;
        return found ? at + found - 1 : std::string_view::npos;
    });
}

bool Contains(std::string_view Text, std::string_view Sub, bool IgnoreCase)
{
    if (!IgnoreCase) return Rtl::AnsiPos(Sub, Text) > 0;
    return Rtl::AnsiPos(Rtl::AnsiUpperCase(Sub), Rtl::AnsiUpperCase(Text)) > 0;
}

// One body per function over its read texts.
using TCaseMapping = AnsiString (*)(std::string_view);
template <TCaseMapping Map>
TProviderResult CaseBody(TParameterAbstractFunction& F, AnsiString& Result)
{
    AnsiString t[1];
    if (!ReadTexts(F, t)) return eInvalidParameter;
    Result = Map(t[0]);
    return sOk;
}

using TComparison = int (*)(std::string_view, std::string_view);
template <TComparison Compare>
TProviderResult CompareBody(TParameterAbstractFunction& F, int32_t& Result)
{
    AnsiString t[2];
    if (!ReadTexts(F, t)) return eInvalidParameter;
    Result = Compare(t[0], t[1]);
    return sOk;
}
template <TComparison Compare>
TProviderResult SameBody(TParameterAbstractFunction& F, bool& Result)
{
    AnsiString t[2];
    if (!ReadTexts(F, t)) return eInvalidParameter;
    Result = Compare(t[0], t[1]) == 0;
    return sOk;
}
template <bool IgnoreCase>
TProviderResult ContainsBody(TParameterAbstractFunction& F, bool& Result)
{
    AnsiString t[2];
    if (!ReadTexts(F, t)) return eInvalidParameter;
    Result = Contains(t[0], t[1], IgnoreCase);
    return sOk;
}
// Text in code page 1252: false where it holds a character 1252 lacks.
bool To1252(Rtl::UnicodeStringView Text, AnsiString& Bytes)
{
    bool loss = false;
    Bytes = Rtl::UnicodeToAnsi(Text, &loss, false);
    return !loss;
}

// The runs of From that ReplaceOccurrences replaces in Text (in 1252, or
// in UTF-16 not yet in 1252), counted a window at a time up to the most that
// runs of ToLength may replace within the longest text, refused at once past
// that: a result too long is refused before the text is converted or
// upper-cased whole. False where Text holds a character 1252 lacks.
template <class C>
bool CheckReplacedRuns(std::basic_string_view<C> Text, std::string_view From, size_t ToLength, bool IgnoreCase)
{
    if (From.empty() || Rtl::MostReplacedRuns(Text.size(), From.size(), ToLength) >= Text.size() / From.size()) return true;
    const AnsiString from = IgnoreCase ? Rtl::AnsiUpperCase(From) : AnsiString(From);
    // Upper case maps each byte on its own: a window is mapped by a table.
    AnsiString upper;
    if (IgnoreCase) {
        std::string bytes(256, '\0');
        for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b);
        upper = Rtl::AnsiUpperCase(bytes);
    }
    constexpr size_t Window = size_t{1} << 16;
    AnsiString window;
    size_t start = 0;
    bool loaded = false, lost = false;
    const auto load = [&](size_t At) {
        const size_t end = std::min(Text.size(), At + std::max(Window, 2 * from.size()));
        start = At;
        loaded = true;
        if constexpr (sizeof(C) == 1) window.assign(Text.substr(At, end - At));
        else if (!To1252(Text.substr(At, end - At), window)) lost = true;
        if (IgnoreCase)
            for (char& c : window) c = upper[static_cast<uint8_t>(c)];
    };
    // One byte is counted at memory speed, a window at a time.
    if (from.size() == 1) {
        const size_t most = Rtl::MostReplacedRuns(Text.size(), 1, ToLength);
        size_t count = 0;
        for (size_t at = 0; at < Text.size(); at += Window) {
            load(at);
            if (lost) return false;
            count += static_cast<size_t>(std::count(window.begin(), window.end(), from[0]));
            if (count > most) Rtl::RaiseTooManyRuns(Text.size(), count, 1, ToLength, at + window.size() < Text.size());
        }
        return true;
    }
    const auto find = [&](size_t At) -> size_t {
        while (!lost && At + from.size() <= Text.size()) {
            if (!loaded || At < start || At + from.size() > start + window.size()) load(At);
            if (lost) break;
            const size_t found = Rtl::AnsiPos(from, std::string_view(window).substr(At - start));
            if (found) return At + found - 1;
            if (start + window.size() >= Text.size()) break;
            At = start + window.size() - (from.size() - 1);
            loaded = false;
        }
        return std::string_view::npos;
    };
    Rtl::CountReplacedRuns(Text.size(), From.size(), ToLength, true, find);
    return !lost;
}

template <bool IgnoreCase>
TProviderResult ReplaceBody(TParameterAbstractFunction& F, AnsiString& Result)
{
    // Read shared: a long text is not copied before its result is known to fit.
    TSharedUnicodeString t[3];
    for (size_t i = 0; i < 3; ++i)
        if (F.Arg(i, t[i]) != sOk) return eInvalidParameter;
    AnsiString text, from, to;
    if (!To1252(t[1].Str(), from) || !To1252(t[2].Str(), to)) return eInvalidParameter;
    // A text in 1252 is taken as it is; any other is converted once its result is known to fit.
    if (t[0].HoldsAnsi() && t[0].AnsiStr().CodePage() != Rtl::CP_UTF8) {
        const std::string_view ansi = t[0].AnsiStr();
        CheckReplacedRuns(ansi, from, to.size(), IgnoreCase);
        Result = ReplaceOccurrences(ansi, from, to, IgnoreCase);
        return sOk;
    }
    const Rtl::UnicodeStringView unicode = t[0].Str();
    if (!CheckReplacedRuns(unicode, from, to.size(), IgnoreCase) || !To1252(unicode, text)) return eInvalidParameter;
    Result = ReplaceOccurrences(text, from, to, IgnoreCase);
    return sOk;
}

// Overload sets need a cast to pick the 8-bit form.
constexpr TCaseMapping Upper = &Rtl::AnsiUpperCase;
constexpr TCaseMapping Lower = &Rtl::AnsiLowerCase;
constexpr TComparison CompareStr = &Rtl::AnsiCompareStr;
constexpr TComparison CompareText = &Rtl::AnsiCompareText;

CODEEVAL_PURE_BINDING(TAnsiUpperCaseFunction, TAnsiStringFunctionValueProvider, SRows,
                      [](auto& F, AnsiString& Result) { return CaseBody<Upper>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiLowerCaseFunction, TAnsiStringFunctionValueProvider, SRows,
                      [](auto& F, AnsiString& Result) { return CaseBody<Lower>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiCompareStrFunction, TInt32FunctionValueProvider, S1S2Rows,
                      [](auto& F, int32_t& Result) { return CompareBody<CompareStr>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiCompareTextFunction, TInt32FunctionValueProvider, S1S2Rows,
                      [](auto& F, int32_t& Result) { return CompareBody<CompareText>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiContainsStrFunction, TBooleanFunctionValueProvider, ContainsRows,
                      [](auto& F, bool& Result) { return ContainsBody<false>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiContainsTextFunction, TBooleanFunctionValueProvider, ContainsRows,
                      [](auto& F, bool& Result) { return ContainsBody<true>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiReplaceStrFunction, TAnsiStringFunctionValueProvider, ReplaceRows,
                      [](auto& F, AnsiString& Result) { return ReplaceBody<false>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiReplaceTextFunction, TAnsiStringFunctionValueProvider, ReplaceRows,
                      [](auto& F, AnsiString& Result) { return ReplaceBody<true>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiSameTextFunction, TBooleanFunctionValueProvider, S1S2Rows,
                      [](auto& F, bool& Result) { return SameBody<CompareText>(F, Result); })
CODEEVAL_PURE_BINDING(TAnsiSameStrFunction, TBooleanFunctionValueProvider, S1S2Rows,
                      [](auto& F, bool& Result) { return SameBody<CompareStr>(F, Result); })

// The bindings in the order of the name record.
TAbstractFunctionClass (*const Classes[])() = {
    Fn<TAnsiUpperCaseFunction>,   Fn<TAnsiLowerCaseFunction>,   Fn<TAnsiCompareStrFunction>,
    Fn<TAnsiCompareTextFunction>, Fn<TAnsiContainsStrFunction>, Fn<TAnsiContainsTextFunction>,
    Fn<TAnsiReplaceStrFunction>,  Fn<TAnsiReplaceTextFunction>, Fn<TAnsiSameTextFunction>,
    Fn<TAnsiSameStrFunction>,
};
static_assert(std::size(Classes) == std::tuple_size_v<decltype(TRegInfo::Names)>);

}  // namespace UtilFunctionAnsiWrappers

void FillUtilFunctionAnsiWrappersRegInfo(UtilFunctionAnsiWrappers::TRegInfo& RegInfo)
{
    RegInfo.Names = {u"AnsiUpperCase",    u"AnsiLowerCase",   u"AnsiCompareStr", u"AnsiCompareText",
                     u"AnsiContainsStr",  u"AnsiContainsText", u"AnsiReplaceStr", u"AnsiReplaceText",
                     u"AnsiSameText",     u"AnsiSameStr"};
}

void RegisterUtilFunctionAnsiWrappers(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration*,
                                      const UtilFunctionAnsiWrappers::TRegInfo& RegInfo)
{
    for (size_t i = 0; i < RegInfo.Names.size(); ++i)
        Register.AddFunction(RegInfo.Names[i], UtilFunctionAnsiWrappers::Classes[i]());
}

}  // namespace CodeUnits
