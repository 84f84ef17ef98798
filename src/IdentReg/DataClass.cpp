// Data classes, field managements, data objects and their bindings. Field
// storage sits unaligned in the object's block and is always reached through
// memcpy; strings and interfaces are raw counted handles there, the same
// handles a TBoxedValue holds.
#include "IdentReg/DataClass.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "CodeEval/Exceptions.h"
#include "CodeEval/ProviderConversion.h"
#include "CodeEval/RequestFailures.h"
#include "IdentReg/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/ScriptObjectOwnership.h"

namespace IdentReg {

using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// The lookup indexes the table by kind value minus one, so the kinds from bxBoolean to bxInterface
// must stay contiguous and in the table's order. A kind outside that range returns false and
// leaves FieldType as it was.
bool TryFieldTypeOfValueKind(TBoxedValueKind Kind, TFieldType& FieldType) noexcept
{
    const auto k = static_cast<uint8_t>(Kind);
    if (k < static_cast<uint8_t>(bxBoolean) || k > static_cast<uint8_t>(bxInterface)) return false;
    FieldType = FieldTypeOfValueKind[k - 1u];
    return true;
}

namespace {

// The bytes are copied into an aligned local, so p may have any alignment. Loading a string or
// interface handle adds no reference: the storage still owns it.
template <class T>
T Load(const uint8_t* p) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(static_cast<void*>(&v), p, sizeof(T));
    return v;
}

// The old bytes are overwritten without any release. For a counted handle the caller must load the
// old one first and release it once the new one is in place.
template <class T>
void Store(uint8_t* p, const T& v) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, static_cast<const void*>(&v), sizeof(T));
}

// One row per field type: its value kind, what its storage holds, what
// SetValue asks the provider for, and whether an object's end releases it.
template <TFieldType FT>
struct TFieldRow;
// The primary template is only declared, so using a field type that has no row here stops the
// build instead of picking a default.
#define IDENTREG_FIELD_ROW(FT, K, Stored, Request, Releases)      \
    template <>                                                   \
    struct TFieldRow<FT> {                                        \
        static constexpr TBoxedValueKind Kind = K;                \
        using TStored = Stored;                                   \
        using TRequest = Request;                                 \
        static constexpr bool NeedsFinalize = Releases;           \
    };
// field type        kind             storage                 request                       released
IDENTREG_FIELD_ROW(TFieldType::ftBoolean, bxBoolean, uint32_t, bool, false)   // the Boolean word
IDENTREG_FIELD_ROW(TFieldType::ftPointer, bxPointer, TTypedPointer, TTypedPointer, false)
IDENTREG_FIELD_ROW(TFieldType::ftUInt32, bxUInt32, uint32_t, uint32_t, false)
IDENTREG_FIELD_ROW(TFieldType::ftUInt64, bxUInt64, uint64_t, uint64_t, false)
IDENTREG_FIELD_ROW(TFieldType::ftInt32, bxInt32, int32_t, int32_t, false)
IDENTREG_FIELD_ROW(TFieldType::ftInt64, bxInt64, int64_t, int64_t, false)
IDENTREG_FIELD_ROW(TFieldType::ftCurrency, bxCurrency, Rtl::Currency, Rtl::Currency, false)
IDENTREG_FIELD_ROW(TFieldType::ftExtended, bxExtended, double, double, false)
IDENTREG_FIELD_ROW(TFieldType::ftAnsiString, bxAnsiString, TAnsiStrRec*, Rtl::AnsiString, true)
IDENTREG_FIELD_ROW(TFieldType::ftUnicodeString, bxUnicodeString, TUnicodeStrRec*, UnicodeString, true)
IDENTREG_FIELD_ROW(TFieldType::ftVariant, bxVariant, TResultCache, TBoxedValue, true)
IDENTREG_FIELD_ROW(TFieldType::ftObject, bxObject, TBoxedObject, Rtl::TObject*, false)   // with its serial
IDENTREG_FIELD_ROW(TFieldType::ftClass, bxClass, Rtl::TClass, Rtl::TClass, false)
IDENTREG_FIELD_ROW(TFieldType::ftInterface, bxInterface, Rtl::IInterface*, IPtr<Rtl::IInterface>, true)
#undef IDENTREG_FIELD_ROW

static_assert(sizeof(TTypedPointer) == 16 && sizeof(TResultCache) == 32 && sizeof(Rtl::Currency) == 8 &&
              sizeof(TBoxedObject) == 16);

[[noreturn]] void RaiseDataClass(std::u16string_view Message) { Rtl::Raise<EDataClassInvalidOperation>(Message); }

}  // namespace

// ---- TBasicFieldManagement -----------------------------------------------------------------------

TBasicFieldManagement::TBasicFieldManagement(TDataClassType* DataClassType, UnicodeStringView Identifier)
    : FDataClassType(DataClassType), FIdentifier(Identifier)
{
}

TProviderResult TBasicFieldManagement::GetValue(TDataObject*, TBoxedValue&) { RaiseDataClass(SInvalidOperation); }

void TBasicFieldManagement::SetValue(TDataObject*, const IPtr<IValueProvider>&) { RaiseDataClass(SInvalidOperation); }

namespace {
// A typed read: the field's boxed read, converted by the providers' table.
template <class T>
TProviderResult ReadConverted(TBasicFieldManagement& Field, TDataObject* DataObject, T& Value)
{
    // The boxed read hands over a counted string or a copied variant, so the box sits in a guard
    // while its content is converted.
    TBoxedValueGuard boxed;
    const TProviderResult s = Field.GetValue(DataObject, boxed.Value);
    // A status that delivers nothing goes back unchanged, and Value keeps what the caller had in
    // it.
    if (!IsValueDelivered(s)) return s;
    return CodeEval::detail::ConvertBoxed(boxed.Value, Value, true);
}
}  // namespace

// Each typed overload goes through the boxed read, so a field class has to implement only that one
// and gets the conversions from here.
#define IDENTREG_TYPED_READ(T)                                                                   \
    TProviderResult TBasicFieldManagement::GetValue(TDataObject* DataObject, T& Value)           \
    {                                                                                            \
        return ReadConverted(*this, DataObject, Value);                                          \
    }
IDENTREG_TYPED_READ(bool)
IDENTREG_TYPED_READ(uint32_t)
IDENTREG_TYPED_READ(uint64_t)
IDENTREG_TYPED_READ(int32_t)
IDENTREG_TYPED_READ(int64_t)
IDENTREG_TYPED_READ(double)
IDENTREG_TYPED_READ(Rtl::Currency)
IDENTREG_TYPED_READ(TTypedPointer)
IDENTREG_TYPED_READ(Rtl::TClass)
IDENTREG_TYPED_READ(Rtl::TObject*)
IDENTREG_TYPED_READ(IPtr<Rtl::IInterface>)
IDENTREG_TYPED_READ(UnicodeString)
IDENTREG_TYPED_READ(Rtl::AnsiString)
#undef IDENTREG_TYPED_READ

IPtr<CodeEval::TParameterAbstractFunction> TBasicFieldManagement::GetPropertyGetter(int32_t CallingParameterCount)
{
    // The field passes itself as the binding's context, which the binding's constructor casts back
    // to TBasicFieldManagement. The field must therefore live as long as the binding is used.
    return IPtr<CodeEval::TParameterAbstractFunction>(
        new TDataClassGetPropertyFunction(this, nullptr, nullptr, CallingParameterCount));
}

IPtr<CodeEval::TParameterAbstractFunction> TBasicFieldManagement::GetPropertySetter(int32_t CallingParameterCount)
{
    return IPtr<CodeEval::TParameterAbstractFunction>(
        new TDataClassSetPropertyFunction(this, nullptr, nullptr, CallingParameterCount));
}

// ---- TTypedFieldManagement -----------------------------------------------------------------------

template <TFieldType FT>
TTypedFieldManagement<FT>::TTypedFieldManagement(TDataClassType* DataClassType, UnicodeStringView Identifier)
    : TBasicFieldManagement(DataClassType, Identifier)
{
    // SetValue later uses this place type to take a value as a variable of the declared type
    // would.
    this->FPlaceType = CodeEval::PlaceOfKind(TFieldRow<FT>::Kind);
    // Constructing a field reserves its storage in the class as a side effect. A Boolean gets one
    // bit of a shared word; other types get exactly the size of their stored form, with no
    // padding. An Int32 followed by an Int64 in an empty layout lands at offsets 0 and 4, which is
    // why access goes through Load and Store.
    if constexpr (FT == TFieldType::ftBoolean)
        DataClassType->AllocBit(this->FOffset, FMask);
    else
        DataClassType->AllocData(static_cast<int32_t>(sizeof(typename TFieldRow<FT>::TStored)), this->FOffset);
}

template <TFieldType FT>
bool TTypedFieldManagement<FT>::NeedsFinalize() const noexcept
{
    // AddField asks this once, when the field is created, to decide whether to link it into the
    // chain that Detach walks.
    return TFieldRow<FT>::NeedsFinalize;
}

template <TFieldType FT>
TBoxedValueKind TTypedFieldManagement<FT>::GetVType() const noexcept
{
    return TFieldRow<FT>::Kind;
}

// Works on the bare block, because Detach has already cut the object from its class when it calls
// this. Each branch also resets the storage, so no stale handle stays behind.
template <TFieldType FT>
void TTypedFieldManagement<FT>::Finalize(uint8_t* Data) noexcept
{
    uint8_t* p = Data + this->FOffset;
    if constexpr (FT == TFieldType::ftAnsiString) {
        TAnsiStrRec::Release(Load<TAnsiStrRec*>(p));
        Store<TAnsiStrRec*>(p, nullptr);
    } else if constexpr (FT == TFieldType::ftUnicodeString) {
        TUnicodeStrRec::Release(Load<TUnicodeStrRec*>(p));
        Store<TUnicodeStrRec*>(p, nullptr);
    } else if constexpr (FT == TFieldType::ftInterface) {
        // The field is emptied before _Release, since the release may run the interface's own
        // code, which must not find the old pointer here.
        if (Rtl::IInterface* intf = Load<Rtl::IInterface*>(p)) {
            Store<Rtl::IInterface*>(p, nullptr);
            intf->_Release();
        }
    } else if constexpr (FT == TFieldType::ftVariant) {
        // The cache is cleared in a local copy and then written back, as the unaligned storage
        // cannot be handed over by reference.
        TResultCache cache = Load<TResultCache>(p);
        ClearResultCache(cache);
        Store(p, cache);
    }
}

template <TFieldType FT>
TProviderResult TTypedFieldManagement<FT>::GetValue(TDataObject* DataObject, TBoxedValue& Value)
{
    const uint8_t* p = DataObject->Data() + this->FOffset;
    if constexpr (FT == TFieldType::ftBoolean) {
        // The mask has a single bit. With mask 4, a word of 6 gives 4 and reads true, while a word
        // of 3 gives 0 and reads false.
        SetBoolean(Value, (Load<uint32_t>(p) & FMask) == FMask);
    } else if constexpr (FT == TFieldType::ftPointer) {
        SetPointer(Value, Load<TTypedPointer>(p));
    } else if constexpr (FT == TFieldType::ftUInt32) {
        SetUInt32(Value, Load<uint32_t>(p));
    } else if constexpr (FT == TFieldType::ftUInt64) {
        SetUInt64(Value, Load<uint64_t>(p));
    } else if constexpr (FT == TFieldType::ftInt32) {
        SetInt32(Value, Load<int32_t>(p));
    } else if constexpr (FT == TFieldType::ftInt64) {
        SetInt64(Value, Load<int64_t>(p));
    } else if constexpr (FT == TFieldType::ftCurrency) {
        SetCurrency(Value, Load<Rtl::Currency>(p));
    } else if constexpr (FT == TFieldType::ftExtended) {
        SetExtended(Value, Load<double>(p));
    } else if constexpr (FT == TFieldType::ftAnsiString) {
        // The box receives the same record as the field, so it needs a reference of its own.
        // Without AddRef, clearing the box would take away the field's reference.
        TAnsiStrRec* s = Load<TAnsiStrRec*>(p);
        TAnsiStrRec::AddRef(s);
        Value.VAnsiString = s;
        Value.VType = bxAnsiString;
    } else if constexpr (FT == TFieldType::ftUnicodeString) {
        TUnicodeStrRec* s = Load<TUnicodeStrRec*>(p);
        TUnicodeStrRec::AddRef(s);
        Value.VUnicodeString = s;
        Value.VType = bxUnicodeString;
    } else if constexpr (FT == TFieldType::ftVariant) {
        // A variant field stores a status beside its value. If that status delivers nothing, it is
        // returned and Value is not touched.
        const TResultCache cache = Load<TResultCache>(p);
        if (!IsValueDelivered(cache.RecValueStatus)) return cache.RecValueStatus;
        // A copy of its own (arrays deeply), so that the reader cannot change the field.
        CopyBoxedValue(Value, cache.RecValue);
        return cache.RecValueStatus;
    } else if constexpr (FT == TFieldType::ftObject) {
        // Freed elsewhere (its address perhaps another object's since): the
        // address without a serial reads as freed.
        const TBoxedObject ref = Load<TBoxedObject>(p);
        Value.VObject = {ref.Instance, ref.Instance && Rtl::TObject::IsAlive(ref.Instance, ref.Serial) ? ref.Serial : 0};
        Value.VType = bxObject;
    } else if constexpr (FT == TFieldType::ftClass) {
        SetClass(Value, Load<Rtl::TClass>(p));
    } else if constexpr (FT == TFieldType::ftInterface) {
        SetInterface(Value, Load<Rtl::IInterface*>(p));
    }
    return sOk;
}

// Takes the provider's value, converts it to the request type and only then writes to the field,
// so a failed assignment leaves the old content in place. Where a counted handle is replaced, the
// old one is released last.
template <TFieldType FT>
void TTypedFieldManagement<FT>::SetValue(TDataObject* DataObject, const IPtr<IValueProvider>& Provider)
{
    using TRequest = typename TFieldRow<FT>::TRequest;
    // Taken as a variable of the declared type takes it, then as the storage holds it.
    TBoxedValueGuard taken;
    // The value is taken into a guard, so an exception further down does not leak what the
    // provider delivered.
    CodeEval::TTaken t = CodeEval::TakeValue(*Provider, this->FPlaceType, taken.Value);
    TProviderResult s = t.Status;
    TRequest value{};
    uint8_t* p = DataObject->Data() + this->FOffset;
    if constexpr (FT == TFieldType::ftUnicodeString) {
        // A text is stored shared, as a variable stores it.
        if (s == sOk && taken.Value.VType == bxUnicodeString) {
            // Storing comes before releasing, so the field never holds a released handle. It also
            // covers a field assigned its own text: the read through GetValue raises the count
            // from 1 to 2, and this release brings it back to 1.
            TUnicodeStrRec* old = Load<TUnicodeStrRec*>(p);
            Store(p, taken.Release().VUnicodeString);
            TUnicodeStrRec::Release(old);
            return;
        }
    }
    if (s == sOk) {
        if constexpr (FT == TFieldType::ftVariant) {
            // Release moves ownership out of the guard into a plain boxed value, which from here
            // on has to end up in the field.
            value = taken.Release();
        } else if ((s = CodeEval::detail::ConvertBoxed(taken.Value, value, true)) != sOk) {
            // The cause is worded from the value as taken, before conversion. The cache only
            // borrows it, and the guard stays its owner.
            TResultCache stored{taken.Value, sOk};   // read, not owned
            t.Cause = CodeEval::VariableCause(stored, TFieldRow<FT>::Kind);
        }
    } else if (t.Cause.empty()) {
        // TakeValue may already have given a cause, which is then kept. Only an empty one is
        // replaced by a cause worked out from the provider and the status.
        t.Cause = CodeEval::RequestFailureCause(*Provider, s, this->FPlaceType.Kind);
    }
    if (s != sOk) {
        if constexpr (FT == TFieldType::ftVariant)
            if (IsValueDelivered(s)) ClearBoxedValue(value);
        // The cause names the field and the specific reason, while the message itself is the
        // general one with the class name of the field management.
        Rtl::RaiseWithCause<EDataClassAcquireValueFailure>(u"field " + this->Identifier() + u": " + t.Cause,
                                                           Rtl::Format(SErrorAcquiringValue, {this->ClassName()}));
    }
    if constexpr (FT == TFieldType::ftBoolean) {
        // Other Boolean fields share this word, so only the masked bit may change. With word 5 and
        // mask 2, true stores 7; with word 7 and mask 2, false stores 5.
        const uint32_t word = Load<uint32_t>(p);
        Store<uint32_t>(p, value ? word | FMask : word & ~FMask);
    } else if constexpr (FT == TFieldType::ftAnsiString) {
        // Create makes a new record whose reference belongs to the field, and the old record goes
        // only after the new one is stored.
        TAnsiStrRec* old = Load<TAnsiStrRec*>(p);
        Store(p, TAnsiStrRec::Create(std::move(value)));
        TAnsiStrRec::Release(old);
    } else if constexpr (FT == TFieldType::ftUnicodeString) {
        // Reached when the value taken was not itself a Unicode text and had to be converted, so
        // there is no record to share and a new one is created.
        TUnicodeStrRec* old = Load<TUnicodeStrRec*>(p);
        Store(p, TUnicodeStrRec::Create(std::move(value)));
        TUnicodeStrRec::Release(old);
    } else if constexpr (FT == TFieldType::ftInterface) {
        // Detach passes the reference held by value on to the field without counting again. The
        // old interface is released last, because its _Release may run code that reads this field
        // and should see the new pointer.
        Rtl::IInterface* old = Load<Rtl::IInterface*>(p);
        Store(p, value.Detach());
        if (old) old->_Release();
    } else if constexpr (FT == TFieldType::ftVariant) {
        // The previous cache is cleared after the new one is stored, since clearing may release
        // strings or interfaces and so run other code.
        TResultCache previous = Load<TResultCache>(p);
        TResultCache cache;
        cache.RecValue = value;   // moved in, not copied
        cache.RecValueStatus = sOk;
        Store(p, cache);
        ClearResultCache(previous);
    } else if constexpr (FT == TFieldType::ftObject) {
        // Objects are not counted. The serial stored with the address lets GetValue tell this
        // object from a later one at the same address; nil is stored with serial 0.
        Store(p, TBoxedObject{value, value ? value->Serial() : 0});
    } else {
        // The remaining types are plain values that own nothing, so they are overwritten with no
        // release.
        Store<typename TFieldRow<FT>::TStored>(p, value);
    }
}

// The member templates are defined in this source file, so each field type has to be instantiated
// explicitly for other units to link against it. A new field type needs a row in the table above,
// a line here and an entry in FieldFactories.
template class TTypedFieldManagement<TFieldType::ftBoolean>;
template class TTypedFieldManagement<TFieldType::ftPointer>;
template class TTypedFieldManagement<TFieldType::ftUInt32>;
template class TTypedFieldManagement<TFieldType::ftUInt64>;
template class TTypedFieldManagement<TFieldType::ftInt32>;
template class TTypedFieldManagement<TFieldType::ftInt64>;
template class TTypedFieldManagement<TFieldType::ftCurrency>;
template class TTypedFieldManagement<TFieldType::ftExtended>;
template class TTypedFieldManagement<TFieldType::ftAnsiString>;
template class TTypedFieldManagement<TFieldType::ftUnicodeString>;
template class TTypedFieldManagement<TFieldType::ftVariant>;
template class TTypedFieldManagement<TFieldType::ftObject>;
template class TTypedFieldManagement<TFieldType::ftClass>;
template class TTypedFieldManagement<TFieldType::ftInterface>;

namespace {
using TFieldFactory = TBasicFieldManagement* (*)(TDataClassType*, UnicodeStringView);
// Gives the constructors of the different field classes one common function type, so that they fit
// in a table. The call also reserves storage in DataClassType, through the constructor.
template <class C>
TBasicFieldManagement* MakeField(TDataClassType* DataClassType, UnicodeStringView Identifier)
{
    return new C(DataClassType, Identifier);
}
// Indexed by TFieldType.
constexpr TFieldFactory FieldFactories[FieldTypeCount] = {
    &MakeField<TBooleanFieldManagement>,    &MakeField<TPointerFieldManagement>,
    &MakeField<TUInt32FieldManagement>,     &MakeField<TUInt64FieldManagement>,
    &MakeField<TInt32FieldManagement>,      &MakeField<TInt64FieldManagement>,
    &MakeField<TCurrencyFieldManagement>,   &MakeField<TExtendedFieldManagement>,
    &MakeField<TAnsiStringFieldManagement>, &MakeField<TUnicodeStringFieldManagement>,
    &MakeField<TBoxedValueFieldManagement>, &MakeField<TObjectFieldManagement>,
    &MakeField<TClassFieldManagement>,      &MakeField<TInterfaceFieldManagement>};
}  // namespace

// ---- TDataClassType --------------------------------------------------------------------------------

bool TDataClassType::Holds(Rtl::TObject& Object) const noexcept
{
    // An object that is not a data object gives false here, before its data class is looked at.
    auto* obj = Rtl::ObjectAs<TDataObject>(&Object);
    return obj && obj->DataClassType()->InheritsFromDataObjectClass(this);
}

namespace {
// A data object is named by its data class wherever a cause names an object.
Rtl::UnicodeString DataObjectPhrase(Rtl::TObject& Object)
{
    // The empty text tells the caller that this phraser has no name for the object.
    if (auto* obj = Rtl::ObjectAs<TDataObject>(&Object)) return u"an object of data class " + obj->DataClassType()->DataClassName();
    return {};
}
}  // namespace

// Records are handed out from blocks of 16 that are linked and never moved. Slot tables, including
// those of descendant classes, keep bare pointers into them, so a growing array would not do.
struct TDataClassType::TVirtualMethodRecordSupply {
    std::array<TVirtualMethodRecord, 16> RecVirtualMethodRecords{};
    int32_t RecCount = 0;
    TVirtualMethodRecordSupply* RecNext = nullptr;
};

// A child starts from its parent's layout: its fields follow the parent's data at the same
// offsets, so code of the parent's fields works on the child's objects. The values are copied here
// once; what the parent changes later in its own data members does not reach the child.
TDataClassType::TDataClassType(TDataClassType* Parent, UnicodeStringView DataClassName)
    : FDataClassName(DataClassName), FParent(Parent)
{
    CodeEval::SetObjectPhraser(&DataObjectPhrase);
    if (Parent) {
        FInheritanceDepth = Parent->FInheritanceDepth + 1;
        // The line runs from the root class to this one, so room is made for the parent's line
        // plus this class itself, which is added at the end.
        FInheritanceLine.reserve(FInheritanceDepth + 1);
        FInheritanceLine = Parent->FInheritanceLine;
        // The slot table is shared, not copied, until parent or child changes it; MakeSlotsUnique
        // then makes the copy.
        FVirtualMethodSlots = Parent->FVirtualMethodSlots;
        FDataSize = Parent->FDataSize;
        // The child's finalize chain begins as the parent's. Fields of the child are later linked
        // in front of it, so one walk from the child's head covers the inherited fields too.
        FToFinalizeHead = Parent->FToFinalizeHead;
        FFinalizeSlotIndex = Parent->FFinalizeSlotIndex;
        FFinalizeDataClass = Parent->FFinalizeDataClass;
        // The child builds on this layout: fields added now would overlap the child's.
        Parent->FLayoutFixed = true;
    } else {
        FVirtualMethodSlots = std::make_shared<std::vector<TVirtualMethodRecord*>>();
    }
    FInheritanceLine.push_back(this);
}

// Deleting an object unlinks it from FOwnedHead through Detach, which is what ends the loop. No
// finalization method runs here, as that is done by ReleaseObjects or TDataObject::Free.
TDataClassType::~TDataClassType()
{
    while (FOwnedHead) delete FOwnedHead;
    while (TVirtualMethodRecordSupply* supply = FVirtualMethodSlotsSupplyHead) {
        FVirtualMethodSlotsSupplyHead = supply->RecNext;
        delete supply;
    }
    // Fields and allocator go after the objects, since Detach calls Finalize on the fields and
    // gives the block back to the allocator. The chain also reaches into the ancestors' fields, so
    // an ancestor must outlive the objects of its descendants.
    for (auto& field : FFields) field.reset();
    FRecordAllocater.reset();
}

TBasicFieldManagement* TDataClassType::AddField(UnicodeStringView Identifier, TFieldType FieldType)
{
    // The layout is fixed once a child class or a first object exists, because both rely on the
    // current offsets and size.
    if (FLayoutFixed) RaiseDataClass(SInvalidOperation);
    // Room is made before the field is created, so that emplace_back, which takes over the bare
    // pointer, does not have to allocate and cannot fail and lose it. An empty list first gets
    // room for 16 fields.
    if (static_cast<size_t>(FFieldCount) == FFields.capacity()) FFields.reserve(static_cast<size_t>(FFieldCount) + 16);
    TBasicFieldManagement* field = FieldFactories[static_cast<uint8_t>(FieldType)](this, Identifier);
    FFields.emplace_back(field);
    ++FFieldCount;
    // The new field goes to the front of the chain, so the fields added last are finalized first.
    if (field->NeedsFinalize()) {
        field->FNextToFinalize = FToFinalizeHead;
        FToFinalizeHead = field;
    }
    return field;
}

// Hands out the current end of the block and moves it on, without alignment. At a size of 12, a
// request for 8 bytes gets offset 12 and leaves the size at 20.
void TDataClassType::AllocData(int32_t Size, int32_t& Offset) noexcept
{
    Offset = FDataSize;
    FDataSize += Size;
}

void TDataClassType::AllocBit(int32_t& Offset, uint32_t& Mask) noexcept
{
    // A zero mask means that no word has a free bit, so a new 4-byte word is reserved and filled
    // from its lowest bit. Other fields may be added in between; the offset kept in FBitOffset
    // lets later Booleans still use the same word.
    if (FBitMask == 0) {
        AllocData(4, FBitOffset);
        FBitMask = 1;
    }
    Offset = FBitOffset;
    Mask = FBitMask;
    // After the 32nd bit the shift pushes the mask out to 0, so the 33rd Boolean starts a new
    // word.
    FBitMask <<= 1;
}

int32_t TDataClassType::DeepFieldCount() const noexcept
{
    // The line includes this class, so a class with 3 fields under a root with 2 counts 5.
    int32_t n = 0;
    for (const TDataClassType* c : FInheritanceLine) n += c->FFieldCount;
    return n;
}

TVirtualMethodRecord* TDataClassType::TakeVirtualMethodRecord(TDataClassType* Introducer)
{
    // A new block is put in front when there is none or the front one has used all 16 records.
    // Only the front block is ever filled further.
    if (!FVirtualMethodSlotsSupplyHead || FVirtualMethodSlotsSupplyHead->RecCount == 16) {
        auto* supply = new TVirtualMethodRecordSupply;
        supply->RecNext = FVirtualMethodSlotsSupplyHead;
        FVirtualMethodSlotsSupplyHead = supply;
    }
    TVirtualMethodRecord& rec =
        FVirtualMethodSlotsSupplyHead->RecVirtualMethodRecords[static_cast<size_t>(FVirtualMethodSlotsSupplyHead->RecCount++)];
    // Two classes are noted: the one that introduced the slot, which callers must name, and the
    // one that owns this record and may set its body. For a new slot they are the same.
    rec.RecDataClassType = Introducer;
    rec.RecOverrideDataClassType = this;
    return &rec;
}

void TDataClassType::MakeSlotsUnique()
{
    // More than one user means that a parent or child shares the table. Only the pointers are
    // copied, so both tables still refer to the same records until a slot is replaced.
    if (FVirtualMethodSlots.use_count() > 1)
        FVirtualMethodSlots = std::make_shared<std::vector<TVirtualMethodRecord*>>(*FVirtualMethodSlots);
}

TVirtualMethodRecord* TDataClassType::CheckedSlot(int32_t SlotIndex) const
{
    // The negative case is tested first, as the cast to size_t would turn it into a huge index.
    if (SlotIndex < 0 || static_cast<size_t>(SlotIndex) >= FVirtualMethodSlots->size()) RaiseDataClass(SInvalidVirtualMethodIndex);
    return (*FVirtualMethodSlots)[static_cast<size_t>(SlotIndex)];
}

// A class that inherits 3 slots gets index 3 for its first new one. The table is made its own
// beforehand, so neither the parent nor existing children see the added slot.
int32_t TDataClassType::NewVirtualMethodSlotIndex()
{
    MakeSlotsUnique();
    FVirtualMethodSlots->reserve(FVirtualMethodSlots->size() + 1);
    FVirtualMethodSlots->push_back(TakeVirtualMethodRecord(this));
    return static_cast<int32_t>(FVirtualMethodSlots->size() - 1);
}

void TDataClassType::OpenVirtualMethodSlot(int32_t SlotIndex, TDataClassType* DataClass)
{
    const TVirtualMethodRecord* current = CheckedSlot(SlotIndex);
    if (current->RecDataClassType == this) RaiseDataClass(SVirtualMethodAlreadyOverriden);
    // The caller must name the class that introduced the slot, which catches an index meant for a
    // different method.
    if (current->RecDataClassType != DataClass) RaiseDataClass(SInvalidVirtualMethodClass);
    // The table must be this class's own before the entry is replaced, or the parent's method
    // would be replaced as well. The new record has no body, so until SetVirtualMethod is called
    // GetVirtualMethod raises instead of falling back to the inherited method.
    MakeSlotsUnique();
    (*FVirtualMethodSlots)[static_cast<size_t>(SlotIndex)] = TakeVirtualMethodRecord(DataClass);
}

void TDataClassType::SetVirtualMethod(int32_t SlotIndex, TDataClassType* DataClass, const IPtr<IProcessBlock>& Value)
{
    TVirtualMethodRecord* rec = CheckedSlot(SlotIndex);
    // The record may still be the one of an ancestor. It can be filled only after
    // NewVirtualMethodSlotIndex or OpenVirtualMethodSlot has given this class a record of its own.
    if (rec->RecOverrideDataClassType != this) RaiseDataClass(SVirtualMethodNotMarkedToBeOverriden);
    if (rec->RecDataClassType != DataClass) RaiseDataClass(SInvalidVirtualMethodClass);
    if (rec->RecExecInt) RaiseDataClass(SVirtualMethodAlreadySet);
    // Descendants that have not opened the slot point to this same record, so a body set after
    // they were created reaches them too.
    rec->RecExecInt = Value;
}

IPtr<IProcessBlock> TDataClassType::GetVirtualMethod(int32_t SlotIndex, TDataClassType* DataClass) const
{
    // No search up the ancestors is needed: the table entry is either this class's own record or
    // the inherited one.
    const TVirtualMethodRecord* rec = CheckedSlot(SlotIndex);
    if (rec->RecDataClassType != DataClass) RaiseDataClass(SInvalidVirtualMethodClass);
    if (!rec->RecExecInt) RaiseDataClass(SVirtualMethodNotImplemented);
    return rec->RecExecInt;
}

// Can be set once per class. A child copies the slot index and the class when it is constructed
// but not the flag, so it may name a finalizer of its own. The call has to come before children
// are created if they are to inherit it.
void TDataClassType::SetFinalizeProcedureSlot(int32_t SlotIndex, TDataClassType* DataClass)
{
    // Called only for its range check, which raises on a bad index; the record is not used.
    CheckedSlot(SlotIndex);
    if (FFinalizeProcedureIsSet) RaiseDataClass(SFinalizationVirtualMethodAlreadySet);
    FFinalizeSlotIndex = SlotIndex;
    FFinalizeDataClass = DataClass;
    FFinalizeProcedureIsSet = true;
}

TDataObject* TDataClassType::NewObject()
{
    // The allocator is created with the first object, because its record size must be the final
    // data size. From then on AddField refuses new fields.
    if (!FRecordAllocater)
        FRecordAllocater = std::make_unique<TRecordAllocater>(static_cast<uint32_t>(FDataSize), 0x10000u,
                                                              TRecordAlignment::alNativeSize, TRecordPoolLevel::plGlobal);
    FLayoutFixed = true;
    auto* data = static_cast<uint8_t*>(FRecordAllocater->New());
    // Zeroed storage means nil handles and false Booleans. SetValue and Finalize load the old
    // handle without asking whether the field was ever set, so leftover bytes would be released as
    // if they were handles.
    std::memset(data, 0, static_cast<size_t>(FDataSize));
    TDataObject* obj;
    try {
        obj = new TDataObject(this, data);
    } catch (...) {
        // Until the constructor has finished, no object owns the block, so it is returned here.
        FRecordAllocater->Release(data);
        throw;
    }
    // The class keeps its objects in a doubly linked list with the newest in front, which lets
    // Detach take one out without a search.
    obj->FNextOwned = FOwnedHead;
    if (FOwnedHead) FOwnedHead->FPreviousOwned = obj;
    FOwnedHead = obj;
    return obj;
}

void TDataClassType::ReleaseObjects() { ReleaseObjects(std::vector<TDataClassType*>{this}); }

// Works in three passes over all the classes: collect the objects to finalize, run their
// finalizers, then destroy whatever is left. The first error is kept and raised at the end, so one
// failing finalizer does not keep the other objects from being released.
void TDataClassType::ReleaseObjects(const std::vector<TDataClassType*>& Classes)
{
    std::exception_ptr error;
    // The objects to finalize, taken before any finalizer runs: one may
    // free or create objects, so each is checked before its turn.
    struct TPending {
        TDataObject* Object;
        uint64_t Serial;
        IProcessBlock* Body;
    };
    // Holds a reference to each body while the finalizers run, since the pending entries carry
    // only bare pointers to them.
    std::vector<IPtr<IProcessBlock>> bodies;
    std::vector<TPending> pending;
    for (TDataClassType* cls : Classes) {
        if (!cls->FFinalizeDataClass) continue;
        IPtr<IProcessBlock> body;
        try {
            // The lookup raises when the slot has no body. That is noted as an error, and the
            // objects of this class are still destroyed in the last pass, without a finalizer.
            body = cls->GetVirtualMethod(cls->FFinalizeSlotIndex, cls->FFinalizeDataClass);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        if (!body) continue;
        // Only the objects present now are listed. One that a finalizer creates later is destroyed
        // below without a finalizer run from this list.
        for (TDataObject* obj = cls->FOwnedHead; obj; obj = obj->FNextOwned)
            if (!obj->FFinalized) pending.push_back({obj, obj->Serial(), body.get()});
        bodies.push_back(std::move(body));
    }
    // The order runs across all the classes by descending serial: objects with serials 7, 3 and 9
    // are finalized as 9, 7, 3.
    std::sort(pending.begin(), pending.end(), [](const TPending& a, const TPending& b) { return a.Serial > b.Serial; });
    // An earlier finalizer may have freed this object or caused its own finalizer to run, so both
    // are checked right before the call.
    for (const TPending& p : pending)
        if (Rtl::TObject::IsAlive(p.Object, p.Serial) && !p.Object->FFinalized) p.Object->RunFinalizer(p.Body, error);
    // An object something holds (the carrier of a raise that escaped the run)
    // is left to its holder, which frees it after this class is done with it.
    for (TDataClassType* cls : Classes)
        while (TDataObject* obj = cls->FOwnedHead) {
            if (Rtl::TObject::HoldCount(obj) > 0)
                obj->Detach();
            else
                delete obj;
        }
    // Raised only now, when no class in the list owns an object any more.
    if (error) std::rethrow_exception(error);
}

// ---- TDataObject -------------------------------------------------------------------------------------

TDataObject::~TDataObject() { Detach(); }

// Unlinks the object from its class, finalizes its fields and returns its block. The destructor
// calls it again for an object that was detached earlier, and the nil class makes that second call
// do nothing.
void TDataObject::Detach() noexcept
{
    TDataClassType* cls = FDataClassType;
    if (!cls) return;
    // Cleared first, because releasing a field may run code that comes back to this object; a
    // nested call then returns at once.
    FDataClassType = nullptr;
    // With no predecessor the object should be the head of the list, and the head moves on to its
    // successor.
    if (FPreviousOwned)
        FPreviousOwned->FNextOwned = FNextOwned;
    else if (cls->FOwnedHead == this)
        cls->FOwnedHead = FNextOwned;
    if (FNextOwned) FNextOwned->FPreviousOwned = FPreviousOwned;
    // The fields must be finalized while the block still exists. The chain starts with the fields
    // of the object's own class and goes on to the inherited ones.
    for (TBasicFieldManagement* field = cls->FToFinalizeHead; field; field = field->NextToFinalize()) field->Finalize(FData);
    cls->FRecordAllocater->Release(FData);
    FPreviousOwned = FNextOwned = nullptr;
    FData = nullptr;
}

void TDataObject::RunFinalizer(IProcessBlock* Body, std::exception_ptr& Error) noexcept
{
    // Set before the body runs, so that a body that frees the object does not start the finalizer
    // a second time.
    FFinalized = true;
    try {
        // A counted provider of the object rather than the object itself: the
        // body may free the object, and its callers release their references later.
        const TFunctionParameters parameters{IPtr<IValueProvider>(new CodeEval::TObjectConstValueProvider(this))};
        Body->Execute(parameters, TByRefParameters{}, nullptr);
    } catch (...) {
        // Nothing leaves this method as an exception. An error that is already noted is kept, and
        // a later one is dropped.
        if (!Error) Error = std::current_exception();
    }
}

// A data object is uncounted but belongs to the script: it unlinks itself
// from its class and runs its finalizer when freed.
[[maybe_unused]] const bool DataObjectsFreeThemselves = Rtl::RegisterScriptFreeProc(
    TDataObject::StaticClass(), [](Rtl::TObject& Obj) { TDataObject::Free(static_cast<TDataObject*>(&Obj)); });

// Runs the finalizer if it has not run yet, then deletes the object. An error from the finalizer
// is held back until the object is gone, so a failing finalizer does not leave it alive.
void TDataObject::Free(TDataObject* Object)
{
    if (!Object) return;
    std::exception_ptr error;
    TDataClassType* cls = Object->FDataClassType;
    if (cls->FFinalizeDataClass && !Object->FFinalized) {
        // The serial is read up front, because after the body has run the object may no longer
        // exist and only address and serial together can tell.
        const uint64_t serial = Object->Serial();
        Object->FFinalized = true;
        IPtr<IProcessBlock> body;
        try {
            // A slot without a body raises here; the error is kept and the object is still
            // deleted.
            body = cls->GetVirtualMethod(cls->FFinalizeSlotIndex, cls->FFinalizeDataClass);
        } catch (...) {
            error = std::current_exception();
        }
        if (body) Object->RunFinalizer(body.get(), error);
        // The finalization method may have freed the object itself.
        if (!Rtl::TObject::IsAlive(Object, serial)) {
            if (error) std::rethrow_exception(error);
            return;
        }
    }
    delete Object;
    if (error) std::rethrow_exception(error);
}

// A data object is its own value provider and answers with itself, both boxed and as an object.
TProviderResult TDataObject::GetValue(TBoxedValue& Value)
{
    SetObject(Value, this);
    return sOk;
}

TProviderResult TDataObject::GetValue(Rtl::TObject*& Value)
{
    Value = this;
    return sOk;
}

TProviderResult TDataObject::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    // An object stands for its class only where the request allows it; otherwise the request fails
    // as a conversion error.
    if (!AllowInstanceClass) return eprConvertError;
    Value = ClassType();
    return sOk;
}

// ---- property bindings ---------------------------------------------------------------------------

namespace {

constexpr TParameterInfo GetPropertyRows[] = {{u"Self", bxObject, u"TDataObject", pikSelf, pmRequired}};
constexpr TParameterInfo SetPropertyRows[] = {{u"Self", bxObject, u"TDataObject", pikSelf, pmRequired},
                                              {u"Value", bxVariant, u"", pikInput, pmRequired}};
constexpr TParameterInfo ConstructorFunctionRows[] = {{u"ClassType", bxObject, u"TDataClassType", pikInput, pmRequired}};
constexpr TParameterInfo ConstructorProcedureRows[] = {{u"Self", bxObject, u"TDataObject", pikInputOpen, pmRequired},
                                                       {u"", bxNoValue, u"", pikTerminateIndication, pmRequired}};
constexpr TParameterInfo SetFieldsFunctionRows[] = {{u"ClassType", bxObject, u"TDataClassType", pikInputOpen, pmRequired},
                                                    {u"FieldInits", bxVariant, u"TBoxedValue", pikInputOpen, pmRequired}};
constexpr TParameterInfo SetFieldsProcedureRows[] = {{u"Self", bxObject, u"TDataObject", pikInput, pmRequired},
                                                     {u"FieldInits", bxVariant, u"TBoxedValue", pikInputOpen, pmRequired}};

// Count is given by the caller and not taken from the array, since the bindings with open rows
// pass -1 while the others pass 1 or 2. The rows are static tables, so the pointer handed out
// stays valid.
template <size_t N>
int32_t RowsOf(const TParameterInfo (&Rows)[N], PParametersInfo& Result, int32_t Count) noexcept
{
    Result = PParametersInfo(Rows);
    return Count;
}

// The Self argument as a data object whose class has the field.
TDataObject* SelfWithField(CodeEval::TParameterAbstractFunction& Binding, const TBasicFieldManagement* Field)
{
    TDataObject* obj = Binding.SelfAs<TDataObject>();
    // The field's offset only has meaning in a block of its own class or a descendant. For an
    // object of another class the access could land on a different field or past the end of the
    // block. Parameter 0 is Self.
    if (!obj->DataClassType()->InheritsFromDataObjectClass(Field->DataClassType())) Binding.RaiseInvalidParameterValue(0);
    return obj;
}

// Assigns Object's fields, from its root class's down, from Parameters[1], [2], ...
void AssignFields(TDataObject* Object, const CodeEval::TFunctionParameters& Parameters)
{
    // Parameter 0 is the class or object itself. With 2 fields in the root and 1 in the child,
    // parameters 1 and 2 go to the root's fields and 3 to the child's. If there are fewer
    // parameters, the remaining fields keep what they hold.
    size_t next = 1;
    for (TDataClassType* cls : Object->DataClassType()->InheritanceLine())
        for (int32_t i = 0; i < cls->FieldCount(); ++i) {
            if (next >= Parameters.size()) return;
            cls->GetField(i)->SetValue(Object, Parameters[next++]);
        }
}

int32_t DeepFieldCountOf(void* DataClass) noexcept
{
    // With no class known the count is 0, so the callers, which add one, accept just the class or
    // object itself.
    return DataClass ? static_cast<TDataClassType*>(DataClass)->DeepFieldCount() : 0;
}

// Row 0 stands for the class or object, then one row per field in assignment order.
TParametersInfoArray SetFieldsRows(void* DataClass, int32_t CallingParameterCount)
{
    TParametersInfoArray rows;
    // Rows are made for the parameters given, up to one per field plus row 0. For 5 fields and 3
    // parameters that is min(3, 6) = 3: row 0 and the first two fields.
    const int32_t n = std::min(CallingParameterCount, DeepFieldCountOf(DataClass) + 1);
    if (n <= 0) return rows;
    rows.Add({u"", bxNoValue, u"", pikSelf, pmRequired});
    if (!DataClass) return rows;
    for (TDataClassType* cls : static_cast<TDataClassType*>(DataClass)->InheritanceLine())
        for (int32_t i = 0; i < cls->FieldCount(); ++i) {
            if (static_cast<int32_t>(rows.size()) >= n) return rows;
            rows.Add({u"", bxNoValue, u"", pikInput, pmRequired}, cls->GetField(i)->Identifier());
        }
    return rows;
}

// The data class given as the first argument, nil when there is none.
TDataClassType* ClassArgument(const CodeEval::TFunctionParameters& Parameters)
{
    Rtl::TObject* obj = nullptr;
    if (Parameters.empty() || Parameters[0]->GetValue(obj) != sOk) return nullptr;
    return Rtl::ObjectAs<TDataClassType>(obj);
}

}  // namespace

TDataClassGetPropertyFunction::TDataClassGetPropertyFunction(void* Context, void* Data, Rtl::TObject* Caller,
                                                             int32_t CallingParameterCount) noexcept
    : TTypedParameterAbstractFunction(Context, Data, Caller, CallingParameterCount),
      FFieldManagement(static_cast<TBasicFieldManagement*>(Context))
{
}

int32_t TDataClassGetPropertyFunction::ParametersInfo(PParametersInfo& Rows) noexcept { return RowsOf(GetPropertyRows, Rows, 1); }

template <class T>
TProviderResult TDataClassGetPropertyFunction::Read(T& Value)
{
    // Self is checked on each read, before the field touches the object's block.
    return FFieldManagement->GetValue(SelfWithField(*this, FFieldManagement), Value);
}

// The boxed overload reaches the typed field directly; the others reach the base class's typed
// reads, which convert the boxed value.
TProviderResult TDataClassGetPropertyFunction::GetValue(TBoxedValue& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(TTypedPointer& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(bool& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(uint32_t& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(uint64_t& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(int32_t& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(int64_t& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(Rtl::Currency& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(double& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(Rtl::AnsiString& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(UnicodeString& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(Rtl::TClass& Value) { return Read(Value); }
// An object field answers its object's class where the request takes one
// (a class function called on the field: H.Item.ClassName).
TProviderResult TDataClassGetPropertyFunction::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    // The value is read boxed and not as a class, so that the flag can travel with the request
    // into the conversion.
    TBoxedValueGuard boxed;
    const TProviderResult s = Read(boxed.Value);
    if (!IsValueDelivered(s)) return s;
    CodeEval::detail::TInstanceClassRequest request{Value, AllowInstanceClass};
    return CodeEval::detail::ConvertDelivered(s, boxed.Value, request, false);
}
TProviderResult TDataClassGetPropertyFunction::GetValue(Rtl::TObject*& Value) { return Read(Value); }
TProviderResult TDataClassGetPropertyFunction::GetValue(IPtr<Rtl::IInterface>& Value) { return Read(Value); }
// The kind comes from the field alone, so it can be asked without a valid Self.
TBoxedValueKind TDataClassGetPropertyFunction::GetVType() { return FFieldManagement->GetVType(); }

TDataClassSetPropertyFunction::TDataClassSetPropertyFunction(void* Context, void* Data, Rtl::TObject* Caller,
                                                             int32_t CallingParameterCount) noexcept
    : TProcessItemProcedure(Context, Data, Caller, CallingParameterCount),
      FFieldManagement(static_cast<TBasicFieldManagement*>(Context))
{
}

int32_t TDataClassSetPropertyFunction::ParametersInfo(PParametersInfo& Rows) noexcept { return RowsOf(SetPropertyRows, Rows, 2); }

void TDataClassSetPropertyFunction::Execute()
{
    TDataObject* obj = SelfWithField(*this, FFieldManagement);
    // The count is checked before FParameters[1] is touched. The provider itself is passed on
    // unread, so that SetValue takes the value by the field's type.
    if (FParameters.size() < 2) RaiseInvalidParameterValue(1);
    FFieldManagement->SetValue(obj, FParameters[1]);
}

// ---- constructor bindings ------------------------------------------------------------------------

int32_t TDataObjectGenericConstructorFunction::ParametersInfo(PParametersInfo& Rows) noexcept
{
    return RowsOf(ConstructorFunctionRows, Rows, 1);
}

TProviderResult TDataObjectGenericConstructorFunction::GetValue(Rtl::TObject*& Value)
{
    TDataClassType* cls = ClassArgument(FParameters);
    if (!cls) return eInvalidParameter;
    // The class keeps the new object in its list of owned objects, and the caller gets a bare
    // pointer.
    Value = cls->NewObject();
    return sOk;
}

int32_t TDataObjectGenericConstructorProcedure::ParametersInfo(PParametersInfo& Rows) noexcept
{
    return RowsOf(ConstructorProcedureRows, Rows, -1);
}

int32_t TDataObjectGenericConstructorSetFieldsFunction::ParametersInfo(PParametersInfo& Rows) noexcept
{
    return RowsOf(SetFieldsFunctionRows, Rows, -1);
}

bool TDataObjectGenericConstructorSetFieldsFunction::AcceptableParameterCount(CodeEval::TAbstractFunctionClass, void*,
                                                                              void* Data, int32_t ParameterCount)
{
    // At most one value per field besides the class is accepted: a class with 5 fields takes up to
    // 6 parameters, and fewer are allowed. Data carries the data class here.
    return ParameterCount <= DeepFieldCountOf(Data) + 1;
}

TParametersInfoArray TDataObjectGenericConstructorSetFieldsFunction::ParametersInfoEx(int32_t CallingParameterCount)
{
    return SetFieldsRows(Data(), CallingParameterCount);
}

TProviderResult TDataObjectGenericConstructorSetFieldsFunction::GetValue(Rtl::TObject*& Value)
{
    TDataClassType* cls = ClassArgument(FParameters);
    if (!cls) return eInvalidParameter;
    TDataObject* obj = cls->NewObject();
    try {
        // Each assignment can raise. The half-filled object is then freed, which also runs its
        // finalizer, and Value is not set.
        AssignFields(obj, FParameters);
    } catch (...) {
        try {
            TDataObject::Free(obj);
        } catch (...) {
            // The field's failure is the one that passes on.
        }
        throw;
    }
    Value = obj;
    return sOk;
}

int32_t TDataObjectGenericConstructorSetFieldsProcedure::ParametersInfo(PParametersInfo& Rows) noexcept
{
    return RowsOf(SetFieldsProcedureRows, Rows, -1);
}

bool TDataObjectGenericConstructorSetFieldsProcedure::AcceptableParameterCount(CodeEval::TAbstractFunctionClass, void*,
                                                                               void* Data, int32_t ParameterCount)
{
    return ParameterCount <= DeepFieldCountOf(Data) + 1;
}

TParametersInfoArray TDataObjectGenericConstructorSetFieldsProcedure::ParametersInfoEx(int32_t CallingParameterCount)
{
    return SetFieldsRows(Data(), CallingParameterCount);
}

// Works on an object that already exists. Without a Self that yields a data object it does
// nothing, and if an assignment raises, the fields set before it keep their new values.
void TDataObjectGenericConstructorSetFieldsProcedure::Execute()
{
    Rtl::TObject* obj = nullptr;
    if (FParameters.empty() || FParameters[0]->GetValue(obj) != sOk) return;
    if (TDataObject* dataObject = Rtl::ObjectAs<TDataObject>(obj)) AssignFields(dataObject, FParameters);
}

// ---- data-class constant and its tests ------------------------------------------------------------

IPtr<IValueProvider> TDataClassTypeConstValueProvider::GetObjectIsClassValueProvider(const IPtr<IValueProvider>& ObjectVP)
{
    // The test is put off: the object expression is read each time the returned provider is asked
    // for its value.
    return IPtr<IValueProvider>(new TDataClassTypeIsOperatorBooleanValueProvider(ObjectVP, FDataClass));
}

IPtr<IValueProvider> TDataClassTypeConstValueProvider::GetObjectAsTypeValueProvider(const IPtr<IValueProvider>& ObjectVP)
{
    return IPtr<IValueProvider>(new TDataClassTypeAsOperatorValueProvider(ObjectVP, FDataClass));
}

namespace {
// The object as a data object of DataClass or a descendant, else nil;
// Freed tells a freed object from nil and other objects.
TDataObject* OfDataClass(Rtl::TObject* Object, const TDataClassType* DataClass, bool& Freed) noexcept
{
    // Freed is settled before any member of the object is called, since a freed object's memory
    // must not be touched.
    Freed = Object && !Rtl::TObject::IsAlive(Object);
    if (!Object || Freed || !Object->InheritsFrom(TDataObject::StaticClass())) return nullptr;
    auto* obj = static_cast<TDataObject*>(Object);
    return obj->DataClassType()->InheritsFromDataObjectClass(DataClass) ? obj : nullptr;
}
}  // namespace

TProviderResult TDataClassTypeIsOperatorBooleanValueProvider::GetValue(bool& Value)
{
    Rtl::TObject* obj = nullptr;
    const TProviderResult s = FObjectVP->GetValue(obj);
    if (s != sOk) return s;
    bool freed = false;
    TDataObject* match = OfDataClass(obj, FDataClass, freed);
    // A freed object makes the test fail as a conversion error, whereas nil and unrelated objects
    // give a plain false.
    if (freed) return eprConvertError;
    Value = match != nullptr;
    return sOk;
}

TProviderResult TDataClassTypeAsOperatorValueProvider::GetValue(Rtl::TObject*& Value)
{
    Rtl::TObject* obj = nullptr;
    const TProviderResult s = FObjectVP->GetValue(obj);
    if (s != sOk) return s;
    bool freed = false;
    TDataObject* match = OfDataClass(obj, FDataClass, freed);
    // Every mismatch ends here alike: a freed object, an object of another class and also nil, for
    // which the test above would give false.
    if (!match) return eprConvertError;
    Value = match;
    return sOk;
}

}  // namespace IdentReg
