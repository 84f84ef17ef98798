// The cost of a runtime class binding call, compiled as a script compiles it
// and evaluated over a script variable: O.ClassName (a class member over an
// object), O.Equals(O) (a one-argument member with a live-checked Self and
// argument), against Assigned(O), a plain function of the system unit. The
// "allocs" counter is heap allocations per evaluation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Utils/StringHashIndex.h"
#include "HeapCounting.h"

namespace {

struct TScript {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    Utils::TResultCache Object{};
    Utils::PResultCache Slot = &Object;
    Utils::TStringDictionary Dictionary;

    TScript()
    {
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
        auto* type = static_cast<IdentReg::PRegistrationBaseRecord>(Cache.GetTObject(Rtl::TObject::StaticClass()));
        Register.AddLocal(u"O", &Slot, type, Utils::TProviderResults{Utils::sOk});
        Utils::SetObject(Object.RecValue, &Dictionary);
        Object.RecValueStatus = Utils::sOk;
    }
    Rtl::IPtr<Utils::IValueProvider> Compile(const Rtl::UnicodeString& Text)
    {
        return Register.GetEvaluatedCode(Text, CodeEval::grExpression, CodeEval::esGetValue)
            ->GetValueProvider(true, Utils::bxVariant);
    }
};

template <class T>
void Evaluate(benchmark::State& state, const char16_t* Text)
{
    TScript s;
    auto vp = s.Compile(Text);
    uint64_t before = 0;
    for (auto _ : state) {
        if (before == 0) before = gAllocations.load(std::memory_order_relaxed);
        T value{};
        benchmark::DoNotOptimize(vp->GetValue(value));
        benchmark::DoNotOptimize(value);
    }
    state.counters["allocs"] = benchmark::Counter(double(gAllocations.load() - before) / double(state.iterations()));
}

void ClassNameOfAnObject(benchmark::State& state) { Evaluate<Rtl::UnicodeString>(state, u"O.ClassName"); }
void EqualsWithALiveCheckedSelf(benchmark::State& state) { Evaluate<bool>(state, u"O.Equals(O)"); }
void PlainFunction(benchmark::State& state) { Evaluate<bool>(state, u"Assigned(O)"); }

BENCHMARK(ClassNameOfAnObject);
BENCHMARK(EqualsWithALiveCheckedSelf);
BENCHMARK(PlainFunction);

}  // namespace
