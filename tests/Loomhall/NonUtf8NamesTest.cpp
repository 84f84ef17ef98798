// File names that are not UTF-8, as a user's run meets them: a walk and a
// file selection offer such a name, the file commands and a child's
// arguments take it with its bytes, and the report and standard output show
// those bytes escaped. The program file and the report folder have such
// names too, so the program's own arguments keep their bytes as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptRun.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::ProgramOpen;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::TRun;
using scriptrun::WithDir;

class NonUtf8Names : public scriptrun::TFolderTest {};

TEST_F(NonUtf8Names, KeepTheirBytesThroughWalksCommandsAndChildrenAndShowEscaped)
{
    const std::string bad = "bad\xFF\xFE.txt", shown = "bad\\xFF\\xFE.txt";
    const std::string dir = Dir.string();
    fs::create_directories(Dir / "in");
    fs::create_directories(Dir / "out");
    std::ofstream(Dir / "in" / bad) << "data";
    std::ofstream(Dir / "in" / "plain.txt") << "plain";
    // A child that writes its first argument's bytes beside itself.
    std::ofstream(Dir / "argv.sh") << "#!/bin/sh\nprintf '%s' \"$1\" > \"${0%/*}/argv\"\n";
    fs::permissions(Dir / "argv.sh", fs::perms::owner_all);

    const std::string body = WithDir(R"(
<Variables><Variable Identifier="Child" Type="TProcessInfo"/><Variable Identifier="Picked" Type="TObject"/></Variables>
<Block>
  <s:Directory.Iterate Directory="'{DIR}/in'" Recursive="False" FileSpec="'bad??.txt'" FindObject="Entry">
    <s:FileBlock>
      <r:Reporter.Information Text="'found ' + Entry.Filename"/>
      <s:CopyFile SourceFilename="Entry.FilePath" TargetFilename="'{DIR}/out/' + Entry.Filename"/>
      <s:MoveFile SourceFilename="Entry.FilePath" TargetFilename="'{DIR}/in/moved ' + Entry.Filename"/>
      <s:CreateProcess ApplicationName="'{DIR}/argv.sh'" CommandLine="'argv.sh &quot;' + Entry.Filename + '&quot;'"
                       ProcessInformationIdentifier="Child"/>
      <s:WaitFor Handle="Child.ProcessHandle" Time="60000"/>
      <Execute Statement="Child.Free"/>
      <s:DeleteFile Filename="'{DIR}/in/moved ' + Entry.Filename"/>
    </s:FileBlock>
  </s:Directory.Iterate>
  <f:FileSelection.Create xmlns:f="urn:schemas-qel-quorling-filemanagement" Path="'{DIR}/out'" FileSelection="Picked">
    <f:File.MaskMatch Mask="bad*"/>
  </f:FileSelection.Create>
  <f:FileSelection.Iterate xmlns:f="urn:schemas-qel-quorling-filemanagement" FileSelection="Picked">
    <f:File FileInfo="Note">
      <r:Reporter.Information Text="'selected ' + Note.Filename"/>
      <s:SetFileAttributes Filename="'{DIR}/out/' + Note.Filename" Attributes="1"/>
    </f:File>
  </f:FileSelection.Iterate>
</Block>)", dir);
    const std::string program = "prog\xE9.xml", reports = "reports\xFE";
    std::ofstream(Dir / program) << ProgramOpen << body << "</p:Program>";
    const TRun run = RunProgram(Dir, "'" + (Dir / program).string() + "' -Execute -ReportPath '" +
                                         (Dir / reports).string() + "' -CloseOnTerminate", 120);
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Out, "found " + shown + "\nselected " + shown + "\n");
    EXPECT_EQ(ReadFile(Dir / "argv"), bad);
    // Copied (and made read-only through the selection), moved and deleted;
    // the other file untouched.
    EXPECT_EQ(ReadFile(Dir / "out" / bad), "data");
    EXPECT_EQ(fs::status(Dir / "out" / bad).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(fs::exists(Dir / "in" / bad));
    EXPECT_FALSE(fs::exists(Dir / "in" / ("moved " + bad)));
    EXPECT_EQ(ReadFile(Dir / "in" / "plain.txt"), "plain");
    const std::string rtf = ReadFile(Dir / reports / "Standard.rtf");
    EXPECT_NE(rtf.find("found bad\\\\xFF\\\\xFE.txt\\par"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("selected bad\\\\xFF\\\\xFE.txt\\par"), std::string::npos) << rtf;
}

}  // namespace
