// CreateProcess, ShellExecute, the process snapshot and the FIFOs of pipe
// names, on real children: argument vectors by the C runtime's rules,
// standard handles, program search, working directories, process groups and
// the end of every child with the program, starts at the descriptor limit,
// and the runtime folder's checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Os/FileTypes.h"
#include "Platform/Os/Files.h"
#include "Platform/Os/Pipes.h"
#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/Processes.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "support/Eventually.h"
#include "support/ReadFile.h"

using namespace Platform::Os;
namespace fs = std::filesystem;

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace {

struct TTempDir {
    fs::path Path;
    TTempDir()
    {
        char name[] = "/tmp/tl-proc-XXXXXX";
        Path = ::mkdtemp(name);
    }
    ~TTempDir() { fs::remove_all(Path); }
};

// Sets a variable for the scope under the environment's lock.
struct TEnvironmentValue {
    std::string Name, Old;
    bool Had;
    TEnvironmentValue(const char* AName, const std::string* Value) : Name(AName)
    {
        std::lock_guard<std::mutex> lock(EnvironmentLock());
        const char* old = ::getenv(AName);
        Had = old != nullptr;
        if (Had) Old = old;
        if (Value)
            ::setenv(AName, Value->c_str(), 1);
        else
            ::unsetenv(AName);
    }
    ~TEnvironmentValue()
    {
        std::lock_guard<std::mutex> lock(EnvironmentLock());
        if (Had)
            ::setenv(Name.c_str(), Old.c_str(), 1);
        else
            ::unsetenv(Name.c_str());
    }
};

uint32_t WaitExit(THandle Process)
{
    int index = -1;
    const THandle handles[] = {Process};
    EXPECT_EQ(WaitForMultipleHandles(handles, 10000, index), Rtl::TWaitResult::wrSignaled);
    uint32_t code = 0;
    EXPECT_EQ(GetExitCodeProcess(Process, code), TExitCodeStatus::ecCode);
    return code;
}

// The text of a file of /proc; empty for a process that is gone.
std::string ProcText(const fs::path& Path)
{
    std::string text;
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Runs a command line with its standard output captured; answers the
// output, or "code N" when CreateProcess refused.
std::string RunCaptured(const char16_t* Application, const char16_t* CommandLine, const char16_t* Directory = u"")
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe";
    THandleGuard writeEnd(AddDescriptor(out[1]));
    TStartupHandles handles;
    handles.Output = writeEnd.Get();
    TProcessInformation info;
    const uint32_t code = CreateProcess(Application, CommandLine, Directory, &handles, info);
    writeEnd.Reset();
    std::string text;
    if (code == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        WaitExit(info.Process);
        CloseHandle(info.Process);
        CloseHandle(info.Thread);
    }
    ::close(out[0]);
    return code == 0 ? text : "code " + std::to_string(code);
}

void WriteExecutable(const fs::path& Path, const std::string& Text)
{
    std::ofstream(Path) << Text;
    fs::permissions(Path, fs::perms::owner_all);
}

}  // namespace

TEST(ProcessCreation, ArgumentVectorsFollowTheRuntimeRules)
{
    struct TCase {
        const char16_t* CommandLine;
        const char* Output;
    } cases[] = {
        {uR"(printf [%s] a "b c" d)", "[a][b c][d]"},
        {uR"(printf [%s] "a\"b")", "[a\"b]"},
        {uR"(printf [%s] a\\\"b)", "[a\\\"b]"},
        {uR"(printf [%s] "a""b")", "[a\"b]"},
        {uR"(printf [%s] a\\b "c\\" d)", "[a\\\\b][c\\][d]"},
        {uR"("printf" [%s]   x	y)", "[x][y]"},
        {uR"(printf [%s] "" end)", "[][end]"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.CommandLine));
        EXPECT_EQ(RunCaptured(u"", c.CommandLine), c.Output);
    }
    EXPECT_EQ(SplitCommandLine(uR"(C:\dir\a\"b\" x)")[0], uR"(C:\dir\a\b\)");
}

TEST(ProcessCreation, ProgramsHandlesAndDirectories)
{
    TTempDir dir;
    // Only the output given: the input is empty.
    EXPECT_EQ(RunCaptured(u"", u"sh -c \"wc -c\""), "0\n");
    // The application runs with the command line as its arguments.
    EXPECT_EQ(RunCaptured(u"/bin/sh", u"anything -c \"echo $0\""), "anything\n");
    EXPECT_EQ(RunCaptured(u"", u"sh -c pwd", Rtl::FromUtf8(dir.Path.string()).c_str()), dir.Path.string() + "\n");
    EXPECT_EQ(RunCaptured(u"", u"sh -c pwd", Rtl::FromUtf8((dir.Path / "none").string()).c_str()), "code 267");
    EXPECT_EQ(RunCaptured(u"", u"tl-no-such-program-here x"), "code 2");
    EXPECT_EQ(RunCaptured(u"/no/such/program", u""), "code 2");
    EXPECT_EQ(RunCaptured(u"", u""), "code 2");
    std::ofstream(dir.Path / "plain") << "x";
    EXPECT_EQ(RunCaptured(Rtl::FromUtf8((dir.Path / "plain").string()).c_str(), u""), "code 5");

    // A handle that is no file entry.
    TStartupHandles handles;
    handles.Output = 0x7ffffff0;
    TProcessInformation info;
    EXPECT_EQ(CreateProcess(u"", u"true", u"", &handles, info), ERROR_INVALID_HANDLE);
    handles.Output = INVALID_HANDLE_VALUE;
    ASSERT_EQ(CreateProcess(u"", u"sh -c \"exit 4\"", u"", &handles, info), 0u);
    EXPECT_EQ(info.ProcessId, static_cast<uint32_t>(ProcessIdOf(info.Process)));
    EXPECT_EQ(info.ThreadId, info.ProcessId);
    EXPECT_NE(info.Thread, info.Process);
    CloseHandle(info.Thread);
    EXPECT_EQ(WaitExit(info.Process), 4u);
    CloseHandle(info.Process);
}

namespace {

// The children of this process, of all its threads.
std::set<pid_t> Children()
{
    std::set<pid_t> children;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::istringstream in(ProcText(task.path() / "children"));
        for (pid_t pid; in >> pid;) children.insert(pid);
    }
    return children;
}

}  // namespace

// With no descriptor or only a few left, a start either fails with no
// program run (no child made), or runs the program and is reported done
// with its handles: never a program that runs after a failed start, which
// a retry would run twice.
TEST(ProcessCreation, AStartAtTheDescriptorLimitIsNotRunOrIsReportedDone)
{
    // A start with descriptors to spare first: at the limit the sanitizers
    // cannot check a type they meet for the first time.
    TProcessInformation first;
    ASSERT_EQ(CreateProcess(u"", u"sh -c \"exit 4\"", u"", nullptr, first), 0u);
    EXPECT_EQ(WaitExit(first.Thread), 4u);
    CloseHandle(first.Process);
    CloseHandle(first.Thread);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    for (int left = 0; left <= 4; ++left) {
        SCOPED_TRACE(left);
        const std::set<pid_t> before = Children();
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        ::close(probe);
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(probe) + 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        for (int i = 0; i < left && !filler.empty(); ++i) {
            ::close(filler.back());
            filler.pop_back();
        }
        TProcessInformation info;
        const uint32_t code = CreateProcess(u"", u"sh -c \"exit 4\"", u"", nullptr, info);
        for (const int fd : filler) ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
        // Nothing reaped it meanwhile: a child made is still listed.
        std::set<pid_t> after = Children();
        if (code != 0) {
            for (const pid_t pid : before) after.erase(pid);
            EXPECT_TRUE(after.empty()) << "a program ran though its start failed with " << code;
            continue;
        }
        EXPECT_EQ(WaitExit(info.Thread), 4u);
        EXPECT_EQ(CloseHandle(info.Process), 0);
        EXPECT_EQ(CloseHandle(info.Thread), 0);
    }
    ReapChildProcesses();
}

// Arguments, program names and working directories that are not UTF-8 reach
// the child with their bytes; a lone surrogate that stands for no byte is
// refused rather than changed.
TEST(ProcessCreation, NamesAndArgumentsThatAreNotUtf8KeepTheirBytes)
{
    TTempDir dir;
    const std::string bad = "bad\xFF\xFE.txt";
    const Rtl::UnicodeString name = Rtl::FromOsText(bad);
    EXPECT_EQ(RunCaptured(u"", (u"printf [%s] " + name + u" \"a " + name + u"\"").c_str()), "[" + bad + "][a " + bad + "]");
    const fs::path program = dir.Path / "echo\xE9";
    WriteExecutable(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$1\"\n");
    EXPECT_EQ(RunCaptured(Rtl::FromOsText(program.string()).c_str(), (u"x " + name).c_str()), program.string() + "|" + bad);
    fs::create_directory(dir.Path / bad);
    EXPECT_EQ(RunCaptured(u"", u"sh -c pwd", Rtl::FromOsText((dir.Path / bad).string()).c_str()),
              (dir.Path / bad).string() + "\n");
    const Rtl::UnicodeString lone(1, Rtl::Char(0xD800));
    EXPECT_EQ(RunCaptured(u"", (u"printf [%s] a" + lone).c_str()), "code 87");
    EXPECT_EQ(RunCaptured(u"", (u"printf" + lone + u" x").c_str()), "code 123");
}

TEST(ProcessCreation, OnlyOurDescriptorsGivenAsStandardHandlesReachTheChild)
{
    // A descriptor of ours without close-on-exec stays behind.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::string check = "sh -c \"test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo open || echo closed\"";
    const std::string answer = RunCaptured(u"", Rtl::FromUtf8(check).c_str());
    ::close(leaked);
    EXPECT_EQ(answer, "closed\n");
}

TEST(ProcessCreation, ProgramsAreSoughtOnlyInAbsolutePathEntries)
{
    const fs::path relative = fs::current_path() / "tl-relative-bin";
    fs::create_directories(relative);
    WriteExecutable(relative / "tl-found-prog", "#!/bin/sh\necho found\n");
    const std::string old = ::getenv("PATH") ? ::getenv("PATH") : "";
    {
        const std::string path = "tl-relative-bin:" + old;
        TEnvironmentValue set("PATH", &path);
        EXPECT_EQ(RunCaptured(u"", u"tl-found-prog"), "code 2");
    }
    {
        const std::string path = relative.string() + ":" + old;
        TEnvironmentValue set("PATH", &path);
        EXPECT_EQ(RunCaptured(u"", u"tl-found-prog"), "found\n");
        EXPECT_EQ(RunCaptured(u"tl-found-prog", u"tl-found-prog"), "found\n");
    }
    // A bare ApplicationName is sought in PATH too, never taken from the current folder.
    WriteExecutable(fs::current_path() / "tl-here-prog", "#!/bin/sh\necho here\n");
    {
        const std::string path = "tl-relative-bin:" + old;
        TEnvironmentValue set("PATH", &path);
        EXPECT_EQ(RunCaptured(u"tl-found-prog", u"tl-found-prog"), "code 2");
        EXPECT_EQ(RunCaptured(u"tl-here-prog", u"tl-here-prog"), "code 2");
    }
    fs::remove(fs::current_path() / "tl-here-prog");
    fs::remove_all(relative);
}

TEST(ProcessCreation, ShellExecuteRunsProgramsAndHandsOtherFilesToTheDesktop)
{
    TTempDir dir;
    const fs::path marker = dir.Path / "marker", record = dir.Path / "record";
    WriteExecutable(dir.Path / "script.sh", "#!/bin/sh\necho \"$@\" > \"" + marker.string() + "\"\npwd >> \"" +
                                                marker.string() + "\"\n");
    fs::create_directories(dir.Path / "bin");
    WriteExecutable(dir.Path / "bin" / "xdg-open", "#!/bin/sh\nprintf '[%s]' \"$@\" > \"" + record.string() + "\"\n");
    std::ofstream(dir.Path / "notes.txt") << "text";
    const std::string path = (dir.Path / "bin").string() + ":/usr/bin:/bin";
    TEnvironmentValue set("PATH", &path);

    // The children run on by themselves: what they wrote, once it is Expected
    // or a generous time has passed.
    auto written = [](const fs::path& P, const std::string& Expected) {
        std::string text;
        TestSupport::Eventually([&] {
            std::ifstream in(P);
            text.assign(std::istreambuf_iterator<char>(in), {});
            return text == Expected;
        });
        return text;
    };
    const auto name = [&](const char* N) { return Rtl::FromUtf8((dir.Path / N).string()); };
    ASSERT_EQ(ShellExecute(name("script.sh"), u"", u"one \"two three\"", Rtl::FromUtf8(dir.Path.string())), 0u);
    const std::string args = "one two three\n" + dir.Path.string() + "\n";
    EXPECT_EQ(written(marker, args), args);
    ASSERT_EQ(ShellExecute(name("notes.txt"), u"open", u"ignored", u""), 0u);
    const std::string opened = "[" + (dir.Path / "notes.txt").string() + "]";
    EXPECT_EQ(written(record, opened), opened);
    fs::remove(record);
    ASSERT_EQ(ShellExecute(u"https://example.org/a b", u"", u"", u""), 0u);
    EXPECT_EQ(written(record, "[https://example.org/a b]"), "[https://example.org/a b]");
    EXPECT_EQ(ShellExecute(name("notes.txt"), u"print", u"", u""), ERROR_NO_ASSOCIATION);
    EXPECT_EQ(ShellExecute(name("missing.txt"), u"", u"", u""), 2u);
    ReapChildProcesses();
}

// A name without a path is a program of PATH, as CreateProcess takes it,
// never one planted in the current directory; a document there still opens.
TEST(ProcessCreation, ShellExecuteTakesNoProgramFromTheCurrentDirectory)
{
    TTempDir dir;
    const fs::path ran = dir.Path / "ran", record = dir.Path / "record";
    fs::create_directories(dir.Path / "bin");
    fs::create_directories(dir.Path / "work");
    WriteExecutable(dir.Path / "work" / "tl-planted", "#!/bin/sh\necho planted >> \"" + ran.string() + "\"\n");
    WriteExecutable(dir.Path / "bin" / "tl-pathed", "#!/bin/sh\necho \"pathed $1\" >> \"" + ran.string() + "\"\n");
    WriteExecutable(dir.Path / "bin" / "xdg-open", "#!/bin/sh\nprintf '[%s]' \"$@\" > \"" + record.string() + "\"\n");
    std::ofstream(dir.Path / "work" / "notes.txt") << "text";
    const std::string path = (dir.Path / "bin").string() + ":/usr/bin:/bin";
    TEnvironmentValue set("PATH", &path);
    const fs::path old = fs::current_path();
    fs::current_path(dir.Path / "work");
    struct TBack {
        const fs::path& Old;
        ~TBack() { fs::current_path(Old); }
    } back{old};

    EXPECT_EQ(ShellExecute(u"tl-planted", u"", u"", u""), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(ERROR_FILE_NOT_FOUND)), "no program \"tl-planted\" in the folders of PATH");
    ASSERT_EQ(ShellExecute(u"tl-pathed", u"open", u"x", u""), 0u);
    EXPECT_TRUE(TestSupport::Eventually([&] { return fs::exists(ran) && fs::file_size(ran) == 9; }));
    ASSERT_EQ(ShellExecute(u"notes.txt", u"", u"", u""), 0u);
    const std::string opened = "[" + (dir.Path / "work" / "notes.txt").string() + "]";
    EXPECT_TRUE(TestSupport::Eventually([&] { return fs::exists(record) && fs::file_size(record) == opened.size(); }));
    std::ifstream in(record);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), opened);
    // The planted program is still run when named with its folder.
    ASSERT_EQ(ShellExecute(u"./tl-planted", u"", u"", u""), 0u);
    EXPECT_TRUE(TestSupport::Eventually([&] { return fs::exists(ran) && fs::file_size(ran) == 17; }));
    std::ifstream ranIn(ran);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ranIn), {}), "pathed x\nplanted\n");
    ReapChildProcesses();
}

// The helpers the program runs on its own behalf get the absolute entries
// of PATH alone (the system's default list where there is none): an empty,
// "." or relative entry would make them, or what they run by name, come
// from their current folder.
TEST(ProcessCreation, HelpersGetAPathOfAbsoluteEntriesOnly)
{
    const struct {
        const char* Path;
        const char* Seen;
    } cases[] = {
        {"/usr/bin:/bin", "/usr/bin:/bin"},
        {"::/usr/bin:.:tools::/bin:", "/usr/bin:/bin"},
        {".:tools", nullptr},   // the system's default
        {"", nullptr},
    };
    char fallback[256];
    ASSERT_GT(::confstr(_CS_PATH, fallback, sizeof fallback), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const std::string path = c.Path;
        TEnvironmentValue set("PATH", &path);
        std::string output;
        uint32_t status = 99;
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", "printf %s \"$PATH\""}, {}, &output, status), 0u);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(output, c.Seen ? c.Seen : fallback);
    }
    ReapChildProcesses();
}

// The desktop's opener runs in the folder the script gives, which another
// user may write (a drop folder): whatever PATH holds, with a display or
// without, no program planted there runs, neither under the names the
// opener runs nor under those of the programs it calls.
TEST(ProcessCreation, TheOpenerRunsNothingFromItsCurrentFolder)
{
    TTempDir dir;
    const fs::path drop = dir.Path / "drop", record = dir.Path / "record";
    for (const fs::path& folder : {drop, drop / "tools", dir.Path / "config", dir.Path / "data"})
        fs::create_directories(folder);
    for (const char* name : {"xdg-mime", "run-mailcap", "www-browser", "x-www-browser", "file", "which", "mimeopen"})
        for (const fs::path& folder : {drop, drop / "tools"})
            WriteExecutable(folder / name, std::string("#!/bin/sh\necho ") + name + " >> '" + record.string() + "'\nexit 1\n");
    std::ofstream(drop / "notes.txt") << "text";
    // A desktop of nobody's: no associations, no session bus, no browser.
    const std::string config = (dir.Path / "config").string(), data = (dir.Path / "data").string(),
                      bus = "unix:path=" + (dir.Path / "no-bus").string();
    TEnvironmentValue setConfig("XDG_CONFIG_HOME", &config), setConfigDirs("XDG_CONFIG_DIRS", &config),
        setData("XDG_DATA_HOME", &data), setDataDirs("XDG_DATA_DIRS", &data), setBus("DBUS_SESSION_BUS_ADDRESS", &bus),
        noDesktop("XDG_CURRENT_DESKTOP", nullptr), noSession("DESKTOP_SESSION", nullptr),
        noBrowser("BROWSER", nullptr), noWayland("WAYLAND_DISPLAY", nullptr);
    const std::string display = ":99";
    for (const char* path : {":/usr/bin:/bin", ".:/usr/bin:/bin", "tools:/usr/bin:/bin", "/usr/bin:/bin:"}) {
        for (const std::string* shown : {static_cast<const std::string*>(nullptr), &display}) {
            for (const std::string& target : {(drop / "notes.txt").string(), std::string("https://example.org/")}) {
                SCOPED_TRACE(std::string(path) + (shown ? " with a display " : " without a display ") + target);
                const std::string value = path;
                TEnvironmentValue setPath("PATH", &value), setDisplay("DISPLAY", shown);
                ShellExecute(Rtl::FromUtf8(target), u"", u"", Rtl::FromUtf8(drop.string()));
                // An opener still running after its bound goes on by itself.
                EXPECT_TRUE(TestSupport::Eventually([] {
                    ReapChildProcesses();
                    return Children().empty();
                }));
                EXPECT_FALSE(fs::exists(record)) << TestSupport::ReadFile(record);
                fs::remove(record);
            }
        }
    }
}

namespace {

// A folder with a shared MIME-info database of its own, a PATH whose first
// folder holds a stub xdg-open (StubBody: what it does after recording its
// argument as a line of Record) and the program tl-pathed, for the scope.
struct TDesktop {
    TTempDir Dir;
    fs::path Record = Dir.Path / "record", Ran = Dir.Path / "ran";
    std::string Path = (Dir.Path / "bin").string() + ":/usr/bin:/bin";
    std::string Data = (Dir.Path / "share").string(), Home = (Dir.Path / "home").string();
    TEnvironmentValue SetPath{"PATH", &Path}, SetData{"XDG_DATA_DIRS", &Data}, SetHome{"XDG_DATA_HOME", &Home};

    explicit TDesktop(const std::string& StubBody = "")
    {
        fs::create_directories(Dir.Path / "share" / "mime");
        fs::create_directories(Dir.Path / "bin");
        fs::create_directories(Dir.Path / "home");
        std::ofstream(Dir.Path / "share" / "mime" / "globs2")
            << "# comment\n50:application/pdf:*.pdf\n50:application/x-shellscript:*.sh\n50:text/plain:*.txt\n"
               "60:application/x-sharedlib:*.so.[0-9]*\n50:text/x-makefile:Makefile:cs\n";
        std::ofstream(Dir.Path / "share" / "mime" / "subclasses")
            << "application/x-shellscript application/x-executable\ntext/plain text/x-other\n";
        WriteExecutable(Dir.Path / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Record.string() + "'\n" + StubBody);
        WriteExecutable(Dir.Path / "bin" / "tl-pathed", "#!/bin/sh\necho \"pathed $1\" >> '" + Ran.string() + "'\n");
    }
    UnicodeString Name(const std::string& N) const { return Rtl::FromUtf8((Dir.Path / N).string()); }
};

}  // namespace

// A file runs only when it is a program by its name and content, or when
// the script names it as one (a program of PATH, or given parameters);
// everything else goes to the desktop's opener, whatever its mode bits.
TEST(ProcessCreation, ShellExecuteRunsProgramsOnlyAndOpensDocumentsWhateverTheirModeBits)
{
    TDesktop desktop;
    const fs::path& dir = desktop.Dir.Path;
    const std::string ran = desktop.Ran.string();
    fs::create_directories(dir / "inbox" / "folder");
    WriteExecutable(dir / "inbox" / "invoice.pdf", "#!/bin/sh\necho \"invoice $1\" >> '" + ran + "'\n");
    WriteExecutable(dir / "inbox" / "readme.txt", "plain text, executable\n");
    WriteExecutable(dir / "inbox" / "Makefile", "#!/bin/sh\necho makefile >> '" + ran + "'\n");
    WriteExecutable(dir / "inbox" / "tool", "#!/bin/sh\necho tool >> '" + ran + "'\n");
    WriteExecutable(dir / "inbox" / "build.sh", "#!/bin/sh\necho build >> '" + ran + "'\n");
    std::ofstream(dir / "inbox" / "notes.txt") << "text";
    fs::copy_file("/bin/true", dir / "inbox" / "true-copy");
    fs::copy_file("/bin/true", dir / "inbox" / "true-copy.pdf");

    const struct {
        std::string File;        // in the test's folder, or as it is when it holds ":" or no "/"
        std::u16string Parameters;
        std::string Ran;         // the line a run adds; empty: opened
    } cases[] = {
        {"inbox/invoice.pdf", u"", ""},             // a script, executable, named as a document
        {"inbox/readme.txt", u"", ""},              // executable text
        {"inbox/Makefile", u"", ""},                // a script whose name is a document's
        {"inbox/notes.txt", u"", ""},               // a document
        {"inbox/folder", u"", ""},
        {"https://example.org/a b", u"", ""},
        {"inbox/tool", u"", "tool"},                // a script without a type for its name
        {"inbox/build.sh", u"", "build"},           // a script named as one
        {"tl-pathed", u"x", "pathed x"},            // a program of PATH
        {"inbox/invoice.pdf", u"x", "invoice x"},   // named as a program by its parameters
    };
    std::string runs, opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const bool path = c.File.find(':') == std::string::npos && c.File.find('/') != std::string::npos;
        const std::string target = path ? (dir / c.File).string() : c.File;
        const uint32_t code = ShellExecute(Rtl::FromUtf8(target), u"", c.Parameters, u"");
        ASSERT_EQ(code, 0u) << Rtl::ToUtf8(Rtl::TakeOSErrorDetail(code));
        // The opener has answered by now; a program runs on by itself.
        if (c.Ran.empty()) opened += target + "\n";
        else runs += c.Ran + "\n";
        EXPECT_EQ(TestSupport::ReadFile(desktop.Record), opened);
        EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ReadFile(desktop.Ran) == runs; })) << TestSupport::ReadFile(desktop.Ran);
    }
    // An ELF program's content is a program's, under any name that is no document's.
    EXPECT_TRUE(IsProgramFile((dir / "inbox" / "true-copy").string()));
    EXPECT_FALSE(IsProgramFile((dir / "inbox" / "true-copy.pdf").string()));
    EXPECT_FALSE(IsProgramFile((dir / "inbox" / "readme.txt").string()));

    // Without a database only a name without an extension is a program's.
    fs::remove_all(dir / "share" / "mime");
    EXPECT_TRUE(IsProgramFile((dir / "inbox" / "tool").string()));
    EXPECT_FALSE(IsProgramFile((dir / "inbox" / "build.sh").string()));
    EXPECT_FALSE(IsProgramFile((dir / "inbox" / "invoice.pdf").string()));
    ReapChildProcesses();
}

// The opener's failure is the command's, with its exit status beside it;
// an opener that still runs after the bound has opened the document, and
// the end of the run ends the wait.
TEST(ProcessCreation, ShellExecuteWaitsForTheOpenersAnswerWithinItsBound)
{
    {
        TDesktop desktop("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
        std::ofstream(desktop.Dir.Path / "notes.txt") << "text";
        EXPECT_EQ(ShellExecute(desktop.Name("notes.txt"), u"", u"", u""), ERROR_NO_ASSOCIATION);
        EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(ERROR_NO_ASSOCIATION)),
                  "xdg-open could not open \"" + (desktop.Dir.Path / "notes.txt").string() +
                      "\": no program to open it was found (exit status 3)");
        EXPECT_EQ(ShellExecute(u"mailto:someone@example.org", u"", u"", u""), ERROR_NO_ASSOCIATION);
    }
    {
        // It goes on while the document is there.
        TDesktop desktop("while [ -e \"$1\" ]; do sleep 0.05; done\n");
        const fs::path document = desktop.Dir.Path / "slow.txt";
        std::ofstream(document) << "text";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ShellExecute(desktop.Name("slow.txt"), u"", u"", u""), 0u);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(OpenerWaitMs));
        EXPECT_LT(waited, std::chrono::milliseconds(OpenerWaitMs) + std::chrono::seconds(20));

        auto ending = std::make_shared<Rtl::TEvent>(true, true);
        THandleGuard cancel(AddEvent(ending));
        EXPECT_EQ(ShellExecute(desktop.Name("slow.txt"), u"", u"", u"", cancel.Get()), ERROR_OPERATION_ABORTED);
        EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(ERROR_OPERATION_ABORTED)),
                  "the wait for xdg-open to open \"" + document.string() + "\" ended: this program is ending");
        fs::remove(document);
        // The openers end once the document is gone, before their folder goes.
        EXPECT_TRUE(TestSupport::Eventually([] {
            ReapChildProcesses();
            return Children().empty();
        }));
    }
}

namespace {

// A child that ignores SIGTERM and has started a program of its own that
// does too, and a child that does not; the children ended with a short
// grace. Exits 0 when all went as it should, else 1 with what did not.
[[noreturn]] void EndTheChildren(const std::string& PidFile)
{
    // Not a terminal's foreground job, whatever runs the test.
    ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    const auto fail = [](const char* What) {
        std::fprintf(stderr, "%s\n", What);
        std::_Exit(1);
    };
    TProcessInformation stubborn, willing;
    const UnicodeString script =
        u"sh -c \"trap '' TERM; sleep 1000 & echo $! > " + Rtl::FromUtf8(PidFile) + u"; wait\"";
    if (CreateProcess(u"", script, u"", nullptr, stubborn) || CreateProcess(u"", u"sleep 1000", u"", nullptr, willing))
        fail("not started");
    const pid_t child = pid_t(stubborn.ProcessId);
    if (::getpgid(child) != child || ::getpgid(pid_t(willing.ProcessId)) != pid_t(willing.ProcessId))
        fail("no group of its own");
    pid_t grandchild = 0;
    if (!TestSupport::Eventually([&] { return (std::ifstream(PidFile) >> grandchild) && grandchild > 0; }) ||
        ::getpgid(grandchild) != child)
        fail("the grandchild is not in the child's group");
    if (EndChildProcesses(std::chrono::milliseconds(300))) fail("the end did not need SIGKILL");
    if (WaitExit(stubborn.Process) != 128 + SIGKILL || WaitExit(willing.Process) != 128 + SIGTERM) fail("wrong ends");
    // The orphaned grandchild is killed; it may stay a zombie of nobody's.
    if (!TestSupport::Eventually([&] {
            const std::string text = ProcText("/proc/" + std::to_string(grandchild) + "/stat");
            return text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
        }))
        fail("the grandchild still runs");
    TProcessInformation late;
    if (CreateProcess(u"", u"sleep 1000", u"", nullptr, late) != ERROR_OPERATION_ABORTED ||
        !Rtl::TakeOSErrorDetail(ERROR_OPERATION_ABORTED).ends_with(u"sleep\" was not started: this program is ending"))
        fail("a child was started after the end");
    std::_Exit(0);
}

// Starts "sleep" again and again on another thread, each marked with an
// argument of its own (sleep adds up its arguments), and ends the children
// while it does, exiting right after as the program does at its end.
[[noreturn]] void EndWhileChildrenStart(const std::string& Marker)
{
    ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    std::atomic<int> started{0};
    std::thread starter([&] {
        for (;;) {
            TProcessInformation info;
            if (CreateProcess(u"", u"sleep 1000 " + Rtl::FromUtf8(Marker), u"", nullptr, info) == 0) {
                CloseHandle(info.Process);
                CloseHandle(info.Thread);
                ++started;
            }
        }
    });
    starter.detach();
    TestSupport::Eventually([&] { return started >= 5; });
    EndChildProcesses(std::chrono::milliseconds(2000));
    std::_Exit(0);
}

// The processes whose arguments end with Marker that have not ended.
std::vector<pid_t> MarkedProcesses(const std::string& Marker)
{
    std::vector<pid_t> found;
    const std::string tail = std::string(1, '\0') + Marker + std::string(1, '\0');
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ProcText(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (ProcText(e.path() / "cmdline").ends_with(tail) && close != std::string::npos && close + 2 < stat.size() &&
            stat[close + 2] != 'Z')
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace

// Each child leads a group of its own, so ending the children also reaches
// what they started: SIGTERM first, SIGKILL after the grace for whatever
// ignores it; no child starts once the end began. The end is for good, so
// it runs in a process of its own.
TEST(ProcessCreation, EndingTheChildrenReachesTheirGroupsAndKillsWhatIgnoresSIGTERM)
{
    TTempDir dir;
    EXPECT_EXIT(EndTheChildren((dir.Path / "grandchild").string()), testing::ExitedWithCode(0), "");
}

// A child started just as the end comes is either never started or ended
// with the others: none outlives the program, however often it is tried.
TEST(ProcessCreation, NoChildStartedWhileTheChildrenAreEndedIsLeftRunning)
{
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const std::string marker = "0.00" + std::to_string(::getpid()) + std::to_string(run);
        EXPECT_EXIT(EndWhileChildrenStart(marker), testing::ExitedWithCode(0), "");
        std::vector<pid_t> left;
        if (!TestSupport::Eventually([&] { return (left = MarkedProcesses(marker)).empty(); },
                                     std::chrono::seconds(10))) {
            for (pid_t pid : left) ::kill(pid, SIGKILL);
            FAIL() << left.size() << " left running";
        }
    }
}

namespace {

// What a seccomp filter of the test does to the calls of the process that
// installs it and of what it starts, as sandboxes and emulators answer: an
// errno value refuses the call; a change of directory held waits until the
// filter's listener answers it, as a directory on a share that stopped
// answering.
struct TRefusals {
    int ClonePidFd = 0;   // a clone with CLONE_PIDFD
    int Clone = 0;        // every clone
    int PidFdOpen = 0;
    bool HoldChdir = false;
    bool HoldPidFdOpen = false;
    bool HoldOpen = false;   // every openat
};

#if defined(__x86_64__)
constexpr uint32_t FilterArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t FilterArch = AUDIT_ARCH_AARCH64;
#endif

// Installs the filter for this thread and what it starts from now on;
// answers the listener of held calls (0 when none is held), -1 when the
// system refuses the filter.
int InstallFilter(const TRefusals& R)
{
    const auto refuse = [](int Errno) {
        return Errno ? SECCOMP_RET_ERRNO | (static_cast<uint32_t>(Errno) & SECCOMP_RET_DATA) : SECCOMP_RET_ALLOW;
    };
    std::vector<sock_filter> f{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FilterArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const auto on = [&](long Nr, uint32_t Action) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(Nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, Action));
    };
    // As sandboxes refuse it, whose flags they cannot read: the C library
    // falls back to clone.
    on(SYS_clone3, refuse(ENOSYS));
    on(SYS_pidfd_open, R.HoldPidFdOpen ? SECCOMP_RET_USER_NOTIF : refuse(R.PidFdOpen));
    on(SYS_fchdir, R.HoldChdir ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW);
    on(SYS_openat, R.HoldOpen ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW);
    // clone's flags are its first argument.
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_PIDFD, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, refuse(R.Clone ? R.Clone : R.ClonePidFd)));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, refuse(R.Clone)));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    const bool holds = R.HoldChdir || R.HoldPidFdOpen || R.HoldOpen;
    return static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, holds ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program));
}

// Takes the first call held by Listener, shows Look the process held in
// it, and with Release lets the call go on; gives up when none comes.
void TakeHeldCall(int Listener, const std::function<void(pid_t Held)>& Look, bool Release)
{
    pollfd p{Listener, POLLIN, 0};
    if (::poll(&p, 1, int(std::chrono::milliseconds(TestSupport::Patience).count())) != 1) return;
    seccomp_notif call{};
    if (::ioctl(Listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) return;
    Look(static_cast<pid_t>(call.pid));
    if (!Release) return;
    seccomp_notif_resp answer{};
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(Listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
}

[[noreturn]] void Fail(const std::string& What)
{
    std::fprintf(stderr, "%s\n", What.c_str());
    std::_Exit(1);
}

// Starts "sh -c 'exit 4'" under Refusals: it runs to its status when Code
// is 0; else the start fails with Code and its detail ends with Reason,
// leaving no child.
[[noreturn]] void StartUnder(const TRefusals& Refusals, uint32_t Code, const std::string& Reason)
{
    if (InstallFilter(Refusals) < 0) Fail(std::string("no filter: ") + std::strerror(errno));
    TProcessInformation info;
    const uint32_t code = CreateProcess(u"", u"sh -c \"exit 4\"", u"", nullptr, info);
    if (code != Code) Fail("code " + std::to_string(code) + ": " + Rtl::ToUtf8(Rtl::TakeOSErrorDetail(code)));
    if (Code == 0) {
        if (WaitExit(info.Process) != 4) Fail("not run to its end");
        std::_Exit(0);
    }
    const std::string detail = Rtl::ToUtf8(Rtl::TakeOSErrorDetail(Code));
    if (!detail.ends_with(Reason)) Fail("detail: " + detail);
    if (!TestSupport::Eventually([] {
            ReapChildProcesses();
            return Children().empty();
        }))
        Fail("a child was left");
    std::_Exit(0);
}

// The descriptors a child held in its change of directory has beyond 0 to
// 2, each as "N TARGET close-on-exec" (or "kept").
std::vector<std::string> HeldDescriptors(pid_t Child)
{
    std::vector<std::string> found;
    const fs::path proc = "/proc/" + std::to_string(Child);
    for (const fs::directory_entry& e : fs::directory_iterator(proc / "fd")) {
        const std::string fd = e.path().filename().string();
        if (std::stoi(fd) <= 2) continue;
        std::error_code error;
        const std::string target = fs::read_symlink(e.path(), error).string();
        std::istringstream info(ProcText(proc / "fdinfo" / fd));
        unsigned long flags = 0;
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("flags:")) flags = std::stoul(line.substr(6), nullptr, 8);
        found.push_back(fd + " " + target + ((flags & O_CLOEXEC) ? " close-on-exec" : " kept"));
    }
    return found;
}

// A start whose directory waits: the child held there holds nothing of
// the program's (its pipes, its listener, a descriptor without
// close-on-exec) but the standard descriptors, the pipe its exec closes,
// through which it reports a failure, and the directory it changes to.
[[noreturn]] void HeldInItsDirectory(const std::string& Directory)
{
    int pipes[2];
    const int kept = ::open("/dev/null", O_RDONLY);
    if (kept < 0 || ::pipe2(pipes, O_CLOEXEC) != 0) Fail("no descriptors");
    const int listener = InstallFilter({.HoldChdir = true});
    if (listener <= 0) Fail(std::string("no filter: ") + std::strerror(errno));
    std::vector<std::string> held;
    std::thread supervisor(TakeHeldCall, listener, [&](pid_t Child) { held = HeldDescriptors(Child); }, true);
    TProcessInformation info;
    const uint32_t code = CreateProcess(u"", u"sh -c \"exit 4\"", Rtl::FromUtf8(Directory), nullptr, info);
    supervisor.join();
    if (code != 0) Fail("code " + std::to_string(code));
    if (WaitExit(info.Process) != 4) Fail("not run to its end");
    std::string text;
    for (const std::string& h : held) text += h + "\n";
    const std::string directory = fs::canonical(Directory).string() + " close-on-exec";
    const auto pipe = [](const std::string& H) { return H.find(" pipe:[") != std::string::npos && H.ends_with(" close-on-exec"); };
    const auto folder = [&](const std::string& H) { return H.ends_with(" " + directory); };
    if (held.size() != 2 || !((pipe(held[0]) && folder(held[1])) || (folder(held[0]) && pipe(held[1])))) Fail("held:\n" + text);
    std::_Exit(0);
}

std::atomic<int> Handled{0};

// Whether the thread Thread of this process blocks Signal and has it pending.
bool BlockedAndPending(pid_t Thread, int Signal)
{
    std::istringstream status(ProcText("/proc/self/task/" + std::to_string(Thread) + "/status"));
    const unsigned long long bit = 1ull << (Signal - 1);
    bool blocked = false, pending = false;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16) & bit;
        if (line.starts_with("SigPnd:")) pending = std::stoull(line.substr(7), nullptr, 16) & bit;
    }
    return blocked && pending;
}

// Where the system refuses CLONE_PIDFD, the child runs beside the starting
// thread on that thread's thread-local storage (errno among it) until it
// execs: a signal for the starting thread, sent while the child is held in
// its directory, waits until the start is over, as for a vfork's parent,
// and is handled then.
[[noreturn]] void NoHandlerRunsBesideTheChild(const std::string& Directory)
{
    const int listener = InstallFilter({.ClonePidFd = ENOSYS, .HoldChdir = true});
    if (listener <= 0) Fail(std::string("no filter: ") + std::strerror(errno));
    struct sigaction note {};
    note.sa_handler = [](int) { ++Handled; };
    sigemptyset(&note.sa_mask);
    if (::sigaction(SIGUSR1, &note, nullptr) != 0) Fail("no handler");
    const pid_t starter = static_cast<pid_t>(::syscall(SYS_gettid));
    bool waited = false;
    std::thread supervisor(TakeHeldCall, listener, [&](pid_t) {
        ::syscall(SYS_tgkill, ::getpid(), starter, SIGUSR1);
        waited = TestSupport::Eventually([&] { return Handled != 0 || BlockedAndPending(starter, SIGUSR1); }) && Handled == 0;
    }, true);
    TProcessInformation info;
    const uint32_t code = CreateProcess(u"", u"sh -c \"exit 4\"", Rtl::FromUtf8(Directory), nullptr, info);
    supervisor.join();
    if (code != 0) Fail("code " + std::to_string(code));
    if (WaitExit(info.Process) != 4) Fail("not run to its end");
    if (!waited) Fail("a handler ran on the starting thread beside the child");
    if (!TestSupport::Eventually([] { return Handled != 0; })) Fail("the signal was lost");
    std::_Exit(0);
}

// The end of the program comes while a start waits in its directory: the
// held child is killed, through its pidfd or, where the system refuses
// CLONE_PIDFD, its pid, and the start answers that the program is ending.
[[noreturn]] void EndWhileAStartIsHeld(int ClonePidFd, const std::string& Directory)
{
    const int listener = InstallFilter({.ClonePidFd = ClonePidFd, .HoldChdir = true});
    if (listener <= 0) Fail(std::string("no filter: ") + std::strerror(errno));
    std::atomic<pid_t> held{0};
    std::thread supervisor(TakeHeldCall, listener, [&](pid_t Child) { held = Child; }, false);
    std::thread ender([&] {
        TestSupport::Eventually([&] { return held != 0; });
        EndChildProcesses(std::chrono::milliseconds(300));
    });
    TProcessInformation info;
    const uint32_t code = CreateProcess(u"", u"sleep 1000", Rtl::FromUtf8(Directory), nullptr, info);
    ender.join();
    supervisor.join();
    if (code != ERROR_OPERATION_ABORTED) Fail("code " + std::to_string(code));
    if (held == 0 || ::kill(held, 0) == 0 || errno != ESRCH) Fail("the held child was not ended");
    std::_Exit(0);
}

// Starts "touch MARK" 100 times where the system refuses both a clone with
// CLONE_PIDFD and pidfd_open, each pidfd_open held until the test has
// looked at the child it asks for: that child must not have run its
// program yet (it is still a copy of this program, not "touch"). Every
// start fails, none leaves a child, and no MARK appears.
[[noreturn]] void StartsWithoutAHandle(const std::string& Mark)
{
    const std::string self = ProcText("/proc/self/comm");
    const int listener = InstallFilter({.ClonePidFd = ENOSYS, .HoldPidFdOpen = true});
    if (listener <= 0) Fail(std::string("no filter: ") + std::strerror(errno));
    std::atomic<bool> done{false};
    std::atomic<int> asked{0}, ran{0};
    std::thread supervisor([&] {
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            seccomp_notif call{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
            ++asked;
            if (ProcText("/proc/" + std::to_string(call.data.args[0]) + "/comm") != self) ++ran;
            seccomp_notif_resp answer{};
            answer.id = call.id;
            answer.error = -ENOSYS;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    });
    int started = 0;
    for (int i = 0; i < 100; ++i) {
        TProcessInformation info;
        const uint32_t code = CreateProcess(u"", u"touch " + Rtl::FromUtf8(Mark), u"", nullptr, info);
        if (code == 0) {
            ++started;
            WaitExit(info.Process);
            CloseHandle(info.Process);
            CloseHandle(info.Thread);
        } else if (code != ERROR_NOT_SUPPORTED) {
            done = true;
            supervisor.join();
            Fail("code " + std::to_string(code));
        }
    }
    done = true;
    supervisor.join();
    if (started != 0) Fail(std::to_string(started) + " starts without a handle succeeded");
    if (asked != 100 || ran != 0)
        Fail(std::to_string(ran) + " of " + std::to_string(asked) + " children ran their program before their handle");
    if (!TestSupport::Eventually([] {
            ReapChildProcesses();
            return Children().empty();
        }))
        Fail("a child was left");
    if (fs::exists(Mark)) Fail("a failed start ran its program");
    std::_Exit(0);
}

// As a subreaper, with every file the program's threads open seen by the
// test: a child leading its own group ends while a member of its group
// runs, and is kept a zombie until that member has ended too; meanwhile
// the program looks into /proc only at itself, the child and the member,
// never at another process of the machine.
[[noreturn]] void LooksAtItsOwnProcessesOnly()
{
    if (::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0) != 0) Fail("no /dev/null");
    std::mutex lock;
    std::set<pid_t> looked;   // the processes whose /proc entries were opened
    std::atomic<int> listener{-1};
    // Not under the filter itself; it serves until the process exits.
    std::thread([&] {
        TestSupport::Eventually([&] { return listener >= 0; });
        for (;;) {
            seccomp_notif call{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
            // A thread of this process, whose memory the test shares: what it opens.
            if (::syscall(SYS_tgkill, ::getpid(), call.pid, 0) == 0) {
                const char* path = reinterpret_cast<const char*>(call.data.args[1]);
                char* end = nullptr;
                const long pid = std::strncmp(path, "/proc/", 6) == 0 ? std::strtol(path + 6, &end, 10) : 0;
                if (pid > 0 && *end == '/') {
                    std::lock_guard<std::mutex> g(lock);
                    looked.insert(static_cast<pid_t>(pid));
                }
            }
            seccomp_notif_resp answer{};
            answer.id = call.id;
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }).detach();
    const int fd = InstallFilter({.HoldOpen = true});
    if (fd <= 0) Fail(std::string("no filter: ") + std::strerror(errno));
    listener = fd;
    if (!BecomeChildSubreaper()) Fail("no subreaper");

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) Fail("no pipe");
    THandleGuard writeEnd(AddDescriptor(out[1]));
    TStartupHandles handles;
    handles.Output = writeEnd.Get();
    TProcessInformation info;
    if (CreateProcess(u"", u"sh -c \"sleep 1000 >/dev/null & echo $!\"", u"", &handles, info) != 0) Fail("no start");
    writeEnd.Reset();
    const pid_t leader = pid_t(info.ProcessId);
    char text[32] = {};
    const pid_t member = ::read(out[0], text, sizeof text - 1) > 0 ? std::atoi(text) : 0;
    ::close(out[0]);
    if (member <= 0 || WaitExit(info.Process) != 0) Fail("the child did not run");
    ReapChildProcesses();
    const auto state = [](pid_t Pid) {
        const std::string stat = ProcText("/proc/" + std::to_string(Pid) + "/stat");
        return stat.empty() ? '-' : stat[stat.rfind(')') + 2];
    };
    if (state(leader) != 'Z') Fail("the leader was reaped while its group ran");
    ::kill(member, SIGKILL);
    if (!TestSupport::Eventually([&] {
            ReapChildProcesses();
            return state(leader) == '-' && state(member) == '-';
        }))
        Fail("the leader or the member was not reaped");
    CloseHandle(info.Process);
    CloseHandle(info.Thread);
    std::set<pid_t> others;
    {
        std::lock_guard<std::mutex> g(lock);
        others = looked;
    }
    for (const pid_t own : {::getpid(), leader, member}) others.erase(own);
    if (!others.empty()) Fail(std::to_string(others.size()) + " other processes were looked at, such as " + std::to_string(*others.begin()));
    std::_Exit(0);
}

}  // namespace

TEST(ProcessCreation, TheEndOfAStartLooksAtTheProgramsOwnProcessesOnly)
{
    EXPECT_EXIT(LooksAtItsOwnProcessesOnly(), testing::ExitedWithCode(0), "");
}

TEST(ProcessCreation, AStartThatCanGetNoHandleRunsNothing)
{
    TTempDir dir;
    EXPECT_EXIT(StartsWithoutAHandle((dir.Path / "MARK").string()), testing::ExitedWithCode(0), "");
}

// Where the system refuses a clone with CLONE_PIDFD (ENOSYS, EINVAL or
// EPERM, as sandboxes and emulators answer), a program still starts and
// its end is seen; where it also refuses the pidfd, no child runs without
// its handle. A limit on processes says so, and another refusal names the
// system, not the program's rights.
TEST(ProcessCreation, StartsTheSystemRefusesAreReportedAsSuch)
{
    const struct {
        const char* Name;
        TRefusals Refusals;
        uint32_t Code;
        const char* Reason;
    } cases[] = {
        {"CLONE_PIDFD unknown", {.ClonePidFd = ENOSYS}, 0, ""},
        {"CLONE_PIDFD invalid", {.ClonePidFd = EINVAL}, 0, ""},
        {"CLONE_PIDFD not permitted", {.ClonePidFd = EPERM}, 0, ""},
        {"no pidfd either", {.ClonePidFd = ENOSYS, .PidFdOpen = ENOSYS}, ERROR_NOT_SUPPORTED,
         "sh\" could not start: the system refused to start it (Function not implemented)"},
        {"process limit", {.Clone = EAGAIN}, ERROR_NO_PROC_SLOTS, "sh\" could not start: too many processes run"},
        {"no clone at all", {.Clone = EPERM}, ERROR_NOT_SUPPORTED,
         "sh\" could not start: the system refused to start it (Operation not permitted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EXIT(StartUnder(c.Refusals, c.Code, c.Reason), testing::ExitedWithCode(0), "");
    }
}

TEST(ProcessCreation, AChildWaitingForItsDirectoryHoldsNoDescriptorOfTheProgram)
{
    TTempDir dir;
    EXPECT_EXIT(HeldInItsDirectory(dir.Path.string()), testing::ExitedWithCode(0), "");
}

TEST(ProcessCreation, NoSignalIsHandledBesideAChildWithoutItsPidFd)
{
    TTempDir dir;
    EXPECT_EXIT(NoHandlerRunsBesideTheChild(dir.Path.string()), testing::ExitedWithCode(0), "");
}

TEST(ProcessCreation, TheEndKillsAStartWaitingForItsDirectory)
{
    TTempDir dir;
    for (const int refused : {0, EINVAL}) {
        SCOPED_TRACE(refused);
        EXPECT_EXIT(EndWhileAStartIsHeld(refused, dir.Path.string()), testing::ExitedWithCode(0), "");
    }
}

TEST(ProcessCreation, SnapshotListsProcessesInPidOrder)
{
    const auto entries = ProcessSnapshot();
    ASSERT_FALSE(entries.empty());
    bool self = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) {
            EXPECT_LT(entries[i - 1].ProcessId, entries[i].ProcessId);
        }
        EXPECT_LE(entries[i].ExeFile.size(), 260u);
        if (entries[i].ProcessId == static_cast<uint32_t>(::getpid())) {
            self = true;
            EXPECT_EQ(entries[i].ExeFile, u"test_Platform_Os");
        }
    }
    EXPECT_TRUE(self);
}

TEST(ProcessCreation, SnapshotNamesAProgramRemovedWhileItRuns)
{
    TTempDir dir;
    const fs::path program = dir.Path / "tl-sleeper";
    fs::copy_file("/bin/sleep", program);
    TProcessInformation info;
    ASSERT_EQ(CreateProcess(Rtl::FromUtf8(program.string()), u"tl-sleeper 60", u"", nullptr, info), 0u);
    fs::remove(program);
    UnicodeString name;
    for (const TProcessEntry& e : ProcessSnapshot())
        if (e.ProcessId == info.ProcessId) name = e.ExeFile;
    ::kill(pid_t(info.ProcessId), SIGKILL);
    WaitExit(info.Process);
    CloseHandle(info.Process);
    CloseHandle(info.Thread);
    EXPECT_EQ(Rtl::ToUtf8(name), "tl-sleeper");
}

TEST(Pipes, NamesMapToFifosInTheRuntimeFolder)
{
    TTempDir dir;
    const std::string runtime = dir.Path.string();
    TEnvironmentValue set("XDG_RUNTIME_DIR", &runtime);
    struct TCase {
        const char16_t* Name;
        uint32_t Code;
        const char* Path;
    } cases[] = {
        {uR"(\\.\pipe\tl-a)", 0, "/tl-a"},
        {uR"(//./PIPE/tl-b)", 0, "/tl-b"},
        {uR"(\\.\pipe\)", ERROR_INVALID_NAME, nullptr},
        {uR"(\\.\pipe\a\b)", ERROR_INVALID_NAME, nullptr},
        {uR"(\\.\pipe\a/b)", ERROR_INVALID_NAME, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.Name));
        std::string path;
        EXPECT_EQ(PipePath(c.Name, path), c.Code);
        if (c.Path) {
            EXPECT_EQ(path, runtime + c.Path);
        }
    }
    std::string path;
    EXPECT_EQ(PipePath(Rtl::FromUtf8(runtime + "/plain"), path), 0u);
    EXPECT_EQ(path, runtime + "/plain");

    TInboundPipe pipe, second;
    ASSERT_EQ(pipe.Create(uR"(\\.\pipe\tl-a)"), 0u);
    struct stat st {};
    ASSERT_EQ(::lstat((runtime + "/tl-a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(second.Create(uR"(\\.\pipe\tl-a)"), ERROR_ALREADY_EXISTS);
    std::ofstream(runtime + "/taken") << "x";
    EXPECT_EQ(second.Create(Rtl::FromUtf8(runtime + "/taken")), ERROR_ALREADY_EXISTS);

    THandle writeEnd = 0;
    ASSERT_EQ(pipe.OpenWriteEnd(writeEnd), 0u);
    int fd = -1;
    auto entry = FileEntryOf(writeEnd, fd);
    ASSERT_TRUE(entry);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    char buf[8] = {};
    EXPECT_EQ(::read(pipe.Descriptor(), buf, sizeof buf), 3);
    entry.reset();
    CloseHandle(writeEnd);
    pipe.Close();
    EXPECT_FALSE(fs::exists(runtime + "/tl-a"));
    EXPECT_TRUE(fs::exists(runtime + "/taken"));   // not ours: left alone
}

// A FIFO of the pipe's name that a killed run left behind (no pipe holds
// its lock, no writer has it open) is replaced; anything else under the
// name stays as it is, and the error names it.
TEST(Pipes, AFifoLeftBehindIsReplacedAndNothingElseIs)
{
    TTempDir dir;
    const std::string runtime = dir.Path.string();
    TEnvironmentValue set("XDG_RUNTIME_DIR", &runtime);
    const auto path = [&](const char* Name) { return runtime + "/" + Name; };
    const auto identity = [](const std::string& P) {
        struct stat st {};
        return ::lstat(P.c_str(), &st) == 0 ? std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) : "gone";
    };
    ASSERT_EQ(::mkfifo(path("left").c_str(), 0640), 0);
    TInboundPipe live;
    ASSERT_EQ(live.Create(uR"(\\.\pipe\live)"), 0u);
    ASSERT_EQ(::mkfifo(path("written").c_str(), 0600), 0);
    const int writer = ::open(path("written").c_str(), O_RDWR | O_CLOEXEC);   // a writer, and a reader for its open
    ASSERT_GE(writer, 0);
    std::ofstream(path("file")) << "x";
    ASSERT_EQ(::mkfifo((runtime + "/elsewhere").c_str(), 0600), 0);
    fs::create_symlink(runtime + "/elsewhere", path("link"));
    ASSERT_EQ(::mkfifo(path("theirs").c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;   // only root can give a FIFO to another user
    if (root) {
        ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
    }

    const struct {
        const char* Name;
        uint32_t Code;
        const char* Detail;   // after the path
    } cases[] = {
        {"left", 0, nullptr},
        {"live", ERROR_ALREADY_EXISTS, "is in use by another run"},
        {"written", ERROR_ALREADY_EXISTS, "is in use: a program has it open"},
        {"file", ERROR_ALREADY_EXISTS, "exists and is no pipe"},
        {"link", ERROR_ALREADY_EXISTS, "exists and is no pipe"},
        {"theirs", ERROR_ALREADY_EXISTS, "exists and is another user's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!root && std::string_view(c.Name) == "theirs") continue;
        const std::string before = identity(path(c.Name));
        TInboundPipe pipe;
        const uint32_t code = pipe.Create(u"\\\\.\\pipe\\" + Rtl::FromUtf8(c.Name));
        EXPECT_EQ(code, c.Code);
        if (c.Code == 0) {
            struct stat st {};
            ASSERT_EQ(::fstat(pipe.Descriptor(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            continue;
        }
        EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(code)), "the pipe \"" + path(c.Name) + "\" " + c.Detail);
        EXPECT_EQ(identity(path(c.Name)), before);
    }
    EXPECT_EQ(TestSupport::ReadFile(path("file")), "x");
    EXPECT_TRUE(fs::is_fifo(runtime + "/elsewhere"));
    // The live pipe still works through its name.
    THandle writeEnd = 0;
    ASSERT_EQ(live.OpenWriteEnd(writeEnd), 0u);
    EXPECT_EQ(CloseHandle(writeEnd), 0);
    ::close(writer);
}

TEST(Pipes, TheFolderOfOursMustBeOursAlone)
{
    TTempDir dir;
    const std::string temp = dir.Path.string();
    TEnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr), tmp("TMPDIR", &temp);
    const std::string folder = temp + "/tessaloom-" + std::to_string(::geteuid());
    std::string path;
    ASSERT_EQ(PipePath(uR"(\\.\pipe\x)", path), 0u);
    EXPECT_EQ(path, folder + "/x");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(PipePath(uR"(\\.\pipe\x)", path), 5u);
    fs::remove(folder);
    fs::create_directory_symlink(temp, folder);
    EXPECT_EQ(PipePath(uR"(\\.\pipe\x)", path), 5u);
}
