// Manual-reset waitable timers over timerfd: a timer is set once, becomes
// signalled when due and stays signalled until it is set again. Times are
// in the platform's file-time units (100 ns); absolute points count from
// 1 January 1601, UTC. Failures answer an errno value.
#pragma once
#include <cstdint>

#include "Platform/Os/Handles.h"

namespace Platform::Os {

// Ticks between 1601-01-01 and 1970-01-01.
inline constexpr int64_t FileTimeUnixEpoch = 116444736000000000;

// A new timer, not set; 0 and errno set on failure.
THandle CreateWaitableTimer();
// Due Ticks from now; zero or negative: due at once.
int SetWaitableTimerRelative(THandle Timer, int64_t Ticks);
// Due at the absolute point FileTime; a point already past: due at once.
int SetWaitableTimerAbsolute(THandle Timer, int64_t FileTime);

}  // namespace Platform::Os
