// An input backend that records what reaches it instead of a display: the
// records of each send (and of each paste, with its wait and a given
// answer), a fixed screen, windows of a given client size at
// given screen places, and a clipboard text with its counter. While it
// lives it stands in for the X11 backend.
#pragma once
#include <map>
#include <vector>

#include "Platform/X11/UserInput.h"
#include "Rtl/Exceptions.h"

namespace TestSupport {

class TRecordingUserInput final : public Platform::X11::IUserInput {
public:
    struct TWindow {
        Platform::X11::TRect Client;
        Platform::X11::TPoint Origin;   // screen place of the client area
    };

    TRecordingUserInput() : FBefore(Platform::X11::SetUserInput(this)) {}
    ~TRecordingUserInput() override { Platform::X11::SetUserInput(FBefore); }

    uint32_t SendInput(uint32_t Count, const Platform::X11::INPUT* Inputs, int32_t Size, uint32_t& LastError) override
    {
        Sends.emplace_back(Inputs, Inputs + Count);
        LastError = Refuse;
        return Refuse ? 0 : Count;
    }
    uint32_t SendPaste(uint32_t Count, const Platform::X11::INPUT* Inputs, int32_t Size, uint32_t& LastError,
                       const Platform::X11::TPasteWait& Wait, Platform::X11::TPasteAnswer& Answer) override
    {
        PasteWaits.push_back(Wait.TimeoutMs);
        Answer = PasteAnswer;
        return SendInput(Count, Inputs, Size, LastError);
    }
    int32_t GetSystemMetrics(int32_t Index) override { return Index == Platform::X11::SM_CXSCREEN ? Width : Height; }
    Platform::X11::TRect GetClientRect(uint64_t Window) override { return Find(Window).Client; }
    Platform::X11::TPoint ClientToScreen(uint64_t Window, Platform::X11::TPoint Point) override
    {
        const TWindow& w = Find(Window);
        return {Point.X + w.Origin.X, Point.Y + w.Origin.Y};
    }
    uint32_t SetClipboardText(Rtl::UnicodeStringView Text) override
    {
        Clipboard = Text;
        SendsAtClipboard = Sends.size();
        return ++Sequence;
    }
    uint32_t GetClipboardSequenceNumber() override { return Sequence; }

    std::vector<std::vector<Platform::X11::INPUT>> Sends;
    std::map<uint64_t, TWindow> Windows;
    int32_t Width = 1000, Height = 500;
    uint32_t Refuse = 0;   // a Win32 code: every send inserts nothing and fails with it
    Rtl::UnicodeString Clipboard;
    uint32_t Sequence = 0;
    size_t SendsAtClipboard = 0;   // how many sends came before the last clipboard change
    Platform::X11::TPasteAnswer PasteAnswer = Platform::X11::TPasteAnswer::paTaken;
    std::vector<uint32_t> PasteWaits;   // the time-out of each paste

private:
    const TWindow& Find(uint64_t Window)
    {
        const auto at = Windows.find(Window);
        if (at == Windows.end()) Rtl::RaiseOSError(1400);
        return at->second;
    }
    Platform::X11::IUserInput* FBefore;
};

}  // namespace TestSupport
