// Directory.Iterate and the mask matches as scripts, over trees made in a
// scratch folder: the order of the block runs, what the entry object
// answers, Recurse, the ends of a walk (Break, exceptions, link loops) and
// the parts that masks copy out of names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SysUtilsScripts.h"

namespace {

namespace fs = std::filesystem;
using sysutilsscripts::Say;
using sysutilsscripts::TLog;

// Lets each test run a script over the same small folder tree and compare the lines it logged.
// Walk wraps the blocks under test in a Directory.Iterate over that tree; Run returns the failure
// message, empty on success, and Log holds the lines of the latest run.
struct DirectoryIterate : sysutilsscripts::TSysUtilsScripts {
    // The files hold five bytes each, a size that EntryMembers relies on. One folder is called
    // sub.txt on purpose, so a file pattern matches a directory too.
    DirectoryIterate()
    {
        // NoText and NoFlag have no Init and stay empty, which makes an attribute that reads them
        // fail. Z is the zero for a division, and Kept can carry an entry object out of the walk.
        Variables = "<Variables><Variable Identifier='NoText' Type='string'/>"
                    "<Variable Identifier='NoFlag' Type='Boolean'/>"
                    "<Variable Identifier='Z' Type='Integer' Init='0'/>"
                    "<Variable Identifier='Kept' Type='TObject'/></Variables>";
        // tree: a.txt, b.log, sub.txt/{c.txt, deep/d.txt}, zdir/e.txt
        for (const char* name : {"tree/a.txt", "tree/b.log", "tree/sub.txt/c.txt", "tree/sub.txt/deep/d.txt",
                                 "tree/zdir/e.txt"})
            Write(name, "12345");
    }

    // A walk of tree with the given attributes and blocks.
    std::string Walk(const std::string& Attributes, const std::string& Blocks, const std::string& After = "")
    {
        // $D stands for the scratch folder. The entry object is reachable as F in the blocks, and
        // After is placed behind the closing element, so it runs only if the script goes on after
        // the walk.
        return Run("<s:Directory.Iterate Directory=\"'$D/tree'\" FindObject='F' " + Attributes + ">" + Blocks +
                   "</s:Directory.Iterate>" + After);
    }
    // Puts the real folder in place of $D, so expected lines can be written with the same
    // placeholder as the scripts.
    TLog Expected(TLog Lines) const
    {
        for (std::string& line : Lines) line = Substitute(line);
        return Lines;
    }
};

// Logs one tagged line for each run of a block: D for a directory that is offered, F for a file, P
// for a directory that is finished. On the last block, Condition gives the name of a local, here
// Done, that holds the path of the finished directory; on the other two blocks it is a Boolean
// expression.
const std::string ReportAll = "<s:DirectoryBlock>" + Say("'D:' + F.Filename") + "</s:DirectoryBlock>" +
                              "<s:FileBlock>" + Say("'F:' + F.FilePath") + "</s:FileBlock>" +
                              "<s:DirectoryProcessedBlock Condition='Done'>" + Say("'P:' + Done") +
                              "</s:DirectoryProcessedBlock>";

TEST_F(DirectoryIterate, BlocksRunDepthFirstInNameOrder)
{
    EXPECT_EQ(Walk("Recursive='True' FileSpec=\"'*'\"", ReportAll), "");
    // Files and folders are mixed in one name order, so sub.txt comes after b.log and before zdir.
    // A folder is offered before its contents and reported as processed after them. The start
    // directory has a P line but no D line.
    EXPECT_EQ(Log, Expected({"F:$D/tree/a.txt", "F:$D/tree/b.log", "D:sub.txt", "F:$D/tree/sub.txt/c.txt", "D:deep",
                             "F:$D/tree/sub.txt/deep/d.txt", "P:$D/tree/sub.txt/deep", "P:$D/tree/sub.txt",
                             "D:zdir", "F:$D/tree/zdir/e.txt", "P:$D/tree/zdir", "P:$D/tree"}));
    // The pattern filters directories too: deep and zdir are neither offered nor walked.
    EXPECT_EQ(Walk("Recursive='True' FileSpec=\"'*.TXT'\"", ReportAll), "");
    // The match ignores case. The file deep/d.txt would fit the pattern too, but it is not reached
    // because its folder does not fit.
    EXPECT_EQ(Log, Expected({"F:$D/tree/a.txt", "D:sub.txt", "F:$D/tree/sub.txt/c.txt", "P:$D/tree/sub.txt",
                             "P:$D/tree"}));
    // A missing directory has no entries, and is done all the same.
    EXPECT_EQ(Run("<s:Directory.Iterate Directory=\"'$D/none'\" Recursive='True' FileSpec=\"'*'\" FindObject='F'>" +
                  ReportAll + "</s:Directory.Iterate>"),
              "");
    EXPECT_EQ(Log, Expected({"P:$D/none"}));
}

TEST_F(DirectoryIterate, EntryMembers)
{
    // The time is compared with a fixed bound inside the script, since the value itself changes
    // from run to run and could not be compared as text.
    EXPECT_EQ(Walk("Recursive='False' FileSpec=\"'a.txt'\"",
                   "<s:FileBlock>" + Say("Format('%s %d %d %s', F.Filename, F.FileSize, F.Attributes, "
                                         "IfElse(F.LastWriteFileTime > 116444736000000000, 'recent', 'old'))") +
                       "</s:FileBlock>"),
              "");
    EXPECT_EQ(Log, TLog{"a.txt 5 128 recent"});
}

// Recursive gives the local named by Recurse its first value, the directory block may change it,
// and the value at the end of the block decides whether that subdirectory is entered.
TEST_F(DirectoryIterate, RecurseDecidesPerSubdirectory)
{
    const struct {
        const char* Recursive;
        std::string Block;   // the DirectoryBlock's commands
        // Whether the subdirectories are expected to be entered.
        bool Walked;
    } cases[] = {
        {"False", "<Execute Statement='R := True'/>", true},
        {"True", "<Execute Statement='R := False'/>", false},
        {"False", "", false},
        {"True", "", true},
        // Continue keeps what was decided before it.
        {"False", "<Execute Statement='R := True'/><Continue/><Execute Statement='R := False'/>", true},
        {"True", "<Execute Statement='R := False'/><Continue/><Execute Statement='R := True'/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Recursive) + " " + c.Block);
        // The block runs for each subdirectory, so the decision is taken anew for sub.txt, for
        // deep inside it and for zdir.
        EXPECT_EQ(Walk(std::string("Recursive='") + c.Recursive + "' FileSpec=\"'*'\"",
                       "<s:DirectoryBlock Recurse='R'>" + c.Block + "</s:DirectoryBlock><s:FileBlock>" +
                           Say("F.Filename") + "</s:FileBlock>"),
                  "");
        // Files alone are logged: a.txt and b.log lie in the start directory and appear in either
        // case, while the other three show that a subdirectory was entered.
        const TLog walked{"a.txt", "b.log", "c.txt", "d.txt", "e.txt"}, notWalked{"a.txt", "b.log"};
        EXPECT_EQ(Log, c.Walked ? walked : notWalked);
    }
}

TEST_F(DirectoryIterate, BlockConditionsSkipTheBlockForTheEntry)
{
    // Each Condition is asked per entry: a false one skips that block's run
    // and the walk goes on; a skipped directory block leaves Recurse as
    // Recursive set it.
    EXPECT_EQ(Walk("Recursive='True' FileSpec=\"'*'\"",
                   "<s:DirectoryBlock Condition=\"F.Filename &lt;&gt; 'deep'\" Recurse='R'>" + Say("'D:' + F.Filename") +
                       "<Execute Statement=\"R := F.Filename &lt;&gt; 'zdir'\"/></s:DirectoryBlock>"
                       "<s:FileBlock Condition=\"F.Filename &lt;&gt; 'b.log'\">" +
                       Say("'F:' + F.Filename") + "</s:FileBlock>"),
              "");
    // For deep the directory block is skipped, so R keeps True and d.txt is still found. For zdir
    // the block runs, logs its line and sets R to False, so e.txt is missing. The file b.log is
    // dropped by the condition of the file block.
    EXPECT_EQ(Log, (TLog{"F:a.txt", "D:sub.txt", "F:c.txt", "F:d.txt", "D:zdir"}));
    // The directory block's Condition sees Recurse's local, set before it.
    EXPECT_EQ(Walk("Recursive='False' FileSpec=\"'*'\"",
                   "<s:DirectoryBlock Condition='R' Recurse='R'>" + Say("'D:' + F.Filename") +
                       "</s:DirectoryBlock><s:FileBlock>" + Say("'F:' + F.Filename") + "</s:FileBlock>"),
              "");
    // R starts as False here, so the condition skips the block for both folders, and neither is
    // entered.
    EXPECT_EQ(Log, (TLog{"F:a.txt", "F:b.log"}));
    // A Condition without a Boolean value is an error of the walk.
    EXPECT_EQ(Walk("Recursive='True' FileSpec=\"'*'\"", "<s:FileBlock Condition='NoFlag'/>"),
              "TDirectoryIterateProcessItem: error acquiring Condition");
    // The message of the walk names the attribute that failed; the reason lies one level deeper,
    // in the cause.
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    EXPECT_EQ(Walk("Recursive='True' FileSpec=\"'*'\"", "<s:DirectoryBlock Condition='NoFlag'/>"),
              "TDirectoryIterateProcessItem: error acquiring Condition");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
}

TEST_F(DirectoryIterate, BreakEndsTheWalkAndTheCommandAfterRuns)
{
    EXPECT_EQ(Walk("Recursive='True' FileSpec=\"'*'\"",
                   "<s:FileBlock>" + Say("F.Filename") + "<Break/></s:FileBlock><s:DirectoryProcessedBlock>" +
                       Say("'processed'") + "</s:DirectoryProcessedBlock>",
                   Say("'after'")),
              "");
    // One file is logged and then the whole walk ends. The processed block does not run either,
    // not even for the start directory, but the script continues with the next command.
    EXPECT_EQ(Log, (TLog{"a.txt", "after"}));
}

// Without a stop for links that lead back to a directory already being walked, this walk would go
// round in circles.
TEST_F(DirectoryIterate, LinkLoopsEndAndDanglingLinksAreFiles)
{
    fs::create_directories(Dir / "links/sub");
    fs::create_directory_symlink(Dir / "links", Dir / "links/back");
    // A relative target is resolved from the folder that holds the link, so this one leads from
    // links/sub back to links, as the absolute link above does.
    fs::create_directory_symlink("..", Dir / "links/sub/up");
    fs::create_symlink(Dir / "gone", Dir / "links/dangling");
    EXPECT_EQ(Run("<s:Directory.Iterate Directory=\"'$D/links'\" Recursive='True' FileSpec=\"'*'\" FindObject='F'>"
                  "<s:DirectoryBlock>" + Say("Format('D:%s %d', F.Filename, F.Attributes)") +
                  "</s:DirectoryBlock><s:FileBlock>" + Say("Format('F:%s %d', F.Filename, F.Attributes)") +
                  "</s:FileBlock></s:Directory.Iterate>"),
              "");
    // Both looping links are offered as directories but have no entries listed below them. The
    // attributes add up: a plain folder has 16, a link to a folder has 16 + 1024 = 1040, and the
    // link without a target has 1024 alone and goes to the file block.
    EXPECT_EQ(Log, (TLog{"D:back 1040", "F:dangling 1024", "D:sub 16", "D:up 1040"}));
}

// Counts the entries that Linux lists for this process. The listing needs a descriptor itself and
// counts it too; as that adds the same one each time, two results can be compared but the number
// itself is one too high.
int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(DirectoryIterate, FailuresEndTheWalkAndLeaveNothingOpen)
{
    // Taken before the first walk, as the reference for a failure that happens while listings are
    // open.
    const int before = OpenDescriptors();
    // The division fails at d.txt, two folders below the start, so the exception has to pass
    // through several open levels. It arrives with its own message and not as an error of the
    // walk.
    EXPECT_EQ(Walk("Recursive='True' FileSpec=\"'*'\"",
                   "<s:FileBlock><ConditionalBlock Expression=\"F.Filename = 'd.txt'\">"
                   "<Execute Statement='Z := 1 div Z'/></ConditionalBlock></s:FileBlock>"),
              "Division by zero");
    EXPECT_EQ(OpenDescriptors(), before);
    // An empty FileSpec is reported under the name Search, not under the name of the attribute in
    // the script.
    EXPECT_EQ(Walk("Recursive='True' FileSpec='NoText'", ""), "TDirectoryIterateProcessItem: error acquiring Search");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    EXPECT_EQ(Walk("Recursive='NoFlag' FileSpec=\"'*'\"", ""),
              "TDirectoryIterateProcessItem: error acquiring Recursive");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
}

// While it lives, the descriptor limit leaves Free descriptors to open.
class TDescriptorLimit {
public:
    // Free is the number of descriptors that can still be opened. It is turned into a limit by
    // looking at which numbers are already taken.
    explicit TDescriptorLimit(int Free)
    {
        // Saved first, because both the lowered limit and the restore in the destructor start from
        // these values.
        getrlimit(RLIMIT_NOFILE, &FSaved);
        std::vector<int> open;
        // The entries are named after the descriptor numbers, so the file name converts straight
        // to an integer.
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) open.push_back(std::stoi(e.path().filename()));
        // The listing's own descriptor is closed by now: its number is free.
        std::erase_if(open, [](int Fd) { return fcntl(Fd, F_GETFD) < 0; });
        // New descriptors take the lowest free numbers below the limit.
        rlim_t limit = 0;
        // Walks up the numbers until enough unused ones are passed; limit then stands one above
        // the last of them, as the system requires. With 0, 1, 2 and 5 open and Free = 2, the
        // numbers 3 and 4 are counted and limit ends at 5.
        for (int free = 0; free < Free; ++limit)
            if (std::find(open.begin(), open.end(), int(limit)) == open.end()) ++free;
        // Changes the soft limit and keeps the hard one, so the process is allowed to raise it
        // again afterwards.
        rlimit lowered = FSaved;
        lowered.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~TDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &FSaved); }
    // A copy would put the limit back a second time, possibly while another object still needs it
    // lowered.
    TDescriptorLimit(const TDescriptorLimit&) = delete;
    TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;

private:
    rlimit FSaved{};
};

// Forces the failure by depth, so it does not depend on file permissions, which have no effect for
// a privileged user.
TEST_F(DirectoryIterate, AWalkThatCannotDescendRaisesTheSystemError)
{
    // Each level keeps its listing open: a chain deeper than the descriptors
    // left makes a level that cannot be opened.
    std::string chain = "chain";
    // 150 levels against 64 free descriptors, so the walk has to run out well before the bottom of
    // the chain.
    for (int i = 0; i < 150; ++i) chain += "/d";
    fs::create_directories(Dir / chain);
    // Counted before the limit is lowered, because the count needs a free descriptor of its own.
    const int before = OpenDescriptors();
    std::string failure;
    {
        // The inner braces bound its life: the limit is back to normal before the checks below,
        // which open descriptors again.
        TDescriptorLimit limit(64);
        failure = Run("<s:Directory.Iterate Directory=\"'$D/chain'\" Recursive='True' FileSpec=\"'*'\" "
                      "FindObject='F'><s:DirectoryBlock><Execute Statement='Z := Z + 1'/></s:DirectoryBlock>"
                      "</s:Directory.Iterate>");
    }
    EXPECT_EQ(failure, "System Error.  Code: 4.\nThe system cannot open the file.");
    // The level that fails depends on how many descriptors the program uses besides the listings,
    // so the start of the path is checked and not its full depth.
    EXPECT_TRUE(TestSupport::LastCause().starts_with(Dir.string() + "/chain/d/d/")) << TestSupport::LastCause();
    // Shows that the listings opened on the way down were closed again as the error passed up.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(DirectoryIterate, TheEntryObjectBelongsToTheWalk)
{
    // The script may use F but not free it; the attempt is an error that names the class of the
    // object.
    EXPECT_EQ(Walk("Recursive='False' FileSpec=\"'a.txt'\"", "<s:FileBlock><Free Expression='F'/></s:FileBlock>"),
              "TFreeProcessItemExpression: object of class TDirectoryIterateInfo is not owned by the script and cannot be freed");
    // Kept past the walk, it reads as freed.
    EXPECT_EQ(Walk("Recursive='False' FileSpec=\"'a.txt'\"", "<s:FileBlock><Execute Statement='Kept := F'/></s:FileBlock>",
                   Say("Kept.ClassName")),
              "TObjectClassNameFunction: could not acquire class");
}

// Covers both forms of the match: which part of a text each star stands for, what happens without
// a match, and the order the elements must keep.
TEST_F(DirectoryIterate, MasksCopyPartsOfTexts)
{
    // MskMapping is laid over the mask character by character, and blanks pass over a position.
    // Against *.* the first form picks the first star; two blanks and a star pick the second. The
    // first star takes as little as it can, so name.tar.gz splits into name and tar.gz.
    const std::string twoParts = "<s:MaskMatch Expression='T'><s:Mask Expression='*.*'/>"
                                 "<s:Copy MskMapping='*' Identifier='Stem'/><s:Copy MskMapping='  *' Identifier='Ext'/>"
                                 "<s:Block>" + Say("Stem + '|' + Ext") + "</s:Block></s:MaskMatch>";
    const std::string stemOfTxt = "<s:MaskMatch Expression='T'><s:Mask Expression='*.txt'/>"
                                  "<s:Copy MskMapping='*' Identifier='Stem'/><s:Block>" + Say("'stem ' + Stem") +
                                  "</s:Block></s:MaskMatch>";
    // Logs the length next to the text, to show that the accented letter counts as one character
    // although it takes two bytes in the UTF-8 source: four for the stem, not five.
    const std::string ansi = "<s:AnsiMaskMatch Expression='T'><s:Mask Expression='*.txt'/>"
                             "<s:Copy MskMapping='*' Identifier='Stem'/><s:Block>" +
                             Say("Format('%s %d', Stem, Length(Stem))") + "</s:Block></s:AnsiMaskMatch>";
    const struct {
        const char* Text;
        // A reference to one of the strings above, which live until the end of the test.
        const std::string& Script;
        TLog Reported;
    } cases[] = {
        {"Readme.TXT", stemOfTxt, {"stem Readme"}},
        {"Readme.doc", stemOfTxt, {}},
        {"name.tar.gz", twoParts, {"name|tar.gz"}},
        {"caf\xC3\xA9.txt", ansi, {"caf\xC3\xA9 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // Declares T in front of the script, so the same script can be run with each text. A text
        // that does not match is no error: the block is left out and the log stays empty.
        EXPECT_EQ(Run("<Variable Identifier='T' Type='string' Init=\"'" + std::string(c.Text) + "'\"/>" + c.Script), "");
        EXPECT_EQ(Log, c.Reported);
    }
    // The Block's Condition sees the Copy locals of the match; false skips the block.
    for (const char* mask : {"s:MaskMatch", "s:AnsiMaskMatch"}) {
        // The same script for both elements. The last command logs its line in either case, which
        // shows that a skipped block does not end the script.
        const std::string script = std::string("<") + mask + " Expression='T'><s:Mask Expression='*.*'/>"
                                   "<s:Copy MskMapping='*' Identifier='Stem'/><s:Block Condition=\"Stem &lt;&gt; 'skip'\">" +
                                   Say("'block ' + Stem") + "</s:Block></" + mask + ">" + Say("'after'");
        for (const char* text : {"keep.txt", "skip.txt"}) {
            SCOPED_TRACE(std::string(mask) + " " + text);
            EXPECT_EQ(Run("<Variable Identifier='T' Type='string' Init=\"'" + std::string(text) + "'\"/>" + script),
                      "");
            // The first letter tells the two texts apart: keep.txt passes the condition, skip.txt
            // does not.
            EXPECT_EQ(Log, text[0] == 'k' ? (TLog{"block keep", "after"}) : TLog{"after"});
        }
    }
    // The mask matches here, so the condition is evaluated and fails on the empty variable.
    EXPECT_EQ(Run("<s:MaskMatch Expression=\"'a.b'\"><s:Mask Expression='*.*'/><s:Copy MskMapping='*' Identifier='S'/>"
                  "<s:Block Condition='NoFlag'/></s:MaskMatch>"),
              "TMaskMatchProcessItem: error acquiring Condition");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    // Mask and Copy come in their order; Block is required.
    EXPECT_NE(Run("<s:MaskMatch Expression=\"'x'\"><s:Copy MskMapping='*' Identifier='S'/><s:Mask Expression='*'/>"
                  "<s:Block/></s:MaskMatch>"),
              "");
    EXPECT_NE(Run("<s:MaskMatch Expression=\"'x'\"><s:Mask Expression='*'/><s:Copy MskMapping='*' Identifier='S'/>"
                  "</s:MaskMatch>"),
              "");
}

}  // namespace
