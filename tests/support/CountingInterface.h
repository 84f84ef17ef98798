// An interface that counts the references taken and released on it and is
// never freed by them: the test owns it and reads the counts.
#pragma once
#include "Rtl/Interfaces.h"

namespace TestSupport {

class TCountingInterface final : public Rtl::IInterface {
public:
    int32_t Refs = 0;   // references held now
    int AddRefs = 0, Releases = 0;

    Rtl::HRESULT QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept override
    {
        if (iid != Rtl::IInterface::IID) {
            *obj = nullptr;
            return Rtl::E_NOINTERFACE;
        }
        *obj = static_cast<Rtl::IInterface*>(this);
        _AddRef();
        return Rtl::S_OK;
    }
    int32_t _AddRef() noexcept override
    {
        ++AddRefs;
        return ++Refs;
    }
    int32_t _Release() noexcept override
    {
        ++Releases;
        return --Refs;
    }
};

}  // namespace TestSupport
