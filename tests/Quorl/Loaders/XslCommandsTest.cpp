// XSLProcessor.Create and XSLProcessor.Transform in program files: into a
// document (also the input document itself) and into a file stream, the
// order in which unusable values are named, and stylesheets that try to
// read or write files.
#include "XmlScriptFixture.h"

#include "IdentReg/HostTypes.h"
#include "Xml/XMLUtils.h"
#include "support/ReadFile.h"

using namespace XmlScriptFixture;

namespace {

// It reads only the id attributes of the item children of r, so in.xml gives
// <list><li>1</li><li>2</li></list>. Because the XML declaration is left out, text taken from a
// result can be compared with the bare list.
const std::string Stylesheet =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:output method='xml' omit-xml-declaration='yes'/>"
    "<xsl:template match='/r'><list><xsl:for-each select='item'><li><xsl:value-of select='@id'/></li></xsl:for-each>"
    "</list></xsl:template></xsl:stylesheet>";

// gtest builds a new fixture object for each test, so both files are written afresh before every
// test body. A test that needs another style sheet writes it under its own name and passes that
// name to Loaded.
struct XslCommandsTest : TXmlScriptTest {
    XslCommandsTest()
    {
        WriteFile("in.xml", "<r><item id='1'/><item id='2'/></r>");
        WriteFile("style.xsl", Stylesheet);
    }
    // Doc holds in.xml, Other the stylesheet (style.xsl unless given).
    std::string Loaded(const std::string& StyleFile = "style.xsl")
    {
        // The paths stand as string literals of the expression language, in single quotes inside a
        // double-quoted attribute, so a path holding either quote would break the program text.
        // Other needs its Document.Create before the load, while Doc is used without one.
        return "<x:Document.LoadFromFile Document='Doc' Filename=\"'" + PathOf("in.xml") + "'\"/>"
               "<x:Document.Create Identifier='Other'/>"
               "<x:Document.LoadFromFile Document='Other' Filename=\"'" + PathOf(StyleFile) + "'\"/>";
    }
};

// The line depends on B, the Result of the Transform before it. "done" in the log therefore shows
// that Transform answered True, and not merely that no exception came up.
const std::string ReportDone = "<r:Reporter.Information Condition='B' Text=\"'done'\"/>";

}  // namespace

TEST_F(XslCommandsTest, TransformsIntoADocumentAndIntoTheInputItself)
{
    // An empty answer from Run means that nothing escaped the program. The last Create stores a
    // second processor in P. Its input, Root, is a node inside Doc, and its output is Doc, so the
    // transformation has to be finished with the input tree before it replaces it.
    EXPECT_EQ(Run(Loaded() + "<x:Document.Create Identifier='Item'/>"
                  "<x:XSLProcessor.Create StyleSheet='Other' Input='Doc' Output='Item' Identifier='P'/>"
                  "<x:XSLProcessor.Transform Processor='P' Result='B'/>" + ReportDone +
                  "<x:Document.SaveToString Document='Item' Identifier='S'/><r:Reporter.Information Text='S'/>"
                  // The same processor again, then the input replaced by its own result.
                  "<x:XSLProcessor.Transform Processor='P' Result='B'/>"
                  "<x:Node.selectSingleNode Node='Doc' ReturnNode='Root' queryString=\"'/r'\"/>"
                  "<x:XSLProcessor.Create StyleSheet='Other' Input='Root' Output='Doc' Identifier='P'/>"
                  "<x:XSLProcessor.Transform Processor='P' Result='B'/>" + ShowXml),
              "");
    // There are three lines for three transformations, but not one each: "done" and the text of
    // Item follow the first, the second adds none, and the last line is Doc after it took in its
    // own result.
    EXPECT_EQ(Log, (TLog{"done", "<list><li>1</li><li>2</li></list>", "<list><li>1</li><li>2</li></list>"}));
}

// An xsl:message that does not end the transformation is an information
// line of the report, in order, before the commands after the transformation.
TEST_F(XslCommandsTest, MessagesGoToTheReport)
{
    // The message stands inside the for-each and writes nothing to the result, so two items give
    // two messages and an empty list. Without a terminate attribute a message does not stop the
    // transformation, and ReportDone can follow.
    WriteFile("talk.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                          "<xsl:template match='/r'><list><xsl:for-each select='item'>"
                          "<xsl:message>item <xsl:value-of select='@id'/></xsl:message></xsl:for-each></list>"
                          "</xsl:template></xsl:stylesheet>");
    EXPECT_EQ(Run(Loaded("talk.xsl") + "<x:Document.Create Identifier='Item'/>"
                  "<x:XSLProcessor.Create StyleSheet='Other' Input='Doc' Output='Item' Identifier='P'/>"
                  "<x:XSLProcessor.Transform Processor='P' Result='B'/>" + ReportDone),
              "");
    EXPECT_EQ(Log, (TLog{"item 1", "item 2", "done"}));
}

TEST_F(XslCommandsTest, TransformsIntoAStream)
{
    const std::string path = PathOf("out.txt");
    auto* stream = new Xml::TSequentialFileWriteStream(Rtl::FromUtf8(path));
    // The constant is registered with the type IStream, so the pointer goes through the IStream
    // base before it becomes an IInterface. Script code can then name the stream as OutStream like
    // any other identifier.
    Global->AddConstant(u"OutStream", static_cast<Rtl::IInterface*>(static_cast<Rtl::IStream*>(stream)),
                        static_cast<PRegistrationBaseRecord>(Types.GetIStream(&IdentReg::TypeInfoIStream)));
    // Output takes the stream in the same attribute that takes a document in the other tests; the
    // kind of the value decides where the result goes.
    EXPECT_EQ(Run(Loaded() + "<x:XSLProcessor.Create StyleSheet='Other' Input='Doc' Output='OutStream' Identifier='P'/>"
                  "<x:XSLProcessor.Transform Processor='P' Result='B'/>" + ReportDone),
              "");
    EXPECT_EQ(Log, (TLog{"done"}));
    // Nothing here closes the stream first, so the written bytes have to be in the file once Run
    // returns. The stream output ends with a line break, which the text of a result document does
    // not have.
    EXPECT_EQ(TestSupport::ReadFile(path), "<list><li>1</li><li>2</li></list>\n");
}

TEST_F(XslCommandsTest, UnusableValuesAreNamedInOrder)
{
    // Root is an element node. It can serve as Input, as the first test shows, but not as Output,
    // which needs a document or a stream.
    const std::string root = "<x:Node.selectSingleNode Node='Doc' ReturnNode='Root' queryString=\"'/r'\"/>";
    struct TCase {
        // Each Create case has the values before the named one in order and leaves the rest
        // unusable or unchecked. With all three set to the empty Found, only Stylesheet is named;
        // with a good style sheet, Input is named although Output is empty too. In the last case
        // the false Condition skips the command before its empty Processor is looked at.
        std::string Body, Message, Cause = {};
    } cases[] = {
        {"<x:XSLProcessor.Create StyleSheet='Found' Input='Found' Output='Found' Identifier='P'/>",
         "TXSLProcessorCreateProcessItem: error acquiring Stylesheet", "no value: the variable is empty"},
        {"<x:XSLProcessor.Create StyleSheet='Other' Input='Found' Output='Found' Identifier='P'/>",
         "TXSLProcessorCreateProcessItem: error acquiring Input", "no value: the variable is empty"},
        {root + "<x:XSLProcessor.Create StyleSheet='Other' Input='Doc' Output='Root' Identifier='P'/>",
         "TXSLProcessorCreateProcessItem: error acquiring Output", "an interface that does not offer what the command needs"},
        {"<x:XSLProcessor.Transform Processor='Doc' Result='B'/>", "TXSLProcessorTransformProcessItem: error acquiring Processor", "an interface that does not offer what the command needs"},
        {"<x:XSLProcessor.Transform Condition='False' Processor='Found' Result='B'/>", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(Run(Loaded() + c.Body), c.Message);
        // The last case follows one that left a cause, so its empty cause also shows that the text
        // of an earlier failure does not linger after a run that succeeds.
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

TEST_F(XslCommandsTest, StylesheetsReadAndWriteNoFiles)
{
    // The file exists and is well-formed, so document() cannot fail merely because there is
    // nothing to read. The same goes for the include, which names the valid style.xsl.
    WriteFile("secret.xml", "<secret>SECRET</secret>");
    const std::string written = PathOf("written.txt");
    const std::string templates[] = {
        "<xsl:template match='/'><out><xsl:copy-of select=\"document('" + PathOf("secret.xml") + "')\"/></out></xsl:template>",
        "<xsl:template match='/'><xsl:document href='" + written + "' method='text'>x</xsl:document><out/></xsl:template>",
        "<xsl:include href='" + PathOf("style.xsl") + "'/>",
    };
    // The three bodies cover a read while transforming, a write while transforming and a read
    // while the style sheet is compiled. The version is 1.1 because xsl:document belongs to that
    // draft of XSLT and not to 1.0.
    for (const std::string& body : templates) {
        SCOPED_TRACE(body);
        // All passes share one fixture, so without this the lines of an earlier body would still
        // be in the log when the next one is compared.
        Log.clear();
        WriteFile("bad.xsl", "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>" + body +
                                 "</xsl:stylesheet>");
        // The output document keeps its content when the transformation fails.
        const std::string escaped =
            Run(Loaded("bad.xsl") + "<x:Document.Create Identifier='Item'/><x:Document.LoadFromFile Document='Item' Filename=\"'" +
                PathOf("in.xml") + "'\"/><TryExcept><Try>"
                "<x:XSLProcessor.Create StyleSheet='Other' Input='Doc' Output='Item' Identifier='P'/>"
                "<x:XSLProcessor.Transform Processor='P' Result='B'/>" + ReportDone + "</Try><Except><Otherwise>"
                "<x:Document.SaveToString Document='Item' Identifier='S'/><r:Reporter.Information Text='S'/>"
                "</Otherwise></Except></TryExcept>");
        EXPECT_EQ(escaped, "");
        // This is in.xml as loaded into Item beforehand, written back with double quotes around
        // the attribute values. The content of secret.xml, a "done" or an emptied document would
        // each make the comparison fail.
        EXPECT_EQ(Log, (TLog{"<r><item id=\"1\"/><item id=\"2\"/></r>"}));
        EXPECT_FALSE(std::filesystem::exists(written));
    }
}

TEST_F(XslCommandsTest, AStylesheetThatDoesNotCompileLeavesTheLocal)
{
    // The file is well-formed XML, so loading it into Other succeeds and the failure comes from
    // Create. P has had no value before, and IsEmpty(P) shows that the failed command did not
    // store a half-made processor.
    WriteFile("plain.xml", "<not-a-stylesheet/>");
    const std::string escaped = Run(Loaded("plain.xml") + "<TryExcept><Try>"
                                    "<x:XSLProcessor.Create StyleSheet='Other' Input='Doc' Output='Doc' Identifier='P'/>"
                                    "</Try><Except><Otherwise><r:Reporter.Information Condition='IsEmpty(P)' Text=\"'kept'\"/>"
                                    "</Otherwise></Except></TryExcept>");
    EXPECT_EQ(escaped, "");
    EXPECT_EQ(Log, (TLog{"kept"}));
}

// The white space of xsl:text reaches the transformation whatever the
// document's preserveWhiteSpace was when the style sheet was loaded, from a
// file or from a text: the rows of a text export stay apart, as xsltproc
// writes them.
TEST_F(XslCommandsTest, XslTextKeepsItsWhiteSpaceHoweverTheStyleSheetWasLoaded)
{
    // The indentation between the elements must vanish while the space and the line break in the
    // two xsl:text elements stay. The first row then gives "1", " ", "x" and a line break; with
    // those lost, the whole export would read "1x2y3z".
    const std::string csv = "<?xml version='1.0'?>\n"
                            "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n"
                            "  <xsl:output method='text'/>\n"
                            "  <xsl:template match='/rows'>\n"
                            "    <xsl:for-each select='row'>\n"
                            "      <xsl:value-of select='@a'/>\n"
                            "      <xsl:text> </xsl:text>\n"
                            "      <xsl:value-of select='@b'/>\n"
                            "      <xsl:text>&#10;</xsl:text>\n"
                            "    </xsl:for-each>\n"
                            "  </xsl:template>\n"
                            "</xsl:stylesheet>\n";
    WriteFile("csv.xsl", csv);
    WriteFile("rows.xml", "<rows><row a='1' b='x'/><row a='2' b='y'/><row a='3' b='z'/></rows>");
    // The text as an expression's literal in an attribute of the program.
    std::string literal;
    // Two layers of quoting meet here: the apostrophe is doubled for the expression literal, the
    // other characters are escaped for the XML attribute. A raw line break in an attribute would
    // be normalised to a space, hence &#10;. The reference &#10; inside the style sheet becomes
    // &amp;#10;, so loadXML still receives it as a reference.
    for (const char c : csv) {
        if (c == '&') literal += "&amp;";
        else if (c == '<') literal += "&lt;";
        else if (c == '"') literal += "&quot;";
        else if (c == '\n') literal += "&#10;";
        else if (c == '\'') literal += "''";
        else literal += c;
    }
    const std::string loads[] = {
        "<x:Document.LoadFromFile Document='Other' Filename=\"'" + PathOf("csv.xsl") + "'\"/>",
        "<Execute Statement=\"B := (Other as IXMLDOMDocument3).loadXML('" + literal + "')\"/>",
    };
    // Each pass registers its own constant and file, Csv0 and Csv1, so that the second neither
    // clashes with the first name nor reads the output of the first.
    for (size_t i = 0; i < std::size(loads); ++i) {
        // The second statement holds the whole escaped style sheet; its first 40 characters are
        // enough to tell the two loads apart.
        SCOPED_TRACE(loads[i].substr(0, 40));
        const std::string name = "Csv" + std::to_string(i), path = PathOf(name + ".csv");
        auto* stream = new Xml::TSequentialFileWriteStream(Rtl::FromUtf8(path));
        Global->AddConstant(Rtl::FromUtf8(name), static_cast<Rtl::IInterface*>(static_cast<Rtl::IStream*>(stream)),
                            static_cast<PRegistrationBaseRecord>(Types.GetIStream(&IdentReg::TypeInfoIStream)));
        EXPECT_EQ(Run("<x:Document.LoadFromFile Document='Doc' Filename=\"'" + PathOf("rows.xml") + "'\"/>"
                      "<x:Document.Create Identifier='Other'/>" + loads[i] +
                      "<x:XSLProcessor.Create StyleSheet='Other' Input='Doc' Output='" + name + "' Identifier='P'/>"
                      "<x:XSLProcessor.Transform Processor='P' Result='B'/>"),
                  "");
        EXPECT_EQ(TestSupport::ReadFile(path), "1 x\n2 y\n3 z\n");
    }
}
