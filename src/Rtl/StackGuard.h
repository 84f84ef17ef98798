// The stack guard: code that nests on what a script or a document asks for
// (blocks, calls, task runs) checks the stack its thread really has left and
// raises EStackOverflow "Stack overflow" while a reserve remains, so that the
// exception, its handlers and the unwinding still have room. A count of calls
// alone cannot do this, since one call may nest thousands of blocks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Rtl {

namespace detail {
// The address at or below which a check goes the slow way: the thread's
// limit once learned (0 when it cannot be), the highest address before.
extern constinit thread_local uintptr_t TStackCheckLimit;
void CheckStackSlow();
}  // namespace detail

// Raises EStackOverflow when less than the calling thread's reserve is left.
// One comparison where it passes, so that it can sit on hot paths.
inline void CheckStack()
{
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) <= detail::TStackCheckLimit) [[unlikely]]
        detail::CheckStackSlow();
}
// The bytes between the caller's frame and the thread's reserve; 0 once
// inside the reserve. Very large when the thread's stack cannot be learned.
size_t StackLeft() noexcept;

}  // namespace Rtl
