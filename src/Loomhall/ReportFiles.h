// Report files: the file name of each report page and the writing of a
// report as RTF. A target's description becomes its file name; what could
// leave the report directory ("/", "\", "..") is replaced, and a name that
// another target already took gets the target's identifier appended.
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

// The description with "/", "\" and ".." replaced by "_"; an empty text gives "_".
UnicodeString CleanReportFileName(UnicodeStringView Description);
// One file name per target, in target order, each unique and ending in ".rtf".
std::vector<UnicodeString> ReportFileNames(Quorl::IReportTargets& Targets);
// The directory with a trailing "/", created with every missing parent.
// An empty path raises Exception SNoReportDirectory: it never means "/".
UnicodeString ForceReportDirectory(UnicodeStringView Path);
// Writes the report as RTF to FileName, replacing an existing file, in
// pieces as it is encoded; failures raise EOSError.
void WriteReportFile(UnicodeStringView FileName, const Utils::TRTFBuffer& Report);

}  // namespace Loomhall
