// Node lists and sibling walks over 1e3, 1e4 and 1e5 children (time per
// child stays flat: item(i) reads a vector the list keeps), and the cost of
// N.nodeName evaluated through its binding, to set against the fake dual
// property of ComBindingBench.
#include <benchmark/benchmark.h>

#include <string>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/MsXmlTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Msxml/Msxml.h"
#include "HeapCounting.h"

using namespace Com::TypeLibs;
using Rtl::IPtr;

namespace {

// Builds a root with Count empty children: 2 gives <r><c/><c/></r>. The classes are registered
// here because Create needs them, so a benchmark can call this first.
IPtr<IXMLDOMDocument3> Children(int64_t Count)
{
    Platform::Msxml::RegisterMsxmlClasses();
    std::u16string text = u"<r>";
    for (int64_t i = 0; i < Count; ++i) text += u"<c/>";
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    doc->loadXML(text + u"</r>");
    return doc;
}

void ItemLoop(benchmark::State& state)
{
    IPtr<IXMLDOMDocument3> doc = Children(state.range(0));
    // The list is fetched once and kept for all iterations, so what it stores for access by index
    // is reused.
    IPtr<IXMLDOMNodeList> list = doc->Get_documentElement()->Get_childNodes();
    // The length is read once per pass. Each item comes back as a counted reference that is
    // released at once, which is part of the time per child.
    for (auto _ : state)
        for (int32_t i = 0, n = list->Get_length(); i < n; ++i) benchmark::DoNotOptimize(list->Get_item(i));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ItemLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void NextSiblingWalk(benchmark::State& state)
{
    IPtr<IXMLDOMDocument3> doc = Children(state.range(0));
    // Assigning to n releases the node just visited and holds the next one; a null sibling after
    // the last child ends the walk.
    for (auto _ : state)
        for (IPtr<IXMLDOMNode> n = doc->Get_documentElement()->Get_firstChild(); n; n = n->Get_nextSibling())
            benchmark::DoNotOptimize(n.get());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NextSiblingWalk)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// N.nodeName compiled as a script compiles it, over a node variable.
void NodeNameBinding(benchmark::State& state)
{
    IdentReg::TIdentifierRegister reg{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
    reg.SetSTR(&cache);
    CodeUnits::RegisterCodeUnits(reg, cache);
    IPtr<IXMLDOMDocument3> doc = Children(1);
    Utils::TResultCache value{};
    // The register keeps a path to the value through this slot, so slot and value must outlive the
    // compiled call. That is also why the value may be set after AddLocal, as long as it is there
    // before the first evaluation.
    Utils::PResultCache slot = &value;
    reg.AddLocal(u"N", &slot,
                 static_cast<IdentReg::PRegistrationBaseRecord>(cache.GetIXMLDOMNode(&IdentReg::TypeInfoIXMLDOMNode)),
                 Utils::TProviderResults{Utils::sOk});
    // The variable holds the root element, so each evaluation yields the name "r".
    Utils::SetInterface(value.RecValue, IPtr<Rtl::IInterface>(doc->Get_documentElement()));
    value.RecValueStatus = Utils::sOk;
    const auto call = reg.GetEvaluatedCode(u"N.nodeName", CodeEval::grExpression, CodeEval::esGetValue)
                          ->GetValueProvider(true, Utils::bxVariant);
    // Taken after compiling, so the allocations of parsing and binding stay out of the count per
    // evaluation.
    const long before = gAllocations.load();
    for (auto _ : state) {
        // A new string in each iteration, so no buffer is carried over and any allocation for the
        // result is counted every time.
        Rtl::UnicodeString name;
        benchmark::DoNotOptimize(call->GetValue(name));
    }
    state.counters["allocs"] = double(gAllocations.load() - before) / double(state.iterations());
    // Releases the variable's reference to the root element.
    Utils::ClearResultCache(value);
}
BENCHMARK(NodeNameBinding);

}  // namespace
