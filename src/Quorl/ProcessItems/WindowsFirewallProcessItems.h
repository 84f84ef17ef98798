// The firewall commands at run time, over the policy and rule objects of the
// factory table ("HNetCfg.FwPolicy2", "HNetCfg.FWRule"): Rule.Create sets a
// new rule's properties from the attributes that are present and adds it;
// Rules.GetByName looks a rule up and reports the lookup's HRESULT;
// Rules.Iterate runs its block once per rule of a snapshot of the rules.
// A failing COM call raises EOleSysError with its HRESULT.
#pragma once
#include <array>
#include <cstddef>

#include "Com/TypeLibs/NetFw.h"
#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;
using Utils::PPResultCache;
using Utils::TBoxedValueKind;

// One attribute of Rule.Create: its name and the kind its expression is compiled for.
struct TFireWallRuleAttribute {
    UnicodeStringView Name;
    TBoxedValueKind Kind;
};
inline constexpr size_t FireWallRuleAttributeCount = 25;
// In the order in which the rule's properties are set.
extern const std::array<TFireWallRuleAttribute, FireWallRuleAttributeCount> FireWallRuleAttributes;

// The providers of those attributes, in the same order; an absent one is empty.
using TCreateFireWallRuleParameters = std::array<IPtr<IValueProvider>, FireWallRuleAttributeCount>;

class TCreateFirewallRuleProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TCreateFirewallRuleProcessItem, TBaseConditionalProcessItem)
public:
    explicit TCreateFirewallRuleProcessItem(const TCreateFireWallRuleParameters& CreateFireWallRuleParameters)
        : FCreateFireWallRuleParameters(CreateFireWallRuleParameters)
    {
    }

protected:
    // An attribute that cannot be read (Direction and Action also outside 0
    // to 4294967295) raises "error acquiring" with its name; nothing is added.
    void InternalExecute() override;

private:
    TCreateFireWallRuleParameters FCreateFireWallRuleParameters;
};

class TRulesGetByNameProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TRulesGetByNameProcessItem, TBaseConditionalProcessItem)
public:
    // ReturnValueVCR and RuleVCR may be nullptr.
    TRulesGetByNameProcessItem(const IPtr<IValueProvider>& NameVP, PPResultCache ReturnValueVCR, PPResultCache RuleVCR)
        : FReturnValueVCR(ReturnValueVCR), FRuleVCR(RuleVCR), FNameVP(NameVP)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FReturnValueVCR, FRuleVCR;
    IPtr<IValueProvider> FNameVP;
    // The collection of the first run, kept while the item lives.
    IPtr<Com::TypeLibs::INetFwRules> FRules;
};

class TIterateRulesProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TIterateRulesProcessItem, TConditionalBreakableBlockProcessItem)
public:
    TIterateRulesProcessItem(IProcessFlowControl* ProcessFlowControl, PPResultCache RuleVR)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FRuleVR(RuleVR)
    {
    }

protected:
    // The local holds each rule while the block runs and no value afterwards.
    void InternalExecute() override;

private:
    PPResultCache FRuleVR;
};

}  // namespace Quorl::ProcessItems
