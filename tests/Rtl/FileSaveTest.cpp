// Whole-file saves: the new content replaces the file only once it is
// written and flushed; the file keeps its mode and attributes, a link keeps
// linking, and a save that cannot begin, fails on a full disk or is killed
// halfway leaves the old file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Rtl/FileOpen.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"
#include "StringsTestSupport.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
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
    struct stat st {};
    ASSERT_EQ(::stat((Dir + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(::getxattr((Dir + "/f.txt").c_str(), "user.tessaloom.attributes", value, sizeof value), 1);
        EXPECT_STREQ(value, "2");
    }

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
    ASSERT_EQ(::stat((Dir + "/new.txt").c_str(), &st), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0640u & ~mask);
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
        {"f.txt", 8, 87},                  // an unknown flag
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

TEST_F(FileSave, AFullDiskLeavesTheOldFile)
{
    const std::string small = Dir + "/small";
    TestSupport::TSmallDisk disk(small, 64 * 1024);
    std::ofstream(small + "/f.txt") << "old content";
    const UnicodeString file = FromUtf8(small + "/f.txt");
    EXPECT_NE(SaveWholeFile(file, std::string(256 * 1024, 'x')), 0u);
    EXPECT_EQ(TestSupport::ReadFile(small + "/f.txt"), "old content");
    TStringList list;
    list.SetText(UnicodeString(128 * 1024, u'y'));
    EXPECT_NE(TestSupport::Raised([&] { list.SaveToFile(file); }), nullptr);
    EXPECT_EQ(TestSupport::ReadFile(small + "/f.txt"), "old content");
    EXPECT_EQ(Names(small), std::vector<std::string>{"f.txt"}) << "no temporary file stays";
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
}

}  // namespace
