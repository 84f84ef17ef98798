// Names put off until they are used: a unit's names registered into the
// register the first time they may be needed, once, under the register's lock.
#include "IdentReg/IdentifierRegister.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "IdentReg/IdentifierRegisterInternals.h"
#include "Rtl/Exceptions.h"

namespace IdentReg {

using namespace RegisterInternals;
using Rtl::UnicodeStringView;

void TIdentifierRegister::TAllocaters::Run(size_t I)
{
    TDeferred& d = Deferred[I];
    d.State = TDeferredState::dsRunning;
    const bool registering = std::exchange(RegisteringDeferred, true);
    try {
        // A copy: the list may grow meanwhile.
        const TDeferredNames names = d.Names;
        TIdentifierRegister& target = *d.Register;
        names.Register(target, d.Qualifier, names);
    } catch (...) {
        RegisteringDeferred = registering;
        Deferred[I].State = TDeferredState::dsFailed;
        throw;
    }
    RegisteringDeferred = registering;
    TDeferred& done = Deferred[I];
    done.State = TDeferredState::dsDone;
    std::vector<uint32_t>().swap(done.Hashes);
    if (!done.Qualifier) done.Register->FDeferredGlobals.fetch_sub(1, std::memory_order_release);
}

void TIdentifierRegister::RegisterDeferredNames(PRegistrationBaseRecord Qualifier) const
{
    if (!Qualifier || !(MembersState(Qualifier) & (mbDeferred | mbRegistering | mbFailed))) return;
    std::lock_guard lock(FAllocaters->Lock);
    std::atomic_ref members(Qualifier->RecMembers);
    const uint8_t state = members.load(std::memory_order_relaxed);
    // A registration that failed half-way leaves names missing: none is answered as absent.
    if (state & mbFailed) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    // Done, or under way on this very thread (the lock is recursive).
    if (!(state & mbDeferred)) return;
    members.store(static_cast<uint8_t>((state & ~mbDeferred) | mbRegistering), std::memory_order_relaxed);
    TAllocaters& a = *FAllocaters;
    try {
        // By index: the list may grow meanwhile.
        for (size_t i = 0; i < a.Deferred.size(); ++i)
            if (a.Deferred[i].Qualifier == Qualifier && a.Deferred[i].State == TAllocaters::TDeferredState::dsPending)
                a.Run(i);
    } catch (...) {
        members.store(mbRegistered | mbFailed, std::memory_order_release);
        throw;
    }
    members.fetch_and(static_cast<uint8_t>(~mbRegistering), std::memory_order_release);
}

bool TIdentifierRegister::RegisterDeferredNames(uint32_t Hash) const
{
    TAllocaters& a = *FAllocaters;
    if (FDeferredGlobals.load(std::memory_order_acquire) == 0 || !a.MayBeDeferred(Hash)) return false;
    std::lock_guard lock(a.Lock);
    for (size_t i = 0; i < a.Deferred.size(); ++i) {
        const TAllocaters::TDeferred& d = a.Deferred[i];
        if (d.Register != this || d.Qualifier || !std::binary_search(d.Hashes.begin(), d.Hashes.end(), Hash)) continue;
        if (d.State == TAllocaters::TDeferredState::dsFailed) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
        if (d.State == TAllocaters::TDeferredState::dsPending) a.Run(i);
    }
    return true;
}

bool TIdentifierRegister::DeferNames(PRegistrationBaseRecord Qualifier, const TDeferredNames& Names)
{
    std::lock_guard lock(FAllocaters->Lock);
    const uint8_t state = MembersState(Qualifier);
    if (state & (mbDeferred | mbRegistering | mbFailed)) {
        // Names of two units under one qualifier register together, in order.
        RegisterDeferredNames(Qualifier);
        return false;
    }
    if (state & mbRegistered) return false;
    FAllocaters->Deferred.push_back({this, Qualifier, Names, {}, TAllocaters::TDeferredState::dsPending});
    std::atomic_ref(Qualifier->RecMembers).fetch_or(mbDeferred, std::memory_order_release);
    return true;
}

bool TIdentifierRegister::DeferNames(const TDeferredNames& Names, std::span<const UnicodeStringView> Identifiers)
{
    std::lock_guard lock(FAllocaters->Lock);
    std::vector<uint32_t> hashes;
    hashes.reserve(Identifiers.size());
    for (const UnicodeStringView id : Identifiers) {
        const uint32_t hash = IdentifierHash(id);
        // A name registered, or put off by another unit (registered now): the caller's register in order.
        if (FindLink(nullptr, id, hash)) return false;
        hashes.push_back(hash);
    }
    std::sort(hashes.begin(), hashes.end());
    for (const uint32_t hash : hashes)
        FAllocaters->DeferredHashBits[hash >> 6 & 255].fetch_or(uint64_t(1) << (hash & 63), std::memory_order_relaxed);
    FAllocaters->Deferred.push_back({this, nullptr, Names, std::move(hashes), TAllocaters::TDeferredState::dsPending});
    FDeferredGlobals.fetch_add(1, std::memory_order_release);
    return true;
}

void TIdentifierRegister::RegisterDeferredNames()
{
    std::lock_guard lock(FAllocaters->Lock);
    TAllocaters& a = *FAllocaters;
    for (size_t i = 0; i < a.Deferred.size(); ++i) {
        if (a.Deferred[i].Register != this || a.Deferred[i].State != TAllocaters::TDeferredState::dsPending) continue;
        if (PRegistrationBaseRecord q = a.Deferred[i].Qualifier)
            RegisterDeferredNames(q);
        else
            a.Run(i);
    }
}

}  // namespace IdentReg
