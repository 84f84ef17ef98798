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
    Xml::PXmlAttribute ExitCondition = nullptr;
    Xml::PXmlAttribute Condition = nullptr;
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

    Xml::TXmlAttributeList FAttribList;
    TPauseAttributes FPauseAttributes;
    ProcessItems::IProcessingStateControl* FProcessingStateControl;
};

struct TFreeAttributes {
    Xml::PXmlAttribute Condition = nullptr;
    Xml::PXmlAttribute Expression = nullptr;
    Xml::PXmlAttribute Identifier = nullptr;
};

// `Free`: exactly one of Expression and Identifier.
class TFreeProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TFreeProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void FreeStart(Xml::TElementContext& Context);

    Xml::TXmlAttributeList FAttribList;
    TFreeAttributes FFreeAttributes;
};

struct TCreateDirectoryChangeObjectAttributes {
    Xml::PXmlAttribute Condition = nullptr;
    Xml::PXmlAttribute Directory = nullptr;
    Xml::PXmlAttribute WatchSubTree = nullptr;
    Xml::PXmlAttribute NotifyFilter = nullptr;
    Xml::PXmlAttribute HandleObjectIdentifier = nullptr;
};

// `CreateDirectoryChangeObject`: every attribute but Condition is required.
class TCreateDirectoryChangeObjectXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TCreateDirectoryChangeObjectXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void CreateDirectoryChangeObjectStart(Xml::TElementContext& Context);

    Xml::TXmlAttributeList FAttribList;
    TCreateDirectoryChangeObjectAttributes FCreateDirectoryChangeObjectAttributes;
};

}  // namespace Quorl::Loaders
