// The global hot key on a real X server: the test starts its own Xvfb and
// is skipped when there is none. Another client holding Ctrl+Alt+P moves the
// key to L; a key press made through XTest reaches the grabbing client.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "Loomhall/HotKey.h"

extern char** environ;

using namespace Loomhall;

namespace {

// An Xvfb of the test's own; Display() is empty when it could not start.
// A server that does not start or take a connection is replaced.
class TXvfb {
public:
    TXvfb()
    {
        for (int attempt = 0; attempt < 5 && FDisplay.empty(); ++attempt) {
            Start(200 + (getpid() * 7 + attempt * 131) % 700);
            if (FDisplay.empty()) continue;
            xcb_connection_t* probe = xcb_connect(FDisplay.c_str(), nullptr);
            const bool usable = !xcb_connection_has_error(probe);
            xcb_disconnect(probe);
            if (!usable) {
                Stop();
                FDisplay.clear();
            }
        }
    }
    ~TXvfb() { Stop(); }
    const std::string& Display() const { return FDisplay; }

private:
    // Display numbers far from the usual ones, and different per process:
    // servers choosing a free number by themselves at the same moment may
    // both take the same one.
    void Start(int Number)
    {
        const std::string display = ":" + std::to_string(Number);
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&FPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (failed) {
            FPid = 0;
            close(fds[0]);
            return;
        }
        pollfd p{fds[0], POLLIN, 0};
        char buffer[16] = {};
        if (poll(&p, 1, 20000) == 1 && read(fds[0], buffer, sizeof buffer - 1) > 0)
            FDisplay = ":" + std::to_string(std::atoi(buffer));
        close(fds[0]);
    }
    void Stop()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        FPid = 0;
    }

    pid_t FPid = 0;
    std::string FDisplay;
};

struct TConnection {
    explicit TConnection(const std::string& Display) : C(xcb_connect(Display.c_str(), nullptr)) {}
    ~TConnection() { xcb_disconnect(C); }
    uint32_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(C)).data->root; }
    xcb_connection_t* C;
};

uint8_t KeyCode(xcb_connection_t* C, uint32_t Sym)
{
    const xcb_setup_t* setup = xcb_get_setup(C);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(C, xcb_get_keyboard_mapping(C, setup->min_keycode, uint8_t(count)), nullptr);
    uint8_t found = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    for (int i = 0; i < count * reply->keysyms_per_keycode && !found; ++i)
        if (syms[i] == Sym) found = uint8_t(setup->min_keycode + i / reply->keysyms_per_keycode);
    free(reply);
    return found;
}

void Fake(xcb_connection_t* C, uint8_t Type, uint8_t Code)
{
    xcb_test_fake_input(C, Type, Code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

}  // namespace

TEST(HotKey, TakesTheFirstFreeLetterAndReceivesThePress)
{
    TXvfb server;
    if (server.Display().empty()) GTEST_SKIP() << "no Xvfb";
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
    for (int i = 0; i < 200 && !pressed; ++i) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(ours.C)) {
            pressed = pressed || hotKey->IsHotKeyEvent(event);
            free(event);
        }
        if (!pressed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(pressed);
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
