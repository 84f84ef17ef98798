// A program loader as the program makes one: task allocaters, a global
// register with the standard types (and what Register adds), the default
// command families and a reporter; Stop takes it down in reverse order. And
// a reporter that logs what reaches it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/ScriptLoader.h"
#include "Rtl/Strings.h"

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
    void Information(int32_t Target, const Rtl::UnicodeString& Text, Utils::TMarkupKind) override
    {
        FLog.push_back("I" + std::to_string(Target) + ":" + Rtl::ToUtf8(Text));
    }
    void Error(int32_t Target, const Rtl::UnicodeString& Text) override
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
};

}  // namespace loaderparts
