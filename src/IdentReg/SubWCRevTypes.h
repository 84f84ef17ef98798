// The interface type record of the working-copy revision object.
#pragma once
#include "Com/TypeLibs/SubWCRev.h"
#include "IdentReg/HostTypes.h"

namespace IdentReg {

inline constexpr TInterfaceTypeInfo TypeInfoISubWCRev{u"ISubWCRev", Com::TypeLibs::ISubWCRev::IID, &TypeInfoIDispatch};

}  // namespace IdentReg
