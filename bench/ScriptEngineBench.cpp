// The script engine's own costs: a For loop of a million passes whose body
// is one assignment, and the per-item overhead of a list with and without
// the script stack trace wrappers.
#include <benchmark/benchmark.h>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/ValueProviderClasses.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"
#include "Quorl/ScriptStackTrace.h"

using namespace Utils;
using namespace Quorl;
using Rtl::IPtr;

namespace {

// Slot points into the variable's own Cache, and the items built below are given the address of
// Slot. A TVar must therefore stay in place and outlive them; a copy's Slot would still point at
// the original's Cache.
struct TVar {
    TResultCache Cache;
    PResultCache Slot = &Cache;
    ~TVar() { ClearResultCache(Cache); }
};

// target := source, as the loader compiles it.
IPtr<IProcessItem> Assignment(TVar& Target, TVar& Source)
{
    // The source is read as Int32 and the target written as Int64, so the widening is part of each
    // measured assignment.
    IPtr<CodeEval::ICodeElementServices> value(new CodeEval::TLocalValueProvider(&Source.Slot, bxInt32));
    IPtr<CodeEval::ICodeElementServices> assign(
        new CodeEval::TVariableAssignmentProcessItemObject(&Target.Slot, value, bxInt64, TProviderResults{sOk}));
    return assign->GetProcessItem(false);
}

IPtr<IValueProvider> Const(int32_t v)
{
    TBoxedValue b;
    SetInt32(b, v);
    return CodeEval::CreateConstantValueProvider(b)->GetValueProvider(false, bxInt32);
}

}  // namespace

static void BM_ForLoopMillionAssignments(benchmark::State& state)
{
    // Declared ahead of the loop, so that the loop, whose items refer to these slots, is destroyed
    // first.
    TVar i, x;
    IPtr<ProcessItems::TForLoopProcessItem> loop(new ProcessItems::TForLoopProcessItem(nullptr, Const(1), Const(1000000), &i.Slot));
    loop->InnerProcessItems().AddItem(Assignment(x, i));
    for (auto _ : state) {
        loop->Execute();
        benchmark::DoNotOptimize(x.Cache.RecValue.VInt64);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ForLoopMillionAssignments)->Unit(benchmark::kMillisecond);

static void ItemOverhead(benchmark::State& state, bool Wrapped)
{
    if (Wrapped) EnableScriptStackTrace();
    TVar a, b;
    SetInt32(b.Cache.RecValue, 1);
    // No item in the list assigns b, so its value and its status are both set by hand.
    b.Cache.RecValueStatus = sOk;
    IPtr<TProcessItemList> list(new TProcessItemList(nullptr));
    for (int n = 0; n < 1000; ++n) {
        IPtr<IProcessItem> item = Assignment(a, b);
        if (Wrapped) item = IPtr<IProcessItem>(new TStackBuilderProcessItem(item, NewScriptStackInfo(u"bench.xml", n, 1)));
        list->AddItem(item);
    }
    for (auto _ : state) benchmark::DoNotOptimize(list->Execute());
    // Counted per item, 1,000 to a pass, so the two benchmarks' times per item differ by what the
    // stack trace costs.
    state.SetItemsProcessed(state.iterations() * 1000);
    list->Clear();
    // Switched off again so that benchmarks run later in this process do not start with it on.
    if (Wrapped) DisableScriptStackTrace();
}
static void BM_ItemsPlain(benchmark::State& state) { ItemOverhead(state, false); }
static void BM_ItemsWithStackTrace(benchmark::State& state) { ItemOverhead(state, true); }
BENCHMARK(BM_ItemsPlain);
BENCHMARK(BM_ItemsWithStackTrace);
