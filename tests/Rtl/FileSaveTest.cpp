// Whole-file saves: the new content replaces the file only once it is
// written and flushed; the file keeps its mode and attributes, a link keeps
// linking, and a save that cannot begin, fails on a full disk or is killed
// halfway leaves the old file as it was. A save is no way in for another
// user: no name swapped in makes it write elsewhere, it replaces no file the
// user may not write, and no temporary file outlives the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Rtl/FileOpen.h"
#include "Rtl/IniFiles.h"
#include "Rtl/StringList.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "StringsTestSupport.h"
#include "support/Eventually.h"
#include "support/ForeignLock.h"
#include "support/InChild.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/SaveAtStep.h"
#include "support/SecondUser.h"
#include "support/SmallDisk.h"

using namespace Rtl;
namespace fs = std::filesystem;

namespace {

class FileSave : public TestSupport::TempDirFixture {
protected:
    FileSave() : TempDirFixture("filesave") {}
    // The names in the folder, sorted; a temporary file left behind shows here.
    std::vector<std::string> Names(const std::string& Folder = {})
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Folder.empty() ? Dir : Folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The file has Mode and, where the folder took it (Attributes), the
    // attributes value "2" that the test set on the file it replaced.
    void ExpectModeAndAttributes(const std::string& Name, mode_t Mode, bool Attributes)
    {
        struct stat st {};
        ASSERT_EQ(::stat((Dir + "/" + Name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, Mode);
        if (!Attributes) return;
        char value[8] = {};
        EXPECT_EQ(::getxattr((Dir + "/" + Name).c_str(), "user.tessaloom.attributes", value, sizeof value), 1);
        EXPECT_STREQ(value, "2");
    }
    ino_t Inode(const std::string& Name)
    {
        struct stat st {};
        return ::lstat((Dir + "/" + Name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(FileSave, ReplacesTheFileWholeKeepingItsModeAttributesAndLinks)
{
    const UnicodeString file = Write("f.txt", "old");
    ASSERT_EQ(::chmod((Dir + "/f.txt").c_str(), 0640), 0);
    const bool xattrs = ::setxattr((Dir + "/f.txt").c_str(), "user.tessaloom.attributes", "2", 1, 0) == 0;
    const ino_t before = Inode("f.txt");
    EXPECT_EQ(SaveWholeFile(file, "new"), 0u);
    EXPECT_EQ(Read("f.txt"), "new");
    EXPECT_NE(Inode("f.txt"), before) << "a new file took the name";
    ExpectModeAndAttributes("f.txt", 0640, xattrs);

    // Through a link: the file it names is replaced, the link stays.
    fs::create_symlink("f.txt", Dir + "/link");
    EXPECT_EQ(SaveWholeFile(Path("link"), "via link"), 0u);
    EXPECT_TRUE(fs::is_symlink(Dir + "/link"));
    EXPECT_EQ(Read("f.txt"), "via link");
    // Unless the link itself is to go: then the file it names stays.
    EXPECT_EQ(SaveWholeFile(Path("link"), "own", SAVE_NO_FOLLOW), 0u);
    EXPECT_FALSE(fs::is_symlink(Dir + "/link"));
    EXPECT_EQ(Read("link"), "own");
    EXPECT_EQ(Read("f.txt"), "via link");

    // Several names for one file: written in place, every name sees it.
    fs::create_hard_link(Dir + "/f.txt", Dir + "/hard");
    EXPECT_EQ(SaveWholeFile(Path("hard"), "both"), 0u);
    EXPECT_EQ(Read("f.txt"), "both");
    // A device takes the content as a stream.
    EXPECT_EQ(SaveWholeFile(u"/dev/null", "gone"), 0u);
    // A new file gets the rights asked for, less the umask.
    TFileSave save;
    ASSERT_EQ(save.Begin(Path("new.txt"), SAVE_NEW_FILE, 0640), 0u);
    EXPECT_FALSE(save.TargetExisted());
    ASSERT_EQ(save.Write("fresh"), 0u);
    ASSERT_EQ(save.Commit(), 0u);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ExpectModeAndAttributes("new.txt", 0640u & ~mask, false);
    EXPECT_EQ(Names(), (std::vector<std::string>{"f.txt", "hard", "link", "new.txt"}));
}

TEST_F(FileSave, ASaveThatCannotBeDoneAnswersItsCodeAndTouchesNothing)
{
    Write("f.txt", "old");
    Write("ro.txt", "read-only");
    ASSERT_EQ(::chmod((Dir + "/ro.txt").c_str(), 0444), 0);
    fs::create_directory(Dir + "/sub");
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    TFileHandle open;
    ASSERT_EQ(CreateFile(Path("f.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, open), 0u);
    const struct {
        std::string Name;
        uint32_t Flags;
        uint32_t Code;
    } cases[] = {
        {"sub", 0, 5},                     // a folder
        {"ro.txt", 0, 5},                  // read-only, also for root
        {"fifo", 0, 5},                    // nothing waits for a reader
        {"none/f.txt", 0, 3},              // no such folder
        {"f.txt", SAVE_NEW_FILE, 80},      // the name is taken
        {"f.txt", 0, 32},                  // the program has it open and shares no writing
        {std::string(300, 'n'), 0, 206},   // longer than a folder takes
        {"f.txt", 0x100, 87},              // an unknown flag
    };
    for (const auto& c : cases) {
        TFileSave save;
        EXPECT_EQ(save.Begin(Path(c.Name), c.Flags), c.Code) << c.Name;
        EXPECT_EQ(save.Fd(), -1) << c.Name;
    }
    open.Close();
    EXPECT_EQ(Read("f.txt"), "old");
    EXPECT_EQ(Read("ro.txt"), "read-only");

    // A name taken while the new file was written is not taken over.
    TFileSave save;
    ASSERT_EQ(save.Begin(Path("late.txt"), SAVE_NEW_FILE), 0u);
    ASSERT_EQ(save.Write("mine"), 0u);
    Write("late.txt", "theirs");
    EXPECT_EQ(save.Commit(), 80u);
    EXPECT_EQ(Read("late.txt"), "theirs");
    // An abandoned save leaves nothing.
    ASSERT_EQ(save.Begin(Path("f.txt")), 0u);
    ASSERT_EQ(save.Write("half"), 0u);
    save.Abort();
    EXPECT_EQ(Read("f.txt"), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"f.txt", "fifo", "late.txt", "ro.txt", "sub"}));
}

// A save written in place (a file of two names) replaces the content
// whole: a line another program appends while it runs, before the content
// goes in, leaves the file holding just the new content, never a piece of
// that line behind it; a save that grows the file does not fail for it.
TEST_F(FileSave, ASaveInPlaceLeavesJustItsContentWhateverIsAppended)
{
    const std::string fresh = "line1\nline2\nline3 longer content here\n";
    const struct {
        const char* What;
        std::function<void(const UnicodeString&)> Save;
    } saves[] = {
        {"a binary save", [&](const UnicodeString& Name) { ASSERT_EQ(SaveWholeFile(Name, fresh), 0u); }},
        {"a list's save", [&](const UnicodeString& Name) {
             TStringList list;
             list.SetText(FromUtf8(fresh));
             list.SaveToFile(Name);
         }},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.What);
        const UnicodeString name = Write("t.txt", "old\n");
        fs::remove(Dir + "/other");
        fs::create_hard_link(Dir + "/t.txt", Dir + "/other");
        TestSupport::TWriterAtStep writer(TSaveStep::svReserved, false, 0, 0, [&] {
            try {
                save.Save(name);
            } catch (...) {
                return 1;
            }
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        ASSERT_TRUE(writer.Heard()) << "not written in place";
        std::ofstream(Dir + "/t.txt", std::ios::binary | std::ios::app) << "APPENDED-LINE-LONGER-THAN-THE-NEW-CONTENT-ITSELF\n";
        writer.GiveWord();
        while (writer.Heard()) writer.GiveWord();
        EXPECT_EQ(writer.Status(), 0);
        EXPECT_EQ(Read("t.txt"), fresh);
        EXPECT_EQ(Read("other"), fresh);
    }
}

// On a file system without modes (fchmod answers ENOSYS or EOPNOTSUPP, as
// a FAT image through FUSE does) every kind of save lands without them, as
// cp does: a file replaced, a new name, a copy written in place (a file of
// two names, narrower than its origin). A mode refused (EPERM) still fails
// every save and leaves things as they were.
TEST_F(FileSave, AFileSystemWithoutModesTakesEverySave)
{
    const struct {
        int Errno;
        uint32_t Code;
    } cases[] = {{ENOSYS, 0}, {EOPNOTSUPP, 0}, {EPERM, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Errno);
        Write("old.txt", "old");
        Write("linked.txt", "old");
        ASSERT_EQ(::chmod((Dir + "/linked.txt").c_str(), 0600), 0);
        fs::remove(Dir + "/second.txt");
        fs::remove(Dir + "/new.txt");
        fs::create_hard_link(Dir + "/linked.txt", Dir + "/second.txt");
        FailModeChanges(c.Errno);
        const uint32_t replaced = SaveWholeFile(Path("old.txt"), "new");
        const uint32_t made = SaveWholeFile(Path("new.txt"), "new");
        TFileSave copy;
        uint32_t copied = copy.BeginCopy(Path("linked.txt"), TCopyOrigin{0644, 0, 0, false});
        if (copied == 0) copied = copy.Write("new");
        if (copied == 0) copied = copy.Commit();
        FailModeChanges(0);
        EXPECT_EQ(replaced, c.Code);
        EXPECT_EQ(made, c.Code);
        EXPECT_EQ(copied, c.Code);
        const std::string content = c.Code == 0 ? "new" : "old";
        EXPECT_EQ(Read("old.txt"), content);
        EXPECT_EQ(Read("linked.txt"), content);
        EXPECT_EQ(Read("second.txt"), content);
        ExpectModeAndAttributes("linked.txt", 0600, false);
        EXPECT_EQ(fs::exists(Dir + "/new.txt"), c.Code == 0);
        EXPECT_EQ(Names().size(), c.Code == 0 ? 4u : 3u) << "a temporary file stayed";
    }
}

// A full disk fails every kind of save with the same error naming the file,
// whether the file is replaced or written in place (a file of two names),
// and leaves the old file as it was.
TEST_F(FileSave, AFullDiskLeavesTheOldFileAndSaysSo)
{
    const std::string small = Dir + "/small";
    TestSupport::TSmallDisk disk(small, 64 * 1024);
    const std::string big(128 * 1024, 'y');
    const UnicodeString file = FromUtf8(small + "/f.txt");
    EXPECT_NE(SaveWholeFile(file, big), 0u);
    const struct {
        const char* What;
        std::function<void()> Save;
    } saves[] = {
        {"a string list", [&] {
             TStringList list;
             list.SetText(FromUtf8(big));
             list.SaveToFile(file);
         }},
        {"a memory stream", [&] {
             TMemoryStream stream;
             stream.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
             stream.SaveToFile(file);
         }},
        {"an INI write", [&] { TIniFile(file).WriteString(u"S", u"k", FromUtf8(big)); }},
    };
    for (const bool inPlace : {false, true}) {
        if (inPlace) fs::create_hard_link(small + "/f.txt", small + "/other.txt");
        for (const auto& s : saves) {
            SCOPED_TRACE(std::string(s.What) + (inPlace ? ", in place" : ", replaced"));
            std::ofstream(small + "/f.txt") << "[S]\nold=1\n";
            EXPECT_EQ(TestSupport::RaisedMessage<EFCreateError>(s.Save), u"Cannot create file \"" + file + u"\". There is not enough space on the disk.");
            EXPECT_EQ(TestSupport::ReadFile(small + "/f.txt"), "[S]\nold=1\n");
        }
    }
    // A copy in place that does not fit keeps the file's mode too.
    ASSERT_EQ(::chmod((small + "/f.txt").c_str(), 0600), 0);
    TFileSave copy;
    uint32_t copied = copy.BeginCopy(file, TCopyOrigin{0644, 0, 0, false});
    if (copied == 0) copied = copy.Write(big);
    if (copied == 0) copied = copy.Commit();
    EXPECT_EQ(copied, 112u);
    EXPECT_EQ(TestSupport::ReadFile(small + "/f.txt"), "[S]\nold=1\n");
    struct stat st {};
    ASSERT_EQ(::stat((small + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    fs::remove(small + "/.f.txt.lock");
    EXPECT_EQ(Names(small), (std::vector<std::string>{"f.txt", "other.txt"})) << "no temporary file stays";
}

TEST_F(FileSave, ASaveKilledHalfwayLeavesTheOldFile)
{
    const UnicodeString file = Write("list.txt", "old list\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed outright once the file written reaches 1 MiB, as a kill or
        // a power cut would stop it.
        std::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TStringList list;
        for (int i = 0; i < 64 * 1024; ++i) list.Add(UnicodeString(63, u'z'));
        try {
            list.SaveToFile(file);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save ran to its end: " << status;
    EXPECT_EQ(Read("list.txt"), "old list\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"list.txt"}) << "the unnamed temporary file went with the process";
}

TEST_F(FileSave, TheNamedFallbackSavesAlike)
{
    // As on a file system without unnamed files.
    UseUnnamedTemporaries(false);
    const std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { UseUnnamedTemporaries(true); });
    const UnicodeString file = Write("f.txt", "old");
    ASSERT_EQ(::chmod((Dir + "/f.txt").c_str(), 0640), 0);
    TFileSave save;
    ASSERT_EQ(save.Begin(file), 0u);
    ASSERT_EQ(save.Write("new"), 0u);
    // The temporary file has a name, private while its content is written.
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 2u);
    struct stat st {};
    ASSERT_EQ(::stat((Dir + "/" + names[0]).c_str(), &st), 0);
    EXPECT_TRUE(names[0].starts_with(".f.txt.")) << names[0];
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(save.Commit(), 0u);
    EXPECT_EQ(Read("f.txt"), "new");
    ASSERT_EQ(::stat((Dir + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A name taken meanwhile is not taken over; an abandoned save leaves nothing.
    ASSERT_EQ(save.Begin(Path("late.txt"), SAVE_NEW_FILE), 0u);
    Write("late.txt", "theirs");
    EXPECT_EQ(save.Commit(), 80u);
    ASSERT_EQ(save.Begin(file), 0u);
    save.Abort();
    EXPECT_EQ(Names(), (std::vector<std::string>{"f.txt", "late.txt"}));
}

// The end of the program (a second signal's _Exit, exit) removes the named
// temporary files of the saves under way, and a save begun after it fails.
TEST_F(FileSave, TheEndOfTheProgramLeavesNoTemporaryFile)
{
    Write("f.txt", "old");
    const struct {
        const char* How;
        bool Unnamed;
        bool Exit;   // exit() rather than RemoveSavesInProgress and _exit
    } ends[] = {{"named, ended at once", false, false}, {"named, exit", false, true}, {"unnamed, ended at once", true, false}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.How);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UseUnnamedTemporaries(end.Unnamed);
            TFileSave save;
            if (save.Begin(Path("f.txt")) != 0 || save.Write(std::string(1 << 20, 'x')) != 0) ::_exit(1);
            // The named temporary file shows, the unnamed one not.
            if (Names().size() != (end.Unnamed ? 1u : 2u)) ::_exit(2);
            if (end.Exit) std::exit(0);
            RemoveSavesInProgress();
            TFileSave late;
            ::_exit(late.Begin(Path("g.txt")) == 995 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Names(), std::vector<std::string>{"f.txt"});
        EXPECT_EQ(Read("f.txt"), "old");
    }
}

// A file written in place (it has two names) in a folder of another user's,
// who swaps a link to a file of ours outside for its name and back again
// and again: no save ever writes through the link.
TEST_F(FileSave, ANameSwappedForALinkNeverRedirectsASave)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const std::string secret = Dir + "/secret", folder = Dir + "/reports", report = folder + "/r.rtf";
    Write("secret", "ours alone");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::stat(secret.c_str(), &before), 0);
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), SecondUser, SecondGroup), 0);
    // The folder's owner's own file with a second name, which it may link again.
    std::ofstream(report) << "old";
    fs::create_hard_link(report, folder + "/r2.rtf");
    ASSERT_EQ(::chown(report.c_str(), SecondUser, SecondGroup), 0);

    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t swapper = StartAsSecondUser([&] {
        ::close(stop[1]);
        const std::string link = folder + "/link", back = folder + "/back";
        for (unsigned i = 0;; ++i) {
            pollfd p{stop[0], POLLIN, 0};
            if (i % 64 == 0 && ::poll(&p, 1, 0) > 0) return 0;
            ::unlink(link.c_str());
            if (::symlink(secret.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), report.c_str()) != 0) return 1;
            ::unlink(back.c_str());
            if (::link((folder + "/r2.rtf").c_str(), back.c_str()) != 0 || ::rename(back.c_str(), report.c_str()) != 0) return 2;
        }
    });
    ::close(stop[0]);
    for (int i = 0; i < 500; ++i) SaveWholeFile(FromUtf8(report), "report " + std::to_string(i), SAVE_NO_FOLLOW);
    ::close(stop[1]);
    EXPECT_EQ(WaitForSecondUser(swapper), 0);
    EXPECT_EQ(Read("secret"), "ours alone");
    struct stat after {};
    ASSERT_EQ(::stat(secret.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Another user's file in nobody's own folder: nobody could remove it, but a
// save does not replace it, and says so as a stream on it does.
TEST_F(FileSave, ASaveReplacesOnlyAFileTheUserMayWrite)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const std::string folder = Dir + "/own";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), SecondUser, SecondGroup), 0);
    std::ofstream(folder + "/root.txt") << "root's";
    ASSERT_EQ(::chmod((folder + "/root.txt").c_str(), 0644), 0);
    const UnicodeString name = FromUtf8(folder + "/root.txt");
    const int status = RunAsSecondUser([&] {
        const auto message = [](auto&& f) {
            try {
                f();
            } catch (const ERaise& e) {
                return e.AsException() ? e.AsException()->Message() : UnicodeString();
            }
            return UnicodeString();
        };
        if (SaveWholeFile(name, "nobody's") != 5) return 1;
        TStringList list;
        list.Add(u"nobody's");
        const UnicodeString saved = message([&] { list.SaveToFile(name); });
        const UnicodeString streamed = message([&] { TFileStream stream(name, fmCreate); });
        if (saved != u"Cannot create file \"" + name + u"\". Access is denied." || saved != streamed) return 2;
        // Its own files are saved as ever.
        if (SaveWholeFile(FromUtf8(folder + "/mine.txt"), "mine") != 0) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Read("own/root.txt"), "root's");
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/root.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(Read("own/mine.txt"), "mine");
}

// A report replaces its name, whatever names its file has and whatever the
// folder: where it cannot, nothing is written.
TEST_F(FileSave, AReplacingOnlySaveNeverWritesInPlace)
{
    using namespace TestSupport;
    Write("other", "another file's");
    fs::create_hard_link(Dir + "/other", Dir + "/report.rtf");
    EXPECT_EQ(SaveWholeFile(Path("report.rtf"), "report", SAVE_REPLACE_ONLY | SAVE_NO_FOLLOW), 0u);
    EXPECT_EQ(Read("report.rtf"), "report");
    EXPECT_EQ(Read("other"), "another file's") << "the other name keeps its file";
    EXPECT_EQ(SaveWholeFile(u"/dev/null", "x", SAVE_REPLACE_ONLY), 5u) << "a device cannot be replaced";

    // Root's writable file in a sticky folder, saved by nobody: in place it
    // could be written, replaced it cannot be.
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    fs::create_directory(Dir + "/sticky");
    ASSERT_EQ(::chmod((Dir + "/sticky").c_str(), 01777), 0);
    Write("sticky/shared.rtf", "root's");
    ASSERT_EQ(::chmod((Dir + "/sticky/shared.rtf").c_str(), 0666), 0);
    const UnicodeString shared = Path("sticky/shared.rtf");
    EXPECT_EQ(RunAsSecondUser([&] {
                  if (SaveWholeFile(shared, "nobody's", SAVE_REPLACE_ONLY) != 5) return 1;
                  return SaveWholeFile(shared, "nobody's in place") == 0 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(Read("sticky/shared.rtf"), "nobody's in place");

    // A file bind-mounted on a name of its own: no rename replaces it, a
    // write in place does, seen through both names.
    Write("source.rtf", "the source");
    Write("mounted.rtf", "");
    ASSERT_EQ(::mount((Dir + "/source.rtf").c_str(), (Dir + "/mounted.rtf").c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(SaveWholeFile(Path("mounted.rtf"), "report", SAVE_REPLACE_ONLY), 5u);
    EXPECT_EQ(Read("mounted.rtf"), "the source");
    EXPECT_EQ(SaveWholeFile(Path("mounted.rtf"), "in place"), 0u);
    EXPECT_EQ(Read("source.rtf"), "in place");
    EXPECT_EQ(Read("mounted.rtf"), "in place");
    ::umount2((Dir + "/mounted.rtf").c_str(), MNT_DETACH);
}

// In a sticky folder that others may write, a save follows a link only when
// the saving user or the folder's owner owns it, as the kernel's
// protected_symlinks rule has it, whether the link is at the file's own
// name or is a folder on the way to it; elsewhere a link is followed as
// ever.
TEST_F(FileSave, ASaveFollowsNoLinkTheKernelWouldRefuse)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const struct {
        const char* Folder;
        mode_t Mode;
        uid_t FolderOwner, LinkOwner;
        bool Followed;
    } cases[] = {
        {"tmp", 01777, 0, SecondUser, false},          // another's link in a folder like /tmp
        {"tmp-own", 01777, 0, 0, true},                 // the saving user's own link
        {"tmp-nobody", 01777, SecondUser, SecondUser, true},   // the folder owner's link
        {"open", 0777, 0, SecondUser, true},            // not sticky
        {"team", 01775, 0, SecondUser, true},           // sticky, but others may not write it
    };
    for (const bool onTheWay : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Folder) + (onTheWay ? ", a link to a folder on the way" : ", a link at the name"));
            const std::string folder = Dir + "/" + c.Folder, target = std::string("target-") + c.Folder;
            fs::remove_all(Dir + "/" + target);
            fs::remove_all(folder);
            // The file the link leads to, or the folder that holds it.
            const std::string file = onTheWay ? target + "/out.txt" : target;
            if (onTheWay) fs::create_directory(Dir + "/" + target);
            Write(file, "root's own");
            ASSERT_EQ(::chmod((Dir + "/" + file).c_str(), 0600), 0);
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), c.FolderOwner, 0), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.Mode), 0);
            const std::string link = folder + (onTheWay ? "/dir" : "/out.txt");
            fs::create_symlink(Dir + "/" + target, link);
            ASSERT_EQ(::lchown(link.c_str(), c.LinkOwner, c.LinkOwner), 0);
            const UnicodeString name = FromUtf8(folder + (onTheWay ? "/dir/out.txt" : "/out.txt"));
            EXPECT_EQ(SaveWholeFile(name, "saved"), c.Followed ? 0u : 5u);
            EXPECT_EQ(Read(file), c.Followed ? "saved" : "root's own");
            EXPECT_TRUE(fs::is_symlink(link));
            if (!c.Followed) {
                TStringList list;
                list.Add(u"saved");
                EXPECT_EQ(RaisedMessage([&] { list.SaveToFile(name); }), u"Cannot create file \"" + name + u"\". Access is denied.");
                // An INI write reads the file first, which the walk refuses as well.
                EXPECT_EQ(RaisedMessage([&] { TIniFile(name).WriteString(u"S", u"k", u"v"); }),
                          u"Cannot open file \"" + name + u"\". Access is denied.");
                EXPECT_EQ(Read(file), "root's own");
            }
        }
    }
}

// A save names the file it replaces as reached, the links on the way and at
// the name followed; one that must not follow the name replaces the link.
TEST_F(FileSave, ASaveNamesItsTargetWithoutTheLinks)
{
    fs::create_directory(Dir + "/real");
    Write("real/file.txt", "old");
    fs::create_directory_symlink(Dir + "/real", Dir + "/via");
    fs::create_symlink(Dir + "/real/file.txt", Dir + "/real/alias.txt");
    const struct {
        const char* Name;
        const char* Target;
    } cases[] = {
        {"real/file.txt", "real/file.txt"},
        {"via/file.txt", "real/file.txt"},
        {"via/alias.txt", "real/file.txt"},
        {"via/new.txt", "real/new.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFileSave save;
        ASSERT_EQ(save.Begin(FromUtf8(Dir + "/" + c.Name)), 0u);
        EXPECT_EQ(save.TargetName(), Dir + "/" + c.Target);
        ASSERT_EQ(save.Write(c.Name), 0u);
        ASSERT_EQ(save.Commit(), 0u);
        EXPECT_EQ(Read(c.Target), c.Name);
    }
    EXPECT_TRUE(fs::is_symlink(Dir + "/via"));
    EXPECT_TRUE(fs::is_symlink(Dir + "/real/alias.txt"));
    EXPECT_EQ(SaveWholeFile(FromUtf8(Dir + "/via/alias.txt"), "new", SAVE_NEW_FILE), 80u);
    EXPECT_EQ(SaveWholeFile(FromUtf8(Dir + "/via/alias.txt"), "own", SAVE_NO_FOLLOW), 0u);
    EXPECT_FALSE(fs::is_symlink(Dir + "/real/alias.txt"));
    EXPECT_EQ(Read("real/alias.txt"), "own");
    EXPECT_EQ(Read("real/file.txt"), "via/alias.txt");
}

// A file another program installs at the name (by rename) while a save has
// its new content ready, just before it goes in, keeps its name: the save
// is made again for that file, which gives the new content its mode, or,
// having another name, takes the content in place.
TEST_F(FileSave, AFileInstalledDuringASaveIsSavedAsItself)
{
    const struct {
        const char* What;
        mode_t Mode;
        bool OtherName;
    } installs[] = {{"a file of another mode", 0644, false}, {"a file of two names", 0600, true}};
    for (const auto& install : installs) {
        SCOPED_TRACE(install.What);
        const UnicodeString file = Write("f.txt", "old");
        ASSERT_EQ(::chmod((Dir + "/f.txt").c_str(), 0600), 0);
        Write("installed", "installed");
        ASSERT_EQ(::chmod((Dir + "/installed").c_str(), install.Mode), 0);
        if (install.OtherName) fs::create_hard_link(Dir + "/installed", Dir + "/other");
        TestSupport::TWriterAtStep saver(TSaveStep::svStaged, false, 0, 0, [&] { return static_cast<int>(SaveWholeFile(file, "new")); });
        ASSERT_TRUE(saver.Heard()) << "the save did not stage its content";
        ASSERT_EQ(::rename((Dir + "/installed").c_str(), (Dir + "/f.txt").c_str()), 0);
        saver.GiveWord();
        // Made again, it replaces the file installed (staged once more), or writes it in place.
        if (!install.OtherName) {
            ASSERT_TRUE(saver.Heard()) << "the save was not made again: " << saver.Status();
            saver.GiveWord();
        }
        EXPECT_EQ(saver.Status(), 0);
        EXPECT_EQ(Read("f.txt"), "new");
        ExpectModeAndAttributes("f.txt", install.Mode, false);
        if (install.OtherName) {
            EXPECT_EQ(Read("other"), "new");
        }
        fs::remove(Dir + "/other");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"f.txt"}) << "no temporary file stayed";
}

// Every kind of save that writes a file in place (one of two names) beside
// every kind of whole-file load: a load that comes once the new content is
// written, the file not yet cut to its length, waits for the writer and
// reads the new content whole, never the new lines over the rest of the old.
TEST_F(FileSave, ALoadBesideAWriteInPlaceReadsAWholeFile)
{
    std::string old;
    for (int i = 0; i < 2000; ++i) old += "old line " + std::to_string(i) + "\n";
    const std::string fresh = "new line\nnew line\n";
    const struct {
        const char* What;
        std::function<void(const UnicodeString&)> Save;
    } saves[] = {
        {"a string list", [&](const UnicodeString& Name) {
             TStringList list;
             list.SetText(FromUtf8(fresh));
             list.SaveToFile(Name);
         }},
        {"a memory stream", [&](const UnicodeString& Name) {
             TMemoryStream stream;
             stream.WriteBuffer(fresh.data(), static_cast<int64_t>(fresh.size()));
             stream.SaveToFile(Name);
         }},
        {"a whole-file save (documents, copies)", [&](const UnicodeString& Name) {
             if (SaveWholeFile(Name, fresh) != 0) throw std::runtime_error("not saved");
         }},
    };
    const struct {
        const char* What;
        std::function<std::string(const UnicodeString&)> Load;
    } loads[] = {
        {"a string list", [](const UnicodeString& Name) {
             TStringList list;
             list.LoadFromFile(Name);
             return ToUtf8(list.Text());
         }},
        {"a memory stream", [](const UnicodeString& Name) {
             TMemoryStream stream;
             stream.LoadFromFile(Name);
             return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
         }},
        {"a stream opened for the whole content", [](const UnicodeString& Name) {
             TFileStream stream(Name, fmOpenRead, 0, FILE_FLAG_WHOLE_CONTENT);
             std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
             stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
             return bytes;
         }},
    };
    for (const auto& save : saves) {
        for (const auto& load : loads) {
            SCOPED_TRACE(std::string(save.What) + " beside " + load.What);
            const UnicodeString name = Write("f.txt", old);
            fs::remove(Dir + "/other");
            fs::create_hard_link(Dir + "/f.txt", Dir + "/other");
            TestSupport::TWriterAtStep writer(TSaveStep::svWritten, false, 0, 0, [&] {
                try {
                    save.Save(name);
                } catch (...) {
                    return 1;
                }
                return 0;
            });
            ASSERT_TRUE(writer.Heard()) << "not written in place";
            std::string loaded;
            std::atomic<bool> done{false};
            std::thread reader([&] {
                try {
                    loaded = load.Load(name);
                } catch (...) {
                    loaded = "raised";
                }
                done = true;
            });
            EXPECT_TRUE(TestSupport::Eventually([&] { return done || TestSupport::LockWaitsOn(Dir + "/f.txt"); }));
            writer.GiveWord();
            reader.join();
            EXPECT_EQ(writer.Status(), 0);
            EXPECT_EQ(loaded, fresh);
        }
    }
}

// A save that meets an I/O error says so: the terminal of a pseudo-terminal
// whose other end is gone answers EIO to the save's open of it.
TEST_F(FileSave, AnIOErrorIsNamed)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ::close(master);
    const UnicodeString name = FromUtf8("/dev/fd/" + std::to_string(terminal));
    TStringList list;
    list.Add(u"line");
    EXPECT_EQ(ToUtf8(TestSupport::RaisedMessage<EFCreateError>([&] { list.SaveToFile(name); })),
              "Cannot create file \"" + ToUtf8(name) + "\". The request could not be performed because of an I/O device error.");
    ::close(terminal);
}

// Another program keeps the file write-locked for its life (a daemon's
// pid file under lockf, a database in exclusive mode), with lockf or with
// a lock of an open file of the whole file or of one byte far past its
// content: the loads of the program read it at once, as cat does, since
// they wait only for the program's own writes in place.
TEST_F(FileSave, ALoadReadsAtOnceBesideAnotherProgramsLock)
{
    using TestSupport::TForeignLockKind;
    const std::string content = "[S]\nkey=1\n";
    const UnicodeString name = Write("app.ini", content);
    const struct {
        const char* What;
        TForeignLockKind Kind;
    } locks[] = {{"lockf", TForeignLockKind::flLockf},
                 {"an open file's lock of the whole file", TForeignLockKind::flOfdWhole},
                 {"an open file's lock of the byte at 2^62", TForeignLockKind::flOfdFarByte}};
    const struct {
        const char* What;
        std::function<std::string()> Load;
    } loads[] = {
        {"a string list", [&] {
             TStringList list;
             list.LoadFromFile(name);
             return ToUtf8(list.Text());
         }},
        {"an INI read", [&] { return "[S]\nkey=" + ToUtf8(TIniFile(name).ReadString(u"S", u"key", u"none")) + "\n"; }},
        {"a memory stream", [&] {
             TMemoryStream stream;
             stream.LoadFromFile(name);
             return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
         }},
    };
    for (const auto& kind : locks) {
        const TestSupport::TForeignLock lock(Dir + "/app.ini", kind.Kind);
        ASSERT_TRUE(lock.Locked()) << kind.What;
        for (const auto& load : loads) {
            SCOPED_TRACE(std::string(load.What) + " beside " + kind.What);
            const auto start = std::chrono::steady_clock::now();
            std::string loaded;
            try {
                loaded = load.Load();
            } catch (const ERaise& e) {
                loaded = "raised " + ToUtf8(e.AsException() ? e.AsException()->Message() : UnicodeString());
            }
            EXPECT_EQ(loaded, content);
            // Far below the 30 seconds a wait for the lock would take.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        }
    }
}

// Without /proc (a chroot, a mount namespace that hides it) a save works
// alike: the examined file's attributes come from a descriptor of it, and
// the rule on links holds.
TEST_F(FileSave, WithoutProcASaveKeepsTheExaminedFilesAttributes)
{
    using namespace TestSupport;
    const UnicodeString file = Write("f.txt", "old");
    ASSERT_EQ(::chmod((Dir + "/f.txt").c_str(), 0640), 0);
    const bool xattrs = ::setxattr((Dir + "/f.txt").c_str(), "user.tessaloom.attributes", "2", 1, 0) == 0;
    fs::create_directory(Dir + "/tmp");
    ASSERT_EQ(::chmod((Dir + "/tmp").c_str(), 01777), 0);
    fs::create_symlink(Dir + "/f.txt", Dir + "/tmp/link");
    ASSERT_EQ(::lchown((Dir + "/tmp/link").c_str(), SecondUser, SecondGroup), 0);
    const TChildOutcome outcome = InChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return "no private /proc";
        if (::access("/proc/self/fd", F_OK) == 0) return "/proc still there";
        std::string said;
        said += "save " + std::to_string(SaveWholeFile(file, "new")) + ";";
        said += " link " + std::to_string(SaveWholeFile(Path("tmp/link"), "via link")) + ";";
        return said;
    });
    ASSERT_TRUE(EndedWell(outcome)) << outcome.Status;
    EXPECT_EQ(outcome.Said, "save 0; link 5;");
    EXPECT_EQ(Read("f.txt"), "new");
    ExpectModeAndAttributes("f.txt", 0640, xattrs);
    EXPECT_EQ(Names(), (std::vector<std::string>{"f.txt", "tmp"})) << "no temporary file stayed";
}

}  // namespace
