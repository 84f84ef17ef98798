// The X11 base: the process's connection to the display named by DISPLAY,
// opened at first use under one lock, with an error handler that records
// errors per thread instead of ending the process and a lost-connection
// handler that marks the connection lost (the call that met it raises
// EOSError, the next use opens a new connection). It also keeps the
// CLIPBOARD change counter and the spare keycodes that simulated input binds
// to characters the layout lacks.
#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Rtl/Types.h"

namespace Platform::X11 {

// Raises EOSError 50 ("The request is not supported.") with a line naming
// what is missing.
[[noreturn]] void RaiseNotSupported(Rtl::UnicodeStringView What);

// One connection with its lost flag. Open installs the process's error
// handlers once; Close releases nothing the server must still see.
class TXConnection {
public:
    TXConnection() = default;
    TXConnection(const TXConnection&) = delete;
    TXConnection& operator=(const TXConnection&) = delete;
    ~TXConnection() { Close(); }

    // Open, not lost, and for the DISPLAY set now.
    bool Current() const noexcept;
    // Opens when not current; raises EOSError 50 without a display.
    ::Display* Open();
    void Close() noexcept;
    ::Display* Get() const noexcept { return FDisplay; }
    // Counts the connections opened: a new one may sit at the old address.
    uint64_t Generation() const noexcept { return FGeneration; }
    bool Lost() const noexcept { return FLost.load(); }
    const std::string& Name() const noexcept { return FName; }
    // Syncs and answers the X error code this thread met since ClearError
    // (0 for none); raises EOSError 31 when the connection was lost.
    unsigned char Sync();

private:
    static void LostConnection(::Display*, void* Connection);
    ::Display* FDisplay = nullptr;
    std::string FName;   // the DISPLAY it was opened for
    uint64_t FGeneration = 0;
    std::atomic<bool> FLost{false};
};

// Forgets the error code this thread recorded.
void ClearError() noexcept;
// The X error code this thread met last, 0 for none.
unsigned char LastError() noexcept;

// Whether the base connection is open or can be opened now.
bool DisplayAvailable();

class TBaseDisplay {
public:
    // The process's base connection.
    static TBaseDisplay& Instance();

    // Holds the base's lock and an open connection while it lives.
    class TUse {
    public:
        explicit TUse(TBaseDisplay& Base);
        ::Display* Display() const noexcept { return FBase.FConnection.Get(); }
        // Syncs; answers the X error of the use (0 for none) or raises when lost.
        unsigned char Sync() { return FBase.FConnection.Sync(); }
        TBaseDisplay& Base() const noexcept { return FBase; }

    private:
        std::unique_lock<std::recursive_mutex> FLock;
        TBaseDisplay& FBase;
    };

    // GetClipboardSequenceNumber: the takes of CLIPBOARD counted since the
    // count started (when the connection opened), our own owner's counted once.
    uint32_t ClipboardSequenceNumber();
    // Starts the count when nothing asked before.
    void StartClipboardCount();
    // The owner thread's window, made known before it takes CLIPBOARD.
    void SetClipboardOwnerWindow(unsigned long Window);
    // The owner thread took CLIPBOARD with Window: counts it and answers the
    // new number; later notices of that window's takes are not counted again.
    uint32_t ClipboardTakenBy(unsigned long Window);

    // How many keycodes had no keysym when the connection first asked:
    // the ones BindSpareKeycodes binds.
    size_t SpareKeycodeCount(TUse& Use);
    // Spare keycodes (ones without keysym) bound to Keysyms, one each, in
    // order; a binding stays until a later call needs its keycode for
    // another keysym, least recently used first, or the connection leaves
    // the server. Answers 0 for a keysym that found no keycode. Syncs when
    // it changed the mapping.
    std::vector<unsigned char> BindSpareKeycodes(TUse& Use, const std::vector<unsigned long>& Keysyms);
    // Whether binding Keysyms would take keycodes that carry another keysym.
    bool RebindsKeycodesInUse(TUse& Use, const std::vector<unsigned long>& Keysyms);

private:
    TBaseDisplay() = default;
    ~TBaseDisplay();
    void Opened(::Display* Display);
    void DrainClipboardNotices(::Display* Display);
    void ReleaseBindings() noexcept;

    std::recursive_mutex FLock;
    TXConnection FConnection;
    uint64_t FPrepared = 0;   // the connection (its generation) the state below belongs to

    // Counter: under its own lock, which the owner thread takes.
    std::mutex FCounterLock;
    bool FSelected = false;           // XFixes notices asked on this connection
    int FFixesEventBase = -1;
    uint32_t FClipboardSequence = 0;
    unsigned long FOwnerWindow = 0;

    struct TBinding {
        unsigned char Keycode;
        unsigned long Keysym;   // 0: free
        uint64_t LastUse;
    };
    std::vector<TBinding> FBindings;
    uint64_t FUseClock = 0;
};

}  // namespace Platform::X11
