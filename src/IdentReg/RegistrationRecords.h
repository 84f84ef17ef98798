// The registration records of the identifier registry: one plain record per
// kind of name (constant, type, qualifier, local, procedure container,
// overload, property...), each starting with the common head, taken from a
// pooled allocater of its own type. The allocaters zero-fill new records and
// release what a record owns (its name, string or interface value, boxed
// value, overload chain, non-virtual twin). Also the phrases that name a
// kind or a procedure type in the registry's messages.
#pragma once
#include <cstdint>

#include "IdentReg/HostTypes.h"
#include "Rtl/Object.h"
#include "Rtl/Types.h"
#include "Utils/RecordAllocationUtils.h"
#include "Utils/VarRecUtils.h"

namespace CodeEval {
struct ICodeElementServices;
struct TAbstractFunctionClassInfo;
using TAbstractFunctionClass = const TAbstractFunctionClassInfo*;
using TProcessItemProcedureClass = TAbstractFunctionClass;
}  // namespace CodeEval

namespace IdentReg {

class TDataClassType;
class TBasicFieldManagement;

using CodeEval::TAbstractFunctionClass;
using CodeEval::TProcessItemProcedureClass;
using Utils::TRecordAlignment;
using Utils::TRecordPoolLevel;

// Ordinals index the kind tables.
enum class TIdentifierRegKind : uint8_t {
    crtNone, crtBooleanConst, crtUInt32Const, crtUInt64Const, crtInt32Const, crtInt64Const, crtExtended,
    crtAnsiChar, crtWideChar, crtAnsiString, crtUnicodeString, crtObject, crtInterface, crtGUIDConst,
    crtBoxedValue, ctqClass, ctqInterface, ctqDataClassType, qQualifier, qUnit, qEnumeration,
    dcVirtualMethodSlot, dcFieldManagement, lcLocal, lcLocalReadOnly, conProcedureContainer,
    conMethodContainer, fcProcedure, fcMethod, fcProperty, tSimpleType, qPointerType
};
using enum TIdentifierRegKind;
inline constexpr int IdentifierRegKindCount = 32;

enum class TProcedureType : uint8_t {
    ptProcedure, ptFunction, ptObjectProcedure, ptVirtualObjectProcedure, ptObjectFunction,
    ptVirtualObjectFunction, ptInterfaceProcedure, ptInterfaceFunction, ptClassProcedure,
    ptClassFunction, ptConstructor
};
using enum TProcedureType;

struct TRegistrationBaseRecord;
struct TPropertyRecord;
struct TProcedureRecord;
using PRegistrationBaseRecord = TRegistrationBaseRecord*;
using PPropertyRecord = TPropertyRecord*;
using PProcedureRecord = TProcedureRecord*;

// The head of every record. The name is a counted string handle (nil: empty).
// The record holds one reference on its qualifier, so that a record listed
// by another register never outlives the qualifier it points to.
struct TRegistrationBaseRecord {
    Utils::TUnicodeStrRec* RecIdentifier;
    PRegistrationBaseRecord RecQualifier;
    uint32_t RecHashValue;                   // 0 in overloads, which are never hashed
    TIdentifierRegKind RecRegistrationType;
    // As a qualifier: the mb* state of the names under it (read atomically).
    uint8_t RecMembers;
    int32_t RecRefCount;                     // registers listing the record (and records qualified by it)

    const Rtl::UnicodeString& Identifier() const noexcept { return Utils::TUnicodeStrRec::Get(RecIdentifier); }
};

struct TBooleanConstRecord {
    TRegistrationBaseRecord RecBase;
    bool RecValue;
};

struct TIntegerConstRecord {
    TRegistrationBaseRecord RecBase;
    union {
        uint32_t RecUInt32;
        uint64_t RecUInt64;
        int32_t RecInt32;
        int64_t RecInt64;
    };
};

struct TCharConstRecord {
    TRegistrationBaseRecord RecBase;
    union {
        Rtl::AnsiChar RecAnsiChar;
        Rtl::Char RecWideChar;
    };
};

struct TExtendedConstRecord {
    TRegistrationBaseRecord RecBase;
    double RecValue;
};

struct TGUIDConstRecord {
    TRegistrationBaseRecord RecBase;
    Rtl::TGUID RecValue;
};

struct TBoxedValueConstRecord {
    TRegistrationBaseRecord RecBase;
    Utils::TBoxedValue RecValue;             // owned
    PRegistrationBaseRecord RecTypeID;
};

struct TAnsiStringConstRecord {
    TRegistrationBaseRecord RecBase;
    Utils::TAnsiStrRec* RecValue;            // owned
};

struct TUnicodeStringConstRecord {
    TRegistrationBaseRecord RecBase;
    Utils::TUnicodeStrRec* RecValue;         // owned
};

struct TObjectConstRecord {
    TRegistrationBaseRecord RecBase;
    Rtl::TObject* RecValue;                  // not owned
    PRegistrationBaseRecord RecTypeID;
};

struct TInterfaceConstRecord {
    TRegistrationBaseRecord RecBase;
    Rtl::IInterface* RecValue;               // one reference
    PRegistrationBaseRecord RecTypeID;
};

struct TClassRecord {
    TRegistrationBaseRecord RecBase;
    Rtl::TClass RecValue;
    TClassRecord* RecParent;
    PPropertyRecord RecDefaultProperty;
};
using PClassRecord = TClassRecord*;

struct TInterfaceQualifierRecord {
    TRegistrationBaseRecord RecBase;
    TInterfaceQualifierRecord* RecParent;
    PPropertyRecord RecDefaultProperty;
    Rtl::TGUID RecGUID;
};
using PInterfaceQualifierRecord = TInterfaceQualifierRecord*;

struct TPointerTypeRecord {
    TRegistrationBaseRecord RecBase;
    PTypeInfo RecTypeInfo;
    PPropertyRecord RecDefaultProperty;
};
using PPointerTypeRecord = TPointerTypeRecord*;

struct TDataClassTypeRecord {
    TRegistrationBaseRecord RecBase;
    TDataClassTypeRecord* RecParent;
    TDataClassType* RecDataClass;            // not owned
};
using PDataClassTypeRecord = TDataClassTypeRecord*;

struct TSimpleTypeRecord {
    TRegistrationBaseRecord RecBase;
    Utils::TBoxedValueKind RecVType;
};
using PSimpleTypeRecord = TSimpleTypeRecord*;

struct TQualifierRecord {
    TRegistrationBaseRecord RecBase;
    Utils::TBoxedValueKind RecVType;         // element kind of an enumeration
    // An enumeration with elements: the ordinals of its first and last.
    bool RecRanged;
    int64_t RecLow;
    int64_t RecHigh;
};
using PQualifierRecord = TQualifierRecord*;

// The slot object comes with the data classes; the record owns it.
struct TVirtualMethodSlotRecord {
    TRegistrationBaseRecord RecBase;
    Rtl::TObject* RecVirtualMethodSlot;
};

struct TFieldManagementRecord {
    TRegistrationBaseRecord RecBase;
    TBasicFieldManagement* RecFieldManagement;   // owned by its data class
    PRegistrationBaseRecord RecTypeID;
};

struct TLocalRecord {
    TRegistrationBaseRecord RecBase;
    Utils::PPResultCache RecVariable;        // owned by the caller
    PRegistrationBaseRecord RecTypeID;       // nil: untyped
    Utils::TProviderResults RecAllowedStatusses;
    // The provider that reads the variable, made on first use and shared
    // by every expression that reads it (one reference; nil until then).
    CodeEval::ICodeElementServices* RecValueServices;
};
using PLocalRecord = TLocalRecord*;

// Overloads are ordered by ascending parameter count (-1 first), counts unique.
struct TProcedureContainerRecord {
    TRegistrationBaseRecord RecBase;
    PProcedureRecord RecFirstProcedure;      // owned chain
};
using PProcedureContainerRecord = TProcedureContainerRecord*;

struct TProcedureRecord {
    TRegistrationBaseRecord RecBase;
    int32_t RecParameterCount;               // Self included; -1: any number
    TAbstractFunctionClass RecClass;
    void* RecData;
    void* RecContext;
    TProcedureType RecProcedureType;
    PRegistrationBaseRecord RecTypeID;
    PProcedureRecord RecInheritSafe;         // owned non-virtual twin
    PProcedureRecord RecNext;
};

struct TPropertyRecord {
    TRegistrationBaseRecord RecBase;
    TAbstractFunctionClass RecGetterClass;
    TProcessItemProcedureClass RecSetterClass;
    void* RecGetterData;
    void* RecSetterData;
    void* RecGetterContext;
    void* RecSetterContext;
    PRegistrationBaseRecord RecTypeID;
    int32_t RecParameterCount;
};

struct TRegistrationLinkRecord;
using PRegistrationLinkRecord = TRegistrationLinkRecord*;
struct TRegistrationLinkRecord {
    PRegistrationBaseRecord RecItem;
    PRegistrationLinkRecord RecHashSlotNext;
    PRegistrationLinkRecord RecNext;
};

// Bits of RecMembers: names registered under the record; names put off
// until it is first used; those being registered; their registration failed.
inline constexpr uint8_t mbRegistered = 0x01;
inline constexpr uint8_t mbDeferred = 0x02;
inline constexpr uint8_t mbRegistering = 0x04;
inline constexpr uint8_t mbFailed = 0x08;

// Record casts from the common head.
template <class R>
inline R* As(PRegistrationBaseRecord Rec) noexcept
{
    return reinterpret_cast<R*>(Rec);
}
template <class R>
inline PRegistrationBaseRecord Base(R* Rec) noexcept
{
    return Rec ? &Rec->RecBase : nullptr;
}

Rtl::UnicodeString IdentifierRegKindDescription(TIdentifierRegKind Kind);
Rtl::UnicodeString ProcedureTypeDescription(TProcedureType ProcedureType);
// The parameter count a script sees: bindings of every type but plain
// procedures and functions count Self.
int32_t VisibleParameterCount(TProcedureType ProcedureType, int32_t ParameterCount) noexcept;

// ---- allocaters --------------------------------------------------------------

// Zero-fills new records over the record size and releases the name; a
// subclass adds what its record type owns in FinalizeKind.
class TRegistrationRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TRegistrationRecordAllocater, Utils::TRecordAllocater)
public:
    TRegistrationRecordAllocater(uint32_t RecordSize, uint32_t MaxPageSize, TRecordAlignment RecordAlignment,
                                 TRecordPoolLevel PoolLevel = TRecordPoolLevel::plGlobal);
    ~TRegistrationRecordAllocater() override;

protected:
    void InitializeData(void* Data) override;
    void FinalizeData(void* Data, bool Clearing) override;
    virtual void FinalizeKind(void* Data, bool Clearing) {}

private:
    uint32_t FRecordSize;
};

#define IDENTREG_RECORD_ALLOCATER(Name, Record)                                                              \
    class Name : public TRegistrationRecordAllocater {                                                        \
        RTL_CLASS(Name, TRegistrationRecordAllocater)                                                         \
    public:                                                                                                   \
        Name(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)                                          \
            : TRegistrationRecordAllocater(sizeof(Record), MaxPageSize, RecordAlignment) {}                   \
    };
// Record types that own nothing but their name.
IDENTREG_RECORD_ALLOCATER(TBooleanConstRecordAllocater, TBooleanConstRecord)
IDENTREG_RECORD_ALLOCATER(TIntegerConstRecordAllocater, TIntegerConstRecord)
IDENTREG_RECORD_ALLOCATER(TCharConstRecordAllocater, TCharConstRecord)
IDENTREG_RECORD_ALLOCATER(TExtendedConstRecordAllocater, TExtendedConstRecord)
IDENTREG_RECORD_ALLOCATER(TGUIDConstRecordAllocater, TGUIDConstRecord)
IDENTREG_RECORD_ALLOCATER(TObjectConstRecordAllocater, TObjectConstRecord)
IDENTREG_RECORD_ALLOCATER(TClassRecordAllocater, TClassRecord)
IDENTREG_RECORD_ALLOCATER(TInterfaceQualifierRecordAllocater, TInterfaceQualifierRecord)
IDENTREG_RECORD_ALLOCATER(TPointerTypeRecordAllocater, TPointerTypeRecord)
IDENTREG_RECORD_ALLOCATER(TDataClassTypeRecordAllocater, TDataClassTypeRecord)
IDENTREG_RECORD_ALLOCATER(TSimpleTypeRecordAllocater, TSimpleTypeRecord)
IDENTREG_RECORD_ALLOCATER(TQualifierRecordAllocater, TQualifierRecord)
IDENTREG_RECORD_ALLOCATER(TFieldManagementRecordAllocater, TFieldManagementRecord)
IDENTREG_RECORD_ALLOCATER(TPropertyRecordAllocater, TPropertyRecord)
#undef IDENTREG_RECORD_ALLOCATER

// Record types that own a value besides their name.
#define IDENTREG_OWNING_RECORD_ALLOCATER(Name, Record)                                                       \
    class Name : public TRegistrationRecordAllocater {                                                        \
        RTL_CLASS(Name, TRegistrationRecordAllocater)                                                         \
    public:                                                                                                   \
        Name(uint32_t MaxPageSize, TRecordAlignment RecordAlignment,                                          \
             TRecordPoolLevel PoolLevel = TRecordPoolLevel::plGlobal)                                         \
            : TRegistrationRecordAllocater(sizeof(Record), MaxPageSize, RecordAlignment, PoolLevel) {}        \
        ~Name() override { Clear(); }                                                                         \
                                                                                                              \
    protected:                                                                                                \
        void FinalizeKind(void* Data, bool Clearing) override;                                                \
    };
IDENTREG_OWNING_RECORD_ALLOCATER(TAnsiStringConstRecordAllocater, TAnsiStringConstRecord)
IDENTREG_OWNING_RECORD_ALLOCATER(TUnicodeStringConstRecordAllocater, TUnicodeStringConstRecord)
IDENTREG_OWNING_RECORD_ALLOCATER(TInterfaceConstRecordAllocater, TInterfaceConstRecord)
IDENTREG_OWNING_RECORD_ALLOCATER(TBoxedValueConstRecordAllocater, TBoxedValueConstRecord)
IDENTREG_OWNING_RECORD_ALLOCATER(TVirtualMethodSlotRecordAllocater, TVirtualMethodSlotRecord)
IDENTREG_OWNING_RECORD_ALLOCATER(TLocalRecordAllocater, TLocalRecord)
// Overloads: an explicit release frees the non-virtual twin first; every
// finalisation lets the binding class release its context.
IDENTREG_OWNING_RECORD_ALLOCATER(TProcedureRecordAllocater, TProcedureRecord)
#undef IDENTREG_OWNING_RECORD_ALLOCATER

// Containers give their overloads back to the procedure-record allocater.
class TProcedureContainerRecordAllocater : public TRegistrationRecordAllocater {
    RTL_CLASS(TProcedureContainerRecordAllocater, TRegistrationRecordAllocater)
public:
    TProcedureContainerRecordAllocater(TProcedureRecordAllocater* ProcedureRegistrationRA, uint32_t MaxPageSize,
                                       TRecordAlignment RecordAlignment);
    ~TProcedureContainerRecordAllocater() override { Clear(); }

protected:
    void FinalizeKind(void* Data, bool Clearing) override;

private:
    TProcedureRecordAllocater* FProcedureRegistrationRA;
};

class TRegistrationLinkRecordAllocater : public Utils::TRecordAllocater {
    RTL_CLASS(TRegistrationLinkRecordAllocater, Utils::TRecordAllocater)
public:
    TRegistrationLinkRecordAllocater(uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
        : TRecordAllocater(sizeof(TRegistrationLinkRecord), MaxPageSize, RecordAlignment, TRecordPoolLevel::plGlobal) {}
};

}  // namespace IdentReg
