// The COM bindings: a table of rows over the recording fakes, registered on
// the database qualifiers (so a row on _ADO is reached from a Connection
// value), called from expressions over script variables; and the co-class
// creators, bound directly.
#include "CodeUnits/ComBindings.h"

#include <unistd.h>

#include "CodeEval/CodeParserTypes.h"
#include "Com/ComFactory.h"
#include "Com/TypeLibs/MsXml.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Rtl/StringList.h"
#include "support/FakeComObjects.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace CodeUnits::UtilClassWrappers;
using TestSupport::IFakeDual;
using TestSupport::IFakeRaw;
using TestSupport::RaisedMessage;
using TestSupport::TFakeComObject;
using TestSupport::U8;

namespace {

// ---- rows over the fakes -------------------------------------------------------------------

// The dual rows sit on _ADO and call IFakeDual; the non-dispatch row sits on AdoCollection.
constexpr TWrappedType FakeTypes[] = {
    {u"_ADO", nullptr, [](auto& R) { return R.GetAdoObj(&IdentReg::TypeInfo_ADO); }, &IFakeDual::IID},
    {u"AdoCollection", nullptr, [](auto& R) { return R.GetCustomAdoCollection(&IdentReg::TypeInfo_Collection); },
     &IFakeRaw::IID},
    {u"IFakeDual", nullptr, [](auto& R) { return R.GetIDispatch(&IdentReg::TypeInfoIDispatch); }, &IFakeDual::IID},
};

// Self takes index 0 in the rows of a member, so the first script argument is F.Rows[1]. The row
// is shared by the members on _ADO; the FetchRaw row names its own Self.
constexpr TParameterInfo DualSelf = SelfRow(bxInterface, u"FakeDual");

// Each entry ties a script name and its parameter rows to a lambda that makes the call. The
// lambdas of the _ADO rows leave the HRESULT in F.HResult, from which a failure is raised. The
// FetchRaw lambda returns it as the ordinary result instead and leaves F.HResult alone. The setter
// entry has no name of its own and follows the FakeMode getter it belongs to.
constexpr TMemberRow FakeMembers[] = {
    {mkInterfaceFunction, u"Take", u"FakeDualTakeFunction", bxInt32, u"_ADO", {},
     {DualSelf, In(u"Enum", bxUInt32, u"CursorTypeEnum"), In(u"Byte", bxInt32, u"Byte"), In(u"Flag", bxBoolean, u"WordBool"),
      In(u"Value", bxVariant, u"OleVariant"), In(u"Wide", bxUnicodeString, u"WideString"),
      In(u"Text", bxUnicodeString, u"LPWSTR")},
     [](TFrame& F) {
         // Self has been acquired as IFakeDual by the time the lambda runs: a nil or foreign
         // instance raises ESelfReference before this point.
         IFakeDual* d = F.As<IFakeDual>();
         // The rows hold wider values than the member takes, so the casts narrow them by dropping
         // high bits. Enum 4294967295 arrives as -1 and Byte 300 arrives as 44. The cast of Flag
         // would not turn 1 into -1, so it relies on the row for the WordBool form of True.
         F.HResult = d->Take(static_cast<int32_t>(F.Rows[1].U32), static_cast<uint8_t>(F.Rows[2].I32),
                             static_cast<int16_t>(F.Rows[3].I32), F.Rows[4].V, F.Rows[5].W, F.Rows[6].W);
         // The result is the running call count of the fake. The downcast holds only while the
         // interface belongs to a TFakeComObject, so this row cannot serve another implementation
         // of IFakeDual.
         F.Result.I32 = static_cast<TFakeComObject*>(d)->Calls;
     }},
    // Named apart from Connection.Mode, which would hide a row of _ADO on a Connection value.
    {mkInterfaceProperty, u"FakeMode", u"FakeDualGetModeFunction", bxUInt32, u"_ADO", {}, {DualSelf},
     [](TFrame& F) { F.HResult = F.As<IFakeDual>()->Get_Mode(&F.Result.U32); }},
    {mkSetter, {}, u"FakeDualSetModeProcedure", bxNoValue, u"_ADO", {}, {DualSelf, In(u"Value", bxUInt32, u"ConnectModeEnum")},
     [](TFrame& F) { F.HResult = F.As<IFakeDual>()->Set_Mode(static_cast<int32_t>(F.Rows[1].U32)); }},
    {mkInterfaceProcedure, u"Fetch", u"FakeDualFetchProcedure", bxNoValue, u"_ADO", {},
     {DualSelf, Out(u"Value", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.HResult = F.As<IFakeDual>()->Fetch(&F.Rows[1].V); }},
    {mkInterfaceProperty, u"Nothing", u"FakeDualGetNothingFunction", bxInterface, u"_ADO", {}, {DualSelf},
     [](TFrame& F) {
         // Starts as null so that a getter which writes nothing still yields a nil interface.
         Rtl::IInterface* p = nullptr;
         F.HResult = F.As<IFakeDual>()->Get_Nothing(&p);
         // A COM getter passes a reference to its caller along with the pointer. Adopting it takes
         // that reference over; counting it once more would keep the object alive forever.
         F.Result.Intf = IPtr<Rtl::IInterface>::Adopt(p);
     }},
    {mkInterfaceProperty, u"Empty", u"FakeDualGetEmptyFunction", bxVariant, u"_ADO", {}, {DualSelf},
     [](TFrame& F) {
         // The getter fills a local variant, which SetVariantResult then puts into the frame. An
         // empty variant still counts as a value: the script gets status sOk and a bxVariant
         // holding Empty.
         Com::OleVariant v;
         F.HResult = F.As<IFakeDual>()->Get_Empty(&v);
         CodeUnits::ComBindings::SetVariantResult(F, v);
     }},
    {mkInterfaceFunction, u"Link", u"FakeDualLinkFunction", bxInt32, u"_ADO", {},
     {DualSelf, In(u"Other", bxInterface, u"IFakeDual")},
     [](TFrame& F) {
         // The argument is queried for IFakeDual. An interface that lacks it ends the call with
         // eInvalidParameter before the fake is reached, while nil goes through as a null pointer.
         F.HResult = F.As<IFakeDual>()->Link(F.ArgAs<IFakeDual>(1));
         F.Result.I32 = 1;
     }},
    {mkInterfaceFunction, u"FetchRaw", u"FakeRawFetchRawFunction", bxInt32, u"AdoCollection", {},
     {SelfRow(bxInterface, u"FakeRaw"), Out(u"Value", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.I32 = F.As<IFakeRaw>()->FetchRaw(&F.Rows[1].I32); }},
};

// The tables are constexpr because the unit is a template argument of BindingClassesOf, which
// needs it at compile time.
constexpr TUnitTables FakeUnit{FakeTypes, FakeMembers};

// Variables are declared with both statuses because V and N start out cleared, which leaves them
// at sNoValue until a call writes to them.
const TProviderResults AnyStatus{sOk, sNoValue};

// Script variables over a library with the fake rows: D a Connection
// holding the fake, and one variable of every other kind the tests need.
struct ComBindings : ::testing::Test {
    TLibrary L;
    // The fixture keeps its own reference, so a test can still read the recordings after it has
    // put nil or another object into D.
    IPtr<TFakeComObject> Fake{new TFakeComObject()};
    // Must match the number of entries in vars below. With too few entries the rest would be
    // zeroed and AddLocal would get a null name; with too many the array does not compile.
    static constexpr size_t Count = 13;
    TResultCache Caches[Count]{};
    // AddLocal gets the address of a slot, and the slot points to the cache. A variable is thus
    // reached through two pointers, and neither array may move while expressions are evaluated.
    PResultCache Slots[Count];
    // These aliases depend on the order of vars in the constructor: D, V, N and O must stay its
    // first four entries.
    TResultCache &D = Caches[0], &V = Caches[1], &N = Caches[2], &O = Caches[3];
    // The object O refers to. It is a member so that it lives as long as the variable does.
    Rtl::TStringList Object;

    // The rows are registered first, then the variables are declared, and only then do the
    // variables get their starting values.
    ComBindings()
    {
        TRegInfo names;
        FillNames(names, FakeUnit);
        // The number of classes comes from the size of the table, so a new member row needs no
        // change here.
        static constexpr auto classes = BindingClassesOf<FakeUnit, std::size(FakeMembers)>;
        RegisterRows(L.Register, L.Cache, names, 0, FakeUnit, classes);
        auto& c = L.Cache;
        // The getters return different record types, and this brings them to the common base.
        // Going through void* keeps the address as it is, so the base record has to lie at the
        // start of each.
        auto type = [](void* T) { return static_cast<IdentReg::PRegistrationBaseRecord>(T); };
        using namespace IdentReg;
        // V has no declared type, which lets the tests put an interface into it or receive a
        // variant in it. N is an Int32 because FetchRaw writes an integer output. The other types
        // are there to try the lookup of members from different starting points.
        const std::pair<const char16_t*, PRegistrationBaseRecord> vars[Count] = {
            {u"D", type(c.GetCustomConnection(&TypeInfo_Connection))},
            {u"V", nullptr},
            {u"N", L.Register.STR()->GetBaseTypeType(bxInt32)},
            {u"O", type(c.GetTObject(Rtl::TObject::StaticClass()))},
            {u"Rs", type(c.GetCustomRecordset(&TypeInfo_Recordset))},
            {u"Fd", type(c.GetField(&TypeInfoField))},
            {u"Cm", type(c.GetCustomCommand(&TypeInfo_Command))},
            {u"Pm", type(c.GetCustomParameter(&TypeInfo_Parameter))},
            {u"Rc", type(c.GetCustomAdoRecord(&TypeInfo_Record))},
            {u"Co", type(c.GetCustomAdoCollection(&TypeInfo_Collection))},
            {u"Ps", type(c.GetCustomAdoParameters(&TypeInfoParameters))},
            {u"Pr", type(c.GetCustomAdoProperty(&TypeInfoProperty_))},
            {u"Ef", type(c.GetCustomAdoErrors(&TypeInfoErrors))},
        };
        for (size_t k = 0; k < Count; ++k) {
            Slots[k] = &Caches[k];
            L.Register.AddLocal(vars[k].first, &Slots[k], vars[k].second, AnyStatus);
            // Every variable gets the fake at first, even V, N and O, which are emptied again
            // below. The cast picks the IFakeDual side of the fake before the conversion to the
            // base interface.
            PutInterface(Caches[k], IPtr<Rtl::IInterface>(static_cast<IFakeDual*>(Fake.get())));
        }
        // An empty V and N let a test tell an output that was written from one that was left
        // alone.
        ClearResultCache(V);
        ClearResultCache(N);
        ClearResultCache(O);
        TBoxedValue o;
        SetObject(o, &Object);
        Put(O, o);
    }
    // Clearing the caches gives back the references the variables hold. The COM error information
    // lives outside the fixture, so it is cleared as well; otherwise text left by a failed call
    // could turn up in a later test.
    ~ComBindings() override
    {
        for (auto& c : Caches) ClearResultCache(c);
        Com::ClearErrorInfo();
    }

    // Compiles the text anew on each call and returns status and value together, so a refused
    // argument shows up as a status. Exceptions pass through to the caller.
    template <class T>
    TAnswer<T> Eval(const UnicodeString& Text)
    {
        return Ask<T>(L.Expr(Text));
    }
};

}  // namespace

// Each call goes through the whole path from script text to the fake, which records what it
// received. Refused arguments must leave both the recordings and the call count untouched.
TEST_F(ComBindings, ArgumentsReachTheMemberAsTheirRowsConvertThem)
{
    // The Enum row is a UInt32, so -1 and 4294967296 lie just outside its range on either side.
    // The largest allowed value, 4294967295, has the same bits as the int32 -1, which is also how
    // adOpenUnspecified arrives.
    const struct {
        const char16_t* Call;
        TProviderResult Status;
        int32_t Enum;
    } enums[] = {{u"D.Take(-1, 0, False, 1, 'a', 'b')", eInvalidParameter, 0},
                 {u"D.Take(4294967296, 0, False, 1, 'a', 'b')", eInvalidParameter, 0},
                 {u"D.Take(0, 0, False, 1, 'a', 'b')", sOk, 0},
                 {u"D.Take(4294967295, 0, False, 1, 'a', 'b')", sOk, -1},
                 {u"D.Take(adOpenUnspecified, 0, False, 1, 'a', 'b')", sOk, -1}};
    for (const auto& c : enums) {
        SCOPED_TRACE(U8(c.Call));
        // None of the cases passes 99, so finding it afterwards proves that the member was not
        // reached.
        Fake->Enum = 99;
        const int before = Fake->Calls;
        EXPECT_EQ(Eval<int32_t>(c.Call).Status, c.Status);
        EXPECT_EQ(Fake->Calls - before, c.Status == sOk ? 1 : 0);
        EXPECT_EQ(Fake->Enum, c.Status == sOk ? c.Enum : 99);
    }

    // 300 is 256 + 44, so only 44 is left in a byte. True arrives as -1, with all bits set, as a
    // WordBool has it.
    ASSERT_EQ(Eval<int32_t>(u"D.Take(1, 300, True, 'x', '', '')").Status, sOk);
    EXPECT_EQ(Fake->Byte, 44);
    EXPECT_EQ(Fake->Flag, -1);
    EXPECT_EQ(Fake->Value.VarType(), Com::VT_BSTR);
    EXPECT_TRUE(Fake->WideIsNull);    // an empty WideString is a null text
    EXPECT_FALSE(Fake->TextIsNull);   // an empty LPWSTR never is
    // The second call has texts that are not empty and a False flag, so values left from the first
    // call cannot satisfy the checks.
    ASSERT_EQ(Eval<int32_t>(u"D.Take(1, 0, False, 1, 'w', 't')").Status, sOk);
    EXPECT_EQ(U8(Fake->Wide), "w");
    EXPECT_EQ(U8(Fake->Text), "t");
    EXPECT_EQ(Fake->Flag, 0);

    // An OleVariant row refuses an object and takes an interface as a variant holding it.
    const int before = Fake->Calls;
    EXPECT_EQ(Eval<int32_t>(u"D.Take(1, 0, False, O, 'a', 'b')").Status, eInvalidParameter);
    EXPECT_EQ(Fake->Calls, before);
    ASSERT_EQ(Eval<int32_t>(u"D.Take(1, 0, False, D, 'a', 'b')").Status, sOk);
    EXPECT_EQ(Fake->Value.VarType(), Com::VT_UNKNOWN);
    // Comparing the queried pointer with the fake shows that the variant holds the same object and
    // not a copy or a wrapper.
    EXPECT_EQ(Fake->Value.AsInterface().Query<IFakeDual>().get(), static_cast<IFakeDual*>(Fake.get()));
}

// A wrong argument answers with a status, while a wrong Self raises an exception that names the
// function. The steps build on each other, since V and D keep what the earlier steps put into
// them.
TEST_F(ComBindings, SelfAndArgumentsOfAnotherInterfaceAreUnusable)
{
    // An interface argument is queried for its row's interface; nil passes.
    IPtr<TArgument> other(new TArgument(TBoxedValue{}, sOk, bxVariant, false));
    // A TArgument is a real interface object but offers no IFakeDual, which makes it a valid
    // reference of the wrong kind.
    PutInterface(V, IPtr<Rtl::IInterface>(static_cast<IValueProvider*>(other.get())));
    EXPECT_EQ(Eval<int32_t>(u"D.Link(V)").Status, eInvalidParameter);
    EXPECT_EQ(Fake->Calls, 0);
    EXPECT_EQ(Eval<int32_t>(u"D.Link(D)").Status, sOk);
    EXPECT_EQ(Fake->Other, static_cast<IFakeDual*>(Fake.get()));
    // Other was set by the call before, so a null here shows that nil was really passed on and not
    // that the call was skipped.
    EXPECT_EQ(Eval<int32_t>(u"D.Link(IntNil)").Status, sOk);
    EXPECT_EQ(Fake->Other, nullptr);

    // A setter counts Self as parameter 1.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"D.FakeMode := -1"); })),
              "FakeDualSetModeProcedure: invalid value for parameter 2 (Value: ConnectModeEnum)");
    // The value passes through the setter as the int32 -1 and comes back from the getter as the
    // same 32 bits, so nothing is lost on the way.
    L.Run(u"D.FakeMode := 4294967295");
    EXPECT_EQ(Fake->Mode, 0xFFFFFFFFu);
    EXPECT_EQ(Eval<uint32_t>(u"D.FakeMode").Value, 0xFFFFFFFFu);

    // Self: nil, and an interface that is not the member's, both before any argument.
    const int calls = Fake->Calls;
    // From here on D no longer holds the fake. Its recordings stay readable through the reference
    // of the fixture.
    PutInterface(D, nullptr);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Eval<uint32_t>(u"D.FakeMode"); })),
              "FakeDualGetModeFunction: instance is not assigned");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { L.Run(u"D.Fetch(V)"); })),
              "FakeDualFetchProcedure: instance is not assigned");
    PutInterface(D, IPtr<Rtl::IInterface>(static_cast<IValueProvider*>(other.get())));
    other->Calls = 0;
    // V still holds the foreign object, which alone would answer eInvalidParameter. Getting the
    // Self error instead proves that Self is acquired before the arguments are looked at.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Eval<uint32_t>(u"D.Link(V)"); })),
              "FakeDualLinkFunction: could not acquire instance");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { L.Run(u"D.FakeMode := 1"); })),
              "FakeDualSetModeProcedure: could not acquire instance");
    EXPECT_EQ(Fake->Calls, calls);
}

// The fake gives the same failure code to both kinds of member. The dual one turns it into an
// EOleException, the other hands it to the script as its result.
TEST_F(ComBindings, FailingCallsRaiseForDualAndAnswerForNonDispatchMembers)
{
    L.Run(u"D.Fetch(V)");
    ASSERT_EQ(V.RecValue.VType, bxVariant);
    EXPECT_EQ(V.RecValue.VVariant->Value().AsString(), u"7");   // a count as a variant holder

    // V must be empty again, or the 7 from the successful call would hide whether the failing call
    // wrote its output.
    ClearResultCache(V);
    // The top bit is set, so the code is negative as a signed HRESULT and counts as a failure.
    Fake->Answer = static_cast<Rtl::HRESULT>(0x800A0BB9u);
    auto raised = TestSupport::Raised([&] { L.Run(u"D.Fetch(V)"); });
    auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
    ASSERT_NE(ole, nullptr);
    EXPECT_EQ(ole->ErrorCode, static_cast<Rtl::HRESULT>(0x800A0BB9u));
    EXPECT_EQ(U8(ole->Message()), "the fake failed");
    EXPECT_EQ(V.RecValueStatus, sNoValue);   // the output stays as it was

    // A non-dispatch member answers its failure and writes its output all the same.
    auto r = Eval<int32_t>(u"Ps.FetchRaw(N)");   // AdoCollection's row on a Parameters value
    // The status says only that the call took place. The failure code is in the value, and the
    // script has to look at it there.
    EXPECT_EQ(r.Status, sOk);
    EXPECT_EQ(r.Value, static_cast<Rtl::HRESULT>(0x800A0BB9u));
    EXPECT_EQ(N.RecValueStatus, sOk);
    EXPECT_EQ(N.RecValue.VInt32, 7);

    Fake->Answer = 1;   // a success code other than S_OK is a success
    auto nothing = Eval<IPtr<Rtl::IInterface>>(u"D.Nothing");
    EXPECT_EQ(nothing.Status, sOk);
    EXPECT_EQ(nothing.Value, nullptr);
    TBoxedValueGuard empty;
    // GetValue is called directly because the kind of the boxed value matters here, and a typed
    // question would hide it. The guard cleans up the boxed variant when the test ends.
    ASSERT_EQ(L.Expr(u"D.Empty")->GetValue(empty.Value), sOk);
    ASSERT_EQ(empty.Value.VType, bxVariant);
    EXPECT_TRUE(empty.Value.VVariant->Value().IsEmpty());
}

// Only compiling is tried, so the result depends on member lookup alone and the fake is not
// called. The refusals matter as much as the matches: they show that a row does not leak into
// types outside its chain.
TEST_F(ComBindings, RowsOnTheRootAndTheCollectionsAreFoundThroughTheChains)
{
    for (const char16_t* name : {u"D", u"Rs", u"Fd", u"Cm", u"Pm", u"Rc"}) {
        SCOPED_TRACE(U8(name));
        EXPECT_TRUE(L.Compiles(UnicodeString(name) + u".FakeMode"));
    }
    for (const char16_t* name : {u"Co", u"Pr", u"Ps"}) EXPECT_FALSE(L.Compiles(UnicodeString(name) + u".FakeMode"));
    for (const char16_t* name : {u"Co", u"Ef", u"Ps"}) EXPECT_TRUE(L.Compiles(UnicodeString(name) + u".FetchRaw(N)"));
    // Pr is refused for both rows, so a property value reaches neither _ADO nor AdoCollection.
    for (const char16_t* name : {u"D", u"Pr"}) EXPECT_FALSE(L.Compiles(UnicodeString(name) + u".FetchRaw(N)"));
}

// ---- the co-class creators -------------------------------------------------------------------

namespace {

// The two class ids differ in their last byte, which is enough to give each its own entry in the
// factory table.
inline constexpr Rtl::TGUID CLASS_Fake = Rtl::MakeGUID("{5B0B7C56-3F0E-4A51-9D62-1E7A4C2B9F10}");
inline constexpr Rtl::TGUID CLASS_Lacking = Rtl::MakeGUID("{5B0B7C56-3F0E-4A51-9D62-1E7A4C2B9F11}");

struct CoFake : Rtl::TObject, Com::TypeLibs::TCoClassCreator<CLASS_Fake, IFakeDual> {
    RTL_CLASS(CoFake, Rtl::TObject)
};
// Declares IFakeDual just as CoFake does, but its factory returns an object without that
// interface.
struct CoLacking : Rtl::TObject, Com::TypeLibs::TCoClassCreator<CLASS_Lacking, IFakeDual> {
    RTL_CLASS(CoLacking, Rtl::TObject)
};

constexpr TWrappedType CoTypes[] = {
    {u"CoFake", &CoFake::ClassInfo, [](auto& R) { return R.GetTObject(Rtl::TObject::StaticClass()); }},
    {u"CoLacking", &CoLacking::ClassInfo, [](auto& R) { return R.GetTObject(Rtl::TObject::StaticClass()); }},
};
// Each macro gives a Create row and then a CreateRemote row. The tests pick them by position: 0
// and 1 belong to CoFake, 2 is Create of CoLacking. Changing the order here changes what CoRow<I>
// means.
constexpr TMemberRow CoMembers[] = {
    COM_CO_CLASS_ROWS(CoFake, "CoFake", {}),
    COM_CO_CLASS_ROWS(CoLacking, "CoLacking", {}),
};
constexpr TUnitTables CoUnit{CoTypes, CoMembers};

template <size_t I>
CodeEval::TAbstractFunctionClass CoRow() noexcept
{
    return TMemberBinding<CoUnit, I>::StaticFunctionClass();
}

// Boxes a class reference for use as the Self argument. A null class is allowed, since one test
// needs it.
TArg Cls(Rtl::TClass C)
{
    TBoxedValue v;
    SetClass(v, C);
    return TArg(v);
}

// Binds a function class directly, without a register or parsed text. The arguments go in by
// position with the class as the first, and evaluation waits until the provider is asked.
IPtr<IValueProvider> Bound(CodeEval::TAbstractFunctionClass Class, const std::vector<TArg>& Args)
{
    CodeEval::TCodeElementServicesArray services;
    for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
    return Class->CreateBound(nullptr, nullptr, services)->GetValueProvider(false, bxVariant);
}

// The factory table is shared by the process, so the fixture adds its two entries before each test
// and removes them afterwards. Made counts only the objects of CLASS_Fake.
struct CoClasses : ::testing::Test {
    int Made = 0;
    CoClasses()
    {
        auto& table = Com::TComFactoryTable::Instance();
        // The factory captures this to count, so it must not stay registered once the fixture is
        // gone.
        table.Register(CLASS_Fake, u"", [this] {
            ++Made;
            return IPtr<Rtl::IInterface>(static_cast<IFakeDual*>(new TFakeComObject()));
        });
        // A plain TInterfacedObject has no IFakeDual, so creation succeeds and the query that
        // follows fails.
        table.Register(CLASS_Lacking, u"", [] { return IPtr<Rtl::IInterface>(new Rtl::TInterfacedObject()); });
    }
    ~CoClasses() override
    {
        Com::TComFactoryTable::Instance().Unregister(CLASS_Fake);
        Com::TComFactoryTable::Instance().Unregister(CLASS_Lacking);
    }
};

}  // namespace

// An empty machine name and the name of this computer both create locally. Another name raises an
// error before the factory runs, and a machine argument without a value answers eInvalidParameter.
TEST_F(CoClasses, CreateAndCreateRemoteMakeTheObjectOnThisMachineOnly)
{
    auto a = Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<0>(), {Cls(CoFake::StaticClass())}));
    auto b = Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<0>(), {Cls(CoFake::StaticClass())}));
    ASSERT_EQ(a.Status, sOk);
    EXPECT_TRUE(a.Value.Query<IFakeDual>());
    EXPECT_NE(a.Value, b.Value);   // every call makes a new object

    char host[256] = {};
    // The length leaves out the last byte of the zeroed buffer, so the text is terminated even if
    // the name is cut off.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string computer(host);
    // Keeps the part before the first dot, at most 15 characters. A name without a dot gives npos,
    // and the minimum then settles on 15.
    computer = computer.substr(0, std::min(computer.find('.'), size_t{15}));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& ch : computer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const UnicodeString& machine : {UnicodeString(), Rtl::FromUtf8(computer)}) {
        SCOPED_TRACE(U8(machine));
        auto r = Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<1>(), {Cls(CoFake::StaticClass()), Str(machine)}));
        EXPECT_EQ(r.Status, sOk);
        EXPECT_TRUE(r.Value.Query<IFakeDual>());
    }
    // Two objects come from Create above and two from the loop, one for each machine name.
    EXPECT_EQ(Made, 4);

    auto remote = TestSupport::Raised(
        [&] { Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<1>(), {Cls(CoFake::StaticClass()), Str(u"otherhost")})); });
    auto* sys = dynamic_cast<Com::EOleSysError*>(remote.get());
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->ErrorCode, Com::RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_EQ(Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<1>(), {Cls(CoFake::StaticClass()), Status(sNoValue)})).Status,
              eInvalidParameter);
    EXPECT_EQ(Made, 4);
}

TEST_F(CoClasses, AWrongClassOrAnObjectWithoutTheInterfaceIsRefused)
{
    // The factory does make an object here; the error comes from asking that object for IFakeDual.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EIntfCastError>(
                  [&] { Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<2>(), {Cls(CoLacking::StaticClass())})); })),
              "Interface not supported");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>(
                  [&] { Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<0>(), {Cls(nullptr)})); })),
              "CoFakeCreateFunction: class cannot be nil");
    // CoLacking descends from TObject and not from CoFake, so it is refused as Self even though
    // the machine name is acceptable.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>(
                  [&] { Ask<IPtr<Rtl::IInterface>>(Bound(CoRow<1>(), {Cls(CoLacking::StaticClass()), Str(u"")})); })),
              "CoFakeCreateRemoteFunction: class is \"CoLacking\" instead of subclass of a \"CoFake\"");
    EXPECT_EQ(Made, 0);
}
