// What the script fuzzers share: a scratch folder, the registers and one
// program loader for all inputs, as the program keeps one, kept to the end
// of the process. The global register holds the identifier registry's types
// and, when asked, the binding units the program registers.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/ScriptLoader.h"

namespace fuzzworld {

inline std::filesystem::path MakeScratch(const char* Name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / Name).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::canonical(pattern);
}

struct TLoaderWorld {
    Quorl::TTaskAllocaters Allocaters;
    IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration Types;
    std::unique_ptr<IdentReg::TIdentifierRegister> Global;
    std::unique_ptr<Quorl::TProgramLoader> Loader;

    // Reporter may be nil.
    TLoaderWorld(bool WithUnits, Rtl::IPtr<Utils::IMultiTargetReporter> Reporter)
    {
        Allocaters.Initialize();
        Global = WithUnits ? std::make_unique<IdentReg::TIdentifierRegister>(
                                 nullptr, CodeEval::TCodeParsingOptions{CodeEval::goUseExceptions})
                           : std::make_unique<IdentReg::TIdentifierRegister>(nullptr);
        Global->SetSTR(&Types);
        if (WithUnits) CodeUnits::RegisterCodeUnits(*Global, Types);
        Quorl::TScriptLoaderServices services;
        services.RecTaskAllocaters = &Allocaters;
        services.RecProcessBlockInitializer = Rtl::IPtr<Quorl::Loaders::IProcessBlockInitializer>(
            new Quorl::TDefaultProcessBlockInitializer(nullptr));
        services.RecGlobalIdentifierRegister = Global.get();
        services.RecSTR = &Types;
        services.RecReporter = std::move(Reporter);
        Loader = std::make_unique<Quorl::TProgramLoader>(services);
        Loader->Init();
    }
};

// The one world of a fuzzer process, made on first use.
template <class W>
W& World()
{
    static W* world = new W();
    return *world;
}

}  // namespace fuzzworld
