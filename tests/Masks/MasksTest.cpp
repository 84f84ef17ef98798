// The mask language, compiler and both runners, over both twins.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "MaskShapes.h"
#include "MaskTwins.h"
#include "UnmendedMaskResults.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"
#include "support/ThreadCpu.h"

using namespace Masks;
using namespace MaskTest;

namespace {

using TO = TAdvMatchOption;
using TR = TMatchResult;
// The option sets used in the table below. Without aoGroups the marks ( ) and [ ] are plain
// characters, and without aoRepeatingGroup so are { and }.
const TAdvMatchOptions kNone{};
const TAdvMatchOptions kG{TO::aoGroups};
const TAdvMatchOptions kR{TO::aoRepeatingGroup};
const TAdvMatchOptions kGR{TO::aoGroups, TO::aoRepeatingGroup};

// One row must hold for both runners and both twins, so Result is a single expected answer for
// four runs.
struct TCase {
    std::u16string_view Mask;
    TAdvMatchOptions Options;
    std::u16string_view Text;
    TR Result;
};

// The rows show how the results differ. mrPartialMatch means the text ended while the mask still
// wanted more, as "abc" over "ab". An exact match leaves no longer text that could match, a
// bounded one does, as "a*bc" over "axxbc", and an unbounded one has reached a wildcard that takes
// whatever follows. In "[a|[b|c]]" the inner group must be finished once begun, so "cba" matches
// and "bac" does not.
const TCase kCases[] = {
    {u"*.*", kNone, u"a.b.c", TR::mrMatchUnbounded},
    {u"*.*", kNone, u"abc", TR::mrPartialMatch},
    {u"?", kNone, u"", TR::mrPartialMatch},
    {u"?", kNone, u"x", TR::mrExactMatch},
    {u"?", kNone, u"xy", TR::mrNone},
    {u"a%bc", kNone, u"axxbc", TR::mrExactMatch},
    {u"a%bc", kNone, u"abbc", TR::mrNone},  // the skip stops at the first b
    {u"a*bc", kNone, u"axxbc", TR::mrMatchBounded},
    {u"a*bc", kNone, u"abbc", TR::mrMatchBounded},
    {u"abc", kNone, u"ab", TR::mrPartialMatch},
    {u"abc", kNone, u"abc", TR::mrExactMatch},
    {u"abc", kNone, u"abcd", TR::mrNone},
    {u"*a", kNone, u"xa", TR::mrMatchBounded},
    {u"**a", kNone, u"xa", TR::mrMatchBounded},
    {u"*", kNone, u"", TR::mrMatchUnbounded},
    {u"", kNone, u"", TR::mrExactMatch},
    {u"", kNone, u"a", TR::mrNone},
    // Repeating groups: only the last alternative repeats.
    {u"{ab}", kR, u"ab", TR::mrMatchBounded},
    {u"{ab}", kR, u"abab", TR::mrMatchBounded},
    {u"{ab}", kR, u"aba", TR::mrPartialMatch},
    {u"{ab}", kR, u"", TR::mrPartialMatch},
    {u"{ab}", kR, u"b", TR::mrNone},
    {u"{ab}", kNone, u"{ab}", TR::mrExactMatch},
    {u"{a|b}", kGR, u"a", TR::mrExactMatch},
    {u"{a|b}", kGR, u"b", TR::mrMatchBounded},
    {u"{a|b}", kGR, u"ba", TR::mrExactMatch},
    {u"{a|b}", kGR, u"bb", TR::mrMatchBounded},
    {u"{a|b}", kGR, u"ab", TR::mrNone},
    {u"{*}", kR, u"abc", TR::mrMatchUnbounded},
    // Match-all groups: each alternative once, in any order.
    {u"[abc]", kG, u"abc", TR::mrExactMatch},
    {u"[a|b|c]", kG, u"abc", TR::mrExactMatch},
    {u"[a|b|c]", kG, u"cab", TR::mrExactMatch},
    {u"[a|b|c]", kG, u"bca", TR::mrExactMatch},
    {u"[a|b|c]", kG, u"ab", TR::mrPartialMatch},
    {u"[a|b|c]", kG, u"aab", TR::mrNone},
    {u"x[a|b]y", kG, u"xbay", TR::mrExactMatch},
    {u"[a|[b|c]]", kG, u"cba", TR::mrExactMatch},
    {u"[a|[b|c]]", kG, u"bac", TR::mrNone},
    {u"[abc]", kNone, u"[abc]", TR::mrExactMatch},
    // Alternatives and what ends a compilation.
    {u"(a|b)", kNone, u"(a|b)", TR::mrExactMatch},
    {u"(a|b)", kNone, u"a", TR::mrNone},
    {u"(a|b)", kG, u"a", TR::mrExactMatch},
    {u"(a|b)", kG, u"b", TR::mrExactMatch},
    {u"(a|b)", kG, u"ab", TR::mrNone},
    {u"(a|b)", kG, u"", TR::mrPartialMatch},
    {u")a", kG, u"", TR::mrExactMatch},
    {u")a", kG, u"a", TR::mrNone},
    {u"a)b", kG, u"a", TR::mrExactMatch},
    {u"a)b", kG, u"ab", TR::mrNone},
    {u"a]b", kG, u"a", TR::mrExactMatch},
    {u"a}b", kR, u"ab", TR::mrNone},
    // Dropped marks and the escape.
    {u"a>b", kNone, u"ab", TR::mrExactMatch},
    {u"a!#b", kNone, u"ab", TR::mrExactMatch},
    {u"a^>b", kNone, u"a>b", TR::mrExactMatch},
    {u"a^>b", kNone, u"ab", TR::mrNone},
    {u"a^", kNone, u"a", TR::mrExactMatch},
    {u"a%", kNone, u"a", TR::mrExactMatch},
    {u"%*x", kNone, u"ab*x", TR::mrExactMatch},
    {u"%^x", kNone, u"ab^x", TR::mrExactMatch},
    {u"a-b", kNone, u"a-b", TR::mrExactMatch},
    // Character sets: case-sensitive, ranges, codes, negation, malformed ones.
    {u"<a-c|x>", kNone, u"a", TR::mrExactMatch},
    {u"<a-c|x>", kNone, u"b", TR::mrExactMatch},
    {u"<a-c|x>", kNone, u"c", TR::mrExactMatch},
    {u"<a-c|x>", kNone, u"x", TR::mrExactMatch},
    {u"<a-c|x>", kNone, u"d", TR::mrNone},
    {u"<a-c|x>", kNone, u"A", TR::mrNone},
    {u"<!a-c>", kNone, u"d", TR::mrExactMatch},
    {u"<!a-c>", kNone, u"b", TR::mrNone},
    {u"<#65-#67>", kNone, u"B", TR::mrExactMatch},
    {u"<#65-#67>", kNone, u"D", TR::mrNone},
    {u"<#65601>", kNone, u"A", TR::mrExactMatch},  // 65601 mod 65536 is 65, mod 256 too
    {u"<^>|^->", kNone, u"-", TR::mrExactMatch},
    {u"<c-a>", kNone, u"b", TR::mrNone},
    {u"<abc>d", kNone, u"d", TR::mrExactMatch},
    {u"<abc>d", kNone, u"ad", TR::mrNone},
    {u"<>d", kNone, u"d", TR::mrExactMatch},
    {u"<a|>d", kNone, u"d", TR::mrExactMatch},
    {u"<!>d", kNone, u"d", TR::mrExactMatch},
    {u"<a->d", kNone, u"d", TR::mrExactMatch},
    {u"<#>d", kNone, u"d", TR::mrExactMatch},
    {u"<#6x>d", kNone, u"d", TR::mrExactMatch},
    {u"<a-b-c>d", kNone, u"d", TR::mrExactMatch},
    {u"a<bc", kNone, u"a", TR::mrExactMatch},
    {u"<!a><a>", kNone, u"ba", TR::mrExactMatch},
    {u"<!a><a>", kNone, u"bb", TR::mrNone},
    {u"<!a><a>", kNone, u"aa", TR::mrNone},
    // Case folds ASCII letters only.
    {u"\u00e9", kNone, u"\u00c9", TR::mrNone},
    {u"\u00e9", kNone, u"\u00e9", TR::mrExactMatch},
    {u"Ab", kNone, u"aB", TR::mrExactMatch},
    {u"Ab", {TO::aoCaseSensitive}, u"aB", TR::mrNone},
    // Implicit stars.
    {u"abc", {TO::aoMatchAllEnd}, u"abcdef", TR::mrMatchUnbounded},
    {u"abc*", {TO::aoMatchAllEnd}, u"abcdef", TR::mrMatchUnbounded},
    {u"abc", {TO::aoMatchAllEnd}, u"abd", TR::mrNone},
    {u"abc", {TO::aoMatchAllStart}, u"xyzabc", TR::mrMatchBounded},
    {u"abc", {TO::aoMatchAllStart}, u"xyzab", TR::mrPartialMatch},
    {u"a|b", {TO::aoGroups, TO::aoRootGroupMatchAll}, u"ba", TR::mrMatchBounded},
    {u"a|b", {TO::aoGroups, TO::aoRootGroupMatchAll}, u"b", TR::mrPartialMatch},
    {u"abc", {TO::aoRootGroupMatchAll}, u"xabc", TR::mrMatchBounded},
    // Alternatives match on their own; groups give back what they open and
    // repeat only themselves.
    {u"*a|b", kGR, u"xb", TR::mrPartialMatch},
    {u"*a|b", kGR, u"b", TR::mrMatchBounded},
    {u"{*a|b}", kGR, u"xb", TR::mrPartialMatch},
    {u"x|", kG, u"", TR::mrMatchBounded},
    {u"[[?|0)]", kG, u"x", TR::mrExactMatch},
    {u"{x|y*}*", kGR, u"xz", TR::mrMatchUnbounded},
    {u"(|{a}b)", kGR, u"a", TR::mrPartialMatch},
    {u"{[)}", kGR, u"", TR::mrExactMatch},
    {u"{[)}", kGR, u"a", TR::mrNone},
};

// The fixture holds nothing; it only carries the twin into the typed tests, which make their own
// allocaters.
template <class T>
class MaskTwin : public ::testing::Test {};
using Twins = ::testing::Types<TWide, TAnsi>;
TYPED_TEST_SUITE(MaskTwin, Twins);

// Both runners over one compiled mask.
template <class T>
TR RunPaths(PMaskState s, std::u16string_view text, TAllocaters& a)
{
    Rtl::IPtr<typename T::TTextProvider> p(new typename T::TTextProvider);
    p->Init(T::Of(text));
    PCharacterStateVisit final = nullptr;
    const TR r = T::Paths(s, *p, final, a.A);
    // The list of final visits is set exactly when the result is a match, so a partial match must
    // leave it null.
    EXPECT_EQ(final != nullptr, r > TR::mrPartialMatch);
    // The visits belong to the caller after the run and have to go back to the pool they came
    // from, or the counts compared in the tests would not return to their start.
    a.A.RecCharacterStateVisit->ReleaseList(final);
    return r;
}

TYPED_TEST(MaskTwin, CasesOfTheLanguage)
{
    TAllocaters a;
    for (const TCase& c : kCases) {
        // Counts are taken before compiling, because the pools are shared by all rows and the
        // check after FreeMaskStates must see this row's records alone.
        const auto used = a.Used();
        PMaskState s = TypeParam::Compile(c.Mask, a.A, c.Options);
        SCOPED_TRACE(Rtl::ToUtf8(Rtl::UnicodeString(c.Mask)) + " over " + Rtl::ToUtf8(Rtl::UnicodeString(c.Text)));
        EXPECT_EQ(TypeParam::Match(s, c.Text, a.A), c.Result);
        // The second runner uses the same automaton straight after the first, so the row also
        // fails if a run leaves marks in the states that change the next answer.
        EXPECT_EQ(RunPaths<TypeParam>(s, c.Text, a), c.Result);
        FreeMaskStates(s, a.A);
        // Freeing gives back the whole automaton, alternates and open groups included.
        EXPECT_EQ(a.Used(), used);
    }
}

TEST(MaskMatcher, NilStartAndNilText)
{
    TAllocaters a;
    // A null start state matches nothing, whatever the text.
    EXPECT_EQ(MatchMask(nullptr, u"a", a.A), TR::mrNone);
    PMaskState end = nullptr;
    PMaskState s = CompileMask(u"", a.A, end, kNone);
    // An empty mask compiles to a single state that is both start and end, which is why it matches
    // the empty text and nothing else.
    EXPECT_EQ(s, end);
    // A null text pointer counts as an empty text.
    EXPECT_EQ(MatchMask(s, static_cast<const Char*>(nullptr), a.A), TR::mrExactMatch);
    EXPECT_FALSE(MatchesMask(s, u"a", a.A));
    // The text ends at its first NUL.
    EXPECT_EQ(MatchMask(s, std::u16string_view(u"\0a", 2), a.A), TR::mrExactMatch);
    FreeMaskStates(s, a.A);
}

TEST(MaskUtils, EscapeMaskText)
{
    // The escape is put in front of each special character and the others are copied, so the star
    // and both parentheses gain a mark while the letters do not.
    EXPECT_EQ(EscapeMaskText(UnicodeString(u"a*b(c)")), u"a^*b^(c^)");
    EXPECT_EQ(EscapeMaskText(UnicodeString(u"plain.txt")), u"plain.txt");
    EXPECT_EQ(EscapeMaskText(UnicodeString()), u"");
    EXPECT_EQ(EscapeMaskText(AnsiString("<1-2>")), "^<1^-2^>");
    // The escape is the first code of class 9 in the table given.
    TMaskCharacterTable table{};
    // This table knows only two characters. The tilde becomes the escape and, being in the table,
    // is itself escaped, while ^ has class 0 here and passes through unchanged.
    table['*'] = 1;
    table['~'] = 9;
    EXPECT_EQ(EscapeMaskText(UnicodeString(u"a*~^"), &table), u"a~*~~^");
    // Escaped text matches itself literally, with every option.
    TAllocaters a;
    // The text holds group, set, wildcard and escape marks, so with these options it would be read
    // as mask syntax if one of them were left unescaped.
    const UnicodeString text = u"[x]{y}(z|w)<a-b>%^!#*?";
    PMaskState end = nullptr;
    PMaskState s = CompileMask(EscapeMaskText(text), a.A, end,
                               {TO::aoGroups, TO::aoRepeatingGroup, TO::aoCaseSensitive});
    EXPECT_EQ(MatchMask(s, text, a.A), TR::mrExactMatch);
    FreeMaskStates(s, a.A);
}

TEST(MaskMatcher, SelectBestPathPrefersTheLiteralEarly)
{
    TAllocaters a;
    PMaskState end = nullptr;
    PMaskState s = CompileMask(u"*.*", a.A, end, kNone);
    Rtl::IPtr<Utils::TWideCharacterIndexProvider> p(new Utils::TWideCharacterIndexProvider);
    p->Init(u"a.b.c");
    PCharacterStateVisit final = nullptr;
    ASSERT_EQ(MatchMaskPaths(s, *p, final, a.A), TR::mrMatchUnbounded);
    // The path must be selected while the visits still exist. Afterwards it stands on its own: the
    // visits are released on the next line and the path is still read below.
    PPathRecord best = SelectBestPath(final);
    a.A.RecCharacterStateVisit->ReleaseList(final);
    std::vector<PPathRecord> path;
    // RecLink leads from the last character back to the first, so each record is put in front to
    // restore text order.
    for (PPathRecord r = best; r; r = r->RecLink) path.insert(path.begin(), r);
    ASSERT_EQ(path.size(), 5u);
    const int32_t expected[] = {0, 1, 2, 2, 2};  // a by the first star, the dot, b.c by the second
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(path[i]->RecCharIndex, int32_t(i));
        EXPECT_EQ(path[i]->RecWideCharacter, u"a.b.c"[i]);
        // The transition index equals the element's offset in the mask: 0 for the first star, 1
        // for the dot, 2 for the second star.
        EXPECT_EQ(path[i]->RecTransition->RecTransitionIndex, expected[i]);
    }
    // Even a dot is compiled as a case-insensitive character when aoCaseSensitive is not set.
    EXPECT_EQ(path[1]->RecTransition->RecTransitionKind, TTransitionKind::tkCaseInsensitiveCharacter);
    // The path goes back before the states are freed, since its records point at the mask's
    // transitions. Releasing the last record gives back the whole chain, as the zero count below
    // confirms.
    a.A.RecPath->Release(best);
    FreeMaskStates(s, a.A);
    EXPECT_EQ(a.A.RecPath->UsedRecords(), 0u);
}

// Delivers a text in buffers of two and counts the requests.
class TChunkProvider : public Rtl::TInterfacedObject, public Utils::IWideCharacterIndexProvider {
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    TChunkProvider(UnicodeString text, bool raiseAtEnd) : FText(std::move(text)), FRaise(raiseAtEnd) {}
    // Starting over rewinds to the beginning of the text and counts as a request too, because it
    // goes through GetNextBuffer.
    bool GetFirstBuffer(const Char*& Buffer, int32_t& Index, int32_t& Count) override
    {
        FNext = 0;
        return GetNextBuffer(Buffer, Index, Count);
    }
    // The return value tells whether text remains after this buffer, so the last buffer is
    // delivered together with false. For "baax" the first call gives "ba" at index 0 and true, the
    // second "ax" at index 2 and false.
    bool GetNextBuffer(const Char*& Buffer, int32_t& Index, int32_t& Count) override
    {
        ++Requests;
        // The failure comes in place of the last buffer. With "baaaax" the calls at 0 and 2
        // succeed, and the one at 4 raises because 4 + 2 reaches the length 6, so the run is
        // already under way.
        if (FRaise && FNext + 2 >= int32_t(FText.size())) Rtl::Raise<Rtl::EReadError>(u"provider failed");
        Buffer = FText.data() + FNext;
        Index = FNext;
        // A text of odd length ends with a buffer of one character, and an empty text gives a
        // count of zero.
        Count = std::min<int32_t>(2, int32_t(FText.size()) - FNext);
        FNext += Count;
        return FNext < int32_t(FText.size());
    }
    int Requests = 0;

private:
    UnicodeString FText;
    bool FRaise;
    int32_t FNext = 0;
};

TEST(MaskMatcher, BuffersAndAProviderThatRaises)
{
    TAllocaters a;
    PMaskState end = nullptr;
    PMaskState s = CompileMask(u"[a*|b]x", a.A, end, kG);
    // This count includes the compiled mask, so equality later means that the runs themselves hold
    // nothing.
    const auto used = a.Used();
    PCharacterStateVisit final = nullptr;
    Rtl::IPtr<TChunkProvider> good(new TChunkProvider(u"baax", false));
    // The b is taken first, then a* takes both a's across the buffer border, then x ends the mask.
    EXPECT_EQ(MatchMaskPaths(s, *good, final, a.A), TR::mrMatchBounded);
    // Two buffers hold the whole text, and the false returned with the second must stop the runner
    // from asking a third time.
    EXPECT_EQ(good->Requests, 2);
    a.A.RecCharacterStateVisit->ReleaseList(final);

    Rtl::IPtr<TChunkProvider> bad(new TChunkProvider(u"baaaax", true));
    EXPECT_NE(TestSupport::Raised([&] { MatchMaskPaths(s, *bad, final, a.A); }), nullptr);
    // A run that is broken off leaves psDirty on the start state, which tells the next run that
    // the states still carry its marks.
    EXPECT_TRUE(s->RecFlags.Contains(TFlag::psDirty));
    // The run gave its records back; the dirty automaton answers again.
    EXPECT_EQ(a.Used(), used);
    EXPECT_EQ(MatchMask(s, u"baax", a.A), TR::mrMatchBounded);
    // The b alternative is satisfied but a* never is, and a match-all group needs both, so x
    // cannot follow. Marks left by the broken run could turn this into a false match.
    EXPECT_EQ(MatchMask(s, u"bx", a.A), TR::mrNone);
    EXPECT_FALSE(s->RecFlags.Contains(TFlag::psDirty));
    FreeMaskStates(s, a.A);
}

TEST(MaskMatcher, PathModeStaysLinearOnHostileMasks)
{
    TAllocaters a;
    const UnicodeString text(10000, u'a');
    // These masks can split the same text in a great many ways. In "*a*a*a*a*a*a" the last a must
    // be the final character, and the other five may fall on any of the 9999 before it, about 8 *
    // 10^17 choices. A runner has to merge equal situations instead of following each choice.
    for (auto [mask, options, result] : {std::tuple{u"{*}", kR, TR::mrMatchUnbounded},
                                         std::tuple{u"*a*a*a*a*a*a", kNone, TR::mrMatchBounded},
                                         std::tuple{u"{{{a}}}", kR, TR::mrMatchBounded},
                                         std::tuple{u"[*|*|*]", kG, TR::mrMatchBounded}}) {
        SCOPED_TRACE(Rtl::ToUtf8(UnicodeString(mask)));
        PMaskState end = nullptr;
        PMaskState s = CompileMask(mask, a.A, end, options);
        const double start = TestSupport::ThreadSeconds();
        EXPECT_EQ(MatchMask(s, text, a.A), result);
        Rtl::IPtr<Utils::TWideCharacterIndexProvider> p(new Utils::TWideCharacterIndexProvider);
        p->Init(text);
        PCharacterStateVisit final = nullptr;
        EXPECT_EQ(MatchMaskPaths(s, *p, final, a.A), result);
        PPathRecord best = SelectBestPath(final);
        a.A.RecCharacterStateVisit->ReleaseList(final);
        a.A.RecPath->Release(best);
        // The bound covers both runners and the choice of the best path. It is wide on purpose of
        // catching a blow-up, not of measuring small changes in speed.
        EXPECT_LT(TestSupport::ThreadSeconds() - start, 60.0);
        FreeMaskStates(s, a.A);
        EXPECT_EQ(a.A.RecPath->UsedRecords(), 0u);
    }
}

TEST(MaskMatcher, TooManyMatchAllContextsRaise)
{
    TAllocaters a;
    UnicodeString mask = u"[*";
    // The mask ends up with 21 alternatives, each a star that can match nothing. Any subset of
    // them may be finished before a character is read, up to 2^21 or about two million contexts,
    // so the run is refused at character 0.
    for (int i = 0; i < 20; ++i) mask += u"|*";
    mask += u"]";
    PMaskState end = nullptr;
    PMaskState s = CompileMask(mask, a.A, end, kG);
    const auto used = a.Used();
    EXPECT_EQ(TestSupport::RaisedMessage<EMaskException>([&] { MatchMask(s, u"abcdefghijklmnop", a.A); }),
              u"Mask too complex to match at character 0");
    // A refused run must return all its records; only the compiled mask, counted beforehand, stays
    // in use.
    EXPECT_EQ(a.Used(), used);
    FreeMaskStates(s, a.A);
}

// A run takes the bounds set when it starts: lowered, the ten empty
// alternatives' 1024 contexts, or the visits of a step they make, are
// refused; set back, the same run matches.
TEST(MaskMatcher, LoweredRunLimitsRefuseSooner)
{
    TAllocaters a;
    PMaskState end = nullptr;
    PMaskState s = CompileMask(UnicodeString(10, u'|'), a.A, end, {TO::aoGroups, TO::aoRootGroupMatchAll});
    const TMaskRunLimits saved = MaskRunLimits();
    const auto used = a.Used();
    // Each round lowers one bound to 512 and keeps the other at its saved value, so the refusal
    // can be traced to that bound alone.
    for (const TMaskRunLimits lowered : {TMaskRunLimits{saved.StepVisits, 512}, TMaskRunLimits{512, saved.LiveContexts}}) {
        SetMaskRunLimits(lowered);
        const UnicodeString message =
            TestSupport::RaisedMessage<EMaskException>([&] { MatchMask(s, u"aaaa", a.A); });
        // The saved bounds are restored before the checks, so neither the second round nor a later
        // test runs with a lowered one.
        SetMaskRunLimits(saved);
        EXPECT_EQ(message, u"Mask too complex to match at character 0") << lowered.StepVisits;
        EXPECT_EQ(a.Used(), used);
    }
    // The same compiled mask matches once the bounds are back, so the refusals left nothing behind
    // in its states.
    EXPECT_EQ(MatchMask(s, u"aaaa", a.A), TR::mrMatchBounded);
    FreeMaskStates(s, a.A);
}

// The empty alternatives of a root match-all group leave thousands of
// contexts at one state in each step: telling a new one from those seen must
// not compare it with each of them (200 million comparisons here before).
TEST(MaskMatcher, ManyContextsAtOneStateStayCheap)
{
    TAllocaters a;
    PMaskState end = nullptr;
    PMaskState s = CompileMask(UnicodeString(10, u'|'), a.A, end, {TO::aoGroups, TO::aoRootGroupMatchAll});
    // SameContextCalls is a running total, so only its growth over the two runs below is
    // meaningful.
    const uint64_t before = SameContextCalls();
    EXPECT_EQ(MatchMask(s, u"aaaa", a.A), TR::mrMatchBounded);
    Rtl::IPtr<Utils::TWideCharacterIndexProvider> p(new Utils::TWideCharacterIndexProvider);
    p->Init(u"aaaa");
    PCharacterStateVisit final = nullptr;
    EXPECT_EQ(MatchMaskPaths(s, *p, final, a.A), TR::mrMatchBounded);
    // The best path is selected from the final visits before they are released; the path itself
    // may go back first or last.
    a.A.RecPath->Release(SelectBestPath(final));
    a.A.RecCharacterStateVisit->ReleaseList(final);
    EXPECT_LT(SameContextCalls() - before, 1000000u);
    FreeMaskStates(s, a.A);
    EXPECT_EQ(a.Used(), std::vector<uint32_t>(8, 0));
}

TEST(MaskCompiler, LongAndDeepMasksUseNoRecursion)
{
    TAllocaters a;
    // Three shapes that would exhaust the stack if compiling, matching or freeing used one call
    // per level or per state: groups opened and never closed, groups nested and closed, and a
    // plain chain of 300000 letters.
    for (UnicodeString mask : {UnicodeString(200000, u'(') + u"a", UnicodeString(200000, u'{') + u"a" + UnicodeString(200000, u'}'),
                               UnicodeString(300000, u'a')}) {
        PMaskState end = nullptr;
        PMaskState s = CompileMask(mask, a.A, end, kGR);
        // Only mrNone is ruled out, because the shapes answer differently. The single a is no more
        // than a partial match for the long chain of letters.
        EXPECT_NE(MatchMask(s, u"a", a.A), TR::mrNone);
        FreeMaskStates(s, a.A);
        EXPECT_EQ(a.Used(), std::vector<uint32_t>(8, 0));
    }
    // Match-all groups nested deeper than any sane mask give an error
    // instead of contexts without end.
    {
        // This mask compiles without trouble and is refused only when it is run, so it still has
        // to be freed afterwards.
        const UnicodeString mask(200000, u'[');
        PMaskState end = nullptr;
        PMaskState s = CompileMask(mask, a.A, end, kGR);
        EXPECT_EQ(TestSupport::RaisedMessage<EMaskException>([&] { MatchMask(s, u"a", a.A); }),
                  u"Mask too complex to match at character 0");
        FreeMaskStates(s, a.A);
        EXPECT_EQ(a.Used(), std::vector<uint32_t>(8, 0));
    }
}

TEST(MaskMatcher, MemoryStaysFlat)
{
    TAllocaters a;
    PMaskState end = nullptr;
    // The two texts used below reach the group's alternatives in opposite order. In "abbby" a*
    // comes first and {b} takes three b's; in "bbaqqy" {b} takes two b's first and a* then takes
    // "aqq". In both the y falls in the set.
    PMaskState s = CompileMask(u"[a*|{b}]<x-z>", a.A, end, kGR);
    Rtl::IPtr<Utils::TWideCharacterIndexProvider> p(new Utils::TWideCharacterIndexProvider);
    p->Init(u"bbaqqy");
    std::vector<uint32_t> after10;
    for (int i = 0; i < 100000; ++i) {
        // The counts after ten rounds are the reference, so a single record kept per round would
        // show up as a difference of almost 100000.
        if (i == 10) after10 = a.Used();
        ASSERT_EQ(MatchMask(s, u"abbby", a.A), TR::mrMatchBounded);
        PCharacterStateVisit final = nullptr;
        ASSERT_EQ(MatchMaskPaths(s, *p, final, a.A), TR::mrMatchBounded);
        a.A.RecPath->Release(SelectBestPath(final));
        a.A.RecCharacterStateVisit->ReleaseList(final);
    }
    EXPECT_EQ(a.Used(), after10);
    FreeMaskStates(s, a.A);
    for (int i = 0; i < 100000; ++i) {
        if (i == 10) after10 = a.Used();
        // The masks cover a skip, a match-all group and a group left open. The state returned by
        // CompileMask is handed straight to FreeMaskStates, which needs no end state.
        for (const char16_t* mask : {u"a%b", u"[ab]", u"(a"}) FreeMaskStates(CompileMask(mask, a.A, end, kGR), a.A);
    }
    EXPECT_EQ(a.Used(), after10);
    // With all masks freed the pools must be empty. The comparison above alone would accept a leak
    // made once in the first rounds.
    EXPECT_EQ(a.Used(), std::vector<uint32_t>(8, 0));
}

// Random masks over the special characters: both runners and both twins
// agree, every run ends, and freeing leaves nothing behind.
TEST(MaskMatcher, RandomMasksAgree)
{
    // The seed is fixed and the engine's sequence is set by the C++ standard, so a failing round
    // comes back on each run.
    std::mt19937 rng(20261213);
    const std::u16string_view alphabet = u"*?(){}[]^|%<>!-#ab1";
    const std::u16string_view textChars = u"ab1-";
    // Each twin has its own pools, so a record left behind can be assigned to one of them.
    TAllocaters wide, ansi;
    for (int round = 0; round < 3000; ++round) {
        UnicodeString mask, text;
        // Masks have 0 to 11 characters and texts 0 to 7, so empty ones occur as well.
        for (int n = rng() % 12; n > 0; --n) mask += alphabet[rng() % alphabet.size()];
        for (int n = rng() % 8; n > 0; --n) text += textChars[rng() % textChars.size()];
        // Six option bits give 64 combinations, and they are drawn independently of the mask, so
        // group marks are also met with groups switched off.
        const TAdvMatchOptions options = TAdvMatchOptions::FromUInt64(rng() % 64);
        SCOPED_TRACE(Rtl::ToUtf8(mask) + " over " + Rtl::ToUtf8(text));
        PMaskState w = TWide::Compile(mask, wide.A, options);
        PMaskState n = TAnsi::Compile(mask, ansi.A, options);
        // A mask that re-enters a match-all group may be refused by all three alike.
        auto outcome = [](auto run) {
            try {
                return int(run());
            } catch (const Rtl::ERaise& e) {
                EXPECT_NE(e.As<EMaskException>(), nullptr);
                return -1;
            }
        };
        const int r = outcome([&] { return TWide::Match(w, text, wide.A); });
        // MatchMask stops at the first unbounded wildcard; paths read on.
        const int p = outcome([&] { return RunPaths<TWide>(w, text, wide); });
        if (p != r) {
            // The one difference allowed: MatchMask had already answered unbounded, and the path
            // runner, reading on, met a later step that was too complex. Two differing match
            // results are still a failure.
            EXPECT_TRUE(p == -1 && r == int(TR::mrMatchUnbounded)) << p << " " << r;
        }
        EXPECT_EQ(outcome([&] { return TAnsi::Match(n, text, ansi.A); }), r);
        FreeMaskStates(w, wide.A);
        AnsiMasks::FreeMaskStates(n, ansi.A);
        // ASSERT ends the test at the first record left behind; otherwise each later round would
        // fail for the same leak and hide the mask that caused it.
        ASSERT_EQ(wide.Used(), std::vector<uint32_t>(8, 0));
        ASSERT_EQ(ansi.Used(), std::vector<uint32_t>(8, 0));
    }
}

// Masks without the mended shapes match exactly as the construction before
// the mend matched them.
TEST(MaskCompiler, MasksWithoutTheMendedShapesMatchAsBefore)
{
    std::mt19937 rng(kUnmendedSeed);
    TAllocaters a;
    size_t k = 0;
    for (int round = 0; round < kUnmendedRounds; ++round) {
        // The case is drawn before it is judged, so skipped ones also advance the generator. The
        // sequence of cases then depends on the seed alone.
        const TRandomCase c = NextRandomCase(rng);
        if (HasMendedShape(c.Mask, c.Options)) continue;
        // The stored answers cover only the cases that are not skipped, so k runs apart from
        // round. Reading past the end is stopped here, before the index is used.
        ASSERT_LT(k, kUnmendedResults.size());
        PMaskState s = TWide::Compile(c.Mask, a.A, c.Options);
        // The stored form has one character per case: a digit for the numeric value of the result,
        // or x when the run was refused. Changing the order of TMatchResult would therefore make
        // the stored answers wrong.
        char answer = 'x';
        try {
            answer = char('0' + int(TWide::Match(s, c.Text, a.A)));
        } catch (const Rtl::ERaise& e) {
            EXPECT_NE(e.As<EMaskException>(), nullptr);
        }
        EXPECT_EQ(answer, kUnmendedResults[k]) << "case " << k << ": " << Rtl::ToUtf8(UnicodeString(c.Mask)) << " options "
                                               << c.Options.ToUInt64() << " over " << Rtl::ToUtf8(UnicodeString(c.Text));
        FreeMaskStates(s, a.A);
        ++k;
    }
    // All stored answers must have been used. A smaller count means that HasMendedShape now skips
    // cases it used to let through.
    EXPECT_EQ(k, kUnmendedResults.size());
}

}  // namespace
