// The COM task-memory allocator: memory one side of an interface allocates
// and the other releases (the file name IPersistFile.GetCurFile hands out).
#pragma once
#include <cstddef>

namespace Com {

// Nil when the memory cannot be had; a size of 0 still answers a block.
void* CoTaskMemAlloc(size_t cb) noexcept;
// Nil is allowed.
void CoTaskMemFree(void* pv) noexcept;

}  // namespace Com
