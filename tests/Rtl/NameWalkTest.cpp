// The walk of a name under the link rule, on a folder like /tmp (root's,
// sticky, writable by all) that holds nobody's link to a private folder of
// root's and a link of root's own: where the walk leads, what it refuses,
// that the loads, saves and stream opens of the program go through it, and
// that a folder swapped for a link between two steps of a walk leads
// nothing of the program's into the private folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "Rtl/FileOpen.h"
#include "Rtl/IniFiles.h"
#include "Rtl/NameWalk.h"
#include "Rtl/StringList.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "StringsTestSupport.h"
#include "support/ExchangingUser.h"
#include "support/PlantedLink.h"
#include "support/Raised.h"

using namespace Rtl;
namespace fs = std::filesystem;

namespace {

class NameWalk : public TestSupport::TempDirFixture {
protected:
    NameWalk() : TempDirFixture("namewalk") {}
    void SetUp() override
    {
        TempDirFixture::SetUp();
        fs::create_directories(Dir + "/private/sub");
        Write("private/secret", "root's");
        ASSERT_EQ(::chmod((Dir + "/private").c_str(), 0700), 0);
        TestSupport::PlantForeignLink(Dir + "/tmp", "evil", Dir + "/private");
        fs::create_symlink(Dir + "/private", Dir + "/tmp/own");
    }
    // What the private folder holds, by name, each file with its content.
    std::set<std::string> Private()
    {
        std::set<std::string> listing;
        for (const auto& e : fs::recursive_directory_iterator(Dir + "/private")) {
            const std::string name = e.path().string().substr(Dir.size() + 1);
            listing.insert(e.is_regular_file() ? name + "=" + Read(name) : name);
        }
        return listing;
    }
};

TEST_F(NameWalk, LeadsThroughLinksButNoOtherUsersInAStickyFolder)
{
    const struct {
        const char* Name;
        bool FollowLast;
        int Err;
        const char* Walked;   // the entry's name, when the walk succeeds
        const char* Last;     // the last component in the folder the walk ended in
    } cases[] = {
        {"private/secret", true, 0, "private/secret", "secret"},
        {"tmp/own/secret", true, 0, "private/secret", "secret"},   // the user's own link is followed
        {"tmp/own", false, 0, "tmp/own", "own"},                   // a link at the end stays, unless followed
        {"tmp/own", true, 0, "private", "private"},
        {"tmp/missing", true, 0, "tmp/missing", "missing"},
        {"tmp/evil", false, 0, "tmp/evil", "evil"},                // nobody's link itself, not followed
        {"tmp/evil", true, EACCES, nullptr, nullptr},
        {"tmp/evil/secret", true, EACCES, nullptr, nullptr},
        {"tmp/evil/secret", false, EACCES, nullptr, nullptr},      // on the way, it is followed either way
        {"tmp/evil/missing", false, EACCES, nullptr, nullptr},
        {"tmp/evil/", false, EACCES, nullptr, nullptr},            // as are a trailing "/" and "."
        {"tmp/evil/.", false, EACCES, nullptr, nullptr},
        {"tmp/own/../tmp/evil/sub", false, EACCES, nullptr, nullptr},
        {"private/secret/x", false, ENOTDIR, nullptr, nullptr},
        {"nowhere/x", false, ENOENT, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.FollowLast ? ", followed" : ""));
        TWalkEnd end;
        EXPECT_EQ(WalkName(Dir + "/" + c.Name, c.FollowLast, end), c.Err);
        EXPECT_EQ(end.RefusedLink(), c.Err == EACCES);
        if (c.Walked) {
            EXPECT_EQ(end.Path(), Dir + "/" + c.Walked);
            EXPECT_EQ(end.Name(), c.Last);
            // The folder the walk holds is the one that holds the entry.
            struct stat held {}, named {};
            ASSERT_EQ(::fstat(end.Folder(), &held), 0);
            ASSERT_EQ(::stat(fs::path(Dir + "/" + c.Walked).parent_path().c_str(), &named), 0);
            EXPECT_EQ(held.st_ino, named.st_ino);
        }
        TWalkEnd mapped;
        EXPECT_EQ(ToWalkedName(Path(c.Name), mapped, c.FollowLast), c.Err == 0 ? 0u : FileErrorCode(c.Err, Dir + "/" + c.Name));
    }
}

TEST_F(NameWalk, OpensWhereTheWalkLeads)
{
    TWalkEnd end;
    int fd = OpenWalked(Dir + "/tmp/own/secret", O_RDONLY | O_CLOEXEC, 0, &end);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(end.Path(), Dir + "/private/secret");
    // A link in /proc names an open file: the kernel follows it.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const int again = OpenWalked(proc, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(again, 0);
    char buf[16] = {};
    EXPECT_EQ(::pread(again, buf, sizeof buf, 0), 6);
    EXPECT_STREQ(buf, "root's");
    ::close(again);
    ::close(fd);

    errno = 0;
    EXPECT_EQ(OpenWalked(Dir + "/tmp/evil/secret", O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(OpenWalked(Dir + "/tmp/evil/made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), -1);
    EXPECT_EQ(errno, EACCES);
    // Not following the link at the end: the link itself, or ELOOP.
    fd = OpenWalked(Dir + "/tmp/evil", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ::close(fd);
    EXPECT_EQ(OpenWalked(Dir + "/tmp/evil", O_RDONLY | O_NOFOLLOW | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
    // Folders made where the walk leads, never behind nobody's link.
    TWalkEnd made;
    EXPECT_EQ(MakeFoldersWalked(Dir + "/tmp/own/new/deeper", made), 0);
    EXPECT_TRUE(fs::is_directory(Dir + "/private/new/deeper"));
    EXPECT_EQ(MakeFoldersWalked(Dir + "/tmp/evil/other", made), EACCES);
    EXPECT_TRUE(made.RefusedLink());
    fs::remove_all(Dir + "/private/new");
    EXPECT_EQ(Private(), (std::set<std::string>{"private/secret=root's", "private/sub"}));
}

// Loads, INI reads and stream opens through nobody's link are refused with
// "Access is denied" naming the file; nothing is read or made there.
TEST_F(NameWalk, LoadsAndStreamsGoNotThroughAnotherUsersLink)
{
    const UnicodeString secret = Path("tmp/evil/secret"), made = Path("tmp/evil/made");
    const UnicodeString denied = u"Cannot open file \"" + secret + u"\". Access is denied.";
    TStringList list;
    EXPECT_EQ(TestSupport::RaisedMessage([&] { list.LoadFromFile(secret); }), denied);
    EXPECT_EQ(list.Count(), 0);
    Write("private/app.ini", "[S]\nk=root's\n");
    const UnicodeString ini = Path("tmp/evil/app.ini");
    EXPECT_EQ(TestSupport::RaisedMessage([&] { TIniFile(ini).ReadString(u"S", u"k", u"none"); }),
              u"Cannot open file \"" + ini + u"\". Access is denied.");
    EXPECT_EQ(TestSupport::RaisedMessage([&] { TMemIniFile file(ini); }), u"Cannot open file \"" + ini + u"\". Access is denied.");
    // Nor does the link tell whether a file is there.
    const UnicodeString missing = Path("tmp/evil/missing.ini");
    EXPECT_EQ(TestSupport::RaisedMessage([&] { TIniFile(missing).ReadString(u"S", u"k", u"none"); }),
              u"Cannot open file \"" + missing + u"\". Access is denied.");
    EXPECT_EQ(TestSupport::RaisedMessage([&] { TFileStream stream(secret, fmOpenRead); }), denied);
    EXPECT_EQ(TestSupport::RaisedMessage([&] { TFileStream stream(secret, fmOpenReadWrite); }), denied);
    EXPECT_EQ(TestSupport::RaisedMessage([&] { TFileStream stream(made, fmCreate); }),
              u"Cannot create file \"" + made + u"\". Access is denied.");
    EXPECT_EQ(Private(), (std::set<std::string>{"private/app.ini=[S]\nk=root's\n", "private/secret=root's", "private/sub"}));
    // The user's own link leads there.
    list.LoadFromFile(Path("tmp/own/secret"));
    EXPECT_EQ(list.Text(), u"root's\n");
}

// The steps of a walk at which her folder and her link to the private
// folder swap places: every one (All), or the N-th alone (counted from 1).
std::atomic<int> SwapAt{0}, Steps{0};
constexpr int All = -1;
std::string Her, Swap;

void SwapBetweenSteps()
{
    const int step = ++Steps;
    if (SwapAt == All || SwapAt == step) ::renameat2(AT_FDCWD, Her.c_str(), AT_FDCWD, Swap.c_str(), RENAME_EXCHANGE);
}

// Nobody's folder in the sticky folder, and nobody's link beside it to the
// private folder, which holds files of the names hers holds: whenever the
// folder and the link swap places between two steps of a walk (or between
// a check and an open), a load, an open, an INI read or write, a save or a
// stream made through her folder's name reaches her folder or is refused,
// and nothing of the private folder is read, written or made.
TEST_F(NameWalk, AFolderSwappedForALinkBetweenStepsLeadsNothingAstray)
{
    Write("private/app.ini", "[S]\nk=root's\n");
    Her = Dir + "/tmp/her";
    Swap = Dir + "/tmp/swap";
    fs::create_directories(Her);
    std::ofstream(Her + "/secret") << "hers";
    std::ofstream(Her + "/app.ini") << "[S]\nk=hers\n";
    for (const std::string& name : {Her, Her + "/secret", Her + "/app.ini"})
        ASSERT_EQ(::lchown(name.c_str(), TestSupport::SecondUser, TestSupport::SecondGroup), 0);
    TestSupport::PlantForeignLink(Dir + "/tmp", "swap", Dir + "/private");
    const std::set<std::string> before = Private();
    const UnicodeString secret = Path("tmp/her/secret"), ini = Path("tmp/her/app.ini");
    // What each answers: what it read, "done", or "refused".
    const auto refusedOr = [](const std::function<std::string()>& Work) {
        try {
            return Work();
        } catch (const ERaise&) {
            return std::string("refused");
        }
    };
    int saves = 0;
    const struct {
        const char* Case;
        std::function<std::string()> Work;
    } cases[] = {
        {"an open",
         [&] {
             const int fd = OpenWalked(Dir + "/tmp/her/secret", O_RDONLY | O_CLOEXEC);
             if (fd < 0) return std::string("refused");
             char buf[16] = {};
             const ssize_t n = ::read(fd, buf, sizeof buf - 1);
             ::close(fd);
             return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
         }},
        {"a list's load", [&] { return refusedOr([&] {
             TStringList list;
             list.LoadFromFile(secret);
             return ToUtf8(list.Text());
         }); }},
        {"an INI read", [&] { return refusedOr([&] { return ToUtf8(TIniFile(ini).ReadString(u"S", u"k", u"none")); }); }},
        {"an INI write", [&] { return refusedOr([&] {
             TIniFile(ini).WriteString(u"S", u"w", u"written");
             return std::string("done");
         }); }},
        {"a save", [&] {
             const uint32_t code = SaveWholeFile(Path("tmp/her/saved" + std::to_string(++saves)), "saved");
             return code == 0 ? std::string("done") : "refused";
         }},
        {"a stream made", [&] { return refusedOr([&] {
             TFileStream(Path("tmp/her/made"), fmCreate).WriteBuffer("made", 4);
             return std::string("done");
         }); }},
    };
    SetWalkHook(SwapBetweenSteps);
    for (const auto& c : cases) {
        for (const int at : {All, 1, 2, 3, 4, 5, 6, 7, 8}) {
            for (const bool linkFirst : {false, true}) {
                SCOPED_TRACE(std::string(c.Case) + ", swapped at step " + std::to_string(at) + (linkFirst ? ", the link first" : ""));
                // Her folder at its name, or the link there first.
                SwapAt = 0;
                if (fs::is_symlink(Her) != linkFirst) ::renameat2(AT_FDCWD, Her.c_str(), AT_FDCWD, Swap.c_str(), RENAME_EXCHANGE);
                Steps = 0;
                SwapAt = at;
                const std::string said = c.Work();
                SwapAt = 0;
                EXPECT_TRUE(said == "hers" || said == "hers\n" || said == "done" || said == "refused" || said == "none") << said;
                EXPECT_EQ(Private(), before);
            }
        }
    }
    SetWalkHook(nullptr);
}

// Another user swapping her folder and her link to the private folder as
// fast as she can, on the program's own processor, beside INI writes and
// list loads through her folder's name: each reaches her folder or is
// refused, and nothing of the private folder is read, written or made.
TEST_F(NameWalk, AnotherUserSwappingHerFolderForALinkReachesNothingPrivate)
{
    Write("private/app.ini", "[S]\nk=root's\n");
    Write("private/list.txt", "root's\n");
    // She may pass the folders on the way to hers.
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    TestSupport::TExchangingUser her(Dir + "/tmp", Dir + "/private");
    std::ofstream(her.Her() / "app.ini") << "[S]\nk=hers\n";
    std::ofstream(her.Her() / "list.txt") << "hers\n";
    const std::set<std::string> before = Private();
    her.Start();
    const UnicodeString ini = Path("tmp/her/app.ini"), list = Path("tmp/her/list.txt");
    std::string read;   // the first content loaded that was not hers
    for (int i = 0; i < 1000; ++i) {
        try {
            TIniFile(ini).WriteString(u"S", u"w" + IntToStr(i % 10), u"written");
        } catch (const ERaise&) {
        }
    }
    for (int i = 0; i < 5000 && read.empty(); ++i) {
        try {
            TStringList lines;
            lines.LoadFromFile(list);
            if (lines.Text() != u"hers\n") read = ToUtf8(lines.Text());
        } catch (const ERaise&) {
        }
    }
    her.Stop();
    EXPECT_EQ(read, "");
    EXPECT_EQ(Private(), before);
}

}  // namespace
