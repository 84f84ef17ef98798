// A timerfd on the real-time clock serves both kinds of due time: relative
// times on it are not moved by clock changes, absolute ones follow them.
// The expiry count is never read, so the descriptor stays readable once due;
// setting the timer again clears it.
#include "Platform/Os/WaitableTimers.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace Platform::Os {

namespace {

class TTimerWaitable final : public TWaitable {
public:
    explicit TTimerWaitable(int Fd) noexcept : FFd(Fd) {}
    ~TTimerWaitable() override { ::close(FFd); }
    int Descriptor() const noexcept override { return FFd; }
    bool TryAcquire(bool Readable) override { return Readable; }

private:
    int FFd;
};

constexpr int64_t TicksPerSecond = 10000000;

timespec FromTicks(int64_t Ticks) noexcept
{
    return timespec{static_cast<time_t>(Ticks / TicksPerSecond), static_cast<long>(Ticks % TicksPerSecond * 100)};
}

int Arm(THandle Timer, int Flags, timespec Due)
{
    auto* timer = dynamic_cast<TTimerWaitable*>(LookupHandle(Timer).get());
    if (!timer) return EBADF;
    // A zero time would disarm the timer: one nanosecond is "at once".
    if (Due.tv_sec <= 0 && Due.tv_nsec <= 0) Due = timespec{0, 1};
    const itimerspec spec{timespec{0, 0}, Due};
    return ::timerfd_settime(timer->Descriptor(), Flags, &spec, nullptr) == 0 ? 0 : errno;
}

}  // namespace

THandle CreateWaitableTimer()
{
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return 0;
    return AddHandle(std::make_shared<TTimerWaitable>(fd));
}

int SetWaitableTimerRelative(THandle Timer, int64_t Ticks) { return Arm(Timer, 0, FromTicks(Ticks > 0 ? Ticks : 0)); }

int SetWaitableTimerAbsolute(THandle Timer, int64_t FileTime)
{
    // Points before 1970 are past: due at once. The subtraction cannot
    // overflow for a positive difference.
    const int64_t sinceUnix = FileTime > FileTimeUnixEpoch ? FileTime - FileTimeUnixEpoch : 0;
    return Arm(Timer, TFD_TIMER_ABSTIME, FromTicks(sinceUnix));
}

}  // namespace Platform::Os
