// Declarations and start handlers of the firewall commands. Rule.Create's
// attributes come from the process items' table, in its order.
#include "Quorl/Loaders/WindowsFirewallLoaders.h"

#include "IdentReg/NetFwTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using L = TWindowsFirewallXMLLoader;

// Binds attributes to the fields that the start handlers read, so it has to run before an element
// is loaded. The first two commands have no children; Rules.Iterate is a block and gets an end
// handler as well.
void TWindowsFirewallXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    TXmlAttributeList create;
    // The list is built by hand because the number of attributes comes from a table. Attributes
    // are added between InitAttributeList and FinalizeAttributeList.
    H.InitAttributeList(create);
    FRuleCreateAttributes.Condition = H.AddAttribute(create, u"Condition");
    // Slot i belongs to row i of the table. RuleCreateStart relies on the same index to find the
    // kind of each value, so a new rule property needs only a table row.
    for (size_t i = 0; i < FireWallRuleAttributeCount; ++i)
        FRuleCreateAttributes.Attributes[i] = H.AddAttribute(create, FireWallRuleAttributes[i].Name);
    H.FinalizeAttributeList(create);
    PXMLState in = nullptr, out = nullptr;
    DeclareCommandOf(WindowsFirewallNamespace, H, Sub, u"Rule.Create",
                     u"Adds a firewall rule to the program's rule store, with the properties given; a value the "
                     u"store refuses raises \"The parameter is incorrect\" with the attribute and what is wrong on a "
                     u"line of its own, and adds nothing.",
                     create,
                     TElementEvent::Of<&L::RuleCreateStart>(this), {}, in, out);

    auto& get = FRulesGetByNameAttributes;
    TXmlAttributeList byName;
    DeclareAttributeList(H, byName,
                         {{&get.Condition, u"Condition"}, {&get.Name, u"Name"}, {&get.ReturnValue, u"ReturnValue"},
                          {&get.Rule, u"Rule"}});
    DeclareCommandOf(WindowsFirewallNamespace, H, Sub, u"Rules.GetByName",
                     u"Looks a firewall rule up by Name; Rule receives it and ReturnValue whether it was found.",
                     byName,
                     TElementEvent::Of<&L::RulesGetByNameStart>(this), {}, in, out);

    auto& iterate = FRulesIterateAttributes;
    TXmlAttributeList walk;
    DeclareAttributeList(H, walk, {{&iterate.Condition, u"Condition"}, {&iterate.Rule, u"Rule"}});
    // The declaration takes its target state by reference, so a copy is passed and the exit state
    // of the sub-state stays as it is.
    PXMLState to = Sub.RecExit;
    DeclareBodyElement(H, Sub, WindowsFirewallNamespace, u"Rules.Iterate",
                       u"Runs its commands once for each firewall rule of the store, named Rule inside.", walk,
                       Sub.RecEntry, to,
                       TElementEvent::Of<&L::RulesIterateStart>(this), TElementEvent::Of<&L::RulesIterateEnd>(this),
                       {opSingleIntermediate});
}

void TWindowsFirewallXMLLoader::RuleCreateStart(TElementContext& Context)
{
    TCreateFireWallRuleParameters parameters;
    // Every property is optional at this point; one that is not written leaves its slot without a
    // provider, and the item gets the whole array in table order.
    for (size_t i = 0; i < FireWallRuleAttributeCount; ++i)
        parameters[i] = GetValueProviderFromAttribute(Context, FRuleCreateAttributes.Attributes[i],
                                                      FireWallRuleAttributes[i].Kind, Optional);
    AddProcessItem(Context, FRuleCreateAttributes.Condition, new TCreateFirewallRuleProcessItem(parameters),
                   GetStackInfo(Context));
}

void TWindowsFirewallXMLLoader::RulesGetByNameStart(TElementContext& Context)
{
    const auto& a = FRulesGetByNameAttributes;
    // Only the name must be given. Both results are optional, so a script can test for a rule
    // through ReturnValue without taking the rule itself.
    IPtr<IValueProvider> name = GetValueProviderFromAttribute(Context, a.Name, Utils::bxUnicodeString, Required);
    const PPResultCache returnValue = GetLocalFromAttribute(Context, a.ReturnValue, Optional);
    const PPResultCache rule = GetLocalFromAttribute(Context, a.Rule, Optional);
    AddProcessItem(Context, a.Condition, new TRulesGetByNameProcessItem(name, returnValue, rule), GetStackInfo(Context));
}

void TWindowsFirewallXMLLoader::RulesIterateStart(TElementContext& Context)
{
    const auto& a = FRulesIterateAttributes;
    IProcessBlockControl& control = *ProcessBlockControl();
    // The scope is opened first so that the rule variable declared below belongs to this block and
    // ends with it in RulesIterateEnd.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    const auto ruleType =
        static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetINetFwRule(&IdentReg::TypeInfoINetFwRule));
    const PPResultCache rule = GetTempVariableFromAttribute(Context, a.Rule, ruleType, Required);
    auto* item = new TIterateRulesProcessItem(control.GetProcessFlowControl(), rule);
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    // Entered last: the iteration itself must land in the enclosing list, and only its child
    // commands in the inner one.
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Undoes RulesIterateStart in reverse order, the command list before the private scope.
void TWindowsFirewallXMLLoader::RulesIterateEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    ProcessBlockControl()->LeavePrivateItemsScope(false);
}

}  // namespace Quorl::Loaders
