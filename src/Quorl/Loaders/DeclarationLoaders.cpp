// The declaration handlers: each start handler reads its element's
// attributes and registers what it declares in the current scope (opening
// a routine, task or property scope where the element has a body); the end
// handlers bind routine and property bodies into the enclosing register.
#include "Quorl/Loaders/DeclarationLoaders.h"

#include "CodeEval/RequestFailures.h"
#include "IdentReg/DataClass.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/CoreLoadersCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/DeclarationLoadersCnst.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/Loaders/QuorlingScopesCnst.h"
#include "Quorl/ProcessItemFunction.h"
#include "Quorl/ProcessItems/ExecuteTasksProcessItem.h"
#include "Quorl/ProcessItems/TaskProcessItems.h"
#include "Rtl/Format.h"

namespace Quorl::Loaders {

using namespace Xml;
using enum TDeclarationElement;
using IdentReg::PDataClassTypeRecord;
using IdentReg::TDataClassType;
using IdentReg::TFieldType;
using IdentReg::TIdentifierRegKind;
using ProcessItems::TTask;
using ProcessItems::TTaskBlock;

namespace {

// For states in which a handler cannot go on, such as a wrong current scope or an absent service.
// As it does not return, callers use the tested pointer right after the test.
[[noreturn]] void InvalidOperation() { Rtl::Raise<EQuorl>(SInvalidOperation); }

// Checked downcast of the current scope. A null scope fails the cast as well and raises, and a
// scope derived from S is accepted. Several end handlers call it for the check alone and drop the
// result, so that they do not leave a scope of another kind.
template <class S>
S& ScopeAs(TScope* Scope)
{
    auto* scope = dynamic_cast<S*>(Scope);
    if (!scope) InvalidOperation();
    return *scope;
}

// Gives the common base record of a typed record and passes null through, so that a register's
// result can be handed on without a test in between.
template <class R>
PRegistrationBaseRecord BaseOf(R* Record) noexcept
{
    return Record ? &Record->RecBase : nullptr;
}

// Reads an attribute with Required, for the handlers that need its text as a value in a single
// expression.
UnicodeString Mandated(TElementContext& Context, PXmlAttribute Attribute)
{
    UnicodeString text;
    Context.AttributeValue(Attribute, text, Required);
    return text;
}

// The run-time block of a task as the task scope sees it.
class TTaskBlockLoadTarget : public Rtl::TInterfacedObject, public ITaskBlockLoadTarget {
    RTL_CLASS(TTaskBlockLoadTarget, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ITaskBlockLoadTarget)
public:
    // The adapter shares ownership of the block, so the block lives at least as long as the task
    // scope holds this target.
    explicit TTaskBlockLoadTarget(IPtr<TTaskBlock> Block) : FBlock(std::move(Block)) {}

    TLocalsManager& TaskLocalsManager() override { return FBlock->LocalsManager(); }
    IProcessFlowControl* TaskFlowControl() override { return FBlock->ProcessFlowControl(); }
    TOwnedProcessItemList* PartList(TTaskBlockPart Part) override
    {
        // The part is passed on by its number alone, so the values of TTaskBlockPart have to match
        // the block's phase numbers. Reordering either side would put commands into another phase
        // without a compile error.
        return FBlock->PhaseList(static_cast<uint8_t>(Part));
    }
    void SetPartList(TTaskBlockPart Part, TOwnedProcessItemListPtr List) override
    {
        // Ownership of the list moves to the block; the caller's pointer is empty afterwards.
        FBlock->SetPhaseList(static_cast<uint8_t>(Part), std::move(List));
    }
    // Hands out a further counted reference to the same block, not a new block.
    IPtr<ITaskBlock> TaskBlock() override { return IPtr<ITaskBlock>(FBlock.get()); }

private:
    IPtr<TTaskBlock> FBlock;
};

}  // namespace

// The attributes shared by the six routine elements. The start handlers fill it by position in
// brace lists, so the order of the members matters. A member the element does not have stays null,
// and StartRoutine reads those only for headers or functions.
struct TDeclarationXMLLoader::TRoutineAttributes {
    PXmlAttribute Identifier = nullptr;
    PXmlAttribute VirtualMethod = nullptr;
    PXmlAttribute ImplementationIdentifier = nullptr;   // headers only
    PXmlAttribute IsDeterministic = nullptr;            // functions only
    PXmlAttribute TypeAttrib = nullptr;                 // functions only
};

// Binds every declaration element to its handlers in the owner's grammar. The events hold this
// object's address and FAttributes refers to the owner's attribute record, so the owner must
// outlive this loader and the loader must not move.
TDeclarationXMLLoader::TDeclarationXMLLoader(TProcessBlockXMLLoader& Owner)
    : FOwner(Owner), FAttributes(Owner.GrammarAttributes())
{
    struct TRow {
        TDeclarationElement Element;
        TElementEvent Start, End;
    };
    using L = TDeclarationXMLLoader;
    // An empty end event means that the element needs no work when it closes. DataClass is such a
    // case: its class stays current for the fields and virtual methods that follow, until another
    // DataClass replaces it or the loader is reset.
    const TRow rows[] = {
        {deTask, TElementEvent::Of<&L::TaskStart>(this), TElementEvent::Of<&L::TaskEnd>(this)},
        {deTaskCategoryDeclaration, TElementEvent::Of<&L::TaskCategoryDeclarationStart>(this), {}},
        {deCategoryTask, TElementEvent::Of<&L::CategoryTaskStart>(this), {}},
        {deCategoryImport, TElementEvent::Of<&L::CategoryImportStart>(this), {}},
        {deTaskCategory, TElementEvent::Of<&L::TaskCategoryStart>(this), {}},
        {deImport, TElementEvent::Of<&L::ImportStart>(this), {}},
        {deUse, TElementEvent::Of<&L::UseStart>(this), {}},
        {deType, TElementEvent::Of<&L::TypeStart>(this), TElementEvent::Of<&L::TypeEnd>(this)},
        {deDataClassForwarded, TElementEvent::Of<&L::DataClassForwardedStart>(this), {}},
        {deDataClass, TElementEvent::Of<&L::DataClassStart>(this), {}},
        {deVirtualMethod, TElementEvent::Of<&L::VirtualMethodStart>(this), {}},
        {deField, TElementEvent::Of<&L::FieldStart>(this), {}},
        {deEnumeration, TElementEvent::Of<&L::EnumerationStart>(this), {}},
        {deConstant, TElementEvent::Of<&L::ConstantStart>(this), {}},
        {deVariable, TElementEvent::Of<&L::VariableStart>(this), {}},
        {deProcedure, TElementEvent::Of<&L::ProcedureStart>(this), TElementEvent::Of<&L::RoutineEnd>(this)},
        {deFunction, TElementEvent::Of<&L::FunctionStart>(this), TElementEvent::Of<&L::RoutineEnd>(this)},
        {deConstructor, TElementEvent::Of<&L::ConstructorStart>(this), TElementEvent::Of<&L::RoutineEnd>(this)},
        {deProcedureHeader, TElementEvent::Of<&L::ProcedureHeaderStart>(this), TElementEvent::Of<&L::HeaderEnd>(this)},
        {deFunctionHeader, TElementEvent::Of<&L::FunctionHeaderStart>(this), TElementEvent::Of<&L::HeaderEnd>(this)},
        {deConstructorHeader, TElementEvent::Of<&L::ConstructorHeaderStart>(this),
         TElementEvent::Of<&L::HeaderEnd>(this)},
        {deImplementation, TElementEvent::Of<&L::ImplementationStart>(this),
         TElementEvent::Of<&L::ImplementationEnd>(this)},
        {deParameter, TElementEvent::Of<&L::ParameterStart>(this), {}},
        {deProperty, TElementEvent::Of<&L::PropertyStart>(this), TElementEvent::Of<&L::PropertyEnd>(this)},
        {dePropertyParameter, TElementEvent::Of<&L::PropertyParameterStart>(this), {}},
        {deGetter, TElementEvent::Of<&L::GetterStart>(this), TElementEvent::Of<&L::GetterEnd>(this)},
        {deSetter, TElementEvent::Of<&L::SetterStart>(this), TElementEvent::Of<&L::SetterEnd>(this)},
    };
    for (const TRow& row : rows) Owner.SetDeclarationEvents(row.Element, row.Start, row.End);
}

TDeclarationXMLLoader::~TDeclarationXMLLoader() = default;

// Forgets what an earlier load left behind. These members point to records and classes owned
// elsewhere, so they are dropped and not deleted; stale ones would otherwise be taken for the
// current category or class of the next load.
void TDeclarationXMLLoader::ResetToInitialState()
{
    FForwardedClassQueue.clear();
    FFieldsOfForwardedClasses.clear();
    FCategory = nullptr;
    FDataClassType = nullptr;
    FDataClassTypeInfo = nullptr;
}

// ---- shared steps ----------------------------------------------------------------------

UnicodeString TDeclarationXMLLoader::ReadQualifiedIdentifier(TElementContext& Context, PXmlAttribute Attribute,
                                                             PRegistrationBaseRecord& Qualifier, UnicodeString& Identifier)
{
    // Splits a name such as "TFoo.Bar" into the record of TFoo and the identifier "Bar". The
    // result is the whole text as written, which StartRoutine and PropertyStart keep for the names
    // shown in messages.
    UnicodeString text = Mandated(Context, Attribute);
    // The cause is worked out from the text itself, so a name refused for being a reserved word
    // can be reported as such next to the general message.
    if (!FOwner.GetIdentifierRegister()->TryDecodeQualifiedIdentifier(text, Qualifier, Identifier))
        Rtl::RaiseWithCause<EXmlLoader>(IdentReg::ReservedWordCause(text), Rtl::Format(SInvalidQualifiedIdentifier, {text}));
    return text;
}

PRegistrationBaseRecord TDeclarationXMLLoader::ReadType(TElementContext& Context, PXmlAttribute Attribute)
{
    UnicodeString text;
    // Null means that no type was written, which the callers take as untyped. A written name is
    // resolved in the current register, so the result depends on which scope is entered at the
    // time of the call.
    if (Context.AttributeValue(Attribute, text, Optional) != TAttributeReturnValue::arOk) return nullptr;
    return FOwner.GetIdentifierRegister()->GetDataTypeInfo(text);
}

TFailureBehaviour TDeclarationXMLLoader::ReadFailureBehaviour(TElementContext& Context, PXmlAttribute Attribute)
{
    // Three outcomes from a yes/no attribute: absent gives fbUndefined, true fbIgnoreFailure and
    // false fbPropagateFailure. Writing false is thus not the same as leaving the attribute out.
    bool ignore = false;
    if (Context.AttributeValue(Attribute, ignore, Optional) != TAttributeReturnValue::arOk) return fbUndefined;
    return ignore ? fbIgnoreFailure : fbPropagateFailure;
}

void TDeclarationXMLLoader::Export(PRegistrationBaseRecord Registration)
{
    // Does nothing unless the current scope is the root of a library, so declarations inside a
    // routine or task stay private to it. Call it while the declaring scope is current; EndRoutine
    // and PropertyEnd test the parent instead, because their own scope is still open.
    if (auto* library = dynamic_cast<TLibraryRootScope*>(FOwner.Scope())) library->LibraryBlock().Import(Registration);
}

void TDeclarationXMLLoader::LeavePendingPrivateItemsScope()
{
    // Closes at most one scope, and solely one of exactly this class; a scope of a derived class
    // is left open. The end handlers call this first, because such a scope would lie on top of the
    // one they check and leave.
    TScope* scope = FOwner.Scope();
    if (scope && scope->ClassType() == TPrivateItemsScope::StaticClass()) FOwner.LeaveScope(false);
}

// ---- tasks and categories ----------------------------------------------------------------

void TDeclarationXMLLoader::TaskStart(TElementContext& Context)
{
    // Builds three linked objects: the run-time block, the scope that loads into it and the task
    // object the block owns. The class record that AddTaskImplementation returns ties them
    // together. The scope stays open for the task's contents until TaskEnd.
    const auto& a = FAttributes.Task;
    const UnicodeString identifier = Mandated(Context, a.Identifier);

    IPtr<TTaskBlock> block(new TTaskBlock());
    auto owned = std::make_unique<TTaskProcessBlockScope>(FOwner.Scope(), FOwner.ScriptObjectManager(),
                                                          IPtr<ITaskBlockLoadTarget>(new TTaskBlockLoadTarget(block)));
    // The reference is taken before the pointer is moved into EnterScope; the object stays at its
    // address, so the reference remains valid while the scope is open.
    TTaskProcessBlockScope& task = *owned;
    FOwner.EnterScope(std::move(owned));
    FOwner.AddToRelease(block.get());

    task.SetIdentifier(identifier);
    TTaskManager* manager = task.TaskManager();
    // Registered with the parent's task register, not the task's own, so that the task is known by
    // its name in the block around it.
    const PTaskClassRecord taskClass =
        task.Parent()->TaskRegister()->AddTaskImplementation(identifier, IPtr<ITaskBlock>(block.get()));
    task.SetTaskClass(taskClass);

    auto taskObject = std::make_unique<TTask>(IPtr<ITaskManager>(manager));
    taskObject->SetTaskClass(taskClass);
    // The plain pointer is kept because ownership moves to the block on the next line, while the
    // constant below still has to refer to the object.
    TTask* taskObjectRef = taskObject.get();
    block->SetTask(std::move(taskObject));

    UnicodeString taskName;
    // The name under which the task's commands reach their own task object, unless the attribute
    // gives another.
    if (Context.AttributeValue(a.Task, taskName, Optional) != TAttributeReturnValue::arOk) taskName = u"Task";
    TIdentifierRegister& registry = *task.IdentifierRegister();
    auto* taskType = static_cast<PRegistrationBaseRecord>(FOwner.GetSTR()->GetTTask(TTask::StaticClass()));
    // The constant holds an unowned object pointer, valid because the block that the task class
    // refers to owns the object.
    registry.AddConstant(taskName, static_cast<Rtl::TObject*>(taskObjectRef), taskType, nullptr);

    UnicodeString selfConstruction;
    // Without a construction expression the task has no "Self" at all, and a SelfType written
    // without one is not even read.
    if (Context.AttributeValue(a.SelfConstruction, selfConstruction, Optional) != TAttributeReturnValue::arOk) return;
    // Compiled inside the task's scope, after the task constant was added and before "Self" is, so
    // the expression can refer to the former but not to the "Self" it constructs.
    IPtr<IValueProvider> provider = FOwner.GetValueProvider(selfConstruction, Utils::bxObject);
    const PRegistrationBaseRecord selfType = ReadType(Context, a.SelfType);
    // Only a data class type is kept on the task class; any type still types "Self".
    PDataClassTypeRecord selfDataClass =
        selfType && selfType->RecRegistrationType == TIdentifierRegKind::ctqDataClassType
            ? reinterpret_cast<PDataClassTypeRecord>(selfType)
            : nullptr;
    // The temporary variable is the meeting point: the manager receives it together with the
    // provider, and the task's commands read the same variable as "Self".
    PPResultCache variable = task.TempVariablesRegister()->GetTemporaryVariable();
    manager->SetSelfConstruction(taskClass, provider, selfDataClass, variable);
    // Read-only, so commands cannot assign another object to it, and sOk is the one status it
    // accepts. Recording it as the self registration comes on top of adding the name.
    registry.SetSelfRegistration(registry.AddReadOnlyLocal(u"Self", variable, selfType, nullptr, {Utils::sOk}));
}

void TDeclarationXMLLoader::TaskEnd(TElementContext&)
{
    // A private scope still open inside the task goes first; the check then ensures that the scope
    // being left is the task's.
    LeavePendingPrivateItemsScope();
    ScopeAs<TTaskProcessBlockScope>(FOwner.Scope());
    FOwner.LeaveScope(false);
}

void TDeclarationXMLLoader::TaskCategoryDeclarationStart(TElementContext& Context)
{
    const auto& a = FAttributes.TaskCategoryDeclaration;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    UnicodeString description;
    Context.AttributeValue(a.Description, description, Optional);
    // Remembered because the CategoryTask and CategoryImport elements that follow name no category
    // themselves and add to this one.
    FCategory = FOwner.Scope()->TaskCategoryRegister()->AddDeclaration(identifier, description);
}

void TDeclarationXMLLoader::CategoryTaskStart(TElementContext& Context)
{
    const auto& a = FAttributes.CategoryTask;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const TFailureBehaviour failure = ReadFailureBehaviour(Context, a.IgnoreFailure);
    TScope& scope = *FOwner.Scope();
    // Relies on FCategory set by the category declaration before it. The task is passed as a
    // reference obtained by name, not as a task object.
    scope.TaskCategoryRegister()->AddCategoryTask(FCategory, scope.TaskRegister()->TaskReference(identifier), failure);
}

void TDeclarationXMLLoader::CategoryImportStart(TElementContext& Context)
{
    const UnicodeString identifier = Mandated(Context, FAttributes.CategoryImport.Identifier);
    FOwner.Scope()->TaskCategoryRegister()->ImportFromExternalRegisters(FCategory, identifier);
}

void TDeclarationXMLLoader::TaskCategoryStart(TElementContext& Context)
{
    const auto& a = FAttributes.TaskCategory;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const TFailureBehaviour failure = ReadFailureBehaviour(Context, a.IgnoreFailure);
    // This element stands inside a task and puts that task into a category. Category and task are
    // both looked up in the parent, where TaskStart registered the task, and not in the task's own
    // scope.
    auto& task = ScopeAs<TTaskProcessBlockScope>(FOwner.Scope());
    TScope& enclosing = *task.Parent();
    TTaskCategoryRegister& categories = *enclosing.TaskCategoryRegister();
    // Fetches the category by name instead of declaring it, so no description is involved.
    FCategory = categories.GetCategory(identifier);
    categories.AddCategoryTask(FCategory, enclosing.TaskRegister()->TaskReference(task.Identifier()), failure);
}

// ---- libraries ---------------------------------------------------------------------------

void TDeclarationXMLLoader::ImportStart(TElementContext& Context)
{
    const auto& a = FAttributes.Import;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const UnicodeString filename = Mandated(Context, a.Filename);
    // The check for a file imported more than once is on unless the attribute turns it off.
    bool checkMultiple = true;
    Context.AttributeValue(a.CheckMultipleFileOccurrences, checkMultiple, Optional);
    // The services are optional for the owner, so a loader set up without them can still load
    // everything except Import and Use.
    if (!FOwner.LibraryServices()) InvalidOperation();
    FOwner.LibraryServices()->ImportLibrary(identifier, filename, checkMultiple);
}

void TDeclarationXMLLoader::UseStart(TElementContext& Context)
{
    const UnicodeString identifier = Mandated(Context, FAttributes.Use.Identifier);
    if (!FOwner.LibraryServices()) InvalidOperation();
    FOwner.LibraryServices()->UseLibrary(identifier);
}

// ---- types ---------------------------------------------------------------------------------

void TDeclarationXMLLoader::TypeStart(TElementContext&)
{
    // Forwarded classes must be completed within the Type element that forwards them. A queue that
    // is not empty here means that an earlier one did not end properly.
    if (!FForwardedClassQueue.empty()) Rtl::Raise<EXmlLoader>(SInvalidState);
}

void TDeclarationXMLLoader::TypeEnd(TElementContext&)
{
    if (FForwardedClassQueue.empty()) {
        // When these fields were declared, their class had no data class object yet, so their
        // place type was worked out without it. With TList.Head typed as a forwarded TNode, it is
        // computed again here, once TNode is complete.
        for (const auto& [field, type] : FFieldsOfForwardedClasses)
            field->SetPlaceType(FOwner.GetIdentifierRegister()->GetPlaceType(type));
        FFieldsOfForwardedClasses.clear();
        return;
    }
    // Classes leave the queue when completed, so the front is the earliest forwarded one still
    // open. The message names that one even if several remain.
    const PDataClassTypeRecord first = FForwardedClassQueue.front();
    Rtl::Raise<EXmlLoader>(
        Rtl::Format(SDataClassForwardedNotCompleted, {Utils::TUnicodeStrRec::Get(first->RecBase.RecIdentifier)}));
}

void TDeclarationXMLLoader::DataClassForwardedStart(TElementContext& Context)
{
    const UnicodeString identifier = Mandated(Context, FAttributes.DataClassForwarded.Identifier);
    PDataClassTypeRecord registration = nullptr;
    // Creates the type record without a data class object; that missing object is what marks the
    // class as forwarded. The record can already serve as a type, which lets two classes refer to
    // each other.
    FOwner.GetIdentifierRegister()->AddDataClass(identifier, registration, true, nullptr);
    // DataClassStart removes the entry again; TypeEnd refuses to finish while one is left.
    FForwardedClassQueue.push_back(registration);
}

void TDeclarationXMLLoader::DataClassStart(TElementContext& Context)
{
    const auto& a = FAttributes.DataClass;
    TIdentifierRegister& registry = *FOwner.GetIdentifierRegister();

    // The parent is resolved before the class itself is entered. A parent that is merely forwarded
    // has no data class object to derive from and is refused, which also stops a forwarded class
    // from inheriting from itself.
    PDataClassTypeRecord parentInfo = nullptr;
    UnicodeString inherit;
    const bool inherits = Context.AttributeValue(a.Inherit, inherit, Optional) == TAttributeReturnValue::arOk;
    if (inherits) {
        parentInfo = registry.GetDataClassType(inherit);
        if (!parentInfo || !parentInfo->RecDataClass)
            Rtl::RaiseWithCause<EXmlLoader>(u"no data class \"" + inherit + u"\" is declared before it",
                                            Rtl::Format(SErrorAcquiring, {u"TProcessBlockXMLLoader", u"DataClass"}));
    }

    const UnicodeString identifier = Mandated(Context, a.Identifier);
    PDataClassTypeRecord registration = nullptr;
    // A true result means that the name was already there, with registration set to the existing
    // record. That is expected when the class was forwarded, so it is examined further and not
    // refused outright.
    if (registry.AddDataClass(identifier, registration, false, nullptr)) {
        // A name of another kind is a plain duplicate: let the register say so.
        if (registration->RecBase.RecRegistrationType != TIdentifierRegKind::ctqDataClassType)
            registry.AddDataClass(identifier, registration, true, nullptr);
        // A data class object on the record means that the class has had its full declaration; a
        // forwarded one has none yet.
        if (registration->RecDataClass)
            Rtl::Raise<EXmlLoader>(Rtl::Format(SDataClassAlreadyCompleted, {identifier}));
        // The forwarded record is reused and filled in below, so fields and variables already
        // typed with it see the completed class. Nothing is erased when the class was not in the
        // queue.
        std::erase(FForwardedClassQueue, registration);
    }

    // The block owns the class from the start, so a failure below cannot leak it.
    auto* dataClass = new TDataClassType(parentInfo ? parentInfo->RecDataClass : nullptr, identifier);
    // Without a lifetime manager there is nobody to own the class, so it is deleted by hand before
    // raising. From AddDataClassTypeToRelease on, no path here may delete it.
    IObjectLifetimeManager* lifetime = FOwner.ObjectLifetimeManager();
    if (!lifetime) {
        delete dataClass;
        InvalidOperation();
    }
    lifetime->AddDataClassTypeToRelease(dataClass);
    // Makes this the current class, to which the Field and VirtualMethod elements after it add
    // their members.
    FDataClassType = dataClass;
    FDataClassTypeInfo = registration;
    registration->RecParent = parentInfo;
    // This assignment completes the class: from here on it can be a parent, and a second full
    // declaration of it raises.
    registration->RecDataClass = dataClass;

    // The default depends on inheritance. A root class gets a Create that also sets fields (2), a
    // class with Inherit gets none of its own (0), and DefaultConstructor overrides either.
    int32_t constructor = inherits ? 0 : 2;   // none, createonly, createandsetfields
    Context.AttributeValue(a.DefaultConstructor, constructor, DefaultConstructorValues, Optional);
    Export(BaseOf(registration));
    if (constructor == 0) return;
    const bool setFields = constructor == 2;
    // One name with two meanings: the function class serves the call as a constructor, the
    // procedure class the call as an object procedure. Both receive the data class as their data,
    // so no script body is needed.
    PRegistrationBaseRecord create = registry.GenericAddDualProcedure(
        BaseOf(registration), u"Create", ptConstructor, ptObjectProcedure,
        setFields ? IdentReg::TDataObjectGenericConstructorSetFieldsFunction::StaticFunctionClass()
                  : IdentReg::TDataObjectGenericConstructorFunction::StaticFunctionClass(),
        setFields ? IdentReg::TDataObjectGenericConstructorSetFieldsProcedure::StaticFunctionClass()
                  : IdentReg::TDataObjectGenericConstructorProcedure::StaticFunctionClass(),
        nullptr, dataClass, dataClass, nullptr, nullptr);
    Export(create);
}

void TDeclarationXMLLoader::VirtualMethodStart(TElementContext& Context)
{
    const auto& a = FAttributes.VirtualMethod;
    // Needs the class that a DataClass element has made current; without one there is nothing to
    // add a slot to.
    if (!FDataClassType || !FDataClassTypeInfo) InvalidOperation();
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    bool isOverride = false, isFinalizer = false;
    Context.AttributeValue(a.AttribOverride, isOverride, Optional);
    Context.AttributeValue(a.IsFinalizer, isFinalizer, Optional);

    TIdentifierRegister& registry = *FOwner.GetIdentifierRegister();
    int32_t slotIndex = 0;
    // A slot is identified by its index together with a data class. For a new slot that is the
    // current class; an override replaces both values below.
    TDataClassType* slotDataClass = FDataClassType;
    if (isOverride) {
        if (!FDataClassTypeInfo->RecParent) Rtl::Raise<EXmlLoader>(SCannotOverrideNoParent);
        // The search starts at the parent, so an override cannot find a slot introduced by the
        // class itself.
        auto* slot = dynamic_cast<IdentReg::TVirtualMethodSlot*>(
            registry.GetVirtualMethodSlot(BaseOf(FDataClassTypeInfo->RecParent), identifier));
        if (!slot) InvalidOperation();
        // The override takes over the identity of the inherited slot. If the slot found has index
        // 0 and class A, the current class opens (0, A) and gets no number of its own, so calls
        // made through A's slot can reach the new body.
        slotIndex = slot->SlotIndex();
        slotDataClass = slot->DataClass();
        FDataClassType->OpenVirtualMethodSlot(slotIndex, slotDataClass);
    } else {
        slotIndex = FDataClassType->NewVirtualMethodSlotIndex();
        // Only a new slot gets a register entry and an export; an override opens the slot on the
        // class and leaves the parent's entry to provide the name.
        Export(registry.AddVirtualMethodSlot(FDataClassTypeInfo, identifier, slotIndex));
    }
    // Uses the pair settled above, so a finalizer may be a new slot as well as an inherited one.
    if (isFinalizer) FDataClassType->SetFinalizeProcedureSlot(slotIndex, slotDataClass);
}

void TDeclarationXMLLoader::FieldStart(TElementContext& Context)
{
    const auto& a = FAttributes.Field;
    // Like a virtual method, a field belongs to the class of the latest DataClass element.
    if (!FDataClassType || !FDataClassTypeInfo) InvalidOperation();
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const PRegistrationBaseRecord type = ReadType(Context, a.TypeAttrib);
    TIdentifierRegister& registry = *FOwner.GetIdentifierRegister();
    // The storage type is chosen in three steps: an explicit DataType wins, otherwise the storage
    // kind of Type decides, and a kind with no matching field type falls back to variant. The
    // index is cast directly, so FieldDataTypeValues must list its names in the order of
    // TFieldType.
    int32_t index = 0;
    TFieldType fieldType = TFieldType::ftVariant;
    if (Context.AttributeValue(a.DataType, index, FieldDataTypeValues, Optional) == TAttributeReturnValue::arOk)
        fieldType = static_cast<TFieldType>(index);
    else if (!IdentReg::TryFieldTypeOfValueKind(registry.GetStorageVType(type), fieldType))
        fieldType = TFieldType::ftVariant;
    IdentReg::TBasicFieldManagement* field = FDataClassType->AddField(identifier, fieldType);
    // The field takes what a variable of its type takes.
    if (type) {
        field->SetPlaceType(registry.GetPlaceType(type));
        // The class of the field is forwarded and not yet complete, so the place type just set is
        // provisional; the pair is noted for TypeEnd to set it again.
        if (type->RecRegistrationType == TIdentifierRegKind::ctqDataClassType &&
            !reinterpret_cast<PDataClassTypeRecord>(type)->RecDataClass)
            FFieldsOfForwardedClasses.emplace_back(field, type);
    }
    // The register entry links the name to the field and its type, which is what a Class.Field
    // lookup needs; the field itself belongs to the data class.
    Export(registry.AddFieldManagement(FDataClassTypeInfo, identifier, field, type));
}

void TDeclarationXMLLoader::EnumerationStart(TElementContext& Context)
{
    const auto& a = FAttributes.Enumeration;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const UnicodeString elements = Mandated(Context, a.Elements);
    UnicodeString lowAlias, highAlias;
    Context.AttributeValue(a.LowAlias, lowAlias, Optional);
    Context.AttributeValue(a.HighAlias, highAlias, Optional);
    // Filled by the register with the records it creates besides the type itself. They are
    // exported one by one, because exporting the type alone would not pass them to the library
    // block.
    IdentReg::TRegistrationBaseRecordArray registrations;
    IdentReg::PQualifierRecord type = FOwner.GetIdentifierRegister()->NewEnumerationType(
        nullptr, identifier, elements, lowAlias, highAlias, registrations);
    Export(BaseOf(type));
    for (PRegistrationBaseRecord element : registrations) Export(element);
}

// ---- constants and variables -------------------------------------------------------------

void TDeclarationXMLLoader::ConstantStart(TElementContext& Context)
{
    const auto& a = FAttributes.Const;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const PRegistrationBaseRecord type = ReadType(Context, a.TypeAttrib);
    const UnicodeString expression = Mandated(Context, a.Expression);

    TIdentifierRegister& registry = *FOwner.GetIdentifierRegister();
    // The expression is compiled and evaluated during the load, and the constant keeps the
    // resulting value, not the expression.
    IPtr<ICodeElementServices> services =
        registry.GetEvaluatedCode(expression, CodeEval::grExpression, CodeEval::esGetValue);
    // Releases the compiled code on every way out, including an exception. The guard is declared
    // before the provider and the value, so these are destroyed first and do not outlive the code
    // they came from.
    struct TRelease {
        ICodeElementServices* S;
        ~TRelease() { S->Release(); }
    } release{services.get()};
    const TBoxedValueKind kind = registry.GetVType(type);
    IPtr<IValueProvider> provider = services->GetValueProvider(false, kind);
    // An expression that compiles but depends on something variable ends here, since its value at
    // load time need not be its value later.
    if (!provider || !provider->IsConstant()) Context.AttributeError(a.Expression, SNoConstantExpression);

    Utils::TBoxedValueGuard value;
    // A range test on the order of the enumeration: the kind has to lie between bxBoolean and
    // bxGUID. For a kind outside it the condition below short-circuits and the provider is not
    // asked for a value.
    const bool readable = kind >= Utils::bxBoolean && kind <= Utils::bxGUID;
    if (!readable || provider->GetValue(value.Value) != Utils::sOk) Context.AttributeError(a.Expression, SNoValidValue);
    Export(registry.AddConstant(identifier, value.Value, type, nullptr));
}

void TDeclarationXMLLoader::VariableStart(TElementContext& Context)
{
    // Unlike the Variable command, this declaration adds no step to a list; the initial value is
    // attached to the variable itself.
    const auto& a = FAttributes.Variable;
    const UnicodeString identifier = Mandated(Context, a.Identifier);

    TValueStatusCheckTypes checks;
    Context.AttributeValueSet(a.DisabledChecks, &checks, FOwner.ValueStatusChecksIndexer(), Optional);
    const Utils::TProviderResults allowed = AllowedStatussesOf(checks);

    const PRegistrationBaseRecord type = ReadType(Context, a.TypeAttrib);
    IPtr<ICodeElementServices> initializer;
    UnicodeString init;
    // Compiled before the variable is registered, so the expression cannot refer to the name being
    // declared. Without Init the initializer stays null.
    if (Context.AttributeValue(a.Init, init, Optional) == TAttributeReturnValue::arOk)
        initializer = FOwner.GetEvaluatedCode(init, CodeEval::grExpression, CodeEval::esGetValue);

    TScope& scope = *FOwner.Scope();
    // The initial value is assigned when the block starts: an error there names this declaration.
    PScriptStackInfoHolder position(initializer ? GetStackInfo(Context) : nullptr);
    // The position is lent with get() while the holder still owns it, so it is freed if
    // NewVariable throws.
    PPResultCache variable =
        scope.NewVariable(identifier, initializer, FOwner.OptimizeExpressions(), type, allowed, position.get());
    // Giving up ownership must wait until NewVariable has returned; otherwise the position would
    // be leaked on a failure or freed twice on success.
    if (initializer) (void)position.release();   // the variable's slot holds it now
    Export(scope.IdentifierRegister()->AddLocal(identifier, variable, nullptr, type, allowed));
}

// ---- routines --------------------------------------------------------------------------------

namespace {
// The kind a function's Result holds: a character as its one-character text.
Utils::TBoxedValueKind ResultKind(TIdentifierRegister& Register, PRegistrationBaseRecord Type)
{
    // Starts from the storage kind of the result type and widens the two character kinds: a
    // function typed as a wide character returns bxUnicodeString. Getters use the same rule.
    switch (const Utils::TBoxedValueKind kind = Register.GetStorageVType(Type)) {
    case Utils::bxWideChar: return Utils::bxUnicodeString;
    case Utils::bxAnsiChar: return Utils::bxAnsiString;
    default: return kind;
    }
}
}  // namespace

void TDeclarationXMLLoader::StartRoutine(TElementContext& Context, const TRoutineAttributes& Attributes,
                                         TProcedureType Kind, bool IsHeader)
{
    // Reads all attributes before the routine's scope is entered. The qualifier, slot and result
    // type are thus looked up in the enclosing scope, and a bad attribute raises without leaving a
    // half-made routine scope open.
    PRegistrationBaseRecord qualifier = nullptr;
    UnicodeString identifier;
    const UnicodeString written = ReadQualifiedIdentifier(Context, Attributes.Identifier, qualifier, identifier);
    IdentReg::TVirtualMethodSlot* slot = nullptr;
    UnicodeString slotName;
    if (Context.AttributeValue(Attributes.VirtualMethod, slotName, Optional) == TAttributeReturnValue::arOk) {
        // The slot is searched by name on the qualifier, so VirtualMethod makes sense for a
        // qualified routine. The cast refuses an entry that is not a virtual method slot.
        slot = dynamic_cast<IdentReg::TVirtualMethodSlot*>(
            FOwner.GetIdentifierRegister()->GetVirtualMethodSlot(qualifier, slotName));
        if (!slot) InvalidOperation();
    }
    // A header may give its implementation another name; without the attribute, and for a routine
    // that is not a header, the routine's own name serves.
    UnicodeString implementationIdentifier = identifier;
    if (IsHeader) Context.AttributeValue(Attributes.ImplementationIdentifier, implementationIdentifier, Optional);
    bool isDeterministic = false;
    PRegistrationBaseRecord resultType = nullptr;
    // Procedures and constructors have no such attributes. Their members in Attributes are null,
    // so they must not be read for them.
    if (Kind == ptFunction) {
        Context.AttributeValue(Attributes.IsDeterministic, isDeterministic, Optional);
        resultType = ReadType(Context, Attributes.TypeAttrib);
    }

    // Just the three plain kinds arrive here. EndRoutine asks the scope for the kind again and
    // also handles object and virtual ones, so the scope's answer and not this argument decides
    // the registration.
    auto owned = std::make_unique<TProcedureProcessBlockScope>(FOwner.Scope(), AllScopePrivateItems,
                                                               FOwner.ScriptObjectManager(), Kind);
    TProcedureProcessBlockScope& routine = *owned;
    FOwner.EnterScope(std::move(owned));
    routine.SetQualifiedIdentifier(qualifier, identifier, slot);
    routine.SetImplementationIdentifier(implementationIdentifier);
    if (Kind == ptFunction) {
        // Declares the result variable and tells the list which kind it holds, both from the same
        // type record, so the two must change together.
        routine.AddResultLocal(resultType);
        routine.ProcessItemList().SetResultKind(ResultKind(*FOwner.GetIdentifierRegister(), resultType));
        routine.SetIsDeterministic(isDeterministic);
        // Uses the name as written, qualifier included, so a message reads for example "the
        // function TFoo.Bar".
        routine.ProcessItemList().SetRoutineName(u"the function " + written);
    }
}

void TDeclarationXMLLoader::ProcedureStart(TElementContext& Context)
{
    const auto& a = FAttributes.Procedure;
    StartRoutine(Context, {a.Identifier, a.VirtualMethod}, ptProcedure, false);
}

void TDeclarationXMLLoader::FunctionStart(TElementContext& Context)
{
    const auto& a = FAttributes.Function;
    // The null keeps the place of ImplementationIdentifier, which a function with a body does not
    // have; without it the later attributes would shift by one member.
    StartRoutine(Context, {a.Identifier, a.VirtualMethod, nullptr, a.IsDeterministic, a.TypeAttrib}, ptFunction, false);
}

void TDeclarationXMLLoader::ConstructorStart(TElementContext& Context)
{
    const auto& a = FAttributes.Constructor;
    StartRoutine(Context, {a.Identifier, a.VirtualMethod}, ptConstructor, false);
}

void TDeclarationXMLLoader::ProcedureHeaderStart(TElementContext& Context)
{
    const auto& a = FAttributes.ProcedureHeader;
    StartRoutine(Context, {a.Identifier, a.VirtualMethod, a.ImplementationIdentifier}, ptProcedure, true);
}

void TDeclarationXMLLoader::FunctionHeaderStart(TElementContext& Context)
{
    const auto& a = FAttributes.FunctionHeader;
    // The attributes common to headers sit in a nested record here, unlike in the two other header
    // elements.
    const auto& h = a.HeaderAttributes;
    StartRoutine(Context, {h.Identifier, h.VirtualMethod, h.ImplementationIdentifier, a.IsDeterministic, a.TypeAttrib},
                 ptFunction, true);
}

void TDeclarationXMLLoader::ConstructorHeaderStart(TElementContext& Context)
{
    const auto& a = FAttributes.ConstructorHeader;
    StartRoutine(Context, {a.Identifier, a.VirtualMethod, a.ImplementationIdentifier}, ptConstructor, true);
}

// The two end handlers differ in what becomes of the scope: a routine's is left, a header's is
// kept for its implementation.
void TDeclarationXMLLoader::RoutineEnd(TElementContext&) { EndRoutine(false); }
void TDeclarationXMLLoader::HeaderEnd(TElementContext&) { EndRoutine(true); }

void TDeclarationXMLLoader::EndRoutine(bool IsHeader)
{
    // Registers the finished routine in the enclosing block. A routine without a header becomes
    // known only after its body has been read. A header is registered before it has one; the entry
    // refers to the same list that Implementation fills later.
    LeavePendingPrivateItemsScope();
    auto& routine = ScopeAs<TProcedureProcessBlockScope>(FOwner.Scope());
    TScope& parent = *routine.Parent();
    // The routine's scope is still the current one, so the entry has to go explicitly into the
    // parent's register to be seen outside.
    TIdentifierRegister& registry = *parent.IdentifierRegister();
    IdentReg::IProcessBlock* body = &routine.ProcessItemList();
    // The untyped pointer is made from the IProcessBlock pointer, not from the list object. The
    // two addresses may differ, so whoever casts it back must cast to IProcessBlock.
    void* data = body;
    const PRegistrationBaseRecord qualifier = routine.Qualifier();
    // A reference into the routine's scope, usable just until that scope is left or handed over at
    // the end.
    const UnicodeString& identifier = routine.Identifier();
    const PRegistrationBaseRecord type = routine.TypeID();
    const bool deterministic = routine.IsDeterministic();
    IdentReg::TVirtualMethodSlot* slot = routine.VirtualMethodSlot();

    // Puts the body into the class's method table. It takes a slot, a data class as qualifier and
    // a class that is already completed; a merely forwarded one has no table yet and raises.
    auto setSlotBody = [&] {
        if (!slot || !qualifier || qualifier->RecRegistrationType != TIdentifierRegKind::ctqDataClassType)
            InvalidOperation();
        TDataClassType* dataClass = reinterpret_cast<PDataClassTypeRecord>(qualifier)->RecDataClass;
        if (!dataClass) InvalidOperation();
        // Index and class come from the slot and not from the qualifier, so the body lands in the
        // inherited slot when the class overrides one.
        dataClass->SetVirtualMethod(slot->SlotIndex(), slot->DataClass(), IPtr<IdentReg::IProcessBlock>(body));
    };

    PRegistrationBaseRecord registration = nullptr;
    // The kind selects the function class that will run the body. Plain kinds get one entry;
    // virtual kinds and constructors get a dual one, whose second half treats the routine as a
    // plain object procedure or function.
    switch (routine.ProcedureType()) {
    case ptProcedure:
    case ptObjectProcedure:
        registration = registry.GenericAddProcedure(qualifier, identifier, routine.ProcedureType(),
                                                    TProcessBlockProcessItem::StaticFunctionClass(), type, data, nullptr);
        break;
    case ptFunction:
    case ptObjectFunction:
        // Deterministic functions differ from others merely in the class that runs them; the body
        // and the type are registered alike.
        registration = registry.GenericAddProcedure(
            qualifier, identifier, routine.ProcedureType(),
            deterministic ? TDeterministicProcessItemFunction::StaticFunctionClass()
                          : TProcessItemFunction::StaticFunctionClass(),
            type, data, nullptr);
        break;
    case ptVirtualObjectProcedure:
        // Done first, so that an unusable slot raises before anything has been registered.
        setSlotBody();
        // The first half carries the virtual kind and goes with the slot, the second is the plain
        // object procedure. Both get the same body.
        registration = registry.GenericAddDualProcedure(
            qualifier, identifier, ptVirtualObjectProcedure, ptObjectProcedure,
            TProcessBlockVirtualMethodProcessItem::StaticFunctionClass(), TProcessBlockProcessItem::StaticFunctionClass(),
            type, data, data, slot, nullptr);
        break;
    case ptVirtualObjectFunction:
        setSlotBody();
        registration = registry.GenericAddDualProcedure(
            qualifier, identifier, ptVirtualObjectFunction, ptObjectFunction,
            deterministic ? TDeterministicProcessItemVirtualMethodFunction::StaticFunctionClass()
                          : TProcessItemVirtualMethodFunction::StaticFunctionClass(),
            deterministic ? TDeterministicProcessItemFunction::StaticFunctionClass()
                          : TProcessItemFunction::StaticFunctionClass(),
            type, data, data, slot, nullptr);
        break;
    case ptConstructor:
        // As ptConstructor the routine makes the object; as ptObjectProcedure the same body can be
        // run on an object that exists already.
        registration = registry.GenericAddDualProcedure(
            qualifier, identifier, ptConstructor, ptObjectProcedure,
            TProcessItemConstructorFunction::StaticFunctionClass(), TProcessBlockProcessItem::StaticFunctionClass(),
            type, data, data, nullptr, nullptr);
        break;
    default: InvalidOperation();
    }

    // The registration holds the body as an untyped pointer that counts no reference. The register
    // therefore takes one of its own, without which the body could vanish along with the routine's
    // scope.
    registry.TakeRef(body);
    // A routine declared at the root of a library is passed on to the library block, which also
    // takes its own reference to the body it offers.
    if (auto* library = dynamic_cast<TLibraryRootScope*>(&parent)) {
        library->LibraryBlock().TakeRef(body);
        library->LibraryBlock().Import(registration);
    }

    if (!IsHeader) {
        FOwner.LeaveScope(false);
        return;
    }
    // A header's scope is not left but detached, because its parameters and result variable are
    // needed again when the implementation is loaded.
    FOwner.AddToRelease(&routine.ProcessItemList());
    // The static cast is sound because ScopeAs has checked this same scope above, and no scope was
    // entered since.
    std::unique_ptr<TProcedureProcessBlockScope> waiting(
        static_cast<TProcedureProcessBlockScope*>(FOwner.DetachScope().release()));
    // The parent now owns the scope and keeps it until ImplementationStart takes it back.
    parent.AddProcedureForImplementation(std::move(waiting));
}

void TDeclarationXMLLoader::ImplementationStart(TElementContext& Context)
{
    PRegistrationBaseRecord qualifier = nullptr;
    UnicodeString identifier;
    ReadQualifiedIdentifier(Context, FAttributes.Implementation.Identifier, qualifier, identifier);
    TScope& current = *FOwner.Scope();
    // Looks for a header in the current scope and re-enters the scope saved with it, so the
    // commands that follow fill the list already registered and see the parameters declared in the
    // header.
    THeaderScopeRegisterDataRecord* header = current.HeaderRegister()->FindHeader(qualifier, identifier);
    const UnicodeString name = TIdentifierRegister::EncodeQualifiedIdentifier(qualifier, identifier);
    // A header of an outer block is not re-entered from here: its scope hangs under that block.
    if (!header || (header->RecScope && header->RecScope->Parent() != &current))
        Rtl::Raise<EXmlLoader>(Rtl::Format(SHeaderNotFound, {name}));
    // An empty scope pointer on a known header means that an implementation has already taken it,
    // so a second one for the same header ends here.
    if (!header->RecScope) Rtl::Raise<EXmlLoader>(Rtl::Format(SHeaderAlreadyImplemented, {name}));
    // Moves the scope out of the header record, which is what the test above recognizes next time.
    FOwner.EnterScope(current.HeaderRegister()->TakeScope(*header));
}

void TDeclarationXMLLoader::ImplementationEnd(TElementContext&)
{
    // No registration happens here: HeaderEnd has already done it, so leaving the scope is all
    // that remains.
    LeavePendingPrivateItemsScope();
    ScopeAs<TProcedureProcessBlockScope>(FOwner.Scope());
    FOwner.LeaveScope(false);
}

void TDeclarationXMLLoader::ParameterStart(TElementContext& Context)
{
    const auto& a = FAttributes.Parameter;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const PRegistrationBaseRecord type = ReadType(Context, a.TypeAttrib);
    int32_t direction = 0;
    Context.AttributeValue(a.Direction, direction, ParameterDirectionValues, Optional);
    // The position in ParameterDirectionValues picks the kind, so both tables need the same order.
    // An absent attribute leaves 0, which is an input parameter.
    static constexpr TProcessItemParameterKind Kinds[] = {pkInput, pkOutput, pkInputOutput};
    // Casts by hand and not through ScopeAs, in order to raise a message about parameters instead
    // of the general one.
    auto* routine = dynamic_cast<TProcedureProcessBlockScope*>(FOwner.Scope());
    if (!routine) Rtl::Raise<EXmlLoader>(SCannotAddParameter);
    routine->AddParameter(identifier, Kinds[direction], false, type);
}

// ---- properties ------------------------------------------------------------------------------

void TDeclarationXMLLoader::PropertyStart(TElementContext& Context)
{
    const auto& a = FAttributes.Property;
    PRegistrationBaseRecord qualifier = nullptr;
    UnicodeString identifier;
    // The name is resolved in the enclosing scope, before the property's scope is entered. That
    // scope then collects the parameters, getter and setter, and PropertyEnd registers them
    // together.
    const UnicodeString written = ReadQualifiedIdentifier(Context, a.Identifier, qualifier, identifier);
    auto owned = std::make_unique<TPropertyScope>(FOwner.Scope(), AllScopePrivateItems, FOwner.ScriptObjectManager());
    TPropertyScope& property = *owned;
    FOwner.EnterScope(std::move(owned));
    const PRegistrationBaseRecord type = ReadType(Context, a.TypeAttrib);
    bool isDefault = false;
    Context.AttributeValue(a.IsDefault, isDefault, Optional);
    // The scope keeps the qualifier as it came; the end checks its kind before using it as a class.
    property.SetQualifiedIdentifier(reinterpret_cast<IdentReg::PClassRecord>(qualifier), identifier, type);
    property.SetIsDefault(isDefault);
    // Kept for the getter, whose routine name in messages is built from the full name and not from
    // the bare identifier.
    property.SetWrittenName(written);
}

void TDeclarationXMLLoader::PropertyParameterStart(TElementContext& Context)
{
    const auto& a = FAttributes.PropertyParameter;
    const UnicodeString identifier = Mandated(Context, a.Identifier);
    const PRegistrationBaseRecord type = ReadType(Context, a.TypeAttrib);
    // Recorded on the property and copied into each accessor when that accessor starts. A
    // parameter that came after the Getter element would therefore be missing in the getter.
    ScopeAs<TPropertyScope>(FOwner.Scope()).AddDefinitionParameter(identifier, type);
}

namespace {

// "Self" of the property's class, then the property's parameters in order.
void DeclareAccessorParameters(TPropertyScope& Property, TPropertyBaseItemScope& Accessor)
{
    // Self comes first in both accessors. It is typed with the qualifier, which is null, and Self
    // thus untyped, when the property has none.
    PRegistrationBaseRecord self =
        Accessor.AddParameter(u"Self", reinterpret_cast<PRegistrationBaseRecord>(Property.Qualifier()));
    Accessor.IdentifierRegister()->SetSelfRegistration(self);
    // For a property with the parameters Row and Col, the getter ends up with Self, Row, Col.
    for (const TPropertyParameterDefinition& parameter : Property.ParameterDefinitions())
        Accessor.AddParameter(parameter.RecIdentifier, parameter.RecTypeID);
}

}  // namespace

void TDeclarationXMLLoader::GetterStart(TElementContext&)
{
    // A getter is valid just directly within a property, so the current scope has to be the
    // property's.
    auto& property = ScopeAs<TPropertyScope>(FOwner.Scope());
    auto owned = std::make_unique<TPropertyGetterScope>(&property);
    TPropertyGetterScope& getter = *owned;
    FOwner.EnterScope(std::move(owned));
    // The list is reached through the property, which has one as soon as the getter scope was made
    // for it. PropertyEnd later takes a null list to mean that there is no getter.
    property.GetterProcessItemList()->SetRoutineName(u"the Getter of " + property.WrittenName());
    // The getter works as a function: its result has the property's type, with the same widening
    // of characters as for other functions.
    getter.AddResultLocal(property.TypeID());
    getter.ProcessItemList().SetResultKind(ResultKind(*FOwner.GetIdentifierRegister(), property.TypeID()));
    DeclareAccessorParameters(property, getter);
}

void TDeclarationXMLLoader::GetterEnd(TElementContext&)
{
    LeavePendingPrivateItemsScope();
    ScopeAs<TPropertyGetterScope>(FOwner.Scope());
    FOwner.LeaveScope(false);
}

void TDeclarationXMLLoader::SetterStart(TElementContext& Context)
{
    UnicodeString valueName;
    // The name by which the setter's commands read the assigned value, unless the attribute gives
    // another.
    if (Context.AttributeValue(FAttributes.Setter.Value, valueName, Optional) != TAttributeReturnValue::arOk)
        valueName = u"Value";
    auto& property = ScopeAs<TPropertyScope>(FOwner.Scope());
    auto owned = std::make_unique<TPropertySetterScope>(&property);
    TPropertySetterScope& setter = *owned;
    FOwner.EnterScope(std::move(owned));
    DeclareAccessorParameters(property, setter);
    // Added last, after Self and the property's own parameters. Assigning to an element of a
    // property with Row and Col thus passes Self, Row, Col and then the value.
    setter.AddParameter(valueName, property.TypeID());
}

void TDeclarationXMLLoader::SetterEnd(TElementContext&)
{
    LeavePendingPrivateItemsScope();
    ScopeAs<TPropertySetterScope>(FOwner.Scope());
    FOwner.LeaveScope(false);
}

void TDeclarationXMLLoader::PropertyEnd(TElementContext&)
{
    // Registers the property in the parent once both accessors are known. Either may be absent:
    // its function class and list then stay null in the registration.
    LeavePendingPrivateItemsScope();
    auto& property = ScopeAs<TPropertyScope>(FOwner.Scope());
    TScope& parent = *property.Parent();
    TIdentifierRegister& registry = *parent.IdentifierRegister();
    auto* library = dynamic_cast<TLibraryRootScope*>(&parent);

    // The same rule as for routines: the registration receives plain pointers, so the register,
    // and for a library its block too, must hold a reference to each body.
    auto keep = [&](IdentReg::IProcessBlock* Body) {
        registry.TakeRef(Body);
        if (library) library->LibraryBlock().TakeRef(Body);
    };
    CodeEval::TAbstractFunctionClass getterClass = nullptr, setterClass = nullptr;
    IdentReg::IProcessBlock* getter = property.GetterProcessItemList();
    IdentReg::IProcessBlock* setter = property.SetterProcessItemList();
    if (getter) {
        // The getter runs as a function and the setter as a procedure, through the same classes as
        // plain routines. No deterministic variant is chosen for a getter.
        getterClass = TProcessItemFunction::StaticFunctionClass();
        keep(getter);
    }
    if (setter) {
        setterClass = TProcessBlockProcessItem::StaticFunctionClass();
        keep(setter);
    }

    // Turns the pointer back into the base record it was before PropertyStart cast it for storage.
    // Its kind has to be tested before it may be used as a class record.
    const auto qualifier = reinterpret_cast<PRegistrationBaseRecord>(property.Qualifier());
    IdentReg::PPropertyRecord registration = nullptr;
    // Only a host class record carries a default property; any other
    // qualifier gets the property without that mark.
    if (qualifier && qualifier->RecRegistrationType == TIdentifierRegKind::ctqClass)
        registration = registry.AddObjectProperty(property.Identifier(), property.Qualifier(), getterClass, setterClass,
                                                  property.TypeID(), property.IsDefault(), getter, setter, nullptr,
                                                  nullptr);
    else
        registration = registry.GenericAddProperty(property.Identifier(), qualifier, getterClass, setterClass,
                                                   property.TypeID(), getter, setter, nullptr, nullptr);
    // Tests the parent, not the current scope, which is why Export cannot be used: the property's
    // own scope is still open here.
    if (library) library->LibraryBlock().Import(BaseOf(registration));
    // Has to stay last, since the identifier, type and accessor lists used above are read from the
    // property's scope.
    FOwner.LeaveScope(false);
}

}  // namespace Quorl::Loaders
