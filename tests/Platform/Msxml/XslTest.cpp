// The XSL template and processor on libxslt: libxslt's messages in the
// raised exceptions, the refusals of stylesheets that reach outside, a
// bounded template recursion, bounded memory, steps and processor time, the
// string functions that take time in proportion to their arguments, and a
// template whose stylesheet node changes after it was compiled.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Msxml/Msxml.h"
#include "Platform/Msxml/XmlMemory.h"
#include "support/Raised.h"
#include "support/ThreadCpu.h"

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace fs = std::filesystem;

namespace {

const std::string XslOpen = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";

// Collects what is written; with Fail every Write answers E_FAIL.
class TSinkStream : public Rtl::TInterfacedObject, public Rtl::ISequentialStream {
    RTL_CLASS(TSinkStream, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Rtl::ISequentialStream)
public:
    TSinkStream(std::string& Bytes, bool Fail) : FBytes(Bytes), FFail(Fail) {}
    Rtl::HRESULT Read(void*, uint32_t, uint32_t*) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) noexcept override
    {
        if (FFail) return Rtl::E_FAIL;
        FBytes.append(static_cast<const char*>(pv), cb);
        if (pcbWritten) *pcbWritten = cb;
        return Rtl::S_OK;
    }

private:
    std::string& FBytes;
    bool FFail;
};

IPtr<IXMLDOMDocument3> Parsed(const std::string& Text)
{
    IPtr<IXMLDOMDocument3> doc = CoDOMDocument60::Create();
    EXPECT_TRUE(doc->loadXML(Rtl::FromUtf8(Text))) << Text;
    return doc;
}

struct XslTest : ::testing::Test {
    fs::path Dir;
    XslTest()
    {
        Platform::Msxml::RegisterMsxmlClasses();
        std::string pattern = (fs::temp_directory_path() / "xslXXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
    }
    ~XslTest() override { fs::remove_all(Dir); }

    // Transforms Input with the stylesheet made of Templates into a new document.
    IPtr<IXMLDOMDocument3> Transform(const std::string& Templates, const std::string& Input = "<r/>")
    {
        IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
        xslTemplate->Set_stylesheet(IPtr<IXMLDOMNode>(Parsed(XslOpen + Templates + "</xsl:stylesheet>")).get());
        IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
        IPtr<IXMLDOMDocument3> output = CoDOMDocument60::Create();
        processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(Parsed(Input))));
        processor->Set_output(OleVariant(IPtr<Rtl::IInterface>(output)));
        EXPECT_TRUE(processor->transform());
        return output;
    }

    // The text of Select over Input.
    std::string ValueOf(const std::string& Select, const std::string& Input = "<r/>")
    {
        IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
        xslTemplate->Set_stylesheet(IPtr<IXMLDOMNode>(Parsed(XslOpen + "<xsl:output method='text'/><xsl:template match='/'>"
                                                                      "<xsl:value-of select=\"" + Select + "\"/>"
                                                                      "</xsl:template></xsl:stylesheet>"))
                                        .get());
        IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
        std::string bytes;
        processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(Parsed(Input))));
        processor->Set_output(OleVariant(IPtr<Rtl::IInterface>(new TSinkStream(bytes, false))));
        EXPECT_TRUE(processor->transform());
        return bytes;
    }
};

}  // namespace

TEST_F(XslTest, FailuresCarryLibxsltsMessage)
{
    std::ofstream(Dir / "secret.xml") << "<secret>SECRET</secret>";
    const std::string secret = (Dir / "secret.xml").string();
    const std::string written = (Dir / "written.txt").string();
    struct TCase {
        std::string Templates, MessagePart;
    } cases[] = {
        {"<xsl:template match='/'><xsl:value-of select='(('/></xsl:template>", "compil"},
        {"<xsl:template match='/'><out><xsl:copy-of select=\"document('" + secret + "')\"/></out></xsl:template>", secret},
        {"<xsl:template match='/'><out><xsl:copy-of select=\"document('http://127.0.0.1:9/x.xml')\"/></out></xsl:template>",
         "127.0.0.1"},
        {"<xsl:template match='/'><xsl:document href='" + written + "'><x/></xsl:document><out/></xsl:template>", written},
        {"<xsl:import href='" + secret + "'/>", secret},
        {"<xsl:template match='/'><xsl:call-template name='down'/></xsl:template>"
         "<xsl:template name='down'><d><xsl:call-template name='down'/></d></xsl:template>",
         "recursion"},
        {"<xsl:template match='/'><xsl:value-of select='my:f()' xmlns:my='urn:my'/></xsl:template>", "function f not found"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Templates);
        const std::string message = U8(RaisedMessage<Com::EOleException>([&] { Transform(c.Templates); }));
        EXPECT_NE(message.find(c.MessagePart), std::string::npos) << message;
        EXPECT_EQ(message.find("SECRET"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(written));
}

// What an xsl:message says without ending the transformation reaches the
// caller, one text per message in order, once the transformation has
// succeeded; a message that ends it fails the transformation, its text in
// the failure's message, and hands on nothing.
TEST_F(XslTest, MessagesThatDoNotEndTheTransformationReachTheCaller)
{
    const auto run = [&](const std::string& Templates, std::vector<std::string>& Messages) {
        IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
        xslTemplate->Set_stylesheet(IPtr<IXMLDOMNode>(Parsed(XslOpen + Templates + "</xsl:stylesheet>")).get());
        IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
        IPtr<IXMLDOMDocument3> output = CoDOMDocument60::Create();
        processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(Parsed("<r><i/><i/></r>"))));
        processor->Set_output(OleVariant(IPtr<Rtl::IInterface>(output)));
        const auto collect = [&](const Rtl::UnicodeString& Text) { Messages.push_back(U8(Text)); };
        EXPECT_TRUE(Platform::Msxml::TransformWithMessages(*processor, collect));
        EXPECT_EQ(U8(output->Get_xml()), "<out/>");
        // Each transformation hands on its own.
        EXPECT_TRUE(Platform::Msxml::TransformWithMessages(*processor, collect));
    };
    std::vector<std::string> messages;
    run("<xsl:template match='/'><xsl:message>first</xsl:message><out/>"
        "<xsl:message terminate='no'><xsl:value-of select='count(//i)'/> items&#10;on two lines</xsl:message>"
        "<xsl:message>ends in a line break&#10;</xsl:message><xsl:message/></xsl:template>",
        messages);
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "2 items\non two lines", "ends in a line break", "first",
                                                  "2 items\non two lines", "ends in a line break"}));

    messages.clear();
    const std::string failure = U8(RaisedMessage<Com::EOleException>(
        [&] { run("<xsl:template match='/'><xsl:message>said</xsl:message><xsl:message terminate='yes'>the end</xsl:message>"
                  "<out/></xsl:template>",
                  messages); }));
    EXPECT_NE(failure.find("said"), std::string::npos) << failure;
    EXPECT_NE(failure.find("the end"), std::string::npos) << failure;
    EXPECT_EQ(messages, std::vector<std::string>());
}

TEST_F(XslTest, TheTemplateKeepsWhatItCompiled)
{
    IPtr<IXMLDOMDocument3> style = Parsed(XslOpen + "<xsl:template match='/'><one/></xsl:template></xsl:stylesheet>");
    IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
    xslTemplate->Set_stylesheet(IPtr<IXMLDOMNode>(style).get());
    // A changed or released stylesheet document does not change the compiled form.
    ASSERT_TRUE(style->loadXML(u"<nothing/>"));
    style = nullptr;
    IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
    IPtr<IXMLDOMDocument3> input = Parsed("<r/>");
    processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(input)));
    processor->Set_output(OleVariant(IPtr<Rtl::IInterface>(input)));
    EXPECT_TRUE(processor->transform());
    EXPECT_EQ(U8(input->Get_xml()), "<one/>");
    // Neither input nor output set, and values that are neither.
    IPtr<IXSLProcessor> bare = xslTemplate->createProcessor();
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { bare->transform(); })), "The processor has no input.");
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { bare->Set_output(OleVariant(int32_t{1})); })),
              "The output must be a document or a stream.");
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { bare->Set_input(OleVariant(u"text")); })),
              "The input must be a document or a node.");
    IPtr<IXSLTemplate> empty = CoXSLTemplate60::Create();
    EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { empty->createProcessor(); })), "The template has no stylesheet.");
}

TEST_F(XslTest, TextOutputGoesToAStreamAsXslOutputAsks)
{
    IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
    xslTemplate->Set_stylesheet(IPtr<IXMLDOMNode>(Parsed(XslOpen + "<xsl:output method='text'/><xsl:template match='/'>"
                                                                 "<xsl:value-of select='count(//i)'/> items</xsl:template>"
                                                                 "</xsl:stylesheet>"))
                                    .get());
    IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
    IPtr<IXMLDOMDocument3> input = Parsed("<r><i/><i/><x><i/></x></r>");
    // An element as input: its subtree is the document transformed.
    processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(input->selectSingleNode(u"/r/x"))));
    for (bool fail : {false, true}) {
        std::string bytes;
        processor->Set_output(OleVariant(IPtr<Rtl::IInterface>(new TSinkStream(bytes, fail))));
        if (fail) {
            EXPECT_NE(TestSupport::Raised([&] { processor->transform(); }), nullptr);
        } else {
            EXPECT_TRUE(processor->transform());
            EXPECT_EQ(bytes, "1 items");
        }
    }
}

// Stylesheets whose work doubles with every step: a string, a tree of
// variables and the output. Each stops at the memory bound (lowered here
// from its 1 GiB) or, doing nothing but calls, at the step bound, with a
// message naming it; the output keeps its content and the next
// transformation runs as usual.
TEST_F(XslTest, DoublingStylesheetsStopAtTheirBound)
{
    auto& bounds = Platform::Msxml::XmlBounds();
    const Platform::Msxml::TXmlBounds saved = bounds;
    bounds.TransformBytes = uint64_t{4} << 20;
    bounds.TransformSteps = 2'000'000;
    const std::string memory = "The transformation needs more than 4 MiB of memory.";
    const std::string steps = "The transformation takes more than 2000000 steps.";
    // A template named d, called from the root with $n = 40, doubling with
    // every level of $n; Twice is the recursion with $n - 1.
    const auto doubling = [](const std::string& Params, const std::string& Leaf, const std::string& Twice) {
        return "<xsl:template match='/'><out><xsl:call-template name='d'><xsl:with-param name='n' select='40'/>"
               "</xsl:call-template></out></xsl:template><xsl:template name='d'><xsl:param name='n'/>" + Params +
               "<xsl:choose><xsl:when test='$n = 0'>" + Leaf + "</xsl:when><xsl:otherwise>" + Twice +
               "</xsl:otherwise></xsl:choose></xsl:template>";
    };
    const auto call = [](const std::string& With) {
        return "<xsl:call-template name='d'><xsl:with-param name='n' select='$n - 1'/>" + With + "</xsl:call-template>";
    };
    const struct {
        const char* Name;
        std::string Templates, Message;
    } cases[] = {
        {"string", doubling("<xsl:param name='s' select=\"'x'\"/>", "<xsl:value-of select='$s'/>",
                            call("<xsl:with-param name='s' select='concat($s, $s)'/>")),
         memory},
        {"variable tree", doubling("<xsl:param name='v'><e/></xsl:param>", "<xsl:copy-of select='$v'/>",
                                   call("<xsl:with-param name='v'><xsl:copy-of select='$v'/><xsl:copy-of select='$v'/>"
                                        "</xsl:with-param>")),
         memory},
        {"output", doubling("", "<e/>", call("") + call("")), memory},
        {"calls", doubling("", "", call("") + call("")), steps},
    };
    IPtr<IXMLDOMDocument3> output = Parsed("<kept/>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
        xslTemplate->Set_stylesheet(IPtr<IXMLDOMNode>(Parsed(XslOpen + c.Templates + "</xsl:stylesheet>")).get());
        IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
        processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(Parsed("<r/>"))));
        processor->Set_output(OleVariant(IPtr<Rtl::IInterface>(output)));
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { processor->transform(); })), c.Message);
        EXPECT_EQ(U8(output->Get_xml()), "<kept/>");
    }
    EXPECT_EQ(U8(Transform("<xsl:template match='/'><done/></xsl:template>")->Get_xml()), "<done/>");
    bounds = saved;
}

// Numbering each of many equal elements walks all that come before, and
// each count pattern with a predicate walks the siblings again: work that
// grows as the cube of the elements. The predicates' XPath steps count
// against the step bound, and the walks against the processor time, so
// either bound (lowered here) stops it with its message; with the bounds as
// they are, numbering, keys and patterns with predicates work as before.
TEST_F(XslTest, NumberingAndPatternsStayInsideTheBounds)
{
    auto& bounds = Platform::Msxml::XmlBounds();
    const Platform::Msxml::TXmlBounds saved = bounds;
    const std::string numbering = "<xsl:output method='text'/><xsl:template match='i'>"
                                  "<xsl:number level='any' count='i[@v]'/>,</xsl:template>";
    std::string items = "<r>";
    for (int i = 0; i < 3000; ++i) items += "<i v='1'/>";
    items += "</r>";
    const struct {
        const char* Name;
        uint64_t Steps, Milliseconds;
        std::string Message;
    } cases[] = {
        {"steps", 100'000, saved.TransformMilliseconds, "The transformation takes more than 100000 steps."},
        {"time", saved.TransformSteps, 500, "The transformation takes more than 500 milliseconds of processor time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        bounds.TransformSteps = c.Steps;
        bounds.TransformMilliseconds = c.Milliseconds;
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { Transform(numbering, items); })), c.Message);
    }
    bounds = saved;

    std::string bytes;
    IPtr<IXSLTemplate> xslTemplate = CoXSLTemplate60::Create();
    xslTemplate->Set_stylesheet(
        IPtr<IXMLDOMNode>(Parsed(XslOpen + "<xsl:output method='text'/><xsl:key name='k' match='i[@v]' use='@v'/>"
                                           "<xsl:template match='/'><xsl:apply-templates select='//i'/>"
                                           "<xsl:value-of select=\"count(key('k', '2'))\"/></xsl:template>"
                                           "<xsl:template match='i[@v = 2]'><xsl:number level='any' count='i[@v]'/>"
                                           "<xsl:number format='(a)'/>;</xsl:template>"
                                           "<xsl:template match='i'/></xsl:stylesheet>"))
            .get());
    IPtr<IXSLProcessor> processor = xslTemplate->createProcessor();
    processor->Set_input(OleVariant(IPtr<Rtl::IInterface>(Parsed("<r><i v='1'/><i/><i v='2'/><s><i v='2'/></s><i v='2'/></r>"))));
    processor->Set_output(OleVariant(IPtr<Rtl::IInterface>(new TSinkStream(bytes, false))));
    EXPECT_TRUE(processor->transform());
    EXPECT_EQ(bytes, "2(c);3(a);4(d);3");
}

// contains, substring-before, substring-after and translate give what
// XPath says, on characters of any length and on node sets (the first
// node's text).
TEST_F(XslTest, StringFunctionsGiveXPathsResults)
{
    const std::string input = "<r><a>caf\xc3\xa9 \xe2\x82\xac" "5</a><a>second</a></r>";
    const struct {
        std::string Select, Text;
    } cases[] = {
        {"contains('abcabd', 'abd')", "true"},
        {"contains('abcab', 'abd')", "false"},
        {"contains('abc', '')", "true"},
        {"contains('', 'a')", "false"},
        {"contains(//a, '\xc3\xa9 \xe2\x82\xac')", "true"},
        {"contains(//a, 'second')", "false"},
        {"substring-before('1999/04/01', '/')", "1999"},
        {"substring-before('abc', 'x')", ""},
        {"substring-before('abc', '')", ""},
        {"substring-after('1999/04/01', '/')", "04/01"},
        {"substring-after('abc', 'x')", ""},
        {"substring-after('abc', '')", "abc"},
        {"substring-after(//a, '\xe2\x82\xac')", "5"},
        {"translate('bar', 'abc', 'ABC')", "BAr"},
        {"translate('--aaa--', 'abc-', 'ABC')", "AAA"},
        {"translate('abc', 'aa', 'xy')", "xbc"},
        {"translate('abc', 'a', 'xyz')", "xbc"},
        {"translate(//a, '\xc3\xa9\xe2\x82\xac" "5 ', 'e$')", "cafe$"},
        {"translate('\xf0\x9f\x98\x80x', '\xf0\x9f\x98\x80', '\xe2\x82\xac')", "\xe2\x82\xacx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Select);
        EXPECT_EQ(ValueOf(c.Select, input), c.Text);
    }
    EXPECT_NE(RaisedMessage<Com::EOleException>([&] { ValueOf("contains('a')"); }), u"");
    EXPECT_NE(RaisedMessage<Com::EOleException>([&] { ValueOf("translate('a', 'b')"); }), u"");
}

// A document made so that comparing a text with a pattern at every place
// costs the product of their lengths (a run of "a", and a pattern of "a"
// ending in "b"; a long list of characters to replace) is read in time
// proportional to its size: an ordinary stylesheet over it gives its result
// well inside a small time bound.
TEST_F(XslTest, HostileStringsCostNoMoreThanTheirLength)
{
    const std::string input = "<r><body>" + std::string(400000, 'a') + "</body><key>" + std::string(200000, 'a') +
                              "b</key><from>" + std::string(200000, 'b') + "x</from></r>";
    const double start = TestSupport::ThreadSeconds();
    EXPECT_EQ(ValueOf("contains(/r/body, /r/key)", input), "false");
    EXPECT_EQ(ValueOf("string-length(substring-after(/r/body, substring(/r/key, 2, 1000)))", input), "399000");
    EXPECT_EQ(ValueOf("string-length(translate(/r/body, /r/from, 'c'))", input), "400000");
    EXPECT_EQ(ValueOf("translate('axb', /r/from, 'cde')", input), "ac");
    // Comparing at every place would take minutes of processor time for
    // each; the four take seconds, even on a slow machine under the
    // sanitizers.
    EXPECT_LT(TestSupport::ThreadSeconds() - start, 60.0);
}

// Past the time bound (lowered here from a minute) a stylesheet calling
// contains or translate over a long text for every element stops with the
// message naming the bound, and the next transformation runs as usual.
TEST_F(XslTest, StringFunctionsStopAtTheTimeBound)
{
    auto& bounds = Platform::Msxml::XmlBounds();
    const Platform::Msxml::TXmlBounds saved = bounds;
    bounds.TransformMilliseconds = 300;
    std::string input = "<r><body>" + std::string(1 << 20, 'a') + "</body>";
    for (int i = 0; i < 20000; ++i) input += "<e/>";
    input += "</r>";
    for (const std::string select : {"count(//e[contains(/r/body, 'ab')])", "count(//e[translate(/r/body, 'b', 'c') = ''])"}) {
        SCOPED_TRACE(select);
        const double start = TestSupport::ThreadSeconds();
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { ValueOf(select, input); })),
                  "The transformation takes more than 300 milliseconds of processor time.");
        // The whole would take minutes.
        EXPECT_LT(TestSupport::ThreadSeconds() - start, 30.0);
    }
    bounds = saved;
    EXPECT_EQ(ValueOf("contains('abc', 'bc')"), "true");
}

namespace {

// Whether the overrun signal came.
std::atomic<bool> Overran{false};

extern "C" void NoteOverrun(int) { Overran = true; }

}  // namespace

// A union or a comparison of two large node sets is one step of libxml2
// that looks at no bound while it takes the product of their sizes: still
// inside it a whole bound past the bound (lowered here), the process gets
// the overrun signal, which the program turns into the end of the run. A
// transformation that stops at its bound as usual sends none.
TEST_F(XslTest, AStepThatOverrunsTheTimeBoundIsSignalled)
{
    auto& bounds = Platform::Msxml::XmlBounds();
    const Platform::Msxml::TXmlBounds saved = bounds;
    bounds.TransformMilliseconds = 100;
    struct sigaction note {}, old {};
    note.sa_handler = NoteOverrun;
    sigemptyset(&note.sa_mask);
    ASSERT_EQ(::sigaction(Platform::Msxml::TimeBoundOverrunSignal(), &note, &old), 0);
    std::string input = "<r><body>" + std::string(1 << 20, 'a') + "</body>";
    for (const char* name : {"a", "b"})
        for (int i = 0; i < 25000; ++i) input += std::string("<") + name + ">" + name + std::to_string(i) + "</" + name + ">";
    input += "</r>";
    const struct {
        std::string Select;
        bool Overruns;
    } cases[] = {
        {"count(//a[contains(/r/body, 'ab')])", false},
        {"count(//a | //b)", true},
        {"count(/r[//a = //b])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Select);
        Overran = false;
        EXPECT_EQ(U8(RaisedMessage<Com::EOleException>([&] { ValueOf(c.Select, input); })),
                  "The transformation takes more than 100 milliseconds of processor time.");
        // The step takes seconds; the signal comes at twice the bound and
        // again at each bound after. It is the process's: any of its
        // threads may take it, a moment later on a loaded machine, so it
        // is awaited, and the case without it comes first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (c.Overruns && !Overran.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Overran.load(), c.Overruns);
    }
    // Signals still queued are taken here, not by the handler put back.
    sigset_t overrun, mask;
    sigemptyset(&overrun);
    sigaddset(&overrun, Platform::Msxml::TimeBoundOverrunSignal());
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &overrun, &mask), 0);
    const timespec none{0, 0};
    while (::sigtimedwait(&overrun, nullptr, &none) > 0) {
    }
    ::sigaction(Platform::Msxml::TimeBoundOverrunSignal(), &old, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    bounds = saved;
}
