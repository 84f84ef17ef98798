// The index commands at run time: Index.MapValue enters a key with its value
// into a mapping index, Index.FindValue looks a key up. The index comes from
// an expression each time and must be a live mapping index; the key and the
// value stay providers, which the index asks for its own kinds.
#pragma once
#include "Quorl/BaseProcessItems.h"
#include "Utils/VarRecIndexes.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::PPResultCache;

class TIndexMapValueProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TIndexMapValueProcessItem, TBaseConditionalProcessItem)
public:
    // Found and PrevValue may be nullptr; moDiscardOnExist brings
    // moNoErrorOnExist with it.
    TIndexMapValueProcessItem(Utils::TMappingOptions AFlags, const IPtr<IValueProvider>& AIndexExpressionProvider,
                              const IPtr<IValueProvider>& AKeyVP, const IPtr<IValueProvider>& AValueVP,
                              PPResultCache AFoundResultCache, PPResultCache APrevValueResultCache);

protected:
    void InternalExecute() override;

private:
    Utils::TMappingOptions FFlags;
    IPtr<IValueProvider> FIndexExpressionProvider, FKeyVP, FValueVP;
    PPResultCache FFoundResultCache, FPrevValueResultCache;
};

class TIndexFindValueProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TIndexFindValueProcessItem, TBaseConditionalProcessItem)
public:
    // Found and Value may be nullptr.
    TIndexFindValueProcessItem(Utils::TFindOptions AFlags, const IPtr<IValueProvider>& AIndexExpressionProvider,
                               const IPtr<IValueProvider>& AKeyVP, PPResultCache AFoundRecCacheRecord,
                               PPResultCache AValueResultCache)
        : FFlags(AFlags), FIndexExpressionProvider(AIndexExpressionProvider), FKeyVP(AKeyVP),
          FFoundRecCacheRecord(AFoundRecCacheRecord), FValueResultCache(AValueResultCache)
    {
    }

protected:
    void InternalExecute() override;

private:
    Utils::TFindOptions FFlags;
    IPtr<IValueProvider> FIndexExpressionProvider, FKeyVP;
    PPResultCache FFoundRecCacheRecord, FValueResultCache;
};

}  // namespace Quorl::ProcessItems
