// The benchmark program's own heap, counted for the benchmarks that report
// allocations or memory: every malloc, calloc and realloc (and so everything
// behind operator new), and the live bytes of operator new with their peak.
// HeapCounting.cpp replaces the allocation functions (not under the
// sanitizers, which keep the heap to themselves: there they count nothing).
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<long> gAllocations;
extern std::atomic<int64_t> LiveBytes, PeakBytes;
