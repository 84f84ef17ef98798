// The XML DOM bindings: the qualifiers of the DOM, XML writer and SAX
// interfaces under their own names with their declared parents, the five
// creator classes, and the members of DOM nodes, node lists and the node
// kinds (attribute, element, character data, document type, processing
// instruction). Rows of the COM bindings (ComBindings.h), in registration
// order.
#pragma once

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace UtilClassWrappers {
struct TRegInfo;
}  // namespace UtilClassWrappers

namespace MSXMLWrappers {
// The unit's script names, one per registration call, in call order.
using TRegInfo = UtilClassWrappers::TRegInfo;
}  // namespace MSXMLWrappers

void FillMSXMLWrappersRegInfo(MSXMLWrappers::TRegInfo& RegInfo);
// Requests the qualifiers in order and registers the members, name n of
// RegInfo for call n.
void RegisterMSXMLWrappers(IdentReg::TIdentifierRegister& Register,
                           IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                           const MSXMLWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
