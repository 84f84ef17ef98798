#include "Loomhall/TerminalText.h"

#include "Rtl/Strings.h"

namespace Loomhall {

Rtl::UnicodeString EscapeControls(Rtl::UnicodeStringView Text)
{
    constexpr char16_t Hex[] = u"0123456789ABCDEF";
    Rtl::UnicodeString out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        const bool c0 = c < 0x20 && c != u'\t';
        if (const int byte = Rtl::EscapedOsByte(Text, i); byte >= 0) {
            // A byte of a name that is not UTF-8.
            out += {u'\\', u'x', Hex[byte >> 4], Hex[byte & 15]};
        } else if (!c0 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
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

std::string TerminalText(Rtl::UnicodeStringView Text) { return Rtl::ToUtf8(EscapeControls(Text)); }

}  // namespace Loomhall
