// The automation enumerator IEnumVARIANT, and an enumerator of ours over a
// fixed list of variants taken when it was made (a snapshot: later changes
// of the collection it came from do not reach it).
#pragma once
#include <cstdint>
#include <vector>

#include "Com/OleVariant.h"

namespace Com {

struct IEnumVARIANT : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{00020404-0000-0000-C000-000000000046}");
    // Up to Count variants into Items; S_FALSE when fewer were left. Fetched
    // (may be nullptr) receives how many were delivered.
    virtual Rtl::HRESULT Next(uint32_t Count, OleVariant* Items, uint32_t* Fetched) = 0;
    virtual Rtl::HRESULT Skip(uint32_t Count) = 0;
    virtual Rtl::HRESULT Reset() = 0;
    virtual Rtl::HRESULT Clone(Rtl::IPtr<IEnumVARIANT>& Enum) = 0;
};

Rtl::IPtr<IEnumVARIANT> NewEnumVariant(std::vector<OleVariant> Items);

}  // namespace Com
