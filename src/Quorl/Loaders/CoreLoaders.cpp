// The loader base's shared operations, the assignment step, the grouped
// loader and the basic initializer.
#include "Quorl/Loaders/CoreLoaders.h"

#include <utility>
#include <vector>

#include "CodeEval/RequestFailures.h"
#include "CodeEval/ValueProviderClasses.h"
#include "Quorl/Exceptions.h"
#include "Quorl/Loaders/CoreLoadersCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Rtl/Format.h"

namespace Quorl::Loaders {

using Xml::TAttributeReturnValue;
using Xml::TRaiseErrorTypes;

// A stack-info record is counted by the wrappers and lists that hold it;
// one that was never handed over goes back to the pool here.
void TScriptStackInfoRelease::operator()(PScriptStackInfoRecord Info) const noexcept
{
    // A record that was never handed over has no reference yet. Taking one and releasing it moves
    // the count from 0 to 1 and back to 0, which is what sends the record to the pool. The
    // unique_ptr does not call this for nullptr.
    RetainScriptStackInfo(Info);
    ReleaseScriptStackInfo(Info);
}

namespace {

// What Make builds from the attribute's text; Absent when the attribute is not there.
template <class R, class F>
R FromAttribute(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute, TRaiseErrorTypes RaiseErrorTypes, R Absent,
                F&& Make)
{
    // With Required, a missing attribute is reported inside AttributeValue. Any answer other than
    // arOk that returns here gives Absent, and Make is not called, so nothing is compiled or
    // declared for an attribute that is not there.
    UnicodeString text;
    if (Context.AttributeValue(Attribute, text, RaiseErrorTypes) != Xml::TAttributeReturnValue::arOk) return Absent;
    return Make(text);
}

}  // namespace

// ---- TAbstractProcessItemXMLLoader ---------------------------------------------------

void TAbstractProcessItemXMLLoader::SetProcessBlockControl(IProcessBlockControl* Value)
{
    // The control does not count references, so this pointer does not keep it alive. The control
    // has to outlive its use by the loader.
    FProcessBlockControl = IPtr<IProcessBlockControl>(Value);
}

void TAbstractProcessItemXMLLoader::AddProcessItem(Xml::TElementContext& Context, Xml::PXmlAttribute ConditionAttribute,
                                                   TBaseProcessItem* ProcessItem, PScriptStackInfoRecord ScriptStackInfo)
{
    // Takes the first reference to an item that may come straight from new. If compiling the
    // condition raises an error, the item is freed on the way out. From here on the raw pointer is
    // used only to ask for the conditional form.
    const IPtr<IProcessItem> item(ProcessItem);
    AddWithCondition(Context, ConditionAttribute, item, ProcessItem ? ProcessItem->AsConditional() : nullptr,
                     ScriptStackInfo);
}

void TAbstractProcessItemXMLLoader::AddProcessItem(Xml::TElementContext& Context, Xml::PXmlAttribute ConditionAttribute,
                                                   const IPtr<IProcessItem>& ProcessItem,
                                                   PScriptStackInfoRecord ScriptStackInfo)
{
    // Only the overload for TBaseProcessItem can ask for the conditional form. An item given as an
    // interface is therefore wrapped whenever a Condition is present, even if its class could take
    // one itself.
    AddWithCondition(Context, ConditionAttribute, ProcessItem, nullptr, ScriptStackInfo);
}

void TAbstractProcessItemXMLLoader::AddWithCondition(Xml::TElementContext& Context, Xml::PXmlAttribute ConditionAttribute,
                                                     const IPtr<IProcessItem>& ProcessItem,
                                                     TBaseConditionalProcessItem* Conditional,
                                                     PScriptStackInfoRecord ScriptStackInfo)
{
    // Takes over the record before anything can fail. The condition's text is compiled below, and
    // an error there must still give the record back to the pool.
    PScriptStackInfoHolder guard(ScriptStackInfo);
    IPtr<IValueProvider> conditionVP;
    // A loader whose command has no Condition passes nullptr as the handle. When the handle is
    // there but the attribute is not, conditionVP stays empty as well.
    if (ConditionAttribute)
        conditionVP = GetValueProviderFromAttribute(Context, ConditionAttribute, Utils::bxBoolean, Optional);
    IPtr<IProcessItem> item;
    // A conditional item is asked for its interface even without a condition, and then receives an
    // empty provider. Other items are wrapped only when there is a condition, so an unconditional
    // command gets no extra layer at run time.
    if (Conditional)
        item = Conditional->ProcessItemInt(conditionVP);
    else if (conditionVP)
        item = IPtr<IProcessItem>(new TMakeConditionalProcessItem(conditionVP, ProcessItem));
    else
        item = ProcessItem;
    // From this call on the control is responsible for the record; the guard no longer returns it.
    FProcessBlockControl->AddProcessItem(item, guard.release());
}

namespace {

// The names of the commands' places by element, for the file this thread
// loads: taken once per file and element, not per command.
struct TPlaceNamesCache {
    uint64_t Handler = 0;   // the reader's serial
    UnicodeString Filename;
    std::vector<TCommandNames> ByElement;
};

const TCommandNames& PlaceNames(Xml::TXMLStateHandler& Handler, int32_t ElementIndex)
{
    // One cache per thread, so loads on different threads need no lock.
    thread_local TPlaceNamesCache cache;
    // Both parts are compared: another reader may load a file of the same name, and one reader may
    // go on to another file. In either case the element indexes may mean other names, so all
    // entries are dropped.
    if (cache.Handler != Handler.Serial() || cache.Filename != Handler.Filename()) {
        cache.Filename = Handler.Filename();
        cache.Handler = Handler.Serial();
        cache.ByElement.clear();
    }
    // Slot 0 is for a negative index, meaning no known element, and the others move up by one.
    // Index -1 gives slot 0, index 0 gives slot 1, and index 5 gives slot 6, for which the vector
    // grows to 7 entries.
    const size_t i = ElementIndex >= 0 ? size_t(ElementIndex) + 1 : 0;
    if (i >= cache.ByElement.size()) cache.ByElement.resize(i + 1);
    TCommandNames& names = cache.ByElement[i];
    // Index 0 marks an entry that is not filled yet, so the names are taken only the first time an
    // element is met in this file.
    if (names.Index == 0)
        names = KeepCommandNames(Handler.Filename(), Handler.ElementMapper().ElementName(ElementIndex));
    // The reference points into the vector. A later call on this thread may resize or clear it, so
    // the caller must use the result at once and not keep it.
    return names;
}

}  // namespace

// The new record has no reference yet. The caller must pass it to AddProcessItem or keep it in a
// PScriptStackInfoHolder, or it will not return to the pool. It has to be taken in the start
// handler, because the location comes from where the reader stands now.
PScriptStackInfoRecord TAbstractProcessItemXMLLoader::GetStackInfo(Xml::TElementContext& Context)
{
    int32_t line = 0;
    int32_t column = 0;
    Xml::TXMLStateHandler& handler = *Context.XMLStateHandler();
    handler.GetLocation(line, column);
    return NewScriptStackInfo(PlaceNames(handler, Context.ElementIndex()), line, column);
}

IPtr<IValueProvider> TAbstractProcessItemXMLLoader::GetValueProviderFromAttribute(Xml::TElementContext& Context,
                                                                                 Xml::PXmlAttribute Attribute,
                                                                                 TBoxedValueKind ExpectedKind,
                                                                                 TRaiseErrorTypes RaiseErrorTypes)
{
    // ExpectedKind is passed to the compilation of the text, so the provider is made for the kind
    // the command needs, such as bxBoolean for a Condition.
    return FromAttribute(Context, Attribute, RaiseErrorTypes, IPtr<IValueProvider>(), [&](const UnicodeString& Text) {
        return FProcessBlockControl->GetValueProvider(Text, ExpectedKind);
    });
}

IPtr<IProcessItem> TAbstractProcessItemXMLLoader::GetStatementFromAttribute(Xml::TElementContext& Context,
                                                                           Xml::PXmlAttribute Attribute,
                                                                           TRaiseErrorTypes RaiseErrorTypes)
{
    return FromAttribute(Context, Attribute, RaiseErrorTypes, IPtr<IProcessItem>(), [&](const UnicodeString& Text) {
        return FProcessBlockControl->GetStatement(Text);
    });
}

PPResultCache TAbstractProcessItemXMLLoader::GetLocalFromAttribute(Xml::TElementContext& Context,
                                                                  Xml::PXmlAttribute Attribute,
                                                                  TRaiseErrorTypes RaiseErrorTypes)
{
    // Looks up a variable that exists already, unlike the temporary variable readers below, which
    // add one.
    return FromAttribute(Context, Attribute, RaiseErrorTypes, PPResultCache(nullptr), [&](const UnicodeString& Text) {
        return FProcessBlockControl->GetLocal(Text);
    });
}

PPResultCache TAbstractProcessItemXMLLoader::GetTempVariableFromAttribute(Xml::TElementContext& Context,
                                                                         Xml::PXmlAttribute Attribute,
                                                                         PRegistrationBaseRecord TypeID,
                                                                         TRaiseErrorTypes RaiseErrorTypes)
{
    // The variable is added to the scope that is current at this moment. A loader that wants it
    // private to its element must enter that scope first, as ExamineChildElementsStart does.
    return FromAttribute(Context, Attribute, RaiseErrorTypes, PPResultCache(nullptr), [&](const UnicodeString& Text) {
        return FProcessBlockControl->AddTempVariableLocal(Text, TypeID);
    });
}

PPResultCache TAbstractProcessItemXMLLoader::GetTempVariableFromAttributeDefault(Xml::TElementContext& Context,
                                                                                Xml::PXmlAttribute Attribute,
                                                                                PRegistrationBaseRecord TypeID,
                                                                                const UnicodeString& DefaultIdentifier)
{
    UnicodeString text;
    // FromAttribute does not fit here, because an absent attribute must still lead to a variable.
    // The default name takes the place of the text and then goes the same way.
    if (Context.AttributeValue(Attribute, text, Optional) != Xml::TAttributeReturnValue::arOk) text = DefaultIdentifier;
    return FProcessBlockControl->AddTempVariableLocal(text, TypeID);
}

int32_t TAbstractProcessItemXMLLoader::GetReportTargetFromAttribute(Xml::TElementContext& Context,
                                                                   Xml::PXmlAttribute Attribute, TReportServices,
                                                                   TRaiseErrorTypes RaiseErrorTypes)
{
    // Absent is -1 because targets are found by index, and 0 could be a real one.
    return FromAttribute(Context, Attribute, RaiseErrorTypes, int32_t(-1), [&](const UnicodeString& Text) {
        return FProcessBlockControl->GetReportTargetIndex(Text);
    });
}

IPtr<IValueProvider> TAbstractProcessItemXMLLoader::ConstExpression(Xml::TElementContext& Context,
                                                                   Xml::PXmlAttribute Attribute,
                                                                   TRaiseErrorTypes RaiseErrorTypes, UnicodeString& Text,
                                                                   TAttributeReturnValue& Answer)
{
    // Answer and Text are handed out so that the callers can return the one and name the other in
    // their messages. An empty result means only that Answer is not arOk, since an expression that
    // is not constant raises an error.
    Answer = Context.AttributeValue(Attribute, Text, RaiseErrorTypes);
    if (Answer != Xml::TAttributeReturnValue::arOk) return nullptr;
    // The text is compiled as a Unicode string for both overloads, also for the one that then
    // reads a Boolean from the provider.
    IPtr<IValueProvider> provider = FProcessBlockControl->GetValueProvider(Text, Utils::bxUnicodeString);
    if (!provider || !provider->IsConstant())
        Rtl::Raise<EXmlLoader>(Rtl::Format(SExpressionNotConstant, {Text}));
    return provider;
}

TAttributeReturnValue TAbstractProcessItemXMLLoader::GetConstExpressionValueFromAttribute(Xml::TElementContext& Context,
                                                                                         Xml::PXmlAttribute Attribute,
                                                                                         UnicodeString& Value,
                                                                                         TRaiseErrorTypes RaiseErrorTypes)
{
    // Cleared first, so an absent attribute leaves an empty string. The Boolean overload differs:
    // there the caller's value stays as its default.
    Value.clear();
    UnicodeString text;
    TAttributeReturnValue answer;
    const IPtr<IValueProvider> provider = ConstExpression(Context, Attribute, RaiseErrorTypes, text, answer);
    // Being constant is not enough, as reading the value may still fail. Whatever was written to
    // Value by then is cleared before the error is raised.
    if (provider && provider->GetValue(Value) != Utils::sOk) {
        Value.clear();
        Rtl::Raise<EXmlLoader>(Rtl::Format(SExpressionNotConstant, {text}));
    }
    return answer;
}

TAttributeReturnValue TAbstractProcessItemXMLLoader::GetConstExpressionValueFromAttribute(Xml::TElementContext& Context,
                                                                                         Xml::PXmlAttribute Attribute,
                                                                                         bool& Value,
                                                                                         TRaiseErrorTypes RaiseErrorTypes)
{
    UnicodeString text;
    TAttributeReturnValue answer;
    const IPtr<IValueProvider> provider = ConstExpression(Context, Attribute, RaiseErrorTypes, text, answer);
    if (provider) {
        // Read into a local first, so the caller's Value changes only after a successful read. A
        // failure keeps its status as the cause of the error raised.
        bool value = false;
        if (const Utils::TProviderResult status = provider->GetValue(value); status != Utils::sOk)
            Rtl::RaiseWithCause<EXmlLoader>(CodeEval::RequestFailureCause(*provider, status, Utils::bxBoolean),
                                            Rtl::Format(SExpressionNotConstant, {text}));
        Value = value;
    }
    return answer;
}

PRegistrationBaseRecord TAbstractProcessItemXMLLoader::GetDataTypeInfoFromAttribute(Xml::TElementContext& Context,
                                                                                   Xml::PXmlAttribute Attribute,
                                                                                   TRaiseErrorTypes RaiseErrorTypes)
{
    // The register is fetched only when the attribute is there, and the type name is looked up in
    // the register the control gives at that moment.
    const auto typeInfo = [&](const UnicodeString& Text) {
        return FProcessBlockControl->GetIdentifierRegister()->GetDataTypeInfo(Text);
    };
    return FromAttribute(Context, Attribute, RaiseErrorTypes, PRegistrationBaseRecord(nullptr), typeInfo);
}

// ---- AssignmentStep -------------------------------------------------------------------

namespace {

using TAssignment = CodeEval::TVariableAssignmentProcessItemObject;
using TNewAssignment = Utils::IProcessItem* (*)(PPResultCache Variable, const IPtr<IValueProvider>& Value,
                                                Utils::TProviderResults AllowedStatusses, const CodeEval::TPlaceType& Type);

// Turns each step class into a function of one common signature, so the table below can hold plain
// pointers. The object returned has no reference yet; AssignmentStep takes the first.
template <class TStep>
Utils::IProcessItem* NewAssignment(PPResultCache Variable, const IPtr<IValueProvider>& Value,
                                   Utils::TProviderResults AllowedStatusses, const CodeEval::TPlaceType& Type)
{
    return new TStep(Variable, Value, AllowedStatusses, Type);
}

// The step of each kind with one of its own (a class-typed one takes
// objects only); any other kind (variant) takes TVarTypeAssignment.
constexpr std::pair<TBoxedValueKind, TNewAssignment> AssignmentSteps[] = {
    {Utils::bxBoolean, NewAssignment<TAssignment::TBooleanAssignment>},
    {Utils::bxUInt32, NewAssignment<TAssignment::TUInt32Assignment>},
    {Utils::bxUInt64, NewAssignment<TAssignment::TUInt64Assignment>},
    {Utils::bxInt32, NewAssignment<TAssignment::TInt32Assignment>},
    {Utils::bxInt64, NewAssignment<TAssignment::TInt64Assignment>},
    {Utils::bxCurrency, NewAssignment<TAssignment::TCurrencyAssignment>},
    {Utils::bxExtended, NewAssignment<TAssignment::TExtendedAssignment>},
    {Utils::bxAnsiChar, NewAssignment<TAssignment::TAnsiCharAssignment>},
    {Utils::bxWideChar, NewAssignment<TAssignment::TWideCharAssignment>},
    {Utils::bxAnsiString, NewAssignment<TAssignment::TAnsiStringAssignment>},
    {Utils::bxUnicodeString, NewAssignment<TAssignment::TUnicodeStringAssignment>},
    {Utils::bxObject, NewAssignment<TAssignment::TObjectAssignment>},
    {CodeEval::VTypeClassTyped, NewAssignment<TAssignment::TObjectAssignment>},
    {Utils::bxInterface, NewAssignment<TAssignment::TInterfaceAssignment>},
};

}  // namespace

IPtr<IProcessItem> AssignmentStep(const CodeEval::TPlaceType& Type, PPResultCache Variable, const IPtr<IValueProvider>& Value,
                                  Utils::TProviderResults AllowedStatusses)
{
    // Starts with the variant step and replaces it when the table has a row for the kind. For
    // bxInt32 the result is TInt32Assignment; a kind without a row keeps TVarTypeAssignment. The
    // loop does not stop at a match, so if two rows had the same kind, the later one would win.
    TNewAssignment make = NewAssignment<TAssignment::TVarTypeAssignment>;
    for (const auto& [kind, newAssignment] : AssignmentSteps)
        if (kind == Type.Kind) make = newAssignment;
    return IPtr<IProcessItem>(make(Variable, Value, AllowedStatusses, Type));
}

// ---- TGroupedProcessItemXMLLoader ----------------------------------------------------

void TGroupedProcessItemXMLLoader::AddProcessItemXMLLoader(std::unique_ptr<TAbstractProcessItemXMLLoader> Loader)
{
    // The group owns its loaders. SetProcessBlockControl reaches only those already added, so a
    // loader added afterwards has no control until it is set again.
    FXMLLoaders.push_back(std::move(Loader));
}

void TGroupedProcessItemXMLLoader::SetProcessBlockControl(IProcessBlockControl* Value)
{
    // The base call keeps the control for the group itself, which a derived Init may need; the
    // loop then hands the same one to each sub-loader.
    TAbstractProcessItemXMLLoader::SetProcessBlockControl(Value);
    for (auto& loader : FXMLLoaders) loader->SetProcessBlockControl(Value);
}

void TGroupedProcessItemXMLLoader::ResetToInitialState()
{
    for (auto& loader : FXMLLoaders) loader->ResetToInitialState();
}

void TGroupedProcessItemXMLLoader::InitializeStates(Xml::TXMLStateHandler& XMLStateHandler,
                                                    Xml::TSubStateRecord& ProcessingSubState)
{
    // Init must run before the loop, because it is what adds the sub-loaders; otherwise there
    // would be nothing to declare.
    Init();
    // Every sub-loader gets the same sub-state, so their commands stand side by side as
    // alternatives at one place in the file.
    for (auto& loader : FXMLLoaders) loader->InitializeStates(XMLStateHandler, ProcessingSubState);
}

// ---- TBasicProcessBlockInitializer --------------------------------------------------------

void TBasicProcessBlockInitializer::InitProcessBlockXMLLoader(TProcessBlockXMLLoader& Loader) { Loader.Init(); }

}  // namespace Quorl::Loaders
