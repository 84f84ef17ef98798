// Fakes shared by the value-provider tests: a provider answering a fixed
// boxed value and status, small class trees and an interface, and a helper
// that turns any typed answer into comparable text.
#pragma once
#include <gtest/gtest.h>

#include "CodeEval/BaseValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace fakes {

using namespace Utils;
using Rtl::UnicodeString;

// Answers a copy of a fixed value with a fixed status through the boxed
// request only, so every typed request goes through the base's table.
class TFakeProvider : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TFakeProvider, CodeEval::TBaseValueProvider)
public:
    TFakeProvider(const TBoxedValue& Value, TProviderResult Status, bool Constant = false)
        : FStatus(Status), FConstant(Constant)
    {
        CopyBoxedValue(FValue, Value);
    }
    ~TFakeProvider() override { ClearBoxedValue(FValue); }

    using CodeEval::TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override
    {
        ++Calls;
        if (Raises) Rtl::Raise<Rtl::EDivByZero>(Rtl::SDivByZero);
        if (IsValueDelivered(FStatus)) CopyBoxedValue(Value, FValue);
        return FStatus;
    }
    bool IsConstant() override
    {
        ++ConstantAsked;
        return FConstant;
    }

    bool Raises = false;
    int Calls = 0;
    int ConstantAsked = 0;

private:
    TBoxedValue FValue;
    TProviderResult FStatus;
    bool FConstant;
};

inline Rtl::IPtr<IValueProvider> Fake(const TBoxedValue& Value, TProviderResult Status = sOk, bool Constant = false)
{
    return Rtl::IPtr<IValueProvider>(new TFakeProvider(Value, Status, Constant));
}

// As Fake, taking over Value.
inline Rtl::IPtr<IValueProvider> FakeTake(TBoxedValue Value, TProviderResult Status = sOk, bool Constant = false)
{
    auto p = Fake(Value, Status, Constant);
    ClearBoxedValue(Value);
    return p;
}

class TAnimal : public Rtl::TObject {
    RTL_CLASS(TAnimal, Rtl::TObject)
};
class TDog : public TAnimal {
    RTL_CLASS(TDog, TAnimal)
};
class TStone : public Rtl::TObject {
    RTL_CLASS(TStone, Rtl::TObject)
};

struct IBark : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{6F1D2A77-0B3C-4E1A-9A55-2C7E3B0D9A10}");
    virtual int Bark() = 0;
};
struct IPurr : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{6F1D2A77-0B3C-4E1A-9A55-2C7E3B0D9A11}");
};

class TBarker : public Rtl::TInterfacedObject, public IBark {
    RTL_CLASS(TBarker, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IBark)
public:
    TBarker() { ++Live; }
    ~TBarker() override { --Live; }
    int Bark() override { return 42; }
    static inline int Live = 0;
};

inline TBoxedValue Boxed(void (*set)(TBoxedValue&, int64_t), int64_t x)
{
    TBoxedValue v;
    set(v, x);
    return v;
}

// The typed requests by name, so that tables can list them.
enum class Req { Bool, Ptr, U32, U64, I32, I64, Curr, Ext, AChar, WChar, AStr, UStr, Class, ClassInst, ClassNoInst, Obj, Intf };

struct TAnswer {
    TProviderResult Status;
    UnicodeString Text;   // the delivered value as text; "-" when nothing was delivered
};

// Asks P once with request R and renders what it delivered.
TAnswer Ask(IValueProvider& P, Req R);

}  // namespace fakes
