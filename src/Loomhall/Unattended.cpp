// The session's thread without a GUI is the main thread: it runs the calls
// the session posts, in order, and reads the signals caught from their pipe
// (RunSignals.h).
// Report lines reach standard output from the reporter's dispatch pass, so
// the pages' lines keep the order they were reported in; a standard output
// that fails (other than a closed pipe) is said once on standard error.
#include "Loomhall/Unattended.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Loomhall/AppCommandLineParser.h"
#include "Loomhall/ExceptionText.h"
#include "Loomhall/ReportOutput.h"
#include "Loomhall/RunSession.h"
#include "Loomhall/RunSignals.h"
#include "Loomhall/TerminalText.h"
#include "Rtl/Event.h"
#include "Rtl/Strings.h"
#include "Utils/ShowStatusUtils.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

namespace {

using Clock = std::chrono::steady_clock;

// The session's view without a GUI: a queue of posted calls run in order on
// the main thread, and the report pages' names, for the lines on standard
// output. A target has no page of its own here: its lines are kept for the
// saved report and written out as they are dispatched.
class TUnattendedView : public IRunSessionView {
public:
    explicit TUnattendedView(TSignalPipe& Signals) : FSignals(Signals) {}

    void Post(std::function<void()> Fn) override
    {
        std::lock_guard lock(FLock);
        FQueue.push_back(std::move(Fn));
        FPosted.SetEvent();
    }
    void SessionChanged(TFormUpdateItems) override {}
    void ClearReportPages() override { FOutput.ClearPages(); }
    Utils::IReportPage* AddReportPage(const Rtl::UnicodeString& Description) override
    {
        FOutput.AddPage(Description);
        return nullptr;
    }
    void ShowException(const std::shared_ptr<Rtl::TObject>& ExceptionObject) override
    {
        WriteExceptionText(ExceptionObject.get());
    }
    void Close() override { FClosed = true; }
    bool OutputLost() const noexcept { return FOutput.Lost(); }

    void WriteLines(const Utils::TInformationQueueRecord* Lines) { FOutput.WriteLines(Lines); }

    // From now on, once At has passed, the run loop calls its OnDeadline.
    void SetDeadline(Clock::time_point At) { FDeadline = At; }

    // Runs posted calls until Done holds or the session asked to close; a
    // signal caught meanwhile goes to OnSignal, a deadline passed to OnDeadline.
    void RunUntil(const std::function<bool()>& Done, const std::function<void(int)>& OnSignal,
                  const std::function<void()>& OnDeadline)
    {
        while (!FClosed && !Done()) {
            if (const int signal = FSignals.Take()) {
                OnSignal(signal);
                continue;
            }
            if (FDeadline && Clock::now() >= *FDeadline) {
                FDeadline.reset();
                OnDeadline();
                continue;
            }
            std::function<void()> fn;
            {
                std::lock_guard lock(FLock);
                if (FQueue.empty()) {
                    FPosted.ResetEvent();
                } else {
                    fn = std::move(FQueue.front());
                    FQueue.pop_front();
                }
            }
            if (fn) {
                fn();
                continue;
            }
            int timeout = -1;
            if (FDeadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*FDeadline - Clock::now()).count();
                timeout = int(std::max<decltype(left)>(left, 0));
            }
            pollfd fds[] = {{FPosted.Handle(), POLLIN, 0}, {FSignals.Descriptor(), POLLIN, 0}};
            if (::poll(fds, std::size(fds), timeout) < 0 && errno != EINTR) Utils::RaiseOSErrorFromErrno(errno);
        }
    }

private:
    TSignalPipe& FSignals;
    std::mutex FLock;
    Rtl::TEvent FPosted{true, false};   // set while the queue holds calls
    std::deque<std::function<void()>> FQueue;
    TReportLineOutput FOutput;
    std::optional<Clock::time_point> FDeadline;
    bool FClosed = false;
};

}  // namespace

int RunUnattended(std::span<const Rtl::UnicodeString> Arguments)
{
    if (AsksForHelp(Arguments)) {
        TStandardOutput output;
        output.Write(SHelp);
        return output.Lost() ? ReportNotSavedExitStatus : 0;
    }
    TSignalPipe signals;
    TUnattendedView view(signals);
    // Nothing shows a status: the proxy without a host drops every text.
    TRunSession session(view, Rtl::IPtr<Utils::IShowStatus>(new Utils::TThreadShowLastStatusProxy(nullptr, nullptr)));
    session.MultiTargetReporter().SetLineObserver(
        [&view](const Utils::TInformationQueueRecord* Lines) { view.WriteLines(Lines); });
    session.SetUnattended(true);
    // Nobody can answer a pause.
    session.Release();
    try {
        const TCommandLineStart start = session.ReadCommandLine(Arguments);
        if (!start.HasFilename) {
            session.ReportUsage();
            return session.ExitCode();
        }
        if (!start.Execute) return 0;
        signals.Deliver();
        session.StartExecution({}, {}, session.ConfigText());
    } catch (...) {
        session.ReportException(std::current_exception());
        return session.ExitCode();
    }
    // The first signal is the window's Terminate; the second, or the grace
    // running out, ends the run.
    int caught = 0;
    view.RunUntil([&] { return session.ExecuteState() == TExecuteState::esStop; },
                  [&](int Signal) {
                      if (IsTimeBoundOverrun(Signal)) EndRunByTimeBound(session);
                      if (caught) EndRunBySignal(session, caught, false);
                      caught = Signal;
                      session.SignalCaught();
                      session.Terminate();
                      view.SetDeadline(Clock::now() + AbortGraceTaken());
                  },
                  [&] { EndRunBySignal(session, caught, true); });
    // A signal that came while the run was ending still ends what it started
    // (an XML time bound's overrun no longer matters then).
    for (int signal; !caught && (signal = signals.Take()) != 0;)
        if (!IsTimeBoundOverrun(signal)) caught = signal;
    if (!caught) {
        if (view.OutputLost()) session.OutputLost();
        return session.ExitCode();
    }
    EndChildren();
    return SignalExitStatus(caught);
}

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    // Qt's platforms without a screen are no display either.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && *platform && std::string_view(platform) != "offscreen" && std::string_view(platform) != "minimal";
}

}  // namespace Loomhall
