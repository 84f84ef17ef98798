// The stack bounds of each thread are learned once, on its first check, from
// the thread's attributes (for the main thread the system derives them from
// the stack limit). The reserve is an eighth of the stack, at least 256 KB
// and at most 8 MB: the sanitizer builds spend several times more stack per
// frame than the release build between two checks. Under the address
// sanitizer the guard also keeps the depth below what the sanitizer can
// unwind.
#include "Rtl/StackGuard.h"

#include <pthread.h>
#include <algorithm>
#include <cstdint>

#include "Rtl/Exceptions.h"

namespace Rtl {

namespace {

constexpr uintptr_t MinReserve = uintptr_t(256) << 10;
constexpr uintptr_t MaxReserve = uintptr_t(8) << 20;

#if defined(__SANITIZE_ADDRESS__)
#define TL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TL_ADDRESS_SANITIZER
#define TL_ADDRESS_SANITIZER 0
#endif
constexpr uintptr_t AsanUsableStack = uintptr_t(24) << 20;

// The lowest address the thread may reach before the guard raises; 0 when
// the stack could not be learned (nothing is checked then).
uintptr_t LearnLimit() noexcept
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* base = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !base || size == 0) return 0;
    const uintptr_t reserve = std::clamp<uintptr_t>(size / 8, MinReserve, MaxReserve);
    if (reserve >= size) return 0;
    const uintptr_t low = reinterpret_cast<uintptr_t>(base);
#if TL_ADDRESS_SANITIZER
    // The address sanitizer cannot clean up after a throw from deeper than
    // 64 MB (it reports false faults afterwards), and every throw costs it
    // time in proportion to the depth: the guard raises at 24 MB, twice what
    // the deepest routine recursion allowed needs there.
    const uintptr_t top = low + size;
    if (size > AsanUsableStack) return std::max(low + reserve, top - AsanUsableStack);
#endif
    return low + reserve;
}

thread_local uintptr_t TLimit = 0;
thread_local bool TLearned = false;

// The frame address, not a local's: the sanitizers may keep locals apart from
// the stack.
inline uintptr_t Here() noexcept { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

uintptr_t Limit() noexcept
{
    if (!TLearned) {
        TLimit = LearnLimit();
        TLearned = true;
    }
    return TLimit;
}

}  // namespace

size_t StackLeft() noexcept
{
    const uintptr_t limit = Limit();
    if (limit == 0) return SIZE_MAX;
    const uintptr_t here = Here();
    return here > limit ? here - limit : 0;
}

namespace detail {

constinit thread_local uintptr_t TStackCheckLimit = UINTPTR_MAX;

void CheckStackSlow()
{
    const uintptr_t limit = Limit();
    TStackCheckLimit = limit;
    if (limit != 0 && Here() <= limit) Raise<EStackOverflow>(UnicodeString(SStackOverflow));
}

}  // namespace detail

}  // namespace Rtl
