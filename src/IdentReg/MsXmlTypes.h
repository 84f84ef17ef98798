// The interface type records of the XML DOM, XSL template, SAX and XML
// writer interfaces, in declaration order: name, identifier (the one the
// interface declares) and declared
// parent, which becomes the parent qualifier of the interface's script
// qualifier. The MSXML binding unit registers them from this table.
#pragma once
#include <array>

#include "Com/TypeLibs/MsXml.h"
#include "IdentReg/HostTypes.h"

namespace IdentReg {

// Each record points to its parent's record, so a parent has to be declared above its children.
// Being inline, a record has one address throughout the program, and the pointers can serve as
// identities.
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMNode{u"IXMLDOMNode", Com::TypeLibs::IXMLDOMNode::IID, &TypeInfoIDispatch};
// The two collections are not nodes themselves, so they hang directly below IDispatch.
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMNodeList{u"IXMLDOMNodeList", Com::TypeLibs::IXMLDOMNodeList::IID, &TypeInfoIDispatch};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMNamedNodeMap{u"IXMLDOMNamedNodeMap", Com::TypeLibs::IXMLDOMNamedNodeMap::IID, &TypeInfoIDispatch};
// The first of the interfaces derived from the node. Through the parent link, its qualifier has
// the node's qualifier as parent.
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMDocument{u"IXMLDOMDocument", Com::TypeLibs::IXMLDOMDocument::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMDocumentType{u"IXMLDOMDocumentType", Com::TypeLibs::IXMLDOMDocumentType::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMElement{u"IXMLDOMElement", Com::TypeLibs::IXMLDOMElement::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMAttribute{u"IXMLDOMAttribute", Com::TypeLibs::IXMLDOMAttribute::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMDocumentFragment{u"IXMLDOMDocumentFragment", Com::TypeLibs::IXMLDOMDocumentFragment::IID, &TypeInfoIXMLDOMNode};
// Common parent of text and comment, which puts one more level between these and the node.
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMCharacterData{u"IXMLDOMCharacterData", Com::TypeLibs::IXMLDOMCharacterData::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMText{u"IXMLDOMText", Com::TypeLibs::IXMLDOMText::IID, &TypeInfoIXMLDOMCharacterData};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMComment{u"IXMLDOMComment", Com::TypeLibs::IXMLDOMComment::IID, &TypeInfoIXMLDOMCharacterData};
// The longest text chain: CDATA section, text, character data, node, IDispatch. Linking it to the
// node directly would drop two levels from its qualifier.
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMCDATASection{u"IXMLDOMCDATASection", Com::TypeLibs::IXMLDOMCDATASection::IID, &TypeInfoIXMLDOMText};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMProcessingInstruction{u"IXMLDOMProcessingInstruction", Com::TypeLibs::IXMLDOMProcessingInstruction::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMEntityReference{u"IXMLDOMEntityReference", Com::TypeLibs::IXMLDOMEntityReference::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMDocument2{u"IXMLDOMDocument2", Com::TypeLibs::IXMLDOMDocument2::IID, &TypeInfoIXMLDOMDocument};
// Each document version extends the one before it: 3, 2, the first document, then node and
// IDispatch. The order of these lines follows from that.
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMDocument3{u"IXMLDOMDocument3", Com::TypeLibs::IXMLDOMDocument3::IID, &TypeInfoIXMLDOMDocument2};
// Back to a direct child of the node; position in the list says nothing about the parent, which is
// only what the last field names.
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMNotation{u"IXMLDOMNotation", Com::TypeLibs::IXMLDOMNotation::IID, &TypeInfoIXMLDOMNode};
inline constexpr TInterfaceTypeInfo TypeInfoIXMLDOMEntity{u"IXMLDOMEntity", Com::TypeLibs::IXMLDOMEntity::IID, &TypeInfoIXMLDOMNode};
// The template is no DOM node, so its parent is IDispatch.
inline constexpr TInterfaceTypeInfo TypeInfoIXSLTemplate{u"IXSLTemplate", Com::TypeLibs::IXSLTemplate::IID, &TypeInfoIDispatch};
// From here on the SAX interfaces descend from IInterface, not IDispatch, so they offer no
// late-bound calls by name. Giving them the wrong parent would claim methods they do not have.
inline constexpr TInterfaceTypeInfo TypeInfoISAXXMLReader{u"ISAXXMLReader", Com::TypeLibs::ISAXXMLReader::IID, &TypeInfoIInterface};
inline constexpr TInterfaceTypeInfo TypeInfoISAXContentHandler{u"ISAXContentHandler", Com::TypeLibs::ISAXContentHandler::IID, &TypeInfoIInterface};
inline constexpr TInterfaceTypeInfo TypeInfoISAXLocator{u"ISAXLocator", Com::TypeLibs::ISAXLocator::IID, &TypeInfoIInterface};
inline constexpr TInterfaceTypeInfo TypeInfoISAXAttributes{u"ISAXAttributes", Com::TypeLibs::ISAXAttributes::IID, &TypeInfoIInterface};
inline constexpr TInterfaceTypeInfo TypeInfoISAXErrorHandler{u"ISAXErrorHandler", Com::TypeLibs::ISAXErrorHandler::IID, &TypeInfoIInterface};
// The writer is an IDispatch interface again, unlike the SAX group above. A record added here also
// has to be entered in the array below and counted in its size: too small a size fails to compile,
// but too large a one leaves null pointers at the end. Parents precede their children there as
// well, so a pass from front to back meets each parent first.
inline constexpr TInterfaceTypeInfo TypeInfoIMXWriter{u"IMXWriter", Com::TypeLibs::IMXWriter::IID, &TypeInfoIDispatch};

// The records above, in declaration order.
inline constexpr std::array<PInterfaceTypeInfo, 25> MsXmlInterfaceTypes{
    &TypeInfoIXMLDOMNode,
    &TypeInfoIXMLDOMNodeList,
    &TypeInfoIXMLDOMNamedNodeMap,
    &TypeInfoIXMLDOMDocument,
    &TypeInfoIXMLDOMDocumentType,
    &TypeInfoIXMLDOMElement,
    &TypeInfoIXMLDOMAttribute,
    &TypeInfoIXMLDOMDocumentFragment,
    &TypeInfoIXMLDOMCharacterData,
    &TypeInfoIXMLDOMText,
    &TypeInfoIXMLDOMComment,
    &TypeInfoIXMLDOMCDATASection,
    &TypeInfoIXMLDOMProcessingInstruction,
    &TypeInfoIXMLDOMEntityReference,
    &TypeInfoIXMLDOMDocument2,
    &TypeInfoIXMLDOMDocument3,
    &TypeInfoIXMLDOMNotation,
    &TypeInfoIXMLDOMEntity,
    &TypeInfoIXSLTemplate,
    &TypeInfoISAXXMLReader,
    &TypeInfoISAXContentHandler,
    &TypeInfoISAXLocator,
    &TypeInfoISAXAttributes,
    &TypeInfoISAXErrorHandler,
    &TypeInfoIMXWriter,
};

}  // namespace IdentReg
