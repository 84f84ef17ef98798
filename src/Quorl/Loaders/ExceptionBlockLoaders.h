// The loaders of the script's exception handling: the protected blocks
// TryFinally (Try, Finally) and TryExcept (Try, Except with On handlers and
// Otherwise), Raise (an object, or the current exception again inside a
// handler) and Breakpoint. Protected blocks nest, so the block being read
// is saved and restored around each of them.
#pragma once
#include <string_view>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/ProcessItems/ExceptionProcessItems.h"

namespace Quorl::Loaders {

// EXmlLoader: a Raise without Expression outside an exception handler.
inline constexpr std::u16string_view SReraisingNotAllowed = u"Reraising not allowed here";

class TTryFinallyProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TTryFinallyProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void TryFinallyStart(Xml::TElementContext& Context);
    void TryFinallyEnd(Xml::TElementContext& Context);
    void TryStart(Xml::TElementContext& Context);
    void FinallyStart(Xml::TElementContext& Context);
    void LeaveList(Xml::TElementContext& Context);

    // The block being read; its list owns it.
    ProcessItems::TTryFinallyProcessItem* FProcessItem = nullptr;
};

class TTryExceptProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TTryExceptProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    struct TOnAttributes {
        Xml::PXmlAttribute Identifier = nullptr;
        Xml::PXmlAttribute ClassType = nullptr;
        TOnAttributes() = default;
        TOnAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
    };

    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void TryExceptStart(Xml::TElementContext& Context);
    void TryExceptEnd(Xml::TElementContext& Context);
    void TryStart(Xml::TElementContext& Context);
    void TryEnd(Xml::TElementContext& Context);
    void OnStart(Xml::TElementContext& Context);
    void OtherwiseStart(Xml::TElementContext& Context);
    void HandlerEnd(Xml::TElementContext& Context);

    TOnAttributes FOnAttributes;
    ProcessItems::TTryExceptProcessItem* FProcessItem = nullptr;
};

class TBreakpointProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TBreakpointProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    struct TBreakpointAttributes {
        Xml::PXmlAttribute Condition = nullptr;
        TBreakpointAttributes() = default;
        TBreakpointAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
    };

    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void BreakpointStart(Xml::TElementContext& Context);

    TBreakpointAttributes FBreakpointAttributes;
};

class TRaiseProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TRaiseProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    struct TRaiseAttributes {
        Xml::PXmlAttribute Condition = nullptr;
        Xml::PXmlAttribute Expression = nullptr;
        TRaiseAttributes() = default;
        TRaiseAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
    };

    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void RaiseStart(Xml::TElementContext& Context);

    TRaiseAttributes FRaiseAttributes;
};

}  // namespace Quorl::Loaders
