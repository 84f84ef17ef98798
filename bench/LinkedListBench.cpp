// LinkedList.MergeSort of 100,000 data objects by an Int64 field, as a
// script runs it: a program builds the list (keys from a linear
// congruential sequence) with LinkedList.LinkUp, sorts it or not, and frees
// the objects with LinkedList.Iterate. The sort's cost is what the sorting
// run takes beyond the building one. A third program counts the order tests
// through a script function and reports the count. The script runs on its
// own thread: the times are wall-clock times.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "Rtl/Strings.h"

using namespace Quorl;
using Rtl::IPtr;

namespace {

// Serves both as the ForLoop bound in the program text and as the item count given to the
// benchmark, so the two stay equal when it changes.
constexpr int kObjects = 100000;

// The last information line reported.
class TLastLineReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TLastLineReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    // Overwritten by each Information call, so after several runs it holds the line of the latest
    // one.
    std::string LastLine;
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, Rtl::UnicodeString Text, Utils::TMarkupKind) override { LastLine = Rtl::ToUtf8(Text); }
    void Error(int32_t, Rtl::UnicodeString) override {}
    void SetDefaultTarget(int32_t) override {}
    IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }
};

// Sort: the MergeSort element, or nothing.
std::string Program(const std::string& Sort)
{
    // Sort lands between the building loop and the freeing one, so an empty string leaves the same
    // program without the sort. K starts at 7 and each step brings it below 2147483648, so the
    // next product fits an Int64; the first key is (7 * 1103515245 + 12345) mod 2147483648 =
    // 1282168116. Less is declared in every variant, but Tests stays 0 unless the sort calls it.
    // The less-than signs are escaped because XML allows no bare one in an attribute value.
    return "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
           " xmlns:r='urn:schemas-qel-quorling-report' xmlns:l='urn:schemas-qel-quorling-linkedlist'>"
           "<Type><DataClass Identifier='Node'><Field Identifier='Key' Type='Int64'/>"
           "<Field Identifier='Next' Type='Node'/></DataClass></Type>"
           "<Variables><Variable Identifier='Head' Type='Node'/><Variable Identifier='Tail' Type='Node'/>"
           "<Variable Identifier='K' Type='Int64' Init='7'/><Variable Identifier='Tests' Type='Int64' Init='0'/></Variables>"
           "<Procedures><Function Identifier='Less' Type='Boolean'><Parameters><Parameter Identifier='A' Type='Node'/>"
           "<Parameter Identifier='B' Type='Node'/></Parameters><Block><Execute Statement='Tests := Tests + 1'/>"
           "<Exit Result='A.Key &lt;= B.Key'/></Block></Function></Procedures>"
           "<Block><ForLoop Indexer='I' From='1' To='" + std::to_string(kObjects) + "'>"
           "<Execute Statement='K := (K * 1103515245 + 12345) mod 2147483648'/>"
           "<l:LinkedList.LinkUp Head='Head' Tail='Tail' Item='Node.Create(K)' TailLinkStatement='Tail.Next := Item as Node'/>"
           "</ForLoop>" + Sort +
           "<l:LinkedList.Iterate Head='Head' ItemType='Node' RunningItem='R' Next='R.Next'><Free Expression='R'/>"
           "</l:LinkedList.Iterate><r:Reporter.Information Text=\"Format('%d', Tests)\"/></Block></p:Program>";
}

// Compares the keys in the attribute itself, so no script function call enters the sort's time;
// equal keys count as in order.
const std::string SortByKey =
    "<l:LinkedList.MergeSort ItemType='Node' Head='Head' Next='Item.Next' IsInOrder='ItemA.Key &lt;= ItemB.Key'"
    " LinkUp='ItemA.Next := ItemB'/>";
// Gives the same order as SortByKey but through Less, which adds one to Tests per call; those
// calls cost time, so this variant serves for its count and not for its speed.
const std::string SortCounting =
    "<l:LinkedList.MergeSort ItemType='Node' Head='Head' Next='Item.Next' IsInOrder='Less(ItemA, ItemB)'"
    " LinkUp='ItemA.Next := ItemB'/>";

// Loads Text once and runs it per iteration.
void RunProgram(benchmark::State& state, const std::string& Text, bool ReportCount)
{
    // mkdtemp writes the final name over the X characters, so it needs a buffer of its own that
    // can be changed.
    std::string pattern = (std::filesystem::temp_directory_path() / "linkedlistbenchXXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::filesystem::path dir = pattern;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(dir / "program.xml") << Text;
    // Declared outside the block below because the services keep a pointer to it: loader, program
    // and registers are gone before Finalize runs.
    TTaskAllocaters allocaters;
    allocaters.Initialize();
    {
        IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration types;
        TIdentifierRegister global(nullptr);
        global.SetSTR(&types);
        CodeUnits::RegisterCodeUnits(global, types);
        // The plain pointer is kept to read LastLine later; the reference in services keeps the
        // object alive, so it must not be used after services is gone.
        auto* reporter = new TLastLineReporter;
        TScriptLoaderServices services;
        services.RecTaskAllocaters = &allocaters;
        services.RecProcessBlockInitializer = IPtr<Loaders::IProcessBlockInitializer>(new TDefaultProcessBlockInitializer(nullptr));
        services.RecGlobalIdentifierRegister = &global;
        services.RecSTR = &types;
        services.RecReporter = IPtr<Utils::IMultiTargetReporter>(reporter);
        {
            TProgramLoader loader(services);
            loader.Init();
            TProgramOutput output;
            loader.Load(Rtl::FromUtf8((dir / "program.xml").string()), Rtl::FromUtf8(dir.string()), output);
            // Loading is finished here, so only running is timed, with a new thread per iteration
            // over the one loaded program.
            for (auto _ : state) {
                TProcessThread thread(false, output.RecProgram);
                // SkipWithError does not leave the loop by itself; break is used rather than
                // return so that the clean-up below still runs.
                if (!thread.WaitFor(600000) || thread.FatalExceptionObject()) {
                    state.SkipWithError("the program failed");
                    break;
                }
            }
            // Read after the loop, when the script thread has ended and can no longer write the
            // line.
            if (ReportCount) state.counters["order_tests"] = std::stod(reporter->LastLine);
        }
    }
    allocaters.Finalize();
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_BuildAndFree100k(benchmark::State& state) { RunProgram(state, Program(""), false); }
void BM_BuildSortAndFree100k(benchmark::State& state) { RunProgram(state, Program(SortByKey), false); }
void BM_CountOrderTests100k(benchmark::State& state) { RunProgram(state, Program(SortCounting), true); }

}  // namespace

// The work is done on the script's thread, so the CPU time of the benchmark thread, which mostly
// waits, would say little.
BENCHMARK(BM_BuildAndFree100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BuildSortAndFree100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// One iteration is enough for the count, since the key sequence starts from the same value in
// every run.
BENCHMARK(BM_CountOrderTests100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
