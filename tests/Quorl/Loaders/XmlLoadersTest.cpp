// The XML command family in program files: loaded by the program loader
// with the default families, run on the script thread, and observed through
// the report lines and the files the scripts write.
#include "XmlScriptFixture.h"

#include "support/ReadFile.h"

using namespace XmlScriptFixture;

namespace {

using XmlLoadersTest = TXmlScriptTest;

}  // namespace

TEST_F(XmlLoadersTest, ElementsAndAttributesInBothForms)
{
    // Name and Namespace are taken literally, while NameExpression and NamespaceExpression are
    // script expressions and need quotes inside. Passing Doc as ParentElement makes the root
    // element. Element names the variable that receives the new node and may be left out, as the
    // last two commands do.
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Element='Root' Name='x:a' Namespace='urn:x'/>"
                  "<x:Document.CreateElement Document='Doc' ParentElement='Root' Element='Item' Name='plain'/>"
                  "<x:Element.SetAttribute Element='Item' NameExpression=\"'k'\" Value=\"'1'\"/>"
                  "<x:Element.SetAttribute Element='Item' Name='y:m' Namespace='urn:y' Value=\"'2'\"/>"
                  "<x:Element.SetAttribute Element='Item' NameExpression=\"'k'\" Value=\"'one'\"/>"
                  "<x:Element.SetAttribute Element='Item' Name='u' Namespace='urn:u' Value=\"'3'\"/>"
                  "<x:Document.CreateElement Document='Doc' ParentElement='Root' NameExpression=\"'x:v'\""
                  " NamespaceExpression=\"'urn:x'\"/>"
                  "<x:Document.CreateElement Document='Doc' ParentElement='Root' NameExpression=\"'nv'\"/>" +
                  ShowXml),
              "");
    // The second value of k replaces the first and leaves one attribute. An attribute without a
    // prefix is in no namespace, so u in urn:u is given the prefix ns1. x:v needs no declaration
    // of its own because the root already binds x to urn:x.
    EXPECT_EQ(Log, (TLog{"<x:a xmlns:x=\"urn:x\"><plain xmlns:y=\"urn:y\" xmlns:ns1=\"urn:u\" k=\"one\" y:m=\"2\" ns1:u=\"3\"/>"
                         "<x:v/><nv/></x:a>"}));
}

TEST_F(XmlLoadersTest, NameWinsOverNameExpressionAndOneOfThemIsRequired)
{
    // '((' is no valid expression, so the program loads only if NameExpression is left alone once
    // Name is present.
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Name='a' NameExpression='(('/>" + ShowXml), "");
    EXPECT_EQ(Log, (TLog{"<a/>"}));
    // Neither element has a name in any form. This is refused while loading, before a command
    // runs, so Load is used and not Run.
    for (const char* element : {"<x:Document.CreateElement Document='Doc'/>", "<x:Element.SetAttribute Element='Doc' Value='1'/>"}) {
        SCOPED_TRACE(element);
        const std::string failure = Load(element);
        // The message names NameExpression, the fallback looked for last; the cause below tells
        // that either attribute would have done. The text between the two checked parts is left
        // open.
        EXPECT_NE(failure.find("Attribuut \"NameExpression\" on element"), std::string::npos) << failure;
        EXPECT_TRUE(failure.ends_with("\" could not be found")) << failure;
        EXPECT_TRUE(TestSupport::LastCause().starts_with("neither Name nor NameExpression is given")) << TestSupport::LastCause();
    }
}

TEST_F(XmlLoadersTest, TextQueriesAndImport)
{
    // The doubled quotes make the property value xmlns:q='urn:b'. The document uses the prefix b
    // and the query q, so the match rests on the namespace address and not on the prefix. The
    // second query finds nothing and must empty Found, which still held a node. importNode only
    // makes a copy for Other; appendChild then puts it in the tree.
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Element='Root' Name='b:r' Namespace='urn:b'/>"
                  "<x:Document.CreateElement Document='Doc' ParentElement='Root' Element='Item' Name='b:i' Namespace='urn:b'/>"
                  "<x:Node.setText Node='Item' Value=\"'\xc3\xa9t\xc3\xa9 \xe2\x82\xac'\"/>"
                  "<x:Document.setProperty Document='Doc' Name=\"'SelectionNamespaces'\" Value=\"'xmlns:q=''urn:b'''\"/>"
                  "<x:Node.selectSingleNode Node='Doc' ReturnNode='Found' queryString=\"'/q:r/q:i'\"/>"
                  "<x:Node.getText Node='Found' Value='S'/><r:Reporter.Information Text='S'/>"
                  "<x:Node.selectSingleNode Node='Doc' ReturnNode='Found' queryString=\"'/q:r/q:none'\"/>"
                  "<r:Reporter.Information Condition='IsEmpty(Found)' Text=\"'no node'\"/>"
                  "<x:Document.Create Identifier='Other'/>"
                  "<x:Document.importNode Document='Other' Node='Root' Deep='True' ReturnNode='Found'/>"
                  "<x:Node.appendChild Node='Other' ChildNode='Found'/>"
                  "<x:Document.SaveToString Document='Other' Identifier='S'/><r:Reporter.Information Text='S'/>"),
              "");
    // Deep='True' brings the child and its text along, and the copy keeps the prefix b, declared
    // once on its root.
    EXPECT_EQ(Log, (TLog{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "no node",
                         "<b:r xmlns:b=\"urn:b\"><b:i>\xc3\xa9t\xc3\xa9 \xe2\x82\xac</b:i></b:r>"}));
}

TEST_F(XmlLoadersTest, SaveAndLoadFiles)
{
    // bad.xml is not well-formed, as b is not closed before a ends. dtd.xml is well-formed but has
    // a DOCTYPE, which the load refuses.
    WriteFile("bad.xml", "<a><b></a>");
    WriteFile("dtd.xml", "<!DOCTYPE a><a/>");
    const std::string saved = PathOf("saved.xml");
    // The program's own parser turns &amp; into a plain ampersand, so the node's text holds "&"
    // and saving has to escape it again. The characters outside ASCII check that saving and
    // loading agree on the encoding.
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Element='Root' Name='r'/>"
                  "<x:Node.setText Node='Root' Value=\"'\xe4\xb8\xad &amp; \xc3\xa4'\"/>"
                  "<x:Document.SaveToFile Document='Doc' Filename=\"'" + saved + "'\"/>"
                  "<x:Document.Create Identifier='Other'/>"
                  "<x:Document.LoadFromFile Document='Other' Filename=\"'" + saved + "'\"/>"
                  "<x:Document.SaveToString Document='Other' Identifier='S'/><r:Reporter.Information Text='S'/>"),
              "");
    EXPECT_EQ(Log, (TLog{"<r>\xe4\xb8\xad &amp; \xc3\xa4</r>"}));

    // Three different reasons give the same message with the file's name, so a script cannot tell
    // them apart by the message alone.
    for (const std::string& name : {PathOf("missing.xml"), PathOf("bad.xml"), PathOf("dtd.xml")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run("<x:Document.LoadFromFile Document='Doc' Filename=\"'" + name + "'\"/>"),
                  "Error loading xml file \"" + name + "\"");
    }
}

TEST_F(XmlLoadersTest, UnusableValuesAreNamedBeforeAnyDomCall)
{
    // Gives the cases a Root that is assigned but is an element, to be passed where a document is
    // needed.
    const std::string element = "<x:Document.CreateElement Document='Doc' ParentElement='Doc' Element='Root' Name='r'/>";
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Message;
        // Stays empty for a case that ends without a cause, so a cause that turns up there fails
        // the test.
        std::string Cause = {};
    };
    // In the first case Z is 0, so the division raises and E holds an exception object. S and
    // Found have no initial value and count as empty. Messages name the command's own parameter,
    // so a wrong Document is reported as XMLDoc. The unknown property has readable values and gets
    // its message without a cause. With a false condition the command is skipped before its empty
    // document is looked at.
    const TCase cases[] = {
        {"an object as property value",
         "<TryExcept><Try><Execute Statement='Z := 1 div Z'/></Try><Except><On Identifier='E' ClassType='Exception'>"
         "<x:Document.setProperty Document='Doc' Name=\"'ProhibitDTD'\" Value='E'/></On></Except></TryExcept>",
         "TDocumentSetPropertyProcessItem: error acquiring Value", "an object that no Variant can hold"},
        {"a name without value", "<x:Document.setProperty Document='Doc' Name='S' Value='1'/>",
         "TDocumentSetPropertyProcessItem: error acquiring Name", "no value: the variable is empty"},
        {"an element as document", element + "<x:Document.CreateElement Document='Root' Name='b'/>",
         "TDocumentStaticCreateElementProcessItem: error acquiring XMLDoc", "an interface that does not offer what the command needs"},
        {"an element to import into", element + "<x:Document.importNode Document='Root' Node='Root' Deep='True' ReturnNode='Found'/>",
         "TDocumentImportNodeProcessItem: error acquiring XMLDoc", "an interface that does not offer what the command needs"},
        {"no child", "<x:Node.appendChild Node='Doc' ChildNode='Found'/>", "TNodeAppendChildProcessItem: error acquiring ChildNode", "no value: the variable is empty"},
        {"an unknown property", "<x:Document.setProperty Document='Doc' Name=\"'Nonsense'\" Value='1'/>",
         "Property name is invalid."},
        {"a false condition with an unusable document",
         "<x:Document.SaveToString Condition='False' Document='Found' Identifier='S'/>", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Run(c.Body), c.Message);
        // Read after Run, since it belongs to the failure just raised.
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
    }
}

// Text XML cannot hold (a program's coloured output, a control character, a
// comment holding "--", an instruction holding "?>") fails the command that
// sets it, naming the character and the node, and the file the document came
// from stays as it was.
TEST_F(XmlLoadersTest, TextXmlCannotHoldFailsItsCommandAndTheFileStaysWhole)
{
    // Compared as a whole at the end, so the declaration and the line breaks count as well. It
    // holds one node of each kind that the cases change.
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log><line>ok</line><!--c--><?t d?></log>\n";
    WriteFile("log.xml", good);
    // Already carries the script's single quotes, so it goes into Filename as it is.
    const std::string file = "'" + PathOf("log.xml") + "'";
    // Node is the last step of the query that fetches the node into Root, and Set is the command
    // that must fail. Positions count from 1: "red " takes four characters, so #27 stands at 5,
    // and in 'a--b' the dashes begin at 2.
    const struct {
        std::string Node, Set, Message;
    } cases[] = {
        {"line", "<x:Node.setText Node='Root' Value=\"'red ' + #27 + '[31m'\"/>",
         "The text of element \"line\" holds U+001B at position 5, a character XML cannot hold."},
        {"line", "<x:Element.SetAttribute Element='Root' Name='c' Value='#1'/>",
         "The text of attribute \"c\" holds U+0001 at position 1, a character XML cannot hold."},
        {"comment()", "<x:Node.setText Node='Root' Value=\"'a--b'\"/>",
         "The text of a comment of element \"log\" holds \"--\" at position 2, which a comment cannot hold."},
        {"processing-instruction()", "<x:Node.setText Node='Root' Value=\"'a?>b'\"/>",
         "The text of processing instruction \"t\" of element \"log\" holds \"?>\" at position 2, which a processing "
         "instruction cannot hold."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Set);
        // The save comes after the failing command and writes to the file just loaded. It would
        // change the file if the bad text were let through, so an untouched file shows that the
        // program stopped before it.
        EXPECT_EQ(Run("<x:Document.LoadFromFile Document='Doc' Filename=\"" + file + "\"/>"
                      "<x:Node.selectSingleNode Node='Doc' ReturnNode='Root' queryString=\"'/log/" + c.Node + "'\"/>" + c.Set +
                      "<x:Document.SaveToFile Document='Doc' Filename=\"" + file + "\"/>"),
                  c.Message);
        EXPECT_EQ(TestSupport::ReadFile(PathOf("log.xml")), good);
    }
}

// A save that fails names its file beside the message.
TEST_F(XmlLoadersTest, AFailingSaveNamesItsFile)
{
    // The folders no and such do not exist, and the save does not create them.
    const std::string missing = PathOf("no/such/folder.xml");
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Name='r'/>"
                  "<x:Document.SaveToFile Document='Doc' Filename=\"'" + missing + "'\"/>"),
              "The system cannot find the path specified");
    // The message is the system's text alone; the path is found only in the cause.
    EXPECT_EQ(TestSupport::LastCause(), "the file \"" + missing + "\"");
}
