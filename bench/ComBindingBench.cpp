// The cost of a COM binding call, compiled as a script compiles it and
// evaluated over a script variable: D.Mode, a parameterless property of a
// dual interface on the recording fake (Self queried for the interface,
// the HRESULT checked), against O.GetHashCode, an object binding of the
// same shape (a live-checked object Self, an Int32 result). The "allocs"
// counter is heap allocations per evaluation.
#include <benchmark/benchmark.h>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/ComBindings.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Utils/StringHashIndex.h"
#include "HeapCounting.h"
#include "support/FakeComObjects.h"

namespace {

using namespace CodeUnits::UtilClassWrappers;
using TestSupport::IFakeDual;

constexpr TWrappedType Types[] = {
    {u"_ADO", nullptr, [](auto& R) { return R.GetAdoObj(&IdentReg::TypeInfo_ADO); }, &IFakeDual::IID},
};
constexpr TMemberRow Members[] = {
    {mkInterfaceProperty, u"Mode", u"FakeDualGetModeFunction", Utils::bxUInt32, u"_ADO", {},
     {SelfRow(Utils::bxInterface, u"FakeDual")},
     [](TFrame& F) { F.HResult = F.As<IFakeDual>()->Get_Mode(&F.Result.U32); }},
};
constexpr TUnitTables Unit{Types, Members};

struct TScript {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    Utils::TResultCache Values[2]{};
    Utils::PResultCache Slots[2] = {&Values[0], &Values[1]};
    Utils::TStringDictionary Dictionary;
    Rtl::IPtr<TestSupport::TFakeComObject> Fake{new TestSupport::TFakeComObject()};

    TScript()
    {
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
        TRegInfo names;
        FillNames(names, Unit);
        static constexpr auto classes = BindingClassesOf<Unit, std::size(Members)>;
        RegisterRows(Register, Cache, names, 0, Unit, classes);
        auto type = [](void* T) { return static_cast<IdentReg::PRegistrationBaseRecord>(T); };
        Register.AddLocal(u"O", &Slots[0], type(Cache.GetTObject(Rtl::TObject::StaticClass())),
                          Utils::TProviderResults{Utils::sOk});
        Register.AddLocal(u"D", &Slots[1], type(Cache.GetCustomConnection(&IdentReg::TypeInfo_Connection)),
                          Utils::TProviderResults{Utils::sOk});
        Utils::SetObject(Values[0].RecValue, &Dictionary);
        Values[0].RecValueStatus = Utils::sOk;
        Utils::SetInterface(Values[1].RecValue, Rtl::IPtr<Rtl::IInterface>(static_cast<IFakeDual*>(Fake.get())));
        Values[1].RecValueStatus = Utils::sOk;
    }
    ~TScript() { Utils::ClearResultCache(Values[1]); }
    Rtl::IPtr<Utils::IValueProvider> Compile(const Rtl::UnicodeString& Text)
    {
        return Register.GetEvaluatedCode(Text, CodeEval::grExpression, CodeEval::esGetValue)
            ->GetValueProvider(true, Utils::bxVariant);
    }
};

// ns per evaluation of Text, and the heap allocations each one makes.
template <class T>
void Evaluate(benchmark::State& state, const char16_t* Text)
{
    TScript s;
    const auto call = s.Compile(Text);
    const long before = gAllocations.load();
    for (auto _ : state) {
        T value{};
        benchmark::DoNotOptimize(call->GetValue(value));
    }
    state.counters["allocs"] = double(gAllocations.load() - before) / double(state.iterations());
}

void ComPropertyWithQuery(benchmark::State& state) { Evaluate<uint32_t>(state, u"D.Mode"); }
void ObjectBindingOfTheSameShape(benchmark::State& state) { Evaluate<int32_t>(state, u"O.GetHashCode"); }

BENCHMARK(ComPropertyWithQuery);
BENCHMARK(ObjectBindingOfTheSameShape);

}  // namespace
