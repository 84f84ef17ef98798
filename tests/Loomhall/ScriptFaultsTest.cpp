// Scripts a careless or hostile user might write, run by the program itself
// without a display: each must end with the expected exit status, text on
// standard error and report lines, never with a crash, a hang or memory
// without bound.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptRun.h"

namespace fs = std::filesystem;

namespace {

const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'>";
const std::string ProgramClose = "</p:Program>";

std::string Report(const std::string& Text)
{
    return "<r:Reporter.Information xmlns:r='urn:schemas-qel-quorling-report' Text=\"" + Text + "\"/>";
}

struct TFaultCase {
    const char* Name;
    std::string Script;                  // the whole program file
    int Status;                          // expected exit status
    std::vector<std::string> Err;        // texts standard error must hold
    std::vector<std::string> Report;     // texts Standard.rtf must hold (when the run saves it)
};

std::vector<TFaultCase> FaultCases()
{
    std::vector<TFaultCase> cases;
    // ---- crashes
    // The window's globals are host objects: Free is refused, the list stays usable.
    {
        std::string block;
        for (const char* free : {"<Free Expression='CommandlineVariables'/>", "<Free Expression='ConfigInifile'/>",
                                 "<Execute Statement='InputStrings.Free'/>"})
            block += std::string("<TryExcept><Try>") + free + "</Try><Except><On Identifier='E' ClassType='TObject'>" +
                     Report("'refused: ' + E.ClassName") + "</On></Except></TryExcept>";
        cases.push_back({"FreeOfTheScriptGlobalsIsRefused",
                         ProgramOpen + "<Block>" + block + Report("'still a ' + InputStrings.ClassName") + "</Block>" +
                             ProgramClose,
                         0, {}, {"refused: EXmlProcessItem", "refused: EInvalidOperation", "still a TStringList"}});
    }
    // Raise hands its object to the exception carrier, which frees it: not a global's.
    for (const char* command : {"<Free Expression='InputStrings'/>", "<Raise Expression='InputStrings'/>"})
        cases.push_back({"FreeOfInputStringsIsRefused", ProgramOpen + "<Block>" + command + "</Block>" + ProgramClose, 1,
                         {"object of class TStringList is not owned by the script and cannot be freed"}, {}});
    // The exception carrier holds the raised object: an On handler cannot free it.
    for (const char* free : {"<Free Expression='E'/>", "<Execute Statement='E.Free'/>"})
        cases.push_back({"FreeOfTheHandledExceptionIsRefused",
                         ProgramOpen +
                             "<Variables><Variable Identifier='Zero' Type='Integer' Init='0'/>"
                             "<Variable Identifier='X' Type='Integer' Init='0'/></Variables>"
                             "<Block><TryExcept><Try><Execute Statement='X := 10 div Zero'/></Try>"
                             "<Except><On Identifier='E' ClassType='TObject'>" + free + "</On></Except></TryExcept></Block>" +
                             ProgramClose,
                         1, {"object of class EDivByZero is not owned by the script and cannot be freed"}, {}});
    // ---- memory and time
    // ---- wrong results
    cases.push_back({"RuntimeErrorEndsTheRunWithItsMessage",
                     ProgramOpen +
                         "<Variables><Variable Identifier='Z' Type='Integer' Init='0'/></Variables>"
                         "<Block><Execute Statement='Z := 1 div Z'/></Block>" + ProgramClose,
                     1, {"Division by zero"}, {}});
    return cases;
}

class ScriptFaults : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tl-faults-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(Dir); }
    fs::path Dir;
};

}  // namespace

TEST_F(ScriptFaults, EachScriptEndsSoundly)
{
    for (const TFaultCase& c : FaultCases()) {
        SCOPED_TRACE(c.Name);
        const fs::path file = Dir / (std::string(c.Name) + ".xml");
        std::ofstream(file) << c.Script;
        const fs::path reports = Dir / c.Name;
        const scriptrun::TRun run = scriptrun::RunProgram(
            Dir, "'" + file.string() + "' -Execute -ReportPath '" + reports.string() + "' -CloseOnTerminate");
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        for (const std::string& text : c.Err) EXPECT_NE(run.Err.find(text), std::string::npos) << text << "\n" << run.Err;
        const std::string report = scriptrun::ReadFile(reports / "Standard.rtf");
        for (const std::string& text : c.Report) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    }
}
