// The bytes the program holds on the heap now, for tests that bound what a
// piece of work allocates: the sanitizer's count under AddressSanitizer (its
// allocator replaces the C library's), the C library's count otherwise.
#pragma once
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace TestSupport {

inline size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace TestSupport
