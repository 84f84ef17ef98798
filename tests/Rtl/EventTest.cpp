// TEvent: manual and automatic reset across threads, timeouts, the pollable
// descriptor, and waits on several events for any or all.
#include "Rtl/Event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/Eventually.h"
using namespace Rtl;
using namespace std::chrono_literals;

namespace {

// Polls the event's descriptor with a zero timeout, so it answers at once. It does not consume the
// signal: an auto-reset event found readable still satisfies the next wait.
bool Readable(const TEvent& e) {
    pollfd p{e.Handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Starts `count` threads that each wait on `e` without limit and count the
// releases.
struct Waiters {
    // A reference, so the event must be declared before the waiters and outlive them.
    TEvent& event;
    // Released counts the waits that were signaled, finished every thread that got past its wait.
    // The destructor goes by the second, so a wait that ends in an error cannot keep it looping.
    std::atomic<int> released{0}, finished{0};
    std::vector<std::thread> threads;
    Waiters(TEvent& e, int count) : event(e) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                if (event.WaitFor(INFINITE) == TWaitResult::wrSignaled) ++released;
                ++finished;
            });
    }
    // Waits until `n` releases have happened or a generous time has passed.
    bool Reach(int n) {
        // Succeeds on n or more, so a test that forbids extra releases must check the exact count
        // afterwards.
        return TestSupport::Eventually([&] { return released >= n; });
    }
    // A failed test must not hang on a waiter that was never released.
    ~Waiters() {
        // An auto-reset event lets one waiter go per signal, so the signal is repeated until every
        // thread is through.
        while (finished < static_cast<int>(threads.size())) {
            event.SetEvent();
            std::this_thread::sleep_for(1ms);
        }
        // Destroying a thread that is still joinable would end the program.
        for (auto& t : threads) t.join();
    }
};

}  // namespace

TEST(TEvent, ManualResetReleasesAllWaitersAndStaysSignaled) {
    TEvent e(true, false);
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
    EXPECT_FALSE(Readable(e));
    {
        // The inner scope joins both threads before the state of the event is checked.
        Waiters w(e, 2);
        // Gives the threads time to reach the wait, so that a release without a signal would be
        // noticed.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(w.released, 0);
        e.SetEvent();
        EXPECT_TRUE(w.Reach(2));
    }
    EXPECT_TRUE(Readable(e));
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
    e.SetEvent();   // setting twice keeps one signal
    e.ResetEvent();
    EXPECT_FALSE(Readable(e));
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(TEvent, AutoResetReleasesOneWaiterPerSignal) {
    TEvent e(false, false);
    Waiters w(e, 2);
    std::this_thread::sleep_for(20ms);
    e.SetEvent();
    EXPECT_TRUE(w.Reach(1));
    // Leaves time for a wrong second release to show; without the pause the count could be checked
    // too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.released, 1);   // the signal was consumed
    EXPECT_FALSE(Readable(e));
    e.SetEvent();
    EXPECT_TRUE(w.Reach(2));
    // The two signals were used up by the two waiters, and nothing is left over.
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(TEvent, InitialStateAndTimeout) {
    TEvent autoSet(false, true);
    EXPECT_TRUE(Readable(autoSet));
    EXPECT_EQ(autoSet.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(autoSet.WaitFor(0), TWaitResult::wrTimeout);

    // The defaults are manual reset and not signaled, as this and the timeout below show.
    TEvent e;
    EXPECT_TRUE(e.ManualReset());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.WaitFor(60), TWaitResult::wrTimeout);
    // A wait may last longer than asked but must not give up early. The steady clock is used
    // because changes to the system time do not affect it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        e.SetEvent();
    });
    // The limit is far above the 20 ms delay, so the result comes from the signal; it only keeps a
    // broken event from blocking the test for good.
    EXPECT_EQ(e.WaitFor(5000), TWaitResult::wrSignaled);
    setter.join();
}

TEST(TEvent, WaitForAnyAnswersTheLowestSignaledIndex) {
    TEvent a(false), b(false), m(true);
    // The order of this list, not the order of signaling, gives the index.
    TEvent* list[] = {&a, &b, &m};
    int index = -1;
    EXPECT_EQ(WaitForMultiple(list, false, 0, index), TWaitResult::wrTimeout);
    b.SetEvent();
    m.SetEvent();
    // Both b and m are signaled. The lower index 1 wins, and only that event is consumed, so the
    // second wait finds m at index 2.
    EXPECT_EQ(WaitForMultiple(list, false, 0, index), TWaitResult::wrSignaled);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(b.WaitFor(0), TWaitResult::wrTimeout);   // consumed by the wait
    EXPECT_EQ(WaitForMultiple(list, false, 0, index), TWaitResult::wrSignaled);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(m.WaitFor(0), TWaitResult::wrSignaled);   // manual: still set
    // Otherwise m would end the next wait at once, and the wait for a would not be tested.
    m.ResetEvent();

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        a.SetEvent();
    });
    EXPECT_EQ(WaitForMultiple(list, false, 5000, index), TWaitResult::wrSignaled);
    EXPECT_EQ(index, 0);
    setter.join();
}

TEST(TEvent, WaitForAllConsumesOnlyWhenAllAreSignaled) {
    TEvent a(false), b(false), m(true);
    TEvent* list[] = {&a, &b, &m};
    int index = -1;
    a.SetEvent();
    m.SetEvent();
    // With b missing the wait has to run out, even though a and m are signaled throughout.
    EXPECT_EQ(WaitForMultiple(list, true, 30, index), TWaitResult::wrTimeout);
    EXPECT_TRUE(Readable(a));   // not consumed by the failed wait

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        b.SetEvent();
    });
    EXPECT_EQ(WaitForMultiple(list, true, 5000, index), TWaitResult::wrSignaled);
    setter.join();
    // A wait for all has no single event to name, and a successful one reports 0.
    EXPECT_EQ(index, 0);
    // The successful wait took the signals of both auto-reset events together, while the manual
    // one below stays set.
    EXPECT_EQ(a.WaitFor(0), TWaitResult::wrTimeout);
    EXPECT_EQ(b.WaitFor(0), TWaitResult::wrTimeout);
    EXPECT_EQ(m.WaitFor(0), TWaitResult::wrSignaled);
}

TEST(TEvent, WaitForMultipleRefusesBadLists) {
    TEvent a;
    // The event is signaled, so an error below comes from the list itself and not from a lack of
    // signals.
    a.SetEvent();
    int index = -1;
    EXPECT_EQ(WaitForMultiple({}, false, 0, index), TWaitResult::wrError);
    TEvent* twice[] = {&a, &a};
    EXPECT_EQ(WaitForMultiple(twice, true, 0, index), TWaitResult::wrError);
    TEvent* withNull[] = {&a, nullptr};
    EXPECT_EQ(WaitForMultiple(withNull, false, 0, index), TWaitResult::wrError);
    // None of the refused calls wrote to the index.
    EXPECT_EQ(index, -1);
}
