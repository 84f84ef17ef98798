// Runs the program itself on a script file, without a display unless told
// otherwise, as a user's unattended run would, and collects its exit status,
// standard output and standard error.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ReadFile.h"

namespace scriptrun {

namespace fs = std::filesystem;

using TestSupport::ReadFile;

struct TRun {
    int Status;  // exit status; -1 when the program did not exit normally (a crash, a kill)
    std::string Out, Err;
};

// The start tag of a program file with the namespaces of the core, report,
// system and XML commands.
inline const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:s='urn:schemas-qel-quorling-sysutils'"
    " xmlns:x='urn:schemas-qel-quorling-xml'>";

inline const std::string NoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

// Arguments are pasted as given (quote paths); the run is killed after
// TimeoutSeconds, which shows as status 124. Environment: env's arguments.
// The configuration folder is one in Dir, so that no run writes the user's.
// Program: the program's file, by default the one built with the tests.
inline TRun RunProgram(const fs::path& Dir, const std::string& Arguments, int TimeoutSeconds = 240,
                       const std::string& Environment = NoDisplay, const fs::path& Program = TESSALOOM_EXE)
{
    const fs::path out = Dir / "stdout.txt", err = Dir / "stderr.txt";
    const std::string command = "env " + Environment + " XDG_CONFIG_HOME='" + (Dir / "config").string() + "' timeout -s KILL " +
                                std::to_string(TimeoutSeconds) + " '" + Program.string() + "' " + Arguments +
                                " > '" + out.string() + "' 2> '" + err.string() + "'";
    const int raw = std::system(command.c_str());
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (status == 137) status = 124;  // killed by the timeout
    return {status, ReadFile(out), ReadFile(err)};
}

// A test with a folder of its own, removed after it.
class TFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tl-run-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(Dir); }
    fs::path Dir;
};

}  // namespace scriptrun
