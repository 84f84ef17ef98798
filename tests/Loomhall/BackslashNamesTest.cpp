// File names that hold a backslash, as a user's run meets them on Linux: a
// walk, a selection and the file functions hand such a name out, and every
// file command given it back acts on that entry and on no other, not on the
// file the same text would name with the backslash read as a separator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptRun.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::ProgramOpen;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::TRun;
using scriptrun::WithDir;

void Write(const fs::path& File, const std::string& Text)
{
    fs::create_directories(File.parent_path());
    std::ofstream(File) << Text;
}

class BackslashNames : public scriptrun::TFolderTest {};

// Each name beside the file its text would name were the backslash a
// separator ("in/a\b.log" beside "in/a/b.log", "in/\lead" beside
// "in/lead"): the walk's name goes through attributes, a stream, an INI
// file, a copy, a child's argument, a rename and a delete, and the other
// file keeps its content. A temporary folder and the program's own file
// with a backslash in their names are named as they are too.
TEST_F(BackslashNames, NameTheirEntryAndNoOtherInEveryFileCommand)
{
    struct TName {
        std::string Name, Other, Shown, Key;
    };
    const std::vector<TName> names = {
        {"\\lead", "lead", "\\x5Clead", "L"},
        {"a\\b.log", "a/b.log", "a\\x5Cb.log", "A"},
        {"trail\\", "trail", "trail\\x5C", "T"},
        {"x\\\\y", "x/y", "x\\x5C\\x5Cy", "X"},
    };
    for (const TName& n : names) {
        Write(Dir / "in" / n.Name, "[s]\nk=" + n.Key + "\n");
        Write(Dir / "in" / n.Other, "[s]\nk=other\n");
    }
    fs::create_directories(Dir / "out");
    fs::create_directories(Dir / "t\\mp");
    fs::create_directories(Dir / "t" / "mp");
    // A child that adds the content of the file its argument names.
    Write(Dir / "cat.sh", "#!/bin/sh\ncat \"$1\" >> \"${0%/*}/catted\"\n");
    fs::permissions(Dir / "cat.sh", fs::perms::owner_all);
    // The program under a name with a backslash; the same text with a
    // separator names a folder.
    const fs::path program = Dir / "bin\\x" / "tessaloom";
    fs::create_directories(program.parent_path());
    std::error_code linked;
    fs::create_hard_link(TESSALOOM_EXE, program, linked);
    if (linked) fs::copy_file(TESSALOOM_EXE, program);
    fs::create_directories(Dir / "bin" / "x" / "tessaloom");

    const std::string body = WithDir(R"XML(
<Variables>
  <Variable Identifier="Child" Type="TProcessInfo"/>
  <Variable Identifier="Stream" Type="TFileStream"/>
  <Variable Identifier="Ini" Type="TIniFile"/>
  <Variable Identifier="Lines" Type="TStringList"/>
  <Variable Identifier="Attributes" Type="UInt32" Init="0"/>
  <Variable Identifier="Size" Type="Integer" Init="0"/>
  <Variable Identifier="Temporary" Type="string"/>
  <Variable Identifier="Copied" Type="TObject"/>
</Variables>
<Block>
  <s:Directory.Iterate Directory="'{DIR}/in'" Recursive="False" FileSpec="'*'" FindObject="Entry">
    <s:FileBlock Condition="(Entry.Filename &lt;&gt; 'lead') and (Entry.Filename &lt;&gt; 'trail')">
      <s:SetFileAttributes Filename="Entry.FilePath" Attributes="FILE_ATTRIBUTE_HIDDEN"/>
      <s:GetFileAttributes Filename="Entry.FilePath" Attributes="Attributes"/>
      <s:SetFileAttributes Filename="Entry.FilePath" Attributes="0"/>
      <Execute Statement="Stream := TFileStream.Create(Entry.FilePath, 0)"/>
      <Execute Statement="Size := Stream.Size"/>
      <Execute Statement="Stream.Free"/>
      <Execute Statement="Ini := TIniFile.Create(Entry.FilePath)"/>
      <r:Reporter.Information Text="Format('%s: attributes %d, %d bytes, k=%s', Entry.Filename, Attributes, Size, Ini.ReadString('s', 'k', '?'))"/>
      <Execute Statement="Ini.WriteString('s', 'seen', 'yes')"/>
      <Execute Statement="Ini.Free"/>
      <s:CopyFile SourceFilename="Entry.FilePath" TargetFilename="'{DIR}/out/' + Entry.Filename"/>
      <s:CreateProcess ApplicationName="'{DIR}/cat.sh'" CommandLine="'cat.sh &quot;' + Entry.FilePath + '&quot;'"
                       ProcessInformationIdentifier="Child"/>
      <s:WaitFor Handle="Child.ProcessHandle" Time="60000"/>
      <Execute Statement="Child.Free"/>
      <s:MoveFile SourceFilename="Entry.FilePath" TargetFilename="Entry.FilePath + '.moved'"/>
      <s:DeleteFile Filename="Entry.FilePath + '.moved'"/>
    </s:FileBlock>
  </s:Directory.Iterate>
  <f:FileSelection.Create xmlns:f="urn:schemas-qel-quorling-filemanagement" Path="'{DIR}/out'" FileSelection="Copied">
    <f:File.MaskMatch Mask="*"/>
  </f:FileSelection.Create>
  <f:FileSelection.Iterate xmlns:f="urn:schemas-qel-quorling-filemanagement" FileSelection="Copied">
    <f:File FileInfo="Copy">
      <s:SetFileAttributes Filename="'{DIR}/out/' + Copy.Filename" Attributes="FILE_ATTRIBUTE_READONLY"/>
    </f:File>
  </f:FileSelection.Iterate>
  <Execute Statement="Temporary := GetTempFileName"/>
  <Execute Statement="Lines := TStringList.Create"/>
  <Execute Statement="Lines.Add('temporary')"/>
  <Execute Statement="Lines.SaveToFile(Temporary)"/>
  <Execute Statement="Lines.Free"/>
  <s:CopyFile SourceFilename="Temporary" TargetFilename="'{DIR}/out/temporary.txt'"/>
  <s:DeleteFile Filename="Temporary"/>
  <r:Reporter.Information Text="Format('program %s: file %s, folder %s', ExtractFileName(ExtractFileDir(ParamStr(0))),
                                       IfElse(FileExists(ParamStr(0)), 'yes', 'no'), IfElse(DirectoryExists(ParamStr(0)), 'yes', 'no'))"/>
</Block>)XML", Dir.string());
    std::ofstream(Dir / "prog.xml") << ProgramOpen << body << "</p:Program>";
    const TRun run = RunProgram(Dir, "'" + (Dir / "prog.xml").string() + "' -Execute -CloseOnTerminate", 180,
                                scriptrun::NoDisplay + " TMPDIR='" + (Dir / "t\\mp").string() + "'", program);
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;

    std::string reported, catted;
    for (const TName& n : names) {
        reported += n.Shown + ": attributes 2, 8 bytes, k=" + n.Key + "\n";
        catted += "[s]\nk=" + n.Key + "\nseen=yes\n";
        SCOPED_TRACE(n.Name);
        // Copied (and made read-only through the selection), read by the
        // child, renamed and deleted; the other file untouched.
        EXPECT_EQ(ReadFile(Dir / "out" / n.Name), "[s]\nk=" + n.Key + "\nseen=yes\n");
        EXPECT_EQ(fs::status(Dir / "out" / n.Name).permissions() & fs::perms::owner_write, fs::perms::none);
        EXPECT_FALSE(fs::exists(Dir / "in" / n.Name));
        EXPECT_FALSE(fs::exists(Dir / "in" / (n.Name + ".moved")));
        EXPECT_EQ(ReadFile(Dir / "in" / n.Other), "[s]\nk=other\n");
    }
    EXPECT_EQ(run.Out, reported + "program bin\\x5Cx: file yes, folder no\n");
    EXPECT_EQ(ReadFile(Dir / "catted"), catted);
    // The INI writes' lock files stand beside their files, not in the folders.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "in" / "a"), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "in" / "x"), {}), 1);
    EXPECT_EQ(ReadFile(Dir / "out" / "temporary.txt"), "temporary\n");
    EXPECT_TRUE(fs::is_empty(Dir / "t\\mp"));
    EXPECT_TRUE(fs::is_empty(Dir / "t" / "mp"));
}

// A backslash in a mask is the script's, which no name handed out holds;
// "?" takes a name's backslash, and so does a set of its code, alone: in
// Matches and in a selection's rule.
TEST_F(BackslashNames, MasksTakeANamesBackslashByItsCode)
{
    for (const char* name : {"a\\b.log", "a/b.log", "axb.log"}) Write(Dir / "in" / name, "x");
    const std::string body = WithDir(R"XML(
<Variables><Variable Identifier="Picked" Type="TObject"/></Variables>
<Block>
  <s:Directory.Iterate Directory="'{DIR}/in'" Recursive="False" FileSpec="'*'" FindObject="Entry">
    <s:FileBlock Condition="Matches(Entry.Filename, 'a&lt;#56412&gt;*')">
      <r:Reporter.Information Text="Format('%s: %s %s', Entry.Filename, IfElse(Matches(Entry.Filename, 'a\b.log'), 'yes', 'no'),
                                           IfElse(Matches(Entry.Filename, 'a?b.log'), 'yes', 'no'))"/>
    </s:FileBlock>
  </s:Directory.Iterate>
  <f:FileSelection.Create xmlns:f="urn:schemas-qel-quorling-filemanagement" Path="'{DIR}/in'" FileSelection="Picked">
    <f:File.MaskMatch Mask="a\b.log"/>
    <f:File.MaskMatch Mask="a&lt;#56412&gt;b.log"/>
  </f:FileSelection.Create>
  <f:FileSelection.Iterate xmlns:f="urn:schemas-qel-quorling-filemanagement" FileSelection="Picked">
    <f:File FileInfo="Chosen">
      <r:Reporter.Information Text="'selected ' + Chosen.Filename"/>
    </f:File>
  </f:FileSelection.Iterate>
</Block>)XML", Dir.string());
    std::ofstream(Dir / "prog.xml") << ProgramOpen << body << "</p:Program>";
    const TRun run = RunProgram(Dir, "'" + (Dir / "prog.xml").string() + "' -Execute", 120, scriptrun::NoDisplay);
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Out, "a\\x5Cb.log: no yes\nselected a\\x5Cb.log\n");
}

}  // namespace
