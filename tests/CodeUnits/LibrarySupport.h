// Support for the binding tests: a register with the library registered,
// calls of its bindings by name as the register binds a call site, and
// argument providers answering a fixed value and status (or raising).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CodeEval/BaseValueProviders.h"
#include "CodeEval/CodeParser.h"
#include "CodeEval/FunctionBases.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"
#include "support/Raised.h"

namespace CodeUnitsTest {

using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;
using CodeEval::ICodeElementServices;

// An argument: a copy of Value with Status on every boxed request (typed
// requests convert through the base), the declared kind Kind, or the
// exception Raise throws.
class TArgument : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TArgument, CodeEval::TBaseValueProvider)
public:
    TArgument(const TBoxedValue& Value, TProviderResult Status, TBoxedValueKind Kind, bool Constant)
        : FStatus(Status), FKind(Kind), FConstant(Constant)
    {
        CopyBoxedValue(FValue, Value);
    }
    ~TArgument() override { ClearBoxedValue(FValue); }

    using CodeEval::TBaseValueProvider::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override
    {
        ++Calls;
        if (Raise) Raise();
        if (IsValueDelivered(FStatus)) CopyBoxedValue(Value, FValue);
        return FStatus;
    }
    bool IsConstant() override { return FConstant; }
    TBoxedValueKind GetVType() override { return FKind; }

    std::function<void()> Raise;
    int Calls = 0;

private:
    TBoxedValue FValue;
    TProviderResult FStatus;
    TBoxedValueKind FKind;
    bool FConstant;
};

struct TArg {
    IPtr<TArgument> Provider;

    TArg(const TBoxedValue& Value, TProviderResult Status = sOk, bool Constant = false, TBoxedValueKind Kind = bxVariant)
        : Provider(new TArgument(Value, Status, Kind, Constant))
    {
    }
    // Takes over what Value owns.
    static TArg Take(TBoxedValue Value, TProviderResult Status = sOk, bool Constant = false, TBoxedValueKind Kind = bxVariant)
    {
        TArg a(Value, Status, Constant, Kind);
        ClearBoxedValue(Value);
        return a;
    }
    // An argument whose evaluation raises.
    static TArg Raising(std::function<void()> Raise)
    {
        TArg a(TBoxedValue{}, sNoValue);
        a.Provider->Raise = std::move(Raise);
        return a;
    }
};

inline TArg I32(int32_t x, bool Constant = false) { TBoxedValue v; SetInt32(v, x); return TArg(v, sOk, Constant); }
inline TArg U32(uint32_t x) { TBoxedValue v; SetUInt32(v, x); return TArg(v); }
inline TArg Ext(double x) { TBoxedValue v; SetExtended(v, x); return TArg(v); }
inline TArg Bool(bool x) { TBoxedValue v; SetBoolean(v, x); return TArg(v); }
inline TArg Str(UnicodeStringView s, TProviderResult Status = sOk, bool Constant = false)
{
    TBoxedValue v;
    SetUnicodeString(v, s);
    return TArg::Take(v, Status, Constant);
}
// An argument that delivers nothing, with that status.
inline TArg Status(TProviderResult s) { return TArg(TBoxedValue{}, s); }

// A register with everything RegisterCodeUnits registers.
struct TLibrary {
    IdentReg::TIdentifierRegister Register{nullptr};
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;

    TLibrary()
    {
        Register.SetSTR(&Cache);
        CodeUnits::RegisterCodeUnits(Register, Cache);
    }

    // The overload of Name a call with Count arguments binds; nil when none accepts it.
    IdentReg::PProcedureRecord Overload(UnicodeStringView Name, int32_t Count)
    {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        if (!Register.HashedFindDeep(nullptr, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r)) {
            ADD_FAILURE() << Rtl::ToUtf8(Name) << " is not registered";
            return nullptr;
        }
        for (auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure; p; p = p->RecNext)
            if (p->RecParameterCount == Count ||
                (p->RecParameterCount < 0 && p->RecClass->AcceptableParameterCount(p->RecClass, p->RecContext, p->RecData, Count)))
                return p;
        return nullptr;
    }

    // The compiled call Name(Args...), bound as the register binds a call site.
    IPtr<ICodeElementServices> Bind(UnicodeStringView Name, const std::vector<TArg>& Args)
    {
        IdentReg::PProcedureRecord p = Overload(Name, static_cast<int32_t>(Args.size()));
        if (!p) {
            ADD_FAILURE() << Rtl::ToUtf8(Name) << " refuses " << Args.size() << " arguments";
            return {};
        }
        CodeEval::TCodeElementServicesArray services;
        for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
        return p->RecClass->CreateBound(p->RecContext, p->RecData, services);
    }

    IPtr<IValueProvider> Call(UnicodeStringView Name, const std::vector<TArg>& Args, bool Optimize = false)
    {
        IPtr<ICodeElementServices> call = Bind(Name, Args);
        return call ? call->GetValueProvider(Optimize, bxVariant) : IPtr<IValueProvider>();
    }

    // Script code compiled by the register, bound with or without folding.
    IPtr<IValueProvider> Compile(UnicodeStringView Code, bool Optimize = false)
    {
        IPtr<ICodeElementServices> es =
            Register.GetEvaluatedCode(UnicodeString(Code), CodeEval::grExpression, CodeEval::esGetValue);
        if (!es) {
            ADD_FAILURE() << Rtl::ToUtf8(Code) << " was not compiled";
            return {};
        }
        return es->GetValueProvider(Optimize, bxVariant);
    }

    // "Kind text" of the compiled Code's boxed answer, or "status n".
    std::string Show(UnicodeStringView Code)
    {
        IPtr<IValueProvider> p = Compile(Code);
        if (!p) return "not compiled";
        TBoxedValueGuard v;
        const TProviderResult s = p->GetValue(v.Value);
        if (!IsValueDelivered(s)) return StatusText(s);
        return Rtl::ToUtf8(BoxedValueTypeToName(v.Value.VType)) + " " + Rtl::ToUtf8(BoxedValueToText(v.Value));
    }
    static std::string StatusText(TProviderResult s) { return "status " + std::to_string(static_cast<int>(s)); }

    // Script code as the register compiles it (raising what it raises), unfolded.
    IPtr<IValueProvider> Expr(UnicodeStringView Text)
    {
        return Register.GetEvaluatedCode(UnicodeString(Text), CodeEval::grExpression, CodeEval::esGetValue)
            ->GetValueProvider(false, bxVariant);
    }
    void Run(UnicodeStringView Statement)
    {
        Register.GetEvaluatedCode(UnicodeString(Statement), CodeEval::grStatement, CodeEval::esExecute)->GetProcessItem(false)->Execute();
    }
    bool Compiles(UnicodeStringView Text)
    {
        try {
            return Expr(Text) != nullptr;
        } catch (const Rtl::ERaise&) {
            return false;
        }
    }

    void Execute(UnicodeStringView Name, const std::vector<TArg>& Args)
    {
        IPtr<ICodeElementServices> call = Bind(Name, Args);
        if (call) call->GetProcessItem(false)->Execute();
    }
};

// Code with the "Kind text" (or "status n") Show answers for it.
struct TShowCase {
    const char16_t* Code;
    std::string Expected;
};
inline void ExpectShown(TLibrary& L, std::initializer_list<TShowCase> Cases)
{
    for (const TShowCase& c : Cases) EXPECT_EQ(L.Show(c.Code), c.Expected) << Rtl::ToUtf8(c.Code);
}

// The message of what evaluating Code raises, which must be of class E.
template <class E>
std::string RaisedBy(TLibrary& L, UnicodeStringView Code)
{
    IPtr<IValueProvider> p = L.Compile(Code);
    return Rtl::ToUtf8(TestSupport::RaisedMessage<E>([&] {
        TBoxedValueGuard v;
        if (p) p->GetValue(v.Value);
    }));
}

// Code compiled as a statement and run once.
inline void RunStatement(TLibrary& L, UnicodeStringView Code)
{
    L.Register.GetEvaluatedCode(UnicodeString(Code), CodeEval::grStatement, CodeEval::esExecute)->GetProcessItem(false)->Execute();
}

// A script variable's new value, taking over what Value owns.
inline void Put(TResultCache& C, TBoxedValue Value)
{
    ClearResultCache(C);
    C.RecValue = Value;
    C.RecValueStatus = sOk;
}
inline void PutInterface(TResultCache& C, IPtr<Rtl::IInterface> I)
{
    TBoxedValue v;
    SetInterface(v, std::move(I));
    Put(C, v);
}

// One typed answer: the status and, when delivered, the value.
template <class T>
struct TAnswer {
    TProviderResult Status;
    T Value{};
};

template <class T>
TAnswer<T> Ask(const IPtr<IValueProvider>& P)
{
    TAnswer<T> a{eInvalidOperation};
    if (!P) return a;
    a.Status = P->GetValue(a.Value);
    return a;
}

// Whether P was folded into a constant (no binding is left to call).
inline bool IsFolded(const IPtr<IValueProvider>& P) { return P && !dynamic_cast<CodeEval::TAbstractFunction*>(P.get()); }

// N typed script variables over a library, with statements and
// expressions over them. What the script leaves is freed at the end, two
// passes so that a holder goes before what it holds.
template <size_t N>
struct TScriptVariables : ::testing::Test {
    TLibrary L;
    TResultCache Caches[N]{};
    PResultCache Slots[N];

    void Declare(const char16_t* const (&Names)[N], IdentReg::PRegistrationBaseRecord const (&Types)[N])
    {
        for (size_t k = 0; k < N; ++k) {
            Slots[k] = &Caches[k];
            L.Register.AddLocal(Names[k], &Slots[k], Types[k], TProviderResults{sOk, sNoValue});
        }
        // A local's reader is made on its first read and kept with it: made
        // here, so that counts of live objects see what statements build.
        for (const char16_t* name : Names) L.Register.GetEvaluatedCode(name, CodeEval::grExpression, CodeEval::esGetValue);
    }
    ~TScriptVariables() override
    {
        for (auto& c : Caches)
            if (c.RecValueStatus == sOk && c.RecValue.VType == bxInterface) ClearResultCache(c);
        for (int pass = 0; pass < 2; ++pass)
            for (auto& c : Caches)
                if (c.RecValueStatus == sOk && c.RecValue.VType == bxObject &&
                    Rtl::TObject::IsAlive(c.RecValue.VObject.Instance, c.RecValue.VObject.Serial))
                    Rtl::FreeScriptObject(c.RecValue.VObject.Instance);
        for (auto& c : Caches) ClearResultCache(c);
    }
    void Run(const UnicodeString& Text)
    {
        L.Register.GetEvaluatedCode(Text, CodeEval::grStatement, CodeEval::esExecute)->GetProcessItem(false)->Execute();
    }
    template <class T>
    TAnswer<T> Eval(const UnicodeString& Text)
    {
        return Ask<T>(L.Register.GetEvaluatedCode(Text, CodeEval::grExpression, CodeEval::esGetValue)
                          ->GetValueProvider(false, bxVariant));
    }
    std::string Text(const UnicodeString& Expression) { return Rtl::ToUtf8(Eval<UnicodeString>(Expression).Value); }
    // The message of what the statement raises.
    std::string Error(const UnicodeString& Statement)
    {
        return Rtl::ToUtf8(TestSupport::RaisedMessage([&] { Run(Statement); }));
    }
    int32_t Int(const UnicodeString& Expression)
    {
        const auto a = Eval<int32_t>(Expression);
        EXPECT_EQ(a.Status, sOk) << Rtl::ToUtf8(Expression);
        return a.Value;
    }
    static Rtl::TObject* Held(const TResultCache& Cache) { return Cache.RecValue.VObject.Instance; }
    void PutObject(TResultCache& Cache, Rtl::TObject* Obj)
    {
        TBoxedValue v;
        SetObject(v, Obj);
        Put(Cache, v);
    }
    static IdentReg::PRegistrationBaseRecord Type(void* T) { return static_cast<IdentReg::PRegistrationBaseRecord>(T); }
};

}  // namespace CodeUnitsTest
