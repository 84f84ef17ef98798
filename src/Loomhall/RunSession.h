// The run session: the machinery of one program file's life that needs no
// window. It owns the global identifier register with the whole script
// library and the script globals, the program loader, the RTF reporter and
// the script thread; it loads the program, starts, pauses, resumes and
// terminates the run, and ends it (run objects freed, an escaped exception
// reported, automatic saving unless aborted or failed while attended, close
// and shutdown as asked). The engine talks back through
// IProcessingStateControl and ITaskSelectionControl from the script thread;
// the session hands what follows to its own thread through
// IRunSessionView::Post, and tells the view what changed. The window is one
// view; RunUnattended (Unattended.h) is the other: without a display it runs
// the command line's program with no GUI at all.
#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <span>

#include "Loomhall/ScriptGlobals.h"
#include "Platform/Os/Handles.h"
#include "Quorl/ProcessItems/ProcessingStateControl.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ReportTargetManager.h"
#include "Quorl/ScriptLoader.h"
#include "Quorl/TaskServices.h"
#include "Rtl/Event.h"
#include "Rtl/Sets.h"
#include "Utils/RichEditMultiTargetReporter.h"
#include "Utils/ShowStatus.h"
#include "Utils/StringHashIndex.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierIdentifierRegisterRegistration;
}  // namespace IdentReg

namespace CodeUnits {
class TMatchesContext;
}

namespace Loomhall {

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
inline constexpr Rtl::UnicodeStringView SNoProcess = u"No process";
inline constexpr Rtl::UnicodeStringView SWantsToShutdown = u" wants to shutdown";
inline constexpr uint32_t ShutdownTimeoutSeconds = 5;
inline constexpr Rtl::UnicodeStringView SCouldNotLoadProgramFile = u"Could not load program file: \"%s\"";
inline constexpr Rtl::UnicodeStringView SLoadTime = u"Load time: %.4f msec";
// One per failed task at the end of an unattended run that failed, on
// standard error and at the end of the first report.
inline constexpr Rtl::UnicodeStringView STaskFailed = u"The task \"%s\" failed";
inline constexpr Rtl::UnicodeStringView STaskInstanceFailed = u"The task \"%s\" (instance \"%s\") failed";
inline constexpr std::string_view SUsage =
    "Usage: tessaloom PROGRAM.xml [-Execute] [-StackInfo] [-ReportPath DIR]\n"
    "                 [-CloseOnTerminate] [-ShutDownOnTerminate] [-CloseAfterLoad]\n"
    "                 [-AltConfig FILE] [-Var NAME VALUE]...\n";
// What --help shows: the usage, the options, the exit statuses, what
// signals do and the environment variables read. The manual page is made
// from it (tools/manpage.sh): a line ending in ":" starts a section,
// "  -" an option, "  N " an exit status, "  NAME " a variable.
inline constexpr std::string_view SHelp =
    "Usage: tessaloom PROGRAM.xml [-Execute] [-StackInfo] [-ReportPath DIR]\n"
    "                 [-CloseOnTerminate] [-ShutDownOnTerminate] [-CloseAfterLoad]\n"
    "                 [-AltConfig FILE] [-Var NAME VALUE]...\n"
    "       tessaloom --help\n"
    "\n"
    "Loads the program file and, with -Execute, runs it: in a window when there is a\n"
    "display (the program tessaloom-window), else unattended, each report line also\n"
    "on standard output.\n"
    "\n"
    "Options:\n"
    "  -Execute             run the program after loading it (without it, the program\n"
    "                       is only loaded and checked)\n"
    "  -ReportPath DIR      save each report as DIR/<description>.rtf at the end of\n"
    "                       the run\n"
    "  -CloseOnTerminate    end when the run ends (in the window: close it)\n"
    "  -CloseAfterLoad      end after loading\n"
    "  -StackInfo           record where each command stands, so that errors show the\n"
    "                       script's call stack\n"
    "  -Var NAME VALUE      a text the program reads as CommandlineVariables['NAME'];\n"
    "                       a NAME given twice is refused\n"
    "  -AltConfig FILE      use FILE (a regular file of at most 1 GiB; UTF-8, else\n"
    "                       code page 1252) as the program's configuration text\n"
    "                       (ConfigInifile)\n"
    "  -ShutDownOnTerminate shut the machine down when the run ends\n"
    "  --help, -help, -h    show this text (so do -? and /?)\n"
    "\n"
    "Options start with - or / and ignore case. So a value that starts with -, or is\n"
    "/ and an option's name (/var), is read as an option: give it a leading blank\n"
    "and trim it in the program, write /var/, or pass the value in an environment\n"
    "variable.\n"
    "\n"
    "Exit status:\n"
    "  0        the program loaded and, with -Execute, ran to its end\n"
    "  1        a bad command line, a file that does not load, a report path that is\n"
    "           no folder, or an exception that escaped the program; a run cut off\n"
    "           by an XML query or transformation twice past its time bound; in the\n"
    "           window, a run cut off by closing the window or by the loss of its\n"
    "           display\n"
    "  2        no program file\n"
    "  3        a task failed (unattended; each task that failed itself is named on\n"
    "           standard error)\n"
    "  4        a report could not be saved or standard output could not be written\n"
    "           (unattended)\n"
    "  128+N    the run was ended by signal N (SIGTERM 143, SIGINT 130, SIGHUP 129,\n"
    "           SIGQUIT 131)\n"
    "\n"
    "A signal's status wins over 1, 1 over 3, and 3 over 4.\n"
    "\n"
    "Signals:\n"
    "SIGTERM, SIGINT, SIGHUP or SIGQUIT while no run goes (unattended: while the\n"
    "program loads) ends the program at once. The first one during the run does\n"
    "what Terminate does: AbortRequest becomes true and Resume.BreakRequest fires.\n"
    "A second one, or 5 seconds after the first with the run still going, ends the\n"
    "run: no further command starts, every wait ends, the reports are saved with a\n"
    "last line saying so, and the exit status is the first signal's, whatever comes\n"
    "after it. The whole end fits in a stop time-out of 10 seconds. The programs\n"
    "the run started, also those that left their process group, are ended once the\n"
    "script has stopped and before the save: SIGTERM, then SIGKILL 2 seconds later.\n"
    "\n"
    "Environment:\n"
    "  LC_ALL           the locale of every setting below (read through ICU)\n"
    "  LC_NUMERIC       the locale of the decimal and thousands separators\n"
    "  LC_MONETARY      the locale of the currency\n"
    "  LC_TIME          the locale of date and time formats, separators and names\n"
    "  LC_COLLATE       the locale whose order the Ansi comparisons follow\n"
    "  LC_CTYPE         the locale of case in AnsiUpperCase and caseless searches\n"
    "  LANG             the locale of what the five above leave; none set, or C\n"
    "                   or POSIX: fixed English settings and ICU's root rules\n"
    "  TZ               the time zone of Now, of local file times and of mail dates\n"
    "  DISPLAY          the X display; with it or WAYLAND_DISPLAY set, tessaloom\n"
    "                   starts the window program, else the run is unattended\n"
    "  WAYLAND_DISPLAY  a display for the window program\n"
    "  HOME             the home folder (else the password database's), whose\n"
    "                   .config/tessaloom holds the registry and firewall rules\n"
    "  XDG_CONFIG_HOME  the folder in place of ~/.config\n"
    "  XDG_RUNTIME_DIR  the folder of named pipes and mounted shares\n"
    "  TMPDIR           the temporary folder (else /tmp)\n"
    "  PATH             where a program named without a folder is sought (its\n"
    "                   absolute entries only)\n"
    "  XDG_DATA_HOME    where ShellExecute finds the shared MIME database that tells\n"
    "                   a document from a program (and in XDG_DATA_DIRS)\n"
    "  VISUAL, EDITOR   the editor the window opens a script position in\n"
    "\n"
    "Libraries read their own: ODBCSYSINI and ODBCINI (unixODBC), SSL_CERT_FILE\n"
    "and SSL_CERT_DIR (OpenSSL), DBUS_SYSTEM_BUS_ADDRESS (services).\n";
// After the error of a bad command line.
inline constexpr std::string_view SHelpHint = "Run \"tessaloom --help\" for the options.\n";
// The exit status of a command line without a program file, unattended.
inline constexpr int UsageExitStatus = 2;
// The exit status of an unattended run that ended well but could not save
// every report, or could not write standard output (a status set before stays).
inline constexpr int ReportNotSavedExitStatus = 4;
// The exit status of an unattended run in which a task failed.
inline constexpr int TaskFailedExitStatus = 3;

// What a session asks of whoever shows it. Apart from Post, every call comes
// on the session's thread.
class IRunSessionView {
public:
    // Any thread: Fn is to run later on the session's thread; must not wait.
    virtual void Post(std::function<void()> Fn) = 0;
    // Parts of the view to refresh.
    virtual void SessionChanged(TFormUpdateItems Items) = 0;
    // The pages of a loaded program's report targets: all dropped, then one
    // per target; nil is a target without a page.
    virtual void ClearReportPages() = 0;
    virtual Utils::IReportPage* AddReportPage(const Rtl::UnicodeString& Description) = 0;
    // An exception for the user to see (attended only).
    virtual void ShowException(const std::shared_ptr<Rtl::TObject>& ExceptionObject) = 0;
    // The session asks to end: close after the run, or an unattended failure.
    virtual void Close() = 0;

protected:
    ~IRunSessionView() = default;
};

// What the command line asked for beyond the session's own settings.
struct TCommandLineStart {
    bool HasFilename = false, CloseAfterLoad = false, Execute = false;
};

class TRunSession : public Rtl::TNoRefCountObject,
                    public Quorl::ProcessItems::IProcessingStateControl,
                    public Quorl::ITaskSelectionControl {
    RTL_CLASS(TRunSession, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, Quorl::ProcessItems::IProcessingStateControl, Quorl::ITaskSelectionControl)
public:
    // Status takes the load time and the status commands' texts from any thread.
    TRunSession(IRunSessionView& View, Rtl::IPtr<Utils::IShowStatus> Status);
    ~TRunSession() override;
    TRunSession(const TRunSession&) = delete;
    TRunSession& operator=(const TRunSession&) = delete;

    // What the end of a run does, and where the reports go; the window's
    // check boxes and edit keep them current.
    struct TOptions {
        bool OptimizeExpressions = false;
        bool AutoSave = false;
        bool CloseOnTerminate = false;
        bool ShutdownOnTerminate = false;
        Rtl::UnicodeString ReportPath;
    };
    TOptions Options;

    // No dialog waits for a click: exceptions go to standard error and close the view.
    void SetUnattended(bool Value) { FUnattended = Value; }
    bool Unattended() const noexcept { return FUnattended; }
    // A signal asked the run to stop (the first signal): its end is that of
    // an unattended run, which nobody may see again, and the program's: the
    // children ended first (BeginEndingChildren), the reports saved whatever
    // the end, what ended the run at the end of the first, and the reports
    // that could not be saved named on standard error.
    void SignalCaught() noexcept { FSignalCaught = true; }
    // 0; 1 once an exception was reported while unattended; else
    // TaskFailedExitStatus when unattended and a run of tasks failed.
    int ExitCode() const noexcept
    {
        return FExitCode ? FExitCode : FUnattended && FTaskRunFailed.load() ? TaskFailedExitStatus : 0;
    }
    // ReportNotSavedExitStatus unless a status was set before.
    void OutputLost() noexcept
    {
        if (ExitCode() == 0) FExitCode = ReportNotSavedExitStatus;
    }
    // Unattended: the exception's tree on standard error (with a hint to
    // --help when the command line was refused), exit status 1 and Close;
    // after a signal on standard error too, no dialog waiting for a click;
    // else the view shows it.
    void ReportException(const std::exception_ptr& E);

    // A start without a program file where nobody could choose one: the
    // usage on standard error, UsageExitStatus and Close.
    void ReportUsage();

    // Parses the command line, then loads its program and takes its options
    // (an alternative configuration replaces the program's). Raises on a bad
    // command line or a failed load.
    TCommandLineStart ReadCommandLine(std::span<const Rtl::UnicodeString> Arguments);

    // Script thread: the engine's view of the pause and abort state.
    void SetProcessingState(int32_t State) override;
    Rtl::THandle GetUnPauseEvent() override { return FUnPauseHandle.Get(); }
    Rtl::THandle GetAbortEvent() override { return FAbortHandle.Get(); }
    bool IsAbortRequested() override { return AbortRequested(); }
    bool IsPauseRequested() override { return PauseRequested(); }
    bool IsReleased() override { return FReleased.load(); }
    Rtl::THandle GetCloseEvent() override { return FCloseHandle.Get(); }
    void TaskRunFailed(const std::vector<Quorl::TFailedTask>& Failed) override;
    void WriteReportedLines() override;
    // Nobody can answer a wait any more (no display, or the window closed):
    // the unpause event is set and stays set.
    void Release();
    // Ends every wait of a run: the abort requested, the close event set, released.
    void EndWaits();
    // The script stopped at the program's end, before the programs it
    // started are ended: no further command of the script starts (the
    // script thread waits for the end) and every wait ends, so that a wait
    // for one of those programs answers as ended early, never as the
    // program's end. Blocks on nothing.
    void StopScript() noexcept;
    // The run is cut off at the program's end: the script stopped
    // (StopScript), no line reaches the reports any more, Line ends the
    // first report, the reports are saved as they stand when asked, and
    // only then Line (and a report that could not be saved) goes to
    // standard error, which may block.
    void CutOff(const Rtl::UnicodeString& Line);

    // Script thread: the services of a task selection in its selection step.
    void SetTaskServices(const Rtl::IPtr<Quorl::ITaskServices>& TaskServices) override;
    void ClearTaskServices() override;
    Rtl::IPtr<Quorl::ITaskServices> TaskServices();

    IdentReg::TIdentifierRegister& GlobalIdentifierRegister() const noexcept { return *FGlobalIdentifierRegister; }
    Quorl::TProgramLoader& ProgramLoader() const noexcept { return *FProgramLoader; }
    TScriptGlobals& ScriptGlobals() const noexcept { return *FScriptGlobals; }
    Utils::TStringDictionary& CommandlineVariables() const noexcept { return *FCommandlineVariables; }
    // The script thread of the current or last run; nil before the first.
    Quorl::TProcessThread* ProcessThread() const noexcept { return FProcessThread.get(); }
    Utils::TMultiTargetRTFEncodingReporter& MultiTargetReporter() const noexcept { return *FMultiTargetReporter; }
    Rtl::IPtr<Utils::IMultiTargetReporter> Reporter() const { return FReporter; }

    const Rtl::UnicodeString& Filename() const noexcept { return FFilename; }
    void SetFilename(const Rtl::UnicodeString& Value) { FFilename = Value; }
    // Loads Filename; any failure becomes EXmlFileLoader with the cause inside,
    // and leaves no program.
    void LoadProgram();
    void ClearProgram();
    // The configuration text of the loaded program (or the command line's alternative).
    const Rtl::UnicodeString& ConfigText() const noexcept { return FConfigText; }
    const Rtl::IPtr<Utils::IProcessItem>& ProcessBlock() const noexcept { return FProcessBlock; }
    void SetProcessBlock(Rtl::IPtr<Utils::IProcessItem> Block);
    const Rtl::IPtr<Quorl::IReportTargets>& ReportTargets() const noexcept { return FReportTargets; }
    // One page per target, asked of the view.
    void CreateReportPages(Rtl::IPtr<Quorl::IReportTargets> ReportTargets);

    // Starts a run of the loaded program; raises "No process" without one.
    void StartExecution(const TScriptGlobals::TRunModes& Modes, const Rtl::UnicodeString& InputText,
                        const Rtl::UnicodeString& ConfigText);
    // The end of a run, on the session's thread: the first report ends with
    // a line for an escaped exception or for each failed task, which the
    // status also shows. Unattended (or after a signal), the reports are
    // saved automatically whatever the end; attended, not after an escaped
    // exception or an abort.
    void ProcessThreadTerminate();
    // A run goes and its script has not ended yet.
    bool ScriptRuns() const;
    // Every report into the report directory, created when missing, each on
    // its own. Those that could not be saved are named on standard error
    // with ReportNotSavedExitStatus unattended (or after a signal), and
    // raised together after the others were saved attended. With Later,
    // what standard error is to say of them is added there instead: the
    // caller writes it once the save is done.
    void SaveReportsAutomatic(Rtl::UnicodeString* Later = nullptr);
    // Resume: sets the unpause event. Terminate: the abort event and AbortRequest.
    void Resume();
    void Terminate();

    // The form's lock: the execute state, the task services and the refreshing.
    std::recursive_mutex& CriticalSection() noexcept { return FCriticalSection; }
    bool ChangeExecuteState(TExecuteState Value);
    // Tells the view when the state changed.
    void SetExecuteState(TExecuteState Value);
    TExecuteState ExecuteState() const;
    bool AbortRequested() const noexcept;
    bool PauseRequested() const noexcept;
    Rtl::TEvent& AbortEvent() noexcept { return *FAbortEvent; }
    Rtl::TEvent& UnPauseEvent() noexcept { return *FUnPauseEvent; }
    Rtl::TEvent& CloseEvent() noexcept { return *FCloseEvent; }

private:
    void CreateGlobalRegister();
    // An error line at the end of the first report, after the run's lines.
    void AppendEndingLine(const Rtl::UnicodeString& Line);
    // The ending lines on the pages and, on one line, in the status; none
    // clears an ending shown before.
    void ShowEnding(const std::vector<Rtl::UnicodeString>& Lines);
    // The failed tasks of the run, one line each (as they are: a message may hold line breaks).
    std::vector<Rtl::UnicodeString> FailedTaskLines() const;
    void CreateProgramLoader();

    IRunSessionView& FView;
    mutable std::recursive_mutex FCriticalSection;
    Rtl::IPtr<Utils::IShowStatus> FShowStatus;
    Rtl::IPtr<Utils::IProcessItem> FProcessBlock;
    Rtl::UnicodeString FFilename;
    Rtl::UnicodeString FConfigText;
    TExecuteState FExecuteState = TExecuteState::esStop;
    std::unique_ptr<Utils::TStringDictionary> FCommandlineVariables;
    std::unique_ptr<TScriptGlobals> FScriptGlobals;
    // The matches functions' allocators; must outlive the register.
    std::unique_ptr<CodeUnits::TMatchesContext> FMatchesContext;
    std::unique_ptr<IdentReg::TIdentifierRegister> FGlobalIdentifierRegister;
    std::unique_ptr<IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration> FSTR;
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
    Rtl::IPtr<Quorl::IReportTargets> FReportTargets;
    Utils::TMultiTargetRTFEncodingReporter* FMultiTargetReporter = nullptr;
    Rtl::IPtr<Utils::IMultiTargetReporter> FReporter;
    bool FUnattended = false;
    bool FSignalCaught = false;   // or the run was cut off; reset at each start
    bool FEndingShown = false;    // the status shows a run's ending lines
    bool FCommandLineRefused = false;
    int FExitCode = 0;
    std::atomic<bool> FTaskRunFailed{false};   // set on the script thread, reset at each start
    std::vector<Quorl::TFailedTask> FFailedTasks;   // under the lock; reset at each start
};

}  // namespace Loomhall
