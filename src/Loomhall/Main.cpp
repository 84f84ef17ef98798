// Entry point of the program. Without a display (no DISPLAY, no
// WAYLAND_DISPLAY, no real platform in QT_QPA_PLATFORM) the command line's
// program runs on a run session with no GUI at all; this program links no
// GUI library, so such a run loads none. With a display it becomes the
// window program beside it, tessaloom-window, with the same arguments;
// asked for help, it prints the help text itself, display or not.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "Loomhall/AppCommandLineParser.h"
#include "Loomhall/ExceptionText.h"
#include "Loomhall/RunSignals.h"
#include "Loomhall/TerminalText.h"
#include "Loomhall/Unattended.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace {

// The window program in this program's own directory.
std::string WindowProgram()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/tessaloom-window";
}

}  // namespace

int main(int argc, char** argv)
{
    Loomhall::PrepareProcess();
    std::vector<Rtl::UnicodeString> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Rtl::FromOsText(argv[i]));
    // The help text needs no window.
    if (Loomhall::HasDisplay() && !Loomhall::AsksForHelp(arguments)) {
        const std::string window = WindowProgram();
        ::execv(window.c_str(), argv);
        Loomhall::WriteErrorLines("Cannot start the window program \"" + window + "\": " + std::strerror(errno));
        return 1;
    }
    try {
        return Loomhall::RunUnattended(arguments);
    } catch (...) {
        Loomhall::WriteExceptionText(Loomhall::RaisedObject(std::current_exception()).get());
        return 1;
    }
}
