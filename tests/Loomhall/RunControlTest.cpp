// Runs on the script thread under the main form and its session: the actions and captions
// while a real thread runs, pauses, resumes and is terminated; the script
// globals as scripts read them; the end of a run (automatic saving, an
// escaped exception, the failed tasks named, close, shutdown); and closing
// the window or running
// without display, which must never leave a wait hanging.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

#include "CodeEval/ExpressionInterfaces.h"
#include "IdentReg/IdentifierRegister.h"
#include "Loomhall/MainForm.h"
#include "Loomhall/ReportPage.h"
#include "Loomhall/ScriptGlobals.h"
#include "QtTestApp.h"
#include "Quorl/EngineFakes.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"
#include "Rtl/IniFiles.h"
#include "Rtl/StringList.h"
#include "Utils/SysUtils.h"
#include "Utils/VarRecConversions.h"
#include "support/Raised.h"
#include "support/ReadFile.h"

using namespace Loomhall;
using Rtl::IPtr;
using Rtl::UnicodeString;
namespace fs = std::filesystem;

namespace {

// Processes the GUI thread's events until Done holds; false after 20 seconds.
bool PumpUntil(const std::function<bool()>& Done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

IPtr<Quorl::IReportTargets> StandardTarget()
{
    IPtr<Quorl::TReportTargetManager> manager(new Quorl::TReportTargetManager(nullptr));
    manager->CheckDefaultTarget();
    return IPtr<Quorl::IReportTargets>(static_cast<Quorl::IReportTargets*>(manager.get()));
}

class TRecordingShutdown : public Utils::IShutdownBackend {
public:
    void Shutdown(const UnicodeString& Message, uint32_t Timeout, bool ForceAppsClosed) override
    {
        Calls.push_back({Message, Timeout, ForceAppsClosed});
    }
    struct TCall {
        UnicodeString Message;
        uint32_t Timeout;
        bool Force;
    };
    std::vector<TCall> Calls;
};

class RunControl : public testing::Test {
protected:
    void SetUp() override
    {
        qttest::App();
        Form = std::make_unique<TfrmMain>();
        Dir = fs::temp_directory_path() / ("tl-runcontrol-" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        Form->CreateReportPages(StandardTarget());
        Form->edReportPath->setText(QString::fromStdString(Dir.string()));
        Form->chAutoSave->setChecked(true);
    }
    void TearDown() override
    {
        Form.reset();
        fs::remove_all(Dir);
    }

    // A program: the steps run in order on the script thread.
    void Load(std::vector<std::function<void()>> Steps)
    {
        Form->SetProcessBlock(enginefakes::Do([Steps = std::move(Steps)] {
            for (auto& step : Steps) step();
        }));
    }
    // A real Pause command answering to the form.
    std::function<void()> Pause()
    {
        IPtr<Utils::IProcessItem> pause(new Quorl::ProcessItems::TPauseProcessItem(
            nullptr, IPtr<Quorl::ProcessItems::IProcessingStateControl>(&Form->Session()), nullptr));
        return [pause] { pause->Execute(); };
    }
    // Waits on the script thread until Terminate signals the abort event.
    std::function<void()> WaitForAbort()
    {
        return [this] { AbortSeen = Form->AbortEvent().WaitFor(20000) == Rtl::TWaitResult::wrSignaled; };
    }
    bool Stopped() { return Form->ExecuteState() == TExecuteState::esStop; }

    // A global as a script reads it: status and value as text.
    std::pair<Utils::TProviderResult, UnicodeString> Global(const UnicodeString& Name)
    {
        auto es = Form->GlobalIdentifierRegister().GetEvaluatedCode(Name, CodeEval::grExpression, CodeEval::esGetValue);
        Utils::TBoxedValue value{};
        const Utils::TProviderResult status = es->GetValueProvider(false, Utils::bxVariant)->GetValue(value);
        UnicodeString text;
        if (status == Utils::sOk) {
            if (value.VType == Utils::bxObject)
                text = value.VObject.Instance ? value.VObject.Instance->ClassName() : u"nil";
            else
                text = Utils::BoxedValueToText(value);
            Utils::ClearBoxedValue(value);
        }
        return {status, text};
    }

    std::unique_ptr<TfrmMain> Form;
    fs::path Dir;
    std::atomic<bool> AbortSeen{false};
};

}  // namespace

TEST_F(RunControl, PauseResumeAndTerminateChangeTheActionsAndCaptions)
{
    Load({Pause(), WaitForAbort()});
    Form->actExecute->trigger();
    EXPECT_EQ(Form->actExecute->text(), "Busy");
    EXPECT_FALSE(Form->actExecute->isEnabled());
    EXPECT_FALSE(Form->actLoad->isEnabled());
    EXPECT_FALSE(Form->chDebuggingMode->isEnabled());
    EXPECT_TRUE(Form->actStopExecution->isEnabled());

    ASSERT_TRUE(PumpUntil([&] { return Form->actExecute->text() == "Resume"; }));
    EXPECT_EQ(Form->ExecuteState(), TExecuteState::esPaused);
    EXPECT_TRUE(Form->actExecute->isEnabled());
    EXPECT_TRUE(Form->actStopExecution->isEnabled());

    Form->actExecute->trigger();   // Resume
    ASSERT_TRUE(PumpUntil([&] { return Form->ExecuteState() == TExecuteState::esRunning; }));
    ASSERT_TRUE(PumpUntil([&] { return Form->actExecute->text() == "Busy"; }));
    EXPECT_FALSE(Form->actExecute->isEnabled());

    Form->actStopExecution->trigger();
    EXPECT_FALSE(Form->actStopExecution->isEnabled());   // until the run ends
    EXPECT_TRUE(Form->AbortRequested());
    ASSERT_TRUE(PumpUntil([&] { return Stopped(); }));
    EXPECT_TRUE(AbortSeen);
    EXPECT_EQ(Form->actExecute->text(), "Execute");
    EXPECT_TRUE(Form->actExecute->isEnabled());
    EXPECT_FALSE(Form->actStopExecution->isEnabled());
    // An aborted run saves nothing automatically.
    EXPECT_FALSE(fs::exists(Dir / "Standard.rtf"));

    // The next run starts without the abort request.
    Load({[this] { AbortSeen = Form->Session().IsAbortRequested(); }});
    Form->actExecute->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Stopped(); }));
    EXPECT_FALSE(AbortSeen);
    EXPECT_TRUE(fs::exists(Dir / "Standard.rtf"));
}

TEST_F(RunControl, ScriptGlobalsFollowLoadAndRun)
{
    EXPECT_EQ(Global(u"ScriptFilename").first, Utils::sNoValue);
    EXPECT_EQ(Global(u"CommandlineVariables"), std::pair(Utils::sOk, UnicodeString(u"TStringDictionary")));
    EXPECT_EQ(Global(u"InputStrings"), std::pair(Utils::sOk, UnicodeString(u"nil")));
    EXPECT_EQ(Global(u"AbortRequest").second, u"False");
    EXPECT_EQ(Global(u"TTaskStatus.tsExecuted").second, u"6");
    EXPECT_EQ(Global(u"TTaskKind.tkCategory").second, u"1");

    Form->edInput->setPlainText("first\nsecond");
    Form->edConfig->setPlainText("[Mail]\nHost = smtp.example\n");
    Form->chVerbose->setChecked(true);
    Form->chPauseRequest->setChecked(true);
    std::vector<std::pair<Utils::TProviderResult, UnicodeString>> seen;
    UnicodeString input, host;
    Load({[&] {
        // What the script thread reads during the run.
        for (auto name : {u"IsVerbose", u"IsDebugging", u"PauseRequest", u"InputStrings", u"ConfigInifile"})
            seen.push_back(Global(name));
        input = Form->ScriptGlobals().InputStrings()->Text();
        host = Form->ScriptGlobals().ConfigInifile()->ReadString(u"Mail", u"Host", u"");
    }});
    Form->actExecute->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Stopped(); }));
    using P = std::pair<Utils::TProviderResult, UnicodeString>;
    EXPECT_EQ(seen, (std::vector<P>{{Utils::sOk, u"True"}, {Utils::sOk, u"False"}, {Utils::sOk, u"True"},
                                     {Utils::sOk, u"TStringList"}, {Utils::sOk, u"TMemIniFile"}}));
    EXPECT_EQ(input, u"first\nsecond\n");
    EXPECT_EQ(host, u"smtp.example");
    // Freed at the end of the run.
    EXPECT_EQ(Global(u"InputStrings").second, u"nil");
    EXPECT_EQ(Global(u"ConfigInifile").second, u"nil");
    EXPECT_EQ(Form->ScriptGlobals().InputStrings(), nullptr);
}

// Unattended the window closes by itself: the reports are saved all the same.
TEST_F(RunControl, EscapedExceptionIsReportedUnattendedAndTheReportsSaved)
{
    Form->SetUnattended(true);
    Form->show();
    QCoreApplication::processEvents();
    Load({[] { Rtl::Raise<Rtl::Exception>(u"script went wrong"); }});
    testing::internal::CaptureStderr();
    Form->actExecute->trigger();
    const bool stopped = PumpUntil([&] { return Stopped(); });
    QCoreApplication::processEvents();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped);
    EXPECT_NE(err.find("script went wrong"), std::string::npos) << err;
    EXPECT_EQ(Form->ExitCode(), 1);
    EXPECT_TRUE(fs::exists(Dir / "Standard.rtf"));
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(RunControl, RunEndClosesAndAsksForShutdown)
{
    auto shutdown = std::make_shared<TRecordingShutdown>();
    auto previous = Utils::SetShutdownBackend(shutdown);
    Form->show();
    QCoreApplication::processEvents();
    Form->chCloseOnTerminate->setChecked(true);
    Form->chCloseWindowsOnTerminate->setChecked(true);
    Load({});
    Form->actExecute->trigger();
    const bool stopped = PumpUntil([&] { return Stopped(); });
    Utils::SetShutdownBackend(previous);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(fs::exists(Dir / "Standard.rtf"));
    // The window closes through its event queue.
    EXPECT_TRUE(PumpUntil([&] { return !Form->isVisible(); }));
    EXPECT_EQ(Form->ExitCode(), 0);
    ASSERT_EQ(shutdown->Calls.size(), 1u);
    EXPECT_EQ(shutdown->Calls[0].Message, u"Tessaloom wants to shutdown");
    EXPECT_EQ(shutdown->Calls[0].Timeout, 5u);
    EXPECT_FALSE(shutdown->Calls[0].Force);
}

// The window's report ends with what ended the run, as the unattended
// one does: the page shows a line per failed task, the status bar says it,
// and every report saved (after the run, or by hand) carries it. The next
// run starts with the status cleared.
TEST_F(RunControl, TheReportEndsWithTheFailedTasksWhereverItIsShown)
{
    Load({[this] {
        auto& reporter = Form->MultiTargetReporter();
        reporter.BeginReport();
        reporter.Information(0, u"building", Utils::TMarkupKind::mkNormal);
        reporter.EndReport();
        Form->Session().TaskRunFailed({{u"Build", u"", u"compile error"}, {u"Pack", u"core", u""}});
    }});
    Form->actExecute->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Stopped(); }));
    const QString ending = QStringLiteral("The task \"Build\" failed: compile error\nThe task \"Pack\" (instance \"core\") failed");
    EXPECT_TRUE(PumpUntil([&] { return Form->ReportPage(0)->toPlainText() == "building\n" + ending; }))
        << Form->ReportPage(0)->toPlainText().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return Form->StatusPanel0->text() == QString(ending).replace(u'\n', QStringLiteral("; ")); }))
        << Form->StatusPanel0->text().toStdString();
    const std::string saved = TestSupport::ReadFile(Dir / "Standard.rtf");
    EXPECT_NE(saved.find("building\\par"), std::string::npos) << saved;
    EXPECT_TRUE(saved.ends_with("The task \"Pack\" (instance \"core\") failed\\par\r\n}")) << saved;
    QTimer::singleShot(0, [this] {
        PumpUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        qttest::AcceptFile(dialog, QString::fromStdString((Dir / "by hand.rtf").string()));
    });
    Form->actSaveReport->trigger();
    EXPECT_EQ(TestSupport::ReadFile(Dir / "by hand.rtf"), saved);

    Load({});
    Form->actExecute->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Stopped(); }));
    EXPECT_TRUE(PumpUntil([&] { return Form->StatusPanel0->text().isEmpty(); })) << Form->StatusPanel0->text().toStdString();
}

TEST_F(RunControl, ClosingTheWindowEndsAPause)
{
    Form->show();
    QCoreApplication::processEvents();
    Load({Pause(), [this] { AbortSeen = Form->Session().IsAbortRequested(); }});
    Form->actExecute->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Form->ExecuteState() == TExecuteState::esPaused; }));
    Form->close();
    ASSERT_TRUE(PumpUntil([&] { return Stopped(); }));
    EXPECT_TRUE(AbortSeen);
    EXPECT_TRUE(Form->Session().IsReleased());
    EXPECT_EQ(Form->CloseEvent().WaitFor(0), Rtl::TWaitResult::wrSignaled);
}

TEST_F(RunControl, ReleasedPausePassesAtOnce)
{
    Form->Session().Release();
    std::atomic<bool> after{false};
    Load({Pause(), [&] { after = true; }});
    Form->actExecute->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Stopped(); }));
    EXPECT_TRUE(after);
    EXPECT_FALSE(Form->AbortRequested());
}
