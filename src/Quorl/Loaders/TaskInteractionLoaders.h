// The loader of the task commands that stand in a task's parts: description,
// hint and kind, status marks, successful execute time, assertions,
// dependencies on other tasks and the iterations over the tasks one task
// depends on or is needed for. A command without a Task expression acts on
// the task whose part is being read, and only in the parts it allows.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::Loaders {

struct THintAttributes {
    Xml::PXmlAttribute Expression, Condition;
};
struct TSetExecuteTimeAttributes {
    Xml::PXmlAttribute Task, Expression, Condition;
};
struct TDescriptionAttributes {
    Xml::PXmlAttribute Expression, Condition;
};
struct TTaskMarkAttributes {
    Xml::PXmlAttribute Condition, Task, Success;
};
struct TTaskIterateDependOnTasksAttributes {
    Xml::PXmlAttribute Condition, Task, DependsOnTask;
};
struct TAddDependencyAttributes {
    Xml::PXmlAttribute Task, IgnoreFailure, DelayFinalization, InstanceObject, Result, ResultType, TaskInfo, Condition;
};
struct TTaskKindAttributes {
    Xml::PXmlAttribute Expression, Condition;
};
struct TGenericTaskMarkAttributes {
    Xml::PXmlAttribute Condition, Task;
};
struct TTaskAssertAttributes {
    Xml::PXmlAttribute Condition, Expression, FailMessage, FailTarget;
};
struct TTaskIterateNeededForTasksAttributes {
    Xml::PXmlAttribute Condition, Task, NeededForTask;
};

class TTaskInteractionsProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TTaskInteractionsProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void DescriptionStart(Xml::TElementContext& Context);
    void SuccessfulExecuteTimeStart(Xml::TElementContext& Context);
    void HintStart(Xml::TElementContext& Context);
    void KindStart(Xml::TElementContext& Context);
    void GenericMarkStart(Xml::TElementContext& Context);
    void MarkStart(Xml::TElementContext& Context);
    void AssertStart(Xml::TElementContext& Context);
    void IterateDependOnTasksStart(Xml::TElementContext& Context);
    void IterateNeededForTasksStart(Xml::TElementContext& Context);
    void IterateEnd(Xml::TElementContext& Context);
    void AddDependencyStart(Xml::TElementContext& Context);
    void IterateStart(Xml::TElementContext& Context, Xml::PXmlAttribute ConditionAttribute, Xml::PXmlAttribute TaskAttribute,
                      Xml::PXmlAttribute LocalAttribute, TTaskEnumerateKind Kind);
    PRegistrationBaseRecord TaskTypeID();
    // Description, Hint and Kind: TItem sets Expression on the task whose
    // Init part is read.
    template <class TItem>
    void InitPartSetterStart(Xml::TElementContext& Context, Xml::PXmlAttribute Expression, Xml::PXmlAttribute Condition,
                             TBoxedValueKind Kind);
    // Adds TOnExpression for the task of TaskVP or, without it, TOnCurrent
    // for the task whose part is read; each takes Argument as well.
    template <class TOnExpression, class TOnCurrent, class TArgument>
    void AddTaskCommand(Xml::TElementContext& Context, Xml::PXmlAttribute Condition, const IPtr<IValueProvider>& TaskVP,
                        const TArgument& Argument);

    THintAttributes FHintAttributes{};
    TSetExecuteTimeAttributes FSetExecuteTimeAttributes{};
    TDescriptionAttributes FDescriptionAttributes{};
    TTaskMarkAttributes FTaskMarkAttributes{};
    TTaskIterateDependOnTasksAttributes FTaskIterateDependOnTasksAttributes{};
    TAddDependencyAttributes FAddDependencyAttributes{};
    TTaskKindAttributes FTaskKindAttributes{};
    TGenericTaskMarkAttributes FGenericTaskMarkAttributes{};
    TTaskAssertAttributes FTaskAssertAttributes{};
    TTaskIterateNeededForTasksAttributes FTaskIterateNeededForTasksAttributes{};
};

}  // namespace Quorl::Loaders
