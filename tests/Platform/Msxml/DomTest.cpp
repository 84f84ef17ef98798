// The co-class creators and the DOM document on libxml2: building and
// serialising, loading with its refusals (DTDs, external entities, other
// schemes), queries, properties and the lifetime of nodes a caller holds.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "Com/ComFactory.h"
#include "Platform/Msxml/Msxml.h"
#include "Platform/Msxml/XmlMemory.h"
#include "Xml/XMLUtils.h"
#include "support/Eventually.h"
#include "support/ForeignLock.h"
#include "support/MemoryStream.h"
#include "support/Raised.h"
#include "support/SaveAtStep.h"
#include "support/ThreadCpu.h"

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace fs = std::filesystem;

namespace {

constexpr Rtl::TGUID NeverRegistered = Rtl::MakeGUID("{5D2C0A51-6E0B-4C55-9D1E-2B7A4E0C9F13}");
constexpr Rtl::TGUID WithoutDocument = Rtl::MakeGUID("{5D2C0A52-6E0B-4C55-9D1E-2B7A4E0C9F13}");
struct CoNeverRegistered : TCoClassCreator<NeverRegistered, IXMLDOMDocument3> {};
struct CoWithoutDocument : TCoClassCreator<WithoutDocument, IXMLDOMDocument3> {};

class TPlainObject : public Rtl::TInterfacedObject {
    RTL_CLASS(TPlainObject, Rtl::TInterfacedObject)
};

std::string HostName()
{
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

UnicodeString U16(const std::string& s) { return Rtl::FromUtf8(s); }

struct DomTest : ::testing::Test {
    fs::path Dir;
    DomTest()
    {
        Platform::Msxml::RegisterMsxmlClasses();
        std::string pattern = (fs::temp_directory_path() / "domXXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
    }
    ~DomTest() override { fs::remove_all(Dir); }
    UnicodeString Write(const std::string& Name, const std::string& Text)
    {
        std::ofstream(Dir / Name, std::ios::binary) << Text;
        return U16((Dir / Name).string());
    }
    std::string Read(const std::string& Name)
    {
        std::ifstream in(Dir / Name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

IPtr<IXMLDOMNode> Element(IXMLDOMDocument3& Doc, const char16_t* Name, const char16_t* Uri)
{
    return Doc.createNode(OleVariant(int32_t{NODE_ELEMENT}), Name, Uri);
}

void SetAttribute(IXMLDOMNode& Element, const char16_t* Name, const char16_t* Uri, const char16_t* Value)
{
    IPtr<IXMLDOMNode> attr = Element.Get_ownerDocument()->createNode(OleVariant(int32_t{NODE_ATTRIBUTE}), Name, Uri);
    attr->Set_text(Value);
    Element.Get_attributes()->setNamedItem(attr.get());
}

// A document that reads the internal subset of a document type.
IPtr<IXMLDOMDocument3> DtdDocument()
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    doc->setProperty(u"ProhibitDTD", OleVariant(false));
    return doc;
}

std::string TypeAndName(IXMLDOMNode& Node) { return U8(Node.Get_nodeTypeString() + u" " + Node.Get_nodeName()); }

// TypeAndName of First and each sibling after it.
std::vector<std::string> TypesAndNames(IPtr<IXMLDOMNode> First)
{
    std::vector<std::string> nodes;
    for (IPtr<IXMLDOMNode> n = std::move(First); n; n = n->Get_nextSibling()) nodes.push_back(TypeAndName(*n));
    return nodes;
}

}  // namespace

// ---- creators ------------------------------------------------------------------------------------

TEST_F(DomTest, CreatorsFollowTheirClassAndMachine)
{
    EXPECT_EQ(U8(RaisedMessage<Com::EOleSysError>([] { CoNeverRegistered::Create(); })),
              "Class not registered, ClassID: {5D2C0A51-6E0B-4C55-9D1E-2B7A4E0C9F13}");

    Com::TComFactoryTable::Instance().Register(WithoutDocument, u"", [] {
        return IPtr<Rtl::IInterface>(new TPlainObject);
    });
    EXPECT_EQ(U8(RaisedMessage<Rtl::EIntfCastError>([] { CoWithoutDocument::Create(); })), "Interface not supported");
    Com::TComFactoryTable::Instance().Unregister(WithoutDocument);

    EXPECT_TRUE(CoDOMDocument60::Create());
    EXPECT_TRUE(CoFreeThreadedDOMDocument60::Create());
    EXPECT_TRUE(CoSAXXMLReader60::Create());

    // The computer name: the host name's first label, at most 15 characters.
    const std::string host = HostName();
    std::string computer = host.substr(0, std::min(host.find('.'), size_t{15}));
    for (char& c : computer) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    for (const std::string& name : {std::string(), host, computer}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(CoDOMDocument60::CreateRemote(U16(name)));
    }
    EXPECT_EQ(U8(RaisedMessage<Com::EOleSysError>([] { CoDOMDocument60::CreateRemote(u"otherhost"); })),
              "The RPC server is unavailable");
    EXPECT_EQ(U8(RaisedMessage<Com::EOleSysError>([] { CoNeverRegistered::CreateRemote(u""); })), "Class not registered");
}

TEST_F(DomTest, CreateDOMDocumentAppliesTheReaderSettings)
{
    for (const char16_t* namespaces : {u"", u"xmlns:a='urn:a'"}) {
        SCOPED_TRACE(U8(namespaces));
        IPtr<IXMLDOMDocument3> doc;
        Xml::CreateDOMDocument(doc, nullptr, namespaces);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(doc->Get_async());
        EXPECT_FALSE(doc->Get_validateOnParse());
        EXPECT_FALSE(doc->Get_resolveExternals());
        EXPECT_FALSE(doc->Get_preserveWhiteSpace());
        EXPECT_TRUE(doc->getProperty(u"NewParser").AsBoolean());
        EXPECT_EQ(doc->getProperty(u"SelectionNamespaces").AsString(), UnicodeString(namespaces));
    }
}

// ---- building and serialising ---------------------------------------------------------------------

TEST_F(DomTest, BuiltDocumentSerialisesExactly)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    IPtr<IXMLDOMNode> root = Element(*doc, u"x:root", u"urn:x");
    doc->appendChild(root.get());
    IPtr<IXMLDOMNode> item = Element(*doc, u"x:item", u"urn:x");
    root->appendChild(item.get());
    SetAttribute(*item, u"b", u"", u"2");
    SetAttribute(*item, u"a", u"", u"1 & \"one\"");
    SetAttribute(*item, u"y:c", u"urn:y", u"3");
    SetAttribute(*item, u"b", u"", u"two");   // replaced in place
    root->appendChild(Element(*doc, u"plain", u"").get());
    IPtr<IXMLDOMNode> text = Element(*doc, u"t", u"");
    text->Set_text(u"a<b \u00e9\u20ac");
    root->appendChild(text.get());

    EXPECT_EQ(U8(doc->Get_xml()),
              "<x:root xmlns:x=\"urn:x\"><x:item xmlns:y=\"urn:y\" b=\"two\" a=\"1 &amp; &quot;one&quot;\" y:c=\"3\"/>"
              "<plain/><t>a&lt;b \u00e9\u20ac</t></x:root>");
    // An inner element carries the declarations it needs.
    EXPECT_EQ(U8(item->Get_xml()), "<x:item xmlns:y=\"urn:y\" xmlns:x=\"urn:x\" b=\"two\" a=\"1 &amp; &quot;one&quot;\" y:c=\"3\"/>");
    EXPECT_EQ(U8(root->Get_text()), "a<b \u00e9\u20ac");
    EXPECT_EQ(U8(Element(*doc, u"plain", u"")->Get_namespaceURI()), "");

    // The declarations come first in the attributes, in the xmlns namespace.
    IPtr<IXMLDOMNamedNodeMap> attrs = item->Get_attributes();
    ASSERT_EQ(attrs->Get_length(), 4);
    EXPECT_EQ(U8(attrs->Get_item(0)->Get_nodeName()), "xmlns:y");
    EXPECT_EQ(U8(attrs->Get_item(0)->Get_namespaceURI()), "http://www.w3.org/2000/xmlns/");
    EXPECT_EQ(U8(attrs->Get_item(0)->Get_text()), "urn:y");
    EXPECT_EQ(U8(attrs->getQualifiedItem(u"c", u"urn:y")->Get_text()), "3");

    // An xmlns attribute makes or changes a declaration.
    IPtr<IXMLDOMElement> plain = root->Get_firstChild()->Get_nextSibling().Query<IXMLDOMElement>();
    plain->setAttribute(u"xmlns:z", OleVariant(UnicodeString(u"urn:z")));
    EXPECT_EQ(U8(plain->Get_xml()), "<plain xmlns:z=\"urn:z\"/>");

    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { root->appendChild(doc.get()); })),
              "This operation cannot be performed with a node of type document.");
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { item->appendChild(root.get()); })),
              "The new child node is an ancestor of the parent node.");
}

// An attribute keeps the name it is made with, by createAttribute as by
// setAttribute: "xml:" is the XML namespace's, another prefix the one a
// declaration binds where the attribute is put, on the element or above
// it; a prefix nothing binds there is refused, and the element keeps what
// it had.
TEST_F(DomTest, AnAttributeKeepsItsQualifiedName)
{
    const UnicodeString path = Write("page.xml", "");
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<site xmlns:xlink='http://www.w3.org/1999/xlink'><page/></site>"));
    const IPtr<IXMLDOMElement> page = doc->Get_documentElement()->Get_firstChild().Query<IXMLDOMElement>();
    const IPtr<IXMLDOMAttribute> lang = doc->createAttribute(u"xml:lang"), href = doc->createAttribute(u"xlink:href");
    const auto named = [](IXMLDOMNode& Attr) {
        return U8(Attr.Get_nodeName() + u" " + Attr.Get_prefix() + u" " + Attr.Get_baseName() + u" {" + Attr.Get_namespaceURI() + u"}");
    };
    EXPECT_EQ(named(*lang), "xml:lang xml lang {http://www.w3.org/XML/1998/namespace}");
    EXPECT_EQ(named(*href), "xlink:href xlink href {}");
    lang->Set_value(OleVariant(u"de"));
    href->Set_value(OleVariant(u"a.html"));
    EXPECT_FALSE(page->setAttributeNode(lang.get()));
    ASSERT_TRUE(page->Get_attributes()->setNamedItem(href.get()));
    page->setAttribute(u"xlink:title", OleVariant(u"T"));
    EXPECT_EQ(named(*href), "xlink:href xlink href {http://www.w3.org/1999/xlink}");
    // The same name again replaces the attribute, and answers it.
    const IPtr<IXMLDOMAttribute> again = doc->createAttribute(u"xlink:href");
    again->Set_value(OleVariant(u"b.html"));
    EXPECT_EQ(page->setAttributeNode(again.get()).get(), href.get());

    doc->save(OleVariant(path));
    EXPECT_EQ(Read("page.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                                "<page xml:lang=\"de\" xlink:href=\"b.html\" xlink:title=\"T\"/></site>\n");
    IPtr<IXMLDOMDocument3> loaded = CoDOMDocument60::Create();
    ASSERT_TRUE(loaded->load(OleVariant(path)));
    const IPtr<IXMLDOMElement> read = loaded->Get_documentElement()->Get_firstChild().Query<IXMLDOMElement>();
    EXPECT_EQ(named(*read->getAttributeNode(u"xlink:href")), "xlink:href xlink href {http://www.w3.org/1999/xlink}");

    // Where no declaration binds the prefix, nothing is put; an element
    // that declares it takes the same attribute.
    const IPtr<IXMLDOMElement> alone = doc->createElement(u"alone");
    const IPtr<IXMLDOMAttribute> unbound = doc->createAttribute(u"xlink:role");
    const std::function<void()> refused[] = {
        [&] { alone->setAttribute(u"xlink:role", OleVariant(u"r")); },
        [&] { alone->setAttributeNode(unbound.get()); },
        [&] { alone->Get_attributes()->setNamedItem(unbound.get()); },
    };
    for (const auto& put : refused) {
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>(put)), "A prefixed name needs a namespace: xlink:role");
        EXPECT_EQ(U8(alone->Get_xml()), "<alone/>");
    }
    EXPECT_EQ(named(*unbound), "xlink:role xlink role {}");
    alone->setAttribute(u"xmlns:xlink", OleVariant(u"urn:other"));
    alone->setAttributeNode(unbound.get());
    EXPECT_EQ(U8(alone->Get_xml()), "<alone xmlns:xlink=\"urn:other\" xlink:role=\"\"/>");
}

// The root gives way to a new one, by replaceChild and by documentElement,
// and the document keeps one root element whatever is put beside it: a
// fragment that would bring a second is refused before any of it moves.
TEST_F(DomTest, TheRootIsReplacedButNeverJoinedBySecondOne)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<?p d?><old><kept/></old><!--c-->"));
    const IPtr<IXMLDOMElement> old = doc->Get_documentElement();
    const IPtr<IXMLDOMElement> first = doc->createElement(u"first");
    EXPECT_EQ(doc->replaceChild(first.get(), IPtr<IXMLDOMNode>(old).get()).get(), IPtr<IXMLDOMNode>(old).get());
    EXPECT_EQ(U8(doc->Get_xml()), "<?p d?><first/><!--c-->");
    EXPECT_EQ(old->Get_parentNode(), nullptr);

    // A child of the old root may become the root.
    doc->Set_documentElement(doc->createElement(u"second").get());
    EXPECT_EQ(U8(doc->Get_xml()), "<?p d?><second/><!--c-->");
    doc->Set_documentElement(old->Get_firstChild().Query<IXMLDOMElement>().get());
    EXPECT_EQ(U8(doc->Get_xml()), "<?p d?><kept/><!--c-->");
    EXPECT_EQ(U8(old->Get_xml()), "<old/>");

    const IPtr<IXMLDOMNode> root = doc->Get_documentElement();
    const IPtr<IXMLDOMDocumentFragment> two = doc->createDocumentFragment();
    two->appendChild(doc->createElement(u"a").get());
    two->appendChild(doc->createElement(u"b").get());
    const std::function<void()> seconds[] = {
        [&] { doc->appendChild(doc->createElement(u"extra").get()); },
        [&] { doc->insertBefore(doc->createElement(u"extra").get(), OleVariant(IPtr<Rtl::IInterface>(root))); },
        [&] { doc->replaceChild(doc->createElement(u"extra").get(), doc->Get_firstChild().get()); },
        [&] { doc->replaceChild(two.get(), root.get()); },
        [&] { doc->appendChild(two.get()); },
    };
    for (const auto& second : seconds) {
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>(second)), "Only one top level element is allowed in an XML document.");
        EXPECT_EQ(U8(doc->Get_xml()), "<?p d?><kept/><!--c-->");
        EXPECT_EQ(two->Get_childNodes()->Get_length(), 2);
    }
}

// removeAttribute and removeNamedItem take a declaration away as they take
// an attribute: it is no longer among the attributes. A namespace the
// element or its attributes still use is declared where it is written.
TEST_F(DomTest, DeclarationsAreRemovedAsAttributes)
{
    const struct {
        const char* Name;
        const char16_t *Xml, *Set, *Removed;
        bool ByMap;
        const char* Written;
    } cases[] = {
        {"unused", u"<r xmlns:q='urn:q' b='2'/>", nullptr, u"xmlns:q", false, "<r b=\"2\"/>"},
        {"unused, from the map", u"<r xmlns:q='urn:q' b='2'/>", nullptr, u"xmlns:q", true, "<r b=\"2\"/>"},
        {"default", u"<r xmlns='urn:d'><q:i xmlns:q='urn:q'/></r>", nullptr, u"xmlns", false,
         "<r xmlns=\"urn:d\"><q:i xmlns:q=\"urn:q\"/></r>"},
        {"used by an attribute", u"<r xmlns:q='urn:q' q:b='2'/>", nullptr, u"xmlns:q", false,
         "<r xmlns:q=\"urn:q\" q:b=\"2\"/>"},
        {"used by a child", u"<r xmlns:q='urn:q'><q:c/></r>", nullptr, u"xmlns:q", true,
         "<r xmlns:q=\"urn:q\"><q:c/></r>"},
        {"just set", u"<r b='2'/>", u"xmlns:s", u"xmlns:s", false, "<r b=\"2\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->loadXML(c.Xml));
        IPtr<IXMLDOMElement> r = doc->Get_documentElement();
        if (c.Set) r->setAttribute(c.Set, OleVariant(UnicodeString(u"urn:s")));
        const int32_t before = r->Get_attributes()->Get_length();
        if (c.ByMap)
            EXPECT_TRUE(r->Get_attributes()->removeNamedItem(c.Removed));
        else
            r->removeAttribute(c.Removed);
        EXPECT_TRUE(r->getAttribute(c.Removed).IsNull());
        EXPECT_FALSE(r->getAttributeNode(c.Removed));
        EXPECT_EQ(r->Get_attributes()->Get_length(), before - 1);
        EXPECT_EQ(U8(doc->Get_xml()), c.Written);
        // The document written reads back as the same tree.
        IPtr<IXMLDOMDocument3> again = CoDOMDocument60::Create();
        EXPECT_TRUE(again->loadXML(doc->Get_xml()));
    }
    // A declaration made again after its removal shows again.
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<q:r xmlns:q='urn:q'/>"));
    IPtr<IXMLDOMElement> r = doc->Get_documentElement();
    r->removeAttribute(u"xmlns:q");
    EXPECT_EQ(r->Get_attributes()->Get_length(), 0);
    EXPECT_EQ(U8(r->Get_namespaceURI()), "urn:q");
    r->setAttribute(u"xmlns:q", OleVariant(UnicodeString(u"urn:q")));
    EXPECT_EQ(U8(Com::VarToStr(r->getAttribute(u"xmlns:q"))), "urn:q");
    EXPECT_EQ(U8(doc->Get_xml()), "<q:r xmlns:q=\"urn:q\"/>");
}

// Each element and attribute under Node, in document order, as
// "local{namespace}" ("@" before an attribute's); declarations left out.
std::vector<std::string> NamespacesOf(IXMLDOMNode& Node)
{
    std::vector<std::string> out;
    const std::function<void(IXMLDOMNode&)> walk = [&](IXMLDOMNode& N) {
        if (N.Get_nodeType() != NODE_ELEMENT) return;
        out.push_back(U8(N.Get_baseName() + u"{" + N.Get_namespaceURI() + u"}"));
        const IPtr<IXMLDOMNamedNodeMap> attributes = N.Get_attributes();
        for (int32_t i = 0; i < attributes->Get_length(); ++i) {
            const IPtr<IXMLDOMNode> a = attributes->Get_item(i);
            if (a->Get_namespaceURI() != u"http://www.w3.org/2000/xmlns/")
                out.push_back(U8(u"@" + a->Get_baseName() + u"{" + a->Get_namespaceURI() + u"}"));
        }
        for (IPtr<IXMLDOMNode> c = N.Get_firstChild(); c; c = c->Get_nextSibling()) walk(*c);
    };
    walk(Node);
    return out;
}

// What a strict namespace-aware reader (libxml2's, a namespace error such
// as a prefix bound to no namespace an error, a namespace name that is no
// URI none) makes of Xml, as NamespacesOf gives it; its first error alone
// where it refuses the text.
std::vector<std::string> StrictlyRead(const std::string& Xml)
{
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    std::string error;
    context->_private = &error;
    context->sax->serror = [](void* Context, xmlErrorPtr Error) {
        auto& first = *static_cast<std::string*>(static_cast<xmlParserCtxtPtr>(Context)->_private);
        if (Error->level >= XML_ERR_ERROR && Error->code != XML_WAR_NS_URI && Error->code != XML_WAR_NS_URI_RELATIVE &&
            first.empty())
            first = std::string("error: ") + (Error->message ? Error->message : "?");
    };
    // Without entity substitution libxml2 hands on an "&" of a declaration as "&#38;".
    xmlDocPtr doc = xmlCtxtReadMemory(context, Xml.data(), static_cast<int>(Xml.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOENT);
    std::vector<std::string> out;
    if (!doc || !error.empty()) {
        out.push_back(error.empty() ? "error: not read" : error);
    } else {
        const auto href = [](xmlNsPtr Ns) { return std::string(Ns && Ns->href ? reinterpret_cast<const char*>(Ns->href) : ""); };
        const std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr N) {
            out.push_back(reinterpret_cast<const char*>(N->name) + ("{" + href(N->ns) + "}"));
            for (xmlAttrPtr a = N->properties; a; a = a->next)
                out.push_back("@" + std::string(reinterpret_cast<const char*>(a->name)) + "{" + href(a->ns) + "}");
            for (xmlNodePtr c = N->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) walk(c);
        };
        walk(xmlDocGetRootElement(doc));
    }
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(context);
    return out;
}

// A save writes every node in the namespace the DOM holds for it, however
// the script built the tree around it: loaded back (from the file, and
// from `xml`, also by a strict reader), every element and attribute has the
// namespace it had. An element of no namespace has no prefix, however it
// moved, and an attribute made in a namespace without a prefix takes one
// bound to it on any element. A declaration that cannot be written so is
// refused where it is set, the element unchanged and its next save the
// file it was.
TEST_F(DomTest, ASaveWritesEveryNodeInTheNamespaceTheDomHolds)
{
    const auto root = [](IXMLDOMDocument3& Doc) { return Doc.Get_documentElement(); };
    const auto child = [](IXMLDOMDocument3& Doc) { return Doc.Get_documentElement()->Get_firstChild().Query<IXMLDOMElement>(); };
    const UnicodeString odd = u"urn:a<b&c\"d\te\nf";
    const struct {
        const char* What;
        const char16_t* Xml;
        std::function<void(IXMLDOMDocument3&)> Change;
    } cases[] = {
        {"an element of no namespace under a default", u"<svg xmlns='http://www.w3.org/2000/svg'><g/></svg>",
         [&](IXMLDOMDocument3& D) { root(D)->appendChild(D.createElement(u"note").get())->appendChild(D.createElement(u"g").get()); }},
        {"an element of no namespace from another document", u"<svg xmlns='http://www.w3.org/2000/svg'><g/></svg>",
         [&](IXMLDOMDocument3& D) {
             IPtr<IXMLDOMDocument3> other = CoDOMDocument60::Create();
             ASSERT_TRUE(other->loadXML(u"<a><b c='1'/></a>"));
             root(D)->appendChild(other->Get_documentElement()->Get_firstChild().get());
         }},
        {"an attribute made in its element's default namespace", u"<r xmlns='urn:u'/>",
         [&](IXMLDOMDocument3& D) { SetAttribute(*root(D), u"x", u"urn:u", u"1"); }},
        {"an attribute whose prefix its element declares again", u"<r xmlns:p='urn:1'><e p:a='1'/></r>",
         [&](IXMLDOMDocument3& D) { child(D)->setAttribute(u"xmlns:p", OleVariant(UnicodeString(u"urn:2"))); }},
        {"an element whose prefix it declares again", u"<r xmlns:p='urn:1'><p:e p:a='1'><p:f/></p:e></r>",
         [&](IXMLDOMDocument3& D) { child(D)->setAttribute(u"xmlns:p", OleVariant(UnicodeString(u"urn:2"))); }},
        {"a default on a prefixed element over elements of none", u"<p:r xmlns:p='urn:p'><c/><p:d><e/></p:d></p:r>",
         [&](IXMLDOMDocument3& D) { root(D)->setAttribute(u"xmlns", OleVariant(UnicodeString(u"urn:x"))); }},
        {"an element in the default namespace under one of none, when the default changes", u"<r xmlns='urn:d'/>",
         [&](IXMLDOMDocument3& D) {
             const IPtr<IXMLDOMNode> plain = root(D)->appendChild(D.createElement(u"plain").get());
             const IPtr<IXMLDOMNode> e = plain->appendChild(Element(D, u"e", u"urn:d").get());
             root(D)->setAttribute(u"xmlns", OleVariant(UnicodeString(u"urn:x")));
             EXPECT_EQ(U8(e->Get_namespaceURI()), "urn:d");
         }},
        {"a declaration whose attribute node changes after it was put", u"<r/>",
         [&](IXMLDOMDocument3& D) {
             const IPtr<IXMLDOMAttribute> declaration = D.createAttribute(u"xmlns:p");
             declaration->Set_value(OleVariant(UnicodeString(u"urn:1")));
             root(D)->setAttributeNode(declaration.get());
             root(D)->appendChild(Element(D, u"p:c", u"urn:1").get());
             declaration->Set_value(OleVariant(UnicodeString(u"urn:2")));
         }},
        {"an element moved under its parent, after their default became none", u"<g xmlns='urn:a'><e><f/></e></g>",
         [&](IXMLDOMDocument3& D) {
             const IPtr<IXMLDOMNode> f = child(D)->Get_firstChild();
             root(D)->setAttribute(u"xmlns", OleVariant(UnicodeString()));
             root(D)->insertBefore(f.get(), OleVariant(IPtr<Rtl::IInterface>(root(D)->Get_firstChild())));
             EXPECT_EQ(U8(f->Get_nodeName() + u"{" + f->Get_namespaceURI() + u"}"), "f{}");
             EXPECT_EQ(U8(D.Get_xml()), "<g xmlns=\"\"><f/><e/></g>");
         }},
        {"attributes made in a namespace on elements of none, of another and of a prefixed one",
         u"<r><o xmlns='urn:o'/><p:q xmlns:p='urn:p'/><u xmlns:u='urn:u'/></r>",
         [&](IXMLDOMDocument3& D) {
             for (IPtr<IXMLDOMNode> e = root(D); e; e = e == root(D) ? e->Get_firstChild() : e->Get_nextSibling()) {
                 const IPtr<IXMLDOMNode> x = D.createNode(OleVariant(int32_t{NODE_ATTRIBUTE}), u"x", u"urn:u");
                 x->Set_text(u"1");
                 EXPECT_FALSE(e.Query<IXMLDOMElement>()->setAttributeNode(x.Query<IXMLDOMAttribute>().get()));
                 SetAttribute(*e, u"y", u"urn:u", u"2");
                 EXPECT_EQ(U8(x->Get_namespaceURI()), "urn:u");
             }
             EXPECT_EQ(U8(D.Get_xml()), "<r xmlns:ns1=\"urn:u\" ns1:x=\"1\" ns1:y=\"2\"><o xmlns=\"urn:o\" ns1:x=\"1\" ns1:y=\"2\"/>"
                                        "<p:q xmlns:p=\"urn:p\" ns1:x=\"1\" ns1:y=\"2\"/>"
                                        "<u xmlns:u=\"urn:u\" u:x=\"1\" u:y=\"2\"/></r>");
         }},
        {"declarations whose values XML escapes", u"<r/>",
         [&](IXMLDOMDocument3& D) {
             root(D)->setAttribute(u"xmlns:p", OleVariant(odd));
             root(D)->appendChild(Element(D, u"c", odd.c_str()).get());
             root(D)->setAttribute(u"p:a", OleVariant(u"1"));
         }},
    };
    const UnicodeString path = Write("saved.xml", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->loadXML(c.Xml));
        c.Change(*doc);
        const std::vector<std::string> held = NamespacesOf(*doc->Get_documentElement());
        doc->save(OleVariant(path));
        for (const UnicodeString& source : {path, UnicodeString()}) {
            IPtr<IXMLDOMDocument3> loaded = CoDOMDocument60::Create();
            ASSERT_TRUE(source.empty() ? loaded->loadXML(doc->Get_xml()) : loaded->load(OleVariant(source)))
                << Read("saved.xml") << ": " << U8(loaded->Get_parseError()->Get_reason());
            EXPECT_EQ(NamespacesOf(*loaded->Get_documentElement()), held) << Read("saved.xml");
        }
        EXPECT_EQ(StrictlyRead(Read("saved.xml")), held) << Read("saved.xml");
        // The DOM keeps what the script made: the save changed nothing.
        EXPECT_EQ(NamespacesOf(*doc->Get_documentElement()), held);
    }
    EXPECT_EQ(Read("saved.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r xmlns:p=\"urn:a&lt;b&amp;c&quot;d&#9;e&#10;f\" "
                                  "p:a=\"1\"><c xmlns=\"urn:a&lt;b&amp;c&quot;d&#9;e&#10;f\"/></r>\n");

    const auto declare = [&](const char16_t* Name, const char16_t* Value) {
        return [=](IXMLDOMDocument3& D) { child(D)->setAttribute(Name, OleVariant(UnicodeString(Value))); };
    };
    const struct {
        const char* What;
        const char16_t* Xml;
        std::function<void(IXMLDOMDocument3&)> Before;
        const char16_t *Name, *Value;
        const char* Message;
    } refused[] = {
        {"a default over an element of no namespace", u"<r><c/></r>", nullptr, u"xmlns", u"urn:x",
         "The default namespace cannot be declared on element \"r\", which is in no namespace."},
        {"a default over an element whose default became none", u"<r xmlns='urn:r'/>", [](IXMLDOMDocument3& D) {
             D.Get_documentElement()->setAttribute(u"xmlns", OleVariant(UnicodeString()));
         }, u"xmlns", u"urn:x", "The default namespace cannot be declared on element \"r\", which is in no namespace."},
        {"a declaration that gives an element two attributes of one name",
         u"<r xmlns:p='urn:p' xmlns:q='urn:q'><e p:a='1' q:a='2'/></r>", nullptr, u"xmlns:p", u"urn:q",
         "The declaration would give element \"e\" two attributes \"a\" in the namespace \"urn:q\"."},
        {"a default that would reach past an element's own", u"<a xmlns='urn:b'><r/></a>", declare(u"xmlns", u"urn:x"),
         u"xmlns", u"", "The declaration would change the namespace of element \"r\", where another declaration of \"xmlns\" is in force."},
        {"a prefix that would reach past an element's own", u"<r xmlns:p='urn:1'><e p:a='1'/></r>", declare(u"xmlns:p", u"urn:2"),
         u"xmlns:p", u"urn:3",
         "The declaration would change the namespace of attribute \"p:a\" of element \"e\", where another declaration of \"xmlns:p\" is in force."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.What);
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->loadXML(r.Xml));
        if (r.Before) r.Before(*doc);
        const std::vector<std::string> held = NamespacesOf(*doc->Get_documentElement());
        doc->save(OleVariant(path));
        EXPECT_EQ(StrictlyRead(Read("saved.xml")), held) << Read("saved.xml");
        const std::string saved = Read("saved.xml"), xml = U8(doc->Get_xml());
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>(
                      [&] { doc->Get_documentElement()->setAttribute(r.Name, OleVariant(UnicodeString(r.Value))); })),
                  r.Message);
        EXPECT_EQ(U8(doc->Get_xml()), xml);
        EXPECT_EQ(NamespacesOf(*doc->Get_documentElement()), held);
        doc->save(OleVariant(path));
        EXPECT_EQ(Read("saved.xml"), saved);
    }
}

// Random edits of the namespaces of small documents (declarations set,
// changed and removed, elements and attributes made in namespaces and
// moved about), each document saved and read back by a strict reader: the
// file is one it reads, and every element and attribute has the namespace
// the DOM holds. Refused edits are part of the walk.
TEST_F(DomTest, RandomNamespaceEditsSaveAsTheDomHoldsThem)
{
    const char16_t* starts[] = {
        u"<g xmlns='urn:a'><e><f/></e></g>",
        u"<a xmlns='urn:b'><r/><s xmlns:p='urn:p'><p:t p:u='1'/></s></a>",
        u"<p:r xmlns:p='urn:p'><c/><d xmlns='urn:a'><e q='2'/></d></p:r>",
    };
    const char16_t* uris[] = {u"", u"urn:a", u"urn:b", u"urn:p"};
    std::mt19937 random(175);
    const auto pick = [&](size_t Count) { return static_cast<size_t>(random() % Count); };
    int refused = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->loadXML(starts[pick(std::size(starts))]));
        std::vector<IPtr<IXMLDOMElement>> loose;
        std::string log;
        for (int step = 0; step < 10; ++step) {
            const IPtr<IXMLDOMNodeList> list = doc->getElementsByTagName(u"*");
            std::vector<IPtr<IXMLDOMElement>> elements = loose;
            for (int32_t i = 0; i < list->Get_length(); ++i) elements.push_back(list->Get_item(i).Query<IXMLDOMElement>());
            const IPtr<IXMLDOMElement> x = elements[pick(elements.size())], y = elements[pick(elements.size())];
            const UnicodeString uri = uris[pick(std::size(uris))];
            const size_t op = pick(8);
            log += std::to_string(op) + "(" + U8(x->Get_nodeName()) + "," + U8(y->Get_nodeName()) + "," + U8(uri) + ") ";
            try {
                switch (op) {
                case 0: x->setAttribute(u"xmlns", OleVariant(uri)); break;
                case 1: x->setAttribute(u"xmlns:p", OleVariant(uri)); break;
                case 2: x->removeAttribute(pick(2) ? u"xmlns" : u"xmlns:p"); break;
                case 3:
                    if (pick(2))
                        x->insertBefore(y.get(), OleVariant(IPtr<Rtl::IInterface>(x->Get_firstChild())));
                    else
                        x->appendChild(y.get());
                    break;
                case 4: x->appendChild(doc->createNode(OleVariant(int32_t{NODE_ELEMENT}), pick(2) ? u"n" : u"p:n", uri).get()); break;
                case 5: {
                    const IPtr<IXMLDOMNode> a = doc->createNode(OleVariant(int32_t{NODE_ATTRIBUTE}), pick(2) ? u"x" : u"p:x", uri);
                    x->setAttributeNode(a.Query<IXMLDOMAttribute>().get());
                    break;
                }
                case 6: x->setAttribute(pick(2) ? u"y" : u"p:y", OleVariant(u"v")); break;
                case 7:
                    if (const IPtr<IXMLDOMNode> parent = y->Get_parentNode(); parent && parent->Get_nodeType() == NODE_ELEMENT) {
                        parent->removeChild(y.get());
                        loose.push_back(y);
                    }
                    break;
                }
            } catch (const Rtl::ERaise&) {
                ++refused;
                log += "refused ";
            }
        }
        SCOPED_TRACE(log);
        // The root may have moved under an element the document no longer holds.
        if (const IPtr<IXMLDOMElement> root = doc->Get_documentElement()) {
            const std::string xml = U8(doc->Get_xml());
            EXPECT_EQ(StrictlyRead(xml), NamespacesOf(*root)) << xml;
        }
        for (const IPtr<IXMLDOMElement>& e : loose) {
            const std::string alone = U8(e->Get_xml());
            EXPECT_EQ(StrictlyRead(alone), NamespacesOf(*e)) << alone;
        }
    }
    // The walk meets refusals as well as edits that go through.
    EXPECT_GT(refused, 1000);
    EXPECT_LT(refused, 10000);
}

// ---- loading and saving ------------------------------------------------------------------------

TEST_F(DomTest, LoadAndSaveRoundTripNonAsciiText)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    IPtr<IXMLDOMNode> root = Element(*doc, u"r", u"");
    root->Set_text(u"\u00e4\u00f6\u00fc \u4e2d \U0001F600");
    doc->appendChild(root.get());
    const UnicodeString path = U16((Dir / "out.xml").string());
    doc->save(OleVariant(path));
    EXPECT_EQ(Read("out.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\u00e4\u00f6\u00fc \u4e2d \U0001F600</r>\n");

    IPtr<IXMLDOMDocument3> again = CoDOMDocument60::Create();
    ASSERT_TRUE(again->load(OleVariant(u"file://" + path)));
    EXPECT_EQ(again->Get_documentElement()->Get_text(), u"\u00e4\u00f6\u00fc \u4e2d \U0001F600");

    // A failing save names the file beside its message.
    const std::string missing = (Dir / "nope" / "x.xml").string();
    const auto raised = TestSupport::Raised([&] { doc->save(OleVariant(U16(missing))); });
    auto* e = dynamic_cast<Com::EOleException*>(raised.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(e->ErrorCode), 0x80070003u);
    EXPECT_EQ(U8(e->Message()), "The system cannot find the path specified");
    EXPECT_EQ(U8(e->Cause()), "the file \"" + missing + "\"");

    fs::permissions(Dir / "out.xml", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto readOnly = TestSupport::Raised([&] { doc->save(OleVariant(path)); });
    ASSERT_NE(dynamic_cast<Com::EOleException*>(readOnly.get()), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(dynamic_cast<Com::EOleException*>(readOnly.get())->ErrorCode), 0x80070005u);
}

TEST_F(DomTest, LoadFailuresLeaveAnEmptyDocumentAndAReason)
{
    struct TCase {
        const char* Name;
        std::string Text;   // written to the file; empty: Source is used as given
        const char16_t* Source;
        int32_t Line;
    };
    const TCase cases[] = {
        {"malformed", "<a>\n  <b></a>", nullptr, 2},
        {"doctype prohibited", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", nullptr, 0},
        {"missing file", "", u"/nonexistent/dir/x.xml", 0},
        {"other scheme", "", u"http://127.0.0.1/x.xml", 0},
        {"a drive", "", u"C:\\dir\\x.xml", 0},
        {"a share", "", u"\\\\server\\share\\x.xml", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->loadXML(u"<old/>"));
        const UnicodeString source = c.Source ? UnicodeString(c.Source) : Write("in.xml", c.Text);
        EXPECT_FALSE(doc->load(OleVariant(source)));
        EXPECT_FALSE(doc->Get_documentElement());
        EXPECT_NE(doc->Get_parseError()->Get_errorCode(), 0);
        EXPECT_FALSE(doc->Get_parseError()->Get_reason().empty());
        if (c.Line) { EXPECT_EQ(doc->Get_parseError()->Get_line(), c.Line); }
    }
    // An endless device behind a data-folder entry is refused, not read.
    fs::create_symlink("/dev/urandom", Dir / "random.xml");
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    EXPECT_FALSE(doc->load(OleVariant(Rtl::FromUtf8((Dir / "random.xml").string()))));
    EXPECT_EQ(static_cast<uint32_t>(doc->Get_parseError()->Get_errorCode()), 0x80070005u) << "access denied";
}

TEST_F(DomTest, DtdAllowedStillLoadsNothingExternalAndExpandsNothing)
{
    const std::string secret = Write("secret.txt", "SECRET") == u"" ? "" : (Dir / "secret.txt").string();
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    doc->setProperty(u"ProhibitDTD", OleVariant(false));
    EXPECT_EQ(doc->getProperty(u"ProhibitDTD").AsBoolean(), false);

    const UnicodeString external =
        Write("ext.xml", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>");
    doc->load(OleVariant(external));
    EXPECT_EQ(U8(doc->Get_xml()).find("SECRET"), std::string::npos);

    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string s;
            for (int j = 0; j < 10; ++j) s += "&l" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">";
    laughs += "]><l>&l9;</l>";
    doc->load(OleVariant(Write("laughs.xml", laughs)));
    EXPECT_LT(doc->Get_xml().size(), 10000u);
    if (IPtr<IXMLDOMElement> root = doc->Get_documentElement()) { EXPECT_LT(root->Get_text().size(), 10000u); }
}

// The document type's children are the entities and notations of the
// internal subset, in the order it declares them, the other declarations
// left out; they are read-only and stay usable after the type goes.
TEST_F(DomTest, TheDocumentTypeHasItsEntitiesAndNotationsAsChildren)
{
    IPtr<IXMLDOMDocument3> doc = DtdDocument();
    ASSERT_TRUE(doc->loadXML(u"<!DOCTYPE r [<!NOTATION gif PUBLIC '-//GIF//EN' 'view-gif'><!ELEMENT r ANY>"
                             u"<!ENTITY logo SYSTEM 'logo.gif' NDATA gif><!--c--><!NOTATION jpg PUBLIC '-//JPG//EN'>"
                             u"<!NOTATION png SYSTEM 'view-png'><!ENTITY hi 'hello'>]><r>&hi;</r>"));
    IPtr<IXMLDOMDocumentType> type = doc->Get_doctype();
    ASSERT_TRUE(type);
    const std::vector<std::string> declared{"notation gif", "entity logo", "notation jpg", "notation png", "entity hi"};
    const std::vector<std::string> forward = TypesAndNames(type->Get_firstChild());
    std::vector<std::string> backward, listed;
    for (IPtr<IXMLDOMNode> n = type->Get_lastChild(); n; n = n->Get_previousSibling())
        backward.insert(backward.begin(), TypeAndName(*n));
    IPtr<IXMLDOMNodeList> children = type->Get_childNodes();
    for (int32_t i = 0; i < children->Get_length(); ++i) listed.push_back(U8(children->Get_item(i)->Get_nodeName()));
    EXPECT_EQ(forward, declared);
    EXPECT_EQ(backward, declared);
    EXPECT_EQ(listed, (std::vector<std::string>{"gif", "logo", "jpg", "png", "hi"}));
    EXPECT_TRUE(type->hasChildNodes());

    // The maps hold the same nodes, in the same order.
    IPtr<IXMLDOMNamedNodeMap> notations = type->Get_notations(), entities = type->Get_entities();
    ASSERT_EQ(notations->Get_length(), 3);
    EXPECT_EQ(notations->Get_item(1).get(), children->Get_item(2).get());
    EXPECT_EQ(entities->getNamedItem(u"hi").get(), children->Get_item(4).get());
    IPtr<IXMLDOMEntity> logo = children->Get_item(1).Query<IXMLDOMEntity>();
    IPtr<IXMLDOMNotation> gif = children->Get_item(0).Query<IXMLDOMNotation>(), jpg = notations->Get_item(1).Query<IXMLDOMNotation>();
    ASSERT_TRUE(logo && gif && jpg);
    EXPECT_EQ(logo->Get_nodeType(), NODE_ENTITY);
    EXPECT_EQ(gif->Get_nodeType(), NODE_NOTATION);
    EXPECT_EQ(U8(Com::VarToStr(logo->Get_systemId())), "logo.gif");
    EXPECT_TRUE(logo->Get_publicId().IsNull());
    EXPECT_EQ(U8(logo->Get_notationName()), "gif");
    EXPECT_EQ(U8(Com::VarToStr(gif->Get_publicId())), "-//GIF//EN");
    EXPECT_EQ(U8(Com::VarToStr(gif->Get_systemId())), "view-gif");
    EXPECT_TRUE(jpg->Get_systemId().IsNull());
    EXPECT_EQ(U8(jpg->Get_xml()), "<!NOTATION jpg PUBLIC \"-//JPG//EN\" >");
    EXPECT_EQ(jpg->Get_parentNode().get(), IPtr<IXMLDOMNode>(type).get());

    // Nothing changes the declarations.
    const std::string written = U8(doc->Get_xml());
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { type->removeChild(IPtr<IXMLDOMNode>(logo).get()); },
             [&] { type->replaceChild(IPtr<IXMLDOMNode>(doc->createComment(u"x")).get(), IPtr<IXMLDOMNode>(gif).get()); },
             [&] { type->appendChild(IPtr<IXMLDOMNode>(doc->createComment(u"x")).get()); },
             [&] { doc->Get_documentElement()->appendChild(IPtr<IXMLDOMNode>(gif).get()); },
             [&] { logo->cloneNode(true); }})
        EXPECT_NE(TestSupport::Raised(change), nullptr);
    EXPECT_EQ(U8(doc->Get_xml()), written);
    EXPECT_EQ(type->Get_childNodes()->Get_length(), 5);

    // Written and read again, the document type has the same children.
    IPtr<IXMLDOMDocument3> again = DtdDocument();
    ASSERT_TRUE(again->loadXML(doc->Get_xml()));
    EXPECT_EQ(again->Get_doctype()->Get_childNodes()->Get_length(), 5);

    // The type taken out of the document keeps its children.
    doc->removeChild(IPtr<IXMLDOMNode>(type).get());
    doc = nullptr;
    EXPECT_EQ(U8(Com::VarToStr(gif->Get_systemId())), "view-gif");
    EXPECT_EQ(U8(type->Get_lastChild()->Get_nodeName()), "hi");
}

// Parameter entities serve the subset alone: they are neither children of
// the document type nor among its entities, also where one declares a
// notation; a second declaration of a name declares nothing.
TEST_F(DomTest, TheDocumentTypeShowsNoParameterEntities)
{
    IPtr<IXMLDOMDocument3> doc = DtdDocument();
    ASSERT_TRUE(doc->loadXML(u"<!DOCTYPE r [<!ENTITY % decl \"<!NOTATION gif SYSTEM 'view-gif'>\"> %decl;"
                             u"<!NOTATION gif SYSTEM 'other'><!ENTITY % more 'x'><!ENTITY logo SYSTEM 'logo.gif' NDATA gif>"
                             u"<!ENTITY logo SYSTEM 'second.gif'>]><r/>"));
    IPtr<IXMLDOMDocumentType> type = doc->Get_doctype();
    ASSERT_TRUE(type);
    const std::vector<std::string> children = TypesAndNames(type->Get_firstChild());
    EXPECT_EQ(children, (std::vector<std::string>{"notation gif", "entity logo"}));
    EXPECT_EQ(type->Get_childNodes()->Get_length(), 2);
    EXPECT_EQ(type->Get_entities()->Get_length(), 1);
    EXPECT_FALSE(type->Get_entities()->getNamedItem(u"decl"));
    EXPECT_EQ(U8(Com::VarToStr(type->Get_firstChild().Query<IXMLDOMNotation>()->Get_systemId())), "view-gif");
    EXPECT_EQ(U8(Com::VarToStr(type->Get_lastChild().Query<IXMLDOMEntity>()->Get_systemId())), "logo.gif");
}

TEST_F(DomTest, WhiteSpaceOnlyTextIsDroppedUnlessPreserved)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<a>\n <b> x </b>\n <c xml:space=\"preserve\"> </c></a>"));
    EXPECT_EQ(U8(doc->Get_xml()), "<a><b> x </b><c xml:space=\"preserve\"> </c></a>");
    // The nearest xml:space decides.
    ASSERT_TRUE(doc->loadXML(u"<a xml:space='preserve'><b xml:space='default'> <i> </i></b> <c> <i/></c></a>"));
    EXPECT_EQ(U8(doc->Get_xml()),
              "<a xml:space=\"preserve\"><b xml:space=\"default\"><i/></b> <c> <i/></c></a>");
    doc->Set_preserveWhiteSpace(true);
    ASSERT_TRUE(doc->loadXML(u"<a>\n <b/></a>"));
    EXPECT_EQ(U8(doc->Get_xml()), "<a>\n <b/></a>");
    // A style sheet keeps the white space of its xsl:text elements, as XSLT does.
    doc->Set_preserveWhiteSpace(false);
    ASSERT_TRUE(doc->loadXML(u"<s:t xmlns:s='http://www.w3.org/1999/XSL/Transform'>\n <s:text> </s:text><s:text>&#10;</s:text>"
                             u"<r> <s:value-of/> </r><text> </text></s:t>"));
    EXPECT_EQ(U8(doc->Get_xml()), "<s:t xmlns:s=\"http://www.w3.org/1999/XSL/Transform\"><s:text> </s:text><s:text>\n</s:text>"
                                  "<r><s:value-of/></r><text/></s:t>");
}

// What XML cannot carry is refused where it is set, naming the character or
// the sequence and the node, and the node keeps what it had: every tree a
// script builds saves as a document that loads again.
TEST_F(DomTest, ContentXmlCannotHoldIsRefusedWhereItIsSet)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<log c='1'>old<!--note--><?t d?><![CDATA[c]]></log>"));
    const IPtr<IXMLDOMElement> log = doc->Get_documentElement();
    const IPtr<IXMLDOMNode> text = log->Get_firstChild();
    const IPtr<IXMLDOMCharacterData> comment = text->Get_nextSibling().Query<IXMLDOMCharacterData>();
    const IPtr<IXMLDOMNode> pi = comment->Get_nextSibling();
    const IPtr<IXMLDOMNode> cdata = pi->Get_nextSibling();
    const UnicodeString before = doc->Get_xml();
    const struct {
        const char* What;
        std::function<void()> Set;
        std::string Message;
    } cases[] = {
        {"a control character in a text node", [&] { text->Set_text(u"a\u0001b"); },
         "The text of a text node of element \"log\" holds U+0001 at position 2, a character XML cannot hold."},
        {"ESC in an element's text", [&] { log->Set_text(u"red \u001b[31m"); },
         "The text of element \"log\" holds U+001B at position 5, a character XML cannot hold."},
        {"NUL in a new text node", [&] { doc->createTextNode(UnicodeString(u"ab\0c", 4)); },
         "The text of a text node holds U+0000 at position 3, a character XML cannot hold."},
        {"ESC in an attribute value", [&] { log->setAttribute(u"c", OleVariant(UnicodeString(u"\u001b[0m"))); },
         "The text of attribute \"c\" of element \"log\" holds U+001B at position 1, a character XML cannot hold."},
        {"an attribute node's value", [&] { log->getAttributeNode(u"c")->Set_value(OleVariant(UnicodeString(u"\uffff"))); },
         "The text of attribute \"c\" of element \"log\" holds U+FFFF at position 1, a character XML cannot hold."},
        {"a lone surrogate in a CDATA section", [&] { cdata->Set_text(u"x\xd800"); },
         "The text of a CDATA section of element \"log\" holds U+D800 at position 2, a character XML cannot hold."},
        {"\"--\" in a comment", [&] { doc->createComment(u"a--b"); },
         "The text of a comment holds \"--\" at position 2, which a comment cannot hold."},
        {"a comment made to end in \"-\"", [&] { comment->appendData(u"-"); },
         "The text of a comment of element \"log\" holds \"-\" at position 5, where a comment cannot end."},
        {"a comment set to end in \"-\"", [&] { comment->Set_text(u"a-"); },
         "The text of a comment of element \"log\" holds \"-\" at position 2, where a comment cannot end."},
        {"\"?>\" in a processing instruction", [&] { doc->createProcessingInstruction(u"p", u"a?>b"); },
         "The text of processing instruction \"p\" holds \"?>\" at position 2, which a processing instruction cannot hold."},
        {"\"?>\" in a node value", [&] { pi->Set_nodeValue(OleVariant(UnicodeString(u"?>"))); },
         "The text of processing instruction \"t\" of element \"log\" holds \"?>\" at position 1, which a processing instruction "
         "cannot hold."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>(c.Set)), c.Message);
        EXPECT_EQ(doc->Get_xml(), before);
    }
    comment->appendData(u"-x");
    text->Set_text(u"tab\tline\ncr\r pair \U0001F600");
    log->setAttribute(u"c", OleVariant(UnicodeString(u"\U0001F600")));
    IPtr<IXMLDOMDocument3> again = CoDOMDocument60::Create();
    ASSERT_TRUE(again->loadXML(doc->Get_xml()));
    EXPECT_EQ(U8(again->Get_xml()), U8(doc->Get_xml()));

    // An "xml" instruction at the start is the declaration the save writes
    // itself; anywhere else it fails the save, and the file stays as it was.
    IPtr<IXMLDOMDocument3> declared = CoDOMDocument60::Create();
    declared->appendChild(declared->createProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"ISO-8859-1\"").get());
    const IPtr<IXMLDOMNode> r = declared->appendChild(Element(*declared, u"r", u"").get());
    const UnicodeString path = U16((Dir / "declared.xml").string());
    declared->save(OleVariant(path));
    const std::string saved = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>\n";
    EXPECT_EQ(Read("declared.xml"), saved);
    r->appendChild(declared->createProcessingInstruction(u"xml", u"version=\"1.0\"").get());
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { declared->save(OleVariant(path)); })),
              "The processing instruction \"xml\" of element \"r\" is an XML declaration, which only the start of a document "
              "may hold.");
    EXPECT_EQ(Read("declared.xml"), saved);
}

// A save writes only a document a parser reads: what could not be read is
// refused where it is made (an attribute name that is no XML name, an
// instruction name XML reserves or with a colon, a namespace declaration
// the namespace rules forbid, a prefix nothing binds, a reference to an
// undeclared entity), and
// a document that has come to hold such a thing, or has no root element,
// fails the save, naming the file, which keeps its bytes.
TEST_F(DomTest, ADocumentNoParserReadsIsNeverSaved)
{
    const std::string old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<old/>\n";
    const UnicodeString path = Write("f.xml", old);
    const auto loaded = [](const char16_t* Text) {
        IPtr<IXMLDOMDocument3> doc = DtdDocument();
        EXPECT_TRUE(doc->loadXML(Text));
        return doc;
    };
    const std::string named = " (the file \"" + U8(path) + "\")";
    const struct {
        const char* What;
        std::function<void(IXMLDOMDocument3&)> Make;
        std::string Message;
    } cases[] = {
        {"a blank in an attribute name", [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"x y", OleVariant(int32_t{1})); },
         "This name may not contain the ':' character or is not valid: x y"},
        {"a '<' in an attribute name", [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"a<b", OleVariant(int32_t{1})); },
         "This name may not contain the ':' character or is not valid: a<b"},
        {"an attribute name starting with a digit",
         [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"1a", OleVariant(int32_t{1})); },
         "This name may not contain the ':' character or is not valid: 1a"},
        {"an empty attribute name", [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"", OleVariant(int32_t{1})); },
         "This name may not contain the ':' character or is not valid: "},
        {"a quote in an attribute name",
         [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"a\"b", OleVariant(int32_t{1})); },
         "This name may not contain the ':' character or is not valid: a\"b"},
        {"an empty prefix declared", [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"xmlns:", OleVariant(u"urn:a")); },
         "This name may not contain the ':' character or is not valid: xmlns:"},
        {"a prefix declared for no namespace",
         [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"xmlns:p", OleVariant(u"")); },
         "The prefix \"p\" cannot be bound to an empty namespace."},
        {"the prefix xmlns declared",
         [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"xmlns:xmlns", OleVariant(u"urn:x")); },
         "The prefix \"xmlns\" cannot be declared."},
        {"a prefix bound to the namespace of declarations",
         [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"xmlns:p", OleVariant(u"http://www.w3.org/2000/xmlns/")); },
         "The namespace \"http://www.w3.org/2000/xmlns/\" cannot be declared."},
        {"an element's prefix bound to the namespace of declarations",
         [](IXMLDOMDocument3& D) { Element(D, u"p:e", u"http://www.w3.org/2000/xmlns/"); },
         "The namespace \"http://www.w3.org/2000/xmlns/\" cannot be declared."},
        {"another prefix bound to the xml namespace",
         [](IXMLDOMDocument3& D) { SetAttribute(*D.Get_documentElement(), u"p:a", u"http://www.w3.org/XML/1998/namespace", u"1"); },
         "The namespace \"http://www.w3.org/XML/1998/namespace\" can only be bound to the prefix \"xml\"."},
        {"an instruction target with a colon", [](IXMLDOMDocument3& D) { D.createProcessingInstruction(u"a:b", u"d"); },
         "This name may not contain the ':' character or is not valid: a:b"},
        {"an attribute prefix nothing binds", [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttribute(u"p:a", OleVariant(u"1")); },
         "A prefixed name needs a namespace: p:a"},
        {"a made attribute whose prefix nothing binds where it is put",
         [](IXMLDOMDocument3& D) { D.Get_documentElement()->setAttributeNode(D.createAttribute(u"p:a").get()); },
         "A prefixed name needs a namespace: p:a"},
        {"an instruction named XML", [](IXMLDOMDocument3& D) { D.createProcessingInstruction(u"XML", u"version='1.0'"); },
         "The processing instruction name \"XML\" is reserved by XML."},
        {"an instruction named xMl", [](IXMLDOMDocument3& D) { D.createNode(OleVariant(int32_t{NODE_PROCESSING_INSTRUCTION}), u"xMl", u""); },
         "The processing instruction name \"xMl\" is reserved by XML."},
        {"a reference to an undeclared entity", [](IXMLDOMDocument3& D) { D.createEntityReference(u"nosuch"); },
         "The entity \"nosuch\" is not declared in the document."},
        {"a reference to an entity another document declares",
         [](IXMLDOMDocument3& D) { D.createNode(OleVariant(int32_t{NODE_ENTITY_REFERENCE}), u"e", u""); },
         "The entity \"e\" is not declared in the document."},
        {"a reference to an unparsed entity",
         [&](IXMLDOMDocument3&) {
             loaded(u"<!DOCTYPE r [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><r/>")->createEntityReference(u"u");
         },
         "The entity \"u\" is not declared in the document."},
        {"a declared reference imported where it is not declared",
         [&](IXMLDOMDocument3& D) {
             const IPtr<IXMLDOMDocument3> from = loaded(u"<!DOCTYPE r [<!ENTITY e 'x'>]><r/>");
             D.Get_documentElement()->appendChild(D.importNode(from->createEntityReference(u"e").get(), true).get());
             D.save(OleVariant(path));
         },
         "The entity reference \"&e;\" of element \"old\" names an entity the document does not declare." + named},
        {"a new document", [&](IXMLDOMDocument3&) { CoDOMDocument60::Create()->save(OleVariant(path)); },
         "The document has no root element." + named},
        {"the document a failed load leaves",
         [&](IXMLDOMDocument3& D) {
             D.loadXML(u"<broken>");
             D.save(OleVariant(path));
         },
         "The document has no root element." + named},
        {"its root removed",
         [&](IXMLDOMDocument3& D) {
             D.removeChild(IPtr<IXMLDOMNode>(D.Get_documentElement()).get());
             D.save(OleVariant(path));
         },
         "The document has no root element." + named},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->load(OleVariant(path)));
        const std::string message = U8(RaisedMessage<Com::EOleException>([&] {
            c.Make(*doc);
            doc->save(OleVariant(path));
        }));
        EXPECT_EQ(message + (TestSupport::LastCause().empty() ? "" : " (" + TestSupport::LastCause() + ")"), c.Message);
        EXPECT_EQ(Read("f.xml"), old);
    }

    // What stays possible: a name in a namespace, a reference the document
    // type declares or a predefined one, and an instruction whose name only
    // starts with "xml"; each saved document loads again as it was.
    IPtr<IXMLDOMDocument3> doc = loaded(u"<!DOCTYPE r [<!ENTITY e 'x'>]><r/>");
    const IPtr<IXMLDOMElement> r = doc->Get_documentElement();
    r->setAttribute(u"xml:lang", OleVariant(u"en"));
    r->setAttribute(u"_a.b-c", OleVariant(u"1"));
    r->appendChild(doc->createEntityReference(u"e").get());
    r->appendChild(doc->createEntityReference(u"amp").get());
    r->appendChild(doc->createProcessingInstruction(u"xml-stylesheet", u"href='s.xsl'").get());
    doc->save(OleVariant(path));
    EXPECT_EQ(Read("f.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r [\n<!ENTITY e \"x\">\n]>"
                             "<r xml:lang=\"en\" _a.b-c=\"1\">&e;&amp;<?xml-stylesheet href='s.xsl'?></r>\n");
    IPtr<IXMLDOMDocument3> again = DtdDocument();
    ASSERT_TRUE(again->load(OleVariant(path))) << U8(again->Get_parseError()->Get_reason());
    EXPECT_EQ(again->Get_xml(), doc->Get_xml());

    // A reference an external subset may declare stands, as a parser that
    // does not read the subset takes it.
    IPtr<IXMLDOMDocument3> external = loaded(u"<!DOCTYPE r SYSTEM 'r.dtd'><r/>");
    external->Get_documentElement()->appendChild(external->createEntityReference(u"fromthesubset").get());
    external->save(OleVariant(path));
    ASSERT_TRUE(again->load(OleVariant(path))) << U8(again->Get_parseError()->Get_reason());
    EXPECT_EQ(U8(again->Get_documentElement()->Get_xml()), "<r>&fromthesubset;</r>");
}

// ---- queries and properties ----------------------------------------------------------------------

TEST_F(DomTest, SelectSingleNodeUsesTheSelectionNamespaces)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<r xmlns='urn:d'><i n='1'>one</i><i n='2'>two</i></r>"));
    doc->setProperty(u"SelectionNamespaces", OleVariant(UnicodeString(u"xmlns:d='urn:d'")));
    EXPECT_EQ(U8(doc->selectSingleNode(u"/d:r/d:i[@n='2']")->Get_text()), "two");
    EXPECT_FALSE(doc->selectSingleNode(u"/d:r/d:missing"));
    EXPECT_EQ(doc->selectNodes(u"//d:i")->Get_length(), 2);
    EXPECT_EQ(U8(doc->getProperty(u"SelectionLanguage").AsString()), "XPath");

    RaisedMessage<Com::EOleException>([&] { doc->selectSingleNode(u"/d:r/["); });
    UnicodeString nested(100000, u'(');
    RaisedMessage<Com::EOleException>([&] { doc->selectSingleNode(nested + u"1"); });
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { doc->selectSingleNode(u"count(//d:i)"); })),
              "Expression does not return a DOM node.");
    const auto raised = TestSupport::Raised([&] { doc->setProperty(u"NoSuchProperty", OleVariant(true)); });
    auto* e = dynamic_cast<Com::EOleException*>(raised.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ErrorCode, Rtl::E_INVALIDARG);
    RaisedMessage<Com::EOleException>([&] { doc->setProperty(u"SelectionLanguage", OleVariant(UnicodeString(u"XSLPattern"))); });
}

// ---- node lifetime -------------------------------------------------------------------------------

TEST_F(DomTest, HeldNodesOutliveRemovalReloadAndTheirDocument)
{
    IPtr<IXMLDOMNode> removed, replaced, orphanAttr;
    {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->loadXML(u"<r xmlns:p='urn:p'><p:a k='v'><b/></p:a><c/></r>"));
        IPtr<IXMLDOMNode> root = doc->Get_documentElement();
        EXPECT_EQ(root->Get_firstChild().get(), root->Get_firstChild().get());   // one object per node
        removed = root->removeChild(root->Get_firstChild().get());
        orphanAttr = removed->Get_attributes()->getNamedItem(u"k");
        replaced = root->Get_firstChild();
        ASSERT_TRUE(doc->loadXML(u"<new/>"));
        EXPECT_EQ(U8(doc->Get_xml()), "<new/>");
    }
    EXPECT_EQ(U8(removed->Get_nodeName()), "p:a");
    EXPECT_EQ(U8(removed->Get_xml()), "<p:a xmlns:p=\"urn:p\" k=\"v\"><b/></p:a>");
    EXPECT_EQ(U8(replaced->Get_nodeName()), "c");
    EXPECT_EQ(U8(orphanAttr->Get_text()), "v");
    EXPECT_EQ(U8(replaced->Get_ownerDocument()->Get_xml()), "<r xmlns:p=\"urn:p\"><c/></r>");

    // A node moved into another document goes with it.
    IPtr<IXMLDOMDocument3> other = CoDOMDocument60::Create();
    other->appendChild(removed.get());
    removed = nullptr;
    EXPECT_EQ(U8(other->Get_xml()), "<p:a xmlns:p=\"urn:p\" k=\"v\"><b/></p:a>");
    IPtr<IXMLDOMNode> imported = other->importNode(replaced.get(), true);
    other->Get_documentElement()->appendChild(imported.get());
    EXPECT_EQ(U8(other->Get_xml()), "<p:a xmlns:p=\"urn:p\" k=\"v\"><b/><c/></p:a>");
}

// ---- streams and threads -------------------------------------------------------------------------

TEST_F(DomTest, LoadReadsAStreamInPiecesAndDeepNestingFailsCleanly)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream("<a><b>\xc3\xa9</b></a>", 3));
    ASSERT_TRUE(doc->load(OleVariant(stream)));
    EXPECT_EQ(U8(doc->Get_xml()), "<a><b>\xc3\xa9</b></a>");
    // However few bytes each read brings, the declaration is read whole.
    const std::string declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"caf\xe9\">caf\xe9</a>";
    for (uint32_t piece = 1; piece <= 64; ++piece) {
        IPtr<Rtl::IInterface> pieces(new TestSupport::TMemoryStream(declared, piece));
        EXPECT_TRUE(doc->load(OleVariant(pieces))) << piece << ": " << U8(doc->Get_parseError()->Get_reason());
        EXPECT_EQ(U8(doc->Get_xml()), "<a b=\"caf\xc3\xa9\">caf\xc3\xa9</a>") << piece;
    }

    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    EXPECT_FALSE(doc->loadXML(U16(deep)));
    EXPECT_FALSE(doc->Get_parseError()->Get_reason().empty());

    // Built trees are bounded too; what was built stays usable.
    IPtr<IXMLDOMNode> parent = IPtr<IXMLDOMNode>(doc);
    int depth = 0;
    const auto failure = TestSupport::Raised([&] {
        for (;; ++depth) {
            IPtr<IXMLDOMNode> child = Element(*doc, u"d", u"");
            parent->appendChild(child.get());
            parent = child;
        }
    });
    ASSERT_NE(dynamic_cast<Com::EOleException*>(failure.get()), nullptr);
    EXPECT_EQ(depth, 4095);
    EXPECT_EQ(doc->Get_documentElement()->Get_xml().size(), doc->Get_xml().size());
}

// A stream that serves Head, then Repeated without end, failing with
// Failure (when not S_OK) once Limit bytes were served.
class TEndlessStream : public Rtl::TInterfacedObject, public Rtl::ISequentialStream {
    RTL_CLASS(TEndlessStream, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Rtl::ISequentialStream)
public:
    TEndlessStream(std::string Head, std::string Repeated, uint64_t Limit, Rtl::HRESULT Failure)
        : FText(std::move(Head)), FRepeated(std::move(Repeated)), FLimit(Limit), FFailure(Failure) {}
    Rtl::HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) noexcept override
    {
        if (FFailure != Rtl::S_OK && Served >= FLimit) return FFailure;
        while (FText.size() < cb) FText += FRepeated;
        std::memcpy(pv, FText.data(), cb);
        FText.erase(0, cb);
        Served += cb;
        if (pcbRead) *pcbRead = cb;
        return Rtl::S_OK;
    }
    Rtl::HRESULT Write(const void*, uint32_t, uint32_t*) noexcept override { return Rtl::E_NOTIMPL; }
    uint64_t Served = 0;

private:
    std::string FText, FRepeated;
    uint64_t FLimit;
    Rtl::HRESULT FFailure;
};

// What a stream builds is bounded (lowered here from 1 GiB): a stream that
// never ends stops soon after the bound with a reason naming it, and a
// stream whose read fails is no document, however well formed its start.
TEST_F(DomTest, AStreamLoadIsBoundedAndAFailedReadFailsIt)
{
    auto& bounds = Platform::Msxml::XmlBounds();
    const uint64_t saved = bounds.LoadBytes;
    bounds.LoadBytes = uint64_t{4} << 20;
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    auto* endless = new TEndlessStream("<r>", "<e/>", 0, Rtl::S_OK);
    IPtr<Rtl::IInterface> stream(static_cast<Rtl::ISequentialStream*>(endless));
    EXPECT_FALSE(doc->load(OleVariant(stream)));
    bounds.LoadBytes = saved;
    EXPECT_EQ(U8(doc->Get_parseError()->Get_reason()), "The document needs more than 4 MiB of memory.");
    EXPECT_LT(endless->Served, uint64_t{4} << 20);
    EXPECT_EQ(U8(doc->Get_xml()), "");

    auto* failing = new TEndlessStream("<r/>", " ", 100000, Rtl::E_FAIL);
    stream = IPtr<Rtl::IInterface>(static_cast<Rtl::ISequentialStream*>(failing));
    EXPECT_FALSE(doc->load(OleVariant(stream)));
    EXPECT_EQ(doc->Get_parseError()->Get_errorCode(), Rtl::E_FAIL);
    EXPECT_EQ(U8(doc->Get_xml()), "");
}

// A file and a text are bounded as a stream is: what the tree needs past the
// bound (lowered here from 1 GiB) fails the load with the stream's reason,
// and the next load works; a file above what a load takes is refused
// before it is read.
TEST_F(DomTest, FileAndTextLoadsAreBoundedAsAStreamLoadIs)
{
    std::string text = "<r>";
    for (int i = 0; i < 200000; ++i) text += "<e/>";
    text += "</r>";
    const UnicodeString file = Write("many.xml", text), wide = U16(text);
    auto& bounds = Platform::Msxml::XmlBounds();
    const uint64_t saved = bounds.LoadBytes;
    bounds.LoadBytes = uint64_t{4} << 20;
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    const std::pair<const char*, std::function<bool()>> loads[] = {
        {"file", [&] { return doc->load(OleVariant(file)); }},
        {"text", [&] { return doc->loadXML(wide); }},
    };
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(doc->loadXML(u"<old/>"));
        EXPECT_FALSE(load());
        EXPECT_EQ(doc->Get_parseError()->Get_errorCode(), Rtl::E_OUTOFMEMORY);
        EXPECT_EQ(U8(doc->Get_parseError()->Get_reason()), "The document needs more than 4 MiB of memory.");
        EXPECT_EQ(U8(doc->Get_xml()), "");
    }
    bounds.LoadBytes = saved;
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(load());
        EXPECT_EQ(doc->Get_documentElement()->Get_childNodes()->Get_length(), 200000);
    }

    const UnicodeString huge = Write("huge.xml", "<r/>");
    ASSERT_EQ(::truncate((Dir / "huge.xml").c_str(), Rtl::MaxContentSize + 1), 0);
    EXPECT_FALSE(doc->load(OleVariant(huge)));
    EXPECT_EQ(U8(doc->Get_parseError()->Get_reason()), "The file is larger than 1 GiB.");
}

// libxml2's parser compares each attribute of an element, and each namespace
// declaration, with all before it: an element past the bounds of either is
// refused, from any source, soon after the bound and with its position,
// which keeps every load linear in the size of the document.
TEST_F(DomTest, ElementsPastTheAttributeAndNamespaceBoundsAreRefused)
{
    const auto attributes = [](int Count, const std::string& Prefix) {
        std::string s;
        for (int i = 0; i < Count; ++i) s += " " + Prefix + std::to_string(i) + "='u" + std::to_string(i) + "'";
        return s;
    };
    const std::string many = "An element has more than 512 attributes.",
                      scope = "More than 512 namespace declarations are in scope.";
    const struct {
        const char* Name;
        std::string Text, Reason;
    } cases[] = {
        {"512 attributes", "<r" + attributes(512, "a") + "/>", ""},
        {"513 attributes", "<r>\n <e" + attributes(513, "a") + "/></r>", many},
        {"1000000 attributes", "<r" + attributes(1000000, "a") + "/>", many},
        {"512 declarations", "<r" + attributes(512, "xmlns:p") + "/>", ""},
        {"513 declarations", "<r" + attributes(513, "xmlns:p") + "/>", scope},
        {"200000 declarations", "<r" + attributes(200000, "xmlns:p") + "/>", scope},
        {"300 on each of two siblings", "<r><a" + attributes(300, "xmlns:p") + "/><b" + attributes(300, "xmlns:p") + "/></r>", ""},
        {"200 on each of three levels", "<r" + attributes(200, "xmlns:p") + "><a" + attributes(200, "xmlns:q") + "><b" +
                                            attributes(200, "xmlns:s") + "/></a></r>", scope},
    };
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const UnicodeString file = Write("bounds.xml", c.Text);
        const std::pair<const char*, std::function<bool()>> loads[] = {
            {"text", [&] { return doc->loadXML(U16(c.Text)); }},
            {"file", [&] { return doc->load(OleVariant(file)); }},
            {"stream", [&] {
                 IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{c.Text}, 4096));
                 return doc->load(OleVariant(stream));
             }},
        };
        for (const auto& [name, load] : loads) {
            SCOPED_TRACE(name);
            const double start = TestSupport::ThreadSeconds();
            EXPECT_EQ(load(), c.Reason.empty()) << U8(doc->Get_parseError()->Get_reason());
            // Far above the cost of reading the text, far below comparing all pairs.
            EXPECT_LT(TestSupport::ThreadSeconds() - start, 30.0);
            if (c.Reason.empty()) continue;
            EXPECT_EQ(U8(doc->Get_parseError()->Get_reason()), c.Reason);
            EXPECT_EQ(doc->Get_parseError()->Get_line(), c.Text.find('\n') == std::string::npos ? 1 : 2);
            EXPECT_GT(doc->Get_parseError()->Get_linepos(), 0);
        }
    }
}

// A query is bounded in steps and in processor time as a transformation is
// (lowered here from a thousand million and a minute): nested predicates
// that would take the cube of the document's size stop at the step bound,
// and string functions over a long text for every element at the time
// bound, whichever call of the query crosses it; each fails with the
// message naming its bound, and the next query runs as usual.
TEST_F(DomTest, EveryQueryIsBoundedInStepsAndProcessorTime)
{
    std::string text = "<r><body>" + std::string(1 << 20, 'a') + "</body>";
    for (int i = 0; i < 20000; ++i) text += "<e/>";
    text += "</r>";
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(U16(text)));
    auto& bounds = Platform::Msxml::XmlBounds();
    const Platform::Msxml::TXmlBounds saved = bounds;
    const std::string slow = "The query takes more than 300 milliseconds of processor time.";
    const struct {
        uint64_t Steps, Milliseconds;
        UnicodeString Query;
        std::string Message;
    } cases[] = {
        {2'000'000, saved.TransformMilliseconds, u"//*[count(//*[count(//*) > 0]) > 0]",
         "The query takes more than 2000000 steps."},
        {saved.TransformSteps, 300, u"//e[contains(/r/body, 'ab')]", slow},
        {saved.TransformSteps, 300, u"//e[translate(/r/body, 'b', 'c') = '']", slow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Query));
        bounds.TransformSteps = c.Steps;
        bounds.TransformMilliseconds = c.Milliseconds;
        const double start = TestSupport::ThreadSeconds();
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { doc->selectSingleNode(c.Query); })), c.Message);
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { doc->Get_documentElement()->selectNodes(c.Query); })),
                  c.Message);
        // The whole would take far longer.
        EXPECT_LT(TestSupport::ThreadSeconds() - start, 60.0);
    }
    bounds = saved;
    EXPECT_EQ(doc->selectNodes(u"/r/e[contains(name(), 'e')]")->Get_length(), 20000);
}

// The walk the guide recommends over a long list of siblings: each step
// from the node found (following-sibling::tool[1]) looks no further than
// the next sibling of the name, so a low step bound (lowered here) holds for
// every step of a walk over 64,000 elements. A step with a condition before
// the position collects every sibling that follows before it picks one.
TEST_F(DomTest, TheGuidesWalkLooksOnlyAtTheNextNode)
{
    std::string text = "<tools>";
    for (int i = 0; i < 64000; ++i) text += std::string("<tool kind='") + (i % 10 == 3 ? "cutting" : "joining") + "'/>";
    text += "</tools>";
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(U16(text)));
    auto& bounds = Platform::Msxml::XmlBounds();
    const uint64_t saved = bounds.TransformSteps;
    bounds.TransformSteps = 1000;
    int visited = 0, cutting = 0;
    for (IPtr<IXMLDOMNode> n = doc->selectSingleNode(u"/tools/tool[1]"); n; n = n->selectSingleNode(u"following-sibling::tool[1]")) {
        ++visited;
        if (Com::VarToStr(n.Query<IXMLDOMElement>()->getAttribute(u"kind")) == u"cutting") ++cutting;
    }
    EXPECT_EQ(visited, 64000);
    EXPECT_EQ(cutting, 6400);
    IPtr<IXMLDOMNode> first = doc->selectSingleNode(u"/tools/tool[1]");
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { first->selectSingleNode(u"following-sibling::tool[@kind='cutting'][1]"); })),
              "The query takes more than 1000 steps.");
    bounds.TransformSteps = saved;
}

// A load swaps its tree in whole: a reader on another thread sees either
// tree, never a half-built one, and nothing is freed under it.
// A document saved in place by another run (a file of two names), held
// once its new content is written but the file not yet cut: a load waits
// for it and reads the new document whole, never its start over the rest
// of the old.
TEST_F(DomTest, ALoadBesideAWriteInPlaceReadsTheWholeNewDocument)
{
    std::string old = "<rows>";
    for (int i = 0; i < 500; ++i) old += "<row n='" + std::to_string(i) + "'/>";
    old += "</rows>\n";
    const UnicodeString file = Write("doc.xml", old);
    fs::create_hard_link(Dir / "doc.xml", Dir / "other.xml");
    TestSupport::TWriterAtStep writer(Rtl::TSaveStep::svWritten, false, 0, 0, [&] {
        return static_cast<int>(Rtl::SaveWholeFile(file, "<rows><row/><row/></rows>\n"));
    });
    ASSERT_TRUE(writer.Heard()) << "not written in place";
    std::atomic<bool> done{false};
    std::string outcome;
    std::thread reader([&] {
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        outcome = doc->load(OleVariant(file)) ? std::to_string(doc->Get_documentElement()->Get_childNodes()->Get_length()) + " rows"
                                              : U8(doc->Get_parseError()->Get_reason());
        done = true;
    });
    EXPECT_TRUE(TestSupport::Eventually([&] { return done || TestSupport::LockWaitsOn((Dir / "doc.xml").string()); }));
    writer.GiveWord();
    reader.join();
    EXPECT_EQ(writer.Status(), 0);
    EXPECT_EQ(outcome, "2 rows");
}

// Another program keeps the document write-locked for its life (lockf, or
// a lock of an open file of the whole file or of a byte far past it): a
// load reads it at once, waiting only for the program's own writes in
// place.
TEST_F(DomTest, ALoadReadsAtOnceBesideAnotherProgramsLock)
{
    using TestSupport::TForeignLockKind;
    const UnicodeString file = Write("doc.xml", "<rows><row/><row/></rows>\n");
    for (const TForeignLockKind kind : {TForeignLockKind::flLockf, TForeignLockKind::flOfdWhole, TForeignLockKind::flOfdFarByte}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const TestSupport::TForeignLock lock((Dir / "doc.xml").string(), kind);
        ASSERT_TRUE(lock.Locked());
        const auto start = std::chrono::steady_clock::now();
        IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
        ASSERT_TRUE(doc->load(OleVariant(file))) << U8(doc->Get_parseError()->Get_reason());
        EXPECT_EQ(doc->Get_documentElement()->Get_childNodes()->Get_length(), 2);
        // Far below the 30 seconds a wait for the lock would take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_F(DomTest, ReadersOnOtherThreadsSeeWholeTrees)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<a><x/><x/></a>"));
    std::atomic<bool> stop{false}, wrong{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string xml = U8(doc->Get_xml());
            if (xml != "<a><x/><x/></a>" && xml != "<b><y/><y/><y/></b>") wrong = true;
            if (IPtr<IXMLDOMElement> root = doc->Get_documentElement()) root->Get_childNodes()->Get_length();
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(doc->loadXML(i % 2 ? u"<a><x/><x/></a>" : u"<b><y/><y/><y/></b>"));
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(wrong);
}

// ---- cost -------------------------------------------------------------------------------------

namespace {

// What the calling thread allocates while a count runs: the bytes in all,
// and the peak of those it still holds over the start. Counted through the
// sanitizer's allocation hooks.
struct THeapCount {
    int64_t Live = 0, Peak = 0, Total = 0;
};
thread_local THeapCount* Counting = nullptr;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);

void CountMalloc(const volatile void*, size_t Size)
{
    if (THeapCount* c = Counting) {
        c->Live += static_cast<int64_t>(Size);
        c->Total += static_cast<int64_t>(Size);
        c->Peak = std::max(c->Peak, c->Live);
    }
}
void CountFree(const volatile void* P)
{
    if (THeapCount* c = Counting) c->Live -= static_cast<int64_t>(__sanitizer_get_allocated_size(P));
}
constexpr bool HeapHooks = true;
#else
constexpr bool HeapHooks = false;
#endif

template <class F>
THeapCount CountHeap(F&& Work)
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) != 0;
    EXPECT_TRUE(installed);
#endif
    THeapCount count;
    Counting = &count;
    Work();
    Counting = nullptr;
    return count;
}

std::string Catalog(int Items)
{
    std::string s = "<catalog xmlns='urn:c' xmlns:m='urn:m'>\n";
    for (int i = 0; i < Items; ++i)
        s += " <item id='" + std::to_string(i) + "' m:kind='book'><title>Title " + std::to_string(i) +
             " \xc3\xa9\xe2\x82\xac</title><m:price>" + std::to_string(i % 97) + ".50</m:price><note/></item>\n";
    return s + "</catalog>";
}

}  // namespace

// A document four times as large costs about four times as much, from a
// string, a file or a stream: in bytes allocated on the way (a copy of the
// input per node, or a buffer grown in small steps, would show), at the
// peak, which stays within a bound per byte of input, and in time.
TEST_F(DomTest, LoadCostGrowsInProportionToTheDocument)
{
    if (!HeapHooks) GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    struct TInput {
        int Items;
        std::string Text;
        UnicodeString Wide, File;
    };
    TInput inputs[] = {{4000, Catalog(4000), {}, {}}, {16000, Catalog(16000), {}, {}}};
    for (TInput& input : inputs) {
        input.Wide = U16(input.Text);
        input.File = Write(std::to_string(input.Items) + ".xml", input.Text);
    }
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    const std::pair<const char*, std::function<bool(const TInput&)>> sources[] = {
        {"loadXML", [&](const TInput& In) { return doc->loadXML(In.Wide); }},
        {"file", [&](const TInput& In) { return doc->load(OleVariant(In.File)); }},
        {"stream", [&](const TInput& In) {
             IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{In.Text}, 4096));
             return doc->load(OleVariant(stream));
         }},
    };
    for (const auto& [name, load] : sources) {
        SCOPED_TRACE(name);
        // With an empty document in place, so that freeing the tree a load
        // replaces is not part of what it costs.
        const auto measure = [&, &load = load](const TInput& In) {
            EXPECT_TRUE(doc->loadXML(u"<empty/>"));
            const THeapCount count = CountHeap([&] { EXPECT_TRUE(load(In)); });
            EXPECT_EQ(doc->Get_documentElement()->Get_childNodes()->Get_length(), In.Items);
            return count;
        };
        const THeapCount a = measure(inputs[0]), b = measure(inputs[1]);
        EXPECT_LT(b.Total, 5 * a.Total) << a.Total << " then " << b.Total;
        EXPECT_LT(b.Peak, 5 * a.Peak) << a.Peak << " then " << b.Peak;
        EXPECT_LT(b.Peak, 18 * static_cast<int64_t>(inputs[1].Text.size())) << b.Peak << " for " << inputs[1].Text.size();
        // The thread's processor time, the least of three loads each: four
        // times the input within ten times the time.
        const auto seconds = [&, &load = load](const TInput& In) {
            double least = 1e9;
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(doc->loadXML(u"<empty/>"));
                const double start = TestSupport::ThreadSeconds();
                EXPECT_TRUE(load(In));
                least = std::min(least, TestSupport::ThreadSeconds() - start);
            }
            return least;
        };
        const double small = seconds(inputs[0]), large = seconds(inputs[1]);
        EXPECT_LT(large, 10 * small) << small << " s then " << large << " s";
    }
    // Text past libxml2's limit for a text node read from a stream loads
    // from a string or a file, where the whole input is at hand.
    const std::string text = "<a>" + std::string(11000000, 'x') + "</a>";
    EXPECT_TRUE(doc->loadXML(U16(text)));
    EXPECT_EQ(doc->Get_documentElement()->Get_text().size(), 11000000u);
    EXPECT_TRUE(doc->load(OleVariant(Write("long.xml", text))));
}

// libxml2 reports into the document's parse error, on each thread for its
// own parse, and never on standard error.
TEST_F(DomTest, ParserMessagesGoToTheParseErrorAlone)
{
    testing::internal::CaptureStderr();
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    // A text node past libxml2's limit: the parse stops at the first error.
    const std::string huge = "<a>" + std::string(11000000, 'x') + "</a>";
    IPtr<Rtl::IInterface> stream(new TestSupport::TMemoryStream(TestSupport::TMemoryStream::TView{huge}, 65536));
    EXPECT_FALSE(doc->load(OleVariant(stream)));
    EXPECT_FALSE(doc->Get_documentElement());
    EXPECT_NE(U8(doc->Get_parseError()->Get_reason()).find("huge text node"), std::string::npos)
        << U8(doc->Get_parseError()->Get_reason());
    // Bytes the declared encoding cannot convert (reported by libxml2 without a parse context).
    EXPECT_FALSE(doc->load(OleVariant(
        Write("bad.xml", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><a>\x1b$B\xff\xfe\x80</a>"))));
    EXPECT_NE(U8(doc->Get_parseError()->Get_reason()).find("conversion failed"), std::string::npos)
        << U8(doc->Get_parseError()->Get_reason());
    // The first error is the reason, not what followed from it.
    EXPECT_FALSE(doc->loadXML(u"<a><b></a>"));
    EXPECT_EQ(U8(doc->Get_parseError()->Get_reason()).rfind("Opening and ending tag mismatch", 0), 0u)
        << U8(doc->Get_parseError()->Get_reason());

    std::atomic<bool> crossed{false};
    const auto parse = [&](const char16_t* Text, const char* Reason) {
        IPtr<IXMLDOMDocument3> own = CoDOMDocument60::Create();
        for (int i = 0; i < 300; ++i)
            if (own->loadXML(Text) || U8(own->Get_parseError()->Get_reason()).find(Reason) == std::string::npos) crossed = true;
    };
    std::thread other([&] { parse(u"<a>&undefined;</a>", "undefined"); });
    parse(u"<b></c>", "mismatch");
    other.join();
    EXPECT_FALSE(crossed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

