// Small helpers the command loaders share when they declare their elements:
// the namespace of the core commands and the building of an attribute list
// whose handles go into the fields of an attributes record.
#pragma once
#include <initializer_list>
#include <utility>

#include "Xml/XMLStateHandler.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView QuorlingNamespace = u"urn:schemas-qel-quorling";

// Attributes without namespace. A transition takes the list's head, so a
// list that several elements share is built once and its head given back
// before each of them.
inline void DeclareAttributeList(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& List,
                                 std::initializer_list<std::pair<Xml::PXmlAttribute*, Rtl::UnicodeStringView>> Attributes)
{
    XMLStateHandler.InitAttributeList(List);
    for (const auto& [field, name] : Attributes) *field = XMLStateHandler.AddAttribute(List, name);
    XMLStateHandler.FinalizeAttributeList(List);
}

}  // namespace Quorl::Loaders
