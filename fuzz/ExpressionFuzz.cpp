// libFuzzer target: parses arbitrary text as an expression (or an
// assignment), builds it with the code evaluator against a small fake
// register, binds it and asks for its value in several kinds. The first byte
// selects the options (bit 0 optimise, bit 1 assignment statement, bit 2
// Currency literals); every further byte is one character. Exceptions the
// language raises by design are expected; any other escape aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CodeEval/Exceptions.h"
#include "support/ExpressionEvaluation.h"
#include "support/FakeIdentifierRegister.h"

using namespace CodeEval;
using namespace Utils;

namespace {

struct TVariable {
    TResultCache Cache;
    PResultCache Ptr = &Cache;
    ~TVariable() { ClearResultCache(Cache); }
};

class TFuzzObject : public Rtl::TObject {
    RTL_CLASS(TFuzzObject, Rtl::TObject)
};

struct TScope {
    TVariable a, b, x, v, s, o, none;
    fakes::TFakeIdentifierRegister Reg;
    TFuzzObject Object;

    // An assignment of the previous input may have changed them.
    void Reset()
    {
        for (TVariable* var : {&a, &b, &x, &v, &s, &o, &none}) ClearResultCache(var->Cache);
        SetInt32(a.Cache.RecValue, 12);
        SetInt32(b.Cache.RecValue, -5);
        SetExtended(x.Cache.RecValue, 2.5);
        SetInt64(v.Cache.RecValue, 7);
        SetUnicodeString(s.Cache.RecValue, u"text");
        SetObject(o.Cache.RecValue, &Object);
        for (TVariable* var : {&a, &b, &x, &v, &s, &o}) var->Cache.RecValueStatus = sOk;
    }

    TScope()
    {
        auto* t = Reg.AddType(nullptr, u"T", TFuzzObject::StaticClass());
        Reg.AddVariable(nullptr, u"a", &a.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"b", &b.Ptr, bxInt32);
        Reg.AddVariable(nullptr, u"x", &x.Ptr, bxExtended);
        Reg.AddVariable(nullptr, u"v", &v.Ptr, bxVariant);
        Reg.AddVariable(nullptr, u"s", &s.Ptr, bxUnicodeString);
        Reg.AddVariable(nullptr, u"o", &o.Ptr, bxObject, TFuzzObject::StaticClass(), t);
        Reg.AddVariable(nullptr, u"none", &none.Ptr, bxInt32);
        Reg.AddVariable(t, u"Name", &s.Ptr, bxUnicodeString);
        TBoxedValue c;
        SetUInt64(c, 0xFFFFFFFFFFFFFFFFull);
        Reg.AddConstant(nullptr, u"c", c);
        SetExtended(c, -0.0);
        Reg.AddConstant(nullptr, u"z", c);
    }
};

// What the language raises by design: evaluator and parser errors, integer
// division by zero, floating-point faults.
bool Expected(const Rtl::ERaise& e)
{
    const Rtl::TObject* raised = e.Object();
    return raised && (raised->InheritsFrom(ECodeEvaluationException::StaticClass()) ||
                      raised->InheritsFrom(Rtl::EDivByZero::StaticClass()) ||
                      raised->InheritsFrom(Rtl::EMathError::StaticClass()));
}

template <class T>
void Ask(IValueProvider& p)
{
    T value{};
    try {
        p.GetValue(value);
    } catch (const Rtl::ERaise& e) {
        if (!Expected(e)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0) return 0;
    const uint8_t flags = Data[0];
    Rtl::UnicodeString text;
    for (size_t i = 1; i < Size; ++i) text += static_cast<char16_t>(Data[i]);

    // Built once: making the parser's networks costs far more than a parse.
    static TScope scope;
    static TestSupport::TExpressionEvaluation plain(&scope.Reg);
    static TestSupport::TExpressionEvaluation currency(&scope.Reg, TCodeParsingOptions{goPreferCurrency});
    scope.Reset();
    TestSupport::TExpressionEvaluation& e = flags & 4 ? currency : plain;
    try {
        if (flags & 2) {
            Rtl::IPtr<ICodeElementServices> es = e.Services(text, grAssignmentStatement, esExecute);
            if (es) es->GetProcessItem(flags & 1)->Execute();
            return 0;
        }
        Rtl::IPtr<IValueProvider> p = e.Bind(text, flags & 1);
        if (!p) return 0;
        p->GetVType();
        p->IsConstant();
        {
            TBoxedValueGuard boxed;
            try {
                if (IsValueDelivered(p->GetValue(boxed.Value))) BoxedValueToText(boxed.Value);
            } catch (const Rtl::ERaise& ex) {
                if (!Expected(ex)) std::abort();
            }
        }
        Ask<bool>(*p);
        Ask<int32_t>(*p);
        Ask<uint64_t>(*p);
        Ask<Rtl::Currency>(*p);
        Ask<double>(*p);
        Ask<Rtl::UnicodeString>(*p);
        Ask<Rtl::AnsiString>(*p);
        Ask<Rtl::TObject*>(*p);
    } catch (const Rtl::ERaise& ex) {
        if (!Expected(ex)) std::abort();
    }
    return 0;
}
