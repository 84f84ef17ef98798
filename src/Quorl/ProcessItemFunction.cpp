// Calls of script routines through the function bases: parameter rows from
// the body's definitions, the call with a fresh result, and the instance and
// class checks of data-class methods and constructors.
#include "Quorl/ProcessItemFunction.h"

#include "Utils/VarRecUtils.h"

namespace Quorl {

using namespace Utils;

namespace {

IProcessBlock* BlockOf(void* Data) noexcept { return static_cast<IProcessBlock*>(Data); }

int32_t DefinitionCount(void* Data)
{
    IProcessBlock* block = BlockOf(Data);
    return block ? static_cast<int32_t>(block->GetParameterDefinitions().size()) : 0;
}

TParametersInfoArray Definitions(IProcessBlock* Block) { return Block ? Block->GetParameterDefinitions() : TParametersInfoArray(); }

}  // namespace

// ---- TProcessItemFunction ----------------------------------------------------------------

TProcessItemFunction::TProcessItemFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount)
    : TParameterAbstractFunction(Context, Data, Caller, CallingParameterCount), FProcessBlock(BlockOf(Data))
{
}

int32_t TProcessItemFunction::GetParameterCount(TAbstractFunctionClass, void*, void* Data) { return DefinitionCount(Data); }

bool TProcessItemFunction::AcceptableParameterCount(TAbstractFunctionClass, void*, void* Data, int32_t ParameterCount)
{
    return ParameterCount == DefinitionCount(Data) - 1;
}

TParametersInfoArray TProcessItemFunction::ParametersInfoEx(int32_t) { return Definitions(FProcessBlock.get()); }

TProviderResult TProcessItemFunction::RunFunctionBody(IProcessBlock& Body, TBoxedValue& Value)
{
    TResultCache result;
    PResultCache resultRef = &result;
    struct TRelease {
        TResultCache& R;
        ~TRelease() { ClearResultCache(R); }
    } release{result};
    Body.Execute(FParameters, FByRefParameters, &resultRef);
    const TProviderResult s = result.RecValueStatus;
    if (IsValueDelivered(s)) {
        Value = result.RecValue;   // handed over
        result.RecValue.VType = bxNoValue;
        result.RecValueStatus = sNoValue;
    }
    return s;
}

TProviderResult TProcessItemFunction::GetValue(TBoxedValue& Value)
{
    if (!FProcessBlock) return eInvalidOperation;
    return RunFunctionBody(*FProcessBlock, Value);
}

// ---- TProcessBlockProcessItem -----------------------------------------------------------------

TProcessBlockProcessItem::TProcessBlockProcessItem(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount)
    : TProcessItemProcedure(Context, Data, Caller, CallingParameterCount), FProcessBlock(BlockOf(Data))
{
}

int32_t TProcessBlockProcessItem::GetParameterCount(TAbstractFunctionClass, void*, void* Data) { return DefinitionCount(Data); }

TParametersInfoArray TProcessBlockProcessItem::ParametersInfoEx(int32_t) { return Definitions(FProcessBlock.get()); }

void TProcessBlockProcessItem::Execute()
{
    if (FProcessBlock) FProcessBlock->Execute(FParameters, FByRefParameters, nullptr);
}

}  // namespace Quorl
