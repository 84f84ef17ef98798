// The utility exception classes are declared in full in the header; this
// unit checks at build time that the tree has the shape handlers rely on.
#include "Utils/Exceptions.h"

#include <type_traits>

namespace Utils {

static_assert(std::is_base_of_v<Rtl::Exception, EUtilsException>);
static_assert(std::is_base_of_v<EKeyException, EKeyNotFound>);
static_assert(std::is_base_of_v<EVarIndexException, EValueConvert>);
static_assert(std::is_base_of_v<EHashUtilsFatalException, EVarRecIndexesNotImplemented>);

}  // namespace Utils
