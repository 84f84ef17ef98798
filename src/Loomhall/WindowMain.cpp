// Entry point of the window program, which tessaloom starts when there is a
// display: the application with its style and title, the main form and the
// message loop. A run told to close by itself, or one on a Qt platform
// without a screen, is unattended: it writes what tessaloom writes (each
// report line on standard output, what a dialog would show on standard
// error, the same exit status). Asked for help, it prints the help text and
// starts no application; started without a display, it runs the program as
// tessaloom does, with no window. Signals (a logout, kill, systemctl stop)
// stop it as they stop an unattended run: the first is the Terminate
// button, or ends the program when no run goes. Closing the window while a
// run goes, or losing the display, cuts the run off as a second signal does.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>

#include "Loomhall/AppCommandLineParser.h"
#include "Loomhall/ExceptionDialog.h"
#include "Loomhall/MainForm.h"
#include "Loomhall/RunSignals.h"
#include "Loomhall/TerminalText.h"
#include "Loomhall/Unattended.h"
#include "Platform/Os/UserFolders.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace {

// The options that close the window by themselves; the parser decides
// later, this only chooses how an early failure is shown.
bool AsksToCloseByItself(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (*a != '-' && *a != '/') continue;
        for (const char* option : {"CloseOnTerminate", "CloseAfterLoad"})
            if (Rtl::SameText(std::string_view(a + 1), std::string_view(option))) return true;
    }
    return false;
}

// Qt sets every category of the C library's locale from the environment.
// Only the character set stays (Qt needs UTF-8 there: its input methods
// and compose tables follow it); the rest goes back to "C", as tessaloom
// keeps it, so that libxml2, libxslt and the ODBC drivers print and read
// numbers the same in both programs.
void KeepOnlyTheCharacterSetLocale()
{
    const char* characters = std::setlocale(LC_CTYPE, nullptr);
    const std::string kept = characters ? characters : "C";
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_CTYPE, kept.c_str());
}

void ApplyStyle(QApplication& App)
{
    App.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xDC, 0xE8, 0xF5));
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::AlternateBase, QColor(0xEA, 0xF1, 0xFA));
    palette.setColor(QPalette::Button, QColor(0xC8, 0xDC, 0xF0));
    palette.setColor(QPalette::Highlight, QColor(0x3A, 0x7B, 0xD5));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0x10, 0x20, 0x30));
    palette.setColor(QPalette::ButtonText, QColor(0x10, 0x20, 0x30));
    palette.setColor(QPalette::Text, QColor(0x10, 0x20, 0x30));
    // setColor fills every group: disabled controls need their own grey text.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, QColor(0x8A, 0x96, 0xA3));
    App.setPalette(palette);
}

// The signals of the window program, read on the GUI thread: while a run
// goes, the first is the Terminate button and a second one, or the grace
// running out, cuts the run off; a run that stops after a signal (its
// reports saved as an unattended run's are), or a signal while none goes,
// ends the message loop with 128 + the signal.
class TWindowSignals {
public:
    explicit TWindowSignals(Loomhall::TfrmMain& Form)
        : FForm(Form), FNotifier(FSignals.Descriptor(), QSocketNotifier::Read)
    {
        QObject::connect(&FNotifier, &QSocketNotifier::activated, [this] { TakeSignals(); });
        FGrace.setSingleShot(true);
        QObject::connect(&FGrace, &QTimer::timeout, [this] {
            if (RunGoes()) Loomhall::EndRunBySignal(FForm.Session(), FCaught, true);
        });
        FForm.OnRunStopped = [this] {
            if (FCaught) QCoreApplication::exit(Loomhall::SignalExitStatus(FCaught));
        };
        FSignals.Deliver();
    }
    ~TWindowSignals() { FForm.OnRunStopped = nullptr; }
    TWindowSignals(const TWindowSignals&) = delete;
    TWindowSignals& operator=(const TWindowSignals&) = delete;

    // The first signal caught; 0 for none.
    int Caught() const noexcept { return FCaught; }

private:
    bool RunGoes() const { return FForm.ExecuteState() != Loomhall::TExecuteState::esStop; }
    void TakeSignals()
    {
        while (const int signal = FSignals.Take()) {
            if (Loomhall::IsTimeBoundOverrun(signal)) {
                if (RunGoes()) Loomhall::EndRunByTimeBound(FForm.Session());
                continue;
            }
            if (FCaught) {
                if (RunGoes()) Loomhall::EndRunBySignal(FForm.Session(), FCaught, false);
                continue;
            }
            FCaught = signal;
            if (!RunGoes()) {
                QCoreApplication::exit(Loomhall::SignalExitStatus(signal));
                continue;
            }
            // The program ends with the run: its reports are saved as unattended.
            FForm.Session().SignalCaught();
            FForm.actStopExecutionExecute();
            FGrace.start(Loomhall::AbortGraceTaken());
        }
    }

    Loomhall::TfrmMain& FForm;
    Loomhall::TSignalPipe FSignals;
    QSocketNotifier FNotifier;
    QTimer FGrace;
    int FCaught = 0;
};

// The exit status of a run that a closed window or a lost display cut
// off: the first signal's when one came before.
int CutOffStatus(const TWindowSignals& Signals)
{
    return Signals.Caught() ? Loomhall::SignalExitStatus(Signals.Caught()) : Loomhall::RunCutOffExitStatus;
}

// Qt ends the program itself (exit) when its connection to the display
// breaks, as it does when a desktop session ends: a run still going then
// ends as that of a closed window does, its programs with it.
class TRunEndAtExit {
public:
    TRunEndAtExit(Loomhall::TfrmMain& Form, const TWindowSignals& Signals) : FForm(Form), FSignals(Signals)
    {
        static const bool registered = std::atexit(AtExit) == 0;
        if (registered) Current = this;
    }
    ~TRunEndAtExit() { Current = nullptr; }
    TRunEndAtExit(const TRunEndAtExit&) = delete;
    TRunEndAtExit& operator=(const TRunEndAtExit&) = delete;

private:
    static void AtExit()
    {
        if (TRunEndAtExit* self = Current; self && self->FForm.Session().ScriptRuns())
            Loomhall::EndRun(self->FForm.Session(), Rtl::UnicodeString(Loomhall::SRunEndedByDisplayLoss),
                             CutOffStatus(self->FSignals));
    }

    static inline TRunEndAtExit* Current = nullptr;
    Loomhall::TfrmMain& FForm;
    const TWindowSignals& FSignals;
};

// Qt wants a runtime folder and says so on standard error when
// XDG_RUNTIME_DIR is unset: it gets the folder the program keeps its own
// runtime files in (a private one in the temporary folder), which the
// programs a run starts then see too.
void GiveQtARuntimeFolder()
{
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given && *given == '/') return;
    std::string folder;
    if (Platform::Os::RuntimeFolder(folder) == 0) ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

// Qt's messages go to standard error as Qt writes them, but for one that
// Qt's offscreen platform writes for every window shown (it cannot pass a
// window's size hints on), which tells the user nothing and would fill the
// mail a cron job sends of a standard error that is not empty.
QtMessageHandler QtMessages = nullptr;

void PassQtMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    if (Type == QtWarningMsg && Message == u"This plugin does not support propagateSizeHints()") return;
    QtMessages(Type, Context, Message);
}

void ReportStartupFailure(const std::exception_ptr& E, bool Unattended)
{
    const std::shared_ptr<Rtl::TObject> object = Loomhall::RaisedObject(E);
    if (Unattended) {
        Loomhall::WriteExceptionText(object.get());
        return;
    }
    Loomhall::TfrmExceptionDialog dialog;
    dialog.SetExceptionObject(object.get());
    dialog.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    Loomhall::PrepareProcess();
    std::vector<Rtl::UnicodeString> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Rtl::FromOsText(argv[i]));
    if (Loomhall::AsksForHelp(arguments)) {
        std::fwrite(Loomhall::SHelp.data(), 1, Loomhall::SHelp.size(), stdout);
        return std::fflush(stdout) == 0 || errno == EPIPE ? 0 : Loomhall::ReportNotSavedExitStatus;
    }
    // Started by hand without a display, where nobody could see or close a
    // window: the run is tessaloom's, with no window at all.
    if (!Loomhall::HasDisplay()) {
        try {
            return Loomhall::RunUnattended(arguments);
        } catch (...) {
            ReportStartupFailure(std::current_exception(), true);
            return 1;
        }
    }
    GiveQtARuntimeFolder();
    QtMessages = qInstallMessageHandler(PassQtMessage);
    QApplication app(argc, argv);
    KeepOnlyTheCharacterSetLocale();
    // A platform without a screen: nobody answers a dialog or a pause.
    const QString platform = QGuiApplication::platformName();
    const bool noScreen = platform == u"offscreen" || platform == u"minimal";
    const bool unattended = noScreen || AsksToCloseByItself(argc, argv);
    try {
        ApplyStyle(app);
        QApplication::setApplicationName(QString::fromUtf16(Loomhall::STitle.data(), qsizetype(Loomhall::STitle.size())));
        Loomhall::TfrmMain form;
        form.SetArguments(std::move(arguments));
        form.SetUnattended(unattended);
        if (noScreen) form.Session().Release();
        TWindowSignals stops(form);
        form.OnClosedDuringRun = [&] {
            Loomhall::EndRun(form.Session(), Rtl::UnicodeString(Loomhall::SRunEndedByClose), CutOffStatus(stops));
        };
        TRunEndAtExit displayLoss(form, stops);
        form.show();
        const int status = app.exec();
        if (const int signal = stops.Caught()) {
            Loomhall::EndChildren();
            return Loomhall::SignalExitStatus(signal);
        }
        if (form.OutputLost()) form.Session().OutputLost();
        return status != 0 ? status : form.ExitCode();
    } catch (...) {
        ReportStartupFailure(std::current_exception(), unattended);
        return 1;
    }
}
