// What every command-family loader shares: the loader base with its attribute
// readers (value providers, statements, locals, temporary variables, types,
// report targets, constant expressions) and AddProcessItem, which applies the
// optional Condition and records the start tag's position; the step that
// assigns a value to a variable of any kind; the control interface through
// which a loader reaches the process-block loader that drives the file; the
// grouped loader that lets a family of loaders register as one; and the
// initializer hook that fills a process-block loader.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CodeEval/CodeParserTypes.h"
#include "CodeEval/ExpressionInterfaces.h"
#include "CodeEval/PlaceTypes.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/ProcessFlowControl.h"
#include "Quorl/BaseProcessItems.h"
#include "Quorl/Loaders/LoaderScopes.h"
#include "Quorl/ReportTargetManager.h"
#include "Quorl/ScriptStackTrace.h"
#include "Quorl/TaskManager.h"
#include "Xml/XMLStateHandler.h"

namespace CodeEval {
class TCodeParser;
}
namespace Quorl::ProcessItems {
class TTask;
}
namespace Quorl {
class TFileSelectionManager;
}

namespace Quorl::Loaders {

using CodeEval::ICodeElementServices;
using IdentReg::PRegistrationBaseRecord;
using IdentReg::TIdentifierRegister;
using Rtl::UnicodeString;
using Utils::PPResultCache;
using Utils::TBoxedValueKind;

class TProcessBlockXMLLoader;

// Bits of AllowedTaskParts.
inline constexpr uint8_t tpInit = 1;
inline constexpr uint8_t tpAfterInit = 2;
inline constexpr uint8_t tpExecute = 4;
// Ours: the command also has a form with a Task attribute, which stands in
// any part; a refusal in a Finalization says so.
inline constexpr uint8_t tpTaskAttributeForm = 8;

// How a loader reaches the process-block loader that reads the file: the
// current load-time scope, compilation of expression and statement texts,
// report targets, tasks and the release lists of the block being loaded.
// The implementation does not count references.
struct IProcessBlockControl : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{ADDB24EC-0838-46BA-9B2F-38ECA7D5E710}");

    virtual TIdentifierRegister* GetIdentifierRegister() = 0;
    virtual void LeavePrivateItemsScope(bool SkipFinalize) = 0;
    virtual TPrivateItemsScope* EnterPrivateItemsScope(TScopePrivateItems ScopePrivateItems) = 0;
    // With stack info the item is added as a stack frame.
    virtual void AddProcessItem(const IPtr<IProcessItem>& ProcessItem, PScriptStackInfoRecord ScriptStackInfo) = 0;
    virtual PPResultCache GetLocal(const UnicodeString& QualifiedIdentifier) = 0;
    virtual CodeEval::TCodeParser* GetCodeParser() = 0;
    virtual IPtr<IProcessItem> GetStatement(const UnicodeString& Code) = 0;
    virtual int32_t GetReportTargetIndex(const UnicodeString& Identifier) = 0;
    virtual IPtr<Utils::IMultiTargetReporter> GetReporter(TReportServices RequestedServices) = 0;
    virtual TPrivateItemsScope* EnterTempVariablesScope() = 0;
    virtual PPResultCache GetTemporaryVariable() = 0;
    virtual PPResultCache AddTempVariableLocal(const UnicodeString& Identifier, PRegistrationBaseRecord TypeID) = 0;
    // ScopeKind 0: the nearest enclosing task; any other kind answers nullptr.
    virtual PPResultCache AddTaskTempVariableLocal(uint8_t ScopeKind, const UnicodeString& Identifier,
                                                   PRegistrationBaseRecord TypeID) = 0;
    virtual void LeaveTempVariablesScope() = 0;
    virtual PPTaskClassRecord GetTaskReference(const UnicodeString& Identifier) = 0;
    virtual PTaskCategoryRecord GetTaskCategory(const UnicodeString& Name) = 0;
    virtual ITaskManager* GetTaskManager() = 0;
    // The task object of the enclosing task block, after CheckTaskPhase.
    virtual ProcessItems::TTask* GetCurrentTask(uint8_t AllowedTaskParts) = 0;
    virtual bool CheckTaskPhase(uint8_t AllowedTaskParts) = 0;
    virtual IPtr<IValueProvider> GetValueProvider(const UnicodeString& Code, TBoxedValueKind ExpectedKind) = 0;
    virtual IPtr<ICodeElementServices> GetEvaluatedCode(const UnicodeString& Code, CodeEval::TGrammarKind GrammarKind,
                                                        CodeEval::TElementService RequestedService) = 0;
    virtual IPtr<ICodeElementServices> GetLocalProvider(const UnicodeString& QualifiedIdentifier) = 0;
    virtual IProcessFlowControl* GetProcessFlowControl() = 0;
    virtual PPResultCache GetResultRC(PRegistrationBaseRecord& VT) = 0;
    virtual IdentReg::TStructuredTypeIdentifierRegistration* GetSTR() = 0;
    virtual TBoxedValueKind GetVType(PRegistrationBaseRecord TypeID) = 0;
    virtual void LeaveProcessItemTargetScope() = 0;
    virtual TProcessItemTargetScope* EnterProcessItemTargetScope(IProcessItemList* ProcessItemTarget) = 0;
    // A backup scope made by MakeScope under the current scope, made current.
    virtual void EnterBackupScope(const std::function<std::unique_ptr<TBackupScope>(TScope* Parent)>& MakeScope) = 0;
    // The current scope must be a backup scope: Restore puts the field back,
    // then the scope is left and finalized.
    virtual void LeaveBackupScope(const std::function<void(TBackupScope& Scope)>& Restore) = 0;
    virtual void AddToRelease(Utils::IReleaseReferences* Item) = 0;
    // The file selection manager of the block being loaded, made on first use.
    virtual TFileSelectionManager* GetFileSelectionManager() = 0;

protected:
    ~IProcessBlockControl() = default;
};

// Gives a stack-info record that was never added back to its pool: a
// loader keeps the start tag's record so until its item is added at the end tag.
struct TScriptStackInfoRelease {
    void operator()(PScriptStackInfoRecord Info) const noexcept;
};
using PScriptStackInfoHolder = std::unique_ptr<TScriptStackInfoRecord, TScriptStackInfoRelease>;

// The base of every command-family loader.
class TAbstractProcessItemXMLLoader : public Rtl::TObject {
    RTL_CLASS(TAbstractProcessItemXMLLoader, Rtl::TObject)
public:
    IProcessBlockControl* ProcessBlockControl() const noexcept { return FProcessBlockControl.get(); }
    virtual void SetProcessBlockControl(IProcessBlockControl* Value);
    // Forgets what the loader kept of the file being read.
    virtual void ResetToInitialState() {}
    // Declares the loader's elements: each command from ProcessingSubState's
    // entry to its exit, with the content of a block entering it again.
    virtual void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) {}

    // Saves Field in a backup scope while a nested element is read (cleared
    // when Clear) until LeaveBackup(Field) puts it back. Callers include the
    // scope chain (QuorlingScopes.h).
    template <class T>
    void EnterBackup(T& Field, bool Clear)
    {
        FProcessBlockControl->EnterBackupScope(
            [&Field, Clear](auto* Parent) { return std::make_unique<TBackupScope>(Parent, Field, Clear); });
    }
    template <class T>
    void LeaveBackup(T& Field)
    {
        FProcessBlockControl->LeaveBackupScope([&Field](auto& Scope) { Scope.Restore(Field); });
    }

protected:
    // Adds one command's item to the current target. Item is taken over
    // (a new item with no reference yet may be passed); a conditional item
    // takes the Condition itself, any other is wrapped. ScriptStackInfo may
    // be nullptr; it is taken over as well, also when adding fails.
    void AddProcessItem(Xml::TElementContext& Context, Xml::PXmlAttribute ConditionAttribute, TBaseProcessItem* ProcessItem,
                        PScriptStackInfoRecord ScriptStackInfo);
    void AddProcessItem(Xml::TElementContext& Context, Xml::PXmlAttribute ConditionAttribute,
                        const IPtr<IProcessItem>& ProcessItem, PScriptStackInfoRecord ScriptStackInfo);
    // The start tag's position while the script stack trace is on, else nullptr.
    PScriptStackInfoRecord GetStackInfo(Xml::TElementContext& Context);

    // Each answers nullptr (-1 for a target) when the attribute is absent.
    IPtr<IValueProvider> GetValueProviderFromAttribute(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                                       TBoxedValueKind ExpectedKind, Xml::TRaiseErrorTypes RaiseErrorTypes);
    IPtr<IProcessItem> GetStatementFromAttribute(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                                 Xml::TRaiseErrorTypes RaiseErrorTypes);
    PPResultCache GetLocalFromAttribute(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                        Xml::TRaiseErrorTypes RaiseErrorTypes);
    PPResultCache GetTempVariableFromAttribute(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                               PRegistrationBaseRecord TypeID, Xml::TRaiseErrorTypes RaiseErrorTypes);
    // Never nullptr: the attribute is optional and DefaultIdentifier stands in.
    PPResultCache GetTempVariableFromAttributeDefault(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                                      PRegistrationBaseRecord TypeID, const UnicodeString& DefaultIdentifier);
    // RequestedServices is not used: callers ask GetReporter themselves.
    int32_t GetReportTargetFromAttribute(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                         TReportServices RequestedServices, Xml::TRaiseErrorTypes RaiseErrorTypes);
    // The attribute's expression must be constant and readable with sOk.
    Xml::TAttributeReturnValue GetConstExpressionValueFromAttribute(Xml::TElementContext& Context,
                                                                    Xml::PXmlAttribute Attribute, UnicodeString& Value,
                                                                    Xml::TRaiseErrorTypes RaiseErrorTypes);
    // Value is left as it is when the attribute is absent.
    Xml::TAttributeReturnValue GetConstExpressionValueFromAttribute(Xml::TElementContext& Context,
                                                                    Xml::PXmlAttribute Attribute, bool& Value,
                                                                    Xml::TRaiseErrorTypes RaiseErrorTypes);
    PRegistrationBaseRecord GetDataTypeInfoFromAttribute(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                                         Xml::TRaiseErrorTypes RaiseErrorTypes);

    IPtr<IProcessBlockControl> FProcessBlockControl;

private:
    void AddWithCondition(Xml::TElementContext& Context, Xml::PXmlAttribute ConditionAttribute,
                          const IPtr<IProcessItem>& ProcessItem, TBaseConditionalProcessItem* Conditional,
                          PScriptStackInfoRecord ScriptStackInfo);
    IPtr<IValueProvider> ConstExpression(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute,
                                         Xml::TRaiseErrorTypes RaiseErrorTypes, UnicodeString& Text,
                                         Xml::TAttributeReturnValue& Answer);
};

// A family of loaders that registers as one: Init creates the sub-loaders,
// and the group hands each of its calls on to them in the order added.
class TGroupedProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TGroupedProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void AddProcessItemXMLLoader(std::unique_ptr<TAbstractProcessItemXMLLoader> Loader);
    int32_t Count() const noexcept { return static_cast<int32_t>(FXMLLoaders.size()); }

    void SetProcessBlockControl(IProcessBlockControl* Value) override;
    void ResetToInitialState() override;
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    virtual void Init() {}

private:
    std::vector<std::unique_ptr<TAbstractProcessItemXMLLoader>> FXMLLoaders;
};

// The step that stores Value into Variable as a place of Type takes it (a
// variant by the kind it comes with); the statuses in AllowedStatusses
// pass, any other fails the assignment.
IPtr<IProcessItem> AssignmentStep(const CodeEval::TPlaceType& Type, PPResultCache Variable, const IPtr<IValueProvider>& Value,
                                  Utils::TProviderResults AllowedStatusses);

// Fills a process-block loader with command-family loaders.
struct IProcessBlockInitializer : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{5B0E2E1D-8C7A-4F1B-9E63-2A51D0C4B7E2}");
    virtual void InitProcessBlockXMLLoader(TProcessBlockXMLLoader& Loader) = 0;

protected:
    ~IProcessBlockInitializer() = default;
};

// Registers the core command loaders; richer initializers call it first.
class TBasicProcessBlockInitializer : public Rtl::TInterfacedObject, public IProcessBlockInitializer {
    RTL_CLASS(TBasicProcessBlockInitializer, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IProcessBlockInitializer)
public:
    void InitProcessBlockXMLLoader(TProcessBlockXMLLoader& Loader) override;
};

}  // namespace Quorl::Loaders
