// What a script may free, and the holds that keep an object from it.
#include <gtest/gtest.h>

#include <string>

#include "Rtl/Exceptions.h"
#include "Rtl/Interfaces.h"
#include "Rtl/ScriptObjectOwnership.h"

using namespace Rtl;

namespace {

class TPlain : public Rtl::TObject {
    RTL_CLASS(TPlain, Rtl::TObject)
};
class TCounted : public Rtl::TInterfacedObject {
    RTL_CLASS(TCounted, Rtl::TInterfacedObject)
};
class TUncounted : public Rtl::TNoRefCountObject {
    RTL_CLASS(TUncounted, Rtl::TNoRefCountObject)
};
// Freed by a procedure of its own class (as a collection item leaves its collection first).
class TSelfFreeing : public Rtl::TNoRefCountObject {
    RTL_CLASS(TSelfFreeing, Rtl::TNoRefCountObject)
public:
    static inline int Freed = 0;
};
class TSelfFreeingChild : public TSelfFreeing {
    RTL_CLASS(TSelfFreeingChild, TSelfFreeing)
};
class TRefusedPlain : public TPlain {
    RTL_CLASS(TRefusedPlain, TPlain)
};

}  // namespace

TEST(ScriptObjectOwnership, OnlyObjectsTheScriptOwnsAreFreed)
{
    RegisterScriptFreeProc(TSelfFreeing::StaticClass(), [](Rtl::TObject& O) {
        ++TSelfFreeing::Freed;
        delete &O;
    });
    RegisterScriptFreeProc(TRefusedPlain::StaticClass(), nullptr);

    auto* plain = new TPlain();
    auto* orphan = new TCounted();   // counted, no reference: nobody else frees it
    IPtr<TCounted> held(new TCounted());
    TUncounted owned;
    TPlain host;
    AddHostObject(&host);
    auto* child = new TSelfFreeingChild();
    TRefusedPlain refused;
    auto* dead = new TPlain();
    delete dead;

    struct TCase {
        Rtl::TObject* Object;
        TScriptFreeCheck Expected;
    } cases[] = {
        {plain, sfcFree},        {orphan, sfcFree},       {held.get(), sfcReferenced}, {&owned, sfcOwned},
        {&host, sfcHostObject},  {child, sfcFree},        {&refused, sfcOwned},        {dead, sfcNotAlive},
        {nullptr, sfcNotAlive},
    };
    for (const TCase& c : cases) {
        const bool wasAlive = c.Object && Rtl::TObject::IsAlive(c.Object);
        EXPECT_EQ(FreeScriptObject(c.Object), c.Expected) << (wasAlive ? std::string(c.Object->ClassName().begin(), c.Object->ClassName().end()) : "dead");
        if (wasAlive) {
            EXPECT_EQ(Rtl::TObject::IsAlive(c.Object), c.Expected != sfcFree);
        }
    }
    EXPECT_EQ(TSelfFreeing::Freed, 1);
    RemoveHostObject(&host);
    EXPECT_EQ(CheckScriptFree(&host), sfcFree);
}

TEST(ScriptObjectOwnership, AHeldObjectIsRefusedUntilItsLastHoldGoes)
{
    auto* plain = new TPlain();
    {
        TObjectHold first(plain);
        TObjectHold second(plain);
        EXPECT_EQ(CheckScriptFree(plain), sfcOwned);
        first.Reset();
        EXPECT_EQ(CheckScriptFree(plain), sfcOwned);
    }
    EXPECT_EQ(FreeScriptObject(plain), sfcFree);
    // A hold goes with its object: the next object at that address starts unheld.
    TObjectHold stale;
    {
        auto* gone = new TPlain();
        stale = TObjectHold(gone);
        delete gone;
    }
    auto* next = new TPlain();
    EXPECT_EQ(TObject::HoldCount(next), 0u);
    stale.Reset();
    EXPECT_EQ(FreeScriptObject(next), sfcFree);
}

TEST(ScriptObjectOwnership, TheExceptionCarrierHoldsItsObjectWhileAnyCopyLives)
{
    auto* raised = new Exception(u"x");
    std::shared_ptr<TObject> kept;
    try {
        try {
            throw ERaise(raised);
        } catch (const ERaise& e) {
            EXPECT_EQ(FreeScriptObject(e.Object()), sfcOwned);
            kept = e.Shared();
            throw;
        }
    } catch (const ERaise&) {
    }
    EXPECT_EQ(CheckScriptFree(raised), sfcOwned);   // a pointer taken from the carrier keeps the hold
    kept.reset();
    EXPECT_FALSE(TObject::IsAlive(raised));         // and the last one frees the object, once
    // A carrier built on a shared object holds it too.
    auto shared = std::make_shared<Exception>(u"y");
    TObject* object = shared.get();
    {
        ERaise carrier(std::move(shared));
        EXPECT_EQ(CheckScriptFree(object), sfcOwned);
    }
    EXPECT_FALSE(TObject::IsAlive(object));
}
