/*
 * Presents a run session as a window and passes the user's actions to it. Actions run through
 * Guarded into FSession, and the session's changes come back as sets of TFormUpdateItem, which
 * UpdateFormItems gathers and turns into captions and enabled states. BeginUpdate and EndUpdate
 * hold that refresh back while several things change. Work that must not run inside the current
 * call is queued to the form's event loop. Start-up follows the first show event: FormShow lets
 * the session read the command line, fills the controls and may start the run.
 */
#include "Loomhall/MainForm.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCloseEvent>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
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

#include "Loomhall/ExceptionDialog.h"
#include "Loomhall/HotKey.h"
#include "Loomhall/ReportFiles.h"
#include "Loomhall/ReportPage.h"
#include "Loomhall/TaskTree.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

namespace {

QString ToQ(Rtl::UnicodeStringView Text) { return QString::fromUtf16(Text.data(), qsizetype(Text.size())); }

Rtl::UnicodeString FromQ(const QString& Text)
{
    return Rtl::UnicodeString(reinterpret_cast<const Rtl::Char*>(Text.utf16()), size_t(Text.size()));
}

// The button takes its text, enabled state and click from the action, so the rest of the form
// changes actions and never these buttons.
QToolButton* ActionButton(QWidget* Parent, QAction* Action)
{
    auto* button = new QToolButton(Parent);
    button->setDefaultAction(Action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

}  // namespace

// Hands the X11 events of the application's connection to the hot key.
class TfrmMain::THotKeyFilter : public QAbstractNativeEventFilter {
public:
    explicit THotKeyFilter(TfrmMain* Form) : FForm(Form) {}
    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override
    {
        // Message is an xcb event only for this event type, so the type is tested first. FHotKey
        // needs no null test, since InstallHotKey creates it before the filter and the destructor
        // removes the filter first.
        if (EventType != "xcb_generic_event_t" || !FForm->FHotKey->IsHotKeyEvent(Message)) return false;
        FForm->HotKeyPressed();
        // True ends the handling of this press; Qt does not pass it on to a widget.
        return true;
    }

private:
    TfrmMain* FForm;
};

// Another X client may destroy a window of ours (xdotool windowclose): Qt
// forgets the window but keeps the widget, which nobody could see or close
// any more, and the program would run on for good. A destroyed top-level
// window closes its widget as the close button does.
class TfrmMain::TWindowGoneFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override
    {
        if (EventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(Message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
        const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        // internalWinId gives 0 for a widget without a native window, where winId would create
        // one. The close is queued, so it runs after Qt has dealt with the destroy event itself.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->internalWinId() == WId(window))
                QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
        return false;
    }
};

// The order matters: the controls come first because the later steps use them, the status proxy
// comes before the session that takes it, and ConnectOptions needs the session's options to exist.
// The first refresh is last, as UpdateFormItems locks and reads FSession.
TfrmMain::TfrmMain(QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName(QStringLiteral("Main"));
    CreateControls();

    FTaskTreeModel = new TTaskTreeModel(this);
    // The refresh is posted, so it runs after the model has finished the change that it is
    // reporting.
    FTaskTreeModel->OnSelectionChanged = [this] { PostFormUpdate({TFormUpdateItem::uiTaskSelectedState}); };
    // The header is replaced before the calls below configure it, and the model is set before them
    // because sections 0 and 1 exist only once it supplies columns.
    vtTasks->setHeader(new TCheckBoxHeaderView(vtTasks));
    vtTasks->setModel(FTaskTreeModel);
    vtTasks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vtTasks->header()->setStretchLastSection(false);
    vtTasks->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    vtTasks->header()->resizeSection(1, 130);
    vtTasks->header()->setMaximumSectionSize(1000);

    InstallHotKey();
    if (QGuiApplication::platformName() == u"xcb") {
        FWindowGoneFilter = std::make_unique<TWindowGoneFilter>();
        qApp->installNativeEventFilter(FWindowGoneFilter.get());
    }
    setAcceptDrops(true);
    PageControlMain->setCurrentIndex(0);
    setWindowTitle(ToQ(Rtl::UnicodeString(STitle) + u" " + Utils::FormatFileVersion(u"%d.%d.%d.%d")));

    FStatusTimer = new QTimer(this);
    // The slot uses FStatusProxy without a null test. That holds because the timer is started only
    // through StartTimer and is stopped in the destructor before the proxy is dropped.
    connect(FStatusTimer, &QTimer::timeout, this, [this] { FStatusProxy->HandleTimer(); });
    FStatusProxy = new Utils::TThreadShowLastStatusProxy(Rtl::IPtr<Utils::IShowStatus>(this), this);
    FSession = std::make_unique<TRunSession>(static_cast<IRunSessionView&>(*this), Rtl::IPtr<Utils::IShowStatus>(FStatusProxy));
    ConnectOptions();

    UpdateFormItems(AllFormUpdateItems);
}

// Takes things down against their dependencies. The hot key filter calls FHotKey and so goes
// before it; the task model gives up its services before the session ends; the report pages,
// handed out by AddReportPage, are deleted after the session.
TfrmMain::~TfrmMain()
{
    FHotKeyFilter.reset();   // removes itself from the application
    FWindowGoneFilter.reset();
    FHotKey.reset();
    FTaskTreeModel->SetTaskServices(nullptr);
    // The session's status proxy and reporter post to this form: they go first.
    FSession.reset();
    FStatusTimer->stop();
    FStatusProxy = nullptr;
    while (pcReport->count() > 0) delete pcReport->widget(pcReport->count() - 1);
}

// The session's options follow the check boxes and the report directory.
void TfrmMain::ConnectOptions()
{
    // The slots keep addresses inside FSession->Options, so the session must not be replaced while
    // the controls can still change. The toggled signal also fires for setChecked, so a value set
    // by code reaches the options like a click, even during a run.
    TRunSession::TOptions& options = FSession->Options;
    for (auto [box, option] : {std::pair{chkOptimize, &options.OptimizeExpressions}, std::pair{chAutoSave, &options.AutoSave},
                               std::pair{chCloseOnTerminate, &options.CloseOnTerminate},
                               std::pair{chCloseWindowsOnTerminate, &options.ShutdownOnTerminate}})
        connect(box, &QCheckBox::toggled, this, [option = option](bool Checked) { *option = Checked; });
    connect(edReportPath, &QLineEdit::textChanged, this,
            [&options](const QString& Text) { options.ReportPath = FromQ(Text); });
}

void TfrmMain::SetUnattended(bool Value)
{
    FSession->SetUnattended(Value);
    // In an unattended run the reporter's lines also go to FLineOutput. The empty function takes
    // the observer away again.
    FSession->MultiTargetReporter().SetLineObserver(
        Value ? [this](const Utils::TInformationQueueRecord* Lines) { FLineOutput.WriteLines(Lines); }
              : Utils::TMultiTargetRTFEncodingReporter::TLineObserver());
}

void TfrmMain::closeEvent(QCloseEvent* Event)
{
    // Closing the window is an end of the run like the others: the window
    // goes at once, the run's end follows.
    if (OnClosedDuringRun && FSession->ScriptRuns()) {
        hide();
        OnClosedDuringRun();
    }
    // The waits are ended whether or not a script runs, and the controls are refreshed before the
    // base class handles the close.
    FSession->EndWaits();
    UpdateFormItems({TFormUpdateItem::uiExecuteState});
    QMainWindow::closeEvent(Event);
}

void TfrmMain::CreateControls()
{
    resize(1052, 712);
    // There may be no primary screen, and the window then keeps its default place. On a free area
    // of 1920 by 1080 at the origin, the centre (959, 539) less the window's own (525, 355) puts
    // the corner at (434, 184).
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
    // Each action runs inside Guarded, because an exception must not travel through Qt's signal
    // delivery.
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
    // Each array fills one grid row and needs exactly six entries, matching the loop below. The
    // file name edit in row 0 spans columns 1 to 5 of the same grid.
    QWidget* row2[] = {btnLoad, btnLoadRun, chkOptimize, chSimulateMode, chVerbose, chCloseOnTerminate};
    QWidget* row3[] = {btnRun, btnCancel, chPauseRequest, chDebuggingMode, chAutoSave, chCloseWindowsOnTerminate};
    for (int c = 0; c < 6; ++c) {
        grid->addWidget(row2[c], 1, c);
        grid->addWidget(row3[c], 2, c);
        grid->setColumnStretch(c, 1);
    }
    // Passing false keeps SetFilename from writing the text back into the edit the user is typing
    // in.
    connect(edFilename, &QLineEdit::textChanged, this,
            [this](const QString& Text) { Guarded([&] { SetFilename(FromQ(Text), false); }); });
    // The clicked signal is used here, not toggled, so only a user's click changes the pause
    // request; setChecked would not.
    connect(chPauseRequest, &QCheckBox::clicked, this, [this] { chPauseRequestClick(); });
    layout->addWidget(gpanTop);

    PageControlMain = new QTabWidget(central);
    tabOutputReport = new QWidget;
    auto* reports = new QVBoxLayout(tabOutputReport);
    pcReport = new QTabWidget(tabOutputReport);
    // The tab bar is hidden while there are fewer than two reports.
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

    // The tuples hold the addresses of the member pointers, so the loop body stores the new
    // widgets in the members themselves.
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
    // Scripts' texts and the run's ending lines, never markup.
    StatusPanel0->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(StatusPanel0);
}

// Returns early on other platforms and without an X connection, which leaves FHotKey null. When no
// letter was free the object exists with letter 0, but neither the hint nor the filter is
// installed.
void TfrmMain::InstallHotKey()
{
    if (QGuiApplication::platformName() != u"xcb") return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    // The iterator starts at the first screen, so the key is grabbed on that screen's root window.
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

// Waits for the user to let go of the modifiers before the action runs. It looks again every 50
// ms, up to 100 times, so keys held for about five seconds no longer delay it.
void TfrmMain::HotKeyPressed(int Attempt)
{
    if (Attempt < 100 && FHotKey && FHotKey->ModifiersHeld()) {
        // With the form as context, a pending shot is dropped when the form is destroyed.
        QTimer::singleShot(50, this, [this, Attempt] { HotKeyPressed(Attempt + 1); });
        return;
    }
    // Going through the action gives the key the same effect as the button: it starts or resumes,
    // and does nothing while the action is disabled.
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

void TfrmMain::ShowException(const std::shared_ptr<Rtl::TObject>& ExceptionObject)
{
    TfrmExceptionDialog dialog;
    // The dialog does not own the object; the caller's shared pointer has to keep it alive until
    // exec returns.
    dialog.SetExceptionObject(ExceptionObject.get());
    dialog.exec();
}

// Queued, so the window closes from the event loop after the caller has returned, also when the
// call comes from another thread.
void TfrmMain::Close() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

void TfrmMain::SessionChanged(TFormUpdateItems Items)
{
    // The controls are refreshed before OnRunStopped is called, so its handler finds a form that
    // already shows the stopped state, unless an update is being held back.
    UpdateFormItems(Items);
    if (OnRunStopped && Items.Contains(TFormUpdateItem::uiExecuteState) && ExecuteState() == TExecuteState::esStop)
        OnRunStopped();
}

void TfrmMain::Post(std::function<void()> Fn) { QMetaObject::invokeMethod(this, std::move(Fn), Qt::QueuedConnection); }

void TfrmMain::ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex)
{
    // The form has one status panel; texts for other indexes are dropped.
    if (PanelIndex == 0) StatusPanel0->setText(ToQ(Text));
}

void TfrmMain::PostNewItemMessage()
{
    // The proxy is looked up when the queued call runs, not when it is posted, and may be gone by
    // then.
    QMetaObject::invokeMethod(this, [this] { if (FStatusProxy) FStatusProxy->HandleNewItemMessage(); },
                              Qt::QueuedConnection);
}

// The timer repeats until StopTimer; starting it while it runs restarts it with the new interval.
void TfrmMain::StartTimer(uint32_t IntervalMs) { FStatusTimer->start(int(IntervalMs)); }
void TfrmMain::StopTimer() { FStatusTimer->stop(); }

// ---------------------------------------------------------------- refreshing

void TfrmMain::BeginUpdate() { ++FUpdateRef; }

// Each BeginUpdate needs its EndUpdate, or the controls stop following the session. In a nested
// pair the inner call takes FUpdateRef from 2 to 1 and merely adds its items; the outer one
// reaches 0 and applies the union.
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
    // The states below are read under one lock, so they belong together. The lock must allow
    // re-entry by the same thread: DroppedFile already holds it when SetFilename leads here.
    std::lock_guard lock(FSession->CriticalSection());
    const TFormUpdateItems items = FUpdateItems;
    // The set is emptied before the work starts, so an item requested during the refresh is kept
    // as a new request and not wiped at the end.
    FUpdateItems = {};
    if (items.Contains(uiReporters)) {
        const bool hasTargets = FSession->ReportTargets() && FSession->ReportTargets()->GetCount() > 0;
        actSaveReport->setEnabled(hasTargets);
        actSaveReports->setEnabled(hasTargets);
    }
    const TExecuteState state = FSession->ExecuteState();
    // The conditions below mix the name, the loaded program and the run state, so a change of one
    // of them recomputes the whole group. Stopped with a name typed but nothing loaded, Load is
    // enabled while Execute and Terminate are not.
    if (items.Contains(uiScriptLoadedState) || items.Contains(uiFilename) || items.Contains(uiExecuteState)) {
        const bool stopped = state == TExecuteState::esStop;
        const bool canLoad = stopped && !edFilename->text().isEmpty();
        actLoad->setEnabled(canLoad);
        actLoadAndExecute->setEnabled(canLoad);
        chDebuggingMode->setEnabled(stopped);
        chSimulateMode->setEnabled(stopped);
        chVerbose->setEnabled(stopped);
        // The same action serves as Resume while the run is paused, but it needs a loaded program
        // either way.
        actExecute->setEnabled((stopped || state == TExecuteState::esPaused) && FSession->ProcessBlock());
        // Once an abort is requested, Terminate is disabled, though the run has not stopped yet.
        actStopExecution->setEnabled(!stopped && !FSession->AbortRequested());
    }
    if (items.Contains(uiExecuteState)) {
        // The state's numeric value is the index, so the captions must stay in the order of
        // TExecuteState, and a further state needs an entry here.
        static constexpr Rtl::UnicodeStringView Captions[] = {SExecute, SBusy, SResume, SBusy};
        actExecute->setText(ToQ(Captions[size_t(state)]));
    }
    if (items.Contains(uiTaskSelection) || items.Contains(uiTaskSelectedState))
        RefreshTaskSelection(items.Contains(uiTaskSelection));
}

void TfrmMain::RefreshTaskSelection(bool ServicesChanged)
{
    if (ServicesChanged) {
        const Rtl::IPtr<Quorl::ITaskServices> services = FSession->TaskServices();
        // Services are handed to the model only when they differ, so an unchanged program does not
        // make the tree start over.
        if (services != FTaskTreeModel->TaskServices()) FTaskTreeModel->SetTaskServices(services);
        const bool shown = bool(FTaskTreeModel->TaskServices());
        const int index = PageControlMain->indexOf(tabTasks);
        // The current tab changes only when the visibility does, so an ordinary refresh does not
        // pull the user away from the page being read.
        if (shown != PageControlMain->isTabVisible(index)) {
            // The reports page is chosen before the tab is hidden, so the choice of the next page
            // is not left to Qt.
            if (!shown && PageControlMain->currentIndex() == index) PageControlMain->setCurrentWidget(tabOutputReport);
            PageControlMain->setTabVisible(index, shown);
            if (shown) PageControlMain->setCurrentWidget(tabTasks);
        }
    }
    // Runs in both cases: a changed selection needs new check marks even when the services are the
    // same.
    FTaskTreeModel->SynchroniseCheckStates();
}

void TfrmMain::SetFilename(const Rtl::UnicodeString& Value, bool UpdateEdit)
{
    if (Value == FSession->Filename()) return;
    // The edit's change signal comes back here with the same value and stops.
    if (UpdateEdit) edFilename->setText(ToQ(Value));
    // Changes the session reports while taking the name are gathered and applied in one refresh at
    // EndUpdate.
    BeginUpdate();
    FSession->SetFilename(Value);
    EndUpdate({TFormUpdateItem::uiFilename});
}

// ---------------------------------------------------------------- loading

void TfrmMain::LoadProgram()
{
    BeginUpdate();
    try {
        FSession->LoadProgram();
        // Replaces the text of the Config tab, including edits the user made there since the last
        // load.
        edConfig->setPlainText(ToQ(FSession->ConfigText()));
    } catch (...) {
        // The hold is released on failure too, before the exception goes on to the caller;
        // otherwise FUpdateRef would stay above 0 and block later refreshes.
        EndUpdate({TFormUpdateItem::uiReporters});
        throw;
    }
    EndUpdate({TFormUpdateItem::uiReporters});
}

// Deleting a page also removes its tab, so the count falls with each step and the loop ends.
// FLineOutput is cleared along with the tabs, as AddReportPage adds to both.
void TfrmMain::ClearReportPages()
{
    while (pcReport->count() > 0) delete pcReport->widget(pcReport->count() - 1);
    FLineOutput.ClearPages();
}

// The tab widget owns the new page; the returned pointer is valid until ClearReportPages or the
// form's destructor deletes it.
Utils::IReportPage* TfrmMain::AddReportPage(const Rtl::UnicodeString& Description)
{
    auto* page = new TReportPage(pcReport);
    FLineOutput.AddPage(Description);
    // An "&" of the description is shown, not taken for a shortcut.
    pcReport->addTab(page, ToQ(Description).replace(u'&', QStringLiteral("&&")));
    pcReport->setCurrentIndex(0);
    return page;
}

// The cast relies on pcReport holding nothing but TReportPage widgets, which AddReportPage adds.
// An index out of range gives null.
TReportPage* TfrmMain::ReportPage(int Index) const { return static_cast<TReportPage*>(pcReport->widget(Index)); }

// ---------------------------------------------------------------- running

void TfrmMain::StartExecution()
{
    // Modes and texts are read from the controls at this moment, so a config edited by hand after
    // loading is what the run gets.
    FSession->StartExecution({.Pause = chPauseRequest->isChecked(),
                              .Simulate = chSimulateMode->isChecked(),
                              .Verbose = chVerbose->isChecked(),
                              .Debugging = chDebuggingMode->isChecked()},
                             FromQ(edInput->toPlainText()), FromQ(edConfig->toPlainText()));
}

void TfrmMain::SaveReports(bool Automatic)
{
    if (Automatic) {
        FSession->SaveReportsAutomatic();
        return;
    }
    if (!FSession->ProcessBlock() || !FSession->ReportTargets()) return;
    const std::vector<Rtl::UnicodeString> names = ReportFileNames(*FSession->ReportTargets());
    // The smaller count keeps the index valid on both sides: with three names and two buffers, two
    // reports are offered for saving.
    const int32_t count = std::min<int32_t>(int32_t(names.size()), MultiTargetReporter().Count());
    for (int32_t i = 0; i < count; ++i) SaveReportAs(i, names[size_t(i)]);
}

void TfrmMain::SaveReportAs(int32_t Index, const Rtl::UnicodeString& FileName)
{
    // The report directory as the automatic save takes it; while it does not
    // exist yet, the nearest folder above it that does.
    QString folder;
    // A relative directory is taken from the current one. With "out/2/new" in "/work", where just
    // "/work/out" exists, the search goes from "/work/out/2/new" over "/work/out/2" to
    // "/work/out"; it ends at "/" at the latest.
    if (!edReportPath->text().isEmpty()) {
        std::string name;
        if (Rtl::ToSystemName(FromQ(edReportPath->text()), name) == 0)
            folder = QDir::cleanPath(QDir::current().absoluteFilePath(QFile::decodeName(QByteArray::fromStdString(name))));
        while (!QFileInfo(folder).isDir() && folder != QStringLiteral("/")) folder = QFileInfo(folder).path();
    }
    const QString name = ToQ(FileName);
    const QString chosen = QFileDialog::getSaveFileName(this, QString(), folder.isEmpty() ? name : QDir(folder).filePath(name),
                                                        QStringLiteral("Richtext (*.rtf)"));
    // An empty choice means the user cancelled, and nothing is written. Index must be valid for
    // the reporter; both callers check it against Count.
    if (!chosen.isEmpty()) WriteReportFile(FromQ(chosen), *MultiTargetReporter().GetBuffer(Index));
}

// ---------------------------------------------------------------- actions

void TfrmMain::actLoadExecute() { LoadProgram(); }

void TfrmMain::actLoadAndExecuteExecute()
{
    // When loading fails, the exception leaves here, so nothing is started.
    LoadProgram();
    StartExecution();
}

void TfrmMain::actGetfileExecute()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), ToQ(Utils::GetApplicationPath()),
                                                        QStringLiteral("XML files (*.xml)"));
    if (chosen.isEmpty()) return;
    SetFilename(FromQ(chosen), true);
    // During a run the new name is only taken over; the running program is not replaced.
    if (ExecuteState() == TExecuteState::esStop) LoadProgram();
}

void TfrmMain::actExecuteExecute()
{
    // The lock covers the test of the state and the step chosen from it, so another thread cannot
    // change the state in between. In the two busy states nothing happens.
    std::lock_guard lock(FSession->CriticalSection());
    switch (FSession->ExecuteState()) {
    case TExecuteState::esStop: StartExecution(); break;
    case TExecuteState::esPaused: FSession->Resume(); break;
    default: break;
    }
}

void TfrmMain::actStopExecutionExecute() { FSession->Terminate(); }

void TfrmMain::actSaveReportsExecute() { SaveReports(false); }

void TfrmMain::actSaveReportExecute()
{
    const int index = pcReport->currentIndex();
    // currentIndex is -1 without pages. The tab position also serves as the index of buffer and
    // file name, so the pages must keep the order of the targets.
    if (!FSession->ReportTargets() || index < 0 || index >= MultiTargetReporter().Count()) return;
    SaveReportAs(index, ReportFileNames(*FSession->ReportTargets())[size_t(index)]);
}

// Reaches the script globals at once, while StartExecution passes the state of the box separately
// for a new run.
void TfrmMain::chPauseRequestClick() { ScriptGlobals().PauseRequest = chPauseRequest->isChecked(); }

// ---------------------------------------------------------------- start-up

void TfrmMain::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    // A window that is hidden and shown again gets further show events; the start-up must run
    // once.
    if (FShown) return;
    FShown = true;
    // Queued, so that FormShow, which may open dialogs or close the window, does not run inside
    // the show event.
    QMetaObject::invokeMethod(this, [this] { Guarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

// The session reads the command line; the controls then show what it took.
void TfrmMain::FormShow()
{
    BeginUpdate();
    TCommandLineStart start;
    try {
        start = FSession->ReadCommandLine(FArguments);
    } catch (...) {
        // Shows the name the session holds even though reading failed, and ends the hold before
        // the exception goes on to Guarded.
        edFilename->setText(ToQ(FSession->Filename()));
        EndUpdate({TFormUpdateItem::uiFilename, TFormUpdateItem::uiReporters});
        throw;
    }
    // The edit's change signal reaches SetFilename with the name the session already has, and
    // returns there.
    edFilename->setText(ToQ(FSession->Filename()));
    EndUpdate({TFormUpdateItem::uiFilename, TFormUpdateItem::uiReporters});
    if (!start.HasFilename) {
        // Nobody would choose one: the usage, as tessaloom gives it.
        if (Unattended()) FSession->ReportUsage();
        return;
    }
    edConfig->setPlainText(ToQ(FSession->ConfigText()));
    // Closing comes before the option controls are filled and before a start, so Execute has no
    // effect together with this switch.
    if (start.CloseAfterLoad) {
        close();
        return;
    }
    // A copy, because setting each control below writes into FSession->Options through the slots
    // of ConnectOptions.
    const TRunSession::TOptions options = FSession->Options;
    chAutoSave->setChecked(options.AutoSave);
    edReportPath->setText(ToQ(options.ReportPath));
    chCloseOnTerminate->setChecked(options.CloseOnTerminate);
    chCloseWindowsOnTerminate->setChecked(options.ShutdownOnTerminate);
    // The start comes last, when the controls that StartExecution reads have been filled.
    if (start.Execute) StartExecution();
}

// ---------------------------------------------------------------- dropped files

void TfrmMain::dragEnterEvent(QDragEnterEvent* Event)
{
    const QMimeData* data = Event->mimeData();
    // Only the first entry counts, here and in dropEvent; the emptiness test has to precede
    // first().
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
        // Held from the change of name to the test of the state, so a run cannot begin between
        // them. During a run the name changes but nothing is loaded.
        std::lock_guard lock(FSession->CriticalSection());
        SetFilename(Name, true);
        if (FSession->ExecuteState() == TExecuteState::esStop) LoadProgram();
    });
}

}  // namespace Loomhall
