// The main form: the program's window. It owns the global identifier
// register with the whole script library and the script globals, takes the
// program file (edit box, file dialog, dropped file, command line), shows
// one report page per report target, runs the loaded program on the script
// thread (execute, pause, resume, terminate), shows the tasks of a running
// task selection, ends a run (exception, automatic saving, close, shutdown),
// saves reports by hand, shows status texts and exceptions, and listens to
// the global hot key. The engine talks back through IProcessingStateControl
// and ITaskSelectionControl from the script thread; the form then refreshes
// its controls by queued calls on the GUI thread. Unattended (no display,
// or an option that closes the window by itself), every exception goes to
// standard error and the program ends with a non-zero exit status instead
// of a dialog waiting for a click.
#pragma once
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>
#include <QMainWindow>

#include "Platform/Os/Handles.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ReportTargetManager.h"
#include "Quorl/ScriptLoader.h"
#include "Quorl/TaskServices.h"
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

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierIdentifierRegisterRegistration;
}  // namespace IdentReg

namespace Loomhall {

class TGlobalHotKey;
class TReportPage;
class TScriptGlobals;
class TTaskTreeModel;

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
inline constexpr Rtl::UnicodeStringView SWantsToShutdown = u" wants to shutdown";
inline constexpr uint32_t ShutdownTimeoutSeconds = 5;
inline constexpr Rtl::UnicodeStringView SCouldNotLoadProgramFile = u"Could not load program file: \"%s\"";
inline constexpr Rtl::UnicodeStringView SLoadTime = u"Load time: %.4f msec";

class TfrmMain : public QMainWindow,
                 public Rtl::TNoRefCountObject,
                 public Utils::IShowStatus,
                 public Quorl::ProcessItems::IProcessingStateControl,
                 public Quorl::ITaskSelectionControl,
                 private Utils::IShowStatusProxyHost {
    Q_OBJECT
    RTL_CLASS(TfrmMain, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, Utils::IShowStatus, Quorl::ProcessItems::IProcessingStateControl,
                   Quorl::ITaskSelectionControl)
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

    // Script thread: the engine's view of the pause and abort state.
    void SetProcessingState(int32_t State) override;
    Rtl::THandle GetUnPauseEvent() override { return FUnPauseHandle.Get(); }
    Rtl::THandle GetAbortEvent() override { return FAbortHandle.Get(); }
    bool IsAbortRequested() override;
    bool IsPauseRequested() override;
    bool IsReleased() override { return FReleased.load(); }
    Rtl::THandle GetCloseEvent() override { return FCloseHandle.Get(); }
    // Nobody can answer a wait any more (no display, or the window closed):
    // the unpause event is set and stays set.
    void Release();

    // Script thread: the services of a task selection in its selection step.
    void SetTaskServices(const Rtl::IPtr<Quorl::ITaskServices>& TaskServices) override;
    void ClearTaskServices() override;
    TTaskTreeModel& TaskTreeModel() const noexcept { return *FTaskTreeModel; }

    IdentReg::TIdentifierRegister& GlobalIdentifierRegister() const noexcept { return *FGlobalIdentifierRegister; }
    TScriptGlobals& ScriptGlobals() const noexcept { return *FScriptGlobals; }
    // The script thread of the current or last run; nil before the first.
    Quorl::TProcessThread* ProcessThread() const noexcept { return FProcessThread.get(); }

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
    bool AbortRequested() const noexcept;
    bool PauseRequested() const noexcept;
    Rtl::TEvent& AbortEvent() noexcept { return *FAbortEvent; }
    Rtl::TEvent& UnPauseEvent() noexcept { return *FUnPauseEvent; }
    Rtl::TEvent& CloseEvent() noexcept { return *FCloseEvent; }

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
    // Ends every wait of a run: released, abort requested, close event set.
    void closeEvent(QCloseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    class THotKeyFilter;

    void CreateControls();
    void CreateGlobalRegister();
    void CreateProgramLoader();
    void RefreshTaskSelection(bool ServicesChanged);
    void EndWaits();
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
    std::unique_ptr<IdentReg::TIdentifierRegister> FGlobalIdentifierRegister;
    std::unique_ptr<IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration> FSTR;
    std::unique_ptr<TScriptGlobals> FScriptGlobals;
    Quorl::TTaskAllocaters FTaskAllocaters;
    Quorl::TScriptLoaderServices FLoaderServices;
    std::unique_ptr<Quorl::TProgramLoader> FProgramLoader;
    std::unique_ptr<Quorl::TProcessThread> FProcessThread;
    std::shared_ptr<Rtl::TEvent> FAbortEvent = std::make_shared<Rtl::TEvent>(true, false);
    std::shared_ptr<Rtl::TEvent> FUnPauseEvent = std::make_shared<Rtl::TEvent>(true, false);
    std::shared_ptr<Rtl::TEvent> FCloseEvent = std::make_shared<Rtl::TEvent>(true, false);
    Platform::Os::THandleGuard FAbortHandle{Platform::Os::AddEvent(FAbortEvent)};
    Platform::Os::THandleGuard FUnPauseHandle{Platform::Os::AddEvent(FUnPauseEvent)};
    Platform::Os::THandleGuard FCloseHandle{Platform::Os::AddEvent(FCloseEvent)};
    std::atomic<bool> FReleased{false};
    Rtl::IPtr<Quorl::ITaskServices> FTaskServices;
    TTaskTreeModel* FTaskTreeModel = nullptr;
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
