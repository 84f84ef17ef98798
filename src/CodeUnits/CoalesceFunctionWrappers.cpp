// The bindings of the choosing functions. Each reads its arguments one at a
// time and stops as soon as the choice is made; IfElse forwards every typed
// read to the branch its test chooses.
#include "CodeUnits/CoalesceFunctionWrappers.h"

#include "CodeEval/OperatorFunctions.h"
#include "CodeUnits/BindingSupport.h"

namespace CodeUnits {

using namespace CodeEval;
using namespace Utils;

namespace CoalesceFunctionWrappers {

constexpr TParameterInfo CoalesceRows[] = {{u"Arg", bxVariant, u"", pikInputOpen, pmRequired}, Terminator};
constexpr TParameterInfo IndexOfRows[] = {{u"Value", bxVariant, u"", pikInput, pmRequired},
                                          {u"CheckValues", bxVariant, u"", pikInputOpen, pmRequired},
                                          Terminator};
constexpr TParameterInfo ListValueRows[] = {{u"Index", bxInt32, u"", pikInput, pmRequired},
                                            {u"Values", bxVariant, u"", pikInputOpen, pmRequired},
                                            Terminator};
constexpr TParameterInfo TestRows[] = {{u"Values", bxBoolean, u"Boolean", pikInputOpen, pmRequired}, Terminator};
constexpr TParameterInfo IfElseRows[] = {{u"TestValue", bxBoolean, u"Boolean", pikInput, pmRequired},
                                         {u"TrueValue", bxVariant, u"", pikInput, pmRequired},
                                         {u"FalseValue", bxVariant, u"", pikInput, pmRequired}};

// The first argument that has a value; errors are skipped like missing values.
CODEEVAL_BINDING(TCoalesceFunction, TBoxedValueFunctionValueProvider, CoalesceRows, [](auto& F, TBoxedValue& Result) {
    for (size_t i = 0; i < F.Parameters().size(); ++i) {
        const TProviderResult s = F.Arg(i, Result);
        if (IsValueDelivered(s)) return s;
    }
    return sNoValue;
})

// The position (from 0) of the last check value equal to Value, -1 when none.
class TIndexOfFunction final : public TCountRange<TInt32FunctionValueProvider, 1> {
    CODEEVAL_FUNCTION_CLASS(TIndexOfFunction, TInt32FunctionValueProvider)
public:
    TIndexOfFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t Count) noexcept
        : TCountRange(Context, Data, Caller, Count), FEqual(GetEqualOperatorTables())
    {
    }
    using TCountRange::GetValue;
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        Rows = IndexOfRows;
        return -1;
    }

    TProviderResult GetValue(int32_t& Result) override
    {
        TBoxedValueGuard value;
        if (ReadBoxed(*this, 0, value) != sOk) return eInvalidParameter;
        int32_t found = -1;
        for (size_t i = 1; i < FParameters.size(); ++i) {
            TBoxedValueGuard check;
            if (ReadBoxed(*this, i, check) != sOk) return eInvalidOperation;
            const int32_t entry = FEqual.EntryOf(value.Value.VType, check.Value.VType);
            if (entry < 0 || static_cast<size_t>(entry) >= FEqual.BoxedOperandFunctions.size())
                return eInvalidOperation;
            const auto equal = FEqual.BoxedOperandFunctions[entry].Slot<bxBoolean>();
            bool same = false;
            if (!equal || equal(value.Value, check.Value, same) != sOk) return eInvalidOperation;
            if (same) found = static_cast<int32_t>(i - 1);
        }
        Result = found;
        return sOk;
    }

private:
    TBinaryOperatorTables FEqual;
};

// The argument at Index + 2 (Index -1: the first value); the others are not read.
using TListValueBase = TCountRange<TBoxedValueFunctionValueProvider, 2>;
CODEEVAL_BINDING(TListValueFunction, TListValueBase, ListValueRows, [](auto& F, TBoxedValue& Result) {
    int32_t index = 0;
    if (F.Arg(0, index) != sOk) return eInvalidParameter;
    const int64_t position = int64_t{index} + 2;   // 64 bits: Index may be the largest Int32
    if (position < 1 || position >= static_cast<int64_t>(F.Parameters().size())) return eInvalidParameter;
    return F.Arg(static_cast<size_t>(position), Result);
})

// The position (from 0) of the first true argument, -1 when none, as Int64.
CODEEVAL_BINDING(TTestFunction, TBoxedValueFunctionValueProvider, TestRows, [](auto& F, TBoxedValue& Result) {
    int64_t found = -1;
    for (size_t i = 0; i < F.Parameters().size() && found < 0; ++i) {
        bool value = false;
        if (F.Arg(i, value) != sOk) return eInvalidParameter;
        if (value) found = static_cast<int64_t>(i);
    }
    SetInt64(Result, found);
    return sOk;
})

// Every read asks TestValue first, then forwards the same read to the chosen
// branch and answers what it answers; the other branch never runs. Char and
// AnsiChar reads convert the boxed read.
class TIfElseFunction final : public TParameterAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TIfElseFunction, TParameterAbstractFunction)
public:
    using TParameterAbstractFunction::TParameterAbstractFunction;
    using TParameterAbstractFunction::GetValue;
    static bool AllowConstantFolding() noexcept { return true; }
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        Rows = IfElseRows;
        return 3;
    }

    TBoxedValueKind GetVType() override
    {
        if (FParameters.size() < 3) return bxVariant;
        const TBoxedValueKind kind = FParameters[1]->GetVType();
        return kind == FParameters[2]->GetVType() ? kind : bxVariant;
    }

    TProviderResult GetValue(TBoxedValue& Value) override { return Forward(Value); }
    TProviderResult GetValue(TTypedPointer& Value) override { return Forward(Value); }
    TProviderResult GetValue(bool& Value) override { return Forward(Value); }
    TProviderResult GetValue(uint32_t& Value) override { return Forward(Value); }
    TProviderResult GetValue(uint64_t& Value) override { return Forward(Value); }
    TProviderResult GetValue(int32_t& Value) override { return Forward(Value); }
    TProviderResult GetValue(int64_t& Value) override { return Forward(Value); }
    TProviderResult GetValue(Rtl::Currency& Value) override { return Forward(Value); }
    TProviderResult GetValue(double& Value) override { return Forward(Value); }
    TProviderResult GetValue(Rtl::AnsiString& Value) override { return Forward(Value); }
    TProviderResult GetValue(Rtl::UnicodeString& Value) override { return Forward(Value); }
    TProviderResult GetValue(Rtl::TClass& Value) override { return Forward(Value); }
    TProviderResult GetValue(Rtl::TObject*& Value) override { return Forward(Value); }
    TProviderResult GetValue(Rtl::IPtr<Rtl::IInterface>& Value) override { return Forward(Value); }
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override
    {
        IValueProvider* branch = Branch();
        return branch ? branch->GetValue(Value, AllowInstanceClass) : eInvalidParameter;
    }

private:
    // The branch TestValue chooses; nil when the test cannot be read.
    IValueProvider* Branch()
    {
        bool test = false;
        if (Arg(0, test) != sOk) return nullptr;
        return FParameters[test ? 1 : 2].get();
    }
    template <class T>
    TProviderResult Forward(T& Value)
    {
        IValueProvider* branch = Branch();
        return branch ? branch->GetValue(Value) : eInvalidParameter;
    }
};

// In registration order.
const TFlatFunctionRow Functions[] = {
    {u"Coalesce", Fn<TCoalesceFunction>},
    {u"IndexOf", Fn<TIndexOfFunction>},
    {u"ListValue", Fn<TListValueFunction>},
    {u"Test", Fn<TTestFunction>},
    {u"IfElse", Fn<TIfElseFunction>},
};

}  // namespace CoalesceFunctionWrappers

void RegisterCoalesceFunctionWrappers(IdentReg::TIdentifierRegister& Register)
{
    RegisterFunctionRows(Register, CoalesceFunctionWrappers::Functions);
}

}  // namespace CodeUnits
