// A program loader as the program makes one: task allocaters, a global
// register with the standard types (and what Register adds), the default
// command families and a reporter; Stop takes it down in reverse order;
// LoadAndRun loads a program file and runs it on the script thread. And a
// reporter that logs what reaches it.
#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "Rtl/Strings.h"
#include "support/Raised.h"

namespace loaderparts {

using TLog = std::vector<std::string>;

// Logs "BeginReport", "EndReport", "I<target>:<text>" and "E<target>:<text>".
class TRecordingReporter : public Rtl::TInterfacedObject, public Utils::IMultiTargetReporter {
    RTL_CLASS(TRecordingReporter, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Utils::IMultiTargetReporter)
public:
    explicit TRecordingReporter(TLog& Log) : FLog(Log) {}
    void BeginReport() override { FLog.push_back("BeginReport"); }
    void EndReport() override { FLog.push_back("EndReport"); }
    void Information(int32_t Target, Rtl::UnicodeString Text, Utils::TMarkupKind) override
    {
        FLog.push_back("I" + std::to_string(Target) + ":" + Rtl::ToUtf8(Text));
    }
    void Error(int32_t Target, Rtl::UnicodeString Text) override
    {
        FLog.push_back("E" + std::to_string(Target) + ":" + Rtl::ToUtf8(Text));
    }
    void SetDefaultTarget(int32_t) override {}
    Rtl::IPtr<Utils::IReportItemIterator> GetIterator(int32_t) override { return nullptr; }

private:
    TLog& FLog;
};

struct TProgramLoaderParts {
    Quorl::TTaskAllocaters Allocaters;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    std::unique_ptr<IdentReg::TIdentifierRegister> Global;
    Quorl::TScriptLoaderServices Services;
    std::unique_ptr<Quorl::TProgramLoader> Loader;
    Quorl::TProgramOutput Output;

    void Start(Rtl::IPtr<Utils::IMultiTargetReporter> Reporter,
               const std::function<void(IdentReg::TIdentifierRegister&,
                                        IdentReg::TStructuredTypeIdentifierRegistration&)>& Register = {})
    {
        Allocaters.Initialize();
        Global = std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        Global->SetSTR(&Types);
        if (Register) Register(*Global, Types);
        Services.RecTaskAllocaters = &Allocaters;
        Services.RecProcessBlockInitializer =
            Rtl::IPtr<Quorl::Loaders::IProcessBlockInitializer>(new Quorl::TDefaultProcessBlockInitializer(nullptr));
        Services.RecGlobalIdentifierRegister = Global.get();
        Services.RecSTR = &Types;
        Services.RecReporter = std::move(Reporter);
        Loader = std::make_unique<Quorl::TProgramLoader>(Services);
        Loader->Init();
    }
    void Stop()
    {
        Output = {};
        Loader.reset();
        Global.reset();
        Allocaters.Finalize();
    }
    // Loads File (Dir is the program's folder) and runs it; answers what
    // escaped the load or the run, nil when nothing did.
    std::shared_ptr<Rtl::TObject> LoadAndRun(const std::string& File, const std::string& Dir)
    {
        Output = {};
        auto failed = TestSupport::Raised([&] { Loader->Load(Rtl::FromUtf8(File), Rtl::FromUtf8(Dir), Output); });
        if (!failed) {
            Quorl::TProcessThread thread(false, Output.RecProgram);
            if (!thread.WaitFor(60000)) {
                Output = {};
                throw std::runtime_error("the script thread did not end");
            }
            failed = thread.FatalExceptionObject();
        }
        Output = {};
        return failed;
    }
};

// The messages of an exception and of its inner exceptions, the outermost
// first, joined by " / "; empty for nil. The causes beside them, joined the
// same way, become TestSupport::LastCause.
inline std::string Messages(const Rtl::TObject* Failed)
{
    std::string message, causes;
    for (auto* e = dynamic_cast<const Rtl::Exception*>(Failed); e; e = dynamic_cast<const Rtl::Exception*>(e->InnerException())) {
        message += (message.empty() ? "" : " / ") + Rtl::ToUtf8(e->Message());
        if (!e->Cause().empty()) causes += (causes.empty() ? "" : " / ") + Rtl::ToUtf8(e->Cause());
    }
    TestSupport::LastCause() = causes;
    return Failed && message.empty() ? "<not an exception>" : message;
}

// Keeps the information lines of Log without their "I<target>:".
inline void KeepInformation(TLog& Log)
{
    std::erase_if(Log, [](const std::string& Line) { return !Line.starts_with("I"); });
    for (std::string& line : Log) line.erase(0, line.find(':') + 1);
}

}  // namespace loaderparts
