// The window program started by hand where there is no display: nobody
// could see its window or close it, so it runs the program as tessaloom
// does, with no window, and ends with the run. On a display of its own
// (Xvfb), signals stop its run as they stop an unattended one, closing the
// window during a run ends it and its programs, a report it saves ends
// with the failed tasks, a run made unattended by an option writes what
// tessaloom writes, a signal while it exits leaves the first one's status
// (as with tessaloom), and under a locale with a decimal comma it writes
// and stores numbers as tessaloom does. The guide's picture of the window
// is taken here too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>

#include "Loomhall/MainForm.h"
#include "Rtl/Strings.h"
#include "ScriptRun.h"
#include "WindowDriver.h"
#include "support/Eventually.h"
#include "support/WindowClient.h"
#include "support/Xvfb.h"

// Xlib's (for openbox), which would rename the runs' field.
#undef Status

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

class WindowProgram : public scriptrun::TFolderTest {
protected:
    // Programs that report "started", start a child that ignores SIGTERM
    // (its pid into Dir/child), wait for the abort request, make the folder
    // Dir/aborted, and then: stubborn.xml loops for good, willing.xml ends,
    // raising.xml raises "broken after the signal".
    void WriteSignalledPrograms()
    {
        const auto write = [&](const std::string& Name, const std::string& AfterAbort) {
            std::ofstream(Dir / Name) << ProgramOpen
                                      << "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>"
                                         "<r:Reporter.Information Text=\"'started'\"/>"
                                         "<s:CreateProcess CommandLine=\"'sh -c &quot;echo $$ &gt; " + (Dir / "child").string() +
                                             "; trap &apos;&apos;&apos;&apos; TERM; exec sleep 1000&quot;'\"/>"
                                             "<RepeatUntilLoop Expression='AbortRequest'><Execute Statement='M := 1'/>"
                                             "</RepeatUntilLoop><s:CreateDirectory Path=\"'" + (Dir / "aborted").string() +
                                             "'\"/>" + AfterAbort + "</Block></p:Program>";
        };
        write("stubborn.xml", "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop>");
        write("willing.xml", "");
        write("raising.xml", "<Raise Expression=\"Exception.Create('broken after the signal')\"/>");
    }
};

// The leak checker's options for a program started here, without its list
// of the suppressions it used (the toolkit's libraries need some): an
// environment setting for env.
std::string QuietLeakChecks()
{
    const char* given = std::getenv("LSAN_OPTIONS");
    return std::string("LSAN_OPTIONS=") + (given && *given ? std::string(given) + ":" : "") + "print_suppressions=0";
}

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
// ended too; one that ends with an escaped exception shows it on standard
// error and in the report, with no dialog to wait for a click.
TEST_F(WindowProgram, SignalsStopTheRunAsTheyStopAnUnattendedOne)
{
    TestSupport::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    const fs::path child = Dir / "child", aborted = Dir / "aborted", out = Dir / "out";
    WriteSignalledPrograms();
    const struct {
        const char* Program;
        int First, Second, Status;
    } cases[] = {{"stubborn.xml", SIGTERM, SIGTERM, 128 + SIGTERM},
                 {"willing.xml", SIGHUP, 0, 128 + SIGHUP},
                 {"raising.xml", SIGHUP, 0, 128 + SIGHUP}};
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
        if (c.Program == std::string("raising.xml")) {
            EXPECT_NE(program.Err().find("broken after the signal"), std::string::npos) << program.Err();
            EXPECT_NE(rtf.find("broken after the signal"), std::string::npos) << rtf;
            // Not cut off by the grace running out.
            EXPECT_EQ(program.Err().find("did not end within"), std::string::npos) << program.Err();
        }
        if (!c.Second) continue;
        const std::string line = "The run was ended by signal 15 (SIGTERM) before it finished: a second signal came";
        // Qt may say things of its own before.
        EXPECT_TRUE(program.Err().ends_with(line + "\n")) << program.Err();
        EXPECT_NE(rtf.find(line + "\\par"), std::string::npos) << rtf;
    }
}

// Closing the window while a run goes is an end of the run like the
// others, however the window goes: through the window manager (its close
// button), by Alt+F4, destroyed by another client (xdotool windowclose),
// or with its display (a desktop session that ends).
// The run is cut off as by a second signal: its child, which ignores
// SIGTERM, is ended within the grace, no further command runs, the report
// is saved with a last line that says why, which standard error says too,
// and the program exits 1. The run saved a file before (so the saves'
// own end had a part in the program's exit): the report is saved still.
TEST_F(WindowProgram, ClosingTheWindowDuringARunEndsItAndItsPrograms)
{
    const fs::path child = Dir / "child", after = Dir / "after", out = Dir / "out";
    std::ofstream(Dir / "wait.xml") << ProgramOpen
                                    << "<Variables><Variable Identifier='P' Type='TProcessInfo'/>"
                                       "<Variable Identifier='L' Type='TStringList'/></Variables><Block>"
                                       "<r:Reporter.Information Text=\"'started'\"/>"
                                       "<Execute Statement='L := TStringList.Create'/><Execute Statement=\"L.Add('saved')\"/>"
                                       "<Execute Statement=\"L.SaveToFile('" + (Dir / "saved.txt").string() + "')\"/>"
                                       "<s:CreateProcess CommandLine=\"'sh -c &quot;echo $$ &gt; " + child.string() +
                                           "; trap &apos;&apos;&apos;&apos; TERM; exec sleep 1000&quot;'\""
                                           " ProcessInformationIdentifier='P'/>"
                                           "<s:WaitFor Handle='P.ProcessHandle' Time='600000'/>"
                                           "<s:CreateDirectory Path=\"'" + after.string() + "'\"/></Block></p:Program>";
    enum class TClose { WindowManager, AltF4, Destroyed, DisplayGone };
    const struct {
        const char* Name;
        TClose How;
        std::u16string_view Line;
    } cases[] = {{"the window manager's close", TClose::WindowManager, Loomhall::SRunEndedByClose},
                 {"Alt+F4", TClose::AltF4, Loomhall::SRunEndedByClose},
                 {"destroyed by another client", TClose::Destroyed, Loomhall::SRunEndedByClose},
                 {"the display gone", TClose::DisplayGone, Loomhall::SRunEndedByDisplayLoss}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(out);
        fs::remove(child);
        auto xvfb = std::make_unique<TestSupport::TXvfb>("1280x1024x24");
        ASSERT_FALSE(xvfb->Display().empty()) << xvfb->Failure();
        TestSupport::TOpenbox openbox(xvfb->Display());
        ASSERT_TRUE(openbox.Ready()) << "openbox did not manage a window";
        TStartedProgram program(Dir, (Dir / "wait.xml").string(),
                                {.Arguments = {"-Execute", "-ReportPath", out.string()},
                                 .Env = {"DISPLAY=" + xvfb->Display()},
                                 .Program = TESSALOOM_WINDOW_EXE});
        ASSERT_TRUE(program.Started());
        THelpers helpers{{PidIn(child)}};
        ASSERT_GT(helpers.Pids[0], 0) << program.Err();
        {
            const windowdriver::TConnection x(xvfb->Display());
            ASSERT_FALSE(x.Broken());
            xcb_window_t window = XCB_WINDOW_NONE;
            ASSERT_TRUE(TestSupport::Eventually([&] { return (window = windowdriver::ClientOf(x, program.Pid())) != 0; }));
            if (c.How == TClose::WindowManager) windowdriver::AskToClose(x, window);
            if (c.How == TClose::AltF4) {
                ASSERT_TRUE(TestSupport::Eventually([&] { return windowdriver::Active(x) == window; }));
                windowdriver::TypeChord(x, {windowdriver::AltKey, windowdriver::F4Key});
            }
            if (c.How == TClose::Destroyed) windowdriver::Destroy(x, window);
        }
        if (c.How == TClose::DisplayGone) xvfb.reset();
        EXPECT_EQ(program.Wait(), 1) << program.Err();
        EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(helpers.Pids[0]); }));
        const std::string line = Rtl::ToUtf8(c.Line);
        EXPECT_TRUE(program.Err().ends_with(line + "\n")) << program.Err();
        const std::string rtf = ReadFile(out / "Standard.rtf");
        EXPECT_NE(rtf.find("started\\par"), std::string::npos) << rtf;
        EXPECT_TRUE(rtf.ends_with(line + "\\par\r\n}")) << rtf;
        EXPECT_FALSE(fs::exists(after));
        EXPECT_EQ(ReadFile(Dir / "saved.txt"), "saved\n");
    }
}

// Attended, a report the window saves ends with the tasks that failed, as
// an unattended run's does; closing the window once the run has ended
// ends nothing but the program, which exits 0, whether the window manager
// closes it or another client destroys it (xdotool windowclose). Neither
// the program nor its toolkit writes anything on standard error, also
// where no runtime folder is set (XDG_RUNTIME_DIR), nor for the window it
// no longer has.
TEST_F(WindowProgram, AReportTheWindowSavesEndsWithTheFailedTasks)
{
    const fs::path out = Dir / "out";
    std::ofstream(Dir / "release.xml")
        << ProgramOpen
        << "<Procedures><Task Identifier='Build'><Block><r:Reporter.Information Text=\"'building'\"/>"
           "<Task.Assert Expression='1 = 2' FailMessage=\"'compile error'\"/></Block></Task>"
           "<Task Identifier='Package'><Init><Task.AddDependency Task='Build'/></Init><Block>"
           "<r:Reporter.Information Text=\"'packaged'\"/></Block></Task></Procedures>"
           "<Block><ExecuteTasks><Task Identifier='Package'/></ExecuteTasks><r:Reporter.Information Text=\"'done'\"/>"
           "</Block></p:Program>";
    TestSupport::TXvfb xvfb("1280x1024x24");
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    TestSupport::TOpenbox openbox(xvfb.Display());
    ASSERT_TRUE(openbox.Ready()) << "openbox did not manage a window";
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed by another client" : "closed by the window manager");
        fs::remove_all(out);
        TStartedProgram program(Dir, (Dir / "release.xml").string(),
                                {.Arguments = {"-Execute", "-ReportPath", out.string()},
                                 .Env = {"-u", "XDG_RUNTIME_DIR", "TMPDIR=" + Dir.string(), "DISPLAY=" + xvfb.Display(),
                                         QuietLeakChecks()},
                                 .Program = TESSALOOM_WINDOW_EXE});
        ASSERT_TRUE(program.Started());
        // Saved after the run.
        ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(out / "Standard.rtf"); })) << program.Err();
        const windowdriver::TConnection x(xvfb.Display());
        xcb_window_t window = XCB_WINDOW_NONE;
        ASSERT_TRUE(TestSupport::Eventually([&] { return (window = windowdriver::ClientOf(x, program.Pid())) != 0; }));
        destroyed ? windowdriver::Destroy(x, window) : windowdriver::AskToClose(x, window);
        EXPECT_EQ(program.Wait(), 0) << program.Err();
        EXPECT_EQ(program.Err(), "");
        const std::string rtf = ReadFile(out / "Standard.rtf");
        EXPECT_NE(rtf.find("done\\par"), std::string::npos) << rtf;
        EXPECT_TRUE(rtf.ends_with("The task \"Build\" failed: compile error\\par\r\n}")) << rtf;
    }
}

// A run made unattended by an option, or by Qt's offscreen platform, writes
// the same in both programs: with a display tessaloom starts the window
// program, which writes each report line on standard output as it is
// reported, on standard error what tessaloom writes there and nothing of
// the toolkit's own, saves the same reports and ends with the same exit
// status.
TEST_F(WindowProgram, AnUnattendedRunWritesWhatItWritesWithoutADisplay)
{
    const auto write = [&](const std::string& Name, const std::string& Body) {
        std::ofstream(Dir / Name) << ProgramOpen << Body << "</p:Program>";
        return "'" + (Dir / Name).string() + "'";
    };
    const std::string tasks = write(
        "tasks.xml",
        "<p:ReportTargets><p:Target Identifier='Standard'/><p:Target Identifier='L' Description='Log'/></p:ReportTargets>"
        "<Procedures><Task Identifier='Build'><Block><r:Reporter.Information Target='L' Text=\"'compiling'\"/>"
        "<Task.Assert Expression='False' FailMessage=\"'no room' + #10 + 'on the disk'\"/></Block></Task></Procedures>"
        "<Block><r:Reporter.Information Text=\"'first'\" Markup='Header1'/><ExecuteTasks><Task Identifier='Build'/>"
        "</ExecuteTasks><r:Reporter.Error Text=\"'last'\"/></Block>");
    const std::string raising =
        write("raising.xml", "<Block><r:Reporter.Information Text=\"'before'\"/>"
                             "<Raise Expression=\"Exception.Create('broken' + #10 + 'twice')\"/></Block>");
    const std::string out = "'" + (Dir / "out").string() + "'";
    const struct {
        const char* Name;
        std::string Arguments;
    } cases[] = {
        {"PagesAndAFailedTask", tasks + " -Execute -CloseOnTerminate -ReportPath " + out},
        {"AnEscapedException", raising + " -Execute -StackInfo -CloseOnTerminate -ReportPath " + out},
        {"OnlyLoaded", tasks + " -CloseAfterLoad"},
        {"AFileThatDoesNotLoad", "'" + (Dir / "missing.xml").string() + "' -Execute -CloseOnTerminate"},
        {"NoProgramFile", "-Execute -CloseOnTerminate"},
        {"ABadCommandLine", tasks + " -CloseOnTerminate -Execute -ReportPath"},
    };
    TestSupport::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    // env's options first, then its variables.
    const std::string variables = " TMPDIR='" + Dir.string() + "' '" + QuietLeakChecks() + "'";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Dir / "out");
        const TRun headless = RunProgram(Dir, c.Arguments, 120, scriptrun::NoDisplay + " -u XDG_RUNTIME_DIR" + variables);
        const std::string headlessReport = ReadFile(Dir / "out" / "Standard.rtf");
        // The display's own platform, and Qt's offscreen one beside it
        // (whose windows cannot take size hints, which Qt says unasked).
        for (const char* platform : {"-u QT_QPA_PLATFORM", "QT_QPA_PLATFORM=offscreen"}) {
            SCOPED_TRACE(platform);
            fs::remove_all(Dir / "out");
            const TRun shown = RunProgram(Dir, c.Arguments, 120,
                                          "-u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR " + std::string(platform) + " DISPLAY=" +
                                              xvfb.Display() + variables);
            EXPECT_EQ(shown.Status, headless.Status) << shown.Err;
            EXPECT_EQ(shown.Out, headless.Out);
            EXPECT_EQ(shown.Err, headless.Err);
            EXPECT_EQ(ReadFile(Dir / "out" / "Standard.rtf"), headlessReport);
        }
    }
    // The cases write what they are meant to (tessaloom's own tests say
    // how): lines, the failed task, the exception, the usage.
    fs::remove_all(Dir / "out");
    const TRun lines = RunProgram(Dir, cases[0].Arguments, 120, scriptrun::NoDisplay + variables);
    EXPECT_EQ(lines.Status, 3);
    EXPECT_EQ(lines.Out, "[Standard] first\n[Log] compiling\n[Standard] error: no room\\non the disk\n[Standard] error: last\n");
    EXPECT_EQ(lines.Err, "The task \"Build\" failed: no room\n  on the disk\n");
}

// The guide's picture of the window (docs/guide/window.md), taken from a
// run in the window under a window manager: a nightly build whose test
// task fails, its report ending with the failed task in red and the status
// bar saying so. tools/guide-picture.sh runs this test with
// TL_GUIDE_PICTURE naming the file to write; otherwise the picture goes to
// the test's folder.
TEST_F(WindowProgram, TheGuidesPictureShowsARunInTheWindow)
{
    std::ofstream(Dir / "nightly.xml")
        << ProgramOpen
        << "<p:ReportTargets><p:Target Identifier='Standard'/><p:Target Identifier='Log' Description='Log'/>"
           "</p:ReportTargets><Procedures>"
           "<Task Identifier='Compile'><Block><r:Reporter.Information Text=\"'Compiling 42 units'\"/>"
           "<r:Reporter.Information Target='Log' Text=\"'cc -O2 -c units/*.c'\"/></Block></Task>"
           "<Task Identifier='Test'><Init><Task.AddDependency Task='Compile'/></Init><Block>"
           "<r:Reporter.Information Text=\"'Running 118 tests'\"/>"
           "<Task.Assert Expression='False' FailMessage=\"'2 of 118 tests failed'\"/></Block></Task>"
           "<Task Identifier='Package'><Init><Task.AddDependency Task='Test'/></Init><Block>"
           "<r:Reporter.Information Text=\"'Packaged'\"/></Block></Task></Procedures>"
           "<Block><r:Reporter.Information Text=\"'Nightly build'\" Markup='Header1'/>"
           "<ExecuteTasks><Task Identifier='Package'/></ExecuteTasks>"
           "<r:Reporter.Information Text=\"'Build finished'\"/><s:CreateDirectory Path=\"'finished'\"/>"
           "</Block></p:Program>";
    TestSupport::TXvfb xvfb("1280x1024x24");
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    TestSupport::TOpenbox openbox(xvfb.Display());
    ASSERT_TRUE(openbox.Ready()) << "openbox did not manage a window";
    TStartedProgram program(Dir, "nightly.xml",
                            {.Arguments = {"-Execute"},
                             .Directory = Dir,
                             .Env = {"DISPLAY=" + xvfb.Display(), QuietLeakChecks()},
                             .Program = TESSALOOM_WINDOW_EXE});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(Dir / "finished"); })) << program.Err();
    const windowdriver::TConnection x(xvfb.Display());
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(TestSupport::Eventually([&] { return (window = windowdriver::ClientOf(x, program.Pid())) != 0; }));
    // Drawn once two pictures in a row are the same.
    QImage picture, last;
    ASSERT_TRUE(TestSupport::Eventually(
        [&] {
            last = std::exchange(picture, windowdriver::Picture(x, window));
            return !picture.isNull() && picture == last;
        },
        TestSupport::Patience, std::chrono::milliseconds(500)));
    EXPECT_GE(picture.width(), 1052);
    EXPECT_GE(picture.height(), 712);
    // The window's light blue, and the red of the error lines.
    const auto count = [&](auto&& Holds) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += Holds(QColor(picture.pixel(x, y)));
        return n;
    };
    EXPECT_GT(count([](const QColor& C) { return C == QColor(0xDC, 0xE8, 0xF5); }), picture.width() * 20);
    EXPECT_GT(count([](const QColor& C) { return C.red() > 200 && C.green() < 80 && C.blue() < 80; }), 50);
    const char* wanted = std::getenv("TL_GUIDE_PICTURE");
    const fs::path file = wanted && *wanted ? fs::path(wanted) : Dir / "window.png";
    EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG", 9)) << file;
    windowdriver::AskToClose(x, window);
    EXPECT_EQ(program.Wait(), 0) << program.Err();
}

// A run that ends by itself after the first signal ends the program with
// that signal's status, in the window as unattended: a second signal that
// comes while the program exits, as soon as its handlers change, changes
// nothing, since no handler goes back to the default.
TEST_F(WindowProgram, ASignalWhileTheProgramExitsLeavesTheFirstsStatus)
{
    TestSupport::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    const fs::path started = Dir / "started";
    std::ofstream(Dir / "p.xml") << ProgramOpen
                                 << "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>"
                                    "<s:CreateDirectory Path=\"'" + started.string() + "'\"/>"
                                    "<RepeatUntilLoop Expression='AbortRequest'><Execute Statement='M := 1'/>"
                                    "</RepeatUntilLoop></Block></p:Program>";
    const struct {
        const char* Name;
        fs::path Program;
        std::vector<std::string> Env;
    } cases[] = {{"tessaloom", TESSALOOM_EXE, {}},
                 {"tessaloom-window", TESSALOOM_WINDOW_EXE, {"DISPLAY=" + xvfb.Display()}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(started);
        TStartedProgram program(Dir, (Dir / "p.xml").string(), {.Env = c.Env, .Program = c.Program});
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(started); })) << program.Err();
        ASSERT_TRUE(TestSupport::Eventually([&] { return program.Catches(SIGHUP); }));
        program.Signal(SIGTERM);
        char now = 'c';
        for (const auto deadline = scriptrun::Clock::now() + std::chrono::seconds(120);
             now == 'c' && scriptrun::Clock::now() < deadline;)
            now = program.Disposition(SIGHUP);
        program.Signal(SIGHUP);
        EXPECT_NE(now, 'd');
        EXPECT_EQ(program.Wait(), 128 + SIGTERM) << program.Err();
    }
}

// A pipe for a program's standard error that nobody reads until the test
// says so, as a stuck log collector's: once Fill has filled it, every
// write of the program to it waits.
class TStuckPipe {
public:
    TStuckPipe()
    {
        if (::pipe2(FFds, O_CLOEXEC) != 0) FFds[0] = FFds[1] = -1;
    }
    ~TStuckPipe()
    {
        StopReading();
        for (const int fd : FFds)
            if (fd >= 0) ::close(fd);
    }
    TStuckPipe(const TStuckPipe&) = delete;
    TStuckPipe& operator=(const TStuckPipe&) = delete;

    // The write end, to become the program's standard error.
    int WriteEnd() const { return FFds[1]; }
    // The test lets go of its write end once the program has its own.
    void CloseWriteEnd() { ::close(std::exchange(FFds[1], -1)); }
    // Fills the pipe through a description of its own, which alone does
    // not wait: the program's still does. True once nothing more fits.
    bool Fill()
    {
        const int fd = ::open(("/proc/self/fd/" + std::to_string(FFds[0])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // A write of a whole block needs that much room: the rest byte by byte.
        while (::write(fd, "x", 1) == 1) {
        }
        const bool full = errno == EAGAIN;
        ::close(fd);
        return full;
    }
    // From now on what comes is read, on a thread of its own.
    void StartReading()
    {
        FReader = std::thread([this] {
            while (!FStop) {
                pollfd p{FFds[0], POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(FFds[0], buffer, sizeof buffer);
                if (n <= 0) return;
                FText.append(buffer, size_t(n));
            }
        });
    }
    // What was read, once the writers are done with it.
    const std::string& StopReading()
    {
        FStop = true;
        if (FReader.joinable()) FReader.join();
        return FText;
    }

private:
    int FFds[2];
    std::thread FReader;
    std::atomic<bool> FStop{false};
    std::string FText;
};

// Standard error is a pipe nobody reads: the end of a signalled run still
// ends the child it started (one that ignores SIGTERM, so by SIGKILL 2
// seconds later) and saves the report while the program waits to write
// there, in both programs, whether a second signal cuts the run off or
// the run ends by itself after the first with an exception to write. Once
// the pipe is read again, the line or the exception comes and the program
// ends with the first signal's status.
TEST_F(WindowProgram, AStandardErrorNobodyReadsDoesNotKeepTheChildrenAlive)
{
    TestSupport::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    const fs::path child = Dir / "child", aborted = Dir / "aborted", out = Dir / "out";
    WriteSignalledPrograms();
    // The second signal, or the grace when the second comes late on a busy machine.
    const std::string cutOff = "The run was ended by signal 15 (SIGTERM) before it finished: ";
    const struct {
        const char* Name;
        fs::path Program;
        std::vector<std::string> Env;
        const char* Script;
        int First, Second;
        std::string Says;
    } cases[] = {
        {"tessaloom cut off", TESSALOOM_EXE, {}, "stubborn.xml", SIGTERM, SIGINT, cutOff},
        {"tessaloom ending", TESSALOOM_EXE, {}, "raising.xml", SIGHUP, 0, "broken after the signal"},
        {"tessaloom-window cut off", TESSALOOM_WINDOW_EXE, {"DISPLAY=" + xvfb.Display()}, "stubborn.xml", SIGTERM, SIGINT, cutOff},
        {"tessaloom-window ending", TESSALOOM_WINDOW_EXE, {"DISPLAY=" + xvfb.Display()}, "raising.xml", SIGHUP, 0,
         "broken after the signal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(out);
        fs::remove(child);
        fs::remove(aborted);
        TStuckPipe err;
        ASSERT_GE(err.WriteEnd(), 0);
        TStartedProgram program(Dir, (Dir / c.Script).string(),
                                {.Arguments = {"-Execute", "-ReportPath", out.string()},
                                 .Streams = [&](posix_spawn_file_actions_t& Actions) {
                                     posix_spawn_file_actions_adddup2(&Actions, err.WriteEnd(), 2);
                                 },
                                 .Env = c.Env,
                                 .Program = c.Program});
        err.CloseWriteEnd();
        ASSERT_TRUE(program.Started());
        THelpers helpers{{PidIn(child)}};
        ASSERT_GT(helpers.Pids[0], 0);
        ASSERT_TRUE(err.Fill());
        program.Signal(c.First);
        ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(aborted); }));
        if (c.Second) program.Signal(c.Second);
        EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(helpers.Pids[0]); }));
        // The report is saved while the program waits to write.
        EXPECT_TRUE(TestSupport::Eventually([&] { return fs::exists(out / "Standard.rtf"); }));
        const std::string rtf = ReadFile(out / "Standard.rtf");
        EXPECT_NE(rtf.find("started\\par"), std::string::npos) << rtf;
        EXPECT_NE(rtf.find(c.Says), std::string::npos) << rtf;
        // It waits to write: what ended the child is the end, not the exit.
        EXPECT_TRUE(Runs(program.Pid()));
        err.StartReading();
        EXPECT_EQ(program.Wait(), 128 + c.First);
        EXPECT_NE(err.StopReading().find(c.Says), std::string::npos);
    }
}

// A German locale the C library can load, made in Folder (its LOCPATH)
// from the system's locale sources; empty when it cannot be made.
std::string GermanLocale(const fs::path& Folder)
{
    fs::create_directories(Folder);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (Folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? Folder.string() : std::string();
}

// Under LANG=de_DE.UTF-8 the toolkit takes the whole C library locale from
// the environment; what libxslt writes and what the SQLite driver stores
// must still be what tessaloom writes and stores there.
TEST_F(WindowProgram, NumbersAreWrittenAndStoredAsTessaloomDoesUnderAGermanLocale)
{
    const std::string locales = GermanLocale(Dir / "locales");
    ASSERT_FALSE(locales.empty()) << "localedef could not make de_DE.UTF-8 (Debian package locales)";
    // env's options come before its variables.
    const std::string unset = "-u LC_ALL -u LC_NUMERIC -u LC_CTYPE", german = " LANG=de_DE.UTF-8 LOCPATH='" + locales + "'";
    // The locale is real: the C library writes a comma under it.
    const TRun comma = RunProgram(Dir, "%.2f 3.75", 60, unset + german, "/usr/bin/printf");
    ASSERT_EQ(comma.Out, "3,75") << comma.Err;

    std::ofstream(Dir / "in.xml") << "<r a='1.5' b='2.25'/>";
    std::ofstream(Dir / "style.xsl")
        << "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:output method='xml' omit-xml-declaration='yes'/><xsl:template match='/r'>"
           "<out sum='{@a + @b}' big='{1000000000000000000000}' half='{format-number(0.5, \"0.00\")}'/>"
           "</xsl:template></xsl:stylesheet>";
    const auto write = [&](const std::string& Name, const fs::path& Out) {
        std::ofstream(Dir / Name)
            << "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
               " xmlns:x='urn:schemas-qel-quorling-xml' xmlns:a='urn:schemas-qel-quorling-ado'><Variables>"
               "<Variable Identifier='L' Type='TStringList'/><Variable Identifier='S' Type='string'/>"
               "<Variable Identifier='Done' Type='Boolean'/><Variable Identifier='V' Type='Variant'/>"
            << [] {
                   std::string declared;
                   for (const char* name : {"Doc", "Style", "Result", "Processor"})
                       declared += std::string("<Variable Identifier='") + name + "' Type='IInterface'/>";
                   return declared;
               }()
            << "</Variables><Block><Execute Statement='L := TStringList.Create'/>"
               "<x:Document.Create Identifier='Doc'/><x:Document.LoadFromFile Document='Doc' Filename=\"'"
            << (Dir / "in.xml").string()
            << "'\"/><x:Document.Create Identifier='Style'/><x:Document.LoadFromFile Document='Style' Filename=\"'"
            << (Dir / "style.xsl").string()
            << "'\"/><x:Document.Create Identifier='Result'/>"
               "<x:XSLProcessor.Create StyleSheet='Style' Input='Doc' Output='Result' Identifier='Processor'/>"
               "<x:XSLProcessor.Transform Processor='Processor' Result='Done'/>"
               "<x:Document.SaveToString Document='Result' Identifier='S'/><Execute Statement='L.Add(Trim(S))'/>"
               "<a:Connection.OpenBlock ConnectionString=\"'Driver=SQLite3;Database=:memory:'\" Connection='Db'>"
               "<a:Command.CreateBlock CommandText=\"'CREATE TABLE t (r REAL, s TEXT)'\" CommandType='adCmdText'>"
               "<a:Command.Execute/></a:Command.CreateBlock>"
               "<a:Command.CreateBlock CommandText=\"'INSERT INTO t VALUES (?, ?)'\" CommandType='adCmdText' Command='Insert'>"
               "<Execute Statement=\"Insert.Parameters.Append(Insert.CreateParameter('r', adDouble, adParamInput, 0, 3.75))\"/>"
               "<Execute Statement=\"Insert.Parameters.Append(Insert.CreateParameter('s', adDouble, adParamInput, 0, 0.5))\"/>"
               "<a:Command.Execute/></a:Command.CreateBlock>"
               "<a:Command.CreateBlock CommandText=\"'SELECT quote(r) || '' '' || quote(s), r FROM t'\" CommandType='adCmdText'>"
               "<a:Recordset.OpenBlock><a:Recordset.Iterate>"
               "<a:Field.GetValue Index='0' Identifier='V'/><Execute Statement='L.Add(V)'/>"
               "<a:Field.GetValue Index='1' Identifier='V'/><Execute Statement='L.Add(FloatToCode(V))'/>"
               "</a:Recordset.Iterate></a:Recordset.OpenBlock></a:Command.CreateBlock></a:Connection.OpenBlock>"
               "<Execute Statement=\"L.SaveToFile('"
            << Out.string() << "')\"/><Execute Statement='L.Free'/></Block></p:Program>";
    };
    const std::string expected = "<out sum=\"3.75\" big=\"1e+21\" half=\"0.50\"/>\n3.75 '0.5'\n3.75\n";

    write("headless.xml", Dir / "headless.txt");
    const TRun headless = RunProgram(Dir, "'" + (Dir / "headless.xml").string() + "' -Execute", 120, scriptrun::NoDisplay + " " + unset + german);
    EXPECT_EQ(headless.Status, 0) << headless.Err;
    EXPECT_EQ(ReadFile(Dir / "headless.txt"), expected);

    TestSupport::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    write("window.xml", Dir / "window.txt");
    const TRun window = RunProgram(Dir, "'" + (Dir / "window.xml").string() + "' -Execute -CloseOnTerminate", 120,
                                   "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + unset + " DISPLAY=" + xvfb.Display() + german,
                                   TESSALOOM_WINDOW_EXE);
    EXPECT_EQ(window.Status, 0) << window.Err;
    EXPECT_EQ(ReadFile(Dir / "window.txt"), expected);
}

}  // namespace
