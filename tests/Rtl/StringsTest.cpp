// Tests of the runtime's strings and code pages: 1252 and UTF-8 conversions,
// ASCII-folding and locale-aware comparisons, integer text and the helpers.
#include "Rtl/Strings.h"

#include "Rtl/Exceptions.h"
#include "Rtl/Locale.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

using namespace Rtl;

namespace {

// --- code page 1252 ---------------------------------------------------------

TEST(StringsCp1252, AllBytesRoundTripWithoutLoss) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const UnicodeString wide = AnsiToUnicode(all);
    ASSERT_EQ(wide.size(), 256u);
    bool loss = true;
    EXPECT_EQ(UnicodeToAnsi(wide, &loss), all);
    EXPECT_FALSE(loss);
    for (int b = 0; b < 256; ++b) {
        AnsiChar back = 0;
        ASSERT_TRUE(CharToAnsi(wide[b], back)) << b;
        EXPECT_EQ(static_cast<unsigned char>(back), b);
        EXPECT_EQ(AnsiCharToChar(static_cast<AnsiChar>(b)), wide[b]);
    }
}

TEST(StringsCp1252, KnownMappings) {
    struct Case { unsigned char byte; Char ch; };
    for (const Case& c : {Case{0x80, 0x20AC}, Case{0x81, 0x0081}, Case{0x8D, 0x008D},
                          Case{0x8F, 0x008F}, Case{0x90, 0x0090}, Case{0x9D, 0x009D},
                          Case{0x8C, 0x0152}, Case{0x9F, 0x0178}, Case{0x99, 0x2122},
                          Case{0xA0, 0x00A0}, Case{0xE9, 0x00E9}, Case{0x41, u'A'}}) {
        EXPECT_EQ(AnsiCharToChar(static_cast<AnsiChar>(c.byte)), c.ch) << int(c.byte);
        AnsiChar b = 0;
        EXPECT_TRUE(CharToAnsi(c.ch, b));
        EXPECT_EQ(static_cast<unsigned char>(b), c.byte);
    }
}

TEST(StringsCp1252, CharactersOutsideTheCodePageAreFlagged) {
    struct Case { UnicodeString text; std::string bestFit; std::string strict; };
    const Case cases[] = {
        {u"a\u4E2Db", "a?b", "a?b"},          // CJK has no best fit
        {u"\u0100\u0107", "Ac", "??"},        // Latin Extended-A drops its accent
        {u"\uFF21", "A", "?"},                // full-width letter
        {u"\u2003x", " x", "?x"},             // em space
        {u"\u0141\u2212", "L-", "??"},        // no decomposition: table
        {u"\u0080", "?", "?"},                // C1 control 0x80 has no byte (0x80 is the euro)
        {u"x\U0001F600y", "x?y", "x?y"},      // one '?' for a surrogate pair
        {UnicodeString(1, Char(0xD800)) + u"z", "?z", "?z"},  // lone surrogate
    };
    for (const Case& c : cases) {
        bool loss = false;
        EXPECT_EQ(UnicodeToAnsi(c.text, &loss), c.bestFit) << ToUtf8(c.text);
        EXPECT_TRUE(loss);
        loss = false;
        EXPECT_EQ(UnicodeToAnsi(c.text, &loss, false), c.strict) << ToUtf8(c.text);
        EXPECT_TRUE(loss);
    }
    AnsiChar c = 'k';
    EXPECT_FALSE(CharToAnsi(u'\u4E2D', c));
    EXPECT_FALSE(CharToAnsi(u'\u0100', c));  // single characters take no best fit
    EXPECT_FALSE(CharToAnsi(Char(0xDC00), c));
    EXPECT_EQ(c, 'k');
    bool loss = true;
    EXPECT_EQ(UnicodeToAnsi(u"", &loss), "");
    EXPECT_FALSE(loss);
}

// --- AnsiString code pages ----------------------------------------------------------

TEST(StringsCodePages, AnsiStringsAreDecodedAndComparedByTheirCodePage) {
    const AnsiString eUtf8 = MakeAnsiString("\xC3\xA9", CP_UTF8), e1252("\xE9");
    const AnsiString circumflexUtf8 = MakeAnsiString("\xC3\xAA", CP_UTF8);
    EXPECT_EQ(eUtf8.CodePage(), CP_UTF8);
    EXPECT_EQ(e1252.CodePage(), CP_WINDOWS_1252);
    EXPECT_EQ(MakeAnsiString("x", 850).CodePage(), CP_WINDOWS_1252);   // only the two exist
    EXPECT_EQ(AnsiToUnicode(eUtf8), u"\u00E9");
    EXPECT_EQ(AnsiToUnicode(e1252), u"\u00E9");
    EXPECT_EQ(AnsiToUnicode(std::string("\xC3\xA9")), u"\u00C3\u00A9");   // bytes without a code page are 1252
    struct Case { AnsiString a, b; int sign; };
    const Case cases[] = {
        {eUtf8, e1252, 0},                 // one text in two code pages
        {e1252, circumflexUtf8, -1},       // by the texts: the bytes would say E9 > C3
        {eUtf8, circumflexUtf8, -1},       // one code page: bytes
        {AnsiString(), eUtf8, -1},
        {MakeAnsiString("b", CP_UTF8), AnsiString("a"), 1},
    };
    for (const Case& c : cases) {
        const int r = CompareAnsiString(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
        const int back = CompareAnsiString(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST(StringsCodePages, ConversionsAndJoinsKeepEveryCharacter) {
    const AnsiString eUtf8 = MakeAnsiString("\xC3\xA9", CP_UTF8), e1252("\xE9");
    bool loss = true;
    const AnsiString to1252 = ToCodePage(eUtf8, CP_WINDOWS_1252, &loss);
    EXPECT_EQ(std::string(to1252), "\xE9");
    EXPECT_EQ(to1252.CodePage(), CP_WINDOWS_1252);
    EXPECT_FALSE(loss);
    EXPECT_EQ(std::string(ToCodePage(e1252, CP_UTF8, &loss)), "\xC3\xA9");
    ToCodePage(MakeAnsiString("\xE4\xB8\xAD", CP_UTF8), CP_WINDOWS_1252, &loss);
    EXPECT_TRUE(loss);
    EXPECT_EQ(std::string(UnicodeToAnsi(u"\u0142", CP_UTF8, &loss)), "\xC5\x82");
    EXPECT_FALSE(loss);
    UnicodeToAnsi(UnicodeString{u'a', Char(0xD800)}, CP_UTF8, &loss);
    EXPECT_TRUE(loss);

    AnsiString joined = e1252;
    AppendAnsiString(joined, eUtf8);   // two code pages meet in UTF-8
    EXPECT_EQ(std::string(joined), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(joined.CodePage(), CP_UTF8);
    AnsiString same = e1252;
    AppendAnsiString(same, AnsiString("a"));
    EXPECT_EQ(std::string(same), "\xE9" "a");
    EXPECT_EQ(same.CodePage(), CP_WINDOWS_1252);
    AnsiString empty;
    AppendAnsiString(empty, eUtf8);   // an empty text takes the other's code page
    EXPECT_EQ(empty.CodePage(), CP_UTF8);

    AnsiString copy = eUtf8;
    EXPECT_EQ(copy.CodePage(), CP_UTF8);
    copy = std::string("x");   // plain bytes are 1252, whatever the string held before
    EXPECT_EQ(copy.CodePage(), CP_WINDOWS_1252);
}

// --- UTF-8 -------------------------------------------------------------------------

TEST(StringsUtf8, RoundTrip) {
    const UnicodeString texts[] = {u"", u"plain", u"caf\u00E9", u"\u20AC100", u"\u4E2D\u6587",
                                   u"a\U0001F600b\U0010FFFF", UnicodeString(1, Char(0)) + u"x"};
    for (const UnicodeString& t : texts) EXPECT_EQ(FromUtf8(ToUtf8(t)), t);
    EXPECT_EQ(ToUtf8(u"\u20AC"), "\xE2\x82\xAC");
    EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf8(u"\u00E9"), "\xC3\xA9");
}

TEST(StringsUtf8, LoneSurrogatesBecomeReplacement) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(ToUtf8(UnicodeString{Char(0xD83D)}), fffd);
    EXPECT_EQ(ToUtf8(UnicodeString{u'a', Char(0xDE00), u'b'}), "a" + fffd + "b");
    EXPECT_EQ(ToUtf8(UnicodeString{Char(0xD83D), u'b'}), fffd + "b");
    EXPECT_EQ(ToUtf8(UnicodeString{Char(0xDE00), Char(0xD83D)}), fffd + fffd);  // reversed pair
}

TEST(StringsUtf8, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
    const Char R = 0xFFFD;
    struct Case { std::string bytes; UnicodeString text; };
    const Case cases[] = {
        {"a\x80" "b", {u'a', R, u'b'}},                 // stray continuation
        {"\xC3", {R}},                                  // truncated at the end
        {"\xE2\x82" "A", {R, u'A'}},                    // truncated 3-byte sequence
        {"\xF0\x9F\x98" "A", {R, u'A'}},                // truncated 4-byte sequence
        {"\xC0\xAF", {R, R}},                           // overlong
        {"\xE0\x80\xAF", {R, R, R}},                    // overlong 3-byte
        {"\xED\xA0\x80", {R, R, R}},                    // encoded surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}},             // above U+10FFFF
        {"\xFF\xFE", {R, R}},
        {"\xC3\xA9\xC3", {0x00E9, R}},
        {"\xF0\x9F\x98\x80" "a", {0xD83D, 0xDE00, u'a'}},   // a pair, for the length below
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromUtf8(c.bytes), c.text) << c.bytes.size();
        // Measured without decoding: the decoded length, in either code page.
        EXPECT_EQ(AnsiToUnicodeLength(c.bytes, CP_UTF8), c.text.size()) << c.bytes.size();
        EXPECT_EQ(AnsiToUnicodeLength(c.bytes, CP_WINDOWS_1252), AnsiToUnicode(c.bytes).size()) << c.bytes.size();
    }
}

// --- ASCII folding ------------------------------------------------------------------

TEST(StringsAscii, CompareAndSameText) {
    EXPECT_TRUE(SameText(u"Hello_World", u"hELLO_world"));
    EXPECT_FALSE(SameText(u"abc", u"abcd"));
    EXPECT_FALSE(SameText(u"\u00C9", u"\u00E9"));  // only ASCII folds
    EXPECT_TRUE(SameText("Key", "KEY"));
    EXPECT_FALSE(SameText("\xC9", "\xE9"));
    EXPECT_EQ(CompareText(u"abc", u"ABC"), 0);
    EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
    EXPECT_LT(CompareText(u"ab", u"ABC"), 0);
    EXPECT_GT(CompareText(u"_", u"a"), 0);  // letters fold up: '_' (0x5F) > 'A'
    EXPECT_GT(CompareText("_", "a"), 0);
    EXPECT_GT(CompareText("\xE9", "z"), 0);  // bytes compare unsigned
    EXPECT_LT(CompareStr(u"B", u"a"), 0);
    EXPECT_GT(CompareStr("\x80", "a"), 0);
    EXPECT_EQ(CompareStr(u"x", u"x"), 0);
    EXPECT_FALSE(SameStr(u"a", u"A"));
}

TEST(StringsAscii, CasingLeavesNonAsciiAlone) {
    EXPECT_EQ(UpperCase(u"abz\u00E9_1"), u"ABZ\u00E9_1");
    EXPECT_EQ(LowerCase(u"ABZ\u00C9"), u"abz\u00C9");
    EXPECT_EQ(UpperCase("ab\xE9"), "AB\xE9");
    EXPECT_EQ(LowerCase("AB\xC9"), "ab\xC9");
}

TEST(StringsAscii, HashFoldsLikeSameText) {
    EXPECT_EQ(HashFoldedAscii(u"MyName"), HashFoldedAscii(u"MYNAME"));
    EXPECT_EQ(HashFoldedAscii(u"MyName"), HashFoldedAscii("myname"));
    EXPECT_NE(HashFoldedAscii(u"ab"), HashFoldedAscii(u"ba"));
    EXPECT_NE(HashFoldedAscii(u"\u00E9"), HashFoldedAscii(u"\u00C9"));
    EXPECT_EQ(HashFoldedAscii(u""), 2166136261u);
    EXPECT_EQ(HashFoldedAscii(u"a"), 0xC40BF6CCu);  // FNV-1a of 'A'
}

// --- locale-aware ---------------------------------------------------------------------

TEST(StringsLocale, AnsiComparisonsUseCollation) {
    EXPECT_TRUE(AnsiSameText(u"\u00C9cole", u"\u00E9COLE"));
    EXPECT_FALSE(AnsiSameText(u"e", u"\u00E9"));  // accents still count
    EXPECT_FALSE(AnsiSameStr(u"\u00C9", u"\u00E9"));
    EXPECT_TRUE(AnsiSameStr(u"abc", u"abc"));
    EXPECT_LT(AnsiCompareText(u"a", u"B"), 0);  // ordinal would say 'a' > 'B'
    EXPECT_GT(CompareStr(u"a", u"B"), 0);
    EXPECT_LT(AnsiCompareStr(u"\u00E9", u"f"), 0);
    EXPECT_NE(AnsiCompareStr(u"a", u"A"), 0);
    EXPECT_EQ(AnsiCompareText(u"a", u"A"), 0);
}

// The comparisons follow the collation of the locale named (ICU's name of a
// POSIX one, as the user's LC_COLLATE gives it); C is the root collation, in
// which every example of the Ansi functions keeps its result. The 8-bit
// forms agree wherever code page 1252 holds both texts.
TEST(StringsLocale, AnsiComparisonsFollowTheLocalesCollation) {
    const struct {
        const char* Locale;
        std::u16string_view A, B;
        int Str, Text;
    } cases[] = {
        {"tr_TR.UTF-8", u"\u00e7a", u"cb", 1, 1},        // ç is a letter after c
        {"tr_TR.UTF-8", u"\u00f6a", u"ob", 1, 1},        // ö after o
        {"tr_TR.UTF-8", u"Ib", u"ia", -1, -1},            // I is the capital of ı, which comes before i
        {"tr_TR.UTF-8", u"KILIM", u"kilim", -1, -1},
        {"tr_TR.UTF-8", u"\u0131l\u0131k", u"ILIK", -1, 0},
        {"tr_TR.UTF-8", u"\u0130stanbul", u"istanbul", 1, 0},
        {"tr_TR.UTF-8", u"a", u"B", -1, -1},
        {"de_DE.UTF-8", u"\u00e7a", u"cb", -1, -1},
        {"de_DE.UTF-8", u"\u00f6a", u"ob", -1, -1},
        {"de_DE.UTF-8", u"Ib", u"ia", 1, 1},
        {"de_DE.UTF-8", u"KILIM", u"kilim", 1, 0},
        {"de_DE.UTF-8", u"\u00e4", u"z", -1, -1},
        {"sv_SE.UTF-8", u"\u00e4", u"z", 1, 1},           // ä is a letter after z
        {"C", u"\u00e7a", u"cb", -1, -1},
        {"C", u"Ib", u"ia", 1, 1},
        {"C", u"KILIM", u"kilim", 1, 0},
        {"C", u"a", u"B", -1, -1},
        {"C", u"abc", u"ABC", -1, 0},
        {"POSIX", u"\u00f6a", u"ob", -1, -1},
    };
    for (const auto& c : cases) {
        const std::string locale = IcuLocaleName(c.Locale);
        SCOPED_TRACE(std::string(c.Locale) + ": " + ToUtf8(c.A) + " / " + ToUtf8(c.B));
        EXPECT_EQ(AnsiCompareStr(c.A, c.B, locale), c.Str);
        EXPECT_EQ(AnsiCompareText(c.A, c.B, locale), c.Text);
        EXPECT_EQ(AnsiCompareStr(c.B, c.A, locale), -c.Str);
        bool lossA = false, lossB = false;
        const AnsiString a = UnicodeToAnsi(c.A, &lossA, false), b = UnicodeToAnsi(c.B, &lossB, false);
        if (lossA || lossB) continue;
        EXPECT_EQ(AnsiCompareStr(std::string_view(a), std::string_view(b), locale), c.Str);
        EXPECT_EQ(AnsiCompareText(std::string_view(a), std::string_view(b), locale), c.Text);
    }
}

// Sort keys compared as bytes (a shorter key first on a common prefix)
// order texts as the comparisons do, equal keys for equal texts, in each
// locale: case, accents (French Canadian weighs them from the back),
// digits, punctuation, ignorable NUL, surrogates, contractions and keys
// longer than a first guess of their size.
TEST(StringsLocale, SortKeysOrderAsTheComparisons) {
    const UnicodeString x200(200, u'x'), x600(600, u'x');
    const UnicodeString texts[] = {
        u"", u"a", u"A", u"b", u"B", u"ab", u"aB", u"Ab", u"e", u"E", u"\u00e9", u"\u00c9", u"f",
        u"cote", u"cot\u00e9", u"c\u00f4te", u"c\u00f4t\u00e9", u"1", u"10", u"2", u"a1", u"a10", u"a2",
        u"a-b", u"ab-", u"a b", u"-", u".", u" ", UnicodeString(u"a\0b", 3), UnicodeString(u"\0", 1),
        u"\u0131", u"I", u"i", u"\u0130", u"\u00e4", u"z", u"ss", u"\u00df", u"\u00c6", u"ae", u"ch", u"c",
        u"h", u"\U0001F600", u"\U0001F601", UnicodeString(1, Char(0xD800)), u"\u0e40\u0e01", u"\u0e01",
        x200 + u"a", x200 + u"B", x600 + u"a", x600 + u"A", x600,
    };
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const char* posix : {"C", "de_DE.UTF-8", "sv_SE.UTF-8", "tr_TR.UTF-8", "fr_CA.UTF-8", "cs_CZ.UTF-8",
                              "th_TH.UTF-8", "ja_JP.UTF-8"}) {
        const std::string locale = IcuLocaleName(posix);
        std::vector<std::string> textKeys, strKeys;
        for (const UnicodeString& t : texts) {
            AppendAnsiTextSortKey(t, textKeys.emplace_back(), locale);
            AppendAnsiStrSortKey(t, strKeys.emplace_back(), locale);
        }
        std::string wrong;
        for (size_t i = 0; i < std::size(texts); ++i)
            for (size_t j = 0; j < std::size(texts); ++j) {
                if (sign(textKeys[i].compare(textKeys[j])) != AnsiCompareText(texts[i], texts[j], locale) ||
                    sign(strKeys[i].compare(strKeys[j])) != AnsiCompareStr(texts[i], texts[j], locale))
                    wrong += " [" + ToUtf8(texts[i]).substr(0, 20) + " / " + ToUtf8(texts[j]).substr(0, 20) + "]";
            }
        EXPECT_EQ(wrong, "") << posix;
        // Appending goes after what the buffer holds.
        std::string both = "prefix";
        AppendAnsiTextSortKey(u"b", both, locale);
        EXPECT_EQ(both, "prefix" + textKeys[3]) << posix;
    }
}

// Caseless search and replace compare the locale's upper-case forms, each
// code point mapped to one of the same length, so positions keep: Turkish
// gives i the capital İ; ß, the Kelvin and the Ohm sign have no upper case
// of their own, so they match only themselves.
TEST(StringsLocale, CaselessSearchComparesTheLocalesUpperCase) {
    const struct {
        const char* Locale;
        std::u16string_view Text, From, Replaced;
        bool Contains;
    } cases[] = {
        {"tr_TR.UTF-8", u"KILIM kilim", u"i", u"KILIM k_l_m", true},
        {"tr_TR.UTF-8", u"KILIM kilim", u"I", u"K_L_M kilim", true},
        {"tr_TR.UTF-8", u"\u0130stanbul istanbul", u"i", u"_stanbul _stanbul", true},
        {"tr_TR.UTF-8", u"\u0131l\u0131k ILIK", u"\u0131", u"_l_k _L_K", true},
        {"tr_TR.UTF-8", u"KILIM", u"kilim", u"KILIM", false},
        {"de_DE.UTF-8", u"KILIM kilim", u"i", u"K_L_M k_l_m", true},
        {"de_DE.UTF-8", u"\u0130stanbul istanbul", u"i", u"\u0130stanbul _stanbul", true},
        {"de_DE.UTF-8", u"\u1e9e \u00df", u"\u00df", u"\u1e9e _", true},
        {"de_DE.UTF-8", u"stra\u00dfe STRASSE", u"ss", u"stra\u00dfe STRA_E", true},
        {"de_DE.UTF-8", u"STRASSE", u"\u00df", u"STRASSE", false},
        {"de_DE.UTF-8", u"\u00c4pfel \u00e4pfel", u"\u00e4", u"_pfel _pfel", true},
        {"C", u"KILIM kilim", u"i", u"K_L_M k_l_m", true},
        {"C", u"\u0131l\u0131k ILIK", u"\u0131", u"_l_k _L_K", true},
        {"C", u"\u212a k", u"k", u"\u212a _", true},       // Kelvin sign
        {"C", u"\u2126 \u03c9", u"\u03c9", u"\u2126 _", true},   // Ohm sign
        {"C", u"\U00010428x\U00010400", u"\U00010400", u"_x_", true},   // outside the basic plane
        {"C", u"aXbxc", u"x", u"a_b_c", true},
        {"C", u"abc", u"", u"abc", false},
    };
    for (const auto& c : cases) {
        const std::string locale = IcuLocaleName(c.Locale);
        SCOPED_TRACE(std::string(c.Locale) + ": " + ToUtf8(c.Text) + " / " + ToUtf8(c.From));
        EXPECT_EQ(ToUtf8(StringReplace(c.Text, c.From, u"_", rfReplaceAll | rfIgnoreCase, locale)), ToUtf8(c.Replaced));
        EXPECT_EQ(ContainsText(c.Text, c.From, locale), c.Contains);
    }
}

// Case mapping follows LC_CTYPE; an 8-bit text keeps a character whose
// other case code page 1252 cannot hold (İ and ı in Turkish).
TEST(StringsLocale, CasingFollowsTheLocale) {
    const struct {
        const char* Locale;
        std::u16string_view Text, Upper, Lower;
        const char *Upper8, *Lower8;
    } cases[] = {
        {"tr_TR.UTF-8", u"istanbul KILIM", u"\u0130STANBUL KILIM", u"istanbul k\u0131l\u0131m", "iSTANBUL KILIM", "istanbul kIlIm"},
        {"de_DE.UTF-8", u"istanbul KILIM", u"ISTANBUL KILIM", u"istanbul kilim", "ISTANBUL KILIM", "istanbul kilim"},
        {"C", u"istanbul KILIM", u"ISTANBUL KILIM", u"istanbul kilim", "ISTANBUL KILIM", "istanbul kilim"},
    };
    for (const auto& c : cases) {
        const std::string locale = IcuLocaleName(c.Locale);
        SCOPED_TRACE(c.Locale);
        EXPECT_EQ(ToUtf8(AnsiUpperCase(c.Text, locale)), ToUtf8(c.Upper));
        EXPECT_EQ(ToUtf8(AnsiLowerCase(c.Text, locale)), ToUtf8(c.Lower));
        const AnsiString text = UnicodeToAnsi(c.Text);
        EXPECT_EQ(std::string(AnsiUpperCase(std::string_view(text), locale)), c.Upper8);
        EXPECT_EQ(std::string(AnsiLowerCase(std::string_view(text), locale)), c.Lower8);
    }
}

TEST(StringsLocale, CollatorsWorkOnSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&ok, t] {
            int n = 0;
            for (int i = 0; i < 200; ++i)
                n += AnsiSameText(u"\u00C9t\u00E9", u"\u00E9T\u00C9") && AnsiCompareStr(u"a", u"b") < 0;
            ok[t] = n;
        });
    for (auto& th : threads) th.join();
    for (int n : ok) EXPECT_EQ(n, 200);
}

TEST(StringsLocale, Casing) {
    EXPECT_EQ(AnsiUpperCase(u"stra\u00DFe \u00E9"), u"STRASSE \u00C9");
    EXPECT_EQ(AnsiLowerCase(u"\u00C9COLE \u0130"), u"\u00E9cole i\u0307");  // root locale, not Turkish
    EXPECT_EQ(AnsiUpperCase(u""), u"");
}

// 8-bit texts in code page 1252: e9 é, c9 É, b5 µ, df ß, ff ÿ, 9f Ÿ, 80 €.
TEST(StringsLocale, EightBitCasingKeepsTheLength) {
    const struct {
        std::string In, Upper, Lower;
    } cases[] = {
        {"abc \xe9\xff", "ABC \xc9\x9f", "abc \xe9\xff"},
        {"\xb5\xdf\x80", "\xb5\xdf\x80", "\xb5\xdf\x80"},   // no 1252 upper case: unchanged
        {"X\xc9\x9f", "X\xc9\x9f", "x\xe9\xff"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiUpperCase(std::string_view(c.In)), c.Upper) << c.In;
        EXPECT_EQ(AnsiLowerCase(std::string_view(c.In)), c.Lower) << c.In;
    }
}

TEST(StringsLocale, EightBitComparisonsAndSearch) {
    EXPECT_LT(AnsiCompareStr(std::string_view("a"), std::string_view("B")), 0);
    EXPECT_EQ(AnsiCompareText(std::string_view("\xc9t\xe9"), std::string_view("\xe9T\xc9")), 0);
    EXPECT_NE(AnsiCompareStr(std::string_view("abc"), std::string_view("ABC")), 0);
    EXPECT_TRUE(AnsiSameStr(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
    EXPECT_FALSE(AnsiSameStr(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));  // past the zero
    const struct {
        const char *Sub, *Text;
        size_t Pos;
    } cases[] = {{"b", "abcb", 2}, {"cb", "abcb", 3}, {"x", "abc", 0}, {"", "abc", 0},
                 {"a", "", 0},     {"abcd", "abc", 0}, {"B", "abc", 0}, {"\x80", "x\x80", 2}};
    for (const auto& c : cases) EXPECT_EQ(AnsiPos(c.Sub, c.Text), c.Pos) << c.Sub << " in " << c.Text;
}

TEST(StringsHelpers, EightBitStringReplace) {
    EXPECT_EQ(StringReplace(std::string_view("aXbxc"), std::string_view("x"), std::string_view("\x80"),
                            rfReplaceAll | rfIgnoreCase),
              "a\x80" "b\x80" "c");
    EXPECT_EQ(StringReplace(std::string_view("\xc9t\xe9"), std::string_view("\xe9"), std::string_view("e"),
                            rfIgnoreCase),
              "et\xe9");
    EXPECT_EQ(StringReplace(std::string_view("\x81\x8d"), std::string_view("\x8d"), std::string_view("\x90"), rfNone),
              "\x81\x90");   // undefined bytes come back as they were
}

// A join past the one text limit is refused before it is built, also
// between two code pages (joined in UTF-8); the texts stay as they were.
TEST(StringsHelpers, JoinsShareTheLengthLimit) {
    {
        AnsiString half(MaxStringLength / 2, 'a');
        AppendAnsiString(half, AnsiString("b"));
        EXPECT_EQ(half.size(), MaxStringLength / 2 + 1);
        EXPECT_THROW(AppendAnsiString(half, half), ERaise);
        EXPECT_EQ(half.size(), MaxStringLength / 2 + 1);
    }
    AnsiString full(MaxStringLength - 1, 'a');
    EXPECT_THROW(AppendAnsiString(full, MakeAnsiString("\xc3\xa9", CP_UTF8)), ERaise);
    EXPECT_EQ(full.size(), MaxStringLength - 1);
}

TEST(StringsHelpers, ReplacedLengthIsCheckedBeforeAllocating) {
    const struct {
        size_t Length, Count, Old, New;
        bool Raises;
    } cases[] = {
        {10, 2, 1, 3, false},
        {MaxStringLength, MaxStringLength, 1, 1, false},
        {MaxStringLength, MaxStringLength, 1, 2, true},
        {100, 1, 1, MaxStringLength, true},
        {100, 1, 1, MaxStringLength - 99, false},   // exactly the longest text
        {100, 1, 1, MaxStringLength - 98, true},
        {4, 4, 1, SIZE_MAX, true},                  // no wrap in the product
    };
    for (const auto& c : cases) {
        bool raised = false;
        try {
            CheckReplacedLength(c.Length, c.Count, c.Old, c.New);
        } catch (const ERaise& e) {
            raised = e.As<EOutOfMemory>() != nullptr;
        }
        EXPECT_EQ(raised, c.Raises) << c.Length << " " << c.Count << " " << c.New;
    }
    // 100000 runs by 100000 characters each: refused, nothing allocated for it.
    const UnicodeString many(100000, u'a'), wide(100000, u'b');
    EXPECT_THROW(StringReplace(many, u"a", wide, rfReplaceAll), ERaise);
    EXPECT_THROW(StringReplace(std::string(100000, 'a'), std::string_view("a"), std::string(100000, 'b'), rfReplaceAll),
                 ERaise);
}

// --- integer text ---------------------------------------------------------------------

TEST(StringsInteger, ToText) {
    EXPECT_EQ(IntToStr(0), u"0");
    EXPECT_EQ(IntToStr(-42), u"-42");
    EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
    EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::max()), u"9223372036854775807");
    EXPECT_EQ(UIntToStr(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");
    EXPECT_EQ(IntToHex(255, 4), u"00FF");
    EXPECT_EQ(IntToHex(0xABCDEF, 2), u"ABCDEF");
    EXPECT_EQ(IntToHex(0, 0), u"0");
    EXPECT_EQ(IntToHex(~0ull, 18), u"00FFFFFFFFFFFFFFFF");
}

TEST(StringsInteger, ValInt64Table) {
    struct Case { UnicodeString text; int code; int64_t value; };
    const Case cases[] = {
        {u"0", 0, 0},
        {u"  -12", 0, -12},
        {u"+7", 0, 7},
        {u"$1F", 0, 31},
        {u"0x1f", 0, 31},
        {u"0X1F", 0, 31},
        {u"x10", 0, 16},
        {u"-$10", 0, -16},
        {u"9223372036854775807", 0, std::numeric_limits<int64_t>::max()},
        {u"-9223372036854775808", 0, std::numeric_limits<int64_t>::min()},
        {u"$7FFFFFFFFFFFFFFF", 0, std::numeric_limits<int64_t>::max()},
        {u"9223372036854775808", 19, 922337203685477580},    // overflow at the last digit
        {u"$8000000000000000", 17, 0x800000000000000},
        {u"12 ", 3, 12},                                      // trailing blank
        {u"12a", 3, 12},
        {u"", 1, 0},
        {u"   ", 4, 0},
        {u"-", 2, 0},
        {u"$", 2, 0},
        {u"0x", 3, 0},
        {u"- 5", 2, 0},
        {u"\t5", 1, 0},                                       // only U+0020 is a blank
        {u"1.5", 2, 1},
        {u"$G", 2, 0},
    };
    for (const Case& c : cases) {
        int64_t v = -99;
        EXPECT_EQ(ValInt64(c.text, v), c.code) << ToUtf8(c.text);
        EXPECT_EQ(v, c.value) << ToUtf8(c.text);
    }
}

TEST(StringsInteger, TryStrToIntRanges) {
    int32_t i = 5;
    EXPECT_TRUE(TryStrToInt(u"2147483647", i));
    EXPECT_EQ(i, 2147483647);
    EXPECT_TRUE(TryStrToInt(u"-2147483648", i));
    EXPECT_EQ(i, std::numeric_limits<int32_t>::min());
    EXPECT_FALSE(TryStrToInt(u"2147483648", i));
    EXPECT_FALSE(TryStrToInt(u"-2147483649", i));
    EXPECT_FALSE(TryStrToInt(u"$FFFFFFFF", i));
    EXPECT_FALSE(TryStrToInt(u"abc", i));
    EXPECT_EQ(i, std::numeric_limits<int32_t>::min());  // untouched on failure

    int64_t l = 3;
    EXPECT_FALSE(TryStrToInt64(u"1x", l));
    EXPECT_EQ(l, 3);
    EXPECT_TRUE(TryStrToInt64(u" 0x7fffffffffffffff", l));
    EXPECT_EQ(l, std::numeric_limits<int64_t>::max());

    uint64_t u = 1;
    EXPECT_TRUE(TryStrToUInt64(u"18446744073709551615", u));
    EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(TryStrToUInt64(u"$FFFFFFFFFFFFFFFF", u));
    EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(TryStrToUInt64(u"18446744073709551616", u));
    EXPECT_FALSE(TryStrToUInt64(u"-1", u));
    EXPECT_TRUE(TryStrToUInt64(u"-0", u));
    EXPECT_EQ(u, 0u);
}

TEST(StringsInteger, RaisingFormsRaiseEConvertError) {
    EXPECT_EQ(StrToInt(u" -$10"), -16);
    EXPECT_EQ(StrToInt64(u"-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(StrToUInt64(u"18446744073709551615"), std::numeric_limits<uint64_t>::max());
    struct Case { UnicodeString text; int which; };
    for (const Case& c : {Case{u"12 ", 0}, Case{u"2147483648", 0}, Case{u"", 1}, Case{u"x", 1},
                          Case{u"-1", 2}}) {
        try {
            if (c.which == 0) StrToInt(c.text);
            else if (c.which == 1) StrToInt64(c.text);
            else StrToUInt64(c.text);
            ADD_FAILURE() << "no exception for " << ToUtf8(c.text);
        } catch (const ERaise& e) {
            ASSERT_NE(e.As<EConvertError>(), nullptr);
            EXPECT_EQ(e.As<EConvertError>()->Message(), u"'" + c.text + u"' is not a valid integer value");
        }
    }
}

// --- helpers -----------------------------------------------------------------------------

TEST(StringsHelpers, TrimAndPos) {
    EXPECT_EQ(Trim(u" \t\r\n x y \x01"), u"x y");
    EXPECT_EQ(TrimLeft(u"  x  "), u"x  ");
    EXPECT_EQ(TrimRight(u"  x  "), u"  x");
    EXPECT_EQ(Trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // only chars <= ' '
    EXPECT_EQ(Trim(u"   "), u"");
    EXPECT_EQ(Pos(u"lo", u"hello lo"), 4u);
    EXPECT_EQ(Pos(u"h", u"hello"), 1u);
    EXPECT_EQ(Pos(u"x", u"hello"), 0u);
    EXPECT_EQ(Pos(u"", u"hello"), 0u);
    EXPECT_EQ(Pos(u"hello!", u"hello"), 0u);
}

TEST(StringsHelpers, StringReplace) {
    struct Case { UnicodeString s, from, to; TReplaceFlags flags; UnicodeString expected; };
    const Case cases[] = {
        {u"a-b-c", u"-", u"+", rfNone, u"a+b-c"},
        {u"a-b-c", u"-", u"+", rfReplaceAll, u"a+b+c"},
        {u"aaa", u"aa", u"b", rfReplaceAll, u"ba"},
        {u"aXbxc", u"x", u"", rfReplaceAll, u"aXbc"},
        {u"aXbxc", u"x", u"_", rfReplaceAll | rfIgnoreCase, u"a_b_c"},
        {u"\u00C9t\u00E9", u"\u00E9", u"e", rfReplaceAll | rfIgnoreCase, u"ete"},
        {u"STRASSE stra\u00DFe", u"\u00DF", u"ss", rfReplaceAll | rfIgnoreCase, u"STRASSE strasse"},
        {u"abc", u"", u"x", rfReplaceAll, u"abc"},
        {u"abc", u"abcd", u"x", rfReplaceAll, u"abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(StringReplace(c.s, c.from, c.to, c.flags), c.expected) << ToUtf8(c.s);
}

TEST(StringsHelpers, QuotedStartsEnds) {
    EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
    EXPECT_EQ(QuotedStr(u""), u"''");
    EXPECT_TRUE(StartsStr(u"ab", u"abc"));
    EXPECT_FALSE(StartsStr(u"AB", u"abc"));
    EXPECT_TRUE(StartsText(u"AB", u"abc"));
    EXPECT_TRUE(StartsText(u"\u00C9", u"\u00E9t\u00E9"));
    EXPECT_FALSE(StartsText(u"abcd", u"abc"));
    EXPECT_TRUE(EndsStr(u"bc", u"abc"));
    EXPECT_FALSE(EndsStr(u"xabc", u"abc"));
    EXPECT_TRUE(EndsText(u"BC", u"abc"));
    EXPECT_TRUE(EndsText(u"", u"abc"));
    EXPECT_FALSE(EndsText(u"bd", u"abc"));
    EXPECT_EQ(StringOfChar(u'*', 3), u"***");
    EXPECT_EQ(StringOfChar(u'*', -1), u"");
    EXPECT_EQ(Utf16FromAscii("Name"), u"Name");
}

}  // namespace

// One character replaced everywhere is counted and found a block (or an
// upper-case window) at a time: on generated texts longer than a window,
// with pairs outside the basic plane and letters of both cases, it gives
// what the search for the first run gives each character on its own.
TEST(StringsHelpers, OneCharacterReplacedEverywhereAsEachCharacterAlone) {
    uint64_t seed = 151;
    const auto next = [&](uint32_t Below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((seed >> 33) % Below);
    };
    const UnicodeString pieces[] = {u"x", u"y", u"\u00e9", u"\U0001F600", u"\u0131", u"K", u"a", u"A", u"\u00e4", u"\u00c4", u"\u212a"};
    for (int round = 0; round < 4; ++round) {
        std::vector<int> chosen;
        UnicodeString text;
        while (text.size() < 70000 + 30000 * static_cast<size_t>(round)) {
            chosen.push_back(next(40) == 0 ? 6 + static_cast<int>(next(5)) : static_cast<int>(next(6)));
            text += pieces[chosen.back()];
        }
        for (const TReplaceFlags flags : {rfReplaceAll, rfReplaceAll | rfIgnoreCase}) {
            for (const UnicodeString& from : {UnicodeString(u"a"), UnicodeString(u"\u00c4"), UnicodeString(u"k")}) {
                // Each piece alone, by the search for the first run.
                UnicodeString expected;
                for (const int piece : chosen) expected += StringReplace(pieces[piece], from, u"#", TReplaceFlags(flags & rfIgnoreCase));
                EXPECT_EQ(StringReplace(text, from, u"#", flags), expected) << round << " " << ToUtf8(from) << " " << int(flags);
            }
        }
    }
}
