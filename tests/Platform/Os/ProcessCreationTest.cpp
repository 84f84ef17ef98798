// CreateProcess, ShellExecute, the process snapshot and the FIFOs of pipe
// names, on real children: argument vectors by the C runtime's rules,
// standard handles, program search, working directories, process groups and
// the end of every child with the program, starts at the descriptor limit,
// and the runtime folder's checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Os/Files.h"
#include "Platform/Os/Pipes.h"
#include "Platform/Os/ProcessCreation.h"
#include "Platform/Os/Processes.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "support/Eventually.h"

using namespace Platform::Os;
namespace fs = std::filesystem;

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
    THandleGuard writeEnd(AddFileDescriptor(out[1]));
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
    }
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
