// How markup names namespaces: every element and attribute is written in
// the namespace the DOM holds for it, whatever declarations the script made
// or changed around it since it was made. Where the prefix a node has would
// read back as another namespace (a default it stands under, a prefix an
// element declares again, an attribute made in a namespace without a
// prefix), the write takes a binding in force for its namespace or declares
// one, and gives an element of no namespace under a default `xmlns=""`; a
// node of no namespace is written without a prefix, so no prefix is ever
// bound to the empty one. The tree is set right for the write and put
// back as it was after.
#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Msxml/DomTree.h"

namespace Platform::Msxml {

namespace {

std::string_view Text(const xmlChar* Text)
{
    return Text ? std::string_view(reinterpret_cast<const char*>(Text)) : std::string_view();
}

// The declarations in force at an element, as the markup written so far makes them.
class TScope {
public:
    void Push(xmlNodePtr Element)
    {
        FFrames.emplace_back();
        for (xmlNsPtr d = Element->nsDef; d; d = d->next) Bind(d);
    }
    void Pop()
    {
        for (std::string_view prefix : FFrames.back()) FBound[prefix].pop_back();
        FFrames.pop_back();
    }
    // Adds Declaration to the innermost element's.
    void Bind(xmlNsPtr Declaration)
    {
        const std::string_view prefix = Text(Declaration->prefix);
        FBound[prefix].push_back(Declaration);
        FFrames.back().push_back(prefix);
    }
    // The declaration Prefix ("" the default) reads as; nil where none is made.
    xmlNsPtr Find(std::string_view Prefix) const
    {
        const auto found = FBound.find(Prefix);
        return found == FBound.end() || found->second.empty() ? nullptr : found->second.back();
    }
    // A prefix in force for Href.
    xmlNsPtr Prefixed(std::string_view Href) const
    {
        for (const auto& [prefix, declarations] : FBound)
            if (!prefix.empty() && !declarations.empty() && Text(declarations.back()->href) == Href) return declarations.back();
        return nullptr;
    }

private:
    std::unordered_map<std::string_view, std::vector<xmlNsPtr>> FBound;
    std::vector<std::vector<std::string_view>> FFrames;
};

}  // namespace

struct TWrittenNamespaces::TChange {
    xmlNodePtr Node;   // repointed: its namespace was Was; else nil
    xmlNsPtr Was;
    xmlNodePtr Element;   // given the declaration Added
    xmlNsPtr Added;
};

TWrittenNamespaces::TWrittenNamespaces(xmlNodePtr Root)
{
    try {
        Fix(Root);
    } catch (...) {
        Undo();
        throw;
    }
}

TWrittenNamespaces::~TWrittenNamespaces() { Undo(); }

void TWrittenNamespaces::Undo() noexcept
{
    for (auto c = FChanges.rbegin(); c != FChanges.rend(); ++c) {
        if (c->Node) {
            c->Node->ns = c->Was;
            continue;
        }
        for (xmlNsPtr* link = &c->Element->nsDef; *link; link = &(*link)->next)
            if (*link == c->Added) {
                *link = c->Added->next;
                break;
            }
        c->Added->next = nullptr;
        xmlFreeNs(c->Added);
    }
    FChanges.clear();
}

void TWrittenNamespaces::Fix(xmlNodePtr Root)
{
    if (Root->type != XML_ELEMENT_NODE) return;
    TScope scope;
    // What the enclosing elements declare, outermost first.
    std::vector<xmlNodePtr> outer;
    for (xmlNodePtr p = Root->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent) outer.push_back(p);
    for (auto p = outer.rbegin(); p != outer.rend(); ++p) scope.Push(*p);

    const auto declare = [&](xmlNodePtr Element, std::string_view Href, const xmlChar* Prefix) {
        // A prefix nothing binds here: declaring it moves nothing written already.
        const std::string base = Prefix ? std::string(Text(Prefix)) : std::string("ns");
        std::string prefix = base;
        for (int n = 1; !Prefix || scope.Find(prefix); ++n) {
            prefix = base + std::to_string(n);
            Prefix = BAD_CAST "";
        }
        FChanges.reserve(FChanges.size() + 1);   // what is added is always undone
        xmlNsPtr added = xmlNewNs(Element, BAD_CAST std::string(Href).c_str(), BAD_CAST prefix.c_str());
        if (!added) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
        FChanges.push_back({nullptr, nullptr, Element, added});
        scope.Bind(added);
        return added;
    };
    const auto repoint = [&](xmlNodePtr Node, xmlNsPtr To) {
        FChanges.push_back({Node, Node->ns, nullptr, nullptr});
        Node->ns = To;
    };
    const auto fixName = [&](xmlNodePtr Element) {
        const xmlNsPtr ns = Element->ns;
        const std::string_view want = ns ? Text(ns->href) : std::string_view();
        if (ns && Text(ns->prefix) == "xml") return;
        if (want.empty()) {
            // No namespace is no prefix: none is bound to it.
            if (ns && ns->prefix) repoint(Element, nullptr);
            const xmlNsPtr bound = scope.Find("");
            if (!bound || Text(bound->href).empty()) return;
            // Under a default: xmlns="", unless the element declares the
            // default itself, which no change lets it.
            for (xmlNsPtr d = Element->nsDef; d; d = d->next)
                if (!d->prefix) return;
            FChanges.reserve(FChanges.size() + 1);
            const xmlNsPtr none = xmlNewNs(Element, BAD_CAST "", nullptr);
            if (!none) DomError(Rtl::E_OUTOFMEMORY, u"Out of memory");
            FChanges.push_back({nullptr, nullptr, Element, none});
            scope.Bind(none);
            return;
        }
        const xmlNsPtr bound = scope.Find(Text(ns->prefix));
        if (bound && Text(bound->href) == want) return;
        const xmlNsPtr prefixed = scope.Prefixed(want);
        repoint(Element, prefixed ? prefixed : declare(Element, want, ns->prefix));
    };
    const auto fixAttributes = [&](xmlNodePtr Element) {
        for (xmlAttrPtr a = Element->properties; a; a = a->next) {
            const xmlNsPtr ns = a->ns;
            if (!ns || Text(ns->prefix) == "xml") continue;
            // No namespace is no prefix.
            if (!ns->href || !*ns->href) {
                if (ns->prefix) repoint(reinterpret_cast<xmlNodePtr>(a), nullptr);
                continue;
            }
            const std::string_view want = Text(ns->href);
            if (const xmlNsPtr bound = ns->prefix ? scope.Find(Text(ns->prefix)) : nullptr; bound && Text(bound->href) == want)
                continue;
            const xmlNsPtr prefixed = scope.Prefixed(want);
            repoint(reinterpret_cast<xmlNodePtr>(a), prefixed ? prefixed : declare(Element, want, ns->prefix));
        }
    };

    // Elements in document order, each left after its children.
    xmlNodePtr n = Root;
    for (;;) {
        if (n->type == XML_ELEMENT_NODE) {
            scope.Push(n);
            fixName(n);
            fixAttributes(n);
            if (n->children) {
                n = n->children;
                continue;
            }
            scope.Pop();
        }
        while (n != Root && !n->next) {
            n = n->parent;
            scope.Pop();
        }
        if (n == Root) break;
        n = n->next;
    }
}

}  // namespace Platform::Msxml
