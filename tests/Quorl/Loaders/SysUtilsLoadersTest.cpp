// The file and directory commands as scripts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <set>
#include <string>

#include "SysUtilsScripts.h"
#include "support/PlantedLink.h"


namespace {

namespace fs = std::filesystem;
using sysutilsscripts::Say;
using sysutilsscripts::Show;
using sysutilsscripts::TLog;

// The scripts behind these tests share the variables declared here, and Run wraps them around the
// given body as a complete program. A test compares the message of what escaped, the cause kept by
// TestSupport, the reported values in Log and the state of the scratch folder. Variables start
// afresh with each Run because the program is loaded again, while files and their attributes stay
// on disk, so later steps of a test build on what earlier ones left there.
struct SysUtilsCommands : sysutilsscripts::TSysUtilsScripts {
    SysUtilsCommands()
    {
        // A and R start at 7 and 9, values no command here is expected to deliver, so a report of
        // 7 shows an untouched variable. NoTime and NoText have no Init and stand for an
        // expression without a value.
        Variables =
            "<Variables><Variable Identifier='A' Type='UInt32' Init='7'/><Variable Identifier='R' Type='Integer' Init='9'/>"
            "<Variable Identifier='C' Type='UInt64' Init='0'/><Variable Identifier='W' Type='UInt64' Init='0'/>"
            "<Variable Identifier='T' Type='UInt64' Init='0'/><Variable Identifier='NoTime' Type='UInt64'/>"
            "<Variable Identifier='NoText' Type='string'/></Variables>";
    }
};

// The whole message is compared, text included, so a change in wording fails as surely as a change
// of code.
const std::string Error2 = "System Error.  Code: 2.\nThe system cannot find the file specified.";
const std::string Error3 = "System Error.  Code: 3.\nThe system cannot find the path specified.";

TEST_F(SysUtilsCommands, CopyMakesTheParentChainAndFailsWithThreeWhenItCannot)
{
    Write("src.txt", "abc");
    const struct {
        const char* Target;   // under the folder
        std::string Message;
        const char* Made;     // a file that must exist afterwards, when given
        // Left empty for the cases that succeed: the cause is compared after every run, so a
        // successful copy must also leave no cause behind.
        std::string Cause = {};
    } cases[] = {
        {"/a/b/c/t.txt", "", "a/b/c/t.txt"},                 // POSIX name, three levels
        {"\\w1\\w2\\t.txt", "", "w1/w2/t.txt"},              // Windows-style name
        // a file stands where a folder should
        {"/src.txt/x/t.txt", Error3, nullptr, "source " + File("src.txt") + ", target " + File("src.txt/x/t.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        // A target written with backslashes gets the backslash form of the folder, so the whole
        // name is in one style. The prefix brings the opening quote of the script's string and the
        // Run call adds the closing one: '$W\w1\w2\t.txt' must land in w1/w2/t.txt.
        const std::string target = std::string(c.Target).find('\\') != std::string::npos ? "'$W" : "'$D";
        EXPECT_EQ(Run("<s:CopyFile SourceFilename=\"'$D/src.txt'\" TargetFilename=\"" + target + c.Target + "'\"/>"),
                  c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        // The content is read back as well, since an empty file at the right place would not prove
        // a copy.
        if (c.Made) {
            EXPECT_EQ(Read(c.Made), "abc");
        }
    }
}

TEST_F(SysUtilsCommands, ReadOnlyTargetsAndFilesGiveWay)
{
    Write("src.txt", "new");
    Write("ro.txt", "old");
    Write("ro2.txt", "old");
    Write("del.txt", "x");
    // Attribute 1 is read-only. The three commands come before the copy in the same script, so
    // they have taken effect when the copy fails, and the later runs find ro2.txt and del.txt
    // still read-only.
    const std::string readOnly = "<s:SetFileAttributes Filename=\"'$D/ro.txt'\" Attributes='1'/>"
                                 "<s:SetFileAttributes Filename=\"'$D/ro2.txt'\" Attributes='1'/>"
                                 "<s:SetFileAttributes Filename=\"'$D/del.txt'\" Attributes='1'/>";
    // FailIfExists is not given, and the cause shows that it then counts as true.
    EXPECT_EQ(Run(readOnly + "<s:CopyFile SourceFilename=\"'$D/src.txt'\" TargetFilename=\"'$D/ro.txt'\"/>"),
              "System Error.  Code: 80.\nThe file exists.");
    EXPECT_EQ(TestSupport::LastCause(),
              "source " + File("src.txt") + ", target " + File("ro.txt") + "; FailIfExists is true, so an existing target is kept");
    EXPECT_EQ(Read("ro.txt"), "old");
    // With FailIfExists false the read-only target is replaced. Its attributes are then read as
    // 128, the Windows value for a file with no other attribute set, so the read-only mark did not
    // survive the copy. Deleting del.txt shows that read-only does not stop DeleteFile either.
    EXPECT_EQ(Run("<s:CopyFile SourceFilename=\"'$D/src.txt'\" TargetFilename=\"'$D/ro.txt'\" FailIfExists='False'/>"
                  "<s:GetFileAttributes Filename=\"'$D/ro.txt'\" Attributes='A'/>" + Show("A", "A") +
                  "<s:DeleteFile Filename=\"'$D/del.txt'\"/>"),
              "");
    EXPECT_EQ(Log, TLog{"A=128"});
    EXPECT_EQ(Read("ro.txt"), "new");
    EXPECT_FALSE(fs::exists(File("del.txt")));

    // The refused move must leave src.txt in place, because the next move takes the same source
    // and succeeds only through Flags='1'.
    EXPECT_EQ(Run("<s:MoveFile SourceFilename=\"'$D/src.txt'\" TargetFilename=\"'$D/ro2.txt'\"/>"),
              "System Error.  Code: 183.\nCannot create a file when that file already exists.");
    EXPECT_EQ(TestSupport::LastCause(), "source " + File("src.txt") + ", target " + File("ro2.txt"));
    EXPECT_EQ(Run("<s:MoveFile SourceFilename=\"'$D/src.txt'\" TargetFilename=\"'$D/ro2.txt'\" Flags='1'/>"), "");
    EXPECT_EQ(Read("ro2.txt"), "new");
    EXPECT_FALSE(fs::exists(File("src.txt")));
}

TEST_F(SysUtilsCommands, ALinkOutOfTheTreeAndAnEndlessSourceChangeNothing)
{
    Write("src.txt", "new");
    Write("outside.txt", "keep");
    // Both times of the outside file are set to a fixed past second, so a write or a time change
    // that reached it through the link would show at the end.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, File("outside.txt").c_str(), old, 0), 0);
    // Read-only for everyone, so the copy onto the link meets a target it cannot simply open for
    // writing, and a cleared mark would show in the final mode.
    ASSERT_EQ(::chmod(File("outside.txt").c_str(), 0444), 0);
    fs::create_directory(File("tree"));
    // The link's text is resolved from tree, where the link lies, so it leads to outside.txt
    // beside that folder.
    fs::create_symlink("../outside.txt", File("tree/link"));
    // Reading /dev/zero never reaches an end, so a copy that opened it as an ordinary source would
    // not finish.
    fs::create_symlink("/dev/zero", File("tree/zero"));
    const std::string Error5 = "System Error.  Code: 5.\nAccess is denied.";
    // The copy's retry clears read-only on the link, never on the file outside.
    EXPECT_EQ(Run("<s:CopyFile SourceFilename=\"'$D/src.txt'\" TargetFilename=\"'$D/tree/link'\" FailIfExists='False'/>"),
              Error5);
    EXPECT_EQ(TestSupport::LastCause(), "source " + File("src.txt") + ", target " + File("tree/link"));
    // Setting the time succeeds, but on the link itself. The value is 946684800 seconds after
    // 1970, as (125911584000000000 - 116444736000000000) / 10000000, and the outside file must
    // still show 1000000000 below.
    EXPECT_EQ(Run("<s:SetFileTime Filename=\"'$D/tree/link'\" LastWriteTime='125911584000000000'/>"), "");
    EXPECT_EQ(Run("<s:SetFileAttributes Filename=\"'$D/tree/link'\" Attributes='1'/>"),
              "System Error.  Code: 50.\nThe request is not supported.");
    EXPECT_EQ(TestSupport::LastCause(), File("tree/link"));
    EXPECT_EQ(Run("<s:CopyFile SourceFilename=\"'$D/tree/zero'\" TargetFilename=\"'$D/copy.bin'\"/>"),
              Error5);
    EXPECT_EQ(TestSupport::LastCause(), "source " + File("tree/zero") + ", target " + File("copy.bin"));
    // The refusal must not leave an empty or partial target behind.
    EXPECT_FALSE(fs::exists(File("copy.bin")));
    struct stat st {};
    ASSERT_EQ(::stat(File("outside.txt").c_str(), &st), 0);
    // The mask drops the file type bits from the mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(Read("outside.txt"), "keep");
}

TEST_F(SysUtilsCommands, Directories)
{
    Write("one/f.txt", "x");
    Write("file", "x");
    // Only the first command has anything to make. The second names a folder that exists by then,
    // and the third a name already taken by a file; neither raises an error.
    EXPECT_EQ(Run("<s:CreateDirectory Path=\"'$D/one/two/three'\"/><s:CreateDirectory Path=\"'$W\\one\\two'\"/>"
                  "<s:CreateDirectory Path=\"'$D/file'\"/>"),
              "");
    EXPECT_TRUE(fs::is_directory(File("one/two/three")));
    EXPECT_EQ(Run("<s:DeleteDirectory Path=\"'$D/one'\"/>"),
              "System Error.  Code: 145.\nThe directory is not empty.");
    EXPECT_EQ(TestSupport::LastCause(), File("one"));
    // IgnoreNotEmptyError silences the error and does not empty the folder: f.txt must still be
    // there. The second command then removes only the innermost folder.
    EXPECT_EQ(Run("<s:DeleteDirectory Path=\"'$D/one'\" IgnoreNotEmptyError='True'/>"
                  "<s:DeleteDirectory Path=\"'$D/one/two/three'\"/>"),
              "");
    EXPECT_TRUE(fs::exists(File("one/f.txt")));
    EXPECT_FALSE(fs::exists(File("one/two/three")));
    // Many missing levels are made, top down.
    std::string deep = "deep";
    // Adds 200 levels below deep, 404 characters in all under the scratch folder, with none of
    // them existing beforehand.
    for (int i = 0; i < 200; ++i) deep += "/d";
    EXPECT_EQ(Run("<s:CreateDirectory Path=\"'$D/" + deep + "'\"/>"), "");
    EXPECT_TRUE(fs::is_directory(File(deep)));
    EXPECT_EQ(Run("<s:CreateDirectory Path='NoText'/>"), "CreateDirectory: No directory");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    // A missing folder gives code 2, the file code, rather than 3.
    EXPECT_EQ(Run("<s:DeleteDirectory Path=\"'$D/none'\"/>"), Error2);
    EXPECT_EQ(TestSupport::LastCause(), File("none"));
}

TEST_F(SysUtilsCommands, TimesChangeOnlyWhereGivenWithAValue)
{
    Write("f.txt", "x");
    // Used three times in one script, so C, W and T are refreshed from the file after each change.
    const std::string read = "<s:GetFileTime Filename=\"'$D/f.txt'\" CreationTime='C' LastWriteTime='W' "
                             "LastAccessTime='T'/>";
    // The five reports are W before any change, then W and T after the access time is set, then W
    // and T after the write time is set. NoTime has no value and must act as if LastWriteTime were
    // left out. The second SetFileTime names the file with backslashes and gives no access time,
    // so T must keep its earlier value.
    EXPECT_EQ(Run(read + Show("W", "W") +
                  "<s:SetFileTime Filename=\"'$D/f.txt'\" LastAccessTime='116444736000000000' LastWriteTime='NoTime'/>" +
                  read + Show("W", "W") + Show("T", "T") +
                  "<s:SetFileTime Filename=\"'$W\\f.txt'\" CreationTime='1' LastWriteTime='116444736010000000'/>" +
                  read + Show("W", "W") + Show("T", "T")),
              "");
    struct stat st {};
    ASSERT_EQ(::stat(File("f.txt").c_str(), &st), 0);
    // Stops the test here if a report is missing, since the lines below index Log directly.
    ASSERT_EQ(Log.size(), 5u);
    EXPECT_EQ(Log[1], Log[0]) << "the last-write time stays";
    EXPECT_EQ(Log[2], "T=116444736000000000");
    EXPECT_EQ(Log[3], "W=116444736010000000");
    EXPECT_EQ(Log[4], "T=116444736000000000");
    // File times count 100-nanosecond steps from 1601, and 116444736000000000 is the start of
    // 1970. The write time lies 10000000 steps later, which is second 1 for stat.
    EXPECT_EQ(st.st_mtim.tv_sec, 1);
    EXPECT_EQ(Run("<s:GetFileTime Filename=\"'$D/none'\" LastWriteTime='W'/>"), Error2);
    EXPECT_EQ(TestSupport::LastCause(), File("none"));
}

TEST_F(SysUtilsCommands, ResultsAndFailedRequests)
{
    Write("f.txt", "x");
    // The local keeps its value when the command fails.
    EXPECT_EQ(Run("<TryExcept><Try><s:GetFileAttributes Filename=\"'$D/none'\" Attributes='A'/></Try>"
                  "<Except><Otherwise>" + Show("A", "A") + "</Otherwise></Except></TryExcept>"
                  "<s:CompareFiles SourceFilename=\"'$D/none1'\" TargetFilename=\"'$D/none2'\" ReturnValueIdentifier='R'/>" +
                  Show("R", "R") +
                  "<s:CompareFiles SourceFilename=\"'$D/f.txt'\" TargetFilename=\"'$W\\f.txt'\" ReturnValueIdentifier='R'/>" +
                  Show("R", "R")),
              "");
    // A keeps 7 because the failed read assigned nothing. CompareFiles reports missing files
    // through its return value, 4, instead of raising, and gives 0 for one file named in both
    // styles.
    EXPECT_EQ(Log, (TLog{"A=7", "R=4", "R=0"}));
    EXPECT_EQ(Run("<s:GetFileAttributes Filename=\"'$D/none'\" Attributes='A'/>"), Error2);
    EXPECT_EQ(TestSupport::LastCause(), File("none"));
    const std::string acquiring = "TSetFileAttributesProcessItem: error acquiring FileAttributes";
    // The values just outside each end of the 32-bit unsigned range: one below 0 and one above
    // 4294967295.
    for (const char* value : {"-1", "4294967296"}) {
        EXPECT_EQ(Run("<s:SetFileAttributes Filename=\"'$D/f.txt'\" Attributes='" + std::string(value) + "'/>"), acquiring)
            << value;
        EXPECT_EQ(TestSupport::LastCause(), value + std::string(" is outside 0..4294967295")) << value;
    }
    EXPECT_EQ(Run("<s:DeleteFile Filename='NoText'/>"), "TDeleteFileProcessItem: error acquiring Filename");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    EXPECT_EQ(Run("<s:CopyFile SourceFilename=\"'$D/f.txt'\" TargetFilename='NoText'/>"),
              "TCopyFileProcessItem: error acquiring TargetFilename");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    EXPECT_EQ(Run("<s:SetFileTime Filename=\"'$D/f.txt'\" LastWriteTime='-1'/>"),
              "TSetFileTimeProcessItem: error acquiring LastWriteTime");
    // The literal -1 arrives as an Int32, and the cause names that type rather than the value.
    EXPECT_EQ(TestSupport::LastCause(), "an Int32 outside the range of a UInt64");
    // A share name is refused while no share is mounted; the cause names it as written.
    EXPECT_EQ(Run("<s:DeleteFile Filename=\"'\\\\srv\\share\\f.txt'\"/>"),
              "System Error.  Code: 53.\nThe network path was not found.");
    EXPECT_EQ(TestSupport::LastCause(), "\\\\srv\\share\\f.txt");
    // A false Condition skips the command, so the file survives.
    EXPECT_EQ(Run("<s:DeleteFile Filename=\"'$D/f.txt'\" Condition='False'/>"), "");
    EXPECT_TRUE(fs::exists(File("f.txt")));
}

// A name with the long-path prefix "\\?\" names to every file command what
// the name without it names, written with "/" or "\".
TEST_F(SysUtilsCommands, LongPathPrefixedNamesAreTheNamesWithoutIt)
{
    Write("a.txt", "abc");
    // Unescaped this is '\\?\$D/ with the script string's opening quote included, so each use
    // appends a name and the closing quote.
    const std::string P = "'\\\\?\\$D/";
    // The commands form a chain in which each needs the one before: b.txt is copied from a.txt,
    // then moved to new/c.txt, whose folder the move has to make. The file is read-only when its
    // time is set and when it is deleted, and both must still work.
    EXPECT_EQ(Run("<s:CopyFile SourceFilename=\"" + P + "a.txt'\" TargetFilename=\"" + P + "b.txt'\"/>"
                  "<s:MoveFile SourceFilename=\"" + P + "b.txt'\" TargetFilename=\"" + P + "new/c.txt'\"/>"
                  "<s:CompareFiles SourceFilename=\"" + P + "a.txt'\" TargetFilename=\"" + P + "new/c.txt'\" "
                  "ReturnValueIdentifier='R'/>" + Show("R", "R") +
                  "<s:SetFileAttributes Filename=\"" + P + "new/c.txt'\" Attributes='1'/>"
                  "<s:GetFileAttributes Filename=\"" + P + "new/c.txt'\" Attributes='A'/>" + Show("A", "A") +
                  "<s:SetFileTime Filename=\"" + P + "new/c.txt'\" LastWriteTime='116444736010000000'/>"
                  "<s:GetFileTime Filename=\"" + P + "new/c.txt'\" LastWriteTime='W'/>" + Show("W", "W") +
                  "<s:DeleteFile Filename=\"" + P + "new/c.txt'\"/>"
                  "<s:CreateDirectory Path=\"'\\\\?\\$W\\d\\e'\"/>"
                  "<s:DeleteDirectory Path=\"" + P + "d/e'\"/>"),
              "");
    EXPECT_EQ(Log, (TLog{"R=0", "A=1", "W=116444736010000000"}));
    EXPECT_EQ(Read("a.txt"), "abc");
    EXPECT_FALSE(fs::exists(File("b.txt")));
    EXPECT_FALSE(fs::exists(File("new/c.txt")));
    // CreateDirectory made d as the parent of e, and only e was deleted, so d shows that the
    // prefixed name led to the usual place.
    EXPECT_TRUE(fs::is_directory(File("d")));
    EXPECT_FALSE(fs::exists(File("d/e")));
}

// Nobody's link in a folder like /tmp (sticky, writable by all) that leads
// to root's private folder takes no command there: each is refused with
// "Access is denied" naming its names, and the folder keeps what it held.
// A walk shows the link as itself and does not enter it.
TEST_F(SysUtilsCommands, AnotherUsersLinkInAStickyFolderLeadsNoCommandAstray)
{
    Write("private/secret.txt", "root's");
    // An empty folder, so that DeleteDirectory could not fail merely because of content.
    fs::create_directory(File("private/empty"));
    Write("mine.txt", "mine");
    TestSupport::PlantForeignLink(File("tmp"), "evil", File("private"));
    // Takes a picture of the private folder as a set, so the order of the walk does not matter:
    // secret.txt=root's for the file and its content, and the bare name for the folder empty.
    const auto tree = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(File("private")))
            names.insert(e.path().filename().string() + (e.is_regular_file() ? "=" + Read("private/" + e.path().filename().string()) : ""));
        return names;
    };
    const std::set<std::string> before = tree();
    const std::string secret = File("tmp/evil/secret.txt"), planted = File("tmp/evil/mine.txt");
    const struct {
        std::string Command;
        std::string Cause;
    } cases[] = {
        {"<s:DeleteFile Filename=\"'$D/tmp/evil/secret.txt'\"/>", secret},
        {"<s:CreateDirectory Path=\"'$D/tmp/evil/made/deeper'\"/>", File("tmp/evil/made/deeper")},
        {"<s:DeleteDirectory Path=\"'$D/tmp/evil/empty'\"/>", File("tmp/evil/empty")},
        {"<s:MoveFile SourceFilename=\"'$D/tmp/evil/secret.txt'\" TargetFilename=\"'$D/taken.txt'\"/>",
         "source " + secret + ", target " + File("taken.txt")},
        {"<s:MoveFile SourceFilename=\"'$D/mine.txt'\" TargetFilename=\"'$D/tmp/evil/mine.txt'\"/>",
         "source " + File("mine.txt") + ", target " + planted},
        {"<s:CopyFile SourceFilename=\"'$D/tmp/evil/secret.txt'\" TargetFilename=\"'$D/copy.txt'\"/>",
         "source " + secret + ", target " + File("copy.txt")},
        {"<s:CompareFiles SourceFilename=\"'$D/mine.txt'\" TargetFilename=\"'$D/tmp/evil/secret.txt'\" "
         "ReturnValueIdentifier='R'/>", secret},
        {"<s:GetFileAttributes Filename=\"'$D/tmp/evil/secret.txt'\" Attributes='A'/>", secret},
        {"<s:SetFileAttributes Filename=\"'$D/tmp/evil/secret.txt'\" Attributes='1'/>", secret},
        {"<s:GetFileTime Filename=\"'$D/tmp/evil/secret.txt'\" LastWriteTime='W'/>", secret},
        {"<s:SetFileTime Filename=\"'$D/tmp/evil/secret.txt'\" LastWriteTime='1'/>", secret},
        {"<s:Directory.Iterate Directory=\"'$D/tmp/evil'\" Recursive='True' FileSpec=\"'*'\" FindObject='E'>"
         "<s:FileBlock>" + Say("E.Filename") + "</s:FileBlock></s:Directory.Iterate>", File("tmp/evil")},
    };
    // The cases run against the same files, which works because a refused command changes nothing
    // the next one relies on. The empty Log matters for the walk, whose block would otherwise
    // report secret.txt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        EXPECT_EQ(Run(c.Command), "System Error.  Code: 5.\nAccess is denied.");
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        EXPECT_EQ(Log, TLog{});
    }
    // Covers what the messages cannot: a command might report a refusal and still have made,
    // changed or removed something behind the link.
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(Read("mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(File("taken.txt")));
    EXPECT_FALSE(fs::exists(File("copy.txt")));

    // The directory block adds the word folder to its report, so a plain evil in Log means the
    // link came to the file block, and the absence of secret.txt means it was not entered.
    // Attribute value 1024 is the Windows mark of a reparse point.
    EXPECT_EQ(Run("<s:Directory.Iterate Directory=\"'$D/tmp'\" Recursive='True' FileSpec=\"'*'\" FindObject='E'>"
                  "<s:DirectoryBlock>" + Say("'folder ' + E.Filename") + "</s:DirectoryBlock>"
                  "<s:FileBlock>" + Say("E.Filename") + "</s:FileBlock></s:Directory.Iterate>"
                  "<s:GetFileAttributes Filename=\"'$D/tmp/evil'\" Attributes='A'/>" + Show("A", "A") +
                  Say("IfElse(DirectoryExists('$D/tmp/evil'), 'a folder', 'no folder')")),
              "");
    EXPECT_EQ(Log, (TLog{"evil", "A=1024", "no folder"}));
}

TEST_F(SysUtilsCommands, HiddenRoundTrips)
{
    Write("f.txt", "x");
    // The round trip needs a file system that takes user extended attributes. The probe tries one
    // on the same file and skips the test where that fails.
    if (::setxattr(File("f.txt").c_str(), "user.tessaloom.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the test folder refuses user extended attributes";
    // Attribute 2 is hidden, and it must be read back as exactly 2, with no other bit added.
    EXPECT_EQ(Run("<s:SetFileAttributes Filename=\"'$D/f.txt'\" Attributes='2'/>"
                  "<s:GetFileAttributes Filename=\"'$D/f.txt'\" Attributes='A'/>" + Show("A", "A")),
              "");
    EXPECT_EQ(Log, TLog{"A=2"});
}

TEST_F(SysUtilsCommands, UndeclaredAttributeFailsToLoad)
{
    Write("f.txt", "x");
    // The unknown attribute is rejected while the program loads, so the delete never runs even
    // though its Filename is valid. Only fragments of the message are compared, leaving the rest
    // of its wording free.
    const std::string message = Run("<s:DeleteFile Filename=\"'$D/f.txt'\" Bogus='1'/>");
    EXPECT_NE(message.find("Bogus"), std::string::npos) << message;
    EXPECT_NE(message.find("was not expected"), std::string::npos) << message;
    // The opposite case: a required attribute is left out, which also fails before anything runs.
    EXPECT_NE(Run("<s:DeleteFile/>").find("could not be found"), std::string::npos);
    EXPECT_TRUE(fs::exists(File("f.txt")));
}

}  // namespace
