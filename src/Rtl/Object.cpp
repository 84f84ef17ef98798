// Live-object table: every TObject registers itself at birth and leaves at
// death; its entry keeps the serial and the hold count. Objects are made on
// several threads, so the table takes a lock.
#include "Rtl/Object.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace Rtl {
namespace {

struct TLiveEntry {
    uint64_t Serial;
    uint32_t Holds;
};

struct LiveTable {
    std::mutex Lock;
    std::unordered_map<const TObject*, TLiveEntry> Objects;
};

LiveTable& Table() noexcept
{
    static LiveTable* table = new LiveTable;   // never destroyed: objects may die during exit
    return *table;
}

std::atomic<uint64_t> NextSerial{1};

}  // namespace

TObject::TObject() : FSerial(NextSerial.fetch_add(1, std::memory_order_relaxed))
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    t.Objects[this] = {FSerial, 0};
}

TObject::~TObject()
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    t.Objects.erase(this);
}

bool TObject::IsAlive(const TObject* obj) noexcept
{
    if (!obj) return false;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    return t.Objects.count(obj) != 0;
}

bool TObject::IsAlive(const TObject* obj, uint64_t serial) noexcept
{
    if (!obj) return false;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    auto it = t.Objects.find(obj);
    return it != t.Objects.end() && it->second.Serial == serial;
}

size_t TObject::LiveCount() noexcept
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    return t.Objects.size();
}

bool TObject::Hold(const TObject* obj) noexcept
{
    if (!obj) return false;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    auto it = t.Objects.find(obj);
    if (it == t.Objects.end()) return false;
    ++it->second.Holds;
    return true;
}

void TObject::ReleaseHold(const TObject* obj, uint64_t serial) noexcept
{
    if (!obj) return;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    auto it = t.Objects.find(obj);
    if (it != t.Objects.end() && it->second.Serial == serial && it->second.Holds > 0) --it->second.Holds;
}

uint32_t TObject::HoldCount(const TObject* obj) noexcept
{
    if (!obj) return 0;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    auto it = t.Objects.find(obj);
    return it == t.Objects.end() ? 0 : it->second.Holds;
}

}  // namespace Rtl
