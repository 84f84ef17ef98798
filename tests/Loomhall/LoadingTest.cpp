// Loading program files through the script loader into the main form (report
// pages, configuration text, ScriptFilename, the load time), a file that
// cannot be loaded, and the program itself run from the command line without
// a display: reports written and exit status 0, or the error on standard
// error, the reports written all the same and a non-zero status.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>

#include "CodeEval/ExpressionInterfaces.h"
#include "IdentReg/IdentifierRegister.h"
#include "Loomhall/MainForm.h"
#include "QtTestApp.h"
#include "Quorl/Exceptions.h"
#include "Utils/VarRecConversions.h"
#include "ScriptRun.h"
#include "support/Raised.h"

using namespace Loomhall;
using Rtl::UnicodeString;
namespace fs = std::filesystem;

namespace {

const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'>";

using scriptrun::ReadFile;

class Loading : public testing::Test {
protected:
    void SetUp() override
    {
        qttest::App();
        std::string pattern = (fs::temp_directory_path() / "tl-loading-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Form = std::make_unique<TfrmMain>();
    }
    void TearDown() override
    {
        Form.reset();
        fs::remove_all(Dir);
    }
    UnicodeString Write(const std::string& Name, const std::string& Text)
    {
        std::ofstream(Dir / Name) << Text;
        return Rtl::FromUtf8((Dir / Name).string());
    }
    Utils::TProviderResult ScriptFilename(UnicodeString& Text)
    {
        auto es = Form->GlobalIdentifierRegister().GetEvaluatedCode(u"ScriptFilename", CodeEval::grExpression,
                                                                    CodeEval::esGetValue);
        Utils::TBoxedValue value{};
        const Utils::TProviderResult status = es->GetValueProvider(false, Utils::bxVariant)->GetValue(value);
        if (status == Utils::sOk) {
            Text = Utils::BoxedValueToText(value);
            Utils::ClearBoxedValue(value);
        }
        return status;
    }

    fs::path Dir;
    std::unique_ptr<TfrmMain> Form;
};

}  // namespace

TEST_F(Loading, ProgramGetsItsPagesConfigurationAndName)
{
    const UnicodeString file = Write("three.xml", ProgramOpen +
                                                      "<p:ReportTargets><p:Target Identifier='A' Description='Alpha'/>"
                                                      "<p:Target Identifier='B' Description='Beta'/>"
                                                      "<p:Target Identifier='C' Description='Gamma'/></p:ReportTargets>"
                                                      "<p:Config>[Run]\nMode=fast</p:Config><Block/></p:Program>");
    Form->SetFilename(file, true);
    Form->actLoad->trigger();
    ASSERT_EQ(Form->pcReport->count(), 3);
    EXPECT_EQ(Form->pcReport->tabText(1), "Beta");
    EXPECT_FALSE(Form->pcReport->tabBar()->isHidden());
    EXPECT_EQ(Form->edConfig->toPlainText(), "[Run]\nMode=fast");
    EXPECT_TRUE(Form->actExecute->isEnabled());
    UnicodeString name;
    EXPECT_EQ(ScriptFilename(name), Utils::sOk);
    EXPECT_EQ(name, file);
    // The load time reaches the status bar through the status proxy.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Form->StatusPanel0->text().startsWith("Load time: ") && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(Form->StatusPanel0->text().endsWith(" msec")) << Form->StatusPanel0->text().toStdString();

    // Without target declarations: one untabbed "Standard" page.
    Form->SetFilename(Write("plain.xml", ProgramOpen + "<Block/></p:Program>"), true);
    Form->actLoad->trigger();
    ASSERT_EQ(Form->pcReport->count(), 1);
    EXPECT_EQ(Form->pcReport->tabText(0), "Standard");
    EXPECT_TRUE(Form->pcReport->tabBar()->isHidden());
}

TEST_F(Loading, MissingFileKeepsExecuteDisabled)
{
    Form->SetFilename(Write("good.xml", ProgramOpen + "<Block/></p:Program>"), true);
    Form->LoadProgram();
    ASSERT_TRUE(Form->actExecute->isEnabled());

    const UnicodeString missing = Rtl::FromUtf8((Dir / "missing.xml").string());
    Form->SetFilename(missing, true);
    const auto raised = TestSupport::Raised([&] { Form->LoadProgram(); });
    auto* error = dynamic_cast<Quorl::EXmlFileLoader*>(raised.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Message(), u"Could not load program file: \"" + missing + u"\"");
    EXPECT_NE(error->InnerException(), nullptr);
    EXPECT_FALSE(Form->actExecute->isEnabled());
    EXPECT_TRUE(Form->actLoad->isEnabled());
    UnicodeString name;
    EXPECT_EQ(ScriptFilename(name), Utils::sNoValue);
}

// ---- the program from the command line

using scriptrun::RunProgram;
using scriptrun::TRun;

TEST_F(Loading, CommandLineRunWritesTheReportsAndExitsZero)
{
    Write("prog.xml", ProgramOpen + "<Block/></p:Program>");
    const fs::path reports = Dir / "out" / "deeper";
    const TRun run = RunProgram(Dir, "'" + (Dir / "prog.xml").string() + "' -Execute -ReportPath '" + reports.string() +
                                         "' -CloseOnTerminate");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::exists(reports / "Standard.rtf"));
    EXPECT_EQ(ReadFile(reports / "Standard.rtf").rfind("{\\rtf", 0), 0u);
}

// With a display the program hands over to the window program; on Qt's
// offscreen platform the run is unattended and the window closes at its end.
TEST_F(Loading, CommandLineWithDisplayRunsInTheWindow)
{
    Write("prog.xml", ProgramOpen + "<Block/></p:Program>");
    const fs::path reports = Dir / "out";
    const TRun run = RunProgram(Dir, "'" + (Dir / "prog.xml").string() + "' -Execute -ReportPath '" + reports.string() +
                                         "' -CloseOnTerminate", 240, "-u WAYLAND_DISPLAY DISPLAY=:tl-none QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::exists(reports / "Standard.rtf"));
}

namespace {

// What the guide says a snippet reports: the lines indented by four blanks
// after a paragraph "It reports:" (or "Without ... it reports:") right
// below the snippet's fence; nullopt when the guide gives none there, or
// one that depends on the machine ("It reports (...):").
std::optional<std::string> ReportedBlock(const std::string& Guide, size_t FenceEnd)
{
    const size_t head = FenceEnd + 1;   // the blank line after the fence
    const size_t headEnd = Guide.find('\n', head);
    if (headEnd == std::string::npos || Guide.compare(FenceEnd, 1, "\n") != 0) return std::nullopt;
    const std::string line = Guide.substr(head, headEnd - head);
    const bool plain = line == "It reports:" || (line.starts_with("Without ") && line.ends_with(" it reports:"));
    if (!plain || Guide.compare(headEnd, 2, "\n\n") != 0) return std::nullopt;
    std::string block;
    for (size_t at = headEnd + 2; at < Guide.size();) {
        const size_t end = Guide.find('\n', at);
        const std::string text = Guide.substr(at, end - at);
        if (!text.starts_with("    ")) break;
        block += text.substr(4) + "\n";
        at = end + 1;
    }
    return block;
}

// The examples and the guide's snippets (examples/guide, whose libraries
// stand in a folder below it), each a test of its own so that their runs
// spread over the shards: the files as paths relative to the examples.
std::vector<std::string> ExampleFiles()
{
    std::vector<std::string> files;
    const fs::path examples = TESSALOOM_EXAMPLES;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(examples))
        if (e.path().extension() == ".xml") files.push_back(fs::relative(e.path(), examples).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string GuideText()
{
    std::string guide;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(TESSALOOM_EXAMPLES).parent_path() / "docs" / "guide"))
        if (e.path().extension() == ".md") guide += ReadFile(e.path());
    return guide;
}

// What the guide says the snippet File reports; nullopt for an example, and
// for a snippet whose report the guide does not give. A snippet the guide
// quotes no fenced copy of fails.
std::optional<std::string> GuideReport(const std::string& Guide, const fs::path& File)
{
    const fs::path examples = TESSALOOM_EXAMPLES;
    if (!File.string().starts_with((examples / "guide").string() + "/")) return std::nullopt;
    const std::string fence = "```xml\n" + ReadFile(File) + "```\n";
    const size_t at = Guide.find(fence);
    EXPECT_NE(at, std::string::npos) << "docs/guide quotes no fenced copy of " << fs::relative(File, examples).string();
    return at == std::string::npos ? std::nullopt : ReportedBlock(Guide, at + fence.size());
}

// Libraries are imported by the programs, not run.
bool RunsAlone(const fs::path& File)
{
    const fs::path examples = TESSALOOM_EXAMPLES;
    return File.parent_path() == examples || File.parent_path() == examples / "guide";
}

class Example : public Loading, public testing::WithParamInterface<std::string> {};

}  // namespace

// The guide quotes each snippet whole, so that a snippet changed without
// its page, or a page without its snippet, fails; where the page says what
// the snippet reports, the run reports exactly that.
TEST_P(Example, RunsUnattendedAndReportsWhatTheGuideSays)
{
    const fs::path examples = TESSALOOM_EXAMPLES, file = examples / GetParam();
    const std::optional<std::string> reported = GuideReport(GuideText(), file);
    if (!RunsAlone(file)) return;
    const fs::path reports = Dir / fs::path(GetParam()).replace_extension();
    const TRun result =
        RunProgram(Dir, "'" + file.string() + "' -Execute -ReportPath '" + reports.string() + "' -CloseOnTerminate");
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(ReadFile(reports / "Standard.rtf").rfind("{\\rtf", 0), 0u);
    if (reported) {
        EXPECT_EQ(result.Out, *reported) << "the guide says otherwise of what it reports";
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, testing::ValuesIn(ExampleFiles()),
                         [](const testing::TestParamInfo<std::string>& Info) {
                             std::string name = Info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The tests above find what they check: programs to run, snippets the
// guide quotes, and reports it gives.
TEST(Examples, TheExamplesHoldProgramsAndQuotedSnippetsWithTheirReports)
{
    const std::string guide = GuideText();
    int run = 0, quoted = 0, compared = 0;
    for (const std::string& name : ExampleFiles()) {
        const fs::path file = fs::path(TESSALOOM_EXAMPLES) / name;
        if (name.starts_with("guide/")) ++quoted;
        if (GuideReport(guide, file)) ++compared;
        if (RunsAlone(file)) ++run;
    }
    EXPECT_GE(run, 3);
    EXPECT_GE(quoted, 3);
    EXPECT_GE(compared, 3);
}

namespace {

// The anchor a page's heading gets where the pages are read (a code
// forge, an editor's preview): lower case, blanks made dashes, punctuation
// dropped, and of a link only its text.
std::string HeadingAnchor(std::string Heading)
{
    for (size_t open; (open = Heading.find("](")) != std::string::npos;) {
        const size_t close = Heading.find(')', open);
        Heading.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    while (!Heading.empty() && (Heading.back() == ' ' || Heading.back() == '#')) Heading.pop_back();
    std::string anchor;
    for (const char c : Heading) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || c == '-' || c == '_') anchor += c;
        else if (std::isalnum(u)) anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ') anchor += '-';
    }
    return anchor;
}

// The lines of a page, those of its fenced blocks empty, each without its
// code spans or, with Code, without just their backticks.
std::vector<std::string> ProseLines(const fs::path& Page, bool Code = false)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Page));
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) fenced = !fenced;
        if (fenced || line.starts_with("```")) {
            lines.emplace_back();
            continue;
        }
        std::string prose;
        bool code = false;
        for (const char c : line) {
            if (c == '`') code = !code;
            else if (!code || Code) prose += c;
        }
        lines.push_back(prose);
    }
    return lines;
}

// The anchors of a page: its headings' (a repeated one numbered from 1)
// and those it sets itself (<a id="...">).
std::set<std::string> PageAnchors(const fs::path& Page)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const std::string& line : ProseLines(Page, true)) {
        const size_t text = line.find_first_not_of('#');
        if (text > 0 && text <= 6 && text != std::string::npos && line[text] == ' ') {
            const std::string anchor = HeadingAnchor(line.substr(text + 1));
            const int repeat = seen[anchor]++;
            anchors.insert(repeat == 0 ? anchor : anchor + "-" + std::to_string(repeat));
        }
        for (size_t at = 0; (at = line.find("<a id=\"", at)) != std::string::npos;) {
            at += 7;
            anchors.insert(line.substr(at, line.find('"', at) - at));
        }
    }
    return anchors;
}

}  // namespace

// The pages were edited side by side: every relative link of README.md and
// docs/ names a file that is there, and an anchor on a page, one of its
// headings or of the anchors it sets.
TEST(Docs, EveryRelativeLinkAndAnchorResolves)
{
    const fs::path root = fs::path(TESSALOOM_EXAMPLES).parent_path();
    std::vector<fs::path> pages{root / "README.md"};
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / "docs"))
        if (e.path().extension() == ".md") pages.push_back(e.path());
    std::map<fs::path, std::set<std::string>> anchors;
    int files = 0, fragments = 0;
    for (const fs::path& page : pages) {
        const std::vector<std::string> lines = ProseLines(page);
        for (size_t n = 0; n < lines.size(); ++n) {
            const std::string& line = lines[n];
            for (size_t at = 0; (at = line.find("](", at)) != std::string::npos;) {
                at += 2;
                const std::string target = line.substr(at, line.find_first_of(") ", at) - at);
                if (target.find(':') != std::string::npos) continue;  // a URL
                const size_t hash = target.find('#');
                const std::string name = target.substr(0, hash);
                const fs::path file = name.empty() ? page : (page.parent_path() / name).lexically_normal();
                const std::string where = fs::relative(page, root).string() + ":" + std::to_string(n + 1) + ": " + target;
                ++files;
                if (!fs::exists(file)) {
                    ADD_FAILURE() << where << " names no file";
                    continue;
                }
                if (hash == std::string::npos || file.extension() != ".md") continue;
                ++fragments;
                if (!anchors.contains(file)) anchors[file] = PageAnchors(file);
                EXPECT_TRUE(anchors[file].contains(target.substr(hash + 1))) << where << " names no anchor of its page";
            }
        }
    }
    EXPECT_GT(files, 500);
    EXPECT_GT(fragments, 500);
}

// The failure escapes the script with where it happened: the command that
// raised it, or with -StackInfo the script's stack; the reports still keep
// what was reported before it, and the first ends with the failure.
TEST_F(Loading, CommandLineRunTimeFailureGoesToStandardErrorWithNonZeroStatus)
{
    Write("fail.xml", ProgramOpen +
                          "<Variables><Variable Identifier='Z' Type='Integer' Init='0'/></Variables>\n"
                          "<Block><Reporter.Information xmlns='urn:schemas-qel-quorling-report' Text=\"'before'\"/>\n"
                          "  <Execute Statement='Z := 1 div Z'/>\n"
                          "</Block></p:Program>");
    const fs::path file = Dir / "fail.xml";
    const std::string frame = file.string() + " (line: 3, column: 3)";
    for (const bool stackInfo : {true, false}) {
        SCOPED_TRACE(stackInfo ? "-StackInfo" : "without -StackInfo");
        fs::remove_all(Dir / "out");
        const TRun run = RunProgram(Dir, "'" + file.string() + "' -Execute" + (stackInfo ? " -StackInfo" : "") +
                                             " -ReportPath '" + (Dir / "out").string() + "' -CloseOnTerminate");
        EXPECT_NE(run.Status, 0);
        EXPECT_NE(run.Err.find("EDivByZero\n  Division by zero\n"), std::string::npos) << run.Err;
        if (stackInfo) {
            EXPECT_NE(run.Err.find("\n  " + frame + "\n"), std::string::npos) << run.Err;
            EXPECT_EQ(run.Err.find("raised by"), std::string::npos) << run.Err;
        } else {
            EXPECT_NE(run.Err.find("\n  raised by Execute at " + frame + "\n"), std::string::npos) << run.Err;
        }
        const std::string rtf = ReadFile(Dir / "out" / "Standard.rtf");
        EXPECT_NE(rtf.find("before\\par"), std::string::npos);
        EXPECT_TRUE(rtf.ends_with("\\cf2 Unhandled exception: EDivByZero: Division by zero" +
                                  std::string(stackInfo ? " at " : ", raised by Execute at ") + frame + "\\par\r\n}"))
            << rtf;
        EXPECT_EQ(run.Out, "before\n");
    }
}

// Without -StackInfo the innermost command is named, not the call that led
// to it; an exception the script catches and raises again keeps its first
// place.
TEST_F(Loading, CommandLineFailureNamesTheInnermostCommand)
{
    Write("deep.xml", ProgramOpen +
                          "<Procedures><Procedure Identifier='Check'><Block>\n"
                          "  <ForLoop Indexer='I' From='1' To='2'>\n"
                          "    <Reporter.Information xmlns='urn:schemas-qel-quorling-report' Text='I'/>\n"
                          "  </ForLoop>\n"
                          "</Block></Procedure></Procedures>\n"
                          "<Block><TryExcept><Try><Execute Statement='Check'/></Try>\n"
                          "<Except><Otherwise><Raise/></Otherwise></Except></TryExcept></Block></p:Program>");
    const fs::path file = Dir / "deep.xml";
    const TRun run = RunProgram(Dir, "'" + file.string() + "' -Execute -CloseOnTerminate");
    EXPECT_NE(run.Status, 0);
    EXPECT_NE(run.Err.find("TReporterProcessItem: error acquiring Text\n    an Int32 where a string is needed\n"
                           "  raised by Reporter.Information at " + file.string() + " (line: 3, column: 5)\n"),
              std::string::npos)
        << run.Err;
}

TEST_F(Loading, CommandLineLoadErrorGoesToStandardErrorWithNonZeroStatus)
{
    const fs::path missing = Dir / "nothere.xml";
    const TRun run = RunProgram(Dir, "'" + missing.string() + "' -Execute -ReportPath '" + (Dir / "out").string() +
                                         "' -CloseOnTerminate");
    EXPECT_NE(run.Status, 0);
    EXPECT_NE(run.Err.find("Could not load program file: \"" + missing.string() + "\""), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(Dir / "out"));
}

// Without a display nobody can close a window: the program ends when nothing
// is left to do, whichever options are missing.
TEST_F(Loading, CommandLineWithoutDisplayEndsWhenNothingIsLeftToDo)
{
    Write("prog.xml", ProgramOpen + "<Block/></p:Program>");
    const std::string prog = "'" + (Dir / "prog.xml").string() + "'";
    const std::string out = "'" + (Dir / "out").string() + "'";
    struct TCase {
        const char* Name;
        std::string Arguments;
        int Status;
        const char* Err;   // text standard error must hold; empty: nothing
        bool Saved;        // Standard.rtf written
    } cases[] = {
        {"NoProgramPrintsTheUsage", "-CloseOnTerminate", 2, "Usage: tessaloom PROGRAM.xml", false},
        {"NoExecuteEndsAfterTheLoad", prog + " -ReportPath " + out + " -CloseOnTerminate", 0, "", false},
        {"NoCloseOptionEndsAfterTheRun", prog + " -Execute -ReportPath " + out, 0, "", true},
        {"BadCommandLine", prog + " -ReportPath", 1, "Incomplete parameter option: ReportPath", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Dir / "out");
        const TRun run = RunProgram(Dir, c.Arguments, 60);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        if (*c.Err)
            EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
        else
            EXPECT_EQ(run.Err, "");
        EXPECT_EQ(fs::exists(Dir / "out" / "Standard.rtf"), c.Saved);
    }
}
