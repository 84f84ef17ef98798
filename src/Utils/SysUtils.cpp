// Operating-system helpers over POSIX: passwd for the user name,
// /proc/self/exe and dladdr for module names, mkstemps for temporary files,
// plain reads for the file comparison, and spawned programs for shutdown.
#include "Utils/SysUtils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <utility>

#include "Platform/Os/ProcessCreation.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileNames.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"


namespace Utils {
namespace {

using Rtl::Char;

// Windows error numbers, used here because Rtl::CreateFile reports failures with them and because
// the exceptions below carry them as codes.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_BAD_NETPATH = 53;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr uint32_t ERROR_NONE_MAPPED = 1332;

// Builds the exception with a text given by the caller, for failures that have no errno value to
// describe them.
[[noreturn]] void RaiseOSError(uint32_t code, std::string_view text)
{
    Rtl::UnicodeString msg = u"System Error.  Code: " + Rtl::IntToStr(code) + u".\n" + Rtl::FromUtf8(text);
    throw Rtl::ERaise(new Rtl::EOSError(std::move(msg), code));
}

[[noreturn]] void RaiseErrno(int err) { RaiseOSErrorFromErrno(err); }

constexpr bool IsSeparator(Char c) noexcept { return c == u'/' || c == u'\\'; }

// Everything up to and including the last separator, or a leading "X:".
UnicodeString ExtractFilePath(UnicodeStringView path)
{
    // The scan runs from the end: "/opt/app/run" stops at 9 and gives "/opt/app/". A name without
    // a separator or drive gives an empty path.
    size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1])) --i;
    if (i == 0 && path.size() >= 2 && path[1] == u':') i = 2;
    return UnicodeString(path.substr(0, i));
}

std::string ReadSymbolicLink(const char* path)
{
    // The name was cut when it fills the buffer: enlarge and ask again.
    std::string buf(131, '\0');
    for (;;) {
        // readlink writes no terminator and reports no truncation, so the returned length is all
        // there is to go by. The buffer grows from 131 to 262, then 524 and so on.
        ssize_t n = ::readlink(path, buf.data(), buf.size());
        if (n < 0) RaiseErrno(errno);
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

// --- Names and paths ---------------------------------------------------------

UnicodeString GetCurrentUserName()
{
    // sysconf gives -1 when there is no fixed limit, in which case 1024 bytes are tried first.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(hint > 0 ? static_cast<size_t>(hint) : 1024, '\0');
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        // The strings that pw refers to live in buf, so the name is converted before buf goes out
        // of scope.
        int err = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit. Starting from 1024, the buffer doubles up to ten
        // times to reach 1 MiB; after that ERANGE is raised like any other error.
        if (err == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (err) RaiseErrno(err);
        // getpwuid_r returns 0 with a null result when the user has no entry, so this case needs
        // its own test.
        if (!found || !found->pw_name) RaiseOSError(ERROR_NONE_MAPPED, "No account name for the user identifier");
        return Rtl::FromUtf8(found->pw_name);
    }
}

UnicodeString GetModuleFileNameStr(Rtl::THandle Module)
{
    // Module 0 stands for the running program, which the proc link names directly.
    if (Module == 0) return Rtl::FromSystemName(ReadSymbolicLink("/proc/self/exe"));
    Dl_info info{};
    // dladdr looks up the loaded object that contains an address, so Module has to be such an
    // address. It returns 0 when no object matches.
    if (!::dladdr(reinterpret_cast<const void*>(Module), &info) || !info.dli_fname || !*info.dli_fname)
        RaiseOSError(ERROR_MOD_NOT_FOUND, "The specified module could not be found");
    // The program itself is listed under an empty or relative name.
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved)) return Rtl::FromSystemName(resolved);
    // When the name cannot be resolved it is returned as the loader lists it.
    return Rtl::FromSystemName(info.dli_fname);
}

UnicodeString GetApplicationFileName() { return GetModuleFileNameStr(0); }

UnicodeString GetApplicationPath()
{
    // Computed on the first call and kept for the life of the process. Initialization of a local
    // static is thread-safe, and if it throws, the next call tries again.
    static const UnicodeString path = ExtractFilePath(GetApplicationFileName());
    return path;
}

UnicodeString GetApplicationFilePath(UnicodeStringView FileName)
{
    // No separator is inserted: the application path already ends with one, so FileName should not
    // begin with one.
    return GetApplicationPath() + UnicodeString(FileName);
}

UnicodeString GetModuleRelativePath(Rtl::THandle Module, UnicodeStringView RelativeName)
{
    UnicodeString result = ExtractFilePath(GetModuleFileNameStr(Module)) + UnicodeString(RelativeName);
    // Drops a leading long-path prefix of four characters, so "\\?\C:\x" becomes "C:\x".
    if (result.size() >= 4 && result.compare(0, 4, u"\\\\?\\") == 0) result.erase(0, 4);
    return result;
}

// Gives the resolved TMPDIR, or /tmp when that is unset or empty, with a trailing slash. A path
// that does not resolve to a directory gives an empty result instead of an exception, which
// CreateTempFileName turns into an error.
UnicodeString GetTempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    char resolved[PATH_MAX];
    struct stat st{};
    if (!::realpath(dir, resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    std::string result = resolved;
    // The root directory already ends with a slash and must not get a second one.
    if (result.back() != '/') result += '/';
    return Rtl::FromSystemName(result);
}

// Creates the file as well as naming it. It is left behind empty and closed, so the caller has to
// delete it.
UnicodeString CreateTempFileName()
{
    UnicodeString dir = GetTempDirectory();
    if (dir.empty()) RaiseOSError(ERROR_PATH_NOT_FOUND, "The temporary directory cannot be found");
    std::string name;
    if (const uint32_t code = Rtl::ToSystemName(dir, name)) RaiseOSError(code);
    name += "tmpXXXXXX.tmp";
    // The 4 is the length of the ".tmp" suffix, and the six X characters must stand directly
    // before it. mkostemps replaces them in place, so name then holds the real file name.
    int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);   // exclusive creation, mode 0600
    if (fd < 0) RaiseErrno(errno);
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    return Rtl::FromSystemName(name);
}

// --- Path kinds --------------------------------------------------------------

namespace {

// The first four values are the column numbers of PathKindTable, so their order is fixed.
// ccInvalid has no column and must be replaced before the table is read.
enum CharClass : uint8_t { ccDot, ccSep, ccLetter, ccOther, ccInvalid };

CharClass Classify(Char c) noexcept
{
    switch (c) {
    case u'.': return ccDot;
    case u'\\': case u'/': return ccSep;
    case u'"': case u'*': case u':': case u'<': case u'>': case u'?': case u'|': return ccInvalid;
    default:
        // Only ASCII letters count as letters, as drive names and "UNC" need no others. Digits,
        // spaces and all non-ASCII characters are ccOther.
        return ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) ? ccLetter : ccOther;
    }
}

// One table entry: the state to enter and the flags that taking this transition adds to the
// result.
struct Step {
    int8_t Next;    // -1: the scan ends with pkInvalid
    uint8_t Flags;
};
constexpr Step X{-1, 0};

// Rows by state, columns dot, separator, letter, other. A character Windows
// refuses in names is an ordinary one here, but for ":" after a leading
// letter and "?" after "\\"; state 15 is handled before the table. A
// segment led by a dot ("a/.git") is a name like any other, and a leading
// delimiter before a dot ("/../x") makes no relative name.
constexpr Step PathKindTable[19][4] = {
    /* 0  start          */ {{1, 4}, {2, 0}, {3, 0}, {4, 0}},
    /* 1  "."            */ {{5, 0}, {6, 70}, {11, 6}, {11, 6}},
    /* 2  "\"            */ {{9, 64}, {8, 0}, {11, 0}, {11, 0}},
    /* 3  letter         */ {{11, 6}, {12, 6}, {11, 6}, {11, 6}},
    /* 4  other          */ {{11, 6}, {12, 6}, {11, 6}, {11, 6}},
    /* 5  ".."           */ {{11, 6}, {6, 70}, {11, 6}, {11, 6}},
    /* 6  separator      */ {{9, 0}, {6, 0}, {11, 0}, {11, 0}},
    /* 7  (unused)       */ {X, X, X, X},
    /* 8  "\\"           */ {{18, 0}, {8, 0}, {14, 8}, {14, 8}},
    /* 9  "." segment    */ {{10, 0}, {12, 0}, {11, 0}, {11, 0}},
    /* 10 ".." segment   */ {{11, 0}, {12, 64}, {11, 0}, {11, 0}},
    /* 11 in a name      */ {{11, 0}, {12, 0}, {11, 0}, {11, 0}},
    /* 12 after sep      */ {{9, 0}, {12, 0}, {11, 0}, {11, 0}},
    /* 13 "\\?"          */ {X, {15, 128}, X, X},
    /* 14 server name    */ {X, {6, 1}, {14, 0}, {14, 0}},
    /* 15 "\\?\" (below) */ {X, X, X, X},
    /* 16 "X:"           */ {{1, 66}, {12, 1}, {11, 2}, {11, 2}},
    /* 17 "\\?\UNC\"     */ {X, {17, 0}, {14, 0}, {14, 0}},
    /* 18 "\\."          */ {X, {6, 16}, X, X},
};

}  // namespace

// Runs a state machine over the path and gathers flags on the way. "\\srv\x" passes through states
// 0, 2, 8, 14, 6 and 11. An empty path runs no step. The final answer on relative or not comes
// from Rtl::IsRelativeName, which overrides the flag gathered from the table.
uint8_t GetPathKind(UnicodeStringView Path) noexcept
{
    int state = 0;
    int uncMatched = 0;   // letters of "UNC" matched in state 15
    uint8_t flags = 0;
    for (Char c : Path) {
        CharClass cc = Classify(c);
        // State 15 needs a count of matched letters, which a table row cannot hold. "\\?\UNC\srv"
        // enters it after the fourth character, counts U, N and C, and leaves at the next
        // separator for state 17.
        if (state == 15) {
            switch (cc) {
            case ccDot: return pkInvalid;
            case ccInvalid: case ccOther: state = 4; break;
            case ccSep:
                // Further separators before the first letter are skipped; one after only "U" or
                // "UN" makes the path invalid.
                if (uncMatched == 0) break;
                if (uncMatched < 3) return pkInvalid;
                state = 17;
                flags |= pkNetwork;
                break;
            case ccLetter:
                // The count is tested first so that the literal is not indexed past its letters.
                if (uncMatched < 3 && Rtl::AsciiUpper(c) == u"UNC"[uncMatched])
                    ++uncMatched;
                else
                    state = uncMatched == 0 ? 3 : 11;
                break;
            }
            continue;
        }
        if (cc == ccInvalid) {
            // A colon matters only directly after a single leading letter, and "?" only directly
            // after two leading separators. Anywhere else they are treated as ordinary name
            // characters.
            if (state == 3 && c == u':') { state = 16; continue; }
            if (state == 8 && c == u'?') { state = 13; continue; }
            cc = ccOther;
        }
        Step s = PathKindTable[state][cc];
        // Reached, for example, when "\\?" is followed by something other than a separator.
        if (s.Next < 0) return pkInvalid;
        state = s.Next;
        flags |= s.Flags;
        if (state == 15) uncMatched = 0;
    }
    // On Linux a name is relative unless a delimiter (or a drive, which the
    // file layer refuses) leads it: a lone letter is no drive, and "/.." is
    // rooted.
    if (Rtl::IsRelativeName(Path)) return flags | pkCurrentDir | pkRelative;
    // The table may have set the relative flag for a path that is rooted on this system, so it is
    // cleared here.
    return flags & ~pkRelative;
}

UnicodeString ExpandRelativePath(UnicodeStringView Base, UnicodeStringView Path)
{
    // The parts are joined as they are, so Base must end with a separator: "/opt/app" and "a.txt"
    // would give "/opt/appa.txt".
    if (GetPathKind(Path) & pkRelative) return UnicodeString(Base) + UnicodeString(Path);
    return UnicodeString(Path);
}

UnicodeString AddLongPathPrefix(UnicodeStringView Path)
{
    // A network name loses its two leading separators: "\\srv\share" becomes "\\?\UNC\srv\share".
    // Path has to come without the prefix, since it would be added again.
    if (Path.size() > 2 && IsSeparator(Path[0]) && IsSeparator(Path[1]))
        return u"\\\\?\\UNC\\" + UnicodeString(Path.substr(2));
    return u"\\\\?\\" + UnicodeString(Path);
}

// --- File comparison -----------------------------------------------------------

uint32_t CompareFilesBufferSize(uint64_t FileSize) noexcept
{
    // A file of up to 64 KiB is read in one piece. Above that a sixteenth is rounded up to whole
    // blocks: 20000000 bytes give 1250000, then 20 blocks or 1310720 bytes. From 160 MiB on the
    // limit of 10 MiB applies.
    constexpr uint64_t Block = 64 * 1024;
    constexpr uint64_t Max = 10 * 1024 * 1024;
    if (FileSize <= Block) return static_cast<uint32_t>(FileSize);
    if (FileSize >= (uint64_t{1} << 32)) return static_cast<uint32_t>(Max);
    uint64_t sixteenth = (FileSize + 15) / 16;
    uint64_t rounded = (sixteenth + Block - 1) / Block * Block;
    return static_cast<uint32_t>(rounded < Max ? rounded : Max);
}

namespace {

// Opens for reading, for the whole content: false when the file does not
// exist; a folder, device or FIFO raises 5.
bool OpenForCompare(UnicodeStringView name, Rtl::TFileHandle& f)
{
    const uint32_t code =
        Rtl::CreateFile(name, Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ, Rtl::OPEN_EXISTING, 0, f, Rtl::FILE_FLAG_WHOLE_CONTENT);
    // A name the mapping refuses (a share not mounted, a drive, a character
    // no name holds) counts as a file that does not exist.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH ||
        code == ERROR_INVALID_NAME)
        return false;
    // Other failures, such as a refused access, are raised so that they are not mistaken for a
    // missing file.
    if (code != 0) Rtl::RaiseOSError(code, name);
    ::posix_fadvise(f.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

// Fills up to size bytes; fewer only at the end of the file.
size_t ReadFull(const Rtl::TFileHandle& f, char* buf, size_t size)
{
    size_t done = 0;
    // read may return fewer bytes than asked for before the end. Without the loop, two equal files
    // delivered in different portions would look different to CompareFiles.
    while (done < size) {
        ssize_t n = ::read(f.Fd(), buf + done, size - done);
        if (n < 0) {
            // A signal interrupted the call before any byte was read, so it is simply repeated.
            if (errno == EINTR) continue;
            RaiseErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

TCompareFileResult CompareFiles(UnicodeStringView Source, UnicodeStringView Target)
{
    Rtl::TFileHandle source, target;
    // Both files are opened before anything is decided, so that the case of both missing can be
    // told from one missing.
    bool haveSource = OpenForCompare(Source, source);
    bool haveTarget = OpenForCompare(Target, target);
    if (!haveSource && !haveTarget) return cfTargetAndSourceNotFound;
    if (!haveSource) return cfSourceNotFound;
    if (!haveTarget) return cfTargetNotFound;

    // Sizes the system vouches for settle a difference unread; a pseudo-file
    // claims no size, so its content is compared to its end.
    const uint64_t sourceSize = static_cast<uint64_t>(source.ContentSize());
    const uint64_t targetSize = static_cast<uint64_t>(target.ContentSize());
    const bool sizesKnown = source.ContentSizeKnown() && target.ContentSizeKnown();
    if (sizesKnown && sourceSize != targetSize) return cfDifferent;
    // This also keeps the buffer size above 0. With an empty buffer every read would count as full
    // and the loop below would not end.
    if (sizesKnown && sourceSize == 0) return cfEqual;

    constexpr size_t UnknownSizeBuffer = 64 * 1024;
    size_t bufSize = CompareFilesBufferSize(std::max(sourceSize, targetSize));
    // A file of unknown size may report 0, which would give an empty buffer.
    if (!sizesKnown) bufSize = std::max(bufSize, UnknownSizeBuffer);
    std::unique_ptr<char[]> a(new char[bufSize]), b(new char[bufSize]);
    for (;;) {
        const size_t na = ReadFull(source, a.get(), bufSize);
        const size_t nb = ReadFull(target, b.get(), bufSize);
        if (na != nb) return cfDifferent;
        if (std::memcmp(a.get(), b.get(), na) != 0) return cfDifferent;
        // A short read happens only at the end of a file. Two files of 40000 bytes fill their
        // 40000-byte buffers on the first pass, and the second pass reads 0 bytes from both and
        // ends here.
        if (na < bufSize) return cfEqual;   // both at their end
    }
}

// --- File version ----------------------------------------------------------------

#ifndef TL_VERSION
#define TL_VERSION "0.0.0.0"
#endif

namespace {

// "major.minor.release.build", missing parts 0; anything malformed gives 0.
constexpr uint64_t ParseVersion(std::string_view s) noexcept
{
    uint64_t result = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
        uint32_t word = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            word = word * 10 + static_cast<uint32_t>(s[i] - '0');
            // Checked after each digit, so word never exceeds 655359 and cannot overflow however
            // long the number is.
            if (word > 0xFFFF) return 0;
            ++i;
        }
        // The parts fill the result from the top, with shifts of 48, 32, 16 and 0, so versions
        // compare correctly as plain integers.
        result |= uint64_t{word} << (48 - 16 * parts);
        ++parts;
        // Ending early leaves the remaining parts 0, as for "7.1".
        if (i == s.size()) break;
        if (s[i] != '.') return 0;
        ++i;
    }
    // A fifth part leaves i short of the end and gives 0.
    return i == s.size() ? result : 0;
}

static_assert(ParseVersion("1.2.3.4") == 0x0001000200030004u);
static_assert(ParseVersion("7.1") == 0x0007000100000000u);
static_assert(ParseVersion("1.x") == 0 && ParseVersion("70000.0.0.0") == 0 && ParseVersion("1.2.3.4.5") == 0);

}  // namespace

// The number comes from the TL_VERSION macro at build time; no file is read.
uint64_t GetFileVersion() noexcept { return ParseVersion(TL_VERSION); }

UnicodeString FormatFileVersion(UnicodeStringView Fmt)
{
    uint64_t v = GetFileVersion();
    auto word = [v](int i) { return static_cast<int32_t>((v >> (48 - 16 * i)) & 0xFFFF); };
    return Rtl::Format(Fmt, {word(0), word(1), word(2), word(3)});
}

// --- Shutdown -------------------------------------------------------------------

namespace {

int SpawnAndWait(const std::vector<std::string>& argv)
{
    uint32_t status = 0;
    // When the program could not be run, status is still 0, so -1 is returned to keep that from
    // passing for success.
    return Platform::Os::RunProgram(argv, {}, nullptr, status) == 0 ? static_cast<int>(status) : -1;
}

// Asks the login manager over D-Bus first and falls back to systemctl when that call fails. All
// commands go through FRunner, which returns 0 for success, so the class itself starts no process.
class TSystemShutdownBackend : public IShutdownBackend {
public:
    explicit TSystemShutdownBackend(TCommandRunner runner) : FRunner(std::move(runner)) {}

    void Shutdown(const UnicodeString& Message, uint32_t Timeout, bool ForceAppsClosed) override
    {
        // The common start of each call. Interactive authorization is turned off so that a missing
        // privilege fails instead of waiting for a password.
        const std::vector<std::string> busctl = {"busctl", "--allow-interactive-authorization=no", "call",
                                                 "org.freedesktop.login1", "/org/freedesktop/login1",
                                                 "org.freedesktop.login1.Manager"};
        // Appends the method, its D-Bus signature and the arguments. The signature "b" is a
        // boolean, "sb" a string and a boolean, "st" a string and an unsigned 64-bit number.
        auto call = [&](std::initializer_list<std::string> tail) {
            std::vector<std::string> argv = busctl;
            argv.insert(argv.end(), tail);
            return FRunner(argv);
        };
        // Sent before the shutdown request, so the text is in place when the shutdown is
        // announced.
        if (!Message.empty()) call({"SetWallMessage", "sb", Rtl::ToUtf8(Message), "true"});   // best effort
        int rc;
        if (Timeout == 0) {
            rc = call({"PowerOff", "b", "false"});
        } else {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            // ScheduleShutdown expects a point in time in microseconds since the epoch, not a
            // delay, so a Timeout of 30 adds 30000000 to the current time. Timeout is widened
            // first because from 4295 seconds on the product no longer fits in 32 bits.
            uint64_t usec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u +
                            uint64_t{Timeout} * 1000000u;
            rc = call({"ScheduleShutdown", "st", "poweroff", std::to_string(usec)});
        }
        if (rc == 0) return;
        std::vector<std::string> argv = {"systemctl", "--no-ask-password", "poweroff"};
        // Lets systemctl proceed although programs hold inhibitor locks.
        if (ForceAppsClosed) argv.push_back("--check-inhibitors=no");
        if (FRunner(argv) == 0) return;
        // The exit statuses do not tell why both routes failed, so a single error stands for all
        // causes.
        RaiseOSError(ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client");
    }

private:
    TCommandRunner FRunner;
};

// Guards the pointer below, not the calls made on the backend.
std::mutex ShutdownLock;
std::shared_ptr<IShutdownBackend> ShutdownBackend;   // empty: the system backend

}  // namespace

std::shared_ptr<IShutdownBackend> CreateSystemShutdownBackend(TCommandRunner Runner)
{
    // An empty runner is replaced by SpawnAndWait, which starts real processes.
    return std::make_shared<TSystemShutdownBackend>(Runner ? std::move(Runner) : TCommandRunner(SpawnAndWait));
}

std::shared_ptr<IShutdownBackend> SetShutdownBackend(std::shared_ptr<IShutdownBackend> Backend)
{
    std::lock_guard g(ShutdownLock);
    // The previous backend is returned so that the caller can put it back later. Passing null
    // returns to the system backend.
    return std::exchange(ShutdownBackend, std::move(Backend));
}

void ShutdownWindows(const UnicodeString& Message, uint32_t Timeout, bool ForceAppsClosed)
{
    std::shared_ptr<IShutdownBackend> backend;
    {
        std::lock_guard g(ShutdownLock);
        // The pointer is copied under the lock and used after its release. The copy keeps the
        // backend alive if another thread replaces it meanwhile, and a slow shutdown blocks no
        // caller of SetShutdownBackend.
        backend = ShutdownBackend;
    }
    if (!backend) backend = CreateSystemShutdownBackend();
    backend->Shutdown(Message, Timeout, ForceAppsClosed);
}

// --- Reference holders -------------------------------------------------------------

namespace {

template <class I>
void TakeRefInto(TInterfaceRefBlock<I>*& head, I* intf)
{
    // Null is ignored. The same interface may be taken more than once, and each time adds a
    // reference that is released separately.
    if (!intf) return;
    // Only the head block has free slots. A full head is pushed down behind a new one, so the list
    // runs from newest to oldest.
    if (!head || head->RecCount >= InterfaceRefBlockSize) {
        auto* block = new TInterfaceRefBlock<I>{};
        block->RecNext = head;
        head = block;
    }
    intf->_AddRef();
    head->RecInterfaces[head->RecCount++] = intf;
}

// Blocks newest to oldest, slots in the given order; then the blocks are freed.
template <class I>
void ReleaseAll(TInterfaceRefBlock<I>*& head, bool lastSlotFirst) noexcept
{
    // Every reference is released before the first block is freed. With three entries and
    // lastSlotFirst, k = 0 picks slot 2.
    for (auto* block = head; block; block = block->RecNext)
        for (int32_t k = 0; k < block->RecCount; ++k)
            block->RecInterfaces[lastSlotFirst ? block->RecCount - 1 - k : k]->_Release();
    while (head) delete std::exchange(head, head->RecNext);
}

}  // namespace

// Within a block the references are released in the order they were taken, but the newest block
// comes first.
TReferenceTaker::~TReferenceTaker() { ReleaseAll(FInterfaceRefHead, false); }

void TReferenceTaker::TakeRef(Rtl::IInterface* Intf) { TakeRefInto(FInterfaceRefHead, Intf); }

TReleaseReferenceContainer::~TReleaseReferenceContainer()
{
    // A failing ReleaseReferences must not stop the others nor escape a destructor.
    for (auto* block = FInterfaceRefHead; block; block = block->RecNext)
        for (int32_t i = block->RecCount - 1; i >= 0; --i) {
            try {
                // This pass runs while the container still holds all its references, so none of
                // the objects loses the container's reference before ReleaseReferences has been
                // called on each of them.
                block->RecInterfaces[i]->ReleaseReferences();
            } catch (...) {
            }
        }
    // Only now are the references dropped, last taken first, the same order as in the pass above.
    ReleaseAll(FInterfaceRefHead, true);
}

void TReleaseReferenceContainer::TakeRef(IReleaseReferences* Intf) { TakeRefInto(FInterfaceRefHead, Intf); }

}  // namespace Utils
