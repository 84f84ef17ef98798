// Hash functions and the hash index: the spread of numbered and anagram
// keys, lookup with creation, prime growth and shrinking, collisions across
// the end of the table, deletion, iteration order, clearing and the
// parameter checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "Utils/Exceptions.h"
#include "Utils/HashUtils.h"

using namespace Utils;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

namespace {

// Drives the abstract hash index through a small concrete index from names to numbers, and checks
// the string hash functions on their own. The tests go through Add, Get, Remove and Values, which
// wrap Find, Delete and the FindFirst/FindNext pair; the index calls back into the overrides to
// hash, compare, fill and release records. Hasher and FailNextInit let a test steer those
// callbacks, and LiveKeys shows whether keys made and keys freed balance. Find with creation
// returns false for a new record, so Add expects false.
UnicodeString U(const std::string& s) { return UnicodeString(s.begin(), s.end()); }

bool SameAsciiText(UnicodeStringView a, UnicodeStringView b)
{
    // Only a to z move, down by 32: 'a' (97) becomes 'A' (65). This must match the folding of
    // CaseInsensitiveStringHash, or two keys that compare equal could hash apart and never meet.
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return fold(x) == fold(y);
           });
}

// Names to numbers, case-insensitive. The record owns its key through a raw
// pointer, as records of the index must be bitwise movable.
struct TNameRecord {
    UnicodeString* Key;
    int32_t Value;
};

class TNameIndex : public TAbstractHashIndex {
    RTL_CLASS(TNameIndex, TAbstractHashIndex)
public:
    explicit TNameIndex(TAbstractHashIndexParamsRecord params = {}) : TAbstractHashIndex(WithSize(params)) {}
    // Clear has to run here: in the base destructor a virtual call no longer reaches this class's
    // FinalizeDataRecord, and the keys would leak.
    ~TNameIndex() override { Clear(); }

    // Replaces the hash of keys, to force collisions.
    std::function<uint32_t(UnicodeStringView)> Hasher = [](UnicodeStringView s) {
        return CaseInsensitiveStringHash(s);
    };
    // Makes the next InitializeData throw, once; the flag resets itself before the throw.
    bool FailNextInit = false;
    // Goes up in InitializeData and down in FinalizeDataRecord, so it equals the number of keys
    // currently allocated.
    int LiveKeys = 0;

    // Creates the record and then sets its value. A key already present is reported as a test
    // failure, yet its value is still overwritten. Use the returned pointer before the next change
    // to the index, since records may be moved.
    TNameRecord* Add(const UnicodeString& key, int32_t value)
    {
        void* data = nullptr;
        EXPECT_FALSE(Find(&key, data, true)) << "already there";
        auto* r = static_cast<TNameRecord*>(data);
        r->Value = value;
        return r;
    }
    bool Remove(const UnicodeString& key) { return Delete(&key); }
    // Looks up without creating and gives nullptr for an absent key, so tests that read Value
    // directly rely on the key being there.
    TNameRecord* Get(const UnicodeString& key)
    {
        void* data = nullptr;
        return Find(&key, data, false) ? static_cast<TNameRecord*>(data) : nullptr;
    }
    std::vector<int32_t> Values()
    {
        std::vector<int32_t> out;
        void* data;
        for (bool ok = FindFirst(data); ok; ok = FindNext(data)) out.push_back(static_cast<TNameRecord*>(data)->Value);
        return out;
    }

protected:
    // Parameter is a bare key, while DataRecord is a whole record holding a pointer to its key;
    // the two casts must not be swapped.
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t) override
    {
        return SameAsciiText(*static_cast<const UnicodeString*>(Parameter),
                             *static_cast<const TNameRecord*>(DataRecord)->Key);
    }
    // Must give the same hash for a stored record as DetermineKeyHashValue gives for its key, so
    // both go through Hasher. For the same reason a test sets Hasher before it adds anything.
    uint32_t DetermineHashValue(const void* DataRecord) override
    {
        return Hasher(*static_cast<const TNameRecord*>(DataRecord)->Key);
    }
    uint32_t DetermineKeyHashValue(const void* Parameter) override
    {
        return Hasher(*static_cast<const UnicodeString*>(Parameter));
    }
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override
    {
        // Throws before the key is allocated and before LiveKeys changes, so a failed creation
        // leaves nothing to release.
        if (FailNextInit) {
            FailNextInit = false;
            throw std::bad_alloc();
        }
        auto* r = static_cast<TNameRecord*>(DataRecord);
        // The record needs a copy of its own: callers often pass a temporary, such as Name(i),
        // that is gone after the statement.
        r->Key = new UnicodeString(*static_cast<const UnicodeString*>(Parameter));
        r->Value = -1;
        ++LiveKeys;
    }
    void FinalizeDataRecord(void* DataRecord) override
    {
        delete static_cast<TNameRecord*>(DataRecord)->Key;
        --LiveKeys;
    }

private:
    // Static because it runs while the base class is still being constructed. It overwrites any
    // record size in the given parameters, so a test cannot pass one that disagrees with
    // TNameRecord.
    static TAbstractHashIndexParamsRecord WithSize(TAbstractHashIndexParamsRecord p)
    {
        p.RecDataRecordSize = sizeof(TNameRecord);
        return p;
    }
};

UnicodeString Name(int i) { return U("name" + std::to_string(i)); }

// Runs f and turns the outcome into text: the message of an EHashUtilsFatalException, or one of
// two bracketed markers for another raised class and for no raise. Exceptions other than ERaise
// pass through to the test.
template <class F>
UnicodeString RaisedMessage(F&& f)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        if (auto* ex = e.As<EHashUtilsFatalException>()) return ex->Message();
        return u"<another class>";
    }
    return u"<nothing raised>";
}

}  // namespace

TEST(HashFunctions, EveryCodeUnitCountsInOrderWithAsciiFolding)
{
    EXPECT_EQ(CaseSensitiveStringHash(u""), 0u);
    EXPECT_EQ(CaseInsensitiveStringHash(u""), 0u);
    EXPECT_EQ(CaseInsensitiveAnsiStringHash(""), 0u);
    EXPECT_EQ(CaseSensitiveCharsHash(u"abc", 0), 0u);
    // A negative length counts as empty, like zero, even though the text has characters.
    EXPECT_EQ(CaseSensitiveCharsHash(u"abc", -5), 0u);

    EXPECT_EQ(CaseInsensitiveStringHash(u"Hello_World1, a longer name"), CaseInsensitiveStringHash(u"hELLO_wORLD1, A LONGER NAME"));
    EXPECT_EQ(CaseInsensitiveAnsiStringHash("Hello_World1"), CaseInsensitiveAnsiStringHash("hELLO_wORLD1"));
    EXPECT_EQ(CaseInsensitiveStringHash(u"Hello"), CaseSensitiveStringHash(u"HELLO")) << "folding is to upper case";
    EXPECT_NE(CaseSensitiveStringHash(u"Hello"), CaseSensitiveStringHash(u"hello"));
    // The count decides, not the terminator: nine of the ten characters are hashed and the 'j' is
    // left out.
    EXPECT_EQ(CaseSensitiveCharsHash(u"abcdefghij", 9), CaseSensitiveStringHash(u"abcdefghi"));
    // Order counts, the whole code unit counts, and so does the length.
    EXPECT_NE(CaseSensitiveStringHash(u"ab"), CaseSensitiveStringHash(u"ba"));
    EXPECT_NE(CaseSensitiveStringHash(u"key12"), CaseSensitiveStringHash(u"key21"));
    // U+0141 has the low byte 0x41, which is 'A', so a hash that dropped the high byte would make
    // these equal.
    EXPECT_NE(CaseSensitiveStringHash(u"\u0141"), CaseSensitiveStringHash(u"A"));
    EXPECT_NE(CaseSensitiveStringHash(UnicodeStringView(u"a\0", 2)), CaseSensitiveStringHash(u"a"));
    // Folding touches ASCII letters only: '@', '`', '[' and '{' stay apart from letters.
    const std::pair<UnicodeStringView, UnicodeStringView> apart[] = {
        {u"`", u"@"}, {u"{", u"["}, {u"\u00E9", u"\u00C9"}, {u"\u0161", u"\u0141"}};
    // Each pair differs by exactly 32, as ASCII cases do: '{' is 0x7B and '[' is 0x5B. Folding by
    // clearing that bit without a range check would merge them.
    for (const auto& [a, b] : apart) EXPECT_NE(CaseInsensitiveStringHash(a), CaseInsensitiveStringHash(b));
    EXPECT_NE(CaseInsensitiveAnsiStringHash("\xE9"), CaseInsensitiveAnsiStringHash("\xC9"));
    EXPECT_NE(CaseInsensitiveAnsiStringHash("{"), CaseInsensitiveAnsiStringHash("["));

    std::set<uint32_t> singles;
    for (int c = 0; c < 256; ++c) singles.insert(CaseSensitiveStringHash(UnicodeString(1, char16_t(c))));
    EXPECT_EQ(singles.size(), 256u);
}

// Numbered names and anagrams spread: placed by linear probing into a
// table of a prime size at least twice their number, as the hash index
// keeps it, every key is found within a few slots of its own. A hash that
// summed the characters put them into a few long runs.
TEST(HashFunctions, NumberedAndAnagramKeysSpread)
{
    std::vector<std::vector<UnicodeString>> families(2);
    for (int i = 1; i <= 100000; ++i) families[0].push_back(U("key" + std::to_string(i)));
    std::string word = "abcdefg";
    // The word starts sorted, so the loop visits all 7! = 5040 orders; do-while keeps the first
    // one.
    do families[1].push_back(U(word));
    while (std::next_permutation(word.begin(), word.end()));
    for (const auto& keys : families)
        for (auto hash : {CaseSensitiveStringHash, CaseInsensitiveStringHash}) {
            // The first prime of at least 200000 slots for the numbered keys and 10080 for the
            // anagrams. The result is dereferenced at once, so GrowPrimes must reach that far.
            const uint32_t slots = *std::find_if(GrowPrimes.begin(), GrowPrimes.end(),
                                                 [&](uint32_t p) { return p >= 2 * keys.size(); });
            std::vector<bool> taken(slots);
            int64_t probes = 0, longest = 0;
            for (const auto& k : keys) {
                // Counts slots looked at, including the one taken, so a key whose own slot is free
                // costs 1.
                int64_t n = 1;
                uint32_t i = hash(k) % slots;
                for (; taken[i]; ++n) i = (i + 1) % slots;
                taken[i] = true;
                probes += n;
                longest = std::max(longest, n);
            }
            // In a half-full table, linear probing with a random hash averages about 1.5 probes
            // per key found; 2.0 leaves some room above that.
            EXPECT_LE(double(probes) / double(keys.size()), 2.0) << keys.size() << " keys";
            EXPECT_LE(longest, 40) << keys.size() << " keys";
        }
}

TEST(HashIndex, FindOnEmptyIndex)
{
    TNameIndex index;
    // A recognisable start value: still there after the first lookup, it shows that a miss without
    // creation leaves data alone.
    void* data = &index;
    UnicodeString key = u"Alpha";
    EXPECT_FALSE(index.Find(&key, data, false));
    EXPECT_EQ(data, &index);
    EXPECT_EQ(index.HashSlotCount(), 0u);
    // False means the key was not there before, although the record now exists and data points to
    // it. This first creation also brings the first table, of 41 slots.
    EXPECT_FALSE(index.Find(&key, data, true));
    EXPECT_NE(data, &index);
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_EQ(index.HashSlotCount(), 41u);
    EXPECT_TRUE(index.Find(&key, data, false));
    UnicodeString folded = u"aLPHA";
    EXPECT_TRUE(index.Find(&folded, data, true));
    EXPECT_EQ(index.Count(), 1u);
}

TEST(HashIndex, GrowsThroughThePrimesAndKeepsEveryKey)
{
    struct Row {
        int count;
        uint32_t slots;
    } rows[] = {{19, 41}, {20, 83}, {40, 83}, {41, 157}, {79, 283}};
    // The rows sit on both sides of a growth step: 41 slots hold 19 keys and the twentieth moves
    // to 83, which still serve 40 before the next key brings 157.
    for (const auto& r : rows) {
        TNameIndex index;
        for (int i = 0; i < r.count; ++i) index.Add(Name(i), i);
        EXPECT_EQ(index.HashSlotCount(), r.slots) << r.count;
        for (int i = 0; i < r.count; ++i) {
            auto* rec = index.Get(Name(i));
            ASSERT_NE(rec, nullptr) << i;
            EXPECT_EQ(rec->Value, i);
        }
        EXPECT_EQ(index.Get(u"absent"), nullptr);
    }

    TNameIndex big;
    std::set<uint32_t> primes(GrowPrimes.begin(), GrowPrimes.end());
    for (int i = 0; i < 10000; ++i) {
        big.Add(Name(i), i);
        ASSERT_TRUE(primes.count(big.HashSlotCount())) << big.HashSlotCount();
        ASSERT_GE(big.HashSlotCount(), 2 * big.Count());
    }
    EXPECT_EQ(big.ItemCapacity() >= 10000, true);
    for (int i = 0; i < 10000; i += 97) EXPECT_EQ(big.Get(Name(i))->Value, i);
}

TEST(HashIndex, CollidingKeysWrapPastTheEndAndStayRetrievable)
{
    // Taken modulo 41, hash 40 is the last slot, 0 the first and 0xFFFFFFFF slot 36. From 40 or
    // 36, a run of 15 keys crosses the end of the table.
    for (uint32_t hash : {40u, 0u, 0xFFFFFFFFu}) {
        TNameIndex index;
        index.Hasher = [hash](UnicodeStringView) { return hash; };
        for (int i = 0; i < 15; ++i) index.Add(Name(i), i);
        ASSERT_EQ(index.HashSlotCount(), 41u);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(index.Get(Name(i))->Value, i);
        EXPECT_EQ(index.Get(u"absent"), nullptr);

        // Many more: every probe is long, none hangs.
        for (int i = 15; i < 1500; ++i) index.Add(Name(i), i);
        for (int i = 0; i < 1500; i += 7) EXPECT_EQ(index.Get(Name(i))->Value, i);
        EXPECT_EQ(index.Get(u"absent"), nullptr);
        // Removing every second key of one long run leaves gaps all through it; the odd keys must
        // still be found across them.
        for (int i = 0; i < 1500; i += 2) EXPECT_TRUE(index.Remove(Name(i)));
        for (int i = 1; i < 1500; i += 2) ASSERT_NE(index.Get(Name(i)), nullptr);
        EXPECT_EQ(index.Get(Name(0)), nullptr);
    }
}

TEST(HashIndex, IteratesInCreationOrderAndSkipsDeleted)
{
    TNameIndex index;
    std::vector<int32_t> expected;
    for (int i = 0; i < 50; ++i) {
        // 37 and 50 share no factor, so each name from 0 to 49 comes up once, but scrambled:
        // name0, name37, name24. Values rise with i, which tells creation order from name order.
        index.Add(Name((i * 37) % 50), i);
        expected.push_back(i);
    }
    EXPECT_EQ(index.Values(), expected);

    // 3 * 37 % 50 is 11, so this removes name11, whose value is 3; the second attempt finds
    // nothing.
    EXPECT_TRUE(index.Remove(Name((3 * 37) % 50)));
    EXPECT_FALSE(index.Remove(Name((3 * 37) % 50)));
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(index.Values(), expected);
    EXPECT_EQ(index.Count(), 49u);

    // A new key takes the deleted record's place in the array.
    index.Add(u"newcomer", 100);
    expected.insert(expected.begin() + 3, 100);
    EXPECT_EQ(index.Values(), expected);

    // Delete every record with an odd value while iterating.
    void* data;
    std::vector<int32_t> kept;
    // The loop header does not advance: each branch moves on exactly once, and FindDeleteAndNext
    // replaces FindNext for a removed record.
    for (bool ok = index.FindFirst(data); ok;) {
        auto* r = static_cast<TNameRecord*>(data);
        if (r->Value % 2) {
            ok = index.FindDeleteAndNext(data);
        } else {
            kept.push_back(r->Value);
            ok = index.FindNext(data);
        }
    }
    EXPECT_EQ(index.Values(), kept);
    EXPECT_EQ(index.Count(), kept.size());
    EXPECT_EQ(index.LiveKeys, int(kept.size()));

    TNameIndex empty;
    EXPECT_FALSE(empty.FindFirst(data));
    EXPECT_FALSE(empty.FindNext(data));
}

TEST(HashIndex, ShrinksThroughThePrimesWhenSparse)
{
    TNameIndex index;
    for (int i = 0; i < 400; ++i) index.Add(Name(i), i);
    uint32_t grown = index.HashSlotCount();
    EXPECT_EQ(grown, 919u);
    std::set<uint32_t> primes(GrowPrimes.begin(), GrowPrimes.end());
    uint32_t last = grown;
    for (int i = 0; i < 390; ++i) {
        ASSERT_TRUE(index.Remove(Name(i)));
        uint32_t slots = index.HashSlotCount();
        ASSERT_LE(slots, last);
        ASSERT_TRUE(primes.count(slots));
        // Sparse beyond the shrink threshold only where the first table is reached.
        if (slots > 41) {
            // With 83 slots this needs at least 17 keys (5 * 17 = 85); at 16 the table must
            // already be back at 41.
            ASSERT_LE(slots, 5 * index.Count());
        }
        last = slots;
    }
    EXPECT_EQ(index.HashSlotCount(), 41u);
    for (int i = 390; i < 400; ++i) EXPECT_EQ(index.Get(Name(i))->Value, i);
    // And grows again.
    for (int i = 0; i < 100; ++i) index.Add(U("again" + std::to_string(i)), i);
    EXPECT_EQ(index.Count(), 110u);
    EXPECT_TRUE(primes.count(index.HashSlotCount()));
    EXPECT_GT(index.HashSlotCount(), 2 * index.Count());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(index.Get(U("again" + std::to_string(i)))->Value, i);
}

TEST(HashIndex, ChurnOfDeletesAndCreatesStaysBounded)
{
    TNameIndex index;
    for (int i = 0; i < 20000; ++i) {
        index.Add(Name(i), i);
        // From here each round adds one key and removes the one ten older, so the count peaks at
        // 11 and settles at 10.
        if (i >= 10) {
            ASSERT_TRUE(index.Remove(Name(i - 10)));
        }
    }
    EXPECT_EQ(index.Count(), 10u);
    // 20000 records were created in all, so this bound holds only if places of deleted records are
    // reused.
    EXPECT_LE(index.ItemCapacity(), 16u);
    EXPECT_LE(index.HashSlotCount(), 41u);
    EXPECT_EQ(index.Get(u"absent"), nullptr);
}

TEST(HashIndex, ClearEmptiesAndKeepsWorking)
{
    TNameIndex index;
    // Names of five characters, name0 to name9, hash to 39 and longer ones to 40, so all 18 keys
    // crowd the last two slots and spill over to the start.
    index.Hasher = [](UnicodeStringView s) { return s.size() > 5 ? 40u : 39u; };
    for (int i = 0; i < 18; ++i) index.Add(Name(i), i);
    // Leaves a deleted record behind for Clear, which must not finalise it a second time: LiveKeys
    // would end at -1.
    index.Remove(Name(4));
    index.Clear();
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_EQ(index.LiveKeys, 0);
    EXPECT_EQ(index.HashSlotCount(), 41u);
    void* data;
    EXPECT_FALSE(index.FindFirst(data));
    for (int i = 0; i < 18; ++i) EXPECT_EQ(index.Get(Name(i)), nullptr);
    for (int i = 0; i < 18; ++i) index.Add(Name(i), i + 100);   // probes cross the end
    for (int i = 0; i < 18; ++i) EXPECT_EQ(index.Get(Name(i))->Value, i + 100);
    EXPECT_EQ(index.Values().front(), 100);
}

TEST(HashIndex, FailedInitialisationLeavesTheIndexUnchanged)
{
    TNameIndex index;
    for (int i = 0; i < 19; ++i) index.Add(Name(i), i);
    // Frees a record's place, so the failing creation meets an index with a gap in its array
    // rather than a full run of records.
    index.Remove(Name(7));
    // The second round repeats the failure after the index has recovered and taken and dropped the
    // same key.
    for (int attempt = 0; attempt < 2; ++attempt) {
        index.FailNextInit = true;
        UnicodeString key = u"boom";
        void* data = nullptr;
        EXPECT_THROW(index.Find(&key, data, true), std::bad_alloc);
        EXPECT_EQ(index.Count(), 18u);
        EXPECT_EQ(index.Get(u"boom"), nullptr);
        index.Add(u"boom", 1);   // the index still takes it
        EXPECT_TRUE(index.Remove(u"boom"));
    }
    EXPECT_EQ(index.Values().size(), 18u);
}

TEST(HashIndex, ConstructorChecksItsParameters)
{
    struct Row {
        TAbstractHashIndexParamsRecord params;
        const char16_t* message;
    } rows[] = {
        {{.RecHashFactor = 2, .RecHashDivisor = 3}, u"Factor is incorrect"},
        {{.RecHashFactor = 3, .RecHashDivisor = 0}, u"Factor is incorrect"},
        {{.RecHashGrowThresHoldFactor = 3, .RecHashGrowThresHoldDivisor = 1}, u"Grow threshold should be lower than factor"},
        {{.RecHashGrowThresHoldFactor = 2, .RecHashGrowThresHoldDivisor = 0}, u"Grow threshold should be lower than factor"},
        {{.RecHashShrinkThresHoldFactor = 2, .RecHashShrinkThresHoldDivisor = 1}, u"Shrink threshold should be higher than factor"},
        // Products that overflow 32 bits are compared exactly.
        {{.RecHashFactor = 6, .RecHashDivisor = 2, .RecHashGrowThresHoldFactor = 0x80000000u,
          .RecHashGrowThresHoldDivisor = 1}, u"Grow threshold should be lower than factor"},
        {{}, u"<nothing raised>"},
        {{.RecHashFactor = 1, .RecHashDivisor = 1, .RecHashGrowThresHoldFactor = 1,
          .RecHashGrowThresHoldDivisor = 2, .RecHashShrinkThresHoldFactor = 1}, u"<nothing raised>"},
        {{.RecHashGrowThresHoldFactor = 0}, u"<nothing raised>"},
    };
    // Thresholds are ratios, compared with the factor's own ratio. In the overflow row, 0x80000000
    // / 1 against 6 / 2 cross-multiplies to 2^32, which would wrap to 0 in 32 bits and wrongly
    // pass as lower than 6.
    for (const auto& r : rows)
        EXPECT_EQ(RaisedMessage([&] { TNameIndex index(r.params); }), UnicodeString(r.message));
}

TEST(HashIndex, OddButValidParametersNeverFillTheTable)
{
    // A slot per item with a threshold beyond full, and a zero grow factor:
    // the table still keeps free slots, so lookups of absent keys end.
    TAbstractHashIndexParamsRecord tight{.RecHashFactor = 1, .RecHashDivisor = 1, .RecHashGrowThresHoldFactor = 1,
                                         .RecHashGrowThresHoldDivisor = 2, .RecHashShrinkThresHoldFactor = 1};
    TAbstractHashIndexParamsRecord zeroGrow{.RecHashGrowThresHoldFactor = 0};
    for (const auto& params : {tight, zeroGrow}) {
        TNameIndex index(params);
        for (int i = 0; i < 500; ++i) {
            index.Add(Name(i), i);
            // Strictly greater: at least one slot stays free, and a free slot is what ends the
            // probe for an absent key.
            ASSERT_GT(index.HashSlotCount(), index.Count());
            ASSERT_EQ(index.Get(u"absent"), nullptr);
        }
        for (int i = 0; i < 500; i += 3) EXPECT_EQ(index.Get(Name(i))->Value, i);
        // Empties the index completely, so the lookup below also covers a table that has shrunk or
        // holds only traces of deletions.
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(index.Remove(Name(i)));
        EXPECT_EQ(index.Get(u"absent"), nullptr);
    }
}
