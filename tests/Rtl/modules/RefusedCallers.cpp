// The program side of the refused modules, for the build tools' tests
// only: nothing links it.
#include "FakeModule.h"

int CallRefused() { return Platform::FakeNothrow::Loud() + Platform::FakeNothrow::Quiet() + Platform::FakeCrossA::Ask(); }
