// The string interner, the enumeration-name indexers and the dictionary.
#include "support/Raised.h"
#include <gtest/gtest.h>

#include <functional>

#include "Rtl/Exceptions.h"
#include "Rtl/Sets.h"
#include "Rtl/Strings.h"
#include "Utils/Exceptions.h"
#include "Utils/StringHashIndex.h"

using namespace Utils;

using TestSupport::RaisedMessage;

namespace {

// Gives distinct keys by number, such as Name7 for 7. The mixed case matters to the dictionary
// test, which looks the names up in capitals.
UnicodeString Name(int i) { return u"Name" + Rtl::IntToStr(i); }

TEST(UnicodeStringIndexer, InternsInOrderOfFirstAppearance)
{
    TUnicodeStringIndexer x;
    EXPECT_EQ(x.IndexOf(u"alpha"), 0);
    EXPECT_EQ(x.IndexOf(u"beta"), 1);
    EXPECT_EQ(x.IndexOf(u"Alpha"), 2);   // exact comparison
    EXPECT_EQ(x.IndexOf(u"beta"), 1);
    EXPECT_EQ(x.ToString(1), u"beta");
    const Char run[] = u"xxbetaxx";
    // The four characters end in the middle of the array with no terminator behind them, so the
    // match must go by the count.
    EXPECT_EQ(x.IndexOf(run + 2, 4), 1);
    // The empty string is a key like the others and takes the next free index.
    EXPECT_EQ(x.IndexOf(u""), 3);
    EXPECT_EQ(x.IndexOf(u"alpha"), 0);
    EXPECT_EQ(x.ItemCount(), 4);

    // 42 is a marker: a failed lookup must leave it alone. It must not intern "gamma" either,
    // which the unchanged count of 4 below confirms.
    int32_t index = 42;
    EXPECT_FALSE(x.GetIndex(u"gamma", index));
    EXPECT_EQ(index, 42);
    EXPECT_TRUE(x.GetIndex(u"Alpha", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(x.ItemCount(), 4);

    EXPECT_EQ(RaisedMessage<Rtl::EListError>([&] { x.ToString(4); }), u"List index out of bounds (4)");
    EXPECT_EQ(RaisedMessage<Rtl::EListError>([&] { x.ToString(-1); }), u"List index out of bounds (-1)");
}

TEST(UnicodeStringIndexer, ManyStringsSurviveRebuilds)
{
    TUnicodeStringIndexer x;
    constexpr int N = 5000;   // past the first table of 1657 slots
    for (int i = 0; i < N; ++i) ASSERT_EQ(x.IndexOf(Name(i)), i);
    // A second pass after all insertions, so indexes handed out before a rebuild are checked
    // against the rebuilt table.
    for (int i = 0; i < N; ++i) {
        int32_t index = -1;
        ASSERT_TRUE(x.GetIndex(Name(i), index));
        ASSERT_EQ(index, i);
        ASSERT_EQ(x.ToString(i), Name(i));
    }
    EXPECT_EQ(x.ItemCount(), N);
}

enum class TFindOption : uint8_t { foNoErrorOnNotFound, foNoKeyConvertError };
// The position of a name is the ordinal of its value, so this list must keep the order of the
// enumeration.
constexpr std::u16string_view FindOptionNames[] = {u"foNoErrorOnNotFound", u"foNoKeyConvertError"};
constexpr TTypeInfo FindOptionInfo = EnumTypeInfo(u"TFindOption", FindOptionNames);
using TFindOptions = Rtl::TSet<TFindOption>;

TEST(EnumItemIndexer, NamesWithoutPrefixIntoSets)
{
    // "fo" is cut from both names, which leaves NoErrorOnNotFound for 0 and NoKeyConvertError for
    // 1 as the keys.
    TEnumItemSetIndexer<TFindOptions> x(&FindOptionInfo, u"fo");
    EXPECT_EQ(x.ItemCount(), 2);
    TFindOptions set;
    EXPECT_TRUE(x.TryAddToSet(set, u"NoKeyConvertError"));
    EXPECT_EQ(set, TFindOptions{TFindOption::foNoKeyConvertError});
    // The comparison is exact, so a small first letter misses, and a miss leaves the set as it
    // was.
    EXPECT_FALSE(x.TryAddToSet(set, u"noKeyConvertError"));
    EXPECT_FALSE(x.TryAddToSet(set, u"foNoErrorOnNotFound"));   // stored without its prefix
    EXPECT_EQ(set, TFindOptions{TFindOption::foNoKeyConvertError});
    const Char run[] = u"NoErrorOnNotFound, more";
    // NoErrorOnNotFound has 17 characters; the count keeps ", more" out of the key. The value
    // joins the one already in the set instead of replacing it.
    EXPECT_TRUE(x.TryAddToSet(&set, run, 17));
    EXPECT_EQ(set, (TFindOptions{TFindOption::foNoErrorOnNotFound, TFindOption::foNoKeyConvertError}));

    // Without a prefix to discard, the full names are the keys.
    TEnumItemSetIndexer<TFindOptions> full(&FindOptionInfo, u"");
    TFindOptions other;
    EXPECT_TRUE(full.TryAddToSet(other, u"foNoErrorOnNotFound"));
    EXPECT_EQ(other, TFindOptions{TFindOption::foNoErrorOnNotFound});
}

TEST(EnumItemIndexer, Errors)
{
    // With prefix "x" the first name becomes "A" and collides with the third. Prefix "z" fits none
    // of them, so the three names stay distinct.
    static constexpr std::u16string_view clash[] = {u"xA", u"yA", u"A"};
    static constexpr TTypeInfo clashInfo = EnumTypeInfo(u"TClash", clash);
    static constexpr TTypeInfo notEnum{tkInteger, u"Integer", 0, -1, {}};

    // The base class can find the name but not store its value, which is left to a derived class.
    // The name must therefore be a valid key here, or the lookup would miss before the error is
    // raised.
    TBaseEnumItemSetIndexer base(&FindOptionInfo, u"fo");
    TFindOptions set;
    EXPECT_EQ(RaisedMessage<EStringHashIndex>([&] { base.TryAddToSet(&set, u"NoKeyConvertError", 17); }),
              u"TBaseEnumItemSetIndexer: AddToSet not overriden");
    EXPECT_EQ(RaisedMessage<EStringHashIndex>([&] { TEnumItemIndexer(&clashInfo, u"x"); }), u"Enum A already exists");
    TEnumItemIndexer fine(&clashInfo, u"z");
    EXPECT_EQ(fine.ItemCount(), 3);
    EXPECT_EQ(RaisedMessage<EStringHashIndex>([&] { TEnumItemIndexer(&notEnum, u""); }), u"Enumeration type expected");
    EXPECT_EQ(RaisedMessage<EStringHashIndex>([&] { TEnumItemIndexer(nullptr, u""); }), u"Enumeration type expected");
}

TEST(StringDictionary, NamesIgnoreAsciiCase)
{
    TStringDictionary d;
    // The result tells whether the name was there already, not whether the value was stored: false
    // for a new name, true for an existing one, even when the new value is discarded.
    EXPECT_FALSE(d.SetValue(u"Path", u"a", false));
    EXPECT_TRUE(d.SetValue(u"PATH", u"b", false));
    EXPECT_EQ(d.Count(), 1);
    // The spelling of the first insertion stays, while the value is replaced.
    EXPECT_EQ(d.Names(0), u"Path");
    EXPECT_EQ(d.Values(0), u"b");
    UnicodeString value = u"old";
    EXPECT_TRUE(d.GetValue(u"path", value));
    EXPECT_EQ(value, u"b");

    EXPECT_TRUE(d.SetValue(u"pAtH", u"c", true));   // kept: discarded on exist
    EXPECT_EQ(d.GetNameValue(u"PATH"), u"b");

    // Unlike GetIndex of the interner, a miss here overwrites the output: "b" becomes empty.
    EXPECT_FALSE(d.GetValue(u"Home", value));
    EXPECT_EQ(value, u"");
    EXPECT_EQ(d.GetNameValue(u"Home"), u"");
    // This becomes a second entry. The lookup with the small umlaut below misses it, as the two
    // letters count as different.
    EXPECT_FALSE(d.SetValue(u"P\u00c4TH", u"x", false));   // only ASCII letters fold
    EXPECT_EQ(d.GetNameValue(u"p\u00e4th"), u"");
    EXPECT_EQ(d.Count(), 2);

    EXPECT_EQ(RaisedMessage<Rtl::EListError>([&] { d.Names(2); }), u"List index out of bounds (2)");
    EXPECT_EQ(RaisedMessage<Rtl::EListError>([&] { d.Values(-1); }), u"List index out of bounds (-1)");
}

TEST(StringDictionary, ManyNamesInInsertionOrder)
{
    TStringDictionary d;
    constexpr int N = 1000;   // past the rebuild at 105 and the array growth at 100
    // A true result would mean that two different names were taken for the same one.
    for (int i = 0; i < N; ++i) ASSERT_FALSE(d.SetValue(Name(i), Rtl::IntToStr(i), false));
    EXPECT_EQ(d.Count(), N);
    for (int i = 0; i < N; ++i) {
        // Name7 is looked up as NAME7, so the hash must ignore case as well as the comparison,
        // also after a rebuild.
        ASSERT_EQ(d.GetNameValue(Rtl::UpperCase(Name(i))), Rtl::IntToStr(i));
        ASSERT_EQ(d.Names(i), Name(i));
        ASSERT_EQ(d.Values(i), Rtl::IntToStr(i));
    }
}

}  // namespace
