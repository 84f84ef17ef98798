// Huge pages for a large buffer about to be filled: a few page faults then,
// not one per 4 KiB. Only the whole 2 MiB pages inside the buffer are asked
// for; the advice is a hint, and a system without it changes nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace Rtl {

inline void AdviseHugePages(const void* P, size_t Size) noexcept
{
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(P) + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(P) + Size) & ~(HugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace Rtl
