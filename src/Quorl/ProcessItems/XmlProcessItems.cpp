// Run-time work of the XML document and node commands.
#include "Quorl/ProcessItems/XmlProcessItems.h"

#include "Quorl/ProcessItems/ValueRequests.h"
#include "Utils/VarRecConversions.h"

namespace Quorl::ProcessItems {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Utils::TResultCache;

namespace {

constexpr std::u16string_view XMLDoc = u"XMLDoc";

UnicodeString AskString(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    UnicodeString value;
    if (Provider.GetValue(value) != Utils::sOk) RaiseErrorAcquiring(Item, Name);
    return value;
}

// An optional provider's string; empty when there is none.
UnicodeString AskOptionalString(const IPtr<IValueProvider>& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    return Provider ? AskString(*Provider, Item, Name) : UnicodeString();
}

void StoreString(PPResultCache Local, UnicodeString Value)
{
    TResultCache& cache = **Local;
    Utils::ClearResultCache(cache);
    Utils::SetUnicodeString(cache.RecValue, std::move(Value));
    cache.RecValueStatus = Utils::sOk;
}

}  // namespace

void TDocumentCreateProcessItem::InternalExecute()
{
    StoreInterface(FDocumentResultCache, IPtr<Rtl::IInterface>(CoDOMDocument60::Create()));
}

void TDocumentBaseCreateElementProcessItem::CreateElement(IXMLDOMDocument& Document, const UnicodeString& Name,
                                                          const UnicodeString& Namespace)
{
    IPtr<IXMLDOMNode> element = Document.createNode(OleVariant(int32_t{NODE_ELEMENT}), Name, Namespace);
    if (FParentElementVP) AskInterface<IXMLDOMNode>(*FParentElementVP, *this, u"ParentElement")->appendChild(element.get());
    if (FElementRC) StoreInterface(FElementRC, IPtr<Rtl::IInterface>(element));
}

void TDocumentStaticCreateElementProcessItem::InternalExecute()
{
    CreateElement(*AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc), FName, FNamespace);
}

void TDocumentVariableCreateElementProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString name = AskString(*FNameVP, *this, u"Name");
    CreateElement(*document, name, AskOptionalString(FNamespaceVP, *this, u"Namespace"));
}

void TElementBaseSetAttributeProcessItem::SetAttribute(IXMLDOMNode& Element, const UnicodeString& Name,
                                                      const UnicodeString& Namespace)
{
    IPtr<IXMLDOMDocument> document = Element.Get_ownerDocument();
    if (!document) Com::OleError(Rtl::E_INVALIDARG);
    IPtr<IXMLDOMNode> attribute = document->createNode(OleVariant(int32_t{NODE_ATTRIBUTE}), Name, Namespace);
    attribute->Set_text(AskString(*FValueVP, *this, u"Value"));
    IPtr<IXMLDOMNamedNodeMap> attributes = Element.Get_attributes();
    if (!attributes) Com::OleError(Rtl::E_FAIL);
    attributes->setNamedItem(attribute.get());
}

void TElementStaticSetAttributeProcessItem::InternalExecute()
{
    SetAttribute(*AskInterface<IXMLDOMNode>(*FElementVP, *this, u"Element"), FName, FNamespace);
}

void TElementVariableSetAttributeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> element = AskInterface<IXMLDOMNode>(*FElementVP, *this, u"Element");
    const UnicodeString name = AskString(*FNameVP, *this, u"Name");
    SetAttribute(*element, name, AskOptionalString(FNamespaceVP, *this, u"Namespace"));
}

void TDocumentSaveToFileProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    document->save(OleVariant(AskString(*FFileNameVP, *this, u"Filename")));
}

void TDocumentLoadFromFileProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument> document = AskInterface<IXMLDOMDocument>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString filename = AskString(*FFileNameVP, *this, u"Filename");
    if (!document->load(OleVariant(filename)))
        Rtl::Raise<EXmlProcessItem>(u"Error loading xml file \"" + filename + u"\"");
}

void TDocumentSaveToStringProcessItem::InternalExecute()
{
    StoreString(FSaveToResultCache, AskInterface<IXMLDOMDocument>(*FDocumentValueProvider, *this, XMLDoc)->Get_xml());
}

void TDocumentSetPropertyProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument2> document = AskInterface<IXMLDOMDocument2>(*FDocumentVP, *this, XMLDoc);
    const UnicodeString name = AskString(*FNameVP, *this, u"Name");
    Utils::TBoxedValue boxed{};
    OleVariant value;
    const bool ok = FValueVP->GetValue(boxed) == Utils::sOk && Utils::BoxedValueToOleVariant(boxed, value) == Utils::sOk;
    Utils::ClearBoxedValue(boxed);
    if (!ok) RaiseErrorAcquiring(*this, u"Value");
    document->setProperty(name, value);
}

void TNodeSelectSingleNodeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    StoreInterface(FReturnNodeVC, IPtr<Rtl::IInterface>(node->selectSingleNode(AskString(*FQueryStringVP, *this, u"queryString"))));
}

void TDocumentImportNodeProcessItem::InternalExecute()
{
    IPtr<IXMLDOMDocument3> document = AskInterface<IXMLDOMDocument3>(*FDocumentVP, *this, XMLDoc);
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    bool deep = false;
    if (FDeepVP->GetValue(deep) != Utils::sOk) RaiseErrorAcquiring(*this, u"Deep");
    StoreInterface(FReturnNodeVC, IPtr<Rtl::IInterface>(document->importNode(node.get(), deep)));
}

void TNodeAppendChildProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    node->appendChild(AskInterface<IXMLDOMNode>(*FSecondVP, *this, u"ChildNode").get());
}

void TNodeSetTextProcessItem::InternalExecute()
{
    IPtr<IXMLDOMNode> node = AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node");
    node->Set_text(AskString(*FSecondVP, *this, u"Value"));
}

void TNodeGetTextProcessItem::InternalExecute()
{
    StoreString(FValueVC, AskInterface<IXMLDOMNode>(*FNodeVP, *this, u"Node")->Get_text());
}

}  // namespace Quorl::ProcessItems
