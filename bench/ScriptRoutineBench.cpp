// A script function calling itself: fib(20) through the function binding,
// so that each of the 21,891 calls binds its argument, pushes a frame, runs
// the body and pops the frame.
#include <benchmark/benchmark.h>

#include <functional>

#include "CodeEval/BaseValueProviders.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/ProcessItemFunction.h"

using namespace Utils;
using namespace Quorl;
using Rtl::IPtr;

namespace {

// Runs a C++ callable as a process item, so the body adds little of its own to the cost of the
// call around it.
class TBodyItem : public Rtl::TInterfacedObject, public IProcessItem {
    RTL_CLASS(TBodyItem, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessItem)
public:
    explicit TBodyItem(std::function<void()> F) : FF(std::move(F)) {}
    void Execute() override { FF(); }

private:
    std::function<void()> FF;
};

// n - Offset, read from the caller's frame when the argument is bound.
class TSlotMinus : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TSlotMinus, CodeEval::TBaseValueProvider)
public:
    TSlotMinus(PPResultCache Slot, int64_t Offset) : FSlot(Slot), FOffset(Offset) {}
    using CodeEval::TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override
    {
        SetInt64(Value, (*FSlot)->RecValue.VInt64 - FOffset);
        return (*FSlot)->RecValueStatus;
    }

private:
    // The address of the slot pointer is kept, not the cache it points at: the pointer is followed
    // anew at each read, so one provider serves every depth of the recursion.
    PPResultCache FSlot;
    int64_t FOffset;
};

void Store(PPResultCache Slot, int64_t V)
{
    BindForWriting(**Slot, bxInt64);
    (*Slot)->RecValue.VInt64 = V;
}

void BM_ScriptFunctionFib20(benchmark::State& State)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    block->AddParameterDefinition(u"n", u"Int64", bxInt64, pkInput);
    PPResultCache n = block->LocalsManager().AddParameter(pkInput);
    PPResultCache result = block->LocalsManager().AddParameter(pkResult);
    void* data = static_cast<IProcessBlock*>(block.get());
    auto call = [&](int64_t Offset) {
        return TProcessItemFunction::StaticFunctionClass()
            ->CreateBound(nullptr, data, {IPtr<CodeEval::ICodeElementServices>(new TSlotMinus(n, Offset))})
            ->GetValueProvider(false, bxInt64);
    };
    // Bound once and used at every depth. The body captures both by reference, so they must exist
    // for as long as it can run.
    IPtr<IValueProvider> minus1 = call(1), minus2 = call(2);
    block->AddItem(IPtr<IProcessItem>(new TBodyItem([&] {
        const int64_t v = (*n)->RecValue.VInt64;
        if (v < 2) return Store(result, v);
        // Kept in C++ locals, one pair per call, so the second call cannot disturb the first one's
        // result. For n = 5 the calls give 3 and 2, and 5 is stored.
        int64_t a = 0, b = 0;
        minus1->GetValue(a);
        minus2->GetValue(b);
        Store(result, a + b);
    })));
    // The outermost call: fib(20) from a constant 21 - 1.
    TResultCache arg;
    // A slot outside the block's frames, because the outermost call has no calling frame to read n
    // from.
    PResultCache argSlot = &arg;
    Store(&argSlot, 21);
    IPtr<IValueProvider> fib20 = TProcessItemFunction::StaticFunctionClass()
                                     ->CreateBound(nullptr, data, {IPtr<CodeEval::ICodeElementServices>(new TSlotMinus(&argSlot, 1))})
                                     ->GetValueProvider(false, bxInt64);
    for (auto _ : State) {
        int64_t v = 0;
        fib20->GetValue(v);
        if (v != 6765) State.SkipWithError("wrong result");
        benchmark::DoNotOptimize(v);
    }
    // Computing fib(20) this way takes 2 * fib(21) - 1 = 2 * 10946 - 1 = 21891 calls, the
    // outermost included.
    State.counters["calls/s"] = benchmark::Counter(21891.0 * static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    // Drops the body while the providers and slot pointers it captured by reference still exist.
    block->Clear();
}
BENCHMARK(BM_ScriptFunctionFib20)->Unit(benchmark::kMillisecond);

}  // namespace
