// The constructors of the seventeen mapping containers: `T….Create` on a
// mapping class (or a descendant of it) yields a new, empty mapping that
// the script owns. Nothing else of the classes is a script member: the
// index commands fill and read them. Rows of the binding kernel of
// UtilClassWrappers, one per class, in registration order.
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace UtilClassWrappers {
struct TRegInfo;
}  // namespace UtilClassWrappers

namespace VarRecIndexesWrappers {
// The unit's script names, one per constructor: seventeen, all "Create".
using TRegInfo = UtilClassWrappers::TRegInfo;
}  // namespace VarRecIndexesWrappers

void FillVarRecIndexesWrappersRegInfo(VarRecIndexesWrappers::TRegInfo& RegInfo);
// Registers TAbstractBoxedValueMappingHashIndex, then each mapping class
// with its constructor, name n of RegInfo for class n.
void RegisterVarRecIndexesWrappers(IdentReg::TIdentifierRegister& Register,
                                   IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                   const VarRecIndexesWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
