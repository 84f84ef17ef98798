// Network connections over recording stand-ins of mount.cifs and umount:
// what the programs are given (an argument array, the credentials in a
// private file of the runtime folder that is gone afterwards, also when
// the program ends with many saves under way), the mapping
// of mount errors with their causes, the local names, and the file layer's
// names of a mounted share; and the machine's mount.cifs refusing a user
// who may not mount.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Os/Files.h"
#include "Platform/Os/Shares.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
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
        // The stand-in of mount.cifs records its arguments, the credentials
        // file's mode and text, and fails with the error in $Dir/fail.
        Script("mount.cifs", "printf '%s\\n' \"$@\" > '" + (Dir / "mount.args").string() +
                                 "'\n"
                                 "cred=${4#credentials=}\n"
                                 "stat -c %a \"$cred\" > '" + (Dir / "mode").string() + "'\n"
                                 "cat \"$cred\" > '" + (Dir / "cred").string() + "'\n"
                                 "printf '%s\\n' \"$cred\" > '" + (Dir / "credpath").string() + "'\n"
                                 "if [ -f '" + (Dir / "fail").string() + "' ]; then cat '" + (Dir / "fail").string() +
                                 "' >&2; exit 32; fi\n");
        Script("umount", "printf '%s\\n' \"$@\" >> '" + (Dir / "umount.args").string() + "'\n");
        Mounter = std::make_shared<TCifsMounter>((Dir / "mount.cifs").string(), (Dir / "umount").string());
        Installed = std::make_unique<TShareMounterOverride>(Mounter);
    }
    ~Shares() override
    {
        Installed.reset();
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
};

TEST_F(Shares, MountGetsTheShareAndAPrivateCredentialsFileThatIsGoneAfterwards)
{
    ASSERT_EQ(AddConnection(u"\\\\srv\\share", u"", u"joe", u"s3cret pw"), 0u);
    const std::string mountPoint = (Dir / "run/shares/srv/share").string();
    const std::string args = Read(Dir / "mount.args");
    EXPECT_EQ(args, "//srv/share\n" + mountPoint + "\n-o\ncredentials=" + Read(Dir / "credpath"));
    EXPECT_EQ(args.find("s3cret"), std::string::npos);
    EXPECT_EQ(Read(Dir / "mode"), "600\n");
    EXPECT_EQ(Read(Dir / "cred"), "username=joe\npassword=s3cret pw\n");
    std::string credPath = Read(Dir / "credpath");
    credPath.pop_back();
    EXPECT_EQ(fs::path(credPath).parent_path(), Dir / "run");
    EXPECT_FALSE(fs::exists(credPath));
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
    EXPECT_EQ(AddConnection(u"//srv/share", Rtl::FromUtf8((Dir / "mnt").string()), u"joe", u"pw"), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(Dir / "mount.args"));
    EXPECT_FALSE(fs::exists(runtime / "shares"));
    // Ours alone, it serves.
    fs::permissions(runtime, fs::perms::owner_all);
    EXPECT_EQ(AddConnection(u"//srv/share", u"", u"joe", u"pw"), 0u);
    EXPECT_EQ(Read(Dir / "credpath").rfind(runtime.string() + "/.cifs-credentials.", 0), 0u);
    EXPECT_EQ(CancelConnection(u"//srv/share"), 0u);
    if (oldTemp)
        ::setenv("TMPDIR", keptTemp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// Many saves under way at once (more than a first table of them holds),
// then the program's end, as a second signal brings it, while mount.cifs
// reads the credentials: the end removes the credentials file and every
// save's temporary file.
TEST_F(Shares, AnEndAfterManySavesInProgressLeavesNoCredentials)
{
    // This stand-in tells where the credentials are, then waits until they are gone (or its caller is).
    const std::string told = (Dir / "credpath").string();
    Script("mount.cifs", "cred=${4#credentials=}\n"
                         "printf '%s' \"$cred\" > '" + told + ".part'\n"
                         "mv '" + told + ".part' '" + told + "'\n"
                         "while [ -e \"$cred\" ] && kill -0 $PPID 2>/dev/null; do sleep 0.01; done\n");
    fs::create_directories(Dir / "saves");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Rtl::UseUnnamedTemporaries(false);
        std::vector<std::unique_ptr<Rtl::TFileSave>> saves;
        for (int i = 0; i < 150; ++i) {
            saves.push_back(std::make_unique<Rtl::TFileSave>());
            if (saves.back()->Begin(Rtl::FromUtf8((Dir / "saves" / ("f" + std::to_string(i))).string())) != 0) ::_exit(1);
        }
        struct sigaction end {};
        end.sa_handler = [](int) {
            Rtl::RemoveSavesInProgress();
            ::_exit(0);
        };
        ::sigaction(SIGTERM, &end, nullptr);
        AddConnection(u"//srv/share", u"", u"joe", u"s3cret");
        ::_exit(2);
    }
    ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(told); })) << "mount.cifs did not start";
    const std::string credentials = Read(told);
    EXPECT_EQ(Read(credentials), "username=joe\npassword=s3cret\n");
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(credentials));
    EXPECT_TRUE(fs::is_empty(Dir / "saves"));
}

TEST_F(Shares, LocalNamesAndTheirDisconnect)
{
    ASSERT_EQ(AddConnection(u"//srv/a", u"z:", u"", u""), 0u);
    EXPECT_TRUE(fs::is_directory(Dir / "run/z"));
    const fs::path folder = Dir / "mnt" / "b";
    ASSERT_EQ(AddConnection(u"//srv/b/sub", Rtl::FromUtf8(folder.string()), u"", u""), 0u);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(CancelConnection(u"Y:"), ERROR_NOT_CONNECTED);
    EXPECT_EQ(CancelConnection(u"Z:"), 0u);
    EXPECT_EQ(CancelConnection(Rtl::FromUtf8(folder.string())), 0u);
    EXPECT_EQ(Read(Dir / "umount.args"), (Dir / "run/z").string() + "\n" + folder.string() + "\n");
}

TEST_F(Shares, RefusedNamesAndMountErrors)
{
    for (const char16_t* bad : {u"srv\\share", u"\\\\srv", u"\\\\srv\\", u"\\\\srv\\..", u"//srv//x"})
        EXPECT_EQ(AddConnection(bad, u"", u"", u""), ERROR_BAD_NET_NAME) << Rtl::ToUtf8(bad);
    // A line break would add options of its own to the credentials file.
    EXPECT_EQ(AddConnection(u"//srv/s", u"", u"joe\ndomain=x", u""), 87u);
    EXPECT_FALSE(fs::exists(Dir / "mount.args"));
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
    fs::create_directories(Dir / "mnt/kept");
    EXPECT_EQ(AddConnection(u"//srv/s", Rtl::FromUtf8((Dir / "mnt/kept/m").string()), u"", u""), ERROR_NO_NET_OR_BAD_PATH);
    EXPECT_FALSE(fs::exists(Dir / "mnt/kept/m"));
    EXPECT_TRUE(fs::is_directory(Dir / "mnt/kept"));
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
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    const fs::path mapping = fs::canonical(home) / "mnt" / "share";
    const TestSupport::TChildOutcome child = TestSupport::InChild([&] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
        TShareMounterOverride machine(std::make_shared<TCifsMounter>());
        const uint32_t code = AddConnection(u"//127.0.0.1/share", Rtl::FromUtf8(mapping.string()), u"joe", u"pw");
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
    EXPECT_FALSE(fs::exists(home / "mnt"));
    EXPECT_TRUE(fs::is_empty(home / "run"));
}

}  // namespace
