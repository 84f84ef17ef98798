// The database object bindings: the qualifiers of the connection,
// recordset, field, command, parameter, record, property and error
// interfaces with their chains up to IInterface, and the creator classes
// CoConnection, CoRecord_, CoCommand, CoRecordset and CoParameter with
// Create and CreateRemote. Rows of the COM bindings (ComBindings.h), in
// registration order.
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace UtilClassWrappers {
struct TRegInfo;
}  // namespace UtilClassWrappers

namespace AdoWrappers {
// The unit's script names, one per registration call, in call order.
using TRegInfo = UtilClassWrappers::TRegInfo;
}  // namespace AdoWrappers

void FillAdoWrappersRegInfo(AdoWrappers::TRegInfo& RegInfo);
// Requests the qualifiers in order (the collections under their explicit
// parents), then registers the members, name n of RegInfo for call n.
void RegisterAdoWrappers(IdentReg::TIdentifierRegister& Register,
                         IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                         const AdoWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
