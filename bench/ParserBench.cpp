// Code parser throughput: characters per second for texts of 20 to 200
// characters, and heap allocations per parse once the parser's pools are
// warm (every malloc is counted, including those behind operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>

#include "CodeEval/CodeParser.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<long> gAllocations{0};
}

extern "C" void* malloc(size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

using namespace CodeEval;
using Rtl::UnicodeString;

UnicodeString Filler(size_t n, const char16_t* pattern)
{
    UnicodeString s;
    const std::u16string_view p(pattern);
    while (s.size() < n) s += p;
    s.resize(n);
    return s;
}

UnicodeString Concat(std::initializer_list<std::u16string_view> parts)
{
    UnicodeString s;
    for (std::u16string_view p : parts) s.append(p);
    return s;
}

// A quoted string literal of the given total length.
UnicodeString QuotedText(size_t length) { return Concat({u"'", Filler(length - 2, u"Hello, world "), u"'"}); }
// A number between comments and blanks, as script attributes hold them.
UnicodeString NumberText(size_t length)
{
    const std::u16string_view number = u" 12345.6789E-2 ";
    return Concat({u"{", Filler(length - number.size() - 2, u"note "), u"}", number});
}
UnicodeString IdentifierText(size_t length) { return Concat({u"A", Filler(length - 1, u"bcdefghij_0")}); }

void Run(benchmark::State& state, TGrammarKind kind, const UnicodeString& text)
{
    TCodeParser parser;
    parser.FreeParsedExpression(parser.ParseCode(text, kind, {}, nullptr));   // warms the pools
    const long before = gAllocations.load();
    int64_t parses = 0;
    for (auto _ : state) {
        PParsedExpression pe = parser.ParseCode(text, kind, {}, nullptr);
        if (pe->RecParseResult != prSuccess) state.SkipWithError("text did not parse");
        parser.FreeParsedExpression(pe);
        ++parses;
    }
    state.counters["chars/s"] =
        benchmark::Counter(double(text.size()) * double(parses), benchmark::Counter::kIsRate);
    state.counters["allocs/parse"] = double(gAllocations.load() - before) / double(parses);
}

void BM_QuotedString(benchmark::State& state) { Run(state, grQuotedString, QuotedText(size_t(state.range(0)))); }
void BM_NumberInComments(benchmark::State& state) { Run(state, grNumber, NumberText(size_t(state.range(0)))); }
void BM_Identifier(benchmark::State& state) { Run(state, grIdentifier, IdentifierText(size_t(state.range(0)))); }

BENCHMARK(BM_QuotedString)->Arg(20)->Arg(50)->Arg(100)->Arg(200);
BENCHMARK(BM_NumberInComments)->Arg(20)->Arg(50)->Arg(100)->Arg(200);
BENCHMARK(BM_Identifier)->Arg(20)->Arg(50)->Arg(100)->Arg(200);

}  // namespace
