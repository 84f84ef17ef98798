// The shell link bindings: the qualifier IShellLink with the nine setters
// and Resolve of IShellLinkW, each answering the member's HRESULT, and the
// constant CLSID_ShellLink. Rows of the COM bindings (ComBindings.h).
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace UtilClassWrappers {
struct TRegInfo;
}  // namespace UtilClassWrappers

namespace ShellObjWrappers {
// The unit's script names, one per registration call, in call order.
using TRegInfo = UtilClassWrappers::TRegInfo;
}  // namespace ShellObjWrappers

void FillShellObjWrappersRegInfo(ShellObjWrappers::TRegInfo& RegInfo);
// Requests IShellLink, then registers its nine functions, name n of RegInfo for call n.
void RegisterShellObjWrappers(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                              const ShellObjWrappers::TRegInfo& RegInfo);
// CLSID_ShellLink, without qualifier.
void RegisterShellObjConstants(IdentReg::TIdentifierRegister& Register,
                               IdentReg::TStructuredTypeIdentifierRegistration& Registration);

}  // namespace CodeUnits
