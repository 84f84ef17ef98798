// Listing a directory of 10,000 files through the file layer's find
// first/next (names sorted, attributes with the extended attribute read)
// against a bare readdir + statx loop over the same directory, in one run;
// and 1,000 small whole-file saves as the file layer makes them (a
// temporary file, flushed and renamed over the target) against the same
// without the flush and against writing the file in place.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "Platform/Os/Files.h"
#include "Rtl/FileOpen.h"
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

constexpr int SaveCount = 1000;
constexpr int SavedFiles = 10;
const std::string SavedContent(100, 's');

bool WriteAll(int Fd, const std::string& Bytes)
{
    return ::write(Fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
}

// 1,000 saves of 100 bytes over ten files of a folder on the temporary
// folder's file system; Save answers whether one went well.
template <class F>
void RunSaves(benchmark::State& State, const char* Prefix, F&& Save)
{
    const TBenchDir dir(Prefix);
    for (int i = 0; i < SavedFiles; ++i) std::ofstream(dir.File(Numbered("f", i))) << "old";
    for (auto _ : State)
        for (int i = 0; i < SaveCount; ++i)
            if (!Save(dir.File(Numbered("f", i % SavedFiles)))) State.SkipWithError("a save failed");
    State.SetItemsProcessed(State.iterations() * SaveCount);
}

void BM_SaveWholeFile(benchmark::State& State)
{
    RunSaves(State, "tl-savebench", [](const std::string& Name) {
        return Rtl::SaveWholeFile(Rtl::FromUtf8(Name), SavedContent) == 0;
    });
}
BENCHMARK(BM_SaveWholeFile)->Unit(benchmark::kMillisecond);

void BM_SaveRenamedWithoutFlush(benchmark::State& State)
{
    RunSaves(State, "tl-savebench", [](const std::string& Name) {
        const std::string temp = Name + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && WriteAll(fd, SavedContent);
        if (fd >= 0) ::close(fd);
        return ok && ::rename(temp.c_str(), Name.c_str()) == 0;
    });
}
BENCHMARK(BM_SaveRenamedWithoutFlush)->Unit(benchmark::kMillisecond);

void BM_SaveInPlace(benchmark::State& State)
{
    RunSaves(State, "tl-savebench", [](const std::string& Name) {
        const int fd = ::open(Name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const bool ok = fd >= 0 && WriteAll(fd, SavedContent);
        if (fd >= 0) ::close(fd);
        return ok;
    });
}
BENCHMARK(BM_SaveInPlace)->Unit(benchmark::kMillisecond);

}  // namespace
