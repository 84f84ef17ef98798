// The program's own heap counted for a benchmark: live bytes and their
// peak, through replacements of the global operator new and delete.
// Included by one source file of a benchmark program only.
#pragma once
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> LiveBytes{0}, PeakBytes{0};

void Count(void* P)
{
    const int64_t live = LiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(P)), std::memory_order_relaxed) +
                         static_cast<int64_t>(malloc_usable_size(P));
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
