// The load-time scope chain. While a script file is read, the loaders need
// at every point the list new commands go into, the identifier register, the
// locals manager, temporary variables, the task objects, the register of
// routine headers, the routine's result variable and the block depth. Which
// object answers each depends on where reading is, so the process-block
// loader keeps a chain of scopes, innermost first: each scope answers some
// items itself (made on first request and kept) and asks its parent for the
// rest. The block, routine, task, property and root scopes own the items of
// the structures they stand for and route commands into the right lists by
// phase. Backup scopes save a loader field, typed and moved, while a nested
// element of the same kind is read.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "IdentReg/DataClass.h"
#include "IdentReg/IdentifierRegister.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/ScriptBlock.h"
#include "Quorl/TaskManager.h"
#include "Quorl/TaskRegister.h"
#include "Rtl/Sets.h"
#include "Utils/HashUtils.h"

namespace Quorl::Loaders {

using IdentReg::PClassRecord;
using IdentReg::PRegistrationBaseRecord;
using IdentReg::TIdentifierRegister;
using IdentReg::TProcedureType;
using IdentReg::TVirtualMethodSlot;
using Rtl::IPtr;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;
using Utils::PPResultCache;

// The items a scope answers; the ordinals are the bits of the set.
enum class TScopeItem : uint8_t {
    iiProcessItemTarget, iiIdentifierRegister, iiHeaderRegister, iiTaskRegister, iiTempVariablesRegister,
    iiLocalsManager, iiTaskManager, iiTaskCategoryRegister, iiReturnRC, iiBlockNestingLevel
};
using enum TScopeItem;
using TScopeItems = Rtl::TSet<TScopeItem, 16>;

// What a private-items scope makes for itself. spiProcessItemRegister is
// accepted and not acted on.
enum class TScopePrivateItem : uint8_t {
    spiIdentifierRegister, spiTempVariablesRegister, spiProcessItemRegister, spiTaskRegister,
    spiTaskCategoryRegister, spiReturnRC
};
using enum TScopePrivateItem;
using TScopePrivateItems = Rtl::TSet<TScopePrivateItem, 8>;

inline constexpr TScopePrivateItems AllScopePrivateItems{spiIdentifierRegister, spiTempVariablesRegister,
                                                         spiProcessItemRegister, spiTaskRegister,
                                                         spiTaskCategoryRegister, spiReturnRC};

class THeaderRegister;
class TTempVariablesRegister;
class TProcedureProcessBlockScope;

// ---- the base ----------------------------------------------------------------------

// A scope does not own its parent; the loader enters and leaves scopes
// strictly nested and frees each scope it leaves.
class TScope : public Rtl::TObject {
    RTL_CLASS(TScope, Rtl::TObject)
public:
    explicit TScope(TScope* Parent) noexcept : FParent(Parent) {}
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

    TScope* Parent() const noexcept { return FParent; }

    // Each item is made on first request (here or by a parent) and kept.
    // The ones that cannot be had raise EQuorlLoaderEngine "Could not make %s".
    IProcessItemList* ProcessItemTarget();
    TIdentifierRegister* IdentifierRegister();
    TLocalsManager* LocalsManager();
    THeaderRegister* HeaderRegister();
    TTempVariablesRegister* TempVariablesRegister();
    TTaskManager* TaskManager();
    TTaskRegister* TaskRegister();
    TTaskCategoryRegister* TaskCategoryRegister();
    int32_t BlockNestingLevel();
    // The result variable of the routine being read (nil outside one) and its type.
    PPResultCache GetResultRC(PRegistrationBaseRecord& VT);
    bool HasVariablesToInit() { return GetHasVariablesToInit(); }

    // The loader calls it when it leaves the scope (unless it skips it).
    virtual void FinalizeScope() {}
    // Moves the queued variable initialisations into the process-item
    // target through Add (the loader's AddProcessItem), each with its place.
    virtual void AddVariableInitializations(const TLocalsManager::TAddInitItem& Add);

    // A parameter slot registered as Identifier (read-only when asked), sOk only.
    PRegistrationBaseRecord NewParameter(const UnicodeString& Identifier, TProcessItemParameterKind ParameterKind,
                                         bool ReadOnly, PRegistrationBaseRecord TypeID);
    // Makes this scope the owner of the routine result, registered as "Result".
    void AddResultLocal(PRegistrationBaseRecord TypeID);
    // A variable slot of TypeID's kind, not registered (the caller registers it).
    // InitPosition: the declaration's place (see TLocalsManager::AddVariable).
    PPResultCache NewVariable(const UnicodeString& Identifier, const IPtr<CodeEval::ICodeElementServices>& InitialES,
                              bool OptimizeInitial, PRegistrationBaseRecord TypeID,
                              Utils::TProviderResults AllowedStatusses, PScriptStackInfoRecord InitPosition = nullptr);
    // Files a routine scope, which the nearest header register then owns,
    // under its qualifier and implementation identifier; raises
    // EQuorlLoaderEngine "Header "%s" already exists" (Scope is freed then).
    void AddProcedureForImplementation(std::unique_ptr<TProcedureProcessBlockScope> Scope);

    bool IsValid(TScopeItem Item) const noexcept { return FValidItems.Contains(Item); }

protected:
    virtual PPResultCache MakeResultRC(PRegistrationBaseRecord& VT);
    virtual int32_t MakeBlockNestingLevel();
    virtual IPtr<IProcessItemList> MakeProcessItemTarget();
    virtual TIdentifierRegister* MakeIdentifierRegister();
    virtual TLocalsManager* MakeLocalsManager();
    virtual THeaderRegister* MakeHeaderRegister();
    virtual TTempVariablesRegister* MakeTempVariablesRegister();
    virtual TTaskManager* MakeTaskManager();
    virtual TTaskRegister* MakeTaskRegister();
    virtual TTaskCategoryRegister* MakeTaskCategoryRegister();
    virtual bool GetHasVariablesToInit();

    // Sets an item as this scope's own answer.
    void SetProcessItemTarget(IPtr<IProcessItemList> Target);
    // Forgets the target so that the next request makes a new one.
    void DropProcessItemTarget() noexcept;

    TScopeItems FValidItems;
    TScope* FParent;
    IPtr<IProcessItemList> FProcessItemTarget;
    TIdentifierRegister* FIdentifierRegister = nullptr;
    TLocalsManager* FLocalsManager = nullptr;
    THeaderRegister* FHeaderRegister = nullptr;
    TTempVariablesRegister* FTempVariablesRegister = nullptr;
    TTaskManager* FTaskManager = nullptr;
    TTaskRegister* FTaskRegister = nullptr;
    TTaskCategoryRegister* FTaskCategoryRegister = nullptr;
    PPResultCache FResultRC = nullptr;
    PRegistrationBaseRecord FResultType = nullptr;
    int32_t FBlockNestingLevel = 0;
};

// ---- general-purpose scopes --------------------------------------------------------

// Makes and owns the items its set names; the rest come from the parent.
class TPrivateItemsScope : public TScope {
    RTL_CLASS(TPrivateItemsScope, TScope)
public:
    TPrivateItemsScope(TScope* Parent, TScopePrivateItems ScopePrivateItems,
                       IPtr<IScriptObjectManager> ScriptObjectManager);
    ~TPrivateItemsScope() override;

    // Binds the task references made in an own task register.
    void FinalizeScope() override;

    TScopePrivateItems ScopePrivateItems() const noexcept { return FScopePrivateItems; }
    const IPtr<IScriptObjectManager>& ScriptObjectManager() const noexcept { return FScriptObjectManager; }

protected:
    PPResultCache MakeResultRC(PRegistrationBaseRecord& VT) override;
    TIdentifierRegister* MakeIdentifierRegister() override;
    TTempVariablesRegister* MakeTempVariablesRegister() override;
    TTaskRegister* MakeTaskRegister() override;
    TTaskCategoryRegister* MakeTaskCategoryRegister() override;

    // Frees what this scope made, temporary variables first (their slots go
    // back to a locals manager that a descendant may hold). Descendants
    // that hold that manager's owner call it first in their destructor.
    void FreeOwnedItems() noexcept;

    IPtr<IScriptObjectManager> FScriptObjectManager;
    TScopePrivateItems FScopePrivateItems;
    std::unique_ptr<TIdentifierRegister> FOwnedIdentifierRegister;
    std::unique_ptr<TTempVariablesRegister> FOwnedTempVariablesRegister;
    std::unique_ptr<TTaskRegister> FOwnedTaskRegister;
    std::unique_ptr<TTaskCategoryRegister> FOwnedTaskCategoryRegister;
};

// The commands of an element's body go into the given list; one block deeper.
class TProcessItemTargetScope : public TScope {
    RTL_CLASS(TProcessItemTargetScope, TScope)
public:
    TProcessItemTargetScope(TScope* Parent, IPtr<IProcessItemList> ProcessItemTarget);

protected:
    int32_t MakeBlockNestingLevel() override;
};

// Saves a loader field while a nested element of the same kind is read: the
// value is moved out and the field reset to a new value (with Clear, or
// always for a field that cannot be copied) or copied, and moved back by
// Restore. A backup that is finalized or dropped
// without Restore puts the saved value back into the field itself, so that
// nothing of an abandoned element stays behind; the field must outlive the
// scope.
class TBackupScope : public TScope {
    RTL_CLASS(TBackupScope, TScope)
public:
    template <class T>
    TBackupScope(TScope* Parent, T& Source, bool Clear)
        : TScope(Parent), FSourcePointer(&Source), FSize(sizeof(T)), FTypeTag(&TypeTag<T>)
    {
        static_assert(std::is_nothrow_move_assignable_v<T>, "a backed-up field must move without raising");
        if constexpr (std::is_copy_constructible_v<T>) {
            if (!Clear) {
                FSaved = std::make_unique<TSavedValue<T>>(static_cast<const T&>(Source));
                return;
            }
        }
        FSaved = std::make_unique<TSavedValue<T>>(std::move(Source));
        Source = T{};
    }
    ~TBackupScope() override;

    // Target must be the saved field ("Invalid data restoretarget") and of
    // the saved type and size ("Invalid data restoretargetsize").
    template <class T>
    void Restore(T& Target)
    {
        CheckRestore(&Target, sizeof(T), &TypeTag<T>);
        PutBack();
    }
    bool Restored() const noexcept { return FSaved == nullptr; }

    void FinalizeScope() override;

private:
    template <class T>
    static inline const char TypeTag = 0;

    struct TSaved {
        virtual ~TSaved() = default;
        virtual void MoveTo(void* Target) noexcept = 0;
    };
    template <class T>
    struct TSavedValue final : TSaved {
        template <class V>
        explicit TSavedValue(V&& Source) : Value(std::forward<V>(Source)) {}
        void MoveTo(void* Target) noexcept override { *static_cast<T*>(Target) = std::move(Value); }
        T Value;
    };

    void CheckRestore(const void* Target, size_t Size, const void* Tag) const;
    void PutBack() noexcept;

    void* FSourcePointer;
    size_t FSize;
    const void* FTypeTag;
    std::unique_ptr<TSaved> FSaved;
};

// Temporary variables of one scope: each is reserved from its creation to
// the end of the scope, then its slot is free for later scopes.
class TTempVariablesRegister {
public:
    explicit TTempVariablesRegister(TLocalsManager* LocalsManager) noexcept : FLocalsManager(LocalsManager) {}
    ~TTempVariablesRegister();
    TTempVariablesRegister(const TTempVariablesRegister&) = delete;
    TTempVariablesRegister& operator=(const TTempVariablesRegister&) = delete;

    PPResultCache GetTemporaryVariable();

private:
    TLocalsManager* FLocalsManager;   // not owned
    PLocalsSlotRecord FTempVariablesSlotTail = nullptr;
};

// ---- routine headers ---------------------------------------------------------------

struct THeaderScopeRegisterParameter {
    PRegistrationBaseRecord RecQualifier;
    UnicodeStringView RecIdentifier;
};

struct THeaderScopeRegisterDataRecord {
    PRegistrationBaseRecord RecQualifier;
    Utils::TUnicodeStrRec* RecIdentifier;   // one reference
    TProcedureProcessBlockScope* RecScope;  // the waiting routine scope, owned; nil once taken
};

// Routine headers whose body is still to come, by qualifier and identifier
// (compared without regard to case).
class THeaderRegister : public Utils::TAbstractHashIndex {
    RTL_CLASS(THeaderRegister, Utils::TAbstractHashIndex)
public:
    THeaderRegister();
    ~THeaderRegister() override;

    // The record of the key, nil when there is none.
    THeaderScopeRegisterDataRecord* FindHeader(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier);
    // A new record for the key; nil when the key exists already.
    THeaderScopeRegisterDataRecord* AddHeader(PRegistrationBaseRecord Qualifier, UnicodeStringView Identifier);
    // Hands the waiting scope over and empties the record.
    std::unique_ptr<TProcedureProcessBlockScope> TakeScope(THeaderScopeRegisterDataRecord& Record) noexcept;

protected:
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override;
    uint32_t DetermineHashValue(const void* DataRecord) override;
    uint32_t DetermineKeyHashValue(const void* Parameter) override;
    void FinalizeDataRecord(void* DataRecord) override;
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override;
};

// ---- block, routine, task, property and root scopes --------------------------------

// A block: program, library, routine or task body, with its own headers.
class TBasicProcessBlockScope : public TPrivateItemsScope {
    RTL_CLASS(TBasicProcessBlockScope, TPrivateItemsScope)
public:
    using TPrivateItemsScope::TPrivateItemsScope;
    ~TBasicProcessBlockScope() override;

    // Headers still waiting for their body fail the block with
    // EQuorlLoaderEngine "The following task implementations are missing: "%s"".
    void FinalizeScope() override;

protected:
    int32_t MakeBlockNestingLevel() override { return 0; }
    THeaderRegister* MakeHeaderRegister() override;
    // Waiting routine scopes first: their registers are children of ours.
    void FreeBlockItems() noexcept;

    std::unique_ptr<THeaderRegister> FOwnedHeaderRegister;
};

// A script procedure, function, method or constructor body.
class TProcedureProcessBlockScope : public TBasicProcessBlockScope {
    RTL_CLASS(TProcedureProcessBlockScope, TBasicProcessBlockScope)
public:
    TProcedureProcessBlockScope(TScope* Parent, TScopePrivateItems ScopePrivateItems,
                                IPtr<IScriptObjectManager> ScriptObjectManager, TProcedureType ProcedureType);
    ~TProcedureProcessBlockScope() override;

    // A host class or data class qualifier makes the routine a method with a
    // read-only "Self" (virtual with a slot of a data class); a plain
    // qualifier or unit makes it a routine in a namespace; anything else
    // raises EXmlLoader "Invalid qualified identifier: "%s"".
    void SetQualifiedIdentifier(PRegistrationBaseRecord Qualifier, const UnicodeString& Identifier,
                                TVirtualMethodSlot* VirtualMethodSlot);
    // A parameter slot, registered, and its definition on the body.
    PRegistrationBaseRecord AddParameter(const UnicodeString& Identifier, TProcessItemParameterKind ParameterKind,
                                         bool ReadOnly, PRegistrationBaseRecord TypeID);

    TProcedureBlockItemList& ProcessItemList() const noexcept { return *FProcessItemList; }
    const IPtr<TProcedureBlockItemList>& ProcessItemListPtr() const noexcept { return FProcessItemList; }
    const UnicodeString& Identifier() const noexcept { return FIdentifier; }
    const UnicodeString& ImplementationIdentifier() const noexcept { return FImplementationIdentifier; }
    void SetImplementationIdentifier(const UnicodeString& Value) { FImplementationIdentifier = Value; }
    bool IsDeterministic() const noexcept { return FIsDeterministic; }
    void SetIsDeterministic(bool Value) noexcept { FIsDeterministic = Value; }
    PRegistrationBaseRecord Qualifier() const noexcept { return FQualifier; }
    TProcedureType ProcedureType() const noexcept { return FProcedureType; }
    TVirtualMethodSlot* VirtualMethodSlot() const noexcept { return FVirtualMethodSlot; }
    // The result type (nil without a result).
    PRegistrationBaseRecord TypeID() const noexcept { return FResultType; }

protected:
    TLocalsManager* MakeLocalsManager() override;

private:
    IPtr<TProcedureBlockItemList> FProcessItemList;
    UnicodeString FIdentifier;
    UnicodeString FImplementationIdentifier;
    bool FIsDeterministic = false;
    PRegistrationBaseRecord FQualifier = nullptr;
    TProcedureType FProcedureType;
    TVirtualMethodSlot* FVirtualMethodSlot = nullptr;
};

// The parts of a task's run-time block.
enum class TTaskBlockPart : uint8_t { tbpInit, tbpAfterInit, tbpExecute, tbpFinalization };
using enum TTaskBlockPart;

// What the task scope needs of the run-time block of a task: its variables,
// the flow control its part lists answer to, and the four part lists, which
// the block owns once set.
struct ITaskBlockLoadTarget : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{6E0C4B7A-3D95-4F21-9B8E-52A1C7D04E63}");
    virtual TLocalsManager& TaskLocalsManager() = 0;
    virtual IProcessFlowControl* TaskFlowControl() = 0;
    virtual TOwnedProcessItemList* PartList(TTaskBlockPart Part) = 0;
    virtual void SetPartList(TTaskBlockPart Part, TOwnedProcessItemListPtr List) = 0;
    // What the task register keeps for the task.
    virtual IPtr<ITaskBlock> TaskBlock() = 0;

protected:
    ~ITaskBlockLoadTarget() = default;
};

enum class TTaskBlockFase : uint8_t {
    tbsStart, tbsInit, tbsInitPassed, tbsAfterInit, tbsAfterInitPassed, tbsExecute, tbsExecutePassed,
    tbsFinalization, tbsFinalizationPassed
};
using enum TTaskBlockFase;

// A task: commands go to the list of the part being read. A part entered
// again appends to its list; Init, AfterInit and Block may not go back to an
// earlier one of them, Finalization may come between any of them.
class TTaskProcessBlockScope : public TBasicProcessBlockScope {
    RTL_CLASS(TTaskProcessBlockScope, TBasicProcessBlockScope)
public:
    TTaskProcessBlockScope(TScope* Parent, IPtr<IScriptObjectManager> ScriptObjectManager,
                           IPtr<ITaskBlockLoadTarget> TaskBlock);
    ~TTaskProcessBlockScope() override;

    ITaskBlockLoadTarget& TaskBlock() const noexcept { return *FTaskBlockI; }
    TTaskBlockFase TaskBlockFase() const noexcept { return FTaskBlockFase; }
    // Raises EQuorlLoaderEngine "Invalid operation: taskfase" for a move the
    // rules refuse, before anything changes.
    void SetTaskBlockFase(TTaskBlockFase Value);
    const UnicodeString& Identifier() const noexcept { return FIdentifier; }
    void SetIdentifier(const UnicodeString& Value) { FIdentifier = Value; }
    // The task class the task start filed in the enclosing task register.
    PTaskClassRecord TaskClass() const noexcept { return FTaskClass; }
    void SetTaskClass(PTaskClassRecord Value) noexcept { FTaskClass = Value; }

protected:
    TLocalsManager* MakeLocalsManager() override;
    IPtr<IProcessItemList> MakeProcessItemTarget() override;

private:
    IPtr<ITaskBlockLoadTarget> FTaskBlockI;
    PTaskClassRecord FTaskClass = nullptr;
    TTaskBlockFase FTaskBlockFase = tbsStart;
    UnicodeString FIdentifier;
    // The list made here and not yet handed to the block.
    TOwnedProcessItemListPtr FFaseProcessItemList;
    // The furthest of Init, AfterInit, Block entered so far (0 none .. 3).
    uint8_t FFurthestPart = 0;
};

struct TPropertyParameterDefinition {
    UnicodeString RecIdentifier;
    PRegistrationBaseRecord RecTypeID;
};
using TPropertyParameterDefinitionArray = std::vector<TPropertyParameterDefinition>;

// A script property; its getter and setter bodies are read in accessor scopes.
class TPropertyScope : public TPrivateItemsScope {
    RTL_CLASS(TPropertyScope, TPrivateItemsScope)
public:
    using TPrivateItemsScope::TPrivateItemsScope;
    ~TPropertyScope() override;

    void SetQualifiedIdentifier(PClassRecord Qualifier, const UnicodeString& Identifier, PRegistrationBaseRecord TypeID);
    void AddDefinitionParameter(const UnicodeString& Identifier, PRegistrationBaseRecord TypeID);

    // New accessor bodies, kept here; the accessor scopes call them.
    TProcedureBlockItemList& NewGetterProcessItemList();
    TProcedureBlockItemList& NewSetterProcessItemList();

    TProcedureBlockItemList* GetterProcessItemList() const noexcept { return FGetterProcessItemList.get(); }
    TProcedureBlockItemList* SetterProcessItemList() const noexcept { return FSetterProcessItemList.get(); }
    IPtr<IdentReg::IProcessBlock> GetterProcessBlock() const;
    IPtr<IdentReg::IProcessBlock> SetterProcessBlock() const;
    PRegistrationBaseRecord TypeID() const noexcept { return FTypeID; }
    const UnicodeString& Identifier() const noexcept { return FIdentifier; }
    PClassRecord Qualifier() const noexcept { return FQualifier; }
    const TPropertyParameterDefinitionArray& ParameterDefinitions() const noexcept { return FPropertyParameterDefinitionArray; }
    bool IsDefault() const noexcept { return FIsDefault; }
    void SetIsDefault(bool Value) noexcept { FIsDefault = Value; }
    // The Identifier as the script wrote it, the class included.
    const UnicodeString& WrittenName() const noexcept { return FWrittenName; }
    void SetWrittenName(UnicodeString Value) { FWrittenName = std::move(Value); }

protected:
    TLocalsManager* MakeLocalsManager() override { return nullptr; }

private:
    IPtr<TProcedureBlockItemList> FGetterProcessItemList;
    IPtr<TProcedureBlockItemList> FSetterProcessItemList;
    PRegistrationBaseRecord FTypeID = nullptr;
    UnicodeString FIdentifier;
    PClassRecord FQualifier = nullptr;
    TPropertyParameterDefinitionArray FPropertyParameterDefinitionArray;
    bool FIsDefault = false;
    UnicodeString FWrittenName;
};

// The body of a property accessor.
class TPropertyBaseItemScope : public TPrivateItemsScope {
    RTL_CLASS(TPropertyBaseItemScope, TPrivateItemsScope)
public:
    TPropertyBaseItemScope(TPropertyScope* Parent, TProcedureBlockItemList& ProcessItemList);
    ~TPropertyBaseItemScope() override;

    // A read-only input parameter and its definition on the body.
    PRegistrationBaseRecord AddParameter(const UnicodeString& Identifier, PRegistrationBaseRecord TypeID);
    TProcedureBlockItemList& ProcessItemList() const noexcept { return *FProcessItemList; }

protected:
    int32_t MakeBlockNestingLevel() override { return 0; }
    TLocalsManager* MakeLocalsManager() override;
    IPtr<IProcessItemList> MakeProcessItemTarget() override;

    IPtr<TProcedureBlockItemList> FProcessItemList;
};

class TPropertyGetterScope : public TPropertyBaseItemScope {
    RTL_CLASS(TPropertyGetterScope, TPropertyBaseItemScope)
public:
    explicit TPropertyGetterScope(TPropertyScope* Parent);
};

class TPropertySetterScope : public TPropertyBaseItemScope {
    RTL_CLASS(TPropertySetterScope, TPropertyBaseItemScope)
public:
    explicit TPropertySetterScope(TPropertyScope* Parent);
};

// The root of a loaded file: owns the given identifier register; the locals
// manager, task manager and registers are the script block's.
class TScriptRootScope : public TBasicProcessBlockScope {
    RTL_CLASS(TScriptRootScope, TBasicProcessBlockScope)
public:
    TScriptRootScope(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                     IPtr<IScriptObjectManager> ScriptObjectManager);
    ~TScriptRootScope() override;

    TScriptBlock& ScriptBlock() { return GetScriptBlock(); }
    // Also binds the task names the file left unbound, or fails the load.
    void FinalizeScope() override;

protected:
    virtual TScriptBlock& GetScriptBlock() = 0;
    TLocalsManager* MakeLocalsManager() override;
    TTaskManager* MakeTaskManager() override;
    TTaskRegister* MakeTaskRegister() override;
    TTaskCategoryRegister* MakeTaskCategoryRegister() override;

private:
    std::unique_ptr<TIdentifierRegister> FRootIdentifierRegister;
};

class TProgramRootScope : public TScriptRootScope {
    RTL_CLASS(TProgramRootScope, TScriptRootScope)
public:
    TProgramRootScope(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                      IPtr<IScriptObjectManager> ScriptObjectManager, IPtr<TProgramBlock> ProgramBlock);
    ~TProgramRootScope() override;

    TProgramBlock& ProgramBlock() const noexcept { return *FProgramBlock; }

protected:
    TScriptBlock& GetScriptBlock() override { return *FProgramBlock; }

private:
    IPtr<TProgramBlock> FProgramBlock;
};

enum class TLibraryBlockFase : uint8_t {
    lbsStart, lbsAfterInitVariables, lbsInitialization, lbsInitializationPassed, lbsFinalization,
    lbsFinalizationPassed, lbsLibraryEnded
};
using enum TLibraryBlockFase;

// A library: variable initialisations and the Initialization section go to
// the library's initialisation list, the Finalization section to its
// finalisation list; commands elsewhere go into a list that is dropped.
class TLibraryRootScope : public TScriptRootScope {
    RTL_CLASS(TLibraryRootScope, TScriptRootScope)
public:
    TLibraryRootScope(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                      IPtr<IScriptObjectManager> ScriptObjectManager, IPtr<TLibraryBlock> LibraryBlock);
    ~TLibraryRootScope() override;

    TLibraryBlock& LibraryBlock() const noexcept { return *FLibraryBlock; }
    TLibraryBlockFase BlockFase() const noexcept { return FBlockFase; }
    // Raises EQuorlLoaderEngine "Invalid operation: libraryfase" for a change
    // the phase table does not allow.
    void SetBlockFase(TLibraryBlockFase Value);
    // The queued initialisations join the phase list; from lbsStart the
    // phase becomes lbsAfterInitVariables, otherwise it stays.
    void AddVariableInitializations(const TLocalsManager::TAddInitItem& Add) override;

protected:
    TScriptBlock& GetScriptBlock() override { return *FLibraryBlock; }
    IPtr<IProcessItemList> MakeProcessItemTarget() override;

private:
    void HandOverAsInitialization();

    IPtr<TLibraryBlock> FLibraryBlock;
    TLibraryBlockFase FBlockFase = lbsStart;
    IPtr<TProgramBlockItemList> FFaseProcessItemList;
};

}  // namespace Quorl::Loaders
