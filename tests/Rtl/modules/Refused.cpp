// Modules the build tools refuse: TL_REFUSED_NOTHROW, one whose stubbed
// function is noexcept; TL_REFUSED_CROSS, one that calls another module's
// function (which TL_REFUSED_CALLEE defines).
#include "FakeModule.h"

#if defined(TL_REFUSED_NOTHROW)
namespace Platform::FakeNothrow {
int Loud() { return 1; }
int Quiet() noexcept { return 2; }
}  // namespace Platform::FakeNothrow
#elif defined(TL_REFUSED_CROSS)
namespace Platform::FakeCrossA {
int Ask() { return FakeCrossB::Answer() + 1; }
}  // namespace Platform::FakeCrossA
#elif defined(TL_REFUSED_CALLEE)
namespace Platform::FakeCrossB {
int Answer() { return 41; }
}  // namespace Platform::FakeCrossB
#endif
