// The register splits a dotted name of plain ASCII identifiers without the
// code parser: for every such name, generated from parts of every kind, the
// parser reads the same parts, and every name the quick check leaves to the
// parser (reserved words, blanks, other letters, empty parts) stays with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "CodeEval/CodeParser.h"
#include "IdentReg/IdentifierRegisterInternals.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

using namespace CodeEval;
using IdentReg::RegisterInternals::IsPlainDottedName;
using Rtl::UnicodeString;

namespace {

// The parts the parser reads from Text as a dotted name; false when it
// reads none.
bool ParserParts(TCodeParser& Parser, const UnicodeString& Text, std::vector<UnicodeString>& Parts)
{
    Parts.clear();
    PParsedExpression pe = nullptr;
    try {
        pe = Parser.ParseCode(Text, grQualifiedIdentifier, TParseOptions{poDisallowSurroundingWhiteSpace}, nullptr);
    } catch (const Rtl::ERaise&) {
        return false;
    }
    const auto name = [](PCodeElement E) {
        return UnicodeString(Utils::TUnicodeStrRec::Get(E->RecIdentifier ? E->RecIdentifier->RecIdentifier : nullptr));
    };
    bool ok = pe && pe->RecParseResult == prSuccess && pe->RecCodeElement;
    if (ok && pe->RecCodeElement->RecType == etIdentifier) {
        Parts.push_back(name(pe->RecCodeElement));
    } else if (ok && pe->RecCodeElement->RecType == etQualifiedIdentifier) {
        for (PConsolidatedRecordLinkRecord l = pe->RecCodeElement->RecChildLinks; l && ok; l = l->RecNext) {
            ok = l->RecItem && l->RecItem->RecType == etIdentifier;
            if (ok) Parts.push_back(name(l->RecItem));
        }
    } else {
        ok = false;
    }
    if (pe) Parser.FreeParsedExpression(pe);
    return ok;
}

std::vector<UnicodeString> Split(const UnicodeString& Text)
{
    std::vector<UnicodeString> parts(1);
    for (const char16_t c : Text) {
        if (c == u'.') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

}  // namespace

TEST(DottedNames, APlainNameHasThePartsTheParserReads)
{
    TCodeParser parser(TCodeParsingOptions{goUseExceptions});
    // Words the parser may read as other than a name, and parts of every
    // kind of character it takes or refuses.
    std::vector<UnicodeString> pieces = {u"a",    u"Z9",    u"_x",    u"_",      u"Integer", u"TNode",  u"x1y",
                                         u"9a",   u"",      u"a b",   u" a",     u"\u00e9",  u"a$",     u"Self",
                                         u"True", u"False", u"ObjNil", u"Result", u"E1",      u"e5",     u"x&",
                                         u"$1",   u"#65",   u"'a'",   u"a(1)",   u"a[1]",    u"a^",     u"@a"};
    for (const std::u16string_view word : ReservedWordTexts) {
        pieces.emplace_back(word);
        pieces.push_back(Rtl::UpperCase(UnicodeString(word)));
        pieces.push_back(UnicodeString(word) + u"1");
    }
    std::vector<UnicodeString> texts;
    for (const UnicodeString& a : pieces) {
        texts.push_back(a);
        for (const char16_t* b : {u"a", u"String", u"Make", u"end", u"", u"2"}) {
            texts.push_back(a + u"." + b);
            texts.push_back(UnicodeString(b) + u"." + a + u".Count");
        }
    }
    // Names drawn from an alphabet of the characters that end or join a part.
    const char16_t alphabet[] = u"aZ_9..x \u00e9$&#";
    uint32_t seed = 12345;
    for (int n = 0; n < 20000; ++n) {
        UnicodeString text;
        seed = seed * 1103515245u + 12345u;
        for (uint32_t len = 1 + (seed >> 16) % 9; len > 0; --len) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % (std::size(alphabet) - 1)];
        }
        texts.push_back(text);
    }
    int plain = 0;
    std::vector<UnicodeString> parts;
    for (const UnicodeString& text : texts) {
        if (!IsPlainDottedName(text)) continue;
        ++plain;
        ASSERT_TRUE(ParserParts(parser, text, parts)) << Rtl::ToUtf8(text);
        EXPECT_EQ(parts, Split(text)) << Rtl::ToUtf8(text);
    }
    EXPECT_GT(plain, 1000) << "the generated names reach the quick split";

    const struct {
        const char16_t* Text;
        bool Plain;
    } cases[] = {
        {u"Integer", true},     {u"TNode.Make", true}, {u"_a.b_.C9", true}, {u"string", false}, {u"a.Begin", false},
        {u"a..b", false},       {u"a.", false},        {u".a", false},      {u"a . b", false},  {u"9a", false},
        {u"\u00e9t\u00e9", false}, {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainDottedName(c.Text), c.Plain) << Rtl::ToUtf8(c.Text);
}
