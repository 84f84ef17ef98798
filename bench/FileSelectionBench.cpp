// A file selection walk over 1e5 files in 1e3 directories, with a mask rule
// (every directory, "*.txt" files) and a name-list rule, in entries per
// second and heap allocations per entry (every malloc is counted, including
// those behind operator new), against glibc's nftw, which stats every entry,
// over the same tree in the same run.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Quorl/FileSelectionManager.h"
#include "Rtl/Strings.h"
#include "support/CountingMalloc.h"

namespace {

using namespace Quorl;

constexpr int DirectoryCount = 1000;
constexpr int FilesPerDirectory = 100;
constexpr int64_t EntryCount = int64_t(DirectoryCount) * (FilesPerDirectory + 1);

// Made once, removed at exit: 90 ".txt" and 10 ".c" files per directory.
struct TBenchTree {
    std::string Path;
    TBenchTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-fselbench-XXXXXX").string();
        Path = ::mkdtemp(pattern.data());
        char name[64];
        for (int d = 0; d < DirectoryCount; ++d) {
            std::snprintf(name, sizeof name, "/dir%04d", d);
            const std::string dir = Path + name;
            std::filesystem::create_directory(dir);
            for (int f = 0; f < FilesPerDirectory; ++f) {
                std::snprintf(name, sizeof name, "/file%03d.%s", f, f % 10 ? "txt" : "c");
                std::ofstream(dir + name);
            }
        }
    }
    ~TBenchTree() { std::filesystem::remove_all(Path); }
};

const TBenchTree& Tree()
{
    static const TBenchTree tree;
    return tree;
}

void BM_FileSelectionWalk(benchmark::State& State)
{
    TFileSelectionManager manager;
    TFileSelectionTemplate* root = manager.AddRoot();
    const TTagIndexes tags{root->TagIndex(u"source")};
    auto* all = manager.AddDirectoryMaskMatch(root, {}, {}, u"*");
    manager.AddFileMaskMatch(all, {}, {}, u"*.txt");
    TListMatchFileItem* list = manager.AddFileListMatch(all);
    for (const char16_t* name : {u"file000.c", u"file050.c", u"file090.c"}) manager.AddFileListFile(list, {}, tags, name);
    const Rtl::UnicodeString path = Rtl::FromUtf8(Tree().Path);
    long allocations = 0;
    for (auto _ : State) {
        const long before = gAllocations.load();
        TFileSelection* selection = manager.ProcessRootDirectory(root, true, path, nullptr);
        allocations += gAllocations.load() - before;
        if (!selection || !selection->FirstDirectory()) State.SkipWithError("nothing selected");
        delete selection;
    }
    State.SetItemsProcessed(State.iterations() * EntryCount);
    State.counters["allocations/entry"] = double(allocations) / double(State.iterations() * EntryCount);
}
BENCHMARK(BM_FileSelectionWalk)->Unit(benchmark::kMillisecond);

std::atomic<int64_t> gNftwEntries{0};

int CountEntry(const char*, const struct stat* st, int, struct FTW*)
{
    benchmark::DoNotOptimize(st->st_size);
    gNftwEntries.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void BM_Nftw(benchmark::State& State)
{
    const std::string& path = Tree().Path;
    for (auto _ : State) {
        gNftwEntries = 0;
        if (::nftw(path.c_str(), CountEntry, 64, FTW_PHYS) != 0 || gNftwEntries != EntryCount + 1)
            State.SkipWithError("nftw failed");
    }
    State.SetItemsProcessed(State.iterations() * EntryCount);
}
BENCHMARK(BM_Nftw)->Unit(benchmark::kMillisecond);

}  // namespace
