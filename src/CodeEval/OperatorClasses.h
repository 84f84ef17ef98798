// The value providers that compute an operator of an expression from the
// providers of its operands, through the operator's tables. A generic
// operator reads its operands boxed and finds the table entry anew at every
// evaluation, from the kinds the operands actually deliver; a specialized
// one is bound once to the entry of the kinds its operands declare and calls
// that entry's direct-operand function, which reads an operand that is a
// script variable or a number constant without calling its provider.
// CreateUnaryOperator and CreateBinaryOperator choose between the two.
#pragma once
#include <span>

#include "CodeEval/CodeParserTypes.h"
#include "CodeEval/OperatorFunctions.h"
#include "CodeEval/ValueProviderClasses.h"

namespace CodeEval {

// The typed requests an operator serves from its table records; AnsiChar,
// Char and the class request with AllowInstanceClass come from the boxed value.
#define CODEEVAL_OPERATOR_REQUESTS(X)                                                                   \
    X(bool, bxBoolean) X(Utils::TTypedPointer, bxPointer) X(uint32_t, bxUInt32) X(uint64_t, bxUInt64)   \
    X(int32_t, bxInt32) X(int64_t, bxInt64) X(Rtl::Currency, bxCurrency) X(double, bxExtended)          \
    X(Rtl::AnsiString, bxAnsiString) X(Rtl::UnicodeString, bxUnicodeString) X(Rtl::TObject*, bxObject)  \
    X(Rtl::TClass, bxClass) X(Rtl::IPtr<Rtl::IInterface>, bxInterface)
#define CODEEVAL_OPERATOR_REQUEST_OVERRIDE(T, K) TProviderResult GetValue(T& Value) override;
#define CODEEVAL_DECLARE_OPERATOR_REQUESTS CODEEVAL_OPERATOR_REQUESTS(CODEEVAL_OPERATOR_REQUEST_OVERRIDE)

class TGenericUnaryOperator : public TUnaryOperator {
    RTL_CLASS(TGenericUnaryOperator, TUnaryOperator)
public:
    TGenericUnaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Operand,
                          const TUnaryOperatorTables& Tables, TBoxedValueKind ResultVType) noexcept;

    TBoxedValueKind GetVType() override { return FResultVType; }
    using TUnaryOperator::GetValue;
    // A failing operand, a refused kind or a missing function answer
    // eInvalidOperation; the output is written only on success.
    TProviderResult GetValue(TBoxedValue& Value) override;
    CODEEVAL_DECLARE_OPERATOR_REQUESTS

protected:
    // Without an operand: a descendant binds it before the object serves.
    explicit TGenericUnaryOperator(TOperatorType OperatorType) noexcept;

    const TUnaryOperatorTables* FTables;   // the operator's constant tables

private:
    template <TBoxedValueKind K>
    TProviderResult GetTyped(TKindType<K>& Value);
};

class TSpecializedUnaryOperator : public TGenericUnaryOperator {
    RTL_CLASS(TSpecializedUnaryOperator, TGenericUnaryOperator)
public:
    TSpecializedUnaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Operand,
                              const TUnaryOperatorTables& Tables, TBoxedValueKind ResultVType,
                              const TUnaryDirectOperandFunctions* OperandFunctions) noexcept;

    using TGenericUnaryOperator::GetValue;
    // One call of the bound entry's function over the operand record, which
    // reads the operand in place where it can; an empty slot answers
    // eInvalidOperation.
    CODEEVAL_DECLARE_OPERATOR_REQUESTS
    const TUnaryOperands& Operands() const noexcept { return FOperands; }

protected:
    // Unbound until Bind succeeds.
    explicit TSpecializedUnaryOperator(TOperatorType OperatorType) noexcept;
    // Binds Operand when its declared kind has an entry in Tables; False,
    // nothing bound, when the operator must be generic.
    bool Bind(const Rtl::IPtr<IValueProvider>& Operand, const TUnaryOperatorTables& Tables);
};

class TGenericBinaryOperator : public TBinaryOperator {
    RTL_CLASS(TGenericBinaryOperator, TBinaryOperator)
public:
    TGenericBinaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Left,
                           const Rtl::IPtr<IValueProvider>& Right, const TBinaryOperatorTables& Tables,
                           TBoxedValueKind ResultVType) noexcept;

    // Boolean for the comparisons, in and is; otherwise the bound result kind.
    TBoxedValueKind GetVType() override;
    using TBinaryOperator::GetValue;
    // Reads the left operand, then (when it delivered) the right one.
    TProviderResult GetValue(TBoxedValue& Value) override;
    CODEEVAL_DECLARE_OPERATOR_REQUESTS
    // Whether the operator's table has an entry for the two kinds.
    bool Takes(TBoxedValueKind Left, TBoxedValueKind Right) const noexcept;

protected:
    // Without operands: a descendant binds them before the object serves.
    explicit TGenericBinaryOperator(TOperatorType OperatorType) noexcept;

    const TBinaryOperatorTables* FTables;   // the operator's constant tables

private:
    template <TBoxedValueKind K>
    TProviderResult GetTyped(TKindType<K>& Value);
};

class TSpecializedBinaryOperator : public TGenericBinaryOperator {
    RTL_CLASS(TSpecializedBinaryOperator, TGenericBinaryOperator)
public:
    TSpecializedBinaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Left,
                               const Rtl::IPtr<IValueProvider>& Right, const TBinaryOperatorTables& Tables,
                               TBoxedValueKind ResultVType,
                               const TBinaryDirectOperandFunctions* OperandFunctions) noexcept;

    using TGenericBinaryOperator::GetValue;
    CODEEVAL_DECLARE_OPERATOR_REQUESTS
    const TBinaryOperands& Operands() const noexcept { return FOperands; }

protected:
    // Unbound until Bind succeeds.
    explicit TSpecializedBinaryOperator(TOperatorType OperatorType) noexcept;
    // Binds Left and Right when their declared kinds have an entry in Tables;
    // False, nothing bound, when the operator must be generic.
    bool Bind(const Rtl::IPtr<IValueProvider>& Left, const Rtl::IPtr<IValueProvider>& Right,
              const TBinaryOperatorTables& Tables);
};

// The operator object for declared operand kinds: generic when an operand
// declares bxVariant or a kind outside the tables, or when the table refuses
// the kinds; specialized otherwise. GenericResultVType is what a generic
// object declares (bxVariant, bxBoolean for comparisons and is, bxExtended for /).
// The object keeps the address of Tables, which must outlive it (the
// getters' tables live as long as the program).
Rtl::IPtr<TGenericUnaryOperator> CreateUnaryOperator(TOperatorType OperatorType, const TUnaryOperatorTables& Tables,
                                                     const Rtl::IPtr<IValueProvider>& Operand,
                                                     TBoxedValueKind GenericResultVType = Utils::bxVariant);
Rtl::IPtr<TGenericBinaryOperator> CreateBinaryOperator(TOperatorType OperatorType, const TBinaryOperatorTables& Tables,
                                                       const Rtl::IPtr<IValueProvider>& Left,
                                                       const Rtl::IPtr<IValueProvider>& Right,
                                                       TBoxedValueKind GenericResultVType = Utils::bxVariant);

}  // namespace CodeEval
