// The window program started by hand where there is no display: nobody
// could see its window or close it, so it runs the program as tessaloom
// does, with no window, and ends with the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptRun.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::ProgramOpen;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::TRun;

using WindowProgram = scriptrun::TFolderTest;

TEST_F(WindowProgram, WithoutADisplayItRunsAsTessaloomDoes)
{
    const fs::path script = Dir / "p.xml", failing = Dir / "fails.xml", reports = Dir / "out";
    std::ofstream(script) << ProgramOpen << "<Block><r:Reporter.Information Text=\"'ran'\"/></Block></p:Program>";
    std::ofstream(failing) << ProgramOpen << "<Block><Raise Expression=\"Exception.Create('broken')\"/></Block></p:Program>";
    // No display at all, and Qt's platforms without a screen named alone.
    for (const std::string& environment :
         {scriptrun::NoDisplay, std::string("-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen"),
          std::string("-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=minimal")}) {
        SCOPED_TRACE(environment);
        fs::remove_all(reports);
        // Without -CloseOnTerminate: the end of the run ends the program.
        const TRun run = RunProgram(Dir, "'" + script.string() + "' -Execute -ReportPath '" + reports.string() + "'", 120,
                                    environment, TESSALOOM_WINDOW_EXE);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, "ran\n");
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(ReadFile(reports / "Standard.rtf").rfind("{\\rtf", 0), 0u);
    }
    // An escaped exception shows on standard error, as tessaloom shows it.
    const std::string arguments = "'" + failing.string() + "' -Execute";
    const TRun failed = RunProgram(Dir, arguments, 120, scriptrun::NoDisplay, TESSALOOM_WINDOW_EXE);
    const TRun expected = RunProgram(Dir, arguments, 120);
    EXPECT_EQ(failed.Status, 1) << failed.Err;
    EXPECT_NE(failed.Err.find("broken"), std::string::npos) << failed.Err;
    EXPECT_EQ(failed.Err, expected.Err);
    EXPECT_EQ(failed.Out, expected.Out);
}

}  // namespace
