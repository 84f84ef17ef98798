// Operating-system helpers: path kinds, temporary files, file comparison,
// module names, shutdown through fakes, and the reference holders.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Utils/SysUtils.h"
#include "support/Raised.h"
#include "support/ReadFile.h"

using namespace Utils;
using Rtl::FromUtf8;
using Rtl::ToUtf8;
using Rtl::UnicodeString;
namespace fs = std::filesystem;

namespace {

// Runs f and returns the code of the EOSError it raises. Another raised object gives 0xFFFFFFFF,
// and no exception gives 0 with a recorded failure, so neither passes for an expected code. C++
// exceptions other than ERaise go through to the test.
uint32_t OSErrorCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        // ERaise carries the raised object; As gives null when that object is of another class.
        auto* os = e.As<Rtl::EOSError>();
        return os ? os->ErrorCode : 0xFFFFFFFFu;
    }
    ADD_FAILURE() << "no EOSError raised";
    return 0;
}

// The Windows classification, but that on Linux every name not led by a
// delimiter or a drive is relative (6 with the current-directory flag), a
// lone letter and a dot-led segment included, and a character Windows
// refuses in names is an ordinary one.
TEST(PathKind, Table)
{
    struct Row { const char16_t* Path; int Kind; } rows[] = {
        {u"", 0}, {u"x", 6}, {u"abc", 6}, {u"C:\\dir\\file.txt", 1}, {u"C:file", 2}, {u"C:", 0},
        {u"\\x", 0}, {u".\\x", 70}, {u"..\\x", 70}, {u"a\\..\\b", 70}, {u"\\\\server\\share", 9},
        {u"\\\\?\\C:\\x", 129}, {u"\\\\?\\UNC\\srv\\sh", 137}, {u"\\\\?\\unc\\srv\\sh", 137},
        {u"\\\\?\\UN\\x", 32}, {u"\\\\?\\.x", 32}, {u"\\\\.\\pipe", 16}, {u"a*b", 6}, {u"a\\.b", 6},
        {u"C:\\a<b", 1}, {u"1abc", 6}, {u"\u00e9t\u00e9", 6}, {u"\u00e9", 6}, {u".", 6}, {u".git", 6},
        // "/" is a separator exactly as "\"
        {u"/etc/x", 0}, {u"//srv/sh", 9}, {u"./x", 70}, {u"../x", 70}, {u"C:/dir", 1},
        {u"//?/UNC/srv/sh", 137}, {u"//./pipe", 16}, {u"a/./b", 6}, {u"a/.b", 6}, {u"dir/file", 6},
        {u"d/.git", 6}, {u"/../x", 64}, {u"/.x", 64}, {u"\\..\\x", 64},
    };
    for (const Row& r : rows) EXPECT_EQ(GetPathKind(r.Path), r.Kind) << ToUtf8(r.Path);
}

TEST(PathKind, ExpandRelativePath)
{
    // A relative path is appended to the base, and a rooted path, a share, a drive or an empty
    // path comes back unchanged. The bases here end in a delimiter, so joining is plain
    // concatenation. Dot segments are kept as written: ./x gives /base/./x, not /base/x.
    struct Row { const char16_t *Base, *Path, *Result; } rows[] = {
        {u"C:\\base\\", u"xy", u"C:\\base\\xy"},
        {u"C:\\base\\", u"sub\\f.txt", u"C:\\base\\sub\\f.txt"},
        {u"C:\\base\\", u"D:\\f.txt", u"D:\\f.txt"},      // a drive is never joined
        {u"C:\\base\\", u"x", u"C:\\base\\x"},            // a lone letter is a name
        {u"C:\\base\\", u"a*b", u"C:\\base\\a*b"},
        {u"C:\\base\\", u"", u""},
        {u"/base/", u"/etc/x", u"/etc/x"},
        {u"/base/", u"//srv/sh", u"//srv/sh"},
        {u"/base/", u"./x", u"/base/./x"},
        {u"/base/", u"sub/file", u"/base/sub/file"},
        {u"/base/", u"a", u"/base/a"},
        {u"/base/", u".git", u"/base/.git"},
        {u"/base/", u"d/.git", u"/base/d/.git"},
        {u"/base/", u"/../x", u"/../x"},                         // rooted
        {u"/base/", u"\\x", u"\\x"},
    };
    for (const Row& r : rows) EXPECT_EQ(ExpandRelativePath(r.Base, r.Path), r.Result) << ToUtf8(r.Path);
}

TEST(PathKind, AddLongPathPrefix)
{
    // For a share the prefix replaces the two leading delimiters, so \\srv becomes \\?\UNC\srv.
    // Two delimiters with no server behind them are no share and stay whole after \\?\. Slashes
    // further on in the path are not converted.
    struct Row { const char16_t *Path, *Result; } rows[] = {
        {u"\\\\srv\\share\\f", u"\\\\?\\UNC\\srv\\share\\f"},
        {u"C:\\f", u"\\\\?\\C:\\f"},
        {u"\\\\", u"\\\\?\\\\\\"},
        {u"//srv/sh", u"\\\\?\\UNC\\srv/sh"},
        {u"/etc/x", u"\\\\?\\/etc/x"},
    };
    for (const Row& r : rows) EXPECT_EQ(AddLongPathPrefix(r.Path), r.Result) << ToUtf8(r.Path);
    // The file commands take the prefixed name for the same file.
    std::string name;
    // Zero means success here; the name comes back through the second argument.
    EXPECT_EQ(Rtl::ToSystemName(AddLongPathPrefix(u"/etc/x"), name), 0u);
    EXPECT_EQ(name, "/etc/x");
}

TEST(PathKind, OSErrorsCarryWin32CodesAndTexts)
{
    struct Row { int Errno; uint32_t Code; const char* Text; } rows[] = {
        {ENOENT, 2, "The system cannot find the file specified."},
        {ENOTDIR, 3, "The system cannot find the path specified."},
        {EACCES, 5, "Access is denied."},
        {EEXIST, 80, "The file exists."},
        {EROFS, 19, "The media is write protected."},
    };
    for (const Row& r : rows) {
        try {
            // This call must not return; the line after it runs only if it did.
            RaiseOSErrorFromErrno(r.Errno);
            ADD_FAILURE() << "no exception";
        } catch (const Rtl::ERaise& e) {
            auto* os = e.As<Rtl::EOSError>();
            ASSERT_NE(os, nullptr);
            // The code is checked apart from the text, since callers branch on the code while the
            // text is only derived from it.
            EXPECT_EQ(os->ErrorCode, r.Code);
            EXPECT_EQ(ToUtf8(os->Message()), "System Error.  Code: " + std::to_string(r.Code) + ".\n" + r.Text);
        }
    }
    // EPROTO has no close Win32 counterpart and gives 31, the general failure.
    EXPECT_EQ(Win32ErrorFromErrno(EPROTO), 31u);
}

TEST(PathKind, ACauseLeftForACodeReachesOnlyThatCodesError)
{
    // Raises an error for the code and returns its message without the cause. The cause is read
    // from LastCause afterwards, so message must run first in each pair of checks.
    const auto message = [](uint32_t Code) {
        try {
            Rtl::RaiseOSErrorWithDetail(Code);
        } catch (const Rtl::ERaise& e) {
            return ToUtf8(TestSupport::NoteMessage(*e.AsException()));
        }
        return std::string();
    };
    // The code is handed back, so a caller can leave the cause and pass the code on in one
    // expression.
    EXPECT_EQ(Rtl::SetOSErrorDetail(1722, u"no system bus at unix:path=/x"), 1722u);
    EXPECT_EQ(message(1722), "System Error.  Code: 1722.\nThe RPC server is unavailable.");
    EXPECT_EQ(TestSupport::LastCause(), "no system bus at unix:path=/x");
    // Taken with the failure: the next one of the code has none.
    EXPECT_EQ(message(1722), "System Error.  Code: 1722.\nThe RPC server is unavailable.");
    EXPECT_EQ(TestSupport::LastCause(), "");
    // Left for another code, it is dropped.
    Rtl::SetOSErrorDetail(1722, u"no system bus at unix:path=/x");
    // Raising code 5 discards the cause left for 1722, so the later 1722 must not report it: a
    // stale cause would explain the wrong failure.
    EXPECT_EQ(message(5), "System Error.  Code: 5.\nAccess is denied.");
    EXPECT_EQ(TestSupport::LastCause(), "");
    EXPECT_EQ(message(1722), "System Error.  Code: 1722.\nThe RPC server is unavailable.");
    EXPECT_EQ(TestSupport::LastCause(), "");
}

// A private directory, also installed as TMPDIR while the test runs.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tl-sysutils-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        // The flag keeps an unset variable apart from an empty one, so that TearDown can restore
        // either state exactly.
        if (const char* old = std::getenv("TMPDIR")) OldTmp = old, HadTmp = true;
        ::setenv("TMPDIR", Dir.c_str(), 1);
    }
    void TearDown() override
    {
        // The variable is process-wide; left as it is, it would point later tests to a directory
        // that is about to be removed.
        if (HadTmp) ::setenv("TMPDIR", OldTmp.c_str(), 1); else ::unsetenv("TMPDIR");
        fs::remove_all(Dir);
    }
    UnicodeString Write(const std::string& name, const std::string& content)
    {
        // The stream is a temporary, closed at the end of this statement, so the content is
        // complete before the name is returned. Binary mode keeps the bytes as given.
        std::ofstream(Dir + "/" + name, std::ios::binary) << content;
        return FromUtf8(Dir + "/" + name);
    }
    // Only builds the name and creates nothing, which the tests use for files that must be
    // missing.
    UnicodeString Path(const std::string& name) { return FromUtf8(Dir + "/" + name); }

    std::string Dir, OldTmp;
    bool HadTmp = false;
};

using TempFiles = TempDirTest;

TEST_F(TempFiles, TempDirectoryAndFile)
{
    // The expected value is the canonical path, with symbolic links resolved, and a closing slash.
    EXPECT_EQ(GetTempDirectory(), FromUtf8(fs::canonical(Dir).string() + "/"));

    // Both names are asked for before either file is removed, so they must differ. The loop below
    // shows that the call creates the file and does not merely choose a name.
    UnicodeString a = CreateTempFileName(), b = CreateTempFileName();
    EXPECT_NE(a, b);
    for (const UnicodeString& name : {a, b}) {
        EXPECT_TRUE(Rtl::StartsStr(GetTempDirectory() + u"tmp", name)) << ToUtf8(name);
        EXPECT_TRUE(Rtl::EndsStr(u".tmp", name));
        struct stat st{};
        ASSERT_EQ(::stat(ToUtf8(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        // Only the owner may read or write the file, as temporary directories are often shared.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    ::setenv("TMPDIR", (Dir + "/missing").c_str(), 1);
    // A missing directory gives an empty string here, whereas creating a file in it raises code 3,
    // path not found.
    EXPECT_EQ(GetTempDirectory(), u"");
    EXPECT_EQ(OSErrorCode([] { CreateTempFileName(); }), 3u);
}

using CompareFilesTest = TempDirTest;

TEST_F(CompareFilesTest, Results)
{
    // Larger than one 64 KiB read, so the comparison has to go through several blocks.
    std::string big(300 * 1024, '\0');
    // The second term shifts the pattern every 251 bytes. With i * 7 alone the content would
    // repeat every 256 bytes, and comparing the wrong block could go unnoticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    std::string bigLast = big;
    // Flips one bit of the last byte: the sizes stay equal, and only a comparison that reads to
    // the very end sees the difference.
    bigLast.back() ^= 1;

    UnicodeString empty1 = Write("e1", ""), empty2 = Write("e2", "");
    UnicodeString shortF = Write("s", "abc"), longF = Write("l", "abcd");
    UnicodeString big1 = Write("b1", big), big2 = Write("b2", big), big3 = Write("b3", bigLast);
    UnicodeString missing = Path("none"), missingDir = Path("nodir/none");

    // A missing file or directory is a result and not an error, with a value of its own for
    // source, target or both. The files abc and abcd agree up to the end of the shorter one, so
    // the length has to count too.
    struct Row { UnicodeString Source, Target; TCompareFileResult Result; } rows[] = {
        {missing, missingDir, cfTargetAndSourceNotFound},
        {missing, shortF, cfSourceNotFound},
        {shortF, missingDir, cfTargetNotFound},
        {empty1, empty2, cfEqual},
        {shortF, longF, cfDifferent},
        {big1, big2, cfEqual},
        {big1, big3, cfDifferent},
        {Write("x1", "abcdefgh"), Write("x2", "abcdefgX"), cfDifferent},
        // The kernel's pseudo-files claim no size: their content tells.
        {u"/proc/version", Write("v", TestSupport::ReadFile("/proc/version")), cfEqual},
        {u"/proc/version", Write("v2", TestSupport::ReadFile("/proc/version") + "!"), cfDifferent},
        {u"/proc/version", u"/proc/self/cmdline", cfDifferent},
        {u"/proc/version", empty1, cfDifferent},
        // A share or drive name never reaches the local file it would map to.
        {u"/" + shortF, shortF, cfSourceNotFound},
        {shortF, u"\\\\?\\UNC" + shortF, cfTargetNotFound},
        {u"C:" + shortF, u"c:" + shortF, cfTargetAndSourceNotFound},
        {shortF, shortF + UnicodeString(1, char16_t(0xD800)), cfTargetNotFound},   // no name holds it
    };
    for (const Row& r : rows) EXPECT_EQ(CompareFiles(r.Source, r.Target), r.Result) << ToUtf8(r.Target);

    // A directory exists but cannot be compared, so it raises access denied instead of returning a
    // result.
    EXPECT_EQ(OSErrorCode([&] { CompareFiles(FromUtf8(Dir), shortF); }), 5u);
    // A FIFO would never end (nor open without a writer), a device neither.
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    // The link leads to a device, so the kind of its target must decide, not that of the link.
    ASSERT_EQ(::symlink("/dev/zero", (Dir + "/zero").c_str()), 0);
    for (const char* special : {"fifo", "zero"})
        EXPECT_EQ(OSErrorCode([&] { CompareFiles(empty1, Path(special)); }), 5u) << special;
}

TEST(CompareFilesBuffer, Sizes)
{
    constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
    // The buffer is a sixteenth of the size, rounded up to a multiple of 64 KiB and limited to 10
    // MiB; a file below 64 KiB gets its own size. For 100 MiB that is 6.25 MiB = 6553600, for 200
    // MiB the limit cuts 12.5 MiB to 10. The last size does not fit 32 bits, so it must not be
    // shortened on the way.
    struct Row { uint64_t Size; uint32_t Buffer; } rows[] = {
        {1, 1}, {64 * KiB, 64 * KiB}, {64 * KiB + 1, 64 * KiB}, {16 * 64 * KiB + 1, 128 * KiB},
        {100 * MiB, 6553600}, {200 * MiB, 10 * MiB}, {(uint64_t{1} << 32) - 1, 10 * MiB}, {uint64_t{1} << 40, 10 * MiB},
    };
    for (const Row& r : rows) EXPECT_EQ(CompareFilesBufferSize(r.Size), r.Buffer) << r.Size;
}

TEST(Modules, NamesAndPaths)
{
    // This link names the running program whatever the current directory or the first argument is.
    UnicodeString exe = FromUtf8(fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(GetApplicationFileName(), exe);
    UnicodeString dir = GetApplicationPath();
    ASSERT_FALSE(dir.empty());
    // The closing slash is part of the result, so a file name can be appended directly, as the
    // checks below do.
    EXPECT_EQ(dir.back(), u'/');
    EXPECT_EQ(dir + FromUtf8(fs::path(ToUtf8(exe)).filename().string()), exe);
    EXPECT_EQ(GetApplicationFilePath(u"x.ini"), dir + u"x.ini");
    // Handle 0 stands for the program itself.
    EXPECT_EQ(GetModuleRelativePath(0, u"data/y"), dir + u"data/y");

    // Any address inside a shared object names it (libc's own getpid, not
    // the program's entry for it: the program is not position independent).
    UnicodeString libc = GetModuleFileNameStr(reinterpret_cast<Rtl::THandle>(::dlsym(RTLD_NEXT, "getpid")));
    EXPECT_NE(libc.find(u"libc"), UnicodeString::npos) << ToUtf8(libc);
    // No module is loaded at address 16, which gives 126, module not found.
    EXPECT_EQ(OSErrorCode([] { GetModuleFileNameStr(16); }), 126u);
}

TEST(Modules, CurrentUserName)
{
    UnicodeString name = GetCurrentUserName();
    // getpwuid may return static storage that a later call overwrites, so the tested function runs
    // first. The effective user is the one that counts.
    passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(name, FromUtf8(pw->pw_name));
    // Guards against a terminator being counted into the length of the name.
    EXPECT_EQ(name.find(u'\0'), UnicodeString::npos);
}

TEST(FileVersion, Words)
{
    uint64_t v = GetFileVersion();
    EXPECT_NE(v, 0u);
    // The version packs four 16-bit words, the highest first: word 0 is shifted down by 48 bits
    // and word 3 by 0. So 0x0001000200030004 would read 1.2.3.4.
    auto w = [v](int i) { return Rtl::IntToStr((v >> (48 - 16 * i)) & 0xFFFF); };
    EXPECT_EQ(FormatFileVersion(u"%d.%d.%d.%d"), w(0) + u"." + w(1) + u"." + w(2) + u"." + w(3));
    // With two placeholders the first two words are used and the others left out.
    EXPECT_EQ(FormatFileVersion(u"v%d.%d"), u"v" + w(0) + u"." + w(1));
}

// --- Shutdown: only ever fakes ---------------------------------------------------

struct FakeBackend : IShutdownBackend {
    // Records the request and returns, so no test that installs this backend can turn the machine
    // off.
    void Shutdown(const UnicodeString& Message, uint32_t Timeout, bool ForceAppsClosed) override
    {
        Calls.push_back({Message, Timeout, ForceAppsClosed});
    }
    struct Call { UnicodeString Message; uint32_t Timeout; bool Force; };
    std::vector<Call> Calls;
};

TEST(Shutdown, GoesThroughInstalledBackend)
{
    auto fake = std::make_shared<FakeBackend>();
    auto previous = SetShutdownBackend(fake);
    ShutdownWindows(u"Bye", 30, true);
    // The former backend goes back before the assertions, because a failing ASSERT leaves the test
    // at once and would keep the fake installed for later ones. The call also returns the backend
    // it replaces.
    EXPECT_EQ(SetShutdownBackend(previous), fake);
    ASSERT_EQ(fake->Calls.size(), 1u);
    EXPECT_EQ(fake->Calls[0].Message, u"Bye");
    EXPECT_EQ(fake->Calls[0].Timeout, 30u);
    EXPECT_TRUE(fake->Calls[0].Force);
}

// Replaces the running of commands: it notes the arguments and returns a prepared exit status, so
// both the order of attempts and the reaction to refusals can be checked.
struct FakeRunner {
    std::vector<std::vector<std::string>> Runs;
    std::vector<int> Answers;   // per run; 0 beyond the list
    TCommandRunner Get()
    {
        // The function refers to this object, so the runner must outlive the backend that holds
        // the function. The tests use the backend as a temporary in one statement.
        return [this](const std::vector<std::string>& argv) {
            size_t i = Runs.size();
            Runs.push_back(argv);
            return i < Answers.size() ? Answers[i] : 0;
        };
    }
};

TEST(Shutdown, SystemBackendAsksLogindThenSystemctl)
{
    // The part shared by the calls to logind. The tail helper checks it and returns what follows,
    // which is the method, its signature and its arguments.
    const std::vector<std::string> logind = {"busctl", "--allow-interactive-authorization=no", "call",
                                             "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager"};
    auto tail = [&](const std::vector<std::string>& argv) {
        EXPECT_TRUE(argv.size() > logind.size() && std::equal(logind.begin(), logind.end(), argv.begin()));
        // The smaller length keeps the iterator in range when a command is shorter than expected;
        // the check above has already recorded that failure.
        return std::vector<std::string>(argv.begin() + std::min(argv.size(), logind.size()), argv.end());
    };

    {   // immediate, no message
        FakeRunner r;
        CreateSystemShutdownBackend(r.Get())->Shutdown(u"", 0, false);
        ASSERT_EQ(r.Runs.size(), 1u);
        // "b" is the signature for one boolean, and false tells logind not to ask the user for
        // authorization.
        EXPECT_EQ(tail(r.Runs[0]), (std::vector<std::string>{"PowerOff", "b", "false"}));
    }
    {   // delayed, with a wall message
        FakeRunner r;
        // Read before the call, so the scheduled time cannot lie below the bound computed from it.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        CreateSystemShutdownBackend(r.Get())->Shutdown(u"Gr\u00fc\u00dfe", 60, false);
        ASSERT_EQ(r.Runs.size(), 2u);
        // The literal is split because e is a hexadecimal digit: joined, it would be read as part
        // of the escape before it. The message goes out first, as UTF-8, so it is set when the
        // shutdown is scheduled.
        EXPECT_EQ(tail(r.Runs[0]), (std::vector<std::string>{"SetWallMessage", "sb", "Gr\xc3\xbc\xc3\x9f" "e", "true"}));
        auto t = tail(r.Runs[1]);
        ASSERT_EQ(t.size(), 4u);
        EXPECT_EQ(t[0], "ScheduleShutdown");
        EXPECT_EQ(t[2], "poweroff");
        // logind expects an absolute time in microseconds since the epoch, not a delay: at second
        // 1000 a timeout of 60 gives 1060000000. Dropping the nanoseconds keeps this a lower
        // bound, and the 5 seconds above it allow for a slow machine.
        uint64_t at = std::stoull(t[3]), expected = (uint64_t(now.tv_sec) + 60) * 1000000u;
        EXPECT_GE(at, expected);
        EXPECT_LT(at, expected + 5000000u);
    }
    {   // logind refuses: systemctl
        FakeRunner r;
        // The first status refuses and the second accepts, so exactly one fallback is expected.
        r.Answers = {1, 0};
        CreateSystemShutdownBackend(r.Get())->Shutdown(u"", 0, true);
        ASSERT_EQ(r.Runs.size(), 2u);
        // The last option comes from the force flag; without it, as in the next case, the command
        // ends in poweroff.
        EXPECT_EQ(r.Runs[1], (std::vector<std::string>{"systemctl", "--no-ask-password", "poweroff",
                                                       "--check-inhibitors=no"}));
    }
    {   // both refuse
        FakeRunner r;
        // Both a negative and a positive status count as a refusal. When no way is left, the error
        // is 1314, a required privilege not held.
        r.Answers = {-1, 1};
        EXPECT_EQ(OSErrorCode([&] { CreateSystemShutdownBackend(r.Get())->Shutdown(u"", 0, false); }), 1314u);
        ASSERT_EQ(r.Runs.size(), 2u);
        EXPECT_EQ(r.Runs[1].back(), "poweroff");
    }
}

// --- Reference holders -------------------------------------------------------------

std::vector<std::string> Log;

// Writes its name to the shared log when asked to release its references and again when destroyed,
// which makes the order of both visible.
class TLogged : public Rtl::TInterfacedObject, public IReleaseReferences {
    RTL_CLASS(TLogged, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IReleaseReferences)
public:
    explicit TLogged(std::string name) : FName(std::move(name)) {}
    ~TLogged() override { Log.push_back("free " + FName); }
    void ReleaseReferences() override
    {
        Log.push_back("release " + FName);
        // Thrown after logging, so the log shows that the call was made and whether the container
        // went on to the next object.
        if (FName == "bad") throw std::runtime_error("fails");
    }

private:
    std::string FName;
};

TEST(ReferenceHolders, TakerKeepsUntilDestroyed)
{
    // The log is shared by the tests of the holders, so each one that reads it clears it first.
    Log.clear();
    // Created by hand so that the test itself chooses the moment of destruction.
    auto* taker = new TReferenceTaker;
    for (int i = 0; i < 17; ++i) {   // two blocks
        // The local reference ends with each round, so only the one held by the taker keeps the
        // object alive. The empty log after the loop proves that it took one.
        Rtl::IPtr<Rtl::IInterface> p(static_cast<IReleaseReferences*>(new TLogged(std::to_string(i))));
        taker->TakeRef(p.get());
    }
    // Null is accepted and leaves no trace in the log.
    taker->TakeRef(nullptr);
    EXPECT_TRUE(Log.empty());
    // 17 references fill a block of 16 and put the last one alone into a second block, so number
    // 16 is freed first and 0 to 15 follow.
    delete taker;
    // Newest block first, each block in slot order.
    std::vector<std::string> expected = {"free 16"};
    for (int i = 0; i < 16; ++i) expected.push_back("free " + std::to_string(i));
    EXPECT_EQ(Log, expected);
}

TEST(ReferenceHolders, ContainerReleasesReferencesFirst)
{
    Log.clear();
    {
        TReleaseReferenceContainer c;
        for (const char* n : {"a", "bad", "c"}) {
            Rtl::IPtr<IReleaseReferences> p(new TLogged(n));
            c.TakeRef(p.get());
        }
    }
    // Two full passes, both from the newest to the oldest: all objects are asked to release their
    // references before the first is freed, so none is called after its destruction. The exception
    // from "bad" stops neither pass.
    EXPECT_EQ(Log, (std::vector<std::string>{"release c", "release bad", "release a", "free c", "free bad", "free a"}));
}

TEST(ReferenceHolders, OwnedInterfacedObjectIsNotCounted)
{
    // Its lifetime belongs to the test, not to a count, so it has to be deleted by hand at the
    // end.
    auto* obj = new TOwnedInterfacedObject;
    {
        Rtl::IPtr<Rtl::IInterface> p(static_cast<Rtl::IInterface*>(obj));
        // Both calls return -1 instead of a count, and the extra release done when p goes out of
        // scope must not destroy the object.
        EXPECT_EQ(obj->_AddRef(), -1);
        EXPECT_EQ(obj->_Release(), -1);
        void* out = nullptr;
        // An interface the class does not implement is refused; the base interface gives the same
        // pointer as the cast.
        EXPECT_EQ(obj->QueryInterface(IReleaseReferences::IID, &out), Rtl::E_NOINTERFACE);
        EXPECT_EQ(obj->QueryInterface(Rtl::IInterface::IID, &out), Rtl::S_OK);
        EXPECT_EQ(out, static_cast<Rtl::IInterface*>(obj));
    }
    // The IPtr is gone by now; a counted object would have been freed with it, and the delete
    // below would free it twice.
    EXPECT_TRUE(Rtl::TObject::IsAlive(obj));
    delete obj;
}

}  // namespace
