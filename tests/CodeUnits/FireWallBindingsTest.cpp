// The firewall rule bindings over rules of the store (in a configuration
// folder of the test's own): every property written and read back, the
// refusals of the rows, the store's own refusals, and writes that survive
// reopening the store.
#include <stdlib.h>

#include <filesystem>

#include "CodeEval/Exceptions.h"
#include "CodeUnits/LibrarySupport.h"
#include "IdentReg/NetFwTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Firewall/Firewall.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Com::TypeLibs;

namespace {

// Fixture that runs rule expressions against a store in a temporary folder. The constructor points
// XDG_CONFIG_HOME to that folder, adds the rule web, and declares three script variables: R for
// that rule, N for a rule that is nil, and O for a plain object no variant parameter accepts.
// Tests change R through Run and read it through Show. The caches and the folder are released in
// the destructor.
struct FireWallBindings : TScriptVariables<3> {
    std::filesystem::path Dir;
    Rtl::TStringList Object;

    FireWallBindings()
    {
        // mkdtemp writes the generated name over the X characters, so it needs a writable buffer
        // of our own. The folder has to exist and be set in the environment before Stored opens
        // the store for the first time.
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-fwb-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
        auto* rule = Type(L.Cache.GetINetFwRule(&IdentReg::TypeInfoINetFwRule));
        Declare({u"R", u"N", u"O"}, {rule, rule, Type(L.Cache.GetTObject(Rtl::TObject::StaticClass()))});
        PutInterface(Caches[0], IPtr<Rtl::IInterface>(static_cast<INetFwRule*>(Stored(u"web").get())));
        PutInterface(Caches[1], IPtr<Rtl::IInterface>());
        TBoxedValue o;
        SetObject(o, &Object);
        Put(Caches[2], o);
    }
    ~FireWallBindings() override
    {
        // The variables go first, because R holds a rule of the store whose files lie in the
        // folder removed next.
        for (auto& c : Caches) ClearResultCache(c);
        std::filesystem::remove_all(Dir);
    }
    // A rule added to the store under Name, as the store hands it back.
    static IPtr<INetFwRule> Stored(const UnicodeString& Name)
    {
        // The checks are EXPECT ones because gtest's ASSERT macros cannot be used in a function
        // that returns a value; after a failure the result may be null.
        IPtr<INetFwRules> rules;
        EXPECT_EQ(Platform::Firewall::NewPolicy()->get_Rules(rules), Rtl::S_OK);
        IPtr<INetFwRule3> rule = Platform::Firewall::NewRule();
        // The name is set before Add, since Item finds the rule by it afterwards.
        rule->put_Name(Name);
        EXPECT_EQ(rules->Add(rule.get()), Rtl::S_OK);
        // Handing back what the store answers, not the object that was added, lets the tests write
        // to the stored rule.
        IPtr<INetFwRule> found;
        EXPECT_EQ(rules->Item(Name, found), Rtl::S_OK);
        return found;
    }
    std::string Show(const UnicodeString& Code)
    {
        TBoxedValueGuard v;
        const TProviderResult s = L.Expr(Code)->GetValue(v.Value);
        if (!IsValueDelivered(s)) return TLibrary::StatusText(s);
        // A variant is shown only by its type number, which is enough to recognise an Empty one as
        // 0.
        if (v.Value.VType == bxVariant) return "Variant " + std::to_string(v.Value.VVariant->Value().VarType());
        return Rtl::ToUtf8(BoxedValueTypeToName(v.Value.VType)) + " " + Rtl::ToUtf8(BoxedValueToText(v.Value));
    }
};

}  // namespace

TEST_F(FireWallBindings, EveryPropertyIsWrittenAndReadBack)
{
    EXPECT_EQ(Show(u"R.Interfaces"), "Variant 0");   // Empty on a new rule, with sOk
    // The rows run in order on one rule. The first renames it, so the lookup at the end asks for
    // web2, and the protocol is set before the ports, as the Windows API requires. ServiceName is
    // written and serviceName read: expressions ignore case.
    const struct {
        const char16_t *Write, *Read;
        const char* Shown;
    } cases[] = {
        {u"R.Name := 'web2'", u"R.Name", "UnicodeString web2"},
        {u"R.Description := 'd'", u"R.Description", "UnicodeString d"},
        {u"R.ApplicationName := '/usr/bin/x'", u"R.ApplicationName", "UnicodeString /usr/bin/x"},
        {u"R.ServiceName := 'svc'", u"R.serviceName", "UnicodeString svc"},
        {u"R.Protocol := NET_FW_IP_PROTOCOL_TCP", u"R.Protocol", "Int32 6"},
        {u"R.LocalPorts := '80,443'", u"R.LocalPorts", "UnicodeString 80,443"},
        {u"R.RemotePorts := '1024-2048'", u"R.RemotePorts", "UnicodeString 1024-2048"},
        {u"R.LocalAddresses := '10.0.0.1'", u"R.LocalAddresses", "UnicodeString 10.0.0.1"},
        {u"R.RemoteAddresses := 'LocalSubnet'", u"R.RemoteAddresses", "UnicodeString LocalSubnet"},
        {u"R.IcmpTypesAndCodes := '8:*'", u"R.IcmpTypesAndCodes", "UnicodeString 8:*"},
        {u"R.Direction := NET_FW_RULE_DIR_OUT", u"R.Direction", "UInt32 2"},
        {u"R.InterfaceTypes := 'Lan'", u"R.InterfaceTypes", "UnicodeString Lan"},
        {u"R.Enabled := True", u"R.Enabled", "Boolean True"},
        {u"R.Grouping := 'g'", u"R.Grouping", "UnicodeString g"},
        {u"R.Profiles := 3", u"R.Profiles", "Int32 3"},
        {u"R.EdgeTraversal := True", u"R.EdgeTraversal", "Boolean True"},
        {u"R.Action := NET_FW_ACTION_ALLOW", u"R.Action", "UInt32 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.Write));
        // Each write is read back at once through the same variable; the check after the loop then
        // reads the store through objects of its own.
        Run(c.Write);
        EXPECT_EQ(Show(c.Read), c.Shown);
    }
    // Writes reached the store at once: a new policy object reads them back.
    IPtr<INetFwRules> rules;
    ASSERT_EQ(Platform::Firewall::NewPolicy()->get_Rules(rules), Rtl::S_OK);
    IPtr<INetFwRule> again;
    ASSERT_EQ(rules->Item(u"web2", again), Rtl::S_OK);
    UnicodeString ports;
    again->get_LocalPorts(ports);
    EXPECT_EQ(Rtl::ToUtf8(ports), "80,443");
}

TEST_F(FireWallBindings, RefusedValuesLeaveTheRule)
{
    // Both values lie just outside the 32-bit unsigned range of the enumeration, one below 0 and
    // one above 4294967295, so the binding refuses them before the store is asked.
    for (const char16_t* code : {u"R.Direction := -1", u"R.Direction := 4294967296"})
        EXPECT_EQ(Rtl::ToUtf8(TestSupport::RaisedMessage<CodeEval::EInvalidParameterValue>([&] { Run(code); })),
                  "INetFwRuleSetDirectionProcedure: invalid value for parameter 2 (Value: NET_FW_RULE_DIRECTION_)");
    EXPECT_EQ(Rtl::ToUtf8(TestSupport::RaisedMessage<CodeEval::EInvalidParameterValue>([&] { Run(u"R.Interfaces := O"); })),
              "INetFwRuleSetInterfacesProcedure: invalid value for parameter 2 (Value: OleVariant)");
    // The store judges the value: a direction other than 1 or 2 is E_INVALIDARG.
    const auto raised = TestSupport::Raised([&] { Run(u"R.Direction := 4294967295"); });
    auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
    ASSERT_NE(ole, nullptr);
    EXPECT_EQ(ole->ErrorCode, Rtl::E_INVALIDARG);
    // Still the direction the rule had from the start: neither kind of refusal changed it.
    EXPECT_EQ(Show(u"R.Direction"), "UInt32 1");
    EXPECT_EQ(Rtl::ToUtf8(TestSupport::RaisedMessage<CodeEval::ESelfReference>([&] { Show(u"N.Name"); })),
              "INetFwRuleGetNameFunction: instance is not assigned");
}
