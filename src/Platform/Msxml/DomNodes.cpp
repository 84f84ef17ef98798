// The node objects: the members every node has, the node subtypes, the
// node lists and the attribute map.
#include <libxml/tree.h>

#include <functional>

#include "Platform/Msxml/DomTree.h"

namespace Platform::Msxml {

namespace {

bool HasChildList(xmlNodePtr Node)
{
    return Node->type == XML_ELEMENT_NODE || Node->type == XML_DOCUMENT_NODE || Node->type == XML_DOCUMENT_FRAG_NODE;
}

xmlNodePtr FirstChildOf(xmlNodePtr Node)
{
    return HasChildList(Node) ? Node->children : nullptr;
}

std::string QualifiedName(xmlNodePtr Node)
{
    std::string name;
    if (Node->ns && Node->ns->prefix) name = std::string(reinterpret_cast<const char*>(Node->ns->prefix)) + ":";
    if (Node->name) name += reinterpret_cast<const char*>(Node->name);
    return name;
}

OleVariant TextVariant(xmlNodePtr Node)
{
    return OleVariant(FromXml(BAD_CAST NodeText(Node).c_str()));
}

// A node given as a variant: empty, null and nil mean none.
TDOMNode* OptionalNode(const OleVariant& Value)
{
    const OleVariant& v = Value.Deref();
    if (v.IsEmpty() || v.IsNull()) return nullptr;
    if (v.VarType() != Com::VT_UNKNOWN && v.VarType() != Com::VT_DISPATCH)
        DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
    IPtr<Rtl::IInterface> intf = v.AsInterface();
    if (!intf) return nullptr;
    IPtr<IXMLDOMNode> node = intf.Query<IXMLDOMNode>();
    return &NodeOf(node.get());
}

// ---- subtypes ----------------------------------------------------------------------------------

class TDOMElement : public TDOMNode, public IXMLDOMElement {
    RTL_CLASS(TDOMElement, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMElement)
public:
    using TDOMNode::TDOMNode;

    UnicodeString Get_tagName() override
    {
        TTreeLock lock(*this);
        return FromXml(BAD_CAST QualifiedName(FNode).c_str());
    }
    OleVariant getAttribute(const UnicodeString& name) override
    {
        TTreeLock lock(*this);
        if (xmlNodePtr attr = FindAttribute(lock.Data(), name)) return TextVariant(attr);
        return OleVariant::Null();
    }
    void setAttribute(const UnicodeString& name, const OleVariant& value) override
    {
        TTreeLock lock(*this);
        const std::string n = ToXml(name), v = ToXml(Com::VarToStr(value));
        if (n == "xmlns" || n.starts_with("xmlns:")) {
            xmlAttrPtr decl = xmlNewDocProp(lock.Data()->Doc, BAD_CAST n.c_str(), nullptr);
            SetAttrValue(decl, v);
            DeclareFromAttr(lock.Data(), FNode, reinterpret_cast<xmlNodePtr>(decl));
            xmlFreeProp(decl);
            return;
        }
        if (!xmlSetProp(FNode, BAD_CAST n.c_str(), BAD_CAST v.c_str()))
            DomError(Rtl::E_FAIL, u"The attribute could not be set.");
    }
    void removeAttribute(const UnicodeString& name) override
    {
        TTreeLock lock(*this);
        xmlNodePtr attr = FindAttribute(lock.Data(), name, false);
        if (!attr) return;
        CutNode(lock.Data(), attr);
        CollectOrphan(lock.Data(), attr);
    }
    IPtr<IXMLDOMAttribute> getAttributeNode(const UnicodeString& name) override
    {
        TTreeLock lock(*this);
        return WrapAs<IXMLDOMAttribute>(FindAttribute(lock.Data(), name), lock.Data());
    }
    IPtr<IXMLDOMNodeList> getElementsByTagName(const UnicodeString& tagName) override;

private:
    // The attribute of that qualified name; declarations answer a snapshot.
    xmlNodePtr FindAttribute(const PDocData& Data, const UnicodeString& Name, bool Declarations = true)
    {
        const std::string name = ToXml(Name);
        for (xmlAttrPtr p = FNode->properties; p; p = p->next)
            if (QualifiedName(reinterpret_cast<xmlNodePtr>(p)) == name) return reinterpret_cast<xmlNodePtr>(p);
        if (Declarations && (name == "xmlns" || name.starts_with("xmlns:"))) {
            const std::string prefix = name == "xmlns" ? "" : name.substr(6);
            for (xmlNsPtr d = FNode->nsDef; d; d = d->next)
                if (prefix == (d->prefix ? reinterpret_cast<const char*>(d->prefix) : "")) return DeclarationAttr(Data, d);
        }
        return nullptr;
    }
};

class TDOMAttribute : public TDOMNode, public IXMLDOMAttribute {
    RTL_CLASS(TDOMAttribute, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMAttribute)
public:
    using TDOMNode::TDOMNode;
    UnicodeString Get_name() override { return Get_nodeName(); }
    OleVariant Get_value() override { return Get_nodeValue(); }
    void Set_value(const OleVariant& value) override { Set_nodeValue(value); }
};

class TDOMCharacterData : public TDOMNode, public virtual IXMLDOMCharacterData {
    RTL_CLASS(TDOMCharacterData, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMCharacterData)
public:
    using TDOMNode::TDOMNode;
    UnicodeString Get_data() override { return Get_text(); }
    void Set_data(const UnicodeString& data) override { Set_text(data); }
    int32_t Get_length() override { return static_cast<int32_t>(Get_text().size()); }
    UnicodeString substringData(int32_t offset, int32_t count) override
    {
        const UnicodeString data = Get_text();
        if (offset < 0 || count < 0 || static_cast<size_t>(offset) > data.size())
            DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
        return data.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
    }
    void appendData(const UnicodeString& data) override
    {
        TTreeLock lock(*this);
        xmlNodeAddContent(FNode, BAD_CAST ToXml(data).c_str());
    }
};

class TDOMText : public TDOMCharacterData, public IXMLDOMText {
    RTL_CLASS(TDOMText, TDOMCharacterData)
    RTL_INTERFACES(TDOMCharacterData, IXMLDOMText)
public:
    using TDOMCharacterData::TDOMCharacterData;
};

class TDOMComment : public TDOMCharacterData, public IXMLDOMComment {
    RTL_CLASS(TDOMComment, TDOMCharacterData)
    RTL_INTERFACES(TDOMCharacterData, IXMLDOMComment)
public:
    using TDOMCharacterData::TDOMCharacterData;
};

class TDOMCDATASection : public TDOMCharacterData, public IXMLDOMCDATASection {
    RTL_CLASS(TDOMCDATASection, TDOMCharacterData)
    RTL_INTERFACES(TDOMCharacterData, IXMLDOMCDATASection, IXMLDOMText)
public:
    using TDOMCharacterData::TDOMCharacterData;
};

class TDOMProcessingInstruction : public TDOMNode, public IXMLDOMProcessingInstruction {
    RTL_CLASS(TDOMProcessingInstruction, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMProcessingInstruction)
public:
    using TDOMNode::TDOMNode;
    UnicodeString Get_target() override { return Get_nodeName(); }
    UnicodeString Get_data() override { return Get_text(); }
    void Set_data(const UnicodeString& data) override { Set_text(data); }
};

class TDOMEntityReference : public TDOMNode, public IXMLDOMEntityReference {
    RTL_CLASS(TDOMEntityReference, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMEntityReference)
public:
    using TDOMNode::TDOMNode;
};

class TDOMDocumentType : public TDOMNode, public IXMLDOMDocumentType {
    RTL_CLASS(TDOMDocumentType, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMDocumentType)
public:
    using TDOMNode::TDOMNode;
    UnicodeString Get_name() override { return Get_nodeName(); }
};

class TDOMDocumentFragment : public TDOMNode, public IXMLDOMDocumentFragment {
    RTL_CLASS(TDOMDocumentFragment, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMDocumentFragment)
public:
    using TDOMNode::TDOMNode;
};

class TDOMEntity : public TDOMNode, public IXMLDOMEntity {
    RTL_CLASS(TDOMEntity, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMEntity)
public:
    using TDOMNode::TDOMNode;
};

// ---- lists and maps ---------------------------------------------------------------------------

// The children of a node as they are at each call.
class TChildNodeList : public Rtl::TInterfacedObject, public IXMLDOMNodeList {
    RTL_CLASS(TChildNodeList, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXMLDOMNodeList, Com::IDispatch)
public:
    explicit TChildNodeList(IPtr<IXMLDOMNode> Parent) : FParent(std::move(Parent)), FNode(NodeOf(FParent.get())) {}
    IPtr<IXMLDOMNode> Get_item(int32_t index) override
    {
        TTreeLock lock(FNode);
        xmlNodePtr c = FirstChildOf(FNode.Node());
        for (int32_t i = 0; c && i < index; ++i) c = c->next;
        return index < 0 ? nullptr : WrapNode(c, lock.Data());
    }
    int32_t Get_length() override
    {
        TTreeLock lock(FNode);
        int32_t n = 0;
        for (xmlNodePtr c = FirstChildOf(FNode.Node()); c; c = c->next) ++n;
        return n;
    }
    IPtr<IXMLDOMNode> nextNode() override { return Get_item(FPosition++); }
    void reset() override { FPosition = 0; }

private:
    IPtr<IXMLDOMNode> FParent;
    TDOMNode& FNode;
    int32_t FPosition = 0;
};

class TFixedNodeList : public Rtl::TInterfacedObject, public IXMLDOMNodeList {
    RTL_CLASS(TFixedNodeList, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXMLDOMNodeList, Com::IDispatch)
public:
    explicit TFixedNodeList(std::vector<IPtr<IXMLDOMNode>> Nodes) : FNodes(std::move(Nodes)) {}
    IPtr<IXMLDOMNode> Get_item(int32_t index) override
    {
        return index >= 0 && static_cast<size_t>(index) < FNodes.size() ? FNodes[static_cast<size_t>(index)] : nullptr;
    }
    int32_t Get_length() override { return static_cast<int32_t>(FNodes.size()); }
    IPtr<IXMLDOMNode> nextNode() override { return Get_item(FPosition++); }
    void reset() override { FPosition = 0; }

private:
    std::vector<IPtr<IXMLDOMNode>> FNodes;
    int32_t FPosition = 0;
};

// The attributes of an element: its namespace declarations first, then its
// attributes in the order they were set.
class TAttributeMap : public Rtl::TInterfacedObject, public IXMLDOMNamedNodeMap {
    RTL_CLASS(TAttributeMap, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXMLDOMNamedNodeMap, Com::IDispatch)
public:
    explicit TAttributeMap(IPtr<IXMLDOMNode> Element) : FElement(std::move(Element)), FNode(NodeOf(FElement.get())) {}

    IPtr<IXMLDOMNode> getNamedItem(const UnicodeString& name) override
    {
        return Find([&](xmlNodePtr a) { return QualifiedName(a) == ToXml(name); });
    }
    IPtr<IXMLDOMNode> setNamedItem(IXMLDOMNode* newItem) override
    {
        TDOMNode& attr = NodeOf(newItem);
        TTreeLock lock(FNode, attr);
        SetAttributeNode(lock.Data(), FNode.Node(), attr.Node(), lock.OtherData());
        return IPtr<IXMLDOMNode>(newItem);
    }
    IPtr<IXMLDOMNode> removeNamedItem(const UnicodeString& name) override
    {
        return Remove([&](xmlNodePtr a) { return QualifiedName(a) == ToXml(name); });
    }
    IPtr<IXMLDOMNode> Get_item(int32_t index) override
    {
        int32_t i = 0;
        return Find([&](xmlNodePtr) { return i++ == index; });
    }
    int32_t Get_length() override
    {
        int32_t n = 0;
        Find([&](xmlNodePtr) { return ++n, false; });
        return n;
    }
    IPtr<IXMLDOMNode> getQualifiedItem(const UnicodeString& baseName, const UnicodeString& namespaceURI) override
    {
        return Find(Qualified(baseName, namespaceURI));
    }
    IPtr<IXMLDOMNode> removeQualifiedItem(const UnicodeString& baseName, const UnicodeString& namespaceURI) override
    {
        return Remove(Qualified(baseName, namespaceURI));
    }
    IPtr<IXMLDOMNode> nextNode() override { return Get_item(FPosition++); }
    void reset() override { FPosition = 0; }

private:
    static std::function<bool(xmlNodePtr)> Qualified(const UnicodeString& BaseName, const UnicodeString& NamespaceURI)
    {
        return [base = ToXml(BaseName), uri = ToXml(NamespaceURI)](xmlNodePtr a) {
            const char* href = a->ns ? reinterpret_cast<const char*>(a->ns->href) : "";
            return base == reinterpret_cast<const char*>(a->name) && uri == href;
        };
    }

    // The first item Match accepts; declarations are snapshots made for the visit.
    template <class F>
    IPtr<IXMLDOMNode> Find(F&& Match)
    {
        TTreeLock lock(FNode);
        const PDocData& data = lock.Data();
        xmlNodePtr element = FNode.Node();
        for (xmlNsPtr d = element->nsDef; d; d = d->next) {
            xmlNodePtr decl = DeclarationAttr(data, d);
            if (Match(decl)) return WrapNode(decl, data);
            CollectOrphan(data, decl);
        }
        for (xmlAttrPtr p = element->properties; p; p = p->next)
            if (Match(reinterpret_cast<xmlNodePtr>(p))) return WrapNode(reinterpret_cast<xmlNodePtr>(p), data);
        return nullptr;
    }
    template <class F>
    IPtr<IXMLDOMNode> Remove(F&& Match)
    {
        TTreeLock lock(FNode);
        for (xmlAttrPtr p = FNode.Node()->properties; p; p = p->next) {
            xmlNodePtr attr = reinterpret_cast<xmlNodePtr>(p);
            if (!Match(attr)) continue;
            IPtr<IXMLDOMNode> node = WrapNode(attr, lock.Data());
            CutNode(lock.Data(), attr);
            return node;
        }
        return nullptr;
    }

    IPtr<IXMLDOMNode> FElement;
    TDOMNode& FNode;
    int32_t FPosition = 0;
};

IPtr<IXMLDOMNodeList> TDOMElement::getElementsByTagName(const UnicodeString& tagName)
{
    std::vector<IPtr<IXMLDOMNode>> found;
    TTreeLock lock(*this);
    const std::string name = ToXml(tagName);
    for (xmlNodePtr n = FNode->children; n && n != FNode;) {
        if (n->type == XML_ELEMENT_NODE && (name == "*" || QualifiedName(n) == name)) found.push_back(WrapNode(n, lock.Data()));
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n != FNode && !n->next) n = n->parent;
        if (n != FNode) n = n->next;
    }
    return NewFixedList(std::move(found));
}

}  // namespace

IPtr<IXMLDOMNodeList> NewChildList(IPtr<IXMLDOMNode> Parent)
{
    return IPtr<IXMLDOMNodeList>(new TChildNodeList(std::move(Parent)));
}

IPtr<IXMLDOMNodeList> NewFixedList(std::vector<IPtr<IXMLDOMNode>> Nodes)
{
    return IPtr<IXMLDOMNodeList>(new TFixedNodeList(std::move(Nodes)));
}

IPtr<IXMLDOMNamedNodeMap> NewAttributeMap(IPtr<IXMLDOMNode> Element)
{
    return IPtr<IXMLDOMNamedNodeMap>(new TAttributeMap(std::move(Element)));
}

// ---- identity ----------------------------------------------------------------------------------

TDOMNode::TDOMNode(xmlNodePtr ANode, PDocData AData) : FNode(ANode), FData(std::move(AData)) {}

TDOMNode::~TDOMNode()
{
    const PDocData data = FData.load();
    std::lock_guard guard(data->Lock);
    if (FNode && FNode->_private == static_cast<TDOMNode*>(this)) FNode->_private = nullptr;
    if (FNode) CollectOrphan(data, FNode);
}

int32_t TDOMNode::_Release() noexcept
{
    const int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
}

bool TDOMNode::TryAddRef() noexcept
{
    int32_t n = FRefCount.load(std::memory_order_relaxed);
    while (n > 0)
        if (FRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    return false;
}

IPtr<IXMLDOMNode> WrapNode(xmlNodePtr Node, const PDocData& Data)
{
    if (!Node) return nullptr;
    if (auto* existing = static_cast<TDOMNode*>(Node->_private); existing && existing->TryAddRef())
        return IPtr<IXMLDOMNode>::Adopt(static_cast<IXMLDOMNode*>(existing));
    TDOMNode* made = nullptr;
    switch (Node->type) {
    case XML_DOCUMENT_NODE: return DocumentOf(Data);
    case XML_ELEMENT_NODE: made = new TDOMElement(Node, Data); break;
    case XML_ATTRIBUTE_NODE: made = new TDOMAttribute(Node, Data); break;
    case XML_TEXT_NODE: made = new TDOMText(Node, Data); break;
    case XML_CDATA_SECTION_NODE: made = new TDOMCDATASection(Node, Data); break;
    case XML_COMMENT_NODE: made = new TDOMComment(Node, Data); break;
    case XML_PI_NODE: made = new TDOMProcessingInstruction(Node, Data); break;
    case XML_ENTITY_REF_NODE: made = new TDOMEntityReference(Node, Data); break;
    case XML_DTD_NODE: made = new TDOMDocumentType(Node, Data); break;
    case XML_DOCUMENT_FRAG_NODE: made = new TDOMDocumentFragment(Node, Data); break;
    case XML_ENTITY_DECL: made = new TDOMEntity(Node, Data); break;
    default: return nullptr;
    }
    Node->_private = made;
    return IPtr<IXMLDOMNode>(static_cast<IXMLDOMNode*>(made));
}

TDOMNode& NodeOf(IXMLDOMNode* Node)
{
    auto* node = Node ? dynamic_cast<TDOMNode*>(Rtl::InterfaceToObject(Node)) : nullptr;
    if (!node) DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
    return *node;
}

// ---- node members ----------------------------------------------------------------------------

UnicodeString TDOMNode::Get_nodeName()
{
    TTreeLock lock(*this);
    switch (FNode->type) {
    case XML_TEXT_NODE: return u"#text";
    case XML_CDATA_SECTION_NODE: return u"#cdata-section";
    case XML_COMMENT_NODE: return u"#comment";
    case XML_DOCUMENT_NODE: return u"#document";
    case XML_DOCUMENT_FRAG_NODE: return u"#document-fragment";
    default: return FromXml(BAD_CAST QualifiedName(FNode).c_str());
    }
}

OleVariant TDOMNode::Get_nodeValue()
{
    TTreeLock lock(*this);
    switch (FNode->type) {
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE: case XML_ATTRIBUTE_NODE:
        return TextVariant(FNode);
    default:
        return OleVariant::Null();
    }
}

void TDOMNode::Set_nodeValue(const OleVariant& value)
{
    switch (Get_nodeType()) {
    case NODE_TEXT: case NODE_CDATA_SECTION: case NODE_COMMENT: case NODE_PROCESSING_INSTRUCTION: case NODE_ATTRIBUTE:
        Set_text(Com::VarToStr(value));
        return;
    default:
        DomError(Rtl::E_FAIL, u"This operation cannot be performed with a node of type " + Get_nodeTypeString() + u".");
    }
}

DOMNodeType TDOMNode::Get_nodeType()
{
    TTreeLock lock(*this);
    switch (FNode->type) {
    case XML_ELEMENT_NODE: return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE: return NODE_ATTRIBUTE;
    case XML_TEXT_NODE: return NODE_TEXT;
    case XML_CDATA_SECTION_NODE: return NODE_CDATA_SECTION;
    case XML_ENTITY_REF_NODE: return NODE_ENTITY_REFERENCE;
    case XML_ENTITY_DECL: return NODE_ENTITY;
    case XML_PI_NODE: return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE: return NODE_COMMENT;
    case XML_DOCUMENT_NODE: return NODE_DOCUMENT;
    case XML_DTD_NODE: return NODE_DOCUMENT_TYPE;
    case XML_DOCUMENT_FRAG_NODE: return NODE_DOCUMENT_FRAGMENT;
    case XML_NOTATION_NODE: return NODE_NOTATION;
    default: return NODE_INVALID;
    }
}

IPtr<IXMLDOMNode> TDOMNode::Get_parentNode()
{
    TTreeLock lock(*this);
    return FNode->type == XML_ATTRIBUTE_NODE ? nullptr : WrapNode(FNode->parent, lock.Data());
}

IPtr<IXMLDOMNodeList> TDOMNode::Get_childNodes()
{
    return NewChildList(IPtr<IXMLDOMNode>(this));
}

IPtr<IXMLDOMNode> TDOMNode::Get_firstChild()
{
    TTreeLock lock(*this);
    return WrapNode(FirstChildOf(FNode), lock.Data());
}

IPtr<IXMLDOMNode> TDOMNode::Get_lastChild()
{
    TTreeLock lock(*this);
    return WrapNode(HasChildList(FNode) ? FNode->last : nullptr, lock.Data());
}

IPtr<IXMLDOMNode> TDOMNode::Get_previousSibling()
{
    TTreeLock lock(*this);
    return FNode->type == XML_ATTRIBUTE_NODE || !FNode->parent ? nullptr : WrapNode(FNode->prev, lock.Data());
}

IPtr<IXMLDOMNode> TDOMNode::Get_nextSibling()
{
    TTreeLock lock(*this);
    return FNode->type == XML_ATTRIBUTE_NODE || !FNode->parent ? nullptr : WrapNode(FNode->next, lock.Data());
}

IPtr<IXMLDOMNamedNodeMap> TDOMNode::Get_attributes()
{
    return Get_nodeType() == NODE_ELEMENT ? NewAttributeMap(IPtr<IXMLDOMNode>(this)) : nullptr;
}

IPtr<IXMLDOMNode> TDOMNode::insertBefore(IXMLDOMNode* newChild, const OleVariant& refChild)
{
    TDOMNode& child = NodeOf(newChild);
    TDOMNode* before = OptionalNode(refChild);
    TTreeLock lock(*this, child);
    if (before && before->FData.load() != lock.Data())
        DomError(Rtl::E_INVALIDARG, u"Insert position node must be a Child of the node to insert under.");
    LinkNode(lock.Data(), FNode, child.FNode, before ? before->FNode : nullptr, lock.OtherData());
    return IPtr<IXMLDOMNode>(newChild);
}

IPtr<IXMLDOMNode> TDOMNode::replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild)
{
    TDOMNode& child = NodeOf(newChild);
    TDOMNode& old = NodeOf(oldChild);
    TTreeLock lock(*this, child);
    if (old.FData.load() != lock.Data() || old.FNode->parent != FNode || old.FNode->type == XML_ATTRIBUTE_NODE)
        DomError(Rtl::E_INVALIDARG, u"The parameter node is not a child of this node.");
    if (&child != &old) {
        LinkNode(lock.Data(), FNode, child.FNode, old.FNode, lock.OtherData());
        CutNode(lock.Data(), old.FNode);
    }
    return IPtr<IXMLDOMNode>(oldChild);
}

IPtr<IXMLDOMNode> TDOMNode::removeChild(IXMLDOMNode* childNode)
{
    TDOMNode& child = NodeOf(childNode);
    TTreeLock lock(*this);
    if (child.FData.load() != lock.Data() || child.FNode->parent != FNode || child.FNode->type == XML_ATTRIBUTE_NODE)
        DomError(Rtl::E_INVALIDARG, u"The parameter node is not a child of this node.");
    CutNode(lock.Data(), child.FNode);
    return IPtr<IXMLDOMNode>(childNode);
}

IPtr<IXMLDOMNode> TDOMNode::appendChild(IXMLDOMNode* newChild)
{
    TDOMNode& child = NodeOf(newChild);
    TTreeLock lock(*this, child);
    LinkNode(lock.Data(), FNode, child.FNode, nullptr, lock.OtherData());
    return IPtr<IXMLDOMNode>(newChild);
}

bool TDOMNode::hasChildNodes()
{
    TTreeLock lock(*this);
    return FirstChildOf(FNode) != nullptr;
}

IPtr<IXMLDOMDocument> TDOMNode::Get_ownerDocument()
{
    TTreeLock lock(*this);
    return FNode->type == XML_DOCUMENT_NODE ? nullptr : DocumentOf(lock.Data());
}

IPtr<IXMLDOMNode> TDOMNode::cloneNode(bool deep)
{
    TTreeLock lock(*this);
    const PDocData& data = lock.Data();
    xmlNodePtr copy = xmlDocCopyNode(FNode, data->Doc, deep ? 1 : 2);
    AddOrphan(data, copy);
    if (FNode->type == XML_ATTRIBUTE_NODE && FNode->ns) copy->ns = LooseNamespace(data, FNode->ns->href, FNode->ns->prefix);
    return WrapNode(copy, data);
}

UnicodeString TDOMNode::Get_nodeTypeString()
{
    TTreeLock lock(*this);
    return NodeTypeString(FNode);
}

UnicodeString TDOMNode::Get_text()
{
    TTreeLock lock(*this);
    return FromXml(BAD_CAST NodeText(FNode).c_str());
}

void TDOMNode::Set_text(const UnicodeString& text)
{
    TTreeLock lock(*this);
    const PDocData& data = lock.Data();
    const std::string value = ToXml(text);
    switch (FNode->type) {
    case XML_ATTRIBUTE_NODE:
        SetAttrValue(reinterpret_cast<xmlAttrPtr>(FNode), value);
        return;
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
        xmlNodeSetContent(FNode, BAD_CAST value.c_str());
        return;
    case XML_ELEMENT_NODE: case XML_DOCUMENT_FRAG_NODE:
        while (xmlNodePtr child = FNode->children) {
            CutNode(data, child);
            CollectOrphan(data, child);
        }
        if (!value.empty())
            LinkNode(data, FNode, AddOrphan(data, xmlNewDocText(data->Doc, BAD_CAST value.c_str())), nullptr, data);
        return;
    default:
        DomError(Rtl::E_FAIL, u"This operation cannot be performed with a node of type " + NodeTypeString(FNode) + u".");
    }
}

UnicodeString TDOMNode::Get_xml()
{
    TTreeLock lock(*this);
    return FromXml(BAD_CAST NodeXml(FNode).c_str());
}

IPtr<IXMLDOMNodeList> TDOMNode::selectNodes(const UnicodeString& queryString)
{
    TTreeLock lock(*this);
    std::vector<IPtr<IXMLDOMNode>> found;
    for (xmlNodePtr n : SelectNodes(FNode, queryString, lock.Data()->SelectionNamespaces))
        if (IPtr<IXMLDOMNode> node = WrapNode(n, lock.Data())) found.push_back(std::move(node));
    return NewFixedList(std::move(found));
}

IPtr<IXMLDOMNode> TDOMNode::selectSingleNode(const UnicodeString& queryString)
{
    TTreeLock lock(*this);
    for (xmlNodePtr n : SelectNodes(FNode, queryString, lock.Data()->SelectionNamespaces))
        if (IPtr<IXMLDOMNode> node = WrapNode(n, lock.Data())) return node;
    return nullptr;
}

UnicodeString TDOMNode::Get_namespaceURI()
{
    TTreeLock lock(*this);
    const bool named = FNode->type == XML_ELEMENT_NODE || FNode->type == XML_ATTRIBUTE_NODE;
    return named && FNode->ns ? FromXml(FNode->ns->href) : UnicodeString();
}

UnicodeString TDOMNode::Get_prefix()
{
    TTreeLock lock(*this);
    const bool named = FNode->type == XML_ELEMENT_NODE || FNode->type == XML_ATTRIBUTE_NODE;
    return named && FNode->ns ? FromXml(FNode->ns->prefix) : UnicodeString();
}

UnicodeString TDOMNode::Get_baseName()
{
    TTreeLock lock(*this);
    switch (FNode->type) {
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE: case XML_PI_NODE: case XML_ENTITY_REF_NODE: case XML_ENTITY_DECL:
    case XML_DTD_NODE:
        return FromXml(FNode->name);
    default:
        return {};
    }
}

}  // namespace Platform::Msxml
