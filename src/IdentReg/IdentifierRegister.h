// TIdentifierRegister, the symbol table of the expression language: a
// chained hash table of links to registration records keyed by name (ASCII
// case ignored) and qualifier record, with lookups that follow class,
// interface and data-class parents, try the Self type first and continue in
// linked external registers; the registration operations through which
// binding units, loaders and the host-type cache put names in; the name
// resolution the parser and the evaluator ask for (IIdentifierInfoProvider),
// the one-call compilation of a code text and the typed lookups of loaders;
// constants, script enumerations, variables and case selectors; and
// TStructuredTypeIdentifierIdentifierRegisterRegistration, the host-type
// cache working over one register. A root register owns the record
// allocaters and the parser; registers nested under it share them.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "CodeEval/CodeParserTypes.h"
#include "CodeEval/ExpressionInterfaces.h"
#include "CodeEval/PlaceTypes.h"
#include "IdentReg/OrdinalSelection.h"
#include "IdentReg/RegistrationRecords.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Utils/SysUtils.h"

namespace CodeEval {
class TCodeParser;
class TCodeEvaluator;
}

namespace IdentReg {

using CodeEval::TIdentifierInfoParameterKind;
using CodeEval::TIdentifierInfoResult;
using CodeEval::TCodeParsingOptions;
using CodeEval::TElementService;
using CodeEval::ICodeElementServices;
using CodeEval::TCodeElementServicesArray;

using TRegistrationBaseRecordArray = std::vector<PRegistrationBaseRecord>;

// GetVType's answer for a class record: outside the boxed-value kinds, it
// marks a class-typed value and never indexes a table of kinds.
using CodeEval::VTypeClassTyped;

// Bits of GetIdentifierFlags.
inline constexpr uint16_t ifUnitName = 0x0001;
inline constexpr uint16_t ifNameSpace = 0x0002;
inline constexpr uint16_t ifTypeName = 0x0004;
inline constexpr uint16_t ifValue = 0x0010;
inline constexpr uint16_t ifAssignable = 0x0020;
inline constexpr uint16_t ifTyped = 0x0040;
inline constexpr uint16_t ifParameters = 0x0080;
inline constexpr uint16_t ifNeedsInstance = 0x0100;
inline constexpr uint16_t ifWritable = 0x0200;
inline constexpr uint16_t ifIndexList = 0x0400;

class TIdentifierRegister;

// The host-type cache over one register; owned by the application, not by
// the register it is attached to.
class TStructuredTypeIdentifierIdentifierRegisterRegistration : public TStructuredTypeIdentifierRegistration {
    RTL_CLASS(TStructuredTypeIdentifierIdentifierRegisterRegistration, TStructuredTypeIdentifierRegistration)
public:
    // The standard type record of a value kind; nil for bxNoValue, bxArray
    // and anything past bxGUID.
    PRegistrationBaseRecord GetBaseTypeType(Utils::TBoxedValueKind Kind) const noexcept;
    // Fills the standard cells; run once when the cache is attached.
    void RegisterStandardTypes();

protected:
    DT RegisterClassType(DT& Cell, Rtl::TClass Class, Rtl::UnicodeStringView Name) override;
    DT RegisterInterfaceType(DT& Cell, DT Parent, PInterfaceTypeInfo InterfaceTypeInfo, Rtl::UnicodeStringView Name) override;
    DT RegisterSimpleType(DT& Cell, PTypeInfo TypeInfo, Rtl::UnicodeStringView Name) override;
    DT RegisterRecordType(DT& Cell, PTypeInfo TypeInfo, Rtl::UnicodeStringView Name) override;
    DT RegisterPointerType(DT& Cell, PTypeInfo TypeInfo, Rtl::UnicodeStringView Name) override;

private:
    friend class TIdentifierRegister;
    std::array<PRegistrationBaseRecord, 18> FBaseTypeTypes{};   // bxBoolean .. bxGUID
    TIdentifierRegister* FIdentifierRegister = nullptr;
};

// Not counted: _AddRef and _Release of its IIdentifierInfoProvider answer -1.
class TIdentifierRegister : public Rtl::TNoRefCountObject, public CodeEval::IIdentifierInfoProvider {
    RTL_CLASS(TIdentifierRegister, Rtl::TNoRefCountObject)
    RTL_INTERFACES(Rtl::TNoRefCountObject, CodeEval::IIdentifierInfoProvider)
public:
    // A root (owner nil) creates the parser with the options and all
    // allocaters; a nested register shares its owner's, and its cache.
    explicit TIdentifierRegister(TIdentifierRegister* ObjectOwner, TCodeParsingOptions CodeParsingOptions = {});
    ~TIdentifierRegister() override;

    // ---- table -------------------------------------------------------------------
    // True when the key existed: Registration is then that record, whatever
    // its kind (with ExceptionOnExist, EDuplicateIdentifier is raised
    // instead). A missing key is created unless Kind is crtNone.
    bool FindOrAddRegistration(Rtl::UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                               PRegistrationBaseRecord& Registration, TIdentifierRegKind Kind, bool ExceptionOnExist);
    // Lists a record of another register here as well.
    void Import(PRegistrationBaseRecord Registration);
    // Searched after this register's own names; the newest first. Not owned.
    void AddExternalRegister(TIdentifierRegister* ExternalRegister);
    void TakeRef(Rtl::IInterface* Intf) { FReferenceTaker.TakeRef(Intf); }

    // Hash of a name for the lookups below (qualifier not yet mixed in).
    static uint32_t IdentifierHash(Rtl::UnicodeStringView Identifier) noexcept;
    // Plain lookup: the qualifier, its parents, then the external registers.
    bool HashedFindDeep(PRegistrationBaseRecord Qualifier, Rtl::UnicodeStringView Identifier, uint32_t BaseHashValue,
                        PRegistrationBaseRecord& Registration) const;
    // One designator step for the parser: Self type first, overload choice by
    // parameter count, parents, then unqualified, then external registers.
    TIdentifierInfoResult DesignatorFindDeep(PRegistrationBaseRecord Qualifier, Rtl::UnicodeStringView Identifier,
                                             uint32_t IdentifierHashValue, int32_t ParameterCount,
                                             TIdentifierInfoParameterKind ParameterKind, bool ShouldRetryUnqualified,
                                             bool InheritedCall, PRegistrationBaseRecord& SelfInfo,
                                             PRegistrationBaseRecord& IdentifierInfo, bool& ConsumesPropertyParams) const;

    // ---- dotted names ----------------------------------------------------------------
    bool FindQualifiedDeep(const Rtl::UnicodeString& QualifiedIdentifier, PRegistrationBaseRecord Qualifier,
                           PRegistrationBaseRecord& Registration);
    bool FindOrAddQualifiedRegistration(const Rtl::UnicodeString& Identifier, PRegistrationBaseRecord Qualifier,
                                        PRegistrationBaseRecord& Registration, TIdentifierRegKind Kind, bool ExceptionOnExist);
    // Never raises: false for a text that is no dotted name or whose leading
    // parts are not all registered here.
    bool TryDecodeQualifiedIdentifier(const Rtl::UnicodeString& QualifiedIdentifier, PRegistrationBaseRecord& Qualifier,
                                      Rtl::UnicodeString& Identifier);
    static Rtl::UnicodeString EncodeQualifiedIdentifier(PRegistrationBaseRecord Qualifier, Rtl::UnicodeStringView Identifier);
    static Rtl::UnicodeString EncodeQualifiedIdentifier(PRegistrationBaseRecord Identifier);

    // ---- Self and host types --------------------------------------------------------
    PRegistrationBaseRecord SelfRegistration() const noexcept { return FSelfRegistration; }
    PRegistrationBaseRecord SelfRegistrationComplexType() const noexcept { return FSelfRegistrationComplexType; }
    void SetSelfRegistration(PRegistrationBaseRecord Value);
    bool FindSelfRegistrationOwner(TIdentifierRegister*& Owner);
    TStructuredTypeIdentifierIdentifierRegisterRegistration* STR() const noexcept { return FSTR; }
    void SetSTR(TStructuredTypeIdentifierIdentifierRegisterRegistration* Value);
    // The root's parser, built the first time it is asked for.
    CodeEval::TCodeParser* CodeParser() const;

    // ---- registration operations ------------------------------------------------------
    // Functions and procedures; the ones with a result return the container.
    PRegistrationBaseRecord AddFunction(Rtl::UnicodeStringView Identifier, TAbstractFunctionClass FunctionClass,
                                        PRegistrationBaseRecord TypeID = nullptr, void* Data = nullptr,
                                        void* Context = nullptr, PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddProcedure(Rtl::UnicodeStringView Identifier, TProcessItemProcedureClass FunctionClass,
                                         void* Data = nullptr, void* Context = nullptr,
                                         PRegistrationBaseRecord Qualifier = nullptr);
    void AddObjectFunction(Rtl::UnicodeStringView Identifier, PClassRecord ClassQualifier, TAbstractFunctionClass FunctionClass,
                           PRegistrationBaseRecord TypeID = nullptr, void* Data = nullptr, void* Context = nullptr);
    void AddClassFunction(Rtl::UnicodeStringView Identifier, PClassRecord ClassQualifier, TAbstractFunctionClass FunctionClass,
                          PRegistrationBaseRecord TypeID = nullptr, void* Data = nullptr, void* Context = nullptr);
    PRegistrationBaseRecord AddObjectProcedure(Rtl::UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                               TProcessItemProcedureClass FunctionClass, void* Data = nullptr,
                                               void* Context = nullptr);
    void AddObjectContructor(Rtl::UnicodeStringView Identifier, PClassRecord ClassQualifier, TAbstractFunctionClass FunctionClass,
                             void* Data = nullptr, void* Context = nullptr);
    void AddInterfaceFunction(Rtl::UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                              TAbstractFunctionClass FunctionClass, PRegistrationBaseRecord TypeID = nullptr,
                              void* Data = nullptr, void* Context = nullptr);
    void AddInterfaceProcedure(Rtl::UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                               TProcessItemProcedureClass FunctionClass, void* Data = nullptr, void* Context = nullptr);
    PRegistrationBaseRecord GenericAddProcedure(PRegistrationBaseRecord Qualifier, Rtl::UnicodeStringView Identifier,
                                                TProcedureType ProcedureType, TAbstractFunctionClass AbstractFunctionClass,
                                                PRegistrationBaseRecord TypeID, void* Data, void* Context);
    // One overload of a virtual member with its non-virtual twin.
    PRegistrationBaseRecord GenericAddDualProcedure(PRegistrationBaseRecord Qualifier, Rtl::UnicodeStringView Identifier,
                                                    TProcedureType ProcedureTypeV, TProcedureType ProcedureTypeNV,
                                                    TAbstractFunctionClass AbstractFunctionClassV,
                                                    TAbstractFunctionClass AbstractFunctionClassNV,
                                                    PRegistrationBaseRecord TypeID, void* DataV, void* DataNV,
                                                    void* ContextV, void* ContextNV);
    // True when the overload with ParameterCount existed.
    bool FindOrAddProcedureOverload(Rtl::UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                    int32_t ParameterCount, PRegistrationBaseRecord& Container, PProcedureRecord& Overload,
                                    bool IsMethod, bool CreateIfMissing);

    // Properties. A getter or a setter may be nil, not both.
    void AddObjectProperty(Rtl::UnicodeStringView Identifier, PClassRecord ClassQualifier,
                           TAbstractFunctionClass GetterFunctionClass, TProcessItemProcedureClass SetterFunctionClass,
                           PRegistrationBaseRecord TypeID = nullptr, bool IsDefault = false, void* Data = nullptr,
                           void* Context = nullptr);
    PPropertyRecord AddObjectProperty(Rtl::UnicodeStringView Identifier, PClassRecord ClassQualifier,
                                      TAbstractFunctionClass GetterFunctionClass,
                                      TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                      bool IsDefault, void* GetterData, void* SetterData, void* GetterContext,
                                      void* SetterContext);
    void AddClassProperty(Rtl::UnicodeStringView Identifier, PClassRecord ClassQualifier,
                          TAbstractFunctionClass GetterFunctionClass, TProcessItemProcedureClass SetterFunctionClass,
                          PRegistrationBaseRecord TypeID = nullptr, bool IsDefault = false, void* Data = nullptr,
                          void* Context = nullptr);
    void AddInterfaceProperty(Rtl::UnicodeStringView Identifier, PInterfaceQualifierRecord InterfaceQualifier,
                              TAbstractFunctionClass GetterFunctionClass, TProcessItemProcedureClass SetterFunctionClass,
                              PRegistrationBaseRecord TypeID = nullptr, bool IsDefault = false, void* Data = nullptr,
                              void* Context = nullptr);
    void AddPointerTypeTargetProperty(Rtl::UnicodeStringView Identifier, PPointerTypeRecord PointerTypeQualifier,
                                      TAbstractFunctionClass GetterFunctionClass,
                                      TProcessItemProcedureClass SetterFunctionClass,
                                      PRegistrationBaseRecord TypeID = nullptr, bool IsDefault = false,
                                      void* Data = nullptr, void* Context = nullptr);
    PPropertyRecord GenericAddProperty(Rtl::UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier,
                                       TAbstractFunctionClass GetterFunctionClass,
                                       TProcessItemProcedureClass SetterFunctionClass, PRegistrationBaseRecord TypeID,
                                       void* GetterData, void* SetterData, void* GetterContext, void* SetterContext);

    // Data classes: true when the name existed (Registration is then the
    // existing record, of whatever kind).
    bool AddDataClass(Rtl::UnicodeStringView Identifier, PDataClassTypeRecord& Registration, bool ExceptionOnExist,
                      PRegistrationBaseRecord Qualifier = nullptr);
    // A field (new under the data class); a nil TypeID is the standard type
    // of the field's value kind when a host-type cache is attached.
    PRegistrationBaseRecord AddFieldManagement(PDataClassTypeRecord ClassTypeInfo, Rtl::UnicodeStringView Identifier,
                                               TBasicFieldManagement* Value, PRegistrationBaseRecord TypeID = nullptr);
    // A virtual method name (new under the data class); the record owns the
    // TVirtualMethodSlot of the slot index and the record's data class.
    PRegistrationBaseRecord AddVirtualMethodSlot(PDataClassTypeRecord ClassTypeInfo, Rtl::UnicodeStringView Identifier,
                                                 int32_t SlotIndex);

    // Type records, found or registered. An empty name stands for the host name.
    PClassRecord GetClassQualifier(Rtl::TClass RegClass, Rtl::UnicodeStringView RegIdentifier = {},
                                   PRegistrationBaseRecord Qualifier = nullptr);
    PInterfaceQualifierRecord GetInterfaceQualifier(PInterfaceTypeInfo TypeInfo, PInterfaceQualifierRecord Parent = nullptr,
                                                    Rtl::UnicodeStringView RegIdentifier = {},
                                                    PRegistrationBaseRecord Qualifier = nullptr);
    PSimpleTypeRecord GetSimpleType(PTypeInfo TypeInfo, Rtl::UnicodeStringView RegIdentifier = {},
                                    PRegistrationBaseRecord Qualifier = nullptr);
    PPointerTypeRecord GetPointerType(PTypeInfo TypeInfo, Rtl::UnicodeStringView Identifier,
                                      PRegistrationBaseRecord Qualifier = nullptr);

    // ---- name resolution (IIdentifierInfoProvider) -------------------------------------
    // Handles are registration records. None of these raises but
    // GetIdentifierServices.
    void* GetDefaultProperty(void* Registration) override;
    TIdentifierInfoResult FindIdentifier(void* Qualifier, Rtl::UnicodeStringView Identifier, int32_t ParameterCount,
                                         TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo, void*& IdentifierInfo,
                                         bool& ConsumesPropertyParams) override;
    TIdentifierInfoResult FindInheritedIdentifier(Rtl::UnicodeStringView Identifier, int32_t ParameterCount,
                                                  TIdentifierInfoParameterKind ParameterKind, void*& SelfInfo,
                                                  void*& IdentifierInfo, bool& ConsumesPropertyParams) override;
    Rtl::UnicodeString GetRegistrationName(void* Registration) override;
    Rtl::UnicodeString GetQualifiedName(void* Qualifier, Rtl::UnicodeStringView Identifier) override;
    Rtl::UnicodeString GetKindDescription(void* Registration) override;
    uint16_t GetIdentifierFlags(void* Registration) override;
    void* GetTypeID(void* Qualifier, void* Registration) override;
    // The services of a registration called with ParameterServices; raises
    // EIdentifierRegister for a service the kind does not offer.
    Rtl::IPtr<ICodeElementServices> GetIdentifierServices(void* Registration, const TCodeElementServicesArray& ParameterServices,
                                                          TElementService RequestedService) override;

    // Parses and compiles Code under GrammarKind with this register resolving
    // its names. The evaluator is left empty on every way out.
    Rtl::IPtr<ICodeElementServices> GetEvaluatedCode(const Rtl::UnicodeString& Code, CodeEval::TGrammarKind GrammarKind,
                                                     TElementService RequestedService);

    // ---- typed lookups by dotted name (EIdentifierNotFound when absent or of another kind)
    PClassRecord GetClassQualifier(const Rtl::UnicodeString& QualifiedIdentifier);
    PDataClassTypeRecord GetDataClassType(const Rtl::UnicodeString& QualifiedIdentifier);
    bool GetDataClass(const Rtl::UnicodeString& Identifier, TDataClassType*& Value);
    // A class, interface, data class, enumeration, simple or pointer type.
    PRegistrationBaseRecord GetDataTypeInfo(const Rtl::UnicodeString& QualifiedIdentifier);
    bool GetFieldManagement(const Rtl::UnicodeString& QualifiedIdentifier, TBasicFieldManagement*& Value);
    // A writable variable (read-only ones are refused).
    PLocalRecord GetLocal(const Rtl::UnicodeString& QualifiedIdentifier);
    Rtl::IPtr<ICodeElementServices> GetLocalProvider(const Rtl::UnicodeString& QualifiedIdentifier);
    // The slot object of a data class's virtual method (inherited names too).
    Rtl::TObject* GetVirtualMethodSlot(PRegistrationBaseRecord Qualifier, const Rtl::UnicodeString& Identifier);
    // The value kind of a type record: nil is bxVariant, a class record
    // VTypeClassTyped; GetStorageVType holds a class-typed value as bxObject.
    Utils::TBoxedValueKind GetVType(PRegistrationBaseRecord TypeID) const;
    Utils::TBoxedValueKind GetStorageVType(PRegistrationBaseRecord TypeID) const;
    // What a place of the type takes: its kind, an enumeration's range, the
    // class or data class of its objects. A data class declared ahead and
    // not completed yet gives no class.
    CodeEval::TPlaceType GetPlaceType(PRegistrationBaseRecord TypeID) const;

    // ---- constants (EDuplicateIdentifier for an existing key) --------------------------
    // Cardinal, Integer and Char values have names of their own: C++ would
    // mix them up with the other integer kinds.
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, bool Value, PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddCardinalConstant(Rtl::UnicodeStringView Identifier, uint32_t Value,
                                                PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, uint64_t Value, PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddIntegerConstant(Rtl::UnicodeStringView Identifier, int32_t Value,
                                               PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, int64_t Value, PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, double Value, PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, Rtl::AnsiChar Value,
                                        PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddCharConstant(Rtl::UnicodeStringView Identifier, Rtl::Char Value,
                                            PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, const Rtl::AnsiString& Value,
                                        PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, const Rtl::UnicodeString& Value,
                                        PRegistrationBaseRecord Qualifier = nullptr);
    // Literals would otherwise become Boolean constants.
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, const Rtl::AnsiChar* Value,
                                        PRegistrationBaseRecord Qualifier = nullptr)
    {
        return AddConstant(Identifier, Rtl::AnsiString(Value), Qualifier);
    }
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, const Rtl::Char* Value,
                                        PRegistrationBaseRecord Qualifier = nullptr)
    {
        return AddConstant(Identifier, Rtl::UnicodeString(Value), Qualifier);
    }
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, const Rtl::TGUID& Value,
                                        PRegistrationBaseRecord Qualifier = nullptr);
    // TypeID nil: the object's class record (registered with its ancestors).
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, Rtl::TObject* Value, PRegistrationBaseRecord TypeID,
                                        PRegistrationBaseRecord Qualifier = nullptr);
    // Takes one reference.
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, Rtl::IInterface* Value,
                                        PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier = nullptr);
    // By the value's kind; the kinds without a constant record of their own
    // keep a copy in a boxed-value constant.
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, const Utils::TBoxedValue& Value,
                                        PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier = nullptr);
    PRegistrationBaseRecord AddConstant(Rtl::UnicodeStringView Identifier, const Utils::TOptimizedOrdinalValue& Value,
                                        PRegistrationBaseRecord Qualifier = nullptr);

    // ---- enumerations ------------------------------------------------------------------
    // A host enumeration: its type (elements of kind bxInt32) and one Int32
    // constant per element under it; with ElementsOnFirstUse, the elements
    // register when the type is first used (TypeInfo must outlive the register).
    PQualifierRecord AddEnumerationConstants(PTypeInfo TypeInfo, PRegistrationBaseRecord Qualifier = nullptr,
                                             bool ElementsOnFirstUse = false);
    // A script enumeration from an element-list text ("A, B = 10, C"), with
    // optional aliases of its first and last value. Elements registered
    // before a failure stay.
    PQualifierRecord NewEnumerationType(PRegistrationBaseRecord Qualifier, const Rtl::UnicodeString& Identifier,
                                        const Rtl::UnicodeString& Elements, const Rtl::UnicodeString& LowAlias,
                                        const Rtl::UnicodeString& HighAlias, TRegistrationBaseRecordArray& ElementRegistrations);

    // ---- variables ---------------------------------------------------------------------
    // The caller owns the storage. A dotted name creates its missing leading
    // parts as plain qualifiers; TypeID nil makes an untyped (variant) variable.
    PRegistrationBaseRecord AddLocal(const Rtl::UnicodeString& Identifier, Utils::PPResultCache ResultCache,
                                     PRegistrationBaseRecord Qualifier, PRegistrationBaseRecord TypeID,
                                     Utils::TProviderResults AllowedStatusses);
    PRegistrationBaseRecord AddLocal(const Rtl::UnicodeString& Identifier, Utils::PPResultCache ResultCache,
                                     PRegistrationBaseRecord TypeID, Utils::TProviderResults AllowedStatusses);
    // The name is taken as it is, dots included.
    PRegistrationBaseRecord AddReadOnlyLocal(const Rtl::UnicodeString& Identifier, Utils::PPResultCache ResultCache,
                                             PRegistrationBaseRecord TypeID, PRegistrationBaseRecord Qualifier,
                                             Utils::TProviderResults AllowedStatusses);

    // ---- case selectors ----------------------------------------------------------------
    // "1, 3..5": constant single values and ranges, in source order.
    TOrdinalSelectionArray GetOrdinalSelection(const Rtl::UnicodeString& SelectionCode, TOrdinalKind OrdinalKind);

    // ---- names put off until they are used ---------------------------------------------
    // A unit's names registered into this register the first time they may
    // be needed, once, on whatever thread that is, under the register's
    // lock, in the order they were put off: the names under one class or
    // interface when the qualifier is first used (a name looked up or
    // registered under it, its default property asked for); names of no
    // qualifier when one of them is first looked up or registered again.
    // Lookups never wait but for names being registered; names put off go
    // into the hash table as it is, which is never regrown meanwhile.
    struct TDeferredNames {
        void (*Register)(TIdentifierRegister& Register, PRegistrationBaseRecord Qualifier, const TDeferredNames& Names);
        const void* Source;
        void* Context;
        uint32_t Count;   // the size of Source, where Register needs it
    };
    // False, having put nothing off, when names are registered under
    // Qualifier already, or were put off by another unit (those are then
    // registered): the caller registers its names at once, as it would have.
    bool DeferNames(PRegistrationBaseRecord Qualifier, const TDeferredNames& Names);
    // Names of no qualifier, Identifiers those Names registers. False, having
    // put nothing off, when one of them is registered already, or was put
    // off by another unit (those are then registered).
    bool DeferNames(const TDeferredNames& Names, std::span<const Rtl::UnicodeStringView> Identifiers);
    // Registers every name still put off, in the order they were put off.
    void RegisterDeferredNames();

    // ---- inspection ------------------------------------------------------------------
    // Names registered so far (not those put off).
    int32_t Count() const noexcept { return FCount; }
    // This register's own names, the newest first (RecNext).
    PRegistrationLinkRecord FirstLink() const noexcept { return FRegistrationHead; }
    uint32_t HashSlotCapacity() const noexcept { return FHashSlotCapacity; }
    TIdentifierRegister* ObjectOwner() const noexcept { return FObjectOwner; }

private:
    struct TAllocaters;

    // Registers the names put off under Qualifier first.
    PRegistrationLinkRecord FindLink(PRegistrationBaseRecord Qualifier, Rtl::UnicodeStringView Identifier,
                                     uint32_t Hash) const;
    // The names put off under Qualifier, registered (nil does nothing).
    void RegisterDeferredNames(PRegistrationBaseRecord Qualifier) const;
    // The names of no qualifier put off whose hash is Hash, registered;
    // false when no such name was put off or is being registered.
    bool RegisterDeferredNames(uint32_t Hash) const;
    PPropertyRecord InheritedDefaultProperty(PRegistrationBaseRecord Registration) const;
    void AddLink(PRegistrationBaseRecord Registration);
    void Rehash();
    void ReleaseRegistration(PRegistrationBaseRecord Registration) noexcept;
    TIdentifierInfoResult DesignatorFindLocal(PRegistrationBaseRecord& Qualifier, Rtl::UnicodeStringView Identifier,
                                              uint32_t IdentifierHashValue, int32_t ParameterCount,
                                              TIdentifierInfoParameterKind ParameterKind, bool SelfUsed,
                                              bool InheritedCall, PRegistrationBaseRecord& IdentifierInfo,
                                              bool& ConsumesPropertyParams) const;
    void SetDefaultProperty(PPropertyRecord& Slot, PPropertyRecord Property, std::u16string_view Phrase);
    PRegistrationBaseRecord DefaultTypeOf(TAbstractFunctionClass FunctionClass) const;
    PRegistrationBaseRecord NewConstant(Rtl::UnicodeStringView Identifier, PRegistrationBaseRecord Qualifier, TIdentifierRegKind Kind);
    PRegistrationBaseRecord FindTyped(const Rtl::UnicodeString& QualifiedIdentifier, std::u16string_view WantedPhrase,
                                      bool (*Accept)(TIdentifierRegKind));
    CodeEval::TCodeEvaluator& Evaluator();

    PRegistrationLinkRecord FRegistrationHead = nullptr;
    std::unique_ptr<PRegistrationLinkRecord[]> FHashSlots;
    Utils::TReferenceTaker FReferenceTaker;
    TAllocaters* FAllocaters;                                // owned by a root
    std::vector<TIdentifierRegister*> FExternalRegisters;    // oldest first
    TIdentifierRegister* FObjectOwner;
    uint32_t FHashSlotCapacity = 0;
    int32_t FCount = 0;
    int32_t FHashSlotGrowCount = 0;
    PRegistrationBaseRecord FSelfRegistration = nullptr;
    PRegistrationBaseRecord FSelfRegistrationComplexType = nullptr;
    TStructuredTypeIdentifierIdentifierRegisterRegistration* FSTR = nullptr;
    CodeEval::TCodeEvaluator* FCodeEvaluator = nullptr;       // made on first use
    std::atomic<int32_t> FDeferredGlobals{0};                 // entries of no qualifier this register put off, not done
};

// Why a dotted name does not parse when a part of it is a reserved word of
// the language that no name may be ("in", "begin"): a text saying so, else empty.
Rtl::UnicodeString ReservedWordCause(Rtl::UnicodeStringView DottedName);

}  // namespace IdentReg
