// The twelve task commands. The three status marks share one attribute list
// and carry their status as transition data; the iterations open a scope of
// their own for their loop variable; AddDependency declares its Result and
// TaskInfo names in the enclosing task, so that its later parts read them.
#include "Quorl/Loaders/TaskInteractionLoaders.h"

#include "CodeEval/ConstValueProviders.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/CoreLoadersCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/Loaders/TaskLoadersCnst.h"
#include "Quorl/ProcessItems/TaskProcessItems.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

namespace {

// These are the parts in which a command may address the task being read. AssertStart passes the
// mask as it is, while AddTaskCommand and IterateStart widen it with tpTaskAttributeForm. The
// setters for description, hint and kind, and the dependency command, ask for tpInit alone.
constexpr uint8_t AnyTaskPart = tpInit | tpAfterInit | tpExecute;

// One row describes one fixed-status mark command. The address of the row travels as transition
// data to GenericMarkStart, which reads Status from it; Name and Description serve the
// declaration.
struct TGenericMark {
    Rtl::UnicodeStringView Name;
    TTaskStatus Status;
    Rtl::UnicodeStringView Description;
};
// The table stands at namespace scope because the grammar keeps pointers to its rows after
// InitializeStates has returned; a local array would leave them dangling. A further fixed mark
// needs just a row here, since the declaring loop and the handler take what differs from the row.
constexpr TGenericMark GenericMarks[] = {
    {u"Task.MarkFailed", tsFailed,
     u"Marks the task (this one, or the task object of Task) as failed; the commands after it still run (Exit after it ends "
     u"the task's phase)."},
    {u"Task.MarkHandled", tsHandled, u"Marks the task (this one, or the task object of Task) as handled."},
    {u"Task.MarkUnhandled", tsUnhandled, u"Marks the task (this one, or the task object of Task) as unhandled."},
};

}  // namespace

// Each command is declared in two steps: its attributes are bound to a field of this loader, then
// the element is declared with its start handler. The handlers find their attributes through these
// same fields, so this must run before an element is read, and a field bound to the wrong name
// makes its handler read the wrong attribute.
void TTaskInteractionsProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                             Xml::TSubStateRecord& ProcessingSubState)
{
    TXMLStateHandler& H = XMLStateHandler;
    Xml::TSubStateRecord& Sub = ProcessingSubState;
    using Self = TTaskInteractionsProcessItemXMLLoader;
    // The one list is refilled for each command, so a declaration has to follow its own list
    // directly; moving one of them apart would declare the command with the attributes of another.
    Xml::TXmlAttributeList list;

    DeclareAttributeList(H, list, {{&FDescriptionAttributes.Expression, u"Expression"},
                                   {&FDescriptionAttributes.Condition, u"Condition"}});
    DeclareCommand(H, Sub, u"Task.Description",
                   u"In Init, sets the task's description, shown in the task tree.",
                   list, TElementEvent::Of<&Self::DescriptionStart>(this));
    // A list only says which attributes may be written. Whether one must be present is decided
    // when the start handler reads it: for this command Expression is required, while Task and
    // Condition may be left out.
    DeclareAttributeList(H, list, {{&FSetExecuteTimeAttributes.Task, u"Task"},
                                   {&FSetExecuteTimeAttributes.Expression, u"Expression"},
                                   {&FSetExecuteTimeAttributes.Condition, u"Condition"}});
    DeclareCommand(H, Sub, u"Task.SuccessfulExecuteTime",
                   u"Records the time (a TDateTime) of the task's last successful run.", list,
                   TElementEvent::Of<&Self::SuccessfulExecuteTimeStart>(this));
    DeclareAttributeList(H, list, {{&FHintAttributes.Expression, u"Expression"},
                                   {&FHintAttributes.Condition, u"Condition"}});
    DeclareCommand(H, Sub, u"Task.Hint",
                   u"In Init, sets the task's hint.",
                   list, TElementEvent::Of<&Self::HintStart>(this));
    DeclareAttributeList(H, list, {{&FTaskKindAttributes.Expression, u"Expression"},
                                   {&FTaskKindAttributes.Condition, u"Condition"}});
    DeclareCommand(H, Sub, u"Task.Kind",
                   u"In Init, sets the task's kind: 0 a normal task, 1 a category-like task.",
                   list, TElementEvent::Of<&Self::KindStart>(this));

    // The three marks bind to one field, FGenericTaskMarkAttributes, so GenericMarkStart can read
    // Task and Condition without knowing which of the three elements called it.
    DeclareAttributeList(H, list, {{&FGenericTaskMarkAttributes.Condition, u"Condition"},
                                   {&FGenericTaskMarkAttributes.Task, u"Task"}});
    // The head of the finished list is kept so that the loop can put it back before each
    // declaration. All three commands then start from the same two attributes, whatever a
    // declaration does to the head it was handed.
    const Xml::PXmlAttribute markHead = list.RecHead;
    for (const TGenericMark& mark : GenericMarks) {
        list.RecHead = markHead;
        // The empty braces stand for the end event, which a command without children does not
        // need. The cast is there because transition data is passed as a non-const pointer; the
        // rows are constants, so a handler must only read through it, as GenericMarkStart does by
        // casting back to const.
        DeclareCommand(H, Sub, mark.Name, mark.Description, list, TElementEvent::Of<&Self::GenericMarkStart>(this), {},
                       const_cast<TGenericMark*>(&mark));
    }

    // Unlike the three marks above, the outcome is not known while loading: Success is an
    // expression that MarkStart compiles and hands to the process item.
    DeclareAttributeList(H, list, {{&FTaskMarkAttributes.Condition, u"Condition"},
                                   {&FTaskMarkAttributes.Task, u"Task"},
                                   {&FTaskMarkAttributes.Success, u"Success"}});
    DeclareCommand(H, Sub, u"Task.Mark",
                   u"Marks the task handled when Success is true, failed when it is false; the commands after it still run.",
                   list, TElementEvent::Of<&Self::MarkStart>(this));
    // There is no Task attribute here, because an assertion ends the phase of the task it stands
    // in and so works on the current task alone.
    DeclareAttributeList(H, list, {{&FTaskAssertAttributes.Condition, u"Condition"},
                                   {&FTaskAssertAttributes.Expression, u"Expression"},
                                   {&FTaskAssertAttributes.FailMessage, u"FailMessage"},
                                   {&FTaskAssertAttributes.FailTarget, u"FailTarget"}});
    DeclareCommand(H, Sub, u"Task.Assert",
                   u"When Expression is false, reports FailMessage, marks the task failed and ends the task's phase.",
                   list, TElementEvent::Of<&Self::AssertStart>(this));

    // DependsOnTask holds no expression but the name of the loop variable, which IterateStart
    // declares; Task is the expression that gives the task to start from.
    DeclareAttributeList(H, list, {{&FTaskIterateDependOnTasksAttributes.Condition, u"Condition"},
                                   {&FTaskIterateDependOnTasksAttributes.Task, u"Task"},
                                   {&FTaskIterateDependOnTasksAttributes.DependsOnTask, u"DependsOnTask"}});
    // Both iterations end in IterateEnd, which is possible because both start handlers go through
    // IterateStart and so open the same two scopes in the same order.
    DeclareBodyCommand(H, Sub, u"Task.Iterate.DependOnTasks",
                       u"Runs its commands once for each task this task depends on, named DependsOnTask inside.", list,
                       TElementEvent::Of<&Self::IterateDependOnTasksStart>(this),
                       TElementEvent::Of<&Self::IterateEnd>(this));
    DeclareAttributeList(H, list, {{&FTaskIterateNeededForTasksAttributes.Condition, u"Condition"},
                                   {&FTaskIterateNeededForTasksAttributes.Task, u"Task"},
                                   {&FTaskIterateNeededForTasksAttributes.NeededForTask, u"NeededForTask"}});
    DeclareBodyCommand(H, Sub, u"Task.Iterate.NeededForTasks",
                       u"Runs its commands once for each task that depends on this one, named NeededForTask inside.", list,
                       TElementEvent::Of<&Self::IterateNeededForTasksStart>(this),
                       TElementEvent::Of<&Self::IterateEnd>(this));

    // Task is an identifier here, not an expression as in the other commands. Result and TaskInfo
    // are names of variables to declare, and ResultType is read only when Result is present.
    DeclareAttributeList(H, list, {{&FAddDependencyAttributes.Task, u"Task"},
                                   {&FAddDependencyAttributes.IgnoreFailure, u"IgnoreFailure"},
                                   {&FAddDependencyAttributes.DelayFinalization, u"DelayFinalization"},
                                   {&FAddDependencyAttributes.InstanceObject, u"InstanceObject"},
                                   {&FAddDependencyAttributes.Result, u"Result"},
                                   {&FAddDependencyAttributes.ResultType, u"ResultType"},
                                   {&FAddDependencyAttributes.TaskInfo, u"TaskInfo"},
                                   {&FAddDependencyAttributes.Condition, u"Condition"}});
    DeclareCommand(H, Sub, u"Task.AddDependency",
                   u"In Init, makes this task depend on task Task, which then runs first; Result can receive its result.",
                   list, TElementEvent::Of<&Self::AddDependencyStart>(this));
}

// Gives the registration of the TTask type, with which the loop variables of the iterations and
// the TaskInfo variable are declared, so that expressions can use them as tasks.
PRegistrationBaseRecord TTaskInteractionsProcessItemXMLLoader::TaskTypeID()
{
    return static_cast<PRegistrationBaseRecord>(FProcessBlockControl->GetSTR()->GetTTask(TTask::StaticClass()));
}

// Compiles Expression to the wanted kind and pairs it with the current task in a TItem. The task
// is fixed while loading, whereas the value is given to the item as a provider and not as a
// finished value.
template <class TItem>
void TTaskInteractionsProcessItemXMLLoader::InitPartSetterStart(TElementContext& Context, Xml::PXmlAttribute Expression,
                                                                Xml::PXmlAttribute Condition, TBoxedValueKind Kind)
{
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, Expression, Kind, Required);
    // The mask is tpInit alone, which is what keeps these three commands to the Init part.
    TTask* task = FProcessBlockControl->GetCurrentTask(tpInit);
    AddProcessItem(Context, Condition, new TItem(task, expression), GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::DescriptionStart(TElementContext& Context)
{
    const auto& a = FDescriptionAttributes;
    InitPartSetterStart<TTaskSetDescriptionProcessItem>(Context, a.Expression, a.Condition, Utils::bxUnicodeString);
}

void TTaskInteractionsProcessItemXMLLoader::HintStart(TElementContext& Context)
{
    const auto& a = FHintAttributes;
    InitPartSetterStart<TTaskSetHintProcessItem>(Context, a.Expression, a.Condition, Utils::bxUnicodeString);
}

// The kind is compiled as a whole number, where description and hint are compiled as text;
// otherwise the three setters take the same path.
void TTaskInteractionsProcessItemXMLLoader::KindStart(TElementContext& Context)
{
    const auto& a = FTaskKindAttributes;
    InitPartSetterStart<TTaskSetKindProcessItem>(Context, a.Expression, a.Condition, Utils::bxInt32);
}

// The choice between the two item classes falls while loading, by whether a Task expression was
// given. Task.MarkFailed without Task becomes a TTaskSetStatusProcessItem bound to the current
// task; with Task it becomes a TTaskSetStatusValueProviderProcessItem that holds the expression.
// The current task is asked for only in the first case, so the limit to certain parts applies only
// there. Both classes must take their task source first and Argument second.
template <class TOnExpression, class TOnCurrent, class TArgument>
void TTaskInteractionsProcessItemXMLLoader::AddTaskCommand(TElementContext& Context, Xml::PXmlAttribute Condition,
                                                           const IPtr<IValueProvider>& TaskVP, const TArgument& Argument)
{
    TBaseProcessItem* item;
    if (TaskVP)
        item = new TOnExpression(TaskVP, Argument);
    else
        item = new TOnCurrent(FProcessBlockControl->GetCurrentTask(AnyTaskPart | tpTaskAttributeForm), Argument);
    AddProcessItem(Context, Condition, item, GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::SuccessfulExecuteTimeStart(TElementContext& Context)
{
    const auto& a = FSetExecuteTimeAttributes;
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, a.Task, Utils::bxObject, Optional);
    // A TDateTime is a floating-point count of days with the time of day as its fraction, hence
    // the Extended kind: 1.5 means noon of the day after day zero.
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxExtended, Required);
    AddTaskCommand<TTaskSetSuccessfulExecuteTimeValueProviderProcessItem, TTaskSetSuccessfulExecuteTimeProcessItem>(
        Context, a.Condition, taskVP, expression);
}

void TTaskInteractionsProcessItemXMLLoader::GenericMarkStart(TElementContext& Context)
{
    const auto& a = FGenericTaskMarkAttributes;
    // The data is the row address that InitializeStates passed. It is used without a test, so this
    // handler may only be registered together with a TGenericMark row.
    const TTaskStatus status = static_cast<const TGenericMark*>(Context.Data())->Status;
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, a.Task, Utils::bxObject, Optional);
    AddTaskCommand<TTaskSetStatusValueProviderProcessItem, TTaskSetStatusProcessItem>(Context, a.Condition, taskVP,
                                                                                      status);
}

void TTaskInteractionsProcessItemXMLLoader::MarkStart(TElementContext& Context)
{
    const auto& a = FTaskMarkAttributes;
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, a.Task, Utils::bxObject, Optional);
    // Success is handed on as a provider, so the item can settle between handled and failed when
    // it runs; GenericMarkStart passes a finished status in the same place.
    IPtr<IValueProvider> success = GetValueProviderFromAttribute(Context, a.Success, Utils::bxBoolean, Required);
    AddTaskCommand<TTaskSetSuccessValueProviderProcessItem, TTaskSetSuccessStatusProcessItem>(Context, a.Condition, taskVP,
                                                                                              success);
}

void TTaskInteractionsProcessItemXMLLoader::AssertStart(TElementContext& Context)
{
    const auto& a = FTaskAssertAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    // A failed assertion leaves the task part through an Exit request.
    IProcessFlowControl* flowControl = control.GetProcessFlowControl();
    // The flag starts as false, so the assertion is refused unless the flow control explicitly
    // grants an Exit at this place.
    bool allowed = false;
    flowControl->FlowControlAllowed(fcExit, allowed);
    // The test stands before anything is compiled: an assertion where Exit is not possible is a
    // loading error, and no process item is added for it.
    if (!allowed) Rtl::Raise<EXmlLoader>(STaskAssertExitNotAllowed);
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxBoolean, Required);
    IPtr<IValueProvider> message = GetValueProviderFromAttribute(Context, a.FailMessage, Utils::bxUnicodeString, Optional);
    TTask* task = control.GetCurrentTask(AnyTaskPart);
    // The report target is settled to a number while loading, while the assertion and its message
    // remain providers for the item.
    const int32_t target = GetReportTargetFromAttribute(Context, a.FailTarget, {rsReport}, Optional);
    IPtr<Utils::IMultiTargetReporter> reporter = control.GetReporter({rsReport});
    AddProcessItem(Context, a.Condition,
                   new TTaskAssertProcessItem(task, flowControl, reporter, target, expression, message),
                   GetStackInfo(Context));
}

// Opens an iteration in a fixed order: private scope, start task, loop variable, item, then the
// item's own command list. The child commands are read after this returns and find both scopes
// open; IterateEnd must close them again.
void TTaskInteractionsProcessItemXMLLoader::IterateStart(TElementContext& Context, Xml::PXmlAttribute ConditionAttribute,
                                                         Xml::PXmlAttribute TaskAttribute, Xml::PXmlAttribute LocalAttribute,
                                                         TTaskEnumerateKind Kind)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    // The scope comes before the loop variable is declared, so that the name belongs to this block
    // and goes away with it. Two iterations in a row can therefore use the same variable name.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, TaskAttribute, Utils::bxObject, Optional);
    // Without a Task expression the walk starts from the task whose part is read.
    if (!taskVP)
        taskVP = IPtr<IValueProvider>(
            new CodeEval::TObjectConstValueProvider(control.GetCurrentTask(AnyTaskPart | tpTaskAttributeForm)));
    // The variable is declared after Task was compiled, so the start expression cannot refer to
    // the loop variable it is about to feed.
    PPResultCache local = GetTempVariableFromAttribute(Context, LocalAttribute, TaskTypeID(), Required);
    auto* item = new TBaseTaskIterateProcessItem(control.GetProcessFlowControl(), taskVP, local, Kind);
    // This reference keeps the item alive to the end of the method, because its inner list is
    // still needed after the raw pointer has gone to AddProcessItem.
    IPtr<IProcessItem> keep(item);
    AddProcessItem(Context, ConditionAttribute, item, GetStackInfo(Context));
    // From here on the commands read go into the item's inner list. This has to follow
    // AddProcessItem, since the iteration itself belongs into the list that encloses it.
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// The kind sets the direction of the walk. If A depends on B, this command started from A yields
// B, while Task.Iterate.NeededForTasks started from B yields A.
void TTaskInteractionsProcessItemXMLLoader::IterateDependOnTasksStart(TElementContext& Context)
{
    const auto& a = FTaskIterateDependOnTasksAttributes;
    IterateStart(Context, a.Condition, a.Task, a.DependsOnTask, teEnumerateDependOnTasks);
}

void TTaskInteractionsProcessItemXMLLoader::IterateNeededForTasksStart(TElementContext& Context)
{
    const auto& a = FTaskIterateNeededForTasksAttributes;
    IterateStart(Context, a.Condition, a.Task, a.NeededForTask, teNeededForTasks);
}

// Closes what IterateStart opened, in reverse order: first the inner command list, then the
// private scope with the loop variable.
void TTaskInteractionsProcessItemXMLLoader::IterateEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

// The dependency is resolved and its variables are declared while loading; the item added at the
// end carries the task, the required class and the optional providers. Optional providers that
// were not written stay null.
void TTaskInteractionsProcessItemXMLLoader::AddDependencyStart(TElementContext& Context)
{
    const auto& a = FAddDependencyAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    UnicodeString identifier;
    // The attribute is read as plain text, because the required task has to be known by its
    // identifier at load time and cannot be computed.
    Context.AttributeValue(a.Task, identifier, Required);
    IPtr<IValueProvider> instance = GetValueProviderFromAttribute(Context, a.InstanceObject, Utils::bxObject, Optional);
    IPtr<IValueProvider> ignore = GetValueProviderFromAttribute(Context, a.IgnoreFailure, Utils::bxBoolean, Optional);
    IPtr<IValueProvider> delay = GetValueProviderFromAttribute(Context, a.DelayFinalization, Utils::bxBoolean, Optional);
    PPTaskClassRecord required = control.GetTaskReference(identifier);
    TTask* task = control.GetCurrentTask(tpInit);

    UnicodeString taskInfoName, resultName;
    // Presence decides here, by the return value arOk, not the content of the name.
    const bool hasTaskInfo = Context.AttributeValue(a.TaskInfo, taskInfoName, Optional) == Xml::TAttributeReturnValue::arOk;
    const bool hasResult = Context.AttributeValue(a.Result, resultName, Optional) == Xml::TAttributeReturnValue::arOk;
    PRequiredTaskReferencesRecord references = nullptr;
    // With neither name given, nothing is declared and references stays null, which is what the
    // item then receives for a plain dependency.
    if (hasTaskInfo || hasResult) {
        PPResultCache resultRC = nullptr, taskInfoRC = nullptr;
        if (hasResult) {
            // The test is on the provider, not its value: DelayFinalization written beside Result
            // is refused even when its expression would yield false. Beside TaskInfo alone it is
            // accepted.
            if (delay) Rtl::Raise<EQuorl>(SDelayFinalizationWithResult);
            PRegistrationBaseRecord resultType = GetDataTypeInfoFromAttribute(Context, a.ResultType, Required);
            // The variable is added to the task rather than to a private scope, so it outlives
            // this element, unlike the loop variable of an iteration.
            resultRC = control.AddTaskTempVariableLocal(0, resultName, resultType);
        }
        if (hasTaskInfo) taskInfoRC = control.AddTaskTempVariableLocal(0, taskInfoName, TaskTypeID());
        PTaskClassRecord taskClass = task->TaskClass();
        // The reference is registered with the owner of the task's class record, so without a
        // class record or an owner there is nowhere to put it and loading stops.
        if (!taskClass || !taskClass->RecOwner) Rtl::Raise<EQuorlLoaderEngine>(SInvalidOperation);
        // Either cache may be null here: with Result alone, taskInfoRC is null, and with TaskInfo
        // alone, resultRC is.
        references = taskClass->RecOwner->AddRequiredTaskReference(taskClass, resultRC, taskInfoRC);
    }
    AddProcessItem(Context, a.Condition,
                   new TTaskAddDependencyProcessItem(task, required, instance, ignore, delay, references),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
