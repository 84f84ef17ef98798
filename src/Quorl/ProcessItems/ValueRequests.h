// Requests the COM-facing commands share: a value asked for the interface a
// step needs (a value without it is reported like one that could not be
// had, "%s: error acquiring %s"), a typed value, and an interface stored in
// a script local.
#pragma once
#include <string_view>

#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

// The value of Provider as interface I; Name tells a failure.
template <class I>
IPtr<I> AskInterface(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    IPtr<Rtl::IInterface> value;
    Acquire(Provider, value, Item, Name);
    IPtr<I> intf = value.Query<I>();
    if (!intf) RaiseErrorAcquiring(Item, Name, value ? CodeEval::SCauseOtherInterface : CodeEval::SCauseNil);
    return intf;
}

// The value of Provider as T; Name tells a failure.
template <class T>
T AskValue(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    T value{};
    Acquire(Provider, value, Item, Name);
    return value;
}

// Nil leaves the local without a value.
inline void StoreInterface(Utils::PPResultCache Local, IPtr<Rtl::IInterface> Value)
{
    Utils::TResultCache& cache = **Local;
    Utils::ClearResultCache(cache);
    if (!Value) return;
    Utils::SetInterface(cache.RecValue, std::move(Value));
    cache.RecValueStatus = Utils::sOk;
}

}  // namespace Quorl::ProcessItems
