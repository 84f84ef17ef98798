// Loading a generated program of about 50,000 elements from disk, split into
// its two big costs: reading the XML (the SAX reader alone, every event
// ignored) and compiling the expressions and statements the program holds
// (the same texts through the identifier register, as the loaders compile
// them). The full load through TProgramLoader gives the total; what the
// other two leave of it is the loaders' own work. Rates are elements per
// second for the reading and the load, and expressions per second for the
// compilation. Then bench/peers.sh's two load programs (80,000 report lines,
// and 60,000 commands holding real expressions, that never run): their load
// and free against reading their XML alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/ScriptLoader.h"
#include "Rtl/Strings.h"
#include "Xml/SAXReader.h"
#include "support/MemoryStream.h"

using namespace Quorl;
using Rtl::HRESULT;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

constexpr int kElements = 50000;

struct TCode {
    UnicodeString Text;
    bool Statement;
};

// One loop of eleven elements with ten compiled texts, repeated.
struct TGenerated {
    std::string Document;
    int Elements = 0;
    std::vector<TCode> Code;

    TGenerated()
    {
        Document =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<p:Program xmlns:p=\"urn:schemas-qel-scriptingpackages\" xmlns=\"urn:schemas-qel-quorling\"\n"
            "           xmlns:r=\"urn:schemas-qel-quorling-report\">\n"
            "  <Variables>\n"
            "    <Variable Identifier=\"N\" Type=\"Integer\" Init=\"0\"/>\n"
            "    <Variable Identifier=\"S\" Type=\"string\" Init=\"'a'\"/>\n"
            "  </Variables>\n"
            "  <Block>\n";
        Elements = 5;
        while (Elements + 11 <= kElements) {
            Document +=
                "    <ForLoop Indexer=\"I\" From=\"1\" To=\"N + 3\">\n"
                "      <Execute Statement=\"N := N + I * 2\"/>\n"
                "      <WhileLoop Expression=\"N &lt; 10\"><Execute Statement=\"N := N + 1\"/></WhileLoop>\n"
                "      <Choose>\n"
                "        <When Expression=\"(I mod 2) = 0\"><r:Reporter.Information Text=\"S + 'even'\"/></When>\n"
                "        <Otherwise><r:Reporter.Error Text=\"S\"/></Otherwise>\n"
                "      </Choose>\n"
                "      <ConditionalBlock Expression=\"(N &gt; 3) and (S &lt;&gt; '')\">"
                "<Execute Statement=\"S := S + 'x'\"/></ConditionalBlock>\n"
                "    </ForLoop>\n";
            Elements += 11;
            for (const char16_t* e : {u"1", u"N + 3", u"N < 10", u"(I mod 2) = 0", u"S + 'even'", u"S",
                                      u"(N > 3) and (S <> '')"})
                Code.push_back({e, false});
            for (const char16_t* s : {u"N := N + I * 2", u"N := N + 1", u"S := S + 'x'"}) Code.push_back({s, true});
        }
        Document += "  </Block>\n</p:Program>\n";
    }
};

const TGenerated& Generated()
{
    static const TGenerated g;
    return g;
}

// Counts the elements and ignores everything else.
class TCountingHandler : public Xml::ISAXContentHandler {
public:
    int Elements = 0;
    HRESULT putDocumentLocator(Xml::ISAXLocator*) override { return Rtl::S_OK; }
    HRESULT startDocument() override { return Rtl::S_OK; }
    HRESULT endDocument() override { return Rtl::S_OK; }
    HRESULT startPrefixMapping(const Rtl::Char*, int32_t, const Rtl::Char*, int32_t) override { return Rtl::S_OK; }
    HRESULT endPrefixMapping(const Rtl::Char*, int32_t) override { return Rtl::S_OK; }
    HRESULT startElement(const Rtl::Char*, int32_t, const Rtl::Char*, int32_t, const Rtl::Char*, int32_t,
                         Xml::ISAXAttributes&) override
    {
        ++Elements;
        return Rtl::S_OK;
    }
    HRESULT endElement(const Rtl::Char*, int32_t, const Rtl::Char*, int32_t, const Rtl::Char*, int32_t) override
    {
        return Rtl::S_OK;
    }
    HRESULT characters(const Rtl::Char*, int32_t) override { return Rtl::S_OK; }
    HRESULT ignorableWhitespace(const Rtl::Char*, int32_t) override { return Rtl::S_OK; }
    HRESULT processingInstruction(const Rtl::Char*, int32_t, const Rtl::Char*, int32_t) override { return Rtl::S_OK; }
    HRESULT skippedEntity(const Rtl::Char*, int32_t) override { return Rtl::S_OK; }
};

void BM_ReadXml(benchmark::State& state)
{
    const TGenerated& g = Generated();
    for (auto _ : state) {
        TCountingHandler handler;
        Xml::TSAXReader reader;
        reader.putContentHandler(&handler);
        IPtr<Rtl::ISequentialStream> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{g.Document}));
        if (reader.parse(stream.get()) != Rtl::S_OK || handler.Elements != g.Elements) {
            state.SkipWithError("the generated document does not read");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * g.Elements);
}

// The program's variables and the loop's indexer as locals of one register.
struct TCompileScope {
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    TIdentifierRegister Register{nullptr};
    Utils::TResultCache N, S, I;
    Utils::PResultCache PN = &N, PS = &S, PI = &I;

    TCompileScope()
    {
        Register.SetSTR(&Types);
        const Utils::TProviderResults ok{Utils::sOk};
        Register.AddLocal(u"N", &PN, Register.GetDataTypeInfo(u"Integer"), ok);
        Register.AddLocal(u"S", &PS, Register.GetDataTypeInfo(u"string"), ok);
        Register.AddLocal(u"I", &PI, Register.GetDataTypeInfo(u"Integer"), ok);
    }
};

void BM_CompileCode(benchmark::State& state)
{
    const TGenerated& g = Generated();
    TCompileScope scope;
    for (auto _ : state) {
        for (const TCode& code : g.Code) {
            IPtr<CodeEval::ICodeElementServices> services = scope.Register.GetEvaluatedCode(
                code.Text, code.Statement ? CodeEval::grStatement : CodeEval::grExpression,
                code.Statement ? CodeEval::esExecute : CodeEval::esGetValue);
            if (code.Statement)
                benchmark::DoNotOptimize(services->GetProcessItem(false));
            else
                benchmark::DoNotOptimize(services->GetValueProvider(false, Utils::bxVariant));
            services->Release();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g.Code.size()));
}

// Loads Document from a file again and again, with the program's freeing
// inside the measure or outside it; with Units, the run-time library's
// names are known, as they are to the program.
void LoadRepeatedly(benchmark::State& state, const std::string& Document, bool FreeMeasured, bool Units = false)
{
    const TBenchDir dir("scriptloadbench");
    std::ofstream(dir.File("program.xml")) << Document;

    TTaskAllocaters allocaters;
    allocaters.Initialize();
    {
        IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration types;
        TIdentifierRegister global(nullptr);
        global.SetSTR(&types);
        if (Units) CodeUnits::RegisterCodeUnits(global, types);
        TScriptLoaderServices services;
        services.RecTaskAllocaters = &allocaters;
        services.RecProcessBlockInitializer =
            IPtr<Loaders::IProcessBlockInitializer>(new TDefaultProcessBlockInitializer(nullptr));
        services.RecGlobalIdentifierRegister = &global;
        services.RecSTR = &types;
        TProgramLoader loader(services);
        loader.Init();
        const UnicodeString file = Rtl::FromUtf8(dir.File("program.xml"));
        const UnicodeString base = Rtl::FromUtf8(dir.Dir.string());
        for (auto _ : state) {
            TProgramOutput output;
            loader.Load(file, base, output);
            if (!output.RecProgram) {
                state.SkipWithError("no program");
                break;
            }
            if (!FreeMeasured) state.PauseTiming();
            output = {};
            if (!FreeMeasured) state.ResumeTiming();
        }
    }
    allocaters.Finalize();
}

void BM_LoadProgram(benchmark::State& state)
{
    const TGenerated& g = Generated();
    LoadRepeatedly(state, g.Document, false);
    state.SetItemsProcessed(state.iterations() * g.Elements);
}

// The load of bench/peers.sh: 80,000 report lines in a block that never
// runs, about 5 MB. Loading and freeing the program, as a run that ends
// after its load does, against reading the XML alone.
const std::string& ReportLinesDocument()
{
    static const std::string document = [] {
        std::string d = "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
                        "xmlns:r='urn:schemas-qel-quorling-report'>\n<Block>\n<ConditionalBlock Expression=\"1 = 2\">\n";
        char line[96];
        for (int i = 1; i <= 80000; ++i) {
            std::snprintf(line, sizeof line, "  <r:Reporter.Information Text=\"'Report line %05d never runs'\"/>\n", i);
            d += line;
        }
        return d + "</ConditionalBlock>\n</Block>\n</p:Program>\n";
    }();
    return document;
}

// Reads Document's XML again and again, every event ignored.
void ReadRepeatedly(benchmark::State& state, const std::string& Document)
{
    for (auto _ : state) {
        TCountingHandler handler;
        Xml::TSAXReader reader;
        reader.putContentHandler(&handler);
        IPtr<Rtl::ISequentialStream> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{Document}));
        if (reader.parse(stream.get()) != Rtl::S_OK) {
            state.SkipWithError("the document does not read");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(Document.size()));
}

void BM_ReadReportLinesXml(benchmark::State& state) { ReadRepeatedly(state, ReportLinesDocument()); }

void BM_LoadReportLines(benchmark::State& state)
{
    LoadRepeatedly(state, ReportLinesDocument(), true);
    state.SetBytesProcessed(state.iterations() * int64_t(ReportLinesDocument().size()));
}

// The expressions row of bench/peers.sh: about 5 MB of commands whose
// attributes hold the expressions real scripts hold (concatenations, calls
// with several arguments, comparisons, members, Boolean conditions), in a
// block that never runs; loaded and freed, against reading its XML alone.
const std::string& ExpressionsDocument()
{
    static const std::string document = [] {
        std::string d = "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
                        "xmlns:r='urn:schemas-qel-quorling-report'>\n<Variables>\n"
                        "  <Variable Identifier=\"L\" Type=\"TStringList\"/>\n"
                        "  <Variable Identifier=\"I\" Type=\"Integer\" Init=\"0\"/>\n"
                        "  <Variable Identifier=\"N\" Type=\"Int64\" Init=\"0\"/>\n"
                        "  <Variable Identifier=\"S\" Type=\"string\" Init=\"''\"/>\n"
                        "  <Variable Identifier=\"B\" Type=\"Boolean\" Init=\"False\"/>\n"
                        "</Variables>\n<Block>\n<ConditionalBlock Expression=\"1 = 2\">\n";
        char round[640];
        for (int k = 1; k <= 12000; ++k) {
            std::snprintf(round, sizeof round,
                          "  <r:Reporter.Information Text=\"'Line %d: ' + IntToStr(I + %d) + ' of ' + S\"/>\n"
                          "  <r:Reporter.Error Text=\"Format('%%d of %%d: %%s (%d)', I, L.Count, L.Strings[I mod %d])\"/>\n"
                          "  <ConditionalBlock Expression=\"(I &gt; %d) and (S &lt;&gt; '') or not B\">"
                          "<Execute Statement=\"N := N + I * %d\"/></ConditionalBlock>\n"
                          "  <Execute Statement=\"S := Copy(S, 1, %d) + UpperCase(L.Names[0]) + "
                          "IfElse(N &gt;= %d, 'high', 'low')\"/>\n",
                          k, k, k, k % 7 + 2, k, k % 97 + 1, k % 13 + 1, k);
            d += round;
        }
        return d + "</ConditionalBlock>\n</Block>\n</p:Program>\n";
    }();
    return document;
}

void BM_ReadExpressionsXml(benchmark::State& state) { ReadRepeatedly(state, ExpressionsDocument()); }

void BM_LoadExpressions(benchmark::State& state)
{
    LoadRepeatedly(state, ExpressionsDocument(), true, true);
    state.SetBytesProcessed(state.iterations() * int64_t(ExpressionsDocument().size()));
}

}  // namespace

BENCHMARK(BM_ReadExpressionsXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadExpressions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReportLinesXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadReportLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProgram)->Unit(benchmark::kMillisecond);
