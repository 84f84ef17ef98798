// The fixed keyboard table and the X11 backend. Records become XTest events
// on the base connection, in order, with one sync per call. A run of Alt
// down, keypad-digit pairs and Alt up is typed as the character it codes,
// through a spare keycode bound to that character, because X clients do not
// compose Alt+Numpad codes. A call with more distinct such characters than
// spare keycodes is typed in batches, one sync each.
#include "Platform/X11/UserInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <algorithm>
#include <string_view>
#include <vector>

#include "Platform/X11/Clipboard.h"
#include "Platform/X11/Display.h"
#include "Platform/X11/Windows.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace Platform::X11 {

namespace {

// ---- the US layout ----------------------------------------------------------------------

// The OEM punctuation keys: the character, its shifted partner, the key.
struct TOemRow {
    char Plain, Shifted;
    uint8_t Vk;
};
constexpr TOemRow OemKeys[] = {
    {'`', '~', 0xC0}, {'-', '_', 0xBD}, {'=', '+', 0xBB}, {'[', '{', 0xDB}, {']', '}', 0xDD}, {'\\', '|', 0xDC},
    {';', ':', 0xBA}, {'\'', '"', 0xDE}, {',', '<', 0xBC}, {'.', '>', 0xBE}, {'/', '?', 0xBF},
};
// Shifted digits, from 0 to 9.
constexpr std::string_view ShiftedDigits = ")!@#$%^&*(";

// Control characters with a key of their own.
struct TControlRow {
    char16_t Ch;
    int16_t Scan;
};
constexpr TControlRow ControlKeys[] = {
    {u'\t', 0x09}, {u'\r', 0x0D}, {u'\n', 0x020D},   // LF: Ctrl + Return
    {u'\b', 0x08}, {u'\x1B', 0x1B},
};

// Virtual keys beside letters, digits, F keys and the keypad, with their keysyms.
struct TKeyRow {
    uint8_t Vk;
    KeySym Sym;
};
constexpr TKeyRow NamedKeys[] = {
    {0x20, XK_space},     {0x0D, XK_Return},    {0x09, XK_Tab},       {0x08, XK_BackSpace},
    {0x1B, XK_Escape},    {0x10, XK_Shift_L},   {0xA0, XK_Shift_L},   {0x11, XK_Control_L},
    {0xA2, XK_Control_L}, {0x12, XK_Alt_L},     {0xA4, XK_Alt_L},     {0x25, XK_Left},
    {0x26, XK_Up},        {0x27, XK_Right},     {0x28, XK_Down},      {0x24, XK_Home},
    {0x23, XK_End},       {0x21, XK_Prior},     {0x22, XK_Next},      {0x2D, XK_Insert},
    {0x2E, XK_Delete},    {0xC0, XK_grave},     {0xBD, XK_minus},     {0xBB, XK_equal},
    {0xDB, XK_bracketleft}, {0xDD, XK_bracketright}, {0xDC, XK_backslash}, {0xBA, XK_semicolon},
    {0xDE, XK_apostrophe}, {0xBC, XK_comma},    {0xBE, XK_period},    {0xBF, XK_slash},
};

KeySym KeysymOfVk(uint16_t Vk) noexcept
{
    if (Vk >= 'A' && Vk <= 'Z') return XK_a + (Vk - 'A');
    if (Vk >= '0' && Vk <= '9') return XK_0 + (Vk - '0');
    if (Vk >= 0x70 && Vk <= 0x87) return XK_F1 + (Vk - 0x70);
    if (Vk >= VK_NUMPAD0 && Vk <= VK_NUMPAD0 + 9) return XK_KP_0 + (Vk - VK_NUMPAD0);
    for (const TKeyRow& row : NamedKeys)
        if (row.Vk == Vk) return row.Sym;
    return NoSymbol;
}

// The keysym that types code point Cp, NoSymbol for control characters.
KeySym KeysymOfCodePoint(uint32_t Cp) noexcept
{
    if ((Cp >= 0x20 && Cp <= 0x7E) || (Cp >= 0xA0 && Cp <= 0xFF)) return Cp;
    if (Cp >= 0x100 && Cp <= 0x10FFFF) return 0x01000000 | Cp;
    return NoSymbol;
}

// ---- the X11 backend --------------------------------------------------------------------

bool IsKey(const INPUT& R, uint16_t Vk, bool Up) noexcept
{
    return R.type == INPUT_KEYBOARD && R.ki.wVk == Vk && ((R.ki.dwFlags & KEYEVENTF_KEYUP) != 0) == Up;
}

// An Alt+Numpad run at I: answers its end (past Alt up) and its code, or I.
size_t AltNumpadRun(const INPUT* R, size_t N, size_t I, uint32_t& Code) noexcept
{
    if (!IsKey(R[I], VK_MENU, false)) return I;
    size_t j = I + 1;
    uint32_t code = 0;
    bool digits = false;
    while (j + 1 < N && R[j].type == INPUT_KEYBOARD && R[j].ki.wVk >= VK_NUMPAD0 && R[j].ki.wVk <= VK_NUMPAD0 + 9 &&
           IsKey(R[j], R[j].ki.wVk, false) && IsKey(R[j + 1], R[j].ki.wVk, true)) {
        code = std::min<uint32_t>(code * 10 + (R[j].ki.wVk - VK_NUMPAD0), 0x110000);
        digits = true;
        j += 2;
    }
    if (!digits || j >= N || !IsKey(R[j], VK_MENU, true)) return I;
    Code = code;
    return j + 1;
}

// One thing to do on the server, in record order.
struct TAction {
    enum : uint8_t { Key, Character, Motion, RelativeMotion, Button } Kind;
    bool Press;
    int32_t X, Y;        // Motion; Key: keycode in X; Button: button in X; Character: index in X
};

class TX11UserInput final : public IUserInput {
public:
    uint32_t SendInput(uint32_t Count, const INPUT* Inputs, int32_t Size, uint32_t& LastError) override
    {
        LastError = 0;
        if (Count == 0) return 0;
        if (Size != int32_t(sizeof(INPUT))) {
            LastError = 87;
            return 0;
        }
        TBaseDisplay::TUse use(TBaseDisplay::Instance());
        ::Display* d = use.Display();
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
            use.Sync();   // a lost connection raises as such
            RaiseNotSupported(u"The X server has no XTEST extension.");
        }
        const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));

        std::vector<TAction> actions;
        std::vector<unsigned long> characters;   // keysyms typed through spare keycodes
        for (size_t i = 0; i < Count;) {
            uint32_t code = 0;
            if (const size_t end = AltNumpadRun(Inputs, Count, i, code); end != i) {
                // A high surrogate joins the low one of the next run; a lone one types nothing.
                uint32_t low = 0;
                const size_t next = end < Count ? AltNumpadRun(Inputs, Count, end, low) : end;
                i = end;
                if (code >= 0xD800 && code <= 0xDBFF && next != end && low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i = next;
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    continue;
                }
                if (const KeySym sym = KeysymOfCodePoint(code); sym != NoSymbol) {
                    actions.push_back({TAction::Character, true, int32_t(characters.size()), 0});
                    characters.push_back(sym);
                }
                continue;
            }
            AddActions(d, Inputs[i++], width, height, actions);
        }
        const std::vector<size_t> batchEnds = Batches(use, actions, characters);
        // A client reads a keycode with the map of the moment it handles the
        // event: before a keycode is bound anew, the client that received
        // keys through it must have handled them (it answers a ping). Within
        // a call that is required; for what an earlier call typed, a client
        // that can tell is awaited.
        TWindowHandle receiver = 0;   // whom the batch before went to
        if (batchEnds.size() > 1) {
            receiver = KeyboardClient();
            if (receiver != 0 && !WindowTakesPing(receiver)) RaiseNoPing(use);
        }
        std::vector<unsigned char> keycodes(characters.size(), 0);
        size_t begin = 0;
        for (const size_t end : batchEnds) {
            std::vector<unsigned long> keysyms;
            std::vector<size_t> indexes;
            for (size_t k = begin; k < end; ++k)
                if (actions[k].Kind == TAction::Character) {
                    indexes.push_back(size_t(actions[k].X));
                    keysyms.push_back(characters[size_t(actions[k].X)]);
                }
            if (begin > 0) {
                const TWindowHandle now = KeyboardClient();
                AwaitClient(use, receiver, true);
                if (now != receiver) AwaitClient(use, now, true);
                receiver = now;
            } else if (!keysyms.empty() && use.Base().RebindsKeycodesInUse(use, keysyms)) {
                AwaitClient(use, KeyboardClient(), false);
            }
            if (!keysyms.empty()) {
                const std::vector<unsigned char> codes = use.Base().BindSpareKeycodes(use, keysyms);
                for (size_t i = 0; i < codes.size(); ++i) keycodes[indexes[i]] = codes[i];
            }
            for (size_t k = begin; k < end; ++k) Perform(d, actions[k], keycodes);
            use.Sync();
            begin = end;
        }
        return Count;
    }

    uint32_t SendPaste(uint32_t Count, const INPUT* Inputs, int32_t Size, uint32_t& LastError,
                       const TPasteWait& Wait, TPasteAnswer& Answer) override
    {
        TClipboardOwner::TPaste paste(TClipboardOwner::Instance());
        const uint32_t inserted = SendInput(Count, Inputs, Size, LastError);
        if (!paste.Serving())
            Answer = TPasteAnswer::paNoOwnText;
        else if (inserted == Count && paste.Await(Wait.TimeoutMs, Wait.CancelFd, Wait.Target))
            Answer = TPasteAnswer::paTaken;
        else
            Answer = TPasteAnswer::paNotTaken;
        return inserted;
    }

    int32_t GetSystemMetrics(int32_t Index) override
    {
        TBaseDisplay::TUse use(TBaseDisplay::Instance());
        ::Display* d = use.Display();
        if (Index == SM_CXSCREEN) return DisplayWidth(d, DefaultScreen(d));
        if (Index == SM_CYSCREEN) return DisplayHeight(d, DefaultScreen(d));
        return 0;
    }

    TRect GetClientRect(uint64_t Window) override
    {
        TBaseDisplay::TUse use(TBaseDisplay::Instance());
        XWindowAttributes attributes{};
        const bool ok = IsWindowId(Window) && XGetWindowAttributes(use.Display(), ::Window(Window), &attributes);
        if (use.Sync() != 0 || !ok) Rtl::RaiseOSError(1400);
        return {0, 0, attributes.width, attributes.height};
    }

    TPoint ClientToScreen(uint64_t Window, TPoint Point) override
    {
        TBaseDisplay::TUse use(TBaseDisplay::Instance());
        int x = 0, y = 0;
        ::Window child = 0;
        const bool ok = IsWindowId(Window) && XTranslateCoordinates(use.Display(), ::Window(Window),
                                                                      DefaultRootWindow(use.Display()), Point.X,
                                                                      Point.Y, &x, &y, &child);
        if (use.Sync() != 0 || !ok) Rtl::RaiseOSError(1400);
        return {x, y};
    }

    uint32_t SetClipboardText(Rtl::UnicodeStringView Text) override { return TClipboardOwner::Instance().SetText(Text); }
    uint32_t GetClipboardSequenceNumber() override { return TBaseDisplay::Instance().ClipboardSequenceNumber(); }

private:
    // How long the client that receives the keys may take over one batch.
    static constexpr uint32_t BatchPatienceMs = 10000;

    // X window identifiers have 29 bits; a larger handle is no window.
    static bool IsWindowId(uint64_t Window) noexcept { return Window != 0 && Window <= 0x1FFFFFFF; }

    // The action index past each batch: a batch holds at most as many
    // distinct characters as there are spare keycodes, so each of its
    // characters has a keycode of its own while the batch is typed.
    static std::vector<size_t> Batches(TBaseDisplay::TUse& Use, const std::vector<TAction>& Actions,
                                       const std::vector<unsigned long>& Characters)
    {
        std::vector<size_t> ends;
        if (!Characters.empty()) {
            const size_t spares = Use.Base().SpareKeycodeCount(Use);
            if (spares == 0) RaiseNotSupported(u"The keyboard map has no spare keycode to type characters with.");
            std::vector<unsigned long> distinct;
            for (size_t k = 0; k < Actions.size(); ++k) {
                if (Actions[k].Kind != TAction::Character) continue;
                const unsigned long keysym = Characters[size_t(Actions[k].X)];
                if (std::find(distinct.begin(), distinct.end(), keysym) != distinct.end()) continue;
                if (distinct.size() == spares) {
                    ends.push_back(k);
                    distinct.clear();
                }
                distinct.push_back(keysym);
            }
        }
        ends.push_back(Actions.size());
        return ends;
    }

    [[noreturn]] static void RaiseNoPing(TBaseDisplay::TUse& Use)
    {
        RaiseNotSupported(u"The window that receives the keys does not answer pings, so no more than " +
                          Rtl::IntToStr(int64_t(Use.Base().SpareKeycodeCount(Use))) +
                          u" distinct characters outside the layout can be typed in one call.");
    }

    // Returns once Client (0: none) has handled what it was sent; a client
    // without the ping raises when Required, else is not awaited.
    static void AwaitClient(TBaseDisplay::TUse& Use, TWindowHandle Client, bool Required)
    {
        if (Client == 0) return;
        if (!WindowTakesPing(Client)) {
            if (Required) RaiseNoPing(Use);
            return;
        }
        if (!PingWindow(Client, BatchPatienceMs))
            Rtl::RaiseOSError(1460, u"The window that receives the keys did not handle them in time.");
    }

    static void Perform(::Display* D, const TAction& A, const std::vector<unsigned char>& Keycodes)
    {
        switch (A.Kind) {
        case TAction::Key: XTestFakeKeyEvent(D, unsigned(A.X), A.Press, CurrentTime); break;
        case TAction::Character:
            if (Keycodes[size_t(A.X)] == 0) break;
            XTestFakeKeyEvent(D, Keycodes[size_t(A.X)], True, CurrentTime);
            XTestFakeKeyEvent(D, Keycodes[size_t(A.X)], False, CurrentTime);
            break;
        case TAction::Motion: XTestFakeMotionEvent(D, DefaultScreen(D), A.X, A.Y, CurrentTime); break;
        case TAction::RelativeMotion: XTestFakeRelativeMotionEvent(D, A.X, A.Y, CurrentTime); break;
        case TAction::Button: XTestFakeButtonEvent(D, unsigned(A.X), A.Press, CurrentTime); break;
        }
    }

    static void AddActions(::Display* D, const INPUT& R, int Width, int Height, std::vector<TAction>& Actions)
    {
        if (R.type == INPUT_KEYBOARD) {
            // A key without keycode goes nowhere, as a key no program reads.
            const KeySym sym = KeysymOfVk(R.ki.wVk);
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(D, sym);
            if (code != 0) Actions.push_back({TAction::Key, (R.ki.dwFlags & KEYEVENTF_KEYUP) == 0, code, 0});
            return;
        }
        if (R.type != INPUT_MOUSE) return;
        const uint32_t flags = R.mi.dwFlags;
        if (flags & MOUSEEVENTF_MOVE) {
            if (flags & MOUSEEVENTF_ABSOLUTE)
                Actions.push_back({TAction::Motion, false, Pixel(R.mi.dx, Width), Pixel(R.mi.dy, Height)});
            else
                Actions.push_back({TAction::RelativeMotion, false, R.mi.dx, R.mi.dy});
        }
        constexpr struct {
            uint32_t Flag;
            int Button;
            bool Press;
        } Buttons[] = {{MOUSEEVENTF_LEFTDOWN, 1, true},   {MOUSEEVENTF_LEFTUP, 1, false},
                       {MOUSEEVENTF_RIGHTDOWN, 3, true},  {MOUSEEVENTF_RIGHTUP, 3, false},
                       {MOUSEEVENTF_MIDDLEDOWN, 2, true}, {MOUSEEVENTF_MIDDLEUP, 2, false}};
        for (const auto& b : Buttons)
            if (flags & b.Flag) Actions.push_back({TAction::Button, b.Press, b.Button, 0});
    }

    // A 0..65535 grid position as a pixel, rounded up so that the pixel the
    // grid value was made from comes back.
    static int32_t Pixel(int32_t Grid, int Size) noexcept
    {
        const int64_t g = std::clamp<int64_t>(Grid, 0, 65535);
        const int64_t p = (g * Size + 65534) / 65535;
        return int32_t(std::clamp<int64_t>(p, 0, std::max(Size - 1, 0)));
    }
};

TX11UserInput X11Backend;
std::atomic<IUserInput*> CurrentBackend{nullptr};

}  // namespace

int16_t VkKeyScanW(char16_t Ch)
{
    if (Ch >= u'a' && Ch <= u'z') return int16_t(0x41 + (Ch - u'a'));
    if (Ch >= u'A' && Ch <= u'Z') return int16_t(0x100 | (0x41 + (Ch - u'A')));
    if (Ch >= u'0' && Ch <= u'9') return int16_t(Ch);
    if (Ch == u' ') return 0x20;
    if (Ch < 0x80) {
        if (const size_t at = ShiftedDigits.find(char(Ch)); at != std::string_view::npos) return int16_t(0x130 + at);
        for (const TOemRow& row : OemKeys) {
            if (Ch == char16_t(row.Plain)) return row.Vk;
            if (Ch == char16_t(row.Shifted)) return int16_t(0x100 | row.Vk);
        }
    }
    for (const TControlRow& row : ControlKeys)
        if (row.Ch == Ch) return row.Scan;
    return -1;
}

uint32_t OemKeyScan(uint16_t Ch) { return VkKeyScanW(Ch) == -1 ? 0xFFFFFFFFu : uint32_t(VkKeyScanW(Ch)); }

IUserInput& UserInput()
{
    IUserInput* backend = CurrentBackend.load();
    return backend ? *backend : X11Backend;
}

IUserInput* SetUserInput(IUserInput* Backend) noexcept
{
    IUserInput* before = CurrentBackend.exchange(Backend);
    return before ? before : &X11Backend;
}

}  // namespace Platform::X11
