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
        {u"pair \U0001F600 \x01", "pair \xF0\x9F\x98\x80 \\x01"},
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
