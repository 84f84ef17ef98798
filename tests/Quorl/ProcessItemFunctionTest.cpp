// Script routines called through their bindings.
#include "CodeEval/Exceptions.h"
#include "Quorl/ProcessItemFunction.h"
#include "RoutineFixtures.h"

using namespace routinefixtures;
using namespace Quorl;
using TestSupport::RaisedMessage;

TEST(RoutineBindings, AFunctionRunsItsBodyPerCallWithTheCallersArguments)
{
    TFib fib(TProcessItemFunction::StaticFunctionClass());
    IPtr<IValueProvider> call =
        CallSite(TProcessItemFunction::StaticFunctionClass(), *fib.Block, {Services(Int(10))})->GetValueProvider(false, bxInt64);
    int64_t v = 0;
    EXPECT_EQ(call->GetValue(v), sOk);
    EXPECT_EQ(v, 55);
    // The count fits plain recursion in which 0 and 1 are answered directly: F(n) then takes
    // 2*F(n+1)-1 runs of the body, and for n = 10 that is 2*89-1 = 177. A result that was
    // remembered between calls would give a smaller number.
    EXPECT_EQ(fib.Calls, 177);
    // Every nested run must leave the depth as it found it. One level left open in any of the 177
    // runs would show here as a value above zero.
    EXPECT_EQ(TProcedureBlockItemList::CallDepth(), 0);

    // The rows are the body's definitions; the registry gets their count.
    const TAbstractFunctionClass cls = TProcessItemFunction::StaticFunctionClass();
    // The number of parameters belongs to the body, not to the class, so the query needs the
    // body's data. ParametersInfo gets no body and therefore answers -1.
    EXPECT_EQ(cls->GetParameterCount(cls, nullptr, BodyData(*fib.Block)), 1);
    Utils::PParametersInfo rows;
    EXPECT_EQ(cls->ParametersInfo(rows), -1);
    EXPECT_TRUE(cls->AcceptableParameterCount(cls, nullptr, BodyData(*fib.Block), 0));
    EXPECT_FALSE(cls->AcceptableParameterCount(cls, nullptr, BodyData(*fib.Block), 1));
}

// One body covers the three outcomes by its argument: 1 assigns the result, 2 leaves it alone and
// so yields sNoValue, and 3 raises. The exception must reach the caller with its own type and
// text, not turned into a status.
TEST(RoutineBindings, AResultNeverAssignedAnswersNoValueAndErrorsOfTheCallPassThrough)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    block->AddParameterDefinition(u"x", u"", bxVariant, pkInput);
    // The slots are added in the order of the definitions, with the result after the inputs. The
    // body captures both handles by reference, so they have to stay in scope for as long as the
    // block can run.
    PPResultCache x = block->LocalsManager().AddParameter(pkInput);
    PPResultCache result = block->LocalsManager().AddParameter(pkResult);
    block->AddItem(Do([&] {
        if (I64(x) == 1) Store(result, 1);
        if (I64(x) == 3) Rtl::Raise<Rtl::EConvertError>(u"body");
    }));
    const TAbstractFunctionClass cls = TProcessItemFunction::StaticFunctionClass();
    // Taken after the two parameters have their caches, so the comparison at the end sees only
    // what the calls themselves took.
    const uint32_t cachesBefore = block->LocalsManager().UsedResultCaches();
    struct TCase {
        int64_t Argument;
        TProviderResult Status;
    } cases[] = {{1, sOk}, {2, sNoValue}};
    for (const TCase& c : cases) {
        TBoxedValue v;
        EXPECT_EQ(CallSite(cls, *block, {Services(Int(c.Argument))})->GetValueProvider(false, bxVariant)->GetValue(v), c.Status)
            << c.Argument;
        // The box belongs to this loop and is emptied before it goes out of scope, whatever the
        // status was.
        ClearBoxedValue(v);
    }
    int64_t out = 0;
    EXPECT_EQ(RaisedMessage<Rtl::EConvertError>(
                  [&] { CallSite(cls, *block, {Services(Int(3))})->GetValueProvider(false, bxVariant)->GetValue(out); }),
              u"body");
    // A call site with the wrong number of arguments is refused when bound.
    EXPECT_NE(TestSupport::Raised([&] { CallSite(cls, *block, {}); }), nullptr);
    // The runs that returned, the run that raised and the refused call site must all have given
    // back their caches. A missed release on the exception path would leave this count higher.
    EXPECT_EQ(block->LocalsManager().UsedResultCaches(), cachesBefore);
}

TEST(RoutineBindings, AProcedureWritesItsByReferenceArgumentsAndAcceptsAnyCount)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    block->AddParameterDefinition(u"n", u"", bxInt64, pkInput);
    block->AddParameterDefinition(u"r", u"", bxInt64, pkInputOutput);
    PPResultCache n = block->LocalsManager().AddParameter(pkInput);
    PPResultCache r = block->LocalsManager().AddParameter(pkInputOutput);
    // The body reads r before it writes it, which works only if the caller's variable is copied in
    // as well as out. A pure output parameter would not yield the product.
    block->AddItem(Do([&] { Store(r, I64(r) * I64(n)); }));
    TVariable v;
    Store(v.Ref(), 6);
    const TAbstractFunctionClass cls = TProcessBlockProcessItem::StaticFunctionClass();
    IPtr<IProcessItem> call = CallSite(cls, *block, {Services(Int(7)), VariableArg(v.Ref())})->GetProcessItem(false);
    call->Execute();
    EXPECT_EQ(I64(v.Ref()), 42);
    // The same bound call runs again and starts from the variable's current value: 6 * 7 = 42,
    // then 42 * 7 = 294. A value of r kept from binding time would give 42 twice.
    call->Execute();
    EXPECT_EQ(I64(v.Ref()), 294);
    EXPECT_EQ(cls->GetParameterCount(cls, nullptr, BodyData(*block)), 2);
    EXPECT_TRUE(cls->AcceptableParameterCount(cls, nullptr, BodyData(*block), 5));
}

// The rows differ in the class bound to the body. Since the argument is constant, the number of
// body runs after two reads tells whether the result was computed once and kept, or computed for
// each read.
TEST(RoutineBindings, OnlyTheDeterministicFunctionIsFoldedOverConstantArguments)
{
    struct TCase {
        TAbstractFunctionClass Class;
        int Calls;
    } cases[] = {{TProcessItemFunction::StaticFunctionClass(), 2},
                 {TDeterministicProcessItemFunction::StaticFunctionClass(), 1}};
    for (const TCase& c : cases) {
        // A new TFib for each row keeps the counts apart; with a shared one the second row would
        // see 2 + 1 = 3.
        TFib fib(TProcessItemFunction::StaticFunctionClass());
        TBoxedValue two;
        // The argument is 1, where the recursion ends at once, so one evaluation is exactly one
        // run of the body and Calls equals the number of evaluations.
        SetInt64(two, 1);
        IPtr<IValueProvider> call = CallSite(c.Class, *fib.Block, {CodeEval::CreateConstantValueProvider(two)})
                                        ->GetValueProvider(true, bxInt64);
        int64_t v = 0;
        EXPECT_EQ(call->GetValue(v), sOk);
        EXPECT_EQ(call->GetValue(v), sOk);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(fib.Calls, c.Calls) << TestSupport::U8(c.Class->Name());
    }
}

namespace {

// Has no tie to TDataObject, so the tests can pass a live object that is still unfit as an
// instance or as a class argument.
class TPlain : public Rtl::TObject {
    RTL_CLASS(TPlain, Rtl::TObject)
};

// A method body: Self first, then a result the body sets to Answer.
IPtr<TProcedureBlockItemList> MethodBody(int64_t Answer, PPResultCache* Self = nullptr, bool Function = true)
{
    // With Function false the block gets neither a result slot nor an item, and Answer goes
    // unused; the caller appends its own items. Self, when given, receives the handle through
    // which such an item can read the instance.
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    block->AddParameterDefinition(u"Self", u"Base", bxObject, pkInput);
    PPResultCache self = block->LocalsManager().AddParameter(pkInput);
    if (Self) *Self = self;
    if (Function) {
        PPResultCache result = block->LocalsManager().AddParameter(pkResult);
        // Captured by value because the item outlives this function's locals.
        block->AddItem(Do([result, Answer] { Store(result, Answer); }));
    }
    return block;
}

// Stands for an expression that yields no value, which callers must tell apart from one that
// yields a null object. The box is left untouched.
IPtr<IValueProvider> Nothing()
{
    return Provide([](TBoxedValue&) { return sNoValue; });
}

}  // namespace

TEST(RoutineBindings, AVirtualMethodRunsTheBodyOfTheInstancesClass)
{
    TDataClasses classes;
    IdentReg::TDataClassType& base = *classes.Base;
    // The slot is reserved on the base before the derived class is built from it, and both classes
    // then fill the same index.
    const int32_t slot = base.NewVirtualMethodSlotIndex();
    IdentReg::TDataClassType derived(&base, u"Derived");   // made once its parent is complete
    IPtr<TProcedureBlockItemList> baseBody = MethodBody(1), derivedBody = MethodBody(2);
    base.SetVirtualMethod(slot, &base, IPtr<IProcessBlock>(baseBody.get()));
    // The derived class opens the inherited slot before setting its own body there. The base keeps
    // its body, so instances of the two classes answer 1 and 2 through the same slot.
    derived.OpenVirtualMethodSlot(slot, &base);
    derived.SetVirtualMethod(slot, &base, IPtr<IProcessBlock>(derivedBody.get()));
    IdentReg::TVirtualMethodSlot methodSlot(slot, &base);
    TPlain plain;

    struct TCase {
        IPtr<IValueProvider> Self;
        int64_t Result;            // when no message
        std::u16string Message;
        // Empty by default, so the rows without an underlying error also check that no cause is
        // reported, including the row that follows the one with a cause.
        std::string Cause = {};
    } cases[] = {
        {Object(base.NewObject()), 1, u""},
        {Object(derived.NewObject()), 2, u""},
        {Object(nullptr), 0, u"TProcessItemVirtualMethodFunction: instance is not assigned"},
        {Nothing(), 0, u"TProcessItemVirtualMethodFunction: could not acquire instance", "no value: the expression gives none"},
        {Object(&plain), 0,
         u"TProcessItemVirtualMethodFunction: instance is of class \"TPlain\" instead of a subclass of \"TDataObject\""},
    };
    for (const TCase& c : cases) {
        // Registered with the introducing class's body; the instance picks its own.
        IPtr<IValueProvider> call = CallSite(TProcessItemVirtualMethodFunction::StaticFunctionClass(), *baseBody,
                                             {Services(c.Self)}, &methodSlot)
                                        ->GetValueProvider(false, bxInt64);
        int64_t v = 0;
        if (c.Message.empty()) {
            EXPECT_EQ(call->GetValue(v), sOk);
            EXPECT_EQ(v, c.Result);
        } else {
            EXPECT_EQ(RaisedMessage<CodeEval::ESelfReference>([&] { call->GetValue(v); }), c.Message);
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        }
    }

    // The procedure form: a missing instance and a foreign object.
    IPtr<TProcedureBlockItemList> procBody = MethodBody(0, nullptr, false);
    // The bad instance is detected before the body matters, so a block without items is enough. A
    // null instance raises ESelfReference as in the function form, but a foreign object surfaces
    // as the plain cast error, so a handler for one form doesn't cover the other.
    const TAbstractFunctionClass proc = TProcessBlockVirtualMethodProcessItem::StaticFunctionClass();
    EXPECT_EQ(RaisedMessage<CodeEval::ESelfReference>(
                  [&] { CallSite(proc, *procBody, {Services(Object(nullptr))}, &methodSlot)->GetProcessItem(false)->Execute(); }),
              u"TProcessBlockVirtualMethodProcessItem: instance is not assigned");
    EXPECT_EQ(RaisedMessage<Rtl::EInvalidCast>(
                  [&] { CallSite(proc, *procBody, {Services(Object(&plain))}, &methodSlot)->GetProcessItem(false)->Execute(); }),
              u"Invalid class typecast");
}

TEST(RoutineBindings, AConstructorRunsItsBodyOnTheNewObjectAndLeavesNoneWhenItRaises)
{
    TDataClasses classes;
    IdentReg::TDataClassType& base = *classes.Base;
    PPResultCache self = nullptr;
    IPtr<TProcedureBlockItemList> body = MethodBody(0, &self, false);
    bool raise = false;
    Rtl::TObject* seenSelf = nullptr;
    // Reads Self while the body runs, which shows that the object exists before its constructor
    // body starts. The flag is captured by reference, so the same bound call can later be made to
    // fail.
    body->AddItem(Do([&] {
        seenSelf = (*self)->RecValue.VObject.Instance;
        if (raise) Rtl::Raise<Rtl::EConvertError>(u"constructor failed");
    }));
    TBoxedValue classValue;
    SetObject(classValue, &base);
    IPtr<ICodeElementServices> classArg = CodeEval::CreateConstantValueProvider(classValue);
    IPtr<IValueProvider> call = CallSite(TProcessItemConstructorFunction::StaticFunctionClass(), *body, {classArg}, &base)
                                    ->GetValueProvider(false, bxObject);
    EXPECT_EQ(call->GetVType(), bxObject);

    Rtl::TObject* made = nullptr;
    ASSERT_EQ(call->GetValue(made), sOk);
    EXPECT_EQ(seenSelf, made);
    ASSERT_TRUE(made->InheritsFrom(IdentReg::TDataObject::StaticClass()));
    EXPECT_EQ(static_cast<IdentReg::TDataObject*>(made)->DataClassType(), &base);
    // The new object is also entered in its class's list of owned objects, from where
    // ReleaseObjects can free it.
    EXPECT_EQ(base.OwnedHead(), made);
    TBoxedValue boxed;
    ASSERT_EQ(call->GetValue(boxed), sOk);   // the class argument was put back: a second object
    EXPECT_EQ(boxed.VType, bxObject);
    EXPECT_NE(boxed.VObject.Instance, made);
    Rtl::TClass cls = nullptr;
    // Reading the object result as a class reference is refused unless the second argument is
    // true; then the answer is the runtime class of the object, not the data class that made it.
    EXPECT_EQ(call->GetValue(cls, false), eprConvertError);
    EXPECT_EQ(call->GetValue(cls, true), sOk);
    EXPECT_EQ(cls, IdentReg::TDataObject::StaticClass());
    base.ReleaseObjects();
    // Counted after the earlier objects are released, so the difference below belongs to the
    // failed construction alone.
    const int finalizedBefore = classes.Finalized;

    raise = true;
    Rtl::TObject* none = nullptr;
    EXPECT_EQ(RaisedMessage<Rtl::EConvertError>([&] { call->GetValue(none); }), u"constructor failed");
    // The output keeps its old value, so the caller never gets a pointer to the freed object.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(base.OwnedHead(), nullptr);
    // The pointer is stale by now and is only passed to IsAlive, never dereferenced here.
    EXPECT_FALSE(Rtl::TObject::IsAlive(seenSelf));
    EXPECT_EQ(classes.Finalized, finalizedBefore + 1);   // freeing runs the finalizer once

    // A nil class answers a status; an object that is no data class is a cast error.
    const TAbstractFunctionClass ctor = TProcessItemConstructorFunction::StaticFunctionClass();
    EXPECT_EQ(CallSite(ctor, *body, {Services(Object(nullptr))}, &base)->GetValueProvider(false, bxObject)->GetValue(none),
              eInvalidParameter);
    TPlain plain;
    EXPECT_EQ(RaisedMessage<Rtl::EInvalidCast>([&] {
                  CallSite(ctor, *body, {Services(Object(&plain))}, &base)->GetValueProvider(false, bxObject)->GetValue(none);
              }),
              u"Invalid class typecast");
}
