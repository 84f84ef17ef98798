/*
 * Holds the values a running script can ask its host for and binds them to script functions.
 * Register hands out the addresses of the members themselves, so values can change without
 * registering again, and the object has to outlive every use of those functions. StartRun fills
 * the run's values after EndRun has emptied them; the destructor goes through EndRun too. Run
 * objects are marked as host objects before a cache shows them, and leave the caches before they
 * are freed.
 */
#include "Loomhall/ScriptGlobals.h"

#include "CodeEval/FunctionBases.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/IniFiles.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"
#include "Utils/StringHashIndex.h"

namespace Loomhall {

namespace {

using IdentReg::PRegistrationBaseRecord;

// Reads a Boolean that another thread may change at any time; Context is
// the std::atomic<bool>.
class TAtomicBooleanRefFunction : public CodeEval::TAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TAtomicBooleanRefFunction, CodeEval::TAbstractFunction)
public:
    // Context comes in as void* and the cast cannot be checked, so the function may be registered
    // only with the address of a std::atomic<bool>.
    TAtomicBooleanRefFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept
        : TAbstractFunction(Context, Data, Caller, CallingParameterCount), FValue(static_cast<std::atomic<bool>*>(Context)) {}
    static Utils::TBoxedValueKind GetClassBaseType() noexcept { return Utils::bxBoolean; }
    using TAbstractFunction::GetValue;
    Utils::TProviderResult GetValue(Utils::TBoxedValue& Value) override
    {
        Utils::SetBoolean(Value, FValue->load());
        return Utils::sOk;
    }

private:
    std::atomic<bool>* FValue;
};

void SetBooleanCache(Utils::TResultCache& Cache, bool Value)
{
    Utils::ClearResultCache(Cache);
    Utils::SetBoolean(Cache.RecValue, Value);
    Cache.RecValueStatus = Utils::sOk;
}

// A null Value is stored with status sOk like any other: the name then has a value, nil, whereas a
// merely cleared cache has none.
void SetObjectCache(Utils::TResultCache& Cache, Rtl::TObject* Value)
{
    Utils::ClearResultCache(Cache);
    Utils::SetObject(Cache.RecValue, Value);
    Cache.RecValueStatus = Utils::sOk;
}

}  // namespace

// The globals are host objects for as long as they exist: a script's Free
// is refused instead of freeing what the form frees again.
TScriptGlobals::TScriptGlobals(Utils::TStringDictionary* CommandlineVariables) : FCommandlineDictionary(CommandlineVariables)
{
    Rtl::AddHostObject(CommandlineVariables);
    // FScriptFilename is left out: it has no value until SetScriptFilename gives it one.
    for (Utils::TResultCache* cache : {&FDebug, &FSimulate, &FVerbose}) SetBooleanCache(*cache, false);
    SetObjectCache(FInputLinesCache, nullptr);
    SetObjectCache(FCommandlineVariables, CommandlineVariables);
    SetObjectCache(FConfigInifileCache, nullptr);
}

TScriptGlobals::~TScriptGlobals()
{
    EndRun();
    for (Utils::TResultCache* cache :
         {&FDebug, &FSimulate, &FVerbose, &FInputLinesCache, &FCommandlineVariables, &FConfigInifileCache, &FScriptFilename})
        Utils::ClearResultCache(*cache);
    Rtl::RemoveHostObject(FCommandlineDictionary);
}

// The binding has to match the member: ref for a result cache, atomicRef for an atomic. The
// addresses travel as untyped pointers, so a mix-up would compile and read the wrong kind of
// memory.
void TScriptGlobals::Register(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierIdentifierRegisterRegistration& STR)
{
    const auto ref = CodeEval::TValueRefFunction::StaticFunctionClass();
    const auto atomicRef = TAtomicBooleanRefFunction::StaticFunctionClass();
    auto type = [](void* Record) { return static_cast<PRegistrationBaseRecord>(Record); };
    Register.AddFunction(u"AbortRequest", atomicRef, nullptr, nullptr, &AbortRequest);
    Register.AddFunction(u"PauseRequest", atomicRef, nullptr, nullptr, &PauseRequest);
    Register.AddFunction(u"IsDebugging", ref, nullptr, nullptr, &FDebug);
    Register.AddFunction(u"IsVerbose", ref, nullptr, nullptr, &FVerbose);
    Register.AddFunction(u"IsSimulate", ref, nullptr, nullptr, &FSimulate);
    Register.AddFunction(u"InputStrings", ref, type(STR.GetTStrings(Rtl::TStrings::StaticClass())), nullptr, &FInputLinesCache);
    Register.AddFunction(u"CommandlineVariables", ref,
                         type(STR.GetTStringDictionary(Utils::TStringDictionary::StaticClass())), nullptr,
                         &FCommandlineVariables);
    Register.AddFunction(u"ConfigInifile", ref, type(STR.GetTCustomIniFile(Rtl::TCustomIniFile::StaticClass())), nullptr,
                         &FConfigInifileCache);
    Register.AddFunction(u"ScriptFilename", ref, nullptr, nullptr, &FScriptFilename);
}

void TScriptGlobals::StartRun(const TRunModes& Modes, const Rtl::UnicodeString& InputText,
                              const Rtl::UnicodeString& ConfigText)
{
    // Makes a second StartRun without an EndRun between them work: otherwise the moves below would
    // free objects that are still marked and still shown by the caches.
    EndRun();
    auto input = std::make_unique<Rtl::TStringList>();
    input->SetText(InputText);
    Rtl::TStringList configLines;
    configLines.SetText(ConfigText);
    auto config = std::make_unique<Rtl::TMemIniFile>(u"");
    config->SetStrings(configLines);
    // Taken over only when both objects are complete, so an exception while building them leaves
    // both names at nil.
    FInputStrings = std::move(input);
    FConfigInifile = std::move(config);
    Rtl::AddHostObject(FInputStrings.get());
    Rtl::AddHostObject(FConfigInifile.get());
    SetObjectCache(FInputLinesCache, FInputStrings.get());
    SetObjectCache(FConfigInifileCache, FConfigInifile.get());
    PauseRequest = Modes.Pause;
    SetBooleanCache(FSimulate, Modes.Simulate);
    SetBooleanCache(FVerbose, Modes.Verbose);
    // An abort asked for in the previous run would otherwise still read true in this one.
    AbortRequest = false;
    SetBooleanCache(FDebug, Modes.Debugging);
}

void TScriptGlobals::EndRun()
{
    // Caches first, then the marks, then the objects, so neither name still refers to an object
    // while it is being freed.
    SetObjectCache(FInputLinesCache, nullptr);
    SetObjectCache(FConfigInifileCache, nullptr);
    Rtl::RemoveHostObject(FInputStrings.get());
    Rtl::RemoveHostObject(FConfigInifile.get());
    FInputStrings.reset();
    FConfigInifile.reset();
}

void TScriptGlobals::SetScriptFilename(const Rtl::UnicodeString& FileName)
{
    // Cleared before the test, so an empty name also removes the earlier one. StartRun and EndRun
    // leave this value alone.
    Utils::ClearResultCache(FScriptFilename);
    if (FileName.empty()) return;
    Utils::SetUnicodeString(FScriptFilename.RecValue, FileName);
    FScriptFilename.RecValueStatus = Utils::sOk;
}

}  // namespace Loomhall
