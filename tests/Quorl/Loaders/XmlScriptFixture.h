// A program loader with the default command families over a temporary
// folder, for the XML family's tests: a script body is wrapped in a program
// (Head, Tail), loaded and run on the script thread; the report lines are
// kept in Log.
#pragma once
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
#include "ProgramLoaderParts.h"
#include "support/Raised.h"

namespace XmlScriptFixture {

using namespace Quorl;
using Rtl::IPtr;
using Rtl::UnicodeString;
using TestSupport::U8;

using TLog = std::vector<std::string>;

class TRecordingReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TRecordingReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    explicit TRecordingReporter(TLog& Log) : FLog(Log) {}
    void BeginReport() override {}
    void EndReport() override {}
    void Information(int32_t, UnicodeString Text, Utils::TMarkupKind) override { FLog.push_back(U8(Text)); }
    void Error(int32_t, UnicodeString Text) override { FLog.push_back("E:" + U8(Text)); }
    void SetDefaultTarget(int32_t) override {}
    IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }

private:
    TLog& FLog;
};

// Doc, Other, P (interfaces), Root, Item, Found (nodes), S (string), Z (Integer)
// and B (Boolean) are declared.
inline const std::string Head =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling'"
    " xmlns:r='urn:schemas-qel-quorling-report' xmlns:x='urn:schemas-qel-quorling-xml'>"
    "<Variables><Variable Identifier='Doc' Type='IInterface'/><Variable Identifier='Other' Type='IInterface'/>"
    "<Variable Identifier='Root' Type='IInterface'/><Variable Identifier='Item' Type='IInterface'/>"
    "<Variable Identifier='Found' Type='IInterface'/><Variable Identifier='S' Type='string'/>"
    "<Variable Identifier='Z' Type='Integer' Init='0'/><Variable Identifier='P' Type='IInterface'/>"
    "<Variable Identifier='B' Type='Boolean'/></Variables><Block>"
    "<x:Document.Create Identifier='Doc'/>";
inline const std::string Tail = "</Block></p:Program>";
inline const std::string ShowXml = "<x:Document.SaveToString Document='Doc' Identifier='S'/><r:Reporter.Information Text='S'/>";

struct TXmlScriptTest : ::testing::Test, loaderparts::TProgramLoaderParts {
    std::filesystem::path Dir;
    TLog Log;

    TXmlScriptTest()
    {
        Platform::Msxml::RegisterMsxmlClasses();
        std::string pattern = (std::filesystem::temp_directory_path() / "xmlloadersXXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        Start(IPtr<Utils::IMultiTargetReporter>(new TRecordingReporter(Log)),
              [](IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Types) {
                  CodeUnits::RegisterCodeUnits(Register, Types);
                  Register.GetClassQualifier(Rtl::Exception::StaticClass(), u"Exception");
              });
    }
    ~TXmlScriptTest() override
    {
        Stop();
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
        return loaderparts::Messages(
            TestSupport::Raised([&] { Loader->Load(Rtl::FromUtf8(PathOf("prog.xml")), Rtl::FromUtf8(Dir.string()), Output); })
                .get());
    }
    // Loads and runs; answers the message of what escaped ("" for nothing),
    // its cause as TestSupport::LastCause.
    std::string Run(const std::string& Body)
    {
        const std::string loadFailure = Load(Body);
        if (!loadFailure.empty()) return "load: " + loadFailure;
        TProcessThread thread(false, Output.RecProgram);
        EXPECT_TRUE(thread.WaitFor(60000));
        return loaderparts::Messages(thread.FatalExceptionObject().get());
    }
};

}  // namespace XmlScriptFixture
