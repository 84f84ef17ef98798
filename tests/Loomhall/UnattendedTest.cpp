// The program without a display as a user runs it: every report line on
// standard output as it is reported (bracketed page names with several
// pages, no RTF codes, also without a report directory), and SIGTERM or
// SIGINT to a run waiting on a child it started: the child ends, the
// reports are saved and the exit status tells the signal.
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

extern char** environ;

namespace fs = std::filesystem;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::TRun;

namespace {

const std::string ProgramOpen = "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
                                " xmlns:r='urn:schemas-qel-quorling-report' xmlns:s='urn:schemas-qel-quorling-sysutils'>";

using Clock = std::chrono::steady_clock;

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
    const std::string expected = "Title\na {b} \\c \u00e9 \u20ac\nfailed\n";
    const TRun saved = RunProgram(Dir, prog + " -Execute -ReportPath '" + (Dir / "out").string() + "'", 120);
    EXPECT_EQ(saved.Status, 0) << saved.Err;
    EXPECT_EQ(saved.Out, expected);
    EXPECT_NE(ReadFile(Dir / "out" / "Standard.rtf").find("failed\\par"), std::string::npos);

    const TRun unsaved = RunProgram(Dir, prog + " -Execute", 120);
    EXPECT_EQ(unsaved.Status, 0) << unsaved.Err;
    EXPECT_EQ(unsaved.Out, expected);
}

// Each page's lines keep their order; lines of different pages reported
// close together may come grouped by page.
TEST_F(Unattended, SeveralPagesNameTheirPageInBrackets)
{
    const std::string prog =
        Write("three.xml", "<p:ReportTargets><p:Target Identifier='Standard'/><p:Target Identifier='S' Description='Summary'/>"
                           "<p:Target Identifier='L' Description='Log [raw]'/></p:ReportTargets>"
                           "<Block><r:Reporter.Information Text=\"'one'\"/><r:Reporter.Information Target='S' Text=\"'sum'\"/>"
                           "<r:Reporter.Error Target='L' Text=\"'logged'\"/><r:Reporter.Information Text=\"'two'\"/>"
                           "</Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute", 120);
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> pages{"[Standard] ", "[Summary] ", "[Log [raw]] "};
    EXPECT_EQ(LinesOf(run.Out, pages[0], pages), (std::vector<std::string>{"one", "two"})) << run.Out;
    EXPECT_EQ(LinesOf(run.Out, pages[1], pages), (std::vector<std::string>{"sum"}));
    EXPECT_EQ(LinesOf(run.Out, pages[2], pages), (std::vector<std::string>{"logged"}));
}

namespace {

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
