// The walk of a name under the link rule, on a folder like /tmp (root's,
// sticky, writable by all) that holds nobody's link to a private folder of
// root's and a link of root's own: where the walk leads, what it refuses,
// and that the loads and stream opens of the program go through it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "Rtl/IniFiles.h"
#include "Rtl/NameWalk.h"
#include "Rtl/StringList.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "StringsTestSupport.h"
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
        uint32_t Code;
        const char* Walked;   // the name answered, when the walk succeeds
    } cases[] = {
        {"private/secret", true, 0, "private/secret"},
        {"tmp/own/secret", true, 0, "private/secret"},    // the user's own link is followed
        {"tmp/own", false, 0, "tmp/own"},                 // a link at the end stays, unless followed
        {"tmp/own", true, 0, "private"},
        {"tmp/missing", true, 0, "tmp/missing"},
        {"tmp/evil", false, 0, "tmp/evil"},               // nobody's link itself, not followed
        {"tmp/evil", true, 5, nullptr},
        {"tmp/evil/secret", true, 5, nullptr},
        {"tmp/evil/secret", false, 5, nullptr},           // on the way, it is followed either way
        {"tmp/evil/missing", false, 5, nullptr},
        {"tmp/evil/", false, 5, nullptr},                 // as are a trailing "/" and "."
        {"tmp/evil/.", false, 5, nullptr},
        {"tmp/own/../tmp/evil/sub", false, 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.FollowLast ? ", followed" : ""));
        std::string path = Dir + "/" + c.Name;
        EXPECT_EQ(WalkName(path, c.FollowLast), c.Code);
        if (c.Walked) {
            EXPECT_EQ(path, Dir + "/" + c.Walked);
        }
        std::string mapped;
        EXPECT_EQ(ToWalkedName(Path(c.Name), mapped, c.FollowLast), c.Code);
    }
}

TEST_F(NameWalk, OpensWhereTheWalkLeads)
{
    std::string path = Dir + "/tmp/own/secret";
    int fd = OpenWalked(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(path, Dir + "/private/secret");
    // A link in /proc names an open file: the kernel follows it.
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const int again = OpenWalked(proc, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(again, 0);
    char buf[16] = {};
    EXPECT_EQ(::pread(again, buf, sizeof buf, 0), 6);
    EXPECT_STREQ(buf, "root's");
    ::close(again);
    ::close(fd);

    path = Dir + "/tmp/evil/secret";
    errno = 0;
    EXPECT_EQ(OpenWalked(path, O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EACCES);
    path = Dir + "/tmp/evil/made";
    EXPECT_EQ(OpenWalked(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), -1);
    EXPECT_EQ(errno, EACCES);
    // Not following the link at the end: the link itself, or ELOOP.
    path = Dir + "/tmp/evil";
    fd = OpenWalked(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ::close(fd);
    EXPECT_EQ(OpenWalked(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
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

}  // namespace
