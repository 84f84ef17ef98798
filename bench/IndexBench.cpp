// Index.MapValue then Index.FindValue over 1,000,000 Int64 keys in a
// TMappingInt64ToInt64, as a script runs them (two ForLoops, one command
// each), against the same calls made directly on the index with providers
// compiled as a script compiles them over a local the loop sets. A third
// program runs the two loops without commands, to show the loop's share.
// Times are per command (two million commands a run). The same two loops
// over numbered text keys ("key1".."keyN") in a caseless text mapping run
// at two sizes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "CodeEval/CodeParserTypes.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ProgramLoaderParts.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecIndexes.h"

using namespace Quorl;
using Rtl::IPtr;

namespace {

constexpr int kKeys = 1000000;

std::string Program(bool WithCommands, int Keys = kKeys, bool TextKeys = false)
{
    const std::string keys = std::to_string(Keys);
    const std::string mapping = TextKeys ? "TMappingCaseInSensitiveUnicodeStringToInt64" : "TMappingInt64ToInt64";
    const std::string key = TextKeys ? "&apos;key&apos; + IntToStr(I)" : "I";
    return "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
           " xmlns:i='urn:schemas-qel-quorling-index'>"
           "<Variables><Variable Identifier='O' Type='TObject'/><Variable Identifier='V' Type='Int64'/>"
           "<Variable Identifier='K' Type='Int64'/></Variables><Block>"
           "<Execute Statement='O := " + mapping + ".Create'/>"
           "<ForLoop Indexer='I' From='1' To='" + keys + "'>" +
           (WithCommands ? "<i:Index.MapValue Index='O' Key='" + key + "' Value='I'/>" : "") +
           "</ForLoop><ForLoop Indexer='I' From='1' To='" + keys + "'>" +
           (WithCommands ? "<i:Index.FindValue Index='O' Key='" + key + "' Value='V'/>" : "") +
           "</ForLoop><Execute Statement='O.Free'/></Block></p:Program>";
}

// Loads the program once with the loader the tests make, runs it per iteration.
void RunScript(benchmark::State& state, bool WithCommands, int Keys = kKeys, bool TextKeys = false)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "indexbenchXXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "program.xml") << Program(WithCommands, Keys, TextKeys);
    loaderparts::TProgramLoaderParts parts;
    parts.Start(nullptr, [](IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Types) {
        CodeUnits::RegisterCodeUnits(Register, Types);
    });
    parts.Loader->Load(Rtl::FromUtf8((dir / "program.xml").string()), Rtl::FromUtf8(dir.string()), parts.Output);
    for (auto _ : state) {
        TProcessThread thread(false, parts.Output.RecProgram);
        if (!thread.WaitFor(600000) || thread.FatalExceptionObject()) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    parts.Stop();
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * 2 * Keys);
}

void BM_ScriptMapThenFind1M(benchmark::State& state) { RunScript(state, true); }
void BM_ScriptLoopsOnly1M(benchmark::State& state) { RunScript(state, false); }
void BM_ScriptMapThenFindTextKeys(benchmark::State& state) { RunScript(state, true, int(state.range(0)), true); }

// The providers a script compiles for Key='I' and Value='I' over an Int64
// local, and the local FindValue writes.
void BM_DirectMapThenFind1M(benchmark::State& state)
{
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration types;
    IdentReg::TIdentifierRegister reg(nullptr);
    reg.SetSTR(&types);
    CodeUnits::RegisterCodeUnits(reg, types);
    Utils::TResultCache counter{}, found{};
    Utils::PResultCache counterSlot = &counter, foundSlot = &found;
    reg.AddLocal(u"I", &counterSlot, reg.GetDataTypeInfo(u"Int64"), Utils::TProviderResults{Utils::sOk});
    IPtr<Utils::IValueProvider> key =
        reg.GetEvaluatedCode(u"I", CodeEval::grExpression, CodeEval::esGetValue)->GetValueProvider(true, Utils::bxVariant);
    counter.RecValueStatus = Utils::sOk;
    for (auto _ : state) {
        Utils::TMappingInt64ToInt64 index;
        for (int64_t i = 1; i <= kKeys; ++i) {
            Utils::SetInt64(counter.RecValue, i);
            index.MapValue(*key, *key, nullptr, {});
        }
        for (int64_t i = 1; i <= kKeys; ++i) {
            Utils::SetInt64(counter.RecValue, i);
            benchmark::DoNotOptimize(index.FindValue(*key, &foundSlot, {}));
        }
    }
    Utils::ClearResultCache(found);
    state.SetItemsProcessed(state.iterations() * 2 * kKeys);
}

}  // namespace

BENCHMARK(BM_ScriptMapThenFind1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScriptLoopsOnly1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScriptMapThenFindTextKeys)->Arg(256000)->Arg(1024000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DirectMapThenFind1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
