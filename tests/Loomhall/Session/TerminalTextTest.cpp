// Text on a terminal: every control character but TAB, the line and
// paragraph separators and the bidirectional controls escaped and a
// backslash doubled, so that one line stays one line, looks as it is and no
// escape can be forged; everything else, non-ASCII included, as it is.
#include <gtest/gtest.h>

#include "Loomhall/TerminalText.h"
#include "support/Utf16Pieces.h"

using Loomhall::TerminalLines;
using Loomhall::TerminalText;

TEST(TerminalText, ControlsAndBackslashesAreEscaped)
{
    const struct {
        std::u16string In;
        std::string Out;
    } cases[] = {
        {u"plain \u00e9 \u20ac", "plain \u00e9 \u20ac"},
        {u"a\nb\rc\td", "a\\nb\\rc\td"},
        // A value that holds the two characters of an escape cannot pass for one.
        {u"a\\nb \\", "a\\\\nb \\\\"},
        {std::u16string(u"nul\0end", 7), "nul\\x00end"},
        {u"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
        {u"c1 \u0085 \u009B \u00A0", "c1 \\u0085 \\u009B \u00A0"},
        // Bytes of a name that is not UTF-8; a pair and other lone surrogates are no bytes.
        {u"bad\xDCFF\xDCFE.txt", "bad\\xFF\\xFE.txt"},
        {u"\xD800\xDC80 \xDC7F", "\U00010080 \uFFFD"},
        {u"\u2028\u2029\u202A\u202E\u2066\u2069", "\\u2028\\u2029\\u202A\\u202E\\u2066\\u2069"},
        {u"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},
        {u"pair \U0001F600 \x01", "pair \xF0\x9F\x98\x80 \\x01"},
        // A lone half after a character whose bit 0x400 is clear, as a lead's is.
        {u"\uFB00\xDE00" u"abcdef", "\uFB00\uFFFDabcdef"},
        {u"\t", "\t"},
        {u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalText(c.In), c.Out);
        std::string appended = "[page] ";
        Loomhall::AppendTerminalText(appended, c.In);
        EXPECT_EQ(appended, "[page] " + c.Out);
    }
}

// A report line on standard output holds each character's UTF-8, a lone
// surrogate as U+FFFD (none of these is a byte of a name).
TEST(TerminalText, EveryKindOfUnitIsWrittenInItsBytes)
{
    for (const TestSupport::TText& t : TestSupport::Texts()) {
        SCOPED_TRACE(TestSupport::Shown(t.Units));
        EXPECT_EQ(TerminalText(t.Units), t.Bytes);
        std::string appended = "x";
        Loomhall::AppendTerminalText(appended, t.Units);
        EXPECT_EQ(appended, "x" + t.Bytes);
    }
}

TEST(TerminalText, LinesAreEscapedOneByOne)
{
    EXPECT_EQ(TerminalLines(u"one\ntwo \x1B\n"), "one\ntwo \\x1B\n");
    EXPECT_EQ(TerminalLines(u"last\r"), "last\\r\n");
    EXPECT_EQ(TerminalLines(std::string_view("a\n\nb \xE2\x80\xAE")), "a\n\nb \\u202E\n");
    EXPECT_EQ(TerminalLines(u""), "");
}
