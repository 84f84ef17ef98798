// What a run saves, as a user runs the program: on a full disk every kind of
// whole-file save fails with its error and leaves the file it would have
// replaced as it was; report files stay in their folder whatever links
// were planted there, a description too long for a file name is
// shortened, and a report that cannot be saved is named on standard error
// while the others are saved. A report always replaces its name, never
// writing in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Loomhall/ReportFiles.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "ScriptRun.h"
#include "support/PlantedLink.h"
#include "support/SecondUser.h"
#include "support/SmallDisk.h"

namespace fs = std::filesystem;
using scriptrun::ProgramOpen;
using scriptrun::ReadFile;
using scriptrun::RunProgram;
using scriptrun::TRun;

namespace {

class Saving : public scriptrun::TFolderTest {
protected:
    std::string Write(const std::string& Name, const std::string& Body)
    {
        std::ofstream(Dir / Name) << ProgramOpen << Body << "</p:Program>";
        return "'" + (Dir / Name).string() + "'";
    }
    static std::map<std::string, std::string> Contents(const fs::path& Folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(Folder)) files[e.path().filename().string()] = ReadFile(e.path());
        return files;
    }
};

// One save that fails, its exception class reported under Label.
std::string Caught(const std::string& Label, const std::string& Command)
{
    return "<TryExcept><Try>" + Command + "</Try><Except><On Identifier='E' ClassType='Exception'>"
           "<r:Reporter.Information Text=\"'" + Label + ": ' + E.ClassName\"/></On></Except></TryExcept>";
}

}  // namespace

TEST_F(Saving, AFullDiskLeavesEveryFileASaveWouldReplace)
{
    std::ofstream(Dir / "big.bin") << std::string(256 * 1024, 'b');
    const fs::path full = Dir / "full";
    TestSupport::TSmallDisk disk(full, 64 * 1024);
    const std::map<std::string, std::string> before = {
        {"list.txt", "old list\n"}, {"settings.ini", "[S]\nA=old\n"}, {"doc.xml", "<old/>\n"},
        {"dom.xml", "<old/>\n"},    {"message.eml", "old message\n"}, {"copy.bin", "old copy"},
    };
    for (const auto& [name, content] : before) std::ofstream(full / name) << content;
    const std::string prog = Write(
        "full.xml",
        "<Variables><Variable Identifier='Dir' Type='string' Init=\"CommandlineVariables['dir']\"/>"
        "<Variable Identifier='Big' Type='string' Init=\"DupeString('0123456789', 20000)\"/>"
        "<Variable Identifier='List' Type='TStringList'/><Variable Identifier='Ini' Type='TMemIniFile'/>"
        "<Variable Identifier='Doc' Type='IXMLDOMDocument3'/><Variable Identifier='Message' Type='TIdMessage'/></Variables>"
        "<Block>"
        "<Execute Statement='List := TStringList.Create'/><Execute Statement='List.Add(Big)'/>" +
            Caught("list", "<Execute Statement=\"List.SaveToFile(Dir + '/list.txt')\"/>") +
            "<Execute Statement=\"Ini := TMemIniFile.Create(Dir + '/settings.ini')\"/>"
            "<Execute Statement=\"Ini.WriteString('S', 'Big', Big)\"/>" +
            Caught("ini", "<Execute Statement='Ini.UpdateFile'/>") +
            "<Execute Statement='Doc := CoDOMDocument60.Create'/>"
            "<Execute Statement=\"Doc.documentElement := Doc.createElement('big')\"/>"
            "<Execute Statement='Doc.documentElement.text := Big'/>" +
            Caught("document", "<x:Document.SaveToFile Document='Doc' Filename=\"Dir + '/doc.xml'\"/>") +
            Caught("dom", "<Execute Statement=\"Doc.save(Dir + '/dom.xml')\"/>") +
            "<Execute Statement='Message := TIdMessage.Create(ObjNil)'/>"
            "<Execute Statement=\"Message.From.Text := 'robot@example.org'\"/>"
            "<Execute Statement=\"Message.Recipients.EMailAddresses := 'team@example.org'\"/>"
            "<Execute Statement='Message.Body.Add(Big)'/>" +
            Caught("message", "<Execute Statement=\"Message.SaveToFile(Dir + '/message.eml', False)\"/>") +
            Caught("copy", "<s:CopyFile SourceFilename=\"Dir + '/../big.bin'\" TargetFilename=\"Dir + '/copy.bin'\""
                           " FailIfExists='False'/>") +
            "</Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute -Var dir '" + full.string() + "'", 120);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "list: EFCreateError\nini: EFCreateError\ndocument: EOleException\ndom: EOleException\n"
              "message: EFCreateError\ncopy: EOSError\n");
    std::map<std::string, std::string> after = Contents(full);
    // The INI writers' lock file is made once and stays.
    EXPECT_EQ(after.erase(".settings.ini.lock"), 1u);
    EXPECT_EQ(after, before) << "no file changed, no temporary file stayed";
}

TEST_F(Saving, ReportFilesStayInTheirFolderAndEachIsSavedOnItsOwn)
{
    const fs::path reports = Dir / "reports";
    fs::create_directories(reports / "Blocked.rtf");   // a folder where a report would go
    std::ofstream(Dir / "outside.txt") << "precious";
    fs::create_symlink(Dir / "outside.txt", reports / "Standard.rtf");
    const std::string longName(300, 'L');
    const std::string prog =
        Write("reports.xml", "<p:ReportTargets><p:Target Identifier='Standard'/><p:Target Identifier='B' Description='Blocked'/>"
                             "<p:Target Identifier='Long' Description='" + longName + "'/></p:ReportTargets>"
                             "<Block><r:Reporter.Information Text=\"'standard line'\"/>"
                             "<r:Reporter.Information Target='B' Text=\"'blocked line'\"/>"
                             "<r:Reporter.Information Target='Long' Text=\"'long line'\"/></Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute -CloseOnTerminate -ReportPath '" + reports.string() + "'", 120);
    EXPECT_EQ(run.Status, 4) << run.Err;
    EXPECT_EQ(run.Err, "The report \"" + (reports / "Blocked.rtf").string() + "\" could not be saved: System Error.  Code: 5. Access is denied.\n");

    EXPECT_EQ(ReadFile(Dir / "outside.txt"), "precious") << "the planted link was replaced, not followed";
    EXPECT_FALSE(fs::is_symlink(reports / "Standard.rtf"));
    EXPECT_NE(ReadFile(reports / "Standard.rtf").find("standard line\\par"), std::string::npos);
    const std::string shortened = std::string(255 - 4, 'L') + ".rtf";
    EXPECT_NE(ReadFile(reports / shortened).find("long line\\par"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(reports), fs::directory_iterator()), 3) << "nothing else stayed";
}

// Standard.rtf is a second name of another file: the report replaces the
// name, and the other file keeps its content.
TEST_F(Saving, AReportReplacesItsNameWhateverFileItNames)
{
    const fs::path reports = Dir / "reports";
    fs::create_directories(reports);
    std::ofstream(Dir / "other.txt") << "precious";
    fs::create_hard_link(Dir / "other.txt", reports / "Standard.rtf");
    const std::string prog = Write("report.xml", "<Block><r:Reporter.Information Text=\"'standard line'\"/></Block>");
    const TRun run = RunProgram(Dir, prog + " -Execute -CloseOnTerminate -ReportPath '" + reports.string() + "'", 120);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadFile(Dir / "other.txt"), "precious");
    EXPECT_NE(ReadFile(reports / "Standard.rtf").find("standard line\\par"), std::string::npos);
    EXPECT_EQ(fs::hard_link_count(reports / "Standard.rtf"), 1u);
}

// Root's writable report file in a sticky folder, saved by nobody: it
// could be written in place but not replaced, so it is not saved.
TEST_F(Saving, AReportThatCannotBeReplacedIsNotSaved)
{
    using namespace TestSupport;
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    const fs::path reports = Dir / "reports";
    fs::create_directories(reports);
    ASSERT_EQ(::chmod(reports.c_str(), 01777), 0);
    std::ofstream(reports / "Standard.rtf") << "root's";
    ASSERT_EQ(::chmod((reports / "Standard.rtf").c_str(), 0666), 0);
    const Rtl::UnicodeString name = Rtl::FromUtf8((reports / "Standard.rtf").string());
    EXPECT_EQ(RunAsSecondUser([&] {
                  Utils::TRTFBuffer report(nullptr);
                  try {
                      Loomhall::WriteReportFile(name, report, true);
                  } catch (const Rtl::ERaise& e) {
                      const auto* error = e.As<Rtl::EOSError>();
                      return error && error->ErrorCode == 5 ? 0 : 1;
                  }
                  return 2;
              }),
              0);
    EXPECT_EQ(ReadFile(reports / "Standard.rtf"), "root's");
}

// Nobody's link in a folder like /tmp, leading to root's private folder,
// takes no report there: a report path through it stops the start naming
// it, and one planted after the check is refused when the folder is made
// and when a report is saved. The private folder stays empty.
TEST_F(Saving, NoReportGoesThroughAnotherUsersLink)
{
    fs::create_directories(Dir / "private");
    ASSERT_EQ(::chmod((Dir / "private").c_str(), 0700), 0);
    const fs::path link = TestSupport::PlantForeignLink(Dir / "tmp", "reports", Dir / "private");
    const std::string prog = Write("report.xml", "<Block><r:Reporter.Information Text=\"'ran'\"/></Block>");
    for (const fs::path& path : {link, link / "sub"}) {
        SCOPED_TRACE(path);
        const TRun run = RunProgram(Dir, prog + " -Execute -CloseOnTerminate -ReportPath '" + path.string() + "'", 120);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "EOSError\n  System Error.  Code: 5.\n    Access is denied.\n    " + path.string() + "\n");
    }
    const auto denied = [](const auto& Save) {
        try {
            Save();
        } catch (const Rtl::ERaise& e) {
            const auto* error = e.As<Rtl::EOSError>();
            return error && error->ErrorCode == 5;
        }
        return false;
    };
    EXPECT_TRUE(denied([&] { Loomhall::ForceReportDirectory(Rtl::FromUtf8((link / "sub").string())); }));
    Utils::TRTFBuffer report(nullptr);
    EXPECT_TRUE(denied([&] { Loomhall::WriteReportFile(Rtl::FromUtf8((link / "Standard.rtf").string()), report, true); }));
    EXPECT_TRUE(fs::is_empty(Dir / "private"));
}

// A run under a limit on the size of its files (ulimit -f, a service's
// LimitFSIZE=) whose save goes past it: the save fails with its error,
// which the script's Except handles, and the old file stays whole; the run
// is not ended by SIGXFSZ.
TEST_F(Saving, ASavePastTheFileSizeLimitFailsAndTheRunGoesOn)
{
    std::ofstream(Dir / "big.txt") << "old\n";
    const std::string prog =
        Write("limit.xml", "<Variables><Variable Identifier='List' Type='TStringList'/></Variables><Block>"
                           "<Execute Statement='List := TStringList.Create'/>"
                           "<Execute Statement=\"List.Add(DupeString('0123456789', 20000))\"/>"
                           "<TryExcept><Try><Execute Statement=\"List.SaveToFile('" + (Dir / "big.txt").string() + "')\"/></Try>"
                           "<Except><On Identifier='E' ClassType='Exception'>"
                           "<r:Reporter.Information Text=\"E.ClassName + ': ' + E.Message\"/></On></Except></TryExcept>"
                           "<r:Reporter.Information Text=\"'went on'\"/></Block>");
    scriptrun::TStartedProgram program(Dir, prog.substr(1, prog.size() - 2),
                                       {.Arguments = {"-Execute"}, .Wrapper = {"prlimit", "--fsize=65536", "--"}});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(), 0) << program.Err();
    EXPECT_EQ(program.Out(), "EFCreateError: Cannot create file \"" + (Dir / "big.txt").string() +
                                 "\". The file size exceeds the limit allowed and cannot be saved.\nwent on\n");
    EXPECT_EQ(ReadFile(Dir / "big.txt"), "old\n");
}
