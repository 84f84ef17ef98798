// An X client of the tests' own that owns a tree of windows with WM_CLASS,
// _NET_WM_NAME (or a WM_NAME in Latin-1 or COMPOUND_TEXT) and _NET_WM_PID,
// some mapped and some not. A thread of its own serves its connection: it
// answers _NET_WM_PING when asked to (a window may list the ping and never
// answer), and on Ctrl+V converts CLIPBOARD and records the text (a window
// may ask late, or never). TOpenbox runs a window manager on a display and
// waits until it manages a probe window.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Xvfb.h"

// Gives tests real windows on an X display: TWindowClient owns a tree of windows inside the test
// process, and TOpenbox runs a window manager as a child process beside it. The client's
// constructor creates and maps the windows on the caller's thread and then hands the connection to
// a thread running Serve(), so the two never use it at once. After that the caller reads window
// ids from maps that no longer change and pasted texts from a list under a lock. Where a test
// wants managed windows, TOpenbox has to be ready before the client is built, since mapping
// happens in the client's constructor.
extern char** environ;

namespace TestSupport {

// The constructor takes the first seven fields; pasting, the COMPOUND_TEXT bytes and Children are
// set on the object afterwards, before it is handed to TWindowClient.
struct TWindowSpec {
    TWindowSpec(std::string AClass, std::string AName, bool AMapped = true, long APid = -2, bool ALatin1Name = false,
                bool AListsPing = false, bool AAnswersPing = true)
        : Class(std::move(AClass)), Name(std::move(AName)), Mapped(AMapped), Pid(APid), Latin1Name(ALatin1Name),
          ListsPing(AListsPing), AnswersPing(AAnswersPing)
    {
    }
    std::string Class;        // WM_CLASS's class part; empty: none
    // Must be unique within one client, nested windows included: FWindows is keyed by it, so a
    // later window of the same name takes the earlier one's entry. It also serves as the instance
    // part of WM_CLASS when Class is set.
    std::string Name;         // the window's text; also how the test finds it
    bool Mapped = true;
    long Pid = -2;            // _NET_WM_PID; -2: this process, -1: none
    bool Latin1Name = false;  // WM_NAME as STRING instead of _NET_WM_NAME
    bool ListsPing = false;   // WM_PROTOCOLS holds _NET_WM_PING
    // Independent of ListsPing: a ping that arrives is answered even by a window that does not
    // list the protocol.
    bool AnswersPing = true;
    bool Pastes = true;       // Ctrl+V asks for CLIPBOARD
    // The serving thread itself sleeps this long, so pings and pastes of the client's other
    // windows wait too.
    int PasteDelayMs = 0;     // after this long, as a busy program would
    std::string CompoundName;  // not empty: WM_NAME in these COMPOUND_TEXT bytes
    // Written after Class and replaces the whole property, so it wins when both are set.
    std::string CompoundClass; // not empty: WM_CLASS's class part in these COMPOUND_TEXT bytes
    std::vector<TWindowSpec> Children;
};

// Owns the connection, the windows on it and the serving thread. Closing the connection in the
// destructor is what removes the windows.
class TWindowClient {
public:
    // Top-level windows are created in order: the last is on top.
    TWindowClient(const std::string& Display, const std::vector<TWindowSpec>& TopLevels)
    {
        FDisplay = XOpenDisplay(Display.c_str());
        if (!FDisplay) throw std::runtime_error("the window client cannot open " + Display);
        struct TPending {
            const TWindowSpec* Spec;
            ::Window Parent;
        };
        // A stack in place of recursion. Pushing in reverse makes the pops follow the declared
        // order: for A with children a1 and a2, then B, it holds B, A; A is popped and a2, a1 go
        // on top, so the order of creation is A, a1, a2, B. The pointers lead into TopLevels,
        // which outlives the constructor.
        std::vector<TPending> pending;
        for (auto it = TopLevels.rbegin(); it != TopLevels.rend(); ++it)
            pending.push_back({&*it, DefaultRootWindow(FDisplay)});
        std::vector<::Window> mappedTops;
        while (!pending.empty()) {
            const TPending p = pending.back();
            pending.pop_back();
            const ::Window w = Create(*p.Spec, p.Parent);
            if (p.Parent == DefaultRootWindow(FDisplay) && p.Spec->Mapped) mappedTops.push_back(w);
            for (auto it = p.Spec->Children.rbegin(); it != p.Spec->Children.rend(); ++it) pending.push_back({&*it, w});
        }
        XSync(FDisplay, False);
        // Children first, then the top-level windows, each awaited.
        for (auto& [name, w] : FWindows)
            if (FSpecs.at(w).Mapped && !IsTop(w)) XMapWindow(FDisplay, w);
        // Children were mapped while their parents were still hidden, so they appear together with
        // their top-level window. Waiting for one window before mapping the next keeps the
        // stacking in the declared order.
        for (::Window w : mappedTops) {
            XMapWindow(FDisplay, w);
            // Takes structure events of this window until MapNotify comes and drops the others,
            // such as a move by a window manager. There is no time limit here.
            for (XEvent e; !(XWindowEvent(FDisplay, w, StructureNotifyMask, &e), e.type == MapNotify);) {}
        }
        XSync(FDisplay, False);
        // Started last: Serve() reads events from the same queue and would otherwise take the
        // MapNotify awaited above. It also reads the maps without a lock, so they must be complete
        // by now.
        FThread = std::thread([this] { Serve(); });
    }
    ~TWindowClient()
    {
        // Serve() looks at the flag between events and at least every 50 ms while idle; a paste
        // delay in progress is slept out first. The join has to come before the connection is
        // closed, as the thread still uses it.
        FStop = true;
        FThread.join();
        XCloseDisplay(FDisplay);
    }
    TWindowClient(const TWindowClient&) = delete;
    TWindowClient& operator=(const TWindowClient&) = delete;

    // The window of that name.
    unsigned long Window(const std::string& Name) const { return FWindows.at(Name); }

    // The texts pasted so far, waiting a generous time for Count of them.
    std::vector<std::string> Pasted(size_t Count)
    {
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                // The lock ends with this inner block, before the sleep, so that Serve() can add a
                // text meanwhile. The copy returned may hold more than Count texts, or fewer once
                // the time is up.
                std::lock_guard lock(FLock);
                if (FPasted.size() >= Count || std::chrono::steady_clock::now() >= by) return FPasted;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    bool IsTop(::Window W) const { return FTops.count(W) != 0; }

    ::Window Create(const TWindowSpec& Spec, ::Window Parent)
    {
        XSetWindowAttributes a{};
        // Key presses bring Ctrl+V, and structure events bring the MapNotify the constructor waits
        // for.
        a.event_mask = KeyPressMask | StructureNotifyMask | PropertyChangeMask;
        const ::Window w = XCreateWindow(FDisplay, Parent, 10, 10, 100, 80, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWEventMask, &a);
        if (Parent == DefaultRootWindow(FDisplay)) FTops.insert({w, true});
        if (!Spec.Class.empty()) {
            // XClassHint has non-const fields although XSetClassHint only reads them, hence the
            // casts.
            XClassHint hint{const_cast<char*>(Spec.Name.c_str()), const_cast<char*>(Spec.Class.c_str())};
            XSetClassHint(FDisplay, w, &hint);
        }
        const Atom compound = XInternAtom(FDisplay, "COMPOUND_TEXT", False);
        if (!Spec.CompoundClass.empty()) {
            // WM_CLASS is two zero-terminated strings in a row. The length 9 takes in the zero
            // after "instance"; a class part of 3 bytes thus makes 9 + 3 + 1 = 13 bytes.
            const std::string names = std::string("instance", 9) + Spec.CompoundClass + '\0';
            XChangeProperty(FDisplay, w, XA_WM_CLASS, compound, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(names.data()), int(names.size()));
        }
        // Exactly one form of the name is written, CompoundName before Latin1Name. The bytes go
        // out unconverted, so with Latin1Name the Name must already be in Latin-1.
        if (!Spec.CompoundName.empty())
            XChangeProperty(FDisplay, w, XA_WM_NAME, compound, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(Spec.CompoundName.data()),
                            int(Spec.CompoundName.size()));
        else if (Spec.Latin1Name)
            XChangeProperty(FDisplay, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(Spec.Name.data()), int(Spec.Name.size()));
        else
            XChangeProperty(FDisplay, w, XInternAtom(FDisplay, "_NET_WM_NAME", False),
                            XInternAtom(FDisplay, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(Spec.Name.data()), int(Spec.Name.size()));
        if (Spec.Pid != -1) {
            // Xlib takes data of format 32 as an array of long, even where long has 64 bits; a
            // pid_t passed here would be read beyond its end.
            const long pid = Spec.Pid == -2 ? long(getpid()) : Spec.Pid;
            XChangeProperty(FDisplay, w, XInternAtom(FDisplay, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (Spec.ListsPing) {
            Atom ping = XInternAtom(FDisplay, "_NET_WM_PING", False);
            XSetWMProtocols(FDisplay, w, &ping, 1);
        }
        FWindows[Spec.Name] = w;
        // A copy, so that Serve() does not depend on the caller's specs after the constructor
        // returns.
        FSpecs.insert_or_assign(w, Spec);
        return w;
    }

    // The thread's loop, and after the constructor the sole user of the connection.
    void Serve()
    {
        const Atom protocols = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(FDisplay, "_NET_WM_PING", False);
        const Atom clipboard = XInternAtom(FDisplay, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
        const Atom property = XInternAtom(FDisplay, "TL_PASTED", False);
        while (!FStop) {
            // XPending also counts events Xlib has read already, which poll on the socket would
            // not report. Polling comes only when there are none, and its 50 ms limit lets the
            // loop see FStop.
            if (!XPending(FDisplay)) {
                pollfd p{ConnectionNumber(FDisplay), POLLIN, 0};
                poll(&p, 1, 50);
                continue;
            }
            XEvent e;
            XNextEvent(FDisplay, &e);
            if (e.type == ClientMessage && e.xclient.message_type == protocols && Atom(e.xclient.data.l[0]) == ping) {
                // In a ping the first data item is the protocol's atom and the third is the window
                // asked about.
                const auto spec = FSpecs.find(::Window(e.xclient.data.l[2]));
                if (spec == FSpecs.end() || !spec->second.AnswersPing) continue;
                // The answer is the same message sent back to the root window, where the window
                // manager listens; the other data must stay as received so that it can match the
                // answer to its ping.
                e.xclient.window = DefaultRootWindow(FDisplay);
                XSendEvent(FDisplay, e.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
                XFlush(FDisplay);
            } else if (e.type == KeyPress && (e.xkey.state & ControlMask)) {
                KeySym sym = NoSymbol;
                char text[8];
                XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
                const auto spec = FSpecs.find(e.xkey.window);
                if ((sym == XK_v || sym == XK_V) && spec != FSpecs.end() && spec->second.Pastes) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(spec->second.PasteDelayMs));
                    // This only asks. The owner's answer comes as a SelectionNotify in a later
                    // round, with the text in the property on the window that had the key press.
                    XConvertSelection(FDisplay, clipboard, utf8, property, e.xkey.window, CurrentTime);
                    XFlush(FDisplay);
                }
            } else if (e.type == SelectionNotify && e.xselection.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                // The length counts 32-bit units, so up to 4 MiB are read. True deletes the
                // property once it is read to its end, leaving it clear for the next paste.
                XGetWindowProperty(FDisplay, e.xselection.requestor, property, 0, 1 << 20, True, AnyPropertyType,
                                   &type, &format, &count, &after, &data);
                std::lock_guard lock(FLock);
                FPasted.emplace_back(data ? reinterpret_cast<const char*>(data) : "", count);
                if (data) XFree(data);
            }
        }
    }

    Display* FDisplay = nullptr;
    std::map<std::string, ::Window> FWindows;
    // Like FWindows and FTops, filled by the constructor alone and read without a lock afterwards.
    std::map<::Window, TWindowSpec> FSpecs;
    std::map<::Window, bool> FTops;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    // Guards FPasted, the one container both threads use while it changes.
    std::mutex FLock;
    std::vector<std::string> FPasted;
};

// DISPLAY set to the process's shared server while the answer lives.
inline std::unique_ptr<TDisplayVariable> UseSharedServer()
{
    // When the shared server could not be started its name is empty, and DISPLAY is then unset
    // rather than left at the user's own display.
    return std::make_unique<TDisplayVariable>(SharedXvfb().Display());
}

// openbox on a display, awaited until it manages a probe window (its
// supporting-window property alone comes too early); stopped at the end.
class TOpenbox {
public:
    explicit TOpenbox(const std::string& Display)
    {
        const std::string env = "DISPLAY=" + Display;
        std::vector<char*> envp;
        // Drops the inherited DISPLAY so that the child finds just the one added below. The match
        // is at the start of the entry only: "DISPLAY=:0" goes, "MY_DISPLAY=:0" stays. The
        // pointers lead into environ and env, which must live until the spawn.
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) envp.push_back(*e);
        envp.push_back(const_cast<char*>(env.c_str()));
        envp.push_back(nullptr);
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&FPid, "openbox", &actions, nullptr, const_cast<char**>(argv), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed) {
            // Keeps the destructor from signalling a process that was never started.
            FPid = 0;
            return;
        }
        ::Display* d = XOpenDisplay(Display.c_str());
        // openbox is running by now, so FPid stays set for the destructor, while Ready() stays
        // false.
        if (!d) return;
        const Atom wmState = XInternAtom(d, "WM_STATE", False);
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!FReady && std::chrono::steady_clock::now() < by) {
            const ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(d, probe);
            XSync(d, False);
            // Looks at a probe ten times, 100 ms apart, and then tries a new one. The deadline is
            // checked between probes, so the wait may pass it by about a second.
            for (int i = 0; i < 10 && !FReady; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(d, probe, wmState, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                                   &data);
                if (data) XFree(data);
                // A window manager puts WM_STATE on the windows it manages; a type of None means
                // that the property is not there yet.
                FReady = type != None;
            }
            XDestroyWindow(d, probe);
            XSync(d, False);
        }
        XCloseDisplay(d);
    }
    ~TOpenbox()
    {
        // The wait after the signal reaps the child, so openbox has ended when the destructor
        // returns.
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    TOpenbox(const TOpenbox&) = delete;
    TOpenbox& operator=(const TOpenbox&) = delete;
    // False when openbox could not be spawned, the display could not be opened or no probe was
    // managed in time; the constructor throws for none of these, so tests have to ask.
    bool Ready() const { return FReady; }

private:
    pid_t FPid = 0;
    bool FReady = false;
};

}  // namespace TestSupport
