// The DOM bindings as expressions see them after RegisterCodeUnits, over
// documents of the libxml2 DOM held in script variables: walking, changing,
// moving nodes between documents, and the refusals of unusable values.
#include "CodeEval/CodeParserTypes.h"
#include "CodeEval/Exceptions.h"
#include "CodeUnits/DomShow.h"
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
using Com::OleVariant;

namespace {

// Handed to AddLocal with every variable of the fixture, as the two statuses a script variable may
// answer with: a value, or none while its cache is unfilled.
const TProviderResults AnyStatus{sOk, sNoValue};

// Doc and Other hold documents, A the element a of <a x="1"><b/><c/></a>,
// N and M nodes, L a node list, T a text, E an element, O an object, X a variant,
// Dt a document type, En an entity, No a notation.
struct DomBindings : ::testing::Test {
    // Owns the registrations and compiles the expressions. It is the first member, so it is
    // destroyed after the caches and slots its variables point to.
    TLibrary L;
    static constexpr size_t Count = 13;
    TResultCache Caches[Count]{};
    // AddLocal takes the address of a slot, not of a cache, so both arrays have to stay in place
    // as long as expressions are evaluated.
    PResultCache Slots[Count];
    // Names for the caches, so a test can fill a variable from C++ and read it in an expression.
    // The index of each must equal its row in the constructor's table: Caches[5] is Lst here and
    // "Lst" is row 5 there. A new variable needs Count, a name here and a row there.
    TResultCache &Doc = Caches[0], &Other = Caches[1], &A = Caches[2], &N = Caches[3], &M = Caches[4], &Lst = Caches[5],
                 &T = Caches[6], &E = Caches[7], &O = Caches[8], &X = Caches[9], &Dt = Caches[10], &En = Caches[11],
                 &No = Caches[12];
    // Script variable O points to this list. It is neither a node nor something a variant can
    // carry, which makes O the unusable argument throughout the tests.
    Rtl::TStringList Object;

    // The order matters: variables are registered before any expression names them, the classes
    // before a document is created, and Doc is loaded before A is read from it.
    DomBindings()
    {
        auto& c = L.Cache;
        // The detour over void* lets one lambda take every registration type, but nothing is
        // checked: each record must begin with its TRegistrationBaseRecord part.
        auto type = [](void* P) { return static_cast<IdentReg::PRegistrationBaseRecord>(P); };
        using namespace IdentReg;
        // Row k describes Caches[k]. The type record decides which members compile on a variable,
        // whatever it holds at run time; that is how a test can later put a text node into E. X
        // gets no type record.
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
            {u"Dt", type(c.GetIXMLDOMDocumentType(&TypeInfoIXMLDOMDocumentType))},
            {u"En", type(c.GetIXMLDOMEntity(&TypeInfoIXMLDOMEntity))},
            {u"No", type(c.GetIXMLDOMNotation(&TypeInfoIXMLDOMNotation))},
        };
        for (size_t k = 0; k < Count; ++k) {
            Slots[k] = &Caches[k];
            L.Register.AddLocal(vars[k].first, &Slots[k], vars[k].second, AnyStatus);
        }
        // Load creates its document through CoDOMDocument60, so the classes have to be registered
        // first.
        Platform::Msxml::RegisterMsxmlClasses();
        Load(Doc, u"<a x=\"1\"><b/><c/></a>");
        // A is the answer of an expression, so it belongs to the document just loaded into Doc. A
        // test that loads Doc again leaves A on the earlier tree.
        Hold(A, u"Doc.firstChild");
        TBoxedValue o;
        SetObject(o, &Object);
        Put(O, o);
    }
    // The caches are emptied in the destructor's body, while the library and Object are still
    // alive; members are destroyed only after it.
    ~DomBindings() override
    {
        for (auto& c : Caches) ClearResultCache(c);
    }

    // The interface an expression answers, into C.
    void Hold(TResultCache& C, const UnicodeString& Expression)
    {
        // ASSERT_EQ leaves only this function, not the test: when the expression fails, C keeps
        // its former content and the caller goes on.
        IPtr<Rtl::IInterface> i;
        ASSERT_EQ(L.Expr(Expression)->GetValue(i), sOk);
        PutInterface(C, i);
    }
    // The document is also kept in Last, for what the bindings cannot make.
    void Load(TResultCache& C, const UnicodeString& Text)
    {
        // Each call makes a new document, so a node held from an earlier load keeps its own tree,
        // and Last then means the document loaded latest, whichever variable it went to.
        Last = CoDOMDocument60::Create();
        ASSERT_TRUE(Last->loadXML(Text));
        PutInterface(C, IPtr<Rtl::IInterface>(Last));
    }
    // The same object as in the variable loaded last, so changes made through it are seen by
    // expressions. It owns a reference of its own, apart from the one in the cache.
    IPtr<IXMLDOMDocument3> Last;
    std::string Show(const UnicodeString& Text) { return ShowDom(L, Text); }
};

}  // namespace

// Show puts the boxed kind before the text, so each row fixes the type of an answer as well as its
// value. A missing attribute shows both forms of absence: getAttribute answers a Null variant,
// getAttributeNode a nil interface. An index outside the list, 2 or -1 here, answers nil and
// raises nothing.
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
        {u"A.specified", "Boolean True"},
        {u"A.definition", "nil"},
        {u"Doc.parsed", "Boolean True"},
        {u"A.getAttributeNode('x').nodeTypedValue", "UnicodeString 1"},
    };
    // The expression is added to the message, since all rows share this line and a failing one
    // does not stop the others.
    for (const auto& c : cases) EXPECT_EQ(Show(c.Code), c.Shown) << U8(c.Code);

    // One list is held in a variable because nextNode keeps its position in the list: the
    // following expressions must advance the same object, giving b, c and then nil.
    Hold(Lst, u"A.childNodes");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString b");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString c");
    EXPECT_EQ(Show(u"Lst.nextNode"), "nil");
    // Puts the position back before the first node, so the next step answers b again.
    L.Run(u"Lst.reset");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString b");

    // name belongs to attributes and document types only; length to character data and lists.
    EXPECT_FALSE(L.Compiles(u"A.name"));
    // Members are looked up in the declared type while compiling, so these checks evaluate
    // nothing. The chained case passes because the result type of getAttributeNode has a name.
    EXPECT_FALSE(L.Compiles(u"Doc.name"));
    EXPECT_TRUE(L.Compiles(u"A.getAttributeNode('x').name"));
    EXPECT_FALSE(L.Compiles(u"A.length"));
}

TEST_F(DomBindings, ChildrenAreInsertedReplacedAndRemoved)
{
    // Only the constructor has loaded a document here, so Last is the one in Doc and the new
    // element already belongs to A's document.
    PutInterface(N, IPtr<Rtl::IInterface>(Last->createElement(u"n")));
    // A Null reference child means the end of the list, so n lands behind c.
    EXPECT_EQ(Show(u"A.insertBefore(N, Null).nodeName"), "UnicodeString n");
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><b/><c/><n/></a>");
    // N is already a child of A. Inserting it again moves it, giving n, b, c rather than a second
    // n.
    EXPECT_EQ(Show(u"A.insertBefore(N, A.firstChild).nodeName"), "UnicodeString n");
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><n/><b/><c/></a>");
    // The answer is the node that was replaced. The new child is A's own last one, so it leaves
    // its old place first: n, b, c becomes c, b.
    EXPECT_EQ(Show(u"A.replaceChild(A.lastChild, N).nodeName"), "UnicodeString n");   // c moves into n's place
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><c/><b/></a>");
    EXPECT_EQ(Show(u"A.removeChild(A.firstChild).nodeName"), "UnicodeString c");
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"1\"><b/></a>");

    // Another interface than a node: unusable, and refChild is not read.
    IPtr<TestSupport::TFakeComObject> fake(new TestSupport::TFakeComObject());
    // M is declared as a node, but its cache accepts any interface; the mismatch is found only
    // when the binding asks the value for a node.
    PutInterface(M, IPtr<Rtl::IInterface>(static_cast<TestSupport::IFakeDual*>(fake.get())));
    // O would be unusable as the second argument too. The refusal comes as a status from GetValue,
    // not as an exception.
    EXPECT_EQ(Show(u"A.insertBefore(M, O)"), "status " + std::to_string(static_cast<int>(eInvalidParameter)));
    EXPECT_EQ(Show(u"A.appendChild(M)"), "status " + std::to_string(static_cast<int>(eInvalidParameter)));
    // A node under its own descendant: the DOM refuses and the tree stays.
    Hold(N, u"A.firstChild");
    // N is b, a child of A, so appending A to it would close a circle. This error comes from the
    // DOM and is raised, unlike the status of an unusable argument.
    EXPECT_NE(TestSupport::Raised([&] { Show(u"N.appendChild(A)"); }), nullptr);
    EXPECT_EQ(Show(u"Doc.xml"), "UnicodeString <a x=\"1\"><b/></a>");
}

TEST_F(DomBindings, ANodeMovesBetweenDocuments)
{
    // The three calls that can take in a node of another document. Each must detach it from its
    // old parent and give it a new owner.
    for (const char16_t* move : {u"Doc.firstChild.appendChild(N)", u"Doc.firstChild.insertBefore(N, Doc.firstChild.firstChild)",
                                 u"Doc.firstChild.replaceChild(N, Doc.firstChild.firstChild)"}) {
        SCOPED_TRACE(U8(move));
        // Both documents are loaded anew on every pass, because the previous move changed them and
        // the end of the loop cleared the variables.
        Load(Doc, u"<a x=\"1\"><b/><c/></a>");
        Load(Other, u"<o><moved k=\"v\">text</moved></o>");
        Hold(N, u"Other.firstChild.firstChild");
        // appendChild and insertBefore answer the moved node, replaceChild the b it replaced; all
        // three show as an interface.
        EXPECT_EQ(Show(move), "interface");
        EXPECT_EQ(Show(u"Other.firstChild.hasChildNodes"), "Boolean False");
        EXPECT_EQ(Show(u"N.nodeName + N.text"), "UnicodeString movedtext");
        // The owner is recognised by its root: a is the root of Doc, while Other has the root o.
        EXPECT_EQ(Show(u"N.ownerDocument.firstChild.nodeName"), "UnicodeString a");
        ClearResultCache(Other);   // the first document goes, then the second
        // A still holds the element from the constructor's document, not one of the tree loaded in
        // this pass.
        ClearResultCache(A);
        ClearResultCache(Doc);
        // N is now the only variable that holds anything of the target tree, yet its attribute and
        // text must still be readable: a held node has to keep alive what it needs.
        EXPECT_EQ(Show(u"N.xml"), "UnicodeString <moved k=\"v\">text</moved>");
        ClearResultCache(N);
    }
}

// Shows the two ways a refusal arrives. A procedure run as a statement raises
// EInvalidParameterValue, while a function evaluated through Show answers the status
// eInvalidParameter.
TEST_F(DomBindings, UnusableValuesAreRefusedBeforeTheDom)
{
    // Load(Other) below points Last to another document, so the one in Doc is kept here for
    // creating a text node near the end.
    IPtr<IXMLDOMDocument3> doc = Last;
    PutInterface(T, IPtr<Rtl::IInterface>(doc->createTextNode(u"abc")));
    // The numbers in these messages count the instance as parameter 1. The assigned value is
    // therefore parameter 2 here, and the second argument of setAttribute is parameter 3.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"A.nodeValue := O"); })),
              "IXMLDOMNodeSetnodeValueProcedure: invalid value for parameter 2 (Value: OleVariant)");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"A.setAttribute('n', O)"); })),
              "IXMLDOMElementsetAttributeProcedure: invalid value for parameter 3 (value: OleVariant)");
    EXPECT_EQ(Show(u"T.substringData(O, 1)"), "status " + std::to_string(static_cast<int>(eInvalidParameter)));
    // nodeValue and data are two views of one text, so a write through the first is read through
    // both.
    L.Run(u"T.nodeValue := 'xyz'");
    EXPECT_EQ(Show(u"T.data"), "UnicodeString xyz");
    EXPECT_EQ(Show(u"T.nodeValue"), "UnicodeString xyz");
    // The integer is stored as text: it comes back as a UnicodeString, not as an Int32.
    L.Run(u"A.setAttribute('n', 5)");
    EXPECT_EQ(Show(u"A.getAttribute('n')"), "UnicodeString 5");
    // The attribute node is no copy; writing its value changes what the element answers.
    L.Run(u"A.getAttributeNode('n').value := 'six'");
    EXPECT_EQ(Show(u"A.getAttribute('n')"), "UnicodeString six");
    L.Run(u"A.removeAttribute('n')");
    EXPECT_EQ(Show(u"A.getAttribute('n')"), "Variant Null");

    // Character data counts UTF-16 units; a CDATA section reaches the text members.
    Load(Other, u"<r><![CDATA[a\u00e9\U0001F600b]]></r>");
    Hold(T, u"Other.firstChild.firstChild");
    // The units are a, é, two for the surrogate pair, and b, which makes 5 although there are only
    // four characters.
    EXPECT_EQ(Show(u"T.length"), "Int32 5");
    // Units 2 and 3 are the two halves of the pair, so the cut takes exactly one whole character.
    EXPECT_EQ(Show(u"T.substringData(2, 2)"), "UnicodeString \U0001F600");
    EXPECT_EQ(Show(u"T.nodeTypeString"), "UnicodeString cdatasection");
    L.Run(u"T.appendData('!')");
    EXPECT_EQ(Show(u"T.data"), "UnicodeString a\u00e9\U0001F600b!");

    // Self: nil and a value of another interface.
    PutInterface(E, IPtr<Rtl::IInterface>());
    // A nil instance and an instance of the wrong interface both raise ESelfReference; only the
    // message tells them apart, so both texts are compared.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Show(u"E.tagName"); })),
              "IXMLDOMElementGettagNameFunction: instance is not assigned");
    Hold(E, u"A.firstChild.nextSibling");   // an element
    EXPECT_EQ(Show(u"E.tagName"), "UnicodeString c");
    // The declared type of E lets tagName compile, but the text node does not supply the element
    // interface, so acquiring the instance fails at run time.
    PutInterface(E, IPtr<Rtl::IInterface>(doc->createTextNode(u"t")));   // a text held as an element
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Show(u"E.tagName"); })),
              "IXMLDOMElementGettagNameFunction: could not acquire instance");
}

TEST_F(DomBindings, NodeKindsNameTheirType)
{
    // MSXML 6.0 refuses document types by default, so this has to be set before loadXML. The text
    // is loaded into the existing document, because Load would create a new one without the
    // setting; Doc refers to the same object and sees the new tree.
    Last->setProperty(u"ProhibitDTD", OleVariant(false));
    ASSERT_TRUE(Last->loadXML(u"<!DOCTYPE r [<!ENTITY e SYSTEM 'e.txt'><!NOTATION n PUBLIC 'pub'>]>"
                              u"<r a='1'>t<![CDATA[c]]><!--m--><?p d?>&e;</r>"));
    IPtr<IXMLDOMDocumentFragment> fragment = Last->createDocumentFragment();
    PutInterface(M, IPtr<Rtl::IInterface>(fragment));
    IPtr<IXMLDOMDocumentType> doctype = Last->Get_doctype();
    ASSERT_TRUE(doctype);
    PutInterface(Dt, IPtr<Rtl::IInterface>(doctype));
    // The entity and the notation are taken from the maps of the document type in C++ and stored
    // in typed variables, so expressions can use the members special to them.
    PutInterface(En, IPtr<Rtl::IInterface>(doctype->Get_entities()->Get_item(0)));
    PutInterface(No, IPtr<Rtl::IInterface>(doctype->Get_notations()->Get_item(0)));
    // Child 0 of the document is the document type and child 1 the element r. Inside r the
    // positions follow the source: text t, CDATA c, comment m, instruction p, reference to e.
    const struct {
        const char16_t* Node;
        const char* Type;
    } kinds[] = {
        {u"Doc.childNodes[1]", "element"},
        {u"Doc.documentElement.getAttributeNode('a')", "attribute"},
        {u"Doc.childNodes[1].childNodes[0]", "text"},
        {u"Doc.childNodes[1].childNodes[1]", "cdatasection"},
        {u"Doc.childNodes[1].childNodes[2]", "comment"},
        {u"Doc.childNodes[1].childNodes[3]", "processinginstruction"},
        {u"Doc.childNodes[1].childNodes[4]", "entityreference"},
        {u"Doc", "document"},
        {u"Doc.childNodes[0]", "documenttype"},
        {u"M", "documentfragment"},
        {u"En", "entity"},
        {u"No", "notation"},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(Show(UnicodeString(k.Node) + u".nodeTypeString"), std::string("UnicodeString ") + k.Type) << U8(k.Node);

    // The document type, its entity and its notation; identifiers absent are Null.
    const struct {
        const char16_t* Code;
        const char* Shown;
    } cases[] = {
        {u"Dt.name", "UnicodeString r"},
        {u"Dt.nodeName", "UnicodeString r"},
        {u"Dt.entities", "interface"},
        {u"En.nodeName", "UnicodeString e"},
        {u"En.publicId", "Variant Null"},
        {u"En.systemId", "UnicodeString e.txt"},
        {u"En.notationName", "UnicodeString "},
        {u"No.nodeName", "UnicodeString n"},
        {u"No.publicId", "UnicodeString pub"},
        {u"No.systemId", "Variant Null"},
        {u"Dt.notations", "interface"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.Code), c.Shown) << U8(c.Code);
    // The maps are also checked directly: one entity was declared, a notation is found by its
    // name, and removing an entity is refused because the map cannot be changed.
    EXPECT_EQ(doctype->Get_entities()->Get_length(), 1);
    EXPECT_TRUE(doctype->Get_notations()->getNamedItem(u"n"));
    EXPECT_NE(TestSupport::Raised([&] { doctype->Get_entities()->removeNamedItem(u"e"); }), nullptr);
    // name belongs to the document type, not to the entity.
    EXPECT_FALSE(L.Compiles(u"En.name"));
}

TEST_F(DomBindings, CharacterDataCountsUtf16Units)
{
    Load(Other, u"<r>a\u00e9\U0001F600b</r>");
    Hold(T, u"Other.firstChild.firstChild");
    EXPECT_EQ(Show(u"T.length"), "Int32 5");
    EXPECT_EQ(Show(u"T.substringData(2, 2)"), "UnicodeString \U0001F600");
    // A count beyond the end is cut to what is left: one unit follows offset 4, so 100 yields just
    // b. An offset beyond the end is an error instead.
    EXPECT_EQ(Show(u"T.substringData(4, 100)"), "UnicodeString b");
    // Half a surrogate pair, a negative value or an offset past the end: E_INVALIDARG, nothing changed.
    for (const char16_t* bad : {u"T.substringData(3, 1)", u"T.substringData(1, 2)", u"T.substringData(6, 0)",
                                u"T.substringData(-1, 1)", u"T.substringData(0, -1)"}) {
        const auto raised = TestSupport::Raised([&] { Show(bad); });
        // The exception is examined as an EOleException to make sure the failure is the DOM's own
        // error code and not a refusal by the binding.
        auto* ole = dynamic_cast<Com::EOleException*>(raised.get());
        ASSERT_NE(ole, nullptr) << U8(bad);
        EXPECT_EQ(ole->ErrorCode, Rtl::E_INVALIDARG) << U8(bad);
    }
    // The writing calls follow the same rule. deleteData(2, 1), for instance, would leave the
    // second half of the pair alone in the text. The comparison after the loop shows that none of
    // them changed anything.
    for (const char16_t* bad : {u"T.insertData(3, 'x')", u"T.deleteData(2, 1)", u"T.replaceData(3, 1, 'x')",
                                u"T.splitText(3)", u"T.deleteData(-1, 1)"})
        EXPECT_NE(TestSupport::Raised([&] { Show(bad); }), nullptr) << U8(bad);
    EXPECT_EQ(Show(u"T.data"), "UnicodeString a\u00e9\U0001F600b");

    // Traced through the three calls: the insertion moves é to unit 2 and the pair to 3 and 4, the
    // replacement turns units 2 to 4 into a dash, and the deletion at 3 is cut to the one unit
    // left, b.
    L.Run(u"T.insertData(0, '<')");
    L.Run(u"T.replaceData(2, 3, '-')");   // é and the pair
    L.Run(u"T.deleteData(3, 10)");
    // The data holds a plain '<'; it is escaped only when the tree is written as XML.
    EXPECT_EQ(Show(u"Other.xml"), "UnicodeString <r>&lt;a-</r>");

    // splitText: the tail follows as a node of the same kind.
    Load(Other, u"<r>a\u00e9\U0001F600b<![CDATA[xy]]></r>");
    Hold(T, u"Other.firstChild.firstChild");
    // Units 0 to 3 stay in T and the rest moves to a new node, which is the answer.
    EXPECT_EQ(Show(u"T.splitText(4).data"), "UnicodeString b");
    EXPECT_EQ(Show(u"T.data"), "UnicodeString a\u00e9\U0001F600");
    // The new text stands directly behind T, before the CDATA section that used to be its
    // neighbour.
    EXPECT_EQ(Show(u"T.nextSibling.nodeTypeString"), "UnicodeString text");
    Hold(T, u"Other.firstChild.lastChild");
    EXPECT_EQ(Show(u"T.splitText(1).nodeTypeString"), "UnicodeString cdatasection");
    // The two text nodes run together in the XML, whereas the split CDATA section shows as two
    // sections.
    EXPECT_EQ(Show(u"Other.xml"), "UnicodeString <r>a\u00e9\U0001F600b<![CDATA[x]]><![CDATA[y]]></r>");

    // An unreadable count ends the call; the text stays.
    Hold(T, u"Other.firstChild.firstChild");
    // The count is the second argument, hence parameter 3 after the instance and the offset. T
    // again holds the first text, shortened by the split above.
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"T.replaceData(0, O, 'x')"); })),
              "IXMLDOMCharacterDatareplaceDataProcedure: invalid value for parameter 3 (count: Integer)");
    EXPECT_EQ(Show(u"T.data"), "UnicodeString a\u00e9\U0001F600");
}

TEST_F(DomBindings, ElementsChangeTheirAttributesAndTexts)
{
    // A new attribute belongs to the document but to no element until setAttributeNode attaches
    // it.
    IPtr<IXMLDOMAttribute> fresh = Last->createAttribute(u"x");
    fresh->Set_value(OleVariant(UnicodeString(u"2")));
    PutInterface(N, IPtr<Rtl::IInterface>(fresh));
    // Held before the replacement, so that the old attribute can be read after it has left the
    // element.
    Hold(M, u"A.getAttributeNode('x')");
    // The replaced attribute comes back, detached and readable.
    EXPECT_EQ(Show(u"A.setAttributeNode(N).value"), "UnicodeString 1");
    EXPECT_EQ(Show(u"A.getAttribute('x')"), "UnicodeString 2");
    EXPECT_EQ(Show(u"M.xml"), "UnicodeString x=\"1\"");
    EXPECT_EQ(Show(u"A.removeAttributeNode(N).nodeName"), "UnicodeString x");
    EXPECT_EQ(Show(u"A.getAttribute('x')"), "Variant Null");
    // The call above removed x, so there is nothing to hand back. It also puts x="2" on A again,
    // which the XML after normalize shows.
    EXPECT_EQ(Show(u"A.setAttributeNode(N)"), "nil");   // nothing replaced
    // Not an attribute of this element; an element given as the attribute.
    EXPECT_NE(TestSupport::Raised([&] { Show(u"A.removeAttributeNode(M)"); }), nullptr);
    Hold(E, u"A.firstChild");
    EXPECT_EQ(Show(u"A.setAttributeNode(E)"), "status " + std::to_string(static_cast<int>(eInvalidParameter)));

    // normalize joins neighbouring texts and drops empty ones, held nodes stay readable.
    IPtr<IXMLDOMElement> b = Last->Get_documentElement()->Get_firstChild().Query<IXMLDOMElement>();
    IPtr<IXMLDOMText> first = Last->createTextNode(u"p");
    // The three texts are appended from C++ as separate nodes, because parsing the same characters
    // would give a single one.
    b->appendChild(IPtr<IXMLDOMNode>(first).get());
    b->appendChild(IPtr<IXMLDOMNode>(Last->createTextNode(u"")).get());
    b->appendChild(IPtr<IXMLDOMNode>(Last->createTextNode(u"q")).get());
    IPtr<IXMLDOMNode> third = b->Get_lastChild();
    EXPECT_EQ(Show(u"A.firstChild.childNodes.length"), "Int32 3");
    L.Run(u"A.normalize");
    EXPECT_EQ(Show(u"A.firstChild.childNodes.length"), "Int32 1");
    EXPECT_EQ(Show(u"A.xml"), "UnicodeString <a x=\"2\"><b>pq</b><c/></a>");
    // The first text of the run survives and takes in the others, so the held node now reads pq.
    // The third keeps its own q but has lost its parent.
    EXPECT_EQ(U8(first->Get_data()), "pq");
    EXPECT_EQ(U8(third->Get_text()), "q");
    EXPECT_FALSE(third->Get_parentNode());
}

TEST_F(DomBindings, NodeListsFollowTheTree)
{
    // The list is taken before the changes, and everything below checks that it reads the current
    // tree instead of a snapshot.
    Hold(Lst, u"A.childNodes");
    Hold(M, u"A.getElementsByTagName('*')");
    EXPECT_EQ(Show(u"Lst.length"), "Int32 2");
    PutInterface(N, IPtr<Rtl::IInterface>(Last->createElement(u"d")));
    // d goes below b and is no child of A, so only the z inserted next raises the length from 2 to
    // 3.
    L.Run(u"A.firstChild.appendChild(N)");
    L.Run(u"A.insertBefore(Doc.createElement('z'), A.firstChild)");
    EXPECT_EQ(Show(u"Lst.length"), "Int32 3");
    EXPECT_EQ(Show(u"Lst[0].nodeName"), "UnicodeString z");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString z");
    // nextNode has passed position 0, where z was. With z gone the children are b and c, so
    // position 1 answers c and b is passed over.
    L.Run(u"A.removeChild(A.firstChild)");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString c");   // the position stays, the nodes move
    EXPECT_EQ(Show(u"Lst.nextNode"), "nil");
    // Asked twice, because a step past the end must not wrap round to the start.
    EXPECT_EQ(Show(u"Lst.nextNode"), "nil");
    L.Run(u"Lst.reset");
    EXPECT_EQ(Show(u"Lst.nextNode.nodeName"), "UnicodeString b");
    // getElementsByTagName: descendants in document order, after changes too.
    std::string names;
    // The descendants come in document order, each parent before its children: b, then d inside
    // it, then c.
    IPtr<IXMLDOMNodeList> all = Last->Get_documentElement()->getElementsByTagName(u"*");
    for (int32_t i = 0; i < all->Get_length(); ++i) names += U8(all->Get_item(i)->Get_nodeName());
    EXPECT_EQ(names, "bdc");
    // Removing b takes d along, so one call shortens the list from 3 to 1.
    L.Run(u"A.removeChild(A.firstChild)");
    EXPECT_EQ(all->Get_length(), 1);
    // A load replaces the tree under a list of the document's children.
    Hold(Lst, u"Doc.childNodes");
    EXPECT_EQ(Show(u"Lst[0].nodeName"), "UnicodeString a");
    // Last and Doc are the same document, so the load replaces the tree under the held list, which
    // then answers the new root.
    ASSERT_TRUE(Last->loadXML(u"<other/>"));
    EXPECT_EQ(Show(u"Lst[0].nodeName"), "UnicodeString other");
}

TEST_F(DomBindings, TypedValuesFollowTheDataType)
{
    // One child per data type, addressed below by position. Child 6 is declared int but holds x,
    // and child 7 has no type at all. The load itself accepts both.
    Load(Other, u"<r xmlns:dt='urn:schemas-microsoft-com:datatypes'><d dt:dt='bin.base64'>AQID</d>"
                u"<d dt:dt='bin.hex'>0aff</d><d dt:dt='int'>-7</d><d dt:dt='boolean'>1</d><d dt:dt='r8'>2.5</d>"
                u"<d dt:dt='dateTime'>2024-02-29T12:30:00</d><d dt:dt='int'>x</d><d>plain</d></r>");
    // Reads a byte array answer element by element, since Show has no text form that would suit
    // the comparison.
    auto bytes = [&](const UnicodeString& Code) {
        TBoxedValueGuard v;
        std::vector<int> out;
        EXPECT_EQ(L.Expr(Code)->GetValue(v.Value), sOk);
        // An answer that is no array gives an empty vector, so the comparison fails with a
        // readable message instead of the array access going wrong.
        if (v.Value.VType != bxVariant || !v.Value.VVariant->Value().IsArray()) return out;
        // A reference into the variant held by v. The elements are copied out before the guard
        // releases it.
        const Com::SafeArray& a = v.Value.VVariant->Value().VArray();
        for (size_t i = 0; i < a.Count(); ++i) out.push_back(a.Element(i).AsInteger());
        return out;
    };
    EXPECT_EQ(bytes(u"Other.firstChild.childNodes[0].nodeTypedValue"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(bytes(u"Other.firstChild.childNodes[1].nodeTypedValue"), (std::vector<int>{10, 255}));
    const struct {
        const char16_t* Code;
        const char* Shown;
    } cases[] = {
        {u"Other.firstChild.childNodes[2].nodeTypedValue", "Int32 -7"},
        {u"Other.firstChild.childNodes[3].nodeTypedValue", "Boolean True"},
        {u"Other.firstChild.childNodes[4].nodeTypedValue", "Extended 2.5"},
        {u"FormatDateTime('yyyy-mm-dd hh:nn', Other.firstChild.childNodes[5].nodeTypedValue)",
         "UnicodeString 2024-02-29 12:30"},
        {u"Other.firstChild.childNodes[7].nodeTypedValue", "UnicodeString plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.Code), c.Shown) << U8(c.Code);
    // A text that does not fit its declared type fails when the typed value is read.
    EXPECT_NE(TestSupport::Raised([&] { Show(u"Other.firstChild.childNodes[6].nodeTypedValue"); }), nullptr);

    // Writes store the text form of the type.
    L.Run(u"Other.firstChild.childNodes[3].nodeTypedValue := False");
    L.Run(u"Other.firstChild.childNodes[2].nodeTypedValue := 42");
    // Bytes read from the base64 element are written to the hex one, so 1, 2, 3 are stored as
    // 010203.
    L.Run(u"Other.firstChild.childNodes[1].nodeTypedValue := Other.firstChild.childNodes[0].nodeTypedValue");
    EXPECT_EQ(Show(u"Other.firstChild.childNodes[3].text + Other.firstChild.childNodes[2].text"), "UnicodeString 042");
    EXPECT_EQ(Show(u"Other.firstChild.childNodes[1].text"), "UnicodeString 010203");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { L.Run(u"A.nodeTypedValue := O"); })),
              "IXMLDOMNodeSetnodeTypedValueProcedure: invalid value for parameter 2 (Value: OleVariant)");
}
