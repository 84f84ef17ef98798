// The node objects: the members every node has, the node subtypes, the
// node lists and the attribute map.
#include <libxml/tree.h>

#include <libxml/entities.h>
#include <libxml/valid.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "Platform/Msxml/DomTree.h"

namespace Platform::Msxml {

namespace {

// The "dt:dt" type an element carries, to be freed; nil for none.
xmlChar* DataType(xmlNodePtr Node)
{
    // The attribute is looked up by namespace URI and local name, so a document may bind the URI
    // to a prefix other than dt. Only elements carry attributes, so other node types are answered
    // nil without a search.
    return Node->type == XML_ELEMENT_NODE ? xmlGetNsProp(Node, BAD_CAST "dt", BAD_CAST "urn:schemas-microsoft-com:datatypes")
                                          : nullptr;
}

// The node's text as a string variant. The UTF-8 buffer is a temporary that lives to the end of
// the full expression, long enough for the conversion to read it.
OleVariant TextVariant(xmlNodePtr Node)
{
    return OleVariant(FromXml(BAD_CAST NodeText(Node).c_str()));
}

// A node given as a variant: empty, null and nil mean none.
TDOMNode* OptionalNode(const OleVariant& Value)
{
    const OleVariant& v = Value.Deref();
    if (v.IsEmpty() || v.IsNull()) return nullptr;
    // Only an interface can name a node; a string or a number is refused rather than taken as
    // none.
    if (v.VarType() != Com::VT_UNKNOWN && v.VarType() != Com::VT_DISPATCH)
        DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
    IPtr<Rtl::IInterface> intf = v.AsInterface();
    // An interface variant may still hold a nil pointer, which the emptiness test above does not
    // catch.
    if (!intf) return nullptr;
    IPtr<IXMLDOMNode> node = intf.Query<IXMLDOMNode>();
    // The pointer returned is not counted: both local references end here, so the caller's variant
    // must keep the object alive while the pointer is in use.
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
    // A missing attribute answers Null and one with empty text an empty string, so callers can
    // tell the two apart. Namespace declarations are found as well, so "xmlns:a" answers the
    // declared URI.
    OleVariant getAttribute(const UnicodeString& name) override
    {
        TTreeLock lock(*this);
        if (xmlNodePtr attr = FindAttribute(lock.Data(), name)) return TextVariant(attr);
        return OleVariant::Null();
    }
    // Sets by qualified name, in one of three ways: "xmlns:a" declares a namespace, "a:x" sets x
    // in the namespace bound to a, and "x" sets an attribute in no namespace. Name and value go
    // through their checks before the element is touched.
    void setAttribute(const UnicodeString& name, const OleVariant& value) override
    {
        CheckName(name);
        TTreeLock lock(*this);
        const UnicodeString text = Com::VarToStr(value);
        const std::string n = ToXml(name);
        CheckAttributeValue(FNode, n, text);
        const std::string v = ToXml(text);
        // libxml2 keeps declarations in nsDef, apart from the attributes, so they take their own
        // path. The colon is part of the test: a name such as "xmlnsx" is an ordinary attribute.
        if (n == "xmlns" || n.starts_with("xmlns:")) {
            // Gone however the declaration ends, refused included.
            const std::unique_ptr<xmlAttr, void (*)(xmlAttrPtr)> decl(
                xmlNewDocProp(lock.Data()->Doc, BAD_CAST n.c_str(), nullptr), xmlFreeProp);
            // The attribute is created without a value and filled here because xmlNewDocProp would
            // parse the value for entity references, giving "&" a meaning it does not have in
            // plain text.
            SetAttrValue(decl.get(), v);
            DeclareFromAttr(lock.Data(), FNode, reinterpret_cast<xmlNodePtr>(decl.get()));
            return;
        }
        // With a namespace the local part is stored, so "a:x" gives x; without one the whole name
        // is kept as it stands. xmlSetNsProp matches an existing attribute by local name and
        // namespace URI and overwrites its value in place. Setting "b:x" thus changes "a:x" when
        // both prefixes are bound to the same URI.
        const size_t colon = n.find(':');
        xmlNsPtr ns = colon == std::string::npos ? nullptr : PrefixBinding(FNode, n.substr(0, colon), name);
        if (!xmlSetNsProp(FNode, ns, BAD_CAST(ns ? n.substr(colon + 1) : n).c_str(), BAD_CAST v.c_str()))
            DomError(Rtl::E_FAIL, u"The attribute could not be set.");
    }
    // A name that is not there is no error. The lookup is told to leave declarations out, because
    // a snapshot of one would be no use here: the declaration itself is removed by its prefix.
    void removeAttribute(const UnicodeString& name) override
    {
        TTreeLock lock(*this);
        xmlNodePtr attr = FindAttribute(lock.Data(), name, false);
        if (!attr) {
            const std::string n = ToXml(name);
            // "xmlns:" is six characters long, so "xmlns:a" leaves the prefix "a"; a bare "xmlns"
            // stands for the empty prefix.
            if (n == "xmlns" || n.starts_with("xmlns:")) RemoveDeclaration(lock.Data(), FNode, n == "xmlns" ? "" : n.substr(6));
            return;
        }
        CutNode(lock.Data(), attr);
        CollectOrphan(lock.Data(), attr);
    }
    IPtr<IXMLDOMAttribute> getAttributeNode(const UnicodeString& name) override
    {
        TTreeLock lock(*this);
        return WrapAs<IXMLDOMAttribute>(FindAttribute(lock.Data(), name), lock.Data());
    }
    // Puts the attribute on this element and answers the one it displaced, or nil. Both trees are
    // locked because the attribute may come from another document.
    IPtr<IXMLDOMAttribute> setAttributeNode(IXMLDOMAttribute* DOMAttribute) override
    {
        TDOMNode& attr = NodeOf(DOMAttribute);
        TTreeLock lock(*this, attr);
        xmlNodePtr node = attr.Node();
        if (node->type != XML_ATTRIBUTE_NODE) DomError(Rtl::E_INVALIDARG, u"The node is not an attribute.");
        // The prefix is bound before the search below, which compares node->ns; an attribute not
        // yet bound would be matched as one without a namespace.
        BindAttributePrefix(lock.Data(), FNode, node);
        // The attribute it replaces keeps its object, so it outlives the change.
        IPtr<IXMLDOMNode> replaced;
        // Two attributes are the same when their local names are equal and both have no namespace
        // or the same URI, whatever their prefixes. The node itself is skipped, so setting an
        // attribute already on the element reports nothing as replaced. Declarations are not in
        // the properties list and need no search.
        if (!IsDeclarationAttr(node))
            for (xmlAttrPtr p = FNode->properties; p && !replaced; p = p->next)
                if (reinterpret_cast<xmlNodePtr>(p) != node && xmlStrEqual(p->name, node->name) &&
                    (p->ns ? node->ns && xmlStrEqual(p->ns->href, node->ns->href) : !node->ns))
                    replaced = WrapNode(reinterpret_cast<xmlNodePtr>(p), lock.Data());
        SetAttributeNode(lock.Data(), FNode, node, lock.OtherData());
        // The old attribute is answered only if the change really detached it; one that still has
        // a parent was not replaced.
        return replaced && !NodeOf(replaced.get()).Node()->parent ? replaced.Query<IXMLDOMAttribute>() : nullptr;
    }
    IPtr<IXMLDOMAttribute> removeAttributeNode(IXMLDOMAttribute* DOMAttribute) override
    {
        TDOMNode& attr = NodeOf(DOMAttribute);
        TTreeLock lock(*this);
        // An attribute's parent in libxml2 is its element, so this proves ownership. The tree is
        // compared first, under the lock.
        if (attr.Data() != lock.Data() || attr.Node()->type != XML_ATTRIBUTE_NODE || attr.Node()->parent != FNode)
            DomError(Rtl::E_INVALIDARG, u"The attribute is not an attribute of this element.");
        // No CollectOrphan follows, unlike in removeAttribute: the caller's object still holds the
        // node, and hands it to CollectOrphan when it is destroyed.
        CutNode(lock.Data(), attr.Node());
        return IPtr<IXMLDOMAttribute>(DOMAttribute);
    }
    // The list is live and leaves this element out, even when its own name matches.
    IPtr<IXMLDOMNodeList> getElementsByTagName(const UnicodeString& tagName) override
    {
        return NewElementList(IPtr<IXMLDOMNode>(this), tagName, false);
    }
    // Joins runs of adjacent text nodes and drops empty ones in the whole subtree. Elements still
    // to be visited wait in a vector instead of on the call stack, so deep nesting costs no
    // recursion. Their order does not matter, since each element's children are handled on their
    // own.
    void normalize() override
    {
        TTreeLock lock(*this);
        const PDocData& data = lock.Data();
        std::vector<xmlNodePtr> elements{FNode};
        while (!elements.empty()) {
            xmlNodePtr e = elements.back();
            elements.pop_back();
            for (xmlNodePtr c = e->children; c;) {
                xmlNodePtr next = c->next;
                // Only elements are entered. The child pointer of an entity reference leads to the
                // entity's declaration, which is not part of this subtree.
                if (c->type == XML_ELEMENT_NODE) elements.push_back(c);
                // CDATA sections have their own node type, so they are left as they are and also
                // end a run of text.
                if (c->type != XML_TEXT_NODE) {
                    c = next;
                } else if (!c->content || !*c->content) {
                    CutNode(data, c);
                    CollectOrphan(data, c);
                    c = next;
                } else if (next && next->type == XML_TEXT_NODE) {
                    // c stays where it is after a join, so the next round tests it against its new
                    // neighbour: "a", "b", "c" becomes "ab", "c" and then "abc". xmlNodeAddContent
                    // takes the text for a text node raw, so no escaping is needed.
                    if (next->content) xmlNodeAddContent(c, next->content);
                    CutNode(data, next);
                    CollectOrphan(data, next);
                } else {
                    c = next;
                }
            }
        }
    }

private:
    // The attribute of that qualified name; declarations answer a snapshot.
    xmlNodePtr FindAttribute(const PDocData& Data, const UnicodeString& Name, bool Declarations = true)
    {
        // Compares qualified names, so the prefix counts here: "b:x" does not find "a:x" even when
        // both have the same URI.
        const std::string name = ToXml(Name);
        for (xmlAttrPtr p = FNode->properties; p; p = p->next)
            if (QualifiedName(reinterpret_cast<xmlNodePtr>(p)) == name) return reinterpret_cast<xmlNodePtr>(p);
        if (Declarations && (name == "xmlns" || name.starts_with("xmlns:"))) {
            const std::string prefix = name == "xmlns" ? "" : name.substr(6);
            // Only declarations made on this element are seen, not those inherited from an
            // ancestor. Removed ones can still be linked in nsDef and are passed over. A nil
            // prefix is the default declaration and compares as the empty string.
            for (xmlNsPtr d = FNode->nsDef; d; d = d->next)
                if (!IsRemovedDeclaration(d) && prefix == (d->prefix ? reinterpret_cast<const char*>(d->prefix) : ""))
                    return DeclarationAttr(Data, d);
        }
        return nullptr;
    }
};

// An attribute's name and value are the common node members under other names, so locking and
// checks are done in TDOMNode.
class TDOMAttribute : public TDOMNode, public IXMLDOMAttribute {
    RTL_CLASS(TDOMAttribute, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMAttribute)
public:
    using TDOMNode::TDOMNode;
    UnicodeString Get_name() override { return Get_nodeName(); }
    OleVariant Get_value() override { return Get_nodeValue(); }
    void Set_value(const OleVariant& value) override { Set_nodeValue(value); }
};

// The members shared by text, CDATA sections and comments. Offsets and lengths count UTF-16 units,
// as UnicodeString does, so a character outside the basic plane counts as two. The edits by offset
// all end in replaceData.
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
        // Get_text takes the same lock again inside this one, so the tree's lock must be one that
        // a thread can take repeatedly. Holding it here keeps the text and the span in step.
        TTreeLock lock(*this);
        const UnicodeString data = Get_text();
        // With the text "abc", offset 1 and count 10 give the span 1 to 3 and so "bc".
        const auto [from, to] = Span(data, offset, count);
        return data.substr(from, to - from);
    }
    void appendData(const UnicodeString& data) override
    {
        TTreeLock lock(*this);
        // What a comment or an instruction may not hold can form across the join.
        if (FNode->type == XML_COMMENT_NODE || FNode->type == XML_PI_NODE)
            CheckContent(FNode, Get_text() + data);
        else
            CheckContent(FNode, data);
        // The text is appended in place, without rewriting what is there; markup characters in it
        // stay plain text.
        xmlNodeAddContent(FNode, BAD_CAST ToXml(data).c_str());
    }
    // Insertion is a replacement of nothing and deletion a replacement by nothing, so both get
    // their range checks and content checks from replaceData.
    void insertData(int32_t offset, const UnicodeString& data) override { replaceData(offset, 0, data); }
    void deleteData(int32_t offset, int32_t count) override { replaceData(offset, count, {}); }
    // Builds the whole new text and stores it through Set_text, which checks the result and not
    // just the inserted part. On "abcdef", offset 2 and count 3 with "X" give the span 2 to 5 and
    // the text "abXf".
    void replaceData(int32_t offset, int32_t count, const UnicodeString& data) override
    {
        TTreeLock lock(*this);
        UnicodeString text = Get_text();
        const auto [from, to] = Span(text, offset, count);
        text.replace(from, to - from, data);
        Set_text(text);
    }

protected:
    // The units offset .. offset + count of Data, the end cut at the end of
    // Data; E_INVALIDARG for a negative value, an offset past the end, or an
    // end that would split a surrogate pair.
    static std::pair<size_t, size_t> Span(const UnicodeString& Data, int32_t Offset, int32_t Count)
    {
        // An offset equal to the length is allowed: it names the empty span at the end, which is
        // where insertData appends.
        if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Data.size())
            DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
        const size_t from = static_cast<size_t>(Offset);
        // Both numbers are non-negative 32-bit integers here, so their sum stays below 2^32 and
        // cannot wrap, even where size_t has 32 bits.
        const size_t to = std::min(Data.size(), from + static_cast<size_t>(Count));
        if (SplitsPair(Data, from) || SplitsPair(Data, to)) DomError(Rtl::E_INVALIDARG, u"The parameter is incorrect.");
        return {from, to};
    }
    // True when At falls between a high and a low surrogate. For the units D83D DE00, position 1
    // splits the pair, while 0 and 2 do not; the start and the end of the text never can.
    static bool SplitsPair(const UnicodeString& Data, size_t At)
    {
        return At > 0 && At < Data.size() && Data[At - 1] >= 0xD800 && Data[At - 1] <= 0xDBFF && Data[At] >= 0xDC00 &&
               Data[At] <= 0xDFFF;
    }
};

// Text and CDATA sections: the rest after offset becomes a node of the same kind.
template <class Base>
class TDOMTextOf : public Base {
public:
    using Base::Base;
    // Keeps the text before offset in this node and answers a new node with the rest: "hello"
    // split at 2 leaves "he" here and puts "llo" in the new node. An offset at the end gives an
    // empty new node.
    IPtr<IXMLDOMText> splitText(int32_t offset) override
    {
        TTreeLock lock(*this);
        const PDocData& data = lock.Data();
        const UnicodeString text = this->Get_text();
        // A bad offset is refused here, before anything is created or changed.
        const size_t at = this->Span(text, offset, 0).first;
        const std::string rest = ToXml(text.substr(at));
        xmlNodePtr node = this->FNode;
        // The rest is copied out before the node is shortened, so an exception up to here leaves
        // the text whole. The length for a CDATA block is in UTF-8 bytes, which is why it comes
        // from the converted string.
        xmlNodePtr tail = AddOrphan(data, node->type == XML_CDATA_SECTION_NODE
                                              ? xmlNewCDataBlock(data->Doc, BAD_CAST rest.c_str(), static_cast<int>(rest.size()))
                                              : xmlNewDocText(data->Doc, BAD_CAST rest.c_str()));
        this->Set_text(text.substr(0, at));
        // The new node goes directly behind this one. If this node has no parent, the new one
        // stays loose as well and is held by the object answered.
        if (node->parent && node->type != XML_ATTRIBUTE_NODE) LinkNode(data, node->parent, tail, node->next, data);
        return WrapAs<IXMLDOMText>(tail, data);
    }
};

// What text nodes and CDATA sections have in common except splitText, which TDOMTextOf adds on
// top. A CDATA section is built from this class too, and so also answers as a text node.
class TDOMTextBase : public TDOMCharacterData, public virtual IXMLDOMText {
    RTL_CLASS(TDOMTextBase, TDOMCharacterData)
    RTL_INTERFACES(TDOMCharacterData, IXMLDOMText)
public:
    using TDOMCharacterData::TDOMCharacterData;
};

// The class WrapNode creates for text. The template layer in between has no class entry of its
// own; RTL_CLASS names TDOMTextBase as the parent.
class TDOMText : public TDOMTextOf<TDOMTextBase> {
    RTL_CLASS(TDOMText, TDOMTextBase)
public:
    using TDOMTextOf<TDOMTextBase>::TDOMTextOf;
};

// Adds no members. The rules on what a comment may hold are applied by CheckContent, called from
// Set_text and appendData.
class TDOMComment : public TDOMCharacterData, public IXMLDOMComment {
    RTL_CLASS(TDOMComment, TDOMCharacterData)
    RTL_INTERFACES(TDOMCharacterData, IXMLDOMComment)
public:
    using TDOMCharacterData::TDOMCharacterData;
};

class TDOMCDATABase : public TDOMTextBase, public IXMLDOMCDATASection {
    RTL_CLASS(TDOMCDATABase, TDOMTextBase)
    RTL_INTERFACES(TDOMTextBase, IXMLDOMCDATASection)
public:
    using TDOMTextBase::TDOMTextBase;
};

// Gets its splitText from the same template as TDOMText; the template looks at the node type to
// make the new node a CDATA section.
class TDOMCDATASection : public TDOMTextOf<TDOMCDATABase> {
    RTL_CLASS(TDOMCDATASection, TDOMCDATABase)
public:
    using TDOMTextOf<TDOMCDATABase>::TDOMTextOf;
};

// Target and data are the node's name and text. It is not built on TDOMCharacterData, so there are
// no edits by offset.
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
    IPtr<IXMLDOMNamedNodeMap> Get_entities() override { return Declarations(XML_ENTITY_DECL); }

private:
    // The children of Type, in the order the subset declares them.
    IPtr<IXMLDOMNamedNodeMap> Declarations(xmlElementType Type)
    {
        // Each call builds a new map from objects wrapped under the lock. The map holds references
        // to them, so it can be read after the lock is gone.
        TTreeLock lock(*this);
        std::vector<IPtr<IXMLDOMNode>> nodes;
        for (xmlNodePtr c = FirstChildOf(FNode); c; c = NextSiblingOf(c))
            if (c->type == Type) nodes.push_back(WrapNode(c, lock.Data()));
        return NewFixedMap(std::move(nodes));
    }
    IPtr<IXMLDOMNamedNodeMap> Get_notations() override { return Declarations(XML_NOTATION_NODE); }
};

class TDOMDocumentFragment : public TDOMNode, public IXMLDOMDocumentFragment {
    RTL_CLASS(TDOMDocumentFragment, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMDocumentFragment)
public:
    using TDOMNode::TDOMNode;
};

// A missing identifier is Null, which differs from one declared as an empty string.
OleVariant OptionalText(const xmlChar* Text)
{
    return Text ? OleVariant(FromXml(Text)) : OleVariant::Null();
}

class TDOMEntity : public TDOMNode, public IXMLDOMEntity {
    RTL_CLASS(TDOMEntity, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMEntity)
public:
    using TDOMNode::TDOMNode;
    OleVariant Get_publicId() override
    {
        TTreeLock lock(*this);
        return OptionalText(Entity()->ExternalID);
    }
    OleVariant Get_systemId() override
    {
        TTreeLock lock(*this);
        return OptionalText(Entity()->SystemID);
    }
    UnicodeString Get_notationName() override
    {
        TTreeLock lock(*this);
        // For an unparsed entity libxml2 stores the notation name in content; for the other kinds
        // that field is the replacement text, so they answer an empty name.
        return Entity()->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY ? FromXml(Entity()->content) : UnicodeString();
    }

private:
    // The cast holds because WrapNode creates this class for XML_ENTITY_DECL nodes, whose
    // structure is an xmlEntity that starts with the fields common to all nodes.
    xmlEntityPtr Entity() const noexcept { return reinterpret_cast<xmlEntityPtr>(FNode); }
};

// A notation among the children of a document type; its identifiers are
// those of the type's declaration of its name.
class TDOMNotation : public TDOMNode, public IXMLDOMNotation {
    RTL_CLASS(TDOMNotation, TDOMNode)
    RTL_INTERFACES(TDOMNode, IXMLDOMNotation)
public:
    using TDOMNode::TDOMNode;
    OleVariant Get_publicId() override
    {
        TTreeLock lock(*this);
        const xmlNotationPtr n = Declaration();
        return OptionalText(n ? n->PublicID : nullptr);
    }
    OleVariant Get_systemId() override
    {
        TTreeLock lock(*this);
        const xmlNotationPtr n = Declaration();
        return OptionalText(n ? n->SystemID : nullptr);
    }

private:
    // libxml2 keeps the identifiers of notations in a table of the document type, and this node
    // serves only for its name, so each call looks the declaration up. Without a document type as
    // parent the answer is nil, and both identifiers read as Null.
    xmlNotationPtr Declaration() const
    {
        xmlNodePtr dtd = FNode->parent;
        return dtd && dtd->type == XML_DTD_NODE ? xmlGetDtdNotationDesc(reinterpret_cast<xmlDtdPtr>(dtd), FNode->name) : nullptr;
    }
};

// ---- lists and maps ---------------------------------------------------------------------------

// A list of the nodes Collect finds under a node, as they are at each
// call: the nodes are gathered again after the tree changed.
class TLiveNodeList : public Rtl::TInterfacedObject, public IXMLDOMNodeList {
    RTL_CLASS(TLiveNodeList, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXMLDOMNodeList, Com::IDispatch)
public:
    // NodeOf raises for nil and for nodes of another implementation, so a list with no usable root
    // cannot be made.
    explicit TLiveNodeList(IPtr<IXMLDOMNode> Root) : FRoot(std::move(Root)), FNode(NodeOf(FRoot.get())) {}
    // An index outside the list answers nil, without an error. The gathered pointers are raw and
    // match the tree only while the lock is held, so the node is wrapped before the lock ends.
    IPtr<IXMLDOMNode> Get_item(int32_t index) override
    {
        TTreeLock lock(FNode);
        const std::vector<xmlNodePtr>& nodes = Nodes(lock.Data());
        return index >= 0 && static_cast<size_t>(index) < nodes.size() ? WrapNode(nodes[static_cast<size_t>(index)], lock.Data())
                                                                        : nullptr;
    }
    // Asking for length and items in a loop gathers the nodes once as long as the tree stays
    // unchanged. When item 0 is removed, the former item 1 is item 0 at the next call.
    int32_t Get_length() override
    {
        TTreeLock lock(FNode);
        return static_cast<int32_t>(Nodes(lock.Data()).size());
    }
    // The position is an index, not a node. With A, B, C and A removed after it was read, the next
    // call answers index 1, which is now C. At the end the position stays put, so a node added
    // later is still reached.
    IPtr<IXMLDOMNode> nextNode() override
    {
        IPtr<IXMLDOMNode> node = Get_item(FPosition);
        if (node) ++FPosition;
        return node;
    }
    void reset() override { FPosition = 0; }

protected:
    // Called with the tree locked and Found empty. The order in which nodes are added becomes the
    // index order of the list.
    virtual void Collect(xmlNodePtr Root, std::vector<xmlNodePtr>& Found) = 0;

private:
    const std::vector<xmlNodePtr>& Nodes(const PDocData& Data)
    {
        // The tree is compared as well as the version because the root can be moved to another
        // document. FTree is compared as an address and never followed.
        if (FTree != Data.get() || FVersion != Data->Version) {
            FNodes.clear();
            Collect(FNode.Node(), FNodes);
            // The stamp is written after the gathering, so if Collect raises, the list still
            // counts as out of date and the next call gathers again.
            FTree = Data.get();
            FVersion = Data->Version;
        }
        return FNodes;
    }

    // FRoot keeps the object alive that FNode refers to. It must stay declared before FNode, since
    // members are initialized in this order and FNode is taken from FRoot after the move.
    IPtr<IXMLDOMNode> FRoot;
    TDOMNode& FNode;
    int32_t FPosition = 0;
    // What the nodes were gathered from: versions are unique among trees.
    const TDocData* FTree = nullptr;
    // FTree starts as nil, so the first call gathers whatever the version is.
    uint64_t FVersion = 0;
    std::vector<xmlNodePtr> FNodes;
};

class TChildNodeList : public TLiveNodeList {
    RTL_CLASS(TChildNodeList, TLiveNodeList)
public:
    using TLiveNodeList::TLiveNodeList;

protected:
    // Uses the same steps as Get_firstChild and Get_nextSibling, so the list and a walk by
    // siblings show the same children.
    void Collect(xmlNodePtr Root, std::vector<xmlNodePtr>& Found) override
    {
        for (xmlNodePtr c = FirstChildOf(Root); c; c = NextSiblingOf(c)) Found.push_back(c);
    }
};

// The elements named Name ("*": all) below Root in document order, Root
// first when asked.
class TElementList : public TLiveNodeList {
    RTL_CLASS(TElementList, TLiveNodeList)
public:
    // The name is converted once to UTF-8, the form in which every visited element's name is
    // compared.
    TElementList(IPtr<IXMLDOMNode> Root, const UnicodeString& Name, bool WithRoot)
        : TLiveNodeList(std::move(Root)), FName(ToXml(Name)), FWithRoot(WithRoot)
    {
    }

protected:
    void Collect(xmlNodePtr Root, std::vector<xmlNodePtr>& Found) override
    {
        // The name is matched with its prefix, so "x" does not find "a:x".
        auto matches = [&](xmlNodePtr n) { return n->type == XML_ELEMENT_NODE && (FName == "*" || QualifiedName(n) == FName); };
        if (FWithRoot && matches(Root)) Found.push_back(Root);
        // A walk in document order without recursion: down to the first child, else on to the next
        // sibling, else up until an ancestor has one. Only elements are entered, because the child
        // pointer of an entity reference leads out of the subtree, from where the climb would not
        // come back to Root.
        for (xmlNodePtr n = FirstChildOf(Root); n && n != Root;) {
            if (matches(n)) Found.push_back(n);
            if (n->type == XML_ELEMENT_NODE && n->children) {
                n = n->children;
                continue;
            }
            while (n != Root && !n->next) n = n->parent;
            // Stopping at Root keeps the walk from going on to Root's own siblings. For Root with
            // children a and c, where a holds b, the visits are a, b, c; then the climb reaches
            // Root and the loop ends.
            if (n != Root) n = n->next;
        }
    }

private:
    std::string FName;
    bool FWithRoot;
};

// A list settled at creation, used for query results and declarations. It holds counted
// references, so its nodes stay available after they are taken out of the tree. The vector is
// never changed afterwards, so reading an item takes no tree lock.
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
    IPtr<IXMLDOMNode> nextNode() override
    {
        // As in the live list, the position does not move once the end is reached.
        IPtr<IXMLDOMNode> node = Get_item(FPosition);
        if (node) ++FPosition;
        return node;
    }
    void reset() override { FPosition = 0; }

private:
    std::vector<IPtr<IXMLDOMNode>> FNodes;
    int32_t FPosition = 0;
};

// Declarations of a document type: found by name, never changed.
class TFixedNodeMap : public Rtl::TInterfacedObject, public IXMLDOMNamedNodeMap {
    RTL_CLASS(TFixedNodeMap, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXMLDOMNamedNodeMap, Com::IDispatch)
public:
    explicit TFixedNodeMap(std::vector<IPtr<IXMLDOMNode>> Nodes) : FList(std::move(Nodes)) {}
    // A linear search by exact, case-sensitive name; the first match wins. The tree is locked by
    // Get_nodeName, node by node.
    IPtr<IXMLDOMNode> getNamedItem(const UnicodeString& name) override
    {
        for (int32_t i = 0, n = FList.Get_length(); i < n; ++i)
            if (IPtr<IXMLDOMNode> node = FList.Get_item(i); node->Get_nodeName() == name) return node;
        return nullptr;
    }
    IPtr<IXMLDOMNode> setNamedItem(IXMLDOMNode*) override { ReadOnly(); }
    IPtr<IXMLDOMNode> removeNamedItem(const UnicodeString&) override { ReadOnly(); }
    IPtr<IXMLDOMNode> Get_item(int32_t index) override { return FList.Get_item(index); }
    int32_t Get_length() override { return FList.Get_length(); }
    // Declarations in a document type have no namespace, so a lookup with a URI finds nothing and
    // one without is a lookup by name.
    IPtr<IXMLDOMNode> getQualifiedItem(const UnicodeString& baseName, const UnicodeString& namespaceURI) override
    {
        return namespaceURI.empty() ? getNamedItem(baseName) : nullptr;
    }
    IPtr<IXMLDOMNode> removeQualifiedItem(const UnicodeString&, const UnicodeString&) override { ReadOnly(); }
    IPtr<IXMLDOMNode> nextNode() override { return FList.nextNode(); }
    void reset() override { FList.reset(); }

private:
    // Being marked noreturn lets the refusing members above end without a value.
    [[noreturn]] static void ReadOnly() { DomError(Rtl::E_FAIL, u"This map cannot be changed."); }
    TFixedNodeList FList;
};

// The attributes of an element: its namespace declarations first, then its
// attributes in the order they were set.
class TAttributeMap : public Rtl::TInterfacedObject, public IXMLDOMNamedNodeMap {
    RTL_CLASS(TAttributeMap, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IXMLDOMNamedNodeMap, Com::IDispatch)
public:
    // The node must be an element: the members read its nsDef and properties, which other node
    // types do not have. Get_attributes tests this before it creates a map.
    explicit TAttributeMap(IPtr<IXMLDOMNode> Element) : FElement(std::move(Element)), FNode(NodeOf(FElement.get())) {}

    IPtr<IXMLDOMNode> getNamedItem(const UnicodeString& name) override
    {
        return Find([&](xmlNodePtr a) { return QualifiedName(a) == ToXml(name); });
    }
    // Answers the item just set, not the one it displaced, unlike setAttributeNode. Both trees are
    // locked, as the item may belong to another document.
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
    // Counts the items as Find visits them. With two declarations and three attributes, index 3 is
    // the second attribute. A negative index or one past the end is never met and answers nil.
    IPtr<IXMLDOMNode> Get_item(int32_t index) override
    {
        int32_t i = 0;
        return Find([&](xmlNodePtr) { return i++ == index; });
    }
    int32_t Get_length() override
    {
        int32_t n = 0;
        // The comma makes the answer false for every item, so Find runs through all of them and
        // the count is complete.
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
    // The position moves on even when nothing is left, unlike in the node lists, so after the end
    // reset is needed to start again.
    IPtr<IXMLDOMNode> nextNode() override { return Get_item(FPosition++); }
    void reset() override { FPosition = 0; }

private:
    // The returned test owns converted copies of both names, so it does not depend on the caller's
    // strings.
    static std::function<bool(xmlNodePtr)> Qualified(const UnicodeString& BaseName, const UnicodeString& NamespaceURI)
    {
        return [base = ToXml(BaseName), uri = ToXml(NamespaceURI)](xmlNodePtr a) {
            // An attribute without a namespace compares as the empty URI, so an empty namespaceURI
            // finds just such attributes and not one of that base name in some namespace.
            const char* href = a->ns ? reinterpret_cast<const char*>(a->ns->href) : "";
            return base == reinterpret_cast<const char*>(a->name) && uri == href;
        };
    }

    // The first item Match accepts; declarations are snapshots made for the visit.
    template <class F>
    IPtr<IXMLDOMNode> Find(F&& Match)
    {
        // The order of the search is the order of the index: declarations, then attributes.
        // Get_item and Get_length both rely on it.
        TTreeLock lock(FNode);
        const PDocData& data = lock.Data();
        xmlNsPtr d;
        if (xmlNodePtr decl = MatchingDeclaration(data, Match, d)) return WrapNode(decl, data);
        for (xmlAttrPtr p = FNode.Node()->properties; p; p = p->next)
            if (Match(reinterpret_cast<xmlNodePtr>(p))) return WrapNode(reinterpret_cast<xmlNodePtr>(p), data);
        return nullptr;
    }
    template <class F>
    IPtr<IXMLDOMNode> Remove(F&& Match)
    {
        // Attributes are tried before declarations here, the reverse of Find, so no snapshot is
        // made when an attribute matches.
        TTreeLock lock(FNode);
        for (xmlAttrPtr p = FNode.Node()->properties; p; p = p->next) {
            xmlNodePtr attr = reinterpret_cast<xmlNodePtr>(p);
            if (!Match(attr)) continue;
            // Wrapped before the cut, so the detached node already has an object holding it when
            // it is answered.
            IPtr<IXMLDOMNode> node = WrapNode(attr, lock.Data());
            CutNode(lock.Data(), attr);
            return node;
        }
        // A declaration goes as removeAttribute takes it; its snapshot is the answer.
        xmlNsPtr d;
        if (xmlNodePtr decl = MatchingDeclaration(lock.Data(), Match, d)) {
            IPtr<IXMLDOMNode> node = WrapNode(decl, lock.Data());
            RemoveDeclaration(lock.Data(), FNode.Node(), d->prefix ? reinterpret_cast<const char*>(d->prefix) : "");
            return node;
        }
        return nullptr;
    }
    // The snapshot of the first declaration the element shows that Match
    // accepts, D its namespace; the snapshots passed over are let go.
    template <class F>
    xmlNodePtr MatchingDeclaration(const PDocData& Data, F& Match, xmlNsPtr& D)
    {
        // D doubles as the loop variable and the result: on a match it is the namespace itself,
        // needed for its prefix, and nil when nothing matched.
        for (D = FNode.Node()->nsDef; D; D = D->next) {
            if (IsRemovedDeclaration(D)) continue;
            xmlNodePtr decl = DeclarationAttr(Data, D);
            if (Match(decl)) return decl;
            // A snapshot is made for each declaration tested, so without this every count or
            // lookup would leave some behind in the tree.
            CollectOrphan(Data, decl);
        }
        return nullptr;
    }

    IPtr<IXMLDOMNode> FElement;
    TDOMNode& FNode;
    int32_t FPosition = 0;
};

}  // namespace

// The list and map classes are local to this unit; these functions are how the rest of the program
// creates them. This one gives a live list.
IPtr<IXMLDOMNodeList> NewElementList(IPtr<IXMLDOMNode> Root, const UnicodeString& Name, bool WithRoot)
{
    return IPtr<IXMLDOMNodeList>(new TElementList(std::move(Root), Name, WithRoot));
}

IPtr<IXMLDOMNamedNodeMap> NewFixedMap(std::vector<IPtr<IXMLDOMNode>> Nodes)
{
    return IPtr<IXMLDOMNamedNodeMap>(new TFixedNodeMap(std::move(Nodes)));
}

IPtr<IXMLDOMNodeList> NewChildList(IPtr<IXMLDOMNode> Parent)
{
    return IPtr<IXMLDOMNodeList>(new TChildNodeList(std::move(Parent)));
}

// The nodes are taken over as they are, in the given order, and later changes to the tree do not
// alter the list.
IPtr<IXMLDOMNodeList> NewFixedList(std::vector<IPtr<IXMLDOMNode>> Nodes)
{
    return IPtr<IXMLDOMNodeList>(new TFixedNodeList(std::move(Nodes)));
}

// Gives a live view: each call on the map reads the element's current declarations and attributes.
IPtr<IXMLDOMNamedNodeMap> NewAttributeMap(IPtr<IXMLDOMNode> Element)
{
    return IPtr<IXMLDOMNamedNodeMap>(new TAttributeMap(std::move(Element)));
}

// ---- identity ----------------------------------------------------------------------------------

TDOMNode::TDOMNode(xmlNodePtr ANode, PDocData AData) : FNode(ANode), FData(std::move(AData)) {}

// Runs after the count has reached zero, and takes the tree's lock before the node is touched,
// since other threads may be wrapping the same node.
TDOMNode::~TDOMNode()
{
    // This copy keeps the tree data, and the lock in it, alive until the guard is released; being
    // declared first, it is dropped last.
    const PDocData data = FData.load();
    std::lock_guard guard(data->Lock);
    // While this destructor waited for the lock, WrapNode may have found the count at zero and
    // made a new object for the node. The link is then the new object's and must stay.
    if (FNode && FNode->_private == static_cast<TDOMNode*>(this)) FNode->_private = nullptr;
    if (FNode) CollectOrphan(data, FNode);
}

int32_t TDOMNode::_Release() noexcept
{
    // The release and acquire order makes the writes of other threads that gave up their
    // references visible to the one that deletes. The count is kept in a local because the object
    // is gone after the delete.
    const int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
}

// Adds a reference only if at least one is left. A count of zero means destruction has begun and
// must not be undone. A failed exchange reloads n, so the loop tests the current count again.
bool TDOMNode::TryAddRef() noexcept
{
    int32_t n = FRefCount.load(std::memory_order_relaxed);
    while (n > 0)
        if (FRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    return false;
}

// Gives the node its one object, creating it on first use; a nil node gives nil. The caller must
// hold the tree's lock: an object at zero references may still be linked in _private, and it stays
// readable here because its destructor waits for that lock.
IPtr<IXMLDOMNode> WrapNode(xmlNodePtr Node, const PDocData& Data)
{
    if (!Node) return nullptr;
    // Adopt takes over the reference TryAddRef has just added, so the count is not raised twice.
    if (auto* existing = static_cast<TDOMNode*>(Node->_private); existing && existing->TryAddRef())
        return IPtr<IXMLDOMNode>::Adopt(static_cast<IXMLDOMNode*>(existing));
    // The pointer is kept as TDOMNode* because _private is untyped and is read back as exactly
    // that type; storing a pointer to a derived class could give a wrong address.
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
    case XML_NOTATION_NODE: made = new TDOMNotation(Node, Data); break;
    // Other libxml2 node types have no object, so callers that walk over mixed nodes must expect
    // nil.
    default: return nullptr;
    }
    // The link is not counted: it lets the next call find the object but does not keep it alive.
    Node->_private = made;
    return IPtr<IXMLDOMNode>(static_cast<IXMLDOMNode*>(made));
}

// Refuses nil and any object that does not come from this implementation, so what it answers
// always has a libxml2 node behind it. Optional nodes go through OptionalNode instead.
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

// An element is refused here although Set_text would accept it: it has text but no value of its
// own, just as Get_nodeValue answers Null for it.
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

// The two numberings agree only in part, so types are mapped one by one and not cast: a document
// type is 14 in libxml2 and 10 in the DOM.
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
    // libxml2 links an attribute to its element through parent, but in the DOM an attribute has no
    // parent.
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
    return WrapNode(LastChildOf(FNode), lock.Data());
}

IPtr<IXMLDOMNode> TDOMNode::Get_previousSibling()
{
    TTreeLock lock(*this);
    return WrapNode(PreviousSiblingOf(FNode), lock.Data());
}

IPtr<IXMLDOMNode> TDOMNode::Get_nextSibling()
{
    TTreeLock lock(*this);
    return WrapNode(NextSiblingOf(FNode), lock.Data());
}

// Node types other than elements answer nil, not an empty map.
IPtr<IXMLDOMNamedNodeMap> TDOMNode::Get_attributes()
{
    return Get_nodeType() == NODE_ELEMENT ? NewAttributeMap(IPtr<IXMLDOMNode>(this)) : nullptr;
}

// An empty, null or nil refChild puts the new child at the end, as appendChild does.
IPtr<IXMLDOMNode> TDOMNode::insertBefore(IXMLDOMNode* newChild, const OleVariant& refChild)
{
    TDOMNode& child = NodeOf(newChild);
    TDOMNode* before = OptionalNode(refChild);
    TTreeLock lock(*this, child);
    // The tree is compared once the locks are held, because a move to another document can change
    // a node's data.
    if (before && before->FData.load() != lock.Data())
        DomError(Rtl::E_INVALIDARG, u"Insert position node must be a Child of the node to insert under.");
    LinkNode(lock.Data(), FNode, child.FNode, before ? before->FNode : nullptr, lock.OtherData());
    return IPtr<IXMLDOMNode>(newChild);
}

namespace {

// The declarations of a document type, its children, stay as the parse made them.
void RefuseDocumentTypeChange(xmlNodePtr Parent)
{
    if (Parent->type == XML_DTD_NODE) RaiseNodeTypeError(Parent);
}

}  // namespace

// Puts newChild in the place of oldChild and answers oldChild, which its object keeps available.
IPtr<IXMLDOMNode> TDOMNode::replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild)
{
    TDOMNode& child = NodeOf(newChild);
    TDOMNode& old = NodeOf(oldChild);
    TTreeLock lock(*this, child);
    RefuseDocumentTypeChange(FNode);
    // Attributes are excluded by type because their parent pointer would pass the test for a
    // child.
    if (old.FData.load() != lock.Data() || old.FNode->parent != FNode || old.FNode->type == XML_ATTRIBUTE_NODE)
        DomError(Rtl::E_INVALIDARG, u"The parameter node is not a child of this node.");
    // Replacing a node by itself changes nothing. Otherwise the new node is linked in front of the
    // old one before that is cut, so a refused link raises with the old child still in place.
    if (&child != &old) {
        LinkNode(lock.Data(), FNode, child.FNode, old.FNode, lock.OtherData(), old.FNode);
        CutNode(lock.Data(), old.FNode);
    }
    return IPtr<IXMLDOMNode>(oldChild);
}

// Needs just this tree's lock, since a child of another tree is refused. The removed node is not
// collected, as the caller's object still holds it.
IPtr<IXMLDOMNode> TDOMNode::removeChild(IXMLDOMNode* childNode)
{
    TDOMNode& child = NodeOf(childNode);
    TTreeLock lock(*this);
    RefuseDocumentTypeChange(FNode);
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
    switch (FNode->type) {
    case XML_DTD_NODE: case XML_ENTITY_DECL: case XML_NOTATION_NODE:
        RaiseNodeTypeError(FNode);
    default: break;
    }
    // Mode 1 copies the whole subtree; mode 2 copies attributes and namespaces but no children, so
    // a shallow copy of an element keeps its attributes.
    xmlNodePtr copy = xmlDocCopyNode(FNode, data->Doc, deep ? 1 : 2);
    AddOrphan(data, copy);
    // An attribute copied without an element loses its namespace in libxml2, so one with the same
    // URI and prefix is attached. Without it a copy of "a:x" would come out as "x".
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

// The first switch refuses unsuitable node types and content before anything is altered; the
// second does the change, so a refused text leaves the node as it was.
void TDOMNode::Set_text(const UnicodeString& text)
{
    TTreeLock lock(*this);
    const PDocData& data = lock.Data();
    switch (FNode->type) {
    case XML_ATTRIBUTE_NODE: case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
    case XML_ELEMENT_NODE: case XML_DOCUMENT_FRAG_NODE:
        CheckContent(FNode, text);
        break;
    default:
        RaiseNodeTypeError(FNode);
    }
    const std::string value = ToXml(text);
    switch (FNode->type) {
    case XML_ATTRIBUTE_NODE:
        SetAttrValue(reinterpret_cast<xmlAttrPtr>(FNode), value);
        return;
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
        // For these types libxml2 takes the content raw. For an element it would parse entity
        // references, which is why elements get a text node below.
        xmlNodeSetContent(FNode, BAD_CAST value.c_str());
        return;
    case XML_ELEMENT_NODE: case XML_DOCUMENT_FRAG_NODE:
        // Children are cut one by one and not freed outright, because objects may still refer to
        // them.
        while (xmlNodePtr child = FNode->children) {
            CutNode(data, child);
            CollectOrphan(data, child);
        }
        // An empty text leaves the node without children instead of with an empty text node.
        if (!value.empty())
            LinkNode(data, FNode, AddOrphan(data, xmlNewDocText(data->Doc, BAD_CAST value.c_str())), nullptr, data);
        return;
    default:
        RaiseNodeTypeError(FNode);
    }
}

// The declared data type decides the kind of variant; without one, as for all nodes other than
// elements, the text is answered as a string.
OleVariant TDOMNode::Get_nodeTypedValue()
{
    TTreeLock lock(*this);
    const std::string text = NodeText(FNode);
    if (xmlChar* type = DataType(FNode)) {
        // The name is copied and the libxml2 string freed before the conversion, so nothing is
        // leaked if that raises.
        const std::string name = reinterpret_cast<const char*>(type);
        xmlFree(type);
        return TypedValue(name, text);
    }
    return OleVariant(FromXml(BAD_CAST text.c_str()));
}

void TDOMNode::Set_nodeTypedValue(const OleVariant& typedValue)
{
    TTreeLock lock(*this);
    if (xmlChar* type = DataType(FNode)) {
        const std::string name = reinterpret_cast<const char*>(type);
        xmlFree(type);
        // The value is written in the text form of the declared type and then passes the same
        // checks as any other text.
        Set_text(FromXml(BAD_CAST TypedText(name, typedValue).c_str()));
        return;
    }
    Set_text(Com::VarToStr(typedValue));
}

UnicodeString TDOMNode::Get_xml()
{
    TTreeLock lock(*this);
    return FromXml(BAD_CAST NodeXml(FNode).c_str());
}

// The result is fixed: later changes to the tree do not alter it, unlike the list from
// getElementsByTagName. Prefixes in the query are resolved with the document's
// SelectionNamespaces.
IPtr<IXMLDOMNodeList> TDOMNode::selectNodes(const UnicodeString& queryString)
{
    TTreeLock lock(*this);
    std::vector<IPtr<IXMLDOMNode>> found;
    // Matches of a type for which there is no object are left out, so the list holds no nil
    // entries.
    for (xmlNodePtr n : SelectNodes(FNode, queryString, lock.Data()->SelectionNamespaces))
        if (IPtr<IXMLDOMNode> node = WrapNode(n, lock.Data())) found.push_back(std::move(node));
    return NewFixedList(std::move(found));
}

// Answers the first match that can be given an object, or nil when there is none.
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
    // The type is tested first because the structures behind other nodes, such as a document type
    // or an entity, have no ns field at that place.
    const bool named = FNode->type == XML_ELEMENT_NODE || FNode->type == XML_ATTRIBUTE_NODE;
    return named && FNode->ns ? FromXml(FNode->ns->href) : UnicodeString();
}

UnicodeString TDOMNode::Get_prefix()
{
    TTreeLock lock(*this);
    const bool named = FNode->type == XML_ELEMENT_NODE || FNode->type == XML_ATTRIBUTE_NODE;
    return named && FNode->ns ? FromXml(FNode->ns->prefix) : UnicodeString();
}

// The name without its prefix. Text and comment nodes also have a name in libxml2, an internal one
// such as "text", so types not listed here answer an empty string.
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
