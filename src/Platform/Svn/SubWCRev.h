// The working-copy revision object over libsvn: a local status walk of a
// working copy that keeps its revision range, last commit, URL,
// modifications and lock state. The walk never contacts the repository,
// never prompts and reads no user configuration.
#pragma once
#include "Com/TypeLibs/SubWCRev.h"

namespace Platform::Svn {

// Puts the object in the factory table under its class identifier.
// Runs once; a later call does nothing.
void RegisterSubWCRevClasses();

// A new object, before any walk.
Rtl::IPtr<Com::TypeLibs::ISubWCRev> NewSubWCRev();

}  // namespace Platform::Svn
