// The record class: URL record providers have no counterpart here, so a
// record stays closed; its operations raise 3251.
#pragma once
#include "Com/TypeLibs/Ado.h"

namespace Platform::Ado {

Rtl::IPtr<Com::TypeLibs::_Record> NewRecord();

}  // namespace Platform::Ado
