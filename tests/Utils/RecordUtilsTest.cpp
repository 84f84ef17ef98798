// The linked-list merge sorter: stability, the one-pass sorted case, merge
// and deduplication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Utils/Exceptions.h"
#include "Utils/RecordUtils.h"

using namespace Utils;

namespace {

// The link sits after the key, so its offset is not 0.
struct Rec {
    int Key;
    // Makes records with equal keys distinguishable. The comparison ignores it, so its order among
    // ties shows whether a sort was stable.
    int Seq;
    Rec* Next;
};

// Nothing resets this automatically, so a test that checks the count sets it to 0 right before the
// call it measures.
int Comparisons = 0;
int32_t CompareKeys(const void* a, const void* b)
{
    ++Comparisons;
    int ka = static_cast<const Rec*>(a)->Key, kb = static_cast<const Rec*>(b)->Key;
    // Comparing instead of subtracting keeps the result right for keys so far apart that their
    // difference would overflow.
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// The sorter knows nothing of Rec: it gets the byte offset of the link and a comparison on untyped
// pointers. One constant instance serves all tests here.
const TSingleLinkedListMergeSorter Sorter(offsetof(Rec, Next), CompareKeys);

// Records with the keys, Seq numbering them in list order.
struct List {
    // The links point into Recs, so the vector gets its full size first and must not be resized or
    // copied afterwards: a copy would still link to the old records.
    explicit List(const std::vector<int>& keys) : Recs(keys.size())
    {
        for (size_t i = 0; i < keys.size(); ++i) Recs[i] = {keys[i], int(i), i + 1 < keys.size() ? &Recs[i + 1] : nullptr};
    }
    // This is the first record in memory, not the head after sorting. Once a sort has relinked the
    // records, only the returned pointer leads to the whole list.
    Rec* Head() { return Recs.empty() ? nullptr : &Recs[0]; }
    std::vector<Rec> Recs;
};

std::vector<std::pair<int, int>> Walk(const void* head)
{
    std::vector<std::pair<int, int>> out;
    for (auto* r = static_cast<const Rec*>(head); r; r = r->Next) out.emplace_back(r->Key, r->Seq);
    return out;
}

std::vector<std::pair<int, int>> StableSorted(const std::vector<int>& keys)
{
    std::vector<std::pair<int, int>> v;
    for (size_t i = 0; i < keys.size(); ++i) v.emplace_back(keys[i], int(i));
    // Compares the keys alone, so std::stable_sort leaves equal keys in Seq order, which is the
    // result expected of the sorter.
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return v;
}

TEST(MergeSorter, NilAndSingle)
{
    EXPECT_EQ(Sorter.Sort(nullptr), nullptr);
    EXPECT_EQ(Sorter.SortedOptimizedSort(nullptr), nullptr);
    List one({5});
    Comparisons = 0;
    EXPECT_EQ(Sorter.Sort(one.Head()), one.Head());
    EXPECT_EQ(Sorter.SortedOptimizedSort(one.Head()), one.Head());
    EXPECT_EQ(one.Recs[0].Next, nullptr);
    // Neither an empty nor a single-record list has a pair to compare.
    EXPECT_EQ(Comparisons, 0);
}

TEST(MergeSorter, SortsStably)
{
    std::mt19937 rng(42);
    std::vector<int> random(1000), fewKeys(777), nearly(500);
    for (int& k : random) k = int(rng() % 100000);
    // Only five different keys among 777 records produce long runs of ties, where a sort that is
    // not stable would show.
    for (int& k : fewKeys) k = int(rng() % 5);
    for (size_t i = 0; i < nearly.size(); ++i) nearly[i] = int(i / 3);
    // The keys come in threes, so index 100 holds 33 and index 400 holds 133. Swapping them leaves
    // an otherwise sorted list with two misplaced records.
    std::swap(nearly[100], nearly[400]);
    std::vector<std::vector<int>> inputs = {
        {2, 1}, {1, 1}, {3, 1, 2}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 2, 1, 2, 3, 2, 1},
        {5, 5, 5, 5, 1, 5}, random, fewKeys, nearly,
    };
    std::vector<int> descending(300);
    // Integer division gives 150, 149, 149, 148, 148 and so on, a falling list that still contains
    // ties.
    for (size_t i = 0; i < descending.size(); ++i) descending[i] = int(descending.size() - i) / 2;
    inputs.push_back(descending);

    for (const auto& keys : inputs) {
        auto expected = StableSorted(keys);
        // Sorting changes the links in place, so each method needs a list of its own.
        List a(keys), b(keys);
        EXPECT_EQ(Walk(Sorter.Sort(a.Head())), expected) << keys.size();
        EXPECT_EQ(Walk(Sorter.SortedOptimizedSort(b.Head())), expected) << keys.size();
    }
}

TEST(MergeSorter, SortedInputCostsOnePass)
{
    for (size_t n : {2u, 3u, 1000u}) {
        std::vector<int> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = int(i / 2);   // ties too
        List l(keys);
        std::vector<Rec*> links;
        for (Rec& r : l.Recs) links.push_back(r.Next);
        Comparisons = 0;
        EXPECT_EQ(Sorter.SortedOptimizedSort(l.Head()), l.Head());
        // One comparison per neighbouring pair, 999 for 1000 records, proves that a sorted list is
        // recognised without any merging.
        EXPECT_EQ(Comparisons, int(n) - 1);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(l.Recs[i].Next, links[i]);
    }
}

TEST(MergeSorter, Merge)
{
    List a({1, 3, 3, 7}), b({0, 3, 8});
    // Marks the records of the second list. With equal keys those of the first list come first, so
    // key 3 appears as Seq 1, 2, 11.
    for (Rec& r : b.Recs) r.Seq += 10;
    EXPECT_EQ(Walk(Sorter.Merge(a.Head(), b.Head())),
              (std::vector<std::pair<int, int>>{{0, 10}, {1, 0}, {3, 1}, {3, 2}, {3, 11}, {7, 3}, {8, 12}}));
    List c({4, 5});
    // With one side empty the other list's own head comes back, unchanged.
    EXPECT_EQ(Sorter.Merge(nullptr, c.Head()), c.Head());
    EXPECT_EQ(Sorter.Merge(c.Head(), nullptr), c.Head());
    EXPECT_EQ(Walk(c.Head()).size(), 2u);
}

TEST(MergeSorter, DeduplicateSorted)
{
    List l({1, 1, 2, 2, 2, 3});
    void* duplicates = &l;   // must be overwritten
    // The first record of each key stays in the list. The later ones move to the second list in
    // their old order, so Seq 1, 3 and 4 end up there.
    Sorter.DeduplicateSorted(l.Head(), duplicates);
    EXPECT_EQ(Walk(l.Head()), (std::vector<std::pair<int, int>>{{1, 0}, {2, 2}, {3, 5}}));
    EXPECT_EQ(Walk(duplicates), (std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {2, 4}}));

    List unique({1, 2});
    // duplicates still holds the chain from the call before, so nil here shows that it was really
    // written.
    Sorter.DeduplicateSorted(unique.Head(), duplicates);
    EXPECT_EQ(duplicates, nullptr);

    void* untouched = &l;
    // An empty list returns before the output parameter is touched, unlike a list without
    // duplicates.
    Sorter.DeduplicateSorted(nullptr, untouched);
    EXPECT_EQ(untouched, &l);

    // Unsorted: raises; what was taken out so far stays reachable.
    List bad({1, 1, 2, 1});
    try {
        Sorter.DeduplicateSorted(bad.Head(), duplicates);
        ADD_FAILURE() << "nothing raised";
    } catch (const Rtl::ERaise& e) {
        auto* ex = e.As<EUtilsInvalidOperation>();
        ASSERT_NE(ex, nullptr);
        EXPECT_EQ(ex->Message(), u"TSingleLinkedListMergeSorter: invalid deduplicate operation, items not sorted");
    }
    // The second 1 was already moved when the step from 2 back to 1 raised. The remaining records
    // are still linked, including the one out of order.
    EXPECT_EQ(Walk(duplicates), (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(Walk(bad.Head()), (std::vector<std::pair<int, int>>{{1, 0}, {2, 2}, {1, 3}}));
}

TEST(MergeSorter, TestSort)
{
    struct Row { std::vector<int> Keys; bool Sorted, Unique; } rows[] = {
        {{}, true, true}, {{1}, true, true}, {{1, 2, 2}, true, false}, {{1, 2, 3}, true, true}, {{2, 1}, false, false},
    };
    for (auto& r : rows) {
        List l(r.Keys);
        EXPECT_EQ(Sorter.TestSort(l.Head(), false), r.Sorted);
        // With true, equal neighbours count as a failure too: 1, 2, 2 is sorted but not unique. An
        // empty list passes both ways.
        EXPECT_EQ(Sorter.TestSort(l.Head(), true), r.Unique);
    }
}

}  // namespace
