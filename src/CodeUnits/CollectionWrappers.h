// The persistent, collection and component part of the runtime class
// bindings: TPersistent, TCollection, TOwnedCollection, TCollectionItem and
// TComponent as row tables of the kernel in UtilClassWrappers.h.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits::UtilClassWrappers {

extern const TUnitPart CollectionPart;

}  // namespace CodeUnits::UtilClassWrappers
