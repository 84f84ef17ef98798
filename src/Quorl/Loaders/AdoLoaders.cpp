// The database command loader: its element table, the block elements with
// their scopes, and the start handlers that compile each element's
// attributes into its process item.
#include "Quorl/Loaders/AdoLoaders.h"

#include <vector>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/RequestFailures.h"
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
    // The attribute is read as plain text and not as an expression, since it declares a new name
    // instead of referring to an existing one. A block with Connection="db" gets a local called
    // db. Without the attribute the block still gets a result cache, so its item and the defaults
    // of its children work the same way, but scripts have no name to reach it by.
    UnicodeString name;
    if (Context.AttributeValue(Attribute, name, Optional) != TAttributeReturnValue::arOk) return Control.GetTemporaryVariable();
    IdentReg::TStructuredTypeIdentifierRegistration& types = *Control.GetSTR();
    // Getter is a pointer to member, so one helper serves the connection, command and recordset
    // types: it is called on the register's structured types with the type info that the caller
    // pairs with it. Getter and TypeInfo must belong to the same type, as nothing here compares
    // them.
    return Control.AddTempVariableLocal(name, static_cast<PRegistrationBaseRecord>((types.*Getter)(TypeInfo)));
}

// Wraps a block's local as an interface value provider. A default taken from an enclosing block
// thus has the same form as a provider compiled from an attribute, and the process items need not
// tell the two apart.
IPtr<IValueProvider> LocalProvider(PPResultCache Local)
{
    return IPtr<IValueProvider>(new CodeEval::TLocalValueProvider(Local, bxInterface));
}

// Both texts are raised by FieldReference, which fills the placeholder with the loader's class
// name: the first when no recordset block encloses the field command, the second when neither
// Index nor Name is given.
constexpr Rtl::UnicodeStringView SNoRecordsetToGetFieldFrom = u"%s: no recordset to get field from";
constexpr Rtl::UnicodeStringView SNoFieldReference = u"%s: no fieldreference";

// Name is absent and no enclosing block gives it (Block).
[[noreturn]] void RaiseLoaderAcquiring(const Rtl::TObject& Loader, std::u16string_view Name, std::u16string_view Block)
{
    // Two texts go with the exception. For Name "Command" and Block "Command.CreateBlock" the
    // detail reads "no Command attribute and no enclosing Command.CreateBlock"; the other is
    // SErrorAcquiring, filled with the loader's class name and the attribute name.
    Rtl::RaiseWithCause<EXmlLoader>(u"no " + Rtl::UnicodeString(Name) + u" attribute and no enclosing " +
                                        Rtl::UnicodeString(Block),
                                    Rtl::Format(SErrorAcquiring, {Loader.ClassName(), Name}));
}

}  // namespace

// Builds a local table with one row per element and then declares the rows in a single loop. To
// add an element, add its attribute struct, its handler and a row; a row whose attribute is
// missing leaves that handle null when the handler comes to read it.
void TAdoProcessItemsXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TAdoProcessItemsXMLLoader;
    // One element of the table. Attributes pairs the address of a handle in this loader with the
    // attribute's name, so that the loop can write the declared handle straight into the member
    // that the handlers read later.
    struct TElementRow {
        UnicodeStringView Name;
        UnicodeStringView Description;
        std::vector<std::pair<PXmlAttribute*, UnicodeStringView>> Attributes;   // Condition first
        TElementEvent Start, End;   // a block has an End
    };
    // These aliases must be references. The rows take the addresses of their fields, and with
    // copies the handles would land in locals and be lost when this method returns.
    auto& openBlock = FConnectionOpenBlockAttributes;
    auto& create = FCommandCreateAttributes;
    auto& open = FConnectionOpenAttributes;
    auto& getObject = FConnectionGetConnectionObjectAttributes;
    auto& createBlock = FCommandCreateBlockAttributes;
    auto& close = FConnectionCloseAttributes;
    auto& execute = FCommandExecuteAttributes;
    auto& addNew = FRecordsetAddNewAttributes;
    auto& setValue = FFieldSetValueAttributes;
    auto& getValue = FFieldGetValueAttributes;
    auto& update = FRecordsetUpdateAttributes;
    auto& remove = FRecordsetDeleteAttributes;
    auto& openRecordset = FRecordsetOpenBlockAttributes;
    auto& iterate = FRecordsetIterateAttributes;
    // Makes an element event for a handler of this loader. The handler is a template argument that
    // can't be deduced from a call, which is why the rows spell out start.operator()<...>(). It
    // serves for end handlers too.
    const auto start = [this]<void (L::*Handler)(TElementContext&)>() { return TElementEvent::Of<Handler>(this); };
    // The family's elements in declaration order.
    const TElementRow rows[] = {
        {u"Connection.OpenBlock",
         u"Opens a database connection for its commands, named Connection inside, and closes it at the end.",
         {{&openBlock.Condition, u"Condition"}, {&openBlock.ConnectionString, u"ConnectionString"},
          {&openBlock.Connection, u"Connection"}},
         start.operator()<&L::ConnectionOpenBlockStart>(), start.operator()<&L::ConnectionOpenBlockEnd>()},
        {u"Command.Create",
         u"Creates a command with a text to run on a connection and stores it in variable Command.",
         {{&create.Condition, u"Condition"}, {&create.Connection, u"Connection"}, {&create.Command, u"Command"},
          {&create.CommandText, u"CommandText"}, {&create.CommandType, u"CommandType"}, {&create.Timeout, u"Timeout"},
          {&create.Name, u"Name"}},
         start.operator()<&L::CommandCreateStart>(), {}},
        {u"Connection.Open",
         u"Accepted for older scripts; does nothing (Connection.OpenBlock opens connections).",
         {{&open.Condition, u"Condition"}, {&open.Connection, u"Connection"}, {&open.ConnectionString, u"ConnectionString"}},
         start.operator()<&L::ConnectionOpenStart>(), {}},
        {u"Connection.GetConnectionObject",
         u"Accepted for older scripts; does nothing.",
         {{&getObject.Condition, u"Condition"}, {&getObject.Connection, u"Connection"}, {&getObject.Identifier, u"Identifier"}},
         start.operator()<&L::ConnectionGetConnectionObjectStart>(), {}},
        {u"Recordset.Open",
         u"Accepted for older scripts; does nothing (Recordset.OpenBlock opens recordsets).", {{&FRecordsetOpenAttributes.Condition, u"Condition"}}, start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Recordset.AddNew",
         u"Adds a new record to a recordset (the enclosing Recordset.OpenBlock's without Recordset).", {{&addNew.Condition, u"Condition"}, {&addNew.Recordset, u"Recordset"}},
         start.operator()<&L::RecordsetAddNewStart>(), {}},
        {u"Field.SetValue",
         u"Sets a field of the current record, by Name or Index, of the enclosing recordset.",
         {{&setValue.Condition, u"Condition"}, {&setValue.Index, u"Index"}, {&setValue.Name, u"Name"}, {&setValue.Value, u"Value"}},
         start.operator()<&L::FieldSetValueStart>(), {}},
        {u"Field.GetValue",
         u"Stores a field of the current record, by Name or Index, in variable Identifier.",
         {{&getValue.Condition, u"Condition"}, {&getValue.Index, u"Index"}, {&getValue.Name, u"Name"},
          {&getValue.Identifier, u"Identifier"}},
         start.operator()<&L::FieldGetValueStart>(), {}},
        {u"Recordset.Update",
         u"Saves the changes to the current record of a recordset.", {{&update.Condition, u"Condition"}, {&update.Recordset, u"Recordset"}},
         start.operator()<&L::RecordsetUpdateStart>(), {}},
        {u"Recordset.Delete",
         u"Deletes the current record (or the records Affect selects) of a recordset.", {{&remove.Condition, u"Condition"}, {&remove.Recordset, u"Recordset"}, {&remove.Affect, u"Affect"}},
         start.operator()<&L::RecordsetDeleteStart>(), {}},
        {u"Recordset.Close",
         u"Accepted for older scripts; does nothing (a recordset closes at the end of its block).", {{&FRecordsetCloseAttributes.Condition, u"Condition"}}, start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Recordset.MoveNext",
         u"Accepted for older scripts; does nothing (Recordset.Iterate walks the records).", {{&FRecordsetMoveNextAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Recordset.MovePrevious",
         u"Accepted for older scripts; does nothing.", {{&FRecordsetMovePreviousAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Recordset.OpenBlock",
         u"Runs a command and opens its result as a recordset for its commands, named Recordset inside.",
         {{&openRecordset.Condition, u"Condition"}, {&openRecordset.Command, u"Command"},
          {&openRecordset.CursorLocation, u"CursorLocation"}, {&openRecordset.CursorType, u"CursorType"},
          {&openRecordset.LockType, u"LockType"}, {&openRecordset.Options, u"Options"}, {&openRecordset.Recordset, u"Recordset"}},
         start.operator()<&L::RecordsetOpenBlockStart>(), start.operator()<&L::RecordsetOpenBlockEnd>()},
        {u"Command.CreateBlock",
         u"Creates a command for its commands, named Command inside, on the enclosing or given connection.",
         {{&createBlock.Condition, u"Condition"}, {&createBlock.Connection, u"Connection"},
          {&createBlock.CommandType, u"CommandType"}, {&createBlock.Timeout, u"Timeout"}, {&createBlock.Name, u"Name"},
          {&createBlock.CommandText, u"CommandText"}, {&createBlock.Command, u"Command"}},
         start.operator()<&L::CommandCreateBlockStart>(), start.operator()<&L::CommandCreateBlockEnd>()},
        {u"Recordset.Iterate",
         u"Runs its commands once for each record of a recordset, from the first to the last.", {{&iterate.Condition, u"Condition"}, {&iterate.Recordset, u"Recordset"}},
         start.operator()<&L::RecordsetIterateStart>(), start.operator()<&L::RecordsetIterateEnd>()},
        {u"Connection.Close",
         u"Accepted for older scripts; does nothing (a connection closes at the end of its block).", {{&close.Condition, u"Condition"}, {&close.Connection, u"Connection"}},
         start.operator()<&L::ConnectionCloseStart>(), {}},
        {u"Parameter.SetValue",
         u"Accepted for older scripts; does nothing.", {{&FParameterSetValueAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Parameter.GetValue",
         u"Accepted for older scripts; does nothing.", {{&FParameterGetValueAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
        {u"Command.Execute",
         u"Runs a command (the enclosing Command.CreateBlock's without Command).", {{&execute.Condition, u"Condition"}, {&execute.Command, u"Command"}},
         start.operator()<&L::CommandExecuteStart>(), {}},
        {u"Command.SetCommandTimeout",
         u"Accepted for older scripts; does nothing.", {{&FCommandSetCommandTimeoutAttributes.Condition, u"Condition"}},
         start.operator()<&L::GrammarOnlyStart>(), {}},
    };
    // The table lives no longer than this call. What lasts is the grammar declared in the state
    // handler and the attribute handles written into the members.
    for (const TElementRow& row : rows) {
        // A fresh list for each row keeps the attributes of one element from being accepted on the
        // next.
        TXmlAttributeList list;
        H.InitAttributeList(list);
        // The handle returned for the name is stored through the pointer. For Command.Execute the
        // second pass sets FCommandExecuteAttributes.Command, which CommandExecuteStart then
        // reads. This has to happen between InitAttributeList and FinalizeAttributeList.
        for (const auto& [field, name] : row.Attributes) *field = H.AddAttribute(list, name);
        H.FinalizeAttributeList(list);
        // The end handler decides the kind of element: a row with one is declared with a body, a
        // row with {} as a simple command. A block whose End is left out of its row would enter
        // scopes at its start that nothing leaves.
        if (row.End) {
            // The body is declared with the entry and exit states of the same processing sub-state
            // that the element itself belongs to, which is how commands come to stand inside a
            // block.
            PXMLState to = Sub.RecExit;
            DeclareBodyElement(H, Sub, AdoNamespace, row.Name, row.Description, list, Sub.RecEntry, to, row.Start,
                               row.End, {opSingleIntermediate});
        } else {
            // DeclareCommandOf wants two states to work with. They are of no use here afterwards,
            // because a simple command gets no child elements declared on them.
            PXMLState in = nullptr, out = nullptr;
            DeclareCommandOf(AdoNamespace, H, Sub, row.Name, row.Description, list, row.Start, {}, in, out);
        }
    }
}

// Shared by the end handlers of the connection, command and recordset blocks, whose start handlers
// enter both scopes. Recordset.Iterate enters a target scope alone and must not call this, or it
// would also leave the private items scope of the block around it.
void TAdoProcessItemsXMLLoader::LeaveBlockScopes()
{
    // The target scope goes first because it was entered last. From here on, new process items go
    // to the list around the block again.
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

// The order matters: save the enclosing block, open the private scope, declare the local, compile
// the attributes, add the item, and last redirect the children into it. The other two blocks with
// a local follow the same plan, with differences in when they read their attributes.
void TAdoProcessItemsXMLLoader::ConnectionOpenBlockStart(TElementContext& Context)
{
    const auto& a = FConnectionOpenBlockAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    // Must come before FConnectionProcessItem is assigned below, since it is the enclosing block's
    // pointer that has to be brought back by ConnectionOpenBlockEnd.
    EnterBackup(FConnectionProcessItem, false);
    // Entered before the local is declared, so that its name and its temporary variable belong to
    // the block and go with the scope at the end element.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    const PPResultCache local = DeclareBlockLocal(control, Context, a.Connection,
                                                  &IdentReg::TStructuredTypeIdentifierRegistration::GetCustomConnection,
                                                  &IdentReg::TypeInfo_Connection);
    // Required, so a block without ConnectionString fails while loading and not when the script
    // runs. It is compiled inside the private scope, after the block's local was declared.
    IPtr<IValueProvider> connectionString = GetValueProviderFromAttribute(Context, a.ConnectionString, bxUnicodeString, Required);
    auto* item = new TConnectionOpenBlockProcessItem(std::move(connectionString), local, control.GetProcessFlowControl());
    // Holds a reference while item is still used through the raw pointer: after being handed to
    // AddProcessItem it is needed once more for its inner list.
    IPtr<IProcessItem> keep(item);
    // A plain pointer that owns nothing. It serves the children as their default connection and is
    // replaced by the saved value at the end element.
    FConnectionProcessItem = item;
    // The item has to be added before the target scope is entered. The other way round it would be
    // added to its own inner list instead of the list around the block.
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Undoes the start handler in reverse: first the two scopes, then the backup, after which the
// enclosing connection block, if there is one, is the default again.
void TAdoProcessItemsXMLLoader::ConnectionOpenBlockEnd(TElementContext&)
{
    LeaveBlockScopes();
    LeaveBackup(FConnectionProcessItem);
}

// An explicit attribute wins over the enclosing block. With neither, the result is an empty
// provider and no exception, unlike RecordsetOrDefault, so the command items receive a connection
// provider that may be empty.
IPtr<IValueProvider> TAdoProcessItemsXMLLoader::ConnectionOrDefault(TElementContext& Context, PXmlAttribute Attribute)
{
    IPtr<IValueProvider> connection = GetValueProviderFromAttribute(Context, Attribute, bxInterface, Optional);
    // The pointer is tested before use because commands may also stand outside a connection block.
    if (!connection && FConnectionProcessItem) connection = LocalProvider(FConnectionProcessItem->ConnectionVR());
    return connection;
}

// A template because the two attribute structs are separate types that share field names but not
// their order. The fields are found by name, so both structs must keep the names CommandText,
// CommandType, Timeout and Name.
template <class TAttributes>
void TAdoProcessItemsXMLLoader::ReadCommandValues(TElementContext& Context, const TAttributes& a, TCommandValueProviders& Values)
{
    // CommandText and CommandType are required and fail the load when absent. Timeout and Name are
    // optional and leave an empty provider, which the process item has to expect.
    Values.CommandText = GetValueProviderFromAttribute(Context, a.CommandText, bxUnicodeString, Required);
    Values.CommandType = GetValueProviderFromAttribute(Context, a.CommandType, bxUInt64, Required);
    Values.CommandTimeout = GetValueProviderFromAttribute(Context, a.Timeout, bxInt32, Optional);
    Values.Name = GetValueProviderFromAttribute(Context, a.Name, bxUnicodeString, Optional);
}

// The plain form stores the command in an existing variable and enters no scope. It also leaves
// FCommandCreateBlockProcessItem alone, so a later Command.Execute without Command doesn't pick up
// this command and must name the variable.
void TAdoProcessItemsXMLLoader::CommandCreateStart(TElementContext& Context)
{
    const auto& a = FCommandCreateAttributes;
    TCommandValueProviders values;
    values.Connection = ConnectionOrDefault(Context, a.Connection);
    const PPResultCache local = GetLocalFromAttribute(Context, a.Command, Required);
    ReadCommandValues(Context, a, values);
    AddProcessItem(Context, a.Condition, new TCommandCreateProcessItem(local, std::move(values)), GetStackInfo(Context));
}

// Like ConnectionOpenBlockStart, but for a command: while the children load, it is the default for
// Command.Execute and Recordset.OpenBlock.
void TAdoProcessItemsXMLLoader::CommandCreateBlockStart(TElementContext& Context)
{
    const auto& a = FCommandCreateBlockAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    // Saves the enclosing command block. For a block B inside a block A, the pointer is A here,
    // becomes B below, and is A again after B's end element, so a command that follows B in A runs
    // A's command.
    EnterBackup(FCommandCreateBlockProcessItem, false);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    TCommandValueProviders values;
    // Read before the local is declared, so the name given in Command is not yet registered when
    // Connection is compiled. The values read by ReadCommandValues come after the declaration.
    // Keep this order when moving lines here.
    values.Connection = ConnectionOrDefault(Context, a.Connection);
    const PPResultCache local = DeclareBlockLocal(control, Context, a.Command,
                                                  &IdentReg::TStructuredTypeIdentifierRegistration::GetCustomCommand,
                                                  &IdentReg::TypeInfo_Command);
    ReadCommandValues(Context, a, values);
    auto* item = new TCommandCreateBlockProcessItem(local, std::move(values), control.GetProcessFlowControl());
    IPtr<IProcessItem> keep(item);
    FCommandCreateBlockProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    // From here the child elements add their items to the inner list of this command, until
    // CommandCreateBlockEnd leaves the scope.
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// The scopes are left before the backup, mirroring the start handler, which made the backup first.
void TAdoProcessItemsXMLLoader::CommandCreateBlockEnd(TElementContext&)
{
    LeaveBlockScopes();
    LeaveBackup(FCommandCreateBlockProcessItem);
}

// Takes the command from the attribute, else from the innermost command block. Each kind of block
// has its own pointer, so a Recordset.OpenBlock standing between the two doesn't hide the command
// block.
void TAdoProcessItemsXMLLoader::CommandExecuteStart(TElementContext& Context)
{
    const auto& a = FCommandExecuteAttributes;
    IPtr<IValueProvider> command = GetValueProviderFromAttribute(Context, a.Command, bxInterface, Optional);
    if (!command) {
        // Raises while loading, before the pointer is followed. With no attribute and no block
        // there is no command that the item could run.
        if (!FCommandCreateBlockProcessItem) RaiseLoaderAcquiring(*this, u"Command", u"Command.CreateBlock");
        command = LocalProvider(FCommandCreateBlockProcessItem->CommandVR());
    }
    AddProcessItem(Context, a.Condition, new TExecuteCommandProcessItem(std::move(command)), GetStackInfo(Context));
}

// Opens a recordset block on a command. Unlike the connection block, it compiles its attributes
// before it declares its local, so the name in Recordset is not yet registered while they are
// read.
void TAdoProcessItemsXMLLoader::RecordsetOpenBlockStart(TElementContext& Context)
{
    const auto& a = FRecordsetOpenBlockAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    // Saves the enclosing recordset block, so that after a nested one the field commands refer to
    // the outer recordset again.
    EnterBackup(FRecordsetOpenBlockProcessItem, false);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    TRecordsetValueProviders values;
    values.Command = GetValueProviderFromAttribute(Context, a.Command, bxInterface, Optional);
    // The same fallback as in CommandExecuteStart. A recordset block needs a command from one of
    // the two places, as it has no text attribute of its own.
    if (!values.Command) {
        if (!FCommandCreateBlockProcessItem) RaiseLoaderAcquiring(*this, u"Command", u"Command.CreateBlock");
        values.Command = LocalProvider(FCommandCreateBlockProcessItem->CommandVR());
    }
    // These four settings are optional and compiled as expressions; an absent one stays an empty
    // provider in values. Options is requested as a signed 32-bit number, the other three as
    // unsigned 64-bit ones.
    values.CursorLocation = GetValueProviderFromAttribute(Context, a.CursorLocation, bxUInt64, Optional);
    values.CursorType = GetValueProviderFromAttribute(Context, a.CursorType, bxUInt64, Optional);
    values.LockType = GetValueProviderFromAttribute(Context, a.LockType, bxUInt64, Optional);
    values.Options = GetValueProviderFromAttribute(Context, a.Options, bxInt32, Optional);
    const PPResultCache local = DeclareBlockLocal(control, Context, a.Recordset,
                                                  &IdentReg::TStructuredTypeIdentifierRegistration::GetCustomRecordset,
                                                  &IdentReg::TypeInfo_Recordset);
    auto* item = new TRecordsetOpenBlockProcessItem(std::move(values), local, control.GetProcessFlowControl());
    IPtr<IProcessItem> keep(item);
    // Set before the children load: RecordsetOrDefault and FieldReference read this pointer, and
    // the latter also calls GetFieldRef on the block.
    FRecordsetOpenBlockProcessItem = item;
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Once the backup is left, field commands refer to the enclosing recordset block, or raise if
// there is none.
void TAdoProcessItemsXMLLoader::RecordsetOpenBlockEnd(TElementContext&)
{
    LeaveBlockScopes();
    LeaveBackup(FRecordsetOpenBlockProcessItem);
}

// Used by Iterate, AddNew, Update and Delete. It returns a provider or raises, so its callers need
// no test for an empty one.
IPtr<IValueProvider> TAdoProcessItemsXMLLoader::RecordsetOrDefault(TElementContext& Context, PXmlAttribute Attribute)
{
    IPtr<IValueProvider> recordset = GetValueProviderFromAttribute(Context, Attribute, bxInterface, Optional);
    if (recordset) return recordset;
    if (!FRecordsetOpenBlockProcessItem) RaiseLoaderAcquiring(*this, u"Recordset", u"Recordset.OpenBlock");
    return LocalProvider(FRecordsetOpenBlockProcessItem->RecordsetVR());
}

// A block without a local: it enters no private items scope and makes no backup.
// FRecordsetOpenBlockProcessItem stays as it was, so field commands inside the loop refer to the
// innermost Recordset.OpenBlock, and so do AddNew, Update and Delete without Recordset.
void TAdoProcessItemsXMLLoader::RecordsetIterateStart(TElementContext& Context)
{
    const auto& a = FRecordsetIterateAttributes;
    IProcessBlockControl& control = *FProcessBlockControl;
    auto* item = new TRecordsetIterateProcessItem(RecordsetOrDefault(Context, a.Recordset), control.GetProcessFlowControl());
    IPtr<IProcessItem> keep(item);
    AddProcessItem(Context, a.Condition, item, GetStackInfo(Context));
    // Entered after AddProcessItem, as in the other blocks, so that the loop goes into the
    // surrounding list and its commands into the loop.
    control.EnterProcessItemTargetScope(&item->InnerProcessItems());
}

// Leaves the one scope that the start handler entered, hence no LeaveBlockScopes here.
void TAdoProcessItemsXMLLoader::RecordsetIterateEnd(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

// AddNew, Update and Delete add a single item to the current target list and enter nothing, so
// their rows in the table have no end handler.
void TAdoProcessItemsXMLLoader::RecordsetAddNewStart(TElementContext& Context)
{
    const auto& a = FRecordsetAddNewAttributes;
    AddProcessItem(Context, a.Condition, new TRecordsetAddNewProcessItem(RecordsetOrDefault(Context, a.Recordset)),
                   GetStackInfo(Context));
}

void TAdoProcessItemsXMLLoader::RecordsetUpdateStart(TElementContext& Context)
{
    const auto& a = FRecordsetUpdateAttributes;
    AddProcessItem(Context, a.Condition, new TRecordsetUpdateProcessItem(RecordsetOrDefault(Context, a.Recordset)),
                   GetStackInfo(Context));
}

// As for the other edits, plus Affect, which is optional: without it the item gets an empty
// provider.
void TAdoProcessItemsXMLLoader::RecordsetDeleteStart(TElementContext& Context)
{
    const auto& a = FRecordsetDeleteAttributes;
    IPtr<IValueProvider> affect = GetValueProviderFromAttribute(Context, a.Affect, bxUInt64, Optional);
    AddProcessItem(Context, a.Condition, new TRecordsetDeleteProcessItem(RecordsetOrDefault(Context, a.Recordset), std::move(affect)),
                   GetStackInfo(Context));
}

// Resolves a field while loading, against the block's process item and not against open data.
// Field commands have no Recordset attribute, so the innermost recordset block is the one source
// of fields.
TFieldReference TAdoProcessItemsXMLLoader::FieldReference(TElementContext& Context, PXmlAttribute Index, PXmlAttribute Name)
{
    int32_t index = 0;
    UnicodeString name;
    // The result of the read tells whether Index was given, not its value, so Index="0" counts as
    // given.
    const bool byIndex = Context.AttributeValue(Index, index, Optional) == TAttributeReturnValue::arOk;
    // Index takes precedence. With Index="2" and Name="Title" the field is number 2, and Name is
    // not even read.
    const bool byName = !byIndex && Context.AttributeValue(Name, name, Optional) == TAttributeReturnValue::arOk;
    // Checked before the attributes are judged, so a field command outside a recordset block
    // reports the missing recordset even if it names no field either. It also guards the
    // dereference below.
    if (!FRecordsetOpenBlockProcessItem)
        Rtl::Raise<EXmlLoader>(Rtl::Format(SNoRecordsetToGetFieldFrom, {ClassName()}));
    if (!byIndex && !byName) Rtl::Raise<EXmlLoader>(Rtl::Format(SNoFieldReference, {ClassName()}));
    TRecordsetOpenBlockProcessItem& block = *FRecordsetOpenBlockProcessItem;
    // The overload of GetFieldRef follows the kind of key, number or text. The block travels along
    // with the reference, so the process item knows which recordset block the field belongs to.
    return {&block, byIndex ? block.GetFieldRef(index) : block.GetFieldRef(name)};
}

// Index and Name are settled before Identifier is read, so a bad field reference is reported ahead
// of a missing target variable.
void TAdoProcessItemsXMLLoader::FieldGetValueStart(TElementContext& Context)
{
    const auto& a = FFieldGetValueAttributes;
    const TFieldReference field = FieldReference(Context, a.Index, a.Name);
    const PPResultCache local = GetLocalFromAttribute(Context, a.Identifier, Required);
    AddProcessItem(Context, a.Condition, new TFieldGetValueProcessItem(field, local), GetStackInfo(Context));
}

void TAdoProcessItemsXMLLoader::FieldSetValueStart(TElementContext& Context)
{
    const auto& a = FFieldSetValueAttributes;
    const TFieldReference field = FieldReference(Context, a.Index, a.Name);
    // Requested as a variant, because the attributes say nothing of the field's data type. Value
    // is required; a command without it fails while loading.
    IPtr<IValueProvider> value = GetValueProviderFromAttribute(Context, a.Value, Utils::bxVariant, Required);
    AddProcessItem(Context, a.Condition, new TFieldSetValueProcessItem(field, std::move(value)), GetStackInfo(Context));
}

// The grammar-only elements read what they require, and add nothing.
void TAdoProcessItemsXMLLoader::ConnectionOpenStart(TElementContext& Context)
{
    // Receives the text for the call's sake and is then dropped. The read is there to make the
    // load fail when the required Connection is absent.
    UnicodeString literal;
    Context.AttributeValue(FConnectionOpenAttributes.Connection, literal, Required);
    // The provider is discarded at once. The expression is still compiled, but no item is made
    // from it.
    GetValueProviderFromAttribute(Context, FConnectionOpenAttributes.ConnectionString, bxUnicodeString, Optional);
}

void TAdoProcessItemsXMLLoader::ConnectionGetConnectionObjectStart(TElementContext& Context)
{
    // One variable takes both values in turn, as neither is used. Both attributes must be present,
    // though the element has no effect.
    UnicodeString literal;
    Context.AttributeValue(FConnectionGetConnectionObjectAttributes.Connection, literal, Required);
    Context.AttributeValue(FConnectionGetConnectionObjectAttributes.Identifier, literal, Required);
}

void TAdoProcessItemsXMLLoader::ConnectionCloseStart(TElementContext& Context)
{
    // As in ConnectionOpenStart, the read checks that Connection is present; the connection itself
    // is left to the end of its block.
    UnicodeString literal;
    Context.AttributeValue(FConnectionCloseAttributes.Connection, literal, Required);
}

}  // namespace Quorl::Loaders
