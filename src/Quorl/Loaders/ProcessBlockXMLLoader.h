// The loader that drives the reading of one program or library file: it owns
// the registered command-family loaders, declares the shared processing
// sub-state (where any command may stand) and the declaration sub-state,
// keeps the load-time scope chain while the file is read, serves the loaders
// through IProcessBlockControl, and after every parse, failed or not, can be
// brought back to where it was before the load.
#pragma once
#include <memory>
#include <vector>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/Loaders/ProcessBlockGrammar.h"
#include "Quorl/ScriptBlock.h"
#include "Utils/StringHashIndex.h"

namespace Quorl {
namespace ProcessItems {
struct IProcessingStateControl;
}
using ProcessItems::IProcessingStateControl;
struct ITaskSelectionControl;
}  // namespace Quorl

namespace Quorl::Loaders {

using ProcessItems::IProcessingStateControl;

// What the loader asks of the script loader for the Import and Use declarations.
struct ILibraryServices : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{0F6C1E52-93B4-4D7A-A1E8-6C2B9D4F7A31}");
    virtual void ImportLibrary(const UnicodeString& Identifier, const UnicodeString& RelativeFilename,
                               bool CheckMultipleFileOccurrences) = 0;
    virtual void UseLibrary(const UnicodeString& Identifier) = 0;

protected:
    ~ILibraryServices() = default;
};

// The words of the DisabledChecks attribute.
enum class TValueStatusCheckType : uint8_t { ckempty, ckdataloss, ckerror };
using TValueStatusCheckTypes = Rtl::TSet<TValueStatusCheckType, 8>;
class TValueStatusChecksIndexer : public Utils::TEnumItemSetIndexer<TValueStatusCheckTypes> {
    RTL_CLASS(TValueStatusChecksIndexer, Utils::TEnumItemSetIndexer<TValueStatusCheckTypes>)
public:
    TValueStatusChecksIndexer();
};
// The statuses a variable accepts: always sOk; "empty" adds sNoValue,
// "dataloss" sStringConversionDataLoss, "error" the five error statuses.
Utils::TProviderResults AllowedStatussesOf(TValueStatusCheckTypes DisabledChecks) noexcept;

// Not counted: the owner decides the loader's lifetime.
class TProcessBlockXMLLoader : public Rtl::TNoRefCountObject, public IProcessBlockControl {
    RTL_CLASS(TProcessBlockXMLLoader, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, IProcessBlockControl)
public:
    // The two state controls are the main form's and outlive the loader.
    TProcessBlockXMLLoader(IProcessingStateControl* ProcessingStateControl, ITaskSelectionControl* TaskSelectionControl,
                           IPtr<ILibraryServices> LibraryServices,
                           IdentReg::TStructuredTypeIdentifierRegistration* StructuredTypeIdentifierRegistration,
                           IPtr<IScriptObjectManager> ScriptObjectManager);
    ~TProcessBlockXMLLoader() override;

    void AddProcessItemXMLLoader(std::unique_ptr<TAbstractProcessItemXMLLoader> Loader);
    // Registers the core command loaders, in their fixed order.
    void Init();
    int32_t LoaderCount() const noexcept { return static_cast<int32_t>(FProcessItemXMLLoaders.size()); }

    // Declare a root's content between the two states, then the rest of the grammar.
    void InitializeProgramStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::PXMLState StartState,
                                 Xml::PXMLState EndState);
    void InitializeLibraryStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::PXMLState StartState,
                                 Xml::PXMLState EndState);

    void StartProgram(std::unique_ptr<TIdentifierRegister> IdentifierRegister, IPtr<TProgramBlock> ProgramBlock,
                      IReportTargetRegister* ReportTargetRegister);
    void EndProgram();
    void StartLibrary(std::unique_ptr<TIdentifierRegister> IdentifierRegister, IPtr<TLibraryBlock> LibraryBlock,
                      IReportTargetRegister* ReportTargetRegister);
    void EndLibrary();

    // Scope is under the current scope; the loader owns it from now on.
    void EnterScope(std::unique_ptr<TScope> Scope);
    void LeaveScope(bool SkipFinalize);
    // Makes the parent current and hands the current scope over, neither
    // finalized nor freed (a routine header's scope waits for its body).
    std::unique_ptr<TScope> DetachScope();
    // Drops what a load left behind: the loaders' per-file state and every
    // scope opened since the load began, unfinalized.
    void ResetToInitialState();

    TScope* Scope() const noexcept { return FScope; }
    bool OptimizeExpressions() const noexcept { return FOptimizeExpressions; }
    void SetOptimizeExpressions(bool Value) noexcept { FOptimizeExpressions = Value; }
    TValueStatusChecksIndexer& ValueStatusChecksIndexer() noexcept { return FValueStatusChecksIndexer; }
    IProcessingStateControl* ProcessingStateControl() const noexcept { return FProcessingStateControl; }
    ITaskSelectionControl* TaskSelectionControl() const noexcept { return FTaskSelectionControl; }
    ILibraryServices* LibraryServices() const noexcept { return FLibraryServices.get(); }
    const IPtr<IScriptObjectManager>& ScriptObjectManager() const noexcept { return FScriptObjectManager; }
    // The block being loaded; nil outside a load.
    IObjectLifetimeManager* ObjectLifetimeManager() const noexcept { return FObjectLifetimeManager; }
    const Xml::TSubStateRecord& ProcessingSubState() const noexcept { return FProcessingSubState; }
    const Xml::TSubStateRecord& ProceduresSubstate() const noexcept { return FProceduresSubstate; }

    // The declaration handlers register their events here before the
    // grammar is declared; the grammar's attribute handles are theirs to read.
    void SetDeclarationEvents(TDeclarationElement Element, Xml::TElementEvent Start, Xml::TElementEvent End)
    {
        FGrammar.SetDeclarationEvents(Element, Start, End);
    }
    const TGrammarAttributes& GrammarAttributes() const noexcept { return FGrammar.Attributes(); }

    // IProcessBlockControl
    TIdentifierRegister* GetIdentifierRegister() override;
    void LeavePrivateItemsScope(bool SkipFinalize) override;
    TPrivateItemsScope* EnterPrivateItemsScope(TScopePrivateItems ScopePrivateItems) override;
    void AddProcessItem(const IPtr<IProcessItem>& ProcessItem, PScriptStackInfoRecord ScriptStackInfo) override;
    PPResultCache GetLocal(const UnicodeString& QualifiedIdentifier) override;
    CodeEval::TCodeParser* GetCodeParser() override;
    IPtr<IProcessItem> GetStatement(const UnicodeString& Code) override;
    int32_t GetReportTargetIndex(const UnicodeString& Identifier) override;
    IPtr<Utils::IMultiTargetReporter> GetReporter(TReportServices RequestedServices) override;
    TPrivateItemsScope* EnterTempVariablesScope() override;
    PPResultCache GetTemporaryVariable() override;
    PPResultCache AddTempVariableLocal(const UnicodeString& Identifier, PRegistrationBaseRecord TypeID) override;
    PPResultCache AddTaskTempVariableLocal(uint8_t ScopeKind, const UnicodeString& Identifier,
                                           PRegistrationBaseRecord TypeID) override;
    void LeaveTempVariablesScope() override;
    PPTaskClassRecord GetTaskReference(const UnicodeString& Identifier) override;
    PTaskCategoryRecord GetTaskCategory(const UnicodeString& Name) override;
    ITaskManager* GetTaskManager() override;
    ProcessItems::TTask* GetCurrentTask(uint8_t AllowedTaskParts) override;
    bool CheckTaskPhase(uint8_t AllowedTaskParts) override;
    IPtr<IValueProvider> GetValueProvider(const UnicodeString& Code, TBoxedValueKind ExpectedKind) override;
    IPtr<ICodeElementServices> GetEvaluatedCode(const UnicodeString& Code, CodeEval::TGrammarKind GrammarKind,
                                                CodeEval::TElementService RequestedService) override;
    IPtr<ICodeElementServices> GetLocalProvider(const UnicodeString& QualifiedIdentifier) override;
    IProcessFlowControl* GetProcessFlowControl() override;
    PPResultCache GetResultRC(PRegistrationBaseRecord& VT) override;
    IdentReg::TStructuredTypeIdentifierRegistration* GetSTR() override { return FStructuredTypeIdentifierRegistration; }
    TBoxedValueKind GetVType(PRegistrationBaseRecord TypeID) override;
    void LeaveProcessItemTargetScope() override;
    TProcessItemTargetScope* EnterProcessItemTargetScope(IProcessItemList* ProcessItemTarget) override;
    void EnterBackupScope(const std::function<std::unique_ptr<TBackupScope>(TScope* Parent)>& MakeScope) override;
    void LeaveBackupScope(const std::function<void(TBackupScope& Scope)>& Restore) override;
    void AddToRelease(Utils::IReleaseReferences* Item) override;
    TFileSelectionManager* GetFileSelectionManager() override;

private:
    enum class TRootKind : uint8_t { rkProgram, rkLibrary };
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::PXMLState StartState, Xml::PXMLState EndState,
                          TRootKind RootKind);
    void StartRoot(std::unique_ptr<TScope> Root, IObjectLifetimeManager* ObjectLifetimeManager,
                   IReportTargetRegister* ReportTargetRegister);
    void EndRoot();
    TScope& Current() const;
    template <class S>
    S& CurrentAs() const;
    class TTaskProcessBlockScope* TaskScope() const;

    std::vector<std::unique_ptr<TAbstractProcessItemXMLLoader>> FProcessItemXMLLoaders;
    IPtr<IScriptObjectManager> FScriptObjectManager;
    IObjectLifetimeManager* FObjectLifetimeManager = nullptr;   // the block's, during a load
    TFileSelectionManager* FFileSelectionManager = nullptr;     // the block's, once asked for
    TScope* FScope = nullptr;                                   // owned from FInitialScope (excluded) up
    TScope* FInitialScope = nullptr;
    Xml::TSubStateRecord FProcessingSubState;
    Xml::TSubStateRecord FProceduresSubstate;
    TProcessBlockGrammar FGrammar{*this};
    IProcessingStateControl* FProcessingStateControl;
    ITaskSelectionControl* FTaskSelectionControl;
    IPtr<ILibraryServices> FLibraryServices;
    bool FOptimizeExpressions = false;
    IdentReg::TStructuredTypeIdentifierRegistration* FStructuredTypeIdentifierRegistration;
    IReportTargetRegister* FReportTargetRegister = nullptr;   // between Start and End only
    TValueStatusChecksIndexer FValueStatusChecksIndexer;
};

}  // namespace Quorl::Loaders
