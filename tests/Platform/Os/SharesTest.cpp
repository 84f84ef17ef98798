// Network connections over recording stand-ins of mount.cifs and umount:
// what the programs are given (an argument array, the password on the
// standard input alone, never in a file, also when the run is killed
// while mount.cifs runs), the mapping of mount errors with their causes,
// the local names, and the file layer's names of a mounted share; and the
// machine's mount.cifs refusing a user who may not mount.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <climits>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Os/Files.h"
#include "Platform/Os/Shares.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "support/Eventually.h"
#include "support/InChild.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform::Os;

std::string Read(const fs::path& File)
{
    std::ifstream in(File);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Shares : ::testing::Test {
    fs::path Dir;
    std::string OldRuntime;
    std::shared_ptr<TCifsMounter> Mounter;
    std::unique_ptr<TShareMounterOverride> Installed;

    Shares()
    {
        std::string pattern = (fs::temp_directory_path() / "tl-shares-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) OldRuntime = r;
        ::setenv("XDG_RUNTIME_DIR", (Dir / "run").c_str(), 1);
        // mount.cifs prefers these to the descriptor it is given.
        ::setenv("PASSWD", "from-the-environment", 1);
        ::setenv("PASSWD_FILE", "/nonexistent", 1);
        // The stand-in of mount.cifs records its arguments, the password
        // variables and the password it reads (in hex, so that no file holds
        // it), and fails with the error in $Dir/fail.
        Script("mount.cifs", Record() + "if [ -f '" + (Dir / "fail").string() + "' ]; then cat '" +
                                 (Dir / "fail").string() + "' >&2; exit 32; fi\n");
        Script("umount", "printf '%s\\n' \"$@\" >> '" + (Dir / "umount.args").string() + "'\n");
        Mounter = std::make_shared<TCifsMounter>((Dir / "mount.cifs").string(), (Dir / "umount").string());
        Installed = std::make_unique<TShareMounterOverride>(Mounter);
    }
    ~Shares() override
    {
        Installed.reset();
        ::unsetenv("PASSWD");
        ::unsetenv("PASSWD_FILE");
        if (OldRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", OldRuntime.c_str(), 1);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    void Script(const std::string& Name, const std::string& Body)
    {
        std::ofstream(Dir / Name) << "#!/bin/sh\n" << Body;
        fs::permissions(Dir / Name, fs::perms::owner_all);
    }
    void Fail(const std::string& Output) { std::ofstream(Dir / "fail") << Output; }
    // Lines of the stand-in that record what it was given.
    std::string Record() const
    {
        return "printf '%s\\n' \"$@\" > '" + (Dir / "mount.args").string() + "'\n"
               "printf '%s|%s|%s\\n' \"${PASSWD_FD-unset}\" \"${PASSWD-unset}\" \"${PASSWD_FILE-unset}\" > '" +
               (Dir / "env").string() + "'\n"
               "od -An -v -tx1 <&\"$PASSWD_FD\" | tr -d ' \\n' > '" + (Dir / "password.hex").string() + "'\n";
    }
    static std::string Hex(const std::string& Text)
    {
        static constexpr char Digits[] = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : Text) hex.append({Digits[c >> 4], Digits[c & 15]});
        return hex;
    }
};

TEST_F(Shares, MountGetsTheShareTheUserAndThePasswordOnItsInputAlone)
{
    ASSERT_EQ(AddConnection(u"\\\\srv\\share", u"", u"joe", u"s3cret pw"), 0u);
    const std::string mountPoint = (Dir / "run/shares/srv/share").string();
    EXPECT_EQ(Read(Dir / "mount.args"), "//srv/share\n" + mountPoint + "\n-o\nusername=joe\n");
    EXPECT_EQ(Read(Dir / "env"), "0|unset|unset\n");
    EXPECT_EQ(Read(Dir / "password.hex"), Hex("s3cret pw"));
    // Nothing but the folders of the mount point is left in the runtime folder.
    for (const auto& entry : fs::recursive_directory_iterator(Dir / "run"))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    EXPECT_TRUE(fs::is_directory(mountPoint));

    // While the mount stands the share's names reach its mount point.
    std::ofstream(mountPoint + "/f.txt") << "x";
    uint32_t attributes = 0;
    EXPECT_EQ(GetFileAttributes(u"\\\\SRV\\Share\\f.txt", attributes), 0u);
    std::string mapped;
    EXPECT_EQ(Rtl::ToSystemName(u"//srv/share/f.txt", mapped), 0u);
    EXPECT_EQ(mapped, mountPoint + "/f.txt");
    EXPECT_EQ(Rtl::ToSystemName(u"//srv/shared/f.txt", mapped), ERROR_BAD_NETPATH);

    // Another connection cannot take the same folder.
    EXPECT_EQ(AddConnection(u"//srv/share", u"", u"", u""), 85u);
    EXPECT_EQ(CancelConnection(u"\\\\Srv\\SHARE"), 0u);
    EXPECT_EQ(Read(Dir / "umount.args"), mountPoint + "\n");
    EXPECT_EQ(Rtl::ToSystemName(u"//srv/share/f.txt", mapped), ERROR_BAD_NETPATH);
    EXPECT_EQ(CancelConnection(u"//srv/share"), ERROR_NOT_CONNECTED);
}

// Without XDG_RUNTIME_DIR the runtime folder is "tessaloom-<uid>" in the
// temporary folder; one that others may write (made first by another user)
// takes no credentials and no mount point.
TEST_F(Shares, ARuntimeFolderOthersMayWriteIsRefused)
{
    const char* oldTemp = ::getenv("TMPDIR");
    const std::string keptTemp = oldTemp ? oldTemp : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", (Dir / "tmp").c_str(), 1);
    const fs::path runtime = Dir / "tmp" / ("tessaloom-" + std::to_string(::geteuid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::all);
    EXPECT_EQ(AddConnection(u"//srv/share", u"", u"joe", u"pw"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(ERROR_ACCESS_DENIED)),
              "the runtime folder " + runtime.string() + " is not the user's alone");
    EXPECT_EQ(AddConnection(u"//srv/share", u"Z:", u"joe", u"pw"), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(Dir / "mount.args"));
    EXPECT_FALSE(fs::exists(runtime / "shares"));
    // Ours alone, it serves.
    fs::permissions(runtime, fs::perms::owner_all);
    EXPECT_EQ(AddConnection(u"//srv/share", u"", u"joe", u"pw"), 0u);
    EXPECT_TRUE(fs::is_directory(runtime / "shares/srv/share"));
    EXPECT_EQ(CancelConnection(u"//srv/share"), 0u);
    if (oldTemp)
        ::setenv("TMPDIR", keptTemp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// The run killed while mount.cifs has the password: no file anywhere in
// the run's folders (runtime, temporary, the test's own) holds it.
TEST_F(Shares, ARunKilledDuringTheMountLeavesThePasswordInNoFile)
{
    const std::string password = "Pw-5b8e-only-in-memory";
    const std::string started = (Dir / "started").string();
    // This stand-in records what it got, says so, then waits until its caller is gone.
    Script("mount.cifs", Record() + "touch '" + started + ".part'\n"
                                    "mv '" + started + ".part' '" + started + "'\n"
                                    "while kill -0 $PPID 2>/dev/null; do sleep 0.01; done\n");
    fs::create_directories(Dir / "tmp");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TMPDIR", (Dir / "tmp").c_str(), 1);
        AddConnection(u"//srv/share", u"", u"joe", Rtl::FromUtf8(password));
        ::_exit(2);
    }
    ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(started); })) << "mount.cifs did not start";
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // It had the password.
    EXPECT_EQ(Read(Dir / "password.hex"), Hex(password));
    for (const auto& entry : fs::recursive_directory_iterator(Dir))
        if (entry.is_regular_file()) {
            EXPECT_EQ(Read(entry.path()).find(password), std::string::npos) << entry.path();
        }
}

TEST_F(Shares, UserNamesAndPasswordsThatWouldEndTheirOptionAreRefused)
{
    for (const auto& [user, password] : {std::pair<const char16_t*, UnicodeString>{u"joe\ndomain=x", u""},
                                         {u"joe,uid=0", u""},
                                         {u"joe", u"pw\nmore"},
                                         {u"joe", UnicodeString(PIPE_BUF + 1, u'x')}})
        EXPECT_EQ(AddConnection(u"//srv/s", u"", user, password), 87u) << Rtl::ToUtf8(user);
    EXPECT_FALSE(fs::exists(Dir / "mount.args"));
    // Without a user name mount.cifs takes its own default; an empty password is given as such.
    ASSERT_EQ(AddConnection(u"//srv/s", u"", u"", u""), 0u);
    EXPECT_EQ(Read(Dir / "mount.args"), "//srv/s\n" + (Dir / "run/shares/srv/s").string() + "\n");
    EXPECT_EQ(Read(Dir / "password.hex"), "");
    EXPECT_EQ(CancelConnection(u"//srv/s"), 0u);
}

TEST_F(Shares, LocalNamesAndTheirDisconnect)
{
    ASSERT_EQ(AddConnection(u"//srv/a", u"z:", u"", u""), 0u);
    EXPECT_TRUE(fs::is_directory(Dir / "run/z"));
    ASSERT_EQ(AddConnection(u"//srv/b/sub", u"B:", u"", u""), 0u);
    EXPECT_EQ(Read(Dir / "mount.args"), "//srv/b/sub\n" + (Dir / "run/B").string() + "\n");
    EXPECT_EQ(CancelConnection(u"Y:"), ERROR_NOT_CONNECTED);
    EXPECT_EQ(CancelConnection(u"Z:"), 0u);
    EXPECT_EQ(CancelConnection(u"b:"), 0u);
    EXPECT_EQ(Read(Dir / "umount.args"), (Dir / "run/z").string() + "\n" + (Dir / "run/B").string() + "\n");
}

// A comma in the share would reach the kernel as options of the mount (a
// second "ip=" that sends the credentials elsewhere, modes for everyone);
// a local name other than a drive would be the mount point itself. Both are
// refused before mount.cifs runs, and nothing is made.
TEST_F(Shares, SharesThatWouldAddOptionsAndLocalNamesThatAreNoDrivesAreRefused)
{
    fs::create_directories(Dir / "run");
    const fs::path outside = Dir / "outside";
    fs::create_directories(outside);
    for (const UnicodeString& share : {UnicodeString(u"//srv/share,ip=10.6.6.6,file_mode=0777,dir_mode=0777,noperm"),
                                       UnicodeString(u"\\\\server\\share,ip=10.6.6.6"), UnicodeString(u"//srv/a b"),
                                       UnicodeString(u"//srv/share/sub,dir"), UnicodeString(u"//srv/s\tx"),
                                       UnicodeString(u"//srv/s\x7F"), UnicodeString(u"//srv/s\u0085"),
                                       UnicodeString(u"//srv,x/s")})
        EXPECT_EQ(AddConnection(share, u"", u"joe", u"pw"), 87u) << Rtl::ToUtf8(share);
    for (const char16_t* local : {u"/etc", u"..", u".", u"Z", u"ZZ:", u"1:", u"Z:/", u"outside"}) {
        const fs::path kept = fs::current_path();
        fs::current_path(outside);
        EXPECT_EQ(AddConnection(u"//srv/share", local, u"", u""), 87u) << Rtl::ToUtf8(local);
        fs::current_path(kept);
    }
    EXPECT_FALSE(fs::exists(Dir / "mount.args"));
    EXPECT_TRUE(fs::is_empty(Dir / "run"));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Shares, RefusedNamesAndMountErrors)
{
    for (const char16_t* bad : {u"srv\\share", u"\\\\srv", u"\\\\srv\\", u"\\\\srv\\..", u"//srv//x"})
        EXPECT_EQ(AddConnection(bad, u"", u"", u""), ERROR_BAD_NET_NAME) << Rtl::ToUtf8(bad);
    // The cause is what mount.cifs said, without blank lines and the pointer to its manual.
    const std::string noCifs = "mount error: cifs filesystem not supported by the system\nmount error(19): No such device";
    const struct {
        std::string Output;
        uint32_t Code;
        std::string Cause;
    } cases[] = {
        {"mount error(13): Permission denied\n", ERROR_LOGON_FAILURE, "mount error(13): Permission denied"},
        {"mount error(2): No such file or directory\n", ERROR_BAD_NET_NAME, "mount error(2): No such file or directory"},
        {"mount error(112): Host is down\n", ERROR_BAD_NETPATH, "mount error(112): Host is down"},
        {"mount error(113): No route to host\n", ERROR_BAD_NETPATH, "mount error(113): No route to host"},
        {"mount error(110): Connection timed out\n", ERROR_BAD_NETPATH, "mount error(110): Connection timed out"},
        {"mount error(1): Operation not permitted\n", ERROR_ACCESS_DENIED, "mount error(1): Operation not permitted"},
        {"mount.cifs: permission denied: no match for /m found in /etc/fstab\n", ERROR_ACCESS_DENIED,
         "mount.cifs: permission denied: no match for /m found in /etc/fstab"},
        {"This program is not installed setuid root -  \"user\" CIFS mounts not supported.\n", ERROR_ACCESS_DENIED,
         "This program is not installed setuid root -  \"user\" CIFS mounts not supported."},
        {noCifs + "\nRefer to the mount.cifs(8) manual page (e.g. man mount.cifs) and kernel log messages (dmesg)\n\n",
         ERROR_NO_NET_OR_BAD_PATH, noCifs},
        {"something else\n", ERROR_NO_NET_OR_BAD_PATH, "something else"},
        {"", ERROR_NO_NET_OR_BAD_PATH, (Dir / "mount.cifs").string() + " failed with exit status 32"},
    };
    for (const auto& c : cases) {
        Fail(c.Output);
        const uint32_t code = AddConnection(u"//srv/s", u"", u"joe", u"pw");
        EXPECT_EQ(code, c.Code) << c.Output;
        EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(code)), c.Cause);
        // The folders made for the mount point are gone; the runtime folder stays.
        EXPECT_FALSE(fs::exists(Dir / "run/shares")) << c.Output;
        EXPECT_TRUE(fs::is_directory(Dir / "run")) << c.Output;
    }
    // A failed mount is no connection.
    EXPECT_EQ(CancelConnection(u"//srv/s"), ERROR_NOT_CONNECTED);
    // A folder that was there before stays.
    fs::create_directories(Dir / "run/K");
    EXPECT_EQ(AddConnection(u"//srv/s", u"K:", u"", u""), ERROR_NO_NET_OR_BAD_PATH);
    EXPECT_TRUE(fs::is_directory(Dir / "run/K"));
    // A program that cannot run.
    TShareMounterOverride missing(std::make_shared<TCifsMounter>((Dir / "nosuch").string()));
    EXPECT_EQ(AddConnection(u"//srv/t", u"", u"", u""), ERROR_NO_NET_OR_BAD_PATH);
    EXPECT_EQ(Rtl::ToUtf8(Rtl::TakeOSErrorDetail(ERROR_NO_NET_OR_BAD_PATH)),
              "the program \"" + (Dir / "nosuch").string() + "\" was not found");
}

// The machine's mount.cifs, run by a user who may not mount (the test's own
// user, or nobody when the test runs as root): refused with 5 and its own
// words, and the folders made for the mapping are gone again.
TEST_F(Shares, TheMachinesMountCifsRefusesAUserWhoMayNotMount)
{
    const fs::path home = Dir / "home";
    fs::create_directories(home / "run");
    const bool root = ::getuid() == 0;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        ASSERT_EQ(::chmod(Dir.c_str(), 0711), 0);
        for (const fs::path& p : {home, home / "run"}) ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
    }
    ::setenv("XDG_RUNTIME_DIR", fs::canonical(home / "run").c_str(), 1);
    const fs::path mapping = fs::canonical(home / "run") / "M";
    const TestSupport::TChildOutcome child = TestSupport::InChild([&] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
        TShareMounterOverride machine(std::make_shared<TCifsMounter>());
        const uint32_t code = AddConnection(u"//127.0.0.1/share", u"M:", u"joe", u"pw");
        return std::to_string(code) + "\n" + Rtl::ToUtf8(Rtl::TakeOSErrorDetail(code));
    });
    ASSERT_TRUE(TestSupport::EndedWell(child)) << child.Status;
    const std::string& said = child.Said;

    // Installed setuid (as Debian does) it looks for the user's entry in fstab; else it refuses at once.
    struct stat program {};
    ASSERT_TRUE(::stat("/usr/sbin/mount.cifs", &program) == 0 || ::stat("/sbin/mount.cifs", &program) == 0)
        << "mount.cifs is not installed";
    if (program.st_mode & S_ISUID)
        EXPECT_EQ(said, "5\nmount.cifs: permission denied: no match for " + mapping.string() + " found in /etc/fstab");
    else
        EXPECT_EQ(said.rfind("5\nThis program is not installed setuid root", 0), 0u) << said;
    EXPECT_TRUE(fs::is_empty(home / "run"));
}

}  // namespace
