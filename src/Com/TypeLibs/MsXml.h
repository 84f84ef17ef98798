// The typed view of the XML DOM, XSL template, SAX and XML writer objects:
// the interfaces with their identifiers and declared parents, the class
// identifiers, and the six creators that make an object by class identifier
// and hand it back as its main interface. The DOM, template and writer
// interfaces report a failing call by raising EOleException; the SAX
// interfaces answer their HRESULT. Only the members that the program calls
// are declared; Platform/Msxml implements them.
#pragma once
#include <cstdint>

#include "Com/ComTypes.h"
#include "Com/OleVariant.h"
#include "Rtl/ActiveX.h"

namespace Com::TypeLibs {

using Rtl::IPtr;
using Rtl::TGUID;
using Rtl::UnicodeString;

// DOM node types.
using DOMNodeType = int32_t;
inline constexpr DOMNodeType NODE_INVALID = 0;
inline constexpr DOMNodeType NODE_ELEMENT = 1;
inline constexpr DOMNodeType NODE_ATTRIBUTE = 2;
inline constexpr DOMNodeType NODE_TEXT = 3;
inline constexpr DOMNodeType NODE_CDATA_SECTION = 4;
inline constexpr DOMNodeType NODE_ENTITY_REFERENCE = 5;
inline constexpr DOMNodeType NODE_ENTITY = 6;
inline constexpr DOMNodeType NODE_PROCESSING_INSTRUCTION = 7;
inline constexpr DOMNodeType NODE_COMMENT = 8;
inline constexpr DOMNodeType NODE_DOCUMENT = 9;
inline constexpr DOMNodeType NODE_DOCUMENT_TYPE = 10;
inline constexpr DOMNodeType NODE_DOCUMENT_FRAGMENT = 11;
inline constexpr DOMNodeType NODE_NOTATION = 12;

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMParseError;

struct IXMLDOMNode : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF80-7B36-11D2-B20E-00C04F983E60}");
    virtual UnicodeString Get_nodeName() = 0;
    virtual OleVariant Get_nodeValue() = 0;
    virtual void Set_nodeValue(const OleVariant& value) = 0;
    virtual DOMNodeType Get_nodeType() = 0;
    virtual IPtr<IXMLDOMNode> Get_parentNode() = 0;
    virtual IPtr<IXMLDOMNodeList> Get_childNodes() = 0;
    virtual IPtr<IXMLDOMNode> Get_firstChild() = 0;
    virtual IPtr<IXMLDOMNode> Get_lastChild() = 0;
    virtual IPtr<IXMLDOMNode> Get_previousSibling() = 0;
    virtual IPtr<IXMLDOMNode> Get_nextSibling() = 0;
    // Nil for nodes other than elements.
    virtual IPtr<IXMLDOMNamedNodeMap> Get_attributes() = 0;
    // refChild holds a node, or is empty or nil to append.
    virtual IPtr<IXMLDOMNode> insertBefore(IXMLDOMNode* newChild, const OleVariant& refChild) = 0;
    virtual IPtr<IXMLDOMNode> replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild) = 0;
    virtual IPtr<IXMLDOMNode> removeChild(IXMLDOMNode* childNode) = 0;
    virtual IPtr<IXMLDOMNode> appendChild(IXMLDOMNode* newChild) = 0;
    virtual bool hasChildNodes() = 0;
    virtual IPtr<IXMLDOMDocument> Get_ownerDocument() = 0;
    virtual IPtr<IXMLDOMNode> cloneNode(bool deep) = 0;
    virtual UnicodeString Get_nodeTypeString() = 0;
    virtual UnicodeString Get_text() = 0;
    virtual void Set_text(const UnicodeString& text) = 0;
    // True: no DTD defaults are ever added.
    virtual bool Get_specified() = 0;
    // Nil: there are no schemas.
    virtual IPtr<IXMLDOMNode> Get_definition() = 0;
    // The text, typed by an element's dt:dt attribute of the datatypes
    // namespace; a write stores the value's text form.
    virtual OleVariant Get_nodeTypedValue() = 0;
    virtual void Set_nodeTypedValue(const OleVariant& typedValue) = 0;
    virtual UnicodeString Get_xml() = 0;
    virtual IPtr<IXMLDOMNodeList> selectNodes(const UnicodeString& queryString) = 0;
    // Nil when nothing matches.
    virtual IPtr<IXMLDOMNode> selectSingleNode(const UnicodeString& queryString) = 0;
    // True: loading is synchronous.
    virtual bool Get_parsed() = 0;
    virtual UnicodeString Get_namespaceURI() = 0;
    virtual UnicodeString Get_prefix() = 0;
    virtual UnicodeString Get_baseName() = 0;
};

struct IXMLDOMNodeList : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF82-7B36-11D2-B20E-00C04F983E60}");
    // Nil for an index out of range.
    virtual IPtr<IXMLDOMNode> Get_item(int32_t index) = 0;
    virtual int32_t Get_length() = 0;
    virtual IPtr<IXMLDOMNode> nextNode() = 0;
    virtual void reset() = 0;
};

struct IXMLDOMNamedNodeMap : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF83-7B36-11D2-B20E-00C04F983E60}");
    virtual IPtr<IXMLDOMNode> getNamedItem(const UnicodeString& name) = 0;
    // Adds the attribute, replacing one of the same name; answers the node set.
    virtual IPtr<IXMLDOMNode> setNamedItem(IXMLDOMNode* newItem) = 0;
    virtual IPtr<IXMLDOMNode> removeNamedItem(const UnicodeString& name) = 0;
    virtual IPtr<IXMLDOMNode> Get_item(int32_t index) = 0;
    virtual int32_t Get_length() = 0;
    virtual IPtr<IXMLDOMNode> getQualifiedItem(const UnicodeString& baseName, const UnicodeString& namespaceURI) = 0;
    virtual IPtr<IXMLDOMNode> removeQualifiedItem(const UnicodeString& baseName, const UnicodeString& namespaceURI) = 0;
    virtual IPtr<IXMLDOMNode> nextNode() = 0;
    virtual void reset() = 0;
};

struct IXMLDOMElement;
struct IXMLDOMAttribute;
struct IXMLDOMDocumentType;
struct IXMLDOMDocumentFragment;
struct IXMLDOMText;
struct IXMLDOMComment;
struct IXMLDOMCDATASection;
struct IXMLDOMProcessingInstruction;
struct IXMLDOMEntityReference;

struct IXMLDOMDocument : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF81-7B36-11D2-B20E-00C04F983E60}");
    virtual IPtr<IXMLDOMDocumentType> Get_doctype() = 0;
    virtual IPtr<IXMLDOMElement> Get_documentElement() = 0;
    virtual void Set_documentElement(IXMLDOMElement* element) = 0;
    virtual IPtr<IXMLDOMElement> createElement(const UnicodeString& tagName) = 0;
    virtual IPtr<IXMLDOMDocumentFragment> createDocumentFragment() = 0;
    virtual IPtr<IXMLDOMText> createTextNode(const UnicodeString& data) = 0;
    virtual IPtr<IXMLDOMComment> createComment(const UnicodeString& data) = 0;
    virtual IPtr<IXMLDOMCDATASection> createCDATASection(const UnicodeString& data) = 0;
    virtual IPtr<IXMLDOMProcessingInstruction> createProcessingInstruction(const UnicodeString& target,
                                                                           const UnicodeString& data) = 0;
    virtual IPtr<IXMLDOMAttribute> createAttribute(const UnicodeString& name) = 0;
    virtual IPtr<IXMLDOMEntityReference> createEntityReference(const UnicodeString& name) = 0;
    virtual IPtr<IXMLDOMNodeList> getElementsByTagName(const UnicodeString& tagName) = 0;
    // type holds a node type number or its name ("element", "attribute", ...).
    virtual IPtr<IXMLDOMNode> createNode(const OleVariant& type, const UnicodeString& name,
                                         const UnicodeString& namespaceURI) = 0;
    // The element whose xml:id or DTD-declared ID attribute holds idString; nil for none.
    virtual IPtr<IXMLDOMNode> nodeFromID(const UnicodeString& idString) = 0;
    // xmlSource: a path, a file:// URL or an object with ISequentialStream.
    // False when the document could not be loaded; parseError tells why.
    virtual bool load(const OleVariant& xmlSource) = 0;
    virtual int32_t Get_readyState() = 0;
    virtual IPtr<IXMLDOMParseError> Get_parseError() = 0;
    virtual UnicodeString Get_url() = 0;
    virtual bool Get_async() = 0;
    virtual void Set_async(bool value) = 0;
    // Loading is synchronous: nothing to stop.
    virtual void abort() = 0;
    virtual bool loadXML(const UnicodeString& bstrXML) = 0;
    // destination: a path or an object with ISequentialStream.
    virtual void save(const OleVariant& destination) = 0;
    virtual bool Get_validateOnParse() = 0;
    virtual void Set_validateOnParse(bool value) = 0;
    virtual bool Get_resolveExternals() = 0;
    virtual void Set_resolveExternals(bool value) = 0;
    virtual bool Get_preserveWhiteSpace() = 0;
    virtual void Set_preserveWhiteSpace(bool value) = 0;
};

struct IXMLDOMDocumentType : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF8B-7B36-11D2-B20E-00C04F983E60}");
    virtual UnicodeString Get_name() = 0;
    // Read-only maps of the internal subset's declarations.
    virtual IPtr<IXMLDOMNamedNodeMap> Get_entities() = 0;
    virtual IPtr<IXMLDOMNamedNodeMap> Get_notations() = 0;
};

struct IXMLDOMElement : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF86-7B36-11D2-B20E-00C04F983E60}");
    virtual UnicodeString Get_tagName() = 0;
    // Null when the element has no such attribute.
    virtual OleVariant getAttribute(const UnicodeString& name) = 0;
    virtual void setAttribute(const UnicodeString& name, const OleVariant& value) = 0;
    virtual void removeAttribute(const UnicodeString& name) = 0;
    virtual IPtr<IXMLDOMAttribute> getAttributeNode(const UnicodeString& name) = 0;
    // Answers the attribute it replaced, or nil.
    virtual IPtr<IXMLDOMAttribute> setAttributeNode(IXMLDOMAttribute* DOMAttribute) = 0;
    virtual IPtr<IXMLDOMAttribute> removeAttributeNode(IXMLDOMAttribute* DOMAttribute) = 0;
    // Live: follows later changes of the tree.
    virtual IPtr<IXMLDOMNodeList> getElementsByTagName(const UnicodeString& tagName) = 0;
    // Joins adjacent texts and drops empty ones in the subtree.
    virtual void normalize() = 0;
};

struct IXMLDOMAttribute : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF85-7B36-11D2-B20E-00C04F983E60}");
    virtual UnicodeString Get_name() = 0;
    virtual OleVariant Get_value() = 0;
    virtual void Set_value(const OleVariant& value) = 0;
};

struct IXMLDOMDocumentFragment : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{3EFAA413-272F-11D2-836F-0000F87A7782}");
};

struct IXMLDOMCharacterData : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF84-7B36-11D2-B20E-00C04F983E60}");
    virtual UnicodeString Get_data() = 0;
    virtual void Set_data(const UnicodeString& data) = 0;
    // Counted in UTF-16 units.
    virtual int32_t Get_length() = 0;
    // Offsets and counts in UTF-16 units: a negative one, an offset past the
    // end or inside a surrogate pair raises E_INVALIDARG; a count past the
    // end stops at the end.
    virtual UnicodeString substringData(int32_t offset, int32_t count) = 0;
    virtual void appendData(const UnicodeString& data) = 0;
    virtual void insertData(int32_t offset, const UnicodeString& data) = 0;
    virtual void deleteData(int32_t offset, int32_t count) = 0;
    virtual void replaceData(int32_t offset, int32_t count, const UnicodeString& data) = 0;
};

struct IXMLDOMText : virtual IXMLDOMCharacterData {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF87-7B36-11D2-B20E-00C04F983E60}");
    // Keeps the text before offset; answers a new node of the rest, put
    // after this one when it has a parent.
    virtual IPtr<IXMLDOMText> splitText(int32_t offset) = 0;
};

struct IXMLDOMComment : virtual IXMLDOMCharacterData {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF88-7B36-11D2-B20E-00C04F983E60}");
};

struct IXMLDOMCDATASection : virtual IXMLDOMText {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF8A-7B36-11D2-B20E-00C04F983E60}");
};

struct IXMLDOMProcessingInstruction : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF89-7B36-11D2-B20E-00C04F983E60}");
    virtual UnicodeString Get_target() = 0;
    virtual UnicodeString Get_data() = 0;
    virtual void Set_data(const UnicodeString& data) = 0;
};

struct IXMLDOMEntityReference : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF8E-7B36-11D2-B20E-00C04F983E60}");
};

struct IXMLDOMDocument2 : virtual IXMLDOMDocument {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF95-7B36-11D2-B20E-00C04F983E60}");
    virtual OleVariant Get_schemas() = 0;
    // Only nil (an empty variant or a nil interface) is taken.
    virtual void Set_schemas(const OleVariant& otherCollection) = 0;
    // Raises E_INVALIDARG for a name the document does not know.
    virtual void setProperty(const UnicodeString& name, const OleVariant& value) = 0;
    virtual OleVariant getProperty(const UnicodeString& name) = 0;
};

struct IXMLDOMDocument3 : virtual IXMLDOMDocument2 {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF96-7B36-11D2-B20E-00C04F983E60}");
    // A copy of node owned by this document, not yet in its tree.
    virtual IPtr<IXMLDOMNode> importNode(IXMLDOMNode* node, bool deep) = 0;
};

// Identifiers are Null when the declaration has none.
struct IXMLDOMNotation : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF8C-7B36-11D2-B20E-00C04F983E60}");
    virtual OleVariant Get_publicId() = 0;
    virtual OleVariant Get_systemId() = 0;
};

struct IXMLDOMEntity : virtual IXMLDOMNode {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF8D-7B36-11D2-B20E-00C04F983E60}");
    virtual OleVariant Get_publicId() = 0;
    virtual OleVariant Get_systemId() = 0;
    // The notation of an unparsed entity, else empty.
    virtual UnicodeString Get_notationName() = 0;
};

// Why the last load failed; errorCode 0 after a successful one. Line and
// column (linepos) are 1-based.
struct IXMLDOMParseError : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{3EFAA426-272F-11D2-836F-0000F87A7782}");
    virtual int32_t Get_errorCode() = 0;
    virtual UnicodeString Get_url() = 0;
    virtual UnicodeString Get_reason() = 0;
    virtual UnicodeString Get_srcText() = 0;
    virtual int32_t Get_line() = 0;
    virtual int32_t Get_linepos() = 0;
    virtual int32_t Get_filepos() = 0;
};

struct IXSLProcessor;

// A compiled stylesheet. Setting the stylesheet compiles it (a stylesheet
// that does not compile raises E_FAIL with the compiler's message); each
// processor it makes runs that compiled form.
struct IXSLTemplate : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF93-7B36-11D2-B20E-00C04F983E60}");
    // By reference: a document or node holding the stylesheet.
    virtual void Set_stylesheet(IXMLDOMNode* stylesheet) = 0;
    virtual IPtr<IXMLDOMNode> Get_stylesheet() = 0;
    virtual IPtr<IXSLProcessor> createProcessor() = 0;
};

// One transformation of an input document or node into an output document
// or stream.
struct IXSLProcessor : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{2933BF92-7B36-11D2-B20E-00C04F983E60}");
    // A document or node.
    virtual void Set_input(const OleVariant& var) = 0;
    // A document (receives the result tree) or a stream (receives the bytes).
    virtual void Set_output(const OleVariant& output) = 0;
    // True when done; a failing transformation raises E_FAIL.
    virtual bool transform() = 0;
};

// The SAX interfaces answer their HRESULT; texts come as UTF-16 pointers
// with their lengths in units. The XML writer is a content handler, an
// error handler and a DTD handler.

using Rtl::HRESULT;
using SaxChar = Rtl::Char;

struct ISAXLocator : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{9B7E472A-0DE4-4640-BFF3-84D38A051C31}");
    virtual HRESULT getColumnNumber(int32_t* pnColumn) = 0;
    virtual HRESULT getLineNumber(int32_t* pnLine) = 0;
    virtual HRESULT getPublicId(const SaxChar** ppwchPublicId) = 0;
    virtual HRESULT getSystemId(const SaxChar** ppwchSystemId) = 0;
};

// The attributes of the start tag being handled, valid during that call.
struct ISAXAttributes : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{F078ABE1-45D2-4832-91EA-4466CE2F25C9}");
    virtual HRESULT getLength(int32_t* pnLength) = 0;
    virtual HRESULT getURI(int32_t nIndex, const SaxChar** ppwchUri, int32_t* pcchUri) = 0;
    virtual HRESULT getLocalName(int32_t nIndex, const SaxChar** ppwchLocalName, int32_t* pcchLocalName) = 0;
    virtual HRESULT getQName(int32_t nIndex, const SaxChar** ppwchQName, int32_t* pcchQName) = 0;
    virtual HRESULT getValue(int32_t nIndex, const SaxChar** ppwchValue, int32_t* pcchValue) = 0;
};

struct ISAXContentHandler : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{1545CDFA-9E4E-4497-A8A4-2BF7D0112C44}");
    virtual HRESULT putDocumentLocator(ISAXLocator* pLocator) = 0;
    virtual HRESULT startDocument() = 0;
    virtual HRESULT endDocument() = 0;
    virtual HRESULT startPrefixMapping(const SaxChar* pwchPrefix, int32_t cchPrefix, const SaxChar* pwchUri,
                                       int32_t cchUri) = 0;
    virtual HRESULT endPrefixMapping(const SaxChar* pwchPrefix, int32_t cchPrefix) = 0;
    virtual HRESULT startElement(const SaxChar* pwchNamespaceUri, int32_t cchNamespaceUri, const SaxChar* pwchLocalName,
                                 int32_t cchLocalName, const SaxChar* pwchQName, int32_t cchQName,
                                 ISAXAttributes* pAttributes) = 0;
    virtual HRESULT endElement(const SaxChar* pwchNamespaceUri, int32_t cchNamespaceUri, const SaxChar* pwchLocalName,
                               int32_t cchLocalName, const SaxChar* pwchQName, int32_t cchQName) = 0;
    virtual HRESULT characters(const SaxChar* pwchChars, int32_t cchChars) = 0;
    virtual HRESULT ignorableWhitespace(const SaxChar* pwchChars, int32_t cchChars) = 0;
    virtual HRESULT processingInstruction(const SaxChar* pwchTarget, int32_t cchTarget, const SaxChar* pwchData,
                                          int32_t cchData) = 0;
    virtual HRESULT skippedEntity(const SaxChar* pwchName, int32_t cchName) = 0;
};

struct ISAXErrorHandler : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{A60511C4-CCF5-479E-98A3-DC8DC545B7D0}");
    virtual HRESULT error(ISAXLocator* pLocator, const SaxChar* pwchErrorMessage, HRESULT hrErrorCode) = 0;
    virtual HRESULT fatalError(ISAXLocator* pLocator, const SaxChar* pwchErrorMessage, HRESULT hrErrorCode) = 0;
    virtual HRESULT ignorableWarning(ISAXLocator* pLocator, const SaxChar* pwchErrorMessage, HRESULT hrErrorCode) = 0;
};

struct ISAXDTDHandler : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{E15C1BAF-AFB3-4D60-8C36-19A8C45DEFED}");
    virtual HRESULT notationDecl(const SaxChar* pwchName, int32_t cchName, const SaxChar* pwchPublicId,
                                 int32_t cchPublicId, const SaxChar* pwchSystemId, int32_t cchSystemId) = 0;
    virtual HRESULT unparsedEntityDecl(const SaxChar* pwchName, int32_t cchName, const SaxChar* pwchPublicId,
                                       int32_t cchPublicId, const SaxChar* pwchSystemId, int32_t cchSystemId,
                                       const SaxChar* pwchNotationName, int32_t cchNotationName) = 0;
};

// Kept by the reader and handed back; never called (no external entity is read).
struct ISAXEntityResolver : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{99BCA7BD-E8C4-4D5F-A0CF-6D907901FF07}");
    virtual HRESULT resolveEntity(const SaxChar* pwchPublicId, const SaxChar* pwchSystemId, OleVariant* pvarInput) = 0;
};

// The get members write a counted reference (nil when none is set); parse
// takes a string, an IStream or ISequentialStream, a byte array or a DOM
// document, and answers the first failing HRESULT.
struct ISAXXMLReader : Rtl::IInterface {
    static constexpr TGUID IID = Rtl::MakeGUID("{A4F96ED0-F829-476E-81C0-CDC7BD2A0802}");
    virtual HRESULT getEntityResolver(ISAXEntityResolver** ppResolver) = 0;
    virtual HRESULT putEntityResolver(ISAXEntityResolver* pResolver) = 0;
    virtual HRESULT getContentHandler(ISAXContentHandler** ppHandler) = 0;
    virtual HRESULT putContentHandler(ISAXContentHandler* pHandler) = 0;
    virtual HRESULT getDTDHandler(ISAXDTDHandler** ppHandler) = 0;
    virtual HRESULT putDTDHandler(ISAXDTDHandler* pHandler) = 0;
    virtual HRESULT getErrorHandler(ISAXErrorHandler** ppHandler) = 0;
    virtual HRESULT putErrorHandler(ISAXErrorHandler* pHandler) = 0;
    virtual HRESULT parse(const OleVariant& varInput) = 0;
};

// Markup from SAX events. output: a string (the default; '' starts a new
// one) or a variant holding a stream, which receives the bytes in encoding.
struct IMXWriter : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{4D7FF4BA-1565-4EA8-94E1-6E724A46F98D}");
    virtual void Set_output(const OleVariant& varDestination) = 0;
    virtual OleVariant Get_output() = 0;
    virtual void Set_encoding(const UnicodeString& strEncoding) = 0;
    virtual UnicodeString Get_encoding() = 0;
    virtual void Set_byteOrderMark(bool fWriteByteOrderMark) = 0;
    virtual bool Get_byteOrderMark() = 0;
    virtual void Set_indent(bool fIndentMode) = 0;
    virtual bool Get_indent() = 0;
    virtual void Set_standalone(bool fValue) = 0;
    virtual bool Get_standalone() = 0;
    virtual void Set_omitXMLDeclaration(bool fValue) = 0;
    virtual bool Get_omitXMLDeclaration() = 0;
    virtual void Set_version(const UnicodeString& strVersion) = 0;
    virtual UnicodeString Get_version() = 0;
    virtual void Set_disableOutputEscaping(bool fValue) = 0;
    virtual bool Get_disableOutputEscaping() = 0;
    virtual void flush() = 0;
};

// Class identifiers.
inline constexpr TGUID CLASS_DOMDocument60 = Rtl::MakeGUID("{88D96A05-F192-11D4-A65F-0040963251E5}");
inline constexpr TGUID CLASS_FreeThreadedDOMDocument60 = Rtl::MakeGUID("{88D96A06-F192-11D4-A65F-0040963251E5}");
inline constexpr TGUID CLASS_XSLTemplate60 = Rtl::MakeGUID("{88D96A08-F192-11D4-A65F-0040963251E5}");
inline constexpr TGUID CLASS_SAXXMLReader60 = Rtl::MakeGUID("{88D96A0C-F192-11D4-A65F-0040963251E5}");
inline constexpr TGUID CLASS_MXXMLWriter = Rtl::MakeGUID("{FC220AD8-A72A-4EE8-926E-0B7AD152A020}");
inline constexpr TGUID CLASS_MXXMLWriter60 = Rtl::MakeGUID("{88D96A0F-F192-11D4-A65F-0040963251E5}");

// The creator steps shared by every creator class: a new object of ClassID
// asked for Iid, answered as the counted reference the query wrote. Create
// raises EOleSysError "<text>, ClassID: <id>" when the class cannot be
// created; CreateRemote serves only the local machine (Com::IsLocalMachineName)
// and raises the bare EOleSysError otherwise; an object without Iid raises
// EIntfCastError. The temporary IUnknown reference is released on every path.
void* CreateCoClass(const TGUID& ClassID, const TGUID& Iid);
void* CreateRemoteCoClass(Rtl::UnicodeStringView MachineName, const TGUID& ClassID, const TGUID& Iid);

template <const TGUID& ClassID, class Intf>
struct TCoClassCreator {
    using Interface = Intf;
    static IPtr<Intf> Create() { return IPtr<Intf>::Adopt(static_cast<Intf*>(CreateCoClass(ClassID, Intf::IID))); }
    static IPtr<Intf> CreateRemote(Rtl::UnicodeStringView MachineName)
    {
        return IPtr<Intf>::Adopt(static_cast<Intf*>(CreateRemoteCoClass(MachineName, ClassID, Intf::IID)));
    }
};

// The creators scripts name are also run-time classes without fields,
// never instantiated, on which they call Create and CreateRemote.
#define MSXML_CO_CLASS(Name, ClassID, Intf) \
    struct Name : Rtl::TObject, TCoClassCreator<ClassID, Intf> { RTL_CLASS(Name, Rtl::TObject) };
MSXML_CO_CLASS(CoDOMDocument60, CLASS_DOMDocument60, IXMLDOMDocument3)
MSXML_CO_CLASS(CoFreeThreadedDOMDocument60, CLASS_FreeThreadedDOMDocument60, IXMLDOMDocument3)
struct CoXSLTemplate60 : TCoClassCreator<CLASS_XSLTemplate60, IXSLTemplate> {};
MSXML_CO_CLASS(CoSAXXMLReader60, CLASS_SAXXMLReader60, ISAXXMLReader)
MSXML_CO_CLASS(CoMXXMLWriter, CLASS_MXXMLWriter, IMXWriter)
MSXML_CO_CLASS(CoMXXMLWriter60, CLASS_MXXMLWriter60, IMXWriter)
#undef MSXML_CO_CLASS

}  // namespace Com::TypeLibs
