// Start handlers of Pause, Free and CreateDirectoryChangeObject: each reads
// its attributes, builds its item and adds it with the optional Condition.
#include "Quorl/Loaders/PauseLoaders.h"

#include "Quorl/Exceptions.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/Loaders/PauseLoadersCnst.h"
#include "Quorl/ProcessItems/ObjectProcessItems.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using Quorl::ProcessItems::IProcessingStateControl;

namespace {

const TRaiseErrorTypes Required{reNotFound, reConvert, reUnexpected};
const TRaiseErrorTypes Optional{reConvert, reUnexpected};

// A command without content at command position.
void DeclareCommand(TXMLStateHandler& H, UnicodeStringView Name, TXmlAttributeList& Attributes,
                    TSubStateRecord& Sub, TElementEvent Start)
{
    PXMLState to = Sub.RecExit, in = nullptr, out = nullptr;
    H.ElementTransition(u"urn:schemas-qel-quorling", Name, Attributes, Sub.RecEntry, to, in, out, Start, {},
                        {opSingleIntermediate});
}

}  // namespace

// ---- Pause ------------------------------------------------------------------------------

void TPauseXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler, TSubStateRecord& ProcessingSubState)
{
    XMLStateHandler.InitAttributeList(FAttribList);
    FPauseAttributes.ExitCondition = XMLStateHandler.AddAttribute(FAttribList, u"ExitCondition");
    FPauseAttributes.Condition = XMLStateHandler.AddAttribute(FAttribList, u"Condition");
    XMLStateHandler.FinalizeAttributeList(FAttribList);
    DeclareCommand(XMLStateHandler, u"Pause", FAttribList, ProcessingSubState,
                   TElementEvent::Of<&TPauseXMLLoader::PauseStart>(this));
}

void TPauseXMLLoader::PauseStart(TElementContext& Context)
{
    const IPtr<IValueProvider> exitCondition =
        GetValueProviderFromAttribute(Context, FPauseAttributes.ExitCondition, Utils::bxBoolean, Optional);
    IProcessFlowControl* flowControl = nullptr;
    if (exitCondition) {
        flowControl = ProcessBlockControl()->GetProcessFlowControl();
        bool allowed = false;
        if (flowControl) flowControl->FlowControlAllowed(IdentReg::fcExit, allowed);
        if (!allowed) Rtl::Raise<EXmlLoader>(SExitNotAllowedHere);
    }
    AddProcessItem(Context, FPauseAttributes.Condition,
                   new ProcessItems::TPauseProcessItem(exitCondition, IPtr<IProcessingStateControl>(FProcessingStateControl),
                                                       flowControl),
                   GetStackInfo(Context));
}

// ---- Free -------------------------------------------------------------------------------

void TFreeProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler, TSubStateRecord& ProcessingSubState)
{
    XMLStateHandler.InitAttributeList(FAttribList);
    FFreeAttributes.Condition = XMLStateHandler.AddAttribute(FAttribList, u"Condition");
    FFreeAttributes.Expression = XMLStateHandler.AddAttribute(FAttribList, u"Expression");
    FFreeAttributes.Identifier = XMLStateHandler.AddAttribute(FAttribList, u"Identifier");
    XMLStateHandler.FinalizeAttributeList(FAttribList);
    DeclareCommand(XMLStateHandler, u"Free", FAttribList, ProcessingSubState,
                   TElementEvent::Of<&TFreeProcessItemXMLLoader::FreeStart>(this));
}

void TFreeProcessItemXMLLoader::FreeStart(TElementContext& Context)
{
    const IPtr<IValueProvider> expression =
        GetValueProviderFromAttribute(Context, FFreeAttributes.Expression, Utils::bxObject, Optional);
    const PPResultCache identifier = GetLocalFromAttribute(Context, FFreeAttributes.Identifier, Optional);
    if (!expression == !identifier) Rtl::Raise<EXmlLoader>(SFreeExpressionOrIdentifier);
    TBaseProcessItem* item;
    if (expression)
        item = new ProcessItems::TFreeProcessItemExpression(expression);
    else
        item = new ProcessItems::TFreeProcessItemIdentifier(identifier);
    AddProcessItem(Context, FFreeAttributes.Condition, item, GetStackInfo(Context));
}

// ---- CreateDirectoryChangeObject -------------------------------------------------------------

void TCreateDirectoryChangeObjectXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler,
                                                             TSubStateRecord& ProcessingSubState)
{
    auto& a = FCreateDirectoryChangeObjectAttributes;
    XMLStateHandler.InitAttributeList(FAttribList);
    a.Condition = XMLStateHandler.AddAttribute(FAttribList, u"Condition");
    a.Directory = XMLStateHandler.AddAttribute(FAttribList, u"Directory");
    a.WatchSubTree = XMLStateHandler.AddAttribute(FAttribList, u"WatchSubTree");
    a.NotifyFilter = XMLStateHandler.AddAttribute(FAttribList, u"NotifyFilter");
    a.HandleObjectIdentifier = XMLStateHandler.AddAttribute(FAttribList, u"HandleObjectIdentifier");
    XMLStateHandler.FinalizeAttributeList(FAttribList);
    DeclareCommand(XMLStateHandler, u"CreateDirectoryChangeObject", FAttribList, ProcessingSubState,
                   TElementEvent::Of<&TCreateDirectoryChangeObjectXMLLoader::CreateDirectoryChangeObjectStart>(this));
}

void TCreateDirectoryChangeObjectXMLLoader::CreateDirectoryChangeObjectStart(TElementContext& Context)
{
    const auto& a = FCreateDirectoryChangeObjectAttributes;
    const IPtr<IValueProvider> directory = GetValueProviderFromAttribute(Context, a.Directory, Utils::bxUnicodeString, Required);
    const IPtr<IValueProvider> watchSubTree = GetValueProviderFromAttribute(Context, a.WatchSubTree, Utils::bxBoolean, Required);
    const IPtr<IValueProvider> notifyFilter = GetValueProviderFromAttribute(Context, a.NotifyFilter, Utils::bxUInt32, Required);
    const PPResultCache handleObject = GetLocalFromAttribute(Context, a.HandleObjectIdentifier, Required);
    AddProcessItem(Context, a.Condition,
                   new ProcessItems::TCreateDirectoryChangeObjectProcessItem(directory, watchSubTree, notifyFilter,
                                                                             handleObject),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
