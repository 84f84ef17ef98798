// The window program on a display of the test's own, driven as an
// operator or a desktop drives it: keys typed through XTest, the window of
// a process found among those the window manager lists, closed through the
// window manager or destroyed by another client, and its picture taken.
#pragma once
#include <sys/types.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QImage>

namespace windowdriver {

struct TConnection {
    explicit TConnection(const std::string& Display) : C(xcb_connect(Display.c_str(), nullptr)) {}
    ~TConnection() { xcb_disconnect(C); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    bool Broken() const { return xcb_connection_has_error(C) != 0; }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(C)).data->root; }
    // Waits until the server has taken every request sent so far.
    void Sync() const { free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr)); }
    xcb_atom_t Atom(const char* Name) const
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(std::strlen(Name)), Name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    // The 32-bit values of a window's property; empty without it.
    std::vector<uint32_t> Cardinals(xcb_window_t Window, xcb_atom_t Property) const
    {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(C, xcb_get_property(C, 0, Window, Property, XCB_ATOM_ANY, 0, 4096), nullptr);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return values;
    }
    xcb_connection_t* C;
};

// The key code that gives Sym; 0 when no key does.
inline uint8_t KeyCode(xcb_connection_t* C, uint32_t Sym)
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

inline void Fake(xcb_connection_t* C, uint8_t Type, uint8_t Code)
{
    xcb_test_fake_input(C, Type, Code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// The keys of Syms pressed in order and released in reverse, as a chord.
inline void TypeChord(const TConnection& Connection, std::initializer_list<uint32_t> Syms)
{
    std::vector<uint8_t> codes;
    for (const uint32_t sym : Syms) codes.push_back(KeyCode(Connection.C, sym));
    for (const uint8_t code : codes) Fake(Connection.C, XCB_KEY_PRESS, code);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) Fake(Connection.C, XCB_KEY_RELEASE, *code);
    Connection.Sync();
}

inline constexpr uint32_t AltKey = 0xFFE9, F4Key = 0xFFC1;

// The window of the process Pid that the window manager lists as a
// client (its _NET_WM_PID), once it shows; XCB_WINDOW_NONE until then.
inline xcb_window_t ClientOf(const TConnection& Connection, pid_t Pid)
{
    const xcb_atom_t pidAtom = Connection.Atom("_NET_WM_PID");
    for (const uint32_t window : Connection.Cardinals(Connection.Root(), Connection.Atom("_NET_CLIENT_LIST"))) {
        const std::vector<uint32_t> pid = Connection.Cardinals(window, pidAtom);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(Connection.C, xcb_get_window_attributes(Connection.C, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (viewable && pid.size() == 1 && pid[0] == uint32_t(Pid)) return window;
    }
    return XCB_WINDOW_NONE;
}

// The window that has the focus, as the window manager says.
inline xcb_window_t Active(const TConnection& Connection)
{
    const std::vector<uint32_t> active = Connection.Cardinals(Connection.Root(), Connection.Atom("_NET_ACTIVE_WINDOW"));
    return active.size() == 1 ? active[0] : xcb_window_t(XCB_WINDOW_NONE);
}

// Asks the window manager to close Window, as its close button does.
inline void AskToClose(const TConnection& Connection, xcb_window_t Window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = Window;
    message.type = Connection.Atom("_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;   // from a pager or taskbar: a user's request
    xcb_send_event(Connection.C, 0, Connection.Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    Connection.Sync();
}

// Destroys Window from this connection, as `xdotool windowclose` does.
inline void Destroy(const TConnection& Connection, xcb_window_t Window)
{
    xcb_destroy_window(Connection.C, Window);
    Connection.Sync();
}

// What the screen shows of Window with the frame the window manager gave
// it; a null image when it cannot be read (a 24-bit screen is expected).
inline QImage Picture(const TConnection& Connection, xcb_window_t Window)
{
    // The frame is the child of the root that holds the window.
    xcb_window_t frame = Window;
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(Connection.C, xcb_query_tree(Connection.C, frame), nullptr);
        const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        free(tree);
        if (parent == XCB_WINDOW_NONE || parent == Connection.Root()) break;
        frame = parent;
    }
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(Connection.C, xcb_get_geometry(Connection.C, frame), nullptr);
    if (!geometry) return {};
    const int16_t x = geometry->x, y = geometry->y;
    const uint16_t width = uint16_t(geometry->width + 2 * geometry->border_width),
                   height = uint16_t(geometry->height + 2 * geometry->border_width);
    free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        Connection.C, xcb_get_image(Connection.C, XCB_IMAGE_FORMAT_Z_PIXMAP, Connection.Root(), x, y, width, height, ~0u),
        nullptr);
    QImage picture;
    if (image && image->depth == 24 && size_t(xcb_get_image_data_length(image)) == size_t(width) * height * 4) {
        // 32 bits a pixel, blue first: Qt's RGB32 on a little-endian machine.
        picture = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
    }
    free(image);
    return picture;
}

}  // namespace windowdriver
