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
    EXPECT_EQ(fib.Calls, 177);
    EXPECT_EQ(TProcedureBlockItemList::CallDepth(), 0);

    // The rows are the body's definitions; the registry gets their count.
    const TAbstractFunctionClass cls = TProcessItemFunction::StaticFunctionClass();
    EXPECT_EQ(cls->GetParameterCount(cls, nullptr, BodyData(*fib.Block)), 1);
    Utils::PParametersInfo rows;
    EXPECT_EQ(cls->ParametersInfo(rows), -1);
    EXPECT_TRUE(cls->AcceptableParameterCount(cls, nullptr, BodyData(*fib.Block), 0));
    EXPECT_FALSE(cls->AcceptableParameterCount(cls, nullptr, BodyData(*fib.Block), 1));
}

TEST(RoutineBindings, AResultNeverAssignedAnswersNoValueAndErrorsOfTheCallPassThrough)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    block->AddParameterDefinition(u"x", u"", bxVariant, pkInput);
    PPResultCache x = block->LocalsManager().AddParameter(pkInput);
    PPResultCache result = block->LocalsManager().AddParameter(pkResult);
    block->AddItem(Do([&] {
        if (I64(x) == 1) Store(result, 1);
        if (I64(x) == 3) Rtl::Raise<Rtl::EConvertError>(u"body");
    }));
    const TAbstractFunctionClass cls = TProcessItemFunction::StaticFunctionClass();
    const uint32_t cachesBefore = block->LocalsManager().UsedResultCaches();
    struct TCase {
        int64_t Argument;
        TProviderResult Status;
    } cases[] = {{1, sOk}, {2, sNoValue}};
    for (const TCase& c : cases) {
        TBoxedValue v;
        EXPECT_EQ(CallSite(cls, *block, {Services(Int(c.Argument))})->GetValueProvider(false, bxVariant)->GetValue(v), c.Status)
            << c.Argument;
        ClearBoxedValue(v);
    }
    int64_t out = 0;
    EXPECT_EQ(RaisedMessage<Rtl::EConvertError>(
                  [&] { CallSite(cls, *block, {Services(Int(3))})->GetValueProvider(false, bxVariant)->GetValue(out); }),
              u"body");
    // A call site with the wrong number of arguments is refused when bound.
    EXPECT_NE(TestSupport::Raised([&] { CallSite(cls, *block, {}); }), nullptr);
    EXPECT_EQ(block->LocalsManager().UsedResultCaches(), cachesBefore);
}

TEST(RoutineBindings, AProcedureWritesItsByReferenceArgumentsAndAcceptsAnyCount)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    block->AddParameterDefinition(u"n", u"", bxInt64, pkInput);
    block->AddParameterDefinition(u"r", u"", bxInt64, pkInputOutput);
    PPResultCache n = block->LocalsManager().AddParameter(pkInput);
    PPResultCache r = block->LocalsManager().AddParameter(pkInputOutput);
    block->AddItem(Do([&] { Store(r, I64(r) * I64(n)); }));
    TVariable v;
    Store(v.Ref(), 6);
    const TAbstractFunctionClass cls = TProcessBlockProcessItem::StaticFunctionClass();
    IPtr<IProcessItem> call = CallSite(cls, *block, {Services(Int(7)), VariableArg(v.Ref())})->GetProcessItem(false);
    call->Execute();
    EXPECT_EQ(I64(v.Ref()), 42);
    call->Execute();
    EXPECT_EQ(I64(v.Ref()), 294);
    EXPECT_EQ(cls->GetParameterCount(cls, nullptr, BodyData(*block)), 2);
    EXPECT_TRUE(cls->AcceptableParameterCount(cls, nullptr, BodyData(*block), 5));
}

TEST(RoutineBindings, OnlyTheDeterministicFunctionIsFoldedOverConstantArguments)
{
    struct TCase {
        TAbstractFunctionClass Class;
        int Calls;
    } cases[] = {{TProcessItemFunction::StaticFunctionClass(), 2},
                 {TDeterministicProcessItemFunction::StaticFunctionClass(), 1}};
    for (const TCase& c : cases) {
        TFib fib(TProcessItemFunction::StaticFunctionClass());
        TBoxedValue two;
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
