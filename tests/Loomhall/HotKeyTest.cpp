// The global hot key on a real X server: the test starts its own Xvfb and
// fails when it cannot have one. Another client holding Ctrl+Alt+P moves the
// key to L; a key press made through XTest reaches the grabbing client.
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

#include "Loomhall/HotKey.h"
#include "WindowDriver.h"
#include "support/Eventually.h"
#include "support/Xvfb.h"

using namespace Loomhall;

using windowdriver::Fake;
using windowdriver::KeyCode;
using windowdriver::TConnection;

TEST(HotKey, TakesTheFirstFreeLetterAndReceivesThePress)
{
    TestSupport::TXvfb server;
    ASSERT_FALSE(server.Display().empty()) << "no Xvfb: " << server.Failure();
    TConnection other(server.Display()), ours(server.Display()), typist(server.Display());
    ASSERT_FALSE(xcb_connection_has_error(other.C) || xcb_connection_has_error(ours.C) || xcb_connection_has_error(typist.C))
        << server.Display() << " " << xcb_connection_has_error(other.C) << xcb_connection_has_error(ours.C) << xcb_connection_has_error(typist.C);

    // Another program holds Ctrl+Alt+P.
    const uint8_t p = KeyCode(other.C, 'p');
    ASSERT_NE(p, 0);
    xcb_grab_key(other.C, 1, other.Root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, p, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    free(xcb_get_input_focus_reply(other.C, xcb_get_input_focus(other.C), nullptr));   // the grab is done

    auto hotKey = std::make_unique<TGlobalHotKey>(ours.C, ours.Root());
    EXPECT_EQ(hotKey->Letter(), u'L');
    EXPECT_FALSE(hotKey->ModifiersHeld());

    const uint8_t control = KeyCode(typist.C, 0xFFE3), alt = KeyCode(typist.C, 0xFFE9), l = KeyCode(typist.C, 'l');
    Fake(typist.C, XCB_KEY_PRESS, control);
    Fake(typist.C, XCB_KEY_PRESS, alt);
    Fake(typist.C, XCB_KEY_PRESS, l);
    Fake(typist.C, XCB_KEY_RELEASE, l);
    xcb_flush(typist.C);

    bool pressed = false;
    EXPECT_TRUE(TestSupport::Eventually([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(ours.C)) {
            pressed = pressed || hotKey->IsHotKeyEvent(event);
            free(event);
        }
        return pressed;
    }));
    EXPECT_TRUE(hotKey->ModifiersHeld());   // Ctrl and Alt are still down
    Fake(typist.C, XCB_KEY_RELEASE, alt);
    Fake(typist.C, XCB_KEY_RELEASE, control);
    free(xcb_get_input_focus_reply(typist.C, xcb_get_input_focus(typist.C), nullptr));
    EXPECT_FALSE(hotKey->ModifiersHeld());

    // Released on destruction: the other program can take L now.
    hotKey.reset();
    free(xcb_get_input_focus_reply(ours.C, xcb_get_input_focus(ours.C), nullptr));
    xcb_generic_error_t* error = xcb_request_check(
        other.C, xcb_grab_key_checked(other.C, 1, other.Root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, l,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    free(error);
}
