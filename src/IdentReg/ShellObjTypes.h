// The interface type record of the shell link.
#pragma once
#include "Com/TypeLibs/ShellObj.h"
#include "IdentReg/HostTypes.h"

namespace IdentReg {

inline constexpr TInterfaceTypeInfo TypeInfoIShellLinkW{u"IShellLinkW", Com::TypeLibs::IShellLinkW::IID, &TypeInfoIInterface};

}  // namespace IdentReg
