// The runtime class bindings: the kernel's Self checks, argument reading and
// overloads on a table of its own, and the COM and TObject members as
// expressions over script variables.
#include "CodeUnits/UtilClassWrappers.h"

#include "CodeEval/CodeParserTypes.h"
#include "support/FakePersistFile.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "support/Raised.h"
#include "Rtl/Interfaces.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"
#include "Utils/StringHashIndex.h"

using namespace CodeUnitsTest;
using namespace CodeUnits::UtilClassWrappers;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// ---- a table of the kernel's own -----------------------------------------------------------------

int Calls = 0;

// Each entry pairs a type's name with its ClassInfo and a function that fetches the type's record
// from whatever cache R it is given. KernelMembers refers to these types by the same name strings.
constexpr TWrappedType KernelTypes[] = {
    {u"TObject", &Rtl::TObject::ClassInfo, [](auto& R) { return R.GetTObject(Rtl::TObject::StaticClass()); }},
    {u"TStringDictionary", &Utils::TStringDictionary::ClassInfo,
     [](auto& R) { return R.GetTStringDictionary(Utils::TStringDictionary::StaticClass()); }},
};

// Self is an ordinary row at index 0, so in the bodies below the first script argument is
// F.Rows[1] and the second is F.Rows[2].
constexpr TParameterInfo DictSelf = SelfRow(bxObject, u"TStringDictionary");

// The tests pick rows by position through Row<I>(), so a row added in the middle renumbers the
// ones behind it. A setter row has no name of its own and must directly follow its property row.
// The last row has no body, since a qualifier is never called.
constexpr TMemberRow KernelMembers[] = {
    // 0: a function with one string argument
    {mkObjectFunction, u"Has", u"TStringDictionaryHasFunction", bxBoolean, u"TStringDictionary", {},
     {DictSelf, In(u"Name", bxUnicodeString, u"string")},
     [](TFrame& F) {
         // Lets a test tell a call that was refused before the body ran from one that ran and
         // answered false.
         ++Calls;
         Rtl::UnicodeString v;
         // The answer is only whether the name exists; the text read into v is dropped.
         F.Result.B = F.Self<Utils::TStringDictionary>().GetValue(F.Rows[1].Str(), v);
     }},
    // 1: its overload with a second argument
    {mkObjectFunction, u"Has", u"TStringDictionaryHasFunction01", bxBoolean, u"TStringDictionary", {},
     {DictSelf, In(u"Name", bxUnicodeString, u"string"), In(u"Value", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.B = true; }},
    // 2: a procedure
    {mkObjectProcedure, u"Put", u"TStringDictionaryPutProcedure", bxNoValue, u"TStringDictionary", {},
     {DictSelf, In(u"Name", bxUnicodeString, u"string"), In(u"Flag", bxInt32, u"Word")},
     [](TFrame& F) { F.Self<Utils::TStringDictionary>().SetValue(F.Rows[1].Str(), u"v", false); }},
    // 3: a constructor
    {mkConstructor, u"Create", u"TStringDictionaryCreateFunction", bxObject, u"TStringDictionary", {},
     {SelfRow(bxClass, u"TStringDictionary")}, [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    // 4: a member whose result died during the call
    {mkObjectFunction, u"FreeAndAnswer", u"TObjectFreeAndAnswerFunction", bxObject, u"TObject", {},
     {SelfRow(bxObject, u"TObject")},
     [](TFrame& F) {
         // The pointer is handed back after the delete without being read, so the kernel has to
         // notice for itself that the result is dead.
         delete F.Object;
         F.Result.O = F.Object;
     }},
    // 5: an object argument
    {mkObjectFunction, u"Same", u"TObjectSameFunction", bxBoolean, u"TObject", {},
     {SelfRow(bxObject, u"TObject"), In(u"Other", bxObject, u"TStringDictionary")},
     [](TFrame& F) { F.Result.B = F.Object == F.Rows[1].O; }},
    // 6, 7: a writable indexed property, then a type named without members
    {mkObjectProperty, u"Values", u"TStringDictionaryGetValuesFunction", bxUnicodeString, u"TStringDictionary", {},
     {DictSelf, In(u"Name", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Self<Utils::TStringDictionary>().GetValue(F.Rows[1].Str(), F.Result.S); }},
    {mkSetter, {}, u"TStringDictionarySetValuesProcedure", bxNoValue, u"TStringDictionary", {},
     {DictSelf, In(u"Name", bxUnicodeString, u"string"), In(u"Value", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Self<Utils::TStringDictionary>().SetValue(F.Rows[1].Str(), F.Rows[2].Str(), false); }},
    {mkQualifier, {}, {}, bxNoValue, u"TObject", {}, {}, nullptr},
};

// Both tables are constant expressions because KernelUnit serves as a template argument of
// TMemberBinding.
constexpr TUnitTables KernelUnit{KernelTypes, KernelMembers};

template <size_t I>
CodeEval::TAbstractFunctionClass Row() noexcept
{
    return TMemberBinding<KernelUnit, I>::StaticFunctionClass();
}

// Binds a row without the parser, so a test can hand it statuses and kinds of its own choosing.
// Args starts with Self, followed by the script arguments in row order.
IPtr<ICodeElementServices> BindRow(CodeEval::TAbstractFunctionClass Class, const std::vector<TArg>& Args)
{
    CodeEval::TCodeElementServicesArray services;
    for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
    return Class->CreateBound(nullptr, nullptr, services);
}

// Making the provider does not run the member's body; each Ask on it does. Tests can therefore
// build the call first and expect the raise or the count only from the Ask.
IPtr<IValueProvider> CallRow(CodeEval::TAbstractFunctionClass Class, const std::vector<TArg>& Args, bool Optimize = false)
{
    return BindRow(Class, Args)->GetValueProvider(Optimize, bxVariant);
}

// A null O gives a nil object, not a missing value. A Status other than sOk makes the argument one
// that could not be read, whatever object is boxed in it.
TArg Obj(Rtl::TObject* O, TProviderResult Status = sOk)
{
    TBoxedValue v;
    SetObject(v, O);
    return TArg(v, Status);
}
// The class counterpart of Obj, for rows whose Self is a class, such as the constructor; a null C
// gives a nil class.
TArg Cls(Rtl::TClass C)
{
    TBoxedValue v;
    SetClass(v, C);
    return TArg(v);
}

// An object function's answer naming an object freed since it was kept.
class TDanglingObject : public CodeEval::TBaseValueProvider {
    // A boxed object carries a serial by which a dead object is told from a live one. This
    // provider answers with the bare pointer instead, so the reader must find out that the object
    // is gone without that help.
    RTL_CLASS(TDanglingObject, CodeEval::TBaseValueProvider)
public:
    // The pointer is only stored and handed on, never read or owned, so it may already be dangling
    // here.
    explicit TDanglingObject(Rtl::TObject* O) : FObject(O) {}
    using CodeEval::TBaseValueProvider::GetValue;
    // Overriding one GetValue hides the inherited overloads, which is why the using line above
    // brings them back.
    TProviderResult GetValue(Rtl::TObject*& Value) override
    {
        Value = FObject;
        return sOk;
    }
    TBoxedValueKind GetVType() override { return bxObject; }

private:
    Rtl::TObject* FObject;
};

}  // namespace

// The first three cases give row 0 a bad object, the last three give the constructor row a bad
// class. Each must raise its own text, led by the name of the binding class and not by the script
// name Has or Create.
TEST(UtilClassWrappersKernel, SelfFailuresRaiseTheirTextWithTheBindingClassName)
{
    Utils::TStringDictionary dict;
    Rtl::TStringList list;
    // Only the address is kept, for the dangling provider at the end; nothing reads through it.
    auto* freed = new Utils::TStringDictionary();
    delete freed;
    struct TCase {
        CodeEval::TAbstractFunctionClass Class;
        TArg Self;
        std::string Message;
        // Empty unless a case sets it, so the other cases also check that no cause is left over
        // from an earlier failure.
        std::string Cause = {};
    } cases[] = {
        {Row<0>(), Obj(nullptr), "TStringDictionaryHasFunction: instance is not assigned"},
        {Row<0>(), Obj(&dict, sNoValue), "TStringDictionaryHasFunction: could not acquire instance", "no value: the expression gives none"},
        {Row<0>(), Obj(&list),
         "TStringDictionaryHasFunction: instance is of class \"TStringList\" instead of a subclass of \"TStringDictionary\""},
        {Row<3>(), Cls(nullptr), "TStringDictionaryCreateFunction: class cannot be nil"},
        {Row<3>(), Cls(Rtl::TStringList::StaticClass()),
         "TStringDictionaryCreateFunction: class is \"TStringList\" instead of subclass of a \"TStringDictionary\""},
        {Row<3>(), Obj(&dict), "TStringDictionaryCreateFunction: could not acquire class"},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        std::vector<TArg> args{c.Self};
        // Has needs its Name argument beside Self, while Create has the Self row alone.
        if (c.Class == Row<0>()) args.push_back(Str(u"a"));
        const IPtr<IValueProvider> call = CallRow(c.Class, args);
        // The call was built outside the lambda, so the raise is shown to come from asking for the
        // value and not from binding.
        EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<bool>(call); })), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
    // A function result naming an object freed since: Self is never read as one.
    CodeEval::TCodeElementServicesArray services{IPtr<IValueProvider>(new TDanglingObject(freed)).Query<ICodeElementServices>(),
                                                Str(u"a").Provider.Query<ICodeElementServices>()};
    // Bound by hand because BindRow takes TArg values, and here Self has to come from a provider
    // of the test's own.
    const IPtr<IValueProvider> call = Row<0>()->CreateBound(nullptr, nullptr, services)->GetValueProvider(false, bxVariant);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<bool>(call); })),
              "TStringDictionaryHasFunction: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
}

// Functions and procedures report an unreadable argument differently: a function answers with a
// status, while a procedure, having no result to carry one, raises. In both cases the body must
// not run.
TEST(UtilClassWrappersKernel, UnreadableArgumentsFailBeforeTheCall)
{
    Utils::TStringDictionary dict;
    // The counter is shared by the tests of this file, so each one that reads it starts it from
    // zero.
    Calls = 0;
    // A function answers eInvalidParameter and calls nothing ...
    EXPECT_EQ(Ask<bool>(CallRow(Row<0>(), {Obj(&dict), Status(sNoValue)})).Status, eInvalidParameter);
    // The text "a" is there, but its status says that the conversion lost data, and that is enough
    // to refuse it.
    EXPECT_EQ(Ask<bool>(CallRow(Row<0>(), {Obj(&dict), Str(u"a", sStringConversionDataLoss)})).Status, eInvalidParameter);
    EXPECT_EQ(Calls, 0);
    // ... and as a statement raises through its base.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EFunctionResultError>(
                  [&] { BindRow(Row<0>(), {Obj(&dict), Status(sNoValue)})->GetProcessItem(false)->Execute(); })),
              "TStringDictionaryHasFunction: invalid function result");
    // A procedure counts Self as position 1; a Word out of range fails its row.
    const struct {
        TArg Name, Flag;
        std::string Message;
    } bad[] = {{Status(sNoValue), I32(1), "TStringDictionaryPutProcedure: invalid value for parameter 2 (Name: string)"},
               {Str(u"a"), I32(65536), "TStringDictionaryPutProcedure: invalid value for parameter 3 (Flag: Word)"},
               {Str(u"a"), I32(-1), "TStringDictionaryPutProcedure: invalid value for parameter 3 (Flag: Word)"}};
    // The Flag row has kind bxInt32, yet 65536 and -1 fail while 65535 passes further down, so the
    // limits are those of a Word and not of the kind that carries it.
    for (const auto& c : bad)
        EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>(
                      [&] { BindRow(Row<2>(), {Obj(&dict), c.Name, c.Flag})->GetProcessItem(false)->Execute(); })),
                  c.Message);
    // None of the three refused calls reached SetValue; the accepted one below brings the count to
    // 1.
    EXPECT_EQ(dict.Count(), 0);
    BindRow(Row<2>(), {Obj(&dict), Str(u"a"), I32(65535)})->GetProcessItem(false)->Execute();
    EXPECT_EQ(dict.Count(), 1);
    // Object arguments: nil passes, another class or a freed object fails.
    auto* gone = new Utils::TStringDictionary();
    delete gone;
    Rtl::TStringList list;
    const struct {
        TArg Other;
        TProviderResult Status;
    } objects[] = {{Obj(nullptr), sOk}, {Obj(&dict), sOk}, {Obj(&list), eInvalidParameter}};
    // The row compares Self with the argument, so nil gives the answer false with sOk. Only the
    // status matters here: a TStringList is refused because the row asks for a TStringDictionary.
    for (const auto& c : objects) EXPECT_EQ(Ask<bool>(CallRow(Row<5>(), {Obj(&dict), c.Other})).Status, c.Status);
    TBoxedValue freedValue;
    // Boxed by hand with serial 0, which reads as a freed object, so that the dead pointer is not
    // passed to SetObject.
    freedValue.VObject = {gone, 0};
    freedValue.VType = bxObject;
    EXPECT_EQ(Ask<bool>(CallRow(Row<5>(), {Obj(&dict), TArg(freedValue)})).Status, eInvalidParameter);
}

// Has depends on what the dictionary holds at the moment of the call, so constant arguments must
// not let the binder fold it. A folded call would have run its body once at most, and Calls could
// not reach 2.
TEST(UtilClassWrappersKernel, ConstantArgumentsStillCallEveryTime)
{
    Utils::TStringDictionary dict;
    dict.SetValue(u"a", u"1", false);
    Calls = 0;
    const IPtr<IValueProvider> call = CallRow(Row<0>(), {Obj(&dict), Str(u"a", sOk, true)}, true);
    EXPECT_EQ(Ask<bool>(call).Value, true);
    EXPECT_EQ(Ask<bool>(call).Value, true);
    EXPECT_EQ(Calls, 2);
}

// Takes the table through the steps a unit goes through: fill the names, register the rows against
// them, then find the members by name and call them through the classes that were registered.
TEST(UtilClassWrappersKernel, RowsRegisterInOrderAndOverloadsGoByRowCount)
{
    IdentReg::TIdentifierRegister reg{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
    // The register needs the type cache before the rows go in, since each row is filed under a
    // type record taken from it.
    reg.SetSTR(&cache);
    TRegInfo info;
    FillNames(info, KernelUnit);
    // KernelMembers has nine rows, so seven names are expected.
    ASSERT_EQ(info.Names.size(), std::size(KernelMembers) - 2);   // a setter and a qualifier make no call
    static constexpr auto classes = BindingClassesOf<KernelUnit, std::size(KernelMembers)>;
    // Starting at name 0, the answer equals the number of names, so every name was used by a row
    // and none is left over.
    EXPECT_EQ(RegisterRows(reg, cache, info, 0, KernelUnit, classes), info.Names.size());
    // Finds the container for Has under the dictionary type, then walks its chain of overloads.
    // The parameter count includes Self: 2 stands for Has(Name) and 3 for Has(Name, Value).
    auto overload = [&](int32_t Count) -> std::string {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        auto* dictType = static_cast<IdentReg::PRegistrationBaseRecord>(cache.GetTStringDictionary(Utils::TStringDictionary::StaticClass()));
        if (!reg.HashedFindDeep(dictType, u"Has", IdentReg::TIdentifierRegister::IdentifierHash(u"Has"), r)) return "none";
        for (auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure; p; p = p->RecNext)
            if (p->RecParameterCount == Count) return U8(p->RecClass->Name());
        return "none";
    };
    EXPECT_EQ(overload(2), "TStringDictionaryHasFunction");
    EXPECT_EQ(overload(3), "TStringDictionaryHasFunction01");
    // The property row and the setter row after it make one property.
    IdentReg::PRegistrationBaseRecord values = nullptr;
    auto* dictType = static_cast<IdentReg::PRegistrationBaseRecord>(cache.GetTStringDictionary(Utils::TStringDictionary::StaticClass()));
    ASSERT_TRUE(reg.HashedFindDeep(dictType, u"Values", IdentReg::TIdentifierRegister::IdentifierHash(u"Values"), values));
    auto* property = IdentReg::As<IdentReg::TPropertyRecord>(values);
    EXPECT_EQ(U8(property->RecGetterClass->Name()), "TStringDictionaryGetValuesFunction");
    ASSERT_NE(property->RecSetterClass, nullptr);
    EXPECT_EQ(U8(property->RecSetterClass->Name()), "TStringDictionarySetValuesProcedure");
    Utils::TStringDictionary dict;
    // Called through the registered classes and not through Row, which shows that the property
    // carries the right pair. The setter takes the index first and the new value last.
    BindRow(property->RecSetterClass, {Obj(&dict), Str(u"k"), Str(u"v")})->GetProcessItem(false)->Execute();
    EXPECT_EQ(U8(Ask<UnicodeString>(CallRow(property->RecGetterClass, {Obj(&dict), Str(u"k")})).Value), "v");
}

// The status is still sOk, so a caller learns of the death only from the boxed value itself.
TEST(UtilClassWrappersKernel, AResultThatDiedIsBoxedAsFreed)
{
    // The member deletes this object during the call, so the test must not delete it again.
    auto* doomed = new Rtl::TObject();
    const IPtr<IValueProvider> call = CallRow(Row<4>(), {Obj(doomed)});
    TBoxedValueGuard v;
    ASSERT_EQ(call->GetValue(v.Value), sOk);
    EXPECT_EQ(v.Value.VType, bxObject);
    EXPECT_EQ(v.Value.VObject.Serial, 0u);   // every later use reads it as freed
    EXPECT_FALSE(BoxedObjectIsAlive(v.Value));
}

// ---- the members as scripts use them -----------------------------------------------------------

namespace {

// The variables may be read holding a value or holding none; output variables start out without
// one.
const TProviderResults AnyStatus{sOk, sNoValue};

// Gives the scripts eight variables whose storage the tests own. A test writes a cache directly,
// runs an expression that names the variable, and reads the outputs back from the same caches.
struct UtilClassWrappers : ::testing::Test {
    TLibrary L;
    TResultCache Caches[8]{};
    // The aliases, the type records and the names in the constructor share one order, 0 for O up
    // to 7 for S. A change to one list must be made in all three, or a variable gets another one's
    // type.
    TResultCache &O = Caches[0], &I = Caches[1], &PF = Caches[2], &G = Caches[3], &Obj = Caches[4], &Id = Caches[5],
                 &FN = Caches[6], &S = Caches[7];
    // The register is given the address of a slot, not of the cache, so the slots have to live as
    // long as the code compiled against them.
    PResultCache Slots[8];
    IPtr<TestSupport::TFakePersistFile> Fake{new TestSupport::TFakePersistFile()};

    UtilClassWrappers()
    {
        auto& types = L.Cache;
        auto type = [](void* T) { return static_cast<IdentReg::PRegistrationBaseRecord>(T); };
        // The results are dropped; the calls are made for their effect on the cache, as the tests
        // name both classes in expressions.
        types.GetTStringDictionary(Utils::TStringDictionary::StaticClass());
        types.GetTStrings(Rtl::TStrings::StaticClass());
        IdentReg::PRegistrationBaseRecord typeIDs[] = {
            type(types.GetTObject(Rtl::TObject::StaticClass())),
            type(types.GetIInterface(&IdentReg::TypeInfoIInterface)),
            type(types.GetIPersistFile(&IdentReg::TypeInfoIPersistFile)),
            L.Register.STR()->GetBaseTypeType(bxGUID),
            type(types.GetIInterface(&IdentReg::TypeInfoIInterface)),
            L.Register.STR()->GetBaseTypeType(bxGUID),
            L.Register.STR()->GetBaseTypeType(bxUnicodeString),
            L.Register.STR()->GetBaseTypeType(bxUnicodeString)};
        const char16_t* names[] = {u"O", u"I", u"PF", u"G", u"Obj", u"Id", u"FN", u"S"};
        for (size_t k = 0; k < 8; ++k) {
            Slots[k] = &Caches[k];
            L.Register.AddLocal(names[k], &Slots[k], typeIDs[k], AnyStatus);
        }
        SetInterface(I.RecValue, IPtr<Rtl::IInterface>(static_cast<Rtl::IPersistFile*>(Fake.get())));
        I.RecValueStatus = sOk;
        SetInterface(PF.RecValue, IPtr<Rtl::IInterface>(static_cast<Rtl::IPersistFile*>(Fake.get())));
        PF.RecValueStatus = sOk;
    }
    ~UtilClassWrappers() override
    {
        // Releases the interface references and strings that the variables still hold at the end
        // of a test.
        for (auto& c : Caches) ClearResultCache(c);
    }

    // Clears first, so that an earlier interface or string is released before it is overwritten. V
    // then belongs to the variable: callers do not clear it themselves.
    static void Put(TResultCache& C, TBoxedValue V)
    {
        ClearResultCache(C);
        C.RecValue = V;
        C.RecValueStatus = sOk;
    }
    // The object does not become the variable's property. Several tests put stack objects here,
    // and replacing or clearing the value leaves them alone.
    void PutObject(TResultCache& C, Rtl::TObject* X)
    {
        TBoxedValue v;
        SetObject(v, X);
        Put(C, v);
    }
    // Compiled without folding and asked for as a variant, so the kind of the result is the one
    // the member gives.
    IPtr<IValueProvider> Expr(const UnicodeString& Text)
    {
        return L.Register.GetEvaluatedCode(Text, CodeEval::grExpression, CodeEval::esGetValue)->GetValueProvider(false, bxVariant);
    }
    // Compiles a statement and executes it at once, which is the way to reach procedures such as
    // Free.
    void Run(const UnicodeString& Text)
    {
        L.Register.GetEvaluatedCode(Text, CodeEval::grStatement, CodeEval::esExecute)->GetProcessItem(false)->Execute();
    }
    // Compiles anew on each call and asks once, so a member with side effects runs once per Eval.
    template <class T>
    TAnswer<T> Eval(const UnicodeString& Text)
    {
        return Ask<T>(Expr(Text));
    }
    // The binding class registered for a member of TObject taking Count rows.
    CodeEval::TAbstractFunctionClass TObjectMember(UnicodeStringView Name, int32_t Count)
    {
        auto* q = static_cast<IdentReg::PRegistrationBaseRecord>(L.Cache.GetTObject(Rtl::TObject::StaticClass()));
        IdentReg::PRegistrationBaseRecord r = nullptr;
        if (L.Register.HashedFindDeep(q, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r))
            for (auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure; p; p = p->RecNext)
                if (p->RecParameterCount == Count) return p->RecClass;
        // The failure is recorded but the test goes on, so a caller has to check for null before
        // using the class.
        ADD_FAILURE() << U8(Name) << " is not registered";
        return nullptr;
    }
};

}  // namespace

// The HRESULT is the function's value and not its status: a refused interface is still an answer
// with sOk, and the output is written as a nil interface.
TEST_F(UtilClassWrappers, QueryInterfaceAnswersTheHResultAndWritesItsOutput)
{
    TBoxedValue g;
    SetGUID(g, Rtl::IStream::IID);
    Put(G, g);
    auto r = Eval<int32_t>(u"I.QueryInterface(G, Obj)");
    EXPECT_EQ(r.Status, sOk);
    EXPECT_EQ(r.Value, Rtl::E_NOINTERFACE);
    EXPECT_EQ(Obj.RecValueStatus, sOk);
    EXPECT_EQ(Obj.RecValue.VType, bxInterface);
    EXPECT_EQ(Obj.RecValue.VInterface, nullptr);

    SetGUID(g, Rtl::IPersistFile::IID);
    Put(G, g);
    EXPECT_EQ(Eval<int32_t>(u"I.QueryInterface(G, Obj)").Value, Rtl::S_OK);
    ASSERT_NE(Obj.RecValue.VInterface, nullptr);
    EXPECT_EQ(Fake->RefCount(), 4);   // the fixture's pointer, I, PF, Obj
    ClearResultCache(Obj);
    EXPECT_EQ(Fake->RefCount(), 3);

    // The GUID as text fails the argument: nothing is written.
    PutObject(Obj, nullptr);
    TBoxedValue text;
    SetUnicodeString(text, Rtl::IPersistFile::IID.ToString());
    Put(S, text);
    EXPECT_EQ(Eval<int32_t>(u"I.QueryInterface(S, Obj)").Status, eInvalidParameter);
    // Obj was set to a nil object beforehand; a written output would have turned its kind into
    // bxInterface, as it did above.
    EXPECT_EQ(Obj.RecValue.VType, bxObject);
}

TEST_F(UtilClassWrappers, PersistenceMembersCallTheObjectAsItsInterface)
{
    EXPECT_EQ(Eval<int32_t>(u"PF.GetClassID(Id)").Value, Rtl::S_OK);   // a parent's member on a descendant's value
    EXPECT_EQ(Id.RecValueStatus, sOk);
    EXPECT_EQ(Id.RecValue.VGUID, Fake->ClassID);

    Fake->Answer = Rtl::E_FAIL;
    EXPECT_EQ(Eval<int32_t>(u"PF.IsDirty").Value, Rtl::E_FAIL);   // a failure code is the answer, with sOk
    Fake->Answer = Rtl::S_OK;
    Eval<int32_t>(u"PF.Load('a.lnk', 18)");
    Eval<int32_t>(u"PF.Save('', True)");
    Eval<int32_t>(u"PF.Save('b', False)");
    Eval<int32_t>(u"PF.SaveCompleted('c')");
    // Number is the mode for Load and the Boolean for Save, where True arrives as -1 and False as
    // 0.
    const struct {
        const char* Member;
        const char16_t* Name;
        int32_t Number;
    } expected[] = {{"Load", u"a.lnk", 18}, {"Save", u"", -1}, {"Save", u"b", 0}, {"SaveCompleted", u"c", 0}};
    // GetClassID and IsDirty were recorded first, so the four calls listed above start at index 2.
    ASSERT_EQ(Fake->Calls.size(), 6u);
    for (size_t k = 0; k < std::size(expected); ++k) {
        const auto& call = Fake->Calls[k + 2];
        EXPECT_STREQ(call.Member, expected[k].Member);
        EXPECT_EQ(call.FileName, expected[k].Name);
        // An empty script string must arrive as a pointer to empty text and not as null, which the
        // fake can tell apart.
        EXPECT_FALSE(call.FileNameIsNull);
        EXPECT_EQ(call.Number, expected[k].Number);
    }

    EXPECT_EQ(Eval<int32_t>(u"PF.GetCurFile(FN)").Value, Rtl::S_OK);
    EXPECT_EQ(U8(TakeUnicodeString(FN.RecValue)), "/tmp/current.lnk");
    // Reset so that the sOk expected below can only come from the second call; the null file name
    // is then delivered as empty text.
    FN.RecValueStatus = sNoValue;
    Fake->CurFileIsNull = true;
    Eval<int32_t>(u"PF.GetCurFile(FN)");
    EXPECT_EQ(FN.RecValueStatus, sOk);
    EXPECT_EQ(U8(BoxedUnicodeString(FN.RecValue)), "");
}

// PF is declared as IPersistFile, so the expression compiles, but the object in it does not offer
// that interface. This comes to light only at the call, which raises before the output Id is
// touched.
TEST_F(UtilClassWrappers, AnInterfaceWithoutTheMembersInterfaceIsUnusable)
{
    IPtr<Rtl::TInterfacedObject> plain(new Rtl::TInterfacedObject());
    TBoxedValue v;
    SetInterface(v, IPtr<Rtl::IInterface>(static_cast<Rtl::IInterface*>(plain.get())));
    Put(PF, v);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Eval<int32_t>(u"PF.GetClassID(Id)"); })),
              "IPersistGetClassIDFunction: could not acquire instance");
    EXPECT_EQ(Id.RecValueStatus, sNoValue);
}

// A nil variable and one naming a freed object raise different texts, and an object that something
// else keeps alive raises a different exception class altogether.
TEST_F(UtilClassWrappers, FreeFreesWhatTheScriptOwnsAndRefusesTheRest)
{
    PutObject(O, nullptr);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Run(u"O.Free"); })),
              "TObjectFreeProcedure: instance is not assigned");

    PutObject(O, new Utils::TStringDictionary());
    Run(u"O.Free");
    // O still names the object after the first Free, so the second has to recognise it as dead
    // instead of deleting it twice.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Run(u"O.Free"); })),
              "TObjectFreeProcedure: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");

    Rtl::TStringList host;
    Rtl::AddHostObject(&host);
    Rtl::TStringList held;
    Rtl::TObjectHold hold(&held);
    IPtr<Rtl::TInterfacedObject> counted(new Rtl::TInterfacedObject());
    // Three reasons to refuse: the host registered the object, a hold is on it, or it is reference
    // counted. The first two live on the stack, so a Free that went through would be fatal.
    for (Rtl::TObject* refused : {static_cast<Rtl::TObject*>(&host), static_cast<Rtl::TObject*>(&held),
                                  static_cast<Rtl::TObject*>(counted.get())}) {
        PutObject(O, refused);
        EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidOperation>([&] { Run(u"O.Free"); })),
                  "TObjectFreeProcedure: object of class " + U8(refused->ClassName()) +
                      " is not owned by the script and cannot be freed");
        EXPECT_TRUE(Rtl::TObject::IsAlive(refused));
    }
    // The list is a local, so its entry among the host objects has to go before the list does.
    Rtl::RemoveHostObject(&host);
}

// A bare TObject would pass the status check, so the cast and the SetValue show that the whole
// derived class was constructed.
TEST_F(UtilClassWrappers, CreateBuildsThroughTheGivenClassesOwnConstructor)
{
    auto created = Eval<Rtl::TObject*>(u"TStringDictionary.Create");
    ASSERT_EQ(created.Status, sOk);
    auto* dict = Rtl::ObjectAs<Utils::TStringDictionary>(created.Value);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->Count(), 0);
    dict->SetValue(u"k", u"v", false);   // a complete dictionary
    EXPECT_EQ(dict->Count(), 1);
    // The script made this object and may therefore free it, so the test has no delete of its own
    // for it.
    PutObject(O, dict);
    Run(u"O.Free");
    EXPECT_FALSE(Rtl::TObject::IsAlive(dict));

    auto plain = Eval<Rtl::TObject*>(u"TObject.Create");
    ASSERT_EQ(plain.Status, sOk);
    EXPECT_EQ(plain.Value->ClassType(), Rtl::TObject::StaticClass());
    delete plain.Value;

    // Taken before the attempt, so that an equal count afterwards shows that the refused Create
    // left no object behind.
    const size_t live = Rtl::TObject::LiveCount();
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Eval<Rtl::TObject*>(u"TStrings.Create"); })),
              "TObjectCreateFunction: class \"TStrings\" cannot be made");   // abstract: nothing is built
    EXPECT_EQ(Rtl::TObject::LiveCount(), live);
}

// The same members are asked through an instance and through a class reference, and have to agree
// whichever way Self is given.
TEST_F(UtilClassWrappers, ClassFactsOfAnObjectAndOfItsClassAgree)
{
    Utils::TStringDictionary dict;
    PutObject(O, &dict);
    const struct {
        const char16_t* Expression;
        const char* Text;
    } texts[] = {
        {u"O.ClassName", "TStringDictionary"},
        {u"TStringDictionary.ClassName", "TStringDictionary"},
        {u"O.ClassType.ClassName", "TStringDictionary"},
        {u"O.UnitName", "Utils"},
        {u"TStringDictionary.QualifiedClassName", "Utils.TStringDictionary"},
        {u"TStrings.UnitScope", "System.Classes"},
        {u"TObject.QualifiedClassName", "System.TObject"},
        {u"O.ToString", "TStringDictionary"},
    };
    for (const auto& c : texts) EXPECT_EQ(U8(Eval<UnicodeString>(c.Expression).Value), c.Text) << U8(c.Expression);
    const struct {
        const char16_t* Expression;
        TProviderResult Status;
        bool Value;
    } facts[] = {
        {u"O.ClassNameIs('tstringdictionary')", sOk, true},
        {u"TStringDictionary.InheritsFrom(TObject)", sOk, true},
        {u"TObject.InheritsFrom(TStringDictionary)", sOk, false},
        {u"TObject.InheritsFrom(O)", eInvalidParameter, false},   // an object is no class
        {u"O.Equals(O)", sOk, true},
        {u"TObject.InstanceSize > 0", sOk, true},
    };
    for (const auto& c : facts) {
        auto a = Eval<bool>(c.Expression);
        EXPECT_EQ(a.Status, c.Status) << U8(c.Expression);
        // A refused call delivers no value, so there is nothing to compare for it.
        if (a.Status == sOk) {
            EXPECT_EQ(a.Value, c.Value) << U8(c.Expression);
        }
    }
    // InheritsFrom(nil) answers what the class answers.
    const auto inheritsFrom = TObjectMember(u"InheritsFrom", 2);
    ASSERT_NE(inheritsFrom, nullptr);
    // Bound directly, to pass a nil class that is typed as a class; it is a valid argument and
    // answers false, unlike the object refused above.
    const auto nilClass = Ask<bool>(CallRow(inheritsFrom, {Cls(Rtl::TObject::StaticClass()), Cls(nullptr)}));
    EXPECT_EQ(nilClass.Status, sOk);
    EXPECT_FALSE(nilClass.Value);
    // TObject is the root, so it answers a nil class with sOk and not a failure.
    auto parent = Eval<Rtl::TClass>(u"TObject.ClassParent");
    EXPECT_EQ(parent.Status, sOk);
    EXPECT_EQ(parent.Value, nullptr);
    // The hash is the low 32 bits of the object's serial read as a signed number, so a serial of
    // 2147483649 would give -2147483647.
    EXPECT_EQ(Eval<int32_t>(u"O.GetHashCode").Value, static_cast<int32_t>(static_cast<uint32_t>(dict.Serial())));
    EXPECT_EQ(Eval<int32_t>(u"TStringDictionary.InstanceSize").Value, static_cast<int32_t>(sizeof(Utils::TStringDictionary)));
}

// Names are matched to rows by position, so the test pins the first or last name of the groups. A
// member added to one group shifts every later index and the total.
TEST(UtilClassWrappersRegistration, TheNamesRecordHoldsOneNamePerCallInOrder)
{
    CodeUnits::UtilClassWrappers::TRegInfo info;
    CodeUnits::FillUtilClassWrappersRegInfo(info);
    // The indexes run from 0 to 248; the last group, for instance, takes 238 to 248, which is
    // eleven names.
    ASSERT_EQ(info.Names.size(), 249u);
    EXPECT_EQ(U8(info.Names[0]), "QueryInterface");
    EXPECT_EQ(U8(info.Names[7]), "Create");
    EXPECT_EQ(U8(info.Names[21]), "ToString");
    EXPECT_EQ(U8(info.Names[22]), "Seek");       // the streams and encodings follow TObject
    EXPECT_EQ(U8(info.Names[55]), "Encoding");
    EXPECT_EQ(U8(info.Names[56]), "Add");        // then the string lists
    EXPECT_EQ(U8(info.Names[98]), "CaseSensitive");
    EXPECT_EQ(U8(info.Names[99]), "Create");     // then the bit set, the interface list
    EXPECT_EQ(U8(info.Names[103]), "Create");
    EXPECT_EQ(U8(info.Names[119]), "SectionExists");   // and the INI files
    EXPECT_EQ(U8(info.Names[144]), "Create");    // TCustomIniFile's constructor comes last
    EXPECT_EQ(U8(info.Names[152]), "Create");
    EXPECT_EQ(U8(info.Names[153]), "Create");    // the adapter, ..., EOSError
    EXPECT_EQ(U8(info.Names[161]), "ErrorCode");
    EXPECT_EQ(U8(info.Names[162]), "Add");       // the lists, object lists, stacks and queues
    EXPECT_EQ(U8(info.Names[208]), "Peek");
    EXPECT_EQ(U8(info.Names[209]), "Assign");    // persistent objects, collections, components
    EXPECT_EQ(U8(info.Names[237]), "Tag");
    EXPECT_EQ(U8(info.Names[238]), "SetValue");  // the dictionary and the column manager
    EXPECT_EQ(U8(info.Names[248]), "Create");
}
