// Text from scripts and outside data on a terminal or in a log: one line of
// ours stays one output line, whatever the text holds, and no escape of
// ours can be forged. Control characters other than TAB, the line and
// paragraph separators and the bidirectional controls are shown escaped, a
// backslash is doubled, so a line break in a value cannot forge a line of
// its own, nothing reorders or hides a line, and an escape sequence never
// reaches the terminal. Also here: the standard descriptors made valid at
// start, and what is written to standard output and error.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "Rtl/Types.h"

namespace Loomhall {

// Whether C is a control character (C0, DEL, C1), a line or paragraph
// separator (U+2028, U+2029) or a bidirectional control (U+202A to U+202E,
// U+2066 to U+2069): what breaks, reorders or hides a line.
constexpr bool IsControlCharacter(char16_t C) noexcept
{
    return C < 0x20 || (C >= 0x7F && C <= 0x9F) || C == 0x2028 || C == 0x2029 || (C >= 0x202A && C <= 0x202E) ||
           (C >= 0x2066 && C <= 0x2069);
}

// Text with "\\" for a backslash, every control character but TAB written
// as "\n", "\r", "\xHH" (C0 and DEL) or "\uHHHH" (C1), U+2028, U+2029,
// U+202A to U+202E and U+2066 to U+2069 as "\uHHHH", and a byte of a name
// that is not UTF-8 (a lone U+DC80..U+DCFF) as "\xHH" with that byte;
// everything else as it is.
Rtl::UnicodeString EscapeControls(Rtl::UnicodeStringView Text);
// The same as UTF-8.
std::string TerminalText(Rtl::UnicodeStringView Text);
// Calls Line(LINE, FIRST) for each line of a text of several lines (a
// message, a cause): split at LF, a CR before it going with it; an empty
// text, and one ending in LF, end with an empty line.
template <class Fn>
void ForEachParagraphLine(Rtl::UnicodeStringView Text, Fn&& Line)
{
    size_t start = 0;
    do {
        size_t end = Text.find(u'\n', start);
        if (end == Rtl::UnicodeStringView::npos) end = Text.size();
        Rtl::UnicodeStringView line = Text.substr(start, end - start);
        if (end < Text.size() && line.ends_with(u'\r')) line.remove_suffix(1);
        Line(line, start == 0);
        start = end + 1;
    } while (start <= Text.size());
}
// Such a text for the terminal: each line escaped and ended by LF, the
// first after Indent blanks, the others after two blanks more, so that no
// line of the text reaches the indent of the line that starts it.
Rtl::UnicodeString EscapedParagraph(Rtl::UnicodeStringView Text, size_t Indent);
// Each line of Text (split at LF) escaped and ended by LF, as UTF-8.
std::string TerminalLines(Rtl::UnicodeStringView Text);
std::string TerminalLines(std::string_view Utf8Text);

// How a write to standard output or error waits for room where a run may
// have to end meanwhile: Wait(Fd) answers true once Fd has room (or an
// error the write then tells), false when the write is to be given up.
// Without one a write waits as long as the system makes it.
using TStandardWriteWait = bool (*)(int Fd) noexcept;
void SetStandardWriteWait(TStandardWriteWait Wait) noexcept;

enum class TStreamWrite : uint8_t {
    swWritten,          // all of it
    swGivenUp,          // the wait gave it up
    swNothingWritten,   // a write wrote nothing
    swFailed,           // errno says why
};
// Bytes on the standard stream Fd, whole; with a wait set, in pieces that
// fit the room it waited for (no more than PIPE_BUF).
TStreamWrite WriteStandardStream(int Fd, std::string_view Bytes) noexcept;

// Bytes on standard error, whole, as they are (already terminal text).
void WriteStandardError(std::string_view Bytes) noexcept;
// The lines of Text on standard error, escaped (TerminalLines).
void WriteErrorLines(Rtl::UnicodeStringView Text) noexcept;
void WriteErrorLines(std::string_view Utf8Text) noexcept;

// The first thing each program does: every one of the descriptors 0, 1
// and 2 that is closed is opened on /dev/null, so that no file, pipe or
// event the program opens later takes its number and receives what is
// meant for a standard stream.
void OpenClosedStandardDescriptors() noexcept;
// TerminalText appended to Out.
void AppendTerminalText(std::string& Out, Rtl::UnicodeStringView Text);

}  // namespace Loomhall
