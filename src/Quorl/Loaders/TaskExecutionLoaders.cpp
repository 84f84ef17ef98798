// ExecuteTasks with its selection elements, its hooks in their fixed order
// and SelectionSuspend; EnumerateTasks inside it. Each hook element carries
// a row of the hook table as its transition data.
#include "Quorl/Loaders/TaskExecutionLoaders.h"

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/Loaders/TaskLoadersCnst.h"
#include "Quorl/ProcessItems/ExecuteTasksProcessItem.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

namespace {

struct THook {
    Rtl::UnicodeStringView Name;
    TOwnedProcessItemList& (TExecuteTasksProcessItem::*List)();
    bool PerTask;   // names the task being handled through its Identifier
};

// The hooks in the order they must stand; SelectionSuspend comes between
// AfterInit and BeforeExecute, AfterExecute last.
constexpr THook BeforeSuspendHooks[] = {
    {u"BeforeInit", &TExecuteTasksProcessItem::BeforeInitProcessItems, false},
    {u"BeforeInitTask", &TExecuteTasksProcessItem::BeforeInitTaskProcessItems, true},
    {u"AfterInitTask", &TExecuteTasksProcessItem::AfterInitTaskProcessItems, true},
    {u"BeforeAfterInitTask", &TExecuteTasksProcessItem::BeforeAfterInitTaskProcessItems, true},
    {u"AfterAfterInitTask", &TExecuteTasksProcessItem::AfterAfterInitTaskProcessItems, true},
    {u"AfterInit", &TExecuteTasksProcessItem::AfterInitProcessItems, false},
};
constexpr THook AfterSuspendHooks[] = {
    {u"BeforeExecute", &TExecuteTasksProcessItem::BeforeExecuteProcessItems, false},
    {u"BeforeExecuteTask", &TExecuteTasksProcessItem::BeforeExecuteTaskProcessItems, true},
    {u"AfterExecuteTask", &TExecuteTasksProcessItem::AfterExecuteTaskProcessItems, true},
    {u"BeforeFinalizationTask", &TExecuteTasksProcessItem::BeforeFinalizationTaskProcessItems, true},
    {u"AfterFinalizationTask", &TExecuteTasksProcessItem::AfterFinalizationTaskProcessItems, true},
};
constexpr THook AfterExecuteHook{u"AfterExecute", &TExecuteTasksProcessItem::AfterExecuteProcessItems, false};

const THook& HookOf(TElementContext& Context) { return *static_cast<const THook*>(Context.Data()); }

void* DataOf(const THook& Hook) { return const_cast<THook*>(&Hook); }

}  // namespace

// ---- TExecuteTaskSuspendXMLLoader ---------------------------------------------------------

TExecuteTaskSuspendXMLLoader::TExecuteTaskSuspendXMLLoader(IProcessingStateControl* ProcessingStateControl,
                                                           TExecuteTaskProcessItemXMLLoader* Owner)
    : TSuspendXMLLoader(ProcessingStateControl), FOwner(Owner)
{
}

void TExecuteTaskSuspendXMLLoader::AddSuspendProcessItem(const IPtr<IProcessItem>& Item,
                                                         PScriptStackInfoRecord ScriptStackInfo)
{
    // A record no wrapper holds goes back to its pool through a throwaway one.
    if (ScriptStackInfo) IPtr<IProcessItem> drop(new TStackBuilderProcessItem(nullptr, ScriptStackInfo));
    FOwner->AddSuspendItem(Item);
}

// ---- TExecuteTaskProcessItemXMLLoader --------------------------------------------------------

TExecuteTaskProcessItemXMLLoader::TExecuteTaskProcessItemXMLLoader(IProcessingStateControl* ProcessingStateControl,
                                                                   ITaskSelectionControl* TaskSelectionControl)
    : FProcessingStateControl(ProcessingStateControl),
      FTaskSelectionControl(TaskSelectionControl),
      FSuspendXMLLoader(std::make_unique<TExecuteTaskSuspendXMLLoader>(ProcessingStateControl, this))
{
}

TExecuteTaskProcessItemXMLLoader::~TExecuteTaskProcessItemXMLLoader() = default;

void TExecuteTaskProcessItemXMLLoader::SetProcessBlockControl(IProcessBlockControl* Value)
{
    TAbstractProcessItemXMLLoader::SetProcessBlockControl(Value);
    FSuspendXMLLoader->SetProcessBlockControl(Value);
}

void TExecuteTaskProcessItemXMLLoader::ResetToInitialState()
{
    FSuspendXMLLoader->ResetToInitialState();
    TAbstractProcessItemXMLLoader::ResetToInitialState();
    // The backups of a failed load have put the field back already; nothing
    // of a load may survive it in any case.
    FProcessItem = nullptr;
}

void TExecuteTaskProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                        Xml::TSubStateRecord& ProcessingSubState)
{
    TXMLStateHandler& H = XMLStateHandler;
    using Self = TExecuteTaskProcessItemXMLLoader;
    Xml::TXmlAttributeList list, handlerList, emptyList;

    DeclareAttributeList(H, list, {{&FExecuteTasksAttributes.Condition, u"Condition"},
                                   {&FExecuteTasksAttributes.ExecutableTasksInSelectionOnly,
                                    u"ExecutableTasksInSelectionOnly"}});
    PXMLState entry = nullptr, exit = nullptr, to = ProcessingSubState.RecExit;
    H.ElementTransition(QuorlingNamespace, u"ExecuteTasks", list, ProcessingSubState.RecEntry, to, entry, exit,
                        TElementEvent::Of<&Self::ExecuteTasksStart>(this),
                        TElementEvent::Of<&Self::ExecuteTasksEnd>(this), {});

    // The selection: one or more of the four elements, in any order and mix.
    PXMLState selected = nullptr, in = nullptr, out = nullptr;
    DeclareAttributeList(H, list, {{&FTaskAttributes.Identifier, u"Identifier"},
                                   {&FTaskAttributes.InstanceObject, u"InstanceObject"},
                                   {&FTaskAttributes.Condition, u"Condition"},
                                   {&FTaskAttributes.IgnoreFailure, u"IgnoreFailure"}});
    H.ElementTransition(QuorlingNamespace, u"Task", list, entry, selected, in, out,
                        TElementEvent::Of<&Self::TaskStart>(this), {},
                        {Xml::opRepeating, Xml::opSingleIntermediate, Xml::opCreateToState});
    DeclareAttributeList(H, list, {{&FTaskCategoryAttributes.Identifier, u"Identifier"},
                                   {&FTaskCategoryAttributes.Condition, u"Condition"},
                                   {&FTaskCategoryAttributes.IgnoreFailure, u"IgnoreFailure"}});
    H.ElementTransition(QuorlingNamespace, u"TaskCategory", list, entry, selected, in, out,
                        TElementEvent::Of<&Self::TaskCategoryStart>(this), {}, {Xml::opSingleIntermediate});
    DeclareAttributeList(H, list, {{&FExcludeTaskAttributes.Identifier, u"Identifier"},
                                   {&FExcludeTaskAttributes.InstanceObject, u"InstanceObject"},
                                   {&FExcludeTaskAttributes.Condition, u"Condition"}});
    H.ElementTransition(QuorlingNamespace, u"ExcludeTask", list, entry, selected, in, out,
                        TElementEvent::Of<&Self::ExcludeTaskStart>(this), {}, {Xml::opSingleIntermediate});
    DeclareAttributeList(H, list, {{&FExcludeTaskCategoryAttributes.Identifier, u"Identifier"},
                                   {&FExcludeTaskCategoryAttributes.Condition, u"Condition"}});
    H.ElementTransition(QuorlingNamespace, u"ExcludeTaskCategory", list, entry, selected, in, out,
                        TElementEvent::Of<&Self::ExcludeTaskCategoryStart>(this), {}, {Xml::opSingleIntermediate});

    // Each later element is optional and starts where the one before ended.
    PXMLState current = selected;
    const Xml::TTransitionOptions optional{Xml::opOptional, Xml::opSingleIntermediate, Xml::opCreateToState};
    H.InitAttributeList(emptyList);
    H.FinalizeAttributeList(emptyList);
    PXMLState next = nullptr;
    H.ElementTransition(QuorlingNamespace, u"SelectionRules", emptyList, current, next, in, out,
                        TElementEvent::Of<&Self::NothingStart>(this), {}, optional);
    PXMLState rules = in, rulesIn = nullptr, rulesOut = nullptr;
    H.ElementTransition(QuorlingNamespace, u"PropagateSelection", emptyList, rules, rules, rulesIn, rulesOut,
                        TElementEvent::Of<&Self::NothingStart>(this), {}, {Xml::opSingleIntermediate});
    current = next;

    DeclareAttributeList(H, handlerList, {{&FTaskHandlerAttributes.Identifier, u"Identifier"}});
    const Xml::PXmlAttribute handlerHead = handlerList.RecHead;
    const auto hook = [&](const THook& Hook, Xml::TTransitionOptions Options, PXMLState& To) {
        Xml::TXmlAttributeList* attributes = &emptyList;
        if (&Hook != &AfterExecuteHook) {
            handlerList.RecHead = handlerHead;
            attributes = &handlerList;
        }
        PXMLState hookIn = nullptr, hookOut = nullptr;
        if (Hook.PerTask)
            H.ElementTransition(QuorlingNamespace, Hook.Name, *attributes, current, To, hookIn, hookOut,
                                TElementEvent::Of<&Self::TaskHookStart>(this),
                                TElementEvent::Of<&Self::TaskHookEnd>(this), Options, DataOf(Hook));
        else
            H.ElementTransition(QuorlingNamespace, Hook.Name, *attributes, current, To, hookIn, hookOut,
                                TElementEvent::Of<&Self::PhaseHookStart>(this),
                                TElementEvent::Of<&Self::PhaseHookEnd>(this), Options, DataOf(Hook));
        H.SubStateTransition(hookIn, hookOut, ProcessingSubState, {Xml::sopOptional});
        current = To;
    };
    for (const THook& h : BeforeSuspendHooks) {
        next = nullptr;
        hook(h, optional, next);
    }
    next = H.CreateState();
    FSuspendXMLLoader->DeclareSuspendElement(H, u"SelectionSuspend", current, next, ProcessingSubState);
    H.FreeRideTransition(current, next);
    current = next;
    for (const THook& h : AfterSuspendHooks) {
        next = nullptr;
        hook(h, optional, next);
    }
    hook(AfterExecuteHook, {Xml::opOptional, Xml::opSingleIntermediate}, exit);

    // EnumerateTasks: a body of commands; its task names are those of the
    // ExecuteTasks element it stands in.
    DeclareAttributeList(H, list, {{&FEnumerateTasksAttributes.Condition, u"Condition"},
                                   {&FEnumerateTasksAttributes.Identifier, u"Identifier"}});
    to = ProcessingSubState.RecExit;
    H.ElementTransition(QuorlingNamespace, u"EnumerateTasks", list, ProcessingSubState.RecEntry, to, in, out,
                        TElementEvent::Of<&Self::EnumerateTasksStart>(this),
                        TElementEvent::Of<&Self::EnumerateTasksEnd>(this), {Xml::opSingleIntermediate});
    H.SubStateTransition(in, out, ProcessingSubState, {Xml::sopOptional});
}

void TExecuteTaskProcessItemXMLLoader::AddSuspendItem(const IPtr<IProcessItem>& ProcessItem)
{
    FProcessItem->SetSelectionSuspendProcessItem(ProcessItem);
}

void TExecuteTaskProcessItemXMLLoader::ExecuteTasksStart(TElementContext& Context)
{
    IPtr<IValueProvider> selectionOnly = GetValueProviderFromAttribute(
        Context, FExecuteTasksAttributes.ExecutableTasksInSelectionOnly, Utils::bxBoolean, Optional);
    EnterBackup(FProcessItem, false);
    IProcessBlockControl& control = *FProcessBlockControl;
    IPtr<TExecuteTasksProcessItem> item(new TExecuteTasksProcessItem(
        selectionOnly, control.GetProcessFlowControl(), IPtr<ITaskManager>(control.GetTaskManager()),
        FProcessingStateControl, FTaskSelectionControl));
    FProcessItem = item.get();
    control.AddToRelease(static_cast<Utils::IReleaseReferences*>(item.get()));
    AddProcessItem(Context, FExecuteTasksAttributes.Condition, item.get(), GetStackInfo(Context));
    // The item's own list refuses commands: they go into the hooks.
    control.EnterProcessItemTargetScope(static_cast<IProcessItemList*>(item.get()));
}

void TExecuteTaskProcessItemXMLLoader::ExecuteTasksEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    LeaveBackup(FProcessItem);
}

// On the selection elements Condition is no command guard: it goes with the
// entry and decides at run time whether the entry counts.
void TExecuteTaskProcessItemXMLLoader::TaskStart(TElementContext& Context)
{
    const auto& a = FTaskAttributes;
    UnicodeString identifier;
    Context.AttributeValue(a.Identifier, identifier, Required);
    IPtr<IValueProvider> instance = GetValueProviderFromAttribute(Context, a.InstanceObject, Utils::bxObject, Optional);
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    IPtr<IValueProvider> ignore = GetValueProviderFromAttribute(Context, a.IgnoreFailure, Utils::bxBoolean, Optional);
    FProcessItem->AddTask(FProcessBlockControl->GetTaskReference(identifier), instance, condition, ignore);
}

void TExecuteTaskProcessItemXMLLoader::TaskCategoryStart(TElementContext& Context)
{
    const auto& a = FTaskCategoryAttributes;
    UnicodeString identifier;
    Context.AttributeValue(a.Identifier, identifier, Required);
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    IPtr<IValueProvider> ignore = GetValueProviderFromAttribute(Context, a.IgnoreFailure, Utils::bxBoolean, Optional);
    FProcessItem->AddCategory(FProcessBlockControl->GetTaskCategory(identifier), condition, ignore);
}

void TExecuteTaskProcessItemXMLLoader::ExcludeTaskStart(TElementContext& Context)
{
    const auto& a = FExcludeTaskAttributes;
    UnicodeString identifier;
    Context.AttributeValue(a.Identifier, identifier, Required);
    IPtr<IValueProvider> instance = GetValueProviderFromAttribute(Context, a.InstanceObject, Utils::bxObject, Optional);
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    FProcessItem->AddExcludeTask(FProcessBlockControl->GetTaskReference(identifier), instance, condition);
}

void TExecuteTaskProcessItemXMLLoader::ExcludeTaskCategoryStart(TElementContext& Context)
{
    const auto& a = FExcludeTaskCategoryAttributes;
    UnicodeString identifier;
    Context.AttributeValue(a.Identifier, identifier, Required);
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    FProcessItem->AddExcludeCategory(FProcessBlockControl->GetTaskCategory(identifier), condition);
}

void TExecuteTaskProcessItemXMLLoader::PhaseHookStart(TElementContext& Context)
{
    FProcessBlockControl->EnterProcessItemTargetScope(&(FProcessItem->*HookOf(Context).List)());
}

void TExecuteTaskProcessItemXMLLoader::PhaseHookEnd(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

void TExecuteTaskProcessItemXMLLoader::TaskHookStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    TPrivateItemsScope* hookScope = control.EnterPrivateItemsScope({spiIdentifierRegister});
    control.EnterProcessItemTargetScope(&(FProcessItem->*HookOf(Context).List)());
    UnicodeString identifier;
    if (Context.AttributeValue(FTaskHandlerAttributes.Identifier, identifier, Optional) == Xml::TAttributeReturnValue::arOk)
        hookScope->IdentifierRegister()->AddConstant(
            identifier, FProcessItem->Task(),
            static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTTask(TTask::StaticClass())));
}

void TExecuteTaskProcessItemXMLLoader::TaskHookEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

void TExecuteTaskProcessItemXMLLoader::EnumerateTasksStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    if (!FProcessItem) Rtl::Raise<EXmlLoader>(SIterateTaskOutsideExecuteTasks);
    PPResultCache taskInfo = GetTempVariableFromAttribute(
        Context, FEnumerateTasksAttributes.Identifier,
        static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTTask(TTask::StaticClass())), Required);
    auto* item = new TEnumerateTasksProcessItem(control.GetProcessFlowControl(),
                                                IPtr<ITaskManager>(control.GetTaskManager()), taskInfo);
    IPtr<IProcessItem> keep(item);
    AddProcessItem(Context, FEnumerateTasksAttributes.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

void TExecuteTaskProcessItemXMLLoader::EnumerateTasksEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

}  // namespace Quorl::Loaders
