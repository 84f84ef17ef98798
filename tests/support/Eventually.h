// Waiting in tests for what another thread, process or server does in its
// own time: the condition is looked at again and again until it holds or a
// generous time has passed, so a busy machine slows a test but never fails it.
#pragma once
#include <chrono>
#include <thread>

namespace TestSupport {

inline constexpr std::chrono::seconds Patience{30};

// True once Holds() answers true; false when it still did not after Within.
template <class P>
bool Eventually(P&& Holds, std::chrono::milliseconds Within = Patience,
                std::chrono::milliseconds Step = std::chrono::milliseconds(10))
{
    for (const auto by = std::chrono::steady_clock::now() + Within;;) {
        if (Holds()) return true;
        if (std::chrono::steady_clock::now() >= by) return false;
        std::this_thread::sleep_for(Step);
    }
}

}  // namespace TestSupport
