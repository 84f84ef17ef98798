// The program without a display: the command line's program loaded and,
// with -Execute, run on a run session with no GUI at all. Each report page
// has a stand-in that writes its lines to standard output as they come; the
// reports are saved at the end of the run whatever the end. SIGTERM and
// SIGINT interrupt the run (terminated, its waits and its child processes
// ended), after which it saves and exits with 128 plus the signal's number;
// a second one while the run still goes saves the reports as they stand and
// ends the program at once with the same status.
#pragma once
#include <span>

#include "Rtl/Types.h"

namespace Loomhall {

// The exit status: 0, 1 after a reported error, UsageExitStatus, or 128
// plus the number of the signal that interrupted the program.
int RunUnattended(std::span<const Rtl::UnicodeString> Arguments);

}  // namespace Loomhall
