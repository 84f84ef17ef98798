// The global hot key: Ctrl+Alt+letter, grabbed on the X11 root window so
// that it reaches the program whichever window has the focus. The letter is
// the first of HotKeyLetters that no other program holds. The window feeds
// the connection's events to IsHotKeyEvent through its native event filter.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

struct xcb_connection_t;

namespace Loomhall {

inline constexpr std::u16string_view HotKeyLetters = u"PLAYTHISCRQWEYUIDFGJKZXVBNM";

class TGlobalHotKey {
public:
    // Tries the letters in order; none free is no error (Letter then 0).
    // The connection must outlive the object.
    TGlobalHotKey(xcb_connection_t* Connection, uint32_t RootWindow);
    ~TGlobalHotKey();
    TGlobalHotKey(const TGlobalHotKey&) = delete;
    TGlobalHotKey& operator=(const TGlobalHotKey&) = delete;

    // The grabbed letter, or 0.
    char16_t Letter() const noexcept { return FLetter; }
    // Event is an xcb_generic_event_t: a press of the grabbed key with Ctrl+Alt.
    bool IsHotKeyEvent(const void* Event) const noexcept;
    // Whether Shift, Control, Alt or the Windows key is still held down.
    bool ModifiersHeld() const;

private:
    xcb_connection_t* FConnection;
    uint32_t FRootWindow;
    uint8_t FKeyCode = 0;
    char16_t FLetter = 0;
    std::vector<uint16_t> FGrabbedModifiers;
};

}  // namespace Loomhall
