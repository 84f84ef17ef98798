// A file selection walk over 1e5 files in 1e3 directories, with a mask rule
// (every directory, "*.txt" files) and a name-list rule, in entries per
// second and heap allocations per entry (every malloc is counted, including
// those behind operator new), against glibc's nftw, which stats every entry,
// over the same tree in the same run. Then, over selections of that tree:
// sorting and merging two of them, and an iteration whose File list reads a
// tag function per file.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CodeEval/ConstValueProviders.h"
#include "Quorl/FileSelectionManager.h"
#include "Quorl/ProcessItems/FileManagementProcessItems.h"
#include "Rtl/Strings.h"
#include "HeapCounting.h"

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

// A manager whose template selects every file of the tree, the ".c" files tagged.
struct TSelectAll {
    TFileSelectionManager Manager;
    TFileSelectionTemplate* Root = Manager.AddRoot();
    TSelectAll()
    {
        auto* all = Manager.AddDirectoryMaskMatch(Root, {}, {}, u"*");
        Manager.AddFileMaskMatch(all, {}, {Root->TagIndex(u"c")}, u"*.c");
        Manager.AddFileMaskMatch(all, {}, {}, u"*");
    }
    TFileSelection* Walk() { return Manager.ProcessRootDirectory(Root, false, Rtl::FromUtf8(Tree().Path), nullptr); }
};

void BM_SortAndMerge(benchmark::State& State)
{
    TSelectAll select;
    int64_t pairs = 0;
    for (auto _ : State) {
        State.PauseTiming();
        std::unique_ptr<TFileSelection> a(select.Walk()), b(select.Walk());
        State.ResumeTiming();
        auto merged = select.Manager.MergeFileSelections(a.get(), b.get());
        for (TDirectoryMatchRecord* d = merged->FirstDirectory(); d; d = d->RecNext)
            for (TFileMatchRecord* f = d->RecFirstFile; f; f = f->RecNext) pairs += f->RecSourceA && f->RecSourceB;
    }
    if (pairs != State.iterations() * int64_t(DirectoryCount) * FilesPerDirectory) State.SkipWithError("wrong pairs");
    State.SetItemsProcessed(State.iterations() * 2 * EntryCount);
}
BENCHMARK(BM_SortAndMerge)->Unit(benchmark::kMillisecond);

// A File list step that reads the tag function, as a script's would.
class TReadTag : public Quorl::TBaseProcessItem {
public:
    explicit TReadTag(const ProcessItems::TTagRegistrationRecord* Tag, int64_t& Count) : FTag(Tag), FCount(Count) {}

protected:
    void InternalExecute() override { FCount += ProcessItems::TagFunctionValue(*FTag); }

private:
    const ProcessItems::TTagRegistrationRecord* FTag;
    int64_t& FCount;
};

void BM_IterateWithTagFunction(benchmark::State& State)
{
    TSelectAll select;
    std::unique_ptr<TFileSelection> selection(select.Walk());
    Utils::TResultCache file{}, directory{};
    Utils::PResultCache fileRef = &file, directoryRef = &directory;
    Quorl::TOwnedProcessItemList owner(nullptr);
    auto* item = new ProcessItems::TFileSelectionIterateProcessItem(
        owner.GetProcessFlowControl(), IPtr<Utils::IValueProvider>(new CodeEval::TObjectConstValueProvider(selection.get())),
        IPtr<Utils::IValueProvider>(new CodeEval::TBooleanConstValueProvider(false)), &fileRef, &directoryRef);
    IPtr<Utils::IProcessItem> hold(item);
    int64_t tagged = 0;
    item->FileProcessItems().AddItem(IPtr<Utils::IProcessItem>(new TReadTag(item->GetTagRegistration(u"c"), tagged)));
    for (auto _ : State) item->Execute();
    if (tagged != State.iterations() * int64_t(DirectoryCount) * FilesPerDirectory / 10) State.SkipWithError("wrong tags");
    State.SetItemsProcessed(State.iterations() * int64_t(DirectoryCount) * FilesPerDirectory);
}
BENCHMARK(BM_IterateWithTagFunction)->Unit(benchmark::kMillisecond);

}  // namespace
