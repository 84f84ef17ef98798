// Evaluation of bound expressions over script variables: text parsed and
// built once, then asked for its value per iteration. Specialized operators
// (operands declared with their kinds) against generic ones (the same
// values in variables declared bxVariant), through a typed and the boxed request.
#include <benchmark/benchmark.h>

#include "support/ExpressionEvaluation.h"
#include "support/FakeIdentifierRegister.h"

using namespace CodeEval;
using namespace Utils;

namespace {

struct TVariable {
    TResultCache Cache;
    PResultCache Ptr = &Cache;
    ~TVariable() { ClearResultCache(Cache); }
};

// Int32 variables a, b, c, an Extended x, and the same Int32 values as va, vb, vc declared bxVariant.
struct TScope {
    TVariable a, b, c, x;
    fakes::TFakeIdentifierRegister Reg;
    TestSupport::TExpressionEvaluation E{&Reg};

    TScope()
    {
        SetInt32(a.Cache.RecValue, 12);
        SetInt32(b.Cache.RecValue, 5);
        SetInt32(c.Cache.RecValue, 3);
        SetExtended(x.Cache.RecValue, 12.5);
        for (TVariable* v : {&a, &b, &c, &x}) v->Cache.RecValueStatus = sOk;
        Reg.AddVariable(nullptr, u"a", &a.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"b", &b.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"c", &c.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"x", &x.Ptr, bxExtended);
        Reg.AddVariable(nullptr, u"va", &a.Ptr, bxVariant);
        Reg.AddVariable(nullptr, u"vb", &b.Ptr, bxVariant);
        Reg.AddVariable(nullptr, u"vc", &c.Ptr, bxVariant);
    }
};

template <class T>
void Typed(benchmark::State& state, const char16_t* text, bool optimize)
{
    TScope s;
    Rtl::IPtr<IValueProvider> p = s.E.Bind(text, optimize);
    if (!p) {
        state.SkipWithError("no parse");
        return;
    }
    for (auto _ : state) {
        T v{};
        benchmark::DoNotOptimize(p->GetValue(v));
        benchmark::DoNotOptimize(v);
    }
}

void Boxed(benchmark::State& state, const char16_t* text)
{
    TScope s;
    Rtl::IPtr<IValueProvider> p = s.E.Bind(text, true);
    for (auto _ : state) {
        TBoxedValueGuard v;
        benchmark::DoNotOptimize(p->GetValue(v.Value));
    }
}

void BM_Int32_Mixed(benchmark::State& state) { Typed<int64_t>(state, u"(a + 3) * b - 7 div 2", true); }
void BM_Extended_Mixed(benchmark::State& state) { Typed<double>(state, u"(x + 3) * b - 7 div 2", true); }
void BM_Int32_AddMul_Specialized(benchmark::State& state) { Typed<int64_t>(state, u"a + b * c", true); }
void BM_Int32_AddMul_Generic(benchmark::State& state) { Typed<int64_t>(state, u"va + vb * vc", true); }
void BM_Int32_AddMul_Specialized_Boxed(benchmark::State& state) { Boxed(state, u"a + b * c"); }
void BM_Int32_AddMul_Generic_Boxed(benchmark::State& state) { Boxed(state, u"va + vb * vc"); }

// Parse, build and bind once per iteration, for comparison with the evaluation.
void BM_Int32_Mixed_ParseAndBind(benchmark::State& state)
{
    TScope s;
    for (auto _ : state) benchmark::DoNotOptimize(s.E.Bind(u"(a + 3) * b - 7 div 2", true));
}

}  // namespace

BENCHMARK(BM_Int32_Mixed);
BENCHMARK(BM_Extended_Mixed);
BENCHMARK(BM_Int32_AddMul_Specialized)->Iterations(10'000'000);
BENCHMARK(BM_Int32_AddMul_Generic)->Iterations(10'000'000);
BENCHMARK(BM_Int32_AddMul_Specialized_Boxed);
BENCHMARK(BM_Int32_AddMul_Generic_Boxed);
BENCHMARK(BM_Int32_Mixed_ParseAndBind);
