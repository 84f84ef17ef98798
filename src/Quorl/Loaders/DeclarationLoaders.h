// The handlers of the declaration elements of a script file: tasks, task
// categories, library imports and uses, data classes with their fields and
// virtual methods, enumerations, constants, variables, routines (with their
// headers, implementations and parameters) and properties. Each handler
// works on the process-block loader's current load-time scope and fills the
// identifier register, task registers and header register of that scope;
// what is declared directly in a library's body is also exported by the
// library block. The handlers register their events with the process-block
// loader when the loader is built, before its grammar is declared.
#pragma once
#include <deque>
#include <utility>
#include <vector>

#include "IdentReg/RegistrationRecords.h"
#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/Loaders/ProcessBlockGrammar.h"
#include "Quorl/TaskManager.h"

namespace IdentReg {
class TDataClassType;
}

namespace Quorl::Loaders {

class TProcessBlockXMLLoader;

class TDeclarationXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TDeclarationXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // Registers the events of every declaration element with Owner.
    explicit TDeclarationXMLLoader(TProcessBlockXMLLoader& Owner);
    ~TDeclarationXMLLoader() override;

    // Drops the forwarded data classes a failed load left waiting.
    void ResetToInitialState() override;

private:
    // tasks and categories
    void TaskStart(Xml::TElementContext& Context);
    void TaskEnd(Xml::TElementContext& Context);
    void TaskCategoryDeclarationStart(Xml::TElementContext& Context);
    void CategoryTaskStart(Xml::TElementContext& Context);
    void CategoryImportStart(Xml::TElementContext& Context);
    void TaskCategoryStart(Xml::TElementContext& Context);
    // libraries
    void ImportStart(Xml::TElementContext& Context);
    void UseStart(Xml::TElementContext& Context);
    // types
    void TypeStart(Xml::TElementContext& Context);
    void TypeEnd(Xml::TElementContext& Context);
    void DataClassForwardedStart(Xml::TElementContext& Context);
    void DataClassStart(Xml::TElementContext& Context);
    void VirtualMethodStart(Xml::TElementContext& Context);
    void FieldStart(Xml::TElementContext& Context);
    void EnumerationStart(Xml::TElementContext& Context);
    // values
    void ConstantStart(Xml::TElementContext& Context);
    void VariableStart(Xml::TElementContext& Context);
    // routines
    void ProcedureStart(Xml::TElementContext& Context);
    void FunctionStart(Xml::TElementContext& Context);
    void ConstructorStart(Xml::TElementContext& Context);
    void RoutineEnd(Xml::TElementContext& Context);
    void ProcedureHeaderStart(Xml::TElementContext& Context);
    void FunctionHeaderStart(Xml::TElementContext& Context);
    void ConstructorHeaderStart(Xml::TElementContext& Context);
    void HeaderEnd(Xml::TElementContext& Context);
    void ImplementationStart(Xml::TElementContext& Context);
    void ImplementationEnd(Xml::TElementContext& Context);
    void ParameterStart(Xml::TElementContext& Context);
    // properties
    void PropertyStart(Xml::TElementContext& Context);
    void PropertyEnd(Xml::TElementContext& Context);
    void PropertyParameterStart(Xml::TElementContext& Context);
    void GetterStart(Xml::TElementContext& Context);
    void GetterEnd(Xml::TElementContext& Context);
    void SetterStart(Xml::TElementContext& Context);
    void SetterEnd(Xml::TElementContext& Context);

    // Shared steps.
    struct TRoutineAttributes;
    void StartRoutine(Xml::TElementContext& Context, const TRoutineAttributes& Attributes, TProcedureType Kind,
                      bool IsHeader);
    void EndRoutine(bool IsHeader);
    // Answers the attribute's text as written.
    UnicodeString ReadQualifiedIdentifier(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                          PRegistrationBaseRecord& Qualifier, UnicodeString& Identifier);
    PRegistrationBaseRecord ReadType(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute);
    TFailureBehaviour ReadFailureBehaviour(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute);
    // Exports Registration when the current scope is a library root.
    void Export(PRegistrationBaseRecord Registration);
    // Leaves a temporary-variables scope the last command left open.
    void LeavePendingPrivateItemsScope();

    TProcessBlockXMLLoader& FOwner;
    const TGrammarAttributes& FAttributes;
    PTaskCategoryRecord FCategory = nullptr;
    IdentReg::TDataClassType* FDataClassType = nullptr;
    IdentReg::PDataClassTypeRecord FDataClassTypeInfo = nullptr;
    // Forwarded data classes not yet completed, oldest first.
    std::deque<IdentReg::PDataClassTypeRecord> FForwardedClassQueue;
    // Fields of a data class declared ahead, whose objects are known once the Type ends.
    std::vector<std::pair<IdentReg::TBasicFieldManagement*, PRegistrationBaseRecord>> FFieldsOfForwardedClasses;
};

}  // namespace Quorl::Loaders
