// One heap on both sides of every interface, so the C heap serves.
#include "Com/TaskMemory.h"

#include <cstdlib>

namespace Com {

void* CoTaskMemAlloc(size_t cb) noexcept { return std::malloc(cb ? cb : 1); }

void CoTaskMemFree(void* pv) noexcept { std::free(pv); }

}  // namespace Com
