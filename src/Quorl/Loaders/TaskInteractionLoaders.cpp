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
using Xml::PXMLState;
using Xml::TElementContext;
using Xml::TElementEvent;
using Xml::TXMLStateHandler;

namespace {

const Xml::TRaiseErrorTypes Optional{Xml::reConvert, Xml::reUnexpected};
const Xml::TRaiseErrorTypes Required{Xml::reNotFound, Xml::reConvert, Xml::reUnexpected};

constexpr uint8_t AnyTaskPart = tpInit | tpAfterInit | tpExecute;

struct TGenericMark {
    Rtl::UnicodeStringView Name;
    TTaskStatus Status;
};
constexpr TGenericMark GenericMarks[] = {
    {u"Task.MarkFailed", tsFailed},
    {u"Task.MarkHandled", tsHandled},
    {u"Task.MarkUnhandled", tsUnhandled},
};

}  // namespace

void TTaskInteractionsProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                             Xml::TSubStateRecord& ProcessingSubState)
{
    TXMLStateHandler& H = XMLStateHandler;
    using Self = TTaskInteractionsProcessItemXMLLoader;
    Xml::TXmlAttributeList list;
    PXMLState in = nullptr, out = nullptr;
    const auto command = [&](Rtl::UnicodeStringView Name, TElementEvent Start, TElementEvent End = {},
                             void* Data = nullptr) {
        PXMLState to = ProcessingSubState.RecExit;
        H.ElementTransition(QuorlingNamespace, Name, list, ProcessingSubState.RecEntry, to, in, out, Start, End,
                            {Xml::opSingleIntermediate}, Data);
    };

    DeclareAttributeList(H, list, {{&FDescriptionAttributes.Expression, u"Expression"},
                                   {&FDescriptionAttributes.Condition, u"Condition"}});
    command(u"Task.Description", TElementEvent::Of<&Self::DescriptionStart>(this));
    DeclareAttributeList(H, list, {{&FSetExecuteTimeAttributes.Task, u"Task"},
                                   {&FSetExecuteTimeAttributes.Expression, u"Expression"},
                                   {&FSetExecuteTimeAttributes.Condition, u"Condition"}});
    command(u"Task.SuccessfulExecuteTime", TElementEvent::Of<&Self::SuccessfulExecuteTimeStart>(this));
    DeclareAttributeList(H, list, {{&FHintAttributes.Expression, u"Expression"},
                                   {&FHintAttributes.Condition, u"Condition"}});
    command(u"Task.Hint", TElementEvent::Of<&Self::HintStart>(this));
    DeclareAttributeList(H, list, {{&FTaskKindAttributes.Expression, u"Expression"},
                                   {&FTaskKindAttributes.Condition, u"Condition"}});
    command(u"Task.Kind", TElementEvent::Of<&Self::KindStart>(this));

    DeclareAttributeList(H, list, {{&FGenericTaskMarkAttributes.Condition, u"Condition"},
                                   {&FGenericTaskMarkAttributes.Task, u"Task"}});
    const Xml::PXmlAttribute markHead = list.RecHead;
    for (const TGenericMark& mark : GenericMarks) {
        list.RecHead = markHead;
        command(mark.Name, TElementEvent::Of<&Self::GenericMarkStart>(this), {}, const_cast<TGenericMark*>(&mark));
    }

    DeclareAttributeList(H, list, {{&FTaskMarkAttributes.Condition, u"Condition"},
                                   {&FTaskMarkAttributes.Task, u"Task"},
                                   {&FTaskMarkAttributes.Success, u"Success"}});
    command(u"Task.Mark", TElementEvent::Of<&Self::MarkStart>(this));
    DeclareAttributeList(H, list, {{&FTaskAssertAttributes.Condition, u"Condition"},
                                   {&FTaskAssertAttributes.Expression, u"Expression"},
                                   {&FTaskAssertAttributes.FailMessage, u"FailMessage"},
                                   {&FTaskAssertAttributes.FailTarget, u"FailTarget"}});
    command(u"Task.Assert", TElementEvent::Of<&Self::AssertStart>(this));

    DeclareAttributeList(H, list, {{&FTaskIterateDependOnTasksAttributes.Condition, u"Condition"},
                                   {&FTaskIterateDependOnTasksAttributes.Task, u"Task"},
                                   {&FTaskIterateDependOnTasksAttributes.DependsOnTask, u"DependsOnTask"}});
    command(u"Task.Iterate.DependOnTasks", TElementEvent::Of<&Self::IterateDependOnTasksStart>(this),
            TElementEvent::Of<&Self::IterateEnd>(this));
    H.SubStateTransition(in, out, ProcessingSubState, {Xml::sopOptional});
    DeclareAttributeList(H, list, {{&FTaskIterateNeededForTasksAttributes.Condition, u"Condition"},
                                   {&FTaskIterateNeededForTasksAttributes.Task, u"Task"},
                                   {&FTaskIterateNeededForTasksAttributes.NeededForTask, u"NeededForTask"}});
    command(u"Task.Iterate.NeededForTasks", TElementEvent::Of<&Self::IterateNeededForTasksStart>(this),
            TElementEvent::Of<&Self::IterateEnd>(this));
    H.SubStateTransition(in, out, ProcessingSubState, {Xml::sopOptional});

    DeclareAttributeList(H, list, {{&FAddDependencyAttributes.Task, u"Task"},
                                   {&FAddDependencyAttributes.IgnoreFailure, u"IgnoreFailure"},
                                   {&FAddDependencyAttributes.DelayFinalization, u"DelayFinalization"},
                                   {&FAddDependencyAttributes.InstanceObject, u"InstanceObject"},
                                   {&FAddDependencyAttributes.Result, u"Result"},
                                   {&FAddDependencyAttributes.ResultType, u"ResultType"},
                                   {&FAddDependencyAttributes.TaskInfo, u"TaskInfo"},
                                   {&FAddDependencyAttributes.Condition, u"Condition"}});
    command(u"Task.AddDependency", TElementEvent::Of<&Self::AddDependencyStart>(this));
}

PRegistrationBaseRecord TTaskInteractionsProcessItemXMLLoader::TaskTypeID()
{
    return static_cast<PRegistrationBaseRecord>(FProcessBlockControl->GetSTR()->GetTTask(TTask::StaticClass()));
}

void TTaskInteractionsProcessItemXMLLoader::DescriptionStart(TElementContext& Context)
{
    const auto& a = FDescriptionAttributes;
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxUnicodeString, Required);
    TTask* task = FProcessBlockControl->GetCurrentTask(tpInit);
    AddProcessItem(Context, a.Condition, new TTaskSetDescriptionProcessItem(task, expression), GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::HintStart(TElementContext& Context)
{
    const auto& a = FHintAttributes;
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxUnicodeString, Required);
    TTask* task = FProcessBlockControl->GetCurrentTask(tpInit);
    AddProcessItem(Context, a.Condition, new TTaskSetHintProcessItem(task, expression), GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::KindStart(TElementContext& Context)
{
    const auto& a = FTaskKindAttributes;
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxInt32, Required);
    TTask* task = FProcessBlockControl->GetCurrentTask(tpInit);
    AddProcessItem(Context, a.Condition, new TTaskSetKindProcessItem(task, expression), GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::SuccessfulExecuteTimeStart(TElementContext& Context)
{
    const auto& a = FSetExecuteTimeAttributes;
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, a.Task, Utils::bxObject, Optional);
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxExtended, Required);
    TBaseProcessItem* item;
    if (taskVP)
        item = new TTaskSetSuccessfulExecuteTimeValueProviderProcessItem(taskVP, expression);
    else
        item = new TTaskSetSuccessfulExecuteTimeProcessItem(FProcessBlockControl->GetCurrentTask(AnyTaskPart), expression);
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::GenericMarkStart(TElementContext& Context)
{
    const auto& a = FGenericTaskMarkAttributes;
    const TTaskStatus status = static_cast<const TGenericMark*>(Context.Data())->Status;
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, a.Task, Utils::bxObject, Optional);
    TBaseProcessItem* item;
    if (taskVP)
        item = new TTaskSetStatusValueProviderProcessItem(taskVP, status);
    else
        item = new TTaskSetStatusProcessItem(FProcessBlockControl->GetCurrentTask(AnyTaskPart), status);
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::MarkStart(TElementContext& Context)
{
    const auto& a = FTaskMarkAttributes;
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, a.Task, Utils::bxObject, Optional);
    IPtr<IValueProvider> success = GetValueProviderFromAttribute(Context, a.Success, Utils::bxBoolean, Required);
    TBaseProcessItem* item;
    if (taskVP)
        item = new TTaskSetSuccessValueProviderProcessItem(taskVP, success);
    else
        item = new TTaskSetSuccessStatusProcessItem(FProcessBlockControl->GetCurrentTask(AnyTaskPart), success);
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::AssertStart(TElementContext& Context)
{
    const auto& a = FTaskAssertAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    // A failed assertion leaves the task part through an Exit request.
    IProcessFlowControl* flowControl = control.GetProcessFlowControl();
    bool allowed = false;
    flowControl->FlowControlAllowed(fcExit, allowed);
    if (!allowed) Rtl::Raise<EXmlLoader>(STaskAssertExitNotAllowed);
    IPtr<IValueProvider> expression = GetValueProviderFromAttribute(Context, a.Expression, Utils::bxBoolean, Required);
    IPtr<IValueProvider> message = GetValueProviderFromAttribute(Context, a.FailMessage, Utils::bxUnicodeString, Optional);
    TTask* task = control.GetCurrentTask(AnyTaskPart);
    const int32_t target = GetReportTargetFromAttribute(Context, a.FailTarget, {rsReport}, Optional);
    IPtr<Utils::IMultiTargetReporter> reporter = control.GetReporter({rsReport});
    AddProcessItem(Context, a.Condition,
                   new TTaskAssertProcessItem(task, flowControl, reporter, target, expression, message),
                   GetStackInfo(Context));
}

void TTaskInteractionsProcessItemXMLLoader::IterateStart(TElementContext& Context, Xml::PXmlAttribute ConditionAttribute,
                                                         Xml::PXmlAttribute TaskAttribute, Xml::PXmlAttribute LocalAttribute,
                                                         TTaskEnumerateKind Kind)
{
    IProcessBlockControl& control = *FProcessBlockControl;
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    IPtr<IValueProvider> taskVP = GetValueProviderFromAttribute(Context, TaskAttribute, Utils::bxObject, Optional);
    // Without a Task expression the walk starts from the task whose part is read.
    if (!taskVP) taskVP = IPtr<IValueProvider>(new CodeEval::TObjectConstValueProvider(control.GetCurrentTask(AnyTaskPart)));
    PPResultCache local = GetTempVariableFromAttribute(Context, LocalAttribute, TaskTypeID(), Required);
    auto* item = new TBaseTaskIterateProcessItem(control.GetProcessFlowControl(), taskVP, local, Kind);
    IPtr<IProcessItem> keep(item);
    AddProcessItem(Context, ConditionAttribute, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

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

void TTaskInteractionsProcessItemXMLLoader::IterateEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

void TTaskInteractionsProcessItemXMLLoader::AddDependencyStart(TElementContext& Context)
{
    const auto& a = FAddDependencyAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    UnicodeString identifier;
    Context.AttributeValue(a.Task, identifier, Required);
    IPtr<IValueProvider> instance = GetValueProviderFromAttribute(Context, a.InstanceObject, Utils::bxObject, Optional);
    IPtr<IValueProvider> ignore = GetValueProviderFromAttribute(Context, a.IgnoreFailure, Utils::bxBoolean, Optional);
    IPtr<IValueProvider> delay = GetValueProviderFromAttribute(Context, a.DelayFinalization, Utils::bxBoolean, Optional);
    PPTaskClassRecord required = control.GetTaskReference(identifier);
    TTask* task = control.GetCurrentTask(tpInit);

    UnicodeString taskInfoName, resultName;
    const bool hasTaskInfo = Context.AttributeValue(a.TaskInfo, taskInfoName, Optional) == Xml::TAttributeReturnValue::arOk;
    const bool hasResult = Context.AttributeValue(a.Result, resultName, Optional) == Xml::TAttributeReturnValue::arOk;
    PRequiredTaskReferencesRecord references = nullptr;
    if (hasTaskInfo || hasResult) {
        PPResultCache resultRC = nullptr, taskInfoRC = nullptr;
        if (hasResult) {
            if (delay) Rtl::Raise<EQuorl>(SDelayFinalizationWithResult);
            PRegistrationBaseRecord resultType = GetDataTypeInfoFromAttribute(Context, a.ResultType, Required);
            resultRC = control.AddTaskTempVariableLocal(0, resultName, resultType);
        }
        if (hasTaskInfo) taskInfoRC = control.AddTaskTempVariableLocal(0, taskInfoName, TaskTypeID());
        PTaskClassRecord taskClass = task->TaskClass();
        if (!taskClass || !taskClass->RecOwner) Rtl::Raise<EQuorlLoaderEngine>(SInvalidOperation);
        references = taskClass->RecOwner->AddRequiredTaskReference(taskClass, resultRC, taskInfoRC);
    }
    AddProcessItem(Context, a.Condition,
                   new TTaskAddDependencyProcessItem(task, required, instance, ignore, delay, references),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
