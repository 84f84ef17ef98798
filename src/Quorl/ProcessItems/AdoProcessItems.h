// The database connection and command commands at run time. A connection
// block opens a connection for its children and always closes it and
// clears its local afterwards, without letting a failing Close replace the
// exception of the children. Commands are created and configured from the
// values of their attributes, each failure named after its value; the
// connection and command values a script hands in are asked for the
// interface the step needs. Database failures raise EOleException. The
// recordset commands follow at the end.
#pragma once
#include <memory>
#include <vector>

#include "Com/TypeLibs/Ado.h"
#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::UnicodeString;
using Utils::PPResultCache;

inline constexpr std::u16string_view SConnectionStringError = u"Connection string error";

// Connection.OpenBlock: no condition of its own; Break and Exit pass to the
// enclosing list through the inner list.
class TConnectionOpenBlockProcessItem : public TBaseProcessItem {
    RTL_CLASS(TConnectionOpenBlockProcessItem, TBaseProcessItem)
public:
    TConnectionOpenBlockProcessItem(IPtr<IValueProvider> ConnectionStringVP, PPResultCache ConnectionVR,
                                    IProcessFlowControl* ProcessFlowControl)
        : FConnectionStringVP(std::move(ConnectionStringVP)),
          FInnerProcessItems(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl)),
          FConnectionVR(ConnectionVR)
    {
    }
    TOwnedProcessItemList& InnerProcessItems() noexcept { return *FInnerProcessItems; }
    PPResultCache ConnectionVR() const noexcept { return FConnectionVR; }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FConnectionStringVP;
    TOwnedProcessItemListPtr FInnerProcessItems;
    PPResultCache FConnectionVR;
};

// What Command.Create and Command.CreateBlock are given; the last three may be empty.
struct TCommandValueProviders {
    IPtr<IValueProvider> CommandText, CommandType, CommandTimeout, Connection, Name;
};

// Creates and configures a command from Values and stores it in Local;
// Item names a failed value.
void CreateCommandInto(const TCommandValueProviders& Values, PPResultCache Local, const Rtl::TObject& Item);

class TCommandCreateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TCommandCreateProcessItem, TBaseConditionalProcessItem)
public:
    TCommandCreateProcessItem(PPResultCache CommandVR, TCommandValueProviders Values)
        : FCommandVR(CommandVR), FValues(std::move(Values))
    {
    }

protected:
    void InternalExecute() override { CreateCommandInto(FValues, FCommandVR, *this); }

private:
    PPResultCache FCommandVR;
    TCommandValueProviders FValues;
};

// Command.CreateBlock: the local keeps the command after the block.
class TCommandCreateBlockProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TCommandCreateBlockProcessItem, TConditionalBreakableBlockProcessItem)
public:
    TCommandCreateBlockProcessItem(PPResultCache CommandVR, TCommandValueProviders Values,
                                   IProcessFlowControl* ProcessFlowControl)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FCommandVR(CommandVR), FValues(std::move(Values))
    {
    }
    PPResultCache CommandVR() const noexcept { return FCommandVR; }

protected:
    void InternalExecute() override
    {
        CreateCommandInto(FValues, FCommandVR, *this);
        TConditionalBreakableBlockProcessItem::InternalExecute();
    }

private:
    PPResultCache FCommandVR;
    TCommandValueProviders FValues;
};

// Command.Execute: runs the command without records.
class TExecuteCommandProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TExecuteCommandProcessItem, TBaseConditionalProcessItem)
public:
    explicit TExecuteCommandProcessItem(IPtr<IValueProvider> CommandVP) : FCommandVP(std::move(CommandVP)) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FCommandVP;
};

}  // namespace Quorl::ProcessItems

// ---- recordsets and fields ------------------------------------------------------------------------

namespace Quorl::ProcessItems {

enum class TReferenceKind : uint8_t { fkIndex, fkName };

// Stores a field's value in a cleared local by its variant type: integers,
// floating values and dates, Currency, OLE strings and Booleans as such,
// anything else (Null, decimals, arrays, interfaces) as a variant; Empty
// leaves the local without value.
void StoreFieldValue(Utils::TResultCache& Cache, const Com::OleVariant& Value);

// A field a Field.GetValue or Field.SetValue of the block refers to; looked up once per opening.
struct TFieldManagementRecord {
    int32_t RecSlotIndex;
    TReferenceKind RecReferenceKind;
    int32_t RecIndex;
    UnicodeString RecName;
};

// What Recordset.OpenBlock is given; all but Command may be empty.
struct TRecordsetValueProviders {
    IPtr<IValueProvider> Command, CursorLocation, CursorType, LockType, Options;
};

// Recordset.OpenBlock: opens a recordset over a command for its children,
// with the fields they refer to looked up once. Each execution has slots of
// its own, so a routine that opens the same block again keeps its fields.
// Afterwards a pending edit is cancelled, the recordset closed (when it is
// open) and the local cleared, without letting a failing clean-up replace
// the children's exception.
class TRecordsetOpenBlockProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TRecordsetOpenBlockProcessItem, TConditionalBreakableBlockProcessItem)
public:
    TRecordsetOpenBlockProcessItem(TRecordsetValueProviders Values, PPResultCache RecordsetVR,
                                   IProcessFlowControl* ProcessFlowControl);
    PPResultCache RecordsetVR() const noexcept { return FRecordsetVR; }
    // A further field reference; answers its slot.
    int32_t GetFieldRef(int32_t Index);
    int32_t GetFieldRef(const UnicodeString& Name);
    // The field in Slot of the innermost running opening; nullptr outside
    // one, or where no field came back.
    Com::TypeLibs::Field* ActiveField(int32_t Slot) const noexcept;

protected:
    void InternalExecute() override;

private:
    using TFieldSlots = std::vector<IPtr<Com::TypeLibs::Field>>;
    void FillSlots(Com::TypeLibs::_Recordset& Recordset);

    TRecordsetValueProviders FValues;
    PPResultCache FRecordsetVR;
    std::vector<TFieldManagementRecord> FFieldReferences;   // in order of declaration
    TFieldSlots FActiveSlots;
};

// Recordset.Iterate: runs its children for each record from the current one to the end.
class TRecordsetIterateProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TRecordsetIterateProcessItem, TConditionalBreakableBlockProcessItem)
public:
    TRecordsetIterateProcessItem(IPtr<IValueProvider> RecordsetVP, IProcessFlowControl* ProcessFlowControl)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FRecordsetVP(std::move(RecordsetVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FRecordsetVP;
};

// Recordset.AddNew, Recordset.Update and Recordset.Delete.
class TAbstractRecordsetProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TAbstractRecordsetProcessItem, TBaseConditionalProcessItem)
public:
    explicit TAbstractRecordsetProcessItem(IPtr<IValueProvider> RecordsetVP) : FRecordsetVP(std::move(RecordsetVP)) {}

protected:
    IPtr<IValueProvider> FRecordsetVP;
};

class TRecordsetAddNewProcessItem : public TAbstractRecordsetProcessItem {
    RTL_CLASS(TRecordsetAddNewProcessItem, TAbstractRecordsetProcessItem)
public:
    using TAbstractRecordsetProcessItem::TAbstractRecordsetProcessItem;

protected:
    void InternalExecute() override;
};

class TRecordsetUpdateProcessItem : public TAbstractRecordsetProcessItem {
    RTL_CLASS(TRecordsetUpdateProcessItem, TAbstractRecordsetProcessItem)
public:
    using TAbstractRecordsetProcessItem::TAbstractRecordsetProcessItem;

protected:
    void InternalExecute() override;
};

class TRecordsetDeleteProcessItem : public TAbstractRecordsetProcessItem {
    RTL_CLASS(TRecordsetDeleteProcessItem, TAbstractRecordsetProcessItem)
public:
    TRecordsetDeleteProcessItem(IPtr<IValueProvider> RecordsetVP, IPtr<IValueProvider> AffectVP)
        : TAbstractRecordsetProcessItem(std::move(RecordsetVP)), FAffectVP(std::move(AffectVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FAffectVP;
};

// A field of the innermost running opening of Block, by slot. The block
// owns the field commands through its inner list, so it outlives them.
struct TFieldReference {
    TRecordsetOpenBlockProcessItem* Block;
    int32_t Slot;
    Com::TypeLibs::Field* Get() const noexcept { return Block->ActiveField(Slot); }
};

// Field.GetValue: no condition of its own (the loader wraps one).
class TFieldGetValueProcessItem : public TBaseProcessItem {
    RTL_CLASS(TFieldGetValueProcessItem, TBaseProcessItem)
public:
    TFieldGetValueProcessItem(TFieldReference Field, PPResultCache ResultValueVR) : FField(Field), FResultValueVR(ResultValueVR)
    {
    }

protected:
    void InternalExecute() override;

private:
    TFieldReference FField;
    PPResultCache FResultValueVR;
};

class TFieldSetValueProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TFieldSetValueProcessItem, TBaseConditionalProcessItem)
public:
    TFieldSetValueProcessItem(TFieldReference Field, IPtr<IValueProvider> ValueVP) : FField(Field), FValueVP(std::move(ValueVP)) {}

protected:
    void InternalExecute() override;

private:
    TFieldReference FField;
    IPtr<IValueProvider> FValueVP;
};

}  // namespace Quorl::ProcessItems
