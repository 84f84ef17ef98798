// The DOM's load and xml of a generated 10 MB document against a bare
// libxml2 parse and serialisation of the same bytes, in MB/s, with the heap
// the loaded tree takes ("tree_MB"); the SAX reader parsing the same bytes
// into the XML writer (compare XmlParse's script reader); loadXML and xml
// evaluated through the bindings, with the process's peak resident size so
// far ("maxrss_MB", each benchmark run alone for its own figure).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/MsXmlTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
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

// The process's peak resident size, in MB.
double PeakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SaxIntoWriter(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    const std::string& text = Document();
    for (auto _ : state) {
        IPtr<ISAXXMLReader> reader = CoSAXXMLReader60::Create();
        IPtr<IMXWriter> writer = CoMXXMLWriter60::Create();
        reader->putContentHandler(writer.Query<ISAXContentHandler>().get());
        IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{text}));
        if (reader->parse(Com::OleVariant(stream)) != Rtl::S_OK) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(writer->Get_output());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SaxIntoWriter)->Unit(benchmark::kMillisecond);

// Doc.loadXML(T) and Doc.xml compiled as a script compiles them.
struct TBindingScript {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    Utils::TResultCache Values[2]{};
    Utils::PResultCache Slots[2] = {&Values[0], &Values[1]};

    TBindingScript()
    {
        Platform::Msxml::RegisterMsxmlClasses();
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
        Register.AddLocal(u"Doc", &Slots[0],
                          static_cast<IdentReg::PRegistrationBaseRecord>(
                              Cache.GetIXMLDOMDocument3(&IdentReg::TypeInfoIXMLDOMDocument3)),
                          Utils::TProviderResults{Utils::sOk});
        Register.AddLocal(u"T", &Slots[1], nullptr, Utils::TProviderResults{Utils::sOk});
        Utils::SetInterface(Values[0].RecValue, IPtr<Rtl::IInterface>(CoDOMDocument60::Create()));
        Values[0].RecValueStatus = Utils::sOk;
        Utils::SetUnicodeString(Values[1].RecValue, Rtl::FromUtf8(Document()));
        Values[1].RecValueStatus = Utils::sOk;
    }
    ~TBindingScript()
    {
        Utils::ClearResultCache(Values[0]);
        Utils::ClearResultCache(Values[1]);
    }
    IPtr<Utils::IValueProvider> Compile(const Rtl::UnicodeString& Text)
    {
        return Register.GetEvaluatedCode(Text, CodeEval::grExpression, CodeEval::esGetValue)
            ->GetValueProvider(true, Utils::bxVariant);
    }
};

void BM_BindingLoadXml(benchmark::State& state)
{
    TBindingScript script;
    const auto load = script.Compile(u"Doc.loadXML(T)");
    for (auto _ : state) {
        bool loaded = false;
        if (load->GetValue(loaded) != Utils::sOk || !loaded) state.SkipWithError("loadXML failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
    state.counters["maxrss_MB"] = PeakResidentMB();
}
BENCHMARK(BM_BindingLoadXml)->Unit(benchmark::kMillisecond);

void BM_BindingXml(benchmark::State& state)
{
    TBindingScript script;
    bool loaded = false;
    script.Compile(u"Doc.loadXML(T)")->GetValue(loaded);
    const auto xml = script.Compile(u"Doc.xml");
    for (auto _ : state) {
        Rtl::UnicodeString text;
        benchmark::DoNotOptimize(xml->GetValue(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
    state.counters["maxrss_MB"] = PeakResidentMB();
}
BENCHMARK(BM_BindingXml)->Unit(benchmark::kMillisecond);

}  // namespace
