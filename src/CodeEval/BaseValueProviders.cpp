// The refusals of the element-services base, the typed requests of the
// provider base and constant folding.
#include "CodeEval/BaseValueProviders.h"

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/RequestFailures.h"

namespace CodeEval {

using namespace Utils;

PPResultCache TBaseCodeElementServices::GetVariable() { RaiseFor<EInvalidOperation>(*this, SIsNotALocal); }

Rtl::IPtr<IValueProvider> TBaseCodeElementServices::GetValueProvider(bool, TBoxedValueKind)
{
    RaiseFor<EInvalidOperation>(*this, SDoesNotProvideAValue);
}

Rtl::IPtr<IProcessItem> TBaseCodeElementServices::GetProcessItem(bool) { RaiseFor<EInvalidOperation>(*this, SCannotBeExecuted); }

Rtl::IPtr<IValueProvider> TBaseCodeElementServices::GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>&)
{
    RaiseFor<EInvalidOperation>(*this, SCannotBeIsType);
}

Rtl::IPtr<IValueProvider> TBaseCodeElementServices::GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>&)
{
    RaiseFor<EInvalidOperation>(*this, SCannotBeAsType);
}

Rtl::IPtr<IValueProvider> TBaseValueProvider::GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType)
{
    Rtl::IPtr<IValueProvider> result = AsValueProvider();
    if (OptimizeParameters && result->IsConstant()) result = EvaluateToConstant(result, RequestedVType);
    return result;
}

Rtl::IPtr<IValueProvider> TBaseValueProvider::EvaluateToConstant(const Rtl::IPtr<IValueProvider>& Provider,
                                                                 TBoxedValueKind RequestedVType) noexcept
{
    try {
        TBoxedValueGuard value;
        const uint64_t noted = StatusReasonsNoted();
        const TProviderResult s = Provider->GetValue(value.Value);
        // A binding made the failure of an exception: the run names it.
        if (s != sOk && StatusReasonsNoted() != noted) return Provider;
        Rtl::IPtr<ICodeElementServices> constant =
            s == sOk ? CreateConstantValueProvider(value.Value)
                     : Rtl::IPtr<ICodeElementServices>(new TBoxedValueConstValueProvider(value.Value, s));
        return constant->GetValueProvider(true, RequestedVType);
    } catch (...) {
        // Left unfolded: the failure shows when the expression is evaluated.
        return Provider;
    }
}

Rtl::UnicodeString TBaseValueProvider::GetValueText()
{
    TBoxedValueGuard value;
    if (GetValue(value.Value) == sOk) return BoxedValueToText(value.Value);
    return ClassName();
}

TProviderResult TBaseValueProvider::GetValue(TBoxedValue&) { RaiseFor<ENotImplemented>(*this, STypedMethodNotImplemented); }

namespace {
// A typed request from the provider's own boxed answer, which is ours to consume.
template <class T>
TProviderResult FromOwnBoxed(IValueProvider& Self, T& Value)
{
    TBoxedValueGuard boxed;
    const TProviderResult s = Self.GetValue(boxed.Value);
    return detail::ConvertDelivered(s, boxed.Value, Value, true);
}
// The shared text through the string request, which a descendant may
// serve without a boxed request of its own.
TProviderResult FromOwnBoxed(IValueProvider& Self, TSharedUnicodeString& Value)
{
    Rtl::UnicodeString s;
    const TProviderResult r = Self.GetValue(s);
    if (IsValueDelivered(r)) Value = TSharedUnicodeString(std::move(s));
    return r;
}
}  // namespace

#define CODEEVAL_DEFINE_REQUEST(T) \
    TProviderResult TBaseValueProvider::GetValue(T& Value) { return FromOwnBoxed(*this, Value); }
CODEEVAL_TYPED_REQUESTS(CODEEVAL_DEFINE_REQUEST)
#undef CODEEVAL_DEFINE_REQUEST

TProviderResult TBaseValueProvider::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    detail::TInstanceClassRequest request{Value, AllowInstanceClass};
    return FromOwnBoxed(*this, request);
}

}  // namespace CodeEval
