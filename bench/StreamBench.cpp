// Streams and string lists: CopyFrom of a 100 MB file into a memory stream,
// DataString of 10 MB in UTF-8 and in code page 1252, and a string list of
// 100,000 strings (Add, Sort, Find, IndexOf) and of 10 MB of text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Rtl/StringList.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"

namespace {

// Times file copying, string encoding and string-list work, reporting throughput in bytes or items
// where a rate makes sense. Inputs are prepared ahead of the timed loops, except in the
// add-and-sort benchmark, whose loop also builds the strings it adds. The sizes here are shared by
// the input builders and the rate calculations, so changing one keeps both in step.
constexpr int64_t FileSize = 100 << 20;
constexpr int64_t TextSize = 10 << 20;
constexpr int ListSize = 100000;

// A 100 MB file, made once and removed at exit.
struct TBenchFile {
    std::string Dir, Path;
    TBenchFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-streambench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a
        // writable string.
        Dir = ::mkdtemp(pattern.data());
        Path = Dir + "/data.bin";
        std::ofstream out(Path, std::ios::binary);
        const std::string block(1 << 20, 'x');
        // The block size divides FileSize exactly, giving 100 writes of 1 MB. Otherwise the file
        // would overshoot FileSize, which the byte rate relies on.
        for (int64_t i = 0; i < FileSize; i += static_cast<int64_t>(block.size())) out << block;
    }
    ~TBenchFile() { std::filesystem::remove_all(Dir); }
};

const TBenchFile& File()
{
    // Built on the first call, so a run filtered to other benchmarks does not write the file.
    static const TBenchFile file;
    return file;
}

void BM_CopyFileIntoMemoryStream(benchmark::State& State)
{
    const Rtl::UnicodeString name = Rtl::FromUtf8(File().Path);
    for (auto _ : State) {
        Rtl::TFileStream file(name, Rtl::fmOpenRead | Rtl::fmShareDenyWrite);
        Rtl::TMemoryStream memory;
        // A count of 0 asks for the whole source, hence FileSize in the rate below.
        benchmark::DoNotOptimize(memory.CopyFrom(&file, 0));
    }
    State.SetBytesProcessed(State.iterations() * FileSize);
}
BENCHMARK(BM_CopyFileIntoMemoryStream)->Unit(benchmark::kMillisecond);

void BM_DataString(benchmark::State& State)
{
    // Latin text with accented letters: two bytes each in UTF-8, one in 1252.
    Rtl::UnicodeString text;
    while (static_cast<int64_t>(text.size()) < TextSize / 2) text += u"Gr\u00FC\u00DFe aus dem Strom. ";
    Rtl::TStringStream stream(text, static_cast<int32_t>(State.range(0)));
    for (auto _ : State) benchmark::DoNotOptimize(stream.DataString());
    // GetSize counts encoded bytes, so the two code pages divide by different totals: the
    // 21-character phrase takes 23 bytes in UTF-8 and 21 in 1252.
    State.SetBytesProcessed(State.iterations() * stream.GetSize());
}
BENCHMARK(BM_DataString)->Arg(65001)->Arg(1252)->Unit(benchmark::kMillisecond);

// 7919 shares no factor with 100,000, so i from 0 to 99,999 yields distinct numbers in scattered
// order: 1 gives item7919, 13 gives item2947.
Rtl::UnicodeString Item(int i) { return u"item" + Rtl::IntToStr(static_cast<int64_t>(i) * 7919 % ListSize); }

void BM_StringListAddSort(benchmark::State& State)
{
    for (auto _ : State) {
        Rtl::TStringList list;
        for (int i = 0; i < ListSize; ++i) list.Add(Item(i));
        list.Sort();
        benchmark::DoNotOptimize(list.Count());
    }
    State.SetItemsProcessed(State.iterations() * ListSize);
}
BENCHMARK(BM_StringListAddSort)->Unit(benchmark::kMillisecond);

void BM_StringListFindAndIndexOf(benchmark::State& State)
{
    Rtl::TStringList list;
    for (int i = 0; i < ListSize; ++i) list.Add(Item(i));
    const bool sorted = State.range(0) != 0;
    // Find needs a sorted list. Sorting after the adds spares ordered insertion on 100,000 calls.
    list.SetSorted(sorted);
    int i = 0;
    for (auto _ : State) {
        int32_t at = 0;
        if (sorted) benchmark::DoNotOptimize(list.Find(Item(i), at));
        else benchmark::DoNotOptimize(list.IndexOf(Item(i)));
        i = (i + 1) % ListSize;
    }
}
BENCHMARK(BM_StringListFindAndIndexOf)->Arg(1)->Arg(0);

void BM_StringListText(benchmark::State& State)
{
    Rtl::UnicodeString text;
    while (static_cast<int64_t>(text.size()) < TextSize / 2) text += u"a line of forty characters of text here\n";
    Rtl::TStringList list;
    for (auto _ : State) {
        list.SetText(text);
        benchmark::DoNotOptimize(list.Text());
    }
    // Two bytes per UTF-16 unit. The 40-unit line fits TextSize / 2 exactly 131,072 times.
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(text.size()) * 2);
}
BENCHMARK(BM_StringListText)->Unit(benchmark::kMillisecond);

}  // namespace
