// The firewall commands in program files, on a rule store in the test's own
// configuration folder: what Rule.Create hands the rule and what it refuses,
// lookups by name with their result codes, the walk over the rules with
// Break and Continue, and a store with a bad row. The store is read back
// through its own objects.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "FamilyScriptRun.h"
#include "Com/EnumVariant.h"
#include "Platform/Firewall/Firewall.h"
#include "Quorl/ProcessItems/WindowsFirewallProcessItems.h"
#include "support/Raised.h"

namespace {

using familyscripts::Holds;
using loaderparts::TLog;
using namespace Com::TypeLibs;
using Rtl::IPtr;
using Rtl::UnicodeString;

// R starts at 7, a result no lookup here gives, so a 0 in the log must have been written by the
// command. N starts at 0 again for each program, because every Run loads a new one with its own
// variables. Neither Found nor Name has an Init.
const std::string Open =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:w='urn:schemas-qel-quorling-windowsfirewall'>"
    "<Variables><Variable Identifier='R' Type='Integer' Init='7'/><Variable Identifier='N' Type='Integer' Init='0'/>"
    "<Variable Identifier='Found' Type='IInterface'/><Variable Identifier='Name' Type='string'/></Variables>";

struct FirewallCommands : ::testing::Test, familyscripts::TFamilyScriptRun {
    // The variable has to be set before the first use of the store, since it decides where the
    // store file lives. The last argument, 1, replaces whatever value the process already has,
    // such as the folder of an earlier test.
    FirewallCommands()
    {
        ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
        Platform::Firewall::RegisterFirewallClasses();
    }

    // Answers the failure's messages, or "" when the program loaded and ran. Log is emptied first,
    // so it holds the lines of this run alone. The rule store is not emptied: rules made in one
    // Run are still there in the next, and several tests build on that.
    std::string Run(const std::string& Body)
    {
        Log.clear();
        const std::filesystem::path file = Dir / "firewall.xml";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before LoadAndRun reads the file.
        std::ofstream(file) << Open + "<Block>" + Body + "</Block></p:Program>";
        const auto failed = LoadAndRun(file.string(), Dir.string());
        loaderparts::KeepInformation(Log);
        return loaderparts::Messages(failed.get());
    }
    // Expression is a script expression, so literal text needs its own single quotes, as in
    // "'after'". It goes into a double-quoted attribute unescaped and must not hold a double
    // quote, "<" or "&".
    static std::string Say(const std::string& Expression) { return "<r:Reporter.Information Text=\"" + Expression + "\"/>"; }
    // Name becomes a script string literal, so Create("Plain") gives Name="'Plain'"; an apostrophe
    // in it would end the literal early. More is pasted in as ready-made attributes, each with its
    // own quoting.
    static std::string Create(const std::string& Name, const std::string& More = "")
    {
        return "<w:Rule.Create Name=\"'" + Name + "'\" " + More + "/>";
    }

    // The stored rule of that name, nil when there is none.
    static IPtr<INetFwRule3> Stored(const UnicodeString& Name)
    {
        IPtr<INetFwRules> rules;
        EXPECT_EQ(Platform::Firewall::NewPolicy()->get_Rules(rules), Rtl::S_OK);
        IPtr<INetFwRule> rule;
        // The result is not looked at because a missing rule is a valid answer here; callers test
        // the pointer instead.
        rules->Item(Name, rule);
        return rule.Query<INetFwRule3>();
    }
    // Counts by walking the enumerator one rule at a time. The walk ends at the first result other
    // than S_OK, so the number is the full count only for a store whose rows can all be read.
    static size_t StoredCount()
    {
        IPtr<INetFwRules> rules;
        Platform::Firewall::NewPolicy()->get_Rules(rules);
        IPtr<Rtl::IInterface> unknown;
        EXPECT_EQ(rules->get__NewEnum(unknown), Rtl::S_OK);
        auto walk = unknown.Query<Com::IEnumVARIANT>();
        Com::OleVariant item;
        size_t n = 0;
        while (walk->Next(1, &item, nullptr) == Rtl::S_OK) ++n;
        return n;
    }
};

TEST_F(FirewallCommands, RuleCreateSetsThePresentAttributesAndLeavesTheDefaults)
{
    ASSERT_EQ(Run(Create("Plain") +
                  Create("Full", "Description=\"'web'\" serviceName=\"'httpd'\" ApplicationName=\"'/usr/sbin/httpd'\""
                                 " Protocol='6' LocalPorts=\"'80,443'\" RemoteAddresses=\"'10.0.0.0/8'\" Direction='2'"
                                 " Action='0' Enabled='True' EdgeTraversal='True' Profiles='4' Grouping=\"'Web'\""
                                 " InterfaceTypes=\"'Lan'\" Interfaces=\"'ignored'\" LocalUserOwner=\"'me'\""
                                 " EdgeTraversalOptions='2' SecureFlags='1' RemoteMachineAuthorizedList=\"'m'\"")),
              "");
    IPtr<INetFwRule3> plain = Stored(u"Plain");
    ASSERT_TRUE(plain);
    int32_t protocol = 0, profiles = 0;
    NET_FW_RULE_DIRECTION_ direction = 0;
    // The starting values differ from the expected ones (9 against 1 here, 0 against 256 for the
    // protocol), so a getter that reports success without writing its result still fails the test.
    NET_FW_ACTION_ action = 9;
    Com::VARIANT_BOOL enabled = 1;
    UnicodeString addresses;
    // S_OK is 0, so the results joined with | stay 0 only when each call gave S_OK. The order of
    // the calls does not matter, as each fills a variable of its own.
    ASSERT_EQ(plain->get_Protocol(protocol) | plain->get_Direction(direction) | plain->get_Action(action) |
                  plain->get_Enabled(enabled) | plain->get_Profiles(profiles) | plain->get_RemoteAddresses(addresses),
              Rtl::S_OK);
    // 256 is the firewall API's value for any protocol. It takes no ports, which is why LocalPorts
    // without a Protocol is refused in the next test.
    EXPECT_EQ(protocol, 256);
    EXPECT_EQ(direction, 1u);
    EXPECT_EQ(action, 1u);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(profiles, 0x7FFFFFFF);
    EXPECT_EQ(addresses, u"*");

    // Stored as "Full" and asked for as "full": names are matched without regard to case.
    IPtr<INetFwRule3> full = Stored(u"full");
    ASSERT_TRUE(full);
    UnicodeString description, service, application, ports, grouping, types, owner, machines;
    Com::VARIANT_BOOL edge = 0;
    int32_t edgeOptions = 0, secure = 0;
    Com::OleVariant interfaces;
    // The variables already used for the plain rule are filled again. Each value expected below
    // differs from the plain rule's, so a leftover would show.
    ASSERT_EQ(full->get_Description(description) | full->get_serviceName(service) |
                  full->get_ApplicationName(application) | full->get_Protocol(protocol) | full->get_LocalPorts(ports) |
                  full->get_RemoteAddresses(addresses) | full->get_Direction(direction) | full->get_Action(action) |
                  full->get_Enabled(enabled) | full->get_EdgeTraversal(edge) | full->get_Profiles(profiles) |
                  full->get_Grouping(grouping) | full->get_InterfaceTypes(types) | full->get_Interfaces(interfaces) |
                  full->get_LocalUserOwner(owner) | full->get_EdgeTraversalOptions(edgeOptions) |
                  full->get_SecureFlags(secure) | full->get_RemoteMachineAuthorizedList(machines),
              Rtl::S_OK);
    EXPECT_EQ(description, u"web");
    EXPECT_EQ(service, u"httpd");
    EXPECT_EQ(application, u"/usr/sbin/httpd");
    EXPECT_EQ(protocol, 6);
    EXPECT_EQ(ports, u"80,443");
    EXPECT_EQ(addresses, u"10.0.0.0/8");
    EXPECT_EQ(direction, 2u);
    EXPECT_EQ(action, 0u);
    // VARIANT_TRUE is -1, not 1, so the script's True has to arrive in the COM form.
    EXPECT_EQ(enabled, Com::VARIANT_TRUE);
    EXPECT_EQ(edge, Com::VARIANT_TRUE);
    EXPECT_EQ(profiles, 4);
    EXPECT_EQ(grouping, u"Web");
    EXPECT_EQ(types, u"Lan");
    // The attribute Interfaces='ignored' is accepted by the loader and the run, but its text does
    // not reach the rule.
    EXPECT_TRUE(interfaces.IsEmpty());
    EXPECT_EQ(owner, u"me");
    EXPECT_EQ(edgeOptions, 2);
    EXPECT_EQ(secure, 1);
    EXPECT_EQ(machines, u"m");
}

TEST_F(FirewallCommands, RuleCreateRaisesAndAddsNothingForValuesItCannotPass)
{
    // Message is a fragment of the expected failure. The first three cases fail while the command
    // reads its attributes: -1 lies below and 4294967296 (2 to the power 32) just above what 32
    // unsigned bits hold, and 'tcp' is no number. The other cases can be read and are refused by
    // the store.
    const struct {
        std::string Attributes, Message;
    } cases[] = {
        {"Direction='-1'", "TCreateFirewallRuleProcessItem: error acquiring Direction"},
        {"Action='4294967296'", "TCreateFirewallRuleProcessItem: error acquiring Action"},
        {"Protocol=\"'tcp'\"", "TCreateFirewallRuleProcessItem: error acquiring Protocol"},
        // The store's refusals keep the system's text and name the attribute.
        {"LocalPorts=\"'80'\"", "The parameter is incorrect\nProtocol 256 takes no LocalPorts: ports need Protocol 6 (TCP) or 17 (UDP)"},
        {"Protocol='1' RemotePorts=\"'80'\"", "Protocol 1 takes no RemotePorts"},
        {"Protocol='6' LocalPorts=\"'80'\" Direction='3'", "\nDirection: 3 is neither 1 (in) nor 2 (out)"},
        {"Action='5'", "\nAction: 5 is neither 0 (block) nor 1 (allow)"},
        {"Protocol='17' LocalPorts=\"'53,99999'\"", "\nLocalPorts: \"99999\" is no port"},
        {"RemoteAddresses=\"'10.0.0.1, 300.1.1.1'\"", "\nRemoteAddresses: \"300.1.1.1\" is no address"},
    };
    for (const auto& c : cases) {
        EXPECT_PRED2(Holds, Run(Create("Bad", c.Attributes)), c.Message) << c.Attributes;
        // The cases share one store, so a rule left behind by one of them would also fail the
        // count of those after it.
        EXPECT_EQ(StoredCount(), 0u) << c.Attributes;
    }
    // The highest direction the read accepts reaches the store, which judges it.
    EXPECT_PRED2(Holds, Run(Create("Bad", "Direction='4294967295'")), "Direction: 4294967295 is neither");
    // An unnamed rule is not added either.
    EXPECT_PRED2(Holds, Run("<w:Rule.Create Description=\"'nameless'\"/>"),
                 "The parameter is incorrect\nName: a rule needs a name");
    // Covers both runs above, the highest direction and the rule without a name.
    EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(FirewallCommands, GetByNameReportsTheLookupAndTheRule)
{
    // Reports the result code each time, but "assigned" only when Found holds a rule, so a failed
    // lookup adds one line and a successful one adds two.
    const std::string lookUp = "<w:Rules.GetByName Name='Name' ReturnValue='R' Rule='Found'/>" +
                               Say("Format('%d', R)") +
                               "<r:Reporter.Information Condition='InterfaceAssigned(Found)' Text=\"'assigned'\"/>";
    ASSERT_EQ(Run(Create("ssh") + "<Execute Statement=\"Name := 'SSH'\"/>" + lookUp +
                  "<Execute Statement=\"Name := 'Missing'\"/>" + lookUp),
              "");
    // 'SSH' finds the rule "ssh" and gives 0 and "assigned". 'Missing' gives -2147024894
    // (0x80070002, file not found) and no second "assigned", which shows that a failed lookup also
    // clears the rule found before.
    EXPECT_EQ(Log, (TLog{"0", "assigned", "-2147024894"}));
    // Without the optional locals the lookup still runs, and a name that
    // cannot be read (an interface is no text) is the empty name: no rule.
    EXPECT_EQ(Run("<w:Rules.GetByName Name=\"'ssh'\"/><w:Rules.GetByName Name='Found' ReturnValue='R'/>" +
                  Say("Format('%d', R)")),
              "");
    EXPECT_EQ(Log, TLog{"-2147024894"});
}

TEST_F(FirewallCommands, IterateWalksTheRulesWithBreakAndContinue)
{
    // Stored once, then walked by each of the programs below.
    const std::string rules = Create("One") + Create("Two") + Create("Three");
    ASSERT_EQ(Run(rules), "");
    const std::string count = "<Execute Statement='N := N + 1'/>";
    // Break leaves after the first count, so N is 1. Continue skips the second count, so N is 3
    // and not 6. In the last case the first rule makes N 1 and says "after"; the second makes it 2
    // and breaks before the line, leaving one "after" and a count of 2.
    const struct {
        std::string Body;
        int Count;
        TLog Said;
    } cases[] = {
        {count, 3, {}},
        {count + "<Break/>" + count, 1, {}},
        {count + "<Continue/>" + count, 3, {}},
        {count + "<Choose><When Expression='N = 2'><Break/></When></Choose>" + Say("'after'"), 2, {"after"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Run("<w:Rules.Iterate Rule='Rule'>" + c.Body + "</w:Rules.Iterate>" + Say("Format('%d', N)")), "")
            << c.Body;
        // N is reported after the walk, so its line follows those the block wrote.
        TLog expected = c.Said;
        expected.push_back(std::to_string(c.Count));
        EXPECT_EQ(Log, expected) << c.Body;
    }
    // The local holds a rule of the registered type while the block runs.
    EXPECT_EQ(Run("<w:Rules.Iterate Rule='Rule'><r:Reporter.Information Condition='InterfaceAssigned(Rule)'"
                  " Text=\"'assigned'\"/><Break/></w:Rules.Iterate>"),
              "");
    // One line for three stored rules, because Break ends the walk in the first round.
    EXPECT_EQ(Log, TLog{"assigned"});
    // The rule is not a name the block's followers know.
    EXPECT_PRED2(Holds, Run("<w:Rules.Iterate Rule='Rule'/>" + Say("Format('%d', N)") +
                         "<Execute Statement='Found := Rule'/>"),
                 "Rule");
}

TEST_F(FirewallCommands, TheIterateLocalHasNoValueAfterTheWalkAlsoWhenItRaised)
{
    // One rule makes the block run exactly once; with an empty store the raising item below would
    // not be reached.
    ASSERT_EQ(Run(Create("Only")), "");
    Utils::TResultCache local;
    // The item is given the address of this pointer, so both the pointer and the cell are declared
    // outside the loop and outlive it. The test can then read the cell after Execute has returned
    // or raised.
    Utils::PResultCache cell = &local;
    for (bool raise : {false, true}) {
        Rtl::IPtr<Quorl::ProcessItems::TIterateRulesProcessItem> item(
            new Quorl::ProcessItems::TIterateRulesProcessItem(nullptr, &cell));
        if (raise) {
            struct TRaising : Quorl::TBaseProcessItem {
                void InternalExecute() override { Rtl::Raise<Rtl::Exception>(u"inside"); }
            };
            item->InnerProcessItems().AddItem(Rtl::IPtr<Quorl::IProcessItem>(new TRaising));
            // Rtl::Raise reaches C++ code as Rtl::ERaise, so that is the type expected here, not
            // Rtl::Exception.
            EXPECT_THROW(item->Execute(), Rtl::ERaise);
        } else {
            item->Execute();
        }
        // Checked on both ways out: the cell must be emptied when the block raises just as after a
        // full walk.
        EXPECT_EQ(local.RecValueStatus, Utils::sNoValue) << raise;
    }
}

TEST_F(FirewallCommands, ABadRowStopsTheWalkWithItsCauseAndTheLookupStillFindsTheOtherRules)
{
    // The order matters: "Bad" is created second, and the update below picks its row by id 2.
    // "Also good" comes after it, so finding it means getting past the damaged row.
    ASSERT_EQ(Run(Create("Good") + Create("Bad") + Create("Also good")), "");
    const std::string store = Rtl::ToUtf8(Platform::Firewall::StoreFile());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    // Written straight into the table, since the rule objects offer no way to store malformed
    // data. The three bytes are the "3 bytes" in the expected cause.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE rules SET data = x'FFFFFF' WHERE id = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the next program runs, so the test's own connection is not open while the
    // commands use the store.
    sqlite3_close(db);

    const std::string cause =
        "Unspecified error\nthe firewall store " + store + ": row 2: its data (3 bytes) is malformed at the property Name";
    EXPECT_PRED2(Holds, Run("<w:Rules.Iterate Rule='Rule'><Execute Statement='N := N + 1'/></w:Rules.Iterate>"), cause);
    const std::string lookUp = "<w:Rules.GetByName Name='Name' ReturnValue='R' Rule='Found'/>" + Say("Format('%d', R)") +
                               "<r:Reporter.Information Condition='InterfaceAssigned(Found)' Text=\"'assigned'\"/>";
    ASSERT_EQ(Run("<Execute Statement=\"Name := 'also GOOD'\"/>" + lookUp + "<Execute Statement=\"Name := 'Bad'\"/>" +
                  lookUp),
              "");
    // "Also good" is found in spite of the bad row. "Bad" gives -2147467259 (0x80004005,
    // unspecified error) and not the -2147024894 of a missing name, so a script can tell a damaged
    // store from an absent rule. Found is cleared here too.
    EXPECT_EQ(Log, (TLog{"0", "assigned", "-2147467259"}));
    // A new rule still goes in.
    EXPECT_EQ(Run(Create("Later")), "");
    EXPECT_TRUE(Stored(u"Later"));
}

}  // namespace
