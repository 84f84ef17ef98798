// Modules for the loader's tests: eight functions in a namespace of their
// own per set of stubs (FakeModule.cpp, built in variants), and small ones
// the build tools must refuse (Refused.cpp).
#pragma once

#define TL_FAKE_FUNCTIONS(NS)                                                                          \
    namespace Platform::NS {                                                                           \
    int F1(int X);                                                                                     \
    int F2(int X);                                                                                     \
    int F3(int X);                                                                                     \
    int F4(int X);                                                                                     \
    int F5(int X);                                                                                     \
    int F6(int X);                                                                                     \
    int F7(int X);                                                                                     \
    int F8(int X);                                                                                     \
    }

// Each answers X * 10 + its number. FakeLacking's variant in
// fake-modules/lacking lacks F5; FakeOther's in fake-modules/other is
// another build.
TL_FAKE_FUNCTIONS(FakeLacking)
TL_FAKE_FUNCTIONS(FakeNoFolder)
TL_FAKE_FUNCTIONS(FakeOther)
TL_FAKE_FUNCTIONS(FakeWhole)

namespace Platform::FakeNothrow {
int Loud();
int Quiet() noexcept;
}  // namespace Platform::FakeNothrow

namespace Platform::FakeCrossB {
int Answer();
}  // namespace Platform::FakeCrossB
namespace Platform::FakeCrossA {
int Ask();
}  // namespace Platform::FakeCrossA

extern "C" {
// Called, where the test program defines them, by a fake module's
// constructor and destructor with its namespace's name.
void TlFakeModuleOpened(const char* Namespace) __attribute__((weak));
void TlFakeModuleClosing(const char* Namespace) __attribute__((weak));
}
