// Run-time descriptions of host types, as far as the identifier registry
// reads them: an interface by its name, GUID and parent interface; a simple,
// record or pointer type by its type kind, name, value bounds and float
// subtype. Classes are described by their Rtl::TClassInfo. The descriptors of
// the standard types and of the runtime's own interfaces live here; binding
// units declare the descriptors of the types they bind next to them.
#pragma once
#include <cstdint>
#include <string_view>

#include "Rtl/Guid.h"
#include "Utils/VarRecUtils.h"

namespace IdentReg {

enum class TTypeKind : uint8_t {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod, tkWChar,
    tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray, tkUString,
    tkClassRef, tkPointer, tkProcedure
};
using enum TTypeKind;

enum class TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };
using enum TFloatType;

// A simple, record or pointer type. MinValue and MaxValue bound the integer
// kinds: for tkInteger the 32-bit range widened to 64 bits, for tkInt64 the
// 64-bit range (an unsigned maximum is stored as its bit pattern). An
// enumeration names its elements in EnumNames, one per ordinal from
// MinValue to MaxValue.
struct TTypeInfo {
    TTypeKind Kind = tkUnknown;
    std::u16string_view Name;
    int64_t MinValue = 0;
    int64_t MaxValue = 0;
    TFloatType FloatType = ftDouble;
    const std::u16string_view* EnumNames = nullptr;
};
using PTypeInfo = const TTypeInfo*;

// An interface type: the parent is nil at the root (IInterface).
struct TInterfaceTypeInfo {
    std::u16string_view Name;
    Rtl::TGUID Guid;
    const TInterfaceTypeInfo* Parent = nullptr;
};
using PInterfaceTypeInfo = const TInterfaceTypeInfo*;

// The kind in which values of a simple type are held; false for a type kind
// that has none (sets, classes, methods, arrays, interfaces, procedures,
// records other than TGUID).
bool TryGetSimpleTypeVType(PTypeInfo TypeInfo, Utils::TBoxedValueKind& VType) noexcept;

// Standard simple types, by their host names.
inline constexpr TTypeInfo TypeInfoBoolean{tkEnumeration, u"Boolean", 0, 1};
inline constexpr TTypeInfo TypeInfoPointer{tkPointer, u"Pointer"};
inline constexpr TTypeInfo TypeInfoCardinal{tkInteger, u"Cardinal", 0, 4294967295};
inline constexpr TTypeInfo TypeInfoUInt64{tkInt64, u"UInt64", 0, -1};
inline constexpr TTypeInfo TypeInfoInteger{tkInteger, u"Integer", INT32_MIN, INT32_MAX};
inline constexpr TTypeInfo TypeInfoInt64{tkInt64, u"Int64", INT64_MIN, INT64_MAX};
inline constexpr TTypeInfo TypeInfoByte{tkInteger, u"Byte", 0, 255};
inline constexpr TTypeInfo TypeInfoWord{tkInteger, u"Word", 0, 65535};
inline constexpr TTypeInfo TypeInfoNativeInt{tkInt64, u"NativeInt", INT64_MIN, INT64_MAX};
inline constexpr TTypeInfo TypeInfoNativeUInt{tkInt64, u"NativeUInt", 0, -1};
inline constexpr TTypeInfo TypeInfoCurrency{tkFloat, u"Currency", 0, 0, ftCurr};
inline constexpr TTypeInfo TypeInfoExtended{tkFloat, u"Extended", 0, 0, ftExtended};
inline constexpr TTypeInfo TypeInfoTDateTime{tkFloat, u"TDateTime", 0, 0, ftDouble};
inline constexpr TTypeInfo TypeInfoAnsiChar{tkChar, u"AnsiChar", 0, 255};
inline constexpr TTypeInfo TypeInfoChar{tkWChar, u"Char", 0, 65535};
inline constexpr TTypeInfo TypeInfoAnsiString{tkLString, u"AnsiString"};
inline constexpr TTypeInfo TypeInfoString{tkUString, u"string"};
inline constexpr TTypeInfo TypeInfoVariant{tkVariant, u"Variant"};
inline constexpr TTypeInfo TypeInfoTGUID{tkRecord, u"TGUID"};

// The runtime's own interfaces.
inline constexpr TInterfaceTypeInfo TypeInfoIInterface{u"IInterface", Rtl::MakeGUID("{00000000-0000-0000-C000-000000000046}")};
inline constexpr TInterfaceTypeInfo TypeInfoIUnknown{u"IUnknown", Rtl::MakeGUID("{00000000-0000-0000-C000-000000000046}")};
inline constexpr TInterfaceTypeInfo TypeInfoIDispatch{u"IDispatch", Rtl::MakeGUID("{00020400-0000-0000-C000-000000000046}"),
                                                     &TypeInfoIInterface};
inline constexpr TInterfaceTypeInfo TypeInfoISequentialStream{
    u"ISequentialStream", Rtl::MakeGUID("{0C733A30-2A1C-11CE-ADE5-00AA0044077D}"), &TypeInfoIInterface};
inline constexpr TInterfaceTypeInfo TypeInfoIStream{u"IStream", Rtl::MakeGUID("{0000000C-0000-0000-C000-000000000046}"),
                                                   &TypeInfoISequentialStream};
inline constexpr TInterfaceTypeInfo TypeInfoIPersist{u"IPersist", Rtl::MakeGUID("{0000010C-0000-0000-C000-000000000046}"),
                                                    &TypeInfoIInterface};
inline constexpr TInterfaceTypeInfo TypeInfoIPersistFile{u"IPersistFile",
                                                        Rtl::MakeGUID("{0000010B-0000-0000-C000-000000000046}"),
                                                        &TypeInfoIPersist};

}  // namespace IdentReg
