// The working-copy revision object on real working copies made with the svn
// client: revision ranges with and without folders and externals, the last
// commit, modifications, locks, tags, names that are not ASCII, the
// refusals of missing paths and broken working copies, another user's links
// and swapped folders, and a database under another program's lease.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>

#include "Platform/Ado/ConnectionStrings.h"
#include "Platform/Svn/SubWCRev.h"
#include "Platform/Svn/WorkingCopyFiles.h"
#include "Rtl/DateTime.h"
#include "Rtl/Strings.h"
#include "support/ExchangingUser.h"
#include "support/HeldLease.h"
#include "support/InChild.h"
#include "support/PlantedLink.h"
#include "support/Raised.h"
#include "support/SecondUser.h"
#include "support/SvnWorkingCopies.h"

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;

namespace {

// The properties after one walk, as text: "-" for Empty, "T"/"F" for the flags.
struct TInfo {
    Rtl::HRESULT Result = 0;
    std::string Revision, MinRev, MaxRev, Author, Url, LockOwner, LockComment;
    OleVariant Date, LockCreationDate;
    std::string Flags;   // Modifications Unversioned Mixed ExternalsFixed Tagged SvnItem NeedsLocking Locked
};

std::string Text(const OleVariant& V)
{
    if (V.VarType() == Com::VT_EMPTY) return "-";
    if (V.VarType() == Com::VT_I4) return std::to_string(V.AsInteger());
    return Rtl::ToUtf8(Com::VarToStr(V));
}

TInfo Read(ISubWCRev& S)
{
    TInfo info;
    OleVariant v;
    const auto text = [&](Rtl::HRESULT (ISubWCRev::*Get)(OleVariant*) noexcept) {
        EXPECT_EQ((S.*Get)(&v), Rtl::S_OK);
        return Text(v);
    };
    info.Revision = text(&ISubWCRev::Get_Revision);
    info.MinRev = text(&ISubWCRev::Get_MinRev);
    info.MaxRev = text(&ISubWCRev::Get_MaxRev);
    info.Author = text(&ISubWCRev::Get_Author);
    info.Url = text(&ISubWCRev::Get_Url);
    info.LockOwner = text(&ISubWCRev::Get_LockOwner);
    info.LockComment = text(&ISubWCRev::Get_LockComment);
    S.Get_Date(&info.Date);
    S.Get_LockCreationDate(&info.LockCreationDate);
    for (auto get : {&ISubWCRev::Get_HasModifications, &ISubWCRev::Get_HasUnversioned, &ISubWCRev::Get_HasMixedRevisions,
                     &ISubWCRev::Get_HaveExternalsAllFixedRevision, &ISubWCRev::Get_IsWcTagged, &ISubWCRev::Get_IsSvnItem,
                     &ISubWCRev::Get_NeedsLocking, &ISubWCRev::Get_IsLocked}) {
        int16_t b = 1;
        EXPECT_EQ((S.*get)(&b), Rtl::S_OK);
        EXPECT_TRUE(b == 0 || b == -1);
        info.Flags += b ? 'T' : 'F';
    }
    return info;
}

TInfo Walk(ISubWCRev& S, const std::string& Path, bool Folders, bool Externals, int NoMixed = -1)
{
    const Rtl::UnicodeString path = Rtl::FromUtf8(Path);
    const Rtl::HRESULT result =
        NoMixed < 0 ? S.GetWCInfo(path.c_str(), Folders ? -1 : 0, Externals ? -1 : 0)
                    : S.GetWCInfo2(path.c_str(), Folders ? -1 : 0, Externals ? -1 : 0, NoMixed ? -1 : 0);
    TInfo info = Read(S);
    info.Result = result;
    return info;
}

bool IsRecent(const OleVariant& V)
{
    if (V.VarType() != Com::VT_DATE) return false;
    const double now = Rtl::Now();
    return V.AsDateTime() > now - 1 && V.AsDateTime() <= now + 1.0 / 1440;
}

// The message of the error a walk answered.
std::string Message(Rtl::HRESULT Result)
{
    const auto raised = TestSupport::Raised([&] { Com::CheckAutoResult(Result); });
    const auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
    return ole ? Rtl::ToUtf8(ole->Message()) : std::string("no error");
}

constexpr auto AccessDenied = static_cast<Rtl::HRESULT>(0x80070005u);

// The kernel's fs.protected_symlinks at Value while it lives ('' leaves it
// as the machine has it).
class TProtectedSymlinks {
public:
    explicit TProtectedSymlinks(const std::string& Value)
    {
        if (Value.empty()) return;
        std::ifstream(File) >> FKept;
        std::ofstream setting(File);
        setting << Value;
        setting.flush();
        EXPECT_TRUE(setting.good()) << "fs.protected_symlinks cannot be set";
    }
    TProtectedSymlinks(const TProtectedSymlinks&) = delete;
    TProtectedSymlinks& operator=(const TProtectedSymlinks&) = delete;
    ~TProtectedSymlinks()
    {
        if (!FKept.empty()) std::ofstream(File) << FKept;
    }

private:
    static constexpr const char* File = "/proc/sys/fs/protected_symlinks";
    std::string FKept;
};

struct SubWCRev : ::testing::Test {
    TestSupport::TSvnWorkingCopies Copies;
    IPtr<ISubWCRev> S = Platform::Svn::NewSubWCRev();
};

}  // namespace

TEST_F(SubWCRev, RevisionRangesFollowFoldersAndExternals)
{
    ASSERT_TRUE(Copies.Made);
    const struct {
        bool Folders, Externals;
        int NoMixed;
        const char *Revision, *Author, *MinRev, *MaxRev;
        char Mixed;
    } cases[] = {
        {true, true, -1, "4", "alice", "2", "5", 'T'},
        {true, false, -1, "4", "alice", "3", "5", 'T'},
        {false, true, -1, "3", "bob", "2", "5", 'T'},
        {false, false, -1, "3", "bob", "5", "5", 'F'},
        {true, true, 1, "4", "alice", "3", "5", 'T'},    // the external no longer counts for the range
        {false, true, 1, "3", "bob", "5", "5", 'F'},
        {true, true, 0, "4", "alice", "2", "5", 'T'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Folders << c.Externals << c.NoMixed);
        const TInfo i = Walk(*S, Copies.Main, c.Folders, c.Externals, c.NoMixed);
        ASSERT_EQ(i.Result, Rtl::S_OK);
        EXPECT_EQ(i.Revision, c.Revision);
        EXPECT_EQ(i.Author, c.Author);
        EXPECT_EQ(i.MinRev, c.MinRev);
        EXPECT_EQ(i.MaxRev, c.MaxRev);
        EXPECT_EQ(i.Flags[2], c.Mixed);
        EXPECT_TRUE(IsRecent(i.Date));
    }
}

TEST_F(SubWCRev, StateOfTheWorkingCopiesAndTheirItems)
{
    ASSERT_TRUE(Copies.Made);
    const struct {
        std::string Path;
        const char *Url, *Flags, *LockOwner, *LockComment;
    } cases[] = {
        //                                                       MUXFTSNL
        {Copies.Main, "/trunk", "TTTTFTFF", "-", "-"},
        {Copies.Main + "/a.txt", "/trunk/a.txt", "TFFTFTFT", "alice", "held for test"},
        {Copies.Main + "/n.txt", "/trunk/n.txt", "FFFTFTTF", "-", "-"},
        {Copies.Tag, "/tags/v1", "FFFTTTFF", "-", "-"},
        {Copies.Unpinned, "/trunk", "TFFFFTFF", "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const TInfo i = Walk(*S, c.Path, true, false);
        ASSERT_EQ(i.Result, Rtl::S_OK);
        EXPECT_EQ(i.Url, Copies.Url + c.Url);
        EXPECT_EQ(i.Flags, c.Flags);
        EXPECT_EQ(i.LockOwner, c.LockOwner);
        EXPECT_EQ(i.LockComment, c.LockComment);
        if (c.Flags[7] == 'T') EXPECT_TRUE(IsRecent(i.LockCreationDate));
        else EXPECT_EQ(i.LockCreationDate.VarType(), Com::VT_EMPTY);
    }
    const TInfo tag = Walk(*S, Copies.Tag, true, false);
    EXPECT_EQ(tag.Revision + tag.Author + tag.MinRev + tag.MaxRev, "5bob55");
}

TEST_F(SubWCRev, PathsOutsideWorkingCopiesMissingPathsAndBrokenCopies)
{
    ASSERT_TRUE(Copies.Made);
    // Before any walk, and in a folder no working copy holds: nothing but False and Empty.
    for (const TInfo& i : {Read(*S), Walk(*S, Copies.Root, true, true), Walk(*S, Copies.Main + "/u.txt", true, false)}) {
        EXPECT_EQ(i.Result, Rtl::S_OK);
        EXPECT_EQ(i.Flags.substr(2), "FFFFFF");
        EXPECT_EQ(i.Revision + i.MinRev + i.MaxRev + i.Url + i.Author, "-----");
    }
    // A walk starts afresh: what the last one found is gone when the next finds nothing.
    Walk(*S, Copies.Main, true, true);
    EXPECT_EQ(Walk(*S, Copies.Root, true, true).Revision, "-");

    EXPECT_EQ(Walk(*S, Copies.Root + "/missing", true, true).Result, static_cast<Rtl::HRESULT>(0x80070002u));

    ASSERT_TRUE(Copies.Sh("cp -r '" + Copies.Tag + "' '" + Copies.Root + "/broken'"));
    std::ofstream(Copies.Root + "/broken/.svn/wc.db", std::ios::trunc) << std::string(4096, 'x');
    const TInfo broken = Walk(*S, Copies.Root + "/broken", true, true);
    EXPECT_EQ(broken.Result, Rtl::E_FAIL);
    const auto raised = TestSupport::Raised([&] { Com::CheckAutoResult(broken.Result); });
    auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
    ASSERT_NE(ole, nullptr);
    EXPECT_FALSE(ole->Message().empty());
    EXPECT_EQ(ole->ErrorCode, Rtl::E_FAIL);
    // The process goes on, and so does the object.
    EXPECT_EQ(Walk(*S, Copies.Tag, true, false).Flags[5], 'T');
}

// Versioned items gone without "svn rm" ('!') or standing as another kind
// ('~') are modifications, as svnversion counts them; a clean copy is none.
TEST_F(SubWCRev, MissingAndObstructedItemsAreModifications)
{
    ASSERT_TRUE(Copies.Made);
    const struct {
        const char* Name;
        const char* Change;   // run in a copy of Tag
        bool Modified;
    } cases[] = {
        {"clean", "true", false},
        {"missing file", "rm a.txt", true},
        {"missing file in a folder", "rm sub/b.txt", true},
        {"missing folder", "rm -r sub", true},
        {"file obstructed by a folder", "rm a.txt; mkdir a.txt", true},
        {"folder obstructed by a file", "rm -r sub; echo x > sub", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string copy = Copies.Root + "/copy" + std::to_string(++n);
        ASSERT_TRUE(Copies.Sh("cp -r '" + Copies.Tag + "' '" + copy + "'; cd '" + copy + "'; " + c.Change +
                              "; svnversion . > ../svnversion.out"));
        std::ifstream in(Copies.Root + "/svnversion.out");
        std::string version;
        std::getline(in, version);
        EXPECT_EQ(version.find('M') != std::string::npos, c.Modified) << version;
        const TInfo i = Walk(*S, copy, true, false);
        ASSERT_EQ(i.Result, Rtl::S_OK);
        EXPECT_EQ(i.Flags[0], c.Modified ? 'T' : 'F') << version;
        EXPECT_EQ(i.Flags[5], 'T');
    }
}

// The program never sets the C library's character set, and the window
// keeps a UTF-8 one: a working copy whose names are UTF-8 reads in both;
// a name that is not UTF-8 fails with an error that shows it.
TEST_F(SubWCRev, NamesAreUtf8WhateverTheLocale)
{
    ASSERT_TRUE(Copies.Made);
    const std::string svn = "svn -q --non-interactive --config-dir config --username carol ";
    ASSERT_TRUE(Copies.Sh("cd '" + Copies.Root + "'; export LC_ALL=C.UTF-8; svnadmin create names-repo; " + svn +
                          "checkout 'file://" + Copies.Root + "/names-repo' names; mkdir 'names/sub dir \u00fc'; "
                          "echo x > 'names/sub dir \u00fc/\u00e4.txt'; " + svn + "add 'names/sub dir \u00fc'; " + svn +
                          "commit -m added names; " + svn + "update names; cp -r names odd; "
                          "touch \"odd/sub dir \u00fc/x$(printf '\\377')y\""));
    const std::string url = "file://" + Copies.Root + "/names-repo";
    //                              MUXFTSNL
    const std::string expected = "0 1 carol " + url + " FFFTFTFF\n"
                                 "0 1 carol " + url + "/sub%20dir%20%C3%BC/%C3%A4.txt FFFTFTFF\n" +
                                 std::to_string(Rtl::E_FAIL) + " - - - FFFFFFFF Error converting entry in directory '" +
                                 Copies.Root + "/odd/sub dir \u00fc' to UTF-8: Valid UTF-8 data (hex: 78) followed by"
                                 " invalid UTF-8 sequence (hex: ff 79)\n";
    for (const char* locale : {"", "C.UTF-8"}) {
        const TestSupport::TChildOutcome outcome = TestSupport::InChild([&] {
            if (*locale && !std::setlocale(LC_ALL, locale)) return std::string("no locale ") + locale;
            std::string said;
            for (const char* copy : {"/names", "/names/sub dir \u00fc/\u00e4.txt", "/odd"}) {
                const TInfo i = Walk(*S, Copies.Root + copy, true, false);
                said += std::to_string(i.Result) + " " + i.Revision + " " + i.Author + " " + i.Url + " " + i.Flags;
                if (i.Result != Rtl::S_OK) {
                    const auto raised = TestSupport::Raised([&] { Com::CheckAutoResult(i.Result); });
                    const auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
                    said += " " + (ole ? Rtl::ToUtf8(ole->Message()) : std::string("no error"));
                }
                said += "\n";
            }
            return said;
        });
        EXPECT_EQ(outcome.Said, expected)
            << "locale " << (*locale ? locale : "of the program");
    }
}

// Another user's link in a sticky folder others may write leads the path of
// a working copy nowhere, on the way or at its end, whatever the kernel's
// protected_symlinks says: nothing of the working copy it names is read.
// The user's own link there serves.
TEST_F(SubWCRev, AnotherUsersLinkInAStickyFolderIsNotFollowed)
{
    ASSERT_TRUE(Copies.Made);
    const std::string sticky = Copies.Root + "/tmp";
    TestSupport::PlantForeignLink(sticky, "lnk", Copies.Main);
    std::filesystem::create_directory_symlink(Copies.Main, sticky + "/mine");
    for (const char* setting : {"", "0"}) {
        SCOPED_TRACE(std::string("protected_symlinks ") + (*setting ? setting : "as the machine has it"));
        const TProtectedSymlinks kernel(setting);
        for (const char* path : {"/lnk/sub", "/lnk/a.txt", "/lnk", "/lnk/"}) {
            SCOPED_TRACE(path);
            const TInfo i = Walk(*S, sticky + path, true, false);
            EXPECT_EQ(i.Result, AccessDenied);
            EXPECT_EQ(i.Revision + i.Author + i.Url + i.LockOwner + i.LockComment + i.Flags, "-----FFFFFFFF");
        }
        EXPECT_EQ(Walk(*S, sticky + "/mine", true, false).Url, Copies.Url + "/trunk");
        EXPECT_EQ(Walk(*S, sticky + "/mine/sub", true, false).Url, Copies.Url + "/trunk/sub");
        const TInfo locked = Walk(*S, sticky + "/mine/a.txt", true, false);
        EXPECT_EQ(locked.LockComment, "held for test");
    }
    // A link in a working copy is an item of it, as svn reads it, not what it leads to.
    std::filesystem::create_directory_symlink(Copies.Tag, Copies.Main + "/here");
    const TInfo item = Walk(*S, Copies.Main + "/here", true, false);
    EXPECT_EQ(item.Result, Rtl::S_OK);
    EXPECT_EQ(item.Url + item.Flags, "-FTFFFFFF");
}

// Another user swaps her working copy in a sticky folder for her link to a
// private working copy of root's, again and again, while its path is read:
// each read is of her working copy, or refused, never of root's.
TEST_F(SubWCRev, AWorkingCopySwappedForALinkIsNeverAnother)
{
    ASSERT_TRUE(Copies.Made);
    std::filesystem::permissions(Copies.Root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    std::filesystem::permissions(Copies.Main, std::filesystem::perms::owner_all);
    TestSupport::TExchangingUser her(Copies.Root + "/tmp", Copies.Main);
    ASSERT_TRUE(Copies.Sh("cp -r '" + Copies.Tag + "/.' '" + her.Her().string() + "'"));
    her.Start();
    int hers = 0, refused = 0;
    std::string other;   // the first answer that was neither
    for (int n = 0; n < 300; ++n) {
        const TInfo i = Walk(*S, her.Her().string(), true, false);
        const std::string read = i.Revision + " " + i.Author + " " + i.Url + " " + i.LockComment + " " + i.Flags;
        if (i.Result == Rtl::S_OK && read == "5 bob " + Copies.Url + "/tags/v1 - FFFTTTFF") ++hers;
        else if (i.Result == AccessDenied && read == "- - - - FFFFFFFF") ++refused;
        else if (other.empty()) other = std::to_string(i.Result) + " " + read;
    }
    her.Stop();
    EXPECT_EQ(other, "");
    EXPECT_EQ(hers + refused, 300);
}

// A working copy's database under another program's lease, the root's or
// an external's: the walk never waits for the kernel to break it, tries
// again while the time-out lasts (reading the working copy once the lease
// is given up) and then ends, naming the file.
TEST_F(SubWCRev, ADatabaseUnderALeaseIsWaitedForOnlyUntilTheTimeOut)
{
    ASSERT_TRUE(Copies.Made);
    const struct {
        std::string Copy, Database;
        bool Externals, GivenUp;
    } cases[] = {
        {Copies.Tag, Copies.Tag + "/.svn/wc.db", false, true},
        {Copies.Tag, Copies.Tag + "/.svn/wc.db", false, false},
        {Copies.Main, Copies.Main + "/ext/.svn/wc.db", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Database + (c.GivenUp ? ", given up when asked" : ", held"));
        TestSupport::THeldLease lease(c.Database, F_RDLCK, c.GivenUp);
        ASSERT_TRUE(lease.Taken());
        const auto start = std::chrono::steady_clock::now();
        const TInfo i = Walk(*S, c.Copy, true, c.Externals);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.GivenUp) {
            EXPECT_EQ(i.Result, Rtl::S_OK);
            EXPECT_EQ(i.Url, Copies.Url + "/tags/v1");
            EXPECT_LT(took, std::chrono::seconds(Platform::Svn::DatabaseOpenSeconds));
        } else {
            EXPECT_EQ(i.Result, Rtl::E_FAIL);
            EXPECT_EQ(Message(i.Result), c.Database + " is under a lease another program holds, which it did not give "
                                                      "up within the time-out: the working copy is not read");
            EXPECT_GE(took, std::chrono::seconds(Platform::Svn::DatabaseOpenSeconds));
            EXPECT_LT(took, std::chrono::seconds(Platform::Svn::DatabaseOpenSeconds + 20));
            EXPECT_EQ(i.Url, "-");
        }
    }
}

// The database objects keep SQLite's files with a file system of their own,
// which walks every database name itself, put in place before the working
// copies' one (where no earlier test of the process read a working copy)
// or after it: the answers are the same, another user's link still leads
// nowhere.
TEST_F(SubWCRev, AnswersAlikeBesideTheDatabaseObjectsGuard)
{
    ASSERT_TRUE(Copies.Made);
    TestSupport::PlantForeignLink(Copies.Root + "/tmp", "lnk", Copies.Main);
    const auto answers = [&] {
        std::string said;
        for (const std::string& path : {Copies.Main, Copies.Main + "/a.txt", Copies.Root + "/tmp/lnk/sub"}) {
            const TInfo i = Walk(*S, path, true, true);
            said += std::to_string(i.Result) + " " + i.Revision + " " + i.MinRev + " " + i.MaxRev + " " + i.Author + " " +
                    i.Url + " " + i.LockComment + " " + i.Flags + "\n";
        }
        return said;
    };
    const TestSupport::TChildOutcome guardFirst = TestSupport::InChild([&] {
        Platform::Ado::GuardSqliteConnections();
        return answers();
    });
    const std::string alone = answers();
    //                                                                           MUXFTSNL
    EXPECT_EQ(alone, "0 4 2 5 alice " + Copies.Url + "/trunk - TTTTFTFF\n"
                     "0 2 5 5 alice " + Copies.Url + "/trunk/a.txt held for test TFFTFTFT\n" +
                     std::to_string(AccessDenied) + " - - - - - - FFFFFFFF\n");
    const TestSupport::TChildOutcome guardAfter = TestSupport::InChild([&] {
        Platform::Ado::GuardSqliteConnections();
        return answers();
    });
    EXPECT_EQ(guardFirst.Said, alone);
    EXPECT_EQ(guardAfter.Said, alone);
}
