// Report files: the file name of each report page and the writing of a
// report as RTF. A target's description becomes its file name; what could
// leave the report directory ("/", "\", "..") or break or reorder a line
// (control characters, line separators, bidirectional controls) is
// replaced, a name too long for a folder is shortened, and a name that
// another target already took gets the target's identifier appended. Every
// report is a whole-file save that replaces its name, never writing in
// place; in the report directory a link at a report's name is replaced,
// never followed, and each report is saved on its own, so one that fails
// stops no other.
#pragma once
#include <vector>

#include "Quorl/ReportTargetManager.h"
#include "Rtl/Types.h"
#include "Utils/RichEditMultiTargetReporter.h"

namespace Loomhall {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

inline constexpr UnicodeStringView SReportFileExtension = u".rtf";
inline constexpr UnicodeStringView SNoReportDirectory = u"No report directory given to save the reports in";
inline constexpr UnicodeStringView SReportNotSaved = u"The report \"%s\" could not be saved: %s";
inline constexpr UnicodeStringView SReportPathNotAFolder = u"The report directory \"%s\" exists and is not a folder";
inline constexpr UnicodeStringView SReportPathUnderAFile = u"The report directory \"%s\" lies under a file";
inline constexpr UnicodeStringView SReportPathNoCurrentFolder =
    u"The report directory \"%s\" is relative, and the current folder cannot be found: %s";

// The description with "/", "\", ".." and the characters
// IsControlCharacter names replaced by "_"; an empty text gives "_".
UnicodeString CleanReportFileName(UnicodeStringView Description);
// One file name per target, in target order, each unique, ending in ".rtf"
// and at most ReportFileNameMax bytes long in UTF-8.
std::vector<UnicodeString> ReportFileNames(Quorl::IReportTargets& Targets);
inline constexpr size_t ReportFileNameMax = 255;
// The report directory of a run, before the run: absolute (a relative one
// is taken from the current folder now, which the run may leave or lose)
// and fit to hold reports. An empty path raises SNoReportDirectory, one that
// exists and is not a folder SReportPathNotAFolder, one under a file
// SReportPathUnderAFile, one through a link the walk refuses (Rtl/NameWalk.h)
// EOSError 5 naming it; a missing folder is left to the save to create.
UnicodeString CheckedReportDirectory(UnicodeStringView Path);
// The directory with a trailing "/", created with every missing parent
// where the walk leads (a link it refuses raises EOSError 5 naming Path).
// An empty path raises Exception SNoReportDirectory: it never means "/".
UnicodeString ForceReportDirectory(UnicodeStringView Path);
// Writes the report as RTF to FileName, replacing an existing file whole
// (a new file renamed over it, also where the file has other names), in
// pieces as it is encoded; InReportDirectory: a link at FileName is
// replaced itself. Failures raise EOSError (5 where the file cannot be
// replaced) and leave an existing file as it was.
void WriteReportFile(UnicodeStringView FileName, const Utils::TRTFBuffer& Report, bool InReportDirectory = false);

struct TReportSaveFailure {
    UnicodeString FileName;
    UnicodeString Message;
};
// Saves every report page into the directory Path (ForceReportDirectory),
// each on its own; answers those that could not be saved, in page order
// (every page when the directory could not be made). An empty Path raises
// SNoReportDirectory.
std::vector<TReportSaveFailure> SaveReportFiles(UnicodeStringView Path, Quorl::IReportTargets& Targets,
                                                const Utils::TMultiTargetRTFEncodingReporter& Reporter);
// One SReportNotSaved line per failure (the message's line breaks made
// blanks), each ending in "\n".
UnicodeString ReportSaveFailuresText(const std::vector<TReportSaveFailure>& Failures);

}  // namespace Loomhall
