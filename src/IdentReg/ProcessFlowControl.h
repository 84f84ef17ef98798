// The contracts between the registry, the loaders and the script engine:
// the flow-control protocol (requests made at run time, queries asked at load
// time), the list a loader fills with commands, and the callable block
// through which every call reaches a script routine. The engine implements
// them; the registry and the loaders only hold them. Declarations only.
#pragma once
#include <cstdint>
#include <vector>

#include "CodeEval/FunctionBases.h"
#include "Rtl/Interfaces.h"
#include "Utils/VarRecUtils.h"

namespace IdentReg {

using Utils::IProcessItem;
using Utils::IValueProvider;
using Utils::PPResultCache;

// Ordinals matter: a list translates a request into its kind by them.
enum class TFlowControl : uint8_t { fcBreak, fcExit, fcContinue, fcReRaiseException };
using enum TFlowControl;

// What a list records; the last value is spelled with "ex" on purpose.
enum class TExecuteKind : uint8_t { ekNormal, ekBreak, ekBreakContinue, ekBreakExit, exReRaiseException };
using enum TExecuteKind;

// Where Break, Continue, Exit and the re-raise travel. No implementation
// counts references: _AddRef and _Release answer -1, so holding one never
// keeps its object alive (owner -> list -> item -> owner would be a cycle).
struct IProcessFlowControl : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{21B8057A-01C2-4B75-9A7B-B76893235096}");
    // Run time: the command that wants to break, continue, exit or re-raise.
    virtual void FlowControlRequest(TFlowControl FlowControl) = 0;
    // Load time: the caller sets Allowed to false first; an implementation
    // that decides sets it, one that does not know asks its owner.
    virtual void FlowControlAllowed(TFlowControl FlowControl, bool& Allowed) = 0;

protected:
    ~IProcessFlowControl() = default;
};

// An ordered list of commands as the loader fills it.
struct IProcessItemList : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{BAB30C76-174B-47CE-9FD0-6ABD64F340A9}");
    virtual void AddItem(const Rtl::IPtr<IProcessItem>& Item) = 0;
    // The flow control that commands placed in this list make requests to.
    virtual IProcessFlowControl* GetProcessFlowControl() = 0;

protected:
    ~IProcessItemList() = default;
};

// The arguments of a call, as the function bases hold them: by-value
// providers and by-reference variables.
using CodeEval::TByRefParameters;
using CodeEval::TFunctionParameters;

// A script routine's body as its callers reach it.
struct IProcessBlock : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{2D2771BA-B1CF-4148-8A88-ADD3F934C022}");
    // Result: the caller's cache for a function's result, nullptr for none.
    virtual void Execute(const TFunctionParameters& Parameters, const TByRefParameters& ByRefParameters,
                         PPResultCache Result) = 0;
    virtual Utils::TParametersInfoArray GetParameterDefinitions() = 0;

protected:
    ~IProcessBlock() = default;
};

}  // namespace IdentReg
