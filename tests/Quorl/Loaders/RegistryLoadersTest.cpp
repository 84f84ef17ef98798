// The registry and index commands in program files, on hives in the test's
// own configuration folder: key blocks with their errors, access masks and
// nesting, values of each type written and read back, and mapping indexes
// filled and searched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FamilyScriptRun.h"
#include "Platform/Registry/Registry.h"
#include "support/InChild.h"
#include "support/UserWithoutHome.h"

namespace {

using familyscripts::Holds;
using loaderparts::TLog;
using namespace Platform::Registry;

// The start tag is left open here; Run adds the declarations, the Block and the closing tag. The
// test bodies depend on these prefixes: r for reports, g for registry commands, i for index
// commands, while elements without a prefix fall in the default namespace.
const std::string Open =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:g='urn:schemas-qel-quorling-registry'"
    " xmlns:i='urn:schemas-qel-quorling-index'>";

// R, N, I, I123, M1 (Integer), Big (Int64), C (Cardinal), V (Variant), S (string), B
// (Boolean) and O (TObject) are declared.
const std::string Variables =
    "<Variables><Variable Identifier='R' Type='Integer' Init='-1'/><Variable Identifier='V' Type='Variant'/>"
    "<Variable Identifier='S' Type='string'/><Variable Identifier='N' Type='Integer' Init='0'/>"
    "<Variable Identifier='B' Type='Boolean'/><Variable Identifier='O' Type='TObject'/>"
    "<Variable Identifier='C' Type='Cardinal'/><Variable Identifier='I' Type='Integer' Init='258'/>"
    "<Variable Identifier='I123' Type='Integer' Init='123'/><Variable Identifier='M1' Type='Integer' Init='-1'/>"
    "<Variable Identifier='Big' Type='Int64' Init='4294967296'/>"
    "</Variables>";

// Fixture for the registry and the index tests. Script text goes in through Run or InTest, the
// error text comes back as the result, and the lines the script reported are left in Log, so a
// test checks the result first and then Log.
struct RegistryCommands : ::testing::Test, familyscripts::TFamilyScriptRun {
    // The variable is set before the first registry call, so that the hives are made under this
    // test's Dir. Creating Test\Sub makes Test as well, which InTest and the direct RegOpenKeyExW
    // calls rely on. The check is an EXPECT because a fatal gtest assertion returns from its
    // function and cannot be used in a constructor.
    RegistryCommands()
    {
        ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
        HKEY key = 0;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Test\\Sub", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Writes a complete program to a file, loads and runs it, and returns the messages of the
    // failure; the tests take an empty string as success. Load errors and run-time errors come
    // back the same way, so a test that must tell them apart needs a report made before the
    // failing command.
    std::string Run(const std::string& Body, const std::string& Declarations = Variables)
    {
        // Tests call Run several times and compare the whole Log, so lines of an earlier run must
        // not remain.
        Log.clear();
        const std::filesystem::path file = Dir / "registry.xml";
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before LoadAndRun reads it. A named stream would still be open,
        // perhaps with text in its buffer.
        std::ofstream(file) << Open + Declarations + "<Block>" + Body + "</Block></p:Program>";
        const auto failed = LoadAndRun(file.string(), Dir.string());
        loaderparts::KeepInformation(Log);
        return loaderparts::Messages(failed.get());
    }
    // Body inside HKEY_CURRENT_USER\Test opened with Flags.
    std::string InTest(const std::string& Body, const std::string& Flags = "READ WRITE")
    {
        // An empty Flags is still written, as Flags='', and so differs from leaving the attribute
        // out.
        return Run("<g:OpenRootKey Root='HKEY_CURRENT_USER'><g:OpenSubKey SubKeyExpression=\"'Test'\" Flags='" + Flags +
                   "'>" + Body + "</g:OpenSubKey></g:OpenRootKey>");
    }
    // Expression lands inside a double-quoted attribute, so script strings in it take single
    // quotes: Report("'child'") logs child, while Report("S") logs the value of S.
    static std::string Report(const std::string& Expression) { return "<r:Reporter.Information Text=\"" + Expression + "\"/>"; }
};

// R starts at -1, so the outcomes can be told apart: 2 when the block is skipped, -1 when the
// error is raised and nothing is stored, 0 when the key opens.
TEST_F(RegistryCommands, AKeyThatCannotBeOpenedIsSkippedOrRaised)
{
    // The OpenSubKey tag is left unfinished, so that each case can add its own attributes before
    // closing it.
    const std::string block = "<g:OpenRootKey Root='HKEY_CURRENT_USER'><g:OpenSubKey SubKeyExpression=\"'Missing'\"";
    EXPECT_EQ(Run(block + " OnError='Skip' ReturnIdentifier='R'>" + Report("'child'") + "</g:OpenSubKey></g:OpenRootKey>" +
                  Report("Format('%d', R)")),
              "");
    // One line only: 'child' was not reported, so the children were skipped, and the report after
    // the block still ran. 2 is the system code for a file or key that is not found.
    EXPECT_EQ(Log, TLog{"2"});
    // The default raises, and stores nothing.
    EXPECT_EQ(Run("<TryFinally><Try>" + block + " ReturnIdentifier='R'>" + Report("'child'") +
                  "</g:OpenSubKey></g:OpenRootKey></Try><Finally>" + Report("Format('%d', R)") + "</Finally></TryFinally>"),
              "System Error.  Code: 2.\nThe system cannot find the file specified.");
    // The Finally part reports R while the error is on its way out, which is how its value can be
    // seen although the program fails.
    EXPECT_EQ(Log, TLog{"-1"});
    // Opened: 0, and the children run.
    EXPECT_EQ(Run("<g:OpenRootKey Root='HKEY_CURRENT_USER' ReturnIdentifier='R'>" + Report("Format('%d', R)") +
                  "</g:OpenRootKey>"),
              "");
    // The report stands inside the block, so the code is already stored when the children run.
    EXPECT_EQ(Log, TLog{"0"});
}

// A user without a home folder has no registry: opening a root key says so,
// or with OnError="Skip" skips the block with the code.
TEST_F(RegistryCommands, AUserWithoutAHomeFolderIsToldWhyNoKeyOpens)
{
    // The change of user happens in a child process, so the test process and the tests after it
    // keep their own user. Memory is not shared back, so whatever the checks need is gathered in
    // one string with '|' between the parts.
    const TestSupport::TChildOutcome child = TestSupport::InChild([&] {
        // _exit ends the child at once, without running the exit handlers and static destructors
        // it has from the test process.
        if (!TestSupport::BecomeUserWithoutHome()) ::_exit(10);
        std::string said = Run("<g:OpenRootKey Root='HKEY_CURRENT_USER'>" + Report("'opened'") + "</g:OpenRootKey>");
        said += "\n" + TestSupport::LastCause();
        // This Run succeeds and gives an empty text, hence the two bars in a row in the expected
        // string. It also clears Log, so the loop below adds only its own report, the code 3; a
        // line 'opened' would show that the block had not been skipped.
        said += "|" + Run("<g:OpenRootKey Root='HKEY_LOCAL_MACHINE' OnError='Skip' ReturnIdentifier='R'>" +
                          Report("'opened'") + "</g:OpenRootKey>" + Report("Format('%d', R)"));
        for (const std::string& line : Log) said += "|" + line;
        return said + "|" + std::to_string(::geteuid());
    });
    ASSERT_TRUE(TestSupport::EndedWell(child)) << child.Status;
    const std::string& said = child.Said;
    // The id is known only to the child, which puts it last; the cause text has to name that same
    // id.
    const std::string uid = said.substr(said.rfind('|') + 1);
    EXPECT_EQ(said, "System Error.  Code: 3.\nThe system cannot find the path specified.\nno folder for the user's "
                    "stores: HOME is not set to an absolute name and the password database has no home folder for user " +
                        uid + "||3|" + uid);
}

TEST_F(RegistryCommands, FlagsGiveTheKeyItsAccessRights)
{
    // C has no initial value, so the 0 reported can only be N, written and read back through one
    // key with the default READ WRITE.
    EXPECT_EQ(InTest("<g:SetValue ValueNameExpression=\"'n'\" ValueExpression='N' DataType='REG_DWORD'/>"
                     "<g:GetValue ValueNameExpression=\"'n'\" ValueIdentifier='C' DataType='REG_DWORD'/>" +
                     Report("Format('%d', C)")),
              "");
    EXPECT_EQ(Log, TLog{"0"});
    // Code 5 is access denied: without flags the value cannot be read, and with READ alone, below,
    // it cannot be written.
    EXPECT_TRUE(Holds(InTest("<g:GetValue ValueNameExpression=\"'n'\" ValueIdentifier='V' DataType='REG_DWORD'/>", ""),
                      "Code: 5."));
    EXPECT_TRUE(Holds(InTest("<g:SetValue ValueNameExpression=\"'n'\" ValueExpression='N' DataType='REG_DWORD'/>", "READ"),
                      "Code: 5."));
    // The body is empty, so the error comes from the flag text itself: the words are matched by
    // case, and Write is not WRITE.
    EXPECT_TRUE(Holds(InTest("", "READ Write"), "Flags"));
}

TEST_F(RegistryCommands, CommandsOutsideAKeyBlockDoNotLoad)
{
    for (const std::string body :
         {"<g:OpenSubKey SubKeyExpression=\"'Test'\"/>",
          "<g:SetValue ValueNameExpression=\"'n'\" ValueExpression='1' DataType='REG_SZ'/>",
          "<g:GetValue ValueNameExpression=\"'n'\" ValueIdentifier='V' DataType='REG_SZ'/>",
          // After a block has ended, too.
          "<g:OpenRootKey Root='HKEY_USERS'/><g:GetValue ValueNameExpression=\"'n'\" ValueIdentifier='V' DataType='REG_SZ'/>"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(Holds(Run(body), "No super key processitem"));
    }
    // A root name outside the accepted set and a lower-case 'skip' are both refused, with the
    // attribute named in the message.
    EXPECT_TRUE(Holds(Run("<g:OpenRootKey Root='HKEY_PERFORMANCE_DATA'/>"), "Root"));
    EXPECT_TRUE(Holds(Run("<g:OpenRootKey Root='HKEY_USERS' OnError='skip'/>"), "OnError"));
}

// P(D) opens Test\Sub and, below depth 2, calls itself inside that block
// before it writes "after<D>": each run must write through its own key.
TEST_F(RegistryCommands, ARoutineRunningTheSameBlockInsideItLeavesTheOuterKeyUsable)
{
    // The recursive call stands between opening the key and SetValue. P(0) calls P(1), which calls
    // P(2), so the values are written as after2, after1, after0. If an inner run closed or
    // replaced the key of the outer one, after1 and after0 would fail or go astray.
    const std::string routine =
        "<Procedures><ProcedureHeader Identifier='P'><Parameters><Parameter Identifier='D' Type='Integer'/></Parameters>"
        "</ProcedureHeader><Implementation Identifier='P'><Block>"
        "<g:OpenRootKey Root='HKEY_CURRENT_USER'><g:OpenSubKey SubKeyExpression=\"'Test\\Sub'\" Flags='ALL_ACCESS'>"
        "<Choose><When Expression='D &lt; 2'><Execute Statement='P(D + 1)'/></When></Choose>"
        "<g:SetValue ValueNameExpression=\"Format('after%d', D)\" ValueExpression='D' DataType='REG_DWORD'/>"
        "</g:OpenSubKey></g:OpenRootKey></Block></Implementation></Procedures>";
    // The loop makes the whole descent twice, so the block is also entered again after all its
    // runs have ended.
    ASSERT_EQ(Run("<ForLoop Indexer='N' From='1' To='2'><Execute Statement='P(0)'/></ForLoop>", Variables + routine), "");
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Test\\Sub", 0, KEY_READ, key), ERROR_SUCCESS);
    for (uint32_t d = 0; d < 3; ++d) {
        // 99 is none of the expected values 0 to 2, so a query that stores nothing cannot pass.
        uint32_t value = 99, size = 4, type = 0;
        const Rtl::UnicodeString name = u"after" + Rtl::FromUtf8(std::to_string(d));
        EXPECT_EQ(RegQueryValueExW(key, name, &type, &value, &size), ERROR_SUCCESS) << d;
        EXPECT_EQ(value, d);
    }
    RegCloseKey(key);
}

// Each case writes V with Set and reads it back into S (a string) or C (a
// Cardinal) with Get; Expected is the text read ("(none)" when the local is
// left without a value) or part of the error. 'ran' is reported before the
// commands, so that a run-time error shows the script loaded.
TEST_F(RegistryCommands, ValuesAreWrittenAndReadByTheirDataType)
{
    // REG_NONE in Get means reading by the stored type: a REG_DWORD written as 4294967295 comes
    // back as that number. That is also the largest double word; M1 (-1) and Big (4294967296) lie
    // just outside the range at either end, and SetValue refuses them.
    struct TCase {
        std::string Value, Set, Get, Local, Expected;
    } cases[] = {
        {"I123", "REG_SZ", "REG_SZ", "S", "123"},
        {"I123", "REG_SZ", "REG_NONE", "S", "123"},
        {"'Ω and é'", "REG_EXPAND_SZ", "REG_NONE", "S", "Ω and é"},
        {"''", "REG_SZ", "REG_SZ", "S", ""},
        {"True", "REG_SZ", "REG_SZ", "S", "True"},
        {"1.5", "REG_SZ", "REG_SZ", "S", "1.5"},
        {"4294967295", "REG_DWORD", "REG_NONE", "C", "4294967295"},
        {"I123", "REG_DWORD_LITTLE_ENDIAN", "REG_DWORD", "C", "123"},
        {"M1", "REG_DWORD", "REG_DWORD", "C", "TRegistrySetValueProcessItem: error converting"},
        {"Big", "REG_DWORD", "REG_DWORD", "C", "TRegistrySetValueProcessItem: error converting"},
        // Literals and sums are unsigned kinds: their decimal text.
        {"123", "REG_SZ", "REG_SZ", "S", "123"},
        {"4294967295", "REG_EXPAND_SZ", "REG_NONE", "S", "4294967295"},
        {"18446744073709551615", "REG_SZ", "REG_SZ", "S", "18446744073709551615"},
        {"C + 1", "REG_EXPAND_SZ", "REG_SZ", "S", "6"},
        {"'abc'", "REG_BINARY", "REG_NONE", "S", "Unsupported datatype"},
        {"'abc'", "REG_BINARY", "REG_SZ", "S", "TRegistryGetValueProcessItem: error converting"},
        {"'abc'", "REG_SZ", "REG_DWORD", "C", "TRegistryGetValueProcessItem: error converting"},   // 8 bytes
        {"'a'", "REG_SZ", "REG_DWORD", "C", "TRegistryGetValueProcessItem: error converting"},   // 4 bytes, not a double word
        {"'abc'", "REG_SZ", "REG_QWORD", "S", "Unsupported datatype"},
        {"'abc'", "REG_MULTI_SZ", "REG_SZ", "S", "Unsupported datatype"},
        {"'abc'", "REG_QWORD", "REG_SZ", "S", "Unsupported datatype"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value + " " + c.Set + " " + c.Get);
        // Coalesce replaces a missing value, not an empty text: '' written as REG_SZ reads back as
        // "", while a local without a value would show (none).
        const std::string show = c.Local == "S" ? "Coalesce(S, '(none)')" : "Coalesce(Format('%u', C), '(none)')";
        // S and C get known contents first, so a GetValue that left its local alone would show
        // 'before' or 5; the 5 also makes C + 1 give 6. The value is written as 'v' and read as
        // 'V', because value names are found without regard to case.
        const std::string failure = Run(
            Report("'ran'") +
                "<g:OpenRootKey Root='HKEY_CURRENT_USER'><g:OpenSubKey SubKeyExpression=\"'Test'\" Flags='ALL_ACCESS'>"
                "<Execute Statement=\"S := 'before'\"/><Execute Statement='C := 5'/>"
                "<g:SetValue ValueNameExpression=\"'v'\" ValueExpression=\"" + c.Value + "\" DataType='" + c.Set + "'/>"
                "<g:GetValue ValueNameExpression=\"'V'\" ValueIdentifier='" + c.Local + "' DataType='" + c.Get + "'/>" +
                Report(show) + "</g:OpenSubKey></g:OpenRootKey>");
        // Indexing an empty Log would be undefined, and a program that did not load reports
        // nothing, so this check has to stop the test.
        ASSERT_FALSE(Log.empty()) << failure;
        EXPECT_EQ(Log[0], "ran");
        // For a failing case Expected is a part of the error, and there is no value to compare. If
        // a case meant to fail succeeds instead, it goes on to the comparison below, where its
        // error text does not match the value read.
        if (!failure.empty()) {
            EXPECT_TRUE(Holds(failure, c.Expected)) << failure;
            continue;
        }
        EXPECT_EQ(Log, (TLog{"ran", c.Expected}));
    }
}

// Sizes and bytes as the store keeps them.
TEST_F(RegistryCommands, SetValueWritesTheBytesOfEachKind)
{
    struct TCase {
        std::string Value, Type;
        uint32_t Size;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"'abc'", "REG_BINARY", 6, {'a', 0, 'b', 0, 'c', 0}},
        {"I", "REG_BINARY", 4, {2, 1, 0, 0}},
        {"True", "REG_BINARY", 1, {1}},
        {"I", "REG_SZ", 8, {'2', 0, '5', 0, '8', 0, 0, 0}},
        {"123", "REG_SZ", 8, {'1', 0, '2', 0, '3', 0, 0, 0}},
        {"123", "REG_EXPAND_SZ", 8, {'1', 0, '2', 0, '3', 0, 0, 0}},
        {"''", "REG_SZ", 0, {}},
        {"'ab'", "REG_SZ", 6, {'a', 0, 'b', 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value + " " + c.Type);
        // The cases overwrite one value, 'b', so its type and size must be replaced too: the empty
        // text follows one of 8 bytes and has to leave 0.
        ASSERT_EQ(InTest("<g:SetValue ValueNameExpression=\"'b'\" ValueExpression=\"" + c.Value + "\" DataType='" + c.Type + "'/>",
                         "WRITE"),
                  "");
        HKEY key = 0;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Test", 0, KEY_READ, key), ERROR_SUCCESS);
        uint8_t data[16] = {};
        // size goes in as the capacity of data and comes back as the number of bytes stored; the
        // longest case needs 8 of the 16.
        uint32_t size = sizeof data, type = 0;
        EXPECT_EQ(RegQueryValueExW(key, u"b", &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.Type == "REG_BINARY" ? REG_BINARY : c.Type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ);
        EXPECT_EQ(size, c.Size);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), c.Bytes);
        RegCloseKey(key);
    }
}

TEST_F(RegistryCommands, GetValueReadsLongTextsWholeAndLeavesAMissingValueEmpty)
{
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Test", 0, KEY_WRITE, key), ERROR_SUCCESS);
    const Rtl::UnicodeString text(600, u'x');
    // 1202 bytes are 600 characters of two bytes plus the terminator. The script must then report
    // a length of 600, without the terminator.
    ASSERT_EQ(RegSetValueExW(key, u"Long", REG_SZ, text.c_str(), 1202), ERROR_SUCCESS);
    const uint32_t none = 0;
    ASSERT_EQ(RegSetValueExW(key, u"None", REG_NONE, &none, 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // S is set to 'kept' before each read of the missing value, so (none) shows that GetValue
    // cleared the local, and the empty result shows that it raised no error. This holds for a
    // named type and for REG_NONE.
    EXPECT_EQ(InTest("<g:GetValue ValueNameExpression=\"'Long'\" ValueIdentifier='S' DataType='REG_SZ'/>" +
                     Report("Format('%d', Length(S))") + "<Execute Statement=\"S := 'kept'\"/>" +
                     "<g:GetValue ValueNameExpression=\"'Missing'\" ValueIdentifier='S' DataType='REG_SZ'/>" +
                     Report("Coalesce(S, '(none)')") + "<Execute Statement=\"S := 'kept'\"/>" +
                     "<g:GetValue ValueNameExpression=\"'Missing'\" ValueIdentifier='S' DataType='REG_NONE'/>" +
                     Report("Coalesce(S, '(none)')"),
                     "READ"),
              "");
    EXPECT_EQ(Log, (TLog{"600", "(none)", "(none)"}));
    // A value stored as REG_NONE cannot be read by its type.
    EXPECT_TRUE(Holds(InTest("<g:GetValue ValueNameExpression=\"'None'\" ValueIdentifier='S' DataType='REG_NONE'/>", "READ"),
                      "TRegistryGetValueProcessItem: error converting"));
}

// The value name is kept as given, also where the text goes through code
// page 1252.
TEST_F(RegistryCommands, AValueNameOutsideCodePage1252StaysThatName)
{
    // Ω has no place in code page 1252, so a name converted through it would be stored as another
    // name and the exact query below would not find it. N is 0 and is stored as the text "0".
    ASSERT_EQ(InTest("<g:SetValue ValueNameExpression=\"'Ωmega'\" ValueExpression='N' DataType='REG_SZ'/>", "WRITE"), "");
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Test", 0, KEY_READ, key), ERROR_SUCCESS);
    // Zeroed, and larger than the 4 bytes expected, so the text ends in a null when it is read as
    // a string below.
    char16_t data[8] = {};
    uint32_t size = sizeof data, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Ωmega", &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(Rtl::UnicodeString(data), u"0");
    RegCloseKey(key);
}

using IndexCommands = RegistryCommands;

// The keys 'a' and 'A' are one entry in this index. DiscardOnExist keeps the old value 1 and drops
// 2; NoErrorOnExist puts 3 in its place; with neither flag an existing key is an error, which ends
// the script at the last MapValue. PreviousValue receives the value held before the call.
TEST_F(IndexCommands, MapValueAndFindValueFollowTheirFlags)
{
    // B changes only in commands that name it in Found. The fourth and fifth lines therefore
    // repeat 'found' from an earlier command, and there only S tells something new: 1, the value
    // before the replacement, and then 3.
    const std::string show = Report("Format('%s %s', IfElse(B, 'found', 'new'), Coalesce(S, '(none)'))");
    EXPECT_EQ(Run("<Execute Statement='O := TMappingCaseInSensitiveUnicodeStringToUnicodeString.Create'/>"
                  "<i:Index.MapValue Index='O' Key=\"'a'\" Value=\"'1'\" Found='B' PreviousValue='S'/>" + show +
                  "<i:Index.MapValue Index='O' Key=\"'A'\" Value=\"'2'\" Flags='DiscardOnExist' Found='B' PreviousValue='S'/>" +
                  show + "<i:Index.FindValue Index='O' Key=\"'a'\" Value='S' Found='B'/>" + show +
                  "<i:Index.MapValue Index='O' Key=\"'a'\" Value=\"'3'\" Flags='NoErrorOnExist  NoValueConvertError'"
                  " PreviousValue='S'/>" + show +
                  "<i:Index.FindValue Index='O' Key=\"'A'\" Value='S'/>" + show +
                  "<Execute Statement=\"S := 'kept'\"/>"
                  "<i:Index.FindValue Index='O' Key=\"'zz'\" Value='S' Found='B' Flags='NoErrorOnNotFound'/>" + show +
                  "<i:Index.MapValue Index='O' Key=\"'a'\" Value=\"'4'\"/>"),
              "Key already exists");
    EXPECT_EQ(Log, (TLog{"new (none)", "found 1", "found 1", "found 1", "found 3", "new kept"}));
    EXPECT_TRUE(Holds(Run("<Execute Statement='O := TMappingInt64ToInt64.Create'/>"
                          "<i:Index.FindValue Index='O' Key='5' Value='N'/>"),
                      "Could not find key"));
    EXPECT_EQ(Run("<Execute Statement='O := TMappingInt64ToInt64.Create'/><i:Index.MapValue Index='O' Key='5' Value='I'/>"
                  "<i:Index.FindValue Index='O' Key='5' Value='N'/>" + Report("Format('%d', N)") + "<Execute Statement='O.Free'/>"),
              "");
    EXPECT_EQ(Log, TLog{"258"});
}

TEST_F(IndexCommands, FlagWordsAreExactAndTheAttributesRequired)
{
    // O is never assigned in these programs, so running a command would fail on acquiring the
    // index. The messages about attributes show that the program is refused before that.
    EXPECT_TRUE(Holds(Run("<i:Index.MapValue Index='O' Key='1' Value='1' Flags='discardOnExist'/>"),
                      "Attribuut \"Flags\" on element \"Index.MapValue\" of namespace \"urn:schemas-qel-quorling-index\""
                      " could not be converted"));
    // NoErrorOnExist is a word of MapValue; FindValue has a set of its own and does not take it.
    EXPECT_TRUE(Holds(Run("<i:Index.FindValue Index='O' Key='1' Flags='NoErrorOnExist'/>"), "could not be converted"));
    EXPECT_TRUE(Holds(Run("<i:Index.MapValue Index='O' Key='1'/>"), "Value"));
    EXPECT_TRUE(Holds(Run("<i:Index.FindValue Key='1'/>"), "Index"));
}

TEST_F(IndexCommands, AnIndexThatIsNoLiveMappingIndexIsNotAcquired)
{
    // Setup leaves O as an object of the wrong class, empty, or freed. CleanUp frees just the
    // object that is still alive. Each Run loads a new program, so O starts empty again and the
    // second case needs no Setup.
    struct TCase {
        std::string Setup, CleanUp, Cause;
    } cases[] = {
        {"<Execute Statement='O := TObject.Create'/>", "<Execute Statement='O.Free'/>",
         "a TObject where a TAbstractBoxedValueMappingHashIndex is needed"},
        {"", "", "no value: the variable is empty"},   // never assigned
        {"<Execute Statement='O := TMappingInt64ToInt64.Create'/><Execute Statement='O.Free'/>", "",
         "an object that was freed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Setup);
        for (const std::string command : {"<i:Index.MapValue Index='O' Key='1' Value='1'/>",
                                          "<i:Index.FindValue Index='O' Key='1'/>"}) {
            const std::string item = command.find("Map") != std::string::npos ? "TIndexMapValueProcessItem"
                                                                              : "TIndexFindValueProcessItem";
            // The command fails, so CleanUp stands in Finally, where it still runs; the error
            // returned is that of the command.
            EXPECT_EQ(Run(c.Setup + "<TryFinally><Try>" + command + "</Try><Finally>" + c.CleanUp + "</Finally></TryFinally>"),
                      item + ": error acquiring Index");
            // The message is the same for the three cases, and the cause tells them apart. It is
            // read straight after Run, before another failure can take its place.
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        }
    }
}

}  // namespace
