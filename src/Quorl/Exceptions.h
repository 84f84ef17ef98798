// The exception family of the script engine: EQuorl and its descendants for
// load-time refusals, run-time errors of commands and the engine's
// components, and the external exception a breakpoint raises when no
// debugger is attached. Only the external exception adds a field.
#pragma once
#include <cstdint>
#include "Quorl/ExceptionsCnst.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"

namespace Quorl {

using Rtl::Exception;   // RTL_EXCEPTION names its base unqualified

RTL_EXCEPTION(EQuorl, Exception)
RTL_EXCEPTION(EXmlLoader, EQuorl)
RTL_EXCEPTION(EXmlProcessItem, EQuorl)
RTL_EXCEPTION(EFileSelectionManager, EQuorl)
RTL_EXCEPTION(ETargetManager, EQuorl)
RTL_EXCEPTION(EXmlTaskManager, EQuorl)
RTL_EXCEPTION(EXmlTaskRegister, EQuorl)
RTL_EXCEPTION(EQuorlLoaderEngine, EQuorl)
RTL_EXCEPTION(EXmlFileLoader, EQuorl)

// A hardware-style exception with its code (a breakpoint: 0x80000003).
class EExternalException : public Exception {
    RTL_CLASS(EExternalException, Exception)
public:
    EExternalException(Rtl::UnicodeString Message, uint32_t Code) : Exception(std::move(Message)), ExceptionCode(Code) {}
    uint32_t ExceptionCode;
};

inline constexpr uint32_t EXCEPTION_BREAKPOINT = 0x80000003u;

}  // namespace Quorl
