// An INI file held in memory at two sizes, as python3's configparser is
// timed on the same job (bench/peer-sizes.py): N one-key sections (or N keys
// of one section) written, saved, loaded again into a new TMemIniFile and
// every key read back. Items are the keys.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Rtl/IniFiles.h"
#include "Rtl/Strings.h"

namespace {

using Rtl::UnicodeString;

std::vector<UnicodeString> Numbered(const char* Prefix, int64_t N)
{
    std::vector<UnicodeString> out;
    out.reserve(static_cast<size_t>(N));
    for (int64_t i = 1; i <= N; ++i) out.push_back(Rtl::FromUtf8(Prefix + std::to_string(i)));
    return out;
}

void WriteSaveLoadRead(benchmark::State& state, bool OneSection)
{
    const int64_t n = state.range(0);
    const auto sections = Numbered("Section", OneSection ? 1 : n);
    const auto keys = Numbered("Key", OneSection ? n : 1);
    const auto values = Numbered("Value", n);
    const TBenchDir dir("inibench");
    const UnicodeString file = Rtl::FromUtf8(dir.File("bench.ini"));
    for (auto _ : state) {
        {
            Rtl::TMemIniFile ini(u"");
            for (size_t i = 0; i < static_cast<size_t>(n); ++i)
                ini.WriteString(sections[OneSection ? 0 : i], keys[OneSection ? i : 0], values[i]);
            ini.Rename(file, false);
            ini.UpdateFile();
        }
        Rtl::TMemIniFile ini(file);
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
            if (ini.ReadString(sections[OneSection ? 0 : i], keys[OneSection ? i : 0], u"") != values[i]) {
                state.SkipWithError("a key read back wrong");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_MemIniSections(benchmark::State& state) { WriteSaveLoadRead(state, false); }
void BM_MemIniKeysOfOneSection(benchmark::State& state) { WriteSaveLoadRead(state, true); }
BENCHMARK(BM_MemIniSections)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemIniKeysOfOneSection)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
