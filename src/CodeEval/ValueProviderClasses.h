// The node kinds of a compiled expression that are not functions: the
// assignment to a script variable with its fourteen typed steps, the array
// constructor, the providers behind is and as on classes and interfaces, the
// Boolean, object and interface provider bases, and the operator bases.
#pragma once
#include <vector>

#include "CodeEval/BaseValueProviders.h"
#include "CodeEval/OperatorFunctions.h"
#include "CodeEval/PlaceTypes.h"

namespace CodeEval {

using Utils::TProviderResults;

// The services of an assignment of a value to a variable.
class TVariableAssignmentProcessItemObject : public TBaseCodeElementServices {
    RTL_CLASS(TVariableAssignmentProcessItemObject, TBaseCodeElementServices)
public:
    class TBaseAssignment;
    template <class T> class TTypedAssignment;
    class TVarTypeAssignment;
    class TBooleanAssignment;
    class TUInt32Assignment;
    class TUInt64Assignment;
    class TInt32Assignment;
    class TInt64Assignment;
    class TCurrencyAssignment;
    class TExtendedAssignment;
    class TAnsiCharAssignment;
    class TWideCharAssignment;
    class TAnsiStringAssignment;
    class TUnicodeStringAssignment;
    class TObjectAssignment;
    class TInterfaceAssignment;

    TVariableAssignmentProcessItemObject(PPResultCache Variable, const Rtl::IPtr<ICodeElementServices>& ValueES,
                                         TBoxedValueKind VType, TProviderResults AllowedStatusses);
    // A variable whose type says more than its kind (an enumeration, a class).
    TVariableAssignmentProcessItemObject(PPResultCache Variable, const Rtl::IPtr<ICodeElementServices>& ValueES,
                                         const TPlaceType& Type, TProviderResults AllowedStatusses);

    // The step that stores the value in the variable as its declared kind.
    Rtl::IPtr<IProcessItem> GetProcessItem(bool OptimizeParameters) override;
    void Release() override;

private:
    Rtl::IPtr<ICodeElementServices> FValueES;
    PPResultCache FVariable;
    TBoxedValueKind FVType;
    TProviderResults FAllowedStatusses;
    TPlaceType FType;
};

// One assignment step: asks the source and stores the answer. A status the
// variable does not allow raises EInvalidAssignment and leaves it unchanged;
// so does a value its type refuses (PlaceRefusal), unless the variable
// allows eprConvertError, which it then holds.
class TVariableAssignmentProcessItemObject::TBaseAssignment : public Rtl::TInterfacedObject, public IProcessItem {
    RTL_CLASS(TBaseAssignment, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessItem)
public:
    TBaseAssignment(PPResultCache Variable, const Rtl::IPtr<IValueProvider>& Value, TProviderResults AllowedStatusses,
                    const TPlaceType& Type = {})
        : FAllowedStatusses(AllowedStatusses), FVariable(Variable), FValue(Value), FType(Type) {}

protected:
    // Stores S and, when S delivers, NewValue (owned: moved into the variable);
    // Needed: the kind the step asked for, which a refusal names.
    void Assign(TProviderResult S, TBoxedValue& NewValue, TBoxedValueKind Needed);
    bool Allowed(TProviderResult S) const noexcept;
    // The refusal, with the cause of S on a further line.
    [[noreturn]] void RaiseNotAllowed(TProviderResult S, TBoxedValueKind Needed) const;
    // A delivered value the variable's type refuses for Cause: the variable
    // holds eprConvertError where it allows it, else the refusal is raised.
    void Refuse(const Rtl::UnicodeString& Cause);
    // The value taken as every typed place takes one (TakeValue): an
    // enumeration's, which names the range a value lies outside.
    void AssignTaken();

    TProviderResults FAllowedStatusses;
    PPResultCache FVariable;
    Rtl::IPtr<IValueProvider> FValue;
    TPlaceType FType;
};

// A step that asks the typed request of T. A number or Boolean step whose
// source is a specialized operator (`n := n + i mod 7`) asks through the
// operator's functions, which read its operands in place: the same answer
// without the virtual request. An Integer or Int64 step whose operator
// computes in one of the integer computations of FusedAssignments.h runs
// that computation inline (the fused step), and so does a nested operator
// that is its right operand and computes in one of them. A string step
// whose source joins texts to the variable's own (`s := s + a + b`, each +
// the string concatenation) appends them to the variable's text in place
// when no other value shares it, so that a text built a line at a time
// costs in proportion to its length (the appending step).
template <class T>
class TVariableAssignmentProcessItemObject::TTypedAssignment : public TBaseAssignment {
public:
    TTypedAssignment(PPResultCache Variable, const Rtl::IPtr<IValueProvider>& Value, TProviderResults AllowedStatusses,
                     const TPlaceType& Type = {});
    void Execute() override;
    // Whether it appends to the variable's own text.
    bool IsAppending() const noexcept
    {
        if constexpr (Text) return !FAppended.empty();
        else return false;
    }
    // Whether it runs its operator's computation inline.
    bool IsFused() const noexcept
    {
        if constexpr (Number) return FFused != 0;
        else return false;
    }
    // Whether its operator's right operand, a nested operator, runs inline too.
    bool IsNestedFused() const noexcept
    {
        if constexpr (Number) return FNested != 0;
        else return false;
    }

private:
    // Numbers and Booleans: stored in place once the status is allowed.
    static constexpr bool Number =
        (std::is_arithmetic_v<T> && !std::is_same_v<T, Rtl::AnsiChar> && !std::is_same_v<T, Rtl::Char>) ||
        std::is_same_v<T, Rtl::Currency>;
    struct TNone {};
    // The operator's operand record it asks through (see TDirectOperand).
    [[no_unique_address]] std::conditional_t<Number, TDirectOperand, TNone> FOperands{};
    // The fused computation it runs inline (from 1); 0 for none.
    [[no_unique_address]] std::conditional_t<Number, uint8_t, TNone> FFused{};
    // The fused computation its operator's right operand runs inline (from 1); 0 for none.
    [[no_unique_address]] std::conditional_t<Number, uint8_t, TNone> FNested{};
    // Strings: the texts joined to the variable's own, in the order they are read.
    static constexpr bool Text = std::is_same_v<T, Rtl::UnicodeString>;
    [[no_unique_address]] std::conditional_t<Text, std::vector<TOperandRef>, TNone> FAppended{};

    [[gnu::always_inline]] TProviderResult Ask(T& Value);
    // The appending step; false, with nothing read, when the variable holds no text.
    bool Append();
};

#define CODEEVAL_ASSIGNMENT_CLASS(Name, T)                                                       \
    class TVariableAssignmentProcessItemObject::Name final : public TTypedAssignment<T> {        \
        RTL_CLASS(Name, TBaseAssignment)                                                          \
    public:                                                                                       \
        using TTypedAssignment<T>::TTypedAssignment;                                              \
    };
// step class                                 request       stored as
CODEEVAL_ASSIGNMENT_CLASS(TVarTypeAssignment, TBoxedValue)   // as delivered
CODEEVAL_ASSIGNMENT_CLASS(TBooleanAssignment, bool)          // bxBoolean
CODEEVAL_ASSIGNMENT_CLASS(TUInt32Assignment, uint32_t)       // bxUInt32
CODEEVAL_ASSIGNMENT_CLASS(TUInt64Assignment, uint64_t)       // bxUInt64
CODEEVAL_ASSIGNMENT_CLASS(TInt32Assignment, int32_t)         // bxInt32
CODEEVAL_ASSIGNMENT_CLASS(TInt64Assignment, int64_t)         // bxInt64
CODEEVAL_ASSIGNMENT_CLASS(TCurrencyAssignment, Rtl::Currency)    // bxCurrency
CODEEVAL_ASSIGNMENT_CLASS(TExtendedAssignment, double)           // bxExtended
CODEEVAL_ASSIGNMENT_CLASS(TAnsiCharAssignment, Rtl::AnsiChar)    // a one-character bxAnsiString
CODEEVAL_ASSIGNMENT_CLASS(TWideCharAssignment, Rtl::Char)        // a one-character bxUnicodeString
CODEEVAL_ASSIGNMENT_CLASS(TAnsiStringAssignment, Rtl::AnsiString)        // bxAnsiString
CODEEVAL_ASSIGNMENT_CLASS(TUnicodeStringAssignment, Rtl::UnicodeString)  // bxUnicodeString
CODEEVAL_ASSIGNMENT_CLASS(TObjectAssignment, Rtl::TObject*)              // bxObject
CODEEVAL_ASSIGNMENT_CLASS(TInterfaceAssignment, Rtl::IPtr<Rtl::IInterface>)  // bxInterface
#undef CODEEVAL_ASSIGNMENT_CLASS

// The array constructor: a bxArray of its elements' values.
class TArrayObj : public TBaseValueProvider {
    RTL_CLASS(TArrayObj, TBaseValueProvider)
public:
    void AddElements(const TCodeElementServicesArray& Elements);

    // Binds the elements on the first call.
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    void Release() override;
    TBoxedValueKind GetVType() override { return Utils::bxArray; }
    using TBaseValueProvider::GetValue;
    // An element without a value is bxNoValue; data loss in an element is the
    // array's status; an element's error is the array's answer (no array).
    TProviderResult GetValue(TBoxedValue& Value) override;

private:
    bool FElementsBound = false;
    TProviderInitArray FElements;
};

// Providers whose native kind is Boolean, object or interface: a descendant
// supplies the native request, the boxed one is built from it.
class TBooleanValueProvider : public TBaseValueProvider {
    RTL_CLASS(TBooleanValueProvider, TBaseValueProvider)
public:
    TBoxedValueKind GetVType() override { return Utils::bxBoolean; }
    using TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
    TProviderResult GetValue(bool& Value) override;
};

class TObjectValueProvider : public TBaseValueProvider {
    RTL_CLASS(TObjectValueProvider, TBaseValueProvider)
public:
    TBoxedValueKind GetVType() override { return Utils::bxObject; }
    using TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
    TProviderResult GetValue(Rtl::TObject*& Value) override;
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
};

class TInterfaceValueProvider : public TBaseValueProvider {
    RTL_CLASS(TInterfaceValueProvider, TBaseValueProvider)
public:
    TBoxedValueKind GetVType() override { return Utils::bxInterface; }
    using TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
    TProviderResult GetValue(Rtl::IPtr<Rtl::IInterface>& Value) override;
};

// `x is TClass`: nil is no instance (False); a freed object answers eprConvertError.
class TClassTypeIsOperatorBooleanValueProvider : public TBooleanValueProvider {
    RTL_CLASS(TClassTypeIsOperatorBooleanValueProvider, TBooleanValueProvider)
public:
    TClassTypeIsOperatorBooleanValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP, Rtl::TClass Class)
        : FObjectVP(ObjectVP), FClass(Class) {}
    using TBooleanValueProvider::GetValue;
    TProviderResult GetValue(bool& Value) override;

private:
    Rtl::IPtr<IValueProvider> FObjectVP;
    Rtl::TClass FClass;
};

// `x as TClass`: nil stays nil; another class or a freed object answers eprConvertError.
class TClassTypeAsOperatorValueProvider : public TObjectValueProvider {
    RTL_CLASS(TClassTypeAsOperatorValueProvider, TObjectValueProvider)
public:
    TClassTypeAsOperatorValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP, Rtl::TClass Class)
        : FObjectVP(ObjectVP), FClass(Class) {}
    using TObjectValueProvider::GetValue;
    TProviderResult GetValue(Rtl::TObject*& Value) override;

private:
    Rtl::IPtr<IValueProvider> FObjectVP;
    Rtl::TClass FClass;
};

// The `as IIntf` providers: the operand and the interface asked for. The
// delivered reference is the value's own IInterface, known to support FIID;
// users query it for the interface they need.
class TInterfaceAsValueProviderBase : public TInterfaceValueProvider {
    RTL_CLASS(TInterfaceAsValueProviderBase, TInterfaceValueProvider)
public:
    TInterfaceAsValueProviderBase(const Rtl::IPtr<IValueProvider>& ObjectVP, const Rtl::TGUID& IID)
        : FObjectVP(ObjectVP), FIID(IID) {}
    using TInterfaceValueProvider::GetValue;

protected:
    Rtl::IPtr<IValueProvider> FObjectVP;
    Rtl::TGUID FIID;
};

#define CODEEVAL_INTERFACE_AS_PROVIDER(Name)                                            \
    class Name : public TInterfaceAsValueProviderBase {                                 \
        RTL_CLASS(Name, TInterfaceAsValueProviderBase)                                  \
    public:                                                                             \
        using TInterfaceAsValueProviderBase::TInterfaceAsValueProviderBase;             \
        using TInterfaceAsValueProviderBase::GetValue;                                  \
        TProviderResult GetValue(Rtl::IPtr<Rtl::IInterface>& Value) override;          \
    };

// `x as IIntf` for an object, for an interface, and for a value of any kind.
CODEEVAL_INTERFACE_AS_PROVIDER(TInterfaceFromObjectAsOperatorValueProvider)
CODEEVAL_INTERFACE_AS_PROVIDER(TInterfaceFromInterfaceAsOperatorValueProvider)
CODEEVAL_INTERFACE_AS_PROVIDER(TInterfaceAsOperatorValueProvider)
#undef CODEEVAL_INTERFACE_AS_PROVIDER

// ---- operator bases ------------------------------------------------------------------------

enum class TOperatorKind : uint8_t { okUnary, okBinary };
using enum TOperatorKind;

// Declared in full with the parser's vocabulary.
enum class TOperatorType : uint8_t;

class TOperator : public TBaseValueProvider {
    RTL_CLASS(TOperator, TBaseValueProvider)
public:
    explicit TOperator(TOperatorType OperatorType, TBoxedValueKind ResultVType = Utils::bxVariant) noexcept
        : FOperatorType(OperatorType), FResultVType(ResultVType) {}
    TOperatorType OperatorType() const noexcept { return FOperatorType; }

protected:
    TOperatorType FOperatorType;
    TBoxedValueKind FResultVType;   // the kind a descendant declares (side by side: one word for both)
};

// The operand's provider is held in FOperands, one reference, with where
// it is read in place and, once a specialized operator is bound, its
// functions (see TUnaryOperands).
class TUnaryOperator : public TOperator {
    RTL_CLASS(TUnaryOperator, TOperator)
public:
    TUnaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Operand) noexcept;
    ~TUnaryOperator() override;
    bool IsConstant() override { return FOperands.Operand->IsConstant(); }
    IValueProvider* UnaryOperand() const noexcept { return FOperands.Operand; }

protected:
    bool HasOperand() const noexcept { return FOperands.Operand != nullptr; }
    // Takes a reference of Operand in place of the one held.
    void SetOperand(const Rtl::IPtr<IValueProvider>& Operand) noexcept;

    TUnaryOperands FOperands{};
};

class TBinaryOperator : public TOperator {
    RTL_CLASS(TBinaryOperator, TOperator)
public:
    TBinaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Left,
                    const Rtl::IPtr<IValueProvider>& Right) noexcept;
    ~TBinaryOperator() override;
    // The right operand is asked only when the left one is constant.
    bool IsConstant() override { return FOperands.Left->IsConstant() && FOperands.Right->IsConstant(); }
    IValueProvider& Left() const noexcept { return *FOperands.Left; }
    IValueProvider& Right() const noexcept { return *FOperands.Right; }

protected:
    bool HasOperands() const noexcept { return FOperands.Left != nullptr; }
    void SetOperands(const Rtl::IPtr<IValueProvider>& Left, const Rtl::IPtr<IValueProvider>& Right) noexcept;

    TBinaryOperands FOperands{};   // one reference of each provider
};

}  // namespace CodeEval
