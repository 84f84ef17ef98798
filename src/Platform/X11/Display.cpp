// The base connection, the process's X error handlers, the CLIPBOARD
// counter and the spare keycodes. Xlib's default handlers end the process;
// ours record the error for the thread that met it, or mark the connection
// lost, and return.
#include "Platform/X11/Display.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdlib>

#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Platform::X11 {

namespace {

thread_local unsigned char tlsLastError = 0;

int RecordError(::Display*, XErrorEvent* Event)
{
    tlsLastError = Event->error_code;
    return 0;
}

// Called before the per-connection exit handler, which decides.
int IgnoreIOError(::Display*) { return 0; }

void InstallHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(RecordError);
        XSetIOErrorHandler(IgnoreIOError);
    });
}

}  // namespace

void RaiseNotSupported(Rtl::UnicodeStringView What) { Rtl::RaiseOSError(50, What); }

void ClearError() noexcept { tlsLastError = 0; }
unsigned char LastError() noexcept { return tlsLastError; }

// ---- one connection -------------------------------------------------------------------

void TXConnection::LostConnection(::Display*, void* Connection)
{
    static_cast<TXConnection*>(Connection)->FLost = true;
}

bool TXConnection::Current() const noexcept
{
    const char* name = std::getenv("DISPLAY");
    return FDisplay && !FLost && name && FName == name;
}

::Display* TXConnection::Open()
{
    // A changed DISPLAY is followed too, so that a process can move to
    // another server.
    if (Current()) return FDisplay;
    const char* name = std::getenv("DISPLAY");
    Close();
    InstallHandlers();
    if (!name || !*name) RaiseNotSupported(u"There is no X display: DISPLAY is not set.");
    FName = name;
    FDisplay = XOpenDisplay(name);
    if (!FDisplay) RaiseNotSupported(u"The X display \"" + Rtl::FromUtf8(name) + u"\" cannot be opened.");
    FLost = false;
    ++FGeneration;
    XSetIOErrorExitHandler(FDisplay, &TXConnection::LostConnection, this);
    // libXext frees its record of a connection when the generic event
    // extension's version query fails there, and frees it again when the
    // connection closes: XTEST makes that query at its first use, so it is
    // made now, while the connection is known to live.
    int event = 0, error = 0, major = 0, minor = 0;
    XTestQueryExtension(FDisplay, &event, &error, &major, &minor);
    return FDisplay;
}

void TXConnection::Close() noexcept
{
    // A lost connection is only freed: Xlib sends nothing on it.
    if (FDisplay) XCloseDisplay(FDisplay);
    FDisplay = nullptr;
}

unsigned char TXConnection::Sync()
{
    if (!FLost) XSync(FDisplay, False);
    if (FLost) Rtl::RaiseOSError(31, u"The connection to the X display was lost.");
    return tlsLastError;
}

// ---- the base -------------------------------------------------------------------------

bool DisplayAvailable()
{
    try {
        TBaseDisplay::TUse use(TBaseDisplay::Instance());
        return true;
    } catch (...) {
        return false;
    }
}

TBaseDisplay& TBaseDisplay::Instance()
{
    static TBaseDisplay base;
    return base;
}

TBaseDisplay::~TBaseDisplay()
{
    std::lock_guard lock(FLock);
    if (FConnection.Get() && !FConnection.Lost()) ReleaseBindings();
    FConnection.Close();
}

TBaseDisplay::TUse::TUse(TBaseDisplay& Base) : FLock(Base.FLock), FBase(Base)
{
    // The keycodes bound on a connection that is left while its server
    // lives go back, so that a later connection there finds them spare.
    if (Base.FConnection.Get() && !Base.FConnection.Lost() && !Base.FConnection.Current()) Base.ReleaseBindings();
    ::Display* display = Base.FConnection.Open();
    if (Base.FConnection.Generation() != Base.FPrepared) Base.Opened(display);
    ClearError();
}

void TBaseDisplay::Opened(::Display* Display)
{
    // A new connection: what the old one selected and bound went with it.
    FPrepared = FConnection.Generation();
    FSelected = false;
    FBindings.clear();
    // The CLIPBOARD count starts with the connection; a server without
    // XFIXES is refused only when the count is asked for.
    int errorBase = 0;
    if (XFixesQueryExtension(Display, &FFixesEventBase, &errorBase)) {
        XFixesSelectSelectionInput(Display, DefaultRootWindow(Display), XInternAtom(Display, "CLIPBOARD", False),
                                   XFixesSetSelectionOwnerNotifyMask);
        FSelected = true;
    }
}

void TBaseDisplay::StartClipboardCount()
{
    TUse use(*this);
    if (!FSelected) {
        int errorBase = 0;
        if (!XFixesQueryExtension(use.Display(), &FFixesEventBase, &errorBase))
            RaiseNotSupported(u"The X server has no XFIXES extension.");
        XFixesSelectSelectionInput(use.Display(), DefaultRootWindow(use.Display()),
                                   XInternAtom(use.Display(), "CLIPBOARD", False), XFixesSetSelectionOwnerNotifyMask);
        FSelected = true;
        use.Sync();
    }
}

uint32_t TBaseDisplay::ClipboardSequenceNumber()
{
    TUse use(*this);
    StartClipboardCount();
    use.Sync();   // notices of takes before this call have arrived
    DrainClipboardNotices(use.Display());
    std::lock_guard counter(FCounterLock);
    return FClipboardSequence;
}

void TBaseDisplay::DrainClipboardNotices(::Display* Display)
{
    while (XPending(Display)) {
        XEvent event;
        XNextEvent(Display, &event);
        if (event.type != FFixesEventBase + XFixesSelectionNotify) continue;
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        std::lock_guard counter(FCounterLock);
        if (notice.owner != None && notice.owner != FOwnerWindow) ++FClipboardSequence;
    }
}

void TBaseDisplay::SetClipboardOwnerWindow(unsigned long Window)
{
    std::lock_guard counter(FCounterLock);
    FOwnerWindow = Window;
}

uint32_t TBaseDisplay::ClipboardTakenBy(unsigned long Window)
{
    std::lock_guard counter(FCounterLock);
    FOwnerWindow = Window;
    return ++FClipboardSequence;
}

// ---- spare keycodes -------------------------------------------------------------------

size_t TBaseDisplay::SpareKeycodeCount(TUse& Use)
{
    // Found once per connection, before anything is bound.
    if (FBindings.empty()) {
        ::Display* display = Use.Display();
        int first = 0, last = 0, perKeycode = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* map = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perKeycode);
        for (int code = first; map && code <= last; ++code) {
            const KeySym* row = map + size_t(code - first) * size_t(perKeycode);
            if (std::all_of(row, row + perKeycode, [](KeySym s) { return s == NoSymbol; }))
                FBindings.push_back({static_cast<unsigned char>(code), 0, 0});
        }
        if (map) XFree(map);
    }
    return FBindings.size();
}

bool TBaseDisplay::RebindsKeycodesInUse(TUse& Use, const std::vector<unsigned long>& Keysyms)
{
    SpareKeycodeCount(Use);
    const auto bound = [this](unsigned long Keysym) {
        return std::any_of(FBindings.begin(), FBindings.end(), [Keysym](const TBinding& b) { return b.Keysym == Keysym; });
    };
    const size_t free = size_t(std::count_if(FBindings.begin(), FBindings.end(), [](const TBinding& b) { return b.Keysym == 0; }));
    std::vector<unsigned long> unbound;
    for (const unsigned long keysym : Keysyms)
        if (keysym != 0 && !bound(keysym) && std::find(unbound.begin(), unbound.end(), keysym) == unbound.end())
            unbound.push_back(keysym);
    return unbound.size() > free;
}

std::vector<unsigned char> TBaseDisplay::BindSpareKeycodes(TUse& Use, const std::vector<unsigned long>& Keysyms)
{
    ::Display* display = Use.Display();
    SpareKeycodeCount(Use);
    const uint64_t call = ++FUseClock;
    std::vector<unsigned char> codes(Keysyms.size(), 0);
    // Bindings that already stand, then new ones on the least recently used.
    for (size_t i = 0; i < Keysyms.size(); ++i)
        for (TBinding& b : FBindings)
            if (Keysyms[i] != 0 && b.Keysym == Keysyms[i]) {
                b.LastUse = call;
                codes[i] = b.Keycode;
            }
    bool changed = false;
    for (size_t i = 0; i < Keysyms.size(); ++i) {
        if (codes[i] != 0 || Keysyms[i] == 0) continue;
        TBinding* spare = nullptr;
        for (TBinding& b : FBindings)
            if (b.LastUse != call && (!spare || b.LastUse < spare->LastUse)) spare = &b;
        if (!spare) continue;   // more distinct characters in one call than spare keycodes
        KeySym syms[2] = {Keysyms[i], Keysyms[i]};
        XChangeKeyboardMapping(display, spare->Keycode, 2, syms, 1);
        spare->Keysym = Keysyms[i];
        spare->LastUse = call;
        changed = true;
        // Every unit of the same character takes this keycode.
        for (size_t k = i; k < Keysyms.size(); ++k)
            if (Keysyms[k] == Keysyms[i]) codes[k] = spare->Keycode;
    }
    if (changed) Use.Sync();
    return codes;
}

void TBaseDisplay::ReleaseBindings() noexcept
{
    ::Display* display = FConnection.Get();
    bool changed = false;
    for (TBinding& b : FBindings)
        if (b.Keysym != 0) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, b.Keycode, 2, none, 1);
            b.Keysym = 0;
            changed = true;
        }
    if (changed) XSync(display, False);
}

}  // namespace Platform::X11
