// The main form: the program's window over a run session (RunSession.h),
// which holds the run's machinery. The form takes the program file (edit
// box, file dialog, dropped file, command line), shows one report page per
// report target, the run state on its actions and captions, the tasks of a
// running task selection and status texts; it passes its check boxes and
// pages to the session, starts, pauses, resumes and terminates runs through
// it, saves reports by hand, shows exceptions in the exception dialog and
// listens to the global hot key. What the session posts from the script
// thread arrives as queued calls on the GUI thread. Unattended (an option
// that closes the window by itself), every exception goes to standard error
// and the program ends with a non-zero exit status instead of a dialog
// waiting for a click.
#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <vector>
#include <QMainWindow>

#include "Loomhall/ReportOutput.h"
#include "Loomhall/RunSession.h"
#include "Utils/ShowStatusUtils.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace Loomhall {

class TGlobalHotKey;
class TReportPage;
class TTaskTreeModel;

inline constexpr Rtl::UnicodeStringView SExecute = u"Execute";
inline constexpr Rtl::UnicodeStringView SBusy = u"Busy";
inline constexpr Rtl::UnicodeStringView SResume = u"Resume";
inline constexpr Rtl::UnicodeStringView SHotKeyHint = u"<CTRL><ALT><%s>";
// The last line of a run cut off by closing its window, or by the loss of
// the display it was shown on.
inline constexpr Rtl::UnicodeStringView SRunEndedByClose = u"The run was ended before it finished: its window was closed";
inline constexpr Rtl::UnicodeStringView SRunEndedByDisplayLoss =
    u"The run was ended before it finished: the connection to the display was lost";
// The exit status of the window program whose run was cut off that way
// (unless a signal came first: then that signal's).
inline constexpr int RunCutOffExitStatus = 1;

class TfrmMain : public QMainWindow,
                 public Rtl::TNoRefCountObject,
                 public Utils::IShowStatus,
                 private IRunSessionView,
                 private Utils::IShowStatusProxyHost {
    Q_OBJECT
    RTL_CLASS(TfrmMain, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, Utils::IShowStatus)
public:
    explicit TfrmMain(QWidget* Parent = nullptr);
    ~TfrmMain() override;

    // The run this window shows.
    TRunSession& Session() const noexcept { return *FSession; }

    // The command line, program path first; read by FormShow.
    void SetArguments(std::vector<Rtl::UnicodeString> Arguments) { FArguments = std::move(Arguments); }
    // No dialog waits for a click: exceptions go to standard error and close
    // the form, and each report line also goes to standard output as it is
    // reported, as tessaloom writes them.
    void SetUnattended(bool Value);
    bool Unattended() const noexcept { return FSession->Unattended(); }
    // Unattended: standard output could not be written.
    bool OutputLost() const noexcept { return FLineOutput.Lost(); }
    // 0, or 1 once an exception was reported while unattended.
    int ExitCode() const noexcept { return FSession->ExitCode(); }

    void ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex) override;

    TTaskTreeModel& TaskTreeModel() const noexcept { return *FTaskTreeModel; }
    IdentReg::TIdentifierRegister& GlobalIdentifierRegister() const noexcept { return FSession->GlobalIdentifierRegister(); }
    TScriptGlobals& ScriptGlobals() const noexcept { return FSession->ScriptGlobals(); }

    // The form's first showing: the command line, then what it asks for.
    void FormShow();
    void LoadProgram();
    void SetFilename(const Rtl::UnicodeString& Value, bool UpdateEdit);
    const Rtl::UnicodeString& Filename() const noexcept { return FSession->Filename(); }
    // Starts a run with the modes of the check boxes and the texts of the
    // "Input" and "Config" pages.
    void StartExecution();
    // Automatic: into the report directory, created when missing; by hand:
    // one save dialog per page.
    void SaveReports(bool Automatic);
    // One page per target; the tabs show only with more than one target.
    void CreateReportPages(Rtl::IPtr<Quorl::IReportTargets> ReportTargets) { FSession->CreateReportPages(std::move(ReportTargets)); }
    TReportPage* ReportPage(int Index) const;
    Utils::TMultiTargetRTFEncodingReporter& MultiTargetReporter() const noexcept { return FSession->MultiTargetReporter(); }

    void BeginUpdate();
    void EndUpdate(TFormUpdateItems Items);
    void UpdateFormItems(TFormUpdateItems Items);
    // Any thread: queues UpdateFormItems on the GUI thread.
    void PostFormUpdate(TFormUpdateItems Items);
    void SetExecuteState(TExecuteState Value) { FSession->SetExecuteState(Value); }
    TExecuteState ExecuteState() const { return FSession->ExecuteState(); }
    void SetProcessBlock(Rtl::IPtr<Utils::IProcessItem> Block) { FSession->SetProcessBlock(std::move(Block)); }
    bool AbortRequested() const noexcept { return FSession->AbortRequested(); }
    Rtl::TEvent& AbortEvent() noexcept { return FSession->AbortEvent(); }
    Rtl::TEvent& UnPauseEvent() noexcept { return FSession->UnPauseEvent(); }
    Rtl::TEvent& CloseEvent() noexcept { return FSession->CloseEvent(); }

    // Shows an exception in the exception dialog, or, unattended, on
    // standard error, then closes the form with exit status 1.
    void ApplicationEventsException(const std::exception_ptr& E) { FSession->ReportException(E); }

    // Called on the GUI thread each time a run has stopped.
    std::function<void()> OnRunStopped;
    // Called on the GUI thread when the window closes while the script of a
    // run still runs, once the window is hidden: the end of that run. The
    // window program cuts the run off there and ends; without it the close
    // only ends the run's waits.
    std::function<void()> OnClosedDuringRun;

    // The hot key's letter, 0 without one (no X11 display, or every letter taken).
    char16_t HotKeyLetter() const noexcept;
    bool HasHotKey() const noexcept { return FHasHotKey; }
    // Waits (without blocking) until the modifiers are released, then executes.
    void HotKeyPressed(int Attempt = 0);

    void actLoadExecute();
    void actExecuteExecute();
    void actStopExecutionExecute();
    void actLoadAndExecuteExecute();
    void actGetfileExecute();
    void actSaveReportsExecute();
    void actSaveReportExecute();
    void chPauseRequestClick();

    // Controls and actions, named as in the design.
    QLabel* StatusPanel0 = nullptr;
    QTabWidget* PageControlMain = nullptr;
    QWidget* tabOutputReport = nullptr;
    QTabWidget* pcReport = nullptr;
    QWidget* gpanBottom = nullptr;
    QToolButton* btnSaveReports = nullptr;
    QToolButton* btnSaveReport = nullptr;
    QLineEdit* edReportPath = nullptr;
    QWidget* tabInput = nullptr;
    QPlainTextEdit* edInput = nullptr;
    QWidget* tabConfig = nullptr;
    QPlainTextEdit* edConfig = nullptr;
    QWidget* tabTasks = nullptr;
    QTreeView* vtTasks = nullptr;
    QWidget* gpanTop = nullptr;
    QToolButton* btnGetFile = nullptr;
    QLineEdit* edFilename = nullptr;
    QToolButton* btnLoad = nullptr;
    QToolButton* btnLoadRun = nullptr;
    QCheckBox* chkOptimize = nullptr;
    QCheckBox* chSimulateMode = nullptr;
    QCheckBox* chVerbose = nullptr;
    QCheckBox* chCloseOnTerminate = nullptr;
    QToolButton* btnRun = nullptr;
    QToolButton* btnCancel = nullptr;
    QCheckBox* chPauseRequest = nullptr;
    QCheckBox* chDebuggingMode = nullptr;
    QCheckBox* chAutoSave = nullptr;
    QCheckBox* chCloseWindowsOnTerminate = nullptr;
    QAction* actLoad = nullptr;
    QAction* actExecute = nullptr;
    QAction* actStopExecution = nullptr;
    QAction* actLoadAndExecute = nullptr;
    QAction* actGetfile = nullptr;
    QAction* actSaveReports = nullptr;
    QAction* actSaveReport = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    // Ends the run as OnClosedDuringRun says, then every wait of a run:
    // released, abort requested, close event set.
    void closeEvent(QCloseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    class THotKeyFilter;
    class TWindowGoneFilter;

    void CreateControls();
    // The form's controls that the session's options follow.
    void ConnectOptions();
    void RefreshTaskSelection(bool ServicesChanged);
    void InstallHotKey();
    // Runs F; an exception it raises is shown as the application's exception event.
    template <class F> void Guarded(F&& Fn);
    void DroppedFile(const Rtl::UnicodeString& Name);
    // By hand: the save dialog for page Index, proposing FileName in the
    // report directory; a cancelled dialog saves nothing.
    void SaveReportAs(int32_t Index, const Rtl::UnicodeString& FileName);

    void Post(std::function<void()> Fn) override;
    void SessionChanged(TFormUpdateItems Items) override;
    void ClearReportPages() override;
    Utils::IReportPage* AddReportPage(const Rtl::UnicodeString& Description) override;
    void ShowException(const std::shared_ptr<Rtl::TObject>& ExceptionObject) override;
    void Close() override;

    void PostNewItemMessage() override;
    void StartTimer(uint32_t IntervalMs) override;
    void StopTimer() override;

    TFormUpdateItems FUpdateItems;
    int32_t FUpdateRef = 0;
    TTaskTreeModel* FTaskTreeModel = nullptr;
    bool FHasHotKey = false;
    std::unique_ptr<TGlobalHotKey> FHotKey;
    std::unique_ptr<THotKeyFilter> FHotKeyFilter;
    std::unique_ptr<TWindowGoneFilter> FWindowGoneFilter;
    Utils::TThreadShowLastStatusProxy* FStatusProxy = nullptr;
    QTimer* FStatusTimer = nullptr;
    std::unique_ptr<TRunSession> FSession;
    std::vector<Rtl::UnicodeString> FArguments;
    bool FShown = false;
    TReportLineOutput FLineOutput;   // the pages' names always; written only unattended
};

}  // namespace Loomhall
