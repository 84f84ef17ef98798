// Text from scripts and outside data on a terminal or in a log: one line of
// ours stays one output line, whatever the text holds. Control characters
// other than TAB are shown escaped, so a line break in a value cannot forge
// a line of its own and an escape sequence never reaches the terminal.
#pragma once
#include <string>

#include "Rtl/Types.h"

namespace Loomhall {

// Text with every control character but TAB written as "\n", "\r", "\xHH"
// (C0 and DEL) or "\uHHHH" (C1); everything else as it is.
Rtl::UnicodeString EscapeControls(Rtl::UnicodeStringView Text);
// The same as UTF-8.
std::string TerminalText(Rtl::UnicodeStringView Text);
// TerminalText appended to Out.
void AppendTerminalText(std::string& Out, Rtl::UnicodeStringView Text);

}  // namespace Loomhall
