// The firewall rule interface as a wrapped type, and its eighteen
// read-write properties in the interface's order.
#include "CodeUnits/FireWallWrappers.h"

#include "CodeUnits/ComBindings.h"
#include "IdentReg/NetFwTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace CodeUnits {

namespace FireWallWrappers {

using namespace UtilClassWrappers;
using namespace Com::TypeLibs;
using ComBindings::SetVariantResult;
using Utils::bxBoolean;
using Utils::bxInt32;
using Utils::bxInterface;
using Utils::bxNoValue;
using Utils::bxUInt32;
using Utils::bxUnicodeString;
using Utils::bxVariant;

// An interface has no runtime class, so the class info is null and the row carries the interface's
// IID instead. The getter passes the type information of INetFwRule, where class rows pass a
// StaticClass.
constexpr TWrappedType Types[] = {
    {u"INetFwRule", nullptr, [](auto& R) { return R.GetINetFwRule(&IdentReg::TypeInfoINetFwRule); }, &INetFwRule::IID},
};

#define FW_SELF SelfRow(bxInterface, u"INetFwRule")
// The getter and setter rows of a property: Kind and ValueType for the
// setter's Value, Read taking the accessor's answer v into the result,
// Write the setter's argument as the accessor takes it.
#define FW_PROPERTY(Name, Kind, ValueType, Local, Read, Write)                                              \
    {mkInterfaceProperty, u"" #Name, u"INetFwRuleGet" #Name "Function", Kind, u"INetFwRule", {}, {FW_SELF},     \
     [](TFrame& F) {                                                                                        \
         Local v{};                                                                                         \
         F.HResult = F.As<INetFwRule>()->get_##Name(v);                                                     \
         Read;                                                                                              \
     }},                                                                                                    \
    {mkSetter, {}, u"INetFwRuleSet" #Name "Procedure", bxNoValue, u"INetFwRule", {},                        \
     {FW_SELF, In(u"Value", Kind, u"" ValueType)},                          \
     [](TFrame& F) { F.HResult = F.As<INetFwRule>()->put_##Name(Write); }}
// The local string is moved into the result since it is not used again. FW_PROPERTY runs this step
// without testing HResult; v starts value-initialized, so a getter that fails without writing
// leaves an empty string.
#define FW_TEXT(Name) \
    FW_PROPERTY(Name, bxUnicodeString, "WideString", Rtl::UnicodeString, F.Result.S = std::move(v), F.Rows[1].Str())
#define FW_INT(Name) FW_PROPERTY(Name, bxInt32, "Integer", int32_t, F.Result.I32 = v, F.Rows[1].I32)
// Enumerations travel as unsigned 32-bit values, and the type's name is stringized to become the
// declared type of the setter's Value.
#define FW_ENUM(Name, Type) FW_PROPERTY(Name, bxUInt32, #Type, uint32_t, F.Result.U32 = v, F.Rows[1].U32)
// Reading turns any nonzero answer into True. Writing takes the WordBool from I32, where true is
// -1, and narrows it to 16 bits: -1 stays -1, the COM value for true, and 0 stays 0.
#define FW_FLAG(Name)                                                                                       \
    FW_PROPERTY(Name, bxBoolean, "WordBool", Com::VARIANT_BOOL, F.Result.B = v != 0,                        \
                static_cast<Com::VARIANT_BOOL>(F.Rows[1].I32))

// Each entry expands to a getter row and a setter row, so 18 properties give 36 rows. The name is
// pasted into get_ and put_, so its case must match the accessors, as with serviceName. Interfaces
// spells out FW_PROPERTY because it is the one variant among them.
constexpr TMemberRow Members[] = {
    FW_TEXT(Name),
    FW_TEXT(Description),
    FW_TEXT(ApplicationName),
    FW_TEXT(serviceName),
    FW_INT(Protocol),
    FW_TEXT(LocalPorts),
    FW_TEXT(RemotePorts),
    FW_TEXT(LocalAddresses),
    FW_TEXT(RemoteAddresses),
    FW_TEXT(IcmpTypesAndCodes),
    FW_ENUM(Direction, NET_FW_RULE_DIRECTION_),
    FW_PROPERTY(Interfaces, bxVariant, "OleVariant", Com::OleVariant, SetVariantResult(F, v), F.Rows[1].V),
    FW_TEXT(InterfaceTypes),
    FW_FLAG(Enabled),
    FW_TEXT(Grouping),
    FW_INT(Profiles),
    FW_FLAG(EdgeTraversal),
    FW_ENUM(Action, NET_FW_ACTION_),
};

#undef FW_SELF
#undef FW_PROPERTY
#undef FW_TEXT
#undef FW_INT
#undef FW_ENUM
#undef FW_FLAG

constexpr TUnitTables Unit{Types, Members};
// A reference to the part that PartOf provides, so filling and registering work on the same
// tables.
constexpr const TUnitPart& Part = PartOf<Unit, std::size(Members)>;

}  // namespace FireWallWrappers

void FillFireWallWrappersRegInfo(FireWallWrappers::TRegInfo& RegInfo)
{
    // Drops the names of an earlier fill, so that positions count from the start of the list.
    RegInfo.Names.clear();
    FireWallWrappers::Part.Fill(RegInfo);
}

void RegisterFireWallWrappers(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                              const FireWallWrappers::TRegInfo& RegInfo)
{
    // Names are matched to registration calls by position, so RegInfo has to come from
    // FillFireWallWrappersRegInfo with its order unchanged.
    FireWallWrappers::Part.Register(Register, Registration, RegInfo, 0);
}

}  // namespace CodeUnits
