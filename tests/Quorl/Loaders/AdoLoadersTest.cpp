// The database command family in program files: loaded with the default
// families and run on the script thread. Real databases (SQLite files and
// a PostgreSQL server of the test's own) show what the commands did; a
// recording connection, put in the factory table in place of the real one,
// shows when a block opens, closes and lets its connection go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CodeUnits/UnitsRegistration.h"
#include "Com/ComFactory.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Ado/Ado.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/ProcessItems/AdoProcessItems.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "ProgramLoaderParts.h"
#include "support/FakeAdoConnection.h"
#include "support/PostgresServer.h"
#include "support/Raised.h"
#include "support/SqliteLock.h"

using namespace Quorl;
using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

namespace {

using TLog = std::vector<std::string>;

// The server object is built on the first call and then shared by every caller in the process, so
// tables left by one test are still there for the next. Tests that create tables in it drop them
// first.
TestSupport::TPostgresServer& Postgres()
{
    static TestSupport::TPostgresServer server;
    return server;
}

// Turns what a program reports into lines of a log the test can compare. The target numbers are
// ignored. It keeps a reference to the log, so the log must outlive the reporter; the fixture owns
// both ends of this.
class TLogReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TLogReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    explicit TLogReporter(TLog& Log) : FLog(Log) {}
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, UnicodeString Text, Utils::TMarkupKind) override { FLog.push_back(U8(Text)); }
    // The prefix keeps errors apart from plain information, so a log that equals the expected
    // plain lines also shows that no error was reported.
    void Error(int32_t, UnicodeString Text) override { FLog.push_back("E:" + U8(Text)); }
    void SetDefaultTarget(int32_t) override {}
    IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }

private:
    TLog& FLog;
};

// Writes what is done to it into the log; Open or Close fail on request.
class TRecordingConnection : public TestSupport::TRefusingConnection {
public:
    // The log is held by reference, because the connection writes its last entry while it is being
    // destroyed.
    TRecordingConnection(TLog& Log, bool FailOpen, bool FailClose) : FLog(Log), FFailOpen(FailOpen), FFailClose(FailClose) {}
    // This entry marks the moment the last reference goes, so its place in the log tells whether a
    // block let go at its own end or only when the program was torn down.
    ~TRecordingConnection() override { FLog.push_back("freed"); }
    void Open(const UnicodeString& ConnectionString, const UnicodeString&, const UnicodeString&, int32_t) override
    {
        // Logged before the failure is raised, so a refused opening still shows up as an attempt.
        FLog.push_back("open " + U8(ConnectionString));
        if (FFailOpen) Rtl::Raise<Com::EOleException>(u"open failed", Rtl::E_FAIL, u"", u"", 0);
    }
    void Close() override
    {
        // Logged before the failure, as in Open, so that a Close that raises can be told from one
        // that was not called.
        FLog.push_back("close");
        if (FFailClose) Rtl::Raise<Com::EOleException>(u"close failed", Rtl::E_FAIL, u"", u"", 0);
    }
    // The state stays closed even after a successful Open. The expected logs still hold a "close"
    // entry, so a block that skips Close because of this answer fails the test.
    int32_t Get_State() override { return adStateClosed; }
    int32_t Get_CommandTimeout() override { return 0; }
    void Set_CommandTimeout(int32_t) override {}

private:
    TLog& FLog;
    bool FFailOpen, FFailClose;
};

const std::string Head =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:a='urn:schemas-qel-quorling-ado'>"
    "<Variables><Variable Identifier='Cmd' Type='IInterface'/><Variable Identifier='NoText' Type='string'/>"
    "<Variable Identifier='V' Type='Variant'/><Variable Identifier='W' Type='Variant'/></Variables>";
// Closes the Block element that Load opens after Head and the optional procedures, so a body must
// leave no element of its own open.
const std::string Tail = "</Block></p:Program>";

// A connection string as script text.
std::string Quoted(const UnicodeString& S)
{
    std::string q = "'";
    // Doubles each apostrophe, so that it's becomes 'it''s'. Going byte by byte is fine for UTF-8,
    // where no byte of a longer sequence equals an apostrophe. Nothing is escaped for XML: the
    // result goes into an attribute in double quotes, so the text must not hold a double quote, an
    // ampersand or a less-than sign.
    for (char c : U8(S)) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// Each test gets its own folder, log and loader. A test writes a program body, passes it to Load
// or Run, and then looks at the returned text, the log, or the database through Query.
struct AdoLoadersTest : ::testing::Test, loaderparts::TProgramLoaderParts {
    std::filesystem::path Dir;
    TLog Log;

    AdoLoadersTest()
    {
        Platform::Ado::RegisterAdoClasses();
        std::string pattern = (std::filesystem::temp_directory_path() / "adoloadersXXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, which is why the pattern is a
        // writable string and not a literal.
        Dir = ::mkdtemp(pattern.data());
        // The reporter gets a reference to Log, which is already constructed here because members
        // come before the constructor's body.
        Start(IPtr<Utils::IMultiTargetReporter>(new TLogReporter(Log)),
              [](IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Types) {
                  CodeUnits::RegisterCodeUnits(Register, Types);
              });
    }
    ~AdoLoadersTest() override
    {
        Platform::Ado::RegisterAdoClasses();   // the real connection again
        // Stop runs in the destructor's body, while Log and Dir still exist; the members are
        // destroyed only afterwards. The folder goes last, once the loader's parts have been
        // stopped.
        Stop();
        std::filesystem::remove_all(Dir);
    }

    UnicodeString Sqlite(const std::string& Name) const
    {
        // The file lies in the test's own folder, so a name starts out without a database and
        // SQLite creates it on first opening. Calls with the same name in one test reach the same
        // file.
        return Rtl::FromUtf8("Driver=SQLite3;Database=" + (Dir / Name).string());
    }
    void UseRecordingConnection(bool FailOpen, bool FailClose)
    {
        // Replaces the table's entry for the connection class until it is registered again, which
        // the fixture's destructor does. The flags are copied into the factory, while the log is
        // reached through the fixture, so the factory must not be used after the fixture is gone.
        Com::TComFactoryTable::Instance().Register(CLASS_Connection, u"ADODB.Connection", [=, this] {
            return IPtr<Rtl::IInterface>(static_cast<_Connection*>(new TRecordingConnection(Log, FailOpen, FailClose)));
        });
    }

    // The load failure's messages, outermost first, joined by " / ".
    std::string Load(const std::string& Body, const std::string& Procedures = "")
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // written out and closed before the loader reads it. An empty Procedures leaves the whole
        // element out. Each call overwrites the program of the one before.
        std::ofstream(Dir / "prog.xml", std::ios::binary)
            << Head + (Procedures.empty() ? "" : "<Procedures>" + Procedures + "</Procedures>") + "<Block>" + Body + Tail;
        // Drops the program of an earlier call first, so that after a failing load no old program
        // is left to be taken for the new one.
        Output = {};
        return loaderparts::Messages(
            TestSupport::Raised([&] {
                Loader->Load(Rtl::FromUtf8((Dir / "prog.xml").string()), Rtl::FromUtf8(Dir.string()), Output);
            }).get());
    }
    // Loads and runs; the message of what escaped, with its class ("" for
    // nothing); its cause becomes TestSupport::LastCause.
    std::string Run(const std::string& Body, const std::string& Procedures = "")
    {
        const std::string loadFailure = Load(Body, Procedures);
        // The prefix keeps a program that did not load apart from one that failed while running.
        // Since the result is not empty, a test that expects "" fails in both cases.
        if (!loadFailure.empty()) return "load: " + loadFailure;
        TProcessThread thread(false, Output.RecProgram);
        // The wait has a limit, so a program that hangs makes the test fail instead of blocking
        // the whole run.
        EXPECT_TRUE(thread.WaitFor(60000));
        // The pointer is null when the program ended normally, which gives the empty result below.
        auto* e = dynamic_cast<Rtl::Exception*>(thread.FatalExceptionObject().get());
        // Cleared before NoteMessage fills it, so after a run without an exception the cause is
        // empty and not left over from the previous run.
        TestSupport::LastCause().clear();
        return e ? U8(e->ClassName()) + ": " + U8(TestSupport::NoteMessage(*e)) : "";
    }

    // Runs Sql, which returns no rows, on ConnectionString.
    static void Exec(const UnicodeString& ConnectionString, const UnicodeString& Sql)
    {
        // Goes straight to the ADO classes without a script, so tables can be prepared
        // independently of the elements under test. A failure raises out of the method and ends
        // the test.
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(ConnectionString, u"", u"", -1);
        IPtr<_Command> command = CoCommand::Create();
        command->_Set_ActiveConnection(c.get());
        command->Set_CommandText(Sql);
        OleVariant n;
        command->Execute(n, OleVariant::EmptyParam(), adExecuteNoRecords);
    }
    // The first column of the first row of Sql on ConnectionString, read through ODBC.
    static std::string Query(const UnicodeString& ConnectionString, const UnicodeString& Sql)
    {
        // Opens a connection of its own, so it sees what the script really left in the database
        // and not the state of the script's connection.
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(ConnectionString, u"", u"", -1);
        IPtr<_Command> command = CoCommand::Create();
        command->_Set_ActiveConnection(c.get());
        command->Set_CommandText(Sql);
        OleVariant n;
        IPtr<_Recordset> rs = command->Execute(n, OleVariant::EmptyParam(), -1);
        // Without rows there is no current record to read, so end of file is asked first. Values
        // come back as text, which is why the tests compare counts with strings such as "3".
        return rs->Get_EOF() ? "<none>" : U8(rs->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsString());
    }
};

// The complete answer of Run for this error, with the class name in front, so it can be compared
// for equality.
const std::string Cmd3709 =
    "EOleException: The connection cannot be used to perform this operation. It is either closed or invalid in this context.";

}  // namespace

TEST_F(AdoLoadersTest, BlockCreatesAndFillsTablesOnBothDrivers)
{
    // SQLite is tested in any case. A PostgreSQL server that does not run counts as a failure, but
    // does not keep the SQLite half from running.
    std::vector<UnicodeString> strings{Sqlite("fill.sqlite")};
    if (Postgres().Running()) strings.push_back(Postgres().ConnectionString());
    else ADD_FAILURE() << "PostgreSQL server: " << Postgres().Failure();
    for (const UnicodeString& cs : strings) {
        SCOPED_TRACE(U8(cs));
        Log.clear();
        // Three ways to bind a command are used: the first block relies on the surrounding
        // connection and command, the second names both, and the loop stores each command in the
        // variable Cmd and executes it from there. The DROP lets the program run on a database
        // that already has the table. Apostrophes around the text are doubled because the SQL is
        // itself inside a script literal.
        EXPECT_EQ(Run("<a:Connection.OpenBlock ConnectionString=\"" + Quoted(cs) + "\" Connection='Db'>"
                      "<a:Command.CreateBlock CommandText=\"'DROP TABLE IF EXISTS fill'\" CommandType='1'>"
                      "<a:Command.Execute/></a:Command.CreateBlock>"
                      "<a:Command.CreateBlock Connection='Db' CommandText=\"'CREATE TABLE fill (n INTEGER, s VARCHAR(20))'\""
                      " CommandType='1' Timeout='5' Name=\"'create'\" Command='C'><a:Command.Execute Command='C'/>"
                      "</a:Command.CreateBlock>"
                      "<ForLoop Indexer='I' From='1' To='3'>"
                      "<a:Command.Create Command='Cmd' CommandType='1'"
                      " CommandText=\"Format('INSERT INTO fill VALUES (%d, ''caf\xc3\xa9 \xe2\x98\x83'')', I)\"/>"
                      "<a:Command.Execute Command='Cmd'/></ForLoop>"
                      "<r:Reporter.Information Text=\"'filled'\"/>"
                      "</a:Connection.OpenBlock>"),
                  "");
        EXPECT_EQ(Log, (TLog{"filled"}));
        // The loop inserts 1, 2 and 3, so the sum is 6; a skipped or repeated round would give
        // another number.
        EXPECT_EQ(Query(cs, u"SELECT SUM(n) FROM fill"), "6");
        // The text holds an accented letter and a character outside Latin-1, so a conversion
        // through a single-byte code page on the way in or out would change it.
        EXPECT_EQ(Query(cs, u"SELECT MAX(s) FROM fill"), "caf\xc3\xa9 \xe2\x98\x83");
    }
}

TEST_F(AdoLoadersTest, BlockClosesAndLetsGoOnEveryWayOut)
{
    // The recording connection does not interpret the string, so 'cs' is enough, and it comes back
    // in the log as "open cs".
    const std::string block = "<a:Connection.OpenBlock ConnectionString=\"'cs'\" Connection='Db'>";
    // A command on the recording connection fails: that is the children's exception.
    const std::string failingChild = "<a:Command.Create Command='Cmd' CommandText=\"'x'\" CommandType='1'/><a:Command.Execute Command='Cmd'/>";
    // Expected is the exact order of events, so an entry that is missing, doubled or out of place
    // fails the case.
    struct TCase {
        const char* Name;
        bool FailOpen, FailClose;
        std::string Body, Escaped;
        TLog Expected;
    };
    // In the first two cases "freed" stands before "after": the block lets go at its own end,
    // while the program still runs. Break leaves the loop as well as the block, so "open cs"
    // appears once and not three times. When both a child and Close fail, the child's exception is
    // the one that escapes; a failing Close is seen only after a normal end. A failing Open is
    // followed by no Close, but the connection is still freed.
    const TCase cases[] = {
        {"normal end", false, false, block + "<r:Reporter.Information Text=\"'inside'\"/></a:Connection.OpenBlock>"
                                             "<r:Reporter.Information Text=\"'after'\"/>",
         "", {"open cs", "inside", "close", "freed", "after"}},
        {"break in a loop", false, false,
         "<ForLoop Indexer='I' From='1' To='3'>" + block + "<Break/><r:Reporter.Information Text=\"'not reached'\"/>"
         "</a:Connection.OpenBlock></ForLoop><r:Reporter.Information Text=\"'after'\"/>",
         "", {"open cs", "close", "freed", "after"}},
        {"exception", false, false, block + failingChild + "</a:Connection.OpenBlock>", Cmd3709, {"open cs", "close", "freed"}},
        {"exception and failing close", false, true, block + failingChild + "</a:Connection.OpenBlock>", Cmd3709,
         {"open cs", "close", "freed"}},
        {"failing close after a normal end", false, true, block + "</a:Connection.OpenBlock>",
         "EOleException: close failed", {"open cs", "close", "freed"}},
        {"failing open", true, false, block + "<r:Reporter.Information Text=\"'not reached'\"/></a:Connection.OpenBlock>",
         "EOleException: open failed", {"open cs", "freed"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.clear();
        // Registered anew for each case, and before Run, because the program creates its
        // connection when its block is executed.
        UseRecordingConnection(c.FailOpen, c.FailClose);
        EXPECT_EQ(Run(c.Body), c.Escaped);
        Output = {};   // the program and its locals go: nothing but the local held the connection
        EXPECT_EQ(Log, c.Expected);
    }
}

TEST_F(AdoLoadersTest, NestedBlocksDefaultToTheInnermostConnection)
{
    const UnicodeString outer = Sqlite("outer.sqlite"), inner = Sqlite("inner.sqlite");
    // Names no connection, so the table ends up in whichever database the surrounding blocks give
    // as the default.
    const auto create = [](const std::string& Table) {
        return "<a:Command.Create Command='Cmd' CommandText=\"'CREATE TABLE " + Table + " (v INTEGER)'\" CommandType='1'/>"
               "<a:Command.Execute Command='Cmd'/>";
    };
    // "first" is created in the outer block, "second" in the inner one, and "third" after the
    // inner block has ended, which shows that the default goes back to the outer connection.
    EXPECT_EQ(Run("<a:Connection.OpenBlock ConnectionString=\"" + Quoted(outer) + "\">" + create("first") +
                  "<a:Connection.OpenBlock ConnectionString=\"" + Quoted(inner) + "\">" + create("second") +
                  "</a:Connection.OpenBlock>" + create("third") + "</a:Connection.OpenBlock>"),
              "");
    // Joins the sorted names into one value, because Query returns only the first column of the
    // first row.
    const auto tables = [](const UnicodeString& cs) {
        return Query(cs, u"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master ORDER BY name)");
    };
    // Had the inner block used the outer connection, this would read "first second third"; had the
    // default not been restored, "third" would be missing here.
    EXPECT_EQ(tables(outer), "first third");
    EXPECT_EQ(tables(inner), "second");
}

TEST_F(AdoLoadersTest, CommandsWithoutALiveConnectionAnswer3709)
{
    const std::string cs = Quoted(Sqlite("kept.sqlite"));
    // Created outside any block: no connection at all.
    EXPECT_EQ(Run("<a:Command.Create Command='Cmd' CommandText=\"'SELECT 1'\" CommandType='1'/><a:Command.Execute Command='Cmd'/>"),
              Cmd3709);
    // Kept in an outer local beyond its block: the connection is closed, its statements gone.
    EXPECT_EQ(Run("<a:Connection.OpenBlock ConnectionString=\"" + cs + "\">"
                  "<a:Command.Create Command='Cmd' CommandText=\"'SELECT 1'\" CommandType='1'/><a:Command.Execute Command='Cmd'/>"
                  "</a:Connection.OpenBlock><a:Command.Execute Command='Cmd'/>"),
              Cmd3709);
    // A failing open: the driver's diagnostics.
    const std::string failed =
        Run("<a:Connection.OpenBlock ConnectionString=\"'Driver=SQLite3;Database=/nonexistent-tl-folder/x.db;PWD=secret'\"/>");
    // Only the start is compared, since the rest is the driver's own wording.
    EXPECT_EQ(failed.rfind("EOleException: ", 0), 0u) << failed;
    // The connection string holds a password, and the message must not repeat it.
    EXPECT_EQ(failed.find("secret"), std::string::npos) << failed;
}

// A script's values reach the database as given: a literal above Integer's
// range keeps its sign, one beyond its parameter's type is refused; and a
// command's time-out bounds its wait for a database another program writes.
TEST_F(AdoLoadersTest, ParameterValuesAndTimeOutsOfAScript)
{
    const UnicodeString cs = Sqlite("given.sqlite");
    Exec(cs, u"CREATE TABLE given (n BIGINT)");
    // The script reaches the parameters through the block's local C: it creates one parameter of
    // the given type and value and appends it before the command executes. Type and Value are
    // inserted as script text, so the value passes through the script's own reading of numbers.
    const auto insert = [&](const std::string& Type, const std::string& Value, const std::string& Timeout) {
        return Run("<a:Connection.OpenBlock ConnectionString=\"" + Quoted(cs) + "\">"
                   "<a:Command.CreateBlock CommandText=\"'INSERT INTO given VALUES (?)'\" CommandType='1' Timeout='" +
                   Timeout + "' Command='C'>"
                   "<Execute Statement=\"C.Parameters.Append(C.CreateParameter('n', " + Type + ", adParamInput, 0, " + Value +
                   "))\"/><a:Command.Execute/></a:Command.CreateBlock></a:Connection.OpenBlock>");
    };
    // 3000000000 is above 2147483647, the largest 32-bit signed value; cut to 32 bits it would
    // arrive as -1294967296.
    EXPECT_EQ(insert("adBigInt", "3000000000", "30"), "");
    // This is the largest signed 64-bit value. Its low 32 bits are all set, so cutting it to
    // adInteger would store -1; the command has to refuse it instead.
    EXPECT_EQ(insert("adInteger", "9223372036854775807", "30"),
              "EOleException: Application uses a value of the wrong type for the current operation.");
    // Only the first value is there, so the refused call wrote no row. A second row would show up
    // after a comma.
    EXPECT_EQ(Query(cs, u"SELECT group_concat(n) FROM given"), "3000000000");

    TestSupport::TSqliteLock lock((Dir / "given.sqlite").string());
    lock.Take("BEGIN IMMEDIATE");   // readers pass, writers wait
    const auto start = std::chrono::steady_clock::now();
    // The lock is held during the whole call, so the insert cannot succeed and the two seconds
    // given as Timeout have to end the wait.
    EXPECT_EQ(insert("adBigInt", "1", "2"), "EOleException: Query timeout expired");
    // The limit leaves room above the two seconds but is far below the 30 used in the other calls,
    // so it shows that the command's own value was applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    lock.Release();
    // The insert that timed out must not have been written, neither during the lock nor after its
    // release.
    EXPECT_EQ(Query(cs, u"SELECT COUNT(*) FROM given"), "1");
}

TEST_F(AdoLoadersTest, UnusableValuesAreNamed)
{
    const std::string block = "<a:Connection.OpenBlock ConnectionString=\"" + Quoted(Sqlite("values.sqlite")) + "\">";
    // The block around the command supplies a working connection, so what fails is the attribute
    // under test.
    const auto create = [&](const std::string& Attributes) {
        return block + "<a:Command.Create Command='Cmd' CommandText=\"'SELECT 1'\" " + Attributes + "/></a:Connection.OpenBlock>";
    };
    struct TCase {
        std::string Body, Message, Cause = {};
    };
    // 4294967296 is one above the largest accepted CommandType, and -1 fails earlier because it
    // has no unsigned value. 4294967295 itself is accepted: in that case the error is about the
    // time-out, which is read afterwards. 3 is within the range, so the reading succeeds and ADO
    // refuses it. Cmd and NoText are declared but empty, and each is reported under the attribute
    // that used it.
    const TCase cases[] = {
        {create("CommandType='-1'"), "EXmlProcessItem: TCommandCreateProcessItem: error acquiring CommandType", "an Int32 outside the range of a UInt64"},
        {create("CommandType='4294967296'"), "EXmlProcessItem: TCommandCreateProcessItem: error acquiring CommandType", "4294967296 is outside 0..4294967295"},
        {create("CommandType='3'"),
         "EOleException: Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.",
         "ADO error 3001"},
        {create("CommandType='4294967295' Timeout=\"'soon'\""),
         "EXmlProcessItem: TCommandCreateProcessItem: error acquiring CommandTimeout", "a string where an Int32 is needed"},
        {create("CommandType='1' Connection='Cmd'"), "EXmlProcessItem: TCommandCreateProcessItem: error acquiring Connection", "no value: the variable is empty"},
        {create("CommandType='1' Name='NoText'"), "EXmlProcessItem: TCommandCreateProcessItem: error acquiring Name", "no value: the variable is empty"},
        {"<a:Connection.OpenBlock ConnectionString='NoText'/>", "EXmlProcessItem: Connection string error"},
        {"<a:Command.Execute Command='Cmd'/>", "EXmlProcessItem: TExecuteCommandProcessItem: error acquiring Command", "no value: the variable is empty"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(Run(c.Body), c.Message);
        // The outer message says which attribute failed and the cause says why. Where a case gives
        // no cause, the exception must have none.
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

// Nothing is run here, so no connection or table has to exist and the strings may be nonsense. The
// name 'anything' on a Connection.Close is accepted although no variable is called that.
TEST_F(AdoLoadersTest, LoadingTheElements)
{
    // Every element of the family that is built here, the grammar-only ones included.
    EXPECT_EQ(Load("<a:Connection.OpenBlock ConnectionString=\"'x'\" Connection='Db' Condition='False'>"
                   "<a:Connection.Open Connection='Db' ConnectionString=\"'y'\"/>"
                   "<a:Connection.GetConnectionObject Connection='Db' Identifier='X'/>"
                   "<a:Command.CreateBlock CommandText=\"'t'\" CommandType='2' Command='C'>"
                   "<a:Parameter.SetValue/><a:Parameter.GetValue Condition='True'/><a:Command.SetCommandTimeout/>"
                   "<a:Command.Execute/><a:Command.Execute Command='C' Condition='True'/></a:Command.CreateBlock>"
                   "<a:Command.Create Command='Cmd' CommandText=\"'t'\" CommandType='1' Condition='IsEmpty(Db)'/>"
                   "<a:Connection.Close Connection='Db'/>"
                   "</a:Connection.OpenBlock><a:Connection.Close Connection='anything'/>"),
              "");
    struct TCase {
        std::string Body, Failure;
    };
    // An Execute needs a command from its attribute or from a surrounding command block; with
    // neither, loading already fails. The text '((' shows that the connection string expression is
    // compiled while loading and not first when the element runs.
    const TCase cases[] = {
        {"<a:Command.Execute/>", "TAdoProcessItemsXMLLoader: error acquiring Command"},
        // The block's local ends with the block.
        {"<a:Command.CreateBlock CommandText=\"'t'\" CommandType='1' Command='C'/><a:Command.Execute Command='C'/>", "C"},
        {"<a:Connection.Close/>", "Connection"},
        {"<a:Connection.OpenBlock/>", "ConnectionString"},
        {"<a:Connection.Open Connection='x' ConnectionString='(('/>", "(("},
        {"<a:Command.Create CommandText=\"'t'\" CommandType='1'/>", "Command"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        const std::string failure = Load(c.Body);
        // The result joins the messages of the whole chain, so the test looks for the telling part
        // anywhere in it.
        EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
    }
}

TEST_F(AdoLoadersTest, TableCommandOnAQuotedNameRunsNoInjectedSql)
{
    const UnicodeString cs = Sqlite("inject.sqlite");
    // After XML parsing the second command's text is keep, a double quote, and then what looks
    // like further statements. It has to be taken whole as the name of one table. No such table
    // exists, so the command fails.
    const std::string escaped =
        Run("<a:Connection.OpenBlock ConnectionString=\"" + Quoted(cs) + "\">"
            "<a:Command.CreateBlock CommandText=\"'CREATE TABLE keep (v INTEGER)'\" CommandType='1'><a:Command.Execute/>"
            "</a:Command.CreateBlock>"
            "<a:Command.CreateBlock CommandText=\"'keep&quot;; DROP TABLE keep; --'\" CommandType='512'><a:Command.Execute/>"
            "</a:Command.CreateBlock></a:Connection.OpenBlock>");
    EXPECT_EQ(escaped.rfind("EOleException: ", 0), 0u) << escaped;
    // The first block created the table, and a count of 1 shows that the DROP inside the name did
    // not run.
    EXPECT_EQ(Query(cs, u"SELECT COUNT(*) FROM sqlite_master WHERE name = 'keep'"), "1");
}

// ---- recordsets and fields ------------------------------------------------------------------------

namespace {

// A recordset block over Sql on ConnectionString with Attributes, holding Inner.
std::string OverQuery(const UnicodeString& ConnectionString, const std::string& Sql, const std::string& Attributes,
                      const std::string& Inner)
{
    // Elements in Inner can leave out their connection, command and recordset, because the three
    // blocks supply them. The connection string is quoted here but Sql is inserted as it is, so it
    // must hold no apostrophe and no character that needs escaping in an XML attribute.
    return "<a:Connection.OpenBlock ConnectionString=\"" + Quoted(ConnectionString) + "\">"
           "<a:Command.CreateBlock CommandText=\"'" + Sql + "'\" CommandType='1'>"
           "<a:Recordset.OpenBlock " + Attributes + ">" + Inner + "</a:Recordset.OpenBlock>"
           "</a:Command.CreateBlock></a:Connection.OpenBlock>";
}

// Reports whatever V holds, so each use leaves one line in the log and shows which row was read.
const std::string ReportV = "<r:Reporter.Information Text='V'/>";

}  // namespace

TEST_F(AdoLoadersTest, RecordsetsWalkAndEditOnBothDrivers)
{
    std::vector<UnicodeString> strings{Sqlite("people.sqlite")};
    if (Postgres().Running()) strings.push_back(Postgres().ConnectionString());
    else ADD_FAILURE() << "PostgreSQL server: " << Postgres().Failure();
    for (const UnicodeString& cs : strings) {
        SCOPED_TRACE(U8(cs));
        // The PostgreSQL server is shared by the tests and may still have the table, while the
        // SQLite file is new.
        Exec(cs, u"DROP TABLE IF EXISTS people");
        Exec(cs, u"CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(20), age INTEGER)");
        // Bob's age starts as NULL, so the later 41 can only come from the script's update.
        Exec(cs, u"INSERT INTO people VALUES (1, 'ann', 30), (2, 'bob', NULL), (3, 'cy', 50)");
        Log.clear();
        // Walk, update one row, delete another, then add one.
        EXPECT_EQ(Run(OverQuery(cs, "SELECT id, name, age FROM people ORDER BY id", "CursorType='3' LockType='3' Recordset='Rs'",
                                "<a:Recordset.Iterate Recordset='Rs'><a:Field.GetValue Name='name' Identifier='V'/>" + ReportV +
                                    "<a:Field.SetValue Condition=\"V = 'bob'\" Name='age' Value='41'/><a:Recordset.Update/>"
                                    "<a:Recordset.Delete Condition=\"V = 'cy'\" Affect='1'/></a:Recordset.Iterate>"
                                    "<a:Recordset.AddNew/><a:Field.SetValue Index='0' Value='4'/>"
                                    "<a:Field.SetValue Name='name' Value=\"'dee'\"/><a:Recordset.Update Recordset='Rs'/>")),
                  "");
        // Every row is reported once and in order. The update is also executed on ann's row, where
        // no field was set, and must pass without an error; deleting cy's row while standing on it
        // must not upset the end of the walk.
        EXPECT_EQ(Log, (TLog{"ann", "bob", "cy"}));
        // Three rows, less cy, plus dee make three again. The count alone would not show a change,
        // so the next queries look at the single rows.
        EXPECT_EQ(Query(cs, u"SELECT COUNT(*) FROM people"), "3");
        EXPECT_EQ(Query(cs, u"SELECT age FROM people WHERE id = 2"), "41");
        EXPECT_EQ(Query(cs, u"SELECT name FROM people WHERE id = 4"), "dee");
        EXPECT_EQ(Query(cs, u"SELECT COUNT(*) FROM people WHERE id = 3"), "0");

        // Forward-only: fields out of order and twice; Continue skips, Break ends, the block still closes.
        Log.clear();
        // The second column is read before the first, and id twice, once as 'ID', so a
        // forward-only row must allow any order, repeated reads and names in another case.
        EXPECT_EQ(Run(OverQuery(cs, "SELECT id, name FROM people ORDER BY id", "",
                                "<a:Recordset.Iterate><a:Field.GetValue Index='1' Identifier='V'/>"
                                "<a:Field.GetValue Name='id' Identifier='W'/><a:Field.GetValue Name='ID' Identifier='W'/>"
                                "<Continue Condition='W = 1'/>" + ReportV + "<Break Condition='W = 2'/></a:Recordset.Iterate>"
                                "<r:Reporter.Information Text=\"'after'\"/>")),
                  "");
        // Row 1 is skipped by Continue before its report. Row 2 reports bob and then breaks, so
        // the row added above is not reached. "after" stands inside the recordset block, so Break
        // left only the iteration.
        EXPECT_EQ(Log, (TLog{"bob", "after"}));
        // Edits on a read-only recordset are refused.
        EXPECT_EQ(Run(OverQuery(cs, "SELECT id FROM people", "", "<a:Recordset.AddNew/>")),
                  "EOleException: Current Recordset does not support updating. This may be a limitation of the provider, "
                  "or of the selected locktype.");
    }
}

TEST_F(AdoLoadersTest, FieldValuesKeepTheirTypesOnPostgres)
{
    // Every value below comes from the server, so the test stops here if there is none.
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    // psqlODBC reports booleans as text unless told otherwise.
    IPtr<_Connection> c = CoConnection::Create();
    c->Open(Postgres().ConnectionString() + u";BoolsAsChar=0", u"", u"", -1);
    IPtr<_Command> command = CoCommand::Create();
    command->_Set_ActiveConnection(c.get());
    // One column for each way a value can be stored: 9000000000 does not fit 32 bits, 2.5 has an
    // exact binary form and so an exact text, and the numeric has a trailing zero that a
    // floating-point value would lose.
    command->Set_CommandText(
        u"SELECT CAST(-7 AS smallint) AS s, CAST(9000000000 AS bigint) AS b, CAST(2.5 AS double precision) AS d, "
        u"DATE '2024-03-01' AS dt, CAST(-12.50 AS numeric(6,2)) AS n, TRUE AS f, CAST('t\u00e9xt' AS text) AS t, "
        u"CAST(NULL AS integer) AS z");
    OleVariant affected;
    IPtr<_Recordset> rs = command->Execute(affected, OleVariant::EmptyParam(), -1);
    struct TCase {
        const char16_t* Field;
        Utils::TBoxedValueKind Kind;
        std::string Text;
    };
    // The date arrives as a day number counted from 30 December 1899: 1 January 2024 is 45292, and
    // 31 days of January plus 29 of February give 45352. The numeric and the NULL stay variants,
    // and -12.50 keeps both decimals.
    const TCase cases[] = {
        {u"s", Utils::bxInt32, "-7"},          {u"b", Utils::bxInt64, "9000000000"},
        {u"d", Utils::bxExtended, "2.5"},      {u"dt", Utils::bxExtended, "45352"},
        {u"n", Utils::bxVariant, "-12.50"},    {u"f", Utils::bxBoolean, "1"},
        {u"t", Utils::bxUnicodeString, "t\xc3\xa9xt"}, {u"z", Utils::bxVariant, "null"},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(U8(t.Field));
        Utils::TResultCache cache;
        ProcessItems::StoreFieldValue(cache, rs->Get_Fields()->Get_Item(OleVariant(t.Field))->Get_Value());
        EXPECT_EQ(cache.RecValueStatus, Utils::sOk);
        // An assertion and not an expectation, because the switch below reads the member that
        // belongs to the expected kind.
        ASSERT_EQ(cache.RecValue.VType, t.Kind);
        std::string text;
        switch (t.Kind) {
        case Utils::bxInt32: text = std::to_string(cache.RecValue.VInt32); break;
        case Utils::bxInt64: text = std::to_string(cache.RecValue.VInt64); break;
        case Utils::bxExtended: text = U8(Rtl::FloatToStr(cache.RecValue.VExtended)); break;
        case Utils::bxBoolean: text = cache.RecValue.VBoolean ? "1" : "0"; break;
        case Utils::bxUnicodeString: text = U8(Utils::BoxedUnicodeString(cache.RecValue)); break;
        default: {
            const OleVariant& v = cache.RecValue.VVariant->Value();
            text = v.IsNull() ? "null" : U8(v.AsString());
            // A numeric must still be a decimal inside the variant. For NULL there is no such type
            // to check, so the comparison is made with itself and passes.
            EXPECT_EQ(v.IsNull() ? Com::VT_DECIMAL : v.VarType(), Com::VT_DECIMAL);
        }
        }
        EXPECT_EQ(text, t.Text);
        // The text has been copied out by now, so the cache can release its value before the next
        // field gets a new one.
        Utils::ClearResultCache(cache);
    }
}

TEST_F(AdoLoadersTest, FieldReferencesAndOpeningValues)
{
    const UnicodeString cs = Sqlite("refs.sqlite");
    Exec(cs, u"CREATE TABLE t (a INTEGER, b VARCHAR(9))");
    Exec(cs, u"INSERT INTO t VALUES (5, 'five')");
    struct TCase {
        std::string Attributes, Inner, Message;
        TLog Expected;
        std::string Cause = {};
    };
    // Column 0 is a with 5 and column 1 is b with 'five', so Index='1' Name='a' giving "five"
    // shows that the index decides. 4294967295 is accepted as the upper limit, while -1 and
    // 4294967296 are refused on either side of the range. A cursor location of 1 is read without
    // trouble and refused by ADO. For an unknown field the exception comes before the report, so
    // the log stays empty.
    const TCase cases[] = {
        // Two elements on one field get two slots, both filled; Index wins over Name.
        {"", "<a:Field.GetValue Name='b' Identifier='V'/><a:Field.GetValue Index='1' Name='a' Identifier='W'/>" + ReportV +
                 "<r:Reporter.Information Text='W'/>",
         "", {"five", "five"}},
        {"CursorType='4294967295' LockType='4294967295' Options='0' CursorLocation='3'", "", "", {}},
        {"CursorType='-1'", "", "EXmlProcessItem: TRecordsetOpenBlockProcessItem: error acquiring CursorType", {}, "an Int32 outside the range of a UInt64"},
        {"LockType='4294967296'", "", "EXmlProcessItem: TRecordsetOpenBlockProcessItem: error acquiring LockType", {}, "4294967296 is outside 0..4294967295"},
        {"CursorLocation='1'", "",
         "EOleException: Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.", {},
         "ADO error 3001"},
        {"", "<a:Field.GetValue Name='nope' Identifier='V'/><r:Reporter.Information Text=\"'not reached'\"/>",
         "EOleException: Item cannot be found in the collection corresponding to the requested name or ordinal.", {},
         "ADO error 3265"},
        {"Options='NoText'", "", "EXmlProcessItem: TRecordsetOpenBlockProcessItem: error acquiring Options", {}, "no value: the variable is empty"},
        {"Command='Cmd'", "", "EXmlProcessItem: TRecordsetOpenBlockProcessItem: error acquiring Command", {}, "no value: the variable is empty"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Attributes + c.Inner);
        Log.clear();
        EXPECT_EQ(Run(OverQuery(cs, "SELECT a, b FROM t", c.Attributes, c.Inner)), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        // Checked for the failing cases too: there it must be empty, since nothing after the
        // failure may run.
        EXPECT_EQ(Log, c.Expected);
    }
}

TEST_F(AdoLoadersTest, BlocksCleanUpOnEveryWayOut)
{
    const UnicodeString cs = Sqlite("cleanup.sqlite");
    Exec(cs, u"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(9))");
    Exec(cs, u"INSERT INTO t VALUES (1, 'one')");
    // SQLite cannot parse this statement, so executing it raises inside the block, and the
    // misspelt word lets the tests recognise the message.
    const std::string failing = "<a:Command.Create Command='Cmd' CommandText=\"'SELEC nonsense'\" CommandType='1'/>"
                                "<a:Command.Execute Command='Cmd'/>";
    // An exception during an addition cancels it before the block closes: nothing is written.
    std::string escaped = Run(OverQuery(cs, "SELECT a, b FROM t", "CursorType='1' LockType='2'",
                                        "<a:Recordset.AddNew/><a:Field.SetValue Index='0' Value='2'/>" + failing));
    EXPECT_EQ(escaped.rfind("EOleException: ", 0), 0u) << escaped;
    // Still the one row from the preparation; the row with a = 2 was begun but not updated before
    // the exception.
    EXPECT_EQ(Query(cs, u"SELECT COUNT(*) FROM t"), "1");
    // A command without rows leaves the recordset closed: the children's exception arrives unchanged.
    escaped = Run(OverQuery(cs, "UPDATE t SET b = b", "", failing));
    EXPECT_EQ(escaped.rfind("EOleException: ", 0), 0u) << escaped;
    // The misspelt word comes from the child's statement, so the message is the child's and not
    // one raised while closing the recordset.
    EXPECT_NE(escaped.find("SELEC"), std::string::npos) << escaped;
    // A routine that opens the same block again keeps its own fields after the inner opening.
    Log.clear();
    // Walk(2) opens the block and calls Walk(1), which calls Walk(0). Each level reads its field
    // only after the deeper call has opened and closed its own recordset, so a field slot shared
    // between the levels would refer to the wrong one.
    EXPECT_EQ(Run("<Execute Statement='Walk(2)'/>",
                  "<ProcedureHeader Identifier='Walk' ImplementationIdentifier='WalkImpl'><Parameters>"
                  "<Parameter Identifier='Depth' Type='Integer'/></Parameters></ProcedureHeader>"
                  "<Implementation Identifier='WalkImpl'><Block>" +
                      OverQuery(cs, "SELECT a, b FROM t", "",
                                "<Execute Condition='Depth > 0' Statement='Walk(Depth - 1)'/>"
                                "<a:Field.GetValue Name='b' Identifier='V'/>" + ReportV) +
                      "</Block></Implementation>"),
              "");
    // Three levels, with depths 0, 1 and 2 reporting in that order, each read the one row.
    EXPECT_EQ(Log, (TLog{"one", "one", "one"}));
}

TEST_F(AdoLoadersTest, LoadingTheRecordsetElements)
{
    const std::string cs = Quoted(Sqlite("load.sqlite"));
    // Every body gets a connection, a command and a recordset named Rs around it, so a failure
    // comes from Inner. As these programs are only loaded, the table need not exist.
    const auto block = [&](const std::string& Inner) {
        return "<a:Connection.OpenBlock ConnectionString=\"" + cs + "\"><a:Command.CreateBlock CommandText=\"'t'\" "
               "CommandType='2'><a:Recordset.OpenBlock Recordset='Rs'>" + Inner +
               "</a:Recordset.OpenBlock></a:Command.CreateBlock></a:Connection.OpenBlock>";
    };
    // The condition '((' on Recordset.Close does not stop the load, unlike the same text as a
    // connection string elsewhere: that element is accepted without compiling its attributes.
    EXPECT_EQ(Load(block("<a:Recordset.Open/><a:Recordset.Close Condition='(('/><a:Recordset.MoveNext/>"
                         "<a:Recordset.MovePrevious/><a:Recordset.Iterate Condition='True'><a:Recordset.Update/>"
                         "</a:Recordset.Iterate><a:Recordset.Delete Recordset='Rs' Affect='1'/>"
                         "<a:Field.GetValue Index='0' Identifier='V' Condition='False'/>")),
              "");
    struct TCase {
        std::string Body, Failure;
    };
    // The index has to be a whole number written in the attribute, and a field element needs an
    // Index or a Name. Outside a recordset block, field elements fail with a message of their own,
    // while the recordset elements report the Recordset they could not acquire. An OpenBlock
    // without a command around it fails on the Command instead.
    const TCase cases[] = {
        {block("<a:Field.GetValue Index='1.5' Identifier='V'/>"), "Attribuut \"Index\" on element \"Field.GetValue\""},
        {block("<a:Field.GetValue Identifier='V'/>"), "TAdoProcessItemsXMLLoader: no fieldreference"},
        {block("<a:Field.SetValue Index='0'/>"), "Value"},
        {"<a:Field.GetValue Index='0' Identifier='V'/>", "TAdoProcessItemsXMLLoader: no recordset to get field from"},
        {"<a:Field.SetValue Name='x' Value='1'/>", "TAdoProcessItemsXMLLoader: no recordset to get field from"},
        {"<a:Recordset.AddNew/>", "TAdoProcessItemsXMLLoader: error acquiring Recordset"},
        {"<a:Recordset.Iterate/>", "TAdoProcessItemsXMLLoader: error acquiring Recordset"},
        {"<a:Recordset.Delete/>", "TAdoProcessItemsXMLLoader: error acquiring Recordset"},
        {"<a:Recordset.OpenBlock/>", "TAdoProcessItemsXMLLoader: error acquiring Command"},
        // The block's local ends with the block.
        {block("") + "<a:Recordset.Update Recordset='Rs'/>", "Rs"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        const std::string failure = Load(c.Body);
        EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
    }
}
