// The loader of the firewall commands (namespace
// "urn:schemas-qel-quorling-windowsfirewall"): Rule.Create and
// Rules.GetByName without children, and the block Rules.Iterate, which
// declares its rule local in a private scope of its own.
#pragma once
#include <array>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/ProcessItems/WindowsFirewallProcessItems.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView WindowsFirewallNamespace = u"urn:schemas-qel-quorling-windowsfirewall";

class TWindowsFirewallXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TWindowsFirewallXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void RuleCreateStart(Xml::TElementContext& Context);
    void RulesGetByNameStart(Xml::TElementContext& Context);
    void RulesIterateStart(Xml::TElementContext& Context);
    void RulesIterateEnd(Xml::TElementContext& Context);

    struct TRuleCreateAttributes {
        Xml::PXmlAttribute Condition;
        std::array<Xml::PXmlAttribute, ProcessItems::FireWallRuleAttributeCount> Attributes;
    } FRuleCreateAttributes{};
    struct TRulesIterateAttributes {
        Xml::PXmlAttribute Condition, Rule;
    } FRulesIterateAttributes{};
    struct TRulesGetByNameAttributes {
        Xml::PXmlAttribute Condition, Name, ReturnValue, Rule;
    } FRulesGetByNameAttributes{};
};

}  // namespace Quorl::Loaders
