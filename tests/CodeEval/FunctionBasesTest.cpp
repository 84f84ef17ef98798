// Function bases: rows of variable counts, binding errors, folding of pure
// functions, the Self routines, parameter error positions, the typed bases,
// procedures, output parameters, and a binding resolved through the fake
// identifier register.
#include <functional>

#include "CodeEval/FunctionBases.h"
#include "CodeEval/ProviderFakes.h"
#include "CodeEval/ValueProviderClasses.h"
#include "Utils/StringHashIndex.h"
#include "support/FakeIdentifierRegister.h"
#include "support/Raised.h"

using namespace CodeEval;
using namespace fakes;

namespace {

TBoxedValue I32(int32_t x) { TBoxedValue v; SetInt32(v, x); return v; }
TBoxedValue U64(uint64_t x) { TBoxedValue v; SetUInt64(v, x); return v; }
TBoxedValue Obj(Rtl::TObject* x) { TBoxedValue v; SetObject(v, x); return v; }
TBoxedValue Cls(Rtl::TClass x) { TBoxedValue v; SetClass(v, x); return v; }
// Pairs an address with the type it is said to point to; t may be nullptr, which one of the Self
// cases uses for an untyped pointer.
TBoxedValue Ptr(void* p, const void* t) { TBoxedValue v; SetPointer(v, TTypedPointer{p, t}); return v; }

// The message of the raised E, as UTF-8 for readable failures.
template <class E>
std::string RaisedMessage(const std::function<void()>& f)
{
    return TestSupport::U8(TestSupport::RaisedMessage<E>(f));
}

// The element services of an argument.
Rtl::IPtr<ICodeElementServices> ES(const Rtl::IPtr<IValueProvider>& p) { return p.Query<ICodeElementServices>(); }
// The status is fixed to sOk, so an argument with another status is built with ES and Fake
// directly. Arguments are not constant unless asked for, which keeps functions from being folded
// by accident.
Rtl::IPtr<ICodeElementServices> Arg(const TBoxedValue& v, bool constant = false) { return ES(Fake(v, sOk, constant)); }

// Creates a binding of class C and binds it to Args, as the register does.
template <class C>
Rtl::IPtr<ICodeElementServices> Call(const TCodeElementServicesArray& Args, void* Context = nullptr)
{
    // The number of arguments is checked here already, while the arguments themselves are bound by
    // the first GetValueProvider or GetProcessItem. The tests rely on this split to tell which
    // step raises.
    return C::StaticFunctionClass()->CreateBound(Context, nullptr, Args);
}

// Counts runs of the pure bodies to show when folding took place. The tests share it, so a test
// that reads it sets it to 0 first.
int BodyCalls = 0;

// ---- bindings under test ----

constexpr TParameterInfo SumRows[] = {
    {u"A", bxInt32, u"Integer", pikInput, pmRequired},
    {u"B", bxInt32, u"Integer", pikInputOpen, pmRequired},
    {u"", bxNoValue, u"", pikTerminateIndication, pmRequired}};
// The open row B takes one or more arguments, and the row of kind pikTerminateIndication closes
// the list. The sum is kept in Int64, so adding Int32 arguments does not overflow at the Int32
// limit.
CODEEVAL_PURE_BINDING(TSumFunction, TInt64FunctionValueProvider, SumRows, [](auto& F, int64_t& Result) {
    ++BodyCalls;
    Result = 0;
    // The loop runs over the bound parameters, not over SumRows, because one open row can stand
    // for several arguments.
    for (size_t i = 0; i < F.Parameters().size(); ++i) {
        int32_t x = 0;
        // An argument that delivers no value leaves the body here by an exception that names its
        // row.
        F.ArgOrRaise(i, x);
        Result += x;
    }
    return sOk;
})

constexpr TParameterInfo OptionalOpenRows[] = {
    {u"A", bxInt32, u"Integer", pikInput, pmRequired},
    {u"B", bxInt32, u"Integer", pikInputOpen, pmOptional},
    {u"", bxNoValue, u"", pikTerminateIndication, pmRequired}};
// Only the rows of this binding are used; its open row is optional, so a call with A alone is
// valid.
CODEEVAL_BINDING(TOptionalOpenFunction, TInt32FunctionValueProvider, OptionalOpenRows,
                 [](auto&, int32_t&) { return sNoValue; })

constexpr TParameterInfo OptionalTailRows[] = {
    {u"A", bxInt32, u"Integer", pikInput, pmRequired},
    {u"B", bxInt32, u"Integer", pikInput, pmOptional},
    {u"", bxNoValue, u"", pikTerminateIndication, pmRequired}};
// B is optional but not open, so it takes one argument at most. The rows made for further
// arguments are what the test looks at.
CODEEVAL_BINDING(TOptionalTailFunction, TInt32FunctionValueProvider, OptionalTailRows,
                 [](auto&, int32_t&) { return sNoValue; })

constexpr TParameterInfo PairRows[] = {
    {u"X", bxInt32, u"Integer", pikInput, pmRequired},
    {u"Y", bxInt32, u"Integer", pikInput, pmRequired}};
// The rows have no terminating entry, which makes the count fixed at 2 and lets a wrong number of
// arguments be refused.
CODEEVAL_PURE_BINDING(TMaxFunction, TInt32FunctionValueProvider, PairRows, [](auto& F, int32_t& Result) {
    ++BodyCalls;
    int32_t x = 0, y = 0;
    F.ArgOrRaise(0, x);
    F.ArgOrRaise(1, y);
    Result = x > y ? x : y;
    return sOk;
})

// A pure function with an output row: (Value, out Doubled, Add).
constexpr TParameterInfo DoubleRows[] = {
    {u"Value", bxInt32, u"Integer", pikInput, pmRequired},
    {u"Doubled", bxInt32, u"Integer", pikOutput, pmRequired},
    {u"Add", bxInt32, u"Integer", pikInput, pmRequired}};
// Inputs and outputs are numbered apart: Add is the third row but input 1, because the output row
// Doubled is skipped. For Value 4 and Add 1 the output is 4 * 2 + 1 = 9, while the function's own
// result is just True.
CODEEVAL_PURE_BINDING(TDoubleFunction, TBooleanFunctionValueProvider, DoubleRows, [](auto& F, bool& Result) {
    ++BodyCalls;
    int32_t v = 0, a = 0;
    F.ArgOrRaise(0, v);
    F.ArgOrRaise(1, a);
    // One box for the one output row; SetOutputs passes the values on to the variables given as
    // arguments.
    TBoxedValue out[1];
    SetInt32(out[0], v * 2 + a);
    F.SetOutputs(out);
    Result = true;
    return sOk;
})

// A method of TAnimal: (Self, Name); the body answers the status in Context.
constexpr TParameterInfo MethodRows[] = {
    {u"Self", bxObject, u"TAnimal", pikSelf, pmRequired},
    {u"Name", bxUnicodeString, u"string", pikInput, pmRequired}};
CODEEVAL_BINDING(TAnimalNameFunction, TUnicodeStringFunctionValueProvider, MethodRows,
                 [](auto& F, UnicodeString& Result) {
                     // Called for its checks only; it raises ESelfReference when Self is missing,
                     // unobtainable or not a TAnimal, before the name is read.
                     F.template SelfAs<TAnimal>();
                     // Self counts as input 0, so the name is input 1.
                     F.ArgOrRaise(1, Result);
                     // Context may be null, as it is when Call is used without one, and the answer
                     // is then sOk.
                     return F.Context() ? *static_cast<TProviderResult*>(F.Context()) : sOk;
                 })

// (Self, out Result, In) for the error positions.
constexpr TParameterInfo SelfOutInRows[] = {
    {u"Self", bxObject, u"TAnimal", pikSelf, pmRequired},
    {u"Result", bxInt32, u"Integer", pikOutput, pmRequired},
    {u"In", bxInt32, u"Integer", pikInput, pmRequired}};
// The body is empty because the tests call the raising routines of the instance directly or expect
// the call to be refused earlier.
CODEEVAL_BINDING(TPositionsProcedure, TProcessItemProcedure, SelfOutInRows, [](auto&) {})

constexpr TParameterInfo Big[] = {{u"N", bxUInt64, u"UInt64", pikInput, pmRequired}};
// Arg hands back the status of the argument instead of raising, so this function passes a value
// and its status through unchanged.
CODEEVAL_BINDING(TIdentityUInt64Function, TUInt64FunctionValueProvider, Big, [](auto& F, uint64_t& Result) {
    return F.Arg(0, Result);
})

constexpr TParameterInfo StatusRows[] = {{u"Status", bxInt32, u"Integer", pikInput, pmRequired}};
// Answers 7 with the status given as argument (an ordinal of TProviderResult).
CODEEVAL_BINDING(TStatusUInt32Function, TUInt32FunctionValueProvider, StatusRows, [](auto& F, uint32_t& Result) {
    // The result is written before the status is known to be good. It is therefore up to the base
    // to hold back the 7 when the status delivers no value.
    int32_t s = 0;
    F.ArgOrRaise(0, s);
    Result = 7;
    return static_cast<TProviderResult>(s);
})

constexpr TParameterInfo OneObjectRows[] = {{u"O", bxObject, u"TObject", pikInput, pmRequired}};
// Status and object both come straight from the argument, so nil and a missing value stay
// distinguishable in the answer.
CODEEVAL_BINDING(TObjectIdentityFunction, TObjectFunctionValueProvider, OneObjectRows,
                 [](auto& F, Rtl::TObject*& Result) { return F.Arg(0, Result); })

// Adds its argument to the variable in Context.
constexpr TParameterInfo AddRows[] = {{u"Amount", bxInt32, u"Integer", pikInput, pmRequired}};
// Context is used without a check, so a caller that executes this procedure must supply the
// address of an int32_t.
CODEEVAL_BINDING(TAddProcedure, TProcessItemProcedure, AddRows, [](auto& F) {
    int32_t x = 0;
    F.ArgOrRaise(0, x);
    *static_cast<int32_t*>(F.Context()) += x;
})

class TUnwrittenString : public TUnicodeStringFunctionValueProvider {
    // Has a function class and the inherited constructors but no GetValue of its own, so a request
    // for the string reaches the one in the base, which raises.
    CODEEVAL_FUNCTION_CLASS(TUnwrittenString, TUnicodeStringFunctionValueProvider)
public:
    using TUnicodeStringFunctionValueProvider::TUnicodeStringFunctionValueProvider;
};

// Two types that differ in name, used to tell a matching pointer from a wrong one. No memory is
// ever laid out by them.
constexpr Utils::TTypeInfo RecordType{Utils::tkUnknown, u"TRecord", 0, -1, {}}, OtherType{Utils::tkUnknown, u"TOther", 0, -1, {}};

// ---- rows of variable counts ----------------------------------------------------------------------

TEST(ParametersInfoEx, OpenRowTakesTheRemainingArguments)
{
    // Each case asks for the rows that a call with Count arguments would have, written as one line
    // of text to compare.
    struct Case {
        TAbstractFunctionClass Class;
        int32_t Count;
        const char* Rows;   // name:kind:mandatory, kind i=input s=self (an empty row)
    } cases[] = {
        {TSumFunction::StaticFunctionClass(), 3, "A:i:r B[0]:i:r B[1]:i:r"},
        {TSumFunction::StaticFunctionClass(), 2, "A:i:r B[0]:i:r"},
        {TOptionalOpenFunction::StaticFunctionClass(), 1, "A:i:r"},
        {TOptionalOpenFunction::StaticFunctionClass(), 2, "A:i:r B[0]:i:r"},
        {TOptionalTailFunction::StaticFunctionClass(), 1, "A:i:r"},
        {TOptionalTailFunction::StaticFunctionClass(), 4, "A:i:r B:i:o :s:r :s:r"},
    };
    for (const auto& c : cases) {
        // The function is created from a count alone, without arguments, because the rows depend
        // only on how many there are.
        Rtl::IPtr<TAbstractFunction> f = c.Class->Create(nullptr, nullptr, nullptr, c.Count);
        std::string text;
        // With four arguments the optional tail gives A, then B still marked optional, then two
        // empty rows of kind pikSelf for the surplus. An open row behaves otherwise: an argument
        // that reaches it becomes B[0], B[1] and is marked required, even where the open row was
        // optional.
        for (const auto& row : f->ParametersInfoEx(c.Count)) {
            if (!text.empty()) text += ' ';
            text += Rtl::ToUtf8(UnicodeString(row.RecName)) + ':' + (row.RecParameterKind == pikInput ? 'i' : row.RecParameterKind == pikSelf ? 's' : '?') +
                    ':' + (row.RecMandatoryKind == pmRequired ? 'r' : 'o');
            // Rows without a name must not carry a type either, so nothing about a surplus
            // argument is made up.
            if (row.RecName.empty()) {
                EXPECT_EQ(row.RecTypeKind, bxNoValue);
                EXPECT_TRUE(row.RecTypeName.empty());
            } else {
                EXPECT_EQ(row.RecTypeKind, bxInt32);
                EXPECT_EQ(row.RecTypeName, u"Integer");
            }
        }
        EXPECT_EQ(text, c.Rows) << Rtl::ToUtf8(UnicodeString(c.Class->Name())) << " with " << c.Count;
    }
    // The class answers -1 for a variable count, which callers must not use as a number of
    // arguments.
    EXPECT_EQ(TSumFunction::StaticFunctionClass()->GetParameterCount(TSumFunction::StaticFunctionClass(), nullptr, nullptr), -1);
    EXPECT_EQ(TMaxFunction::StaticFunctionClass()->GetParameterCount(TMaxFunction::StaticFunctionClass(), nullptr, nullptr), 2);
}

TEST(ParametersInfoEx, MissingRequiredRowNeedsAValue)
{
    // One argument is taken by A and the required open row still needs at least one. The message
    // names the row as B without an index, since no B[0] exists yet.
    EXPECT_EQ(RaisedMessage<EInvalidParameters>([] { Call<TSumFunction>({Arg(I32(1))}); }),
              "TSumFunction: cannot be called with 1 parameters, parameter B(Integer) needs a value");
    // Without arguments A is the first row left empty; the optional B is not complained about.
    EXPECT_EQ(RaisedMessage<EInvalidParameters>([] { Call<TOptionalTailFunction>({}); }),
              "TOptionalTailFunction: cannot be called with 0 parameters, parameter A(Integer) needs a value");
}

// ---- binding --------------------------------------------------------------------------------------------

TEST(Bind, ServiceCountMustMatchTheRows)
{
    // The fixed pair of rows refuses one service too few as well as one too many, both already
    // while the binding is created.
    EXPECT_EQ(RaisedMessage<EInvalidParameters>([] { Call<TMaxFunction>({Arg(I32(1))}); }),
              "TMaxFunction: cannot initialized with 1 parameter services (parameter, assignment value, instance)");
    EXPECT_EQ(RaisedMessage<EInvalidParameters>([] { Call<TMaxFunction>({Arg(I32(1)), Arg(I32(2)), Arg(I32(3))}); }),
              "TMaxFunction: cannot initialized with 3 parameter services (parameter, assignment value, instance)");
    // A function without rows has a message of its own, so the count is not mentioned.
    EXPECT_EQ(RaisedMessage<EInvalidParameters>([] { Call<TConstantAbstractFunction>({Arg(I32(1))}); }),
              "TConstantAbstractFunction: unexpected parameters");
}

TEST(Bind, ArgumentsAreBoundOnceInRowOrder)
{
    auto es = Call<TSumFunction>({Arg(I32(1)), Arg(I32(20)), Arg(I32(300))});
    auto vp = es->GetValueProvider(false, bxInt64);
    // Without folding the function object is its own provider. Both sides are turned into the same
    // interface type first, because addresses of different bases of one object need not be equal.
    EXPECT_EQ(vp.get(), static_cast<IValueProvider*>(dynamic_cast<TSumFunction::TInstance*>(es.get())));
    es->Release();
    // Bound already: a second request after Release keeps the providers.
    auto again = es->GetValueProvider(false, bxInt64);
    int64_t sum = 0;
    EXPECT_EQ(again->GetValue(sum), sOk);
    // All three arguments arrive through the fixed row and the two places of the open one: 1 + 20
    // + 300 = 321.
    EXPECT_EQ(sum, 321);
    EXPECT_EQ(again->GetVType(), bxInt64);
}

TEST(Bind, UnboundBaseAnswersItsDefaults)
{
    // The questions go to the class, so no instance and no arguments are needed for the answers.
    auto cls = TAbstractFunction::StaticFunctionClass();
    EXPECT_EQ(cls->Name(), u"TAbstractFunction");
    EXPECT_EQ(cls->GetClassBaseType(), bxVariant);
    EXPECT_EQ(cls->GetParameterCount(cls, nullptr, nullptr), 0);
    // The base reports 0 parameters yet accepts 5, so a class that wants a limit must define its
    // own check, as TCountedContextFunction does below.
    EXPECT_TRUE(cls->AcceptableParameterCount(cls, nullptr, nullptr, 5));
    EXPECT_EQ(TInt32FunctionValueProvider::StaticFunctionClass()->GetClassBaseType(), bxInt32);
    // The function class can be asked for its ancestors like any class reference, and the result
    // base comes with the parameter handling in its line of descent.
    EXPECT_TRUE(TMaxFunction::StaticFunctionClass()->InheritsFrom(TInt32FunctionValueProvider::StaticClass()));
    EXPECT_TRUE(TMaxFunction::StaticFunctionClass()->InheritsFrom(TParameterAbstractFunction::StaticClass()));
}

// ---- folding ---------------------------------------------------------------------------------------------

TEST(FunctionFolding, PureFunctionOverConstantsIsEvaluatedOnceAtBindTime)
{
    BodyCalls = 0;
    // Both arguments are marked constant, which together with the optimisation flag below is what
    // allows folding.
    auto es = Call<TMaxFunction>({Arg(I32(3), true), Arg(I32(9), true)});
    // The body runs inside this call, before anyone asks for a value.
    auto vp = es->GetValueProvider(true, bxInt32);
    EXPECT_EQ(BodyCalls, 1);
    // The provider is only known as an interface, so a cast across to TObject is needed to see
    // which class answered.
    auto* obj = dynamic_cast<Rtl::TObject*>(vp.get());
    EXPECT_EQ(obj->ClassName(), u"TInt32ConstValueProvider");
    int32_t v = 0;
    EXPECT_EQ(vp->GetValue(v), sOk);
    // The second read would raise the counter to 2 if the provider still called the function.
    EXPECT_EQ(vp->GetValue(v), sOk);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(BodyCalls, 1);
}

TEST(FunctionFolding, NoFoldWithoutOptimisationOrConstantArguments)
{
    // Each case takes away one condition of folding. The second argument is constant in both, so
    // in the second case a single argument that is not constant is enough to prevent it.
    struct Case {
        bool Optimize, FirstConstant;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        BodyCalls = 0;
        auto es = Call<TMaxFunction>({Arg(I32(3), c.FirstConstant), Arg(I32(9), true)});
        auto vp = es->GetValueProvider(c.Optimize, bxInt32);
        EXPECT_EQ(BodyCalls, 0);
        // The function itself is handed out, so the body runs later, at the request.
        EXPECT_EQ(dynamic_cast<Rtl::TObject*>(vp.get())->ClassName(), u"TMaxFunction");
    }
}

TEST(FunctionFolding, ByReferenceParameterPreventsFolding)
{
    TResultCache cache, *pcache = &cache;
    BodyCalls = 0;
    // An output argument has to be a variable, here a local over the cache; the address of pcache
    // must stay valid until the last request.
    auto out = ES(Rtl::IPtr<IValueProvider>(new TLocalValueProvider(&pcache, bxInt32)));
    // Both inputs are constant and optimisation is asked for below, so the output row is the only
    // reason left not to fold. A folded call would write the variable once at binding and not
    // again when the expression runs.
    auto es = Call<TDoubleFunction>({Arg(I32(4), true), out, Arg(I32(1), true)});
    auto vp = es->GetValueProvider(true, bxBoolean);
    EXPECT_EQ(BodyCalls, 0);
    EXPECT_FALSE(vp->IsConstant());
    bool ok = false;
    // Asking for the Boolean runs the body and writes the variable on the way: 4 * 2 + 1 = 9 is
    // found in the cache afterwards.
    EXPECT_EQ(vp->GetValue(ok), sOk);
    EXPECT_EQ(cache.RecValueStatus, sOk);
    EXPECT_EQ(cache.RecValue.VType, bxInt32);
    EXPECT_EQ(cache.RecValue.VInt32, 9);
    ClearResultCache(cache);
}

TEST(FunctionFolding, OutputArgumentMustBeAVariable)
{
    // The fake stands in the output row and creating the call succeeds, because only the number of
    // arguments is looked at by then.
    auto es = Call<TDoubleFunction>({Arg(I32(4)), Arg(I32(0)), Arg(I32(1))});
    // Binding is where the output argument is asked for its variable, so the error comes here and
    // names the class of the argument, not the function.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { es->GetProcessItem(false); }), "TFakeProvider: is not a local");
}

// ---- Self routines -----------------------------------------------------------------------------------

TEST(SelfRoutines, InstanceChecks)
{
    TDog dog;
    TStone stone;
    // Boxed while alive and deleted before the calls, so that the Self check meets an address with
    // no object behind it.
    auto* freed = new TDog;
    TBoxedValue freedValue = Obj(freed);
    delete freed;
    TBoxedValue unicode;
    SetUnicodeString(unicode, u"x");
    // Four cases share the message "could not acquire instance" and differ only in Cause. Data
    // loss is among them: a status that still delivers a value elsewhere is refused for Self.
    struct Case {
        Rtl::IPtr<IValueProvider> Self;
        const char* Message;   // nullptr: passes
        const char* Cause = "";
    } cases[] = {
        {Fake(Obj(&dog)), nullptr},
        {Fake(Obj(nullptr)), "TAnimalNameFunction: instance is not assigned"},
        {Fake(Obj(&dog), sStringConversionDataLoss), "TAnimalNameFunction: could not acquire instance", "a text whose characters do not all fit code page 1252"},
        {Fake(Obj(&dog), sNoValue), "TAnimalNameFunction: could not acquire instance", "no value: the expression gives none"},
        {Fake(freedValue), "TAnimalNameFunction: could not acquire instance", "a value of another kind where an object is needed"},
        {Fake(Cls(TDog::StaticClass())), "TAnimalNameFunction: could not acquire instance", "a value of another kind where an object is needed"},
        {Fake(Obj(&stone)),
         "TAnimalNameFunction: instance is of class \"TStone\" instead of a subclass of \"TAnimal\""},
    };
    for (const auto& c : cases) {
        // A new call is made for each case because a binding keeps the Self it was bound to.
        auto vp = Call<TAnimalNameFunction>({ES(c.Self), Arg(unicode)})->GetValueProvider(false, bxUnicodeString);
        UnicodeString s;
        if (!c.Message) {
            EXPECT_EQ(vp->GetValue(s), sOk);
            EXPECT_EQ(s, u"x");
        } else {
            EXPECT_EQ(RaisedMessage<ESelfReference>([&] { vp->GetValue(s); }), c.Message);
            // The cause is read right after the raise it belongs to, before another case can
            // replace it.
            EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        }
    }
    ClearBoxedValue(unicode);
}

// A method body that runs one Self routine, chosen by Context.
enum class TRoutine { rtClass, rtClassOrInstance, rtPointer };
// Picks the routine for the probe's body; it must be set before GetValue, which is when the body
// runs.
TRoutine Routine;
// The row has kind bxVariant and no type name, so objects, classes and pointers all get as far as
// the routine under test and are judged there.
constexpr TParameterInfo SelfOnlyRows[] = {{u"Self", bxVariant, u"", pikSelf, pmRequired}};
// The three routines return different types, so the result is a plain address that the test
// compares. The class infos lose their const for that but are not written through.
CODEEVAL_BINDING(TSelfProbe, TPointerFunctionValueProvider, SelfOnlyRows, [](auto& F, void*& Result) {
    switch (Routine) {
    case TRoutine::rtClass: Result = const_cast<Rtl::TClassInfo*>(F.SelfClass(TAnimal::StaticClass())); break;
    case TRoutine::rtClassOrInstance: Result = const_cast<Rtl::TClassInfo*>(F.SelfClassOrInstanceClass(TAnimal::StaticClass())); break;
    case TRoutine::rtPointer: Result = F.TypedPointer(&RecordType); break;
    }
    return sOk;
})

TEST(SelfRoutines, ClassAndTypedPointerChecks)
{
    TDog dog;
    int record = 0;
    // Expected is the address the routine returns, Message the error when it raises. SelfClass
    // refuses an object, while SelfClassOrInstanceClass takes the same object and answers its
    // class; a nil object has no class to answer and is reported as a nil class.
    struct Case {
        TRoutine Routine;
        Rtl::IPtr<IValueProvider> Self;
        const void* Expected;
        const char* Message;
    } cases[] = {
        {TRoutine::rtClass, Fake(Cls(TDog::StaticClass())), TDog::StaticClass(), nullptr},
        {TRoutine::rtClass, Fake(Obj(&dog)), nullptr, "TSelfProbe: could not acquire class"},
        {TRoutine::rtClass, Fake(Cls(nullptr)), nullptr, "TSelfProbe: class cannot be nil"},
        {TRoutine::rtClass, Fake(Cls(TStone::StaticClass())), nullptr,
         "TSelfProbe: class is \"TStone\" instead of subclass of a \"TAnimal\""},
        {TRoutine::rtClassOrInstance, Fake(Obj(&dog)), TDog::StaticClass(), nullptr},
        {TRoutine::rtClassOrInstance, Fake(Obj(nullptr)), nullptr, "TSelfProbe: class cannot be nil"},
        {TRoutine::rtPointer, Fake(Ptr(&record, &RecordType)), &record, nullptr},
        {TRoutine::rtPointer, Fake(Ptr(&record, &RecordType), sStringConversionDataLoss), nullptr,
         "TSelfProbe: could not acquire typed pointer"},
        {TRoutine::rtPointer, Fake(Ptr(nullptr, &RecordType)), nullptr, "TSelfProbe: typed pointer is nil"},
        {TRoutine::rtPointer, Fake(Ptr(&record, &OtherType)), nullptr,
         "TSelfProbe: wrong pointer type \"TOther\" instead of \"TRecord\""},
        {TRoutine::rtPointer, Fake(Ptr(&record, nullptr)), nullptr,
         "TSelfProbe: pointer is missing a type indication, \"TRecord\" was expected"},
    };
    for (const auto& c : cases) {
        Routine = c.Routine;
        auto vp = Call<TSelfProbe>({ES(c.Self)})->GetValueProvider(false, bxPointer);
        TTypedPointer p{};
        if (!c.Message) {
            EXPECT_EQ(vp->GetValue(p), sOk);
            EXPECT_EQ(p.Pointer, c.Expected);
            // The body returns only an address, so the type given with Self does not travel on
            // into the result.
            EXPECT_EQ(p.TypeInfo, nullptr);
        } else {
            EXPECT_EQ(RaisedMessage<ESelfReference>([&] { vp->GetValue(p); }), c.Message);
        }
    }
}

// ---- parameter error positions --------------------------------------------------------------------

TEST(ParameterErrors, PositionsCountAllRowsFromOne)
{
    TDog dog;
    TResultCache cache, *pcache = &cache;
    auto out = ES(Rtl::IPtr<IValueProvider>(new TLocalValueProvider(&pcache, bxInt32)));
    auto es = Call<TPositionsProcedure>({Arg(Obj(&dog)), out, Arg(I32(1))});
    // Binding must come first, since the positions are worked out from the bound parameters.
    es->GetProcessItem(false);
    // The instance is fetched to call the raising routines directly, without a body that would
    // trigger them.
    auto& f = *dynamic_cast<TPositionsProcedure::TInstance*>(es.get());
    // The index counts inputs from 0, the message counts all rows from 1. Input 0 is Self, row 1;
    // input 1 is In, which is row 3 because the output row lies between them.
    EXPECT_EQ(RaisedMessage<EInvalidParameterValue>([&] { f.RaiseInvalidParameterValue(0); }),
              "TPositionsProcedure: invalid value for parameter 1 (Self: TAnimal)");
    EXPECT_EQ(RaisedMessage<EInvalidParameterValue>([&] { f.RaiseInvalidParameterValue(1); }),
              "TPositionsProcedure: invalid value for parameter 3 (In: Integer)");
    // Outputs have an index of their own, so output 0 is Result in row 2.
    EXPECT_EQ(RaisedMessage<EInvalidParameterValue>([&] { f.RaiseInvalidOutputParameterValue(0); }),
              "TPositionsProcedure: invalid value for parameter 2 (Result: Integer)");
    // There are two inputs and one output, so input 2 and output 1 are the first indexes past the
    // end and raise EInvalidOperation in place of a wrong name.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { f.RaiseInvalidParameterValue(2); }),
              "TPositionsProcedure: invalid byref parameter (2): invalid operation");
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { f.RaiseInvalidOutputParameterValue(1); }),
              "TPositionsProcedure: invalid byref parameter (1): invalid operation");
}

TEST(ParameterErrors, VariableCountNamesTheBoundRows)
{
    auto es = Call<TSumFunction>({Arg(I32(1)), Arg(I32(2)), Arg(I32(3))});
    // Called for its effect of binding the three arguments; the provider is not needed.
    es->GetValueProvider(false, bxInt64);
    auto& f = *dynamic_cast<TSumFunction::TInstance*>(es.get());
    // Index 2 is the third argument, the second one in the open row, hence parameter 3 with the
    // name B[1].
    EXPECT_EQ(RaisedMessage<EInvalidParameterValue>([&] { f.RaiseInvalidParameterValue(2); }),
              "TSumFunction: invalid value for parameter 3 (B[1]: Integer)");
    // The limit is the number of bound arguments, not of declared rows, so index 3 is the first
    // one refused.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { f.RaiseInvalidParameterValue(3); }),
              "TSumFunction: invalid byref parameter (3): invalid operation");
}

TEST(ParameterErrors, ArgumentWithoutValueRaisesThroughTheBody)
{
    // The argument holds 2 but its status says there is no value, and the status wins: the body
    // stops at Y, input 1, reported as parameter 2.
    auto vp = Call<TMaxFunction>({Arg(I32(1)), ES(Fake(I32(2), sNoValue))})->GetValueProvider(false, bxInt32);
    int32_t v = 0;
    EXPECT_EQ(RaisedMessage<EInvalidParameterValue>([&] { vp->GetValue(v); }),
              "TMaxFunction: invalid value for parameter 2 (Y: Integer)");
}

// ---- typed bases ----------------------------------------------------------------------------------------

TEST(TypedBases, OtherRequestsGoThroughTheBoxedValue)
{
    // The two values lie on either side of the UInt32 limit: 4294967295 still fits, 4294967296
    // does not. The function answers UInt64, so the narrower request has to check the range.
    struct Case {
        uint64_t Value;
        TProviderResult Status;
    } cases[] = {{4294967295u, sOk}, {4294967296u, eprConvertError}};
    for (const auto& c : cases) {
        auto vp = Call<TIdentityUInt64Function>({Arg(U64(c.Value))})->GetValueProvider(false, bxUInt32);
        // The starting 1 must remain when the conversion fails.
        uint32_t v = 1;
        EXPECT_EQ(vp->GetValue(v), c.Status) << c.Value;
        EXPECT_EQ(v, c.Status == sOk ? 4294967295u : 1u);
    }
}

TEST(TypedBases, NeighbourRequestsAndBoxingKeepTheNativeStatus)
{
    // Delivers tells whether a value may come with the status. Data loss delivers, no value and
    // errors do not, and the status itself must come back unchanged in all four cases.
    struct Case {
        TProviderResult Status;
        bool Delivers;
    } cases[] = {{sOk, true}, {sStringConversionDataLoss, true}, {sNoValue, false}, {eInvalidParameter, false}};
    for (const auto& c : cases) {
        auto vp = Call<TStatusUInt32Function>({Arg(I32(static_cast<int32_t>(c.Status)))})->GetValueProvider(false, bxUInt32);
        // The body always writes its 7, so the -1 shows whether the base passed it on in spite of
        // the status.
        int64_t wide = -1;
        uint64_t uwide = 0;
        TBoxedValue boxed;
        EXPECT_EQ(vp->GetValue(wide), c.Status);
        EXPECT_EQ(vp->GetValue(uwide), c.Status);
        EXPECT_EQ(vp->GetValue(boxed), c.Status);
        EXPECT_EQ(wide, c.Delivers ? 7 : -1);
        // On a status without a value the box stays empty, not filled with a UInt32 that nobody
        // should read.
        EXPECT_EQ(boxed.VType, c.Delivers ? bxUInt32 : bxNoValue);
        if (c.Delivers) {
            EXPECT_EQ(boxed.VUInt32, 7u);
            EXPECT_EQ(uwide, 7u);
        }
    }
}

TEST(TypedBases, ExecuteRaisesOnlyForErrors)
{
    // Executed as a step, a function has no use for its value, so a missing value or lost
    // characters are no reason to stop. Only the two error statuses raise.
    struct Case {
        TProviderResult Status;
        bool Raises;
    } cases[] = {{sOk, false}, {sStringConversionDataLoss, false}, {sNoValue, false}, {eprOverFlow, true}, {eInvalidOperation, true}};
    for (const auto& c : cases) {
        auto item = Call<TStatusUInt32Function>({Arg(I32(static_cast<int32_t>(c.Status)))})->GetProcessItem(false);
        if (c.Raises)
            EXPECT_EQ(RaisedMessage<EFunctionResultError>([&] { item->Execute(); }), "TStatusUInt32Function: invalid function result");
        else
            EXPECT_NO_THROW(item->Execute());
    }
}

TEST(TypedBases, ObjectFunctionAnswersTheInstanceClass)
{
    TDog dog;
    auto vp = Call<TObjectIdentityFunction>({Arg(Obj(&dog))})->GetValueProvider(false, bxObject);
    Rtl::TClass c = nullptr;
    // The flag says whether an instance may stand for its class. With false the object is of the
    // wrong kind, with true its class is the answer.
    EXPECT_EQ(vp->GetValue(c, false), eprConvertError);
    EXPECT_EQ(vp->GetValue(c, true), sOk);
    EXPECT_EQ(c, TDog::StaticClass());
    auto nil = Call<TObjectIdentityFunction>({Arg(Obj(nullptr))})->GetValueProvider(false, bxObject);
    // A nil object is a value, so the request succeeds with a nil class. The variable still holds
    // TDog from above, which shows that nil was really written.
    EXPECT_EQ(nil->GetValue(c, true), sOk);
    EXPECT_EQ(c, nullptr);
    // The object is there but the status says no value, and that status is passed on without a
    // class being looked up.
    auto none = Call<TObjectIdentityFunction>({ES(Fake(Obj(&dog), sNoValue))})->GetValueProvider(false, bxObject);
    EXPECT_EQ(none->GetValue(c, true), sNoValue);
}

TEST(TypedBases, UnwrittenRequestsRaise)
{
    // Binding succeeds for a class without a written request; the exception comes only when a
    // value is asked for.
    auto s = TUnwrittenString::StaticFunctionClass()->CreateBound(nullptr, nullptr, {})->GetValueProvider(false, bxUnicodeString);
    UnicodeString text;
    EXPECT_EQ(RaisedMessage<ENotImplemented>([&] { s->GetValue(text); }), "TUnwrittenString: typed method not overriden");
    // Here the base classes themselves are bound instead of a class derived from them, and their
    // requests raise as well.
    auto b = Call<TBoxedValueFunctionValueProvider>({})->GetValueProvider(false, bxVariant);
    TBoxedValue v;
    EXPECT_EQ(RaisedMessage<ENotImplemented>([&] { b->GetValue(v); }),
              "TBoxedValueFunctionValueProvider: typed method not implemented");
    auto i = Call<TInt64FunctionValueProvider>({})->GetValueProvider(false, bxInt64);
    int64_t n = 0;
    EXPECT_EQ(RaisedMessage<ENotImplemented>([&] { i->GetValue(n); }), "TInt64FunctionValueProvider: typed method not implemented");
}

// ---- procedures and special functions -------------------------------------------------------------------

TEST(Procedures, RunAsStepsAndRefuseValues)
{
    int32_t total = 0;
    auto es = Call<TAddProcedure>({Arg(I32(5))}, &total);
    // A procedure refuses at the request for a provider, while the same call can still be used as
    // a step afterwards.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { es->GetValueProvider(false, bxVariant); }),
              "TAddProcedure: does not provide a value");
    // One item can be executed repeatedly and reads its argument again, so two runs add 5 twice
    // and total is 10.
    auto item = es->GetProcessItem(false);
    item->Execute();
    item->Execute();
    EXPECT_EQ(total, 10);
    TBoxedValue v;
    // The cast goes round GetValueProvider to the interface the object has anyway. The request
    // itself refuses too, with a different message.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { dynamic_cast<IValueProvider*>(es.get())->GetValue(v); }),
              "TAddProcedure: procedure cannot provide a value");
    auto bare = Call<TProcessItemProcedure>({})->GetProcessItem(false);
    EXPECT_EQ(RaisedMessage<ENotImplemented>([&] { bare->Execute(); }), "TProcessItemProcedure: procedure method not implemented");
}

TEST(Procedures, ValueIsRefusedBeforeBinding)
{
    // Binding would raise: the output argument is not a variable.
    auto es = Call<TPositionsProcedure>({Arg(Obj(nullptr)), Arg(I32(0)), Arg(I32(1))});
    // If binding came first, the message would be that of the output argument, "is not a local",
    // as in OutputArgumentMustBeAVariable.
    EXPECT_EQ(RaisedMessage<EInvalidOperation>([&] { es->GetValueProvider(false, bxVariant); }),
              "TPositionsProcedure: does not provide a value");
}

TEST(SpecialFunctions, ValueRefReadsTheOwnersCache)
{
    TResultCache global;
    // The cache is handed over as the context. Optimisation is asked for on purpose: the reference
    // has no arguments, yet it must not be folded, since the cache changes later.
    auto vp = Call<TValueRefFunction>({}, &global)->GetValueProvider(true, bxVariant);
    UnicodeString s;
    EXPECT_EQ(vp->GetValue(s), sNoValue);
    SetUnicodeString(global.RecValue, u"shared");
    // The provider was made before the cache was filled, so seeing the new text and its status
    // shows that both are read at the request.
    global.RecValueStatus = sStringConversionDataLoss;
    EXPECT_EQ(vp->GetValue(s), sStringConversionDataLoss);
    EXPECT_EQ(s, u"shared");
    ClearResultCache(global);
}

// ---- through the register ------------------------------------------------------------------------------

int ReleasedContexts = 0;
// Defines its own context release, count check and rows, so the register tests can see that these
// are used in place of the inherited ones.
class TCountedContextFunction : public TInt32FunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TCountedContextFunction, TInt32FunctionValueProvider)
public:
    using TInt32FunctionValueProvider::TInt32FunctionValueProvider;
    using TInt32FunctionValueProvider::GetValue;
    // Counts only calls that bring a context, so a release with nullptr leaves the number alone.
    static void ReleaseContext(TAbstractFunctionClass, void* Context, void*, int32_t) { ReleasedContexts += Context != nullptr; }
    // Limits the count to 2 although the rows borrowed below end in an open one and would take
    // more.
    static bool AcceptableParameterCount(TAbstractFunctionClass, void*, void*, int32_t Count) { return Count <= 2; }
    // Rows points at an array with static storage, so nothing has to be freed; -1 marks the count
    // as variable.
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        Rows = SumRows;
        return -1;
    }
    TProviderResult GetValue(int32_t& Value) override
    {
        // The value is the number of bound arguments, which lets the test see how many arrived.
        Value = static_cast<int32_t>(FParameters.size());
        return sOk;
    }
};

TEST(Register, ResolvesAndBindsRegisteredBindings)
{
    int context = 0;
    ReleasedContexts = 0;
    {
        // The register lives in an inner scope so that its end, where contexts are released, falls
        // before the last check.
        TFakeIdentifierRegister reg;
        auto* animal = reg.AddType(nullptr, u"TAnimal", TAnimal::StaticClass());
        auto* name = reg.AddFunction(animal, u"Name", TAnimalNameFunction::StaticFunctionClass());
        auto* max = reg.AddFunction(nullptr, u"Max", TMaxFunction::StaticFunctionClass());
        auto* counted = reg.AddFunction(nullptr, u"Counted", TCountedContextFunction::StaticFunctionClass(), &context);
        // Shares the context with Counted but has no counting release of its own, so only one
        // release is expected at the end.
        auto* add = reg.AddFunction(nullptr, u"Add", TAddProcedure::StaticFunctionClass(), &context, nullptr,
                                    TFakeIdentifierRegister::rkProcedure);
        EXPECT_EQ(max->VType, bxInt32);
        EXPECT_EQ(counted->ParameterCount, -1);

        void *self = nullptr, *info = nullptr;
        // Starts as true so that the check below proves the search wrote it.
        bool consumes = true;
        EXPECT_EQ(reg.FindIdentifier(nullptr, u"MAX", 2, ipkNormal, self, info, consumes), irsIdentifierFound);
        EXPECT_EQ(info, max);
        EXPECT_FALSE(consumes);
        // The name exists but one argument does not match two rows, which is kept apart from a
        // name that is not found at all.
        EXPECT_EQ(reg.FindIdentifier(nullptr, u"max", 1, ipkNormal, self, info, consumes), ireFoundParamCountMismatch);
        // The count is variable here, so the class's own check decides: 2 is accepted, 3 is not.
        EXPECT_EQ(reg.FindIdentifier(nullptr, u"Counted", 2, ipkNormal, self, info, consumes), irsIdentifierFound);
        EXPECT_EQ(reg.FindIdentifier(nullptr, u"Counted", 3, ipkNormal, self, info, consumes), ireFoundParamCountMismatch);
        // The function has the rows Self and Name, yet one argument fits, because Self comes from
        // the qualifying type and is not counted.
        EXPECT_EQ(reg.FindIdentifier(animal, u"name", 1, ipkNormal, self, info, consumes), irsIdentifierFoundQualified);
        EXPECT_EQ(info, name);
        EXPECT_EQ(self, animal);
        EXPECT_EQ(reg.GetRegistrationName(info), u"TAnimal.Name");
        EXPECT_EQ(reg.FindIdentifier(nullptr, u"Nothing", 0, ipkNone, self, info, consumes), ireIdentifierNotFound);
        EXPECT_EQ(reg.GetIdentifierFlags(max), TFakeIdentifierRegister::ifValue);
        // A procedure has no value to offer, so its flags are empty.
        EXPECT_EQ(reg.GetIdentifierFlags(add), 0);
        EXPECT_EQ(reg.GetIdentifierFlags(animal), TFakeIdentifierRegister::ifValue | TFakeIdentifierRegister::ifObject);

        auto es = reg.GetIdentifierServices(max, {Arg(I32(4)), Arg(I32(11))}, esGetValue);
        int32_t v = 0;
        EXPECT_EQ(es->GetValueProvider(true, bxInt32)->GetValue(v), sOk);
        EXPECT_EQ(v, 11);
        EXPECT_EQ(reg.GetIdentifierServices(counted, {Arg(I32(1)), Arg(I32(2))}, esGetValue)->GetValueProvider(false, bxInt32)->GetValue(v), sOk);
        EXPECT_EQ(v, 2);
        // The procedure adds 3 to the context, which was 0, when it is executed and not when it is
        // bound.
        reg.GetIdentifierServices(add, {Arg(I32(3))}, esExecute)->GetProcessItem(false)->Execute();
        EXPECT_EQ(context, 3);
    }
    // Add was registered with the same context, but only the class with the counting release
    // contributes.
    EXPECT_EQ(ReleasedContexts, 1);
}

TEST(Register, VariablesConstantsAndSelfMembers)
{
    TResultCache cache, *pcache = &cache;
    TFakeIdentifierRegister reg;
    auto* animal = reg.AddType(nullptr, u"TAnimal", TAnimal::StaticClass());
    // The last argument makes TAnimal the parent, which is why Name is found through TDog further
    // down.
    auto* dog = reg.AddType(nullptr, u"TDog", TDog::StaticClass(), animal);
    auto* name = reg.AddFunction(animal, u"Name", TAnimalNameFunction::StaticFunctionClass());
    auto* x = reg.AddVariable(nullptr, u"X", &pcache, bxInt32);
    auto* seven = reg.AddConstant(nullptr, u"Seven", I32(7));

    void *self = nullptr, *info = nullptr;
    bool consumes = false;
    EXPECT_EQ(reg.FindIdentifier(dog, u"Name", 1, ipkNormal, self, info, consumes), irsIdentifierFoundQualified);
    EXPECT_EQ(info, name);
    // A variable is found by its name but takes no arguments, and this has its own status.
    EXPECT_EQ(reg.FindIdentifier(nullptr, u"X", 1, ipkNormal, self, info, consumes), ireFoundNoParamsSupported);
    // A type name followed by one argument reads as a cast, not as a call.
    EXPECT_EQ(reg.FindIdentifier(nullptr, u"TDog", 1, ipkNormal, self, info, consumes), irsIdentifierFoundAsTypeCast);
    // No Self type is set yet, so an inherited call has no instance to refer to.
    EXPECT_EQ(reg.FindInheritedIdentifier(u"Name", 1, ipkNormal, self, info, consumes), ireNoInheritedInstance);
    // From here on plain names are also looked up in the type of Self and its ancestors, so Name
    // is found without a qualifier.
    reg.SetSelfType(dog);
    EXPECT_EQ(reg.FindIdentifier(nullptr, u"Name", 1, ipkNormal, self, info, consumes), irsIdentifierFoundOnSelf);
    EXPECT_EQ(reg.FindInheritedIdentifier(u"Name", 1, ipkNormal, self, info, consumes), irsIdentifierFoundOnSelf);
    EXPECT_EQ(reg.GetKindDescription(x), u"variable");
    EXPECT_EQ(reg.GetQualifiedName(dog, u"Bark"), u"TDog.Bark");

    // x := Seven, then read x.
    auto value = reg.GetIdentifierServices(seven, {}, esGetValue);
    // For esSetValue the one service passed is the value to assign, and executing the item writes
    // it to the cache behind pcache.
    reg.GetIdentifierServices(x, {value}, esSetValue)->GetProcessItem(false)->Execute();
    int64_t v = 0;
    // The variable holds Int32 7 and is read as Int64, so the value is also widened on the way
    // out.
    EXPECT_EQ(reg.GetIdentifierServices(x, {}, esGetValue)->GetValueProvider(false, bxInt32)->GetValue(v), sOk);
    EXPECT_EQ(v, 7);
    Rtl::TClass c = nullptr;
    // A type used as a value answers its class reference.
    EXPECT_EQ(reg.GetIdentifierServices(dog, {}, esGetValue)->GetValueProvider(false, bxClass)->GetValue(c), sOk);
    EXPECT_EQ(c, TDog::StaticClass());
    ClearResultCache(cache);
}

}  // namespace
