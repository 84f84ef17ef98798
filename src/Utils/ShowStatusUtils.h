// The status proxy: takes status texts on any thread, keeps only the last
// one and hands it to the real display on the GUI thread at most once per
// 200 milliseconds. The first text after an idle period is shown at once;
// after 25 ticks (about five seconds) without a new text the timer stops.
#pragma once
#include <mutex>
#include "Utils/ShowStatus.h"

namespace Utils {

enum class TStatusState : uint8_t { qsNotActive, qsNewItemNotification, qsTimedPullMode, qsTimedPullModeNewStatus };

// What the proxy needs of the GUI thread; the window implements it. Calls come
// with no lock of the proxy held.
class IShowStatusProxyHost {
public:
    // Queues one call of HandleNewItemMessage on the GUI thread; must not wait.
    virtual void PostNewItemMessage() = 0;
    // GUI thread: calls HandleTimer every IntervalMs until StopTimer; raises on failure.
    virtual void StartTimer(uint32_t IntervalMs) = 0;
    virtual void StopTimer() = 0;

protected:
    ~IShowStatusProxyHost() = default;
};

class TThreadShowLastStatusProxy : public Rtl::TInterfacedObject, public IShowStatus {
    RTL_CLASS(TThreadShowLastStatusProxy, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IShowStatus)
public:
    static constexpr uint32_t TimerInterval = 200;   // milliseconds
    static constexpr int32_t IdleTicks = 25;

    // Host: not owned, may be nil (then nothing is ever shown); it must
    // outlive the proxy and call nothing after its destruction.
    TThreadShowLastStatusProxy(Rtl::IPtr<IShowStatus> ShowStatuserStub, IShowStatusProxyHost* Host);
    ~TThreadShowLastStatusProxy() override;

    // Any thread.
    void ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex) override;

    // The GUI thread's handling of the posted message and of the timer.
    void HandleNewItemMessage();
    void HandleTimer();

    TStatusState StatusState() const;

private:
    mutable std::mutex FCriticalSection;
    TStatusState FStatusState = TStatusState::qsNotActive;
    IShowStatusProxyHost* FHost;
    Rtl::IPtr<IShowStatus> FShowStatusStub;
    Rtl::UnicodeString FStatusInfo;
    int32_t FStatusInfoIndex = 0;
    int32_t FTicksAfterLastStatus = 0;
};

}  // namespace Utils
