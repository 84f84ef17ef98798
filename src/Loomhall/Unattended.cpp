// The session's thread without a GUI is the main thread: it runs the calls
// the session posts, in order, and reads the signals caught, which a
// handler only turns into a byte on a pipe.
#include "Loomhall/Unattended.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Loomhall/ExceptionText.h"
#include "Loomhall/RunSession.h"
#include "Platform/Os/Processes.h"
#include "Rtl/Event.h"
#include "Rtl/Strings.h"
#include "Utils/ShowStatusUtils.h"
#include "Utils/SysUtils.h"

namespace Loomhall {

namespace {

// The write end of the signal pipe, for the handler.
std::atomic<int> SignalPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void CatchSignal(int Signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t n = ::write(SignalPipeWrite.load(), &byte, 1);
    errno = saved;
}

// A write to a closed standard output then fails instead of ending the run.
extern "C" void IgnoreBrokenPipe(int) {}

// SIGTERM and SIGINT caught as bytes on a pipe, SIGPIPE caught and
// ignored, while it lives. Started programs get the default handling.
class TSignalPipe {
public:
    TSignalPipe()
    {
        if (::pipe2(FFds, O_CLOEXEC | O_NONBLOCK) != 0) Utils::RaiseOSErrorFromErrno(errno);
        SignalPipeWrite = FFds[1];
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(Caught); ++i) {
            action.sa_handler = Caught[i] == SIGPIPE ? IgnoreBrokenPipe : CatchSignal;
            ::sigaction(Caught[i], &action, &FOld[i]);
        }
    }
    ~TSignalPipe()
    {
        for (size_t i = 0; i < std::size(Caught); ++i) ::sigaction(Caught[i], &FOld[i], nullptr);
        SignalPipeWrite = -1;
        ::close(FFds[0]);
        ::close(FFds[1]);
    }
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

    // Readable while a caught signal waits.
    int Descriptor() const noexcept { return FFds[0]; }
    // The next signal caught; 0 for none.
    int Take() noexcept
    {
        unsigned char byte = 0;
        return ::read(FFds[0], &byte, 1) == 1 ? byte : 0;
    }

private:
    static constexpr int Caught[] = {SIGTERM, SIGINT, SIGPIPE};
    int FFds[2] = {-1, -1};
    struct sigaction FOld[std::size(Caught)] {};
};

// Writes to standard output until a write fails (a closed pipe), then drops.
class TStandardOutput {
public:
    void Write(std::string_view Text) noexcept
    {
        while (!FBroken && !Text.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, Text.data(), Text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                FBroken = true;
                return;
            }
            Text.remove_prefix(size_t(n));
        }
    }

private:
    bool FBroken = false;
};

// The session's view without a GUI: a queue of posted calls run in order on
// the main thread, and a stand-in for each report page that writes the
// page's lines to standard output, with the page's name in brackets when
// there are several pages.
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
    void ClearReportPages() override { FPages.clear(); }
    Utils::IReportPage* AddReportPage(const Rtl::UnicodeString& Description) override
    {
        FPages.push_back(std::make_unique<TOutputPage>(*this, Rtl::ToUtf8(Description)));
        return FPages.back().get();
    }
    void ShowException(const std::shared_ptr<Rtl::TObject>& ExceptionObject) override
    {
        WriteExceptionText(ExceptionObject.get());
    }
    void Close() override { FClosed = true; }

    // Runs posted calls until Done holds or the session asked to close; a
    // signal caught meanwhile goes to OnSignal.
    void RunUntil(const std::function<bool()>& Done, const std::function<void(int)>& OnSignal)
    {
        while (!FClosed && !Done()) {
            if (const int signal = FSignals.Take()) {
                OnSignal(signal);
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
            pollfd fds[] = {{FPosted.Handle(), POLLIN, 0}, {FSignals.Descriptor(), POLLIN, 0}};
            if (::poll(fds, std::size(fds), -1) < 0 && errno != EINTR) Utils::RaiseOSErrorFromErrno(errno);
        }
    }

private:
    class TOutputPage : public Utils::IReportPage {
    public:
        TOutputPage(TUnattendedView& View, std::string Name) : FView(View), FName(std::move(Name)) {}
        // Nothing to clear: what was written stays written.
        void ClearPage() override {}
        void AppendChunk(std::string_view, std::span<const Utils::TReportLine> Lines) override
        {
            const std::string prefix = FView.FPages.size() > 1 ? "[" + FName + "] " : std::string();
            std::string text;
            for (const Utils::TReportLine& line : Lines) {
                text += prefix;
                text += Rtl::ToUtf8(line.Text);
                text += '\n';
            }
            FView.FOutput.Write(text);
        }

    private:
        TUnattendedView& FView;
        std::string FName;
    };

    TSignalPipe& FSignals;
    std::mutex FLock;
    Rtl::TEvent FPosted{true, false};   // set while the queue holds calls
    std::deque<std::function<void()>> FQueue;
    std::vector<std::unique_ptr<TOutputPage>> FPages;
    TStandardOutput FOutput;
    bool FClosed = false;
};

constexpr int SignalExitStatus(int Signal) noexcept { return 128 + Signal; }

// A second signal while the interrupted run still goes: the lines so far on
// standard output and in the reports, the child processes killed, and the
// end without waiting for the script thread.
[[noreturn]] void EndAtOnce(TRunSession& Session, int FirstSignal)
{
    Session.MultiTargetReporter().HandleRefreshMessage();
    try {
        if (Session.Options.AutoSave) Session.SaveReportsAutomatic();
    } catch (...) {
        WriteExceptionText(RaisedObject(std::current_exception()).get());
    }
    Platform::Os::SignalChildProcesses(SIGKILL);
    std::_Exit(SignalExitStatus(FirstSignal));
}

}  // namespace

int RunUnattended(std::span<const Rtl::UnicodeString> Arguments)
{
    TSignalPipe signals;
    TUnattendedView view(signals);
    // Nothing shows a status: the proxy without a host drops every text.
    TRunSession session(view, Rtl::IPtr<Utils::IShowStatus>(new Utils::TThreadShowLastStatusProxy(nullptr, nullptr)));
    session.SetUnattended(true);
    // Nobody can answer a pause.
    session.Release();
    int caught = 0;
    try {
        const TCommandLineStart start = session.ReadCommandLine(Arguments);
        if (!start.HasFilename) {
            std::fwrite(SUsage.data(), 1, SUsage.size(), stderr);
            return UsageExitStatus;
        }
        // A signal during the load: no run starts.
        caught = signals.Take();
        if (caught) return SignalExitStatus(caught);
        if (!start.Execute) return 0;
        session.StartExecution({}, {}, session.ConfigText());
    } catch (...) {
        session.ReportException(std::current_exception());
        return session.ExitCode();
    }
    view.RunUntil([&] { return session.ExecuteState() == TExecuteState::esStop; },
                  [&](int Signal) {
                      if (caught) EndAtOnce(session, caught);
                      caught = Signal;
                      session.Interrupt();
                  });
    return caught ? SignalExitStatus(caught) : session.ExitCode();
}

}  // namespace Loomhall
