// The TryFinally, TryExcept, Breakpoint and Raise loaders: their grammar on
// the shared processing sub-state and the start and end handlers that build
// the exception-handling items.
#include "Quorl/Loaders/ExceptionBlockLoaders.h"

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"

namespace Quorl::Loaders {

using namespace Xml;
using ProcessItems::TTryExceptProcessItem;
using ProcessItems::TTryFinallyProcessItem;

namespace {

// The Try part that opens TryFinally and TryExcept: from the block's content
// to the state after it, which it creates.
void DeclareTryPart(TXMLStateHandler& H, TSubStateRecord& Sub, PXMLState BlockIn, PXMLState& AfterTry,
                    TElementEvent Start, TElementEvent End)
{
    // Shared by both blocks, which differ only in their handlers. AfterTry is an output:
    // opCreateToState makes the transition create that state, and the caller declares Finally or
    // Except from there.
    TXmlAttributeList none = NoAttributes(H);
    PXMLState in = nullptr, out = nullptr;
    H.ElementTransition(QuorlingNamespace, u"Try", none, BlockIn, AfterTry, in, out, Start, End,
                        {opCreateToState, opSingleIntermediate}, nullptr, u"Holds the protected commands.");
    // The body is optional, so an empty Try is accepted.
    H.SubStateTransition(in, out, Sub, {sopOptional});
}

}  // namespace

// ---- TryFinally ------------------------------------------------------------------------

void TTryFinallyProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TTryFinallyProcessItemXMLLoader;
    PXMLState blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList none = NoAttributes(H);
    // Passes no options because the content is not a plain body but the fixed sequence Try,
    // Finally. The two states received here are its beginning and end.
    DeclareCommand(H, Sub, u"TryFinally",
                   u"Runs the commands of Try, then those of Finally whatever happened in Try.",
                   none, TElementEvent::Of<&Self::TryFinallyStart>(this),
                   TElementEvent::Of<&Self::TryFinallyEnd>(this), blockIn, blockOut, {});
    PXMLState afterTry = nullptr, in = nullptr, out = nullptr;
    DeclareTryPart(H, Sub, blockIn, afterTry, TElementEvent::Of<&Self::TryStart>(this),
                   TElementEvent::Of<&Self::LeaveList>(this));
    // The list has to be built anew, because the transition of TryFinally has taken the head of
    // the first one.
    none = NoAttributes(H);
    // Leads from the state after Try to the end of the block and is not optional, so a TryFinally
    // without Finally is rejected by the grammar.
    H.ElementTransition(QuorlingNamespace, u"Finally", none, afterTry, blockOut, in, out,
                        TElementEvent::Of<&Self::FinallyStart>(this), TElementEvent::Of<&Self::LeaveList>(this),
                        {opSingleIntermediate}, nullptr,
                        u"Holds commands that run after Try, also when it raised, exited or broke off.");
    H.SubStateTransition(in, out, Sub, {sopOptional});
}

void TTryFinallyProcessItemXMLLoader::TryFinallyStart(TElementContext& Context)
{
    // Try and Finally can hold further TryFinally blocks, which set FProcessItem themselves. The
    // backup brings the outer item back when an inner block ends, so that the outer Finally fills
    // the list of its own item and not that of the inner one.
    EnterBackup(FProcessItem, false);
    auto* item = new TTryFinallyProcessItem(FProcessBlockControl->GetProcessFlowControl());
    FProcessItem = item;
    // The condition is nullptr since the element declares no attributes.
    AddProcessItem(Context, nullptr, item, GetStackInfo(Context));
}

void TTryFinallyProcessItemXMLLoader::TryFinallyEnd(TElementContext&) { LeaveBackup(FProcessItem); }

void TTryFinallyProcessItemXMLLoader::TryStart(TElementContext&)
{
    // Commands read from here on go to the item's Try list, until LeaveList ends the scope.
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->TryProcessItems());
}

void TTryFinallyProcessItemXMLLoader::FinallyStart(TElementContext&)
{
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->FinallyProcessItems());
}

// Ends both Try and Finally: each start handler enters exactly one target scope and nothing else.
void TTryFinallyProcessItemXMLLoader::LeaveList(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

// ---- TryExcept -------------------------------------------------------------------------

TTryExceptProcessItemXMLLoader::TOnAttributes::TOnAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    // Writes the handles into the fields of this record and fills AttribList for the declaration
    // that follows. The caller may copy the record afterwards, as only the handle values count.
    DeclareAttributeList(H, AttribList, {{&Identifier, u"Identifier"}, {&ClassType, u"ClassType"}});
}

void TTryExceptProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TTryExceptProcessItemXMLLoader;
    PXMLState blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList list = NoAttributes(H);
    DeclareCommand(H, Sub, u"TryExcept",
                   u"Runs the commands of Try; an exception they raise goes to the handlers of Except.",
                   list, TElementEvent::Of<&Self::TryExceptStart>(this),
                   TElementEvent::Of<&Self::TryExceptEnd>(this), blockIn, blockOut, {});
    PXMLState afterTry = nullptr;
    DeclareTryPart(H, Sub, blockIn, afterTry, TElementEvent::Of<&Self::TryStart>(this),
                   TElementEvent::Of<&Self::TryEnd>(this));
    PXMLState exceptIn = nullptr, exceptOut = nullptr;
    list = NoAttributes(H);
    // Needs no handlers of its own, because commands cannot stand directly in Except. Each On and
    // Otherwise enters its own target list.
    H.ElementTransition(QuorlingNamespace, u"Except", list, afterTry, blockOut, exceptIn, exceptOut, {}, {}, {},
                        nullptr, u"Holds the handlers: On elements by exception class, then Otherwise.");
    // Has to come before DeclareBranches, which takes the list filled here.
    FOnAttributes = TOnAttributes(H, list);
    // On may be repeated or left out and Otherwise is optional, so even an empty Except is valid.
    // Otherwise can only stand last. Both share HandlerEnd.
    DeclareBranches(H, Sub, exceptIn, exceptOut, u"On",
                    u"Handles an exception of ClassType or a class derived from it, named Identifier inside.", list,
                    TElementEvent::Of<&Self::OnStart>(this), u"Handles an exception that no On handled.",
                    TElementEvent::Of<&Self::OtherwiseStart>(this), TElementEvent::Of<&Self::HandlerEnd>(this));
}

void TTryExceptProcessItemXMLLoader::TryExceptStart(TElementContext& Context)
{
    // As with TryFinally, an inner TryExcept replaces FProcessItem for a time. After it ends, the
    // On handlers of the outer block must find their own item again.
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

// Only the target list is left here: Try has no private scope, unlike the handlers of Except,
// which end in HandlerEnd.
void TTryExceptProcessItemXMLLoader::TryEnd(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

void TTryExceptProcessItemXMLLoader::OnStart(TElementContext& Context)
{
    // Entered before the exception variable is added, so that its name is known in this handler
    // only. Two On elements can therefore use the same Identifier with different classes.
    FProcessBlockControl->EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    UnicodeString identifier;
    UnicodeString classType;
    Context.AttributeValue(FOnAttributes.Identifier, identifier, Required);
    Context.AttributeValue(FOnAttributes.ClassType, classType, Required);
    // The class is resolved before the variable exists, so Identifier cannot influence how
    // ClassType is read.
    IdentReg::PClassRecord qualifier = FProcessBlockControl->GetIdentifierRegister()->GetClassQualifier(classType);
    // The variable is typed with the class of this handler, which lets the commands inside use the
    // members of that class. Its cache is handed to the On block as the place for the exception
    // object.
    PPResultCache exceptionObject = FProcessBlockControl->AddTempVariableLocal(identifier, IdentReg::Base(qualifier));
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->CreateOnBlock(exceptionObject, qualifier->RecValue));
}

void TTryExceptProcessItemXMLLoader::OtherwiseStart(TElementContext&)
{
    // Opens no scope for temporary variables as OnStart does, since Otherwise declares no variable
    // for the exception.
    FProcessBlockControl->EnterPrivateItemsScope({spiIdentifierRegister});
    FProcessBlockControl->EnterProcessItemTargetScope(&FProcessItem->OtherwiseProcessItems());
}

void TTryExceptProcessItemXMLLoader::HandlerEnd(TElementContext&)
{
    // Leaves the scopes in the reverse order of OnStart and OtherwiseStart. Both enter one private
    // scope and one target scope, so the same handler suits them.
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

// ---- Breakpoint ------------------------------------------------------------------------

TBreakpointProcessItemXMLLoader::TBreakpointAttributes::TBreakpointAttributes(TXMLStateHandler& H,
                                                                              TXmlAttributeList& AttribList)
{
    DeclareAttributeList(H, AttribList, {{&Condition, u"Condition"}});
}

void TBreakpointProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    TXmlAttributeList list;
    // Fills the list as a side effect, so it must run before DeclareCommand uses the list.
    FBreakpointAttributes = TBreakpointAttributes(H, list);
    DeclareCommand(H, Sub, u"Breakpoint",
                   u"Stops under a debugger; without one raises an EExternalException that scripts can catch.",
                   list,
                   TElementEvent::Of<&TBreakpointProcessItemXMLLoader::BreakpointStart>(this));
}

void TBreakpointProcessItemXMLLoader::BreakpointStart(TElementContext& Context)
{
    // The condition is passed as an attribute handle, so AddProcessItem deals with it and the item
    // itself knows nothing of it.
    AddProcessItem(Context, FBreakpointAttributes.Condition, new ProcessItems::TBreakpointProcessItem,
                   GetStackInfo(Context));
}

// ---- Raise -----------------------------------------------------------------------------

TRaiseProcessItemXMLLoader::TRaiseAttributes::TRaiseAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    DeclareAttributeList(H, AttribList, {{&Condition, u"Condition"}, {&Expression, u"Expression"}});
}

void TRaiseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    TXmlAttributeList list;
    FRaiseAttributes = TRaiseAttributes(H, list);
    DeclareCommand(H, Sub, u"Raise",
                   u"Raises the exception object of Expression, or without it raises the handled exception again.",
                   list, TElementEvent::Of<&TRaiseProcessItemXMLLoader::RaiseStart>(this));
}

// Chooses between two items at load time, by whether Expression is given. Condition then applies
// to either of them in the same way.
void TRaiseProcessItemXMLLoader::RaiseStart(TElementContext& Context)
{
    UnicodeString expression;
    TBaseProcessItem* item;
    if (Context.AttributeValue(FRaiseAttributes.Expression, expression, Optional) == TAttributeReturnValue::arOk) {
        // The expression is requested as an object, since a plain value cannot be raised. If
        // compiling it raises, no item has been created yet.
        item = new ProcessItems::TRaiseProcessItem(FProcessBlockControl->GetValueProvider(expression, Utils::bxObject));
    } else {
        IProcessFlowControl* flowControl = FProcessBlockControl->GetProcessFlowControl();
        // Starts as false, so a missing flow control or one that gives no answer counts as a
        // refusal.
        bool allowed = false;
        if (flowControl) flowControl->FlowControlAllowed(fcReRaiseException, allowed);
        // A Raise without Expression in a place where the flow control does not allow it thus
        // fails while the script is loaded, not when the command runs.
        if (!allowed) Rtl::Raise<EXmlLoader>(SReraisingNotAllowed);
        item = new ProcessItems::TReRaiseProcessItem(flowControl);
    }
    AddProcessItem(Context, FRaiseAttributes.Condition, item, GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
