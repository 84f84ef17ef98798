// Start handlers of Break, Continue, Exit and ExitOnAbortRequest, with the
// load-time checks of where each may stand.
#include "Quorl/Loaders/FlowControlLoaders.h"

#include "CodeEval/ValueProviderClasses.h"
#include "Quorl/Exceptions.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using CodeEval::TVariableAssignmentProcessItemObject;
using Xml::PXMLState;
using Xml::TElementContext;
using Xml::TElementEvent;
using Xml::TXMLStateHandler;

namespace {

constexpr Rtl::UnicodeStringView CoreNamespace = u"urn:schemas-qel-quorling";
const Xml::TRaiseErrorTypes Optional{Xml::reConvert, Xml::reUnexpected};

// Declares an empty command element with only a start handler.
void DeclareCommand(TXMLStateHandler& H, Xml::TSubStateRecord& Sub, Rtl::UnicodeStringView Name,
                    Xml::TXmlAttributeList& Attributes, TElementEvent Start)
{
    PXMLState to = Sub.RecExit, in = nullptr, out = nullptr;
    H.ElementTransition(CoreNamespace, Name, Attributes, Sub.RecEntry, to, in, out, Start, {},
                        {Xml::opSingleIntermediate});
}

// A list with one attribute, "Condition".
Xml::PXmlAttribute ConditionOnly(TXMLStateHandler& H, Xml::TXmlAttributeList& Attributes)
{
    H.InitAttributeList(Attributes);
    Xml::PXmlAttribute condition = H.AddAttribute(Attributes, u"Condition");
    H.FinalizeAttributeList(Attributes);
    return condition;
}

// The flow control where the command stands, after checking that it takes Request.
IProcessFlowControl* AllowedFlowControl(IProcessBlockControl& Control, TFlowControl Request,
                                        std::u16string_view Refusal)
{
    IProcessFlowControl* flowControl = Control.GetProcessFlowControl();
    bool allowed = false;
    flowControl->FlowControlAllowed(Request, allowed);
    if (!allowed) Rtl::Raise<EXmlLoader>(Refusal);
    return flowControl;
}

// The step that stores Value into Variable in the variable's kind.
IPtr<IProcessItem> ResultAssignment(TBoxedValueKind Kind, PPResultCache Variable, const IPtr<IValueProvider>& Value)
{
    using T = TVariableAssignmentProcessItemObject;
    const Utils::TProviderResults ok{Utils::sOk};
    switch (Kind) {
        case Utils::bxBoolean: return IPtr<IProcessItem>(new T::TBooleanAssignment(Variable, Value, ok));
        case Utils::bxUInt32: return IPtr<IProcessItem>(new T::TUInt32Assignment(Variable, Value, ok));
        case Utils::bxUInt64: return IPtr<IProcessItem>(new T::TUInt64Assignment(Variable, Value, ok));
        case Utils::bxInt32: return IPtr<IProcessItem>(new T::TInt32Assignment(Variable, Value, ok));
        case Utils::bxInt64: return IPtr<IProcessItem>(new T::TInt64Assignment(Variable, Value, ok));
        case Utils::bxCurrency: return IPtr<IProcessItem>(new T::TCurrencyAssignment(Variable, Value, ok));
        case Utils::bxExtended: return IPtr<IProcessItem>(new T::TExtendedAssignment(Variable, Value, ok));
        case Utils::bxAnsiChar: return IPtr<IProcessItem>(new T::TAnsiCharAssignment(Variable, Value, ok));
        case Utils::bxWideChar: return IPtr<IProcessItem>(new T::TWideCharAssignment(Variable, Value, ok));
        case Utils::bxAnsiString: return IPtr<IProcessItem>(new T::TAnsiStringAssignment(Variable, Value, ok));
        case Utils::bxUnicodeString: return IPtr<IProcessItem>(new T::TUnicodeStringAssignment(Variable, Value, ok));
        case Utils::bxObject: return IPtr<IProcessItem>(new T::TObjectAssignment(Variable, Value, ok));
        case Utils::bxInterface: return IPtr<IProcessItem>(new T::TInterfaceAssignment(Variable, Value, ok));
        default: return IPtr<IProcessItem>(new T::TVarTypeAssignment(Variable, Value, ok));
    }
}

}  // namespace

TExitAttributes::TExitAttributes(TXMLStateHandler& H, Xml::TXmlAttributeList& L)
    : Condition(H.AddAttribute(L, u"Condition")), Result(H.AddAttribute(L, u"Result"))
{
    H.FinalizeAttributeList(L);
}

// ---- Break and Continue ------------------------------------------------------------------

void TBreakProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    FBreakAttributes.Condition = ConditionOnly(H, attributes);
    DeclareCommand(H, Sub, u"Break", attributes, TElementEvent::Of<&TBreakProcessItemXMLLoader::BreakStart>(this));
}

void TBreakProcessItemXMLLoader::BreakStart(TElementContext& Context)
{
    IProcessFlowControl* flowControl = AllowedFlowControl(*ProcessBlockControl(), fcBreak, SBreakNotAllowedHere);
    AddProcessItem(Context, FBreakAttributes.Condition, new TFlowControlProcessItem(flowControl, fcBreak),
                   GetStackInfo(Context));
}

void TContinueProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    FContinueAttributes.Condition = ConditionOnly(H, attributes);
    DeclareCommand(H, Sub, u"Continue", attributes,
                   TElementEvent::Of<&TContinueProcessItemXMLLoader::ContinueStart>(this));
}

void TContinueProcessItemXMLLoader::ContinueStart(TElementContext& Context)
{
    IProcessFlowControl* flowControl = AllowedFlowControl(*ProcessBlockControl(), fcContinue, SContinueNotAllowedHere);
    AddProcessItem(Context, FContinueAttributes.Condition, new TFlowControlProcessItem(flowControl, fcContinue),
                   GetStackInfo(Context));
}

// ---- Exit ----------------------------------------------------------------------------------

void TExitProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    H.InitAttributeList(attributes);
    FExitAttributes = TExitAttributes(H, attributes);
    DeclareCommand(H, Sub, u"Exit", attributes, TElementEvent::Of<&TExitProcessItemXMLLoader::ExitStart>(this));
}

void TExitProcessItemXMLLoader::ExitStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    IProcessFlowControl* flowControl = AllowedFlowControl(control, fcExit, SExitNotAllowedHere);
    PRegistrationBaseRecord resultType = nullptr;
    const PPResultCache result = control.GetResultRC(resultType);
    const TBoxedValueKind kind = control.GetVType(resultType);
    const IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, FExitAttributes.Result, kind, Optional);
    if (!value) {
        AddProcessItem(Context, FExitAttributes.Condition, new TFlowControlProcessItem(flowControl, fcExit),
                       GetStackInfo(Context));
        return;
    }
    if (!result) Rtl::Raise<EXmlLoader>(SExitWithResultNotAllowedHere);
    AddProcessItem(Context, FExitAttributes.Condition,
                   new TExitWithResultProcessItem(flowControl, ResultAssignment(kind, result, value)),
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
    DeclareCommand(H, Sub, u"ExitOnAbortRequest", attributes,
                   TElementEvent::Of<&TExitOnAbortRequestProcessItemXMLLoader::ExitOnAbortRequestStart>(this));
}

void TExitOnAbortRequestProcessItemXMLLoader::ExitOnAbortRequestStart(TElementContext& Context)
{
    IProcessFlowControl* flowControl = AllowedFlowControl(*ProcessBlockControl(), fcExit, SExitNotAllowedHere);
    AddProcessItem(Context, FExitOnAbortRequestAttributes.Condition,
                   new TExitOnAbortRequestProcessItem(flowControl, IPtr<IProcessingStateControl>(FProcessingStateControl)),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
