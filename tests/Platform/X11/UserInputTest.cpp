// The X11 input layer: the fixed keyboard table; without a display every
// call fails with EOSError 50 and the process goes on; under an Xvfb of the
// test's own, the clipboard owner and its counter against another client,
// a connection lost under a call, and spare keycodes given back when the
// connection moves to another server.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/X11/UserInput.h"
#include "support/Raised.h"
#include "support/Xvfb.h"
#include "support/XTestClient.h"

using namespace Platform::X11;
using TestSupport::U8;

namespace {

uint32_t ErrorCode(const std::shared_ptr<Rtl::TObject>& Raised)
{
    auto* e = dynamic_cast<Rtl::EOSError*>(Raised.get());
    return e ? e->ErrorCode : 0xFFFFFFFF;
}

INPUT Key(uint16_t Vk, bool Up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = Vk;
    input.ki.dwFlags = Up ? KEYEVENTF_KEYUP : 0;
    return input;
}

TEST(KeyboardTable, AnswersTheUsLayout)
{
    const struct {
        char16_t Ch;
        int16_t Scan;
    } cases[] = {
        {u'a', 0x41},  {u'z', 0x5A},  {u'A', 0x141}, {u'Z', 0x15A}, {u'0', 0x30},  {u'9', 0x39},  {u' ', 0x20},
        {u')', 0x130}, {u'!', 0x131}, {u'@', 0x132}, {u'(', 0x139}, {u'`', 0xC0},  {u'~', 0x1C0}, {u'-', 0xBD},
        {u'_', 0x1BD}, {u'=', 0xBB},  {u'+', 0x1BB}, {u'[', 0xDB},  {u'{', 0x1DB}, {u']', 0xDD},  {u'}', 0x1DD},
        {u'\\', 0xDC}, {u'|', 0x1DC}, {u';', 0xBA},  {u':', 0x1BA}, {u'\'', 0xDE}, {u'"', 0x1DE}, {u',', 0xBC},
        {u'<', 0x1BC}, {u'.', 0xBE},  {u'>', 0x1BE}, {u'/', 0xBF},  {u'?', 0x1BF}, {u'\t', 0x09}, {u'\r', 0x0D},
        {u'\n', 0x20D}, {u'\b', 0x08}, {u'\x1B', 0x1B},
        // Everything else has no key.
        {u'\x7F', -1}, {u'\x01', -1}, {u'\0', -1}, {u'\u00E9', -1}, {u'\u20AC', -1}, {u'\xD83D', -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Ch));
        EXPECT_EQ(VkKeyScanW(c.Ch), c.Scan);
        EXPECT_EQ(OemKeyScan(c.Ch) == 0xFFFFFFFF, c.Scan == -1);
    }
}

TEST(UserInputWithoutDisplay, EveryCallFailsWithFiftyAndTheProcessGoesOn)
{
    TestSupport::TDisplayVariable none("");
    const INPUT keys[] = {Key(0x41, false), Key(0x41, true)};
    uint32_t lastError = 0;
    IUserInput& input = UserInput();
    const std::function<void()> calls[] = {
        [&] { input.SendInput(2, keys, sizeof(INPUT), lastError); },
        [&] { input.GetSystemMetrics(SM_CXSCREEN); },
        [&] { input.GetClientRect(1); },
        [&] { input.SetClipboardText(u"x"); },
        [&] { input.GetClipboardSequenceNumber(); },
    };
    for (const auto& call : calls) {
        const auto raised = TestSupport::Raised(call);
        EXPECT_EQ(ErrorCode(raised), 50u);
        const auto& error = dynamic_cast<Rtl::Exception&>(*raised);
        EXPECT_EQ(U8(error.Message()), "System Error.  Code: 50.\nThe request is not supported.");
        EXPECT_EQ(U8(error.Cause()), "There is no X display: DISPLAY is not set.");
    }
    // Nothing to send needs no display.
    EXPECT_EQ(input.SendInput(0, nullptr, sizeof(INPUT), lastError), 0u);
}

TEST(UserInputUnderXvfb, ClipboardOwnerAndCounterAgreeWithAnotherClient)
{
    TestSupport::TXvfb& xvfb = TestSupport::SharedXvfb();
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    TestSupport::TDisplayVariable display(xvfb.Display());
    TestSupport::TXTestClient client(xvfb.Display(), 10, 10, 50, 50);
    IUserInput& input = UserInput();

    const uint32_t first = input.SetClipboardText(u"Grüße \U0001F600");
    EXPECT_EQ(input.GetClipboardSequenceNumber(), first);
    EXPECT_EQ(client.Clipboard(), "Grüße \U0001F600");

    // Another client takes it: counted once, and the owner lets its text go.
    client.TakeClipboard();
    EXPECT_EQ(input.GetClipboardSequenceNumber(), first + 1);
    EXPECT_EQ(client.Clipboard(), "<none>");

    EXPECT_EQ(input.SetClipboardText(u""), first + 2);
    EXPECT_EQ(input.GetClipboardSequenceNumber(), first + 2);
    EXPECT_EQ(client.Clipboard(), "");
    EXPECT_EQ(input.SetClipboardText(u"again"), first + 3);
    EXPECT_EQ(client.Clipboard(), "again");
}

TEST(UserInputUnderXvfb, ALostConnectionRaisesAndTheNextUseConnectsAgain)
{
    // A server of its own, stopped under the connections.
    auto xvfb = std::make_unique<TestSupport::TXvfb>();
    ASSERT_FALSE(xvfb->Display().empty()) << xvfb->Failure();
    auto display = std::make_unique<TestSupport::TDisplayVariable>(xvfb->Display());
    IUserInput& input = UserInput();
    const INPUT keys[] = {Key(0x41, false), Key(0x41, true)};
    uint32_t lastError = 0;
    const uint32_t before = input.SetClipboardText(u"before");
    EXPECT_EQ(input.GetClipboardSequenceNumber(), before);

    // Simulated input meets the lost connection at its first use of XTEST.
    xvfb.reset();   // the server goes away under the connections
    EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { input.SendInput(2, keys, sizeof(INPUT), lastError); })), 31u);

    TestSupport::TXvfb next;
    ASSERT_FALSE(next.Display().empty()) << next.Failure();
    display.reset();
    display = std::make_unique<TestSupport::TDisplayVariable>(next.Display());
    EXPECT_EQ(input.SendInput(2, keys, sizeof(INPUT), lastError), 2u);
    TestSupport::TXTestClient client(next.Display(), 10, 10, 50, 50);
    const uint32_t after = input.SetClipboardText(u"after");
    EXPECT_EQ(client.Clipboard(), "after");
    // The new connection counts the takes of others again.
    client.TakeClipboard();
    EXPECT_EQ(input.GetClipboardSequenceNumber(), after + 1);
}

TEST(UserInputUnderXvfb, SpareKeycodesGoBackWhenTheBaseConnectionMovesToAnotherServer)
{
    // Xvfb's layout leaves some twenty keycodes without symbols and each
    // round binds four: kept bound after the moves, they would run out.
    TestSupport::TXvfb& shared = TestSupport::SharedXvfb();
    ASSERT_FALSE(shared.Display().empty()) << shared.Failure();
    TestSupport::TXvfb other;
    ASSERT_FALSE(other.Display().empty()) << other.Failure();
    IUserInput& input = UserInput();
    // é, €, ß and ā as Alt+Numpad codes.
    std::vector<INPUT> keys;
    for (const char* code : {"233", "8364", "223", "257"}) {
        keys.push_back(Key(VK_MENU, false));
        for (const char* digit = code; *digit; ++digit)
            for (bool up : {false, true}) keys.push_back(Key(uint16_t(VK_NUMPAD0 + (*digit - '0')), up));
        keys.push_back(Key(VK_MENU, true));
    }
    using TEvent = TestSupport::TXTestClient::TEvent;
    std::vector<TEvent> typed;
    for (unsigned long keysym : {0xE9ul, 0x010020ACul, 0xDFul, 0x01000101ul}) typed.push_back({TEvent::Typed, keysym, 0, 0, 0});
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        {
            TestSupport::TDisplayVariable display(shared.Display());
            TestSupport::TXTestClient client(shared.Display(), 10, 10, 50, 50);
            uint32_t lastError = 0;
            EXPECT_EQ(input.SendInput(uint32_t(keys.size()), keys.data(), sizeof(INPUT), lastError), keys.size());
            EXPECT_EQ(client.Events(typed.size()), typed);
        }
        TestSupport::TDisplayVariable display(other.Display());
        EXPECT_EQ(input.GetSystemMetrics(SM_CXSCREEN), 640);   // the base connection moves there
    }
}

TEST(UserInputUnderXvfb, AWindowThatDoesNotExistIs1400)
{
    TestSupport::TXvfb& xvfb = TestSupport::SharedXvfb();
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    TestSupport::TDisplayVariable display(xvfb.Display());
    TestSupport::TXTestClient client(xvfb.Display(), 30, 40, 120, 80);
    IUserInput& input = UserInput();
    const TRect r = input.GetClientRect(client.Window());
    EXPECT_EQ((std::array{r.Left, r.Top, r.Right, r.Bottom}), (std::array{0, 0, 120, 80}));
    const TPoint p = input.ClientToScreen(client.Window(), {5, 6});
    EXPECT_EQ((std::pair{p.X, p.Y}), (std::pair{35, 46}));
    EXPECT_EQ(input.GetSystemMetrics(SM_CXSCREEN), 640);
    EXPECT_EQ(input.GetSystemMetrics(SM_CYSCREEN), 480);
    for (uint64_t handle : {uint64_t(0), uint64_t(0x1FFFFF), uint64_t(1) << 40}) {
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { input.GetClientRect(handle); })), 1400u);
        EXPECT_EQ(ErrorCode(TestSupport::Raised([&] { input.ClientToScreen(handle, {0, 0}); })), 1400u);
    }
}

}  // namespace
