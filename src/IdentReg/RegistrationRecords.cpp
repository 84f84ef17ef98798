// Phrase tables and the allocaters of the registration records.
#include "IdentReg/RegistrationRecords.h"

#include <atomic>
#include <cstring>

#include "CodeEval/FunctionBases.h"
#include "IdentReg/Consts.h"

namespace IdentReg {

using namespace Utils;

namespace {

// kind -> phrase, in TIdentifierRegKind order.
constexpr std::u16string_view KindPhrases[IdentifierRegKindCount] = {
    SKindNone,               // crtNone
    SKindBooleanConst,       // crtBooleanConst
    SKindUInt32Const,        // crtUInt32Const
    SKindUInt64Const,        // crtUInt64Const
    SKindInt32Const,         // crtInt32Const
    SKindInt64Const,         // crtInt64Const
    SKindExtendedConst,      // crtExtended
    SKindAnsiCharConst,      // crtAnsiChar
    SKindWideCharConst,      // crtWideChar
    SKindStringConst,        // crtAnsiString
    SKindStringConst,        // crtUnicodeString
    SKindObjectConst,        // crtObject
    SKindInterfaceConst,     // crtInterface
    SKindGUIDConst,          // crtGUIDConst
    SKindBoxedValueConst,    // crtBoxedValue
    SKindClass,              // ctqClass
    SKindInterfaceQualifier, // ctqInterface
    SKindDataClass,          // ctqDataClassType
    SKindQualifier,          // qQualifier
    SKindUnitQualifier,      // qUnit
    SKindEnumerationQualifier, // qEnumeration
    SKindVirtualMethodSlot,  // dcVirtualMethodSlot
    SKindFieldManagement,    // dcFieldManagement
    SKindLocal,              // lcLocal
    SKindLocal,              // lcLocalReadOnly
    SKindProcedure,          // conProcedureContainer
    SKindMethod,             // conMethodContainer
    SKindProcedure,          // fcProcedure
    SKindMethod,             // fcMethod
    SKindProperty,           // fcProperty
    SKindSimpleType,         // tSimpleType
    SKindPointerType,        // qPointerType
};

// In TProcedureType order. The size is taken from the list, so a forgotten phrase is not noticed
// by the compiler; a type beyond the end gets an empty description.
constexpr std::u16string_view ProcedureTypePhrases[] = {
    SProcTypeProcedure, SProcTypeFunction, SProcTypeObjectProcedure, SProcTypeVirtualObjectProcedure,
    SProcTypeObjectFunction, SProcTypeVirtualObjectFunction, SProcTypeInterfaceProcedure,
    SProcTypeInterfaceFunction, SProcTypeClassProcedure, SProcTypeClassFunction, SProcTypeConstructor,
};

}  // namespace

// A value outside the table gives the phrase for crtNone, so a damaged kind can still be reported
// in an error message.
Rtl::UnicodeString IdentifierRegKindDescription(TIdentifierRegKind Kind)
{
    const auto i = static_cast<size_t>(Kind);
    return Rtl::UnicodeString(i < std::size(KindPhrases) ? KindPhrases[i] : SKindNone);
}

Rtl::UnicodeString ProcedureTypeDescription(TProcedureType ProcedureType)
{
    const auto i = static_cast<size_t>(ProcedureType);
    return i < std::size(ProcedureTypePhrases) ? Rtl::UnicodeString(ProcedureTypePhrases[i]) : Rtl::UnicodeString();
}

// Types other than ptProcedure and ptFunction count one hidden parameter. A constructor with 3
// shows 2, while a function with 3 shows 3. For those other types the count has to be at least 1,
// or the result is negative.
int32_t VisibleParameterCount(TProcedureType ProcedureType, int32_t ParameterCount) noexcept
{
    return ProcedureType == ptProcedure || ProcedureType == ptFunction ? ParameterCount : ParameterCount - 1;
}

// ---- allocaters --------------------------------------------------------------

TRegistrationRecordAllocater::TRegistrationRecordAllocater(uint32_t RecordSize, uint32_t MaxPageSize,
                                                           TRecordAlignment RecordAlignment, TRecordPoolLevel PoolLevel)
    : TRecordAllocater(RecordSize, MaxPageSize, RecordAlignment, PoolLevel), FRecordSize(RecordSize)
{
}

// Clearing can happen no later than here: once this destructor has ended, virtual calls no longer
// reach FinalizeData of this class.
TRegistrationRecordAllocater::~TRegistrationRecordAllocater()
{
    Clear();
}

// The finalisers test or release pointer fields, so a record has to start with all of them null,
// even if it is given back before being filled.
void TRegistrationRecordAllocater::InitializeData(void* Data)
{
    std::memset(Data, 0, FRecordSize);
}

// The part specific to the kind goes first, while the common head is still intact. The cast relies
// on each record beginning with that head.
void TRegistrationRecordAllocater::FinalizeData(void* Data, bool Clearing)
{
    FinalizeKind(Data, Clearing);
    auto* head = static_cast<PRegistrationBaseRecord>(Data);
    TUnicodeStrRec::Release(head->RecIdentifier);
    head->RecIdentifier = nullptr;
}

void TAnsiStringConstRecordAllocater::FinalizeKind(void* Data, bool)
{
    auto* rec = static_cast<TAnsiStringConstRecord*>(Data);
    TAnsiStrRec::Release(rec->RecValue);
    rec->RecValue = nullptr;
}

void TUnicodeStringConstRecordAllocater::FinalizeKind(void* Data, bool)
{
    auto* rec = static_cast<TUnicodeStringConstRecord*>(Data);
    TUnicodeStrRec::Release(rec->RecValue);
    rec->RecValue = nullptr;
}

// The field is emptied before the release, because _Release can run a destructor, and code called
// from there must not find the old pointer.
void TInterfaceConstRecordAllocater::FinalizeKind(void* Data, bool)
{
    auto* rec = static_cast<TInterfaceConstRecord*>(Data);
    if (Rtl::IInterface* intf = rec->RecValue) {
        rec->RecValue = nullptr;
        intf->_Release();
    }
}

void TBoxedValueConstRecordAllocater::FinalizeKind(void* Data, bool)
{
    ClearBoxedValue(static_cast<TBoxedValueConstRecord*>(Data)->RecValue);
}

// Gives back the reference LocalValueServices took for the record. The exchange takes the pointer
// out in one step, so it is released once; expressions that hold their own reference keep the
// provider alive.
void TLocalRecordAllocater::FinalizeKind(void* Data, bool)
{
    auto* rec = static_cast<TLocalRecord*>(Data);
    if (CodeEval::ICodeElementServices* services =
            std::atomic_ref<CodeEval::ICodeElementServices*>(rec->RecValueServices).exchange(nullptr, std::memory_order_acq_rel))
        services->_Release();
}

// The record owns its slot object. Deleting null does nothing, so an unfilled record needs no
// test.
void TVirtualMethodSlotRecordAllocater::FinalizeKind(void* Data, bool)
{
    auto* rec = static_cast<TVirtualMethodSlotRecord*>(Data);
    delete rec->RecVirtualMethodSlot;
    rec->RecVirtualMethodSlot = nullptr;
}

// Outside clearing, the twin belongs to this record and returns to the same allocater, which
// finalises it through this method in turn.
void TProcedureRecordAllocater::FinalizeKind(void* Data, bool Clearing)
{
    auto* rec = static_cast<TProcedureRecord*>(Data);
    // While clearing, the twin is a record in use here and is finalised on its own.
    if (!Clearing && rec->RecInheritSafe) Release(rec->RecInheritSafe);
    rec->RecInheritSafe = nullptr;
    // A record that was never given a class has no context to release. Otherwise the class itself
    // releases it, as only the class knows what the context and data hold.
    if (TAbstractFunctionClass cls = rec->RecClass)
        cls->ReleaseContext(cls, rec->RecContext, rec->RecData, rec->RecParameterCount);
}

// The procedure allocater is borrowed, not owned, and has to outlive the last container that is
// finalised.
TProcedureContainerRecordAllocater::TProcedureContainerRecordAllocater(TProcedureRecordAllocater* ProcedureRegistrationRA,
                                                                       uint32_t MaxPageSize, TRecordAlignment RecordAlignment)
    : TRegistrationRecordAllocater(sizeof(TProcedureContainerRecord), MaxPageSize, RecordAlignment),
      FProcedureRegistrationRA(ProcedureRegistrationRA)
{
}

// A container owns its chain of procedures and releases them one by one, even while clearing. The
// containers therefore have to be cleared while the procedure records are still in use.
void TProcedureContainerRecordAllocater::FinalizeKind(void* Data, bool)
{
    auto* rec = static_cast<TProcedureContainerRecord*>(Data);
    PProcedureRecord p = rec->RecFirstProcedure;
    rec->RecFirstProcedure = nullptr;
    while (p) {
        // The link is read before the release, since the record may be finalised and reused
        // afterwards.
        PProcedureRecord next = p->RecNext;
        FProcedureRegistrationRA->Release(p);
        p = next;
    }
}

}  // namespace IdentReg
