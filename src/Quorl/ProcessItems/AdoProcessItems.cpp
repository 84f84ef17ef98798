// Run-time work of the database commands: connections, commands, recordsets and fields.
#include "Quorl/ProcessItems/AdoProcessItems.h"

#include "Com/TypeLibs/Ado.h"
#include "Quorl/ProcessItems/ValueRequests.h"
#include "Utils/VarRecConversions.h"

namespace Quorl::ProcessItems {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::UnicodeString;

// The string is evaluated before the connection exists, so a failure there leaves the local
// untouched. Once the local holds the connection, each way out below has to call clear() itself,
// because no destructor does it here.
void TConnectionOpenBlockProcessItem::InternalExecute()
{
    UnicodeString connectionString;
    // Only a provider that is present and yields no value raises; without a provider Open gets an
    // empty string.
    if (FConnectionStringVP && FConnectionStringVP->GetValue(connectionString) != Utils::sOk)
        Rtl::Raise<EXmlProcessItem>(UnicodeString(SConnectionStringError));
    IPtr<_Connection> connection = CoConnection::Create();
    StoreInterface(FConnectionVR, IPtr<Rtl::IInterface>(connection));
    // The local is cleared on every way out; the connection object lives on
    // in this frame until Close has run.
    const auto clear = [this] { Unbind(**FConnectionVR); };
    try {
        // When Open fails there is no open connection, so the handler clears the local and does
        // not call Close.
        connection->Open(connectionString, u"", u"", 0);
    } catch (...) {
        clear();
        throw;
    }
    try {
        FInnerProcessItems->Execute();
    } catch (...) {
        // Close gets a handler of its own, so that the rethrow below still raises the children's
        // exception.
        try {
            connection->Close();
        } catch (...) {
            // The children's exception is the one that counts.
        }
        clear();
        throw;
    }
    try {
        connection->Close();
    } catch (...) {
        clear();
        throw;
    }
    clear();
}

// The command reaches Local only after its last property is set. A value that fails on the way
// leaves Local as it was, and the half-configured command is released with its IPtr.
void CreateCommandInto(const TCommandValueProviders& Values, PPResultCache Local, const Rtl::TObject& Item)
{
    IPtr<_Command> command = CoCommand::Create();
    command->Set_CommandText(AskValue<UnicodeString>(*Values.CommandText, Item, u"CommandText"));
    const uint64_t type = AskValue<uint64_t>(*Values.CommandType, Item, u"CommandType");
    if (type > UINT32_MAX) RaiseErrorAcquiring(Item, u"CommandType", CodeEval::OutOfRangeCause(type, 0, UINT32_MAX));
    // The step through uint32_t keeps the bit pattern, so 4294967295 arrives as -1, the form in
    // which ADO takes its unspecified values.
    command->Set_CommandType(static_cast<int32_t>(static_cast<uint32_t>(type)));
    if (Values.CommandTimeout) command->Set_CommandTimeout(AskValue<int32_t>(*Values.CommandTimeout, Item, u"CommandTimeout"));
    if (Values.Connection)
        command->_Set_ActiveConnection(AskInterface<_Connection>(*Values.Connection, Item, u"Connection").get());
    if (Values.Name) command->Set_Name(AskValue<UnicodeString>(*Values.Name, Item, u"Name"));
    StoreInterface(Local, IPtr<Rtl::IInterface>(command));
}

void TExecuteCommandProcessItem::InternalExecute()
{
    IPtr<_Command> command = AskInterface<_Command>(*FCommandVP, *this, u"Command");
    OleVariant recordsAffected;
    // With adExecuteNoRecords ADO builds no recordset; the count of affected rows is received and
    // dropped.
    command->Execute(recordsAffected, OleVariant::EmptyParam(), adExecuteNoRecords);
}

// ---- recordsets and fields ------------------------------------------------------------------------

namespace {

// An ADO enumeration value: a whole number in 0..4294967295, its low 32 bits.
int32_t AskEnumValue(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    const uint64_t value = AskValue<uint64_t>(Provider, Item, Name);
    // 4294967295 passes and becomes -1 below; 4294967296 raises, with the permitted range as the
    // cause.
    if (value > UINT32_MAX) RaiseErrorAcquiring(Item, Name, CodeEval::OutOfRangeCause(value, 0, UINT32_MAX));
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

// The cache must come in cleared: Empty returns before value and status are written, so whatever
// was there would stay.
void StoreFieldValue(Utils::TResultCache& Cache, const OleVariant& Value)
{
    Utils::TBoxedValue& v = Cache.RecValue;
    const OleVariant& value = Value.Deref();
    switch (value.VarType()) {
    case Com::VT_EMPTY: return;
    case Com::VT_I1:
    case Com::VT_I2:
    case Com::VT_I4: Utils::SetInt32(v, static_cast<int32_t>(value.VInteger())); break;
    case Com::VT_UI1:
    case Com::VT_UI2: Utils::SetUInt32(v, static_cast<uint32_t>(value.VUnsigned())); break;
    case Com::VT_UI4: Utils::SetUInt64(v, value.VUnsigned()); break;
    case Com::VT_I8: Utils::SetInt64(v, value.VInteger()); break;
    case Com::VT_R4:
    case Com::VT_R8:
    // A date is stored as its plain number of days since 30 December 1899, so noon on 31 December
    // 1899 gives 1.5.
    case Com::VT_DATE: Utils::SetExtended(v, value.VDouble()); break;
    case Com::VT_CY: Utils::SetCurrency(v, value.VCurrency()); break;
    case Com::VT_BSTR: Utils::SetUnicodeString(v, value.VOleStr()); break;
    case Com::VT_BOOL: Utils::SetBoolean(v, value.VBoolean()); break;
    // Null lands here as well and so counts as a value, with status sOk, unlike Empty.
    default: Utils::SetVariant(v, new Utils::TVariantWrapper(value)); break;
    }
    Cache.RecValueStatus = Utils::sOk;
}

TRecordsetOpenBlockProcessItem::TRecordsetOpenBlockProcessItem(TRecordsetValueProviders Values, PPResultCache RecordsetVR,
                                                               IProcessFlowControl* ProcessFlowControl)
    : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FValues(std::move(Values)), FRecordsetVR(RecordsetVR)
{
}

// The slot is the entry's position in the list, so the third reference gets slot 2. Equal
// references are not merged. The active slots are sized when the block opens, so a reference added
// during a run has no field until the next opening.
int32_t TRecordsetOpenBlockProcessItem::GetFieldRef(int32_t Index)
{
    const auto slot = static_cast<int32_t>(FFieldReferences.size());
    FFieldReferences.push_back({slot, TReferenceKind::fkIndex, Index, {}});
    return slot;
}

int32_t TRecordsetOpenBlockProcessItem::GetFieldRef(const UnicodeString& Name)
{
    const auto slot = static_cast<int32_t>(FFieldReferences.size());
    FFieldReferences.push_back({slot, TReferenceKind::fkName, 0, Name});
    return slot;
}

// The pointer is borrowed from the slot that owns the field, and is good only until the opening
// ends. With three slots, -1 and 3 both give nullptr.
Field* TRecordsetOpenBlockProcessItem::ActiveField(int32_t Slot) const noexcept
{
    return Slot >= 0 && static_cast<size_t>(Slot) < FActiveSlots.size() ? FActiveSlots[static_cast<size_t>(Slot)].get()
                                                                          : nullptr;
}

// FActiveSlots must already have one entry per reference. An ADO field follows its recordset's
// current record, which is why one lookup serves all the records visited.
void TRecordsetOpenBlockProcessItem::FillSlots(_Recordset& Recordset)
{
    IPtr<Fields> fields = Recordset.Get_Fields();
    // The most recently declared reference first, as the references are kept.
    for (auto it = FFieldReferences.rbegin(); it != FFieldReferences.rend(); ++it) {
        // ADO takes a number as a zero-based position and a string as a field name, so the
        // variant's type selects the kind of lookup.
        const OleVariant index = it->RecReferenceKind == TReferenceKind::fkIndex ? OleVariant(it->RecIndex) : OleVariant(it->RecName);
        FActiveSlots[static_cast<size_t>(it->RecSlotIndex)] = fields->Get_Item(index);
    }
}

// All values are asked for before the local is touched or the recordset opened, so a failing value
// leaves nothing to undo.
void TRecordsetOpenBlockProcessItem::InternalExecute()
{
    IPtr<_Recordset> recordset = CoRecordset::Create();
    IPtr<_Command> command = AskInterface<_Command>(*FValues.Command, *this, u"Command");
    int32_t cursorType = adOpenUnspecified, lockType = adLockUnspecified, options = 0;
    if (FValues.CursorType) cursorType = AskEnumValue(*FValues.CursorType, *this, u"CursorType");
    if (FValues.LockType) lockType = AskEnumValue(*FValues.LockType, *this, u"LockType");
    if (FValues.Options) options = AskValue<int32_t>(*FValues.Options, *this, u"Options");
    // ADO accepts a cursor location only while the recordset is closed, so this has to precede
    // Open.
    if (FValues.CursorLocation)
        recordset->Set_CursorLocation(AskEnumValue(*FValues.CursorLocation, *this, u"CursorLocation"));
    StoreInterface(FRecordsetVR, IPtr<Rtl::IInterface>(recordset));
    // The local is cleared on every way out.
    struct TClear {
        PPResultCache Local;
        ~TClear() { Unbind(**Local); }
    } clear{FRecordsetVR};
    // The source is a command object that carries its own connection, so the connection argument
    // is left out.
    recordset->Open(OleVariant(command.Query<Com::IDispatch>()), OleVariant::EmptyParam(), cursorType, lockType, options);

    // A pending addition or edit is dropped, then the recordset closes; a
    // recordset the command left closed has nothing to clean up.
    const auto cleanUp = [&recordset] {
        if (recordset->Get_State() != adStateOpen) return;
        // ADO raises an error for EditMode without a current record, so BOF and EOF are tested
        // first. A pending edit has to be cancelled because Close fails while one is open.
        if (!recordset->Get_BOF() && !recordset->Get_EOF() && (recordset->Get_EditMode() & (adEditInProgress | adEditAdd)) != 0)
            recordset->CancelUpdate();
        recordset->Close();
    };
    // An enclosing opening of this same block may still be running; its fields are set aside here
    // and put back on both ways out.
    TFieldSlots kept = std::move(FActiveSlots);
    try {
        FActiveSlots.assign(FFieldReferences.size(), nullptr);
        if (!FFieldReferences.empty()) FillSlots(*recordset);
        TConditionalBreakableBlockProcessItem::InternalExecute();
    } catch (...) {
        // The outer fields return before the clean-up, so a failing Close cannot leave the block
        // with the wrong slots.
        FActiveSlots = std::move(kept);
        try {
            cleanUp();
        } catch (...) {
            // The exception in flight is the one that counts.
        }
        throw;
    }
    FActiveSlots = std::move(kept);
    // With no other exception in flight, a failure here reaches the caller; the local is still
    // cleared by the destructor.
    cleanUp();
}

void TRecordsetIterateProcessItem::InternalExecute()
{
    IPtr<_Recordset> recordset = AskInterface<_Recordset>(*FRecordsetVP, *this, u"Recordset");
    // Testing EOF first means an empty recordset runs nothing. There is no move to the first
    // record, and a loop ended early stays on the record it had reached.
    while (!recordset->Get_EOF()) {
        if (TAbstractLoopProcessItem::EndsLoop(FInnerProcessItems->Execute())) break;
        recordset->MoveNext();
    }
}

void TRecordsetAddNewProcessItem::InternalExecute()
{
    // Without field lists ADO makes the new record current and keeps it pending until Update or a
    // cancel.
    AskInterface<_Recordset>(*FRecordsetVP, *this, u"Recordset")->AddNew(OleVariant::EmptyParam(), OleVariant::EmptyParam());
}

void TRecordsetUpdateProcessItem::InternalExecute()
{
    AskInterface<_Recordset>(*FRecordsetVP, *this, u"Recordset")->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
}

void TRecordsetDeleteProcessItem::InternalExecute()
{
    // Without an Affect value only the current record is deleted.
    const int32_t affect = FAffectVP ? AskEnumValue(*FAffectVP, *this, u"Affect") : adAffectCurrent;
    AskInterface<_Recordset>(*FRecordsetVP, *this, u"Recordset")->Delete(affect);
}

void TFieldGetValueProcessItem::InternalExecute()
{
    Utils::TResultCache& cache = **FResultValueVR;
    // Clearing comes first, so a missing field or an Empty value leaves no result from an earlier
    // run.
    Utils::ClearResultCache(cache);
    Field* field = FField.Get();
    if (!field) return;
    StoreFieldValue(cache, field->Get_Value());
}

void TFieldSetValueProcessItem::InternalExecute()
{
    Utils::TBoxedValue value;
    const Utils::TProviderResult status = FValueVP->GetValue(value);
    OleVariant variant;
    // Conversion is tried only for a value that was obtained; if either step fails, the field
    // keeps its content.
    const bool usable = status == Utils::sOk && Utils::BoxedValueToVariant(value, variant, Utils::bvoAnyKind) == Utils::sOk;
    // The variant already holds the converted value, so the boxed one is released here for both
    // outcomes.
    Utils::ClearBoxedValue(value);
    if (!usable) return;
    Field* field = FField.Get();
    if (field) field->Set_Value(variant.ToOleCompatible());
}

}  // namespace Quorl::ProcessItems
