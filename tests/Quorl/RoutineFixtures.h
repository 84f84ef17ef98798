// Script routines built by hand for the block, binding and thread tests:
// routine bodies with parameters, call sites of binding classes over them,
// and providers reading the routines' slots.
#pragma once
#include "CodeEval/ConstValueProviders.h"
#include "EngineFakes.h"
#include "IdentReg/DataClass.h"
#include "Quorl/LocalsManager.h"

namespace routinefixtures {

using namespace enginefakes;
using CodeEval::ICodeElementServices;
using CodeEval::TAbstractFunctionClass;
using Quorl::TProcedureBlockItemList;

inline int64_t I64(PPResultCache Slot)
{
    EXPECT_EQ((*Slot)->RecValueStatus, sOk);
    return (*Slot)->RecValue.VInt64;
}

inline void Store(PPResultCache Slot, int64_t V)
{
    Quorl::BindForWriting(**Slot, bxInt64);
    (*Slot)->RecValue.VInt64 = V;
}

// Reads a slot plus Add when asked.
inline IPtr<IValueProvider> Read(PPResultCache Slot, int64_t Add = 0)
{
    return Provide([Slot, Add](TBoxedValue& Out) {
        SetInt64(Out, (*Slot)->RecValue.VInt64 + Add);
        return (*Slot)->RecValueStatus;
    });
}

inline IPtr<ICodeElementServices> Services(const IPtr<IValueProvider>& P)
{
    return IPtr<ICodeElementServices>(dynamic_cast<ICodeElementServices*>(P.get()));
}

// A script variable as a call's by-reference argument.
inline IPtr<ICodeElementServices> VariableArg(PPResultCache Slot)
{
    return IPtr<ICodeElementServices>(new CodeEval::TLocalValueProvider(Slot, bxVariant));
}

// The registration's Data of a routine: its body as IProcessBlock.
inline void* BodyData(TProcedureBlockItemList& Block) { return static_cast<Quorl::IProcessBlock*>(&Block); }

// A call site of Class over Block, as the registry binds one.
inline IPtr<ICodeElementServices> CallSite(TAbstractFunctionClass Class, TProcedureBlockItemList& Block,
                                           const CodeEval::TCodeElementServicesArray& Args, void* Context = nullptr)
{
    return Class->CreateBound(Context, BodyData(Block), Args);
}

// function Fib(n: Int64): Int64, calling itself through Class.
struct TFib {
    IPtr<TProcedureBlockItemList> Block{new TProcedureBlockItemList()};
    PPResultCache N, Result;
    IPtr<IValueProvider> Minus1, Minus2;
    int Calls = 0;

    explicit TFib(TAbstractFunctionClass Class)
    {
        Block->AddParameterDefinition(u"n", u"Int64", bxInt64, Quorl::pkInput);
        N = Block->LocalsManager().AddParameter(Quorl::pkInput);
        Result = Block->LocalsManager().AddParameter(Quorl::pkResult);
        Minus1 = CallSite(Class, *Block, {Services(Read(N, -1))})->GetValueProvider(false, bxInt64);
        Minus2 = CallSite(Class, *Block, {Services(Read(N, -2))})->GetValueProvider(false, bxInt64);
        Block->AddItem(Do([this] {
            ++Calls;
            const int64_t n = I64(N);
            if (n < 2) return Store(Result, n);
            int64_t a = 0, b = 0;
            EXPECT_EQ(Minus1->GetValue(a), sOk);
            EXPECT_EQ(Minus2->GetValue(b), sOk);
            Store(Result, a + b);
        }));
    }
    ~TFib() { Block->Clear(); }   // the body's call sites refer to the block
};

}  // namespace routinefixtures

namespace routinefixtures {

// A root data class "TBase" with a finalization method and a child "TDerived";
// the classes are owned by the caller (or handed to a block).
struct TDataClasses {
    std::unique_ptr<IdentReg::TDataClassType> Base{new IdentReg::TDataClassType(nullptr, u"Base")};
    std::unique_ptr<IdentReg::TDataClassType> Derived;
    IPtr<TProcedureBlockItemList> Finalizer{new TProcedureBlockItemList()};
    int Finalized = 0;
    std::function<void()> OnFinalize;

    TDataClasses()
    {
        Finalizer->AddItem(Do([this] {
            ++Finalized;
            if (OnFinalize) OnFinalize();
        }));
        const int32_t slot = Base->NewVirtualMethodSlotIndex();
        Base->SetVirtualMethod(slot, Base.get(), IPtr<Quorl::IProcessBlock>(Finalizer.get()));
        Base->SetFinalizeProcedureSlot(slot, Base.get());
        Base->AddField(u"Count", IdentReg::TFieldType::ftInt64);
        Derived.reset(new IdentReg::TDataClassType(Base.get(), u"Derived"));
    }
    ~TDataClasses()
    {
        if (Derived) Derived->ReleaseObjects();
        if (Base) Base->ReleaseObjects();
    }
};

}  // namespace routinefixtures
