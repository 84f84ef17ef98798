// The inside of the DOM: a tree (TDocData) owns one libxml2 document and
// the nodes cut from it, and carries the lock that serialises every call on
// it; a node object (TDOMNode and its subtypes) stands for one libxml2 node,
// one object per node at a time, found through the node's _private field.
// Every node object keeps its tree alive, so a node a script holds stays
// valid after its removal, after a load replaced the document's content and
// after the document itself was released. A cut-off subtree is freed as
// soon as no node object refers into it.
#pragma once
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Com/TypeLibs/MsXml.h"
#include "Platform/Msxml/XmlMemory.h"

namespace Platform::Msxml {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;

struct TDocData {
    explicit TDocData(xmlDocPtr ADoc) : Doc(ADoc), Version(NextVersion()) {}
    ~TDocData();
    TDocData(const TDocData&) = delete;
    TDocData& operator=(const TDocData&) = delete;

    xmlDocPtr Doc;
    std::recursive_mutex Lock;
    // Roots of subtrees that belong to no tree position (created, removed).
    std::unordered_set<xmlNodePtr> Orphans;
    // Namespaces of attributes that stand alone, freed with the tree.
    std::vector<xmlNsPtr> LooseNamespaces;
    // The document's "SelectionNamespaces", as queries of its nodes use it.
    UnicodeString SelectionNamespaces;
    // Changes with every change of the node structure; unique among all
    // trees, so a tree and its version name one state.
    uint64_t Version;
    void Changed() noexcept { Version = NextVersion(); }
    static uint64_t NextVersion() noexcept
    {
        static std::atomic<uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};
using PDocData = std::shared_ptr<TDocData>;

// UTF-8 of libxml2 and UTF-16 of the interfaces.
UnicodeString FromXml(const xmlChar* Text);
std::string ToXml(const UnicodeString& Text);

// prefix:name of an element or attribute, the name of another node.
std::string QualifiedName(xmlNodePtr Node);

// The character that starts Character (a surrogate pair taken whole) as
// messages name it: "€" (U+20AC), or U+001B alone for one that shows
// nothing or would act on a terminal.
UnicodeString CharacterName(Rtl::UnicodeStringView Character);

// Raises E_FAIL naming Name unless it is a name XML takes: for an element
// or an attribute (Qualified) a local name or prefix:local, for a
// processing instruction or an entity a name without a colon.
void CheckName(const UnicodeString& Name, bool Qualified = true);

// Raises the OLE exception with Reason and the result code.
[[noreturn]] void DomError(Rtl::HRESULT Code, Rtl::UnicodeStringView Reason);

class TDOMDocument;

class TDOMNode : public Rtl::TInterfacedBase, public virtual IXMLDOMNode {
    RTL_CLASS(TDOMNode, Rtl::TInterfacedBase)
    RTL_INTERFACE_TABLE(Rtl::TInterfacedBase, IXMLDOMNode, Com::IDispatch)
public:
    TDOMNode(xmlNodePtr ANode, PDocData AData);
    ~TDOMNode() override;

    Rtl::HRESULT QueryInterface(const Rtl::TGUID& iid, void** obj) noexcept override
    {
        return Rtl::TInterfacedBase::QueryInterface(iid, obj);
    }
    int32_t _AddRef() noexcept override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t _Release() noexcept override;
    // Takes a reference unless the object is already on its way out.
    bool TryAddRef() noexcept;

    xmlNodePtr Node() const noexcept { return FNode; }
    PDocData Data() const noexcept { return FData.load(); }

    UnicodeString Get_nodeName() override;
    OleVariant Get_nodeValue() override;
    void Set_nodeValue(const OleVariant& value) override;
    DOMNodeType Get_nodeType() override;
    IPtr<IXMLDOMNode> Get_parentNode() override;
    IPtr<IXMLDOMNodeList> Get_childNodes() override;
    IPtr<IXMLDOMNode> Get_firstChild() override;
    IPtr<IXMLDOMNode> Get_lastChild() override;
    IPtr<IXMLDOMNode> Get_previousSibling() override;
    IPtr<IXMLDOMNode> Get_nextSibling() override;
    IPtr<IXMLDOMNamedNodeMap> Get_attributes() override;
    IPtr<IXMLDOMNode> insertBefore(IXMLDOMNode* newChild, const OleVariant& refChild) override;
    IPtr<IXMLDOMNode> replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild) override;
    IPtr<IXMLDOMNode> removeChild(IXMLDOMNode* childNode) override;
    IPtr<IXMLDOMNode> appendChild(IXMLDOMNode* newChild) override;
    bool hasChildNodes() override;
    IPtr<IXMLDOMDocument> Get_ownerDocument() override;
    IPtr<IXMLDOMNode> cloneNode(bool deep) override;
    UnicodeString Get_nodeTypeString() override;
    UnicodeString Get_text() override;
    void Set_text(const UnicodeString& text) override;
    bool Get_specified() override { return true; }
    IPtr<IXMLDOMNode> Get_definition() override { return nullptr; }
    OleVariant Get_nodeTypedValue() override;
    void Set_nodeTypedValue(const OleVariant& typedValue) override;
    UnicodeString Get_xml() override;
    IPtr<IXMLDOMNodeList> selectNodes(const UnicodeString& queryString) override;
    IPtr<IXMLDOMNode> selectSingleNode(const UnicodeString& queryString) override;
    bool Get_parsed() override { return true; }
    UnicodeString Get_namespaceURI() override;
    UnicodeString Get_prefix() override;
    UnicodeString Get_baseName() override;

protected:
    friend class TTreeLock;
    friend class TDOMDocument;
    friend void MoveSubtree(xmlNodePtr, const PDocData&);
    xmlNodePtr FNode;
    std::atomic<PDocData> FData;

private:
    std::atomic<int32_t> FRefCount{0};
};

// Holds the lock of the tree a node object is in; retries when the node
// moved to another tree meanwhile.
class TTreeLock {
public:
    explicit TTreeLock(const TDOMNode& Node);
    // Both trees, without deadlock; one lock when they are the same.
    TTreeLock(const TDOMNode& A, const TDOMNode& B);
    ~TTreeLock();
    TTreeLock(const TTreeLock&) = delete;
    TTreeLock& operator=(const TTreeLock&) = delete;
    const PDocData& Data() const noexcept { return FA; }
    const PDocData& OtherData() const noexcept { return FB; }

private:
    PDocData FA, FB;
};

// The node object of Node (an existing one, or a new one of the node's
// subtype); nil for nil. The caller holds the lock of Data's tree.
IPtr<IXMLDOMNode> WrapNode(xmlNodePtr Node, const PDocData& Data);
template <class I>
IPtr<I> WrapAs(xmlNodePtr Node, const PDocData& Data)
{
    return WrapNode(Node, Data).Query<I>();
}

// Our node object behind an interface, or EOleException E_INVALIDARG.
TDOMNode& NodeOf(IXMLDOMNode* Node);

// A new node, not in the tree, recorded as an orphan of Data.
xmlNodePtr AddOrphan(const PDocData& Data, xmlNodePtr Node);
// Takes Node out of its position into Data's orphans, its namespaces
// declared within it.
void CutNode(const PDocData& Data, xmlNodePtr Node);
// Frees the orphan subtree that holds Node when no node object refers into it.
void CollectOrphan(const PDocData& Data, xmlNodePtr Node);
// Puts Node (of tree From) under Parent of tree Into, before Before (nil:
// at the end); fragments give their children. Raises for a node that
// cannot go there, before anything moved. Replacing is the child Node is to
// take the place of, which the caller cuts next: a new root element may
// take the place of the old one.
void LinkNode(const PDocData& Into, xmlNodePtr Parent, xmlNodePtr Node, xmlNodePtr Before, const PDocData& From,
              xmlNodePtr Replacing = nullptr);

// Notations live in a table of the document type, not among its nodes: a
// node of type XML_NOTATION_NODE stands for each among the type's children
// (which otherwise hold the entities and the other declarations), made
// after a parse for the notations in Order, each after the child that was
// the last when it was declared (nil: before all). libxml2 writes, copies
// and frees no such node: FreeTree and FreeSubtree free them.
void AddNotationNodes(xmlDtdPtr Dtd, const std::vector<std::pair<std::string, xmlNodePtr>>& Order);
// Frees Doc with the notation nodes of its document type.
void FreeTree(xmlDocPtr Doc) noexcept;
// Whether a child of a document type is one the DOM shows: an entity (no
// parameter entity) or a notation.
bool ShownInDocumentType(xmlNodePtr Node) noexcept;
// The children of a node as the DOM shows them: those of a document type
// are its entities and notations.
xmlNodePtr FirstChildOf(xmlNodePtr Node) noexcept;
xmlNodePtr LastChildOf(xmlNodePtr Node) noexcept;
xmlNodePtr NextSiblingOf(xmlNodePtr Node) noexcept;
xmlNodePtr PreviousSiblingOf(xmlNodePtr Node) noexcept;

// The text of Node: its value, or the joined text and CDATA descendants.
std::string NodeText(xmlNodePtr Node);
// Markup of Node without declaration or added white space.
std::string NodeXml(xmlNodePtr Node);
// Whether a reference to the entity Name may stand in Doc: a predefined
// entity, a parsed one the document type declares, or any name where an
// external subset, which no load reads, may declare it.
bool DeclaresEntity(xmlDocPtr Doc, const xmlChar* Name);
// Why no parser would read the document Doc as a save writes it: an "xml"
// instruction away from the start, an instruction of another name XML
// reserves, a reference to an entity the document does not declare, or not
// exactly one root element; empty when it would load again.
UnicodeString UnsavedReason(xmlNodePtr Doc);
// Markup of the document Doc as a save writes it after its own declaration,
// which stands for an "xml" instruction the script put at the start.
std::string SavedXml(xmlNodePtr Doc);
// While it lives, every element and attribute of the subtree of Root
// (within the declarations its enclosing elements make) is written in the
// namespace the DOM holds for it: prefixes are pointed at declarations in
// force, or at ones added, and an element of no namespace under a default
// gets xmlns="". The tree is as it was once it goes.
class TWrittenNamespaces {
public:
    explicit TWrittenNamespaces(xmlNodePtr Root);
    ~TWrittenNamespaces();
    TWrittenNamespaces(const TWrittenNamespaces&) = delete;
    TWrittenNamespaces& operator=(const TWrittenNamespaces&) = delete;

private:
    struct TChange;
    void Fix(xmlNodePtr Root);
    void Undo() noexcept;
    std::vector<TChange> FChanges;
};
// "element", "attribute", "text", ...
UnicodeString NodeTypeString(xmlNodePtr Node);
// E_FAIL "This operation cannot be performed with a node of type <its type>."
[[noreturn]] void RaiseNodeTypeError(xmlNodePtr Node);
// The text of a "dt:dt" type as the variant of that type, and a variant
// as the text of that type (DomTypedValues.cpp); raise E_FAIL for a text
// or value the type cannot take.
OleVariant TypedValue(const std::string& Type, const std::string& Text);
std::string TypedText(const std::string& Type, const OleVariant& Value);
// Points the node objects in Root's subtree at Into, whose document it joins.
void MoveSubtree(xmlNodePtr Root, const PDocData& Into);

// Node lists: the live children of a node, the live descendant elements of
// a node named Name ("*": all; Self included when asked), and a fixed list.
IPtr<IXMLDOMNodeList> NewChildList(IPtr<IXMLDOMNode> Parent);
IPtr<IXMLDOMNodeList> NewElementList(IPtr<IXMLDOMNode> Root, const UnicodeString& Name, bool WithRoot);
IPtr<IXMLDOMNodeList> NewFixedList(std::vector<IPtr<IXMLDOMNode>> Nodes);
// The attributes of an element.
IPtr<IXMLDOMNamedNodeMap> NewAttributeMap(IPtr<IXMLDOMNode> Element);
// A map that cannot be changed, of Nodes found by nodeName.
IPtr<IXMLDOMNamedNodeMap> NewFixedMap(std::vector<IPtr<IXMLDOMNode>> Nodes);

// Raises E_FAIL, naming the character or the sequence and the node, when
// Text, set as the content of Node (text, attribute value, comment or
// processing instruction), holds what XML cannot carry there: a character
// XML excludes (NUL, a control character but tab, line feed and carriage
// return, U+FFFE, U+FFFF, a lone surrogate), "--" or a final "-" in a
// comment, "?>" in a processing instruction. So every tree saves as a
// document that loads again.
void CheckContent(xmlNodePtr Node, Rtl::UnicodeStringView Text);
// The same for the value of the attribute Name of Element, before it is made.
void CheckAttributeValue(xmlNodePtr Element, const std::string& Name, Rtl::UnicodeStringView Text);
// Where Text, a document handed over as characters (loadXML, the SAX
// reader), holds half of a surrogate pair, which XML cannot hold and no
// UTF-8 carries: why, in the words of CheckContent, and the line and column
// (1-based, in UTF-16 units) a parse error gives; an empty reason when it
// holds none. The parse refuses such a text as the DOM refuses it set.
struct TLoneSurrogate {
    UnicodeString Reason;
    int32_t Line = 0, Column = 0;
};
TLoneSurrogate FindLoneSurrogate(Rtl::UnicodeStringView Text);

// Sets the value of attribute Attr to plain text (no reference parsing).
void SetAttrValue(xmlAttrPtr Attr, const std::string& Value);
// Whether Attr stands for a namespace declaration (xmlns, xmlns:p).
bool IsDeclarationAttr(xmlNodePtr Attr);
// Raises E_FAIL for a declaration of Prefix (nil for the default namespace)
// as Href that XML's namespace rules forbid, which no parser reads back:
// "xmlns" declared, its namespace bound, "xml" and its namespace bound
// apart, a prefix bound to no namespace. Every declaration the DOM makes
// passes here.
void CheckDeclaration(const xmlChar* Prefix, const xmlChar* Href);
// A new declaration of Prefix as Href on Element, checked; for "xml" and
// its namespace, the binding every document has.
xmlNsPtr NewDeclaration(xmlNodePtr Element, const xmlChar* Href, const xmlChar* Prefix);
// Makes or changes the declaration Attr stands for on Element.
void DeclareFromAttr(const PDocData& Data, xmlNodePtr Element, xmlNodePtr Attr);
// The declaration in scope at Element that binds Prefix, of the attribute
// name Name; raises E_FAIL with UnboundPrefixMessage when none does, as the
// name would be saved where no parser reads it.
xmlNsPtr PrefixBinding(xmlNodePtr Element, const std::string& Prefix, const UnicodeString& Name);
UnicodeString UnboundPrefixMessage(const UnicodeString& Name);
// An attribute made with a prefix and no namespace takes the namespace
// that prefix has at Element, where it is put (PrefixBinding).
void BindAttributePrefix(const PDocData& Data, xmlNodePtr Element, xmlNodePtr Attr);
// Takes away the declaration of Prefix ("" for the default namespace) that
// Element makes; false when it makes none. One still used in the element's
// subtree stays for the markup, so the namespace is declared where it is
// written, but the DOM no longer shows it (IsRemovedDeclaration).
bool RemoveDeclaration(const PDocData& Data, xmlNodePtr Element, const std::string& Prefix);
bool IsRemovedDeclaration(xmlNsPtr Ns) noexcept;
// Adds Attr (of tree From) to Element, replacing one of the same name.
void SetAttributeNode(const PDocData& Data, xmlNodePtr Element, xmlNodePtr Attr, const PDocData& From);
// A new attribute snapshot standing for the declaration Ns of an element.
xmlNodePtr DeclarationAttr(const PDocData& Data, xmlNsPtr Ns);
// A namespace with no owner, freed with the tree.
xmlNsPtr LooseNamespace(const PDocData& Data, const xmlChar* Href, const xmlChar* Prefix);

// The bounds a load of the document and the SAX reader share.
// Stops a parse as libxml2 does when its heap is exhausted: nothing more
// reaches the handlers, and the parser ends at its next check. A bound's
// callback: it only sets flags.
void StopParse(void* Context);
// Why a start tag of Attributes attributes, read by Context, passes the
// bound of an element's attributes or of the namespaces in scope; empty
// when it passes neither.
UnicodeString ElementBoundReason(const _xmlParserCtxt& Context, int Attributes);
// Why Tables refused to grow, if it did; empty when it did not.
UnicodeString TableRefusalReason(const TXmlParserTableBound& Tables);

// While it lives, the entity loader refuses every external entity and DTD
// to parses on this thread, whatever their options say.
class TParseGuard {
public:
    TParseGuard();
    ~TParseGuard();
    TParseGuard(const TParseGuard&) = delete;
    TParseGuard& operator=(const TParseGuard&) = delete;
};

// While it lives, what libxml2 and libxslt report on this thread is kept
// here and nothing reaches standard error; of nested scopes the innermost
// keeps it. libxml2's handlers are the thread's own, set and restored here.
class TXmlErrors {
public:
    TXmlErrors() noexcept;
    ~TXmlErrors();
    TXmlErrors(const TXmlErrors&) = delete;
    TXmlErrors& operator=(const TXmlErrors&) = delete;

    // The first error reported (warnings are none) and where it was; ''
    // and 0 when there was none.
    const std::string& First() const noexcept { return FFirst; }
    int32_t Line() const noexcept { return FLine; }
    int32_t Column() const noexcept { return FColumn; }
    // Every message, in order, up to 4 KB.
    const std::string& Text() const noexcept { return FText; }
    // A handler of libxml2's and libxslt's generic kind that keeps the
    // message in the thread's scope, if any.
    static void Generic(void* Context, const char* Message, ...);

private:
    static void Structured(void* Context, xmlErrorPtr Error);
    void Append(std::string_view Message);

    TXmlErrors* FOuter;
    xmlGenericErrorFunc FGeneric;
    void* FGenericContext;
    xmlStructuredErrorFunc FStructured;
    void* FStructuredContext;
    std::string FFirst, FText;
    int32_t FLine = 0, FColumn = 0;
};

// The document of a tree: its existing object or a new one over Data.
IPtr<IXMLDOMDocument> DocumentOf(const PDocData& Data);

// Puts Tree (a document of its own, taken over) in place of Document's
// content, as a load does: other threads see the old tree or the new one.
void ReplaceDocumentTree(IXMLDOMDocument& Document, xmlDocPtr Tree);


// A time bound as messages give it: "60 seconds", or "500 milliseconds"
// for a bound of no whole seconds.
UnicodeString TimeText(uint64_t Milliseconds);

// XPath over Node with the document's selection namespaces; raises for a bad
// expression or a result that is not a node set, and past the bounds of
// steps and processor time.
std::vector<xmlNodePtr> SelectNodes(xmlNodePtr Node, const UnicodeString& Query, const UnicodeString& Namespaces);

}  // namespace Platform::Msxml
