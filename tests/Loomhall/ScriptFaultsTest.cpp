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
    const std::string reportNs = " xmlns:r='urn:schemas-qel-quorling-report'";
    const std::string programR = ProgramOpen.substr(0, ProgramOpen.size() - 1) + reportNs + ">";
    const auto nested = [](int Depth, const std::string& Inner) {
        std::string text;
        for (int i = 0; i < Depth; ++i) text += "<Block>";
        text += Inner;
        for (int i = 0; i < Depth; ++i) text += "</Block>";
        return text;
    };
    const std::string caught = "<Except><Otherwise><r:Reporter.Information Text=\"'caught'\"/></Otherwise></Except>";
    // ---- crashes
    // Nesting is refused at load time past a fixed depth; within it, the
    // program loads, runs and is freed.
    cases.push_back({"DeepNestingIsALoadError", ProgramOpen + nested(200000, "") + ProgramClose, 1,
                     {"Could not load program file", "Elements are nested deeper than 10000 levels",
                      "on line 1 and column"},
                     {}});
    cases.push_back({"NestingWithinTheBoundRunsAndIsFreed",
                     programR + nested(9998, "<r:Reporter.Information Text=\"'innermost'\"/>") + ProgramClose, 0, {},
                     {"innermost"}});
    // A call that nests thousands of blocks meets the stack guard long
    // before the bound on calls; the script catches it.
    cases.push_back({"RecursionThroughNestedBlocksIsAStackOverflowScriptsCatch",
                     programR + "<Procedures><ProcedureHeader Identifier='P'/><Implementation Identifier='P'><Block>" +
                         nested(3000, "<Execute Statement='P'/>") +
                         "</Block></Implementation></Procedures><Block><TryExcept><Try><Execute Statement='P'/></Try>" +
                         caught + "</TryExcept></Block>" + ProgramClose,
                     0, {}, {"caught"}});
    // A task that runs itself: nested runs are allowed, the guard ends them.
    cases.push_back({"ATaskRunningItselfEndsInAStackOverflow",
                     ProgramOpen +
                         "<Procedures><Task Identifier='A'><Block><ExecuteTasks><Task Identifier='A'/></ExecuteTasks>"
                         "</Block></Task></Procedures><Block><ExecuteTasks><Task Identifier='A'/></ExecuteTasks></Block>" +
                         ProgramClose,
                     1, {"Stack overflow"}, {}});
    // ---- memory and time
    // ---- wrong results
    cases.push_back({"AnUndeclaredTaskFailsTheLoad",
                     ProgramOpen + "<Block><ExecuteTasks><Task Identifier='Ghost'/></ExecuteTasks></Block>" + ProgramClose,
                     1, {"Could not load program file", "Task \"Ghost\" is not implemented"}, {}});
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
