// Recordsets on SQLite (a file per test) and, for edits, conflicts and
// further results, on the PostgreSQL server of the test's own: the ways to
// open one, walking, bookmarks, filters, sorts, paging, bulk reads, single
// and batch edits, XML persistence and in-memory recordsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Com/ComTypes.h"
#include "Platform/Ado/Ado.h"
#include "Rtl/DateTime.h"
#include "Rtl/Streams.h"
#include "support/LocaleSettings.h"
#include "support/PostgresServer.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "support/SmallDisk.h"

namespace {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

// Names such as adAffectCurrent and adOpenStatic, used beside these, come in through the using
// directive for Com::TypeLibs; the constants here are plain integers that the tests pass to or
// compare with the recordset's own numbers.
constexpr int32_t adAffectGroup = 2, adAffectAll = 3;
// Status values are bits that can stand together, so the batch test masks Get_Status with
// adRecConcurrencyViolation before comparing, while a plain written or untouched row is compared
// whole.
constexpr int32_t adRecModified = 2, adRecUnmodified = 8, adRecConcurrencyViolation = 0x800;
// Real positions count from 1, so these negative answers cannot be mistaken for a row.
constexpr int64_t adPosBOF = -2, adPosEOF = -3, adPosUnknown = -1;
constexpr int32_t adPersistADTG = 0, adPersistXML = 1;
constexpr int32_t adVarChar = 200;
constexpr int32_t adCompareLessThan = 0, adCompareGreaterThan = 2, adCompareNotComparable = 4;
// Masks for Supports, which may be joined with | to ask for several abilities in one call.
constexpr int32_t adMovePrevious = 0x200, adBookmark = 0x2000, adAddNew = 0x1000400, adFind = 0x80000, adSeek = 0x400000;

// The server is a function-local static: it is made at the first call, shared by the tests of this
// process and ended at process exit. Tests that stay on SQLite do not touch it. Because it
// outlives a test, tables made on it are still there for the next one, which is why the set-up
// code drops before it creates. Ask Running() before using ConnectionString().
TestSupport::TPostgresServer& Postgres()
{
    static TestSupport::TPostgresServer server;
    return server;
}

// Stands for an optional argument left out, which is neither Null nor an empty text. As a
// connection it is refused for SQL text but accepted when the source is a file, a stream or
// nothing at all.
OleVariant Missing() { return OleVariant::EmptyParam(); }

// Gives 0 both when nothing was raised and when the exception is of another class, since
// dynamic_cast yields null in either case. A check that the result is not 0 therefore proves that
// an EOleException came; a check against a given code proves the class as well as the number.
int32_t ErrorCode(const std::shared_ptr<Rtl::TObject>& Raised)
{
    auto* e = dynamic_cast<Com::EOleException*>(Raised.get());
    return e ? e->ErrorCode : 0;
}
// Turns a short ADO number such as 3001 into the full result code that an exception carries, so
// that it can be compared with what ErrorCode returns.
int32_t Ado(int32_t Number) { return Platform::Ado::AdoErrorResult(Number); }

// Gives a test its own folder, and with it its own SQLite file, and the helpers to open, read,
// edit and query. The helpers share no recordset or connection: what a test opens lives in its
// local variables and is released before TearDown runs.
class RecordsetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before the test body, so the classes are registered by the time a Co...::Create
        // asks for one. It is called again for each test in the process, so it has to bear
        // repetition.
        Platform::Ado::RegisterAdoClasses();
        // Process id and test name together keep apart runs going on at the same time: process
        // 4711 running GetRowsReadsFieldsByRows works in tl-rs-4711-GetRowsReadsFieldsByRows.
        FFolder = std::filesystem::temp_directory_path() /
                  ("tl-rs-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FFolder);
    }
    // A symbolic link in the folder is removed as a link and not followed, which matters for the
    // one to /dev/zero in the XML test.
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    // Within one test this names the same file at each call, so two connections opened with it see
    // one database. The conflict tests depend on that.
    UnicodeString SqliteString() const { return Rtl::FromUtf8("Driver=SQLite3;Database=" + (FFolder / "db.sqlite").string()); }
    std::vector<UnicodeString> ConnectionStrings()
    {
        // SQLite comes first, so a loop over the result still covers it when the server is down.
        // ADD_FAILURE marks the test as failed without leaving the function: missing PostgreSQL
        // cannot pass unnoticed, yet the SQLite half still reports.
        std::vector<UnicodeString> all{SqliteString()};
        if (!Postgres().Running()) ADD_FAILURE() << "PostgreSQL server: " << Postgres().Failure();
        else all.push_back(Postgres().ConnectionString());
        return all;
    }
    static IPtr<_Connection> Connect(const UnicodeString& ConnectionString)
    {
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(ConnectionString, u"", u"", adConnectUnspecified);
        return c;
    }
    static void Run(const IPtr<_Connection>& C, const UnicodeString& Sql)
    {
        // Goes through a command with adExecuteNoRecords, so no recordset is made that could hold
        // the table open. The count of affected rows is received, because Execute wants a place
        // for it, and dropped.
        IPtr<_Command> command = CoCommand::Create();
        command->_Set_ActiveConnection(C.get());
        command->Set_CommandText(Sql);
        command->Set_CommandType(adCmdText);
        OleVariant affected;
        command->Execute(affected, Missing(), adExecuteNoRecords);
    }
    // A table t (id key, name, n) with the given rows.
    static IPtr<_Connection> Fixture(const UnicodeString& ConnectionString)
    {
        IPtr<_Connection> c = Connect(ConnectionString);
        // Needed on PostgreSQL, where t is left over from the test before. On a fresh SQLite file
        // it does nothing.
        Run(c, u"DROP TABLE IF EXISTS t");
        Run(c, u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), n INTEGER)");
        // Expected results throughout the tests rest on these rows: id 2 has a Null n, three names
        // start with 'a' (ids 1, 3 and 5), 'cherry' alone contains 'rr', and n grows with id.
        // Changing a row means going through the expected id lists.
        Run(c, u"INSERT INTO t VALUES (1, 'apple', 10), (2, 'banana', NULL), (3, 'avocado', 30), (4, 'cherry', 40), "
               u"(5, 'apricot', 50)");
        return c;
    }
    // The defaults give a static, optimistic recordset on SQL text, which can walk both ways and
    // be edited. An exception from the inner Open passes through to the caller, so a refused
    // opening is tested by wrapping this call in Raised.
    static IPtr<_Recordset> Open(const OleVariant& Source, const OleVariant& Connection, int32_t Cursor = adOpenStatic,
                                 int32_t Lock = adLockOptimistic, int32_t Options = adCmdText)
    {
        IPtr<_Recordset> rs = CoRecordset::Create();
        rs->Open(Source, Connection, Cursor, Lock, Options);
        return rs;
    }
    // Hands over the connection object itself, so the recordset works on the caller's connection.
    // A connection string in its place makes the recordset open one of its own.
    static OleVariant Conn(const IPtr<_Connection>& C) { return OleVariant(C.Query<Com::IDispatch>()); }
    static OleVariant Value(const IPtr<_Recordset>& Rs, const UnicodeString& Name)
    {
        return Rs->Get_Fields()->Get_Item(OleVariant(Name))->Get_Value();
    }
    // Begins or continues an edit of the current row; the database sees nothing until Update, a
    // move off the row or, with batch locking, UpdateBatch. A read-only recordset refuses already
    // here.
    static void Set(const IPtr<_Recordset>& Rs, const UnicodeString& Name, const OleVariant& V)
    {
        Rs->Get_Fields()->Get_Item(OleVariant(Name))->Set_Value(V);
    }
    // The values of column Name from the current row to the end, joined by spaces.
    static std::string Walk(const IPtr<_Recordset>& Rs, const UnicodeString& Name)
    {
        std::string out;
        // Starts where the recordset stands and leaves it at EOF. Callers who want the whole set
        // call MoveFirst before, and must move again before they read a field after.
        for (; !Rs->Get_EOF(); Rs->MoveNext()) {
            const OleVariant v = Value(Rs, Name);
            // Null shows as the word null, and no rows give an empty string. The blank is put in
            // only when something has been collected, so an empty text in front leaves no trace:
            // the values "" and "a" read as "a".
            out += (out.empty() ? "" : " ") + (v.IsNull() ? std::string("null") : U8(v.AsString()));
        }
        return out;
    }
    // Opens a fresh forward-only recordset for the query, so the answer comes from the database
    // and not from the rows another recordset holds in memory. Given the second connection, it
    // shows what has really been written.
    std::string Column(const IPtr<_Connection>& C, const UnicodeString& Sql, const UnicodeString& Name)
    {
        return Walk(Open(OleVariant(Sql), Conn(C), adOpenForwardOnly, adLockReadOnly), Name);
    }

    // Set in SetUp, before any helper uses it; holds the database and whatever files the test
    // writes.
    std::filesystem::path FFolder;
};

TEST_F(RecordsetTest, OpensInEveryFormAndRefusesOtherConnections)
{
    IPtr<_Connection> c = Fixture(SqliteString());
    // SQL text with a connection; a keyset request reads as a static cursor.
    IPtr<_Recordset> text = Open(OleVariant(u"SELECT id FROM t WHERE id < 3 ORDER BY id"), Conn(c), adOpenKeyset);
    // The cursor type is read back after opening, since Open may settle on another one than was
    // asked for.
    EXPECT_EQ(text->Get_CursorType(), adOpenStatic);
    EXPECT_EQ(Walk(text, u"id"), "1 2");
    // A table name with a connection string: the recordset's own connection.
    IPtr<_Recordset> table = Open(OleVariant(u"t"), OleVariant(SqliteString()), adOpenStatic, adLockReadOnly, adCmdTable);
    EXPECT_EQ(table->Get_RecordCount(), 5);
    table->Close();
    // adCmdUnspecified and adCmdTableDirect.
    EXPECT_EQ(Open(OleVariant(u"SELECT 7 AS x"), Conn(c), adOpenForwardOnly, adLockReadOnly, adCmdUnspecified)
                  ->Get_Fields()->Get_Item(OleVariant(u"x"))->Get_Value().AsInteger(), 7);
    // A direct table opening must reach the same five rows as adCmdTable does above.
    EXPECT_EQ(Open(OleVariant(u"t"), Conn(c), adOpenStatic, adLockReadOnly, adCmdTableDirect)->Get_RecordCount(), 5);
    // A table name with a quote is a name, never SQL.
    Run(c, u"CREATE TABLE keep (v INTEGER)");
    // Pasted between quotes as it stands, the text would close the name after t and run the DROP.
    // Taken whole it names a table that does not exist, so the opening raises; any exception will
    // do here, and the count below shows that keep is still there.
    const auto injected = TestSupport::Raised(
        [&] { Open(OleVariant(u"t\"; DROP TABLE keep; --"), Conn(c), adOpenStatic, adLockReadOnly, adCmdTable); });
    EXPECT_NE(injected, nullptr);
    EXPECT_EQ(Column(c, u"SELECT COUNT(*) AS k FROM sqlite_master WHERE name = 'keep'", u"k"), "1");
    // Anything but a connection, a connection string or nothing: 3001.
    IPtr<_Command> command = CoCommand::Create();
    // The command object arrives in the same kind of variant as a connection does, an IDispatch,
    // so Open has to look at the object itself and not just at the variant's type. The last case
    // is refused because the helper's default is adCmdText, which needs a connection to run on.
    const struct {
        const char* Case;
        OleVariant Connection;
    } refused[] = {{"command object", OleVariant(command.Query<Com::IDispatch>())},
                   {"number", OleVariant(int32_t{5})},
                   {"nothing for a text", Missing()}};
    for (const auto& r : refused)
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { Open(OleVariant(u"SELECT 1"), r.Connection); })), Ado(3001)) << r.Case;
    // Open twice: 3705.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { text->Open(OleVariant(u"SELECT 1"), Conn(c), 3, 3, 1); })), Ado(3705));
}

TEST_F(RecordsetTest, WalksWithPositionsAndBookmarks)
{
    IPtr<_Connection> c = Fixture(SqliteString());
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT id, name, n FROM t ORDER BY id"), Conn(c));
    // Opening puts the recordset on its first row at once; no MoveFirst is needed.
    EXPECT_EQ(rs->Get_AbsolutePosition(), 1);
    // Stepping back from the first row is allowed and lands on BOF. It takes one MoveNext from
    // there to reach id 1 again and a second to reach id 2.
    rs->MovePrevious();
    EXPECT_TRUE(rs->Get_BOF());
    EXPECT_EQ(rs->Get_AbsolutePosition(), adPosBOF);
    rs->MoveNext();
    rs->MoveNext();   // id 2
    EXPECT_TRUE(Value(rs, u"n").IsNull());
    const OleVariant second = rs->Get_Bookmark();
    // The bookmark is a floating-point number inside a variant, but callers should treat it as
    // opaque and order two of them with CompareBookmarks.
    EXPECT_EQ(second.VarType(), Com::VT_R8);
    rs->MoveLast();
    EXPECT_EQ(rs->Get_AbsolutePosition(), 5);
    const OleVariant last = rs->Get_Bookmark();
    rs->MoveNext();
    EXPECT_EQ(rs->Get_AbsolutePosition(), adPosEOF);
    // Works from EOF too: a bookmark needs no current row to start from.
    rs->Set_Bookmark(second);
    EXPECT_EQ(Value(rs, u"id").AsInteger(), 2);
    EXPECT_EQ(rs->CompareBookmarks(second, last), adCompareLessThan);
    // Bookmarks survive Sort (and compare by the new order) and serve clones.
    rs->Set_Sort(u"id DESC");
    // Sorting keeps the current row and changes only its place. The order is now 5 4 3 2 1, so id
    // 2 comes after id 5 and the comparison of the same two bookmarks turns from less to greater.
    EXPECT_EQ(Value(rs, u"id").AsInteger(), 2);
    EXPECT_EQ(rs->CompareBookmarks(second, last), adCompareGreaterThan);
    // The clone shares the rows, hence the bookmarks, but has a position of its own: moving it to
    // id 5 leaves rs on id 2.
    IPtr<_Recordset> clone = rs->Clone(adLockUnspecified);
    clone->Set_Bookmark(last);
    EXPECT_EQ(Value(clone, u"id").AsInteger(), 5);
    // Another rowset's bookmark is not comparable and names no row here.
    IPtr<_Recordset> other = Open(OleVariant(u"SELECT id FROM t"), Conn(c));
    // The other rowset reads the same table, yet its bookmarks belong to it alone. Comparing
    // answers politely with a value, while moving to such a bookmark raises.
    EXPECT_EQ(rs->CompareBookmarks(second, other->Get_Bookmark()), adCompareNotComparable);
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Set_Bookmark(other->Get_Bookmark()); })), Ado(3001));
    // Move relative to a bookmark and to the current row; paging.
    rs->Set_Sort(u"");
    // Counts from the bookmark and not from the current row: id 2 and two further is id 4.
    rs->Move(2, second);
    EXPECT_EQ(Value(rs, u"id").AsInteger(), 4);
    // Going back ten rows from the fourth overshoots the start, which ends at BOF without an
    // exception.
    rs->Move(-10, Missing());
    EXPECT_TRUE(rs->Get_BOF());
    EXPECT_EQ(rs->Get_PageSize(), 10);
    rs->Set_PageSize(2);
    // Five rows in pages of two make 3 pages, the last with one row. Page 3 starts at row (3 - 1)
    // * 2 + 1 = 5, so the current row becomes id 5; there is no page 4 to go to.
    EXPECT_EQ(rs->Get_PageCount(), 3);
    rs->Set_AbsolutePage(3);
    EXPECT_EQ(Value(rs, u"id").AsInteger(), 5);
    EXPECT_EQ(rs->Get_AbsolutePage(), 3);
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Set_AbsolutePage(4); })), Ado(3001));
    // The joined mask asks for all of these abilities at once.
    EXPECT_TRUE(rs->Supports(adMovePrevious | adBookmark | adAddNew | adFind));
    EXPECT_FALSE(rs->Supports(adSeek));
    // Seek and Index go together and neither is offered: calling raises 3251, in line with
    // Supports, while reading Index still answers with an empty name.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Seek(OleVariant(int32_t{1}), 1); })), Ado(3251));
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Set_Index(u"pk"); })), Ado(3251));
    EXPECT_EQ(rs->Get_Index(), u"");
}

TEST_F(RecordsetTest, ForwardOnlyStreamsAndRefusesWhatNeedsMemory)
{
    IPtr<_Connection> c = Fixture(SqliteString());
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT id FROM t ORDER BY id"), Conn(c), adOpenForwardOnly, adLockReadOnly);
    // A streaming recordset does not know how many rows will come, so count and position answer -1
    // instead of raising.
    EXPECT_EQ(rs->Get_RecordCount(), -1);
    EXPECT_EQ(rs->Get_AbsolutePosition(), adPosUnknown);
    EXPECT_TRUE(rs->Supports(adFind));
    EXPECT_FALSE(rs->Supports(adMovePrevious));
    EXPECT_FALSE(rs->Supports(adBookmark));
    // Seven calls that would need rows already passed or not yet read. They are held as functions
    // so that one loop can run them, with the index in the message telling which one failed. The
    // last shows that Find is refused for its backward direction only, as Supports(adFind) is
    // true.
    const std::function<void()> refused[] = {
        [&] { rs->MovePrevious(); },
        [&] { rs->MoveLast(); },
        [&] { rs->Get_Bookmark(); },
        [&] { rs->Set_Filter(OleVariant(u"id = 1")); },
        [&] { rs->Set_Sort(u"id"); },
        [&] { rs->Clone(adLockUnspecified); },
        [&] { rs->Find(u"id = 1", 0, -1, Missing()); },
    };
    for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(ErrorCode(TestSupport::Raised(refused[i])), Ado(3251)) << i;
    // Forward search works on the stream: ids 1 and 2 are passed over, the search stops on 3, and
    // Walk reads on from there. It also shows that the refusals above left the recordset usable.
    rs->Find(u"id >= 3", 0, 1, Missing());
    EXPECT_EQ(Walk(rs, u"id"), "3 4 5");
    // MaxRecords limits the rows fetched.
    IPtr<_Recordset> limited = CoRecordset::Create();
    // The limit has to be set between Create and Open, which is why the Open helper cannot serve
    // here. Once the recordset is open the same property raises 3705.
    limited->Set_MaxRecords(2);
    limited->Open(OleVariant(u"SELECT id FROM t ORDER BY id"), Conn(c), adOpenStatic, adLockReadOnly, adCmdText);
    EXPECT_EQ(limited->Get_RecordCount(), 2);
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { limited->Set_MaxRecords(1); })), Ado(3705));
    // Closing the connection closes its recordsets, streaming or not.
    IPtr<_Recordset> streaming = Open(OleVariant(u"SELECT id FROM t"), Conn(c), adOpenForwardOnly, adLockReadOnly);
    c->Close();
    // One static and one still unread forward-only recordset. Both must report themselves closed
    // and answer further use with 3704, rather than reach for a connection that is gone.
    for (const IPtr<_Recordset>& r : {limited, streaming}) {
        EXPECT_EQ(r->Get_State(), adStateClosed);
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { r->MoveNext(); })), Ado(3704));
    }
}

TEST_F(RecordsetTest, FiltersSortsAndFindsInMemory)
{
    IPtr<_Connection> c = Fixture(SqliteString());
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT id, name, n FROM t"), Conn(c));
    // Worth knowing from the cases: = NULL and <> NULL do test for Null, unlike in SQL; an
    // ordering comparison leaves Null rows out, so n <= 30 gives ids 1 and 3 but not 2; text
    // compares without regard to case; * and % both serve as wildcards; a doubled quote inside a
    // text stands for one.
    const struct {
        const char16_t* Filter;
        const char16_t* Sort;
        const char* Ids;
    } cases[] = {
        {u"name LIKE 'a*' AND id > 2", u"", "3 5"},
        {u"name LIKE 'a*' AND id > 2", u"id DESC", "5 3"},
        {u"(id = 1 OR id = 4) AND n >= 10", u"", "1 4"},
        {u"n = NULL", u"", "2"},
        {u"n <> NULL AND name LIKE '%rr%'", u"", "4"},
        {u"[name] = 'CHERRY'", u"", "4"},
        {u"name = 'x''; DROP TABLE t; --'", u"", ""},
        {u"n <= 30", u"n DESC, id", "3 1"},
        {u"", u"name DESC", "4 2 3 5 1"},
    };
    for (const auto& k : cases) {
        // Filter and sort are replaced in each round, an empty text clearing the old one.
        // MoveFirst must follow both, because Walk reads from the current row on and the round
        // before has left it at EOF.
        rs->Set_Filter(OleVariant(k.Filter));
        rs->Set_Sort(k.Sort);
        rs->MoveFirst();
        EXPECT_EQ(Walk(rs, u"id"), k.Ids) << U8(k.Filter) << " / " << U8(k.Sort);
    }
    // Criteria are worked out on the rows in memory and not sent to the database, so the DROP
    // inside one of them was just text to compare with.
    EXPECT_EQ(Column(c, u"SELECT COUNT(*) AS k FROM t", u"k"), "5");
    // Malformed criteria raise 3001 and leave the filter as it was.
    rs->Set_Filter(OleVariant(u"id = 1"));
    // Among the refused: a wildcard in the middle of a pattern, Null with an ordering comparison,
    // a thirteenth month, an unknown column, and two comparisons with nothing joining them.
    for (const char16_t* bad : {u"id =", u"id = 'open", u"nope = 1", u"id = 1 AND", u"(id = 1", u"name LIKE 'a*b'",
                                u"id > NULL", u"id = #2020-13-01#", u"id ~ 1", u"id = 1 id = 2"})
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Set_Filter(OleVariant(bad)); })), Ado(3001)) << U8(bad);
    // The criterion is parsed before the old one is given up, so after ten failures both the
    // filter's text and its single row are as before.
    EXPECT_EQ(rs->Get_Filter().AsString(), u"id = 1");
    EXPECT_EQ(rs->Get_RecordCount(), 1);
    // Long chains do not nest; deep parentheses are refused.
    UnicodeString chain = u"id = 2";
    // AND binds tighter than OR, so the chain reads id = 2 OR (id = 3 AND n = 30) and so on, and
    // keeps two rows however often the tail repeats. With 50000 repeats, a parser or evaluator
    // that recursed for each link would risk running out of stack.
    for (int i = 0; i < 50000; ++i) chain += u" OR id = 3 AND n = 30";
    rs->Set_Filter(OleVariant(chain));
    EXPECT_EQ(rs->Get_RecordCount(), 2);
    // Here the nesting is real, a hundred levels of it, and the refusal must come as an ordinary
    // 3001 and not as an exhausted stack.
    const UnicodeString deep = UnicodeString(100, u'(') + u"id = 1" + UnicodeString(100, u')');
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Set_Filter(OleVariant(deep)); })), Ado(3001));
    // An unknown column in a sort gives 3265, whereas in a filter it counts as a malformed
    // criterion and gives 3001.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Set_Sort(u"nope"); })), Ado(3265));
    // A filter of bookmarks; adFilterNone shows everything again.
    rs->Set_Sort(u"");
    // The filter must go before the bookmarks are taken, or MoveFirst and MoveLast would land on
    // the ends of the filtered set.
    rs->Set_Filter(OleVariant(int32_t{0}));
    rs->MoveLast();
    const OleVariant last = rs->Get_Bookmark();
    rs->MoveFirst();
    // Indices 0 to 1, so two elements.
    const Com::SafeArrayBound bound{0, 1};
    Com::SafeArray marks(Com::VT_VARIANT, std::span(&bound, 1));
    // Element 0 takes the bookmark of the current, first row; element 1 the one of the last row,
    // saved earlier.
    for (int32_t i = 0; i < 2; ++i) marks.Put(std::span(&i, 1), i == 0 ? rs->Get_Bookmark() : last);
    rs->Set_Filter(OleVariant(std::move(marks)));
    EXPECT_EQ(Walk(rs, u"id"), "1 5");
    rs->Set_Filter(OleVariant(int32_t{0}));
    // Find: forward from the current row, backward from the end, skipping, not found.
    rs->MoveFirst();
    // Skipping one row starts the search at id 2. Without the skip it would stop at once on the
    // current row, as 'apple' matches too. 'banana' does not, so 'avocado' is found.
    rs->Find(u"name LIKE 'a*'", 1, 1, Missing());
    EXPECT_EQ(Value(rs, u"id").AsInteger(), 3);
    rs->MoveLast();
    // Backward from id 5 the values of n are 50, 40, 30, and the first below 35 belongs to id 3.
    rs->Find(u"n < 35", 0, -1, Missing());
    EXPECT_EQ(Value(rs, u"id").AsInteger(), 3);
    // A forward search that finds nothing ends at EOF and raises nothing, so callers have to check
    // for it.
    rs->Find(u"id = 99", 0, 1, Missing());
    EXPECT_TRUE(rs->Get_EOF());
    // Find takes a single comparison; joined ones, which a filter accepts, are refused.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Find(u"id = 1 AND n = 10", 0, 1, OleVariant(int32_t{1})); })), Ado(3001));
}

TEST_F(RecordsetTest, GetRowsReadsFieldsByRows)
{
    IPtr<_Connection> c = Fixture(SqliteString());
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT id, name, n FROM t ORDER BY id"), Conn(c));
    rs->MoveNext();
    // With -1 the rest of the rows is read, starting from the current one: ids 2 to 5.
    const OleVariant all = rs->GetRows(-1, Missing(), Missing());
    const Com::SafeArray& a = all.VArray();
    ASSERT_EQ(a.DimCount(), 2);
    // The first dimension runs over fields and the second over rows, both from 0: three fields end
    // at 2, four rows at 3.
    EXPECT_EQ(a.HighBound(1), 2);
    EXPECT_EQ(a.HighBound(2), 3);
    // Field 1 is name, and row 2 counted from id 2 is id 4.
    const int32_t at[2] = {1, 2};
    EXPECT_EQ(a.Get(at).AsString(), u"cherry");
    // GetRows moves past what it has read, so after the whole rest the recordset stands at EOF.
    EXPECT_TRUE(rs->Get_EOF());
    // Two rows from the first, one field by name and one by ordinal.
    const Com::SafeArrayBound bound{0, 1};
    Com::SafeArray fields(Com::VT_VARIANT, std::span(&bound, 1));
    int32_t k = 0;
    // The order in this array decides the first index of the result: n becomes field 0 and id
    // field 1, whatever their order in the query.
    fields.Put(std::span(&k, 1), OleVariant(u"n"));
    k = 1;
    fields.Put(std::span(&k, 1), OleVariant(int32_t{0}));
    // The start argument sends the reading back to the first row although the recordset stood at
    // EOF. Two rows are taken, ids 1 and 2, and the position is then 3.
    const OleVariant some = rs->GetRows(2, OleVariant(int32_t{1}), OleVariant(std::move(fields)));
    const int32_t nullAt[2] = {0, 1}, idAt[2] = {1, 1};
    EXPECT_TRUE(some.VArray().Get(nullAt).IsNull());
    EXPECT_EQ(some.VArray().Get(idAt).AsInteger(), 2);
    EXPECT_EQ(rs->Get_AbsolutePosition(), 3);
    rs->MoveLast();
    rs->MoveNext();
    // With no current row and no start given there is nothing to read from, which raises 3021 and
    // does not return an empty array.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->GetRows(-1, Missing(), Missing()); })), Ado(3021));
}

TEST_F(RecordsetTest, EditsAndConflictsOnBothDrivers)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Fixture(cs);
        // Plays the other user: it makes the competing changes and shows what has reached the
        // database.
        IPtr<_Connection> other = Connect(cs);
        const UnicodeString sql = u"SELECT id, name, n FROM t ORDER BY id";

        // Optimistic: written at Update.
        IPtr<_Recordset> rs = Open(OleVariant(sql), Conn(c));
        Set(rs, u"name", OleVariant(u"apfel"));
        rs->Update(Missing(), Missing());
        EXPECT_EQ(Column(other, u"SELECT name FROM t WHERE id = 1", u"name"), "apfel");
        EXPECT_EQ(rs->Get_Status(), adRecModified);
        // A change made meanwhile elsewhere: 0x80040E38, the edit stays pending, the other value stays.
        rs->MoveNext();
        Run(other, u"UPDATE t SET name = 'theirs' WHERE id = 2");
        Set(rs, u"name", OleVariant(u"mine"));
        // The two properties tell the sides of the conflict apart: the underlying value is fetched
        // from the database now, the original one is what this recordset read when it opened.
        EXPECT_EQ(rs->Get_Fields()->Get_Item(OleVariant(u"name"))->Get_UnderlyingValue().AsString(), u"theirs");
        EXPECT_EQ(rs->Get_Fields()->Get_Item(OleVariant(u"name"))->Get_OriginalValue().AsString(), u"banana");
        // The update looks for the row by what the recordset last read. The name is no longer
        // 'banana', so no row is found and nothing is written.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Update(Missing(), Missing()); })),
                  Platform::Ado::RowNotLocatedResult);
        EXPECT_EQ(rs->Get_EditMode(), adEditInProgress);
        EXPECT_EQ(Value(rs, u"name").AsString(), u"mine");
        EXPECT_EQ(Column(other, u"SELECT name FROM t WHERE id = 2", u"name"), "theirs");
        // A change of another column does not collide; Resync reads the row again.
        rs->CancelUpdate();
        // The name held in memory is still the outdated 'banana', yet the write goes through,
        // since name is not part of this edit. Checking every column would make it fail.
        Set(rs, u"n", OleVariant(int32_t{22}));
        rs->Update(Missing(), Missing());
        rs->Resync(adAffectCurrent, 2);
        EXPECT_EQ(Value(rs, u"name").AsString(), u"theirs");
        rs->Close();

        // Batch: three changes wait for UpdateBatch; CancelBatch drops them.
        IPtr<_Recordset> batch = Open(OleVariant(sql), Conn(c), adOpenStatic, adLockBatchOptimistic);
        // One change of each kind. Moving off row 1 ends its edit without a call to Update, and
        // the delete takes id 2. The added row gets its id through AddNew and its name through a
        // further edit, which Update completes. With batch locking all of it stays in memory.
        const auto three = [&] {
            batch->MoveFirst();
            Set(batch, u"n", OleVariant(int32_t{100}));
            batch->MoveNext();
            batch->Delete(adAffectCurrent);
            batch->AddNew(OleVariant(u"id"), OleVariant(int32_t{6}));
            Set(batch, u"name", OleVariant(u"fig"));
            batch->Update(Missing(), Missing());
        };
        three();
        // The deleted row counts as pending as well, so the filter shows three rows, while the
        // table, seen from outside, still has its five.
        batch->Set_Filter(OleVariant(int32_t{1}));   // adFilterPendingRecords
        EXPECT_EQ(batch->Get_RecordCount(), 3);
        batch->Set_Filter(OleVariant(int32_t{0}));
        EXPECT_EQ(Column(other, u"SELECT COUNT(*) AS k FROM t", u"k"), "5");
        batch->CancelBatch(adAffectAll);
        batch->MoveFirst();
        // Undoing brings the deleted row back and takes the added one away; the changed n is 10
        // again and the row's status clean.
        EXPECT_EQ(Walk(batch, u"id"), "1 2 3 4 5");
        batch->MoveFirst();
        EXPECT_EQ(Value(batch, u"n").AsInteger(), 10);
        EXPECT_EQ(batch->Get_Status(), adRecUnmodified);
        // Repeating the same changes after the cancel shows that no remains of the first round get
        // in the way.
        three();
        batch->UpdateBatch(adAffectAll);
        EXPECT_EQ(Column(other, u"SELECT id FROM t ORDER BY id", u"id"), "1 3 4 5 6");
        EXPECT_EQ(Column(other, u"SELECT n FROM t WHERE id = 1", u"n"), "100");
        // A conflict in a batch: the other rows are written, that row waits, marked.
        batch->MoveFirst();
        // id 2 was deleted by the batch before, so the row after id 1 is id 3.
        Set(batch, u"name", OleVariant(u"one"));
        batch->MoveNext();   // id 3
        Set(batch, u"name", OleVariant(u"three"));
        // Ends the edit in memory only. The other connection can therefore still change id 3
        // before the batch is written.
        batch->Update(Missing(), Missing());
        Run(other, u"UPDATE t SET name = 'changed' WHERE id = 3");
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { batch->UpdateBatch(adAffectAll); })), Platform::Ado::RowNotLocatedResult);
        // An exception from UpdateBatch does not mean that nothing was written: id 1 has its new
        // name, while id 3 keeps the other user's.
        EXPECT_EQ(Column(other, u"SELECT name FROM t WHERE id IN (1, 3) ORDER BY id", u"name"), "one changed");
        EXPECT_EQ(batch->Get_Status() & adRecConcurrencyViolation, adRecConcurrencyViolation);
        batch->Set_Filter(OleVariant(int32_t{5}));   // adFilterConflictingRecords
        // The filter picks out the rows that the last batch could not write, leaving id 3 alone.
        EXPECT_EQ(Walk(batch, u"id"), "3");
        // Saving with changes pending writes nothing.
        const std::filesystem::path file = FFolder / "pending.xml";
        // The refusal has to come before the file is created, or an empty or partial file would be
        // left behind.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { batch->Save(OleVariant(Rtl::FromUtf8(file.string())), adPersistXML); })),
                  Ado(3251));
        EXPECT_FALSE(std::filesystem::exists(file));
        batch->CancelBatch(adAffectAll);

        // Delete of the group under a filter.
        IPtr<_Recordset> group = Open(OleVariant(sql), Conn(c));
        // Leaves ids 5 and 6 visible. The group delete takes both, and as this recordset is
        // optimistic and not batch, they go from the table at once.
        group->Set_Filter(OleVariant(u"id >= 5"));
        group->Delete(adAffectGroup);
        EXPECT_EQ(Column(other, u"SELECT id FROM t ORDER BY id", u"id"), "1 3 4");
        // Read-only refuses edits.
        IPtr<_Recordset> readOnly = Open(OleVariant(sql), Conn(c), adOpenStatic, adLockReadOnly);
        // Refused on setting the value, so no edit is left pending for Update to trip over.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { Set(readOnly, u"name", OleVariant(u"x")); })), Ado(3251));
        c->Close();
        other->Close();
    }
}

TEST_F(RecordsetTest, KeylessTwinsAreNeverChanged)
{
    IPtr<_Connection> c = Connect(SqliteString());
    Run(c, u"CREATE TABLE twins (a INTEGER, b TEXT)");
    Run(c, u"INSERT INTO twins VALUES (1, 'same'), (1, 'same')");
    // With no key, a row can be told only by its values, and these two have the same. An update
    // that looked for a = 1 and b = 'same' would hit both.
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT a, b FROM twins"), Conn(c));
    Set(rs, u"b", OleVariant(u"changed"));
    // Finding two rows is reported like finding none, and neither of them may have changed
    // afterwards.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Update(Missing(), Missing()); })), Platform::Ado::RowNotLocatedResult);
    EXPECT_EQ(Column(c, u"SELECT b FROM twins", u"b"), "same same");
}

TEST_F(RecordsetTest, NextRecordsetOnPostgres)
{
    // Nothing here can run without the server, so the test stops at once, unlike the tests that
    // loop over both databases.
    ASSERT_TRUE(Postgres().Running()) << Postgres().Failure();
    IPtr<_Connection> c = Connect(Postgres().ConnectionString());
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT 1 AS a; SELECT 2 AS b UNION SELECT 3 ORDER BY 1"), Conn(c),
                               adOpenForwardOnly, adLockReadOnly);
    // The first result is read to its end before the second is asked for.
    EXPECT_EQ(Walk(rs, u"a"), "1");
    OleVariant affected;
    // The next result comes as a new recordset object, and the one it was asked from is closed.
    // The end of the results is an empty pointer and not an exception, so a caller can loop until
    // it gets one.
    IPtr<_Recordset> next = rs->NextRecordset(affected);
    ASSERT_TRUE(next);
    EXPECT_EQ(rs->Get_State(), adStateClosed);
    EXPECT_EQ(Walk(next, u"b"), "2 3");
    IPtr<_Recordset> none = next->NextRecordset(affected);
    EXPECT_FALSE(none);
    EXPECT_EQ(affected.VarType(), Com::VT_I4);
}

TEST_F(RecordsetTest, SavesAndReopensAsXml)
{
    IPtr<_Connection> c = Connect(SqliteString());
    Run(c, u"CREATE TABLE v (id INTEGER PRIMARY KEY, name TEXT, x DOUBLE, d TIMESTAMP, b BLOB)");
    // The name holds the characters that XML has to escape, with '' being one quote in SQL. The
    // second row is Null in all columns but the key, so that a missing value can be told from an
    // empty one.
    Run(c, u"INSERT INTO v VALUES (1, 'a<&''\"b', 1.5, '2024-02-29 13:14:15', X'00ff10'), (2, NULL, NULL, NULL, NULL)");
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT * FROM v ORDER BY id"), Conn(c));
    const UnicodeString file = Rtl::FromUtf8((FFolder / "v.xml").string());
    rs->Save(OleVariant(file), adPersistXML);
    // Over an existing file: raises, the file stays.
    EXPECT_NE(ErrorCode(TestSupport::Raised([&] { rs->Save(OleVariant(file), adPersistXML); })), 0);
    // The format is refused before any file comes of the name, which is relative and would
    // otherwise land in the working directory.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Save(OleVariant(u"other.adtg"), adPersistADTG); })), Ado(3251));
    // An endless device behind a link is refused, not read.
    std::filesystem::create_symlink("/dev/zero", FFolder / "zero.xml");
    const OleVariant zero(Rtl::FromUtf8((FFolder / "zero.xml").string()));
    // The code is that of a storage file not found. It is cast because the hexadecimal constant
    // does not fit a signed 32-bit integer.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { Open(zero, Missing(), adOpenForwardOnly, adLockReadOnly, adCmdFile); })),
              static_cast<int32_t>(0x80030002u));
    // The same fields and values, static and batch-optimistic.
    IPtr<_Recordset> back = Open(OleVariant(file), Missing(), adOpenForwardOnly, adLockReadOnly, adCmdFile);
    // The caller asked for read-only and forward-only; a recordset loaded from a file settles its
    // own lock and cursor.
    EXPECT_EQ(back->Get_LockType(), adLockBatchOptimistic);
    IPtr<Fields> a = rs->Get_Fields(), b = back->Get_Fields();
    ASSERT_EQ(a->Get_Count(), b->Get_Count());
    // Makes the comparison independent of where saving left the current row.
    rs->MoveFirst();
    // Both recordsets advance together. The assertion inside stops at a row that back lacks, and
    // the EOF check after the loop catches rows it has too many.
    for (; !rs->Get_EOF(); rs->MoveNext(), back->MoveNext()) {
        ASSERT_FALSE(back->Get_EOF());
        for (int32_t i = 0; i < a->Get_Count(); ++i) {
            IPtr<Field> fa = a->Get_Item(OleVariant(i)), fb = b->Get_Item(OleVariant(i));
            EXPECT_EQ(fa->Get_Name(), fb->Get_Name());
            EXPECT_EQ(fa->Get_Type(), fb->Get_Type()) << U8(fa->Get_Name());
            const OleVariant va = fa->Get_Value(), vb = fb->Get_Value();
            EXPECT_EQ(va.VarType(), vb.VarType()) << U8(fa->Get_Name());
            // Arrays have no text form to compare, so for the binary column the lengths are
            // compared; a Null has been checked through its variant type.
            if (va.IsArray()) {
                EXPECT_EQ(va.VArray().Count(), vb.VArray().Count());
            } else if (!va.IsNull()) {
                EXPECT_EQ(va.AsString(), vb.AsString()) << U8(fa->Get_Name());
            }
        }
    }
    EXPECT_TRUE(back->Get_EOF());
    // Through a stream as well; a stream that holds no rowset raises.
    IPtr<Rtl::IStream> stream(new Rtl::TStreamAdapter(new Rtl::TMemoryStream, uint8_t{1}));
    back->MoveFirst();
    back->Save(OleVariant(IPtr<Rtl::IInterface>(stream)), adPersistXML);
    uint64_t ignored = 0;
    // Saving left the stream's position behind the last byte written. Without going back, Open
    // would find nothing to read.
    stream->Seek(0, Rtl::STREAM_SEEK_SET, &ignored);
    // A stream as the source needs no connection, as a file needs none.
    IPtr<_Recordset> again = Open(OleVariant(IPtr<Rtl::IInterface>(stream)), Missing(), adOpenStatic, adLockReadOnly, 0);
    EXPECT_EQ(again->Get_RecordCount(), 2);
    // Well-known XML constructs but no rowset: the declaration naming an outside file must lead to
    // an exception, like other unusable content.
    IPtr<Rtl::IStream> junk(new Rtl::TStreamAdapter(new Rtl::TStringStream(u"<xml><!ENTITY x SYSTEM 'file:///etc/passwd'>"), uint8_t{1}));
    EXPECT_NE(ErrorCode(TestSupport::Raised([&] { Open(OleVariant(IPtr<Rtl::IInterface>(junk)), Missing(), 3, 4, 0); })), 0);
    // Bytes its declared encoding cannot convert: refused, and libxml2 says
    // nothing on standard error.
    const std::filesystem::path bad = FFolder / "bad.xml";
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before it is opened. The encoding is a seven-bit one, in which the last three bytes
    // cannot occur.
    std::ofstream(bad, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><xml>\x1b$B\xff\xfe\x80</xml>";
    // Capturing must begin before the opening and end after it; the expected empty text means that
    // the parser's complaint went into the exception and not onto the console.
    testing::internal::CaptureStderr();
    EXPECT_NE(ErrorCode(TestSupport::Raised([&] {
                  Open(OleVariant(Rtl::FromUtf8(bad.string())), Missing(), adOpenForwardOnly, adLockReadOnly, adCmdFile);
              })),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A date set on a field (a script's date is a number) is written as the
// column's date type by Update and UpdateBatch, shows as a date, and reads
// back as the same date; a row whose date another writer stored in a form
// of its own (no milliseconds) is found for its edit.
// A save that fails names the file and why, the system's error number in
// the low word of the storage error: a full disk (error 112), a folder
// that is not there (3), a file that is there (80). No file is left.
TEST_F(RecordsetTest, AFailedSaveNamesTheFileAndWhy)
{
    IPtr<_Connection> c = Connect(SqliteString());
    // About 12 MB of XML.
    IPtr<_Recordset> rs = Open(OleVariant(u"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000) "
                                          u"SELECT i, printf('%.4000c', 'x') AS s FROM c"),
                               Conn(c));
    // disk is where the small volume appears; there.xml lies beside it on the ordinary file
    // system.
    const std::filesystem::path disk = FFolder / "disk", there = FFolder / "there.xml";
    // Written and closed in this one statement. Its content is checked at the end to show that the
    // refused save did not touch it.
    std::ofstream(there) << "kept";
    // 8 << 20 is 8388608 bytes. 3000 rows of 4000 characters need at least 12000000, so the save
    // starts well and runs out of room midway.
    const TestSupport::TSmallDisk small(disk, 8 << 20);
    // The low words are the system's numbers in hexadecimal: 0x70 is 112, 0x03 is 3 and 0x50 is
    // 80.
    const struct {
        std::filesystem::path File;
        uint32_t Code;
        const char* Why;
    } cases[] = {
        {disk / "rows.xml", 0x80030070u, "There is not enough space on the disk."},
        {FFolder / "missing" / "rows.xml", 0x80030003u, "The system cannot find the path specified."},
        {there, 0x80030050u, "The file exists."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.File.string());
        const auto raised = TestSupport::Raised([&] { rs->Save(OleVariant(Rtl::FromUtf8(k.File.string())), adPersistXML); });
        // The message is wanted as well as the code, so the ErrorCode helper does not suffice. The
        // pointer is borrowed from raised, which has to stay alive while it is used.
        auto* e = dynamic_cast<Com::EOleException*>(raised.get());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(e->ErrorCode), k.Code);
        EXPECT_EQ(U8(e->Message()), "Cannot create file \"" + k.File.string() + "\". " + k.Why);
    }
    // The rows written before the disk filled up must be gone again, not left as a truncated file.
    EXPECT_TRUE(std::filesystem::is_empty(disk));
    EXPECT_EQ(TestSupport::ReadFile(there.string()), "kept");
}

TEST_F(RecordsetTest, DatesEditedThroughRecordsetsOnBothDrivers)
{
    const double added = Rtl::EncodeDateTime(2024, 5, 6, 14, 7, 9, 0);
    // The half second checks that milliseconds survive the way to the database and back.
    const double edited = Rtl::EncodeDateTime(2024, 12, 24, 18, 0, 0, 500);
    const double batched = Rtl::EncodeDateTime(2025, 1, 2, 3, 4, 5, 0);
    const UnicodeString sql = u"SELECT id, ts, d FROM dates ORDER BY id";
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Connect(cs);
        // The PostgreSQL database is shared between tests, so a table from an earlier run of this
        // one would still be there.
        Run(c, u"DROP TABLE IF EXISTS dates");
        Run(c, u"CREATE TABLE dates (id INTEGER PRIMARY KEY, ts TIMESTAMP, d DATE)");
        Run(c, u"INSERT INTO dates VALUES (1, '2024-02-29 13:14:15', '2024-02-29')");
        IPtr<_Recordset> rs = Open(OleVariant(sql), Conn(c));
        rs->AddNew(Missing(), Missing());
        Set(rs, u"id", OleVariant(int32_t{2}));
        Set(rs, u"ts", OleVariant(added));
        // The value carries a time of day, but the column holds dates: the fresh reading below
        // expects plain 6 May 2024 for it.
        Set(rs, u"d", OleVariant(added));
        rs->Update(Missing(), Missing());
        EXPECT_EQ(Value(rs, u"ts").VarType(), Com::VT_DATE);
        // Compared exactly and not within a tolerance: the value must come back as the same
        // double.
        EXPECT_EQ(Value(rs, u"ts").AsDouble(), added);
        rs->MoveFirst();
        // A number that is no date is refused before the record changes.
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { Set(rs, u"ts", OleVariant(1e7)); })), Ado(3421));
        // The conversion is tried before the edit begins. Were it the other way round, the refused
        // value would leave an edit open on the row.
        EXPECT_EQ(rs->Get_EditMode(), adEditNone);
        // Row 1 was inserted as text without milliseconds, so looking for it by a differently
        // written form of the same time would miss it.
        Set(rs, u"ts", OleVariant(edited));
        rs->Update(Missing(), Missing());

        IPtr<_Recordset> batch = Open(OleVariant(sql), Conn(c), adOpenStatic, adLockBatchOptimistic);
        batch->MoveLast();
        // A variant typed as a date this time, where the sets above pass a plain number; both have
        // to reach the column alike.
        Set(batch, u"ts", OleVariant::Date(batched));
        // Called without a prior Update: the batch write also completes the edit still open on the
        // current row.
        batch->UpdateBatch(adAffectAll);

        // A new recordset, so the values come from the database and not from the memory of the two
        // that edited.
        IPtr<_Recordset> back = Open(OleVariant(sql), Conn(c), adOpenForwardOnly, adLockReadOnly);
        // Expected ts and d for ids 1 and 2. Row 1 has its edited time and its untouched date; row
        // 2 has the time from the batch and the day on which it was added.
        const double rows[][2] = {{edited, Rtl::EncodeDate(2024, 2, 29)}, {batched, Rtl::EncodeDate(2024, 5, 6)}};
        for (const auto& row : rows) {
            ASSERT_FALSE(back->Get_EOF());
            for (int i = 0; i < 2; ++i) {
                const OleVariant v = Value(back, i == 0 ? u"ts" : u"d");
                EXPECT_EQ(v.VarType(), Com::VT_DATE);
                EXPECT_EQ(v.AsDouble(), row[i]) << "id " << Value(back, u"id").AsInteger();
            }
            back->MoveNext();
        }
        EXPECT_TRUE(back->Get_EOF());
    }
}

// A saved recordset loads back with its dates, also a time with its
// milliseconds and a date column's value that has a time, and with what
// else SQLite's date columns hold; its numbers read the same in every locale.
TEST_F(RecordsetTest, SavedDatesAndNumbersLoadBackInEveryLocale)
{
    IPtr<_Connection> c = Connect(SqliteString());
    Run(c, u"CREATE TABLE s (id INTEGER PRIMARY KEY, ts TIMESTAMP, d DATE, t TIME, x DOUBLE)");
    // SQLite stores in a column whatever it is given, so date columns here hold texts, numbers and
    // 'junk'. 45418 is the day number of 6 May 2024, and 45418.5 noon on it.
    Run(c, u"INSERT INTO s VALUES (1, '2024-05-06 14:07:09.250', '2024-05-06', '14:07:09.250', 1.5), "
           u"(2, 45418.5, '2024-05-06 10:00:00', 0.5, -0.125), (3, 'junk', 45418, NULL, 1e300)");
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT * FROM s ORDER BY id"), Conn(c));
    rs->MoveLast();
    // A text that is no date stays a text, and a number stays a number without being turned into a
    // date; the type of the value thus differs from row to row within one column.
    EXPECT_EQ(Value(rs, u"ts").VarType(), Com::VT_BSTR);
    rs->MovePrevious();
    EXPECT_EQ(Value(rs, u"ts").VarType(), Com::VT_R8);
    EXPECT_EQ(Value(rs, u"d").AsDouble(), Rtl::EncodeDateTime(2024, 5, 6, 10, 0, 0, 0));
    const UnicodeString file = Rtl::FromUtf8((FFolder / "s.xml").string());
    // Saved once, before the locale changes; the loop then loads the same file under different
    // settings.
    rs->Save(OleVariant(file), adPersistXML);
    // German and French write 1.5 with a comma, so code that read numbers by the locale would stop
    // at the point or fail.
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        TestSupport::InLocaleSettings(locale, [&] {
            IPtr<_Recordset> back = Open(OleVariant(file), Missing(), adOpenForwardOnly, adLockReadOnly, adCmdFile);
            IPtr<Fields> a = rs->Get_Fields(), b = back->Get_Fields();
            for (rs->MoveFirst(); !rs->Get_EOF(); rs->MoveNext(), back->MoveNext()) {
                ASSERT_FALSE(back->Get_EOF());
                for (int32_t i = 0; i < a->Get_Count(); ++i) {
                    const OleVariant va = a->Get_Item(OleVariant(i))->Get_Value(), vb = b->Get_Item(OleVariant(i))->Get_Value();
                    SCOPED_TRACE(std::string(locale) + " " + U8(a->Get_Item(OleVariant(i))->Get_Name()) + " of id " +
                                 U8(Value(rs, u"id").AsString()));
                    // Inside the lambda a failed ASSERT leaves only the lambda, so the remaining
                    // locales are still tried.
                    ASSERT_EQ(va.VarType(), vb.VarType());
                    if (va.VarType() == Com::VT_BSTR) {
                        EXPECT_EQ(va.AsString(), vb.AsString());
                    } else if (!va.IsNull()) {
                        // Exact equality again, which needs enough digits in the file for
                        // 14:07:09.250 and for 1e300.
                        EXPECT_EQ(va.AsDouble(), vb.AsDouble());
                    }
                }
            }
            EXPECT_TRUE(back->Get_EOF());
        });
    }
}

// Numbers in criteria are read as SQL writes them, with '.', whatever the
// locale; so are texts compared with numbers.
TEST_F(RecordsetTest, FilterNumbersReadTheSameInEveryLocale)
{
    IPtr<_Connection> c = Connect(SqliteString());
    Run(c, u"CREATE TABLE w (id INTEGER PRIMARY KEY, wert DOUBLE, txt TEXT)");
    Run(c, u"INSERT INTO w VALUES (1, 1.5, '1.5'), (2, 2.0, '2'), (3, 2.5, '2.5'), (4, -0.25, 'x')");
    // Opened once, outside the loop: what runs under each locale is the parsing of the filter and
    // the comparison.
    IPtr<_Recordset> rs = Open(OleVariant(u"SELECT id, wert, txt FROM w ORDER BY id"), Conn(c));
    // Compared as numbers, 2.0 is not above 2.0, so the first case leaves id 3. 25e-1 is 2.5. In
    // the last case txt is a text: '1.5' equals 1.50 by value though not by spelling, and 'x',
    // which is no number, simply does not match.
    const struct {
        const char16_t* Filter;
        const char* Ids;
    } cases[] = {
        {u"wert > 2.0", "3"},
        {u"wert >= 1.5 AND wert < 2.5", "1 2"},
        {u"wert = -0.25 OR wert = 25e-1", "3 4"},
        {u"wert = '2.5'", "3"},
        {u"txt = 1.50", "1"},
    };
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        TestSupport::InLocaleSettings(locale, [&] {
            for (const auto& k : cases) {
                rs->Set_Filter(OleVariant(k.Filter));
                rs->MoveFirst();
                EXPECT_EQ(Walk(rs, u"id"), k.Ids) << locale << ": " << U8(k.Filter);
            }
            // A comma is no decimal separator in criteria.
            EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->Set_Filter(OleVariant(u"wert > 2,0")); })), Ado(3001)) << locale;
        });
    }
}

// A field's ActualSize is the length of its value in bytes: the size of a
// fixed-size type (not the column's size in digits), a text's bytes, a
// binary value's length, 0 for Null.
TEST_F(RecordsetTest, ActualSizeIsTheValuesLengthInBytes)
{
    for (const UnicodeString& cs : ConnectionStrings()) {
        SCOPED_TRACE(U8(cs));
        IPtr<_Connection> c = Connect(cs);
        // The two databases differ in type names (DOUBLE and DOUBLE PRECISION, BLOB and BYTEA) and
        // in how they write a binary literal; the values stored are the same.
        const bool sqlite = cs == SqliteString();
        Run(c, u"DROP TABLE IF EXISTS sizes");
        Run(c, sqlite ? u"CREATE TABLE sizes (i INTEGER, b BIGINT, d DOUBLE, t VARCHAR(20), x BLOB, n INTEGER)"
                      : u"CREATE TABLE sizes (i INTEGER, b BIGINT, d DOUBLE PRECISION, t VARCHAR(20), x BYTEA, n INTEGER)");
        Run(c, sqlite ? u"INSERT INTO sizes VALUES (7, 8, 1.5, 'h\u00e9llo', x'010203', NULL)"
                      : u"INSERT INTO sizes VALUES (7, 8, 1.5, 'h\u00e9llo', '\\x010203', NULL)");
        // Sizes belong to the current row, which Open has already set to the only one.
        IPtr<_Recordset> rs = Open(OleVariant(u"SELECT * FROM sizes"), Conn(c), adOpenForwardOnly, adLockReadOnly);
        IPtr<Fields> fields = rs->Get_Fields();
        const auto size = [&](const char16_t* Name) { return fields->Get_Item(OleVariant(Name))->Get_ActualSize(); };
        EXPECT_EQ(size(u"i"), 4);
        // The defined size of an integer counts decimal digits, so it must not be taken for the 4
        // bytes of the value.
        EXPECT_EQ(fields->Get_Item(OleVariant(u"i"))->Get_DefinedSize(), 10);   // what it answered before
        EXPECT_EQ(size(u"b"), 8);
        EXPECT_EQ(size(u"d"), 8);
        // A narrow text takes a byte a character (in the ANSI code page), a wide one two.
        const int32_t type = fields->Get_Item(OleVariant(u"t"))->Get_Type();
        // The text has five characters, although its é takes two bytes in UTF-8. The answer is
        // therefore 5 or 10, but not 6.
        EXPECT_EQ(size(u"t"), type == adVarChar ? 5 : 10) << type;
        EXPECT_EQ(size(u"x"), 3);
        EXPECT_EQ(size(u"n"), 0);
    }
}

TEST_F(RecordsetTest, InMemoryRecordsetsAndFieldDefinitions)
{
    IPtr<_Recordset> rs = CoRecordset::Create();
    // Fields may be defined while the recordset is closed. The same object stays valid after the
    // opening and shows the two definitions that remain.
    IPtr<Fields> fields = rs->Get_Fields();
    fields->_Append(u"id", 3, 4, -1);   // adInteger
    fields->Append(u"text", 203, 1000, -1, Missing());   // adLongVarWChar
    fields->_Append(u"gone", 202, 10, -1);
    fields->Delete(OleVariant(u"gone"));
    IPtr<Field> id = fields->Get_Item(OleVariant(u"id"));
    id->Set_Precision(10);
    EXPECT_EQ(id->Get_Precision(), 10);
    // An unknown type is refused on the spot and adds no field, as the count of 2 below confirms.
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { fields->_Append(u"bad", 999, 1, 0); })), Ado(3001));
    // With neither source nor connection, opening builds an empty recordset from the fields
    // defined before.
    rs->Open(Missing(), Missing(), adOpenStatic, adLockOptimistic, adCmdUnspecified);
    EXPECT_EQ(fields->Get_Count(), 2);
    // Defining fields and their shape on an open recordset: 3705.
    const std::function<void()> refused[] = {[&] { fields->_Append(u"late", 3, 4, 0); },
                                             [&] { id->Set_Type(202); },
                                             [&] { id->Set_DefinedSize(8); },
                                             [&] { id->Set_Precision(5); },
                                             [&] { id->Set_NumericScale(1); },
                                             [&] { id->Set_Attributes(0); }};
    for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(ErrorCode(TestSupport::Raised(refused[i])), Ado(3705)) << i;
    for (int32_t i = 1; i <= 3; ++i) {
        rs->AddNew(Missing(), Missing());
        // The value goes in as the text "1" and is converted on setting, so reading gives an
        // integer; sorting by id then goes by number.
        Set(rs, u"id", OleVariant(Rtl::IntToStr(i)));   // held as the field's type
        Set(rs, u"text", OleVariant(u"row " + Rtl::IntToStr(i)));
        rs->Update(Missing(), Missing());
    }
    EXPECT_EQ(rs->Get_RecordCount(), 3);
    rs->MoveFirst();
    EXPECT_EQ(Value(rs, u"id").VarType(), Com::VT_I4);
    EXPECT_EQ(Walk(rs, u"text"), "row 1 row 2 row 3");
    // Long values in pieces.
    rs->MoveFirst();
    IPtr<Field> text = fields->Get_Item(OleVariant(u"text"));
    // The first chunk of an edit replaces "row 1" and the second is appended to it, giving
    // "abcdef".
    text->AppendChunk(OleVariant(u"abc"));
    text->AppendChunk(OleVariant(u"def"));
    rs->Update(Missing(), Missing());
    EXPECT_EQ(text->Get_Value().AsString(), u"abcdef");
    EXPECT_EQ(text->Get_ActualSize(), 12);   // two bytes a character of a wide text
    // The length counts characters, not bytes, and the field remembers how far it has read:
    // "abcd", then the remaining "ef", then Null to say that nothing is left.
    EXPECT_EQ(text->GetChunk(4).AsString(), u"abcd");
    EXPECT_EQ(text->GetChunk(4).AsString(), u"ef");
    EXPECT_TRUE(text->GetChunk(4).IsNull());
    rs->MoveNext();
    // Moving to another row forgets the reading position, so the same field object starts at the
    // beginning of "row 2".
    EXPECT_EQ(text->GetChunk(3).AsString(), u"row");
    rs->Set_Sort(u"id DESC");
    rs->MoveFirst();
    EXPECT_EQ(Value(rs, u"id").AsInteger(), 3);
    rs->Close();
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { rs->MoveFirst(); })), Ado(3704));
    // A field kept beyond its recordset's opening names no column of the next one.
    IPtr<_Connection> c = Connect(SqliteString());
    // Reopens the same recordset on a query with one column. The old field object is still held,
    // and it must raise for reading and writing alike, not quietly fall on whatever column took
    // its place.
    rs->Open(OleVariant(u"SELECT 1 AS only"), Conn(c), adOpenStatic, adLockOptimistic, adCmdText);
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { text->Get_Value(); })), Ado(3265));
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { text->Set_Value(OleVariant(u"x")); })), Ado(3265));
}

// Chunks belong to one row and one edit: a recordset object closed and
// opened again, moved, updated, cancelled or adding a row starts each
// field's chunks afresh, so that the first chunk written replaces the value
// and the first read starts at its beginning.
TEST_F(RecordsetTest, ChunksStartAfreshWithEachRowAndEdit)
{
    IPtr<_Connection> c = Connect(SqliteString());
    const UnicodeString select = u"SELECT id, body FROM doc ORDER BY id";
    // Looks into the table itself through another recordset, so the outcome does not depend on
    // what rs still has in memory.
    const auto body = [&](int32_t Id) { return Column(c, u"SELECT body FROM doc WHERE id = " + Rtl::IntToStr(Id), u"body"); };
    const auto chunk = [](const IPtr<_Recordset>& Rs, const UnicodeString& Piece) {
        Rs->Get_Fields()->Get_Item(OleVariant(u"body"))->AppendChunk(OleVariant(Piece));
    };
    IPtr<_Recordset> rs = CoRecordset::Create();
    // Reopens one and the same object, unlike the fixture's Open, which makes a new one. State
    // carried over between openings could not show otherwise.
    const auto open = [&] { rs->Open(OleVariant(select), Conn(c), adOpenStatic, adLockOptimistic, adCmdText); };
    const struct {
        const char* Case;
        std::function<void()> Steps;
        std::string Row1, Row2;
    } cases[] = {
        {"closed and opened between two rows' writes", [&] {
             // Each piece is written in an opening of its own and so replaces the one before: row
             // 1 goes through first0 and second0 to third0. Chunks kept across openings would pile
             // up instead.
             for (const int32_t row : {0, 1})
                 for (const UnicodeString piece : {u"first", u"second", u"third"}) {
                     open();
                     if (row == 1) rs->MoveNext();
                     chunk(rs, piece + Rtl::IntToStr(row));
                     rs->Update(Missing(), Missing());
                     rs->Close();
                 }
         }, "third0", "third1"},
        {"cancelled", [&] {
             open();
             // The cancelled A must neither be stored nor have B appended to it.
             chunk(rs, u"A");
             rs->CancelUpdate();
             chunk(rs, u"B");
             rs->Update(Missing(), Missing());
             rs->Close();
         }, "B", "two"},
        {"updated and moved back", [&] {
             open();
             chunk(rs, u"D");
             rs->Update(Missing(), Missing());
             // After Update a new edit begins, so E replaces D; MoveNext writes it. Back on the
             // row F starts afresh and replaces E, and G, in the same edit, is appended: "FG".
             chunk(rs, u"E");
             rs->MoveNext();
             rs->MovePrevious();
             chunk(rs, u"F");
             chunk(rs, u"G");
             rs->Update(Missing(), Missing());
             rs->Close();
         }, "FG", "two"},
        {"a row added after an edit", [&] {
             open();
             chunk(rs, u"H");
             // Adding a row first writes the pending edit, so row 1 gets H. The chunk for the new
             // row must then start from nothing and not from H.
             rs->AddNew(Missing(), Missing());
             rs->Get_Fields()->Get_Item(OleVariant(u"id"))->Set_Value(OleVariant(int32_t{3}));
             chunk(rs, u"new");
             rs->Update(Missing(), Missing());
             rs->Close();
         }, "H", "two"},
    };
    for (const auto& c1 : cases) {
        SCOPED_TRACE(c1.Case);
        // Each case starts from the same two rows, so its expected texts do not depend on the case
        // before.
        Run(c, u"DROP TABLE IF EXISTS doc");
        Run(c, u"CREATE TABLE doc (id INTEGER PRIMARY KEY, body TEXT)");
        Run(c, u"INSERT INTO doc VALUES (1, 'one'), (2, 'two')");
        c1.Steps();
        EXPECT_EQ(body(1), c1.Row1);
        EXPECT_EQ(body(2), c1.Row2);
    }
    // Row 3 comes from the last case, whose table is still in place. A case put after it would
    // drop that table and break this check and the reads below.
    EXPECT_EQ(body(3), "new");
    // Reads: each opening, of the same query or another, reads from the start.
    Run(c, u"UPDATE doc SET body = 'abcdefgh' WHERE id = 1");
    for (const int32_t cursor : {adOpenForwardOnly, adOpenStatic}) {
        SCOPED_TRACE(cursor);
        // The same query twice shows that a second opening does not go on reading where the first
        // stopped. The third query has body as its first column instead of its second, so a
        // position kept by name or by place would show.
        for (const auto& [query, first] : {std::pair{select, "abc"}, std::pair{select, "abc"},
                                           std::pair{UnicodeString(u"SELECT '12345678' AS body"), "123"}}) {
            rs->Open(OleVariant(query), Conn(c), cursor, adLockReadOnly, adCmdText);
            EXPECT_EQ(U8(rs->Get_Fields()->Get_Item(OleVariant(u"body"))->GetChunk(3).AsString()), first);
            rs->Close();
        }
        // A move to the same row again reads it from the start.
        rs->Open(OleVariant(select), Conn(c), cursor, adLockReadOnly, adCmdText);
        const IPtr<Field> field = rs->Get_Fields()->Get_Item(OleVariant(u"body"));
        EXPECT_EQ(U8(field->GetChunk(5).AsString()), "abcde");
        // The row stays the same, but the move counts: the same field object starts over, where
        // without it the next chunk would be "fgh".
        rs->MoveFirst();
        EXPECT_EQ(U8(field->GetChunk(5).AsString()), "abcde");
        rs->Close();
    }
}

}  // namespace
