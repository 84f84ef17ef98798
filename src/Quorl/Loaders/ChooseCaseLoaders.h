// The loaders of the multi-way branches: Choose (the first When whose
// condition holds, else Otherwise) and Case (an ordinal selector matched
// against the constant labels and ranges of the On parts, else Otherwise).
// Both nest, so the branch being read is saved and restored around each.
#pragma once
#include <memory>

#include "IdentReg/OrdinalSelection.h"
#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/ProcessItems/CaseProcessItem.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"

namespace Quorl::Loaders {

class TChooseProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TChooseProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    struct TWhenAttributes {
        Xml::PXmlAttribute Expression = nullptr;
        TWhenAttributes() = default;
        TWhenAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
    };

    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ChooseStart(Xml::TElementContext& Context);
    void ChooseEnd(Xml::TElementContext& Context);
    void WhenStart(Xml::TElementContext& Context);
    void OtherwiseStart(Xml::TElementContext& Context);
    void LeaveList(Xml::TElementContext& Context);

    TWhenAttributes FWhenAttributes;
    // The Choose being read; its list owns it.
    ProcessItems::TChooseProcessItem* FProcessItem = nullptr;
};

class TCaseProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TCaseProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    struct TCaseAttributes {
        Xml::PXmlAttribute Expression = nullptr;
        Xml::PXmlAttribute Optimalisation = nullptr;
        Xml::PXmlAttribute OrdinalType = nullptr;
        TCaseAttributes() = default;
        TCaseAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
    };
    struct TOnAttributes {
        Xml::PXmlAttribute Select = nullptr;
        TOnAttributes() = default;
        TOnAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
    };

    // The Case being read. It is added only at its end tag, so until then
    // the record holds the item and the start tag's stack information.
    struct TCaseStackRecord {
        IPtr<ProcessItems::TCaseProcessItem> RecProcessItem;
        PScriptStackInfoHolder RecScriptStackInfo;
        ProcessItems::TCaseOptimalisationKind RecOptimalisationKind = ProcessItems::coBTree;
        IdentReg::TOrdinalKind RecOrdinalKind = IdentReg::okInteger;
    };

    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void CaseStart(Xml::TElementContext& Context);
    void CaseEnd(Xml::TElementContext& Context);
    void OnStart(Xml::TElementContext& Context);
    void OtherwiseStart(Xml::TElementContext& Context);
    void LeaveList(Xml::TElementContext& Context);

    TCaseAttributes FCaseAttributes;
    TOnAttributes FOnAttributes;
    TCaseStackRecord FCaseStackRecord;
};

}  // namespace Quorl::Loaders
