// Expressions end to end (text in, value out) and the evaluator's pieces:
// the choice between generic and specialized operators, their statuses,
// folding with and without optimisation, malformed element lists, designators,
// assignments and identifier proxies.
#include <gtest/gtest.h>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/OperatorClasses.h"
#include "CodeEval/RequestFailures.h"
#include "ProviderFakes.h"
#include "support/ExpressionEvaluation.h"
#include "support/FakeIdentifierRegister.h"
#include "support/Raised.h"

using namespace CodeEval;
using namespace Utils;
using Rtl::UnicodeString;
using TestSupport::U8;

namespace {

// A variable as the evaluator sees it: a cached value with a status, reached through a pointer to
// a pointer. Ptr points into the same object, so a copy would still refer to the original's cache.
struct TVariable {
    TResultCache Cache;
    PResultCache Ptr = &Cache;
    ~TVariable() { ClearResultCache(Cache); }
    void Set(const TBoxedValue& v)
    {
        // The old content is released before the new one is written over it. The value is then
        // copied, so the caller keeps its own and has to clear it if it holds a string.
        ClearResultCache(Cache);
        CopyBoxedValue(Cache.RecValue, v);
        Cache.RecValueStatus = sOk;
    }
};

TBoxedValue Int32(int32_t x) { TBoxedValue v; SetInt32(v, x); return v; }
TBoxedValue Extended(double x) { TBoxedValue v; SetExtended(v, x); return v; }

// Goes from the interface to the object behind it, so tests can tell which operator or provider
// class was chosen.
Rtl::TClass ClassOf(const Rtl::IPtr<IValueProvider>& p) { return Rtl::InterfaceToObject(p.get())->ClassType(); }

// A provider declaring a kind of its choice (bxVariant, or a kind beyond the
// tables as the registry answers for class-typed values).
class TDeclaredProvider : public fakes::TFakeProvider {
public:
    TDeclaredProvider(const TBoxedValue& Value, TBoxedValueKind Declared, TProviderResult Status = sOk)
        : TFakeProvider(Value, Status), FDeclared(Declared) {}
    // Answers the declared kind whatever value is stored, so the kind seen when an operator is
    // built can differ from the kind that arrives when it is evaluated.
    TBoxedValueKind GetVType() override { return FDeclared; }

private:
    TBoxedValueKind FDeclared;
};

Rtl::IPtr<IValueProvider> Int32Provider(int32_t x) { return Rtl::IPtr<IValueProvider>(new TDeclaredProvider(Int32(x), bxInt32)); }

class Evaluator : public ::testing::Test {
protected:
    Evaluator()
    {
        a.Set(Int32(5));
        b.Set(Int32(4));
        x.Set(Extended(2.5));
        v.Set(Int32(7));
        // The register is given the address of the pointer, not a value, so a test can change a
        // variable after an expression has been bound and the next evaluation reads the new
        // content.
        Reg.AddVariable(nullptr, u"a", &a.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"b", &b.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"x", &x.Ptr, bxExtended);
        Reg.AddVariable(nullptr, u"v", &v.Ptr, bxVariant);
        // One variable without a value is registered under two names, once as Int32 and once as
        // Variant, so that both the specialized and the generic operators meet a missing value.
        Reg.AddVariable(nullptr, u"none", &none.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"vnone", &none.Ptr, bxVariant);
    }

    // Members are destroyed in reverse order: the evaluation first, then the register it uses,
    // then the variables the register points to.
    TVariable a, b, x, v, none;
    fakes::TFakeIdentifierRegister Reg;
    TestSupport::TExpressionEvaluation E{&Reg};
};

// ---- end to end ------------------------------------------------------------------------------

struct TCase {
    const char16_t* Text;
    TProviderResult Status;
    TBoxedValueKind Kind;   // delivered
    // Null when nothing is delivered. Text is compared because it covers values of different kinds
    // in one column.
    const char16_t* Value;
};

TEST_F(Evaluator, ExpressionsEvaluateAlikeWithAndWithoutFolding)
{
    // With a = 5 and b = 4, (5 + 3) * 4 - 7 div 2 is 32 - 3 = 29, and 5 mod 3 + (1 shl 4) + (5 and
    // 6) is 2 + 16 + 4 = 22. The expected kind is that of the value delivered, so two minus signs
    // bring 5 back as UInt32 while -20 stays Int32.
    const TCase cases[] = {
        {u"1 + 2 * 3", sOk, bxUInt32, u"7"},
        {u"10 - 2 - 3", sOk, bxUInt32, u"5"},
        {u"2 * (3 + 4)", sOk, bxUInt32, u"14"},
        {u"(a + 3) * b - 7 div 2", sOk, bxUInt32, u"29"},   // the narrowest kind that holds it
        {u"- a * b", sOk, bxInt32, u"-20"},
        {u"- - a", sOk, bxUInt32, u"5"},
        {u"+ + 1", sOk, bxUInt32, u"1"},
        {u"1 - 2", sOk, bxInt32, u"-1"},
        {u"7 / 2", sOk, bxExtended, u"3.5"},
        {u"x * 2", sOk, bxExtended, u"5"},
        {u"a mod 3 + (1 shl 4) + (a and 6)", sOk, bxUInt32, u"22"},
        {u"v + 1", sOk, bxUInt32, u"8"},
        {u"'ab' + 'cd'", sOk, bxUnicodeString, u"abcd"},
        {u"a > b", sOk, bxBoolean, u"True"},
        {u"(a = 5) and not (b <> 4)", sOk, bxBoolean, u"True"},
        {u"x < 2", sOk, bxBoolean, u"False"},
        {u"not 0", sOk, bxUInt32, u"4294967295"},
        {u"[1, a + 1]", sOk, bxArray, u""},
        {u"$FFFFFFFFFFFFFFFF + 1", eInvalidOperand, bxNoValue, nullptr},   // the last of the chain: no Int64 operand
        {u"1 + 'a'", eInvalidOperation, bxNoValue, nullptr},
        {u"-'a'", eInvalidOperation, bxNoValue, nullptr},
        {u"none + 1", eInvalidOperation, bxNoValue, nullptr},   // the boxed request reads boxed either way
        {u"vnone + 1", eInvalidOperation, bxNoValue, nullptr},
    };
    // The same rows run both ways, because folding may change when a result is computed but not
    // its status, kind or text.
    for (bool optimize : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(U8(c.Text) + (optimize ? " optimised" : " unoptimised"));
            const auto r = E.Evaluate(c.Text, optimize);
            ASSERT_TRUE(r.Parsed);
            EXPECT_EQ(r.Status, c.Status);
            EXPECT_EQ(r.Kind, c.Kind);
            // An array is checked by kind only, as its row states no text worth comparing.
            if (c.Value && c.Kind != bxArray) {
                EXPECT_EQ(U8(r.Text), U8(c.Value));
            }
        }
    }
}

TEST_F(Evaluator, RaisingExpressionsRaiseWhenEvaluatedEitherWay)
{
    // The second row reaches its zero through a variable, b - 4 with b = 4, so it cannot be
    // folded. The constant rows can be tried while binding with optimisation, and the attempt must
    // not let the exception out.
    const struct {
        const char16_t* Text;
        const char16_t* Message;
    } cases[] = {
        {u"1 div 0", u"Division by zero"},
        {u"a mod (b - 4)", u"Division by zero"},
        {u"1 / 0", u"Floating point division by zero"},
        {u"x / 0", u"Floating point division by zero"},
    };
    for (bool optimize : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(U8(c.Text));
            // Stands outside the raise check on purpose: an exception here would fail the test,
            // which separates binding from evaluating.
            Rtl::IPtr<IValueProvider> p = E.Bind(c.Text, optimize);   // binding never raises for them
            ASSERT_TRUE(p);
            TBoxedValueGuard value;
            EXPECT_EQ(U8(TestSupport::RaisedMessage([&] { p->GetValue(value.Value); })), U8(c.Message));
        }
}

TEST_F(Evaluator, StructuralErrorsRaise)
{
    const struct {
        const char16_t* Text;
        // A null provider leaves the evaluator with nobody to ask about names, which is what the
        // last two rows need.
        IIdentifierInfoProvider* Provider;
        const char16_t* Message;
    } cases[] = {
        {u"1 in 2", &Reg, u"Binary operator expected"},
        {u"a + @a", &Reg, u"SubExpression or unary operator expected"},
        {u"foo.bar", nullptr, u"Unknown identifier: foo"},
        {u"a + b", nullptr, u"SubExpression or unary operator expected"},   // bare names: nothing resolves them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Text));
        TestSupport::TExpressionEvaluation e(c.Provider);
        // Only the element services are requested, so these errors have to appear while the
        // expression is being built, before anything is bound or evaluated.
        EXPECT_EQ(U8(TestSupport::RaisedMessage<ECodeEvaluator>([&] { e.Services(c.Text); })), U8(c.Message));
    }
}

// ---- the operator classes --------------------------------------------------------------------

TEST_F(Evaluator, DeclaredKindsChooseTheClass)
{
    // Two known kinds with an entry in the table give a specialized operator that announces the
    // entry's kind. A Variant on either side, or a pair the table refuses, gives the generic one.
    // It announces Variant unless the operator has one result kind for everything, as / has
    // Extended and < has Boolean.
    const struct {
        const char16_t* Text;
        Rtl::TClass Class;
        TBoxedValueKind VType;
    } cases[] = {
        {u"a + b", TSpecializedBinaryOperator::StaticClass(), bxInt64},
        {u"a + v", TGenericBinaryOperator::StaticClass(), bxVariant},
        {u"v / a", TGenericBinaryOperator::StaticClass(), bxExtended},
        {u"v < a", TGenericBinaryOperator::StaticClass(), bxBoolean},
        {u"a <= b", TSpecializedBinaryOperator::StaticClass(), bxBoolean},
        {u"-a", TSpecializedUnaryOperator::StaticClass(), bxInt32},
        {u"-v", TGenericUnaryOperator::StaticClass(), bxVariant},
        {u"a + 'x'", TGenericBinaryOperator::StaticClass(), bxVariant},   // refused pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Text));
        // Bound without optimisation, so that what comes back is the operator itself.
        Rtl::IPtr<IValueProvider> p = E.Bind(c.Text, false);
        ASSERT_TRUE(p);
        EXPECT_EQ(ClassOf(p), c.Class);
        EXPECT_EQ(p->GetVType(), c.VType);
    }
}

// A specialized operator is its own element services: binding answers that
// object, which outlives the services' release and answers itself again.
TEST_F(Evaluator, OperatorServicesBecomeTheirOperator)
{
    const struct {
        const char16_t* Text;
        bool Same;   // the services object is the provider
        const char16_t* Value;
    } cases[] = {
        {u"a + b * 2", true, u"13"},
        {u"-a", true, u"-5"},
        {u"a + v", false, u"12"},   // generic: a separate operator
        {u"-v", false, u"-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Text));
        // With a = 5, b = 4 and v = 7 the rows give 5 + 4 * 2 = 13 and 5 + 7 = 12, so an operator
        // that lost an operand on the way would show a different value.
        Rtl::IPtr<ICodeElementServices> es = E.Services(c.Text);
        ASSERT_TRUE(es);
        Rtl::IPtr<IValueProvider> p = es->GetValueProvider(false, bxVariant);
        ASSERT_TRUE(p);
        // Compares objects and not interface pointers, as two interfaces of one object may have
        // different addresses.
        EXPECT_EQ(Rtl::InterfaceToObject(p.get()) == Rtl::InterfaceToObject(es.get()), c.Same);
        Rtl::IPtr<IValueProvider> again = es->GetValueProvider(false, bxVariant);
        // For a specialized operator a second request gives the same provider. For a generic one
        // each request builds another, so the two pointers differ.
        EXPECT_EQ(again.get() == p.get(), c.Same);
        // The services are told to let go and the reference held here is dropped. From then on
        // only the two providers keep the operator and its operands alive, and both still have to
        // compute.
        es->Release();
        es = nullptr;
        for (const auto& provider : {p, again}) {
            TBoxedValueGuard value;
            ASSERT_EQ(provider->GetValue(value.Value), sOk);
            EXPECT_EQ(U8(BoxedValueToText(value.Value)), U8(c.Value));
        }
    }
}

// Refusals name the element services, before and after they are bound.
TEST_F(Evaluator, OperatorServicesRefuseUnderTheirOwnName)
{
    // Both states matter because binding can turn the services object into the operator, whose own
    // class name would otherwise appear in the messages.
    for (bool bound : {false, true})
        for (const char16_t* text : {u"a + b", u"a + v", u"-a", u"-v"}) {
            SCOPED_TRACE(U8(text) + (bound ? " bound" : ""));
            Rtl::IPtr<ICodeElementServices> es = E.Services(text);
            ASSERT_TRUE(es);
            // The unary texts are the ones that start with a minus sign, so the first character is
            // enough to choose the expected name.
            const std::u16string_view name = text[0] == u'-' ? u"TUnaryOperatorES" : u"TBinaryOperatorES";
            if (bound) {
                ASSERT_TRUE(es->GetValueProvider(false, bxVariant));
            }
            // Accepts only EInvalidOperation and returns its message, so both the class and the
            // wording of each refusal are checked.
            const auto refused = [&](auto f) { return U8(TestSupport::RaisedMessage<EInvalidOperation>(f)); };
            const std::string n = U8(Rtl::UnicodeString(name));
            EXPECT_EQ(refused([&] { es->GetProcessItem(false); }), n + ": cannot be executed");
            EXPECT_EQ(refused([&] { es->GetVariable(); }), n + ": is not a local");
            EXPECT_EQ(refused([&] { es->GetObjectIsClassValueProvider(nullptr); }), n + ": cannot be used as an is type");
            es->Release();
        }
}

TEST(OperatorClasses, KindBeyondTheTablesIsGenericAndComputesWhatArrives)
{
    // Used as an index, 252 would lie outside the tables, so the factories have to test the
    // declared kind before looking anything up.
    const auto declared252 = static_cast<TBoxedValueKind>(252);
    Rtl::IPtr<IValueProvider> left(new TDeclaredProvider(Int32(6), declared252));
    Rtl::IPtr<IValueProvider> right(new TDeclaredProvider(Int32(7), bxInt32));
    // The odd kind is tried on either side, since one unknown operand is enough to make the
    // operator generic.
    for (auto [l, r] : {std::pair{left, right}, std::pair{right, left}}) {
        auto op = CreateBinaryOperator(opMultiply, GetMultiplyOperatorTables(), l, r);
        EXPECT_EQ(op->ClassType(), TGenericBinaryOperator::StaticClass());
        // The operands deliver Int32 although one declares something else, and 6 * 7 = 42 shows
        // that the operation is picked from the kinds that arrive.
        int64_t product = 0;
        EXPECT_EQ(op->GetValue(product), sOk);
        EXPECT_EQ(product, 42);
    }
    auto unary = CreateUnaryOperator(opUnaryMinus, GetUnaryMinusOperatorTables(), left);
    EXPECT_EQ(unary->ClassType(), TGenericUnaryOperator::StaticClass());
    EXPECT_EQ(fakes::Ask(*unary, fakes::Req::I32).Text, u"-6");
}

TEST(OperatorClasses, RefusedKindAnswersInvalidOperationForEveryRequest)
{
    TBoxedValue t;
    SetBoolean(t, true);
    // Minus has no meaning for a Boolean, so the factory finds no entry. It still returns an
    // operator, and the refusal appears only as a status when a value is requested.
    auto op = CreateUnaryOperator(opUnaryMinus, GetUnaryMinusOperatorTables(), fakes::Fake(t));
    EXPECT_EQ(op->ClassType(), TGenericUnaryOperator::StaticClass());
    for (auto r : {fakes::Req::Bool, fakes::Req::I32, fakes::Req::Ext, fakes::Req::UStr, fakes::Req::Obj, fakes::Req::AChar})
        EXPECT_EQ(fakes::Ask(*op, r).Status, eInvalidOperation);
    TBoxedValueGuard boxed;
    EXPECT_EQ(op->GetValue(boxed.Value), eInvalidOperation);
    // A refused boxed request leaves the result empty, so a caller that looks at the value alone
    // finds nothing to use.
    EXPECT_EQ(boxed.Value.VType, bxNoValue);
}

TEST(OperatorClasses, OperandWithoutValueGenericVersusSpecialized)
{
    TBoxedValue nothing;
    // Builds a provider that announces a kind but answers sNoValue, so two operators can differ in
    // the declared kind alone.
    auto absent = [&](TBoxedValueKind k) { return Rtl::IPtr<IValueProvider>(new TDeclaredProvider(nothing, k, sNoValue)); };
    auto specialized = CreateBinaryOperator(opAdd, GetAddOperatorTables(), absent(bxInt32), Int32Provider(1));
    auto generic = CreateBinaryOperator(opAdd, GetAddOperatorTables(), absent(bxVariant), Int32Provider(1));
    ASSERT_EQ(specialized->ClassType(), TSpecializedBinaryOperator::StaticClass());
    int32_t r = 0;
    // The specialized operator has already settled on the Int32 entry, and its function reports an
    // operand it cannot read. The generic one chooses by the kinds that arrive, has none to choose
    // by, and reports the operation.
    EXPECT_EQ(specialized->GetValue(r), eInvalidOperand);
    EXPECT_EQ(generic->GetValue(r), eInvalidOperation);
    TBoxedValueGuard boxed;
    EXPECT_EQ(specialized->GetValue(boxed.Value), eInvalidOperation);   // the boxed request reads as the generic one
}

TEST(OperatorClasses, SlotsTheEntryCannotDeliverAnswerInvalidOperation)
{
    // The comparison was given Int32 operands, but its entry has a Boolean slot only, so the
    // request for Int32 is refused just like the one for a string.
    auto cmp = CreateBinaryOperator(opSmallerThan, GetSmallerThanOperatorTables(), Int32Provider(1), Int32Provider(2));
    ASSERT_EQ(cmp->ClassType(), TSpecializedBinaryOperator::StaticClass());
    EXPECT_EQ(cmp->GetVType(), bxBoolean);
    EXPECT_EQ(fakes::Ask(*cmp, fakes::Req::Bool).Text, u"True");
    EXPECT_EQ(fakes::Ask(*cmp, fakes::Req::UStr).Status, eInvalidOperation);
    EXPECT_EQ(fakes::Ask(*cmp, fakes::Req::I32).Status, eInvalidOperation);
}

TEST(OperatorClasses, GenericOrReadsBothOperandsSpecializedOnlyWhatItNeeds)
{
    TBoxedValue t;
    SetBoolean(t, true);
    // The left operand is True in both rounds. Declared Boolean it gives a specialized operator,
    // declared Variant a generic one.
    for (TBoxedValueKind declared : {bxBoolean, bxVariant}) {
        SCOPED_TRACE(int(declared));
        // The plain pointers are kept to read the call counters. The operator takes ownership, and
        // it lives to the end of the round, so they stay valid.
        auto* left = new TDeclaredProvider(t, declared);
        auto* right = new TDeclaredProvider(t, bxBoolean);
        auto op = CreateBinaryOperator(opOr, GetOrOperatorTables(), Rtl::IPtr<IValueProvider>(left),
                                       Rtl::IPtr<IValueProvider>(right));
        bool r = false;
        EXPECT_EQ(op->GetValue(r), sOk);
        EXPECT_TRUE(r);
        EXPECT_EQ(left->Calls, 1);
        // True or anything is True, so the specialized operator can stop after the left operand.
        // The generic one has to know both kinds before it can choose an operation.
        EXPECT_EQ(right->Calls, declared == bxVariant ? 1 : 0);
    }
}

TEST(OperatorClasses, ExceptionsOfOperandsPassThrough)
{
    auto* raising = new fakes::TFakeProvider(Int32(1), sOk);
    raising->Raises = true;
    Rtl::IPtr<IValueProvider> left(raising);
    // The raising provider is tried once on the left and once on the right, so the exception has
    // to get through from either read.
    for (auto op : {CreateBinaryOperator(opAdd, GetAddOperatorTables(), left, fakes::Fake(Int32(1))),
                    CreateBinaryOperator(opAdd, GetAddOperatorTables(), fakes::Fake(Int32(1)), left)}) {
        int64_t r = 0;
        EXPECT_NE(TestSupport::Raised([&] { op->GetValue(r); }), nullptr);
    }
}

// A local that operators must reach through its provider: the same reads
// as the plain local, but not its class.
class TIndirectLocal : public TLocalValueProvider {
    // Gives the subclass a class identity of its own, which is the one respect in which it differs
    // from the plain local.
    RTL_CLASS(TIndirectLocal, TLocalValueProvider)
public:
    using TLocalValueProvider::TLocalValueProvider;
};

// Operators read a plain local and a number constant in place; every answer
// must be the one the same operator gives through the providers, for any
// content of the variable, read at each request.
TEST(OperatorClasses, OperandsReadInPlaceAnswerAsThroughTheirProviders)
{
    // Contents chosen to clash with the declared kinds: 2^63 is beyond Int64, "7" is text, 2.5 has
    // a fraction, and raw 25000 is the Currency 2.5. Only the text owns memory, so it alone is
    // cleared at the end.
    TBoxedValue big, text, half, yes, money;
    SetUInt64(big, uint64_t(1) << 63);
    SetUnicodeString(text, u"7");
    SetExtended(half, 2.5);
    SetBoolean(yes, true);
    SetCurrency(money, Rtl::Currency{25000});
    TBoxedValue i64;
    SetInt64(i64, -9);
    // The last row pairs a value with a status other than sOk, since the cache holds the two
    // separately and an operator reading it in place has to respect both.
    const struct {
        const TBoxedValue* Value;   // nullptr: no value
        TProviderResult Status;
    } contents[] = {{&i64, sOk},   {&big, sOk},  {&text, sOk}, {&half, sOk}, {&yes, sOk},
                    {&money, sOk}, {nullptr, sNoValue}, {&i64, sStringConversionDataLoss}};
    TBoxedValue three;
    SetInt32(three, 3);
    // The constant has two forms as well: a number constant that operators may read directly, and
    // a provider with the same value and kind that they have to ask.
    const Rtl::IPtr<IValueProvider> directThree(new TInt32ConstValueProvider(3));
    const Rtl::IPtr<IValueProvider> indirectThree(new TDeclaredProvider(three, bxInt32));
    const std::pair<TOperatorType, const TBinaryOperatorTables& (*)() noexcept> binaries[] = {
        {opAdd, GetAddOperatorTables}, {opMod, GetModOperatorTables}, {opFloatDivide, GetFloatDivideOperatorTables},
        {opSmallerThan, GetSmallerThanOperatorTables}, {opAnd, GetAndOperatorTables}};
    const std::pair<TOperatorType, const TUnaryOperatorTables& (*)() noexcept> unaries[] = {
        {opUnaryMinus, GetUnaryMinusOperatorTables}, {opNot, GetNotOperatorTables}};
    const fakes::Req requests[] = {fakes::Req::Bool, fakes::Req::U64, fakes::Req::I32, fakes::Req::I64,
                                   fakes::Req::Curr, fakes::Req::Ext, fakes::Req::UStr};

    // The declared kind fixes the operator's entry when it is built, while the contents change
    // afterwards. Six declared kinds, eight contents, twelve operator pairs and seven requests
    // make 4032 comparisons.
    for (TBoxedValueKind declared : {bxInt64, bxInt32, bxUInt64, bxExtended, bxBoolean, bxCurrency}) {
        TVariable var;
        // Both providers look at the same variable, so each change of content reaches the two
        // operators of a pair alike.
        const Rtl::IPtr<IValueProvider> direct(NewLocalValueProvider(&var.Ptr, declared));
        const Rtl::IPtr<IValueProvider> indirect(new TIndirectLocal(&var.Ptr, declared));
        std::vector<std::pair<Rtl::IPtr<IValueProvider>, Rtl::IPtr<IValueProvider>>> pairs;   // in place, through providers
        for (auto [op, tables] : binaries) {
            pairs.emplace_back(CreateBinaryOperator(op, tables(), direct, directThree),
                               CreateBinaryOperator(op, tables(), indirect, indirectThree));
            // The operands are swapped as well, because reading in place is decided for each side
            // separately.
            pairs.emplace_back(CreateBinaryOperator(op, tables(), directThree, direct),
                               CreateBinaryOperator(op, tables(), indirectThree, indirect));
        }
        for (auto [op, tables] : unaries)
            pairs.emplace_back(CreateUnaryOperator(op, tables(), direct), CreateUnaryOperator(op, tables(), indirect));
        for (const auto& c : contents) {
            ClearResultCache(var.Cache);
            // Without a value the cache stays as cleared, and the status set next is then
            // sNoValue.
            if (c.Value) CopyBoxedValue(var.Cache.RecValue, *c.Value);
            var.Cache.RecValueStatus = c.Status;
            for (size_t i = 0; i < pairs.size(); ++i)
                for (fakes::Req r : requests) {
                    SCOPED_TRACE(testing::Message() << "declared " << int(declared) << ", content "
                                                    << int(c.Value ? c.Value->VType : bxNoValue) << ", status "
                                                    << int(c.Status) << ", operator " << i << ", request " << int(r));
                    // The operators were built before the content was set, so a value remembered
                    // from an earlier round would make the two answers differ here.
                    const fakes::TAnswer inPlace = fakes::Ask(*pairs[i].first, r);
                    const fakes::TAnswer through = fakes::Ask(*pairs[i].second, r);
                    EXPECT_EQ(inPlace.Status, through.Status);
                    EXPECT_EQ(U8(inPlace.Text), U8(through.Text));
                }
        }
    }
    ClearBoxedValue(text);
}

// ---- folding -----------------------------------------------------------------------------------

TEST_F(Evaluator, FoldingTurnsConstantOperatorsIntoConstants)
{
    // Unfolded, 1 + 2 * 3 announces the entry's kind, Int64; folded, it announces the kind of the
    // value 7, UInt32. 1 div 0 raises when tried and stays an operator, so the exception waits for
    // the request. The failing status of -'a' is kept as a constant.
    const struct {
        const char16_t* Text;
        bool Optimize;
        bool Constant;   // folded into a constant provider
        TBoxedValueKind VType;
    } cases[] = {
        {u"1 + 2 * 3", false, false, bxInt64}, {u"1 + 2 * 3", true, true, bxUInt32},
        {u"a + 1", true, false, bxInt64},      {u"1 div 0", true, false, bxInt64},
        {u"1 < 2", true, true, bxBoolean},     {u"-'a'", true, true, bxVariant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Text) + (c.Optimize ? " optimised" : ""));
        Rtl::IPtr<IValueProvider> p = E.Bind(c.Text, c.Optimize);
        ASSERT_TRUE(p);
        // Tests for the common base class, so the check does not depend on which kind of constant
        // the folding creates.
        EXPECT_EQ(Rtl::InterfaceToObject(p.get())->InheritsFrom(TConstantValueProvider::StaticClass()), c.Constant);
        EXPECT_EQ(p->GetVType(), c.VType);
    }
    // a folded failing status stays that status
    Rtl::IPtr<IValueProvider> refused = E.Bind(u"-'a'", true);
    TBoxedValueGuard value;
    // The operator has been replaced, yet a request still gets the status the operator would have
    // given.
    EXPECT_EQ(refused->GetValue(value.Value), eInvalidOperation);
}

// ---- element lists, designators, assignments, proxies -----------------------------------------------

// Builds element lists by hand, as the parser never makes the malformed ones.
class ElementLists : public ::testing::Test {
protected:
    // Gives back the reference that Kept added to each list. FParser, whose allocater is used for
    // it, is destroyed only after this body has run.
    ~ElementLists() override
    {
        for (PCodeElement e : FKeep) Alloc().ReleaseRefChk(e);
    }
    TCodeElementRecordAllocater& Alloc() { return *FParser.ConsolidatedElementRecordAllocater(); }
    // Adds a reference on behalf of the fixture, so the element stays usable until the fixture
    // ends, however often it is evaluated.
    PCodeElement Kept(PCodeElement e)
    {
        ++e->RecRefCount;
        FKeep.push_back(e);
        return e;
    }
    // Neither this nor Op keeps its element. It has to be put into a List or passed through Kept
    // by the caller.
    PCodeElement Const(int32_t x)
    {
        PCodeElement e = Alloc().New(etBoxedValueConst, nullptr);
        SetInt32(e->RecBoxedValueConst->RecVarData, x);
        return e;
    }
    PCodeElement Op(TOperatorType op)
    {
        PCodeElement e = Alloc().New(etOperator, nullptr);
        e->RecOperator = op;
        return e;
    }
    // Links the children in the order given and hangs the chain on a new element of the wanted
    // type. With no children the head stays null, which is how the empty lists are made. Only the
    // parent is kept; the children are reached through it.
    PCodeElement List(TElementType type, std::initializer_list<PCodeElement> children)
    {
        PConsolidatedRecordLinkRecord head = nullptr, tail = nullptr;
        for (PCodeElement c : children) Alloc().Link(c, head, tail);
        return Kept(Alloc().New(type, head));
    }

    TCodeParser FParser;
    std::vector<PCodeElement> FKeep;
};

TEST_F(ElementLists, MalformedChainsRaise)
{
    TCodeEvaluator ev(nullptr);
    // The rows break the alternation of operand and operator in different places: an operator at
    // the end, two operands in a row, a binary operator in first position, or an operator the
    // evaluator does not accept there. The others are empty or hold an element that does not fit.
    const struct {
        PCodeElement Element;
        const char16_t* Message;
    } cases[] = {
        {List(etSimpleExpression, {Const(1), Op(opAdd)}), u"Expression expected"},
        {List(etExpression, {}), u"Expression expected"},
        {List(etSimpleExpression, {Const(1), Const(2)}), u"Binary operator expected"},
        {List(etTerm, {Const(1), Op(opIn), Const(2)}), u"Binary operator expected"},
        {List(etTerm, {Op(opMultiply), Const(2)}), u"SubExpression or unary operator expected"},
        {List(etFactor, {Op(opReference), Const(2)}), u"SubExpression or unary operator expected"},
        {List(etTerm, {Const(1), Op(opDereference)}), u"Binary operator expected"},
        {List(etDesignator, {}), u"Expecting identifier"},
        {List(etDesignator, {Const(1)}), u"Designator to complex: expecting identifier"},
        {List(etCallStatement, {}), u"Empty CallStatement"},
        {List(etCallStatement, {Const(1), Const(2)}), u"Unsupported CallStatement"},
        {List(etArray, {Op(opAdd)}), u"Subexpression expected"},
    };
    for (const auto& c : cases) {
        Rtl::IPtr<ICodeElementServices> es;
        // Each element is asked for directly, without text or parser in between, so the checks
        // exercised are the evaluator's own.
        EXPECT_EQ(U8(TestSupport::RaisedMessage<ECodeEvaluator>([&] { ev.GetCodeElementServices(c.Element, esGetValue, es); })),
                  U8(c.Message));
        // A raise must leave the output pointer empty, so no half-built services reach the caller.
        EXPECT_FALSE(es);
    }
}

TEST_F(ElementLists, UnhandledElementsAnswerFalseAndChainsAssociateLeft)
{
    TCodeEvaluator ev(nullptr);
    Rtl::IPtr<ICodeElementServices> es;
    // An element type the evaluator does not handle is answered with false and an untouched
    // output, in contrast to a handled type with bad content, which raises.
    for (PCodeElement e : {List(etCompoundExpression, {Const(1)}), Kept(Op(opAdd)), List(etExpressionList, {Const(1)})})
        EXPECT_FALSE(ev.GetCodeElementServices(e, esGetValue, es));
    EXPECT_FALSE(es);

    // + + 1 is two unary pluses; 1 - 2 - 3 is (1 - 2) - 3; - 2 * 3 at one level is (-2) * 3
    const struct {
        // The results tell the groupings apart: (1 - 2) - 3 is -4 where 1 - (2 - 3) would be 2. In
        // the last row -2 * 3 = -6, and -6 mod 4 = -2, as the remainder takes the sign of the
        // dividend.
        PCodeElement Element;
        const char16_t* Value;
    } cases[] = {
        {List(etUnaryTerm, {Op(opUnaryAdd), Op(opUnaryAdd), Const(1)}), u"1"},
        {List(etSimpleExpression, {Const(1), Op(opMinus), Const(2), Op(opMinus), Const(3)}), u"-4"},
        {List(etTerm, {Op(opUnaryMinus), Const(2), Op(opMultiply), Const(3), Op(opMod), Const(4)}), u"-2"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ev.GetCodeElementServices(c.Element, esGetValue, es));
        EXPECT_EQ(fakes::Ask(*es->GetValueProvider(false, bxVariant), fakes::Req::I64).Text, c.Value);
    }

    // An empty array literal is valid, unlike an empty expression: it delivers an array of length
    // zero with sOk.
    ASSERT_TRUE(ev.GetCodeElementServices(List(etArray, {}), esGetValue, es));
    TBoxedValueGuard array;
    ASSERT_EQ(es->GetValueProvider(false, bxVariant)->GetValue(array.Value), sOk);
    ASSERT_EQ(array.Value.VType, bxArray);
    EXPECT_EQ(BoxedArray(array.Value).Length(), 0u);
}

TEST_F(Evaluator, WithoutProviderIdentifiersBecomeProxiesUntilCleared)
{
    // resolved by the register while parsing, then built by an evaluator without one
    PParsedExpression pe = E.Parser().ParseCode(u"a + 1", grExpression, {}, &Reg);
    ASSERT_EQ(pe->RecParseResult, prSuccess);
    TCodeEvaluator ev(nullptr);
    Rtl::IPtr<ICodeElementServices> es;
    ASSERT_TRUE(ev.GetCodeElementServices(pe->RecCodeElement, esGetValue, es));
    // The parse result is freed before anything is bound, so the services must not depend on the
    // elements they were built from.
    E.Parser().FreeParsedExpression(pe);
    // The expression has one identifier, a, so one proxy is expected; the constant needs none.
    ASSERT_EQ(ev.CodeElementServicesProxys().size(), 1u);
    Rtl::IPtr<ICodeElementServices> proxy(ev.CodeElementServicesProxys()[0]);

    // Building succeeded with a left open. The missing stub shows only when the operator asks its
    // operand for a provider.
    EXPECT_EQ(U8(TestSupport::RaisedMessage<ECodeEvaluator>([&] { es->GetValueProvider(false, bxVariant); })),
              "TCodeElementServicesProxy: stub was not set");
    // The proxy stands in for a, so once it is given 41 the services built earlier compute 41 + 1
    // = 42.
    ev.CodeElementServicesProxys()[0]->SetStub(CreateConstantValueProvider(Int32(41)));
    EXPECT_EQ(fakes::Ask(*es->GetValueProvider(false, bxVariant), fakes::Req::I32).Text, u"42");

    ev.Clear();
    EXPECT_TRUE(ev.CodeElementServicesProxys().empty());
    proxy->Release();   // still ours: the list held its own reference
    // The object still exists because of the reference held here, but after its release it no
    // longer answers requests and raises instead.
    EXPECT_NE(TestSupport::Raised([&] { proxy->GetVariable(); }), nullptr);
}

TEST_F(Evaluator, AssignmentsNeedAProvider)
{
    Rtl::IPtr<ICodeElementServices> es = E.Services(u"a := a * 2 + b", grAssignmentStatement, esExecute);
    ASSERT_TRUE(es);
    // Executing stores into the variable itself: with a = 5 and b = 4 the step computes 5 * 2 + 4
    // = 14, reading a before it is overwritten.
    es->GetProcessItem(false)->Execute();
    EXPECT_EQ(a.Cache.RecValue.VInt32, 14);

    TestSupport::TExpressionEvaluation bare(nullptr);
    // The register is supplied to the parser, so the assignment parses well. What is missing is a
    // provider on the evaluator's side.
    PParsedExpression pe = E.Parser().ParseCode(u"a := 1", grAssignmentStatement, {}, &Reg);
    Rtl::IPtr<ICodeElementServices> none;
    // An assignment gets no proxy the way a plain identifier does: the evaluator answers false and
    // leaves the output empty.
    EXPECT_FALSE(bare.Evaluator().GetCodeElementServices(pe->RecCodeElement, esExecute, none));
    E.Parser().FreeParsedExpression(pe);
}

// Every status an assignment step may be allowed to store.
const TProviderResults EveryStatus{sNoValue,       sOk,           sStringConversionDataLoss, eprOverFlow,
                                   eprConvertError, eInvalidParameter, eInvalidOperand,          eInvalidOperation};

// What a step or a request did: the raised message and cause, or the status and value.
std::string Outcome(const std::function<TProviderResult(UnicodeString&)>& Run)
{
    // The run fills this text only when it has a value to show, so a failing status is recorded
    // with nothing after it.
    UnicodeString text;
    // Puts a result or an exception into one string, so that two runs can be compared with a
    // single equality whichever way they ended.
    try {
        const TProviderResult s = Run(text);
        return "status " + std::to_string(int(s)) + " " + U8(text);
    } catch (const Rtl::ERaise& e) {
        return "raised " + U8(e.AsException()->Message()) + " / " + U8(e.AsException()->Cause());
    }
}

// A step stores what the operator Op's own request answered (Expected);
// refusing every status but sOk, it refuses the others with the cause that
// request's status has.
void ExpectStoredAsAnswered(const std::string& Stored, const std::string& Expected, bool Refusing, IValueProvider& Op,
                            TBoxedValueKind Kind)
{
    // Nothing is refused in three situations: every status may be stored, the operator raised by
    // itself, or it answered sOk, which is printed as 1. The space after the digit keeps a longer
    // number from matching.
    if (!Refusing || Expected.starts_with("raised") || Expected.starts_with("status 1 ")) {
        EXPECT_EQ(Stored, Expected);
    } else {
        // "status " has seven characters, so the number begins at index 7, and stoi stops at the
        // space that follows it.
        const TProviderResult s = TProviderResult(std::stoi(Expected.substr(7)));
        // The cause is worked out from the operator, the status and the kind, so the step has to
        // give the same explanation as a direct request would.
        EXPECT_EQ(Stored, "raised Could not retrieve a valid value / " + U8(RequestFailureCause(Op, s, Kind)));
    }
}

// `n := n op e`, where the operator computes in one of the integer
// computations an Integer or Int64 step runs inline (the fused step), stores
// what the operator's own typed request answers: the value, the status, the
// exception, and, where the status is refused, the same cause. Variables of
// the other kind, without a value or holding something else, operands beyond
// the kind, overflow at each edge and division by zero, with the right
// operand not read when the left one fails.
TEST_F(Evaluator, FusedAssignmentsAnswerAsTheOperatorDoes)
{
    constexpr int64_t Max64 = INT64_MAX, Min64 = INT64_MIN;
    // Operands chosen for what they break: m1 overflows the least Int64 in a division, zero cannot
    // divide, big is beyond Int64, u is beyond Int32, and txt does not hold the kind it declares.
    TVariable n, k, m1, zero, big, u, txt;
    Reg.AddVariable(nullptr, u"n", &n.Ptr, bxInt64);
    Reg.AddVariable(nullptr, u"k", &k.Ptr, bxInt32);
    Reg.AddVariable(nullptr, u"m1", &m1.Ptr, bxInt32);
    Reg.AddVariable(nullptr, u"zero", &zero.Ptr, bxInt32);
    Reg.AddVariable(nullptr, u"big", &big.Ptr, bxUInt64);
    Reg.AddVariable(nullptr, u"u", &u.Ptr, bxUInt32);
    Reg.AddVariable(nullptr, u"txt", &txt.Ptr, bxInt32);   // declared Integer, holding a string
    TBoxedValue value;
    // One scratch value is reused for all of them. Set copies it, and only the string at the end
    // needs to be cleared.
    SetInt32(value, -1), m1.Set(value);
    SetInt32(value, 0), zero.Set(value);
    SetUInt64(value, uint64_t(1) << 63), big.Set(value);
    SetUInt32(value, 4000000000u), u.Set(value);
    SetUnicodeString(value, u"7"), txt.Set(value), ClearBoxedValue(value);

    enum TStart { Ten, Max, Min, Big62, NoValue, Text, Max32 };
    // The overflow rows start right at the edge: Max + 1, 2^62 * 2 and Min div -1 all give 2^63,
    // one more than Int64 holds, and Min - 1 lies one below its range.
    const struct {
        TVariable* Target;
        TBoxedValueKind Kind;
        TStart Start;
        // The right side of the assignment. The target may appear on either side of the operator,
        // or not at all, and its start value matters only where it is read.
        const char16_t* Text;
        // What the assignment should report about itself. Without it, a step that quietly took the
        // ordinary route would store the same results and pass.
        bool Fused;
        bool Nested = false;   // its right operand, an operator, runs inline too
    } cases[] = {
        {&n, bxInt64, Ten, u"n + a", true},
        {&n, bxInt64, Ten, u"n - a", true},
        {&n, bxInt64, Ten, u"n * a", true},
        {&n, bxInt64, Ten, u"n div a", true},
        {&n, bxInt64, Ten, u"n mod a", true},
        {&n, bxInt64, Ten, u"n + a mod 3", true, true},
        {&n, bxInt64, Ten, u"a - n", true},
        {&n, bxInt64, Ten, u"n + u", true},
        {&n, bxInt64, Max, u"n + 1", true},
        {&n, bxInt64, Min, u"n - 1", true},
        {&n, bxInt64, Big62, u"n * 2", true},
        {&n, bxInt64, Min, u"n div m1", true},
        {&n, bxInt64, Min, u"n mod m1", true},
        {&n, bxInt64, Ten, u"n div zero", true},
        {&n, bxInt64, Ten, u"n mod 0", true},
        {&n, bxInt64, Ten, u"none + n", true},
        {&n, bxInt64, Ten, u"n * none", true},
        {&n, bxInt64, Ten, u"none div zero", true},   // the left fails: nothing divides
        {&n, bxInt64, Ten, u"k div a", true},          // two Integers divide in Integer
        {&n, bxInt64, Ten, u"n + big", true},
        {&n, bxInt64, Ten, u"n + txt", true},
        {&n, bxInt64, NoValue, u"n + 1", true},
        {&n, bxInt64, Text, u"n + 1", true},
        {&n, bxInt64, Ten, u"n + x", false},   // an Extended entry
        {&n, bxInt64, Ten, u"n + v", false},   // a generic operator
        {&k, bxInt32, Max32, u"k + 1", true},   // computed in Int32
        {&k, bxInt32, Max32, u"k + n", true},   // computed in Int64, too wide to store
        {&k, bxInt32, Ten, u"k * a", true},
        {&k, bxInt32, Ten, u"k div 3", true},
        {&k, bxInt32, Ten, u"k mod zero", true},
        {&k, bxInt32, Ten, u"k - a * b", true, true},
        {&n, bxInt64, Ten, u"n + (n * 2)", true, true},
        {&n, bxInt64, Big62, u"n + (n * 2)", true, true},     // the nested one overflows
        {&n, bxInt64, Max, u"n - (n - 1)", true, true},
        {&n, bxInt64, Ten, u"n + n mod zero", true, true},    // division by zero inside
        {&n, bxInt64, Ten, u"n + m1 * (n div 2)", true, true},
        {&n, bxInt64, Ten, u"n + none div n", true, true},    // the nested left fails: nothing divides
        {&n, bxInt64, Ten, u"none + n mod 3", true, true},    // the left fails: the nested one is not run
        {&n, bxInt64, Ten, u"n + txt * 2", true, true},
        {&n, bxInt64, Ten, u"n + big div 2", true, true},     // a UInt64 read in Int64
        {&n, bxInt64, Ten, u"n + a * x", false},              // an Extended operand: nothing fused
        {&n, bxInt64, Ten, u"(n + a) * 3", true},             // the left operand is not fused
        {&k, bxInt32, Max32, u"k + (k + 1)", true, true},
        {&k, bxInt32, Ten, u"k + n * 3", true, true},          // computed in Int64 throughout
        {&k, bxInt32, NoValue, u"a + k mod 2", true, true},
        {&k, bxInt32, NoValue, u"k - 1", true},
    };
    // Puts the target back to its start content. This is needed before every run, because
    // executing a step overwrites the variable that the next run would read.
    auto start = [&](TVariable& target, TStart how) {
        TBoxedValue v;
        switch (how) {
        // An Int64 even for k, which is declared Int32, so those rows also read a variable whose
        // content is not of its declared kind.
        case Ten: SetInt64(v, 10); break;
        case Max: SetInt64(v, Max64); break;
        case Min: SetInt64(v, Min64); break;
        case Big62: SetInt64(v, int64_t(1) << 62); break;
        case Max32: SetInt32(v, INT32_MAX); break;
        // Leaves early, since Set would mark the variable as having a value.
        case NoValue: ClearResultCache(target.Cache); return;
        case Text: SetUnicodeString(v, u"10"); break;
        }
        target.Set(v);
        ClearBoxedValue(v);
    };
    for (bool optimize : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(U8(c.Text) + (optimize ? " optimised" : ""));
            // The operator's own typed request.
            start(*c.Target, c.Start);
            // Bound for the same kind the step will store, so both sides request the same
            // conversion.
            Rtl::IPtr<IValueProvider> op = E.Bind(c.Text, optimize, c.Kind);
            ASSERT_TRUE(op);
            const std::string expected = Outcome([&](UnicodeString& text) {
                TBoxedValue answer;
                TProviderResult s;
                // The type of the output variable selects the typed request, so the two kinds need
                // separate branches.
                if (c.Kind == bxInt64) {
                    int64_t x = 0;
                    s = op->GetValue(x);
                    if (IsValueDelivered(s)) SetInt64(answer, x);
                } else {
                    int32_t x = 0;
                    s = op->GetValue(x);
                    if (IsValueDelivered(s)) SetInt32(answer, x);
                }
                // The name of the kind is part of the text, so the right number stored as the
                // wrong kind still fails the comparison.
                if (IsValueDelivered(s)) text = BoxedValueToText(answer) + u" " + BoxedValueTypeToName(answer.VType);
                return s;
            });
            // The step, storing every status; then refusing all but sOk.
            for (bool refusing : {false, true}) {
                start(*c.Target, c.Start);
                // Each pass builds its step from fresh services instead of sharing those already
                // bound for the operator or for the other pass.
                Rtl::IPtr<ICodeElementServices> source = E.Services(c.Text);
                ASSERT_TRUE(source);
                // The two settings lead a failing status down different paths: it is either stored
                // in the variable or turned into an exception with a cause.
                const TProviderResults allowed = refusing ? TProviderResults{sOk} : EveryStatus;
                Rtl::IPtr<IProcessItem> step =
                    TVariableAssignmentProcessItemObject(&c.Target->Ptr, source, c.Kind, allowed).GetProcessItem(optimize);
                using TVAPIO = TVariableAssignmentProcessItemObject;
                Rtl::TObject* assignment = Rtl::InterfaceToObject(step.get());
                // The cast relies on the kind given above: Int64 yields an Int64 assignment, and
                // the rows otherwise use Int32 only.
                const bool fused = c.Kind == bxInt64 ? static_cast<TVAPIO::TInt64Assignment*>(assignment)->IsFused()
                                                     : static_cast<TVAPIO::TInt32Assignment*>(assignment)->IsFused();
                const bool nested = c.Kind == bxInt64
                                        ? static_cast<TVAPIO::TInt64Assignment*>(assignment)->IsNestedFused()
                                        : static_cast<TVAPIO::TInt32Assignment*>(assignment)->IsNestedFused();
                EXPECT_EQ(fused, c.Fused);
                EXPECT_EQ(nested, c.Nested);
                // A step returns nothing, so what it did is read back from the variable: its
                // status and, if one was delivered, its value with the kind.
                const std::string stored = Outcome([&](UnicodeString& text) {
                    step->Execute();
                    const TResultCache& r = c.Target->Cache;
                    if (IsValueDelivered(r.RecValueStatus))
                        text = BoxedValueToText(r.RecValue) + u" " + BoxedValueTypeToName(r.RecValue.VType);
                    return r.RecValueStatus;
                });
                // The operator is still alive here, because the cause of a refused status is
                // derived from it.
                ExpectStoredAsAnswered(stored, expected, refusing, *op, c.Kind);
            }
        }
}

// Meddle(Text) answers Text and, on the way, gives the string variable in
// Context another text: an operand that changes the variable it is joined to.
constexpr TParameterInfo MeddleRows[] = {{u"Text", bxUnicodeString, u"string", pikInput, pmRequired}};
CODEEVAL_BINDING(TMeddleFunction, TUnicodeStringFunctionValueProvider, MeddleRows, [](auto& F, UnicodeString& Result) {
    // The argument is fetched into the result first; only after that is the variable changed.
    F.ArgOrRaise(0, Result);
    TResultCache& target = *static_cast<TResultCache*>(F.Context());
    // Releases the text the variable held. An operator or step that has read the variable before
    // this call must therefore hold that text itself.
    ClearResultCache(target);
    SetUnicodeString(target.RecValue, u"meddled");
    target.RecValueStatus = sOk;
    return sOk;
})

using TVAPIO = TVariableAssignmentProcessItemObject;

// `s := s + ...`, each + joining strings, appends to the variable's own text
// (the appending step) and stores what the operator's own request answers:
// the value, the status, and, where the status is refused, the same cause;
// the operands are read in the operators' order, the variable's text first,
// so an operand that changes the variable does not change the result.
TEST_F(Evaluator, AppendingStepsAnswerAsTheOperatorDoes)
{
    TVariable s, t, sn;
    Reg.AddVariable(nullptr, u"s", &s.Ptr, bxUnicodeString);
    Reg.AddVariable(nullptr, u"t", &t.Ptr, bxUnicodeString);
    Reg.AddVariable(nullptr, u"sn", &sn.Ptr, bxUnicodeString);   // no value
    // The context handed over is the cache of s, and the function casts it back to exactly that
    // type, so another kind of pointer must not be registered here.
    Reg.AddFunction(nullptr, u"Meddle", TMeddleFunction::StaticFunctionClass(), &s.Cache);
    TBoxedValue value;
    SetUnicodeString(value, u"tt"), t.Set(value), ClearBoxedValue(value);

    enum TStart { Abc, Empty, NoValue, Number };
    const struct {
        // Read from left to right, s + Meddle('m') + s starts from "abc", adds "m", and then finds
        // s already changed to "meddled", giving "abcmmeddled".
        const char16_t* Text;
        TStart Start;
        // Appending needs s as the leftmost operand of a chain in which every + joins strings.
        // With t first the result does not begin with the text of s, and a number or a Variant in
        // the chain makes its + something other than a string operator.
        bool Appending;
    } cases[] = {
        {u"s + t", Abc, true},
        {u"s + 'x' + t + #10", Abc, true},
        {u"s + (t + 'x')", Abc, true},
        {u"s + 'x' + s", Abc, true},           // the variable read again, as it was
        {u"s + Meddle('m')", Abc, true},       // an operand changes the variable: the text read first counts
        {u"s + Meddle('m') + s", Abc, true},
        {u"s + 'x'", Empty, true},
        {u"s + sn", Abc, true},                 // an operand without a value
        {u"s + 'x' + sn + Meddle('m')", Abc, true},   // the operands after it are not read
        {u"s + 'x'", NoValue, true},
        {u"s + 'x'", Number, true},             // declared string, holding an Int32
        {u"t + s", Abc, false},
        {u"(t + s) + 'x'", Abc, false},
        {u"s + a", Abc, false},                 // a string and an Int32: no concatenation
        {u"s + v", Abc, false},                 // a generic operator
    };
    auto start = [&](TStart how) {
        TBoxedValue v;
        switch (how) {
        case Abc: SetUnicodeString(v, u"abc"); break;
        case Empty: SetUnicodeString(v, u""); break;
        case NoValue: ClearResultCache(s.Cache); return;
        case Number: SetInt32(v, 5); break;
        }
        s.Set(v);
        ClearBoxedValue(v);
    };
    for (bool optimize : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(U8(c.Text) + (optimize ? " optimised" : ""));
            // Needed before the operator's request and again before each step, as evaluating a row
            // with Meddle changes s even without an assignment.
            start(c.Start);
            Rtl::IPtr<IValueProvider> op = E.Bind(c.Text, optimize, bxUnicodeString);
            ASSERT_TRUE(op);
            const std::string expected = Outcome([&](UnicodeString& text) {
                const TProviderResult st = op->GetValue(text);
                // A failed request may leave text behind. It is dropped so that the outcome
                // consists of the status alone, as it does for the step.
                if (!IsValueDelivered(st)) text.clear();
                return st;
            });
            for (bool refusing : {false, true}) {
                start(c.Start);
                Rtl::IPtr<IProcessItem> step =
                    TVAPIO(&s.Ptr, E.Services(c.Text), bxUnicodeString, refusing ? TProviderResults{sOk} : EveryStatus)
                        .GetProcessItem(optimize);
                // The kind passed above is a string, so the step is the string assignment and can
                // be cast to it. The flag is compared because both routes are expected to store
                // the same text.
                EXPECT_EQ(static_cast<TVAPIO::TUnicodeStringAssignment*>(Rtl::InterfaceToObject(step.get()))->IsAppending(),
                          c.Appending);
                const std::string stored = Outcome([&](UnicodeString& text) {
                    step->Execute();
                    if (IsValueDelivered(s.Cache.RecValueStatus)) text = BoxedValueToText(s.Cache.RecValue);
                    return s.Cache.RecValueStatus;
                });
                ExpectStoredAsAnswered(stored, expected, refusing, *op, bxUnicodeString);
            }
        }
}

// The appending step grows the variable's own text: the same block, its
// buffer moved a few times only (doubling), as long as nothing else shares
// it; a text another variable shares is copied once and left as it was.
TEST_F(Evaluator, AppendingGrowsTheVariablesOwnTextInPlace)
{
    TVariable s, t;
    Reg.AddVariable(nullptr, u"s", &s.Ptr, bxUnicodeString);
    TBoxedValue value;
    SetUnicodeString(value, u"start"), s.Set(value), ClearBoxedValue(value);
    // Makes t refer to the text block s already has, so the first append meets a text that is in
    // use elsewhere.
    ShareBoxedValue(t.Cache.RecValue, s.Cache.RecValue);
    t.Cache.RecValueStatus = sOk;
    Rtl::IPtr<IProcessItem> step =
        TVAPIO(&s.Ptr, E.Services(u"s + 'line' + #10"), bxUnicodeString, TProviderResults{sOk}).GetProcessItem(true);
    // This run has to leave the shared block alone and continue on a copy. The block and buffer
    // below are therefore noted only after it.
    step->Execute();
    EXPECT_EQ(U8(BoxedValueToText(t.Cache.RecValue)), "start");
    UnicodeString expected = u"startline\n";
    // Two addresses are followed: the string record, which has to stay the same throughout, and
    // its character buffer, which may move when it has to grow.
    const TUnicodeStrRec* block = s.Cache.RecValue.VUnicodeString;
    const Rtl::Char* buffer = TUnicodeStrRec::Get(block).data();
    int moves = 0;
    for (int i = 0; i < 4000; ++i) {
        step->Execute();
        expected += u"line\n";
        // Has to hold before the record is looked into again, as block would no longer be the
        // variable's text if the step had replaced it.
        ASSERT_EQ(s.Cache.RecValue.VUnicodeString, block);
        if (TUnicodeStrRec::Get(block).data() != buffer) ++moves, buffer = TUnicodeStrRec::Get(block).data();
    }
    EXPECT_EQ(TUnicodeStrRec::Get(block), expected);
    // The text grows from 10 to 20010 characters. Doubling needs about eleven moves for that, so
    // sixteen leaves some room, whereas a new buffer at each step would make thousands.
    EXPECT_LE(moves, 16);
    // The other variable still reads "start" after all the appends, so the copy made by the first
    // step really separated the two.
    EXPECT_EQ(U8(BoxedValueToText(t.Cache.RecValue)), "start");
}

TEST_F(Evaluator, DeepExpressionsAreRefusedNotOverflowed)
{
    UnicodeString text = u"1";
    // A chain of additions associates to the left, so each "+1" puts the whole expression before
    // it one level deeper. Ten more than the limit is refused without depending on the exact edge.
    for (int i = 0; i < TCodeEvaluator::MaxExpressionDepth + 10; ++i) text += u"+1";
    EXPECT_EQ(U8(TestSupport::RaisedMessage<ECodeEvaluator>([&] { E.Services(text); })),
              "Text nested too deeply to parse");
    UnicodeString fine = u"1";
    // A long chain within the limit has to work completely, including its evaluation: 1 plus 4090
    // ones is 4091.
    for (int i = 0; i < 4090; ++i) fine += u"+1";
    EXPECT_EQ(U8(E.Evaluate(fine, false).Text), "4091");
}

}  // namespace
