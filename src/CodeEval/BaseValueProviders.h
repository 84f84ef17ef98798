// The two bases of every object a compiled expression consists of.
// TBaseCodeElementServices answers every element service by refusing it.
// TBaseValueProvider adds IValueProvider: a provider produces its value one
// way (usually boxed) and the base serves every typed request from it through
// the conversion table; bound with optimisation, a constant provider is
// evaluated once and replaced by a constant (folding).
#pragma once
#include "CodeEval/ExpressionInterfaces.h"
#include "CodeEval/ProviderConversion.h"

namespace CodeEval {

using Utils::TBoxedValue;

class TBaseCodeElementServices : public Rtl::TInterfacedObject, public ICodeElementServices {
    RTL_CLASS(TBaseCodeElementServices, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ICodeElementServices)
public:
    PPResultCache GetVariable() override;
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    Rtl::IPtr<IProcessItem> GetProcessItem(bool OptimizeParameters) override;
    Rtl::IPtr<IValueProvider> GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;
    Rtl::IPtr<IValueProvider> GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;
    void Release() override {}
};

class TBaseValueProvider : public TBaseCodeElementServices, public IValueProvider {
    RTL_CLASS(TBaseValueProvider, TBaseCodeElementServices)
    RTL_INTERFACES(TBaseCodeElementServices, IValueProvider)
public:
    // Itself, folded into a constant when optimising and constant.
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    bool IsConstant() override { return false; }
    bool QueryFalse() override { return false; }
    // The display text of the value, or the class name when there is none.
    virtual Rtl::UnicodeString GetValueText();
    TBoxedValueKind GetVType() override { return Utils::bxVariant; }

    // Raises ENotImplemented: a descendant supplies it or its typed requests.
    TProviderResult GetValue(TBoxedValue& Value) override;
    // Each converts the answer of the boxed request.
    CODEEVAL_DECLARE_TYPED_REQUESTS
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;

    Rtl::IPtr<IValueProvider> AsValueProvider() noexcept { return Rtl::IPtr<IValueProvider>(this); }

    // Evaluates Provider once and answers a constant with its value, or one
    // that answers its failing status; Provider itself when the evaluation raises.
    static Rtl::IPtr<IValueProvider> EvaluateToConstant(const Rtl::IPtr<IValueProvider>& Provider,
                                                        TBoxedValueKind RequestedVType) noexcept;
};

// A constant of the value's kind, filled with a copy of it.
Rtl::IPtr<ICodeElementServices> CreateConstantValueProvider(const TBoxedValue& Value);

}  // namespace CodeEval
