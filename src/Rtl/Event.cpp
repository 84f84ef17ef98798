// TEvent over eventfd. The signalled state lives in FSignaled under FLock;
// the descriptor's counter mirrors it (1 while signalled, 0 otherwise) so
// that poll wakes waiters. A woken waiter always re-checks the state under
// the lock, which is what lets an automatic-reset event release one waiter.
#include "Rtl/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <vector>

namespace Rtl {

namespace {

// Polls the descriptors; false on a failure other than an interruption.
bool PollAll(std::vector<pollfd>& fds, int timeout) {
    for (pollfd& p : fds) p.revents = 0;
    const int rc = ::poll(fds.data(), fds.size(), timeout);
    return rc >= 0 || errno == EINTR;
}

}  // namespace

TDeadline::TDeadline(uint32_t timeoutMs) noexcept
    : FInfinite(timeoutMs == INFINITE),
      FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(FInfinite ? 0 : timeoutMs)) {}

int TDeadline::PollTimeout() const noexcept {
    if (FInfinite) return -1;
    const auto left = FEnd - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset) {
    FHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FHandle < 0) throw std::system_error(errno, std::system_category(), "eventfd");
    if (initialState) SetLocked();
}

TEvent::~TEvent() {
    if (FHandle >= 0) ::close(FHandle);
}

void TEvent::SetLocked() {
    if (FSignaled) return;
    const uint64_t one = 1;
    // Cannot fail: the counter never exceeds 1.
    [[maybe_unused]] const ssize_t n = ::write(FHandle, &one, sizeof one);
    FSignaled = true;
}

void TEvent::ResetLocked() {
    if (!FSignaled) return;
    uint64_t value;
    [[maybe_unused]] const ssize_t n = ::read(FHandle, &value, sizeof value);
    FSignaled = false;
}

bool TEvent::TryAcquireLocked() {
    if (!FSignaled) return false;
    if (!FManualReset) ResetLocked();
    return true;
}

void TEvent::SetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    SetLocked();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    ResetLocked();
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    const TDeadline deadline(timeoutMs);
    std::vector<pollfd> fds{pollfd{FHandle, POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard<std::mutex> g(FLock);
            if (TryAcquireLocked()) return TWaitResult::wrSignaled;
        }
        const int timeout = deadline.PollTimeout();
        if (timeout == 0) return TWaitResult::wrTimeout;
        if (!PollAll(fds, timeout)) return TWaitResult::wrError;
    }
}

TWaitResult WaitForMultiple(std::span<TEvent* const> events, bool waitAll, uint32_t timeoutMs,
                            int& signaledIndex) {
    if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end())
        return TWaitResult::wrError;
    const TDeadline deadline(timeoutMs);
    std::vector<pollfd> fds;

    if (!waitAll) {
        for (TEvent* e : events) fds.push_back(pollfd{e->FHandle, POLLIN, 0});
        for (;;) {
            for (size_t i = 0; i < events.size(); ++i) {
                std::lock_guard<std::mutex> g(events[i]->FLock);
                if (events[i]->TryAcquireLocked()) {
                    signaledIndex = static_cast<int>(i);
                    return TWaitResult::wrSignaled;
                }
            }
            const int timeout = deadline.PollTimeout();
            if (timeout == 0) return TWaitResult::wrTimeout;
            if (!PollAll(fds, timeout)) return TWaitResult::wrError;
        }
    }

    // Wait-all takes every lock, in address order so that concurrent
    // wait-alls over overlapping lists cannot deadlock, and consumes the
    // automatic events only when all are signalled at the same moment.
    std::vector<TEvent*> order(events.begin(), events.end());
    std::sort(order.begin(), order.end());
    if (std::adjacent_find(order.begin(), order.end()) != order.end()) return TWaitResult::wrError;
    for (;;) {
        fds.clear();
        {
            std::vector<std::unique_lock<std::mutex>> locks;
            locks.reserve(order.size());
            for (TEvent* e : order) locks.emplace_back(e->FLock);
            for (TEvent* e : order)
                if (!e->FSignaled) fds.push_back(pollfd{e->FHandle, POLLIN, 0});
            if (fds.empty()) {
                for (TEvent* e : order)
                    if (!e->FManualReset) e->ResetLocked();
                signaledIndex = 0;
                return TWaitResult::wrSignaled;
            }
        }
        const int timeout = deadline.PollTimeout();
        if (timeout == 0) return TWaitResult::wrTimeout;
        if (!PollAll(fds, timeout)) return TWaitResult::wrError;
    }
}

}  // namespace Rtl
