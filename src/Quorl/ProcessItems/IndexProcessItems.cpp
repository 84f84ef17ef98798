// Run steps of the index commands.
#include "Quorl/ProcessItems/IndexProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Utils;

namespace {

// The live mapping index Provider yields; anything else, nil and a freed
// object included, is the acquiring error naming "Index".
TAbstractBoxedValueMappingHashIndex& AcquireIndex(IValueProvider& Provider, const Rtl::TObject& Item)
{
    // The cast needs no test of its own, because AcquireObject is given the same class and raises
    // for an object that does not fit.
    return static_cast<TAbstractBoxedValueMappingHashIndex&>(
        AcquireObject(Provider, TAbstractBoxedValueMappingHashIndex::StaticClass(), Item, u"Index"));
}

// Called with the index's answer, so the index has done its work even when Local is null and
// nothing is reported. The status is set last, once the Boolean is in place.
void StoreFound(PPResultCache Local, bool Found) noexcept
{
    if (!Local) return;
    TResultCache& cache = **Local;
    ClearResultCache(cache);
    SetBoolean(cache.RecValue, Found);
    cache.RecValueStatus = sOk;
}

}  // namespace

TIndexMapValueProcessItem::TIndexMapValueProcessItem(TMappingOptions AFlags, const IPtr<IValueProvider>& AIndexExpressionProvider,
                                                     const IPtr<IValueProvider>& AKeyVP, const IPtr<IValueProvider>& AValueVP,
                                                     PPResultCache AFoundResultCache, PPResultCache APrevValueResultCache)
    : FFlags(AFlags), FIndexExpressionProvider(AIndexExpressionProvider), FKeyVP(AKeyVP), FValueVP(AValueVP),
      FFoundResultCache(AFoundResultCache), FPrevValueResultCache(APrevValueResultCache)
{
    if (FFlags.Contains(moDiscardOnExist)) FFlags.Include(moNoErrorOnExist);
}

void TIndexMapValueProcessItem::InternalExecute()
{
    TAbstractBoxedValueMappingHashIndex& index = AcquireIndex(*FIndexExpressionProvider, *this);
    // Emptied before the call, so a result of an earlier run cannot pass for this key's previous
    // value. If MapValue raises, StoreFound is not reached and Found keeps what it held.
    if (FPrevValueResultCache) ClearResultCache(**FPrevValueResultCache);
    StoreFound(FFoundResultCache, index.MapValue(*FKeyVP, *FValueVP, FPrevValueResultCache, FFlags));
}

void TIndexFindValueProcessItem::InternalExecute()
{
    TAbstractBoxedValueMappingHashIndex& index = AcquireIndex(*FIndexExpressionProvider, *this);
    // The value local goes to the index as it is, null included; unlike the previous value above,
    // it is not cleared first.
    StoreFound(FFoundRecCacheRecord, index.FindValue(*FKeyVP, FValueResultCache, FFlags));
}

}  // namespace Quorl::ProcessItems
