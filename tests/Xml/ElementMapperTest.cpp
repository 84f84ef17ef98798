// Namespace prefixes: default namespaces, declarations anywhere in the tag,
// the predeclared xml prefix, unbound prefixes, long and colliding prefixes,
// and bindings restored when an element ends.
#include "XmlTestSupport.h"

#include "Xml/Exceptions.h"

using namespace Xml;
using namespace XmlTest;

namespace {

// Logs every element as "{namespace}name" plus its attributes the same way.
struct TNameLogger : TTestHandler {
    std::vector<std::string> Names;
    void Describe(TElementContext& c)
    {
        TElementMapper& m = ElementMapper();
        std::string s = "{" + U8(m.NamespaceName(c.NamespaceIndex())) + "}" + U8(m.ElementName(c.ElementIndex()));
        for (PXmlAttribute a = c.AttributeHead(); a; a = a->RecNext)
            s += " {" + U8(m.NamespaceName(a->RecNamespaceIndex)) + "}" + U8(m.ElementName(a->RecNameIndex));
        Names.push_back(s);
    }
};

// Accepts any nesting of elements whose names the test lists, in any namespace the test lists.
std::function<void(TTestHandler&, PXMLState, PXMLState)> AnyOf(TNameLogger& h,
                                                              std::vector<std::pair<UnicodeString, UnicodeString>> names)
{
    return [&h, names](TTestHandler&, PXMLState s, PXMLState end) {
        TSubStateRecord any;
        h.CreateSubStates(any);
        auto log = TElementEvent::Of<&TNameLogger::Describe>(&h);
        auto attrs = [&h] {
            TXmlAttributeList list;
            h.InitAttributeList(list);
            h.AddAttribute(list, u"p");
            h.AddAttribute(list, u"xmlnsbar");
            h.FinalizeAttributeList(list);
            return list;
        };
        for (const auto& [ns, name] : names) {
            PXMLState in = nullptr;
            TXmlAttributeList list = attrs();
            h.ElementTransition(ns, name, list, s, end, in, in, log, {}, {opSingleIntermediate});
            h.SubStateTransition(in, in, any, {sopOptional});
            list = attrs();
            h.ElementTransition(ns, name, list, any.RecEntry, any.RecExit, in, in, log, {}, {opSingleIntermediate});
            h.SubStateTransition(in, in, any, {sopOptional});
        }
    };
}

TEST(ElementMapper, PrefixesResolveAsDeclaredInForce)
{
    TNameLogger h;
    h.Grammar = AnyOf(h, {{u"urn:a", u"R"}, {u"urn:b", u"R"}, {u"", u"R"}, {u"urn:a", u"E"}, {u"urn:b", u"E"},
                          {u"", u"E"}, {u"urn:long", u"E"}, {u"urn:a", u":E"}, {u"urn:a", u"E:"}});
    h.Init();
    h.Parse("<R xmlns='urn:a' p='1'>"                 // default applies to the element, not its attribute
            "<E xmlns=''/>"                            // back to no namespace
            "<x:E x:q='2' xmlns:x='urn:b'/>"           // declared after use in the same tag
            "<E xml:lang='en'/>"                       // xml is bound in advance
            "<longprefix:E xmlns:longprefix='urn:long'/>"
            "<x:E xmlns:x='urn:b'><x:E xmlns:x='urn:a'/><x:E/></x:E>"  // inner rebinding ends with its element
            "<E xmlns:xmlnsfoo='1' xmlnsbar='2'/>"     // neither a declaration
            "<:E/><E:/>"                               // no usable colon: taken whole
            "</R>");
    const std::vector<std::string> expected = {
        "{urn:a}R {}p",
        "{}E",
        "{urn:b}E {urn:b}q",
        "{urn:a}E {http://www.w3.org/XML/1998/namespace}lang",
        "{urn:long}E",
        "{urn:b}E",
        "{urn:a}E",
        "{urn:b}E",
        "{urn:a}E {}xmlnsbar",
        "{urn:a}:E",
        "{urn:a}E:",
    };
    EXPECT_EQ(h.Names, expected);
    EXPECT_EQ(h.ElementMapper().NamespaceIndex(u""), 0);
    EXPECT_EQ(h.ElementMapper().NamespaceIndex(u"http://www.w3.org/XML/1998/namespace"), 1);
    EXPECT_EQ(h.ElementMapper().NamespaceIndex(u"http://www.w3.org/2000/xmlns/"), 2);
    EXPECT_EQ(h.ElementMapper().ElementIndex(u"lang"), 1);
}

TEST(ElementMapper, UnboundPrefixIsInvalid)
{
    TNameLogger h;
    h.Grammar = AnyOf(h, {{u"", u"R"}});
    h.Init();
    for (const char* doc : {"<R><y:R/></R>", "<R y:a='1'/>", "<R><R xmlns:y='urn:y'/><y:R/></R>"}) {
        SCOPED_TRACE(doc);
        auto e = Raised([&] { h.Parse(doc); });
        ASSERT_TRUE(e && e->Is<EStartElementEvent>());
        ASSERT_TRUE(Inner(e) && Inner(e)->Is<EXmlStateHandler>());
        EXPECT_EQ(MessageOf(Inner(e)), "Invalid prefix");
    }
}

TEST(ElementMapper, PushPopAndCollidingBuckets)
{
    TXmlAttributeRecordAllocater attrs;
    TElementMapper m(attrs);
    // More prefixes than buckets: those sharing a bucket each keep their own binding.
    std::vector<UnicodeString> prefixes;
    for (int i = 0; prefixes.size() < 2000; ++i) prefixes.push_back(u"p" + Rtl::IntToStr(i));
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const UnicodeString uri = u"urn:" + Rtl::IntToStr(static_cast<int64_t>(i));
        m.PushMapping(prefixes[i].data(), static_cast<int32_t>(prefixes[i].size()), uri.data(),
                      static_cast<int32_t>(uri.size()));
    }
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const UnicodeString q = prefixes[i] + u":n";
        int32_t ns, name;
        m.GetQNameIndexes(q.data(), static_cast<int32_t>(q.size()), ns, name);
        EXPECT_EQ(m.NamespaceName(ns), u"urn:" + Rtl::IntToStr(static_cast<int64_t>(i)));
    }
    m.PopMapping(prefixes[0].data(), static_cast<int32_t>(prefixes[0].size()));
    auto e = Raised([&] { m.PopMapping(prefixes[0].data(), static_cast<int32_t>(prefixes[0].size())); });
    EXPECT_EQ(MessageOf(e.get()), "Invalid prefix");
    EXPECT_EQ(m.GetElementDescription(m.NamespaceIndex(u"urn:z"), m.ElementIndex(u"A")), u"\"A\" of namespace \"urn:z\"");
    EXPECT_EQ(m.GetElementDescription(0, m.ElementIndex(u"A")), u"\"A\"");
}

TEST(ElementMapper, SeededIndexesComeFirst)
{
    std::unique_ptr<Utils::TUnicodeStringIndexer> names, namespaces;
    CreateXmlNamespaceIndexers(names, namespaces);
    ASSERT_TRUE(names && namespaces);
    EXPECT_EQ(namespaces->ToString(0), u"");
    EXPECT_EQ(namespaces->ToString(1), u"http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(namespaces->ToString(2), u"http://www.w3.org/2000/xmlns/");
    EXPECT_EQ(namespaces->ItemCount(), 3);
    EXPECT_EQ(names->ToString(0), u"space");
    EXPECT_EQ(names->ToString(1), u"lang");
    EXPECT_EQ(names->ToString(2), u"base");
    EXPECT_EQ(names->ItemCount(), 3);

    // The mapper numbers from there; an index never handed out has no name.
    TXmlAttributeRecordAllocater attrs;
    TElementMapper m(attrs);
    EXPECT_EQ(m.ElementIndex(u"lang"), 1);
    EXPECT_EQ(m.ElementIndex(u"Task"), 3);
    EXPECT_EQ(m.NamespaceIndex(u"urn:x"), 3);
    EXPECT_EQ(m.ElementName(4), u"");
    EXPECT_EQ(m.NamespaceName(-1), u"");
}

}  // namespace
