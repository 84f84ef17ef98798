// The loaders of the XML family (namespace "urn:schemas-qel-quorling-xml"):
// the document and node commands (creating documents, elements and
// attributes, loading and saving, streaming from pipes, text, properties,
// appending, importing and selecting nodes) and the two XSL commands,
// declared from one ordered table; and Node.IterateChilds with its handler
// elements.
#pragma once
#include <array>
#include <memory>

#include "Quorl/Loaders/CoreLoaders.h"
#include "Quorl/ProcessItems/XmlProcessItems.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView XmlNamespace = u"urn:schemas-qel-quorling-xml";

class TMSXMLProcessItemsXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TMSXMLProcessItemsXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // The run's state control gives the pipe blocks the close event.
    explicit TMSXMLProcessItemsXMLLoader(ProcessItems::IProcessingStateControl* ProcessingStateControl = nullptr)
        : FProcessingStateControl(ProcessingStateControl)
    {
    }
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    // Compiles two required value attributes, of kinds FirstKind and
    // SecondKind, into an item of class TItem added with Condition.
    template <class TItem>
    void AddPairItem(Xml::TElementContext& Context, Xml::PXmlAttribute Condition, Xml::PXmlAttribute First,
                     Utils::TBoxedValueKind FirstKind, Xml::PXmlAttribute Second, Utils::TBoxedValueKind SecondKind);

    // Compiles a required interface value and resolves a required local into
    // an item of class TItem added with Condition.
    template <class TItem>
    void AddValueAndLocalItem(Xml::TElementContext& Context, Xml::PXmlAttribute Condition, Xml::PXmlAttribute Value,
                              Xml::PXmlAttribute Local);

    void DocumentCreateStart(Xml::TElementContext& Context);
    void DocumentCreateElementStart(Xml::TElementContext& Context);
    void ElementSetAttributeStart(Xml::TElementContext& Context);
    void DocumentSaveToFileStart(Xml::TElementContext& Context);
    void DocumentLoadFromFileStart(Xml::TElementContext& Context);
    void DocumentStreamFromNamedPipeStart(Xml::TElementContext& Context);
    void DocumentStreamFromPipeStart(Xml::TElementContext& Context);
    void StreamFromNamedPipeEnd(Xml::TElementContext& Context);
    void StreamFromPipeEnd(Xml::TElementContext& Context);
    void NodeSetTextStart(Xml::TElementContext& Context);
    void NodeGetTextStart(Xml::TElementContext& Context);
    void DocumentSetPropertyStart(Xml::TElementContext& Context);
    void NodeAppendChildStart(Xml::TElementContext& Context);
    void DocumentImportNodeStart(Xml::TElementContext& Context);
    void NodeSelectSingleNodeStart(Xml::TElementContext& Context);
    void DocumentSaveToStringStart(Xml::TElementContext& Context);
    void XSLProcessorCreateStart(Xml::TElementContext& Context);
    void XSLProcessorTransformStart(Xml::TElementContext& Context);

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
    struct TDocumentStreamFromNamedPipeAttributes {
        Xml::PXmlAttribute Condition, Document, PipeName;
    };
    struct TDocumentStreamFromPipeAttributes {
        Xml::PXmlAttribute Condition, Document, PipeName, PipeHandle;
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
    struct TXSLProcessorCreateAttributes {
        Xml::PXmlAttribute Condition, StyleSheet, Output, Input, Identifier;
    };
    struct TXSLProcessorTransformAttributes {
        Xml::PXmlAttribute Condition, Processor, Result;
    };

    TDocumentCreateAttributes FDocumentCreateAttributes{};
    TDocumentCreateElementAttributes FDocumentCreateElementAttributes{};
    TElementSetAttributeAttributes FElementSetAttributeAttributes{};
    TDocumentFileAttributes FDocumentSaveToFileAttributes{};
    TDocumentFileAttributes FDocumentLoadFromFileAttributes{};
    TDocumentSaveToStringAttributes FDocumentSaveToStringAttributes{};
    TDocumentStreamFromNamedPipeAttributes FDocumentStreamFromNamedPipeAttributes{};
    TDocumentStreamFromPipeAttributes FDocumentStreamFromPipeAttributes{};
    TDocumentSetPropertyAttributes FDocumentSetPropertyAttributes{};
    TNodeTextAttributes FNodeSetTextAttributes{};
    TNodeTextAttributes FNodeGetTextAttributes{};
    TDocumentImportNodeAttributes FDocumentImportNodeAttributes{};
    TNodeSelectSingleNodeAttributes FNodeSelectSingleNodeAttributes{};
    TNodeAppendChildAttributes FNodeAppendChildAttributes{};
    TXSLProcessorCreateAttributes FXSLProcessorCreateAttributes{};
    TXSLProcessorTransformAttributes FXSLProcessorTransformAttributes{};
    ProcessItems::IProcessingStateControl* FProcessingStateControl;
};

// "Node.IterateChilds" with its handlers: any number of OnElement (each
// with Attribute declarations and a Block of commands), then at most one
// each of OnOtherElement, OnText, OnCDATA, OnEntityReference, OnEntity,
// OnProcessingInstruction, OnComment, OnDocumentType and OnNotation. The
// item being read is added at the end tag; until then it lives in FData,
// which a backup scope saves around a nested iteration.
class TNodeIterateChildsProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TNodeIterateChildsProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;
    // Nothing to forget here: after an aborted load the backup scopes, freed
    // innermost first, put the saved records back, and the last one puts back
    // what FData held before the load. The current item goes only then, after
    // the scopes that still point into its handler lists.

private:
    struct TNodeIterateChildsAttributes {
        Xml::PXmlAttribute Node, Condition;
    };
    struct TOnElementAttributes {
        Xml::PXmlAttribute BaseName, NamespaceURI, Node, StrictAttributes;
    };
    struct TAttributeAttributes {
        Xml::PXmlAttribute BaseName, NamespaceURI, Node, Required;
    };
    struct TStackSafeData {
        IPtr<ProcessItems::TNodeIterateChildsProcessItem> RecProcessItem;
        PScriptStackInfoHolder RecScriptStackInfo;
        IPtr<IValueProvider> RecCondition;
    };

    void NodeIterateChildsStart(Xml::TElementContext& Context);
    void NodeIterateChildsEnd(Xml::TElementContext& Context);
    void OnElementStart(Xml::TElementContext& Context);
    void AttributeStart(Xml::TElementContext& Context);
    // The other handlers; the context's data is the handler's row.
    void HandlerStart(Xml::TElementContext& Context);
    void HandlerEnd(Xml::TElementContext& Context);

    TNodeIterateChildsAttributes FNodeIterateChildsAttributes{};
    TOnElementAttributes FOnElementAttributes{};
    TAttributeAttributes FAttributeAttributes{};
    std::array<Xml::PXmlAttribute, ProcessItems::NodeHandlerCount> FHandlerNodeAttributes{};
    TStackSafeData FData;
};

}  // namespace Quorl::Loaders
