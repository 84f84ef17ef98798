// A small X client of the tests' own, on a connection of its own: a mapped
// window at a known place that takes the input focus, follows keyboard
// mapping changes, records the keysyms of the keys pressed (modifiers
// aside) and the button events with their window positions, answers
// _NET_WM_PING while it records when asked to take it, and reads CLIPBOARD
// as UTF-8.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

class TXTestClient {
public:
    struct TEvent {
        enum { Typed, Pressed, Released } Kind;
        unsigned long Keysym;   // Typed
        int Button, X, Y;       // buttons, in window coordinates
        bool operator==(const TEvent&) const = default;
    };

    // Left, Top: the window's place on the screen (there is no window manager).
    TXTestClient(const std::string& Name, int Left, int Top, unsigned Width, unsigned Height, bool TakesPing = false)
    {
        FDisplay = XOpenDisplay(Name.c_str());
        if (!FDisplay) throw std::runtime_error("the test client cannot open " + Name);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | PropertyChangeMask;
        FWindow = XCreateWindow(FDisplay, DefaultRootWindow(FDisplay), Left, Top, Width, Height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        if (TakesPing) {
            Atom ping = XInternAtom(FDisplay, "_NET_WM_PING", False);
            XSetWMProtocols(FDisplay, FWindow, &ping, 1);
        }
        XMapRaised(FDisplay, FWindow);
        for (XEvent e; !(XNextEvent(FDisplay, &e), e.type == MapNotify);) {}
        XSetInputFocus(FDisplay, FWindow, RevertToParent, CurrentTime);
        XSync(FDisplay, False);
    }
    ~TXTestClient()
    {
        if (FDisplay) XCloseDisplay(FDisplay);
    }
    TXTestClient(const TXTestClient&) = delete;
    TXTestClient& operator=(const TXTestClient&) = delete;

    unsigned long Window() const noexcept { return FWindow; }

    // The events recorded until Count arrived or Patience passed, and any
    // further ones that arrived by then.
    std::vector<TEvent> Events(size_t Count, std::chrono::seconds Patience = std::chrono::seconds(5))
    {
        const auto by = std::chrono::steady_clock::now() + Patience;
        while (FEvents.size() < Count && std::chrono::steady_clock::now() < by) Pump(100);
        // What the server made before this point has arrived after a sync.
        XSync(FDisplay, False);
        Pump(0);
        return std::exchange(FEvents, {});
    }

    // CLIPBOARD as UTF-8; "<none>" when nobody serves it.
    std::string Clipboard()
    {
        const Atom clipboard = XInternAtom(FDisplay, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
        const Atom property = XInternAtom(FDisplay, "TL_TEST_CLIPBOARD", False);
        XConvertSelection(FDisplay, clipboard, utf8, property, FWindow, CurrentTime);
        XFlush(FDisplay);
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < by) {
            XEvent e;
            if (!Next(e, 100)) continue;
            if (e.type != SelectionNotify) {
                Record(e);
                continue;
            }
            if (e.xselection.property == None) return "<none>";
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(FDisplay, FWindow, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                               &after, &data);
            std::string text(reinterpret_cast<const char*>(data), count);
            if (data) XFree(data);
            return text;
        }
        return "<timeout>";
    }

    // Takes CLIPBOARD away from whoever owns it.
    void TakeClipboard()
    {
        XSetSelectionOwner(FDisplay, XInternAtom(FDisplay, "CLIPBOARD", False), FWindow, CurrentTime);
        XSync(FDisplay, False);
    }

private:
    bool Next(XEvent& E, int TimeoutMs)
    {
        if (!XPending(FDisplay)) {
            pollfd p{ConnectionNumber(FDisplay), POLLIN, 0};
            if (poll(&p, 1, TimeoutMs) != 1 || !XPending(FDisplay)) return false;
        }
        XNextEvent(FDisplay, &E);
        return true;
    }
    void Pump(int TimeoutMs)
    {
        for (XEvent e; Next(e, TimeoutMs);) Record(e);
    }
    void Record(XEvent& E)
    {
        switch (E.type) {
        case MappingNotify: XRefreshKeyboardMapping(&E.xmapping); break;
        case ClientMessage:
            // A ping is answered to the root.
            if (E.xclient.message_type == XInternAtom(FDisplay, "WM_PROTOCOLS", False) &&
                Atom(E.xclient.data.l[0]) == XInternAtom(FDisplay, "_NET_WM_PING", False)) {
                E.xclient.window = DefaultRootWindow(FDisplay);
                XSendEvent(FDisplay, E.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &E);
                XFlush(FDisplay);
            }
            break;
        case KeyPress: {
            KeySym sym = NoSymbol;
            char text[16];
            XLookupString(&E.xkey, text, sizeof text, &sym, nullptr);
            if (!IsModifierKey(sym)) FEvents.push_back({TEvent::Typed, sym, 0, 0, 0});
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            FEvents.push_back({E.type == ButtonPress ? TEvent::Pressed : TEvent::Released, 0,
                               int(E.xbutton.button), E.xbutton.x, E.xbutton.y});
            break;
        case SelectionRequest: {
            // What it took it does not serve.
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = E.xselectionrequest.requestor;
            reply.selection = E.xselectionrequest.selection;
            reply.target = E.xselectionrequest.target;
            reply.property = None;
            reply.time = E.xselectionrequest.time;
            XSendEvent(FDisplay, reply.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            break;
        }
        default: break;
        }
    }

    Display* FDisplay = nullptr;
    ::Window FWindow = 0;
    std::vector<TEvent> FEvents;
};

}  // namespace TestSupport
