// The loaders of three small commands: Pause (wait until the user resumes,
// optionally leaving the routine when an exit condition holds), Free (free
// the object of an expression or of a variable) and
// CreateDirectoryChangeObject (a change notification object into a variable,
// for the directory-change resume condition of Suspend). None keeps state
// between elements; each element has no content.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::ProcessItems {
struct IProcessingStateControl;
}

namespace Quorl::Loaders {

struct TPauseAttributes {
    Xml::PXmlAttribute ExitCondition, Condition;
};

// `Pause`; with ExitCondition only where Exit may stand.
class TPauseXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TPauseXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // The state control is the main form's and outlives the loader.
    explicit TPauseXMLLoader(ProcessItems::IProcessingStateControl* ProcessingStateControl) noexcept
        : FProcessingStateControl(ProcessingStateControl) {}
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void PauseStart(Xml::TElementContext& Context);

    TPauseAttributes FPauseAttributes{};
    ProcessItems::IProcessingStateControl* FProcessingStateControl;
};

struct TFreeAttributes {
    Xml::PXmlAttribute Condition, Expression, Identifier;
};

// `Free`: exactly one of Expression and Identifier.
class TFreeProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TFreeProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void FreeStart(Xml::TElementContext& Context);

    TFreeAttributes FFreeAttributes{};
};

struct TCreateDirectoryChangeObjectAttributes {
    Xml::PXmlAttribute Condition, Directory, WatchSubTree, NotifyFilter, HandleObjectIdentifier;
};

// `CreateDirectoryChangeObject`: every attribute but Condition is required.
class TCreateDirectoryChangeObjectXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TCreateDirectoryChangeObjectXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void CreateDirectoryChangeObjectStart(Xml::TElementContext& Context);

    TCreateDirectoryChangeObjectAttributes FCreateDirectoryChangeObjectAttributes{};
};

}  // namespace Quorl::Loaders
