// The host-type cache over the identifier register: the standard types it
// registers when attached, and the five registration operations its getters
// call the first time a host type is asked for, each checking that the cell
// holds the type its caller means.
#include "IdentReg/IdentifierRegister.h"

#include <iterator>

#include "IdentReg/Exceptions.h"
#include "Rtl/Format.h"

namespace IdentReg {

using namespace Utils;
using Rtl::Format;
using Rtl::UnicodeStringView;

// Value kinds count from one and the array from zero, so kind k is read from slot k - 1: kind 1
// gives slot 0. Zero and kinds past the array give nullptr, and so does bxArray, whose slot
// RegisterStandardTypes sets to nullptr.
PRegistrationBaseRecord TStructuredTypeIdentifierIdentifierRegisterRegistration::GetBaseTypeType(TBoxedValueKind Kind) const noexcept
{
    const auto k = static_cast<uint8_t>(Kind);
    return k == 0 || k > FBaseTypeTypes.size() ? nullptr : FBaseTypeTypes[k - 1];
}

namespace {
[[noreturn]] void RaiseTypeNotFound(UnicodeStringView Name, std::u16string_view Phrase)
{
    Rtl::Raise<EIdentifierNotFound>(Format(STypeCouldNotBeFound, {Name, Phrase}));
}
[[noreturn]] void RaiseUniqueness(std::u16string_view Phrase, UnicodeStringView Name)
{
    Rtl::Raise<EIdentifierNotUnique>(Format(SUniquenessCheckFails, {Phrase, Name}));
}
}  // namespace

// The cell is the cache: GetClassQualifier runs while it is empty, and later calls go straight to
// the checks. An empty Name registers the class under its own name.
auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterClassType(DT& Cell, Rtl::TClass Class,
                                                                               UnicodeStringView Name) -> DT
{
    if (!Cell) Cell = FIdentifierRegister->GetClassQualifier(Class, Name, nullptr);
    if (!Cell) RaiseTypeNotFound(Class->Name, SKindClass);
    // A filled cell skips the register's own check, so the class is compared again here: asking
    // through one cell for two different classes raises EIdentifierNotUnique.
    if (static_cast<PClassRecord>(Cell)->RecValue != Class) RaiseUniqueness(SKindClass, Class->Name);
    return Cell;
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterInterfaceType(DT& Cell, DT Parent,
                                                                                   PInterfaceTypeInfo InterfaceTypeInfo,
                                                                                   UnicodeStringView Name) -> DT
{
    if (!Cell)
        Cell = FIdentifierRegister->GetInterfaceQualifier(InterfaceTypeInfo, static_cast<PInterfaceQualifierRecord>(Parent),
                                                          Name, nullptr);
    if (!Cell) RaiseTypeNotFound(InterfaceTypeInfo->Name, SKindInterfaceQualifier);
    // Interfaces are told apart by GUID, not by descriptor address. TypeInfoIInterface and
    // TypeInfoIUnknown carry the same GUID, so a cell filled from one is accepted for the other.
    if (static_cast<PInterfaceQualifierRecord>(Cell)->RecGUID != InterfaceTypeInfo->Guid)
        RaiseUniqueness(SKindInterfaceQualifier, InterfaceTypeInfo->Name);
    return Cell;
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterSimpleType(DT& Cell, PTypeInfo TypeInfo,
                                                                                UnicodeStringView Name) -> DT
{
    TBoxedValueKind vtype;
    // The kind is worked out even when the cell is filled, because the last check needs it. A type
    // without a value kind raises here, before anything is registered.
    if (!TryGetSimpleTypeVType(TypeInfo, vtype))
        Rtl::Raise<EInvalidType>(Format(SIdentifierNotSupportedAs, {Name.empty() ? TypeInfo->Name : Name, SKindSimpleType}));
    if (!Cell) Cell = FIdentifierRegister->GetSimpleType(TypeInfo, Name, nullptr);
    if (!Cell) RaiseTypeNotFound(TypeInfo->Name, SKindSimpleType);
    // Value kinds are compared, not descriptors: Byte and Word are both held as bxInt32 and pass
    // for each other, while Int64 does not.
    if (static_cast<PSimpleTypeRecord>(Cell)->RecVType != vtype) RaiseUniqueness(SKindSimpleType, TypeInfo->Name);
    return Cell;
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterRecordType(DT& Cell, PTypeInfo TypeInfo,
                                                                                UnicodeStringView Name) -> DT
{
    // A record needs a value kind like a simple type. TryGetSimpleTypeVType grants one to TGUID
    // alone, so other record types raise EInvalidType.
    return RegisterSimpleType(Cell, TypeInfo, Name);
}

auto TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterPointerType(DT& Cell, PTypeInfo TypeInfo,
                                                                                 UnicodeStringView Name) -> DT
{
    if (!Cell) Cell = FIdentifierRegister->GetPointerType(TypeInfo, Name, nullptr);
    if (!Cell) RaiseTypeNotFound(TypeInfo->Name, SKindPointerType);
    // A pointer type is identified by the address of its descriptor, so two descriptors with equal
    // contents count as different types.
    if (static_cast<PPointerTypeRecord>(Cell)->RecTypeInfo != TypeInfo) RaiseUniqueness(SKindPointerType, TypeInfo->Name);
    return Cell;
}

void TStructuredTypeIdentifierIdentifierRegisterRegistration::RegisterStandardTypes()
{
    TIdentifierRegister& r = *FIdentifierRegister;
    // The thirteen standard simple types, in value-kind order bxBoolean .. bxVariant.
    const struct {
        DT* Cell;
        PTypeInfo TypeInfo;
        // Empty means the descriptor's own name. TypeInfoCardinal is registered as UInt32 here and
        // as Cardinal among the aliases, which gives two records of one kind.
        std::u16string_view Name;
    } simple[] = {
        {&FBoolean, &TypeInfoBoolean, {}},
        {&Fpointer, &TypeInfoPointer, {}},
        {&FUInt32, &TypeInfoCardinal, u"UInt32"},
        {&FUInt64, &TypeInfoUInt64, u"UInt64"},
        {&FInt32, &TypeInfoInteger, u"Int32"},
        {&FInt64, &TypeInfoInt64, {}},
        {&FCurrency, &TypeInfoCurrency, {}},
        {&FExtended, &TypeInfoExtended, {}},
        {&FAnsiChar, &TypeInfoAnsiChar, {}},
        {&FWideChar, &TypeInfoChar, {}},
        {&FAnsiString, &TypeInfoAnsiString, {}},
        {&FUnicodeString, &TypeInfoString, u"UnicodeString"},
        {&FVariant, &TypeInfoVariant, {}},
    };
    for (const auto& s : simple) *s.Cell = r.GetSimpleType(s.TypeInfo, s.Name);
    FTObject = r.GetClassQualifier(Rtl::TObject::StaticClass());
    // Class references share the record of TObject, so bxClass and bxObject lead to the same type.
    FTClass = FTObject;
    FIInterface = r.GetInterfaceQualifier(&TypeInfoIInterface);
    FTGUID = r.GetSimpleType(&TypeInfoTGUID);

    // Slot i receives the type of kind i + 1, which is why the order of the rows above must follow
    // the value kinds.
    for (size_t i = 0; i < std::size(simple); ++i) FBaseTypeTypes[i] = static_cast<PRegistrationBaseRecord>(*simple[i].Cell);
    auto set = [&](TBoxedValueKind k, DT cell) { FBaseTypeTypes[static_cast<uint8_t>(k) - 1] = static_cast<PRegistrationBaseRecord>(cell); };
    set(bxObject, FTObject);
    set(bxClass, FTClass);
    set(bxInterface, FIInterface);
    set(bxArray, nullptr);
    set(bxGUID, FTGUID);

    // Aliases fill their cells but not FBaseTypeTypes: a value of kind bxInt32 gets the Int32
    // record as its default type, not Byte or Integer.
    const struct {
        DT* Cell;
        PTypeInfo TypeInfo;
        std::u16string_view Name;
    } aliases[] = {
        {&F_string, &TypeInfoString, {}},
        {&FCardinal, &TypeInfoCardinal, {}},
        {&FTDatetime, &TypeInfoTDateTime, {}},
        {&FByte, &TypeInfoByte, {}},
        {&FWord, &TypeInfoWord, {}},
        {&FDWord, &TypeInfoCardinal, u"DWord"},
        {&FNativeInt, &TypeInfoNativeInt, u"NativeInt"},
        {&FNativeUInt, &TypeInfoNativeUInt, u"NativeUInt"},
        {&FTHandle, &TypeInfoNativeUInt, u"THandle"},
        {&FInteger, &TypeInfoInteger, {}},
    };
    for (const auto& s : aliases) *s.Cell = r.GetSimpleType(s.TypeInfo, s.Name);
}

}  // namespace IdentReg
