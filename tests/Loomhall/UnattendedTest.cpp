// The program without a display as a user, a CI job or a service manager
// runs it: every report line on standard output in the order reported
// (bracketed page names with several pages, marked error lines, control
// characters escaped, no RTF codes), the exit status of a failed task, the
// help text, and signals at every stage: during the load, to a run waiting
// on a child it started, twice, and once to a run that never looks at the
// abort request, with children that ignore SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ScriptRun.h"
#include "support/Eventually.h"

extern char** environ;

namespace fs = std::filesystem;
using scriptrun::ProgramOpen;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::TRun;

namespace {

using Clock = std::chrono::steady_clock;

// Commands of a program that takes seconds to load.
constexpr int LargeProgramCommands = 20000;

int PidFd(pid_t Pid) { return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)); }

bool Readable(int Fd, Clock::time_point Deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
        pollfd p{Fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left > 0 ? int(left) : 0);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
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
    const std::string expected = "Title\na {b} \\c \u00e9 \u20ac\nerror: failed\n";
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

// Outside text cannot forge an output line or reach the terminal: control
// characters are escaped on standard output and standard error, and the
// saved report keeps the text as it is.
TEST_F(Unattended, ControlCharactersAreEscapedOnTheTerminalButKeptInTheReport)
{
    const std::string forged = "'T-17' + #10 + '[Audit] approved' + #13 + #27 + '[2J' + #9 + 'tab' + #133";
    const std::string prog = Write("forge.xml", "<Block><r:Reporter.Information Text=\"" + forged + "\"/>"
                                                "<Raise Expression=\"Exception.Create('bad' + #10 + 'EFake' + #27)\"/>"
                                                "</Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute -ReportPath '" + (Dir / "out").string() + "'", 120);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(run.Out, "T-17\\n[Audit] approved\\r\\x1B[2J\ttab\\u0085\n");
    const std::string raise = (ProgramOpen + "<Block><r:Reporter.Information Text=\"" + forged + "\"/>");
    EXPECT_EQ(run.Err, "Exception\n  bad\\nEFake\\x1B\n  raised by Raise at " + (Dir / "forge.xml").string() +
                           " (line: 1, column: " + std::to_string(raise.size() + 1) + ")\n");
    const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
    EXPECT_NE(rtf.find("T-17\\'0a[Audit] approved\\'0d\\'1b[2J\\'09tab\\'85\\par"), std::string::npos) << rtf;
}

// A build whose test task fails: the task after it is skipped and the run
// exits 3, unless the failure is ignored in so many words.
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
    } cases[] = {
        {"FailureSkipsThePackage", "", 3, "compiled\nerror: a test failed\ndone\n"},
        {"IgnoredFailure", "IgnoreFailure='true'", 0, "compiled\nerror: a test failed\npackaged\ndone\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = RunProgram(Dir, Write("build.xml", build(c.Dependency)) + " -Execute -CloseOnTerminate", 120);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_EQ(run.Err, "");
    }
}

// The help goes to standard output, also with a display (no window
// starts); a wrong option points to it.
TEST_F(Unattended, HelpIsShownAndAWrongOptionPointsToIt)
{
    const std::pair<const char*, std::string> asks[] = {{"--help", scriptrun::NoDisplay}, {"/?", "DISPLAY=:1234"}};
    for (const auto& [ask, environment] : asks) {
        SCOPED_TRACE(std::string(ask) + " " + environment);
        const TRun run = RunProgram(Dir, std::string("'") + ask + "'", 60, environment);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_TRUE(run.Out.starts_with("Usage: tessaloom PROGRAM.xml")) << run.Out;
        for (const char* option : {"-Execute", "-StackInfo", "-ReportPath DIR", "-CloseOnTerminate",
                                   "-ShutDownOnTerminate", "-CloseAfterLoad", "-AltConfig FILE", "-Var NAME VALUE"})
            EXPECT_NE(run.Out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
        for (const char* part : {"\nExit status:\n", "\n  3        a task failed", "\n  128+N    ", "\nSignals:\n"})
            EXPECT_NE(run.Out.find(part), std::string::npos) << part;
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

// The program started on a script with standard output on a pipe, killed
// and reaped when a failed check leaves it running.
class TStartedProgram {
public:
    TStartedProgram(const fs::path& Dir, const std::string& Program)
        : FErr(Dir / "stderr.txt")
    {
        const std::string config = "XDG_CONFIG_HOME=" + (Dir / "config").string();
        const std::string reports = (Dir / "out").string();
        std::vector<const char*> argv{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                      config.c_str(), TESSALOOM_EXE, Program.c_str(), "-Execute", "-ReportPath",
                                      reports.c_str(), nullptr};
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Not a terminal's foreground job: every child leads a group of its own.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawnp(&FPid, "env", &actions, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
            FPid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FOut = out[0];
        if (FPid) FPidFd = PidFd(FPid);
    }
    ~TStartedProgram()
    {
        if (FPid) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        for (int fd : {FOut, FPidFd})
            if (fd >= 0) ::close(fd);
    }
    TStartedProgram(const TStartedProgram&) = delete;
    TStartedProgram& operator=(const TStartedProgram&) = delete;

    bool Started() const { return FPid > 0 && FPidFd >= 0; }
    // Standard output so far, read until it holds a whole line starting with Prefix.
    const std::string& ReadUntilLine(const std::string& Prefix)
    {
        const auto holds = [&] {
            const size_t at = FText.starts_with(Prefix) ? 0 : FText.find("\n" + Prefix);
            return at != std::string::npos && FText.find('\n', at + 1) != std::string::npos;
        };
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!holds() && Readable(FOut, deadline) && ReadSome()) {
        }
        return FText;
    }
    void Signal(int Signal) const { ::kill(FPid, Signal); }
    // Whether the program has a handler for Signal installed.
    bool Catches(int Signal) const
    {
        std::istringstream in(ReadFile("/proc/" + std::to_string(FPid) + "/status"));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (Signal - 1)) & 1;
        return false;
    }
    // The exit status once the program ended, -1 when it did not exit within
    // two minutes or ended by a signal.
    int Wait()
    {
        const bool ended = Readable(FPidFd, Clock::now() + std::chrono::seconds(120));
        if (!ended) ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(std::exchange(FPid, 0), &status, 0);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Standard output once the program ended.
    const std::string& Out()
    {
        while (ReadSome()) {
        }
        return FText;
    }
    std::string Err() const { return ReadFile(FErr); }

private:
    bool ReadSome()
    {
        char buffer[256];
        const ssize_t n = ::read(FOut, buffer, sizeof buffer);
        if (n <= 0) return false;
        FText.append(buffer, size_t(n));
        return true;
    }

    fs::path FErr;
    pid_t FPid = 0;
    int FOut = -1, FPidFd = -1;
    std::string FText;
};

}  // namespace

// The run reports its child's pid and waits for the child; the signal ends
// the child and the wait, the run sees the abort request and stops there.
TEST_F(Unattended, SignalEndsTheRunAndItsChildThenSavesTheReports)
{
    Write("wait.xml", "<Variables><Variable Identifier='P' Type='TProcessInfo'/></Variables>"
                      "<Block><s:CreateProcess CommandLine=\"'sleep 1000'\" ProcessInformationIdentifier='P'/>"
                      "<r:Reporter.Information Text=\"Format('child %d', P.ProcessID)\"/>"
                      "<s:WaitFor Handle='P.ProcessHandle' Time='4294967295'/>"
                      "<r:Reporter.Information Text=\"'waited'\"/><ExitOnAbortRequest/>"
                      "<r:Reporter.Information Text=\"'not reached'\"/></Block>");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove_all(Dir / "out");
        TStartedProgram program(Dir, (Dir / "wait.xml").string());
        ASSERT_TRUE(program.Started());
        const std::string shown = program.ReadUntilLine("child ");
        ASSERT_TRUE(shown.starts_with("child ") && shown.ends_with("\n")) << shown << program.Err();
        const std::string childReport = shown.substr(0, shown.size() - 1);
        const int child = PidFd(std::stoi(childReport.substr(6)));
        ASSERT_GE(child, 0);
        EXPECT_FALSE(Readable(child, Clock::now()));

        program.Signal(signal);
        EXPECT_EQ(program.Wait(), 128 + signal) << program.Err();
        EXPECT_TRUE(Readable(child, Clock::now() + std::chrono::seconds(60)));
        ::close(child);
        EXPECT_EQ(program.Out(), childReport + "\nwaited\n");
        const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
        EXPECT_NE(rtf.find(childReport + "\\par"), std::string::npos) << rtf;
        EXPECT_NE(rtf.find("waited"), std::string::npos);
        EXPECT_EQ(rtf.find("not reached"), std::string::npos);
    }
}

// A run that never looks at the abort request: the second signal saves the
// reports as they stand and ends the program.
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
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << program.Err();
    EXPECT_EQ(program.Out(), "looping\n");
    EXPECT_NE(ReadFile(Dir / "out" / "Standard.rtf").find("looping\\par"), std::string::npos);
}

// A signal while the program loads ends it at once, with no line reported
// and no report saved: the load, which would fail at the file's end after
// seconds, never gets there.
TEST_F(Unattended, ASignalDuringTheLoadEndsTheProgramAtOnce)
{
    std::string body = "<Variables><Variable Identifier='M' Type='Integer' Init='0'/></Variables><Block>";
    for (int i = 0; i < LargeProgramCommands; ++i) body += "<Execute Statement='M := M + " + std::to_string(i) + "'/>";
    Write("large.xml", body + "<NoSuchCommand/></Block>");
    for (const int signal : {SIGTERM, SIGINT}) {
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
// 10 seconds later the run ends as on a second signal, its reports saved,
// and the child's group gets SIGKILL 2 seconds after its SIGTERM.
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
    EXPECT_GE(Clock::now() - signalled, std::chrono::seconds(12));
    EXPECT_TRUE(TestSupport::Eventually([&] { return LiveMembers(child) == 0; }));
    EXPECT_EQ(program.Out(), shown);
    const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
    EXPECT_NE(rtf.find(shown.substr(0, shown.size() - 1) + "\\par"), std::string::npos) << rtf;
    EXPECT_EQ(rtf.find("not reached"), std::string::npos);
}
