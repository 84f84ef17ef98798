// The stack guard: code that nests on what a script or a document asks for
// (blocks, calls, task runs) checks the stack its thread really has left and
// raises EStackOverflow "Stack overflow" while a reserve remains, so that the
// exception, its handlers and the unwinding still have room. A count of calls
// alone cannot do this, since one call may nest thousands of blocks.
#pragma once
#include <cstddef>

namespace Rtl {

// Raises EStackOverflow when less than the calling thread's reserve is left.
void CheckStack();
// The bytes between the caller's frame and the thread's reserve; 0 once
// inside the reserve. Very large when the thread's stack cannot be learned.
size_t StackLeft() noexcept;

}  // namespace Rtl
