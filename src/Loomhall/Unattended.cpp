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

// Writes to standard output until a write fails, then drops. A closed pipe
// (a reader that stopped, as "| head" does) is no error; any other failure
// (a full disk, an I/O error) is said once on standard error and makes the
// output lost.
class TStandardOutput {
public:
    void Write(std::string_view Text) noexcept
    {
        std::lock_guard lock(FLock);
        while (!FBroken && !Text.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, Text.data(), Text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                FBroken = true;
                if (n == 0 || errno != EPIPE) {
                    FLost = true;
                    const char* reason = n == 0 ? "nothing was written" : std::strerror(errno);
                    WriteErrorLines(std::string("Standard output could not be written: ") + reason +
                                    "; the lines after it are missing there");
                }
                return;
            }
            Text.remove_prefix(size_t(n));
        }
    }
    // A write failed other than on a closed pipe.
    bool Lost() const noexcept
    {
        std::lock_guard lock(FLock);
        return FLost;
    }

private:
    mutable std::mutex FLock;
    bool FBroken = false;
    bool FLost = false;
};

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
    void ClearReportPages() override { FPageNames.clear(); }
    Utils::IReportPage* AddReportPage(const Rtl::UnicodeString& Description) override
    {
        FPageNames.push_back(TerminalText(Description));
        return nullptr;
    }
    void ShowException(const std::shared_ptr<Rtl::TObject>& ExceptionObject) override
    {
        WriteExceptionText(ExceptionObject.get());
    }
    void Close() override { FClosed = true; }
    bool OutputLost() const noexcept { return FOutput.Lost(); }

    // The lines of one dispatch pass (the pages are fixed while a run goes):
    // each as one line, with its page's name in brackets when there are
    // several pages and "error: " before an error line.
    void WriteLines(const Utils::TInformationQueueRecord* Lines)
    {
        std::string text;
        for (const Utils::TInformationQueueRecord* line = Lines; line; line = line->RecNext) {
            if (line->RecTargetIndex < 0 || size_t(line->RecTargetIndex) >= FPageNames.size()) continue;
            if (FPageNames.size() > 1) text += "[" + FPageNames[size_t(line->RecTargetIndex)] + "] ";
            if (line->RecInformationKind == Utils::TInformationKind::ikError) text += "error: ";
            AppendTerminalText(text, line->RecValue);
            text += '\n';
        }
        FOutput.Write(text);
    }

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
    std::vector<std::string> FPageNames;
    TStandardOutput FOutput;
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
            WriteErrorLines(SUsage);
            return UsageExitStatus;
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
                      if (caught) EndRunBySignal(session, caught, false);
                      caught = Signal;
                      session.SignalCaught();
                      session.Terminate();
                      view.SetDeadline(Clock::now() + AbortGrace);
                  },
                  [&] { EndRunBySignal(session, caught, true); });
    // A signal that came while the run was ending still ends what it started.
    if (!caught) caught = signals.Take();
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
