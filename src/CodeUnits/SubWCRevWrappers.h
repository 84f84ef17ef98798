// The working-copy revision object's bindings: the qualifier ISubWCRev with
// its two information procedures and seventeen read-only properties, and the
// creator class CoSubWCRev with Create and CreateRemote. Rows of the COM
// bindings (ComBindings.h), in registration order.
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace UtilClassWrappers {
struct TRegInfo;
}  // namespace UtilClassWrappers

namespace SubWCRevWrappers {
// The unit's script names, one per registration call, in call order.
using TRegInfo = UtilClassWrappers::TRegInfo;
}  // namespace SubWCRevWrappers

void FillSubWCRevWrappersRegInfo(SubWCRevWrappers::TRegInfo& RegInfo);
// Requests ISubWCRev, registers its members, then the creator's class
// functions, name n of RegInfo for call n.
void RegisterSubWCRevWrappers(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                              const SubWCRevWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
