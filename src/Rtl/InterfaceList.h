// TInterfaceList: a list of counted interface references with a lock of its
// own. The list takes a reference to every interface it stores and releases
// it when the item is deleted, overwritten or cut off, and when the list
// goes. Every operation holds the lock; Lock and Unlock let one thread hold
// it across several operations. The lock knows its owner and depth: Unlock
// by a thread that does not hold it raises EInvalidOperation, and a list
// freed while its thread still holds it releases that depth first. Index
// errors raise EListError.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Rtl/Interfaces.h"

namespace Rtl {

class TInterfaceList : public TInterfacedObject {
    RTL_CLASS_DEF(TInterfaceList, TInterfacedObject, u"System.Classes", TCtor<>)
public:
    TInterfaceList() = default;
    ~TInterfaceList() override;

    void Clear();
    void Delete(int32_t Index);
    void Exchange(int32_t Index1, int32_t Index2);
    // Grows the capacity when the list is full; answers the list itself.
    TInterfaceList* Expand();
    IPtr<IInterface> First();
    IPtr<IInterface> Last();
    // Items compare by pointer; nil finds an empty item.
    int32_t IndexOf(IInterface* Item);
    int32_t Add(IInterface* Item);
    void Insert(int32_t Index, IInterface* Item);
    // Answers the index the item had, or -1.
    int32_t Remove(IInterface* Item);
    void Lock();
    void Unlock();

    int32_t Capacity();
    void SetCapacity(int32_t Value);
    int32_t Count();
    // Grows with empty items or cuts off (and releases) the last ones.
    void SetCount(int32_t Value);
    IPtr<IInterface> Items(int32_t Index);
    void SetItems(int32_t Index, IInterface* Item);

    // The largest Count and Capacity.
    static constexpr int32_t MaxListSize = 1 << 22;

private:
    using TGuard = std::lock_guard<std::recursive_mutex>;
    void CheckIndex(int32_t Index) const;
    void Grow();

    std::recursive_mutex FMutex;
    std::atomic<std::thread::id> FOwner{};   // the thread in Lock, else none
    int32_t FDepth = 0;                      // its Lock calls not yet unlocked
    std::vector<IPtr<IInterface>> FList;
    int32_t FCapacity = 0;
};

}  // namespace Rtl
