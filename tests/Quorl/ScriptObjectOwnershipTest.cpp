// What a script may free.
#include "EngineFakes.h"
#include "Quorl/ScriptObjectOwnership.h"

using namespace enginefakes;
using namespace Quorl;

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
    // Static because the free procedure is a lambda without captures and has no other place to
    // count.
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
    // Registered for the parent only; the child in the table is freed through it as well, so the
    // lookup covers derived classes. The procedure has to delete the object itself.
    RegisterScriptFreeProc(TSelfFreeing::StaticClass(), [](Rtl::TObject& O) {
        ++TSelfFreeing::Freed;
        delete &O;
    });
    // A null procedure bars the class from being freed: refused reports sfcOwned, while plain, of
    // its parent class, reports sfcFree.
    RegisterScriptFreeProc(TRefusedPlain::StaticClass(), nullptr);

    auto* plain = new TPlain();
    auto* orphan = new TCounted();   // counted, no reference: nobody else frees it
    IPtr<TCounted> held(new TCounted());
    TUncounted owned;
    TPlain host;
    AddHostObject(&host);
    auto* child = new TSelfFreeingChild();
    TRefusedPlain refused;
    // Only the address is used from here on, to show that a freed object is recognised and not
    // freed twice.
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
        // Taken before the call, since afterwards the object may be gone.
        const bool wasAlive = c.Object && Rtl::TObject::IsAlive(c.Object);
        EXPECT_EQ(FreeScriptObject(c.Object), c.Expected) << (wasAlive ? Narrow(c.Object->ClassName()) : "dead");
        if (wasAlive) {
            EXPECT_EQ(Rtl::TObject::IsAlive(c.Object), c.Expected != sfcFree);
        }
    }
    EXPECT_EQ(TSelfFreeing::Freed, 1);
    // Without its host entry the same object counts as free for the script. Only the check is
    // made, because host lives on the stack.
    RemoveHostObject(&host);
    EXPECT_EQ(CheckScriptFree(&host), sfcFree);
}
