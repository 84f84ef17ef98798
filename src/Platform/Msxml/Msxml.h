// The XML DOM on libxml2 and XSL on libxslt: the document classes that
// stand for the DOM document co-classes, the XSL template class, and their
// registration in the factory table. Loading never touches the network,
// never loads a DTD or an external entity, and never substitutes entities;
// a transformation reads and writes no file and no network resource.
#pragma once
#include <functional>

#include "Com/TypeLibs/MsXml.h"

namespace Platform::Msxml {

// Puts DOMDocument60, FreeThreadedDOMDocument60, XSLTemplate60, the two
// XML writers and SAXXMLReader60 in the factory table.
// Runs once; a later call does nothing.
void RegisterMsxmlClasses();

// A new, empty document of the class ClassID (one of the two classes).
Rtl::IPtr<Com::TypeLibs::IXMLDOMDocument3> NewDOMDocument(
    const Rtl::TGUID& ClassID = Com::TypeLibs::CLASS_DOMDocument60);
// A new XSL template (XslTemplate.cpp).
Rtl::IPtr<Com::TypeLibs::IXSLTemplate> NewXSLTemplate();
// Runs Processor's transformation as its transform does and answers the
// same; once it has succeeded, hands Message the text of each xsl:message
// that did not end it, in order. A failing one raises, its messages in its
// text as before.
bool TransformWithMessages(Com::TypeLibs::IXSLProcessor& Processor,
                           const std::function<void(const Rtl::UnicodeString&)>& Message);
// A new XML writer of class ClassID (MXWriter.cpp) and a new SAX reader
// (SAXXMLReader.cpp).
Rtl::IPtr<Com::TypeLibs::IMXWriter> NewMXWriter(const Rtl::TGUID& ClassID);
Rtl::IPtr<Com::TypeLibs::ISAXXMLReader> NewSAXXMLReader();

}  // namespace Platform::Msxml
