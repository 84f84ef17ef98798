// The file-management commands as scripts over a tree in a scratch folder:
// FileSelection.Create with its rules, tags and progress lists,
// FileSelection.Iterate and MergedFileSelections.Iterate with their lists,
// views and tag functions, the flow-control ends of each, the holds that keep
// a selection alive while it is iterated, and the grammar's refusals.
#include <gtest/gtest.h>

#include <string>

#include "SysUtilsScripts.h"

namespace {

using sysutilsscripts::Say;
using sysutilsscripts::TLog;

// Creates selections of files from two small trees, iterates them alone or merged, and compares
// the reported lines with the order the walk should take. Most tests join Select, which stores a
// selection in S or T, with an iteration that reads the variable afterwards, so the create has to
// come first in the script. Lines are gathered in Log, and a run answers with the message that
// escaped. The trees are written anew for each test.
struct FileManagement : sysutilsscripts::TSysUtilsScripts {
    FileManagement() : TSysUtilsScripts(&sysutilsscripts::RegisterGeneratedMembers)
    {
        // S and T have no Init, so they are empty until a create fills them, which the tests of
        // empty variables depend on. N is the counter for the nested iteration.
        Variables = "<Variables><Variable Identifier='S' Type='TObject'/><Variable Identifier='T' Type='TObject'/>"
                    "<Variable Identifier='N' Type='Integer' Init='0'/></Variables>";
        // The two trees overlap in part, which the merged walk needs: a.txt and A.TXT differ only
        // in case, sub/c.txt is in both, B.log, sub/deep and zz exist only in tree, and sub/x.txt
        // and yy only in other.
        for (const char* name : {"tree/a.txt", "tree/B.log", "tree/sub/c.txt", "tree/sub/deep/d.txt", "tree/zz/e.txt",
                                 "other/A.TXT", "other/sub/c.txt", "other/sub/x.txt", "other/yy/f.txt"})
            Write(name, "12345");
    }
    // Lines is taken by value, so it can be changed in place and returned. This is needed for logs
    // that hold full paths, because the scratch folder behind $D differs from test to test.
    TLog Expected(TLog Lines) const
    {
        for (std::string& line : Lines) line = Substitute(line);
        return Lines;
    }
    // A selection of Root into Variable: every file, directories at any depth,
    // tagged "txt" for text files and "top" for a.txt.
    static std::string Select(const std::string& Root, const std::string& Variable = "S", const std::string& Extra = "")
    {
        // The rule B.LOG picks up the file B.log, so names match whatever their case; under other,
        // a.txt likewise takes A.TXT. Extra goes in among the attributes of the create element.
        return "<f:FileSelection.Create Path=\"'$D/" + Root + "'\" FileSelection='" + Variable + "' " + Extra + ">" +
               "<f:Directory.MaskMatch Mask='*' Tags='dir'><f:File.MaskMatch Mask='*.txt' Tags='txt'/>"
               "<f:File.MaskMatch Mask='*'/></f:Directory.MaskMatch>"
               "<f:File Name='a.txt' Tags='txt, top'/><f:File Name='B.LOG'/></f:FileSelection.Create>";
    }
};

// These lists read D, so the iteration that holds them must set DirectoryInfo='D'. The tag TOP
// finds files tagged top, so case does not count here either, while none is a tag that no rule
// gives and must never show.
const std::string Lists = "<f:Tags><f:Tag Tag='txt' Identifier='IsTxt'/><f:Tag Tag='TOP' Identifier='IsTop'/>"
                          "<f:Tag Tag='none' Identifier='IsNone'/></f:Tags>"
                          "<f:Directory.Enter>" + Say("'enter ' + D.RelativePath") + "</f:Directory.Enter>"
                          "<f:File FileInfo='F'>" +
                          Say("F.RelativePath + IfElse(IsTxt, ' txt', '') + IfElse(IsTop, ' top', '') + "
                              "IfElse(IsNone, ' none', '') + ' in ' + D.Path") +
                          "</f:File>"
                          "<f:AfterFiles>" + Say("'after ' + D.Directoryname") + "</f:AfterFiles>"
                          "<f:Directory.Leave>" + Say("'leave ' + D.Directoryname") + "</f:Directory.Leave>";

TEST_F(FileManagement, CreateAndIterateVisitInTreeOrderWithTagsAndViews)
{
    EXPECT_EQ(Run(Select("tree", "S", "FileInfo='FI'") + "<f:FileSelection.Iterate FileSelection='S' DirectoryInfo='D'>" +
                  Lists + "</f:FileSelection.Iterate>"),
              "");
    // AfterFiles comes between a directory's files and its sub-directories, so "after sub" stands
    // before "enter sub/deep", and "leave sub" only after "leave deep". The root has no enter or
    // leave line, but it does get an after line, with an empty name.
    EXPECT_EQ(Log, Expected({"a.txt txt top in $D/tree", "B.log in $D/tree", "after ", "enter sub",
                             "sub/c.txt txt in $D/tree/sub", "after sub", "enter sub/deep",
                             "sub/deep/d.txt txt in $D/tree/sub/deep", "after deep", "leave deep", "leave sub", "enter zz",
                             "zz/e.txt txt in $D/tree/zz", "after zz", "leave zz"}));
}

TEST_F(FileManagement, ProgressListsSeeTheWalk)
{
    // Progress.File reports B.log although the rule then rejects it, so the list sees files that
    // do not end up in the selection. With no directory rule, sub and zz are offered but not
    // walked. The selection was made without extended data, so Filename can be read and FileSize
    // fails, which is why a.txt is logged before the error.
    EXPECT_EQ(Run("<f:FileSelection.Create Path=\"'$D/tree'\" FileSelection='S' FileInfo='FI' DirectoryInfo='DI' "
                  "ExtendedFileData='False'>"
                  "<f:Progress.Directory>" + Say("'D ' + DI.RelativePath") + "</f:Progress.Directory>"
                  "<f:Progress.File>" + Say("'F ' + FI.Path") + "</f:Progress.File>"
                  "<f:File.ExpressionMatch Expression=\"FI.Extension = '.txt'\"/>"
                  "</f:FileSelection.Create>"
                  "<f:FileSelection.Iterate FileSelection='S'><f:File FileInfo='F'>" +
                  Say("F.Filename") + Say("Format('%d', F.FileSize)") + "</f:File></f:FileSelection.Iterate>"),
              "No extended file data in selection");
    // The walk offers a level's files before its sub-directories.
    EXPECT_EQ(Log, Expected({"F $D/tree/a.txt", "F $D/tree/B.log", "D sub", "D zz", "a.txt"}));
}

TEST_F(FileManagement, FlowControlEnds)
{
    // Break in Progress.File: the walk stops, the variable stays empty, the loop breaks after the command.
    EXPECT_EQ(Run("<WhileLoop Expression='True'><f:FileSelection.Create Path=\"'$D/tree'\" FileSelection='S'>"
                  "<f:Progress.File><Break/></f:Progress.File><f:File.MaskMatch Mask='*'/>"
                  "</f:FileSelection.Create>" + Say("'not reached'") + "</WhileLoop>" +
                  Say("IfElse(IsEmpty(S), 'empty', 'set')")),
              "");
    // A Break that got lost would either report 'not reached' or keep the WhileLoop going for
    // ever, as its condition is always True.
    EXPECT_EQ(Log, TLog{"empty"});
    // Break in File: the rest is still visited, then the loop breaks; Exit stops at once.
    const std::string iterate = "<f:FileSelection.Iterate FileSelection='S'><f:File FileInfo='F'>" + Say("F.RelativePath") +
                                "<Choose><When Expression=\"F.Filename = 'B.log'\"><$ /></When></Choose>"
                                "</f:File></f:FileSelection.Iterate>";
    // Each call works on a fresh copy of iterate and puts Request in place of the five characters
    // of the marker. The marker must be present, since replace throws when find gives npos.
    const auto with = [&](const std::string& Request) {
        std::string s = iterate;
        s.replace(s.find("<$ />"), 5, Request);
        return s;
    };
    // The Break is raised at the second file, yet the three files after it are still reported. One
    // pass of names followed by 'done' shows that the loop ended after the iteration and did not
    // start again.
    EXPECT_EQ(Run("<WhileLoop Expression='True'>" + Select("tree") + with("<Break/>") + Say("'not reached'") +
                  "</WhileLoop>" + Say("'done'")),
              "");
    EXPECT_EQ(Log, (TLog{"a.txt", "B.log", "sub/c.txt", "sub/deep/d.txt", "zz/e.txt", "done"}));
    // The same script with Exit ends at B.log: no later file is visited, and the statement after
    // the iteration does not run.
    EXPECT_EQ(Run(Select("tree") + with("<Exit/>") + Say("'not reached'")), "");
    EXPECT_EQ(Log, (TLog{"a.txt", "B.log"}));
}

TEST_F(FileManagement, SelectionsAreHeldWhileIteratedAndOwnedByDefault)
{
    // The variable still refers to the selection after an iteration has freed it, so the next use
    // fails with a cause about a freed object, not about an empty variable.
    const std::string iterateS = "<f:FileSelection.Iterate FileSelection='S'><f:AfterFiles>" + Say("'x'") +
                                 "</f:AfterFiles></f:FileSelection.Iterate>";
    // Owned by default: a second iteration of the same variable finds it dead.
    EXPECT_EQ(Run(Select("tree") + iterateS + iterateS),
              "TFileSelectionIterateProcessItem: error acquiring FileSelection");
    // This cause tells a freed selection from one that was never assigned; the message alone is
    // the same for both.
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
    // Nil, and Free of a selection or of a view while it is iterated, are refused.
    EXPECT_EQ(Run(iterateS), "TFileSelectionIterateProcessItem: error acquiring FileSelection");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    // The Free runs in AfterFiles, while the iteration is still holding the selection. The next
    // run does the same with the directory view D.
    EXPECT_EQ(Run(Select("tree") + "<f:FileSelection.Iterate FileSelection='S'><f:AfterFiles><Free Expression='S'/>"
                  "</f:AfterFiles></f:FileSelection.Iterate>"),
              "TFreeProcessItemExpression: object of class TFileSelection is not owned by the script and cannot be freed");
    EXPECT_EQ(Run(Select("tree") + "<f:FileSelection.Iterate FileSelection='S' DirectoryInfo='D'><f:AfterFiles>"
                  "<Free Expression='D'/></f:AfterFiles></f:FileSelection.Iterate>"),
              "TFreeProcessItemExpression: object of class TFileSelectionDirectory is not owned by the script and cannot be freed");
    // An owning iteration nested in another over the same selection leaves
    // the freeing to the outer one, which frees it once at its end.
    EXPECT_EQ(Run(Select("tree") + "<f:FileSelection.Iterate FileSelection='S'><f:File FileInfo='F'>" +
                  "<f:FileSelection.Iterate FileSelection='S'><f:AfterFiles><Execute Statement='N := N + 1'/>"
                  "</f:AfterFiles></f:FileSelection.Iterate>" + Say("F.Filename") +
                  "</f:File></f:FileSelection.Iterate>" + Say("Format('%d', N)") + iterateS),
              "TFileSelectionIterateProcessItem: error acquiring FileSelection");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
    // The inner iteration runs once for each of the five files, and its AfterFiles once for each
    // of the four directories (the root, sub, sub/deep and zz), so N ends at 5 * 4 = 20. All five
    // names appear, so the inner iterations did not free the selection. The final iteration fails
    // before its list can report 'x'.
    EXPECT_EQ(Log, (TLog{"a.txt", "B.log", "c.txt", "d.txt", "e.txt", "20"}));
    // Merging sorts in place: an unsorted selection that an iteration follows is refused.
    EXPECT_EQ(Run(Select("tree") + Select("other", "T") + "<f:FileSelection.Iterate FileSelection='S'><f:AfterFiles>"
                  "<f:MergedFileSelections.Iterate FileSelectionA='S' FileSelectionB='T'/></f:AfterFiles>"
                  "</f:FileSelection.Iterate>"),
              "Invalid operation");
}

TEST_F(FileManagement, MergedIterationPairsNamesAndRunsTheListOfEachKind)
{
    // File.A asks for TxtB and File.B for TxtA, so each one-sided list also shows what the other
    // side's tag function answers at that moment. Directory.Enter has a list for each kind, but
    // Leave only the one for pairs, so one-sided directories leave no closing line.
    const std::string lists =
        "<f:Tags.A><f:Tag Tag='txt' Identifier='TxtA'/></f:Tags.A><f:Tags.B><f:Tag Tag='txt' Identifier='TxtB'/></f:Tags.B>"
        "<f:Directory.Enter.A>" + Say("'enter A ' + DA.RelativePath") + "</f:Directory.Enter.A>"
        "<f:Directory.Enter.B>" + Say("'enter B ' + DB.RelativePath") + "</f:Directory.Enter.B>"
        "<f:Directory.Enter.AB>" + Say("'enter AB ' + DA.RelativePath + '|' + DB.RelativePath") + "</f:Directory.Enter.AB>"
        "<f:File.A>" + Say("'A ' + FA.RelativePath + IfElse(TxtB, ' txtB', '')") + "</f:File.A>"
        "<f:File.B>" + Say("'B ' + FB.RelativePath + IfElse(TxtA, ' txtA', '')") + "</f:File.B>"
        "<f:File.AB>" + Say("'AB ' + FA.RelativePath + '|' + FB.Filename + IfElse(TxtA and TxtB, ' txt', '')") +
        "</f:File.AB>"
        "<f:Directory.Leave.AB>" + Say("'leave AB'") + "</f:Directory.Leave.AB>";
    EXPECT_EQ(Run(Select("tree") + Select("other", "T") +
                  "<f:MergedFileSelections.Iterate FileSelectionA='S' FileSelectionB='T' DirectoryInfoA='DA' "
                  "DirectoryInfoB='DB' FileInfoA='FA' FileInfoB='FB'>" + lists + "</f:MergedFileSelections.Iterate>"),
              "");
    // A tag function of the other side answers for that side's last record.
    EXPECT_EQ(Log, (TLog{"AB a.txt|A.TXT txt", "A B.log txtB", "enter AB sub|sub", "AB sub/c.txt|c.txt txt",
                         "B sub/x.txt txtA", "enter A sub/deep", "A sub/deep/d.txt txtB", "leave AB", "enter B yy",
                         "B yy/f.txt", "enter A zz", "A zz/e.txt"}));
}

TEST_F(FileManagement, ExitInADirectoryEnterStopsTheMergedWalk)
{
    EXPECT_EQ(Run(Select("tree") + Select("other", "T") +
                  "<f:MergedFileSelections.Iterate FileSelectionA='S' FileSelectionB='T' FileInfoA='FA'>"
                  "<f:Directory.Enter.AB><Exit/></f:Directory.Enter.AB><f:File.A>" + Say("FA.Filename") + "</f:File.A>"
                  "<f:File.AB>" + Say("FA.Filename") + "</f:File.AB></f:MergedFileSelections.Iterate>" +
                  Say("'not reached'")),
              "");
    // The first directory found on both sides is sub, so the walk stops there and sub/c.txt is not
    // reported. a.txt comes from the list for pairs and B.log from the list for side A. The
    // statement after the iteration is skipped too, so Exit ends more than the walk.
    EXPECT_EQ(Log, (TLog{"a.txt", "B.log"}));
}

TEST_F(FileManagement, LoaderRefusals)
{
    // Message is a fragment that the load error must contain. Tags are separated by commas, as in
    // 'txt, top', so 'a b' is refused as one bad tag, and 1abc because it begins with a digit. The
    // last case names a variable that is not declared.
    const struct {
        std::string Body, Message;
    } cases[] = {
        {"<f:FileSelection.Create Path=\"'$D'\" FileSelection='S'><f:File Name='x' Tags='1abc'/></f:FileSelection.Create>",
         "Error parsing tags \"1abc\""},
        {"<f:FileSelection.Create Path=\"'$D'\" FileSelection='S'><f:File Name='x' Tags='a b'/></f:FileSelection.Create>",
         "Error parsing tags \"a b\""},
        // File rules come after directory rules; list children in their order, once.
        {"<f:FileSelection.Create Path=\"'$D'\" FileSelection='S'><f:File Name='x'/><f:Directory Name='d'/>"
         "</f:FileSelection.Create>",
         "Directory"},
        {"<f:MergedFileSelections.Iterate FileSelectionA='S' FileSelectionB='S'><f:File.B/><f:File.A/>"
         "</f:MergedFileSelections.Iterate>",
         "File.A"},
        {"<f:FileSelection.Iterate FileSelection='S'><f:File/><f:File/></f:FileSelection.Iterate>", "File"},
        {"<f:FileSelection.Create Path=\"'$D'\" FileSelection='Missing'/>", "Missing"},
    };
    for (const auto& c : cases) {
        const std::string message = Run(c.Body);
        // The script and the full answer are printed on failure, because a short fragment such as
        // File says little about what went wrong.
        EXPECT_TRUE(message.find(Substitute(c.Message)) != std::string::npos) << c.Body << "\n" << message;
    }
}

TEST_F(FileManagement, RulesOfOneLevelShareListsAndNestedCreatesGetTheirOwnTemplate)
{
    // The two File names share one list item, the mask between starts a new
    // one; the File after the nested Directory belongs to the root's rules.
    // A FileSelection.Create in Progress.File has its own template.
    EXPECT_EQ(Run("<f:FileSelection.Create Path=\"'$D/tree'\" FileSelection='S'>"
                  "<f:Progress.File><f:FileSelection.Create Path=\"'$D/tree/zz'\" FileSelection='T'>"
                  "<f:File.MaskMatch Mask='*'/></f:FileSelection.Create></f:Progress.File>"
                  "<f:Directory Name='sub'><f:File Name='c.txt' Tags='c, c'/></f:Directory>"
                  "<f:File Name='a.txt'/><f:File.MaskMatch Mask='*.none'/><f:File Name='b.log' Tags='b'/>"
                  "</f:FileSelection.Create>"
                  "<f:FileSelection.Iterate FileSelection='S'><f:Tags><f:Tag Tag='c' Identifier='IsC'/></f:Tags>"
                  "<f:File FileInfo='F'>" + Say("F.RelativePath + IfElse(IsC, ' c', '')") + "</f:File>"
                  "</f:FileSelection.Iterate>"
                  "<f:FileSelection.Iterate FileSelection='T'><f:File FileInfo='F'>" + Say("F.Path") + "</f:File>"
                  "</f:FileSelection.Iterate>"),
              "");
    // The files come in the order of the tree although the rule for sub is written first. b.log
    // matches B.log, the repeated tag 'c, c' is accepted, and sub/deep/d.txt is missing because no
    // rule leads into deep. T is created again for each file the outer walk offers, and the second
    // iteration reads the last one made.
    EXPECT_EQ(Log, Expected({"a.txt", "B.log", "sub/c.txt c", "$D/tree/zz/e.txt"}));
}

TEST_F(FileManagement, GeneratedMembersCheckTheirInstance)
{
    // The cast to TDirectory is let through; it is the member function that looks at the instance
    // and names the class it found.
    EXPECT_EQ(Run(Select("tree") + Say("TDirectory(S).Directoryname")),
              "TDirectoryGetDirectorynameFunction: instance is of class \"TFileSelection\" instead of a subclass of "
              "\"TDirectory\"");
    // T has not been assigned in this test, so the function fails on acquiring its instance,
    // before there is a class to compare.
    EXPECT_EQ(Run(Say("TFile(T).Path")), "TFileGetPathFunction: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
}

}  // namespace
