// Calls of library functions from a For loop of a million passes, as a
// script runs them: x := Sqrt(I) and s := Copy(Text, 2, 3), each call bound
// through the register to a loop variable or a local. The loop with a plain
// assignment (ScriptEngineBench) is the baseline to subtract.
#include <benchmark/benchmark.h>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/ValueProviderClasses.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"

using namespace Utils;
using namespace Quorl;
using Rtl::IPtr;
using CodeEval::ICodeElementServices;

namespace {

struct TVar {
    TResultCache Cache;
    PResultCache Slot = &Cache;
    ~TVar() { ClearResultCache(Cache); }
};

struct TLibrary {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    TLibrary()
    {
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
    }
    // Name's first overload bound to Arguments, as the register binds a call site.
    IPtr<ICodeElementServices> Bind(Rtl::UnicodeStringView Name, const CodeEval::TCodeElementServicesArray& Arguments)
    {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        Register.HashedFindDeep(nullptr, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r);
        auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure;
        return p->RecClass->CreateBound(p->RecContext, p->RecData, Arguments);
    }
};

IPtr<ICodeElementServices> Local(TVar& V, TBoxedValueKind Kind)
{
    return IPtr<ICodeElementServices>(new CodeEval::TLocalValueProvider(&V.Slot, Kind));
}

IPtr<IValueProvider> Const(int32_t v)
{
    TBoxedValue b;
    SetInt32(b, v);
    return CodeEval::CreateConstantValueProvider(b)->GetValueProvider(false, bxInt32);
}

// A million passes of Target := Call with the loop variable I.
void MillionCalls(benchmark::State& state, TVar& I, TVar& Target, const IPtr<ICodeElementServices>& Call, TBoxedValueKind Kind)
{
    IPtr<ProcessItems::TForLoopProcessItem> loop(new ProcessItems::TForLoopProcessItem(nullptr, Const(1), Const(1000000), &I.Slot));
    IPtr<ICodeElementServices> assign(
        new CodeEval::TVariableAssignmentProcessItemObject(&Target.Slot, Call, Kind, TProviderResults{sOk}));
    loop->InnerProcessItems().AddItem(assign->GetProcessItem(false));
    for (auto _ : state) loop->Execute();
    state.SetItemsProcessed(state.iterations() * 1000000);
}

}  // namespace

static void BM_MillionSqrtCalls(benchmark::State& state)
{
    TLibrary library;
    TVar i, x;
    SetInt32(i.Cache.RecValue, 0);
    i.Cache.RecValueStatus = sOk;
    MillionCalls(state, i, x, library.Bind(u"Sqrt", {Local(i, bxInt32)}), bxExtended);
}
BENCHMARK(BM_MillionSqrtCalls)->Unit(benchmark::kMillisecond);

static void BM_MillionCopyCalls(benchmark::State& state)
{
    TLibrary library;
    TVar i, text, s;
    SetUnicodeString(text.Cache.RecValue, u"abcdefgh");
    text.Cache.RecValueStatus = sOk;
    TBoxedValue two, three;
    SetInt32(two, 2);
    SetInt32(three, 3);
    MillionCalls(state, i, s,
                 library.Bind(u"Copy", {Local(text, bxUnicodeString), CodeEval::CreateConstantValueProvider(two),
                                        CodeEval::CreateConstantValueProvider(three)}),
                 bxUnicodeString);
}
BENCHMARK(BM_MillionCopyCalls)->Unit(benchmark::kMillisecond);
