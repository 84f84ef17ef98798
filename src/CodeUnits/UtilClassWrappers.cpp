// The kernel of the runtime class bindings (reading Self and arguments by
// row, writing outputs back, registering rows), the unit's first tables
// (the COM base interfaces and TObject: the wrapped types in registration
// order and one row per member) and the order of the unit's parts.
#include "CodeUnits/UtilClassWrappers.h"

#include <array>
#include <climits>
#include <cstdint>
#include <span>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/OperatorFunctions.h"

#include "CodeUnits/BitsWrappers.h"
#include "CodeUnits/CollectionWrappers.h"
#include "CodeUnits/DictionaryWrappers.h"
#include "CodeUnits/IniFileWrappers.h"
#include "CodeUnits/PointerListWrappers.h"
#include "CodeUnits/StreamWrappers.h"
#include "CodeUnits/StringListWrappers.h"

#include <algorithm>
#include <memory>

#include "Com/ComTypes.h"
#include "Com/TaskMemory.h"
#include "IdentReg/HostTypes.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/ActiveX.h"
#include "Rtl/Collections.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Strings.h"
#include "Utils/VarRecConversions.h"

namespace CodeUnits {

using namespace Utils;
using Rtl::UnicodeString;

namespace UtilClassWrappers {

// ---- the kernel -----------------------------------------------------------------------------

namespace {

// Intf as the interface Iid, or nil. The query's reference goes back at
// once: counts are kept per object, and the holder keeps it alive.
void* QueryFor(const Rtl::IPtr<Rtl::IInterface>& Intf, const Rtl::TGUID& Iid) noexcept
{
    // Intf is dereferenced untested, so a nil interface has to be sorted out beforehand, as
    // ReadArgument does. The pointer returned carries no reference of its own and is good only
    // while Intf is held.
    void* p = nullptr;
    // Success with a nil pointer counts as a refusal too, so a result other than nil is the
    // caller's whole test.
    if (Intf->QueryInterface(Iid, &p) != Rtl::S_OK || !p) return nullptr;
    Intf->_Release();
    return p;
}

// The kind a row's reader asks its provider for; bxNoValue for a boxed request.
TBoxedValueKind ReaderKind(TReader Reader) noexcept
{
    // The kinds follow the GetValue overload that ReadArgument picks, not the width of the row: a
    // Word or Cardinal is asked for as Int64 so that its range can be checked before narrowing.
    // ReadCall stores the answer only when an argument fails.
    switch (Reader) {
    case rdObject: return bxObject;
    case rdClass: return bxClass;
    case rdInterface: return bxInterface;
    case rdString: case rdText: case rdWideString: case rdLPWSTR: return bxUnicodeString;
    case rdInt32: case rdByte: return bxInt32;
    case rdWord: case rdCardinal: case rdInt64: case rdUInt64Int64: case rdInt32Bits: return bxInt64;
    case rdUInt64: return bxUInt64;
    case rdBoolean: case rdWordBool: return bxBoolean;
    case rdExtended: return bxExtended;
    case rdPointer: return bxPointer;
    default: return bxNoValue;
    }
}

// Status := S; true when it is sOk.
bool Got(TProviderResult S, TProviderResult& Status) noexcept
{
    // Status is written on failure as well as success, which lets the caller tell two refusals
    // apart: 70000 for a Word row leaves sOk here and fails on range afterwards, while a provider
    // without a value leaves its own code.
    Status = S;
    return S == sOk;
}

// Reads one input by its row; false when it cannot be had (only sOk counts),
// Status then the provider's answer (sOk: a value came, but the row refuses it).
bool ReadArgument(IValueProvider& P, TReader Reader, Rtl::TClass Class, const Rtl::TGUID* Iid, TValue& V,
                  TProviderResult& Status)
{
    switch (Reader) {
    case rdObject: {
        // nil is accepted. For any other reference, liveness is tested before InheritsFrom, since
        // asking a freed object for its class would read released memory. A nil Class means that
        // the row takes an object of any class.
        Rtl::TObject* o = nullptr;
        if (!Got(P.GetValue(o), Status)) return false;
        // A freed object, or one of another class, is unusable.
        if (o && (!Rtl::TObject::IsAlive(o) || (Class && !o->InheritsFrom(Class)))) return false;
        V.O = o;
        return true;
    }
    case rdClass: {
        Rtl::TClass c = nullptr;
        if (!Got(P.GetValue(c), Status)) return false;
        // A class reference has no lifetime to check, so only descent matters. Both a nil
        // reference and a row without a class pass.
        if (c && Class && !c->InheritsFrom(Class)) return false;
        V.K = c;
        return true;
    }
    case rdInterface:
        if (!Got(P.GetValue(V.Intf), Status)) return false;
        // V.Intf keeps the counted reference and V.P is merely borrowed from it, so V.Intf must
        // stay in place while V.P is used. Without an Iid, or for nil, the pointer is taken as
        // delivered and no query is made.
        V.P = !V.Intf || !Iid ? V.Intf.get() : QueryFor(V.Intf, *Iid);
        V.Iid = Iid;
        return !V.Intf || V.P;   // another interface than the row's is unusable
    case rdString:
    case rdText:
        // A variable's text is read shared; any other value hands over a text of its own.
        if ((CodeEval::DirectOperandOf(&P) & 3) == CodeEval::DirectVariableTag) return Got(P.GetValue(V.T), Status);
        // Text therefore lands in V.T or V.S depending on the provider. The members below read it
        // through Str() and not from either field, and new rows should do likewise.
        return Got(P.GetValue(V.S), Status);
    case rdWideString:
    case rdLPWSTR:
        if (!Got(P.GetValue(V.S), Status)) return false;
        // An empty WideString is passed as nil, the usual form of an empty BSTR, while an empty
        // LPWSTR still points at a terminator. V.W points into V.S, so changing V.S before the
        // call has ended would leave it dangling.
        V.W = Reader == rdWideString && V.S.empty() ? nullptr : V.S.c_str();
        return true;
    case rdInt32: return Got(P.GetValue(V.I32), Status);
    case rdByte:
        if (!Got(P.GetValue(V.I32), Status)) return false;
        // A Byte wraps where a Word is refused: 300 is read as 44 and -1 as 255.
        V.I32 &= 0xFF;
        return true;
    case rdWordBool: {
        bool b = false;
        if (!Got(P.GetValue(b), Status)) return false;
        // True becomes -1, all bits set, as COM's VARIANT_BOOL has it. On the way back OutputValue
        // takes any value but 0 as true.
        V.I32 = b ? -1 : 0;
        return true;
    }
    case rdOleVariant: {
        TBoxedValueGuard boxed;   // released whenever a value was delivered
        const TProviderResult s = P.GetValue(boxed.Value);
        // The guard clears the box on every way out, so a box that was never filled must be marked
        // empty first. A value delivered with a status other than sOk keeps its type and is
        // released, though the row still refuses it.
        if (!IsValueDelivered(s)) boxed.Value.VType = bxNoValue;
        // The conversion runs only after sOk. If it fails, Status stays sOk, which marks the value
        // itself as unsuitable for the row.
        return Got(s, Status) && BoxedValueToOleVariant(boxed.Value, V.V) == sOk;
    }
    case rdWord:
    case rdCardinal: {
        int64_t x = 0;
        // Checking the 64-bit value first prevents silent wrapping: 65535 passes for a Word and
        // 65536 does not, 4294967295 passes for a Cardinal and -1 does not.
        if (!Got(P.GetValue(x), Status) || x < 0 || x > (Reader == rdWord ? 0xFFFF : 0xFFFFFFFFll)) return false;
        // The two readers share the range check but not the field: a Word goes to I32, a Cardinal
        // to U32 because its upper half would not fit in I32. OutputValue reads back from the same
        // fields.
        if (Reader == rdWord) V.I32 = static_cast<int32_t>(x);
        else V.U32 = static_cast<uint32_t>(x);
        return true;
    }
    case rdInt64: return Got(P.GetValue(V.I64), Status);
    case rdUInt64: return Got(GetNativeUIntValue(P, V.U64), Status);
    // The unsigned value is fetched as Int64, so this reader covers 0 to the largest Int64, and a
    // negative number is refused instead of turning into a huge one.
    case rdUInt64Int64: return Got(P.GetValue(V.I64), Status) && V.I64 >= 0;
    case rdInt32Bits: {
        int64_t x = 0;
        // Both the signed and the unsigned spelling of a 32-bit pattern are let through, from
        // -2147483648 to 4294967295.
        if (!Got(P.GetValue(x), Status) || x < INT32_MIN || x > UINT32_MAX) return false;
        // Going through uint32_t keeps the low 32 bits: 4294967295 becomes 0xFFFFFFFF and then -1,
        // the same result as an argument of -1.
        V.I32 = static_cast<int32_t>(static_cast<uint32_t>(x));
        return true;
    }
    case rdBoolean: return Got(P.GetValue(V.B), Status);
    case rdExtended: return Got(P.GetValue(V.E), Status);
    case rdPointer: {
        TTypedPointer p{};
        if (!Got(P.GetValue(p), Status)) return false;
        // Only the address is kept and the pointed-to type is dropped; OutputValue likewise boxes
        // a pointer with a nil type.
        V.P = p.Pointer;
        return true;
    }
    case rdChar:
    case rdGUID: {
        TBoxedValueGuard boxed;
        if (!Got(P.GetValue(boxed.Value), Status)) {
            boxed.Value.VType = bxNoValue;   // nothing was handed over
            return false;
        }
        return (Reader == rdChar ? BoxedValueToWideChar(boxed.Value, V.C) : BoxedValueToGUID(boxed.Value, V.G)) == sOk;
    }
    // A Self row is never an argument. ReadCall starts behind it, and a Self reader that did
    // arrive here would be refused.
    case rdSelf: break;
    }
    return false;
}

// An in/out row's variable: a value it holds with sOk, of its row's kind
// without conversion (a Word only from an Int32 or Int64 in 0..65535).
bool ReadVariable(const TResultCache& Cache, TReader Reader, Rtl::TClass Class, TValue& V)
{
    // The variable's cache is read directly, without a provider that could convert, so a variable
    // that has not been given a value fails the call.
    if (Cache.RecValueStatus != sOk) return false;
    switch (Reader) {
    case rdObject: {
        // nil, or a live instance of the row's class
        if (Cache.RecValue.VType != bxObject) return false;
        Rtl::TObject* o = Cache.RecValue.VObject.Instance;
        // Liveness comes from the box, not from the instance, and is settled before InheritsFrom
        // touches the object.
        if (o && (!BoxedObjectIsAlive(Cache.RecValue) || (Class && !o->InheritsFrom(Class)))) return false;
        V.O = o;
        return true;
    }
    case rdWord: {
        uint16_t w = 0;
        if (BoxedValueToWord(Cache.RecValue, w, 0) != sOk) return false;
        V.I32 = w;
        return true;
    }
    default: return false;   // no other in/out rows yet
    }
}

// The boxed form of an output row's value.
TBoxedValue OutputValue(TReader Writer, TValue& V)
{
    TBoxedValue b;
    // Strings and interfaces are moved out of V, so a row can be boxed once and must not be read
    // afterwards. The wide string readers are boxed from V.S and not from V.W, so a body has to
    // leave its output text in S, as GetCurFile does. The default takes the readers that keep
    // their value in I32, such as Int32, Byte and Word.
    switch (Writer) {
    case rdInterface: SetInterface(b, std::move(V.Intf)); break;
    case rdGUID: SetGUID(b, V.G); break;
    case rdString:
    case rdText:
    case rdWideString:
    case rdLPWSTR: SetUnicodeString(b, std::move(V.S)); break;
    case rdOleVariant: SetVariant(b, new TVariantWrapper(V.V)); break;
    case rdWordBool: SetBoolean(b, V.I32 != 0); break;
    case rdObject: SetLiveObject(b, V.O); break;
    case rdClass: SetClass(b, V.K); break;
    case rdBoolean: SetBoolean(b, V.B); break;
    case rdCardinal: SetUInt32(b, V.U32); break;
    case rdInt64: SetInt64(b, V.I64); break;
    case rdUInt64: SetUInt64(b, V.U64); break;
    case rdUInt64Int64: SetUInt64(b, static_cast<uint64_t>(V.I64)); break;
    case rdExtended: SetExtended(b, V.E); break;
    case rdChar: SetWideChar(b, V.C); break;
    case rdPointer: SetPointer(b, TTypedPointer{V.P, nullptr}); break;
    default: SetInt32(b, V.I32); break;
    }
    return b;
}

}  // namespace

int32_t ReadCall(TFrame& F, const TRowShape& Shape, const TBindingTable& Table)
{
    // Self is settled first, then the rows from left to right, stopping at the first that fails.
    // The result is -1 when everything was read, the parameter's index when an input failed, and
    // -2 or lower for an in/out variable: -2 for the first by-reference row, -3 for the second.
    CodeEval::TParameterAbstractFunction& b = F.Binding;
    switch (Shape.Self) {
    case srObject:
        F.Object = b.SelfObj(Table.ClassAt(Shape.Types[0]));
        // The class comes from the live instance, not from the row, so ClassType reports the
        // descendant when a member of TObject is called on one.
        F.Class = F.Object->ClassType();
        break;
    case srClass: F.Class = b.SelfClass(Table.ClassAt(Shape.Types[0])); break;
    case srClassOrInstance: F.Class = b.SelfClassOrInstanceClass(Table.ClassAt(Shape.Types[0])); break;
    case srInterface:
        F.Interface = b.SelfInt();
        F.WrappedIid = Table.IidAt(Shape.Types[0]);
        // F.Interface holds the reference and F.Wrapped borrows from it, so F.Interface must
        // outlast the call. A type without an Iid is used through the interface as it came.
        F.Wrapped = F.WrappedIid ? QueryFor(F.Interface, *F.WrappedIid) : F.Interface.get();
        if (!F.Wrapped) CodeEval::RaiseFor<CodeEval::ESelfReference>(b, CodeEval::SCouldNotAcquireInstance);
        break;
    case srNone: break;
    }
    const auto& parameters = b.Parameters();
    const size_t first = detail::FirstArgument(Shape.Self);
    // Inputs and by-reference rows are counted apart, because they are found in different places:
    // inputs in the parameter list, the others through Output(). For QueryInterface the IID is row
    // 1 and parameter 1, while Obj is row 2 and output 0.
    size_t input = first, byRef = 0;
    for (size_t k = first; k < Shape.Count; ++k) {
        const TReader reader = Shape.Readers[k];
        // Only object and class rows look up a class; for the other readers nil is passed and
        // plays no part.
        const Rtl::TClass cls = reader == rdObject || reader == rdClass ? Table.ClassAt(Shape.Types[k]) : nullptr;
        if (Shape.IsOutput(k)) {
            // A pure output is not read at all, so its variable may be empty before the call. An
            // in/out row needs a usable value first. Both kinds advance byRef, which keeps the
            // numbering in step with the outputs WriteOutputs hands back.
            if (Shape.IsInOut(k) && !ReadVariable(b.Output(byRef), reader, cls, F.Rows[k]))
                return -2 - static_cast<int32_t>(byRef);
            ++byRef;
            continue;
        }
        const Rtl::TGUID* iid = reader == rdInterface ? Table.IidAt(Shape.Types[k]) : nullptr;
        // The size test comes first because a call may supply fewer arguments than the table has
        // rows; the missing one then fails under its own index instead of being read past the end
        // of the list.
        if (input >= parameters.size() ||
            !ReadArgument(*parameters[input], reader, cls, iid, F.Rows[k], F.ArgumentStatus)) {
            // The wanted kind is recorded next to ArgumentStatus, so that whoever reports the
            // failure knows what was asked for and how the provider answered.
            F.ArgumentKind = ReaderKind(reader);
            return static_cast<int32_t>(input);
        }
        ++input;
    }
    return -1;
}

void WriteOutputs(TFrame& F, const TRowShape& Shape)
{
    if (!Shape.Outputs) return;
    // Boxed first, then given back all or nothing.
    struct TBoxed {
        // The destructor releases the first Count boxes however the function is left, so an
        // exception while a later row is boxed does not leak the earlier ones.
        std::array<TBoxedValue, MaxRows> Values{};
        size_t Count = 0;
        ~TBoxed()
        {
            for (size_t i = 0; i < Count; ++i) ClearBoxedValue(Values[i]);
        }
    } boxed;
    // Boxes are packed without gaps in row order, so output n here is the variable that ReadCall
    // counted as n. The right side of the assignment is evaluated before Count goes up, so a row
    // whose boxing throws is not counted as filled.
    for (size_t k = detail::FirstArgument(Shape.Self); k < Shape.Count; ++k)
        if (Shape.IsOutput(k)) boxed.Values[boxed.Count++] = OutputValue(Shape.Readers[k], F.Rows[k]);
    F.Binding.SetOutputs(std::span(boxed.Values.data(), boxed.Count));
}

void FreeSelf(TFrame& F)
{
    // The name has to be taken before the object is released; afterwards there may be no instance
    // left to ask, and the message below needs it.
    const UnicodeString className = F.Object->ClassName();
    if (Rtl::FreeScriptObject(F.Object) != Rtl::sfcFree)
        Rtl::Raise<CodeEval::EInvalidOperation>(Rtl::Format(Rtl::SObjectNotOwnedByScript, {F.Binding.ClassName(), className}));
}

void RaiseCallResult(const TFrame& F)
{
    // Meant for a negative HResult, which RunCall has tested before coming here.
    Com::CheckAutoResult(F.HResult);
    Com::OleError(F.HResult);   // not reached: the check raises for every failure
}

// ---- the tables the program keeps -----------------------------------------------------------------

namespace {

// What a row class takes from its result kind's base.
struct TRowClass {
    // One entry holds everything that depends on the result kind as plain function pointers, so
    // TBindingTable can stay free of templates and serve rows of different kinds from one table.
    TBoxedValueKind Kind;   // the rows' result kind
    Rtl::TClass Parent;
    size_t (*InstanceSize)() noexcept;
    TBoxedValueKind (*BaseType)();
    Rtl::IPtr<CodeEval::TAbstractFunction> (*Create)(const TBindingTable& Table, CodeEval::TAbstractFunctionClass Self,
                                                     void* Context, void* Data, Rtl::TObject* Caller, int32_t Count);
};

template <TBoxedValueKind K>
constexpr TRowClass RowClassOf() noexcept
{
    using TBase = typename TBaseOf<K>::Type;
    using TClass = TRowBinding<TBase>;
    // The lambda captures nothing and so converts to the plain pointer Create needs. The new
    // object goes straight into an IPtr, so its reference is counted from the start.
    return {K, &TBase::ClassInfo, &Rtl::detail::SizeOf<TClass>, &TBase::GetClassBaseType,
            [](const TBindingTable& Table, CodeEval::TAbstractFunctionClass Self, void* Context, void* Data,
               Rtl::TObject* Caller, int32_t Count) -> Rtl::IPtr<CodeEval::TAbstractFunction> {
                return Rtl::IPtr<CodeEval::TAbstractFunction>(new TClass(Table, Self, Context, Data, Caller, Count));
            }};
}

// The row classes by result kind (the tables admit no other kinds).
//                                       result kind
constexpr TRowClass RowClasses[] = {RowClassOf<bxNoValue>(),       RowClassOf<bxBoolean>(),  RowClassOf<bxInt32>(),
                                    RowClassOf<bxInt64>(),         RowClassOf<bxUInt32>(),   RowClassOf<bxUInt64>(),
                                    RowClassOf<bxExtended>(),      RowClassOf<bxCurrency>(), RowClassOf<bxWideChar>(),
                                    RowClassOf<bxUnicodeString>(), RowClassOf<bxObject>(),   RowClassOf<bxClass>(),
                                    RowClassOf<bxInterface>(),     RowClassOf<bxPointer>(),  RowClassOf<bxVariant>()};

const TRowClass& RowClass(TBoxedValueKind Kind) noexcept
{
    // A short linear search is enough for this table. A kind that is not found falls back to the
    // last entry, now bxVariant, so appending another entry would change the fallback.
    for (const TRowClass& c : RowClasses)
        if (c.Kind == Kind) return c;
    return RowClasses[std::size(RowClasses) - 1];
}

}  // namespace

Rtl::TClass TBindingTable::ClassAt(uint8_t Type) const noexcept
{
    // TObjectClass is a reserved index that works without TObject being among the table's own
    // types, so it is tested before the bounds. Any other index outside the table gives nil, which
    // ReadArgument takes as no restriction on the class.
    return Type == TObjectClass ? &Rtl::TObject::ClassInfo : Type < FTypes.size() ? FTypes[Type].Class : nullptr;
}

const Rtl::TGUID* TBindingTable::IidAt(uint8_t Type) const noexcept
{
    // nil means that the interface is used as delivered, without a query.
    return Type < FTypes.size() ? FTypes[Type].Iid : nullptr;
}

void* TBindingTable::TypeRecord(uint8_t Type, IdentReg::TStructuredTypeIdentifierRegistration& Registration) const
{
    // Get asks the registration for the record, so this call may have the effect of registering
    // the type. An index outside the table requests nothing and yields nil.
    return Type < FTypes.size() ? FTypes[Type].Get(Registration) : nullptr;
}

void TBindingTable::RunCall(size_t I, TFrame& F) const
{
    FCalls[I](F);
    // Only a body that stores its code in F.HResult can raise here. The IPersist and IPersistFile
    // rows below put theirs in F.Result instead, so a script receives a failure as the function's
    // value.
    if (F.HResult < 0) RaiseCallResult(F);
}

const TBindingTable& TBindingTable::Enrolled() const
{
    Enrol(FDescriptors);
    return *this;
}

Rtl::TClass TBindingTable::ClassOf(uint32_t Row) const
{
    // The class infos of all rows are built together on the first request and are only read
    // afterwards, so concurrent callers are served and the addresses handed out stay the same. A
    // row's class is named by its Binding text, such as TObjectFreeProcedure, and descends from
    // the base of its result kind.
    std::call_once(*FStorage.ClassesMade, [this] {
        for (size_t i = 0; i < FRows.size(); ++i) {
            const TRowClass& c = RowClass(FRows[i].Result);
            FStorage.Classes[i] = {Text(FRows[i].Binding), c.Parent, u"CodeUnits", {}, c.InstanceSize};
        }
    });
    return &FStorage.Classes[Row];
}

Rtl::IPtr<CodeEval::TAbstractFunction> TBindingTable::Create(CodeEval::TAbstractFunctionClass Self, void* Context,
                                                             void* Data, Rtl::TObject* Caller,
                                                             int32_t CallingParameterCount) const
{
    // The descriptor carries its row number; the row's result kind then selects the template
    // instance that is created.
    return RowClass(FRows[Self->Row].Result).Create(*this, Self, Context, Data, Caller, CallingParameterCount);
}

int32_t TBindingTable::ParametersInfo(uint32_t Row, PParametersInfo& Rows) const
{
    // Parameters have a once-flag of their own, so asking for a class does not expand them. The
    // compact rows of the whole table are expanded in one go.
    std::call_once(*FStorage.ParametersMade, [this] {
        for (size_t i = 0; i < FParameters.size(); ++i) {
            const TCompactParameter& p = FParameters[i];
            FStorage.Parameters[i] = {Text(p.Name), p.Kind, Text(p.Type), p.ParameterKind, p.Mandatory};
        }
    });
    const TCompactRow& row = FRows[Row];
    // The caller gets a view into the shared storage, not a copy. A row with FirstParameter 3 and
    // ParameterCount 2 sees entries 3 and 4.
    Rows = PParametersInfo(FStorage.Parameters.data() + row.FirstParameter, row.ParameterCount);
    return row.ParameterCount;
}

TBoxedValueKind TBindingTable::GetClassBaseType(uint32_t Row) const { return RowClass(FRows[Row].Result).BaseType(); }

void RequestTypes(IdentReg::TStructuredTypeIdentifierRegistration& Registration, const TBindingTable& Table, size_t I)
{
    const TCompactRow& row = Table[I];
    // A setter names no types of its own here; the property row in front of it has already
    // requested them.
    if (row.Kind == mkSetter) return;
    // The records are discarded because the request itself is the point: it fixes the order in
    // which types enter the registration, qualifier before result type.
    Table.TypeRecord(row.Type, Registration);
    if (row.Kind != mkQualifier) Table.TypeRecord(row.ResultType, Registration);
}

void RegisterRow(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                 Rtl::UnicodeStringView Name, const TBindingTable& Table, size_t I)
{
    using IdentReg::PClassRecord;
    using IdentReg::PInterfaceQualifierRecord;
    using IdentReg::PRegistrationBaseRecord;
    const TCompactRow& row = Table[I];
    // A setter is never registered alone; its property picks it up below.
    if (row.Kind == mkSetter) return;
    void* qualifier = Table.TypeRecord(row.Type, Registration);
    // The return comes after TypeRecord on purpose: a qualifier row exists to request its type at
    // this place in the order and has no member to add.
    if (row.Kind == mkQualifier) return;
    auto typeID = static_cast<PRegistrationBaseRecord>(Table.TypeRecord(row.ResultType, Registration));
    // This cast holds only for the class kinds. The interface kinds below cast the same pointer to
    // their own record type, so a new kind must choose the cast that fits its qualifier.
    auto cls = static_cast<PClassRecord>(qualifier);
    const CodeEval::TAbstractFunctionClass binding = Table.Binding(I);
    // A setter belongs to the property directly in front of it, so the two rows must stay adjacent
    // in the table. Without one, or at the end of the table, setter is nil and the property is
    // registered with its getter alone.
    const CodeEval::TAbstractFunctionClass setter =
        I + 1 < Table.size() && Table[I + 1].Kind == mkSetter ? Table.Binding(I + 1) : nullptr;
    switch (row.Kind) {
    case mkInterfaceFunction:
        Register.AddInterfaceFunction(Name, static_cast<PInterfaceQualifierRecord>(qualifier), binding, typeID);
        break;
    case mkInterfaceProcedure:
        Register.AddInterfaceProcedure(Name, static_cast<PInterfaceQualifierRecord>(qualifier), binding);
        break;
    case mkInterfaceProperty:
        Register.AddInterfaceProperty(Name, static_cast<PInterfaceQualifierRecord>(qualifier), binding, setter, typeID,
                                      row.IsDefault);
        break;
    case mkConstructor: Register.AddObjectContructor(Name, cls, binding); break;
    case mkObjectFunction: Register.AddObjectFunction(Name, cls, binding, typeID); break;
    case mkObjectProcedure: Register.AddObjectProcedure(Name, cls, binding); break;
    case mkClassFunction: Register.AddClassFunction(Name, cls, binding, typeID); break;
    case mkObjectProperty: Register.AddObjectProperty(Name, cls, binding, setter, typeID, row.IsDefault); break;
    case mkClassProperty: Register.AddClassProperty(Name, cls, binding, setter, typeID, row.IsDefault); break;
    case mkFunction:
    case mkPureFunction: Register.AddFunction(Name, binding, typeID); break;
    case mkProcedure: Register.AddProcedure(Name, binding); break;
    // Both kinds have returned above; the cases only keep the switch complete.
    case mkSetter:
    case mkQualifier: break;
    }
}

namespace {

bool IsFlat(const TCompactRow& Row) noexcept
{
    // These kinds are called without a type in front, so they are registered by name alone and
    // deferred by name instead of by record.
    return Row.Kind == mkFunction || Row.Kind == mkPureFunction || Row.Kind == mkProcedure;
}

// A member of a class or interface, registered under its type's record.
bool IsMember(const TCompactRow& Row) noexcept { return Row.Kind != mkSetter && Row.Kind != mkQualifier && !IsFlat(Row); }

using IdentReg::TIdentifierRegister;

// The rows of Table under Qualifier (the members of a type, or the flat
// rows for nil), in row order.
void RegisterRowsOf(TIdentifierRegister& Register, IdentReg::PRegistrationBaseRecord Qualifier,
                    const TIdentifierRegister::TDeferredNames& Names)
{
    // Source and Context are untyped and must be exactly the table and registration that
    // RegisterRows stored. Since this may run long after registration, both have to stay alive as
    // long as names can still be looked up.
    const auto& table = *static_cast<const TBindingTable*>(Names.Source);
    auto& registration = *static_cast<IdentReg::TStructuredTypeIdentifierRegistration*>(Names.Context);
    // The whole table is scanned for each qualifier, so the members of one type need not stand
    // together. Registering under the table's own names is right only because RegisterRows defers
    // nothing when a script name differs.
    for (size_t i = 0; i < table.size(); ++i)
        if (Qualifier ? IsMember(table[i]) && table.TypeRecord(table[i].Type, registration) == Qualifier : IsFlat(table[i]))
            RegisterRow(Register, registration, table.Text(table[i].Name), table, i);
}

}  // namespace

// The types are requested in the order the rows name them; the members of
// each class and interface are put off until its record is first used, and
// the flat rows until one of their names is, the table's own names standing
// for the script names, which are the same.
size_t RegisterRows(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                    const TRegInfo& RegInfo, size_t Call, const TBindingTable& Table)
{
    // Remembered because the names are walked twice: once to compare them and request the types,
    // once to register.
    const size_t first = Call;
    bool ownNames = true;
    // Records are kept by row index for the second pass. A setter's entry stays nil and is skipped
    // there.
    std::vector<void*> qualifiers(Table.size());
    std::vector<Rtl::UnicodeStringView> flat;
    for (size_t i = 0; i < Table.size(); ++i) {
        const TCompactRow& row = Table[i];
        if (row.Kind == mkSetter) continue;
        RequestTypes(Registration, Table, i);   // a qualifier row still requests its type
        qualifiers[i] = Table.TypeRecord(row.Type, Registration);
        if (row.Kind == mkQualifier) continue;
        // One differing name switches deferral off for the whole table. From then on the short
        // circuit stops Call from advancing, which does not matter because it is set back to first
        // before the second pass. at() throws if RegInfo holds fewer names than the table needs.
        ownNames = ownNames && RegInfo.Names.at(Call++) == Table.Text(row.Name);
        if (IsFlat(row)) flat.push_back(Table.Text(row.Name));
    }
    const TIdentifierRegister::TDeferredNames rows{&RegisterRowsOf, &Table, &Registration, 0};
    // Flat rows are deferred together or not at all. If the register declines, each is registered
    // in the loop below.
    const bool flatDeferred = ownNames && !flat.empty() && Register.DeferNames(rows, flat);
    // Each qualifier: put off (1), or registered now (2).
    std::vector<std::pair<void*, uint8_t>> decided;
    Call = first;
    for (size_t i = 0; i < Table.size(); ++i) {
        const TCompactRow& row = Table[i];
        if (row.Kind == mkSetter || row.Kind == mkQualifier) continue;
        // Call moves on for deferred rows as well. Otherwise the following rows would take the
        // wrong names, and the next part would start at the wrong index.
        const Rtl::UnicodeString& name = RegInfo.Names[Call++];
        if (IsFlat(row)) {
            if (!flatDeferred) RegisterRow(Register, Registration, name, Table, i);
            continue;
        }
        // A renamed member or one without a type record cannot be found again by RegisterRowsOf,
        // so it is registered at once.
        if (!ownNames || !qualifiers[i]) {
            RegisterRow(Register, Registration, name, Table, i);
            continue;
        }
        // The register is asked once per qualifier and the answer is reused: the first TObject row
        // settles it for all the TObject rows after it. Asking per row could defer the same
        // members repeatedly.
        auto at = std::find_if(decided.begin(), decided.end(), [&](const auto& d) { return d.first == qualifiers[i]; });
        if (at == decided.end()) {
            const bool deferred = Register.DeferNames(static_cast<IdentReg::PRegistrationBaseRecord>(qualifiers[i]), rows);
            at = decided.insert(decided.end(), {qualifiers[i], deferred ? 1 : 2});
        }
        if (at->second == 2) RegisterRow(Register, Registration, name, Table, i);
    }
    return Call;
}

size_t RegisterRows(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                    const TRegInfo& RegInfo, size_t Call, const TUnitTables& U,
                    std::span<CodeEval::TAbstractFunctionClass (*const)() noexcept> Classes)
{
    // A part without members has no Classes entry to reach its table through, so this must come
    // before Classes[0] is used.
    if (U.Members.empty()) return Call;
    // The descriptors of U's rows are those of the table the program keeps of U.
    const CodeEval::TFunctionTable& table = CodeEval::TFunctionTable::Of(*Classes[0]());
    // The downcast relies on the descriptors of unit rows belonging to a TBindingTable, not to
    // some other function table.
    return RegisterRows(Register, Registration, RegInfo, Call, static_cast<const TBindingTable&>(table));
}

void FillNames(TRegInfo& RegInfo, const TBindingTable& Table)
{
    // The filter must match the rows for which RegisterRows advances Call. A name too many or too
    // few would shift every name behind it, in the later parts too.
    for (size_t i = 0; i < Table.size(); ++i)
        if (Table[i].Kind != mkSetter && Table[i].Kind != mkQualifier) RegInfo.Names.emplace_back(Table.Text(Table[i].Name));
}

void FillNames(TRegInfo& RegInfo, const TUnitTables& U)
{
    // The same filter on the uncompacted rows; both overloads must yield the same names in the
    // same order for one unit.
    for (const TMemberRow& row : U.Members)
        if (row.Kind != mkSetter && row.Kind != mkQualifier) RegInfo.Names.emplace_back(row.Name);
}

// ---- the types, in registration order ------------------------------------------------------------

//                          name            class                        qualifier
constexpr TWrappedType Types[] = {
    {u"IInterface",   nullptr,                     [](auto& R) { return R.GetIInterface(&IdentReg::TypeInfoIInterface); }},
    {u"IPersist",     nullptr,                     [](auto& R) { return R.GetIPersist(&IdentReg::TypeInfoIPersist); }},
    {u"IPersistFile", nullptr,                     [](auto& R) { return R.GetIPersistFile(&IdentReg::TypeInfoIPersistFile); }},
    {u"TObject",      &Rtl::TObject::ClassInfo,    [](auto& R) { return R.GetTObject(Rtl::TObject::StaticClass()); }},
    {u"TCollectionItem", &Rtl::TCollectionItem::ClassInfo,
     [](auto& R) { return R.GetTCollectionItem(Rtl::TCollectionItem::StaticClass()); }},
};

// ---- the members --------------------------------------------------------------------------------

using Rtl::IInterface;
using Rtl::IPersist;
using Rtl::IPersistFile;

// Members that need an instance take SelfObject. The constructor and the class functions take
// SelfClass and work from F.Class alone.
constexpr TParameterInfo SelfObject = SelfRow(bxObject, u"TObject");
constexpr TParameterInfo SelfClass = SelfRow(bxClass, u"TObject");

UnicodeString QualifiedName(Rtl::TClass C)
{
    // A class without a unit gets its bare name, with no leading dot; TItem in unit Lists gives
    // Lists.TItem.
    return C->Unit.empty() ? UnicodeString(C->Name) : UnicodeString(C->Unit) + u"." + UnicodeString(C->Name);
}

// The file name GetCurFile hands out, released with the task allocator.
struct TTaskMemFree {
    // The text was allocated by the called object, so it has to go back to the COM task allocator
    // and not to delete. unique_ptr does not call this for nil.
    void operator()(Rtl::Char* p) const noexcept { Com::CoTaskMemFree(p); }
};

// kind                 name                  binding class                          result           type            result type
constexpr TMemberRow Members[] = {
    {mkInterfaceFunction, u"QueryInterface", u"IInterfaceQueryInterfaceFunction", bxInt32, u"IInterface", {},
     {SelfRow(bxInterface, u"IInterface"), In(u"IID", bxGUID, u"TGUID"), Out(u"Obj", bxInterface, u"IInterface")},
     [](TFrame& F) {
         // Stays nil when the query finds nothing; Obj is then handed back as nil and the code
         // returned tells why.
         void* found = nullptr;
         F.Result.I32 = F.Interface->QueryInterface(F.Rows[1].G, &found);
         // The variable holds the object as IInterface (members query it
         // again); the query's own reference, counted per object, goes.
         if (found) {
             F.Rows[2].Intf = F.Interface;
             // A query by ObjCastGUID hands out the object itself without counting a reference, so
             // a release here would take away one that someone else holds.
             if (F.Rows[1].G != Rtl::ObjCastGUID) F.Interface->_Release();
         }
     }},
    {mkInterfaceFunction, u"GetClassID", u"IPersistGetClassIDFunction", bxInt32, u"IPersist", {},
     {SelfRow(bxInterface, u"IPersist"), Out(u"classID", bxGUID, u"TCLSID")},
     [](TFrame& F) {
         // Zeroed first, because it is written to the script's variable whatever the call returns;
         // a failed call then yields a zero GUID and not stack contents.
         Rtl::TGUID id{};
         F.Result.I32 = F.SelfAs<IPersist>()->GetClassID(&id);
         F.Rows[1].G = id;
     }},
    {mkQualifier, {}, {}, bxNoValue, u"TCollectionItem", {}, {}, nullptr},
    {mkInterfaceFunction, u"IsDirty", u"IPersistFileIsDirtyFunction", bxInt32, u"IPersistFile", {},
     {SelfRow(bxInterface, u"IPersistFile")},
     [](TFrame& F) { F.Result.I32 = F.SelfAs<IPersistFile>()->IsDirty(); }},
    {mkInterfaceFunction, u"Load", u"IPersistFileLoadFunction", bxInt32, u"IPersistFile", {},
     {SelfRow(bxInterface, u"IPersistFile"), In(u"pszFileName", bxWideChar, u"POleStr"), In(u"dwMode", bxInt32, u"Longint")},
     [](TFrame& F) { F.Result.I32 = F.SelfAs<IPersistFile>()->Load(F.Rows[1].Str().c_str(), F.Rows[2].I32); }},
    {mkInterfaceFunction, u"Save", u"IPersistFileSaveFunction", bxInt32, u"IPersistFile", {},
     {SelfRow(bxInterface, u"IPersistFile"), In(u"pszFileName", bxWideChar, u"POleStr"), In(u"fRemember", bxBoolean, u"BOOL")},
     [](TFrame& F) { F.Result.I32 = F.SelfAs<IPersistFile>()->Save(F.Rows[1].Str().c_str(), F.Rows[2].B ? -1 : 0); }},
    {mkInterfaceFunction, u"SaveCompleted", u"IPersistFileSaveCompletedFunction", bxInt32, u"IPersistFile", {},
     {SelfRow(bxInterface, u"IPersistFile"), In(u"pszFileName", bxWideChar, u"POleStr")},
     [](TFrame& F) { F.Result.I32 = F.SelfAs<IPersistFile>()->SaveCompleted(F.Rows[1].Str().c_str()); }},
    {mkInterfaceFunction, u"GetCurFile", u"IPersistFileGetCurFileFunction", bxInt32, u"IPersistFile", {},
     {SelfRow(bxInterface, u"IPersistFile"), Out(u"pszFileName", bxWideChar, u"POleStr")},
     [](TFrame& F) {
         // A call that fails without setting the pointer leaves nil, which becomes an empty string
         // below.
         Rtl::Char* text = nullptr;
         F.Result.I32 = F.SelfAs<IPersistFile>()->GetCurFile(&text);
         // Ownership is taken before the text is copied, so the buffer is released even if
         // building the string throws.
         const std::unique_ptr<Rtl::Char, TTaskMemFree> release(text);
         F.Rows[1].S = text ? UnicodeString(text) : UnicodeString();
     }},
    {mkConstructor, u"Create", u"TObjectCreateFunction", bxObject, u"TObject", {}, {SelfClass},
     [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    {mkObjectProcedure, u"Free", u"TObjectFreeProcedure", bxNoValue, u"TObject", {}, {SelfObject},
     FreeSelf},
    {mkObjectFunction, u"ClassType", u"TObjectClassTypeFunction", bxClass, u"TObject", u"TObject", {SelfObject},
     [](TFrame& F) { F.Result.K = F.Class; }},
    {mkClassFunction, u"ClassName", u"TObjectClassNameFunction", bxUnicodeString, u"TObject", {}, {SelfClass},
     [](TFrame& F) { F.Result.S = UnicodeString(F.Class->Name); }},
    {mkClassFunction, u"ClassNameIs", u"TObjectClassNameIsFunction", bxBoolean, u"TObject", {},
     {SelfClass, In(u"Name", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.B = Rtl::SameText(F.Class->Name, F.Rows[1].Str()); }},
    {mkClassFunction, u"ClassParent", u"TObjectClassParentFunction", bxClass, u"TObject", u"TObject", {SelfClass},
     [](TFrame& F) { F.Result.K = F.Class->Parent; }},
    {mkClassFunction, u"ClassInfo", u"TObjectClassInfoFunction", bxPointer, u"TObject", {}, {SelfClass},
     [](TFrame& F) { F.Result.P = const_cast<Rtl::TClassInfo*>(F.Class); }},
    {mkClassFunction, u"InstanceSize", u"TObjectInstanceSizeFunction", bxInt32, u"TObject", {}, {SelfClass},
     [](TFrame& F) { F.Result.I32 = F.Class->InstanceSize ? static_cast<int32_t>(F.Class->InstanceSize()) : 0; }},
    {mkClassFunction, u"InheritsFrom", u"TObjectInheritsFromFunction", bxBoolean, u"TObject", {},
     {SelfClass, In(u"AClass", bxClass, u"TClass")},
     [](TFrame& F) { F.Result.B = F.Class->InheritsFrom(F.Rows[1].K); }},
    {mkClassFunction, u"QualifiedClassName", u"TObjectQualifiedClassNameFunction", bxUnicodeString, u"TObject", {},
     {SelfClass}, [](TFrame& F) { F.Result.S = QualifiedName(F.Class); }},
    {mkClassFunction, u"UnitName", u"TObjectUnitNameFunction", bxUnicodeString, u"TObject", {}, {SelfClass},
     [](TFrame& F) { F.Result.S = UnicodeString(F.Class->Unit); }},
    {mkClassFunction, u"UnitScope", u"TObjectUnitScopeFunction", bxUnicodeString, u"TObject", {}, {SelfClass},
     [](TFrame& F) { F.Result.S = UnicodeString(F.Class->Unit); }},
    {mkObjectFunction, u"Equals", u"TObjectEqualsFunction", bxBoolean, u"TObject", {},
     {SelfObject, In(u"Obj", bxObject, u"TObject")},
     [](TFrame& F) { F.Result.B = F.Object->Equals(F.Rows[1].O); }},
    {mkObjectFunction, u"GetHashCode", u"TObjectGetHashCodeFunction", bxInt32, u"TObject", {}, {SelfObject},
     [](TFrame& F) { F.Result.I32 = F.Object->GetHashCode(); }},
    {mkObjectFunction, u"ToString", u"TObjectToStringFunction", bxUnicodeString, u"TObject", {}, {SelfObject},
     [](TFrame& F) { F.Result.S = F.Object->ToString(); }},
};

constexpr TUnitTables Unit{Types, Members};

// The unit's parts in registration order.
constexpr const TUnitPart* Parts[] = {
    &PartOf<Unit, std::size(Members)>,   // the COM base interfaces and TObject
    &StreamPart,                         // streams and encodings
    &StringListPart,                     // string lists
    &BitsPart,                           // bit sets and interface lists
    &IniFilePart,                        // INI files
    &AdapterPart,                        // stream adapters, the sequential file stream, exceptions
    &PointerListPart,                    // lists, object lists, stacks and queues
    &CollectionPart,                     // persistent objects, collections, components
    &DictionaryPart,                     // the dictionary and the column manager
};

}  // namespace UtilClassWrappers

// ---- the unit's entry points ------------------------------------------------------------------------

void FillUtilClassWrappersRegInfo(UtilClassWrappers::TRegInfo& RegInfo)
{
    // Cleared first so that filling twice does not double the list. The parts append in the order
    // in which RegisterUtilClassWrappers consumes the names.
    RegInfo.Names.clear();
    for (const UtilClassWrappers::TUnitPart* part : UtilClassWrappers::Parts) part->Fill(RegInfo);
}

void RegisterUtilClassWrappers(IdentReg::TIdentifierRegister& Register,
                               IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                               const UtilClassWrappers::TRegInfo& RegInfo)
{
    // The running index into RegInfo.Names: each part takes its names from here and returns where
    // the next begins. Names may be changed between filling and registering, but their number and
    // order may not.
    size_t call = 0;
    for (const UtilClassWrappers::TUnitPart* part : UtilClassWrappers::Parts)
        call = part->Register(Register, Registration, RegInfo, call);
}

TProviderResult GetStringValue(IValueProvider& Provider, UnicodeString& Value)
{
    // Read into a local so that Value keeps its old text when nothing is delivered.
    UnicodeString s;
    const TProviderResult status = Provider.GetValue(s);
    // The test is wider than a comparison with sOk: text delivered with another status is passed
    // on as well, and the caller judges by the status returned.
    if (IsValueDelivered(status)) Value = std::move(s);
    return status;
}

}  // namespace CodeUnits
