/*
 * Grabs one Ctrl+Alt+letter combination on the X root window and recognises its key press. The
 * constructor turns each candidate letter into a key code and asks the server for it until a grab
 * succeeds, then adds grabs for the lock key states. Key code, letter and granted modifier sets
 * are kept together: event matching uses the first two, and the destructor releases exactly the
 * grabs in the list.
 */
#include "Loomhall/HotKey.h"

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace Loomhall {

namespace {

constexpr uint16_t HotKeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Modifiers that must not stop the key: Caps Lock and Num Lock.
constexpr uint16_t LockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Lock modifiers are left out so that they do not disturb a comparison, while Shift and Mod4 are
// in, so that pressing them as well makes a different combination.
constexpr uint16_t HeldMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// xcb allocates replies with malloc, so they have to be released with free and not with delete.
struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T> using TReply = std::unique_ptr<T, TFree>;

// The key code whose first keysyms hold the letter (either case); 0 when none.
uint8_t KeyCodeOf(xcb_connection_t* Connection, char16_t Letter)
{
    const xcb_setup_t* setup = xcb_get_setup(Connection);
    const uint8_t first = setup->min_keycode;
    // With key codes 8 to 255 the count is 248, which still fits the 8-bit field of the request.
    const int count = setup->max_keycode - first + 1;
    TReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        Connection, xcb_get_keyboard_mapping(Connection, first, uint8_t(count)), nullptr));
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perCode = reply->keysyms_per_keycode;
    // Keysyms of Latin letters equal their character codes. The arithmetic holds for 'A' to 'Z',
    // which is what HotKeyLetters contains.
    const xcb_keysym_t upper = Letter, lower = Letter - u'A' + u'a';
    for (int code = 0; code < count; ++code)
        for (int k = 0; k < perCode && k < 2; ++k) {
            // The table holds perCode keysyms in a row for each key: with 7 per key, index 3 reads
            // entries 21 and 22.
            const xcb_keysym_t sym = syms[code * perCode + k];
            if (sym == upper || sym == lower) return uint8_t(first + code);
        }
    return 0;
}

bool Grab(xcb_connection_t* Connection, uint32_t Root, uint16_t Modifiers, uint8_t KeyCode)
{
    // The checked request waits for the server's verdict. A combination already grabbed by another
    // client comes back as an error and makes the constructor try its next letter.
    xcb_generic_error_t* error = xcb_request_check(
        Connection, xcb_grab_key_checked(Connection, 1, Root, Modifiers, KeyCode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return !error;
}

}  // namespace

TGlobalHotKey::TGlobalHotKey(xcb_connection_t* Connection, uint32_t RootWindow)
    : FConnection(Connection), FRootWindow(RootWindow)
{
    for (char16_t letter : HotKeyLetters) {
        const uint8_t code = KeyCodeOf(Connection, letter);
        if (code == 0 || !Grab(Connection, RootWindow, HotKeyModifiers, code)) continue;
        FKeyCode = code;
        FLetter = letter;
        FGrabbedModifiers.push_back(HotKeyModifiers);
        // A grab matches the modifier state exactly, so Caps Lock or Num Lock would silence the
        // plain one. A refused variant is left out and the letter is kept.
        for (uint16_t lock : LockVariants)
            if (lock && Grab(Connection, RootWindow, HotKeyModifiers | lock, code))
                FGrabbedModifiers.push_back(HotKeyModifiers | lock);
        break;
    }
}

TGlobalHotKey::~TGlobalHotKey()
{
    for (uint16_t modifiers : FGrabbedModifiers) xcb_ungrab_key(FConnection, FKeyCode, FRootWindow, modifiers);
    // xcb buffers requests, and the flush sends the releases to the server now.
    if (!FGrabbedModifiers.empty()) xcb_flush(FConnection);
}

bool TGlobalHotKey::IsHotKeyEvent(const void* Event) const noexcept
{
    const auto* event = static_cast<const xcb_generic_event_t*>(Event);
    // The top bit of response_type marks events sent by another client and is masked off before
    // the type is compared.
    if (FLetter == 0 || (event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(Event);
    // With Num Lock on, Ctrl+Alt gives state 0x1C, which HeldMask reduces to 0x0C, a match. With
    // Shift added, 0x0D remains and the press is ignored.
    return press->detail == FKeyCode && (press->state & HeldMask) == HotKeyModifiers;
}

bool TGlobalHotKey::ModifiersHeld() const
{
    TReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(FConnection, xcb_query_pointer(FConnection, FRootWindow), nullptr));
    // Without a reply the modifiers count as released, so a waiting caller goes on.
    return reply && (reply->mask & HeldMask) != 0;
}

}  // namespace Loomhall
