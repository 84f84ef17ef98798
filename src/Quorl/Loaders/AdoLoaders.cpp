// The database command loader: its element table, the block elements with
// their scopes, and the start handlers that compile each element's
// attributes into its process item.
#include "Quorl/Loaders/AdoLoaders.h"

#include <vector>

#include "CodeEval/ConstValueProviders.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Exceptions.h"
#include "Quorl/ExceptionsCnst.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/AdoProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using namespace Quorl::ProcessItems;
using Utils::bxInt32;
using Utils::bxInterface;
using Utils::bxUInt64;
using Utils::bxUnicodeString;

namespace {

using TTypeGetter = IdentReg::TStructuredTypeIdentifierRegistration::DT (IdentReg::TStructuredTypeIdentifierRegistration::*)(
    IdentReg::PInterfaceTypeInfo);

// A block's local: a read-only local of the element's script type named by
// Attribute, or an unnamed temporary variable without it.
PPResultCache DeclareBlockLocal(IProcessBlockControl& Control, TElementContext& Context, PXmlAttribute Attribute,
                                TTypeGetter Getter, IdentReg::PInterfaceTypeInfo TypeInfo)
{
    UnicodeString name;
    if (Context.AttributeValue(Attribute, name, Optional) != TAttributeReturnValue::arOk) return Control.GetTemporaryVariable();
    IdentReg::TStructuredTypeIdentifierRegistration& types = *Control.GetSTR();
    return Control.AddTempVariableLocal(name, static_cast<PRegistrationBaseRecord>((types.*Getter)(TypeInfo)));
}

IPtr<IValueProvider> LocalProvider(PPResultCache Local)
{
    return IPtr<IValueProvider>(new CodeEval::TLocalValueProvider(Local, bxInterface));
}

[[noreturn]] void RaiseLoaderAcquiring(const Rtl::TObject& Loader, std::u16string_view Name)
{
    Rtl::Raise<EXmlLoader>(Rtl::Format(SErrorAcquiring, {Loader.ClassName(), Name}));
}

}  // namespace

void TAdoProcessItemsXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TAdoProcessItemsXMLLoader;
    struct TElementRow {
        UnicodeStringView Name;
        std::vector<std::pair<PXmlAttribute*, UnicodeStringView>> Attributes;   // Condition first
        TElementEvent Start, End;   // a block has an End
    };
    auto& openBlock = FConnectionOpenBlockAttributes;
    auto& create = FCommandCreateAttributes;
    auto& open = FConnectionOpenAttributes;
    auto& getObject = FConnectionGetConnectionObjectAttributes;
    auto& createBlock = FCommandCreateBlockAttributes;
    auto& close = FConnectionCloseAttributes;
    auto& execute = FCommandExecuteAttributes;
    const auto start = [this]<void (L::*Handler)(TElementContext&)>() { return TElementEvent::Of<Handler>(this); };
    // The family's elements in declaration order. The recordset and field
    // elements take their rows where the comments stand.
    const TElementRow rows[] = {
        {u"Connection.OpenBlock",
         {{&openBlock.Condition, u"Condition"}, {&openBlock.ConnectionString, u"ConnectionString"},
          {&openBlock.Connection, u"Connection"}},
         start.operator()<&L::ConnectionOpenBlockStart>(), start.operator()<&L::ConnectionOpenBlockEnd>()},
        {u"Command.Create",
         {{&create.Condition, u"Condition"}, {&create.Connection, u"Connection"}, {&create.Command, u"Command"},
          {&create.CommandText, u"CommandText"}, {&create.CommandType, u"CommandType"}, {&create.Timeout, u"Timeout"},
          {&create.Name, u"Name"}},
         start.operator()<&L::CommandCreateStart>(), {}},
        {u"Connection.Open",
         {{&open.Condition, u"Condition"}, {&open.Connection, u"Connection"}, {&open.ConnectionString, u"ConnectionString"}},
         start.operator()<&L::ConnectionOpenStart>(), {}},
        {u"Connection.GetConnectionObject",
         {{&getObject.Condition, u"Condition"}, {&getObject.Connection, u"Connection"}, {&getObject.Identifier, u"Identifier"}},
         start.operator()<&L::ConnectionGetConnectionObjectStart>(), {}},
        // Recordset.Open, Recordset.AddNew, Field.SetValue, Field.GetValue, Recordset.Update,
        // Recordset.Delete, Recordset.Close, Recordset.MoveNext, Recordset.MovePrevious, Recordset.OpenBlock
        {u"Command.CreateBlock",
         {{&createBlock.Condition, u"Condition"}, {&createBlock.Connection, u"Connection"},
          {&createBlock.CommandType, u"CommandType"}, {&createBlock.Timeout, u"Timeout"}, {&createBlock.Name, u"Name"},
          {&createBlock.CommandText, u"CommandText"}, {&createBlock.Command, u"Command"}},
         start.operator()<&L::CommandCreateBlockStart>(), start.operator()<&L::CommandCreateBlockEnd>()},
        // Recordset.Iterate
        {u"Connection.Close", {{&close.Condition, u"Condition"}, {&close.Connection, u"Connection"}},
         start.operator()<&L::ConnectionCloseStart>(), {}},
        {u"Parameter.SetValue", {{&FParameterSetValueAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Parameter.GetValue", {{&FParameterGetValueAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Command.Execute", {{&execute.Condition, u"Condition"}, {&execute.Command, u"Command"}},
         start.operator()<&L::CommandExecuteStart>(), {}},
        {u"Command.SetCommandTimeout", {{&FCommandSetCommandTimeoutAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
    };
    for (const TElementRow& row : rows) {
        TXmlAttributeList list;
        H.InitAttributeList(list);
        for (const auto& [field, name] : row.Attributes) *field = H.AddAttribute(list, name);
        H.FinalizeAttributeList(list);
        if (row.End) {
            PXMLState to = Sub.RecExit;
            DeclareBodyElement(H, Sub, AdoNamespace, row.Name, list, Sub.RecEntry, to, row.Start, row.End,
                               {opSingleIntermediate});
        } else {
            PXMLState in = nullptr, out = nullptr;
            DeclareCommandOf(AdoNamespace, H, Sub, row.Name, list, row.Start, {}, in, out);
        }
    }
}

void TAdoProcessItemsXMLLoader::LeaveBlockScopes()
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

void TAdoProcessItemsXMLLoader::ConnectionOpenBlockStart(TElementContext& Context)
{
    const auto& a = FConnectionOpenBlockAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    EnterBackup(FConnectionProcessItem, false);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    const PPResultCache local = DeclareBlockLocal(control, Context, a.Connection,
                                                  &IdentReg::TStructuredTypeIdentifierRegistration::GetCustomConnection,
                                                  &IdentReg::TypeInfo_Connection);
    IPtr<IValueProvider> connectionString = GetValueProviderFromAttribute(Context, a.ConnectionString, bxUnicodeString, Required);
    auto* item = new TConnectionOpenBlockProcessItem(std::move(connectionString), local, control.GetProcessFlowControl());
    IPtr<IProcessItem> keep(item);
    FConnectionProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

void TAdoProcessItemsXMLLoader::ConnectionOpenBlockEnd(TElementContext&)
{
    LeaveBlockScopes();
    LeaveBackup(FConnectionProcessItem);
}

IPtr<IValueProvider> TAdoProcessItemsXMLLoader::ConnectionOrDefault(TElementContext& Context, PXmlAttribute Attribute)
{
    IPtr<IValueProvider> connection = GetValueProviderFromAttribute(Context, Attribute, bxInterface, Optional);
    if (!connection && FConnectionProcessItem) connection = LocalProvider(FConnectionProcessItem->ConnectionVR());
    return connection;
}

template <class TAttributes>
void TAdoProcessItemsXMLLoader::ReadCommandValues(TElementContext& Context, const TAttributes& a, TCommandValueProviders& Values)
{
    Values.CommandText = GetValueProviderFromAttribute(Context, a.CommandText, bxUnicodeString, Required);
    Values.CommandType = GetValueProviderFromAttribute(Context, a.CommandType, bxUInt64, Required);
    Values.CommandTimeout = GetValueProviderFromAttribute(Context, a.Timeout, bxInt32, Optional);
    Values.Name = GetValueProviderFromAttribute(Context, a.Name, bxUnicodeString, Optional);
}

void TAdoProcessItemsXMLLoader::CommandCreateStart(TElementContext& Context)
{
    const auto& a = FCommandCreateAttributes;
    TCommandValueProviders values;
    values.Connection = ConnectionOrDefault(Context, a.Connection);
    const PPResultCache local = GetLocalFromAttribute(Context, a.Command, Required);
    ReadCommandValues(Context, a, values);
    AddProcessItem(Context, a.Condition, new TCommandCreateProcessItem(local, std::move(values)), GetStackInfo(Context));
}

void TAdoProcessItemsXMLLoader::CommandCreateBlockStart(TElementContext& Context)
{
    const auto& a = FCommandCreateBlockAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    EnterBackup(FCommandCreateBlockProcessItem, false);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    TCommandValueProviders values;
    values.Connection = ConnectionOrDefault(Context, a.Connection);
    const PPResultCache local = DeclareBlockLocal(control, Context, a.Command,
                                                  &IdentReg::TStructuredTypeIdentifierRegistration::GetCustomCommand,
                                                  &IdentReg::TypeInfo_Command);
    ReadCommandValues(Context, a, values);
    auto* item = new TCommandCreateBlockProcessItem(local, std::move(values), control.GetProcessFlowControl());
    IPtr<IProcessItem> keep(item);
    FCommandCreateBlockProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

void TAdoProcessItemsXMLLoader::CommandCreateBlockEnd(TElementContext&)
{
    LeaveBlockScopes();
    LeaveBackup(FCommandCreateBlockProcessItem);
}

void TAdoProcessItemsXMLLoader::CommandExecuteStart(TElementContext& Context)
{
    const auto& a = FCommandExecuteAttributes;
    IPtr<IValueProvider> command = GetValueProviderFromAttribute(Context, a.Command, bxInterface, Optional);
    if (!command) {
        if (!FCommandCreateBlockProcessItem) RaiseLoaderAcquiring(*this, u"Command");
        command = LocalProvider(FCommandCreateBlockProcessItem->CommandVR());
    }
    AddProcessItem(Context, a.Condition, new TExecuteCommandProcessItem(std::move(command)), GetStackInfo(Context));
}

// The grammar-only elements read what they require, and add nothing.
void TAdoProcessItemsXMLLoader::ConnectionOpenStart(TElementContext& Context)
{
    UnicodeString literal;
    Context.AttributeValue(FConnectionOpenAttributes.Connection, literal, Required);
    GetValueProviderFromAttribute(Context, FConnectionOpenAttributes.ConnectionString, bxUnicodeString, Optional);
}

void TAdoProcessItemsXMLLoader::ConnectionGetConnectionObjectStart(TElementContext& Context)
{
    UnicodeString literal;
    Context.AttributeValue(FConnectionGetConnectionObjectAttributes.Connection, literal, Required);
    Context.AttributeValue(FConnectionGetConnectionObjectAttributes.Identifier, literal, Required);
}

void TAdoProcessItemsXMLLoader::ConnectionCloseStart(TElementContext& Context)
{
    UnicodeString literal;
    Context.AttributeValue(FConnectionCloseAttributes.Connection, literal, Required);
}

}  // namespace Quorl::Loaders
