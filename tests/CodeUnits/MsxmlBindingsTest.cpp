// The XML unit's documents, XML writer, SAX reader and creator classes as
// expressions see them after RegisterCodeUnits, and the unit's
// registrations in order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CodeEval/Exceptions.h"
#include "CodeUnits/DomShow.h"
#include "CodeUnits/LibrarySupport.h"
#include "CodeUnits/MSXMLWrappers.h"
#include "CodeUnits/UtilClassWrappers.h"
#include "IdentReg/MsXmlTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Msxml/Msxml.h"
#include "Rtl/StringList.h"
#include "support/MemoryStream.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Com::TypeLibs;
using Com::OleVariant;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

const TProviderResults AnyStatus{sOk, sNoValue};
const std::string Invalid = "status " + std::to_string(static_cast<int>(eInvalidParameter));

// Doc a document, W a writer, R a reader, H a content handler, N a node, S a
// stream, O an object.
struct MsxmlBindings : ::testing::Test {
    TLibrary L;
    static constexpr size_t Count = 7;
    TResultCache Caches[Count]{};
    PResultCache Slots[Count];
    TResultCache &Doc = Caches[0], &W = Caches[1], &R = Caches[2], &H = Caches[3], &N = Caches[4], &S = Caches[5],
                 &O = Caches[6];
    Rtl::TStringList Object;

    MsxmlBindings()
    {
        auto& c = L.Cache;
        auto type = [](void* P) { return static_cast<IdentReg::PRegistrationBaseRecord>(P); };
        using namespace IdentReg;
        const std::pair<const char16_t*, PRegistrationBaseRecord> vars[Count] = {
            {u"Doc", type(c.GetIXMLDOMDocument3(&TypeInfoIXMLDOMDocument3))},
            {u"W", type(c.GetIMXWriter(&TypeInfoIMXWriter))},
            {u"R", type(c.GetISAXXMLReader(&TypeInfoISAXXMLReader))},
            {u"H", type(c.GetISAXContentHandler(&TypeInfoISAXContentHandler))},
            {u"N", type(c.GetIXMLDOMNode(&TypeInfoIXMLDOMNode))},
            {u"S", nullptr},
            {u"O", type(c.GetTObject(Rtl::TObject::StaticClass()))},
        };
        for (size_t k = 0; k < Count; ++k) {
            Slots[k] = &Caches[k];
            L.Register.AddLocal(vars[k].first, &Slots[k], vars[k].second, AnyStatus);
        }
        Platform::Msxml::RegisterMsxmlClasses();
        TBoxedValue o;
        SetObject(o, &Object);
        Put(O, o);
        L.Run(u"Doc := CoDOMDocument60.Create");
        L.Run(u"W := CoMXXMLWriter60.Create");
        L.Run(u"R := CoSAXXMLReader60.Create");
    }
    ~MsxmlBindings() override
    {
        for (auto& c : Caches) ClearResultCache(c);
    }

    std::string Show(const UnicodeString& Text) { return ShowDom(L, Text); }
    template <class I>
    IPtr<I> Held(const TResultCache& C)
    {
        return IPtr<Rtl::IInterface>(C.RecValue.VInterface).Query<I>();
    }
};

// A file's opening, seen through inotify.
class TOpenWatch {
public:
    explicit TOpenWatch(const std::string& Path) : FFd(inotify_init1(IN_NONBLOCK))
    {
        inotify_add_watch(FFd, Path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~TOpenWatch() { close(FFd); }
    bool Opened() const
    {
        char buffer[4096];
        return read(FFd, buffer, sizeof buffer) > 0;
    }

private:
    int FFd;
};

// A listener on 127.0.0.1 that only tells whether anyone connected.
class TListener {
public:
    TListener() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(bind(FFd, reinterpret_cast<sockaddr*>(&a), n), 0);
        EXPECT_EQ(listen(FFd, 4), 0);
        getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &n);
        Port = ntohs(a.sin_port);
    }
    ~TListener() { close(FFd); }
    bool Connected() const
    {
        const int c = accept(FFd, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }
    int Port = 0;

private:
    int FFd;
};

}  // namespace

TEST_F(MsxmlBindings, DocumentsLoadBuildAndAnswer)
{
    EXPECT_EQ(Show(u"Doc.documentElement"), "nil");
    EXPECT_EQ(Show(u"Doc.loadXML('<a x=\"1\"><b/><c/></a>')"), "Boolean True");
    EXPECT_TRUE(L.Compiles(u"Doc.documentElement.tagName"));   // typed IXMLDOMElement
    EXPECT_EQ(Show(u"Doc.documentElement.getAttribute('x')"), "UnicodeString 1");
    EXPECT_EQ(Show(u"Doc.url + '|' + IntToStr(Doc.readyState)"), "UnicodeString |4");
    EXPECT_EQ(Show(u"Doc.getElementsByTagName('*').length"), "Int32 3");
    EXPECT_EQ(Show(u"Doc.loadXML('<a>')"), "Boolean False");
    EXPECT_EQ(Show(u"Doc.documentElement"), "nil");

    // The factories, the document element's write and the switches.
    L.Run(u"Doc.documentElement := Doc.createElement('r')");
    L.Run(u"Doc.documentElement.appendChild(Doc.createTextNode('t<'))");
    L.Run(u"Doc.documentElement.appendChild(Doc.createComment('c'))");
    L.Run(u"Doc.documentElement.appendChild(Doc.createCDATASection(']'))");
    L.Run(u"Doc.documentElement.appendChild(Doc.createProcessingInstruction('p', 'd'))");
    L.Run(u"Doc.documentElement.appendChild(Doc.createNode(NODE_ELEMENT, 'q:e', 'urn:q'))");
    L.Run(u"Doc.documentElement.setAttributeNode(Doc.createAttribute('k'))");
    EXPECT_EQ(Show(u"Doc.xml"),
              "UnicodeString <r k=\"\">t&lt;<!--c--><![CDATA[]]]><?p d?><q:e xmlns:q=\"urn:q\"/></r>");
    EXPECT_EQ(Show(u"Doc.createDocumentFragment.nodeTypeString"), "UnicodeString documentfragment");
    EXPECT_EQ(Show(u"Doc.createEntityReference('amp').nodeName"), "UnicodeString amp");
    L.Run(u"Doc.abort");
    L.Run(u"Doc.async := True");
    EXPECT_EQ(Show(u"Doc.async"), "Boolean True");
    L.Run(u"Doc.preserveWhiteSpace := True");
    EXPECT_TRUE(Held<IXMLDOMDocument3>(Doc)->Get_preserveWhiteSpace());
    L.Run(u"Doc.validateOnParse := False");
    EXPECT_EQ(Show(u"Doc.validateOnParse"), "Boolean False");

    // importNode: a copy, deep or not.
    L.Run(u"N := Doc.documentElement");
    EXPECT_EQ(Show(u"CoDOMDocument60.Create.importNode(N, False).xml"), "UnicodeString <r k=\"\"/>");
    EXPECT_EQ(Show(u"CoDOMDocument60.Create.importNode(N, True).childNodes.length"), "Int32 5");

    // nodeFromID: xml:id and IDs the internal subset declares.
    L.Run(u"Doc.setProperty('ProhibitDTD', False)");
    EXPECT_EQ(Show(u"Doc.loadXML('<!DOCTYPE r [<!ATTLIST e i ID #IMPLIED>]><r><e i=\"one\"/><f xml:id=\"two\"/></r>')"),
              "Boolean True");
    EXPECT_EQ(Show(u"Doc.nodeFromID('one').nodeName"), "UnicodeString e");
    EXPECT_EQ(Show(u"Doc.nodeFromID('two').nodeName"), "UnicodeString f");
    EXPECT_EQ(Show(u"Doc.nodeFromID('three')"), "nil");

    // Properties: the MSXML 6 defaults, Empty kept, unknown names refused.
    EXPECT_EQ(Show(u"Doc.getProperty('SelectionLanguage')"), "UnicodeString XPath");
    EXPECT_EQ(Show(u"Doc.getProperty('ProhibitDTD')"), "Boolean False");
    EXPECT_EQ(Show(u"CoDOMDocument60.Create.getProperty('ProhibitDTD')"), "Boolean True");
    Held<IXMLDOMDocument3>(Doc)->setProperty(u"MaxXMLSize", OleVariant());
    EXPECT_EQ(Show(u"Doc.getProperty('MaxXMLSize')"), "Variant Empty");
    const auto raised = TestSupport::Raised([&] { Show(u"Doc.getProperty('NoSuchProperty')"); });
    auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
    ASSERT_NE(ole, nullptr);
    EXPECT_EQ(ole->ErrorCode, Rtl::E_INVALIDARG);
}

TEST_F(MsxmlBindings, UnusableArgumentsAreRefusedBeforeTheDocument)
{
    EXPECT_EQ(Show(u"Doc.createNode(O, 'n', '')"), Invalid);
    EXPECT_EQ(Show(u"Doc.importNode(O, True)"), Invalid);
    EXPECT_EQ(Show(u"Doc.importNode(R, True)"), Invalid);   // an interface, but no node
    EXPECT_EQ(Show(u"Doc.load(O)"), Invalid);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"Doc.save(O)"); })),
              "IXMLDOMDocumentsaveProcedure: invalid value for parameter 2 (destination: OleVariant)");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"Doc.setProperty('SelectionLanguage', O)"); })),
              "IXMLDOMDocument2setPropertyProcedure: invalid value for parameter 3 (value: OleVariant)");
    // The document element's write takes elements only.
    L.Run(u"N := Doc.createTextNode('t')");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"Doc.documentElement := N"); })),
              "IXMLDOMDocumentSetdocumentElementProcedure: invalid value for parameter 2 (Value: IXMLDOMElement)");
    EXPECT_EQ(Show(u"Doc.xml"), "UnicodeString ");
    // An element of another document moves over.
    L.Run(u"N := CoDOMDocument60.Create");
    L.Run(u"N.appendChild(Doc.createElement('x'))");
    EXPECT_TRUE(Held<IXMLDOMDocument>(N)->loadXML(u"<moved><in/></moved>"));
    L.Run(u"Doc.documentElement := N.firstChild");
    EXPECT_EQ(Show(u"Doc.xml + '|' + N.xml"), "UnicodeString <moved><in/></moved>|");
}

TEST_F(MsxmlBindings, LoadingNeverReachesOutside)
{
    // No connection to an http source.
    TListener listener;
    const UnicodeString url = u"http://127.0.0.1:" + Rtl::IntToStr(listener.Port) + u"/d.xml";
    EXPECT_EQ(Show(u"Doc.load('" + url + u"')"), "Boolean False");
    EXPECT_FALSE(listener.Connected());

    // External entities stay unread, whatever resolveExternals says.
    const std::string dir = ::testing::TempDir();
    const std::string secret = dir + "/msxml-secret.txt", page = dir + "/msxml-page.xml";
    std::ofstream(secret) << "MARKER";
    const std::string text = "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r>&s;</r>";
    std::ofstream(page) << text;
    TOpenWatch watch(secret);
    L.Run(u"Doc.resolveExternals := True");
    L.Run(u"Doc.validateOnParse := True");
    L.Run(u"Doc.setProperty('ProhibitDTD', False)");
    EXPECT_EQ(Show(u"Doc.resolveExternals"), "Boolean True");
    EXPECT_EQ(Show(u"Doc.load('" + Rtl::FromUtf8(page) + u"')"), "Boolean True");
    EXPECT_EQ(Show(u"ContainsText(Doc.xml, 'MARKER')"), "Boolean False");
    // The reader skips it, and the writer, which could not write the
    // reference in a document that loads, fails.
    L.Run(u"R.putContentHandler(W)");
    EXPECT_EQ(Show(u"R.parse(Doc)"), "Int32 -2147467259");
    L.Run(u"W.output := ''");
    EXPECT_EQ(Show(u"R.parse('" + Rtl::FromUtf8(text) + u"')"), "Int32 -2147467259");
    EXPECT_EQ(U8(TestSupport::RaisedMessage([&] { Show(u"W.output"); })),
              "The entity \"s\" was not read, and no document type declares it in the output.");
    EXPECT_FALSE(watch.Opened());
    std::filesystem::remove(secret);
    std::filesystem::remove(page);
}

TEST_F(MsxmlBindings, TheReaderDrivesTheWriter)
{
    EXPECT_EQ(Show(u"R.putContentHandler(W)"), "Int32 0");
    L.Run(u"W.omitXMLDeclaration := True");
    EXPECT_EQ(Show(u"R.parse('<a x=\"1\" y=\"&amp;&quot;\"><b/>t&lt;</a>')"), "Int32 0");
    EXPECT_EQ(Show(u"W.output"), "UnicodeString <a x=\"1\" y=\"&amp;&quot;\"><b/>t&lt;</a>");

    // A new string; the declaration names UTF-16; indentation.
    L.Run(u"W.output := ''");
    L.Run(u"W.omitXMLDeclaration := False");
    L.Run(u"W.indent := True");
    EXPECT_EQ(Show(u"W.indent"), "Boolean True");
    EXPECT_EQ(Show(u"R.parse('<p:a xmlns:p=\"urn:p\"><b><c/></b><?t d?></p:a>')"), "Int32 0");
    EXPECT_EQ(Show(u"W.output"), "UnicodeString <?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\"?>\r\n"
                                 "<p:a xmlns:p=\"urn:p\">\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n\t<?t d?>\r\n</p:a>");

    // Failures answer as integers: a text not well formed, and to the error handler.
    L.Run(u"W.output := ''");
    EXPECT_EQ(Show(u"R.parse('<a>') < 0"), "Boolean True");
    EXPECT_EQ(Show(u"R.parse(O)"), Invalid);
    EXPECT_EQ(Show(u"R.putContentHandler(Doc)"), Invalid);
    EXPECT_EQ(Show(u"R.putErrorHandler(W)"), "Int32 0");
    EXPECT_EQ(Show(u"R.parse('<a></b>') < 0"), "Boolean True");
    // A nil handler is passed on; the reader then reports nothing.
    PutInterface(H, nullptr);
    EXPECT_EQ(Show(u"R.putContentHandler(H)"), "Int32 0");
    EXPECT_EQ(Show(u"R.parse('<a/>')"), "Int32 0");
}

TEST_F(MsxmlBindings, GetMembersWriteTheirHandlers)
{
    L.Run(u"H := W");
    EXPECT_EQ(Show(u"R.getContentHandler(H)"), "Int32 0");
    EXPECT_EQ(H.RecValueStatus, sOk);
    EXPECT_EQ(H.RecValue.VType, bxInterface);
    EXPECT_EQ(H.RecValue.VInterface, nullptr);
    L.Run(u"R.putContentHandler(W)");
    EXPECT_EQ(Show(u"R.getContentHandler(H)"), "Int32 0");
    EXPECT_EQ(Held<ISAXContentHandler>(H).get(), Held<ISAXContentHandler>(W).get());
    // The handlers kept are those the puts gave, each of its own kind.
    L.Run(u"R.putDTDHandler(W)");
    L.Run(u"R.putErrorHandler(W)");
    EXPECT_EQ(Show(u"R.getDTDHandler(S)"), "Int32 0");
    EXPECT_TRUE(Held<ISAXDTDHandler>(S));
    EXPECT_EQ(Show(u"R.getErrorHandler(S)"), "Int32 0");
    EXPECT_TRUE(Held<ISAXErrorHandler>(S));
    EXPECT_EQ(Show(u"R.getEntityResolver(S)"), "Int32 0");
    EXPECT_EQ(S.RecValue.VInterface, nullptr);
    EXPECT_EQ(Show(u"R.putEntityResolver(W)"), Invalid);   // the writer resolves nothing
}

TEST_F(MsxmlBindings, TheWriterWritesStreamsInItsEncoding)
{
    IPtr<TestSupport::TSinkStream> sink(new TestSupport::TSinkStream());
    PutInterface(S, IPtr<Rtl::IInterface>(static_cast<Rtl::IStream*>(sink.get())));
    L.Run(u"W.output := S");
    L.Run(u"W.encoding := 'UTF-8'");
    L.Run(u"R.putContentHandler(W)");
    EXPECT_EQ(Show(u"R.parse('<a>\u00e9</a>')"), "Int32 0");
    EXPECT_EQ(sink->Bytes, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<a>\xC3\xA9</a>");
    EXPECT_EQ(Show(u"W.output"), "Variant interface");

    IPtr<TestSupport::TSinkStream> plain(new TestSupport::TSinkStream());
    PutInterface(S, IPtr<Rtl::IInterface>(static_cast<Rtl::IStream*>(plain.get())));
    L.Run(u"W.output := S");
    L.Run(u"W.byteOrderMark := False");
    L.Run(u"W.omitXMLDeclaration := True");
    EXPECT_EQ(Show(u"R.parse('<a/>')"), "Int32 0");
    EXPECT_EQ(plain->Bytes, "<a/>");
    EXPECT_NE(TestSupport::Raised([&] { L.Run(u"W.encoding := 'EBCDIC-nonsense'"); }), nullptr);
    EXPECT_EQ(Show(u"W.encoding + W.version"), "UnicodeString UTF-81.0");
}

TEST_F(MsxmlBindings, AddRefKeepsItsReference)
{
    L.Run(u"H := W");
    const auto first = Ask<int32_t>(L.Expr(u"H._AddRef"));
    const auto second = Ask<int32_t>(L.Expr(u"H._AddRef"));
    EXPECT_EQ(first.Status, sOk);
    EXPECT_EQ(second.Value, first.Value + 1);
    IPtr<ISAXContentHandler> handler = Held<ISAXContentHandler>(H);
    handler->_Release();
    handler->_Release();
}

TEST_F(MsxmlBindings, CreatorsMakeObjectsOfTheirClasses)
{
    auto classOf = [&](const char16_t* Code) {
        IPtr<Rtl::IInterface> i;
        EXPECT_EQ(L.Expr(Code)->GetValue(i), sOk);
        Rtl::TGUID id{};
        if (IPtr<Rtl::IPersist> p = i.Query<Rtl::IPersist>()) p->GetClassID(&id);
        return id;
    };
    EXPECT_EQ(classOf(u"CoMXXMLWriter.Create"), CLASS_MXXMLWriter);
    EXPECT_EQ(classOf(u"CoMXXMLWriter60.Create"), CLASS_MXXMLWriter60);
    EXPECT_EQ(classOf(u"CoDOMDocument60.CreateRemote('')"), CLASS_DOMDocument60);
    EXPECT_EQ(classOf(u"CoFreeThreadedDOMDocument60.Create"), CLASS_FreeThreadedDOMDocument60);
    EXPECT_TRUE(L.Compiles(u"CoMXXMLWriter.Create.indent"));
    EXPECT_TRUE(L.Compiles(u"CoSAXXMLReader60.CreateRemote('').parse('')"));
    EXPECT_TRUE(L.Compiles(u"CoFreeThreadedDOMDocument60.Create.importNode(N, True)"));
    EXPECT_EQ(Show(u"CoDOMDocument60.CreateRemote(O)"), Invalid);

    // Another class given as Self.
    IdentReg::PRegistrationBaseRecord q = nullptr, create = nullptr;
    ASSERT_TRUE(L.Register.HashedFindDeep(nullptr, u"CoDOMDocument60", IdentReg::TIdentifierRegister::IdentifierHash(u"CoDOMDocument60"), q));
    ASSERT_TRUE(L.Register.HashedFindDeep(q, u"Create", IdentReg::TIdentifierRegister::IdentifierHash(u"Create"), create));
    auto* binding = IdentReg::As<IdentReg::TProcedureContainerRecord>(create)->RecFirstProcedure->RecClass;
    TBoxedValue cls{};
    SetClass(cls, Rtl::TStringList::StaticClass());
    CodeEval::TCodeElementServicesArray services{TArg(cls, sOk, true).Provider.Query<ICodeElementServices>()};
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] {
                  IPtr<Rtl::IInterface> i;
                  binding->CreateBound(nullptr, nullptr, services)->GetValueProvider(false, bxVariant)->GetValue(i);
              })),
              "CoDOMDocument60CreateFunction: class is \"TStringList\" instead of subclass of a \"CoDOMDocument60\"");
}

TEST(MsxmlRegistration, TheUnitRegistersItsMembersInOrder)
{
    // Per qualifier, in call order: name, kind (f function, p procedure, r
    // property, w property with setter, d default property, c class
    // function) and the registered result type where there is one.
    const struct {
        const char16_t* Qualifier;
        const char* Members;
    } table[] = {
        {u"IXMLDOMNode",
         "insertBefore f IXMLDOMNode, replaceChild f IXMLDOMNode, removeChild f IXMLDOMNode, appendChild f IXMLDOMNode, "
         "hasChildNodes f, nodeType r, nodeName r, nodeValue w, parentNode r IXMLDOMNode, childNodes r IXMLDOMNodeList, "
         "firstChild r IXMLDOMNode, lastChild r IXMLDOMNode, previousSibling r IXMLDOMNode, nextSibling r IXMLDOMNode, "
         "attributes r IXMLDOMNamedNodeMap, ownerDocument r IXMLDOMDocument, nodeTypeString r, text w, specified r, "
         "definition r IXMLDOMNode, nodeTypedValue w, xml r, parsed r, namespaceURI r, prefix r, baseName r"},
        {u"IXMLDOMAttribute", "name r, value w"},
        {u"IXMLDOMElement",
         "getAttribute f, setAttribute p, removeAttribute p, getAttributeNode f IXMLDOMAttribute, "
         "setAttributeNode f IXMLDOMAttribute, removeAttributeNode f IXMLDOMAttribute, "
         "getElementsByTagName f IXMLDOMNodeList, normalize p, tagName r"},
        {u"IXMLDOMCharacterData", "substringData f, appendData p, insertData p, deleteData p, replaceData p, data w, length r"},
        {u"IXMLDOMText", "splitText f IXMLDOMText"},
        {u"IXMLDOMEntity", "publicId r, systemId r, notationName r"},
        {u"IXMLDOMNotation", "publicId r, systemId r"},
        {u"IXMLDOMDocumentType", "name r, entities r IXMLDOMNamedNodeMap, notations r IXMLDOMNamedNodeMap"},
        {u"IXMLDOMNodeList", "nextNode f IXMLDOMNode, reset p, item d IXMLDOMNode, length r"},
        {u"IXMLDOMProcessingInstruction", "target r, data w"},
        {u"IXMLDOMDocument",
         "createElement f IXMLDOMElement, createDocumentFragment f IXMLDOMDocumentFragment, createTextNode f IXMLDOMText, "
         "createComment f IXMLDOMComment, createCDATASection f IXMLDOMCDATASection, "
         "createProcessingInstruction f IXMLDOMProcessingInstruction, createAttribute f IXMLDOMAttribute, "
         "createEntityReference f IXMLDOMEntityReference, getElementsByTagName f IXMLDOMNodeList, "
         "createNode f IXMLDOMNode, nodeFromID f IXMLDOMNode, load f, abort p, loadXML f, save p, "
         "documentElement w IXMLDOMElement, readyState r, url r, async w, validateOnParse w, resolveExternals w, "
         "preserveWhiteSpace w"},
        {u"IMXWriter",
         "flush p, output w, encoding w, byteOrderMark w, indent w, standalone w, omitXMLDeclaration w, version w, "
         "disableOutputEscaping w"},
        {u"ISAXContentHandler", "_AddRef f"},
        {u"ISAXXMLReader",
         "getEntityResolver f, putEntityResolver f, getContentHandler f, putContentHandler f, getDTDHandler f, "
         "putDTDHandler f, getErrorHandler f, putErrorHandler f, parse f"},
        {u"IXMLDOMDocument2", "setProperty p, getProperty f"},
        {u"IXMLDOMDocument3", "importNode f IXMLDOMNode"},
        {u"CoMXXMLWriter", "Create c IMXWriter, CreateRemote c IMXWriter"},
        {u"CoMXXMLWriter60", "Create c IMXWriter, CreateRemote c IMXWriter"},
        {u"CoSAXXMLReader60", "Create c ISAXXMLReader, CreateRemote c ISAXXMLReader"},
        {u"CoDOMDocument60", "Create c IXMLDOMDocument3, CreateRemote c IXMLDOMDocument3"},
        {u"CoFreeThreadedDOMDocument60", "Create c IXMLDOMDocument3, CreateRemote c IXMLDOMDocument3"},
    };
    TLibrary L;
    CodeUnits::MSXMLWrappers::TRegInfo info;
    CodeUnits::FillMSXMLWrappersRegInfo(info);
    auto find = [&](IdentReg::PRegistrationBaseRecord Q, UnicodeStringView Name) {
        IdentReg::PRegistrationBaseRecord r = nullptr;
        L.Register.HashedFindDeep(Q, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r);
        return r;
    };
    auto typeName = [](IdentReg::PRegistrationBaseRecord T) { return T ? U8(T->Identifier()) : std::string("-"); };
    size_t call = 0, properties = 0, setters = 0;
    for (const auto& q : table) {
        const std::string prefix = U8(q.Qualifier);
        IdentReg::PRegistrationBaseRecord qualifier = find(nullptr, q.Qualifier);
        ASSERT_NE(qualifier, nullptr) << prefix;
        std::istringstream members(q.Members);
        for (std::string item; std::getline(members, item, ',');) {
            std::istringstream parts(item);
            std::string name, kind, result = "-";
            parts >> name >> kind >> result;
            SCOPED_TRACE(prefix + "." + name);
            ASSERT_LT(call, info.Names.size());
            EXPECT_EQ(U8(info.Names[call++]), name);
            IdentReg::PRegistrationBaseRecord r = find(qualifier, Rtl::FromUtf8(name));
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->RecQualifier, qualifier);
            std::string bare = name;
            std::erase(bare, '_');
            if (kind == "r" || kind == "w" || kind == "d") {
                ++properties;
                auto* p = IdentReg::As<IdentReg::TPropertyRecord>(r);
                EXPECT_EQ(U8(p->RecGetterClass->Name()), prefix + "Get" + bare + "Function");
                EXPECT_EQ(p->RecSetterClass != nullptr, kind == "w");
                if (p->RecSetterClass) {
                    ++setters;
                    EXPECT_EQ(U8(p->RecSetterClass->Name()), prefix + "Set" + bare + "Procedure");
                }
                if (result != "-") { EXPECT_EQ(typeName(p->RecTypeID), result); }
                continue;
            }
            auto* f = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure;
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->RecNext, nullptr);
            EXPECT_EQ(U8(f->RecClass->Name()), prefix + bare + (kind == "p" ? "Procedure" : "Function"));
            const IdentReg::TProcedureType type = kind == "c" ? IdentReg::ptClassFunction
                                                  : kind == "p" ? IdentReg::ptInterfaceProcedure
                                                                : IdentReg::ptInterfaceFunction;
            EXPECT_EQ(f->RecProcedureType, type);
            if (result != "-") { EXPECT_EQ(typeName(f->RecTypeID), result); }
        }
    }
    EXPECT_EQ(call, 113u);
    EXPECT_EQ(info.Names.size(), 113u);
    EXPECT_EQ(properties, 53u);
    EXPECT_EQ(setters, 19u);
    // The result-only types stand under their parents with nothing of their own.
    for (const char16_t* name : {u"IXMLDOMNamedNodeMap", u"IXMLDOMDocumentFragment", u"IXMLDOMComment",
                                 u"IXMLDOMCDATASection", u"IXMLDOMEntityReference"})
        EXPECT_NE(find(nullptr, name), nullptr) << U8(name);
    auto* cdata = reinterpret_cast<IdentReg::PInterfaceQualifierRecord>(find(nullptr, u"IXMLDOMCDATASection"));
    ASSERT_NE(cdata, nullptr);
    EXPECT_EQ(U8(cdata->RecParent->RecBase.Identifier()), "IXMLDOMText");
    // item is the only default property: no other value of the unit takes an index.
    EXPECT_FALSE(L.Compiles(u"CoDOMDocument60.Create[0]"));
    EXPECT_FALSE(L.Compiles(u"CoDOMDocument60.Create.documentElement[0]"));
    EXPECT_TRUE(L.Compiles(u"CoDOMDocument60.Create.childNodes[0].nodeName"));
}
