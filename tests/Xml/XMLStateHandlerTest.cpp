// The state machine over a small script grammar: transitions by namespace and
// element, nested sub-states, text, positions, located and wrapped errors,
// hashed start lookups, repetition and the clean start of each parse.
#include "XmlTestSupport.h"

#include "Xml/Exceptions.h"

using namespace Xml;
using namespace XmlTest;

namespace {

// Program > (Report | WhileLoop(> commands...) | Probe)*, all in the core
// namespace; Report takes text.
struct TScript {
    // One pair of states describes a single command. Program and WhileLoop both route their
    // content through it, which is how loops nest without a state for each depth.
    TSubStateRecord Processing;
    PXmlAttribute ProgramName = nullptr, ReportText = nullptr, WhileCondition = nullptr;
    PXmlAttribute ProbeV = nullptr, ProbeW = nullptr;

    // ElementTransition stores the content states of the new element in entry and exit, which are
    // reused from one element to the next. Whatever hangs on those states must therefore be added
    // before the next ElementTransition call.
    void Declare(TTestHandler& h, PXMLState start, PXMLState end)
    {
        // The pair must exist first, since both the content of Program and the commands themselves
        // refer to its entry and exit.
        h.CreateSubStates(Processing);
        TXmlAttributeList attrs;
        PXMLState entry, exit;

        h.InitAttributeList(attrs);
        ProgramName = h.AddAttribute(attrs, u"Name");
        h.FinalizeAttributeList(attrs);
        PXMLState body = nullptr;
        h.ElementTransition(kCore, u"Program", attrs, start, end, body, body, h.StartEvent(), h.EndEvent(),
                            {opSingleIntermediate});
        // The sub-state leads from body back to body, so any number of commands may follow one
        // another. With sopOptional there may also be none.
        h.SubStateTransition(body, body, Processing, {sopOptional});

        h.InitAttributeList(attrs);
        ReportText = h.AddAttribute(attrs, u"Text");
        h.FinalizeAttributeList(attrs);
        // A command leads from the entry of the pair to its exit and so is consumed once per pass;
        // repeating is left to the element that holds it.
        h.ElementTransition(kCore, u"Report", attrs, Processing.RecEntry, Processing.RecExit, entry, exit,
                            h.StartEvent(), h.EndEvent(), {opSingleIntermediate});
        // Only the content of Report gets a text event.
        h.AddCharacterEvent(entry, h.TextEvent(), false);

        h.InitAttributeList(attrs);
        WhileCondition = h.AddAttribute(attrs, u"Condition");
        h.FinalizeAttributeList(attrs);
        // Without opSingleIntermediate the loop has separate entry and exit states, which the next
        // two calls connect.
        h.ElementTransition(kCore, u"WhileLoop", attrs, Processing.RecEntry, Processing.RecExit, entry, exit,
                            h.StartEvent(), h.EndEvent(), {});
        h.SubStateTransition(entry, exit, Processing, {sopOptional});
        // The free ride consumes no input. It leads from the exit back to the entry, so a loop can
        // hold more than one command.
        h.FreeRideTransition(exit, entry);

        h.InitAttributeList(attrs);
        ProbeV = h.AddAttribute(attrs, u"V");
        ProbeW = h.AddAttribute(attrs, u"W");
        h.FinalizeAttributeList(attrs);
        // The start of Probe runs OnStart, which is where tests hook in. Its end event is empty,
        // so the end of a Probe leaves no trace.
        h.ElementTransition(kCore, u"Probe", attrs, Processing.RecEntry, Processing.RecExit, entry, exit,
                            h.ProbeEvent(), TElementEvent(), {opSingleIntermediate});
    }
};

struct ScriptTest : ::testing::Test {
    TTestHandler H;
    TScript S;
    void SetUp() override
    {
        // The handles in S are filled while Init runs this lambda, so tests may use them only
        // after SetUp.
        H.Grammar = [this](TTestHandler& h, PXMLState s, PXMLState e) { S.Declare(h, s, e); };
        H.Init();
    }
};

// The expected positions count every blank and line break of this text, so a change to its layout
// changes them too.
const char* const kFixture =
    "<?xml version=\"1.0\"?>\n"
    "<Program xmlns=\"urn:schemas-qel-quorling\" Name=\"demo\">\n"
    "  <Report Text=\"hi\">Hello <![CDATA[<world>]]>&amp;</Report>\n"
    "  <WhileLoop Condition=\"x\">\n"
    "    <WhileLoop><Report Text=\"inner\"/></WhileLoop>\n"
    "  </WhileLoop>\n"
    "</Program>\n";

TEST_F(ScriptTest, AcceptsTheFixtureWithEventsPositionsAndText)
{
    H.Parse(kFixture);
    const std::vector<std::string> expected = {
        "+Program@2:1",   "+Report@3:3",    "-Report@3:51",   "+WhileLoop@4:3", "+WhileLoop@5:5",
        "+Report@5:16",   "-Report@5:16",   "-WhileLoop@5:38", "-WhileLoop@6:3", "-Program@7:1",
    };
    EXPECT_EQ(H.Log, expected);
    // CDATA content and the resolved &amp; join the plain text in order, without their markup.
    EXPECT_EQ(H.Text, "Hello <world>&");
    // The same handler parses again, from a clean start.
    H.Log.clear();
    H.Parse(kFixture, 4096);
    // Only the log was emptied, so the second parse is judged by its event count and not by the
    // text.
    EXPECT_EQ(H.Log.size(), expected.size());
}

TEST_F(ScriptTest, RejectsWhatTheGrammarDoesNotAllowWithLocatedWrappedErrors)
{
    // Outer is the message of the wrapper, which adds the place; InnerText is the message of the
    // cause it holds. The start tag of Program is 42 characters long, so a first child on the same
    // line is at column 43. With an unbound prefix no namespace is known, and the outer message
    // shows the name as written.
    struct Case {
        const char* Xml;
        const char* Outer;
        const char* InnerText;
    } cases[] = {
        {"<Program xmlns='urn:schemas-qel-quorling'>\n  <Task/>\n</Program>",
         "Error handling start of \"Task\" of namespace \"urn:schemas-qel-quorling\" on line 2 and column 3",
         "Unexpected start of element \"Task\" of namespace \"urn:schemas-qel-quorling\""},
        // Right name, wrong namespace.
        {"<Program xmlns='urn:other'/>",
         "Error handling start of \"Program\" of namespace \"urn:other\" on line 1 and column 1",
         "Unexpected start of element \"Program\" of namespace \"urn:other\""},
        {"<Program/>", "Error handling start of \"Program\" on line 1 and column 1",
         "Unexpected start of element \"Program\""},
        // Report takes no child elements.
        {"<Program xmlns='urn:schemas-qel-quorling'><Report><Report/></Report></Program>",
         "Error handling start of \"Report\" of namespace \"urn:schemas-qel-quorling\" on line 1 and column 51",
         "Unexpected start of element \"Report\" of namespace \"urn:schemas-qel-quorling\""},
        {"<Program xmlns='urn:schemas-qel-quorling'><WhileLoop Foo='1'/></Program>",
         "Error handling start of \"WhileLoop\" of namespace \"urn:schemas-qel-quorling\" on line 1 and column 43",
         "Attribuut \"Foo\" on element \"WhileLoop\" of namespace \"urn:schemas-qel-quorling\" was not expected"},
        {"<y:Program xmlns:x='urn:schemas-qel-quorling'/>", "Error handling start of y:Program on line 1 and column 1",
         "Invalid prefix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Xml);
        H.Log.clear();
        // One handler serves every case, so each failure must also leave it fit for the next
        // parse.
        auto e = Raised([&] { H.Parse(c.Xml); });
        ASSERT_TRUE(e && e->Is<EStartElementEvent>()) << MessageOf(e.get());
        EXPECT_EQ(MessageOf(e.get()), c.Outer);
        ASSERT_NE(Inner(e), nullptr);
        EXPECT_TRUE(Inner(e)->Is<EXmlStateHandler>());
        EXPECT_EQ(MessageOf(Inner(e)), c.InnerText);
    }
}

TEST_F(ScriptTest, PrefixedUndeclaredAttributesPassAndDeclaredOnesReadAbsentElsewhere)
{
    std::vector<std::string> seen;
    // This runs once for each Probe, so two answers are expected. The handle of V can be used on a
    // Probe that only has W; without reNotFound the absence is just answered.
    H.OnStart = [&](TElementContext& c) {
        UnicodeString v = u"unchanged";
        auto r = c.AttributeValue(S.ProbeV, v, {reConvert});
        seen.push_back(r == TAttributeReturnValue::arOk ? U8(v) : "absent");
    };
    // The names x:Foo, xml:lang and xml:space are not declared for Probe. Their prefix lets them
    // pass, where an undeclared name without one would be refused.
    H.Parse("<Program xmlns='urn:schemas-qel-quorling' xmlns:x='urn:x'>"
            "<Probe V='one' x:Foo='1' xml:lang='en' xml:space='preserve'/><Probe W='2'/></Program>");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "absent"}));
}

TEST_F(ScriptTest, EndTagsAndEndOfDocumentAreChecked)
{
    // Not well formed: the reader reports it, located, before the grammar does.
    auto e = Raised([&] { H.Parse("<Program xmlns='urn:schemas-qel-quorling'>\n<Report></Program>"); });
    ASSERT_TRUE(e && e->Is<ESAXFatalError>());
    // As for other mismatched tags the column is that of the name: eight characters of the start
    // tag and "</" come before it.
    EXPECT_EQ(MessageOf(e.get()), "mismatched tag on line 2 and column 11");
}

TEST_F(ScriptTest, WrappingKeepsTheInnerExceptionAndCallsExceptionEvents)
{
    // The exception event of h2 writes here through a plain pointer, so the vector has to outlive
    // that handler.
    std::vector<std::string> failures;
    H.OnStart = [&](TElementContext&) { Rtl::Raise<Rtl::EConvertError>(u"bad value"); };
    auto e = Raised([&] {
        // The failing element lies inside two open ones, yet the error is wrapped once: the cause
        // is the direct inner exception of the outer one.
        H.Parse("<Program xmlns='urn:schemas-qel-quorling'>\n <WhileLoop>\n  <Probe/></WhileLoop></Program>");
    });
    ASSERT_TRUE(e && e->Is<EStartElementEvent>());
    EXPECT_EQ(MessageOf(e.get()),
              "Error handling start of \"Probe\" of namespace \"urn:schemas-qel-quorling\" on line 3 and column 3");
    ASSERT_TRUE(Inner(e) && Inner(e)->Is<Rtl::EConvertError>());
    EXPECT_EQ(MessageOf(Inner(e)), "bad value");

    // A failing character handler names the innermost open element.
    H.OnStart = nullptr;
    TTestHandler h2;
    h2.Grammar = [&failures](TTestHandler& h, PXMLState s, PXMLState end) {
        TXmlAttributeList attrs;
        PXMLState in = nullptr;
        h.ElementTransition(u"", u"Root", attrs, s, end, in, in, {}, {}, {opSingleIntermediate});
        // This form takes a function without captures and a separate context pointer, which this
        // handler does not need.
        h.AddCharacterEvent(in, TCharacterEvent::Of(
                                    [](void*, const Rtl::Char*, int32_t) { Rtl::Raise<Rtl::EConvertError>(u"no text"); },
                                    nullptr),
                            false);
        // The event hangs on the state itself, so it can be set only after ElementTransition has
        // created that state.
        in->RecExceptionEvent = TExceptionEvent::Of(
            [](void* log, Rtl::TObject* o) {
                static_cast<std::vector<std::string>*>(log)->push_back(MessageOf(o));
            },
            &failures);
    };
    h2.Init();
    e = Raised([&] { h2.Parse("<Root>\n  x</Root>"); });
    ASSERT_TRUE(e && e->Is<ECharactersEvent>());
    EXPECT_EQ(MessageOf(e.get()), "Error handling end of \"Root\" on line 1 and column 7");
    EXPECT_EQ(MessageOf(Inner(e)), "no text");
    // The event is called once, and it receives the wrapped exception with its location, not the
    // cause inside.
    EXPECT_EQ(failures, std::vector<std::string>{MessageOf(e.get())});
}

TEST_F(ScriptTest, EveryParseStartsClean)
{
    // Fails deep inside nested sub-states with a prefix bound on an open element.
    H.OnStart = [&](TElementContext&) { Rtl::Raise<Rtl::EConvertError>(u"stop"); };
    EXPECT_TRUE(Raised([&] {
        H.Parse("<p:Program xmlns:p='urn:schemas-qel-quorling'><p:WhileLoop><p:WhileLoop><p:Probe/>"
                "</p:WhileLoop></p:WhileLoop></p:Program>");
    }));
    H.OnStart = nullptr;
    // The prefix is not declared in this document. If the binding from the aborted parse were
    // still in force, the name would resolve and the parse would be accepted.
    auto e = Raised([&] { H.Parse("<p:Program/>"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(MessageOf(Inner(e)), "Invalid prefix");
    H.Log.clear();
    H.Parse("<Program xmlns='urn:schemas-qel-quorling'><Report/></Program>");
    // Start and end of two elements make four entries; leftover open elements or sub-states would
    // change that or fail the parse.
    EXPECT_EQ(H.Log.size(), 4u);
}

TEST_F(ScriptTest, DeepNestingNeedsNoDeepStackAndIsBounded)
{
    const auto nested = [](int Loops) {
        std::string open, close;
        for (int i = 0; i < Loops; ++i) {
            open += "<WhileLoop>";
            close += "</WhileLoop>";
        }
        return "<Program xmlns='urn:schemas-qel-quorling'>" + open + close + "</Program>";
    };
    constexpr int most = TXMLStateHandler::MaxElementDepth;
    // Program takes one level itself, so most - 1 loops reach the limit exactly and must still
    // pass, with two events for each element.
    H.Parse(nested(most - 1), 1 << 16);
    EXPECT_EQ(H.Log.size(), 2u * most);
    // One element deeper is refused where it starts; the parse ends there.
    auto e = Raised([&] { H.Parse(nested(100000), 1 << 16); });
    ASSERT_TRUE(e);
    // The start tag of Program has 42 characters and each loop tag 11. At a limit of 10000, the
    // first refused tag comes after 9999 loops, at column 42 + 109989 + 1 = 110032.
    EXPECT_EQ(MessageOf(e.get()), "Error handling start of WhileLoop on line 1 and column " +
                                      std::to_string(42 + 11 * (most - 1) + 1));
    EXPECT_EQ(MessageOf(Inner(e)), "Elements are nested deeper than 10000 levels");
}

TEST(XMLStateHandler, InitOnceAndOnlyInitializedHandlersParse)
{
    TTestHandler h;
    // The check comes before any reading, so the exception arrives as it is, without a wrapper.
    auto e = Raised([&] { h.Parse("<a/>"); });
    ASSERT_TRUE(e && e->Is<EXmlStateHandler>());
    EXPECT_EQ(MessageOf(e.get()), "TTestHandler is not initialized");
    h.Init();
    // The second call must raise even though the first one succeeded.
    e = Raised([&] { h.Init(); });
    ASSERT_TRUE(e && e->Is<EXmlStateHandler>());
    EXPECT_EQ(MessageOf(e.get()), "TTestHandler is already initialized");
}

TEST(XMLStateHandler, DocumentMustEndExactlyInTheEndState)
{
    TTestHandler h;
    h.Grammar = [](TTestHandler& h, PXMLState s, PXMLState end) {
        TXmlAttributeList attrs;
        // Root leads to mid, and a free ride leads on to end. Free rides are not followed to reach
        // the end state when the document is over, so this grammar accepts the element but not the
        // document.
        PXMLState mid = h.CreateState(), in = nullptr;
        h.ElementTransition(u"", u"Root", attrs, s, mid, in, in, {}, {}, {opSingleIntermediate});
        h.FreeRideTransition(mid, end);
    };
    h.Init();
    auto e = Raised([&] { h.Parse("<Root>\n</Root>\n"); });
    ASSERT_TRUE(e && e->Is<EEndDocumentEvent>());
    // The position is the end of the input, after the last line break.
    EXPECT_EQ(MessageOf(e.get()), "Error handling endDocument on line 3 and column 1");
}

TEST(XMLStateHandler, NinthStartTransitionInARowIsHashed)
{
    TTestHandler h;
    // Init stores the content state of Root here through the reference capture, so that its
    // transitions can be inspected afterwards.
    PXMLState root = nullptr;
    h.Grammar = [&](TTestHandler& h, PXMLState s, PXMLState end) {
        TXmlAttributeList attrs;
        PXMLState in = nullptr, x, y;
        h.ElementTransition(u"", u"Root", attrs, s, end, root, in, h.StartEvent(), {}, {});
        // Each child leads from root to in; this way back, which needs no input, allows the next
        // child.
        h.FreeRideTransition(in, root);
        for (int i = 1; i <= 12; ++i) {
            const UnicodeString name = u"E" + Rtl::IntToStr(i);
            // E3 is declared twice; the later declaration (logging) wins.
            h.ElementTransition(u"", name, attrs, root, in, x, y, i == 3 ? TElementEvent() : h.StartEvent(), {},
                                {opSingleIntermediate});
            if (i == 12)
                h.ElementTransition(u"", u"E3", attrs, root, in, x, y, h.StartEvent(), {}, {opSingleIntermediate});
        }
    };
    h.Init();
    // The thirteen start transitions follow one another without a break, so a single lookup entry
    // stands in their place at the head of the list.
    ASSERT_EQ(root->RecTransitionHead->RecTransitionKind, TTransitionKind::tkStartLookup);
    // Twelve names and the second declaration of E3 make 13: the table keeps both entries of the
    // repeated name.
    EXPECT_EQ(root->RecTransitionHead->RecTransitionHashList->ItemCount(), 13u);
    std::string doc = "<Root>";
    // The children come in the opposite order of their declaration, so a match cannot depend on
    // order.
    for (int i = 12; i >= 1; --i) doc += "<E" + std::to_string(i) + "/>";
    h.Parse(doc + "</Root>");
    // Root and twelve children each log their start. With the first declaration of E3 in force its
    // silent event would leave only 12.
    EXPECT_EQ(h.Log.size(), 13u);
    // Six characters of Root, three tags of six and six tags of five come before E3: 6 + 18 + 30 =
    // 54, so it starts at column 55.
    EXPECT_NE(std::find(h.Log.begin(), h.Log.end(), "+E3@1:55"), h.Log.end());

    // Eight in a row stay a list; a free ride in between restarts the count.
    TTestHandler g;
    PXMLState a = nullptr;
    // The parameter h hides the outer handler of that name, so these states belong to g.
    g.Grammar = [&](TTestHandler& h, PXMLState s, PXMLState end) {
        TXmlAttributeList attrs;
        PXMLState x, y;
        a = s;
        for (int i = 1; i <= 16; ++i) {
            // The free ride comes before the ninth element and splits the sixteen into two runs of
            // eight, both too short to be hashed.
            if (i == 9) h.FreeRideTransition(s, h.CreateState());
            h.ElementTransition(u"", u"E" + Rtl::IntToStr(i), attrs, s, end, x, y, {}, {}, {opSingleIntermediate});
        }
    };
    g.Init();
    int lookups = 0, starts = 0;
    // The list of the start state is walked directly, since the kind of a transition does not show
    // in how a document is accepted.
    for (PTransition t = a->RecTransitionHead; t; t = t->RecNextStateTransition) {
        lookups += t->RecTransitionKind == TTransitionKind::tkStartLookup;
        starts += t->RecTransitionKind == TTransitionKind::tkStartElement;
    }
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(starts, 16);
}

TEST(XMLStateHandler, FreeRideCycleTerminates)
{
    TTestHandler h;
    h.Grammar = [](TTestHandler& h, PXMLState s, PXMLState end) {
        TXmlAttributeList attrs;
        // The states a and b reach each other without input, and only b leads on to in, where Root
        // may end.
        PXMLState a = nullptr, b = h.CreateState(), in;
        h.ElementTransition(u"", u"Root", attrs, s, end, a, in, {}, {}, {});
        h.FreeRideTransition(a, b);
        h.FreeRideTransition(b, a);
        h.FreeRideTransition(b, in);
    };
    h.Init();
    // The end tag is accepted by riding from a over b to in, past the cycle.
    h.Parse("<Root></Root>");
    // No transition takes X, so the search has to run through the whole cycle and still stop with
    // the ordinary error.
    auto e = Raised([&] { h.Parse("<Root><X/></Root>"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(MessageOf(Inner(e)), "Unexpected start of element \"X\"");
}

// An end tag that comes before the content is complete names what the
// content still needs, the fewest elements that complete it: after a
// repeated element, in a sequence, among alternatives (sorted), and where
// the end comes inside a sub-state the content must leave first.
TEST(XMLStateHandler, AnElementThatEndsTooEarlyNamesWhatItStillNeeds)
{
    TTestHandler h;
    h.Grammar = [](TTestHandler& h, PXMLState s, PXMLState end) {
        TXmlAttributeList attrs;
        TSubStateRecord items;
        h.CreateSubStates(items);
        PXMLState body = nullptr, x = nullptr;
        // Content starts and ends in body, and each of the three elements below leads from body to
        // body. They may therefore come in any number and order, and Root may also be empty.
        h.ElementTransition(u"", u"Root", attrs, s, end, body, body, {}, {}, {opSingleIntermediate});
        // Group holds Part+, Last.
        PXMLState g0 = nullptr, g1 = nullptr, g2 = nullptr;
        h.ElementTransition(u"", u"Group", attrs, body, body, g0, g2, {}, {}, {});
        // With opCreateToState this call makes g1, which Last then starts from. The element
        // repeats but is not optional, so at least one Part is needed.
        h.ElementTransition(u"", u"Part", attrs, g0, g1, x, x, {}, {}, {opRepeating, opSingleIntermediate, opCreateToState});
        h.ElementTransition(u"", u"Last", attrs, g1, g2, x, x, {}, {}, {opSingleIntermediate});
        // Choice holds (B | A), C.
        PXMLState c0 = nullptr, c1 = nullptr, c2 = nullptr;
        h.ElementTransition(u"", u"Choice", attrs, body, body, c0, c2, {}, {}, {});
        // B creates c1 and A then leads to the same state, so B has to be declared first. It also
        // means that the sorted "A" or "B" in the message differs from the order of declaration.
        h.ElementTransition(u"", u"B", attrs, c0, c1, x, x, {}, {}, {opSingleIntermediate, opCreateToState});
        h.ElementTransition(u"", u"A", attrs, c0, c1, x, x, {}, {}, {opSingleIntermediate});
        h.ElementTransition(u"", u"C", attrs, c1, c2, x, x, {}, {}, {opSingleIntermediate});
        // Block holds Item*, Tail, its items in a sub-state.
        PXMLState k0 = nullptr, k1 = h.CreateState(), k2 = nullptr;
        h.ElementTransition(u"", u"Block", attrs, body, body, k0, k2, {}, {}, {});
        // Unlike the elements above, this transition gets a target made beforehand with
        // CreateState. The two options together allow any number of items, including none.
        h.SubStateTransition(k0, k1, items, {sopOptional, sopRepeating});
        h.ElementTransition(u"", u"Tail", attrs, k1, k2, x, x, {}, {}, {opSingleIntermediate});
        // Item can be declared after the sub-state is in use, because CreateSubStates already made
        // its entry and exit.
        h.ElementTransition(u"", u"Item", attrs, items.RecEntry, items.RecExit, x, x, {}, {}, {opSingleIntermediate});
    };
    h.Init();
    // Complete documents must pass first, so that the failures below come from what each case
    // leaves out.
    h.Parse("<Root><Group><Part/><Last/></Group><Choice><B/><C/></Choice><Block><Item/><Item/><Tail/></Block>"
            "<Block><Tail/></Block></Root>");
    // An empty Group needs both its elements, while after a Part only Last is named, since a
    // further Part is allowed but not needed. In the Block with one Item the end comes while the
    // sub-state is still active, and the way out leads to Tail.
    const struct {
        const char* Xml;
        const char* Element;
        const char* Cause;
    } cases[] = {
        {"<Root><Group/></Root>", "Group", "it ends before the elements it still needs: \"Part\", then \"Last\""},
        {"<Root><Group><Part/><Part/></Group></Root>", "Group", "it ends before the element it still needs: \"Last\""},
        {"<Root><Choice/></Root>", "Choice", "it ends before the elements it still needs: \"A\" or \"B\", then \"C\""},
        {"<Root><Choice><A/></Choice></Root>", "Choice", "it ends before the element it still needs: \"C\""},
        {"<Root><Block><Item/></Block></Root>", "Block", "it ends before the element it still needs: \"Tail\""},
        {"<Root><Block/></Root>", "Block", "it ends before the element it still needs: \"Tail\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Xml);
        auto e = Raised([&] { h.Parse(c.Xml); });
        ASSERT_TRUE(e && e->Is<EEndElementEvent>()) << MessageOf(e.get());
        ASSERT_TRUE(Inner(e) && Inner(e)->Is<EUnexpectedElement>());
        EXPECT_EQ(MessageOf(Inner(e)), "Unexpected end of element \"" + std::string(c.Element) + "\"");
        // What is still needed is not part of the exception message, which stays the same for
        // every element; it is fetched separately, right after the failure.
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

TEST(XMLStateHandler, RepetitionOptions)
{
    // Group: Task repeats with its companions in any order; Only repeats on its own.
    TTestHandler h;
    h.Grammar = [](TTestHandler& h, PXMLState s, PXMLState end) {
        TXmlAttributeList attrs;
        PXMLState body = nullptr, x, y, t = nullptr, after = nullptr;
        h.ElementTransition(u"", u"Root", attrs, s, end, body, y, {}, {}, {});
        // This call creates t. Being optional, it lets the content go on to Only without any Task;
        // being repeating, it lets the group start over after each member.
        h.ElementTransition(u"", u"Task", attrs, body, t, x, x, {}, {},
                            {opOptional, opRepeating, opSingleIntermediate, opCreateToState});
        // Category leads between the same two states and has no repeat option of its own. It still
        // repeats, because the repetition declared with Task leads back to the state both start
        // from.
        h.ElementTransition(u"", u"Category", attrs, body, t, x, x, {}, {}, {opSingleIntermediate});
        // With opRepeatSubstate only this element repeats, so after an Only there is no way back
        // to the group before it.
        h.ElementTransition(u"", u"Only", attrs, t, after, x, x, {}, {},
                            {opRepeating, opRepeatSubstate, opSingleIntermediate, opCreateToState});
        // The target y is the exit state of Root, so only a Last completes the content.
        h.ElementTransition(u"", u"Last", attrs, after, y, x, x, {}, {}, {opSingleIntermediate});
    };
    h.Init();
    // The second case goes through Task, Category and Task in the group, then twice through Only.
    // The last case fails because Last is missing.
    const std::pair<const char*, bool> cases[] = {
        {"<Root><Only/><Last/></Root>", true},
        {"<Root><Task/><Category/><Task/><Only/><Only/><Last/></Root>", true},
        {"<Root><Only/><Task/><Last/></Root>", false},  // the group is behind
        {"<Root><Task/><Last/></Root>", false},         // Only is required
        {"<Root><Only/></Root>", false},
    };
    for (const auto& [doc, ok] : cases) {
        SCOPED_TRACE(doc);
        // Only success or failure is compared here; the kind of error does not matter.
        EXPECT_EQ(Raised([&, &d = doc] { h.Parse(d); }) == nullptr, ok);
    }
}

}  // namespace
