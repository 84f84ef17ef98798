// Script blocks: a loaded program and each loaded library become a block
// that owns what the script needs at run time beyond its commands (its
// locals, its task manager and registers, the objects and data classes to
// release) and runs its main list. The program block is the item the script
// thread runs; a library block keeps its frame pushed from Initialize to
// Finalize so that its variables keep their values between calls into it.
// Clean-up always completes: the data objects are released (finalizers run)
// and the frames popped also when the script raised, and the first exception
// is the one that passes on.
#pragma once
#include <memory>
#include <vector>

#include "IdentReg/DataClass.h"
#include "IdentReg/IdentifierRegister.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/TaskManager.h"
#include "Quorl/TaskRegister.h"
#include "Utils/SysUtils.h"

namespace Quorl {

using IdentReg::TDataClassType;
using IdentReg::TIdentifierRegister;
using IdentReg::PRegistrationBaseRecord;

// What the loader hands a block to release when the run ends or the block goes.
struct IObjectLifetimeManager : Rtl::IInterface {
    // Keeps a reference; ReleaseReferences is called on it when the block goes.
    virtual void AddToRelease(Utils::IReleaseReferences* Item) = 0;
    // Owned: freed with the block.
    virtual void AddObjectToRelease(Rtl::TObject* Item) = 0;
    // Owned: its objects are released at the end of every run, the class with the block.
    virtual void AddDataClassTypeToRelease(TDataClassType* DataClassType) = 0;

protected:
    ~IObjectLifetimeManager() = default;
};

// Made by the script loader: the task objects a block or a load-time scope
// asks for on first use, linked to those the used libraries export. The
// caller owns what it gets; a parent register may be nil.
struct IScriptObjectManager : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{770791CC-619F-48E0-8150-B8A95D0026C5}");
    virtual std::unique_ptr<TTaskManager> CreateTaskManager() = 0;
    virtual std::unique_ptr<TTaskRegister> CreateTaskRegister(TTaskManager* TaskManager,
                                                             TTaskRegister* ParentTaskRegister) = 0;
    virtual std::unique_ptr<TTaskCategoryRegister> CreateTaskCategoryRegister(TTaskCategoryRegister* ParentCategoryRegister) = 0;

protected:
    ~IScriptObjectManager() = default;
};

class TScriptBlock : public Rtl::TInterfacedObject, public IObjectLifetimeManager {
    RTL_CLASS(TScriptBlock, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    explicit TScriptBlock(Rtl::IPtr<IScriptObjectManager> ScriptObjectManager);
    ~TScriptBlock() override;

    void AddToRelease(Utils::IReleaseReferences* Item) override;
    void AddObjectToRelease(Rtl::TObject* Item) override;
    void AddDataClassTypeToRelease(TDataClassType* DataClassType) override;

    // Made on first use.
    TLocalsManager& LocalsManager();
    bool HasLocalsManager() const noexcept { return FLocalsManager != nullptr; }
    // Made on first use by the script object manager; nil without one.
    TTaskManager* TaskManager();
    TTaskRegister* TaskRegister();
    TTaskCategoryRegister* TaskCategoryRegister();

    // Ends the script's data objects, class by class in registration order:
    // finalizers first, then the objects are freed. Every class is released
    // even when a finalizer raises; the first exception passes on afterwards.
    void ReleaseScriptData();

protected:
    // Frees the release container: every registered item drops its references.
    void FreeReleaseContainer() noexcept;

    Rtl::IPtr<TLocalsManager> FLocalsManager;
    std::unique_ptr<Utils::TReleaseReferenceContainer> FReleaseReferenceContainer;
    std::vector<std::unique_ptr<Rtl::TObject>> FItemsToFreeList;
    std::unique_ptr<TTaskManager> FTaskManager;
    std::vector<std::unique_ptr<TDataClassType>> FDataClassesToFree;
    Rtl::IPtr<IScriptObjectManager> FScriptObjectManager;
    std::unique_ptr<TTaskRegister> FTaskRegister;
    std::unique_ptr<TTaskCategoryRegister> FTaskCategoryRegister;
};

// The program: its main list runs in the program's frame.
class TProgramBlock : public TScriptBlock, public Utils::IProcessItem {
    RTL_CLASS(TProgramBlock, TScriptBlock)
    RTL_INTERFACES(TScriptBlock, Utils::IProcessItem)
public:
    explicit TProgramBlock(Rtl::IPtr<IScriptObjectManager> ScriptObjectManager);

    TProcessBlockItemList& ProgramBlockItemList() noexcept { return *FProgramBlockItemList; }
    // Push the frame, run the main list, pop the frame; the script data is
    // released in every case before an exception passes on.
    void Execute() override;

private:
    Rtl::IPtr<TProcessBlockItemList> FProgramBlockItemList;
};

// What a program sees of a library it uses.
struct ILibrary : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{D120E4D2-74C2-4D22-ACCF-8D9059A8FB77}");
    virtual TIdentifierRegister* GetExportedIdentifiers() = 0;
    // The fields as they are: nil when the library never asked for them.
    virtual TTaskManager* GetExportedTaskManager() = 0;
    virtual TTaskRegister* GetExportedTaskRegister() = 0;
    virtual TTaskCategoryRegister* GetExportedTaskCategoryRegister() = 0;
    virtual void Initialize() = 0;
    virtual void Finalize() = 0;

protected:
    ~ILibrary() = default;
};

class TLibraryBlock : public TScriptBlock, public ILibrary {
    RTL_CLASS(TLibraryBlock, TScriptBlock)
    RTL_INTERFACES(TScriptBlock, ILibrary)
public:
    // Takes over Identifiers, the library's own register.
    TLibraryBlock(Rtl::IPtr<IScriptObjectManager> ScriptObjectManager, std::unique_ptr<TIdentifierRegister> Identifiers);
    ~TLibraryBlock() override;

    void Import(PRegistrationBaseRecord Registration);
    // The exported register keeps Intf alive.
    void TakeRef(Rtl::IInterface* Intf);

    const Rtl::IPtr<TProcessItemList>& InitializationBlockItemList() const noexcept { return FInitializationBlockItemList; }
    void SetInitializationBlockItemList(Rtl::IPtr<TProcessItemList> Value) { FInitializationBlockItemList = std::move(Value); }
    const Rtl::IPtr<TProcessItemList>& FinalizationBlockItemList() const noexcept { return FFinalizationBlockItemList; }
    void SetFinalizationBlockItemList(Rtl::IPtr<TProcessItemList> Value) { FFinalizationBlockItemList = std::move(Value); }

    TIdentifierRegister* GetExportedIdentifiers() override { return FExportedIdentifiers.get(); }
    TTaskManager* GetExportedTaskManager() override { return FTaskManager.get(); }
    TTaskRegister* GetExportedTaskRegister() override { return FTaskRegister.get(); }
    TTaskCategoryRegister* GetExportedTaskCategoryRegister() override { return FTaskCategoryRegister.get(); }

    // Pushes the library's frame (kept until Finalize) and runs the
    // initialisation list; when that raises, the frame is popped first.
    void Initialize() override;
    // Runs the finalisation list, then, also when it raised, releases the
    // script data and pops the frame; the first exception passes on.
    void Finalize() override;
    bool FramePushed() const noexcept { return FFramePushed; }

private:
    void PopFrame() noexcept;

    std::unique_ptr<TIdentifierRegister> FExportedIdentifiers;
    Rtl::IPtr<TProcessItemList> FInitializationBlockItemList;
    Rtl::IPtr<TProcessItemList> FFinalizationBlockItemList;
    bool FFramePushed = false;
};

}  // namespace Quorl
