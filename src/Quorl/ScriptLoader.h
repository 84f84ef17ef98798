// The script loader: turns a program file and the library files it imports
// into one runnable item. TProgramLoader reads program files and owns the
// library services, whose TLibraryLoader reads each imported library with a
// state machine of its own in the middle of the program's parse. Libraries
// are told apart by identifier and by file (device and inode), live from the
// import to the end of the run, and a document sees a library's names only
// once it declares that it uses the library. TDefaultProcessBlockInitializer
// gives every process-block loader the command families.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/ReportTargetManager.h"
#include "Quorl/ScriptBlock.h"
#include "Rtl/ActiveX.h"
#include "Utils/ShowStatus.h"
#include "Xml/XMLStateHandler.h"

namespace Quorl::Loaders {
class TProgramXMLLoader;
class TLibraryXMLLoader;
}  // namespace Quorl::Loaders

namespace Quorl {

struct ITaskSelectionControl;

// What the main form hands the program loader once; every loader keeps the
// parts it needs. The allocaters, registers and controls outlive the loaders.
struct TScriptLoaderServices {
    const TTaskAllocaters* RecTaskAllocaters = nullptr;
    Rtl::IPtr<Loaders::IProcessBlockInitializer> RecProcessBlockInitializer;
    TIdentifierRegister* RecGlobalIdentifierRegister = nullptr;
    IdentReg::TStructuredTypeIdentifierRegistration* RecSTR = nullptr;
    ProcessItems::IProcessingStateControl* RecProcessingStateControl = nullptr;
    ITaskSelectionControl* RecTaskSelectionControl = nullptr;
    Rtl::IPtr<Utils::IMultiTargetReporter> RecReporter;
};

struct TProgramOutput {
    Rtl::UnicodeString RecConfigText;
    Rtl::IPtr<Utils::IProcessItem> RecProgram;
    Rtl::IPtr<IReportTargets> RecReportTargets;
};

struct TLibraryOutput {
    Rtl::IPtr<ILibrary> RecLibrary;
};

// One imported library: a member of the import-order list and of two plain
// search trees (by file identity and by identifier).
struct TLoadedLibraryRecord {
    Rtl::IPtr<ILibrary> RecLibrary;
    Rtl::UnicodeString RecIdentifier;
    TLoadedLibraryRecord* RecNext = nullptr;
    TLoadedLibraryRecord* RecPrevious = nullptr;
    uint64_t RecVolumeSerialNumber = 0;   // the file's device
    uint64_t RecFileIndex = 0;            // the file's inode
    TLoadedLibraryRecord* RecDuplicateCheckLess = nullptr;
    TLoadedLibraryRecord* RecDuplicateCheckMore = nullptr;
    TLoadedLibraryRecord* RecIdentifierCheckLess = nullptr;
    TLoadedLibraryRecord* RecIdentifierCheckMore = nullptr;
};

// One library the document being read uses.
struct TUsedLibraryRecord {
    Rtl::IPtr<ILibrary> RecLibrary;
    Rtl::UnicodeString RecIdentifier;
    TUsedLibraryRecord* RecNext = nullptr;
    TUsedLibraryRecord* RecIdentifierCheckLess = nullptr;
    TUsedLibraryRecord* RecIdentifierCheckMore = nullptr;
};

struct ILibraryManagmentServices : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{3C1E8F0A-6B2D-4E57-9A14-D7F2C5B80E63}");
    // EXmlLoader "Library %s not imported" for an identifier not imported.
    virtual Rtl::IPtr<ILibrary> GetLibrary(const Rtl::UnicodeString& Identifier) = 0;

protected:
    ~ILibraryManagmentServices() = default;
};

// The state machine of one kind of file, with the used libraries of the
// document being read and the script objects it makes for the blocks.
// Not counted: it lives as long as its owner.
class TBasicLoader : public Xml::TXMLStateHandler, public IScriptObjectManager, public Loaders::ILibraryServices {
    RTL_CLASS(TBasicLoader, Xml::TXMLStateHandler)
public:
    TBasicLoader(const TScriptLoaderServices& LoaderServices, ILibraryManagmentServices* LibraryManagmentServices);
    ~TBasicLoader() override;

    Rtl::HRESULT QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept override;
    int32_t _AddRef() noexcept override { return -1; }
    int32_t _Release() noexcept override { return -1; }
    void* GetInterface(const Rtl::TGUID& iid) noexcept override;

    bool OptimizeExpressions() const noexcept { return FOptimizeExpressions; }
    void SetOptimizeExpressions(bool Value);

    // ILibraryServices; ImportLibrary is the loader kind's.
    void UseLibrary(const Rtl::UnicodeString& Identifier) override;

    // IScriptObjectManager: linked to what the used libraries export.
    std::unique_ptr<TTaskManager> CreateTaskManager() override;
    std::unique_ptr<TTaskRegister> CreateTaskRegister(TTaskManager* TaskManager,
                                                     TTaskRegister* ParentTaskRegister) override;
    std::unique_ptr<TTaskCategoryRegister> CreateTaskCategoryRegister(TTaskCategoryRegister* Parent) override;

    Rtl::HRESULT startDocument() override;
    Rtl::HRESULT endDocument() override;

protected:
    virtual void OptimizeExpressionsChanged() {}
    void SetLibraryManagmentServices(ILibraryManagmentServices* Value) noexcept { FLibraryManagmentServices = Value; }
    void ClearUsedLibraries() noexcept;

    ILibraryManagmentServices* FLibraryManagmentServices;
    bool FOptimizeExpressions = false;
    TIdentifierRegister* FGlobalIdentifierRegister;
    TUsedLibraryRecord* FIdentifierRoot = nullptr;
    TUsedLibraryRecord* FUsedLibraryTail = nullptr;
    TUsedLibraryRecord* FUsedLibraryHead = nullptr;
    const TTaskAllocaters& FTaskAllocaters;
    // The register of the document being read; owned by its root scope.
    TIdentifierRegister* FIdentifierRegister = nullptr;
};

class TLibraryLoader : public TBasicLoader {
    RTL_CLASS(TLibraryLoader, TBasicLoader)
public:
    TLibraryLoader(const TScriptLoaderServices& LoaderServices, ILibraryManagmentServices* LibraryManagmentServices);
    ~TLibraryLoader() override;

    // Reads one library file into LibraryOutput; its report targets go to ReportTargetRegister.
    void Load(Rtl::ISequentialStream* Stream, const Rtl::UnicodeString& Filename, TLibraryOutput& LibraryOutput,
              IReportTargetRegister* ReportTargetRegister);
    // EXmlLoader "Libraries cannot import libraries".
    void ImportLibrary(const Rtl::UnicodeString& Identifier, const Rtl::UnicodeString& RelativeFilename,
                       bool CheckMultipleFileOccurrences) override;
    Loaders::TProcessBlockXMLLoader& ProcessBlockXMLLoader() noexcept { return *FProcessBlockXMLLoader; }

protected:
    void InitializeStates(Xml::PXMLState StartState, Xml::PXMLState EndState) override;
    void OptimizeExpressionsChanged() override;
    void HandleParseFailure(Rtl::TObject* ExceptionObject, bool& Handled) override;

private:
    std::unique_ptr<Loaders::TProcessBlockXMLLoader> FProcessBlockXMLLoader;
    std::unique_ptr<Loaders::TLibraryXMLLoader> FLibraryXMLLoader;
};

// The libraries of the program being loaded: imports them (each file and
// each identifier once) and keeps them until the program takes them over.
class TLibraryManagmentServices : public Utils::TOwnedInterfacedObject, public ILibraryManagmentServices {
    RTL_CLASS(TLibraryManagmentServices, Utils::TOwnedInterfacedObject)
    RTL_INTERFACES(Utils::TOwnedInterfacedObject, ILibraryManagmentServices)
public:
    // Called with a library's full name before it is opened; raising refuses the file.
    using TLibraryFileFilter = std::function<void(const Rtl::UnicodeString& FullName)>;

    explicit TLibraryManagmentServices(const TScriptLoaderServices& LoaderServices);
    ~TLibraryManagmentServices() override;

    Rtl::IPtr<ILibrary> GetLibrary(const Rtl::UnicodeString& Identifier) override;
    // Loads the library file (relative names against the script base
    // directory); any failure raises EXmlFileLoader "Could not load library
    // file: "%s"" with the cause as inner exception.
    Rtl::IPtr<ILibrary> ImportLibrary(const Rtl::UnicodeString& Identifier, const Rtl::UnicodeString& RelativeFilename,
                                      bool CheckMultipleFileOccurrences);

    // Drop any libraries left behind; the list starts empty.
    void BeginProgram() noexcept { DisposeLibraries(); }
    void EndProgram() noexcept { DisposeLibraries(); }
    // Hands the list over; the caller owns the records from now on.
    void TakeLibraries(TLoadedLibraryRecord*& Head, TLoadedLibraryRecord*& Tail) noexcept;

    const Rtl::UnicodeString& ScriptBaseDir() const noexcept { return FScriptBaseDir; }
    void SetScriptBaseDir(const Rtl::UnicodeString& Value) { FScriptBaseDir = Value; }
    void SetReportTargetRegister(IReportTargetRegister* Value) noexcept { FReportTargetRegister = Value; }
    void SetLibraryFileFilter(TLibraryFileFilter Value) { FLibraryFileFilter = std::move(Value); }
    // The loader of library files. Its state network takes a start's worth
    // of work: it is built when the first library is imported.
    TLibraryLoader& LibraryLoader();
    void SetOptimizeExpressions(bool Value);
    TLoadedLibraryRecord* LoadedLibraryHead() const noexcept { return FLoadedLibraryHead; }

private:
    void DisposeLibraries() noexcept;

    TLoadedLibraryRecord* FLoadedLibraryHead = nullptr;
    TLoadedLibraryRecord* FLoadedLibraryTail = nullptr;
    TLoadedLibraryRecord* FDuplicateCheckRoot = nullptr;
    TLoadedLibraryRecord* FIdentifierRoot = nullptr;
    TScriptLoaderServices FLoaderServices;
    std::unique_ptr<TLibraryLoader> FLibraryLoader;
    bool FOptimizeExpressions = false;
    Rtl::UnicodeString FScriptBaseDir;
    IReportTargetRegister* FReportTargetRegister = nullptr;   // during a program load only
    TLibraryFileFilter FLibraryFileFilter;
};

// Reads program files. Made once; Init declares its grammar, then every
// Load reads one program with the libraries it imports.
class TProgramLoader : public TBasicLoader {
    RTL_CLASS(TProgramLoader, TBasicLoader)
public:
    explicit TProgramLoader(const TScriptLoaderServices& LoaderServices);
    ~TProgramLoader() override;

    // BasePath is where relative library names start (the program's directory).
    // A failed load leaves no libraries and ProgramOutput.RecProgram empty.
    void Load(const Rtl::UnicodeString& Filename, const Rtl::UnicodeString& BasePath, TProgramOutput& ProgramOutput);
    void ImportLibrary(const Rtl::UnicodeString& Identifier, const Rtl::UnicodeString& RelativeFilename,
                       bool CheckMultipleFileOccurrences) override;

    TLibraryManagmentServices& LibraryManagmentServices() noexcept { return *FLibraryManagmentServices; }
    Loaders::TProcessBlockXMLLoader& ProcessBlockXMLLoader() noexcept { return *FProcessBlockXMLLoader; }

protected:
    void InitializeStates(Xml::PXMLState StartState, Xml::PXMLState EndState) override;
    void OptimizeExpressionsChanged() override;
    void HandleParseFailure(Rtl::TObject* ExceptionObject, bool& Handled) override;

private:
    std::unique_ptr<TLibraryManagmentServices> FLibraryManagmentServices;
    std::unique_ptr<Loaders::TProgramXMLLoader> FProgramXMLLoader;
    std::unique_ptr<Loaders::TProcessBlockXMLLoader> FProcessBlockXMLLoader;
    Rtl::IPtr<Utils::IMultiTargetReporter> FReporter;
};

// The runnable program: the program block between the initialisation of its
// libraries (import order) and their finalisation (reverse order), all
// inside one report.
class TProgramWithLibraryBlock : public Rtl::TInterfacedObject, public Utils::IProcessItem {
    RTL_CLASS(TProgramWithLibraryBlock, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IProcessItem)
public:
    // Takes over the library records.
    TProgramWithLibraryBlock(Rtl::IPtr<Utils::IProcessItem> Program, TLoadedLibraryRecord* LibraryHead,
                             TLoadedLibraryRecord* LibraryTail) noexcept;
    ~TProgramWithLibraryBlock() override;

    // The report for the run; Owner (the report-target manager) keeps it alive.
    void SetReporter(Rtl::IPtr<Rtl::IInterface> Owner, Rtl::IPtr<Utils::IMultiTargetReporter> Value)
    {
        FReporterOwner = std::move(Owner);
        FReporter = std::move(Value);
    }
    // Takes over these records in place of any held.
    void TakeLibraries(TLoadedLibraryRecord* LibraryHead, TLoadedLibraryRecord* LibraryTail) noexcept;
    Utils::IProcessItem* Program() const noexcept { return FProgram.get(); }
    TLoadedLibraryRecord* LibraryHead() const noexcept { return FLibraryHead; }

    // An exception of an Initialize skips the program and every
    // finalisation; one of a Finalize skips the finalisations after it and
    // passes on in place of the program's; EndReport runs in every case.
    void Execute() override;

private:
    Rtl::IPtr<Utils::IProcessItem> FProgram;
    TLoadedLibraryRecord* FLibraryHead;
    TLoadedLibraryRecord* FLibraryTail;
    Rtl::IPtr<Rtl::IInterface> FReporterOwner;   // goes after FReporter
    Rtl::IPtr<Utils::IMultiTargetReporter> FReporter;
};

// Gives a process-block loader the core loaders and then every command
// family, in their fixed order. One initializer serves all loaders.
class TDefaultProcessBlockInitializer : public Loaders::TBasicProcessBlockInitializer {
    RTL_CLASS(TDefaultProcessBlockInitializer, Loaders::TBasicProcessBlockInitializer)
public:
    explicit TDefaultProcessBlockInitializer(Rtl::IPtr<Utils::IShowStatus> ShowStatus)
        : FShowStatus(std::move(ShowStatus))
    {
    }
    void InitProcessBlockXMLLoader(Loaders::TProcessBlockXMLLoader& Loader) override;
    Utils::IShowStatus* ShowStatus() const noexcept { return FShowStatus.get(); }

private:
    Rtl::IPtr<Utils::IShowStatus> FShowStatus;
};

}  // namespace Quorl
