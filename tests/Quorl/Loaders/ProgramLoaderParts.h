// A program loader as the program makes one: task allocaters, a global
// register with the standard types (and what Register adds), the default
// command families and a reporter. Stop takes it down in reverse order.
#pragma once
#include <functional>
#include <memory>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/ScriptLoader.h"

namespace loaderparts {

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
