// A GUI thread for the RTF reporter in tests and benchmarks: it runs each
// refresh the reporter posts, in turn, until it is stopped; a lagging one
// takes the posts and refreshes nothing, so that the reporter's lines wait.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Utils/RichEditMultiTargetReporter.h"

namespace TestSupport {

class TRefreshThread {
public:
    explicit TRefreshThread(Utils::TMultiTargetRTFEncodingReporter& Reporter, bool Lagging = false)
        : FReporter(Reporter)
    {
        Reporter.SetPostRefresh([this] {
            std::lock_guard lock(FLock);
            ++FPosted;
            FChanged.notify_one();
        });
        FThread = std::thread([this, &Reporter, Lagging] {
            std::unique_lock lock(FLock);
            for (;;) {
                FChanged.wait(lock, [this] { return FPosted > 0 || FStop; });
                if (FPosted == 0) return;
                --FPosted;
                lock.unlock();
                if (!Lagging) Reporter.HandleRefreshMessage();
                ++FHandled;
                lock.lock();
            }
        });
    }
    TRefreshThread(const TRefreshThread&) = delete;
    TRefreshThread& operator=(const TRefreshThread&) = delete;
    ~TRefreshThread() { Stop(); }

    // Runs the posts still waiting, then ends the thread; the reporter posts
    // to nobody afterwards. After the run's EndReport, when nothing posts.
    void Stop()
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
            FChanged.notify_one();
        }
        if (!FThread.joinable()) return;
        FThread.join();
        FReporter.SetPostRefresh({});
    }
    // Posts taken; read after Stop.
    int Handled() const noexcept { return FHandled; }

private:
    Utils::TMultiTargetRTFEncodingReporter& FReporter;
    std::mutex FLock;
    std::condition_variable FChanged;
    int FPosted = 0;
    bool FStop = false;
    int FHandled = 0;
    std::thread FThread;
};

}  // namespace TestSupport
