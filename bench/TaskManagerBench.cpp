// Task runs over dependency graphs: a chain grown from its top, the same
// chain with every task a root, listed from the bottom up (each task's Init
// meets a required task with everything below it in place), stacked
// diamonds (two tasks per level, each requiring both of the next level) and
// a fan (one root requiring every task, each requiring one common task),
// and a root requiring every task of a chain, the chain running down from
// the first task listed or up from it.
// Each iteration is one whole run whose Init sections add the dependencies;
// the counter gives the links alive at the end of initialization.
#include <benchmark/benchmark.h>

#include <vector>

#include "Quorl/TaskManager.h"

using namespace Quorl;

namespace {

using TGraph = std::vector<std::vector<int>>;   // task -> the tasks it requires

class TGraphRun : public Rtl::TInterfacedObject, public ITaskExecuteEvents {
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    TGraphRun(TTaskManager& M, const TTaskAllocaters& A, const std::vector<PTaskClassRecord>& C, const TGraph& G,
              bool AllRoots)
        : FM(M), FA(A), FC(C), FG(G), FAllRoots(AllRoots) {}
    size_t Links = 0;

    void AddRootTasks() override
    {
        // All roots: the last task first, so that each one's Init finds its
        // required task initialized with all it needs.
        for (size_t i = FAllRoots ? FC.size() : 1; i-- > 0;) FM.AddRootTask(FM.GetTask(FC[i], nullptr), false);
    }
    void BeforeInit(bool&) override {}
    void TaskInit(PExecuteStateTaskRecord T, bool&) override
    {
        for (int r : FG[T->RecTaskClass->RecIndex]) FM.AddRequiredTask(T, FM.GetTask(FC[r], nullptr), true, dfkNoDelay);
    }
    void TaskAfterInit(PExecuteStateTaskRecord, bool&) override {}
    void AfterInit(bool&) override {}
    void Select(bool&) override
    {
        Links = FA.RecTaskLinkRecordAllocater->UsedRecords();
        FM.SetSelectedStateAll(true);
    }
    void BeforeExecute(bool&) override {}
    void TaskExecute(PExecuteStateTaskRecord, bool&) override {}
    void TaskFinalization(PExecuteStateTaskRecord, bool&) override {}
    void AfterExecute(bool&) override {}
    void RunFailed(const TFailedTasks&) override {}
    void Done() override {}

private:
    TTaskManager& FM;
    const TTaskAllocaters& FA;
    const std::vector<PTaskClassRecord>& FC;
    const TGraph& FG;
    bool FAllRoots;
};

void RunGraph(benchmark::State& State, const TGraph& G, bool AllRoots = false)
{
    TTaskAllocaters a;
    a.Initialize();
    {
        TTaskManager m(a);
        std::vector<PTaskClassRecord> classes;
        for (size_t i = 0; i < G.size(); ++i) classes.push_back(m.NewTaskClass());
        Rtl::IPtr<TGraphRun> run(new TGraphRun(m, a, classes, G, AllRoots));
        for (auto _ : State) m.ExecuteTasks(run.get());
        State.counters["tasks"] = double(G.size());
        State.counters["links"] = double(run->Links);
    }
    a.Finalize();
}

TGraph Chain(int N)
{
    TGraph g(N);
    for (int i = 0; i + 1 < N; ++i) g[i] = {i + 1};
    return g;
}

void BM_Chain(benchmark::State& State) { RunGraph(State, Chain(int(State.range(0)))); }
void BM_ChainOfRoots(benchmark::State& State) { RunGraph(State, Chain(int(State.range(0))), true); }

void BM_StackedDiamonds(benchmark::State& State)
{
    // Task 0 requires 1 and 2; tasks 2k+1 and 2k+2 each require 2k+3 and 2k+4.
    const int n = int(State.range(0));
    TGraph g(n);
    for (int i = 0; i < n; ++i) {
        const int level = i == 0 ? 0 : (i + 1) / 2;
        for (int r : {2 * level + 1, 2 * level + 2})
            if (r < n) g[i].push_back(r);
    }
    RunGraph(State, g);
}

void BM_Fan(benchmark::State& State)
{
    const int n = int(State.range(0));
    TGraph g(n);
    for (int i = 1; i + 1 < n; ++i) {
        g[0].push_back(i);
        g[i] = {n - 1};
    }
    RunGraph(State, g);
}

// Task 0 requires tasks 1..n-1, which form a chain: each requires the next
// (Down) or the one before (Up).
TGraph RootOverChain(int N, bool Down)
{
    TGraph g(N);
    for (int i = 1; i < N; ++i) {
        g[0].push_back(i);
        if (Down && i + 1 < N) g[i] = {i + 1};
        if (!Down && i > 1) g[i] = {i - 1};
    }
    return g;
}

void BM_RootOverChainDown(benchmark::State& State) { RunGraph(State, RootOverChain(int(State.range(0)), true)); }
void BM_RootOverChainUp(benchmark::State& State) { RunGraph(State, RootOverChain(int(State.range(0)), false)); }

}  // namespace

BENCHMARK(BM_RootOverChainDown)->Arg(12800)->Arg(51200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootOverChainUp)->Arg(12800)->Arg(51200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainOfRoots)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StackedDiamonds)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fan)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
