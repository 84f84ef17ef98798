// Live-object table: every TObject registers itself at birth and leaves at
// death. The table is a set of addresses (the serial is read from a live
// object itself), open-addressed with linear probing in shards that grow
// one at a time, so that a birth or a death costs a few instructions and
// no allocation, and growing never holds two copies of the whole table;
// hold counts, which few objects get, live in a map of their own. Objects are made on several
// threads, so the table takes a lock.
#include "Rtl/Object.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Rtl {
namespace {

class TLiveSet {
public:
    size_t Count() const noexcept { return FCount; }

    bool Contains(const TObject* Obj) const noexcept
    {
        const TShard& shard = FShards[ShardOf(Obj)];
        if (!shard.Count) return false;
        for (size_t i = shard.Home(Obj);; i = (i + 1) & shard.Mask) {
            if (shard.Slots[i] == Obj) return true;
            if (!shard.Slots[i]) return false;
        }
    }

    void Insert(const TObject* Obj)
    {
        TShard& shard = FShards[ShardOf(Obj)];
        // At most five eighths full, so that probes stay short.
        if ((shard.Count + 1) * 8 > (shard.Mask + 1) * 5) shard.Resize(shard.Mask ? (shard.Mask + 1) * 2 : 64);
        size_t i = shard.Home(Obj);
        while (shard.Slots[i]) i = (i + 1) & shard.Mask;
        shard.Slots[i] = Obj;
        ++shard.Count;
        ++FCount;
    }

    void Erase(const TObject* Obj) noexcept
    {
        TShard& shard = FShards[ShardOf(Obj)];
        if (!shard.Count) return;
        size_t i = shard.Home(Obj);
        while (shard.Slots[i] != Obj) {
            if (!shard.Slots[i]) return;
            i = (i + 1) & shard.Mask;
        }
        // Backward shift: later entries of the probe run move up into the gap.
        for (size_t j = i;;) {
            j = (j + 1) & shard.Mask;
            const TObject* next = shard.Slots[j];
            if (!next) break;
            const size_t home = shard.Home(next);
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            shard.Slots[i] = next;
            i = j;
        }
        shard.Slots[i] = nullptr;
        --shard.Count;
        --FCount;
    }

private:
    // The table is split by page into shards that grow on their own, so
    // that growing holds the old and new arrays of one shard only, not of
    // the whole table.
    static constexpr unsigned kShardBits = 6;

    static uint64_t PageHash(const TObject* Obj) noexcept
    {
        return (reinterpret_cast<uintptr_t>(Obj) >> 12) * 0x9E3779B97F4A7C15ull;
    }
    static size_t ShardOf(const TObject* Obj) noexcept { return size_t(PageHash(Obj) >> (64 - kShardBits)); }

    struct TShard {
        std::unique_ptr<const TObject*[]> Slots;
        size_t Mask = 0;
        size_t Count = 0;

        // Pages of memory land anywhere in the shard, but the objects of one
        // page in one stretch of it: objects made one after another are
        // found and inserted in the same few cache lines.
        size_t Home(const TObject* Obj) const noexcept
        {
            const uint64_t address = reinterpret_cast<uintptr_t>(Obj);
            return size_t((PageHash(Obj) >> 24) + (address >> 4 & 255)) & Mask;
        }

        void Resize(size_t Capacity)
        {
            std::unique_ptr<const TObject*[]> old(Slots.release());
            const size_t oldCapacity = Mask ? Mask + 1 : 0;
            Slots = std::make_unique<const TObject*[]>(Capacity);   // zero-filled
            Mask = Capacity - 1;
            for (size_t k = 0; k < oldCapacity; ++k)
                if (const TObject* obj = old[k]) {
                    size_t i = Home(obj);
                    while (Slots[i]) i = (i + 1) & Mask;
                    Slots[i] = obj;
                }
        }
    };

    TShard FShards[size_t(1) << kShardBits];
    size_t FCount = 0;
};

// Births and deaths take the lock for a few instructions: a spin lock that
// yields when it waits long costs less than a mutex.
class TSpinLock {
public:
    void lock() noexcept
    {
        for (int spins = 0; FLocked.exchange(true, std::memory_order_acquire);)
            while (FLocked.load(std::memory_order_relaxed))
                if (++spins >= 64) std::this_thread::yield();
    }
    void unlock() noexcept { FLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> FLocked{false};
};

struct LiveTable {
    TSpinLock Lock;
    TLiveSet Objects;
    std::unordered_map<const TObject*, uint32_t> Holds;   // objects with at least one hold
};

LiveTable& Table() noexcept
{
    static LiveTable* table = new LiveTable;   // never destroyed: objects may die during exit
    return *table;
}

std::atomic<uint64_t> NextSerial{1};

}  // namespace
}  // namespace Rtl

// The runtime's hook for a pure virtual function called through an object
// under construction or destruction, defined by the program itself: the
// slots of abstract classes then point here when the program is linked,
// instead of being looked up one by one, some seventy thousand of them,
// every time it starts. It does what the runtime's does.
extern "C" [[noreturn]] void __cxa_pure_virtual()
{
    static const char message[] = "pure virtual method called\n";
    (void)!::write(2, message, sizeof message - 1);
    std::terminate();
}

namespace Rtl {

TObject::TObject() : FSerial(NextSerial.fetch_add(1, std::memory_order_relaxed))
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    t.Objects.Insert(this);
}

TObject::~TObject()
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    t.Objects.Erase(this);
    if (!t.Holds.empty()) t.Holds.erase(this);
}

bool TObject::IsAlive(const TObject* obj) noexcept
{
    if (!obj) return false;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    return t.Objects.Contains(obj);
}

bool TObject::IsAlive(const TObject* obj, uint64_t serial) noexcept
{
    if (!obj) return false;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    // A listed object has not yet left its destructor, which takes the lock: its serial is readable.
    return t.Objects.Contains(obj) && obj->FSerial == serial;
}

size_t TObject::LiveCount() noexcept
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    return t.Objects.Count();
}

bool TObject::Hold(const TObject* obj) noexcept
{
    if (!obj) return false;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    if (!t.Objects.Contains(obj)) return false;
    ++t.Holds[obj];
    return true;
}

void TObject::ReleaseHold(const TObject* obj, uint64_t serial) noexcept
{
    if (!obj) return;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    if (!t.Objects.Contains(obj) || obj->FSerial != serial) return;
    auto it = t.Holds.find(obj);
    if (it != t.Holds.end() && --it->second == 0) t.Holds.erase(it);
}

uint32_t TObject::HoldCount(const TObject* obj) noexcept
{
    if (!obj) return 0;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    auto it = t.Holds.find(obj);
    return it == t.Holds.end() ? 0 : it->second;
}

}  // namespace Rtl
