// The placeholder filler of the XML reader's texts.
#include "Xml/Consts.h"

namespace Xml {

// Treats %s and %d alike, left to right. A placeholder without an argument stays as written and
// surplus arguments are dropped: "%s%s" filled with "a" gives "a%s".
UnicodeString FillText(UnicodeStringView fmt, std::initializer_list<UnicodeStringView> args)
{
    UnicodeString r;
    r.reserve(fmt.size() + 32);
    auto arg = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == u'%' && i + 1 < fmt.size() && (fmt[i + 1] == u's' || fmt[i + 1] == u'd') && arg != args.end()) {
            r.append(*arg++);
            ++i;
        } else {
            r += fmt[i];
        }
    }
    return r;
}

}  // namespace Xml
