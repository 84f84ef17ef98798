// The exception classes of the utility units. They add nothing to the
// runtime's Exception but their place in the tree, which lets a handler catch
// all utility failures, or all key failures of the mapping tables, at once.
#pragma once
#include "Rtl/Exceptions.h"
#include "Utils/ExceptionsCnst.h"

namespace Utils {

RTL_EXCEPTION(EUtilsException, Rtl::Exception)
RTL_EXCEPTION(ECommandLine, EUtilsException)
RTL_EXCEPTION(EHashUtilsFatalException, EUtilsException)
RTL_EXCEPTION(ERecordAllocaterFatalException, EUtilsException)
RTL_EXCEPTION(EStringHashIndex, EUtilsException)
RTL_EXCEPTION(EUtilsInvalidOperation, EUtilsException)
RTL_EXCEPTION(EUnsupported, EUtilsException)
RTL_EXCEPTION(EVarIndexException, EUtilsException)
RTL_EXCEPTION(EKeyException, EVarIndexException)
RTL_EXCEPTION(EKeyConvert, EKeyException)
RTL_EXCEPTION(EKeyAlreadyExists, EKeyException)
RTL_EXCEPTION(EKeyNotFound, EKeyException)
RTL_EXCEPTION(EValueConvert, EVarIndexException)
RTL_EXCEPTION(EVarRecIndexesNotImplemented, EHashUtilsFatalException)
RTL_EXCEPTION(ETextColumnManager, EUtilsException)

}  // namespace Utils
