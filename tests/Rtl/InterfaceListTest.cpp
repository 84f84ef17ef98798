// TInterfaceList: the references it takes and gives up, its index errors,
// and its lock across threads.
#include "Rtl/InterfaceList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/CountingInterface.h"
#include "support/Raised.h"

using Rtl::TInterfaceList;
using TestSupport::RaisedMessage;
using TestSupport::TCountingInterface;
using TestSupport::U8;

namespace {

TEST(InterfaceList, TakesOneReferencePerItemAndGivesItUp)
{
    TCountingInterface a, b;
    // On the heap so that the test can destroy the list midway and still read the counters, which
    // live in locals that outlast it.
    auto* list = new TInterfaceList;
    EXPECT_EQ(list->Add(&a), 0);
    EXPECT_EQ(list->Add(&a), 1);
    // The list is now b, a, a: the duplicate a holds two references, and IndexOf gives the first
    // match, 1.
    list->Insert(0, &b);
    EXPECT_EQ(a.Refs, 2);
    EXPECT_EQ(b.Refs, 1);
    EXPECT_EQ(list->IndexOf(&a), 1);

    list->SetItems(2, &b);   // overwriting releases the item given up
    EXPECT_EQ(a.Refs, 1);
    EXPECT_EQ(b.Refs, 2);
    // The list goes from b, a, b to a, b, so Remove finds b at 1 and leaves a alone; the second
    // Remove finds nothing, returns -1 and releases nothing.
    list->Delete(0);
    EXPECT_EQ(b.Refs, 1);
    EXPECT_EQ(list->Remove(&b), 1);
    EXPECT_EQ(list->Remove(&b), -1);
    EXPECT_EQ(b.Refs, 0);

    list->SetCount(3);   // grows with empty items
    EXPECT_EQ(list->Items(2).get(), nullptr);
    // The list is a, null, null here. Empty items count as matches for a null search, so the first
    // is at 1.
    EXPECT_EQ(list->IndexOf(nullptr), 1);
    list->Add(&b);
    {
        // The list holds one reference to b and this result a second; the inner scope ends it
        // before SetCount, so that the count can fall to 0 there.
        const auto last = list->Last();   // a new counted reference
        EXPECT_EQ(last.get(), &b);
        EXPECT_EQ(b.Refs, 2);
    }
    list->SetCount(1);   // cuts off and releases
    EXPECT_EQ(b.Refs, 0);
    EXPECT_EQ(a.Refs, 1);
    delete list;         // releases what is left
    EXPECT_EQ(a.Refs, 0);
    EXPECT_EQ(a.AddRefs, a.Releases);
}

TEST(InterfaceList, IndexCountAndCapacityErrors)
{
    TCountingInterface a;
    TInterfaceList list;
    list.Add(&a);
    const struct {
        std::function<void()> Call;
        const char* Message;
    } cases[] = {
        {[&] { list.Items(1); }, "List index out of bounds (1)"},
        {[&] { list.Items(-1); }, "List index out of bounds (-1)"},
        {[&] { list.SetItems(1, &a); }, "List index out of bounds (1)"},
        {[&] { list.Delete(1); }, "List index out of bounds (1)"},
        {[&] { list.Exchange(0, 1); }, "List index out of bounds (1)"},
        {[&] { list.Insert(2, &a); }, "List index out of bounds (2)"},
        {[&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
        {[&] { list.SetCount(TInterfaceList::MaxListSize + 1); }, "List count out of bounds (4194305)"},
        {[&] { list.SetCapacity(0); }, "List capacity out of bounds (0)"},
    };
    // The cases share one list holding a single item, so each refusal must leave it unchanged or
    // later cases would see other bounds. The message carries the refused value: Exchange(0, 1)
    // reports 1, the index that is out of range. Capacity 0 is refused here while an item is held,
    // yet it is what Clear leaves below.
    for (const auto& c : cases) EXPECT_EQ(U8(RaisedMessage<Rtl::EListError>(c.Call)), c.Message);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(a.Refs, 1) << "a refused SetItems takes no reference";

    list.Clear();
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EListError>([&] { list.First(); })), "List index out of bounds (0)");
    // On an empty list the last index is Count - 1, hence -1 in the message where First reports 0.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EListError>([&] { list.Last(); })), "List index out of bounds (-1)");
    EXPECT_EQ(list.Expand(), &list);
    EXPECT_GT(list.Capacity(), 0);
}

TEST(InterfaceList, LockIsHeldByOneThreadAndPaired)
{
    TInterfaceList list;
    list.Lock();
    // The same thread may lock again without blocking, but each Lock needs its own Unlock before
    // another thread gets in.
    list.Lock();
    std::atomic<bool> added{false};
    std::thread other([&] {
        list.Add(nullptr);   // waits for the lock
        // Set only once Add has returned, so it stays false for as long as Add is blocked.
        added = true;
    });
    // Gives the other thread time to start and reach Add before the flag is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added);
    EXPECT_EQ(list.Count(), 0) << "the holder goes on using the list";
    list.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(added) << "still held once";
    list.Unlock();
    // Joining must follow the second Unlock: while this thread still held the lock, Add could not
    // return and the join would wait forever.
    other.join();
    EXPECT_TRUE(added);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EInvalidOperation>([&] { list.Unlock(); })), "Unlock without a matching Lock");

    // Unlock from a thread that does not hold the lock releases nothing.
    list.Lock();
    std::thread([&] {
        EXPECT_EQ(U8(RaisedMessage<Rtl::EInvalidOperation>([&] { list.Unlock(); })), "Unlock without a matching Lock");
    }).join();
    // Raises nothing, which shows that the refused Unlock in the other thread did not use up this
    // thread's hold.
    list.Unlock();
}

}  // namespace
