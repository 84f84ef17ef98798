// The interface type record of the firewall rule: name, identifier and
// declared parent (IDispatch), from which the rule's script qualifier is
// registered.
#pragma once
#include "Com/TypeLibs/NetFw.h"
#include "IdentReg/HostTypes.h"

namespace IdentReg {

inline constexpr TInterfaceTypeInfo TypeInfoINetFwRule{u"INetFwRule", Com::TypeLibs::INetFwRule::IID, &TypeInfoIDispatch};

}  // namespace IdentReg
