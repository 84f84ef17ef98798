// The script thread: runs its item on a large stack, hands back what escaped,
// and always ends.
#include <atomic>
#include <thread>

#include "Quorl/ProcessItemFunction.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptStackTrace.h"
#include "RoutineFixtures.h"

using namespace routinefixtures;
using namespace Quorl;

namespace {

constexpr uint32_t Patience = 20000;   // ms; a hang fails instead of blocking the run

}  // namespace

TEST(ProcessThread, AnEscapedExceptionIsHandedBackWithItsScriptStack)
{
    EnableScriptStackTrace();
    // Written on the script thread and read only after WaitFor has returned true, so it needs no
    // atomic.
    std::thread::id ranOn;
    IPtr<IProcessItem> item(new TStackBuilderProcessItem(Do([&] {
                                                             ranOn = std::this_thread::get_id();
                                                             Rtl::Raise<Rtl::EConvertError>(u"bad value");
                                                         }),
                                                         NewScriptStackInfo(u"prog.xml", 12, 5)));
    std::atomic<int> terminated{0};
    // The first argument creates the thread suspended, which leaves time to set OnTerminate before
    // the item can run; the other tests pass false and never call Start.
    TProcessThread thread(true, item);
    thread.OnTerminate = [&] { ++terminated; };
    EXPECT_FALSE(thread.Started());
    thread.Start();
    ASSERT_TRUE(thread.WaitFor(Patience));
    DisableScriptStackTrace();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(ranOn != std::this_thread::get_id());
    auto* ex = dynamic_cast<Rtl::EConvertError*>(thread.FatalExceptionObject().get());
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->Message(), u"bad value");
    EXPECT_EQ(ex->StackInfo(), u"prog.xml (line: 12, column: 5)");
    EXPECT_EQ(ScriptStackInfoRecordsInUse(), 1u);   // the item still holds its record
}

TEST(ProcessThread, AForeignExceptionAndANormalEndAreToldApart)
{
    TProcessThread foreign(false, Do([] { throw std::runtime_error("lost"); }));
    ASSERT_TRUE(foreign.WaitFor(Patience));
    EXPECT_TRUE(foreign.FatalException());
    // std::runtime_error is no Rtl exception, so there is no object to hand back; FatalException
    // alone tells this end from a normal one.
    EXPECT_EQ(foreign.FatalExceptionObject(), nullptr);

    int runs = 0;
    TProcessThread normal(false, Do([&] { ++runs; }));
    ASSERT_TRUE(normal.WaitFor(Patience));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(normal.FatalException());
    EXPECT_EQ(normal.FinishedEvent().WaitFor(0), Rtl::TWaitResult::wrSignaled);
}

TEST(ProcessThread, AnAbortEndsTheRunWithoutHanging)
{
    // The script waits on the abort event as Pause and Suspend do.
    Rtl::TEvent abort;
    // Atomic because this thread reads it while the item is still running.
    std::atomic<bool> waiting{false};
    TProcessThread thread(false, Do([&] {
                              waiting = true;
                              // A wait that times out after 50 ms goes round again; only the
                              // signalled event lets the item end.
                              while (abort.WaitFor(50) != Rtl::TWaitResult::wrSignaled) {}
                          }));
    // A false result after 100 ms shows the item still looping, since nothing has set the event
    // yet.
    EXPECT_FALSE(thread.WaitFor(100));
    EXPECT_TRUE(waiting);
    abort.SetEvent();
    ASSERT_TRUE(thread.WaitFor(Patience));
    EXPECT_FALSE(thread.FatalException());
}

TEST(ProcessThread, TheStackHoldsTheDeepestRecursionTheEngineAllows)
{
    // procedure Recurse; begin Recurse end; — through the binding, as a script calls it.
    IPtr<TProcedureBlockItemList> block(new TProcedureBlockItemList());
    // The call site is bound while the block is still empty; the item added next calls it, which
    // closes the recursion.
    IPtr<IProcessItem> recurse =
        CallSite(TProcessBlockProcessItem::StaticFunctionClass(), *block, {})->GetProcessItem(false);
    int deepest = 0;
    block->AddItem(Do([&] {
        deepest = std::max(deepest, TProcedureBlockItemList::CallDepth());
        recurse->Execute();
    }));
    TProcessThread thread(false, recurse);
    ASSERT_TRUE(thread.WaitFor(Patience));
    // The body refers to locals of this test, so it is dropped while they still exist.
    block->Clear();
    ASSERT_NE(thread.FatalExceptionObject(), nullptr);
    EXPECT_EQ(thread.FatalExceptionObject()->ClassName(), u"EStackOverflow");
    // The body records its depth before it calls on, and the call past the limit never reaches the
    // body, so deepest stops exactly at the maximum.
    EXPECT_EQ(deepest, TProcedureBlockItemList::MaxCallDepth());
}
