// Folding, constants, locals, assignments, arrays and type tests.
#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/ProviderFakes.h"
#include "CodeEval/ValueProviderClasses.h"
#include "support/Raised.h"

using namespace CodeEval;
using namespace fakes;

namespace {

// Checks how value providers fold into constants, refuse unfit values, follow a variable and its
// assignments, build arrays and answer is and as. Most tests wrap a boxed value in a fake
// provider, hand it to the provider or step under test, and compare the status and the text given
// by Ask. Locals and assignments meet in a shared result cache, which both reach through the
// address of a pointer to it, so the cache must outlive them. Boxed strings and interfaces are
// released by the tests that make them, and several tests count calls or live objects.
TBoxedValue I32(int32_t x) { TBoxedValue v; SetInt32(v, x); return v; }
// The result holds a string that the caller must release, with ClearBoxedValue or by handing the
// value to FakeTake.
TBoxedValue US(const char16_t* x) { TBoxedValue v; SetUnicodeString(v, x); return v; }

// Runs f, which must raise an exception of class E, and returns its message as UTF-8. The last
// cause is emptied first, so a test that reads it afterwards cannot see one left by an earlier
// raise.
template <class E>
std::string RaisedMessage(const std::function<void()>& f)
{
    TestSupport::LastCause().clear();
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        // This check is not fatal, so with a wrong class the message is still returned and
        // compared by the caller.
        EXPECT_NE(e.As<E>(), nullptr) << "raised another class";
        return e.AsException() ? Rtl::ToUtf8(TestSupport::NoteMessage(*e.AsException())) : std::string("?");
    }
    // ADD_FAILURE is used because the fatal FAIL can only stand in a function returning void.
    ADD_FAILURE() << "nothing raised";
    return {};
}

// ---- folding --------------------------------------------------------------------------------

TEST(Folding, ConstantValueBecomesTypedConstant)
{
    // The third argument makes the fake report itself constant, which folding requires besides the
    // optimise flag.
    auto p = Fake(I32(7), sOk, true);
    auto folded = static_cast<TBaseValueProvider*>(p.get())->GetValueProvider(true, bxInt32);
    ASSERT_NE(folded.get(), p.get());
    // The interface pointer needs a dynamic_cast to reach the object side, where the class name
    // can be asked.
    auto* obj = dynamic_cast<Rtl::TObject*>(folded.get());
    EXPECT_EQ(obj->ClassName(), u"TInt32ConstValueProvider");
    EXPECT_TRUE(folded->IsConstant());
    // The constant holds an Int32 but is asked for an Int64, so its typed requests must still
    // convert after folding.
    int64_t v = 0;
    EXPECT_EQ(folded->GetValue(v), sOk);
    EXPECT_EQ(v, 7);
    // Without optimisation, or when not constant, nothing is folded.
    EXPECT_EQ(static_cast<TBaseValueProvider*>(p.get())->GetValueProvider(false, bxInt32).get(), p.get());
    auto q = Fake(I32(7), sOk, false);
    EXPECT_EQ(static_cast<TBaseValueProvider*>(q.get())->GetValueProvider(true, bxInt32).get(), q.get());
}

TEST(Folding, RaisingExpressionStaysUnfolded)
{
    // The fake is constant, so folding does evaluate it and meets the division by zero. The
    // exception must not escape: the same provider comes back, and raises again when it is asked
    // later.
    auto p = Fake(I32(7), sOk, true);
    static_cast<TFakeProvider*>(p.get())->Raises = true;
    auto folded = TBaseValueProvider::EvaluateToConstant(p, bxInt32);
    EXPECT_EQ(folded.get(), p.get());
}

TEST(Folding, FailingStatusFoldsIntoConstantAnsweringIt)
{
    // Neither status delivers a value, so there is no typed constant to build. The folded provider
    // repeats the status for every kind of request instead, including objects, interfaces and
    // classes.
    for (TProviderResult s : {eprConvertError, sNoValue}) {
        auto p = Fake(TBoxedValue(), s, true);
        auto folded = TBaseValueProvider::EvaluateToConstant(p, bxInt32);
        EXPECT_EQ(dynamic_cast<Rtl::TObject*>(folded.get())->ClassName(), u"TBoxedValueConstValueProvider");
        for (Req r : {Req::Bool, Req::I32, Req::Ext, Req::UStr, Req::Obj, Req::Intf, Req::ClassInst})
            EXPECT_EQ(Ask(*folded, r).Status, s) << int(r);
        TBoxedValue v;
        EXPECT_EQ(folded->GetValue(v), s);
        // The count stays at 1 after all the requests above, because the constant answers them
        // without going back to the source.
        EXPECT_EQ(static_cast<TFakeProvider*>(p.get())->Calls, 1);   // evaluated once
    }
}

TEST(Folding, DataLossFoldsWithItsValue)
{
    // Data loss is a status that still delivers a value, so both have to survive folding: the text
    // "x" and the warning status.
    auto p = FakeTake(US(u"x"), sStringConversionDataLoss, true);
    auto folded = TBaseValueProvider::EvaluateToConstant(p, bxUnicodeString);
    UnicodeString s;
    EXPECT_EQ(folded->GetValue(s), sStringConversionDataLoss);
    EXPECT_EQ(s, u"x");
}

// A minimal operator for the folding tests. It asks the left operand first and returns the first
// status other than sOk, so the right operand is not evaluated after a left failure. Only the
// boxed request is overridden; the using declaration keeps the other overloads visible.
class TPlus : public TBinaryOperator {
public:
    using TBinaryOperator::TBinaryOperator;
    using TBinaryOperator::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override
    {
        int32_t a = 0, b = 0;
        TProviderResult s = Left().GetValue(a);
        if (s != sOk) return s;
        if ((s = Right().GetValue(b)) != sOk) return s;
        SetInt32(Value, a + b);
        return sOk;
    }
};

TEST(Folding, OperatorFoldsOnlyOverConstants)
{
    TResultCache cache;
    SetInt32(cache.RecValue, 1);
    cache.RecValueStatus = sOk;
    // The local provider takes the address of this pointer, so both pc and cache have to stay in
    // place while the provider is in use.
    TResultCache* pc = &cache;
    auto local = Rtl::IPtr<IValueProvider>(new TLocalValueProvider(&pc, bxInt32));
    auto two = Fake(I32(2), sOk, true);
    // TPlus adds without looking at the operator type, so any value will do for the constructor.
    const auto op = static_cast<TOperatorType>(0);

    auto* mixed = new TPlus(op, two, local);
    // The returned interface pointer keeps the operator alive; the raw pointer beside it is valid
    // only as long as that.
    auto mixedP = mixed->AsValueProvider();
    EXPECT_FALSE(mixed->IsConstant());
    EXPECT_EQ(mixed->GetValueProvider(true, bxInt32).get(), mixedP.get());

    auto* reversed = new TPlus(op, local, two);
    auto reversedP = reversed->AsValueProvider();
    // The count is read first because the operator above has already asked this same fake, so only
    // the change matters.
    const int asked = static_cast<TFakeProvider*>(two.get())->ConstantAsked;
    EXPECT_FALSE(reversed->IsConstant());
    // An unchanged count shows that a left operand that is not constant settles the question
    // alone.
    EXPECT_EQ(static_cast<TFakeProvider*>(two.get())->ConstantAsked, asked);   // right not asked

    // With two constant operands the operator is evaluated and replaced: 2 + 3 folds into a
    // constant answering 5.
    auto* constant = new TPlus(op, two, Fake(I32(3), sOk, true));
    auto constantP = constant->AsValueProvider();
    auto folded = constant->GetValueProvider(true, bxInt32);
    EXPECT_NE(folded.get(), constantP.get());
    int32_t v = 0;
    EXPECT_EQ(folded->GetValue(v), sOk);
    EXPECT_EQ(v, 5);
}

// ---- constants ------------------------------------------------------------------------------

TEST(Constants, FillingRefusesWhatTheyCannotHold)
{
    EXPECT_EQ(RaisedMessage<EConstantInit>([] {
                  // The interface pointer owns the new constant, so it is released even though the
                  // next call leaves the lambda by an exception.
                  Rtl::IPtr<IValueProvider> keep(new TUInt32ConstValueProvider());
                  TBoxedValue v = I32(-1);
                  static_cast<TUInt32ConstValueProvider*>(keep.get())->SetValueAsBoxedValue(v);
              }),
              "TUInt32ConstValueProvider: error SetValueAsBoxedValue");

    // Each row owns nothing itself: the constant is taken over by the loop below, and the strings
    // are cleared after it.
    struct Case {
        TConstantValueProvider* Constant;
        TBoxedValue Value;
        bool Accepted;
        Req Request;
        const char16_t* Text;   // what the constant answers afterwards
    };
    // One string is too long for a character, one has no ANSI form, and one maps to the single
    // ANSI byte 0x80.
    TBoxedValue ab = US(u"ab"), cjk = US(u"\u4E2D"), euro = US(u"\u20AC");
    TBoxedValue ansiEuro;
    SetAnsiString(ansiEuro, "\x80");
    TBoxedValue big;
    // 2147483648 is one more than an Int32 can hold, and 2147483647 below is the largest that
    // fits, so the two rows pin the exact limit.
    SetUInt64(big, 2147483648u);
    TBoxedValue fits;
    SetUInt64(fits, 2147483647u);
    // A refused value must leave the constant as it was built: 'k' still answers #107 and the
    // Int32 still answers 1. An accepted one replaces it, so the euro sign gives #128.
    Case cases[] = {
        {new TAnsiCharConstValueProvider('k'), ab, false, Req::AChar, u"#107"},
        {new TAnsiCharConstValueProvider('k'), cjk, false, Req::AChar, u"#107"},
        {new TAnsiCharConstValueProvider('k'), euro, true, Req::AChar, u"#128"},
        {new TWideCharConstValueProvider(u'k'), ansiEuro, true, Req::WChar, u"\u20AC"},
        {new TInt32ConstValueProvider(1), big, false, Req::I32, u"1"},
        {new TInt32ConstValueProvider(1), fits, true, Req::I32, u"2147483647"},
        {new TUInt64ConstValueProvider(1), I32(-1), false, Req::U64, u"1"},
        {new TUnicodeStringConstValueProvider(u"s"), I32(3), false, Req::UStr, u"s"},
        {new TGUIDConstValueProvider(), I32(3), true /* ignored without a raise */, Req::UStr, u"-"},
    };
    for (Case& c : cases) {
        Rtl::IPtr<IValueProvider> keep(c.Constant);
        bool raised = false;
        try {
            c.Constant->SetValueAsBoxedValue(c.Value);
        } catch (const Rtl::ERaise& e) {
            raised = e.As<EConstantInit>() != nullptr;
        }
        EXPECT_EQ(!raised, c.Accepted) << Rtl::ToUtf8(c.Constant->ClassName());
        // The answer is checked after refusals too, which catches a constant that is partly
        // overwritten before it raises.
        EXPECT_EQ(Ask(*keep, c.Request).Text, c.Text) << Rtl::ToUtf8(c.Constant->ClassName());
    }
    for (TBoxedValue* v : {&ab, &cjk, &euro, &ansiEuro}) ClearBoxedValue(*v);
}

TEST(Constants, ClassAndObjectConstantsAnswerTheClassRequest)
{
    TDog dog;
    Rtl::IPtr<IValueProvider> obj(new TObjectConstValueProvider(&dog));
    // An object answers a class request only when instances are allowed, and then with its own
    // class. A class constant answers in both cases.
    EXPECT_EQ(Ask(*obj, Req::ClassNoInst).Status, eprConvertError);
    EXPECT_EQ(Ask(*obj, Req::ClassInst).Text, u"TDog");
    Rtl::IPtr<IValueProvider> cls(new TClassConstValueProvider(TDog::StaticClass()));
    EXPECT_EQ(Ask(*cls, Req::ClassNoInst).Text, u"TDog");
    EXPECT_EQ(Ask(*cls, Req::ClassInst).Text, u"TDog");
    EXPECT_EQ(cls->GetVType(), bxClass);
}

TEST(Constants, StringConstantSharesItsTextWithBoxedAnswers)
{
    Rtl::IPtr<IValueProvider> p(new TUnicodeStringConstValueProvider(u"shared text"));
    TBoxedValue a, b;
    ASSERT_EQ(p->GetValue(a), sOk);
    ASSERT_EQ(p->GetValue(b), sOk);
    // The fields themselves are compared, not the texts, so two separate copies of the same text
    // would fail here.
    EXPECT_EQ(a.VUnicodeString, b.VUnicodeString);
    // Releasing one answer must not free the string the other still holds, which is why b is read
    // afterwards.
    ClearBoxedValue(a);
    EXPECT_EQ(BoxedUnicodeString(b), u"shared text");
    ClearBoxedValue(b);
    UnicodeString s;
    EXPECT_EQ(p->GetValue(s), sOk);
    EXPECT_EQ(s, u"shared text");
}

// ---- locals and assignments -----------------------------------------------------------------

struct Variable {
    TResultCache Cache;
    // Providers and steps receive the address of Ptr. A Variable must not be copied, since the
    // copy's Ptr would still point at the first one's Cache.
    TResultCache* Ptr = &Cache;
    ~Variable() { ClearResultCache(Cache); }
};

Rtl::IPtr<IProcessItem> AssignmentStep(Variable& var, Rtl::IPtr<IValueProvider> source, TBoxedValueKind kind,
                                       TProviderResults allowed)
{
    // The source is held as a value provider, but the step wants its services interface; the
    // shared base class leads from one to the other. Sources passed here must therefore derive
    // from TBaseValueProvider.
    auto* src = static_cast<TBaseValueProvider*>(source.get());
    // The step refers to var and must not be executed after it is gone. The statuses in allowed
    // are those it may store; others raise.
    Rtl::IPtr<ICodeElementServices> es(new TVariableAssignmentProcessItemObject(&var.Ptr, Rtl::IPtr<ICodeElementServices>(src), kind, allowed));
    return es->GetProcessItem(true);
}

TEST(Locals, ProviderSeesLaterAssignment)
{
    Variable var;
    Rtl::IPtr<IValueProvider> local(new TLocalValueProvider(&var.Ptr, bxInt32));
    // Nothing has been assigned yet, so the same status answers every kind, with no default value
    // and no conversion error.
    for (Req r : {Req::I32, Req::UStr, Req::Obj, Req::Bool}) EXPECT_EQ(Ask(*local, r).Status, sNoValue);
    AssignmentStep(var, Fake(I32(7)), bxInt32, {sOk})->Execute();
    // The provider was made before the assignment and still sees 7, so it reads the cache on each
    // request and must not keep a value of its own.
    EXPECT_EQ(Ask(*local, Req::I32).Text, u"7");
    EXPECT_EQ(Ask(*local, Req::Ext).Text, u"7");
    EXPECT_EQ(var.Cache.RecValue.VType, bxInt32);
    EXPECT_EQ(static_cast<TLocalValueProvider*>(static_cast<TBaseValueProvider*>(local.get()))->GetVariable(), &var.Ptr);
}

TEST(Assignments, DisallowedStatusRaisesAndLeavesTheVariable)
{
    Variable var;
    AssignmentStep(var, Fake(I32(3)), bxInt32, {sOk})->Execute();
    // The variable already holds 3. The source gives no value and the step allows only sOk, so it
    // must raise before touching the cache.
    auto step = AssignmentStep(var, Fake(TBoxedValue(), sNoValue), bxInt32, {sOk});
    EXPECT_EQ(RaisedMessage<EInvalidAssignment>([&] { step->Execute(); }), "Could not retrieve a valid value");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the expression gives none");
    EXPECT_EQ(var.Cache.RecValueStatus, sOk);
    EXPECT_EQ(var.Cache.RecValue.VInt32, 3);
    // A delivered value of a disallowed status is released, not leaked.
    auto lossy = AssignmentStep(var, FakeTake(US(u"lossy"), sStringConversionDataLoss), bxUnicodeString, {sOk});
    EXPECT_THROW(lossy->Execute(), Rtl::ERaise);

    // Once sNoValue is allowed, the same kind of source is stored instead of raising, and it
    // replaces the earlier sOk.
    AssignmentStep(var, Fake(TBoxedValue(), sNoValue), bxInt32, {sOk, sNoValue})->Execute();
    EXPECT_EQ(var.Cache.RecValueStatus, sNoValue);
}

TEST(Assignments, EachStepStoresItsKind)
{
    TDog dog;
    TBoxedValue a;
    SetAnsiChar(a, 'a');
    TBoxedValue d;
    SetObject(d, &dog);
    TBoxedValue e;
    SetExtended(e, 2.5);
    struct Case {
        TBoxedValue Source;
        TProviderResult Status;
        TBoxedValueKind VariableKind;
        TBoxedValueKind Stored;
        TProviderResult StoredStatus;
        const char16_t* Text;
    };
    // The stored kind follows the variable, not the source: Int32 5 becomes a currency printing
    // 5.0000. Character variables store strings, and a variant keeps the kind it is given. A data
    // loss status is stored beside its value.
    Case cases[] = {
        {a, sOk, bxAnsiChar, bxAnsiString, sOk, u"a"},
        {US(u"w"), sOk, bxWideChar, bxUnicodeString, sOk, u"w"},
        {I32(5), sOk, bxExtended, bxExtended, sOk, u"5"},
        {I32(5), sOk, bxCurrency, bxCurrency, sOk, u"5.0000"},
        {I32(5), sOk, bxUInt64, bxUInt64, sOk, u"5"},
        {e, sOk, bxVariant, bxExtended, sOk, u"2.5"},
        {US(u"x"), sStringConversionDataLoss, bxVariant, bxUnicodeString, sStringConversionDataLoss, u"x"},
        {US(u"x"), sStringConversionDataLoss, bxUnicodeString, bxUnicodeString, sStringConversionDataLoss, u"x"},
        {a, sOk, bxAnsiString, bxAnsiString, sOk, u"a"},
        {d, sOk, bxObject, bxObject, sOk, u"TDog"},
    };
    for (Case& c : cases) {
        Variable var;
        // Data loss is allowed for every row, so the rows using it reach the cache rather than
        // raising.
        AssignmentStep(var, Fake(c.Source, c.Status), c.VariableKind, {sOk, sStringConversionDataLoss})->Execute();
        EXPECT_EQ(var.Cache.RecValueStatus, c.StoredStatus) << BoxedValueTypeToName(c.VariableKind).size();
        EXPECT_EQ(var.Cache.RecValue.VType, c.Stored) << int(c.VariableKind);
        UnicodeString text = BoxedValueToText(var.Cache.RecValue);
        // The text of an object starts with its class name and goes on after it; only the four
        // letters of TDog are compared.
        if (c.Stored == bxObject) text = text.substr(0, 4);
        EXPECT_EQ(text, c.Text) << int(c.VariableKind);
        // The fake works on its own copy, so the row's value still has to be released here.
        ClearBoxedValue(c.Source);
    }
}

TEST(Assignments, Int32StepAsksAgainAfterInvalidOperation)
{
    // Fails its first Int32 request with eInvalidOperation and answers 11 from the second on, so
    // the call count shows whether the step tried again.
    struct TFlaky : TBaseValueProvider {
        int Calls = 0;
        using TBaseValueProvider::GetValue;
        TProviderResult GetValue(int32_t& v) override
        {
            if (++Calls == 1) return eInvalidOperation;
            v = 11;
            return sOk;
        }
    };
    auto* flaky = new TFlaky;
    Rtl::IPtr<IValueProvider> keep(flaky);
    Variable var;
    // The step class is created directly, so the test does not depend on which step an assignment
    // would choose.
    Rtl::IPtr<IProcessItem>(new TVariableAssignmentProcessItemObject::TInt32Assignment(&var.Ptr, keep, {sOk}))->Execute();
    // Two calls mean one retry: the first answer is dropped and the second, 11, reaches the
    // variable.
    EXPECT_EQ(flaky->Calls, 2);
    EXPECT_EQ(var.Cache.RecValue.VInt32, 11);
}

TEST(Locals, ObjectVariableChecksClassAndLife)
{
    TDog dog;
    TStone stone;
    Variable var;
    Rtl::IPtr<IValueProvider> local(new TLocalObjectValueProvider(&var.Ptr, TAnimal::StaticClass()));
    SetObject(var.Cache.RecValue, &dog);
    // The status is set with the value, since a cache without sOk would answer as unassigned. It
    // stays sOk for the rest of the test, where only the value changes.
    var.Cache.RecValueStatus = sOk;
    EXPECT_EQ(Ask(*local, Req::Obj).Text, u"TDog");
    EXPECT_EQ(Ask(*local, Req::ClassInst).Text, u"TDog");
    EXPECT_EQ(Ask(*local, Req::ClassNoInst).Status, eprConvertError);
    TBoxedValue boxed;
    ASSERT_EQ(local->GetValue(boxed), sOk);
    EXPECT_EQ(boxed.VObject.Instance, &dog);

    // A TStone is not a TAnimal, so the declared class is checked on each request, whatever was
    // written into the cache.
    SetObject(var.Cache.RecValue, &stone);
    EXPECT_EQ(Ask(*local, Req::Obj).Status, eprConvertError);
    EXPECT_EQ(Ask(*local, Req::ClassInst).Status, eprConvertError);

    auto* gone = new TDog;
    // The object is boxed while it is alive and deleted afterwards. The variable then holds a dead
    // instance, which must give a conversion error rather than be used.
    SetObject(var.Cache.RecValue, gone);
    delete gone;
    EXPECT_EQ(Ask(*local, Req::Obj).Status, eprConvertError);

    // nil fits every class and is delivered with sOk, unlike the dead object above.
    SetObject(var.Cache.RecValue, nullptr);
    EXPECT_EQ(Ask(*local, Req::Obj).Text, u"nil");
    SetInt32(var.Cache.RecValue, 1);
    EXPECT_EQ(Ask(*local, Req::Obj).Status, eprConvertError);
}

// ---- arrays ----------------------------------------------------------------------------------

Rtl::IPtr<IValueProvider> ArrayOf(std::initializer_list<Rtl::IPtr<IValueProvider>> elements)
{
    auto* arr = new TArrayObj;
    Rtl::IPtr<ICodeElementServices> es(arr);
    TCodeElementServicesArray list;
    // Each element goes through the shared base class to its services interface, so elements must
    // derive from TBaseValueProvider, as the fakes do.
    for (const auto& e : elements) list.push_back(Rtl::IPtr<ICodeElementServices>(static_cast<TBaseValueProvider*>(e.get())));
    arr->AddElements(list);
    auto p = es->GetValueProvider(true, bxVariant);
    es->Release();
    return p;
}

TEST(Arrays, ElementStatusesDecideTheArray)
{
    {
        // An element without a value does not fail the array: it stays as an empty entry, giving
        // "[1, , a]", and the positions of the others are kept.
        auto p = ArrayOf({Fake(I32(1)), Fake(TBoxedValue(), sNoValue), FakeTake(US(u"a"))});
        TBoxedValueGuard v;
        ASSERT_EQ(p->GetValue(v.Value), sOk);
        EXPECT_EQ(BoxedValueToText(v.Value), u"[1, , a]");
        EXPECT_EQ(BoxedArray(v.Value)[1].VType, bxNoValue);
        EXPECT_FALSE(p->IsConstant());
    }
    {
        // One element with data loss gives the whole array that status, though all the values are
        // delivered.
        auto p = ArrayOf({FakeTake(US(u"x"), sStringConversionDataLoss), Fake(I32(2))});
        TBoxedValueGuard v;
        ASSERT_EQ(p->GetValue(v.Value), sStringConversionDataLoss);
        EXPECT_EQ(BoxedValueToText(v.Value), u"[x, 2]");
    }
    {
        // The live count is taken before the barker exists, so the final comparison does not
        // depend on other tests.
        const int before = TBarker::Live;
        TBoxedValue intf;
        SetInterface(intf, Rtl::IPtr<Rtl::IInterface>(new TBarker));
        auto first = Fake(intf);
        // From here only the fake holds the barker, apart from copies made while the array is
        // built.
        ClearBoxedValue(intf);
        auto p = ArrayOf({first, Fake(TBoxedValue(), eprConvertError), Fake(I32(3))});
        TBoxedValue v;
        EXPECT_EQ(p->GetValue(v), eprConvertError);
        EXPECT_EQ(v.VType, bxNoValue);
        // Both providers are dropped before counting, so a barker still alive could only be held
        // by an array element that was never released.
        first = nullptr;
        p = nullptr;
        EXPECT_EQ(TBarker::Live, before);   // the element built before the error was released
    }
}

// ---- is and as ---------------------------------------------------------------------------------

TEST(TypeTests, IsAndAsOnClasses)
{
    TDog dog;
    TStone stone;
    auto* gone = new TDog;
    TBoxedValue vDog, vStone, vNil, vGone;
    SetObject(vDog, &dog);
    SetObject(vStone, &stone);
    SetObject(vNil, nullptr);
    // The value must be boxed before the object is deleted, so that it refers to an instance that
    // was once valid.
    SetObject(vGone, gone);
    delete gone;
    Rtl::IPtr<ICodeElementServices> animal(new TClassConstValueProvider(TAnimal::StaticClass()));
    struct Case {
        TBoxedValue Value;
        TAnswer Is, As;
    };
    // nil is an instance of no class, so "is" answers False, yet "as" passes it through. A wrong
    // class is merely False for "is" but an error for "as", and a dead object is an error for
    // both.
    const Case cases[] = {
        {vDog, {sOk, u"True"}, {sOk, u"TDog"}},
        {vStone, {sOk, u"False"}, {eprConvertError, u"-"}},
        {vNil, {sOk, u"False"}, {sOk, u"nil"}},
        {vGone, {eprConvertError, u"-"}, {eprConvertError, u"-"}},
    };
    for (const Case& c : cases) {
        auto is = animal->GetObjectIsClassValueProvider(Fake(c.Value));
        auto as = animal->GetObjectAsTypeValueProvider(Fake(c.Value));
        const TAnswer a = Ask(*is, Req::Bool), b = Ask(*as, Req::Obj);
        EXPECT_EQ(a.Status, c.Is.Status);
        EXPECT_EQ(a.Text, c.Is.Text);
        EXPECT_EQ(b.Status, c.As.Status);
        EXPECT_EQ(b.Text, c.As.Text);
    }
    // Only a class serves as the type of is and as.
    Rtl::IPtr<ICodeElementServices> notAType(new TInt32ConstValueProvider(1));
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { notAType->GetObjectIsClassValueProvider(Fake(vDog)); }),
              "TInt32ConstValueProvider: cannot be used as an is type");
}

TEST(TypeTests, AsInterface)
{
    Rtl::IPtr<ICodeElementServices> bark(new TInterfaceReferenceConstValueProvider(IBark::IID));
    Rtl::IPtr<ICodeElementServices> purr(new TInterfaceReferenceConstValueProvider(IPurr::IID));
    {
        auto* barker = new TBarker;
        // This reference keeps the barker alive, because the boxed object below does not own it.
        // The cast picks the path to the interface through IBark.
        Rtl::IPtr<Rtl::IInterface> keep(static_cast<IBark*>(barker));
        TBoxedValue vObj, vIntf, vNil, vInt;
        SetObject(vObj, barker);
        SetInterface(vIntf, keep.get());
        SetObject(vNil, nullptr);
        SetInt32(vInt, 4);
        // Through the object, the interface and the any-kind provider.
        for (const TBoxedValue* v : {&vObj, &vIntf}) {
            // Two sources, each with its kind shown and hidden, make four runs that must all give
            // the same results.
            for (bool anyKind : {false, true}) {
                auto src = anyKind ? Rtl::IPtr<IValueProvider>(new TFakeProvider(*v, sOk)) : Fake(*v);
                if (anyKind) {
                    // Hide the kind so the any-kind provider is chosen.
                    struct TOpaque : TFakeProvider {
                        using TFakeProvider::TFakeProvider;
                        TBoxedValueKind GetVType() override { return bxVariant; }
                    };
                    src = Rtl::IPtr<IValueProvider>(new TOpaque(*v, sOk));
                } else {
                    struct TKinded : TFakeProvider {
                        // Reports the kind of the wrapped value, so that the provider made for
                        // exactly that kind is chosen.
                        TKinded(const TBoxedValue& x) : TFakeProvider(x, sOk), K(x.VType) {}
                        TBoxedValueKind GetVType() override { return K; }
                        TBoxedValueKind K;
                    };
                    src = Rtl::IPtr<IValueProvider>(new TKinded(*v));
                }
                Rtl::IPtr<Rtl::IInterface> got;
                EXPECT_EQ(bark->GetObjectAsTypeValueProvider(src)->GetValue(got), sOk);
                ASSERT_TRUE(got);
                EXPECT_EQ(got.Query<IBark>()->Bark(), 42);
                // TBarker does not implement IPurr, so the same source that has just succeeded
                // must now fail with a conversion error.
                EXPECT_EQ(purr->GetObjectAsTypeValueProvider(src)->GetValue(got), eprConvertError);
            }
        }
        // The variable starts out holding an interface, so the empty result below proves that nil
        // was really written and the old reference dropped.
        Rtl::IPtr<Rtl::IInterface> got(keep);
        EXPECT_EQ(bark->GetObjectAsTypeValueProvider(Fake(vNil))->GetValue(got), sOk);
        EXPECT_FALSE(got);
        EXPECT_EQ(bark->GetObjectAsTypeValueProvider(Fake(vInt))->GetValue(got), eprConvertError);
        ClearBoxedValue(vIntf);
    }
    // The check stands outside the block so that the local references are gone first; a remaining
    // count means a leaked reference.
    EXPECT_EQ(TBarker::Live, 0);
}

// ---- base refusals and texts ---------------------------------------------------------------------

TEST(Bases, RefusedServicesNameTheClass)
{
    Rtl::IPtr<ICodeElementServices> c(new TInt32ConstValueProvider(1));
    // Refusals name the class of the object asked, not the base class that raises them.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { c->GetVariable(); }), "TInt32ConstValueProvider: is not a local");
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { c->GetProcessItem(false); }),
              "TInt32ConstValueProvider: cannot be executed");
    // This provider overrides no typed request, so even its own boolean request ends in
    // ENotImplemented.
    Rtl::IPtr<IValueProvider> bare(new TBooleanValueProvider);
    bool b;
    EXPECT_EQ(RaisedMessage<ENotImplemented>([&] { bare->GetValue(b); }),
              "TBooleanValueProvider: typed method not implemented");
}

TEST(Bases, ValueText)
{
    TBoxedValue arr;
    TBoxedValueArray items(2);
    SetInt32(items[0], 1);
    SetUnicodeString(items[1], u"a");
    SetArray(arr, std::move(items));
    // The temporary fake lives until the end of the full expression, so its raw pointer is valid
    // for this call only and must not be stored.
    EXPECT_EQ(static_cast<TFakeProvider*>(Fake(arr).get())->GetValueText(), u"[1, a]");
    ClearBoxedValue(arr);
    SetArray(arr, TBoxedValueArray());
    EXPECT_EQ(static_cast<TFakeProvider*>(Fake(arr).get())->GetValueText(), u"[]");
    TBoxedValue nil;
    SetObject(nil, nullptr);
    EXPECT_EQ(static_cast<TFakeProvider*>(Fake(nil).get())->GetValueText(), u"nil");
    // Without a delivered value there is nothing to print, and the text falls back to the
    // provider's class name.
    EXPECT_EQ(static_cast<TFakeProvider*>(Fake(TBoxedValue(), eprConvertError).get())->GetValueText(), u"TFakeProvider");
}

}  // namespace
