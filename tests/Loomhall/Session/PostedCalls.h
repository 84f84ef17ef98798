// What a run session posts to its view, kept until the test pumps it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace TestSupport {

class TPostedCalls {
public:
    void Post(std::function<void()> Fn)
    {
        std::lock_guard lock(FLock);
        FQueue.push_back(std::move(Fn));
    }
    // Runs posted calls until Done holds; false once Limit has passed.
    bool PumpUntil(const std::function<bool()>& Done, std::chrono::seconds Limit)
    {
        const auto end = std::chrono::steady_clock::now() + Limit;
        while (!Done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::function<void()> fn;
            {
                std::lock_guard lock(FLock);
                if (!FQueue.empty()) {
                    fn = std::move(FQueue.front());
                    FQueue.pop_front();
                }
            }
            if (fn)
                fn();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::mutex FLock;
    std::deque<std::function<void()>> FQueue;
};

}  // namespace TestSupport
