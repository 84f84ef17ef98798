// Loading generated documents of 10 and 100 MB (Arg: the size in MB) into
// the DOM from a stream, a file and a string, through the bindings as a
// script's Doc.loadXML(T), and through the SAX reader into a handler that
// only counts, in MB/s of CPU time, with the peak resident memory each load
// adds ("peak_MB"); the same file read by "xmllint --noout" (CPU time and
// peak of the child, less its peak on a one-element file) and parsed in the
// process as xmllint parses it. Then the DOM's xml of the 10 MB document
// against libxml2's serialisation and through the bindings (with the
// process's peak resident size so far, "maxrss_MB"), and the SAX reader
// writing into the XML writer (compare XmlParse's script reader). Run the
// loads pinned to one core:
//   taskset -c 7 tessaloom-bench --benchmark_filter='Load(File|Xml)?/'
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/MsXmlTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Msxml/Msxml.h"
#include "BenchSupport.h"
#include "Rtl/Strings.h"
#include "support/MemoryStream.h"

extern char** environ;

using namespace Com::TypeLibs;

namespace {

// A catalogue of MB megabytes, made once per size.
const std::string& Document(int64_t MB = 10)
{
    static std::map<int64_t, std::string> made;
    std::string& s = made[MB];
    if (s.empty()) {
        s = "<catalog xmlns='urn:c' xmlns:m='urn:m'>";
        for (int i = 0; s.size() < static_cast<size_t>(MB) << 20; ++i)
            s += "<item id='" + std::to_string(i) + "' m:kind='book'><title>Title number " + std::to_string(i) +
                 " \xc3\xa9\xe2\x82\xac</title><m:price>" + std::to_string(i % 97) + ".50</m:price><note/></item>";
        s += "</catalog>";
    }
    return s;
}

// The document of MB megabytes as a file.
std::string DocumentFile(int64_t MB)
{
    static const TBenchDir dir("tl-msxmlbench");
    const std::string path = dir.File("catalog" + std::to_string(MB) + ".xml");
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << Document(MB);
    return path;
}

void Report(benchmark::State& State, int64_t MB, double Peak)
{
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Document(MB).size()));
    State.counters["peak_MB"] = Peak / (1 << 20);
}

// Runs Load once per iteration, after Prepare (untimed); the peak is the
// highest any load reached.
template <class F, class P = void (*)()>
void MeasureLoads(benchmark::State& State, F&& Load, P&& Prepare = [] {})
{
    const int64_t mb = State.range(0);
    Document(mb);
    double peak = 0;
    for (auto _ : State) {
        State.PauseTiming();
        Prepare();
        const int64_t base = ResetPeak();
        State.ResumeTiming();
        if (!Load(mb)) State.SkipWithError("load failed");
        State.PauseTiming();
        peak = std::max(peak, static_cast<double>(StatusBytes("VmHWM") - base));
        State.ResumeTiming();
    }
    Report(State, mb, peak);
}

void BM_DomLoad(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    MeasureLoads(state, [](int64_t MB) {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{Document(MB)}));
        return doc->load(Com::OleVariant(stream));
    });
}
BENCHMARK(BM_DomLoad)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_DomLoadFile(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    const Rtl::UnicodeString path = Rtl::FromUtf8(DocumentFile(state.range(0)));
    MeasureLoads(state, [&](int64_t) {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        return doc->load(Com::OleVariant(path));
    });
}
BENCHMARK(BM_DomLoadFile)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_DomLoadXml(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    const Rtl::UnicodeString text = Rtl::FromUtf8(Document(state.range(0)));
    MeasureLoads(state, [&](int64_t) {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        return doc->loadXML(text);
    });
}
BENCHMARK(BM_DomLoadXml)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Counts the elements, to check that the parse saw them all.
class TCountingHandler : public Rtl::TInterfacedObject, public ISAXContentHandler {
    RTL_CLASS(TCountingHandler, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ISAXContentHandler)
public:
    int64_t Elements = 0;
    HRESULT putDocumentLocator(ISAXLocator*) override { return Rtl::S_OK; }
    HRESULT startDocument() override { return Rtl::S_OK; }
    HRESULT endDocument() override { return Rtl::S_OK; }
    HRESULT startPrefixMapping(const SaxChar*, int32_t, const SaxChar*, int32_t) override { return Rtl::S_OK; }
    HRESULT endPrefixMapping(const SaxChar*, int32_t) override { return Rtl::S_OK; }
    HRESULT startElement(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar*, int32_t,
                         ISAXAttributes*) override
    {
        ++Elements;
        return Rtl::S_OK;
    }
    HRESULT endElement(const SaxChar*, int32_t, const SaxChar*, int32_t, const SaxChar*, int32_t) override
    {
        return Rtl::S_OK;
    }
    HRESULT characters(const SaxChar*, int32_t) override { return Rtl::S_OK; }
    HRESULT ignorableWhitespace(const SaxChar*, int32_t) override { return Rtl::S_OK; }
    HRESULT processingInstruction(const SaxChar*, int32_t, const SaxChar*, int32_t) override { return Rtl::S_OK; }
    HRESULT skippedEntity(const SaxChar*, int32_t) override { return Rtl::S_OK; }
};

void BM_SaxLoad(benchmark::State& state)
{
    Platform::Msxml::RegisterMsxmlClasses();
    MeasureLoads(state, [](int64_t MB) {
        IPtr<ISAXXMLReader> reader = CoSAXXMLReader60::Create();
        IPtr<TCountingHandler> handler(new TCountingHandler());
        reader->putContentHandler(handler.get());
        IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{Document(MB)}));
        return reader->parse(Com::OleVariant(stream)) == Rtl::S_OK && handler->Elements > 0;
    });
}
BENCHMARK(BM_SaxLoad)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BareLoad(benchmark::State& state)
{
    const std::string path = DocumentFile(state.range(0));
    MeasureLoads(state, [&](int64_t) {
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_COMPACT | XML_PARSE_BIG_LINES);
        xmlFreeDoc(doc);
        return doc != nullptr;
    });
}
BENCHMARK(BM_BareLoad)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// "xmllint --noout Path" in a child, with its CPU time; false when it could
// not run or failed. Its peak resident size comes through GNU time when
// installed (0 when not): a child's own figure starts from the peak of the
// process that spawned it, so the spawner must be a small one.
bool RunXmllint(const std::string& Path, double& Seconds, int64_t& PeakKB)
{
    const std::string report = Path + ".peak";
    const bool timed = ::access("/usr/bin/time", X_OK) == 0;
    std::vector<const char*> args;
    if (timed) args = {"/usr/bin/time", "-f", "%M", "-o", report.c_str()};
    for (const char* a : {"xmllint", "--noout", Path.c_str()}) args.push_back(a);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, const_cast<char**>(args.data()), environ) != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const auto seconds = [](const timeval& T) { return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6; };
    Seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    PeakKB = 0;
    if (timed) std::ifstream(report) >> PeakKB;
    return true;
}

void BM_XmllintLoad(benchmark::State& state)
{
    const int64_t mb = state.range(0);
    const std::string path = DocumentFile(mb);
    double seconds = 0;
    int64_t idle = 0, peak = 0;
    if (!RunXmllint(DocumentFile(0), seconds, idle)) {
        state.SkipWithError("xmllint did not run (package libxml2-utils)");
        return;
    }
    for (auto _ : state) {
        int64_t kb = 0;
        if (!RunXmllint(path, seconds, kb)) state.SkipWithError("xmllint failed");
        state.SetIterationTime(seconds);
        peak = std::max(peak, kb - idle);
    }
    Report(state, mb, static_cast<double>(peak) * 1024);
}
BENCHMARK(BM_XmllintLoad)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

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

    explicit TBindingScript(int64_t MB = 10)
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
        Utils::SetUnicodeString(Values[1].RecValue, Rtl::FromUtf8(Document(MB)));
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
    TBindingScript script(state.range(0));
    const auto load = script.Compile(u"Doc.loadXML(T)"), empty = script.Compile(u"Doc.loadXML('<empty/>')");
    MeasureLoads(
        state,
        [&](int64_t) {
            bool loaded = false;
            return load->GetValue(loaded) == Utils::sOk && loaded;
        },
        [&] {
            bool loaded = false;
            empty->GetValue(loaded);
        });
}
BENCHMARK(BM_BindingLoadXml)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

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
