// The leaf providers. A constant holds one value of one kind (literals,
// registered constants, folded sub-expressions) and answers every typed
// request straight from it; the fourteen typed constants are rows of one
// template. A local provider holds no value but the address of a script
// variable's cache, read on every request, so that a compiled expression
// always sees the variable's current content.
#pragma once
#include <memory>

#include "CodeEval/BaseValueProviders.h"
#include "CodeEval/CodeParserTypes.h"
#include "CodeEval/OperatorFunctions.h"
#include "CodeEval/PlaceTypes.h"

namespace CodeEval {

using Utils::PPResultCache;
using Utils::TResultCache;

class TConstantValueProvider : public TBaseValueProvider {
    RTL_CLASS(TConstantValueProvider, TBaseValueProvider)
public:
    // Itself: a constant never folds again.
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    bool IsConstant() override { return true; }
    // Fills the constant; a value it cannot hold raises EConstantInit and
    // leaves the constant as it was.
    virtual void SetValueAsBoxedValue(const TBoxedValue& Value) = 0;
};

// A constant of kind K. Its value lives boxed, so that the boxed request
// shares it and every typed request converts it in place.
template <TBoxedValueKind K>
class TTypedConstValueProvider : public TConstantValueProvider {
public:
    // The constructor argument of each kind.
    using TArg = std::conditional_t<K == Utils::bxBoolean, bool,
                 std::conditional_t<K == Utils::bxUInt32, uint32_t,
                 std::conditional_t<K == Utils::bxUInt64, uint64_t,
                 std::conditional_t<K == Utils::bxInt32 || K == Utils::bxInt64, int64_t,
                 std::conditional_t<K == Utils::bxExtended, double,
                 std::conditional_t<K == Utils::bxAnsiChar, Rtl::AnsiChar,
                 std::conditional_t<K == Utils::bxWideChar, Rtl::Char,
                 std::conditional_t<K == Utils::bxAnsiString, const Rtl::AnsiString&,
                 std::conditional_t<K == Utils::bxUnicodeString, Rtl::UnicodeStringView,
                 std::conditional_t<K == Utils::bxClass, Rtl::TClass,
                 std::conditional_t<K == Utils::bxObject, Rtl::TObject*,
                 std::conditional_t<K == Utils::bxInterface, Rtl::IInterface*,
                 Rtl::TGUID>>>>>>>>>>>>;

    TTypedConstValueProvider();   // the kind's zero, empty or nil
    explicit TTypedConstValueProvider(TArg Value);
    ~TTypedConstValueProvider() override;

    TBoxedValueKind GetVType() override { return K; }
    TProviderResult GetValue(TBoxedValue& Value) override;
    CODEEVAL_DECLARE_TYPED_REQUESTS
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
    void SetValueAsBoxedValue(const TBoxedValue& Value) override;

    const TBoxedValue& Value() const noexcept { return FValue; }

protected:
    TBoxedValue FValue;
};

// One row per constant class: its name and kind.
#define CODEEVAL_CONST_CLASS(Name, Kind)                                      \
    class Name : public TTypedConstValueProvider<Utils::Kind> {               \
        RTL_CLASS(Name, TConstantValueProvider)                               \
    public:                                                                   \
        using TTypedConstValueProvider<Utils::Kind>::TTypedConstValueProvider;

CODEEVAL_CONST_CLASS(TBooleanConstValueProvider, bxBoolean) };
CODEEVAL_CONST_CLASS(TUInt32ConstValueProvider, bxUInt32) };
CODEEVAL_CONST_CLASS(TUInt64ConstValueProvider, bxUInt64) };
CODEEVAL_CONST_CLASS(TInt32ConstValueProvider, bxInt32) };
CODEEVAL_CONST_CLASS(TInt64ConstValueProvider, bxInt64) };
CODEEVAL_CONST_CLASS(TAnsiCharConstValueProvider, bxAnsiChar) };
CODEEVAL_CONST_CLASS(TWideCharConstValueProvider, bxWideChar) };
CODEEVAL_CONST_CLASS(TAnsiStringConstValueProvider, bxAnsiString) };
CODEEVAL_CONST_CLASS(TUnicodeStringConstValueProvider, bxUnicodeString) };
CODEEVAL_CONST_CLASS(TObjectConstValueProvider, bxObject) };
CODEEVAL_CONST_CLASS(TInterfaceConstValueProvider, bxInterface) };
CODEEVAL_CONST_CLASS(TExtendedConstValueProvider, bxExtended) };
CODEEVAL_CONST_CLASS(TGUIDConstValueProvider, bxGUID) };
// A class also serves as the type of is and as.
CODEEVAL_CONST_CLASS(TClassConstValueProvider, bxClass)
    Rtl::IPtr<IValueProvider> GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;
    Rtl::IPtr<IValueProvider> GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;
};
#undef CODEEVAL_CONST_CLASS

// A number written with a fraction or an exponent whose Currency, read from
// its digits, is not the one its Extended gives: an Extended for every
// other request. Made only for those; a sign before it gives another.
class TWrittenNumberConstValueProvider : public TExtendedConstValueProvider {
    RTL_CLASS(TWrittenNumberConstValueProvider, TExtendedConstValueProvider)
public:
    TWrittenNumberConstValueProvider(double Value, const TWrittenCurrency& Written)
        : TExtendedConstValueProvider(Value), FWritten(Written) {}
    // The number itself where its Currency is the one its Extended gives.
    static Rtl::IPtr<ICodeElementServices> Make(double Value, const TWrittenCurrency& Written);
    // The number with a minus before it.
    Rtl::IPtr<IValueProvider> Negated() const;

    using TExtendedConstValueProvider::GetValue;
    TProviderResult GetValue(Rtl::Currency& Value) override;

private:
    TWrittenCurrency FWritten;
};

// An interface type: its GUID, the type of as.
class TInterfaceReferenceConstValueProvider : public TGUIDConstValueProvider {
    RTL_CLASS(TInterfaceReferenceConstValueProvider, TGUIDConstValueProvider)
public:
    using TGUIDConstValueProvider::TGUIDConstValueProvider;
    Rtl::IPtr<IValueProvider> GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP) override;
};

// A value of any kind with its status: constants whose evaluation gave no
// value, data loss or an error answer that status on every request.
class TBoxedValueConstValueProvider : public TConstantValueProvider {
    RTL_CLASS(TBoxedValueConstValueProvider, TConstantValueProvider)
public:
    TBoxedValueConstValueProvider();
    // Keeps a copy of Value only when ValueStatus delivers one.
    TBoxedValueConstValueProvider(const TBoxedValue& Value, TProviderResult ValueStatus);
    ~TBoxedValueConstValueProvider() override;

    using TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
    CODEEVAL_DECLARE_TYPED_REQUESTS
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
    void SetValueAsBoxedValue(const TBoxedValue& Value) override;

private:
    TResultCache FValue;
};

// Reads a script variable. The variable's owner keeps the storage alive as
// long as compiled expressions that read it exist.
class TLocalValueProvider : public TBaseValueProvider {
    RTL_CLASS(TLocalValueProvider, TBaseValueProvider)
public:
    TLocalValueProvider(PPResultCache Value, TBoxedValueKind VType) noexcept : FValue(Value), FVType(VType) {}

    PPResultCache GetVariable() override { return FValue; }
    TBoxedValueKind GetVType() override { return FVType; }
    TProviderResult GetValue(TBoxedValue& Value) override;
    CODEEVAL_DECLARE_TYPED_REQUESTS
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;

    // The declared variable this reads, as a routine's by-reference
    // parameter stores into it; nil when its declaration is not known.
    const TVariablePlace* Place() const noexcept { return FPlace.get(); }
    void SetPlace(TVariablePlace Place) { FPlace = std::make_unique<TVariablePlace>(std::move(Place)); }

protected:
    TResultCache& Cache() const noexcept { return **FValue; }
    PPResultCache FValue;
    TBoxedValueKind FVType;

private:
    std::unique_ptr<const TVariablePlace> FPlace;
};

// A local of kind VType: a number is read by a provider that, while the
// variable holds a value of its own kind, converts it with the kind known
// at compile time, as the typed constants do; any other kind, and any other
// content, gets the plain TLocalValueProvider.
TLocalValueProvider* NewLocalValueProvider(PPResultCache Value, TBoxedValueKind VType);

// Where Provider keeps the value an operator may read without calling it
// (see TDirectOperand): a plain local's variable, or the value of a
// Boolean or number constant; 0 for any other provider.
TDirectOperand DirectOperandOf(IValueProvider* Provider) noexcept;
// The same for the provider's object.
TDirectOperand DirectOperandOf(Rtl::TObject* Object) noexcept;

// Reads an object variable declared with a class: an object of another
// class, or a freed one, answers eprConvertError.
class TLocalObjectValueProvider : public TLocalValueProvider {
    RTL_CLASS(TLocalObjectValueProvider, TLocalValueProvider)
public:
    TLocalObjectValueProvider(PPResultCache Value, Rtl::TClass ObjectClass) noexcept
        : TLocalValueProvider(Value, Utils::bxObject), FObjectClass(ObjectClass) {}

    using TLocalValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
    TProviderResult GetValue(Rtl::TObject*& Value) override;
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;

private:
    Rtl::TClass FObjectClass;
};

}  // namespace CodeEval
