// The program side of the fake modules: the calls the stubs are made for.
#include "Callers.h"

#define TL_FAKE_TABLE(NS)                                                                                                \
    int (*const NS##Functions[8])(int) = {&Platform::NS::F1, &Platform::NS::F2, &Platform::NS::F3, &Platform::NS::F4, \
                                          &Platform::NS::F5, &Platform::NS::F6, &Platform::NS::F7, &Platform::NS::F8};
TL_FAKE_TABLE(FakeLacking)
TL_FAKE_TABLE(FakeNoFolder)
TL_FAKE_TABLE(FakeOther)
TL_FAKE_TABLE(FakeWhole)
