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

// Declares ExecuteTasks and EnumerateTasks as XML states and fills the process items while their
// elements are read. The hook tables drive both halves: InitializeStates attaches a row to each
// hook's transition, and the start handler gets that row back to find the list that receives the
// hook's commands. ExecuteTasksStart puts the item being read into FProcessItem, on which the
// selection, hook, suspend and EnumerateTasks handlers rely until ExecuteTasksEnd restores the
// previous value. The nested suspend loader hands its finished item back through AddSuspendItem.
struct THook {
    Rtl::UnicodeStringView Name;
    // A pointer to the accessor, not to a list, so that one constant row serves any ExecuteTasks
    // item: it is applied to the current FProcessItem when the hook starts.
    TOwnedProcessItemList& (TExecuteTasksProcessItem::*List)();
    // Also picks the handler pair: true gives TaskHookStart with LeaveHookScopes, false gives
    // PhaseHookStart with PhaseHookEnd.
    bool PerTask;   // names the task being handled through its Identifier
    Rtl::UnicodeStringView Description;
};

// The hooks in the order they must stand; SelectionSuspend comes between
// AfterInit and BeforeExecute, AfterExecute last. A per-task hook's
// Identifier names the task it runs for.
constexpr THook BeforeSuspendHooks[] = {
    {u"BeforeInit", &TExecuteTasksProcessItem::BeforeInitProcessItems, false,
     u"Runs before the Init phase of the tasks."},
    {u"BeforeInitTask", &TExecuteTasksProcessItem::BeforeInitTaskProcessItems, true,
     u"Runs before each task's Init."},
    {u"AfterInitTask", &TExecuteTasksProcessItem::AfterInitTaskProcessItems, true,
     u"Runs after each task's Init."},
    {u"BeforeAfterInitTask", &TExecuteTasksProcessItem::BeforeAfterInitTaskProcessItems, true,
     u"Runs before each task's AfterInit."},
    {u"AfterAfterInitTask", &TExecuteTasksProcessItem::AfterAfterInitTaskProcessItems, true,
     u"Runs after each task's AfterInit."},
    {u"AfterInit", &TExecuteTasksProcessItem::AfterInitProcessItems, false,
     u"Runs after the AfterInit phase of the tasks, before the selection step."},
};
// The order of the rows is the order the script must keep, since InitializeStates chains them as
// they stand. The transitions hold pointers to the rows, so the tables need static storage.
constexpr THook AfterSuspendHooks[] = {
    {u"BeforeExecute", &TExecuteTasksProcessItem::BeforeExecuteProcessItems, false,
     u"Runs after the selection step, before the tasks' work."},
    {u"BeforeExecuteTask", &TExecuteTasksProcessItem::BeforeExecuteTaskProcessItems, true,
     u"Runs before each task's work (its Block)."},
    {u"AfterExecuteTask", &TExecuteTasksProcessItem::AfterExecuteTaskProcessItems, true,
     u"Runs after each task's work."},
    {u"BeforeFinalizationTask", &TExecuteTasksProcessItem::BeforeFinalizationTaskProcessItems, true,
     u"Runs before each task's Finalization."},
    {u"AfterFinalizationTask", &TExecuteTasksProcessItem::AfterFinalizationTaskProcessItems, true,
     u"Runs after each task's Finalization."},
};
// Kept out of the arrays because it is declared differently: it takes no attributes and leads to
// the exit state of the whole command.
constexpr THook AfterExecuteHook{u"AfterExecute", &TExecuteTasksProcessItem::AfterExecuteProcessItems, false,
                                 u"Runs once all selected tasks have run."};

// Valid just in handlers whose transition was declared with DataOf; for another element the data
// would not be a THook.
const THook& HookOf(TElementContext& Context) { return *static_cast<const THook*>(Context.Data()); }

// Transition data is a pointer to non-const, hence the cast. HookOf restores the const, so the
// constant rows are not written to.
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
    // A record nobody holds goes back to its pool.
    PScriptStackInfoHolder release(ScriptStackInfo);
    // The item cannot go the usual way into the current target, because that is the ExecuteTasks
    // item's own list, which refuses commands.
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

// The suspend loader is a loader of its own with its own block control, so it has to be told of
// every change, or SelectionSuspend would be read against the old one.
void TExecuteTaskProcessItemXMLLoader::SetProcessBlockControl(IProcessBlockControl* Value)
{
    TAbstractProcessItemXMLLoader::SetProcessBlockControl(Value);
    FSuspendXMLLoader->SetProcessBlockControl(Value);
}

// Resets the inner suspend loader along with this one. FProcessItem is a plain pointer that owns
// nothing, so it must not outlast the load whose list kept the item alive.
void TExecuteTaskProcessItemXMLLoader::ResetToInitialState()
{
    FSuspendXMLLoader->ResetToInitialState();
    TAbstractProcessItemXMLLoader::ResetToInitialState();
    // The backups of a failed load have put the field back already; nothing
    // of a load may survive it in any case.
    FProcessItem = nullptr;
}

// Builds the states as one chain: entry, the shared state after the selection, SelectionRules, the
// hooks before the suspend, SelectionSuspend, the hooks after it, and exit. The local current is
// the state the next element starts from. The attribute records are filled here and used later by
// the start handlers, which is why they are members.
void TExecuteTaskProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                        Xml::TSubStateRecord& ProcessingSubState)
{
    TXMLStateHandler& H = XMLStateHandler;
    Xml::TSubStateRecord& Sub = ProcessingSubState;
    using Self = TExecuteTaskProcessItemXMLLoader;
    // The list is declared anew for each element that uses it; handlerList is declared once and
    // shared by the hooks.
    Xml::TXmlAttributeList list, handlerList;
    Xml::TXmlAttributeList emptyList = NoAttributes(H);

    DeclareAttributeList(H, list, {{&FExecuteTasksAttributes.Condition, u"Condition"},
                                   {&FExecuteTasksAttributes.ExecutableTasksInSelectionOnly,
                                    u"ExecutableTasksInSelectionOnly"}});
    // DeclareCommand supplies both ends. The selection elements start at entry, and the last hook
    // must arrive at exit.
    PXMLState entry = nullptr, exit = nullptr;
    DeclareCommand(H, Sub, u"ExecuteTasks",
                   u"Runs the tasks it selects, with those they depend on, phase by phase, with hooks around them.",
                   list, TElementEvent::Of<&Self::ExecuteTasksStart>(this),
                   TElementEvent::Of<&Self::ExecuteTasksEnd>(this), entry, exit, {});

    // The selection: one or more of the four elements, in any order and mix.
    PXMLState selected = nullptr, in = nullptr, out = nullptr;
    // All selection elements run from entry to the same selected state, which is what lets them be
    // mixed freely.
    const auto selection = [&](UnicodeStringView Name, UnicodeStringView Description, TAttributeFields Attributes,
                               TElementEvent Start, Xml::TTransitionOptions Options) {
        DeclareAttributeList(H, list, Attributes);
        H.ElementTransition(QuorlingNamespace, Name, list, entry, selected, in, out, Start, {}, Options, nullptr,
                            Description);
    };
    auto& t = FTaskAttributes;
    // Has to be the first of the four calls: it alone carries opCreateToState, and the other three
    // reuse the state it makes. The repeat option is likewise given once, for the shared pair of
    // states.
    selection(u"Task", u"Selects a task to run (when Condition is true at run time).",
              {{&t.Identifier, u"Identifier"}, {&t.InstanceObject, u"InstanceObject"}, {&t.Condition, u"Condition"},
               {&t.IgnoreFailure, u"IgnoreFailure"}},
              TElementEvent::Of<&Self::TaskStart>(this),
              {Xml::opRepeating, Xml::opSingleIntermediate, Xml::opCreateToState});
    auto& c = FTaskCategoryAttributes;
    selection(u"TaskCategory", u"Selects the tasks of a category.",
              {{&c.Identifier, u"Identifier"}, {&c.Condition, u"Condition"}, {&c.IgnoreFailure, u"IgnoreFailure"}},
              TElementEvent::Of<&Self::TaskCategoryStart>(this), {Xml::opSingleIntermediate});
    auto& xt = FExcludeTaskAttributes;
    // It counts as a selection element like the others, so the states also accept a selection made
    // up of exclusions alone.
    selection(u"ExcludeTask", u"Leaves a task out of the selection.",
              {{&xt.Identifier, u"Identifier"}, {&xt.InstanceObject, u"InstanceObject"}, {&xt.Condition, u"Condition"}},
              TElementEvent::Of<&Self::ExcludeTaskStart>(this), {Xml::opSingleIntermediate});
    auto& xc = FExcludeTaskCategoryAttributes;
    selection(u"ExcludeTaskCategory", u"Leaves the tasks of a category out of the selection.",
              {{&xc.Identifier, u"Identifier"}, {&xc.Condition, u"Condition"}},
              TElementEvent::Of<&Self::ExcludeTaskCategoryStart>(this), {Xml::opSingleIntermediate});

    // Each later element is optional and starts where the one before ended.
    PXMLState current = selected;
    // Shared by SelectionRules and all hooks but the last. As it asks for a new target state, each
    // use passes in a null one.
    const Xml::TTransitionOptions optional{Xml::opOptional, Xml::opSingleIntermediate, Xml::opCreateToState};
    PXMLState next = nullptr;
    H.ElementTransition(QuorlingNamespace, u"SelectionRules", emptyList, current, next, in, out,
                        TElementEvent::Of<&Self::NothingStart>(this), {}, optional, nullptr,
                        u"Accepted for selection rules; has no effect.");
    // The state inside SelectionRules. PropagateSelection leads from it back to it, so the element
    // may be repeated there.
    PXMLState rules = in, rulesIn = nullptr, rulesOut = nullptr;
    H.ElementTransition(QuorlingNamespace, u"PropagateSelection", emptyList, rules, rules, rulesIn, rulesOut,
                        TElementEvent::Of<&Self::NothingStart>(this), {}, {Xml::opSingleIntermediate}, nullptr,
                        u"Accepted in SelectionRules; has no effect.");
    current = next;

    DeclareAttributeList(H, handlerList, {{&FTaskHandlerAttributes.Identifier, u"Identifier"}});
    // Put back before each hook, so that every one starts from the same Identifier record whatever
    // the previous declaration did to the list. That record is the one TaskHookStart reads.
    const Xml::PXmlAttribute handlerHead = handlerList.RecHead;
    // Declares one hook from current to To and then moves current on, so the order of the calls is
    // the order of the elements.
    const auto hook = [&](const THook& Hook, Xml::TTransitionOptions Options, PXMLState& To) {
        Xml::TXmlAttributeList* attributes = &emptyList;
        // Decided by the address of the row, not by PerTask. Phase hooks such as BeforeInit
        // therefore accept an Identifier too, though it is TaskHookStart alone that reads it.
        if (&Hook != &AfterExecuteHook) {
            handlerList.RecHead = handlerHead;
            attributes = &handlerList;
        }
        const TElementEvent start = Hook.PerTask ? TElementEvent::Of<&Self::TaskHookStart>(this)
                                                 : TElementEvent::Of<&Self::PhaseHookStart>(this);
        // Must test the same flag as the start event: TaskHookStart opens two scopes and
        // LeaveHookScopes closes two, while the phase pair opens and closes one.
        const TElementEvent end = Hook.PerTask ? TElementEvent::Of<&Self::LeaveHookScopes>(this)
                                               : TElementEvent::Of<&Self::PhaseHookEnd>(this);
        DeclareBodyElement(H, Sub, QuorlingNamespace, Hook.Name, Hook.Description, *attributes, current, To, start,
                           end, Options, DataOf(Hook));
        current = To;
    };
    for (const THook& h : BeforeSuspendHooks) {
        // Without this the state of the previous hook would be passed in as the target of the new
        // one.
        next = nullptr;
        hook(h, optional, next);
    }
    // Made by hand, since the suspend loader declares its element between two given states.
    next = H.CreateState();
    FSuspendXMLLoader->DeclareSuspendElement(
        H, u"SelectionSuspend",
        u"Waits in the task selection step, where the user may change the selection, until a resume condition fires.",
        current, next, Sub);
    // Makes SelectionSuspend optional: a script without it passes straight on to BeforeExecute.
    // The hooks get the same effect from opOptional.
    H.FreeRideTransition(current, next);
    current = next;
    for (const THook& h : AfterSuspendHooks) {
        next = nullptr;
        hook(h, optional, next);
    }
    // No opCreateToState here, because exit already exists. Reaching it, with or without
    // AfterExecute, completes the body of ExecuteTasks.
    hook(AfterExecuteHook, {Xml::opOptional, Xml::opSingleIntermediate}, exit);

    // EnumerateTasks: a body of commands; its task names are those of the
    // ExecuteTasks element it stands in.
    DeclareBodyCommand(H, Sub, u"EnumerateTasks",
                       u"Inside ExecuteTasks, runs its commands once for each task, named Identifier inside.",
                       {{&FEnumerateTasksAttributes.Condition, u"Condition"},
                        {&FEnumerateTasksAttributes.Identifier, u"Identifier"}},
                       TElementEvent::Of<&Self::EnumerateTasksStart>(this),
                       TElementEvent::Of<&Self::LeaveHookScopes>(this));
}

// Called by the suspend loader while an ExecuteTasks element is open, so FProcessItem is set. The
// states allow one SelectionSuspend at most for each element.
void TExecuteTaskProcessItemXMLLoader::AddSuspendItem(const IPtr<IProcessItem>& ProcessItem)
{
    FProcessItem->SetSelectionSuspendProcessItem(ProcessItem);
}

void TExecuteTaskProcessItemXMLLoader::ExecuteTasksStart(TElementContext& Context)
{
    IPtr<IValueProvider> selectionOnly = GetValueProviderFromAttribute(
        Context, FExecuteTasksAttributes.ExecutableTasksInSelectionOnly, Utils::bxBoolean, Optional);
    // Saves the item of an enclosing ExecuteTasks. With an element B nested in a hook of A, the
    // field names B until B ends and then A again, so A's later hooks still reach A.
    EnterBackup(FProcessItem, false);
    IProcessBlockControl& control = *FProcessBlockControl;
    // Held by a counted pointer, so the item stays alive through the calls below, until the list
    // has its own reference.
    IPtr<TExecuteTasksProcessItem> item(new TExecuteTasksProcessItem(
        selectionOnly, control.GetProcessFlowControl(), IPtr<ITaskManager>(control.GetTaskManager()),
        FProcessingStateControl, FTaskSelectionControl));
    FProcessItem = item.get();
    control.AddToRelease(static_cast<Utils::IReleaseReferences*>(item.get()));
    // Comes before the change of target, so that the item is added to the surrounding commands and
    // not to itself.
    AddProcessItem(Context, FExecuteTasksAttributes.Condition, item.get(), GetStackInfo(Context));
    // The item's own list refuses commands: they go into the hooks.
    control.EnterProcessItemTargetScope(static_cast<IProcessItemList*>(item.get()));
}

// Undoes the start handler in reverse: first the target scope, then the saved item. The item was
// added at the start, so nothing is left to add.
void TExecuteTaskProcessItemXMLLoader::ExecuteTasksEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    LeaveBackup(FProcessItem);
}

// What a selection element names: the Identifier read first, then the
// value providers of the attributes its record has (nullptr for the others).
struct TExecuteTaskProcessItemXMLLoader::TSelection {
    UnicodeString Identifier;
    IPtr<IValueProvider> InstanceObject, Condition, IgnoreFailure;
};

// One reader for four attribute records. The requires tests look at the record's fields at compile
// time: a category has no InstanceObject and an exclusion no IgnoreFailure, so those providers
// stay null. A field added to a record under one of these names is read without further change
// here, but must still be declared in InitializeStates and passed on by its handler.
template <class TAttributes>
TExecuteTaskProcessItemXMLLoader::TSelection TExecuteTaskProcessItemXMLLoader::ReadSelection(
    TElementContext& Context, const TAttributes& Attributes)
{
    TSelection s;
    // Read as text, not as a value provider, so the task or category named is fixed when the
    // script is loaded, while the other attributes are left for run time.
    Context.AttributeValue(Attributes.Identifier, s.Identifier, Required);
    if constexpr (requires { Attributes.InstanceObject; })
        s.InstanceObject = GetValueProviderFromAttribute(Context, Attributes.InstanceObject, Utils::bxObject, Optional);
    s.Condition = GetValueProviderFromAttribute(Context, Attributes.Condition, Utils::bxBoolean, Optional);
    if constexpr (requires { Attributes.IgnoreFailure; })
        s.IgnoreFailure = GetValueProviderFromAttribute(Context, Attributes.IgnoreFailure, Utils::bxBoolean, Optional);
    return s;
}

// On the selection elements Condition is no command guard: it goes with the
// entry and decides at run time whether the entry counts.
void TExecuteTaskProcessItemXMLLoader::TaskStart(TElementContext& Context)
{
    const TSelection s = ReadSelection(Context, FTaskAttributes);
    // The name is turned into a task reference by the block control; the category handlers use
    // GetTaskCategory for theirs.
    FProcessItem->AddTask(FProcessBlockControl->GetTaskReference(s.Identifier), s.InstanceObject, s.Condition,
                          s.IgnoreFailure);
}

void TExecuteTaskProcessItemXMLLoader::TaskCategoryStart(TElementContext& Context)
{
    const TSelection s = ReadSelection(Context, FTaskCategoryAttributes);
    FProcessItem->AddCategory(FProcessBlockControl->GetTaskCategory(s.Identifier), s.Condition, s.IgnoreFailure);
}

void TExecuteTaskProcessItemXMLLoader::ExcludeTaskStart(TElementContext& Context)
{
    const TSelection s = ReadSelection(Context, FExcludeTaskAttributes);
    // Takes no IgnoreFailure, as the record has none and ReadSelection left it null.
    FProcessItem->AddExcludeTask(FProcessBlockControl->GetTaskReference(s.Identifier), s.InstanceObject, s.Condition);
}

void TExecuteTaskProcessItemXMLLoader::ExcludeTaskCategoryStart(TElementContext& Context)
{
    const TSelection s = ReadSelection(Context, FExcludeTaskCategoryAttributes);
    FProcessItem->AddExcludeCategory(FProcessBlockControl->GetTaskCategory(s.Identifier), s.Condition);
}

void TExecuteTaskProcessItemXMLLoader::PhaseHookStart(TElementContext& Context)
{
    // For the BeforeInit row this calls BeforeInitProcessItems() on the item being read, and
    // commands go into the list it returns until PhaseHookEnd.
    FProcessBlockControl->EnterProcessItemTargetScope(&(FProcessItem->*HookOf(Context).List)());
}

void TExecuteTaskProcessItemXMLLoader::PhaseHookEnd(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

// Opens a private identifier scope and then the hook's list as target; LeaveHookScopes closes them
// in the opposite order. The private scope keeps the task's name inside this hook, so several
// hooks may use the same Identifier.
void TExecuteTaskProcessItemXMLLoader::TaskHookStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    TPrivateItemsScope* hookScope = control.EnterPrivateItemsScope({spiIdentifierRegister});
    control.EnterProcessItemTargetScope(&(FProcessItem->*HookOf(Context).List)());
    UnicodeString identifier;
    // Without an Identifier the hook still works, but its commands have no name for the task. With
    // one, the name is registered as a constant, so it is bound once at load to what the item's
    // Task() supplies.
    if (Context.AttributeValue(FTaskHandlerAttributes.Identifier, identifier, Optional) == Xml::TAttributeReturnValue::arOk)
        hookScope->IdentifierRegister()->AddConstant(
            identifier, FProcessItem->Task(),
            static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTTask(TTask::StaticClass())));
}

// Serves both TaskHookStart and EnumerateTasksStart, which each open the private scope first and
// the target second. A change to the scopes in either one has to be matched here and in the other.
void TExecuteTaskProcessItemXMLLoader::LeaveHookScopes(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

void TExecuteTaskProcessItemXMLLoader::EnumerateTasksStart(TElementContext& Context)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // EnumerateTasks is declared like any other command, so the states do not confine it to
    // ExecuteTasks; this test does. It passes at any depth inside an open ExecuteTasks, as the
    // field is set until that element ends.
    if (!FProcessItem) Rtl::Raise<EXmlLoader>(SIterateTaskOutsideExecuteTasks);
    // A temporary variable, not a constant as in the task hooks, since the item is given it to
    // name each task in turn. The Identifier is required here.
    PPResultCache taskInfo = GetTempVariableFromAttribute(
        Context, FEnumerateTasksAttributes.Identifier,
        static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetTTask(TTask::StaticClass())), Required);
    auto* item = new TEnumerateTasksProcessItem(control.GetProcessFlowControl(),
                                                IPtr<ITaskManager>(control.GetTaskManager()), taskInfo);
    // Holds a reference across AddProcessItem, so that item is still valid when its inner list is
    // taken below.
    IPtr<IProcessItem> keep(item);
    AddProcessItem(Context, FEnumerateTasksAttributes.Condition, item, GetStackInfo(Context));
    // From here on commands go into the body of the enumeration, until LeaveHookScopes restores
    // the previous target.
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

}  // namespace Quorl::Loaders
