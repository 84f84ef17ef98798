// The locked report queue: default target, one signal per empty-to-non-empty
// transition, the refused iterator, order across threads, and the wait for
// room while a consumer runs.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include "Utils/Exceptions.h"
#include "Utils/ReportUtils.h"

using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

UnicodeString N(int i)
{
    // The text is plain decimal digits, so widening it character by character is enough.
    std::string s = std::to_string(i);
    return UnicodeString(s.begin(), s.end());
}

class TCountingQueue : public TReportItemQueue {
public:
    // Atomic because DataAvailable runs within the reporting calls, which may come from several
    // threads.
    std::atomic<int> DataAvailableCalls{0};
    // Plays one round of a consumer: detach the records, copy them, release them, then tell the
    // queue how many lines were handled. The copy must come before the release, since the records
    // may not be read afterwards.
    std::vector<TInformationQueueRecord> Take()
    {
        std::vector<TInformationQueueRecord> out;
        uint64_t taken = 0;
        TInformationQueueRecord* head = TakeQueue(taken);
        for (auto* r = head; r; r = r->RecNext) out.push_back(*r);
        ReleaseRecords(head);
        // Passes back the count that TakeQueue filled in, so the queue can account for the lines
        // that have left it.
        LinesHandedOn(taken);
        return out;
    }
    void Consuming(bool Running)
    {
        // The running flag and the stop notice change under one lock, so no reporting thread can
        // get in between them.
        std::lock_guard lock(FCriticalSection);
        SetConsumerRunning(Running);
        if (!Running) ConsumerStopped();
    }

protected:
    // Only counts and takes nothing, so the queue stays non-empty until a test calls Take, and
    // further lines must not signal again.
    void DataAvailable() override { ++DataAvailableCalls; }
};

}  // namespace

TEST(ReportItemQueue, ResolvesTheDefaultTargetAndSignalsOncePerEmptyToNonEmpty)
{
    IPtr<TCountingQueue> q(new TCountingQueue);
    q->Information(-1, u"first", TMarkupKind::mkHeader3);
    q->SetDefaultTarget(4);
    q->Error(-1, u"second");
    q->BeginReport();   // resets the default to 0
    q->Information(-1, u"third", TMarkupKind::mkNormal);
    for (int i = 0; i < 997; ++i) q->Information(1, N(i), TMarkupKind::mkNormal);
    // Three lines and 997 more arrive without a Take in between, so only the very first one found
    // the queue empty.
    EXPECT_EQ(q->DataAvailableCalls.load(), 1);

    auto recs = q->Take();
    ASSERT_EQ(recs.size(), 1000u);
    // Index -1 is replaced when the line is reported, not when it is taken. The later change of
    // the default to 4 therefore leaves this line at 0.
    EXPECT_EQ(recs[0].RecTargetIndex, 0);
    EXPECT_EQ(recs[0].RecMarkupKind, TMarkupKind::mkHeader3);
    EXPECT_EQ(recs[1].RecTargetIndex, 4);
    EXPECT_EQ(recs[1].RecInformationKind, TInformationKind::ikError);
    EXPECT_EQ(recs[2].RecTargetIndex, 0);

    q->Information(0, u"again", TMarkupKind::mkNormal);   // empty again: a second signal
    EXPECT_EQ(q->DataAvailableCalls.load(), 2);
}

TEST(ReportItemQueue, GetIteratorIsNotSupported)
{
    IPtr<TReportItemQueue> q(new TReportItemQueue);
    try {
        q->GetIterator(0);
        FAIL() << "no exception";
    } catch (const Rtl::ERaise& e) {
        ASSERT_NE(e.As<EUnsupported>(), nullptr);
        EXPECT_EQ(e.As<EUnsupported>()->Message(), u"Operation not supported");
    }
}

TEST(ReportItemQueue, KeepsEachThreadsOrderAcrossThreads)
{
    IPtr<TCountingQueue> q(new TCountingQueue);
    constexpr int Threads = 4, Lines = 2000;
    std::vector<TInformationQueueRecord> taken;
    std::atomic<bool> done{false};
    // Takes while the producers are still adding. Only this thread touches the taken vector until
    // it is joined.
    std::thread consumer([&] {
        while (!done.load()) {
            auto part = q->Take();
            taken.insert(taken.end(), part.begin(), part.end());
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < Threads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < Lines; ++i) q->Information(t, N(i), TMarkupKind::mkNormal);
        });
    for (auto& p : producers) p.join();
    done = true;
    consumer.join();
    // Lines may have arrived after the consumer's last round, so one more Take collects them once
    // both sides have ended.
    auto rest = q->Take();
    taken.insert(taken.end(), rest.begin(), rest.end());

    ASSERT_EQ(taken.size(), size_t(Threads * Lines));
    std::vector<int> next(Threads, 0);
    // The target index identifies the producer, and each has its own expected number. How the
    // threads interleave is left open.
    for (auto& r : taken) EXPECT_EQ(r.RecValue, N(next[r.RecTargetIndex]++));
}

// Waits up to a minute for Condition; false when it never held.
template <class F>
bool Eventually(F Condition)
{
    // The steady clock is not affected by changes to the system time, so the limit holds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A full queue holds a reporting thread only while a consumer runs: until
// the consumer takes the queue, or stops. Without one, nothing waits.
TEST(ReportItemQueue, AFullQueueHoldsTheReporterOnlyWhileAConsumerRuns)
{
    constexpr int Max = int(TReportItemQueue::MaxQueuedLines);
    IPtr<TCountingQueue> q(new TCountingQueue);
    // No consumer is running, so even ten lines above the limit must not block. If they did, this
    // thread would hang here.
    for (int i = 0; i < Max + 10; ++i) q->Information(0, N(i), TMarkupKind::mkNormal);
    EXPECT_EQ(q->Take().size(), size_t(Max + 10));

    for (const bool stop : {false, true}) {
        q->Consuming(true);
        std::atomic<int> reported{0};
        std::thread producer([&] {
            for (int i = 0; i < Max + 1; ++i) {
                q->Information(0, N(i), TMarkupKind::mkNormal);
                // Counted after Information returns, so the number stays at Max while the call for
                // the last line is waiting.
                ++reported;
            }
        });
        ASSERT_TRUE(Eventually([&] { return reported.load() >= Max; }));
        if (stop) {
            // Stopping the consumer releases the waiting thread without anything being taken, so
            // the queue ends up one line above its limit.
            q->Consuming(false);
            producer.join();
            EXPECT_EQ(q->Take().size(), size_t(Max + 1));
        } else {
            // The last line cannot have come before the queue was taken.
            const auto first = q->Take();
            // Joining before the second Take makes sure the held line has reached the queue.
            producer.join();
            ASSERT_EQ(first.size(), size_t(Max));
            EXPECT_EQ(first.back().RecValue, N(Max - 1));
            const auto rest = q->Take();
            ASSERT_EQ(rest.size(), 1u);
            EXPECT_EQ(rest[0].RecValue, N(Max));
        }
        q->Consuming(false);
    }
}
