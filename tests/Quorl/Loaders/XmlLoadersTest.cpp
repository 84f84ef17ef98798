// The XML command family in program files: loaded by the program loader
// with the default families, run on the script thread, and observed through
// the report lines and the files the scripts write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Msxml/Msxml.h"
#include "Quorl/Loaders/ProcessBlockXMLLoader.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "support/Raised.h"

using namespace Quorl;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

namespace {

using TLog = std::vector<std::string>;

class TRecordingReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TRecordingReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    explicit TRecordingReporter(TLog& Log) : FLog(Log) {}
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, const UnicodeString& Text, Utils::TMarkupKind) override { FLog.push_back(U8(Text)); }
    void Error(int32_t, const UnicodeString& Text) override { FLog.push_back("E:" + U8(Text)); }
    void SetDefaultTarget(int32_t) override {}
    IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }

private:
    TLog& FLog;
};

// Doc, Other (interfaces), Root, Item, Found (nodes) and S (string) are declared.
const std::string Head =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:x='urn:schemas-qel-quorling-xml'>"
    "<Variables><Variable Identifier='Doc' Type='IInterface'/><Variable Identifier='Other' Type='IInterface'/>"
    "<Variable Identifier='Root' Type='IInterface'/><Variable Identifier='Item' Type='IInterface'/>"
    "<Variable Identifier='Found' Type='IInterface'/><Variable Identifier='S' Type='string'/>"
    "<Variable Identifier='Z' Type='Integer' Init='0'/></Variables><Block>"
    "<x:Document.Create Identifier='Doc'/>";
const std::string Tail = "</Block></p:Program>";
const std::string ShowXml = "<x:Document.SaveToString Document='Doc' Identifier='S'/><r:Reporter.Information Text='S'/>";

struct XmlLoadersTest : ::testing::Test {
    std::filesystem::path Dir;
    TTaskAllocaters Allocaters;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    std::unique_ptr<TIdentifierRegister> Global;
    TLog Log;
    TScriptLoaderServices Services;
    std::unique_ptr<TProgramLoader> Loader;
    TProgramOutput Output;

    XmlLoadersTest()
    {
        Platform::Msxml::RegisterMsxmlClasses();
        std::string pattern = (std::filesystem::temp_directory_path() / "xmlloadersXXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Allocaters.Initialize();
        Global = std::make_unique<TIdentifierRegister>(nullptr);
        Global->SetSTR(&Types);
        CodeUnits::RegisterCodeUnits(*Global, Types);
        Global->GetClassQualifier(Rtl::Exception::StaticClass(), u"Exception");
        Services.RecTaskAllocaters = &Allocaters;
        Services.RecProcessBlockInitializer = IPtr<Loaders::IProcessBlockInitializer>(new TDefaultProcessBlockInitializer(nullptr));
        Services.RecGlobalIdentifierRegister = Global.get();
        Services.RecSTR = &Types;
        Services.RecReporter = IPtr<Utils::IMultiTargetReporter>(new TRecordingReporter(Log));
        Loader = std::make_unique<TProgramLoader>(Services);
        Loader->Init();
    }
    ~XmlLoadersTest() override
    {
        Output = {};
        Loader.reset();
        Global.reset();
        Allocaters.Finalize();
        std::filesystem::remove_all(Dir);
    }

    std::string PathOf(const std::string& Name) const { return (Dir / Name).string(); }
    void WriteFile(const std::string& Name, const std::string& Text) { std::ofstream(Dir / Name, std::ios::binary) << Text; }

    // Loads a program of Head, Body and Tail; answers the load failure's
    // messages, the outermost first, joined by " / ".
    std::string Load(const std::string& Body)
    {
        WriteFile("prog.xml", Head + Body + Tail);
        Output = {};
        auto failure = TestSupport::Raised([&] { Loader->Load(Rtl::FromUtf8(PathOf("prog.xml")), Rtl::FromUtf8(Dir.string()), Output); });
        std::string messages;
        for (auto* e = dynamic_cast<Rtl::Exception*>(failure.get()); e; e = dynamic_cast<Rtl::Exception*>(e->InnerException()))
            messages += (messages.empty() ? "" : " / ") + U8(e->Message());
        return failure && messages.empty() ? "<not an exception>" : messages;
    }
    // Loads and runs; answers the message of what escaped ("" for nothing).
    std::string Run(const std::string& Body)
    {
        const std::string loadFailure = Load(Body);
        if (!loadFailure.empty()) return "load: " + loadFailure;
        TProcessThread thread(false, Output.RecProgram);
        EXPECT_TRUE(thread.WaitFor(60000));
        Rtl::TObject* escaped = thread.FatalExceptionObject().get();
        auto* e = dynamic_cast<Rtl::Exception*>(escaped);
        return escaped ? (e ? U8(e->Message()) : "<not an exception>") : "";
    }
};

}  // namespace

TEST_F(XmlLoadersTest, ElementsAndAttributesInBothForms)
{
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Element='Root' Name='x:a' Namespace='urn:x'/>"
                  "<x:Document.CreateElement Document='Doc' ParentElement='Root' Element='Item' Name='plain'/>"
                  "<x:Element.SetAttribute Element='Item' NameExpression=\"'k'\" Value=\"'1'\"/>"
                  "<x:Element.SetAttribute Element='Item' Name='y:m' Namespace='urn:y' Value=\"'2'\"/>"
                  "<x:Element.SetAttribute Element='Item' NameExpression=\"'k'\" Value=\"'one'\"/>"
                  "<x:Document.CreateElement Document='Doc' ParentElement='Root' NameExpression=\"'x:v'\""
                  " NamespaceExpression=\"'urn:x'\"/>"
                  "<x:Document.CreateElement Document='Doc' ParentElement='Root' NameExpression=\"'nv'\"/>" +
                  ShowXml),
              "");
    EXPECT_EQ(Log, (TLog{"<x:a xmlns:x=\"urn:x\"><plain xmlns:y=\"urn:y\" k=\"one\" y:m=\"2\"/><x:v/><nv/></x:a>"}));
}

TEST_F(XmlLoadersTest, NameWinsOverNameExpressionAndOneOfThemIsRequired)
{
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Name='a' NameExpression='(('/>" + ShowXml), "");
    EXPECT_EQ(Log, (TLog{"<a/>"}));
    for (const char* element : {"<x:Document.CreateElement Document='Doc'/>", "<x:Element.SetAttribute Element='Doc' Value='1'/>"}) {
        SCOPED_TRACE(element);
        const std::string failure = Load(element);
        EXPECT_NE(failure.find("NameExpression"), std::string::npos) << failure;
    }
}

TEST_F(XmlLoadersTest, TextQueriesAndImport)
{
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
    EXPECT_EQ(Log, (TLog{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "no node",
                         "<b:r xmlns:b=\"urn:b\"><b:i>\xc3\xa9t\xc3\xa9 \xe2\x82\xac</b:i></b:r>"}));
}

TEST_F(XmlLoadersTest, SaveAndLoadFiles)
{
    WriteFile("bad.xml", "<a><b></a>");
    WriteFile("dtd.xml", "<!DOCTYPE a><a/>");
    const std::string saved = PathOf("saved.xml");
    EXPECT_EQ(Run("<x:Document.CreateElement Document='Doc' ParentElement='Doc' Element='Root' Name='r'/>"
                  "<x:Node.setText Node='Root' Value=\"'\xe4\xb8\xad &amp; \xc3\xa4'\"/>"
                  "<x:Document.SaveToFile Document='Doc' Filename=\"'" + saved + "'\"/>"
                  "<x:Document.Create Identifier='Other'/>"
                  "<x:Document.LoadFromFile Document='Other' Filename=\"'" + saved + "'\"/>"
                  "<x:Document.SaveToString Document='Other' Identifier='S'/><r:Reporter.Information Text='S'/>"),
              "");
    EXPECT_EQ(Log, (TLog{"<r>\xe4\xb8\xad &amp; \xc3\xa4</r>"}));

    for (const std::string name : {PathOf("missing.xml"), PathOf("bad.xml"), PathOf("dtd.xml")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run("<x:Document.LoadFromFile Document='Doc' Filename=\"'" + name + "'\"/>"),
                  "Error loading xml file \"" + name + "\"");
    }
}

TEST_F(XmlLoadersTest, UnusableValuesAreNamedBeforeAnyDomCall)
{
    const std::string element = "<x:Document.CreateElement Document='Doc' ParentElement='Doc' Element='Root' Name='r'/>";
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Escaped;
    };
    const TCase cases[] = {
        {"an object as property value",
         "<TryExcept><Try><Execute Statement='Z := 1 div Z'/></Try><Except><On Identifier='E' ClassType='Exception'>"
         "<x:Document.setProperty Document='Doc' Name=\"'ProhibitDTD'\" Value='E'/></On></Except></TryExcept>",
         "TDocumentSetPropertyProcessItem: error acquiring Value"},
        {"a name without value", "<x:Document.setProperty Document='Doc' Name='S' Value='1'/>",
         "TDocumentSetPropertyProcessItem: error acquiring Name"},
        {"an element as document", element + "<x:Document.CreateElement Document='Root' Name='b'/>",
         "TDocumentStaticCreateElementProcessItem: error acquiring XMLDoc"},
        {"an element to import into", element + "<x:Document.importNode Document='Root' Node='Root' Deep='True' ReturnNode='Found'/>",
         "TDocumentImportNodeProcessItem: error acquiring XMLDoc"},
        {"no child", "<x:Node.appendChild Node='Doc' ChildNode='Found'/>", "TNodeAppendChildProcessItem: error acquiring ChildNode"},
        {"an unknown property", "<x:Document.setProperty Document='Doc' Name=\"'Nonsense'\" Value='1'/>",
         "Property name is invalid."},
        {"a false condition with an unusable document",
         "<x:Document.SaveToString Condition='False' Document='Found' Identifier='S'/>", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Run(c.Body), c.Escaped);
    }
}
