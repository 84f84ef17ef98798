#include "Loomhall/TerminalText.h"

#include "Rtl/Strings.h"

namespace Loomhall {

Rtl::UnicodeString EscapeControls(Rtl::UnicodeStringView Text)
{
    constexpr char16_t Hex[] = u"0123456789ABCDEF";
    Rtl::UnicodeString out;
    out.reserve(Text.size());
    for (const char16_t c : Text) {
        const bool c0 = c < 0x20 && c != u'\t';
        if (!c0 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
            out += c;
        } else if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\r') {
            out += u"\\r";
        } else if (c < 0x80) {
            out += {u'\\', u'x', Hex[c >> 4], Hex[c & 15]};
        } else {
            out += {u'\\', u'u', u'0', u'0', Hex[c >> 4], Hex[c & 15]};
        }
    }
    return out;
}

std::string TerminalText(Rtl::UnicodeStringView Text)
{
    std::string out;
    AppendTerminalText(out, Text);
    return out;
}

void AppendTerminalText(std::string& Out, Rtl::UnicodeStringView Text)
{
    // Printable ASCII and TAB stand for themselves; from the first other
    // character on, the text is escaped and converted.
    size_t plain = 0;
    while (plain < Text.size() && ((Text[plain] >= 0x20 && Text[plain] < 0x7F) || Text[plain] == u'\t')) ++plain;
    const size_t at = Out.size();
    Out.resize(at + plain);
    for (size_t i = 0; i < plain; ++i) Out[at + i] = static_cast<char>(Text[i]);
    if (plain < Text.size()) Out += Rtl::ToUtf8(EscapeControls(Text.substr(plain)));
}

}  // namespace Loomhall
