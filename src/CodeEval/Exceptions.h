// The exception family of the expression engine. None adds a field: each
// carries its message only, so a handler can catch all evaluation failures,
// or one kind of them, by class.
#pragma once
#include "CodeEval/ExceptionsCnst.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"

namespace CodeEval {

using Rtl::Exception;   // RTL_EXCEPTION names its base unqualified

RTL_EXCEPTION(ECodeEvaluationException, Exception)
RTL_EXCEPTION(ENotImplemented, ECodeEvaluationException)
RTL_EXCEPTION(EInvalidParameters, ECodeEvaluationException)
RTL_EXCEPTION(EInvalidParameterValue, ECodeEvaluationException)
RTL_EXCEPTION(EInvalidOperation, ECodeEvaluationException)
RTL_EXCEPTION(EInvalidAssignment, ECodeEvaluationException)
RTL_EXCEPTION(ECodeEvalaluationFatalException, ECodeEvaluationException)
RTL_EXCEPTION(ECodeEvaluator, ECodeEvaluationException)
RTL_EXCEPTION(EConstantInit, ECodeEvaluationException)
RTL_EXCEPTION(ESelfReference, ECodeEvaluationException)
RTL_EXCEPTION(EFunctionResultError, ECodeEvaluationException)
RTL_EXCEPTION(EDesignatorError, ECodeEvaluationException)

// Raises E with a message whose leading "%s" is the class name of Sender.
template <class E>
[[noreturn]] void RaiseFor(const Rtl::TObject& Sender, std::u16string_view Message)
{
    Rtl::Raise<E>(Rtl::Format(Message, {Sender.ClassName()}));
}

}  // namespace CodeEval
