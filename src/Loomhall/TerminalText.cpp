/*
 * Turns text into escaped, line-safe terminal output and writes bytes to the standard streams.
 * EscapeControls does the escaping; the UTF-8 functions reach it through AppendTerminalText, which
 * copies a plain ASCII start directly. WriteErrorLines passes the finished lines to
 * WriteStandardStream, which loops until the bytes are written or a result ends it. The wait
 * callback is process-wide state that this loop reads before each piece.
 */
#include "Loomhall/TerminalText.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Loomhall {

namespace {

// Unlike ForEachParagraphLine, a final LF adds no empty line and an empty text gives no call:
// "a\n" yields just "a". A CR stays in the line, so it is shown escaped.
template <class Fn>
void ForEachLine(Rtl::UnicodeStringView Text, Fn&& Line)
{
    size_t start = 0;
    while (start < Text.size()) {
        size_t end = Text.find(u'\n', start);
        if (end == Rtl::UnicodeStringView::npos) end = Text.size();
        Line(Text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

Rtl::UnicodeString EscapeControls(Rtl::UnicodeStringView Text)
{
    constexpr char16_t Hex[] = u"0123456789ABCDEF";
    Rtl::UnicodeString out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        // This test must come first: a lone surrogate is no control character, so a later branch
        // would copy it unchanged.
        if (const int byte = Rtl::EscapedOsByte(Text, i); byte >= 0) {
            // A byte of a name that is not UTF-8.
            out += {u'\\', u'x', Hex[byte >> 4], Hex[byte & 15]};
        } else if (c == u'\\') {
            out += u"\\\\";
        } else if (c == u'\t' || !IsControlCharacter(c)) {
            out += c;
        } else if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\r') {
            out += u"\\r";
        } else if (c < 0x80) {
            // Only C0 controls and DEL get here, so two digits suffice: 0x1B gives "\x1B".
            out += {u'\\', u'x', Hex[c >> 4], Hex[c & 15]};
        } else {
            out += {u'\\', u'u', Hex[c >> 12], Hex[(c >> 8) & 15], Hex[(c >> 4) & 15], Hex[c & 15]};
        }
    }
    return out;
}

Rtl::UnicodeString EscapedParagraph(Rtl::UnicodeStringView Text, size_t Indent)
{
    Rtl::UnicodeString out;
    ForEachParagraphLine(Text, [&](Rtl::UnicodeStringView Line, bool First) {
        out.append(First ? Indent : Indent + 2, u' ');
        out += EscapeControls(Line);
        out += u'\n';
    });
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
    // Printable ASCII but the backslash, and TAB, stand for themselves; from
    // the first other character on, the text is escaped and converted.
    size_t plain = 0;
    // Stopping here cannot split a surrogate pair, because the skipped prefix is pure ASCII. For
    // "a\b" plain is 1, and the rest becomes "\\b".
    while (plain < Text.size() &&
           ((Text[plain] >= 0x20 && Text[plain] < 0x7F && Text[plain] != u'\\') || Text[plain] == u'\t'))
        ++plain;
    const size_t at = Out.size();
    Out.resize(at + plain);
    for (size_t i = 0; i < plain; ++i) Out[at + i] = static_cast<char>(Text[i]);
    if (plain < Text.size()) Out += Rtl::ToUtf8(EscapeControls(Text.substr(plain)));
}

std::string TerminalLines(Rtl::UnicodeStringView Text)
{
    std::string out;
    ForEachLine(Text, [&](Rtl::UnicodeStringView Line) {
        out += TerminalText(Line);
        out += '\n';
    });
    return out;
}

std::string TerminalLines(std::string_view Utf8Text) { return TerminalLines(Rtl::FromUtf8(Utf8Text)); }

namespace {

std::atomic<TStandardWriteWait> StandardWriteWait{nullptr};

}  // namespace

void SetStandardWriteWait(TStandardWriteWait Wait) noexcept { StandardWriteWait = Wait; }

TStreamWrite WriteStandardStream(int Fd, std::string_view Bytes) noexcept
{
    while (!Bytes.empty()) {
        // Loaded anew for each piece, so a changed wait takes effect in the middle of a long
        // write.
        const TStandardWriteWait wait = StandardWriteWait.load();
        if (wait && !wait(Fd)) return TStreamWrite::swGivenUp;
        // What the room waited for holds without blocking: a pipe takes
        // PIPE_BUF bytes once it reports room.
        const size_t size = wait ? std::min<size_t>(Bytes.size(), PIPE_BUF) : Bytes.size();
        const ssize_t n = ::write(Fd, Bytes.data(), size);
        // An interrupted write took no bytes; the retry goes through the wait again, which may
        // give up.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return TStreamWrite::swFailed;
        // Returning here keeps a descriptor that accepts nothing from looping forever.
        if (n == 0) return TStreamWrite::swNothingWritten;
        Bytes.remove_prefix(size_t(n));
    }
    return TStreamWrite::swWritten;
}

// Nowhere left to say that standard error failed.
void WriteStandardError(std::string_view Bytes) noexcept { WriteStandardStream(STDERR_FILENO, Bytes); }

void WriteErrorLines(Rtl::UnicodeStringView Text) noexcept
{
    // Conversion allocates and may throw, which would terminate the program if it left this
    // noexcept function.
    try {
        WriteStandardError(TerminalLines(Text));
    } catch (...) {
    }
}

void WriteErrorLines(std::string_view Utf8Text) noexcept
{
    try {
        WriteStandardError(TerminalLines(Utf8Text));
    } catch (...) {
    }
}

void OpenClosedStandardDescriptors() noexcept
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself: those below it are open.
        int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Without /dev/null a descriptor that reads and writes nothing still keeps the number.
        if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
        // The numbers differ when an earlier round could not fill a lower one: with 0 still free,
        // opening for 1 returns 0, which is duplicated onto 1 and closed.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace Loomhall
