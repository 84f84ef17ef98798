/*
 * Counts calls to malloc, calloc and realloc, then forwards them to the __libc_ entry points,
 * which avoids calling the replacements again. Operator new reaches the heap through std::malloc,
 * so it raises gAllocations and also adds to LiveBytes and PeakBytes.
 */
#include "HeapCounting.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

std::atomic<long> gAllocations{0};
std::atomic<int64_t> LiveBytes{0}, PeakBytes{0};

// The sanitizers keep the heap to themselves: there the counters stay 0.
#if !defined(__SANITIZE_ADDRESS__)

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

extern "C" void* malloc(size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {
void Count(void* P)
{
    const auto size = static_cast<int64_t>(malloc_usable_size(P));
    const int64_t live = LiveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    // A failed exchange reloads peak, so the loop ends once the peak is stored or another thread
    // has set one at least as high.
    for (int64_t peak = PeakBytes.load(std::memory_order_relaxed);
         live > peak && !PeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed);) {
    }
}
void Uncount(void* P)
{
    if (P) LiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(P)), std::memory_order_relaxed);
}
}  // namespace

void* operator new(size_t Size)
{
    // Asks for one byte when Size is 0, since malloc(0) may return null, which would be taken for
    // failure.
    if (void* p = std::malloc(Size ? Size : 1)) {
        Count(p);
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* P) noexcept
{
    Uncount(P);
    std::free(P);
}
void operator delete(void* P, size_t) noexcept
{
    Uncount(P);
    std::free(P);
}

#endif
