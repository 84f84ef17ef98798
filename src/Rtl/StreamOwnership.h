// Whether a stream adapter owns the stream it wraps (and frees it with
// itself) or only refers to it. Scripts see the two names as constants.
#pragma once
#include <cstdint>

namespace Rtl {

enum class TStreamOwnership : uint8_t { soReference, soOwned };
using enum TStreamOwnership;

}  // namespace Rtl
