// The DOM's load and xml of a generated 10 MB document against a bare
// libxml2 parse and serialisation of the same bytes, in MB/s, with the heap
// the loaded tree takes ("tree_MB").
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>

#include <algorithm>
#include <string>

#include "Platform/Msxml/Msxml.h"
#include "Rtl/Strings.h"
#include "support/MemoryStream.h"

using namespace Com::TypeLibs;

namespace {

const std::string& Document()
{
    static const std::string text = [] {
        std::string s = "<catalog xmlns='urn:c' xmlns:m='urn:m'>";
        for (int i = 0; s.size() < 10 * 1024 * 1024; ++i)
            s += "<item id='" + std::to_string(i) + "' m:kind='book'><title>Title number " + std::to_string(i) +
                 " \xc3\xa9\xe2\x82\xac</title><m:price>" + std::to_string(i % 97) + ".50</m:price><note/></item>";
        return s + "</catalog>";
    }();
    return text;
}

// Heap in use, in MB.
double ResidentMB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void BM_DomLoad(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    const std::string& text = Document();
    double tree = 0;
    for (auto _ : state) {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        const double before = ResidentMB();
        IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{text}));
        if (!doc->load(Com::OleVariant(stream))) state.SkipWithError("load failed");
        tree = ResidentMB() - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["tree_MB"] = tree;
}
BENCHMARK(BM_DomLoad)->Unit(benchmark::kMillisecond);

void BM_BareLoad(benchmark::State& state)
{
    const std::string& text = Document();
    double tree = 0;
    for (auto _ : state) {
        const double before = ResidentMB();
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NODICT);
        tree = ResidentMB() - before;
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["tree_MB"] = tree;
}
BENCHMARK(BM_BareLoad)->Unit(benchmark::kMillisecond);

void BM_DomXml(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    doc->loadXML(Rtl::FromUtf8(Document()));
    for (auto _ : state) benchmark::DoNotOptimize(doc->Get_xml());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_DomXml)->Unit(benchmark::kMillisecond);

void BM_BareXml(benchmark::State& state)
{
    xmlDocPtr doc = xmlReadMemory(Document().data(), static_cast<int>(Document().size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NODICT);
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(doc, &out, &size, "UTF-8");
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_BareXml)->Unit(benchmark::kMillisecond);

}  // namespace
