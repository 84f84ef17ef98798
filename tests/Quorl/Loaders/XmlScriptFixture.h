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
    void Information(int32_t, const UnicodeString& Text, Utils::TMarkupKind) override { FLog.push_back(U8(Text)); }
    void Error(int32_t, const UnicodeString& Text) override { FLog.push_back("E:" + U8(Text)); }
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

struct TXmlScriptTest : ::testing::Test {
    std::filesystem::path Dir;
    TTaskAllocaters Allocaters;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    std::unique_ptr<TIdentifierRegister> Global;
    TLog Log;
    TScriptLoaderServices Services;
    std::unique_ptr<TProgramLoader> Loader;
    TProgramOutput Output;

    TXmlScriptTest()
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
    ~TXmlScriptTest() override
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

}  // namespace XmlScriptFixture
