// The fake modules' functions as the test program calls them: through
// their stubs, F1 to F8 in order.
#pragma once
#include "FakeModule.h"

extern int (*const FakeLackingFunctions[8])(int);
extern int (*const FakeNoFolderFunctions[8])(int);
extern int (*const FakeOtherFunctions[8])(int);
extern int (*const FakeWholeFunctions[8])(int);
