// Start (and, for Object.Use, end) handlers of the data-object, object-use,
// statement and variable commands.
#include "Quorl/Loaders/DataObjectLoaders.h"

#include "CodeEval/RequestFailures.h"
#include "IdentReg/RegistrationRecords.h"
#include "Quorl/Exceptions.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/Loaders/DataObjectLoadersCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/ObjectProcessItems.h"
#include "Rtl/Format.h"

namespace Quorl::Loaders {

using namespace Xml;
using IdentReg::TBasicFieldManagement;
using IdentReg::TDataClassType;
using Utils::TProviderResults;

namespace {

// Loader.ClassName() supplies the first half of the message and What the attribute at fault; Cause
// travels separately as the reason. Being noreturn, it lets the callers use a looked-up pointer
// straight after the test without an else branch.
[[noreturn]] void RaiseErrorAcquiring(const Rtl::TObject& Loader, UnicodeStringView What, UnicodeStringView Cause)
{
    Rtl::RaiseWithCause<EXmlLoader>(UnicodeString(Cause),
                                    Rtl::Format(SErrorAcquiring, {Loader.ClassName(), UnicodeString(What)}));
}

// Why a variable declared of Type cannot hold a new object of DataClass,
// as an assignment says it; empty when it can. A class takes an object of
// it or a descendant, a data class one of it or a descendant, an untyped
// variable any; other types no object.
UnicodeString ObjectRefusal(IdentReg::TIdentifierRegister& Register, IdentReg::PRegistrationBaseRecord Type,
                            TDataClassType* DataClass)
{
    // A null record stands for an untyped variable. The empty text means "no objection" in each of
    // the branches below too.
    if (!Type) return {};
    switch (Type->RecRegistrationType) {
    case IdentReg::ctqClass: {
        // The test runs upwards from TDataObject, because the new object is a TDataObject to the
        // host whatever its script class is. A variable of TDataObject or one of its ancestors
        // passes; one of a class derived from TDataObject is refused. A record without a class
        // value sets no limit.
        const Rtl::TClass declared = IdentReg::As<IdentReg::TClassRecord>(Type)->RecValue;
        if (!declared || IdentReg::TDataObject::StaticClass()->InheritsFrom(declared)) return {};
        return ProcessItems::ClassWhereNeeded(IdentReg::TDataObject::StaticClass()->Name, declared->Name);
    }
    case IdentReg::ctqDataClassType: {
        // RecDataClass is still null while a data class has merely been forwarded. There is no
        // ancestry to compare then, so the variable is accepted here.
        TDataClassType* declared = IdentReg::As<IdentReg::TDataClassTypeRecord>(Type)->RecDataClass;
        if (!declared || DataClass->InheritsFromDataObjectClass(declared)) return {};
        return ProcessItems::ClassWhereNeeded(DataClass->DataClassName(), declared->DataClassName());
    }
    default: {
        // Every remaining type is judged by the kind of value it holds: variant and object kinds
        // can take the object, while for example an integer variable gets a text saying that an
        // object stands where its own kind is needed.
        const Utils::TBoxedValueKind kind = Register.GetVType(Type);
        if (kind == Utils::bxVariant || kind == Utils::bxObject) return {};
        return CodeEval::WhereNeeded(CodeEval::KindWithArticle(Utils::bxObject), kind);
    }
    }
}

}  // namespace

// ---- DataObject.Create / DataObject.SetField ----------------------------------------------

void TDataObjectProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                       TSubStateRecord& ProcessingSubState)
{
    using Self = TDataObjectProcessItemXMLLoader;
    // The declaration takes the addresses of these members, and the start handler later reads the
    // attributes through the same members. The struct therefore has to stay a member of the loader
    // and cannot become a local.
    auto& c = FDataObjectCreateAttributes;
    DeclareCommand(XMLStateHandler, ProcessingSubState, u"DataObject.Create",
                   u"Creates an object of a data class and stores it in variable Identifier.",
                   {{&c.Condition, u"Condition"}, {&c.Identifier, u"Identifier"}, {&c.DataClass, u"DataClass"}},
                   TElementEvent::Of<&Self::CreateStart>(this));
    auto& f = FDataObjectSetFieldAttributes;
    DeclareCommand(XMLStateHandler, ProcessingSubState, u"DataObject.SetField",
                   u"Sets field Identifier (Class.Field) of the data object of DataObject to Value.",
                   {{&f.Condition, u"Condition"}, {&f.DataObject, u"DataObject"}, {&f.Identifier, u"Identifier"},
                    {&f.Value, u"Value"}},
                   TElementEvent::Of<&Self::SetFieldStart>(this));
}

// Resolves the data class and the target variable while loading, so the item is built from
// pointers and does no name lookup of its own for them.
void TDataObjectProcessItemXMLLoader::CreateStart(TElementContext& Context)
{
    const auto& a = FDataObjectCreateAttributes;
    UnicodeString dataClassName;
    Context.AttributeValue(a.DataClass, dataClassName, Required);
    TDataClassType* dataClass = nullptr;
    // A lookup that succeeds but yields no class is refused like an unknown name, since both the
    // item and ObjectRefusal work on the class pointer.
    if (!ProcessBlockControl()->GetIdentifierRegister()->GetDataClass(dataClassName, dataClass) || !dataClass)
        RaiseErrorAcquiring(*this, u"DataClass", u"no data class \"" + dataClassName + u"\" is declared");
    // Required: an object created without a variable to hold it would be lost.
    const PPResultCache variable = GetLocalFromAttribute(Context, a.Identifier, Required);
    // The name is read a second time because the lookup above returns the variable's value slot,
    // while ObjectRefusal needs its declared type. Keep this after that lookup: the record
    // GetLocal returns is used at once, so the name must already have been resolved.
    UnicodeString identifier;
    Context.AttributeValue(a.Identifier, identifier, Required);
    IdentReg::TIdentifierRegister& reg = *ProcessBlockControl()->GetIdentifierRegister();
    // A variable of the wrong type does not stop the load here. The refusal is handed to the item
    // as text, empty when the variable fits.
    AddProcessItem(Context, a.Condition,
                   new ProcessItems::TDataObjectCreateProcessItem(dataClass, variable,
                                                                  ObjectRefusal(reg, reg.GetLocal(identifier)->RecTypeID, dataClass)),
                   GetStackInfo(Context));
}

// The field is fixed at load time by its Class.Field name, while the object and the value are
// providers that the item receives unevaluated.
void TDataObjectProcessItemXMLLoader::SetFieldStart(TElementContext& Context)
{
    const auto& a = FDataObjectSetFieldAttributes;
    UnicodeString fieldName;
    Context.AttributeValue(a.Identifier, fieldName, Required);
    TBasicFieldManagement* field = nullptr;
    if (!ProcessBlockControl()->GetIdentifierRegister()->GetFieldManagement(fieldName, field) || !field)
        RaiseErrorAcquiring(*this, u"Identifier", u"no data-class field \"" + fieldName + u"\" (Class.Field) is declared");
    // The value is requested as a variant whatever the field's type is, so nothing in this handler
    // compares the two; the item gets the field record along with the value.
    const IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, a.Value, Utils::bxVariant, Required);
    const IPtr<IValueProvider> dataObject =
        GetValueProviderFromAttribute(Context, a.DataObject, Utils::bxObject, Required);
    AddProcessItem(Context, a.Condition, new ProcessItems::TDataObjectSetFieldProcessItem(field, dataObject, value),
                   GetStackInfo(Context));
}

// ---- Object.Use -----------------------------------------------------------------------

void TObjectUseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                      TSubStateRecord& ProcessingSubState)
{
    using Self = TObjectUseProcessItemXMLLoader;
    // Unlike the other commands here, this one has a body and so registers an end handler as well,
    // which undoes the two scopes the start handler opens.
    auto& a = FObjectUseAttributes;
    DeclareBodyCommand(XMLStateHandler, ProcessingSubState, u"Object.Use",
                       u"Runs its commands with the object of Expression, checked against Type, in variable Identifier.",
                       {{&a.Condition, u"Condition"}, {&a.LocalVariable, u"LocalVariable"}, {&a.TypeAttrib, u"Type"},
                        {&a.Identifier, u"Identifier"}, {&a.Expression, u"Expression"}},
                       TElementEvent::Of<&Self::UseStart>(this), TElementEvent::Of<&Self::UseEnd>(this));
}

// Opens a scope for the private names, builds the item from the attributes, adds it to the
// enclosing list and then redirects the nested commands into the item. UseEnd closes both in
// reverse.
void TObjectUseProcessItemXMLLoader::UseStart(TElementContext& Context)
{
    const auto& a = FObjectUseAttributes;
    IProcessBlockControl& control = *ProcessBlockControl();
    // Opened before any attribute is read, so that a variable made for Identifier goes into the
    // registers of this element and not into those of the surrounding block.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // Stays true when the attribute is absent, so by default the element makes its own variable
    // rather than using an existing one.
    bool localVariable = true;
    Context.AttributeValue(a.LocalVariable, localVariable, Optional);
    const PRegistrationBaseRecord type = GetDataTypeInfoFromAttribute(Context, a.TypeAttrib, Required);
    // Just these two kinds carry a class the object can be tested against. The check also
    // justifies the casts below, where everything that is not ctqClass is treated as a data class
    // record.
    const IdentReg::TIdentifierRegKind kind = type->RecRegistrationType;
    if (kind != IdentReg::ctqClass && kind != IdentReg::ctqDataClassType)
        Rtl::Raise<EXmlLoader>(SObjectUseClassTypeExpected);
    // Type is given to a newly made variable. An existing local keeps its own declared type, and
    // Type then serves merely for the item's check of the object.
    const PPResultCache variable = localVariable
                                       ? GetTempVariableFromAttribute(Context, a.Identifier, type, Required)
                                       : GetLocalFromAttribute(Context, a.Identifier, Required);
    const IPtr<IValueProvider> expression =
        GetValueProviderFromAttribute(Context, a.Expression, Utils::bxObject, Required);
    IProcessFlowControl* flowControl = control.GetProcessFlowControl();
    // A base pointer covers both variants, so adding the item and entering its inner list below
    // need no distinction by kind.
    ProcessItems::TObjectUseProcessItem* item;
    if (kind == IdentReg::ctqClass)
        item = new ProcessItems::TObjectUseProcessItem(flowControl, expression, variable,
                                                       IdentReg::As<IdentReg::TClassRecord>(type)->RecValue);
    else
        item = new ProcessItems::TDataObjectUseProcessItem(
            flowControl, expression, variable, IdentReg::As<IdentReg::TDataClassTypeRecord>(type)->RecDataClass);
    // The list keeps the item alive once added.
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    // Must come after AddProcessItem, which adds to the current target. With the order swapped,
    // the item would be added to its own body instead of the enclosing block.
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Runs after the nested commands have been loaded. The target goes back to the enclosing list
// first, then the private registers close, the reverse of the order in UseStart.
void TObjectUseProcessItemXMLLoader::UseEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    ProcessBlockControl()->LeavePrivateItemsScope(false);
}

// ---- Execute ----------------------------------------------------------------------------

void TExecuteStatementProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                             TSubStateRecord& ProcessingSubState)
{
    auto& a = FExecuteAttributes;
    DeclareCommand(XMLStateHandler, ProcessingSubState, u"Execute",
                   u"Runs one statement of the expression language, such as an assignment or a call.",
                   {{&a.Statement, u"Statement"}, {&a.Condition, u"Condition"}},
                   TElementEvent::Of<&TExecuteStatementProcessItemXMLLoader::ExecuteStart>(this));
}

// The compiled statement is itself a process item, so it is added directly, without a wrapper item
// around it.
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
    DeclareCommand(XMLStateHandler, ProcessingSubState, u"Variable",
                   u"Declares a variable for the commands after it; with Init, assigns its initial value here.",
                   {{&a.Identifier, u"Identifier"}, {&a.TypeAttrib, u"Type"}, {&a.Init, u"Init"},
                    {&a.Condition, u"Condition"}, {&a.DisabledChecks, u"DisabledChecks"}},
                   TElementEvent::Of<&TVariableStatementProcessItemXMLLoader::VariableStart>(this));
}

// Declares the variable at this point of the element order, so commands loaded earlier were
// compiled without it. The assignment, if there is one, becomes an ordinary step in the list.
void TVariableStatementProcessItemXMLLoader::VariableStart(TElementContext& Context)
{
    const auto& a = FVariableAttributes;
    TValueStatusCheckTypes disabledChecks;
    Context.AttributeValueSet(a.DisabledChecks, &disabledChecks, FValueStatusChecksIndexer, Optional);
    // The same set goes to the variable, its register entry and the assignment step, so the three
    // agree on which value statuses are accepted.
    const TProviderResults allowed = AllowedStatussesOf(disabledChecks);
    UnicodeString identifier;
    Context.AttributeValue(a.Identifier, identifier, Required);
    TScope& scope = *FProcessBlockXMLLoader.Scope();
    TIdentifierRegister& reg = *scope.IdentifierRegister();
    const PRegistrationBaseRecord type = GetDataTypeInfoFromAttribute(Context, a.TypeAttrib, Optional);
    // Without Type the record is null, and the register's kind for a null type decides how Init is
    // compiled.
    const TBoxedValueKind kind = reg.GetVType(type);
    // Init is read before the name is registered below, so for x with Init "x + 1" the x in the
    // expression is not the variable being declared.
    const IPtr<IValueProvider> init = GetValueProviderFromAttribute(Context, a.Init, kind, Optional);
    // The null argument is the initializer. Passing Init there would tie the assignment to the
    // start of the block, as the declaration form of a variable does, instead of to this place.
    const PPResultCache variable =
        scope.NewVariable(identifier, nullptr, FProcessBlockXMLLoader.OptimizeExpressions(), type, allowed);
    reg.AddLocal(identifier, variable, nullptr, type, allowed);
    // Condition guards the assignment alone; the variable is declared whatever the condition
    // yields. Without Init no step is added and Condition has no effect.
    if (init)
        AddProcessItem(Context, a.Condition, AssignmentStep(reg.GetPlaceType(type), variable, init, allowed),
                       GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
