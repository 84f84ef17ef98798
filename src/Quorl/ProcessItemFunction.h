// Script routines as bindings: a script function, procedure, data-class
// constructor or virtual method is registered in the identifier register
// with one of these classes, so that expressions and statements call it like
// any built-in binding. The registration's Data is the routine's body, an
// IdentReg::IProcessBlock* that the registration keeps alive; a virtual
// method's Context is its IdentReg::TVirtualMethodSlot. The parameter rows
// are the body's parameter definitions; the call's arguments, bound by the
// function bases, are handed to the body, which pushes its frame.
#pragma once
#include <memory>
#include <vector>

#include "CodeEval/FunctionBases.h"
#include "CodeEval/PlaceTypes.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/ProcessFlowControl.h"

namespace Quorl {

using CodeEval::TAbstractFunctionClass;
using IdentReg::IProcessBlock;
using Utils::TBoxedValue;
using Utils::TProviderResult;

// The variables a call site passes for Output and InputOutput parameters.
// Where the parameter's type is the variable's, the body writes the
// variable itself; elsewhere the body gets a cache of the call's own, which
// an InputOutput parameter fills with the variable's value taken as the
// parameter takes an argument, and which the variable takes back after the
// body as it takes an assigned value, all or nothing
// (CodeEval::StoreInVariables). A pair of types no value could pass between
// is refused when the call is bound (TParameterAbstractFunction). A virtual
// method's override may declare other types than the body the call was
// bound to: its links are made when a call first reaches it.
class TByRefLinks {
public:
    void Bind(IProcessBlock* Block, const Utils::TParametersInfoArray& Rows,
              const std::vector<CodeEval::TVariablePlace>& Variables);
    // Body.Execute with the call's arguments and the variables ByRef.
    void Run(IProcessBlock& Body, const CodeEval::TFunctionParameters& Parameters, const CodeEval::TByRefParameters& ByRef,
             Utils::PPResultCache Result) const;

private:
    struct TLink {
        bool Own = false;    // through a cache of the call's own
        bool In = false;     // InputOutput
        CodeEval::TPlaceType Parameter;
        Rtl::UnicodeString Name;
        const CodeEval::TVariablePlace* Variable = nullptr;
    };
    struct TLinkSet {
        const IProcessBlock* Body = nullptr;
        std::vector<TLink> Links;
        bool AnyOwn = false;
    };
    // The links of Block's parameters to Variables.
    static TLinkSet Link(IProcessBlock* Block, const Utils::TParametersInfoArray& Rows,
                         const std::vector<CodeEval::TVariablePlace>& Variables);
    const TLinkSet& LinksOf(IProcessBlock& Body) const;
    TLinkSet FBound;
    const std::vector<CodeEval::TVariablePlace>* FVariables = nullptr;
    // The overrides reached, each kept where it is made: a call inside a
    // body may add one while the outer call still uses its own.
    mutable std::vector<std::unique_ptr<TLinkSet>> FOverrides;
};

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

    void InitParameters(bool OptimizeParameters) override;
    // The kind the function's Result holds (bxVariant without a type).
    Utils::TBoxedValueKind GetVType() override;

    using CodeEval::TParameterAbstractFunction::GetValue;
    // Runs the body with a fresh result; sNoValue when it assigns none.
    TProviderResult GetValue(TBoxedValue& Value) override;

protected:
    // Runs Body with the bound arguments (or Parameters in their place) into a fresh result.
    TProviderResult RunFunctionBody(IProcessBlock& Body, TBoxedValue& Value);
    TProviderResult RunFunctionBody(IProcessBlock& Body, const CodeEval::TFunctionParameters& Parameters,
                                    TBoxedValue& Value);
    // A body that ended with Status and no value names itself as the
    // cause of the failure that follows ("no value: the function F set no
    // Result"); a value forgets an earlier note.
    void NoteResult(IProcessBlock& Body, TProviderResult Status);

    Rtl::IPtr<IProcessBlock> FProcessBlock;
    TByRefLinks FByRefLinks;
};

// A script function whose calls with constant arguments may be folded.
class TDeterministicProcessItemFunction : public TProcessItemFunction {
    CODEEVAL_FUNCTION_CLASS(TDeterministicProcessItemFunction, TProcessItemFunction)
public:
    using TProcessItemFunction::TProcessItemFunction;
    static bool AllowConstantFolding() noexcept { return true; }
};

// A virtual method function of a data class: the body is the one the
// instance's class has for the slot. Context is the TVirtualMethodSlot.
class TProcessItemVirtualMethodFunction : public TProcessItemFunction {
    CODEEVAL_FUNCTION_CLASS(TProcessItemVirtualMethodFunction, TProcessItemFunction)
public:
    TProcessItemVirtualMethodFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount);

    // An override in the instance's class may declare another result type.
    Utils::TBoxedValueKind GetVType() override { return Utils::bxVariant; }

    using TProcessItemFunction::GetValue;
    // ESelfReference for an instance that is missing, nil or no data object.
    TProviderResult GetValue(TBoxedValue& Value) override;

protected:
    IdentReg::TDataClassType* FDataClass;
    int32_t FSlotIndex;
};

class TDeterministicProcessItemVirtualMethodFunction : public TProcessItemVirtualMethodFunction {
    CODEEVAL_FUNCTION_CLASS(TDeterministicProcessItemVirtualMethodFunction, TProcessItemVirtualMethodFunction)
public:
    using TProcessItemVirtualMethodFunction::TProcessItemVirtualMethodFunction;
    static bool AllowConstantFolding() noexcept { return true; }
};

// A data-class constructor: the first argument is the data class; the body
// runs with the new object in its place. Context is the data class.
class TProcessItemConstructorFunction : public TProcessItemFunction {
    CODEEVAL_FUNCTION_CLASS(TProcessItemConstructorFunction, TProcessItemFunction)
public:
    TProcessItemConstructorFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount);

    static Utils::TBoxedValueKind GetClassBaseType() noexcept { return Utils::bxObject; }
    Utils::TBoxedValueKind GetVType() override { return Utils::bxObject; }

    using TProcessItemFunction::GetValue;
    // A new object, or eInvalidParameter for a class argument that is
    // missing or nil; EInvalidCast when it is no data class. When the body
    // raises, the object is freed.
    TProviderResult GetValue(Rtl::TObject*& Value) override;
    // The class of a new object; eprConvertError (nothing made) without AllowInstanceClass.
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
    // The new object, boxed as an object.
    TProviderResult GetValue(TBoxedValue& Value) override;

protected:
    IdentReg::TDataClassType* FDataClass;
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
    void InitParameters(bool OptimizeParameters) override;

    void Execute() override;

protected:
    Rtl::IPtr<IProcessBlock> FProcessBlock;
    TByRefLinks FByRefLinks;
};

// A virtual method procedure of a data class. Context is the TVirtualMethodSlot.
class TProcessBlockVirtualMethodProcessItem : public TProcessBlockProcessItem {
    CODEEVAL_FUNCTION_CLASS(TProcessBlockVirtualMethodProcessItem, TProcessBlockProcessItem)
public:
    TProcessBlockVirtualMethodProcessItem(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount);
    // ESelfReference "instance is not assigned" for a missing or nil
    // instance; EInvalidCast for an object that is no data object.
    void Execute() override;

protected:
    IdentReg::TDataClassType* FDataClass;
    int32_t FSlotIndex;
};

}  // namespace Quorl
