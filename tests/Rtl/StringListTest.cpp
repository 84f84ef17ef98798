// Tests of TStrings and TStringList: line, comma and delimited text, sorting
// with duplicates, name=value pairs, change events, owned objects, copying
// and text files with their byte order marks.
#include "Rtl/StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "support/HeapPeak.h"
#include "support/Raised.h"
#include "support/ThreadCpu.h"
#include "StringsTestSupport.h"

using namespace Rtl;
using TestSupport::Items;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

void Fill(TStrings& List, std::initializer_list<const char16_t*> Lines)
{
    for (const char16_t* s : Lines) List.Add(s);
}

class TProbe : public TObject {
    RTL_CLASS(TProbe, TObject)
};

// A list of strings that is no TStringList.
class TPlainStrings : public TStrings {
    RTL_CLASS(TPlainStrings, TStrings)
public:
    std::vector<UnicodeString> Lines;
    void Insert(int32_t Index, UnicodeStringView S) override { Lines.insert(Lines.begin() + Index, UnicodeString(S)); }
    void Delete(int32_t Index) override { Lines.erase(Lines.begin() + Index); }
    void Clear() override { Lines.clear(); }

protected:
    UnicodeString Get(int32_t Index) const override { return Lines.at(static_cast<size_t>(Index)); }
    int32_t GetCount() const override { return static_cast<int32_t>(Lines.size()); }
};

// Orders strings by their length alone.
class TByLength : public TStringList {
protected:
    int CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const override
    {
        return (S1.size() > S2.size()) - (S1.size() < S2.size());
    }
};

TEST(StringListText, SplitsAtEveryLineBreakAndJoinsWithNewLines)
{
    struct Case { UnicodeString Text; const char* Lines; int Count; const char* Joined; };
    const Case cases[] = {
        {u"", "", 0, ""},
        {u"a", "a", 1, "a\n"},
        {u"a\nb", "a|b", 2, "a\nb\n"},
        {u"a\r\nb\r\n", "a|b", 2, "a\nb\n"},
        {u"a\rb", "a|b", 2, "a\nb\n"},
        {u"a\n\nb", "a||b", 3, "a\n\nb\n"},
        {u"a\r\r\nb", "a||b", 3, "a\n\nb\n"},
        {u"\n", "", 1, "\n"},
        {u"\n\r", "|", 2, "\n\n"},
        {u"a\n\n", "a|", 2, "a\n\n"},
        {UnicodeString(u"x\0y", 3), "", 1, nullptr},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.Add(u"old");
        list.SetText(c.Text);
        EXPECT_EQ(list.Count(), c.Count) << U8(c.Text);
        if (c.Joined) {
            EXPECT_EQ(Items(list), c.Lines) << U8(c.Text);
            EXPECT_EQ(U8(list.Text()), c.Joined) << U8(c.Text);
        }
    }
    TStringList nul;
    nul.SetText(UnicodeString(u"x\0y\nz", 5));
    EXPECT_EQ(nul.Strings(0), UnicodeString(u"x\0y", 3)) << "a NUL is an ordinary character";
}

// The bytes a save writes in UTF-8: each character in its own length, a lone
// surrogate as U+FFFD, and a surrogate pair even where a line break (or no
// break) joins its halves; the mark, and the last line without its break
// when the text loaded had none.
// A text past the longest a text may be is refused before a character of
// it is built: the line breaks (here of 2^27 characters each, the lines of
// one) fit, the lines with them do not.
TEST(StringListText, ATextPastTheLimitIsRefusedBeforeItIsBuilt)
{
    TStringList list;
    list.SetLineBreak(UnicodeString(MaxStringLength / 2, u'-'));
    Fill(list, {u"x", u"y"});
    const TestSupport::THeapPeak peak;
    EXPECT_EQ(RaisedMessage<EOutOfMemory>([&] { list.Text(); }), u"Out of memory");
    EXPECT_EQ(TestSupport::LastCause(),
              "The text would be 268435458 characters long, more than the 268435456 (2^28) a text may hold.");
    if (TestSupport::THeapPeak::Available()) {
        EXPECT_LT(peak.Growth(), size_t{1} << 20);
    }
}

TEST(StringListText, UTF8BytesHoldEveryCharacterAsTheWholeTextWould)
{
    const Char lead = 0xD83D, trail = 0xDE00;
    const std::string fffd = "\xEF\xBF\xBD", grin = "\xF0\x9F\x98\x80";
    struct Case {
        const char* Name;
        std::vector<UnicodeString> Lines;
        std::optional<UnicodeString> LineBreak;
        std::string Bytes;
    };
    const Case cases[] = {
        {"lengths", {u"a\u00e9", u"\u20ac", u"\U0001F600", u""}, {}, "a\xC3\xA9\n\xE2\x82\xAC\n" + grin + "\n\n"},
        {"lone halves", {UnicodeString{lead}, UnicodeString{u'b', trail}}, {}, fffd + "\nb" + fffd + "\n"},
        {"halves joined by no break", {UnicodeString{lead}, UnicodeString{trail}}, u"", grin},
        {"a half as the break", {UnicodeString{u'a', lead}, u"b"}, UnicodeString{trail}, "a" + grin + "b" + fffd},
        {"CR LF", {u"\u00e9", u"x"}, u"\r\n", "\xC3\xA9\r\nx\r\n"},
    };
    for (const Case& c : cases) {
        TStringList list;
        if (c.LineBreak) list.SetLineBreak(*c.LineBreak);
        for (const UnicodeString& line : c.Lines) list.Add(line);
        EXPECT_EQ(list.TextBytes({}), c.Bytes) << c.Name;
    }
    TStringList marked;
    marked.LoadFromBytes("\xEF\xBB\xBFx\ny", {});
    marked.Add(u"\u00e9");
    EXPECT_EQ(marked.TextBytes({}), "\xEF\xBB\xBFx\ny\n\xC3\xA9");
}

TEST(StringListText, CommaTextQuotesWhatWouldNotSurviveSplitting)
{
    struct Case { std::vector<UnicodeString> Lines; const char* Comma; };
    const Case cases[] = {
        {{}, ""},
        {{u"a", u"b"}, "a,b"},
        {{u"a b", u"c"}, "\"a b\",c"},
        {{u"a,b"}, "\"a,b\""},
        {{u"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{u""}, "\"\""},
        {{u"", u""}, ","},
        {{u"tab\there"}, "\"tab\there\""},
        {{u"x", u"", u"y"}, "x,,y"},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetDelimiter(u';');   // CommaText ignores the list's own delimiter
        for (const auto& s : c.Lines) list.Add(s);
        EXPECT_EQ(U8(list.CommaText()), c.Comma);
        TStringList back;
        back.SetCommaText(list.CommaText());
        EXPECT_EQ(Items(back), Items(list)) << c.Comma;
        EXPECT_EQ(back.Count(), list.Count()) << c.Comma;
    }
}

TEST(StringListText, CommaTextSplitsAtCommasAndBlanks)
{
    struct Case { const char16_t* Text; const char* Lines; int Count; };
    const Case cases[] = {
        {u"a,b,c", "a|b|c", 3},
        {u"a b,c", "a|b|c", 3},
        {u"  a ,  b  ", "a|b", 2},
        {u"\"a b\",c", "a b|c", 2},
        {u"\"say \"\"hi\"\"\"", "say \"hi\"", 1},
        {u"a,", "a|", 2},
        {u",", "|", 2},
        {u",a", "|a", 2},
        {u"a,,b", "a||b", 3},
        {u"\"a\"b", "a|b", 2},
        {u"\"open ended", "open ended", 1},
        {u"a\"b", "a\"b", 1},
        {u"", "", 0},
        {u"   ", "", 0},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.Add(u"old");
        list.SetCommaText(c.Text);
        EXPECT_EQ(Items(list), c.Lines) << U8(c.Text);
        EXPECT_EQ(list.Count(), c.Count) << U8(c.Text);
    }
}

TEST(StringListText, DelimitedTextFollowsDelimiterQuoteAndStrictness)
{
    TStringList list;
    list.SetDelimiter(u';');
    list.SetQuoteChar(u'\'');
    list.SetDelimitedText(u"a b;'c;d';e");
    EXPECT_EQ(Items(list), "a|b|c;d|e");

    list.SetStrictDelimiter(true);
    list.SetDelimitedText(u" a b ;'c;d'; e,f");
    EXPECT_EQ(Items(list), " a b |c;d| e,f");
    EXPECT_EQ(U8(list.DelimitedText()), " a b ;'c;d'; e,f");

    list.SetStrictDelimiter(false);
    EXPECT_EQ(U8(list.DelimitedText()), "' a b ';'c;d';' e,f'");
    EXPECT_EQ(U8(list.CommaText()), "\" a b \",c;d,\" e,f\"");
}

TEST(StringListSorting, SortedListsPlaceFindAndHandleDuplicates)
{
    TStringList list;
    Fill(list, {u"pear", u"Apple", u"fig"});
    list.SetSorted(true);
    EXPECT_EQ(Items(list), "Apple|fig|pear");
    EXPECT_EQ(list.Add(u"banana"), 1);
    EXPECT_EQ(Items(list), "Apple|banana|fig|pear");

    int32_t index = -1;
    EXPECT_TRUE(list.Find(u"FIG", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find(u"cherry", index));
    EXPECT_EQ(index, 2) << "where it would go";
    EXPECT_EQ(list.IndexOf(u"APPLE"), 0);
    EXPECT_EQ(list.IndexOf(u"cherry"), -1);

    // dupIgnore (the default) answers the existing item's index.
    EXPECT_EQ(list.Add(u"PEAR"), 3);
    EXPECT_EQ(list.Count(), 4);

    list.SetDuplicates(dupAccept);
    EXPECT_EQ(list.Add(u"FIG"), 2);
    EXPECT_EQ(Items(list), "Apple|banana|FIG|fig|pear") << "a duplicate goes before its equals";

    list.SetDuplicates(dupError);
    EXPECT_EQ(RaisedMessage<EStringListError>([&] { list.Add(u"Banana"); }), u"String list does not allow duplicates");
    EXPECT_EQ(list.Count(), 5);

    // Unsorted lists take duplicates whatever Duplicates says.
    list.SetSorted(false);
    list.Add(u"apple");
    EXPECT_EQ(list.Count(), 6);
}

// Find and IndexOf on a sorted list answer the first of a run of equal
// strings, whatever Duplicates says: where a sorted Add puts another.
TEST(StringListSorting, FindAndIndexOfAnswerTheFirstOfEqualStrings)
{
    for (const int run : {5, 40, 1000}) {
        TStringList list;
        for (int i = 0; i < run; ++i) list.Add(i % 2 ? u"A" : u"a");
        Fill(list, {u"b", u"c"});
        list.Sort();
        list.SetSorted(true);
        for (const TDuplicates duplicates : {dupIgnore, dupAccept, dupError}) {
            SCOPED_TRACE(std::to_string(run) + " equal strings, duplicates " + std::to_string(static_cast<int>(duplicates)));
            list.SetDuplicates(duplicates);
            EXPECT_EQ(list.IndexOf(u"a"), 0);
            int32_t index = -1;
            EXPECT_TRUE(list.Find(u"A", index));
            EXPECT_EQ(index, 0);
            EXPECT_EQ(list.IndexOf(u"B"), run);
        }
        list.SetDuplicates(dupAccept);
        EXPECT_EQ(list.Add(u"A"), 0);
    }
}

TEST(StringListSorting, CaseSensitivityGovernsComparisonAndResorts)
{
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(dupAccept);
    Fill(list, {u"a", u"b", u"A"});
    EXPECT_EQ(Items(list), "A|a|b");
    EXPECT_EQ(list.IndexOf(u"B"), 2);

    list.SetCaseSensitive(true);
    EXPECT_EQ(Items(list), "a|A|b");
    EXPECT_EQ(list.IndexOf(u"B"), -1);
    EXPECT_EQ(list.IndexOf(u"A"), 1);

    TStringList unsorted;
    Fill(unsorted, {u"x", u"Y"});
    EXPECT_EQ(unsorted.IndexOf(u"y"), 1);
    unsorted.SetCaseSensitive(true);
    EXPECT_EQ(unsorted.IndexOf(u"y"), -1);
}

TEST(StringListSorting, CustomSortOrdersByTheCallersComparison)
{
    TStringList list;
    Fill(list, {u"ccc", u"a", u"bb", u"dd"});
    list.CustomSort([](TStringList& l, int32_t i, int32_t j) {
        return static_cast<int>(l.Strings(j).size()) - static_cast<int>(l.Strings(i).size());
    });
    EXPECT_EQ(Items(list), "ccc|bb|dd|a") << "longest first, equals in their order";

    // A comparison that is no order at all still leaves every item once.
    TStringList chaos;
    for (int i = 0; i < 50; ++i) chaos.Add(IntToStr(i));
    chaos.CustomSort([](TStringList&, int32_t, int32_t) { return -1; });
    ASSERT_EQ(chaos.Count(), 50);
    chaos.SetSorted(true);
    for (int i = 0; i < 50; ++i) EXPECT_GE(chaos.IndexOf(IntToStr(i)), 0) << i;

    // A sorted list is not sorted again.
    list.SetSorted(true);
    list.CustomSort([](TStringList&, int32_t, int32_t) -> int { ADD_FAILURE(); return 0; });
}

// Sort and a sorted list order as the list's comparison does, item by
// item: equal texts keep their order, Find lands where the comparison says.
// Besides the chosen texts, a few thousand made of pieces that differ in
// case, accent and punctuation only, many equal, many alike for longer than
// the part of their keys a sort compares first.
TEST(StringListSorting, SortOrdersAsTheComparisonWithEqualsInTheirOrder)
{
    const UnicodeString x300(300, u'x');
    std::vector<UnicodeString> texts = {
        u"b", u"a", u"A", u"a", u"\u00e9", u"E", u"e", u"\u00c9", u"10", u"9", u"1", u"", u"a-b", u"ab",
        u"a b", UnicodeString(u"a\0b", 3), u"-", u"\u00df", u"ss", u"SS", u"\U0001F600", x300 + u"b", x300 + u"A",
        x300 + u"a", u"", u"B",
    };
    const UnicodeString pieces[] = {u"a", u"A", u"b", u"\u00e9", u"\u00c9", u"e", u"-", u" ", u"1", u"10", u"xxxxxxxxxx"};
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        UnicodeString text;
        seed = seed * 1103515245 + 12345;
        for (uint32_t n = (seed >> 16) % 7; n > 0; --n) {
            seed = seed * 1103515245 + 12345;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        texts.push_back(text);
    }
    for (const bool caseSensitive : {false, true}) {
        SCOPED_TRACE(caseSensitive ? "case-sensitive" : "ignoring case");
        const auto compare = [&](UnicodeStringView A, UnicodeStringView B) {
            return caseSensitive ? AnsiCompareStr(A, B) : AnsiCompareText(A, B);
        };
        // The expected order: a stable sort by the plain comparison; each
        // item's object tells where it came from.
        std::vector<size_t> expected(std::size(texts));
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](size_t A, size_t B) { return compare(texts[A], texts[B]) < 0; });
        std::vector<TProbe> tags(std::size(texts));
        TStringList list;
        list.SetCaseSensitive(caseSensitive);
        for (size_t i = 0; i < std::size(texts); ++i) list.AddObject(texts[i], &tags[i]);
        list.Sort();
        ASSERT_EQ(static_cast<size_t>(list.Count()), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(list.Objects(static_cast<int32_t>(i)), &tags[expected[i]]) << i << ": " << U8(list.Strings(static_cast<int32_t>(i)));

        list.SetSorted(true);
        for (const UnicodeString& probe : {UnicodeString(u"a"), UnicodeString(u"AB"), UnicodeString(u"\u00e8"),
                                           UnicodeString(u"5"), x300, UnicodeString(u"ss"), UnicodeString()}) {
            int32_t below = 0;
            bool present = false;
            for (int32_t i = 0; i < list.Count(); ++i) {
                below += compare(list.Strings(i), probe) < 0;
                present |= compare(list.Strings(i), probe) == 0;
            }
            int32_t index = -1;
            EXPECT_EQ(list.Find(probe, index), present) << U8(probe);
            if (present) EXPECT_EQ(compare(list.Strings(index), probe), 0) << U8(probe);
            else EXPECT_EQ(index, below) << U8(probe);
        }
    }
}

// A sorted list keeps the sort keys of its items through every change:
// sorted Adds in each Duplicates mode, Delete, its own text set again
// (refused whole where a duplicate is an error), Clear, Assign, a change of
// CaseSensitive, Sorted turned off and on. Find (IndexOf) answers what a
// binary search over keys made anew answers, the first of equal items, for
// items and for texts it lacks; an unsorted list's IndexOf, the first item
// that is the same text up to case (the same text where CaseSensitive). The pieces differ in case, accents,
// punctuation and letters some collations take apart (dotless i, a-umlaut,
// a Thai vowel sign and consonant).
void WalkASortedList()
{
    const UnicodeString pieces[] = {u"a", u"A", u"b", u"\u00e9", u"E", u"-", u" ", u"1", u"10", UnicodeString(1, u'\0'), u"ss",
                                    u"\u00df", u"\u0131", u"I", u"\u00e4", u"z", u"\u0e40", u"\u0e01"};
    uint32_t seed = 152;
    const auto next = [&](uint32_t Below) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % Below;
    };
    const auto text = [&] {
        UnicodeString t;
        for (uint32_t n = next(4); n > 0; --n) t += pieces[next(std::size(pieces))];
        return t;
    };
    const auto keyOf = [](const TStringList& List, UnicodeStringView S) {
        std::string key;
        if (List.CaseSensitive()) AppendAnsiStrSortKey(S, key);
        else AppendAnsiTextSortKey(S, key);
        return key;
    };
    // Find by keys made anew: the items before S's place are those whose
    // keys are smaller.
    const auto plainFind = [&](const TStringList& List, UnicodeStringView S, int32_t& Index) {
        const std::string key = keyOf(List, S);
        Index = 0;
        while (Index < List.Count() && keyOf(List, List.StringRef(Index)) < key) ++Index;
        return Index < List.Count() && keyOf(List, List.StringRef(Index)) == key;
    };
    const auto check = [&](const TStringList& List, const char* After) {
        std::vector<UnicodeString> probes;
        for (int k = 0; k < 8 && List.Count() > 0; ++k)
            probes.push_back(List.Strings(static_cast<int32_t>(next(static_cast<uint32_t>(List.Count())))));
        for (int k = 0; k < 4; ++k) probes.push_back(text());
        for (const UnicodeString& probe : probes) {
            if (List.Sorted()) {
                int32_t index = -1, plain = -1;
                const bool found = List.Find(probe, index);
                ASSERT_EQ(found, plainFind(List, probe, plain)) << After << ": " << U8(probe);
                ASSERT_EQ(index, plain) << After << ": " << U8(probe);
                ASSERT_EQ(List.IndexOf(probe), found ? index : -1) << After << ": " << U8(probe);
            } else {
                int32_t first = -1;
                for (int32_t i = 0; i < List.Count() && first < 0; ++i)
                    if (List.CaseSensitive() ? List.StringRef(i) == probe : SameTextUpToCase(List.StringRef(i), probe))
                        first = i;
                ASSERT_EQ(List.IndexOf(probe), first) << After << ": " << U8(probe);
            }
        }
    };
    auto list = std::make_unique<TStringList>();
    list->SetSorted(true);
    for (int step = 0; step < 1500; ++step) {
        const uint32_t op = next(100);
        const char* after = "";
        if (op < 55) {
            list->SetDuplicates(static_cast<TDuplicates>(next(3)));
            const UnicodeString t = text();
            // A duplicate is equal in the order and the same text (up to
            // case): not only a string the collation cannot tell apart.
            const auto same = [&](UnicodeStringView S) {
                return (list->CaseSensitive() ? S == t : SameTextUpToCase(S, t)) && keyOf(*list, S) == keyOf(*list, t);
            };
            bool present = false;
            for (int32_t i = 0; i < list->Count(); ++i) present = present || same(list->StringRef(i));
            const int32_t count = list->Count();
            if (list->Duplicates() == dupError && present) {
                EXPECT_EQ(RaisedMessage<EStringListError>([&] { list->Add(t); }), SDuplicateString);
            } else {
                const int32_t at = list->Add(t);
                EXPECT_EQ(list->Count(), count + (present && list->Duplicates() == dupIgnore ? 0 : 1)) << U8(t);
                EXPECT_TRUE(same(list->StringRef(at)));
            }
            after = "Add";
        } else if (op < 75 && list->Count() > 0) {
            list->Delete(static_cast<int32_t>(next(static_cast<uint32_t>(list->Count()))));
            after = "Delete";
        } else if (op < 85) {
            const std::string before = Items(*list);
            const UnicodeString text = list->Text();
            if (TestSupport::Raised([&] { list->SetText(text); })) {
                EXPECT_EQ(list->Duplicates(), dupError);
                EXPECT_EQ(Items(*list), before) << "refused whole";
            }
            after = "Text";
        } else if (op < 90) {
            list->SetCaseSensitive(!list->CaseSensitive());
            after = "CaseSensitive";
        } else if (op < 94) {
            auto copy = std::make_unique<TStringList>();
            copy->SetSorted(next(2) == 0);
            copy->Assign(list.get());
            list = std::move(copy);
            after = "Assign";
        } else if (op < 98) {
            list->SetSorted(false);
            check(*list, "unsorted");
            list->SetSorted(true);
            after = "Sorted again";
        } else {
            list->Clear();
            after = "Clear";
        }
        check(*list, after);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(StringListSorting, KeptKeysAnswerAsKeysMadeAnew)
{
    WalkASortedList();

    // Keys of deleted items go once they are most of what the list holds.
    TStringList many;
    many.SetSorted(true);
    many.SetDuplicates(dupAccept);
    for (int i = 0; i < 2000; ++i) many.Add(UnicodeString(40, u'x') + IntToStr(static_cast<int64_t>(i) * 7919 % 2000));
    for (int i = many.Count() - 1; i >= 0; --i)
        if (i % 4) many.Delete(i);
    many.Add(u"a");
    for (int32_t i = 0; i < many.Count(); ++i) {
        int32_t index = -1;
        ASSERT_TRUE(many.Find(many.StringRef(i), index)) << i;
        ASSERT_EQ(index, i);
    }
}

// The same walk in other collations: each in a child process, which reads
// its collation from LC_ALL once (de_DE, sv_SE, tr_TR, th_TH).
TEST(StringListSorting, KeptKeysAnswerAsKeysMadeAnewInOtherCollations)
{
    TestSupport::InEachLocale({"de_DE.UTF-8", "sv_SE.UTF-8", "tr_TR.UTF-8", "th_TH.UTF-8"}, [] {
        ASSERT_FALSE(CollateLocale().empty()) << "the walk would be the root collation's";
        WalkASortedList();
    });
}

// A subclass that compares otherwise is sorted by its own comparison, and
// so is a sorted list it is assigned.
TEST(StringListSorting, ASubclassSortsByItsOwnComparison)
{
    TByLength list;
    Fill(list, {u"ccc", u"a", u"BB", u"bb", u"dddd"});
    list.Sort();
    EXPECT_EQ(Items(list), "a|BB|bb|ccc|dddd");
    list.SetSorted(true);
    list.Add(u"zz");
    EXPECT_EQ(Items(list), "a|BB|bb|ccc|dddd") << "ignored: as long as an item already there";

    TStringList source;
    source.SetSorted(true);
    Fill(source, {u"ccc", u"b", u"aa", u"d"});
    list.Assign(&source);
    EXPECT_EQ(Items(list), "b|d|aa|ccc") << "equals in the source's order";
    EXPECT_TRUE(list.Sorted());
    int32_t index = -1;
    EXPECT_TRUE(list.Find(u"xx", index));
    EXPECT_EQ(index, 2);
}

TEST(StringListNames, NamesValuesAndValueFromIndex)
{
    TStringList list;
    Fill(list, {u"a=1", u"B=2", u"plain", u"d=", u"e=x=y"});
    struct Case { int Index; const char* Name; const char* ValueFromIndex; };
    for (const Case& c : {Case{0, "a", "1"}, Case{1, "B", "2"}, Case{2, "", ""}, Case{3, "d", ""}, Case{4, "e", "x=y"},
                          Case{-1, nullptr, ""}}) {
        if (c.Name) {
            EXPECT_EQ(U8(list.Names(c.Index)), c.Name);
        }
        EXPECT_EQ(U8(list.ValueFromIndex(c.Index)), c.ValueFromIndex) << c.Index;
    }
    EXPECT_EQ(list.Values(u"b"), u"2");
    EXPECT_EQ(list.Values(u"E"), u"x=y");
    EXPECT_EQ(list.Values(u"plain"), u"");
    EXPECT_EQ(list.IndexOfName(u"D"), 3);
    EXPECT_EQ(list.IndexOfName(u"plain"), -1);

    list.SetValues(u"b", u"3");
    list.SetValues(u"new", u"v");
    list.SetValues(u"a", u"");
    list.SetValues(u"absent", u"");
    EXPECT_EQ(Items(list), "b=3|plain|d=|e=x=y|new=v");

    list.SetValueFromIndex(1, u"now");
    list.SetValueFromIndex(-1, u"added");
    list.SetValueFromIndex(2, u"");
    EXPECT_EQ(Items(list), "b=3|=now|e=x=y|new=v|=added");

    TStringList colon;
    colon.SetNameValueSeparator(u':');
    Fill(colon, {u"host:example:80", u"a=b"});
    EXPECT_EQ(colon.Values(u"HOST"), u"example:80");
    EXPECT_EQ(colon.Names(1), u"");
}

// A name, and a string of an unsorted list, is found as the same text up
// to case in the locale's case mapping, never as a collation's equal: not
// under th_TH, whose collation ignores punctuation and blanks, nor under
// C.UTF-8, whose root collation ignores NUL and equates widths. Exactly,
// where CaseSensitive.
TEST(StringListNames, NamesAreTheSameTextUpToCaseInEveryLocale)
{
    using namespace std::string_view_literals;
    TestSupport::InEachLocale({"th_TH.UTF-8", "C.UTF-8", "tr_TR.UTF-8"}, [] {
        const bool turkic = CaseLocale().starts_with("tr");
        const std::u16string_view lines[] = {u"max-size=10", u"a.b=1", u"x\0y=2"sv, u"Title=3"};
        TStringList list, names;
        for (const std::u16string_view line : lines) {
            list.Add(line);
            names.Add(line.substr(0, line.find(u'=')));
        }
        const struct {
            std::u16string_view Name;
            int32_t Index;
            bool CaseSensitive = false;
        } cases[] = {
            {u"MAX-size", 0},       {u"maxsize", -1},      {u"max size", -1},
            {u"A.B", 1},            {u"a b", -1},          {u"X\0Y"sv, 2},
            {u"xy", -1},            {u"\uFF34itle", -1},   // a full-width T
            {u"TITLE", turkic ? -1 : 3},
            {u"T\u0130TLE", turkic ? 3 : -1},   // İ, the Turkic capital of i
            {u"max-size", 0, true}, {u"MAX-size", -1, true}, {u"x\0y"sv, 2, true}, {u"xy", -1, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(U8(UnicodeString(c.Name)) + (c.CaseSensitive ? " (case-sensitive)" : ""));
            list.SetCaseSensitive(c.CaseSensitive);
            names.SetCaseSensitive(c.CaseSensitive);
            EXPECT_EQ(list.IndexOfName(c.Name), c.Index);
            EXPECT_EQ(list.Values(c.Name), c.Index < 0 ? UnicodeString() : list.ValueFromIndex(c.Index));
            EXPECT_EQ(names.IndexOf(c.Name), c.Index);
        }
        list.SetCaseSensitive(false);
        list.SetValues(u"max size", u"");
        list.SetValues(u"a b", u"x");
        EXPECT_EQ(Items(list), U8(u"max-size=10|a.b=1|x\0y=2|Title=3|a b=x"sv));
    });
}

TEST(StringListErrors, BadIndicesAndSortedEditsRaiseWithTheirMessages)
{
    TStringList list;
    Fill(list, {u"a", u"b", u"c"});
    TStringList sorted;
    sorted.SetSorted(true);
    sorted.SetDuplicates(dupError);
    Fill(sorted, {u"x", u"y"});
    struct Case { const char* What; std::function<void()> Action; const char16_t* Message; };
    const Case cases[] = {
        {"get past the end", [&] { list.Strings(3); }, u"List index out of bounds (3)"},
        {"get negative", [&] { list.Strings(-1); }, u"List index out of bounds (-1)"},
        {"put", [&] { list.SetStrings(7, u"z"); }, u"List index out of bounds (7)"},
        {"object", [&] { list.Objects(3); }, u"List index out of bounds (3)"},
        {"put object", [&] { list.SetObjects(-2, nullptr); }, u"List index out of bounds (-2)"},
        {"delete", [&] { list.Delete(3); }, u"List index out of bounds (3)"},
        {"insert past the end", [&] { list.Insert(4, u"z"); }, u"List index out of bounds (4)"},
        {"names", [&] { list.Names(3); }, u"List index out of bounds (3)"},
        {"value from index", [&] { list.ValueFromIndex(9); }, u"List index out of bounds (9)"},
        {"insert into sorted", [&] { sorted.Insert(0, u"a"); }, u"Operation not allowed on sorted list"},
        {"exchange in sorted", [&] { sorted.Exchange(0, 1); }, u"Operation not allowed on sorted list"},
        {"move in sorted", [&] { sorted.Move(0, 1); }, u"Operation not allowed on sorted list"},
        {"put into sorted", [&] { sorted.SetStrings(0, u"a"); }, u"Operation not allowed on sorted list"},
        {"value into sorted", [&] { sorted.SetValues(u"x", u"1"); }, u"Operation not allowed on sorted list"},
        {"duplicate", [&] { sorted.Add(u"X"); }, u"String list does not allow duplicates"},
        {"duplicate in text", [&] { sorted.SetText(u"p\nq\nP"); }, u"String list does not allow duplicates"},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(RaisedMessage<EStringListError>(c.Action)), U8(c.Message)) << c.What;
    EXPECT_EQ(Items(list), "a|b|c");
    EXPECT_EQ(Items(sorted), "x|y");
    EXPECT_EQ(sorted.IndexOf(u"x"), 0);
    list.Insert(3, u"d");   // at the end is allowed
    EXPECT_EQ(Items(list), "a|b|c|d");
    EXPECT_EQ(RaisedMessage<EConvertError>([&] { list.Assign(nullptr); }), u"Cannot assign a nil to a TStringList");
}

// A sorted list refuses a value for a new name; the refusal leaves it as it
// was, whatever it holds and whatever Duplicates says.
TEST(StringListErrors, ARefusedValueLeavesASortedListAsItWas)
{
    const struct {
        TDuplicates Duplicates;
        std::initializer_list<const char16_t*> Lines;
        const char* Items;
    } lists[] = {
        {dupIgnore, {u"k=v", u"x"}, "k=v|x"},
        {dupAccept, {u"k=v", u"x"}, "k=v|x"},
        {dupError, {u"k=v", u"x"}, "k=v|x"},
        {dupIgnore, {u"", u"k=v"}, "|k=v"},   // Add('') finds the empty line there
        {dupAccept, {u"", u"k=v"}, "|k=v"},
        {dupError, {u"", u"k=v"}, "|k=v"},    // not refused as a duplicate of the empty line
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.Items);
        TStringList sorted;
        sorted.SetSorted(true);
        sorted.SetDuplicates(l.Duplicates);
        Fill(sorted, l.Lines);
        for (const auto& assign : std::initializer_list<std::function<void()>>{
                 [&] { sorted.SetValues(u"new", u"1"); }, [&] { sorted.SetValues(u"k", u"w"); },
                 [&] { sorted.SetValueFromIndex(-1, u"1"); }}) {
            EXPECT_EQ(RaisedMessage<EStringListError>(assign), u"Operation not allowed on sorted list");
            EXPECT_EQ(Items(sorted), l.Items);
        }
        EXPECT_EQ(sorted.Values(u"k"), u"v");
        sorted.SetValues(u"k", u"");   // deleting a pair is allowed
        EXPECT_EQ(sorted.IndexOfName(u"k"), -1);
    }
}

TEST(StringListEvents, ChangesReportOncePerOutermostUpdate)
{
    TStringList list;
    std::string log;
    list.OnChanging = [&](TObject* sender) { log += sender == &list ? "<" : "?"; };
    list.OnChange = [&](TObject* sender) { log += sender == &list ? ">" : "?"; };

    list.Add(u"a");
    list.SetStrings(0, u"b");
    list.SetObjects(0, nullptr);
    list.Delete(0);
    list.Clear();   // already empty: nothing to report
    EXPECT_EQ(log, "<><><><>");

    log.clear();
    list.BeginUpdate();
    list.BeginUpdate();
    Fill(list, {u"x", u"y"});
    list.EndUpdate();
    EXPECT_EQ(log, "<");
    list.EndUpdate();
    EXPECT_EQ(log, "<>");

    log.clear();
    list.SetText(u"1\n2\n3");
    list.SetCommaText(u"4,5");
    EXPECT_EQ(log, "<><>");

    // A failure inside an update still ends it; an extra EndUpdate changes nothing.
    list.SetSorted(true);
    list.SetDuplicates(dupError);
    log.clear();
    EXPECT_NE(TestSupport::Raised([&] { list.SetText(u"a\na"); }), nullptr);
    EXPECT_EQ(log, "<>");
    list.EndUpdate();
    list.Add(u"b");
    EXPECT_EQ(log, "<><>");
}

TEST(StringListObjects, OwnedObjectsAreFreedOnceAndOnlyWhenOwned)
{
    auto* deleted = new TProbe;
    auto* cleared = new TProbe;
    auto* freedElsewhere = new TProbe;
    auto* kept = new TProbe;
    {
        TStringList list(true);
        list.AddObject(u"deleted", deleted);
        list.AddObject(u"cleared", cleared);
        list.AddObject(u"elsewhere", freedElsewhere);
        list.AddObject(u"twice", freedElsewhere);
        EXPECT_EQ(list.Objects(1), cleared);
        EXPECT_EQ(list.IndexOfObject(freedElsewhere), 2);
        list.Delete(0);
        EXPECT_FALSE(TObject::IsAlive(deleted));
        delete freedElsewhere;   // freed by someone else: the list must not free it again
        list.Delete(1);
        list.Clear();
        EXPECT_FALSE(TObject::IsAlive(cleared));

        TStringList notOwning;
        notOwning.AddObject(u"kept", kept);
        notOwning.Clear();
        list.AddObject(u"kept", kept);
        list.SetOwnsObjects(false);
    }
    EXPECT_TRUE(TObject::IsAlive(kept));
    {
        TStringList list(true);
        list.AddObject(u"kept", kept);
    }
    EXPECT_FALSE(TObject::IsAlive(kept)) << "the destructor frees what the list owns";
}

TEST(StringListCopy, AssignAndAddStrings)
{
    TProbe probe;
    TStringList source;
    source.SetSorted(true);
    source.SetDuplicates(dupError);
    source.SetCaseSensitive(true);
    source.SetDelimiter(u';');
    source.SetNameValueSeparator(u':');
    source.AddObject(u"b:2", &probe);
    source.Add(u"a:1");

    TStringList target;
    Fill(target, {u"old"});
    target.Assign(&source);
    EXPECT_EQ(Items(target), "a:1|b:2");
    EXPECT_EQ(target.Objects(1), &probe);
    EXPECT_TRUE(target.Sorted());
    EXPECT_EQ(target.Duplicates(), dupError);
    EXPECT_TRUE(target.CaseSensitive());
    EXPECT_EQ(target.Delimiter(), u';');
    EXPECT_EQ(target.Values(u"b"), u"2");

    target.Assign(&target);
    EXPECT_EQ(Items(target), "a:1|b:2") << "assigning a list to itself keeps it";

    TStringList doubled;
    Fill(doubled, {u"x", u"y"});
    doubled.AddStrings(doubled);
    EXPECT_EQ(Items(doubled), "x|y|x|y");
    doubled.AddStrings(source);
    EXPECT_EQ(Items(doubled), "x|y|x|y|a:1|b:2");
}

// Assign from a string list takes its Sorted, Duplicates and CaseSensitive,
// then its strings and objects in its order: the list equals its source,
// whatever it held and however it was set.
TEST(StringListCopy, AssignMakesTheListEqualToItsSource)
{
    struct TSettings {
        bool Sorted;
        TDuplicates Duplicates;
        bool CaseSensitive;
        std::vector<const char16_t*> Lines;
    };
    const struct {
        const char* What;
        TSettings Target, Source;
    } cases[] = {
        {"sorted, from an unsorted list", {true, dupIgnore, false, {}}, {false, dupIgnore, false, {u"pear", u"apple", u"Pear", u"apple"}}},
        {"refusing duplicates", {true, dupError, false, {u"old"}}, {false, dupIgnore, false, {u"b", u"a", u"B", u"b"}}},
        {"unsorted and case-sensitive, from a sorted list", {false, dupAccept, true, {u"z"}},
         {true, dupError, false, {u"pear", u"Apple", u"fig"}}},
        {"ignoring case, from a sorted list that does not", {true, dupIgnore, false, {u"a"}},
         {true, dupAccept, true, {u"a", u"A", u"b", u"a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<TProbe> probes(c.Source.Lines.size());
        const auto make = [](TStringList& List, const TSettings& Settings, TProbe* Objects) {
            List.SetCaseSensitive(Settings.CaseSensitive);
            List.SetDuplicates(Settings.Duplicates);
            List.SetSorted(Settings.Sorted);
            for (size_t i = 0; i < Settings.Lines.size(); ++i) List.AddObject(Settings.Lines[i], Objects ? &Objects[i] : nullptr);
        };
        TStringList source, target;
        make(source, c.Source, probes.data());
        make(target, c.Target, nullptr);
        target.Assign(&source);
        EXPECT_TRUE(target.Equals(source));
        EXPECT_EQ(Items(target), Items(source));
        EXPECT_EQ(target.Sorted(), source.Sorted());
        EXPECT_EQ(target.Duplicates(), source.Duplicates());
        EXPECT_EQ(target.CaseSensitive(), source.CaseSensitive());
        for (int32_t i = 0; i < source.Count(); ++i) {
            EXPECT_EQ(target.Objects(i), source.Objects(i)) << i;
            EXPECT_EQ(target.IndexOf(source.Strings(i)), source.IndexOf(source.Strings(i))) << i;
        }
    }
}

class StringListFiles : public TestSupport::TempDirFixture {
protected:
    StringListFiles() : TempDirFixture("stringlist") {}
};

TEST_F(StringListFiles, ALoadAndASaveGiveBackTheBytesOfEveryLine)
{
    struct Case {
        const char* Name;
        std::string Bytes;
        uint32_t CodePage;
    };
    const Case cases[] = {
        {"plain", std::string("a\xC3\xA9\r\nb\r\n"), 65001},
        {"utf8bom", std::string("\xEF\xBB\xBF" "a\xC3\xA9\nb\n"), 65001},
        {"utf16le", std::string("\xFF\xFE" "a\0\xE9\0\n\0b\0\n\0", 12), 1200},
        {"utf16be", std::string("\xFE\xFF" "\0a\0\xE9\0\n\0b\0\n", 12), 1201},
        // Written elsewhere: Latin-1 without a mark, no line break at the end.
        {"latin1", std::string("a\xE9\rb"), 1252},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.LoadFromFile(Write(c.Name, c.Bytes));
        ASSERT_EQ(list.Count(), 2) << c.Name;
        EXPECT_EQ(list.Strings(0), u"a\u00E9") << c.Name;
        EXPECT_EQ(list.Strings(1), u"b") << c.Name;
        EXPECT_EQ(list.Encoding()->CodePage(), c.CodePage) << c.Name;
        EXPECT_EQ(list.Text(), u"a\u00E9\nb\n") << c.Name << ": the text keeps its own line break";
        list.SaveToFile(Path(std::string(c.Name) + ".out"));
        EXPECT_EQ(Read(std::string(c.Name) + ".out"), c.Bytes) << c.Name;
    }

    // A line added goes in the file's encoding and with its line break.
    TStringList ini;
    ini.LoadFromFile(Write("settings.ini", "[S]\r\nName=M\xFCller\r\n"));
    ini.Add(u"Town=K\u00F6ln");
    ini.SaveToFile(Path("settings.ini"));
    EXPECT_EQ(Read("settings.ini"), "[S]\r\nName=M\xFCller\r\nTown=K\xF6ln\r\n");
    // One the file's code page cannot hold is refused, not turned into '?'.
    ini.Add(u"Greek=\u03A9");
    EXPECT_EQ(RaisedMessage<EEncodingError>([&] { ini.SaveToFile(Path("settings.ini")); }),
              u"Cannot save file \"" + Path("settings.ini") +
                  u"\": line 4 holds a character that code page 1252 (windows-1252) cannot hold");
    EXPECT_EQ(Read("settings.ini"), "[S]\r\nName=M\xFCller\r\nTown=K\xF6ln\r\n");
    // A line break set by the script wins.
    ini.Delete(3);
    ini.SetLineBreak(u";");
    ini.SaveToFile(Path("settings.ini"));
    EXPECT_EQ(Read("settings.ini"), "[S];Name=M\xFCller;Town=K\xF6ln;");

    // Bytes the chosen encoding cannot read are named, never replaced.
    TStringList strict;
    EXPECT_EQ(RaisedMessage<EEncodingError>([&] { strict.LoadFromFile(Write("odd", std::string("\xFF\xFE" "a\0\n\0b", 7))); }),
              u"Cannot read file \"" + Path("odd") + u"\": line 2 is not valid text in code page 1200 (UTF-16LE)");
    strict.SetDefaultEncoding(TEncoding::UTF8());
    EXPECT_EQ(RaisedMessage<EEncodingError>([&] { strict.LoadFromFile(Path("latin1")); }),
              u"Cannot read file \"" + Path("latin1") + u"\": line 1 is not valid text in code page 65001 (UTF-8)");
    EXPECT_EQ(strict.Count(), 0);
    TStringStream stream(u"");
    stream.WriteBuffer("ok\n\xEF\xBB\xBF\xC3", 7);
    stream.SetPosition(0);
    EXPECT_EQ(RaisedMessage<EEncodingError>([&] { strict.LoadFromStream(&stream); }),
              u"Cannot read the text: line 2 is not valid text in code page 65001 (UTF-8)");
}

// A list saved in UTF-32 (12000, 12001) loads back: its mark is looked for
// before UTF-16's (the little-endian one starts with UTF-16's), whether the
// DefaultEncoding is set or not; bytes without the mark load in the
// DefaultEncoding the script chose.
TEST_F(StringListFiles, UTF32TextLoadsBackWithAndWithoutItsMark)
{
    for (const uint32_t codePage : {12000u, 12001u}) {
        SCOPED_TRACE(codePage);
        const std::unique_ptr<TEncoding> encoding(TEncoding::GetEncoding(codePage));
        TStringList saved;
        saved.SetDefaultEncoding(encoding.get());
        for (const char16_t* line : {u"one", u"z\u00E9ro", u"\U0001F600"}) saved.Add(line);
        saved.SaveToFile(Path("utf32"));
        const std::string bytes = Read("utf32");
        ASSERT_TRUE(bytes.starts_with(encoding->GetPreamble()));
        for (const bool chosen : {false, true}) {
            TStringList back;
            if (chosen) back.SetDefaultEncoding(encoding.get());
            back.LoadFromFile(Path("utf32"));
            EXPECT_EQ(Items(back), "one|z\xC3\xA9ro|\xF0\x9F\x98\x80") << chosen;
            EXPECT_EQ(back.Encoding()->CodePage(), codePage);
            back.SaveToFile(Path("again"));
            EXPECT_EQ(Read("again"), bytes) << chosen;
        }
        TStringList unmarked;
        unmarked.SetDefaultEncoding(encoding.get());
        unmarked.LoadFromFile(Write("unmarked", bytes.substr(4)));
        EXPECT_EQ(Items(unmarked), "one|z\xC3\xA9ro|\xF0\x9F\x98\x80");
    }
}

// A file of many megabytes loads every line whole, those that straddle the
// pages the load gives back as it goes among them, in both decodings.
TEST_F(StringListFiles, ALargeFileLoadsEveryLine)
{
    for (const bool ansi : {false, true}) {
        std::string bytes;
        for (int i = 0; bytes.size() < (size_t{7} << 20); ++i)
            bytes += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), ansi ? '\xE9' : 'x') + "\n";
        TStringList expected;
        expected.SetText(ansi ? AnsiToUnicode(bytes) : FromUtf8(bytes));
        TStringList list;
        list.LoadFromFile(Write("large", bytes));
        EXPECT_EQ(list.Count(), expected.Count()) << ansi;
        EXPECT_TRUE(list.Equals(expected)) << ansi;
        EXPECT_EQ(list.Encoding()->CodePage(), ansi ? 1252u : 65001u);
    }
}

// A file splits into the lines its decoded text would, in UTF-8 and in the
// ANSI code page it falls back to, with every kind of line break.
TEST_F(StringListFiles, AFileSplitsAsItsTextWould)
{
    std::string crOnly, lfOnly;
    for (int i = 0; i < 1000; ++i) {
        crOnly += "line " + std::to_string(i) + "\r";
        lfOnly += "\xC3\xA9" + std::to_string(i) + "\n";
    }
    const struct {
        const char* Name;
        std::string Bytes;
        uint32_t CodePage;
    } cases[] = {
        {"empty", "", 65001},
        {"one break", "\n", 65001},
        {"no last break", "a\nb", 65001},
        {"mixed breaks", "a\rb\nc\r\nd\r\r\ne\n\rf", 65001},
        {"break at the end", "a\r", 65001},
        {"NUL", std::string("x\0y\n\0\n", 6), 65001},
        {"multi-byte", "\xC3\xA9t\xC3\xA9\r\n\xE2\x82\xAC\r\n\xF0\x9F\x98\x80!\r\n", 65001},
        {"CR only", crOnly, 65001},
        {"LF only", lfOnly, 65001},
        {"unfinished before a break", "ok\n\xE2\x82\nend", 1252},
        {"Latin-1", "M\xFCller\r\nK\xF6ln", 1252},
        {"surrogate in UTF-8", "\xED\xA0\x80\n", 1252},
    };
    for (const auto& c : cases) {
        const bool ansi = c.CodePage == 1252;
        TStringList expected;
        expected.SetText(ansi ? AnsiToUnicode(c.Bytes) : FromUtf8(c.Bytes));
        TStringList list;
        list.Add(u"old");
        list.LoadFromFile(Write("in", c.Bytes));
        EXPECT_EQ(list.Count(), expected.Count()) << c.Name;
        EXPECT_TRUE(list.Equals(expected)) << c.Name;
        EXPECT_EQ(list.Encoding()->CodePage(), c.CodePage) << c.Name;
    }

    // A sorted list places each line, duplicates as Duplicates says.
    TStringList sorted;
    sorted.SetSorted(true);
    std::string log;
    sorted.OnChange = [&](TObject*) { log += ">"; };
    sorted.LoadFromFile(Write("in", "pear\nApple\nfig\napple\n"));
    EXPECT_EQ(Items(sorted), "Apple|fig|pear");
    EXPECT_EQ(log, ">") << "one change for the whole load";
}

// Whatever LineBreak the script set, LF, CR LF and CR end lines, in a file
// (in UTF-8, in the ANSI code page, in UTF-16), a stream and Text; a
// LineBreak that is none of those ends lines as well, and where it starts
// at a line break it is the break.
TEST_F(StringListFiles, EveryLineBreakSplitsWhateverLineBreakIsSet)
{
    const struct {
        const char16_t* LineBreak;
        std::string Bytes;
        const char* Lines;
    } cases[] = {
        {u"\n", "a\nb\r\nc\rd\n", "a|b|c|d"},
        {u"\r\n", "a\nb\r\nc\rd\n", "a|b|c|d"},
        {u"\r", "a\nb\r\nc\rd\n", "a|b|c|d"},
        {u"", "a\nb\r\nc\rd", "a|b|c|d"},
        {u"|", "a|b\nc\r\nd\re|", "a|b|c|d|e"},
        {u"|", "a||b\n", "a||b"},
        {u"\u00B6", "a\xC2\xB6" "b\r\nc", "a|b|c"},       // a pilcrow in UTF-8
        {u"\u00B6", "a\xB6" "b\xFF\nc", "a|b\xC3\xBF|c"},  // and in the ANSI code page
        {u"\n\n", "a\n\nb\nc\n\n", "a|b|c"},
        {u"<br>\n", "a<br>\nb<br>c\n", "a|b<br>c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        const auto split = [&](const std::function<void(TStringList&)>& Load) {
            TStringList list;
            list.SetLineBreak(c.LineBreak);
            Load(list);
            return Items(list);
        };
        const bool ansi = c.Bytes.find('\xFF') != std::string::npos;   // not UTF-8
        const UnicodeString text = ansi ? AnsiToUnicode(c.Bytes) : FromUtf8(c.Bytes);
        EXPECT_EQ(split([&](TStringList& L) { L.LoadFromFile(Write("in", c.Bytes)); }), c.Lines);
        EXPECT_EQ(split([&](TStringList& L) { L.SetText(text); }), c.Lines);
        TBytesStream stream(TEncoding::Unicode()->GetBytes(text));
        EXPECT_EQ(split([&](TStringList& L) {
                      L.SetDefaultEncoding(TEncoding::Unicode());
                      L.LoadFromStream(&stream);
                  }),
                  c.Lines);
    }
}

// A long LineBreak that almost matches at every place is still sought in
// time linear in the text (a plain search compares it whole at each).
TEST(StringListText, ALongLineBreakIsSoughtInLinearTime)
{
    const UnicodeString lineBreak = UnicodeString(3000, u'a') + u"b";
    const UnicodeString text = UnicodeString(3000000, u'a') + lineBreak + u"c";
    TStringList list;
    list.SetLineBreak(lineBreak);
    const double start = TestSupport::ThreadSeconds();
    list.SetText(text);
    EXPECT_LT(TestSupport::ThreadSeconds() - start, 5.0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(0).size(), 3000000u);
    EXPECT_EQ(list.Strings(1), u"c");
}

// A Windows file without a last line break: untouched, or only edited, it
// keeps its form; once the script sets LineBreak (LF as well) every line
// ends with it, and a cleared list ends its own last line.
TEST_F(StringListFiles, ALineBreakTheScriptSetsEndsEveryLine)
{
    const auto setLf = [](TStringList& L) { L.SetLineBreak(u"\n"); };
    const struct {
        const char* Name;
        std::function<void(TStringList&)> Change;
        std::string Saved;
    } cases[] = {
        {"untouched", [](TStringList&) {}, "a\r\nb"},
        {"a line added", [](TStringList& L) { L.Add(u"c"); }, "a\r\nb\r\nc"},
        {"LF set", setLf, "a\nb\n"},
        {"CR LF set", [](TStringList& L) { L.SetLineBreak(u"\r\n"); }, "a\r\nb\r\n"},
        {"cleared and added", [](TStringList& L) { L.Clear(); L.Add(u"c"); }, "c\r\n"},
        {"cleared, added, LF set", [&](TStringList& L) { L.Clear(); L.Add(u"c"); setLf(L); }, "c\n"},
        {"text replaced", [](TStringList& L) { L.SetText(u"x\ny"); }, "x\r\ny\r\n"},
        {"LF set, then loaded again", [&](TStringList& L) { setLf(L); L.LoadFromFile(Path("crlf")); }, "a\nb\n"},
        {"assigned from a list with LF set", [&](TStringList& L) {
             TStringList source;
             setLf(source);
             source.Add(u"s");
             L.Assign(&source);
         }, "s\n"},
        // Assign takes the source's lines with the source's form, not the
        // one of the file loaded before, nor a LineBreak set before.
        {"assigned from a new list", [](TStringList& L) {
             TStringList source;
             source.Add(u"s");
             L.Assign(&source);
         }, "s\n"},
        {"LF set, then assigned from a new list", [&](TStringList& L) {
             setLf(L);
             TStringList source;
             source.Add(u"s");
             L.Assign(&source);
         }, "s\n"},
        {"assigned from a list that loaded a CR text", [&](TStringList& L) {
             TStringList source;
             source.LoadFromFile(Write("cr", "x\ry"));
             L.Assign(&source);
         }, "x\ry"},
        {"assigned from a list that is no TStringList", [&](TStringList& L) {
             setLf(L);
             TPlainStrings source;
             source.Lines = {u"p"};
             L.Assign(&source);
         }, "p\n"},
    };
    Write("crlf", "a\r\nb");
    for (const auto& c : cases) {
        TStringList list;
        list.LoadFromFile(Path("crlf"));
        c.Change(list);
        list.SaveToFile(Path("out"));
        EXPECT_EQ(Read("out"), c.Saved) << c.Name;
    }
    // A list of another class takes the form of a string list it is assigned.
    TPlainStrings plain;
    plain.LoadFromFile(Path("crlf"));
    plain.SetLineBreak(u"\n");
    TStringList source;
    source.Add(u"s");
    plain.Assign(&source);
    plain.SaveToFile(Path("out"));
    EXPECT_EQ(Read("out"), "s\n");
}

// A stream open for writing only cannot give its content: the load raises
// the read error, as a memory stream's does, and the list stays as it was.
TEST_F(StringListFiles, AStreamThatCannotBeReadRaisesAndKeepsTheList)
{
    TFileStream writeOnly(Write("lines.txt", "one\ntwo\n"), fmOpenWrite);
    TStringList list;
    list.Add(u"kept");
    EXPECT_EQ(RaisedMessage<EReadError>([&] { list.LoadFromStream(&writeOnly); }), u"Stream read error");
    EXPECT_EQ(Items(list), "kept");
    TMemoryStream memory;
    EXPECT_EQ(RaisedMessage<EReadError>([&] { memory.LoadFromStream(&writeOnly); }), u"Stream read error");
}

// Assign from a list that is no TStringList, Text, CommaText and a load add
// the strings as Add does, under the list's own Sorted, Duplicates and
// CaseSensitive; a string the list refuses leaves it as it was, its
// objects (owned ones alive), its order and its separators.
TEST_F(StringListFiles, ReplacingTheContentIsAllOrNothing)
{
    const UnicodeString file = Write("duplicate.txt", "p\nq\nP\n");
    TPlainStrings plain;
    plain.Lines = {u"p", u"q", u"P"};
    plain.SetDelimiter(u';');
    const struct {
        const char* What;
        std::function<void(TStringList&)> Replace;
    } cases[] = {
        {"Assign", [&](TStringList& L) { L.Assign(&plain); }},
        {"Text", [](TStringList& L) { L.SetText(u"p\nq\nP"); }},
        {"CommaText", [](TStringList& L) { L.SetCommaText(u"p,q,P"); }},
        {"LoadFromFile", [&](TStringList& L) { L.LoadFromFile(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto* owned = new TProbe;
        TStringList list(true);
        list.SetSorted(true);
        list.SetDuplicates(dupError);
        list.AddObject(u"y", owned);
        list.Add(u"x");
        EXPECT_EQ(RaisedMessage<EStringListError>([&] { c.Replace(list); }), SDuplicateString);
        EXPECT_EQ(Items(list), "x|y");
        EXPECT_EQ(list.Objects(1), owned);
        EXPECT_TRUE(TObject::IsAlive(owned));
        EXPECT_EQ(list.Delimiter(), u',');
        EXPECT_EQ(list.IndexOf(u"Y"), 1);
        // Without the duplicate the list takes the strings and frees what it owned.
        list.SetDuplicates(dupIgnore);
        c.Replace(list);
        EXPECT_EQ(Items(list), "p|q");
        EXPECT_FALSE(TObject::IsAlive(owned));
    }
}

// A sorted list that ignores or refuses duplicates takes for one only the
// same text (up to case unless CaseSensitive): lines of a file that the
// collation cannot tell apart (a NUL, a zero-width space) are all kept.
TEST_F(StringListFiles, ASortedListDropsOnlyTheSameTextAsADuplicate)
{
    using namespace std::string_view_literals;
    const UnicodeString file = Write("lines.txt", std::string("ab\na\0b\na\xE2\x80\x8B" "b\nAB\nab\n", 16));
    const std::string kept = U8(u"a\0b|ab|a\u200Bb"sv);   // in byte order
    TestSupport::InEachLocale({"C.UTF-8", "th_TH.UTF-8"}, [&] {
        TStringList list;
        list.SetSorted(true);
        list.LoadFromFile(file);
        std::vector<std::string> lines;
        for (int32_t i = 0; i < list.Count(); ++i) lines.push_back(U8(list.Strings(i)));
        std::sort(lines.begin(), lines.end());
        std::string items;
        for (const std::string& line : lines) items += (items.empty() ? "" : "|") + line;
        EXPECT_EQ(items, kept);
        EXPECT_EQ(list.Strings(list.Add(u"aB")), u"ab") << "dupIgnore answers the same text's index";
        EXPECT_EQ(list.Count(), 3);

        list.SetCaseSensitive(true);
        list.Add(u"AB");
        EXPECT_EQ(list.Count(), 4);
        list.SetCaseSensitive(false);
        list.SetDuplicates(dupError);
        EXPECT_EQ(RaisedMessage<EStringListError>([&] { list.Add(u"Ab"); }), SDuplicateString);
        list.Add(u"a\0\0b"sv);
        EXPECT_EQ(list.Count(), 5);
    });
}

TEST_F(StringListFiles, MissingFilesAndDirectoriesRaise)
{
    TStringList list;
    const UnicodeString missing = Path("missing.txt");
    EXPECT_EQ(RaisedMessage<EFOpenError>([&] { list.LoadFromFile(missing); }),
              u"Cannot open file \"" + missing + u"\". The system cannot find the file specified.");
    EXPECT_EQ(RaisedMessage<EFOpenError>([&] { list.LoadFromFile(FromUtf8(Dir)); }),
              u"Cannot open file \"" + FromUtf8(Dir) + u"\". Access is denied.");
    const UnicodeString nowhere = Path("no/such/dir.txt");
    EXPECT_EQ(RaisedMessage<EFCreateError>([&] { list.SaveToFile(nowhere); }),
              u"Cannot create file \"" + nowhere + u"\". The system cannot find the path specified.");
}

}  // namespace
