// The TryFinally, TryExcept, Breakpoint and Raise loaders: their grammar on
// the shared processing sub-state and the start and end handlers that build
// the exception-handling items.
#include "Quorl/Loaders/ExceptionBlockLoaders.h"

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using ProcessItems::TTryExceptProcessItem;
using ProcessItems::TTryFinallyProcessItem;

namespace {

constexpr UnicodeStringView kNamespace = u"urn:schemas-qel-quorling";
const TRaiseErrorTypes RequiredAttribute{reNotFound, reConvert, reUnexpected};
const TRaiseErrorTypes OptionalAttribute{reConvert, reUnexpected};

TXmlAttributeList NoAttributes(TXMLStateHandler& H)
{
    TXmlAttributeList list;
    H.InitAttributeList(list);
    H.FinalizeAttributeList(list);
    return list;
}

}  // namespace

// ---- TryFinally ------------------------------------------------------------------------

void TTryFinallyProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TTryFinallyProcessItemXMLLoader;
    PXMLState to = Sub.RecExit, blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList none = NoAttributes(H);
    H.ElementTransition(kNamespace, u"TryFinally", none, Sub.RecEntry, to, blockIn, blockOut,
                        TElementEvent::Of<&Self::TryFinallyStart>(this), TElementEvent::Of<&Self::TryFinallyEnd>(this), {});
    PXMLState afterTry = nullptr, in = nullptr, out = nullptr;
    none = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Try", none, blockIn, afterTry, in, out, TElementEvent::Of<&Self::TryStart>(this),
                        TElementEvent::Of<&Self::LeaveList>(this), {opCreateToState, opSingleIntermediate});
    H.SubStateTransition(in, out, Sub, {sopOptional});
    none = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Finally", none, afterTry, blockOut, in, out,
                        TElementEvent::Of<&Self::FinallyStart>(this), TElementEvent::Of<&Self::LeaveList>(this),
                        {opSingleIntermediate});
    H.SubStateTransition(in, out, Sub, {sopOptional});
}

void TTryFinallyProcessItemXMLLoader::TryFinallyStart(TElementContext& Context)
{
    EnterBackup(FProcessItem, false);
    auto* item = new TTryFinallyProcessItem(FProcessBlockControl->GetProcessFlowControl());
    FProcessItem = item;
    AddProcessItem(Context, nullptr, item, GetStackInfo(Context));
}

void TTryFinallyProcessItemXMLLoader::TryFinallyEnd(TElementContext&) { LeaveBackup(FProcessItem); }

void TTryFinallyProcessItemXMLLoader::TryStart(TElementContext&)
{
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->TryProcessItems());
}

void TTryFinallyProcessItemXMLLoader::FinallyStart(TElementContext&)
{
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->FinallyProcessItems());
}

void TTryFinallyProcessItemXMLLoader::LeaveList(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

// ---- TryExcept -------------------------------------------------------------------------

TTryExceptProcessItemXMLLoader::TOnAttributes::TOnAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    H.InitAttributeList(AttribList);
    Identifier = H.AddAttribute(AttribList, u"Identifier");
    ClassType = H.AddAttribute(AttribList, u"ClassType");
    H.FinalizeAttributeList(AttribList);
}

void TTryExceptProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TTryExceptProcessItemXMLLoader;
    PXMLState to = Sub.RecExit, blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList list = NoAttributes(H);
    H.ElementTransition(kNamespace, u"TryExcept", list, Sub.RecEntry, to, blockIn, blockOut,
                        TElementEvent::Of<&Self::TryExceptStart>(this), TElementEvent::Of<&Self::TryExceptEnd>(this), {});
    PXMLState afterTry = nullptr, in = nullptr, out = nullptr;
    list = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Try", list, blockIn, afterTry, in, out, TElementEvent::Of<&Self::TryStart>(this),
                        TElementEvent::Of<&Self::TryEnd>(this), {opCreateToState, opSingleIntermediate});
    H.SubStateTransition(in, out, Sub, {sopOptional});
    PXMLState exceptIn = nullptr, exceptOut = nullptr;
    list = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Except", list, afterTry, blockOut, exceptIn, exceptOut, {}, {}, {});

    FOnAttributes = TOnAttributes(H, list);
    PXMLState afterOn = nullptr;
    H.ElementTransition(kNamespace, u"On", list, exceptIn, afterOn, in, out, TElementEvent::Of<&Self::OnStart>(this),
                        TElementEvent::Of<&Self::HandlerEnd>(this),
                        {opOptional, opRepeating, opSingleIntermediate, opCreateToState});
    H.SubStateTransition(in, out, Sub, {sopOptional});
    list = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Otherwise", list, afterOn, exceptOut, in, out,
                        TElementEvent::Of<&Self::OtherwiseStart>(this), TElementEvent::Of<&Self::HandlerEnd>(this),
                        {opOptional, opSingleIntermediate});
    H.SubStateTransition(in, out, Sub, {sopOptional});
}

void TTryExceptProcessItemXMLLoader::TryExceptStart(TElementContext& Context)
{
    EnterBackup(FProcessItem, false);
    auto* item = new TTryExceptProcessItem(FProcessBlockControl->GetProcessFlowControl());
    FProcessItem = item;
    AddProcessItem(Context, nullptr, item, GetStackInfo(Context));
}

void TTryExceptProcessItemXMLLoader::TryExceptEnd(TElementContext&) { LeaveBackup(FProcessItem); }

void TTryExceptProcessItemXMLLoader::TryStart(TElementContext&)
{
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->TryProcessItems());
}

void TTryExceptProcessItemXMLLoader::TryEnd(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

void TTryExceptProcessItemXMLLoader::OnStart(TElementContext& Context)
{
    FProcessBlockControl->EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    UnicodeString identifier;
    UnicodeString classType;
    Context.AttributeValue(FOnAttributes.Identifier, identifier, RequiredAttribute);
    Context.AttributeValue(FOnAttributes.ClassType, classType, RequiredAttribute);
    IdentReg::PClassRecord qualifier = FProcessBlockControl->GetIdentifierRegister()->GetClassQualifier(classType);
    PPResultCache exceptionObject = FProcessBlockControl->AddTempVariableLocal(identifier, IdentReg::Base(qualifier));
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->CreateOnBlock(exceptionObject, qualifier->RecValue));
}

void TTryExceptProcessItemXMLLoader::OtherwiseStart(TElementContext&)
{
    FProcessBlockControl->EnterPrivateItemsScope({spiIdentifierRegister});
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->OtherwiseProcessItems());
}

void TTryExceptProcessItemXMLLoader::HandlerEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

// ---- Breakpoint ------------------------------------------------------------------------

TBreakpointProcessItemXMLLoader::TBreakpointAttributes::TBreakpointAttributes(TXMLStateHandler& H,
                                                                              TXmlAttributeList& AttribList)
{
    H.InitAttributeList(AttribList);
    Condition = H.AddAttribute(AttribList, u"Condition");
    H.FinalizeAttributeList(AttribList);
}

void TBreakpointProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    TXmlAttributeList list;
    FBreakpointAttributes = TBreakpointAttributes(H, list);
    PXMLState to = Sub.RecExit, in = nullptr, out = nullptr;
    H.ElementTransition(kNamespace, u"Breakpoint", list, Sub.RecEntry, to, in, out,
                        TElementEvent::Of<&TBreakpointProcessItemXMLLoader::BreakpointStart>(this), {},
                        {opSingleIntermediate});
}

void TBreakpointProcessItemXMLLoader::BreakpointStart(TElementContext& Context)
{
    AddProcessItem(Context, FBreakpointAttributes.Condition, new ProcessItems::TBreakpointProcessItem,
                   GetStackInfo(Context));
}

// ---- Raise -----------------------------------------------------------------------------

TRaiseProcessItemXMLLoader::TRaiseAttributes::TRaiseAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    H.InitAttributeList(AttribList);
    Condition = H.AddAttribute(AttribList, u"Condition");
    Expression = H.AddAttribute(AttribList, u"Expression");
    H.FinalizeAttributeList(AttribList);
}

void TRaiseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    TXmlAttributeList list;
    FRaiseAttributes = TRaiseAttributes(H, list);
    PXMLState to = Sub.RecExit, in = nullptr, out = nullptr;
    H.ElementTransition(kNamespace, u"Raise", list, Sub.RecEntry, to, in, out,
                        TElementEvent::Of<&TRaiseProcessItemXMLLoader::RaiseStart>(this), {}, {opSingleIntermediate});
}

void TRaiseProcessItemXMLLoader::RaiseStart(TElementContext& Context)
{
    UnicodeString expression;
    TBaseProcessItem* item;
    if (Context.AttributeValue(FRaiseAttributes.Expression, expression, OptionalAttribute) == TAttributeReturnValue::arOk) {
        item = new ProcessItems::TRaiseProcessItem(FProcessBlockControl->GetValueProvider(expression, Utils::bxObject));
    } else {
        IProcessFlowControl* flowControl = FProcessBlockControl->GetProcessFlowControl();
        bool allowed = false;
        if (flowControl) flowControl->FlowControlAllowed(fcReRaiseException, allowed);
        if (!allowed) Rtl::Raise<EXmlLoader>(SReraisingNotAllowed);
        item = new ProcessItems::TFlowControlProcessItem(flowControl, fcReRaiseException);
    }
    AddProcessItem(Context, FRaiseAttributes.Condition, item, GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
