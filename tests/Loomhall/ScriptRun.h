// Runs the program itself on a script file, without a display unless told
// otherwise, as a user's unattended run would, and collects its exit status,
// standard output and standard error; or starts it and talks to it while it
// runs (TStartedProgram).
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/Eventually.h"
#include "support/ReadFile.h"

extern char** environ;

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

// Text with every "{DIR}" replaced by Dir.
inline std::string WithDir(std::string Text, const std::string& Dir)
{
    for (size_t at = 0; (at = Text.find("{DIR}", at)) != std::string::npos; at += Dir.size()) Text.replace(at, 5, Dir);
    return Text;
}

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

using Clock = std::chrono::steady_clock;

inline int PidFd(pid_t Pid) { return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)); }

// Whether Fd becomes readable before Deadline.
inline bool Readable(int Fd, Clock::time_point Deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
        pollfd p{Fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left > 0 ? int(left) : 0);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// How a program is started beside its program file: its arguments, its
// working folder, file actions run after the default streams are set up
// (standard input /dev/null, standard output a pipe, standard error a
// file), which may replace them, env's options (such as a signal ignored
// or blocked) and variables, options first, a program that starts env with
// its arguments, and the program itself.
struct TStart {
    std::vector<std::string> Arguments{};   // default: -Execute -ReportPath <Dir>/out
    fs::path Directory{};                    // default: the test's
    std::function<void(posix_spawn_file_actions_t&)> Streams{};
    std::vector<std::string> Env{};
    std::vector<std::string> Wrapper{};
    fs::path Program = TESSALOOM_EXE;
};

// The program started on a script with standard output on a pipe, killed
// and reaped when a failed check leaves it running. The signals it may
// catch start with their default handling, whatever the test runner set.
class TStartedProgram {
public:
    TStartedProgram(const fs::path& Dir, const std::string& Program, TStart Start = {})
        : FErr(Dir / "stderr.txt")
    {
        const std::string config = "XDG_CONFIG_HOME=" + (Dir / "config").string();
        if (Start.Arguments.empty()) Start.Arguments = {"-Execute", "-ReportPath", (Dir / "out").string()};
        std::vector<const char*> argv;
        for (const std::string& a : Start.Wrapper) argv.push_back(a.c_str());
        for (const char* a : {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"}) argv.push_back(a);
        for (const std::string& a : Start.Env) argv.push_back(a.c_str());
        for (const char* a : {config.c_str(), Start.Program.c_str(), Program.c_str()}) argv.push_back(a);
        for (const std::string& a : Start.Arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Not a terminal's foreground job: every child leads a group of its own.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!Start.Directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, Start.Directory.c_str());
        if (Start.Streams) Start.Streams(actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawnp(&FPid, argv[0], &actions, &attributes, const_cast<char* const*>(argv.data()), environ) != 0)
            FPid = 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FOut = out[0];
        if (FPid) FPidFd = PidFd(FPid);
    }
    ~TStartedProgram()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FOut >= 0) ::close(FOut);
        if (FPidFd >= 0) ::close(FPidFd);
    }
    TStartedProgram(const TStartedProgram&) = delete;
    TStartedProgram& operator=(const TStartedProgram&) = delete;

    bool Started() const { return FPid > 0 && FPidFd >= 0; }
    // The program's pid while it has not been waited for.
    pid_t Pid() const { return FPid; }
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
    bool Catches(int Signal) const { return Disposition(Signal) == 'c'; }
    // How the program takes Signal now: 'c' caught, 'i' ignored, 'd' by
    // default; 0 once it has ended.
    char Disposition(int Signal) const
    {
        std::istringstream in(ReadFile("/proc/" + std::to_string(FPid) + "/status"));
        char state = 0;
        bool caught = false, ignored = false;
        const auto has = [&](const std::string& Line) { return (std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1; };
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("State:") && line.size() > 7) state = line[line.find_first_not_of(" \t", 6)];
            if (line.starts_with("SigCgt:")) caught = has(line);
            if (line.starts_with("SigIgn:")) ignored = has(line);
        }
        if (state == 0 || state == 'Z' || state == 'X') return 0;
        return caught ? 'c' : ignored ? 'i' : 'd';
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

// Whether the process Pid runs (a zombie does not).
inline bool Runs(pid_t Pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The pid a helper wrote into File, once it is there; 0 when it never comes.
inline pid_t PidIn(const fs::path& File)
{
    pid_t pid = 0;
    TestSupport::Eventually([&] {
        // Whole once its line has ended.
        const std::string text = ReadFile(File);
        pid = text.ends_with('\n') ? std::atoi(text.c_str()) : 0;
        return pid > 0;
    });
    return pid;
}

// Helpers a run left behind are killed when the test ends, whatever it found.
struct THelpers {
    std::vector<pid_t> Pids;
    ~THelpers()
    {
        for (const pid_t pid : Pids)
            if (pid > 0 && Runs(pid)) ::kill(pid, SIGKILL);
    }
};

}  // namespace scriptrun
