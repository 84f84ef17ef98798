// Script routines as bindings: a script function, procedure, data-class
// constructor or virtual method is registered in the identifier register
// with one of these classes, so that expressions and statements call it like
// any built-in binding. The registration's Data is the routine's body, an
// IdentReg::IProcessBlock* that the registration keeps alive; a virtual
// method's Context is its IdentReg::TVirtualMethodSlot. The parameter rows
// are the body's parameter definitions; the call's arguments, bound by the
// function bases, are handed to the body, which pushes its frame.
#pragma once
#include "CodeEval/FunctionBases.h"
#include "IdentReg/ProcessFlowControl.h"

namespace Quorl {

using CodeEval::TAbstractFunctionClass;
using IdentReg::IProcessBlock;
using Utils::TBoxedValue;
using Utils::TProviderResult;

// A script function.
class TProcessItemFunction : public CodeEval::TParameterAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TProcessItemFunction, CodeEval::TParameterAbstractFunction)
public:
    TProcessItemFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount);

    // No static rows: the body's definitions serve instead.
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept
    {
        Rows = {};
        return -1;
    }
    static int32_t GetParameterCount(TAbstractFunctionClass Self, void* Context, void* Data);
    // True for one argument fewer than the definitions.
    static bool AcceptableParameterCount(TAbstractFunctionClass Self, void* Context, void* Data, int32_t ParameterCount);
    Utils::TParametersInfoArray ParametersInfoEx(int32_t CallingParameterCount) override;

    using CodeEval::TParameterAbstractFunction::GetValue;
    // Runs the body with a fresh result; sNoValue when it assigns none.
    TProviderResult GetValue(TBoxedValue& Value) override;

protected:
    // Runs Body with the bound arguments into a fresh result.
    TProviderResult RunFunctionBody(IProcessBlock& Body, TBoxedValue& Value);

    Rtl::IPtr<IProcessBlock> FProcessBlock;
};

// A script function whose calls with constant arguments may be folded.
class TDeterministicProcessItemFunction : public TProcessItemFunction {
    CODEEVAL_FUNCTION_CLASS(TDeterministicProcessItemFunction, TProcessItemFunction)
public:
    using TProcessItemFunction::TProcessItemFunction;
    static bool AllowConstantFolding() noexcept { return true; }
};

// A script procedure as a statement.
class TProcessBlockProcessItem : public CodeEval::TProcessItemProcedure {
    CODEEVAL_FUNCTION_CLASS(TProcessBlockProcessItem, CodeEval::TProcessItemProcedure)
public:
    TProcessBlockProcessItem(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount);

    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept
    {
        Rows = {};
        return -1;
    }
    static int32_t GetParameterCount(TAbstractFunctionClass Self, void* Context, void* Data);
    static bool AcceptableParameterCount(TAbstractFunctionClass, void*, void*, int32_t) { return true; }
    Utils::TParametersInfoArray ParametersInfoEx(int32_t CallingParameterCount) override;

    void Execute() override;

protected:
    Rtl::IPtr<IProcessBlock> FProcessBlock;
};

}  // namespace Quorl
