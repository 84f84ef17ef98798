// The handle table and the wait for any of several handles. Every waitable
// object (events, timers, directory watches, later processes) is reached
// through a handle of this table, never through a raw descriptor: a number
// that is not in the table is not a handle, so a wait for it fails instead
// of polling whatever descriptor happens to carry that number. A wait takes
// the objects out of the table first, so closing a handle while another
// thread waits for it never pulls a descriptor from under poll.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "Rtl/Event.h"
#include "Rtl/Types.h"

namespace Platform::Os {

using Rtl::THandle;
using Rtl::TWaitResult;

// The most handles one wait takes, as the platform it replaces allows.
inline constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

// An object a handle stands for. Descriptor() is readable when the object
// may be signalled; TryAcquire decides, and consumes what an automatic
// object gives to one waiter only.
class TWaitable {
public:
    virtual ~TWaitable() = default;
    virtual int Descriptor() const noexcept = 0;
    // Readable: poll found the descriptor readable. Objects that keep their
    // signalled state apart from the descriptor look at it either way.
    virtual bool TryAcquire(bool Readable) = 0;
};

// Enters Object into the table and answers its new handle (never 0 or -1;
// numbers are not reused and stay below 2^31: past them it raises EOSError 4).
THandle AddHandle(std::shared_ptr<TWaitable> Object);
// Takes the handle out of the table; the object goes when no wait uses it
// any more. Answers 0, or EBADF for a number that is not a handle.
int CloseHandle(THandle Handle) noexcept;
// The object of a handle, nullptr for a number that is not a handle.
std::shared_ptr<TWaitable> LookupHandle(THandle Handle);

// Enters a descriptor the table then owns (closed when the last user of
// its object lets go): files, pipes and streams, signalled while readable.
// Such an entry can be a child's standard handle.
THandle AddDescriptor(int Fd);
// The entry of a handle AddDescriptor made, with its descriptor in Fd
// (valid while the caller holds the entry); nullptr and -1 for any other
// number.
std::shared_ptr<TWaitable> FileEntryOf(THandle Handle, int& Fd);

// Events: the table shares the event with its owner.
THandle AddEvent(std::shared_ptr<Rtl::TEvent> Event);
// The event of a handle, nullptr when the handle is not an event's.
std::shared_ptr<Rtl::TEvent> EventOf(THandle Handle);
// Answer 0, or EBADF for a handle that is not an event's.
int SetEvent(THandle Handle);
int ResetEvent(THandle Handle);

// Waits until one of Handles is signalled (SignaledIndex: the lowest index
// of a signalled one, which is consumed when automatic) or TimeoutMs passes
// (Rtl::INFINITE: no limit). CancelHandle, when not 0, is waited for as well
// without counting toward the limit and before the others (when it is set,
// it ends the wait even if others are set too); then SignaledIndex is
// Handles.size(). wrError for no handles, more than MAXIMUM_WAIT_OBJECTS, a
// number that is not a handle, or a failing poll.
TWaitResult WaitForMultipleHandles(std::span<const THandle> Handles, uint32_t TimeoutMs, int& SignaledIndex,
                                   THandle CancelHandle = 0);

// Closes its handle when it goes.
class THandleGuard {
public:
    explicit THandleGuard(THandle Handle = 0) noexcept : FHandle(Handle) {}
    ~THandleGuard() { Reset(); }
    THandleGuard(const THandleGuard&) = delete;
    THandleGuard& operator=(const THandleGuard&) = delete;
    THandle Get() const noexcept { return FHandle; }
    THandle Release() noexcept { return std::exchange(FHandle, 0); }
    void Reset(THandle Handle = 0) noexcept
    {
        if (FHandle) CloseHandle(FHandle);
        FHandle = Handle;
    }

private:
    THandle FHandle;
};

}  // namespace Platform::Os
