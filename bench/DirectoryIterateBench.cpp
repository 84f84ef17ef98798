// A Directory.Iterate script over 100,000 files in 1,000 directories (its
// file block reads each entry's size and last-write time) against `find`
// reading the same metadata of the same tree; entries per second for both,
// measured in one run. Then MaskMatch on its own, over file names: texts
// per second and the heap allocations of a run once warm.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "CodeEval/BaseValueProviders.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ProgramLoaderParts.h"
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "Rtl/Strings.h"
#include "BenchSupport.h"
#include "HeapCounting.h"

// Handed to posix_spawnp below, so that find runs with the environment of this process.
extern char** environ;

namespace {

using namespace Quorl;
using Rtl::IPtr;
using Rtl::UnicodeString;

constexpr int Directories = 1000;
constexpr int FilesPerDirectory = 100;
// Each directory counts as an entry beside its files: 1000 * (100 + 1) = 101,000. The root does
// not end in .txt and is left out.
constexpr int64_t Entries = Directories * (FilesPerDirectory + 1);

// The tree: dNNN.txt/fNN.txt, made once and removed at exit. The
// directories match the pattern too, so that the walk enters them.
struct TTree {
    std::filesystem::path Path;
    TTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-dirbench-XXXXXX").string();
        // mkdtemp writes the random tail over the X's in place, so it needs the string's own
        // writable buffer.
        Path = ::mkdtemp(pattern.data());
        for (int d = 0; d < Directories; ++d) {
            const auto dir = Path / (Numbered("d", d) + ".txt");
            std::filesystem::create_directory(dir);
            for (int f = 0; f < FilesPerDirectory; ++f) std::ofstream(dir / (Numbered("f", f) + ".txt")) << "x";
        }
    }
    ~TTree() { std::filesystem::remove_all(Path); }
};

const TTree& Tree()
{
    // Built at the first call and shared by both walks. They call it before their loops, so making
    // the files is not timed.
    static const TTree tree;
    return tree;
}

void BM_DirectoryIterateScript(benchmark::State& State)
{
    // The script lies beside the tree, not inside it, so neither walk meets it as an entry.
    const std::filesystem::path script = Tree().Path.string() + ".xml";
    // Directory and FileSpec hold expressions, hence a quoted string literal inside the quoted
    // attribute. The stream is a temporary that closes at the end of the statement, so the file is
    // complete before Load reads it.
    std::ofstream(script) << "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
                             "xmlns:s='urn:schemas-qel-quorling-sysutils'><Variables>"
                             "<Variable Identifier='Size' Type='Int64' Init='0'/>"
                             "<Variable Identifier='Written' Type='Int64' Init='0'/></Variables><Block>"
                             "<s:Directory.Iterate Directory=\"'"
                          << Tree().Path.string()
                          << "'\" Recursive='True' FileSpec=\"'*.txt'\" FindObject='F'><s:FileBlock>"
                             "<Execute Statement='Size := F.FileSize'/>"
                             "<Execute Statement='Written := F.LastWriteFileTime'/>"
                             "</s:FileBlock></s:Directory.Iterate></Block></p:Program>";
    // The program loader as the tests make it, with the system objects' members.
    loaderparts::TProgramLoaderParts parts;
    // The library and the process items are registered before any script is loaded. The names must
    // be filled in before the registration that uses them.
    parts.Start(nullptr, [](TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Types) {
        CodeUnits::RegisterCodeUnits(Register, Types);
        ProcessItems::SysUtilsProcessItems::TRegInfo names;
        ProcessItems::FillSysUtilsProcessItemsRegInfo(names);
        ProcessItems::RegisterSysUtilsProcessItemsFunctions(Register, Types, names);
    });
    for (auto _ : State) {
        // Loading is inside the loop, so an iteration covers reading the script and starting its
        // thread as well as the walk, much as the other benchmark includes starting find.
        parts.Loader->Load(Rtl::FromUtf8(script.string()), Rtl::FromUtf8(Tree().Path.parent_path().string()),
                           parts.Output);
        TProcessThread thread(false, parts.Output.RecProgram);
        // A wait that does not succeed and an exception in the script's thread both end the
        // benchmark with an error, so a broken walk gives no rate.
        if (!thread.WaitFor(600000) || thread.FatalExceptionObject()) {
            State.SkipWithError("the walk failed");
            break;
        }
        // Drops the loaded program, so that the next Load begins with an empty output.
        parts.Output = {};
    }
    parts.Stop();
    std::filesystem::remove(script);
    State.SetItemsProcessed(State.iterations() * Entries);
}
// The walk runs in another thread, and find in another process. CPU time of the main thread would
// miss that work, so both benchmarks use wall-clock time.
BENCHMARK(BM_DirectoryIterateScript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintf(benchmark::State& State)
{
    const std::string path = Tree().Path.string();
    // Prints size and modification time, the two values the script reads. The doubled backslash
    // leaves \n for find itself to interpret.
    const char* argv[] = {"find", path.c_str(), "-name", "*.txt", "-printf", "%s %T@\\n", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens /dev/null as the child's standard output, so writing 101,000 lines to a terminal or
    // pipe does not enter the time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : State) {
        pid_t pid = 0;
        int status = 0;
        // posix_spawnp returns an error number, with 0 for success. waitpid blocks until find
        // ends, and a status of 0 means that it exited normally with code 0.
        if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0) {
            State.SkipWithError("find failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    State.SetItemsProcessed(State.iterations() * Entries);
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Answers the next name of a list, as a string request.
class TNames : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TNames, CodeEval::TBaseValueProvider)
public:
    std::vector<UnicodeString> Names;
    size_t Next = 0;
    using CodeEval::TBaseValueProvider::GetValue;
    Utils::TProviderResult GetValue(UnicodeString& Value) override
    {
        // Next keeps counting and the remainder wraps it, so after the last name the first comes
        // again. Names must not be empty, or the remainder would divide by zero.
        Value = Names[Next++ % Names.size()];
        return Utils::sOk;
    }
};

void BM_MaskMatch(benchmark::State& State)
{
    IPtr<TNames> names(new TNames);
    // Every third name ends in .doc: i = 0 gives "Report-0.doc", i = 1 "Report-7919.txt". So 334
    // of the 1,000 names fail the mask and 666 match it.
    for (int i = 0; i < 1000; ++i)
        names->Names.push_back(Rtl::FromUtf8("Report-" + std::to_string(i * 7919) + (i % 3 ? ".txt" : ".doc")));
    IPtr<ProcessItems::TMaskMatchProcessItem> item(
        new ProcessItems::TMaskMatchProcessItem(nullptr, IPtr<Utils::IValueProvider>(names.get())));
    item->SetMask(u"*-*.txt");
    Utils::TResultCache stem, number;
    // The mappings take the addresses of these slot pointers, so slots and caches must outlive the
    // last Execute.
    Utils::PResultCache stemSlot = &stem, numberSlot = &number;
    Rtl::TBits first, second;
    first.SetBits(0, true);
    second.SetBits(2, true);
    item->AddMapping(first, &stemSlot);
    item->AddMapping(second, &numberSlot);
    // Two full passes over the 1,000 names, so that buffers can reach their size before the
    // allocations are counted.
    for (int i = 0; i < 2000; ++i) item->Execute();   // warm-up
    const int64_t before = gAllocations.load();
    int64_t runs = 0;
    for (auto _ : State) {
        item->Execute();
        ++runs;
    }
    State.counters["allocations_per_run"] = static_cast<double>(gAllocations.load() - before) / static_cast<double>(runs);
    State.SetItemsProcessed(runs);
    Utils::ClearResultCache(stem);
    Utils::ClearResultCache(number);
}
// A fixed million is exactly 1,000 passes over the names, so each run sees the same share of
// matches and the allocation figure can be compared between runs.
BENCHMARK(BM_MaskMatch)->Iterations(1000000);

}  // namespace
