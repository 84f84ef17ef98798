// The load-time scopes: item resolution along the chain, the private-item,
// target, backup and temporary-variable scopes, the header register and the
// block, routine, task, property and root scopes with their phase rules.
#include "Quorl/Loaders/QuorlingScopes.h"

#include <exception>

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/QuorlingScopesCnst.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"
#include "Utils/AttributeObserver.h"

namespace Quorl::Loaders {

using IdentReg::TIdentifierRegKind;
using Utils::TUnicodeStrRec;

namespace {

[[noreturn]] void RaiseCouldNotMake(std::u16string_view ItemName)
{
    Rtl::Raise<EQuorlLoaderEngine>(Rtl::Format(SCouldNotMake, {UnicodeString(ItemName)}));
}

// Item itself; raises "Could not make ItemName" when there is none (a scope
// without parent cannot make what it leaves to its parent).
template <class T>
T* MadeOrRaise(T* Item, std::u16string_view ItemName)
{
    if (!Item) RaiseCouldNotMake(ItemName);
    return Item;
}

// A scope's item: made on the first request and kept.
template <class T, class Make>
T& Kept(TScopeItems& ValidItems, TScopeItem Item, T& Field, Make MakeItem)
{
    // The mark in ValidItems, not the value of Field, tells whether the item was made, so a null
    // or zero result is kept as well. The mark is set after MakeItem returns: if it raises, the
    // item stays unmarked and the next request tries again.
    if (!ValidItems.Contains(Item)) {
        Field = MakeItem();
        ValidItems.Include(Item);
    }
    return Field;
}

[[noreturn]] void RaiseTaskFase() { Rtl::Raise<EQuorlLoaderEngine>(UnicodeString(SInvalidOperationTaskFase)); }

const Utils::TProviderResults OkOnly{Utils::TProviderResult::sOk};

// Adds the definition of a parameter to a routine body.
void AddDefinition(TProcedureBlockItemList& List, TIdentifierRegister& Register, const UnicodeString& Identifier,
                   PRegistrationBaseRecord TypeID, TProcessItemParameterKind ParameterKind)
{
    // A parameter without a type gets an empty type name and the kind bxVariant, while
    // GetPlaceType is asked in either case and has to accept a null TypeID.
    const UnicodeString typeName = TypeID ? TypeID->Identifier() : UnicodeString();
    const Utils::TBoxedValueKind kind = TypeID ? Register.GetVType(TypeID) : Utils::TBoxedValueKind::bxVariant;
    const CodeEval::TPlaceType type = Register.GetPlaceType(TypeID);
    List.AddParameterDefinition(Identifier, typeName, kind, ParameterKind, &type);
}

}  // namespace

// ---- TScope ----------------------------------------------------------------------------

IProcessItemList* TScope::ProcessItemTarget()
{
    // The field holds the counted reference and callers get a bare pointer from it. Setting or
    // dropping the target releases that reference, so ask again after a change instead of holding
    // on to the pointer.
    return Kept(FValidItems, iiProcessItemTarget, FProcessItemTarget, [this] { return MakeProcessItemTarget(); }).get();
}

TIdentifierRegister* TScope::IdentifierRegister()
{
    return Kept(FValidItems, iiIdentifierRegister, FIdentifierRegister, [this] { return MakeIdentifierRegister(); });
}

TLocalsManager* TScope::LocalsManager()
{
    return Kept(FValidItems, iiLocalsManager, FLocalsManager, [this] { return MakeLocalsManager(); });
}

THeaderRegister* TScope::HeaderRegister()
{
    return Kept(FValidItems, iiHeaderRegister, FHeaderRegister, [this] { return MakeHeaderRegister(); });
}

TTempVariablesRegister* TScope::TempVariablesRegister()
{
    return Kept(FValidItems, iiTempVariablesRegister, FTempVariablesRegister,
                [this] { return MakeTempVariablesRegister(); });
}

TTaskManager* TScope::TaskManager()
{
    return Kept(FValidItems, iiTaskManager, FTaskManager, [this] { return MakeTaskManager(); });
}

TTaskRegister* TScope::TaskRegister()
{
    return Kept(FValidItems, iiTaskRegister, FTaskRegister, [this] { return MakeTaskRegister(); });
}

TTaskCategoryRegister* TScope::TaskCategoryRegister()
{
    return Kept(FValidItems, iiTaskCategoryRegister, FTaskCategoryRegister,
                [this] { return MakeTaskCategoryRegister(); });
}

int32_t TScope::BlockNestingLevel()
{
    return Kept(FValidItems, iiBlockNestingLevel, FBlockNestingLevel, [this] { return MakeBlockNestingLevel(); });
}

// Kept handles one field, but here the place and its type belong together, so both are stored
// under the single mark iiReturnRC. A null place is kept too. VT is written at the end, which
// leaves the caller's variable untouched if MakeResultRC raises.
PPResultCache TScope::GetResultRC(PRegistrationBaseRecord& VT)
{
    if (!FValidItems.Contains(iiReturnRC)) {
        PRegistrationBaseRecord type = nullptr;
        FResultRC = MakeResultRC(type);
        FResultType = type;
        FValidItems.Include(iiReturnRC);
    }
    VT = FResultType;
    return FResultRC;
}

PPResultCache TScope::MakeResultRC(PRegistrationBaseRecord& VT)
{
    // The search climbs until a scope has its own answer. At the top it ends with a null place and
    // a null type instead of raising, because code outside a function legitimately has no result.
    if (FParent) return FParent->GetResultRC(VT);
    VT = nullptr;
    return nullptr;
}

// A plain scope sits at its parent's level and a scope without parent at 0;
// TProcessItemTargetScope overrides this to add one.
int32_t TScope::MakeBlockNestingLevel() { return FParent ? FParent->BlockNestingLevel() : 0; }

IPtr<IProcessItemList> TScope::MakeProcessItemTarget()
{
    // The parent answers through its own cache, so each scope on the way up keeps the item too. A
    // scope that has already asked does not notice when its parent later sets or drops a target.
    return IPtr<IProcessItemList>(MadeOrRaise(FParent, u"IProcessItemList")->ProcessItemTarget());
}

TIdentifierRegister* TScope::MakeIdentifierRegister()
{
    return MadeOrRaise(FParent, u"TIdentifierRegister")->IdentifierRegister();
}

TLocalsManager* TScope::MakeLocalsManager()
{
    return MadeOrRaise(FParent, u"TLocalsManager")->LocalsManager();
}

THeaderRegister* TScope::MakeHeaderRegister()
{
    return MadeOrRaise(FParent, u"THeaderRegister")->HeaderRegister();
}

TTempVariablesRegister* TScope::MakeTempVariablesRegister()
{
    return MadeOrRaise(FParent, u"TTempVariablesRegister")->TempVariablesRegister();
}

TTaskManager* TScope::MakeTaskManager()
{
    return MadeOrRaise(FParent, u"TaskManager")->TaskManager();
}

TTaskRegister* TScope::MakeTaskRegister()
{
    return MadeOrRaise(FParent, u"TaskRegister")->TaskRegister();
}

TTaskCategoryRegister* TScope::MakeTaskCategoryRegister()
{
    return MadeOrRaise(FParent, u"TaskCategoryRegister")->TaskCategoryRegister();
}

// Asking makes the locals manager if it was not made yet, and that raises when the chain ends
// without a scope that supplies one. The null test covers a Make method that returns null.
bool TScope::GetHasVariablesToInit()
{
    TLocalsManager* locals = LocalsManager();
    return locals && locals->HasVariablesToInit();
}

void TScope::AddVariableInitializations(const TLocalsManager::TAddInitItem& Add)
{
    // With nothing waiting, Add is not passed on at all, so the call may be made without checking
    // GetHasVariablesToInit first.
    TLocalsManager* locals = LocalsManager();
    if (locals && locals->HasVariablesToInit()) locals->TransferInitVariablePI(Add);
}

// Marking the item as valid keeps MakeProcessItemTarget from running until the target is dropped
// again.
void TScope::SetProcessItemTarget(IPtr<IProcessItemList> Target)
{
    FProcessItemTarget = std::move(Target);
    FValidItems.Include(iiProcessItemTarget);
}

// The mark has to go together with the pointer. If it stayed, Kept would go on returning the null
// field; without it the next request runs MakeProcessItemTarget for a fresh target.
void TScope::DropProcessItemTarget() noexcept
{
    FProcessItemTarget = nullptr;
    FValidItems.Exclude(iiProcessItemTarget);
}

PRegistrationBaseRecord TScope::NewParameter(const UnicodeString& Identifier, TProcessItemParameterKind ParameterKind,
                                             bool ReadOnly, PRegistrationBaseRecord TypeID)
{
    // The locals manager supplies the storage place first, since the register needs that place to
    // bind the name to it. Parameters therefore take their places in the order of these calls.
    TLocalsManager* locals = MadeOrRaise(LocalsManager(), u"TLocalsManager");
    PPResultCache rc = locals->AddParameter(ParameterKind);
    TIdentifierRegister& reg = *IdentifierRegister();
    if (ReadOnly) return reg.AddReadOnlyLocal(Identifier, rc, TypeID, nullptr, OkOnly);
    return reg.AddLocal(Identifier, rc, TypeID, OkOnly);
}

void TScope::AddResultLocal(PRegistrationBaseRecord TypeID)
{
    TLocalsManager* locals = MadeOrRaise(LocalsManager(), u"TLocalsManager");
    PPResultCache rc = locals->AddParameter(pkResult);
    // The result place is written straight into the cache, over a null that an earlier GetResultRC
    // may have left there. From here on this scope, and scopes below that have not asked yet, get
    // this place and type.
    FResultRC = rc;
    FResultType = TypeID;
    FValidItems.Include(iiReturnRC);
    IdentifierRegister()->AddLocal(u"Result", rc, TypeID, OkOnly);
}

PPResultCache TScope::NewVariable(const UnicodeString& Identifier, const IPtr<CodeEval::ICodeElementServices>& InitialES,
                                  bool OptimizeInitial, PRegistrationBaseRecord TypeID,
                                  Utils::TProviderResults AllowedStatusses, PScriptStackInfoRecord InitPosition)
{
    (void)Identifier;   // registered by the caller
    // Only the storage is made here. The returned place is reachable by name once the caller has
    // registered it.
    TLocalsManager* locals = MadeOrRaise(LocalsManager(), u"TLocalsManager");
    return locals->AddVariable(InitialES, OptimizeInitial, IdentifierRegister()->GetPlaceType(TypeID), AllowedStatusses,
                               InitPosition);
}

// The header is entered first and the scope handed over last. If the header is a duplicate, the
// parameter still owns the scope, so its names can be used in the message and it is freed as the
// exception leaves.
void TScope::AddProcedureForImplementation(std::unique_ptr<TProcedureProcessBlockScope> Scope)
{
    THeaderRegister& headers = *HeaderRegister();
    // Names are compared without regard to case within one qualifier: with the same qualifier
    // "Run" and "RUN" collide, with two different qualifiers they do not.
    THeaderScopeRegisterDataRecord* record = headers.AddHeader(Scope->Qualifier(), Scope->ImplementationIdentifier());
    if (!record)
        Rtl::Raise<EQuorlLoaderEngine>(Rtl::Format(
            SHeaderAlreadyExists,
            {TIdentifierRegister::EncodeQualifiedIdentifier(Scope->Qualifier(), Scope->ImplementationIdentifier())}));
    // From here the record owns the scope, until TakeScope takes it out or FinalizeDataRecord
    // deletes it.
    record->RecScope = Scope.release();
}

// ---- TPrivateItemsScope ----------------------------------------------------------------

TPrivateItemsScope::TPrivateItemsScope(TScope* Parent, TScopePrivateItems ScopePrivateItems,
                                       IPtr<IScriptObjectManager> ScriptObjectManager)
    : TScope(Parent), FScriptObjectManager(std::move(ScriptObjectManager)), FScopePrivateItems(ScopePrivateItems)
{
}

// Derived classes that own what these registers refer to call FreeOwnedItems in their own
// destructors, because their members are gone when this one runs. A second call finds the pointers
// empty and does nothing.
TPrivateItemsScope::~TPrivateItemsScope() { FreeOwnedItems(); }

void TPrivateItemsScope::FreeOwnedItems() noexcept
{
    // The closing is announced while the identifier register still exists. That register is also
    // freed last, after the temporary, category and task registers. Freeing the temporary register
    // gives slots back, so the locals manager must still be alive at this point.
    if (FOwnedIdentifierRegister) Utils::NoteScopeClosing(FOwnedIdentifierRegister.get());
    FOwnedTempVariablesRegister.reset();
    FOwnedTaskCategoryRegister.reset();
    FOwnedTaskRegister.reset();
    FOwnedIdentifierRegister.reset();
}

void TPrivateItemsScope::FinalizeScope()
{
    // Only a register made by this scope is resolved here. One borrowed from the parent may still
    // receive tasks after this scope has ended.
    if (FOwnedTaskRegister) FOwnedTaskRegister->ResolveUnboundTasks();
    TScope::FinalizeScope();
}

PPResultCache TPrivateItemsScope::MakeResultRC(PRegistrationBaseRecord& VT)
{
    // With a private result the search stops here, so an inner routine does not see the result of
    // the one around it. The answer is null until AddResultLocal puts a place into the cache.
    if (!FScopePrivateItems.Contains(spiReturnRC)) return TScope::MakeResultRC(VT);
    VT = nullptr;
    return nullptr;
}

TIdentifierRegister* TPrivateItemsScope::MakeIdentifierRegister()
{
    if (!FScopePrivateItems.Contains(spiIdentifierRegister)) return TScope::MakeIdentifierRegister();
    // The parent's register is handed to the new one twice, in the constructor and as an external
    // register. A scope without parent gets a register with nothing behind it.
    TIdentifierRegister* parent = FParent ? FParent->IdentifierRegister() : nullptr;
    FOwnedIdentifierRegister = std::make_unique<TIdentifierRegister>(parent);
    if (parent) FOwnedIdentifierRegister->AddExternalRegister(parent);
    return FOwnedIdentifierRegister.get();
}

TTempVariablesRegister* TPrivateItemsScope::MakeTempVariablesRegister()
{
    if (!FScopePrivateItems.Contains(spiTempVariablesRegister)) return TScope::MakeTempVariablesRegister();
    // The slots come from the locals manager this scope sees, which may be its own or one from
    // further up, and they are returned to that same manager.
    TLocalsManager* locals = MadeOrRaise(LocalsManager(), u"TLocalsManager");
    FOwnedTempVariablesRegister = std::make_unique<TTempVariablesRegister>(locals);
    return FOwnedTempVariablesRegister.get();
}

TTaskRegister* TPrivateItemsScope::MakeTaskRegister()
{
    // Private registers of this kind are created by the script object manager. Without one the
    // request goes to the parent, even if the item is listed as private.
    if (!FScopePrivateItems.Contains(spiTaskRegister) || !FScriptObjectManager) return TScope::MakeTaskRegister();
    TTaskManager* manager = TaskManager();
    TTaskRegister* parent = FParent ? FParent->TaskRegister() : nullptr;
    FOwnedTaskRegister = FScriptObjectManager->CreateTaskRegister(manager, parent);
    return FOwnedTaskRegister.get();
}

TTaskCategoryRegister* TPrivateItemsScope::MakeTaskCategoryRegister()
{
    // The same rule as for the task register: both the private mark and a script object manager
    // are needed, otherwise the parent's register is shared.
    if (!FScopePrivateItems.Contains(spiTaskCategoryRegister) || !FScriptObjectManager)
        return TScope::MakeTaskCategoryRegister();
    TTaskCategoryRegister* parent = FParent ? FParent->TaskCategoryRegister() : nullptr;
    FOwnedTaskCategoryRegister = FScriptObjectManager->CreateTaskCategoryRegister(parent);
    return FOwnedTaskCategoryRegister.get();
}

// ---- TProcessItemTargetScope -----------------------------------------------------------

TProcessItemTargetScope::TProcessItemTargetScope(TScope* Parent, IPtr<IProcessItemList> ProcessItemTarget)
    : TScope(Parent)
{
    SetProcessItemTarget(std::move(ProcessItemTarget));
}

// Each scope of this class adds one level: directly under a root at level 0 it is at 1, and a
// second one inside it is at 2. Plain scopes between them change nothing.
int32_t TProcessItemTargetScope::MakeBlockNestingLevel() { return (FParent ? FParent->BlockNestingLevel() : 0) + 1; }

// ---- TBackupScope ----------------------------------------------------------------------

TBackupScope::~TBackupScope() { PutBack(); }

void TBackupScope::FinalizeScope()
{
    // The value goes back when the scope is finalized, not only on destruction. The destructor
    // calls PutBack again, which covers the case where loading was broken off by an exception.
    PutBack();
    TScope::FinalizeScope();
}

// A restore has to name the same address, size and type tag as the save. It is also refused once
// the value was put back, since FSaved is empty then; that case reports the size error.
void TBackupScope::CheckRestore(const void* Target, size_t Size, const void* Tag) const
{
    if (Target != FSourcePointer) Rtl::Raise<EQuorlLoaderEngine>(UnicodeString(SInvalidDataRestoreTarget));
    if (Size != FSize || Tag != FTypeTag || !FSaved)
        Rtl::Raise<EQuorlLoaderEngine>(UnicodeString(SInvalidDataRestoreTargetSize));
}

// Clearing FSaved makes the move happen at most once, so later changes to the source are not
// overwritten by the destructor. The source object must outlive this scope.
void TBackupScope::PutBack() noexcept
{
    if (!FSaved) return;
    FSaved->MoveTo(FSourcePointer);
    FSaved.reset();
}

// ---- TTempVariablesRegister ------------------------------------------------------------

TTempVariablesRegister::~TTempVariablesRegister()
{
    // The link is read before the slot is released, as the slot belongs to the manager again
    // afterwards. Slots go back in reverse order: taken as A, B, C, the chain runs C, B, A and is
    // released that way.
    while (PLocalsSlotRecord slot = FTempVariablesSlotTail) {
        FTempVariablesSlotTail = slot->RecTempNext;
        FLocalsManager->ReleaseTempVariable(slot);
    }
}

// The slot is put at the front of a chain that runs through the slots themselves, so remembering
// it needs no extra memory. The returned address lies inside the slot and is valid for the caller
// only as long as this register exists.
PPResultCache TTempVariablesRegister::GetTemporaryVariable()
{
    PLocalsSlotRecord slot = FLocalsManager->GetTempVariable();
    slot->RecTempNext = FTempVariablesSlotTail;
    FTempVariablesSlotTail = slot;
    return &slot->RecResultCache;
}

// ---- THeaderRegister -------------------------------------------------------------------

namespace {

Utils::TAbstractHashIndexParamsRecord HeaderRegisterParams()
{
    Utils::TAbstractHashIndexParamsRecord p;
    p.RecDataRecordSize = sizeof(THeaderScopeRegisterDataRecord);
    return p;
}

// The hash has to agree with Compare: the name counts without regard to case and the qualifier by
// its address, cut to 32 bits. A null qualifier leaves the hash of the name unchanged.
uint32_t HeaderHash(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier) noexcept
{
    return Utils::CaseInsensitiveStringHash(Identifier) ^
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Qualifier));
}

// The untyped parameter is the key that FindHeader and AddHeader build on their stack, so it must
// not be kept beyond the call.
const THeaderScopeRegisterParameter& HeaderKey(const void* Parameter)
{
    return *static_cast<const THeaderScopeRegisterParameter*>(Parameter);
}

}  // namespace

THeaderRegister::THeaderRegister() : TAbstractHashIndex(HeaderRegisterParams()) {}

// The records are cleared here because a virtual call from the base destructor would no longer
// reach FinalizeDataRecord of this class, and the scopes and identifiers would stay behind.
THeaderRegister::~THeaderRegister() { Clear(); }

THeaderScopeRegisterDataRecord* THeaderRegister::FindHeader(PRegistrationBaseRecord Qualifier,
                                                            UnicodeStringView Identifier)
{
    const THeaderScopeRegisterParameter key{Qualifier, Identifier};
    void* data = nullptr;
    // The last argument false means look up only; an unknown header is not added.
    return Find(&key, data, false) ? static_cast<THeaderScopeRegisterDataRecord*>(data) : nullptr;
}

THeaderScopeRegisterDataRecord* THeaderRegister::AddHeader(PRegistrationBaseRecord Qualifier,
                                                           UnicodeStringView Identifier)
{
    const THeaderScopeRegisterParameter key{Qualifier, Identifier};
    void* data = nullptr;
    // With true, Find adds a missing record and then returns false. A return of true means that
    // the header was there before, which is reported as null and leaves the old record as it was.
    if (Find(&key, data, true)) return nullptr;
    return static_cast<THeaderScopeRegisterDataRecord*>(data);
}

// The record stays in the register with an empty scope. The name therefore remains taken, a second
// header for it is still refused, and FinalizeScope no longer counts it as missing.
std::unique_ptr<TProcedureProcessBlockScope> THeaderRegister::TakeScope(THeaderScopeRegisterDataRecord& Record) noexcept
{
    std::unique_ptr<TProcedureProcessBlockScope> scope(Record.RecScope);
    Record.RecScope = nullptr;
    return scope;
}

bool THeaderRegister::Compare(const void* Parameter, const void* DataRecord, uint32_t)
{
    const auto* r = static_cast<const THeaderScopeRegisterDataRecord*>(DataRecord);
    const THeaderScopeRegisterParameter& key = HeaderKey(Parameter);
    // The cheap address comparison comes first. SameText ignores case, in step with the hash in
    // HeaderHash.
    return r->RecQualifier == key.RecQualifier && Rtl::SameText(TUnicodeStrRec::Get(r->RecIdentifier), key.RecIdentifier);
}

uint32_t THeaderRegister::DetermineHashValue(const void* DataRecord)
{
    const auto* r = static_cast<const THeaderScopeRegisterDataRecord*>(DataRecord);
    return HeaderHash(r->RecQualifier, TUnicodeStrRec::Get(r->RecIdentifier));
}

// The key must yield the same value as the record made from it, which is why both methods go
// through HeaderHash.
uint32_t THeaderRegister::DetermineKeyHashValue(const void* Parameter)
{
    const THeaderScopeRegisterParameter& key = HeaderKey(Parameter);
    return HeaderHash(key.RecQualifier, key.RecIdentifier);
}

void THeaderRegister::FinalizeDataRecord(void* DataRecord)
{
    auto* r = static_cast<THeaderScopeRegisterDataRecord*>(DataRecord);
    // A scope that was not taken out is deleted with its record; after TakeScope the pointer is
    // null and the delete does nothing.
    delete r->RecScope;
    r->RecScope = nullptr;
    TUnicodeStrRec::Release(r->RecIdentifier);
    r->RecIdentifier = nullptr;
}

void THeaderRegister::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    TAbstractHashIndex::InitializeData(DataRecord, Parameter, HashValue);
    auto* r = static_cast<THeaderScopeRegisterDataRecord*>(DataRecord);
    const THeaderScopeRegisterParameter& key = HeaderKey(Parameter);
    r->RecQualifier = key.RecQualifier;
    // The key holds only a view of the caller's text, so the record makes its own copy, which
    // FinalizeDataRecord releases. RecScope stays null until AddProcedureForImplementation fills
    // it.
    r->RecIdentifier = TUnicodeStrRec::Create(key.RecIdentifier);
    r->RecScope = nullptr;
}

// ---- TBasicProcessBlockScope -----------------------------------------------------------

TBasicProcessBlockScope::~TBasicProcessBlockScope() { FreeBlockItems(); }

void TBasicProcessBlockScope::FreeBlockItems() noexcept
{
    // Routine scopes still waiting in the header register may refer to the registers of this block
    // through their parent, so they are freed before those registers.
    FOwnedHeaderRegister.reset();
    FreeOwnedItems();
}

THeaderRegister* TBasicProcessBlockScope::MakeHeaderRegister()
{
    // A block has its own header register whatever its private items are, and does not ask the
    // parent. A header is thus matched within its block, while scopes below that are not blocks
    // reach it through the chain.
    FOwnedHeaderRegister = std::make_unique<THeaderRegister>();
    return FOwnedHeaderRegister.get();
}

// A scope still held by a header at this point has not been implemented. All of them are visited
// before anything is raised, so one message can name the whole list.
void TBasicProcessBlockScope::FinalizeScope()
{
    if (FOwnedHeaderRegister) {
        UnicodeString missing;
        std::exception_ptr firstError;
        void* data = nullptr;
        for (bool more = FOwnedHeaderRegister->FindFirst(data); more; more = FOwnedHeaderRegister->FindNext(data)) {
            auto& record = *static_cast<THeaderScopeRegisterDataRecord*>(data);
            // TakeScope was called for this header, so its implementation was found.
            if (!record.RecScope) continue;
            if (!missing.empty()) missing += u", ";
            missing += TUnicodeStrRec::Get(record.RecIdentifier);
            // Taking the scope out empties the record but does not remove it, so the walk with
            // FindNext is not disturbed. The scope itself is freed at the end of this pass.
            std::unique_ptr<TProcedureProcessBlockScope> scope = FOwnedHeaderRegister->TakeScope(record);
            try {
                scope->FinalizeScope();
            } catch (...) {
                // An error in one scope must not keep the others from being finalized, so the
                // first is remembered and the loop goes on.
                if (!firstError) firstError = std::current_exception();
            }
        }
        // Missing implementations are reported in preference to errors caught in the loop, for
        // instance "Foo, Bar" for two open headers.
        if (!missing.empty()) Rtl::Raise<EQuorlLoaderEngine>(Rtl::Format(SImplementationsMissing, {missing}));
        if (firstError) std::rethrow_exception(firstError);
    }
    TPrivateItemsScope::FinalizeScope();
}

// ---- TProcedureProcessBlockScope -------------------------------------------------------

TProcedureProcessBlockScope::TProcedureProcessBlockScope(TScope* Parent, TScopePrivateItems ScopePrivateItems,
                                                         IPtr<IScriptObjectManager> ScriptObjectManager,
                                                         TProcedureType ProcedureType)
    : TBasicProcessBlockScope(Parent, ScopePrivateItems, std::move(ScriptObjectManager)),
      FProcessItemList(new TProcedureBlockItemList()), FProcedureType(ProcedureType)
{
    // The body list is the target from the start, so commands of the routine do not end up in the
    // list of the block around it.
    SetProcessItemTarget(IPtr<IProcessItemList>(FProcessItemList.get()));
}

// The body list holds the locals manager and is a member of this class. Temporary slots have to be
// given back before it goes, which is too late in the base destructor.
TProcedureProcessBlockScope::~TProcedureProcessBlockScope() { FreeBlockItems(); }

TLocalsManager* TProcedureProcessBlockScope::MakeLocalsManager() { return &FProcessItemList->LocalsManager(); }

// Call this before adding the declared parameters: for a class qualifier it adds Self itself, and
// parameters keep the order in which they are added.
void TProcedureProcessBlockScope::SetQualifiedIdentifier(PRegistrationBaseRecord Qualifier,
                                                         const UnicodeString& Identifier,
                                                         TVirtualMethodSlot* VirtualMethodSlot)
{
    FQualifier = Qualifier;
    FIdentifier = Identifier;
    FVirtualMethodSlot = VirtualMethodSlot;
    // A routine without qualifier keeps the type it was constructed with and gets no Self.
    if (!Qualifier) return;
    // Only the two plain types are turned into their object form; any other type is left as it is.
    auto objectForm = [this] {
        if (FProcedureType == TProcedureType::ptProcedure) FProcedureType = TProcedureType::ptObjectProcedure;
        else if (FProcedureType == TProcedureType::ptFunction) FProcedureType = TProcedureType::ptObjectFunction;
    };
    switch (Qualifier->RecRegistrationType) {
    case TIdentifierRegKind::ctqClass:
    case TIdentifierRegKind::ctqDataClassType: {
        objectForm();
        // This builds on the object form made just above. With a data class and a slot, ptFunction
        // becomes ptObjectFunction and then ptVirtualObjectFunction; without a slot, or for
        // ctqClass, it stops at ptObjectFunction.
        if (Qualifier->RecRegistrationType == TIdentifierRegKind::ctqDataClassType && VirtualMethodSlot) {
            if (FProcedureType == TProcedureType::ptObjectProcedure)
                FProcedureType = TProcedureType::ptVirtualObjectProcedure;
            else if (FProcedureType == TProcedureType::ptObjectFunction)
                FProcedureType = TProcedureType::ptVirtualObjectFunction;
        }
        // Self is an ordinary read-only input parameter with the class as its type, so it also
        // appears in the parameter definitions of the body. The register is told about it
        // separately.
        PRegistrationBaseRecord self = AddParameter(u"Self", pkInput, true, Qualifier);
        IdentifierRegister()->SetSelfRegistration(self);
        break;
    }
    // These qualifiers only prefix the name; the routine stays a plain one.
    case TIdentifierRegKind::qQualifier:
    case TIdentifierRegKind::qUnit:
        break;
    default:
        Rtl::Raise<EXmlLoader>(
            Rtl::Format(SInvalidQualifiedIdentifier, {TIdentifierRegister::EncodeQualifiedIdentifier(Qualifier, Identifier)}));
    }
}

PRegistrationBaseRecord TProcedureProcessBlockScope::AddParameter(const UnicodeString& Identifier,
                                                                  TProcessItemParameterKind ParameterKind, bool ReadOnly,
                                                                  PRegistrationBaseRecord TypeID)
{
    // A parameter is recorded twice: as a local name that the body can use, and as a definition in
    // the body list. Both must be added in the same order.
    PRegistrationBaseRecord registration = NewParameter(Identifier, ParameterKind, ReadOnly, TypeID);
    AddDefinition(*FProcessItemList, *IdentifierRegister(), Identifier, TypeID, ParameterKind);
    return registration;
}

// ---- TTaskProcessBlockScope ------------------------------------------------------------

namespace {

// The part an in-phase fills, and its rank in Init -> AfterInit -> Block (0: none).
struct TFaseInfo {
    bool InPhase;
    TTaskBlockPart Part;
    uint8_t Rank;
};

TFaseInfo FaseInfo(TTaskBlockFase Fase) noexcept
{
    switch (Fase) {
    case tbsInit: return {true, tbpInit, 1};
    case tbsAfterInit: return {true, tbpAfterInit, 2};
    case tbsExecute: return {true, tbpExecute, 3};
    // Rank 0 leaves finalization out of the ordering: it may be entered at any point between
    // parts, and the other parts may still follow it.
    case tbsFinalization: return {true, tbpFinalization, 0};
    // The remaining phases lie outside the parts. Part is only a filler here and must not be read
    // unless InPhase is set.
    default: return {false, tbpInit, 0};
    }
}

}  // namespace

TTaskProcessBlockScope::TTaskProcessBlockScope(TScope* Parent, IPtr<IScriptObjectManager> ScriptObjectManager,
                                               IPtr<ITaskBlockLoadTarget> TaskBlock)
    : TBasicProcessBlockScope(Parent, AllScopePrivateItems, std::move(ScriptObjectManager)),
      FTaskBlockI(std::move(TaskBlock))
{
}

TTaskProcessBlockScope::~TTaskProcessBlockScope()
{
    // The temporary variables live in the task block's locals manager.
    FreeBlockItems();
    // The target refers to a list that FFaseProcessItemList owns, so the reference is given up
    // before the list is deleted.
    DropProcessItemTarget();
    FFaseProcessItemList.reset();
}

TLocalsManager* TTaskProcessBlockScope::MakeLocalsManager() { return &FTaskBlockI->TaskLocalsManager(); }

IPtr<IProcessItemList> TTaskProcessBlockScope::MakeProcessItemTarget()
{
    // If the block already holds a list for the current part, new commands are appended to it.
    // Otherwise a new list is made and owned here until the part ends and SetTaskBlockFase hands
    // it over.
    const TFaseInfo info = FaseInfo(FTaskBlockFase);
    if (info.InPhase)
        if (TOwnedProcessItemList* existing = FTaskBlockI->PartList(info.Part))
            return IPtr<IProcessItemList>(existing);
    FFaseProcessItemList = std::make_unique<TOwnedProcessItemList>(FTaskBlockI->TaskFlowControl());
    return IPtr<IProcessItemList>(FFaseProcessItemList.get());
}

void TTaskProcessBlockScope::SetTaskBlockFase(TTaskBlockFase Value)
{
    const TFaseInfo current = FaseInfo(FTaskBlockFase);
    const TFaseInfo next = FaseInfo(Value);
    // Every check comes before any change.
    if (next.InPhase) {
        // Parts do not nest; the current one has to be passed before another begins.
        if (current.InPhase) RaiseTaskFase();
        // Going back is refused, repeating is not. After Execute (3) an AfterInit (2) raises,
        // while a second Execute passes because 3 is not below 3.
        if (next.Rank != 0 && next.Rank < FFurthestPart) RaiseTaskFase();
        // Commands made outside any part would have to join a list the block
        // already holds; the grammar never puts any there.
        if (FFaseProcessItemList && FFaseProcessItemList->Count() > 0 && FTaskBlockI->PartList(next.Part))
            RaiseTaskFase();
    } else {
        // A passed phase ends the part just read.
        if (!current.InPhase || static_cast<uint8_t>(Value) != static_cast<uint8_t>(FTaskBlockFase) + 1)
            RaiseTaskFase();
    }

    if (next.InPhase) {
        if (FFaseProcessItemList) {
            // When the part already has a list, the one held here is known to be empty, since the
            // checks above raise otherwise.
            if (FTaskBlockI->PartList(next.Part) || FFaseProcessItemList->Count() == 0) {
                // An empty list made outside any part is dropped; the part's own list takes over.
                DropProcessItemTarget();
                FFaseProcessItemList.reset();
            }
            // Otherwise the commands made before the part open its list.
        } else if (IsValid(iiProcessItemTarget)) {
            // A target without a list held here belongs to the block. Dropping it makes the next
            // request look up the list of the part that now begins.
            DropProcessItemTarget();
        }
        if (next.Rank > FFurthestPart) FFurthestPart = next.Rank;
    } else {
        // A list exists here only if a command target was requested and the block had none for
        // this part. In other cases nothing is handed over, and commands appended to an existing
        // list are already in place.
        if (FFaseProcessItemList) FTaskBlockI->SetPartList(current.Part, std::move(FFaseProcessItemList));
        FFaseProcessItemList.reset();
        DropProcessItemTarget();
    }
    // The phase changes last, because the steps above still work with the old one.
    // MakeProcessItemTarget reads the new value at the next request.
    FTaskBlockFase = Value;
}

// ---- TPropertyScope --------------------------------------------------------------------

TPropertyScope::~TPropertyScope() = default;

void TPropertyScope::SetQualifiedIdentifier(PClassRecord Qualifier, const UnicodeString& Identifier,
                                            PRegistrationBaseRecord TypeID)
{
    FQualifier = Qualifier;
    FIdentifier = Identifier;
    FTypeID = TypeID;
}

void TPropertyScope::AddDefinitionParameter(const UnicodeString& Identifier, PRegistrationBaseRecord TypeID)
{
    FPropertyParameterDefinitionArray.push_back({Identifier, TypeID});
}

TProcedureBlockItemList& TPropertyScope::NewGetterProcessItemList()
{
    // Each call starts a new list and gives up the property's reference to an earlier one. The
    // accessor scope takes its own reference to the list returned here.
    FGetterProcessItemList = IPtr<TProcedureBlockItemList>(new TProcedureBlockItemList());
    return *FGetterProcessItemList;
}

TProcedureBlockItemList& TPropertyScope::NewSetterProcessItemList()
{
    FSetterProcessItemList = IPtr<TProcedureBlockItemList>(new TProcedureBlockItemList());
    return *FSetterProcessItemList;
}

IPtr<IdentReg::IProcessBlock> TPropertyScope::GetterProcessBlock() const
{
    // The result is empty if no getter scope was made for this property; the setter works the same
    // way.
    return IPtr<IdentReg::IProcessBlock>(FGetterProcessItemList.get());
}

IPtr<IdentReg::IProcessBlock> TPropertyScope::SetterProcessBlock() const
{
    return IPtr<IdentReg::IProcessBlock>(FSetterProcessItemList.get());
}

// ---- accessor scopes -------------------------------------------------------------------

TPropertyBaseItemScope::TPropertyBaseItemScope(TPropertyScope* Parent, TProcedureBlockItemList& ProcessItemList)
    : TPrivateItemsScope(Parent, {spiIdentifierRegister, spiTempVariablesRegister, spiReturnRC},
                         Parent->ScriptObjectManager()),
      FProcessItemList(&ProcessItemList)
{
    SetProcessItemTarget(IPtr<IProcessItemList>(FProcessItemList.get()));
}

// As in a routine scope, the temporary slots return to the locals manager inside the accessor's
// list, so they are freed before that list.
TPropertyBaseItemScope::~TPropertyBaseItemScope() { FreeOwnedItems(); }

TLocalsManager* TPropertyBaseItemScope::MakeLocalsManager() { return &FProcessItemList->LocalsManager(); }

IPtr<IProcessItemList> TPropertyBaseItemScope::MakeProcessItemTarget()
{
    // Should the target be dropped, a new request leads back to the accessor's own list and not to
    // the parent's.
    return IPtr<IProcessItemList>(FProcessItemList.get());
}

PRegistrationBaseRecord TPropertyBaseItemScope::AddParameter(const UnicodeString& Identifier,
                                                             PRegistrationBaseRecord TypeID)
{
    // Accessor parameters are input and read-only without exception, so the caller supplies just a
    // name and a type.
    PRegistrationBaseRecord registration = NewParameter(Identifier, pkInput, true, TypeID);
    AddDefinition(*FProcessItemList, *IdentifierRegister(), Identifier, TypeID, pkInput);
    return registration;
}

TPropertyGetterScope::TPropertyGetterScope(TPropertyScope* Parent)
    : TPropertyBaseItemScope(Parent, Parent->NewGetterProcessItemList())
{
}

TPropertySetterScope::TPropertySetterScope(TPropertyScope* Parent)
    : TPropertyBaseItemScope(Parent, Parent->NewSetterProcessItemList())
{
}

// ---- root scopes -----------------------------------------------------------------------

TScriptRootScope::TScriptRootScope(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                                   IPtr<IScriptObjectManager> ScriptObjectManager)
    : TBasicProcessBlockScope(nullptr, AllScopePrivateItems, std::move(ScriptObjectManager)),
      FRootIdentifierRegister(std::move(IdentifierRegister))
{
    // The given register is entered as already made, so MakeIdentifierRegister does not run for a
    // root. It is held apart from the registers that FreeOwnedItems frees and thus outlives them.
    FIdentifierRegister = FRootIdentifierRegister.get();
    FValidItems.Include(iiIdentifierRegister);
}

TScriptRootScope::~TScriptRootScope()
{
    // Temporary slots go back to the block's locals manager while it is alive;
    // the register goes after everything that may refer to it.
    FreeBlockItems();
}

void TScriptRootScope::FinalizeScope()
{
    // This raises if implementations are missing, and then the tasks below are not resolved. The
    // test of the valid items avoids making a task register merely to resolve nothing.
    TBasicProcessBlockScope::FinalizeScope();
    // The file's task register is the script block's, not owned here, but its
    // scope ends with the file all the same.
    if (FValidItems.Contains(iiTaskRegister) && FTaskRegister) FTaskRegister->ResolveUnboundTasks();
}

TLocalsManager* TScriptRootScope::MakeLocalsManager() { return &GetScriptBlock().LocalsManager(); }

TTaskManager* TScriptRootScope::MakeTaskManager()
{
    // A root has no parent to ask, so its managers and registers come from the script block. A
    // null from the block is raised here, at the first request, and not kept.
    return MadeOrRaise(GetScriptBlock().TaskManager(), u"TaskManager");
}

TTaskRegister* TScriptRootScope::MakeTaskRegister()
{
    return MadeOrRaise(GetScriptBlock().TaskRegister(), u"TaskRegister");
}

TTaskCategoryRegister* TScriptRootScope::MakeTaskCategoryRegister()
{
    return MadeOrRaise(GetScriptBlock().TaskCategoryRegister(), u"TaskCategoryRegister");
}

TProgramRootScope::TProgramRootScope(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                                     IPtr<IScriptObjectManager> ScriptObjectManager, IPtr<TProgramBlock> ProgramBlock)
    : TScriptRootScope(std::move(IdentifierRegister), std::move(ScriptObjectManager)),
      FProgramBlock(std::move(ProgramBlock))
{
    // A program has one list for its main body, so the target is set once and not changed by
    // phases.
    SetProcessItemTarget(IPtr<IProcessItemList>(&FProgramBlock->ProgramBlockItemList()));
}

TProgramRootScope::~TProgramRootScope()
{
    // The block is a member of this class and supplies the locals manager, so temporary slots are
    // returned while it is still held. The base destructors then find nothing left to free.
    FreeBlockItems();
    DropProcessItemTarget();
}

TLibraryRootScope::TLibraryRootScope(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                                     IPtr<IScriptObjectManager> ScriptObjectManager, IPtr<TLibraryBlock> LibraryBlock)
    : TScriptRootScope(std::move(IdentifierRegister), std::move(ScriptObjectManager)),
      FLibraryBlock(std::move(LibraryBlock))
{
}

TLibraryRootScope::~TLibraryRootScope()
{
    // The same order as in the program scope: registers that use the library block go before the
    // block itself.
    FreeBlockItems();
    DropProcessItemTarget();
}

IPtr<IProcessItemList> TLibraryRootScope::MakeProcessItemTarget()
{
    // A list is made when a section first needs one. SetBlockFase clears it between sections, so
    // the next request starts an empty one.
    FFaseProcessItemList = IPtr<TProgramBlockItemList>(new TProgramBlockItemList());
    return IPtr<IProcessItemList>(FFaseProcessItemList.get());
}

void TLibraryRootScope::AddVariableInitializations(const TLocalsManager::TAddInitItem& Add)
{
    TLocalsManager* locals = LocalsManager();
    if (!locals || !locals->HasVariablesToInit()) return;
    locals->TransferInitVariablePI(Add);
    // The phase records that the current list now holds variable initializations, so they are
    // handed over even if the library has no initialization section. The list is not dropped, and
    // a section that does follow continues in it.
    if (FBlockFase == lbsStart) FBlockFase = lbsAfterInitVariables;
}

void TLibraryRootScope::HandOverAsInitialization()
{
    // If no target was requested, the field is null and a null list is passed on.
    FLibraryBlock->SetInitializationBlockItemList(IPtr<TProcessItemList>(FFaseProcessItemList.get()));
}

void TLibraryRootScope::SetBlockFase(TLibraryBlockFase Value)
{
    using S = TLibraryBlockFase;
    // Checks the phase being left and raises before anything was handed over or dropped.
    auto from = [this](std::initializer_list<S> Allowed) {
        for (S s : Allowed)
            if (FBlockFase == s) return;
        Rtl::Raise<EQuorlLoaderEngine>(UnicodeString(SInvalidOperationLibraryFase));
    };
    bool drop = false;
    switch (Value) {
    // Starting over is accepted from any phase and discards what was gathered.
    case lbsStart:
        drop = true;
        break;
    case lbsAfterInitVariables:
        from({lbsStart});
        break;
    case lbsInitialization:
        // The list is kept on entry: initializations added in lbsAfterInitVariables stay at its
        // head, and the commands of the section run after them.
        from({lbsStart, lbsAfterInitVariables});
        break;
    case lbsInitializationPassed:
        from({lbsInitialization});
        HandOverAsInitialization();
        drop = true;
        break;
    case lbsFinalization:
    case lbsLibraryEnded:
        if (Value == lbsFinalization) from({lbsStart, lbsAfterInitVariables, lbsInitializationPassed});
        else from({lbsStart, lbsAfterInitVariables, lbsInitializationPassed, lbsFinalizationPassed});
        // Here no initialization section came in between. For example, lbsStart,
        // lbsAfterInitVariables, lbsFinalization hands the variable initializations over at this
        // point, and finalization then begins with a new list.
        if (FBlockFase == lbsAfterInitVariables) HandOverAsInitialization();
        // Whatever was gathered outside the sections must not open the
        // finalisation list.
        drop = true;
        break;
    case lbsFinalizationPassed:
        from({lbsFinalization});
        FLibraryBlock->SetFinalizationBlockItemList(IPtr<TProcessItemList>(FFaseProcessItemList.get()));
        drop = true;
        break;
    }
    // Target and field both refer to the list, so both are cleared. With only one cleared, new
    // commands would still reach the old list or the wrong list would be handed over later.
    if (drop) {
        DropProcessItemTarget();
        FFaseProcessItemList = nullptr;
    }
    FBlockFase = Value;
}

}  // namespace Quorl::Loaders
