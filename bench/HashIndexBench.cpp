// Costs of the hash index (lookups of names that are present and absent), of
// the record allocaters (new and release per pool level, bump allocation), of
// the mapping tables' MapValue and FindValue against std::unordered_map with
// the same keys, and of text keys at two sizes each: numbered keys
// ("key1".."keyN") in a caseless mapping and in the string dictionary, and
// ten-letter anagrams of one word beside random ten-letter keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "CodeEval/BaseValueProviders.h"
#include "Rtl/Strings.h"
#include "Utils/HashUtils.h"
#include "Utils/RecordAllocationUtils.h"
#include "Utils/StringHashIndex.h"
#include "Utils/VarRecIndexes.h"

using namespace Utils;
using Rtl::UnicodeString;

namespace {

// The record points at the key text and does not copy it. The vector that holds the keys must
// therefore outlive the index and must not reallocate while the index is in use.
struct TNameRecord {
    const UnicodeString* Key;   // owned by the benchmark's key list
    uint32_t Hash;
};

// Case-sensitive names; the record keeps the hash so that rebuilds do not rehash.
class TNameIndex : public TAbstractHashIndex {
    RTL_CLASS(TNameIndex, TAbstractHashIndex)
public:
    TNameIndex() : TAbstractHashIndex({.RecDataRecordSize = sizeof(TNameRecord)}) {}

protected:
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override
    {
        // The stored hash is tested first, so the texts are compared only when the hashes agree.
        auto* r = static_cast<const TNameRecord*>(DataRecord);
        return r->Hash == HashValue && *r->Key == *static_cast<const UnicodeString*>(Parameter);
    }
    uint32_t DetermineHashValue(const void* DataRecord) override
    {
        return static_cast<const TNameRecord*>(DataRecord)->Hash;
    }
    // The hash ignores case while Compare does not. Names that differ only in case therefore get
    // the same hash yet remain separate records. The value computed here is also the one kept in
    // the record, which DetermineHashValue later returns.
    uint32_t DetermineKeyHashValue(const void* Parameter) override
    {
        return CaseInsensitiveStringHash(*static_cast<const UnicodeString*>(Parameter));
    }
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override
    {
        *static_cast<TNameRecord*>(DataRecord) = {static_cast<const UnicodeString*>(Parameter), HashValue};
    }
};

// Scatters the numbers so that the names do not arrive in counting order. For n = 1000, i = 1
// gives 7919 and i = 2 gives 15838 % 10000 = 5838. The sizes used here are powers of ten, which
// share no factor with 7919, so the n numbers are all different.
std::vector<UnicodeString> Names(size_t n, const char* prefix)
{
    std::vector<UnicodeString> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string s = prefix + std::to_string(i * 7919 % (n * 10));
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

// Probes one name per iteration, in the order of insertion. The index is filled before the loop,
// so only lookups are timed, and passing false as the last argument keeps a miss from adding the
// name.
void FindNames(benchmark::State& state, bool present)
{
    size_t n = size_t(state.range(0));
    auto keys = Names(n, "Identifier_");
    // A hit probes a copy of the key list, so the address passed to Find is never the one stored
    // in the record. A miss uses the same numbers behind another prefix.
    auto probes = present ? keys : Names(n, "Missing_");
    TNameIndex index;
    void* data;
    for (const auto& k : keys) index.Find(&k, data, true);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.Find(&probes[i], data, false));
        // Wraps by comparison, which spares the timed loop a division.
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_HashIndexFindHit(benchmark::State& state) { FindNames(state, true); }
void BM_HashIndexFindMiss(benchmark::State& state) { FindNames(state, false); }
BENCHMARK(BM_HashIndexFindHit)->Arg(1000)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_HashIndexFindMiss)->Arg(1000)->Arg(10000)->Arg(1000000);

// Each iteration starts from an empty index, so the growth on the way to 10,000 records and the
// final teardown are part of the time. The names are made once, outside it.
void BM_HashIndexBuild10k(benchmark::State& state)
{
    auto keys = Names(10000, "Identifier_");
    for (auto _ : state) {
        TNameIndex index;
        void* data;
        for (const auto& k : keys) index.Find(&k, data, true);
        benchmark::DoNotOptimize(index.Count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_HashIndexBuild10k);

// New and release of 64 records at a time. One record stays in use so that
// the page levels keep their page: after the first round no level calls the heap.
void BM_RecordAllocaterNewRelease(benchmark::State& state)
{
    // The benchmark argument is the pool level itself: DenseRange(0, 2) passes 0, 1 and 2, and the
    // label set at the end names the level in the report.
    auto level = TRecordPoolLevel(state.range(0));
    TRecordAllocater allocater(48, 16384, TRecordAlignment::alNativeSize, level);
    benchmark::DoNotOptimize(allocater.New());
    void* recs[64];
    for (auto _ : state) {
        for (auto& r : recs) r = allocater.New();
        benchmark::DoNotOptimize(recs);
        // Records go back in the order they were handed out, oldest first, not as a stack would
        // return them.
        for (auto* r : recs) allocater.Release(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
    state.SetLabel(level == TRecordPoolLevel::plGlobal ? "plGlobal"
                   : level == TRecordPoolLevel::plPage ? "plPage"
                                                       : "plNoPool");
}
BENCHMARK(BM_RecordAllocaterNewRelease)->DenseRange(0, 2);

void BM_BasicFastReleaseNew(benchmark::State& state)
{
    TBasicFastReleaseRecordAllocater allocater(32, 16384, TRecordAlignment::al8);
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(allocater.New());
        // Releasing everything after each 100,000 records keeps memory bounded: at 32 bytes each
        // that is about 3.2 MB of records. The release runs inside the timed loop, so its cost is
        // spread over those calls.
        if (++n % 100000 == 0) allocater.ReleaseAll();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_BasicFastReleaseNew);

// ---- mapping tables -------------------------------------------------------------------------

constexpr size_t MappingKeys = 100000;

// A key or value provider answering the element it is pointed at, with no
// conversion: what a script variable of the key's kind answers.
class TCursorProvider : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TCursorProvider, CodeEval::TBaseValueProvider)
public:
    using CodeEval::TBaseValueProvider::GetValue;
    TProviderResult GetValue(int64_t& Value) override
    {
        // Without a key vector the provider answers its own position. Providers used for mapped
        // values rely on this: element i is mapped to the number i.
        Value = Int64s ? (*Int64s)[At] : int64_t(At);
        return sOk;
    }
    // Strings must be set before a text is read, since there is no fallback here as there is for
    // Int64s.
    TProviderResult GetValue(UnicodeString& Value) override
    {
        Value = (*Strings)[At];
        return sOk;
    }
    const std::vector<int64_t>* Int64s = nullptr;
    const std::vector<UnicodeString>* Strings = nullptr;
    // The callers move this before each call; it must stay below the size of the vector being
    // read.
    size_t At = 0;
};

// The shift by 20 leaves 44 random bits, so the keys are never negative. The fixed seed gives the
// mapping tables and std::unordered_map the same keys in the same order.
std::vector<int64_t> Int64Keys()
{
    std::vector<int64_t> keys(MappingKeys);
    std::mt19937_64 random(29);
    for (auto& k : keys) k = int64_t(random() >> 20);
    return keys;
}

// Seven random letters of mixed case.
std::vector<UnicodeString> StringKeys()
{
    // Case aside there are 26^7, about 8e9, different texts, and 100,000 keys form about 5e9
    // pairs. Two keys that are equal without regard to case are thus quite possible, and code that
    // inserts them has to accept a repeat.
    std::vector<UnicodeString> keys(MappingKeys);
    std::mt19937 random(31);
    for (auto& k : keys)
        for (int i = 0; i < 7; ++i) k += Rtl::Char((random() % 2 ? u'a' : u'A') + random() % 26);
    return keys;
}

// Hash and equality must ignore case together: two texts that TFoldedEqual calls equal have to
// hash alike, or the map would miss them. Folding ASCII is enough because StringKeys makes only
// ASCII letters.
struct TFoldedHash {
    size_t operator()(const UnicodeString& s) const noexcept { return Rtl::HashFoldedAscii(s); }
};
struct TFoldedEqual {
    bool operator()(const UnicodeString& a, const UnicodeString& b) const noexcept { return Rtl::SameText(a, b); }
};

// Int64 keys (the default) or case-insensitive strings.
template <class Mapping, bool Strings>
struct TMappingBench {
    // The constructor hands the providers pointers to these two vectors, so an object of this type
    // must stay where it was built; a copy would leave its providers reading the vectors of the
    // source.
    std::vector<int64_t> Int64s = Int64Keys();
    std::vector<UnicodeString> Texts = Strings ? StringKeys() : std::vector<UnicodeString>();
    Rtl::IPtr<TCursorProvider> Key{new TCursorProvider()};
    Rtl::IPtr<TCursorProvider> Value{new TCursorProvider()};
    TMappingBench()
    {
        // Value is given neither vector, so it answers its position. Key reads one of the two
        // vectors, chosen by the template argument.
        Key->Int64s = Strings ? nullptr : &Int64s;
        Key->Strings = &Texts;
    }
    void Fill(Mapping& M)
    {
        // Both cursors move together, so key i is mapped to the number i. The option
        // moNoErrorOnExist covers keys that occur twice in the random lists.
        for (size_t i = 0; i < MappingKeys; ++i) {
            Key->At = Value->At = i;
            M.MapValue(*Key, *Value, nullptr, {Utils::moNoErrorOnExist});
        }
    }
};

// The mapping is made, filled and destroyed inside the timed loop. The keys belong to b and are
// made once before it.
template <class Mapping, bool Strings>
void MapValues(benchmark::State& state)
{
    TMappingBench<Mapping, Strings> b;
    for (auto _ : state) {
        Mapping m;
        b.Fill(m);
        benchmark::DoNotOptimize(m.Count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(MappingKeys));
}

// Looks up only keys that were mapped, one per iteration, in insertion order. All lookups share
// one result cache, which is cleared once after the loop.
template <class Mapping, bool Strings>
void FindValues(benchmark::State& state)
{
    TMappingBench<Mapping, Strings> b;
    Mapping m;
    b.Fill(m);
    TResultCache cache;
    PResultCache slot = &cache;
    size_t i = 0;
    for (auto _ : state) {
        b.Key->At = i;
        benchmark::DoNotOptimize(m.FindValue(*b.Key, &slot, {}));
        if (++i == MappingKeys) i = 0;
    }
    ClearResultCache(cache);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The flag must agree with the key type of the mapping: false feeds Int64 keys, true feeds texts.
void BM_MappingInt64MapValue(benchmark::State& state) { MapValues<TMappingInt64ToInt64, false>(state); }
void BM_MappingInt64FindValue(benchmark::State& state) { FindValues<TMappingInt64ToInt64, false>(state); }
void BM_MappingTextMapValue(benchmark::State& state) { MapValues<TMappingCaseInSensitiveUnicodeStringToInt64, true>(state); }
void BM_MappingTextFindValue(benchmark::State& state) { FindValues<TMappingCaseInSensitiveUnicodeStringToInt64, true>(state); }
BENCHMARK(BM_MappingInt64MapValue);
BENCHMARK(BM_MappingInt64FindValue);
BENCHMARK(BM_MappingTextMapValue);
BENCHMARK(BM_MappingTextFindValue);

// ---- text keys at N and 4N ------------------------------------------------------------------

std::vector<UnicodeString> NumberedKeys(size_t n)
{
    // The keys differ only in their digits: n = 3 gives "key1", "key2" and "key3".
    std::vector<UnicodeString> keys;
    keys.reserve(n);
    for (size_t i = 1; i <= n; ++i) {
        const std::string s = "key" + std::to_string(i);
        keys.emplace_back(s.begin(), s.end());
    }
    return keys;
}

// The first n orderings of ten distinct letters: every key holds the same letters.
std::vector<UnicodeString> AnagramKeys(size_t n)
{
    // The word must start in sorted order, because next_permutation returns false after the last
    // ordering. That allows 10! = 3,628,800 different keys. The 20,000 keys of the smaller run
    // also share their first two letters "ab", as the eight letters behind them have 40,320
    // orderings.
    std::string word = "abcdefghij";
    std::vector<UnicodeString> keys;
    keys.reserve(n);
    do keys.emplace_back(word.begin(), word.end());
    while (keys.size() < n && std::next_permutation(word.begin(), word.end()));
    return keys;
}

// The same length and letter range as the anagrams, so the two benchmarks differ in how the
// letters are spread and not in the size of the keys.
std::vector<UnicodeString> RandomKeys(size_t n)
{
    std::vector<UnicodeString> keys(n);
    std::mt19937 random(37);
    for (auto& k : keys)
        for (int i = 0; i < 10; ++i) k += Rtl::Char(u'a' + random() % 26);
    return keys;
}

// Every key mapped, then every key found, in a new caseless mapping per
// iteration; items are the calls.
void MapThenFindTexts(benchmark::State& state, const std::vector<UnicodeString>& keys)
{
    // One provider serves as key and value: asked for a text it gives the key, asked for an int64
    // it gives the position, since Int64s stays null.
    Rtl::IPtr<TCursorProvider> key{new TCursorProvider()};
    key->Strings = &keys;
    TResultCache cache{};
    PResultCache slot = &cache;
    for (auto _ : state) {
        TMappingCaseInSensitiveUnicodeStringToInt64 m;
        for (size_t i = 0; i < keys.size(); ++i) {
            key->At = i;
            // No moNoErrorOnExist here, so the keys should be distinct. Numbered keys and anagrams
            // are so by construction, and among 80,000 texts of ten random letters a repeat is
            // very unlikely.
            m.MapValue(*key, *key, nullptr, {});
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            key->At = i;
            benchmark::DoNotOptimize(m.FindValue(*key, &slot, {}));
        }
    }
    ClearResultCache(cache);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(keys.size()));
}

void BM_MappingNumberedKeys(benchmark::State& state) { MapThenFindTexts(state, NumberedKeys(size_t(state.range(0)))); }
void BM_MappingAnagramKeys(benchmark::State& state) { MapThenFindTexts(state, AnagramKeys(size_t(state.range(0)))); }
void BM_MappingRandomKeys(benchmark::State& state) { MapThenFindTexts(state, RandomKeys(size_t(state.range(0)))); }
// The second size is four times the first. Items per second that stay level between the two mean
// cost grows in line with the number of keys; a sharp drop means it grows faster. One iteration is
// enough, as each one already makes two calls per key.
BENCHMARK(BM_MappingNumberedKeys)->Arg(256000)->Arg(1024000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MappingAnagramKeys)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MappingRandomKeys)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each key is stored as its own value, then all keys are read back from the full dictionary. The
// items count both passes.
void BM_StringDictionaryNumberedKeys(benchmark::State& state)
{
    const auto keys = NumberedKeys(size_t(state.range(0)));
    UnicodeString value;
    for (auto _ : state) {
        TStringDictionary d;
        for (const auto& k : keys) d.SetValue(k, k, false);
        for (const auto& k : keys) benchmark::DoNotOptimize(d.GetValue(k, value));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(keys.size()));
}
BENCHMARK(BM_StringDictionaryNumberedKeys)->Arg(256000)->Arg(1024000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same keys in std::unordered_map, inserted and found directly.
template <class Map, class Keys>
void UnorderedInsert(benchmark::State& state, const Keys& keys)
{
    // No reserve is made, so rehashing during growth is timed, as is the destruction of the map. A
    // repeated key leaves the first entry in place.
    for (auto _ : state) {
        Map m;
        for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], int64_t(i));
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
template <class Map, class Keys>
void UnorderedFind(benchmark::State& state, const Keys& keys)
{
    // The map is filled before timing starts, and each iteration finds one present key, matching
    // FindValues.
    Map m;
    for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], int64_t(i));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(keys[i]));
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
using TInt64Map = std::unordered_map<int64_t, int64_t>;
using TTextMap = std::unordered_map<UnicodeString, int64_t, TFoldedHash, TFoldedEqual>;
// The key lists are built while the argument is evaluated, before the timed loop is entered.
void BM_UnorderedMapInt64Insert(benchmark::State& state) { UnorderedInsert<TInt64Map>(state, Int64Keys()); }
void BM_UnorderedMapInt64Find(benchmark::State& state) { UnorderedFind<TInt64Map>(state, Int64Keys()); }
void BM_UnorderedMapTextInsert(benchmark::State& state) { UnorderedInsert<TTextMap>(state, StringKeys()); }
void BM_UnorderedMapTextFind(benchmark::State& state) { UnorderedFind<TTextMap>(state, StringKeys()); }
BENCHMARK(BM_UnorderedMapInt64Insert);
BENCHMARK(BM_UnorderedMapInt64Find);
BENCHMARK(BM_UnorderedMapTextInsert);
BENCHMARK(BM_UnorderedMapTextFind);

}  // namespace
