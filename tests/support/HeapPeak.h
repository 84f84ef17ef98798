// The heap a piece of work needs at its peak, for tests that bound memory:
// live bytes are counted through AddressSanitizer's allocator hooks, which
// see every malloc and free of the process (operator new included). In a
// build without AddressSanitizer nothing is counted and Available() is false.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define TL_HEAP_PEAK_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TL_HEAP_PEAK_HOOKS 1
#endif
#endif

#ifdef TL_HEAP_PEAK_HOOKS
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, size_t),
                                              void (*Free)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* P);
}
#endif

namespace TestSupport {

class THeapPeak {
public:
    static bool Available() noexcept
    {
#ifdef TL_HEAP_PEAK_HOOKS
        return true;
#else
        return false;
#endif
    }

    // Starts a measure: the peak is reset to the bytes live now.
    THeapPeak() noexcept
    {
#ifdef TL_HEAP_PEAK_HOOKS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        (void)installed;
#endif
        FStart = Live().load();
        Peak().store(FStart);
    }

    // Bytes live at the peak since the measure started, beyond those live when it started.
    size_t Growth() const noexcept
    {
        const int64_t peak = Peak().load();
        return peak > FStart ? size_t(peak - FStart) : 0;
    }

private:
    static std::atomic<int64_t>& Live() noexcept
    {
        static std::atomic<int64_t> live{0};
        return live;
    }
    static std::atomic<int64_t>& Peak() noexcept
    {
        static std::atomic<int64_t> peak{0};
        return peak;
    }
#ifdef TL_HEAP_PEAK_HOOKS
    static void OnMalloc(const volatile void*, size_t Size) noexcept
    {
        const int64_t live = Live().fetch_add(int64_t(Size), std::memory_order_relaxed) + int64_t(Size);
        for (int64_t peak = Peak().load(std::memory_order_relaxed);
             live > peak && !Peak().compare_exchange_weak(peak, live, std::memory_order_relaxed);) {
        }
    }
    static void OnFree(const volatile void* P) noexcept
    {
        Live().fetch_sub(int64_t(__sanitizer_get_allocated_size(P)), std::memory_order_relaxed);
    }
#endif

    int64_t FStart = 0;
};

}  // namespace TestSupport
