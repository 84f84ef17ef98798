// The clipboard owner: a thread with a connection and a window of its own
// that owns CLIPBOARD and serves its text (TARGETS, UTF8_STRING and
// text/plain;charset=utf-8) until another client takes the selection, which
// XFixes tells it. The thread is started at the first SetText and joined
// when the program ends. X hands a text over only when the target asks for
// it, so a paste keeps the owner's text until the target has taken it: a
// later SetText waits for the paste to end.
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

    // One paste of the owner's text, begun before the keys that paste go
    // out and ended by its destruction; one paste at a time (a second one
    // waits). While it lives no SetText replaces the text.
    class TPaste {
    public:
        explicit TPaste(TClipboardOwner& Owner);
        ~TPaste();
        TPaste(const TPaste&) = delete;
        TPaste& operator=(const TPaste&) = delete;

        // Whether the owner served a text when the paste began: without
        // one, nothing tells when the target took what it pasted.
        bool Serving() const noexcept { return FServing; }
        // True once a request for the text, made after the paste began, was
        // answered with it; false when TimeoutMs passes first (INFINITE: no
        // limit), CancelFd (-1: none) becomes readable, another client takes
        // CLIPBOARD, the owner's connection is lost, or Target (0: none)
        // stops being a window.
        bool Await(uint32_t TimeoutMs, int CancelFd, uint64_t Target);

    private:
        TClipboardOwner& FOwner;
        bool FServing = false;
        uint64_t FServedBefore = 0;   // text requests answered before the paste
    };

private:
    TClipboardOwner();
    ~TClipboardOwner();
    void Run();
    void Stop();

    std::mutex FLock;
    std::condition_variable FChanged;
    int FWake = -1;                 // eventfd: a new text, or the end
    int FTaken = -1;                // eventfd: a text request answered, the selection lost, or the end
    std::thread FThread;
    bool FRunning = false;          // the thread has not ended
    bool FStopping = false;
    std::string FDisplayName;       // the DISPLAY the thread was started for
    std::string FPending;           // UTF-8
    uint64_t FRequested = 0, FServed = 0;
    uint32_t FAnswer = 0;
    bool FOwning = false;           // the thread owns CLIPBOARD with FPending's text
    uint64_t FTextServes = 0;       // requests for the text answered with it
    bool FPasting = false;          // a TPaste lives
};

}  // namespace Platform::X11
