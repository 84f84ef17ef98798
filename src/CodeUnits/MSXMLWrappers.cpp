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
};

#undef DOM_INTERFACE
#undef DOM_CO_CLASS

#define DOM_QUALIFIER(Name) {mkQualifier, {}, {}, bxNoValue, u"" #Name, {}, {}, nullptr}
#define DOM_SELF(Intf) SelfRow(bxInterface, u"" #Intf)
// A read-only property whose getter runs Body with Self as the wrapped interface.
#define DOM_GET(Intf, Name, Kind, ResultType, Body)                                                              \
    {mkInterfaceProperty, u"" #Name, u"" #Intf "Get" #Name "Function", Kind, u"" #Intf, ResultType, {DOM_SELF(Intf)}, \
     [](TFrame& F) {                                                                                             \
         Intf* Self = F.As<Intf>();                                                                              \
         Body;                                                                                                   \
     }}
// The setter row of the property just before: Value of ValueKind and ValueType.
#define DOM_SET(Intf, Name, ValueKind, ValueType, Body)                                                          \
    {mkSetter, {}, u"" #Intf "Set" #Name "Procedure", bxNoValue, u"" #Intf, {},                                  \
     {DOM_SELF(Intf), In(u"Value", ValueKind, u"" ValueType)}, [](TFrame& F) {                                   \
         Intf* Self = F.As<Intf>();                                                                              \
         Body;                                                                                                   \
     }}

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
    DOM_SET(IXMLDOMNode, text, bxUnicodeString, "string", Self->Set_text(F.Rows[1].S)),
    DOM_GET(IXMLDOMNode, xml, bxUnicodeString, {}, F.Result.S = Self->Get_xml()),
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
     [](TFrame& F) { SetVariantResult(F, F.As<IXMLDOMElement>()->getAttribute(F.Rows[1].S)); }},
    {mkInterfaceProcedure, u"setAttribute", u"IXMLDOMElementsetAttributeProcedure", bxNoValue, u"IXMLDOMElement", {},
     {DOM_SELF(IXMLDOMElement), In(u"name", bxUnicodeString, u"WideString"), In(u"value", bxVariant, u"OleVariant")},
     [](TFrame& F) { F.As<IXMLDOMElement>()->setAttribute(F.Rows[1].S, F.Rows[2].V); }},
    {mkInterfaceProcedure, u"removeAttribute", u"IXMLDOMElementremoveAttributeProcedure", bxNoValue, u"IXMLDOMElement", {},
     {DOM_SELF(IXMLDOMElement), In(u"name", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.As<IXMLDOMElement>()->removeAttribute(F.Rows[1].S); }},
    {mkInterfaceFunction, u"getAttributeNode", u"IXMLDOMElementgetAttributeNodeFunction", bxInterface, u"IXMLDOMElement",
     u"IXMLDOMAttribute", {DOM_SELF(IXMLDOMElement), In(u"name", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMElement>()->getAttributeNode(F.Rows[1].S); }},
    {mkInterfaceFunction, u"getElementsByTagName", u"IXMLDOMElementgetElementsByTagNameFunction", bxInterface,
     u"IXMLDOMElement", u"IXMLDOMNodeList", {DOM_SELF(IXMLDOMElement), In(u"tagName", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.Result.Intf = F.As<IXMLDOMElement>()->getElementsByTagName(F.Rows[1].S); }},
    DOM_GET(IXMLDOMElement, tagName, bxUnicodeString, {}, F.Result.S = Self->Get_tagName()),

    // ---- IXMLDOMCharacterData ----
    {mkInterfaceFunction, u"substringData", u"IXMLDOMCharacterDatasubstringDataFunction", bxUnicodeString,
     u"IXMLDOMCharacterData", {},
     {DOM_SELF(IXMLDOMCharacterData), In(u"offset", bxInt32, u"Integer"), In(u"count", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.S = F.As<IXMLDOMCharacterData>()->substringData(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkInterfaceProcedure, u"appendData", u"IXMLDOMCharacterDataappendDataProcedure", bxNoValue, u"IXMLDOMCharacterData",
     {}, {DOM_SELF(IXMLDOMCharacterData), In(u"data", bxUnicodeString, u"WideString")},
     [](TFrame& F) { F.As<IXMLDOMCharacterData>()->appendData(F.Rows[1].S); }},
    DOM_GET(IXMLDOMCharacterData, data, bxUnicodeString, {}, F.Result.S = Self->Get_data()),
    DOM_SET(IXMLDOMCharacterData, data, bxUnicodeString, "WideString", Self->Set_data(F.Rows[1].S)),
    DOM_GET(IXMLDOMCharacterData, length, bxInt32, {}, F.Result.I32 = Self->Get_length()),

    // ---- IXMLDOMText, IXMLDOMEntity, IXMLDOMNotation ----
    DOM_QUALIFIER(IXMLDOMText),
    DOM_QUALIFIER(IXMLDOMEntity),
    DOM_QUALIFIER(IXMLDOMNotation),

    // ---- IXMLDOMDocumentType ----
    DOM_GET(IXMLDOMDocumentType, name, bxUnicodeString, {}, F.Result.S = Self->Get_name()),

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
    DOM_SET(IXMLDOMProcessingInstruction, data, bxUnicodeString, "WideString", Self->Set_data(F.Rows[1].S)),

    // ---- the documents, the writer and SAX, the creator classes, the result-only types ----
    DOM_QUALIFIER(IXMLDOMDocument),
    DOM_QUALIFIER(IMXWriter),
    DOM_QUALIFIER(ISAXContentHandler),
    DOM_QUALIFIER(ISAXXMLReader),
    DOM_QUALIFIER(IXMLDOMDocument2),
    DOM_QUALIFIER(IXMLDOMDocument3),
    DOM_QUALIFIER(CoMXXMLWriter),
    DOM_QUALIFIER(CoMXXMLWriter60),
    DOM_QUALIFIER(CoSAXXMLReader60),
    DOM_QUALIFIER(CoDOMDocument60),
    DOM_QUALIFIER(CoFreeThreadedDOMDocument60),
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

constexpr TUnitTables Unit{Types, Members};

}  // namespace MSXMLWrappers

void FillMSXMLWrappersRegInfo(MSXMLWrappers::TRegInfo& RegInfo)
{
    RegInfo.Names.clear();
    UtilClassWrappers::FillNames(RegInfo, MSXMLWrappers::Unit);
}

void RegisterMSXMLWrappers(IdentReg::TIdentifierRegister& Register,
                           IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                           const MSXMLWrappers::TRegInfo& RegInfo)
{
    using namespace MSXMLWrappers;
    static constexpr auto classes = BindingClassesOf<Unit, std::size(Members)>;
    RegisterRows(Register, Registration, RegInfo, 0, Unit, classes);
}

}  // namespace CodeUnits
