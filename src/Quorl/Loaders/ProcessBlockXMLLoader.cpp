// The process-block loader: its ordered table of core loaders, the grammar
// of a file's root, the scope chain of a load and the services that every
// command loader reaches through IProcessBlockControl.
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"

#include "Quorl/FileSelectionManager.h"

#include "IdentReg/IdentifierRegister.h"
#include "Quorl/Exceptions.h"
#include "Quorl/FileSelectionManager.h"
#include "Quorl/Loaders/ChooseCaseLoaders.h"
#include "Quorl/Loaders/CoreLoadersCnst.h"
#include "Quorl/Loaders/DataObjectLoaders.h"
#include "Quorl/Loaders/DeclarationLoaders.h"
#include "Quorl/Loaders/ExceptionBlockLoaders.h"
#include "Quorl/Loaders/FlowControlLoaders.h"
#include "Quorl/Loaders/LoopLoaders.h"
#include "Quorl/Loaders/PauseLoaders.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/Loaders/SuspendLoader.h"
#include "Quorl/Loaders/TaskExecutionLoaders.h"
#include "Quorl/Loaders/TaskInteractionLoaders.h"
#include "Quorl/ProcessItems/ExecuteTasksProcessItem.h"
#include "Quorl/LocalsManager.h"
#include "Quorl/TaskRegister.h"
#include "Rtl/Format.h"
#include "Utils/AttributeObserver.h"

namespace Quorl::Loaders {

using Xml::PXMLState;
using Xml::TElementContext;
using Xml::TXMLStateHandler;

namespace {

// The order is that of TValueStatusCheckType, since a name's index stands for the enum value:
// u"ckdataloss" at index 1 is TValueStatusCheckType::ckdataloss. A new check needs its entry at
// the same place in both lists.
constexpr std::u16string_view ValueStatusCheckNames[] = {u"ckempty", u"ckdataloss", u"ckerror"};
constexpr Utils::TTypeInfo ValueStatusCheckType = Utils::EnumTypeInfo(u"TValueStatusCheckType", ValueStatusCheckNames);

// The core command loaders in the order they are registered; the families
// that follow add their rows at their places.
using TLoaderFactory = std::unique_ptr<TAbstractProcessItemXMLLoader> (*)(TProcessBlockXMLLoader& Owner);
// Factory for loaders that take nothing at construction; what they need of the owner reaches them
// later through SetProcessBlockControl.
template <class L>
std::unique_ptr<TAbstractProcessItemXMLLoader> Plain(TProcessBlockXMLLoader&)
{
    return std::make_unique<L>();
}
// Factory for loaders that work on the processing state. They get the control as it is when Init
// runs, which is the pointer given to the owner's constructor.
template <class L>
std::unique_ptr<TAbstractProcessItemXMLLoader> WithStateControl(TProcessBlockXMLLoader& Owner)
{
    return std::make_unique<L>(Owner.ProcessingStateControl());
}
std::unique_ptr<TAbstractProcessItemXMLLoader> VariableStatement(TProcessBlockXMLLoader& Owner)
{
    return std::make_unique<TVariableStatementProcessItemXMLLoader>(Owner, Owner.ValueStatusChecksIndexer());
}
// The table order is also the order in which InitializeStates and ResetToInitialState later visit
// the loaders. Entries without captures convert to plain function pointers, so the table stays
// constexpr.
constexpr TLoaderFactory CoreLoaders[] = {
    // The declaration handlers register their events first: the grammar needs them.
    [](TProcessBlockXMLLoader& Owner) -> std::unique_ptr<TAbstractProcessItemXMLLoader> {
        return std::make_unique<TDeclarationXMLLoader>(Owner);
    },
    &VariableStatement,
    &Plain<TExecuteStatementProcessItemXMLLoader>,
    &Plain<TForLoopProcessItemXMLLoader>,
    &Plain<TStringLoopProcessItemXMLLoader>,
    &Plain<TWhileLoopProcessItemXMLLoader>,
    &Plain<TRepeatProcessItemXMLLoader>,
    &Plain<TConditionalBlockProcessItemXMLLoader>,
    &Plain<TChooseProcessItemXMLLoader>,
    &Plain<TCaseProcessItemXMLLoader>,
    &Plain<TTryFinallyProcessItemXMLLoader>,
    &Plain<TTryExceptProcessItemXMLLoader>,
    &Plain<TRaiseProcessItemXMLLoader>,
    &Plain<TBreakpointProcessItemXMLLoader>,
    &Plain<TBreakProcessItemXMLLoader>,
    &Plain<TContinueProcessItemXMLLoader>,
    &Plain<TExitProcessItemXMLLoader>,
    &WithStateControl<TExitOnAbortRequestProcessItemXMLLoader>,
    [](TProcessBlockXMLLoader& O) -> std::unique_ptr<TAbstractProcessItemXMLLoader> {
        // This loader needs the task selection control as well, so neither factory template fits.
        return std::make_unique<TExecuteTaskProcessItemXMLLoader>(O.ProcessingStateControl(), O.TaskSelectionControl());
    },
    &Plain<TTaskInteractionsProcessItemXMLLoader>,
    &WithStateControl<TPauseXMLLoader>,
    &WithStateControl<TSuspendXMLLoader>,
    &Plain<TFreeProcessItemXMLLoader>,
    &Plain<TObjectUseProcessItemXMLLoader>,
    &Plain<TCreateDirectoryChangeObjectXMLLoader>,
    &Plain<TDataObjectProcessItemXMLLoader>,
};

// Being noreturn, it lets Current and CurrentAs dereference right after their null test.
[[noreturn]] void InvalidOperation() { Rtl::Raise<EQuorlLoaderEngine>(SInvalidOperation); }

// Tells the attribute observer of a variable an element declares.
void NoteNewVariable(const UnicodeString& Identifier, PRegistrationBaseRecord TypeID)
{
    // The type name is worked out only when an observer is present. A null TypeID means an untyped
    // variable and is reported as Variant.
    if (Utils::AttributeObserver())
        Utils::NoteAttributeUse(Identifier, Utils::TAttributeUse::auNewVariable, Utils::bxNoValue,
                                TypeID ? UnicodeStringView(TypeID->Identifier()) : UnicodeStringView(u"Variant"));
}

}  // namespace

TValueStatusChecksIndexer::TValueStatusChecksIndexer()
    : Utils::TEnumItemSetIndexer<TValueStatusCheckTypes>(&ValueStatusCheckType, u"ck")
{
}

// Disabling a check widens the set. The empty set gives {sOk}, so every other status is refused;
// {ckempty, ckdataloss} gives three statuses, and all three checks together give eight.
Utils::TProviderResults AllowedStatussesOf(TValueStatusCheckTypes DisabledChecks) noexcept
{
    Utils::TProviderResults allowed{Utils::sOk};
    if (DisabledChecks.Contains(TValueStatusCheckType::ckempty)) allowed.Include(Utils::sNoValue);
    if (DisabledChecks.Contains(TValueStatusCheckType::ckdataloss)) allowed.Include(Utils::sStringConversionDataLoss);
    if (DisabledChecks.Contains(TValueStatusCheckType::ckerror))
        for (Utils::TProviderResult s : {Utils::eprOverFlow, Utils::eprConvertError, Utils::eInvalidParameter,
                                         Utils::eInvalidOperand, Utils::eInvalidOperation})
            allowed.Include(s);
    return allowed;
}

// The IPtr arguments are moved in and kept; the raw pointers are only borrowed. No command loader
// exists yet and no scope is open: Init or AddProcessItemXMLLoader brings the loaders,
// StartProgram or StartLibrary the root scope.
TProcessBlockXMLLoader::TProcessBlockXMLLoader(
    IProcessingStateControl* ProcessingStateControl, ITaskSelectionControl* TaskSelectionControl,
    IPtr<ILibraryServices> LibraryServices,
    IdentReg::TStructuredTypeIdentifierRegistration* StructuredTypeIdentifierRegistration,
    IPtr<IScriptObjectManager> ScriptObjectManager)
    : FScriptObjectManager(std::move(ScriptObjectManager)),
      FProcessingStateControl(ProcessingStateControl),
      FTaskSelectionControl(TaskSelectionControl),
      FLibraryServices(std::move(LibraryServices)),
      FStructuredTypeIdentifierRegistration(StructuredTypeIdentifierRegistration)
{
}

TProcessBlockXMLLoader::~TProcessBlockXMLLoader()
{
    // A load that was never reset must not leave its scopes behind.
    while (FScope && FScope != FInitialScope) {
        // The local pointer keeps the scope alive while its parent is read; it is freed at the end
        // of the round, when FScope already points to the parent. FInitialScope itself is not
        // owned and stays.
        std::unique_ptr<TScope> scope(FScope);
        FScope = FScope->Parent();
    }
}

// Loaders have to be added before InitializeProgramStates or InitializeLibraryStates. Those walk
// the list once, and a loader added later would get neither its states nor its block control.
void TProcessBlockXMLLoader::AddProcessItemXMLLoader(std::unique_ptr<TAbstractProcessItemXMLLoader> Loader)
{
    FProcessItemXMLLoaders.push_back(std::move(Loader));
}

// Each call appends the whole table again, so it belongs once per loader object, before the states
// are initialized.
void TProcessBlockXMLLoader::Init()
{
    for (TLoaderFactory make : CoreLoaders) AddProcessItemXMLLoader(make(*this));
}

// ---- grammar -------------------------------------------------------------------------

void TProcessBlockXMLLoader::InitializeProgramStates(TXMLStateHandler& XMLStateHandler, PXMLState StartState,
                                                     PXMLState EndState)
{
    InitializeStates(XMLStateHandler, StartState, EndState, TRootKind::rkProgram);
}

void TProcessBlockXMLLoader::InitializeLibraryStates(TXMLStateHandler& XMLStateHandler, PXMLState StartState,
                                                     PXMLState EndState)
{
    InitializeStates(XMLStateHandler, StartState, EndState, TRootKind::rkLibrary);
}

// Builds the whole grammar for one kind of root. Program and library differ only in the content
// between StartState and EndState; the declarations and the commands are shared. The attribute
// lists come first because the grammar's elements refer to them.
void TProcessBlockXMLLoader::InitializeStates(TXMLStateHandler& XMLStateHandler, PXMLState StartState,
                                              PXMLState EndState, TRootKind RootKind)
{
    FGrammar.DeclareAttributeLists(XMLStateHandler);
    // Both sub-state records are filled before the root is declared, as the root, the declarations
    // and the command loaders all attach to their entry and exit states.
    XMLStateHandler.CreateSubStates(FProcessingSubState);
    XMLStateHandler.CreateSubStates(FProceduresSubstate);
    if (RootKind == TRootKind::rkProgram)
        FGrammar.DeclareProgramRoot(XMLStateHandler, StartState, EndState);
    else
        FGrammar.DeclareLibraryRoot(XMLStateHandler, StartState, EndState);
    FGrammar.DeclareDeclarations(XMLStateHandler);
    // Leads from the end of one command back to where a command may start, so that any number of
    // them can follow one another in a block.
    XMLStateHandler.FreeRideTransition(FProcessingSubState.RecExit, FProcessingSubState.RecEntry);
    // Every loader hangs its elements into the same processing sub-state, which is why any command
    // can stand wherever that sub-state is used. The control is set here too, so it is in place
    // before the first element is read.
    for (auto& loader : FProcessItemXMLLoaders) {
        loader->InitializeStates(XMLStateHandler, FProcessingSubState);
        loader->SetProcessBlockControl(this);
    }
    // The same loop for declarations: after one routine or task ends, the next may begin.
    XMLStateHandler.FreeRideTransition(FProceduresSubstate.RecExit, FProceduresSubstate.RecEntry);
}

// ---- start and end of a file ---------------------------------------------------------------

void TProcessBlockXMLLoader::StartRoot(std::unique_ptr<TScope> Root, IObjectLifetimeManager* ObjectLifetimeManager,
                                       IReportTargetRegister* ReportTargetRegister)
{
    // From here to EndRoot, GetReportTargetIndex and GetReporter have a register to ask. A null
    // register is accepted and makes both raise.
    FReportTargetRegister = ReportTargetRegister;
    // Remembers where the chain stood before this load. EndRoot, ResetToInitialState and the
    // destructor free scopes down to this one and leave it alone.
    FInitialScope = FScope;
    // Ownership passes to the raw chain: from now on the scope is freed by LeaveScope,
    // ResetToInitialState or the destructor, or handed on by DetachScope.
    FScope = Root.release();
    FObjectLifetimeManager = ObjectLifetimeManager;
    // A manager cached for an earlier file belongs to that file's block, so the new block must get
    // its own on first request.
    FFileSelectionManager = nullptr;
}

void TProcessBlockXMLLoader::StartProgram(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                                          IPtr<TProgramBlock> ProgramBlock, IReportTargetRegister* ReportTargetRegister)
{
    // Read before the block is moved into the root scope. Function arguments have no fixed order
    // of evaluation, so calling get() inside the call below could find the pointer already
    // emptied.
    IObjectLifetimeManager* lifetime = ProgramBlock.get();
    StartRoot(std::make_unique<TProgramRootScope>(std::move(IdentifierRegister), FScriptObjectManager,
                                                  std::move(ProgramBlock)),
              lifetime, ReportTargetRegister);
}

void TProcessBlockXMLLoader::StartLibrary(std::unique_ptr<TIdentifierRegister> IdentifierRegister,
                                          IPtr<TLibraryBlock> LibraryBlock, IReportTargetRegister* ReportTargetRegister)
{
    // Taken before the move for the same reason as in StartProgram.
    IObjectLifetimeManager* lifetime = LibraryBlock.get();
    StartRoot(std::make_unique<TLibraryRootScope>(std::move(IdentifierRegister), FScriptObjectManager,
                                                  std::move(LibraryBlock)),
              lifetime, ReportTargetRegister);
}

// Closes a load in a fixed order: a temporary-variables scope still open, the library phase, the
// finalization of the root, then the guard's cleanup. Any of the first three may raise; the guard
// runs in either case.
void TProcessBlockXMLLoader::EndRoot()
{
    struct TForget {
        TProcessBlockXMLLoader& L;
        // Finalizing is skipped because the body has already done or tried it. The null test also
        // keeps Current from raising inside a destructor, which would end the process.
        ~TForget()
        {
            // The root scope is left even when finalizing it raised.
            if (L.FScope && L.FScope != L.FInitialScope) L.LeaveScope(true);
            L.FInitialScope = nullptr;
            L.FReportTargetRegister = nullptr;
            L.FFileSelectionManager = nullptr;
        }
    } forget{*this};
    // A temporary-variables scope that the root's last command left open ends with the block.
    if (Current().ClassType() == TPrivateItemsScope::StaticClass()) LeaveScope(false);
    // The cast yields null for a program root, so the phase moves only for libraries, and it moves
    // before the root is finalized.
    if (auto* library = dynamic_cast<TLibraryRootScope*>(FScope)) library->SetBlockFase(lbsLibraryEnded);
    // The root is finalized while it is still the current scope; leaving and freeing it is left to
    // the guard.
    Current().FinalizeScope();
}

void TProcessBlockXMLLoader::EndProgram() { EndRoot(); }
void TProcessBlockXMLLoader::EndLibrary() { EndRoot(); }

// ---- scopes ----------------------------------------------------------------------------------

TScope& TProcessBlockXMLLoader::Current() const
{
    // An empty chain means that a service was called outside a load.
    if (!FScope) InvalidOperation();
    return *FScope;
}

// Raises when the innermost scope is not an S, and also when there is no scope, since a
// dynamic_cast of null gives null. The Leave methods use it to catch an enter and a leave that do
// not pair up.
template <class S>
S& TProcessBlockXMLLoader::CurrentAs() const
{
    auto* scope = dynamic_cast<S*>(FScope);
    if (!scope) InvalidOperation();
    return *scope;
}

// Walks outwards from the current scope, so commands nested in blocks still find the task around
// them. The innermost task wins; outside a task the result is null, which callers have to expect.
TTaskProcessBlockScope* TProcessBlockXMLLoader::TaskScope() const
{
    for (TScope* scope = FScope; scope; scope = scope->Parent())
        if (auto* task = dynamic_cast<TTaskProcessBlockScope*>(scope)) return task;
    return nullptr;
}

// The scope must have been built with the current one as its parent. The old FScope is simply
// overwritten, so with another parent the chain below would be lost.
void TProcessBlockXMLLoader::EnterScope(std::unique_ptr<TScope> Scope) { FScope = Scope.release(); }

void TProcessBlockXMLLoader::LeaveScope(bool SkipFinalize)
{
    // Takes the scope back from the raw chain, so it is freed on return and also when
    // FinalizeScope raises.
    std::unique_ptr<TScope> scope(&Current());
    // The parent becomes current before finalizing. If FinalizeScope raises, the chain is already
    // consistent and a later cleanup does not meet this scope a second time.
    FScope = scope->Parent();
    if (!SkipFinalize) scope->FinalizeScope();
}

// The caller becomes the owner and must either enter the scope again or let it go. While detached
// it is out of reach for ResetToInitialState, and its parent link is only good as long as the
// parent lives.
std::unique_ptr<TScope> TProcessBlockXMLLoader::DetachScope()
{
    std::unique_ptr<TScope> scope(&Current());
    FScope = scope->Parent();
    return scope;
}

void TProcessBlockXMLLoader::ResetToInitialState()
{
    // The loaders are reset first, while the scopes their per-file state may refer to still exist.
    for (auto& loader : FProcessItemXMLLoaders) loader->ResetToInitialState();
    // Frees from the innermost scope outwards. With no earlier scope FInitialScope is null and the
    // loop runs to the end of the chain; with nothing open it does nothing, so a repeated call
    // does no harm.
    while (FScope && FScope != FInitialScope) {
        std::unique_ptr<TScope> scope(FScope);
        FScope = FScope->Parent();
    }
    FScope = FInitialScope;
    FInitialScope = nullptr;
    FObjectLifetimeManager = nullptr;
    FFileSelectionManager = nullptr;
    FReportTargetRegister = nullptr;
}

TPrivateItemsScope* TProcessBlockXMLLoader::EnterPrivateItemsScope(TScopePrivateItems ScopePrivateItems)
{
    // The new scope gets the current one as its parent. The pointer returned is for use only: the
    // chain owns the scope, and the pointer ends with the matching leave.
    auto scope = std::make_unique<TPrivateItemsScope>(FScope, ScopePrivateItems, FScriptObjectManager);
    TPrivateItemsScope* result = scope.get();
    EnterScope(std::move(scope));
    return result;
}

void TProcessBlockXMLLoader::LeavePrivateItemsScope(bool SkipFinalize)
{
    // Called only for its check: it raises before anything is released if another kind of scope is
    // innermost.
    CurrentAs<TPrivateItemsScope>();
    LeaveScope(SkipFinalize);
}

TPrivateItemsScope* TProcessBlockXMLLoader::EnterTempVariablesScope()
{
    // Asks for a private temporary-variables register and no other private item.
    return EnterPrivateItemsScope({spiTempVariablesRegister});
}

void TProcessBlockXMLLoader::LeaveTempVariablesScope() { LeavePrivateItemsScope(false); }

TProcessItemTargetScope* TProcessBlockXMLLoader::EnterProcessItemTargetScope(IProcessItemList* ProcessItemTarget)
{
    auto scope = std::make_unique<TProcessItemTargetScope>(FScope, IPtr<IProcessItemList>(ProcessItemTarget));
    TProcessItemTargetScope* result = scope.get();
    EnterScope(std::move(scope));
    return result;
}

void TProcessBlockXMLLoader::LeaveProcessItemTargetScope()
{
    // A mismatched leave raises here, before the chain changes.
    CurrentAs<TProcessItemTargetScope>();
    LeaveScope(false);
}

// MakeScope gets the current scope and must return one that has it as parent. If it raises, the
// chain is as before.
void TProcessBlockXMLLoader::EnterBackupScope(const std::function<std::unique_ptr<TBackupScope>(TScope* Parent)>& MakeScope)
{
    EnterScope(MakeScope(FScope));
}

// Restore runs while the backup scope is still current and alive, as it reads the saved values
// from it. If it raises, the scope stays in the chain until ResetToInitialState or the destructor
// frees it.
void TProcessBlockXMLLoader::LeaveBackupScope(const std::function<void(TBackupScope& Scope)>& Restore)
{
    Restore(CurrentAs<TBackupScope>());
    LeaveScope(false);
}

// ---- services ----------------------------------------------------------------------------------

TIdentifierRegister* TProcessBlockXMLLoader::GetIdentifierRegister() { return Current().IdentifierRegister(); }

// Adds the item to the list that the current scope names as target. With stack information and
// tracing on, the item is wrapped so that the record travels with it; otherwise the item goes in
// as it is, with its position if the list can hold one.
void TProcessBlockXMLLoader::AddProcessItem(const IPtr<IProcessItem>& ProcessItem, PScriptStackInfoRecord ScriptStackInfo)
{
    IProcessItemList* target = Current().ProcessItemTarget();
    if (ScriptStackInfo && ScriptStackTraceEnabled()) {
        // The wrapper takes the record over first, so that a failure below cannot lose it.
        const IPtr<IProcessItem> item(new TStackBuilderProcessItem(ProcessItem, ScriptStackInfo));
        // The nesting level is that of the scope in which the command stands, so it has to be read
        // now, during the load.
        ScriptStackInfo->RecBlockNestingLevel = Current().BlockNestingLevel();
        target->AddItem(item);
        return;
    }
    // Without a script stack the list keeps the place, for errors to tell.
    PScriptStackInfoHolder position(ScriptStackInfo);
    // Only the class TProcessItemList has the overload that takes a position, so the object behind
    // the interface is looked up. The InheritsFrom test makes the static_cast below valid; a list
    // of another class gets the item without a position.
    Rtl::TObject* list = Rtl::InterfaceToObject(target);
    if (position && list && list->InheritsFrom(TProcessItemList::StaticClass()))
        static_cast<TProcessItemList*>(list)->AddItem(ProcessItem, position.get());
    else
        target->AddItem(ProcessItem);
}

PPResultCache TProcessBlockXMLLoader::GetLocal(const UnicodeString& QualifiedIdentifier)
{
    // The use is noted before the lookup, so the observer hears of the name even when the lookup
    // raises.
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auVariable);
    return GetIdentifierRegister()->GetLocal(QualifiedIdentifier)->RecVariable;
}

CodeEval::TCodeParser* TProcessBlockXMLLoader::GetCodeParser() { return GetIdentifierRegister()->CodeParser(); }

// Works in two steps: the code is evaluated as an expression in the current identifier register,
// then the resulting element is asked for a value provider of the expected kind.
IPtr<IValueProvider> TProcessBlockXMLLoader::GetValueProvider(const UnicodeString& Code, TBoxedValueKind ExpectedKind)
{
    Utils::NoteAttributeUse(Code, Utils::TAttributeUse::auExpression, ExpectedKind);
    IPtr<ICodeElementServices> services =
        GetIdentifierRegister()->GetEvaluatedCode(Code, CodeEval::grExpression, CodeEval::esGetValue);
    // The guard is declared after services and is therefore destroyed before it, so S is still
    // valid in its destructor. It runs after the result has been built, and also when building it
    // raises.
    struct TRelease {
        ICodeElementServices* S;
        ~TRelease() { S->Release(); }
    } release{services.get()};
    return services->GetValueProvider(FOptimizeExpressions, ExpectedKind);
}

// The counterpart of GetValueProvider for code that is executed: same path, but with the statement
// grammar, and the result is a process item.
IPtr<IProcessItem> TProcessBlockXMLLoader::GetStatement(const UnicodeString& Code)
{
    Utils::NoteAttributeUse(Code, Utils::TAttributeUse::auStatement);
    IPtr<ICodeElementServices> services =
        GetIdentifierRegister()->GetEvaluatedCode(Code, CodeEval::grStatement, CodeEval::esExecute);
    struct TRelease {
        ICodeElementServices* S;
        ~TRelease() { S->Release(); }
    } release{services.get()};
    return services->GetProcessItem(FOptimizeExpressions);
}

int32_t TProcessBlockXMLLoader::GetReportTargetIndex(const UnicodeString& Identifier)
{
    Utils::NoteAttributeUse(Identifier, Utils::TAttributeUse::auReportTarget);
    // The register is missing between loads and when the load was started without one; the message
    // names the target that was asked for.
    if (!FReportTargetRegister)
        Rtl::Raise<EXmlLoader>(Rtl::Format(SReportTargetNotFoundNoTargets, {Identifier}));
    return FReportTargetRegister->GetTargetIndex(Identifier);
}

IPtr<Utils::IMultiTargetReporter> TProcessBlockXMLLoader::GetReporter(TReportServices RequestedServices)
{
    if (!FReportTargetRegister) Rtl::Raise<EXmlLoader>(SReportTargetsNotSupported);
    return FReportTargetRegister->GetReporter(RequestedServices);
}

PPResultCache TProcessBlockXMLLoader::GetTemporaryVariable()
{
    // The register is the one the current scope offers, so the enclosing Enter and Leave calls
    // decide which register hands out the variable.
    return Current().TempVariablesRegister()->GetTemporaryVariable();
}

// Takes a variable from the current scope's temporary register and publishes it under Identifier
// as a read-only local that accepts only sOk. The caller gets the variable itself and can fill it,
// while scripts see it as read-only.
PPResultCache TProcessBlockXMLLoader::AddTempVariableLocal(const UnicodeString& Identifier, PRegistrationBaseRecord TypeID)
{
    NoteNewVariable(Identifier, TypeID);
    PPResultCache variable = GetTemporaryVariable();
    GetIdentifierRegister()->AddReadOnlyLocal(Identifier, variable, TypeID, nullptr, {Utils::sOk});
    return variable;
}

PPResultCache TProcessBlockXMLLoader::AddTaskTempVariableLocal(uint8_t ScopeKind, const UnicodeString& Identifier,
                                                               PRegistrationBaseRecord TypeID)
{
    // Only scope kind 0 is served. For others the result is null and nothing is noted or
    // registered, so callers must test it.
    if (ScopeKind != 0) return nullptr;
    NoteNewVariable(Identifier, TypeID);
    TTaskProcessBlockScope* task = TaskScope();
    if (!task) Rtl::Raise<EQuorl>(SInvalidOperation);
    // Both the variable and its name go to the task's registers instead of the current scope's, so
    // they are not tied to an inner scope that is left earlier.
    PPResultCache variable = task->TempVariablesRegister()->GetTemporaryVariable();
    task->IdentifierRegister()->AddReadOnlyLocal(Identifier, variable, TypeID, nullptr, {Utils::sOk});
    return variable;
}

PPTaskClassRecord TProcessBlockXMLLoader::GetTaskReference(const UnicodeString& Identifier)
{
    Utils::NoteAttributeUse(Identifier, Utils::TAttributeUse::auTask);
    return Current().TaskRegister()->TaskReference(Identifier);
}

PTaskCategoryRecord TProcessBlockXMLLoader::GetTaskCategory(const UnicodeString& Name)
{
    Utils::NoteAttributeUse(Name, Utils::TAttributeUse::auTaskCategory);
    return Current().TaskCategoryRegister()->GetCategory(Name);
}

ITaskManager* TProcessBlockXMLLoader::GetTaskManager() { return Current().TaskManager(); }

ProcessItems::TTask* TProcessBlockXMLLoader::GetCurrentTask(uint8_t AllowedTaskParts)
{
    // Also guarantees a task scope: CheckTaskPhase raises when there is none, so the TaskScope
    // result below can be used without a test.
    CheckTaskPhase(AllowedTaskParts);
    IPtr<ITaskBlock> block = TaskScope()->TaskBlock().TaskBlock();
    auto* taskBlock = dynamic_cast<ProcessItems::TTaskBlock*>(block.get());
    // Covers a block of another class as well as a task block that has no task to give.
    if (!taskBlock || !taskBlock->Task()) InvalidOperation();
    return taskBlock->Task();
}

// Returns true or raises, so callers need not test the result. AllowedTaskParts is a set of bits:
// with tpAfterInit | tpExecute a command passes in tbsExecute, but in tbsInit it raises
// SNotInInitPart.
bool TProcessBlockXMLLoader::CheckTaskPhase(uint8_t AllowedTaskParts)
{
    TTaskProcessBlockScope* task = TaskScope();
    if (!task) Rtl::Raise<EXmlLoader>(SOnlyWithinTask);
    struct TPart {
        TTaskBlockFase Fase;
        uint8_t Bit;
        std::u16string_view Refusal;
    };
    // Pairs each phase with the bit that permits it and the message for a refusal. A phase without
    // a row falls through to the finalization case below.
    static constexpr TPart Parts[] = {
        {tbsInit, tpInit, SNotInInitPart},
        {tbsAfterInit, tpAfterInit, SNotInAfterInitPart},
        {tbsExecute, tpExecute, SNotInExecutePart},
    };
    for (const TPart& part : Parts) {
        if (task->TaskBlockFase() != part.Fase) continue;
        if (!(AllowedTaskParts & part.Bit)) Rtl::Raise<EXmlLoader>(part.Refusal);
        return true;
    }
    // The Finalization: no command on the task whose part runs stands there.
    const std::u16string_view cause = AllowedTaskParts & tpTaskAttributeForm ? SCauseFinalizationNeedsTask
                                      : (AllowedTaskParts & (tpAfterInit | tpExecute)) == 0 ? SCauseOnlyInInit
                                                                                            : SCauseNotInFinalization;
    // The cause depends on what the command would have allowed: tpTaskAttributeForm is looked at
    // first, then tpInit alone gives SCauseOnlyInInit, while tpInit | tpExecute gives
    // SCauseNotInFinalization.
    Rtl::RaiseWithCause<EXmlLoader>(UnicodeString(cause), UnicodeString(SInvalidOperation));
}

IPtr<ICodeElementServices> TProcessBlockXMLLoader::GetEvaluatedCode(const UnicodeString& Code,
                                                                    CodeEval::TGrammarKind GrammarKind,
                                                                    CodeEval::TElementService RequestedService)
{
    // Hands the element services to the caller as they are. Unlike GetValueProvider it neither
    // notes an attribute use nor calls Release on them.
    return GetIdentifierRegister()->GetEvaluatedCode(Code, GrammarKind, RequestedService);
}

IPtr<ICodeElementServices> TProcessBlockXMLLoader::GetLocalProvider(const UnicodeString& QualifiedIdentifier)
{
    Utils::NoteAttributeUse(QualifiedIdentifier, Utils::TAttributeUse::auVariable);
    return GetIdentifierRegister()->GetLocalProvider(QualifiedIdentifier);
}

IProcessFlowControl* TProcessBlockXMLLoader::GetProcessFlowControl()
{
    // The flow control is that of the list now being filled, so it changes when a process item
    // target scope is entered or left.
    return Current().ProcessItemTarget()->GetProcessFlowControl();
}

PPResultCache TProcessBlockXMLLoader::GetResultRC(PRegistrationBaseRecord& VT) { return Current().GetResultRC(VT); }

TBoxedValueKind TProcessBlockXMLLoader::GetVType(PRegistrationBaseRecord TypeID)
{
    return GetIdentifierRegister()->GetVType(TypeID);
}

void TProcessBlockXMLLoader::AddToRelease(Utils::IReleaseReferences* Item)
{
    // Without a block nothing could take charge of the item, so the call is refused.
    if (!FObjectLifetimeManager) InvalidOperation();
    FObjectLifetimeManager->AddToRelease(Item);
}

TFileSelectionManager* TProcessBlockXMLLoader::GetFileSelectionManager()
{
    // Created on first request, so a file that never asks has none; later requests in the same
    // load get the same object.
    if (!FFileSelectionManager) {
        if (!FObjectLifetimeManager) InvalidOperation();
        // The block owns it from here, also when keeping it fails.
        auto* manager = new TFileSelectionManager;
        FObjectLifetimeManager->AddObjectToRelease(manager);
        // Cached only after the block has accepted it. The pointer is borrowed, which is why
        // StartRoot, EndRoot and ResetToInitialState clear it.
        FFileSelectionManager = manager;
    }
    return FFileSelectionManager;
}

}  // namespace Quorl::Loaders
