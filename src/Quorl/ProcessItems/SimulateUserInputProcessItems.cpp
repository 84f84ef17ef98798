// The input buffer and the input commands. A command with a buffer of the
// script only appends; without one it fills a temporary buffer and sends
// it at its end, also when filling failed, so that the events appended
// before a failure still arrive.
#include "Quorl/ProcessItems/SimulateUserInputProcessItems.h"

#include <memory>

#include "Rtl/Exceptions.h"

namespace Quorl::ProcessItems {

namespace X11 = Platform::X11;
using Utils::sOk;
using Utils::TResultCache;

namespace {

// A number of 0..4294967295 requested as a signed 64-bit value.
bool GetUInt32(const IPtr<IValueProvider>& Provider, uint32_t& Value)
{
    int64_t v = 0;
    if (Provider->GetValue(v) != sOk || v < 0 || v > 0xFFFFFFFF) return false;
    Value = static_cast<uint32_t>(v);
    return true;
}

// The buffer an object value stands for: alive first, then of its class.
TSendInputCache* BufferOf(const IPtr<IValueProvider>& Provider)
{
    Rtl::TObject* obj = nullptr;
    if (!Provider || Provider->GetValue(obj) != sOk) return nullptr;
    return Rtl::ObjectAs<TSendInputCache>(obj);
}

}  // namespace

// ---- the buffer -------------------------------------------------------------------------

void TSendInputCache::Add(const INPUT& Input)
{
    if (size_t(FCount) == FInput.size()) FInput.resize(FInput.size() + CapacityStep);
    FInput[size_t(FCount)] = Input;
    ++FCount;
}

void TSendInputCache::AddKeyBoard(uint16_t wVk, uint16_t wScan, uint32_t dwFlags, uint32_t Time, uintptr_t dwExtraInfo)
{
    INPUT input{};
    input.type = X11::INPUT_KEYBOARD;
    input.ki = {wVk, wScan, dwFlags, Time, dwExtraInfo};
    Add(input);
}

void TSendInputCache::AddMouse(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time,
                               uintptr_t dwExtraInfo)
{
    INPUT input{};
    input.type = X11::INPUT_MOUSE;
    input.mi = {dx, dy, mouseData, dwFlags, Time, dwExtraInfo};
    Add(input);
}

void TSendInputCache::AddMouseAbsolute(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time,
                                       uintptr_t dwExtraInfo)
{
    X11::IUserInput& input = X11::UserInput();
    // Products in 32 unsigned bits, as the grid is defined; they wrap only
    // for points beyond the screens that exist.
    const uint32_t w = uint32_t(std::max(input.GetSystemMetrics(X11::SM_CXSCREEN), 1));
    const uint32_t h = uint32_t(std::max(input.GetSystemMetrics(X11::SM_CYSCREEN), 1));
    AddMouse(dwFlags | X11::MOUSEEVENTF_ABSOLUTE, int32_t(uint32_t(dx) * 65535u / w), int32_t(uint32_t(dy) * 65535u / h),
             mouseData, Time, dwExtraInfo);
}

void TSendInputCache::AddKeyPresses(UnicodeStringView Input)
{
    for (const char16_t c : Input) {
        const int16_t k = X11::VkKeyScanW(c);
        if (k == -1 || X11::OemKeyScan(c) == 0xFFFFFFFF) {
            AddAltNumpadCode(c);
            continue;
        }
        // Only Shift of the shift state is pressed; Ctrl and Alt are not.
        const bool shift = (k & 0x100) != 0;
        const uint16_t vk = uint16_t(k & 0xFF);
        if (shift) AddKeyBoard(X11::VK_SHIFT, 0, 0, 0, 0);
        AddKeyBoard(vk, 0, 0, 0, 0);
        AddKeyBoard(vk, 0, X11::KEYEVENTF_KEYUP, 0, 0);
        if (shift) AddKeyBoard(X11::VK_SHIFT, 0, X11::KEYEVENTF_KEYUP, 0, 0);
    }
}

void TSendInputCache::AddAltNumpadCode(uint16_t Code)
{
    AddKeyBoard(X11::VK_MENU, 0, 0, 0, 0);
    AddNumpadDigits(Code);
    AddKeyBoard(X11::VK_MENU, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TSendInputCache::AddNumpadDigits(uint16_t Value)
{
    // Most significant digit first; at most five levels for 16 bits.
    if (Value / 10 != 0) AddNumpadDigits(Value / 10);
    const uint16_t key = uint16_t(X11::VK_NUMPAD0 + Value % 10);
    AddKeyBoard(key, 0, 0, 0, 0);
    AddKeyBoard(key, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TSendInputCache::Send()
{
    uint32_t lastError = 0;
    const uint32_t inserted = X11::UserInput().SendInput(uint32_t(FCount), FInput.data(), int32_t(sizeof(INPUT)), lastError);
    if (inserted != uint32_t(FCount)) Rtl::RaiseOSError(lastError);
    FCount = 0;
}

// ---- the commands -----------------------------------------------------------------------

void TAbstractSendInputProcessItem::InternalExecute()
{
    if (FInputCacheProvider) {
        TSendInputCache* buffer = BufferOf(FInputCacheProvider);
        if (!buffer) RaiseErrorAcquiring(*this, u"InputCache");
        FillInputCache(*buffer);
        return;
    }
    const auto buffer = std::make_unique<TSendInputCache>();
    try {
        FillInputCache(*buffer);
    } catch (...) {
        // What was appended still goes; the fill's failure is the one that counts.
        try {
            buffer->Send();
        } catch (...) {
        }
        throw;
    }
    buffer->Send();
}

void TAbstractKeySendInputProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    int64_t key = 0;
    if (FKeyCacheProvider->GetValue(key) != sOk || key < 0 || key > 65535) RaiseErrorAcquiring(*this, u"Key");
    AddKeyEvents(Buffer, uint16_t(key));
}

void TKeyDownProcessItem::AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey)
{
    Buffer.AddKeyBoard(VirtualKey, 0, 0, 0, 0);
}

void TKeyUpProcessItem::AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey)
{
    Buffer.AddKeyBoard(VirtualKey, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TKeyPressProcessItem::AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey)
{
    Buffer.AddKeyBoard(VirtualKey, 0, 0, 0, 0);
    Buffer.AddKeyBoard(VirtualKey, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TStaticKeyPressProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    Buffer.AddKeyBoard(FVK, 0, 0, 0, 0);
    Buffer.AddKeyBoard(FVK, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TTextProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    Rtl::UnicodeString text;
    if (FTextValueProvider->GetValue(text) != sOk) RaiseErrorAcquiring(*this, u"Text");
    Buffer.AddKeyPresses(text);
}

void TCtrlVProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    if (FTextValueProvider) {
        Rtl::UnicodeString text;
        if (FTextValueProvider->GetValue(text) != sOk) RaiseErrorAcquiring(*this, u"Text");
        // On the clipboard now, not when the buffer is sent.
        X11::UserInput().SetClipboardText(text);
    }
    constexpr uint16_t VK_V = 0x56;
    Buffer.AddKeyBoard(X11::VK_CONTROL, 0, 0, 0, 0);
    Buffer.AddKeyBoard(VK_V, 0, 0, 0, 0);
    Buffer.AddKeyBoard(VK_V, 0, X11::KEYEVENTF_KEYUP, 0, 0);
    Buffer.AddKeyBoard(X11::VK_CONTROL, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TAbstractMouseSendInputProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    uint32_t x = 0, y = 0, handle = 0;
    if (FXPosProvider && !GetUInt32(FXPosProvider, x)) RaiseErrorAcquiring(*this, u"Xpos");
    if (FYPosProvider && !GetUInt32(FYPosProvider, y)) RaiseErrorAcquiring(*this, u"Ypos");
    X11::TPoint point{int32_t(x), int32_t(y)};
    if (FHandleProvider) {
        if (!GetUInt32(FHandleProvider, handle)) RaiseErrorAcquiring(*this, u"Handle");
        X11::IUserInput& input = X11::UserInput();
        if (!FXPosProvider || !FYPosProvider) {
            // A missing coordinate falls on the centre of the client area.
            const X11::TRect r = input.GetClientRect(handle);
            if (!FXPosProvider) point.X = int32_t((int64_t(r.Left) + r.Right) / 2);
            if (!FYPosProvider) point.Y = int32_t((int64_t(r.Top) + r.Bottom) / 2);
        }
        point = input.ClientToScreen(handle, point);
    }
    AddMouseEvents(Buffer, point.X, point.Y);
}

void TMouseLeftClickProcessItem::AddMouseEvents(TSendInputCache& Buffer, int32_t X, int32_t Y)
{
    Buffer.AddMouseAbsolute(X11::MOUSEEVENTF_MOVE, X, Y, 0, 0, 0);
    Buffer.AddMouse(X11::MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0, 0);
    Buffer.AddMouse(X11::MOUSEEVENTF_LEFTUP, 0, 0, 0, 0, 0);
}

void TCreateBufferProcessItem::InternalExecute()
{
    TResultCache& cache = **FBufferVariableRec;
    auto buffer = std::make_unique<TSendInputCache>();
    Utils::ClearResultCache(cache);
    Utils::SetObject(cache.RecValue, buffer.release());
    cache.RecValueStatus = sOk;
}

void TSendBufferProcessItem::InternalExecute()
{
    TSendInputCache* buffer = BufferOf(FBufferValueProvider);
    if (!buffer) RaiseErrorAcquiring(*this, u"Buffer");
    buffer->Send();
}

}  // namespace Quorl::ProcessItems
