// Lists, conditions and the flow-control protocol.
#include "EngineFakes.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"

using namespace enginefakes;
using namespace Quorl;
using namespace Quorl::ProcessItems;

namespace {

// The item gets the flow control of the list given here, which decides where the request is
// recorded. That list must be the one the item is added to, or the request would stop another
// list.
IPtr<IProcessItem> Request(IProcessItemList& List, TFlowControl Fc)
{
    return IPtr<IProcessItem>(new TFlowControlProcessItem(List.GetProcessFlowControl(), Fc));
}

}  // namespace

TEST(ProcessItemList, RunsItemsUntilARequestAndReportsIt)
{
    std::u16string log;
    IPtr<TProcessBlockItemList> list(new TProcessBlockItemList());
    EXPECT_EQ(list->Execute(), ekNormal);   // empty

    list->AddItem(Do([&] { log += u"a"; }));
    list->AddItem(Request(*list, fcExit));
    list->AddItem(Do([&] { log += u"b"; }));
    // The second item records Exit and the run ends before the third, so the log stays at "a". The
    // kind is handed out as the return value while the list's own field goes back to ekNormal;
    // otherwise the next run would start out as already stopped.
    EXPECT_EQ(list->Execute(), ekBreakExit);
    EXPECT_EQ(log, u"a");
    EXPECT_EQ(list->ExecuteKind(), ekNormal);   // restored between runs

    // A request by the last item shows in the result.
    IPtr<TProcessBlockItemList> last(new TProcessBlockItemList());
    last->AddItem(Request(*last, fcExit));
    EXPECT_EQ(last->Execute(), ekBreakExit);
}

TEST(ProcessItemList, ExitIgnoresLaterRequestsAndPassesNothingOn)
{
    // Owner chain: loop -> inner list. Exit marks the list; a later Break
    // neither changes its kind nor reaches the loop.
    IPtr<TProcessBlockItemList> top(new TProcessBlockItemList());
    // The chain of owners comes from the flow control passed to the constructor, while AddItem
    // only decides what runs. A nested item needs both to be executed and to have its requests
    // reach the outer list.
    IPtr<TWhileLoopProcessItem> loop(new TWhileLoopProcessItem(top->GetProcessFlowControl(), Bool(true)));
    TOwnedProcessItemList& body = loop->InnerProcessItems();
    int passes = 0;
    body.AddItem(Do([&] {
        ++passes;
        body.GetProcessFlowControl()->FlowControlRequest(fcExit);
        body.GetProcessFlowControl()->FlowControlRequest(fcBreak);
        body.GetProcessFlowControl()->FlowControlRequest(fcReRaiseException);
        // Checked inside the item because the kind is restored as soon as the list's run ends. The
        // first request wins over both Break and the re-raise.
        EXPECT_EQ(body.ExecuteKind(), ekBreakExit);
    }));
    top->AddItem(loop->AsProcessItem());
    // The condition is always true, so Exit alone ends the loop after one pass, and it goes on to
    // end the top list too. Had Break replaced it, the top list would report ekNormal.
    EXPECT_EQ(top->Execute(), ekBreakExit);
    EXPECT_EQ(passes, 1);
}

TEST(ProcessItemList, AppendedWhileRunningWaitsForTheNextPass)
{
    IPtr<TProcessBlockItemList> list(new TProcessBlockItemList());
    int late = 0;
    // A pass covers the items present when it starts. The appended item raises Count to 2 but
    // doesn't run in this pass, so an item that appends on every run can't prolong its own pass.
    list->AddItem(Do([&] { list->AddItem(Do([&] { ++late; })); }));
    list->Execute();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(list->Count(), 2);
}

TEST(ProcessItemList, RestoresItsKindWhenAnExceptionPasses)
{
    // A nested run of the same list records Exit, then raises: the outer run
    // finds its own kind and goes on with its next item.
    IPtr<TProcessBlockItemList> list(new TProcessBlockItemList());
    // Tells the two runs apart. The outer run's first item starts the nested one, in which the
    // first item returns at once and the second requests Exit and raises.
    bool nested = false;
    int outerSecond = 0;
    list->AddItem(Do([&] {
        if (nested) return;
        nested = true;
        EXPECT_THROW(list->Execute(), Rtl::ERaise);
        nested = false;
        EXPECT_EQ(list->ExecuteKind(), ekNormal);
    }));
    list->AddItem(Do([&] {
        if (!nested) {
            ++outerSecond;
            return;
        }
        list->GetProcessFlowControl()->FlowControlRequest(fcExit);
        Rtl::Raise<Rtl::EAbort>(u"x");
    }));
    // If the nested Exit stayed behind, the outer run would stop after its first item, return
    // ekBreakExit and leave outerSecond at 0.
    EXPECT_EQ(list->Execute(), ekNormal);
    EXPECT_EQ(outerSecond, 1);
}

// The Break inside the conditional block has to end three things: the block, the rest of the
// loop's pass and the loop itself. As the loop's condition is constantly true, a Break lost on the
// way would make this test hang rather than fail.
TEST(ProcessItemList, BreakLeavesTheLoopThroughTransparentBlocksButABreakableBlockAbsorbsIt)
{
    IPtr<TProcessBlockItemList> top(new TProcessBlockItemList());
    std::u16string log;

    // Loop { ConditionalBlock { Break }; "x" }: the Break leaves the loop.
    IPtr<TWhileLoopProcessItem> loop(new TWhileLoopProcessItem(top->GetProcessFlowControl(), Bool(true)));
    IPtr<TConditionalBlockProcessItem> block(
        new TConditionalBlockProcessItem(loop->InnerProcessItems().GetProcessFlowControl(), Bool(true)));
    block->InnerProcessItems().AddItem(Request(block->InnerProcessItems(), fcBreak));
    loop->InnerProcessItems().AddItem(block->AsProcessItem());
    loop->InnerProcessItems().AddItem(Do([&] { log += u"x"; }));
    top->AddItem(loop->AsProcessItem());

    // Breakable block { Break; "y" }; "z": only the block is left.
    IPtr<TConditionalBreakableBlockProcessItem> breakable(
        new TConditionalBreakableBlockProcessItem(top->GetProcessFlowControl()));
    breakable->InnerProcessItems().AddItem(Request(breakable->InnerProcessItems(), fcBreak));
    breakable->InnerProcessItems().AddItem(Do([&] { log += u"y"; }));
    top->AddItem(breakable->AsProcessItem());
    top->AddItem(Do([&] { log += u"z"; }));

    // Both Breaks are used up below the top list, so it runs to its end and reports ekNormal. Only
    // "z" is logged, since "x" and "y" each stand behind a Break.
    EXPECT_EQ(top->Execute(), ekNormal);
    EXPECT_EQ(log, u"z");
}

TEST(ProcessItemList, QueriesAnswerWhereTheCommandMayStand)
{
    IPtr<TProcessBlockItemList> top(new TProcessBlockItemList());
    IPtr<TWhileLoopProcessItem> loop(new TWhileLoopProcessItem(top->GetProcessFlowControl(), Bool(false)));
    // None of these items is added to a list or run; the queries follow the owner chain set up by
    // the constructors. That is also why the null condition doesn't matter here.
    IPtr<TConditionalBlockProcessItem> inLoop(
        new TConditionalBlockProcessItem(loop->InnerProcessItems().GetProcessFlowControl(), nullptr));
    // Has no owner to ask and, unlike the block list, doesn't accept Exit on its own account.
    IPtr<TProcessItemList> orphan(new TProcessItemList(nullptr));

    struct TCase {
        IProcessFlowControl* Place;
        TFlowControl Fc;
        bool Allowed;
    } cases[] = {
        {top->GetProcessFlowControl(), fcExit, true},
        {top->GetProcessFlowControl(), fcBreak, false},
        {top->GetProcessFlowControl(), fcReRaiseException, false},
        {inLoop->InnerProcessItems().GetProcessFlowControl(), fcBreak, true},
        {inLoop->InnerProcessItems().GetProcessFlowControl(), fcContinue, true},
        {inLoop->InnerProcessItems().GetProcessFlowControl(), fcExit, true},
        {inLoop->InnerProcessItems().GetProcessFlowControl(), fcReRaiseException, false},
        {orphan->GetProcessFlowControl(), fcExit, false},
    };
    for (const TCase& c : cases) {
        // Reset for each row, so an answer of true from the previous row can't carry over.
        bool allowed = false;
        c.Place->FlowControlAllowed(c.Fc, allowed);
        EXPECT_EQ(allowed, c.Allowed) << int(c.Fc);
    }
}

TEST(ProcessItemList, FlowControlIsNeverCounted)
{
    IPtr<TProcessItemList> list(new TProcessItemList(nullptr));
    IPtr<TWhileLoopProcessItem> loop(new TWhileLoopProcessItem(nullptr, Bool(false)));
    // Items point at the flow control of the list that holds them. If that pointer were counted,
    // list and items would keep each other alive.
    for (IProcessFlowControl* fc : {list->GetProcessFlowControl(), loop->InnerProcessItems().GetProcessFlowControl()}) {
        EXPECT_EQ(fc->_AddRef(), -1);
        EXPECT_EQ(fc->_Release(), -1);
        // The extra release is deliberate: with real counting, 1 + 1 - 2 = 0 would destroy the
        // owner, while here its count must still be 1 below.
        EXPECT_EQ(fc->_Release(), -1);
    }
    EXPECT_EQ(list->RefCount(), 1);
    EXPECT_EQ(loop->RefCount(), 1);
}

TEST(ConditionalItems, RunOnlyWhenTheConditionIsTrueAndRefuseAnythingButOk)
{
    int runs = 0;
    bool condition = false;
    int asked = 0;
    IPtr<TFlowControlProcessItem> item(new TFlowControlProcessItem(nullptr, fcBreak));   // never run here
    // The condition is asked on both executions, but the item runs just for the second, when it is
    // true.
    IPtr<IProcessItem> wrapped = ProcessItemWithCondition(Do([&] { ++runs; }), BoolRef(condition, &asked));
    wrapped->Execute();
    condition = true;
    wrapped->Execute();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(asked, 2);   // evaluated on every execution

    // Without a condition a conditional item is added as itself.
    EXPECT_EQ(ProcessItemWithCondition(item->AsProcessItem(), nullptr).get(), item->AsProcessItem().get());

    // Data loss is an error, not a True; the item names itself.
    IPtr<TProcessBlockItemList> top(new TProcessBlockItemList());
    IPtr<TFlowControlProcessItem> exitItem(new TFlowControlProcessItem(top->GetProcessFlowControl(), fcExit));
    // The value is True but its status isn't sOk, so this shows that the status is checked before
    // the value is used. Exit must not be requested on such an answer.
    top->AddItem(exitItem->ProcessItemInt(Bool(true, sStringConversionDataLoss)));
    EXPECT_EQ(MessageOf([&] { top->Execute(); }), u"EXmlProcessItem: TFlowControlProcessItem: error acquiring Condition");
    EXPECT_EQ(TestSupport::LastCause(), "a text whose characters do not all fit code page 1252");
    // An item with no condition support of its own is put into a wrapper, so the message names the
    // wrapper and not the item inside.
    IPtr<IProcessItem> plain = ProcessItemWithCondition(Do([] {}), Bool(true, sNoValue));
    EXPECT_EQ(MessageOf([&] { plain->Execute(); }),
              u"EXmlProcessItem: TMakeConditionalProcessItem: error acquiring Condition");
    EXPECT_EQ(TestSupport::LastCause(), "no value: the expression gives none");
}

TEST(ProcessItemList, ClearReleasesTheItems)
{
    IPtr<TProcessItemList> list(new TProcessItemList(nullptr));
    IPtr<TFlowControlProcessItem> item(new TFlowControlProcessItem(nullptr, fcBreak));
    list->AddItem(item->AsProcessItem());
    EXPECT_EQ(item->RefCount(), 2);
    // Dropping the references takes the count from 2 to the test's own 1. The list itself stays
    // usable and then runs as an empty one.
    list->ReleaseReferences();
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_EQ(list->Execute(), ekNormal);
}

TEST(ProcessItemList, AnItemThatClearsItsRunningListLivesUntilTheRunEnds)
{
    IPtr<TProcessItemList> list(new TProcessItemList(nullptr));
    IPtr<TFlowControlProcessItem> later(new TFlowControlProcessItem(nullptr, fcBreak));
    std::string log;
    // The list holds the only reference to this item; its closure is used after the Clear.
    list->AddItem(Do([&] {
        // Unlike an append, which waits for the next pass, a removal takes effect in the running
        // one. The removed items must still be kept alive until the run is over, because this
        // closure is executing and touches its captures on the next line.
        list->Clear();
        log += "cleared";
    }));
    list->AddItem(later->AsProcessItem());
    EXPECT_EQ(list->Execute(), ekNormal);   // the later item was taken out before its turn
    EXPECT_EQ(log, "cleared");
    EXPECT_EQ(later->RefCount(), 1);   // released when the run ended
    EXPECT_EQ(list->Count(), 0);
}
