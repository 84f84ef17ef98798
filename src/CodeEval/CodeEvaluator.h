// The code evaluator: turns a parsed code element into its element
// services, from which the caller obtains a value provider or a process
// item. Constants become constant providers, identifiers are bound through
// the identifier provider with the services of their instance, parameters
// and assigned value, and operators become operator element services that
// bind an operator provider when they are asked for a value. Without an
// identifier provider, identifiers become proxies whose real services their
// owner sets later.
#pragma once
#include <vector>

#include "CodeEval/CodeParserRecords.h"
#include "CodeEval/OperatorClasses.h"

namespace CodeEval {

// The operands' services an operator element collects while its expression
// is walked: RightES is the operand of a unary operator and the right operand
// of a binary one.
struct TOperatorOperands {
    Rtl::IPtr<ICodeElementServices> LeftES;
    Rtl::IPtr<ICodeElementServices> RightES;
    void Attach(bool Left, Rtl::IPtr<ICodeElementServices> Operand) noexcept
    {
        (Left ? LeftES : RightES) = std::move(Operand);
    }
    void ReleaseOperands() noexcept
    {
        RightES = nullptr;
        LeftES = nullptr;
    }
};

// The refusals of an operator element, which name the element services.
#define CODEEVAL_DECLARE_OPERATOR_ES_REFUSALS                                                          \
    PPResultCache GetVariable() override;                                                              \
    Rtl::IPtr<IProcessItem> GetProcessItem(bool OptimizeParameters) override;                          \
    Rtl::IPtr<IValueProvider> GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override; \
    Rtl::IPtr<IValueProvider> GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;

// The services of not, unary + and unary -. Asked for a value, it binds the
// operand's provider and, when the operand's declared kind has a specialized
// entry, becomes that operator itself (its class is then the specialized
// operator's); otherwise it answers a separate generic operator. Once bound
// it drops the operand's services and answers itself again. Until then the
// operand record's in-place slot, which binding fills, holds the operand's
// services (one reference), so that a bound operator carries nothing more.
class TUnaryOperatorES : public TSpecializedUnaryOperator {
public:
    explicit TUnaryOperatorES(TOperatorType OperatorType) noexcept : TSpecializedUnaryOperator(OperatorType) {}
    ~TUnaryOperatorES() override { Release(); }
    // Left is never asked for: a unary operator has its operand on the right.
    void Attach(bool Left, Rtl::IPtr<ICodeElementServices> Operand) noexcept;
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    void Release() override;
    CODEEVAL_DECLARE_OPERATOR_ES_REFUSALS

private:
    ICodeElementServices* OperandES() const noexcept;
};

// The services of a binary operator, bound the same way over the left, then
// the right operand's provider; until then the two in-place slots hold the
// operands' services.
class TBinaryOperatorES : public TSpecializedBinaryOperator {
public:
    explicit TBinaryOperatorES(TOperatorType OperatorType) noexcept : TSpecializedBinaryOperator(OperatorType) {}
    ~TBinaryOperatorES() override { Release(); }
    void Attach(bool Left, Rtl::IPtr<ICodeElementServices> Operand) noexcept;
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    void Release() override;
    CODEEVAL_DECLARE_OPERATOR_ES_REFUSALS

private:
    ICodeElementServices* OperandES(bool Left) const noexcept;
};

// `x is T`: the right side, a type, builds the test over the left value.
class TIsOperatorES : public TBaseCodeElementServices, public TOperatorOperands {
    RTL_CLASS(TIsOperatorES, TBaseCodeElementServices)
public:
    explicit TIsOperatorES(TOperatorType) noexcept {}
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    void Release() override { ReleaseOperands(); }
};

// `x as T`: the right side, a type, builds the cast of the left value.
class TAsOperatorES : public TBaseCodeElementServices, public TOperatorOperands {
    RTL_CLASS(TAsOperatorES, TBaseCodeElementServices)
public:
    explicit TAsOperatorES(TOperatorType) noexcept {}
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    void Release() override { ReleaseOperands(); }
};

// The element-services class of an operator: its kind, how to make one and
// how it takes its operands' services (Left: the left operand of a binary
// operator; otherwise its right operand, or the operand of a unary one).
struct TOperatorESClass {
    TOperatorKind Kind;
    Rtl::IPtr<ICodeElementServices> (*Create)(TOperatorType OperatorType);
    void (*Attach)(ICodeElementServices& Operator, bool Left, Rtl::IPtr<ICodeElementServices> Operand);
};
// Nil for in, ^ and @, which cannot be evaluated.
const TOperatorESClass* OperatorESClass(TOperatorType OperatorType) noexcept;

// Stands for an identifier that is bound later: every service goes to Stub,
// and raises ECodeEvaluator "%s: stub was not set" while there is none.
class TCodeElementServicesProxy : public Rtl::TInterfacedObject, public ICodeElementServices {
    RTL_CLASS(TCodeElementServicesProxy, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ICodeElementServices)
public:
    Rtl::IPtr<IProcessItem> GetProcessItem(bool OptimizeParameters) override;
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    Rtl::IPtr<IValueProvider> GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;
    Rtl::IPtr<IValueProvider> GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;
    PPResultCache GetVariable() override;
    void Release() override { FStub = nullptr; }

    PConsolidatedIdentifierRecord Identifier() const noexcept { return FIdentifier; }
    void SetIdentifier(PConsolidatedIdentifierRecord Value) noexcept { FIdentifier = Value; }
    const Rtl::IPtr<ICodeElementServices>& Stub() const noexcept { return FStub; }
    void SetStub(const Rtl::IPtr<ICodeElementServices>& Value) { FStub = Value; }
    const TCodeElementServicesArray& ParameterServices() const noexcept { return FParameterServices; }
    void SetParameterServices(TCodeElementServicesArray Value) { FParameterServices = std::move(Value); }

private:
    ICodeElementServices& Target();

    PConsolidatedIdentifierRecord FIdentifier = nullptr;
    Rtl::IPtr<ICodeElementServices> FStub;
    TCodeElementServicesArray FParameterServices;
};

class TCodeEvaluator : public Rtl::TObject {
    RTL_CLASS(TCodeEvaluator, Rtl::TObject)
public:
    // The provider may be nil; it must outlive the evaluator's builds.
    explicit TCodeEvaluator(IIdentifierInfoProvider* IdentifierInfoProvider) noexcept
        : FIdentifierInfoProvider(IdentifierInfoProvider) {}
    ~TCodeEvaluator() override;
    TCodeEvaluator(const TCodeEvaluator&) = delete;
    TCodeEvaluator& operator=(const TCodeEvaluator&) = delete;

    // Drops the evaluator's reference of every proxy, in the order made.
    void Clear() noexcept;

    // True with OutPort set when services were built; False, OutPort left as
    // it was, for an element type the evaluator does not handle. Malformed
    // elements raise ECodeEvaluator.
    bool GetCodeElementServices(PCodeElement Element, TElementService RequestedService,
                                Rtl::IPtr<ICodeElementServices>& OutPort);

    const std::vector<TCodeElementServicesProxy*>& CodeElementServicesProxys() const noexcept
    {
        return FCodeElementServicesProxys;
    }

    // Operators plus nesting levels one build may hold; a deeper expression
    // raises ECodeEvaluator "Text nested too deeply to parse" rather than
    // exhausting the stack when it is bound, evaluated or freed.
    static constexpr int32_t MaxExpressionDepth = 4096;

private:
    bool Build(PCodeElement Element, TElementService RequestedService, Rtl::IPtr<ICodeElementServices>& OutPort);
    Rtl::IPtr<ICodeElementServices> GetExpressionServices(PCodeElement Element);
    Rtl::IPtr<ICodeElementServices> GetArrayServices(PCodeElement Element);
    Rtl::IPtr<ICodeElementServices> GetDesignatorServices(PCodeElement Element);
    bool GetAssignmentServices(PCodeElement Element, Rtl::IPtr<ICodeElementServices>& OutPort);
    Rtl::IPtr<ICodeElementServices> BindIdentifier(TIdentifierInfoHandle Handle, TElementService Service,
                                                   PCodeElement Instance, PCodeElement Parameters, PCodeElement Value);
    void CountDepth();

    std::vector<TCodeElementServicesProxy*> FCodeElementServicesProxys;   // one reference each
    IIdentifierInfoProvider* FIdentifierInfoProvider;
    int32_t FBuildDepth = 0;   // nesting of the build under way
    int32_t FDepthCount = 0;   // operators and levels of the build under way
};

}  // namespace CodeEval
