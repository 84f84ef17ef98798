// Script data classes: record-like classes a script declares, with typed
// fields packed into one flat data block per object, single inheritance,
// virtual methods whose bodies are script routines (IProcessBlock), and an
// optional finalization method. TDataClassType lays out the fields and keeps
// the virtual method slots (shared with the parent until changed); the field
// managements read, assign and release one field of an object's block;
// TDataObject is an object, itself a value provider; the bindings make
// fields, constructors and is/as usable from expressions.
#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/PlaceTypes.h"
#include "CodeEval/ValueProviderClasses.h"
#include "IdentReg/ProcessFlowControl.h"
#include "Utils/RecordAllocationUtils.h"

namespace IdentReg {

using Utils::TBoxedValue;
using Utils::TBoxedValueKind;
using Utils::TProviderResult;
using Utils::TTypedPointer;

enum class TFieldType : uint8_t {
    ftBoolean, ftPointer, ftUInt32, ftUInt64, ftInt32, ftInt64, ftCurrency, ftExtended, ftAnsiString,
    ftUnicodeString, ftVariant, ftObject, ftClass, ftInterface
};
inline constexpr int FieldTypeCount = 14;

// The script names of the field types, as a field declaration spells them.
inline constexpr std::array<std::u16string_view, FieldTypeCount> FieldTypeNames = {
    u"boolean", u"pointer", u"uint32", u"uint64", u"int32", u"int64", u"currency", u"extended",
    u"ansistring", u"unicodestring", u"variant", u"object", u"class", u"interface"};

// The field type standing for a value kind bxBoolean .. bxInterface; the
// characters and the variant holder are kept in variant fields.
inline constexpr std::array<TFieldType, 16> FieldTypeOfValueKind = {
    TFieldType::ftBoolean,  TFieldType::ftPointer,    TFieldType::ftUInt32,        TFieldType::ftUInt64,
    TFieldType::ftInt32,    TFieldType::ftInt64,      TFieldType::ftCurrency,      TFieldType::ftExtended,
    TFieldType::ftVariant,  TFieldType::ftVariant,    TFieldType::ftAnsiString,    TFieldType::ftUnicodeString,
    TFieldType::ftVariant,  TFieldType::ftObject,     TFieldType::ftClass,         TFieldType::ftInterface};
// False for bxNoValue and the kinds past bxInterface.
bool TryFieldTypeOfValueKind(TBoxedValueKind Kind, TFieldType& FieldType) noexcept;

class TDataClassType;
class TDataObject;

// ---- field managements --------------------------------------------------------------------

// One field of a data class: where it lives in an object's block, how it
// reads as each requested kind, how it is assigned and released. Owned and
// freed by its data class; not reference counted. Reads never raise; a
// failed SetValue raises and leaves the field as it was.
class TBasicFieldManagement : public Rtl::TNoRefCountObject {
    RTL_CLASS(TBasicFieldManagement, Rtl::TNoRefCountObject)
public:
    TBasicFieldManagement(TDataClassType* DataClassType, Rtl::UnicodeStringView Identifier);

    // Whether objects must release this field's storage when they end.
    virtual bool NeedsFinalize() const noexcept { return true; }
    virtual void Finalize(uint8_t* Data) noexcept {}
    // The base raises EDataClassInvalidOperation: every field type overrides both.
    virtual TProviderResult GetValue(TDataObject* DataObject, TBoxedValue& Value);
    virtual void SetValue(TDataObject* DataObject, const Rtl::IPtr<Utils::IValueProvider>& Provider);
    virtual TBoxedValueKind GetVType() const noexcept { return Utils::bxVariant; }

    // The typed reads: the boxed read converted, eprConvertError for a kind
    // or value that does not fit, the stored status of an unassigned variant.
    TProviderResult GetValue(TDataObject* DataObject, bool& Value);
    TProviderResult GetValue(TDataObject* DataObject, uint32_t& Value);
    TProviderResult GetValue(TDataObject* DataObject, uint64_t& Value);
    TProviderResult GetValue(TDataObject* DataObject, int32_t& Value);
    TProviderResult GetValue(TDataObject* DataObject, int64_t& Value);
    TProviderResult GetValue(TDataObject* DataObject, double& Value);
    TProviderResult GetValue(TDataObject* DataObject, Rtl::Currency& Value);
    TProviderResult GetValue(TDataObject* DataObject, TTypedPointer& Value);
    TProviderResult GetValue(TDataObject* DataObject, Rtl::TClass& Value);
    TProviderResult GetValue(TDataObject* DataObject, Rtl::TObject*& Value);
    TProviderResult GetValue(TDataObject* DataObject, Rtl::IPtr<Rtl::IInterface>& Value);
    TProviderResult GetValue(TDataObject* DataObject, Rtl::UnicodeString& Value);
    TProviderResult GetValue(TDataObject* DataObject, Rtl::AnsiString& Value);

    // New property bindings over this field (context: the field).
    Rtl::IPtr<CodeEval::TParameterAbstractFunction> GetPropertyGetter(int32_t CallingParameterCount);
    Rtl::IPtr<CodeEval::TParameterAbstractFunction> GetPropertySetter(int32_t CallingParameterCount);

    int32_t Offset() const noexcept { return FOffset; }
    TBasicFieldManagement* NextToFinalize() const noexcept { return FNextToFinalize; }
    TDataClassType* DataClassType() const noexcept { return FDataClassType; }
    const Rtl::UnicodeString& Identifier() const noexcept { return FIdentifier; }
    // What SetValue takes: a value as a variable of the field's declared
    // type takes it, then stored in the field's storage. By default a place
    // of the storage's own kind.
    const CodeEval::TPlaceType& PlaceType() const noexcept { return FPlaceType; }
    void SetPlaceType(const CodeEval::TPlaceType& Type) noexcept { FPlaceType = Type; }

protected:
    int32_t FOffset = 0;
    CodeEval::TPlaceType FPlaceType;

private:
    friend class TDataClassType;
    TBasicFieldManagement* FNextToFinalize = nullptr;
    TDataClassType* FDataClassType;
    Rtl::UnicodeString FIdentifier;
};

namespace detail {
// Clang instantiates Mask() for every field type on explicit instantiation,
// constraint or not: the empty stand-in must convert.
struct TNoMask {
    constexpr operator uint32_t() const noexcept { return 0; }
};
}  // namespace detail

// The field class of one field type; the fourteen classes below are its rows.
template <TFieldType FT>
class TTypedFieldManagement : public TBasicFieldManagement {
public:
    TTypedFieldManagement(TDataClassType* DataClassType, Rtl::UnicodeStringView Identifier);

    bool NeedsFinalize() const noexcept override;
    void Finalize(uint8_t* Data) noexcept override;
    using TBasicFieldManagement::GetValue;
    TProviderResult GetValue(TDataObject* DataObject, TBoxedValue& Value) override;
    void SetValue(TDataObject* DataObject, const Rtl::IPtr<Utils::IValueProvider>& Provider) override;
    TBoxedValueKind GetVType() const noexcept override;

    // The field's bit in its Boolean word.
    uint32_t Mask() const noexcept
        requires(FT == TFieldType::ftBoolean)
    {
        return FMask;
    }

private:
    [[no_unique_address]] std::conditional_t<FT == TFieldType::ftBoolean, uint32_t, detail::TNoMask> FMask{};
};

#define IDENTREG_FIELD_CLASS(Name, FT)                                     \
    class Name final : public TTypedFieldManagement<FT> {                  \
        RTL_CLASS(Name, TBasicFieldManagement)                             \
    public:                                                                \
        using TTypedFieldManagement<FT>::TTypedFieldManagement;            \
    };
// class                                         field type         storage, released at object end
IDENTREG_FIELD_CLASS(TBooleanFieldManagement, TFieldType::ftBoolean)             // a bit of a 4-byte Boolean word
IDENTREG_FIELD_CLASS(TPointerFieldManagement, TFieldType::ftPointer)             // 16 bytes, pointer and type descriptor
IDENTREG_FIELD_CLASS(TUInt32FieldManagement, TFieldType::ftUInt32)               // 4 bytes
IDENTREG_FIELD_CLASS(TUInt64FieldManagement, TFieldType::ftUInt64)               // 8 bytes
IDENTREG_FIELD_CLASS(TInt32FieldManagement, TFieldType::ftInt32)                 // 4 bytes
IDENTREG_FIELD_CLASS(TInt64FieldManagement, TFieldType::ftInt64)                 // 8 bytes
IDENTREG_FIELD_CLASS(TCurrencyFieldManagement, TFieldType::ftCurrency)           // 8 bytes
IDENTREG_FIELD_CLASS(TExtendedFieldManagement, TFieldType::ftExtended)           // 8 bytes, a double
IDENTREG_FIELD_CLASS(TAnsiStringFieldManagement, TFieldType::ftAnsiString)       // 8 bytes, counted string; released
IDENTREG_FIELD_CLASS(TUnicodeStringFieldManagement, TFieldType::ftUnicodeString) // 8 bytes, counted string; released
IDENTREG_FIELD_CLASS(TBoxedValueFieldManagement, TFieldType::ftVariant)          // 32 bytes, a TResultCache; released
IDENTREG_FIELD_CLASS(TObjectFieldManagement, TFieldType::ftObject)               // 16 bytes, the address and its serial, not owned
IDENTREG_FIELD_CLASS(TClassFieldManagement, TFieldType::ftClass)                 // 8 bytes
IDENTREG_FIELD_CLASS(TInterfaceFieldManagement, TFieldType::ftInterface)         // 8 bytes, counted reference; released
#undef IDENTREG_FIELD_CLASS

// ---- data classes -----------------------------------------------------------------------------

// One virtual method slot as one class sees it.
struct TVirtualMethodRecord {
    Rtl::IPtr<IProcessBlock> RecExecInt;          // the body; nil until set
    TDataClassType* RecDataClassType;             // the class that introduced the slot
    TDataClassType* RecOverrideDataClassType;     // the class that owns this record
};
// Indexed by slot; shared with the parent until this class changes it.
using TVirtualMethodSlotArray = std::shared_ptr<std::vector<TVirtualMethodRecord*>>;

// The object the register keeps for a virtual method's name.
class TVirtualMethodSlot : public Rtl::TObject {
    RTL_CLASS(TVirtualMethodSlot, Rtl::TObject)
public:
    TVirtualMethodSlot(int32_t SlotIndex, TDataClassType* DataClass) noexcept : FDataClass(DataClass), FSlotIndex(SlotIndex) {}
    int32_t SlotIndex() const noexcept { return FSlotIndex; }
    TDataClassType* DataClass() const noexcept { return FDataClass; }

private:
    TDataClassType* FDataClass;
    int32_t FSlotIndex;
};

// A parent must be completely defined before its children are created, and
// must outlive them; all fields must be added before the first NewObject.
// Failures raise EDataClassInvalidOperation and leave the class unchanged.
// As the type of a place it takes its own objects and its descendants'.
class TDataClassType : public Rtl::TObject, public CodeEval::TObjectType {
    RTL_CLASS(TDataClassType, Rtl::TObject)
public:
    TDataClassType(TDataClassType* Parent, Rtl::UnicodeStringView DataClassName);
    // Objects still alive are freed without their finalization method.
    ~TDataClassType() override;

    // The field is owned by the class. The type is not checked. Refused
    // ("Invalid operation") once the class has objects or children, whose
    // blocks and fields were laid out on the size of that moment.
    TBasicFieldManagement* AddField(Rtl::UnicodeStringView Identifier, TFieldType FieldType);
    // The I-th own field, 0-based; not checked.
    TBasicFieldManagement* GetField(int32_t I) const noexcept { return FFields[static_cast<size_t>(I)].get(); }
    // Storage: appended without alignment; Boolean fields share 4-byte words, 32 to a word.
    void AllocData(int32_t Size, int32_t& Offset) noexcept;
    void AllocBit(int32_t& Offset, uint32_t& Mask) noexcept;

    int32_t NewVirtualMethodSlotIndex();
    void OpenVirtualMethodSlot(int32_t SlotIndex, TDataClassType* DataClass);
    void SetVirtualMethod(int32_t SlotIndex, TDataClassType* DataClass, const Rtl::IPtr<IProcessBlock>& Value);
    Rtl::IPtr<IProcessBlock> GetVirtualMethod(int32_t SlotIndex, TDataClassType* DataClass) const;
    void SetFinalizeProcedureSlot(int32_t SlotIndex, TDataClassType* DataClass);

    // A zeroed object, linked at the head of the class's live objects.
    TDataObject* NewObject();
    // Runs the finalization method of every live object not yet finalized
    // (newest first), then frees them all. A raising finalization method
    // stops neither; the first exception is raised once all are freed.
    void ReleaseObjects();
    // The same for the objects of all of Classes together: every finalizer
    // runs, newest object first whatever its class, before any object is
    // freed. An object a finalizer makes then is freed without one.
    static void ReleaseObjects(const std::vector<TDataClassType*>& Classes);
    // Whether this class is DataClassType or derives from it; constant time.
    bool InheritsFromDataObjectClass(const TDataClassType* DataClassType) const noexcept
    {
        return DataClassType && FInheritanceDepth >= DataClassType->FInheritanceDepth &&
               FInheritanceLine[DataClassType->FInheritanceDepth] == DataClassType;
    }

    int32_t FieldCount() const noexcept { return FFieldCount; }
    int32_t DeepFieldCount() const noexcept;
    TDataClassType* Parent() const noexcept { return FParent; }
    const Rtl::UnicodeString& DataClassName() const noexcept { return FDataClassName; }
    int32_t DataSize() const noexcept { return FDataSize; }
    uint32_t InheritanceDepth() const noexcept { return FInheritanceDepth; }
    // Entry d is the ancestor at depth d; the class itself is last.
    const std::vector<TDataClassType*>& InheritanceLine() const noexcept { return FInheritanceLine; }
    TBasicFieldManagement* ToFinalizeHead() const noexcept { return FToFinalizeHead; }
    TDataObject* OwnedHead() const noexcept { return FOwnedHead; }

    bool Holds(Rtl::TObject& Object) const noexcept override;
    Rtl::UnicodeString TypeName() const override { return u"data class " + FDataClassName; }

private:
    friend class TDataObject;
    struct TVirtualMethodRecordSupply;

    TVirtualMethodRecord* TakeVirtualMethodRecord(TDataClassType* Introducer);
    TVirtualMethodRecord* CheckedSlot(int32_t SlotIndex) const;
    void MakeSlotsUnique();

    std::vector<TDataClassType*> FInheritanceLine;
    uint32_t FInheritanceDepth = 0;
    TDataObject* FOwnedHead = nullptr;
    int32_t FFieldCount = 0;
    std::unique_ptr<Utils::TRecordAllocater> FRecordAllocater;
    int32_t FDataSize = 0;
    std::vector<std::unique_ptr<TBasicFieldManagement>> FFields;
    Rtl::UnicodeString FDataClassName;
    TBasicFieldManagement* FToFinalizeHead = nullptr;
    uint32_t FBitMask = 0;
    int32_t FBitOffset = 0;
    TDataClassType* FParent;
    TVirtualMethodSlotArray FVirtualMethodSlots;
    TVirtualMethodRecordSupply* FVirtualMethodSlotsSupplyHead = nullptr;
    int32_t FFinalizeSlotIndex = 0;
    TDataClassType* FFinalizeDataClass = nullptr;
    bool FFinalizeProcedureIsSet = false;
    bool FLayoutFixed = false;   // objects or children exist: AddField is refused
};

// ---- data objects -----------------------------------------------------------------------------

// An object of a data class. Not reference counted: it lives until Free or
// its class's ReleaseObjects. As a value provider it answers itself.
class TDataObject : public Utils::TBaseValueProviderTemplate {
    RTL_CLASS(TDataObject, Utils::TBaseValueProviderTemplate)
public:
    TDataObject(TDataClassType* DataClassType, uint8_t* Data) noexcept : FData(Data), FDataClassType(DataClassType) {}
    // Unlinks the object and releases its fields and block; runs no script code.
    ~TDataObject() override;

    // Frees the object, running its class's finalization method first when
    // it has not run yet. The object is freed in every case; an exception of
    // the finalization method passes on afterwards.
    static void Free(TDataObject* Object);

    uint8_t* Data() const noexcept { return FData; }
    TDataClassType* DataClassType() const noexcept { return FDataClassType; }
    bool Finalized() const noexcept { return FFinalized; }

    using TBaseValueProviderTemplate::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
    TProviderResult GetValue(Rtl::TObject*& Value) override;
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
    bool IsConstant() override { return false; }
    TBoxedValueKind GetVType() override { return Utils::bxObject; }

private:
    friend class TDataClassType;
    // Marks the object finalized and runs Body with the object as its only
    // argument; an exception is kept in Error when Error holds none yet.
    void RunFinalizer(IProcessBlock* Body, std::exception_ptr& Error) noexcept;
    // Leaves the class: fields finalized, data released; the holder frees the rest.
    void Detach() noexcept;

    TDataObject* FNextOwned = nullptr;
    TDataObject* FPreviousOwned = nullptr;
    uint8_t* FData;
    TDataClassType* FDataClassType;
    bool FFinalized = false;
};

// ---- bindings --------------------------------------------------------------------------------

// Reads one field (the registration's Context) of the Self argument.
class TDataClassGetPropertyFunction : public CodeEval::TTypedParameterAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TDataClassGetPropertyFunction, CodeEval::TTypedParameterAbstractFunction)
public:
    TDataClassGetPropertyFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept;
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept;

    using TTypedParameterAbstractFunction::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
    TProviderResult GetValue(TTypedPointer& Value) override;
    TProviderResult GetValue(bool& Value) override;
    TProviderResult GetValue(uint32_t& Value) override;
    TProviderResult GetValue(uint64_t& Value) override;
    TProviderResult GetValue(int32_t& Value) override;
    TProviderResult GetValue(int64_t& Value) override;
    TProviderResult GetValue(Rtl::Currency& Value) override;
    TProviderResult GetValue(double& Value) override;
    TProviderResult GetValue(Rtl::AnsiString& Value) override;
    TProviderResult GetValue(Rtl::UnicodeString& Value) override;
    TProviderResult GetValue(Rtl::TClass& Value) override;
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
    TProviderResult GetValue(Rtl::TObject*& Value) override;
    TProviderResult GetValue(Rtl::IPtr<Rtl::IInterface>& Value) override;
    TBoxedValueKind GetVType() override;

private:
    template <class T>
    TProviderResult Read(T& Value);
    TBasicFieldManagement* FFieldManagement;
};

// Assigns one field (the registration's Context) of the Self argument.
class TDataClassSetPropertyFunction : public CodeEval::TProcessItemProcedure {
    CODEEVAL_FUNCTION_CLASS(TDataClassSetPropertyFunction, CodeEval::TProcessItemProcedure)
public:
    TDataClassSetPropertyFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept;
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept;
    void Execute() override;

private:
    TBasicFieldManagement* FFieldManagement;
};

// The constructors a script data class gets; Data is the data class. The
// functions create an object of the class given as the first argument.
class TDataObjectGenericConstructorFunction : public CodeEval::TObjectFunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TDataObjectGenericConstructorFunction, CodeEval::TObjectFunctionValueProvider)
public:
    using TObjectFunctionValueProvider::TObjectFunctionValueProvider;
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept;
    using TObjectFunctionValueProvider::GetValue;
    TProviderResult GetValue(Rtl::TObject*& Value) override;
};

class TDataObjectGenericConstructorProcedure : public CodeEval::TProcessItemProcedure {
    CODEEVAL_FUNCTION_CLASS(TDataObjectGenericConstructorProcedure, CodeEval::TProcessItemProcedure)
public:
    using TProcessItemProcedure::TProcessItemProcedure;
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept;
    void Execute() override {}   // the object exists already: nothing to construct
};

// Creates the object, then assigns its fields from the further arguments,
// from the root class's fields down; a refused field frees the new object.
class TDataObjectGenericConstructorSetFieldsFunction : public CodeEval::TObjectFunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TDataObjectGenericConstructorSetFieldsFunction, CodeEval::TObjectFunctionValueProvider)
public:
    using TObjectFunctionValueProvider::TObjectFunctionValueProvider;
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept;
    static bool AcceptableParameterCount(CodeEval::TAbstractFunctionClass, void* Context, void* Data, int32_t ParameterCount);
    Utils::TParametersInfoArray ParametersInfoEx(int32_t CallingParameterCount) override;
    using TObjectFunctionValueProvider::GetValue;
    TProviderResult GetValue(Rtl::TObject*& Value) override;
};

// Assigns the fields of the data object given first; nothing for anything else.
class TDataObjectGenericConstructorSetFieldsProcedure : public CodeEval::TProcessItemProcedure {
    CODEEVAL_FUNCTION_CLASS(TDataObjectGenericConstructorSetFieldsProcedure, CodeEval::TProcessItemProcedure)
public:
    using TProcessItemProcedure::TProcessItemProcedure;
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept;
    static bool AcceptableParameterCount(CodeEval::TAbstractFunctionClass, void* Context, void* Data, int32_t ParameterCount);
    Utils::TParametersInfoArray ParametersInfoEx(int32_t CallingParameterCount) override;
    void Execute() override;
};

// The constant a data-class name stands for; the type of is and as.
class TDataClassTypeConstValueProvider : public CodeEval::TObjectConstValueProvider {
    RTL_CLASS(TDataClassTypeConstValueProvider, CodeEval::TObjectConstValueProvider)
public:
    explicit TDataClassTypeConstValueProvider(TDataClassType* Value) : TObjectConstValueProvider(Value), FDataClass(Value) {}
    Rtl::IPtr<Utils::IValueProvider> GetObjectIsClassValueProvider(const Rtl::IPtr<Utils::IValueProvider>& ObjectVP) override;
    Rtl::IPtr<Utils::IValueProvider> GetObjectAsTypeValueProvider(const Rtl::IPtr<Utils::IValueProvider>& ObjectVP) override;

private:
    TDataClassType* FDataClass;
};

// `x is C`: nil and objects of other classes are False.
class TDataClassTypeIsOperatorBooleanValueProvider : public CodeEval::TBooleanValueProvider {
    RTL_CLASS(TDataClassTypeIsOperatorBooleanValueProvider, CodeEval::TBooleanValueProvider)
public:
    TDataClassTypeIsOperatorBooleanValueProvider(const Rtl::IPtr<Utils::IValueProvider>& ObjectVP, TDataClassType* DataClass)
        : FObjectVP(ObjectVP), FDataClass(DataClass) {}
    using TBooleanValueProvider::GetValue;
    TProviderResult GetValue(bool& Value) override;

private:
    Rtl::IPtr<Utils::IValueProvider> FObjectVP;
    TDataClassType* FDataClass;
};

// `x as C`: nil and objects of other classes answer eprConvertError.
class TDataClassTypeAsOperatorValueProvider : public CodeEval::TObjectValueProvider {
    RTL_CLASS(TDataClassTypeAsOperatorValueProvider, CodeEval::TObjectValueProvider)
public:
    TDataClassTypeAsOperatorValueProvider(const Rtl::IPtr<Utils::IValueProvider>& ObjectVP, TDataClassType* DataClass)
        : FObjectVP(ObjectVP), FDataClass(DataClass) {}
    using TObjectValueProvider::GetValue;
    TProviderResult GetValue(Rtl::TObject*& Value) override;

private:
    Rtl::IPtr<Utils::IValueProvider> FObjectVP;
    TDataClassType* FDataClass;
};

}  // namespace IdentReg
