// Counts every heap allocation of the program (malloc, calloc, realloc and
// the aligned forms, and so everything behind operator new) for benchmarks
// that report allocations, and the bytes live and their peak. Include it in
// exactly one file of an executable.
#pragma once
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<long> gAllocations{0};
std::atomic<int64_t> gLiveBytes{0}, gPeakBytes{0};

void* Counted(void* p) noexcept
{
    if (!p) return p;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    const auto size = static_cast<int64_t>(malloc_usable_size(p));
    const int64_t live = gLiveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    for (int64_t peak = gPeakBytes.load(std::memory_order_relaxed);
         live > peak && !gPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed);) {
    }
    return p;
}
void Uncounted(void* p) noexcept
{
    if (p) gLiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
// The peak from now on starts at the bytes live now.
[[maybe_unused]] void ResetPeakBytes() noexcept { gPeakBytes.store(gLiveBytes.load()); }
}  // namespace

extern "C" void* malloc(size_t n) { return Counted(__libc_malloc(n)); }
extern "C" void* calloc(size_t n, size_t s) { return Counted(__libc_calloc(n, s)); }
extern "C" void* realloc(void* p, size_t n)
{
    const auto old = static_cast<int64_t>(p ? malloc_usable_size(p) : 0);
    void* q = __libc_realloc(p, n);
    if (!q && n) return q;   // p stays as it was
    gLiveBytes.fetch_sub(old, std::memory_order_relaxed);
    return Counted(q);
}
extern "C" void free(void* p)
{
    Uncounted(p);
    __libc_free(p);
}
extern "C" void* memalign(size_t a, size_t n) { return Counted(__libc_memalign(a, n)); }
extern "C" void* aligned_alloc(size_t a, size_t n) { return Counted(__libc_memalign(a, n)); }
extern "C" int posix_memalign(void** pp, size_t a, size_t n)
{
    void* p = Counted(__libc_memalign(a, n));
    if (!p) return 12;   // ENOMEM
    *pp = p;
    return 0;
}
