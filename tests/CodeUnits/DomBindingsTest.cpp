// The DOM bindings as expressions see them after RegisterCodeUnits, over
// documents of the libxml2 DOM held in script variables: walking, changing,
// moving nodes between documents, and the refusals of unusable values.
#include "CodeEval/CodeParserTypes.h"
#include "CodeEval/Exceptions.h"
#include "CodeUnits/LibrarySupport.h"
#include "IdentReg/MsXmlTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Msxml/Msxml.h"
#include "Rtl/StringList.h"
#include "support/FakeComObjects.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Com::TypeLibs;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

const TProviderResults AnyStatus{sOk, sNoValue};

// Doc and Other hold documents, A the element a of <a x="1"><b/><c/></a>,
// N and M nodes, L a node list, T a text, E an element, O an object, X a variant.
struct DomBindings : ::testing::Test {
    TLibrary L;
    static constexpr size_t Count = 10;
    TResultCache Caches[Count]{};
    PResultCache Slots[Count];
    TResultCache &Doc = Caches[0], &Other = Caches[1], &A = Caches[2], &N = Caches[3], &M = Caches[4], &Lst = Caches[5],
                 &T = Caches[6], &E = Caches[7], &O = Caches[8], &X = Caches[9];
    Rtl::TStringList Object;

    DomBindings()
    {
        auto& c = L.Cache;
        auto type = [](void* P) { return static_cast<IdentReg::PRegistrationBaseRecord>(P); };
        using namespace IdentReg;
        const std::pair<const char16_t*, PRegistrationBaseRecord> vars[Count] = {
            {u"Doc", type(c.GetIXMLDOMDocument3(&TypeInfoIXMLDOMDocument3))},
            {u"Other", type(c.GetIXMLDOMDocument3(&TypeInfoIXMLDOMDocument3))},
            {u"A", type(c.GetIXMLDOMElement(&TypeInfoIXMLDOMElement))},
            {u"N", type(c.GetIXMLDOMNode(&TypeInfoIXMLDOMNode))},
            {u"M", type(c.GetIXMLDOMNode(&TypeInfoIXMLDOMNode))},
            {u"Lst", type(c.GetIXMLDOMNodeList(&TypeInfoIXMLDOMNodeList))},
            {u"T", type(c.GetIXMLDOMText(&TypeInfoIXMLDOMText))},
            {u"E", type(c.GetIXMLDOMElement(&TypeInfoIXMLDOMElement))},
            {u"O", type(c.GetTObject(Rtl::TObject::StaticClass()))},
            {u"X", nullptr},
        };
        for (size_t k = 0; k < Count; ++k) {
            Slots[k] = &Caches[k];
            L.Register.AddLocal(vars[k].first, &Slots[k], vars[k].second, AnyStatus);
        }
        Platform::Msxml::RegisterMsxmlClasses();
        Load(Doc, u"<a x=\"1\"><b/><c/></a>");
        Hold(A, u"Doc.firstChild");
        TBoxedValue o;
        SetObject(o, &Object);
        Put(O, o);
    }
    ~DomBindings() override
    {
        for (auto& c : Caches) ClearResultCache(c);
    }

    // The interface an expression answers, into C.
    void Hold(TResultCache& C, const UnicodeString& Expression)
    {
        IPtr<Rtl::IInterface> i;
        ASSERT_EQ(L.Expr(Expression)->GetValue(i), sOk);
        PutInterface(C, i);
    }
    // The document is also kept in Last, for what the bindings cannot make.
    void Load(TResultCache& C, const UnicodeString& Text)
    {
        Last = CoDOMDocument60::Create();
        ASSERT_TRUE(Last->loadXML(Text));
        PutInterface(C, IPtr<Rtl::IInterface>(Last));
    }
    IPtr<IXMLDOMDocument3> Last;
    // "Kind text" of an expression's boxed answer, "nil" for a nil interface, or "status n".
    std::string Show(const UnicodeString& Text)
    {
        TBoxedValueGuard v;
        const TProviderResult s = L.Expr(Text)->GetValue(v.Value);
        if (!IsValueDelivered(s)) return TLibrary::StatusText(s);
        if (v.Value.VType == bxInterface) return v.Value.VInterface ? "interface" : "nil";
        if (v.Value.VType == bxVariant) {
            const Com::OleVariant& var = v.Value.VVariant->Value();
            return var.VarType() == Com::VT_NULL ? "Variant Null" : "Variant " + U8(Com::VarToStr(var));
        }
        return U8(BoxedValueTypeToName(v.Value.VType)) + " " + U8(BoxedValueToText(v.Value));
    }
};

}  // namespace

TEST_F(DomBindings, NodesAreWalkedThroughTheirMembers)
{
    const struct {
        const char16_t* Code;
        const char* Shown;
    } cases[] = {
        {u"A.nodeName", "UnicodeString a"},
        {u"A.nodeValue", "Variant Null"},
        {u"A.getAttribute('x')", "UnicodeString 1"},
        {u"A.getAttribute('y')", "Variant Null"},
        {u"A.getAttributeNode('y')", "nil"},
        {u"A.getAttributeNode('x').name", "UnicodeString x"},
        {u"A.getAttributeNode('x').value", "UnicodeString 1"},
        {u"A.getAttributeNode('x').nodeValue", "UnicodeString 1"},
        {u"A.childNodes.length", "Int32 2"},
        {u"A.childNodes[1].nodeName", "UnicodeString c"},   // item, the default property
        {u"A.childNodes[2]", "nil"},
        {u"A.childNodes[-1]", "nil"},
        {u"Doc.parentNode", "nil"},
        {u"A.firstChild.firstChild", "nil"},
        {u"A.firstChild.previousSibling", "nil"},
        {u"A.lastChild.previousSibling.nodeName", "UnicodeString b"},
        {u"A.firstChild.hasChildNodes", "Boolean False"},
        {u"A.hasChildNodes", "Boolean True"},
        {u"A.nodeType = NODE_ELEMENT", "Boolean True"},
        {u"Doc.nodeTypeString", "UnicodeString document"},
        {u"A.nodeTypeString", "UnicodeString element"},
        {u"A.tagName", "UnicodeString a"},
        {u"A.getElementsByTagName('c').length", "Int32 1"},
        {u"A.ownerDocument.nodeName", "UnicodeString #document"},
        {u"A.xml", "UnicodeString <a x=\"1\"><b/><c/></a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.Code), c.Shown) << U8(c.Code);

    Hold(Lst, u"A.childNodes");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString b");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString c");
    EXPECT_EQ(Show(u"Lst.nextNode"), "nil");
    L.Run(u"Lst.reset");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString b");

    // name belongs to attributes and document types only; length to character data and lists.
    EXPECT_FALSE(L.Compiles(u"A.name"));
    EXPECT_FALSE(L.Compiles(u"Doc.name"));
    EXPECT_TRUE(L.Compiles(u"A.getAttributeNode('x').name"));
    EXPECT_FALSE(L.Compiles(u"A.length"));
}

TEST_F(DomBindings, ChildrenAreInsertedReplacedAndRemoved)
{
    PutInterface(N, IPtr<Rtl::IInterface>(Last->createElement(u"n")));
    EXPECT_EQ(Show(u"A.insertBefore(N, Null).nodeName"), "UnicodeString n");
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><b/><c/><n/></a>");
    EXPECT_EQ(Show(u"A.insertBefore(N, A.firstChild).nodeName"), "UnicodeString n");
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><n/><b/><c/></a>");
    EXPECT_EQ(Show(u"A.replaceChild(A.lastChild, N).nodeName"), "UnicodeString n");   // c moves into n's place
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><c/><b/></a>");
    EXPECT_EQ(Show(u"A.removeChild(A.firstChild).nodeName"), "UnicodeString c");
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><b/></a>");

    // Another interface than a node: unusable, and refChild is not read.
    IPtr<TestSupport::TFakeComObject> fake(new TestSupport::TFakeComObject());
    PutInterface(M, IPtr<Rtl::IInterface>(static_cast<TestSupport::IFakeDual*>(fake.get())));
    EXPECT_EQ(Show(u"A.insertBefore(M, O)"), "status " + std::to_string(static_cast<int>(eInvalidParameter)));
    EXPECT_EQ(Show(u"A.appendChild(M)"), "status " + std::to_string(static_cast<int>(eInvalidParameter)));
    // A node under its own descendant: the DOM refuses and the tree stays.
    Hold(N, u"A.firstChild");
    EXPECT_NE(TestSupport::Raised([&] { Show(u"N.appendChild(A)"); }), nullptr);
    EXPECT_EQ(Show(u"Doc.xml"), "UnicodeString <a x=\"1\"><b/></a>");
}

TEST_F(DomBindings, ANodeMovesBetweenDocuments)
{
    for (const char16_t* move : {u"Doc.firstChild.appendChild(N)", u"Doc.firstChild.insertBefore(N, Doc.firstChild.firstChild)",
                                 u"Doc.firstChild.replaceChild(N, Doc.firstChild.firstChild)"}) {
        SCOPED_TRACE(U8(move));
        Load(Doc, u"<a x=\"1\"><b/><c/></a>");
        Load(Other, u"<o><moved k=\"v\">text</moved></o>");
        Hold(N, u"Other.firstChild.firstChild");
        EXPECT_EQ(Show(move), "interface");
        EXPECT_EQ(Show(u"Other.firstChild.hasChildNodes"), "Boolean False");
        EXPECT_EQ(Show(u"N.nodeName + N.text"), "UnicodeString movedtext");
        EXPECT_EQ(Show(u"N.ownerDocument.firstChild.nodeName"), "UnicodeString a");
        ClearResultCache(Other);   // the first document goes, then the second
        ClearResultCache(A);
        ClearResultCache(Doc);
        EXPECT_EQ(Show(u"N.xml"), "UnicodeString <moved k=\"v\">text</moved>");
        ClearResultCache(N);
    }
}

TEST_F(DomBindings, UnusableValuesAreRefusedBeforeTheDom)
{
    IPtr<IXMLDOMDocument3> doc = Last;
    PutInterface(T, IPtr<Rtl::IInterface>(doc->createTextNode(u"abc")));
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"A.nodeValue := O"); })),
              "IXMLDOMNodeSetnodeValueProcedure: invalid value for parameter 2 (Value: OleVariant)");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"A.setAttribute('n', O)"); })),
              "IXMLDOMElementsetAttributeProcedure: invalid value for parameter 3 (value: OleVariant)");
    EXPECT_EQ(Show(u"T.substringData(O, 1)"), "status " + std::to_string(static_cast<int>(eInvalidParameter)));
    L.Run(u"T.nodeValue := 'xyz'");
    EXPECT_EQ(Show(u"T.data"), "UnicodeString xyz");
    EXPECT_EQ(Show(u"T.nodeValue"), "UnicodeString xyz");
    L.Run(u"A.setAttribute('n', 5)");
    EXPECT_EQ(Show(u"A.getAttribute('n')"), "UnicodeString 5");
    L.Run(u"A.getAttributeNode('n').value := 'six'");
    EXPECT_EQ(Show(u"A.getAttribute('n')"), "UnicodeString six");
    L.Run(u"A.removeAttribute('n')");
    EXPECT_EQ(Show(u"A.getAttribute('n')"), "Variant Null");

    // Character data counts UTF-16 units; a CDATA section reaches the text members.
    Load(Other, u"<r><![CDATA[a\u00e9\U0001F600b]]></r>");
    Hold(T, u"Other.firstChild.firstChild");
    EXPECT_EQ(Show(u"T.length"), "Int32 5");
    EXPECT_EQ(Show(u"T.substringData(2, 2)"), "UnicodeString \U0001F600");
    EXPECT_EQ(Show(u"T.nodeTypeString"), "UnicodeString cdatasection");
    L.Run(u"T.appendData('!')");
    EXPECT_EQ(Show(u"T.data"), "UnicodeString a\u00e9\U0001F600b!");

    // Self: nil and a value of another interface.
    PutInterface(E, IPtr<Rtl::IInterface>());
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Show(u"E.tagName"); })),
              "IXMLDOMElementGettagNameFunction: instance is not assigned");
    Hold(E, u"A.firstChild.nextSibling");   // an element
    EXPECT_EQ(Show(u"E.tagName"), "UnicodeString c");
    PutInterface(E, IPtr<Rtl::IInterface>(doc->createTextNode(u"t")));   // a text held as an element
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Show(u"E.tagName"); })),
              "IXMLDOMElementGettagNameFunction: could not acquire instance");
}
