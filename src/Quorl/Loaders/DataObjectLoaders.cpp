// Start (and, for Object.Use, end) handlers of the data-object, object-use,
// statement and variable commands.
#include "Quorl/Loaders/DataObjectLoaders.h"

#include "CodeEval/ValueProviderClasses.h"
#include "IdentReg/RegistrationRecords.h"
#include "Quorl/Exceptions.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/Loaders/DataObjectLoadersCnst.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/ObjectProcessItems.h"
#include "Rtl/Format.h"

namespace Quorl::Loaders {

using namespace Xml;
using CodeEval::TVariableAssignmentProcessItemObject;
using IdentReg::TBasicFieldManagement;
using IdentReg::TDataClassType;
using Utils::TProviderResult;
using Utils::TProviderResults;

namespace {

constexpr UnicodeStringView kQuorlingNamespace = u"urn:schemas-qel-quorling";
const TRaiseErrorTypes Required{reNotFound, reConvert, reUnexpected};
const TRaiseErrorTypes Optional{reConvert, reUnexpected};

// A command at command position; its content states are answered.
void DeclareCommand(TXMLStateHandler& H, UnicodeStringView Name, TXmlAttributeList& Attributes, TSubStateRecord& Sub,
                    TElementEvent Start, TElementEvent End, PXMLState& In, PXMLState& Out)
{
    PXMLState to = Sub.RecExit;
    H.ElementTransition(kQuorlingNamespace, Name, Attributes, Sub.RecEntry, to, In, Out, Start, End,
                        {opSingleIntermediate});
}

void DeclareCommand(TXMLStateHandler& H, UnicodeStringView Name, TXmlAttributeList& Attributes, TSubStateRecord& Sub,
                    TElementEvent Start)
{
    PXMLState in = nullptr, out = nullptr;
    DeclareCommand(H, Name, Attributes, Sub, Start, {}, in, out);
}

[[noreturn]] void RaiseErrorAcquiring(const Rtl::TObject& Loader, UnicodeStringView What)
{
    Rtl::Raise<EXmlLoader>(Rtl::Format(SErrorAcquiring, {Loader.ClassName(), UnicodeString(What)}));
}

// The assignment step that stores a value of Kind in the variable.
IPtr<IProcessItem> AssignmentStep(TBoxedValueKind Kind, PPResultCache Variable, const IPtr<IValueProvider>& Value,
                                  TProviderResults AllowedStatusses)
{
    using V = TVariableAssignmentProcessItemObject;
    Utils::IProcessItem* step;
    switch (Kind) {
    case Utils::bxBoolean: step = new V::TBooleanAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxUInt32: step = new V::TUInt32Assignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxUInt64: step = new V::TUInt64Assignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxInt32: step = new V::TInt32Assignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxInt64: step = new V::TInt64Assignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxCurrency: step = new V::TCurrencyAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxExtended: step = new V::TExtendedAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxAnsiChar: step = new V::TAnsiCharAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxWideChar: step = new V::TWideCharAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxAnsiString: step = new V::TAnsiStringAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxUnicodeString: step = new V::TUnicodeStringAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxObject: step = new V::TObjectAssignment(Variable, Value, AllowedStatusses); break;
    case Utils::bxInterface: step = new V::TInterfaceAssignment(Variable, Value, AllowedStatusses); break;
    default: step = new V::TVarTypeAssignment(Variable, Value, AllowedStatusses); break;   // variant, class-typed
    }
    return IPtr<IProcessItem>(step);
}

}  // namespace

TProviderResults AllowedStatussesOf(TValueStatusCheckTypes DisabledChecks) noexcept
{
    TProviderResults allowed{Utils::sOk};
    if (DisabledChecks.Contains(TValueStatusCheckType::ckempty)) allowed.Include(Utils::sNoValue);
    if (DisabledChecks.Contains(TValueStatusCheckType::ckdataloss)) allowed.Include(Utils::sStringConversionDataLoss);
    if (DisabledChecks.Contains(TValueStatusCheckType::ckerror))
        for (TProviderResult s : {Utils::eprOverFlow, Utils::eprConvertError, Utils::eInvalidParameter,
                                  Utils::eInvalidOperand, Utils::eInvalidOperation})
            allowed.Include(s);
    return allowed;
}

// ---- DataObject.Create / DataObject.SetField ----------------------------------------------

void TDataObjectProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                       TSubStateRecord& ProcessingSubState)
{
    auto& c = FDataObjectCreateAttributes;
    XMLStateHandler.InitAttributeList(FCreateAttribList);
    c.Condition = XMLStateHandler.AddAttribute(FCreateAttribList, u"Condition");
    c.Identifier = XMLStateHandler.AddAttribute(FCreateAttribList, u"Identifier");
    c.DataClass = XMLStateHandler.AddAttribute(FCreateAttribList, u"DataClass");
    XMLStateHandler.FinalizeAttributeList(FCreateAttribList);
    DeclareCommand(XMLStateHandler, u"DataObject.Create", FCreateAttribList, ProcessingSubState,
                   TElementEvent::Of<&TDataObjectProcessItemXMLLoader::CreateStart>(this));

    auto& s = FDataObjectSetFieldAttributes;
    XMLStateHandler.InitAttributeList(FSetFieldAttribList);
    s.Condition = XMLStateHandler.AddAttribute(FSetFieldAttribList, u"Condition");
    s.DataObject = XMLStateHandler.AddAttribute(FSetFieldAttribList, u"DataObject");
    s.Identifier = XMLStateHandler.AddAttribute(FSetFieldAttribList, u"Identifier");
    s.Value = XMLStateHandler.AddAttribute(FSetFieldAttribList, u"Value");
    XMLStateHandler.FinalizeAttributeList(FSetFieldAttribList);
    DeclareCommand(XMLStateHandler, u"DataObject.SetField", FSetFieldAttribList, ProcessingSubState,
                   TElementEvent::Of<&TDataObjectProcessItemXMLLoader::SetFieldStart>(this));
}

void TDataObjectProcessItemXMLLoader::CreateStart(TElementContext& Context)
{
    const auto& a = FDataObjectCreateAttributes;
    UnicodeString dataClassName;
    Context.AttributeValue(a.DataClass, dataClassName, Required);
    TDataClassType* dataClass = nullptr;
    if (!ProcessBlockControl()->GetIdentifierRegister()->GetDataClass(dataClassName, dataClass) || !dataClass)
        RaiseErrorAcquiring(*this, u"DataClass");
    // Required: an object created without a variable to hold it would be lost.
    const PPResultCache variable = GetLocalFromAttribute(Context, a.Identifier, Required);
    AddProcessItem(Context, a.Condition, new ProcessItems::TDataObjectCreateProcessItem(dataClass, variable),
                   GetStackInfo(Context));
}

void TDataObjectProcessItemXMLLoader::SetFieldStart(TElementContext& Context)
{
    const auto& a = FDataObjectSetFieldAttributes;
    UnicodeString fieldName;
    Context.AttributeValue(a.Identifier, fieldName, Required);
    TBasicFieldManagement* field = nullptr;
    if (!ProcessBlockControl()->GetIdentifierRegister()->GetFieldManagement(fieldName, field) || !field)
        RaiseErrorAcquiring(*this, u"Identifier");
    const IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, a.Value, Utils::bxVariant, Required);
    const IPtr<IValueProvider> dataObject = GetValueProviderFromAttribute(Context, a.DataObject, Utils::bxObject, Required);
    AddProcessItem(Context, a.Condition, new ProcessItems::TDataObjectSetFieldProcessItem(field, dataObject, value),
                   GetStackInfo(Context));
}

// ---- Object.Use -----------------------------------------------------------------------

void TObjectUseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                      TSubStateRecord& ProcessingSubState)
{
    auto& a = FObjectUseAttributes;
    XMLStateHandler.InitAttributeList(FAttribList);
    a.Condition = XMLStateHandler.AddAttribute(FAttribList, u"Condition");
    a.LocalVariable = XMLStateHandler.AddAttribute(FAttribList, u"LocalVariable");
    a.TypeAttrib = XMLStateHandler.AddAttribute(FAttribList, u"Type");
    a.Identifier = XMLStateHandler.AddAttribute(FAttribList, u"Identifier");
    a.Expression = XMLStateHandler.AddAttribute(FAttribList, u"Expression");
    XMLStateHandler.FinalizeAttributeList(FAttribList);
    PXMLState in = nullptr, out = nullptr;
    DeclareCommand(XMLStateHandler, u"Object.Use", FAttribList, ProcessingSubState,
                   TElementEvent::Of<&TObjectUseProcessItemXMLLoader::UseStart>(this),
                   TElementEvent::Of<&TObjectUseProcessItemXMLLoader::UseEnd>(this), in, out);
    XMLStateHandler.SubStateTransition(in, out, ProcessingSubState, {sopOptional});
}

void TObjectUseProcessItemXMLLoader::UseStart(TElementContext& Context)
{
    const auto& a = FObjectUseAttributes;
    IProcessBlockControl& control = *ProcessBlockControl();
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    bool localVariable = true;
    Context.AttributeValue(a.LocalVariable, localVariable, Optional);
    const PRegistrationBaseRecord type = GetDataTypeInfoFromAttribute(Context, a.TypeAttrib, Required);
    const IdentReg::TIdentifierRegKind kind = type->RecRegistrationType;
    if (kind != IdentReg::ctqClass && kind != IdentReg::ctqDataClassType)
        Rtl::Raise<EXmlLoader>(SObjectUseClassTypeExpected);
    const PPResultCache variable = localVariable ? GetTempVariableFromAttribute(Context, a.Identifier, type, Required)
                                                 : GetLocalFromAttribute(Context, a.Identifier, Required);
    const IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxObject, Required);
    IProcessFlowControl* flowControl = control.GetProcessFlowControl();
    ProcessItems::TObjectUseProcessItem* item;
    if (kind == IdentReg::ctqClass)
        item = new ProcessItems::TObjectUseProcessItem(flowControl, expression, variable,
                                                       IdentReg::As<IdentReg::TClassRecord>(type)->RecValue);
    else
        item = new ProcessItems::TDataObjectUseProcessItem(
            flowControl, expression, variable, IdentReg::As<IdentReg::TDataClassTypeRecord>(type)->RecDataClass);
    // The list keeps the item alive once added.
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

void TObjectUseProcessItemXMLLoader::UseEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    ProcessBlockControl()->LeavePrivateItemsScope(false);
}

// ---- Execute ----------------------------------------------------------------------------

void TExecuteStatementProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                             TSubStateRecord& ProcessingSubState)
{
    XMLStateHandler.InitAttributeList(FAttribList);
    FExecuteAttributes.Statement = XMLStateHandler.AddAttribute(FAttribList, u"Statement");
    FExecuteAttributes.Condition = XMLStateHandler.AddAttribute(FAttribList, u"Condition");
    XMLStateHandler.FinalizeAttributeList(FAttribList);
    DeclareCommand(XMLStateHandler, u"Execute", FAttribList, ProcessingSubState,
                   TElementEvent::Of<&TExecuteStatementProcessItemXMLLoader::ExecuteStart>(this));
}

void TExecuteStatementProcessItemXMLLoader::ExecuteStart(TElementContext& Context)
{
    const IPtr<IProcessItem> statement = GetStatementFromAttribute(Context, FExecuteAttributes.Statement, Required);
    AddProcessItem(Context, FExecuteAttributes.Condition, statement, GetStackInfo(Context));
}

// ---- Variable ---------------------------------------------------------------------------

void TVariableStatementProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                              TSubStateRecord& ProcessingSubState)
{
    auto& a = FVariableAttributes;
    XMLStateHandler.InitAttributeList(FAttribList);
    a.Identifier = XMLStateHandler.AddAttribute(FAttribList, u"Identifier");
    a.TypeAttrib = XMLStateHandler.AddAttribute(FAttribList, u"Type");
    a.Init = XMLStateHandler.AddAttribute(FAttribList, u"Init");
    a.Condition = XMLStateHandler.AddAttribute(FAttribList, u"Condition");
    a.DisabledChecks = XMLStateHandler.AddAttribute(FAttribList, u"DisabledChecks");
    XMLStateHandler.FinalizeAttributeList(FAttribList);
    DeclareCommand(XMLStateHandler, u"Variable", FAttribList, ProcessingSubState,
                   TElementEvent::Of<&TVariableStatementProcessItemXMLLoader::VariableStart>(this));
}

void TVariableStatementProcessItemXMLLoader::VariableStart(TElementContext& Context)
{
    const auto& a = FVariableAttributes;
    TValueStatusCheckTypes disabledChecks;
    Context.AttributeValueSet(a.DisabledChecks, &disabledChecks, FValueStatusChecksIndexer, Optional);
    const TProviderResults allowed = AllowedStatussesOf(disabledChecks);
    UnicodeString identifier;
    Context.AttributeValue(a.Identifier, identifier, Required);
    TScope& scope = *FProcessBlockXMLLoader.Scope();
    TIdentifierRegister& reg = *scope.IdentifierRegister();
    const PRegistrationBaseRecord type = GetDataTypeInfoFromAttribute(Context, a.TypeAttrib, Optional);
    const TBoxedValueKind kind = reg.GetVType(type);
    const IPtr<IValueProvider> init = GetValueProviderFromAttribute(Context, a.Init, kind, Optional);
    const PPResultCache variable =
        scope.NewVariable(identifier, nullptr, FProcessBlockXMLLoader.OptimizeExpressions(), type, allowed);
    reg.AddLocal(identifier, variable, nullptr, type, allowed);
    if (init) AddProcessItem(Context, a.Condition, AssignmentStep(kind, variable, init, allowed), GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
