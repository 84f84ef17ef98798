// Live-object table: every TObject registers itself at birth and leaves at
// death. Objects are made on several threads, so the table takes a lock.
#include "Rtl/Object.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace Rtl {
namespace {

struct LiveTable {
    std::mutex Lock;
    std::unordered_map<const TObject*, uint64_t> Objects;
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
    t.Objects[this] = FSerial;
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
    return it != t.Objects.end() && it->second == serial;
}

size_t TObject::LiveCount() noexcept
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    return t.Objects.size();
}

}  // namespace Rtl
