// Ownership, release order and the runs of the program and library blocks.
#include "Quorl/ScriptBlock.h"

#include <exception>

namespace Quorl {

namespace {

// Runs F; keeps its exception in Error when Error holds none yet.
template <class F>
void Guarded(F&& Fn, std::exception_ptr& Error) noexcept
{
    try {
        Fn();
    } catch (...) {
        // A later failure is dropped: when the main list and the release of the script data both
        // raise, the caller sees the main list's exception.
        if (!Error) Error = std::current_exception();
    }
}

}  // namespace

// ---- TScriptBlock -------------------------------------------------------------------------

TScriptBlock::TScriptBlock(Rtl::IPtr<IScriptObjectManager> ScriptObjectManager)
    : FReleaseReferenceContainer(std::make_unique<Utils::TReleaseReferenceContainer>()),
      FScriptObjectManager(std::move(ScriptObjectManager))
{
}

TScriptBlock::~TScriptBlock()
{
    // The container goes first, so its items drop their references while the data classes, owned
    // objects and task objects below still exist. TLibraryBlock's destructor has already done
    // this, and the second call then finds an empty pointer.
    FreeReleaseContainer();
    // Descendant classes before their parents.
    while (!FDataClassesToFree.empty()) FDataClassesToFree.pop_back();
    FItemsToFreeList.clear();
    // The register was created with a plain pointer to the task manager, so it goes before the
    // manager.
    FTaskRegister.reset();
    FTaskManager.reset();
    FLocalsManager = nullptr;
    FTaskCategoryRegister.reset();
}

void TScriptBlock::FreeReleaseContainer() noexcept { FReleaseReferenceContainer.reset(); }

void TScriptBlock::AddToRelease(Utils::IReleaseReferences* Item) { FReleaseReferenceContainer->TakeRef(Item); }

void TScriptBlock::AddObjectToRelease(Rtl::TObject* Item)
{
    // Ownership is taken before the list grows: if push_back raises, the item is freed instead of
    // leaked.
    std::unique_ptr<Rtl::TObject> owned(Item);
    FItemsToFreeList.push_back(std::move(owned));
}

void TScriptBlock::AddDataClassTypeToRelease(TDataClassType* DataClassType)
{
    std::unique_ptr<TDataClassType> owned(DataClassType);
    FDataClassesToFree.push_back(std::move(owned));
}

TLocalsManager& TScriptBlock::LocalsManager()
{
    if (!FLocalsManager) FLocalsManager = Rtl::IPtr<TLocalsManager>(new TLocalsManager());
    return *FLocalsManager;
}

TTaskManager* TScriptBlock::TaskManager()
{
    if (!FTaskManager && FScriptObjectManager) FTaskManager = FScriptObjectManager->CreateTaskManager();
    return FTaskManager.get();
}

TTaskRegister* TScriptBlock::TaskRegister()
{
    // Asking for the register also creates the task manager. The nil parent marks a top-level
    // register, which TBasicLoader links to those of the used libraries.
    if (!FTaskRegister && FScriptObjectManager) FTaskRegister = FScriptObjectManager->CreateTaskRegister(TaskManager(), nullptr);
    return FTaskRegister.get();
}

TTaskCategoryRegister* TScriptBlock::TaskCategoryRegister()
{
    if (!FTaskCategoryRegister && FScriptObjectManager) FTaskCategoryRegister = FScriptObjectManager->CreateTaskCategoryRegister(nullptr);
    return FTaskCategoryRegister.get();
}

void TScriptBlock::ReleaseScriptData()
{
    // Plain pointers are collected in registration order while ownership stays in
    // FDataClassesToFree, so the classes remain for the next run.
    std::vector<TDataClassType*> classes;
    classes.reserve(FDataClassesToFree.size());
    for (const auto& dataClass : FDataClassesToFree) classes.push_back(dataClass.get());
    TDataClassType::ReleaseObjects(classes);
}

// ---- TProgramBlock ------------------------------------------------------------------------

TProgramBlock::TProgramBlock(Rtl::IPtr<IScriptObjectManager> ScriptObjectManager)
    : TScriptBlock(std::move(ScriptObjectManager)), FProgramBlockItemList(new TProcessBlockItemList())
{
    AddToRelease(FProgramBlockItemList.get());
}

void TProgramBlock::Execute()
{
    std::exception_ptr error;
    TLocalStackRecord frame;
    bool pushed = false;
    Guarded(
        [&] {
            // The field is tested instead of calling LocalsManager(), which would create a
            // manager; a program without one runs with no frame.
            if (FLocalsManager) {
                FLocalsManager->StackPushAndInit({}, {}, {}, nullptr, frame);
                // Set after the push has returned, so a push that raises is not followed by a pop.
                pushed = true;
            }
            FProgramBlockItemList->Execute();
        },
        error);
    // The data objects end (their finalizers run) while the program's
    // variables still hold their values, and before anything passes on.
    Guarded([&] { ReleaseScriptData(); }, error);
    if (pushed) FLocalsManager->StackPop(frame);
    if (error) std::rethrow_exception(error);
}

// ---- TLibraryBlock ------------------------------------------------------------------------

TLibraryBlock::TLibraryBlock(Rtl::IPtr<IScriptObjectManager> ScriptObjectManager,
                             std::unique_ptr<TIdentifierRegister> Identifiers)
    : TScriptBlock(std::move(ScriptObjectManager)), FExportedIdentifiers(std::move(Identifiers))
{
}

TLibraryBlock::~TLibraryBlock()
{
    FreeReleaseContainer();
    FInitializationBlockItemList = nullptr;
    FFinalizationBlockItemList = nullptr;
    // Covers a library that was initialised but not finalised; after Finalize the flag is clear
    // and this does nothing.
    PopFrame();
    FExportedIdentifiers.reset();
}

void TLibraryBlock::Import(PRegistrationBaseRecord Registration) { FExportedIdentifiers->Import(Registration); }

void TLibraryBlock::TakeRef(Rtl::IInterface* Intf) { FExportedIdentifiers->TakeRef(Intf); }

void TLibraryBlock::PopFrame() noexcept
{
    if (!FFramePushed) return;
    // Cleared before the pop, so Finalize followed by the destructor pops the frame once.
    FFramePushed = false;
    FLocalsManager->StackPop();
}

void TLibraryBlock::Initialize()
{
    // A second Initialize without a Finalize between keeps the existing frame and its values, but
    // runs the initialisation list again.
    if (FLocalsManager && !FFramePushed) {
        FLocalsManager->StackPushAndInit({}, {}, {}, nullptr);
        FFramePushed = true;
    }
    if (!FInitializationBlockItemList) return;
    try {
        FInitializationBlockItemList->Execute();
    } catch (...) {
        PopFrame();
        throw;
    }
}

void TLibraryBlock::Finalize()
{
    std::exception_ptr error;
    if (FFinalizationBlockItemList) Guarded([&] { FFinalizationBlockItemList->Execute(); }, error);
    // Runs before the pop because finalizers may still read the library's variables.
    Guarded([&] { ReleaseScriptData(); }, error);
    PopFrame();
    if (error) std::rethrow_exception(error);
}

}  // namespace Quorl
