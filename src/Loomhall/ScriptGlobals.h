// The nine values a script reads from the window ("AbortRequest",
// "PauseRequest", "IsDebugging", "IsVerbose", "IsSimulate", "InputStrings",
// "CommandlineVariables", "ConfigInifile", "ScriptFilename") and their
// registration as script functions. The two requests change while the script
// thread runs, so they are atomics read by a binding of their own; the others
// change only while no run is going on and live in result caches.
#pragma once
#include <atomic>
#include <memory>

#include "Rtl/Types.h"
#include "Utils/VarRecUtils.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierIdentifierRegisterRegistration;
}  // namespace IdentReg

namespace Rtl {
class TStringList;
class TMemIniFile;
}  // namespace Rtl

namespace Utils {
class TStringDictionary;
}

namespace Loomhall {

class TScriptGlobals {
public:
    // The dictionary is the command line's; not owned.
    explicit TScriptGlobals(Utils::TStringDictionary* CommandlineVariables);
    ~TScriptGlobals();
    TScriptGlobals(const TScriptGlobals&) = delete;
    TScriptGlobals& operator=(const TScriptGlobals&) = delete;

    // The nine names, in their fixed order.
    void Register(IdentReg::TIdentifierRegister& Register,
                  IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration& STR);

    std::atomic<bool> AbortRequest{false};
    std::atomic<bool> PauseRequest{false};

    // The start of a run: the modes and new run objects over the texts of
    // the "Input" and "Config" pages.
    struct TRunModes {
        bool Pause = false, Simulate = false, Verbose = false, Debugging = false;
    };
    void StartRun(const TRunModes& Modes, const Rtl::UnicodeString& InputText, const Rtl::UnicodeString& ConfigText);
    // The end of a run: the run objects are freed; both names hold nil.
    void EndRun();
    Rtl::TStringList* InputStrings() const noexcept { return FInputStrings.get(); }
    Rtl::TMemIniFile* ConfigInifile() const noexcept { return FConfigInifile.get(); }

    // Empty clears: "ScriptFilename" then has no value.
    void SetScriptFilename(const Rtl::UnicodeString& FileName);

private:
    Utils::TResultCache FDebug, FSimulate, FVerbose, FInputLinesCache, FCommandlineVariables, FConfigInifileCache,
        FScriptFilename;
    std::unique_ptr<Rtl::TStringList> FInputStrings;
    std::unique_ptr<Rtl::TMemIniFile> FConfigInifile;
    Utils::TStringDictionary* FCommandlineDictionary;
};

}  // namespace Loomhall
