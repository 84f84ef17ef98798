// The loader of the Suspend command and its resume conditions. Each resume
// element carries the commands to run when its condition ends the wait. The
// declaration routine takes the element's name and states, so that the
// task-selection step of ExecuteTasks declares its SelectionSuspend with it;
// a descendant decides where the finished suspend item goes.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::ProcessItems {
struct IProcessingStateControl;
class TSuspendProcessItem;
class TBaseResumeItem;
}  // namespace Quorl::ProcessItems

namespace Quorl::Loaders {

struct TSuspendAttributes {
    Xml::PXmlAttribute Condition;
};
struct TResumeResumeRequestAttributes {
    Xml::PXmlAttribute Condition;
};
struct TResumeBreakRequestAttributes {
    Xml::PXmlAttribute Condition, IssueExit;
};
struct TResumeTimedAttributes {
    Xml::PXmlAttribute Condition, Duration, AbsoluteTime;
};
struct TResumeEventHandleAttributes {
    Xml::PXmlAttribute Condition, Handle;
};
struct TResumeDirectoryChangeAttributes {
    Xml::PXmlAttribute Condition, HandleObject;
};

class TSuspendXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TSuspendXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // The control outlives the loader.
    explicit TSuspendXMLLoader(ProcessItems::IProcessingStateControl* ProcessingStateControl);
    ~TSuspendXMLLoader() override;

    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    // The suspend element under ElementName from FromState to ToState, with
    // its resume children whose commands stand in SubStateRecord.
    void DeclareSuspendElement(Xml::TXMLStateHandler& XMLStateHandler, Rtl::UnicodeStringView ElementName,
                               Rtl::UnicodeStringView Description, Xml::PXMLState FromState, Xml::PXMLState ToState,
                               Xml::TSubStateRecord& SubStateRecord);

protected:
    // Receives the finished suspend item (already conditional where needed)
    // and takes ScriptStackInfo over; here it lands in the current list.
    virtual void AddSuspendProcessItem(const IPtr<IProcessItem>& Item, PScriptStackInfoRecord ScriptStackInfo);

private:
    void SuspendStart(Xml::TElementContext& Context);
    void SuspendEnd(Xml::TElementContext& Context);
    void ResumeRequestStart(Xml::TElementContext& Context);
    void BreakRequestStart(Xml::TElementContext& Context);
    void TimedStart(Xml::TElementContext& Context);
    void EventHandleStart(Xml::TElementContext& Context);
    void DirectoryChangeStart(Xml::TElementContext& Context);
    void ResumeEnd(Xml::TElementContext& Context);
    // Attaches the resume item to the suspend item being read and makes its
    // list the current target.
    void AddResume(ProcessItems::TBaseResumeItem* ResumeItem);

    TSuspendAttributes FSuspendAttributes{};
    TResumeResumeRequestAttributes FResumeResumeRequestAttributes{};
    TResumeBreakRequestAttributes FResumeBreakRequestAttributes{};
    TResumeTimedAttributes FResumeTimedAttributes{};
    TResumeEventHandleAttributes FResumeEventHandleAttributes{};
    TResumeDirectoryChangeAttributes FResumeDirectoryChangeAttributes{};
    IPtr<ProcessItems::IProcessingStateControl> FProcessingStateControl;
    ProcessItems::TSuspendProcessItem* FProcessItem = nullptr;   // kept alive by its list
};

}  // namespace Quorl::Loaders
