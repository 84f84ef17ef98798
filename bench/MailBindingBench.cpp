// The cost of a mail binding call, compiled as a script compiles it and
// evaluated over a script variable: item.Address (a string property of an
// address item) against item.DisplayName (the collection item's string
// property, a runtime class binding of the same shape). The "allocs"
// counter is heap allocations per evaluation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Mail/Mail.h"
#include "HeapCounting.h"

namespace {

using namespace Platform::Mail;

struct TScript {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    Utils::TResultCache Item{};
    Utils::PResultCache Slot = &Item;
    TIdEMailAddressItem Address{nullptr};

    TScript()
    {
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
        auto* type = static_cast<IdentReg::PRegistrationBaseRecord>(
            Cache.GetTIdEMailAddressItem(TIdEMailAddressItem::StaticClass()));
        Register.AddLocal(u"item", &Slot, type, Utils::TProviderResults{Utils::sOk});
        Address.SetText(u"Jane Doe <jane.doe@mail.example.com>");
        Utils::SetObject(Item.RecValue, &Address);
        Item.RecValueStatus = Utils::sOk;
    }
    Rtl::IPtr<Utils::IValueProvider> Compile(const Rtl::UnicodeString& Text)
    {
        return Register.GetEvaluatedCode(Text, CodeEval::grExpression, CodeEval::esGetValue)
            ->GetValueProvider(true, Utils::bxVariant);
    }
};

void Evaluate(benchmark::State& state, const char16_t* Text)
{
    TScript s;
    auto vp = s.Compile(Text);
    uint64_t before = 0;
    for (auto _ : state) {
        if (before == 0) before = gAllocations.load(std::memory_order_relaxed);
        Rtl::UnicodeString value;
        benchmark::DoNotOptimize(vp->GetValue(value));
        benchmark::DoNotOptimize(value);
    }
    state.counters["allocs"] = benchmark::Counter(double(gAllocations.load() - before) / double(state.iterations()));
}

void MailItemAddress(benchmark::State& state) { Evaluate(state, u"item.Address"); }
void CollectionItemDisplayName(benchmark::State& state) { Evaluate(state, u"item.DisplayName"); }

BENCHMARK(MailItemAddress);
BENCHMARK(CollectionItemDisplayName);

}  // namespace
