#include "Loomhall/MainForm.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCloseEvent>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QHeaderView>
#include <QVBoxLayout>
#include <xcb/xcb.h>

#include "CodeUnits/UnitsRegistration.h"
#include "Platform/Msxml/Msxml.h"
#include "IdentReg/IdentifierRegister.h"
#include "Loomhall/AppCommandLineParser.h"
#include "Loomhall/ExceptionDialog.h"
#include "Loomhall/HotKey.h"
#include "Loomhall/ReportFiles.h"
#include "Loomhall/ReportPage.h"
#include "Loomhall/ScriptGlobals.h"
#include "Loomhall/TaskTree.h"
#include "Quorl/Exceptions.h"
#include "Quorl/ScriptStackTrace.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

namespace {

QString ToQ(Rtl::UnicodeStringView Text) { return QString::fromUtf16(Text.data(), qsizetype(Text.size())); }

Rtl::UnicodeString FromQ(const QString& Text)
{
    return Rtl::UnicodeString(reinterpret_cast<const Rtl::Char*>(Text.utf16()), size_t(Text.size()));
}

QToolButton* ActionButton(QWidget* Parent, QAction* Action)
{
    auto* button = new QToolButton(Parent);
    button->setDefaultAction(Action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// The object an exception in flight carries; foreign C++ exceptions get one
// made from their text.
// The engine's enumerations that scripts name by their values.
constexpr std::u16string_view TaskStatusNames[] = {u"tsUnInitialized", u"tsInitialized", u"tsUnhandled", u"tsHandled",
                                                   u"tsFailed", u"tsRequiredTaskFailed", u"tsExecuted"};
constexpr std::u16string_view TaskKindNames[] = {u"tkNormal", u"tkCategory"};
static_assert(static_cast<int>(Quorl::tsExecuted) == 6 && static_cast<int>(Quorl::tkCategory) == 1);
constexpr IdentReg::TTypeInfo TaskStatusType{IdentReg::tkEnumeration, u"TTaskStatus", 0, 6, IdentReg::ftDouble,
                                             TaskStatusNames};
constexpr IdentReg::TTypeInfo TaskKindType{IdentReg::tkEnumeration, u"TTaskKind", 0, 1, IdentReg::ftDouble, TaskKindNames};

std::shared_ptr<Rtl::TObject> RaisedObject(const std::exception_ptr& E)
{
    try {
        std::rethrow_exception(E);
    } catch (const Rtl::ERaise& raised) {
        if (raised.Shared()) return raised.Shared();
    } catch (...) {
    }
    return std::make_shared<Rtl::Exception>(Rtl::ExceptionMessage(E));
}

Rtl::UnicodeString ReadTextFile(const Rtl::UnicodeString& FileName)
{
    std::ifstream in(Rtl::ToUtf8(Utils::ToSystemPath(FileName)), std::ios::binary);
    if (!in) Utils::RaiseOSErrorFromErrno(errno);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return Rtl::FromUtf8(bytes);
}

}  // namespace

// Hands the X11 events of the application's connection to the hot key.
class TfrmMain::THotKeyFilter : public QAbstractNativeEventFilter {
public:
    explicit THotKeyFilter(TfrmMain* Form) : FForm(Form) {}
    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override
    {
        if (EventType != "xcb_generic_event_t" || !FForm->FHotKey->IsHotKeyEvent(Message)) return false;
        FForm->HotKeyPressed();
        return true;
    }

private:
    TfrmMain* FForm;
};

TfrmMain::TfrmMain(QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName(QStringLiteral("Main"));
    CreateControls();

    FMultiTargetReporter = new Utils::TMultiTargetRTFEncodingReporter();
    FReporter = Rtl::IPtr<Utils::IMultiTargetReporter>(FMultiTargetReporter);
    FMultiTargetReporter->SetPostRefresh([this] {
        QMetaObject::invokeMethod(this, [this] { FMultiTargetReporter->HandleRefreshMessage(); }, Qt::QueuedConnection);
    });

    FTaskTreeModel = new TTaskTreeModel(this);
    FTaskTreeModel->OnSelectionChanged = [this] { PostFormUpdate({TFormUpdateItem::uiTaskSelectedState}); };
    vtTasks->setHeader(new TCheckBoxHeaderView(vtTasks));
    vtTasks->setModel(FTaskTreeModel);
    vtTasks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vtTasks->header()->setStretchLastSection(false);
    vtTasks->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    vtTasks->header()->resizeSection(1, 130);
    vtTasks->header()->setMaximumSectionSize(1000);

    InstallHotKey();
    setAcceptDrops(true);
    PageControlMain->setCurrentIndex(0);
    setWindowTitle(ToQ(Rtl::UnicodeString(STitle) + u" " + Utils::FormatFileVersion(u"%d.%d.%d.%d")));
    FCommandlineVariables = std::make_unique<Utils::TStringDictionary>();
    FScriptGlobals = std::make_unique<TScriptGlobals>(FCommandlineVariables.get());
    CreateGlobalRegister();

    FStatusTimer = new QTimer(this);
    connect(FStatusTimer, &QTimer::timeout, this, [this] { FStatusProxy->HandleTimer(); });
    FStatusProxy = new Utils::TThreadShowLastStatusProxy(Rtl::IPtr<Utils::IShowStatus>(this), this);
    FShowStatusProxy = Rtl::IPtr<Utils::IShowStatus>(FStatusProxy);
    CreateProgramLoader();

    UpdateFormItems(AllFormUpdateItems);
}

TfrmMain::~TfrmMain()
{
    FHotKeyFilter.reset();   // removes itself from the application
    FHotKey.reset();
    // Nobody answers the run's waits any more.
    EndWaits();
    FProcessThread.reset();
    ClearProgram();
    FTaskTreeModel->SetTaskServices(nullptr);
    FTaskServices = nullptr;
    // The proxy and the reporter post to this form: they go before it does;
    // the loader holds both.
    FProgramLoader.reset();
    FLoaderServices = {};
    FStatusTimer->stop();
    FShowStatusProxy = nullptr;
    FStatusProxy = nullptr;
    while (pcReport->count() > 0) delete pcReport->widget(pcReport->count() - 1);
    FMultiTargetReporter->Clear();
    FReporter = nullptr;
    FMultiTargetReporter = nullptr;
    FGlobalIdentifierRegister.reset();
    FSTR.reset();
    FTaskAllocaters.Finalize();
    Quorl::DisableScriptStackTrace();
}

void TfrmMain::CreateProgramLoader()
{
    FTaskAllocaters.Initialize();
    FLoaderServices.RecTaskAllocaters = &FTaskAllocaters;
    FLoaderServices.RecProcessBlockInitializer =
        Rtl::IPtr<Quorl::Loaders::IProcessBlockInitializer>(new Quorl::TDefaultProcessBlockInitializer(FShowStatusProxy));
    FLoaderServices.RecGlobalIdentifierRegister = FGlobalIdentifierRegister.get();
    FLoaderServices.RecSTR = FSTR.get();
    FLoaderServices.RecProcessingStateControl = this;
    FLoaderServices.RecTaskSelectionControl = this;
    FLoaderServices.RecReporter = FReporter;
    FProgramLoader = std::make_unique<Quorl::TProgramLoader>(FLoaderServices);
    FProgramLoader->Init();
}

void TfrmMain::CreateGlobalRegister()
{
    FGlobalIdentifierRegister = std::make_unique<IdentReg::TIdentifierRegister>(
        nullptr, CodeEval::TCodeParsingOptions{CodeEval::goUseExceptions});
    FSTR = std::make_unique<IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration>();
    FGlobalIdentifierRegister->SetSTR(FSTR.get());
    Platform::Msxml::RegisterMsxmlClasses();
    CodeUnits::RegisterCodeUnits(*FGlobalIdentifierRegister, *FSTR);
    FScriptGlobals->Register(*FGlobalIdentifierRegister, *FSTR);
    FGlobalIdentifierRegister->AddEnumerationConstants(&TaskStatusType);
    FGlobalIdentifierRegister->AddEnumerationConstants(&TaskKindType);
}

// The abort request is set before any wait ends, so that a script leaving
// its pause already sees it.
void TfrmMain::EndWaits()
{
    FScriptGlobals->AbortRequest = true;
    FAbortEvent->SetEvent();
    FCloseEvent->SetEvent();
    Release();
}

void TfrmMain::Release()
{
    FReleased = true;
    FUnPauseEvent->SetEvent();
}

void TfrmMain::closeEvent(QCloseEvent* Event)
{
    EndWaits();
    UpdateFormItems({TFormUpdateItem::uiExecuteState});
    QMainWindow::closeEvent(Event);
}

bool TfrmMain::AbortRequested() const noexcept { return FScriptGlobals->AbortRequest.load(); }
bool TfrmMain::PauseRequested() const noexcept { return FScriptGlobals->PauseRequest.load(); }
bool TfrmMain::IsAbortRequested() { return AbortRequested(); }
bool TfrmMain::IsPauseRequested() { return PauseRequested(); }

void TfrmMain::SetProcessingState(int32_t State)
{
    ChangeExecuteState(State == 1 ? TExecuteState::esPaused : TExecuteState::esRunning);
    PostFormUpdate({TFormUpdateItem::uiExecuteState});
}

void TfrmMain::SetTaskServices(const Rtl::IPtr<Quorl::ITaskServices>& TaskServices)
{
    {
        std::lock_guard lock(FCriticalSection);
        FTaskServices = TaskServices;
    }
    PostFormUpdate({TFormUpdateItem::uiTaskSelection});
}

void TfrmMain::ClearTaskServices()
{
    Rtl::IPtr<Quorl::ITaskServices> dropped;   // released outside the lock
    {
        std::lock_guard lock(FCriticalSection);
        dropped = std::move(FTaskServices);
        FTaskServices = nullptr;
    }
    PostFormUpdate({TFormUpdateItem::uiTaskSelection});
}

void TfrmMain::CreateControls()
{
    resize(1052, 712);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    actLoad = new QAction(QStringLiteral("Load"), this);
    actExecute = new QAction(QStringLiteral("Execute"), this);
    actStopExecution = new QAction(QStringLiteral("Terminate"), this);
    actLoadAndExecute = new QAction(QStringLiteral("Load and execute"), this);
    actGetfile = new QAction(QStringLiteral("Select file..."), this);
    actGetfile->setToolTip(QStringLiteral("Select file..."));
    actGetfile->setIconText(actGetfile->text());   // tool buttons would drop the "..."
    actSaveReports = new QAction(QStringLiteral("Save all reports"), this);
    actSaveReport = new QAction(QStringLiteral("Save report"), this);
    actExecute->setEnabled(false);
    actExecute->setToolTip(QString());
    connect(actLoad, &QAction::triggered, this, [this] { Guarded([this] { actLoadExecute(); }); });
    connect(actExecute, &QAction::triggered, this, [this] { Guarded([this] { actExecuteExecute(); }); });
    connect(actStopExecution, &QAction::triggered, this, [this] { Guarded([this] { actStopExecutionExecute(); }); });
    connect(actLoadAndExecute, &QAction::triggered, this, [this] { Guarded([this] { actLoadAndExecuteExecute(); }); });
    connect(actGetfile, &QAction::triggered, this, [this] { Guarded([this] { actGetfileExecute(); }); });
    connect(actSaveReports, &QAction::triggered, this, [this] { Guarded([this] { actSaveReportsExecute(); }); });
    connect(actSaveReport, &QAction::triggered, this, [this] { Guarded([this] { actSaveReportExecute(); }); });

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    gpanTop = new QWidget(central);
    auto* grid = new QGridLayout(gpanTop);
    grid->setContentsMargins(0, 0, 0, 0);
    btnGetFile = ActionButton(gpanTop, actGetfile);
    edFilename = new QLineEdit(gpanTop);
    grid->addWidget(btnGetFile, 0, 0);
    grid->addWidget(edFilename, 0, 1, 1, 5);
    btnLoad = ActionButton(gpanTop, actLoad);
    btnLoadRun = ActionButton(gpanTop, actLoadAndExecute);
    chkOptimize = new QCheckBox(QStringLiteral("Optimize"), gpanTop);
    chSimulateMode = new QCheckBox(QStringLiteral("Simulation mode"), gpanTop);
    chVerbose = new QCheckBox(QStringLiteral("Verbose logging"), gpanTop);
    chCloseOnTerminate = new QCheckBox(QStringLiteral("Close after execute"), gpanTop);
    btnRun = ActionButton(gpanTop, actExecute);
    btnCancel = ActionButton(gpanTop, actStopExecution);
    chPauseRequest = new QCheckBox(QStringLiteral("Pause"), gpanTop);
    chDebuggingMode = new QCheckBox(QStringLiteral("Debug mode"), gpanTop);
    chAutoSave = new QCheckBox(QStringLiteral("Save report after execute"), gpanTop);
    chCloseWindowsOnTerminate = new QCheckBox(QStringLiteral("Close Windows after execute"), gpanTop);
    QWidget* row2[] = {btnLoad, btnLoadRun, chkOptimize, chSimulateMode, chVerbose, chCloseOnTerminate};
    QWidget* row3[] = {btnRun, btnCancel, chPauseRequest, chDebuggingMode, chAutoSave, chCloseWindowsOnTerminate};
    for (int c = 0; c < 6; ++c) {
        grid->addWidget(row2[c], 1, c);
        grid->addWidget(row3[c], 2, c);
        grid->setColumnStretch(c, 1);
    }
    connect(edFilename, &QLineEdit::textChanged, this,
            [this](const QString& Text) { Guarded([&] { SetFilename(FromQ(Text), false); }); });
    connect(chPauseRequest, &QCheckBox::clicked, this, [this] { chPauseRequestClick(); });
    layout->addWidget(gpanTop);

    PageControlMain = new QTabWidget(central);
    tabOutputReport = new QWidget;
    auto* reports = new QVBoxLayout(tabOutputReport);
    pcReport = new QTabWidget(tabOutputReport);
    pcReport->setTabBarAutoHide(true);
    reports->addWidget(pcReport, 1);
    gpanBottom = new QWidget(tabOutputReport);
    auto* bottom = new QHBoxLayout(gpanBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    btnSaveReports = ActionButton(gpanBottom, actSaveReports);
    btnSaveReport = ActionButton(gpanBottom, actSaveReport);
    edReportPath = new QLineEdit(gpanBottom);
    edReportPath->setToolTip(QStringLiteral("Report directory"));
    edReportPath->setPlaceholderText(QStringLiteral("Report directory"));
    bottom->addWidget(btnSaveReports);
    bottom->addWidget(btnSaveReport);
    bottom->addWidget(edReportPath, 4);
    reports->addWidget(gpanBottom);
    PageControlMain->addTab(tabOutputReport, QStringLiteral("Reports"));

    for (auto [tab, edit, caption] : {std::tuple{&tabInput, &edInput, "Input"}, std::tuple{&tabConfig, &edConfig, "Config"}}) {
        *tab = new QWidget;
        auto* box = new QVBoxLayout(*tab);
        *edit = new QPlainTextEdit(*tab);
        (*edit)->setLineWrapMode(QPlainTextEdit::NoWrap);
        (*edit)->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        (*edit)->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->addWidget(*edit);
        PageControlMain->addTab(*tab, QString::fromLatin1(caption));
    }
    tabTasks = new QWidget;
    auto* tasks = new QVBoxLayout(tabTasks);
    vtTasks = new QTreeView(tabTasks);
    tasks->addWidget(vtTasks);
    PageControlMain->addTab(tabTasks, QStringLiteral("Task selection"));
    layout->addWidget(PageControlMain, 1);
    setCentralWidget(central);

    StatusPanel0 = new QLabel(this);
    StatusPanel0->setFixedWidth(400);
    statusBar()->addWidget(StatusPanel0);
}

void TfrmMain::InstallHotKey()
{
    if (QGuiApplication::platformName() != u"xcb") return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    FHotKey = std::make_unique<TGlobalHotKey>(connection, screen->root);
    FHasHotKey = FHotKey->Letter() != 0;
    if (!FHasHotKey) return;
    const Rtl::UnicodeString letter(1, FHotKey->Letter());
    actExecute->setToolTip(ToQ(Rtl::Format(SHotKeyHint, {letter})));
    FHotKeyFilter = std::make_unique<THotKeyFilter>(this);
    qApp->installNativeEventFilter(FHotKeyFilter.get());
}

char16_t TfrmMain::HotKeyLetter() const noexcept { return FHotKey ? FHotKey->Letter() : 0; }

void TfrmMain::HotKeyPressed(int Attempt)
{
    if (Attempt < 100 && FHotKey && FHotKey->ModifiersHeld()) {
        QTimer::singleShot(50, this, [this, Attempt] { HotKeyPressed(Attempt + 1); });
        return;
    }
    actExecute->trigger();
}

template <class F> void TfrmMain::Guarded(F&& Fn)
{
    try {
        Fn();
    } catch (...) {
        ApplicationEventsException(std::current_exception());
    }
}

void TfrmMain::FailUnattended(const Rtl::UnicodeString& Text)
{
    const std::string bytes = Rtl::ToUtf8(Text);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    FExitCode = 1;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TfrmMain::ApplicationEventsException(const std::exception_ptr& E)
{
    const std::shared_ptr<Rtl::TObject> object = RaisedObject(E);
    if (FUnattended) {
        FailUnattended(ExceptionNodesText(BuildExceptionNodes(object.get())));
        return;
    }
    TfrmExceptionDialog dialog;
    dialog.SetExceptionObject(object.get());
    dialog.exec();
}

void TfrmMain::ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex)
{
    if (PanelIndex == 0) StatusPanel0->setText(ToQ(Text));
}

void TfrmMain::PostNewItemMessage()
{
    QMetaObject::invokeMethod(this, [this] { if (FStatusProxy) FStatusProxy->HandleNewItemMessage(); },
                              Qt::QueuedConnection);
}

void TfrmMain::StartTimer(uint32_t IntervalMs) { FStatusTimer->start(int(IntervalMs)); }
void TfrmMain::StopTimer() { FStatusTimer->stop(); }

// ---------------------------------------------------------------- refreshing

void TfrmMain::BeginUpdate() { ++FUpdateRef; }

void TfrmMain::EndUpdate(TFormUpdateItems Items)
{
    --FUpdateRef;
    UpdateFormItems(Items);
}

void TfrmMain::PostFormUpdate(TFormUpdateItems Items)
{
    QMetaObject::invokeMethod(this, [this, Items] { UpdateFormItems(Items); }, Qt::QueuedConnection);
}

void TfrmMain::UpdateFormItems(TFormUpdateItems Items)
{
    using enum TFormUpdateItem;
    FUpdateItems |= Items;
    if (FUpdateRef > 0) return;
    std::lock_guard lock(FCriticalSection);
    const TFormUpdateItems items = FUpdateItems;
    FUpdateItems = {};
    if (items.Contains(uiReporters)) {
        const bool hasTargets = FReportTargets && FReportTargets->GetCount() > 0;
        actSaveReport->setEnabled(hasTargets);
        actSaveReports->setEnabled(hasTargets);
    }
    if (items.Contains(uiScriptLoadedState) || items.Contains(uiFilename) || items.Contains(uiExecuteState)) {
        const bool stopped = FExecuteState == TExecuteState::esStop;
        const bool canLoad = stopped && !edFilename->text().isEmpty();
        actLoad->setEnabled(canLoad);
        actLoadAndExecute->setEnabled(canLoad);
        chDebuggingMode->setEnabled(stopped);
        chSimulateMode->setEnabled(stopped);
        chVerbose->setEnabled(stopped);
        actExecute->setEnabled((stopped || FExecuteState == TExecuteState::esPaused) && FProcessBlock);
        actStopExecution->setEnabled(!stopped && !AbortRequested());
    }
    if (items.Contains(uiExecuteState)) {
        static constexpr Rtl::UnicodeStringView Captions[] = {SExecute, SBusy, SResume, SBusy};
        actExecute->setText(ToQ(Captions[size_t(FExecuteState)]));
    }
    if (items.Contains(uiTaskSelection) || items.Contains(uiTaskSelectedState))
        RefreshTaskSelection(items.Contains(uiTaskSelection));
}

void TfrmMain::RefreshTaskSelection(bool ServicesChanged)
{
    if (ServicesChanged) {
        if (FTaskServices != FTaskTreeModel->TaskServices()) FTaskTreeModel->SetTaskServices(FTaskServices);
        const bool shown = bool(FTaskTreeModel->TaskServices());
        const int index = PageControlMain->indexOf(tabTasks);
        if (shown != PageControlMain->isTabVisible(index)) {
            if (!shown && PageControlMain->currentIndex() == index) PageControlMain->setCurrentWidget(tabOutputReport);
            PageControlMain->setTabVisible(index, shown);
            if (shown) PageControlMain->setCurrentWidget(tabTasks);
        }
    }
    FTaskTreeModel->SynchroniseCheckStates();
}

bool TfrmMain::ChangeExecuteState(TExecuteState Value)
{
    std::lock_guard lock(FCriticalSection);
    if (FExecuteState == Value) return false;
    FExecuteState = Value;
    return true;
}

void TfrmMain::SetExecuteState(TExecuteState Value)
{
    if (ChangeExecuteState(Value)) UpdateFormItems({TFormUpdateItem::uiExecuteState});
}

TExecuteState TfrmMain::ExecuteState() const
{
    std::lock_guard lock(const_cast<std::recursive_mutex&>(FCriticalSection));
    return FExecuteState;
}

void TfrmMain::SetProcessBlock(Rtl::IPtr<Utils::IProcessItem> Block)
{
    FProcessBlock = std::move(Block);
    UpdateFormItems({TFormUpdateItem::uiScriptLoadedState});
}

void TfrmMain::SetFilename(const Rtl::UnicodeString& Value, bool UpdateEdit)
{
    if (Value == FFilename) return;
    // The edit's change signal comes back here with the same value and stops.
    if (UpdateEdit) edFilename->setText(ToQ(Value));
    BeginUpdate();
    FFilename = Value;
    EndUpdate({TFormUpdateItem::uiFilename});
}

// ---------------------------------------------------------------- loading

void TfrmMain::ClearProgram()
{
    FProcessThread.reset();
    SetProcessBlock(nullptr);
    FReportTargets = nullptr;
    FScriptGlobals->SetScriptFilename({});
}

void TfrmMain::LoadProgram()
{
    BeginUpdate();
    try {
        ClearProgram();
        FProgramLoader->SetOptimizeExpressions(chkOptimize->isChecked());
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
        FShowStatusProxy->ShowStatus(Rtl::Format(SLoadTime, {elapsed.count()}), 0);
        SetProcessBlock(output.RecProgram);
        edConfig->setPlainText(ToQ(output.RecConfigText));
        FScriptGlobals->SetScriptFilename(FFilename);
        CreateReportPages(output.RecReportTargets);
    } catch (...) {
        EndUpdate({TFormUpdateItem::uiReporters});
        throw;
    }
    EndUpdate({TFormUpdateItem::uiReporters});
}

void TfrmMain::CreateReportPages(Rtl::IPtr<Quorl::IReportTargets> ReportTargets)
{
    BeginUpdate();
    FReportTargets = std::move(ReportTargets);
    while (pcReport->count() > 0) delete pcReport->widget(pcReport->count() - 1);
    FMultiTargetReporter->Clear();
    const int32_t count = FReportTargets ? FReportTargets->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        auto* page = new TReportPage(pcReport);
        pcReport->addTab(page, ToQ(FReportTargets->GetTargetDescription(i)));
        FMultiTargetReporter->AddReportTarget(page);
    }
    pcReport->setCurrentIndex(count > 0 ? 0 : -1);
    EndUpdate({TFormUpdateItem::uiReporters});
}

TReportPage* TfrmMain::ReportPage(int Index) const { return static_cast<TReportPage*>(pcReport->widget(Index)); }

// ---------------------------------------------------------------- running

void TfrmMain::StartExecution()
{
    if (!FProcessBlock) Rtl::Raise<Rtl::Exception>(SNoProcess);
    FAbortEvent->ResetEvent();
    if (FProcessThread) {
        FScriptGlobals->AbortRequest = false;
        FProcessThread.reset();
    }
    FScriptGlobals->StartRun({.Pause = chPauseRequest->isChecked(),
                              .Simulate = chSimulateMode->isChecked(),
                              .Verbose = chVerbose->isChecked(),
                              .Debugging = chDebuggingMode->isChecked()},
                             FromQ(edInput->toPlainText()), FromQ(edConfig->toPlainText()));
    FProcessThread = std::make_unique<Quorl::TProcessThread>(true, FProcessBlock);
    // Runs on the script thread: the end of the run is handled on the GUI thread.
    FProcessThread->OnTerminate = [this] {
        QMetaObject::invokeMethod(this, [this] { Guarded([this] { ProcessThreadTerminate(); }); }, Qt::QueuedConnection);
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

void TfrmMain::ProcessThreadTerminate()
{
    try {
        FScriptGlobals->EndRun();
        const std::exception_ptr fatal = FProcessThread ? FProcessThread->FatalException() : nullptr;
        if (fatal)
            ApplicationEventsException(fatal);
        else if (!AbortRequested() && chAutoSave->isChecked())
            SaveReports(true);
        if (chCloseOnTerminate->isChecked()) close();
        if (chCloseWindowsOnTerminate->isChecked())
            Utils::ShutdownWindows(Rtl::UnicodeString(STitle) + Rtl::UnicodeString(SWantsToShutdown),
                                   ShutdownTimeoutSeconds, false);
    } catch (...) {
        SetExecuteState(TExecuteState::esStop);
        throw;
    }
    SetExecuteState(TExecuteState::esStop);
}

void TfrmMain::SaveReports(bool Automatic)
{
    if (!FProcessBlock || !FReportTargets) return;
    const std::vector<Rtl::UnicodeString> names = ReportFileNames(*FReportTargets);
    const int32_t count = std::min<int32_t>(int32_t(names.size()), FMultiTargetReporter->Count());
    if (Automatic) {
        const Rtl::UnicodeString dir = ForceReportDirectory(FromQ(edReportPath->text()));
        for (int32_t i = 0; i < count; ++i)
            WriteReportFile(dir + names[size_t(i)], FMultiTargetReporter->GetBuffer(i)->ReportRTF());
        return;
    }
    const QString folder = edReportPath->text();
    for (int32_t i = 0; i < count; ++i) {
        const QString proposal = folder.isEmpty() ? ToQ(names[size_t(i)]) : folder + u'/' + ToQ(names[size_t(i)]);
        const QString chosen = QFileDialog::getSaveFileName(this, QString(), proposal, QStringLiteral("Richtext (*.rtf)"));
        if (!chosen.isEmpty()) WriteReportFile(FromQ(chosen), FMultiTargetReporter->GetBuffer(i)->ReportRTF());
    }
}

// ---------------------------------------------------------------- actions

void TfrmMain::actLoadExecute() { LoadProgram(); }

void TfrmMain::actLoadAndExecuteExecute()
{
    LoadProgram();
    StartExecution();
}

void TfrmMain::actGetfileExecute()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), ToQ(Utils::GetApplicationPath()),
                                                        QStringLiteral("XML files (*.xml)"));
    if (chosen.isEmpty()) return;
    SetFilename(FromQ(chosen), true);
    if (ExecuteState() == TExecuteState::esStop) LoadProgram();
}

void TfrmMain::actExecuteExecute()
{
    std::lock_guard lock(FCriticalSection);
    switch (FExecuteState) {
    case TExecuteState::esStop: StartExecution(); break;
    case TExecuteState::esPaused:
        FUnPauseEvent->SetEvent();
        UpdateFormItems({TFormUpdateItem::uiExecuteState});
        break;
    default: break;
    }
}

void TfrmMain::actStopExecutionExecute()
{
    FAbortEvent->SetEvent();
    FScriptGlobals->AbortRequest = true;
    UpdateFormItems({TFormUpdateItem::uiExecuteState});
}

void TfrmMain::actSaveReportsExecute() { SaveReports(false); }

void TfrmMain::actSaveReportExecute()
{
    const int index = pcReport->currentIndex();
    if (!FReportTargets || index < 0 || index >= FMultiTargetReporter->Count()) return;
    const std::vector<Rtl::UnicodeString> names = ReportFileNames(*FReportTargets);
    const QString folder = edReportPath->text();
    const QString name = ToQ(names[size_t(index)]);
    const QString chosen = QFileDialog::getSaveFileName(this, QString(), folder.isEmpty() ? name : folder + u'/' + name,
                                                        QStringLiteral("Richtext (*.rtf)"));
    if (!chosen.isEmpty()) WriteReportFile(FromQ(chosen), FMultiTargetReporter->GetBuffer(index)->ReportRTF());
}

void TfrmMain::chPauseRequestClick() { FScriptGlobals->PauseRequest = chPauseRequest->isChecked(); }

// ---------------------------------------------------------------- start-up

void TfrmMain::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    if (FShown) return;
    FShown = true;
    QMetaObject::invokeMethod(this, [this] { Guarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

void TfrmMain::FormShow()
{
    TAppCommandlineParser parser(FCommandlineVariables.get());
    parser.ParseArguments(FArguments);
    if (parser.GetOptionSwitch(TOptionType::otStackInfo)) Quorl::EnableScriptStackTrace();
    if (!parser.HasFilename()) return;
    SetFilename(parser.Filename(), true);
    LoadProgram();
    if (parser.HasAltConfigFilename()) edConfig->setPlainText(ToQ(ReadTextFile(parser.AltConfigFilename())));
    if (parser.GetOptionSwitch(TOptionType::otCloseAfterLoad)) {
        close();
        return;
    }
    if (parser.HasReportPath()) {
        chAutoSave->setChecked(true);
        edReportPath->setText(ToQ(parser.ReportPath()));
    }
    if (parser.GetOptionSwitch(TOptionType::otCloseOnTerminate)) chCloseOnTerminate->setChecked(true);
    if (parser.GetOptionSwitch(TOptionType::otShutdownWindowsOnTerminate)) chCloseWindowsOnTerminate->setChecked(true);
    if (parser.GetOptionSwitch(TOptionType::otExecute)) StartExecution();
}

// ---------------------------------------------------------------- dropped files

void TfrmMain::dragEnterEvent(QDragEnterEvent* Event)
{
    const QMimeData* data = Event->mimeData();
    if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile()) Event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* Event)
{
    const QList<QUrl> urls = Event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    Event->acceptProposedAction();
    DroppedFile(FromQ(urls.first().toLocalFile()));
}

void TfrmMain::DroppedFile(const Rtl::UnicodeString& Name)
{
    Guarded([&] {
        std::lock_guard lock(FCriticalSection);
        SetFilename(Name, true);
        if (FExecuteState == TExecuteState::esStop) LoadProgram();
    });
}

}  // namespace Loomhall
