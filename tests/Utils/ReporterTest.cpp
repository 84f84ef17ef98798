// The write-through report cache and its iterator.
#include <gtest/gtest.h>
#include <functional>
#include "Utils/Reporter.h"

using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

UnicodeString N(int i)
{
    std::string s = std::to_string(i);
    return UnicodeString(s.begin(), s.end());
}

struct TLine {
    char Call;   // 'I', 'E', 'B' (begin), 'F' (end), 'D' (default target)
    int32_t Target;
    UnicodeString Text;
    TMarkupKind Markup;
    // Compares all four members, which lets the tests check whole vectors of lines with a single
    // EXPECT_EQ.
    bool operator==(const TLine&) const = default;
};

// Records what a live reporter receives.
class TRecordingReporter : public Rtl::TInterfacedObject, public IMultiTargetReporter {
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    std::vector<TLine> Calls;
    void BeginReport() override { Calls.push_back({'B', 0, {}, TMarkupKind::mkNormal}); }
    void EndReport() override { Calls.push_back({'F', 0, {}, TMarkupKind::mkNormal}); }
    void Information(int32_t T, UnicodeString Text, TMarkupKind M) override { Calls.push_back({'I', T, Text, M}); }
    void Error(int32_t T, UnicodeString Text) override { Calls.push_back({'E', T, Text, TMarkupKind::mkNormal}); }
    void SetDefaultTarget(int32_t T) override { Calls.push_back({'D', T, {}, TMarkupKind::mkNormal}); }
    IPtr<IReportItemIterator> GetIterator(int32_t) override { return {}; }
};

// Collects what an iteration yields; an optional hook runs on each line.
class TCollector : public Rtl::TNoRefCountObject, public IIterateReporter {
    RTL_INTERFACE_PARTS(Rtl::TNoRefCountObject)
public:
    std::vector<TLine> Lines;
    // Gets the zero-based index of the line just stored and may clear Continue to end the walk.
    std::function<void(size_t index, bool& Continue)> OnLine;
    void Information(const UnicodeString& Text, TMarkupKind M, bool& Continue) override
    {
        // The callback does not tell the target, so 0 is stored whichever target is walked. The
        // line goes in before the hook runs, so size() - 1 is its index.
        Lines.push_back({'I', 0, Text, M});
        if (OnLine) OnLine(Lines.size() - 1, Continue);
    }
    void Error(const UnicodeString& Text, bool& Continue) override
    {
        Lines.push_back({'E', 0, Text, TMarkupKind::mkNormal});
        if (OnLine) OnLine(Lines.size() - 1, Continue);
    }
};

// Lists how many lines each block holds, from the oldest block on. This shows where the cache
// started a new block.
std::vector<int> BlockCounts(const TBaseMultiTargetReporterCache& cache)
{
    std::vector<int> counts;
    for (auto* b = cache.QueueHead(); b; b = b->RecNext) counts.push_back(b->RecCount());
    return counts;
}

}  // namespace

TEST(ReporterCache, FillsBlocksOf256AndIteratesInOrder)
{
    TWriteTroughMultiTargetReporterCache cache;
    for (int i = 0; i < 300; ++i) cache.Information(1, N(i), TMarkupKind::mkHeader2);
    // A block takes at most 256 lines, so 300 equal ones leave 44 for a second block.
    EXPECT_EQ(BlockCounts(cache), (std::vector<int>{256, 44}));

    TCollector c;
    cache.GetIterator(1)->Iterate(&c);
    ASSERT_EQ(c.Lines.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(c.Lines[i], (TLine{'I', 0, N(i), TMarkupKind::mkHeader2}));

    TCollector other;
    cache.GetIterator(0)->Iterate(&other);   // a target without lines calls nothing
    EXPECT_TRUE(other.Lines.empty());
}

TEST(ReporterCache, AlternatingKindsMakeOneBlockPerLine)
{
    TWriteTroughMultiTargetReporterCache cache;
    cache.Information(0, u"a", TMarkupKind::mkNormal);
    cache.Error(0, u"b");
    cache.Information(0, u"c", TMarkupKind::mkNormal);
    cache.Information(0, u"d", TMarkupKind::mkHeader1);   // another markup
    cache.Information(3, u"x", TMarkupKind::mkHeader1);   // another target
    // Kind, markup and target match those of line d, but the block of target 3 lies in between.
    // Only the last block can grow, so this line starts a new one.
    cache.Information(0, u"e", TMarkupKind::mkHeader1);
    EXPECT_EQ(BlockCounts(cache), (std::vector<int>{1, 1, 1, 1, 1, 1}));

    TCollector c;
    // The walk for target 0 passes over the block of target 3 and still yields the other five in
    // the order they were reported.
    cache.GetIterator(0)->Iterate(&c);
    EXPECT_EQ(c.Lines, (std::vector<TLine>{{'I', 0, u"a", TMarkupKind::mkNormal},
                                           {'E', 0, u"b", TMarkupKind::mkNormal},
                                           {'I', 0, u"c", TMarkupKind::mkNormal},
                                           {'I', 0, u"d", TMarkupKind::mkHeader1},
                                           {'I', 0, u"e", TMarkupKind::mkHeader1}}));
}

TEST(ReporterCache, ForwardsEveryCallAndResolvesTheDefaultTargetForItself)
{
    IPtr<TRecordingReporter> live(new TRecordingReporter);
    TWriteTroughMultiTargetReporterCache cache;
    // The cache gets its own counted pointer to the same object, while live keeps it reachable for
    // the checks at the end.
    cache.SetMultiTargetReporter(IPtr<IMultiTargetReporter>(live.get()));
    cache.BeginReport();
    cache.SetDefaultTarget(2);
    // The line is stored under the default 2 but passed on as -1. The receiver was told of the
    // default as well and can resolve it for itself.
    cache.Information(-1, u"x", TMarkupKind::mkNormal);
    cache.Error(-1, u"y");
    ASSERT_NE(cache.QueueHead(), nullptr);
    EXPECT_EQ(cache.QueueHead()->RecTargetIndex, 2);   // cached under 2

    TCollector c;
    cache.GetIterator(2)->Iterate(&c);
    EXPECT_EQ(c.Lines.size(), 2u);

    cache.EndReport();
    EXPECT_EQ(live->Calls, (std::vector<TLine>{{'B', 0, {}, TMarkupKind::mkNormal},
                                               {'D', 2, {}, TMarkupKind::mkNormal},
                                               {'I', -1, u"x", TMarkupKind::mkNormal},   // forwarded as received
                                               {'E', -1, u"y", TMarkupKind::mkNormal},
                                               {'F', 0, {}, TMarkupKind::mkNormal}}));
    // After EndReport an iterator yields nothing and the default is 0 again.
    TCollector after;
    cache.GetIterator(2)->Iterate(&after);
    EXPECT_TRUE(after.Lines.empty());
    // The old lines are gone after EndReport, so this one starts the new head block, and its
    // target shows the default that was reset to 0.
    cache.Information(-1, u"z", TMarkupKind::mkNormal);
    EXPECT_EQ(cache.QueueHead()->RecTargetIndex, 0);
}

TEST(ReporterCache, ClearingContinueEndsTheIteration)
{
    TWriteTroughMultiTargetReporterCache cache;
    for (int i = 0; i < 5; ++i) cache.Information(0, N(i), TMarkupKind::mkNormal);
    TCollector c;
    c.OnLine = [](size_t i, bool& Continue) { Continue = i != 2; };
    cache.GetIterator(0)->Iterate(&c);
    EXPECT_EQ(c.Lines.size(), 3u);
}

TEST(ReporterCache, IterationWalksTheLinesThereWhenItBegan)
{
    // A command inside the iteration reports to the same target and to
    // others: every line that was there is walked once, and none that came
    // meanwhile, whether it grew the last block or started new ones.
    TWriteTroughMultiTargetReporterCache cache;
    // Fills one block with 256 lines and leaves two in the next, so the walk has to cross from one
    // block to another.
    for (int i = 0; i < 258; ++i) cache.Information(0, N(i), TMarkupKind::mkNormal);
    // Ends the run for target 0, so a and b below share a fresh block. It is the last one when the
    // walk begins, and the first copy makes it grow.
    cache.Error(1, u"elsewhere");
    cache.Information(0, u"a", TMarkupKind::mkNormal);
    cache.Information(0, u"b", TMarkupKind::mkNormal);
    TCollector c;
    c.OnLine = [&](size_t i, bool& Continue) {
        Continue = i < 1000;   // so that a walk that never ends fails instead of hanging
        cache.Information(0, u"copy", TMarkupKind::mkNormal);   // grows the last block
        if (i == 0) {
            // A line for another target closes the growing block. The 300 lines after it therefore
            // need new blocks behind the point where the walk has to end.
            cache.Error(1, u"split");
            for (int k = 0; k < 300; ++k) cache.Information(0, u"more", TMarkupKind::mkNormal);
        }
    };
    cache.GetIterator(0)->Iterate(&c);
    // These are the 258 numbered lines plus a and b. Neither the copy added to their block nor the
    // later blocks may appear.
    ASSERT_EQ(c.Lines.size(), 260u);
    EXPECT_EQ(c.Lines[257].Text, u"257");
    EXPECT_EQ(c.Lines[258].Text, u"a");
    EXPECT_EQ(c.Lines[259].Text, u"b");

    // A walk begun later sees them all.
    TCollector after;
    cache.GetIterator(0)->Iterate(&after);
    // The first walk called the hook 260 times, and each call added one copy. With the 260
    // original lines and the 300 added once, that makes 820.
    EXPECT_EQ(after.Lines.size(), 260u + 260u + 300u);
}

TEST(ReporterCache, EndingTheRunInsideAnIterationStopsIt)
{
    TWriteTroughMultiTargetReporterCache cache;
    for (int i = 0; i < 3; ++i) cache.Information(0, N(i), TMarkupKind::mkNormal);
    TCollector c;
    // Drops the cached lines while the iterator is still among them. The hook leaves Continue
    // alone, so the walk must notice by itself that the run has ended and not go on to the second
    // line.
    c.OnLine = [&](size_t, bool&) { cache.EndReport(); };
    cache.GetIterator(0)->Iterate(&c);
    EXPECT_EQ(c.Lines.size(), 1u);
}
