// Trees, locks, node identity, orphans, linking and namespaces.
#include "Platform/Msxml/DomTree.h"

#include <libxml/entities.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/Msxml/XPathFunctions.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

// Implements the DOM's tree operations over libxml2 nodes. A node without a parent is held in its
// TDocData's Orphans, and a namespace record no element declares in LooseNamespaces; both are
// released with that data. Linking a node checks the request, cuts the node loose, hands it over
// to the receiving tree's data and then sets the links, so the namespace pointers and the node
// objects' FData must be brought along at the same time. Locks depend on FData, which a move
// changes. Text and names are checked through DomError, markup is written while declarations are
// temporarily altered, and XPath queries run in a context kept per thread.
const xmlChar* const XmlnsURI = BAD_CAST "http://www.w3.org/2000/xmlns/";

// libxml2 frees the declarations of a document type through its tables,
// and leaves the notation nodes of ours alone.
void FreeNotationNodes(xmlDtdPtr Dtd) noexcept
{
    if (!Dtd) return;
    for (xmlNodePtr c = Dtd->children; c;) {
        // The successor is read first, since c may be freed below.
        xmlNodePtr next = c->next;
        if (c->type == XML_NOTATION_NODE) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
}

// Frees a detached tree by its root. The caller takes the root out of Orphans first, or is
// discarding the whole set, as otherwise the set would free it a second time.
void FreeSubtree(xmlNodePtr Node)
{
    switch (Node->type) {
    case XML_ATTRIBUTE_NODE: xmlFreeProp(reinterpret_cast<xmlAttrPtr>(Node)); break;
    case XML_DTD_NODE:
        FreeNotationNodes(reinterpret_cast<xmlDtdPtr>(Node));
        xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(Node));
        break;
    default: xmlFreeNode(Node); break;
    }
}

}  // namespace

bool ShownInDocumentType(xmlNodePtr Node) noexcept
{
    // Parameter entities serve the subset alone.
    if (Node->type == XML_ENTITY_DECL) {
        // etype exists in the layout of an entity declaration alone, so the cast has to follow the
        // type test. General entities and notations are shown; element and attribute-list
        // declarations answer false.
        const xmlEntityType kind = reinterpret_cast<xmlEntityPtr>(Node)->etype;
        return kind != XML_INTERNAL_PARAMETER_ENTITY && kind != XML_EXTERNAL_PARAMETER_ENTITY;
    }
    return Node->type == XML_NOTATION_NODE;
}

namespace {

bool InDocumentType(xmlNodePtr Node) noexcept
{
    return Node->parent && Node->parent->type == XML_DTD_NODE;
}

// Whether the walk enters Node's children: entity references share the
// entity's content, which is not theirs.
bool OwnsChildren(xmlNodePtr Node)
{
    return Node->type != XML_ENTITY_REF_NODE && Node->type != XML_ATTRIBUTE_NODE;
}

// Pre-order walk of Root's subtree, attributes after their element; Visit
// answers false to stop. Iterative, so depth costs no stack.
template <class F>
bool WalkSubtree(xmlNodePtr Root, F&& Visit)
{
    // For <a x="1"><b/>t</a> the visits are a, x, b, t. Visit may change fields such as ns but
    // must leave the links alone, because the walk reads children, next and parent after the call.
    // The text inside x is passed over, unless the attribute is itself Root.
    xmlNodePtr node = Root;
    while (node) {
        if (!Visit(node)) return false;
        if (node->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = node->properties; a; a = a->next)
                if (!Visit(reinterpret_cast<xmlNodePtr>(a))) return false;
        // An attribute as Root has its value nodes visited here and the walk ends, so its next
        // link, which leads to another attribute of the same element, is not followed.
        if (node->type == XML_ATTRIBUTE_NODE && node == Root) {
            for (xmlNodePtr c = node->children; c; c = c->next)
                if (!Visit(c)) return false;
            return true;
        }
        if (OwnsChildren(node) && node->children) {
            node = node->children;
            continue;
        }
        while (node != Root && !node->next) node = node->parent;
        // Climbing back to Root ends the walk before next is taken, which keeps Root's own
        // siblings out of it.
        if (node == Root) break;
        node = node->next;
    }
    return true;
}

// A node's _private points at its TDOMNode while it has one. The walk stops at the first such node
// and then returns false, hence the negation. CollectOrphan relies on this to keep a tree as long
// as an object still refers into it.
bool HasNodeObjects(xmlNodePtr Root)
{
    return !WalkSubtree(Root, [](xmlNodePtr n) { return n->_private == nullptr; });
}

xmlNodePtr RootOf(xmlNodePtr Node)
{
    while (Node->parent) Node = Node->parent;
    return Node;
}

// Points every reference to From in Root's subtree at To.
void RedirectNamespace(xmlNodePtr Root, xmlNsPtr From, xmlNsPtr To)
{
    // Compares the record's address, not its prefix or name, so nodes bound through another
    // declaration of the same namespace stay as they are. The type test comes first because
    // declarations keep other data where ns lies.
    WalkSubtree(Root, [&](xmlNodePtr n) {
        if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns == From) n->ns = To;
        return true;
    });
}

// Whether Node, an element or an attribute, is in no namespace: it has
// none, or one of no name.
bool InNoNamespace(xmlNodePtr Node)
{
    return !Node->ns || !Node->ns->href || !*Node->ns->href;
}

// The declaration of Prefix in force at the start of Element's content.
// An element of no namespace ends the default namespace for its content, as
// a save writes it with xmlns="".
xmlNsPtr DeclarationInForce(xmlDocPtr Doc, xmlNodePtr Element, const xmlChar* Prefix)
{
    if (Prefix) return xmlSearchNs(Doc, Element, Prefix);
    // An element's own default declaration is tested before its lack of a namespace. With <a
    // xmlns="u"><b/></a>, where b is in no namespace, the search from b finds no declaration on b
    // and stops there with null, although a declares "u".
    for (xmlNodePtr e = Element; e && e->type == XML_ELEMENT_NODE; e = e->parent) {
        for (xmlNsPtr d = e->nsDef; d; d = d->next)
            if (!d->prefix) return d;
        if (InNoNamespace(e)) return nullptr;
    }
    return nullptr;
}

// Drops the declarations in Root's subtree that an enclosing element
// already makes, in force there, with the same prefix and name, so each is
// declared once.
void TidyNamespaces(xmlDocPtr Doc, xmlNodePtr Root)
{
    // Elements come in document order, so an outer duplicate is gone before the inner ones are
    // compared. Below <r xmlns:p="u">, in <a xmlns:p="u"><b xmlns:p="u"/></a>, a's declaration is
    // dropped first; b's is then compared with r's and dropped too.
    std::vector<xmlNodePtr> elements;
    WalkSubtree(Root, [&](xmlNodePtr n) {
        if (n->type == XML_ELEMENT_NODE) elements.push_back(n);
        return true;
    });
    for (xmlNodePtr e : elements) {
        // link is the pointer that leads to the current declaration, be it nsDef or a
        // predecessor's next, so a declaration can be taken out without a case for the first. It
        // advances past a declaration that is kept and stays put after a removal.
        xmlNsPtr* link = &e->nsDef;
        while (xmlNsPtr d = *link) {
            xmlNsPtr outer = e->parent && e->parent->type == XML_ELEMENT_NODE ? DeclarationInForce(Doc, e->parent, d->prefix)
                                                                              : nullptr;
            if (outer && xmlStrEqual(outer->href, d->href)) {
                // Must come before d is freed: elements and attributes below e may still point at
                // it.
                RedirectNamespace(e, d, outer);
                *link = d->next;
                d->next = nullptr;
                xmlFreeNs(d);
            } else {
                link = &d->next;
            }
        }
    }
}

// Deeper trees are refused: libxml2 copies and re-homes subtrees recursively.
constexpr int MaxTreeDepth = 4096;

int DepthOf(xmlNodePtr Node)
{
    // Counts Node itself and the document node: a document's root element has depth 2.
    int depth = 0;
    for (; Node; Node = Node->parent) ++depth;
    return depth;
}

int HeightOf(xmlNodePtr Root)
{
    // A node without children or attributes has height 1, and <a>t</a> has height 2. Each visited
    // node climbs back to Root to find its level, so the cost grows with the number of nodes times
    // their depth.
    int height = 0;
    WalkSubtree(Root, [&](xmlNodePtr n) {
        int d = 0;
        for (xmlNodePtr p = n; p && p != Root; p = p->parent) ++d;
        height = std::max(height, d + 1);
        return true;
    });
    return height;
}

bool IsAncestorOrSelf(xmlNodePtr Candidate, xmlNodePtr Node)
{
    for (; Node; Node = Node->parent)
        if (Node == Candidate) return true;
    return false;
}

}  // namespace

// ---- text and errors -------------------------------------------------------------------------

UnicodeString FromXml(const xmlChar* Text)
{
    // A null pointer, as libxml2 uses for an absent name or value, becomes the empty string.
    return Text ? Rtl::FromUtf8(reinterpret_cast<const char*>(Text)) : UnicodeString();
}

std::string ToXml(const UnicodeString& Text)
{
    return Rtl::ToUtf8(Text);
}

std::string QualifiedName(xmlNodePtr Node)
{
    std::string name;
    // Only elements and attributes have a namespace field: declarations lay out other fields there.
    const bool named = Node->type == XML_ELEMENT_NODE || Node->type == XML_ATTRIBUTE_NODE;
    if (named && Node->ns && Node->ns->prefix) name = std::string(reinterpret_cast<const char*>(Node->ns->prefix)) + ":";
    if (Node->name) name += reinterpret_cast<const char*>(Node->name);
    return name;
}

// Looks at the first character alone, so callers may pass the rest of the text from there. The
// units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Control characters, lone
// surrogates, FFFE and FFFF are given by their code without the character itself, which a message
// could not show.
UnicodeString CharacterName(Rtl::UnicodeStringView Character)
{
    if (Character.empty()) return {};
    char32_t c = Character[0];
    size_t units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && Character.size() > 1 && Character[1] >= 0xDC00 && Character[1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (Character[1] - 0xDC00);
        units = 2;
    }
    const UnicodeString code = u"U+" + Rtl::IntToHex(c, 4);
    const bool shows = c >= 0x20 && (c < 0x7F || c >= 0xA0) && (c < 0xD800 || c > 0xDFFF) && c != 0xFFFE && c != 0xFFFF;
    return shows ? u"\"" + UnicodeString(Character.substr(0, units)) + u"\" (" + code + u")" : code;
}

void CheckName(const UnicodeString& Name, bool Qualified)
{
    const std::string name = ToXml(Name);
    // Splits at the first colon. "a:b" is tested as "a" and "b"; "a:b:c" fails because "b:c" is no
    // NCName, and ":b" because the prefix is empty. Unless Qualified is set, a colon alone is
    // enough to refuse the name.
    const size_t colon = name.find(':');
    const bool valid = colon == std::string::npos
                           ? xmlValidateNCName(BAD_CAST name.c_str(), 0) == 0
                           : Qualified && xmlValidateNCName(BAD_CAST name.substr(0, colon).c_str(), 0) == 0 &&
                                 xmlValidateNCName(BAD_CAST name.substr(colon + 1).c_str(), 0) == 0;
    if (!valid) DomError(Rtl::E_FAIL, u"This name may not contain the ':' character or is not valid: " + Name);
}

void DomError(Rtl::HRESULT Code, Rtl::UnicodeStringView Reason)
{
    // The checks in this code go straight on after the call as if the condition had held, so this
    // has to leave by the exception and not return.
    Rtl::Raise<Com::EOleException>(UnicodeString(Reason), Code, UnicodeString(), UnicodeString(), 0);
}

// ---- trees and locks -------------------------------------------------------------------------

TDocData::~TDocData()
{
    // Orphans go before the document because libxml2 looks at a node's doc while freeing it, to
    // tell strings of the document's dictionary from the node's own. Loose namespaces go last,
    // when no node is left that points at them.
    for (xmlNodePtr n : Orphans) FreeSubtree(n);
    FreeTree(Doc);
    for (xmlNsPtr ns : LooseNamespaces) xmlFreeNs(ns);
}

void FreeTree(xmlDocPtr Doc) noexcept
{
    if (!Doc) return;
    // Has to happen while the subset still exists, since xmlFreeDoc frees the subset itself but
    // not these nodes.
    FreeNotationNodes(Doc->intSubset);
    xmlFreeDoc(Doc);
}

// Order pairs a notation's name with the child of Dtd it comes after; null stands for the start of
// the list. With ("m", E) and then ("n", E) the children read E, m, n, so notations sharing a
// place keep the order they are given in.
void AddNotationNodes(xmlDtdPtr Dtd, const std::vector<std::pair<std::string, xmlNodePtr>>& Order)
{
    xmlNodePtr dtd = reinterpret_cast<xmlNodePtr>(Dtd);
    for (const auto& [name, after] : Order) {
        // xmlNewDocPI serves as a way to get a plain node with a name and no content; the type is
        // changed before the node is linked. FreeNotationNodes finds the nodes again by that type.
        xmlNodePtr node = xmlNewDocPI(Dtd->doc, BAD_CAST name.c_str(), nullptr);
        if (!node) throw std::bad_alloc();
        node->type = XML_NOTATION_NODE;
        node->parent = dtd;
        // After the notations already put after the same child.
        xmlNodePtr prev = after;
        for (xmlNodePtr n = prev ? prev->next : dtd->children; n && n->type == XML_NOTATION_NODE; n = n->next) prev = n;
        // The new node takes its links from its neighbours before these are pointed at it. Where
        // there is no neighbour on one side, the document type's children or last is set in its
        // place, so both ends of the list stay right.
        node->prev = prev;
        node->next = prev ? prev->next : dtd->children;
        (prev ? prev->next : dtd->children) = node;
        (node->next ? node->next->prev : dtd->last) = node;
    }
}

namespace {

// N or the first node after it (Forward) or before it that a document type shows as its child.
xmlNodePtr ShownFrom(xmlNodePtr N, bool Forward) noexcept
{
    while (N && !ShownInDocumentType(N)) N = Forward ? N->next : N->prev;
    return N;
}

xmlNodePtr ChildAtEnd(xmlNodePtr Node, bool First) noexcept
{
    // A document type's children are searched inwards from the end asked for, until one is found
    // that it shows. Other types answer null, among them attributes and entity references,
    // although libxml2 may give them children.
    switch (Node->type) {
    case XML_ELEMENT_NODE: case XML_DOCUMENT_NODE: case XML_DOCUMENT_FRAG_NODE: return First ? Node->children : Node->last;
    case XML_DTD_NODE: return ShownFrom(First ? Node->children : Node->last, First);
    default: return nullptr;
    }
}

xmlNodePtr SiblingOf(xmlNodePtr Node, bool Next) noexcept
{
    // libxml2 chains an element's attributes through next and prev, which the DOM does not present
    // as siblings. A node without a parent is the root of its tree and has none either.
    if (Node->type == XML_ATTRIBUTE_NODE || !Node->parent) return nullptr;
    xmlNodePtr n = Next ? Node->next : Node->prev;
    return InDocumentType(Node) ? ShownFrom(n, Next) : n;
}

}  // namespace

xmlNodePtr FirstChildOf(xmlNodePtr Node) noexcept { return ChildAtEnd(Node, true); }
xmlNodePtr LastChildOf(xmlNodePtr Node) noexcept { return ChildAtEnd(Node, false); }
xmlNodePtr NextSiblingOf(xmlNodePtr Node) noexcept { return SiblingOf(Node, true); }
xmlNodePtr PreviousSiblingOf(xmlNodePtr Node) noexcept { return SiblingOf(Node, false); }

TTreeLock::TTreeLock(const TDOMNode& Node)
{
    // Another thread may move the node between reading FData and getting the lock, as MoveSubtree
    // stores a new value there. If the value differs once the lock is held, the lock belongs to
    // the tree the node has left, so it is given up and the loop starts again.
    for (;;) {
        FA = Node.FData.load();
        FA->Lock.lock();
        if (Node.FData.load() == FA) return;
        FA->Lock.unlock();
    }
}

TTreeLock::TTreeLock(const TDOMNode& A, const TDOMNode& B)
{
    for (;;) {
        FA = A.FData.load();
        FB = B.FData.load();
        // std::lock takes both without deadlock when another thread asks for the same two trees in
        // the opposite order. For two nodes of one tree the same Lock is taken twice and released
        // twice, so it must be of a kind a thread may take again.
        std::lock(FA->Lock, FB->Lock);
        if (A.FData.load() == FA && B.FData.load() == FB) return;
        FA->Lock.unlock();
        FB->Lock.unlock();
    }
}

TTreeLock::~TTreeLock()
{
    // FB is set by the constructor for two nodes and stays empty with the one for a single node.
    if (FB) FB->Lock.unlock();
    FA->Lock.unlock();
}

// ---- orphans, cutting and linking ------------------------------------------------------------

xmlNodePtr AddOrphan(const PDocData& Data, xmlNodePtr Node)
{
    // Lets callers pass what a libxml2 constructor returned directly: null there means it could
    // not allocate. From the insertion on, Data frees the node unless it is linked or collected
    // first.
    if (!Node) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
    Data->Orphans.insert(Node);
    return Node;
}

// Makes a namespace record that is in no element's nsDef, for attributes that stand outside an
// element. The strings are copied, so the declaration they come from may be freed afterwards. The
// record lives until Data is destroyed, however many nodes come to share or drop it.
xmlNsPtr LooseNamespace(const PDocData& Data, const xmlChar* Href, const xmlChar* Prefix)
{
    xmlNsPtr ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
    std::memset(ns, 0, sizeof(xmlNs));
    ns->type = XML_NAMESPACE_DECL;
    ns->href = xmlStrdup(Href);
    ns->prefix = Prefix ? xmlStrdup(Prefix) : nullptr;
    Data->LooseNamespaces.push_back(ns);
    return ns;
}

void CutNode(const PDocData& Data, xmlNodePtr Node)
{
    // A node without a parent is already the root of its tree, and there is nothing to cut.
    if (!Node->parent) return;
    Data->Changed();
    // Unlinking comes before the namespaces are set right. xmlReconciliateNs then no longer finds
    // the old ancestors' declarations and makes new ones on Node, so the cut subtree holds no
    // pointer into the tree it left. An attribute cannot carry declarations and gets a loose
    // record instead.
    xmlUnlinkNode(Node);
    if (Node->type == XML_ELEMENT_NODE)
        xmlReconciliateNs(Node->doc, Node);
    else if (Node->type == XML_ATTRIBUTE_NODE && Node->ns)
        Node->ns = LooseNamespace(Data, Node->ns->href, Node->ns->prefix);
    Data->Orphans.insert(Node);
}

// Frees the whole tree Node is in, provided its root is an orphan and no node object refers into
// it. For a node still in a document the root is the document, which is not among the orphans, and
// nothing happens. Callers must treat Node as gone afterwards.
void CollectOrphan(const PDocData& Data, xmlNodePtr Node)
{
    xmlNodePtr root = RootOf(Node);
    auto it = Data->Orphans.find(root);
    if (it == Data->Orphans.end() || HasNodeObjects(root)) return;
    Data->Orphans.erase(it);
    FreeSubtree(root);
}

void MoveSubtree(xmlNodePtr Root, const PDocData& Into)
{
    // xmlSetTreeDoc changes the doc of the nodes; the node objects then have to follow, because
    // TTreeLock finds the lock to take through FData. With one done and not the other, a thread
    // would hold one tree's lock while working on another's nodes.
    xmlSetTreeDoc(Root, Into->Doc);
    WalkSubtree(Root, [&](xmlNodePtr n) {
        if (n->_private) static_cast<TDOMNode*>(n->_private)->FData.store(Into);
        return true;
    });
}

// Takes Node, a root of From's orphans, over into Into.
static void Adopt(const PDocData& Into, xmlNodePtr Node, const PDocData& From)
{
    // From here until the caller links it, Node is in no set of orphans and nothing would free it,
    // so nothing between the two may raise.
    From->Orphans.erase(Node);
    if (From != Into) MoveSubtree(Node, Into);
}

namespace {

// Raises unless Node may stand under Parent; what a fragment brings is
// checked whole before any of it moves. Replacing, a child of Parent that
// Node takes the place of, does not count against the one root element.
void CheckPlacement(xmlNodePtr Parent, xmlNodePtr Node, xmlNodePtr Replacing)
{
    const xmlElementType parentType = Parent->type;
    if (parentType != XML_ELEMENT_NODE && parentType != XML_DOCUMENT_NODE && parentType != XML_DOCUMENT_FRAG_NODE)
        RaiseNodeTypeError(Parent);
    switch (Node->type) {
    case XML_ATTRIBUTE_NODE: case XML_DOCUMENT_NODE: case XML_DTD_NODE: case XML_ENTITY_DECL: case XML_NOTATION_NODE:
        RaiseNodeTypeError(Node);
    default: break;
    }
    // Node itself counts as its own ancestor here, so appending a node to itself is refused as
    // well. Either case would close a cycle through the parent links, and the climbing loops would
    // not end.
    if (IsAncestorOrSelf(Node, Parent)) DomError(Rtl::E_FAIL, u"The new child node is an ancestor of the parent node.");
    if (parentType != XML_DOCUMENT_NODE) return;
    const bool fragment = Node->type == XML_DOCUMENT_FRAG_NODE;
    int elements = 0;
    // A fragment is judged by its children, as they are what will stand under the document; for
    // another node the loop runs once, on the node itself.
    for (xmlNodePtr n = fragment ? Node->children : Node; n; n = fragment ? n->next : nullptr) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_ENTITY_REF_NODE)
            RaiseNodeTypeError(n);
        if (n->type == XML_ELEMENT_NODE) ++elements;
    }
    // With root a in the document, inserting b counts 1 + 1 and is refused, while replacing a with
    // b leaves a out and counts 1. Node is left out too, so that moving the present root within
    // its document does not count it twice.
    for (xmlNodePtr c = Parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c != Node && c != Replacing) ++elements;
    if (elements > 1) DomError(Rtl::E_FAIL, u"Only one top level element is allowed in an XML document.");
}

}  // namespace

void LinkNode(const PDocData& Into, xmlNodePtr Parent, xmlNodePtr Node, xmlNodePtr Before, const PDocData& From,
              xmlNodePtr Replacing)
{
    // A null Before means appending at the end.
    if (Before && Before->parent != Parent)
        DomError(Rtl::E_INVALIDARG, u"Insert position node must be a Child of the node to insert under.");
    CheckPlacement(Parent, Node, Replacing);
    if (Node->type == XML_DOCUMENT_FRAG_NODE) {
        // Each child goes in front of the same Before, which keeps their order: with children 1
        // and 2 before X the list becomes 1 X and then 1 2 X. CutNode makes the child an orphan of
        // From first, and the recursive call takes it over from there. The fragment itself is left
        // empty and is not linked.
        while (xmlNodePtr child = Node->children) {
            CutNode(From, child);
            LinkNode(Into, Parent, child, Before, From, Replacing);
        }
        return;
    }
    // Under a document's root element the parent has depth 2, so a single new text node gives 2 +
    // 1 = 3. Both counts include their own node, which makes the sum the depth of the deepest node
    // after linking.
    if (DepthOf(Parent) + (Node->children ? HeightOf(Node) : 1) > MaxTreeDepth)
        DomError(Rtl::E_FAIL, u"The tree would be nested too deeply.");
    // Inserting a node before itself leaves it where it is. Its own links are gone after the cut,
    // so the place has to be remembered by the next sibling.
    if (Before == Node) Before = Node->next;
    // The checks above come before this first change, so a refused node stays where it was. After
    // the cut Node is surely among From's orphans, which is what Adopt expects.
    CutNode(From, Node);
    Adopt(Into, Node, From);
    Into->Changed();
    // The links are set by hand because xmlAddChild and xmlAddPrevSibling may merge a text node
    // into a neighbouring one and free it, while a node object could still point at the freed
    // node.
    Node->parent = Parent;
    if (Before) {
        Node->next = Before;
        Node->prev = Before->prev;
        if (Before->prev)
            Before->prev->next = Node;
        else
            Parent->children = Node;
        Before->prev = Node;
    } else {
        Node->next = nullptr;
        Node->prev = Parent->last;
        if (Parent->last)
            Parent->last->next = Node;
        else
            Parent->children = Node;
        Parent->last = Node;
    }
    // The cut may have declared on Node what its old ancestors declared; here the declarations the
    // new surroundings already make are dropped again. This needs the parent link, as the search
    // starts from there.
    if (Node->type == XML_ELEMENT_NODE) TidyNamespaces(Into->Doc, Node);
}

// ---- content XML can hold -------------------------------------------------------------------------

namespace {

UnicodeString Quoted(const xmlChar* Name)
{
    return u"\"" + FromXml(Name) + u"\"";
}

// Node as a message names it: its kind, its name where it has one, and
// the element it is in.
UnicodeString Described(xmlNodePtr Node)
{
    UnicodeString what;
    switch (Node->type) {
    case XML_ATTRIBUTE_NODE: what = u"attribute \"" + FromXml(BAD_CAST QualifiedName(Node).c_str()) + u"\""; break;
    case XML_ELEMENT_NODE: return u"element \"" + FromXml(BAD_CAST QualifiedName(Node).c_str()) + u"\"";
    case XML_PI_NODE: what = u"processing instruction " + Quoted(Node->name); break;
    case XML_COMMENT_NODE: what = u"a comment"; break;
    case XML_CDATA_SECTION_NODE: what = u"a CDATA section"; break;
    case XML_DOCUMENT_FRAG_NODE: return u"a document fragment";
    default: what = u"a text node"; break;
    }
    // Goes up one level at the most, since an element returns above without naming its own parent:
    // attribute "x" of element "a".
    if (Node->parent && Node->parent->type == XML_ELEMENT_NODE) what += u" of " + Described(Node->parent);
    return what;
}

// At counts from 0 in UTF-16 units, and the message from 1.
[[noreturn]] void RaiseContent(const UnicodeString& What, const UnicodeString& Held, size_t At, Rtl::UnicodeStringView Why)
{
    DomError(Rtl::E_FAIL, u"The text of " + What + u" holds " + Held + u" at position " + Rtl::UIntToStr(At + 1) + u", " +
                              UnicodeString(Why) + u".");
}

// Checks Text as content of a node of Type, described by Describe.
template <class F>
void Check(xmlElementType Type, Rtl::UnicodeStringView Text, F&& Describe)
{
    const size_t n = Text.size();
    for (size_t i = 0; i < n; ++i) {
        const Rtl::Char c = Text[i];
        if (c >= 0x20 && c < 0xD800) continue;
        // A high surrogate followed by a low one is accepted and the low one skipped with it. What
        // reaches the last branch below 0xE000 is therefore a surrogate without its partner. Tab,
        // line feed and carriage return are the control characters below 0x20 that XML admits.
        bool excluded;
        if (c < 0x20)
            excluded = c != u'\t' && c != u'\n' && c != u'\r';
        else if (c <= 0xDBFF && i + 1 < n && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF)
            excluded = (++i, false);
        else
            excluded = c <= 0xDFFF || c == 0xFFFE || c == 0xFFFF;
        if (excluded) RaiseContent(Describe(), CharacterName(Text.substr(i)), i, u"a character XML cannot hold");
    }
    // A final hyphen is refused apart from "--" because it would run into the closing mark: "a-"
    // would be written <!--a--->. Text and CDATA have no further rule here; libxml2 writes a CDATA
    // section holding "]]>" as more than one section.
    if (Type == XML_COMMENT_NODE) {
        if (const size_t at = Text.find(u"--"); at != Rtl::UnicodeStringView::npos)
            RaiseContent(Describe(), u"\"--\"", at, u"which a comment cannot hold");
        if (!Text.empty() && Text.back() == u'-')
            RaiseContent(Describe(), u"\"-\"", n - 1, u"where a comment cannot end");
    }
    if (Type == XML_PI_NODE)
        if (const size_t at = Text.find(u"?>"); at != Rtl::UnicodeStringView::npos)
            RaiseContent(Describe(), u"\"?>\"", at, u"which a processing instruction cannot hold");
}

}  // namespace

void CheckContent(xmlNodePtr Node, Rtl::UnicodeStringView Text)
{
    // The description is passed as a function so that its strings are built when the text is
    // refused and not for every valid one.
    Check(Node->type, Text, [&] { return Described(Node); });
}

// Takes the name apart from the element because the value can be checked before there is an
// attribute node to describe.
void CheckAttributeValue(xmlNodePtr Element, const std::string& Name, Rtl::UnicodeStringView Text)
{
    Check(XML_ATTRIBUTE_NODE, Text, [&] { return u"attribute " + Quoted(BAD_CAST Name.c_str()) + u" of " + Described(Element); });
}

TLoneSurrogate FindLoneSurrogate(Rtl::UnicodeStringView Text)
{
    TLoneSurrogate found;
    size_t lineStart = 0;
    int32_t line = 1;
    for (size_t i = 0, n = Text.size(); i < n; ++i) {
        const Rtl::Char c = Text[i];
        if (c == u'\n') {
            ++line;
            lineStart = i + 1;
        }
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < n && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        found.Reason = u"The text holds " + CharacterName(Text.substr(i)) + u" at position " + Rtl::UIntToStr(i + 1) +
                       u", a character XML cannot hold.";
        found.Line = line;
        found.Column = static_cast<int32_t>(i - lineStart + 1);
        break;
    }
    return found;
}

// ---- attributes and declarations -----------------------------------------------------------------

void SetAttrValue(xmlAttrPtr Attr, const std::string& Value)
{
    // Frees the old value nodes, so pointers to them must not be used afterwards. The new text is
    // stored as it stands, with no entities read from it: an "&" in Value is just that character.
    // An empty value leaves the attribute without children, which NodeText reads back as "".
    xmlFreeNodeList(Attr->children);
    Attr->children = Attr->last = nullptr;
    if (Value.empty()) return;
    xmlNodePtr text = xmlNewDocText(Attr->doc, BAD_CAST Value.c_str());
    text->parent = reinterpret_cast<xmlNodePtr>(Attr);
    Attr->children = Attr->last = text;
}

bool IsDeclarationAttr(xmlNodePtr Attr)
{
    // An attribute with a namespace is judged by that namespace, whatever its name. Without one
    // the written name decides: "xmlns" or "xmlns:p", but not "xmlnsp", as the comparison of six
    // characters takes in the colon.
    if (Attr->ns) return xmlStrEqual(Attr->ns->href, XmlnsURI);
    return xmlStrEqual(Attr->name, BAD_CAST "xmlns") || xmlStrncmp(Attr->name, BAD_CAST "xmlns:", 6) == 0;
}

// A null Prefix means the default namespace. That one may have an empty Href, which ends the
// default namespace for the element; a prefix may not. The prefix "xml" and its namespace belong
// together, so either of them with another partner is refused.
void CheckDeclaration(const xmlChar* Prefix, const xmlChar* Href)
{
    const auto quoted = [](const xmlChar* Text) { return u"\"" + FromXml(Text) + u"\""; };
    if (xmlStrEqual(Prefix, BAD_CAST "xmlns")) DomError(Rtl::E_FAIL, u"The prefix \"xmlns\" cannot be declared.");
    if (xmlStrEqual(Href, XmlnsURI)) DomError(Rtl::E_FAIL, u"The namespace " + quoted(XmlnsURI) + u" cannot be declared.");
    const bool xmlPrefix = xmlStrEqual(Prefix, BAD_CAST "xml"), xmlNamespace = xmlStrEqual(Href, XML_XML_NAMESPACE);
    if (xmlPrefix && !xmlNamespace)
        DomError(Rtl::E_FAIL, u"The prefix \"xml\" can only be bound to " + quoted(XML_XML_NAMESPACE) + u".");
    if (xmlNamespace && !xmlPrefix)
        DomError(Rtl::E_FAIL, u"The namespace " + quoted(XML_XML_NAMESPACE) + u" can only be bound to the prefix \"xml\".");
    if (Prefix && (!Href || !*Href))
        DomError(Rtl::E_FAIL, u"The prefix " + quoted(Prefix) + u" cannot be bound to an empty namespace.");
}

xmlNsPtr NewDeclaration(xmlNodePtr Element, const xmlChar* Href, const xmlChar* Prefix)
{
    CheckDeclaration(Prefix, Href);
    // Every document binds "xml" without declaring it.
    xmlNsPtr ns = xmlStrEqual(Prefix, BAD_CAST "xml") ? xmlSearchNs(Element->doc, Element, Prefix)
                                                      : xmlNewNs(Element, Href, Prefix);
    // xmlNewNs also answers null when Element already declares the same prefix, so changing an
    // existing declaration has to go through DeclareFromAttr.
    if (!ns) DomError(Rtl::E_FAIL, u"The namespace declaration is not valid.");
    return ns;
}

namespace {

// Whether an element at or above Node (an element or an attribute), below
// Element, declares Prefix again: there Element's declaration of it is not
// the one in force.
bool DeclaredAgainBelow(xmlNodePtr Element, xmlNodePtr Node, const xmlChar* Prefix)
{
    // An attribute has no declarations of its own, so the search starts at its element. Element
    // itself is not examined, as its declaration is the one being asked about.
    for (xmlNodePtr e = Node->type == XML_ATTRIBUTE_NODE ? Node->parent : Node; e && e != Element; e = e->parent)
        for (xmlNsPtr d = e->nsDef; d; d = d->next)
            if (xmlStrEqual(d->prefix, Prefix)) return true;
    return false;
}

// Changing the declaration Declaration of Element to Href moves the nodes
// named through it: refused where it would give an element two attributes
// of one name in one namespace, which no parser reads, and where it would
// move a node past a declaration of the same prefix below Element, which
// is the one in force where the node stands: no markup could say both.
void CheckRebinding(xmlNodePtr Element, xmlNsPtr Declaration, const xmlChar* Href)
{
    const bool moves = !xmlStrEqual(Declaration->href, Href);
    const auto declarationName = [&] { return Declaration->prefix ? u"xmlns:" + FromXml(Declaration->prefix) : UnicodeString(u"xmlns"); };
    WalkSubtree(Element, [&](xmlNodePtr n) {
        if (moves && (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns == Declaration &&
            DeclaredAgainBelow(Element, n, Declaration->prefix))
            DomError(Rtl::E_FAIL, u"The declaration would change the namespace of " + Described(n) +
                                      u", where another declaration of \"" + declarationName() + u"\" is in force.");
        if (n->type != XML_ELEMENT_NODE) return true;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            // In <e xmlns:p="u" xmlns:q="v" p:x="1" q:x="2"/> changing p to "v" would make both
            // attributes x in "v". The search looks for such a q:x, bound through another
            // declaration that already has the new name.
            if (a->ns != Declaration) continue;
            for (xmlAttrPtr b = n->properties; b; b = b->next)
                if (b != a && b->ns && b->ns != Declaration && xmlStrEqual(b->ns->href, Href) && xmlStrEqual(b->name, a->name))
                    DomError(Rtl::E_FAIL, u"The declaration would give " + Described(n) + u" two attributes \"" +
                                              FromXml(a->name) + u"\" in the namespace \"" + FromXml(Href) + u"\".");
        }
        return true;
    });
}

}  // namespace

void DeclareFromAttr(const PDocData&, xmlNodePtr Element, xmlNodePtr Attr)
{
    // The prefix stays null for a default declaration. Otherwise it points into Attr's name: the
    // whole of it for an attribute bound to the xmlns namespace, or the part after the six
    // characters "xmlns:" when the name was given in one piece. Attr must therefore outlive its
    // use here.
    const xmlChar* prefix = nullptr;
    if (Attr->ns && Attr->ns->prefix)
        prefix = Attr->name;
    else if (!Attr->ns && xmlStrncmp(Attr->name, BAD_CAST "xmlns:", 6) == 0)
        prefix = Attr->name + 6;
    const std::string href = NodeText(Attr);
    CheckDeclaration(prefix, BAD_CAST href.c_str());
    // A default over the element's own name, of no namespace, would save
    // it in that namespace.
    if (!prefix && !href.empty() && InNoNamespace(Element))
        DomError(Rtl::E_FAIL, u"The default namespace cannot be declared on " + Described(Element) + u", which is in no namespace.");
    for (xmlNsPtr d = Element->nsDef; d; d = d->next)
        if (xmlStrEqual(d->prefix, prefix)) {
            // The record is changed in place, so the nodes pointing at it take on the new
            // namespace with it. That is why the check has to pass before the old name is freed:
            // it raises with the tree still untouched.
            CheckRebinding(Element, d, BAD_CAST href.c_str());
            xmlFree(const_cast<xmlChar*>(d->href));
            d->href = xmlStrdup(BAD_CAST href.c_str());
            d->_private = nullptr;   // shown again, if it was removed
            // An empty default is no namespace: what it named has none, so
            // no copy or move of it declares a prefix for the empty one.
            if (href.empty()) RedirectNamespace(Element, d, nullptr);
            return;
        }
    NewDeclaration(Element, BAD_CAST href.c_str(), prefix);
}

xmlNsPtr PrefixBinding(xmlNodePtr Element, const std::string& Prefix, const UnicodeString& Name)
{
    xmlNsPtr ns = xmlSearchNs(Element->doc, Element, BAD_CAST Prefix.c_str());
    if (!ns) DomError(Rtl::E_FAIL, UnboundPrefixMessage(Name));
    return ns;
}

UnicodeString UnboundPrefixMessage(const UnicodeString& Name)
{
    return u"A prefixed name needs a namespace: " + Name;
}

void BindAttributePrefix(const PDocData& Data, xmlNodePtr Element, xmlNodePtr Attr)
{
    xmlNsPtr ns = Attr->ns;
    // Concerns an attribute that has a prefix but no namespace name yet. It takes the binding in
    // force at Element, or is refused where there is none. The result is a loose copy because the
    // attribute is not part of the element at this point.
    if (!ns || !ns->prefix || (ns->href && *ns->href)) return;
    const xmlNsPtr found =
        PrefixBinding(Element, reinterpret_cast<const char*>(ns->prefix), FromXml(BAD_CAST QualifiedName(Attr).c_str()));
    Attr->ns = LooseNamespace(Data, found->href, found->prefix);
}

namespace {
// What the _private field of a declaration the DOM no longer shows points at.
char RemovedMark;
}  // namespace

// The address of RemovedMark is the mark; its value is not read. On a namespace record _private
// holds this mark or null, not a node object as it does on a node.
bool IsRemovedDeclaration(xmlNsPtr Ns) noexcept { return Ns->_private == &RemovedMark; }

// Prefix "" stands for the default declaration. Answers false when Element makes no such
// declaration that is still shown; one already marked as removed is passed over, so removing it a
// second time answers false too.
bool RemoveDeclaration(const PDocData& Data, xmlNodePtr Element, const std::string& Prefix)
{
    xmlNsPtr* link = &Element->nsDef;
    while (*link && (IsRemovedDeclaration(*link) ||
                     Prefix != ((*link)->prefix ? reinterpret_cast<const char*>((*link)->prefix) : "")))
        link = &(*link)->next;
    xmlNsPtr d = *link;
    if (!d) return false;
    // The walk stops at the first node bound through d and then returns false, so used is true
    // when there is one.
    const bool used = !WalkSubtree(Element, [&](xmlNodePtr n) {
        return !((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns == d);
    });
    // Nodes still point at the record, and freeing it would leave them with a dangling namespace.
    // It stays in nsDef under the mark, and DeclareFromAttr clears the mark when the same prefix
    // is declared again.
    if (used) {
        d->_private = &RemovedMark;
        return true;
    }
    Data->Changed();
    *link = d->next;
    d->next = nullptr;
    xmlFreeNs(d);
    return true;
}

// Builds an attribute that stands for a declaration, as libxml2 keeps declarations apart from
// attributes. The prefix becomes the local name: "p" with the prefix "xmlns" reads xmlns:p, and
// the default is named plain "xmlns". IsDeclarationAttr recognises it by the namespace set here.
xmlNodePtr DeclarationAttr(const PDocData& Data, xmlNsPtr Ns)
{
    xmlAttrPtr attr = xmlNewDocProp(Data->Doc, Ns->prefix ? Ns->prefix : BAD_CAST "xmlns", nullptr);
    // Made an orphan before its value is set, so that Data already owns the attribute if a later
    // step raises.
    AddOrphan(Data, reinterpret_cast<xmlNodePtr>(attr));
    SetAttrValue(attr, Ns->href ? reinterpret_cast<const char*>(Ns->href) : "");
    attr->ns = LooseNamespace(Data, XmlnsURI, Ns->prefix ? BAD_CAST "xmlns" : nullptr);
    return reinterpret_cast<xmlNodePtr>(attr);
}

namespace {

// A prefix bound to Href where Element stands, or else a new one declared
// on Element, "ns1" or the first of "ns2", "ns3" ... nothing binds there:
// XML puts an attribute in a namespace only by its prefix.
xmlNsPtr PrefixFor(xmlNodePtr Element, const xmlChar* Href)
{
    if (xmlStrEqual(Href, XML_XML_NAMESPACE)) return xmlSearchNs(Element->doc, Element, BAD_CAST "xml");
    // Finding the namespace on an ancestor is not enough; the prefix must still lead to that
    // declaration from Element. If an outer element binds p to Href and Element binds p to
    // something else, p is passed over. Default declarations are too, since they do not apply to
    // attributes.
    for (xmlNodePtr e = Element; e && e->type == XML_ELEMENT_NODE; e = e->parent)
        for (xmlNsPtr d = e->nsDef; d; d = d->next)
            if (d->prefix && xmlStrEqual(d->href, Href) && xmlSearchNs(Element->doc, Element, d->prefix) == d) return d;
    for (int n = 1;; ++n) {
        const std::string prefix = "ns" + std::to_string(n);
        if (!xmlSearchNs(Element->doc, Element, BAD_CAST prefix.c_str()))
            return NewDeclaration(Element, Href, BAD_CAST prefix.c_str());
    }
}

}  // namespace

void SetAttributeNode(const PDocData& Data, xmlNodePtr Element, xmlNodePtr Attr, const PDocData& From)
{
    if (Attr->type != XML_ATTRIBUTE_NODE) DomError(Rtl::E_INVALIDARG, u"The node is not an attribute.");
    if (IsDeclarationAttr(Attr)) {
        DeclareFromAttr(Data, Element, Attr);
        return;
    }
    // Setting an attribute its element already holds changes nothing.
    if (Attr->parent == Element) return;
    if (Attr->parent) DomError(Rtl::E_FAIL, u"The attribute is in use by another element.");
    BindAttributePrefix(Data, Element, Attr);
    // Refused, the attribute stays an orphan of its tree.
    xmlNsPtr found = nullptr;
    if (xmlNsPtr ns = Attr->ns; ns && !ns->prefix) {
        // Made in a namespace without a prefix, whatever the element's own.
        found = PrefixFor(Element, ns->href);
    } else if (ns) {
        found = xmlSearchNs(Data->Doc, Element, ns->prefix);
        // If the prefix is unbound at Element, it is declared there. If it is bound to another
        // namespace, a different prefix for the same one is sought: p:x in "u", set where p means
        // "v" and q means "u", becomes q:x. A default declaration will not do for an attribute,
        // hence the test for a prefix.
        if (!found || !xmlStrEqual(found->href, ns->href)) {
            found = ns->prefix && !found ? NewDeclaration(Element, ns->href, ns->prefix)
                                         : xmlSearchNsByHref(Data->Doc, Element, ns->href);
            if (!found || !found->prefix) DomError(Rtl::E_FAIL, u"The attribute's prefix is bound to another namespace.");
        }
    }
    Adopt(Data, Attr, From);
    // Exchanges the loose record, or the one the attribute came with, for the declaration in force
    // at Element.
    if (found) Attr->ns = found;
    xmlAttrPtr attr = reinterpret_cast<xmlAttrPtr>(Attr);
    xmlAttrPtr existing = nullptr;
    // Attributes are the same if local name and namespace name agree; the prefix plays no part.
    // One without a namespace matches just another without one.
    for (xmlAttrPtr p = Element->properties; p && !existing; p = p->next)
        if (xmlStrEqual(p->name, attr->name) && (p->ns ? attr->ns && xmlStrEqual(p->ns->href, attr->ns->href) : !attr->ns))
            existing = p;
    attr->parent = Element;
    if (existing) {
        // The new attribute takes the old one's place in the list, so the order of the attributes
        // stays the same.
        attr->prev = existing->prev;
        attr->next = existing->next;
        (existing->prev ? existing->prev->next : Element->properties) = attr;
        if (existing->next) existing->next->prev = attr;
        existing->prev = existing->next = nullptr;
        existing->parent = nullptr;
        // The record is a declaration of Element or of an ancestor, and could be freed before the
        // replaced attribute is. The attribute gets its own copy before it becomes an orphan;
        // CollectOrphan then frees it at once unless a node object still refers to it.
        if (existing->ns) existing->ns = LooseNamespace(Data, existing->ns->href, existing->ns->prefix);
        Data->Orphans.insert(reinterpret_cast<xmlNodePtr>(existing));
        CollectOrphan(Data, reinterpret_cast<xmlNodePtr>(existing));
    } else {
        attr->next = nullptr;
        xmlAttrPtr last = Element->properties;
        while (last && last->next) last = last->next;
        attr->prev = last;
        (last ? last->next : Element->properties) = attr;
    }
}

// ---- text and markup -------------------------------------------------------------------------

std::string NodeText(xmlNodePtr Node)
{
    std::string text;
    switch (Node->type) {
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
        if (Node->content) text = reinterpret_cast<const char*>(Node->content);
        return text;
    case XML_ATTRIBUTE_NODE:
        for (xmlNodePtr c = Node->children; c; c = c->next)
            if (c->content) text += reinterpret_cast<const char*>(c->content);
        return text;
    case XML_ELEMENT_NODE: case XML_DOCUMENT_NODE: case XML_DOCUMENT_FRAG_NODE:
        // Joins the text and CDATA below Node in document order, so <a>x<b>y</b>z</a> gives "xyz".
        // Comments, processing instructions and attribute values add nothing, and neither does the
        // content of entity references, which the walk does not enter.
        WalkSubtree(Node, [&](xmlNodePtr n) {
            if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content &&
                n->parent && n->parent->type != XML_ATTRIBUTE_NODE)
                text += reinterpret_cast<const char*>(n->content);
            return true;
        });
        return text;
    default:
        return text;
    }
}

namespace {

// Text as an attribute value; with WhiteSpace, tab and line breaks as
// references too, which a parser would otherwise read as spaces.
std::string Escaped(std::string_view Text, bool WhiteSpace = false)
{
    // The value will stand between double quotes, so ' and > need no reference.
    std::string out;
    for (char c : Text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += WhiteSpace ? "&#9;" : "\t"; break;
        case '\n': out += WhiteSpace ? "&#10;" : "\n"; break;
        case '\r': out += WhiteSpace ? "&#13;" : "\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Declarations whose namespace needs escaping go to libxml2 as marks no
// document holds (XML has no U+0001), then their escaped values replace
// the marks in the markup.
class TMarkedDeclarations {
public:
    explicit TMarkedDeclarations(xmlNodePtr Root)
    {
        WalkSubtree(Root, [&](xmlNodePtr n) {
            if (n->type == XML_ELEMENT_NODE)
                for (xmlNsPtr d = n->nsDef; d; d = d->next)
                    if (d->href && std::strpbrk(reinterpret_cast<const char*>(d->href), "&<\"\t\n\r"))
                        FMarked.push_back({d, d->href});
            return true;
        });
        size_t i = 0;
        try {
            for (; i < FMarked.size(); ++i) {
                // The number between the marks is the index into FMarked: a namespace a&b as first
                // entry goes out as the mark, 0, the mark, and Unmarked puts a&amp;b there. Root's
                // declarations must stay in place while this object lives, since it holds pointers
                // to them.
                const std::string mark = "\x01" + std::to_string(i) + "\x01";
                xmlChar* marked = xmlStrdup(BAD_CAST mark.c_str());
                if (!marked) throw std::bad_alloc();
                FMarked[i].Declaration->href = marked;
            }
        } catch (...) {
            // Entries from i on still have their own name in place. Left in the list, Restore
            // would free that name and then put the freed pointer back. The call is needed here
            // because a constructor that throws has no destructor run for it.
            FMarked.resize(i);
            Restore();
            throw;
        }
    }
    ~TMarkedDeclarations() { Restore(); }
    TMarkedDeclarations(const TMarkedDeclarations&) = delete;
    TMarkedDeclarations& operator=(const TMarkedDeclarations&) = delete;
    // Markup with the marks replaced, in one pass.
    std::string Unmarked(std::string Markup) const
    {
        if (FMarked.empty()) return Markup;
        std::string out;
        size_t from = 0;
        // Marks come in pairs: the text before a pair is copied, the index between the two looks
        // up the namespace, and the search resumes behind the second one. As inserted values are
        // not searched again, the pass stays linear.
        for (size_t at; (at = Markup.find('\x01', from)) != std::string::npos;) {
            const size_t end = Markup.find('\x01', at + 1);
            out.append(Markup, from, at - from);
            out += Escaped(reinterpret_cast<const char*>(FMarked[std::stoul(Markup.substr(at + 1, end - at - 1))].Href), true);
            from = end + 1;
        }
        out.append(Markup, from);
        return out;
    }

private:
    void Restore() noexcept
    {
        for (TMarked& m : FMarked) {
            // Frees the mark and puts the kept pointer back. The list is emptied at the end so
            // that a further call has nothing to free twice.
            xmlFree(const_cast<xmlChar*>(m.Declaration->href));
            m.Declaration->href = m.Href;
        }
        FMarked.clear();
    }
    struct TMarked {
        xmlNsPtr Declaration;
        const xmlChar* Href;
    };
    std::vector<TMarked> FMarked;
};

std::string Dump(xmlNodePtr Node)
{
    TXmlErrors quiet;
    const TMarkedDeclarations marks(Node);
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) throw std::bad_alloc();
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    xmlSaveTree(save, Node);
    // Closing flushes what the save context still holds, so the buffer is read after it.
    xmlSaveClose(save);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return marks.Unmarked(std::move(out));
}

// Node written with the namespaces the DOM holds.
std::string Written(xmlNodePtr Node)
{
    const TWrittenNamespaces written(Node);
    return Dump(Node);
}

}  // namespace

std::string NodeXml(xmlNodePtr Node)
{
    switch (Node->type) {
    case XML_DOCUMENT_NODE: case XML_DOCUMENT_FRAG_NODE: {
        std::string out;
        // A document gives its children one after the other, with no XML declaration added; a
        // fragment is treated alike.
        for (xmlNodePtr c = Node->children; c; c = c->next) out += Written(c);
        return out;
    }
    case XML_ELEMENT_NODE: {
        // A copy declares the namespaces that enclosing elements declare,
        // as the prefixes read where the element stands.
        xmlNodePtr copy = nullptr;
        {
            const TWrittenNamespaces written(Node);
            copy = xmlDocCopyNode(Node, Node->doc, 1);
        }
        if (!copy) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
        std::string out = Dump(copy);
        // The copy belongs to no tree and is in no set of orphans, so it has to be freed here.
        xmlFreeNode(copy);
        return out;
    }
    case XML_ATTRIBUTE_NODE: {
        std::string name;
        if (Node->ns && Node->ns->prefix) name = std::string(reinterpret_cast<const char*>(Node->ns->prefix)) + ":";
        name += reinterpret_cast<const char*>(Node->name);
        return name + "=\"" + Escaped(NodeText(Node)) + "\"";
    }
    case XML_NOTATION_NODE: {   // not a node the library writes
        xmlDtdPtr dtd = Node->parent && Node->parent->type == XML_DTD_NODE ? reinterpret_cast<xmlDtdPtr>(Node->parent) : nullptr;
        xmlNotationPtr notation = dtd ? xmlGetDtdNotationDesc(dtd, Node->name) : nullptr;
        // The node holds just the name; the public and system identifiers are in the document
        // type's table. A notation cut loose, or missing from the table, is written with its name
        // alone.
        if (!notation) return "<!NOTATION " + std::string(reinterpret_cast<const char*>(Node->name)) + ">";
        xmlBufferPtr buffer = xmlBufferCreate();
        if (!buffer) throw std::bad_alloc();
        xmlDumpNotationDecl(buffer, notation);
        std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
        xmlBufferFree(buffer);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    default:
        return Dump(Node);
    }
}

namespace {

// An "xml" instruction is the XML declaration, which only a document's start may hold.
bool IsDeclaration(xmlNodePtr Node)
{
    return Node->type == XML_PI_NODE && xmlStrEqual(Node->name, BAD_CAST "xml");
}

// Node's parent as a message names it: an element, or the document.
UnicodeString ParentDescribed(xmlNodePtr Node)
{
    return Node->parent && Node->parent->type == XML_ELEMENT_NODE ? Described(Node->parent) : UnicodeString(u"the document");
}

}  // namespace

bool DeclaresEntity(xmlDocPtr Doc, const xmlChar* Name)
{
    // The five entities XML predefines need no declaration, and this is tested first because it
    // also holds with a null Doc.
    if (xmlGetPredefinedEntity(Name)) return true;
    // An external subset may declare it, and a parser that does not read
    // the subset takes the reference as it stands.
    if (const xmlDtdPtr dtd = Doc ? Doc->intSubset : nullptr; dtd && (dtd->SystemID || dtd->ExternalID)) return true;
    const xmlEntityPtr entity = Doc ? xmlGetDocEntity(Doc, Name) : nullptr;
    // A reference to an unparsed entity is no content.
    return entity && (entity->etype == XML_INTERNAL_GENERAL_ENTITY || entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY);
}

UnicodeString UnsavedReason(xmlNodePtr Doc)
{
    UnicodeString reason;
    // The first reason found ends the walk, so the message names the earliest such node in
    // document order. An "xml" instruction passes as the very first child of the document; names
    // such as "XML", differing in case, are refused anywhere.
    WalkSubtree(Doc, [&](xmlNodePtr N) {
        if (N != Doc->children && IsDeclaration(N))
            reason = u"The processing instruction \"xml\" of " + ParentDescribed(N) +
                     u" is an XML declaration, which only the start of a document may hold.";
        else if (N->type == XML_PI_NODE && xmlStrcasecmp(N->name, BAD_CAST "xml") == 0 && !IsDeclaration(N))
            reason = u"The processing instruction " + Quoted(N->name) + u" of " + ParentDescribed(N) +
                     u" has a name XML reserves.";
        else if (N->type == XML_ENTITY_REF_NODE && !DeclaresEntity(N->doc, N->name))
            reason = u"The entity reference \"&" + FromXml(N->name) + u";\" of " + ParentDescribed(N) +
                     u" names an entity the document does not declare.";
        return reason.empty();
    });
    if (!reason.empty()) return reason;
    // The tree may lack a root element while it is being built, so the count is made here, at the
    // time of saving. An empty answer means that no reason was found.
    int roots = 0;
    for (xmlNodePtr c = Doc->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) ++roots;
    if (roots == 0) return u"The document has no root element.";
    if (roots > 1) return u"The document has " + Rtl::IntToStr(roots) + u" root elements, and XML allows one.";
    return {};
}

std::string SavedXml(xmlNodePtr Doc)
{
    std::string out;
    for (xmlNodePtr c = Doc->children; c; c = c->next)
        if (!IsDeclaration(c)) out += Written(c);
    return out;
}

// ---- XPath -------------------------------------------------------------------------------------

namespace {

// The prefixes of a "SelectionNamespaces" text: xmlns:p='uri' ... (either
// quote); the default namespace has no use in XPath 1.0.
std::vector<std::pair<std::string, std::string>> ParseSelectionNamespaces(const std::string& Text)
{
    // xmlns:p='u' xmlns="v" gives the single pair p and u. The search resumes after the closing
    // quote, so an "xmlns" within a value is not taken for a declaration. Text that breaks off,
    // without "=" or a closing quote, ends the reading, and the pairs found so far are kept.
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while ((i = Text.find("xmlns", i)) != std::string::npos) {
        size_t j = i + 5;
        std::string prefix;
        if (j < Text.size() && Text[j] == ':') {
            const size_t eq = Text.find('=', j);
            if (eq == std::string::npos) break;
            prefix = Text.substr(j + 1, eq - j - 1);
            while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
            j = eq;
        } else {
            j = Text.find('=', j);
            if (j == std::string::npos) break;
        }
        const size_t open = Text.find_first_of("'\"", j);
        if (open == std::string::npos) break;
        const size_t close = Text.find(Text[open], open + 1);
        if (close == std::string::npos) break;
        if (!prefix.empty()) out.emplace_back(prefix, Text.substr(open + 1, close - open - 1));
        i = close + 1;
    }
    return out;
}

// Stands in for libxml2's default handler, which would print the message. SelectNodes reads it
// from the context's lastError instead.
void IgnoreXPathError(void*, xmlErrorPtr) {}

struct TXPathContextFree {
    void operator()(xmlXPathContextPtr Context) const noexcept { xmlXPathFreeContext(Context); }
};
using TXPathContextHolder = std::unique_ptr<xmlXPathContext, TXPathContextFree>;

// A context for one query: made once per thread and kept (making one
// registers every function of XPath anew, which costs more than a short
// query), its state set again for each query.
class TQueryContext {
public:
    TQueryContext()
    {
        // Taking the context moves it out of Kept, so a query started on this thread while another
        // is running finds none there and makes its own.
        if (Kept && !InUse) {
            FContext = std::move(Kept);
        } else {
            FContext.reset(xmlXPathNewContext(nullptr));
            if (!FContext || !UseLinearStringFunctions(*FContext)) throw std::bad_alloc();
            FContext->error = IgnoreXPathError;
        }
        // Set last, because no destructor would run to clear it if the constructor threw above.
        InUse = true;
    }
    ~TQueryContext()
    {
        InUse = false;
        // One that ran out of memory on the way may be left half set.
        if (FKeep && !Kept) Kept = std::move(FContext);
    }
    TQueryContext(const TQueryContext&) = delete;
    TQueryContext& operator=(const TQueryContext&) = delete;

    xmlXPathContextPtr Get() const noexcept { return FContext.get(); }
    // To be called once a query is known not to have run out of memory; otherwise the destructor
    // frees the context and the next query makes a new one.
    void Keep() noexcept { FKeep = true; }

private:
    TXPathContextHolder FContext;
    bool FKeep = false;
    static thread_local TXPathContextHolder Kept;
    static thread_local bool InUse;
};
thread_local TXPathContextHolder TQueryContext::Kept;
thread_local bool TQueryContext::InUse = false;

}  // namespace

UnicodeString TimeText(uint64_t Milliseconds)
{
    // 2000 gives "2 seconds" and 1500 gives "1500 milliseconds", so nothing is lost to rounding.
    return Milliseconds % 1000 == 0 ? Rtl::UIntToStr(Milliseconds / 1000) + u" seconds" : Rtl::UIntToStr(Milliseconds) + u" milliseconds";
}

std::vector<xmlNodePtr> SelectNodes(xmlNodePtr Node, const UnicodeString& Query, const UnicodeString& Namespaces)
{
    InstallXmlAllocator();
    const auto prefixes = ParseSelectionNamespaces(ToXml(Namespaces));
    const std::string query = ToXml(Query);
    // Compared again after the evaluation, so that an allocation failing inside libxml2 is
    // reported as such and not as a faulty expression or a short result.
    const uint64_t failures = XmlAllocationFailures();
    TQueryContext held;
    xmlXPathContextPtr context = held.Get();
    // The context may come from an earlier query, so what that one left has to be overwritten: its
    // document and node, its position, its count of steps and its last error. Without the reset of
    // opCount the steps of successive queries would add up to the limit.
    context->doc = Node->doc;
    context->node = Node;
    context->contextSize = -1;
    context->proximityPosition = -1;
    context->opCount = 0;
    xmlResetError(&context->lastError);
    // The steps and the processor time of a transformation bound every
    // query: nested predicates multiply the work by the size of the
    // document at every level.
    const TXmlBounds& bounds = XmlBounds();
    // Also undoes the limit of 1 that an earlier query on this context may have been given when
    // its time ran out.
    context->opLimit = static_cast<unsigned long>(bounds.TransformSteps);
    // Prefixes of the previous query would otherwise still resolve in this one.
    xmlXPathRegisteredNsCleanup(context);
    for (const auto& [prefix, uri] : prefixes)
        xmlXPathRegisterNs(context, BAD_CAST prefix.c_str(), BAD_CAST uri.c_str());
    xmlXPathObjectPtr result = nullptr;
    bool tooSlow = false;
    {
        // Past its time every step fails.
        TXmlTimeBound time(bounds.TransformMilliseconds);
        // The evaluation cannot be stopped from outside, but it compares its steps with opLimit;
        // lowering that to 1 makes it fail at its next check and return.
        time.OnReached([](void* Context) { static_cast<xmlXPathContextPtr>(Context)->opLimit = 1; }, context);
        result = xmlXPathEvalExpression(BAD_CAST query.c_str(), context);
        tooSlow = time.Reached();
    }
    if (XmlAllocationFailures() != failures) {
        xmlXPathFreeObject(result);
        throw std::bad_alloc();
    }
    held.Keep();
    // Tested before the missing result, because running out of time lowers opLimit and would
    // otherwise be reported as too many steps.
    if (tooSlow) {
        xmlXPathFreeObject(result);
        DomError(Rtl::E_FAIL, u"The query takes more than " + TimeText(bounds.TransformMilliseconds) + u" of processor time.");
    }
    if (!result) {
        // An opLimit of 0 means no limit to libxml2, so the count says nothing then.
        const bool tooLong = context->opLimit != 0 && context->opCount >= context->opLimit;
        UnicodeString reason = context->lastError.message ? FromXml(BAD_CAST context->lastError.message) : u"";
        while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u' ')) reason.pop_back();
        if (tooLong) DomError(Rtl::E_FAIL, u"The query takes more than " + Rtl::UIntToStr(bounds.TransformSteps) + u" steps.");
        DomError(Rtl::E_FAIL, reason.empty() ? u"The XPath expression is not valid." : reason + u" -->" + Query + u"<--");
    }
    // Frees the result on the way out, also when DomError raises in the next line.
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> owned(result, xmlXPathFreeObject);
    if (result->type != XPATH_NODESET) DomError(Rtl::E_FAIL, u"Expression does not return a DOM node.");
    std::vector<xmlNodePtr> nodes;
    // An empty result may come without a node set. Namespace nodes are left out because XPath
    // returns them as xmlNs records and not as nodes of the tree; reading them through xmlNodePtr
    // would go wrong.
    if (xmlNodeSetPtr set = result->nodesetval)
        for (int i = 0; i < set->nodeNr; ++i)
            if (set->nodeTab[i]->type != XML_NAMESPACE_DECL) nodes.push_back(set->nodeTab[i]);
    return nodes;
}

UnicodeString NodeTypeString(xmlNodePtr Node)
{
    switch (Node->type) {
    case XML_ELEMENT_NODE: return u"element";
    case XML_ATTRIBUTE_NODE: return u"attribute";
    case XML_TEXT_NODE: return u"text";
    case XML_CDATA_SECTION_NODE: return u"cdatasection";
    case XML_ENTITY_REF_NODE: return u"entityreference";
    case XML_ENTITY_DECL: return u"entity";
    case XML_PI_NODE: return u"processinginstruction";
    case XML_COMMENT_NODE: return u"comment";
    case XML_DOCUMENT_NODE: return u"document";
    case XML_DTD_NODE: return u"documenttype";
    case XML_DOCUMENT_FRAG_NODE: return u"documentfragment";
    case XML_NOTATION_NODE: return u"notation";
    default: return u"unknown";
    }
}

void RaiseNodeTypeError(xmlNodePtr Node)
{
    DomError(Rtl::E_FAIL, u"This operation cannot be performed with a node of type " + NodeTypeString(Node) + u".");
}

}  // namespace Platform::Msxml
