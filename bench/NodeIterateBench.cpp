// Node.IterateChilds over 100,000 child elements with 50 OnElement handlers
// of 10 declared attributes each (every element carries its handler's ten
// attributes): children handled per second, and the depth of the element
// index after loading ("tree_depth", at most ceil(log2(51)) = 6); beside it
// the bare DOM walk the command cannot avoid (each child's names and each
// attribute's names read once), as the measure of what dispatch and binding add.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CodeEval/ConstValueProviders.h"
#include "Platform/Msxml/Msxml.h"
#include "Quorl/ProcessItems/XmlProcessItems.h"
#include "Rtl/Strings.h"
#include "BenchSupport.h"

using namespace Com::TypeLibs;
using Quorl::ProcessItems::TNodeIterateChildsProcessItem;

namespace {

// Each handler name matches 100000 / 50 = 2000 children, and one pass covers 1,000,000 attributes.
constexpr int Children = 100000, Handlers = 50, Attributes = 10;

IPtr<IXMLDOMDocument3> Document(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    std::string text = "<r>";
    for (int i = 0; i < Children; ++i) {
        text += '<';
        // Element names repeat every 50 children, so child 51 has the same name as child 1. They
        // come from the same Numbered("e", ...) calls that name the handlers, which keeps every
        // child matched.
        text += Numbered("e", i % Handlers);
        for (int a = 0; a < Attributes; ++a) {
            text += ' ';
            text += Numbered("a", a);
            text += "='";
            text += std::to_string(a);
            text += '\'';
        }
        text += "/>";
    }
    text += "</r>";
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    if (!doc->loadXML(Rtl::FromUtf8(text))) state.SkipWithError("load failed");
    return doc;
}

void SetRate(benchmark::State& state)
{
    // kIsRate divides the total by the measured time; 10 iterations count as 1,000,000 children.
    state.counters["children/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * Children,
                                                      benchmark::Counter::kIsRate);
}

void BM_DomWalkOnly(benchmark::State& state)
{
    IPtr<IXMLDOMDocument3> doc = Document(state);
    IPtr<IXMLDOMNode> root(doc->Get_documentElement());
    // Summing the name lengths gives every read a used result, so the walk cannot be dropped as
    // dead code.
    size_t names = 0;
    for (auto _ : state) {
        for (IPtr<IXMLDOMNode> child = root->Get_firstChild(); child; child = child->Get_nextSibling()) {
            names += child->Get_namespaceURI().size() + child->Get_baseName().size();
            // The map is fetched anew for each child, and nextNode ends the inner loop with null
            // after the last attribute.
            IPtr<IXMLDOMNamedNodeMap> attributes = child->Get_attributes();
            while (IPtr<IXMLDOMNode> attribute = attributes->nextNode())
                names += attribute->Get_namespaceURI().size() + attribute->Get_baseName().size();
        }
    }
    benchmark::DoNotOptimize(names);
    SetRate(state);
}
BENCHMARK(BM_DomWalkOnly)->Unit(benchmark::kMillisecond);

void BM_NodeIterateChilds(benchmark::State& state)
{
    IPtr<IXMLDOMDocument3> doc = Document(state);
    IPtr<Utils::IValueProvider> root(
        new CodeEval::TInterfaceConstValueProvider(IPtr<Rtl::IInterface>(doc->Get_documentElement()).get()));

    // One cache for each handler's element and one for each of its attributes: 50 * 11 = 550.
    std::vector<Utils::TResultCache> caches(Handlers * (Attributes + 1));
    std::vector<Utils::PResultCache> slots(caches.size());
    // The slots point into caches, and the item is given addresses of slots, so neither vector may
    // be resized from here on.
    for (size_t i = 0; i < caches.size(); ++i) slots[i] = &caches[i];
    IPtr<TNodeIterateChildsProcessItem> item(new TNodeIterateChildsProcessItem(nullptr, root));
    size_t slot = 0;
    for (int h = 0; h < Handlers; ++h) {
        // Handler h takes slot h * 11 and its attributes the next ten; handler 2 has slot 22 and
        // its attributes 23 to 32.
        item->GetOnElementProcessItems(Rtl::FromUtf8(Numbered("e", h)), u"", false, &slots[slot++]);
        // The call names no element, so it has to come after its own handler's registration and
        // before the next one.
        for (int a = 0; a < Attributes; ++a) item->AddElementAttribute(Rtl::FromUtf8(Numbered("a", a)), u"", true, &slots[slot++]);
    }
    // Built once ahead of the loop, so the timing covers Execute alone and not the registration of
    // handlers.
    IPtr<Utils::IProcessItem> run = item->ProcessItemInt(nullptr);
    for (auto _ : state) run->Execute();
    SetRate(state);
    state.counters["tree_depth"] = item->ElementIndexDepth();
}
BENCHMARK(BM_NodeIterateChilds)->Unit(benchmark::kMillisecond);

}  // namespace
