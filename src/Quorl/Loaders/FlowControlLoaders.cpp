// Start handlers of Break, Continue, Exit and ExitOnAbortRequest, with the
// load-time checks of where each may stand.
#include "Quorl/Loaders/FlowControlLoaders.h"

#include "Quorl/Exceptions.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

namespace {

// A list with one attribute, "Condition".
Xml::PXmlAttribute ConditionOnly(TXMLStateHandler& H, Xml::TXmlAttributeList& Attributes)
{
    // The list is opened, filled and closed here, so the caller can pass it straight to
    // DeclareCommand. The returned handle is the one its start handler later gives to
    // AddProcessItem.
    H.InitAttributeList(Attributes);
    Xml::PXmlAttribute condition = H.AddAttribute(Attributes, u"Condition");
    H.FinalizeAttributeList(Attributes);
    return condition;
}

// The flow control where the command stands, after checking that it takes Request.
IProcessFlowControl* AllowedFlowControl(IProcessBlockControl& Control, TFlowControl Request,
                                        std::u16string_view Refusal)
{
    // The control that answers the question is also the one returned, so the new item acts on the
    // same place that accepted the request.
    IProcessFlowControl* flowControl = Control.GetProcessFlowControl();
    // Starts as false, so a flow control that leaves the out parameter untouched counts as a
    // refusal.
    bool allowed = false;
    flowControl->FlowControlAllowed(Request, allowed);
    if (!allowed) Rtl::Raise<EXmlLoader>(Refusal);
    return flowControl;
}

}  // namespace

// The list must already be initialised by the caller. Members are initialised in the order the
// struct declares them, so Condition is added before Result; the list is closed only after both.
TExitAttributes::TExitAttributes(TXMLStateHandler& H, Xml::TXmlAttributeList& L)
    : Condition(H.AddAttribute(L, u"Condition")), Result(H.AddAttribute(L, u"Result"))
{
    H.FinalizeAttributeList(L);
}

// ---- Break and Continue ------------------------------------------------------------------

void TBreakProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    // Has to run before DeclareCommand, which receives the list filled here.
    FBreakAttributes.Condition = ConditionOnly(H, attributes);
    DeclareCommand(H, Sub, u"Break",
                   u"Leaves the innermost loop or iteration. Reporter.IterateTarget takes none of its own: inside "
                   u"it the loop around it is left, which ends the walk too, and outside a loop Break is refused "
                   u"when the program loads (\"Break not allowed here\").",
                   attributes, TElementEvent::Of<&TBreakProcessItemXMLLoader::BreakStart>(this));
}

void TBreakProcessItemXMLLoader::BreakStart(TElementContext& Context)
{
    // The check comes before the item is created, so a refused Break raises without adding
    // anything to the block.
    IProcessFlowControl* flowControl = AllowedFlowControl(*ProcessBlockControl(), fcBreak, SBreakNotAllowedHere);
    // The item carries the flow control found while loading together with the request it was
    // accepted for; the two belong together, because acceptance was asked for fcBreak alone.
    AddProcessItem(Context, FBreakAttributes.Condition, new TFlowControlProcessItem(flowControl, fcBreak),
                   GetStackInfo(Context));
}

void TContinueProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    FContinueAttributes.Condition = ConditionOnly(H, attributes);
    DeclareCommand(H, Sub, u"Continue", u"Goes on with the next pass of the innermost loop or iteration; inside "
                   u"Reporter.IterateTarget, which takes none of its own, that ends the walk and goes on with the "
                   u"loop around it.", attributes,
                   TElementEvent::Of<&TContinueProcessItemXMLLoader::ContinueStart>(this));
}

void TContinueProcessItemXMLLoader::ContinueStart(TElementContext& Context)
{
    // Continue is asked for under its own request, so the answer for Break at the same place says
    // nothing about this one.
    IProcessFlowControl* flowControl = AllowedFlowControl(*ProcessBlockControl(), fcContinue, SContinueNotAllowedHere);
    AddProcessItem(Context, FContinueAttributes.Condition, new TFlowControlProcessItem(flowControl, fcContinue),
                   GetStackInfo(Context));
}

// ---- Exit ----------------------------------------------------------------------------------

void TExitProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    // Needed here because the TExitAttributes constructor only adds to the list and finalizes it.
    H.InitAttributeList(attributes);
    // Replaces the null handles of the default-constructed member with the declared ones, which
    // ExitStart reads.
    FExitAttributes = TExitAttributes(H, attributes);
    DeclareCommand(H, Sub, u"Exit",
                   u"Leaves the routine, task phase or program block; in a function, Result gives its value.",
                   attributes, TElementEvent::Of<&TExitProcessItemXMLLoader::ExitStart>(this));
}

// Builds one of two items: without a Result a plain fcExit request, with one an item that also
// holds the assignment to the function's result. For example, Exit with only a Condition takes the
// first path, and Exit with a Result where GetResultRC gives no place is refused while loading.
void TExitProcessItemXMLLoader::ExitStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    // Asked first, so an Exit in a forbidden place is reported as that, even when its Result would
    // be refused too.
    IProcessFlowControl* flowControl = AllowedFlowControl(control, fcExit, SExitNotAllowedHere);
    PRegistrationBaseRecord resultType = nullptr;
    // Fills resultType as well as returning the place, so it must come before GetVType and
    // GetPlaceType, which both depend on that type.
    const PPResultCache result = control.GetResultRC(resultType);
    const TBoxedValueKind kind = control.GetVType(resultType);
    // The attribute is read with the kind of the function's own result, so the value is prepared
    // for the place it will be stored in.
    const IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, FExitAttributes.Result, kind, Optional);
    if (!value) {
        AddProcessItem(Context, FExitAttributes.Condition, new TFlowControlProcessItem(flowControl, fcExit),
                       GetStackInfo(Context));
        return;
    }
    // Tested only once a Result was given: a missing result place is no error for a plain Exit.
    if (!result) Rtl::Raise<EXmlLoader>(SExitWithResultNotAllowedHere);
    // The store and the exit form one item under one Condition, so they cannot be separated by a
    // condition that changes between two items.
    AddProcessItem(Context, FExitAttributes.Condition,
                   new TExitWithResultProcessItem(
                       flowControl, AssignmentStep(control.GetIdentifierRegister()->GetPlaceType(resultType), result, value,
                                                   {Utils::sOk})),
                   GetStackInfo(Context));
}

// ---- ExitOnAbortRequest ----------------------------------------------------------------------

TExitOnAbortRequestProcessItemXMLLoader::TExitOnAbortRequestProcessItemXMLLoader(
    IProcessingStateControl* ProcessingStateControl)
    : FProcessingStateControl(ProcessingStateControl)
{
}

void TExitOnAbortRequestProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    FExitOnAbortRequestAttributes.Condition = ConditionOnly(H, attributes);
    DeclareCommand(H, Sub, u"ExitOnAbortRequest",
                   u"Exits as Exit does when the user asked the run to stop.",
                   attributes,
                   TElementEvent::Of<&TExitOnAbortRequestProcessItemXMLLoader::ExitOnAbortRequestStart>(this));
}

// Only the place is checked while loading. Whether an abort was requested is left to the item,
// which gets the state control for that purpose.
void TExitOnAbortRequestProcessItemXMLLoader::ExitOnAbortRequestStart(TElementContext& Context)
{
    // There is no request of its own for this command: it asks for fcExit and is refused with the
    // same message as Exit, so it may stand exactly where Exit may.
    IProcessFlowControl* flowControl = AllowedFlowControl(*ProcessBlockControl(), fcExit, SExitNotAllowedHere);
    AddProcessItem(Context, FExitOnAbortRequestAttributes.Condition,
                   new TExitOnAbortRequestProcessItem(flowControl, IPtr<IProcessingStateControl>(FProcessingStateControl)),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
