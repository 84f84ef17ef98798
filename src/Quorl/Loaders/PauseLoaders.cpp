// Start handlers of Pause, Free and CreateDirectoryChangeObject: each reads
// its attributes, builds its item and adds it with the optional Condition.
#include "Quorl/Loaders/PauseLoaders.h"

#include "Quorl/Exceptions.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/PauseLoadersCnst.h"
#include "Quorl/ProcessItems/ObjectProcessItems.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using Quorl::ProcessItems::IProcessingStateControl;

// ---- Pause ------------------------------------------------------------------------------

void TPauseXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler, TSubStateRecord& ProcessingSubState)
{
    auto& a = FPauseAttributes;
    // DeclareCommand gets the address of each handle with its attribute name, and PauseStart later
    // reads the element through the same handles. A new attribute needs a field in
    // TPauseAttributes, and this declaration has to come before a Pause is read.
    DeclareCommand(XMLStateHandler, ProcessingSubState, u"Pause",
                   u"Waits until the user resumes the run; exits instead when ExitCondition is true at a wake-up "
                   u"(Resume or an abort).",
                   {{&a.ExitCondition, u"ExitCondition"}, {&a.Condition, u"Condition"}},
                   TElementEvent::Of<&TPauseXMLLoader::PauseStart>(this));
}

void TPauseXMLLoader::PauseStart(TElementContext& Context)
{
    const IPtr<IValueProvider> exitCondition =
        GetValueProviderFromAttribute(Context, FPauseAttributes.ExitCondition, Utils::bxBoolean, Optional);
    // Stays null for a plain Pause, which is accepted without asking whether Exit may stand here;
    // only an ExitCondition brings in the test below.
    IProcessFlowControl* flowControl = nullptr;
    if (exitCondition) {
        flowControl = ProcessBlockControl()->GetProcessFlowControl();
        // Starting from false makes a missing flow control count as a refusal: with a null
        // flowControl the query is skipped, allowed stays false and the load fails just as when
        // the query answers no.
        bool allowed = false;
        if (flowControl) flowControl->FlowControlAllowed(IdentReg::fcExit, allowed);
        if (!allowed) Rtl::Raise<EXmlLoader>(SExitNotAllowedHere);
    }
    // The check above comes first, so a refused Pause raises before its item is created. The
    // handle of Condition goes to AddProcessItem, apart from the exit condition, which belongs to
    // the item itself.
    AddProcessItem(Context, FPauseAttributes.Condition,
                   new ProcessItems::TPauseProcessItem(exitCondition, IPtr<IProcessingStateControl>(FProcessingStateControl),
                                                       flowControl),
                   GetStackInfo(Context));
}

// ---- Free -------------------------------------------------------------------------------

void TFreeProcessItemXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler, TSubStateRecord& ProcessingSubState)
{
    auto& a = FFreeAttributes;
    DeclareCommand(XMLStateHandler, ProcessingSubState, u"Free",
                   u"Frees the object of Expression, or the one in variable Identifier and clears the variable.",
                   {{&a.Condition, u"Condition"}, {&a.Expression, u"Expression"}, {&a.Identifier, u"Identifier"}},
                   TElementEvent::Of<&TFreeProcessItemXMLLoader::FreeStart>(this));
}

void TFreeProcessItemXMLLoader::FreeStart(TElementContext& Context)
{
    // Expression is read as a value of object type but Identifier as a variable, because the
    // second form also has to clear the variable it names. An absent attribute gives null, which
    // the next test relies on.
    const IPtr<IValueProvider> expression =
        GetValueProviderFromAttribute(Context, FFreeAttributes.Expression, Utils::bxObject, Optional);
    const PPResultCache identifier = GetLocalFromAttribute(Context, FFreeAttributes.Identifier, Optional);
    // Comparing the negations catches both wrong cases at once: with neither attribute it is true
    // == true, with both it is false == false, and either raises. With just one the sides differ
    // and loading goes on.
    if (!expression == !identifier) Rtl::Raise<EXmlLoader>(SFreeExpressionOrIdentifier);
    TBaseProcessItem* item;
    // Exactly one of the two is set here, so a null expression means that identifier can be used
    // without a test of its own.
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
    DeclareCommand(XMLStateHandler, ProcessingSubState, u"CreateDirectoryChangeObject",
                   u"Starts watching a directory for changes and stores the watch object for Resume.DirectoryChange.",
                   {{&a.Condition, u"Condition"}, {&a.Directory, u"Directory"}, {&a.WatchSubTree, u"WatchSubTree"},
                    {&a.NotifyFilter, u"NotifyFilter"}, {&a.HandleObjectIdentifier, u"HandleObjectIdentifier"}},
                   TElementEvent::Of<&TCreateDirectoryChangeObjectXMLLoader::CreateDirectoryChangeObjectStart>(this));
}

void TCreateDirectoryChangeObjectXMLLoader::CreateDirectoryChangeObjectStart(TElementContext& Context)
{
    const auto& a = FCreateDirectoryChangeObjectAttributes;
    const IPtr<IValueProvider> directory =
        GetValueProviderFromAttribute(Context, a.Directory, Utils::bxUnicodeString, Required);
    const IPtr<IValueProvider> watchSubTree =
        GetValueProviderFromAttribute(Context, a.WatchSubTree, Utils::bxBoolean, Required);
    const IPtr<IValueProvider> notifyFilter =
        GetValueProviderFromAttribute(Context, a.NotifyFilter, Utils::bxUInt32, Required);
    // Resolved to a variable, not to a value provider like the three before it, because the item
    // stores the watch object there.
    const PPResultCache handleObject = GetLocalFromAttribute(Context, a.HandleObjectIdentifier, Required);
    AddProcessItem(Context, a.Condition,
                   new ProcessItems::TCreateDirectoryChangeObjectProcessItem(directory, watchSubTree, notifyFilter,
                                                                             handleObject),
                   GetStackInfo(Context));
}

}  // namespace Quorl::Loaders
