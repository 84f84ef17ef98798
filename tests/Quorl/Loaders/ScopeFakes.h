// Fakes for the load-time scope tests (and the loaders built on them): a
// script-object manager over shared task allocaters, a task block that keeps
// its part lists, and a program root scope over a fresh identifier register.
#pragma once
#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "IdentReg/IdentifierRegister.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "support/Raised.h"

namespace scopefakes {

using namespace Quorl;
using namespace Quorl::Loaders;
using Rtl::IPtr;

class TFakeScriptObjectManager : public Rtl::TInterfacedObject, public IScriptObjectManager {
    RTL_CLASS(TFakeScriptObjectManager, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IScriptObjectManager)
public:
    explicit TFakeScriptObjectManager(const TTaskAllocaters& A) : FA(A) {}
    std::unique_ptr<TTaskManager> CreateTaskManager() override { return std::make_unique<TTaskManager>(FA); }
    std::unique_ptr<TTaskRegister> CreateTaskRegister(TTaskManager* TaskManager, TTaskRegister* Parent) override
    {
        return std::make_unique<TTaskRegister>(FA, TaskManager, Parent);
    }
    std::unique_ptr<TTaskCategoryRegister> CreateTaskCategoryRegister(TTaskCategoryRegister* Parent) override
    {
        return std::make_unique<TTaskCategoryRegister>(Parent, FA);
    }

private:
    const TTaskAllocaters& FA;
};

// Keeps the part lists it is given; a list set twice for one part fails the test.
class TFakeTaskBlock : public Rtl::TInterfacedObject, public ITaskBlockLoadTarget {
    RTL_CLASS(TFakeTaskBlock, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ITaskBlockLoadTarget)
public:
    TLocalsManager& TaskLocalsManager() override { return *Locals; }
    IProcessFlowControl* TaskFlowControl() override { return nullptr; }
    TOwnedProcessItemList* PartList(TTaskBlockPart Part) override { return Lists[size_t(Part)].get(); }
    void SetPartList(TTaskBlockPart Part, TOwnedProcessItemListPtr List) override
    {
        EXPECT_EQ(Lists[size_t(Part)], nullptr) << "part list set twice";
        Lists[size_t(Part)] = std::move(List);
    }
    IPtr<ITaskBlock> TaskBlock() override { return nullptr; }

    IPtr<TLocalsManager> Locals{new TLocalsManager()};
    std::array<TOwnedProcessItemListPtr, 4> Lists;
};

struct TAllocaters {
    TTaskAllocaters A;
    TAllocaters() { A.Initialize(); }
    ~TAllocaters() { A.Finalize(); }
};

// A program being loaded: its root scope over a register with the standard types.
struct TScopesFixture : ::testing::Test {
    TAllocaters Allocaters;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Cache;
    IPtr<TFakeScriptObjectManager> SOM{new TFakeScriptObjectManager(Allocaters.A)};
    IPtr<TProgramBlock> Program{new TProgramBlock(SOM)};
    std::unique_ptr<TProgramRootScope> Root;

    TScopesFixture()
    {
        auto reg = std::make_unique<TIdentifierRegister>(nullptr);
        reg->SetSTR(&Cache);
        Root = std::make_unique<TProgramRootScope>(std::move(reg), SOM, Program);
    }
    TIdentifierRegister& RootRegister() { return *Root->IdentifierRegister(); }
};

}  // namespace scopefakes
