// Whole programs loaded by the program loader and run on the script thread,
// the run alone timed: a For loop whose body is s := s + i mod 7 on Int64
// locals (the counter per_pass is the time of one pass), and a chain of
// tasks, each requiring the one before and reporting one line (per_task is
// the time of one task; the sizes show whether the growth is linear); and
// the start of an empty program: a fresh register and loader, the load and
// the run (allocs and peak_kb: what the start takes from the heap); a
// report's text built in a string variable one line at a time
// (per_append is the time of one S := S + ... step); a script function
// calling itself twice per call, Fib(22) (per_call is the time of one of its
// 57,313 calls: the argument, the frame, the body, the result).
// The programs are the ones bench/peers.sh gives the whole program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "CodeUnits/UnitsRegistration.h"
#include "HeapCounting.h"
#include "Quorl/Loaders/ProgramLoaderParts.h"

namespace {

const std::string kOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report'>\n";

// Counts the information lines and keeps the last one.
class TCountingReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TCountingReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    int64_t Lines = 0;
    Rtl::UnicodeString Last;
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, Rtl::UnicodeString Text, Utils::TMarkupKind) override
    {
        ++Lines;
        Last = Text;
    }
    void Error(int32_t, Rtl::UnicodeString) override {}
    void SetDefaultTarget(int32_t) override {}
    Rtl::IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }
};

// A loaded program, run as often as asked.
struct TLoadedProgram : loaderparts::TProgramLoaderParts {
    std::filesystem::path Dir;
    TCountingReporter* Reporter = new TCountingReporter();
    std::string Error;

    explicit TLoadedProgram(const std::string& Text)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "scriptrunbenchXXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Start(Rtl::IPtr<Utils::IMultiTargetReporter>(Reporter), CodeUnits::RegisterCodeUnits);
        std::ofstream(Dir / "program.xml") << Text;
        const auto failed = TestSupport::Raised([&] {
            Loader->Load(Rtl::FromUtf8((Dir / "program.xml").string()), Rtl::FromUtf8(Dir.string()), Output);
        });
        if (failed) Error = "load: " + loaderparts::Messages(failed.get());
    }
    ~TLoadedProgram()
    {
        Stop();
        std::filesystem::remove_all(Dir);
    }
    // Runs the program once; false (with Error set) when something escaped.
    bool Run()
    {
        Reporter->Lines = 0;
        Quorl::TProcessThread thread(false, Output.RecProgram);
        if (!thread.WaitFor(600000)) {
            Error = "the script thread did not end";
            return false;
        }
        if (auto failed = thread.FatalExceptionObject()) Error = "run: " + loaderparts::Messages(failed.get());
        return Error.empty();
    }
};

bool RunTimed(benchmark::State& State, TLoadedProgram& Program, int64_t Lines, const std::string& Last)
{
    if (!Program.Error.empty()) {
        State.SkipWithError(Program.Error.c_str());
        return false;
    }
    for (auto _ : State) {
        if (!Program.Run() || Program.Reporter->Lines != Lines || Rtl::ToUtf8(Program.Reporter->Last) != Last) {
            State.SkipWithError(Program.Error.empty() ? "wrong report" : Program.Error.c_str());
            return false;
        }
    }
    return true;
}

void BM_ScriptForLoop(benchmark::State& State)
{
    const int64_t passes = State.range(0);
    TLoadedProgram program(kOpen +
                           "<Variables><Variable Identifier='s' Type='Int64' Init='0'/></Variables>\n"
                           "<Block>\n"
                           "  <ForLoop Indexer='i' From='1' To='" + std::to_string(passes) + "'>"
                           "<Execute Statement='s := s + i mod 7'/></ForLoop>\n"
                           "  <r:Reporter.Information Text=\"Format('%d', s)\"/>\n"
                           "</Block>\n</p:Program>\n");
    int64_t sum = 0;
    for (int64_t i = 1; i <= passes; ++i) sum += i % 7;
    if (RunTimed(State, program, 1, std::to_string(sum)))
        State.counters["per_pass"] = benchmark::Counter(double(passes), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptForLoop)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptRecursiveFunction(benchmark::State& State)
{
    TLoadedProgram program(kOpen +
                           "<Procedures><FunctionHeader Identifier='Fib' Type='Int64'>"
                           "<Parameters><Parameter Identifier='N' Type='Int64'/></Parameters></FunctionHeader>"
                           "<Implementation Identifier='Fib'><Block>"
                           "<Execute Statement='Result := N'/><Exit Condition='N &lt; 2'/>"
                           "<Execute Statement='Result := Fib(N - 1) + Fib(N - 2)'/>"
                           "</Block></Implementation></Procedures>\n"
                           "<Block><r:Reporter.Information Text=\"Format('%d', Fib(22))\"/></Block>\n</p:Program>\n");
    if (RunTimed(State, program, 1, "17711"))
        State.counters["per_call"] = benchmark::Counter(57313, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptRecursiveFunction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptTaskChain(benchmark::State& State)
{
    const int64_t tasks = State.range(0);
    std::string text = kOpen + "<Procedures>\n";
    for (int64_t i = 1; i <= tasks; ++i) {
        text += "  <Task Identifier=\"T" + std::to_string(i) + "\">";
        if (i > 1) text += "<Init><Task.AddDependency Task=\"T" + std::to_string(i - 1) + "\"/></Init>";
        text += "<Block><r:Reporter.Information Text=\"'Task " + std::to_string(i) + "'\"/></Block></Task>\n";
    }
    text += "</Procedures>\n<Block><ExecuteTasks><Task Identifier=\"T" + std::to_string(tasks) +
            "\"/></ExecuteTasks></Block>\n</p:Program>\n";
    TLoadedProgram program(text);
    if (RunTimed(State, program, tasks, "Task " + std::to_string(tasks)))
        State.counters["per_task"] = benchmark::Counter(double(tasks), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptTaskChain)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptStringAppend(benchmark::State& State)
{
    const int64_t lines = State.range(0);
    TLoadedProgram program(kOpen +
                           "<Variables><Variable Identifier='S' Type='string' Init=\"''\"/></Variables>\n"
                           "<Block>\n"
                           "  <ForLoop Indexer='i' From='1' To='" + std::to_string(lines) + "'>"
                           "<Execute Statement=\"S := S + 'line ' + IntToStr(i) + ' of the report' + #10\"/></ForLoop>\n"
                           "  <r:Reporter.Information Text=\"Format('%d', Length(S))\"/>\n"
                           "</Block>\n</p:Program>\n");
    int64_t length = 0;
    for (int64_t i = 1; i <= lines; ++i) length += int64_t(std::to_string(i).size()) + 20;
    if (RunTimed(State, program, 1, std::to_string(length)))
        State.counters["per_append"] = benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptStringAppend)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyProgramStart(benchmark::State& State)
{
    const std::string text = kOpen + "<Block/>\n</p:Program>\n";
    const long allocations = gAllocations.load();
    int64_t peak = 0;
    for (auto _ : State) {
        const int64_t base = LiveBytes.load();
        PeakBytes.store(base);
        TLoadedProgram program(text);
        if (!program.Error.empty() || !program.Run()) {
            State.SkipWithError(program.Error.c_str());
            return;
        }
        peak = std::max(peak, PeakBytes.load() - base);
    }
    State.counters["allocs"] = double(gAllocations.load() - allocations) / double(State.iterations());
    State.counters["peak_kb"] = double(peak) / 1024;
}
BENCHMARK(BM_EmptyProgramStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
