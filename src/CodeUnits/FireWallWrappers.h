// The firewall rule bindings: the qualifier INetFwRule with its eighteen
// read-write properties. Rows of the COM bindings (ComBindings.h).
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace UtilClassWrappers {
struct TRegInfo;
}  // namespace UtilClassWrappers

namespace FireWallWrappers {
// The unit's script names, one per registration call, in call order.
using TRegInfo = UtilClassWrappers::TRegInfo;
}  // namespace FireWallWrappers

void FillFireWallWrappersRegInfo(FireWallWrappers::TRegInfo& RegInfo);
// Requests INetFwRule, then registers its properties, name n of RegInfo for call n.
void RegisterFireWallWrappers(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                              const FireWallWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
