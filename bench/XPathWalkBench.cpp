// The walk over every node a query selects that howto.md recommends, over
// 16,000 and 64,000 tools of which one in ten is a cutting one (the counter
// per_tool is the time of one tool; the sizes show whether the growth is
// linear): "next" steps from the node found with following-sibling::tool[1]
// and tests the kind on the node, "filtered" with the step the guide once
// recommended, following-sibling::tool[@kind='cutting'][1], which collects
// every following sibling at every step. "peer" is python3's ElementTree
// walking the same document (its walk alone, in the child's processor time).
// Pinned to one core:
//   taskset -c 7 tessaloom-bench --benchmark_filter=GuideWalk
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "Platform/Msxml/Msxml.h"

extern char** environ;

using namespace Com::TypeLibs;
using Rtl::IPtr;

namespace {

std::string Tools(int64_t Count)
{
    std::string text = "<tools>";
    for (int64_t i = 0; i < Count; ++i)
        text += std::string("<tool kind='") + (i % 10 == 3 ? "cutting" : "joining") + "'>t" + std::to_string(i) + "</tool>";
    return text + "</tools>";
}

// The cutting tools the walk found, one in ten.
int64_t Walk(IXMLDOMDocument3& Doc, bool Filtered)
{
    int64_t found = 0;
    if (Filtered) {
        for (IPtr<IXMLDOMNode> n = Doc.selectSingleNode(u"/tools/tool[@kind='cutting'][1]"); n;
             n = n->selectSingleNode(u"following-sibling::tool[@kind='cutting'][1]"))
            ++found;
        return found;
    }
    for (IPtr<IXMLDOMNode> n = Doc.selectSingleNode(u"/tools/tool[1]"); n; n = n->selectSingleNode(u"following-sibling::tool[1]"))
        if (Com::VarToStr(n.Query<IXMLDOMElement>()->getAttribute(u"kind")) == u"cutting") ++found;
    return found;
}

void GuideWalk(benchmark::State& state, bool Filtered)
{
    Platform::Msxml::RegisterMsxmlClasses();
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    if (!doc->loadXML(Rtl::FromUtf8(Tools(state.range(0))))) return state.SkipWithError("load failed");
    for (auto _ : state)
        if (Walk(*doc, Filtered) != state.range(0) / 10) state.SkipWithError("wrong count");
    state.counters["per_tool"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(GuideWalk, next, false)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GuideWalk, filtered, true)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

// python3 parses the file and prints the processor time of its walk and the
// tools it found; false when it could not run.
bool RunPython(const std::string& Path, double& Seconds, int64_t& Found)
{
    const char* script = "import sys, time, xml.etree.ElementTree as E\n"
                         "root = E.parse(sys.argv[1]).getroot()\n"
                         "start = time.process_time()\n"
                         "n = sum(1 for t in root.iter('tool') if t.get('kind') == 'cutting')\n"
                         "print(time.process_time() - start, n)\n";
    const std::string out = Path + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* args[] = {"python3", "-c", script, Path.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream(out) >> Seconds >> Found;
    return true;
}

void GuideWalkPeer(benchmark::State& state)
{
    static const TBenchDir dir("tl-walkbench");
    const std::string path = dir.File("tools" + std::to_string(state.range(0)) + ".xml");
    std::ofstream(path, std::ios::binary) << Tools(state.range(0));
    double total = 0;
    for (auto _ : state) {
        double seconds = 0;
        int64_t found = 0;
        if (!RunPython(path, seconds, found) || found != state.range(0) / 10) return state.SkipWithError("python3 failed");
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["per_tool"] = benchmark::Counter(total / static_cast<double>(state.iterations() * state.range(0)));
}
BENCHMARK(GuideWalkPeer)->Arg(16000)->Arg(64000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
