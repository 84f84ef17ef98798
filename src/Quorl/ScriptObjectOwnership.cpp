// The host-object set and the class table of free procedures, each under a
// lock: objects are made on the loading, script and GUI threads.
#include "Quorl/ScriptObjectOwnership.h"

#include <mutex>
#include <unordered_set>
#include <vector>

#include "IdentReg/DataClass.h"
#include "Rtl/Interfaces.h"

namespace Quorl {

namespace {

struct TFreeProcRow {
    Rtl::TClass Class;
    TScriptFreeProc Proc;
};

struct TOwnershipTables {
    std::mutex Lock;
    std::unordered_set<const Rtl::TObject*> HostObjects;
    std::vector<TFreeProcRow> FreeProcs;
};

void FreeDataObject(Rtl::TObject& Obj) { IdentReg::TDataObject::Free(static_cast<IdentReg::TDataObject*>(&Obj)); }

TOwnershipTables& Tables()
{
    // A data object is uncounted but belongs to the script: it unlinks
    // itself from its class and runs its finalizer when freed.
    static TOwnershipTables tables{{}, {}, {{IdentReg::TDataObject::StaticClass(), &FreeDataObject}}};
    return tables;
}

// The row of the nearest registered class of Class, or nullptr.
const TFreeProcRow* FindFreeProc(const std::vector<TFreeProcRow>& Rows, Rtl::TClass Class) noexcept
{
    for (Rtl::TClass c = Class; c; c = c->Parent)
        for (const TFreeProcRow& row : Rows)
            if (row.Class == c) return &row;
    return nullptr;
}

void DeleteObject(Rtl::TObject& Obj) { delete &Obj; }

TScriptFreeCheck Check(TOwnershipTables& T, const Rtl::TObject* Obj, TScriptFreeProc& Proc) noexcept
{
    if (!Obj || !Rtl::TObject::IsAlive(Obj)) return sfcNotAlive;
    if (T.HostObjects.contains(Obj)) return sfcHostObject;
    if (const TFreeProcRow* row = FindFreeProc(T.FreeProcs, Obj->ClassType())) {
        Proc = row->Proc;
        return Proc ? sfcFree : sfcOwned;
    }
    if (auto* counted = dynamic_cast<const Rtl::TInterfacedObject*>(Obj)) {
        if (counted->RefCount() > 0) return sfcReferenced;
    } else if (Obj->InheritsFrom(Rtl::TNoRefCountObject::StaticClass())) {
        return sfcOwned;
    }
    Proc = &DeleteObject;
    return sfcFree;
}

}  // namespace

void RegisterScriptFreeProc(Rtl::TClass Class, TScriptFreeProc Proc)
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    for (TFreeProcRow& row : t.FreeProcs)
        if (row.Class == Class) {
            row.Proc = Proc;
            return;
        }
    t.FreeProcs.push_back({Class, Proc});
}

void AddHostObject(const Rtl::TObject* Obj)
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    t.HostObjects.insert(Obj);
}

void RemoveHostObject(const Rtl::TObject* Obj) noexcept
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    t.HostObjects.erase(Obj);
}

TScriptFreeCheck CheckScriptFree(const Rtl::TObject* Obj) noexcept
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    TScriptFreeProc proc = nullptr;
    return Check(t, Obj, proc);
}

TScriptFreeCheck FreeScriptObject(Rtl::TObject* Obj)
{
    TScriptFreeProc proc = nullptr;
    TScriptFreeCheck check;
    {
        TOwnershipTables& t = Tables();
        std::lock_guard lock(t.Lock);
        check = Check(t, Obj, proc);
    }
    // Freed outside the lock: a finalizer may free further objects.
    if (check == sfcFree) proc(*Obj);
    return check;
}

}  // namespace Quorl
