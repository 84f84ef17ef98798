// Simulated user input in the shape the scripts' commands compose it:
// Windows-style INPUT records (the 40-byte layout), the fixed US keyboard
// table that answers VkKeyScanW and OemKeyScan the same on every machine,
// and the backend that delivers records, measures the screen and windows
// and puts text on the clipboard. The X11 backend (XTest on the base
// connection) serves by default; tests put a recording one in its place.
#pragma once
#include <cstdint>

#include "Rtl/Types.h"

namespace Platform::X11 {

inline constexpr uint32_t INPUT_MOUSE = 0;
inline constexpr uint32_t INPUT_KEYBOARD = 1;
inline constexpr uint32_t KEYEVENTF_KEYUP = 2;
inline constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;
inline constexpr int32_t SM_CXSCREEN = 0;
inline constexpr int32_t SM_CYSCREEN = 1;

inline constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
                          VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_NUMPAD0 = 0x60;

struct MOUSEINPUT {
    int32_t dx;
    int32_t dy;
    uint32_t mouseData;
    uint32_t dwFlags;
    uint32_t time;
    uintptr_t dwExtraInfo;
};

struct KEYBDINPUT {
    uint16_t wVk;
    uint16_t wScan;
    uint32_t dwFlags;
    uint32_t time;
    uintptr_t dwExtraInfo;
};

struct INPUT {
    uint32_t type;
    union {
        MOUSEINPUT mi;
        KEYBDINPUT ki;
    };
};
static_assert(sizeof(INPUT) == 40 && sizeof(uintptr_t) == 8, "INPUT keeps the 64-bit layout of 40 bytes");

struct TRect {
    int32_t Left, Top, Right, Bottom;
};
struct TPoint {
    int32_t X, Y;
};

// How a paste ended: the program's own text was taken by a request made
// after the keys, or was not in time; or the clipboard held no text of the
// program's own, so that nothing told.
enum class TPasteAnswer : uint8_t { paTaken, paNotTaken, paNoOwnText };

// What a paste waits for: TimeoutMs (INFINITE: no limit), ended early when
// CancelFd (-1: none) becomes readable or Target (0: none) stops being a window.
struct TPasteWait {
    uint32_t TimeoutMs;
    int CancelFd = -1;
    uint64_t Target = 0;
};

// Low byte the virtual key, high byte the shift state (0x100 Shift); -1
// where the table has no key.
int16_t VkKeyScanW(char16_t Ch);
// 0xFFFFFFFF exactly where VkKeyScanW answers -1 (nothing else of it is read).
uint32_t OemKeyScan(uint16_t Ch);

class IUserInput {
public:
    virtual ~IUserInput() = default;
    // Inserts the records in order; answers how many went in, with the
    // Win32 code of the failure in LastError when not all did. Raises
    // EOSError 50 when there is no display or no XTEST.
    virtual uint32_t SendInput(uint32_t Count, const INPUT* Inputs, int32_t Size, uint32_t& LastError) = 0;
    // SendInput for records that paste: while the clipboard holds a text of
    // the program's own, it stays until a request made after the keys took
    // it or Wait ends; Answer tells which.
    virtual uint32_t SendPaste(uint32_t Count, const INPUT* Inputs, int32_t Size, uint32_t& LastError,
                               const TPasteWait& Wait, TPasteAnswer& Answer) = 0;
    virtual int32_t GetSystemMetrics(int32_t Index) = 0;
    // Raise EOSError 1400 for a window that does not exist.
    virtual TRect GetClientRect(uint64_t Window) = 0;
    virtual TPoint ClientToScreen(uint64_t Window, TPoint Point) = 0;
    // Replaces the clipboard's text; answers the clipboard sequence number
    // after the change. Raises EOSError 5 when the clipboard cannot be taken.
    virtual uint32_t SetClipboardText(Rtl::UnicodeStringView Text) = 0;
    virtual uint32_t GetClipboardSequenceNumber() = 0;
};

// The backend in use: the X11 one unless a test put another in its place.
IUserInput& UserInput();
// Puts Backend in place (nullptr: the X11 one again); answers the one before.
IUserInput* SetUserInput(IUserInput* Backend) noexcept;

}  // namespace Platform::X11
