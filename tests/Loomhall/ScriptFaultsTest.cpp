// Scripts a careless or hostile user might write, run by the program itself
// without a display: each must end with the expected exit status, text on
// standard error and report lines, never with a crash, a hang or memory
// without bound.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <ostream>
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
    int Seconds = 240;                   // the run is killed after this (status 124)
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
    // A raised data object that escapes the run is left to its carrier when
    // the run's objects are freed, and reported once.
    cases.push_back({"ARaisedDataObjectEscapingTheRunIsReported",
                     ProgramOpen +
                         "<Type><DataClass Identifier='TNode'><Field Identifier='Count' Type='Integer'/></DataClass></Type>"
                         "<Variables><Variable Identifier='O' Type='TNode'/></Variables>"
                         "<Block><DataObject.Create Identifier='O' DataClass='TNode'/><Raise Expression='O'/></Block>" +
                         ProgramClose,
                     1, {"TDataObject"}, {}});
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
    // A Format width or precision is weighed before the text is built.
    for (const char* call : {"'%999999999s', 'a'", "'%2147483647d', 1", "'%.2147483647d', 1"})
        cases.push_back({"HugeFormatWidthRaisesOutOfMemory",
                         ProgramOpen + "<Block><Execute Statement=\"Format(" + call + ")\"/></Block>" + ProgramClose,
                         1, {"Out of memory"}, {}});
    // A string literal of 2 MB loads in time linear in its length.
    cases.push_back({"LongStringLiteralLoadsInLinearTime",
                     ProgramOpen + "<Variables><Variable Identifier='S' Type='string'/></Variables><Block>"
                                   "<Execute Statement=\"S := 'BEGIN" + std::string(2 << 20, 'x') + "'\"/>"
                                   "<r:Reporter.Information xmlns:r='urn:schemas-qel-quorling-report' "
                                   "Text=\"Format('%.5s', S)\"/></Block>" + ProgramClose,
                     0, {}, {"BEGIN\\par"}, 30});
    // Many report lines: the page keeps the newest, the saved report all.
    cases.push_back({"ManyReportLinesAreAllSaved",
                     ProgramOpen + "<Block><ForLoop Indexer='I' From='1' To='20000'>"
                                   "<r:Reporter.Information xmlns:r='urn:schemas-qel-quorling-report' "
                                   "Text=\"Format('%d: a line of some fifty characters, give or take', I)\"/>"
                                   "</ForLoop></Block>" + ProgramClose,
                     0, {}, {"\\fs20 1: a line", "\\par\r\n20000: a line"}, 120});
    // ---- wrong results
    cases.push_back({"AnUndeclaredTaskFailsTheLoad",
                     ProgramOpen + "<Block><ExecuteTasks><Task Identifier='Ghost'/></ExecuteTasks></Block>" + ProgramClose,
                     1, {"Could not load program file", "Task \"Ghost\" is not implemented"}, {}});
    // An open argument gets the operator's boxed value, UInt32 2147483648,
    // which "%d" shows as the value it holds.
    cases.push_back({"OpenArgumentGetsTheBoxedValue",
                     ProgramOpen +
                         "<Variables><Variable Identifier='M' Type='Integer' Init='2147483647'/></Variables>"
                         "<Block><r:Reporter.Information xmlns:r='urn:schemas-qel-quorling-report' "
                         "Text=\"Format('%u|%d|%x', M + 1, M + 1, M + 1)\"/></Block>" + ProgramClose,
                     0, {}, {"2147483648|2147483648|80000000"}});
    // AnsiString values carry their code page: UTF-8 text from Utf8String
    // reads as its characters everywhere, and compares as its text.
    {
        const auto line = [](const std::string& Text, const std::string& Condition = "") {
            return "<r:Reporter.Information" + (Condition.empty() ? "" : " Condition=\"" + Condition + "\"") +
                   " Text=\"" + Text + "\"/>";
        };
        cases.push_back(
            {"Utf8StringKeepsItsCodePage",
             programR +
                 "<Type><DataClass Identifier='TBox'><Field Identifier='Text' Type='AnsiString'/></DataClass></Type>"
                 "<Constants><Constant Identifier='U' Type='AnsiString' Expression=\"Utf8String('é')\"/></Constants>"
                 "<Variables><Variable Identifier='A' Type='AnsiString'/><Variable Identifier='B' Type='AnsiString'/>"
                 "<Variable Identifier='O' Type='TBox'/></Variables><Block>"
                 "<Execute Statement=\"A := Utf8String('é')\"/><Execute Statement=\"B := 'é'\"/>"
                 "<Execute Statement=\"O := TBox.Create(A + Utf8String('ł'))\"/>" +
                 line("Utf8String('shown é ł')") + line("'mixed ' + Utf8String('é')") +
                 line("A + Utf8String(' local é')") + line("'joined ' + (B + A) + (A + B)") + line("'const ' + U") +
                 line("'field ' + O.Text") +
                 line("Format('fmt %s|%.1s|%3s|%s', Utf8String('é'), Utf8String('éa'), Utf8String('é'), B)") +
                 line("AnsiFormat(Utf8String('ansifmt %s ł'), A)") + line("'copy ' + Copy(Utf8String('éa'), 1, 2)") +
                 line("'upper ' + AnsiUpperCase(A)") + line("'equal literal'", "Utf8String('é') = 'é'") +
                 line("'equal across code pages'", "A = B") + line("'ordered across code pages'", "B &lt; Utf8String('ê')") +
                 line("'unequal bytes'", "Utf8String('é') &lt;&gt; Utf8String('e')") +
                 "<Free Expression='O'/></Block>" + ProgramClose,
             0, {},
             {"shown \\'e9 \\u322?\\par", "mixed \\'e9\\par", "\\'e9 local \\'e9\\par",
              "joined \\'e9\\'e9\\'e9\\'e9\\par", "const \\'e9\\par", "field \\'e9\\u322?\\par",
              "fmt \\'e9|\\'e9|  \\'e9|\\'e9\\par", "ansifmt \\'e9 \\u322?\\par", "copy \\'e9\\par",
              "upper \\'c9\\par", "equal literal", "equal across code pages", "ordered across code pages",
              "unequal bytes"}});
    }
    // A task object kept from where it was handed out names no task
    // elsewhere: in another task's Block, the hook's object neither reads
    // as that task nor marks it (the run has no failed task); after the
    // run, reading the hook's or a task's own object raises, saying why.
    {
        const std::string tasks =
            "<Procedures><Task Identifier='Victim'><Block><Execute Statement='Own := Task'/></Block></Task>"
            "<Task Identifier='Marker'><Init><Task.AddDependency Task='Victim'/></Init><Block>";
        const std::string run = "</Block></Task></Procedures><Block><ExecuteTasks><Task Identifier='Marker'/>"
                                "<BeforeExecuteTask Identifier='Current'><Execute Statement='VT := Current' "
                                "Condition=\"Current.Name = 'Victim'\"/></BeforeExecuteTask></ExecuteTasks>";
        const std::string kept = programR + "<Variables><Variable Identifier='VT' Type='TTask'/>"
                                            "<Variable Identifier='Own' Type='TTask'/></Variables>" + tasks;
        const auto refused = [](const std::string& Command, const std::string& Said) {
            return "<TryExcept><Try>" + Command + "</Try><Except><On Identifier='E' ClassType='Exception'>" +
                   Report("'" + Said + ": ' + E.Message") + "</On></Except></TryExcept>";
        };
        cases.push_back({"AKeptHookTaskNamesNoOtherTask",
                         kept + refused(Report("'read ' + VT.Name"), "read refused") +
                             refused("<Task.Mark Task='VT' Success='False'/>", "mark refused") + run + "</Block>" +
                             ProgramClose,
                         0, {},
                         {"read refused: TReporterProcessItem: error acquiring Text",
                          "mark refused: TTaskSetSuccessValueProviderProcessItem: error acquiring Task"}});
        for (const auto& [variable, cause] :
             {std::pair{"VT", "the task object of an ExecuteTasks hook names a task only while one of its hooks runs"},
              std::pair{"Own", "the task object of \"Victim\" names that task only while one of its parts runs"}})
            cases.push_back({"AKeptTaskRaisesAfterTheRun",
                             kept + run + Report("'after ' + " + std::string(variable) + ".Name") + "</Block>" +
                                 ProgramClose,
                             1, {"error acquiring Text", cause}, {}});
    }
    cases.push_back({"RuntimeErrorEndsTheRunWithItsMessage",
                     ProgramOpen +
                         "<Variables><Variable Identifier='Z' Type='Integer' Init='0'/></Variables>"
                         "<Block><Execute Statement='Z := 1 div Z'/></Block>" + ProgramClose,
                     1, {"Division by zero"}, {}});
    return cases;
}

void PrintTo(const TFaultCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Each case a test of its own, so that their runs spread over the shards.
class ScriptFaults : public scriptrun::TFolderTest, public testing::WithParamInterface<TFaultCase> {};

}  // namespace

TEST_P(ScriptFaults, EndsSoundly)
{
    const TFaultCase& c = GetParam();
    const fs::path file = Dir / (std::string(c.Name) + ".xml");
    std::ofstream(file) << c.Script;
    const fs::path reports = Dir / c.Name;
    const scriptrun::TRun run = scriptrun::RunProgram(
        Dir, "'" + file.string() + "' -Execute -ReportPath '" + reports.string() + "' -CloseOnTerminate", c.Seconds);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    // The sanitizers exit with status 1 too: their reports must not be there.
    EXPECT_EQ(run.Err.find("Sanitizer"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("runtime error:"), std::string::npos) << run.Err;
    for (const std::string& text : c.Err) EXPECT_NE(run.Err.find(text), std::string::npos) << text << "\n" << run.Err;
    const std::string report = scriptrun::ReadFile(reports / "Standard.rtf");
    for (const std::string& text : c.Report) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFaults, testing::ValuesIn(FaultCases()),
                         [](const testing::TestParamInfo<TFaultCase>& Info) {
                             // Cases made in a loop share a name: the index tells them apart.
                             return std::string(Info.param.Name) + "_" + std::to_string(Info.index);
                         });
