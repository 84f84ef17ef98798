// The loader of the XML document and node commands (namespace
// "urn:schemas-qel-quorling-xml"): creating documents, elements and
// attributes, loading and saving, text, properties, appending, importing
// and selecting nodes. Its elements are declared from one ordered table.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView XmlNamespace = u"urn:schemas-qel-quorling-xml";

class TMSXMLProcessItemsXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TMSXMLProcessItemsXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    // Compiles two required value attributes, of kinds FirstKind and
    // SecondKind, into an item of class TItem added with Condition.
    template <class TItem>
    void AddPairItem(Xml::TElementContext& Context, Xml::PXmlAttribute Condition, Xml::PXmlAttribute First,
                     Utils::TBoxedValueKind FirstKind, Xml::PXmlAttribute Second, Utils::TBoxedValueKind SecondKind);

    void DocumentCreateStart(Xml::TElementContext& Context);
    void DocumentCreateElementStart(Xml::TElementContext& Context);
    void ElementSetAttributeStart(Xml::TElementContext& Context);
    void DocumentSaveToFileStart(Xml::TElementContext& Context);
    void DocumentLoadFromFileStart(Xml::TElementContext& Context);
    void NodeSetTextStart(Xml::TElementContext& Context);
    void NodeGetTextStart(Xml::TElementContext& Context);
    void DocumentSetPropertyStart(Xml::TElementContext& Context);
    void NodeAppendChildStart(Xml::TElementContext& Context);
    void DocumentImportNodeStart(Xml::TElementContext& Context);
    void NodeSelectSingleNodeStart(Xml::TElementContext& Context);
    void DocumentSaveToStringStart(Xml::TElementContext& Context);

    struct TDocumentCreateAttributes {
        Xml::PXmlAttribute Condition, Identifier;
    };
    struct TDocumentCreateElementAttributes {
        Xml::PXmlAttribute Condition, Element, Document, ParentElement, Name, Namespace, NameExpression, NamespaceExpression;
    };
    struct TElementSetAttributeAttributes {
        Xml::PXmlAttribute Condition, Element, Value, Name, Namespace, NameExpression, NamespaceExpression;
    };
    struct TDocumentFileAttributes {
        Xml::PXmlAttribute Condition, Document, Filename;
    };
    struct TDocumentSaveToStringAttributes {
        Xml::PXmlAttribute Condition, Document, Identifier;
    };
    struct TDocumentSetPropertyAttributes {
        Xml::PXmlAttribute Condition, Document, Name, Value;
    };
    struct TNodeTextAttributes {
        Xml::PXmlAttribute Condition, Node, Value;
    };
    struct TDocumentImportNodeAttributes {
        Xml::PXmlAttribute Condition, Document, Node, ReturnNode, Deep;
    };
    struct TNodeSelectSingleNodeAttributes {
        Xml::PXmlAttribute Condition, Node, ReturnNode, QueryString;
    };
    struct TNodeAppendChildAttributes {
        Xml::PXmlAttribute Condition, Node, ChildNode;
    };

    TDocumentCreateAttributes FDocumentCreateAttributes{};
    TDocumentCreateElementAttributes FDocumentCreateElementAttributes{};
    TElementSetAttributeAttributes FElementSetAttributeAttributes{};
    TDocumentFileAttributes FDocumentSaveToFileAttributes{};
    TDocumentFileAttributes FDocumentLoadFromFileAttributes{};
    TDocumentSaveToStringAttributes FDocumentSaveToStringAttributes{};
    TDocumentSetPropertyAttributes FDocumentSetPropertyAttributes{};
    TNodeTextAttributes FNodeSetTextAttributes{};
    TNodeTextAttributes FNodeGetTextAttributes{};
    TDocumentImportNodeAttributes FDocumentImportNodeAttributes{};
    TNodeSelectSingleNodeAttributes FNodeSelectSingleNodeAttributes{};
    TNodeAppendChildAttributes FNodeAppendChildAttributes{};
};

}  // namespace Quorl::Loaders
