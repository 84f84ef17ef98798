// Fakes for the load-time scope tests and the loaders built on them: a
// script-object manager over shared task allocaters, a task block that keeps
// its part lists, a program root scope over a fresh identifier register,
// state handlers whose root is a test's grammar or a <Program> element for
// a process-block loader, and the parse and failure message of such a load.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "IdentReg/IdentifierRegister.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Xml/XmlTestSupport.h"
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
    // The items of a part's list; -1 while the part has none.
    int32_t Count(TTaskBlockPart Part) const { return Lists[size_t(Part)] ? Lists[size_t(Part)]->Count() : -1; }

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

// A state handler whose root grammar the test gives.
class TGrammarHandler : public XmlTest::TTestHandler {
public:
    std::function<void(Xml::TXMLStateHandler&, Xml::PXMLState, Xml::PXMLState)> Root;

protected:
    void InitializeStates(Xml::PXMLState s, Xml::PXMLState e) override { Root(*this, s, e); }
};

// <Program> is the root element; its content is the loader's.
class TProgramHandler : public XmlTest::TTestHandler {
public:
    TProcessBlockXMLLoader* Loader = nullptr;

protected:
    void InitializeStates(Xml::PXMLState s, Xml::PXMLState e) override
    {
        Xml::TXmlAttributeList none;
        InitAttributeList(none);
        FinalizeAttributeList(none);
        Xml::PXMLState in = nullptr, out = nullptr;
        ElementTransition(XmlTest::kCore, u"Program", none, s, e, in, out, {}, {}, {});
        Loader->InitializeProgramStates(*this, in, out);
    }
};

// Reads <Program xmlns=core>Content</Program> into the program the loader
// was started on and ends it, then resets the loader as the script loader
// does; answers what was raised, nullptr when the load succeeded.
inline std::shared_ptr<Rtl::TObject> ParseProgram(TProgramHandler& H, TProcessBlockXMLLoader& Loader,
                                                  const std::string& Content)
{
    auto e = TestSupport::Raised([&] {
        H.Parse("<Program xmlns='urn:schemas-qel-quorling'>" + Content + "</Program>");
        Loader.EndProgram();
    });
    Loader.ResetToInitialState();
    return e;
}

// The message of a failed load, empty after a successful one: the cause
// of the element-event error or, when Innermost, the end of the chain of
// inner exceptions.
inline std::string LoadFailureMessage(const std::shared_ptr<Rtl::TObject>& Raised, bool Innermost = false)
{
    if (!Raised) return {};
    auto* ex = dynamic_cast<Rtl::Exception*>(Raised.get());
    if (Innermost) {
        while (ex && ex->InnerException() && dynamic_cast<Rtl::Exception*>(ex->InnerException()))
            ex = dynamic_cast<Rtl::Exception*>(ex->InnerException());
        return XmlTest::MessageOf(ex);
    }
    auto* inner = ex && ex->InnerException() ? dynamic_cast<Rtl::Exception*>(ex->InnerException()) : nullptr;
    return XmlTest::MessageOf(inner ? inner : ex);
}

}  // namespace scopefakes
