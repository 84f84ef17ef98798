// Text on a terminal: every control character but TAB escaped, so that one
// line stays one line; everything else, non-ASCII included, as it is.
#include <gtest/gtest.h>

#include "Loomhall/TerminalText.h"

using Loomhall::TerminalText;

TEST(TerminalText, ControlCharactersButTabAreEscaped)
{
    const struct {
        std::u16string In;
        std::string Out;
    } cases[] = {
        {u"plain \u00e9 \u20ac \\n", "plain \u00e9 \u20ac \\n"},
        {u"a\nb\rc\td", "a\\nb\\rc\td"},
        {std::u16string(u"nul\0end", 7), "nul\\x00end"},
        {u"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
        {u"c1 \u0085 \u009B \u00A0", "c1 \\u0085 \\u009B \u00A0"},
        // Bytes of a name that is not UTF-8; a pair and other lone surrogates are no bytes.
        {u"bad\xDCFF\xDCFE.txt", "bad\\xFF\\xFE.txt"},
        {u"\xD800\xDC80 \xDC7F", "\U00010080 \uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalText(c.In), c.Out);
}
