/*
 * Turns a linked list of report lines into escaped text and sends it to standard output in blocks.
 * AddPage escapes a page name once and WriteLines finds it by target index, so pages must be added
 * in target order before their lines come. After the first block that fails, Write drops the rest.
 */
#include "Loomhall/ReportOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Loomhall/TerminalText.h"

namespace Loomhall {

void TStandardOutput::Write(std::string_view Text) noexcept
{
    std::lock_guard lock(FLock);
    if (FBroken) return;
    const TStreamWrite written = WriteStandardStream(STDOUT_FILENO, Text);
    if (written == TStreamWrite::swWritten) return;
    // Set for a closed pipe too; nothing from here to strerror may change errno, which still holds
    // the write's error.
    FBroken = true;
    // Given up as the run ends, or a reader that went away: nothing to say.
    if (written == TStreamWrite::swGivenUp || (written == TStreamWrite::swFailed && errno == EPIPE)) return;
    FLost = true;
    const char* reason = written == TStreamWrite::swNothingWritten ? "nothing was written" : std::strerror(errno);
    WriteErrorLines(std::string("Standard output could not be written: ") + reason + "; the lines after it are missing there");
}

bool TStandardOutput::Lost() const noexcept
{
    std::lock_guard lock(FLock);
    return FLost;
}

void TReportLineOutput::AddPage(Rtl::UnicodeStringView Description) { FPageNames.push_back(TerminalText(Description)); }

void TReportLineOutput::WriteLines(const Utils::TInformationQueueRecord* Lines)
{
    // Written a piece at a time: a long line is never held escaped whole.
    constexpr size_t kPiece = 16384;
    std::string text;
    for (const Utils::TInformationQueueRecord* line = Lines; line; line = line->RecNext) {
        // A line whose index has no added page is skipped.
        if (line->RecTargetIndex < 0 || size_t(line->RecTargetIndex) >= FPageNames.size()) continue;
        if (FPageNames.size() > 1) text += "[" + FPageNames[size_t(line->RecTargetIndex)] + "] ";
        if (line->RecInformationKind == Utils::TInformationKind::ikError) text += "error: ";
        Rtl::UnicodeStringView rest = line->RecValue;
        // A line of 40000 units goes out as 16384 and 16384 here, and the last 7232 join the
        // newline below.
        while (rest.size() > kPiece) {
            // A surrogate pair stays in one piece.
            const size_t n = rest[kPiece - 1] >= 0xD800 && rest[kPiece - 1] <= 0xDBFF ? kPiece - 1 : kPiece;
            AppendTerminalText(text, rest.substr(0, n));
            rest.remove_prefix(n);
            FOutput.Write(text);
            text.clear();
        }
        AppendTerminalText(text, rest);
        text += '\n';
        // Short lines gather into one write until the escaped text reaches 16384 bytes.
        if (text.size() >= kPiece) {
            FOutput.Write(text);
            text.clear();
        }
    }
    FOutput.Write(text);
}

}  // namespace Loomhall
