// The window layer against windows of a client of the test's own, on an
// Xvfb of the test's own, without a window manager and under openbox: the
// top-level list and its order, descendants with their mapped state, class,
// text and process, the ping, pasting, activation and the answers for a
// handle that is no window.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/X11/UserInput.h"
#include "Platform/X11/Windows.h"
#include "Rtl/Event.h"
#include "support/Eventually.h"
#include "support/Raised.h"
#include "support/Xvfb.h"
#include "support/WindowClient.h"   // Xlib last: its macros
#include "support/XTestClient.h"

using namespace Platform::X11;
using TestSupport::TWindowSpec;

namespace {

uint32_t ErrorCode(const std::shared_ptr<Rtl::TObject>& Raised)
{
    auto* e = dynamic_cast<Rtl::EOSError*>(Raised.get());
    return e ? e->ErrorCode : 0xFFFFFFFF;
}

// A wait for a window that does not answer, Wait(TimeoutMs, CancelFd):
// false at its time-out and never before it; without a limit, false once
// the cancel descriptor becomes readable.
void ExpectUnansweredWaitEnds(const std::function<bool(uint32_t, int)>& Wait)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Wait(300, -1));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(10));
    Rtl::TEvent cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.SetEvent();
    });
    EXPECT_FALSE(Wait(Rtl::INFINITE, cancel.Handle()));
    canceller.join();
}

bool Contains(const std::vector<TWindowHandle>& List, TWindowHandle W)
{
    return std::find(List.begin(), List.end(), W) != List.end();
}

// A window with a mapped child, an unmapped child holding a mapped
// grandchild, and a second top-level window above it of another process.
std::vector<TWindowSpec> Tree()
{
    TWindowSpec top{"tl-class", "Top"};
    top.Children = {TWindowSpec{"child-class", "Child"}, TWindowSpec{"hidden-class", "Hidden", false}};
    top.Children[0].Children = {TWindowSpec{"", "Grandchild"}};
    top.Children[1].Children = {TWindowSpec{"", "UnderHidden"}};
    TWindowSpec other{"Other", "Caf\xc3\xa9 \xe2\x82\xac", true, 4242};
    TWindowSpec latin{"Latin", "caf\xe9", false, -1, true};
    return {top, other, latin};
}

// The process's shared server; the test with a window manager has one of
// its own, so that the manager's traces stay there.
struct WindowLayer : ::testing::Test {
    TestSupport::TXvfb& Xvfb = TestSupport::SharedXvfb();
    std::unique_ptr<TestSupport::TDisplayVariable> Display;
    void SetUp() override
    {
        ASSERT_FALSE(Xvfb.Display().empty()) << Xvfb.Failure();
        Display = TestSupport::UseSharedServer();
    }
};

TEST_F(WindowLayer, ListsTopLevelWindowsAndTheirTrees)
{
    TestSupport::TWindowClient client(Xvfb.Display(), Tree());
    const TWindowHandle top = client.Window("Top"), other = client.Window("Caf\xc3\xa9 \xe2\x82\xac");
    const TWindowHandle latin = client.Window("caf\xe9");
    const std::vector<TWindowHandle> all = EnumWindows();
    // Top first: the later window stands above the earlier one.
    const auto at = [&](TWindowHandle w) { return std::find(all.begin(), all.end(), w) - all.begin(); };
    ASSERT_TRUE(Contains(all, top) && Contains(all, other) && Contains(all, latin));
    EXPECT_LT(at(latin), at(other));
    EXPECT_LT(at(other), at(top));
    EXPECT_FALSE(Contains(all, client.Window("Child")));

    const std::vector<TWindowHandle> of4242 = EnumThreadWindows(4242);
    EXPECT_EQ(of4242, std::vector<TWindowHandle>{other});
    const std::vector<TWindowHandle> mine = EnumThreadWindows(uint32_t(getpid()));
    EXPECT_TRUE(Contains(mine, top));
    EXPECT_FALSE(Contains(mine, other) || Contains(mine, latin));

    // Depth first, top first: the hidden child (created later) comes first.
    const std::vector<TDescendant> walk = EnumChildWindows(top);
    ASSERT_EQ(walk.size(), 4u);
    const struct {
        const char* Name;
        uint32_t End;
        bool Mapped;
    } expected[] = {{"Hidden", 2, false}, {"UnderHidden", 2, true}, {"Child", 4, true}, {"Grandchild", 4, true}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(walk[i].Window, client.Window(expected[i].Name));
        EXPECT_EQ(walk[i].End, expected[i].End);
        EXPECT_EQ(walk[i].Mapped, expected[i].Mapped);
    }

    EXPECT_EQ(GetClassName(top), u"tl-class");
    EXPECT_EQ(GetWindowText(other), u"Caf\u00e9 \u20ac");
    EXPECT_EQ(GetWindowText(latin), u"caf\u00e9");
    uint32_t process = 1;
    EXPECT_EQ(GetWindowThreadProcessId(other, process), 4242u);
    EXPECT_EQ(process, 4242u);
    EXPECT_EQ(GetWindowThreadProcessId(latin, process), 0u);
    EXPECT_EQ(process, 0u);
    EXPECT_TRUE(IsWindowVisible(top));
    EXPECT_FALSE(IsWindowVisible(latin));
    EXPECT_FALSE(IsWindowVisible(client.Window("UnderHidden")));   // mapped, under an unmapped parent
    EXPECT_TRUE(IsWindow(latin));
}

// "probe ünïcödé – 東京" as a UTF-8 program writes it in COMPOUND_TEXT:
// Latin-1 in the right half, the dash in a UTF-8 segment, the city in JIS X 0208.
const std::string CompoundProbe = "probe \xfcn\xef" "c\xf6" "d\xe9 \x1b%G\xe2\x80\x93\x1b%@ \x1b$(BEl5~";

TEST_F(WindowLayer, ReadsCompoundTextTitlesAndClassesAsText)
{
    TWindowSpec compound{"", "Compound"};
    compound.CompoundName = CompoundProbe;
    compound.CompoundClass = "Gr\xfc\xdf" "e \x1b$(BF|K\\8l";   // "Grüße 日本語"
    TestSupport::TWindowClient client(Xvfb.Display(), {compound});
    EXPECT_EQ(GetWindowText(client.Window("Compound")), u"probe \u00fcn\u00efc\u00f6d\u00e9 \u2013 \u6771\u4eac");
    EXPECT_EQ(GetClassName(client.Window("Compound")), u"Gr\u00fc\u00dfe \u65e5\u672c\u8a9e");
}

TEST_F(WindowLayer, AnswersForHandlesThatAreNoWindow)
{
    for (const TWindowHandle none : {TWindowHandle(0), TWindowHandle(0x1FFFFFFE), TWindowHandle(1) << 40}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(IsWindow(none));
        EXPECT_FALSE(IsWindowVisible(none));
        EXPECT_EQ(GetClassName(none), u"");
        EXPECT_EQ(GetWindowText(none), u"");
        EXPECT_TRUE(EnumChildWindows(none).empty());
        EXPECT_FALSE(WaitForWindow(none, 100, -1));
        EXPECT_FALSE(PasteToWindow(none, 100, -1));
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { SetForegroundWindow(none); })), 1400u);
    }
}

TEST_F(WindowLayer, PingsWindowsThatTakeThePing)
{
    TWindowSpec answers{"c", "Answers", true, -2, false, true, true};
    TWindowSpec silent{"c", "Silent", true, -2, false, true, false};
    TWindowSpec plain{"c", "Plain"};
    TestSupport::TWindowClient client(Xvfb.Display(), {answers, silent, plain});
    EXPECT_TRUE(WaitForWindow(client.Window("Answers"), 5000, -1));
    EXPECT_TRUE(WaitForWindow(client.Window("Plain"), 0, -1));
    ExpectUnansweredWaitEnds([&](uint32_t TimeoutMs, int CancelFd) {
        return WaitForWindow(client.Window("Silent"), TimeoutMs, CancelFd);
    });
}

TEST_F(WindowLayer, EachPasteDeliversItsOwnText)
{
    // The target asks for the text a while after the keys: a paste that
    // ended at once would let the next text take the first one's place.
    TWindowSpec slow{"c", "Slow"};
    slow.PasteDelayMs = 300;
    TestSupport::TWindowClient client(Xvfb.Display(), {slow});
    for (const char16_t* text : {u"pasted \u00e9", u"second"}) {
        UserInput().SetClipboardText(text);
        EXPECT_TRUE(PasteToWindow(client.Window("Slow"), 30000, -1));
    }
    EXPECT_EQ(client.Pasted(2), (std::vector<std::string>{"pasted \xc3\xa9", "second"}));
}

TEST_F(WindowLayer, APasteNobodyTakesFails)
{
    TWindowSpec deaf{"c", "Deaf"};
    deaf.Pastes = false;
    TestSupport::TWindowClient client(Xvfb.Display(), {deaf});
    UserInput().SetClipboardText(u"lost");
    ExpectUnansweredWaitEnds([&](uint32_t TimeoutMs, int CancelFd) {
        return PasteToWindow(client.Window("Deaf"), TimeoutMs, CancelFd);
    });
    // Without a limit the wait ends also when the window goes.
    std::atomic<unsigned long> window{0};
    std::thread owner([&] {
        TestSupport::TXTestClient goes(Xvfb.Display(), 0, 0, 10, 10);
        window = goes.Window();
        goes.Events(1);   // the paste's V: the paste has begun
    });
    TestSupport::Eventually([&] { return window != 0; });
    EXPECT_FALSE(PasteToWindow(window, Rtl::INFINITE, -1));
    owner.join();
    EXPECT_TRUE(client.Pasted(0).empty());
}

TEST_F(WindowLayer, WithoutManagerForegroundRaisesAndFocuses)
{
    TestSupport::TWindowClient client(Xvfb.Display(), {TWindowSpec{"c", "Lower"}, TWindowSpec{"c", "Upper"}});
    const TWindowHandle lower = client.Window("Lower");
    SetForegroundWindow(lower);
    EXPECT_EQ(EnumWindows().front(), lower);
    EXPECT_EQ(ActiveWindow(uint32_t(getpid())), lower);
    EXPECT_EQ(ActiveWindow(4242), 0u);
}

TEST(WindowLayerUnderOpenbox, ListsClientsAndActivatesThem)
{
    TestSupport::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    TestSupport::TDisplayVariable display(xvfb.Display());
    TestSupport::TOpenbox openbox(xvfb.Display());
    ASSERT_TRUE(openbox.Ready()) << "openbox did not manage a window";
    TestSupport::TWindowClient client(xvfb.Display(), {TWindowSpec{"c", "First"}, TWindowSpec{"c", "Second"}});
    const TWindowHandle first = client.Window("First"), second = client.Window("Second");
    const std::vector<TWindowHandle> all = EnumWindows();
    // The clients themselves, not the frames the manager put around them.
    EXPECT_TRUE(Contains(all, first));
    EXPECT_TRUE(Contains(all, second));
    SetForegroundWindow(first);
    // The manager acts on the request in its own time.
    TWindowHandle active = 0;
    TestSupport::Eventually([&] { return (active = ActiveWindow(uint32_t(getpid()))) == first; });
    EXPECT_EQ(active, first);
}

}  // namespace
