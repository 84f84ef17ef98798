// Code parser throughput: characters per second for texts of 20 to 200
// characters (literals, and expressions and statements as scripts write
// them, with and without a registry resolving their names), and heap
// allocations per parse once the parser's pools are warm (every malloc is
// counted, including those behind operator new); the worst cases of up to
// 10,000 characters in milliseconds per parse; a long literal's peak heap
// per character.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>

#include "CodeEval/CodeParser.h"
#include "HeapCounting.h"
#include "Rtl/Exceptions.h"
#include "support/FakeIdentifierRegister.h"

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

void Run(benchmark::State& state, TGrammarKind kind, const UnicodeString& text,
         IIdentifierInfoProvider* provider = nullptr)
{
    TCodeParser parser;
    parser.FreeParsedExpression(parser.ParseCode(text, kind, {}, provider));   // warms the pools
    const long before = gAllocations.load();
    int64_t parses = 0;
    for (auto _ : state) {
        PParsedExpression pe = parser.ParseCode(text, kind, {}, provider);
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

// Expressions and statements of script attributes, about 20, 50, 100 and 200 characters.
constexpr const char16_t* Expressions[] = {
    u"Count + 1 >= Limit",
    u"(Total - Used) * 100 div Total > Threshold",
    u"(Item.Price * Item.Count - Discount) / 1.19 <= Budget and not Done or Retry in [1, 2, 3]",
    (u"(Order.Lines[Index].Price * Order.Lines[Index].Count - Discount) / 1.19 <= Budget and not Done or "
     u"Retry in [1, 2, 3] and Name <> 'unknown' and (Limit - Used) * 2 > Reserve + Margin"),
};
constexpr const char16_t* Statements[] = {
    u"Total := Total + 1",
    u"if Count > Limit then Count := Limit else Inc(Count)",
    u"begin Total := 0; for Index := 1 to Count do Total := Total + Items[Index] * Weight; Done := True end",
    (u"begin Total := 0; for Index := 1 to Count do begin if Items[Index] > Limit then Total := Total + Limit "
     u"else Total := Total + Items[Index]; Inc(Seen) end; Done := (Total >= Budget) or (Seen = Count) end"),
};

void BM_Expression(benchmark::State& state) { Run(state, grExpression, Expressions[state.range(0)]); }
void BM_Statement(benchmark::State& state) { Run(state, grStatement, Statements[state.range(0)]); }

// Names resolved while parsing: a registry of variables, members and a default property.
int32_t FixedCount(TAbstractFunctionClass, void*, void*) { return 2; }
void NoRelease(TAbstractFunctionClass, void*, void*, int32_t) {}
Utils::TBoxedValueKind VariantKind() { return Utils::bxVariant; }
const TAbstractFunctionClassInfo IndexedProperty{nullptr, nullptr, nullptr, nullptr, nullptr, &FixedCount, &NoRelease, &VariantKind};

void BM_ResolvedExpression(benchmark::State& state)
{
    fakes::TFakeIdentifierRegister reg;
    auto* order = reg.AddType(nullptr, u"TOrder");
    auto* line = reg.AddType(nullptr, u"TLine");
    reg.AddVariable(nullptr, u"Order", nullptr, Utils::bxObject, nullptr, order);
    reg.AddFunction(order, u"Lines", &IndexedProperty, nullptr, nullptr, fakes::TFakeIdentifierRegister::rkProperty, line);
    reg.AddVariable(line, u"Price", nullptr, Utils::bxCurrency);
    reg.AddVariable(line, u"Count", nullptr, Utils::bxInt32);
    for (const char16_t* name : {u"Index", u"Discount", u"Budget", u"Done", u"Retry", u"Name", u"Limit", u"Used",
                                 u"Reserve", u"Margin", u"Count", u"Total", u"Threshold", u"Item"})
        reg.AddVariable(nullptr, name, nullptr, Utils::bxVariant, nullptr, name == std::u16string_view(u"Item") ? line : nullptr);
    Run(state, grExpression, Expressions[state.range(0)], &reg);
}

// ---- worst cases: the cost of a text of up to 10,000 characters --------------------------

UnicodeString Repeat(std::u16string_view part, size_t length)
{
    UnicodeString s;
    while (s.size() + part.size() <= length) s.append(part);
    return s;
}

// Texts that keep many readings or occurrences open at once: nests,
// unclosed nests, long chains and statement lists, and the shapes of the
// expression fuzzer's slowest inputs, tiled. Each names its grammar kind.
struct TWorstCase {
    const char* Name;
    TGrammarKind Kind;
    UnicodeString (*Make)();
};
constexpr size_t kWorst = 10000;
const TWorstCase WorstCases[] = {
    // 160 characters, 11 open parentheses: once 4 s of CPU under the sanitizers.
    {"open-11-tail", grExpression, [] {
         return UnicodeString(11, u'(') + u" 1 + 2 * 3 - a.b.c[1,2,3] + 'xyz' + (4 + 5) * (6 - 7) div 8 mod 9 shl 10 "
                                           u"or not x and y xor z = 1 <> 2 >= 3 <= 4 < 5 > 6 in [1..2] is T as T";
     }},
    {"nest", grExpression, [] { return UnicodeString(kWorst / 2 - 1, u'(') + u"a" + UnicodeString(kWorst / 2 - 1, u')'); }},
    {"open-nest", grExpression, [] { return UnicodeString(kWorst / 2, u'('); }},
    {"calls", grExpression, [] { return Repeat(u"f(", kWorst * 2 / 3) + u"1" + UnicodeString(kWorst / 3, u')'); }},
    {"brackets", grExpression, [] { return Repeat(u"[", kWorst / 2) + u"1" + UnicodeString(kWorst / 2, u']'); }},
    {"operators", grExpression, [] { return Repeat(u"a + b * c - d div e <= ", kWorst) + u"f"; }},
    {"prefixes", grExpression, [] { return Repeat(u"not -", kWorst) + u"x"; }},
    {"selectors", grExpression, [] { return u"a" + Repeat(u".b[1](2)", kWorst - 1); }},
    {"unclosed-mix", grExpression, [] { return Repeat(u"(((a+", kWorst); }},
    {"unclosed-calls", grExpression, [] { return Repeat(u"a(b[c(", kWorst); }},
    {"statement-list", grStatement, [] { return u"begin " + Repeat(u"a := b + 1; ", kWorst - 10) + u"end"; }},
    {"case", grStatement, [] { return u"case a of " + Repeat(u"1: b := 1; ", kWorst - 20) + u"end"; }},
    {"else-chain", grStatement, [] { return Repeat(u"if a then b := 1 else ", kWorst - 10) + u"b := 1"; }},
    // The fuzzer's slowest shapes (an assignment into a deep open call,
    // control characters between open parentheses, negations between them).
    {"fuzz-open-call", grAssignmentStatement, [] { return u"a := a" + UnicodeString(kWorst - 16, u'(') + u" *  + 1"; }},
    {"fuzz-controls", grExpression, [] { return Repeat(std::u16string_view(u"\0\0\x04\0((((((((((((", 15), kWorst); }},
    {"fuzz-negations", grExpression, [] { return Repeat(std::u16string_view(u"\0-a\0\0/a\0\0--a\0\x02\0-a\x0B", 18), kWorst); }},
};

// Milliseconds per parse, whatever the outcome: a text that does not parse
// costs what reading it costs.
void BM_WorstCase(benchmark::State& state)
{
    const TWorstCase& c = WorstCases[state.range(0)];
    const UnicodeString text = c.Make();
    TCodeParser parser;
    for (auto _ : state) {
        try {
            parser.FreeParsedExpression(parser.ParseCode(text, c.Kind, {}, nullptr));
        } catch (const Rtl::ERaise&) {
            // "Text nested too deeply to parse" is an answer too.
        }
    }
    state.SetLabel(std::string(c.Name) + ", " + std::to_string(text.size()) + " characters");
}

// A long literal: the peak of the heap a parse takes beyond the text, per
// character, as an expression alone and inside one (which the search reads):
// what operator new holds at the peak, and the pages of path records.
void BM_LongLiteral(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const UnicodeString literal = u"'" + UnicodeString(n, u'x') + u"'";
    const UnicodeString texts[] = {literal, u"f(" + literal + u") + a"};
    TCodeParser parser;
    int64_t peak = 0;
    for (auto _ : state)
        for (const UnicodeString& text : texts) {
            const int64_t before = LiveBytes.load();
            PeakBytes.store(before);
            PParsedExpression pe = parser.ParseCode(text, grExpression, {}, nullptr);
            if (pe->RecParseResult != prSuccess) state.SkipWithError("text did not parse");
            peak = std::max(peak, PeakBytes.load() - before);
            parser.FreeParsedExpression(pe);
        }
    state.counters["peak B/char"] = double(peak + int64_t(parser.PeakSearchBytes())) / double(n);
}

BENCHMARK(BM_WorstCase)->DenseRange(0, int(std::size(WorstCases)) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLiteral)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expression)->DenseRange(0, 3);
BENCHMARK(BM_Statement)->DenseRange(0, 3);
BENCHMARK(BM_ResolvedExpression)->DenseRange(0, 3);
BENCHMARK(BM_QuotedString)->Arg(20)->Arg(50)->Arg(100)->Arg(200);
BENCHMARK(BM_NumberInComments)->Arg(20)->Arg(50)->Arg(100)->Arg(200);
BENCHMARK(BM_Identifier)->Arg(20)->Arg(50)->Arg(100)->Arg(200);

}  // namespace
