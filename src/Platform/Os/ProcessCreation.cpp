// Every program starts through one spawn: an argument array, the environment
// read under its lock, default signal dispositions and an empty signal mask,
// only the three standard descriptors left open in the child (closed before
// anything in it may wait, such as its directory on a share), its directory
// the one the walk of its name opened, and a process group of its own
// unless this program is a terminal's foreground job. The program is
// never sought in the current directory or in a relative PATH entry, and
// no shell ever reads a command line.
// The spawn is posix_spawn's own way, a clone that shares the memory while
// the starting thread waits for the exec, but one that gives the child's
// pidfd with the child (no child without its handle, also at the
// descriptor limit) and puts it where the end of the program sees it from
// the start: what may hang in the kernel (a directory or a program on a
// share that no longer answers) hangs in the child, which the end kills.
// Where the system refuses that clone, the child waits at a gate before
// anything else, its pid in the pidfd's place, until the starting thread
// has opened its pidfd: a child that gets none ends there, so a start that
// fails never ran its program.
// A failure before the exec comes back through a pipe; a start the system
// refuses says so, not that the program may not run.
#include "Platform/Os/ProcessCreation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Os/FileTypes.h"
#include "Platform/Os/Files.h"
#include "Platform/Os/Pipes.h"
#include "Platform/Os/Processes.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/NameWalk.h"
#include "Rtl/SystemNames.h"

extern char** environ;

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace Platform::Os {

namespace {

bool IsBlank(char16_t C) noexcept { return C == u' ' || C == u'\t'; }

// One argument from Text at I by the backslash and quote rules.
UnicodeString NextArgument(UnicodeStringView Text, size_t& I)
{
    UnicodeString arg;
    bool quoted = false;
    while (I < Text.size() && (quoted || !IsBlank(Text[I]))) {
        size_t backslashes = 0;
        while (I < Text.size() && Text[I] == u'\\') ++backslashes, ++I;
        if (I < Text.size() && Text[I] == u'"') {
            arg.append(backslashes / 2, u'\\');
            if (backslashes % 2) {
                arg += u'"';
            } else if (quoted && I + 1 < Text.size() && Text[I + 1] == u'"') {
                arg += u'"';   // "" inside quotes
                ++I;
            } else {
                quoted = !quoted;
            }
            ++I;
        } else {
            arg.append(backslashes, u'\\');
            if (I < Text.size() && (quoted || !IsBlank(Text[I]))) arg += Text[I++];
        }
    }
    return arg;
}

void SkipBlanks(UnicodeStringView Text, size_t& I)
{
    while (I < Text.size() && IsBlank(Text[I])) ++I;
}

void AppendArguments(UnicodeStringView Text, size_t I, std::vector<UnicodeString>& Args)
{
    for (SkipBlanks(Text, I); I < Text.size(); SkipBlanks(Text, I)) Args.push_back(NextArgument(Text, I));
}

bool IsExecutableFile(const std::string& Path)
{
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

// Name in the absolute entries of PATH.
uint32_t SearchPath(const std::string& Name, std::string& Path)
{
    return SearchFolders(Name, EnvironmentValue("PATH"), Path);
}

// A directory for a child, open (O_PATH) from the walk of its name; the
// child changes to it by that descriptor.
struct TDirectory {
    int Fd = -1;
    TDirectory() = default;
    TDirectory(const TDirectory&) = delete;
    TDirectory& operator=(const TDirectory&) = delete;
    ~TDirectory()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

// A name the file layer maps and walks, which must be a directory.
uint32_t MapDirectory(UnicodeStringView Directory, TDirectory& Opened)
{
    std::string path;
    if (const uint32_t code = Rtl::ToSystemName(Directory, path)) return code;
    Rtl::TWalkEnd refused;
    Opened.Fd = Rtl::OpenWalked(path, O_PATH | O_CLOEXEC, 0, &refused);
    if (Opened.Fd < 0) return refused.RefusedLink() ? Rtl::FileErrorCode(errno, path) : ERROR_DIRECTORY;
    struct stat st {};
    return ::fstat(Opened.Fd, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ERROR_DIRECTORY;
}

// Code, with what it is about left as its detail: Before, the quoted Name, After.
uint32_t Failed(uint32_t Code, UnicodeStringView Before, UnicodeStringView Name, UnicodeStringView After = {})
{
    return Rtl::SetOSErrorDetail(Code, UnicodeString(Before) + u" \"" + UnicodeString(Name) + u"\"" + UnicodeString(After));
}

// A failed spawn of Program: not found, or found and not started, with the
// reason Spawn left as the detail of Code, if any.
uint32_t SpawnFailed(uint32_t Code, UnicodeStringView Program)
{
    const UnicodeString reason = Rtl::TakeOSErrorDetail(Code);
    return Failed(Code, u"the program", Program,
                  Code == ERROR_FILE_NOT_FOUND      ? u" was not found"
                  : Code == ERROR_OPERATION_ABORTED ? u" was not started: this program is ending"
                  : reason.empty()                  ? UnicodeString(u" could not start")
                                                    : u" could not start: " + reason);
}

// Name in the absolute entries of PATH; a failure leaves which name it was.
uint32_t SearchProgram(UnicodeStringView Name, std::string& Path)
{
    const uint32_t code = SearchPath(Rtl::ToOsText(Name), Path);
    return code ? Failed(code, u"no program", Name, u" in the folders of PATH") : 0;
}

// A NUL would cut an argument short, and a lone surrogate that stands for no
// byte would change it.
bool HoldsBadArgument(const std::vector<UnicodeString>& Args)
{
    return std::any_of(Args.begin(), Args.end(),
                       [](const UnicodeString& a) { return a.find(u'\0') != a.npos || !Rtl::IsOsText(a); });
}

bool HoldsNul(const std::vector<std::string>& Args)
{
    return std::any_of(Args.begin(), Args.end(), [](const std::string& a) { return a.find('\0') != a.npos; });
}

// The arguments as the system takes them; empty when one cannot be passed.
std::optional<std::vector<std::string>> OsArguments(const std::vector<UnicodeString>& Args)
{
    if (HoldsBadArgument(Args)) return std::nullopt;
    std::vector<std::string> args;
    args.reserve(Args.size());
    for (const UnicodeString& a : Args) args.push_back(Rtl::ToOsText(a));
    return args;
}

// What the child reports of its setup and its exec.
uint32_t ChildCode(int Error) noexcept
{
    switch (Error) {
    case ENOENT: case ENOTDIR: case ELOOP: case ENAMETOOLONG: return ERROR_FILE_NOT_FOUND;
    case ENOMEM: return 8;
    case EAGAIN: return ERROR_NO_PROC_SLOTS;
    case EMFILE: case ENFILE: return 4;
    case E2BIG: return 206;   // the command line is too long
    default: return ERROR_ACCESS_DENIED;
    }
}

// What the system answered when asked for the child or its handle: not the
// program's rights; the reason is left as the detail of the code.
uint32_t StartCode(int Error)
{
    switch (Error) {
    case ECANCELED: return ERROR_OPERATION_ABORTED;   // the program ends
    case ENOMEM: return 8;
    case EMFILE: case ENFILE: return 4;   // no descriptor: nothing started
    // A limit on the user's processes (RLIMIT_NPROC, a service's TasksMax)
    // or on the system's.
    case EAGAIN: return Rtl::SetOSErrorDetail(ERROR_NO_PROC_SLOTS, u"too many processes run");
    default: {
        char text[256];
        return Rtl::SetOSErrorDetail(ERROR_NOT_SUPPORTED, u"the system refused to start it (" +
                                                               Rtl::FromOsText(::strerror_r(Error, text, sizeof text)) + u")");
    }
    }
}

// What a child does between the clone and the exec, all made beforehand:
// the child shares the memory of the program, whose starting thread waits
// meanwhile, and may only make system calls.
struct TChildSetup {
    const char* Program;
    char* const* Argv;
    char* const* Env;
    int Sources[3];          // the descriptors for 0, 1 and 2; -1: /dev/null
    int Directory;           // the directory, open; -1: ours
    bool OwnGroup;
    int Report;              // where the errno of a failure goes
    uint32_t* Gate;          // nullptr, or where the child waits for GateOpen first
};

// The gate of a child made without its pidfd.
constexpr uint32_t GateClosed = 0, GateOpen = 1, GateShut = 2;

// The child's own stack: it never returns to a frame of the program, so
// nothing it does may mark the program's memory (no sanitizer either).
constexpr size_t ChildStackSize = 256 * 1024;
#define TL_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

// Closes every descriptor from 3 on but Keep and Also (-1: none).
TL_CHILD_CODE void CloseOthers(int Keep, int Also) noexcept
{
    const int low = Also >= 0 && Also < Keep ? Also : Keep, high = Also > Keep ? Also : Keep;
    if ((low <= 3 || ::close_range(3, static_cast<unsigned>(low) - 1, 0) == 0) &&
        (high <= low + 1 || ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0) == 0) &&
        ::close_range(static_cast<unsigned>(high) + 1, ~0u, 0) == 0)
        return;
    rlimit limit{};
    const int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? int(limit.rlim_cur) : 65536;
    for (int fd = 3; fd < last; ++fd)
        if (fd != Keep && fd != Also) ::close(fd);
}

// The child's side, from the clone to the exec; a failure is reported.
TL_CHILD_CODE int RunChild(void* Setup) noexcept
{
    const TChildSetup& s = *static_cast<const TChildSetup*>(Setup);
    // The gate before any call that may set errno: the child runs on the
    // starting thread's thread-local storage, whose errno that thread reads
    // until it opens the gate. Every signal is blocked here.
    if (s.Gate) {
        uint32_t gate;
        while ((gate = __atomic_load_n(s.Gate, __ATOMIC_ACQUIRE)) == GateClosed)
            ::syscall(SYS_futex, s.Gate, FUTEX_WAIT, GateClosed, nullptr, nullptr, 0);
        if (gate != GateOpen) ::syscall(SYS_exit_group, 127);
    }
    // Default dispositions first, then no signal blocked: from now on a
    // signal ends the child as it would end the program.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    bool ok = !s.OwnGroup || ::setpgid(0, 0) == 0;
    for (int target = 0; ok && target < 3; ++target) {
        const int source = s.Sources[target];
        if (source == target) {
            ok = ::fcntl(target, F_SETFD, 0) == 0;
        } else if (source >= 0) {
            ok = ::dup2(source, target) == target;
        } else {
            const int null = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
            ok = null == target || (null >= 0 && ::dup2(null, target) == target && ::close(null) == 0);
        }
    }
    // Before the directory, which may wait on a share that stopped
    // answering: a child held there holds nothing of the program's. The
    // directory is the one the walk of its name opened.
    if (ok) CloseOthers(s.Report, s.Directory);
    if (ok && s.Directory >= 0) ok = ::fchdir(s.Directory) == 0;
    if (ok) ::execve(s.Program, s.Argv, s.Env);
    const int error = errno;
    ::syscall(SYS_write, s.Report, &error, sizeof error);
    ::syscall(SYS_exit_group, 127);
    return 127;
}

// Makes the child of Setup as posix_spawn does (sharing the memory, this
// thread waiting until the child has exec'd or failed), with its pidfd
// put into PidFd by the kernel before the child runs: answers 0 and its
// pid, or an errno value (EMFILE: no descriptor for the pidfd, no child).
// Where the system refuses CLONE_PIDFD (a sandbox's filter, an emulator
// without it), the kernel puts the child's pid into Pid before it runs
// instead, and the child waits at its gate until its pidfd is opened and
// put into PidFd; when none can be had, the gate stays shut and the child
// ends there: the errno of that refusal, with Pid set to a child that ran
// nothing and is not reaped yet.
int CloneChild(TChildSetup& Setup, pid_t& Pid, int& PidFd)
{
    void* stack = ::mmap(nullptr, ChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno;
    char* const top = static_cast<char*>(stack) + ChildStackSize;
    // Blocked until the child has put its own dispositions in place: no
    // handler of this program ever runs in it.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = ::clone(RunChild, top, CLONE_VM | CLONE_VFORK | SIGCHLD | CLONE_PIDFD, &Setup, &PidFd);
    int error = rc < 0 ? errno : 0;
    if (rc < 0 && (error == ENOSYS || error == EINVAL || error == EPERM)) {
        // Not a vfork: this thread goes on to open the pidfd while the child
        // waits at its gate, and then waits itself until the kernel clears
        // Running, as it does when the child execs or ends. Until then it
        // takes no signal, as a vfork's parent takes none: the child runs on
        // this thread's thread-local storage, whose errno a handler (or a
        // wait that a signal cuts short) would change under it.
        alignas(4) uint32_t gate = GateClosed;
        alignas(4) pid_t running = -1;
        Setup.Gate = &gate;
        rc = ::clone(RunChild, top, CLONE_VM | SIGCHLD | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID, &Setup, &Pid,
                     nullptr, &running);
        error = rc < 0 ? errno : 0;
        if (rc > 0) {
            // Read before the gate opens: from then on the child may set errno.
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, rc, 0));
            error = fd < 0 ? errno : 0;
            if (fd >= 0) std::atomic_ref<int>(PidFd).store(fd);
            __atomic_store_n(&gate, fd >= 0 ? GateOpen : GateShut, __ATOMIC_RELEASE);
            ::syscall(SYS_futex, &gate, FUTEX_WAKE, 1, nullptr, nullptr, 0);
            for (pid_t left; (left = __atomic_load_n(&running, __ATOMIC_ACQUIRE)) != 0;)
                ::syscall(SYS_futex, &running, FUTEX_WAIT, left, nullptr, nullptr, 0);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, ChildStackSize);
    if (rc < 0) return error;
    std::atomic_ref<pid_t>(Pid).store(static_cast<pid_t>(rc));
    return error;
}

// Whose program a start runs: the script's, with the environment as it is,
// or a helper's the program runs on its own behalf (the opener, a mount
// helper, the editor), whose PATH holds the absolute entries alone: such a
// helper, and what it runs by name, never comes from its current folder.
enum class TStarted : uint8_t { stScripts, stHelpers };

// The absolute entries of the colon-separated list Path, in order; the
// system's default list where there is none.
std::string AbsoluteEntries(std::string_view Path)
{
    std::string entries;
    for (size_t start = 0; start <= Path.size();) {
        size_t end = Path.find(':', start);
        if (end == std::string_view::npos) end = Path.size();
        const std::string_view entry = Path.substr(start, end - start);
        if (entry.starts_with('/')) entries.append(entries.empty() ? "" : ":").append(entry);
        start = end + 1;
    }
    if (entries.empty()) {
        char fallback[256];
        const size_t n = ::confstr(_CS_PATH, fallback, sizeof fallback);
        entries = n > 0 && n <= sizeof fallback ? fallback : "/usr/bin:/bin";
    }
    return entries;
}

// The name of an environment entry "NAME=value" (or of "NAME" alone).
std::string_view EnvironmentName(std::string_view Entry) noexcept { return Entry.substr(0, Entry.find('=')); }

// The standard streams of a child: the descriptors it gets as 0, 1 and 2
// (-1: /dev/null), and the table's entries that keep them open until the
// child has its copies.
struct TChildStreams {
    int Sources[3] = {0, 1, 2};
    std::vector<std::shared_ptr<TWaitable>> Entries;
};

// The streams of Handles (nullptr: ours). A handle that is no entry of an
// open file, pipe or stream answers 6, with the handle and the stream it
// was given for as the detail.
uint32_t StreamsOf(const TStartupHandles* Handles, TChildStreams& Streams)
{
    if (!Handles) return 0;
    const struct {
        const std::optional<THandle>& Handle;
        UnicodeStringView Stream;
    } given[] = {{Handles->Input, u"input"}, {Handles->Output, u"output"}, {Handles->Error, u"error"}};
    for (int target = 0; target < 3; ++target) {
        const std::optional<THandle>& handle = given[target].Handle;
        if (!handle || *handle == INVALID_HANDLE_VALUE) {
            Streams.Sources[target] = -1;
            continue;
        }
        int fd = -1;
        auto entry = FileEntryOf(*handle, fd);
        if (!entry)
            return Rtl::SetOSErrorDetail(ERROR_INVALID_HANDLE, u"the handle " + Rtl::IntToStr(int64_t(*handle)) +
                                                                   u" given for the standard " + UnicodeString(given[target].Stream) +
                                                                   u" is no handle of an open file, pipe or stream");
        Streams.Entries.push_back(std::move(entry));
        Streams.Sources[target] = fd;
    }
    return 0;
}

// Starts Program with Args in Directory (empty: ours), with Streams as its
// standard streams, and registers the child; Process receives its entry.
// Edits ("NAME=value" set, "NAME" removed) change the child's copy of the
// environment. Returns once the program runs or could not be started.
uint32_t Spawn(const std::string& Program, std::vector<std::string> Args, int Directory,
               const TChildStreams& Streams, THandleGuard& Process, TStarted Started = TStarted::stScripts,
               const std::vector<std::string>& Edits = {})
{
    if (HoldsNul(Args)) return ERROR_INVALID_PARAMETER;
    TChildSetup setup{Program.c_str(), nullptr, nullptr, {Streams.Sources[0], Streams.Sources[1], Streams.Sources[2]},
                      Directory, ChildrenGetOwnGroup(), -1, nullptr};
    std::vector<char*> argv;
    for (std::string& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setup.Argv = argv.data();
    // A copy of the environment: the child reads it while other threads go on.
    std::vector<std::string> env;
    {
        std::lock_guard<std::mutex> lock(EnvironmentLock());
        const bool helper = Started == TStarted::stHelpers;
        const auto edited = [&](std::string_view Name) {
            return std::any_of(Edits.begin(), Edits.end(), [&](const std::string& e) { return EnvironmentName(e) == Name; });
        };
        for (char** e = environ; *e; ++e) {
            const std::string_view name = EnvironmentName(*e);
            if ((!helper || name != "PATH") && !edited(name)) env.emplace_back(*e);
        }
        if (helper) {
            const char* path = ::getenv("PATH");
            env.push_back("PATH=" + AbsoluteEntries(path ? path : ""));
        }
    }
    for (const std::string& e : Edits)
        if (e.find('=') != std::string::npos) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    setup.Env = envp.data();
    // The pipe the child reports a failure through; its ends closed on every way out.
    struct TReport {
        int Fds[2] = {-1, -1};
        ~TReport()
        {
            for (const int fd : Fds)
                if (fd >= 0) ::close(fd);
        }
    } report;
    if (::pipe2(report.Fds, O_CLOEXEC | O_NONBLOCK) != 0) return StartCode(errno);
    setup.Report = report.Fds[1];
    THandle entry = 0;
    const int rc = StartChildProcess(
        [&](pid_t& Pid, int& PidFd) {
            const int error = CloneChild(setup, Pid, PidFd);
            ::close(std::exchange(report.Fds[1], -1));
            return error;
        },
        entry);
    if (rc != 0) return StartCode(rc);
    Process.Reset(entry);
    // The child has exec'd or ended, so what it reports is there already;
    // nothing is when the exec succeeded or the child was ended before. (A
    // process another thread forked meanwhile may hold the pipe open.)
    int error = 0;
    ssize_t n;
    while ((n = ::read(report.Fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == sizeof error) {
        Process.Reset();
        return ChildCode(error);
    }
    return 0;
}

// The program Name: a path when it holds "/", else sought in the absolute
// entries of PATH and then of Folders.
uint32_t FindProgram(const std::string& Name, const std::string& Folders, std::string& Path)
{
    if (Name.find('/') != std::string::npos) {
        Path = Name;
        return 0;
    }
    if (Name.empty() || Name.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
    const uint32_t code = SearchFolders(Name, EnvironmentValue("PATH") + ":" + Folders, Path);
    return code ? Failed(code, u"no program", Rtl::FromSystemName(Name), u" in the folders of PATH") : 0;
}

bool IsUrl(UnicodeStringView File) noexcept
{
    const size_t colon = File.find(u':');
    if (colon == UnicodeStringView::npos || colon < 2) return false;   // "C:" is a drive
    auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (!letter(File[0])) return false;
    for (size_t i = 1; i < colon; ++i)
        if (!letter(File[i]) && !(File[i] >= u'0' && File[i] <= u'9') && File[i] != u'+' && File[i] != u'-' &&
            File[i] != u'.')
            return false;
    return true;
}

// What xdg-open's exit status says, as its manual puts it.
UnicodeStringView OpenerStatusText(uint32_t Status) noexcept
{
    switch (Status) {
    case 1: return u"its command line was wrong";
    case 2: return u"the file does not exist";
    case 3: return u"no program to open it was found";
    case 4: return u"the action failed";
    default: return u"it failed";
    }
}

// Hands Target to xdg-open and waits, at most OpenerWaitMs or until
// CancelEvent is set, for its answer: a failure is the opener's. One that
// still runs then counts as opened: without a desktop, xdg-open runs the
// program it chose itself.
uint32_t OpenWithDesktop(const UnicodeString& Target, int Directory, THandle CancelEvent)
{
    std::string opener;
    if (const uint32_t code = SearchProgram(u"xdg-open", opener)) return code;
    THandleGuard process;
    if (const uint32_t code =
            Spawn(opener, {"xdg-open", Rtl::ToOsText(Target)}, Directory, {}, process, TStarted::stHelpers))
        return SpawnFailed(code, u"xdg-open");
    int index = -1;
    const THandle handles[] = {process.Get()};
    const Rtl::TWaitResult waited = WaitForMultipleHandles(handles, OpenerWaitMs, index, CancelEvent);
    if (waited == Rtl::TWaitResult::wrTimeout) return 0;
    if (waited == Rtl::TWaitResult::wrSignaled && index != 0)
        return Failed(ERROR_OPERATION_ABORTED, u"the wait for xdg-open to open", Target, u" ended: this program is ending");
    uint32_t status = 0;
    if (waited != Rtl::TWaitResult::wrSignaled || GetExitCodeProcess(process.Get(), status) != TExitCodeStatus::ecCode)
        return Failed(ERROR_INVALID_HANDLE, u"the end of xdg-open opening", Target, u" was not seen");
    if (status == 0) return 0;
    return Failed(status == 2 ? ERROR_FILE_NOT_FOUND : ERROR_NO_ASSOCIATION, u"xdg-open could not open", Target,
                  u": " + UnicodeString(OpenerStatusText(status)) + u" (exit status " + Rtl::IntToStr(status) + u")");
}

// Runs the program Path, named File, with Parameters in Directory.
uint32_t RunFile(const std::string& Path, UnicodeStringView File, UnicodeStringView Parameters, int Directory)
{
    std::vector<UnicodeString> args{UnicodeString(File)};
    AppendArguments(Parameters, 0, args);
    THandleGuard process;
    const std::optional<std::vector<std::string>> osArgs = OsArguments(args);
    if (const uint32_t code = osArgs ? Spawn(Path, *osArgs, Directory, {}, process) : ERROR_INVALID_PARAMETER)
        return SpawnFailed(code, File);
    return 0;
}

}  // namespace

uint32_t SearchFolders(const std::string& Name, const std::string& Folders, std::string& Path)
{
    for (size_t start = 0; start <= Folders.size();) {
        size_t end = Folders.find(':', start);
        if (end == std::string::npos) end = Folders.size();
        const std::string dir = Folders.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + Name;
            if (IsExecutableFile(candidate)) {
                Path = std::move(candidate);
                return 0;
            }
        }
        start = end + 1;
    }
    return ERROR_FILE_NOT_FOUND;
}

std::mutex& EnvironmentLock() noexcept
{
    static std::mutex Lock;
    return Lock;
}

std::string EnvironmentValue(const char* Name)
{
    std::lock_guard<std::mutex> lock(EnvironmentLock());
    const char* value = ::getenv(Name);
    return value ? value : "";
}

std::vector<UnicodeString> SplitCommandLine(UnicodeStringView CommandLine)
{
    std::vector<UnicodeString> args;
    size_t i = 0;
    SkipBlanks(CommandLine, i);
    if (i == CommandLine.size()) return args;
    UnicodeString program;
    for (bool quoted = false; i < CommandLine.size() && (quoted || !IsBlank(CommandLine[i])); ++i) {
        if (CommandLine[i] == u'"')
            quoted = !quoted;
        else
            program += CommandLine[i];
    }
    args.push_back(std::move(program));
    AppendArguments(CommandLine, i, args);
    return args;
}

std::vector<UnicodeString> SplitParameters(UnicodeStringView Parameters)
{
    std::vector<UnicodeString> args;
    AppendArguments(Parameters, 0, args);
    return args;
}

UnicodeString JoinParameters(const std::vector<UnicodeString>& Args)
{
    UnicodeString out;
    for (const UnicodeString& arg : Args) {
        if (!out.empty()) out += u' ';
        if (!arg.empty() && arg.find_first_of(u" \t\"") == UnicodeString::npos) {
            out += arg;   // backslashes are literal where no quote follows them
            continue;
        }
        out += u'"';
        size_t backslashes = 0;
        for (const char16_t c : arg) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote, this one or the closing one, are doubled.
            out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
            out += c;
            backslashes = 0;
        }
        out.append(backslashes * 2, u'\\');
        out += u'"';
    }
    return out;
}

uint32_t CreateProcess(UnicodeStringView ApplicationName, UnicodeStringView CommandLine,
                       UnicodeStringView CurrentDirectory, const TStartupHandles* Handles, TProcessInformation& Info)
{
    Rtl::ClearOSErrorDetail();
    std::vector<UnicodeString> args = SplitCommandLine(CommandLine);
    std::string program;
    if (!ApplicationName.empty()) {
        if (ApplicationName.find_first_of(u"/\\") != UnicodeStringView::npos) {
            if (const uint32_t code = Rtl::ToSystemName(ApplicationName, program))
                return Failed(code, u"the program", ApplicationName);
        } else {
            // A bare name is a program of PATH, never a file of the current folder.
            if (ApplicationName.find(u'\0') != UnicodeStringView::npos || !Rtl::IsOsText(ApplicationName)) return ERROR_INVALID_NAME;
            if (const uint32_t code = SearchProgram(ApplicationName, program)) return code;
        }
        if (CommandLine.empty()) args.assign(1, UnicodeString(ApplicationName));
    } else if (args.empty() || args[0].empty()) {
        return Rtl::SetOSErrorDetail(ERROR_FILE_NOT_FOUND, u"the command line names no program");
    } else if (args[0].find_first_of(u"/\\") != UnicodeString::npos) {
        if (const uint32_t code = Rtl::ToSystemName(args[0], program)) return Failed(code, u"the program", args[0]);
    } else {
        if (args[0].find(u'\0') != UnicodeString::npos || !Rtl::IsOsText(args[0])) return ERROR_INVALID_NAME;
        if (const uint32_t code = SearchProgram(args[0], program)) return code;
    }
    TDirectory directory;
    if (!CurrentDirectory.empty())
        if (const uint32_t code = MapDirectory(CurrentDirectory, directory))
            return Failed(code, u"the current directory", CurrentDirectory);
    // A handle that is none is the script's fault, not the program's.
    TChildStreams streams;
    if (const uint32_t code = StreamsOf(Handles, streams)) return code;
    THandleGuard process;
    const std::optional<std::vector<std::string>> osArgs = OsArguments(args);
    if (const uint32_t code = osArgs ? Spawn(program, *osArgs, directory.Fd, streams, process) : ERROR_INVALID_PARAMETER)
        return SpawnFailed(code, Rtl::FromSystemName(program));
    THandleGuard thread(DuplicateProcessHandle(process.Get()));
    if (!thread.Get()) return Rtl::Win32ErrorFromErrno(errno);
    Info.ProcessId = Info.ThreadId = static_cast<uint32_t>(ProcessIdOf(process.Get()));
    Info.Process = process.Release();
    Info.Thread = thread.Release();
    return 0;
}

uint32_t ShellExecute(UnicodeStringView File, UnicodeStringView Verb, UnicodeStringView Parameters,
                      UnicodeStringView Directory, THandle CancelEvent)
{
    Rtl::ClearOSErrorDetail();
    if (!Verb.empty() && !Rtl::SameText(Verb, u"open")) return Failed(ERROR_NO_ASSOCIATION, u"the verb", Verb);
    TDirectory directory;
    if (!Directory.empty())
        if (const uint32_t code = MapDirectory(Directory, directory)) return Failed(code, u"the directory", Directory);
    if (IsUrl(File)) return OpenWithDesktop(UnicodeString(File), directory.Fd, CancelEvent);
    // A program named without a path comes from PATH, as CreateProcess's
    // does, never from the current directory; a document may.
    const bool bare = !File.empty() && File.find_first_of(u"/\\") == UnicodeStringView::npos;
    std::string path;
    if (bare && Rtl::IsOsText(File) && File.find(u'\0') == UnicodeStringView::npos &&
        SearchPath(Rtl::ToOsText(File), path) == 0)
        return RunFile(path, File, Parameters, directory.Fd);
    if (const uint32_t code = Rtl::ToSystemName(File, path)) return Failed(code, u"the file", File);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Failed(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Rtl::Win32ErrorFromErrno(errno), u"the file", File);
    // Run only what is a program by its name and content, or what the script
    // gives parameters as it would a program's; a document handed over is
    // opened, whatever its mode bits.
    if (!IsExecutableFile(path) || (Parameters.empty() && !IsProgramFile(path))) {
        // Absolute, so that xdg-open finds it from Directory and never takes it for an option.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error) return Failed(Rtl::Win32ErrorFromErrno(error.value()), u"the file", File);
        return OpenWithDesktop(Rtl::FromSystemName(absolute.string()), directory.Fd, CancelEvent);
    }
    if (bare) return Failed(ERROR_FILE_NOT_FOUND, u"no program", File, u" in the folders of PATH");
    return RunFile(path, File, Parameters, directory.Fd);
}

uint32_t StartProgram(const std::vector<std::string>& Argv)
{
    Rtl::ClearOSErrorDetail();
    if (Argv.empty()) return Rtl::SetOSErrorDetail(ERROR_FILE_NOT_FOUND, u"the command line names no program");
    std::string program;
    if (const uint32_t code = FindProgram(Argv[0], {}, program)) return code;
    THandleGuard process;
    if (const uint32_t code = Spawn(program, Argv, -1, {}, process, TStarted::stHelpers))
        return SpawnFailed(code, Rtl::FromSystemName(Argv[0]));
    return 0;
}

uint32_t RunProgram(const std::vector<std::string>& Argv, const std::string& Folders, std::string* Output,
                    uint32_t& ExitCode, const TRunExtras* Extras)
{
    Rtl::ClearOSErrorDetail();
    if (Argv.empty()) return Rtl::SetOSErrorDetail(ERROR_FILE_NOT_FOUND, u"the command line names no program");
    const TRunExtras none;
    const TRunExtras& extras = Extras ? *Extras : none;
    if (!extras.Input.empty() && (!Output || extras.Input.size() > PIPE_BUF)) return ERROR_INVALID_PARAMETER;
    std::string program;
    if (const uint32_t code = FindProgram(Argv[0], Folders, program)) return code;
    THandleGuard process;
    int readEnd = -1;
    uint32_t code;
    if (Output) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Rtl::Win32ErrorFromErrno(errno);
        readEnd = fds[0];
        THandleGuard writeEnd(AddDescriptor(fds[1]));
        TStartupHandles handles;
        handles.Output = handles.Error = writeEnd.Get();
        // The input waits whole in a pipe of its own (it fits: at most
        // PIPE_BUF bytes), whose write end is closed before the start.
        THandleGuard input;
        if (!extras.Input.empty()) {
            int in[2];
            if (::pipe2(in, O_CLOEXEC) != 0) {
                ::close(readEnd);
                return Rtl::Win32ErrorFromErrno(errno);
            }
            input.Reset(AddDescriptor(in[0]));
            const ssize_t written = ::write(in[1], extras.Input.data(), extras.Input.size());
            const int error = errno;
            ::close(in[1]);
            if (written != static_cast<ssize_t>(extras.Input.size())) {
                ::close(readEnd);
                return Rtl::Win32ErrorFromErrno(written < 0 ? error : EIO);
            }
            handles.Input = input.Get();
        }
        TChildStreams streams;
        code = StreamsOf(&handles, streams);
        if (!code) code = Spawn(program, Argv, -1, streams, process, TStarted::stHelpers, extras.Environment);
    } else {
        code = Spawn(program, Argv, -1, {}, process, TStarted::stHelpers, extras.Environment);
    }
    if (code) {
        if (readEnd >= 0) ::close(readEnd);
        return SpawnFailed(code, Rtl::FromSystemName(Argv[0]));
    }
    if (readEnd >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (Output->size() < 65536) Output->append(buffer, static_cast<size_t>(n));
        }
        ::close(readEnd);
    }
    int index = -1;
    const THandle handles[] = {process.Get()};
    if (WaitForMultipleHandles(handles, Rtl::INFINITE, index) != Rtl::TWaitResult::wrSignaled ||
        GetExitCodeProcess(process.Get(), ExitCode) != TExitCodeStatus::ecCode)
        return Rtl::SetOSErrorDetail(ERROR_INVALID_HANDLE, u"the end of " + Rtl::FromSystemName(Argv[0]) + u" was not seen");
    return 0;
}

std::vector<TProcessEntry> ProcessSnapshot()
{
    std::vector<uint32_t> pids;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const unsigned long pid = std::strtoul(e->d_name, &end, 10);
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && *end == 0 && pid <= UINT32_MAX)
                pids.push_back(static_cast<uint32_t>(pid));
        }
        ::closedir(proc);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<TProcessEntry> entries;
    entries.reserve(pids.size());
    for (uint32_t pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid) + "/";
        char buf[PATH_MAX];
        std::string name;
        const ssize_t n = ::readlink((base + "exe").c_str(), buf, sizeof buf);
        if (n > 0) {
            std::string_view exe(buf, static_cast<size_t>(n));
            // A program replaced or removed while it runs is marked so by
            // the kernel; it is still the program of that name.
            constexpr std::string_view deleted = " (deleted)";
            if (exe.ends_with(deleted) && ::access(std::string(exe).c_str(), F_OK) != 0)
                exe.remove_suffix(deleted.size());
            name = exe.substr(exe.rfind('/') + 1);
        } else {
            const int fd = ::open((base + "comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;   // gone
            const ssize_t m = ::read(fd, buf, sizeof buf);
            ::close(fd);
            if (m <= 0) continue;
            name.assign(buf, static_cast<size_t>(m));
            if (!name.empty() && name.back() == '\n') name.pop_back();
        }
        UnicodeString exeFile = Rtl::FromSystemName(name);
        if (exeFile.size() > 260) exeFile.resize(260);
        entries.push_back({pid, std::move(exeFile)});
    }
    return entries;
}

}  // namespace Platform::Os
