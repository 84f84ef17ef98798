// The database objects on both drivers: SQLite (a file per test) and a
// PostgreSQL server of the test's own. The shared cases run once per
// connection string; the PostgreSQL server is started once per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "support/PostgresServer.h"
#include "support/Raised.h"

namespace {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

// The server object is built on the first call and later calls return the same one. Tables made by
// one test or one repetition are therefore still there for the next, which is why the shared cases
// drop their tables before creating them.
TestSupport::TPostgresServer& Postgres()
{
    // If the server does not start, the object still exists. Callers have to ask Running() before
    // using ConnectionString(), as ConnectionStrings() does.
    static TestSupport::TPostgresServer server;
    return server;
}

// Fixture for the whole suite. The static helpers build on one another: Open gives a connection,
// Command binds a statement to it, and Run executes that command and hands back the recordset.
class AdoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes before the Create calls in the test bodies. It runs again for each
        // test in the process, so repeated registration has to stay harmless.
        Platform::Ado::RegisterAdoClasses();
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart,
        // as in tl-ado-4711-SharedCasesOnBothDrivers.
        FFolder = std::filesystem::temp_directory_path() /
                  ("tl-ado-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FFolder);
    }
    // The locals of the test body are destroyed before TearDown runs, so its interface pointers
    // have let go before the folder is deleted.
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    // The path stays the same for the length of a test, so the string can be compared to tell
    // which driver a loop pass is on.
    UnicodeString SqliteString() const { return Rtl::FromUtf8("Driver=SQLite3;Database=" + (FFolder / "db.sqlite").string()); }

    // Every connection string the shared cases run on; fails when the server cannot be had.
    std::vector<UnicodeString> ConnectionStrings()
    {
        // SQLite goes in first and unconditionally. ADD_FAILURE marks the test as failed without
        // leaving the function, so the SQLite pass still runs when there is no server.
        std::vector<UnicodeString> all{SqliteString()};
        if (!Postgres().Running()) ADD_FAILURE() << "PostgreSQL server: " << Postgres().Failure();
        else all.push_back(Postgres().ConnectionString());
        return all;
    }

    // User and password stay empty, so whatever the driver needs has to be in the connection
    // string.
    static IPtr<_Connection> Open(const UnicodeString& ConnectionString)
    {
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(ConnectionString, u"", u"", adConnectUnspecified);
        return c;
    }
    // Only prepares the command; nothing reaches the database until the caller executes it.
    // Callers use it directly when they need the affected count or want to keep the command.
    static IPtr<_Command> Command(const IPtr<_Connection>& Connection, const UnicodeString& Text, int32_t Type = adCmdText)
    {
        IPtr<_Command> c = CoCommand::Create();
        c->_Set_ActiveConnection(Connection.get());
        c->Set_CommandText(Text);
        c->Set_CommandType(Type);
        return c;
    }
    // The temporary command is gone when this returns, so the recordset has to work without the
    // caller holding the command. The affected count is dropped, and with adExecuteNoRecords the
    // result is null and must not be used.
    static IPtr<_Recordset> Run(const IPtr<_Connection>& Connection, const UnicodeString& Text, int32_t Type = adCmdText,
                                int32_t Options = adCmdUnspecified)
    {
        OleVariant affected;
        return Command(Connection, Text, Type)->Execute(affected, OleVariant::EmptyParam(), Options);
    }
    // Gives 0 both when nothing was raised and when the object is of another class. A comparison
    // with an expected error code then fails cleanly instead of dereferencing null.
    static int32_t ErrorCode(const std::shared_ptr<Rtl::TObject>& Raised)
    {
        auto* e = dynamic_cast<Com::EOleException*>(Raised.get());
        return e ? e->ErrorCode : 0;
    }

    std::filesystem::path FFolder;
};

TEST_F(AdoTest, SharedCasesOnBothDrivers)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> connection = Open(cs);
        EXPECT_EQ(connection->Get_State(), adStateOpen);
        // The server lives as long as the process, which may run the test again.
        for (const char16_t* table : {u"t", u"big"})
            Run(connection, u"DROP TABLE IF EXISTS " + UnicodeString(table), adCmdText, adExecuteNoRecords);
        Run(connection, u"CREATE TABLE t (id INTEGER, name VARCHAR(40), price FLOAT)", adCmdText, adExecuteNoRecords);

        // Rows go in with records affected; non-ASCII text survives LC_ALL=C.
        OleVariant affected;
        // adExecuteNoRecords makes Execute return a null recordset, while the affected count is
        // still filled in.
        EXPECT_EQ(Command(connection, u"INSERT INTO t VALUES (1, 'Grüße ☃', 2.5)")
                      ->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords),
                  nullptr);
        EXPECT_EQ(affected.AsInteger(), 1);
        Run(connection, u"INSERT INTO t VALUES (2, NULL, NULL)", adCmdText, adExecuteNoRecords);

        // A table command reads the table; fields by name and by ordinal.
        IPtr<_Recordset> rs = Run(connection, u"t", adCmdTable);
        // Fatal check, since the reads below need an open recordset.
        ASSERT_EQ(rs->Get_State(), adStateOpen);
        EXPECT_FALSE(rs->Get_EOF());
        // Fetched once and kept. The collection follows the current row, so after MoveNext the
        // same object reads the second row.
        IPtr<Fields> fields = rs->Get_Fields();
        EXPECT_EQ(fields->Get_Count(), 3);
        // The column was created as id and is asked for as ID, so lookup by name ignores case.
        EXPECT_EQ(fields->Get_Item(OleVariant(u"ID"))->Get_Value().AsInteger(), 1);
        // Ordinals count from zero: 0 is id, 1 is name, 2 is price.
        EXPECT_EQ(fields->Get_Item(OleVariant(int32_t{1}))->Get_Value().AsString(), u"Grüße ☃");
        EXPECT_DOUBLE_EQ(fields->Get_Item(OleVariant(u"price"))->Get_Value().AsDouble(), 2.5);
        rs->MoveNext();
        EXPECT_TRUE(fields->Get_Item(OleVariant(u"name"))->Get_Value().IsNull());
        rs->MoveNext();
        EXPECT_TRUE(rs->Get_EOF());
        // Past the last row a known field has no value to give, which is 3021. The unknown name
        // below raises 3265 in the same position, so a failed lookup is reported as such even
        // without a current row.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { fields->Get_Item(OleVariant(u"id"))->Get_Value(); })),
                  Platform::Ado::AdoErrorResult(3021));
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { fields->Get_Item(OleVariant(u"nope")); })),
                  Platform::Ado::AdoErrorResult(3265));
        rs->Close();

        // Long text arrives in pieces, a character split between them or not.
        const UnicodeString longText = UnicodeString(4095, u'x') + u"☃é" + UnicodeString(3000, u'y');
        Run(connection, u"CREATE TABLE big (s TEXT)", adCmdText, adExecuteNoRecords);
        // The 4095 x's put the snowman on bytes 4096 to 4098 of the UTF-8 form, so a cut at 4096
        // bytes falls inside it. Counted in UTF-16 units, a cut at 4096 falls cleanly between the
        // snowman and the é. The full text is 7097 units long.
        Run(connection, u"INSERT INTO big VALUES ('" + longText + u"')", adCmdText, adExecuteNoRecords);
        // Compared inside EXPECT_TRUE, so a failure does not print thousands of characters twice.
        EXPECT_TRUE(Run(connection, u"big", adCmdTable)->Get_Fields()->Get_Item(OleVariant(u"s"))->Get_Value().AsString() ==
                    longText);

        // A quoted name is a name: nothing of it runs as SQL.
        const auto injected = TestSupport::Raised([&] { Run(connection, u"t\" ; DROP TABLE t; --", adCmdTable); });
        // The whole text is taken as the name of one table, which does not exist, so the driver
        // reports the error.
        EXPECT_EQ(ErrorCode(injected), Platform::Ado::OdbcErrorResult);
        // Both rows are still counted, so the DROP inside the name was not executed.
        EXPECT_EQ(Run(connection, u"SELECT COUNT(*) FROM t")->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsInteger(), 2);

        // A driver error carries the driver's text.
        const auto bad = TestSupport::Raised([&] { Run(connection, u"SELEC nonsense"); });
        // Fatal, because the next line dereferences the cast without checking it.
        ASSERT_EQ(ErrorCode(bad), Platform::Ado::OdbcErrorResult);
        EXPECT_FALSE(dynamic_cast<Com::EOleException*>(bad.get())->Message().empty());

        // Closing detaches what still reads; the objects answer, never crash.
        IPtr<_Recordset> open = Run(connection, u"SELECT * FROM t");
        // Prepared while the connection is open and executed after it closes. That gives 3709, the
        // code of a command with no connection, whereas the open recordset answers 3704.
        IPtr<_Command> kept = Command(connection, u"SELECT 1");
        connection->Close();
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { open->Get_EOF(); })), Platform::Ado::AdoErrorResult(3704));
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { open->MoveNext(); })), Platform::Ado::AdoErrorResult(3704));
        OleVariant n;
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { kept->Execute(n, OleVariant::EmptyParam(), -1); })),
                  Platform::Ado::AdoErrorResult(3709));
        // Closing a second time is an error, not a silent success.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { connection->Close(); })), Platform::Ado::AdoErrorResult(3704));
    }
}

TEST_F(AdoTest, CommandTypesAndTheirErrors)
{
    // Created directly, since the Command helper would bind a connection.
    IPtr<_Command> command = CoCommand::Create();
    // Without a connection there is nothing to run on.
    OleVariant n;
    command->Set_CommandText(u"SELECT 1");
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { command->Execute(n, OleVariant::EmptyParam(), -1); })),
              Platform::Ado::AdoErrorResult(3709));
    for (int32_t refused : {0, 3, 16, -2})
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { command->Set_CommandType(refused); })),
                  Platform::Ado::AdoErrorResult(3001))
            << refused;
    // A refused value leaves the earlier setting alone, here still the initial adCmdUnknown.
    EXPECT_EQ(command->Get_CommandType(), adCmdUnknown);

    IPtr<_Connection> connection = Open(SqliteString());
    // A command of type adCmdFile fails with 3251, unsupported here, and not with the 3001 of the
    // values refused above.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { Run(connection, u"x.sql", adCmdFile); })),
              Platform::Ado::AdoErrorResult(3251));
    // The refused second Open leaves the connection usable; the statements below run on it.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { connection->Open(SqliteString(), u"", u"", -1); })),
              Platform::Ado::AdoErrorResult(3705));
    // A dotted name is quoted part by part.
    Run(connection, u"CREATE TABLE \"we\"\"ird\" (v INTEGER)", adCmdText, adExecuteNoRecords);
    // Inside a quoted SQL name a doubled quote stands for one, so the table is really called
    // we"ird.
    Run(connection, u"INSERT INTO \"we\"\"ird\" VALUES (7)", adCmdText, adExecuteNoRecords);
    // The table command takes the plain name. It is split at the dot into main, SQLite's name for
    // the primary database, and we"ird, whose inner quote must be doubled again when quoted.
    EXPECT_EQ(Run(connection, u"main.we\"ird", adCmdTableDirect)->Get_Fields()->Get_Item(OleVariant(u"v"))->Get_Value().AsInteger(), 7);
}

// Covers both spellings of a connection string value. In braces a semicolon belongs to the value,
// so PWD={sec;ret} is the single password sec;ret; stopping at the first semicolon would leave
// ret} in the text.
TEST_F(AdoTest, FailedConnectionTellsTheDriverAndNoPassword)
{
    for (const UnicodeString& cs : {UnicodeString(u"Driver=SQLite3;Database=/nonexistent-tl-folder/x.db;PWD=secret"),
                                    UnicodeString(u"Driver={SQLite3};Database=/nonexistent-tl-folder/x.db;PWD={sec;ret}")}) {
        IPtr<_Connection> c = CoConnection::Create();
        // The password is also passed as an argument, so the searches below cover that route into
        // the message too.
        const auto raised = TestSupport::Raised([&] { c->Open(cs, u"user", u"secret", -1); });
        ASSERT_EQ(ErrorCode(raised), Platform::Ado::OdbcErrorResult);
        const std::string message = U8(dynamic_cast<Com::EOleException*>(raised.get())->Message());
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("sec;ret"), std::string::npos) << message;
        // A failed Open leaves the object closed, not half open.
        EXPECT_EQ(c->Get_State(), adStateClosed);
    }
}

// ---- recordsets -------------------------------------------------------------------------------------

// A recordset opened over Sql with a cursor and lock type.
IPtr<_Recordset> OpenRecordset(const IPtr<_Connection>& Connection, const UnicodeString& Sql, int32_t CursorType,
                               int32_t LockType)
{
    // The recordset takes its connection from this command, so the command must have one before
    // Open is called.
    IPtr<_Command> command = CoCommand::Create();
    command->_Set_ActiveConnection(Connection.get());
    command->Set_CommandText(Sql);
    command->Set_CommandType(adCmdText);
    IPtr<_Recordset> rs = CoRecordset::Create();
    // The command travels as an IDispatch inside the variant. The connection argument stays empty
    // because the source already carries one.
    rs->Open(OleVariant(command.Query<Com::IDispatch>()), OleVariant::EmptyParam(), CursorType, LockType, 0);
    return rs;
}

// Reads the current row, including values of a pending edit. Raises 3265 for an unknown name and
// 3021 when there is no current row.
OleVariant FieldValue(const IPtr<_Recordset>& Rs, const UnicodeString& Name)
{
    return Rs->Get_Fields()->Get_Item(OleVariant(Name))->Get_Value();
}

// The first assignment starts an edit if none is in progress. The table stays unchanged until
// Update, or UpdateBatch on a batch recordset.
void SetField(const IPtr<_Recordset>& Rs, const UnicodeString& Name, const OleVariant& Value)
{
    Rs->Get_Fields()->Get_Item(OleVariant(Name))->Set_Value(Value);
}

// The rows of Sql, each as "a|b|c" with "null" for Null.
std::vector<std::string> Rows(const IPtr<_Connection>& Connection, const UnicodeString& Sql)
{
    std::vector<std::string> rows;
    // A fresh recordset each time, so the result shows what the database holds and not what an
    // edited recordset has in memory.
    IPtr<_Recordset> rs = OpenRecordset(Connection, Sql, adOpenForwardOnly, adLockReadOnly);
    IPtr<Fields> fields = rs->Get_Fields();
    for (; !rs->Get_EOF(); rs->MoveNext()) {
        std::string row;
        for (int32_t i = 0; i < fields->Get_Count(); ++i) {
            const OleVariant v = fields->Get_Item(OleVariant(i))->Get_Value();
            // The separator goes before each column but the first: id 2, name zwei and a Null n
            // become 2|zwei|null. A text value of null would look the same as a Null.
            row += (i ? "|" : "") + (v.IsNull() ? std::string("null") : U8(v.AsString()));
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(AdoTest, RecordsetsWalkAndEditOnBothDrivers)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Open(cs);
        Run(c, u"DROP TABLE IF EXISTS keyed", adCmdText, adExecuteNoRecords);
        Run(c, u"CREATE TABLE keyed (id INTEGER PRIMARY KEY, name VARCHAR(20), n INTEGER)", adCmdText, adExecuteNoRecords);
        Run(c, u"INSERT INTO keyed VALUES (1, 'one', 10), (2, 'two', NULL), (3, 'three', 30)", adCmdText, adExecuteNoRecords);

        // Forward-only: fields in any order and twice; no way back.
        IPtr<_Recordset> forward = OpenRecordset(c, u"SELECT id, name, n FROM keyed ORDER BY id", adOpenUnspecified, adLockUnspecified);
        // An ODBC driver may hand out columns only once and from left to right. Reading n, then
        // id, then n again works only if the recordset keeps the row's values itself.
        EXPECT_EQ(FieldValue(forward, u"n").AsInteger(), 10);
        EXPECT_EQ(FieldValue(forward, u"id").AsInteger(), 1);
        EXPECT_EQ(FieldValue(forward, u"n").AsInteger(), 10);
        // The unspecified cursor type behaves as forward-only and the unspecified lock type as
        // read-only, so both this move and the edits below give 3251.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { forward->MovePrevious(); })), Platform::Ado::AdoErrorResult(3251));
        // Read-only refuses edits with its own text.
        const auto readOnly = TestSupport::Raised([&] { SetField(forward, u"name", OleVariant(u"x")); });
        ASSERT_EQ(ErrorCode(readOnly), Platform::Ado::AdoErrorResult(3251));
        EXPECT_EQ(dynamic_cast<Com::EOleException*>(readOnly.get())->Message(), Platform::Ado::SRecordsetReadOnly);
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { forward->AddNew(OleVariant::EmptyParam(), OleVariant::EmptyParam()); })),
                  Platform::Ado::AdoErrorResult(3251));
        forward->Close();

        // Static and optimistic: back and forth, update, add, delete.
        IPtr<_Recordset> rs = OpenRecordset(c, u"SELECT id, name, n FROM keyed ORDER BY id", adOpenStatic, adLockOptimistic);
        EXPECT_TRUE(rs->Get_BOF() == false && rs->Get_EOF() == false);
        rs->MoveNext();
        rs->MovePrevious();
        EXPECT_EQ(FieldValue(rs, u"name").AsString(), u"one");
        // Stepping back from the first row is allowed and lands on BOF. Only the next step back
        // raises 3021.
        rs->MovePrevious();
        EXPECT_TRUE(rs->Get_BOF());
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->MovePrevious(); })), Platform::Ado::AdoErrorResult(3021));
        // From BOF the first MoveNext reaches id 1 and the second id 2.
        rs->MoveNext();
        rs->MoveNext();   // id 2, n is Null
        SetField(rs, u"name", OleVariant(u"zwei"));
        EXPECT_EQ(rs->Get_EditMode(), adEditInProgress);
        // The pending value is readable before Update has written it.
        EXPECT_EQ(FieldValue(rs, u"name").AsString(), u"zwei");
        rs->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
        EXPECT_EQ(rs->Get_EditMode(), adEditNone);
        // A cancelled edit changes nothing.
        SetField(rs, u"n", OleVariant(int32_t{99}));
        rs->CancelUpdate();
        EXPECT_TRUE(FieldValue(rs, u"n").IsNull());
        // With empty arguments AddNew only opens a blank row; the fields are set afterwards and
        // Update inserts it.
        rs->AddNew(OleVariant::EmptyParam(), OleVariant::EmptyParam());
        EXPECT_EQ(rs->Get_EditMode(), adEditAdd);
        SetField(rs, u"id", OleVariant(int32_t{4}));
        SetField(rs, u"name", OleVariant(u"vier ☃"));
        rs->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
        // After Update the added row is the current one.
        EXPECT_EQ(FieldValue(rs, u"id").AsInteger(), 4);
        // The added row sits behind the others whatever its key, so three steps back go from 4
        // over 3 and 2 to 1.
        rs->MovePrevious();
        rs->MovePrevious();
        rs->MovePrevious();   // id 1
        rs->Delete(adAffectCurrent);
        // The deleted row stays the current position but has no values left. MoveNext then goes on
        // to id 2, so a delete does not skip a row.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { FieldValue(rs, u"id"); })), Platform::Ado::AdoErrorResult(3021));
        // The argument is checked before the position: 5 gives 3001 even though the current row is
        // deleted, which would otherwise be 3021.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Delete(5); })), Platform::Ado::AdoErrorResult(3001));
        rs->MoveNext();
        EXPECT_EQ(FieldValue(rs, u"id").AsInteger(), 2);
        rs->Close();
        // The n of row 4 was not set and is stored as Null. The escapes are the UTF-8 bytes of the
        // snowman, because Rows returns UTF-8.
        EXPECT_EQ(Rows(c, u"SELECT id, name, n FROM keyed ORDER BY id"),
                  (std::vector<std::string>{"2|zwei|null", "3|three|30", "4|vier \xe2\x98\x83|null"}));
        c->Close();
    }
}

TEST_F(AdoTest, EditsFindExactlyOneRowOrChangeNothing)
{
    IPtr<_Connection> c = Open(SqliteString());
    Run(c, u"CREATE TABLE twins (a INTEGER, b TEXT)", adCmdText, adExecuteNoRecords);
    Run(c, u"INSERT INTO twins VALUES (1, 'same'), (1, 'same'), (2, NULL)", adCmdText, adExecuteNoRecords);
    IPtr<_Recordset> rs = OpenRecordset(c, u"SELECT a, b FROM twins", adOpenKeyset, adLockPessimistic);
    // Without a key two identical rows cannot be told apart.
    SetField(rs, u"b", OleVariant(u"changed"));
    // An edited row is looked up by the values it had when read. Here a = 1 and b = 'same' match
    // two rows, so the update is refused instead of changing both.
    const auto twin = TestSupport::Raised([&] { rs->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam()); });
    ASSERT_EQ(ErrorCode(twin), Platform::Ado::RowNotLocatedResult);
    EXPECT_EQ(dynamic_cast<Com::EOleException*>(twin.get())->Message(), Platform::Ado::SRowNotLocated);
    // The failed Update leaves the edit pending, so it is dropped before the delete is tried.
    rs->CancelUpdate();
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Delete(adAffectCurrent); })), Platform::Ado::RowNotLocatedResult);
    // The row with a Null is found with IS NULL.
    rs->MoveNext();
    rs->MoveNext();
    SetField(rs, u"a", OleVariant(int32_t{3}));
    // The row read as (2, NULL) has to be searched with a = 2 AND b IS NULL. A comparison b = NULL
    // is not true for any row in SQL and would find nothing.
    rs->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
    rs->Close();
    EXPECT_EQ(Rows(c, u"SELECT a, b FROM twins ORDER BY a"), (std::vector<std::string>{"1|same", "1|same", "3|null"}));
    // A computed column leaves no single base table: no edits.
    IPtr<_Recordset> computed = OpenRecordset(c, u"SELECT a + 1 AS x FROM twins", adOpenStatic, adLockOptimistic);
    // The refusal comes when the field is set, before there is anything to update.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { SetField(computed, u"x", OleVariant(int32_t{5})); })),
              Platform::Ado::AdoErrorResult(3251));
    // A row changed behind the recordset's back is not found.
    IPtr<_Recordset> stale = OpenRecordset(c, u"SELECT a, b FROM twins WHERE a = 3", adOpenStatic, adLockOptimistic);
    // The recordset still holds (3, NULL) while the table now has (3, 'moved'). Searching by the
    // old values matches no row, so the other writer's change survives.
    Run(c, u"UPDATE twins SET b = 'moved' WHERE a = 3", adCmdText, adExecuteNoRecords);
    SetField(stale, u"a", OleVariant(int32_t{4}));
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { stale->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam()); })),
              Platform::Ado::RowNotLocatedResult);
    EXPECT_EQ(Rows(c, u"SELECT a, b FROM twins WHERE a >= 3"), (std::vector<std::string>{"3|moved"}));
    // A walk that deletes every row still ends at EOF.
    IPtr<_Recordset> all = OpenRecordset(c, u"SELECT a, b FROM twins WHERE a <> 1", adOpenStatic, adLockOptimistic);
    // Delete leaves the position on the deleted row, so the loop still needs MoveNext to get past
    // it.
    for (; !all->Get_EOF(); all->MoveNext()) all->Delete(adAffectCurrent);
    EXPECT_EQ(Rows(c, u"SELECT a FROM twins"), (std::vector<std::string>{"1", "1"}));
}

// The message of an error of the layer is ADO's text; the cause beside it
// names the number the documentation gives.
TEST_F(AdoTest, ErrorsNameTheirNumberInTheCause)
{
    IPtr<_Connection> c = Open(SqliteString());
    Run(c, u"CREATE TABLE t (a INTEGER)", adCmdText, adExecuteNoRecords);
    Run(c, u"INSERT INTO t VALUES (1)", adCmdText, adExecuteNoRecords);
    // The only row has a = 1, so this recordset is empty. It serves two cases: reading gives 3021
    // for want of a row, while setting gives 3251, so whether edits are possible is decided before
    // the position.
    IPtr<_Recordset> computed = OpenRecordset(c, u"SELECT a + 1 AS x FROM t WHERE a > 1", adOpenStatic, adLockOptimistic);
    IPtr<_Recordset> editable = OpenRecordset(c, u"SELECT a FROM t", adOpenStatic, adLockOptimistic);
    IPtr<_Recordset> closed = OpenRecordset(c, u"SELECT a FROM t", adOpenStatic, adLockOptimistic);
    closed->Close();
    // The calls capture the recordsets and the connection by reference and run later in the loop,
    // so those locals have to stay alive until it ends. None of the calls changes what a later
    // case relies on.
    const struct {
        int32_t Number;
        std::function<void()> Call;
    } cases[] = {
        {3251, [&] { SetField(computed, u"x", OleVariant(int32_t{5})); }},
        {3021, [&] { FieldValue(computed, u"x"); }},
        {3265, [&] { computed->Get_Fields()->Get_Item(OleVariant(u"nope")); }},
        {3001, [&] { editable->Delete(5); }},
        {3704, [&] { closed->MoveNext(); }},
        {3265, [&] { c->Get_Properties()->Get_Item(OleVariant(u"nope")); }},
    };
    for (const auto& x : cases) {
        SCOPED_TRACE(x.Number);
        const auto raised = TestSupport::Raised(x.Call);
        auto* e = dynamic_cast<Com::EOleException*>(raised.get());
        // Fatal, as the checks below dereference the pointer.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ErrorCode, Platform::Ado::AdoErrorResult(x.Number));
        EXPECT_EQ(e->Message(), Platform::Ado::AdoErrorText(x.Number));
        EXPECT_EQ(U8(e->Cause()), "ADO error " + std::to_string(x.Number));
    }
}

// A row added reads back what the table stored: the key the database gave
// and the defaults of the columns left out, where the database can tell
// which row it is (SQLite by its row id, any database by a key given);
// elsewhere a column left out reads Null.
TEST_F(AdoTest, AddedRowsReadBackWhatTheTableStored)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        // Picks the driver's table definitions and the expected read-back values.
        const bool sqlite = cs == SqliteString();
        IPtr<_Connection> c = Open(cs);
        for (const char16_t* table : {u"fruit", u"named"})
            Run(c, u"DROP TABLE IF EXISTS " + UnicodeString(table), adCmdText, adExecuteNoRecords);
        // In SQLite an INTEGER PRIMARY KEY is the row id itself and is filled in when left out.
        // PostgreSQL needs SERIAL for that.
        Run(c, sqlite ? u"CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, kind TEXT DEFAULT 'plain')"
                      : u"CREATE TABLE fruit (id SERIAL PRIMARY KEY, name TEXT, kind TEXT DEFAULT 'plain')",
            adCmdText, adExecuteNoRecords);
        // WITHOUT ROWID takes away SQLite's row id, so the added row can only be found again by
        // the key it was given.
        Run(c, sqlite ? u"CREATE TABLE named (k TEXT PRIMARY KEY, n INTEGER DEFAULT 5) WITHOUT ROWID"
                      : u"CREATE TABLE named (k TEXT PRIMARY KEY, n INTEGER DEFAULT 5)",
            adCmdText, adExecuteNoRecords);
        Run(c, u"INSERT INTO fruit (id, name) VALUES (7, 'apple')", adCmdText, adExecuteNoRecords);

        IPtr<_Recordset> rs = OpenRecordset(c, u"SELECT id, name, kind FROM fruit", adOpenStatic, adLockOptimistic);
        // Given a field and a value, AddNew writes the row at once; no Update follows.
        rs->AddNew(OleVariant(u"name"), OleVariant(u"fig"));
        if (sqlite) {
            // SQLite gives the highest row id plus one, and apple has 7, so fig gets 8.
            EXPECT_EQ(FieldValue(rs, u"id").AsInteger(), 8);
            EXPECT_EQ(FieldValue(rs, u"kind").AsString(), u"plain");
        } else {
            // The table does hold a generated id and the default kind, as the last check shows.
            // The recordset just cannot tell which row to read them from.
            EXPECT_TRUE(FieldValue(rs, u"id").IsNull());
            EXPECT_TRUE(FieldValue(rs, u"kind").IsNull());
        }
        // A row given its key reads back by the key, on every database.
        rs->AddNew(OleVariant::EmptyParam(), OleVariant::EmptyParam());
        SetField(rs, u"id", OleVariant(int32_t{20}));
        SetField(rs, u"name", OleVariant(u"kiwi"));
        rs->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
        // The key 20 identifies the row, so the default of kind is read back on PostgreSQL as
        // well.
        EXPECT_EQ(FieldValue(rs, u"kind").AsString(), u"plain");
        rs->Close();
        IPtr<_Recordset> named = OpenRecordset(c, u"SELECT k, n FROM named", adOpenStatic, adLockOptimistic);
        named->AddNew(OleVariant(u"k"), OleVariant(u"a"));
        EXPECT_EQ(FieldValue(named, u"n").AsInteger(), 5);
        named->Close();

        // In a batch, the rows read back when UpdateBatch writes them.
        IPtr<_Recordset> batch = OpenRecordset(c, u"SELECT id, name FROM fruit", adOpenStatic, adLockBatchOptimistic);
        batch->AddNew(OleVariant(u"name"), OleVariant(u"lime"));
        // In batch mode AddNew keeps the row in memory, so there is no generated id yet on either
        // driver.
        EXPECT_TRUE(FieldValue(batch, u"id").IsNull());
        batch->UpdateBatch(3);   // adAffectAll
        if (sqlite) {
            // kiwi took id 20, so the next row id is 21.
            EXPECT_EQ(FieldValue(batch, u"id").AsInteger(), 21);
        }
        batch->Close();
        // The columns left unset got the table's default, so the insert has to omit them; writing
        // them as NULL would suppress the default.
        EXPECT_EQ(Rows(c, u"SELECT name, kind FROM fruit ORDER BY name"),
                  (std::vector<std::string>{"apple|plain", "fig|plain", "kiwi|plain", "lime|plain"}));
    }
}

TEST_F(AdoTest, EditOnAQuotedTableNameRunsNoInjectedSql)
{
    IPtr<_Connection> c = Open(SqliteString());
    Run(c, u"CREATE TABLE keep (v INTEGER)", adCmdText, adExecuteNoRecords);
    // The doubled quotes make the table name x"; DROP TABLE keep; -- and the column name v". Both
    // contain a quote that has to be doubled again in generated SQL.
    Run(c, u"CREATE TABLE \"x\"\"; DROP TABLE keep; --\" (\"v\"\"\" INTEGER)", adCmdText, adExecuteNoRecords);
    IPtr<_Recordset> rs = OpenRecordset(c, u"SELECT * FROM \"x\"\"; DROP TABLE keep; --\"", adOpenStatic, adLockOptimistic);
    rs->AddNew(OleVariant::EmptyParam(), OleVariant::EmptyParam());
    rs->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Set_Value(OleVariant(int32_t{7}));
    // The insert is built from the names the recordset reports. With the quote left single, the
    // table name would end after x and the rest would be read as SQL.
    rs->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
    rs->Close();
    // sqlite_master is SQLite's own list of tables; a count of 1 means keep still exists.
    EXPECT_EQ(Rows(c, u"SELECT COUNT(*) FROM sqlite_master WHERE name = 'keep'"), (std::vector<std::string>{"1"}));
    // The row arrived in the oddly named table, so the name was quoted correctly and the edit not
    // merely refused.
    EXPECT_EQ(Rows(c, u"SELECT * FROM \"x\"\"; DROP TABLE keep; --\""), (std::vector<std::string>{"7"}));
}

}  // namespace
