// The window program started by hand where there is no display: nobody
// could see its window or close it, so it runs the program as tessaloom
// does, with no window, and ends with the run. On a display of its own
// (Xvfb), signals stop its run as they stop an unattended one.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptRun.h"
#include "support/Eventually.h"
#include "support/Xvfb.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::PidIn;
using scriptrun::ProgramOpen;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::Runs;
using scriptrun::THelpers;
using scriptrun::TRun;
using scriptrun::TStartedProgram;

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

// With a window shown, the first SIGTERM is the Terminate button; the
// second cuts the run off as an unattended run's is: the report saved with
// the cut-off line, the child that ignores SIGTERM ended, status 143. A
// run that ends by itself after the first signal (here a SIGHUP) ends the
// program with it, its report saved as an unattended run's is, its child
// ended too.
TEST_F(WindowProgram, SignalsStopTheRunAsTheyStopAnUnattendedOne)
{
    TestSupport::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    const fs::path child = Dir / "child", aborted = Dir / "aborted", out = Dir / "out";
    const auto write = [&](const std::string& Name, const std::string& AfterAbort) {
        std::ofstream(Dir / Name) << ProgramOpen
                                  << "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>"
                                     "<r:Reporter.Information Text=\"'started'\"/>"
                                     "<s:CreateProcess CommandLine=\"'sh -c &quot;echo $$ &gt; " + child.string() +
                                         "; trap &apos;&apos;&apos;&apos; TERM; exec sleep 1000&quot;'\"/>"
                                         "<RepeatUntilLoop Expression='AbortRequest'><Execute Statement='M := 1'/>"
                                         "</RepeatUntilLoop><s:CreateDirectory Path=\"'" + aborted.string() + "'\"/>" +
                                         AfterAbort + "</Block></p:Program>";
    };
    write("stubborn.xml", "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop>");
    write("willing.xml", "");
    const struct {
        const char* Program;
        int First, Second, Status;
    } cases[] = {{"stubborn.xml", SIGTERM, SIGTERM, 128 + SIGTERM}, {"willing.xml", SIGHUP, 0, 128 + SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Program);
        fs::remove_all(out);
        fs::remove(child);
        fs::remove(aborted);
        TStartedProgram program(Dir, (Dir / c.Program).string(),
                                {.Arguments = {"-Execute", "-ReportPath", out.string()},
                                 .Env = {"DISPLAY=" + xvfb.Display()},
                                 .Program = TESSALOOM_WINDOW_EXE});
        ASSERT_TRUE(program.Started());
        THelpers helpers{{PidIn(child)}};
        ASSERT_GT(helpers.Pids[0], 0) << program.Err();
        program.Signal(c.First);
        ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(aborted); })) << program.Err();
        if (c.Second) program.Signal(c.Second);
        EXPECT_EQ(program.Wait(), c.Status) << program.Err();
        EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(helpers.Pids[0]); }));
        const std::string rtf = ReadFile(out / "Standard.rtf");
        EXPECT_NE(rtf.find("started\\par"), std::string::npos) << rtf;
        if (!c.Second) continue;
        const std::string line = "The run was ended by signal 15 (SIGTERM) before it finished: a second signal came";
        // Qt may say things of its own before.
        EXPECT_TRUE(program.Err().ends_with(line + "\n")) << program.Err();
        EXPECT_NE(rtf.find(line + "\\par"), std::string::npos) << rtf;
    }
}

}  // namespace
