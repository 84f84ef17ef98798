// The program and library loaders, the library services with their two
// search trees, the runnable program over its libraries, and the default
// table of command families.
#include "Quorl/ScriptLoader.h"

#include <array>
#include <cerrno>
#include <exception>
#include <sys/stat.h>

#include "Quorl/Loaders/AdoLoaders.h"
#include "Quorl/Loaders/CodeParserLoaders.h"
#include "Quorl/Loaders/CoreLoadersCnst.h"
#include "Quorl/Loaders/DividerLoaders.h"
#include "Quorl/Loaders/FileManagementLoaders.h"
#include "Quorl/Loaders/IndexLoaders.h"
#include "Quorl/Loaders/LinkedListLoaders.h"
#include "Quorl/Loaders/PackageLoaders.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/Loaders/RegistryLoaders.h"
#include "Quorl/Loaders/ReportLoaders.h"
#include "Quorl/Loaders/ShowStatusLoaders.h"
#include "Quorl/Loaders/SimulateUserInputLoaders.h"
#include "Quorl/Loaders/SysUtilsLoaders.h"
#include "Quorl/Loaders/WindowsFirewallLoaders.h"
#include "Quorl/Loaders/XmlLoaders.h"
#include "Quorl/ScriptLoaderCnst.h"
#include "Quorl/TaskRegister.h"
#include "Rtl/Format.h"
#include "Utils/SysUtils.h"
#include "Xml/XMLUtils.h"

namespace Quorl {

using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

// Runs Body, then Finally, also when Body raised. On that path a failure of
// Finally is dropped so that Body's exception passes on.
template <class B, class F>
void TryFinally(B&& Body, F&& Finally)
{
    // Finally runs exactly once on either path. After a successful Body it is called outside the
    // try block, so its own failure reaches the caller.
    try {
        Body();
    } catch (...) {
        try {
            Finally();
        } catch (...) {
        }
        throw;
    }
    Finally();
}

// The link of a search tree by identifier (ASCII case folded) where the
// search for Identifier ends: the equal record's link, or an empty one.
template <class R>
R** IdentifierLink(R** Root, Rtl::UnicodeStringView Identifier) noexcept
{
    // Working with the address of a link lets one search serve both lookup and insertion. With
    // "Main" as the only record, a search for "alpha" compares lower and returns the address of
    // Main's empty Less link, where a new record can be stored; a search for "MAIN" returns the
    // address of the root link, which holds the match. An empty tree yields Root itself.
    R** link = Root;
    while (*link) {
        const int c = Rtl::CompareText(Identifier, (*link)->RecIdentifier);
        if (c == 0) break;
        link = c < 0 ? &(*link)->RecIdentifierCheckLess : &(*link)->RecIdentifierCheckMore;
    }
    return link;
}

// The same for the file-identity tree: inode first, then device, both signed.
TLoadedLibraryRecord** FileIdentityLink(TLoadedLibraryRecord** Root, const TLoadedLibraryRecord& Key) noexcept
{
    auto compare = [](const TLoadedLibraryRecord& a, const TLoadedLibraryRecord& b) {
        // The casts decide the order: an index with the top bit set becomes negative and sorts
        // before 0. The device is compared after equal inodes, since inode numbers are unique
        // within one device and not across devices.
        const auto ai = static_cast<int64_t>(a.RecFileIndex), bi = static_cast<int64_t>(b.RecFileIndex);
        if (ai != bi) return ai < bi ? -1 : 1;
        const auto ad = static_cast<int64_t>(a.RecVolumeSerialNumber), bd = static_cast<int64_t>(b.RecVolumeSerialNumber);
        return ad == bd ? 0 : ad < bd ? -1 : 1;
    };
    TLoadedLibraryRecord** link = Root;
    while (*link) {
        const int c = compare(Key, **link);
        if (c == 0) break;
        link = c < 0 ? &(*link)->RecDuplicateCheckLess : &(*link)->RecDuplicateCheckMore;
    }
    return link;
}

// The successor is read before its record is deleted. Head is a copy, so the caller's own pointer
// still holds the old address and must be cleared or overwritten by the caller.
void DisposeList(TLoadedLibraryRecord* Head) noexcept
{
    while (Head) delete std::exchange(Head, Head->RecNext);
}

// A base directory ends in a delimiter; an empty one stays empty (the
// current directory) instead of becoming the root.
UnicodeString WithTrailingDelimiter(const UnicodeString& Path)
{
    // "/opt/scripts" becomes "/opt/scripts/", while a path already ending in either kind of slash
    // is returned unchanged.
    if (Path.empty() || Path.back() == u'/' || Path.back() == u'\\') return Path;
    return Path + u'/';
}

// A new register of a document: owned by the global register, falling through to it.
std::unique_ptr<TIdentifierRegister> NewDocumentRegister(TIdentifierRegister* Global)
{
    // Without a global register the document gets one that stands alone, with nothing to fall
    // through to.
    auto result = std::make_unique<TIdentifierRegister>(Global);
    if (Global) result->AddExternalRegister(Global);
    return result;
}

}  // namespace

// ---- TBasicLoader ---------------------------------------------------------------------------

TBasicLoader::TBasicLoader(const TScriptLoaderServices& LoaderServices,
                           ILibraryManagmentServices* LibraryManagmentServices)
    : FLibraryManagmentServices(LibraryManagmentServices),
      FGlobalIdentifierRegister(LoaderServices.RecGlobalIdentifierRegister),
      FTaskAllocaters(*LoaderServices.RecTaskAllocaters)
{
}

TBasicLoader::~TBasicLoader() { ClearUsedLibraries(); }

void* TBasicLoader::GetInterface(const Rtl::TGUID& iid) noexcept
{
    // The cast goes through one fixed base because the loader implements several interfaces; every
    // query for the basic interface so gives the same pointer.
    if (iid == Rtl::IInterface::IID) return static_cast<Rtl::IInterface*>(static_cast<IScriptObjectManager*>(this));
    if (iid == IScriptObjectManager::IID) return static_cast<IScriptObjectManager*>(this);
    if (iid == Loaders::ILibraryServices::IID) return static_cast<Loaders::ILibraryServices*>(this);
    if (iid == Rtl::ObjCastGUID) return static_cast<Rtl::TObject*>(this);
    return Xml::TXMLStateHandler::GetInterface(iid);
}

Rtl::HRESULT TBasicLoader::QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept
{
    if (!obj) return Rtl::E_POINTER;
    *obj = GetInterface(iid);
    return *obj ? Rtl::S_OK : Rtl::E_NOINTERFACE;
}

void TBasicLoader::SetOptimizeExpressions(bool Value)
{
    // An unchanged value stops here, so the descendants' hook runs for real changes and not for
    // repeated settings.
    if (Value == FOptimizeExpressions) return;
    FOptimizeExpressions = Value;
    OptimizeExpressionsChanged();
}

void TBasicLoader::ClearUsedLibraries() noexcept
{
    while (FUsedLibraryHead) delete std::exchange(FUsedLibraryHead, FUsedLibraryHead->RecNext);
    // The list and the identifier tree share the same records. Deleting along the list leaves the
    // tail and the root dangling, so both must be cleared with it.
    FUsedLibraryTail = nullptr;
    FIdentifierRoot = nullptr;
}

void TBasicLoader::UseLibrary(const UnicodeString& Identifier)
{
    // FIdentifierRegister is set for the duration of a Load, so using a library outside a load is
    // refused here.
    if (!FIdentifierRegister || !FLibraryManagmentServices) Rtl::Raise<EQuorlLoaderEngine>(Loaders::SInvalidOperation);
    auto record = std::make_unique<TUsedLibraryRecord>();
    record->RecIdentifier = Identifier;
    // Raises when the library has not been imported. The record is still owned locally at this
    // point, so a failure here or at the duplicate check leaves list and tree unchanged.
    record->RecLibrary = FLibraryManagmentServices->GetLibrary(Identifier);
    TUsedLibraryRecord** link = IdentifierLink(&FIdentifierRoot, Identifier);
    // Names are compared with case folded: after "Tools", a use of "TOOLS" is refused as well.
    if (*link) Rtl::Raise<Rtl::Exception>(Rtl::Format(SLibraryAlreadyUsed, {Identifier}));
    // From here the record belongs to the list. The same pointer goes into the tree and the tail
    // link, which do not own it.
    TUsedLibraryRecord* used = record.release();
    *link = used;
    (FUsedLibraryTail ? FUsedLibraryTail->RecNext : FUsedLibraryHead) = used;
    FUsedLibraryTail = used;
    // Makes the library's exported names reachable from the document being loaded. The register is
    // passed as a plain pointer; the reference in the used record keeps the library alive until
    // ClearUsedLibraries.
    FIdentifierRegister->AddExternalRegister(used->RecLibrary->GetExportedIdentifiers());
}

std::unique_ptr<TTaskManager> TBasicLoader::CreateTaskManager()
{
    auto result = std::make_unique<TTaskManager>(FTaskAllocaters);
    // Libraries are linked in the order of their use. One that did not ask for a task manager
    // exports nil and is skipped.
    for (TUsedLibraryRecord* used = FUsedLibraryHead; used; used = used->RecNext)
        if (TTaskManager* exported = used->RecLibrary->GetExportedTaskManager())
            result->AddExternalTaskManager(exported);
    return result;
}

std::unique_ptr<TTaskRegister> TBasicLoader::CreateTaskRegister(TTaskManager* TaskManager,
                                                               TTaskRegister* ParentTaskRegister)
{
    auto result = std::make_unique<TTaskRegister>(FTaskAllocaters, TaskManager, ParentTaskRegister);
    // Only a top-level register is linked to the libraries directly; a nested one is given its
    // parent instead, which avoids linking the same library at each level.
    if (!ParentTaskRegister)
        for (TUsedLibraryRecord* used = FUsedLibraryHead; used; used = used->RecNext)
            if (TTaskRegister* exported = used->RecLibrary->GetExportedTaskRegister())
                result->AddExternalRegister(exported);
    return result;
}

std::unique_ptr<TTaskCategoryRegister> TBasicLoader::CreateTaskCategoryRegister(TTaskCategoryRegister* Parent)
{
    auto result = std::make_unique<TTaskCategoryRegister>(Parent, FTaskAllocaters);
    // The same rule as for task registers: the library links are made on the register without a
    // parent.
    if (!Parent)
        for (TUsedLibraryRecord* used = FUsedLibraryHead; used; used = used->RecNext)
            if (TTaskCategoryRegister* exported = used->RecLibrary->GetExportedTaskCategoryRegister())
                result->AddExternalCategoryRegister(exported);
    return result;
}

Rtl::HRESULT TBasicLoader::startDocument()
{
    const Rtl::HRESULT hr = Xml::TXMLStateHandler::startDocument();
    // Names used by an earlier document must not count as duplicates in this one, nor be linked
    // into its task objects.
    ClearUsedLibraries();
    return hr;
}

Rtl::HRESULT TBasicLoader::endDocument()
{
    const Rtl::HRESULT hr = Xml::TXMLStateHandler::endDocument();
    // Blocks keep this loader as their object manager beyond the document. Task objects they first
    // ask for after this point, with no other document loading, find an empty list and are linked
    // to no library.
    ClearUsedLibraries();
    return hr;
}

// ---- TLibraryLoader -------------------------------------------------------------------------

TLibraryLoader::TLibraryLoader(const TScriptLoaderServices& LoaderServices,
                               ILibraryManagmentServices* LibraryManagmentServices)
    : TBasicLoader(LoaderServices, LibraryManagmentServices)
{
    FProcessBlockXMLLoader = std::make_unique<Loaders::TProcessBlockXMLLoader>(
        LoaderServices.RecProcessingStateControl, LoaderServices.RecTaskSelectionControl,
        IPtr<Loaders::ILibraryServices>(this), LoaderServices.RecSTR, IPtr<IScriptObjectManager>(this));
    FProcessBlockXMLLoader->SetOptimizeExpressions(FOptimizeExpressions);
    // Built on the process-block loader by reference, so that one has to exist first and be
    // destroyed last, as the destructor does.
    FLibraryXMLLoader = std::make_unique<Loaders::TLibraryXMLLoader>(*FProcessBlockXMLLoader);
    // The initializer is optional; it is what adds the command families to the process-block
    // loader.
    if (LoaderServices.RecProcessBlockInitializer)
        LoaderServices.RecProcessBlockInitializer->InitProcessBlockXMLLoader(*FProcessBlockXMLLoader);
}

TLibraryLoader::~TLibraryLoader()
{
    FLibraryXMLLoader.reset();
    FProcessBlockXMLLoader.reset();
}

void TLibraryLoader::InitializeStates(Xml::PXMLState StartState, Xml::PXMLState EndState)
{
    FLibraryXMLLoader->InitializeStates(*this, StartState, EndState);
}

void TLibraryLoader::OptimizeExpressionsChanged() { FProcessBlockXMLLoader->SetOptimizeExpressions(FOptimizeExpressions); }

void TLibraryLoader::HandleParseFailure(Rtl::TObject* ExceptionObject, bool& Handled)
{
    TBasicLoader::HandleParseFailure(ExceptionObject, Handled);
    // The parse stopped at an arbitrary element, so the process-block loader is brought back to
    // its starting state before the next document.
    FProcessBlockXMLLoader->ResetToInitialState();
}

void TLibraryLoader::ImportLibrary(const UnicodeString&, const UnicodeString&, bool)
{
    // Using and importing differ: a library may use what the program has imported before it, but
    // an import from within a library ends here.
    Rtl::Raise<EXmlLoader>(SLibrariesCannotImport);
}

void TLibraryLoader::Load(Rtl::ISequentialStream* Stream, const UnicodeString& Filename, TLibraryOutput& LibraryOutput,
                          IReportTargetRegister* ReportTargetRegister)
{
    // Two registers are made: this one moves into the block and lives as long as the library,
    // while the document register serves the names of the file being parsed.
    auto exported = std::make_unique<TIdentifierRegister>(FGlobalIdentifierRegister);
    auto documentRegister = NewDocumentRegister(FGlobalIdentifierRegister);
    IPtr<TLibraryBlock> block(new TLibraryBlock(IPtr<IScriptObjectManager>(this), std::move(exported)));
    // Published before parsing. If the load raises, the caller is left holding an incomplete
    // block; ImportLibrary keeps it in a local output, which goes when the exception leaves.
    LibraryOutput.RecLibrary = block;
    // The plain pointer is taken before ownership moves into StartLibrary; afterwards
    // documentRegister is empty. UseLibrary works through this pointer during Process.
    FIdentifierRegister = documentRegister.get();
    TryFinally(
        [&] {
            FProcessBlockXMLLoader->StartLibrary(std::move(documentRegister), block, ReportTargetRegister);
            Process(Stream, Filename);
            FProcessBlockXMLLoader->EndLibrary();
        },
        [&] {
            // Cleared before the reset so that the loader keeps no pointer to a register whose
            // owner may let it go, and UseLibrary refuses again.
            FIdentifierRegister = nullptr;
            FProcessBlockXMLLoader->ResetToInitialState();
        });
}

// ---- TLibraryManagmentServices ----------------------------------------------------------------

TLibraryManagmentServices::TLibraryManagmentServices(const TScriptLoaderServices& LoaderServices)
    : FLoaderServices(LoaderServices)
{
}

TLibraryLoader& TLibraryManagmentServices::LibraryLoader()
{
    if (!FLibraryLoader) {
        // Kept in a local until Init has succeeded. If Init raises, the field stays empty and the
        // next call starts afresh.
        auto loader = std::make_unique<TLibraryLoader>(FLoaderServices, this);
        loader->SetOptimizeExpressions(FOptimizeExpressions);
        loader->Init();
        FLibraryLoader = std::move(loader);
    }
    return *FLibraryLoader;
}

void TLibraryManagmentServices::SetOptimizeExpressions(bool Value)
{
    FOptimizeExpressions = Value;
    // Without a loader the stored value is enough, because LibraryLoader() applies it on creation.
    if (FLibraryLoader) FLibraryLoader->SetOptimizeExpressions(Value);
}

TLibraryManagmentServices::~TLibraryManagmentServices()
{
    // Library blocks refer to the library loader as their script object manager, so they go before
    // it.
    DisposeLibraries();
    FLibraryLoader.reset();
}

void TLibraryManagmentServices::DisposeLibraries() noexcept
{
    DisposeList(std::exchange(FLoadedLibraryHead, nullptr));
    FLoadedLibraryTail = nullptr;
    FDuplicateCheckRoot = nullptr;
    FIdentifierRoot = nullptr;
}

void TLibraryManagmentServices::TakeLibraries(TLoadedLibraryRecord*& Head, TLoadedLibraryRecord*& Tail) noexcept
{
    // The records change owner with their links and library references intact. Both trees point
    // into them and are emptied too, so GetLibrary finds none of these libraries afterwards.
    Head = std::exchange(FLoadedLibraryHead, nullptr);
    Tail = std::exchange(FLoadedLibraryTail, nullptr);
    FDuplicateCheckRoot = nullptr;
    FIdentifierRoot = nullptr;
}

IPtr<ILibrary> TLibraryManagmentServices::GetLibrary(const UnicodeString& Identifier)
{
    TLoadedLibraryRecord* found = *IdentifierLink(&FIdentifierRoot, Identifier);
    if (!found) Rtl::Raise<EXmlLoader>(Rtl::Format(SLibraryNotImported, {Identifier}));
    return found->RecLibrary;
}

IPtr<ILibrary> TLibraryManagmentServices::ImportLibrary(const UnicodeString& Identifier,
                                                        const UnicodeString& RelativeFilename,
                                                        bool CheckMultipleFileOccurrences)
{
    // Owned locally until everything that can fail has succeeded; a failed import leaves the list
    // and both trees as they were.
    auto record = std::make_unique<TLoadedLibraryRecord>();
    UnicodeString fullName;
    try {
        fullName = Utils::ExpandRelativePath(FScriptBaseDir, RelativeFilename);
        // Runs on the expanded name and before the file is opened, so a filter that raises keeps
        // the file from being opened. Being inside the try block, its exception is wrapped like a
        // load error.
        if (FLibraryFileFilter) FLibraryFileFilter(fullName);
        IPtr<Xml::TSequentialFileReadStream> stream(new Xml::TSequentialFileReadStream(fullName));
        if (CheckMultipleFileOccurrences) {
            struct stat info;
            // The identity is read from the open handle, so it belongs to the very file that is
            // parsed. "lib/a.xml" and "lib/../lib/a.xml" give the same device and inode, as do
            // links to one file, and the second import is refused.
            if (::fstat(stream->Handle(), &info) != 0) Utils::RaiseOSErrorFromErrno(errno);
            record->RecVolumeSerialNumber = static_cast<uint64_t>(info.st_dev);
            record->RecFileIndex = static_cast<uint64_t>(info.st_ino);
            if (*FileIdentityLink(&FDuplicateCheckRoot, *record)) Rtl::Raise<Rtl::Exception>(SLibraryFileAlreadyLoaded);
        }
        record->RecIdentifier = Identifier;
        // Checked before the load, so a name in use is reported without parsing the file.
        if (*IdentifierLink(&FIdentifierRoot, Identifier))
            Rtl::Raise<Rtl::Exception>(Rtl::Format(SLibraryIdentifierInUse, {Identifier}));
        TLibraryOutput output;
        // The library being loaded is not in the trees yet: it can use libraries imported earlier,
        // but not itself.
        LibraryLoader().Load(stream.get(), fullName, output, FReportTargetRegister);
        record->RecLibrary = std::move(output.RecLibrary);
    } catch (const Rtl::ERaise& cause) {
        // The new exception names the file and carries the original as its inner exception.
        // Exceptions of other types than ERaise pass through unwrapped.
        auto* wrapped = new EXmlFileLoader(Rtl::Format(SCouldNotLoadLibraryFile, {fullName}));
        wrapped->SetInnerException(cause.Shared());
        throw Rtl::ERaise(wrapped);
    }
    // The trees are searched again: the library's own load may not touch them,
    // but a stale link must never be written.
    TLoadedLibraryRecord* loaded = record.release();
    // A file imported without the check is not entered here, so a later checked import of the same
    // file does not find it.
    if (CheckMultipleFileOccurrences) *FileIdentityLink(&FDuplicateCheckRoot, *loaded) = loaded;
    *IdentifierLink(&FIdentifierRoot, Identifier) = loaded;
    // RecNext keeps the import order, in which libraries are initialised; RecPrevious gives the
    // reverse order for finalisation.
    loaded->RecPrevious = FLoadedLibraryTail;
    (FLoadedLibraryTail ? FLoadedLibraryTail->RecNext : FLoadedLibraryHead) = loaded;
    FLoadedLibraryTail = loaded;
    return loaded->RecLibrary;
}

// ---- TProgramLoader -------------------------------------------------------------------------

TProgramLoader::TProgramLoader(const TScriptLoaderServices& LoaderServices)
    : TBasicLoader(LoaderServices, nullptr), FReporter(LoaderServices.RecReporter)
{
    FLibraryManagmentServices = std::make_unique<TLibraryManagmentServices>(LoaderServices);
    // The base class was constructed with nil because the services did not exist yet. It has a
    // field of its own with the same name, which UseLibrary reads and this call sets.
    SetLibraryManagmentServices(FLibraryManagmentServices.get());
    FProcessBlockXMLLoader = std::make_unique<Loaders::TProcessBlockXMLLoader>(
        LoaderServices.RecProcessingStateControl, LoaderServices.RecTaskSelectionControl,
        IPtr<Loaders::ILibraryServices>(this), LoaderServices.RecSTR, IPtr<IScriptObjectManager>(this));
    FProcessBlockXMLLoader->SetOptimizeExpressions(FOptimizeExpressions);
    if (LoaderServices.RecProcessBlockInitializer)
        LoaderServices.RecProcessBlockInitializer->InitProcessBlockXMLLoader(*FProcessBlockXMLLoader);
    FProgramXMLLoader = std::make_unique<Loaders::TProgramXMLLoader>(*FProcessBlockXMLLoader);
}

TProgramLoader::~TProgramLoader()
{
    FReporter = nullptr;
    FProgramXMLLoader.reset();
    FProcessBlockXMLLoader.reset();
    // The used records hold references to libraries, so they are dropped before the services. The
    // base field is then cleared, so it does not point at the services once they are destroyed;
    // the base destructor's own clean-up finds an empty list.
    ClearUsedLibraries();
    SetLibraryManagmentServices(nullptr);
    FLibraryManagmentServices.reset();
}

void TProgramLoader::InitializeStates(Xml::PXMLState StartState, Xml::PXMLState EndState)
{
    FProgramXMLLoader->InitializeStates(*this, StartState, EndState);
}

void TProgramLoader::OptimizeExpressionsChanged()
{
    FProcessBlockXMLLoader->SetOptimizeExpressions(FOptimizeExpressions);
    // The services pass the value on to the library loader, or keep it until that loader is made.
    FLibraryManagmentServices->SetOptimizeExpressions(FOptimizeExpressions);
}

void TProgramLoader::HandleParseFailure(Rtl::TObject* ExceptionObject, bool& Handled)
{
    TBasicLoader::HandleParseFailure(ExceptionObject, Handled);
    FProcessBlockXMLLoader->ResetToInitialState();
}

void TProgramLoader::ImportLibrary(const UnicodeString& Identifier, const UnicodeString& RelativeFilename,
                                   bool CheckMultipleFileOccurrences)
{
    // The returned reference can be dropped because the services' list holds the library.
    // Importing alone does not make its names visible; that takes UseLibrary.
    FLibraryManagmentServices->ImportLibrary(Identifier, RelativeFilename, CheckMultipleFileOccurrences);
}

void TProgramLoader::Load(const UnicodeString& Filename, const UnicodeString& BasePath, TProgramOutput& ProgramOutput)
{
    TLibraryManagmentServices& libraries = *FLibraryManagmentServices;
    // Nothing of an earlier load's configuration may show through.
    FProgramXMLLoader->SetConfigData({});
    libraries.SetScriptBaseDir(WithTrailingDelimiter(BasePath));
    auto documentRegister = NewDocumentRegister(FGlobalIdentifierRegister);
    IPtr<TReportTargetManager> manager(new TReportTargetManager(FReporter));
    IPtr<TProgramBlock> program(new TProgramBlock(IPtr<IScriptObjectManager>(this)));
    // The output holds the plain block during the parse, since the local reference is moved away
    // below. On success the runnable wrapper replaces it; on failure the clean-up clears it.
    ProgramOutput.RecProgram = program;
    ProgramOutput.RecReportTargets = IPtr<IReportTargets>(manager.get());
    bool loaded = false;
    // Two levels of clean-up: the outer one withdraws the manager even when StartProgram raises,
    // the inner one covers what must be undone once the program has been started.
    TryFinally(
        [&] {
            libraries.SetReportTargetRegister(manager.get());
            FIdentifierRegister = documentRegister.get();
            FProcessBlockXMLLoader->StartProgram(std::move(documentRegister), std::move(program), manager.get());
            TryFinally(
                [&] {
                    FProgramXMLLoader->SetReportTargetManager(manager.get());
                    libraries.BeginProgram();
                    Process(Filename);
                    FProcessBlockXMLLoader->EndProgram();
                    ProgramOutput.RecConfigText = FProgramXMLLoader->ConfigData();
                    IPtr<TProgramWithLibraryBlock> runnable(
                        new TProgramWithLibraryBlock(ProgramOutput.RecProgram, nullptr, nullptr));
                    // Asked for after the parse, because the first request settles on the live
                    // reporter and a cache can no longer be created then. The manager is passed
                    // along with the reporter it supplied.
                    runnable->SetReporter(IPtr<Rtl::IInterface>(manager.get()), manager->GetReporter({rsInitFinit}));
                    TLoadedLibraryRecord *head, *tail;
                    // Nothing between taking and handing over can raise, so the list always has an
                    // owner. Had GetReporter raised above, the libraries would still belong to the
                    // services.
                    libraries.TakeLibraries(head, tail);
                    runnable->TakeLibraries(head, tail);
                    ProgramOutput.RecProgram = runnable;
                    loaded = true;
                },
                [&] {
                    FIdentifierRegister = nullptr;
                    FProcessBlockXMLLoader->ResetToInitialState();
                    manager->CheckDefaultTarget();
                    // The program's items go before the libraries they may point into.
                    if (!loaded) ProgramOutput.RecProgram = nullptr;
                    // After a successful load the lists are already empty, as the runnable has
                    // taken the libraries.
                    libraries.EndProgram();
                });
        },
        [&] {
            // Both hold plain pointers to this load's manager and outlive the call, so they are
            // reset on success and failure alike.
            libraries.SetReportTargetRegister(nullptr);
            FProgramXMLLoader->SetReportTargetManager(nullptr);
        });
}

// ---- TProgramWithLibraryBlock ----------------------------------------------------------------

TProgramWithLibraryBlock::TProgramWithLibraryBlock(IPtr<Utils::IProcessItem> Program, TLoadedLibraryRecord* LibraryHead,
                                                   TLoadedLibraryRecord* LibraryTail) noexcept
    : FProgram(std::move(Program)), FLibraryHead(LibraryHead), FLibraryTail(LibraryTail)
{
}

TProgramWithLibraryBlock::~TProgramWithLibraryBlock()
{
    // The program's items may point into the libraries: they go first.
    FProgram = nullptr;
    DisposeList(FLibraryHead);
    FReporter = nullptr;
}

void TProgramWithLibraryBlock::TakeLibraries(TLoadedLibraryRecord* LibraryHead, TLoadedLibraryRecord* LibraryTail) noexcept
{
    // Ownership of the new list passes to this block, and libraries from an earlier call are freed
    // first. The arguments must be the two ends of one list, or both nil.
    DisposeList(FLibraryHead);
    FLibraryHead = LibraryHead;
    FLibraryTail = LibraryTail;
}

void TProgramWithLibraryBlock::Execute()
{
    auto run = [this] {
        if (!FLibraryHead) {
            FProgram->Execute();
            return;
        }
        // Import order: a library finds those it uses initialised, since they had to be imported
        // before it.
        for (TLoadedLibraryRecord* library = FLibraryHead; library; library = library->RecNext)
            library->RecLibrary->Initialize();
        auto finalizeAll = [this] {
            // Walks from the tail: libraries A, B, C are initialised in that order and finalised
            // C, B, A, so a library is finalised before those it uses.
            for (TLoadedLibraryRecord* library = FLibraryTail; library; library = library->RecPrevious)
                library->RecLibrary->Finalize();
        };
        try {
            FProgram->Execute();
        } catch (...) {
            // As a script's finally: a failing finalisation replaces the program's exception.
            finalizeAll();
            throw;
        }
        finalizeAll();
    };
    if (!FReporter) {
        run();
        return;
    }
    // Outside the clean-up: when BeginReport raises, neither the program nor EndReport runs.
    FReporter->BeginReport();
    // EndReport also runs after a failed run. Its own failure is then dropped in favour of the
    // run's exception, unlike a failing library finalisation, which replaces the program's.
    TryFinally(run, [this] { FReporter->EndReport(); });
}

// ---- TDefaultProcessBlockInitializer -----------------------------------------------------------

namespace {

// What a family's factory may hand its loader: the status line and the
// process-block loader the family joins (its processing-state control, for
// waits that end when the run is closed).
struct TFamilyContext {
    Utils::IShowStatus* ShowStatus;
    Loaders::TProcessBlockXMLLoader& Loader;
};

using TFamilyFactory = std::unique_ptr<Loaders::TAbstractProcessItemXMLLoader> (*)(const TFamilyContext& Context);

// The lambda captures nothing, so it converts to a plain function pointer and the whole table can
// be a compile-time constant.
template <typename TLoader>
constexpr TFamilyFactory Family = [](const TFamilyContext&) -> std::unique_ptr<Loaders::TAbstractProcessItemXMLLoader> {
    return std::make_unique<TLoader>();
};

// A family whose waits end when the run is closed.
template <typename TLoader>
constexpr TFamilyFactory StateFamily = [](const TFamilyContext& Context)
    -> std::unique_ptr<Loaders::TAbstractProcessItemXMLLoader> {
    // The control is fetched from the loader the family joins, so its waits follow the same
    // processing state as that loader.
    return std::make_unique<TLoader>(Context.Loader.ProcessingStateControl());
};

// The command families every process-block loader gets after the core
// loaders, in this fixed order: report, show status, ADO, MSXML, node
// iteration, index, registry, system utilities, simulated user input, file
// management, firewall, code parser, linked-list merge sort, linked-list
// iteration, linked-list link-up, divider. A family takes its row at its
// place once it is built.
constexpr std::array CommandFamilies{
    Family<Loaders::TReportProcessItemXMLLoader>,
    TFamilyFactory([](const TFamilyContext& Context) -> std::unique_ptr<Loaders::TAbstractProcessItemXMLLoader> {
        return std::make_unique<Loaders::TShowStatusProcessItemXMLLoader>(Rtl::IPtr<Utils::IShowStatus>(Context.ShowStatus));
    }),
    Family<Loaders::TAdoProcessItemsXMLLoader>,
    StateFamily<Loaders::TMSXMLProcessItemsXMLLoader>,
    Family<Loaders::TNodeIterateChildsProcessItemXMLLoader>,
    Family<Loaders::TIndexProcessItemXMLLoader>,
    Family<Loaders::TRegistryProcessItemXMLLoader>,
    StateFamily<Loaders::TSysUtilsProcessItemXMLLoader>,
    StateFamily<Loaders::TSimulateUserInputXMLLoader>,
    Family<Loaders::TFileManagementXMLLoaders>,
    Family<Loaders::TWindowsFirewallXMLLoader>,
    Family<Loaders::TCodeParserProcessItemXMLLoader>,
    Family<Loaders::TLinkedListMergeSortProcessItemXMLLoader>,
    Family<Loaders::TLinkedListIterateProcessItemXMLLoader>,
    Family<Loaders::TLinkedListLinkUpProcessItemXMLLoader>,
    Family<Loaders::TDividerProcessItemXMLLoader>,
};

}  // namespace

void TDefaultProcessBlockInitializer::InitProcessBlockXMLLoader(Loaders::TProcessBlockXMLLoader& Loader)
{
    // The base class goes first, which puts its loaders ahead of the families in the table.
    TBasicProcessBlockInitializer::InitProcessBlockXMLLoader(Loader);
    const TFamilyContext Context{FShowStatus.get(), Loader};
    // Each call makes new family loaders and passes their ownership to Loader. The program loader
    // and the library loader both come through here, so they share no family loader.
    for (TFamilyFactory make : CommandFamilies) Loader.AddProcessItemXMLLoader(make(Context));
}

}  // namespace Quorl
