// The exception family of the identifier registry. The classes carry only
// their message; their place in the tree lets a loader catch every registry
// failure, or only the registration failures, at once.
#pragma once
#include "IdentReg/Consts.h"
#include "Rtl/Exceptions.h"

namespace IdentReg {

RTL_EXCEPTION(EIdentifierRegisterException, Rtl::Exception)
RTL_EXCEPTION(EDataClassInvalidOperation, EIdentifierRegisterException)
RTL_EXCEPTION(EDataClassAcquireValueFailure, EIdentifierRegisterException)
RTL_EXCEPTION(EIdentifierRegister, EIdentifierRegisterException)
RTL_EXCEPTION(ECodeParsing, EIdentifierRegisterException)
RTL_EXCEPTION(ECodeEvaluation, EIdentifierRegisterException)
RTL_EXCEPTION(EIdentifierResolving, EIdentifierRegisterException)
RTL_EXCEPTION(EImportIdentifier, EIdentifierRegister)
RTL_EXCEPTION(EInvalidOperation, EIdentifierRegister)
RTL_EXCEPTION(EDuplicateIdentifier, EIdentifierRegister)
RTL_EXCEPTION(EIdentifierNotUnique, EIdentifierRegister)
RTL_EXCEPTION(EInvalidType, EIdentifierRegister)
RTL_EXCEPTION(EIdentifierNotFound, EIdentifierRegister)

}  // namespace IdentReg
