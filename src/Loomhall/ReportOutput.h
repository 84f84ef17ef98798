// The report lines of an unattended run on standard output, written the
// same by both programs: each line as it is reported, in the order reported
// whatever its page, with its page's name in brackets when there are
// several pages and "error: " before an error line, escaped as terminal
// text. A standard output that fails (other than a closed pipe) is said
// once on standard error and makes the output lost.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Rtl/Types.h"
#include "Utils/ReportUtils.h"

namespace Loomhall {

// Writes to standard output until a write fails, then drops. A closed pipe
// (a reader that stopped, as "| head" does) is no error; any other failure
// (a full disk, an I/O error) is said once on standard error.
class TStandardOutput {
public:
    void Write(std::string_view Text) noexcept;
    // A write failed other than on a closed pipe.
    bool Lost() const noexcept;

private:
    mutable std::mutex FLock;
    bool FBroken = false;
    bool FLost = false;
};

class TReportLineOutput {
public:
    // The pages of the loaded program, in target order; fixed while a run goes.
    void ClearPages() { FPageNames.clear(); }
    void AddPage(Rtl::UnicodeStringView Description);
    // The lines of one dispatch pass of the reporter (a list through RecNext).
    void WriteLines(const Utils::TInformationQueueRecord* Lines);
    bool Lost() const noexcept { return FOutput.Lost(); }

private:
    std::vector<std::string> FPageNames;
    TStandardOutput FOutput;
};

}  // namespace Loomhall
