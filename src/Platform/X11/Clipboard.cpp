// The clipboard owner thread. Callers hand it a text and wait; the thread
// takes CLIPBOARD, advances the base's counter itself once it owns the
// selection (so the number the caller gets and a read of the counter right
// after agree), serves requests for the text, and drops the text when
// another client takes the selection. It counts the requests it answered
// with the text, which is how a paste learns that its target took it.
#include "Platform/X11/Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "Platform/X11/Display.h"
#include "Platform/X11/Windows.h"
#include "Rtl/Event.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Platform::X11 {

namespace {

void Signal(int Fd)
{
    const uint64_t one = 1;
    if (Fd >= 0 && write(Fd, &one, sizeof one) < 0) {
        // A full counter is still readable: the waiter wakes.
    }
}

}  // namespace

TClipboardOwner& TClipboardOwner::Instance()
{
    static TClipboardOwner owner;
    return owner;
}

TClipboardOwner::TClipboardOwner()
{
    // The base goes after the owner, which reports to it to the end.
    TBaseDisplay::Instance();
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FTaken = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TClipboardOwner::~TClipboardOwner()
{
    Stop();
    if (FWake >= 0) close(FWake);
    if (FTaken >= 0) close(FTaken);
}

void TClipboardOwner::Stop()
{
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    const uint64_t one = 1;
    if (FWake >= 0 && write(FWake, &one, sizeof one) < 0) {
        // The thread still sees FStopping at its next wake.
    }
    if (FThread.joinable()) FThread.join();
}

uint32_t TClipboardOwner::SetText(Rtl::UnicodeStringView Text)
{
    // The count starts here when nothing asked before; no display raises 50.
    TBaseDisplay::Instance().StartClipboardCount();
    if (FWake < 0 || FTaken < 0) Rtl::RaiseOSErrorFromErrno(errno);
    const char* display = std::getenv("DISPLAY");
    std::unique_lock lock(FLock);
    // The text a paste waits to hand over stays until the paste ends.
    FChanged.wait(lock, [&] { return !FPasting; });
    if (FRunning && FDisplayName != (display ? display : "")) {
        // DISPLAY names another server now: the owner moves there.
        lock.unlock();
        Stop();
        lock.lock();
    }
    // A thread that lost its connection ends; a new one opens another,
    // also when the loss shows only after the text was handed over.
    const auto start = [&] {
        if (FThread.joinable()) FThread.join();
        FRunning = true;
        FStopping = false;
        FDisplayName = display ? display : "";
        FThread = std::thread(&TClipboardOwner::Run, this);
    };
    bool restarted = false;
    if (!FRunning) {
        start();
        restarted = true;
    }
    FPending = Rtl::ToUtf8(Text);
    const uint64_t request = ++FRequested;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(FWake, &one, sizeof one);
    for (int failures = 0;;) {
        if (FChanged.wait_for(lock, std::chrono::milliseconds(10),
                              [&] { return FServed >= request || !FRunning; })) {
            if (FServed >= request) return FAnswer;
            if (restarted) break;
            start();
            restarted = true;
            continue;
        }
        if (++failures > 100) break;
    }
    Rtl::RaiseOSError(5, u"The clipboard could not be taken.");
}

void TClipboardOwner::Run()
{
    TXConnection connection;
    ::Display* d = nullptr;
    try {
        d = connection.Open();
    } catch (...) {
        std::lock_guard lock(FLock);
        FRunning = false;
        FChanged.notify_all();
        return;
    }
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom plain = XInternAtom(d, "text/plain;charset=utf-8", False);
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    TBaseDisplay::Instance().SetClipboardOwnerWindow(window);
    int fixesEvent = 0, fixesError = 0;
    if (XFixesQueryExtension(d, &fixesEvent, &fixesError))
        XFixesSelectSelectionInput(d, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
    else
        fixesEvent = -1;
    // The largest property one request carries, less the request's own fields.
    const size_t maxBytes = size_t(XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d)) * 4 - 64;

    std::string text;
    bool owning = false;
    uint64_t taking = 0;   // the request being taken, 0 for none
    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (FStopping) break;
            if (FRequested != FServed) {
                taking = FRequested;
                text = FPending;
            }
        }
        if (taking) {
            XSetSelectionOwner(d, clipboard, window, CurrentTime);
            if (XGetSelectionOwner(d, clipboard) == window) {
                owning = true;
                const uint32_t number = TBaseDisplay::Instance().ClipboardTakenBy(window);
                std::lock_guard lock(FLock);
                if (FServed < taking) FServed = taking;
                FAnswer = number;
                FOwning = true;
                taking = 0;
                FChanged.notify_all();
            }
        }
        while (!connection.Lost() && XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == fixesEvent + XFixesSelectionNotify) {
                const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                // A notice of a take before our own latest one changes nothing.
                if (notice.owner != window && XGetSelectionOwner(d, clipboard) != window) {
                    owning = false;
                    text.clear();
                    std::lock_guard lock(FLock);
                    FOwning = false;
                    Signal(FTaken);
                }
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& r = event.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.display = d;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.time = r.time;
                reply.property = None;
                const Atom property = r.property != None ? r.property : r.target;
                bool gaveText = false;
                if (owning && r.selection == clipboard) {
                    if (r.target == targets) {
                        const Atom offered[] = {targets, utf8, plain};
                        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(offered), 3);
                        reply.property = property;
                    } else if ((r.target == utf8 || r.target == plain) && text.size() <= maxBytes) {
                        XChangeProperty(d, r.requestor, property, r.target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
                        reply.property = property;
                        gaveText = true;
                    }
                }
                XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(d);
                if (gaveText) {
                    std::lock_guard lock(FLock);
                    ++FTextServes;
                    Signal(FTaken);
                }
            }
        }
        if (connection.Lost()) break;
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {FWake, POLLIN, 0}};
        poll(fds, 2, taking ? 10 : -1);
        uint64_t count = 0;
        [[maybe_unused]] auto n = read(FWake, &count, sizeof count);
    }
    if (!connection.Lost()) XDestroyWindow(d, window);
    connection.Close();
    std::lock_guard lock(FLock);
    FRunning = false;
    FOwning = false;
    Signal(FTaken);
    FChanged.notify_all();
}

// ---- a paste ------------------------------------------------------------------------------

TClipboardOwner::TPaste::TPaste(TClipboardOwner& Owner) : FOwner(Owner)
{
    const char* display = std::getenv("DISPLAY");
    std::unique_lock lock(Owner.FLock);
    Owner.FChanged.wait(lock, [&] { return !Owner.FPasting; });
    Owner.FPasting = true;
    FServing = Owner.FRunning && Owner.FOwning && Owner.FDisplayName == (display ? display : "");
    FServedBefore = Owner.FTextServes;
}

TClipboardOwner::TPaste::~TPaste()
{
    std::lock_guard lock(FOwner.FLock);
    FOwner.FPasting = false;
    FOwner.FChanged.notify_all();
}

bool TClipboardOwner::TPaste::Await(uint32_t TimeoutMs, int CancelFd, uint64_t Target)
{
    if (!FServing) return false;
    // How often a target window is looked for while the wait goes on.
    constexpr int TargetLookMs = 250;
    const Rtl::TDeadline deadline(TimeoutMs);
    for (;;) {
        uint64_t count = 0;
        [[maybe_unused]] auto n = read(FOwner.FTaken, &count, sizeof count);
        {
            std::lock_guard lock(FOwner.FLock);
            if (FOwner.FTextServes > FServedBefore) return true;
            if (!FOwner.FRunning || !FOwner.FOwning) return false;
        }
        int wait = deadline.PollTimeout();
        if (wait == 0) return false;
        if (Target != 0 && (wait < 0 || wait > TargetLookMs)) wait = TargetLookMs;
        pollfd fds[2] = {{FOwner.FTaken, POLLIN, 0}, {CancelFd, POLLIN, 0}};
        if (poll(fds, CancelFd >= 0 ? 2 : 1, wait) < 0 && errno != EINTR) return false;
        if (CancelFd >= 0 && (fds[1].revents & POLLIN)) return false;
        if (Target != 0) {
            bool exists = false;
            try {
                exists = IsWindow(Target);
            } catch (...) {
                // The display is gone: so is the window.
            }
            if (!exists) return false;
        }
    }
}

}  // namespace Platform::X11
