// The firewall rule store through its objects, in a configuration folder of
// the test's own: a new rule's defaults, the checks that refuse a write and
// change nothing, lookups by name, the snapshot enumerator, rules that
// survive a new policy object (the store reopened), and a damaged store's
// failures with their causes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Com/ComFactory.h"
#include "Com/EnumVariant.h"
#include "Platform/Firewall/Firewall.h"
#include "support/Raised.h"
#include "support/UserWithoutHome.h"

namespace {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
namespace fs = std::filesystem;

// The Windows result for Win32 error 2, file not found: 0x8007 marks a failure that carries a
// Win32 code, 0002 is the code. Item answers it for a name that no rule has.
constexpr Rtl::HRESULT NotFound = static_cast<Rtl::HRESULT>(0x80070002u);

// The rules live in a database file under Dir, so separate policy objects in one test share state
// through the file, while tests share none because each gets a folder of its own. The environment
// variable has to point there before the first policy object is used.
struct FirewallStore : ::testing::Test {
    std::filesystem::path Dir;
    FirewallStore()
    {
        // mkdtemp overwrites the six X in place, so the pattern has to be a writable string rather
        // than a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-firewall-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    }
    // Runs after the test body has returned, when the interface pointers local to the body are
    // already released.
    ~FirewallStore() override { std::filesystem::remove_all(Dir); }

    // Each call makes a new policy object. A test that calls this twice therefore reads through
    // another object than it wrote with; a test that wants one object throughout keeps the result.
    // EXPECT is used because ASSERT cannot return from a function that gives a value.
    static IPtr<INetFwRules> Rules()
    {
        IPtr<INetFwRules> rules;
        EXPECT_EQ(Platform::Firewall::NewPolicy()->get_Rules(rules), Rtl::S_OK);
        return rules;
    }
    // The rule belongs to no store until it is passed to Add; apart from the name it still has its
    // defaults.
    static IPtr<INetFwRule3> Named(const UnicodeString& Name)
    {
        IPtr<INetFwRule3> rule = Platform::Firewall::NewRule();
        EXPECT_EQ(rule->put_Name(Name), Rtl::S_OK);
        return rule;
    }
    static UnicodeString NameOf(INetFwRule& Rule)
    {
        UnicodeString name;
        EXPECT_EQ(Rule.get_Name(name), Rtl::S_OK);
        return name;
    }
    // Builds a one-dimensional array whose indexes start at 1: three names take the indexes 1 to
    // 3. The store answers with arrays that start at 0, so the difference shows whether it built
    // its own. Another Type gives an array the Interfaces property must refuse.
    static OleVariant Strings(std::vector<UnicodeString> Items, Com::VARTYPE Type = Com::VT_BSTR)
    {
        const Com::SafeArrayBound bound{1, static_cast<int32_t>(Items.size())};
        Com::SafeArray a(Type, std::span(&bound, 1));
        for (int32_t i = 0; i < static_cast<int32_t>(Items.size()); ++i) {
            const int32_t index = i + 1;
            // Put wants one index for each dimension, so a single index goes in as a span of
            // length one.
            a.Put(std::span(&index, 1), OleVariant(Items[static_cast<size_t>(i)]));
        }
        return OleVariant(std::move(a));
    }
};

TEST_F(FirewallStore, ANewRuleHasOurDefaultsAndTheStoreLivesInTheConfigurationFolder)
{
    // Added through one policy object and looked up below through another, so the defaults checked
    // are those that went through the store.
    ASSERT_EQ(Rules()->Add(Named(u"Defaults").get()), Rtl::S_OK);
    EXPECT_TRUE(std::filesystem::exists(Dir / "tessaloom" / "firewall.db"));
    IPtr<INetFwRule> stored;
    ASSERT_EQ(Rules()->Item(u"Defaults", stored), Rtl::S_OK);
    // Item hands out the base interface; later properties such as LocalUserOwner and SecureFlags
    // need INetFwRule3.
    auto rule = stored.Query<INetFwRule3>();
    ASSERT_TRUE(rule);
    // Every output starts at a value other than the one expected, so a getter that answers S_OK
    // without writing its output is caught.
    Com::VARIANT_BOOL enabled = 1, edge = 1;
    NET_FW_RULE_DIRECTION_ direction = 0;
    NET_FW_ACTION_ action = 0;
    int32_t protocol = 0, profiles = 0, secureFlags = -1;
    UnicodeString local, remote, types, description = u"x", ports = u"x", owner = u"x";
    OleVariant interfaces = OleVariant(int32_t{1});
    // S_OK is 0, so the combined value is 0 only if every getter succeeded. A failure here does
    // not tell which getter it was.
    EXPECT_EQ(rule->get_Enabled(enabled) | rule->get_EdgeTraversal(edge) | rule->get_Direction(direction) |
                  rule->get_Action(action) | rule->get_Protocol(protocol) | rule->get_Profiles(profiles) |
                  rule->get_LocalAddresses(local) | rule->get_RemoteAddresses(remote) | rule->get_InterfaceTypes(types) |
                  rule->get_Description(description) | rule->get_LocalPorts(ports) | rule->get_LocalUserOwner(owner) |
                  rule->get_SecureFlags(secureFlags) | rule->get_Interfaces(interfaces),
              Rtl::S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(edge, 0);
    EXPECT_EQ(direction, 1u);
    EXPECT_EQ(action, 1u);
    // 256 stands for any protocol, just past the 0 to 255 that an IP header can carry. This
    // default is why a new rule refuses port lists until its protocol is set.
    EXPECT_EQ(protocol, 256);
    EXPECT_EQ(profiles, 0x7FFFFFFF);
    EXPECT_EQ(local, u"*");
    EXPECT_EQ(remote, u"*");
    EXPECT_EQ(types, u"All");
    EXPECT_EQ(description, u"");
    EXPECT_EQ(ports, u"");
    EXPECT_EQ(owner, u"");
    EXPECT_EQ(secureFlags, 0);
    EXPECT_TRUE(interfaces.IsEmpty());
}

TEST_F(FirewallStore, RefusedWritesAnswerInvalidArgAndChangeNothing)
{
    ASSERT_EQ(Rules()->Add(Named(u"Checked").get()), Rtl::S_OK);
    IPtr<INetFwRule> stored;
    ASSERT_EQ(Rules()->Item(u"Checked", stored), Rtl::S_OK);
    // Bound to the object that stored holds now. The second lookup below fills stored again and
    // may release that object, so this reference is not used after it.
    INetFwRule& rule = *stored;
    // Ports need TCP or UDP, in both orders of writing.
    EXPECT_EQ(rule.put_LocalPorts(u"80"), Rtl::E_INVALIDARG);
    EXPECT_EQ(rule.put_RemotePorts(u"80"), Rtl::E_INVALIDARG);
    // The protocol has to come first: with TCP set, the port list refused just above is accepted.
    ASSERT_EQ(rule.put_Protocol(NET_FW_IP_PROTOCOL_TCP), Rtl::S_OK);
    ASSERT_EQ(rule.put_LocalPorts(u"80"), Rtl::S_OK);
    // The other order of the same rule: a rule that already has ports cannot go back to any
    // protocol, but can change to UDP, where ports still have a meaning.
    EXPECT_EQ(rule.put_Protocol(NET_FW_IP_PROTOCOL_ANY), Rtl::E_INVALIDARG);
    EXPECT_EQ(rule.put_Protocol(NET_FW_IP_PROTOCOL_UDP), Rtl::S_OK);
    struct {
        const char* What;
        Rtl::HRESULT Result;
    } const refused[] = {
        {"direction 0", rule.put_Direction(0)},
        {"direction 3", rule.put_Direction(3)},
        {"action 2", rule.put_Action(2)},
        {"interfaces Null", rule.put_Interfaces(OleVariant::Null())},
        {"interfaces a text", rule.put_Interfaces(OleVariant(u"eth0"))},
        {"interfaces an array of numbers", rule.put_Interfaces(Strings({u"1"}, Com::VT_I4))},
    };
    // The calls themselves ran in order while the table was being initialised; this loop only
    // compares the results they left.
    for (const auto& r : refused) EXPECT_EQ(r.Result, Rtl::E_INVALIDARG) << r.What;

    // What the store holds is the last accepted state.
    ASSERT_EQ(Rules()->Item(u"checked", stored), Rtl::S_OK);
    int32_t protocol = 0;
    NET_FW_RULE_DIRECTION_ direction = 0;
    NET_FW_ACTION_ action = 0;
    UnicodeString ports;
    OleVariant interfaces;
    EXPECT_EQ(stored->get_Protocol(protocol) | stored->get_Direction(direction) | stored->get_Action(action) |
                  stored->get_LocalPorts(ports) | stored->get_Interfaces(interfaces),
              Rtl::S_OK);
    // UDP and port 80 come from the accepted writes; direction and action still have their
    // defaults, so none of the refused values reached the store.
    EXPECT_EQ(protocol, NET_FW_IP_PROTOCOL_UDP);
    EXPECT_EQ(direction, 1u);
    EXPECT_EQ(action, 1u);
    EXPECT_EQ(ports, u"80");
    EXPECT_TRUE(interfaces.IsEmpty());

    // A new rule is checked the same way, and Add wants a name.
    IPtr<INetFwRule3> loose = Platform::Firewall::NewRule();
    // Refused because the protocol is still the default, any. The Add that follows is refused
    // because this rule was never given a name.
    EXPECT_EQ(loose->put_RemotePorts(u"443"), Rtl::E_INVALIDARG);
    EXPECT_EQ(Rules()->Add(loose.get()), Rtl::E_INVALIDARG);
}

TEST_F(FirewallStore, InterfacesKeepTheirNamesAsAZeroBasedArray)
{
    IPtr<INetFwRule3> rule = Named(u"Lan");
    // The empty name in the middle has to survive, so names may be neither skipped when empty nor
    // kept in a form where an empty one ends the list.
    ASSERT_EQ(rule->put_Interfaces(Strings({u"eth0", u"", u"wlan0"})), Rtl::S_OK);
    ASSERT_EQ(Rules()->Add(rule.get()), Rtl::S_OK);
    IPtr<INetFwRule> stored;
    ASSERT_EQ(Rules()->Item(u"LAN", stored), Rtl::S_OK);
    OleVariant value;
    ASSERT_EQ(stored->get_Interfaces(value), Rtl::S_OK);
    ASSERT_TRUE(value.IsArray());
    // Refers into value, so it is valid only until value is filled again further down.
    const Com::SafeArray& a = value.VArray();
    ASSERT_EQ(a.Count(), 3u);
    // The array passed in started at 1, so a 0 here shows that the getter builds a new array from
    // the stored names.
    EXPECT_EQ(a.LowBound(1), 0);
    EXPECT_EQ(a.Element(0).AsString(), u"eth0");
    EXPECT_EQ(a.Element(1).AsString(), u"");
    EXPECT_EQ(a.Element(2).AsString(), u"wlan0");
    // Empty again clears them.
    ASSERT_EQ(stored->put_Interfaces(OleVariant()), Rtl::S_OK);
    ASSERT_EQ(Rules()->Item(u"Lan", stored), Rtl::S_OK);
    // value still holds the three names from before, so finding it Empty afterwards proves that
    // the getter replaced it.
    ASSERT_EQ(stored->get_Interfaces(value), Rtl::S_OK);
    EXPECT_TRUE(value.IsEmpty());
}

TEST_F(FirewallStore, LookupsFoldCaseAndTheFirstRuleAnswersForASharedName)
{
    IPtr<INetFwRules> rules = Rules();
    IPtr<INetFwRule3> first = Named(u"Shared"), second = Named(u"SHARED");
    ASSERT_EQ(first->put_Description(u"first"), Rtl::S_OK);
    ASSERT_EQ(second->put_Description(u"second"), Rtl::S_OK);
    ASSERT_EQ(rules->Add(first.get()), Rtl::S_OK);
    // Accepted although the name differs from the first only in case: names need not be unique in
    // the store.
    ASSERT_EQ(rules->Add(second.get()), Rtl::S_OK);

    IPtr<INetFwRule> found;
    ASSERT_EQ(rules->Item(u"sHaReD", found), Rtl::S_OK);
    UnicodeString description;
    ASSERT_EQ(found->get_Description(description), Rtl::S_OK);
    EXPECT_EQ(description, u"first");

    // Filled beforehand on purpose: a failed lookup must clear its output, not leave an earlier
    // rule in it.
    found = IPtr<INetFwRule>(first.get());
    EXPECT_EQ(rules->Item(u"Missing", found), NotFound);
    EXPECT_FALSE(found);
}

TEST_F(FirewallStore, RulesOfTheStoreSaveEachWriteAndSurviveReopening)
{
    IPtr<INetFwRule3> added = Named(u"Web");
    ASSERT_EQ(Rules()->Add(added.get()), Rtl::S_OK);
    // The object that was added now writes to the store, as does one looked up.
    ASSERT_EQ(added->put_Enabled(Com::VARIANT_TRUE), Rtl::S_OK);
    IPtr<INetFwRule> found;
    ASSERT_EQ(Rules()->Item(u"Web", found), Rtl::S_OK);
    // Now two objects stand for the same stored rule. Enabled was written through one, the
    // grouping and the new name are written through the other, and the lookups below must find all
    // three.
    ASSERT_EQ(found->put_Grouping(u"Servers"), Rtl::S_OK);
    ASSERT_EQ(found->put_Name(u"Web server"), Rtl::S_OK);

    // A new policy opens the database again.
    IPtr<INetFwRule> reread;
    // The rename moved the rule instead of copying it, so the old name finds nothing.
    EXPECT_EQ(Rules()->Item(u"Web", reread), NotFound);
    ASSERT_EQ(Rules()->Item(u"web SERVER", reread), Rtl::S_OK);
    Com::VARIANT_BOOL enabled = 0;
    UnicodeString grouping;
    ASSERT_EQ(reread->get_Enabled(enabled) | reread->get_Grouping(grouping), Rtl::S_OK);
    EXPECT_EQ(enabled, Com::VARIANT_TRUE);
    EXPECT_EQ(grouping, u"Servers");
    // The first object sees the rename made through the other.
    EXPECT_EQ(NameOf(*added), u"Web server");
}

TEST_F(FirewallStore, TheEnumeratorWalksASnapshotOfDispatchVariantsInOrderAdded)
{
    IPtr<INetFwRules> rules = Rules();
    for (const char16_t* name : {u"One", u"Two", u"Three"}) ASSERT_EQ(rules->Add(Named(name).get()), Rtl::S_OK);
    IPtr<Rtl::IInterface> unknown;
    ASSERT_EQ(rules->get__NewEnum(unknown), Rtl::S_OK);
    auto walk = unknown.Query<Com::IEnumVARIANT>();
    ASSERT_TRUE(walk);
    // Added after the enumerator was made, so it must be missing from the names collected below.
    ASSERT_EQ(rules->Add(Named(u"Later").get()), Rtl::S_OK);

    std::vector<UnicodeString> names;
    OleVariant item;
    uint32_t fetched = 0;
    // Next asks for one item at a time and answers something other than S_OK when none is left,
    // which ends the loop.
    while (walk->Next(1, &item, &fetched) == Rtl::S_OK) {
        ASSERT_EQ(fetched, 1u);
        ASSERT_EQ(item.VarType(), Com::VT_DISPATCH);
        auto rule = item.AsInterface().Query<INetFwRule>();
        ASSERT_TRUE(rule);
        names.push_back(NameOf(*rule));
    }
    // Was 1 after the third rule, so the last call, which found nothing, must have set it to 0.
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(names, (std::vector<UnicodeString>{u"One", u"Two", u"Three"}));
}

TEST_F(FirewallStore, TheClassesAreCreatedByProgramIdentifier)
{
    // Needed before the two creations by name, which find the classes through this registration.
    Platform::Firewall::RegisterFirewallClasses();
    auto policy = Com::CreateOleObject(u"HNetCfg.FwPolicy2").Query<INetFwPolicy2>();
    auto rule = Com::CreateOleObject(u"hnetcfg.fwrule").Query<INetFwRule3>();
    ASSERT_TRUE(policy);
    ASSERT_TRUE(rule);
    EXPECT_EQ(Com::ProgIDToClassID(u"HNetCfg.FWRule"), Rtl::MakeGUID("{2C5BC43E-3369-4C33-AB0C-BE9469677AF4}"));
}

// The message a failing call raises through the automation check, with the
// error information the store left.
std::string Raised(Rtl::HRESULT Result)
{
    // The check picks up the error information of the latest failure, so callers pass a result
    // here before making another call that could replace it.
    const auto raised = TestSupport::Raised([&] { Com::CheckAutoResult(Result); });
    // The cast gives null both when nothing was raised and when another type was, and the text
    // returned then makes the caller's comparison fail visibly.
    const auto* e = dynamic_cast<const Com::EOleException*>(raised.get());
    if (!e) return "(no EOleException)";
    EXPECT_EQ(e->ErrorCode, Result);
    return Rtl::ToUtf8(e->Message());
}

// Port and address lists: what the store takes, and what it refuses naming
// the property and the item (no Refusal: taken).
TEST_F(FirewallStore, PortAndAddressListsAreCheckedItemByItem)
{
    const struct {
        bool Ports;   // else addresses
        const char16_t* List;
        const char* Refusal;
    } cases[] = {
        {true, u"80", nullptr},
        {true, u"80, 443,8000-8080", nullptr},
        {true, u"0,65535,80-80", nullptr},
        {true, u"*", nullptr},
        {true, u"RPC,RPC-EPMap,IPHTTPS", nullptr},
        {true, u"99999", "LocalPorts: \"99999\" is no port (0 to 65535), range (80-90) or keyword"},
        {true, u"65536-65540", "LocalPorts: \"65536-65540\" is no port"},
        {true, u"90-80", "LocalPorts: the range \"90-80\" runs backwards"},
        {true, u"80,,90", "LocalPorts: \"\" is no port"},
        {true, u"80-", "LocalPorts: \"80-\" is no port"},
        {true, u"-1", "LocalPorts: \"-1\" is no port"},
        {true, u"8o", "LocalPorts: \"8o\" is no port"},
        {false, u"*", nullptr},
        {false, u"10.0.0.1,192.168.0.0/16, 10.0.0.0/255.0.0.0", nullptr},
        {false, u"10.0.0.1-10.0.0.9,fe80::1,2001:db8::/32,::1-::9", nullptr},
        {false, u"LocalSubnet,DefaultGateway,DNS", nullptr},
        {false, u"300.1.1.1", "LocalAddresses: \"300.1.1.1\" is no address, subnet (10.0.0.0/8), range (10.0.0.1-10.0.0.9) or keyword"},
        {false, u"10.0.0.0/33", "LocalAddresses: \"10.0.0.0/33\" is no address"},
        {false, u"10.0.0.9-10.0.0.1", "LocalAddresses: the range \"10.0.0.9-10.0.0.1\" runs backwards"},
        {false, u"::9-::1", "LocalAddresses: the range \"::9-::1\" runs backwards"},
        {false, u"10.0.0.1-::9", "LocalAddresses: \"10.0.0.1-::9\" is no address"},
        {false, u"fe80::1/129", "LocalAddresses: \"fe80::1/129\" is no address"},
        {false, u"1.2.3", "LocalAddresses: \"1.2.3\" is no address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Rtl::ToUtf8(c.List));
        IPtr<INetFwRule3> rule = Named(u"Listed");
        // Without a protocol that has ports, every port list would be refused for that reason and
        // the items would never be judged.
        ASSERT_EQ(rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP), Rtl::S_OK);
        const Rtl::HRESULT r = c.Ports ? rule->put_LocalPorts(c.List) : rule->put_LocalAddresses(c.List);
        if (!c.Refusal) {
            EXPECT_EQ(r, Rtl::S_OK);
            continue;
        }
        ASSERT_EQ(r, Rtl::E_INVALIDARG);
        const std::string message = Raised(r);
        // rfind with position 0 tests for a beginning: the table gives only the start of the
        // longer messages, after the system's own line for E_INVALIDARG.
        EXPECT_EQ(message.rfind(std::string("The parameter is incorrect\n") + c.Refusal, 0), 0u) << message;
        UnicodeString kept;
        EXPECT_EQ(c.Ports ? rule->get_LocalPorts(kept) : rule->get_LocalAddresses(kept), Rtl::S_OK);
        // The rule is new in each round, so an unchanged list is the default: empty for ports, "*"
        // for addresses.
        EXPECT_EQ(kept, c.Ports ? u"" : u"*");
    }
    // The remote lists are checked alike, under their own names.
    IPtr<INetFwRule3> rule = Named(u"Remote");
    ASSERT_EQ(rule->put_Protocol(NET_FW_IP_PROTOCOL_UDP), Rtl::S_OK);
    EXPECT_EQ(Raised(rule->put_RemotePorts(u"90-80")), "The parameter is incorrect\nRemotePorts: the range \"90-80\" runs backwards");
    EXPECT_EQ(Raised(rule->put_RemoteAddresses(u"300.1.1.1")).rfind("The parameter is incorrect\nRemoteAddresses: \"300.1.1.1\"", 0), 0u);
}

// Adds the path of the database file, so that tests can damage it directly, and the full message a
// failure of the store has to carry.
struct DamagedFirewallStore : FirewallStore {
    fs::path File() const { return Dir / "tessaloom" / "firewall.db"; }
    std::string Cause(const std::string& Reason) const
    {
        return "Unspecified error\nthe firewall store " + File().string() + ": " + Reason;
    }
};

TEST_F(DamagedFirewallStore, AFileThatIsNoDatabaseFailsEveryCallNamingTheFileAndTheCause)
{
    // No store call has run yet, so the folder does not exist and the test makes it before writing
    // the file.
    fs::create_directories(File().parent_path());
    std::string noise(8192, '\0');
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(85);
    for (char& c : noise) c = static_cast<char>(random());
    // The stream is a temporary, closed at the end of this statement, so all bytes are in the file
    // before the store opens it.
    std::ofstream(File(), std::ios::binary) << noise;

    // Getting the collection succeeds even over a damaged file; the damage shows only in the calls
    // made on the collection.
    IPtr<INetFwRules> rules = Rules();
    IPtr<INetFwRule> found;
    IPtr<Rtl::IInterface> walk;
    // Kept as functions so that each call runs just before its message is read; run together, a
    // later failure could replace the error information of an earlier one.
    const std::function<Rtl::HRESULT()> calls[] = {
        [&] { return rules->Item(u"Any", found); },
        [&] { return rules->get__NewEnum(walk); },
        [&] { return rules->Add(Named(u"New").get()); },
    };
    for (const auto& call : calls) {
        const Rtl::HRESULT r = call();
        ASSERT_EQ(r, Rtl::E_FAIL);
        EXPECT_EQ(Raised(r), Cause("file is not a database"));
    }
    // A later failure of the objects that has no cause leaves none of the store's behind.
    EXPECT_EQ(rules->Item(u"Any", found), Rtl::E_FAIL);
    const Rtl::HRESULT refused = Platform::Firewall::NewRule()->put_Direction(0);
    ASSERT_EQ(refused, Rtl::E_INVALIDARG);
    EXPECT_EQ(Raised(refused), "The parameter is incorrect\nDirection: 0 is neither 1 (in) nor 2 (out)");
    // The message above has been read by now, so a bare result must give only the system's text,
    // with no cause left from either failure.
    EXPECT_EQ(Raised(Rtl::E_INVALIDARG), "The parameter is incorrect");
}

// A user without a home folder has no store, and is told why; no shared
// folder stands in.
TEST_F(FirewallStore, AUserWithoutAHomeFolderHasNoStoreAndIsToldWhy)
{
    // The change of user happens in a child process, so the test program keeps its own rights and
    // environment. The child leaves through _exit, which skips the fixture's destructor and the
    // test framework's own ending. Its exit code names the step that failed: 10 for the change of
    // user, 1 for a store path that is not empty, 2 for get_Rules, 3 for a wrong result or
    // message.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!TestSupport::BecomeUserWithoutHome()) ::_exit(10);
        if (!Platform::Firewall::StoreFile().empty()) ::_exit(1);
        IPtr<INetFwRules> rules;
        IPtr<INetFwRule> found;
        if (Platform::Firewall::NewPolicy()->get_Rules(rules) != Rtl::S_OK) ::_exit(2);
        const Rtl::HRESULT r = rules->Item(u"Any", found);
        // Built after the change of user, so geteuid gives the number of the user the message has
        // to name.
        const std::string expected = "Unspecified error\nthe firewall store: no folder for the user's stores: HOME is "
                                     "not set to an absolute name and the password database has no home folder for "
                                     "user " + std::to_string(::geteuid());
        ::_exit(r == Rtl::E_FAIL && Raised(r) == expected ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DamagedFirewallStore, ATruncatedStoreFailsWithSqlitesReason)
{
    IPtr<INetFwRules> rules = Rules();
    // Enough rules for many pages, so that the cut loses rows.
    for (int i = 0; i < 200; ++i) {
        IPtr<INetFwRule3> rule = Named(u"Rule " + Rtl::IntToStr(i));
        ASSERT_EQ(rule->put_Description(UnicodeString(200, u'd')), Rtl::S_OK);
        ASSERT_EQ(rules->Add(rule.get()), Rtl::S_OK);
    }
    // Half the file is gone, while its beginning still marks it as a database: opening it can
    // succeed and the failure comes from the missing pages.
    fs::resize_file(File(), fs::file_size(File()) / 2);

    IPtr<Rtl::IInterface> walk;
    // A new policy object opens the cut file afresh, and the enumerator has to read every rule, so
    // it cannot miss the lost ones.
    const Rtl::HRESULT r = Rules()->get__NewEnum(walk);
    ASSERT_EQ(r, Rtl::E_FAIL);
    EXPECT_EQ(Raised(r), Cause("database disk image is malformed"));
}

TEST_F(DamagedFirewallStore, OneBadRowFailsWhereItIsReadAndLeavesTheOtherRulesReachable)
{
    IPtr<INetFwRules> rules = Rules();
    // The store is new, so the rules get the ids 1, 2 and 3 in this order, and Broken is the row 2
    // that the statement below damages.
    for (const char16_t* name : {u"Before", u"Broken", u"After"}) ASSERT_EQ(rules->Add(Named(name).get()), Rtl::S_OK);
    IPtr<INetFwRule> broken;
    // Fetched while the row is still whole, to show later that an object already held fails as
    // well.
    ASSERT_EQ(rules->Item(u"Broken", broken), Rtl::S_OK);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
        // The name survives, the Protocol is cut in half.
        const char* cut = "UPDATE rules SET data = substr(data, 1, 4 + 2 * 6 + 4 * 3 + 2) WHERE id = 2";
        // The cut keeps 4 + 2 * 6 bytes to the end of the name, six characters of two bytes each,
        // then three fields of 4 bytes, then 2 more: 16 + 12 + 2 = 30, the size the expected
        // message states. The 2 last bytes are half of the field where reading has to stop.
        EXPECT_EQ(sqlite3_exec(db, cut, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string cause = Cause("row 2: its data (30 bytes) is malformed at the property Protocol");

    // Rules that can be read are reached by name and read as before.
    for (const char16_t* name : {u"Before", u"After"}) {
        IPtr<INetFwRule> rule;
        // After lies behind the damaged row, so a lookup must get past that row without reading
        // its properties.
        ASSERT_EQ(rules->Item(name, rule), Rtl::S_OK);
        EXPECT_EQ(NameOf(*rule), name);
    }
    // The bad row fails where it must be read: its lookup, its object, the walk over every rule.
    IPtr<INetFwRule> again;
    // The name can still be matched, so the answer is the row's own failure and not NotFound.
    Rtl::HRESULT r = rules->Item(u"broken", again);
    EXPECT_EQ(r, Rtl::E_FAIL);
    EXPECT_EQ(Raised(r), cause);
    Com::VARIANT_BOOL enabled = 0;
    // The object answers from its row and not from a copy made when it was looked up, so the
    // damage reaches it too.
    r = broken->get_Enabled(enabled);
    EXPECT_EQ(r, Rtl::E_FAIL);
    EXPECT_EQ(Raised(r), cause);
    IPtr<Rtl::IInterface> walk;
    // One unreadable row fails the whole enumerator; the caller is not given a shorter list that
    // looks complete.
    r = rules->get__NewEnum(walk);
    EXPECT_EQ(r, Rtl::E_FAIL);
    EXPECT_EQ(Raised(r), cause);
    // New rules still go in.
    EXPECT_EQ(rules->Add(Named(u"Later").get()), Rtl::S_OK);
}

}  // namespace
