// The main form: report pages per target, automatic saving with its file
// names and directory, saving by hand, action enabling per run state, and
// exceptions of an unattended run.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include "Loomhall/MainForm.h"
#include "Loomhall/ReportFiles.h"
#include "Loomhall/ReportPage.h"
#include "QtTestApp.h"
#include "Quorl/EngineFakes.h"
#include "support/Raised.h"
#include "support/ReadFile.h"

using namespace Loomhall;
using Rtl::IPtr;
using Rtl::UnicodeString;
using qttest::Q;
namespace fs = std::filesystem;

namespace {

// Registers each identifier and description pair in order, so a target's position in the list is
// its index in the reporter and on the tabs. CheckDefaultTarget comes after the registrations:
// with an empty list the tests below find one target, described as "Standard".
IPtr<Quorl::TReportTargetManager> Targets(std::initializer_list<std::pair<UnicodeString, UnicodeString>> Named)
{
    IPtr<Quorl::TReportTargetManager> manager(new Quorl::TReportTargetManager(nullptr));
    for (auto& [identifier, description] : Named) manager->RegisterTarget(identifier, description);
    manager->CheckDefaultTarget();
    return manager;
}

// The form takes the interface, the helpers hold the concrete manager. Both pointers refer to one
// object, which works only with a reference count kept in the object itself.
IPtr<Quorl::IReportTargets> AsTargets(const IPtr<Quorl::TReportTargetManager>& M)
{
    return IPtr<Quorl::IReportTargets>(static_cast<Quorl::IReportTargets*>(M.get()));
}

using TestSupport::ReadFile;

// Each test gets a new form and a folder path of its own process, so that test programs running
// side by side do not share files. SetUp only clears the path: a test that needs the folder
// creates it, or has the form create it.
class MainForm : public testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is constructed, so this comes
        // before the form.
        qttest::App();
        Form = std::make_unique<TfrmMain>();
        Dir = fs::temp_directory_path() / ("tl-mainform-" + std::to_string(::getpid()));
        fs::remove_all(Dir);
    }
    void TearDown() override
    {
        Form.reset();
        fs::remove_all(Dir);
    }
    // A run of the reporter: each target gets its lines.
    void Report(const std::vector<std::vector<UnicodeString>>& LinesPerTarget)
    {
        // The outer index is the target, the inner vector its lines. A target past the end of the
        // vector gets no lines but still takes part in the run, so its page ends up empty.
        auto& reporter = Form->MultiTargetReporter();
        reporter.BeginReport();
        for (size_t t = 0; t < LinesPerTarget.size(); ++t)
            for (auto& line : LinesPerTarget[t]) reporter.Information(int32_t(t), line, Utils::TMarkupKind::mkNormal);
        reporter.EndReport();
        // No event loop runs here, so posted events are delivered by hand; the direct refresh
        // after them brings the pages up to date before the caller looks at them.
        QCoreApplication::sendPostedEvents();
        reporter.HandleRefreshMessage();
    }

    std::unique_ptr<TfrmMain> Form;
    fs::path Dir;
};

}  // namespace

TEST_F(MainForm, ThreeTargetsGetThreeTabsOneTargetAnUntabbedPage)
{
    Form->CreateReportPages(AsTargets(Targets({{u"a", u"Alpha"}, {u"b", u"Beta"}, {u"c", u"Gamma"}})));
    ASSERT_EQ(Form->pcReport->count(), 3);
    EXPECT_EQ(Form->pcReport->tabText(0), "Alpha");
    EXPECT_EQ(Form->pcReport->tabText(2), "Gamma");
    EXPECT_FALSE(Form->pcReport->tabBar()->isHidden());
    EXPECT_EQ(Form->pcReport->currentIndex(), 0);
    EXPECT_EQ(Form->MultiTargetReporter().Count(), 3);

    // Creating pages again replaces the old ones: the count goes from three to one, not to four.
    Form->CreateReportPages(AsTargets(Targets({})));
    ASSERT_EQ(Form->pcReport->count(), 1);
    EXPECT_EQ(Form->pcReport->tabText(0), "Standard");
    EXPECT_TRUE(Form->pcReport->tabBar()->isHidden());
    EXPECT_EQ(Form->MultiTargetReporter().Count(), 1);
}

TEST_F(MainForm, PagesShowTheReportedLinesAndClearAtTheNextRun)
{
    Form->CreateReportPages(AsTargets(Targets({{u"a", u"Alpha"}, {u"b", u"Beta"}})));
    Report({{u"one", u"two"}, {u"other"}});
    EXPECT_EQ(Form->ReportPage(0)->toPlainText(), "one\ntwo");
    EXPECT_EQ(Form->ReportPage(1)->toPlainText(), "other");
    // Only target 0 reports this time. Its empty first line must survive as a blank line, and page
    // 1 must lose "other" although nothing is written to it.
    Report({{u"", u"three"}});
    EXPECT_EQ(Form->ReportPage(0)->toPlainText(), "\nthree");
    EXPECT_EQ(Form->ReportPage(1)->toPlainText(), "");
}

TEST_F(MainForm, AutomaticSavingCreatesTheDirectoryAndWritesStandardRtf)
{
    // A process block that does nothing stands for the loaded program.
    Form->SetProcessBlock(enginefakes::Do([] {}));
    Form->CreateReportPages(AsTargets(Targets({})));
    Report({{u"saved line"}});
    // SetUp removed Dir, so none of the three levels exists and saving has to create them all.
    Form->edReportPath->setText(QString::fromStdString((Dir / "deeper" / "reports").string()));
    Form->SaveReports(true);
    const fs::path file = Dir / "deeper" / "reports" / "Standard.rtf";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadFile(file), Form->MultiTargetReporter().GetBuffer(0)->ReportRTF());
    EXPECT_NE(ReadFile(file).find("saved line"), std::string::npos);

    // An existing file is replaced.
    Report({{u"second run"}});
    Form->SaveReports(true);
    // The first run's text would still be found here if saving appended to the file.
    EXPECT_EQ(ReadFile(file).find("saved line"), std::string::npos);
}

TEST_F(MainForm, AutomaticSavingWithoutDirectoryIsAnErrorNotTheRoot)
{
    Form->SetProcessBlock(enginefakes::Do([] {}));
    Form->CreateReportPages(AsTargets(Targets({})));
    // An empty directory joined to the file name with a slash would give "/Standard.rtf". The
    // message is compared as well as the file's absence, because a user without rights to the root
    // would leave no file there either.
    Form->edReportPath->clear();
    EXPECT_EQ(TestSupport::RaisedMessage([&] { Form->SaveReports(true); }), SNoReportDirectory);
    EXPECT_FALSE(fs::exists("/Standard.rtf"));
}

TEST_F(MainForm, ReportFileNamesStayInsideTheDirectoryAndAreUnique)
{
    auto names = [](std::initializer_list<std::pair<UnicodeString, UnicodeString>> Named) {
        // The local keeps the manager alive while ReportFileNames works on a reference to it.
        auto targets = Targets(Named);
        return ReportFileNames(*targets);
    };
    using V = std::vector<UnicodeString>;
    EXPECT_EQ(names({}), V{u"Standard.rtf"});
    EXPECT_EQ(names({{u"a", u"Daily run"}, {u"b", u"Errors"}}), (V{u"Daily run.rtf", u"Errors.rtf"}));
    // Separators of both kinds become underscores, and a leading ".." shrinks to one: "../etc/x"
    // gives "_" for the dots, "_" for the slash, then "etc_x".
    EXPECT_EQ(names({{u"a", u"../etc/x"}, {u"b", u"a\\b"}}), (V{u"__etc_x.rtf", u"a_b.rtf"}));
    // The first holder of a name keeps it plain; later ones add their identifier in parentheses,
    // which tells targets of the same description apart.
    EXPECT_EQ(names({{u"a", u"Same"}, {u"b", u"Same"}, {u"c", u"Same"}}),
              (V{u"Same.rtf", u"Same (b).rtf", u"Same (c).rtf"}));
    // Two descriptions that clean to the same name.
    EXPECT_EQ(names({{u"a", u"x/y"}, {u"b", u"x_y"}}), (V{u"x_y.rtf", u"x_y (b).rtf"}));
    // An empty description and ".." both come to "_", so the second also needs its identifier.
    EXPECT_EQ(names({{u"a", u""}, {u"b", u".."}}), (V{u"_.rtf", u"_ (b).rtf"}));
    EXPECT_EQ(names({{u"a", u"tab\there\nand\x7F"}}), V{u"tab_here_and_.rtf"});
    // C1 controls, line and paragraph separators and bidirectional controls too.
    EXPECT_EQ(names({{u"a", u"c1\u0085\u009F sep\u2028\u2029 bidi\u202E\u202A\u2066\u2069 ok\u00A0\u00E9\u200B"}}),
              V{u"c1__ sep__ bidi____ ok\u00A0\u00E9\u200B.rtf"});
    // Too long for a folder: whole characters up to 255 bytes with the extension.
    const UnicodeString longName(300, u'L'), wide(200, u'\u00E9');
    // The extension takes 4 of the 255 bytes, leaving 251. The suffix " (b)" takes 4 more, so the
    // text is cut to 247 and the suffix stays whole. The wide letter has 2 bytes in UTF-8: 125 of
    // them make 250, and one more would pass 251.
    EXPECT_EQ(names({{u"a", longName}, {u"b", longName}, {u"c", wide}}),
              (V{UnicodeString(251, u'L') + u".rtf", UnicodeString(247, u'L') + u" (b).rtf", UnicodeString(125, u'\u00E9') + u".rtf"}));
}

TEST_F(MainForm, ActionsFollowTheRunState)
{
    // Load is the expected state of both loading actions, Modes that of the three mode check
    // boxes. "running" and "terminated" share one execute state and differ only in the abort
    // request, which disables terminating a second time.
    struct TCase {
        const char* Name;
        bool Loaded;
        const char* File;
        TExecuteState State;
        bool AbortRequested;
        bool Load, Execute, Terminate, Modes;
        const char* ExecuteCaption;
    } cases[] = {
        {"nothing", false, "", TExecuteState::esStop, false, false, false, false, true, "Execute"},
        {"file named", false, "p.xml", TExecuteState::esStop, false, true, false, false, true, "Execute"},
        {"loaded", true, "p.xml", TExecuteState::esStop, false, true, true, false, true, "Execute"},
        {"running", true, "p.xml", TExecuteState::esRunning, false, false, false, true, false, "Busy"},
        {"terminated", true, "p.xml", TExecuteState::esRunning, true, false, false, false, false, "Busy"},
        {"paused", true, "p.xml", TExecuteState::esPaused, false, false, true, true, false, "Resume"},
        {"resumed", true, "p.xml", TExecuteState::esUnPaused, false, false, false, true, false, "Busy"},
    };
    for (const TCase& c : cases) {
        // A new form for each case, so that no loaded program or abort request carries over from
        // the row before.
        Form = std::make_unique<TfrmMain>();
        Form->edFilename->setText(QString::fromLatin1(c.File));
        if (c.Loaded) Form->SetProcessBlock(enginefakes::Do([] {}));
        Form->SetExecuteState(c.State);
        // Triggered after the state is set, since terminating is enabled only while a run is going
        // on or paused.
        if (c.AbortRequested) Form->actStopExecution->trigger();
        EXPECT_EQ(Form->actLoad->isEnabled(), c.Load) << c.Name;
        EXPECT_EQ(Form->actLoadAndExecute->isEnabled(), c.Load) << c.Name;
        EXPECT_EQ(Form->actExecute->isEnabled(), c.Execute) << c.Name;
        EXPECT_EQ(Form->actStopExecution->isEnabled(), c.Terminate) << c.Name;
        EXPECT_EQ(Form->chDebuggingMode->isEnabled(), c.Modes) << c.Name;
        EXPECT_EQ(Form->chSimulateMode->isEnabled(), c.Modes) << c.Name;
        EXPECT_EQ(Form->chVerbose->isEnabled(), c.Modes) << c.Name;
        EXPECT_EQ(Form->actExecute->text(), c.ExecuteCaption) << c.Name;
        EXPECT_EQ(Form->AbortRequested(), c.AbortRequested) << c.Name;
    }
}

TEST_F(MainForm, SavingIsEnabledOnlyWithReportTargets)
{
    EXPECT_FALSE(Form->actSaveReports->isEnabled());
    EXPECT_FALSE(Form->actSaveReport->isEnabled());
    // No program is loaded here: the default target alone is enough to enable both actions.
    Form->CreateReportPages(AsTargets(Targets({})));
    EXPECT_TRUE(Form->actSaveReports->isEnabled());
    EXPECT_TRUE(Form->actSaveReport->isEnabled());
}

TEST_F(MainForm, ResumeSignalsTheUnpauseEventAndTerminateTheAbortEvent)
{
    Form->SetProcessBlock(enginefakes::Do([] {}));
    Form->SetExecuteState(TExecuteState::esPaused);
    Form->actExecute->trigger();
    // A wait of 0 only polls: a timeout means the event is not set. Resuming must leave the abort
    // event alone.
    EXPECT_EQ(Form->UnPauseEvent().WaitFor(0), Rtl::TWaitResult::wrSignaled);
    EXPECT_EQ(Form->AbortEvent().WaitFor(0), Rtl::TWaitResult::wrTimeout);
    Form->actStopExecution->trigger();
    EXPECT_EQ(Form->AbortEvent().WaitFor(0), Rtl::TWaitResult::wrSignaled);
    // The state changes only when the engine reports it.
    EXPECT_EQ(Form->ExecuteState(), TExecuteState::esPaused);
}

TEST_F(MainForm, ExecutingWithoutAProgramIsNoProcess)
{
    // Called directly, because the execute action is disabled while nothing is loaded.
    EXPECT_EQ(TestSupport::RaisedMessage([&] { Form->StartExecution(); }), SNoProcess);
}

TEST_F(MainForm, UnattendedExceptionsGoToStandardErrorWithExitStatusOne)
{
    Form->SetUnattended(true);
    Form->SetArguments({u"tessaloom", u"-NoSuchOption"});
    testing::internal::CaptureStderr();
    Form->show();   // the first showing reads the command line
    // Runs what the showing has queued, so that the error is written before the capture ends.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ECommandLine\n  Unknown option: NoSuchOption\n"), std::string::npos) << err;
    EXPECT_EQ(Form->ExitCode(), 1);
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(MainForm, CommandLineFileIsTakenIntoTheEditBox)
{
    Form->SetUnattended(true);
    Form->SetArguments({u"tessaloom", u"/tmp/none.xml", u"-ReportPath", u"out"});
    testing::internal::CaptureStderr();
    // FormShow is called directly, so the exception reaches the test instead of being reported as
    // in the test above.
    EXPECT_NE(TestSupport::Raised([&] { Form->FormShow(); }), nullptr);   // the file does not exist
    // Ends the capture; GoogleTest allows only one capture of standard error at a time.
    testing::internal::GetCapturedStderr();
    // The name stays in the box although loading failed, so loading can be tried again while
    // executing stays disabled.
    EXPECT_EQ(Form->edFilename->text(), "/tmp/none.xml");
    EXPECT_EQ(Form->Filename(), u"/tmp/none.xml");
    EXPECT_TRUE(Form->actLoad->isEnabled());
    EXPECT_FALSE(Form->actExecute->isEnabled());
}

TEST_F(MainForm, TitleCarriesTheFileVersionAndStatusGoesToPanelZero)
{
    EXPECT_TRUE(Form->windowTitle().startsWith("Tessaloom "));
    // A version of four parts has three dots; the numbers are left unchecked, so a new version
    // does not break the test.
    EXPECT_EQ(Form->windowTitle().count(u'.'), 3);
    Form->ShowStatus(u"Load time: 1.0000 msec", 0);
    Form->ShowStatus(u"ignored", 3);
    EXPECT_EQ(Form->StatusPanel0->text(), "Load time: 1.0000 msec");
    EXPECT_EQ(Form->PageControlMain->currentWidget(), Form->tabOutputReport);
    EXPECT_FALSE(Form->PageControlMain->isTabVisible(Form->PageControlMain->indexOf(Form->tabTasks)));
}

namespace {

// Answers the save dialogs the form opens while it lives, in turn: each
// answer is the file to save to, or empty to cancel; it notes where each
// dialog opened and the file it proposed.
class TSaveDialogAnswers {
public:
    // A modal dialog runs its own event loop inside the trigger call, and the timer fires in that
    // loop to answer it. Give one answer for each dialog: with none left, the dialog stays open
    // and the trigger does not return. The lambda holds this; FTimer is declared last and so
    // destroyed first, before the answers it reads.
    explicit TSaveDialogAnswers(std::vector<QString> Answers) : FAnswers(std::move(Answers))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || FAnswers.empty()) return;
            // Noted before the answer is given, since accepting another file changes the
            // selection.
            Opened.push_back(dialog->directory().absolutePath().toStdString());
            Proposed.push_back(dialog->selectedFiles().value(0).toStdString());
            const QString answer = FAnswers.front();
            FAnswers.erase(FAnswers.begin());
            if (answer.isEmpty()) {
                dialog->reject();
            } else {
                qttest::AcceptFile(dialog, answer);
            }
        });
        FTimer.start(20);
    }
    std::vector<std::string> Opened, Proposed;

private:
    std::vector<QString> FAnswers;
    QTimer FTimer;
};

}  // namespace

// By hand each report goes where its save dialog says: the dialog opens in
// the report directory (while that does not exist yet, in the nearest
// folder above it that does) and proposes the report's file name; a
// cancelled dialog saves nothing.
TEST_F(MainForm, SaveDialogsOpenInTheReportDirectory)
{
    const fs::path reports = Dir / "reports";
    fs::create_directories(reports);
    const std::string folder = reports.string();
    Form->SetProcessBlock(enginefakes::Do([] {}));
    Form->CreateReportPages(AsTargets(Targets({{u"a", u"Alpha"}, {u"b", u"Beta"}})));
    Report({{u"first page"}, {u"second page"}});

    // Neither "not" nor "yet" exists, so the dialog should climb two levels and open in reports.
    Form->edReportPath->setText(QString::fromStdString((reports / "not" / "yet").string()));
    // Saving one report takes the page shown, here Beta; saving all asks for each target in turn.
    Form->pcReport->setCurrentIndex(1);
    {
        TSaveDialogAnswers answers({QString::fromStdString(folder + "/Beta.rtf")});
        Form->actSaveReport->trigger();
        EXPECT_EQ(answers.Opened, std::vector<std::string>{folder});
        EXPECT_EQ(answers.Proposed, std::vector<std::string>{folder + "/Beta.rtf"});
    }
    EXPECT_EQ(ReadFile(reports / "Beta.rtf"), Form->MultiTargetReporter().GetBuffer(1)->ReportRTF());
    // Unlike automatic saving, saving by hand does not create the missing report directory.
    EXPECT_FALSE(fs::exists(reports / "not"));

    // A relative directory is taken from the current folder.
    const fs::path current = fs::current_path();
    // The current folder belongs to the whole process, so it is put back below. The checks in
    // between are EXPECTs, which go on after a failure and so cannot skip that.
    fs::current_path(Dir);
    Form->edReportPath->setText("reports");
    {
        // Alpha is saved under another name than proposed; the empty answer cancels Beta's dialog.
        TSaveDialogAnswers answers({QString::fromStdString(folder + "/first.rtf"), QString()});
        Form->actSaveReports->trigger();
        EXPECT_EQ(answers.Opened, (std::vector<std::string>{folder, folder}));
        EXPECT_EQ(answers.Proposed, (std::vector<std::string>{folder + "/Alpha.rtf", folder + "/Beta.rtf"}));
    }
    fs::current_path(current);
    EXPECT_EQ(ReadFile(reports / "first.rtf"), Form->MultiTargetReporter().GetBuffer(0)->ReportRTF());
    EXPECT_NE(ReadFile(reports / "first.rtf").find("first page"), std::string::npos);
    EXPECT_FALSE(fs::exists(reports / "Alpha.rtf"));
    // Beta.rtf from the first part and first.rtf from the second, nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(reports), fs::directory_iterator()), 2);
}
