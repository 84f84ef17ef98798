// The throttled status proxy. The display is always called outside the
// lock and on the GUI thread.
#include "Utils/ShowStatusUtils.h"

namespace Utils {

TThreadShowLastStatusProxy::TThreadShowLastStatusProxy(Rtl::IPtr<IShowStatus> ShowStatuserStub,
                                                       IShowStatusProxyHost* Host)
    : FHost(Host), FShowStatusStub(std::move(ShowStatuserStub))
{
}

// The host's timer belongs to the two pull modes, so a proxy destroyed while idle or with a
// message still queued makes no StopTimer call.
TThreadShowLastStatusProxy::~TThreadShowLastStatusProxy()
{
    std::lock_guard lock(FCriticalSection);
    if (FHost && (FStatusState == TStatusState::qsTimedPullMode ||
                  FStatusState == TStatusState::qsTimedPullModeNewStatus))
        FHost->StopTimer();
    FHost = nullptr;
}

TStatusState TThreadShowLastStatusProxy::StatusState() const
{
    std::lock_guard lock(FCriticalSection);
    return FStatusState;
}

// Stores the text over any earlier one, so of several texts arriving between two displays only the
// last is shown. The state decides whether the GUI thread still has to be woken.
void TThreadShowLastStatusProxy::ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex)
{
    bool post = false;
    {
        std::lock_guard lock(FCriticalSection);
        FStatusInfo = Text;
        FStatusInfoIndex = PanelIndex;
        switch (FStatusState) {
        case TStatusState::qsNotActive:
            // Only the step out of idle posts. Three quick texts from idle give one message, which
            // picks up the third; in the remaining states a message or tick is already due to read
            // the new text.
            post = FHost != nullptr;
            FStatusState = TStatusState::qsNewItemNotification;
            break;
        case TStatusState::qsTimedPullMode:
            FStatusState = TStatusState::qsTimedPullModeNewStatus;
            break;
        default:
            break;
        }
    }
    if (post) FHost->PostNewItemMessage();
}

void TThreadShowLastStatusProxy::HandleNewItemMessage()
{
    Rtl::UnicodeString text;
    int32_t index = 0;
    {
        std::lock_guard lock(FCriticalSection);
        if (FStatusState != TStatusState::qsNewItemNotification) return;
        FTicksAfterLastStatus = 0;
        text = FStatusInfo;
        index = FStatusInfoIndex;
        // Set before the timer starts, so that a text arriving from here on is marked as new and
        // shown by the next tick.
        FStatusState = TStatusState::qsTimedPullMode;
    }
    if (FHost) {
        try {
            FHost->StartTimer(TimerInterval);
        } catch (...) {
            // Without a timer nothing would ever be shown again: go idle, so
            // that the next text posts a new message.
            std::lock_guard lock(FCriticalSection);
            FStatusState = TStatusState::qsNotActive;
            throw;
        }
    }
    if (FShowStatusStub) FShowStatusStub->ShowStatus(text, index);
}

void TThreadShowLastStatusProxy::HandleTimer()
{
    bool show = false, stop = false;
    Rtl::UnicodeString text;
    int32_t index = 0;
    {
        std::lock_guard lock(FCriticalSection);
        if (FStatusState == TStatusState::qsTimedPullMode) {
            // A new text resets the count to 0, so the 25th tick in a row without one stops the
            // timer: 25 times 200 ms is five seconds.
            if (++FTicksAfterLastStatus >= IdleTicks) {
                FStatusState = TStatusState::qsNotActive;
                stop = true;
            }
        } else if (FStatusState == TStatusState::qsTimedPullModeNewStatus) {
            FTicksAfterLastStatus = 0;
            text = FStatusInfo;
            index = FStatusInfoIndex;
            FStatusState = TStatusState::qsTimedPullMode;
            show = true;
        }
    }
    // A text arriving just before this call finds the state idle and posts; its message runs later
    // on this same thread, so its StartTimer follows this StopTimer.
    if (stop && FHost) FHost->StopTimer();
    if (show && FShowStatusStub) FShowStatusStub->ShowStatus(text, index);
}

}  // namespace Utils
