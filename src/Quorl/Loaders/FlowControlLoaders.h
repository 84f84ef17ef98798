// The loaders of the commands that leave or shorten a block: Break,
// Continue, Exit (with an optional Result for a function) and
// ExitOnAbortRequest. Each asks the flow control of the place where it
// stands whether its request can be handled there and refuses the script
// while loading when it cannot.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::ProcessItems {
struct IProcessingStateControl;
}

namespace Quorl::Loaders {

struct TBreakAttributes {
    Xml::PXmlAttribute Condition = nullptr;
};

struct TContinueAttributes {
    Xml::PXmlAttribute Condition = nullptr;
};

struct TExitAttributes {
    Xml::PXmlAttribute Condition = nullptr;
    Xml::PXmlAttribute Result = nullptr;
    TExitAttributes() = default;
    TExitAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
};

struct TExitOnAbortRequestAttributes {
    Xml::PXmlAttribute Condition = nullptr;
};

// "Break": leaves the nearest loop or breakable block.
class TBreakProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TBreakProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void BreakStart(Xml::TElementContext& Context);

    TBreakAttributes FBreakAttributes;
};

// "Continue": ends the pass of the nearest loop.
class TContinueProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TContinueProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ContinueStart(Xml::TElementContext& Context);

    TContinueAttributes FContinueAttributes;
};

// "Exit": leaves the routine, task part or program; with Result a function
// stores its result first.
class TExitProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TExitProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ExitStart(Xml::TElementContext& Context);

    TExitAttributes FExitAttributes;
};

// "ExitOnAbortRequest": an Exit taken only when the user asked to abort.
class TExitOnAbortRequestProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TExitOnAbortRequestProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // The state control (the main form's) outlives the loader and every item it makes.
    explicit TExitOnAbortRequestProcessItemXMLLoader(ProcessItems::IProcessingStateControl* ProcessingStateControl);
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ExitOnAbortRequestStart(Xml::TElementContext& Context);

    TExitOnAbortRequestAttributes FExitOnAbortRequestAttributes;
    ProcessItems::IProcessingStateControl* FProcessingStateControl;
};

}  // namespace Quorl::Loaders
