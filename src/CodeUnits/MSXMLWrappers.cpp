// The DOM interfaces and creator classes as wrapped types, and the unit's
// rows: each qualifier with its members, in registration order, then the
// creator classes and the qualifiers that are only result types.
#include "CodeUnits/MSXMLWrappers.h"

#include "CodeUnits/ComBindings.h"
#include "IdentReg/MsXmlTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace CodeUnits {

namespace MSXMLWrappers {

using namespace UtilClassWrappers;
using namespace Com::TypeLibs;
using ComBindings::SetVariantResult;
using Utils::bxBoolean;
using Utils::bxInt32;
using Utils::bxInterface;
using Utils::bxNoValue;
using Utils::bxUInt32;
using Utils::bxUnicodeString;
using Utils::bxVariant;

// An interface type under its own name: its getter and type record, and the interface its members call.
#define DOM_INTERFACE(Name) \
    {u"" #Name, nullptr, [](auto& R) { return R.Get##Name(&IdentReg::TypeInfo##Name); }, &Name::IID}
// A creator class: its class qualifier, named after the class.
#define DOM_CO_CLASS(Class) \
    {u"" #Class, &Class::ClassInfo, [](auto& R) { return R.Get##Class(Class::StaticClass()); }}

// Entries come in three shapes. An interface has no class record but a getter, a type record and
// the IID of the interface; a creator class has a class record and a getter but no IID; the three
// handler types at the end have an IID alone. A new DOM_INTERFACE entry needs both a getter called
// Get plus the name and an IdentReg::TypeInfo record of that name, or it does not compile. Up to
// the handler types, the entries stand in the same order as their groups in Members.
constexpr TWrappedType Types[] = {
    DOM_INTERFACE(IXMLDOMNode),
    DOM_INTERFACE(IXMLDOMAttribute),
    DOM_INTERFACE(IXMLDOMElement),
    DOM_INTERFACE(IXMLDOMCharacterData),
    DOM_INTERFACE(IXMLDOMText),
    DOM_INTERFACE(IXMLDOMEntity),
    DOM_INTERFACE(IXMLDOMNotation),
    DOM_INTERFACE(IXMLDOMDocumentType),
    DOM_INTERFACE(IXMLDOMNodeList),
    DOM_INTERFACE(IXMLDOMProcessingInstruction),
    DOM_INTERFACE(IXMLDOMDocument),
    DOM_INTERFACE(IMXWriter),
    DOM_INTERFACE(ISAXContentHandler),
    DOM_INTERFACE(ISAXXMLReader),
    DOM_INTERFACE(IXMLDOMDocument2),
    DOM_INTERFACE(IXMLDOMDocument3),
    DOM_CO_CLASS(CoMXXMLWriter),
    DOM_CO_CLASS(CoMXXMLWriter60),
    DOM_CO_CLASS(CoSAXXMLReader60),
    DOM_CO_CLASS(CoDOMDocument60),
    DOM_CO_CLASS(CoFreeThreadedDOMDocument60),
    DOM_INTERFACE(IXMLDOMNamedNodeMap),
    DOM_INTERFACE(IXMLDOMDocumentFragment),
    DOM_INTERFACE(IXMLDOMComment),
    DOM_INTERFACE(IXMLDOMCDATASection),
    DOM_INTERFACE(IXMLDOMEntityReference),
    // Types of handler arguments only: what they are queried for.
    {u"ISAXEntityResolver", nullptr, nullptr, &ISAXEntityResolver::IID},
    {u"ISAXDTDHandler", nullptr, nullptr, &ISAXDTDHandler::IID},
    {u"ISAXErrorHandler", nullptr, nullptr, &ISAXErrorHandler::IID},
};

#undef DOM_INTERFACE
#undef DOM_CO_CLASS

// A row that carries only a type name: no member name, no binding class, no parameters and a null
// function. It gives a place in Members to types that have no members of their own there.
// IXMLDOMNamedNodeMap, for one, is what attributes, entities and notations answer, and
// IXMLDOMComment is what createComment answers. If such a type later gains members, they name it
// as their qualifier in the way the other groups do.
#define DOM_QUALIFIER(Name) {mkQualifier, {}, {}, bxNoValue, u"" #Name, {}, {}, nullptr}
// Self as an interface value, in place 0 of each parameter list, so the script's arguments start
// at row 1. In a row written out by hand the interface is named three times, here, in the
// qualifier text and in F.As, and the three have to agree; DOM_GET and DOM_SET derive them all
// from one argument. The macros are expanded only where Members uses them, which is why DOM_SWITCH
// may mention DOM_SET although that is defined further down.
#define DOM_SELF(Intf) SelfRow(bxInterface, u"" #Intf)
// A read-only property whose getter runs Body with Self as the wrapped interface.
#define DOM_GET(Intf, Name, Kind, ResultType, Body)                                                              \
    {mkInterfaceProperty, u"" #Name, u"" #Intf "Get" #Name "Function", Kind, u"" #Intf, ResultType, {DOM_SELF(Intf)}, \
     [](TFrame& F) {                                                                                             \
         Intf* Self = F.As<Intf>();                                                                              \
         Body;                                                                                                   \
     }}
// A function of Q taking a WideString argument Arg and answering a node of type ResultType.
#define DOM_TEXT_FACTORY(Q, Name, Arg, ResultType)                                                             \
    {mkInterfaceFunction, u"" #Name, u"" #Q #Name "Function", bxInterface, u"" #Q, u"" #ResultType,          \
     {DOM_SELF(Q), In(u"" #Arg, bxUnicodeString, u"WideString")},                                            \
     [](TFrame& F) { F.Result.Intf = F.As<Q>()->Name(F.Rows[1].Str()); }}
// A read-write Boolean property handed over as WordBool.
#define DOM_SWITCH(Q, Name)                                                                                    \
    DOM_GET(Q, Name, bxBoolean, {}, F.Result.B = Self->Get_##Name()),                                          \
    DOM_SET(Q, Name, bxBoolean, "WordBool", Self->Set_##Name(F.Rows[1].I32 != 0))
// A reader's handler accessors: get writes the handler (nil when none) into
// its output row, put hands the queried argument on; both answer the HRESULT.
#define SAX_HANDLER(Name, H, OutName, InName)                                                                    \
    {mkInterfaceFunction, u"get" #Name, u"ISAXXMLReaderget" #Name "Function", bxInt32, u"ISAXXMLReader", {},        \
     {DOM_SELF(ISAXXMLReader), Out(u"" #OutName, bxInterface, u"" #H)},                                          \
     [](TFrame& F) {                                                                                                \
         H* handler = nullptr;                                                                                   \
         F.Result.I32 = F.As<ISAXXMLReader>()->get##Name(&handler);                                                \
         F.Rows[1].Intf = Rtl::IPtr<Rtl::IInterface>::Adopt(handler);                                              \
     }},                                                                                                            \
    {mkInterfaceFunction, u"put" #Name, u"ISAXXMLReaderput" #Name "Function", bxInt32, u"ISAXXMLReader", {},        \
     {DOM_SELF(ISAXXMLReader), In(u"" #InName, bxInterface, u"" #H)},                                            \
     [](TFrame& F) { F.Result.I32 = F.As<ISAXXMLReader>()->put##Name(F.ArgAs<H>(1)); }}

// The setter row of the property just before: Value of ValueKind and ValueType.
#define DOM_SET(Intf, Name, ValueKind, ValueType, Body)                                                          \
    {mkSetter, {}, u"" #Intf "Set" #Name "Procedure", bxNoValue, u"" #Intf, {},                                  \
     {DOM_SELF(Intf), In(u"Value", ValueKind, u"" ValueType)}, [](TFrame& F) {                                   \
         Intf* Self = F.As<Intf>();                                                                              \
         Body;                                                                                                   \
     }}

// A setter row has no name and belongs to the property just before it, so nothing may be put
// between the two. Interface arguments go through ArgAs, which asks for the interface the method
// expects, and variant results go through SetVariantResult instead of being assigned. WordBool
// arguments are read as a number and compared with 0, so 1 and -1 both mean true. A body given to
// DOM_GET or DOM_SET may contain commas only inside parentheses. The trailing true stands on item,
// the one property here that takes an index.
constexpr TMemberRow Members[] = {
    // ---- IXMLDOMNode ----
    {mkInterfaceFunction, u"insertBefore", u"IXMLDOMNodeinsertBeforeFunction", bxInterface, u"IXMLDOMNode", u"IXMLDOMNode",
     {DOM_SELF(IXMLDOMNode), In(u"newChild", bxInterface, u"IXMLDOMNode"), In(u"refChild", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMNode>()->insertBefore(F.ArgAs<IXMLDOMNode>(1), F.Rows[2].V); }},
    {mkInterfaceFunction, u"replaceChild", u"IXMLDOMNodereplaceChildFunction", bxInterface, u"IXMLDOMNode", u"IXMLDOMNode",
     {DOM_SELF(IXMLDOMNode), In(u"newChild", bxInterface, u"IXMLDOMNode"), In(u"oldChild", bxInterface, u"IXMLDOMNode")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMNode>()->replaceChild(F.ArgAs<IXMLDOMNode>(1), F.ArgAs<IXMLDOMNode>(2)); }},
    {mkInterfaceFunction, u"removeChild", u"IXMLDOMNoderemoveChildFunction", bxInterface, u"IXMLDOMNode", u"IXMLDOMNode",
     {DOM_SELF(IXMLDOMNode), In(u"childNode", bxInterface, u"IXMLDOMNode")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMNode>()->removeChild(F.ArgAs<IXMLDOMNode>(1)); }},
    {mkInterfaceFunction, u"appendChild", u"IXMLDOMNodeappendChildFunction", bxInterface, u"IXMLDOMNode", u"IXMLDOMNode",
     {DOM_SELF(IXMLDOMNode), In(u"newChild", bxInterface, u"IXMLDOMNode")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMNode>()->appendChild(F.ArgAs<IXMLDOMNode>(1)); }},
    {mkInterfaceFunction, u"hasChildNodes", u"IXMLDOMNodehasChildNodesFunction", bxBoolean, u"IXMLDOMNode", {},
     {DOM_SELF(IXMLDOMNode)}, [](TFrame& F) { F.Result.B = F.As<IXMLDOMNode>()->hasChildNodes(); }},
    DOM_GET(IXMLDOMNode, nodeType, bxUInt32, {}, F.Result.U32 = static_cast<uint32_t>(Self->Get_nodeType())),
    DOM_GET(IXMLDOMNode, nodeName, bxUnicodeString, {}, F.Result.S = Self->Get_nodeName()),
    DOM_GET(IXMLDOMNode, nodeValue, bxVariant, {}, SetVariantResult(F, Self->Get_nodeValue())),
    DOM_SET(IXMLDOMNode, nodeValue, bxVariant, "OleVariant", Self->Set_nodeValue(F.Rows[1].V)),
    DOM_GET(IXMLDOMNode, parentNode, bxInterface, u"IXMLDOMNode", F.Result.Intf = Self->Get_parentNode()),
    DOM_GET(IXMLDOMNode, childNodes, bxInterface, u"IXMLDOMNodeList", F.Result.Intf = Self->Get_childNodes()),
    DOM_GET(IXMLDOMNode, firstChild, bxInterface, u"IXMLDOMNode", F.Result.Intf = Self->Get_firstChild()),
    DOM_GET(IXMLDOMNode, lastChild, bxInterface, u"IXMLDOMNode", F.Result.Intf = Self->Get_lastChild()),
    DOM_GET(IXMLDOMNode, previousSibling, bxInterface, u"IXMLDOMNode", F.Result.Intf = Self->Get_previousSibling()),
    DOM_GET(IXMLDOMNode, nextSibling, bxInterface, u"IXMLDOMNode", F.Result.Intf = Self->Get_nextSibling()),
    DOM_GET(IXMLDOMNode, attributes, bxInterface, u"IXMLDOMNamedNodeMap", F.Result.Intf = Self->Get_attributes()),
    DOM_GET(IXMLDOMNode, ownerDocument, bxInterface, u"IXMLDOMDocument", F.Result.Intf = Self->Get_ownerDocument()),
    DOM_GET(IXMLDOMNode, nodeTypeString, bxUnicodeString, {}, F.Result.S = Self->Get_nodeTypeString()),
    DOM_GET(IXMLDOMNode, text, bxUnicodeString, {}, F.Result.S = Self->Get_text()),
    DOM_SET(IXMLDOMNode, text, bxUnicodeString, "string", Self->Set_text(F.Rows[1].Str())),
    DOM_GET(IXMLDOMNode, specified, bxBoolean, {}, F.Result.B = Self->Get_specified()),
    DOM_GET(IXMLDOMNode, definition, bxInterface, u"IXMLDOMNode", F.Result.Intf = Self->Get_definition()),
    DOM_GET(IXMLDOMNode, nodeTypedValue, bxVariant, {}, SetVariantResult(F, Self->Get_nodeTypedValue())),
    DOM_SET(IXMLDOMNode, nodeTypedValue, bxVariant, "OleVariant", Self->Set_nodeTypedValue(F.Rows[1].V)),
    DOM_GET(IXMLDOMNode, xml, bxUnicodeString, {}, F.Result.S = Self->Get_xml()),
    DOM_GET(IXMLDOMNode, parsed, bxBoolean, {}, F.Result.B = Self->Get_parsed()),
    DOM_GET(IXMLDOMNode, namespaceURI, bxUnicodeString, {}, F.Result.S = Self->Get_namespaceURI()),
    DOM_GET(IXMLDOMNode, prefix, bxUnicodeString, {}, F.Result.S = Self->Get_prefix()),
    DOM_GET(IXMLDOMNode, baseName, bxUnicodeString, {}, F.Result.S = Self->Get_baseName()),

    // ---- IXMLDOMAttribute ----
    DOM_GET(IXMLDOMAttribute, name, bxUnicodeString, {}, F.Result.S = Self->Get_name()),
    DOM_GET(IXMLDOMAttribute, value, bxVariant, {}, SetVariantResult(F, Self->Get_value())),
    DOM_SET(IXMLDOMAttribute, value, bxVariant, "OleVariant", Self->Set_value(F.Rows[1].V)),

    // ---- IXMLDOMElement ----
    {mkInterfaceFunction, u"getAttribute", u"IXMLDOMElementgetAttributeFunction", bxVariant, u"IXMLDOMElement", {},
     {DOM_SELF(IXMLDOMElement), In(u"name", bxUnicodeString, u"WideString")},
     [](TFrame& F) { SetVariantResult(F, F.As<IXMLDOMElement>()->getAttribute(F.Rows[1].Str())); }},
    {mkInterfaceProcedure, u"setAttribute", u"IXMLDOMElementsetAttributeProcedure", bxNoValue, u"IXMLDOMElement", {},
     {DOM_SELF(IXMLDOMElement), In(u"name", bxUnicodeString, u"WideString"), In(u"value", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.As<IXMLDOMElement>()->setAttribute(F.Rows[1].Str(), F.Rows[2].V); }},
    {mkInterfaceProcedure, u"removeAttribute", u"IXMLDOMElementremoveAttributeProcedure", bxNoValue, u"IXMLDOMElement", {},
     {DOM_SELF(IXMLDOMElement), In(u"name", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.As<IXMLDOMElement>()->removeAttribute(F.Rows[1].Str()); }},
    {mkInterfaceFunction, u"getAttributeNode", u"IXMLDOMElementgetAttributeNodeFunction", bxInterface, u"IXMLDOMElement",
     u"IXMLDOMAttribute", {DOM_SELF(IXMLDOMElement), In(u"name", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMElement>()->getAttributeNode(F.Rows[1].Str()); }},
    {mkInterfaceFunction, u"setAttributeNode", u"IXMLDOMElementsetAttributeNodeFunction", bxInterface, u"IXMLDOMElement",
     u"IXMLDOMAttribute", {DOM_SELF(IXMLDOMElement), In(u"DOMAttribute", bxInterface, u"IXMLDOMAttribute")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMElement>()->setAttributeNode(F.ArgAs<IXMLDOMAttribute>(1)); }},
    {mkInterfaceFunction, u"removeAttributeNode", u"IXMLDOMElementremoveAttributeNodeFunction", bxInterface,
     u"IXMLDOMElement", u"IXMLDOMAttribute", {DOM_SELF(IXMLDOMElement), In(u"DOMAttribute", bxInterface, u"IXMLDOMAttribute")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMElement>()->removeAttributeNode(F.ArgAs<IXMLDOMAttribute>(1)); }},
    {mkInterfaceFunction, u"getElementsByTagName", u"IXMLDOMElementgetElementsByTagNameFunction", bxInterface,
     u"IXMLDOMElement", u"IXMLDOMNodeList", {DOM_SELF(IXMLDOMElement), In(u"tagName", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMElement>()->getElementsByTagName(F.Rows[1].Str()); }},
    {mkInterfaceProcedure, u"normalize", u"IXMLDOMElementnormalizeProcedure", bxNoValue, u"IXMLDOMElement", {},
     {DOM_SELF(IXMLDOMElement)}, [](TFrame& F) { F.As<IXMLDOMElement>()->normalize(); }},
    DOM_GET(IXMLDOMElement, tagName, bxUnicodeString, {}, F.Result.S = Self->Get_tagName()),

    // ---- IXMLDOMCharacterData ----
    {mkInterfaceFunction, u"substringData", u"IXMLDOMCharacterDatasubstringDataFunction", bxUnicodeString,
     u"IXMLDOMCharacterData", {},
     {DOM_SELF(IXMLDOMCharacterData), In(u"offset", bxInt32, u"Integer"), In(u"count", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.S = F.As<IXMLDOMCharacterData>()->substringData(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkInterfaceProcedure, u"appendData", u"IXMLDOMCharacterDataappendDataProcedure", bxNoValue, u"IXMLDOMCharacterData",
     {}, {DOM_SELF(IXMLDOMCharacterData), In(u"data", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.As<IXMLDOMCharacterData>()->appendData(F.Rows[1].Str()); }},
    {mkInterfaceProcedure, u"insertData", u"IXMLDOMCharacterDatainsertDataProcedure", bxNoValue, u"IXMLDOMCharacterData",
     {}, {DOM_SELF(IXMLDOMCharacterData), In(u"offset", bxInt32, u"Integer"), In(u"data", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.As<IXMLDOMCharacterData>()->insertData(F.Rows[1].I32, F.Rows[2].Str()); }},
    {mkInterfaceProcedure, u"deleteData", u"IXMLDOMCharacterDatadeleteDataProcedure", bxNoValue, u"IXMLDOMCharacterData",
     {}, {DOM_SELF(IXMLDOMCharacterData), In(u"offset", bxInt32, u"Integer"), In(u"count", bxInt32, u"Integer")},
     [](TFrame& F) { F.As<IXMLDOMCharacterData>()->deleteData(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkInterfaceProcedure, u"replaceData", u"IXMLDOMCharacterDatareplaceDataProcedure", bxNoValue,
     u"IXMLDOMCharacterData", {},
     {DOM_SELF(IXMLDOMCharacterData), In(u"offset", bxInt32, u"Integer"), In(u"count", bxInt32, u"Integer"),
      In(u"data", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.As<IXMLDOMCharacterData>()->replaceData(F.Rows[1].I32, F.Rows[2].I32, F.Rows[3].Str()); }},
    DOM_GET(IXMLDOMCharacterData, data, bxUnicodeString, {}, F.Result.S = Self->Get_data()),
    DOM_SET(IXMLDOMCharacterData, data, bxUnicodeString, "WideString", Self->Set_data(F.Rows[1].Str())),
    DOM_GET(IXMLDOMCharacterData, length, bxInt32, {}, F.Result.I32 = Self->Get_length()),

    // ---- IXMLDOMText ----
    {mkInterfaceFunction, u"splitText", u"IXMLDOMTextsplitTextFunction", bxInterface, u"IXMLDOMText", u"IXMLDOMText",
     {DOM_SELF(IXMLDOMText), In(u"offset", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMText>()->splitText(F.Rows[1].I32); }},

    // ---- IXMLDOMEntity ----
    DOM_GET(IXMLDOMEntity, publicId, bxVariant, {}, SetVariantResult(F, Self->Get_publicId())),
    DOM_GET(IXMLDOMEntity, systemId, bxVariant, {}, SetVariantResult(F, Self->Get_systemId())),
    DOM_GET(IXMLDOMEntity, notationName, bxUnicodeString, {}, F.Result.S = Self->Get_notationName()),

    // ---- IXMLDOMNotation ----
    DOM_GET(IXMLDOMNotation, publicId, bxVariant, {}, SetVariantResult(F, Self->Get_publicId())),
    DOM_GET(IXMLDOMNotation, systemId, bxVariant, {}, SetVariantResult(F, Self->Get_systemId())),

    // ---- IXMLDOMDocumentType ----
    DOM_GET(IXMLDOMDocumentType, name, bxUnicodeString, {}, F.Result.S = Self->Get_name()),
    DOM_GET(IXMLDOMDocumentType, entities, bxInterface, u"IXMLDOMNamedNodeMap", F.Result.Intf = Self->Get_entities()),
    DOM_GET(IXMLDOMDocumentType, notations, bxInterface, u"IXMLDOMNamedNodeMap", F.Result.Intf = Self->Get_notations()),

    // ---- IXMLDOMNodeList ----
    {mkInterfaceFunction, u"nextNode", u"IXMLDOMNodeListnextNodeFunction", bxInterface, u"IXMLDOMNodeList", u"IXMLDOMNode",
     {DOM_SELF(IXMLDOMNodeList)}, [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMNodeList>()->nextNode(); }},
    {mkInterfaceProcedure, u"reset", u"IXMLDOMNodeListresetProcedure", bxNoValue, u"IXMLDOMNodeList", {},
     {DOM_SELF(IXMLDOMNodeList)}, [](TFrame& F) { F.As<IXMLDOMNodeList>()->reset(); }},
    {mkInterfaceProperty, u"item", u"IXMLDOMNodeListGetitemFunction", bxInterface, u"IXMLDOMNodeList", u"IXMLDOMNode",
     {DOM_SELF(IXMLDOMNodeList), In(u"index", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMNodeList>()->Get_item(F.Rows[1].I32); }, true},
    DOM_GET(IXMLDOMNodeList, length, bxInt32, {}, F.Result.I32 = Self->Get_length()),

    // ---- IXMLDOMProcessingInstruction ----
    DOM_GET(IXMLDOMProcessingInstruction, target, bxUnicodeString, {}, F.Result.S = Self->Get_target()),
    DOM_GET(IXMLDOMProcessingInstruction, data, bxUnicodeString, {}, F.Result.S = Self->Get_data()),
    DOM_SET(IXMLDOMProcessingInstruction, data, bxUnicodeString, "WideString", Self->Set_data(F.Rows[1].Str())),

    // ---- IXMLDOMDocument ----
    DOM_TEXT_FACTORY(IXMLDOMDocument, createElement, tagName, IXMLDOMElement),
    {mkInterfaceFunction, u"createDocumentFragment", u"IXMLDOMDocumentcreateDocumentFragmentFunction", bxInterface,
     u"IXMLDOMDocument", u"IXMLDOMDocumentFragment", {DOM_SELF(IXMLDOMDocument)},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMDocument>()->createDocumentFragment(); }},
    DOM_TEXT_FACTORY(IXMLDOMDocument, createTextNode, data, IXMLDOMText),
    DOM_TEXT_FACTORY(IXMLDOMDocument, createComment, data, IXMLDOMComment),
    DOM_TEXT_FACTORY(IXMLDOMDocument, createCDATASection, data, IXMLDOMCDATASection),
    {mkInterfaceFunction, u"createProcessingInstruction", u"IXMLDOMDocumentcreateProcessingInstructionFunction",
     bxInterface, u"IXMLDOMDocument", u"IXMLDOMProcessingInstruction",
     {DOM_SELF(IXMLDOMDocument), In(u"target", bxUnicodeString, u"WideString"), In(u"data", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMDocument>()->createProcessingInstruction(F.Rows[1].Str(), F.Rows[2].Str()); }},
    DOM_TEXT_FACTORY(IXMLDOMDocument, createAttribute, name, IXMLDOMAttribute),
    DOM_TEXT_FACTORY(IXMLDOMDocument, createEntityReference, name, IXMLDOMEntityReference),
    DOM_TEXT_FACTORY(IXMLDOMDocument, getElementsByTagName, tagName, IXMLDOMNodeList),
    {mkInterfaceFunction, u"createNode", u"IXMLDOMDocumentcreateNodeFunction", bxInterface, u"IXMLDOMDocument",
     u"IXMLDOMNode",
     {DOM_SELF(IXMLDOMDocument), In(u"type_", bxVariant, u"OleVariant"), In(u"name", bxUnicodeString, u"WideString"),
      In(u"namespaceURI", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMDocument>()->createNode(F.Rows[1].V, F.Rows[2].Str(), F.Rows[3].Str()); }},
    DOM_TEXT_FACTORY(IXMLDOMDocument, nodeFromID, idString, IXMLDOMNode),
    {mkInterfaceFunction, u"load", u"IXMLDOMDocumentloadFunction", bxBoolean, u"IXMLDOMDocument", {},
     {DOM_SELF(IXMLDOMDocument), In(u"xmlSource", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.Result.B = F.As<IXMLDOMDocument>()->load(F.Rows[1].V); }},
    {mkInterfaceProcedure, u"abort", u"IXMLDOMDocumentabortProcedure", bxNoValue, u"IXMLDOMDocument", {},
     {DOM_SELF(IXMLDOMDocument)}, [](TFrame& F) { F.As<IXMLDOMDocument>()->abort(); }},
    {mkInterfaceFunction, u"loadXML", u"IXMLDOMDocumentloadXMLFunction", bxBoolean, u"IXMLDOMDocument", {},
     {DOM_SELF(IXMLDOMDocument), In(u"bstrXML", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.Result.B = F.As<IXMLDOMDocument>()->loadXML(F.Rows[1].Str()); }},
    {mkInterfaceProcedure, u"save", u"IXMLDOMDocumentsaveProcedure", bxNoValue, u"IXMLDOMDocument", {},
     {DOM_SELF(IXMLDOMDocument), In(u"destination", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.As<IXMLDOMDocument>()->save(F.Rows[1].V); }},
    DOM_GET(IXMLDOMDocument, documentElement, bxInterface, u"IXMLDOMElement", F.Result.Intf = Self->Get_documentElement()),
    {mkSetter, {}, u"IXMLDOMDocumentSetdocumentElementProcedure", bxNoValue, u"IXMLDOMDocument", {},
     {DOM_SELF(IXMLDOMDocument), In(u"Value", bxInterface, u"IXMLDOMElement")},
     [](TFrame& F) { F.As<IXMLDOMDocument>()->Set_documentElement(F.ArgAs<IXMLDOMElement>(1)); }},
    DOM_GET(IXMLDOMDocument, readyState, bxInt32, {}, F.Result.I32 = Self->Get_readyState()),
    DOM_GET(IXMLDOMDocument, url, bxUnicodeString, {}, F.Result.S = Self->Get_url()),
    DOM_SWITCH(IXMLDOMDocument, async),
    DOM_SWITCH(IXMLDOMDocument, validateOnParse),
    DOM_SWITCH(IXMLDOMDocument, resolveExternals),
    DOM_SWITCH(IXMLDOMDocument, preserveWhiteSpace),

    // ---- IMXWriter ----
    {mkInterfaceProcedure, u"flush", u"IMXWriterflushProcedure", bxNoValue, u"IMXWriter", {}, {DOM_SELF(IMXWriter)},
     [](TFrame& F) { F.As<IMXWriter>()->flush(); }},
    DOM_GET(IMXWriter, output, bxVariant, {}, SetVariantResult(F, Self->Get_output())),
    DOM_SET(IMXWriter, output, bxVariant, "OleVariant", Self->Set_output(F.Rows[1].V)),
    DOM_GET(IMXWriter, encoding, bxUnicodeString, {}, F.Result.S = Self->Get_encoding()),
    DOM_SET(IMXWriter, encoding, bxUnicodeString, "WideString", Self->Set_encoding(F.Rows[1].Str())),
    DOM_SWITCH(IMXWriter, byteOrderMark),
    DOM_SWITCH(IMXWriter, indent),
    DOM_SWITCH(IMXWriter, standalone),
    DOM_SWITCH(IMXWriter, omitXMLDeclaration),
    DOM_GET(IMXWriter, version, bxUnicodeString, {}, F.Result.S = Self->Get_version()),
    DOM_SET(IMXWriter, version, bxUnicodeString, "WideString", Self->Set_version(F.Rows[1].Str())),
    DOM_SWITCH(IMXWriter, disableOutputEscaping),

    // ---- ISAXContentHandler: the reference the count includes is kept ----
    {mkInterfaceFunction, u"_AddRef", u"ISAXContentHandlerAddRefFunction", bxInt32, u"ISAXContentHandler", {},
     {DOM_SELF(ISAXContentHandler)}, [](TFrame& F) { F.Result.I32 = F.As<ISAXContentHandler>()->_AddRef(); }},

    // ---- ISAXXMLReader ----
    SAX_HANDLER(EntityResolver, ISAXEntityResolver, ppResolver, pResolver),
    SAX_HANDLER(ContentHandler, ISAXContentHandler, ppHandler, pHandler),
    SAX_HANDLER(DTDHandler, ISAXDTDHandler, ppHandler, pHandler),
    SAX_HANDLER(ErrorHandler, ISAXErrorHandler, ppHandler, pHandler),
    {mkInterfaceFunction, u"parse", u"ISAXXMLReaderparseFunction", bxInt32, u"ISAXXMLReader", {},
     {DOM_SELF(ISAXXMLReader), In(u"varInput", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.Result.I32 = F.As<ISAXXMLReader>()->parse(F.Rows[1].V); }},

    // ---- IXMLDOMDocument2, IXMLDOMDocument3 ----
    {mkInterfaceProcedure, u"setProperty", u"IXMLDOMDocument2setPropertyProcedure", bxNoValue, u"IXMLDOMDocument2", {},
     {DOM_SELF(IXMLDOMDocument2), In(u"name", bxUnicodeString, u"WideString"), In(u"value", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.As<IXMLDOMDocument2>()->setProperty(F.Rows[1].Str(), F.Rows[2].V); }},
    {mkInterfaceFunction, u"getProperty", u"IXMLDOMDocument2getPropertyFunction", bxVariant, u"IXMLDOMDocument2", {},
     {DOM_SELF(IXMLDOMDocument2), In(u"name", bxUnicodeString, u"WideString")},
     [](TFrame& F) { SetVariantResult(F, F.As<IXMLDOMDocument2>()->getProperty(F.Rows[1].Str())); }},
    {mkInterfaceFunction, u"importNode", u"IXMLDOMDocument3importNodeFunction", bxInterface, u"IXMLDOMDocument3",
     u"IXMLDOMNode", {DOM_SELF(IXMLDOMDocument3), In(u"node", bxInterface, u"IXMLDOMNode"), In(u"deep", bxBoolean, u"WordBool")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMDocument3>()->importNode(F.ArgAs<IXMLDOMNode>(1), F.Rows[2].I32 != 0); }},

    // ---- the creator classes ----
    COM_CO_CLASS_ROWS(CoMXXMLWriter, "CoMXXMLWriter", u"IMXWriter"),
    COM_CO_CLASS_ROWS(CoMXXMLWriter60, "CoMXXMLWriter60", u"IMXWriter"),
    COM_CO_CLASS_ROWS(CoSAXXMLReader60, "CoSAXXMLReader60", u"ISAXXMLReader"),
    COM_CO_CLASS_ROWS(CoDOMDocument60, "CoDOMDocument60", u"IXMLDOMDocument3"),
    COM_CO_CLASS_ROWS(CoFreeThreadedDOMDocument60, "CoFreeThreadedDOMDocument60", u"IXMLDOMDocument3"),

    // ---- types only results have ----
    DOM_QUALIFIER(IXMLDOMNamedNodeMap),
    DOM_QUALIFIER(IXMLDOMDocumentFragment),
    DOM_QUALIFIER(IXMLDOMComment),
    DOM_QUALIFIER(IXMLDOMCDATASection),
    DOM_QUALIFIER(IXMLDOMEntityReference),
};

#undef DOM_QUALIFIER
#undef DOM_SELF
#undef DOM_GET
#undef DOM_SET
#undef DOM_TEXT_FACTORY
#undef DOM_SWITCH
#undef SAX_HANDLER

// Joins the two tables that depend on each other by text: the qualifiers in Members are spelled
// like entries in Types, so renaming a type means changing both. Being constexpr, the pair can
// serve as the template argument of PartOf.
constexpr TUnitTables Unit{Types, Members};
// A reference to the part that PartOf provides for this unit, not a copy of it. The row count is
// computed from Members at compile time, after the macros have been expanded: a DOM_SWITCH adds
// two rows, a getter and a setter, and a SAX_HANDLER also adds two, get and put. Rows can
// therefore be added or removed without a number to keep in step. Filling and registering both go
// through this one reference and so work from the same tables.
constexpr const TUnitPart& Part = PartOf<Unit, std::size(Members)>;

}  // namespace MSXMLWrappers

// First of the two steps for this unit: it collects the names into RegInfo, which the caller keeps
// and later hands to RegisterMSXMLWrappers. Nothing is registered here, and the register is not
// needed yet.
void FillMSXMLWrappersRegInfo(MSXMLWrappers::TRegInfo& RegInfo)
{
    // Drops names left from an earlier call, so the result does not depend on what the caller's
    // RegInfo held and a second call does not leave two sets.
    RegInfo.Names.clear();
    // RegInfo goes to the kernel as it is, without the temporary and the move that the number list
    // unit needs for its separate TRegInfo type.
    MSXMLWrappers::Part.Fill(RegInfo);
}

// Second step: passes the unit's rows on for registration. RegInfo is const here and is expected
// as FillMSXMLWrappersRegInfo left it, because its names were collected from the same Members
// table whose rows are now registered. After a change to that table the names have to be filled
// again before registering.
void RegisterMSXMLWrappers(IdentReg::TIdentifierRegister& Register,
                           IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                           const MSXMLWrappers::TRegInfo& RegInfo)
{
    // Uses the same Part that filled the names, which keeps names and rows from coming out of two
    // different tables.
    MSXMLWrappers::Part.Register(Register, Registration, RegInfo, 0);
}

}  // namespace CodeUnits
