// Start-up cost of the expression library: a fresh register with its
// host-type cache, then RegisterCodeUnits; and one call of a registered
// binding (Format over two constants) for scale.
#include <benchmark/benchmark.h>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/FunctionBases.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"

namespace {

// Measures filling an identifier register with the built-in units and, for comparison, evaluating
// one binding found in it. Both benchmarks attach the type cache with SetSTR before handing
// register and cache to RegisterCodeUnits. The first repeats this inside its timed loop, teardown
// included; the second does it once and times the evaluation alone.
void RegisterCodeUnitsStartUp(benchmark::State& state)
{
    int32_t registrations = 0;
    for (auto _ : state) {
        IdentReg::TIdentifierRegister reg(nullptr);
        IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
        reg.SetSTR(&cache);
        CodeUnits::RegisterCodeUnits(reg, cache);
        registrations = reg.Count();
        benchmark::DoNotOptimize(registrations);
    }
    state.counters["registrations"] = registrations;
}
BENCHMARK(RegisterCodeUnitsStartUp)->Unit(benchmark::kMicrosecond);

void FormatCall(benchmark::State& state)
{
    IdentReg::TIdentifierRegister reg(nullptr);
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
    reg.SetSTR(&cache);
    CodeUnits::RegisterCodeUnits(reg, cache);
    IdentReg::PRegistrationBaseRecord r = nullptr;
    reg.HashedFindDeep(nullptr, u"Format", IdentReg::TIdentifierRegister::IdentifierHash(u"Format"), r);
    // Takes the first overload directly, with no matching of arguments against it.
    auto* overload = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure;
    Rtl::IPtr<CodeEval::ICodeElementServices> fmt(new CodeEval::TUnicodeStringConstValueProvider(u"%d-%s"));
    Rtl::IPtr<CodeEval::ICodeElementServices> i(new CodeEval::TInt32ConstValueProvider(42));
    Rtl::IPtr<CodeEval::ICodeElementServices> s(new CodeEval::TUnicodeStringConstValueProvider(u"x"));
    // Binds the format and its two arguments by hand, bypassing the expression parser; the result
    // is 42-x.
    auto vp = overload->RecClass->CreateBound(nullptr, nullptr, {fmt, i, s})->GetValueProvider(false, Utils::bxUnicodeString);
    for (auto _ : state) {
        // A fresh string per iteration, so releasing the previous result is part of the figure.
        Rtl::UnicodeString text;
        benchmark::DoNotOptimize(vp->GetValue(text));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(FormatCall);

}  // namespace
