// The lexical grammar run by the parse engine: literals and their values,
// identifiers and reserved words, white space and comments, and the engine's
// behaviour around them (surrounding white space, buffers, best path, reuse).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CodeEval/CodeParser.h"
#include "CodeEval/Exceptions.h"

using namespace CodeEval;
using namespace Utils;
using Rtl::UnicodeString;

namespace {

// Parses one text and keeps the result until the fixture ends.
class ParserFixture : public ::testing::Test {
protected:
    // The fixture owns the returned expression: it goes into FResults and TearDown frees it, so a
    // test must not free it as well. A failed parse also yields an expression, which is kept and
    // freed in the same way.
    PParsedExpression Parse(const UnicodeString& text, TGrammarKind kind, TParseOptions options = {})
    {
        PParsedExpression pe = Parser().ParseCode(text, kind, options, nullptr);
        FResults.push_back(pe);
        return pe;
    }
    TCodeParser& Parser()
    {
        // The parser is built on first use, which lets a test fill FOptions beforehand. The
        // options are handed over only here, so assigning FOptions after the first call to Parser
        // or Parse does not reconstruct the parser with them.
        if (!FParser) FParser = std::make_unique<TCodeParser>(FOptions);
        return *FParser;
    }
    void TearDown() override
    {
        // FParser needs no null check inside the loop: an entry in FResults can only come from a
        // parser that Parser() has already created. The results have to be freed while that parser
        // still exists, hence here and not in a destructor.
        for (PParsedExpression pe : FResults) FParser->FreeParsedExpression(pe);
        if (FParser) {
            // Runs after every test that created a parser, so a grammar context left open by any
            // parse, successful or failed, shows up as a failure of that test.
            EXPECT_EQ(FParser->OpenGrammarContextCount(), 0u);
        }
    }

    TCodeParsingOptions FOptions;
    std::unique_ptr<TCodeParser> FParser;
    std::vector<PParsedExpression> FResults;
};

// The reference points into the expression and must not be used after that expression is freed.
// EXPECT_EQ is used because the ASSERT macros need a function returning void; it does not stop a
// wrong element type from being read, so check for prSuccess before calling.
const TBoxedValue& ConstOf(PParsedExpression pe)
{
    EXPECT_EQ(pe->RecCodeElement->RecType, etBoxedValueConst);
    return pe->RecCodeElement->RecBoxedValueConst->RecVarData;
}

struct LiteralCase {
    const char16_t* Text;
    TGrammarKind Kind;
    bool PreferCurrency;
    TBoxedValueKind Expected;   // bxNoValue: the text must not parse
    // Only the field that belongs to Expected is compared; the table sets the other one to 0.
    uint64_t Integer;           // bxUInt32 / bxUInt64 / bxCurrency raw
    double Real;                // bxExtended
};

class LiteralTest : public ParserFixture, public ::testing::WithParamInterface<LiteralCase> {};

TEST_P(LiteralTest, ValueAndKind)
{
    const LiteralCase& c = GetParam();
    // Must come before Parse, whose first call builds the parser from FOptions.
    if (c.PreferCurrency) FOptions = {goPreferCurrency};
    // With surrounding white space disallowed, the literal grammar has to account for the whole
    // text by itself.
    PParsedExpression pe = Parse(c.Text, c.Kind, {poDisallowSurroundingWhiteSpace});
    if (c.Expected == bxNoValue) {
        EXPECT_EQ(pe->RecParseResult, prGeneralError);
        EXPECT_EQ(pe->RecCodeElement, nullptr);
        return;
    }
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    const TBoxedValue& v = ConstOf(pe);
    ASSERT_EQ(v.VType, c.Expected);
    switch (c.Expected) {
        case bxUInt32: EXPECT_EQ(v.VUInt32, c.Integer); break;
        case bxUInt64: EXPECT_EQ(v.VUInt64, c.Integer); break;
        // The raw currency value counts ten-thousandths, so 1.5 is expected as 15000 and 1.2345 as
        // 12345.
        case bxCurrency: EXPECT_EQ(uint64_t(v.VCurrency.raw), c.Integer); break;
        case bxExtended: EXPECT_DOUBLE_EQ(v.VExtended, c.Real); break;
        // Catches a table row whose Expected kind has no comparison above, which would otherwise
        // pass without its value being checked.
        default: FAIL();
    }
}

// The rows sit on the limits where the result kind changes. 4294967295 is the last bxUInt32 and
// 4294967296 the first bxUInt64. 18446744073709551616, one past the 64-bit range, fails as
// grNaturalNumber but becomes bxExtended as grNumber; a hexadecimal overflow fails under both.
// Leading hexadecimal zeros do not count towards the size. Under goPreferCurrency four decimals
// give bxCurrency, while a fifth decimal or an exponent gives bxExtended. Too large an exponent
// fails, whereas 1E-400 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LiteralTest,
    ::testing::Values(
        LiteralCase{u"0", grNaturalNumber, false, bxUInt32, 0, 0},
        LiteralCase{u"4294967295", grNaturalNumber, false, bxUInt32, 4294967295u, 0},
        LiteralCase{u"4294967296", grNaturalNumber, false, bxUInt64, 4294967296u, 0},
        LiteralCase{u"18446744073709551615", grNaturalNumber, false, bxUInt64, UINT64_MAX, 0},
        LiteralCase{u"18446744073709551616", grNaturalNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"$FFFFFFFFFFFFFFFF", grNaturalNumber, false, bxUInt64, UINT64_MAX, 0},
        LiteralCase{u"$ffffffffffffffff", grNaturalNumber, false, bxUInt64, UINT64_MAX, 0},
        LiteralCase{u"$1FFFFFFFFFFFFFFFF", grNaturalNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"$00000000000000001", grNaturalNumber, false, bxUInt32, 1, 0},
        LiteralCase{u"$12ab", grNaturalNumber, false, bxUInt32, 0x12ab, 0},
        LiteralCase{u"12ab", grNaturalNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"12_", grNaturalNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"$12_", grNaturalNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"$", grNaturalNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"4294967296", grNumber, false, bxUInt64, 4294967296u, 0},
        LiteralCase{u"$FFFFFFFFFFFFFFFF", grNumber, false, bxUInt64, UINT64_MAX, 0},
        LiteralCase{u"$1FFFFFFFFFFFFFFFF", grNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"18446744073709551616", grNumber, false, bxExtended, 0, 18446744073709551616.0},
        LiteralCase{u"18446744073709551616", grNumber, true, bxExtended, 0, 18446744073709551616.0},
        LiteralCase{u"1.5", grNumber, false, bxExtended, 0, 1.5},
        LiteralCase{u"1.5", grNumber, true, bxCurrency, 15000, 0},
        LiteralCase{u"1.2345", grNumber, true, bxCurrency, 12345, 0},
        LiteralCase{u"1.23456", grNumber, true, bxExtended, 0, 1.23456},
        LiteralCase{u"2E3", grNumber, true, bxExtended, 0, 2000},
        LiteralCase{u"2e+3", grNumber, false, bxExtended, 0, 2000},
        LiteralCase{u"2E-3", grNumber, false, bxExtended, 0, 0.002},
        LiteralCase{u"1.5E2", grNumber, false, bxExtended, 0, 150},
        LiteralCase{u"1E400", grNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"1E-400", grNumber, false, bxExtended, 0, 0.0},
        LiteralCase{u"1E99999999999", grNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"1.", grNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"1..5", grNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"1.e5", grNumber, false, bxNoValue, 0, 0},
        LiteralCase{u"1E", grNumber, false, bxNoValue, 0, 0}));

struct StringCase {
    const char16_t* Text;
    bool Parses;
    // Compared only when Parses is true; failing rows leave it empty.
    UnicodeString Expected;
};

class QuotedStringTest : public ParserFixture, public ::testing::WithParamInterface<StringCase> {};

TEST_P(QuotedStringTest, Text)
{
    const StringCase& c = GetParam();
    PParsedExpression pe = Parse(c.Text, grQuotedString, {poDisallowSurroundingWhiteSpace});
    if (!c.Parses) {
        EXPECT_EQ(pe->RecParseResult, prGeneralError);
        return;
    }
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    const TBoxedValue& v = ConstOf(pe);
    ASSERT_EQ(v.VType, bxUnicodeString);
    EXPECT_EQ(BoxedUnicodeString(v), c.Expected);
}

// Character codes are checked around the surrogate range: #55296 gives the single unit D800,
// #65536 becomes the pair D800 DC00, and #1114111 is the last code accepted. Inside quotes a lone
// low surrogate passes, but a high one followed by an ordinary character fails. Quoted parts and
// codes join only when they touch, so 'a' 'b' with a space fails. The row with #0 gives its length
// explicitly so that the null character counts as part of the expected text.
INSTANTIATE_TEST_SUITE_P(
    Strings, QuotedStringTest,
    ::testing::Values(StringCase{u"'it''s'", true, u"it's"}, StringCase{u"''", true, u""},
                      StringCase{u"''''", true, u"'"}, StringCase{u"'a'#13#10'b'", true, u"a\r\nb"},
                      StringCase{u"#$41", true, u"A"}, StringCase{u"#$41#$42'c'", true, u"ABc"},
                      StringCase{u"'x'#0", true, UnicodeString(u"x\0", 2)},
                      StringCase{u"#55296", true, u"\xD800"},
                      StringCase{u"#65536", true, u"\xD800\xDC00"},
                      StringCase{u"#1114111", true, u"\xDBFF\xDFFF"},
                      StringCase{u"#1114112", false, u""}, StringCase{u"#9223372036854775808", false, u""},
                      StringCase{u"'\xD83D\xDE00'", true, u"\xD83D\xDE00"},
                      StringCase{u"'\xDC00'", true, u"\xDC00"}, StringCase{u"'\xD800x'", false, u""},
                      StringCase{u"'abc", false, u""}, StringCase{u"#", false, u""},
                      StringCase{u"'a' 'b'", false, u""}));

struct WordCase {
    const char16_t* Text;
    TGrammarKind Kind;
    bool Parses;
};

class WordTest : public ParserFixture, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordTest, Recognised)
{
    const WordCase& c = GetParam();
    PParsedExpression pe = Parse(c.Text, c.Kind, {poDisallowSurroundingWhiteSpace});
    // The failure message carries only the first character of the text, narrowed to char.
    ASSERT_EQ(pe->RecParseResult, c.Parses ? prSuccess : prGeneralError) << std::string(c.Text, c.Text + 1);
    if (!c.Parses) return;
    if (c.Kind == grIdentifier) {
        ASSERT_EQ(pe->RecCodeElement->RecType, etIdentifier);
        EXPECT_EQ(ElementIdentifier(*pe->RecCodeElement), c.Text);   // case kept
    } else {
        ASSERT_EQ(pe->RecCodeElement->RecType, etReservedWord);
    }
}

// Reserved words are refused as identifiers in any letter case. The near misses iffy, if1 and if_
// begin with a reserved word but continue with a character that can belong to an identifier, so
// they must not count as the word.
INSTANTIATE_TEST_SUITE_P(
    Words, WordTest,
    ::testing::Values(WordCase{u"iffy", grIdentifier, true}, WordCase{u"MyName_2", grIdentifier, true},
                      WordCase{u"_", grIdentifier, true}, WordCase{u"if", grIdentifier, false},
                      WordCase{u"Then", grIdentifier, false}, WordCase{u"2ab", grIdentifier, false},
                      WordCase{u"IF", grReservedWord, true}, WordCase{u"dispInterface", grReservedWord, true},
                      WordCase{u"iffy", grReservedWord, false}, WordCase{u"if1", grReservedWord, false},
                      WordCase{u"if_", grReservedWord, false}));

TEST_F(ParserFixture, ReservedWordKeptAsKind)
{
    PParsedExpression pe = Parse(u"XoR", grReservedWord);
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    EXPECT_EQ(pe->RecCodeElement->RecReservedWord, rwXor);
}

TEST_F(ParserFixture, LongIdentifierCollectedWhole)
{
    const UnicodeString name = u"a" + UnicodeString(5000, u'b');
    PParsedExpression pe = Parse(name, grIdentifier);
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    EXPECT_EQ(ElementIdentifier(*pe->RecCodeElement), name);
}

TEST_F(ParserFixture, WhiteSpaceAndComments)
{
    struct {
        const char16_t* Text;
        bool Parses;
    } cases[] = {{u" \t\r\n", true}, {u"{ a comment }", true}, {u"// to the end", true},
                 {u"// line\r\n  {b}\n// c\n\r", true}, {u"//x\r", true}, {u"{unclosed", false},
                 {u"/x", false}, {u"/", false}, {u"", false}};
    for (const auto& c : cases) {
        // White space is the target here, so the option makes that grammar itself cover the text
        // instead of leaving it to the optional white space around a target.
        PParsedExpression pe = Parse(c.Text, grWhiteSpace, {poDisallowSurroundingWhiteSpace});
        // The message prints the one-based number of the failing case, since each pass has just
        // added one result to FResults. The empty text is a failing case: white space needs at
        // least one character.
        EXPECT_EQ(pe->RecParseResult, c.Parses ? prSuccess : prGeneralError) << int(FResults.size());
        if (c.Parses) {
            EXPECT_EQ(pe->RecCodeElement->RecType, etWhiteSpace);
        }
    }
}

TEST_F(ParserFixture, SurroundingWhiteSpace)
{
    const UnicodeString text = u" {lead} 12 // trail";
    PParsedExpression allowed = Parse(text, grNumber);
    ASSERT_EQ(allowed->RecParseResult, prSuccess);
    EXPECT_EQ(ConstOf(allowed).VUInt32, 12u);
    // The same text that succeeded above must now fail; the next check shows that the option does
    // not reject a number standing alone.
    EXPECT_EQ(Parse(text, grNumber, {poDisallowSurroundingWhiteSpace})->RecParseResult, prGeneralError);
    EXPECT_EQ(Parse(u"12", grNumber, {poDisallowSurroundingWhiteSpace})->RecParseResult, prSuccess);
}

TEST_F(ParserFixture, EmptyTextFails)
{
    PParsedExpression pe = Parse(u"", grNumber);
    EXPECT_EQ(pe->RecParseResult, prGeneralError);
    // Failure on empty text is reported through the expression, which is still allocated, with no
    // results and no element.
    EXPECT_EQ(pe->RecResultCount, 0);
    EXPECT_EQ(pe->RecCodeElement, nullptr);
}

TEST_F(ParserFixture, BestMatchingPathOnlyWhenAsked)
{
    PParsedExpression plain = Parse(u"12+", grNumber);
    EXPECT_EQ(plain->RecParseResult, prGeneralError);
    EXPECT_EQ(plain->RecBestMatchingPathTail, nullptr);
    PParsedExpression traced = Parse(u"12+", grNumber, {poRegisterBestMatchingPath});
    EXPECT_EQ(traced->RecParseResult, prGeneralError);
    ASSERT_NE(traced->RecBestMatchingPathTail, nullptr);
    // The index is zero-based: "1" is 0, "2" is 1 and "+" is 2.
    EXPECT_EQ(traced->RecBestMatchingPathTail->RecCharIndex, 2);   // the "+" where parsing stopped
}

TEST_F(ParserFixture, TwoParsesAreIndependent)
{
    // Calls ParseCode directly because this result is freed by hand below. Parse would also record
    // it in FResults, and TearDown would free it a second time.
    PParsedExpression first = Parser().ParseCode(u"'one'", grQuotedString, {}, nullptr);
    PParsedExpression second = Parse(u"'two'", grQuotedString);
    // Freed while second is alive and before third is parsed, so the later checks show that
    // neither depends on the memory of first.
    Parser().FreeParsedExpression(first);
    PParsedExpression third = Parse(u"'three'", grQuotedString);
    EXPECT_EQ(BoxedUnicodeString(ConstOf(second)), u"two");
    EXPECT_EQ(BoxedUnicodeString(ConstOf(third)), u"three");
    // Null must be accepted as an argument.
    Parser().FreeParsedExpression(nullptr);
}

// Delivers a text in the given pieces; a piece may be empty.
class TChunkProvider : public Rtl::TNoRefCountObject, public IWideCharacterIndexProvider {
    RTL_INTERFACE_PARTS(Rtl::TNoRefCountObject)
public:
    explicit TChunkProvider(std::vector<UnicodeString> chunks) : FChunks(std::move(chunks)) {}
    bool GetFirstBuffer(const Rtl::Char*& Buffer, int32_t& Index, int32_t& Count) override
    {
        // Restarts the delivery from the first piece, so the same provider can be read more than
        // once.
        FNext = 0;
        FIndex = 0;
        return GetNextBuffer(Buffer, Index, Count);
    }
    // Returns true while further pieces remain, so the last piece comes with false. It must not be
    // called after that, and FChunks must hold at least one piece, because FNext is not checked
    // before it is used as an index.
    bool GetNextBuffer(const Rtl::Char*& Buffer, int32_t& Index, int32_t& Count) override
    {
        const UnicodeString& c = FChunks[FNext++];
        // The buffer points straight into FChunks and stays valid as long as the provider does.
        Buffer = c.data();
        // Index is the position of the piece in the joined text. For the four pieces in
        // BuffersAreJoined it is 0, 3, 7 and 11.
        Index = FIndex;
        Count = int32_t(c.size());
        FIndex += Count;
        return FNext < FChunks.size();
    }

private:
    std::vector<UnicodeString> FChunks;
    size_t FNext = 0;
    int32_t FIndex = 0;
};

TEST_F(ParserFixture, BuffersAreJoined)
{
    // The cuts fall inside the quoted text and between the digits of the code #$41, so the parser
    // has to carry its state across buffers. The joined text is 'abc''d'#$41.
    TChunkProvider provider({u"'ab", u"c''d", u"'#$4", u"1"});
    PParsedExpression pe = Parser().ParseCode(provider, grQuotedString, {}, nullptr);
    // Parse only takes a text, so the result is handed to the fixture by hand for TearDown to
    // free.
    FResults.push_back(pe);
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    EXPECT_EQ(BoxedUnicodeString(ConstOf(pe)), u"abc'dA");
}

TEST_F(ParserFixture, EmptyBufferAnnouncingMoreRaises)
{
    // The empty piece comes once at the very start and once in the middle. In both places
    // GetNextBuffer returns true with a count of 0, which the parser has to refuse.
    for (auto chunks : {std::vector<UnicodeString>{u"", u"1"}, std::vector<UnicodeString>{u"1", u"", u"2"}}) {
        TChunkProvider provider(chunks);
        try {
            Parser().ParseCode(provider, grNumber, {}, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const Rtl::ERaise& e) {
            auto* ex = e.As<EInvalidOperation>();
            ASSERT_NE(ex, nullptr);
            EXPECT_EQ(ex->Message(), u"Invalid buffer");
        }
        // The exception leaves ParseCode midway, yet the grammar context it opened must have been
        // closed.
        EXPECT_EQ(Parser().OpenGrammarContextCount(), 0u);
    }
    // The parser stays usable.
    EXPECT_EQ(ConstOf(Parse(u"7", grNumber)).VUInt32, 7u);
}

TEST_F(ParserFixture, RootIsNoParseTarget)
{
    // An unsuitable target kind raises an exception, unlike unsuitable text, which gives an
    // expression with prGeneralError.
    EXPECT_THROW(Parser().ParseCode(u"1", grRoot, {}, nullptr), Rtl::ERaise);
}

// The parser's reserved-word character networks, hung onto the white-space
// kind (whose handler accepts any match) so that a parse can reach them.
class ReservedWordNetworkTest : public ParserFixture {
protected:
    // The word element the network hands to its consolidated transition's event.
    static inline std::optional<TReservedWordKind> FWord;
    static void RecordWord(Rtl::TObject*, PPath Path, PTransition, TParseResult&)
    {
        if (PCodeElement e = Path->RecConsolidatedElement; e && e->RecType == etReservedWord) FWord = e->RecReservedWord;
    }
    // Adds the network between the from and to states of the white-space kind, beside what is
    // already there. Call it before Match; it affects only this test, since every test gets its
    // own fixture and parser.
    void Build(const TReservedWordKinds& words)
    {
        const TStatesRecord& s = Parser().GrammarInfo(grWhiteSpace).RecInternalStates;
        Parser().CreateReservedWordTransition(s.RecFromState, s.RecToState, {nullptr, &RecordWord, nullptr}, words, tkNone);
    }
    // The word matched by the network, or nothing.
    std::optional<TReservedWordKind> Match(const UnicodeString& text)
    {
        FWord.reset();
        PParsedExpression pe = Parse(text, grWhiteSpace, {poDisallowSurroundingWhiteSpace});
        // The parse result is checked first, so a word recorded during a parse that failed in the
        // end is not reported. A text matched as ordinary white space succeeds but leaves FWord
        // empty, which also means no word.
        if (pe->RecParseResult != prSuccess) return std::nullopt;
        return FWord;
    }
};

TEST_F(ReservedWordNetworkTest, WordsOfTheSetOnly)
{
    // Three of the words share their first letter, so the network has to branch on the second one.
    // The rejected texts include "then" and "asm", which are outside this set, and "i", which
    // stops before any word is complete.
    Build({rwIf, rwIn, rwIs, rwAs});
    EXPECT_EQ(Match(u"if"), rwIf);
    EXPECT_EQ(Match(u"iN"), rwIn);
    EXPECT_EQ(Match(u"AS"), rwAs);
    for (const char16_t* bad : {u"iffy", u"if1", u"if_", u"asm", u"i", u"then"}) EXPECT_EQ(Match(bad), std::nullopt) << int(bad[0]);
}

TEST_F(ReservedWordNetworkTest, LongerWordAfterItsPrefix)
{
    // "public" and "published" part after "publi", while "as" is complete at a point where "asm"
    // still goes on. The network therefore has to allow both ending and continuing there, and
    // "publics" must fail because it runs past a finished word.
    Build({rwPublic, rwPublished, rwAs, rwAsm});
    EXPECT_EQ(Match(u"public"), rwPublic);
    EXPECT_EQ(Match(u"published"), rwPublished);
    EXPECT_EQ(Match(u"asm"), rwAsm);
    EXPECT_EQ(Match(u"as"), rwAs);
    EXPECT_EQ(Match(u"publics"), std::nullopt);
}

}  // namespace
