// Loops, Choose and the flow-control commands inside them.
#include "EngineFakes.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"

using namespace enginefakes;
using namespace Quorl;
using namespace Quorl::ProcessItems;

namespace {

// The request is tied to the flow control of the list it will stand in; that is how the list and
// the loops around it learn of a Continue, Break or Exit.
IPtr<IProcessItem> Request(IProcessItemList& List, TFlowControl Fc)
{
    return IPtr<IProcessItem>(new TFlowControlProcessItem(List.GetProcessFlowControl(), Fc));
}

// Runs a For loop in a program list and answers the values its body saw.
struct TForRun {
    // Seen and Var are captured through this by the loop's body, so a TForRun must stay where it
    // was built.
    std::vector<int64_t> Seen;
    TVariable Var;
    IPtr<TProcessBlockItemList> Top{new TProcessBlockItemList()};
    IPtr<TAbstractForLoopProcessItem> Loop;

    TForRun(int64_t From, int64_t To, bool Reverse, std::function<void(TForRun&, IProcessItemList&)> Body = {})
    {
        if (Reverse)
            Loop = IPtr<TAbstractForLoopProcessItem>(new TForReverseLoopProcessItem(Top->GetProcessFlowControl(), Int(From), Int(To), Var.Ref()));
        else
            Loop = IPtr<TAbstractForLoopProcessItem>(new TForLoopProcessItem(Top->GetProcessFlowControl(), Int(From), Int(To), Var.Ref()));
        TOwnedProcessItemList& inner = Loop->InnerProcessItems();
        // The value is recorded before the commands of Body run, so Seen holds what the loop
        // stored for the pass, even when Body overwrites the variable afterwards. The index is
        // read as an Int32, although From and To are passed as 64-bit numbers.
        inner.AddItem(Do([this] { Seen.push_back(Var.Slot->RecValue.VInt32); }));
        if (Body) Body(*this, inner);
        Top->AddItem(Loop->AsProcessItem());
    }
};

}  // namespace

TEST(ForLoop, PassesAreFixedBeforeTheFirstAndTheVariableIsUnboundAfter)
{
    // The cases at the ends of the Int32 range would go wrong if the loop stepped its index once
    // more after the last pass: going up to INT32_MAX, a further step would overflow, and likewise
    // going down to INT32_MIN. Equal bounds give one pass, crossed bounds none.
    const int32_t maxI = INT32_MAX, minI = INT32_MIN;
    struct TCase {
        int64_t From, To;
        bool Reverse;
        std::vector<int64_t> Seen;
    } cases[] = {
        {1, 3, false, {1, 2, 3}},
        {5, 1, false, {}},
        {3, 3, false, {3}},
        {maxI - 2, maxI, false, {maxI - 2, maxI - 1, maxI}},
        {minI, minI + 1, false, {minI, minI + 1}},
        {3, 1, true, {3, 2, 1}},
        {1, 5, true, {}},
        {minI + 1, minI, true, {minI + 1, minI}},
    };
    for (const TCase& c : cases) {
        // The body stores a string in the variable: the count and the next index stay.
        TForRun run(c.From, c.To, c.Reverse, [](TForRun& r, IProcessItemList& inner) {
            inner.AddItem(Do([&r] {
                // Binding the variable to a string discards the index in it. A loop that took its
                // next index from the variable would find text there, so it has to keep its own
                // count.
                BindForWriting(*r.Var.Slot, bxUnicodeString);
                r.Var.Slot->RecValue.VUnicodeString = TUnicodeStrRec::Create(std::u16string_view(u"ten, as text"));
            }));
        });
        EXPECT_EQ(run.Top->Execute(), ekNormal);
        EXPECT_EQ(run.Seen, c.Seen) << c.From << ".." << c.To;
        EXPECT_FALSE(run.Var.HasValue());
    }
}

TEST(ForLoop, ContinueBreakAndExit)
{
    // Continue skips the rest of the pass, Break leaves at 3, Exit leaves the list too.
    std::vector<int64_t> after;
    TForRun cont(1, 4, false, [&](TForRun& r, IProcessItemList& inner) {
        // The request stands second in the body, after the recording and before the item that
        // fills after. All four values are seen, and after stays empty.
        inner.AddItem(Request(inner, fcContinue));
        inner.AddItem(Do([&] { after.push_back(0); }));
    });
    cont.Top->Execute();
    EXPECT_EQ(cont.Seen, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(after.empty());

    for (TFlowControl fc : {fcBreak, fcExit}) {
        int tail = 0;
        TForRun run(1, 10, false, [&](TForRun& r, IProcessItemList& inner) {
            IPtr<TFlowControlProcessItem> stop(new TFlowControlProcessItem(inner.GetProcessFlowControl(), fc));
            // The provider acts as the condition of the request: it is False for 1 and 2 and True
            // for 3, where the loop is left. The 3 has already been recorded by then.
            inner.AddItem(stop->ProcessItemInt(Provide([&r](TBoxedValue& Out) {
                SetBoolean(Out, r.Var.Slot->RecValue.VInt32 == 3);
                return sOk;
            })));
        });
        run.Top->AddItem(Do([&] { ++tail; }));
        // A Break is used up by the loop, so the list ends normally and runs its tail. An Exit is
        // passed on as the list's own result, and the tail is skipped.
        EXPECT_EQ(run.Top->Execute(), fc == fcExit ? ekBreakExit : ekNormal);
        EXPECT_EQ(run.Seen, (std::vector<int64_t>{1, 2, 3}));
        EXPECT_EQ(tail, fc == fcExit ? 0 : 1);
        EXPECT_FALSE(run.Var.HasValue());
    }
}

TEST(ForLoop, AnExceptionInTheBodyLeavesTheVariableUnbound)
{
    TForRun run(1, 3, false, [](TForRun&, IProcessItemList& inner) {
        inner.AddItem(Do([] { Rtl::Raise<Rtl::EAbort>(u"stop"); }));
    });
    EXPECT_EQ(MessageOf([&] { run.Top->Execute(); }), u"EAbort: stop");
    // The variable is unbound on the way out of an exception too, not only after the last pass or
    // a Break.
    EXPECT_FALSE(run.Var.HasValue());

    // From is usable and To is a text, so the message has to name To. The cause tells why the
    // value was refused; the text is not converted to a number.
    IPtr<TForLoopProcessItem> bad(new TForLoopProcessItem(nullptr, Int(1), Str(u"x"), run.Var.Ref()));
    EXPECT_EQ(MessageOf([&] { bad->Execute(); }), u"EXmlProcessItem: TForLoopProcessItem: error acquiring To");
    EXPECT_EQ(TestSupport::LastCause(), "a value of another kind where an Int32 is needed");
}

TEST(ForLoop, ExitLeavesTheRoutineAndItsLoops)
{
    IPtr<TProcedureBlockItemList> routine(new TProcedureBlockItemList());
    TVariable v;
    int afterLoop = 0;
    // The condition never becomes False, so only the Exit can end this loop. If the For loop kept
    // the Exit to itself, the test would not return.
    IPtr<TWhileLoopProcessItem> outer(new TWhileLoopProcessItem(routine->GetProcessFlowControl(), Bool(true)));
    // The For loop takes its flow control from the inner list of the While loop, and that loop
    // takes its own from the routine. The Exit travels along this chain until the routine ends,
    // before the command that counts afterLoop.
    IPtr<TForLoopProcessItem> inner(new TForLoopProcessItem(outer->InnerProcessItems().GetProcessFlowControl(), Int(1), Int(5), v.Ref()));
    inner->InnerProcessItems().AddItem(Request(inner->InnerProcessItems(), fcExit));
    outer->InnerProcessItems().AddItem(inner->AsProcessItem());
    routine->AddItem(outer->AsProcessItem());
    routine->AddItem(Do([&] { ++afterLoop; }));
    routine->Execute({}, {}, nullptr);
    EXPECT_EQ(afterLoop, 0);
}

TEST(ConditionalLoops, WhileTestsFirstRepeatUntilRunsOnce)
{
    bool cond = true;
    int whileRuns = 0, repeatRuns = 0;
    IPtr<TWhileLoopProcessItem> whileLoop(new TWhileLoopProcessItem(nullptr, BoolRef(cond)));
    // The condition is tested again before each pass: after passes 1 and 2 it is still True, the
    // third sets it to False, and there is no fourth.
    whileLoop->InnerProcessItems().AddItem(Do([&] { cond = ++whileRuns < 3; }));
    whileLoop->Execute();
    EXPECT_EQ(whileRuns, 3);

    cond = true;   // Until already true: still one pass
    IPtr<TRepeatUntilLoopProcessItem> repeat(new TRepeatUntilLoopProcessItem(nullptr, BoolRef(cond)));
    repeat->InnerProcessItems().AddItem(Do([&] { ++repeatRuns; }));
    repeat->Execute();
    EXPECT_EQ(repeatRuns, 1);

    // The value is True but its status says that there is none. The loop goes by the status and
    // raises, rather than running or quietly ending.
    IPtr<TWhileLoopProcessItem> bad(new TWhileLoopProcessItem(nullptr, Bool(true, sNoValue)));
    EXPECT_EQ(MessageOf([&] { bad->Execute(); }), u"EXmlProcessItem: TWhileLoopProcessItem: error acquiring Condition");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the expression gives none");
}

TEST(StringLoops, EachCharacterAndItsCodeAbsentVariablesAreNotWritten)
{
    TVariable ch, ord;
    std::u16string chars;
    std::vector<uint32_t> codes;
    // Each of the three characters is a single UTF-16 unit, so there are three passes, and the
    // code variable gets 0x61, 0xE9 and 0x20AC.
    IPtr<TStringLoopProcessItem> loop(new TStringLoopProcessItem(nullptr, Str(u"a\u00e9\u20ac"), ch.Ref(), ord.Ref()));
    loop->InnerProcessItems().AddItem(Do([&] {
        EXPECT_EQ(ch.Slot->RecValue.VType, bxWideChar);
        chars += ch.Slot->RecValue.VWideChar;
        codes.push_back(ord.Slot->RecValue.VUInt32);
    }));
    loop->Execute();
    EXPECT_EQ(chars, u"a\u00e9\u20ac");
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x61, 0xE9, 0x20AC}));
    EXPECT_FALSE(ch.HasValue());
    EXPECT_FALSE(ord.HasValue());

    // 8-bit: the code is zero-extended; no character variable.
    codes.clear();
    // Where char is signed, the byte 0xE9 is negative, and widening it directly would give
    // 0xFFFFFFE9 instead of 0xE9. The null in place of the character variable means that only the
    // code is stored.
    IPtr<TAnsiStringLoopProcessItem> ansi(new TAnsiStringLoopProcessItem(nullptr, Provide([](TBoxedValue& Out) {
        SetAnsiString(Out, std::string_view("A\xE9"));
        return sOk;
    }), nullptr, ord.Ref()));
    ansi->InnerProcessItems().AddItem(Do([&] { codes.push_back(ord.Slot->RecValue.VUInt32); }));
    ansi->Execute();
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x41, 0xE9}));

    int passes = 0;
    // Here the code variable is the one left out, and an empty text gives no pass at all.
    IPtr<TStringLoopProcessItem> empty(new TStringLoopProcessItem(nullptr, Str(u""), ch.Ref(), nullptr));
    empty->InnerProcessItems().AddItem(Do([&] { ++passes; }));
    empty->Execute();
    EXPECT_EQ(passes, 0);
}

TEST(Choose, RunsTheFirstTrueBranchAndReadsNoFurther)
{
    int asked2 = 0, asked3 = 0;
    bool t = true, f = false;
    std::u16string log;
    IPtr<TChooseProcessItem> choose(new TChooseProcessItem(nullptr));
    choose->AddWhen(Bool(false))->AddItem(Do([&] { log += u"1"; }));
    // The second and third conditions are both True, so only the order decides. The count in
    // asked3 shows that the third is not even read, which matters when reading a condition has
    // effects of its own.
    choose->AddWhen(BoolRef(t, &asked2))->AddItem(Do([&] { log += u"2"; }));
    choose->AddWhen(BoolRef(t, &asked3))->AddItem(Do([&] { log += u"3"; }));
    choose->GetOtherwiseProcessItems()->AddItem(Do([&] { log += u"o"; }));
    choose->Execute();
    EXPECT_EQ(log, u"2");
    EXPECT_EQ(asked3, 0);

    IPtr<TChooseProcessItem> none(new TChooseProcessItem(nullptr));
    // The log still holds the "2" of the first part, so the expected text after this run is "2o".
    none->AddWhen(BoolRef(f))->AddItem(Do([&] { log += u"x"; }));
    none->GetOtherwiseProcessItems()->AddItem(Do([&] { log += u"o"; }));
    none->Execute();
    EXPECT_EQ(log, u"2o");

    IPtr<TChooseProcessItem> bad(new TChooseProcessItem(nullptr));
    // The text "yes" is not turned into a Boolean. A condition that cannot be read raises; it does
    // not count as False and fall through to the next branch.
    bad->AddWhen(Str(u"yes"));
    EXPECT_EQ(MessageOf([&] { bad->Execute(); }), u"EXmlProcessItem: TChooseProcessItem: error acquiring when condition");
    EXPECT_EQ(TestSupport::LastCause(), "a value of another kind where a Boolean is needed");
}

TEST(ExitWithResult, StoresTheResultThenExits)
{
    IPtr<TProcedureBlockItemList> routine(new TProcedureBlockItemList());
    PPResultCache result = routine->LocalsManager().AddParameter(pkResult);
    int after = 0;
    // The command that stores the result is handed to the exit item, which runs it first and asks
    // for the Exit afterwards. The other way round, the routine would end without its 42.
    IPtr<TExitWithResultProcessItem> exitItem(new TExitWithResultProcessItem(routine->GetProcessFlowControl(), Do([&] {
        // The slot is followed when the command runs, not when it is built, so it reaches the
        // result cache of the call in progress.
        BindForWriting(**result, bxInt32);
        (*result)->RecValue.VInt32 = 42;
    })));
    routine->AddItem(exitItem->AsProcessItem());
    routine->AddItem(Do([&] { ++after; }));
    TResultCache r;
    PResultCache rp = &r;
    // The caller's cache r is reached through rp and holds the 42 after the call, so leaving by an
    // Exit still delivers the result.
    routine->Execute({}, {}, &rp);
    EXPECT_EQ(r.RecValueStatus, sOk);
    EXPECT_EQ(r.RecValue.VInt32, 42);
    EXPECT_EQ(after, 0);
}
