// Utility functions in compiled expressions, one evaluation per iteration:
// ReplaceStr, ReplaceText, AnsiCompareText and IntToStr on a local of ten
// characters (so nothing folds), with Length of the same local for scale.
#include <benchmark/benchmark.h>

#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"

using namespace Utils;
using Rtl::IPtr;

namespace {

// Compiles one expression against a register with two locals, Text and Number, and times its
// repeated evaluation. The locals' values live in the struct itself, and the expression reads them
// through the registered slots. Evaluate builds the struct before its loop, leaving registration
// and compilation out of the figure, and its type parameter selects the GetValue overload.
struct TExpression {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    TResultCache Text{}, Number{};
    // These point into the struct itself and their own addresses go to AddLocal, so a TExpression
    // must stay where it was constructed.
    PResultCache TextSlot = &Text, NumberSlot = &Number;
    IPtr<IValueProvider> Provider;

    explicit TExpression(Rtl::UnicodeStringView Code)
    {
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
        SetUnicodeString(Text.RecValue, u"abcabcabca");
        Text.RecValueStatus = sOk;
        SetInt64(Number.RecValue, 1234567890);
        Number.RecValueStatus = sOk;
        Register.AddLocal(u"Text", &TextSlot, Cache.GetBaseTypeType(bxUnicodeString), TProviderResults{sOk});
        Register.AddLocal(u"Number", &NumberSlot, Cache.GetBaseTypeType(bxInt64), TProviderResults{sOk});
        // Compiled last, because the code can name Text and Number once they are registered.
        Provider = Register.GetEvaluatedCode(Rtl::UnicodeString(Code), CodeEval::grExpression, CodeEval::esGetValue)
                       ->GetValueProvider(true, bxUnicodeString);
    }
    ~TExpression()
    {
        // The provider goes before the caches it reads are cleared. Member destructors would be
        // too late, as they run after this body.
        Provider = nullptr;
        ClearResultCache(Text);
        ClearResultCache(Number);
    }
};

template <class T>
void Evaluate(benchmark::State& state, Rtl::UnicodeStringView Code)
{
    TExpression e(Code);
    // Declared outside the loop, so one variable receives all the results.
    T value{};
    for (auto _ : state) {
        e.Provider->GetValue(value);
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

static void BM_ReplaceStr(benchmark::State& state) { Evaluate<Rtl::UnicodeString>(state, u"ReplaceStr(Text, 'bc', 'x')"); }
BENCHMARK(BM_ReplaceStr);
static void BM_ReplaceText(benchmark::State& state) { Evaluate<Rtl::UnicodeString>(state, u"ReplaceText(Text, 'BC', 'x')"); }
BENCHMARK(BM_ReplaceText);
// The texts differ, ignoring case, in their tenth and last character, a against B, so no earlier
// character decides the comparison.
static void BM_AnsiCompareText(benchmark::State& state) { Evaluate<int64_t>(state, u"AnsiCompareText(Text, 'ABCABCABCB')"); }
BENCHMARK(BM_AnsiCompareText);
static void BM_IntToStr(benchmark::State& state) { Evaluate<Rtl::UnicodeString>(state, u"IntToStr(Number)"); }
BENCHMARK(BM_IntToStr);
static void BM_Length(benchmark::State& state) { Evaluate<int64_t>(state, u"Length(Text)"); }
BENCHMARK(BM_Length);
