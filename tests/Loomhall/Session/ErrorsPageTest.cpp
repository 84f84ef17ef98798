// The guide's Errors page against the program: each row's text is on the
// page, and a script that makes that error, loaded and run as an unattended
// run does, shows it on standard error the way the page says (the message,
// the cause on the line below it, the inner exceptions of a load error).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Loomhall/RunSession.h"
#include "PostedCalls.h"
#include "Rtl/Strings.h"
#include "Utils/ShowStatusUtils.h"
#include "support/ReadFile.h"

using namespace Loomhall;

namespace {

namespace fs = std::filesystem;

// The tests here hold a documentation page and the run session to the same wording. Each row of a
// table gives a fragment of the page, a small program and the error text expected from it. Check
// looks for the fragment in the page, writes the program into the test's folder, has LoadAndRun
// load and run it, and searches the captured standard error for the expected text. AsLines and
// Substitute turn that text from its compact form into what is really printed. The session, the
// view and the folder are shared by the rows of one test, so files made by one row are still there
// for the next.
const fs::path Page = fs::path(TL_DOCS_DIR) / "guide" / "errors.md";

// The start tag of a program file with the namespaces of the core, report,
// system and XML commands.
const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:s='urn:schemas-qel-quorling-sysutils'"
    " xmlns:x='urn:schemas-qel-quorling-xml'>";

// One error of the page and the program that makes it. PageText is matched verbatim against the
// Markdown source, so table bars, backquotes and the page's own line breaks and blanks count. Page
// and run can differ in detail: the page may say "N is outside A..B" where Shown has "5 is outside
// 0..1", so a change of wording usually means editing both. Body and Declarations are XML, with
// the script's own string quotes inside the attribute quotes.
struct TRow {
    std::string PageText;       // as the page writes it
    std::string Declarations;   // before the Block
    std::string Body;           // the Block's commands; "$D" is the test's folder
    std::string Shown;          // what standard error holds, each line break within a part as \n
};

// Shown as standard error writes it: a \n within a part of the exception
// starts a line two blanks further in than the part's first line.
std::string AsLines(const std::string& Shown)
{
    std::string out;
    // The blanks at the start of the current line of Shown. It is measured only after a real line
    // break, so several escaped breaks in one message line up with each other instead of stepping
    // further in.
    size_t indent = 0;
    bool lineStart = true;
    for (size_t i = 0; i < Shown.size(); ++i) {
        // An escape is two characters in Shown, a backslash and a letter, written as \\n in the
        // C++ literals. A backslash at the very end has no partner and is copied as it is.
        if (Shown[i] == '\\' && i + 1 < Shown.size()) {
            // For "EXmlProcessItem", a real break and "  T: error\\ncause", the second line has
            // indent 2, so the cause starts on a new line after four blanks. A message six blanks
            // in gets its cause at eight. Other escapes are copied with both characters.
            out += Shown[i + 1] == 'n' ? "\n" + std::string(indent + 2, ' ') : Shown.substr(i, 2);
            // Steps over the letter after the backslash; together with the loop's own step both
            // characters are consumed.
            ++i;
            continue;
        }
        // On a line of blanks only, find_first_not_of gives npos, and the minimum with the size
        // keeps the count within the string. This has to come before lineStart is updated for the
        // current character.
        if (lineStart) indent = std::min(Shown.find_first_not_of(' ', i), Shown.size()) - i;
        lineStart = Shown[i] == '\n';
        out += Shown[i];
    }
    return out;
}

// Variables shared by most rows. The initial values are picked for the errors: B is 5000000000,
// above the Int32 limit of 2147483647, and X is no whole number. E, V, I, D, L and M have no Init,
// and rows on empty variables rely on that, so giving E or L a value here would make those rows
// fail.
const std::string Variables =
    "<Variables><Variable Identifier='N' Type='Integer' Init='5'/><Variable Identifier='B' Type='Int64' Init='5000000000'/>"
    "<Variable Identifier='X' Type='Extended' Init='1.5'/><Variable Identifier='S' Type='string' Init=\"'a'\"/>"
    "<Variable Identifier='E' Type='string'/><Variable Identifier='V' Type='Variant'/>"
    "<Variable Identifier='I' Type='IInterface'/><Variable Identifier='D' Type='TDateTime'/>"
    "<Variable Identifier='L' Type='TStringList'/><Variable Identifier='M' Type='TStringList'/></Variables>";

// A data class whose property has a setter and no getter.
const std::string SetterOnly =
    "<Type><DataClass Identifier='Box'><Field Identifier='V' Type='Integer'/></DataClass></Type>"
    "<Variables><Variable Identifier='X' Type='Box'/><Variable Identifier='N' Type='Integer'/></Variables>"
    "<Procedures><Property Identifier='Box.Size' Type='Integer'><Setter Value='W'><Execute Statement='Self.V := W'/>"
    "</Setter></Property></Procedures>";

// How a failure while a command runs begins: the exception's class on its own line, then the
// message two blanks in. Those two blanks are what AsLines measures, so they must stay for the
// cause to land at four.
const std::string Acquiring = "EXmlProcessItem\n  ";

// The session's view: what the session posts runs when the test pumps.
class TPumpedView : public IRunSessionView {
public:
    // Only queues the call. Nothing the session posts runs until PumpUntil is called, so a test
    // that waited without pumping would see no progress.
    void Post(std::function<void()> Fn) override { FCalls.Post(std::move(Fn)); }
    void SessionChanged(TFormUpdateItems) override {}
    void ClearReportPages() override {}
    Utils::IReportPage* AddReportPage(const Rtl::UnicodeString&) override { return nullptr; }
    // Does nothing, so an error handed to the view leaves no trace; the tests judge by standard
    // error alone.
    void ShowException(const std::shared_ptr<Rtl::TObject>&) override {}
    void Close() override {}
    // Runs posted calls until Done holds; false after 60 seconds.
    bool PumpUntil(const std::function<bool()>& Done) { return FCalls.PumpUntil(Done, std::chrono::seconds(60)); }

private:
    TestSupport::TPostedCalls FCalls;
};

// Each row's program is loaded and run by the run session as an unattended
// run does, which writes what escaped to standard error.
class ErrorsPage : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string of its
        // own, and it returns a pointer into that string. Dir takes a copy before the string goes
        // out of scope.
        std::string pattern = (fs::temp_directory_path() / "tl-errors-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Session = std::make_unique<TRunSession>(
            View, Rtl::IPtr<Utils::IShowStatus>(new Utils::TThreadShowLastStatusProxy(nullptr, nullptr)));
        // Set before the first load, because the expected text is looked for on standard error,
        // where an unattended session writes its exceptions.
        Session->SetUnattended(true);
    }
    void TearDown() override
    {
        // The session goes first, so that it is gone before the folder holding its program file is
        // deleted.
        Session.reset();
        fs::remove_all(Dir);
    }
    // Standard error of the unattended load and run of File.
    std::string LoadAndRun(const fs::path& File)
    {
        // Capture starts before the load, so load errors and run errors end up in the same text.
        // Google Test allows one capture of standard error at a time, so each call has to reach
        // GetCapturedStderr below before the next begins.
        testing::internal::CaptureStderr();
        try {
            Session->SetFilename(Rtl::FromUtf8(File.string()));
            Session->LoadProgram();
            Session->StartExecution({}, {}, Session->ConfigText());
            // Execution goes on through posted calls, so the session is pumped until it reports
            // that it has stopped. After 60 seconds without that, the expectation fails but the
            // function still goes on to end the capture.
            EXPECT_TRUE(View.PumpUntil([&] { return Session->ExecuteState() == TExecuteState::esStop; }));
        } catch (...) {
            // What is thrown by loading or starting is reported through the session, which puts it
            // in the captured text like an error of the run. Catching everything also keeps an
            // exception from leaving the capture open.
            Session->ReportException(std::current_exception());
        }
        return testing::internal::GetCapturedStderr();
    }
    // Runs the rows in order on one session and in one folder. A row that does not match is
    // recorded and the next one still runs.
    void Check(const std::vector<TRow>& Rows)
    {
        const std::string page = TestSupport::ReadFile(Page);
        // Without the page every row would fail for the same reason, so one failure ends the
        // check. ASSERT returns from this function only, not from the test that called it.
        ASSERT_FALSE(page.empty()) << Page;
        for (const TRow& row : Rows) {
            SCOPED_TRACE(row.PageText);
            EXPECT_NE(page.find(row.PageText), std::string::npos) << "not on the page";
            // The same name is used for each row and its content is overwritten. SystemErrors also
            // uses this file as a source and target that is sure to exist, so the name is part of
            // those rows.
            const fs::path file = Dir / "p.xml";
            // The stream is a temporary that is closed at the end of this statement, so the
            // program is completely on disk before LoadAndRun opens it. No line breaks are
            // written, so the program is a single line.
            std::ofstream(file) << ProgramOpen << Substitute(row.Declarations) << "<Block>" << Substitute(row.Body)
                                << "</Block></p:Program>";
            const std::string err = LoadAndRun(file);
            // A substring search: Shown may leave out outer exceptions or start in the middle of a
            // line. AsLines runs before Substitute, so the folder's path is inserted afterwards
            // and never read for escapes.
            EXPECT_NE(err.find(Substitute(AsLines(row.Shown))), std::string::npos) << err;
        }
    }
    std::string Substitute(std::string Text) const
    {
        // Each search starts again from the beginning, so the loop ends only if the folder's path
        // does not itself contain "$D".
        for (size_t at; (at = Text.find("$D")) != std::string::npos;) Text.replace(at, 2, Dir.string());
        return Text;
    }

    fs::path Dir;
    // Declared before Session, so that it is destroyed after it; the session posts its calls to
    // this view.
    TPumpedView View;
    std::unique_ptr<TRunSession> Session;
};

// Errors in getting a command's value: the first part names the command's class and the attribute,
// the part below it the cause.
TEST_F(ErrorsPage, TheCausesOfErrorAcquiring)
{
    // The two commonest openings, for a report text and for the start of a loop. Rows about
    // another attribute, such as To or Condition, spell theirs out.
    const std::string text = Acquiring + "TReporterProcessItem: error acquiring Text\\n";
    const std::string from = Acquiring + "TForLoopProcessItem: error acquiring From\\n";
    // The arithmetic rows depend on the size of the result. B * B is 25000000000000000000, above
    // the Int64 limit of 9223372036854775807; N * 2147483647 is 10737418235, which is computed but
    // does not fit the Int32 that From needs. In the row on nil, L.Add('a') stores a string
    // without an object, so L.Objects[0] exists but is nil.
    Check({
        {"TReporterProcessItem: error acquiring Text\n        an Int32 where a string is needed", Variables,
         "<r:Reporter.Information Text='N'/>", text + "an Int32 where a string is needed\n"},
        {"| a string where an Int32 is needed |", Variables, "<ForLoop Indexer='K' From='S' To='3'/>",
         from + "a string where an Int32 is needed\n"},
        {"| an Int32 where a Boolean is needed |", Variables, "<r:Reporter.Information Condition='N' Text='S'/>",
         Acquiring + "TReporterProcessItem: error acquiring Condition\\nan Int32 where a Boolean is needed\n"},
        {"| an Int64 outside the range of an Int32 |", Variables, "<ForLoop Indexer='K' From='B' To='3'/>",
         from + "an Int64 outside the range of an Int32\n"},
        {"| an Extended where an Int32 is needed |", Variables, "<ForLoop Indexer='K' From='1' To='X'/>",
         Acquiring + "TForLoopProcessItem: error acquiring To\\nan Extended where an Int32 is needed\n"},
        {"| a string where an ordinal (an integer or a character) is needed |", Variables,
         "<Case Expression='S'><On Select='1'/></Case>",
         Acquiring + "TCaseProcessItem: error acquiring Selector\\na string where an ordinal (an integer or a character) is needed\n"},
        {"| no value: the variable is empty |", Variables, "<r:Reporter.Information Text='E'/>",
         text + "no value: the variable is empty\n"},
        {"| nil: no object or interface is assigned |", Variables,
         "<Execute Statement='L := TStringList.Create'/><Execute Statement=\"L.Add('a')\"/><Raise Expression='L.Objects[0]'/>",
         Acquiring + "TRaiseProcessItem: error acquiring ExceptionObject\\nnil: no object or interface is assigned\n"},
        {"| an object that was freed |", Variables,
         "<Execute Statement='L := TStringList.Create'/><Free Expression='L'/><Raise Expression='L'/>",
         Acquiring + "TRaiseProcessItem: error acquiring ExceptionObject\\nan object that was freed\n"},
        {"| an interface that does not offer what the command needs |", Variables,
         "<Execute Statement='I := TStreamAdapter.Create(TMemoryStream.Create, 1).GetIStream'/>"
         "<r:Reporter.IterateTarget Iterator='I'/>",
         Acquiring + "TReporterIterateTargetProcessItem: error acquiring Iterator\\n"
                     "an interface that does not offer what the command needs\n"},
        {"| N is outside A..B |", "<Procedures><Task Identifier='T'><Init><Task.Kind Expression='5'/></Init><Block/></Task></Procedures>",
         "<ExecuteTasks><Task Identifier='T'/></ExecuteTasks>",
         Acquiring + "TTaskSetKindProcessItem: error acquiring TaskKind\\n5 is outside 0..1\n"},
        {"| + does not take a string and a UInt32 |", Variables, "<r:Reporter.Information Text=\"'Count: ' + 5\"/>",
         text + "+ does not take a string and a UInt32\n"},
        {"| the right operand of +: no value: the variable is empty |", Variables,
         "<r:Reporter.Information Text=\"'n: ' + E\"/>", text + "the right operand of +: no value: the variable is empty\n"},
        {"| TIntToStrFunction: invalid value for parameter 1 (Value: Int64): no value: the variable is empty |", Variables,
         "<r:Reporter.Information Text='IntToStr(E)'/>",
         text + "TIntToStrFunction: invalid value for parameter 1 (Value: Int64): no value: the variable is empty\n"},
        {"| no value: the function F set no Result |",
         "<Procedures><Function Identifier='F' Type='Integer'><Block/></Function></Procedures>",
         "<ForLoop Indexer='K' From='F' To='3'/>", from + "no value: the function F set no Result\n"},
        {"| no value: ISubWCRevGetRevisionFunction gives none |",
         "<Variables><Variable Identifier='WC' Type='ISubWCRev'/></Variables>",
         "<Execute Statement='WC := CoSubWCRev.Create'/><ForLoop Indexer='K' From='WC.Revision + 1' To='3'/>",
         from + "no value: ISubWCRevGetRevisionFunction gives none\n"},
        {"| the expression failed: a function was given an argument it cannot use (eInvalidParameter) |", Variables,
         "<r:Reporter.Information Condition='InterfaceAssigned(V)' Text='S'/>",
         Acquiring + "TReporterProcessItem: error acquiring Condition\\n"
                     "the expression failed: a function was given an argument it cannot use (eInvalidParameter)\n"},
        {"| * of an Int64 and an Int64 gives a result beyond its kind |", Variables,
         "<ForLoop Indexer='K' From='B * B' To='3'/>", from + "* of an Int64 and an Int64 gives a result beyond its kind\n"},
        {"| the expression failed: a result does not fit its kind (eprOverFlow) |", Variables,
         "<ForLoop Indexer='K' From='Round(X) * 2147483647' To='3'/>",
         from + "the expression failed: a result does not fit its kind (eprOverFlow)\n"},
        {"(`N * 2147483647` as an Int32 is \"a UInt64 outside the range of an Int32\")", Variables,
         "<ForLoop Indexer='K' From='N * 2147483647' To='3'/>", from + "a UInt64 outside the range of an Int32\n"},
        {"| Format '%d' invalid or incompatible with argument |", Variables,
         "<r:Reporter.Information Text=\"Format('%d', 'x')\"/>",
         text + "Format '%d' invalid or incompatible with argument\n"},
        {"Could not retrieve a valid value\n        a string where an Int32 is needed", Variables,
         "<Execute Statement=\"N := 'five'\"/>",
         "EInvalidAssignment\n  Could not retrieve a valid value\\na string where an Int32 is needed\n"},
    });
}

// Errors of file and process commands, shown with a code, its message and a last line naming the
// files or the program concerned.
TEST_F(ErrorsPage, SystemErrors)
{
    // Left open inside the attribute: each row adds the file's name and the closing quotes.
    const std::string copyFrom = "<s:CopyFile SourceFilename=\"'$D/";
    // Most rows start at the message, two blanks in, and leave out the class; the blanks are still
    // needed for AsLines to indent the lines below by four. The rows prepare their own state: the
    // one for 145 creates full/sub so that full is not empty, and the one for 183 copies p.xml to
    // q.xml so that the move finds its target taken. The row for code 2 needs a.txt to be absent,
    // so no earlier row may create it.
    Check({
        {"System Error.  Code: 2.\n        The system cannot find the file specified.\n        source /srv/in/a.txt, target "
         "/srv/out/a.txt",
         "", copyFrom + "a.txt'\" TargetFilename=\"'$D/b.txt'\"/>",
         "EOSError\n  System Error.  Code: 2.\\nThe system cannot find the file specified.\\nsource $D/a.txt, target $D/b.txt\n"},
        {"no program \"NAME\" in the folders of PATH", "", "<s:CreateProcess CommandLine=\"'no-such-program-here x'\"/>",
         "  System Error.  Code: 2.\\nThe system cannot find the file specified.\\n"
         "no program \"no-such-program-here\" in the folders of PATH\n"},
        {"the program \"NAME\" was not found", "", "<s:CreateProcess ApplicationName=\"'$D/none'\"/>",
         "  System Error.  Code: 2.\\nThe system cannot find the file specified.\\nthe program \"$D/none\" was not found\n"},
        {"| 3 | The system cannot find the path specified. |", "", "<s:DeleteFile Filename=\"'C:/x/y'\"/>",
         "  System Error.  Code: 3.\\nThe system cannot find the path specified.\\nC:/x/y\n"},
        {"| 5 | Access is denied. |", "", "<s:CopyFile SourceFilename=\"'/dev/zero'\" TargetFilename=\"'$D/z'\"/>",
         "  System Error.  Code: 5.\\nAccess is denied.\\nsource /dev/zero, target $D/z\n"},
        {"| 80 | The file exists. |", "", copyFrom + "p.xml'\" TargetFilename=\"'$D/p.xml'\"/>",
         "  System Error.  Code: 80.\\nThe file exists.\\nsource $D/p.xml, target $D/p.xml; "
         "FailIfExists is true, so an existing target is kept\n"},
        {"| 145 | The directory is not empty. |", "",
         "<s:CreateDirectory Path=\"'$D/full/sub'\"/><s:DeleteDirectory Path=\"'$D/full'\"/>",
         "  System Error.  Code: 145.\\nThe directory is not empty.\\n$D/full\n"},
        {"| 183 | Cannot create a file when that file already exists. |", "",
         "<s:CopyFile SourceFilename=\"'$D/p.xml'\" TargetFilename=\"'$D/q.xml'\"/>"
         "<s:MoveFile SourceFilename=\"'$D/p.xml'\" TargetFilename=\"'$D/q.xml'\"/>",
         "  System Error.  Code: 183.\\nCannot create a file when that file already exists.\\nsource $D/p.xml, target $D/q.xml\n"},
    });
}

// Errors found while the program is read, before any command runs. The exceptions are nested, each
// level further in than the one around it.
TEST_F(ErrorsPage, LoadTimeErrors)
{
    // An inner exception: its class four blanks in and its message at six, so a cause below it is
    // expected at eight.
    const std::string xmlHandler = "    EXmlStateHandler\n      Attribuut ";
    Check({
        {"Error handling start of \"Execute\" of namespace \"urn:schemas-qel-quorling\" on line 9 and column 5\n"
         "        ECodeParsing\n          Code \"N := Foo + 1\" could not be parsed\n          EDesignatorError\n"
         "            Foo: identifier not found",
         Variables, "<Execute Statement='N := Foo + 1'/>",
         "    ECodeParsing\n      Code \"N := Foo + 1\" could not be parsed\n      EDesignatorError\n"
         "        Foo: identifier not found\n"},
        {"could not be found\n      neither Name nor NameExpression is given: Name is the name as written, NameExpression an "
         "expression that computes it",
         Variables, "<x:Document.CreateElement Document='I'/>",
         xmlHandler + "\"NameExpression\" on element \"Document.CreateElement\" of namespace "
                      "\"urn:schemas-qel-quorling-xml\" could not be found\\nneither Name nor NameExpression is given: "
                      "Name is the name as written, NameExpression an expression that computes it\n"},
        {"| could not be converted |", "", "<r:Reporter.Information Text=\"'x'\" Markup='Huge'/>",
         xmlHandler + "\"Markup\" on element \"Reporter.Information\" of namespace \"urn:schemas-qel-quorling-report\" "
                      "could not be converted\n"},
        {"| was not expected |", "", "<r:Reporter.Information Text=\"'x'\" Colour='1'/>",
         xmlHandler + "\"Colour\" on element \"Reporter.Information\" of namespace \"urn:schemas-qel-quorling-report\" "
                      "was not expected\n"},
        {"`Unexpected start of element \"X\" of namespace \"Y\"`", "", "<r:Information Text=\"'x'\"/>",
         "Unexpected start of element \"Information\" of namespace \"urn:schemas-qel-quorling-report\"\n"},
        {"it ends before the element it still needs: \"Else\" of namespace \"urn:schemas-qel-quorling-codeparser\"",
         "<Variables><Variable Identifier='T' Type='PCodeElement'/></Variables>",
         "<c:CodeElement.ExamineChildElements xmlns:c='urn:schemas-qel-quorling-codeparser' Element='T' "
         "ChildElement='C'><c:On ElementTypes='Operator'/></c:CodeElement.ExamineChildElements>",
         "      Unexpected end of element \"CodeElement.ExamineChildElements\" of namespace "
         "\"urn:schemas-qel-quorling-codeparser\"\\nit ends before the element it still needs: \"Else\" of namespace "
         "\"urn:schemas-qel-quorling-codeparser\"\n"},
        {"(`IInterface.xml: identifier not found`)", Variables, "<Execute Statement='N := I.xml'/>",
         "        IInterface.xml: identifier not found\n"},
        {"`Code \"...\" could not be parsed`", Variables, "<Execute Statement='N := (1 +'/>",
         "    ECodeParsing\n      Code \"N := (1 +\" could not be parsed\n"},
        {"`Expression of selector \"'a'\" does not deliver a valid value`", Variables,
         "<Case Expression='N'><On Select=\"'a'\"/></Case>",
         "    ECodeEvaluation\n      Expression of selector \"'a'\" does not deliver a valid value\n"},
        {"`Could not get value provider`", SetterOnly, "<Execute Statement='N := X.Size'/>",
         "    ECodeEvaluator\n      Could not get value provider\n"},
        {"`Could not get parameter value provider`", SetterOnly,
         "<r:Reporter.Information Text=\"Format('%d', X.Size)\"/>",
         "    ECodeEvaluator\n      Could not get parameter value provider\n"},
        {"`SubExpression or unary operator expected`", SetterOnly, "<Execute Statement='X.Size := X.Size + 1'/>",
         "    ECodeEvaluator\n      SubExpression or unary operator expected\n"},
    });
}

// Errors that reach standard error under their own class, such as EConvertError or EDivByZero, as
// well as failed assignments, a missing XML file and endless recursion.
TEST_F(ErrorsPage, ObjectsArithmeticAndOthers)
{
    // The first two rows differ in why there is no list. M is assigned nil, from an entry without
    // an object, and gives "instance is not assigned"; L was never assigned and gives "could not
    // acquire instance" with the empty variable as cause. 1e308 * 10 passes the largest double,
    // about 1.8e308. For the stack overflow, R and Q call each other without end, which needs the
    // header of R ahead of Q.
    Check({
        {"`TStringsAddFunction: instance is not assigned` (`ESelfReference`)", Variables,
         "<Execute Statement='L := TStringList.Create'/><Execute Statement=\"L.Add('a')\"/>"
         "<Execute Statement='M := L.Objects[0] as TStringList'/><Execute Statement=\"M.Add('x')\"/>",
         "ESelfReference\n  TStringsAddFunction: instance is not assigned\n"},
        {"`...: could not acquire instance`, with a cause", Variables, "<Execute Statement=\"L.Add('a')\"/>",
         "ESelfReference\n  TStringsAddFunction: could not acquire instance\\nno value: the variable is empty\n"},
        {"`'twelve' is not a valid integer value` (`EConvertError`)", Variables,
         "<Execute Statement=\"N := StrToInt('twelve')\"/>", "EConvertError\n  'twelve' is not a valid integer value\n"},
        {"`Division by zero` (`EDivByZero`", Variables, "<Execute Statement='N := N div 0'/>",
         "EDivByZero\n  Division by zero\n"},
        {"`Floating point overflow` (`EOverflow`, `1e308 * 10`)", Variables, "<Execute Statement='X := 1e308 * 10'/>",
         "EOverflow\n  Floating point overflow\n"},
        {"`Integer overflow` (`EIntOverflow`)", Variables,
         "<Execute Statement='D := IncSecond(Now, 9223372036854775807)'/>", "EIntOverflow\n  Integer overflow\n"},
        {"\"* of an Int64 and an Int64 gives a result beyond its kind\"", Variables, "<Execute Statement='B := B * B'/>",
         "EInvalidAssignment\n  Could not retrieve a valid value\\n* of an Int64 and an Int64 gives a result beyond its kind\n"},
        {"`Error loading xml file \"NAME\"`", Variables,
         "<x:Document.Create Identifier='I'/><x:Document.LoadFromFile Document='I' Filename=\"'$D/none.xml'\"/>",
         "EXmlProcessItem\n  Error loading xml file \"$D/none.xml\"\\nThe system cannot find the file specified\n"},
        {"`Stack overflow` (`EStackOverflow`)",
         "<Procedures><ProcedureHeader Identifier='R'/><Procedure Identifier='Q'><Block><Execute Statement='R'/></Block>"
         "</Procedure><Implementation Identifier='R'><Block><Execute Statement='Q'/></Block></Implementation></Procedures>",
         "<Execute Statement='R'/>", "EStackOverflow\n  Stack overflow\n"},
    });
    // A file that is not there.
    EXPECT_NE(TestSupport::ReadFile(Page).find("`Could not load program file: \"NAME\"`"), std::string::npos);
    // Calls LoadAndRun directly, since Check would write a program file first and the point is
    // that there is none.
    const std::string err = LoadAndRun(Dir / "none.xml");
    // The message holds the full path as it was given to the session, where the page has NAME.
    // There is no cause to indent, so the text is compared without AsLines.
    EXPECT_NE(err.find("EXmlFileLoader\n  Could not load program file: \"" + (Dir / "none.xml").string() + "\"\n"),
              std::string::npos)
        << err;
}

}  // namespace
