// A child's standard streams as a script hands them over: the handles of
// open file streams, each used at the stream's position, compared byte for
// byte with what bash's redirections give the same command.
#include <gtest/gtest.h>

#include <cstdlib>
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

using ChildStreams = scriptrun::TFolderTest;

// The child reads from the third byte of the input on, and writes after a
// header the script wrote into its output stream, before a trailer the
// script writes once the child has ended.
TEST_F(ChildStreams, FileStreamsServeAsAChildsStandardStreams)
{
    const char input[] = "skip line one\nLine Two\0 \xff bytes\nno end";
    std::ofstream(Dir / "in.txt", std::ios::binary) << std::string(input, sizeof input - 1);
    const std::string command = "tr a-z A-Z; echo to standard error >&2; printf no-newline >&2";
    std::string attribute;   // the command in the attribute's text
    for (const char c : command) attribute += c == '&' ? "&amp;" : c == '>' ? "&gt;" : std::string(1, c);
    const std::string D = Dir.string();
    // The text copied to the end of the stream Into.
    const auto append = [](const std::string& Into, const std::string& Text) {
        return "<Execute Statement=\"T := TStringStream.Create('" + Text + "')\"/><Execute Statement='" + Into +
               ".CopyFrom(T, 0)'/><Execute Statement='T.Free'/>";
    };
    std::ofstream(Dir / "p.xml")
        << ProgramOpen
        << "<Variables><Variable Identifier='P' Type='TProcessInfo'/><Variable Identifier='InS' Type='TFileStream'/>"
           "<Variable Identifier='OutS' Type='TFileStream'/><Variable Identifier='ErrS' Type='TFileStream'/>"
           "<Variable Identifier='T' Type='TStringStream'/></Variables><Block>"
           // Mode 0: fmOpenRead.
           "<Execute Statement=\"InS := TFileStream.Create('" + D + "/in.txt', 0)\"/>"
           "<Execute Statement='InS.Position := 3'/>"
           "<Execute Statement=\"OutS := TFileStream.Create('" + D + "/out.txt', fmCreate)\"/>"
           "<Execute Statement=\"ErrS := TFileStream.Create('" + D + "/err.txt', fmCreate)\"/>" +
               append("OutS", "header|") + "<s:CreateProcess CommandLine=\"'sh -c &quot;" + attribute +
               "&quot;'\" StdInputHandle='InS.Handle' StdOutputHandle='OutS.Handle' StdErrorHandle='ErrS.Handle'"
               " ProcessInformationIdentifier='P'/><s:WaitFor Handle='P.ProcessHandle' Time='120000'/>"
               "<r:Reporter.Information Text=\"Format('exit %d, input read to %d', P.ExitCode, InS.Position)\"/>" +
               append("OutS", "|trailer") +
               "<Execute Statement='P.Free'/><Execute Statement='InS.Free'/><Execute Statement='OutS.Free'/>"
               "<Execute Statement='ErrS.Free'/></Block></p:Program>";
    const TRun run = RunProgram(Dir, "'" + (Dir / "p.xml").string() + "' -Execute", 120);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "exit 0, input read to " + std::to_string(sizeof input - 1) + "\n");

    const std::string bash = "{ dd bs=3 count=1 of=/dev/null 2>/dev/null; printf 'header|'; sh -c '" + command +
                             "'; printf '|trailer'; } < '" + D + "/in.txt' > '" + D + "/out.bash' 2> '" + D + "/err.bash'";
    ASSERT_EQ(std::system(("bash -c \"" + bash + "\"").c_str()), 0);
    EXPECT_EQ(ReadFile(Dir / "out.txt"), ReadFile(Dir / "out.bash"));
    EXPECT_EQ(ReadFile(Dir / "err.txt"), ReadFile(Dir / "err.bash"));
    const char output[] = "header|P LINE ONE\nLINE TWO\0 \xff BYTES\nNO END|trailer";
    EXPECT_EQ(ReadFile(Dir / "out.txt"), std::string(output, sizeof output - 1));
}

}  // namespace
