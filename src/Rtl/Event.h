// TEvent: a manual- or automatic-reset event backed by an eventfd, so that
// one poll can wait on events together with timers, directory watches and
// processes. The descriptor is readable exactly while the event is
// signalled; an automatic-reset event is consumed by the wait that
// succeeds, releasing one waiter only.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

namespace Rtl {

enum class TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// The end of a wait of timeoutMs (INFINITE: no end) from now, on the
// monotonic clock poll uses.
class TDeadline {
public:
    explicit TDeadline(uint32_t timeoutMs) noexcept;
    // The poll timeout for the next round: -1 without end, 0 once expired,
    // else the time left rounded up, so that a wait never ends before its time.
    int PollTimeout() const noexcept;

private:
    bool FInfinite;
    std::chrono::steady_clock::time_point FEnd;
};

class TEvent {
public:
    // Delphi's default: manual reset, not signalled.
    explicit TEvent(bool manualReset = true, bool initialState = false);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until the event is signalled or timeoutMs passes (INFINITE: no
    // limit; 0: test only).
    TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);
    bool ManualReset() const noexcept { return FManualReset; }
    // The eventfd, for poll: readable while signalled. A poller of an
    // automatic-reset event still claims it with WaitFor(0).
    int Handle() const noexcept { return FHandle; }

    // Waits for one event (waitAll false: signaledIndex is the lowest index
    // of a signalled event, which is consumed when automatic) or for all of
    // them at once (waitAll true: the automatic ones are consumed together;
    // signaledIndex is 0). An empty list or an event listed twice in a
    // wait-all answers wrError.
    friend TWaitResult WaitForMultiple(std::span<TEvent* const> events, bool waitAll,
                                       uint32_t timeoutMs, int& signaledIndex);

private:
    bool TryAcquireLocked();   // FLock held
    void SetLocked();
    void ResetLocked();

    std::mutex FLock;
    int FHandle = -1;
    bool FManualReset;
    bool FSignaled = false;
};

TWaitResult WaitForMultiple(std::span<TEvent* const> events, bool waitAll, uint32_t timeoutMs,
                            int& signaledIndex);

}  // namespace Rtl
