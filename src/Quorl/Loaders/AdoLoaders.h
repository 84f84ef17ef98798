// The loader of the database commands (namespace
// "urn:schemas-qel-quorling-ado"): connection blocks, command creation and
// execution, recordset blocks with their walk, edits and field commands,
// and the elements that are grammar only. Its elements are
// declared from one ordered table. A block element keeps itself as the
// loader's current block of its kind while its children load, so that they
// default to its local; a backup scope brings the enclosing block back.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::ProcessItems {
class TConnectionOpenBlockProcessItem;
class TCommandCreateBlockProcessItem;
class TRecordsetOpenBlockProcessItem;
struct TCommandValueProviders;
struct TFieldReference;
}  // namespace Quorl::ProcessItems

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView AdoNamespace = u"urn:schemas-qel-quorling-ado";

class TAdoProcessItemsXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TAdoProcessItemsXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ConnectionOpenBlockStart(Xml::TElementContext& Context);
    void ConnectionOpenBlockEnd(Xml::TElementContext& Context);
    void CommandCreateStart(Xml::TElementContext& Context);
    void CommandCreateBlockStart(Xml::TElementContext& Context);
    void CommandCreateBlockEnd(Xml::TElementContext& Context);
    void CommandExecuteStart(Xml::TElementContext& Context);
    void ConnectionOpenStart(Xml::TElementContext& Context);
    void ConnectionGetConnectionObjectStart(Xml::TElementContext& Context);
    void ConnectionCloseStart(Xml::TElementContext& Context);
    void RecordsetOpenBlockStart(Xml::TElementContext& Context);
    void RecordsetOpenBlockEnd(Xml::TElementContext& Context);
    void RecordsetIterateStart(Xml::TElementContext& Context);
    void RecordsetIterateEnd(Xml::TElementContext& Context);
    void RecordsetAddNewStart(Xml::TElementContext& Context);
    void RecordsetUpdateStart(Xml::TElementContext& Context);
    void RecordsetDeleteStart(Xml::TElementContext& Context);
    void FieldGetValueStart(Xml::TElementContext& Context);
    void FieldSetValueStart(Xml::TElementContext& Context);
    void GrammarOnlyStart(Xml::TElementContext&) {}

    // The values shared by Command.Create and Command.CreateBlock, Connection
    // aside (it is read first, before the block's local is declared).
    template <class TAttributes>
    void ReadCommandValues(Xml::TElementContext& Context, const TAttributes& Attributes,
                           ProcessItems::TCommandValueProviders& Values);
    IPtr<IValueProvider> ConnectionOrDefault(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute);
    // Recordset, or the local of the innermost recordset block.
    IPtr<IValueProvider> RecordsetOrDefault(Xml::TElementContext& Context, Xml::PXmlAttribute Attribute);
    // The field that Index (else Name) names in the innermost recordset block.
    ProcessItems::TFieldReference FieldReference(Xml::TElementContext& Context, Xml::PXmlAttribute Index,
                                                 Xml::PXmlAttribute Name);
    // Leaves the scopes a block element entered, in reverse order.
    void LeaveBlockScopes();

    struct TConnectionOpenBlockAttributes {
        Xml::PXmlAttribute Condition, ConnectionString, Connection;
    };
    struct TCommandCreateAttributes {
        Xml::PXmlAttribute Condition, Connection, Command, CommandText, CommandType, Timeout, Name;
    };
    struct TCommandCreateBlockAttributes {
        Xml::PXmlAttribute Condition, Connection, CommandType, Timeout, Name, CommandText, Command;
    };
    struct TCommandExecuteAttributes {
        Xml::PXmlAttribute Condition, Command;
    };
    struct TConnectionOpenAttributes {
        Xml::PXmlAttribute Condition, Connection, ConnectionString;
    };
    struct TConnectionGetConnectionObjectAttributes {
        Xml::PXmlAttribute Condition, Connection, Identifier;
    };
    struct TConnectionCloseAttributes {
        Xml::PXmlAttribute Condition, Connection;
    };
    struct TConditionOnlyAttributes {
        Xml::PXmlAttribute Condition;
    };
    struct TRecordsetOpenBlockAttributes {
        Xml::PXmlAttribute Condition, Command, CursorLocation, CursorType, LockType, Options, Recordset;
    };
    struct TRecordsetAttributes {   // Recordset.Iterate, .AddNew, .Update
        Xml::PXmlAttribute Condition, Recordset;
    };
    struct TRecordsetDeleteAttributes {
        Xml::PXmlAttribute Condition, Recordset, Affect;
    };
    struct TFieldGetValueAttributes {
        Xml::PXmlAttribute Condition, Index, Name, Identifier;
    };
    struct TFieldSetValueAttributes {
        Xml::PXmlAttribute Condition, Index, Name, Value;
    };

    TConnectionOpenBlockAttributes FConnectionOpenBlockAttributes{};
    TCommandCreateAttributes FCommandCreateAttributes{};
    TCommandCreateBlockAttributes FCommandCreateBlockAttributes{};
    TCommandExecuteAttributes FCommandExecuteAttributes{};
    TConnectionOpenAttributes FConnectionOpenAttributes{};
    TConnectionGetConnectionObjectAttributes FConnectionGetConnectionObjectAttributes{};
    TConnectionCloseAttributes FConnectionCloseAttributes{};
    TConditionOnlyAttributes FParameterSetValueAttributes{};
    TConditionOnlyAttributes FParameterGetValueAttributes{};
    TConditionOnlyAttributes FCommandSetCommandTimeoutAttributes{};
    TRecordsetOpenBlockAttributes FRecordsetOpenBlockAttributes{};
    TRecordsetAttributes FRecordsetIterateAttributes{};
    TRecordsetAttributes FRecordsetAddNewAttributes{};
    TRecordsetAttributes FRecordsetUpdateAttributes{};
    TRecordsetDeleteAttributes FRecordsetDeleteAttributes{};
    TFieldGetValueAttributes FFieldGetValueAttributes{};
    TFieldSetValueAttributes FFieldSetValueAttributes{};
    TConditionOnlyAttributes FRecordsetOpenAttributes{};
    TConditionOnlyAttributes FRecordsetCloseAttributes{};
    TConditionOnlyAttributes FRecordsetMoveNextAttributes{};
    TConditionOnlyAttributes FRecordsetMovePreviousAttributes{};

    // The innermost block of each kind being loaded; empty outside one.
    ProcessItems::TConnectionOpenBlockProcessItem* FConnectionProcessItem = nullptr;
    ProcessItems::TCommandCreateBlockProcessItem* FCommandCreateBlockProcessItem = nullptr;
    ProcessItems::TRecordsetOpenBlockProcessItem* FRecordsetOpenBlockProcessItem = nullptr;
};

}  // namespace Quorl::Loaders
