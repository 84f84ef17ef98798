// The snapshot enumerator: the items and a position; clones share the items.
#include "Com/EnumVariant.h"

#include <memory>

namespace Com {

namespace {

// Walks a shared, read-only vector of variants with a position of its own, so a clone starts where
// the original stands and then moves independently. Next and Skip keep the position between 0 and
// the item count, and Reset returns it to 0.
class TEnumVariant : public Rtl::TInterfacedObject, public IEnumVARIANT {
    RTL_CLASS(TEnumVariant, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IEnumVARIANT)
public:
    TEnumVariant(std::shared_ptr<const std::vector<OleVariant>> Items, size_t Position)
        : FItems(std::move(Items)), FPosition(Position)
    {
    }

    Rtl::HRESULT Next(uint32_t Count, OleVariant* Items, uint32_t* Fetched) override
    {
        // A null Items is accepted when Count is 0, since nothing is written then.
        if (Count && !Items) return E_POINTER;
        uint32_t n = 0;
        for (; n < Count && FPosition < FItems->size(); ++n) Items[n] = (*FItems)[FPosition++];
        if (Fetched) *Fetched = n;
        return n == Count ? S_OK : S_FALSE;
    }
    Rtl::HRESULT Skip(uint32_t Count) override
    {
        // The position never exceeds the size, so this cannot wrap. With 2 items left, Skip(5)
        // stops at the end and answers S_FALSE.
        const size_t left = FItems->size() - FPosition;
        FPosition += Count < left ? Count : left;
        return Count <= left ? S_OK : S_FALSE;
    }
    Rtl::HRESULT Reset() override
    {
        FPosition = 0;
        return S_OK;
    }
    Rtl::HRESULT Clone(Rtl::IPtr<IEnumVARIANT>& Enum) override
    {
        Enum = Rtl::IPtr<IEnumVARIANT>(new TEnumVariant(FItems, FPosition));
        return S_OK;
    }

private:
    std::shared_ptr<const std::vector<OleVariant>> FItems;
    size_t FPosition;
};

}  // namespace

Rtl::IPtr<IEnumVARIANT> NewEnumVariant(std::vector<OleVariant> Items)
{
    return Rtl::IPtr<IEnumVARIANT>(
        new TEnumVariant(std::make_shared<const std::vector<OleVariant>>(std::move(Items)), 0));
}

}  // namespace Com
