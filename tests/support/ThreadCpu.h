// Seconds of CPU the calling thread has used: a bound on work that other
// load on the machine does not stretch, as it stretches the wall clock.
#pragma once
#include <ctime>

namespace TestSupport {

inline double ThreadSeconds() noexcept
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace TestSupport
