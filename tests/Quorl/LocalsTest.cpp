// Locals, frames and routine bodies.
#include "EngineFakes.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/ProcessItems/ExceptionProcessItems.h"

using namespace enginefakes;
using namespace Quorl;

namespace {

// A slot points at the cache that is current, and that cache holds the value, hence the two steps
// of indirection. The status check does not stop the test, so the number is returned even when the
// check has failed.
int64_t I64(PPResultCache Slot)
{
    EXPECT_EQ((*Slot)->RecValueStatus, sOk);
    return (*Slot)->RecValue.VInt64;
}

// The cache has to be bound to the type before the raw field is written. Store sets no status
// itself; the sOk that I64 expects afterwards comes from BindForWriting.
void Store(PPResultCache Slot, int64_t V)
{
    BindForWriting(**Slot, bxInt64);
    (*Slot)->RecValue.VInt64 = V;
}

// Reads a slot at the time the provider is asked.
IPtr<IValueProvider> Read(PPResultCache Slot, int64_t Add = 0)
{
    // The lambda keeps the slot, not the cache it points at now. In Read(N, -1) the argument must
    // therefore be asked for while N still points at the caller's cache; asked later, it would
    // read the new frame's own empty parameter.
    return Provide([Slot, Add](TBoxedValue& Out) {
        SetInt64(Out, (*Slot)->RecValue.VInt64 + Add);
        return (*Slot)->RecValueStatus;
    });
}

// function Sum(n): n + Sum(n - 1), 0 for n = 0.
struct TSum {
    IPtr<TProcedureBlockItemList> Block{new TProcedureBlockItemList()};
    // These addresses stay the same for all calls, while recursion changes which cache each slot
    // points at. That is why the body can capture them once.
    PPResultCache N, Result, Local;

    TSum()
    {
        // The definition describes n to callers, and the slot added next holds its value. The two
        // have to agree in kind, or Execute raises, as a later test shows.
        Block->AddParameterDefinition(u"n", u"", bxInt64, pkInput);
        N = Block->LocalsManager().AddParameter(pkInput);
        Result = Block->LocalsManager().AddParameter(pkResult);
        Local = Block->LocalsManager().AddVariable(nullptr, false, bxInt64, {});
        // The body captures this, so a TSum must not be copied or moved once it is built.
        Block->AddItem(Do([this] {
            // Local is set before the inner call and read after it. For n = 2 it holds 2, the
            // inner call gives 1, and the result is 3. If the frames shared one variable, the
            // innermost call would have left 0 in it and the sum would be lost.
            Store(Local, I64(N));   // a variable of this frame only
            if (I64(N) == 0) return Store(Result, 0);
            int64_t inner = Call(Read(N, -1));
            Store(Result, I64(Local) + inner);
        }));
    }
    int64_t Call(IPtr<IValueProvider> Arg)
    {
        // Execute takes the address of a pointer to the result cache, the same shape as a slot.
        // The number is copied out before the cache is cleared.
        TResultCache r;
        PResultCache rp = &r;
        Block->Execute({Arg}, {}, &rp);
        int64_t v = r.RecValue.VInt64;
        ClearResultCache(r);
        return v;
    }
};

}  // namespace

TEST(Locals, RecursiveCallsReadTheCallersArgumentsAndKeepTheirOwnVariables)
{
    TSum sum;
    // Six nested frames, for n = 5 down to 0, add up to 5 + 4 + 3 + 2 + 1 + 0 = 15.
    EXPECT_EQ(sum.Call(Int(5)), 15);
    // Between calls every slot points at an empty cache of its own.
    for (PPResultCache slot : {sum.N, sum.Result, sum.Local}) {
        ASSERT_NE(*slot, nullptr);
        EXPECT_EQ((*slot)->RecValueStatus, sNoValue);
    }
}

TEST(Locals, WrongCallsRaiseAndLeaveTheCallersFrameIntact)
{
    TSum sum;
    TLocalsManager& locals = sum.Block->LocalsManager();
    // The count is taken before any call and compared at the end, so a cache that a refused call
    // failed to give back would show.
    const uint32_t cachesBefore = locals.UsedResultCaches();
    TResultCache r;
    PResultCache rp = &r;
    TVariable byRef;
    // The routine has one input parameter and a result, and each row breaks just one thing: an
    // input too many, a by-reference argument too many, no input, no result target. The spelling
    // of the messages is part of what is compared.
    struct TCase {
        TFunctionParameters Args;
        TByRefParameters ByRef;
        PPResultCache Result;
        std::u16string Message;
    } cases[] = {
        {{Int(1), Int(2)}, {}, &rp, u"EXmlProcessItem: To much parameters where supplied"},
        {{Int(1)}, {byRef.Ref()}, &rp, u"EXmlProcessItem: To much parameters where supplied"},
        {{}, {}, &rp, u"EXmlProcessItem: Not enough parameters where supplied"},
        {{Int(1)}, {}, nullptr, u"EXmlProcessItem: No result target was supplied"},
    };
    // Each wrong call is made from inside a running call, whose locals must survive it.
    sum.Block->Clear();
    // Clear removed only the recursive body. The parameter, the result and the variable are still
    // registered, so the new body uses the same slots. It captures by reference, which holds
    // because it runs before those locals go out of scope.
    sum.Block->AddItem(Do([&] {
        Store(sum.Local, 77);
        for (const TCase& c : cases) {
            // MessageOf catches the exception, so the running outer call goes on to the next case.
            // The two checks after it show that the refused call did not leave the slots pointing
            // at its own frame.
            EXPECT_EQ(MessageOf([&] { sum.Block->Execute(c.Args, c.ByRef, c.Result); }), c.Message);
            EXPECT_EQ(I64(sum.Local), 77);
            EXPECT_EQ(I64(sum.N), 9);
        }
    }));
    TResultCache outer;
    PResultCache outerP = &outer;
    sum.Block->Execute({Int(9)}, {}, &outerP);
    EXPECT_EQ(outer.RecValueStatus, sNoValue);   // the body never assigned its result
    EXPECT_EQ(locals.UsedResultCaches(), cachesBefore);
    EXPECT_EQ(TProcedureBlockItemList::CallDepth(), 0);
}

TEST(Locals, ByReferenceParametersWriteTheCallersVariableAndRowsAreChecked)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    block->AddParameterDefinition(u"x", u"", bxInt64, pkInputOutput);
    PPResultCache x = block->LocalsManager().AddParameter(pkInputOutput);
    // Here x is read and written through the slot, and the caller's v goes from 21 to 42. No
    // result target is needed, since the routine has no result parameter.
    block->AddItem(Do([x] { Store(x, I64(x) * 2); }));
    TVariable v;
    Store(v.Ref(), 21);
    block->Execute({}, {v.Ref()}, nullptr);
    EXPECT_EQ(I64(v.Ref()), 42);
    // The kind goes in as pkInputOutput and comes back as pikInputOutput: the definitions answer
    // with a value of a different enumeration.
    EXPECT_EQ(block->GetParameterDefinitions()[0].RecParameterKind, pikInputOutput);
    EXPECT_EQ(block->GetParameterDefinitions()[0].RecName, u"x");

    // A row that does not fit the slot's kind.
    IPtr<TProcedureBlockItemList> wrong(new TProcedureBlockItemList());
    // The number of by-reference arguments fits the one slot, so it is the mismatch between
    // pkOutput in the row and pkInputOutput in the slot that raises.
    wrong->AddParameterDefinition(u"x", u"", bxInt64, pkOutput);
    wrong->LocalsManager().AddParameter(pkInputOutput);
    EXPECT_EQ(MessageOf([&] { wrong->Execute({}, {v.Ref()}, nullptr); }),
              u"EXmlProcessItem: Invalid parameter type was supplied");
}

TEST(Locals, ARoutineWithoutLocalsRunsItsBodyAndIgnoresArguments)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    int runs = 0, asked = 0;
    block->AddItem(Do([&] { ++runs; }));
    bool t = true;
    // BoolRef counts in asked how often its value is read. Without a locals manager there are no
    // parameters to check against, so two surplus arguments raise nothing and are not evaluated
    // either.
    block->Execute({BoolRef(t, &asked), Int(3)}, {}, nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(block->HasLocalsManager());
}

TEST(Locals, TemporarySlotsComeBackLastInFirstOut)
{
    IPtr<TLocalsManager> locals(new TLocalsManager());
    PLocalsSlotRecord a = locals->GetTempVariable();
    PLocalsSlotRecord b = locals->GetTempVariable();
    EXPECT_NE(a, b);
    locals->ReleaseTempVariable(a);
    locals->ReleaseTempVariable(b);
    // The slots were released in the order a, b, so b is on top and comes back first. The count of
    // 2 below shows that both were reused and no third was made.
    EXPECT_EQ(locals->GetTempVariable(), b);
    EXPECT_EQ(locals->GetTempVariable(), a);
    EXPECT_EQ(locals->Count(), 2);
}

TEST(Locals, InitialValuesRunWhereTheLoaderPutsThem)
{
    IPtr<TLocalsManager> locals(new TLocalsManager());
    TBoxedValue seven;
    SetInt64(seven, 7);
    PPResultCache v = locals->AddVariable(CodeEval::CreateConstantValueProvider(seven), true, bxInt64, {sOk});
    EXPECT_TRUE(locals->HasVariablesToInit());
    IPtr<TProcessBlockItemList> list(new TProcessBlockItemList());
    // The transfer only moves the initialising commands into the list and runs none of them: the
    // manager has nothing left to initialise, yet the slot is still without a value. The 7 arrives
    // once a frame is pushed and the list is executed, in that order.
    locals->TransferInitVariablePI(*list);
    EXPECT_FALSE(locals->HasVariablesToInit());
    EXPECT_EQ((*v)->RecValueStatus, sNoValue);
    locals->StackPushAndInit({}, {}, {}, nullptr);
    list->Execute();
    EXPECT_EQ(I64(v), 7);
    locals->StackPop();
    EXPECT_EQ((*v)->RecValueStatus, sNoValue);
}

TEST(Locals, TaskVariablesPointTheSlotsAtTheirOwnCaches)
{
    IPtr<TLocalsManager> locals(new TLocalsManager());
    // With no variables there is nothing to link, and the answer is null rather than an empty
    // record.
    EXPECT_EQ(locals->InitTaskVariables(), nullptr);
    PPResultCache a = locals->AddVariable(nullptr, false, bxInt64, {});
    PPResultCache b = locals->AddVariable(nullptr, false, bxInt64, {});
    PResultCache savedA = *a;
    PVariableCacheLinkRecord vars = locals->InitTaskVariables();
    ASSERT_NE(vars, nullptr);
    // The records form a chain in the order in which the variables were added, one cache per
    // variable, and the slots are redirected to these caches at once.
    EXPECT_EQ(*a, &vars->RecResultCache);
    EXPECT_EQ(*b, &vars->RecNext->RecResultCache);
    Store(a, 5);
    // Each record remembers its slot and the cache the slot had before. The slots must be put back
    // before the chain is released, or they would point at caches that are gone.
    for (auto* l = vars; l; l = l->RecNext) *l->RecTarget = l->RecSaved;
    EXPECT_EQ(*a, savedA);
    locals->ReleaseTaskVariables(vars);

    // A manager that also has a parameter is refused, and the slot of a is left where it was
    // rather than half redirected.
    locals->AddParameter(pkInput);
    EXPECT_EQ(MessageOf([&] { locals->InitTaskVariables(); }), u"EXmlProcessItem: No variable");
    EXPECT_EQ(*a, savedA);
}

TEST(Locals, UnboundedRecursionRaisesAStackOverflowScriptsCanCatch)
{
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    int deepest = 0;
    block->AddItem(Do([&] {
        // The depth is recorded on entry, before the next call, so deepest is the depth of the
        // last body that really ran. It equals MaxCallDepth: that many calls are allowed, and the
        // one after them raises.
        deepest = std::max(deepest, TProcedureBlockItemList::CallDepth());
        block->Execute({}, {}, nullptr);
    }));
    // The script's own handler: try Recurse; except on EStackOverflow ... end.
    IPtr<ProcessItems::TTryExceptProcessItem> guard(new ProcessItems::TTryExceptProcessItem(nullptr));
    guard->TryProcessItems().AddItem(Do([&] { block->Execute({}, {}, nullptr); }));
    TVariable e;
    std::u16string caught;
    guard->CreateOnBlock(e.Ref(), Rtl::EStackOverflow::StaticClass())
        .AddItem(Do([&] { caught = static_cast<Rtl::Exception*>(e.Slot->RecValue.VObject.Instance)->Message(); }));
    guard->Execute();
    EXPECT_EQ(caught, u"Stack overflow");
    EXPECT_EQ(deepest, TProcedureBlockItemList::MaxCallDepth());
    // The exception passed through every nested call on its way to the handler, and each of them
    // has to have taken its count back.
    EXPECT_EQ(TProcedureBlockItemList::CallDepth(), 0);
    block->Clear();   // the body refers to the block
}
