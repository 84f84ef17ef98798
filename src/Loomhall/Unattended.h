// The program without a display: the command line's program loaded and,
// with -Execute, run on a run session with no GUI at all. Every report line
// goes to standard output as it is reported, in order across the pages; the
// reports are saved at the end of the run whatever the end. A SIGTERM,
// SIGINT, SIGHUP or SIGQUIT before the run starts ends the program at once;
// during the run signals stop it as RunSignals.h says.
#pragma once
#include <span>

#include "Rtl/Types.h"

namespace Loomhall {

// The exit status: 0; 1 after a reported error; UsageExitStatus;
// TaskFailedExitStatus; ReportNotSavedExitStatus (also when standard output
// could not be written); or 128 plus the number of the signal that ended
// the program. Asked for help, the help text on standard output and 0.
int RunUnattended(std::span<const Rtl::UnicodeString> Arguments);

// Whether there is a display to show the window on: DISPLAY or
// WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a platform with a screen
// (not "offscreen" or "minimal").
bool HasDisplay();

}  // namespace Loomhall
