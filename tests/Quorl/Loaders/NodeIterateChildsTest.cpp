// Node.IterateChilds in program files: dispatch of the children of a loaded
// document's root element to the handlers, attribute binding and its
// checks, flow control, and load errors; and the item itself, for what a
// script cannot see (its handler locals after the walk, its element index).
#include "XmlScriptFixture.h"

#include "CodeEval/ConstValueProviders.h"
#include "Quorl/ProcessItems/XmlProcessItems.h"

using namespace XmlScriptFixture;
using Quorl::ProcessItems::TNodeHandler;
using Quorl::ProcessItems::TNodeIterateChildsProcessItem;

namespace {

// Walk turns one document and a set of handlers into a single script run, and answers what that
// run let escape: the failure's message, or an empty string when the script ended normally. What
// the handlers saw is read from Log afterwards, so a test usually checks both. After is script
// text placed behind the walk, at the same level, which shows whether control got past it.
struct NodeIterateChildsTest : TXmlScriptTest {
    // Loads Xml as the document and walks its root element's children with Handlers.
    std::string Walk(const std::string& Xml, const std::string& Handlers, const std::string& After = "")
    {
        WriteFile("in.xml", Xml);
        return Run("<x:Document.LoadFromFile Document='Doc' Filename=\"'" + PathOf("in.xml") + "'\"/>"
                   "<x:Node.selectSingleNode Node='Doc' ReturnNode='Root' queryString=\"'/*'\"/>"
                   "<x:Node.IterateChilds Node='Root'>" + Handlers + "</x:Node.IterateChilds>" + After);
    }
};

// Reports Prefix followed by the text of the node in Local.
std::string Say(const std::string& Local, const std::string& Prefix)
{
    // The text travels through the one script variable S, so getText has to stand directly before
    // its report; a second getText in between would overwrite it. Say("id", "id ") over an
    // attribute id='1' logs "id 1". Prefix lands inside a quoted script literal inside an XML
    // attribute, so it must hold no quotes, ampersand or less-than sign.
    return "<x:Node.getText Node='" + Local + "' Value='S'/><r:Reporter.Information Text=\"'" + Prefix + "' + S\"/>";
}

// Text is pasted into a script literal as it stands, so an apostrophe in it would end the literal
// early.
std::string Report(const std::string& Text) { return "<r:Reporter.Information Text=\"'" + Text + "'\"/>"; }

}  // namespace

TEST_F(NodeIterateChildsTest, ChildrenGoToTheHandlerOfTheirNameNamespaceAndType)
{
    // Without a Node attribute, an x:Attribute binds to a local named like its baseName (id), and
    // a handler's own node to a local named Node. Both spellings are used here, as X and E replace
    // the defaults for the second element.
    EXPECT_EQ(Walk("<r xmlns:a='urn:a'><item id='1'>A</item>text<!--c--><a:item>B</a:item><?pi d?>"
                   "<a:sub x='2'>C</a:sub><![CDATA[<D>]]><other>E</other></r>",
                   "<x:OnElement baseName=\"'item'\"><x:Attribute baseName=\"'id'\"/>"
                   "<x:Block>" + Say("id", "id ") + Say("Node", "item ") + "</x:Block></x:OnElement>"
                   "<x:OnElement baseName=\"'sub'\" namespaceURI=\"'urn:a'\" Node='E'>"
                   "<x:Attribute baseName=\"'x'\" Node='X'/><x:Block>" + Say("X", "x ") + Say("E", "sub ") + "</x:Block></x:OnElement>"
                   "<x:OnOtherElement Node='O'>" + Say("O", "other ") + "</x:OnOtherElement>"
                   "<x:OnText>" + Say("Node", "text ") + "</x:OnText>"
                   "<x:OnCDATA>" + Say("Node", "cdata ") + "</x:OnCDATA>"
                   "<x:OnProcessingInstruction>" + Say("Node", "pi ") + "</x:OnProcessingInstruction>"
                   "<x:OnComment>" + Say("Node", "comment ") + "</x:OnComment>"),
              "");
    // The order is that of the document, not of the handlers. "other B" comes from a:item: the
    // handler for 'item' names no namespace, so an element of the same name in urn:a falls through
    // to OnOtherElement. The attribute locals are bound before the block runs, hence "id 1" ahead
    // of "item A".
    EXPECT_EQ(Log, (TLog{"id 1", "item A", "text text", "comment c", "other B", "pi d", "x 2", "sub C", "cdata <D>",
                         "other E"}));
}

TEST_F(NodeIterateChildsTest, ChildrenWithoutHandlerAndMissingAttributes)
{
    // There is no OnOtherElement here, so an unmatched element raises, while text and comments
    // without a handler are passed over: the first case gets as far as foo. The two required
    // attributes differ in namespace, so that both forms of the message appear.
    const std::string itemWithId =
        "<x:OnElement baseName=\"'item'\"><x:Attribute baseName=\"'id'\" Required='True'/>"
        "<x:Attribute baseName=\"'ref'\" namespaceURI=\"'urn:a'\" Required='True'/></x:OnElement>";
    struct TCase {
        std::string Xml, Escaped;
    } cases[] = {
        {"<r>skipped text<!--and comment--><foo/></r>", "Element \"foo\" was not expected"},
        {"<r xmlns:a='urn:a'><a:item/></r>", "Element \"item\" of namespace \"urn:a\" was not expected"},
        {"<r xmlns:a='urn:a'><item a:ref='1'/></r>", "Atrribute \"id\" is missing"},
        {"<r xmlns:a='urn:a'><item id='1'/></r>", "Atrribute \"ref\" of namespace \"urn:a\" is missing"},
        {"<r xmlns:a='urn:a'><item id='1' a:ref='2'/><item/></r>", "Atrribute \"id\" is missing"},
    };
    // The last case has one complete item followed by a bare one. It must still fail, which shows
    // that the check is made afresh for each element and that the id bound for the first does not
    // count for the second.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Xml);
        EXPECT_EQ(Walk(c.Xml, itemWithId), c.Escaped);
    }
}

TEST_F(NodeIterateChildsTest, StrictAttributes)
{
    // The second handler makes the name b in urn:r known as an element. The strict check on item
    // must not take that for a declared attribute.
    const std::string handlers =
        "<x:OnElement baseName=\"'item'\" StrictAttributes='True'><x:Attribute baseName=\"'id'\"/></x:OnElement>"
        "<x:OnElement baseName=\"'b'\" namespaceURI=\"'urn:r'\"/>";
    // Namespace declarations, xml:lang and xml:space pass a strict check undeclared; another name
    // in the xml namespace does not. A declared id without a namespace does not cover u:id either.
    // With two unexpected attributes, zz and yy, the one written first is named.
    struct TCase {
        std::string Xml, Escaped;
    } cases[] = {
        {"<r><item id='1' lang='en'/></r>", "Atrribute \"lang\" was not expected"},
        {"<r><item xml:lang='en' xml:space='preserve' xmlns:q='urn:q' id='1'/></r>", ""},
        // xml:lang sorts first and passes; the registered r:b after it must still be reported.
        {"<r xmlns:r='urn:r'><item xml:lang='en' r:b='1'/></r>", "Atrribute \"b\" of namespace \"urn:r\" was not expected"},
        {"<r><item zz='1' yy='2'/></r>", "Atrribute \"zz\" was not expected"},
        {"<r xmlns:u='urn:u'><item u:id='1'/></r>", "Atrribute \"id\" of namespace \"urn:u\" was not expected"},
        {"<r><item xml:other='1'/></r>",
         "Atrribute \"other\" of namespace \"http://www.w3.org/XML/1998/namespace\" was not expected"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Xml);
        EXPECT_EQ(Walk(c.Xml, handlers), c.Escaped);
    }
}

TEST_F(NodeIterateChildsTest, ManyAttributeDeclarationsThenMoreHandlers)
{
    std::string handlers = "<x:OnElement baseName=\"'item'\">";
    for (int i = 1; i <= 16; ++i) handlers += "<x:Attribute baseName=\"'a" + std::to_string(i) + "'\"/>";
    // The first and last of the sixteen declarations are read back, a16 before a1, and a2 stands
    // for those the element lacks: its local does hold a value, so IsEmpty is false, but that
    // value is an unassigned interface.
    handlers += "<x:Block>" + Say("a16", "a16 ") + Say("a1", "a1 ") +
                "<r:Reporter.Information Condition='not IsEmpty(a2) and not InterfaceAssigned(a2)' Text=\"'a2 empty'\"/>"
                "</x:Block></x:OnElement>";
    // These handlers are added after the long attribute list, so a mix-up between the bindings of
    // item and the later handlers would show in the log.
    for (int i = 1; i <= 6; ++i)
        handlers += "<x:OnElement baseName=\"'z" + std::to_string(i) + "'\"><x:Block>" +
                    Say("Node", "z" + std::to_string(i) + " ") + "</x:Block></x:OnElement>";
    // z6, the handler declared last, is needed first, and z1 only after item, so handlers are
    // found by name whatever their place. z2 to z5 match nothing and leave no trace.
    EXPECT_EQ(Walk("<r><z6>six</z6><item a16='16' a1='1'/><z1>one</z1></r>", handlers), "");
    EXPECT_EQ(Log, (TLog{"z6 six", "a16 16", "a1 1", "a2 empty", "z1 one"}));
}

TEST_F(NodeIterateChildsTest, BreakContinueAndExit)
{
    const std::string xml = "<r><a>1</a>t<b>2</b><c>3</c></r>";
    const std::string elementC = "<x:OnElement baseName=\"'c'\"><x:Block>" + Report("c") + "</x:Block></x:OnElement>";
    const std::string text = "<x:OnText>" + Report("t") + "</x:OnText>";
    EXPECT_EQ(Walk(xml,
                   "<x:OnElement baseName=\"'a'\"><x:Block>" + Report("a") + "<Continue/>" + Report("not after continue") +
                   "</x:Block></x:OnElement><x:OnElement baseName=\"'b'\"><x:Block><Break/></x:Block></x:OnElement>" +
                   elementC + text,
                   Report("after")),
              "");
    // Continue ends only the handler's block for a, so the text t is still visited. Break at b
    // ends the walk before c, and the command behind the walk runs.
    EXPECT_EQ(Log, (TLog{"a", "t", "after"}));
    // The second walk is compared alone, so the reports of the first are dropped.
    Log.clear();
    EXPECT_EQ(Walk(xml, "<x:OnElement baseName=\"'b'\"><x:Block><Exit/></x:Block></x:OnElement>" + elementC +
                        "<x:OnOtherElement>" + Report("other") + "</x:OnOtherElement>" + text,
                   Report("after")),
              "");
    // a has no handler of its own this time and goes to OnOtherElement. Exit at b ends more than
    // the walk: neither c nor "after" is reported, yet the run still counts as a success.
    EXPECT_EQ(Log, (TLog{"other", "t"}));
}

TEST_F(NodeIterateChildsTest, ConditionNestingAndEmptyNodes)
{
    // A false condition skips the walk; an inner iteration has its own item.
    EXPECT_EQ(Walk("<r><a><i>x</i><i>y</i></a><a/></r>",
                   "<x:OnElement baseName=\"'a'\" Node='A'><x:Block>" + Report("a") +
                   "<x:Node.IterateChilds Node='A'><x:OnElement baseName=\"'i'\"><x:Block>" + Say("Node", "i ") +
                   "</x:Block></x:OnElement></x:Node.IterateChilds></x:Block></x:OnElement>",
                   "<x:Node.IterateChilds Node='Root' Condition='False'><x:OnOtherElement>" + Report("never") +
                   "</x:OnOtherElement></x:Node.IterateChilds>"),
              "");
    // The second a is empty: its block runs and reports, but the inner walk finds no children to
    // dispatch.
    EXPECT_EQ(Log, (TLog{"a", "i x", "i y", "a"}));
}

// A document loaded with its document type: the type is a child of the
// document, and its children, the notations and entities of the internal
// subset in the order it declares them, go to OnNotation and OnEntity.
TEST_F(NodeIterateChildsTest, TheDocumentTypeGivesItsNotationsAndEntities)
{
    WriteFile("in.xml", "<!DOCTYPE r [<!NOTATION gif PUBLIC '-//GIF//EN' 'view-gif'><!ELEMENT r ANY>"
                        "<!ENTITY logo SYSTEM 'logo.gif' NDATA gif><!ENTITY hi 'hello'>]><r/>");
    // Wraps a value in a script expression that shows a Null as the word Null, so that an
    // identifier left out of a declaration can be told from an empty one.
    const auto id = [](const std::string& Value) { return "IfElse(IsNull(" + Value + "), 'Null', " + Value + ")"; };
    // MSXML 6 refuses a document type by default, so ProhibitDTD has to be switched off before the
    // load. The empty OnOtherElement takes the root element r, which is also a child of the
    // document and would otherwise be reported as not expected.
    EXPECT_EQ(Run("<Variable Identifier='D' Type='IXMLDOMDocument2' Init='Doc'/>"
                  "<Execute Statement=\"D.setProperty('ProhibitDTD', False)\"/>"
                  "<x:Document.LoadFromFile Document='Doc' Filename=\"'" + PathOf("in.xml") + "'\"/>"
                  "<x:Node.IterateChilds Node='Doc'><x:OnOtherElement/><x:OnDocumentType Node='T'>"
                  "<r:Reporter.Information Text=\"'type ' + T.nodeName\"/><x:Node.IterateChilds Node='T'>"
                  "<x:OnEntity Node='E'><r:Reporter.Information Text=\"'entity ' + E.nodeName + ' ' + " + id("E.publicId") +
                  " + ' ' + " + id("E.systemId") + " + ' [' + E.notationName + ']'\"/></x:OnEntity>"
                  "<x:OnNotation Node='N'><r:Reporter.Information Text=\"'notation ' + N.nodeName + ' ' + " +
                  id("N.publicId") + " + ' ' + " + id("N.systemId") + "\"/></x:OnNotation>"
                  "</x:Node.IterateChilds></x:OnDocumentType></x:Node.IterateChilds>"),
              "");
    // The ELEMENT declaration between the two produces no entry. The internal entity hi has
    // neither identifier, and its notationName is an empty string, not Null.
    EXPECT_EQ(Log, (TLog{"type r", "notation gif -//GIF//EN view-gif", "entity logo Null logo.gif [gif]",
                         "entity hi Null Null []"}));
}

TEST_F(NodeIterateChildsTest, UnusableNodeValue)
{
    // An interface value, but not a node.
    auto* list = new Rtl::TInterfacedObject;
    Global->AddConstant(u"NotANode", static_cast<Rtl::IInterface*>(list), static_cast<PRegistrationBaseRecord>(Types.GetIInterface(&IdentReg::TypeInfoIInterface)));
    // Both values end in the same message; just the recorded cause tells an empty variable from an
    // object of the wrong kind, so the loop checks both.
    const struct {
        const char* Node;
        const char* Cause;
    } cases[] = {{"Found", "no value: the variable is empty"},
                 {"NotANode", "an interface that does not offer what the command needs"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node);
        EXPECT_EQ(Run(std::string("<x:Node.IterateChilds Node='") + c.Node + "'><x:OnText/></x:Node.IterateChilds>"),
                  "TNodeIterateChildsProcessItem: error acquiring Element");
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

TEST_F(NodeIterateChildsTest, LoadErrors)
{
    // These bodies are only loaded, not run. Handlers are told apart by name and namespace
    // together, so the second case loads; an attribute is a duplicate even when its Node differs.
    // baseName and StrictAttributes must be constant at load time, and an OnElement may not follow
    // OnText.
    struct TCase {
        std::string Body, Failure;
    } cases[] = {
        {"<x:OnElement baseName=\"'item'\"/><x:OnElement baseName=\"'item'\"/>", "Element \"item\" is already registered"},
        {"<x:OnElement baseName=\"'item'\"/><x:OnElement baseName=\"'item'\" namespaceURI=\"'urn:a'\"/>", ""},
        {"<x:OnElement baseName=\"'item'\"><x:Attribute baseName=\"'id'\"/><x:Attribute baseName=\"'id'\" Node='x'/>"
         "</x:OnElement>",
         "Attribute \"id\" is already registered"},
        {"<x:OnElement baseName='S'/>", "Expression evaluates not to a constant value: S"},
        {"<x:OnElement baseName=\"'item'\" StrictAttributes='Z = 0'/>", "Expression evaluates not to a constant value: Z = 0"},
        {"<x:OnText/><x:OnElement baseName=\"'item'\"/>", "OnElement"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        const std::string failure = Load("<x:Node.IterateChilds Node='Root'>" + c.Body + "</x:Node.IterateChilds>");
        // An empty Failure needs its own branch: find("") succeeds in any string, so the search
        // below would accept whatever error came.
        if (c.Failure.empty())
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
    }
}

// ---- the item ------------------------------------------------------------------------------

namespace {

// Runs Body; records whether the local held a value while it ran.
class TProbe : public Quorl::TBaseProcessItem {
public:
    TProbe(Utils::PPResultCache Local, std::vector<bool>& Seen, bool Raise) : FLocal(Local), FSeen(Seen), FRaise(Raise) {}

protected:
    void InternalExecute() override
    {
        // Recorded before the raise, so that a failing run leaves its entry too.
        FSeen.push_back((*FLocal)->RecValueStatus == Utils::sOk);
        if (FRaise) Rtl::Raise<Rtl::Exception>(u"handler failed");
    }

private:
    // Followed at each execution, not at construction, so the probe sees the cache the pointer
    // names at that moment.
    Utils::PPResultCache FLocal;
    std::vector<bool>& FSeen;
    bool FRaise;
};

// Stands in for a script local. Pointer refers to the object's own Cache, so a copy would point
// into the original; keep it in place, and alive longer than the items holding Ref().
struct TLocal {
    Utils::TResultCache Cache;
    Utils::PResultCache Pointer = &Cache;
    Utils::PPResultCache Ref() { return &Pointer; }
    ~TLocal() { Utils::ClearResultCache(Cache); }
};

}  // namespace

TEST(NodeIterateChildsItem, HandlerLocalsAreEmptyAfterTheWalkAndAfterARaise)
{
    Platform::Msxml::RegisterMsxmlClasses();
    IPtr<Com::TypeLibs::IXMLDOMDocument3> doc = Com::TypeLibs::CoDOMDocument60::Create();
    ASSERT_TRUE(doc->loadXML(u"<r><item id='1'/>t<item/></r>"));
    IPtr<Utils::IValueProvider> root(new CodeEval::TInterfaceConstValueProvider(IPtr<Rtl::IInterface>(doc->Get_documentElement()).get()));
    for (bool raise : {false, true}) {
        SCOPED_TRACE(raise);
        // Declared before the item, and so destroyed after it, since the item and its probes keep
        // pointers to the locals and a reference to seen.
        TLocal element, id, text;
        std::vector<bool> seen;
        IPtr<TNodeIterateChildsProcessItem> item(new TNodeIterateChildsProcessItem(nullptr, root));
        item->GetOnElementProcessItems(u"item", u"", false, element.Ref())
            ->AddItem(IPtr<Utils::IProcessItem>(new TProbe(id.Ref(), seen, false)));
        // The call names no element: it belongs to the handler opened just above.
        item->AddElementAttribute(u"id", u"", false, id.Ref());
        item->GetHandlerProcessItems(TNodeHandler::nhText, text.Ref())
            ->AddItem(IPtr<Utils::IProcessItem>(new TProbe(text.Ref(), seen, raise)));
        IPtr<Utils::IProcessItem> run = item->ProcessItemInt(nullptr);
        if (raise)
            EXPECT_NE(TestSupport::Raised([&] { run->Execute(); }), nullptr);
        else
            run->Execute();
        // The second item has no id: its local holds an empty interface, which is a value.
        EXPECT_EQ(seen, raise ? (std::vector<bool>{true, true}) : (std::vector<bool>{true, true, true}));
        // Checked on both paths: the locals must be emptied when a handler raises as well as when
        // the walk ends normally.
        for (TLocal* local : {&element, &id, &text}) EXPECT_EQ(local->Cache.RecValueStatus, Utils::sNoValue);
        EXPECT_EQ(TestSupport::RaisedMessage<Quorl::EQuorl>([&] { item->GetHandlerProcessItems(TNodeHandler::nhText, text.Ref()); }),
                  u"Invalid operation");
    }
}

TEST(NodeIterateChildsItem, ElementIndexIsBalancedAfterLoading)
{
    for (int n : {1, 2, 13, 14, 100, 1000}) {
        SCOPED_TRACE(n);
        TLocal local;
        IPtr<TNodeIterateChildsProcessItem> item(new TNodeIterateChildsProcessItem(nullptr, nullptr));
        for (int i = 0; i < n; ++i)
            item->GetOnElementProcessItems(u"e" + Rtl::FromUtf8(std::to_string(i)), u"", false, local.Ref());
        // Ends the loading; the depth is read only after this. The handlers are never run, so one
        // local can serve them all.
        item->ProcessItemInt(nullptr);
        // The least depth a binary tree of n nodes can have: the smallest bound with 2^bound at
        // least n + 1. For 13 and 14 that is 4, for 100 it is 7, for 1000 it is 10. The two checks
        // below together demand exactly this depth.
        int bound = 0;
        while ((1 << bound) < n + 1) ++bound;
        EXPECT_LE(item->ElementIndexDepth(), bound);
        EXPECT_GE(item->ElementIndexDepth(), bound);
    }
}
