// Window reads on the base connection, under its lock. Every read checks
// its own answer: a window that vanished gives an X error, which the base
// records for this thread and which reads as "no such window" here. The
// ping runs on a connection of its own, which selects the root's
// substructure notices to see the answer.
#include "Platform/X11/Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <cerrno>

#include "Platform/X11/Display.h"
#include "Platform/X11/UserInput.h"
#include "Rtl/Event.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Platform::X11 {

namespace {

using TUse = TBaseDisplay::TUse;

// X window identifiers have 29 bits; a larger handle is no window.
bool IsWindowId(TWindowHandle Window) noexcept { return Window != 0 && Window <= 0x1FFFFFFF; }

Atom AtomOf(::Display* D, const char* Name) { return XInternAtom(D, Name, False); }

// One property as bytes (items of Format bits), empty when absent or when
// the window is gone.
struct TProperty {
    Atom Type = None;
    int Format = 0;
    std::string Data;
    unsigned long Count = 0;
};

TProperty ReadProperty(::Display* D, Window W, Atom Name, Atom Type = AnyPropertyType, long MaxLongs = 1 << 16)
{
    TProperty p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D, W, Name, 0, MaxLongs, False, Type, &p.Type, &p.Format, &p.Count, &after, &data) !=
            Success ||
        !data) {
        if (data) XFree(data);
        return {};
    }
    // Xlib hands 32-bit items as longs.
    const size_t itemSize = p.Format == 32 ? sizeof(long) : size_t(p.Format / 8);
    p.Data.assign(reinterpret_cast<const char*>(data), p.Count * itemSize);
    XFree(data);
    return p;
}

std::vector<unsigned long> ReadCardinals(::Display* D, Window W, Atom Name, Atom Type)
{
    const TProperty p = ReadProperty(D, W, Name, Type);
    std::vector<unsigned long> values;
    if (p.Format != 32) return values;
    values.resize(p.Count);
    std::memcpy(values.data(), p.Data.data(), p.Count * sizeof(long));
    return values;
}

bool HasWmState(::Display* D, Window W) { return ReadProperty(D, W, AtomOf(D, "WM_STATE"), AnyPropertyType, 1).Type != None; }

// Children bottom first; empty for a window that is gone.
std::vector<Window> Children(::Display* D, Window W)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> list;
    if (XQueryTree(D, W, &root, &parent, &children, &count) && children) list.assign(children, children + count);
    if (children) XFree(children);
    return list;
}

// The client a root child stands for (breadth first), or the child itself.
Window ClientOf(::Display* D, Window TopLevel)
{
    if (HasWmState(D, TopLevel)) return TopLevel;
    std::deque<Window> queue;
    for (Window c : Children(D, TopLevel)) queue.push_back(c);
    // A manager's frames are shallow; a deep tree without WM_STATE is walked whole only once.
    while (!queue.empty()) {
        const Window w = queue.front();
        queue.pop_front();
        if (HasWmState(D, w)) return w;
        for (Window c : Children(D, w)) queue.push_back(c);
    }
    return TopLevel;
}

std::vector<TWindowHandle> TopLevels(TUse& Use)
{
    ::Display* d = Use.Display();
    std::vector<Window> children = Children(d, DefaultRootWindow(d));
    std::vector<TWindowHandle> list;
    list.reserve(children.size());
    for (auto it = children.rbegin(); it != children.rend(); ++it) list.push_back(ClientOf(d, *it));
    Use.Sync();   // a lost display raises
    return list;
}

uint32_t PidOf(::Display* D, Window W)
{
    const auto values = ReadCardinals(D, W, AtomOf(D, "_NET_WM_PID"), XA_CARDINAL);
    return values.empty() ? 0 : uint32_t(values[0]);
}

Rtl::UnicodeString Latin1(std::string_view Bytes)
{
    Rtl::UnicodeString text;
    text.reserve(Bytes.size());
    for (unsigned char c : Bytes) text.push_back(char16_t(c));
    return text;
}

// A text property's elements (NUL ends each) as text. STRING is Latin-1 and
// UTF8_STRING UTF-8; COMPOUND_TEXT, and any other encoding, Xlib converts,
// which it does in every locale it knows, the C locale among them. What Xlib
// cannot convert is read as Latin-1.
std::vector<Rtl::UnicodeString> TextElements(::Display* D, const TProperty& P)
{
    std::vector<Rtl::UnicodeString> list;
    if (P.Format != 8 || P.Data.empty()) return list;
    const Atom utf8 = AtomOf(D, "UTF8_STRING");
    if (P.Type != XA_STRING && P.Type != utf8) {
        std::string bytes = P.Data;
        XTextProperty property{reinterpret_cast<unsigned char*>(bytes.data()), P.Type, 8, bytes.size()};
        char** texts = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(D, &property, &texts, &count) >= 0 && texts) {
            for (int i = 0; i < count; ++i) list.push_back(Rtl::FromUtf8(texts[i]));
            XFreeStringList(texts);
            // A final NUL ends the last element; it opens none.
            if (!list.empty() && list.back().empty() && P.Data.back() == '\0') list.pop_back();
            return list;
        }
    }
    std::string_view rest = P.Data;
    while (!rest.empty()) {
        const std::string_view element = rest.substr(0, rest.find('\0'));
        list.push_back(P.Type == utf8 ? Rtl::FromUtf8(element) : Latin1(element));
        rest.remove_prefix(std::min(rest.size(), element.size() + 1));
    }
    return list;
}

// The top-level window (as EnumWindows lists it) that holds W.
Window TopLevelOf(::Display* D, Window W)
{
    const Window rootWindow = DefaultRootWindow(D);
    for (Window w = W; w != 0 && w != rootWindow;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(D, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == rootWindow) return HasWmState(D, W) ? W : ClientOf(D, w);
        w = parent;
    }
    return 0;
}

int MapState(::Display* D, Window W)
{
    XWindowAttributes a{};
    return XGetWindowAttributes(D, W, &a) ? a.map_state : -1;
}

// A manager that still runs: its check window names itself (the root's
// hints outlive a manager that ended).
bool ManagerRuns(::Display* D)
{
    const Atom check = AtomOf(D, "_NET_SUPPORTING_WM_CHECK");
    const auto root = ReadCardinals(D, DefaultRootWindow(D), check, XA_WINDOW);
    if (root.empty() || root[0] == 0) return false;
    const auto self = ReadCardinals(D, ::Window(root[0]), check, XA_WINDOW);
    return !self.empty() && self[0] == root[0];
}

bool Supports(::Display* D, const char* Name)
{
    if (!ManagerRuns(D)) return false;
    const Atom wanted = AtomOf(D, Name);
    for (unsigned long a : ReadCardinals(D, DefaultRootWindow(D), AtomOf(D, "_NET_SUPPORTED"), XA_ATOM))
        if (a == wanted) return true;
    return false;
}

// Waits for the ping's answer on a connection of our own.
bool Ping(Window W, uint32_t TimeoutMs, int CancelFd)
{
    TXConnection connection;
    ::Display* d = connection.Open();
    static std::atomic<unsigned long> stamps{1};
    const unsigned long stamp = stamps++ & 0x7FFFFFFF;
    const Window root = DefaultRootWindow(d);
    const Atom protocols = AtomOf(d, "WM_PROTOCOLS"), ping = AtomOf(d, "_NET_WM_PING");
    XSelectInput(d, root, SubstructureNotifyMask);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = W;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(ping);
    e.xclient.data.l[1] = long(stamp);
    e.xclient.data.l[2] = long(W);
    ClearError();
    XSendEvent(d, W, False, NoEventMask, &e);
    const bool sent = connection.Sync() == 0;
    bool answered = false;
    const Rtl::TDeadline deadline(TimeoutMs);
    while (sent && !answered && !connection.Lost()) {
        while (!answered && !connection.Lost() && XPending(d)) {
            XEvent r;
            XNextEvent(d, &r);
            answered = r.type == ClientMessage && r.xclient.message_type == protocols &&
                       Atom(r.xclient.data.l[0]) == ping && (unsigned long)r.xclient.data.l[1] == stamp &&
                       Window(r.xclient.data.l[2]) == W;
        }
        if (answered) break;
        const int wait = std::min(deadline.PollTimeout(), 1000);
        if (wait == 0) break;
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {CancelFd, POLLIN, 0}};
        const int n = poll(fds, CancelFd >= 0 ? 2 : 1, wait);
        if (n < 0 && errno != EINTR) break;
        if (CancelFd >= 0 && (fds[1].revents & POLLIN)) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    return answered;
}

bool TakesPing(::Display* D, Window W)
{
    const Atom ping = AtomOf(D, "_NET_WM_PING");
    for (unsigned long a : ReadCardinals(D, W, AtomOf(D, "WM_PROTOCOLS"), XA_ATOM))
        if (a == ping) return true;
    return false;
}

}  // namespace

std::vector<TWindowHandle> EnumWindows()
{
    TUse use(TBaseDisplay::Instance());
    return TopLevels(use);
}

std::vector<TWindowHandle> EnumThreadWindows(uint32_t ThreadId)
{
    TUse use(TBaseDisplay::Instance());
    std::vector<TWindowHandle> list = TopLevels(use);
    std::erase_if(list, [&](TWindowHandle w) { return PidOf(use.Display(), Window(w)) != ThreadId; });
    return list;
}

std::vector<TDescendant> EnumChildWindows(TWindowHandle Window)
{
    std::vector<TDescendant> list;
    if (!IsWindowId(Window)) return list;
    TUse use(TBaseDisplay::Instance());
    ::Display* d = use.Display();
    // Each open level keeps its children top first, and the index of the
    // entry whose descendants they are (-1 for the window itself).
    struct TLevel {
        std::vector<::Window> Pending;   // top last, taken from the back
        int64_t Owner;
    };
    std::vector<TLevel> stack;
    stack.push_back({Children(d, ::Window(Window)), -1});
    while (!stack.empty()) {
        TLevel& level = stack.back();
        if (level.Pending.empty()) {
            if (level.Owner >= 0) list[size_t(level.Owner)].End = uint32_t(list.size());
            stack.pop_back();
            continue;
        }
        // Bottom first from the server: the back is the top.
        const ::Window w = level.Pending.back();
        level.Pending.pop_back();
        const int state = MapState(d, w);
        if (state < 0) continue;   // vanished: left out with its descendants
        list.push_back({w, uint32_t(list.size() + 1), state != IsUnmapped});
        std::vector<::Window> children = Children(d, w);
        stack.push_back({std::move(children), int64_t(list.size() - 1)});
    }
    use.Sync();
    return list;
}

Rtl::UnicodeString GetClassName(TWindowHandle Window)
{
    if (!IsWindowId(Window)) return {};
    TUse use(TBaseDisplay::Instance());
    // "instance\0class\0"
    const std::vector<Rtl::UnicodeString> names =
        TextElements(use.Display(), ReadProperty(use.Display(), ::Window(Window), XA_WM_CLASS));
    return names.size() > 1 ? names[1] : Rtl::UnicodeString();
}

Rtl::UnicodeString GetWindowText(TWindowHandle Window)
{
    if (!IsWindowId(Window)) return {};
    TUse use(TBaseDisplay::Instance());
    ::Display* d = use.Display();
    const Atom utf8 = AtomOf(d, "UTF8_STRING");
    const TProperty net = ReadProperty(d, ::Window(Window), AtomOf(d, "_NET_WM_NAME"), utf8);
    if (net.Type == utf8) return Rtl::FromUtf8(net.Data);
    const std::vector<Rtl::UnicodeString> name = TextElements(d, ReadProperty(d, ::Window(Window), XA_WM_NAME));
    // A title has one element; more are kept as they stand.
    Rtl::UnicodeString text;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i) text.push_back(u'\0');
        text += name[i];
    }
    return text;
}

uint32_t GetWindowThreadProcessId(TWindowHandle Window, uint32_t& ProcessId)
{
    ProcessId = 0;
    if (!IsWindowId(Window)) return 0;
    TUse use(TBaseDisplay::Instance());
    ProcessId = PidOf(use.Display(), ::Window(Window));
    return ProcessId;
}

bool IsWindow(TWindowHandle Window)
{
    if (!IsWindowId(Window)) return false;
    TUse use(TBaseDisplay::Instance());
    return MapState(use.Display(), ::Window(Window)) >= 0;
}

bool ProcessShowsWindow(uint32_t ProcessId)
{
    try {
        TUse use(TBaseDisplay::Instance());
        for (const TWindowHandle w : TopLevels(use))
            if (PidOf(use.Display(), ::Window(w)) == ProcessId && MapState(use.Display(), ::Window(w)) == IsViewable)
                return true;
    } catch (...) {
        // No display: no window.
    }
    return false;
}

bool IsWindowVisible(TWindowHandle Window)
{
    if (!IsWindowId(Window)) return false;
    TUse use(TBaseDisplay::Instance());
    return MapState(use.Display(), ::Window(Window)) == IsViewable;
}

namespace {

// The manager's _NET_ACTIVE_WINDOW, else the top-level window holding the input focus; 0 for none.
::Window ActiveTopLevel(::Display* D)
{
    const auto net = ManagerRuns(D) ? ReadCardinals(D, DefaultRootWindow(D), AtomOf(D, "_NET_ACTIVE_WINDOW"), XA_WINDOW)
                                    : std::vector<unsigned long>{};
    if (!net.empty() && net[0] != 0) return net[0];
    int revert = 0;
    ::Window focus = 0;
    XGetInputFocus(D, &focus, &revert);
    return focus != None && focus != PointerRoot ? TopLevelOf(D, focus) : 0;
}

// Window for a process id of 0 (any); else only a window of that process.
bool OfProcess(::Display* D, ::Window W, uint32_t ProcessId, TWindowHandle& Window)
{
    if (ProcessId != 0 && (W == 0 || PidOf(D, W) != ProcessId)) return false;
    Window = W;
    return true;
}

}  // namespace

TWindowHandle ActiveWindow(uint32_t ThreadId)
{
    TUse use(TBaseDisplay::Instance());
    ::Display* d = use.Display();
    const ::Window active = ActiveTopLevel(d);
    use.Sync();
    return active != 0 && ThreadId != 0 && PidOf(d, active) == ThreadId ? active : 0;
}

bool GetActiveWindowOf(uint32_t ProcessId, TWindowHandle& Window)
{
    TUse use(TBaseDisplay::Instance());
    ::Display* d = use.Display();
    const ::Window active = ActiveTopLevel(d);
    use.Sync();
    return OfProcess(d, active, ProcessId, Window);
}

bool GetFocusWindowOf(uint32_t ProcessId, TWindowHandle& Window)
{
    TUse use(TBaseDisplay::Instance());
    ::Display* d = use.Display();
    int revert = 0;
    ::Window focus = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) focus = 0;
    use.Sync();
    // The process is its top-level window's.
    if (ProcessId != 0 && (focus == 0 || PidOf(d, TopLevelOf(d, focus)) != ProcessId)) return false;
    Window = focus;
    return true;
}

TWindowHandle KeyboardClient()
{
    TUse use(TBaseDisplay::Instance());
    ::Display* d = use.Display();
    const Window rootWindow = DefaultRootWindow(d);
    int revert = 0;
    Window focus = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot) {
        // The root's child under the pointer.
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        focus = XQueryPointer(d, rootWindow, &root, &child, &rootX, &rootY, &x, &y, &mask) ? child : None;
    }
    const Window client = focus == None || focus == rootWindow ? 0 : TopLevelOf(d, focus);
    use.Sync();
    return client;
}

bool WindowTakesPing(TWindowHandle Window)
{
    if (!IsWindowId(Window)) return false;
    TUse use(TBaseDisplay::Instance());
    const bool takes = TakesPing(use.Display(), ::Window(Window));
    use.Sync();
    return takes;
}

bool PingWindow(TWindowHandle Window, uint32_t TimeoutMs)
{
    return IsWindowId(Window) && Ping(::Window(Window), TimeoutMs, -1);
}

bool WaitForWindow(TWindowHandle Window, uint32_t TimeoutMs, int CancelFd)
{
    {
        if (!IsWindowId(Window)) return false;
        TUse use(TBaseDisplay::Instance());
        ::Display* d = use.Display();
        if (MapState(d, ::Window(Window)) < 0) return false;
        if (!TakesPing(d, ::Window(Window))) return true;
    }
    return Ping(::Window(Window), TimeoutMs, CancelFd);
}

bool PasteToWindow(TWindowHandle Window, uint32_t TimeoutMs, int CancelFd)
{
    if (!IsWindowId(Window)) return false;
    {
        TUse use(TBaseDisplay::Instance());
        ::Display* d = use.Display();
        if (MapState(d, ::Window(Window)) != IsViewable) return false;
        XSetInputFocus(d, ::Window(Window), RevertToParent, CurrentTime);
        if (use.Sync() != 0) return false;   // gone meanwhile
    }
    INPUT keys[4]{};
    const uint16_t vks[4] = {VK_CONTROL, 'V', 'V', VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = vks[i];
        keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
    }
    uint32_t error = 0;
    TPasteAnswer answer = TPasteAnswer::paNoOwnText;
    if (UserInput().SendPaste(4, keys, sizeof(INPUT), error, {TimeoutMs, CancelFd, Window}, answer) != 4)
        Rtl::RaiseOSError(error);
    // Another client's text: the window's answer to a ping is all there is to go by.
    if (answer == TPasteAnswer::paNoOwnText) return WaitForWindow(Window, TimeoutMs, CancelFd);
    return answer == TPasteAnswer::paTaken;
}

void SetForegroundWindow(TWindowHandle Window)
{
    if (!IsWindowId(Window)) Rtl::RaiseOSError(1400);
    TUse use(TBaseDisplay::Instance());
    ::Display* d = use.Display();
    const int state = MapState(d, ::Window(Window));
    if (state < 0) Rtl::RaiseOSError(1400);
    if (Supports(d, "_NET_ACTIVE_WINDOW")) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = ::Window(Window);
        e.xclient.message_type = AtomOf(d, "_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;   // from a pager: the manager obeys
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XRaiseWindow(d, ::Window(Window));
        // Only a viewable window can take the focus.
        if (state == IsViewable) XSetInputFocus(d, ::Window(Window), RevertToParent, CurrentTime);
    }
    if (use.Sync() != 0) Rtl::RaiseOSError(1400);
}

void Beep()
{
    try {
        TUse use(TBaseDisplay::Instance());
        XBell(use.Display(), 0);
        XFlush(use.Display());
    } catch (...) {
        // No display: no bell.
    }
}

}  // namespace Platform::X11
