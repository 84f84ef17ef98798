// Masks over 1e5 file names: MatchMask with a star, a set, a repeating group
// and a match-all group, in time per character, against glibc's fnmatch on
// the same names and *.txt; and the text extracter's Process over the names.
#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <string>
#include <vector>

#include "Masks/MaskTextExtracter.h"
#include "Masks/Masks.h"
#include "Rtl/Strings.h"

using namespace Masks;

namespace {

constexpr size_t kNames = 100000;

// Wide and Utf8 hold the same names in the same order, so both matchers do the same job. The names
// are plain ASCII, so Characters, summed from UTF-8 lengths, is right for both forms.
struct TNames {
    std::vector<Rtl::UnicodeString> Wide;
    std::vector<std::string> Utf8;
    size_t Characters = 0;
    TNames()
    {
        const char* stems[] = {"report", "IMG_", "notes-2026", "a", "backup.tar", "Makefile"};
        const char* exts[] = {".txt", ".log", ".TXT", ".jpg", ".gz", ""};
        for (size_t i = 0; i < kNames; ++i) {
            // 7919 shares no factor with 100000, so the numbers are all different. Dividing i by 6
            // before choosing the extension pairs every stem with every extension over 36 names; i
            // = 7 gives IMG_55433.log.
            std::string name = std::string(stems[i % 6]) + std::to_string(i * 7919 % 100000) + exts[(i / 6) % 6];
            Utf8.push_back(name);
            Wide.push_back(Rtl::FromUtf8(name));
            Characters += name.size();
        }
    }
};
const TNames& Names()
{
    static const TNames names;
    return names;
}

void PerCharacter(benchmark::State& state, size_t matches)
{
    // The flags multiply the characters of one pass by the iterations, divide by the time and
    // invert the result, which leaves seconds per character: a pass of 2 ms over 1,000,000
    // characters shows 2 ns.
    state.counters["time/char"] = benchmark::Counter(double(Names().Characters),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.counters["matches"] = double(matches);
}

void BM_MatchMask(benchmark::State& state, const char16_t* mask, TAdvMatchOptions options)
{
    TMaskAllocatersRecord a;
    CreateMaskAllocaters(a);
    PMaskState end = nullptr;
    // Compiled once outside the loop, so only matching is timed. The states come from the
    // allocaters and have to be freed before them.
    PMaskState s = CompileMask(mask, a, end, options);
    size_t matches = 0;
    for (auto _ : state) {
        // Reset in each pass, so the reported count is that of one pass and does not grow with the
        // iterations.
        matches = 0;
        for (const auto& name : Names().Wide) matches += MatchesMask(s, name, a);
        benchmark::DoNotOptimize(matches);
    }
    PerCharacter(state, matches);
    FreeMaskStates(s, a);
    FreeMaskAllocaters(a);
}

const TAdvMatchOptions kFileOptions{TAdvMatchOption::aoGroups, TAdvMatchOption::aoRepeatingGroup};
BENCHMARK_CAPTURE(BM_MatchMask, Star, u"*.txt", kFileOptions);
BENCHMARK_CAPTURE(BM_MatchMask, Set, u"<a-z>*<0-9>.<gjt>*", kFileOptions);
BENCHMARK_CAPTURE(BM_MatchMask, RepeatingGroup, u"*{<0-9>}.txt", kFileOptions);
BENCHMARK_CAPTURE(BM_MatchMask, MatchAllGroup, u"[*1|*2]*", kFileOptions);

void BM_Fnmatch(benchmark::State& state)
{
    size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        // fnmatch returns 0 on a match, and FNM_CASEFOLD lets the .TXT names count along with the
        // .txt ones.
        for (const auto& name : Names().Utf8) matches += fnmatch("*.txt", name.c_str(), FNM_CASEFOLD) == 0;
        benchmark::DoNotOptimize(matches);
    }
    PerCharacter(state, matches);
}
BENCHMARK(BM_Fnmatch);

void BM_ExtracterProcess(benchmark::State& state)
{
    TMaskTextExtracter x;
    x.SetMask(u"*.*");
    Rtl::TBits stem, ext;
    // The mask has three elements, star, dot and star; bits 0 and 2 pick the two stars.
    stem.SetBits(0, true);
    ext.SetBits(2, true);
    x.CreateTextVariable(stem);
    auto* e = x.CreateTextVariable(ext);
    // One provider is set to each name in turn, so creating it is not part of the time.
    Rtl::IPtr<Utils::TWideCharacterIndexProvider> p(new Utils::TWideCharacterIndexProvider);
    size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const auto& name : Names().Wide) {
            p->Init(name);
            // Only results above mrPartialMatch count, so a name that matches in part is left out.
            matches += x.Process(*p) > TMatchResult::mrPartialMatch;
        }
        // Reads the extracted text, so that the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(e->RecString.size());
    }
    PerCharacter(state, matches);
}
BENCHMARK(BM_ExtracterProcess);

}  // namespace
