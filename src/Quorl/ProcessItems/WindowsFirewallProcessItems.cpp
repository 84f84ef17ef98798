// Rule.Create sets the properties in the order of one table, whose rows also
// say how each attribute is read and which property receives it. Failing
// calls raise with the error information the objects leave (the store's
// cause), else with the code's text.
#include "Quorl/ProcessItems/WindowsFirewallProcessItems.h"

#include "Com/ComFactory.h"
#include "Com/EnumVariant.h"
#include "Quorl/Exceptions.h"

namespace Quorl::ProcessItems {

using namespace Com::TypeLibs;
using Utils::TResultCache;

namespace {

// Reads the attribute (a failed read raises "error acquiring" Name) and
// sets the property; answers the property's result.
using TPut = Rtl::HRESULT (*)(INetFwRule3& Rule, IValueProvider& Value, const Rtl::TObject& Item,
                              std::u16string_view Name);

// The setter is a template argument, so each text property gets its own function with the plain
// TPut signature the table can hold. A failed read raises before the setter is reached, and the
// setter's HRESULT goes back to InternalExecute unjudged.
template <auto Put>
Rtl::HRESULT PutText(INetFwRule3& Rule, IValueProvider& Value, const Rtl::TObject& Item, std::u16string_view Name)
{
    UnicodeString text;
    Acquire(Value, text, Item, Name);
    return (Rule.*Put)(text);
}

template <auto Put>
Rtl::HRESULT PutInt32(INetFwRule3& Rule, IValueProvider& Value, const Rtl::TObject& Item, std::u16string_view Name)
{
    int32_t number = 0;
    Acquire(Value, number, Item, Name);
    return (Rule.*Put)(number);
}

// Direction and Action: a 64-bit request, passed when it fits 32 unsigned bits.
template <auto Put>
Rtl::HRESULT PutUInt32(INetFwRule3& Rule, IValueProvider& Value, const Rtl::TObject& Item, std::u16string_view Name)
{
    // Signed and wider than the target, so that values outside its range stay visible: a cast
    // alone would turn -1 into 4294967295 and 4294967296 into 0. Both raise below, naming the
    // attribute.
    int64_t number = 0;
    Acquire(Value, number, Item, Name);
    if (number < 0 || number > UINT32_MAX)
        RaiseErrorAcquiring(Item, Name, CodeEval::OutOfRangeCause(number, 0, UINT32_MAX));
    return (Rule.*Put)(static_cast<uint32_t>(number));
}

// COM's true is -1, all 16 bits set, so the C++ flag is mapped to the two Variant constants
// instead of being converted.
template <auto Put>
Rtl::HRESULT PutBoolean(INetFwRule3& Rule, IValueProvider& Value, const Rtl::TObject& Item, std::u16string_view Name)
{
    bool flag = false;
    Acquire(Value, flag, Item, Name);
    return (Rule.*Put)(flag ? Com::VARIANT_TRUE : Com::VARIANT_FALSE);
}

// Row i belongs to attribute i of FireWallRuleAttributes and to provider i of the command's
// parameters; position alone ties them together.
struct TAttributeRow {
    TFireWallRuleAttribute Attribute;
    TPut Put;   // nullptr: compiled and not used
};

using Utils::bxBoolean;
using Utils::bxInt32;
using Utils::bxUInt64;
using Utils::bxUnicodeString;
using Utils::bxVariant;

//   attribute                       kind             sets
constexpr TAttributeRow Rows[] = {
    {{u"LocalAppPackageId",           bxUnicodeString}, PutText<&INetFwRule3::put_LocalAppPackageId>},
    {{u"LocalUserOwner",              bxUnicodeString}, PutText<&INetFwRule3::put_LocalUserOwner>},
    {{u"LocalUserAuthorizedList",     bxUnicodeString}, PutText<&INetFwRule3::put_LocalUserAuthorizedList>},
    {{u"RemoteUserAuthorizedList",    bxUnicodeString}, PutText<&INetFwRule3::put_RemoteUserAuthorizedList>},
    {{u"RemoteMachineAuthorizedList", bxUnicodeString}, PutText<&INetFwRule3::put_RemoteMachineAuthorizedList>},
    {{u"SecureFlags",                 bxInt32},         PutInt32<&INetFwRule3::put_SecureFlags>},
    {{u"EdgeTraversalOptions",        bxInt32},         PutInt32<&INetFwRule3::put_EdgeTraversalOptions>},
    {{u"Name",                        bxUnicodeString}, PutText<&INetFwRule::put_Name>},
    {{u"Description",                 bxUnicodeString}, PutText<&INetFwRule::put_Description>},
    {{u"ApplicationName",             bxUnicodeString}, PutText<&INetFwRule::put_ApplicationName>},
    {{u"serviceName",                 bxUnicodeString}, PutText<&INetFwRule::put_serviceName>},
    {{u"Protocol",                    bxInt32},         PutInt32<&INetFwRule::put_Protocol>},
    {{u"LocalPorts",                  bxUnicodeString}, PutText<&INetFwRule::put_LocalPorts>},
    {{u"RemotePorts",                 bxUnicodeString}, PutText<&INetFwRule::put_RemotePorts>},
    {{u"LocalAddresses",              bxUnicodeString}, PutText<&INetFwRule::put_LocalAddresses>},
    {{u"RemoteAddresses",             bxUnicodeString}, PutText<&INetFwRule::put_RemoteAddresses>},
    {{u"IcmpTypesAndCodes",           bxUnicodeString}, PutText<&INetFwRule::put_IcmpTypesAndCodes>},
    {{u"Direction",                   bxUInt64},        PutUInt32<&INetFwRule::put_Direction>},
    {{u"Interfaces",                  bxVariant},       nullptr},
    {{u"InterfaceTypes",              bxUnicodeString}, PutText<&INetFwRule::put_InterfaceTypes>},
    {{u"Enabled",                     bxBoolean},       PutBoolean<&INetFwRule::put_Enabled>},
    {{u"Grouping",                    bxUnicodeString}, PutText<&INetFwRule::put_Grouping>},
    {{u"Profiles",                    bxInt32},         PutInt32<&INetFwRule::put_Profiles>},
    {{u"EdgeTraversal",               bxBoolean},       PutBoolean<&INetFwRule::put_EdgeTraversal>},
    {{u"Action",                      bxUInt64},        PutUInt32<&INetFwRule::put_Action>},
};
// Rows takes its length from its entries, while the loops below run to FireWallRuleAttributeCount.
// A missing row would send them past the end, so table and count must change together.
static_assert(std::size(Rows) == FireWallRuleAttributeCount);

constexpr std::array<TFireWallRuleAttribute, FireWallRuleAttributeCount> AttributesOf()
{
    std::array<TFireWallRuleAttribute, FireWallRuleAttributeCount> a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = Rows[i].Attribute;
    return a;
}

// The object of the program identifier as interface I; one without it raises.
template <class I>
IPtr<I> CreateAs(UnicodeStringView ProgID)
{
    IPtr<I> object = Com::CreateOleObject(ProgID).template Query<I>();
    if (!object) Com::OleError(Rtl::E_NOINTERFACE);
    return object;
}

// The policy object is a temporary that goes at the end of its statement; the collection is held
// by its own reference. The lookup and the iteration start here, while Rule.Create asks the policy
// it made before reading attributes.
IPtr<INetFwRules> PolicyRules()
{
    IPtr<INetFwRules> rules;
    Com::CheckAutoResult(CreateAs<INetFwPolicy2>(u"HNetCfg.FwPolicy2")->get_Rules(rules));
    if (!rules) Com::OleError(Rtl::E_POINTER);
    return rules;
}

// A nil Value is stored as an empty interface with status sOk, unlike StoreInterface, which leaves
// the local without a value.
void Store(TResultCache& Cache, const IPtr<Rtl::IInterface>& Value) noexcept
{
    Utils::ClearResultCache(Cache);
    Utils::SetInterface(Cache.RecValue, Value.get());
    Cache.RecValueStatus = Utils::sOk;
}

}  // namespace

const std::array<TFireWallRuleAttribute, FireWallRuleAttributeCount> FireWallRuleAttributes = AttributesOf();

void TCreateFirewallRuleProcessItem::InternalExecute()
{
    IPtr<INetFwRule3> rule = CreateAs<INetFwRule3>(u"HNetCfg.FWRule");
    IPtr<INetFwPolicy2> policy = CreateAs<INetFwPolicy2>(u"HNetCfg.FwPolicy2");
    // The ascending order matters: Protocol at index 11 is set before the ports at 12 and 13,
    // which the rule object accepts or refuses according to the protocol.
    for (size_t i = 0; i < FireWallRuleAttributeCount; ++i) {
        const IPtr<IValueProvider>& value = FCreateFireWallRuleParameters[i];
        // An absent attribute leaves the property as the new rule object had it. Index 18,
        // Interfaces, has no setter, so its expression is not evaluated even when given.
        if (!value || !Rows[i].Put) continue;
        Com::CheckAutoResult(Rows[i].Put(*rule, *value, *this, Rows[i].Attribute.Name));
    }
    IPtr<INetFwRules> rules;
    Com::CheckAutoResult(policy->get_Rules(rules));
    if (!rules) Com::OleError(Rtl::E_POINTER);
    // The rule joins the policy complete; an exception above leaves just an unattached object,
    // which its pointer releases.
    Com::CheckAutoResult(rules->Add(rule.get()));
}

void TRulesGetByNameProcessItem::InternalExecute()
{
    UnicodeString name;
    // GetValue is used instead of Acquire, so a name that cannot be read raises nothing and is
    // looked up as an empty one.
    if (FNameVP->GetValue(name) != Utils::sOk) name.clear();
    // A failed PolicyRules raises before the assignment, so the next run tries again.
    if (!FRules) FRules = PolicyRules();
    IPtr<INetFwRule> rule;
    const Rtl::HRESULT found = FRules->Item(name, rule);
    // The code is the answer: a cause the store left is not kept for a later call.
    Com::ClearErrorInfo();
    if (FReturnValueVCR) {
        TResultCache& cache = **FReturnValueVCR;
        Utils::ClearResultCache(cache);
        // The HRESULT is stored signed: a lookup that ends with 0x80070002 shows up in the script
        // as -2147024894.
        Utils::SetInt32(cache.RecValue, found);
        cache.RecValueStatus = Utils::sOk;
    }
    // A failed lookup overwrites the rule of an earlier run with an empty interface, so the local
    // does not keep a stale one.
    if (FRuleVCR) Store(**FRuleVCR, Com::Failed(found) ? IPtr<Rtl::IInterface>() : IPtr<Rtl::IInterface>(rule));
}

void TIterateRulesProcessItem::InternalExecute()
{
    IPtr<Rtl::IInterface> unknown;
    Com::CheckAutoResult(PolicyRules()->get__NewEnum(unknown));
    IPtr<Com::IEnumVARIANT> rules = unknown.Query<Com::IEnumVARIANT>();
    if (!rules) Com::OleError(Rtl::E_NOINTERFACE);
    TResultCache& local = **FRuleVR;
    // The destructor also runs when the block raises or breaks. The guard stands before the first
    // Store, so no rule put in the local outlives the command.
    struct TClear {
        TResultCache& Local;
        ~TClear() { Unbind(Local); }
    } clear{local};
    Store(local, nullptr);
    Com::OleVariant item;
    uint32_t fetched = 0;
    // One rule is fetched per pass, and a result other than S_OK with one item ends the loop.
    while (rules->Next(1, &item, &fetched) == Rtl::S_OK && fetched == 1) {
        IPtr<INetFwRule> rule = item.AsInterface().Query<INetFwRule>();
        if (!rule) Com::OleError(Rtl::E_NOINTERFACE);
        Store(local, IPtr<Rtl::IInterface>(rule));
        if (TAbstractLoopProcessItem::EndsLoop(FInnerProcessItems->Execute())) break;
    }
}

}  // namespace Quorl::ProcessItems
