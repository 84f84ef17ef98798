// The host-object set and the class table of free procedures, each under a
// lock: objects are made on the loading, script and GUI threads. Holds live
// in the live-object table.
#include "Rtl/ScriptObjectOwnership.h"

#include <mutex>
#include <unordered_set>
#include <vector>

#include "Rtl/Interfaces.h"

namespace Rtl {

namespace {

struct TFreeProcRow {
    TClass Class;
    TScriptFreeProc Proc;
};

struct TOwnershipTables {
    std::mutex Lock;
    std::unordered_set<const TObject*> HostObjects;
    std::vector<TFreeProcRow> FreeProcs;
};

TOwnershipTables& Tables()
{
    static TOwnershipTables* tables = new TOwnershipTables;   // registered from initializers, used at exit
    return *tables;
}

// The row of the nearest registered class of Class, or nullptr.
const TFreeProcRow* FindFreeProc(const std::vector<TFreeProcRow>& Rows, TClass Class) noexcept
{
    for (TClass c = Class; c; c = c->Parent)
        for (const TFreeProcRow& row : Rows)
            if (row.Class == c) return &row;
    return nullptr;
}

void DeleteObject(TObject& Obj) { delete &Obj; }

TScriptFreeCheck Check(TOwnershipTables& T, const TObject* Obj, TScriptFreeProc& Proc) noexcept
{
    if (!Obj || !TObject::IsAlive(Obj)) return sfcNotAlive;
    if (T.HostObjects.contains(Obj)) return sfcHostObject;
    if (TObject::HoldCount(Obj) > 0) return sfcOwned;
    if (const TFreeProcRow* row = FindFreeProc(T.FreeProcs, Obj->ClassType())) {
        Proc = row->Proc;
        return Proc ? sfcFree : sfcOwned;
    }
    if (auto* counted = dynamic_cast<const TInterfacedObject*>(Obj)) {
        if (counted->RefCount() > 0) return sfcReferenced;
    } else if (Obj->InheritsFrom(TNoRefCountObject::StaticClass())) {
        return sfcOwned;
    }
    Proc = &DeleteObject;
    return sfcFree;
}

}  // namespace

bool RegisterScriptFreeProc(TClass Class, TScriptFreeProc Proc)
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    for (TFreeProcRow& row : t.FreeProcs)
        if (row.Class == Class) {
            row.Proc = Proc;
            return true;
        }
    t.FreeProcs.push_back({Class, Proc});
    return true;
}

void AddHostObject(const TObject* Obj)
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    t.HostObjects.insert(Obj);
}

void RemoveHostObject(const TObject* Obj) noexcept
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    t.HostObjects.erase(Obj);
}

TScriptFreeCheck CheckScriptFree(const TObject* Obj) noexcept
{
    TOwnershipTables& t = Tables();
    std::lock_guard lock(t.Lock);
    TScriptFreeProc proc = nullptr;
    return Check(t, Obj, proc);
}

TScriptFreeCheck FreeScriptObject(TObject* Obj)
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

}  // namespace Rtl
