// Messages of several command families as scripts and users meet them: a
// script that catches the exception reads exactly the designed text as
// E.Message, and the cause (why the value could not be had, the file a
// system call was about) travels beside it: re-raised, or as the inner
// exception of a load error, it is shown after the message on standard
// error and in the report's last line, never inside the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptRun.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::ProgramOpen;
using scriptrun::RunProgram;
using scriptrun::TRun;

// Line breaks as a report line shows them on the terminal: one line.
std::string Escaped(const std::string& Text)
{
    std::string out;
    for (char c : Text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// An exception's message as standard error shows it below its class: each
// line break starts a line two blanks further in.
std::string Continued(const std::string& Text)
{
    std::string out;
    for (char c : Text) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
    return out;
}

struct TMessageCase {
    const char* Family;
    std::string Declarations;   // Variables and the like, before the Block
    std::string Command;        // the failing command
    std::string Class;
    std::string Message;        // E.Message: the designed text
    std::string Cause;          // shown under it; empty: none
};

class Messages : public scriptrun::TFolderTest {
protected:
    // Runs Body as the program's Block after Declarations.
    TRun Run(const std::string& Declarations, const std::string& Body, const std::string& Options = "")
    {
        const fs::path file = Dir / "p.xml";
        std::ofstream(file) << ProgramOpen << Declarations << "<Block>" << Body << "</Block></p:Program>";
        return RunProgram(Dir, "'" + file.string() + "' -Execute -CloseOnTerminate" + Options);
    }
};

const std::string IntegerN = "<Variables><Variable Identifier='N' Type='Integer' Init='5'/>"
                             "<Variable Identifier='S' Type='string'/>"
                             "<Variable Identifier='L' Type='TStringList'/></Variables>";

TEST_F(Messages, ScriptsReadTheDesignedTextAndTheCauseIsShownBesideIt)
{
    const std::string missing = (Dir / "no-such-file.txt").string(), huge = (Dir / "huge.txt").string(),
                      database = (Dir / "no-such-folder" / "db.sqlite").string();
    std::ofstream(huge).close();
    fs::resize_file(huge, uint64_t{3} << 30);
    const std::string connection = "<Variables><Variable Identifier='C' Type='Connection'/></Variables>";
    const std::string task = "<Variables><Variable Identifier='N' Type='Integer' Init='5'/>"
                             "<Variable Identifier='S' Type='string' Init=\"'all'\"/>"
                             "<Variable Identifier='B' Type='Boolean' Init='True'/></Variables>"
                             "<Procedures><Task Identifier='T'><Block/></Task>"
                             "<Task Identifier='U' SelfType='TStringList' SelfConstruction='N'><Block/></Task>"
                             "<Task Identifier='W' SelfType='TStringList' SelfConstruction='ObjNil'><Block/></Task>"
                             "</Procedures>";
    // `or` binds tighter than `=`: the entry's Condition and an Execute of
    // the same expression fail alike, and say why alike.
    const std::string orCause = "the right operand of =: or does not take a string and a Boolean";
    const TMessageCase cases[] = {
        {"report", IntegerN, "<r:Reporter.Information Text='N'/>", "EXmlProcessItem",
         "TReporterProcessItem: error acquiring Text", "an Int32 where a string is needed"},
        {"binding on a freed object", IntegerN,
         "<Execute Statement='L := TStringList.Create'/><Free Expression='L'/><Execute Statement='L.Clear'/>",
         "ESelfReference", "TStringsClearProcedure: could not acquire instance", "an object that was freed"},
        {"assignment", IntegerN, "<Execute Statement=\"N := 'five'\"/>", "EInvalidAssignment",
         "Could not retrieve a valid value", "a string where an Int32 is needed"},
        {"file layer", IntegerN, "<s:DeleteFile Filename=\"'" + missing + "'\"/>", "EOSError",
         "System Error.  Code: 2.\nThe system cannot find the file specified.", missing},
        {"directory without a path", IntegerN, "<s:CreateDirectory Path='S'/>", "EXmlProcessItem",
         "CreateDirectory: No directory", "no value: the variable is empty"},
        {"when condition", IntegerN, "<Choose><When Expression='N'/></Choose>", "EXmlProcessItem",
         "TChooseProcessItem: error acquiring when condition", "an Int32 where a Boolean is needed"},
        {"a load above its bound", IntegerN,
         "<Execute Statement='L := TStringList.Create'/><Execute Statement=\"L.LoadFromFile('" + huge + "')\"/>",
         "EOutOfMemory", "Out of memory",
         "The file \"" + huge + "\" holds 3 GiB, more than the 1 GiB a load takes into memory."},
        {"a database in a folder that is not there", connection,
         "<Execute Statement='C := CoConnection.Create'/>"
         "<Execute Statement=\"C.Open('Driver=SQLite3;Database=" + database + "', '', '', adConnectUnspecified)\"/>",
         "EOleException", "[SQLite]connect failed",
         "Cannot open file \"" + database + "\". The system cannot find the path specified."},
        {"conversion, no cause", IntegerN, "<Execute Statement=\"N := StrToInt('twelve')\"/>", "EConvertError",
         "'twelve' is not a valid integer value", ""},
        // An exception raised in an argument of Format reaches the script
        // as it was raised, however deep; Format's own conversion error and
        // CatchFloatE answer a status: the message is the cause, after the
        // function that refused it as its argument.
        {"conversion inside Format", IntegerN,
         "<r:Reporter.Information Text=\"Format('Summe %n', StrToFloat('12,5') + 1)\"/>", "EConvertError",
         "'12,5' is not a valid floating point value", ""},
        {"conversion inside Format inside an operator", IntegerN,
         "<Execute Statement=\"S := '12,5'\"/><r:Reporter.Information Text=\"'Total: ' + Format('%n', StrToFloat(S))\"/>",
         "EConvertError", "'12,5' is not a valid floating point value", ""},
        {"format inside a function", IntegerN, "<Execute Statement=\"S := 'x'\"/><Execute Statement=\"S := UpperCase(Format('%d', S))\"/>",
         "EInvalidAssignment", "Could not retrieve a valid value",
         "TUpperCaseFunction: invalid value for parameter 1 (S: string): Format '%d' invalid or incompatible with argument"},
        {"fault caught by CatchFloatE", IntegerN, "<Execute Statement='S := FloatToCode(CatchFloatE(Sqrt(N - 6)))'/>",
         "EInvalidAssignment", "Could not retrieve a valid value", "Invalid floating point operation"},
        {"task entry condition", task, "<ExecuteTasks><Task Identifier='T' Condition=\"S = ',,' or B\"/></ExecuteTasks>",
         "EXmlProcessItem", "Task execute condition could not be determined", orCause},
        {"the same expression in an Execute", task, "<Execute Statement=\"B := S = ',,' or B\"/>", "EInvalidAssignment",
         "Could not retrieve a valid value", orCause},
        {"task entry IgnoreFailure", task, "<ExecuteTasks><Task Identifier='T' IgnoreFailure='N'/></ExecuteTasks>",
         "EXmlProcessItem", "Task execute RequiredToExecute could not be determined", "an Int32 where a Boolean is needed"},
        {"task entry instance object", task, "<ExecuteTasks><Task Identifier='T' InstanceObject='N'/></ExecuteTasks>",
         "EXmlProcessItem", "Task instance object could not be determined", "an Int32 where an object is needed"},
        {"task's self construction", task, "<ExecuteTasks><Task Identifier='U'/></ExecuteTasks>", "EQuorl",
         "Error creating task self", "an Int32 where an object is needed"},
        {"task's self construction giving nil", task, "<ExecuteTasks><Task Identifier='W'/></ExecuteTasks>", "EQuorl",
         "Error creating task self", "nil: no object or interface is assigned"},
        // A failure the script tested for is no later command's cause.
        {"failure tested before", IntegerN,
         "<Execute Statement=\"S := 'x'\"/>"
         "<Choose><When Expression=\"IsError(Format('%d', S))\"><r:Reporter.Information Text='N'/></When></Choose>",
         "EXmlProcessItem", "TReporterProcessItem: error acquiring Text", "an Int32 where a string is needed"},
    };
    for (const TMessageCase& c : cases) {
        SCOPED_TRACE(c.Family);
        // Caught: the script sees the message alone, then raises the same object again.
        const TRun run = Run(c.Declarations, "<TryExcept><Try>" + c.Command +
                                                 "</Try><Except><On Identifier='E' ClassType='Exception'>"
                                                 "<r:Reporter.Information Text='E.Message'/><Raise/></On></Except></TryExcept>");
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(run.Out, Escaped(c.Message) + "\n");
        const std::string shown = c.Cause.empty() ? Continued(c.Message) : Continued(c.Message + "\n" + c.Cause);
        EXPECT_NE(run.Err.find(c.Class + "\n  " + shown + "\n  raised by "), std::string::npos) << run.Err;
    }
}

// Any object may be raised; one that is no exception and that nothing
// catches is shown with where it was raised, as every uncaught exception:
// the Raise command's place, or with -StackInfo the script's stack, on
// standard error and in the report's last line.
TEST_F(Messages, AnUncaughtObjectThatIsNoExceptionIsShownWithItsPlace)
{
    const std::string file = (Dir / "p.xml").string();
    const std::string body = "<Execute Statement='L := TStringList.Create'/><Raise Expression='L'/>";
    const std::string column =
        std::to_string(ProgramOpen.size() + IntegerN.size() + std::string("<Block>").size() + body.find("<Raise") + 1);
    const TRun plain = Run(IntegerN, body, " -ReportPath '" + (Dir / "out").string() + "'");
    EXPECT_EQ(plain.Status, 1) << plain.Err;
    const std::string place = "raised by Raise at " + file + " (line: 1, column: " + column + ")";
    EXPECT_NE(plain.Err.find("TStringList\n  " + place + "\n"), std::string::npos) << plain.Err;
    const std::string report = scriptrun::ReadFile(Dir / "out" / "Standard.rtf");
    EXPECT_NE(report.find("Unhandled exception: TStringList, " + place), std::string::npos) << report;
    const TRun stacked = Run(IntegerN, body, " -StackInfo");
    EXPECT_EQ(stacked.Status, 1) << stacked.Err;
    EXPECT_NE(stacked.Err.find("TStringList\n  " + file + " (line: 1, column: " + column + ")\n"), std::string::npos)
        << stacked.Err;
}

// Without SQLite's ODBC driver (the driver manager's configuration, the
// run's own, names a library that is not there, or no such driver at all)
// the error says so and names the package; the driver manager's text, or
// where no driver of that name is set up (nothing is loaded then), what
// is missing, is the cause.
TEST_F(Messages, AMissingOdbcDriverNamesItsPackage)
{
    const struct {
        const char* Configuration;
        std::string Cause;
    } setups[] = {{"[SQLite3]\nDriver=/nonexistent/libsqlite3odbc.so\n",
                   "[unixODBC][Driver Manager]Can't open lib '/nonexistent/libsqlite3odbc.so' : file not found"},
                  {"", "the driver manager has no driver named SQLite3 (odbcinst -q -d lists those it has)"}};
    const std::string message = "The ODBC driver for SQLite is not installed: the Debian package libsqliteodbc provides it.";
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.Cause);
        std::ofstream(Dir / "odbcinst.ini") << setup.Configuration;
        const fs::path file = Dir / "p.xml";
        std::ofstream(file) << ProgramOpen << "<Variables><Variable Identifier='C' Type='Connection'/></Variables><Block>"
                            << "<Execute Statement='C := CoConnection.Create'/><TryExcept><Try>"
                            << "<Execute Statement=\"C.Open('Driver=SQLite3;Database=" << (Dir / "db.sqlite").string()
                            << "', '', '', adConnectUnspecified)\"/></Try><Except><On Identifier='E' ClassType='Exception'>"
                            << "<r:Reporter.Information Text='E.Message'/><Raise/></On></Except></TryExcept></Block></p:Program>";
        const TRun run = RunProgram(Dir, "'" + file.string() + "' -Execute -CloseOnTerminate", 240,
                                    scriptrun::NoDisplay + " ODBCSYSINI='" + Dir.string() + "' ODBCINSTINI=odbcinst.ini");
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(run.Out, message + "\n");
        EXPECT_NE(run.Err.find("EOleException\n  " + message + "\n    " + setup.Cause + "\n  raised by "), std::string::npos)
            << run.Err;
    }
}

TEST_F(Messages, TheCauseIsShownWithItsOwnInnerExceptionAndInTheReport)
{
    // A load error: the cause stays with the reader's error, below the load's.
    const TRun load = Run("<Variables><Variable Identifier='D' Type='IInterface'/></Variables>",
                          "<x:Document.CreateElement Document='D'/>");
    EXPECT_EQ(load.Status, 1) << load.Err;
    EXPECT_NE(load.Err.find("\n  EStartElementEvent\n"), std::string::npos) << load.Err;
    EXPECT_NE(load.Err.find("\n    EXmlStateHandler\n      Attribuut \"NameExpression\" on element \"Document.CreateElement\" of "
                            "namespace \"urn:schemas-qel-quorling-xml\" could not be found\n        neither Name nor NameExpression "
                            "is given: Name is the name as written, NameExpression an expression that computes it\n"),
              std::string::npos)
        << load.Err;
    // With the script stack, and in the saved report's last line, which says
    // how the run ended.
    const std::string file = (Dir / "p.xml").string();
    const TRun run = Run(IntegerN, "<r:Reporter.Information Text='N'/>",
                         " -StackInfo -ReportPath '" + (Dir / "out").string() + "'");
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("EXmlProcessItem\n  TReporterProcessItem: error acquiring Text\n    an Int32 where a string is needed\n  " +
                           file + " (line: 1, column: "),
              std::string::npos)
        << run.Err;
    const std::string report = scriptrun::ReadFile(Dir / "out" / "Standard.rtf");
    EXPECT_NE(report.find("Unhandled exception: EXmlProcessItem: TReporterProcessItem: error acquiring Text\\par\r\n"
                          "  an Int32 where a string is needed at " + file + " (line: 1, column: "),
              std::string::npos)
        << report;
}

}  // namespace
