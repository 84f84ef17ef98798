// The text extracters of both twins.
#include <gtest/gtest.h>

#include "MaskTwins.h"
#include "Rtl/Strings.h"

using namespace Masks;
using namespace MaskTest;

namespace {

using TR = TMatchResult;

// Each test gets its own extracter X and text provider P, both taken from twin T. P is refilled by
// each Process call, while the mask and the variables stay in X between calls.
template <class T>
class ExtracterTwin : public ::testing::Test {
protected:
    typename T::TExtracter X;
    Rtl::IPtr<typename T::TTextProvider> P{new typename T::TTextProvider};

    // Positions are zero-based character offsets in the mask. In "x{ab}y" offset 1 is the brace
    // and 5 is the y, and a set such as <0-9> is named by the offset of its opening mark. What the
    // chosen elements matched is joined in text order, so {0, 5} over "xababy" gives "xy".
    auto Variable(std::initializer_list<int> positions)
    {
        Rtl::TBits bits;
        for (int i : positions) bits.SetBits(i, true);
        return X.CreateTextVariable(bits);
    }
    TR Process(std::u16string_view text)
    {
        P->Init(T::Of(text));
        return X.Process(*P);
    }
    typename T::TString S(std::u16string_view t) { return T::Of(t); }
};
using Twins = ::testing::Types<TWide, TAnsi>;
TYPED_TEST_SUITE(ExtracterTwin, Twins);

TYPED_TEST(ExtracterTwin, StarsTakeAsLittleAsTheRestAllows)
{
    this->X.SetMask(this->S(u"*.*"));
    auto name = this->Variable({0});
    auto ext = this->Variable({2});
    EXPECT_EQ(this->Process(u"name.tar.gz"), TR::mrMatchUnbounded);
    EXPECT_EQ(name->RecString, this->S(u"name"));
    EXPECT_EQ(ext->RecString, this->S(u"tar.gz"));
    // A text that does not match keeps the strings of the last match.
    EXPECT_EQ(this->Process(u"nodot"), TR::mrPartialMatch);
    EXPECT_EQ(name->RecString, this->S(u"name"));
    // The same mask again changes nothing, variables included.
    this->X.SetMask(this->S(u"*.*"));
    // Both variables were made before the mask was set a second time, so this run fills them only
    // if that call left them attached.
    EXPECT_EQ(this->Process(u"a.b"), TR::mrMatchUnbounded);
    EXPECT_EQ(name->RecString, this->S(u"a"));
    EXPECT_EQ(ext->RecString, this->S(u"b"));
}

TYPED_TEST(ExtracterTwin, TheTextsCharactersNotTheMasks)
{
    this->X.SetMask(this->S(u"a*"));
    auto first = this->Variable({0});
    auto rest = this->Variable({1, 7, 40});  // bits beyond the mask are ignored
    EXPECT_EQ(first->RecString, this->S(u""));
    EXPECT_EQ(this->Process(u"xyz"), TR::mrNone);
    EXPECT_EQ(first->RecString, this->S(u""));
    // The mask letter is a small a, yet the variable receives the capital A read from the text,
    // since letters match without regard to case here.
    EXPECT_EQ(this->Process(u"Abc"), TR::mrMatchUnbounded);
    EXPECT_EQ(first->RecString, this->S(u"A"));
    EXPECT_EQ(rest->RecString, this->S(u"bc"));
}

// Texts worked out by hand: (mask, positions, text, expected).
TYPED_TEST(ExtracterTwin, CasesWorkedOutByHand)
{
    struct TCase {
        std::u16string_view Mask;
        std::initializer_list<int> Positions;
        std::u16string_view Text;
        std::u16string_view Expected;
    };
    const TCase cases[] = {
        {u"*-*", {0}, u"a-b-c", u"a"},
        {u"*-*", {2}, u"a-b-c", u"b-c"},
        {u"*-*", {0, 1, 2}, u"a-b-c", u"a-b-c"},
        {u"x{ab}y", {2, 3}, u"xababy", u"abab"},
        {u"x{ab}y", {0, 5}, u"xababy", u"xy"},
        {u"%-*", {0, 1}, u"ab-cd", u"ab-"},
        {u"%-*", {2}, u"ab-cd", u"cd"},
        {u"?<0-9>*", {1}, u"a12", u"1"},
        {u"*<0-9>", {0}, u"ab12", u"ab1"},
        {u"{a|<a-z>}", {1}, u"aba", u"a"},  // only the set repeats; the literal ends it
        {u"{a|<a-z>}", {3}, u"aba", u"ab"},
        {u"(a*|*b)c", {1, 2}, u"abc", u"ab"},    // the literal a first
        {u"", {0}, u"", u""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(UnicodeString(c.Mask)) + " over " + Rtl::ToUtf8(UnicodeString(c.Text)));
        this->X.SetMask(this->S(c.Mask));
        auto v = this->Variable(c.Positions);
        const TR r = this->Process(c.Text);
        // An empty mask leaves the extracter without a start state, so even the empty text gives
        // mrNone. CompileMask differs: it turns an empty mask into a state that matches the empty
        // text.
        if (c.Mask.empty()) {
            EXPECT_EQ(this->X.StartState(), nullptr);
            EXPECT_EQ(r, TR::mrNone);
            continue;
        }
        // Results are ordered, and those above mrPartialMatch are matches, so one comparison
        // covers exact, bounded and unbounded.
        EXPECT_GT(r, TR::mrPartialMatch);
        EXPECT_EQ(v->RecString, this->S(c.Expected));
    }
}

TYPED_TEST(ExtracterTwin, RunsAndNewMasksKeepMemoryFlat)
{
    std::vector<uint32_t> after10;
    auto used = [&] {
        const TMaskAllocatersRecord& a = this->X.MaskAllocaters();
        return std::vector<uint32_t>{a.RecCharacterStateVisit->UsedRecords(), a.RecMaskState->UsedRecords(),
                                     a.RecPathContext->UsedRecords(), a.RecTransition->UsedRecords(),
                                     a.RecContextRegistration->UsedRecords(), a.RecPath->UsedRecords(),
                                     a.RecCharacterRange->UsedRecords()};
    };
    for (int i = 0; i < 2000; ++i) {
        // The sample is taken before round 10 sets its mask, so X still holds the mask of round 9.
        // The last round is 1999, also odd, so both counts are taken with the same mask compiled
        // and can be compared exactly.
        if (i == 10) after10 = used();
        this->X.SetMask(this->S(i % 2 ? u"[a*|{b}]%.<x-z>" : u"*.*"));
        auto v = this->Variable({0, 2});
        ASSERT_GT(this->Process(u"bbaqq.y"), TR::mrPartialMatch);
        ASSERT_FALSE(v->RecString.empty());
    }
    EXPECT_EQ(used(), after10);
}

}  // namespace
