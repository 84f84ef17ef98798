// Listing a directory of 10,000 files through the file layer's find
// first/next (names sorted, attributes with the extended attribute read)
// against a bare readdir + statx loop over the same directory, in one run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Os/Files.h"
#include "Rtl/Strings.h"

namespace {

constexpr int FileCount = 10000;

// Made once, removed at exit.
struct TBenchDirectory {
    std::string Path;
    TBenchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-filebench-XXXXXX").string();
        Path = ::mkdtemp(pattern.data());
        for (int i = 0; i < FileCount; ++i) std::ofstream(Path + "/File" + std::to_string(i * 7919 % FileCount) + ".txt");
    }
    ~TBenchDirectory() { std::filesystem::remove_all(Path); }
};

const TBenchDirectory& Directory()
{
    static const TBenchDirectory dir;
    return dir;
}

void BM_FindFirstNext(benchmark::State& State)
{
    const Rtl::UnicodeString path = Rtl::FromUtf8(Directory().Path);
    for (auto _ : State) {
        Platform::Os::TFindHandle find;
        Platform::Os::TFindData data;
        int64_t n = 0;
        for (uint32_t code = find.FindFirstFile(path, data); code == 0; code = find.FindNextFile(data)) ++n;
        if (n != FileCount + 2) State.SkipWithError("wrong count");
        benchmark::DoNotOptimize(n);
    }
    State.SetItemsProcessed(State.iterations() * (FileCount + 2));
}
BENCHMARK(BM_FindFirstNext)->Unit(benchmark::kMillisecond);

void BM_ReaddirStatx(benchmark::State& State)
{
    for (auto _ : State) {
        DIR* dir = ::opendir(Directory().Path.c_str());
        int64_t n = 0;
        while (const dirent* e = ::readdir(dir)) {
            struct statx st {};
            if (::statx(::dirfd(dir), e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) ++n;
        }
        ::closedir(dir);
        if (n != FileCount + 2) State.SkipWithError("wrong count");
        benchmark::DoNotOptimize(n);
    }
    State.SetItemsProcessed(State.iterations() * (FileCount + 2));
}
BENCHMARK(BM_ReaddirStatx)->Unit(benchmark::kMillisecond);

}  // namespace
