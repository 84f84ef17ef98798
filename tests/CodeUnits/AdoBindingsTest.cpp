// The database bindings over real objects (SQLite's driver, a file per
// test) and, where only what reaches the object counts, over a recording
// connection put in the factory table under the connection's class
// identifier. Scripts hold the objects in typed variables.
#include <filesystem>

#include "CodeEval/Exceptions.h"
#include "CodeUnits/LibrarySupport.h"
#include "Com/ComFactory.h"
#include "Com/TypeLibs/Ado.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Ado/Ado.h"
#include "Rtl/StringList.h"
#include "support/FakeAdoConnection.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Com::TypeLibs;
using Com::OleVariant;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// A connection that records what Open receives.
class TRecordingConnection : public TestSupport::TRefusingConnection {
public:
    // The fields are static because the script makes the connection through the factory and the
    // test has no pointer to it. Options starts at 0, so a later -1 shows that Open really ran.
    static inline int32_t Options = 0;
    static inline UnicodeString Text;
    void Open(const UnicodeString& S, const UnicodeString&, const UnicodeString&, int32_t O) override
    {
        Text = S;
        Options = O;
    }
};

// This count must match the names and types given to Declare. The numbers used with Caches and
// Held are positions in that list, so 0 is Conn, 4 is Rs, 8 is O and 11 is Cs.
constexpr size_t Vars = 12;

// Conn, Cm, P, Ps: the objects; Rs a recordset; N the records-affected
// variable (any kind); I an integer; U a string never assigned (unreadable);
// O an object; Nil a connection holding nil; S an interface of another kind;
// Cs the connection string.
struct AdoBindings : TScriptVariables<Vars> {
    std::filesystem::path Folder;
    // The variable O points at this member, so the destructor has to clear the variables while it
    // is still alive.
    Rtl::TStringList Object;

    AdoBindings()
    {
        // The factories must be in place before a script calls a creator such as
        // CoConnection.Create. The table is shared by the whole process, so the destructor takes
        // them out again.
        Platform::Ado::RegisterAdoClasses();
        using namespace IdentReg;
        auto& c = L.Cache;
        // Names and types pair up by position. The nullptr in sixth place leaves N without a fixed
        // type, which lets it hold a count as a variant in one step and a string in the next.
        Declare({u"Conn", u"Cm", u"P", u"Ps", u"Rs", u"N", u"I", u"U", u"O", u"Nil", u"S", u"Cs"},
                {Type(c.GetCustomConnection(&TypeInfo_Connection)), Type(c.GetCustomCommand(&TypeInfo_Command)),
                 Type(c.GetCustomParameter(&TypeInfo_Parameter)), Type(c.GetCustomAdoParameters(&TypeInfoParameters)),
                 Type(c.GetCustomRecordset(&TypeInfo_Recordset)), nullptr, L.Register.STR()->GetBaseTypeType(bxInt32),
                 L.Register.STR()->GetBaseTypeType(bxUnicodeString), Type(c.GetTObject(Rtl::TObject::StaticClass())),
                 Type(c.GetCustomConnection(&TypeInfo_Connection)), Type(c.GetIInterface(&TypeInfoIInterface)),
                 L.Register.STR()->GetBaseTypeType(bxUnicodeString)});
        TBoxedValue o;
        SetObject(o, &Object);
        Put(Caches[8], o);
        // Nil is given a nil interface and is not left unassigned. It can therefore be read, and
        // the call gets as far as the binding's own check of its instance.
        PutInterface(Caches[9], nullptr);
        // The process id and the test name together keep parallel runs and neighbouring tests out
        // of each other's database file.
        Folder = std::filesystem::temp_directory_path() /
                 ("tl-adobind-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Folder);
        TBoxedValue cs;
        SetUnicodeString(cs, Rtl::FromUtf8("Driver=SQLite3;Database=" + (Folder / "db.sqlite").string()));
        Put(Caches[11], cs);
    }
    ~AdoBindings() override
    {
        // The variables go first, which releases the connections and recordsets they hold before
        // the folder with the database file is deleted.
        for (auto& cache : Caches) ClearResultCache(cache);
        std::filesystem::remove_all(Folder);
        // Other tests of this executable expect the database classes unregistered.
        for (const Rtl::TGUID& id : {CLASS_Connection, CLASS_Command, CLASS_Recordset, CLASS_Parameter, CLASS_Record})
            Com::TComFactoryTable::Instance().Unregister(id);
    }

    // The interface a variable holds, as I.
    template <class I>
    IPtr<I> Held(size_t K)
    {
        // A variable that is unreadable or holds something other than an interface gives an empty
        // pointer, so callers can test the result with ASSERT_TRUE.
        if (Caches[K].RecValueStatus != sOk || Caches[K].RecValue.VType != bxInterface) return {};
        return IPtr<Rtl::IInterface>(Caches[K].RecValue.VInterface).Query<I>();
    }
    // Leaves Conn open on a new database with the empty table t. It also overwrites Rs and N, so a
    // test sets its own values for these afterwards.
    void OpenSqlite()
    {
        Run(u"Conn := CoConnection.Create");
        Run(u"Conn.Open(Cs, '', '', adConnectUnspecified)");
        Run(u"Rs := Conn.Execute('CREATE TABLE t (a INTEGER, b VARCHAR(10))', N, adCmdText)");
    }
    // Counts through the C++ interface and a local variant, so the script variables N and Rs keep
    // what the test is about to check. Conn must hold an open connection.
    int32_t Rows()
    {
        OleVariant n;
        return Held<_Connection>(0)
            ->Execute(u"SELECT COUNT(*) FROM t", n, adCmdText)
            ->Get_Fields()
            ->Get_Item(OleVariant(int32_t{0}))
            ->Get_Value()
            .AsInteger();
    }
    // Gives 0 both when nothing was raised and when the exception is of another class. A
    // comparison with an expected nonzero code then fails in either case.
    static int32_t OleCode(const std::shared_ptr<Rtl::TObject>& Raised)
    {
        auto* e = dynamic_cast<Com::EOleException*>(Raised.get());
        return e ? e->ErrorCode : 0;
    }
};

}  // namespace

TEST_F(AdoBindings, UnusableArgumentsAndSelfNameTheirBinding)
{
    Run(u"Conn := CoConnection.Create");
    Run(u"P := CoParameter.Create");
    // The parameter numbers in the messages count the instance as 1. Options is the fourth
    // argument of Conn.Open and is reported as parameter 5, and the value of a property setter is
    // parameter 2.
    const struct {
        const char16_t* Statement;
        const char* Message;
    } raised[] = {
        {u"Conn.Open(Cs, '', '', -1)", "ConnectionOpenProcedure: invalid value for parameter 5 (Options: ConnectOptionEnum)"},
        {u"Conn.Mode := -1", "ConnectionSetModeProcedure: invalid value for parameter 2 (Value: ConnectModeEnum)"},
        {u"Conn.IsolationLevel := -1",
         "ConnectionSetIsolationLevelProcedure: invalid value for parameter 2 (Value: IsolationLevelEnum)"},
        {u"P.Type_ := -1", "ParameterSetTypeProcedure: invalid value for parameter 2 (Value: DataTypeEnum)"},
        {u"P.Value := O", "ParameterSetValueProcedure: invalid value for parameter 2 (Value: OleVariant)"},
    };
    for (const auto& r : raised)
        EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { Run(r.Statement); })), r.Message)
            << U8(r.Statement);
    // Covers a function and two procedures, because the binding name in the message has to be
    // right for both kinds.
    const struct {
        const char16_t* Statement;
        const char* Binding;
    } nils[] = {{u"I := Nil.BeginTrans", "ConnectionBeginTransFunction"},
                {u"Nil.Close", "ConnectionCloseProcedure"},
                {u"Nil.CommitTrans", "ConnectionCommitTransProcedure"}};
    for (const auto& n : nils)
        EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Run(n.Statement); })),
                  std::string(n.Binding) + ": instance is not assigned");

    // The unsigned constant reaches the connection as -1.
    Com::TComFactoryTable::Instance().Register(CLASS_Connection, u"ADODB.Connection", [] {
        return IPtr<Rtl::IInterface>(static_cast<_Connection*>(new TRecordingConnection));
    });
    // Conn still holds an object from the earlier factory. It must be created again so that the
    // next Open goes to the recording connection.
    Run(u"Conn := CoConnection.Create");
    Run(u"Conn.Open('DSN=x', '', '', adConnectUnspecified)");
    EXPECT_EQ(TRecordingConnection::Options, -1);
    EXPECT_EQ(U8(TRecordingConnection::Text), "DSN=x");
}

TEST_F(AdoBindings, ConnectionExecutesTransactsAndTellsItsErrors)
{
    OpenSqlite();
    // The result is the nesting level of the transaction, so the first one gives 1.
    Run(u"I := Conn.BeginTrans");
    EXPECT_EQ(Eval<int32_t>(u"I").Value, 1);
    // An insert: the count as a variant, and a closed recordset.
    Run(u"Rs := Conn.Execute('INSERT INTO t VALUES (1, ''x'')', N, adCmdText)");
    EXPECT_EQ(L.Show(u"N"), "Variant 1");
    ASSERT_TRUE(Held<_Recordset>(4));
    EXPECT_EQ(Held<_Recordset>(4)->Get_State(), adStateClosed);
    // With 128 as the options the insert hands back nil, where the one before gave a closed
    // recordset.
    EXPECT_FALSE(Eval<IPtr<Rtl::IInterface>>(u"Conn.Execute('INSERT INTO t VALUES (2, ''y'')', N, 128)").Value);
    Run(u"Conn.RollbackTrans");
    // Both inserts came after BeginTrans, so the rollback removes them. The table was created
    // earlier, in OpenSqlite, and is still there to be counted.
    EXPECT_EQ(Rows(), 0);

    // adCmdUnspecified and adOptionUnspecified (the unsigned 4294967295) are the -1 the options take.
    for (const char16_t* unspecified : {u"adCmdUnspecified", u"adOptionUnspecified"}) {
        // The insert must report one row under either constant. The delete that follows leaves the
        // table empty for the next round.
        Run(u"Conn.Execute('INSERT INTO t VALUES (3, ''z'')', N, " + UnicodeString(unspecified) + u")");
        EXPECT_EQ(L.Show(u"N"), "Variant 1") << U8(unspecified);
        Run(u"Conn.Execute('DELETE FROM t', N, " + UnicodeString(unspecified) + u")");
    }
    // Unusable text or options: nothing runs, the variable keeps its value.
    Run(u"N := 'kept'");
    // The first call fails on U, which was never assigned. The second passes 4294967296, one more
    // than the largest unsigned 32-bit value, 4294967295, which is accepted above.
    for (const char16_t* refused : {u"Conn.Execute(U, N, adCmdText)", u"Conn.Execute('DELETE FROM t', N, 4294967296)"}) {
        EXPECT_EQ(Eval<IPtr<Rtl::IInterface>>(refused).Status, eInvalidParameter) << U8(refused);
        EXPECT_EQ(L.Show(u"N"), "UnicodeString kept");
    }

    // A failing statement raises; its diagnostics stay in Errors.
    EXPECT_EQ(OleCode(TestSupport::Raised([&] { Run(u"Rs := Conn.Execute('SELEC nonsense', N, adCmdText)"); })),
              Platform::Ado::OdbcErrorResult);
    EXPECT_EQ(L.Show(u"N"), "UnicodeString kept");
    EXPECT_GE(Eval<int32_t>(u"Conn.Errors.Count").Value, 1);
    // An ODBC SQLSTATE has five characters. This line reads the error through the default index
    // and the next through Item, so both ways in are covered.
    EXPECT_EQ(Text(u"Conn.Errors[0].SQLState").size(), 5u);
    EXPECT_EQ(Eval<int32_t>(u"Conn.Errors.Item[0].Number").Value, Platform::Ado::OdbcErrorResult);
    Run(u"Conn.Errors.Clear");
    EXPECT_EQ(Eval<int32_t>(u"Conn.Errors.Count").Value, 0);

    // Properties by name, a missing one, an index that is no variant.
    EXPECT_EQ(Text(u"Conn.Properties['DBMS Name'].Value"), "SQLite");
    EXPECT_EQ(OleCode(TestSupport::Raised([&] { Eval<IPtr<Rtl::IInterface>>(u"Conn.Properties['nope']"); })),
              Platform::Ado::AdoErrorResult(3265));
    // O holds a plain object, which has no variant form. The expression answers with a status
    // here, where the assignment of O to P.Value raises.
    EXPECT_EQ(Eval<IPtr<Rtl::IInterface>>(u"Conn.Properties.Item[O]").Status, eInvalidParameter);
    EXPECT_EQ(Text(u"Conn.Provider"), "MSDASQL");

    // The schema of tables lists the table under ADO's column name.
    Run(u"Rs := Conn.OpenSchema(adSchemaTables, Unassigned, Unassigned)");
    IPtr<_Recordset> tables = Held<_Recordset>(4);
    ASSERT_TRUE(tables);
    EXPECT_EQ(U8(tables->Get_Fields()->Get_Item(OleVariant(u"TABLE_NAME"))->Get_Value().AsString()), "t");

    // Closing with a streaming recordset open detaches it: 3704, no crash.
    Run(u"Rs := Conn.Execute('SELECT * FROM t', N, adCmdText)");
    Run(u"Conn.Close");
    // Rs still holds the recordset after the connection has closed, so MoveNext reaches a live
    // object and has to answer with the error.
    EXPECT_EQ(OleCode(TestSupport::Raised([&] { Held<_Recordset>(4)->MoveNext(); })), Platform::Ado::AdoErrorResult(3704));
}

TEST_F(AdoBindings, CommandsBindTheirParametersByPosition)
{
    OpenSqlite();
    Run(u"Cm := CoCommand.Create");
    Run(u"Cm.Set_ActiveConnection(Conn)");
    Run(u"Cm.CommandText := 'INSERT INTO t VALUES (?, ?)'");
    Run(u"Cm.Prepared := True");
    // The script's True arrives as -1, the COM form of a true WordBool, and not as 1.
    EXPECT_EQ(Held<_Command>(1)->Get_Prepared(), -1);
    Run(u"Ps := Cm.Parameters");
    // The order of the Append calls decides which marker a value fills: 'a' goes to the first
    // question mark and 'b' to the second. The names serve only for lookups such as Ps['a'].
    Run(u"Ps.Append(Cm.CreateParameter('a', adInteger, adParamInput, 0, 1))");
    Run(u"Ps.Append(Cm.CreateParameter('b', adVarWChar, adParamInput, 10, 'one'))");
    Run(u"Rs := Cm.Execute(N, EmptyParam, adCmdText)");
    EXPECT_EQ(L.Show(u"N"), "Variant 1");
    // Only the first value changes, so the second run inserts (2, 'one'). That is why the select
    // further down expects "one" twice.
    Run(u"Ps['a'].Value := 2");
    Run(u"Rs := Cm.Execute(N, EmptyParam, adCmdText + adExecuteNoRecords)");
    EXPECT_EQ(Eval<int32_t>(u"Ps.Count").Value, 2);
    EXPECT_EQ(Rows(), 2);
    // Options -1 and an unreadable size: nothing executes, nothing is made.
    EXPECT_EQ(Eval<IPtr<Rtl::IInterface>>(u"Cm.Execute(N, EmptyParam, -1)").Status, eInvalidParameter);
    EXPECT_EQ(Eval<IPtr<Rtl::IInterface>>(u"Cm.CreateParameter('c', adInteger, adParamInput, U, 1)").Status,
              eInvalidParameter);
    // The count is still 2, which shows that the refused Execute did not insert a third row.
    EXPECT_EQ(Rows(), 2);

    // The select of both rows through two markers.
    Run(u"Cm := CoCommand.Create");
    Run(u"Cm.Set_ActiveConnection(Conn)");
    Run(u"Cm.CommandText := 'SELECT b FROM t WHERE a BETWEEN ? AND ? ORDER BY a'");
    Run(u"Cm.Parameters.Append(Cm.CreateParameter('lo', adInteger, adParamInput, 0, 1))");
    Run(u"Cm.Parameters.Append(Cm.CreateParameter('hi', adInteger, adParamInput, 0, 2))");
    Run(u"Rs := Cm.Execute(N, EmptyParam, adCmdText)");
    IPtr<_Recordset> rs = Held<_Recordset>(4);
    ASSERT_TRUE(rs);
    std::vector<std::string> names;
    for (; !rs->Get_EOF(); rs->MoveNext()) names.push_back(U8(rs->Get_Fields()->Get_Item(OleVariant(int32_t{0}))->Get_Value().AsString()));
    EXPECT_EQ(names, (std::vector<std::string>{"one", "one"}));

    // Byte rows pass their low 8 bits; the stream arrives as a variant and refuses execution.
    Run(u"P := CoParameter.Create");
    Run(u"P.Precision := 300");
    // 300 is 256 + 44, so 44 remains in the low byte. In the same way -1 has all eight bits set
    // and reads back as 255.
    EXPECT_EQ(Eval<int32_t>(u"P.Precision").Value, 44);
    Run(u"P.Precision := -1");
    EXPECT_EQ(Eval<int32_t>(u"P.Precision").Value, 255);
    // S is a plain interface variable, so any object will do as the stream. The connection is
    // simply at hand.
    Run(u"S := Conn");
    Run(u"Cm._Set_CommandStream(S)");
    TBoxedValueGuard stream;
    ASSERT_EQ(L.Expr(u"Cm.Get_CommandStream")->GetValue(stream.Value), sOk);
    EXPECT_EQ(stream.Value.VType, bxVariant);
    // The same command ran its select a moment ago and only the stream has been set since, so the
    // refusal comes from the stream.
    EXPECT_EQ(OleCode(TestSupport::Raised([&] { Run(u"Rs := Cm.Execute(N, EmptyParam, adCmdText)"); })),
              Platform::Ado::AdoErrorResult(3251));
}

TEST_F(AdoBindings, CreatorsMakeNewObjectsOfTheirClass)
{
    Run(u"Rs := CoRecordset.Create");
    // Keeping the first recordset alive matters: if it were freed, the second could be placed at
    // the same address and the comparison of pointers would prove nothing.
    IPtr<_Recordset> first = Held<_Recordset>(4);
    Run(u"Rs := CoRecordset.Create");
    ASSERT_TRUE(first);
    EXPECT_NE(first.get(), Held<_Recordset>(4).get());
    EXPECT_EQ(Eval<IPtr<Rtl::IInterface>>(u"CoConnection.CreateRemote(U)").Status, eInvalidParameter);
    // No variable here is declared for records, so S holds the object as a bare interface and Held
    // queries it for _Record.
    Run(u"S := CoRecord_.Create");
    IPtr<_Record> record = Held<_Record>(10);
    ASSERT_TRUE(record);
    EXPECT_EQ(OleCode(TestSupport::Raised([&] { record->Open(OleVariant(u"x"), OleVariant(), 0, 0, 0, u"", u""); })),
              Platform::Ado::AdoErrorResult(3251));

    // The record creator given another creator class as Self.
    IdentReg::PRegistrationBaseRecord cls = nullptr, create = nullptr;
    // The first search, without a parent, finds the class, and the second looks for Create inside
    // it.
    ASSERT_TRUE(L.Register.HashedFindDeep(nullptr, u"CoRecord_", IdentReg::TIdentifierRegister::IdentifierHash(u"CoRecord_"), cls));
    ASSERT_TRUE(L.Register.HashedFindDeep(cls, u"Create", IdentReg::TIdentifierRegister::IdentifierHash(u"Create"), create));
    auto* proc = IdentReg::As<IdentReg::TProcedureContainerRecord>(create)->RecFirstProcedure;
    ASSERT_NE(proc, nullptr);
    TBoxedValue k;
    // The binding is made by hand so that Self can be CoConnection, a class unrelated to
    // CoRecord_.
    SetClass(k, CoConnection::StaticClass());
    TArg self(k, sOk, true);
    IPtr<IValueProvider> bound =
        proc->RecClass->CreateBound(proc->RecContext, proc->RecData, {self.Provider.Query<ICodeElementServices>()})
            ->GetValueProvider(false, bxVariant);
    // Creating the bound element raises nothing. The class is checked when the value is asked for,
    // which is why only Ask stands inside the lambda.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<IPtr<Rtl::IInterface>>(bound); })),
              "CoRecordCreateFunction: class is \"CoConnection\" instead of subclass of a \"CoRecord_\"");
}
