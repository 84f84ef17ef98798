// The field, fields, recordset and record bindings: expressions over script
// variables holding real recordsets on SQLite, and recording fakes where only
// what the member receives tells (WordBool values, array bookmarks, null texts).
#include <unistd.h>

#include <filesystem>

#include "CodeUnits/AdoWrappers.h"
#include "CodeUnits/UtilClassWrappers.h"
#include "Com/ComFactory.h"
#include "Com/TypeLibs/Ado.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Platform/Ado/Ado.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Com::TypeLibs;
using Com::OleVariant;
using TestSupport::U8;

namespace {

// ---- recording fakes -------------------------------------------------------------------------

// A recordset that answers a bookmark given as an array and records what
// the members it is asked for receive.
class TFakeRecordset : public Rtl::TInterfacedObject, public _Recordset {
    RTL_CLASS(TFakeRecordset, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Recordset, Recordset21, Recordset20, Recordset15, _ADO, Com::IDispatch)
public:
    // Mark is what the fake hands out and Received is what comes back. Keeping them apart lets the
    // test see that the array made the whole trip through the script.
    OleVariant Mark, Received;
    // Kept as the raw 16-bit value, since a bool could not tell -1 from 1.
    int16_t StayInSync = 0;
    int32_t Direction = 0, Options = 0;

    TFakeRecordset()
    {
        // One dimension with the bounds 0 to 2, so three elements. The loop below fills them with
        // 7 * i, giving the bytes 0, 7 and 14.
        const Com::SafeArrayBound bound{0, 2};
        Com::SafeArray bytes(Com::VT_UI1, std::span(&bound, 1));
        for (int32_t i = 0; i <= 2; ++i) bytes.Put(std::span(&i, 1), OleVariant(static_cast<uint8_t>(7 * i)));
        Mark = OleVariant(std::move(bytes));
    }
    OleVariant Get_Bookmark() override { return Mark; }
    void Set_Bookmark(const OleVariant& Value) override { Received = Value; }
    void Set_StayInSync(int16_t Value) override { StayInSync = Value; }
    // Only the direction is kept. The criteria, the rows to skip and the start bookmark are
    // dropped.
    void Find(const UnicodeString&, int64_t, int32_t SearchDirection, const OleVariant&) override { Direction = SearchDirection; }
    void Open(const OleVariant&, const OleVariant&, int32_t, int32_t, int32_t O) override { Options = O; }

    // Not used here.
    bool Get_BOF() override { return false; }
    bool Get_EOF() override { return false; }
    int32_t Get_EditMode() override { return 0; }
    int32_t Get_State() override { return 0; }
    int32_t Get_CursorLocation() override { return 0; }
    void Set_CursorLocation(int32_t) override {}
    Rtl::IPtr<Fields> Get_Fields() override { return nullptr; }
    void Close() override {}
    void MoveNext() override {}
    void MovePrevious() override {}
    void AddNew(const OleVariant&, const OleVariant&) override {}
    void Update(const OleVariant&, const OleVariant&) override {}
    void CancelUpdate() override {}
    void Delete(int32_t) override {}
    int64_t Get_AbsolutePosition() override { return 0; }
    void Set_AbsolutePosition(int64_t) override {}
    int32_t Get_CacheSize() override { return 0; }
    void Set_CacheSize(int32_t) override {}
    int32_t Get_CursorType() override { return 0; }
    void Set_CursorType(int32_t) override {}
    int32_t Get_LockType() override { return 0; }
    void Set_LockType(int32_t) override {}
    int64_t Get_MaxRecords() override { return 0; }
    void Set_MaxRecords(int64_t) override {}
    int64_t Get_RecordCount() override { return 0; }
    OleVariant GetRows(int32_t, const OleVariant&, const OleVariant&) override { return {}; }
    void Move(int64_t, const OleVariant&) override {}
    void MoveFirst() override {}
    void MoveLast() override {}
    void Requery(int32_t) override {}
    void _xResync(int32_t) override {}
    Rtl::IPtr<_Recordset> _xClone() override { return nullptr; }
    void UpdateBatch(int32_t) override {}
    void CancelBatch(int32_t) override {}
    int64_t Get_AbsolutePage() override { return 0; }
    void Set_AbsolutePage(int64_t) override {}
    OleVariant Get_Filter() override { return {}; }
    void Set_Filter(const OleVariant&) override {}
    int64_t Get_PageCount() override { return 0; }
    int32_t Get_PageSize() override { return 0; }
    void Set_PageSize(int32_t) override {}
    UnicodeString Get_Sort() override { return {}; }
    void Set_Sort(const UnicodeString&) override {}
    int32_t Get_Status() override { return 0; }
    Rtl::IPtr<_Recordset> NextRecordset(OleVariant&) override { return nullptr; }
    bool Supports(int32_t) override { return false; }
    OleVariant Get_Collect(const OleVariant&) override { return {}; }
    void Set_Collect(const OleVariant&, const OleVariant&) override {}
    int32_t Get_MarshalOptions() override { return 0; }
    void Set_MarshalOptions(int32_t) override {}
    void Cancel() override {}
    Rtl::IPtr<Rtl::IInterface> Get_DataSource() override { return nullptr; }
    void _Set_DataSource(Rtl::IInterface*) override {}
    void _xSave(const UnicodeString&, int32_t) override {}
    Rtl::IPtr<Com::IDispatch> Get_ActiveCommand() override { return nullptr; }
    bool Get_StayInSync() override { return StayInSync != 0; }
    UnicodeString Get_DataMember() override { return {}; }
    void Set_DataMember(const UnicodeString&) override {}
    int32_t CompareBookmarks(const OleVariant&, const OleVariant&) override { return 0; }
    Rtl::IPtr<_Recordset> Clone(int32_t) override { return nullptr; }
    void Resync(int32_t, int32_t) override {}
    void Seek(const OleVariant&, int32_t) override {}
    UnicodeString Get_Index() override { return {}; }
    void Set_Index(const UnicodeString&) override {}
    void Save(const OleVariant&, int32_t) override {}
};

// A record that records its calls.
class TFakeRecord : public Rtl::TInterfacedObject, public _Record {
    RTL_CLASS(TFakeRecord, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Record, _ADO, Com::IDispatch)
public:
    // Counts the methods and the Mode setter but not the getters, so 0 means that no operation got
    // through to the record.
    int Calls = 0;
    int16_t Async = 0;
    int32_t Options = 0;
    // Written by DeleteRecord alone. It tells a null pointer from a pointer to an empty text.
    bool SourceIsNull = false;

    // The answer is built from Source, so 'a' gives "a moved" and the test can tell that the text
    // arrived. A null Source gives an empty string instead of being read.
    UnicodeString MoveRecord(const Rtl::Char* Source, const Rtl::Char*, const Rtl::Char*, const Rtl::Char*, int32_t O,
                             int16_t A) override
    {
        ++Calls;
        Options = O;
        Async = A;
        return Source ? UnicodeString(Source) + u" moved" : UnicodeString();
    }
    UnicodeString CopyRecord(const Rtl::Char*, const Rtl::Char*, const Rtl::Char*, const Rtl::Char*, int32_t, int16_t) override
    {
        ++Calls;
        return u"copied";
    }
    void DeleteRecord(const Rtl::Char* Source, int16_t A) override
    {
        ++Calls;
        SourceIsNull = !Source;
        Async = A;
    }
    void Open(const OleVariant&, const OleVariant&, int32_t, int32_t, int32_t, const Rtl::Char*, const Rtl::Char*) override { ++Calls; }
    void Close() override { ++Calls; }
    void Cancel() override { ++Calls; }
    int32_t Get_State() override { return 0; }
    // A fixed value that the test expects to see again through Rc.Mode. Set_Mode counts the call
    // but does not change it.
    int32_t Get_Mode() override { return 3; }
    void Set_Mode(int32_t) override { ++Calls; }
    UnicodeString Get_ParentURL() override { return {}; }
    // Returns nil on purpose of the Rc.Fields check, which expects a successful read that holds no
    // interface.
    Rtl::IPtr<Fields> Get_Fields() override { return nullptr; }
    int32_t Get_RecordType() override { return 0; }
};

// ---- fixture ----------------------------------------------------------------------------------

constexpr const char16_t* Names[] = {u"Rs", u"Fs", u"Fd", u"Rc", u"N", u"O"};

// The size must equal the number of entries in Names. The indexes used below follow that order: 0
// is Rs, 3 is Rc and 5 is O.
struct AdoRecordsetBindings : TScriptVariables<6> {
    // O refers to this member without owning it, so the variables are cleared in the destructor
    // body, before members are destroyed.
    Rtl::TStringList Object;
    std::filesystem::path Folder;

    AdoRecordsetBindings()
    {
        Platform::Ado::RegisterAdoClasses();
        auto& c = L.Cache;
        using namespace IdentReg;
        // The types stand in the order of Names. N has nullptr for its type and can take a
        // bookmark, an array or a count.
        Declare(Names, {Type(c.GetCustomRecordset(&TypeInfo_Recordset)), Type(c.GetCustomFields(&TypeInfoFields)),
                        Type(c.GetField(&TypeInfoField)), Type(c.GetCustomAdoRecord(&TypeInfo_Record)), nullptr,
                        Type(c.GetTObject(Rtl::TObject::StaticClass()))});
        TBoxedValue o;
        SetObject(o, &Object);
        Put(Caches[5], o);
        Folder = std::filesystem::temp_directory_path() /
                 ("tl-rsb-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Folder);
    }
    ~AdoRecordsetBindings() override
    {
        ClearResultCache(Caches[5]);
        // Releasing the recordsets closes their hold on the database file before the folder is
        // removed.
        for (auto& c : Caches) ClearResultCache(c);
        std::filesystem::remove_all(Folder);
        // Other tests of this executable expect the database classes unregistered.
        for (const Rtl::TGUID& id : {CLASS_Connection, CLASS_Command, CLASS_Recordset, CLASS_Parameter, CLASS_Record})
            Com::TComFactoryTable::Instance().Unregister(id);
    }
    // Used in two ways: passed directly to the connection in OpenTable, and pasted into the script
    // text as the connection argument of Rs.Open.
    UnicodeString Database() const { return Rtl::FromUtf8("Driver=SQLite3;Database=" + (Folder / "db.sqlite").string()); }
    // A table t (id, name, n) and Rs open on it, static and optimistic.
    void OpenTable()
    {
        // The table is built through the C++ interfaces, so the script side starts with Rs alone.
        // This connection is closed again below, and Rs opens its own from the connection string.
        IPtr<_Connection> c = CoConnection::Create();
        c->Open(Database(), u"", u"", adConnectUnspecified);
        IPtr<_Command> command = CoCommand::Create();
        command->_Set_ActiveConnection(c.get());
        command->Set_CommandType(adCmdText);
        OleVariant affected;
        // Later checks depend on these rows. Two names begin with "a", so a filter needs the id as
        // well to single one out, and the missing n of 'banana' supplies the null value.
        for (const char16_t* sql : {u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), n INTEGER)",
                                    u"INSERT INTO t VALUES (1, 'apple', 10), (2, 'banana', NULL), (3, 'avocado', 30)"}) {
            command->Set_CommandText(sql);
            command->Execute(affected, OleVariant::EmptyParam(), adExecuteNoRecords);
        }
        c->Close();
        Run(u"Rs := CoRecordset.Create");
        // The SELECT orders by id, so the first row is 'apple' and the last is 'avocado'. The
        // tests rely on that whenever they move.
        Run(u"Rs.Open('SELECT id, name, n FROM t ORDER BY id', '" + Database() +
            u"', adOpenStatic, adLockOptimistic, adCmdText)");
    }
    std::string Show(const char16_t* Code) { return L.Show(Code); }
    std::string Raised(const UnicodeString& Statement)
    {
        return U8(TestSupport::RaisedMessage<Rtl::Exception>([&] { Run(Statement); }));
    }
};

}  // namespace

TEST_F(AdoRecordsetBindings, WalksFiltersSortsAndReadsInBulk)
{
    OpenTable();
    // Each pair gives an expression and the kind and value it must show. The kind counts too: the
    // record count is an Int64, while enumeration values come back as UInt32.
    ExpectShown(L, {{u"Rs.RecordCount", "Int64 3"},
                    {u"Rs.Fields.Item['name'].Value", "UnicodeString apple"},
                    {u"Rs.Collect[0]", "Int32 1"},
                    {u"Rs.CursorType", "UInt32 3"},
                    {u"Rs.Fields.Item[1].Type_", "UInt32 200"}});
    // Moves to 'banana', the row whose n is NULL.
    Run(u"Rs.MoveNext");
    {
        TBoxedValueGuard v;
        // A null field is a value and not a failure: the status is sOk and the box holds a
        // variant, which turns out to be null once converted.
        ASSERT_EQ(L.Compile(u"Rs.Fields.Item['n'].Value")->GetValue(v.Value), sOk);
        ASSERT_EQ(v.Value.VType, bxVariant);
        Com::OleVariant null;
        ASSERT_EQ(BoxedValueToOleVariant(v.Value, null), sOk);
        EXPECT_TRUE(null.IsNull());
    }
    // The first step goes from row 2 back to row 1 and the second to the place before it, where
    // BOF becomes true.
    Run(u"Rs.MovePrevious");
    Run(u"Rs.MovePrevious");
    EXPECT_TRUE(Eval<bool>(u"Rs.BOF").Value);
    // The position before the first row is -2, and as an unsigned 32-bit number that is 4294967296
    // - 2 = 4294967294.
    EXPECT_EQ(Show(u"Rs.AbsolutePosition"), "UInt64 4294967294");
    Run(u"Rs.MoveLast");
    // The bookmark of the last row is taken, the cursor moves away, and setting the bookmark must
    // bring back id 3. N keeps this bookmark for the Find further down.
    Run(u"N := Rs.Bookmark");
    Run(u"Rs.MoveFirst");
    Run(u"Rs.Bookmark := N");
    EXPECT_EQ(Show(u"Rs.Collect['id']"), "Int32 3");
    // Filter and sort through the script, never through SQL.
    Run(u"Rs.Filter := 'name LIKE ''a*'' AND id > 1'");
    EXPECT_EQ(Show(u"Rs.Collect['name']"), "UnicodeString avocado");
    // An empty text removes the filter and puts the cursor on the first row, not back on
    // 'avocado'. The sort then leaves it there, which is why id 1 is expected next.
    Run(u"Rs.Filter := ''");
    Run(u"Rs.Sort := 'id DESC'");
    EXPECT_EQ(Show(u"Rs.Collect['id']"), "Int32 1");   // the current row stays
    Run(u"Rs.MoveFirst");
    EXPECT_EQ(Show(u"Rs.Collect['id']"), "Int32 3");
    EXPECT_NE(Raised(u"Rs.Filter := 'id ='").find("Arguments are of the wrong type"), std::string::npos);
    // Find with a backward search from the last row.
    Run(u"Rs.Sort := ''");
    Run(u"Rs.MoveLast");
    // N is the start of the search and still holds the bookmark of row 3. From there the search
    // runs back to row 1, 'apple'.
    Run(u"Rs.Find('id = 1', 0, adSearchBackward, N)");
    EXPECT_EQ(Show(u"Rs.Collect['name']"), "UnicodeString apple");
    // The literal -1 is refused although adSearchBackward is accepted just above. The number 4
    // counts the recordset itself as parameter 1.
    EXPECT_EQ(Raised(u"Rs.Find('id=1', 0, -1, N)"),
              "RecordsetFindProcedure: invalid value for parameter 4 (SearchDirection: SearchDirectionEnum)");
    // GetRows: -1 and adGetRowsRest (the unsigned 4294967295, the -1 it stands for) read the rest as fields × rows;
    // a value no 32 bits hold is refused.
    for (const char16_t* rest : {u"Rs.GetRows(-1, adBookmarkFirst, 'name')", u"Rs.GetRows(adGetRowsRest, adBookmarkFirst, 'name')"}) {
        SCOPED_TRACE(U8(rest));
        TBoxedValueGuard v;
        ASSERT_EQ(L.Compile(rest)->GetValue(v.Value), sOk);
        ASSERT_EQ(v.Value.VType, bxVariant);
        Com::OleVariant rows;
        ASSERT_EQ(BoxedValueToOleVariant(v.Value, rows), sOk);
        ASSERT_TRUE(rows.IsArray());
        // The first dimension is the fields and the second the rows. One field gives a high bound
        // of 0 and three rows give 2, so the index {0, 2} is the name in the third row.
        EXPECT_EQ(rows.VArray().HighBound(1), 0);
        EXPECT_EQ(rows.VArray().HighBound(2), 2);
        const int32_t at[2] = {0, 2};
        EXPECT_EQ(U8(rows.VArray().Get(at).AsString()), "avocado");
        EXPECT_TRUE(Eval<bool>(u"Rs.EOF").Value);
    }
    // 4294967296 is one past the unsigned 32-bit range, so the call answers with a status and
    // reads nothing.
    EXPECT_EQ(Eval<TBoxedValue>(u"Rs.GetRows(4294967296, adBookmarkFirst, 'id')").Status, eInvalidParameter);
    // Requery with adOptionUnspecified reads the rows again, from the first.
    Run(u"Rs.Requery(adOptionUnspecified)");
    EXPECT_FALSE(Eval<bool>(u"Rs.EOF").Value);
    // One below -2147483648, the smallest 32-bit integer, so the value cannot be passed on.
    EXPECT_EQ(Raised(u"Rs.Requery(-2147483649)"), "RecordsetRequeryProcedure: invalid value for parameter 2 (Options: Integer)");
    // The call has four arguments where Open takes five. It must already fail to compile, since
    // the options have no default.
    EXPECT_FALSE(L.Compiles(u"Rs.Open('SELECT 1', '', adOpenStatic, adLockOptimistic)"));
    // NextRecordset writes the count as a variant; SQLite has no further result.
    const auto next = Eval<IPtr<Rtl::IInterface>>(u"Rs.NextRecordset(N)");
    // Having no further result is not an error: the status is sOk and the interface is nil.
    EXPECT_EQ(next.Status, sOk);
    EXPECT_FALSE(next.Value);
    EXPECT_EQ(Show(u"N"), "Variant 0");
    // Asking for the next result has also closed the recordset, so the state is 0.
    EXPECT_EQ(Show(u"Rs.State"), "Int32 0");
}

// Where there is no current row, position and page hold the code of the
// constant that names the place, and compare with it.
TEST_F(AdoRecordsetBindings, PositionsCompareWithTheirConstants)
{
    OpenTable();
    // With two rows to a page, rows 1 and 2 are on page 1 and row 3 is on page 2.
    Run(u"Rs.PageSize := 2");
    // The entries build on each other, so their order matters. MoveNext reaches the end only
    // because MoveLast came before it, and MovePrevious leaves the rows only because MoveFirst
    // did.
    const struct {
        const char16_t* Move;   // run first, when given
        const char16_t* Position;
        const char16_t* Page;
    } places[] = {
        {nullptr, u"1", u"1"},
        {u"Rs.MoveLast", u"3", u"2"},
        {u"Rs.MoveNext", u"adPosEOF", u"adPosEOF"},
        {u"Rs.MoveFirst", u"1", u"1"},
        {u"Rs.MovePrevious", u"adPosBOF", u"adPosBOF"},
        {u"Rs.Filter := 'id > 100'", u"adPosUnknown", u"adPosUnknown"},
    };
    for (const auto& p : places) {
        if (p.Move) Run(p.Move);
        SCOPED_TRACE(U8(p.Move ? p.Move : u"open"));
        // The comparison is made in the script and not in C++, because the point is that the
        // property and the constant agree in kind and sign there.
        for (const UnicodeString& test : {u"Rs.AbsolutePosition = " + UnicodeString(p.Position),
                                          u"Rs.AbsolutePage = " + UnicodeString(p.Page)}) {
            // The status is checked apart from the value, so a comparison that could not be
            // evaluated is told from one that gave false.
            const TAnswer<bool> same = Eval<bool>(test);
            EXPECT_EQ(same.Status, sOk) << U8(test);
            EXPECT_TRUE(same.Value) << U8(test);
        }
    }
    // No code is a position to move to.
    Run(u"Rs.Filter := ''");
    EXPECT_NE(Raised(u"Rs.AbsolutePosition := adPosEOF").find("Arguments are of the wrong type"), std::string::npos);
}

TEST_F(AdoRecordsetBindings, EditsSavesAndInMemoryFields)
{
    OpenTable();
    // Fd is fetched once and follows the current row. The same variable changes 'apple' here and
    // later fills the name of the added row.
    Run(u"Fd := Rs.Fields.Item['name']");
    Run(u"Fd.Value := 'apricot'");
    // The edit is pending until Update, which is called with EmptyParam twice because the value
    // was already set through Fd.
    EXPECT_EQ(Show(u"Rs.EditMode"), "UInt32 1");
    Run(u"Rs.Update(EmptyParam, EmptyParam)");
    // AddNew sets id to 4 and makes the new row current, so the next assignment to Fd gives that
    // row its name.
    Run(u"Rs.AddNew('id', 4)");
    Run(u"Fd.Value := 'date'");
    Run(u"Rs.Update(EmptyParam, EmptyParam)");
    EXPECT_EQ(Show(u"Rs.RecordCount"), "Int64 4");
    const UnicodeString file = Rtl::FromUtf8((Folder / "t.xml").string());
    Run(u"Rs._xSave('" + file + u"', adPersistXML)");
    Run(u"Rs.Close");
    // The source is now the saved file, with no connection given. Four rows and the name 'apricot'
    // show that both edits were written to it.
    Run(u"Rs.Open('" + file + u"', EmptyParam, adOpenStatic, adLockBatchOptimistic, adCmdFile)");
    EXPECT_EQ(Show(u"Rs.RecordCount"), "Int64 4");
    EXPECT_EQ(Show(u"Rs.Fields.Item['name'].Value"), "UnicodeString apricot");
    // Saving over the file the rows were just read from must raise. Only the presence of a message
    // is checked, not its wording.
    EXPECT_NE(Raised(u"Rs.Save('" + file + u"', adPersistXML)"), "");
    EXPECT_NE(Raised(u"Rs.Save('x.adtg', adPersistADTG)").find("not capable"), std::string::npos);
    // The recordset was closed and opened again on another source, so the field is taken anew.
    Run(u"Fd := Rs.Fields.Item['name']");
    EXPECT_EQ(Raised(u"Fd.Value := O"),
              "FieldSetValueProcedure: invalid value for parameter 2 (Value: OleVariant)");
    EXPECT_EQ(Eval<IPtr<Rtl::IInterface>>(u"Rs.Fields.Item[O]").Status, eInvalidParameter);

    // An in-memory recordset from Fields.Append.
    Run(u"Rs := CoRecordset.Create");
    Run(u"Fs := Rs.Fields");
    // The name ends in 01 because it belongs to one of the forms of Append. Type_ is parameter 3,
    // after the collection and the field name.
    EXPECT_EQ(Raised(u"Fs.Append('n', -1, 10, 0, 1)"),
              "FieldsAppendProcedure01: invalid value for parameter 3 (Type_: DataTypeEnum)");
    Run(u"Fs._Append('n', adInteger, 4, adFldUnspecified)");
    // Append takes a value as its fifth argument where _Append has four, and EmptyParam leaves
    // that value out.
    Run(u"Fs.Append('s', adVarWChar, 20, adFldUnspecified, EmptyParam)");
    Run(u"Fd := Fs.Item['n']");
    // Only the low byte is kept: 300 - 256 = 44.
    Run(u"Fd.Precision := 300");
    EXPECT_EQ(Show(u"Fd.Precision"), "Int32 44");
    // With neither a source nor a connection, the recordset opens on the appended fields alone.
    Run(u"Rs.Open(EmptyParam, EmptyParam, adOpenStatic, adLockOptimistic, adCmdUnspecified)");
    // Fd was taken before the recordset was opened and still writes to the current row, giving n
    // the values 10 and 20.
    for (int i = 1; i <= 2; ++i) {
        Run(u"Rs.AddNew(EmptyParam, EmptyParam)");
        Run(u"Fd.Value := " + Rtl::IntToStr(i * 10));
        Run(u"Rs.Update(EmptyParam, EmptyParam)");
    }
    Run(u"Rs.MoveFirst");
    EXPECT_EQ(Show(u"Rs.Collect['n']"), "Int32 10");
    Run(u"Rs.MoveNext");
    EXPECT_EQ(Show(u"Rs.Collect['n']"), "Int32 20");
    // Columns can only be added before opening, so a late Append has to raise.
    EXPECT_NE(Raised(u"Fs._Append('late', adInteger, 4, 0)").find("when the object is open"), std::string::npos);
}

TEST_F(AdoRecordsetBindings, FakesReceiveWhatTheRowsHandOn)
{
    // The test keeps its own reference, so it can read the fake's fields while the script works on
    // the same object through Rs.
    IPtr<TFakeRecordset> rs(new TFakeRecordset);
    PutInterface(Caches[0], IPtr<Rtl::IInterface>(static_cast<_Recordset*>(rs.get())));
    Run(u"Rs.StayInSync := True");
    // A true WordBool is -1 with all 16 bits set, so a plain 1 would be wrong here.
    EXPECT_EQ(rs->StayInSync, -1);
    // A bookmark given as an array goes back unchanged.
    Run(u"N := Rs.Bookmark");
    Run(u"Rs.Bookmark := N");
    ASSERT_TRUE(rs->Received.IsArray());
    EXPECT_EQ(rs->Received.VArray().Count(), 3u);
    // The last element was filled with 7 * 2 = 14, so the contents as well as the length survived
    // the trip through N.
    EXPECT_EQ(rs->Received.VArray().Element(2).VUnsigned(), 14u);
    Run(u"Rs.Find('id = 1', 0, adSearchBackward, N)");
    // The constant is unsigned in the script, and the recordset must receive it as the signed -1.
    // The same holds for adCmdUnspecified in the Open below.
    EXPECT_EQ(rs->Direction, -1);
    Run(u"Rs.Open('SELECT 1', EmptyParam, adOpenStatic, adLockOptimistic, adCmdUnspecified)");
    EXPECT_EQ(rs->Options, -1);

    IPtr<TFakeRecord> rec(new TFakeRecord);
    PutInterface(Caches[3], IPtr<Rtl::IInterface>(static_cast<_Record*>(rec.get())));
    // Mode is the third argument and counts as parameter 4, after the record itself. As a
    // procedure, Open raises, while the MoveRecord function below answers with a status.
    EXPECT_EQ(Raised(u"Rc.Open('s', 'c', -1, 0, 0, '', '')"),
              "AdoRecordOpenProcedure: invalid value for parameter 4 (Mode: ConnectModeEnum)");
    EXPECT_EQ(Eval<UnicodeString>(u"Rc.MoveRecord('a', 'b', '', '', -1, True)").Status, eInvalidParameter);
    // Both bad calls were stopped in the binding, before the record was touched.
    EXPECT_EQ(rec->Calls, 0);
    EXPECT_EQ(Text(u"Rc.MoveRecord('a', 'b', '', '', 1, True)"), "a moved");
    EXPECT_EQ(rec->Async, -1);
    // The empty source text must arrive as a null pointer. Async still holds -1 from MoveRecord,
    // so the 0 checked below proves that False was passed.
    Run(u"Rc.DeleteRecord('', False)");
    EXPECT_TRUE(rec->SourceIsNull);
    EXPECT_EQ(rec->Async, 0);
    EXPECT_EQ(Show(u"Rc.Mode"), "UInt32 3");
    const auto fields = Eval<IPtr<Rtl::IInterface>>(u"Rc.Fields");
    // A nil collection from the record is a valid answer: the read succeeds and gives no
    // interface.
    EXPECT_EQ(fields.Status, sOk);
    EXPECT_FALSE(fields.Value);
}

TEST_F(AdoRecordsetBindings, ARealRecordHasNoUrlOperations)
{
    Run(u"Rc := CoRecord_.Create");
    // The arguments are all usable, so each call passes the binding and the error 3251 comes from
    // the record itself.
    for (const char16_t* statement :
         {u"Rc.Open('http://host/doc', EmptyParam, adModeRead, 0, 0, '', '')", u"Rc.MoveRecord('a', 'b', '', '', 0, False)",
          u"Rc.CopyRecord('a', 'b', '', '', 0, False)", u"Rc.DeleteRecord('a', False)"}) {
        auto raised = TestSupport::Raised([&] { Run(statement); });
        auto* e = dynamic_cast<Com::EOleException*>(raised.get());
        ASSERT_NE(e, nullptr) << U8(statement);
        EXPECT_EQ(e->ErrorCode, Platform::Ado::AdoErrorResult(3251)) << U8(statement);
    }
    EXPECT_EQ(Show(u"Rc.State"), "UInt32 0");
    // Unlike the fake, the real record hands out a collection, and it is empty.
    EXPECT_EQ(Show(u"Rc.Fields.Count"), "Int32 0");
    // The mode can be set and read back although the record was never opened.
    Run(u"Rc.Mode := adModeReadWrite");
    EXPECT_EQ(Show(u"Rc.Mode"), "UInt32 3");
}
