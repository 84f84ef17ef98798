// The clipboard owner: a thread with a connection and a window of its own
// that owns CLIPBOARD and serves its text (TARGETS, UTF8_STRING and
// text/plain;charset=utf-8) until another client takes the selection, which
// XFixes tells it. The thread is started at the first SetText and joined
// when the program ends.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Rtl/Types.h"

namespace Platform::X11 {

class TClipboardOwner {
public:
    static TClipboardOwner& Instance();

    // Hands the text to the thread and waits until it owns CLIPBOARD, 100
    // times 10 ms; then raises EOSError 5. Answers the CLIPBOARD counter the
    // take made. Raises EOSError 50 without a display.
    uint32_t SetText(Rtl::UnicodeStringView Text);

private:
    TClipboardOwner();
    ~TClipboardOwner();
    void Run();
    void Stop();

    std::mutex FLock;
    std::condition_variable FChanged;
    int FWake = -1;                 // eventfd: a new text, or the end
    std::thread FThread;
    bool FRunning = false;          // the thread has not ended
    bool FStopping = false;
    std::string FDisplayName;       // the DISPLAY the thread was started for
    std::string FPending;           // UTF-8
    uint64_t FRequested = 0, FServed = 0;
    uint32_t FAnswer = 0;
};

}  // namespace Platform::X11
