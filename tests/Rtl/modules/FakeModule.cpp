// One fake module: TL_FAKE_NS names its namespace; TL_FAKE_LACKS leaves one
// function out; TL_FAKE_BUILD makes another build of the same functions.
#include "FakeModule.h"

#ifndef TL_FAKE_BUILD
#define TL_FAKE_BUILD 1
#endif
#define TL_STRING(X) #X
#define TL_NAME(X) TL_STRING(X)

namespace Platform::TL_FAKE_NS {

#define TL_FAKE_DEFINE(N) \
    int F##N(int X) { return X * 10 + N + (TL_FAKE_BUILD - 1) * 1000; }
TL_FAKE_DEFINE(1)
TL_FAKE_DEFINE(2)
TL_FAKE_DEFINE(3)
TL_FAKE_DEFINE(4)
#if TL_FAKE_LACKS != 5
TL_FAKE_DEFINE(5)
#endif
TL_FAKE_DEFINE(6)
TL_FAKE_DEFINE(7)
TL_FAKE_DEFINE(8)

namespace {
struct TLifetime {
    TLifetime()
    {
        if (TlFakeModuleOpened) TlFakeModuleOpened(TL_NAME(TL_FAKE_NS));
    }
    ~TLifetime()
    {
        if (TlFakeModuleClosing) TlFakeModuleClosing(TL_NAME(TL_FAKE_NS));
    }
} lifetime;
}  // namespace

}  // namespace Platform::TL_FAKE_NS
