// The working-copy revision object on real working copies made with the svn
// client: revision ranges with and without folders and externals, the last
// commit, modifications, locks, tags, and the refusals of missing paths and
// broken working copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Svn/SubWCRev.h"
#include "Rtl/DateTime.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"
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
