// The handle table (one map under one lock) and the poll loop of the wait.
#include "Platform/Os/Handles.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Rtl/Exceptions.h"

namespace Platform::Os {

namespace {

// Turns handle numbers into shared objects and blocks on the descriptors behind them. A lookup
// copies the shared pointer out under the lock, so callers use the object with the table unlocked,
// and a close meanwhile drops only the table's reference. The event and descriptor calls narrow a
// lookup by dynamic_cast, so a handle of the wrong kind fails like an unknown one. A wait gathers
// its objects, polls their descriptors and lets TryAcquire decide, polling again when none could
// be taken.
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;

struct THandleTable {
    std::mutex Lock;
    std::unordered_map<THandle, std::shared_ptr<TWaitable>> Objects;
    // Steps of 4, as the handles of the platform it replaces.
    THandle Next = 0x1000;
};

THandleTable& Table()
{
    static THandleTable* table = new THandleTable;   // outlives static destructors that close handles
    return *table;
}

class TEventWaitable final : public TWaitable {
public:
    explicit TEventWaitable(std::shared_ptr<Rtl::TEvent> Event) noexcept : FEvent(std::move(Event)) {}
    int Descriptor() const noexcept override { return FEvent->Handle(); }
    // A readable descriptor is only a hint: another waiter may have taken an automatic event since
    // poll returned. The zero wait settles it without blocking, and false sends the caller back to
    // poll.
    bool TryAcquire(bool Readable) override { return Readable && FEvent->WaitFor(0) == Rtl::TWaitResult::wrSignaled; }
    const std::shared_ptr<Rtl::TEvent>& Event() const noexcept { return FEvent; }

private:
    std::shared_ptr<Rtl::TEvent> FEvent;
};

class TDescriptorWaitable final : public TWaitable {
public:
    explicit TDescriptorWaitable(int Fd) noexcept : FFd(Fd) {}
    ~TDescriptorWaitable() override { ::close(FFd); }
    int Descriptor() const noexcept override { return FFd; }
    // Consumes nothing: the data stays for whoever reads the descriptor, so a further wait
    // succeeds until it is read.
    bool TryAcquire(bool Readable) override { return Readable; }

private:
    int FFd;
};

}  // namespace

THandle AddDescriptor(int Fd)
{
    std::shared_ptr<TWaitable> object;
    try {
        object = std::make_shared<TDescriptorWaitable>(Fd);
    } catch (...) {
        ::close(Fd);
        throw;
    }
    // From here the object closes Fd, also when AddHandle raises, so this call stays outside the
    // try; inside it Fd would be closed twice.
    return AddHandle(std::move(object));
}

std::shared_ptr<TWaitable> FileEntryOf(THandle Handle, int& Fd)
{
    auto entry = LookupHandle(Handle);
    Fd = dynamic_cast<TDescriptorWaitable*>(entry.get()) ? entry->Descriptor() : -1;
    return Fd < 0 ? nullptr : entry;
}

THandle AddHandle(std::shared_ptr<TWaitable> Object)
{
    THandleTable& table = Table();
    std::lock_guard<std::mutex> g(table.Lock);
    // Numbers stay below 2^31: scripts pass handles as Int32 too.
    if (table.Next > INT32_MAX - 4) Rtl::RaiseOSError(ERROR_TOO_MANY_OPEN_FILES);
    // The last number handed out is 2147483640; the next, 2147483644, is above INT32_MAX - 4 and
    // raises.
    const THandle handle = table.Next;
    // Advanced before the insertion, so an emplace that throws skips a number instead of leaving
    // it to be given out again.
    table.Next += 4;
    table.Objects.emplace(handle, std::move(Object));
    return handle;
}

int CloseHandle(THandle Handle) noexcept
{
    std::shared_ptr<TWaitable> object;   // released after the lock
    THandleTable& table = Table();
    std::lock_guard<std::mutex> g(table.Lock);
    auto it = table.Objects.find(Handle);
    if (it == table.Objects.end()) return EBADF;
    object = std::move(it->second);
    table.Objects.erase(it);
    return 0;
}

std::shared_ptr<TWaitable> LookupHandle(THandle Handle)
{
    THandleTable& table = Table();
    std::lock_guard<std::mutex> g(table.Lock);
    auto it = table.Objects.find(Handle);
    return it == table.Objects.end() ? nullptr : it->second;
}

THandle AddEvent(std::shared_ptr<Rtl::TEvent> Event) { return AddHandle(std::make_shared<TEventWaitable>(std::move(Event))); }

std::shared_ptr<Rtl::TEvent> EventOf(THandle Handle)
{
    auto object = LookupHandle(Handle);
    auto* event = dynamic_cast<TEventWaitable*>(object.get());
    return event ? event->Event() : nullptr;
}

int SetEvent(THandle Handle)
{
    auto event = EventOf(Handle);
    if (!event) return EBADF;
    event->SetEvent();
    return 0;
}

int ResetEvent(THandle Handle)
{
    auto event = EventOf(Handle);
    if (!event) return EBADF;
    event->ResetEvent();
    return 0;
}

TWaitResult WaitForMultipleHandles(std::span<const THandle> Handles, uint32_t TimeoutMs, int& SignaledIndex,
                                   THandle CancelHandle)
{
    if (Handles.empty() || Handles.size() > MAXIMUM_WAIT_OBJECTS) return TWaitResult::wrError;
    std::vector<std::shared_ptr<TWaitable>> objects;
    objects.reserve(Handles.size() + 1);
    for (THandle h : Handles) {
        // Each reference is held until the wait returns, which keeps the descriptor open and its
        // number from being reused under poll.
        objects.push_back(LookupHandle(h));
        if (!objects.back()) return TWaitResult::wrError;
    }
    if (CancelHandle) {
        objects.push_back(LookupHandle(CancelHandle));
        if (!objects.back()) return TWaitResult::wrError;
    }
    std::vector<pollfd> fds;
    fds.reserve(objects.size());
    for (const auto& o : objects) fds.push_back(pollfd{o->Descriptor(), POLLIN, 0});

    const Rtl::TDeadline deadline(TimeoutMs);
    // The first round only looks: an object may be signalled without a
    // readable descriptor.
    for (bool first = true;; first = false) {
        const int timeout = first ? 0 : deadline.PollTimeout();
        // A poll cut short by EINTR may leave revents unwritten; cleared, such a round counts as
        // nothing ready.
        for (pollfd& p : fds) p.revents = 0;
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return TWaitResult::wrError;
        // Checked before any TryAcquire, so a wait that fails has not consumed an automatic event.
        for (const pollfd& p : fds)
            if (p.revents & (POLLERR | POLLNVAL)) return TWaitResult::wrError;
        // The cancel handle first: when it is set, it is what ended the wait.
        for (size_t n = 0; n < objects.size(); ++n) {
            // With two handles and a cancel handle, n = 0, 1, 2 visits i = 2, 0, 1: cancel first,
            // then the others in the caller's order.
            const size_t i = CancelHandle ? (n + objects.size() - 1) % objects.size() : n;
            if (objects[i]->TryAcquire((fds[i].revents & POLLIN) != 0)) {
                SignaledIndex = static_cast<int>(i);
                return TWaitResult::wrSignaled;
            }
        }
        // Tested after the objects, so one signalled right at the deadline still wins over the
        // timeout.
        if (!first && timeout == 0) return TWaitResult::wrTimeout;
        if (first && TimeoutMs == 0) return TWaitResult::wrTimeout;
    }
}

}  // namespace Platform::Os
