// Calls of script routines through the function bases: parameter rows from
// the body's definitions, the call with a fresh result, and the instance and
// class checks of data-class methods and constructors.
#include "Quorl/ProcessItemFunction.h"

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/RequestFailures.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/LocalsManager.h"
#include "Rtl/Format.h"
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

const IdentReg::TVirtualMethodSlot& SlotOf(void* Context) { return *static_cast<const IdentReg::TVirtualMethodSlot*>(Context); }

// The body the instance's class runs for the slot.
Rtl::IPtr<IProcessBlock> VirtualBody(IdentReg::TDataObject& Instance, int32_t SlotIndex, IdentReg::TDataClassType* DataClass)
{
    return Instance.DataClassType()->GetVirtualMethod(SlotIndex, DataClass);
}

// The arguments of a call whose Self (argument 0) was read already as
// Instance, for the frame to read once more: as they stand when Self is a
// variable (reading it again gives the same object), else a copy of them
// with the object in Self's place, so that what gave the object (a
// constructor, a function) does not run a second time. Held by the caller
// for the call.
struct TSelfReadOnce {
    const CodeEval::TFunctionParameters* Parameters;
    CodeEval::TFunctionParameters Copy;

    TSelfReadOnce(const CodeEval::TFunctionParameters& Given, Rtl::TObject* Instance) : Parameters(&Given)
    {
        Rtl::TObject* self = Rtl::InterfaceToObject(Given[0].get());
        if (self && self->InheritsFrom(CodeEval::TLocalValueProvider::StaticClass())) return;
        Copy = Given;
        // A counted provider, not the object itself: the body may free the object.
        Copy[0] = Rtl::IPtr<IValueProvider>(new CodeEval::TObjectConstValueProvider(Instance));
        Parameters = &Copy;
    }
};

// The body of a script routine, with the types of its parameters; nil for another block.
const TProcedureBlockItemList* ScriptBody(IProcessBlock* Block) noexcept
{
    return Block ? Rtl::ObjectAs<TProcedureBlockItemList>(Rtl::InterfaceToObject(Block)) : nullptr;
}

}  // namespace

// ---- TByRefLinks ------------------------------------------------------------------------

TByRefLinks::TLinkSet TByRefLinks::Link(IProcessBlock* Block, const TParametersInfoArray& Rows,
                                        const std::vector<CodeEval::TVariablePlace>& Variables)
{
    TLinkSet set;
    set.Body = Block;
    const TProcedureBlockItemList* body = ScriptBody(Block);
    size_t j = 0;
    for (size_t i = 0; i < Rows.size() && j < Variables.size(); ++i) {
        const TParameterInfo& row = Rows[i];
        if (row.RecParameterKind != pikOutput && row.RecParameterKind != pikInputOutput) continue;
        TLink link;
        link.In = row.RecParameterKind == pikInputOutput;
        link.Parameter = body && i < body->ParameterTypes().size() ? body->ParameterTypes()[i] : CodeEval::PlaceOfKind(row.RecTypeKind);
        link.Name = Rtl::UnicodeString(row.RecName);
        link.Variable = &Variables[j++];
        link.Own = !(link.Parameter == link.Variable->Type);
        set.AnyOwn = set.AnyOwn || link.Own;
        set.Links.push_back(std::move(link));
    }
    return set;
}

void TByRefLinks::Bind(IProcessBlock* Block, const TParametersInfoArray& Rows, const std::vector<CodeEval::TVariablePlace>& Variables)
{
    FBound = Link(Block, Rows, Variables);
    FVariables = &Variables;
    FOverrides.clear();
}

const TByRefLinks::TLinkSet& TByRefLinks::LinksOf(IProcessBlock& Body) const
{
    if (&Body == FBound.Body || !FVariables) return FBound;
    for (const auto& set : FOverrides)
        if (set->Body == &Body) return *set;
    // Another body's types meet the variables at run time: what no value
    // passes is refused by the variable's own check.
    FOverrides.push_back(std::make_unique<TLinkSet>(Link(&Body, Body.GetParameterDefinitions(), *FVariables)));
    return *FOverrides.back();
}

void TByRefLinks::Run(IProcessBlock& Body, const CodeEval::TFunctionParameters& Parameters,
                      const CodeEval::TByRefParameters& ByRef, PPResultCache Result) const
{
    const TLinkSet& set = LinksOf(Body);
    const std::vector<TLink>& links = set.Links;
    if (!set.AnyOwn || links.size() != ByRef.size()) return Body.Execute(Parameters, ByRef, Result);
    // The caches of the call's own, released on every way out.
    struct TOwn {
        std::vector<TResultCache> Caches;
        std::vector<PResultCache> Refs;
        ~TOwn()
        {
            for (TResultCache& c : Caches) ClearResultCache(c);
        }
    } own;
    own.Caches.resize(ByRef.size());
    own.Refs.resize(ByRef.size());
    CodeEval::TByRefParameters given(ByRef);
    for (size_t j = 0; j < links.size(); ++j) {
        const TLink& link = links[j];
        if (!link.Own) continue;
        if (link.In) CodeEval::TakeArgument(**ByRef[j], link.Parameter, own.Caches[j], link.Name);
        own.Refs[j] = &own.Caches[j];
        given[j] = &own.Refs[j];
    }
    Body.Execute(Parameters, given, Result);
    std::vector<CodeEval::TWriteBack> writeBacks;
    writeBacks.reserve(links.size());
    for (size_t j = 0; j < links.size(); ++j)
        if (links[j].Own) writeBacks.push_back({*ByRef[j], links[j].Variable, &own.Caches[j], links[j].Name});
    CodeEval::StoreInVariables(writeBacks);
}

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

void TProcessItemFunction::InitParameters(bool OptimizeParameters)
{
    TParameterAbstractFunction::InitParameters(OptimizeParameters);
    FByRefLinks.Bind(FProcessBlock.get(), Definitions(FProcessBlock.get()), FByRefPlaces);
}

Utils::TBoxedValueKind TProcessItemFunction::GetVType()
{
    const TProcedureBlockItemList* body = ScriptBody(FProcessBlock.get());
    return body ? body->ResultKind() : bxVariant;
}

TProviderResult TProcessItemFunction::RunFunctionBody(IProcessBlock& Body, TBoxedValue& Value)
{
    return RunFunctionBody(Body, FParameters, Value);
}

TProviderResult TProcessItemFunction::RunFunctionBody(IProcessBlock& Body, const CodeEval::TFunctionParameters& Parameters,
                                                      TBoxedValue& Value)
{
    TResultCache result;
    PResultCache resultRef = &result;
    struct TRelease {
        TResultCache& R;
        ~TRelease() { ClearResultCache(R); }
    } release{result};
    FByRefLinks.Run(Body, Parameters, FByRefParameters, &resultRef);
    const TProviderResult s = result.RecValueStatus;
    NoteResult(Body, s);
    if (IsValueDelivered(s)) {
        Value = result.RecValue;   // handed over
        result.RecValue.VType = bxNoValue;
        result.RecValueStatus = sNoValue;
    }
    return s;
}

void TProcessItemFunction::NoteResult(IProcessBlock& Body, TProviderResult Status)
{
    // A Result refuses an empty value: without one, the body never set it.
    if (Status != sNoValue) {
        CodeEval::ForgetStatusReason(*this);
        return;
    }
    Rtl::TObject* body = Rtl::InterfaceToObject(&Body);
    if (!body || !body->InheritsFrom(TProcedureBlockItemList::StaticClass())) return;
    const Rtl::UnicodeString& name = static_cast<TProcedureBlockItemList*>(body)->RoutineName();
    if (!name.empty()) CodeEval::NoteStatusReason(*this, u"no value: " + name + u" set no Result");
}

TProviderResult TProcessItemFunction::GetValue(TBoxedValue& Value)
{
    if (!FProcessBlock) return eInvalidOperation;
    return RunFunctionBody(*FProcessBlock, Value);
}

// ---- TProcessItemVirtualMethodFunction ------------------------------------------------------

TProcessItemVirtualMethodFunction::TProcessItemVirtualMethodFunction(void* Context, void* Data, Rtl::TObject* Caller,
                                                                     int32_t CallingParameterCount)
    : TProcessItemFunction(Context, Data, Caller, CallingParameterCount),
      FDataClass(SlotOf(Context).DataClass()),
      FSlotIndex(SlotOf(Context).SlotIndex())
{
}

TProviderResult TProcessItemVirtualMethodFunction::GetValue(TBoxedValue& Value)
{
    auto* instance = SelfAs<IdentReg::TDataObject>();
    Rtl::IPtr<IProcessBlock> body = VirtualBody(*instance, FSlotIndex, FDataClass);
    const TSelfReadOnce arguments(FParameters, instance);
    return RunFunctionBody(*body, *arguments.Parameters, Value);
}

// ---- TProcessItemConstructorFunction -----------------------------------------------------------

TProcessItemConstructorFunction::TProcessItemConstructorFunction(void* Context, void* Data, Rtl::TObject* Caller,
                                                                 int32_t CallingParameterCount)
    : TProcessItemFunction(Context, Data, Caller, CallingParameterCount),
      FDataClass(static_cast<IdentReg::TDataClassType*>(Context))
{
}

TProviderResult TProcessItemConstructorFunction::GetValue(Rtl::TObject*& Value)
{
    if (!FProcessBlock || FParameters.empty()) return eInvalidParameter;
    Rtl::TObject* classArgument = nullptr;
    if (FParameters[0]->GetValue(classArgument) != sOk || !classArgument) return eInvalidParameter;
    if (!classArgument->InheritsFrom(IdentReg::TDataClassType::StaticClass()))
        Rtl::Raise<Rtl::EInvalidCast>(Rtl::SInvalidCast);
    IdentReg::TDataObject* object = static_cast<IdentReg::TDataClassType*>(classArgument)->NewObject();
    // The body runs with the new object as Self, in this call's own copy of
    // the arguments: the call site may run again inside the body or an
    // argument (a recursive list builder) while this call is under way.
    // The object is freed when the body raises.
    try {
        CodeEval::TFunctionParameters parameters(FParameters);
        // A counted provider, not the object itself: the body may free the object.
        parameters[0] = Rtl::IPtr<IValueProvider>(new CodeEval::TObjectConstValueProvider(object));
        FByRefLinks.Run(*FProcessBlock, parameters, FByRefParameters, nullptr);
    } catch (...) {
        try {
            IdentReg::TDataObject::Free(object);
        } catch (...) {
            // The body's exception is the one that passes on.
        }
        throw;
    }
    Value = object;
    return sOk;
}

TProviderResult TProcessItemConstructorFunction::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    if (!AllowInstanceClass) return eprConvertError;
    Rtl::TObject* object = nullptr;
    const TProviderResult s = GetValue(object);
    if (s == sOk) Value = object->ClassType();
    return s;
}

TProviderResult TProcessItemConstructorFunction::GetValue(TBoxedValue& Value)
{
    Rtl::TObject* object = nullptr;
    const TProviderResult s = GetValue(object);
    if (s == sOk) SetObject(Value, object);
    return s;
}

// ---- TProcessBlockProcessItem -----------------------------------------------------------------

TProcessBlockProcessItem::TProcessBlockProcessItem(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount)
    : TProcessItemProcedure(Context, Data, Caller, CallingParameterCount), FProcessBlock(BlockOf(Data))
{
}

int32_t TProcessBlockProcessItem::GetParameterCount(TAbstractFunctionClass, void*, void* Data) { return DefinitionCount(Data); }

TParametersInfoArray TProcessBlockProcessItem::ParametersInfoEx(int32_t) { return Definitions(FProcessBlock.get()); }

void TProcessBlockProcessItem::InitParameters(bool OptimizeParameters)
{
    TProcessItemProcedure::InitParameters(OptimizeParameters);
    FByRefLinks.Bind(FProcessBlock.get(), Definitions(FProcessBlock.get()), FByRefPlaces);
}

void TProcessBlockProcessItem::Execute()
{
    if (FProcessBlock) FByRefLinks.Run(*FProcessBlock, FParameters, FByRefParameters, nullptr);
}

// ---- TProcessBlockVirtualMethodProcessItem ----------------------------------------------------

TProcessBlockVirtualMethodProcessItem::TProcessBlockVirtualMethodProcessItem(void* Context, void* Data, Rtl::TObject* Caller,
                                                                             int32_t CallingParameterCount)
    : TProcessBlockProcessItem(Context, Data, Caller, CallingParameterCount),
      FDataClass(SlotOf(Context).DataClass()),
      FSlotIndex(SlotOf(Context).SlotIndex())
{
}

void TProcessBlockVirtualMethodProcessItem::Execute()
{
    Rtl::TObject* obj = nullptr;
    if (FParameters.empty() || FParameters[0]->GetValue(obj) != sOk || !obj)
        CodeEval::RaiseFor<CodeEval::ESelfReference>(*this, CodeEval::SInstanceNotAssigned);
    if (!obj->InheritsFrom(IdentReg::TDataObject::StaticClass())) Rtl::Raise<Rtl::EInvalidCast>(Rtl::SInvalidCast);
    Rtl::IPtr<IProcessBlock> body = VirtualBody(*static_cast<IdentReg::TDataObject*>(obj), FSlotIndex, FDataClass);
    const TSelfReadOnce arguments(FParameters, obj);
    FByRefLinks.Run(*body, *arguments.Parameters, FByRefParameters, nullptr);
}

}  // namespace Quorl
