// The status proxy: the first text at once, only the last one at a tick,
// the timer stopped after 25 idle ticks. The test plays the GUI thread.
#include <gtest/gtest.h>
#include <thread>
#include "Utils/ShowStatusUtils.h"

using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

// Keeps the shown texts in call order together with their panel index, so a test can tell a text
// that was replaced before a tick from one shown twice.
class TDisplay : public Rtl::TInterfacedObject, public IShowStatus {
    RTL_INTERFACES(Rtl::TInterfacedObject, IShowStatus)
public:
    std::vector<std::pair<UnicodeString, int32_t>> Shown;
    void ShowStatus(const UnicodeString& Text, int32_t PanelIndex) override { Shown.emplace_back(Text, PanelIndex); }
};

// A host without a real message queue or timer: it only records the requests, and the tests call
// HandleNewItemMessage and HandleTimer themselves. The proxy gets it as a raw pointer and calls
// StopTimer when destroyed with the timer running, so a test declares the host first to make it
// outlive the proxy.
class THost : public IShowStatusProxyHost {
public:
    int Posts = 0;
    bool TimerRunning = false;
    bool TimerFails = false;
    uint32_t Interval = 0;
    void PostNewItemMessage() override { ++Posts; }
    void StartTimer(uint32_t ms) override
    {
        // Raised before the flag is set, so a failed start leaves TimerRunning false.
        if (TimerFails) throw std::runtime_error("no timer");
        TimerRunning = true;
        Interval = ms;
    }
    void StopTimer() override { TimerRunning = false; }
};

UnicodeString N(int i)
{
    std::string s = std::to_string(i);
    return UnicodeString(s.begin(), s.end());
}

}  // namespace

TEST(StatusProxy, ShowsTheFirstTextAtOnceAndTheLastAtTheNextTick)
{
    IPtr<TDisplay> display(new TDisplay);
    THost host;
    IPtr<TThreadShowLastStatusProxy> proxy(new TThreadShowLastStatusProxy(IPtr<IShowStatus>(display.get()), &host));

    // 1000 calls from another thread before the GUI thread gets to the message.
    std::thread script([&] {
        for (int i = 0; i < 1000; ++i) proxy->ShowStatus(N(i), i % 3);
    });
    // Joining first makes the outcome certain: all 1000 texts are stored before the message is
    // handled, so only 999 with panel 0 can appear.
    script.join();
    EXPECT_EQ(host.Posts, 1);
    proxy->HandleNewItemMessage();   // shows the text stored by then
    EXPECT_TRUE(host.TimerRunning);
    EXPECT_EQ(host.Interval, 200u);
    ASSERT_EQ(display->Shown.size(), 1u);
    EXPECT_EQ(display->Shown[0], std::make_pair(N(999), 999 % 3));

    proxy->ShowStatus(u"a", 1);
    proxy->ShowStatus(u"b", 2);
    proxy->ShowStatus(u"c", 0);
    EXPECT_EQ(host.Posts, 1);          // no second message while the timer runs
    proxy->HandleNewItemMessage();     // a stray message shows nothing
    proxy->HandleTimer();
    proxy->HandleTimer();              // nothing new: nothing shown
    // "c" replaced "a" and "b" before the tick, so three calls add one entry.
    ASSERT_EQ(display->Shown.size(), 2u);
    EXPECT_EQ(display->Shown[1], std::make_pair(UnicodeString(u"c"), 0));
}

TEST(StatusProxy, GoesIdleAfter25TicksAndThenShowsAtOnceAgain)
{
    IPtr<TDisplay> display(new TDisplay);
    THost host;
    IPtr<TThreadShowLastStatusProxy> proxy(new TThreadShowLastStatusProxy(IPtr<IShowStatus>(display.get()), &host));
    proxy->ShowStatus(u"one", 0);
    proxy->HandleNewItemMessage();
    // Showing "one" started the timer; 24 idle ticks stay one short of the limit.
    for (int i = 0; i < 24; ++i) proxy->HandleTimer();
    EXPECT_TRUE(host.TimerRunning);
    proxy->HandleTimer();
    EXPECT_FALSE(host.TimerRunning);
    EXPECT_EQ(proxy->StatusState(), TStatusState::qsNotActive);

    proxy->ShowStatus(u"two", 1);
    EXPECT_EQ(host.Posts, 2);
    proxy->HandleNewItemMessage();
    ASSERT_EQ(display->Shown.size(), 2u);
    EXPECT_EQ(display->Shown[1], std::make_pair(UnicodeString(u"two"), 1));

    // A new text restarts the idle count.
    for (int i = 0; i < 20; ++i) proxy->HandleTimer();
    // The next tick shows "three" and discards the 20 idle ticks counted so far. Had they been
    // kept, five more would have stopped the timer and the check after 24 would fail.
    proxy->ShowStatus(u"three", 1);
    proxy->HandleTimer();
    for (int i = 0; i < 24; ++i) proxy->HandleTimer();
    EXPECT_TRUE(host.TimerRunning);
    proxy->HandleTimer();
    EXPECT_FALSE(host.TimerRunning);
    EXPECT_EQ(display->Shown.size(), 3u);
}

TEST(StatusProxy, DestroyingWhileTheTimerRunsStopsIt)
{
    THost host;
    {
        // A null display is accepted and the timer still starts. The end of the block drops the
        // reference, while the host is still there to receive StopTimer.
        IPtr<TThreadShowLastStatusProxy> proxy(new TThreadShowLastStatusProxy(nullptr, &host));
        proxy->ShowStatus(u"x", 0);
        proxy->HandleNewItemMessage();
        EXPECT_TRUE(host.TimerRunning);
        EXPECT_TRUE(proxy.Query<IShowStatus>());
    }
    EXPECT_FALSE(host.TimerRunning);
}

TEST(StatusProxy, AFailedTimerStartLeavesTheProxyIdle)
{
    IPtr<TDisplay> display(new TDisplay);
    THost host;
    host.TimerFails = true;
    IPtr<TThreadShowLastStatusProxy> proxy(new TThreadShowLastStatusProxy(IPtr<IShowStatus>(display.get()), &host));
    proxy->ShowStatus(u"x", 0);
    EXPECT_THROW(proxy->HandleNewItemMessage(), std::runtime_error);
    EXPECT_EQ(proxy->StatusState(), TStatusState::qsNotActive);
    host.TimerFails = false;
    proxy->ShowStatus(u"y", 0);
    // The second post proves the state really went back: a proxy that believed its timer was
    // running would store "y" without posting.
    EXPECT_EQ(host.Posts, 2);
    proxy->HandleNewItemMessage();
    // "x" was not shown, since its timer start failed first.
    ASSERT_EQ(display->Shown.size(), 1u);
    EXPECT_EQ(display->Shown[0].first, u"y");
}
