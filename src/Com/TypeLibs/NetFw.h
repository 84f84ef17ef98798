// The typed view of the firewall rule API: the policy, its rule collection,
// the rule and the rule's extension, with their identifiers and parents, and
// the class identifiers of the policy and rule objects. Every member answers
// its HRESULT. The property lists are tables, so that an implementation can
// walk them; Platform/Firewall implements the interfaces.
#pragma once
#include <cstdint>

#include "Com/ComTypes.h"
#include "Com/OleVariant.h"

namespace Com::TypeLibs {

using NET_FW_RULE_DIRECTION_ = uint32_t;
using NET_FW_ACTION_ = uint32_t;

inline constexpr NET_FW_RULE_DIRECTION_ NET_FW_RULE_DIR_IN = 1;
inline constexpr NET_FW_RULE_DIRECTION_ NET_FW_RULE_DIR_OUT = 2;
inline constexpr NET_FW_ACTION_ NET_FW_ACTION_BLOCK = 0;
inline constexpr NET_FW_ACTION_ NET_FW_ACTION_ALLOW = 1;
inline constexpr int32_t NET_FW_IP_PROTOCOL_TCP = 6;
inline constexpr int32_t NET_FW_IP_PROTOCOL_UDP = 17;
inline constexpr int32_t NET_FW_IP_PROTOCOL_ANY = 256;
inline constexpr int32_t NET_FW_PROFILE2_ALL = 0x7FFFFFFF;

// The properties of INetFwRule in their published order: name, value type.
#define NETFW_RULE_PROPERTIES(X)                      \
    X(Name, Rtl::UnicodeString)                       \
    X(Description, Rtl::UnicodeString)                \
    X(ApplicationName, Rtl::UnicodeString)            \
    X(serviceName, Rtl::UnicodeString)                \
    X(Protocol, int32_t)                              \
    X(LocalPorts, Rtl::UnicodeString)                 \
    X(RemotePorts, Rtl::UnicodeString)                \
    X(LocalAddresses, Rtl::UnicodeString)             \
    X(RemoteAddresses, Rtl::UnicodeString)            \
    X(IcmpTypesAndCodes, Rtl::UnicodeString)          \
    X(Direction, ::Com::TypeLibs::NET_FW_RULE_DIRECTION_) \
    X(Interfaces, ::Com::OleVariant)                  \
    X(InterfaceTypes, Rtl::UnicodeString)             \
    X(Enabled, ::Com::VARIANT_BOOL)                   \
    X(Grouping, Rtl::UnicodeString)                   \
    X(Profiles, int32_t)                              \
    X(EdgeTraversal, ::Com::VARIANT_BOOL)             \
    X(Action, ::Com::TypeLibs::NET_FW_ACTION_)

// What INetFwRule3 adds, in its order.
#define NETFW_RULE3_PROPERTIES(X)                     \
    X(EdgeTraversalOptions, int32_t)                  \
    X(LocalAppPackageId, Rtl::UnicodeString)          \
    X(LocalUserOwner, Rtl::UnicodeString)             \
    X(LocalUserAuthorizedList, Rtl::UnicodeString)    \
    X(RemoteUserAuthorizedList, Rtl::UnicodeString)   \
    X(RemoteMachineAuthorizedList, Rtl::UnicodeString) \
    X(SecureFlags, int32_t)

#define NETFW_DECLARE_PROPERTY(Name, Type)                     \
    virtual Rtl::HRESULT get_##Name(Type& Value) = 0;          \
    virtual Rtl::HRESULT put_##Name(const Type& Value) = 0;

struct INetFwRule : virtual IDispatch {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{AF230D27-BABA-4E42-ACED-F524F22CFCE2}");
    NETFW_RULE_PROPERTIES(NETFW_DECLARE_PROPERTY)
};

struct INetFwRule3 : virtual INetFwRule {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{B21563FF-D696-4222-AB46-4E89B73AB34A}");
    NETFW_RULE3_PROPERTIES(NETFW_DECLARE_PROPERTY)
};

#undef NETFW_DECLARE_PROPERTY

struct INetFwRules : virtual IDispatch {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{9C4C6277-5027-441E-AFAE-CA1F542DA009}");
    virtual Rtl::HRESULT Add(INetFwRule* Rule) = 0;
    // 0x80070002 with a nil Rule when no rule has the name.
    virtual Rtl::HRESULT Item(const Rtl::UnicodeString& Name, Rtl::IPtr<INetFwRule>& Rule) = 0;
    // An IEnumVARIANT over the rules, each a variant holding its IDispatch.
    virtual Rtl::HRESULT get__NewEnum(Rtl::IPtr<Rtl::IInterface>& Enum) = 0;
};

struct INetFwPolicy2 : virtual IDispatch {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{98325047-C671-4174-8D81-DEFCD3F03186}");
    virtual Rtl::HRESULT get_Rules(Rtl::IPtr<INetFwRules>& Rules) = 0;
};

inline constexpr Rtl::TGUID CLASS_NetFwPolicy2 = Rtl::MakeGUID("{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}");
inline constexpr Rtl::TGUID CLASS_NetFwRule = Rtl::MakeGUID("{2C5BC43E-3369-4C33-AB0C-BE9469677AF4}");

}  // namespace Com::TypeLibs
