// The program without a display as a user, a CI job or a service manager
// runs it: every report line on standard output in the order reported
// (bracketed page names with several pages, marked error lines, control
// characters escaped, no RTF codes), a child's output between the lines
// around its start, the exit status and the names of failed tasks, the
// help text, the report path checked before the run, standard streams
// that start closed, fill up or close, and signals at every stage: during
// the load, to a run waiting on a child it started, twice, and once to a
// run that never looks at the abort request, with children that ignore
// SIGTERM; signal settings inherited from whoever started the program,
// descendants that leave their group, inherited helpers reaped as they end
// (also under a process limit), processes the program had before it
// started, a /proc that is no procfs, commands after the cut-off and after
// a wait it ends, a start that hangs in the kernel and a mount helper's
// credentials.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Msxml/XmlMemory.h"
#include "ScriptRun.h"
#include "support/Eventually.h"

extern char** environ;

namespace fs = std::filesystem;
using scriptrun::Clock;
using scriptrun::PidFd;
using scriptrun::ProgramOpen;
using scriptrun::Readable;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::PidIn;
using scriptrun::Runs;
using scriptrun::THelpers;
using scriptrun::TRun;
using scriptrun::TStart;
using scriptrun::TStartedProgram;

namespace {

// Commands of a program that takes seconds to load.
constexpr int LargeProgramCommands = 20000;

// Whether Line (plain ASCII without RTF specials) is the last line of the saved report Rtf.
bool EndsWithLine(const std::string& Rtf, const std::string& Line)
{
    const size_t at = Rtf.rfind(Line + "\\par");
    return at != std::string::npos && Rtf.find("\\par", at + Line.size() + 4) == std::string::npos;
}

class Unattended : public scriptrun::TFolderTest {
protected:
    // The program file Name; answers its path quoted for a command line.
    std::string Write(const std::string& Name, const std::string& Body)
    {
        std::ofstream(Dir / Name) << ProgramOpen << Body << "</p:Program>";
        return "'" + (Dir / Name).string() + "'";
    }
    // The lines of Out that start with Prefix, without it; fails on a line
    // with none of Prefixes.
    static std::vector<std::string> LinesOf(const std::string& Out, const std::string& Prefix,
                                            const std::vector<std::string>& Prefixes)
    {
        std::vector<std::string> lines;
        std::istringstream in(Out);
        for (std::string line; std::getline(in, line);) {
            bool known = false;
            for (const std::string& p : Prefixes) known |= line.starts_with(p);
            EXPECT_TRUE(known) << line;
            if (line.starts_with(Prefix)) lines.push_back(line.substr(Prefix.size()));
        }
        return lines;
    }
};

}  // namespace

TEST_F(Unattended, OnePageWritesItsLinesPlainWithOrWithoutAReportDirectory)
{
    const std::string prog = Write("one.xml", "<Block><r:Reporter.Information Text=\"'Title'\" Markup='Header1'/>"
                                              "<r:Reporter.Information Text=\"'a {b} \\c \u00e9 \u20ac'\"/>"
                                              "<r:Reporter.Error Text=\"'failed'\"/></Block>");
    const std::string expected = "Title\na {b} \\\\c \u00e9 \u20ac\nerror: failed\n";
    const TRun saved = RunProgram(Dir, prog + " -Execute -ReportPath '" + (Dir / "out").string() + "'", 120);
    EXPECT_EQ(saved.Status, 0) << saved.Err;
    EXPECT_EQ(saved.Out, expected);
    EXPECT_NE(ReadFile(Dir / "out" / "Standard.rtf").find("failed\\par"), std::string::npos);

    const TRun unsaved = RunProgram(Dir, prog + " -Execute", 120);
    EXPECT_EQ(unsaved.Status, 0) << unsaved.Err;
    EXPECT_EQ(unsaved.Out, expected);
}

// Lines of all pages in the order reported, each page named, errors marked.
TEST_F(Unattended, SeveralPagesWriteTheirLinesInTheOrderReported)
{
    const std::string prog =
        Write("three.xml", "<p:ReportTargets><p:Target Identifier='Standard'/><p:Target Identifier='S' Description='Summary'/>"
                           "<p:Target Identifier='L' Description='Log [raw]'/></p:ReportTargets>"
                           "<Block><r:Reporter.Information Text=\"'one'\"/><r:Reporter.Information Target='S' Text=\"'sum'\"/>"
                           "<r:Reporter.Error Target='L' Text=\"'logged'\"/><r:Reporter.Information Text=\"'two'\"/>"
                           "<r:Reporter.Information Target='S' Text=\"'sum 2'\"/></Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute", 120);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "[Standard] one\n[Summary] sum\n[Log [raw]] error: logged\n[Standard] two\n[Summary] sum 2\n");
}

// A child writes to standard output between the report lines before and
// after its start, whether standard output is a pipe or a file, also when
// the program and its children share one core, where the thread that
// writes the lines runs only when another waits.
TEST_F(Unattended, AChildsOutputComesBetweenTheReportLinesAroundIt)
{
    Write("loop.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>"
                      "<ForLoop Indexer='I' From='1' To='20'><r:Reporter.Information Text=\"'before ' + IntToStr(I)\"/>"
                      "<s:CreateProcess CommandLine=\"'echo child ' + IntToStr(I)\" ProcessInformationIdentifier='P'/>"
                      "<s:WaitFor Handle='P.ProcessHandle' Time='120000'/><Execute Statement='P.Free'/>"
                      "<r:Reporter.Information Text=\"'after ' + IntToStr(I)\"/></ForLoop></Block>");
    std::string expected;
    for (int i = 1; i <= 20; ++i)
        for (const char* line : {"before ", "child ", "after "}) expected += line + std::to_string(i) + "\n";
    // The first core this test may run on.
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
    const fs::path file = Dir / "stdout.txt";
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "a file" : "a pipe");
        TStartedProgram program(Dir, (Dir / "loop.xml").string(),
                                {.Arguments = {"-Execute"},
                                 .Streams = [&](posix_spawn_file_actions_t& Actions) {
                                     if (toFile)
                                         posix_spawn_file_actions_addopen(&Actions, 1, file.c_str(),
                                                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
                                 },
                                 .Wrapper = {"taskset", "-c", std::to_string(core)}});
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.Wait(), 0) << program.Err();
        EXPECT_EQ(toFile ? ReadFile(file) : program.Out(), expected);
    }
}

// Outside text cannot forge an output line, an escape of ours or the look
// of a line: control characters, the line and paragraph separators and the
// bidirectional controls are escaped on standard output and standard error,
// a backslash is doubled, and the saved report keeps the text as it is. On
// standard error a message's line break starts a line two blanks further
// in, so that its text cannot pass for another part of the exception.
TEST_F(Unattended, ControlCharactersAreEscapedOnTheTerminalButKeptInTheReport)
{
    const std::string forged =
        "'T-17' + #10 + '[Audit] approved' + #13 + #27 + '[2J' + #9 + 'tab' + #133 + ' \\n ' + #8232 + #8238 + #8294";
    const std::string prog = Write("forge.xml", "<Block><r:Reporter.Information Text=\"" + forged + "\"/>"
                                                "<Raise Expression=\"Exception.Create('bad' + #10 + 'EFake' + #27 + ' \\n' + #8238)\"/>"
                                                "</Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute -ReportPath '" + (Dir / "out").string() + "'", 120);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(run.Out, "T-17\\n[Audit] approved\\r\\x1B[2J\ttab\\u0085 \\\\n \\u2028\\u202E\\u2066\n");
    const std::string raise = (ProgramOpen + "<Block><r:Reporter.Information Text=\"" + forged + "\"/>");
    EXPECT_EQ(run.Err, "Exception\n  bad\n    EFake\\x1B \\\\n\\u202E\n  raised by Raise at " + (Dir / "forge.xml").string() +
                           " (line: 1, column: " + std::to_string(raise.size() + 1) + ")\n");
    const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
    // U+0085 as a Unicode escape: RTF reads the byte 0x85 as "\u2026".
    EXPECT_NE(rtf.find("T-17\\'0a[Audit] approved\\'0d\\'1b[2J\\'09tab\\u133? \\\\n \\u8232?\\u8238?\\u8294?\\par"),
              std::string::npos)
        << rtf;
}

// A build whose test task fails: the task after it is skipped and the run
// exits 3, naming the failed task on standard error and at the end of the
// report, unless the failure is ignored in so many words.
TEST_F(Unattended, AFailedTaskExitsWithStatusThree)
{
    const auto build = [](const std::string& PackageDependency) {
        return "<Procedures><Task Identifier='Compile'><Block><r:Reporter.Information Text=\"'compiled'\"/></Block></Task>"
               "<Task Identifier='Test'><Init><Task.AddDependency Task='Compile'/></Init><Block>"
               "<Task.Assert Expression='1 = 2' FailMessage=\"'a test failed'\"/></Block></Task>"
               "<Task Identifier='Package'><Init><Task.AddDependency Task='Test' " +
               PackageDependency + "/></Init><Block><r:Reporter.Information Text=\"'packaged'\"/></Block></Task>"
               "</Procedures><Block><ExecuteTasks><Task Identifier='Package'/></ExecuteTasks>"
               "<r:Reporter.Information Text=\"'done'\"/></Block>";
    };
    struct TCase {
        const char* Name;
        std::string Dependency;
        int Status;
        const char* Out;
        std::string Err;
    } cases[] = {
        {"FailureSkipsThePackage", "", 3, "compiled\nerror: a test failed\ndone\n",
         "The task \"Test\" failed: a test failed\n"},
        {"IgnoredFailure", "IgnoreFailure='true'", 0, "compiled\nerror: a test failed\npackaged\ndone\n", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Dir / "out");
        const TRun run = RunProgram(Dir, Write("build.xml", build(c.Dependency)) + " -Execute -CloseOnTerminate -ReportPath '" +
                                             (Dir / "out").string() + "'", 120);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_EQ(run.Err, c.Err);
        const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
        EXPECT_TRUE(EndsWithLine(rtf, c.Err.empty() ? "done" : "The task \"Test\" failed: a test failed")) << rtf;
    }
}

// Each task that failed is named once, in the order of the run: with its
// instance (the description the run gave it, else its object's class) and
// the message of its failed assertion, escaped on standard error, where
// its line breaks start lines two blanks in; one that was failed and
// handled again is not.
TEST_F(Unattended, FailedTasksAreNamedWithTheirInstances)
{
    const std::string prog = Write(
        "tasks.xml",
        "<Variables><Variable Identifier='L' Type='TStringList'/><Variable Identifier='C' Type='TStringList'/></Variables>"
        "<Procedures><Task Identifier='Build'><Block><Task.MarkFailed/></Block></Task>"
        "<Task Identifier='Pack'><Init><Task.Description Expression=\"'core'\"/></Init><Block>"
        "<Task.Assert Expression='False' FailMessage=\"'no room' + #10 + 'forged'\"/></Block></Task>"
        "<Task Identifier='Flaky'><Block><Task.MarkFailed/><Task.MarkHandled/></Block></Task>"
        "<Task Identifier='Lint'><Block><Task.Assert Expression='False'/></Block></Task></Procedures>"
        "<Block><Execute Statement='L := TStringList.Create'/><Execute Statement='C := TStringList.Create'/>"
        "<ExecuteTasks><Task Identifier='Build' InstanceObject='L'/><Task Identifier='Pack' InstanceObject='C'/>"
        "<Task Identifier='Flaky'/><Task Identifier='Lint'/></ExecuteTasks></Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute -ReportPath '" + (Dir / "out").string() + "'", 120);
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_EQ(run.Err, "The task \"Build\" (instance \"TStringList\") failed\n"
                       "The task \"Pack\" (instance \"core\") failed: no room\n  forged\n"
                       "The task \"Lint\" failed\n");
    const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
    const size_t build = rtf.find("The task \"Build\" (instance \"TStringList\") failed\\par");
    EXPECT_NE(build, std::string::npos) << rtf;
    EXPECT_LT(rtf.find("no room\\'0aforged\\par"), build);
    EXPECT_TRUE(EndsWithLine(rtf, "The task \"Lint\" failed")) << rtf;
}

// The help goes to standard output, also with a display (no window
// starts), for each way of asking, and names them all; a wrong option
// points to it.
TEST_F(Unattended, HelpIsShownAndAWrongOptionPointsToIt)
{
    const std::pair<const char*, std::string> asks[] = {{"--help", scriptrun::NoDisplay},
                                                        {"-help", scriptrun::NoDisplay},
                                                        {"-h", scriptrun::NoDisplay},
                                                        {"-?", scriptrun::NoDisplay},
                                                        {"/?", "DISPLAY=:1234"}};
    for (const auto& [ask, environment] : asks) {
        SCOPED_TRACE(std::string(ask) + " " + environment);
        const TRun run = RunProgram(Dir, std::string("'") + ask + "'", 60, environment);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_TRUE(run.Out.starts_with("Usage: tessaloom PROGRAM.xml")) << run.Out;
        for (const char* option : {"-Execute", "-StackInfo", "-ReportPath DIR", "-CloseOnTerminate",
                                   "-ShutDownOnTerminate", "-CloseAfterLoad", "-AltConfig FILE", "-Var NAME VALUE"})
            EXPECT_NE(run.Out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
        for (const char* part : {"\nExit status:\n", "\n  3        a task failed", "\n  128+N    ",
                                 "\nA signal's status wins over 1, 1 over 3, and 3 over 4.\n", "\nSignals:\n",
                                 "\nEnvironment:\n", "\n  LC_NUMERIC       ", "\n  TZ               "})
            EXPECT_NE(run.Out.find(part), std::string::npos) << part;
        // Each way is named as a word of its own (" -h" also begins " -help").
        for (const auto& other : asks) {
            const std::string alias = other.first;
            bool named = false;
            for (size_t at = run.Out.find(" " + alias); at != std::string::npos && !named; at = run.Out.find(" " + alias, at + 1))
                named = at + 1 + alias.size() == run.Out.size() ||
                        !std::isalnum(static_cast<unsigned char>(run.Out[at + 1 + alias.size()]));
            EXPECT_TRUE(named) << alias;
        }
        EXPECT_EQ(run.Err, "");
    }
    const TRun wrong = RunProgram(Dir, Write("p.xml", "<Block/>") + " -Bogus", 60);
    EXPECT_EQ(wrong.Status, 1);
    EXPECT_EQ(wrong.Out, "");
    EXPECT_EQ(wrong.Err, "ECommandLine\n  Unknown option: Bogus\nRun \"tessaloom --help\" for the options.\n");
}

namespace {

// The processes of the group Group that have not ended (zombies do not
// count: an orphan that ended may wait for a reaper that never comes).
size_t LiveMembers(pid_t Group)
{
    size_t members = 0;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        const std::string stat = ReadFile(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0, group = 0;
        if (rest >> state >> parent >> group && group == Group && state != 'Z' && state != 'X') ++members;
    }
    return members;
}

// The executable of Pid once it runs sleep: a shell's background child
// is the shell until its exec; empty if it never comes to run it.
std::string SleepExe(pid_t Pid)
{
    std::string exe;
    TestSupport::Eventually([&] {
        std::error_code ec;
        exe = fs::read_symlink("/proc/" + std::to_string(Pid) + "/exe", ec).string();
        return exe.ends_with("/sleep");
    });
    return exe.ends_with("/sleep") ? exe : std::string();
}

}  // namespace

// The first signal is the window's Terminate: the abort request and the
// abort event, so a Resume.BreakRequest runs its block, while the child the
// run waits for goes on and later waits still end as they would (the timer
// fires); the run ends by itself, and the child it left is ended then.
TEST_F(Unattended, TheFirstSignalDoesWhatTerminateDoes)
{
    Write("wait.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables>"
                      "<Block><s:CreateProcess CommandLine=\"'sleep 1000'\" ProcessInformationIdentifier='P'/>"
                      "<r:Reporter.Information Text=\"Format('child %d', P.ProcessID)\"/>"
                      "<Suspend><Resume.EventHandle Handle='P.ProcessHandle'>"
                      "<r:Reporter.Information Text=\"'child ended'\"/></Resume.EventHandle>"
                      "<Resume.BreakRequest IssueExit='false'><r:Reporter.Information Text=\"'break request'\"/>"
                      "</Resume.BreakRequest></Suspend>"
                      "<Suspend><Resume.Timed Duration='1000000'><r:Reporter.Information Text=\"'timer'\"/>"
                      "</Resume.Timed></Suspend>"
                      "<ExitOnAbortRequest/><r:Reporter.Information Text=\"'not reached'\"/></Block>");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        fs::remove_all(Dir / "out");
        TStartedProgram program(Dir, (Dir / "wait.xml").string());
        ASSERT_TRUE(program.Started());
        const std::string shown = program.ReadUntilLine("child ");
        ASSERT_TRUE(shown.starts_with("child ") && shown.ends_with("\n")) << shown << program.Err();
        const std::string childReport = shown.substr(0, shown.size() - 1);
        const int child = PidFd(std::stoi(childReport.substr(6)));
        ASSERT_GE(child, 0);

        program.Signal(signal);
        EXPECT_EQ(program.Wait(), 128 + signal) << program.Err();
        EXPECT_TRUE(Readable(child, Clock::now() + std::chrono::seconds(60)));
        ::close(child);
        EXPECT_EQ(program.Out(), childReport + "\nbreak request\ntimer\n");
        EXPECT_EQ(program.Err(), "");
        const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
        EXPECT_NE(rtf.find("break request\\par"), std::string::npos) << rtf;
        EXPECT_TRUE(EndsWithLine(rtf, "timer")) << rtf;
    }
}

// A run that never looks at the abort request: the second signal saves the
// reports as they stand, with a last line that says why they end there, says
// the same on standard error, and ends the program.
TEST_F(Unattended, SecondSignalEndsARunThatGoesOn)
{
    Write("loop.xml", "<Variables><Variable Identifier='N' Type='Integer' Init='0'/>"
                      "<Variable Identifier='M' Type='Integer' Init='0'/></Variables>"
                      "<Block><r:Reporter.Information Text=\"'looping'\"/>"
                      "<ForLoop Indexer='N' From='1' To='2000000000'><Execute Statement='M := N'/></ForLoop>"
                      "<r:Reporter.Information Text=\"'not reached'\"/></Block>");
    TStartedProgram program(Dir, (Dir / "loop.xml").string());
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("looping"), "looping\n") << program.Err();
    // Two different signals, so that the second never merges into the first;
    // the one delivered first gives the status.
    program.Signal(SIGTERM);
    program.Signal(SIGINT);
    const int status = program.Wait();
    ASSERT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << program.Err();
    EXPECT_EQ(program.Out(), "looping\n");
    const std::string cutOff = status == 128 + SIGTERM ? "The run was ended by signal 15 (SIGTERM)" : "The run was ended by signal 2 (SIGINT)";
    const std::string line = cutOff + " before it finished: a second signal came";
    EXPECT_EQ(program.Err(), line + "\n");
    const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
    EXPECT_NE(rtf.find("looping\\par"), std::string::npos);
    EXPECT_TRUE(EndsWithLine(rtf, line)) << rtf;
}

// The overrun signal of an XML query or transformation's time bound (which
// comes when one step of libxml2 ran on far past the bound, sent here from
// outside) ends a run that cannot stop by itself at once: the reports saved
// with a last line that says why, the same on standard error, status 1.
TEST_F(Unattended, AnOverrunOfTheXmlTimeBoundEndsTheRun)
{
    Write("loop.xml", "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables>"
                      "<Block><r:Reporter.Information Text=\"'looping'\"/>"
                      "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop>"
                      "<r:Reporter.Information Text=\"'not reached'\"/></Block>");
    TStartedProgram program(Dir, (Dir / "loop.xml").string());
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("looping"), "looping\n") << program.Err();
    program.Signal(Platform::Msxml::TimeBoundOverrunSignal());
    EXPECT_EQ(program.Wait(), 1) << program.Err();
    const std::string line = "The run was ended: an XML query or transformation went on past twice its bound of "
                             "processor time, in one step that cannot be stopped";
    EXPECT_EQ(program.Err(), line + "\n");
    const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
    EXPECT_NE(rtf.find("looping\\par"), std::string::npos) << rtf;
    EXPECT_TRUE(EndsWithLine(rtf, line)) << rtf;
}

// Two signals while the run copies a large file over another again and
// again: the end leaves the target whole and no temporary file beside it.
TEST_F(Unattended, TwoSignalsDuringACopyLeaveNoTemporaryFile)
{
    {
        std::ofstream out(Dir / "src.bin", std::ios::binary);
        const std::string block(1 << 20, 's');
        for (int i = 0; i < 64; ++i) out << block;
    }
    fs::permissions(Dir / "src.bin", fs::perms::owner_read | fs::perms::owner_write);
    Write("copy.xml", "<Block><r:Reporter.Information Text=\"'copying'\"/>"
                      "<RepeatUntilLoop Expression='False'><s:CopyFile SourceFilename=\"'" + (Dir / "src.bin").string() +
                      "'\" TargetFilename=\"'" + (Dir / "dst.bin").string() + "'\" FailIfExists='False'/>"
                      "</RepeatUntilLoop></Block>");
    TStartedProgram program(Dir, (Dir / "copy.xml").string());
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("copying"), "copying\n") << program.Err();
    // A copy has been made and the next is under way.
    ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(Dir / "dst.bin"); }));
    program.Signal(SIGTERM);
    program.Signal(SIGINT);
    const int status = program.Wait();
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << program.Err();
    EXPECT_EQ(fs::file_size(Dir / "dst.bin"), uintmax_t{64} << 20);
    for (const auto& entry : fs::directory_iterator(Dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// A signal while the program loads ends it at once, with no line reported
// and no report saved: the load, which would fail at the file's end after
// seconds, never gets there.
TEST_F(Unattended, ASignalDuringTheLoadEndsTheProgramAtOnce)
{
    std::string body = "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>";
    for (int i = 0; i < LargeProgramCommands; ++i) body += "<Execute Statement='M := M + " + std::to_string(i) + "'/>";
    Write("large.xml", body + "<NoSuchCommand/></Block>");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        TStartedProgram program(Dir, (Dir / "large.xml").string());
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(TestSupport::Eventually([&] { return program.Catches(signal); }));
        program.Signal(signal);
        EXPECT_EQ(program.Wait(), 128 + signal) << program.Err();
        EXPECT_EQ(program.Err(), "");
        EXPECT_EQ(program.Out(), "");
        EXPECT_FALSE(fs::exists(Dir / "out"));
    }
}

// One SIGTERM to a run that never looks at the abort request, while a child
// that ignores SIGTERM waits for a program of its own that ignores it too:
// 5 seconds later the run ends as on a second signal, its reports saved
// with a last line that says the grace ran out, and the child's group gets
// SIGKILL 2 seconds after its SIGTERM.
TEST_F(Unattended, AnUnansweredSignalEndsTheRunAfterTheGraceAndLeavesNoChild)
{
    Write("stubborn.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/>"
                          "<Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>"
                          "<s:CreateProcess CommandLine=\"'sh -c &quot;trap &apos;&apos;&apos;&apos; TERM; sleep 1000 "
                          "&amp; wait&quot;'\" ProcessInformationIdentifier='P'/>"
                          "<r:Reporter.Information Text=\"Format('child %d', P.ProcessID)\"/>"
                          "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop>"
                          "<r:Reporter.Information Text=\"'not reached'\"/></Block>");
    TStartedProgram program(Dir, (Dir / "stubborn.xml").string());
    ASSERT_TRUE(program.Started());
    const std::string shown = program.ReadUntilLine("child ");
    ASSERT_TRUE(shown.starts_with("child ") && shown.ends_with("\n")) << shown << program.Err();
    const pid_t child = std::stoi(shown.substr(6));
    ASSERT_EQ(::getpgid(child), child);
    // The program the child started has joined the group.
    ASSERT_TRUE(TestSupport::Eventually([&] { return LiveMembers(child) == 2; }));

    const auto signalled = Clock::now();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 128 + SIGTERM) << program.Err();
    EXPECT_GE(Clock::now() - signalled, std::chrono::seconds(7));
    EXPECT_TRUE(TestSupport::Eventually([&] { return LiveMembers(child) == 0; }));
    EXPECT_EQ(program.Out(), shown);
    const std::string line =
        "The run was ended by signal 15 (SIGTERM) before it finished: it did not end within 5 seconds of the signal";
    EXPECT_EQ(program.Err(), line + "\n");
    const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
    EXPECT_NE(rtf.find(shown.substr(0, shown.size() - 1) + "\\par"), std::string::npos) << rtf;
    EXPECT_EQ(rtf.find("not reached"), std::string::npos);
    EXPECT_TRUE(EndsWithLine(rtf, line)) << rtf;
}

// Under a seccomp filter that refuses the program kill or the waits (as a
// container's profile may), a run ended by a signal cannot end the child it
// started: one line on standard error names it with its pid and program,
// and the status is the signal's as always. Where only waitid is refused,
// the child still ends and nothing is said.
TEST_F(Unattended, AnEndThatCannotEndTheChildrenNamesThem)
{
    Write("wait.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables>"
                      "<Block><s:CreateProcess CommandLine=\"'sleep 1000'\" ProcessInformationIdentifier='P'/>"
                      "<r:Reporter.Information Text=\"Format('child %d', P.ProcessID)\"/>"
                      "<Suspend><Resume.EventHandle Handle='P.ProcessHandle'/>"
                      "<Resume.BreakRequest IssueExit='false'/></Suspend></Block>");
    const struct {
        const char* Refused;
        bool Left;
    } cases[] = {{"kill,tgkill,waitid", true}, {"kill,tkill,tgkill,pidfd_send_signal", true}, {"waitid", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Refused);
        TStartedProgram program(Dir, (Dir / "wait.xml").string(), {.Wrapper = {TL_REFUSE_SYSCALLS, c.Refused}});
        ASSERT_TRUE(program.Started());
        const std::string shown = program.ReadUntilLine("child ");
        ASSERT_TRUE(shown.starts_with("child ") && shown.ends_with("\n")) << shown << program.Err();
        THelpers child{{std::stoi(shown.substr(6))}};
        const std::string exe = SleepExe(child.Pids[0]);
        ASSERT_FALSE(exe.empty());
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 128 + SIGTERM) << program.Err();
        if (c.Left) {
            EXPECT_TRUE(Runs(child.Pids[0]));
            EXPECT_EQ(program.Err(), "The end of the run could not end these programs it started, which may still run: pid " +
                                         std::to_string(child.Pids[0]) + " (" + exe + ")\n");
        } else {
            EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(child.Pids[0]); }));
            EXPECT_EQ(program.Err(), "");
            // Standard output ends with the child that shared it.
            EXPECT_EQ(program.Out(), shown);
        }
    }
}

namespace {

// A command that starts the command line CommandLine (written for an XML
// attribute in double quotes, within a string in single quotes), its
// TProcessInfo into the variable Into when given.
std::string Started(const std::string& CommandLine, const std::string& Into = "")
{
    return "<s:CreateProcess CommandLine=\"'" + CommandLine + "'\"" +
           (Into.empty() ? "" : " ProcessInformationIdentifier='" + Into + "'") + "/>";
}

// Commands that start a child (into the variable P) that leaves a helper in
// its group, writing the helper's pid into PidFile, and ends with Code,
// then report "ended N" with its exit code.
std::string LeaderLeavingAHelper(const fs::path& PidFile, int Code)
{
    return Started("sh -c &quot;sleep 1000 &gt;/dev/null &amp; echo $! &gt; " + PidFile.string() + "; exit " +
                       std::to_string(Code) + "&quot;",
                   "P") +
           "<s:WaitFor Handle='P.ProcessHandle' Time='120000'/>"
           "<r:Reporter.Information Text=\"Format('ended %d', P.ExitCode)\"/>";
}


}  // namespace

// Started with SIGCHLD ignored and SIGTERM blocked (a launcher, a daemon,
// "env --ignore-signal=CHLD"), the program still learns its children's exit
// codes, still ends the helper an ended child left in its group, and still
// takes SIGTERM.
TEST_F(Unattended, InheritedSignalSettingsArePutRight)
{
    const fs::path helper = Dir / "helper";
    Write("inherited.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/>"
                           "<Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>" +
                               LeaderLeavingAHelper(helper, 7) +
                               "<RepeatUntilLoop Expression='AbortRequest'><Execute Statement='M := 1'/></RepeatUntilLoop>"
                               "<r:Reporter.Information Text=\"'aborted'\"/>"
                               "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop>"
                               "</Block>");
    TStartedProgram program(Dir, (Dir / "inherited.xml").string(),
                            {.Env = {"--ignore-signal=CHLD", "--block-signal=TERM"}});
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("ended "), "ended 7\n") << program.Err();
    THelpers helpers{{PidIn(helper)}};
    ASSERT_GT(helpers.Pids[0], 0);
    ASSERT_TRUE(Runs(helpers.Pids[0]));
    program.Signal(SIGTERM);
    ASSERT_EQ(program.ReadUntilLine("aborted"), "ended 7\naborted\n") << program.Err();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 128 + SIGTERM) << program.Err();
    EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(helpers.Pids[0]); }));
}

// Where the filter refuses kill and the child the run started has ended,
// leaving a helper in its group, the line names the group by the ended
// child's pid and the helper, which came back to the program, by its own.
TEST_F(Unattended, AnEndThatCannotEndAGroupNamesItAndTheHelperInIt)
{
    const fs::path helper = Dir / "helper";
    Write("group.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>" +
                           LeaderLeavingAHelper(helper, 0) +
                           "<Suspend><Resume.BreakRequest IssueExit='false'/></Suspend></Block>");
    TStartedProgram program(Dir, (Dir / "group.xml").string(), {.Wrapper = {TL_REFUSE_SYSCALLS, "kill,tgkill"}});
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("ended "), "ended 0\n") << program.Err();
    THelpers helpers{{PidIn(helper)}};
    ASSERT_GT(helpers.Pids[0], 0);
    const pid_t leader = ::getpgid(helpers.Pids[0]);
    ASSERT_GT(leader, 0);
    const std::string exe = SleepExe(helpers.Pids[0]);
    ASSERT_FALSE(exe.empty());
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 128 + SIGTERM) << program.Err();
    EXPECT_TRUE(Runs(helpers.Pids[0]));
    const std::string group = "the group of pid " + std::to_string(leader) + " (sh)";
    const std::string member = "pid " + std::to_string(helpers.Pids[0]) + " (" + exe + ")";
    EXPECT_EQ(program.Err(), "The end of the run could not end these programs it started, which may still run: " +
                                 (leader < helpers.Pids[0] ? group + ", " + member : member + ", " + group) + "\n");
}

// Helpers that leave their child's process group, by setsid or as a job of
// a shell with job control, end with a run cut off by two signals, also a
// job that ignores SIGTERM under a shell that ignores it too: each comes
// back to the program once its parent has ended.
TEST_F(Unattended, DescendantsThatLeaveTheirGroupEndWithTheRun)
{
    const fs::path session = Dir / "session", job = Dir / "job", stubbornJob = Dir / "stubborn-job";
    Write("leave.xml", "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>" +
                           Started("sh -c &quot;setsid sleep 1000 &gt;/dev/null &amp; echo $! &gt; " + session.string() +
                                   "; wait&quot;") +
                           Started("bash -c &quot;set -m; sleep 1000 &gt;/dev/null &amp; echo $! &gt; " + job.string() +
                                   "; wait&quot;") +
                           Started("bash -c &quot;trap &apos;&apos;&apos;&apos; TERM; set -m; sleep 1000 &gt;/dev/null "
                                   "&amp; echo $! &gt; " + stubbornJob.string() + "; wait&quot;") +
                           "<r:Reporter.Information Text=\"'started'\"/>"
                           "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop></Block>");
    TStartedProgram program(Dir, (Dir / "leave.xml").string());
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("started"), "started\n") << program.Err();
    THelpers helpers{{PidIn(session), PidIn(job), PidIn(stubbornJob)}};
    for (const pid_t pid : helpers.Pids) {
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(Runs(pid));
        // Out of the group of the child that started it, once it has left.
        EXPECT_TRUE(TestSupport::Eventually([&] { return ::getpgid(pid) == pid; })) << pid;
    }
    program.Signal(SIGTERM);
    program.Signal(SIGINT);
    const int status = program.Wait();
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << program.Err();
    for (const pid_t pid : helpers.Pids) EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(pid); })) << pid;
}

namespace {

// What /proc tells of the process Pid: its state letter (0 when it is
// gone) and its parent.
std::pair<char, pid_t> StateAndParent(pid_t Pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {0, 0};
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    return rest >> state >> parent ? std::pair{state, parent} : std::pair{char(0), pid_t(0)};
}

// How many zombies Parent has.
size_t ZombieChildren(pid_t Parent)
{
    size_t zombies = 0;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        if (StateAndParent(std::atoi(name.c_str())) == std::pair{'Z', Parent}) ++zombies;
    }
    return zombies;
}

// Whether every writer of the FIFO whose read end Fd was opened before the
// first of them has closed it before Deadline.
bool WritersGone(int Fd, Clock::time_point Deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
        pollfd p{Fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left > 0 ? int(left) : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buffer[64];
        if ((p.revents & POLLIN) && ::read(Fd, buffer, sizeof buffer) > 0) continue;
        if (p.revents & POLLHUP) return true;
    }
}

// Opens the FIFO Path for writing once its reader has come, and closes it:
// the reader reads its end.
bool OpenGate(const fs::path& Path)
{
    int fd = -1;
    if (!TestSupport::Eventually([&] { return (fd = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
        return false;
    ::close(fd);
    return true;
}

}  // namespace

// A program the run waits for has a shell start 400 helpers in the
// background and end, as build tools and shells do: the helpers come back
// to the program, and once released they all end together. Each is reaped as
// soon as it ends, while the wait goes on; the exit code of the program
// waited for stays its own.
TEST_F(Unattended, InheritedHelpersAreReapedWhileTheRunWaits)
{
    // The helpers hold "helpers" open while they run, and each ends when it
    // has read a line of "release"; "ready" says the shell that started them
    // has ended; the program waited for waits for a writer of "gate".
    const fs::path helpers = Dir / "helpers", release = Dir / "release", ready = Dir / "ready", gate = Dir / "gate";
    for (const fs::path& fifo : {helpers, release, gate}) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open before the program's writers: it sees them come and go.
    const int helpersEnd = ::open(helpers.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(helpersEnd, 0);
    constexpr int Helpers = 400;
    std::ofstream(Dir / "helpers.sh") << "exec 3>'" << helpers.string() << "' 4<>'" << release.string()
                                      << "'\nsh -c 'i=0; while [ $i -lt " << Helpers
                                      << " ]; do read x <&4 & i=$((i + 1)); done'\nexec 3>&-\necho $$ > '"
                                      << ready.string() << "'\nread x < '" << gate.string() << "'\nexit 5\n";
    Write("helpers.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>" +
                             Started("sh " + (Dir / "helpers.sh").string(), "P") +
                             "<s:WaitFor Handle='P.ProcessHandle' Time='600000'/>"
                             "<r:Reporter.Information Text=\"Format('ended %d', P.ExitCode)\"/></Block>");
    TStartedProgram program(Dir, (Dir / "helpers.xml").string());
    ASSERT_TRUE(program.Started());
    THelpers waited{{PidIn(ready)}};
    ASSERT_GT(waited.Pids[0], 0) << program.Err();
    const int releaseEnd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(releaseEnd, 0);
    const std::string lines(Helpers, '\n');
    EXPECT_EQ(::write(releaseEnd, lines.data(), lines.size()), ssize_t(lines.size()));
    ::close(releaseEnd);
    ASSERT_TRUE(WritersGone(helpersEnd, Clock::now() + std::chrono::seconds(120)));
    ::close(helpersEnd);
    size_t zombies = 0;
    EXPECT_TRUE(TestSupport::Eventually([&] { return (zombies = ZombieChildren(program.Pid())) == 0; }))
        << zombies << " zombies";
    EXPECT_TRUE(Runs(waited.Pids[0]));
    ASSERT_TRUE(OpenGate(gate));
    EXPECT_EQ(program.Wait(), 0) << program.Err();
    EXPECT_EQ(program.Out(), "ended 5\n");
}

// Under a limit on a user's processes (a service's TasksMax, "ulimit -u"),
// short helpers that end at once, each in the background of a subshell
// ("(cmd &)"), can be started one after another as many times as without
// the program: nearly twice the limit here, the ended ones not counting
// against it. Root ignores the limit, so the run is that of a user of its
// own.
TEST_F(Unattended, ShortHelpersDoNotAddUpUnderAProcessLimit)
{
    fs::permissions(Dir, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    Write("limited.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>" +
                             Started("sh -c &quot;i=0; while [ $i -lt 120 ]; do (: &amp;) || exit 9; i=$((i + 1)); done&quot;", "P") +
                             "<s:WaitFor Handle='P.ProcessHandle' Time='600000'/>"
                             "<r:Reporter.Information Text=\"Format('ended %d', P.ExitCode)\"/></Block>");
    std::vector<std::string> wrapper{"unshare", "--user", "--map-root-user"};
    if (::geteuid() == 0) {
        // A user no other process has: the limit counts this run's processes alone.
        const std::string user = std::to_string(2000000000 + ::getpid());
        wrapper = {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
    }
    for (const char* a : {"prlimit", "--nproc=64"}) wrapper.push_back(a);
    TStartedProgram program(Dir, (Dir / "limited.xml").string(), {.Arguments = {"-Execute"}, .Wrapper = wrapper});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(), 0) << program.Err();
    EXPECT_EQ(program.Out(), "ended 0\n");
    EXPECT_EQ(program.Err(), "");
}

// A wrapper that starts a sidecar and then becomes the program ("sidecar &
// exec tessaloom ...", as a container's entry point does) gives it children
// it did not start. A run ended by two signals leaves them alone, and also a
// helper a sidecar starts and leaves behind during the run, which comes back
// to the program; what the run started ends. So too where /proc lists no
// process's children (a kernel without those lists; here an empty tmpfs over
// the program's own thread, in a mount namespace of its own): the program
// cannot tell its sidecar from what the run left, and leaves both alone.
TEST_F(Unattended, ProcessesItHadBeforeItStartedAreLeftAlone)
{
    const fs::path sidecar = Dir / "sidecar", helper = Dir / "helper", gate = Dir / "gate", child = Dir / "child";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    Write("run.xml", "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>" +
                         Started("sh -c &quot;echo $$ &gt; " + child.string() + "; exec sleep 1000&quot;") +
                         "<r:Reporter.Information Text=\"'started'\"/>"
                         "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop></Block>");
    const std::string entryPoint = "sleep 1000 >/dev/null 2>&1 & echo $! > '" + sidecar.string() + "'; (read x < '" +
                                   gate.string() + "'; sleep 1000 & echo $! > '" + helper.string() +
                                   "') >/dev/null 2>&1 & exec \"$@\"";
    std::vector<std::string> hidden{"unshare", "--mount", "--propagation", "private"};
    // Not root: a user namespace of its own gives the right to mount.
    if (::geteuid() != 0) hidden.push_back("--map-root-user");
    for (const char* a : {"sh", "-c"}) hidden.push_back(a);
    hidden.push_back("mount -t tmpfs tl-no-children /proc/$$/task/$$ || exit 9; " + entryPoint);
    hidden.push_back("sh");
    const struct {
        const char* What;
        std::vector<std::string> Wrapper;
    } cases[] = {{"children listed", {"sh", "-c", entryPoint, "sh"}}, {"no children listed", hidden}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (const fs::path& f : {sidecar, helper, child}) fs::remove(f);
        TStartedProgram program(Dir, (Dir / "run.xml").string(), {.Wrapper = c.Wrapper});
        ASSERT_TRUE(program.Started());
        THelpers left{{PidIn(sidecar)}};
        ASSERT_EQ(program.ReadUntilLine("started"), "started\n") << program.Err();
        THelpers ours{{PidIn(child)}};
        ASSERT_TRUE(OpenGate(gate));
        left.Pids.push_back(PidIn(helper));
        ASSERT_GT(left.Pids[1], 0);
        // Its sidecar has ended: the helper is the program's now.
        ASSERT_TRUE(TestSupport::Eventually([&] { return StateAndParent(left.Pids[1]).second == program.Pid(); }));
        program.Signal(SIGTERM);
        program.Signal(SIGINT);
        const int status = program.Wait();
        EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << program.Err();
        EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(ours.Pids[0]); }));
        for (const pid_t pid : left.Pids) EXPECT_TRUE(Runs(pid)) << pid;
    }
}

// Without a usable /proc (here an empty tmpfs over it, in a mount namespace
// of the run's own) nothing tells whether a group still runs: the group of
// an ended child is taken to run, and its member ends with the run.
TEST_F(Unattended, WithoutProcTheGroupOfAnEndedChildStillEndsWithTheRun)
{
    const fs::path member = Dir / "member";
    Write("noproc.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/>"
                        "<Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>" +
                            LeaderLeavingAHelper(member, 0) + "<RepeatUntilLoop Expression='False'><Execute Statement='M := 1'/></RepeatUntilLoop></Block>");
    std::vector<std::string> wrapper{"unshare", "--mount", "--propagation", "private"};
    // Not root: a user namespace of its own gives the right to mount.
    if (::geteuid() != 0) wrapper.push_back("--map-root-user");
    for (const char* a : {"sh", "-c", "mount -t tmpfs tl-no-proc /proc && exec \"$@\"", "sh"}) wrapper.push_back(a);
    TStartedProgram program(Dir, (Dir / "noproc.xml").string(), {.Wrapper = wrapper});
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("ended "), "ended 0\n") << program.Err();
    THelpers helpers{{PidIn(member)}};
    ASSERT_GT(helpers.Pids[0], 0);
    ASSERT_TRUE(Runs(helpers.Pids[0]));
    program.Signal(SIGTERM);
    program.Signal(SIGINT);
    const int status = program.Wait();
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << program.Err();
    EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(helpers.Pids[0]); }));
}

// Once the cut-off line is written no further command starts: not the one
// after the wait the cut-off ended, not a Finally, not a loop that would
// start programs, although the end takes seconds (the child ignores
// SIGTERM); the report tells what happened.
TEST_F(Unattended, NoCommandStartsAfterTheCutOff)
{
    const fs::path after = Dir / "after", finally = Dir / "finally", started = Dir / "started";
    Write("cut.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>" +
                         Started("sh -c &quot;trap &apos;&apos;&apos;&apos; TERM; exec sleep 1000&quot;", "P") +
                         "<TryFinally><Try><r:Reporter.Information Text=\"'waiting'\"/>"
                         "<Suspend><Resume.Timed Duration='36000000000'/></Suspend>"
                         "<s:CreateDirectory Path=\"'" + after.string() + "'\"/>"
                         "</Try><Finally><s:CreateDirectory Path=\"'" + finally.string() + "'\"/>"
                         "<RepeatUntilLoop Expression='False'>" + Started("mkdir -p " + started.string()) +
                         "</RepeatUntilLoop></Finally></TryFinally></Block>");
    TStartedProgram program(Dir, (Dir / "cut.xml").string());
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.ReadUntilLine("waiting"), "waiting\n") << program.Err();
    program.Signal(SIGTERM);
    program.Signal(SIGINT);
    const int status = program.Wait();
    ASSERT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << program.Err();
    EXPECT_FALSE(fs::exists(after));
    EXPECT_FALSE(fs::exists(finally));
    EXPECT_FALSE(fs::exists(started));
    const std::string line = std::string(status == 128 + SIGTERM ? "The run was ended by signal 15 (SIGTERM)"
                                                                 : "The run was ended by signal 2 (SIGINT)") +
                             " before it finished: a second signal came";
    EXPECT_EQ(program.Err(), line + "\n");
    EXPECT_TRUE(EndsWithLine(ReadFile(Dir / "out" / "Standard.rtf"), line));
}

namespace {

// Whether a thread of Pid other than its first is blocked in a poll of two
// descriptors with at least AtLeastMs left: a WaitFor on a process (the
// close event beside it) with a long Time.
bool WaitsInPoll(pid_t Pid, long AtLeastMs)
{
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(Pid) + "/task";
    for (const fs::directory_entry& e : fs::directory_iterator(tasks, ec)) {
        if (e.path().filename() == std::to_string(Pid)) continue;
        std::istringstream in(ReadFile(e.path() / "syscall"));
        long number = -1;
        std::string descriptors, count, timeout;
        if (!(in >> number >> descriptors >> count >> timeout) || number != SYS_poll) continue;
        if (std::stoull(count, nullptr, 16) == 2 && int32_t(std::stoull(timeout, nullptr, 16)) >= AtLeastMs) return true;
    }
    return false;
}

// The first processor this test may run on.
int FirstProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

}  // namespace

// The cut-off stops the script before it ends the programs the script
// started, so a WaitFor on one of them ends on the cut-off (258, with
// AbortRequest true), never on that program's end, and the command after
// it never runs: whether a second signal or the grace (shortened through
// its test seam) cut the run off, round after round on one processor,
// where the script thread would otherwise run on between the child's end
// and the stop. Each round signals the run only once it waits.
TEST_F(Unattended, AWaitTheCutOffEndsRunsNoCommandAfterIt)
{
    const fs::path after = Dir / "after";
    Write("wait.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>" +
                          Started("sleep 1000", "P") + "<r:Reporter.Information Text=\"'waiting'\"/>"
                          "<s:WaitFor Handle='P.ProcessHandle' Time='3600000'/>"
                          "<s:CreateDirectory Path=\"'" + after.string() + "'\"/></Block>");
    const struct {
        bool SecondSignal;
        int Rounds;
        std::string Why;
    } cases[] = {{true, 20, "a second signal came"}, {false, 10, "it did not end within 5 seconds of the signal"}};
    for (const auto& c : cases) {
        for (int round = 0; round < c.Rounds; ++round) {
            SCOPED_TRACE(c.Why + ", round " + std::to_string(round));
            fs::remove(after);
            TStartedProgram program(Dir, (Dir / "wait.xml").string(),
                                    {.Env = {"TESSALOOM_TEST_ABORT_GRACE_MS=100"},
                                     .Wrapper = {"taskset", "-c", std::to_string(FirstProcessor())}});
            ASSERT_TRUE(program.Started());
            ASSERT_EQ(program.ReadUntilLine("waiting"), "waiting\n") << program.Err();
            ASSERT_TRUE(TestSupport::Eventually([&] { return WaitsInPoll(program.Pid(), 3000000); }));
            program.Signal(SIGTERM);
            if (c.SecondSignal) program.Signal(SIGHUP);
            // Pending together, the lower number may come first.
            const int status = program.Wait();
            ASSERT_TRUE(status == 128 + SIGTERM || (c.SecondSignal && status == 128 + SIGHUP)) << status << program.Err();
            EXPECT_FALSE(fs::exists(after));
            EXPECT_EQ(program.Err(), std::string("The run was ended by signal ") +
                                         (status == 128 + SIGTERM ? "15 (SIGTERM)" : "1 (SIGHUP)") +
                                         " before it finished: " + c.Why + "\n");
        }
    }
}

namespace {

// The processes whose arguments hold Text and have not ended.
std::vector<pid_t> ProcessesMentioning(const std::string& Text)
{
    std::vector<pid_t> found;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        if (ReadFile(e.path() / "cmdline").find(Text) != std::string::npos && Runs(pid)) found.push_back(pid);
    }
    return found;
}

}  // namespace

// A start that hangs in the kernel, as the start of a program on a share
// that no longer answers does (here the program's open waits for the
// test's lease on it to break), while another child ignores SIGTERM: two
// signals end the run within its grace, long before the kernel would give
// the start up, with every child ended, the hung start's too.
TEST_F(Unattended, AStartThatHangsInTheKernelDoesNotKeepTheRunFromEnding)
{
    const fs::path program = Dir / "on-share", child = Dir / "child", ran = Dir / "ran";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    const int breakSeconds = std::atoi(ReadFile("/proc/sys/fs/lease-break-time").c_str());
    ASSERT_GE(breakSeconds, 20) << "the kernel gives a waiting open up too soon for this test";
    const int lease = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lease, 0);
    // The break is announced with a signal that needs no handler.
    ASSERT_EQ(::fcntl(lease, F_SETSIG, SIGURG), 0);
    ASSERT_EQ(::fcntl(lease, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    Write("hung.xml", "<Block>" +
                          Started("sh -c &quot;echo $$ &gt; " + child.string() +
                                  "; trap &apos;&apos;&apos;&apos; TERM; exec sleep 1000&quot;") +
                          "<r:Reporter.Information Text=\"'starting'\"/>" + Started(program.string()) +
                          "<r:Reporter.Information Text=\"'not reached'\"/></Block>");
    TStartedProgram run(Dir, (Dir / "hung.xml").string());
    ASSERT_TRUE(run.Started());
    THelpers other{{PidIn(child)}};
    ASSERT_GT(other.Pids[0], 0) << run.Err();
    ASSERT_EQ(run.ReadUntilLine("starting"), "starting\n") << run.Err();
    // The start waits in the kernel: its open of the program breaks the lease.
    ASSERT_TRUE(TestSupport::Eventually([&] { return ::fcntl(lease, F_GETLEASE) == F_RDLCK; }));
    const auto breaking = Clock::now();
    run.Signal(SIGTERM);
    run.Signal(SIGINT);
    const int status = run.Wait();
    const auto ended = Clock::now();
    ::close(lease);
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << run.Err();
    EXPECT_LT(ended - breaking, std::chrono::seconds(breakSeconds));
    EXPECT_TRUE(TestSupport::Eventually([&] { return !Runs(other.Pids[0]); }));
    EXPECT_TRUE(TestSupport::Eventually([&] { return ProcessesMentioning(Dir.string()).empty(); }));
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(run.Out(), "starting\n");
}

// A run killed (SIGKILL: no clean-up of its own) while mount.cifs, a
// stand-in that has the password and waits, still runs leaves the password
// in no file of its folders.
TEST_F(Unattended, ARunKilledDuringAMountLeavesThePasswordInNoFile)
{
    fs::create_directories(Dir / "bin");
    fs::create_directories(Dir / "run");
    fs::permissions(Dir / "run", fs::perms::owner_all);
    const std::string password = "s3cret-71c4-never-written";
    const fs::path hex = Dir / "password.hex", started = Dir / "started";
    std::ofstream(Dir / "bin" / "mount.cifs") << "#!/bin/sh\nod -An -v -tx1 <&\"$PASSWD_FD\" | tr -d ' \\n' > '" +
                                                     hex.string() + "'\ntouch '" + started.string() +
                                                     "'\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.01; done\n";
    fs::permissions(Dir / "bin" / "mount.cifs", fs::perms::owner_all);
    Write("mount.xml", "<Block><s:Network.Connect ResourceLocation=\"'\\\\srv\\share'\" UserName=\"'joe'\" Password=\"'" +
                           password + "'\"/></Block>");
    const char* path = std::getenv("PATH");
    TStartedProgram program(Dir, (Dir / "mount.xml").string(),
                            {.Env = {"PATH=" + (Dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                                     "XDG_RUNTIME_DIR=" + (Dir / "run").string(), "TMPDIR=" + Dir.string()}});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(started); })) << program.Err();
    program.Signal(SIGKILL);
    EXPECT_EQ(program.Wait(), -1);
    std::string expected;
    for (const unsigned char c : password) expected.append({"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]});
    EXPECT_EQ(ReadFile(hex), expected);   // mount.cifs had it
    for (const auto& entry : fs::recursive_directory_iterator(Dir))
        if (entry.is_regular_file() && entry.path().extension() != ".xml") {
            EXPECT_EQ(ReadFile(entry.path()).find(password), std::string::npos) << entry.path();
        }
}

// A run started with some of its standard descriptors closed (from cron, a
// daemon, ">&- 2>&-") writes what it writes to the others and nothing
// else: no file, pipe or event of its own takes their numbers, so no text
// is read back as a signal and the run ends as it would with all three open.
TEST_F(Unattended, ClosedStandardDescriptorsAreNoFilesOfTheProgram)
{
    Write("closed.xml", "<Block><ForLoop Indexer='I' From='1' To='20'>"
                        "<r:Reporter.Information Text=\"Format('Line %d of the run', I)\"/></ForLoop>"
                        "<Raise Expression=\"Exception.Create('Everything is broken')\"/></Block>");
    std::string lines;
    for (int i = 1; i <= 20; ++i) lines += "Line " + std::to_string(i) + " of the run\n";
    const std::vector<int> closedSets[] = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closedSets) {
        const auto isClosed = [&](int Fd) { return std::find(closed.begin(), closed.end(), Fd) != closed.end(); };
        SCOPED_TRACE(testing::PrintToString(closed));
        fs::remove_all(Dir / "out");
        TStartedProgram program(Dir, (Dir / "closed.xml").string(), {.Streams = [&](posix_spawn_file_actions_t& A) {
                                                                         for (int fd : closed) posix_spawn_file_actions_addclose(&A, fd);
                                                                     }});
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.Wait(), 1) << program.Err();
        EXPECT_EQ(program.Out(), isClosed(1) ? "" : lines);
        const std::string err = program.Err();
        EXPECT_TRUE(isClosed(2) ? err.empty() : err.starts_with("Exception\n  Everything is broken\n")) << err;
        EXPECT_NE(ReadFile(Dir / "out" / "Standard.rtf").find("Line 20 of the run\\par"), std::string::npos);
    }
}

// Standard output on a full device loses the lines: that is said once on
// standard error and the run exits 4, its reports saved all the same. A
// reader that went away (a closed pipe) is no error.
TEST_F(Unattended, AStandardOutputThatFailsIsAnErrorAClosedPipeIsNot)
{
    Write("lines.xml", "<Block><ForLoop Indexer='I' From='1' To='3'>"
                       "<r:Reporter.Information Text=\"Format('Line %d', I)\"/></ForLoop></Block>");
    int closedPipe[2];
    ASSERT_EQ(::pipe2(closedPipe, O_CLOEXEC), 0);
    ::close(closedPipe[0]);
    const struct {
        const char* Name;
        std::function<void(posix_spawn_file_actions_t&)> Streams;
        int Status;
        std::string Err;
    } cases[] = {
        {"DevFull", [](posix_spawn_file_actions_t& A) { posix_spawn_file_actions_addopen(&A, 1, "/dev/full", O_WRONLY, 0); },
         4, "Standard output could not be written: No space left on device; the lines after it are missing there\n"},
        {"ClosedPipe", [&](posix_spawn_file_actions_t& A) { posix_spawn_file_actions_adddup2(&A, closedPipe[1], 1); }, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Dir / "out");
        TStartedProgram program(Dir, (Dir / "lines.xml").string(), {.Streams = c.Streams});
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.Wait(), c.Status) << program.Err();
        EXPECT_EQ(program.Err(), c.Err);
        EXPECT_NE(ReadFile(Dir / "out" / "Standard.rtf").find("Line 3\\par"), std::string::npos);
    }
    ::close(closedPipe[1]);
}

// Standard error or standard output a full pipe nobody reads (a stuck log
// collector): a SIGTERM while the run is blocked writing to it still ends
// the program the run started, at once and with SIGKILL 2 seconds later,
// and the run exits with 143 once that end is over, the text it could not
// write given up. On standard error the run has ended with an escaped
// exception whose text waits for room; on standard output its lines wait,
// and the run waits for its child.
TEST_F(Unattended, ASignalEndsTheChildrenWhileAStandardStreamIsFull)
{
    const fs::path pidFile = Dir / "child.pid";
    const std::string child = Started("sh -c &quot;echo $$ &gt; " + pidFile.string() + "; exec sleep 1000&quot;", "P");
    Write("stderr.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>" + child +
                            "<r:Reporter.Information Text=\"'started'\"/>"
                            "<Raise Expression=\"EOSError.Create('" + std::string(100000, 'x') + "')\"/></Block>");
    Write("stdout.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables><Block>" + child +
                            "<r:Reporter.Information Text=\"'started'\"/>"
                            "<Suspend><Resume.EventHandle Handle='P.ProcessHandle'/>"
                            "<Resume.BreakRequest/></Suspend></Block>");
    for (const int stream : {STDERR_FILENO, STDOUT_FILENO}) {
        SCOPED_TRACE(stream == STDERR_FILENO ? "standard error" : "standard output");
        fs::remove(pidFile);
        // A pipe filled to the brim, its reader kept open and never read.
        int full[2];
        ASSERT_EQ(::pipe2(full, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string block(65536, 'f');
        while (::write(full[1], block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        ASSERT_EQ(::fcntl(full[1], F_SETFL, 0), 0);
        TStartedProgram program(Dir, (Dir / (stream == STDERR_FILENO ? "stderr.xml" : "stdout.xml")).string(),
                                {.Streams = [&](posix_spawn_file_actions_t& A) {
                                    posix_spawn_file_actions_adddup2(&A, full[1], stream);
                                }});
        ::close(full[1]);
        ASSERT_TRUE(program.Started());
        if (stream == STDERR_FILENO) {
            ASSERT_EQ(program.ReadUntilLine("started"), "started\n");
        }
        ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }));
        const int sleeper = PidFd(std::stoi(ReadFile(pidFile)));
        ASSERT_GE(sleeper, 0);
        program.Signal(SIGTERM);
        EXPECT_TRUE(Readable(sleeper, Clock::now() + std::chrono::seconds(60))) << "the child still runs";
        ::close(sleeper);
        EXPECT_EQ(program.Wait(), 128 + SIGTERM);
        ::close(full[0]);
    }
}

// A relative report path is the one of the folder the run started in, even
// when the run deletes that folder; a report that cannot be saved all the
// same is named on standard error and the run exits 4.
TEST_F(Unattended, ReportsGoWhereTheRunStartedAndOnesNotSavedAreNamed)
{
    fs::create_directories(Dir / "work");
    Write("leave.xml", "<Block><r:Reporter.Information Text=\"'working'\"/>"
                       "<s:DeleteDirectory Path=\"'" + (Dir / "work").string() + "'\"/></Block>");
    TStartedProgram leaving(Dir, (Dir / "leave.xml").string(),
                            {.Arguments = {"-Execute", "-ReportPath", "out"}, .Directory = Dir / "work"});
    ASSERT_TRUE(leaving.Started());
    EXPECT_EQ(leaving.Wait(), 0) << leaving.Err();
    EXPECT_EQ(leaving.Err(), "");
    EXPECT_NE(ReadFile(Dir / "work" / "out" / "Standard.rtf").find("working\\par"), std::string::npos);

    // The run puts a file where the report folder was to be made; the name
    // of the report that is not saved is named, its bidirectional control
    // made "_" like every control character of a report's name.
    Write("block.xml", "<p:ReportTargets><p:Target Identifier='Standard' Description='Build&#x202E;fdp.exe'/>"
                       "</p:ReportTargets><Variables><Variable Identifier='L' Type='TStringList'/></Variables>"
                       "<Block><Execute Statement='L := TStringList.Create'/>"
                       "<Execute Statement=\"L.SaveToFile('" + (Dir / "out").string() + "')\"/>"
                       "<Execute Statement='L.Free'/><r:Reporter.Information Text=\"'blocked'\"/></Block>");
    TStartedProgram blocked(Dir, (Dir / "block.xml").string());
    ASSERT_TRUE(blocked.Started());
    EXPECT_EQ(blocked.Wait(), 4) << blocked.Err();
    EXPECT_EQ(blocked.Out(), "blocked\n");
    const std::string err = blocked.Err();
    const std::string named = "The report \"" + (Dir / "out").string() + "/Build_fdp.exe.rtf\" could not be saved: ";
    EXPECT_TRUE(err.starts_with(named) && err.size() > named.size() + 1 && err.find('\n') == err.size() - 1) << err;
}

// A report path that cannot hold reports fails the start before any script
// code runs, naming the path; a missing folder is made at the save.
TEST_F(Unattended, AReportPathThatIsNoFolderFailsTheStart)
{
    std::ofstream(Dir / "file") << "a file";
    const std::string prog = Write("ran.xml", "<Block><r:Reporter.Information Text=\"'ran'\"/></Block>");
    const struct {
        fs::path Path;
        std::string Says;
    } cases[] = {
        {Dir / "file", "\" exists and is not a folder\n"},
        {Dir / "file" / "reports", "\" lies under a file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const TRun run = RunProgram(Dir, prog + " -Execute -ReportPath '" + c.Path.string() + "'", 120);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "Exception\n  The report directory \"" + c.Path.string() + c.Says);
    }
    const TRun made = RunProgram(Dir, prog + " -Execute -ReportPath '" + (Dir / "new" / "reports").string() + "'", 120);
    EXPECT_EQ(made.Status, 0) << made.Err;
    EXPECT_EQ(made.Out, "ran\n");
    EXPECT_TRUE(fs::exists(Dir / "new" / "reports" / "Standard.rtf"));
}

// An exception in a program's variable initialisation names the Variable
// element, its file, line and column, as a command's does; with -StackInfo
// as the script's stack.
TEST_F(Unattended, AFailingVariableInitNamesTheDeclaration)
{
    const std::string prog =
        Write("init.xml", "<Variables><Variable Identifier='A' Type='Integer' Init='1'/>"
                          "<Variable Identifier='N' Type='Integer' Init=\"StrToInt('abc')\"/></Variables>"
                          "<Block><r:Reporter.Information Text=\"'not reached'\"/></Block>");
    const std::string before = ProgramOpen + "<Variables><Variable Identifier='A' Type='Integer' Init='1'/>";
    const std::string place =
        (Dir / "init.xml").string() + " (line: 1, column: " + std::to_string(before.size() + 1) + ")";
    const struct {
        const char* Options;
        std::string Err, Report;
    } cases[] = {
        {"", "\n  raised by Variable at " + place + "\n", ", raised by Variable at " + place},
        {" -StackInfo", "\n  " + place + "\n", " at " + place},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        fs::remove_all(Dir / "out");
        const TRun run = RunProgram(Dir, prog + " -Execute" + c.Options + " -ReportPath '" + (Dir / "out").string() + "'", 120);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(run.Err.starts_with("EConvertError\n")) << run.Err;
        EXPECT_TRUE(run.Err.ends_with(c.Err)) << run.Err;
        const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
        EXPECT_NE(rtf.find(c.Report + "\\par"), std::string::npos) << rtf;
    }
}
