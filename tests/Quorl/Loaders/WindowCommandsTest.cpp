// The window commands as scripts, loaded by the program loader with the
// default families and run on the script thread, against windows of a
// client of the test's own on an Xvfb of the test's own: pattern matching
// over child trees, the flow of the iteration, its filters, the waits
// (which also end when the run's window closes), the clipboard and the
// window-tree report. "$Name" in a script stands for the handle of the
// client's window of that name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>

#include "CodeUnits/UnitsRegistration.h"
#include "Platform/Msxml/Msxml.h"
#include "Platform/Os/Processes.h"
#include "Platform/X11/UserInput.h"
#include "Platform/X11/Windows.h"
#include "../StateControlFake.h"
#include "ProgramLoaderParts.h"
#include "support/Eventually.h"
#include "support/Xvfb.h"
#include "support/WindowClient.h"   // Xlib last: its macros
#include "support/XTestClient.h"

using TestSupport::TWindowSpec;
using TRecords = std::vector<std::string>;

extern char** environ;

namespace {

// Started again with TL_MAP_LATE set, this program is a child that maps a
// window of its own process after that many milliseconds, then waits to be
// ended.
const bool MapLateChild = [] {
    const char* late = std::getenv("TL_MAP_LATE");
    if (!late) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(late)));
    TestSupport::TWindowClient client(std::getenv("DISPLAY"), {TWindowSpec{"late", "Late"}});
    std::this_thread::sleep_for(std::chrono::seconds(60));
    _exit(0);
}();

// A child of this program: the late window's, or "sleep" that shows none.
pid_t StartChild(const char* MapLateMs)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    std::string late = std::string("TL_MAP_LATE=") + (MapLateMs ? MapLateMs : "");
    if (MapLateMs) env.push_back(late);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const char* self[] = {"/proc/self/exe", nullptr};
    const char* sleeper[] = {"sleep", "60", nullptr};
    const char** argv = MapLateMs ? self : sleeper;
    Platform::Os::THandle entry = 0;
    const auto spawn = [&](pid_t& Started, int&) {
        const int rc = posix_spawnp(&Started, argv[0], nullptr, nullptr, const_cast<char**>(argv), envp.data());
        pid = Started;
        return rc;
    };
    if (Platform::Os::StartChildProcess(spawn, entry) != 0) return 0;
    Platform::Os::CloseHandle(entry);
    return pid;
}

namespace fs = std::filesystem;

const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
    "xmlns:r='urn:schemas-qel-quorling-report' xmlns:u='urn:schemas-qel-quorling-simulateuserinput'>";

// The process's shared server (a server of a test's own would leave the
// base connection on a dead one when the next takes its number).
struct WindowCommands : ::testing::Test, loaderparts::TProgramLoaderParts {
    TestSupport::TXvfb& Xvfb = TestSupport::SharedXvfb();
    std::unique_ptr<TestSupport::TDisplayVariable> Display;
    Rtl::IPtr<statecontrolfake::TStateControlFake> State{new statecontrolfake::TStateControlFake()};
    fs::path Dir;
    loaderparts::TLog Log;
    std::unique_ptr<TestSupport::TWindowClient> Client;

    WindowCommands()
    {
        std::string pattern = (fs::temp_directory_path() / "tl-windows-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Platform::Msxml::RegisterMsxmlClasses();   // the report's document
        Services.RecProcessingStateControl = State.get();
        Start(Rtl::IPtr<Utils::IMultiTargetReporter>(new loaderparts::TRecordingReporter(Log)),
              CodeUnits::RegisterCodeUnits);
    }
    ~WindowCommands() override
    {
        Client.reset();
        Stop();
        fs::remove_all(Dir);
    }
    void SetUp() override
    {
        ASSERT_FALSE(Xvfb.Display().empty()) << Xvfb.Failure();
        Display = TestSupport::UseSharedServer();
    }
    void Windows(const std::vector<TWindowSpec>& TopLevels)
    {
        Client = std::make_unique<TestSupport::TWindowClient>(std::getenv("DISPLAY"), TopLevels);
    }
    // Names that are no plain words are reached through an alias.
    std::map<std::string, std::string> Alias{{"ab", "a(b)"}, {"Editor", "Editor - notes.txt"}};
    std::string Handle(const std::string& Name)
    {
        const auto alias = Alias.find(Name);
        return std::to_string(Client->Window(alias == Alias.end() ? Name : alias->second));
    }

    // Declarations before the program's Block, Body into it; answers what
    // escaped, empty when nothing did. Log keeps the information lines.
    std::string Run(const std::string& Declarations, const std::string& Body)
    {
        std::string text = ProgramOpen + Declarations + "<Block>" + Body + "</Block></p:Program>";
        for (size_t at = 0; (at = text.find('$', at)) != std::string::npos;) {
            size_t end = at + 1;
            while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
            const std::string handle = Handle(text.substr(at + 1, end - at - 1));
            text.replace(at, end - at, handle);
            at += handle.size();
        }
        Log.clear();
        const fs::path file = Dir / "script.xml";
        std::ofstream(file) << text;
        const auto failed = LoadAndRun(file.string(), Dir.string());
        loaderparts::KeepInformation(Log);
        return loaderparts::Messages(failed.get());
    }
};

std::string Report(const std::string& Text, const std::string& Condition = "")
{
    return "<r:Reporter.Information Text=\"'" + Text + "'\"" +
           (Condition.empty() ? "" : " Condition=\"" + Condition + "\"") + "/>";
}

// One pass: MatchWindow elements, then an AfterIteration that ends it.
std::string OnePass(const std::string& MatchWindows, const std::string& Attributes = "")
{
    return "<u:WindowIteration " + Attributes + ">" + MatchWindows +
           "<u:Otherwise/><u:AfterIteration>" + Report("pass") + "<Break/></u:AfterIteration></u:WindowIteration>";
}

std::string Match(const std::string& Window, const std::string& Block, const std::string& Attributes = "")
{
    return "<u:MatchWindow " + Attributes + ">" + Window + "<u:Block>" + Block + "</u:Block></u:MatchWindow>";
}

TWindowSpec Parent(const std::string& Name, std::vector<TWindowSpec> Children)
{
    TWindowSpec spec{"main", Name};
    // Created in reverse: the walk meets them top first, in the order given.
    std::reverse(Children.begin(), Children.end());
    spec.Children = std::move(Children);
    return spec;
}

TEST_F(WindowCommands, MatchesChildPatternsInOrder)
{
    Windows({Parent("C1", {{"p0", "c1a"}, {"p2", "c1b"}}), Parent("C2", {{"p2", "c2a"}}), Parent("C3", {{"p1", "c3a"}}),
             Parent("C4", {{"p2", "c4a"}}), TWindowSpec{"MAIN", "C5"}});
    const std::string p0 = "<u:Window WindowClassMask='p0' WindowsHandle='P0'/>";
    const std::string p1opt = "<u:Window WindowClassMask='p1' Required='false'/>";
    const std::string p2 = "<u:Window WindowClassMask='p2' WindowsHandle='P2'/>";
    const struct {
        const char* Window;
        std::string Children;
        const char* RootMask;
        bool Matches;
    } cases[] = {
        {"C1", p0 + p1opt + p2, "main", true},
        {"C2", p0 + p1opt + p2, "main", false},   // P0 stays open and is required
        {"C3", p0 + "<u:Window WindowClassMask='p1'/>", "main", true},   // a match at I + 1 passes P0
        {"C4", "<u:Window WindowClassMask='p0' Required='false'/>" + p1opt + p2, "main", false},
        {"C5", "", "main", false},   // masks are case-sensitive
        {"C5", "", "MAIN", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Window);
        const std::string root = "<u:Window WindowClassMask='" + std::string(c.RootMask) + "' WindowTextMask='" +
                                 c.Window + "' WindowsHandle='R'>" + c.Children + "</u:Window>";
        std::string block = Report("matched", "R = $" + std::string(c.Window));
        if (std::string(c.Window) == "C1")
            block += Report("children", "(P0 = $c1a) and (P2 = $c1b)");
        EXPECT_EQ(Run("", OnePass(Match(root, block + "<Break/>"))), "");
        EXPECT_EQ(Log, c.Matches ? (std::string(c.Window) == "C1" ? TRecords{"matched", "children"} : TRecords{"matched"})
                                 : TRecords{"pass"});
    }
}

TEST_F(WindowCommands, MatchesATitleInCompoundText)
{
    // "probe ünïcödé – 東京" as xterm sets it: WM_NAME alone, in COMPOUND_TEXT.
    TWindowSpec xterm{"XTerm", "Probe"};
    xterm.CompoundName = "probe \xfcn\xef" "c\xf6" "d\xe9 \x1b%G\xe2\x80\x93\x1b%@ \x1b$(BEl5~";
    Windows({xterm});
    const std::string title = "probe \xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac";
    const std::string window = "<u:Window WindowClassMask='XTerm' WindowTextMask='probe * \xe2\x80\x93 "
                               "\xe6\x9d\xb1\xe4\xba\xac' WindowsHandle='W'/>";
    EXPECT_EQ(Run("", OnePass(Match(window, Report("matched", "(W = $Probe) and (WindowText(W) = '" + title + "')") +
                                                "<Break/>"))),
              "");
    EXPECT_EQ(Log, TRecords{"matched"});
}

TEST_F(WindowCommands, SkipChildrenLeavesTheChildFunctionsWithoutValue)
{
    Windows({Parent("S", {{"p0", "s1"}})});
    const std::string root = "<u:Window WindowTextMask='S' SkipChildren='true' WindowsHandle='R'>"
                             "<u:Window WindowClassMask='nothing' WindowsHandle='C'/></u:Window>";
    EXPECT_EQ(Run("", OnePass(Match(root, Report("matched", "R = $S") + "<Break/>"))), "");
    EXPECT_EQ(Log, TRecords{"matched"});
    EXPECT_NE(Run("", OnePass(Match(root, Report("child", "C = 0") + "<Break/>"))), "");
}

TEST_F(WindowCommands, RunsEveryMatchingBlockInOrderAndEndsOnBreak)
{
    Windows({TWindowSpec{"c", "Flow"}});
    const std::string flow = "<u:Window WindowTextMask='Flow'/>";
    // Continue in the first block goes on with the second MatchWindow.
    EXPECT_EQ(Run("", OnePass(Match(flow, Report("first") + "<Continue/>" + Report("not reached")) +
                              Match(flow, Report("second") + "<Break/>"))),
              "");
    EXPECT_EQ(Log, (TRecords{"first", "second"}));
    // Break in AfterIteration ends after the pass.
    EXPECT_EQ(Run("", OnePass(Match("<u:Window WindowTextMask='nothing at all'/>", Report("matched")))), "");
    EXPECT_EQ(Log, TRecords{"pass"});
    // MatchWindow elements alone, or followed by plain commands, are a WindowIteration too.
    EXPECT_EQ(Run("", "<u:WindowIteration>" + Match(flow, Report("alone") + "<Break/>") + "</u:WindowIteration>"), "");
    EXPECT_EQ(Log, TRecords{"alone"});
    EXPECT_EQ(Run("", "<u:WindowIteration>" + Match(flow, Report("with") + "<Break/>") + Report("after") +
                          "</u:WindowIteration>"),
              "");
    EXPECT_EQ(Log, (TRecords{"with", "after"}));
}

TEST_F(WindowCommands, ConditionsMustBeBoolean)
{
    Windows({TWindowSpec{"c", "Flow"}});
    const std::string declarations = "<Variables><Variable Identifier='V' Type='Variant'/></Variables>";
    const std::string flow = "<u:Window WindowTextMask='Flow'/>";
    EXPECT_EQ(Run(declarations, OnePass(Match(flow, "<Break/>", "Condition='V'"))), "Invalid condition");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    EXPECT_EQ(Run(declarations, OnePass(Match(flow, "<Break/>", "AfterMatchCondition='V'"))),
              "Invalid aftermatch condition");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the variable is empty");
    // The after-match condition sees the pattern's function.
    EXPECT_EQ(Run("", OnePass(Match("<u:Window WindowTextMask='Flow' WindowsHandle='W'/>", Report("after") + "<Break/>",
                                    "AfterMatchCondition='W = $Flow'"))),
              "");
    EXPECT_EQ(Log, TRecords{"after"});
}

TEST_F(WindowCommands, AnIterationRunAgainFromItsBlockLeavesTheOuterOneIntact)
{
    Windows({TWindowSpec{"c", "FlowA"}, TWindowSpec{"c", "FlowB"}});
    const std::string declarations =
        "<Variables><Variable Identifier='Level' Type='Integer' Init='0'/></Variables>"
        "<Procedures><ProcedureHeader Identifier='P'/><Implementation Identifier='P'><Block>"
        "<Execute Statement='Level := Level + 1'/>"
        "<u:WindowIteration WindowText='T' FilterShowingOnly='Level = 1'>" +
        Match("<u:Window WindowTextMask='Flow*' WindowsHandle='W'/>",
              "<Execute Statement='P' Condition='Level = 1'/>" + Report("A", "W = $FlowA") +
                  Report("B", "W = $FlowB") + "<Break/>",
              "Condition=\"((Level = 1) and (T = 'FlowA')) or ((Level = 2) and (T = 'FlowB'))\"") +
        "</u:WindowIteration><Execute Statement='Level := Level - 1'/></Block></Implementation></Procedures>";
    EXPECT_EQ(Run(declarations, "<Execute Statement='P'/>"), "");
    EXPECT_EQ(Log, (TRecords{"B", "A"}));
}

TEST_F(WindowCommands, FiltersSkipWindowsBeforeAnyLocalIsSet)
{
    TWindowSpec hidden{"c", "HiddenTop", false};
    TWindowSpec foreign{"c", "Foreign", true, 4242};
    Windows({hidden, foreign});
    const std::string seen = "<u:WindowIteration WindowText='T' ProcessID='P' Handle='H' %s>" +
                             Match("<u:Window WindowTextMask='no such window'/>", "") + "<u:Otherwise>" +
                             Report("hidden", "T = 'HiddenTop'") + Report("foreign", "(P = 4242) and (H = $Foreign)") +
                             "</u:Otherwise><u:AfterIteration><Break/></u:AfterIteration></u:WindowIteration>";
    const auto with = [&](const std::string& Filter) {
        std::string s = seen;
        return s.replace(s.find("%s"), 2, Filter);
    };
    EXPECT_EQ(Run("", with("")), "");
    EXPECT_EQ(Log, (TRecords{"foreign", "hidden"}));
    EXPECT_EQ(Run("", with("FilterShowingOnly='True'")), "");
    EXPECT_EQ(Log, TRecords{"foreign"});
    // No window of another process is active: they are passed over without an error.
    EXPECT_EQ(Run("", with("FilterActiveOnly='True'")), "");
    EXPECT_EQ(Log, TRecords{});
    EXPECT_EQ(Run("", with("FilterThreadID='4242'")), "");
    EXPECT_EQ(Log, TRecords{"foreign"});
}

TEST_F(WindowCommands, TheTreeListsVisibleDescendantsUnderEveryVisibleAncestor)
{
    TWindowSpec root = Parent("Tree", {{"hidden", "h", false}, {"child", "c"}});
    root.Children[1].Children = {TWindowSpec{"under-hidden", "uh"}};   // the walk meets "h" first
    root.Children[0].Children = {TWindowSpec{"grandchild", "g"}};
    Windows({root});
    const std::string declarations = "<Variables><Variable Identifier='X' Type='string'/></Variables>";
    EXPECT_EQ(Run(declarations, "<u:ReportWindowTree Handle='$Tree' Output='X'/>"
                                "<r:Reporter.Information Text='X'/>"),
              "");
    const std::string ns = "xmlns=\"urn:schemas-qel-quorling-simulateuserinput\"";
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0], "<Window " + ns +
                          " WindowClassMask=\"main\" WindowTextMask=\"Tree\">"
                          "<Window WindowClassMask=\"under^-hidden\" WindowTextMask=\"uh\"/>"
                          "<Window WindowClassMask=\"child\" WindowTextMask=\"c\">"
                          "<Window WindowClassMask=\"grandchild\" WindowTextMask=\"g\"/></Window>"
                          "<Window WindowClassMask=\"grandchild\" WindowTextMask=\"g\"/></Window>");
}

TEST_F(WindowCommands, ATreeBeyondAMillionRecordsIsRefused)
{
    // A chain of 24 windows: every window stands under each of its
    // ancestors, some 2^24 records.
    TWindowSpec chain{"link", "Chain"};
    TWindowSpec* last = &chain;
    for (int i = 0; i < 24; ++i) {
        last->Children = {TWindowSpec{"link", "link" + std::to_string(i)}};
        last = &last->Children[0];
    }
    Windows({chain});
    const std::string declarations = "<Variables><Variable Identifier='X' Type='string'/></Variables>";
    const std::string message = Run(declarations, "<u:ReportWindowTree Handle='$Chain' Output='X'/>");
    EXPECT_NE(message.find("Code: 8."), std::string::npos) << message;
}

TEST_F(WindowCommands, ReportsAWindowWithItsMaskEscapesAndHandle)
{
    Windows({TWindowSpec{"my-class*", "a(b)"}});
    const std::string declarations = "<Variables><Variable Identifier='X' Type='string'/></Variables>";
    EXPECT_EQ(Run(declarations, "<u:ReportWindowTree Handle='$ab' Output='X'/><r:Reporter.Information Text='X'/>"
                                "<u:ReportWindowTree Handle='$ab' ReportHandle='True' Output='X'/>"
                                "<r:Reporter.Information Text='X'/>"),
              "");
    const std::string start = "<Window xmlns=\"urn:schemas-qel-quorling-simulateuserinput\" "
                              "WindowClassMask=\"my^-class^*\" WindowTextMask=\"a^(b^)\"";
    char hex[32];
    snprintf(hex, sizeof hex, "%lX", Client->Window("a(b)"));
    EXPECT_EQ(Log, (TRecords{start + "/>", start + " Handle=\"" + hex + "\"/>"}));
}

TEST_F(WindowCommands, WaitsReadTheirTimeAndEndWhenTheWindowCloses)
{
    for (const char* time : {"-1", "4294967296"}) {
        EXPECT_EQ(Run("", "<u:Wait Time='" + std::string(time) + "'/>"), "TWaitProcessItem: error acquiring Time");
        EXPECT_EQ(TestSupport::LastCause(), std::string(time) + " is outside 0..4294967295");
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("", "<u:Wait Time='0'/>"), "");
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        State->Close();
    });
    EXPECT_EQ(Run("", "<u:Wait Time='4294967295'/>" + Report("ended")), "");
    closer.join();
    EXPECT_EQ(Log, TRecords{"ended"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(WindowCommands, WaitForIdleTimeOutEndsWhenTheProcessShowsAWindow)
{
    namespace Os = Platform::Os;
    // A handle that is no process.
    EXPECT_NE(Run("", "<u:WaitForIdleTimeOut Handle='12345' Time='100'/>").find("Code: 6."), std::string::npos);
    // Measured from before the child started: the late one counts its time
    // from its own start.
    const auto waitFor = [&](std::chrono::steady_clock::time_point start, pid_t Child, const std::string& Time,
                             bool Shows = false) {
        Os::THandleGuard process(Os::OpenProcess(Child));
        EXPECT_NE(process.Get(), 0);
        EXPECT_EQ(Run("", "<u:WaitForIdleTimeOut Handle='" + std::to_string(process.Get()) + "' Time='" + Time + "'/>"),
                  "");
        // Still running: the wait did not end by the process's end.
        uint32_t code = 0;
        EXPECT_EQ(Os::GetExitCodeProcess(process.Get(), code), Os::TExitCodeStatus::ecCode);
        EXPECT_EQ(code, Os::STILL_ACTIVE);
        EXPECT_EQ(Platform::X11::ProcessShowsWindow(uint32_t(Child)), Shows);
        kill(Child, SIGTERM);
        return std::chrono::steady_clock::now() - start;
    };
    const auto lateStart = std::chrono::steady_clock::now();
    const pid_t late = StartChild("400");
    ASSERT_NE(late, 0);
    // A limit far above the window's start, so that a loaded machine still
    // ends the wait by the window, not by the time.
    const auto shown = waitFor(lateStart, late, "300000", true);
    EXPECT_GE(shown, std::chrono::milliseconds(400));
    EXPECT_LT(shown, std::chrono::seconds(240));
    // A process that shows no window: the time passes without an error.
    const auto timedOut = waitFor(std::chrono::steady_clock::now(), StartChild(nullptr), "300");
    EXPECT_GE(timedOut, std::chrono::milliseconds(300));
    EXPECT_LT(timedOut, std::chrono::seconds(60));
    // Without a limit it ends when the window closes.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        State->Close();
    });
    const auto closed = waitFor(std::chrono::steady_clock::now(), StartChild(nullptr), "4294967295");
    closer.join();
    EXPECT_LT(closed, std::chrono::seconds(15));
}

TEST_F(WindowCommands, WaitForWindowAnswersFalseForNoWindowAndASilentOne)
{
    TWindowSpec silent{"c", "Silent", true, -2, false, true, false};
    TWindowSpec answers{"c", "Answers", true, -2, false, true, true};
    Windows({silent, answers});
    const std::string declarations = "<Variables><Variable Identifier='B' Type='Boolean' Init='True'/></Variables>";
    const auto answer = [&](const std::string& Handle, const std::string& Timeout) {
        const std::string message = Run(declarations, "<u:WaitForWindow Handle='" + Handle + "' Timeout='" + Timeout +
                                                          "' Output='B'/>" + Report("yes", "B") + Report("no", "not B"));
        EXPECT_EQ(message, "");
        return Log;
    };
    EXPECT_EQ(answer("12345", "100"), TRecords{"no"});
    EXPECT_EQ(answer("$Silent", "200"), TRecords{"no"});
    EXPECT_EQ(answer("$Answers", "5000"), TRecords{"yes"});
    EXPECT_EQ(Run(declarations, "<u:WaitForWindow Handle='1' Timeout='-1' Output='B'/>"),
              "TWaitForWindowProcessItem: error acquiring Ttimeout");
    EXPECT_EQ(TestSupport::LastCause(), "-1 is outside 0..4294967295");
}

TEST_F(WindowCommands, CopiesToTheClipboardAndPastesIntoAWindow)
{
    Windows({TWindowSpec{"c", "Target"}});
    TestSupport::TXTestClient reader(std::getenv("DISPLAY"), 300, 300, 20, 20);
    const std::string declarations = "<Variables><Variable Identifier='S' Type='Cardinal'/>"
                                     "<Variable Identifier='B' Type='Boolean'/></Variables>";
    EXPECT_EQ(Run(declarations, "<u:CopyTextToClipboard Text=\"''\" Sequence='S'/>"
                                "<r:Reporter.Information Text=\"Format('%d', S)\"/>"),
              "");
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0], std::to_string(Platform::X11::UserInput().GetClipboardSequenceNumber()));
    EXPECT_EQ(reader.Clipboard(), "");
    EXPECT_EQ(Run(declarations, "<u:PasteToWindow Text=\"'from the script'\" Handle='$Target' Timeout='1000' "
                                "Output='B'/>" + Report("pasted", "B")),
              "");
    EXPECT_EQ(Log, TRecords{"pasted"});
    EXPECT_EQ(Client->Pasted(1), TRecords{"from the script"});
}

TEST_F(WindowCommands, EachPasteDeliversItsOwnTextAndOneNobodyTakesFails)
{
    // The target asks for the text a while after the keys, as a busy program does.
    TWindowSpec slow{"c", "Slow"};
    slow.PasteDelayMs = 300;
    TWindowSpec deaf{"c", "Deaf"};
    deaf.Pastes = false;
    Windows({slow, deaf});
    const std::string declarations = "<Variables><Variable Identifier='B' Type='Boolean'/>"
                                     "<Variable Identifier='K' Type='TObject'/></Variables>";
    // CtrlV pastes where the focus is.
    EXPECT_EQ(Run(declarations, "<u:SetForegroundWindow Handle='$Slow'/><u:CtrlV Text=\"'one'\"/>"
                                "<u:CreateBuffer Identifier='K'/><u:CtrlV BO='K' Text=\"'two'\"/>"
                                "<u:SendBuffer BO='K'/><Execute Statement='K.Free'/>"
                                "<u:PasteToWindow Text=\"'three'\" Handle='$Slow' Timeout='30000' Output='B'/>" +
                                    Report("pasted", "B") + "<u:CtrlV Text=\"'four'\"/>"),
              "");
    EXPECT_EQ(Log, TRecords{"pasted"});
    EXPECT_EQ(Client->Pasted(4), (TRecords{"one", "two", "three", "four"}));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(declarations, "<u:PasteToWindow Text=\"'lost'\" Handle='$Deaf' Timeout='300' Output='B'/>" +
                                    Report("not pasted", "not B")),
              "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Log, TRecords{"not pasted"});
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_EQ(Client->Pasted(0).size(), 4u);
}

// What the issue asks of a script, with and without a window manager.
class WindowScript : public WindowCommands, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowScript, FindsMatchesPastesActivatesAndReports)
{
    // The manager runs on a server of its own, which the run uses.
    std::unique_ptr<TestSupport::TXvfb> own;
    std::unique_ptr<TestSupport::TDisplayVariable> ownDisplay;
    std::unique_ptr<TestSupport::TOpenbox> openbox;
    if (GetParam()) {
        own = std::make_unique<TestSupport::TXvfb>();
        ASSERT_FALSE(own->Display().empty()) << own->Failure();
        ownDisplay = std::make_unique<TestSupport::TDisplayVariable>(own->Display());
        openbox = std::make_unique<TestSupport::TOpenbox>(own->Display());
        ASSERT_TRUE(openbox->Ready()) << "openbox did not manage a window";
    }
    // The client goes before its server.
    struct TClientFirst {
        std::unique_ptr<TestSupport::TWindowClient>& Client;
        ~TClientFirst() { Client.reset(); }
    } clientFirst{Client};
    TWindowSpec app = Parent("Editor - notes.txt", {{"toolbar", "tools"}, {"edit", "text"}});
    Windows({app, TWindowSpec{"main", "Other"}});
    const std::string declarations = "<Variables><Variable Identifier='X' Type='string'/>"
                                     "<Variable Identifier='B' Type='Boolean'/></Variables>";
    const std::string root = "<u:Window WindowClassMask='ma*' WindowTextMask='Editor - *' WindowsHandle='App'>"
                             "<u:Window WindowClassMask='toolbar'/><u:Window WindowClassMask='edit' "
                             "WindowsHandle='Edit'/></u:Window>";
    const std::string block = Report("found", "(App = $Editor) and (Edit = $text)") +
                              "<u:PasteToWindow Text=\"'typed'\" Handle='Edit' Timeout='1000' Output='B'/>"
                              "<u:SetForegroundWindow Handle='App'/><u:Beep/>"
                              "<u:ReportWindowTree Handle='App' Output='X'/><Break/>";
    EXPECT_EQ(Run(declarations, OnePass(Match(root, block)) + "<r:Reporter.Information Text='X'/>"), "");
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_EQ(Log[0], "found");
    EXPECT_NE(Log[1].find("WindowTextMask=\"Editor ^- notes.txt\""), std::string::npos) << Log[1];
    EXPECT_EQ(Client->Pasted(1), TRecords{"typed"});
    if (GetParam()) {
        const uint64_t editor = Client->Window("Editor - notes.txt");
        uint64_t active = 0;
        TestSupport::Eventually([&] { return (active = Platform::X11::ActiveWindow(uint32_t(getpid()))) == editor; });
        EXPECT_EQ(active, editor);
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutManager, WindowScript, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Openbox" : "NoManager"; });

}  // namespace
