// The Suspend element and its five resume children: the suspend item is kept
// in a field saved around nested suspend elements, each resume item is
// attached to it and receives the commands of its element.
#include "Quorl/Loaders/SuspendLoader.h"

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/Loaders/TaskLoadersCnst.h"
#include "Quorl/ProcessItems/PauseProcessItems.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

// Reads a wait with several possible ways out and builds the item that carries it out.
// SuspendStart adds the suspend item to the block being read and makes it current in FProcessItem.
// Each resume handler then compiles its attributes and passes a new resume item to AddResume,
// which attaches it to the current suspend item and makes its list the target for the commands
// that follow. ResumeEnd ends that redirection and SuspendEnd brings back the enclosing suspend
// item, so starts and ends must stay paired.
TSuspendXMLLoader::TSuspendXMLLoader(IProcessingStateControl* ProcessingStateControl)
    : FProcessingStateControl(ProcessingStateControl)
{
}

TSuspendXMLLoader::~TSuspendXMLLoader() = default;

void TSuspendXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState)
{
    // The command sub-state is passed twice over: its entry and exit say where a Suspend may
    // stand, and the record itself says what a resume element may hold. A Suspend can therefore
    // stand inside a resume element of another.
    DeclareSuspendElement(XMLStateHandler, u"Suspend",
                          u"Waits until the first of its resume conditions fires, then runs that condition's commands.",
                          ProcessingSubState.RecEntry, ProcessingSubState.RecExit, ProcessingSubState);
}

// Declares the element under the given name between the two given states, then its five resume
// children. SubStateRecord supplies the commands allowed inside each child. The attribute handles
// are stored in loader fields, one struct per element, where the start handlers read them.
void TSuspendXMLLoader::DeclareSuspendElement(TXMLStateHandler& XMLStateHandler, Rtl::UnicodeStringView ElementName,
                                              Rtl::UnicodeStringView Description, PXMLState FromState, PXMLState ToState,
                                              Xml::TSubStateRecord& SubStateRecord)
{
    TXMLStateHandler& H = XMLStateHandler;
    Xml::TXmlAttributeList list;
    DeclareAttributeList(H, list, {{&FSuspendAttributes.Condition, u"Condition"}});
    // Only content is used afterwards: it is the state in which every resume element both starts
    // and ends.
    PXMLState content = nullptr, unused = nullptr;
    H.ElementTransition(QuorlingNamespace, ElementName, list, FromState, ToState, content, unused,
                        TElementEvent::Of<&TSuspendXMLLoader::SuspendStart>(this),
                        TElementEvent::Of<&TSuspendXMLLoader::SuspendEnd>(this), {Xml::opSingleIntermediate}, nullptr,
                        Description);

    // Each resume element leads from the suspend's content back to it, so
    // any number of them stand in any order; each holds commands.
    const auto resume = [&](Rtl::UnicodeStringView Name, Rtl::UnicodeStringView Description, Xml::TXmlAttributeList& List,
                            TElementEvent Start) {
        // A fresh copy for each child, so content itself keeps its value for the next declaration.
        PXMLState to = content, in = nullptr, out = nullptr;
        H.ElementTransition(QuorlingNamespace, Name, List, content, to, in, out, Start,
                            TElementEvent::Of<&TSuspendXMLLoader::ResumeEnd>(this), {Xml::opSingleIntermediate},
                            nullptr, Description);
        // Optional, so a resume element without commands is accepted; it just ends the wait.
        H.SubStateTransition(in, out, SubStateRecord, {Xml::sopOptional});
    };
    // The same list variable is filled anew for each child, since declaring an element takes the
    // attributes out of it. Each declaration has to be followed by its resume call before the next
    // one.
    DeclareAttributeList(H, list, {{&FResumeResumeRequestAttributes.Condition, u"Condition"}});
    resume(u"Resume.ResumeRequest", u"Fires when the user resumes the run.", list, TElementEvent::Of<&TSuspendXMLLoader::ResumeRequestStart>(this));
    DeclareAttributeList(H, list, {{&FResumeBreakRequestAttributes.Condition, u"Condition"},
                                   {&FResumeBreakRequestAttributes.IssueExit, u"IssueExit"}});
    resume(u"Resume.BreakRequest", u"Fires when the user aborts the run; then exits unless IssueExit is false.", list, TElementEvent::Of<&TSuspendXMLLoader::BreakRequestStart>(this));
    // The grammar can't say that one of Duration and AbsoluteTime is needed but not both, so
    // TimedStart checks it. In units of 100 nanoseconds, a Duration of 50000000 is five seconds.
    DeclareAttributeList(H, list, {{&FResumeTimedAttributes.Condition, u"Condition"},
                                   {&FResumeTimedAttributes.Duration, u"Duration"},
                                   {&FResumeTimedAttributes.AbsoluteTime, u"AbsoluteTime"}});
    resume(u"Resume.Timed",
           u"Fires after Duration (100-nanosecond units), or at AbsoluteTime (a file time).", list, TElementEvent::Of<&TSuspendXMLLoader::TimedStart>(this));
    DeclareAttributeList(H, list, {{&FResumeEventHandleAttributes.Condition, u"Condition"},
                                   {&FResumeEventHandleAttributes.Handle, u"Handle"}});
    resume(u"Resume.EventHandle", u"Fires when the waitable handle Handle is signalled.", list, TElementEvent::Of<&TSuspendXMLLoader::EventHandleStart>(this));
    DeclareAttributeList(H, list, {{&FResumeDirectoryChangeAttributes.Condition, u"Condition"},
                                   {&FResumeDirectoryChangeAttributes.HandleObject, u"HandleObject"}});
    resume(u"Resume.DirectoryChange", u"Fires when the directory that HandleObject watches changes.", list, TElementEvent::Of<&TSuspendXMLLoader::DirectoryChangeStart>(this));
}

// Takes no condition, because the one of the Suspend element is already part of the item that
// SuspendStart passes in.
void TSuspendXMLLoader::AddSuspendProcessItem(const IPtr<IProcessItem>& Item, PScriptStackInfoRecord ScriptStackInfo)
{
    FProcessBlockControl->AddProcessItem(Item, ScriptStackInfo);
}

// Compiles the condition, saves the enclosing suspend item, then creates the new one and adds it
// to the block. All this happens before the children are read, so the resume handlers find their
// parent in FProcessItem.
void TSuspendXMLLoader::SuspendStart(TElementContext& Context)
{
    IPtr<IValueProvider> condition =
        GetValueProviderFromAttribute(Context, FSuspendAttributes.Condition, Utils::bxBoolean, Optional);
    // Has to run before FProcessItem is overwritten below; SuspendEnd restores what is saved here.
    EnterBackup(FProcessItem, false);
    IPtr<TSuspendProcessItem> suspend(
        new TSuspendProcessItem(FProcessingStateControl, FProcessBlockControl->GetProcessFlowControl()));
    FProcessItem = suspend.get();
    AddSuspendProcessItem(suspend->ProcessItemInt(condition), GetStackInfo(Context));
}

// After a Suspend nested in, say, a Resume.Timed, the next resume element of the outer Suspend
// must attach to the outer item again, which this makes possible.
void TSuspendXMLLoader::SuspendEnd(TElementContext&) { LeaveBackup(FProcessItem); }

// Takes ownership of a newly created resume item and hands it to the current suspend item. It
// enters one target scope, which ResumeEnd leaves, so a start handler must call it exactly once.
void TSuspendXMLLoader::AddResume(TBaseResumeItem* ResumeItem)
{
    // Holds the item until it is handed over, so that it is freed if getting its list raises.
    std::unique_ptr<TBaseResumeItem> item(ResumeItem);
    // Fetched before release, after which the local pointer is null. The reference stays usable
    // because the item itself doesn't move when its ownership passes on.
    TOwnedProcessItemList& list = item->ProcessItems();
    FProcessItem->AddResumeItem(item.release());
    FProcessBlockControl->EnterProcessItemTargetScope(&list);
}

// Like the break request, this item is given the state control; the timed, handle and directory
// items do without it.
void TSuspendXMLLoader::ResumeRequestStart(TElementContext& Context)
{
    IPtr<IValueProvider> condition =
        GetValueProviderFromAttribute(Context, FResumeResumeRequestAttributes.Condition, Utils::bxBoolean, Optional);
    AddResume(new TResumeRequestResumeItem(condition, FProcessBlockControl->GetProcessFlowControl(),
                                           FProcessingStateControl));
}

void TSuspendXMLLoader::BreakRequestStart(TElementContext& Context)
{
    const auto& a = FResumeBreakRequestAttributes;
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    // May be missing, in which case the item exits after its commands, as it does unless the value
    // is false.
    IPtr<IValueProvider> issueExit = GetValueProviderFromAttribute(Context, a.IssueExit, Utils::bxBoolean, Optional);
    AddResume(new TResumeBreakRequestResumeItem(condition, FProcessBlockControl->GetProcessFlowControl(),
                                                FProcessingStateControl, issueExit));
}

void TSuspendXMLLoader::TimedStart(TElementContext& Context)
{
    const auto& a = FResumeTimedAttributes;
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    IPtr<IValueProvider> duration = GetValueProviderFromAttribute(Context, a.Duration, Utils::bxInt64, Optional);
    IPtr<IValueProvider> absolute = GetValueProviderFromAttribute(Context, a.AbsoluteTime, Utils::bxInt64, Optional);
    // Exactly one of the two times must be given. With both missing the test compares true with
    // true, with both present false with false, and either way it raises; with one present the
    // sides differ and loading goes on. Raising here, before AddResume, means that no item has
    // been created and no scope entered.
    if (!duration == !absolute) Rtl::Raise<EXmlLoader>(SSuspendTimeMissing);
    AddResume(new TTimedResumeItem(condition, FProcessBlockControl->GetProcessFlowControl(), duration, absolute));
}

void TSuspendXMLLoader::EventHandleStart(TElementContext& Context)
{
    const auto& a = FResumeEventHandleAttributes;
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    // Required, so a missing Handle is reported while the script loads and not when the wait
    // begins.
    IPtr<IValueProvider> handle = GetValueProviderFromAttribute(Context, a.Handle, Utils::bxInt64, Required);
    AddResume(new THandleResumeItem(condition, FProcessBlockControl->GetProcessFlowControl(), handle));
}

void TSuspendXMLLoader::DirectoryChangeStart(TElementContext& Context)
{
    const auto& a = FResumeDirectoryChangeAttributes;
    IPtr<IValueProvider> condition = GetValueProviderFromAttribute(Context, a.Condition, Utils::bxBoolean, Optional);
    // Compiled as an object, unlike the numeric handle of Resume.EventHandle, so the two
    // attributes can't be exchanged.
    IPtr<IValueProvider> handleObject = GetValueProviderFromAttribute(Context, a.HandleObject, Utils::bxObject, Required);
    AddResume(new TDirectoryChangeResumeItem(condition, FProcessBlockControl->GetProcessFlowControl(), handleObject));
}

// Shared by all five resume elements, each of which entered one target scope through AddResume.
// Commands that follow go to the list that was the target before.
void TSuspendXMLLoader::ResumeEnd(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

}  // namespace Quorl::Loaders
