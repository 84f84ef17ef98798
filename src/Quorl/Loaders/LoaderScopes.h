// The load-time scope names that the loader interfaces mention, declared
// ahead of the scope chain (QuorlingScopes.h), so that a loader header does
// not pull the whole chain in.
#pragma once
#include <cstdint>

#include "Rtl/Sets.h"

namespace Quorl::Loaders {

class TScope;
class TPrivateItemsScope;
class TProcessItemTargetScope;
class TBackupScope;

enum class TScopePrivateItem : uint8_t;
using TScopePrivateItems = Rtl::TSet<TScopePrivateItem, 8>;

}  // namespace Quorl::Loaders
