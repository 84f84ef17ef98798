// Windows of the display as the window commands see them: the top-level
// windows (the client, not its frame, under a reparenting manager), their
// descendants, class, text, process and visibility, the active window, the
// ping that tells whether a window's client still answers, pasting,
// activation and the bell. X has no threads: a window's thread and process
// are both its _NET_WM_PID (0 when unknown). Reads of a window that has
// vanished answer as for no window; only a lost display raises.
#pragma once
#include <cstdint>
#include <vector>

#include "Rtl/Types.h"

namespace Platform::X11 {

using TWindowHandle = uint64_t;

// The top-level windows, top first. A root child with WM_STATE is listed
// itself; one without stands for its first descendant with WM_STATE
// (breadth first); one with neither is listed itself.
std::vector<TWindowHandle> EnumWindows();
// The top-level windows whose _NET_WM_PID is ThreadId.
std::vector<TWindowHandle> EnumThreadWindows(uint32_t ThreadId);

// A window's descendants in walk order (depth first, top first on each
// level), each with the index just past its own descendants and whether
// it is mapped itself. A window that vanishes during the walk is left out
// with its descendants.
struct TDescendant {
    TWindowHandle Window;
    uint32_t End;   // index past this window's descendants
    bool Mapped;
};
std::vector<TDescendant> EnumChildWindows(TWindowHandle Window);

// WM_CLASS's class part (its second element); _NET_WM_NAME, else WM_NAME.
// STRING is read as Latin-1, UTF8_STRING as UTF-8, COMPOUND_TEXT as Xlib
// converts it. Empty for no window.
Rtl::UnicodeString GetClassName(TWindowHandle Window);
Rtl::UnicodeString GetWindowText(TWindowHandle Window);
// The window's _NET_WM_PID as thread, and as process in ProcessId.
uint32_t GetWindowThreadProcessId(TWindowHandle Window, uint32_t& ProcessId);
bool IsWindow(TWindowHandle Window);
// Whether the process shows a top-level window (one with its _NET_WM_PID
// that is viewable); false also without a display.
bool ProcessShowsWindow(uint32_t ProcessId);
// Viewable: mapped with all its ancestors.
bool IsWindowVisible(TWindowHandle Window);
// The thread's active window: the manager's _NET_ACTIVE_WINDOW, else the
// top-level window holding the input focus, when its _NET_WM_PID is
// ThreadId; 0 otherwise.
TWindowHandle ActiveWindow(uint32_t ThreadId);
// The active window (as ActiveWindow finds it, 0 for none) when ProcessId
// is 0, or when its _NET_WM_PID is ProcessId; false otherwise.
bool GetActiveWindowOf(uint32_t ProcessId, TWindowHandle& Window);
// The window holding the input focus (0 for none) when ProcessId is 0, or
// when its top-level window's _NET_WM_PID is ProcessId; false otherwise.
bool GetFocusWindowOf(uint32_t ProcessId, TWindowHandle& Window);

// The top-level window (as EnumWindows lists it) whose client receives
// keys now: the one holding the input focus, or the one under the pointer
// when the focus follows the pointer; 0 when keys go nowhere.
TWindowHandle KeyboardClient();
// Whether the window lists _NET_WM_PING in WM_PROTOCOLS.
bool WindowTakesPing(TWindowHandle Window);
// Whether the window's client answered a ping within TimeoutMs: then it has
// handled every event the server queued for it before the ping.
bool PingWindow(TWindowHandle Window, uint32_t TimeoutMs);

// True when the window exists and, when it takes _NET_WM_PING, its answer
// arrives within TimeoutMs (Rtl::INFINITE: no limit); false otherwise and
// when CancelFd (-1: none) becomes readable first. Never raises for the
// window.
bool WaitForWindow(TWindowHandle Window, uint32_t TimeoutMs, int CancelFd);
// Gives the window the input focus and types Ctrl+V. True when the window
// asked for the program's own clipboard text within TimeoutMs (with another
// client's text on the clipboard: answers as WaitForWindow); false also
// without sending anything for no window.
bool PasteToWindow(TWindowHandle Window, uint32_t TimeoutMs, int CancelFd);
// The manager's _NET_ACTIVE_WINDOW request when it supports one, else a
// raise and the input focus. EOSError 1400 for no window.
void SetForegroundWindow(TWindowHandle Window);
// The bell; nothing without a display.
void Beep();

}  // namespace Platform::X11
