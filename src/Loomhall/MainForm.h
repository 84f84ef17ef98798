// The main form: the program's window. It takes the program file (edit box,
// file dialog, dropped file, command line), shows one report page per report
// target, saves reports by hand or after a run, holds the run state with
// the actions it enables, shows status texts and exceptions, and listens to
// the global hot key. Loading, the run itself and the task tree come with
// the script loader and the task services: LoadProgram, StartExecution,
// ProcessThreadTerminate and the task-selection refresh are where they join.
// Unattended (no display, or an option that closes the window by itself),
// every exception goes to standard error and the program ends with a
// non-zero exit status instead of a dialog waiting for a click.
#pragma once
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>
#include <QMainWindow>

#include "Quorl/ReportTargetManager.h"
#include "Rtl/Event.h"
#include "Rtl/Sets.h"
#include "Utils/RichEditMultiTargetReporter.h"
#include "Utils/ShowStatusUtils.h"
#include "Utils/StringHashIndex.h"
#include "Utils/VarRecUtils.h"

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

enum class TExecuteState : uint8_t { esStop, esRunning, esPaused, esUnPaused };
enum class TFormUpdateItem : uint8_t {
    uiScriptLoadedState,
    uiReporters,
    uiFilename,
    uiExecuteState,
    uiTaskSelection,
    uiTaskSelectedState
};
using TFormUpdateItems = Rtl::TSet<TFormUpdateItem, 8>;
inline const TFormUpdateItems AllFormUpdateItems{
    TFormUpdateItem::uiScriptLoadedState, TFormUpdateItem::uiReporters,     TFormUpdateItem::uiFilename,
    TFormUpdateItem::uiExecuteState,      TFormUpdateItem::uiTaskSelection, TFormUpdateItem::uiTaskSelectedState};

inline constexpr Rtl::UnicodeStringView STitle = u"Tessaloom";
inline constexpr Rtl::UnicodeStringView SExecute = u"Execute";
inline constexpr Rtl::UnicodeStringView SBusy = u"Busy";
inline constexpr Rtl::UnicodeStringView SResume = u"Resume";
inline constexpr Rtl::UnicodeStringView SHotKeyHint = u"<CTRL><ALT><%s>";
inline constexpr Rtl::UnicodeStringView SNoProcess = u"No process";
inline constexpr Rtl::UnicodeStringView SNotYetLoadable =
    u"Loading program files is not part of this build";

class TfrmMain : public QMainWindow,
                 public Rtl::TNoRefCountObject,
                 public Utils::IShowStatus,
                 private Utils::IShowStatusProxyHost {
    Q_OBJECT
    RTL_CLASS(TfrmMain, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, Utils::IShowStatus)
public:
    explicit TfrmMain(QWidget* Parent = nullptr);
    ~TfrmMain() override;

    // The command line, program path first; read by FormShow.
    void SetArguments(std::vector<Rtl::UnicodeString> Arguments) { FArguments = std::move(Arguments); }
    // No dialog waits for a click: exceptions go to standard error and close the form.
    void SetUnattended(bool Value) { FUnattended = Value; }
    bool Unattended() const noexcept { return FUnattended; }
    // 0, or 1 once an exception was reported while unattended.
    int ExitCode() const noexcept { return FExitCode; }

    void ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex) override;

    // The form's first showing: the command line, then what it asks for.
    void FormShow();
    void LoadProgram();
    void ClearProgram();
    void SetFilename(const Rtl::UnicodeString& Value, bool UpdateEdit);
    const Rtl::UnicodeString& Filename() const noexcept { return FFilename; }
    void StartExecution();
    void ProcessThreadTerminate();
    // Automatic: into the report directory, created when missing; by hand:
    // one save dialog per page.
    void SaveReports(bool Automatic);
    // One page per target; the tabs show only with more than one target.
    void CreateReportPages(Rtl::IPtr<Quorl::IReportTargets> ReportTargets);
    TReportPage* ReportPage(int Index) const;
    Utils::TMultiTargetRTFEncodingReporter& MultiTargetReporter() const noexcept { return *FMultiTargetReporter; }
    Rtl::IPtr<Utils::IMultiTargetReporter> Reporter() const { return FReporter; }

    void BeginUpdate();
    void EndUpdate(TFormUpdateItems Items);
    void UpdateFormItems(TFormUpdateItems Items);
    // Any thread: queues UpdateFormItems on the GUI thread.
    void PostFormUpdate(TFormUpdateItems Items);
    bool ChangeExecuteState(TExecuteState Value);
    void SetExecuteState(TExecuteState Value);
    TExecuteState ExecuteState() const;
    void SetProcessBlock(Rtl::IPtr<Utils::IProcessItem> Block);
    bool AbortRequested() const noexcept { return FAbortRequest.load(); }
    bool PauseRequested() const noexcept { return FPauseRequest.load(); }
    Rtl::TEvent& AbortEvent() noexcept { return FAbortEvent; }
    Rtl::TEvent& UnPauseEvent() noexcept { return FUnPauseEvent; }

    // Shows an exception in the exception dialog, or, unattended, on
    // standard error, then closes the form with exit status 1.
    void ApplicationEventsException(const std::exception_ptr& E);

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
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    class THotKeyFilter;

    void CreateControls();
    void InstallHotKey();
    // Runs F; an exception it raises is shown as the application's exception event.
    template <class F> void Guarded(F&& Fn);
    void DroppedFile(const Rtl::UnicodeString& Name);
    // The unattended form of a dialog: the text on standard error, then exit status 1.
    void FailUnattended(const Rtl::UnicodeString& Text);

    void PostNewItemMessage() override;
    void StartTimer(uint32_t IntervalMs) override;
    void StopTimer() override;

    std::recursive_mutex FCriticalSection;
    Rtl::IPtr<Utils::IProcessItem> FProcessBlock;
    Rtl::UnicodeString FFilename;
    TFormUpdateItems FUpdateItems;
    int32_t FUpdateRef = 0;
    TExecuteState FExecuteState = TExecuteState::esStop;
    std::atomic<bool> FAbortRequest{false};
    std::atomic<bool> FPauseRequest{false};
    Rtl::TEvent FAbortEvent{true, false};
    Rtl::TEvent FUnPauseEvent{true, false};
    bool FHasHotKey = false;
    std::unique_ptr<TGlobalHotKey> FHotKey;
    std::unique_ptr<THotKeyFilter> FHotKeyFilter;
    Rtl::IPtr<Quorl::IReportTargets> FReportTargets;
    Utils::TMultiTargetRTFEncodingReporter* FMultiTargetReporter = nullptr;
    Rtl::IPtr<Utils::IMultiTargetReporter> FReporter;
    Utils::TThreadShowLastStatusProxy* FStatusProxy = nullptr;
    Rtl::IPtr<Utils::IShowStatus> FShowStatusProxy;
    QTimer* FStatusTimer = nullptr;
    std::unique_ptr<Utils::TStringDictionary> FCommandlineVariables;
    std::vector<Rtl::UnicodeString> FArguments;
    bool FUnattended = false;
    bool FShown = false;
    int FExitCode = 0;
};

}  // namespace Loomhall
