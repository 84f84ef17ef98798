#include "Loomhall/RunSession.h"

#include <sys/stat.h>

#include <chrono>
#include <iterator>

#include "CodeUnits/MatchesWrappers.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "Loomhall/AppCommandLineParser.h"
#include "Loomhall/ExceptionText.h"
#include "Loomhall/ReportFiles.h"
#include "Loomhall/RunSignals.h"
#include "Loomhall/TerminalText.h"
#include "Platform/Ado/Ado.h"
#include "Platform/Firewall/Firewall.h"
#include "Platform/Msxml/Msxml.h"
#include "Platform/Shell/ShellLink.h"
#include "Platform/Svn/SubWCRev.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/Exceptions.h"
#include "Quorl/FileSelectionManager.h"
#include "Quorl/ProcessItems/SysUtilsProcessItems.h"
#include "Quorl/QuorlingGeneratedExpressionFunctions.h"
#include "Quorl/ScriptStackTrace.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Utils/ShowStatusUtils.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

namespace {

// The engine's enumerations that scripts name by their values.
constexpr std::u16string_view TaskStatusNames[] = {u"tsUnInitialized", u"tsInitialized", u"tsUnhandled", u"tsHandled",
                                                   u"tsFailed", u"tsRequiredTaskFailed", u"tsExecuted"};
constexpr std::u16string_view TaskKindNames[] = {u"tkNormal", u"tkCategory"};
static_assert(static_cast<int>(Quorl::tsExecuted) == 6 && static_cast<int>(Quorl::tkCategory) == 1);
constexpr IdentReg::TTypeInfo TaskStatusType{IdentReg::tkEnumeration, u"TTaskStatus", 0, 6, IdentReg::ftDouble,
                                             TaskStatusNames};
constexpr IdentReg::TTypeInfo TaskKindType{IdentReg::tkEnumeration, u"TTaskKind", 0, 1, IdentReg::ftDouble, TaskKindNames};
constexpr IdentReg::TTypeInfo ExpressionMatchKindType{IdentReg::tkEnumeration, u"TExpressionMatchKind", 0, 3,
                                                      IdentReg::ftDouble, Quorl::ExpressionMatchKindNames};

// What the entry at a system path is, when it is there and not a regular file.
const char* IrregularKind(const Rtl::UnicodeString& FileName)
{
    std::string mapped;
    struct stat st {};
    if (Rtl::ToSystemName(FileName, mapped) != 0 || ::stat(mapped.c_str(), &st) != 0 ||
        S_ISREG(st.st_mode))
        return nullptr;
    return S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
}

// The configuration text -AltConfig names, from a regular file opened and
// read as every whole-content load is, and decoded as a string list reads a
// file: a byte-order mark names the encoding, valid UTF-8 is UTF-8, other
// bytes are code page 1252.
Rtl::UnicodeString ReadConfigFile(const Rtl::UnicodeString& FileName)
{
    Rtl::TFileHandle file;
    std::string bytes;
    uint32_t code = Rtl::CreateFile(FileName, Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ, Rtl::OPEN_EXISTING, 0, file,
                                    Rtl::FILE_FLAG_WHOLE_CONTENT);
    if (code == 0) code = Rtl::ReadContent(file, bytes);
    if (code != 0) {
        const Rtl::UnicodeString name = u"The configuration file \"" + FileName + u"\"";
        if (const char* kind = code == 5 ? IrregularKind(FileName) : nullptr)
            Rtl::RaiseOSError(code, name + u" is not a regular file: it is " + Rtl::Utf16FromAscii(kind) + u".");
        Rtl::RaiseOSError(code, name + u" cannot be read.");
    }
    Rtl::TStringList lines;
    lines.LoadFromBytes(bytes, FileName);
    return lines.Text();
}

}  // namespace

TRunSession::TRunSession(IRunSessionView& View, Rtl::IPtr<Utils::IShowStatus> Status)
    : FView(View), FShowStatus(std::move(Status))
{
    FMultiTargetReporter = new Utils::TMultiTargetRTFEncodingReporter();
    FReporter = Rtl::IPtr<Utils::IMultiTargetReporter>(FMultiTargetReporter);
    FMultiTargetReporter->SetPostRefresh([this] { FView.Post([this] { FMultiTargetReporter->HandleRefreshMessage(); }); });
    FCommandlineVariables = std::make_unique<Utils::TStringDictionary>();
    FScriptGlobals = std::make_unique<TScriptGlobals>(FCommandlineVariables.get());
    CreateGlobalRegister();
    CreateProgramLoader();
}

TRunSession::~TRunSession()
{
    // Nobody answers the run's waits any more.
    EndWaits();
    FProcessThread.reset();
    // The view is not told: it may be going itself.
    FProcessBlock = nullptr;
    FReportTargets = nullptr;
    FTaskServices = nullptr;
    // The loader holds the status and the reporter, which post to the view.
    FProgramLoader.reset();
    FLoaderServices = {};
    FShowStatus = nullptr;
    FMultiTargetReporter->Clear();
    FReporter = nullptr;
    FMultiTargetReporter = nullptr;
    FGlobalIdentifierRegister.reset();
    FSTR.reset();
    FMatchesContext.reset();
    FTaskAllocaters.Finalize();
    Quorl::DisableScriptStackTrace();
}

void TRunSession::CreateGlobalRegister()
{
    FGlobalIdentifierRegister = std::make_unique<IdentReg::TIdentifierRegister>(
        nullptr, CodeEval::TCodeParsingOptions{CodeEval::goUseExceptions});
    FSTR = std::make_unique<IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration>();
    FGlobalIdentifierRegister->SetSTR(FSTR.get());
    Platform::Msxml::RegisterMsxmlClasses();
    Platform::Firewall::RegisterFirewallClasses();
    Platform::Ado::RegisterAdoClasses();
    Platform::Svn::RegisterSubWCRevClasses();
    Platform::Shell::RegisterShellLinkClasses();
    CodeUnits::RegisterCodeUnits(*FGlobalIdentifierRegister, *FSTR);
    Masks::TMaskAllocatersRecord maskAllocaters;
    Masks::CreateMaskAllocaters(maskAllocaters);
    FMatchesContext = std::make_unique<CodeUnits::TMatchesContext>(maskAllocaters, true);
    CodeUnits::RegisterContextCodeUnits(*FGlobalIdentifierRegister, FSTR.get(), FMatchesContext.get());
    Quorl::ProcessItems::SysUtilsProcessItems::TRegInfo sysUtilsRegInfo;
    Quorl::ProcessItems::FillSysUtilsProcessItemsRegInfo(sysUtilsRegInfo);
    Quorl::ProcessItems::RegisterSysUtilsProcessItemsFunctions(*FGlobalIdentifierRegister, *FSTR, sysUtilsRegInfo);
    FScriptGlobals->Register(*FGlobalIdentifierRegister, *FSTR);
    Quorl::QuorlingGeneratedExpressionFunctions::TRegInfo generatedRegInfo;
    Quorl::FillGeneratedExpressionFunctionsRegInfo(generatedRegInfo);
    Quorl::RegisterGeneratedExpressionFunctions(*FGlobalIdentifierRegister, *FSTR, generatedRegInfo);
    for (const IdentReg::TTypeInfo* type : {&TaskStatusType, &TaskKindType, &ExpressionMatchKindType})
        FGlobalIdentifierRegister->AddEnumerationConstants(type, nullptr, true);
}

void TRunSession::CreateProgramLoader()
{
    FTaskAllocaters.Initialize();
    FLoaderServices.RecTaskAllocaters = &FTaskAllocaters;
    FLoaderServices.RecProcessBlockInitializer =
        Rtl::IPtr<Quorl::Loaders::IProcessBlockInitializer>(new Quorl::TDefaultProcessBlockInitializer(FShowStatus));
    FLoaderServices.RecGlobalIdentifierRegister = FGlobalIdentifierRegister.get();
    FLoaderServices.RecSTR = FSTR.get();
    FLoaderServices.RecProcessingStateControl = this;
    FLoaderServices.RecTaskSelectionControl = this;
    FLoaderServices.RecReporter = FReporter;
    FProgramLoader = std::make_unique<Quorl::TProgramLoader>(FLoaderServices);
    FProgramLoader->Init();
}

void TRunSession::ReportException(const std::exception_ptr& E)
{
    const std::shared_ptr<Rtl::TObject> object = RaisedObject(E);
    if (!FUnattended && !FSignalCaught) {
        FView.ShowException(object);
        return;
    }
    WriteExceptionText(object.get());
    if (FCommandLineRefused) WriteErrorLines(SHelpHint);
    FExitCode = 1;
    // After a signal the end of the run ends the program (with the signal's status).
    if (FUnattended) FView.Close();
}

// ---------------------------------------------------------------- waits

// The abort request is set before any wait ends, so that a script leaving
// its pause already sees it; the close event goes before the abort and
// unpause events, so that a wait that also watches it never wakes on one of
// those alone and runs a resume block.
void TRunSession::EndWaits()
{
    FScriptGlobals->AbortRequest = true;
    FCloseEvent->SetEvent();
    FAbortEvent->SetEvent();
    Release();
}

void TRunSession::StopScript() noexcept
{
    // The program ends with the cut-off: nobody sees the run again.
    FSignalCaught = true;
    // Before any wait ends: the script wakes to no further command.
    Quorl::StopCommands();
    EndWaits();
}

void TRunSession::CutOff(const Rtl::UnicodeString& Line)
{
    StopScript();
    FMultiTargetReporter->StopLines();
    AppendEndingLine(Line);
    // Saved before standard error gets a byte: a reader that stopped reading
    // it (a stuck log collector) holds up what comes after, not the reports.
    Rtl::UnicodeString unsaved;
    try {
        if (Options.AutoSave) SaveReportsAutomatic(&unsaved);
    } catch (...) {
        WriteErrorLines(Line);
        throw;
    }
    WriteErrorLines(Line);
    if (!unsaved.empty()) WriteErrorLines(unsaved);
}

void TRunSession::ReportUsage()
{
    WriteErrorLines(SUsage);
    if (FExitCode == 0) FExitCode = UsageExitStatus;
    FView.Close();
}

bool TRunSession::ScriptRuns() const
{
    return ExecuteState() != TExecuteState::esStop && FProcessThread && !FProcessThread->Finished();
}

void TRunSession::Release()
{
    FReleased = true;
    FUnPauseEvent->SetEvent();
}

bool TRunSession::AbortRequested() const noexcept { return FScriptGlobals->AbortRequest.load(); }
bool TRunSession::PauseRequested() const noexcept { return FScriptGlobals->PauseRequest.load(); }

void TRunSession::SetProcessingState(int32_t State)
{
    ChangeExecuteState(State == 1 ? TExecuteState::esPaused : TExecuteState::esRunning);
    FView.Post([this] { FView.SessionChanged({TFormUpdateItem::uiExecuteState}); });
}

void TRunSession::TaskRunFailed(const std::vector<Quorl::TFailedTask>& Failed)
{
    {
        std::lock_guard lock(FCriticalSection);
        FFailedTasks.insert(FFailedTasks.end(), Failed.begin(), Failed.end());
    }
    FTaskRunFailed = true;
}

void TRunSession::WriteReportedLines() { FMultiTargetReporter->WaitForObservedLines(); }

void TRunSession::SetTaskServices(const Rtl::IPtr<Quorl::ITaskServices>& TaskServices)
{
    {
        std::lock_guard lock(FCriticalSection);
        FTaskServices = TaskServices;
    }
    FView.Post([this] { FView.SessionChanged({TFormUpdateItem::uiTaskSelection}); });
}

void TRunSession::ClearTaskServices()
{
    Rtl::IPtr<Quorl::ITaskServices> dropped;   // released outside the lock
    {
        std::lock_guard lock(FCriticalSection);
        dropped = std::move(FTaskServices);
        FTaskServices = nullptr;
    }
    FView.Post([this] { FView.SessionChanged({TFormUpdateItem::uiTaskSelection}); });
}

Rtl::IPtr<Quorl::ITaskServices> TRunSession::TaskServices()
{
    std::lock_guard lock(FCriticalSection);
    return FTaskServices;
}

// ---------------------------------------------------------------- state

bool TRunSession::ChangeExecuteState(TExecuteState Value)
{
    std::lock_guard lock(FCriticalSection);
    if (FExecuteState == Value) return false;
    FExecuteState = Value;
    return true;
}

void TRunSession::SetExecuteState(TExecuteState Value)
{
    if (ChangeExecuteState(Value)) FView.SessionChanged({TFormUpdateItem::uiExecuteState});
}

TExecuteState TRunSession::ExecuteState() const
{
    std::lock_guard lock(FCriticalSection);
    return FExecuteState;
}

void TRunSession::SetProcessBlock(Rtl::IPtr<Utils::IProcessItem> Block)
{
    FProcessBlock = std::move(Block);
    FView.SessionChanged({TFormUpdateItem::uiScriptLoadedState});
}

void TRunSession::Resume()
{
    FUnPauseEvent->SetEvent();
    FView.SessionChanged({TFormUpdateItem::uiExecuteState});
}

// The request before the event: a wait the event ends already sees it.
void TRunSession::Terminate()
{
    FScriptGlobals->AbortRequest = true;
    FAbortEvent->SetEvent();
    FView.SessionChanged({TFormUpdateItem::uiExecuteState});
}

// ---------------------------------------------------------------- loading

void TRunSession::ClearProgram()
{
    FProcessThread.reset();
    SetProcessBlock(nullptr);
    FReportTargets = nullptr;
    FScriptGlobals->SetScriptFilename({});
}

void TRunSession::LoadProgram()
{
    ClearProgram();
    FProgramLoader->SetOptimizeExpressions(Options.OptimizeExpressions);
    const auto start = std::chrono::steady_clock::now();
    Quorl::TProgramOutput output;
    try {
        const size_t slash = FFilename.find_last_of(u'/');
        FProgramLoader->Load(FFilename, slash == Rtl::UnicodeString::npos ? Rtl::UnicodeString() : FFilename.substr(0, slash + 1),
                             output);
    } catch (...) {
        auto* wrapped = new Quorl::EXmlFileLoader(Rtl::Format(SCouldNotLoadProgramFile, {FFilename}));
        wrapped->SetInnerException(RaisedObject(std::current_exception()));
        throw Rtl::ERaise(wrapped);
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (FShowStatus) FShowStatus->ShowStatus(Rtl::Format(SLoadTime, {elapsed.count()}), 0);
    SetProcessBlock(output.RecProgram);
    FConfigText = output.RecConfigText;
    FScriptGlobals->SetScriptFilename(FFilename);
    CreateReportPages(output.RecReportTargets);
}

void TRunSession::CreateReportPages(Rtl::IPtr<Quorl::IReportTargets> ReportTargets)
{
    FReportTargets = std::move(ReportTargets);
    FView.ClearReportPages();
    FMultiTargetReporter->Clear();
    const int32_t count = FReportTargets ? FReportTargets->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i)
        FMultiTargetReporter->AddReportTarget(FView.AddReportPage(FReportTargets->GetTargetDescription(i)));
    FView.SessionChanged({TFormUpdateItem::uiReporters});
}

TCommandLineStart TRunSession::ReadCommandLine(std::span<const Rtl::UnicodeString> Arguments)
{
    TAppCommandlineParser parser(FCommandlineVariables.get());
    try {
        parser.ParseArguments(Arguments);
    } catch (...) {
        FCommandLineRefused = true;
        throw;
    }
    if (parser.GetOptionSwitch(TOptionType::otStackInfo)) Quorl::EnableScriptStackTrace();
    TCommandLineStart start;
    if (!parser.HasFilename()) return start;
    start.HasFilename = true;
    start.CloseAfterLoad = parser.GetOptionSwitch(TOptionType::otCloseAfterLoad);
    // Before anything runs: a path that cannot hold the reports would lose
    // them only after the run's work was done.
    Rtl::UnicodeString reportPath;
    if (parser.HasReportPath() && !start.CloseAfterLoad) reportPath = CheckedReportDirectory(parser.ReportPath());
    FFilename = parser.Filename();
    LoadProgram();
    if (parser.HasAltConfigFilename()) FConfigText = ReadConfigFile(parser.AltConfigFilename());
    if (start.CloseAfterLoad) return start;
    if (parser.HasReportPath()) {
        Options.AutoSave = true;
        Options.ReportPath = reportPath;
    }
    if (parser.GetOptionSwitch(TOptionType::otCloseOnTerminate)) Options.CloseOnTerminate = true;
    if (parser.GetOptionSwitch(TOptionType::otShutdownWindowsOnTerminate)) Options.ShutdownOnTerminate = true;
    start.Execute = parser.GetOptionSwitch(TOptionType::otExecute);
    return start;
}

// ---------------------------------------------------------------- running

void TRunSession::StartExecution(const TScriptGlobals::TRunModes& Modes, const Rtl::UnicodeString& InputText,
                                 const Rtl::UnicodeString& ConfigText)
{
    if (!FProcessBlock) Rtl::Raise<Rtl::Exception>(SNoProcess);
    FAbortEvent->ResetEvent();
    if (FProcessThread) {
        FScriptGlobals->AbortRequest = false;
        FProcessThread.reset();
    }
    FTaskRunFailed = false;
    FSignalCaught = false;
    // The last run's ending is no news of this one.
    ShowEnding({});
    {
        std::lock_guard lock(FCriticalSection);
        FFailedTasks.clear();
    }
    FScriptGlobals->StartRun(Modes, InputText, ConfigText);
    FProcessThread = std::make_unique<Quorl::TProcessThread>(true, FProcessBlock);
    // Runs on the script thread: the end of the run is handled on the session's.
    FProcessThread->OnTerminate = [this] {
        FView.Post([this] {
            try {
                ProcessThreadTerminate();
            } catch (...) {
                ReportException(std::current_exception());
            }
        });
    };
    SetExecuteState(TExecuteState::esRunning);
    try {
        FProcessThread->Start();
    } catch (...) {
        FProcessThread.reset();
        FScriptGlobals->EndRun();
        SetExecuteState(TExecuteState::esStop);
        throw;
    }
}

void TRunSession::ProcessThreadTerminate()
{
    // The program ends with this run: its children first, before the lines
    // on standard error and the save, which may block.
    if (FSignalCaught) BeginEndingChildren();
    try {
        FScriptGlobals->EndRun();
        const std::exception_ptr fatal = FProcessThread ? FProcessThread->FatalException() : nullptr;
        // The first report ends with what ended the run, the exception that
        // escaped or the tasks that failed, so that its page and every report
        // saved from it tell it; the status bar says it too.
        std::vector<Rtl::UnicodeString> ending;
        if (fatal)
            ending.push_back(ExceptionLine(RaisedObject(fatal).get()));
        else if (FTaskRunFailed.load())
            ending = FailedTaskLines();
        for (const Rtl::UnicodeString& line : ending) AppendEndingLine(line);
        ShowEnding(ending);
        // Unattended, nobody saw the pages, and after a signal nobody may
        // see them again: the reports are saved whatever the end, before
        // standard error gets a byte (a reader that stopped reading it holds
        // up what comes after, not the reports), and the tasks that failed
        // are named on standard error too.
        const bool unattendedEnd = FUnattended || FSignalCaught;
        const bool save = Options.AutoSave && (unattendedEnd || (!fatal && !AbortRequested()));
        Rtl::UnicodeString unsaved;
        if (save && unattendedEnd) SaveReportsAutomatic(&unsaved);
        if (fatal) ReportException(fatal);
        if (unattendedEnd && !fatal && !ending.empty()) {
            std::string text;
            for (const Rtl::UnicodeString& line : ending) text += Rtl::ToUtf8(EscapedParagraph(line, 0));
            WriteStandardError(text);
        }
        if (save && !unattendedEnd) SaveReportsAutomatic();
        if (!unsaved.empty()) WriteErrorLines(unsaved);
        if (Options.CloseOnTerminate) FView.Close();
        if (Options.ShutdownOnTerminate)
            Utils::ShutdownWindows(Rtl::UnicodeString(STitle) + Rtl::UnicodeString(SWantsToShutdown),
                                   ShutdownTimeoutSeconds, false);
    } catch (...) {
        SetExecuteState(TExecuteState::esStop);
        throw;
    }
    SetExecuteState(TExecuteState::esStop);
}

void TRunSession::ShowEnding(const std::vector<Rtl::UnicodeString>& Lines)
{
    // The pages show the lines at once, before a dialog may wait for a click.
    if (!Lines.empty()) FView.Post([this] { FMultiTargetReporter->HandleRefreshMessage(); });
    if (!FShowStatus || (Lines.empty() && !FEndingShown)) return;
    Rtl::UnicodeString text;
    for (const Rtl::UnicodeString& line : Lines) {
        if (!text.empty()) text += u"; ";
        ForEachParagraphLine(line, [&](Rtl::UnicodeStringView Part, bool First) {
            if (!First) text += u' ';
            text += Part;
        });
    }
    FShowStatus->ShowStatus(text, 0);
    FEndingShown = !Lines.empty();
}

void TRunSession::AppendEndingLine(const Rtl::UnicodeString& Line)
{
    // The run has ended, or its lines were stopped: this thread is the only writer now.
    Utils::TRTFBuffer* first = FMultiTargetReporter->GetBuffer(0);
    if (!first) return;
    // A line break of the text (a message's, a cause's) starts a report line
    // of its own, two blanks in, as on standard error.
    ForEachParagraphLine(Line, [&](Rtl::UnicodeStringView Text, bool First) {
        Utils::TInformationQueueRecord line;
        line.RecInformationKind = Utils::TInformationKind::ikError;
        line.RecValue = (First ? u"" : u"  ") + Rtl::UnicodeString(Text);
        first->Write(line);
    });
}

std::vector<Rtl::UnicodeString> TRunSession::FailedTaskLines() const
{
    std::lock_guard lock(FCriticalSection);
    std::vector<Rtl::UnicodeString> lines;
    for (const Quorl::TFailedTask& f : FFailedTasks) {
        Rtl::UnicodeString& line = lines.emplace_back(f.Instance.empty() ? Rtl::Format(STaskFailed, {f.Name})
                                                                         : Rtl::Format(STaskInstanceFailed, {f.Name, f.Instance}));
        if (!f.Message.empty()) line += u": " + f.Message;
    }
    return lines;
}

void TRunSession::SaveReportsAutomatic(Rtl::UnicodeString* Later)
{
    if (!FProcessBlock || !FReportTargets) return;
    const std::vector<TReportSaveFailure> failures = SaveReportFiles(Options.ReportPath, *FReportTargets, *FMultiTargetReporter);
    if (failures.empty()) return;
    Rtl::UnicodeString text = ReportSaveFailuresText(failures);
    if (!FUnattended && !FSignalCaught) {
        text.pop_back();
        Rtl::Raise<Rtl::Exception>(text);
    }
    if (Later)
        *Later += text;
    else
        WriteErrorLines(text);
    // A failed task's status stays.
    if (FExitCode == 0 && !FTaskRunFailed.load()) FExitCode = ReportNotSavedExitStatus;
}

}  // namespace Loomhall
